/*
 * Checks how CastrelAsyncOpDUDOCheckStatus turns a reported change of a command's status node into
 * an ended flag and a QuibError. The fixture builds a DUDO database with the nodes of commands and
 * upgrade jobs, and its operation carries a context on that database. A test first writes the
 * status and error details through Set, then passes a DudoUpdateInfo it built itself. That order
 * matters because the change carries just the status, so an error code has to be in the tree
 * before the check runs.
 */
#include <gtest/gtest.h>

#include <string>

#include "castrelAsyncOps.h"
#include "dudoSchemaDecl.h"
#include "dudolib.h"

namespace {

// Commands under "/cmd/#" and an upgrade job's under "/upgradeJob/#", with their answers.
class CommandStatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(Dudo_AllocDb(&db), 0);
        Declare("/", "cmd", DUDO_TYPE_NONE);
        Declare("/cmd/", "#", DUDO_TYPE_NONE);
        Declare("/cmd/#/", "status", DUDO_TYPE_STR);
        Declare("/cmd/#/", "error", DUDO_TYPE_NONE);
        Declare("/cmd/#/error/", "errMsg", DUDO_TYPE_STR);
        Declare("/cmd/#/error/", "errCode", DUDO_TYPE_INT);
        Declare("/", "upgradeJob", DUDO_TYPE_NONE);
        Declare("/upgradeJob/", "#", DUDO_TYPE_NONE);
        Declare("/upgradeJob/#/", "status", DUDO_TYPE_STR);
        // An upgrade job keeps its error below the status node, while a command's error is a
        // sibling of its status.
        Declare("/upgradeJob/#/status/", "error", DUDO_TYPE_NONE);
        Declare("/upgradeJob/#/status/error/", "text", DUDO_TYPE_STR);
        ASSERT_GE(Dudo_AllocCtx(db, &op.dudoContext), 0);
    }
    void TearDown() override
    {
        Dudo_FreeCtx(op.dudoContext);
        Dudo_ReleaseDb(db);
    }
    void Declare(const char *parent, const char *name, DudoDataType type)
    {
        // An integer node is declared with the value "0", the other types without one.
        const char *value = type == DUDO_TYPE_INT ? "0" : nullptr;
        ASSERT_GE(DudoSchema_AddNode(db, parent, name, 7, type, value), 0) << parent << name;
    }
    void Set(const std::string &path, const char *value)
    {
        // The check works on this same context, so the current path is put back to the root before
        // a write.
        ASSERT_GE(Dudo_SetCurrentPath(op.dudoContext, "/"), 0);
        ASSERT_GE(Dudo_Set(op.dudoContext, path.c_str(), value), 0) << path;
    }
    DudoDbH db = nullptr;
    // Zeroed except for the context that SetUp allocates, so the operation has no VM; the case
    // with code -57 relies on that and expects QUIB_E_FAIL.
    CastrelAsyncOp op = {};
};

TEST_F(CommandStatusTest, StatusEndsTheCommandWithItsError)
{
    struct Case {
        const char *name;
        const char *command;
        const char *status;
        const char *errMsg;  // nullptr: not set
        const char *errCode;
        Bool ended;
        QuibError error;
    } cases[] = {
        {"done in any case", "/cmd/#1", "DONE", nullptr, nullptr, TRUE, QUIB_OK},
        {"cancelled", "/cmd/#2", "canceled", nullptr, nullptr, TRUE, QUIB_E_CANCELLED},
        {"still running", "/cmd/#3", "running", nullptr, nullptr, FALSE, QUIB_OK},
        {"error whose code is 0, no text", "/cmd/#4", "error", nullptr, "0", TRUE, QUIB_E_FAIL},
        {"question code without a VM", "/cmd/#5", "error", nullptr, "-57", TRUE, QUIB_E_FAIL},
        {"upgrade job without a text", "/upgradeJob/#1", "error", nullptr, nullptr, TRUE,
         QUIB_E_FAIL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string command = c.command;
        Set(command + "/status", c.status);
        if (c.errCode != nullptr) {
            Set(command + "/error/errCode", c.errCode);
        }
        // Both update records keep a pointer into this string, so it has to outlive the checks
        // below.
        std::string changed = command + "/status";
        DudoUpdateInfo unrelated = {nullptr, DUDO_ACTION_UNSET, 0, 0, changed.c_str(), nullptr};
        // Links to the unset record, so the check gets a list of two changes for the same path and
        // has to find the set among them.
        DudoUpdateInfo change = {&unrelated, DUDO_ACTION_SET, 0, 0, changed.c_str(), c.status};
        QuibError error = QUIB_OK;
        EXPECT_EQ(CastrelAsyncOpDUDOCheckStatus(&op, &change, &error), c.ended);
        EXPECT_EQ(error, c.error);
        // Only a set counts: the unset alone ends nothing.
        EXPECT_FALSE(CastrelAsyncOpDUDOCheckStatus(&op, &unrelated, &error));
    }
}

TEST_F(CommandStatusTest, AnyOtherDudoCodeIsTranslated)
{
    Set("/cmd/#1/status", "error");
    Set("/cmd/#1/error/errCode", "-2");
    DudoUpdateInfo change = {nullptr, DUDO_ACTION_SET, 0, 0, "/cmd/#1/status", "error"};
    QuibError error = QUIB_OK;
    ASSERT_TRUE(CastrelAsyncOpDUDOCheckStatus(&op, &change, &error));
    EXPECT_EQ(error, Quib_TranslateDUDOError(-2));
    // Guards against a translation that yields QUIB_OK: the comparison above would pass, yet a
    // failed command would be reported as a success.
    EXPECT_NE(error, QUIB_OK);
}

}  // namespace
