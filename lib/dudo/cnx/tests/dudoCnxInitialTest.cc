// The initial data of a subscription carried from one database to another: schema, tuples
// and the version exchange.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "dudoCnxWire.h"
#include "dudoDb.h"
#include "dudoTestSupport.h"
#include "wirePipe.h"

namespace {

using ombrix::test::WirePipe;

// The publisher's database is the fixture's; the subscriber gets its own.
class CnxInitialTest : public DudoTest {
protected:
    // The base class goes first because it provides db, which the declarations below use. The
    // subscriber declares nothing but "/m/", so whatever a test finds beneath it came over the
    // wire or was declared by that test.
    void SetUp() override
    {
        DudoTest::SetUp();
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&sub));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(sub, &subCtx));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/name/", DUDO_TYPE_STR, "none", 7));
        ASSERT_EQ(DUDO_S_OK, DeclareEnum(db, "/r/mode/", {"off", "on"}, "off"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/list/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/list/#/", DUDO_TYPE_INT, "0"));
        ASSERT_EQ(DUDO_S_OK, Declare(sub, "/m/"));
    }
    // Undoes SetUp in reverse: the subscriber's context before its database, and both before the
    // base class takes down the publisher's side.
    void TearDown() override
    {
        Dudo_FreeCtx(subCtx);
        EXPECT_EQ(0, Dudo_ReleaseDb(sub));
        DudoTest::TearDown();
    }

    // Reads the header of the next section and checks its name.
    std::string Header(uint32 section)
    {
        char name[DUDO_CNX_NAME_SIZE], arg[DUDO_CNX_ARG_SIZE];
        uint32 got = 0;
        // The expected section is also the accepted mask. The checks are EXPECT because
        // googletest's fatal ASSERT macros need a function that returns void, and this one returns
        // the argument.
        EXPECT_GE(DudoCnxReadHeader(wire.pipe(), section, &got, name, arg), 0);
        EXPECT_EQ(got, section);
        return arg;
    }

    // Folds the three outcomes into one string, so a failed comparison shows whether the get
    // failed, found no value or found a different one.
    std::string SubGet(const char *path)
    {
        char *value = NULL;
        DudoRet ret = Dudo_AllocGet(subCtx, NULL, path, &value);
        std::string text = ret < 0         ? "<error " + std::to_string(ret) + ">"
                           : value == NULL ? "<unset>"
                                           : value;
        // Reached with NULL too, for an unset path, where free does nothing.
        free(value);
        return text;
    }

    // Initialised because googletest runs TearDown even when an ASSERT in SetUp fails, and it
    // would otherwise read indeterminate handles.
    DudoDbH sub = NULL;
    DudoCtxH subCtx = NULL;
    WirePipe wire;
};

