#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "impersonate.h"
#include "policyTestSupport.h"
#include "testSupport.h"
#include "vmuserSecPolicy.h"

namespace {

using namespace policytest;
using ombrix::test::TempAccount;

// An ordinary account that exists on every Debian system.
const char kUser[] = "nobody";

class VmuserPolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        policytest::DeclareVmuserTrees(db);
        policy = VmuserSecPolicy_Create(db);
        ASSERT_NE(nullptr, policy);
        iface = VmuserSecPolicy_Interface(policy);
        iface->AddRef(iface);
        ASSERT_EQ(DUDO_S_OK, Dudo_SetSecPolicy(db, iface));
        iface->Release(iface);
        dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/vmuserXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir.data()));
        chmod(dir.c_str(), 0755);
    }
    void TearDown() override
    {
        Dudo_ReleaseDb(db);
        for (const std::string &f : files) {
            unlink(f.c_str());
        }
        rmdir(dir.c_str());
    }

    // A configuration file with the given mode, owned by the test's account.
    std::string CfgFile(const char *name, mode_t mode)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "config.version = \"8\"\n";
        chmod(path.c_str(), mode);
        files.push_back(path);
        return path;
    }

    // The host, two VMs (/vm/#1 readable by everyone, /vm/#10 by its owner only) and
    // sessions for an administrator and an ordinary account.
    void StandardSetup()
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "rights on files are tested by acting as another account";
        }
        Impersonate_Init();
        VmuserSecPolicy_SetHostId(policy, "/host2/#h/");
        ASSERT_EQ(OK, VmuserSecPolicy_AddVM(policy, CfgFile("one.rux", 0644).c_str(), "/vm/#1/",
                                            NULL, "1"));
        ASSERT_EQ(OK, VmuserSecPolicy_AddVM(policy, CfgFile("ten.rux", 0600).c_str(), "/vm/#10/",
                                            NULL, "10"));
        admin = std::to_string(VmuserSecPolicy_CreateLocalSession(policy, "root"));
        user = std::to_string(VmuserSecPolicy_CreateLocalSession(policy, kUser));
    }

    DudoRet Check(const std::string &principal, const char *path, DudoAction op,
                  const char *value = NULL)
    {
        return iface->GetSecAccess(iface, principal.c_str(), path, op, value, NULL, NULL);
    }

    struct Case {
        std::string principal;
        const char *path;
        DudoAction op;
        const char *value;
        DudoRet expected;
    };
    void ExpectDecisions(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            EXPECT_EQ(c.expected, Check(c.principal, c.path, c.op, c.value))
                << "'" << c.principal << "' " << c.op << " " << c.path;
        }
    }

    std::string Tree(const std::string &path)
    {
        DudoCtxH ctx = NULL;
        EXPECT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        Dudo_SetCtxParam(ctx, DUDO_P_PRIV, 1);
        char value[256] = "";
        DudoRet ret = Dudo_Get(ctx, path.c_str(), value, sizeof value);
        Dudo_FreeCtx(ctx);
        return ret < 0 ? "<error>" : value;
    }

    DudoDbH db = NULL;
    VmuserSecPolicy *policy = NULL;
    IDudoSecPolicy *iface = NULL;
    std::string dir;
    std::vector<std::string> files;
    std::string admin, user;
};

TEST_F(VmuserPolicyTest, EverythingIsRefusedBeforeTheHostIdIsSet)
{
    int32 session = VmuserSecPolicy_CreateLocalSession(policy, "root");
    for (DudoAction op : {R, W, U}) {
        EXPECT_EQ(NO, Check(std::to_string(session), "/db/info/", op));
    }
}

