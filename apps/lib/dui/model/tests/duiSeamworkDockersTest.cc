// The Seamwork mode's Dockers as the programs run them: the proxy bundle is published from the
// template the host finds beside the VM executable, and the Docker program in it runs while
// the mode is on.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "duiSeamworkTestMgr.h"
#include "launchServices.h"
#include "vmProcess.h"

namespace {

using DuiSeamworkDockersTest = ombrix::test::DuiSeamworkTest;

bool Running(pid_t pid)
{
    for (const LSRunningApplication &app : LaunchServices_RunningApplications()) {
        if (app.pid == pid) {
            return true;
        }
    }
    struct stat st;
    return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

// The program the process runs, as the kernel knows it.
std::string ExecutableOf(pid_t pid)
{
    char path[PATH_MAX];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, (size_t)n) : "";
}

// On publishes the default application's proxy bundle and starts its Docker, the program the
// bundle's Info.plist names; Off ends it.
TEST_F(DuiSeamworkDockersTest, TheDefaultApplicationsDockerRunsWhileTheModeIsOn)
{
    int fds[2] = {-1, -1};
    dui::GuestApp *app = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartCapableGuest(fds, &app));
    ASSERT_TRUE(face->on());
    VMProcess *process = nullptr;
    ASSERT_TRUE(RunUntil([&] {
        process = app->GetPeer()->proxyAppProcess();
        return process != nullptr && process->isValid();
    })) << "no Docker was launched";
    const pid_t pid = process->pid();
    ASSERT_GT(pid, 0);
    const std::string exe = ExecutableOf(pid);
    EXPECT_NE(std::string::npos, exe.find(".app/Contents/MacOS/docker")) << exe;
    // The published copy runs, not the template's program.
    EXPECT_EQ(std::string::npos, exe.find("proxyApp-template-app")) << exe;
    EXPECT_TRUE(Running(pid));
    face->off();
    EXPECT_TRUE(RunUntil([&] { return !Running(pid); })) << "the Docker outlived the mode";
    close(fds[1]);
}

}  // namespace
