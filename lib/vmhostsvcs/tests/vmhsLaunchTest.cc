// A VM process started for real (the stand-in at OMBRIX_RUX_FULLPATH), attached, powered and
// detached, and the ways a launch fails.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cnx.h"
#include "cnxInt.h"
#include "cnxUnix.h"
#include "daFixture.h"
#include "dudoCnx.h"
#include "ioRegistryFixture.h"
#include "logCapture.h"
#include "opticalDriveFixture.h"
#include "preference.h"
#include "ssl.h"
#include "dudovmcfg.h"
#include "utilSafeTmp.h"
#include "vmhsFixture.h"

namespace {

using ombrix::test::LogCapture;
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
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);  // as the application's signal set-up has it
        StartWith(VMHS_FLAG_SINGLE_USER);
    }

    // A managed VM whose process gets the test switches.
    std::string Manage(const std::vector<std::string> &switches = {}, uint32 flags = 0,
                       const std::string &cfgText = "config.version = \"8\"\n",
                       const std::string &name = "vm1")
    {
        cfgPath = home.dir().write("vms/" + name + "/" + name + ".rux", cfgText);
        char root[DUDO_PATH_BUF_SIZE];
        EXPECT_LE(0, VMHS_ManageVM(state, cfgPath.c_str(), flags, 0, NULL, root));
        vmRoot = root;
        argvLog = home.path() + "/argv.log";
        std::vector<std::string> all = {"ombrix.test.argvLog=" + argvLog};
        all.insert(all.end(), switches.begin(), switches.end());
        EXPECT_EQ(DUDO_S_OK, SetVMSwitches(cfgPath, all));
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

    // A connection again to the running VM process goes through a daemon stand-in relaying to
    // the process's pipe.
    void ReconnectThroughDaemon()
    {
        std::vector<std::string> argv = ReadLines(argvLog);
        ASSERT_LE(2u, argv.size());
        std::string pipe = argv[argv.size() - 2];
        pipe = pipe.substr(strlen("pipe="), pipe.find(";readyEvent=") - strlen("pipe="));
        std::string script =
            "#!/bin/sh\nexec '" OMBRIX_AUTHD_PEER "' --relay 'rux-dudo=" + pipe + "' \"$@\"\n";
        std::string daemon = home.dir().write("bin/ombrix-authd", script);
        ASSERT_EQ(0, chmod(daemon.c_str(), 0755));
        CnxResetAuthdPath();
        Cnx_SetAuthdPath(daemon.c_str());
    }
    void NoDaemon()
    {
        CnxResetAuthdPath();
        Cnx_SetAuthdPath(home.dir().file("bin/none").c_str());
    }

    ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    // A VM process left fast-suspended leaves soon instead of outliving the test by a minute.
    static constexpr const char *kShortReconnectWait = "ombrix.test.reconnectWaitMs=5000";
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

    // The VM process is no child of ours, leads its own session and starts with the signals
    // of the thread that started it, none blocked, whatever its start blocked on the way.
    int pid = 0;
    int parent = 0;
    int session = 0;
    int blocked = -1;
    for (const std::string &line : ReadLines(home.path() + "/vms/vm1/ombrix.log")) {
        sscanf(line.c_str(), "process %d parent %d session %d blocked %d", &pid, &parent,
               &session, &blocked);
    }
    ASSERT_NE(0, pid);
    EXPECT_NE(getpid(), parent);
    EXPECT_EQ(pid, session);
    EXPECT_EQ(0, blocked);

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

// An executable that cannot be run fails the launch with a message that names it; no process
// is started, and the power-on and its command fail with that message.
TEST_F(VMHSLaunchTest, AnExecutableThatCannotBeRunFailsTheLaunchNamingIt)
{
    const struct {
        const char *name;
        std::string path;
        const char *reason;
    } cases[] = {
        {"missing", home.dir().file("bin/ombrix-rux"), "No such file or directory"},
        {"not executable", home.dir().write("bin/plain", "#!/bin/sh\n"), "Permission denied"},
    };
    Manage();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, (hostRoot + "setup/ruxFilePath/release").c_str(), c.path.c_str()));
        std::string cmd = Power("powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        EXPECT_EQ("error", Get(cmd + "status"));
        EXPECT_EQ(std::to_string(DUDO_E_MESSAGE), Get(cmd + "status/error/errCode"));
        EXPECT_EQ("Failed to launch virtual machine process.  " + c.path + ": " + c.reason + ".",
                  Get(cmd + "status/error/errMsg"));
        EXPECT_EQ("offline", Get(vmRoot + "vmstate"));
        EXPECT_EQ(0, BusyCount());
        EXPECT_FALSE(std::filesystem::exists(argvLog));
    }
}

