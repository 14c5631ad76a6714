#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dudoSchema.h"
#include "dudoSchemaDecl.h"
#include "logCapture.h"
#include "policyState.h"

namespace {

using ombrix::test::LogCapture;

const char kBase[] = "/vm/#1/mvm/policyState/val/";

// A database with the VM tree's schema and one context, as the host services hold it.
class PolicyStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        DudoSchemaDeclState decl;
        DudoSchemaStep_Init(&decl, db);
        DudoSchema_DeclareVM(&decl);
        ASSERT_EQ(DUDO_S_OK, decl.ret);
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
    }
    void TearDown() override
    {
        Policy_DestroyState(state);
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(db);
    }
    void Create()
    {
        Policy_DestroyState(state);
        state = NULL;
        ASSERT_EQ(POLICY_ERROR_NONE, Policy_CreateState(ctx, kBase, NULL, &state));
    }
    std::string Raw(const std::string &rel)
    {
        char *value = NULL;
        Dudo_AllocGet(ctx, NULL, (kBase + rel).c_str(), &value);
        std::string out = value != NULL ? value : "<unset>";
        free(value);
        return out;
    }

    // An enumeration of the schema takes only its tags: the last one, or "" for other nodes.
    std::string LastEnumTag(const char *rel)
    {
        char abs[DUDO_PATH_BUF_SIZE], schema[DUDO_PATH_BUF_SIZE];
        DudoSchemaInfo info;
        if (Dudo_GetAbsPath(state->ctx, rel, abs) != DUDO_S_OK ||
            Dudo_GetSchemaPath(abs, schema) != DUDO_S_OK ||
            Dudo_GetSchemaInfo(db, schema, &info) != DUDO_S_OK) {
            return "";
        }
        std::string tag = info.enumTagsSize > 0 ? info.enumTags[info.enumTagsSize - 1] : "";
        Dudo_FreeSchemaInfo(db, &info);
        return tag;
    }

    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    PolicyState *state = NULL;
};

TEST(PolicyPropertyTable, RowsHaveTheirTypesPathsAndGaps)
{
    struct Row {
        int id;
        PolicyPropertyType type;
        const char *path;
    } rows[] = {
        {0, POLICY_PROP_STRING, "header/support/mvmtid"},
        {14, POLICY_PROP_INT, "header/policyServer/port"},
        {16, POLICY_PROP_BOOL, "header/policyServer/useServer"},
        {17, POLICY_PROP_INT, "policySet/updateFrequency"},
        {32, POLICY_PROP_STRING, "metadata/session"},
        {87, POLICY_PROP_INT, "../../../rux/cfgState/val/managedUpdate/custom/value"},
        {101, POLICY_PROP_INT64, "metadata/spaceNeededToDeploy"},
        {112, POLICY_PROP_STRING, "header/support/masterName/"},
        {113, POLICY_PROP_BOOL, "../../policyEffect/failedPasswordAuth/"},
        {122, POLICY_PROP_INT64, "metadata/authLockout/lockoutTime"},
        {141, POLICY_PROP_STRING, "../../../guest/guestInfo/config/ip/"},
        {158, POLICY_PROP_BOOL, "policySet/destroyOnCheckin/"},
    };
    for (const Row &row : rows) {
        const PolicyProperty *prop = Policy_GetPropertyInfo(row.id);
        ASSERT_NE(nullptr, prop) << row.id;
        EXPECT_EQ(row.type, prop->type) << row.id;
        EXPECT_STREQ(row.path, prop->path) << row.id;
    }
    int defined = 0;
    for (int id = 0; id < POLICY_PROP_END; id++) {
        const PolicyProperty *prop = Policy_GetPropertyInfo(id);
        if (prop != NULL) {
            defined++;
            EXPECT_GE(prop->type, POLICY_PROP_STRING) << id;
            EXPECT_LE(prop->type, POLICY_PROP_BOOL) << id;
        }
    }
    EXPECT_EQ(133, defined);
    for (int gap : {3, 7, 10, 19, 27, 49, 58, 62, 108, 124, 125, 148, 149, -1, 159, 500}) {
        EXPECT_EQ(nullptr, Policy_GetPropertyInfo(gap)) << gap;
    }
}

