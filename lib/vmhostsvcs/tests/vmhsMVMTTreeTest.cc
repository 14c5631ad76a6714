// A template's tree loaded from the files beside it, its master data requests, the clean-up
// of its files and the server record read into the tree.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "file.h"
#include "koruServerFixture.h"
#include "koruscCalls.h"
#include "koruscSession.h"
#include "testSupport.h"
#include "vmhsFixture.h"
#include "vmhsKoru.h"

namespace {

using ombrix::test::ReadFile;

constexpr const char *kId = "5c0ffee0-1111-2222-3333-444455556666";
const std::string kServerInfo =
    "<fixture>" + korutest::ServerInfo(false, "dc=server,dc=example") + "</fixture>";

class VMHSMVMTTreeTest : public VMHSTest {
protected:
    const std::string vmRoot = "/vm/#0000000000000001/";

    // Only the services and the configuration file are set up here. Nothing is managed yet, so
    // that a test can first put policy or master data files into t/ for the load to find.
    void SetUp() override
    {
        StartWith(VMHS_FLAG_SINGLE_USER);
        cfgPath = home.dir().write("t/t.rux", "config.version = \"8\"\n");
    }
    void MarkTemplate(const char *id)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + "cfgPath").c_str(), cfgPath.c_str()));
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, (vmRoot + "rux/cfgState/val/policy/vm/mvmtid").c_str(), id));
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, (vmRoot + "rux/cfgState/val/policy/vm/managedVMTemplate").c_str(),
                           "1"));
    }
    // Needs MarkTemplate first. mvmtRoot takes whatever the call left in the buffer, also when it
    // failed, so Tree() is meaningful only after a successful call.
    DudoRet Manage()
    {
        char root[DUDO_PATH_BUF_SIZE] = "";
        DudoRet ret = VMHS_ManageMVMT(state, vmRoot.c_str(), 0, root);
        mvmtRoot = root;
        return ret;
    }
    std::string Tree(const std::string &rel) { return Get(mvmtRoot + "mvmtState/val/" + rel); }

    std::string cfgPath, mvmtRoot;
};

TEST_F(VMHSMVMTTreeTest, LoadingRenamesLegacyDataAndKeepsTheTreesOwnId)
{
    // The id in the policy file differs from kId, the VM's own, so the checks below can tell which
    // of the two won. Both files must exist before Manage, which loads them.
    home.dir().write("t/t.vmpl", "header.support.mvmtid = \"older-id\"\n"
                                 "policySet.authentication.auth = \"password\"\n");
    std::string legacy = home.dir().write(
        "t/mvmtConfig.ini", "pkgSettings.instanceCust.remoteJoinCommand = \"join it\"\n");
    MarkTemplate(kId);
    ASSERT_EQ(DUDO_S_OK, Manage()) << VMHS_GetErrorText(state);
    // The old file is gone and its text turns up in koruMaster.dat, which together show a rename
    // and not a copy.
    EXPECT_NE(0, access(legacy.c_str(), F_OK));
    EXPECT_NE(std::string::npos,
              ReadFile(home.dir().file("t/koruMaster.dat")).find("join it"));
    // Each dot of a file entry becomes a step in the tree:
    // pkgSettings.instanceCust.remoteJoinCommand is read at
    // pkgSettings/instanceCust/remoteJoinCommand.
    EXPECT_EQ("join it", Tree("mvmtConfig/mvmtConfigState/val/pkgSettings/instanceCust/"
                              "remoteJoinCommand"));
    // Without host.vmpl the load still succeeds; the tree's own id is kept.
    EXPECT_EQ("older-id", Tree("policy/policyState/val/header/support/mvmtid"));
    EXPECT_EQ("password", Tree("policy/policyState/val/policySet/authentication/auth"));
    EXPECT_EQ("1", Get(mvmtRoot + "present"));
    EXPECT_EQ(hostRoot, Get(mvmtRoot + "host"));
    // The test did not create this folder; the load did.
    EXPECT_TRUE(File_IsDirectory(home.dir().file("t/KORU Resources").c_str()));
}

