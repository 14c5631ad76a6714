/*
 * Drives the package, packaging and policy-save commands of a managed VM and checks their status,
 * their outputs, the server's stored data and the .vmpl file beside the configuration. A test
 * writes a command's inputs into the tree, polls until the command has finished, and then reads
 * the results back from the same command path. The first fixture also runs a TLS server process
 * and opens a session to it, whose id goes along with the VM commands. Control text makes that
 * server answer a named call with a chosen status, and its dump.xml shows what it stored. The two
 * later fixtures work without a server.
 */
#include <string>

#include "koruServerFixture.h"
#include "policyPackage.h"
#include "vmhsFixture.h"
#include "vmhsKoruData.h"

namespace {

// Pairs of input path and value. A vector keeps them in the order written and lets RunOnVM append
// its own pairs.
typedef std::vector<std::pair<std::string, std::string>> Inputs;

// The policy row belongs to master m1, the id RunOnVM sends as mvmtid, so the two must change
// together. The register test also relies on the master helper providing a package p1 whose name
// is "kept name".
const std::string kServerData =
    "<fixture>" + vmhstest::MasterWithKeptPackage() +
    "<policy master=\"m1\"><value><struct>"
    "<member><name>policySet</name><value><string>authentication.auth = \"none\"\n"
    "</string></value></member>"
    "<member><name>hostPolicy</name><value><string>updateFrequency = \"7\"\n"
    "</string></value></member>"
    "<member><name>serverPolicy</name><value><struct>"
    "<member><name>authType</name><value><int>0</int></value></member>"
    "<member><name>sessionLifetime</name><value><base64>//////////8=</base64></value></member>"
    "</struct></value></member>"
    "</struct></value></policy></fixture>";

// Shares one managed VM, one server and one open session with the body of a test; root and session
// are filled by SetUp and are tree paths or ids, not file names.
class VMHSVMPackageTest : public VMHSTest {
protected:
    // The order matters: the certificate must exist before the server starts with it, and the
    // server must be running before its port can be read for openSession.
    void SetUp() override
    {
        StartWith(VMHS_FLAG_SINGLE_USER);
        std::string cfg = home.dir().write("vms/a/a.rux", "config.version = \"8\"\n");
        // VMHS_ManageVM copies the VM's root into this buffer with DUDO_PATH_BUF_SIZE as the
        // bound, so a smaller buffer would be overrun.
        char buf[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, buf));
        root = buf;
        korutest::MakeCertificate(home.dir(), "server");
        server.reset(new korutest::KoruServer(
            home.dir(), kServerData,
            {"--tls", home.dir().file("server.pem"), home.dir().file("server.key")}));
        // openSession is a host command, so it runs below the host root and goes through Run,
        // since RunOnVM would add a session that does not exist yet.
        std::string cmd = Run(hostRoot + "util/KORU/", "openSession",
                              {{"hostname", "localhost"},
                               {"port", std::to_string(server->port())},
                               {"secure", "1"},
                               {"certFilename", home.dir().file("pin.pem")}});
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        session = Get(cmd + "op/openSession/out/session");
    }
    // Starts the command and polls until it is finished. EXPECT is used because ASSERT macros need
    // a function returning void; a command that does not finish is recorded under its op name and
    // its path is still returned.
    std::string Run(const std::string &tree, const std::string &op, const Inputs &inputs)
    {
        std::string cmd = Command(tree, op, inputs);
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); })) << op;
        return cmd;
    }
    // Inputs are taken by value, so the session and master id are added to a copy. A test that
    // needs a wrong session calls Run directly instead.
    std::string RunOnVM(const std::string &op, Inputs inputs)
    {
        inputs.push_back({"koruSession", session});
        inputs.push_back({"mvmtid", "m1"});
        return Run(root, op, inputs);
    }
    // Reads the server's dump as it is now; a string taken before a command does not show what
    // that command changed, so tests call this again after each step.
    std::string Dump() { return ombrix::test::ReadFile(home.dir().file("dump.xml")); }
    std::string root, session;
    // Held by pointer because the server can be built only once SetUp has written its certificate.
    std::unique_ptr<korutest::KoruServer> server;
};

