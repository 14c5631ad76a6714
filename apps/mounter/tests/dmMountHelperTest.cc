// The privileged mount helper as it is installed: a set-user-ID root copy of it, run by the
// unprivileged user nobody, and the mounter program run by nobody with that helper in its
// bundle. What the helper refuses it refuses before it mounts anything, so these cases need
// no kernel facilities beyond root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../platform/appkitGtk/tests/privateDisplay.h"
#include "dmHelperProtocol.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

const uid_t kNobody = 65534;

// A copy of the mounter's bundle in a folder everybody may enter, its helper owned by root and
// set-user-ID; skipped without root.
class MountHelperTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "a set-user-ID helper needs root";
        }
        ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
        bundle = dir.file("DiskMounter.app");
        RunTool("cp -r '" OMBRIX_MOUNTER_BUNDLE "' '" + bundle + "'");
        helper = bundle + "/Contents/MacOS/" DISKMOUNTER_HELPER_NAME;
        ASSERT_EQ(0, chown(helper.c_str(), 0, 0));
        ASSERT_EQ(0, chmod(helper.c_str(), 04755));
        home = dir.file("home");
        ASSERT_EQ(0, mkdir(home.c_str(), 0755));
        ASSERT_EQ(0, chown(home.c_str(), kNobody, kNobody));
        // A disk only root may read.
        secret = dir.write("secret.vmdk", "# Disk DescriptorFile\n");
        ASSERT_EQ(0, chmod(secret.c_str(), 0600));
    }

    // The helper started by nobody with the given environment, its socket in *fd.
    pid_t StartHelper(int *fd, const std::vector<std::string> &environment)
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            return -1;
        }
        std::vector<char *> envp;
        for (const std::string &e : environment) {
            envp.push_back(const_cast<char *>(e.c_str()));
        }
        envp.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            umask(0);
            if (setgid(kNobody) == 0 && setuid(kNobody) == 0 && dup2(fds[1], 0) == 0 &&
                dup2(fds[1], 1) == 1) {
                char *const argv[] = {const_cast<char *>(helper.c_str()), nullptr};
                execve(helper.c_str(), argv, envp.data());
            }
            _exit(127);
        }
        close(fds[1]);
        *fd = fds[0];
        return pid;
    }

    // The mounter program run by nobody; its exit status, standard output and error.
    int RunMounter(const std::vector<std::string> &args, std::string *out, std::string *err)
    {
        std::string command = "cd / && env -i HOME='" + home + "' OMBRIX_ROOT='" + dir.path() +
                              "' /usr/sbin/runuser -p -u nobody -- '" + bundle + "/Contents/MacOS/DiskMounter'";
        for (const std::string &arg : args) {
            command += " '" + arg + "'";
        }
        const std::string outFile = dir.file("out"), errFile = dir.file("err");
        int status = system((command + " >'" + outFile + "' 2>'" + errFile + "'").c_str());
        *out = ReadFile(outFile);
        *err = ReadFile(errFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempDir dir;
    std::string bundle, helper, home, secret;
};

std::string Line(const std::vector<std::string> &fields)
{
    std::string line;
    EXPECT_TRUE(DiskMounterHelper_Encode(fields, &line));
    return line;
}

}  // namespace