TEST_F(VmuserPolicyTest, DecisionsByPrincipalPathAndAction)
{
    StandardSetup();
    if (IsSkipped()) {
        return;
    }
    const std::vector<Case> cases = {
        {user, "/vm/#1/x/", R, NULL, OK},
        {user, "/vm/#1/x/", W, "1", OK},
        {user, "/vm/#1/rux/rawCfgState/", W, "x", NO},
        {user, "/vm/#1/rux/rawCfgState/", R, NULL, OK},
        {admin, "/vm/#1/rux/rawCfgState/", W, "x", OK},
        // No session, not even an administrator's, writes the VM process's public key.
        {user, "/vm/#1/rux/security/publicKey/", R, NULL, OK},
        {user, "/vm/#1/rux/security/publicKey/", W, "k", NO},
        {admin, "/vm/#1/rux/security/publicKey/", W, "k", NO},
        {admin, "/vm/#1/rux/security/publicKey/", U, NULL, NO},
        {admin, "/vm/#1/rux/security/keyLocatorCacheRequest/toggle/", W, "1", OK},
        // A VM prefix matches whole components: #1 does not cover #10.
        {user, "/vm/#10/x/", R, NULL, NO},
        {admin, "/vm/#10/x/", W, "1", OK},
        {user, "/vm/#2/x/", R, NULL, OK},
        {user, "/vm/#2/x/", W, "1", NO},
        // Nobody with a principal reads the user or application data; all share db info.
        {user, "/user/x/", R, NULL, NO},
        {admin, "/appdata/", R, NULL, NO},
        {user, "/db/info/", W, "1", OK},
        {user, "/access/vmuser/", R, NULL, NO},
        {admin, "/access/vmuser/", W, "1", OK},
        {user, "/host2/#h/vms/list/#1/", R, NULL, OK},
        {user, "/host2/#h/users/", R, NULL, NO},
        // Principals parse strictly and must name a live session.
        {"", "/vm/#1/x/", R, NULL, NO},
        {"x", "/vm/#1/x/", R, NULL, NO},
        {user + "x", "/vm/#1/x/", R, NULL, NO},
        {"-" + user, "/vm/#1/x/", R, NULL, NO},
        {"0" + user, "/vm/#1/x/", R, NULL, NO},
        {"77", "/vm/#1/x/", R, NULL, NO},
    };
    ExpectDecisions(cases);
    EXPECT_EQ(NO, iface->GetSecAccess(iface, NULL, "/vm/#1/x/", R, NULL, NULL, NULL));
}

// A path takes the row of the longest row path it begins with, compared component by
// component once each "#key" is cut to its "#" characters.
TEST_F(VmuserPolicyTest, RowsMatchWholeComponentsWithKeysDropped)
{
    StandardSetup();
    if (IsSkipped()) {
        return;
    }
    const std::vector<Case> cases = {
        // The deeper of two nested rows decides, on both sides of it.
        {user, "/stats/x/", R, NULL, OK},
        {user, "/stats/cmd/x/", R, NULL, NO},
        {user, "/stats/cmdx/", R, NULL, OK},
        {user, "/accessx/", R, NULL, OK},
        {user, "/db/info/x/", W, "1", OK},
        {user, "/db/", W, "1", NO},
        {admin, "/db/connection/x/", R, NULL, NO},
        // Keys keep the number of their "#" characters, however many pieces they have.
        {user, "/host2/#h/users/x/", R, NULL, NO},
        {user, "/host2/##h/users/x/", R, NULL, OK},
        {user, "/vm/#1/rux/cfgState/req/#3/val/", W, "1", NO},
        {user, "/vm/#1/rux/cfgState/req/#3#4/val/", W, "1", NO},
        {user, "/vm/#1/rux/cfgState/req/3/val/", W, "1", OK},
        {user, "/vm/#1/rux/cfgState/req/#3/", W, "1", OK},
        // A row's check applies from its own path down; the operation check only on the op node.
        {user, "/host2/#h/vms/cmd/##3/op/", W, "x", OK},
        {user, "/host2/#h/vms/cmd/##3/op/register/in/cfgPath/", W, "/nonexistent.rux", NO},
        {user, "/host2/#h/vms/cmd/##3/op/register/in/cfgPath/x/", W, "/nonexistent.rux", NO},
        {admin, "/host2/#h/vms/cmd/##3/op/register/in/cfgPath/", W, "/nonexistent.rux", OK},
        {user, "/vm/#1/cmd/##4/op/x/", W, "createSnapshot", OK},
        {user, "/vm/#1/cmd/#4/op/", W, "createSnapshot", OK},
        // A list entry of a VM is that VM's object; one of no VM stays the host's.
        {user, "/host2/#h/vms/list/#1/x/", R, NULL, OK},
        {user, "/host2/#h/vms/list/#9/", R, NULL, NO},
        {user, "", R, NULL, NO},
        {user, "vm/#1/x/", R, NULL, NO},
    };
    ExpectDecisions(cases);
}