TEST_F(VMHSVMPackageTest, PublishRefusalsCarryTheirMessage)
{
    struct Case {
        const char *control;
        const char *status;
        const char *message;
    } cases[] = {
        {"", "done", ""},
        {"PolicyPublish status 46\n", "error",
         "cannot be published while instances exist."},
    };
    for (const Case &c : cases) {
        server->Control(c.control);
        std::string cmd = RunOnVM("publishPolicies", {});
        EXPECT_EQ(c.status, Get(cmd + "status")) << c.control;
        // For the first row the message is empty and find("") returns 0, so this check passes
        // whatever the text is; the second row is the one that tests the wording.
        EXPECT_NE(std::string::npos, Get(cmd + "status/error/errMsg").find(c.message));
    }
    // Goes through Run so that the bad session is not followed by the valid one. The failure comes
    // out as the general publish text, not as a server message.
    std::string cmd = Run(root, "publishPolicies", {{"koruSession", "garbage"}});
    EXPECT_EQ("An error occurred while publishing policies.", Get(cmd + "status/error/errMsg"));
}

TEST_F(VMHSVMPackageTest, RegisterChangesOnlyTheDisabledFlagOfAKnownPackage)
{
    // One call sends both a new name and the disabled flag for p1. The old name must still be in
    // the dump and the new one absent, which shows that the name was ignored.
    std::string cmd = RunOnVM("registerPkg", {{"pkgid", "p1"}, {"pkgName", "new name"},
                                              {"disabled", "1"}});
    ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    std::string dump = Dump();
    EXPECT_NE(std::string::npos, dump.find("kept name")) << dump;
    EXPECT_EQ(std::string::npos, dump.find("new name"));
    // A new package is created with its user data, also when the publish is refused.
    server->Control("PolicyPublish status 46\n");
    // The publish is refused here, yet the command must end as done, because the package and its
    // user data were stored.
    cmd = RunOnVM("registerPkg", {{"pkgid", "p2"}, {"pkgName", "second"},
                                  {"publishPolicies", "1"},
                                  {"instCustData/#1/name", "rdj_password"},
                                  {"instCustData/#1/val", "v1"}});
    EXPECT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    dump = Dump();
    EXPECT_NE(std::string::npos, dump.find("second"));
    EXPECT_NE(std::string::npos, dump.find("rdj_password"));
    // When the user data cannot be stored, the kept publish message is the answer.
    server->Control("PolicyPublish status 46\nUserDataAddToPackage status 1\n");
    // The same refusal that left p2 done now ends in an error, because the added
    // UserDataAddToPackage failure is what fails the command.
    cmd = RunOnVM("registerPkg", {{"pkgid", "p3"}, {"publishPolicies", "1"},
                                  {"instCustData/#1/name", "x"}});
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_NE(std::string::npos,
              Get(cmd + "status/error/errMsg").find("cannot be published while instances"));
}

// A prefix with a closing slash, to be completed with useServer or hostname. This and the next two
// paths are relative, so they serve both as command inputs and, behind mvmt/policy/, as places to
// read results.
const char kServerOn[] = "policyState/val/header/policyServer/";
const char kAdmin[] =
    "policyState/val/pkgSettings/imgCustSettings/domainJoinData/domainAdminPassword";
const char kGuest[] = "policyState/val/pkgSettings/imgCustSettings/gosLoginData/gosPassword";