// The helper gives up root before anything else, keeps it only to raise again, and refuses
// what the user who started it may not ask.
TEST_F(MountHelperTest, RunByAnotherUserItDropsRootFirstAndChecksEachRequest)
{
    int fd = -1;
    pid_t pid = StartHelper(&fd, {"OMBRIX_ROOT=" + dir.path(), "HOME=" + home, "PATH=/x"});
    ASSERT_GT(pid, 0);
    std::string line;
    ASSERT_TRUE(DiskMounterHelper_ReadLine(fd, &line));
    EXPECT_EQ("ready\troot", line) << "a set-user-ID helper can become root";

    // Real, effective, saved and file-system user: nobody but the saved one.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string uids, mask;
    for (std::string l; std::getline(status, l);) {
        if (l.rfind("Uid:", 0) == 0) {
            uids = l.substr(4);
        } else if (l.rfind("Umask:", 0) == 0) {
            mask = l.substr(6);
        }
    }
    EXPECT_EQ("\t0022", mask) << "the caller's mask of 0 is not root's";
    std::istringstream fields(uids);
    uid_t real = 1, effective = 1, saved = 1, fs = 1;
    fields >> real >> effective >> saved >> fs;
    EXPECT_EQ(kNobody, real);
    EXPECT_EQ(kNobody, effective);
    EXPECT_EQ(0u, saved);
    EXPECT_EQ(kNobody, fs);

    const std::string folder = dir.file("folder");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    const struct {
        std::vector<std::string> request;
        std::vector<std::string> answer;
    } cases[] = {
        {{"mount", secret}, {"failed", "Cannot read the disk: %s", "Permission denied"}},
        {{"mount", dir.file("absent.vmdk")},
         {"failed", "Cannot read the disk: %s", "No such file or directory"}},
        {{"mount", folder}, {"failed", "Not a disk file: %s", folder}},
        {{"mount", "disk.vmdk"}, {"failed", "The disk's path is not absolute: %s", "disk.vmdk"}},
        {{"unmount", folder}, {"failed", "No disk is mounted there: %s", folder}},
        {{"unmount", "relative"}, {"failed", "The path is not absolute: %s", "relative"}},
        {{"eject", "../sda"}, {"failed", "Not a device name: %s", "../sda"}},
        {{"format", "/dev/sda"}, {"failed", "Unknown request: %s", "format"}},
        {{"mount"}, {"failed", "Unknown request: %s", "mount"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request[0] + " " + (c.request.size() > 1 ? c.request[1] : ""));
        ASSERT_TRUE(DiskMounterHelper_WriteLine(fd, Line(c.request)));
        ASSERT_TRUE(DiskMounterHelper_ReadLine(fd, &line));
        EXPECT_EQ(c.answer, DiskMounterHelper_Decode(line));
    }
    // A line longer than any request ends it.
    ASSERT_TRUE(DiskMounterHelper_WriteLine(fd, std::string(DISKMOUNTER_HELPER_MAX_LINE + 1, 'x')));
    EXPECT_FALSE(DiskMounterHelper_ReadLine(fd, &line));
    close(fd);
    int waited = -1;
    ASSERT_EQ(pid, waitpid(pid, &waited, 0));
    EXPECT_TRUE(WIFEXITED(waited)) << waited;
}

// The pair as installed: nobody runs the mounter, which starts the helper of its bundle. The
// mounter says why, and the helper judged with nobody's rights, not root's.
TEST_F(MountHelperTest, RunByAnotherUserTheMounterReportsTheHelpersRefusals)
{
    std::string out, err;
    EXPECT_EQ(1, RunMounter({"--mount", secret}, &out, &err));
    EXPECT_EQ("", out);
    EXPECT_EQ(secret + ": Cannot read the disk: Permission denied\n", err);

    EXPECT_EQ(1, RunMounter({"--unmount", dir.path()}, &out, &err));
    EXPECT_EQ(dir.path() + ": No disk is mounted there: " + dir.path() + "\n", err);

    // Its log is nobody's, in nobody's home; the helper's lines are in it.
    const std::string log = home + "/Library/Logs/DiskMounter/diskMounter.log";
    struct stat st;
    ASSERT_EQ(0, stat(log.c_str(), &st));
    EXPECT_EQ(kNobody, st.st_uid);
    EXPECT_NE(std::string::npos, ReadFile(log).find(DISKMOUNTER_HELPER_NAME ": "));

    // A mounter left set-user-ID root by an older installation runs as nobody all the same.
    const std::string program = bundle + "/Contents/MacOS/DiskMounter";
    ASSERT_EQ(0, chmod(program.c_str(), 04755));
    ASSERT_EQ(0, unlink(log.c_str()));
    EXPECT_EQ(1, RunMounter({"--mount", secret}, &out, &err));
    EXPECT_EQ(secret + ": Cannot read the disk: Permission denied\n", err);
    ASSERT_EQ(0, stat(log.c_str(), &st));
    EXPECT_EQ(kNobody, st.st_uid);
}

// Without the set-user-ID installation the helper cannot become root, and the mounter says so.
TEST_F(MountHelperTest, WithoutTheSetUserIdInstallationEveryMountNeedsRoot)
{
    ASSERT_EQ(0, chmod(helper.c_str(), 0755));
    const std::string disk = dir.write("open.vmdk", "# Disk DescriptorFile\n");
    std::string out, err;
    EXPECT_EQ(1, RunMounter({"--mount", disk}, &out, &err));
    EXPECT_EQ(disk + ": You must have root privileges to perform this action.\n", err);
}

// On a display the mounter run by nobody, with the set-user-ID helper in its bundle, shows the
// window of the disks it could not mount: the toolkit runs in an ordinary process. Its entry
// in the process table is nobody's, in nobody's scope.
TEST_F(MountHelperTest, OnADisplayTheMounterRunByAnotherUserShowsItsWindow)
{
    for (const char *tool : {"Xvfb", "xdotool"}) {
        if (CommandOutput(std::string("command -v ") + tool).empty()) {
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
        }
    }
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty());
    const std::string runtime = home + "/run";
    ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));
    ASSERT_EQ(0, chown(runtime.c_str(), kNobody, kNobody));
    const std::string program = bundle + "/Contents/MacOS/DiskMounter";
    std::vector<std::string> environment = {"HOME=" + home, "DISPLAY=" + display.name(),
                                            "XDG_RUNTIME_DIR=" + runtime, "OMBRIX_ROOT=" + home, "NO_AT_BRIDGE=1",
                                            "GDK_BACKEND=x11", "PATH=/usr/bin:/bin"};
    std::vector<char *> envp;
    for (std::string &e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir("/") == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0) {
            char *const argv[] = {const_cast<char *>(program.c_str()),
                                  const_cast<char *>(secret.c_str()), nullptr};
            execve(program.c_str(), argv, envp.data());
        }
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string shown;
    int status = -1;
    bool ended = false;
    for (int i = 0; i < 600 && shown.empty() && !ended; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shown = CommandOutput("DISPLAY='" + display.name() +
                              "' xdotool search --name '^Disks that could not be mounted$' "
                              "2>/dev/null");
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    const std::string table = home + "/var/run/ombrix/" + std::to_string(kNobody) + "/ombrix-processes";
    std::string entries =
        CommandOutput("stat -c '%u' '" + table + "'/* '" + table + "' 2>&1 | sort -u");
    if (!ended) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    EXPECT_FALSE(ended) << "the mounter ended first: " << status;
    EXPECT_FALSE(shown.empty()) << ReadFile(home + "/Library/Logs/DiskMounter/diskMounter.log");
    EXPECT_EQ(std::to_string(kNobody), entries);
}
