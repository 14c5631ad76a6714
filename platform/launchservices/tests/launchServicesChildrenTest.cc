// Launched applications are the launcher's children: one that ended is neither listed as
// running nor left behind as a zombie. The program started is the one the bundle's Info.plist
// names in Contents/MacOS.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "launchServices.h"

namespace {

void WriteScript(const std::string &path, const std::string &script)
{
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    EXPECT_EQ(0, chmod(path.c_str(), 0755));
}

// A bundle whose program, Contents/MacOS/<name>, runs the script; more Info.plist entries
// may follow the identifier.
std::string MakeBundle(const std::string &dir, const std::string &name, const std::string &script,
                       const std::string &moreKeys = "")
{
    const std::string bundle = dir + "/" + name + ".app";
    const std::string macos = bundle + "/Contents/MacOS";
    EXPECT_EQ(0, system(("mkdir -p '" + macos + "'").c_str()));
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.example." +
               name + "</string>" + moreKeys + "</dict></plist>\n";
    WriteScript(macos + "/" + name, script);
    return bundle;
}

bool WaitForFile(const std::string &path)
{
    struct stat st;
    for (int i = 0; i < 500; i++) {
        if (stat(path.c_str(), &st) == 0) {
            return true;
        }
        usleep(10000);
    }
    return false;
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

// CFBundleExecutable names the program, a plain name inside Contents/MacOS; without it the
// program of the bundle's name runs. A name that leaves the folder starts nothing, not even the
// bundle-named program beside it.
TEST(LaunchServicesChildren, TheProgramTheInfoPlistNamesIsStarted)
{
    char dir[] = "/tmp/lsexecXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string root = dir;
    // Programs that leave a mark of their own: "outside" sits beside the bundles.
    WriteScript(root + "/outside", "touch '" + root + "/ran-outside'");
    struct Case {
        const char *name;
        const char *executableKey;  // the <string> of CFBundleExecutable, or NULL for none
        const char *started;        // the mark expected, or NULL when the launch fails
    } cases[] = {
        {"Named", "docker", "ran-docker"}, {"Unnamed", NULL, "ran-Unnamed"},
        {"Up", "../../../outside", NULL},  {"Dots", "..", NULL},
        {"Slash", "sub/docker", NULL},     {"Empty", "", NULL},
    };
    for (const Case &c : cases) {
        const std::string keys = c.executableKey != NULL
                                     ? std::string("<key>CFBundleExecutable</key><string>") +
                                           c.executableKey + "</string>"
                                     : "";
        const std::string bundle =
            MakeBundle(root, c.name, "touch '" + root + "/ran-" + c.name + "'", keys);
        WriteScript(bundle + "/Contents/MacOS/docker", "touch '" + root + "/ran-docker'");
        EXPECT_EQ(0, system(("mkdir -p '" + bundle + "/Contents/MacOS/sub'").c_str()));
        WriteScript(bundle + "/Contents/MacOS/sub/docker", "touch '" + root + "/ran-sub'");
        FSRef ref = {};
        snprintf(ref.path, sizeof ref.path, "%s", bundle.c_str());
        LSApplicationParameters params = {
            0, kLSLaunchDontSwitch, &ref, nullptr, nullptr, nullptr, nullptr};
        ProcessSerialNumber psn = {0, 0};
        const OSStatus status = LSOpenApplication(&params, &psn);
        if (c.started == NULL) {
            EXPECT_EQ(kLSLaunchFailedErr, status) << c.name;
        } else {
            EXPECT_EQ(noErr, status) << c.name;
            EXPECT_TRUE(WaitForFile(root + "/" + c.started)) << c.name;
            EXPECT_EQ(0, unlink((root + "/" + c.started).c_str())) << c.name;
        }
    }
    // Nothing but the expected programs ran.
    usleep(100000);
    for (const char *mark : {"ran-outside", "ran-sub", "ran-Up", "ran-Dots", "ran-Slash",
                             "ran-Empty", "ran-Named", "ran-docker"}) {
        struct stat st;
        EXPECT_NE(0, stat((root + "/" + mark).c_str(), &st)) << mark;
    }
    EXPECT_EQ(0, system(("rm -rf '" + root + "'").c_str()));
}

}  // namespace