// The power rules, checked against the file-backed tree and against the running process.
TEST_F(VMHSLaunchTest, PowerRules)
{
    Manage();
    struct Case {
        const char *op;
        DudoRet code;
    };
    for (const Case &c :
         {Case{"powerOff", DUDO_E_BAD_STATE}, Case{"reset", DUDO_E_BAD_STATE},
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
    ASSERT_TRUE(RunUntil([&] {
        return Finished(off) && Get(vmRoot + "rux/execState/val") == "poweredOff";
    }));
    AwaitVMContext(vmRoot);  // the power-off's check for an unmount has run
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
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), VMHS_MANAGE_START, 0, NULL, root));
    vmRoot = root;
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
    PowerOn();
    std::string off = Power("powerOff");
    ASSERT_TRUE(RunUntil([&] {
        return Finished(off) && Get(vmRoot + "rux/execState/val") == "poweredOff";
    }));
    AwaitVMContext(vmRoot);  // the power-off's check for an unmount has run
    EXPECT_EQ("online", Get(vmRoot + "vmstate"));
    EXPECT_EQ(DUDO_S_OK, VMHS_UnmanageVM(state, vmRoot.c_str(), TRUE));
}

// The console subtree is mounted from the VM process, which answers its state requests.
TEST_F(VMHSLaunchTest, TheVMProcessAnswersConsoleStateRequests)
{
    Manage();
    PowerOn();
    for (const auto &[pair, value] :
         {std::pair{"windowState", "fullScreen"}, std::pair{"grabState", "grabbed"}}) {
        std::string base = vmRoot + "mks/" + pair + "/";
        char rel[DUDO_PATH_BUF_SIZE];
        char element[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, (base + "req/#").c_str(), rel));
        ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, rel, element));
        std::string req = element;
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (req + "val").c_str(), value));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (base + "new").c_str(), req.c_str()));
        ASSERT_TRUE(RunUntil([&] { return Get(base + "val") == value; })) << pair;
        EXPECT_EQ("done", Get(req + "status")) << pair;
    }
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

// A client's mount of a VM process's subtrees: refused for a VM that is not managed and for one
// whose process is mounted already.
TEST_F(VMHSLaunchTest, MountingAVMProcessNeedsAManagedVMThatIsNotMounted)
{
    const char *const names[] = {"mks", "guest", "msg", "led", "status", NULL};
    char cnx[DUDO_PATH_BUF_SIZE] = "";
    EXPECT_EQ(DUDO_E_NO_SCHEMA, VMHS_MountVM(state, "/vm/#unmanaged/", "/cnx/#1/", names));
    Manage();
    PowerOn();
    ASSERT_EQ(DUDO_S_OK, DudoCnx_GetMountConnection(db, (vmRoot + "rux/").c_str(), cnx));
    EXPECT_EQ(DUDO_E_BAD_STATE, VMHS_MountVM(state, vmRoot.c_str(), cnx, names));
    EXPECT_EQ("online", Get(vmRoot + "vmstate"));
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

// An incoming migration launches the VM process, which gets the command once mounted.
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

// A restricted start hands the VM process only allow-listed variables and the account's own
// PATH, USER, HOME and SHELL; an ordinary start passes the environment on.
TEST_F(VMHSRestrictedLaunchTest, TheEnvironmentOfARestrictedStartIsCleaned)
{
    std::string tmp = home.path() + "/tmp";
    ScopedEnv loader("LD_OMBRIX_TEST", "1");
    ScopedEnv unlisted("OMBRIX_TEST_UNLISTED", "1");
    ScopedEnv locale("LC_TIME", "C");
    ScopedEnv path("PATH", "/opt/elsewhere/bin");
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
    StartIn(tmp);
    std::string envLog = home.path() + "/env.log";
    Manage({"ombrix.test.envLog=" + envLog});
    PowerOn();
    std::vector<std::string> env = ReadLines(envLog);
    auto has = [&](const std::string &entry) {
        return std::find(env.begin(), env.end(), entry) != env.end();
    };
    struct passwd *pw = getpwuid(geteuid());
    ASSERT_NE(nullptr, pw);
    EXPECT_FALSE(has("LD_OMBRIX_TEST=1"));
    EXPECT_FALSE(has("OMBRIX_TEST_UNLISTED=1"));
    EXPECT_TRUE(has("LC_TIME=C"));
    // The user's scope lies in the session's runtime folder: the VM process links there too.
    EXPECT_TRUE(has("XDG_RUNTIME_DIR=/run/user/4242"));
    EXPECT_TRUE(has("PATH=/usr/bin:/bin:/usr/sbin:/sbin"));
    EXPECT_TRUE(has(std::string("USER=") + pw->pw_name));
    EXPECT_TRUE(has(std::string("HOME=") + pw->pw_dir));
    EXPECT_TRUE(has(std::string("SHELL=") + pw->pw_shell));
}

// A start with a raised effective user cleans the environment as a restricted one does.
TEST(VMHSLaunchEnv, APrivilegedStartCleansTheEnvironment)
{
    EXPECT_TRUE(VMHSLaunchCleansEnv(VMHS_FLAG_RESTRICTED));
    EXPECT_EQ(geteuid() != getuid(), VMHSLaunchCleansEnv(0));
    using namespace ombrix::test;
    ExpectChildPassed(RunInChild([] {
                          if (geteuid() != 0) {
                              return kChildSkipped;
                          }
                          CHILD_REQUIRE(setresuid(65534, 0, 0) == 0);
                          CHILD_REQUIRE(VMHSLaunchCleansEnv(0));
                          CHILD_REQUIRE(VMHSLaunchCleansEnv(VMHS_FLAG_SINGLE_USER));
                          return 0;
                      }),
                      "a raised effective user needs root");
}

TEST_F(VMHSLaunchTest, AnOrdinaryStartPassesTheEnvironmentOn)
{
    ScopedEnv loader("LD_OMBRIX_TEST", "1");
    std::string envLog = home.path() + "/env.log";
    Manage({"ombrix.test.envLog=" + envLog});
    PowerOn();
    std::vector<std::string> env = ReadLines(envLog);
    EXPECT_NE(env.end(), std::find(env.begin(), env.end(), "LD_OMBRIX_TEST=1"));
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

// The VM process makes its key pair beside its start and publishes the public half unasked,
// PEM text that openssl reads as a 2048-bit RSA public key.
TEST_F(VMHSLaunchTest, TheVMProcessPublishesItsPublicKeyUnasked)
{
    Manage();
    PowerOn();
    const std::string node = vmRoot + "rux/security/publicKey";
    ASSERT_TRUE(RunUntil([&] { return Get(node).rfind("-----BEGIN", 0) == 0; })) << Get(node);
    std::string pem = home.dir().write("publicKey.pem", Get(node));
    std::string text = ombrix::test::RunTool("openssl rsa -RSAPublicKey_in -noout -text -in '" +
                                             pem + "' 2>&1");
    EXPECT_NE(std::string::npos, text.find("Public-Key: (2048 bit)")) << text << Get(node);
}

// A password change start that carries no passwords sealed for the VM process is answered as
// failed; the answer still ends the pending change and wipes the pending password.
TEST_F(VMHSLaunchTest, APasswordChangeWithoutSealedPasswordsIsAnsweredAsFailed)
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
    EXPECT_EQ("0", Get(vmRoot + "rux/security/passwordChangeComplete/succeeded"));
}

}  // namespace

