// A VM process started for real (the stand-in at OMBRIX_RUX_FULLPATH), attached, powered and
// detached, and the ways a launch fails.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cnx.h"
#include "cnxInt.h"
#include "dudoCnx.h"
#include "ssl.h"
#include "vmhsFixture.h"

namespace {

using ombrix::test::ScopedEnv;

std::vector<std::string> ReadLines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class VMHSLaunchTest : public VMHSTest {
protected:
    void SetUp() override { StartWith(VMHS_FLAG_SINGLE_USER); }

    // A managed VM whose process gets the test switches.
    std::string Manage(const std::vector<std::string> &switches = {}, uint32 flags = 0,
                       const std::string &cfgText = "config.version = \"8\"\n")
    {
        cfgPath = home.dir().write("vms/vm1/vm1.rux", cfgText);
        char root[DUDO_PATH_BUF_SIZE];
        EXPECT_LE(0, VMHS_ManageVM(state, cfgPath.c_str(), flags, 0, NULL, root));
        vmRoot = root;
        argvLog = home.path() + "/argv.log";
        std::vector<std::string> args = {"-s", "ombrix.test.argvLog=" + argvLog};
        for (const std::string &s : switches) {
            args.push_back("-s");
            args.push_back(s);
        }
        std::vector<const char *> argv;
        for (const std::string &a : args) {
            argv.push_back(a.c_str());
        }
        argv.push_back(NULL);
        EXPECT_EQ(DUDO_S_OK, VMHS_SetVMArgs(state, cfgPath.c_str(), NULL, argv.data()));
        return vmRoot;
    }
    std::string Power(const std::string &op) { return Command(vmRoot, op); }
    int32 BusyCount()
    {
        int32 count = -1;
        Dudo_GetArrayCount(ctx, (vmRoot + "vmhsBusy/#").c_str(), &count);
        return count;
    }
    // Powers the VM on and waits until it is online.
    void PowerOn()
    {
        std::string cmd = Power("powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); })) << Get(cmd + "status");
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
    }

    ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    std::string cfgPath;
    std::string vmRoot;
    std::string argvLog;
};

TEST_F(VMHSLaunchTest, PowerOnStartsMountsAndHandsTheRequestToTheVMProcess)
{
    Manage();
    EXPECT_EQ("offline", Get(vmRoot + "vmstate"));
    std::string cmd = Command(vmRoot, "powerOn", {{"startPaused", "1"}, {"keepStdio", "1"}});
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
    EXPECT_EQ("1", Get(vmRoot + "ruxMounted"));
    EXPECT_EQ("poweredOn", Get(vmRoot + "rux/execState/val"));
    EXPECT_EQ(0, BusyCount());

    // The exact command line: executable, extra arguments, -P, -s, -#, -@, configuration.
    std::vector<std::string> argv = ReadLines(argvLog);
    ASSERT_EQ(11u, argv.size());
    EXPECT_EQ(OMBRIX_RUX, argv[0]);
    EXPECT_EQ("-s", argv[1]);
    EXPECT_EQ("ombrix.test.argvLog=" + argvLog, argv[2]);
    EXPECT_EQ("-P", argv[3]);
    EXPECT_EQ("-s", argv[4]);
    EXPECT_EQ("rux.stdio.keep=TRUE", argv[5]);
    EXPECT_EQ("-#", argv[6]);
    EXPECT_EQ("-@", argv[8]);
    EXPECT_EQ(0u, argv[9].find("pipe=/"));
    EXPECT_NE(std::string::npos, argv[9].find("/rux"));
    EXPECT_NE(std::string::npos, argv[9].find(";readyEvent="));
    EXPECT_EQ(cfgPath, argv[10]);

    // The VM process is no child of ours and leads its own session.
    int pid = 0;
    int parent = 0;
    int session = 0;
    for (const std::string &line : ReadLines(home.path() + "/vms/vm1/ombrix.log")) {
        sscanf(line.c_str(), "process %d parent %d session %d", &pid, &parent, &session);
    }
    ASSERT_NE(0, pid);
    EXPECT_NE(getpid(), parent);
    EXPECT_EQ(pid, session);

    // Power-off: the process leaves, the VM is unmounted and loaded from its file again.
    std::string off = Power("powerOff");
    ASSERT_TRUE(RunUntil([&] { return Finished(off); }));
    EXPECT_EQ("done", Get(off + "status"));
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }));
    EXPECT_EQ("0", Get(vmRoot + "ruxMounted"));
    EXPECT_EQ("poweredOff", Get(vmRoot + "rux/execState/val"));
    EXPECT_EQ("stopped", Get(vmRoot + "status"));
    EXPECT_EQ(0, BusyCount());
}