// A server-managed save: the policy sets go to the server and come back, the access-list
// delta is applied (an entry already there or already gone is no failure), and the secrets
// stay in the tree only.
TEST_F(VMHSVMPackageTest, SavePolicySetOnTheServer)
{
    // Entry #1 adds S-1-5-32, #2 adds the same again and #3 removes S-9, which was not added here.
    // With both repeats tolerated, one entry is left in the access list.
    std::string cmd = RunOnVM(
        "savePolicySet",
        {{std::string(kServerOn) + "useServer", "1"},
         {std::string(kServerOn) + "hostname", "server.example"},
         {"policyState/val/policySet/authentication/auth", "none"},
         {kAdmin, "s3cret-admin"},
         {kGuest, "s3cret-guest"},
         {"serverPolicyState/accessListDelta/#1/add", "1"},
         {"serverPolicyState/accessListDelta/#1/type", "group"},
         {"serverPolicyState/accessListDelta/#1/name", "staff"},
         {"serverPolicyState/accessListDelta/#1/data", "S-1-5-32"},
         {"serverPolicyState/accessListDelta/#2/add", "1"},
         {"serverPolicyState/accessListDelta/#2/type", "group"},
         {"serverPolicyState/accessListDelta/#2/name", "staff"},
         {"serverPolicyState/accessListDelta/#2/data", "S-1-5-32"},
         {"serverPolicyState/accessListDelta/#3/add", "0"},
         {"serverPolicyState/accessListDelta/#3/data", "S-9"}});
    ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    std::string policy = root + "mvmt/policy/";
    std::vector<std::string> entries =
        VMHSListElements(ctx, policy + "serverPolicyState/accessList");
    ASSERT_EQ(1u, entries.size());
    // Accepts a listed element with or without a closing slash, so that the child names below can
    // simply be appended.
    std::string entry = entries[0].back() == '/' ? entries[0] : entries[0] + "/";
    EXPECT_EQ("group", Get(entry + "type"));
    EXPECT_EQ("staff", Get(entry + "name"));
    EXPECT_EQ("S-1-5-32", Get(entry + "data"));
    EXPECT_EQ("s3cret-admin", Get(policy + kAdmin));
    EXPECT_EQ("s3cret-guest", Get(policy + kGuest));
    // The policy file lies beside a.rux and has the same base name. It and the server dump are the
    // two places searched for the passwords.
    std::string file = ombrix::test::ReadFile(home.dir().file("vms/a/a.vmpl"));
    std::string dump = Dump();
    for (const char *secret : {"s3cret-admin", "s3cret-guest"}) {
        EXPECT_EQ(std::string::npos, file.find(secret)) << secret;
        EXPECT_EQ(std::string::npos, dump.find(secret)) << secret;
    }
    // A refused access change stops the save.
    server->Control("AccessAdd status 7\n");
    // Status 7 of the refused access change is not passed through: the command reports the code
    // -1.
    cmd = RunOnVM("savePolicySet", {{std::string(kServerOn) + "useServer", "1"},
                                    {std::string(kServerOn) + "hostname", "server.example"},
                                    {"policyState/val/policySet/authentication/auth", "none"},
                                    {"serverPolicyState/accessListDelta/#1/add", "1"},
                                    {"serverPolicyState/accessListDelta/#1/data", "S-2"}});
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_EQ("-1", Get(cmd + "status/error/errCode"));
}

// Deployment secrets saved as user data of the template come back into the tree on a load:
// a name that begins with a secret's name counts, the later entry wins, and a secret without
// an entry has no value.
TEST_F(VMHSVMPackageTest, InstanceSecretsComeBackFromTheServer)
{
    // Names #1 and #2 both begin with dj_password, so the load must give the admin password the
    // value of #2, "second". The gos_password entry fills the guest password, and no entry is sent
    // for the remote join password.
    std::string cmd = RunOnVM("savePkgSettings",
                              {{std::string(kServerOn) + "useServer", "1"},
                               {std::string(kServerOn) + "hostname", "server.example"},
                               {"instCustData/#1/name", "dj_password"},
                               {"instCustData/#1/val", "first"},
                               {"instCustData/#2/name", "dj_password.2"},
                               {"instCustData/#2/val", "second"},
                               {"instCustData/#3/name", "gos_password"},
                               {"instCustData/#3/val", "guest"}});
    ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    std::string policy = root + "mvmt/policy/";
    std::string remoteJoin =
        root + "mvmt/mvmtConfig/mvmtConfigState/val/pkgSettings/instanceCust/remoteJoinPassword";
    // Plants an old value so that the later IsUnset check proves that the load cleared the node;
    // without it the node could have been unset from the start.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, remoteJoin.c_str(), "stale"));
    cmd = RunOnVM("loadPolicySet", {});
    ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    EXPECT_EQ("second", Get(policy + kAdmin));
    EXPECT_EQ("guest", Get(policy + kGuest));
    EXPECT_EQ(1, Dudo_IsUnset(ctx, remoteJoin.c_str()));
    EXPECT_EQ(std::string::npos,
              ombrix::test::ReadFile(home.dir().file("vms/a/a.vmpl")).find("second"));
}

}  // namespace

