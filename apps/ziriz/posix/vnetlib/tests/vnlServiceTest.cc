// The service daemons against their stand-ins: pid files, status, stop, start and restart.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vnetlibTestSupport.h"

using namespace vnltest;
using ombrix::test::ScopedEnv;

namespace {

class ServiceTest : public VnetlibTest {
protected:
    ServiceTest()
    {
        // Detached stand-ins become children of this process, so they can be reaped here.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        Mkdirs("/var/run");
        Mkdirs("/argv");
    }
    ~ServiceTest() override
    {
        for (pid_t pid : started_) {
            kill(pid, SIGKILL);
            waitpid(pid, NULL, 0);
        }
    }

    void LoadWithDaemons(const std::string &records = "")
    {
        Load(std::string("answer BINDIR ") + ZIRIZ_DAEMONS_BINDIR + "\n" + records);
    }

    void WritePidFile(int vnet, ServiceName service, const std::string &contents)
    {
        Write(PidFile(vnet, service), contents);
    }

    // The pid a started stand-in wrote, remembered for the clean-up.
    pid_t StartedPid(int vnet, ServiceName service)
    {
        Bool missing;
        pid_t pid = VNLExtractPidFromFile(PidFile(vnet, service).c_str(), &missing);
        if (pid > 0) {
            started_.push_back(pid);
        }
        return pid;
    }

    // Waits for a child that the stop should have ended; its wait status.
    int Reap(pid_t pid)
    {
        int status = 0;
        EXPECT_EQ(pid, waitpid(pid, &status, 0));
        std::erase(started_, pid);
        return status;
    }

    bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

    // The stand-ins get a fixed environment: they take their mode from a file.
    void SetPeerMode(const char *mode) { Write(Host("/ziriz-peer-mode"), mode); }

    std::vector<pid_t> started_;
};

TEST_F(ServiceTest, PidFileNamesFollowTheTable)
{
    LoadWithDaemons("answer NETIFUP_PROGRAM other\nanswer DHCP_PROGRAM ../../etc/passwd\n"
                    "answer NAT_PROGRAM my-natd\nanswer RUNDIR var/run\n");
    const std::pair<ServiceName, std::string> names[] = {
        {VNET_SERVICE_BRIDGE, "/var/run/ziriz-bridge-8.pid"},
        {VNET_SERVICE_NETIFUP, "/var/run/ziriz-netif-ziriz8.pid"},
        {VNET_SERVICE_DHCP, "/var/run/ziriz-dhcpd-ziriz8.pid"},
        {VNET_SERVICE_NAT, "/var/run/my-natd-ziriz8.pid"},
        {VNET_SERVICE_NETDETECT, "/var/run/ziriz-detect.pid"},
    };
    for (const auto &[service, name] : names) {
        EXPECT_EQ(Host(name), PidFile(8, service)) << service;
    }
    char *path = NULL;
    EXPECT_FALSE(VNLGetPidFilename(8, VNET_SERVICE_UNKNOWN, &path, NULL));
    EXPECT_STREQ("DHCP", VNLLookupDescStringForServiceID(VNET_SERVICE_DHCP));
    EXPECT_STREQ("", VNLLookupDescStringForServiceID(VNET_SERVICE_UNKNOWN));
    EXPECT_EQ(VNET_OPTION_HOSTONLY_ADAPTER, VNLLookupConfigOptionForServiceID(VNET_SERVICE_NETIFUP));
    std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("Ignoring DHCP_PROGRAM value: ../../etc/passwd"));
    EXPECT_NE(std::string::npos, log.find("Ignoring RUNDIR value: var/run"));
}

