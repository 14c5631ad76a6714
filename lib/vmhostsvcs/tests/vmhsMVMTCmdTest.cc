// The command table of a managed template: its policy files, its record, access list and
// packages on the management server.
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "file.h"
#include "koruServerFixture.h"
#include "koruscCalls.h"
#include "koruscSession.h"
#include "policyPackage.h"
#include "testSupport.h"
#include "vmhsFixture.h"
#include "vmhsKoruData.h"
#include "vmhsKoru.h"

namespace {

using ombrix::test::ReadFile;
typedef std::vector<std::pair<std::string, std::string>> Inputs;

constexpr const char *kId = "m1";
const char kJoin[] = "policyState/val/pkgSettings/imgCustSettings/domainJoinData/";

const std::string kServerData =
    "<fixture>" + vmhstest::MasterWithKeptPackage() +
    "<access master=\"m1\"><value><struct>"
    "<member><name>data</name><value><string>d-alice</string></value></member>"
    "<member><name>name</name><value><string>alice</string></value></member>"
    "<member><name>type</name><value><int>0</int></value></member>"
    "</struct></value></access>"
    "<access master=\"m1\"><value><struct>"
    "<member><name>data</name><value><string>d-ops</string></value></member>"
    "<member><name>name</name><value><string>ops</string></value></member>"
    "<member><name>type</name><value><int>1</int></value></member>"
    "</struct></value></access>"
    "<userData koru=\"m1\"><value><struct>"
    "<member><name>activator</name><value><string></string></value></member>"
    "<member><name>name</name><value><string>dj_password-1</string></value></member>"
    "<member><name>value</name><value><string>join-secret</string></value></member>"
    "<member><name>type</name><value><int>0</int></value></member>"
    "</struct></value></userData>"
    "<policy master=\"m1\"><value><struct>"
    "<member><name>policySet</name>"
    "<value><string>authentication.auth = \"password\"\n</string></value></member>"
    "<member><name>hostPolicy</name>"
    "<value><string>desiredNATSubnet = \"10.9.0.0\"\n</string></value></member>"
    "<member><name>serverPolicy</name><value><struct>"
    "<member><name>authType</name><value><int>2</int></value></member>"
    "<member><name>sessionLifetime</name><value><base64>//////////8=</base64></value></member>"
    "</struct></value></member>"
    "</struct></value></policy></fixture>";

// A managed template whose VM is described directly in the VM's tree.
class VMHSMVMTCmdTest : public VMHSTest {
protected:
    const std::string vmRoot = "/vm/#0000000000000001/";

    void SetUp() override
    {
        StartWith(VMHS_FLAG_SINGLE_USER);
        cfgPath = home.dir().write("t/t.rux", "config.version = \"8\"\n");
        const std::pair<const char *, const char *> marks[] = {
            {"cfgPath", cfgPath.c_str()},
            {"rux/cfgState/val/name", "Desk"},
            {"rux/cfgState/val/policy/vm/mvmtid", kId},
            {"rux/cfgState/val/policy/vm/managedVMTemplate", "1"},
        };
        for (const auto &[rel, value] : marks) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + rel).c_str(), value));
        }
        char root[DUDO_PATH_BUF_SIZE] = "";
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageMVMT(state, vmRoot.c_str(), 0, root))
            << VMHS_GetErrorText(state);
        mvmtRoot = root;
    }
    std::string Run(const std::string &op, const Inputs &inputs)
    {
        std::string cmd = Command(mvmtRoot, op, inputs);
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); })) << op;
        return cmd;
    }
    std::string Tree(const std::string &rel) { return Get(mvmtRoot + "mvmtState/val/" + rel); }
    int32 ErrCode(const std::string &cmd)
    {
        int32 code = 0;
        Dudo_GetInt(ctx, (cmd + "status/error/errCode").c_str(), &code);
        return code;
    }
    std::string ErrMsg(const std::string &cmd) { return Get(cmd + "status/error/errMsg"); }
    std::string File(const char *name) { return ReadFile(home.dir().file(name)); }

    std::string cfgPath, mvmtRoot;
};