// Writes a value of the row's type and reads it back through the VM tree's schema.
TEST_F(PolicyStateTest, EveryPropertyRoundTripsThroughTheVMTree)
{
    Create();
    std::vector<int> outsideVMTree;
    for (int id = 0; id < POLICY_PROP_END; id++) {
        const PolicyProperty *prop = Policy_GetPropertyInfo(id);
        if (prop == NULL) {
            continue;
        }
        char abs[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(state->ctx, prop->path, abs)) << prop->path;
        if (Dudo_CheckSchemaPath(ctx, abs) != DUDO_S_OK) {
            outsideVMTree.push_back(id);
            continue;
        }
        // The authentication settings live below the choice of their kind.
        std::string path = prop->path;
        for (const char *choice : {"script", "password"}) {
            for (int owner : {11, 12}) {
                std::string below = std::string(Policy_GetPropertyInfo(owner)->path) + "/" + choice;
                if (path.rfind(below, 0) == 0) {
                    ASSERT_EQ(0, Policy_SetProperties(state, owner, choice, POLICY_PROP_END));
                }
            }
        }
        switch (prop->type) {
        case POLICY_PROP_STRING: {
            // The two authentication choices are one-of nodes named after their kinds.
            std::string tag = id == 11 || id == 12 ? "script" : LastEnumTag(prop->path);
            const char *value = tag.empty() ? "text 1" : tag.c_str();
            ASSERT_EQ(0, Policy_SetProperties(state, id, value, POLICY_PROP_END)) << prop->path;
            char *read = NULL;
            ASSERT_EQ(0, Policy_GetProperties(state, id, &read, POLICY_PROP_END));
            EXPECT_STREQ(value, read) << prop->path;
            free(read);
            break;
        }
        case POLICY_PROP_INT: {
            ASSERT_EQ(0, Policy_SetProperties(state, id, (int32)-7, POLICY_PROP_END)) << prop->path;
            int32 read = 0;
            ASSERT_EQ(0, Policy_GetProperties(state, id, &read, POLICY_PROP_END));
            EXPECT_EQ(-7, read) << prop->path;
            break;
        }
        case POLICY_PROP_INT64: {
            int64 value = (int64)0x123456789LL;
            ASSERT_EQ(0, Policy_SetProperties(state, id, value, POLICY_PROP_END)) << prop->path;
            int64 read = 0;
            ASSERT_EQ(0, Policy_GetProperties(state, id, &read, POLICY_PROP_END));
            EXPECT_EQ(value, read) << prop->path;
            break;
        }
        default: {
            ASSERT_EQ(0, Policy_SetProperties(state, id, 1, POLICY_PROP_END)) << prop->path;
            uint8 read = 0;
            ASSERT_EQ(0, Policy_GetProperties(state, id, &read, POLICY_PROP_END));
            EXPECT_EQ(1, read) << prop->path;
            break;
        }
        }
    }
    // The host quarantine's log level lives in the host's policy state alone.
    EXPECT_EQ(std::vector<int>{97}, outsideVMTree);
    // Paths that climb out of the policy subtree land in the VM's other trees.
    char *ip = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocGet(ctx, NULL, "/vm/#1/guest/guestInfo/config/ip", &ip));
    EXPECT_STREQ("text 1", ip);
    free(ip);
}

TEST_F(PolicyStateTest, UnsetPropertiesReadAsTheirTypesDefaults)
{
    Create();
    char *text = (char *)"x";
    int32 number = 5;
    int64 wide = 5;
    uint8 flag = 1;
    EXPECT_EQ(0, Policy_GetProperties(state, 13, &text, 14, &number, 101, &wide, 15, &flag,
                                      POLICY_PROP_END));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(0, number);
    EXPECT_EQ(0, wide);
    EXPECT_EQ(0, flag);
}