TEST_F(ServiceTest, PidFilesThatNameNoDaemon)
{
    LoadWithDaemons();
    pid_t exited = fork();
    if (exited == 0) {
        _exit(0);
    }
    waitpid(exited, NULL, 0);
    pid_t unrelated = fork();  // a live process of another program
    if (unrelated == 0) {
        pause();
        _exit(0);
    }
    started_.push_back(unrelated);
    const struct {
        std::string contents;  // empty: no pid file
        uint32 status;
        bool stop;
    } cases[] = {
        {"", VNL_SERVICE_STATUS_STOPPED, true},
        {"abc\n", VNL_SERVICE_STATUS_UNKNOWN, false},
        {"1\n", VNL_SERVICE_STATUS_UNKNOWN, false},
        {"0\n", VNL_SERVICE_STATUS_UNKNOWN, false},
        {"-5\n", VNL_SERVICE_STATUS_UNKNOWN, false},
        {"2147483648\n", VNL_SERVICE_STATUS_UNKNOWN, false},
        {std::string(300, '7') + "\n", VNL_SERVICE_STATUS_UNKNOWN, false},
        {std::to_string(exited) + "\n", VNL_SERVICE_STATUS_STOPPED, true},
        {std::to_string(unrelated) + "\n", VNL_SERVICE_STATUS_STOPPED, true},
        {std::to_string(unrelated) + "\nmore\n", VNL_SERVICE_STATUS_STOPPED, true},
    };
    for (const auto &c : cases) {
        std::string pidFile = PidFile(3, VNET_SERVICE_DHCP);
        unlink(pidFile.c_str());
        if (!c.contents.empty()) {
            WritePidFile(3, VNET_SERVICE_DHCP, c.contents);
        }
        EXPECT_EQ(c.status, VNLServiceStatus(3, VNET_SERVICE_DHCP)) << c.contents;
        EXPECT_EQ(c.stop, VNLServiceStop(3, VNET_SERVICE_DHCP) != FALSE) << c.contents;
        EXPECT_EQ(!c.stop && !c.contents.empty(), Exists(pidFile)) << c.contents;
    }
    EXPECT_EQ(0, kill(unrelated, 0)) << "an unrelated process was signalled";
    EXPECT_EQ(0, waitpid(unrelated, NULL, WNOHANG));
}

TEST_F(ServiceTest, HexadecimalPidsAreRead)
{
    Load();
    Bool missing = TRUE;
    std::string path = Write(Host("/var/run/x.pid"), "0x10\n");
    EXPECT_EQ(16, VNLExtractPidFromFile(path.c_str(), &missing));
    EXPECT_FALSE(missing);
    EXPECT_EQ(0, VNLExtractPidFromFile(Host("/var/run/none.pid").c_str(), &missing));
    EXPECT_TRUE(missing);
}

TEST_F(ServiceTest, StartStatusStopOfEachDaemon)
{
    LoadWithDaemons();
    const std::string cfg = ConfigDir() + "/ziriz5";
    const struct {
        ServiceName service;
        const char *name;
        std::vector<std::string> args;  // after the path; "FD" and "PID" stand for the run's
    } cases[] = {
        {VNET_SERVICE_DHCP, "ziriz-dhcpd",
         {"-s", "FD", "-cf", cfg + "/dhcpd.conf", "-lf",
          Host("/var/db/ombrix/ziriz-dhcpd-ziriz5.leases"), "-pf", "PID", "ziriz5"}},
        {VNET_SERVICE_NAT, "ziriz-natd",
         {"-s", "FD", "-d", "PID", "-m", cfg + "/nat.mac", "-c", cfg + "/nat.conf"}},
        {VNET_SERVICE_NETDETECT, "ziriz-detect", {"-s", "FD", "-d", "PID"}},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(VNLServiceStart(5, c.service)) << c.name;
        pid_t pid = StartedPid(5, c.service);
        ASSERT_GT(pid, 1) << c.name;
        EXPECT_EQ(VNL_SERVICE_STATUS_RUNNING, VNLServiceStatus(5, c.service)) << c.name;

        std::string argv = ReadFile(Host("/argv/") + c.name + ".argv");
        std::string expected = std::string(ZIRIZ_DAEMONS_BINDIR) + "/" + c.name + "\n";
        std::string fd = argv.substr(expected.size() + 3, argv.find('\n', expected.size() + 3) -
                                                              expected.size() - 3);
        for (std::string arg : c.args) {
            arg = arg == "FD" ? fd : arg == "PID" ? PidFile(5, c.service) : arg;
            expected += arg + "\n";
        }
        EXPECT_EQ(expected, argv) << c.name;
        EXPECT_EQ(fd.find_first_not_of("0123456789"), std::string::npos) << fd;

        EXPECT_TRUE(VNLServiceStop(5, c.service)) << c.name;
        EXPECT_FALSE(Exists(PidFile(5, c.service))) << c.name;
        int status = Reap(pid);
        EXPECT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(VNL_SERVICE_STATUS_STOPPED, VNLServiceStatus(5, c.service)) << c.name;
    }
    std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("Child process wrote status value: 1"));
    EXPECT_NE(std::string::npos, log.find("VNLServiceStart - Child process started"));
    // A stand-in that quit on SIGTERM stays a zombie until reaped: that counts as stopped.
    EXPECT_EQ(std::string::npos, log.find("Timeout expired"));
}