// Without a server both policy files are written and both subtrees read back from them.
TEST_F(VMHSMVMTCmdTest, SavingWithoutAServerWritesBothPolicyFiles)
{
    std::string cmd =
        Run("savePolicySet", {{std::string(kJoin) + "domainName", "corp.server.example"},
                              {std::string(kJoin) + "domainAdminPassword", "s3cret-admin"},
                              {"policyState/val/header/support/masterName", "Desk master"},
                              {"hostPolicyState/policySet/desiredNATSubnet", "10.7.0.0"}});
    ASSERT_EQ("done", Get(cmd + "status")) << ErrMsg(cmd);
    std::string client = File("t/t.vmpl");
    EXPECT_NE(std::string::npos, client.find("corp.server.example")) << client;
    EXPECT_EQ(std::string::npos, client.find("s3cret-admin"));
    std::string host = File("t/host.vmpl");
    EXPECT_NE(std::string::npos, host.find("10.7.0.0")) << host;
    // The host file carries the client's header.
    EXPECT_NE(std::string::npos, host.find("Desk master")) << host;
    EXPECT_EQ("corp.server.example", Tree("policy/" + std::string(kJoin) + "domainName"));
    EXPECT_EQ("10.7.0.0", Tree("policy/hostPolicyState/policySet/desiredNATSubnet"));

    // Input without a header: the host file is still written.
    cmd = Run("savePolicySet", {{"hostPolicyState/policySet/desiredNATSubnet", "10.8.0.0"}});
    ASSERT_EQ("done", Get(cmd + "status")) << ErrMsg(cmd);
    EXPECT_NE(std::string::npos, File("t/host.vmpl").find("10.8.0.0"));
    client = File("t/t.vmpl");

    // A server asked for without its host name: the files stay as they were.
    cmd = Run("savePolicySet", {{"policyState/val/header/policyServer/useServer", "1"},
                                {std::string(kJoin) + "domainName", "other.server.example"}});
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_EQ("Could not save policy changes.", ErrMsg(cmd));
    EXPECT_EQ(client, File("t/t.vmpl"));
}

class VMHSMVMTServerCmdTest : public VMHSMVMTCmdTest {
protected:
    void SetUp() override
    {
        VMHSMVMTCmdTest::SetUp();
        korutest::MakeCertificate(home.dir(), "server");
        server.reset(new korutest::KoruServer(
            home.dir(), kServerData,
            {"--tls", home.dir().file("server.pem"), home.dir().file("server.key")}));
        std::string cmd = Command(hostRoot + "util/KORU/", "openSession",
                                  {{"hostname", "localhost"},
                                   {"port", std::to_string(server->port())},
                                   {"secure", "1"},
                                   {"certFilename", home.dir().file("pin.pem")}});
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << ErrMsg(cmd);
        session = Get(cmd + "op/openSession/out/session");
        direct = KoruSc_SessionFromImportString(session.c_str());
        ASSERT_NE(nullptr, direct);
    }
    void TearDown() override
    {
        KoruSc_FreeSession(direct);
        VMHSMVMTCmdTest::TearDown();
    }
    std::string RunOnServer(const std::string &op, Inputs inputs, const char *id = kId)
    {
        inputs.push_back({"koruSession", session});
        inputs.push_back({"mvmtid", id});
        return Run(op, inputs);
    }
    // The template's access list on the server, as data texts in its order.
    std::vector<std::string> ServerAccessList()
    {
        KoruScAccess *entries = NULL;
        int32_t count = 0;
        EXPECT_EQ(KORUSC_OK, KoruSc_AccessQuery(direct, kId, 1, &entries, &count));
        std::vector<std::string> out;
        for (int32_t i = 0; i < count; i++) {
            out.push_back(entries[i].data);
        }
        KoruSc_FreeStringPairArray(entries, count);
        return out;
    }
    std::unique_ptr<korutest::KoruServer> server;
    std::string session;
    KoruScSession *direct = NULL;
};

