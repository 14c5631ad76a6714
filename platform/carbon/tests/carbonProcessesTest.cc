#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "carbonProcesses.h"
#include "testSupport.h"

namespace {

// A child that names itself name and waits on a pipe until the test closes it.
struct Child {
    explicit Child(const char *name)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_NAME, name);
            close(fds[1]);
            close(ready[0]);
            char c = 1;
            (void)!write(ready[1], &c, 1);
            (void)!read(fds[0], &c, 1);
            _exit(0);
        }
        close(fds[0]);
        close(ready[1]);
        char c;
        EXPECT_EQ(read(ready[0], &c, 1), 1);  // named
        close(ready[0]);
        release = fds[1];
    }
    void End()
    {
        close(release);
        int status;
        waitpid(pid, &status, 0);
    }
    // Ends the child and waits until it is a zombie, left unreaped.
    void EndUnreaped()
    {
        close(release);
        siginfo_t info;
        waitid(P_PID, pid, &info, WEXITED | WNOWAIT);
    }
    pid_t pid;
    int release;
};

TEST(CarbonProcesses, SerialNumbersFollowTheProcessNotThePid)
{
    ProcessSerialNumber self;
    ASSERT_EQ(GetCurrentProcess(&self), noErr);
    EXPECT_EQ(self.lowLongOfPSN, (uint32)getpid());
    pid_t pid = 0;
    ASSERT_EQ(GetProcessPID(&self, &pid), noErr);
    EXPECT_EQ(pid, getpid());

    // A command name with spaces and parentheses does not shift the fields.
    Child child("a) b (c");
    ProcessSerialNumber childPSN;
    ASSERT_EQ(GetProcessForPID(child.pid, &childPSN), noErr);
    EXPECT_GE(childPSN.highLongOfPSN, self.highLongOfPSN);
    ASSERT_EQ(GetProcessPID(&childPSN, &pid), noErr);
    EXPECT_EQ(pid, child.pid);

    // The same pid with another start time is another (ended) process.
    ProcessSerialNumber reused = childPSN;
    reused.highLongOfPSN ^= 1;
    EXPECT_EQ(GetProcessPID(&reused, &pid), procNotFound);

    child.End();
    EXPECT_EQ(GetProcessPID(&childPSN, &pid), procNotFound);
    EXPECT_EQ(ProcessSerialNumber_ToInt64(&childPSN),
              ((uint64)childPSN.highLongOfPSN << 32) | (uint32)child.pid);
    ProcessSerialNumber back = ProcessSerialNumber_FromInt64(ProcessSerialNumber_ToInt64(&self));
    EXPECT_EQ(back.highLongOfPSN, self.highLongOfPSN);
    EXPECT_EQ(back.lowLongOfPSN, self.lowLongOfPSN);
}

// A child that ended is no process, reaped or not (its /proc entry stays until it is).
TEST(CarbonProcesses, AnEndedChildNotYetReapedIsNotFound)
{
    Child child("zombie");
    ProcessSerialNumber psn;
    ASSERT_EQ(GetProcessForPID(child.pid, &psn), noErr);
    child.EndUnreaped();
    pid_t pid = 0;
    EXPECT_EQ(GetProcessPID(&psn, &pid), procNotFound);
    EXPECT_EQ(GetProcessForPID(child.pid, &psn), procNotFound);
    EXPECT_EQ(waitpid(child.pid, nullptr, 0), child.pid);
}

// A child of fork is another process: its own number is not the parent's.
TEST(CarbonProcesses, AForkedChildHasItsOwnNumber)
{
    ProcessSerialNumber parent;
    ASSERT_EQ(GetCurrentProcess(&parent), noErr);
    ASSERT_EQ(GetCurrentProcess(&parent), noErr);
    pid_t pid = fork();
    if (pid == 0) {
        ProcessSerialNumber own, fresh;
        bool ok = GetCurrentProcess(&own) == noErr && GetProcessForPID(getpid(), &fresh) == noErr &&
                  own.lowLongOfPSN == (uint32)getpid() && own.highLongOfPSN == fresh.highLongOfPSN;
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ProcessSerialNumber again;
    ASSERT_EQ(GetCurrentProcess(&again), noErr);
    EXPECT_EQ(ProcessSerialNumber_ToInt64(&again), ProcessSerialNumber_ToInt64(&parent));
}

TEST(CarbonProcesses, BadArguments)
{
    ProcessSerialNumber psn;
    pid_t pid;
    ProcessSerialNumber zero = {0, 0};
    EXPECT_EQ(GetProcessForPID(0, &psn), paramErr);
    EXPECT_EQ(GetProcessForPID(-1, &psn), paramErr);
    EXPECT_EQ(GetProcessPID(&zero, &pid), paramErr);
    EXPECT_EQ(GetProcessPID(nullptr, &pid), paramErr);
}

}  // namespace

namespace {

const char kProbeIdentifier[] = "com.example.privilegedProbe";

const char kProbeOption[] = "--register-privileged-probe";

// A set-user-ID copy of this program started by the case below with the probe option: it
// registers itself in the process table and ends, before any test runs.
[[maybe_unused]] const bool probeRan = [] {
    std::ifstream in("/proc/self/cmdline");
    std::string program, option;
    if (std::getline(in, program, '\0') && std::getline(in, option, '\0') &&
        option == kProbeOption) {
        _exit(Carbon_RegisterApplication(0, kProbeIdentifier, "/probe.app", false, false) == noErr
                  ? 0
                  : 1);
    }
    return false;
}();

// A set-user-ID root program, run by nobody with XDG_RUNTIME_DIR naming a folder of nobody's
// choice, makes no table there: a privileged start takes no folder from its caller.
TEST(CarbonProcessesPrivileged, ASetUserIdProgramTakesNoTableFolderFromItsCaller)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "a set-user-ID copy needs root";
    }
    ombrix::test::TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    const std::string probe = dir.file("probe"), chosen = dir.file("chosen");
    ombrix::test::RunTool("cp /proc/" + std::to_string(getpid()) + "/exe '" + probe + "'");
    ASSERT_EQ(0, chmod(probe.c_str(), 04755));
    ASSERT_EQ(0, mkdir(chosen.c_str(), 0755));
    std::string runtime = "XDG_RUNTIME_DIR=" + chosen, asan = "ASAN_OPTIONS=detect_leaks=0";
    pid_t pid = fork();
    if (pid == 0) {
        char *const argv[] = {const_cast<char *>(probe.c_str()), const_cast<char *>(kProbeOption),
                              nullptr};
        char *const envp[] = {runtime.data(), asan.data(), nullptr};
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            execve(probe.c_str(), argv, envp);
        }
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the probe registered: " << status;
    EXPECT_NE(0, access((chosen + "/ombrix").c_str(), F_OK));
    // Its entry went to root's own table: taken out again.
    ombrix::test::CommandOutput("grep -l -s -F 'CFBundleIdentifier=" + std::string(kProbeIdentifier) +
                                "' /tmp/ombrix-0/ombrix-processes/* | xargs -r rm -f");
}

}  // namespace
