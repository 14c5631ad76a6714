#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "schemaTestSupport.h"
#include "vmTreeTables.h"

namespace {

using namespace dudorow;
using namespace schematest;
using Names = std::vector<std::string>;

// clang-format off
constexpr DudoSchemaRow kVMCmdTreeRows[] = {
    Node(0, "vm"),
      Node(1, "#"),
        Str(2, "cfgPath"),
        Use(2, vmtree::kVMCommands),
        Str(2, "busyOp"),
};
// clang-format on
constexpr DudoSchemaTable kVMCmdTree("VMCmdTree", kVMCmdTreeRows);

const std::string kCmds = "/vm/#/cmd/";
const std::string kOp = kCmds + "##/op/";
const std::string kQueue = "/vm/#/cmd";

// The operations in the order the queue declares them.
// clang-format off
const Names kOperations = {
    "powerOn", "powerOff", "reset", "suspend", "resume", "fastSuspend", "connect", "setCfgState",
    "reloadCfgState", "refreshSnapshotState", "answerMsg", "beginCreateSnapshot",
    "createSnapshot", "cancelCreateSnapshot", "revertToSnapshot", "removeSnapshot",
    "snapshotSetInfo", "getScreenshot", "checkMissingFiles", "supplyMissingFile", "snapshotClone",
    "snapshotFork", "snapshotConsolidate", "snapshotSetMRU", "poweredOffConsolidate",
    "setRawCfgState", "encryptVM", "decryptVM", "changePassword", "changePwd", "resetPwd",
    "unlockMVM", "setupMVM", "updateMVM", "convertToMVMT", "enableKORU", "registerWithKORUServer",
    "loadPolicySet", "savePolicySet", "publishPolicies", "savePkgSettings", "registerPkg",
    "packageResources", "packageResourcesAndMVM", "packageForPreview", "generateCustBundle",
    "createRecoveryKey", "changeVirtualHW", "getReplayCompat", "startLogging", "stopLogging",
    "goLive", "commitRoamingVMCache", "discardRoamingVMCache", "combineRoamingVMPendingDisks",
    "authenticate"};
// clang-format on

using VMCmdTest = TreeTest<kVMCmdTree>;

// The queue's own nodes plus what each grafted declarer adds where the queue calls it.
TEST_F(VMCmdTest, QueueHoldsItsOwnNodesAndEachGraftOnce)
{
    struct Graft {
        DudoSchemaDeclarer declare;
        size_t times;
    };
    const std::vector<Graft> grafts = {
        {DudoSchema_DeclareVMConfig, 1},  {DudoSchema_DeclareFTConfig, 1},
        {DudoSchema_DeclareRawConfig, 1}, {DudoSchema_DeclareClones, 1},
        {DudoSchema_DeclareMvmt, 2},      {DudoSchema_DeclarePolicyCmdIn, 5},
        {DudoSchema_DeclarePolicySet, 2}, {DudoSchema_DeclareHostPolicySet, 1},
        {DudoSchema_DeclareCmdStatus, 1},
    };
    size_t expected = 334;
    for (const Graft &g : grafts) {
        DudoDbH alone = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&alone));
        ASSERT_LE(0, DeclareBelowM(alone, g.declare, 7).ret);
        expected += g.times * SchemaBelow(alone, "/m/").size();
        Dudo_ReleaseDb(alone);
    }
    EXPECT_EQ(expected, SchemaBelow(db, kCmds).size());
    EXPECT_EQ(Names({"busyOp", "cfgPath", "cmd"}), SchemaChildren(db, "/vm/#/"));
    ExpectRedeclarationChangesNothing();
}

TEST_F(VMCmdTest, OpAcceptsEachOperationAndNoOtherText)
{
    EXPECT_EQ(DUDO_TYPE_ONEOF, SchemaOf(db, kOp).type);
    Names sorted = kOperations;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, SchemaChildren(db, kOp));

    std::string cmd = NewElement(ctx, kCmds + "##");
    for (const std::string &op : kOperations) {
        EXPECT_EQ(DUDO_S_OK, Set(cmd + "op", op)) << op;
    }
    for (const char *other : {"take", "poweron", "PowerOn", "in", "status", "power On"}) {
        EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(cmd + "op", other)) << other;
    }
    EXPECT_EQ("authenticate", Get(cmd + "op"));
}