TEST_F(VMHSMVMTServerCmdTest, LoadingFillsTheTreeFromTheServer)
{
    std::string cmd = RunOnServer("loadPolicySet", {});
    ASSERT_EQ("done", Get(cmd + "status")) << ErrMsg(cmd);
    EXPECT_EQ("password", Tree("policy/policyState/val/policySet/authentication/auth"));
    EXPECT_EQ("10.9.0.0", Tree("policy/hostPolicyState/policySet/desiredNATSubnet"));
    EXPECT_EQ("password", Tree("policy/serverPolicyState/authType"));
    std::vector<std::string> list =
        VMHSListElements(ctx, mvmtRoot + "mvmtState/val/policy/serverPolicyState/accessList/");
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("d-alice", Get(list[0] + "data"));
    EXPECT_EQ("group", Get(list[1] + "type"));
    EXPECT_EQ("join-secret", Tree("policy/" + std::string(kJoin) + "domainAdminPassword"));

    server->Control("PolicyAdminRetrieve status 22\n");
    cmd = RunOnServer("loadPolicySet", {});
    EXPECT_EQ(DUDO_E_FAIL, ErrCode(cmd));
    EXPECT_EQ("Policy set does not exist.", ErrMsg(cmd));
}

// Unlike a VM's own save, every refusal of the delta fails the command, 25 and 20 included.
TEST_F(VMHSMVMTServerCmdTest, EveryRefusedAccessChangeFailsTheSave)
{
    const std::string delta = "serverPolicyState/accessListDelta/";
    struct Case {
        const char *what;
        Inputs changes;
        const char *status;
        std::vector<std::string> after;
    } cases[] = {
        {"add new, remove known",
         {{delta + "#1/add", "1"},
          {delta + "#1/type", "token"},
          {delta + "#1/name", "t"},
          {delta + "#1/data", "d-new"},
          {delta + "#2/add", "0"},
          {delta + "#2/data", "d-ops"}},
         "done",
         {"d-alice", "d-new"}},
        {"add known",
         {{delta + "#1/add", "1"}, {delta + "#1/data", "d-alice"}},
         "error",
         {"d-alice", "d-new"}},
        {"remove unknown",
         {{delta + "#1/add", "0"}, {delta + "#1/data", "d-gone"}},
         "error",
         {"d-alice", "d-new"}},
    };
    for (const Case &c : cases) {
        Inputs inputs = c.changes;
        inputs.push_back({"policyState/val/header/policyServer/useServer", "1"});
        inputs.push_back({"policyState/val/header/policyServer/hostname", "server.example"});
        inputs.push_back({"policyState/val/policySet/authentication/auth", "password"});
        std::string cmd = RunOnServer("savePolicySet", inputs);
        EXPECT_EQ(c.status, Get(cmd + "status")) << c.what << ": " << ErrMsg(cmd);
        EXPECT_EQ(c.after, ServerAccessList()) << c.what;
        if (std::string(c.status) == "error") {
            EXPECT_EQ(DUDO_E_FAIL, ErrCode(cmd)) << c.what;
            EXPECT_EQ(0u, ErrMsg(cmd).find("Could not save policy changes: ")) << ErrMsg(cmd);
        } else {
            // The tree follows the server's list; the client file names the server.
            EXPECT_EQ(2u, VMHSListElements(ctx, mvmtRoot + "mvmtState/val/policy/"
                                                           "serverPolicyState/accessList/")
                              .size());
            EXPECT_NE(std::string::npos, File("t/t.vmpl").find("server.example"));
        }
    }
}

TEST_F(VMHSMVMTServerCmdTest, ExistenceOnTheServer)
{
    struct Case {
        const char *id;
        const char *control;
        const char *status;
        const char *exists;
    } cases[] = {
        {kId, "", "done", "1"},
        {"unknown-template", "", "done", "0"},
        {kId, "KoruInfo status 9\n", "error", "0"},
    };
    for (const Case &c : cases) {
        server->Control(c.control);
        std::string cmd = RunOnServer("checkKORUExists", {}, c.id);
        EXPECT_EQ(c.status, Get(cmd + "status")) << c.id << " " << c.control;
        EXPECT_EQ(c.exists, Get(cmd + "op/checkKORUExists/out/exists")) << c.id;
        if (std::string(c.status) == "error") {
            EXPECT_EQ(DUDO_E_FAIL, ErrCode(cmd));
        }
    }
}

