// The Seamwork mode's Dockers as the programs run them: the proxy bundle is published from the
// template the host finds beside the VM executable, and the Docker program in it runs while
// the mode is on.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "duiGuestApp.h"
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
    ASSERT_NO_FATAL_FAILURE(
        Start(false, true,
              {"ombrix.test.guestState1=guest/caps/resolutionSet=1",
               "ombrix.test.guestState2=guest/caps/seamworkFeatures/seamwork=1"}));
    ASSERT_TRUE(RunUntil([&] { return vm->canGuestRunSeamwork() && vm->mks() != nullptr; }));
    int fds[2] = {-1, -1};
    ASSERT_NO_FATAL_FAILURE(mgr->UseSocketPair(fds));
    auto *app =
        static_cast<dui::GuestApp *>(vm->adaptedVM()->GetGuestAppMgr()->GetDefaultGuestApp());
    ASSERT_NE(nullptr, app);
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