// Each way a local start fails: the power-on and its command fail with the launch's text,
// the busy marker goes and the VM is offline again.
TEST_F(VMHSLaunchTest, FailedLaunchesFailThePowerOn)
{
    struct Case {
        const char *fault;
        DudoRet code;
        const char *textStart;
    } cases[] = {
        {"exitBeforeReady", DUDO_E_PEER_CONNECT_FAILED, "Ombrix Halvar cannot connect"},
        {"noListen", DUDO_E_PEER_CONNECT_FAILED, "Ombrix Halvar cannot connect"},
        {"exit1", DUDO_E_PEER_CONNECT_FAILED, "Ombrix Halvar cannot connect"},
        {"garbage", DUDO_E_FAIL, ""},
    };
    Manage();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        Manage({std::string("ombrix.test.fault=") + c.fault});
        std::string cmd = Power("powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        EXPECT_EQ("error", Get(cmd + "status"));
        if (c.code != DUDO_E_FAIL) {
            EXPECT_EQ(std::to_string(c.code), Get(cmd + "status/error/errCode"));
        }
        EXPECT_EQ(0u, Get(cmd + "status/error/errMsg").find(c.textStart))
            << Get(cmd + "status/error/errMsg");
        EXPECT_EQ("offline", Get(vmRoot + "vmstate"));
        EXPECT_EQ(0, BusyCount());
        EXPECT_EQ(1, Dudo_IsUnset(ctx, (vmRoot + "rux/execState/new").c_str()));
    }
}

TEST_F(VMHSLaunchTest, AnEmptyExecutableSettingFailsTheLaunch)
{
    Manage();
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (hostRoot + "setup/ruxFilePath/release").c_str(), ""));
    std::string cmd = Power("powerOn");
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_EQ(std::to_string(DUDO_E_FAIL), Get(cmd + "status/error/errCode"));
    EXPECT_EQ("offline", Get(vmRoot + "vmstate"));
}

// The power rules, checked against the file-backed tree and against the running process.
TEST_F(VMHSLaunchTest, PowerRules)
{
    Manage();
    struct Case {
        const char *op;
        DudoRet code;
    };
    for (const Case &c : {Case{"powerOff", DUDO_E_BAD_STATE}, Case{"reset", DUDO_E_BAD_STATE},
                          Case{"suspend", DUDO_E_BAD_STATE}, Case{"fastSuspend", DUDO_E_BAD_STATE}}) {
        std::string cmd = Power(c.op);
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); })) << c.op;
        EXPECT_EQ(std::to_string(c.code), Get(cmd + "status/error/errCode")) << c.op;
        EXPECT_EQ("The virtual machine is not powered on", Get(cmd + "status/error/errMsg"));
    }
    PowerOn();
    for (const char *op : {"powerOn", "resume", "connect"}) {
        std::string cmd = Power(op);
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); })) << op;
        EXPECT_EQ(std::to_string(DUDO_E_BAD_STATE), Get(cmd + "status/error/errCode")) << op;
        EXPECT_EQ("The virtual machine is already powered on", Get(cmd + "status/error/errMsg"));
    }
    // A reset keeps the VM on; it is a power-off request with the reset flag.
    std::string reset = Power("reset");
    ASSERT_TRUE(RunUntil([&] { return Finished(reset); }));
    EXPECT_EQ("done", Get(reset + "status"));
    EXPECT_EQ("poweredOn", Get(vmRoot + "rux/execState/val"));
    EXPECT_EQ("online", Get(vmRoot + "vmstate"));
}

TEST_F(VMHSLaunchTest, ARequestThatFailsInTheVMProcessFailsItsCommand)
{
    Manage({"ombrix.test.fault=answerError"});
    // The power-on itself is refused by the process once mounted.
    std::string cmd = Power("powerOn");
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_EQ(std::to_string(DUDO_E_BAD_STATE), Get(cmd + "status/error/errCode"));
    EXPECT_EQ("The stand-in refuses this request", Get(cmd + "status/error/errMsg"));
    EXPECT_EQ(0, BusyCount());
}

TEST_F(VMHSLaunchTest, APowerOpWhileOneIsPendingIsRefused)
{
    Manage({"ombrix.test.fault=noAnswer"});
    std::string first = Power("powerOn");
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
    std::string second = Power("powerOff");
    ASSERT_TRUE(RunUntil([&] { return Finished(second); }));
    EXPECT_EQ(std::to_string(DUDO_E_BAD_STATE), Get(second + "status/error/errCode"));
    EXPECT_EQ("A power operation is already in progress", Get(second + "status/error/errMsg"));
    EXPECT_FALSE(Finished(first));
    EXPECT_EQ(1, BusyCount());
}