TEST_F(VMHSMVMTServerCmdTest, CreatingOnTheServerEmptiesTheAccessList)
{
    std::string cert = home.dir().write("upload/koru.pem", "certificate text");
    // The stand-in carries the call out and then reports the refusal: the walk stops there.
    server->Control("AccessRemove status 9\n");
    std::string cmd = RunOnServer("createKORUOnServer", {{"certificate", cert}});
    EXPECT_EQ(DUDO_E_FAIL, ErrCode(cmd));
    EXPECT_EQ(std::vector<std::string>{"d-ops"}, ServerAccessList());

    server->Control("");
    cmd = RunOnServer("createKORUOnServer", {{"certificate", cert}});
    ASSERT_EQ("done", Get(cmd + "status")) << ErrMsg(cmd);
    EXPECT_TRUE(ServerAccessList().empty());
    EXPECT_EQ("certificate text", File("t/KORU Resources/koru.crt"));

    // A template the server does not know is registered under its VM's name.
    cmd = RunOnServer("createKORUOnServer", {}, "m2");
    ASSERT_EQ("done", Get(cmd + "status")) << ErrMsg(cmd);
    KoruScKoru koru = {};
    ASSERT_EQ(KORUSC_OK, KoruSc_KoruInfo(direct, "m2", &koru));
    EXPECT_STREQ("Desk", koru.name);
    KoruSc_FreeKoruInfo(&koru);
}