namespace {

// The VM process hangs up while the host mounts it: the power-on fails with the lost
// connection's text, the VM is offline with its file loaded again, and the host services go on.
TEST_F(VMHSLaunchTest, ABreakWhileMountingFailsThePowerOnAndReloadsTheVM)
{
    Manage({"ombrix.test.fault=dropMounting"});
    std::string cmd = Power("powerOn");
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("error", Get(cmd + "status"));
    // The break shows as the lost connection or as the failed mount request, whichever the
    // host sees first; never as a request that vanished.
    int32 code = atoi(Get(cmd + "status/error/errCode").c_str());
    std::string text = Get(cmd + "status/error/errMsg");
    EXPECT_GT(0, code);
    EXPECT_NE(DUDO_E_NO_PEER, code);
    EXPECT_TRUE(text.rfind("Unexpectedly lost connection to the rux", 0) == 0 ||
                text == Dudo_GetErrorText(code))
        << code << " " << text;
    // The failed request is completed first; the VM goes offline right after.
    EXPECT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }))
        << Get(vmRoot + "vmstate");
    EXPECT_EQ("0", Get(vmRoot + "ruxMounted"));
    EXPECT_EQ(cfgPath, Get(vmRoot + "cfgPath"));
    EXPECT_EQ(0, BusyCount());
    Manage();
    PowerOn();
}

// A managed VM's policy state stays readable at its staging copy during the launch and is
// handed to the VM process's own subtree once it is mounted.
TEST_F(VMHSLaunchTest, ThePolicyStateIsStagedAndHandedToTheVMProcess)
{
    Manage();
    std::string creator = vmRoot + "mvm/policyState/val/policySet/creatorID";
    std::string staged = "/appdata/Ombrix/vmhs" + creator;
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, creator.c_str(), "creator-7"));
    PowerOn();
    char cnx[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, DudoCnx_GetMountConnection(db, (vmRoot + "mvm/").c_str(), cnx));
    EXPECT_TRUE(RunUntil([&] { return Get(creator) == "creator-7"; })) << Get(creator);
    EXPECT_EQ(1, Dudo_IsUnset(ctx, staged.c_str()));
}