TEST_F(VMCmdTest, FlagsAreSevenBelowTheElementSaveStatusAndTheConfigurationsFixedKeys)
{
    EXPECT_EQ(1u, SchemaOf(db, kCmds).flags);
    const std::string val = "##/op/setCfgState/in/val/";
    std::vector<std::pair<std::string, uint32>> config =
        DeclaredBelowM(DudoSchema_DeclareVMConfig, 7);
    size_t fixed = 0;
    for (const auto &[path, flags] : config) {
        EXPECT_EQ(flags, SchemaOf(db, kCmds + val + path).flags) << path;
        fixed += flags != 7;
    }
    EXPECT_LT(0u, fixed);
    for (const std::string &node : SchemaBelow(db, kCmds)) {
        if (node.rfind(val, 0) == 0) {
            continue;
        }
        bool status = node.rfind("##/allowCancel/", 0) == 0 || node.rfind("##/status/", 0) == 0;
        EXPECT_EQ(status ? 1u : 7u, SchemaOf(db, kCmds + node).flags) << node;
    }
}

TEST_F(VMCmdTest, NodesHaveTheirTypesDefaultsAndTags)
{
    ExpectTypedNodes(
        db, {
                {kOp + "powerOn/in/keepStdio/", DUDO_TYPE_BOOL, "1"},
                {kOp + "resume/in/startPaused/", DUDO_TYPE_BOOL, "0"},
                {kOp + "reloadCfgState/in/cmdRet/", DUDO_TYPE_INT, "0"},
                {kOp + "answerMsg/in/password/", DUDO_TYPE_BOOL, "0"},
                {kOp + "refreshSnapshotState/", DUDO_TYPE_NONE, "(null)"},
                {kOp + "createSnapshot/in/saveDeviceState/", DUDO_TYPE_BOOL, "1"},
                {kOp + "snapshotSetInfo/in/tiers/#/uid/", DUDO_TYPE_INT, "-1"},
                {kOp + "getScreenshot/out/#/screenshotData/", DUDO_TYPE_BINARY, "(null)"},
                {kOp + "snapshotClone/in/createDir/", DUDO_TYPE_BOOL, "1"},
                {kOp + "snapshotSetMRU/in/maxItems/", DUDO_TYPE_INT, "4"},
                {kOp + "encryptVM/in/cipherName/", DUDO_TYPE_STR, "AES-128"},
                {kOp + "changePwd/in/ad/", DUDO_TYPE_BOOL, "0"},
                {kOp + "setupMVM/in/upgrade/", DUDO_TYPE_BOOL, "0"},
                {kOp + "unlockMVM/in/runtimeAuth/password/", DUDO_TYPE_STR, "(null)"},
                {kOp + "setupMVM/out/runtimeAuth/password/", DUDO_TYPE_NONE, "(null)"},
                {kOp + "savePolicySet/in/serverPolicyState/sessionLifetime/", DUDO_TYPE_INT, "-1"},
                {kOp + "packageResourcesAndMVM/in/compress/", DUDO_TYPE_BOOL, "1"},
                {kOp + "packageResourcesAndMVM/in/pocketKORU/", DUDO_TYPE_BOOL, "0"},
                {kOp + "packageResourcesAndMVM/out/protKeyExp/", DUDO_TYPE_STR, "(null)"},
                {kOp + "packageForPreview/out/protKeyExp/", DUDO_TYPE_STR, "(null)"},
                {kOp + "registerPkg/in/pkgProtectionKey/", DUDO_TYPE_STR, "(null)"},
                {kOp + "generateCustBundle/in/osType/", DUDO_TYPE_INT, "-1"},
                {kOp + "generateCustBundle/in/serverFul/", DUDO_TYPE_BOOL, "0"},
                {kOp + "changeVirtualHW/in/hwVersion/", DUDO_TYPE_INT, "0"},
                {kOp + "getReplayCompat/out/reasons/#/reason/", DUDO_TYPE_STR, "(null)"},
                {kOp + "discardRoamingVMCache/in/reopen/", DUDO_TYPE_BOOL, "0"},
            });
    const Names soft = {"default", "hard", "soft"};
    const Names fileTypes = {"config", "snapshot", "disk", "unknown"};
    ExpectEnums(db, {
                        {kOp + "powerOn/in/softOption/", soft, "default"},
                        {kOp + "connect/in/softOption/", soft, "default"},
                        {kOp + "checkMissingFiles/out/fileType/", fileTypes, "unknown"},
                        {kOp + "supplyMissingFile/in/fileType/", fileTypes, "unknown"},
                        {kOp + "changeVirtualHW/in/product/", {"hosted", "tarn"}, "hosted"},
                        {kOp + "revertToSnapshot/out/snapshotType/",
                         {"poweredOff", "poweredOn", "suspended", "undefined"},
                         "undefined"},
                        {kOp + "savePolicySet/in/serverPolicyState/accessListDelta/#/type/",
                         {"user", "group", "token"},
                         "user"},
                    });
    const Names credential = {"ad", "password"};
    const Names kind = {"ad", "none", "password"};
    ExpectOneOfs(
        db, {
                {kOp + "getScreenshot/in/type/", {"snapshot", "suspend"}},
                {kOp + "unlockMVM/in/runtimeAuth/", credential},
                {kOp + "setupMVM/in/action/", {"authenticate", "legacyAuthenticate"}},
                {kOp + "setupMVM/in/action/authenticate/runtimeAuth/", credential},
                {kOp + "setupMVM/in/action/legacyAuthenticate/authType/", {"none", "password"}},
                {kOp + "setupMVM/out/packageAuth/", kind},
                {kOp + "setupMVM/out/runtimeAuth/", kind},
                {kOp + "updateMVM/in/oldRuntimeAuth/", credential},
                {kOp + "updateMVM/in/newRuntimeAuth/", {"password"}},
                {kOp + "authenticate/in/auth/", credential},
            });
}