// A link planted as the certificate copy or as the resources folder fails the registration;
// what it points to is not written.
TEST_F(VMHSMVMTServerCmdTest, APlantedLinkAtTheCertificateCopyIsRefused)
{
    const std::string cert = home.dir().write("upload/koru.pem", "certificate text");
    const std::string resources = home.dir().file("t/KORU Resources");
    ASSERT_TRUE(File_IsDirectory(resources.c_str()));
    struct Case {
        const char *name;
        bool folder;  // the resources folder is the link, else the copy
    } cases[] = {{"copy", false}, {"resources folder", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outside = home.dir().file(std::string("outside-") + c.name);
        const std::string victim = home.dir().write(std::string("outside-") + c.name + "/koru.crt",
                                                    "keep me");
        const std::string at = c.folder ? resources : resources + "/koru.crt";
        unlink((resources + "/koru.crt").c_str());
        if (c.folder) {
            ASSERT_EQ(0, rename(resources.c_str(), (resources + ".real").c_str()));
        }
        ASSERT_EQ(0, symlink((c.folder ? outside : victim).c_str(), at.c_str()));
        std::string cmd = RunOnServer("createKORUOnServer", {{"certificate", cert}});
        EXPECT_EQ(DUDO_E_FAIL, ErrCode(cmd));
        EXPECT_EQ("keep me", ReadFile(victim));
        ASSERT_EQ(0, unlink(at.c_str()));
        if (c.folder) {
            ASSERT_EQ(0, rename((resources + ".real").c_str(), resources.c_str()));
        }
    }
}

// A refused publish fails the registration of a new package before its user data go out.
TEST_F(VMHSMVMTServerCmdTest, ARefusedPublishFailsANewPackage)
{
    const Inputs secret = {{"instCustData/#1/name", "rdj_password"},
                           {"instCustData/#1/val", "pkg-secret"}};
    struct Case {
        const char *pkgid;
        const char *control;
        const char *status;
        bool userDataSent;
    } cases[] = {
        {"p2", "PolicyPublish status 46\n", "error", false},
        {"p3", "", "done", true},
    };
    for (const Case &c : cases) {
        server->Control(c.control);
        Inputs inputs = secret;
        inputs.push_back({"pkgid", c.pkgid});
        inputs.push_back({"pkgName", std::string("package ") + c.pkgid});
        inputs.push_back({"publishPolicies", "1"});
        std::string cmd = RunOnServer("registerPkg", inputs);
        EXPECT_EQ(c.status, Get(cmd + "status")) << c.pkgid << ": " << ErrMsg(cmd);
        KoruScPackage package = {};
        EXPECT_EQ(KORUSC_OK, KoruSc_PackageInfo(direct, c.pkgid, &package)) << c.pkgid;
        KoruSc_FreePackageInfo(&package);
        KoruScUserData *data = NULL;
        int32_t count = 0;
        ASSERT_EQ(KORUSC_OK, KoruSc_UserDataListByPackage(direct, c.pkgid, &data, &count));
        EXPECT_EQ(c.userDataSent ? 1 : 0, count) << c.pkgid;
        KoruSc_FreeUserDataArray(data, count);
    }
    // A known package changes only its disabled flag.
    std::string cmd =
        RunOnServer("registerPkg", {{"pkgid", "p1"}, {"pkgName", "new name"}, {"disabled", "1"}});
    ASSERT_EQ("done", Get(cmd + "status")) << ErrMsg(cmd);
    KoruScPackage package = {};
    ASSERT_EQ(KORUSC_OK, KoruSc_PackageInfo(direct, "p1", &package));
    EXPECT_STREQ("kept name", package.name);
    EXPECT_TRUE(package.disabled);
    KoruSc_FreePackageInfo(&package);
}

TEST_F(VMHSMVMTServerCmdTest, PublishRefusalsShowTheServersMessage)
{
    struct Case {
        const char *control;
        const char *status;
        const char *message;
    } cases[] = {
        {"", "done", ""},
        {"PolicyPublish status 46\n", "error",
         "An error occurred while publishing policies: KORU virtual machine has instances."},
        {"PolicyPublish status 26\n", "error", "An error occurred while publishing policies."},
    };
    for (const Case &c : cases) {
        server->Control(c.control);
        std::string cmd = RunOnServer("publishPolicySet", {});
        EXPECT_EQ(c.status, Get(cmd + "status")) << c.control;
        if (std::string(c.status) == "error") {
            EXPECT_EQ(c.message, ErrMsg(cmd)) << c.control;
            EXPECT_EQ(DUDO_E_FAIL, ErrCode(cmd));
        }
    }
}

// Package settings go into the client policy file; the instance secrets go to the server's
// user data of the template only when it is server-managed, and come back into the tree.
TEST_F(VMHSMVMTServerCmdTest, PackageSettingsAndTheirSecrets)
{
    struct Case {
        const char *useServer;
        const char *domain;
        size_t userData;
        const char *treeSecret;
    } cases[] = {
        {"0", "a.server.example", 1, ""},
        {"1", "b.server.example", 2, "guest-secret"},
    };
    const std::string gos = "policyState/val/pkgSettings/imgCustSettings/gosLoginData/gosPassword";
    for (const Case &c : cases) {
        std::string cmd = RunOnServer(
            "savePkgSettings",
            {{"policyState/val/header/policyServer/useServer", c.useServer},
             {"policyState/val/header/policyServer/hostname", "server.example"},
             {"policyState/val/policySet/authentication/auth", "password"},
             {"policyState/val/pkgSettings/imgCustSettings/domainJoinData/domainName", c.domain},
             {"instCustData/#1/name", "gos_password"},
             {"instCustData/#1/val", "guest-secret"}});
        ASSERT_EQ("done", Get(cmd + "status")) << c.useServer << ": " << ErrMsg(cmd);
        std::string file = File("t/t.vmpl");
        EXPECT_NE(std::string::npos, file.find(c.domain)) << file;
        EXPECT_EQ(std::string::npos, file.find("guest-secret"));
        EXPECT_FALSE(File_Exists(home.dir().file("t/host.vmpl").c_str()));
        KoruScUserData *data = NULL;
        int32_t count = 0;
        ASSERT_EQ(KORUSC_OK, KoruSc_UserDataListByKoru(direct, kId, &data, &count));
        EXPECT_EQ(c.userData, (size_t)count) << c.useServer;
        KoruSc_FreeUserDataArray(data, count);
        EXPECT_EQ(c.treeSecret, Tree("policy/" + gos)) << c.useServer;
    }
}

TEST_F(VMHSMVMTServerCmdTest, ABadSessionFailsEveryServerCommand)
{
    for (const char *op : {"loadPolicySet", "publishPolicySet", "registerPkg", "checkKORUExists",
                           "createKORUOnServer"}) {
        for (const char *bad : {"", "garbage"}) {
            Inputs inputs = {{"koruSession", bad}, {"mvmtid", kId}};
            std::string cmd = Run(op, inputs);
            EXPECT_EQ("error", Get(cmd + "status")) << op;
            EXPECT_EQ(DUDO_E_FAIL, ErrCode(cmd)) << op << " '" << bad << "'";
        }
    }
    EXPECT_EQ(2u, ServerAccessList().size());
}

// The packaging commands build from the template's own subtrees and configuration; a
// template that is not a packaged master is refused before any package appears.
TEST_F(VMHSMVMTCmdTest, PackagingRefusalsLeaveNoPackage)
{
    std::string pkg = home.dir().file("out/pkg");
    struct Case {
        const char *op;
        std::string directory;
        int32 code;
    } cases[] = {
        {"packageResourcesAndMVM", "pkg", DUDO_E_INVALID_PATH},
        {"packageResourcesAndMVM", pkg, DUDO_E_FAIL},
        {"packageForPreview", pkg, DUDO_E_FAIL},
        {"packageResources", pkg, DUDO_E_FAIL},
        {"generateCustBundle", pkg, DUDO_E_NOT_IMPLEMENTED},
    };
    for (const Case &c : cases) {
        bool bundle = std::string(c.op) == "generateCustBundle";
        std::string cmd = Run(c.op, bundle ? Inputs{} : Inputs{{"packageDirectory", c.directory}});
        EXPECT_EQ(c.code, ErrCode(cmd)) << c.op << " " << c.directory;
        EXPECT_FALSE(File_Exists((pkg + "/t.rux").c_str())) << c.op;
    }
}

}  // namespace