TEST_F(CnxInitialTest, ASubscribedSubtreeArrivesWithSchemaAndTuples)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/r/name", "alpha"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/r/mode", "on"));
    // Element 3 is set and then unset while element 4 keeps its value, so the tuples have to carry
    // an unset as well as plain values.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/r/list/#3", "12"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/r/list/#3"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/r/list/#4", "13"));

    ASSERT_EQ(DudoCnxWriteSchemaForPath(wire.pipe(), db, "/r/"), DUDO_S_OK);
    ASSERT_EQ(DudoCnxWriteTuplesForPath(wire.pipe(), db, "/r/", NULL, NULL, NULL), DUDO_S_OK);
    wire.Loop();

    // The header names the publisher's path "/r/"; the body readers get the subscriber's own root,
    // so "/r/mode/" is declared as "/m/mode/".
    EXPECT_EQ(Header(DUDO_SECTION_SCHEMA), "/r/");
    ASSERT_EQ(DudoCnxReadSchemaBody(wire.pipe(), sub, "/m/", FALSE), DUDO_S_OK);
    DudoSchemaInfo info;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetSchemaInfo(sub, "/m/mode/", &info));
    EXPECT_EQ(info.dataType, DUDO_TYPE_ENUM);
    // Fatal, because the next check indexes the second tag.
    ASSERT_EQ(info.enumTagsSize, 2);
    EXPECT_STREQ(info.enumTags[1], "on");
    Dudo_FreeSchemaInfo(sub, &info);
    ASSERT_EQ(DUDO_S_OK, Dudo_GetSchemaInfo(sub, "/m/name/", &info));
    EXPECT_EQ(info.flags, 7u);
    EXPECT_STREQ(info.defaultValue, "none");
    Dudo_FreeSchemaInfo(sub, &info);

    EXPECT_EQ(Header(DUDO_SECTION_TUPLES), "/r/");
    DudoUpdateRecord *updates = NULL;
    // Reading only builds a list of records allocated from the subscriber's pool. The values
    // become visible once the list is applied, and it is then freed to that same pool.
    ASSERT_EQ(DudoCnxReadTuplesBody(wire.pipe(), &sub->mp, "/m/", NULL, &updates), DUDO_S_OK);
    ASSERT_EQ(DudoDbApplyUpdates(sub, updates, 0), DUDO_S_OK);
    DudoCnxFreeUpdates(&sub->mp, updates);
    EXPECT_EQ(SubGet("/m/name"), "alpha");
    EXPECT_EQ(SubGet("/m/mode"), "on");
    EXPECT_EQ(SubGet("/m/list/#4"), "13");
    EXPECT_EQ(SubGet("/m/list/#3"), "0");  // unset: the element reads its default
    ASSERT_NE(DudoDbFindTuple(sub, "/m/name/"), nullptr);
    // The version travels with the value: the subscriber's tuple must hold the publisher's number,
    // not one counted locally.
    EXPECT_EQ(DudoDbFindTuple(sub, "/m/name/")->version, Tuple("/r/name/")->version);
    EXPECT_FALSE(wire.readable());
}

// However a repeated schema is handled, its body must be consumed exactly. Stopping short or
// reading too far would make the next header, or the check for an empty pipe, fail.
TEST_F(CnxInitialTest, AnUnchangedSchemaAgainLeavesThePipeAtWhatFollowsIt)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/r/name", "alpha"));
    // Schema and tuples in one message, then the schema alone ending its message.
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(DudoCnxWriteSchemaForPath(wire.pipe(), db, "/r/"), DUDO_S_OK);
        ASSERT_EQ(DudoCnxWriteTuplesForPath(wire.pipe(), db, "/r/", NULL, NULL, NULL), DUDO_S_OK);
        wire.Loop();
        EXPECT_EQ(Header(DUDO_SECTION_SCHEMA), "/r/");
        // Round 0 declares the nodes, round 1 receives the same body again, and round 2 receives
        // it once more with verification only.
        ASSERT_EQ(DudoCnxReadSchemaBody(wire.pipe(), sub, "/m/", round == 2), DUDO_S_OK) << round;
        EXPECT_EQ(Header(DUDO_SECTION_TUPLES), "/r/") << round;
        DudoUpdateRecord *updates = NULL;
        ASSERT_EQ(DudoCnxReadTuplesBody(wire.pipe(), &sub->mp, "/m/", NULL, &updates), DUDO_S_OK);
        ASSERT_EQ(DudoDbApplyUpdates(sub, updates, 0), DUDO_S_OK);
        DudoCnxFreeUpdates(&sub->mp, updates);
        EXPECT_FALSE(wire.readable());
    }
    EXPECT_EQ(SubGet("/m/name"), "alpha");
    // With no tuples behind it, the schema's end is also the message's end, so nothing may stay
    // readable.
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(DudoCnxWriteSchemaForPath(wire.pipe(), db, "/r/"), DUDO_S_OK);
        wire.Loop();
        Header(DUDO_SECTION_SCHEMA);
        ASSERT_EQ(DudoCnxReadSchemaBody(wire.pipe(), sub, "/m/", FALSE), DUDO_S_OK) << round;
        EXPECT_FALSE(wire.readable()) << round;
    }
    // Back to a schema with a section behind it: having just read bodies that ended their message
    // must not make this read pass over the tuples.
    ASSERT_EQ(DudoCnxWriteSchemaForPath(wire.pipe(), db, "/r/"), DUDO_S_OK);
    ASSERT_EQ(DudoCnxWriteTuplesForPath(wire.pipe(), db, "/r/", NULL, NULL, NULL), DUDO_S_OK);
    wire.Loop();
    Header(DUDO_SECTION_SCHEMA);
    ASSERT_EQ(DudoCnxReadSchemaBody(wire.pipe(), sub, "/m/", FALSE), DUDO_S_OK);
    EXPECT_EQ(Header(DUDO_SECTION_TUPLES), "/r/");
}