// Once the VM process's tree is gone the VM's policy state is the one it last had there,
// changes made while it ran included: an offline reader never sees schema defaults.
TEST_F(VMHSLaunchTest, ThePolicyStateOutlivesThePowerOff)
{
    Manage();
    std::string creator = vmRoot + "mvm/policyState/val/policySet/creatorID";
    std::string staged = "/appdata/Ombrix/vmhs" + creator;
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, creator.c_str(), "creator-7"));
    PowerOn();
    ASSERT_TRUE(RunUntil([&] { return Get(creator) == "creator-7"; })) << Get(creator);
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, creator.c_str(), "creator-8"));
    std::string off = Power("powerOff");
    ASSERT_TRUE(RunUntil([&] { return Finished(off); }));
    char cnx[DUDO_PATH_BUF_SIZE];
    auto mounted = [&] {
        return DudoCnx_GetMountConnection(db, (vmRoot + "mvm/").c_str(), cnx) == DUDO_S_OK;
    };
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline" && !mounted(); }));
    EXPECT_EQ("creator-8", Get(creator));
    EXPECT_EQ(1, Dudo_IsUnset(ctx, staged.c_str()));
    // The next power-on hands it to the new process again.
    PowerOn();
    EXPECT_TRUE(RunUntil([&] { return Get(creator) == "creator-8"; })) << Get(creator);
}

// A fast suspend: the VM process leaves the host and waits; the host connects again (through
// the daemon, to the same process), mounts it once more and can resume it.
TEST_F(VMHSLaunchTest, AFastSuspendedVMIsReconnectedOrLeftOffline)
{
    Manage({kShortReconnectWait});
    PowerOn();
    ReconnectThroughDaemon();

    std::string suspend = Power("fastSuspend");
    ASSERT_TRUE(RunUntil([&] { return Finished(suspend); }));
    EXPECT_EQ("done", Get(suspend + "status")) << Get(suspend + "status/error/errMsg");
    std::string log = home.path() + "/vms/vm1/ombrix.log";
    auto connections = [&] {
        int count = 0;
        for (const std::string &line : ReadLines(log)) {
            count += line.rfind("connection: ", 0) == 0;
        }
        return count;
    };
    ASSERT_TRUE(RunUntil([&] { return connections() == 2 && Get(vmRoot + "vmstate") == "online"; }))
        << Get(vmRoot + "vmstate");
    EXPECT_EQ("fastSuspended", Get(vmRoot + "rux/execState/val"));
    std::string resume = Power("powerOn");
    ASSERT_TRUE(RunUntil([&] { return Finished(resume); }));
    EXPECT_EQ("done", Get(resume + "status")) << Get(resume + "status/error/errMsg");
    EXPECT_EQ("poweredOn", Get(vmRoot + "rux/execState/val"));

    // Without a way back to it the VM is unmounted and offline.
    NoDaemon();
    suspend = Power("fastSuspend");
    ASSERT_TRUE(RunUntil([&] { return Finished(suspend); }));
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }));
    CnxResetAuthdPath();
}

// A resume sent as soon as the fast suspend is done arrives while the VM is being unmounted:
// it is held and issued once the VM is mounted again, or, without a way back to the process,
// once it is offline, where it starts a new one.
TEST_F(VMHSLaunchTest, AResumeDuringTheFastSuspendsUnmountIsIssuedAfterIt)
{
    for (bool reconnect : {true, false}) {
        SCOPED_TRACE(reconnect ? "connected again" : "left offline");
        Manage({kShortReconnectWait}, 0, "config.version = \"8\"\n",
               reconnect ? "again" : "offline");
        PowerOn();
        if (reconnect) {
            ReconnectThroughDaemon();
        } else {
            NoDaemon();
        }
        std::string suspend = Power("fastSuspend");
        ASSERT_TRUE(RunUntil([&] { return Finished(suspend); }));
        ASSERT_EQ("done", Get(suspend + "status")) << Get(suspend + "status/error/errMsg");
        EXPECT_NE("online", Get(vmRoot + "vmstate"));
        std::string resume = Power("powerOn");
        // A second one while the first waits is refused; the first goes on.
        std::string again = Power("powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(resume) && Finished(again); }));
        EXPECT_EQ("done", Get(resume + "status")) << Get(resume + "status/error/errMsg");
        EXPECT_EQ(std::to_string(DUDO_E_BAD_STATE), Get(again + "status/error/errCode"));
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
        EXPECT_EQ("poweredOn", Get(vmRoot + "rux/execState/val"));
        EXPECT_EQ(0, BusyCount());
        std::string off = Power("powerOff");
        ASSERT_TRUE(RunUntil([&] { return Finished(off); }));
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }));
    }
    CnxResetAuthdPath();
}