namespace {

// Needs nothing beyond the base fixture; its tests start the host services themselves and run
// without a server.
class VMHSVMPackagingTest : public VMHSTest {};

// A VM that is not a managed master has no package to build; a package folder without a
// directory part is refused before the engine runs.
TEST_F(VMHSVMPackagingTest, RefusalsLeaveNoPackageBehind)
{
    StartWith(VMHS_FLAG_SINGLE_USER);
    std::string cfg = home.dir().write("vms/a/a.rux", "config.version = \"8\"\n");
    char buf[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, buf));
    std::string root = buf;
    std::string pkg = home.dir().file("out/pkg");
    // The first row has a bare folder name and must fail on the path itself. The other rows pass a
    // full path, so they get past that check and fail because the VM is no managed master.
    struct Case {
        const char *op;
        std::string directory;
        int32 code;
    } cases[] = {
        {"packageResourcesAndMVM", "pkg", DUDO_E_INVALID_PATH},
        {"packageResourcesAndMVM", pkg, DUDO_E_FAIL},
        {"packageForPreview", pkg, DUDO_E_FAIL},
        {"packageResources", pkg, DUDO_E_FAIL},
    };
    for (const Case &c : cases) {
        std::string cmd = Command(root, c.op, {{"packageDirectory", c.directory}});
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        // Starts at 0 so that a missing error code shows up as a mismatch: the codes expected here
        // are failures, which are negative.
        int32 code = 0;
        Dudo_GetInt(ctx, (cmd + "status/error/errCode").c_str(), &code);
        EXPECT_EQ(c.code, code) << c.op << " " << c.directory;
        if (strcmp(c.op, "packageResources") != 0) {
            EXPECT_EQ("", Get(cmd + "op/" + c.op + "/out/packageID")) << c.op;
        }
    }
}


// The clone step of a package build reports through the command: it reads the command's
// cancel, and a cancelled build fails without a package.
struct CloneProbe {
    // Clone is a plain static function without a data pointer of its own, so its findings are kept
    // in this shared list, which the test must clear before use.
    static std::vector<Bool> &Answers()
    {
        static std::vector<Bool> answers;
        return answers;
    }
    // Stands in for the real clone: it reports progress once, notes whether the caller wants to go
    // on, and returns FALSE so that the build ends without writing a package.
    static Bool Clone(const PolicyCloneRequest *request, char **)
    {
        Bool goOn = request->progress(request->progressData, "copying", 40);
        Answers().push_back(goOn);
        return FALSE;
    }
};

TEST_F(VMHSVMPackagingTest, TheCloneReportsThroughTheCommand)
{
    StartWith(VMHS_FLAG_SINGLE_USER);
    std::string cfg = home.dir().write("vms/a/a.rux", "config.version = \"8\"\n");
    char buf[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, buf));
    std::string root = buf;
    // Makes the VM a managed master first; without this the build would be refused before it
    // reached the clone, as in the test above.
    std::string cmd = Command(root, "enableKORU", {{"enable", "1"}});
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    std::string area = root + "mvmt/policy/packagingWorkArea/pkgSettings/";
    for (const char *level : {"pkgCrypto", "runtimeCrypto"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (area + level).c_str(), "clear")) << level;
    }
    // PolicyCloneVM is a global function pointer, so the probe would replace the clone for later
    // tests too if the saved value were not put back after the loop.
    auto saved = PolicyCloneVM;
    PolicyCloneVM = CloneProbe::Clone;
    CloneProbe::Answers().clear();
    for (bool cancel : {false, true}) {
        cmd = NewCmd(root);
        std::string in = cmd + "op/packageResourcesAndMVM/in/";
        // The command is written by hand in one transaction so that cancel is already in the tree
        // when the command module sees the op.
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "cancel").c_str(), cancel ? "1" : "0"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), "packageResourcesAndMVM"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (in + "packageDirectory").c_str(),
                                      home.dir().file("out/pkg").c_str()));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        EXPECT_EQ("error", Get(cmd + "status"));
        EXPECT_EQ("", Get(cmd + "op/packageResourcesAndMVM/out/packageID"));
    }
    PolicyCloneVM = saved;
    // The first round has cancel 0 and progress answers TRUE; the second has cancel 1 and it
    // answers FALSE. The list's length also shows that the clone step was reached once per round.
    EXPECT_EQ((std::vector<Bool>{TRUE, FALSE}), CloneProbe::Answers());
}

}  // namespace

