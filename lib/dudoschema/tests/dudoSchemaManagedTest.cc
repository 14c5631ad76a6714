#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "schemaTestSupport.h"

namespace {

using namespace dudorow;
using namespace schematest;
using ombrix::test::LogCapture;
using Names = std::vector<std::string>;

// clang-format off

// The managed-VM subtrees mounted the way the trees of the system mount them.
constexpr DudoSchemaRow kManagedTreeRows[] = {
    Node(0, "vm"),
      Node(1, "#"),
        Node(2, "mvmt"),
          Node(3, "mvmtConfig"),
            Node(4, "mvmtConfigState"),
              Node(5, "val"),
                Call(6, DudoSchema_DeclareMvmtConfig),
              Call(5, DudoSchema_DeclareReqVal),
          Node(3, "policy"),
            Call(4, DudoSchema_DeclarePolicyState),
            Node(4, "packagingWorkArea"),
              Call(5, DudoSchema_DeclarePolicySet),
        Block(2, 7),
          Node(2, "mvm"),
            Node(3, "policyState"),
              Node(4, "val"),
                Call(5, DudoSchema_DeclarePolicySet),
        EndBlock(2),
        Node(2, "cmd"),
          Flags(3, 7),
          Node(3, "##"),
            OneOf(4, "op"),
              Node(5, "enableKORU"),
                Node(6, "in"),
                  Call(7, DudoSchema_DeclareMvmt),
              Node(5, "savePolicySet"),
                Node(6, "in"),
                  Node(7, "hostPolicyState"),
                    Call(8, DudoSchema_DeclareHostPolicySet),
        Str(2, "afterCmd"),
    Call(0, DudoSchema_DeclareHotfix),
    Call(0, DudoSchema_DeclareInstancePolicy),
    Node(0, "host2"),
      Node(1, "#"),
        Node(2, "util"),
          Node(3, "KORU"),
            Call(4, DudoSchema_DeclareKoruUtil),
          Node(3, "ziriz"),
            Call(4, DudoSchema_DeclareZirizUtil),
          Str(3, "afterUtil"),
    Str(0, "tail"),
};
constexpr DudoSchemaTable kManagedTree("ManagedTree", kManagedTreeRows);

// clang-format on

const std::string kVM = "/vm/#/";
const std::string kConfig = kVM + "mvmt/mvmtConfig/mvmtConfigState/";
const std::string kPolicy = kVM + "mvmt/policy/";
const std::string kPolicySet = kVM + "mvm/policyState/val/";
const std::string kHostPolicy = kPolicy + "hostPolicyState/";
const std::string kHotfix = "/hotfix/#/hotfixState/";
const std::string kKoru = "/host2/#/util/KORU/cmd/##/";
const std::string kKoruOp = kKoru + "op/";
const std::string kEnable = kVM + "cmd/##/op/enableKORU/in/";

using ManagedTreeTest = TreeTest<kManagedTree>;

TEST_F(ManagedTreeTest, EachSubtreeHoldsItsCountOfNodesAndAgainNothingNew)
{
    ExpectSizes(db, {
                        {kPolicySet + "header/", 13},
                        {kPolicySet + "pkgSettings/", 31},
                        {kPolicySet + "metadata/", 104},
                        {kPolicySet + "policySet/authentication/auth/", 25},
                        {kPolicySet + "policySet/guestQuarantine/script/", 10},
                        {kPolicySet + "policySet/guestQuarantine/normal/", 29},
                        {kPolicySet + "policySet/", 251},
                        {kPolicySet + "resourceSignatures/", 5},
                        {kPolicySet, 415},
                        {kHostPolicy, 85},
                        {kPolicy + "serverPolicyState/", 7},
                        {kPolicy, 927},
                        {kConfig + "val/", 45},
                        {kConfig + "req/#/val/", 45},
                        {"/hotfix/", 26},
                        {"/instance/", 513},
                        {"/host2/#/util/KORU/cmd/", 585},
                        {"/host2/#/util/ziriz/cmd/", 14},
                    });
    ExpectRedeclarationChangesNothing();
}

TEST_F(ManagedTreeTest, NodesHaveTheirTypesAndDefaults)
{
    ExpectTypedNodes(
        db,
        {
            // The template's configuration and a package record.
            {kConfig + "val/allowVMs/", DUDO_TYPE_BOOL, "1"},
            {kConfig + "val/needsPublish/", DUDO_TYPE_BOOL, "1"},
            {kConfig + "val/showApplianceControls/", DUDO_TYPE_BOOL, "0"},
            {kConfig + "val/deployedDiskType/", DUDO_TYPE_STR, "(null)"},
            {kConfig + "val/pkgSettings/instanceCust/remoteJoinPassword/", DUDO_TYPE_STR, "(null)"},
            {kConfig + "val/pkg/#/compress/", DUDO_TYPE_BOOL, "1"},
            {kConfig + "val/pkg/#/eula/", DUDO_TYPE_BOOL, "0"},
            {kConfig + "val/pkg/#/pkgComponents/", DUDO_TYPE_INT, "0"},
            {kConfig + "req/#/val/pkg/#/compress/", DUDO_TYPE_BOOL, "1"},
            // Header, server and package settings.
            {kPolicySet + "header/support/version/", DUDO_TYPE_INT, "4"},
            {kPolicySet + "header/support/genID/", DUDO_TYPE_INT, "0"},
            {kPolicySet + "header/policyServer/port/", DUDO_TYPE_INT, "443"},
            {kPolicySet + "header/policyServer/secure/", DUDO_TYPE_BOOL, "1"},
            {kPolicySet + "header/policyServer/useServer/", DUDO_TYPE_BOOL, "0"},
            {kPolicySet + "pkgSettings/imgCustSettings/options/changeSID/", DUDO_TYPE_BOOL, "1"},
            {kPolicySet + "pkgSettings/imgCustSettings/userData/acceptEula/", DUDO_TYPE_BOOL, "1"},
            {kPolicySet + "pkgSettings/imgCustSettings/domainJoinData/joinDomain/", DUDO_TYPE_BOOL,
             "0"},
            {kPolicySet + "pkgSettings/customEULA/enabled/", DUDO_TYPE_BOOL, "0"},
            // Quarantine: a zone's key is a text, a rule's key a number.
            {kPolicySet + "policySet/guestQuarantine/zoneDescription/#/minDnsServersToMatch/",
             DUDO_TYPE_INT, "1"},
            {kPolicySet + "policySet/guestQuarantine/customErrorZone/", DUDO_TYPE_INT, "-1"},
            {kPolicySet + "policySet/guestQuarantine/normal/zone/#/key/", DUDO_TYPE_STR, "(null)"},
            {kPolicySet + "policySet/guestQuarantine/normal/zone/#/filterRuleSet/filterRule/#/key/",
             DUDO_TYPE_INT, "-1"},
            {kPolicySet +
                 "policySet/guestQuarantine/restricted/defaultZone/filterRuleSet/filterRule/"
                 "#/IPproto/",
             DUDO_TYPE_INT, "65535"},
            {kPolicySet +
                 "policySet/guestQuarantine/normal/defaultZone/filterRuleSet/defaultAllow/",
             DUDO_TYPE_BOOL, "1"},
            {kPolicySet + "policySet/guestQuarantine/disconnectTimeWhenSwitching/", DUDO_TYPE_INT,
             "15"},
            // Authentication and scripts.
            {kPolicySet + "policySet/authentication/auth/", DUDO_TYPE_ONEOF, "(null)"},
            {kPolicySet + "policySet/authentication/auth/password/lockout/enabled/", DUDO_TYPE_BOOL,
             "1"},
            {kPolicySet + "policySet/authentication/auth/password/lockout/threshold/",
             DUDO_TYPE_INT, "5"},
            {kPolicySet + "policySet/authentication/auth/password/lockout/duration/", DUDO_TYPE_INT,
             "30"},
            {kPolicySet + "policySet/authentication/auth/script/linux/timeout/", DUDO_TYPE_INT,
             "10"},
            {kPolicySet + "policySet/authentication/auth/script/windows/prefix/", DUDO_TYPE_STR,
             "(null)"},
            {kPolicySet + "policySet/authentication/authenticateOnHostSuspend/", DUDO_TYPE_BOOL,
             "1"},
            // The policy set proper.
            {kPolicySet + "policySet/version/", DUDO_TYPE_INT, "4"},
            {kPolicySet + "policySet/updateFrequency/", DUDO_TYPE_INT, "5"},
            {kPolicySet + "policySet/policyCache/lifetime/", DUDO_TYPE_INT, "43200"},
            {kPolicySet + "policySet/policyCache/warningPeriod/", DUDO_TYPE_INT, "1440"},
            {kPolicySet + "policySet/policyCache/expireText/", DUDO_TYPE_STR, "(null)"},
            {kPolicySet + "policySet/policyCache/warningText/", DUDO_TYPE_STR, "(null)"},
            {kPolicySet + "policySet/devices/#/allow/", DUDO_TYPE_BOOL, "1"},
            {kPolicySet + "policySet/usbDevices/#/allow/", DUDO_TYPE_BOOL, "1"},
            {kPolicySet + "policySet/runtimePreferences/useKeyboardFilter/", DUDO_TYPE_BOOL, "0"},
            {kPolicySet + "policySet/runtimePreferences/usePocketKORUCache/", DUDO_TYPE_BOOL, "1"},
            {kPolicySet + "policySet/uiExpose/pref/editExit/", DUDO_TYPE_BOOL, "1"},
            {kPolicySet + "policySet/hotFix/submission/", DUDO_TYPE_ONEOF, "(null)"},
            {kPolicySet + "policySet/snapshots/allowTakeReimage/", DUDO_TYPE_BOOL, "0"},
            {kPolicySet + "policySet/snapshots/allowRevertToReimage/", DUDO_TYPE_BOOL, "1"},
            // Instance metadata.
            {kPolicySet + "metadata/needsRuntimeCryptoSetup/", DUDO_TYPE_BOOL, "1"},
            {kPolicySet + "metadata/needsMACSetup/", DUDO_TYPE_BOOL, "1"},
            {kPolicySet + "metadata/serverConnected/", DUDO_TYPE_BOOL, "1"},
            {kPolicySet + "metadata/imgCustData/snapshotUID/", DUDO_TYPE_INT, "-1"},
            {kPolicySet + "metadata/droverSnapshotUID/", DUDO_TYPE_INT, "-1"},
            {kPolicySet + "metadata/postDiskSetupSnapshotUID/", DUDO_TYPE_INT, "-1"},
            {kPolicySet + "metadata/devices/#/lastAccess/", DUDO_TYPE_BOOL, "1"},
            {kPolicySet + "metadata/devices/#/lastConnected/", DUDO_TYPE_BOOL, "0"},
            {kPolicySet + "metadata/currentAuthentication/auth/password/lockout/threshold/",
             DUDO_TYPE_INT, "5"},
            // The host policy set and the server's record.
            {kHostPolicy + "policySet/updateFrequency/", DUDO_TYPE_INT, "5"},
            {kHostPolicy + "policySet/allowVMs/", DUDO_TYPE_BOOL, "1"},
            {kHostPolicy + "policySet/policyServer/port/", DUDO_TYPE_INT, "443"},
            {kHostPolicy + "metadata/serverConnected/", DUDO_TYPE_BOOL, "1"},
            {kPolicy + "serverPolicyState/sessionLifetime/", DUDO_TYPE_INT, "-1"},
            {kPolicy + "serverPolicyState/accessList/#/name/", DUDO_TYPE_STR, "(null)"},
            // Hot fixes.
            {kHotfix + "version/", DUDO_TYPE_INT, "3"},
            {kHotfix + "shadowLevel/", DUDO_TYPE_INT, "0"},
            {kHotfix + "response/sentTime/", DUDO_TYPE_INT, "0"},
            {"/hotfix/#/hotfixPath/", DUDO_TYPE_STR, "(null)"},
            // Template input and commands.
            {kEnable + "vm/", DUDO_TYPE_XREF, "(null)"},
            {kKoruOp + "openSession/in/port/", DUDO_TYPE_INT, "0"},
            {kKoruOp + "openSession/in/secure/", DUDO_TYPE_BOOL, "0"},
            {kKoruOp + "openSession/out/protocolVersion/", DUDO_TYPE_INT, "0"},
            {kKoruOp + "openSession/out/usesLDAP/", DUDO_TYPE_BOOL, "0"},
            {kKoruOp + "authenticateSession/in/password/", DUDO_TYPE_STR, "(null)"},
            {kKoruOp + "createHotFix/in/metadata/version/", DUDO_TYPE_INT, "3"},
        });
    // The VM reference is kept relative to the node.
    EXPECT_EQ('.', SchemaOf(db, kEnable + "vm/").xref.at(0));
}

TEST_F(ManagedTreeTest, EnumerationsHaveTheirTagsInOrderAndTheirDefault)
{
    const Names levels = {"clear", "partial", "encrypted"};
    const Names logLevels = {"mute", "terse", "normal", "verbose"};
    ExpectEnums(
        db,
        {
            {kConfig + "val/instanceCustomizationInteractivity/",
             {"progressBar", "nonInteractive", "interactive"},
             "nonInteractive"},
            {kPolicySet + "pkgSettings/pkgCrypto/", levels, "partial"},
            {kPolicySet + "pkgSettings/runtimeCrypto/", levels, "partial"},
            {kPolicySet + "pkgSettings/deployedDiskFormat/",
             {"sparse", "flat", "sparseCompressed"},
             "sparseCompressed"},
            {kPolicySet + "policySet/guestQuarantine/zonePolicyOnError/",
             {"current", "default", "custom"},
             "current"},
            {kPolicySet + "policySet/guestQuarantine/normal/zone/#/filterRuleSet/filterRule/#/"
                          "direction/",
             {"in", "out", "both"},
             "both"},
            {kPolicySet + "policySet/guestQuarantine/condition/",
             {"none", "version", "script"},
             "none"},
            {kPolicySet + "policySet/runtimePreferences/useKeyboardFilter/action/",
             {"user", "log", "abort"},
             "user"},
            {kPolicySet + "policySet/runtimePreferences/pocketKORUSessionOp/",
             {"user", "commit", "keep", "discard"},
             "user"},
            {kPolicySet + "policySet/runtimePreferences/memory/autoScaleDown/",
             {"FALSE", "TRUE", "default"},
             "default"},
            {kPolicySet + "policySet/runtimePreferences/powerOp/exitBehavior/",
             {"user", "suspend", "powerOff"},
             "user"},
            {kPolicySet + "policySet/signatureChecking/",
             {"none", "scripts", "allResources"},
             "allResources"},
            {kPolicySet + "policySet/policyCache/type/",
             {"immediate", "timed", "liveForever"},
             "timed"},
            {kPolicySet + "policySet/disksReplicated/",
             {"user", "system", "systemAndUser"},
             "systemAndUser"},
            {kPolicySet + "metadata/imgCustData/dynamicValues/#/type/",
             {"none", "obfuscated"},
             "none"},
            {kPolicySet + "metadata/guestQuarantine/logLevel/", logLevels, "normal"},
            {kHostPolicy + "metadata/hostQuarantine/logLevel/", logLevels, "normal"},
            {kHostPolicy + "policySet/ziriz0/mediaType/",
             {"default", "wired", "wireless", "preferWired", "preferWireless"},
             "default"},
            {kPolicy + "serverPolicyState/authType/", {"none", "ad", "password", "script"}, "none"},
            {kPolicy + "serverPolicyState/accessList/#/type/", {"user", "group", "token"}, "user"},
            {kHotfix + "request/type/", {"password"}, "password"},
            {kHotfix + "response/type/", {"denied", "approved"}, "denied"},
        });
}

TEST_F(ManagedTreeTest, OneOfNodesOfferExactlyTheirAlternatives)
{
    const Names methods = {"ad", "none", "password", "script"};  // in path order
    ExpectOneOfs(db, {
                         {kPolicySet + "policySet/authentication/auth/", methods},
                         {kPolicySet + "metadata/currentAuthentication/auth/", methods},
                         {kPolicySet + "policySet/hotFix/submission/", {"email", "file"}},
                         {kKoruOp,
                          {"authenticateSession", "convertKORUMasterToVM", "createHotFix",
                           "deleteKORU", "getInstancePolicies", "openSession"}},
                         {"/host2/#/util/ziriz/cmd/##/op/", {"populateZiriz"}},
                         {kKoru + "status/", {"done", "error", "inProgress"}},
                     });
    // Commands with nothing to give or to answer.
    EXPECT_EQ(Names{"in"}, SchemaChildren(db, kKoruOp + "deleteKORU/"));
    EXPECT_EQ(Names{"in"}, SchemaChildren(db, kKoruOp + "authenticateSession/"));
    EXPECT_TRUE(SchemaBelow(db, "/host2/#/util/ziriz/cmd/##/op/populateZiriz/").empty());
}

TEST_F(ManagedTreeTest, NodesCarryTheFlagsOfWhereTheyAreMounted)
{
    ExpectFlags(
        db,
        {
            {kConfig + "val/pkg/#/name/", 1},
            {kConfig + "req/#/val/pkg/#/name/", 7},
            {kConfig + "new/", 7},
            {kPolicy + "policyState/val/policySet/kioskMode/password/", 1},
            {kPolicy + "packagingWorkArea/metadata/authLockout/blocked/", 1},
            {kPolicySet + "metadata/authLockout/blocked/", 7},
            {kPolicySet + "policySet/authentication/auth/script/linux/path/", 7},
            {kVM + "afterCmd/", 1},
            {kEnable + "vm/", 7},
            {kEnable + "policy/hostPolicyState/policySet/allowVMs/", 7},
            {kEnable + "mvmtConfig/mvmtConfigState/req/#/val/mvmtID/", 7},
            {kVM + "cmd/##/op/savePolicySet/in/hostPolicyState/header/support/genID/", 7},
            {"/hotfix/#/hotfixState/request/type/", 1},
            {"/instance/#/policy/serverPolicyState/authType/", 1},
            // Commands: cmd keeps the caller's flags, the element is the issuer's, the status the
            // executor's.
            {"/host2/#/util/KORU/cmd/", 1},
            {kKoru, 7},
            {kKoruOp + "createHotFix/in/metadata/response/type/", 7},
            {kKoruOp + "getInstancePolicies/out/policy/policyState/val/header/support/mvmtid/", 7},
            {kKoru + "cancel/", 7},
            {kKoru + "status/", 1},
            {"/host2/#/util/ziriz/cmd/##/op/", 7},
            {"/host2/#/util/ziriz/cmd/##/status/error/errCode/", 1},
            {"/host2/#/util/afterUtil/", 1},
            {"/tail/", 1},
        });
}

TEST_F(ManagedTreeTest, RepeatedLayoutsHaveOneShape)
{
    const std::string set = kPolicySet + "policySet/";
    const std::string quarantine = set + "guestQuarantine/";
    ExpectLikeSubtrees(
        db,
        {
            {set + "authentication/auth/script/", quarantine + "script/", -1},
            {kPolicySet + "header/policyServer/", set + "policyServer/", -1},
            {kHostPolicy + "header/policyServer/", kHostPolicy + "policySet/policyServer/", -1},
            {quarantine + "normal/", quarantine + "restricted/", -1},
            {quarantine + "normal/defaultZone/filterRuleSet/",
             quarantine + "normal/zone/#/filterRuleSet/", -1},
            {set + "authentication/auth/", kPolicySet + "metadata/currentAuthentication/auth/", -1},
            {kPolicySet + "resourceSignatures/", kPolicySet + "tmpResourceSignatures/", -1},
            {kPolicySet, kPolicy + "packagingWorkArea/", 1},
            {kPolicySet, kPolicy + "policyState/val/", 1},
            {kPolicy + "hostPolicyState/", kVM + "cmd/##/op/savePolicySet/in/hostPolicyState/", 7},
            {kPolicy + "policyState/", "/instance/#/policy/policyState/", 1},
            {kPolicy + "serverPolicyState/", "/instance/#/policy/serverPolicyState/", 1},
            {kPolicy + "hostPolicyState/", "/instance/#/policy/hostPolicyState/", 1},
            {"/instance/#/policy/", kKoruOp + "getInstancePolicies/out/policy/", 7},
            {kPolicy, kEnable + "policy/", 7},
            {kHotfix, kKoruOp + "createHotFix/in/metadata/", 7},
            {kConfig + "val/", kConfig + "req/#/val/", 7},
            {kConfig, kEnable + "mvmtConfig/mvmtConfigState/", 7},
        });
    // The hooks hold the script layout beside a switch of their own.
    for (const char *hook : {"guestinfoScript/", "poweronHook/", "poweroffHook/"}) {
        SCOPED_TRACE(hook);
        EXPECT_EQ((Names{"enabled", "linux", "windows"}), SchemaChildren(db, set + hook));
        for (const char *platform : {"linux/", "windows/"}) {
            ExpectSameShape(db, set + "authentication/auth/script/" + platform,
                            set + hook + platform);
        }
    }
    // Zone descriptions and the zone list side by side, after the host switches.
    EXPECT_EQ((Names{"customErrorZone", "defaultZone", "enableDhcpDomain", "enabled", "zone",
                     "zoneDescription", "zonePolicyOnError"}),
              SchemaChildren(db, kHostPolicy + "policySet/hostQuarantine/"));
}

TEST_F(ManagedTreeTest, TheStoreRefusesWhatTheTypesAndTagsDoNotAllow)
{
    std::string set = NewElement(ctx, "/vm/#") + "mvm/policyState/val/";
    std::string auth = set + "policySet/authentication/auth";
    ExpectValueChecks(
        ctx, {
                 {auth, "password", "kerberos"},
                 {auth + "/password/lockout/threshold", "3", "three"},
                 {set + "policySet/runtimePreferences/memory/autoScaleDown", "TRUE", "true"},
                 {set + "policySet/runtimePreferences/memory/autoScaleDown", "FALSE", "0"},
                 {set + "policySet/runtimePreferences/memory/autoScaleDown", "default", "1"},
                 {set + "policySet/hotFix/submission", "email", "fax"},
                 {set + "policySet/guestQuarantine/condition", "script", "always"},
                 {set + "policySet/signatureChecking", "scripts", "some"},
                 {set + "policySet/policyCache/type", "liveForever", "forever"},
                 {set + "policySet/policyCache/lifetime", "-1", "x30"},
                 {set + "pkgSettings/pkgCrypto", "clear", "none"},
                 {set + "pkgSettings/deployedDiskFormat", "flat", "thin"},
                 {set + "header/policyServer/secure", "0", "no"},
                 {set + "metadata/authLockout/lockoutTime", "-1700000000", "soon"},
                 {set + "metadata/requestedTime", "-5", "x5"},
                 {set + "metadata/currentAuthentication/auth", "ad", "ldap"},
             });
}

TEST_F(ManagedTreeTest, AConfigurationRequestCarriesTheWholeConfigurationWithItsPackages)
{
    std::string vm = NewElement(ctx, "/vm/#");
    std::string state = vm + "mvmt/mvmtConfig/mvmtConfigState/";
    std::string pkg = NewElement(ctx, state + "val/pkg/#");
    ASSERT_EQ(DUDO_S_OK, Set(pkg + "name", "office"));
    // Sizes above 4 GiB.
    ASSERT_EQ(DUDO_S_OK, Set(pkg + "pkgSize", "6442450944"));
    ASSERT_EQ(DUDO_S_OK, Set(pkg + "mediaSize", "9223372036854775807"));
    EXPECT_EQ("6442450944", Get(pkg + "pkgSize"));
    EXPECT_EQ("9223372036854775807", Get(pkg + "mediaSize"));
    EXPECT_EQ("1", Get(pkg + "compress"));
    EXPECT_EQ("nonInteractive", Get(state + "val/instanceCustomizationInteractivity"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH,
              Set(state + "val/instanceCustomizationInteractivity", "silent"));

    // A request that adds a package reads the current one through its copy.
    std::string req = NewElement(ctx, state + "req/#");
    std::string current = pkg.substr(state.size() + 4);  // pkg/#<key>/
    EXPECT_EQ("office", Get(req + "val/" + current + "name"));
    EXPECT_EQ("6442450944", Get(req + "val/" + current + "pkgSize"));
    std::string added = NewElement(ctx, req + "val/pkg/#");
    ASSERT_EQ(DUDO_S_OK, Set(added + "pkgid", "5f1c0d8e-3b8a-4d52-9a61-1b2c3d4e5f60"));
    ASSERT_EQ(DUDO_S_OK, Set(added + "createTime", "1700000000"));
    ASSERT_EQ(DUDO_S_OK, Set(req + "val/needsPublish", "0"));
    EXPECT_EQ("1", Get(state + "val/needsPublish"));
    EXPECT_EQ("0", Get(added + "pkgComponents"));
    ASSERT_EQ(DUDO_S_OK, Set(state + "new", req));
    EXPECT_EQ("0", Get(state + "new/val/needsPublish"));
}

TEST_F(ManagedTreeTest, ATemplateInputNamesAVirtualMachineAndNothingElse)
{
    std::string vm = NewElement(ctx, "/vm/#");
    std::string cmd = NewElement(ctx, vm + "cmd/##");
    ASSERT_EQ(DUDO_S_OK, Set(cmd + "op", "enableKORU"));
    std::string in = cmd + "op/enableKORU/in/";
    EXPECT_EQ(DUDO_S_OK, Set(in + "vm", vm));
    EXPECT_EQ(vm.substr(0, vm.size() - 1), Get(in + "vm").substr(0, vm.size() - 1));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(in + "vm", "/hotfix"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(in + "vm", vm + "mvmt"));

    // The back-end's choices for a new template.
    std::string set = in + "policy/policyState/val/policySet/";
    EXPECT_EQ(DUDO_S_OK, Set(set + "authentication/auth", "none"));
    EXPECT_EQ(DUDO_S_OK, Set(set + "hotFix/submission", "email"));
    EXPECT_EQ(DUDO_S_OK, Set(set + "hotFix/submission/email/addr", "admin@server.example"));
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Set(set + "hotFix/submission/file/info", "x"));
    EXPECT_EQ("none", Get(in + "policy/serverPolicyState/authType"));
}

TEST_F(ManagedTreeTest, AValuedNodeWithAChildTakesBothValues)
{
    std::string prefs =
        NewElement(ctx, "/vm/#") + "mvm/policyState/val/policySet/runtimePreferences/";
    EXPECT_EQ("0", Get(prefs + "useKeyboardFilter"));
    EXPECT_EQ("user", Get(prefs + "useKeyboardFilter/action"));
    ASSERT_EQ(DUDO_S_OK, Set(prefs + "useKeyboardFilter/action", "abort"));
    EXPECT_EQ("0", Get(prefs + "useKeyboardFilter"));
    ASSERT_EQ(DUDO_S_OK, Set(prefs + "useKeyboardFilter", "1"));
    EXPECT_EQ("abort", Get(prefs + "useKeyboardFilter/action"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(prefs + "useKeyboardFilter", "yes"));
}

TEST_F(ManagedTreeTest, AnAuthenticationMethodsNodesFollowTheChoice)
{
    std::string auth =
        NewElement(ctx, "/vm/#") + "mvm/policyState/val/policySet/authentication/auth";
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Set(auth + "/password/lockout/threshold", "3"));
    ASSERT_EQ(DUDO_S_OK, Set(auth, "password"));
    EXPECT_EQ("5", Get(auth + "/password/lockout/threshold"));
    EXPECT_EQ("30", Get(auth + "/password/lockout/duration"));
    EXPECT_EQ("0", Get(auth + "/password/passwordPolicy/require09"));
    ASSERT_EQ(DUDO_S_OK, Set(auth + "/password/lockout/threshold", "3"));
    ASSERT_EQ(DUDO_S_OK, Set(auth, "script"));
    EXPECT_EQ("10", Get(auth + "/script/windows/timeout"));
    EXPECT_EQ("<unset>", Get(auth + "/script/linux/prefix"));
    ASSERT_EQ(DUDO_S_OK, Set(auth, "password"));
    EXPECT_EQ("5", Get(auth + "/password/lockout/threshold"));
}

TEST_F(ManagedTreeTest, AHotFixAndAnInstanceReadTheirDefaults)
{
    std::string fix = NewElement(ctx, "/hotfix/#") + "hotfixState/";
    ExpectReads(fix, {
                         {"version", "3"},
                         {"genID", "0"},
                         {"shadowLevel", "0"},
                         {"request/type", "password"},
                         {"request/time", "0"},
                         {"response/type", "denied"},
                         {"response/time", "0"},
                         {"response/sentTime", "0"},
                         {"masterID", "<unset>"},
                     });
    EXPECT_EQ(DUDO_S_OK, Set(fix + "response/type", "approved"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(fix + "response/type", "pending"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(fix + "request/type", "unlock"));

    std::string policy = NewElement(ctx, "/instance/#") + "policy/";
    EXPECT_EQ("none", Get(policy + "serverPolicyState/authType"));
    EXPECT_EQ("-1", Get(policy + "serverPolicyState/sessionLifetime"));
    EXPECT_EQ("4", Get(policy + "policyState/val/policySet/version"));
    EXPECT_EQ("1", Get(policy + "hostPolicyState/policySet/allowVMs"));
    std::string entry = NewElement(ctx, policy + "serverPolicyState/accessList/#");
    EXPECT_EQ("user", Get(entry + "type"));
    EXPECT_EQ(DUDO_S_OK, Set(entry + "type", "token"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(entry + "type", "machine"));
    for (const char *type : {"none", "ad", "password", "script"}) {
        EXPECT_EQ(DUDO_S_OK, Set(policy + "serverPolicyState/authType", type)) << type;
    }
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(policy + "serverPolicyState/authType", "token"));
}

TEST_F(ManagedTreeTest, AManagedVMCommandTakesOnlyItsOwnOperations)
{
    std::string cmd = NewElement(ctx, "/host2/#/util/KORU/cmd/##");
    EXPECT_EQ("0", Get(cmd + "cancel"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(cmd + "op", "populateZiriz"));
    ASSERT_EQ(DUDO_S_OK, Set(cmd + "op", "openSession"));
    EXPECT_EQ("0", Get(cmd + "op/openSession/in/port"));
    EXPECT_EQ("0", Get(cmd + "op/openSession/in/secure"));
    EXPECT_EQ(DUDO_S_OK, Set(cmd + "op/openSession/in/hostname", "server.example"));
    EXPECT_EQ(DUDO_E_ONEOF_VIOLATION, Set(cmd + "op/deleteKORU/in/cfgPath", "/a.rux"));
    ASSERT_EQ(DUDO_S_OK, Set(cmd + "op", "createHotFix"));
    EXPECT_EQ("3", Get(cmd + "op/createHotFix/in/metadata/version"));
    EXPECT_EQ("denied", Get(cmd + "op/createHotFix/in/metadata/response/type"));

    std::string ziriz = NewElement(ctx, "/host2/#/util/ziriz/cmd/##");
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set(ziriz + "op", "openSession"));
    EXPECT_EQ(DUDO_S_OK, Set(ziriz + "op", "populateZiriz"));
}

// The policy engine keeps two host policy sets in a database of its own.
TEST(HostPolicySetTest, ThePolicyEngineDeclaresTwoReadOnlyCopies)
{
    DudoDbH db = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
    DudoSchemaDeclState s = StateAtRoot(db);
    LogCapture log;
    for (const char *root : {"hostPolicies", "hostPoliciesUpdate"}) {
        DudoSchemaStep_Node(&s, __FILE__, __LINE__, root, DUDO_TYPE_NONE, NULL);
        DudoSchemaStep_Down(&s, __FILE__, __LINE__);
        DudoSchema_DeclareHostPolicySet(&s);
        DudoSchemaStep_Up(&s, __FILE__, __LINE__);
    }
    DudoSchemaStep_Finish(&s, __FILE__, __LINE__);
    EXPECT_GE(s.ret, 0);
    EXPECT_EQ(0u, DeclarationErrors(log));
    ExpectSameShape(db, "/hostPolicies/", "/hostPoliciesUpdate/", 1);
    ExpectSameShape(db, "/hostPoliciesUpdate/", "/hostPolicies/", 1);
    EXPECT_EQ((Names{"header", "metadata", "policySet"}), SchemaChildren(db, "/hostPolicies/"));

    // Replacing the policy set leaves header and metadata as they were.
    DudoCtxH ctx = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/hostPolicies/header/support/genID", "7"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/hostPolicies/metadata/session", "s1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/hostPolicies/policySet/updateFrequency", "1440"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/hostPolicies/policySet"));
    EXPECT_EQ("5", Read(ctx, "/hostPolicies/policySet/updateFrequency"));
    EXPECT_EQ("7", Read(ctx, "/hostPolicies/header/support/genID"));
    EXPECT_EQ("s1", Read(ctx, "/hostPolicies/metadata/session"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH,
              Dudo_Set(ctx, "/hostPolicies/policySet/ziriz0/mediaType", "cellular"));
    EXPECT_EQ(DUDO_S_OK,
              Dudo_Set(ctx, "/hostPolicies/policySet/ziriz0/mediaType", "preferWireless"));
    Dudo_FreeCtx(ctx);
    Dudo_ReleaseDb(db);
}

// Each declarer on its own, below a caller two levels down.
TEST(ManagedDeclarerTest, EachDeclarerReturnsWherePlacedAndKeepsTheCallersFlags)
{
    const struct {
        const char *name;
        DudoSchemaDeclarer declare;
        bool needsOneOf;  // mounted on an auth one-of
    } cases[] = {
        {"MvmtConfig", DudoSchema_DeclareMvmtConfig, false},
        {"Package", DudoSchema_DeclarePackage, false},
        {"PolicyHeader", DudoSchema_DeclarePolicyHeader, false},
        {"PolicyServer", DudoSchema_DeclarePolicyServer, false},
        {"PkgSettings", DudoSchema_DeclarePkgSettings, false},
        {"ResourceSignatures", DudoSchema_DeclareResourceSignatures, false},
        {"QuarantineZones", DudoSchema_DeclareQuarantineZones, false},
        {"ZoneFilter", DudoSchema_DeclareZoneFilter, false},
        {"ZoneList", DudoSchema_DeclareZoneList, false},
        {"AuthMethod", DudoSchema_DeclareAuthMethod, true},
        {"Script", DudoSchema_DeclareScript, false},
        {"Hotfix", DudoSchema_DeclareHotfix, false},
        {"HotfixMetadata", DudoSchema_DeclareHotfixMetadata, false},
        {"HostPolicySet", DudoSchema_DeclareHostPolicySet, false},
        {"PolicySet", DudoSchema_DeclarePolicySet, false},
        {"InstanceMetadata", DudoSchema_DeclareInstanceMetadata, false},
        {"PolicyState", DudoSchema_DeclarePolicyState, false},
        {"Mvmt", DudoSchema_DeclareMvmt, false},
        {"InstancePolicy", DudoSchema_DeclareInstancePolicy, false},
        {"KoruUtil", DudoSchema_DeclareKoruUtil, false},
        {"ZirizUtil", DudoSchema_DeclareZirizUtil, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PlacedRun run =
            DeclareBelowCaller(c.declare, c.needsOneOf ? DUDO_TYPE_ONEOF : DUDO_TYPE_NONE);
        ExpectReturnedAsPlaced(run);
    }
}

// A failing declaration deep inside a mounted set names its row and stops the run there.
TEST(ManagedDeclarerTest, AFailureIsReportedAtItsRowAndTheDatabaseStaysUsable)
{
    const std::string policy = "/instance/#/policy/";
    const ClashRun cases[] = {
        {policy + "serverPolicyState/authType/",
         "policyStateSchema.cc",
         {policy + "policyState/val/policySet/destroyOnInvalidSession/"},
         {policy + "hostPolicyState/", "/hotfix/"}},
        {policy + "policyState/val/metadata/currentAuthentication/auth/",
         "instanceMetadataSchema.cc",
         {policy + "policyState/val/metadata/policiesFinalized/"},
         {policy + "policyState/val/metadata/goofyCryptoSupport/", "/hotfix/"}},
        {policy + "hostPolicyState/policySet/hostQuarantine/zone/#/key/",
         "quarantineSchema.cc",
         {policy + "hostPolicyState/policySet/hostQuarantine/defaultZone/filterRuleSet/"
                   "defaultAllow/"},
         {policy + "hostPolicyState/policySet/disableNATDHCP/", "/hotfix/"}},
    };
    for (const ClashRun &c : cases) {
        // The later declarer on the failed state returns at once.
        ExpectFailureAtClash(
            {DudoSchema_DeclareInstancePolicy, DudoSchema_DeclareHotfix}, c,
            {DudoSchema_DeclareHotfix, "/hotfix/#", "hotfixState/version", "v3", "3"});
    }
}

}  // namespace