// A body that differs from the one received before is read and declared in whole again.
TEST_F(CnxInitialTest, AChangedSchemaIsDeclaredAgain)
{
    // path also selects the change: "/r/name/" alters the default of the existing node, while
    // another path adds a node and leaves "/r/name/" as it was.
    struct {
        const char *name;
        const char *path;
        const char *defaultValue;
        DudoRet result;
    } cases[] = {
        {"a node added", "/r/added/", "x", DUDO_S_OK},
        {"another description", "/r/name/", "other", DUDO_E_SCHEMA_MISMATCH},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own databases, so nodes declared for one cannot decide the result of
        // the next. Only the wire is shared.
        DudoDbH pub = NULL, to = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&pub));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&to));
        ASSERT_EQ(DUDO_S_OK, Declare(to, "/m/"));
        ASSERT_EQ(DUDO_S_OK, Declare(pub, "/r/"));
        ASSERT_EQ(DUDO_S_OK, Declare(pub, "/r/name/", DUDO_TYPE_STR, "none", 7));
        // The first body sets the baseline: "/m/name/" is declared with the default "none",
        // against which the second body is compared.
        ASSERT_EQ(DudoCnxWriteSchemaForPath(wire.pipe(), pub, "/r/"), DUDO_S_OK);
        wire.Loop();
        Header(DUDO_SECTION_SCHEMA);
        ASSERT_EQ(DudoCnxReadSchemaBody(wire.pipe(), to, "/m/", FALSE), DUDO_S_OK);

        // The publisher's schema as another process would hold it: the same but for the case.
        DudoDbH next = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&next));
        ASSERT_EQ(DUDO_S_OK, Declare(next, "/r/"));
        // For "/r/added/" the default stays "none" and the node matches the baseline; for
        // "/r/name/" it becomes "other", which must give DUDO_E_SCHEMA_MISMATCH.
        ASSERT_EQ(DUDO_S_OK, Declare(next, "/r/name/", DUDO_TYPE_STR,
                                     strcmp(c.path, "/r/name/") == 0 ? c.defaultValue : "none", 7));
        if (strcmp(c.path, "/r/name/") != 0) {
            ASSERT_EQ(DUDO_S_OK, Declare(next, c.path, DUDO_TYPE_STR, c.defaultValue, 1));
        }
        ASSERT_EQ(DudoCnxWriteSchemaForPath(wire.pipe(), next, "/r/"), DUDO_S_OK);
        ASSERT_EQ(DudoCnxWriteTuplesForPath(wire.pipe(), next, "/r/", NULL, NULL, NULL), DUDO_S_OK);
        wire.Loop();
        Header(DUDO_SECTION_SCHEMA);
        LogCapture log;
        EXPECT_EQ(DudoCnxReadSchemaBody(wire.pipe(), to, "/m/", FALSE), c.result);
        if (c.result == DUDO_S_OK) {
            EXPECT_TRUE(DudoDbSchemaExists(to, "/m/added/"));
            EXPECT_EQ(Header(DUDO_SECTION_TUPLES), "/r/");
        }
        // A failed section leaves the rest of its message unread; the next case starts clean.
        while (wire.readable()) {
            char token[256];
            // The break matters: a failing read that consumes nothing would leave the pipe
            // readable and repeat forever.
            if (wire.pipe()->ReadStr(wire.pipe(), token, sizeof token) < 0) {
                break;
            }
        }
        EXPECT_EQ(0, Dudo_ReleaseDb(next));
        EXPECT_EQ(0, Dudo_ReleaseDb(pub));
        EXPECT_EQ(0, Dudo_ReleaseDb(to));
    }
}

