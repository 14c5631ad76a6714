// Launched applications are the launcher's children: one that ended is neither listed as
// running nor left behind as a zombie.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "launchServices.h"

namespace {

std::string MakeBundle(const std::string &dir, const std::string &name, const std::string &script)
{
    const std::string bundle = dir + "/" + name + ".app";
    const std::string macos = bundle + "/Contents/MacOS";
    EXPECT_EQ(0, system(("mkdir -p '" + macos + "'").c_str()));
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.example." +
               name + "</string></dict></plist>\n";
    const std::string exe = macos + "/" + name;
    std::ofstream(exe) << "#!/bin/sh\n" << script << "\n";
    EXPECT_EQ(0, chmod(exe.c_str(), 0755));
    return bundle;
}

bool Listed(pid_t pid)
{
    for (const LSRunningApplication &app : LaunchServices_RunningApplications()) {
        if (app.pid == pid) {
            return true;
        }
    }
    return false;
}

TEST(LaunchServicesChildren, AnApplicationThatEndedIsNotListedAndIsReaped)
{
    char dir[] = "/tmp/lschildXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    FSRef ref = {};
    snprintf(ref.path, sizeof ref.path, "%s", MakeBundle(dir, "Quick", "exit 0").c_str());
    LSApplicationParameters params = {0,      kLSLaunchDontSwitch, &ref, nullptr, nullptr, nullptr,
                                      nullptr};
    ProcessSerialNumber psn = {0, 0};
    ASSERT_EQ(noErr, LSOpenApplication(&params, &psn));
    const pid_t pid = (pid_t)psn.lowLongOfPSN;
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat st;
    bool gone = false;
    for (int i = 0; i < 500 && !gone; i++) {
        gone = !Listed(pid) && stat(proc.c_str(), &st) != 0;
        if (!gone) {
            usleep(10000);
        }
    }
    EXPECT_TRUE(gone) << "still listed or a zombie";
    EXPECT_EQ(0, system(("rm -rf '" + std::string(dir) + "'").c_str()));
}

}  // namespace