TEST_F(ServiceTest, ADaemonIgnoringTermIsKilled)
{
    LoadWithDaemons();
    SetPeerMode("ignoreterm");
    ASSERT_TRUE(VNLServiceStart(1, VNET_SERVICE_NAT));
    pid_t pid = StartedPid(1, VNET_SERVICE_NAT);
    ASSERT_GT(pid, 1);
    EXPECT_TRUE(VNLServiceStop(1, VNET_SERVICE_NAT));
    int status = Reap(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(Exists(PidFile(1, VNET_SERVICE_NAT)));
    EXPECT_NE(std::string::npos,
              LogText().find("Timeout expired while waiting for NAT service daemon, pid: " +
                             std::to_string(pid) + " to quit"));
}

TEST_F(ServiceTest, StartsThatFail)
{
    LoadWithDaemons();
    {
        SetPeerMode("silent");
        EXPECT_FALSE(VNLServiceStart(1, VNET_SERVICE_DHCP));
        EXPECT_NE(std::string::npos,
                  LogText().find("Daemon process did not report status, returning failure"));
        SetPeerMode("");
    }
    EXPECT_FALSE(VNLServiceStart(1, VNET_SERVICE_BRIDGE));
    EXPECT_NE(std::string::npos, LogText().find("VNLServiceStart - Memory allocation error"));
    EXPECT_FALSE(VNLServiceStart(1, VNET_SERVICE_UNKNOWN));
    EXPECT_NE(std::string::npos, LogText().find("Invalid service name 0"));

    ASSERT_TRUE(VNL_VnetCfgAddAnswer("BINDIR", Host("/nowhere").c_str()));
    EXPECT_FALSE(VNLServiceStart(1, VNET_SERVICE_DHCP));
    EXPECT_NE(std::string::npos, LogText().find("exec(): Error while starting daemon: " +
                                                Host("/nowhere") + "/ziriz-dhcpd, error: 2"));

    // A relative or climbing BINDIR is ignored as RUNDIR is: the configuration folder serves,
    // then the build's folder.
    for (const std::string dir :
         {std::string("relative/bin"), std::string(ZIRIZ_DAEMONS_BINDIR) + "/../bin"}) {
        ASSERT_TRUE(VNL_VnetCfgAddAnswer("BINDIR", dir.c_str()));
        EXPECT_TRUE(VNLServiceStart(1, VNET_SERVICE_DHCP)) << dir;
        EXPECT_NE(std::string::npos, LogText().find("Ignoring BINDIR value: " + dir)) << dir;
        pid_t pid = StartedPid(1, VNET_SERVICE_DHCP);
        EXPECT_EQ(0u, ReadFile(Host("/argv/ziriz-dhcpd.argv"))
                          .find(std::string(ZIRIZ_DAEMONS_BINDIR) + "/ziriz-dhcpd\n"))
            << dir;
        EXPECT_TRUE(VNLServiceStop(1, VNET_SERVICE_DHCP)) << dir;
        if (pid > 0) {
            Reap(pid);
        }
    }
}

// Without a BINDIR answer the daemons are found where the install puts them (the
// configuration folder) and, when it holds none, where the build put them.
TEST_F(ServiceTest, DaemonsAreFoundWithoutABinDirAnswer)
{
    Load("");
    const std::string installed = ConfigDir() + "/ziriz-natd";
    const struct {
        bool install;
        std::string program;
    } cases[] = {
        {false, std::string(ZIRIZ_DAEMONS_BINDIR) + "/ziriz-natd"},
        {true, installed},
    };
    for (const auto &c : cases) {
        if (c.install) {
            std::filesystem::copy_file(std::string(ZIRIZ_DAEMONS_BINDIR) + "/ziriz-natd",
                                       installed);
        }
        ASSERT_TRUE(VNLServiceStart(2, VNET_SERVICE_NAT)) << c.program;
        pid_t pid = StartedPid(2, VNET_SERVICE_NAT);
        EXPECT_EQ(0u, ReadFile(Host("/argv/ziriz-natd.argv")).find(c.program + "\n"))
            << ReadFile(Host("/argv/ziriz-natd.argv"));
        EXPECT_EQ(VNL_SERVICE_STATUS_RUNNING, VNLServiceStatus(2, VNET_SERVICE_NAT)) << c.program;
        EXPECT_TRUE(VNLServiceStop(2, VNET_SERVICE_NAT)) << c.program;
        ASSERT_GT(pid, 1) << c.program;
        Reap(pid);
    }
}

// The daemons get the system's PATH and the host root, nothing of the caller's environment.
TEST_F(ServiceTest, DaemonsGetAFixedEnvironment)
{
    LoadWithDaemons();
    ScopedEnv loader("LD_OMBRIX_TEST", "1");
    ScopedEnv other("OMBRIX_TEST_UNLISTED", "1");
    ASSERT_TRUE(VNLServiceStart(3, VNET_SERVICE_NETDETECT));
    pid_t pid = StartedPid(3, VNET_SERVICE_NETDETECT);
    ASSERT_GT(pid, 1);
    std::string env = ReadFile(Host("/argv/ziriz-detect.env"));
    EXPECT_EQ("PATH=/usr/sbin:/usr/bin:/sbin:/bin\nOMBRIX_ROOT=" +
                  std::string(getenv("OMBRIX_ROOT")) + "\n",
              env);
    EXPECT_TRUE(VNLServiceStop(3, VNET_SERVICE_NETDETECT));
    Reap(pid);
}

TEST_F(ServiceTest, RestartFollowsStateAndConfiguration)
{
    LoadWithDaemons("answer VNET_2_DHCP yes\n");
    Bool running = TRUE, restarted = TRUE;
    EXPECT_TRUE(VNLRestartService(2, VNET_SERVICE_NAT, &running, &restarted, FALSE));
    EXPECT_FALSE(running);
    EXPECT_TRUE(restarted);  // untouched: nothing was done
    EXPECT_TRUE(VNLRestartService(2, VNET_SERVICE_NAT, &running, &restarted, TRUE));
    EXPECT_FALSE(restarted);  // NAT is not configured on vnet 2
    EXPECT_FALSE(VNLRestartService(2, VNET_SERVICE_NETDETECT, NULL, NULL, TRUE));

    ASSERT_TRUE(VNLRestartService(2, VNET_SERVICE_DHCP, &running, &restarted, TRUE));
    EXPECT_TRUE(restarted);
    pid_t first = StartedPid(2, VNET_SERVICE_DHCP);
    ASSERT_TRUE(VNLRestartService(2, VNET_SERVICE_DHCP, &running, &restarted, FALSE));
    EXPECT_TRUE(running);
    Reap(first);
    pid_t second = StartedPid(2, VNET_SERVICE_DHCP);
    EXPECT_NE(first, second);
    EXPECT_EQ(VNL_SERVICE_STATUS_RUNNING, VNLServiceStatus(2, VNET_SERVICE_DHCP));

    WritePidFile(2, VNET_SERVICE_NAT, "garbage\n");
    EXPECT_FALSE(VNLRestartService(2, VNET_SERVICE_NAT, &running, &restarted, TRUE));
}

}  // namespace