TEST_F(VMCmdTest, RepeatedArgumentShapesAreAlike)
{
    ExpectLikeSubtrees(
        db, {
                {kOp + "unlockMVM/in/runtimeAuth/", kOp + "authenticate/in/auth/", 7},
                {kOp + "unlockMVM/in/runtimeAuth/", kOp + "updateMVM/in/oldRuntimeAuth/", 7},
                {kOp + "unlockMVM/in/runtimeAuth/",
                 kOp + "setupMVM/in/action/authenticate/runtimeAuth/", 7},
                {kOp + "setupMVM/out/packageAuth/", kOp + "setupMVM/out/runtimeAuth/", 7},
                {kOp + "savePolicySet/in/policyState/", kOp + "savePkgSettings/in/policyState/", 7},
                {kOp + "savePkgSettings/in/instCustData/", kOp + "registerPkg/in/instCustData/", 7},
                {kOp + "powerOff/", kOp + "connect/", 7},
                {kOp + "powerOn/", kOp + "resume/", 7},
            });
}

// A request as a client writes it: the command's op, its credential choice and arguments.
TEST_F(VMCmdTest, CredentialChoicesTakeOnlyTheirDeclaredAlternatives)
{
    std::string unlock = NewCommand(ctx, kQueue, "unlockMVM") + "in/runtimeAuth";
    ExpectSets(ctx, unlock,
               {
                   {"", "none", DUDO_E_TYPE_MISMATCH},
                   {"", "ad", DUDO_S_OK},
                   {"/ad/username", "ann", DUDO_S_OK},
                   {"/ad/password", "s3cret", DUDO_S_OK},
                   {"/ad/domain", "corp.example", DUDO_S_OK},
               });
    EXPECT_EQ("ad", Get(unlock));
    EXPECT_EQ("corp.example", Get(unlock + "/ad/domain"));

    std::string update = NewCommand(ctx, kQueue, "updateMVM") + "in/";
    ExpectSets(ctx, update,
               {
                   {"newRuntimeAuth", "ad", DUDO_E_TYPE_MISMATCH},
                   {"newRuntimeAuth", "password", DUDO_S_OK},
                   {"oldRuntimeAuth", "ad", DUDO_S_OK},
               });
    std::string setup = NewCommand(ctx, kQueue, "setupMVM");
    ExpectSets(ctx, setup,
               {
                   {"in/action", "legacyAuthenticate", DUDO_S_OK},
                   {"in/action/legacyAuthenticate/authType", "ad", DUDO_E_TYPE_MISMATCH},
                   {"in/action/legacyAuthenticate/authType", "password", DUDO_S_OK},
                   {"out/packageAuth", "none", DUDO_S_OK},
               });
    ExpectReads(setup, {{"in/upgrade", "0"}, {"out/packageAuth", "none"}});
}

TEST_F(VMCmdTest, ValuesOutsideTypesAndTagsAreRefused)
{
    std::string hw = NewCommand(ctx, kQueue, "changeVirtualHW") + "in/";
    std::string save = NewCommand(ctx, kQueue, "savePolicySet") + "in/serverPolicyState/";
    std::string delta = NewElement(ctx, save + "accessListDelta/#");
    std::string shot = NewCommand(ctx, kQueue, "getScreenshot");
    std::string screen = NewElement(ctx, shot + "out/#");
    std::string power = NewCommand(ctx, kQueue, "powerOn") + "in/";
    ExpectValueChecks(ctx, {
                               {hw + "product", "tarn", "server"},
                               {hw + "hwVersion", "19", "many"},
                               {delta + "type", "token", "admin"},
                               {delta + "add", "1", "yes"},
                               {save + "sessionLifetime", "3600", "an hour"},
                               {screen + "screenshotData", "iVBORw0KGgo=", "not base64!"},
                               {shot + "in/type", "snapshot", "screenshot"},
                               {power + "softOption", "hard", "HARD"},
                               {power + "startPaused", "1", "2"},
                           });
    ExpectReads(hw, {{"cfgVersion", "0"}});
}