namespace {

// The clone step of a build reports its progress and then fails, so that no disk work is
// needed to see the progress reach the command.
std::atomic<int> progressAnswers{-1};

Bool ReportingClone(const PolicyCloneRequest *request, char **errorText)
{
    progressAnswers =
        request->progress != NULL ? request->progress(request->progressData, "Cloning", 40) : -2;
    *errorText = strdup("clone refused");
    return FALSE;
}

TEST_F(VMHSMVMTCmdTest, ABuildReportsItsProgressToTheCommand)
{
    home.dir().write("t/koruMaster.dat", "");
    std::string area = mvmtRoot + "mvmtState/val/policy/packagingWorkArea/pkgSettings/";
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (area + "pkgCrypto").c_str(), "clear"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (area + "runtimeCrypto").c_str(), "clear"));
    Bool (*saved)(const PolicyCloneRequest *, char **) = PolicyCloneVM;
    PolicyCloneVM = ReportingClone;
    // The answer follows the command's own cancel.
    struct Case {
        const char *op;
        const char *cancel;
        int answer;
    } cases[] = {
        {"packageForPreview", "0", TRUE},
        {"packageResourcesAndMVM", "0", TRUE},
        {"packageResourcesAndMVM", "1", FALSE},
    };
    for (const Case &c : cases) {
        progressAnswers = -1;
        std::string cmd = NewCmd(mvmtRoot);
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "cancel").c_str(), c.cancel));
        std::string in = cmd + "op/" + c.op + "/in/packageDirectory";
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), c.op));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, in.c_str(), home.dir().file("out/pkg").c_str()));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        EXPECT_EQ(c.answer, progressAnswers.load()) << c.op << " cancel " << c.cancel;
        EXPECT_EQ(DUDO_E_FAIL, ErrCode(cmd)) << c.op;
    }
    PolicyCloneVM = saved;
}

}  // namespace