// Checks in a row within one VM reuse its object; a VM that goes takes its rights with it,
// and a path beside it is never taken for one inside it.
TEST_F(VmuserPolicyTest, AVMThatGoesNoLongerDecides)
{
    StandardSetup();
    if (IsSkipped()) {
        return;
    }
    EXPECT_EQ(OK, Check(user, "/vm/#1/x/", W, "1"));
    EXPECT_EQ(OK, Check(user, "/vm/#1/y/", W, "1"));
    EXPECT_EQ(NO, Check(user, "/vm/#1x/", W, "1"));
    EXPECT_EQ(OK, Check(user, "/vm/#1/x/", W, "1"));
    VmuserSecPolicy_RemoveVM(policy, files[0].c_str());
    EXPECT_EQ(NO, Check(user, "/vm/#1/x/", W, "1"));
    EXPECT_EQ(OK, Check(user, "/vm/#1/x/", R));
}

TEST_F(VmuserPolicyTest, ReadOnlyUserCannotChangeTheConfiguration)
{
    StandardSetup();
    if (IsSkipped()) {
        return;
    }
    EXPECT_EQ("3", Tree("/access/vmuser/user/#" + user + "/vmList/#0/vmRights"));
    EXPECT_EQ("7", Tree("/access/vmuser/user/#" + admin + "/vmList/#0/vmRights"));
    // clang-format off
    const char *const changing[] = {
        "setRawCfgState", "createSnapshot", "revertToSnapshot", "removeSnapshot", "setCfgState",
        "changeVirtualHW", "beginCreateSnapshot", "snapshotSetInfo", "snapshotConsolidate",
        "poweredOffConsolidate", "supplyMissingFile", "encryptVM", "decryptVM",
        "changePassword", "convertToMVMT", "enableKORU", "savePolicySet", "changePwd",
        "resetPwd", "unlockMVM", "setupMVM", "updateMVM", "snapshotClone", "snapshotFork",
        "snapshotSetMRU", "cancelCreateSnapshot", "publishPolicies", "registerWithKORUServer",
        "createRecoveryKey", "commitRoamingVMCache", "discardRoamingVMCache",
        "combineRoamingVMPendingDisks", "savePkgSettings", "packageForPreview",
        "packageResources", "packageResourcesAndMVM", "registerPkg"};
    // clang-format on
    for (const char *op : changing) {
        EXPECT_EQ(NO, Check(user, "/vm/#1/cmd/##4/op/", W, op)) << op;
        EXPECT_EQ(OK, Check(admin, "/vm/#1/cmd/##4/op/", W, op)) << op;
    }
    EXPECT_EQ(OK, Check(user, "/vm/#1/cmd/##4/op/", W, "powerOn"));

    // Through the store, and with an administrator's command carried out for the session.
    DudoCtxH ctx = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtxAsUser(db, user.c_str(), &ctx));
    EXPECT_EQ(NO, Dudo_Set(ctx, "/vm/#1/rux/rawCfgState", "x"));
    EXPECT_EQ(NO, Dudo_Set(ctx, "/vm/#1/cmd/##5/op", "createSnapshot"));
    EXPECT_EQ(OK, Dudo_Set(ctx, "/vm/#1/x", "1"));
    Dudo_FreeCtx(ctx);

    DudoUpdateInfo op = {};
    DudoUpdateInfo onBehalf = {};
    op.action = W;
    op.path = (char *)"/vm/#1/cmd/##6/op/";
    op.value = (char *)"createSnapshot";
    op.next = &onBehalf;
    onBehalf.action = W;
    onBehalf.path = (char *)"/vm/#1/cmd/##6/user/";
    std::string session = user;
    onBehalf.value = session.data();
    uint32 cache[2] = {0, 0};
    EXPECT_EQ(NO, iface->CheckCommit(iface, admin.c_str(), cache, &op));
    onBehalf.value = (char *)"abc";
    EXPECT_EQ(NO, iface->CheckCommit(iface, admin.c_str(), cache, &op));
    op.next = NULL;
    EXPECT_EQ(OK, iface->CheckCommit(iface, admin.c_str(), cache, &op));
    EXPECT_EQ(NO, iface->CheckCommit(iface, "", cache, &op));
}