TEST_F(VMHSMVMTTreeTest, ATreeWithoutIdTakesTheVMsAndAPlainVMIsRefused)
{
    MarkTemplate(kId);
    ASSERT_EQ(DUDO_S_OK, Manage());
    // There is no t.vmpl in this test, so the tree has no id of its own and takes the one
    // MarkTemplate gave the VM.
    EXPECT_EQ(kId, Tree("policy/policyState/val/header/support/mvmtid"));
    ASSERT_EQ(DUDO_S_OK, VMHS_UnmanageMVMT(state, mvmtRoot.c_str()));
    // Wait until the record has really left the map. One that is only marked for removal could be
    // taken back by the next Manage, and the final check needs an empty map.
    ASSERT_TRUE(RunUntil([&] { return state->mvmts.empty(); }));

    ASSERT_EQ(DUDO_S_OK,
              Dudo_Set(ctx, (vmRoot + "rux/cfgState/val/policy/vm/managedVMTemplate").c_str(),
                       "0"));
    EXPECT_EQ(DUDO_E_FAIL, Manage());
    EXPECT_TRUE(state->mvmts.empty());
}

TEST_F(VMHSMVMTTreeTest, AMasterDataRequestWritesNoPassword)
{
    MarkTemplate(kId);
    ASSERT_EQ(DUDO_S_OK, Manage());
    // The path stops above val/ because the request is made on the state node itself; the values
    // are read with val/ added.
    std::string base = mvmtRoot + "mvmtState/val/mvmtConfig/mvmtConfigState/";
    // Values the request does not set stay.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (base + "val/creatorID").c_str(), "maker"));
    std::string r = MasterDataRequest(base, "j", "join-secret");
    EXPECT_EQ("done", Get(r + "status"));
    EXPECT_EQ("maker", Get(base + "val/creatorID"));
    std::string text = ReadFile(home.dir().file("t/koruMaster.dat"));
    EXPECT_NE(std::string::npos, text.find("creatorID = \"maker\"")) << text;
    EXPECT_NE(std::string::npos, text.find("remoteJoinCommand = \"j\""));
    // Both the entry's name and the secret are searched for: the name alone would miss a password
    // stored under another entry, the secret alone an encoded one.
    EXPECT_EQ(std::string::npos, text.find("remoteJoinPassword"));
    EXPECT_EQ(std::string::npos, text.find("join-secret"));
    EXPECT_EQ("j", Get(base + "val/pkgSettings/instanceCust/remoteJoinCommand"));
}

// Clean-up removes the template's own files and folders only: a link standing in place of a
// folder goes, what it points at stays.
TEST_F(VMHSMVMTTreeTest, CleanUpRemovesOnlyTheTemplatesOwnFiles)
{
    // Everything here must go. The configuration t.rux is left out on purpose, as it has to
    // survive the clean-up.
    const char *files[] = {"t/t.vmpl", "t/host.vmpl", "t/koruMaster.dat",
                           "t/Preview Deployment/p.bin", "t/Packages/pkg.bin"};
    for (const char *file : files) {
        home.dir().write(file, "x");
    }
    std::string outside = home.dir().write("elsewhere/keep.txt", "keep");
    ASSERT_EQ(0, symlink(home.dir().file("elsewhere").c_str(),
                         home.dir().file("t/KORU Resources").c_str()));
    char *message = NULL;
    // Without a session no server is asked, so this covers the local deletion alone.
    EXPECT_EQ(DUDO_S_OK, VMHSCleanupMVMT(cfgPath.c_str(), kId, NULL, &message));
    free(message);
    for (const char *file : files) {
        EXPECT_NE(0, access(home.dir().file(file).c_str(), F_OK)) << file;
    }
    struct stat st;
    // lstat looks at the link itself. access would follow it, and would also fail for a link left
    // behind with its target deleted, hiding exactly the mistake this test is after.
    EXPECT_NE(0, lstat(home.dir().file("t/KORU Resources").c_str(), &st));
    EXPECT_EQ("keep", ReadFile(outside));
    EXPECT_EQ(0, access(cfgPath.c_str(), F_OK));
}

class VMHSMVMTServerTest : public VMHSMVMTTreeTest {
protected:
    void SetUp() override
    {
        // The order matters: the base class provides the services and cfgPath, the libraries must
        // be loaded before a session is created, and the server must exist before its port can be
        // given to the session.
        VMHSMVMTTreeTest::SetUp();
        ASSERT_TRUE(KoruSc_LoadLibraries(NULL));
        server = std::make_unique<korutest::KoruServer>(serverDir, kServerInfo);
        ASSERT_EQ(KORUSC_OK, KoruSc_SessionCreate(NULL, NULL, 0, NULL, NULL, NULL, "localhost",
                                                  server->port(), FALSE, &session));
        KoruScProtocolVersion version = KORUSC_PROTOCOL_VERSION_10;
        ASSERT_EQ(KORUSC_OK, KoruSc_OpenSession(session, &version));
    }
    void TearDown() override
    {
        // The session is freed while the server still runs, since the server goes only with the
        // fixture object, after TearDown.
        KoruSc_FreeSession(session);
        VMHSMVMTTreeTest::TearDown();
    }

