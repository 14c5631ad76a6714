#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "schemaTestSupport.h"

namespace {

using namespace dudorow;
using namespace schematest;
using ombrix::test::LogCapture;

// clang-format off
constexpr const char *kModes[] = {"off", "on", nullptr};

// Every shared subtree mounted the way the trees of the system mount them.
constexpr DudoSchemaRow kTreeRows[] = {
    Node(0, "host"),
      Node(1, "cmd"),
        Flags(2, 7),
        Node(2, "##"),
          OneOf(3, "op"),
            Node(4, "ping"),
              Node(5, "in"),
                Str(6, "target"),
          Call(3, DudoSchema_DeclareCmdStatus),
          Str(3, "afterStatus"),
      Node(1, "cfgState"),
        Node(2, "val"),
          Enum(3, "mode", kModes, "off"),
          Int(3, "size", "4"),
          Node(3, "disk"),
            Node(4, "#"),
              Str(5, "file"),
        Call(2, DudoSchema_DeclareReqVal),
        Str(2, "note"),
      Node(1, "otherState"),
        Str(2, "val"),
        Call(2, DudoSchema_DeclareReqVal),
      Node(1, "upgradeJob"),
        Flags(2, 7),
        Node(2, "#"),
          Call(3, DudoSchema_DeclareCmdProgress),
      Node(1, "msg"),
        Call(2, DudoSchema_DeclareEvent),
        Str(2, "afterEvent"),
      Node(1, "stats"),
        Call(2, DudoSchema_DeclareHostStats),
        Call(2, DudoSchema_DeclareVMStats),
      Node(1, "vigor"),
        Call(2, DudoSchema_DeclareEmptyDeviceData),
        Call(2, DudoSchema_DeclarePowerPolicies),
        Call(2, DudoSchema_DeclareHotButton),
      Node(1, "operation"),
        Call(2, DudoSchema_DeclareStatusMsgList),
    Str(0, "tail"),
};
constexpr DudoSchemaTable kTree("Tree", kTreeRows);
// clang-format on

class SharedTreeTest : public TreeTest<kTree> {};

TEST_F(SharedTreeTest, DeclaringTheWholeTreeAgainDeclaresNothingNew)
{
    ExpectRedeclarationChangesNothing();
}

TEST_F(SharedTreeTest, NodesCarryTheFlagsOfTheirSide)
{
    const std::vector<FlagsCase> cases = {
        // Commands: the issuer writes the element, the executor alone its status.
        {"/host/cmd/", 1},
        {"/host/cmd/##/", 7},
        {"/host/cmd/##/op/ping/in/target/", 7},
        {"/host/cmd/##/cancel/", 7},
        {"/host/cmd/##/user/", 7},
        {"/host/cmd/##/allowCancel/", 1},
        {"/host/cmd/##/status/", 1},
        {"/host/cmd/##/status/inProgress/statusMessage/", 1},
        {"/host/cmd/##/status/error/errCode/", 1},
        {"/host/cmd/##/afterStatus/", 1},
        // Requests are written by others whatever the flags of the current value.
        {"/host/cfgState/", 1},
        {"/host/cfgState/val/mode/", 1},
        {"/host/cfgState/val/disk/#/file/", 1},
        {"/host/cfgState/req/", 7},
        {"/host/cfgState/req/#/val/", 7},
        {"/host/cfgState/req/#/val/mode/", 7},
        {"/host/cfgState/req/#/val/disk/#/file/", 7},
        {"/host/cfgState/req/#/status/progress/", 7},
        {"/host/cfgState/req/#/answer/#/choice/", 7},
        {"/host/cfgState/new/", 7},
        {"/host/cfgState/note/", 7},
        {"/host/upgradeJob/#/cancel/", 7},
        // Messages: only the answer is written by the other side.
        {"/host/msg/event/", 1},
        {"/host/msg/event/#/type/", 1},
        {"/host/msg/event/#/choiceType/custom/choice/#/id/", 1},
        {"/host/msg/event/#/cancelChoice/", 1},
        {"/host/msg/event/#/input/", 7},
        {"/host/msg/event/#/input/password/", 7},
        {"/host/msg/afterEvent/", 1},
        {"/host/stats/memory/kbSwapped/", 1},
        {"/host/vigor/PowerPolicies/data/", 1},
        {"/host/operation/msgList/errList/#/argList/#/argType/", 1},
        {"/tail/", 1},
    };
    ExpectFlags(db, "", cases);
}

TEST_F(SharedTreeTest, NodesHaveTheirTypesDefaultsAndTags)
{
    const std::vector<TypeCase> cases = {
        {"/host/cmd/##/cancel/", DUDO_TYPE_BOOL, "0"},
        {"/host/cmd/##/user/", DUDO_TYPE_STR, "(null)"},
        {"/host/cmd/##/status/", DUDO_TYPE_ONEOF, "(null)"},
        {"/host/cmd/##/status/inProgress/percentDone/", DUDO_TYPE_INT, "-1"},
        {"/host/cfgState/req/#/status/progress/", DUDO_TYPE_INT, "0"},
        {"/host/cfgState/req/#/status/error/event/", DUDO_TYPE_STR, "(null)"},
        {"/host/cfgState/req/#/answer/#/suppress/", DUDO_TYPE_BOOL, "0"},
        {"/host/cfgState/req/#/val/size/", DUDO_TYPE_INT, "4"},
        {"/host/cfgState/new/", DUDO_TYPE_XREF, "(null)"},
        {"/host/otherState/req/#/val/", DUDO_TYPE_STR, "(null)"},
        {"/host/msg/event/#/seq/", DUDO_TYPE_INT, "0"},
        {"/host/msg/event/#/prompt/", DUDO_TYPE_BOOL, "1"},
        {"/host/msg/event/#/choiceType/", DUDO_TYPE_ONEOF, "(null)"},
        {"/host/stats/misc/secUptime/", DUDO_TYPE_INT, "-1"},
        {"/host/stats/guest/secHeartbeat/", DUDO_TYPE_INT, "-1"},
        {"/host/vigor/PowerPolicies/_devName/", DUDO_TYPE_STR, "(null)"},
        {"/host/vigor/PowerPolicies/data/", DUDO_TYPE_BINARY, "(null)"},
        {"/host/vigor/HotButton/sleepState/", DUDO_TYPE_INT, "-1"},
        {"/host/operation/status/inProgress/maximum/", DUDO_TYPE_INT, "-1"},
        {"/host/operation/msgList/errList/#/argList/#/argType/", DUDO_TYPE_ENUM, "int32"},
    };
    ExpectTypes(db, "", cases);
    EXPECT_EQ("../req/#", SchemaOf(db, "/host/cfgState/new/").xref);
    EXPECT_EQ((std::vector<std::string>{"info", "warning", "error", "question", "hint",
                                        "hintQuestion"}),
              SchemaOf(db, "/host/msg/event/#/type/").tags);
    EXPECT_EQ((std::vector<std::string>{"int32", "int64", "ptr32", "ptr64", "float64", "string8",
                                        "string16", "string32", "errno"}),
              SchemaOf(db, "/host/operation/msgList/errList/#/argList/#/argType/").tags);
    EXPECT_EQ(SchemaOf(db, "/host/cfgState/val/mode/").tags,
              SchemaOf(db, "/host/cfgState/req/#/val/mode/").tags);
}

TEST_F(SharedTreeTest, OneOfNodesOfferExactlyTheirAlternatives)
{
    const std::vector<NamesCase> cases = {
        {"/host/cmd/##/status/", {"done", "error", "inProgress"}},
        {"/host/cfgState/req/#/status/", {"canceled", "done", "error", "progress"}},
        {"/host/msg/event/#/choiceType/",
         {"custom", "ok", "okCancel", "retryAbort", "retryCancel", "yesNo"}},
        {"/host/operation/status/", {"done", "error", "inProgress"}},
        {"/host/vigor/", {"HotButton", "PowerPolicies"}},
    };
    ExpectChildren(db, "", cases);
}

TEST_F(SharedTreeTest, ACommandStatusFollowsItsAlternative)
{
    std::string first = NewElement(ctx, "/host/cmd/##");
    std::string cmd = NewElement(ctx, "/host/cmd/##");
    EXPECT_NE(first, cmd);
    EXPECT_EQ(0u, cmd.rfind("/host/cmd/##", 0)) << cmd;
    EXPECT_EQ("0", Get(cmd + "cancel"));
    EXPECT_EQ("0", Get(cmd + "allowCancel"));

    std::string percent = cmd + "status/inProgress/percentDone";
    EXPECT_EQ("<error -19>", Get(percent));
    ASSERT_EQ(DUDO_S_OK, Set(cmd + "status", "inProgress"));
    EXPECT_EQ("-1", Get(percent));
    ASSERT_EQ(DUDO_S_OK, Set(percent, "40"));
    ASSERT_EQ(DUDO_S_OK, Set(cmd + "status/inProgress/statusMessage", "copying"));
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Set(cmd + "status/error/errCode", "5"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(cmd + "status", "failed"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(percent, "many"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(cmd + "cancel", "yes"));

    // Another alternative drops the values of the one before.
    ASSERT_EQ(DUDO_S_OK, Set(cmd + "status", "done"));
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Set(cmd + "status/error/errCode", "5"));
    ASSERT_EQ(DUDO_S_OK, Set(cmd + "status", "inProgress"));
    EXPECT_EQ("-1", Get(percent));
    EXPECT_EQ("<unset>", Get(cmd + "status/inProgress/statusMessage"));
    ASSERT_EQ(DUDO_S_OK, Set(cmd + "status", "error"));
    EXPECT_EQ(DUDO_S_OK, Set(cmd + "status/error/errCode", "5"));
    EXPECT_EQ("5", Get(cmd + "status/error/errCode"));
}

TEST_F(SharedTreeTest, ARequestReadsTheCurrentValueUntilItSetsItsOwn)
{
    const std::string state = "/host/cfgState/";
    ASSERT_EQ(DUDO_S_OK, Set(state + "val/mode", "on"));
    std::string req = NewElement(ctx, state + "req/#");
    EXPECT_EQ("on", Get(req + "val/mode"));
    EXPECT_EQ("4", Get(req + "val/size"));

    ASSERT_EQ(DUDO_S_OK, Set(req + "val/size", "8"));
    ASSERT_EQ(DUDO_S_OK, Set(state + "val/mode", "off"));
    EXPECT_EQ("8", Get(req + "val/size"));
    EXPECT_EQ("off", Get(req + "val/mode"));
    EXPECT_EQ("4", Get(state + "val/size"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(req + "val/mode", "dim"));

    // new names a request of this state and nothing else.
    EXPECT_EQ(DUDO_S_OK, Set(state + "new", req.c_str()));
    EXPECT_EQ("8", Get(state + "new/val/size"));
    std::string other = NewElement(ctx, "/host/otherState/req/#");
    ASSERT_EQ(DUDO_S_OK, Set(other + "val", "x"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(state + "new", other.c_str()));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(state + "new", (state + "val").c_str()));

    // Its progress starts at 0 once it reports progress.
    ASSERT_EQ(DUDO_S_OK, Set(req + "status", "progress"));
    EXPECT_EQ("0", Get(req + "status/progress"));
    std::string answer = NewElement(ctx, req + "answer/#");
    EXPECT_EQ("-1", Get(answer + "choice"));
    EXPECT_EQ("0", Get(answer + "suppress"));
}

TEST_F(SharedTreeTest, AMessageReadsItsDefaultsAndTakesAnAnswer)
{
    std::string msg = NewElement(ctx, "/host/msg/event/#");
    const struct {
        const char *node;
        const char *value;
    } defaults[] = {
        {"type", "info"},        {"prompt", "1"},         {"revoked", "0"},
        {"seq", "0"},            {"defaultChoice", "0"},  {"cancelChoice", "-1"},
        {"input/suppress", "0"}, {"input/password", "0"}, {"text", "<unset>"},
    };
    for (const auto &d : defaults) {
        EXPECT_EQ(d.value, Get(msg + d.node)) << d.node;
    }
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(msg + "type", "fatal"));
    EXPECT_EQ(DUDO_S_OK, Set(msg + "type", "hintQuestion"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(msg + "choiceType", "abortRetryIgnore"));

    ASSERT_EQ(DUDO_S_OK, Set(msg + "choiceType", "custom"));
    std::string choice = NewElement(ctx, msg + "choiceType/custom/choice/#");
    EXPECT_EQ("-1", Get(choice + "id"));
    ASSERT_EQ(DUDO_S_OK, Set(choice + "text", "Keep"));
    EXPECT_EQ(DUDO_S_OK, Set(msg + "input/choice", "3"));
}

TEST_F(SharedTreeTest, StatisticsReadMinusOneUntilWritten)
{
    std::string cpu = NewElement(ctx, "/host/stats/cpu/#");
    for (const char *node : {"msUsage", "msSystem", "msReady", "milGuarantee"}) {
        EXPECT_EQ("-1", Get(cpu + node)) << node;
    }
    std::string disk = NewElement(ctx, "/host/stats/disk/#");
    EXPECT_EQ("-1", Get(disk + "kbWritten"));
    EXPECT_EQ("-1", Get("/host/stats/memory/kbHeapFree"));
    EXPECT_EQ("-1", Get("/host/stats/memory/kbVmmemctlTgt"));
}

TEST_F(SharedTreeTest, DeviceDataTakesOnlyWhatItsTypesAllow)
{
    const std::string dev = "/host/vigor/";
    EXPECT_EQ("-1", Get(dev + "PowerPolicies/length"));
    EXPECT_EQ("-1", Get(dev + "HotButton/sleepState"));
    EXPECT_EQ("<unset>", Get(dev + "PowerPolicies/data"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(dev + "PowerPolicies/data", "not base64!"));
    EXPECT_EQ(DUDO_S_OK, Set(dev + "PowerPolicies/data", "AAEC"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(dev + "HotButton/sleepState", "asleep"));
}

TEST_F(SharedTreeTest, AnOperationStatusCountsAndListsItsMessages)
{
    const std::string op = "/host/operation/";
    ASSERT_EQ(DUDO_S_OK, Set(op + "status", "inProgress"));
    for (const char *node : {"percentDone", "current", "maximum"}) {
        EXPECT_EQ("-1", Get(op + "status/inProgress/" + node)) << node;
    }
    ASSERT_EQ(DUDO_S_OK, Set(op + "status/inProgress/current", "3"));
    ASSERT_EQ(DUDO_S_OK, Set(op + "status", "error"));
    EXPECT_EQ("<error -19>", Get(op + "status/inProgress/current"));
    ASSERT_EQ(DUDO_S_OK, Set(op + "status", "inProgress"));
    EXPECT_EQ("-1", Get(op + "status/inProgress/current"));

    std::string msg = NewElement(ctx, op + "msgList/errList/#");
    std::string arg = NewElement(ctx, msg + "argList/#");
    EXPECT_EQ("int32", Get(arg + "argType"));
    EXPECT_EQ("-1", Get(arg + "index"));
    EXPECT_EQ("-1", Get(arg + "integer"));
    for (const char *kind : {"int64", "ptr32", "ptr64", "float64", "string8", "string16",
                             "string32", "errno", "int32"}) {
        EXPECT_EQ(DUDO_S_OK, Set(arg + "argType", kind)) << kind;
    }
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(arg + "argType", "float32"));
}

// Each declarer on its own, below a caller two levels down.
TEST(SharedDeclarerTest, EachDeclarerReturnsWherePlacedAndLeavesOnlyItsOwnFlagStores)
{
    const struct {
        const char *name;
        DudoSchemaDeclarer declare;
        int32 callerFlagsAfter;  // the caller's level starts at 0
    } cases[] = {
        {"CmdStatus", DudoSchema_DeclareCmdStatus, 1},
        {"CmdProgress", DudoSchema_DeclareCmdProgress, 0},
        {"ReqVal", DudoSchema_DeclareReqVal, 7},
        {"Event", DudoSchema_DeclareEvent, 0},
        {"EventFields", DudoSchema_DeclareEventFields, 7},
        {"HostStats", DudoSchema_DeclareHostStats, 0},
        {"VMStats", DudoSchema_DeclareVMStats, 0},
        {"EmptyDeviceData", DudoSchema_DeclareEmptyDeviceData, 0},
        {"PowerPolicies", DudoSchema_DeclarePowerPolicies, 0},
        {"HotButton", DudoSchema_DeclareHotButton, 0},
        {"StatusMsgList", DudoSchema_DeclareStatusMsgList, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DudoDbH db = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        DudoSchemaDeclState s = StateAtRoot(db);
        DudoSchemaStep_Node(&s, "t", 1, "a", DUDO_TYPE_NONE, NULL);
        DudoSchemaStep_Down(&s, "t", 2);
        DudoSchemaStep_Node(&s, "t", 3, "b", DUDO_TYPE_NONE, NULL);
        DudoSchemaStep_Down(&s, "t", 4);
        DudoSchemaStep_Flags(&s, 0);
        LogCapture log;
        c.declare(&s);
        EXPECT_GE(s.ret, 0);
        EXPECT_STREQ("/a/b/", s.path);
        EXPECT_EQ(2, s.depth);
        EXPECT_EQ(c.callerFlagsAfter, s.flagStack[2]);
        EXPECT_EQ(1, s.flagStack[1]);
        EXPECT_EQ(0u, DeclarationErrors(log));
        Dudo_ReleaseDb(db);
    }
}

TEST(SharedDeclarerTest, BothStatisticsAtOnePathGiveTheUnionOfTheirTrees)
{
    auto declared = [](std::vector<DudoSchemaDeclarer> declarers) {
        DudoDbH db = NULL;
        EXPECT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        EXPECT_EQ(DUDO_S_OK, DudoSchema_AddNode(db, "/", "s", 1, DUDO_TYPE_NONE, NULL));
        DudoSchemaDeclState s = StateAtRoot(db);
        EXPECT_EQ(DUDO_S_OK, DudoSchema_Down(s.path, "s"));
        for (DudoSchemaDeclarer d : declarers) {
            d(&s);
            EXPECT_GE(s.ret, 0);
        }
        std::set<std::string> paths;
        for (const std::string &p : SchemaBelow(db, "/s/")) {
            SchemaNode node = SchemaOf(db, "/s/" + p);
            EXPECT_TRUE(node.type == DUDO_TYPE_NONE ||
                        (node.type == DUDO_TYPE_INT && node.defaultValue == "-1"))
                << p;
            paths.insert(p);
        }
        Dudo_ReleaseDb(db);
        return paths;
    };
    std::set<std::string> host = declared({DudoSchema_DeclareHostStats});
    std::set<std::string> vm = declared({DudoSchema_DeclareVMStats});
    std::set<std::string> both = declared({DudoSchema_DeclareHostStats, DudoSchema_DeclareVMStats});
    std::set<std::string> union_ = host;
    union_.insert(vm.begin(), vm.end());
    EXPECT_EQ(union_, both);
    EXPECT_TRUE(host.count("misc/secUptime/") && vm.count("guest/secHeartbeat/"));
    EXPECT_TRUE(host.count("cpu/#/msUsage/") && vm.count("cpu/#/msUsage/"));
    EXPECT_EQ(both, declared({DudoSchema_DeclareVMStats, DudoSchema_DeclareHostStats}));
}

TEST(SharedDeclarerTest, ARequestListWithoutACurrentValueHasNoValueAndNoError)
{
    DudoDbH db = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
    DudoSchemaDeclState s = StateAtRoot(db);
    LogCapture log;
    DudoSchema_DeclareReqVal(&s);
    EXPECT_GE(s.ret, 0);
    EXPECT_EQ(DUDO_S_OK, SchemaOf(db, "/req/#/status/").ret);
    EXPECT_EQ(DUDO_E_NO_SCHEMA, SchemaOf(db, "/req/#/val/").ret);
    EXPECT_EQ(0u, DeclarationErrors(log));
    Dudo_ReleaseDb(db);
}

TEST(SharedDeclarerTest, TheEmptyDeviceDeclarerTouchesNothingEvenOnAFailedState)
{
    DudoDbH db = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
    size_t declared = SchemaBelow(db, "/").size();
    for (DudoRet ret : {DUDO_S_OK, DUDO_E_NO_SCHEMA}) {
        DudoSchemaDeclState s = StateAtRoot(db);
        s.ret = ret;
        DudoSchemaDeclState before = s;
        DudoSchema_DeclareEmptyDeviceData(&s);
        DudoSchema_DeclareEmptyDeviceData(&s);
        EXPECT_EQ(0, memcmp(&before, &s, sizeof s));
    }
    EXPECT_EQ(declared, SchemaBelow(db, "/").size());
    Dudo_ReleaseDb(db);
}

TEST(SharedDeclarerTest, ADeviceDeclarationFailureNamesTheDevicesSourceFile)
{
    const struct {
        const char *device;
        DudoSchemaDeclarer declare;
    } cases[] = {
        {"PowerPolicies", DudoSchema_DeclarePowerPolicies},
        {"HotButton", DudoSchema_DeclareHotButton},
    };
    for (const auto &c : cases) {
        DudoDbH db = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        ASSERT_EQ(DUDO_S_OK, DudoSchema_AddNode(db, "/", c.device, 1, DUDO_TYPE_STR, NULL));
        DudoSchemaDeclState s = StateAtRoot(db);
        LogCapture log;
        c.declare(&s);
        EXPECT_EQ(DUDO_E_SCHEMA_MISMATCH, s.ret);
        EXPECT_TRUE(log.contains(std::string(c.device) + "_schema.cc:")) << log.text();
        EXPECT_EQ(1u, DeclarationErrors(log));
        Dudo_ReleaseDb(db);
    }
}

}  // namespace
