#include "hostinfoDaemon.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "log.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// Waits (bounded) until the daemon wrote its whole output file, marked by a last line "end".
std::string WaitForOutput(const std::string &path)
{
    for (int i = 0; i < 500; i++) {
        std::string text = ReadFile(path);
        if (text.size() >= 4 && text.compare(text.size() - 4, 4, "end\n") == 0) {
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

// Starts /bin/sh -c script as a daemon.
Bool DaemonizeShell(const std::string &script, HostinfoDaemonizeFlags flags, const char *pidPath)
{
    const char *args[] = {"sh", "-c", script.c_str(), NULL};
    return Hostinfo_Daemonize("/bin/sh", args, flags, pidPath, NULL, 0);
}

// Log and Warning in the test's own process are collected; from any other process (the
// daemon's children before exec) each call only appends its format to a file, with calls
// that are safe after a fork.
class ChildLogMarks {
public:
    explicit ChildLogMarks(const std::string &path)
    {
        snprintf(Path(), PATH_MAX, "%s", path.c_str());
        Pid() = getpid();
        Text().clear();
        Log_RegisterBasicFunctions(Hook, Hook);
    }
    ~ChildLogMarks() { LogToStderr(); }
    static const std::string &parentText() { return Text(); }

private:
    static char *Path()
    {
        static char path[PATH_MAX];
        return path;
    }
    static pid_t &Pid()
    {
        static pid_t pid;
        return pid;
    }
    static std::string &Text()
    {
        static std::string text;
        return text;
    }
    static void Hook(const char *fmt, va_list args)
    {
        if (getpid() != Pid()) {
            int fd = open(Path(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                ssize_t written = write(fd, fmt, strlen(fmt));
                (void)written;
                close(fd);
            }
            return;
        }
        char line[1024];
        vsnprintf(line, sizeof line, fmt, args);
        Text() += line;
    }
};

}  // namespace

// The children between fork and exec must not log: another thread of the caller may hold
// the log's lock or the allocator's, and the log's descriptor is closed there. Their
// failures are reported to the caller, which logs them.
TEST(HostinfoDaemonize, ChildrenLeaveTheirFailuresToTheCallersLog)
{
    TempDir dir;
    std::string marks = dir.file("child-log");
    std::string missing = dir.file("nothing");
    std::string badPid = dir.file("missing/daemon.pid");
    struct Case {
        const char *name;
        std::string path;
        const char *pidPath;
        std::string logged;
    } cases[] = {
        {"exec fails", missing, NULL,
         "Hostinfo_Daemonize: Couldn't exec " + missing + ", error 2.\n"},
        {"pid file fails", "/bin/sh", badPid.c_str(),
         "Hostinfo_Daemonize: Couldn't open PID path [" + badPid + "], error 2.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(marks.c_str());
        ChildLogMarks hook(marks);
        const char *args[] = {"sh", "-c", "exit 0", NULL};
        errno = 0;
        EXPECT_FALSE(Hostinfo_Daemonize(c.path.c_str(), args, HOSTINFO_DAEMONIZE_DEFAULT, c.pidPath,
                                        NULL, 0));
        EXPECT_EQ(errno, ENOENT);
        EXPECT_NE(ChildLogMarks::parentText().find(c.logged), std::string::npos)
            << ChildLogMarks::parentText();
        // A child logs before it reports, and the call returns after the report.
        EXPECT_EQ(ReadFile(marks), "");
    }
}

TEST(HostinfoDaemonize, MissingProgramFailsWithENOENTAndLeavesNoPidFile)
{
    TempDir dir;
    std::string pidPath = dir.file("daemon.pid");
    const char *args[] = {"nothing", NULL};
    errno = 0;
    EXPECT_FALSE(Hostinfo_Daemonize(dir.file("nothing").c_str(), args, HOSTINFO_DAEMONIZE_DEFAULT,
                                    pidPath.c_str(), NULL, 0));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(access(pidPath.c_str(), F_OK), 0);
}

TEST(HostinfoDaemonize, PidFileHoldsTheDaemonsPidWithMode0644)
{
    TempDir dir;
    std::string pidPath = dir.file("daemon.pid");
    std::string out = dir.file("out");
    mode_t old = umask(022);
    ASSERT_TRUE(DaemonizeShell("echo $$ > " + out + "; echo end >> " + out,
                               HOSTINFO_DAEMONIZE_DEFAULT, pidPath.c_str()));
    umask(old);
    std::string text = WaitForOutput(out);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(ReadFile(pidPath), text.substr(0, text.find('\n') + 1));
    struct stat st;
    ASSERT_EQ(stat(pidPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(HostinfoDaemonize, UnwritablePidPathFailsAndTheProgramDoesNotRun)
{
    TempDir dir;
    std::string out = dir.file("out");
    std::string pidPath = dir.file("missing/daemon.pid");
    errno = 0;
    EXPECT_FALSE(DaemonizeShell("echo ran > " + out, HOSTINFO_DAEMONIZE_DEFAULT, pidPath.c_str()));
    EXPECT_EQ(errno, ENOENT);
    // The daemon child reports the failure instead of starting the program, and the call
    // returns only after that report.
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST(HostinfoDaemonize, DetachesFromTheSessionAndStandardDescriptors)
{
    TempDir dir;
    std::string out = dir.file("out");
    std::string script = "readlink /proc/$$/fd/0 > " + out + "; readlink /proc/$$/cwd >> " + out +
                         "; read -r p c s pp g sid rest < /proc/$$/stat; echo $sid >> " + out +
                         "; echo end >> " + out;
    ASSERT_TRUE(DaemonizeShell(script, HOSTINFO_DAEMONIZE_DEFAULT, NULL));
    std::string text = WaitForOutput(out);
    EXPECT_EQ(text.substr(0, text.find('\n')), "/dev/null");
    EXPECT_NE(text.find("\n/\n"), std::string::npos);
    EXPECT_EQ(text.find("\n" + std::to_string(getsid(0)) + "\n"), std::string::npos);
}

TEST(HostinfoDaemonize, NoCloseKeepsTheSessionAndStandardInput)
{
    TempDir dir;
    std::string out = dir.file("out");
    std::string input = dir.write("input", "");
    std::string script = "readlink /proc/$$/fd/0 > " + out +
                         "; read -r p c s pp g sid rest < /proc/$$/stat; echo $sid >> " + out +
                         "; echo end >> " + out;
    int status = RunInChild([&] {
        int fd = open(input.c_str(), O_RDONLY);
        if (fd == -1 || dup2(fd, 0) != 0) {
            return 1;
        }
        auto flags =
            (HostinfoDaemonizeFlags)(HOSTINFO_DAEMONIZE_NOCLOSE | HOSTINFO_DAEMONIZE_NOCHDIR);
        return DaemonizeShell(script, flags, NULL) ? 0 : 2;
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(WaitForOutput(out), input + "\n" + std::to_string(getsid(0)) + "\nend\n");
}

TEST(HostinfoDaemonize, KeptDescriptorReachesTheDaemon)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int keep = fcntl(fds[1], F_DUPFD, 40);
    close(fds[1]);
    std::string script = "echo hello >&" + std::to_string(keep);
    // bash: dash takes single-digit descriptors only.
    const char *args[] = {"bash", "-c", script.c_str(), NULL};
    ASSERT_TRUE(Hostinfo_Daemonize("/bin/bash", args, HOSTINFO_DAEMONIZE_DEFAULT, NULL, &keep, 1));
    close(keep);
    char buf[16] = {0};
    EXPECT_EQ(read(fds[0], buf, sizeof buf - 1), 6);
    EXPECT_STREQ(buf, "hello\n");
    close(fds[0]);
}

TEST(HostinfoExecute, ResultTable)
{
    char *none[] = {NULL};
    EXPECT_EQ(Hostinfo_Execute(NULL, none, TRUE), 1);

    // Without waiting: the call returns while the child blocks until the test writes to it
    // (a call that waited would never return).
    TempDir dir;
    std::string fifo = dir.file("gate");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string script = "read line < '" + fifo + "'";
    char *blocked[] = {(char *)"sh", (char *)"-c", (char *)script.c_str(), NULL};
    EXPECT_EQ(Hostinfo_Execute("sh", blocked, FALSE), 0);
    int gate = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(gate, 0);
    EXPECT_EQ(write(gate, "go\n", 3), 3);
    close(gate);

    char *missing[] = {(char *)"no-such-command-here", NULL};
    int status = Hostinfo_Execute("no-such-command-here", missing, TRUE);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);

    char *failing[] = {(char *)"sh", (char *)"-c", (char *)"exit 3", NULL};
    status = Hostinfo_Execute("sh", failing, TRUE);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(HostinfoResetProcessState, KeepsListedDescriptorsAndClosesTheRest)
{
    int status = RunInChild([] {
        for (int fd = 3; fd <= 9; fd++) {
            if (dup2(1, fd) != fd) {
                return 10;
            }
        }
        struct sigaction sa = {};
        sa.sa_handler = [](int) {};
        sigaction(SIGUSR1, &sa, NULL);

        int keep[] = {7};
        Hostinfo_ResetProcessState(keep, 1);

        for (int fd = 0; fd <= 9; fd++) {
            bool open = fcntl(fd, F_GETFD) != -1;
            bool wanted = fd <= 2 || fd == 7;
            if (open != wanted) {
                return 20 + fd;
            }
        }
        struct sigaction now;
        sigaction(SIGUSR1, NULL, &now);
        return now.sa_handler == SIG_DFL ? 0 : 40;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