// A powered-on VM is not converted into a template: the conversion renames the configuration
// its VM process keeps using. The refusal comes before anything is made or changed.
TEST_F(VMHSLaunchTest, ARunningVMIsNotConvertedIntoATemplate)
{
    Manage();
    PowerOn();
    std::string cmd = Command(vmRoot, "convertToMVMT",
                              {{"policy/policyState/val/header/policyServer/useServer", "0"}});
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_EQ(std::to_string(DUDO_E_INVALID_ARG), Get(cmd + "status/error/errCode"));
    EXPECT_EQ("The virtual machine is powered on.", Get(cmd + "status/error/errMsg"));
    for (const char *file : {"vm1.vmpl", "host.vmpl", "koru.dat", "KORU Resources", "vm1.ruxa"}) {
        EXPECT_NE(0, access(home.dir().file(std::string("vms/vm1/") + file).c_str(), F_OK)) << file;
    }
    EXPECT_EQ(0, access(cfgPath.c_str(), F_OK));
    EXPECT_EQ("poweredOn", Get(vmRoot + "rux/execState/val"));
    EXPECT_EQ("0", Get(vmRoot + "rux/cfgState/val/guestIsolation/dndDisable"));
}

}  // namespace

namespace {

// Host CD-ROM drives that the VM takes at power-on are unmounted once the VM process starts:
// the first drive for a drive that follows the host's, the named drive for one naming it;
// an image takes none.
class VMHSHostCDROMTest : public VMHSLaunchTest {
protected:
    void SetUp() override
    {
        VMHSLaunchTest::SetUp();
        ombrix::test::AddOpticalDrive(registry, "ACME", "First", false, 0, "disk3");
        ombrix::test::AddOpticalDrive(registry, "ACME", "Second", false, 0, "disk4");
        disks.AddDisk("disk3");
        disks.AddDisk("disk4");
    }
    std::vector<std::string> Unmounts()
    {
        std::vector<std::string> names;
        for (const auto &r : disks.requests()) {
            names.push_back(r.op + " " + r.name);
        }
        return names;
    }
    IORegistryFixture registry;
    DADiskArbitrationFixture disks;
};

TEST_F(VMHSHostCDROMTest, DrivesTheVMTakesAreUnmountedAfterTheStart)
{
    // The drive names follow the list: the second drive added is "cdrom0".
    struct Case {
        const char *devices;
        std::vector<std::string> unmounts;
    } cases[] = {
        {"ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"cdrom-raw\"\n"
         "ide1:0.fileName = \"auto detect\"\n",
         {"unmount whole disk4"}},
        {"ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"atapi-cdrom\"\n"
         "ide1:0.fileName = \"CDROM1\"\n",
         {"unmount whole disk3"}},
        {"ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"cdrom-raw\"\n"
         "ide1:0.fileName = \"cdrom1\"\nide1:0.startConnected = \"FALSE\"\n",
         {}},
        {"ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"cdrom-image\"\n"
         "ide1:0.fileName = \"disc.iso\"\n",
         {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.devices);
        size_t before = disks.requests().size();
        Manage({}, 0, std::string("config.version = \"8\"\n") + c.devices,
               "vm" + std::to_string(++n));
        ASSERT_EQ("ideDev", Get(vmRoot + "rux/cfgState/val/dev/#_ideDev1:0/class"));
        PowerOn();
        std::vector<std::string> all = Unmounts();
        EXPECT_EQ(c.unmounts, std::vector<std::string>(all.begin() + before, all.end()));
        std::string off = Power("powerOff");
        ASSERT_TRUE(RunUntil([&] { return Finished(off); }));
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }));
    }
}

}  // namespace

namespace {

// The VM process's answers to a power request reach the command: progress, a cancel (done), an
// error without id or text, and a request that vanishes before any answer.
TEST_F(VMHSLaunchTest, RequestStatusesReachTheCommand)
{
    Manage({"ombrix.test.fault=noAnswer"});
    auto powerOn = [&](std::string *request) {
        std::string cmd = Power("powerOn");
        EXPECT_TRUE(RunUntil([&] {
            std::vector<std::string> r = VMHSListElements(ctx, vmRoot + "rux/execState/req/");
            *request = r.empty() ? "" : r.back();
            return Get(vmRoot + "vmstate") == "online" && !request->empty() &&
                   Get(*request + "param/cmdPath") == cmd;
        }));
        return cmd;
    };
    auto answer = [&](const std::string &request,
                      const std::vector<std::pair<std::string, std::string>> &nodes) {
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        for (const auto &[rel, value] : nodes) {
            EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (request + rel).c_str(), value.c_str())) << rel;
        }
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    };
    auto clearNew = [&] { Dudo_Unset(ctx, (vmRoot + "rux/execState/new").c_str()); };

    std::string request;
    std::string cmd = powerOn(&request);
    answer(request, {{"status", "progress"}, {"status/progress", "40"}});
    ASSERT_TRUE(RunUntil([&] { return Get(cmd + "status/inProgress/percentDone") == "40"; }));
    EXPECT_EQ("inProgress", Get(cmd + "status"));
    EXPECT_EQ(1, BusyCount());
    answer(request, {{"status", "canceled"}});
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("done", Get(cmd + "status"));
    EXPECT_EQ(0, BusyCount());

    clearNew();
    cmd = powerOn(&request);
    answer(request, {{"status", "error"}});
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ(std::to_string(DUDO_E_FAIL), Get(cmd + "status/error/errCode"));
    EXPECT_EQ(Dudo_GetErrorText(DUDO_E_FAIL), Get(cmd + "status/error/errMsg"));

    clearNew();
    cmd = powerOn(&request);
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, request.c_str()));
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ(std::to_string(DUDO_E_NO_PEER), Get(cmd + "status/error/errCode"));
    EXPECT_EQ("Cannot find a valid peer process to connect to", Get(cmd + "status/error/errMsg"));
    EXPECT_EQ(0, BusyCount());
}