// Only host administrators' sessions are marked as administrators of a VM.
TEST_F(VmuserPolicyTest, OnlyHostAdministratorsGetAdmin)
{
    StandardSetup();
    if (IsSkipped()) {
        return;
    }
    TempAccount member("sudo");
    TempAccount plain;
    if (member.name().empty() || plain.name().empty()) {
        GTEST_SKIP() << member.skipReason() << plain.skipReason();
    }
    struct Case {
        std::string principal;
        const char *getsAdmin;
    };
    const std::vector<Case> cases = {
        {admin, "1"},
        {user, "0"},
        {std::to_string(VmuserSecPolicy_CreateLocalSession(policy, member.name().c_str())), "1"},
        {std::to_string(VmuserSecPolicy_CreateLocalSession(policy, plain.name().c_str())), "0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.getsAdmin, Tree("/access/vmuser/user/#" + c.principal + "/vmList/#0/getsAdmin"))
            << c.principal;
    }
    EXPECT_TRUE(VmuserSecPolicy_IsHostAdminAccount(NULL, 0));
    EXPECT_FALSE(VmuserSecPolicy_IsHostAdminAccount(NULL, 65534));
}

TEST_F(VmuserPolicyTest, PrivateUserAndRightsFile)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "rights on files are tested by acting as another account";
    }
    Impersonate_Init();
    VmuserSecPolicy_SetHostId(policy, "/host2/#h/");
    std::string cfg = CfgFile("own.rux", 0644);
    EXPECT_EQ(1, VmuserSecPolicy_SetPrivateUser(policy, cfg.c_str(), "alice"));
    EXPECT_EQ(nullptr, VmuserSecPolicy_FindVM(policy, cfg.c_str()));
    ASSERT_EQ(OK, VmuserSecPolicy_AddVM(policy, cfg.c_str(), "/vm/#3/", NULL, "3"));
    char *owner = VmuserSecPolicy_FindVM(policy, cfg.c_str());
    ASSERT_NE(nullptr, owner);
    EXPECT_STREQ("alice", owner);
    free(owner);
    // Another account than the private user gets no rights from the file.
    std::string s = std::to_string(VmuserSecPolicy_CreateLocalSession(policy, kUser));
    EXPECT_EQ(NO, Check(s, "/vm/#3/x/", R));
    char *name = VmuserSecPolicy_GetUserName(policy, s.c_str());
    EXPECT_STREQ(kUser, name);
    free(name);

    // Bit 2 of the host rights: no rights file, a writable one, a missing one.
    struct Case {
        std::string rightsFile;
        const char *hostRights;
    };
    const std::vector<Case> cases = {
        {"", "3"},
        {CfgFile("rights", 0666), "3"},
        {CfgFile("locked", 0644), "1"},
        {dir + "/missing", "1"},
    };
    for (const Case &c : cases) {
        VmuserSecPolicy_SetRightsFile(policy, c.rightsFile.empty() ? NULL : c.rightsFile.c_str());
        std::string n = std::to_string(VmuserSecPolicy_CreateLocalSession(policy, kUser));
        EXPECT_EQ(c.hostRights, Tree("/access/vmuser/user/#" + n + "/hostRights")) << c.rightsFile;
        VmuserSecPolicy_DestroySession(policy, atoi(n.c_str()));
        EXPECT_EQ(NO, Check(n, "/db/info/", R));
    }
    VmuserSecPolicy_RemoveVM(policy, cfg.c_str());
    EXPECT_EQ(nullptr, VmuserSecPolicy_FindVM(policy, cfg.c_str()));
    EXPECT_EQ("", Tree("/access/vmuser/vm/#0/cfg"));
}

TEST_F(VmuserPolicyTest, UnprincipledContextIsRefusedUnlessPrivileged)
{
    VmuserSecPolicy_SetHostId(policy, "/host2/#h/");
    DudoCtxH ctx = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
    char value[16];
    EXPECT_EQ(NO, Dudo_Get(ctx, "/db/info/", value, sizeof value));
    EXPECT_EQ(NO, Dudo_Set(ctx, "/user/x", "1"));
    Dudo_SetCtxParam(ctx, DUDO_P_PRIV, 1);
    EXPECT_EQ(OK, Dudo_Set(ctx, "/user/x", "1"));
    Dudo_FreeCtx(ctx);
}

}  // namespace