TEST_F(PolicyStateTest, StringsAreIndependentCopies)
{
    Create();
    ASSERT_EQ(0, Policy_SetProperties(state, 13, "server.example", POLICY_PROP_END));
    char *first = NULL, *second = NULL;
    ASSERT_EQ(0, Policy_GetProperties(state, 13, &first, 13, &second, POLICY_PROP_END));
    ASSERT_NE(nullptr, first);
    EXPECT_NE(first, second);
    EXPECT_STREQ(first, second);
    free(first);
    free(second);
}

TEST_F(PolicyStateTest, ListsEndAtTheMarkerOrAboveAndRefuseMissingOutputs)
{
    Create();
    ASSERT_EQ(0, Policy_SetProperties(state, 14, (int32)443, POLICY_PROP_END));
    EXPECT_EQ(0, Policy_GetProperties(state, POLICY_PROP_END));
    int32 port = 0, untouched = 9;
    EXPECT_EQ(0, Policy_GetProperties(state, 14, &port, 400, 14, &untouched));
    EXPECT_EQ(443, port);
    EXPECT_EQ(9, untouched);
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS,
              Policy_GetProperties(state, 14, (int32 *)NULL, POLICY_PROP_END));
    // An id without a row cannot tell how many arguments follow.
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Policy_GetProperties(state, 3, &port, POLICY_PROP_END));
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Policy_SetProperties(state, 3, 1, POLICY_PROP_END));
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Policy_GetProperties(NULL, POLICY_PROP_END));
}

TEST_F(PolicyStateTest, SettingStopsAtTheFirstRefusedWriteAndKeepsEarlierOnes)
{
    Create();
    // Property 12 is an enumeration: DUDO refuses a text outside its tags.
    int result = Policy_SetProperties(state, 14, (int32)8443, 12, "bogus", 13, "server.example",
                                      POLICY_PROP_END);
    EXPECT_EQ(-1, result);
    EXPECT_EQ("8443", Raw("header/policyServer/port"));
    EXPECT_EQ("<unset>", Raw("header/policyServer/hostname"));
}

TEST_F(PolicyStateTest, BinaryValuesKeepEveryByte)
{
    Create();
    const uint8 bytes[] = {0, 1, 0, 0xff, '#', 0};
    ASSERT_EQ(0, PolicyDudoSetBinary(state, bytes, sizeof bytes, "metadata/cache/instanceData"));
    size_t length = 0;
    void *read = PolicyDudoGetBinary(state, &length, "metadata/cache/instanceData");
    ASSERT_EQ(sizeof bytes, length);
    EXPECT_EQ(0, memcmp(bytes, read, length));
    free(read);
    EXPECT_EQ(nullptr, PolicyDudoGetBinary(state, &length, "metadata/reportedMAC"));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(-1, PolicyDudoSetString(state, "x", "no/such/node"));
    char *fallback = PolicyDudoGetString(state, "fallback", "no/such/node");
    EXPECT_STREQ("fallback", fallback);
    free(fallback);
    EXPECT_EQ(42, PolicyDudoGetInt(state, 42, "no/such/node"));
}

TEST_F(PolicyStateTest, UpdateIntervalReadsPropertySeventeen)
{
    Create();
    int32 minutes = 5;
    EXPECT_EQ(POLICY_ERROR_NONE, Policy_GetUpdateInterval(state, &minutes));
    EXPECT_EQ(0, minutes);
    ASSERT_EQ(0, Policy_SetProperties(state, 17, (int32)-1, POLICY_PROP_END));
    EXPECT_EQ(POLICY_ERROR_NONE, Policy_GetUpdateInterval(state, &minutes));
    EXPECT_EQ(-1, minutes);
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Policy_GetUpdateInterval(state, NULL));
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Policy_GetUpdateInterval(NULL, &minutes));
    EXPECT_TRUE(log.contains("Policy_GetUpdateInterval: invalid arguments to function.\n"));
}

// Creation and cloning.