// Two VM processes: one posts requests of its own that name the other VM's pending power-on,
// answered as failed or taken back. The host copies no answer outside the VM whose process
// gave it: the other VM's command waits for its own process.
TEST_F(VMHSLaunchTest, AVMProcessAnswersOnlyItsOwnVMsCommands)
{
    for (const char *mode : {"error", "unset"}) {
        SCOPED_TRACE(mode);
        std::string other = Manage({"ombrix.test.fault=noAnswer"}, 0, "config.version = \"8\"\n",
                                   std::string("other-") + mode);
        std::string otherCmd = Power("powerOn");
        std::string otherRequest;
        ASSERT_TRUE(RunUntil([&] {
            std::vector<std::string> r = VMHSListElements(ctx, other + "rux/execState/req/");
            otherRequest = r.empty() ? "" : r.back();
            return Get(other + "vmstate") == "online" && !otherRequest.empty() &&
                   Get(otherRequest + "param/cmdPath") == otherCmd;
        }));

        LogCapture log;
        Manage({std::string("ombrix.test.forgedRequest=") + mode + ":" + otherCmd}, 0,
               "config.version = \"8\"\n", std::string("meddler-") + mode);
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        const std::string refused = "names the command " + otherCmd + ", not one of its VM's";
        ASSERT_TRUE(RunUntil([&] { return log.contains(refused) || Finished(otherCmd); }));
        EXPECT_FALSE(Finished(otherCmd)) << Get(otherCmd + "status/error/errMsg");

        // The other VM's own process still answers its command.
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (otherRequest + "status").c_str(), "done"));
        ASSERT_TRUE(RunUntil([&] { return Finished(otherCmd); }));
        EXPECT_EQ("done", Get(otherCmd + "status"));
    }
}

// A running VM's configuration request goes to its process, which writes the file; the
// command's input, stored outside the mount, is read outside that commit.
TEST_F(VMHSLaunchTest, AConfigurationChangeOfARunningVMReachesItsProcess)
{
    Manage();
    PowerOn();
    std::string cmd = NewCmd(vmRoot);
    std::string in = cmd + "op/setCfgState/in/val";
    ASSERT_EQ(DUDO_S_OK,
              Dudo_CopyTreeCommit(ctx, (vmRoot + "rux/cfgState/val").c_str(), in.c_str()));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), "setCfgState"));
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (in + "/annotation").c_str(), "running note"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    EXPECT_EQ("running note", Get(vmRoot + "rux/cfgState/val/annotation"));
    std::ifstream file(cfgPath);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(std::string::npos, text.str().find("annotation = \"running note\""));
}

// The remote devices a configuration request names reach the VM process element by element.
TEST_F(VMHSLaunchTest, AConfigurationChangeHandsItsRemoteDevicesToTheProcess)
{
    Manage({}, 0,
           "config.version = \"8\"\n"
           "floppy0.present = \"TRUE\"\n"
           "floppy0.startConnected = \"FALSE\"\n");
    PowerOn();
    auto floppyState = [&] {
        for (const std::string &dev : VMHSListElements(ctx, vmRoot + "rux/remDev/")) {
            if (Get(dev + "key") == "floppy0") {
                return Get(dev + "connectState/val");
            }
        }
        return std::string();
    };
    ASSERT_TRUE(RunUntil([&] { return floppyState() == "disconnected"; }));
    std::string cmd = NewCmd(vmRoot);
    std::string in = cmd + "op/setCfgState/in/";
    std::string val = vmRoot + "rux/cfgState/val";
    ASSERT_EQ(DUDO_S_OK, Dudo_CopyTreeCommit(ctx, val.c_str(), (in + "val").c_str()));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), "setCfgState"));
    char rel[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, (in + "remDev/#").c_str(), rel));
    EXPECT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, rel, element));
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (std::string(element) + "key").c_str(), "floppy0"));
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (std::string(element) + "connected").c_str(), "1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    EXPECT_TRUE(RunUntil([&] { return floppyState() == "connected"; })) << floppyState();
}