// The lines are written by hand, without a section header, since the body reader is called
// directly. Under "/m/" the path "../escape/" would resolve to "/escape/", outside the mount, so
// the whole read must fail and that node must not exist.
TEST_F(CnxInitialTest, SchemaFromAPeerStaysBelowTheRoot)
{
    // Both lines share this buffer, which starts out empty for a new body.
    char prev[DUDO_CNX_PREV_PATH_SIZE] = "";
    DudoSchemaInfo info = {};
    info.flags = 1;
    info.dataType = DUDO_TYPE_STR;
    DudoCnxWriteSchemaLine(wire.pipe(), prev, "ok/", &info);
    DudoCnxWriteSchemaLine(wire.pipe(), prev, "../escape/", &info);
    DudoCnxWriteEndOfLine(wire.pipe());
    wire.Loop();
    LogCapture log;
    EXPECT_EQ(DudoCnxReadSchemaBody(wire.pipe(), sub, "/m/", FALSE), DUDO_E_INVALID_PATH);
    EXPECT_TRUE(log.contains("DudoCnxRecvSchema failed for"));
    EXPECT_FALSE(DudoDbSchemaExists(sub, "/escape/"));
}

TEST_F(CnxInitialTest, VerifyingIgnoresNodesTheLocalSchemaLacks)
{
    // Same type, default and flags as the publisher's "/r/name/", so the one node both sides have
    // agrees. The publisher's mode and list nodes have no local counterpart; verification passes
    // over them and declares nothing.
    ASSERT_EQ(DUDO_S_OK, Declare(sub, "/m/name/", DUDO_TYPE_STR, "none", 7));
    ASSERT_EQ(DudoCnxWriteSchemaForPath(wire.pipe(), db, "/r/"), DUDO_S_OK);
    wire.Loop();
    Header(DUDO_SECTION_SCHEMA);
    ASSERT_EQ(DudoCnxReadSchemaBody(wire.pipe(), sub, "/m/", TRUE), DUDO_S_OK);
    EXPECT_FALSE(DudoDbSchemaExists(sub, "/m/mode/"));

    // Now both sides have the node but with different types, INT against STR, which verification
    // has to refuse.
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/r/other/", DUDO_TYPE_INT, "1"));
    ASSERT_EQ(DUDO_S_OK, Declare(sub, "/m/other/", DUDO_TYPE_STR));
    ASSERT_EQ(DudoCnxWriteSchemaForPath(wire.pipe(), db, "/r/"), DUDO_S_OK);
    wire.Loop();
    Header(DUDO_SECTION_SCHEMA);
    LogCapture log;
    EXPECT_LT(DudoCnxReadSchemaBody(wire.pipe(), sub, "/m/", TRUE), 0);  // a different node
}

// Besides the exact version 1.2, the cases change one number at a time: 1.3 has a wrong minor and
// -1.2 a wrong major.
TEST_F(CnxInitialTest, ThePublisherAcceptsOnlyItsOwnVersion)
{
    struct {
        int32 major, minor;
        DudoRet status;
    } cases[] = {
        {1, 2, DUDO_S_OK}, {1, 3, DUDO_E_PIPE_BAD_VERSION}, {-1, 2, DUDO_E_PIPE_BAD_VERSION}};
    for (const auto &c : cases) {
        // The verdict is returned and also sent. Even a refusal writes two sections, the
        // publisher's own version and then the status, so both are read back in that order for
        // each case.
        EXPECT_EQ(DudoCnxAnswerVersion(wire.pipe(), c.major, c.minor), c.status);
        wire.Loop();
        Header(DUDO_SECTION_VERSION);
        // Zero is neither expected number, so the checks for 1 and 2 prove that the reader stored
        // them.
        int32 major = 0, minor = 0;
        EXPECT_GE(DudoCnxReadVersionBody(wire.pipe(), &major, &minor), 0);
        EXPECT_EQ(major, 1);
        EXPECT_EQ(minor, 2);
        // The status reader needs the header's argument as well as the body, so the argument is
        // kept here.
        std::string arg = Header(DUDO_SECTION_STATUS);
        // Starts at a value no case expects, so a reader that left it untouched would fail the
        // comparison.
        DudoRet status = 1;
        EXPECT_GE(DudoCnxReadStatusBody(wire.pipe(), arg.c_str(), &status), 0);
        EXPECT_EQ(status, c.status);
    }
}

}  // namespace