// A question that waits keeps the VM mounted after power-off; the answer lets it go.
TEST_F(VMHSLaunchTest, AnOpenQuestionKeepsTheVMMountedUntilAnswered)
{
    Manage({"ombrix.test.question=Continue?"});
    PowerOn();
    std::string off = Power("powerOff");
    ASSERT_TRUE(RunUntil([&] { return Finished(off); }));
    Turn(20);
    EXPECT_EQ("online", Get(vmRoot + "vmstate"));
    std::vector<std::string> events = VMHSListElements(ctx, vmRoot + "msg/event/");
    ASSERT_EQ(1u, events.size());
    const std::string &child = events[0];
    std::string answer = Command(vmRoot, "answerMsg", {{"choice", "0"}, {"msgPath", child}});
    ASSERT_TRUE(RunUntil([&] { return Finished(answer); }));
    EXPECT_EQ("done", Get(answer + "status"));
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }));
    // The local copy of msg stays after the unmount.
    EXPECT_EQ("Continue?", Get(child + "text"));
}

// An answer goes only to a message of this VM.
TEST_F(VMHSLaunchTest, AnAnswerOutsideTheVMsMessagesIsRefused)
{
    Manage();
    for (const std::string &target : {hostRoot + "setup/", std::string("/vm/#other/msg/event/#1/"),
                                      vmRoot + "msg/event/#1/../../../cfgPath/"}) {
        std::string cmd = Command(vmRoot, "answerMsg", {{"msgPath", target}});
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); })) << target;
        EXPECT_EQ(std::to_string(DUDO_E_INVALID_ARG), Get(cmd + "status/error/errCode"));
    }
}

TEST_F(VMHSLaunchTest, ABrokenConnectionWhileOnlineUnmountsAndTellsClients)
{
    Manage({"ombrix.test.fault=dropOnline"});
    Power("powerOn");
    // The VM process drops the connection as soon as it is online, which may be over before
    // a poll sees "online": the disconnect error says the break came while online.
    ASSERT_TRUE(RunUntil([&] {
        return Get(vmRoot + "ruxDisconnectError") == "1" && Get(vmRoot + "vmstate") == "offline";
    }));
    EXPECT_EQ("poweredOff", Get(vmRoot + "rux/execState/val"));
    // The host services go on: the VM can be powered on again.
    Manage();
    PowerOn();
}

TEST_F(VMHSLaunchTest, ManageFlagStartKeepsTheVMMountedAfterPowerOff)
{
    cfgPath = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
    char root[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK,
              VMHS_ManageVM(state, cfgPath.c_str(), VMHS_MANAGE_START, 0, NULL, root));
    vmRoot = root;
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
    PowerOn();
    std::string off = Power("powerOff");
    ASSERT_TRUE(RunUntil([&] { return Finished(off); }));
    Turn(20);
    EXPECT_EQ("online", Get(vmRoot + "vmstate"));
    EXPECT_EQ(DUDO_S_OK, VMHS_UnmanageVM(state, vmRoot.c_str(), TRUE));
}

TEST_F(VMHSLaunchTest, NoMksSubtreeWhenTheManageFlagsSaySo)
{
    cfgPath = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
    char root[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), VMHS_MANAGE_NO_MKS, 0, NULL, root));
    vmRoot = root;
    PowerOn();
    char cnx[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, DudoCnx_GetMountConnection(db, (vmRoot + "rux/").c_str(), cnx));
    std::string list = std::string(cnx) + "type/sub/mountState/val/path/";
    std::vector<std::string> locals;
    for (const std::string &entry : VMHSListElements(ctx, list)) {
        std::string local = Get(entry + "local");
        ASSERT_EQ(0u, local.find(vmRoot)) << local;
        locals.push_back(local.substr(vmRoot.size()));
    }
    std::sort(locals.begin(), locals.end());  // the list is kept in path order
    EXPECT_EQ((std::vector<std::string>{"guest/", "led/", "msg/", "mvm/", "rux/", "status/"}),
              locals);
}

TEST_F(VMHSLaunchTest, AnUpgradeJobLaunchesTheVMProcessWhichRunsIt)
{
    Manage();
    char rel[DUDO_PATH_BUF_SIZE];
    char job[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, (vmRoot + "rux/upgradeJob/#").c_str(), rel));
    ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, rel, job));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(ctx, (std::string(job) + "run").c_str(), TRUE));
    ASSERT_TRUE(RunUntil([&] { return Get(std::string(job) + "status") == "done"; }));
    EXPECT_EQ("online", Get(vmRoot + "vmstate"));
}