// Host services started without OMBRIX_RUX_FULLPATH, the VM process installed in the
// product's folder below the host root.
class VMHSInstalledLaunchTest : public VMHSLaunchTest {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(home.path() + kProductFolder);
        ASSERT_EQ(0, symlink(OMBRIX_RUX, Installed().c_str())) << strerror(errno);
        VMHSLaunchTest::SetUp();
    }
    std::string Installed() const { return home.path() + kProductFolder + "/ombrix-rux"; }

    static constexpr const char *kProductFolder = "/Library/Application Support/Ombrix Halvar";
    ScopedEnv noOverride{"OMBRIX_RUX_FULLPATH", NULL};
    ScopedEnv noDeveloper{"VMDEVEL", NULL};
};

TEST_F(VMHSInstalledLaunchTest, TheInstalledVMProcessIsLaunched)
{
    EXPECT_EQ(Installed(), Get(hostRoot + "setup/ruxFilePath/release"));
    Manage();
    PowerOn();
    std::vector<std::string> argv = ReadLines(argvLog);
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(Installed(), argv[0]);
    std::string off = Power("powerOff");
    ASSERT_TRUE(RunUntil([&] { return Finished(off); }));
    EXPECT_EQ("done", Get(off + "status"));
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }));
}

// The executable follows the VM's monitor type, and the release debugging preference.
TEST_F(VMHSLaunchTest, TheExecutableFollowsTheMonitorType)
{
    Manage();
    for (const char *kind : {"release", "debug", "stats"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (hostRoot + "setup/ruxFilePath/" + kind).c_str(),
                                      (std::string("/opt/") + kind).c_str()));
    }
    struct Case {
        const char *monitorType;  // NULL: unset
        bool releaseDebugging;
        const char *executable;
    } cases[] = {
        {NULL, false, "/opt/release"},   {"release", false, "/opt/release"},
        {"debug", false, "/opt/debug"},  {"stats", false, "/opt/stats"},
        {"release", true, "/opt/debug"}, {NULL, true, "/opt/debug"},
        {"stats", true, "/opt/stats"},
    };
    std::string node = vmRoot + "rux/cfgState/val/opt/monitorType";
    Preference_IDontWantPoll();
    Preference_Init();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.monitorType != NULL ? c.monitorType : "unset") +
                     (c.releaseDebugging ? " with release debugging" : ""));
        if (c.monitorType != NULL) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, node.c_str(), c.monitorType));
        } else {
            Dudo_Unset(ctx, node.c_str());
        }
        Preference_SetFromString(c.releaseDebugging ? "pref.releaseDebuggingEnabled=TRUE"
                                                    : "pref.releaseDebuggingEnabled=FALSE",
                                 TRUE);
        char *type = NULL;
        char *exe = NULL;
        ASSERT_EQ(DUDO_S_OK, VMHSGetRUX(state, cfgPath.c_str(), &type, NULL, &exe));
        EXPECT_STREQ(c.executable, exe);
        if (c.monitorType != NULL) {
            EXPECT_STREQ(c.monitorType, type);
        }
        free(type);
        free(exe);
    }
    Preference_Exit();
}

}  // namespace

namespace {

// A VM process stand-in started directly by the test, killed with the test if still there.
struct RuxChild {
    pid_t pid = -1;
    ~RuxChild()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, NULL, 0);
        }
    }
};