    // Members are destroyed in reverse order, so declaring the folder before the server keeps it
    // in place for as long as the server that was given it.
    ombrix::test::TempDir serverDir;
    std::unique_ptr<korutest::KoruServer> server;
    KoruScSession *session = NULL;
};

TEST_F(VMHSMVMTServerTest, CleanUpIsRefusedWhileTheServerReportsInstances)
{
    std::string policy = home.dir().write("t/t.vmpl", "x");
    std::string resources = home.dir().write("t/KORU Resources/koru.crt", "x");
    // Scripts the server's answer to the destroy request. The clean-up asks the server before it
    // deletes anything, so a refusal leaves the policy and the resources where they are.
    server->Control("KoruDestroy status 35\n");
    char *message = NULL;
    EXPECT_EQ(DUDO_E_MESSAGE, VMHSCleanupMVMT(cfgPath.c_str(), kId, session, &message));
    ASSERT_NE(nullptr, message);
    EXPECT_NE(nullptr, strstr(message, "because it has active instances"));
    free(message);
    EXPECT_EQ(0, access(policy.c_str(), F_OK));
    EXPECT_EQ(0, access(resources.c_str(), F_OK));

    // An unknown template is another refusal: -1, nothing deleted either.
    server->Control("");
    // The old pointer was freed above. Without the reset, a call that sets no message would lead
    // to a second free of it.
    message = NULL;
    EXPECT_EQ(DUDO_E_FAIL, VMHSCleanupMVMT(cfgPath.c_str(), kId, session, &message));
    free(message);
    EXPECT_EQ(0, access(policy.c_str(), F_OK));
}

// The access list is read in the server's order; a registered template that exists already
// counts as registered.
TEST_F(VMHSMVMTServerTest, RegistrationAndAccessListIntoTheTree)
{
    MarkTemplate(kId);
    ASSERT_EQ(DUDO_S_OK, VMHSVMRegisterTemplate(ctx, kId, vmRoot.c_str(), session));
    ASSERT_EQ(DUDO_S_OK, VMHSVMRegisterTemplate(ctx, kId, vmRoot.c_str(), session));
    // The fields are the entry's data, its name and its identity type: {"d2", "ops", 2} ends up in
    // the tree as data "d2" and type "token". The casts are needed because string literals are
    // const and the fields are not.
    KoruScAccess entries[] = {{(char *)"d1", (char *)"alice", (KoruScIdentityType)0},
                              {(char *)"d2", (char *)"ops", (KoruScIdentityType)2}};
    for (const KoruScAccess &entry : entries) {
        ASSERT_EQ(KORUSC_OK, KoruSc_AccessAdd(session, kId, &entry));
    }
    char *message = NULL;
    ASSERT_EQ(DUDO_S_OK, VMHSVMLoadAccessListFromServer(ctx, vmRoot.c_str(), kId, session,
                                                        &message));
    free(message);
    std::string list = vmRoot + "mvmt/policy/serverPolicyState/accessList/";
    // Each element comes back as a path that a child's name can be appended to directly.
    std::vector<std::string> elements = VMHSListElements(ctx, list);
    ASSERT_EQ(2u, elements.size());
    EXPECT_EQ("alice", Get(elements[0] + "name"));
    EXPECT_EQ("token", Get(elements[1] + "type"));
    EXPECT_EQ("d2", Get(elements[1] + "data"));
}

// A server record whose authentication kind is outside the table is refused, not trusted.
TEST_F(VMHSMVMTTreeTest, AnAuthenticationKindOutsideTheTableIsRefused)
{
    std::string client = vmRoot + "mvmt/policy/policyState/val/policySet/";
    std::string server = vmRoot + "mvmt/policy/serverPolicyState/";
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (client + "authentication/auth").c_str(), "password"));
    struct Case {
        int32 kind;
        // The accepted kind must stay first: it writes authType, and the check after the loop then
        // shows that the three refused records did not change it. Negative and too large kinds are
        // both tried, so a check of one bound only would not pass.
        DudoRet expected;
    } cases[] = {{2, DUDO_S_OK}, {1, DUDO_E_FAIL}, {7, DUDO_E_FAIL}, {-1, DUDO_E_FAIL}};
    for (const Case &c : cases) {
        KoruScServerPolicy record = {(KoruScAuthenticationType)c.kind, -1};
        EXPECT_EQ(c.expected,
                  VMHSWriteServerPolicySet(ctx, client.c_str(), server.c_str(), &record))
            << c.kind;
    }
    EXPECT_EQ("password", Get(server + "authType"));
}

}  // namespace