// Disabled: the staged "from" command does not yet reach the VM process's tree.
TEST_F(VMHSLaunchTest, MigrationWhilePoweredOff)
{
    Manage();
    // Anything but "from" fails at once.
    std::string to = Command(vmRoot + "rux/migrateState/", "to");
    ASSERT_TRUE(RunUntil([&] { return Get(to + "status") == "error"; }));
    EXPECT_EQ("Virtual machine must be running in order to be migrated.",
              Get(to + "status/error/errMsg"));
    EXPECT_EQ("offline", Get(vmRoot + "vmstate"));
    // "from" launches the process and hands it the command, which it serves.
    std::string from = Command(vmRoot + "rux/migrateState/", "from");
    ASSERT_TRUE(RunUntil([&] { return Get(from + "status") == "done"; }));
    EXPECT_EQ("online", Get(vmRoot + "vmstate"));
    EXPECT_EQ("from", Get(from + "op"));
    EXPECT_EQ(1, Dudo_IsUnset(ctx, ("/appdata/Ombrix/vmhs" + from).c_str()));
}

}  // namespace

namespace {

// The socket folder of a restricted start: private to the effective user, or the next name.
class VMHSDaemonDirTest : public ::testing::Test {
protected:
    ombrix::test::SandboxHome home;
    std::string tmp = home.path() + "/tmp";
    ScopedEnv tmpdir{"TMPDIR", (mkdir(tmp.c_str(), 0755), tmp.c_str())};
    std::string Name(int i = -1)
    {
        std::string name = tmp + "/vmhsdaemon-" + std::to_string(geteuid());
        return i < 0 ? name : name + "-" + std::to_string(i);
    }
    std::string Take()
    {
        char *dir = GetSafeTmpDirDaemon();
        std::string result = dir != NULL ? dir : "<none>";
        free(dir);
        return result;
    }
};

TEST_F(VMHSDaemonDirTest, OnlyAPrivateFolderOfOursIsTaken)
{
    EXPECT_EQ(Name(), Take());
    struct stat st;
    ASSERT_EQ(0, stat(Name().c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_EQ(Name(), Take());  // found again

    // Opened up, replaced by a file or by a link: the next name serves.
    ASSERT_EQ(0, chmod(Name().c_str(), 0755));
    EXPECT_EQ(Name(0), Take());
    ASSERT_EQ(0, rmdir(Name(0).c_str()));
    ASSERT_EQ(0, mkdir((tmp + "/elsewhere").c_str(), 0700));
    ASSERT_EQ(0, symlink((tmp + "/elsewhere").c_str(), Name(0).c_str()));
    EXPECT_EQ(Name(1), Take());
}

TEST_F(VMHSDaemonDirTest, NoFolderWhenEveryNameIsTaken)
{
    for (int i = -1; i < 100; i++) {
        int fd = open(Name(i).c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_NE(-1, fd);
        close(fd);
    }
    EXPECT_EQ("<none>", Take());
}

class VMHSRestrictedLaunchTest : public VMHSLaunchTest {
protected:
    void SetUp() override {}
    void StartIn(const std::string &tmpDir)
    {
        mkdir(tmpDir.c_str(), 0755);
        tmpdir = std::make_unique<ScopedEnv>("TMPDIR", tmpDir.c_str());
        StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
    }
    std::unique_ptr<ScopedEnv> tmpdir;
};

TEST_F(VMHSRestrictedLaunchTest, TheSocketLivesInThePrivateDaemonFolder)
{
    std::string tmp = home.path() + "/tmp";
    StartIn(tmp);
    Manage();
    PowerOn();
    std::string dir = tmp + "/vmhsdaemon-" + std::to_string(geteuid());
    struct stat st;
    ASSERT_EQ(0, stat(dir.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    std::vector<std::string> argv = ReadLines(argvLog);
    ASSERT_LE(2u, argv.size());
    EXPECT_EQ(0u, argv[argv.size() - 2].find("pipe=" + dir + "/rux"));
}

// A socket name longer than an address holds fails the launch instead of being cut.
TEST_F(VMHSRestrictedLaunchTest, ASocketPathTooLongFailsTheLaunch)
{
    StartIn(home.path() + "/" + std::string(100, 'd'));
    Manage();
    std::string cmd = Power("powerOn");
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ(std::to_string(DUDO_E_PATH_TOO_LONG), Get(cmd + "status/error/errCode"));
    EXPECT_EQ("offline", Get(vmRoot + "vmstate"));
}

}  // namespace

namespace {

// "connect" never starts a process: it goes through the authentication daemon, and a daemon
// that cannot be reached fails it with the connection's own text.
TEST_F(VMHSLaunchTest, AConnectWithoutADaemonFailsWithItsText)
{
    Manage();
    std::string cmd = Power("connect");
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_EQ(std::to_string(DUDO_E_MESSAGE), Get(cmd + "status/error/errCode"));
    EXPECT_NE("", Get(cmd + "status/error/errMsg"));
    EXPECT_EQ("offline", Get(vmRoot + "vmstate"));
    EXPECT_FALSE(std::ifstream(argvLog).good());  // no local start
}

}  // namespace

namespace {

// Launches through the authentication daemon (manage flag bit 1): the stand-in daemon starts
// the VM process and relays the session, in the clear or over SSL, or refuses the connect.
class VMHSDaemonLaunchTest : public VMHSLaunchTest {
protected:
    void UseDaemon(const std::vector<std::string> &options)
    {
        std::string script =
            "#!/bin/sh\nexec '" OMBRIX_AUTHD_PEER "' --ruxargs --rux '" OMBRIX_RUX "'";
        for (const std::string &o : options) {
            script += " '" + o + "'";
        }
        std::string path = home.dir().write("bin/ombrix-authd", script + " \"$@\"\n");
        ASSERT_EQ(0, chmod(path.c_str(), 0755));
        CnxResetAuthdPath();
        Cnx_SetAuthdPath(path.c_str());
        SSL_Init(NULL, NULL, NULL);  // as the application does at start
    }
    void TearDown() override
    {
        VMHSLaunchTest::TearDown();
        CnxResetAuthdPath();
    }
};

TEST_F(VMHSDaemonLaunchTest, PowerOnGoesThroughTheDaemonInTheClearOrOverSSL)
{
    const std::string certs = OMBRIX_AUTHD_PEER_DIR;
    const std::vector<std::string> ways[] = {
        {},
        {"--ssl", "--cert", certs + "/testcert.pem", "--key", certs + "/testkey.pem"},
    };
    for (const auto &options : ways) {
        SCOPED_TRACE(options.empty() ? "clear" : "ssl");
        UseDaemon(options);
        Manage({}, VMHS_MANAGE_VIA_AUTHD);
        PowerOn();
        EXPECT_EQ("poweredOn", Get(vmRoot + "rux/execState/val"));
        // The daemon passed the extra arguments on to the VM process.
        std::vector<std::string> argv = ReadLines(argvLog);
        ASSERT_LE(4u, argv.size());
        EXPECT_EQ("ombrix.test.argvLog=" + argvLog, argv[2]);
        EXPECT_EQ(cfgPath, argv.back());
        std::string off = Power("powerOff");
        ASSERT_TRUE(RunUntil([&] { return Finished(off); }));
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }));
        remove(argvLog.c_str());
    }
}

TEST_F(VMHSDaemonLaunchTest, ARefusedConnectFailsThePowerOnWithTheDaemonsText)
{
    UseDaemon({"--reply", "CONNECT_ARGV=500 No VM for you"});
    Manage({}, VMHS_MANAGE_VIA_AUTHD);
    std::string cmd = Power("powerOn");
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_NE(std::string::npos, Get(cmd + "status/error/errMsg").find("No VM for you"))
        << Get(cmd + "status/error/errMsg");
    EXPECT_EQ("offline", Get(vmRoot + "vmstate"));
    EXPECT_FALSE(std::ifstream(argvLog).good());
}

// A password change the host asked for is confirmed by the VM process's toggle, which ends
// the pending change and wipes the pending password.
TEST_F(VMHSLaunchTest, APasswordChangeIsConfirmedByTheVMProcess)
{
    Manage();
    PowerOn();
    VMHSVM *vm = VMHSFindVM(state, vmRoot.c_str());
    ASSERT_NE(nullptr, vm);
    vm->pendingPwdChange = TRUE;
    vm->pendingPwdKeys = "new password";
    ASSERT_EQ(DUDO_S_OK,
              Dudo_Set(ctx, (vmRoot + "rux/security/passwordChangeStart/toggle").c_str(), "1"));
    ASSERT_TRUE(RunUntil([&] { return !vm->pendingPwdChange; }));
    EXPECT_TRUE(vm->pendingPwdKeys.empty());
    EXPECT_EQ("1", Get(vmRoot + "rux/security/passwordChangeComplete/succeeded"));
}

}  // namespace