// Starts the stand-in on the socket name with one fault switch and waits for its ready byte.
void StartRux(RuxChild *child, const std::string &socket, const std::string &cfg,
              const std::string &fault)
{
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    std::string ready = "pipe=" + socket + ";readyEvent=" + std::to_string(fds[1]);
    std::string faultSwitch = "ombrix.test.fault=" + fault;
    child->pid = fork();
    if (child->pid == 0) {
        fcntl(fds[1], F_SETFD, 0);
        execl(OMBRIX_RUX, OMBRIX_RUX, "-s", faultSwitch.c_str(), "-@", ready.c_str(), cfg.c_str(),
              (char *)NULL);
        _exit(127);
    }
    close(fds[1]);
    char byte = 0;
    ssize_t n;
    while ((n = read(fds[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    close(fds[0]);
    ASSERT_EQ(1, n) << "no ready byte from the stand-in";
}

// A connected socket, or -1 with errno set.
int ConnectTo(const std::string &socketPath)
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd != -1 && connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// A process started with "dropMounting" takes a connection, hangs up and leaves.
void LeaveAtConnection(RuxChild *child, const std::string &socketPath)
{
    int fd = ConnectTo(socketPath);
    ASSERT_NE(-1, fd) << strerror(errno);
    ASSERT_EQ(child->pid, waitpid(child->pid, NULL, 0));
    child->pid = -1;
    close(fd);
}

// A first process for cfgBefore leaving only after its successor for cfgAfter started on the
// same socket name.
void LeaveAfterSuccessorStarted(RuxChild *after, const std::string &socketPath,
                                const std::string &cfgBefore, const std::string &cfgAfter,
                                const std::string &afterFault)
{
    RuxChild before;
    ASSERT_NO_FATAL_FAILURE(StartRux(&before, socketPath, cfgBefore, "dropMounting"));
    // Queued at the first process before the successor binds the name.
    int toBefore = ConnectTo(socketPath);
    ASSERT_NE(-1, toBefore) << strerror(errno);
    ASSERT_NO_FATAL_FAILURE(StartRux(after, socketPath, cfgAfter, afterFault));
    ASSERT_EQ(before.pid, waitpid(before.pid, NULL, 0));
    before.pid = -1;
    close(toBefore);
}

// A resume right after a suspend starts the VM's next process on the same socket name while
// the one before may still be leaving: that one's exit must leave the new name alone.
TEST(VMHSRelaunchTest, AVMProcessLeavingAfterItsSuccessorStartedKeepsTheSuccessorsSocket)
{
    ombrix::test::SandboxHome home;
    std::string socketPath = home.path() + "/rux-socket";
    std::string cfgBefore = home.dir().write("before/vm1.rux", "config.version = \"8\"\n");
    std::string cfgAfter = home.dir().write("after/vm1.rux", "config.version = \"8\"\n");
    RuxChild after;
    ASSERT_NO_FATAL_FAILURE(
        LeaveAfterSuccessorStarted(&after, socketPath, cfgBefore, cfgAfter, "none"));

    int toAfter = ConnectTo(socketPath);
    EXPECT_NE(-1, toAfter) << "the successor's socket is gone: " << strerror(errno);
    if (toAfter != -1) {
        close(toAfter);
    }
}

// The automation socket's folder is the process's own, the run folder's link to it the VM's: a
// process leaving after its successor started leaves the successor's link and "configFile".
TEST(VMHSRelaunchTest, AVMProcessLeavingAfterItsSuccessorStartedKeepsTheSuccessorsAutomationLink)
{
    ombrix::test::SandboxHome home;
    std::string socketPath = home.path() + "/rux-socket";
    std::string cfg = home.dir().write("vm1/vm1.rux", "config.version = \"8\"\n");
    char *link = CnxUnix_CfgDir(cfg.c_str(), 0);
    ASSERT_NE(nullptr, link);
    std::string runLink = link;
    free(link);
    RuxChild after;
    ASSERT_NO_FATAL_FAILURE(
        LeaveAfterSuccessorStarted(&after, socketPath, cfg, cfg, "dropMounting"));

    int automation = CnxUnix_ConnectSocket(cfg.c_str(), "testAutomation-fd");
    EXPECT_NE(-1, automation) << "the successor's automation link is gone";
    if (automation >= 0) {
        close(automation);
    }
    std::error_code error;
    std::filesystem::path folder = std::filesystem::read_symlink(runLink, error);
    char configLink[PATH_MAX];
    CnxUnix_ConfigFilePath(folder.c_str(), configLink);
    EXPECT_EQ(cfg, std::filesystem::read_symlink(configLink, error).string()) << error.message();

    // Alone, the successor takes its link and its folder with it.
    ASSERT_NO_FATAL_FAILURE(LeaveAtConnection(&after, socketPath));
    struct stat st;
    EXPECT_NE(0, lstat(runLink.c_str(), &st)) << "the run link outlived its process";
    EXPECT_FALSE(std::filesystem::exists(folder, error)) << folder;
}

}  // namespace

namespace {

// The VM process a host left behind (killed while the VM started) is the one the next host's
// power-on attaches to: no second process is started for the VM.
TEST_F(VMHSLaunchTest, AVMProcessLeftByAnEarlierHostIsAttachedInsteadOfStartingASecond)
{
    Manage({kShortReconnectWait});
    char *id = DudoVmCfg_HashConfigFile(cfgPath.c_str(), state->hostId);
    char *dir = Util_GetSafeTmpDir(TRUE);
    ASSERT_NE(nullptr, id);
    ASSERT_NE(nullptr, dir);
    std::string socketPath = std::string(dir) + "/rux" + id;
    free(id);
    free(dir);
    RuxChild left;
    ASSERT_NO_FATAL_FAILURE(StartRux(&left, socketPath, cfgPath, "none"));

    PowerOn();
    // The host's connection is to that process: when it goes, the VM goes offline.
    kill(left.pid, SIGKILL);
    waitpid(left.pid, NULL, 0);
    left.pid = -1;
    EXPECT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }))
        << "the VM runs in a second process";
}

}  // namespace