// Every flag of the queue's own arguments and results starts as "0" but these five.
TEST_F(VMCmdTest, FlagsDefaultToZeroSaveTheFewThatStartOn)
{
    const Names grafts = {"setCfgState/in/val/",
                          "setCfgState/in/ft/",
                          "setRawCfgState/in/val/",
                          "snapshotFork/in/",
                          "convertToMVMT/in/",
                          "enableKORU/in/",
                          "savePolicySet/in/policyState/",
                          "savePolicySet/in/hostPolicyState/",
                          "savePkgSettings/in/policyState/"};
    const Names on = {"powerOn/in/keepStdio/", "resume/in/keepStdio/",
                      "createSnapshot/in/saveDeviceState/", "snapshotClone/in/createDir/",
                      "packageResourcesAndMVM/in/compress/"};
    Names startOn;
    size_t flags = 0;
    for (const std::string &node : SchemaBelow(db, kOp)) {
        bool grafted = std::any_of(grafts.begin(), grafts.end(),
                                   [&](const std::string &g) { return node.rfind(g, 0) == 0; });
        SchemaNode n = SchemaOf(db, kOp + node);
        if (grafted || n.type != DUDO_TYPE_BOOL) {
            continue;
        }
        flags++;
        if (n.defaultValue != "0") {
            EXPECT_EQ("1", n.defaultValue) << node;
            startOn.push_back(node);
        }
    }
    std::sort(startOn.begin(), startOn.end());
    Names expected = on;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, startOn);
    // The 28th, enableKORU/in/enable, lies among the template inputs: checked below.
    EXPECT_EQ(27u, flags);
    EXPECT_EQ("0", SchemaOf(db, kOp + "enableKORU/in/enable/").defaultValue);
}

TEST_F(VMCmdTest, ListsTakeOneElementPerItemAndBareOperationsHaveNoChildren)
{
    std::string remove = NewCommand(ctx, kQueue, "removeSnapshot") + "in/list/#";
    std::string shot = NewCommand(ctx, kQueue, "getScreenshot") + "out/#";
    std::vector<std::string> uids, screens;
    for (const char *uid : {"4", "9", "12"}) {
        uids.push_back(NewElement(ctx, remove));
        ASSERT_EQ(DUDO_S_OK, Set(uids.back() + "snapshotUID", uid));
    }
    for (const char *id : {"0", "1"}) {
        screens.push_back(NewElement(ctx, shot));
        ASSERT_EQ(DUDO_S_OK, Set(screens.back() + "displayID", id));
    }
    EXPECT_EQ("9", Get(uids[1] + "snapshotUID"));
    EXPECT_EQ("12", Get(uids[2] + "snapshotUID"));
    ExpectReads(screens[1], {{"displayID", "1"}, {"isPrimary", "0"}, {"positionX", "0"}});
    ExpectReads(screens[0], {{"displayID", "0"}});

    for (const char *bare : {"refreshSnapshotState", "beginCreateSnapshot", "cancelCreateSnapshot",
                             "snapshotConsolidate", "poweredOffConsolidate", "stopLogging",
                             "goLive", "combineRoamingVMPendingDisks"}) {
        EXPECT_EQ(Names(), SchemaChildren(db, kOp + bare + "/")) << bare;
    }
    EXPECT_EQ(Names({"out"}), SchemaChildren(db, kOp + "getReplayCompat/"));
    EXPECT_EQ("0", SchemaOf(db, kOp + "snapshotClone/in/linked/").defaultValue);
}

void DeclareVMCmdTree(DudoSchemaDeclState *state)
{
    DudoSchemaTable_Declare(state, &kVMCmdTree);
}

// A failing step names its row, stops the queue there, and the database stays usable.
TEST(VMCmdDeclaration, FailureNamesItsRowAndLeavesTheDatabaseUsable)
{
    const std::vector<ClashRun> cases = {
        {kOp,
         "vmCmdSchema.cc",
         {"/vm/#/cfgPath/", kCmds + "##/"},
         {kOp + "powerOn/", kCmds + "##/status/", "/vm/#/busyOp/"}},
        {kCmds + "##/cancel/",
         "dudoSchema.cc",
         {kOp + "authenticate/in/auth/ad/domain/", kOp + "setCfgState/in/val/"},
         {kCmds + "##/status/", "/vm/#/busyOp/"}},
    };
    for (const ClashRun &c : cases) {
        ExpectFailureAtClash(
            {DeclareVMCmdTree, DudoSchema_DeclareHotfix}, c,
            {DudoSchema_DeclareHotfix, "/hotfix/#", "hotfixState/version", "v3", "3"});
    }
}

}  // namespace