namespace {

// A managed VM without a server session, so the policy commands work on the local files.
class VMHSVMPolicySaveTest : public VMHSTest {
protected:
    void SetUp() override
    {
        StartWith(VMHS_FLAG_SINGLE_USER);
        cfg = home.dir().write("vms/a/a.rux", "config.version = \"8\"\n");
        char buf[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, buf));
        root = buf;
    }
    std::string cfg, root;
};

// Ends in a slash: the tests append a leaf name, both for inputs and for reading the tree back.
const char kJoin[] = "policyState/val/pkgSettings/imgCustSettings/domainJoinData/";

// Without a server both policy files are written and read back; the secrets stay out of the
// file and are put back into the tree, the remote domain command line is dropped.
TEST_F(VMHSVMPolicySaveTest, SecretsStayOutOfThePolicyFile)
{
    // Both commands run on the same VM, so the second round saves over the file and the tree
    // values of the first.
    for (const char *op : {"savePolicySet", "savePkgSettings"}) {
        std::string cmd = Command(root, op,
                                  {{std::string(kJoin) + "domainName", "corp.server.example"},
                                   {std::string(kJoin) + "domainAdminPassword", "s3cret-admin"},
                                   {std::string(kJoin) + "remoteDomainCmdLine", "join-cmd"},
                                   {"policyState/val/pkgSettings/imgCustSettings/gosLoginData/"
                                    "gosPassword",
                                    "s3cret-guest"}});
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << op << Get(cmd + "status/error/errMsg");
        std::string file = ombrix::test::ReadFile(home.dir().file("vms/a/a.vmpl"));
        // Finding the plain domain name proves that this save reached the file; the absence of the
        // passwords would mean nothing in an empty one.
        EXPECT_NE(std::string::npos, file.find("corp.server.example")) << file;
        for (const char *secret : {"s3cret-admin", "s3cret-guest", "join-cmd"}) {
            EXPECT_EQ(std::string::npos, file.find(secret)) << op << " " << secret;
        }
        // Hides the fixture's state pointer within the loop; here it is only a path prefix.
        std::string state = root + "mvmt/policy/";
        EXPECT_EQ("s3cret-admin", Get(state + kJoin + "domainAdminPassword"));
        EXPECT_EQ("s3cret-guest",
                  Get(state + "policyState/val/pkgSettings/imgCustSettings/gosLoginData/"
                              "gosPassword"));
        EXPECT_NE("join-cmd", Get(state + kJoin + "remoteDomainCmdLine"));
    }
}

TEST_F(VMHSVMPolicySaveTest, AServerWithoutAHostNameFailsAfterTheFilesAreWritten)
{
    // useServer is set but no host name is given. The command fails, yet the file must already
    // hold the domain name, which pins the order: local files first, then the server.
    std::string cmd = Command(root, "savePolicySet",
                              {{"policyState/val/header/policyServer/useServer", "1"},
                               {std::string(kJoin) + "domainName", "corp.server.example"}});
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_EQ("An error occurred while saving policies.", Get(cmd + "status/error/errMsg"));
    EXPECT_NE(std::string::npos,
              ombrix::test::ReadFile(home.dir().file("vms/a/a.vmpl")).find("corp.server.example"));
    // The load in turn is given a session that does not exist and must fail with its own general
    // text.
    cmd = Command(root, "loadPolicySet", {{"koruSession", "garbage"}});
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("An error occurred while loading policies.", Get(cmd + "status/error/errMsg"));
}

}  // namespace