void SetRaw(DudoCtxH ctx, const std::string &rel, const char *value)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (kBase + rel).c_str(), value));
}

TEST_F(PolicyStateTest, CreatingReadsServerFlagAndRebuildsTheSession)
{
    Create();
    EXPECT_FALSE(state->isServerManaged);
    EXPECT_EQ(nullptr, state->session);
    EXPECT_STREQ(kBase, state->basePath);

    ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(ctx, (std::string(kBase) + "header/policyServer/useServer").c_str(), TRUE));
    Create();
    EXPECT_TRUE(state->isServerManaged);
    EXPECT_EQ(nullptr, state->session);  // empty session text

    const char text[] = "Version 6#00sid-1#00https://server.example:443/RPC2#00#00#000#00#00#00"
                        "#000#000#00#000#000#000#0010#00";
    SetRaw(ctx, "metadata/session", text);
    Create();
    ASSERT_NE(nullptr, state->session);
    EXPECT_STREQ("sid-1", state->session->sessionId);
    EXPECT_STREQ("https://server.example:443/RPC2", state->session->url);
}

TEST_F(PolicyStateTest, AGarbledSessionIsClearedAndTheStateStillMade)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(ctx, (std::string(kBase) + "header/policyServer/useServer").c_str(), TRUE));
    SetRaw(ctx, "metadata/session", "Version 9#00");
    LogCapture log;
    Create();
    EXPECT_EQ(nullptr, state->session);
    EXPECT_TRUE(log.contains("Policy_CreateState: session in unexpected format.\n"));
    char *session = (char *)"x";
    ASSERT_EQ(0, Policy_GetProperties(state, 32, &session, POLICY_PROP_END));
    EXPECT_TRUE(session == NULL || *session == '\0');
    free(session);
}

TEST_F(PolicyStateTest, CreatingOverAnInvalidPathFailsAndFreesEverything)
{
    LogCapture log;
    PolicyState *made = (PolicyState *)&made;
    EXPECT_EQ(POLICY_ERROR_DUDO_FAILURE, Policy_CreateState(ctx, "no/absolute/", NULL, &made));
    EXPECT_EQ(nullptr, made);
    EXPECT_TRUE(log.contains("Policy_CreateState: error setting initial DUDO path: "));
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Policy_CreateState(ctx, NULL, NULL, &made));
}

TEST_F(PolicyStateTest, ClonesAreIndependent)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(ctx, (std::string(kBase) + "header/policyServer/useServer").c_str(), TRUE));
    SetRaw(ctx, "metadata/session",
           "Version 5#00sid-2#00http://server.example:80/RPC2#00#00#000#00#00#00#000#000#00#000"
           "#000#000#00");
    Create();
    ASSERT_NE(nullptr, state->session);
    PolicyState *copy = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyCloneState(state, &copy));
    ASSERT_NE(nullptr, copy->session);
    EXPECT_NE(state->session, copy->session);
    EXPECT_STREQ("sid-2", copy->session->sessionId);
    EXPECT_NE(state->ctx, copy->ctx);
    EXPECT_TRUE(copy->isServerManaged);
    ASSERT_EQ(0, Policy_SetProperties(copy, 13, "server.example", POLICY_PROP_END));
    EXPECT_EQ(POLICY_ERROR_NONE, Policy_DestroyState(copy));

    char *host = NULL;
    ASSERT_EQ(0, Policy_GetProperties(state, 13, &host, POLICY_PROP_END));
    EXPECT_STREQ("server.example", host);
    free(host);
    EXPECT_STREQ("sid-2", state->session->sessionId);

    SetRaw(ctx, "header/policyServer/useServer", "0");
    Create();
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyCloneState(state, &copy));
    EXPECT_EQ(nullptr, copy->session);
    Policy_DestroyState(copy);

    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, PolicyCloneState(NULL, &copy));
    EXPECT_TRUE(log.contains("PolicyCloneState: Invalid args.\n"));
    EXPECT_EQ(POLICY_ERROR_NONE, Policy_DestroyState(NULL));
}

}  // namespace
