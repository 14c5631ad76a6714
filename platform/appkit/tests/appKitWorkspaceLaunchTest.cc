// The workspace tells of every application launch services launches: the bundle's identifier,
// its path and the process started, on the workspace's own centre; a failed launch tells
// nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "appKitWorkspace.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "launchServices.h"
#include "testSupport.h"

namespace {

// Launches applications through launch services and compares what the workspace's notification
// centre tells an observer with what was launched. The observer turns each notification into one
// record, and the test reads the records as soon as the launch call returns, so the telling has to
// happen within that call. The temporary folder holds the bundles made for the test and also
// stands as XDG_RUNTIME_DIR. The observer must be added before the first launch and removed before
// it is released.
struct Notice {
    std::string bundleIdentifier;
    std::string path;
    long pid;
};

class LaunchRecorder : public NSObject {
public:
    // Describes the class to the runtime once, on first use, so that the centre can reach
    // didLaunch by its selector. The type string "v@:@" means no result, then the receiver, the
    // selector and one object argument. The entry casts that argument with dynamic_cast, so an
    // object of another kind arrives as null and fails the first check in didLaunch.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitWorkspaceLaunchRecorder", &NSObject::Class(),
            {{"didLaunch:", "v@:@", [](id self, NSInvocation &inv) {
                  static_cast<LaunchRecorder *>(self)->didLaunch(
                      dynamic_cast<NSNotification *>(inv.arguments()[0].object));
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // A failed assertion leaves only this method and not the test; no record is added then, so the
    // test's own count of records fails too.
    void didLaunch(NSNotification *notification)
    {
        ASSERT_NE(nullptr, notification);
        EXPECT_EQ(NSWorkspace::sharedWorkspace(), notification->object());
        NSDictionary *info = notification->userInfo();
        auto *pid =
            NSDictionary::objectOfClassForKey<NSNumber>(info, NSApplicationProcessIdentifierKey);
        notices.push_back(
            {ns::Text(NSDictionary::objectOfClassForKey<NSString>(
                 info, NSApplicationBundleIdentifierKey)),
             ns::Text(NSDictionary::objectOfClassForKey<NSString>(info, NSApplicationPathKey)),
             pid != nullptr ? pid->intValue() : -1});
    }
    std::vector<Notice> notices;
};

// Writes a small bundle: a property list and a program with the bundle's own name. identifierKey
// is put as it is between the dict tags, so it must be whole XML elements; an empty string gives a
// bundle without an identifier.
std::string MakeBundle(const ombrix::test::TempDir &dir, const std::string &name,
                       const std::string &identifierKey)
{
    dir.write(name + ".app/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                  identifierKey + "</dict></plist>\n");
    // The script has only its interpreter line, so it ends at once. It needs the execute
    // permission set below to be started as a program.
    const std::string program = dir.write(name + ".app/Contents/MacOS/" + name, "#!/bin/sh\n");
    EXPECT_EQ(0, chmod(program.c_str(), 0755));
    return dir.file(name + ".app");
}

TEST(AppKitWorkspaceLaunchTest, EachLaunchIsToldWithItsBundleAndProcess)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
    ombrix::test::ScopedEnv table("XDG_RUNTIME_DIR", dir.path().c_str());
    NSWorkspace *workspace = NSWorkspace::sharedWorkspace();
    auto *recorder = new LaunchRecorder;
    // The null object asks for the notification from any sender; didLaunch itself checks that the
    // sender is the shared workspace.
    workspace->notificationCenter()->addObserver(recorder, sel_registerName("didLaunch:"),
                                                 NSWorkspaceDidLaunchApplicationNotification,
                                                 nullptr);
    // The test makes no bundle at this path. Its row expects a launch that succeeds and is told,
    // but with process id 0, as no process is started.
    LaunchServices_RegisterApplication("com.example.standin", "/Applications/Standin.app");
    const struct {
        const char *name;
        std::string path;
        const char *identifier;  // nullptr: the launch fails and nothing is told
        bool started;
    } cases[] = {
        {"bundle",
         MakeBundle(dir, "Named",
                    "<key>CFBundleIdentifier</key><string>"
                    "com.example.named</string>"),
         "com.example.named", true},
        {"bundle without identifier", MakeBundle(dir, "Anonymous", ""), "", true},
        {"registered stand-in", "/Applications/Standin.app", "com.example.standin", false},
        {"unknown path", dir.file("Missing.app"), nullptr, false},
    };
    for (const auto &c : cases) {
        // Emptied for each row, so a count of 1 means this launch alone and an empty list means
        // that a failed launch told nothing.
        recorder->notices.clear();
        FSRef ref = {};
        snprintf(ref.path, sizeof ref.path, "%s", c.path.c_str());
        LSApplicationParameters params = {
            0, kLSLaunchDontSwitch, &ref, nullptr, nullptr, nullptr, nullptr};
        ProcessSerialNumber psn = {0, 0};
        const OSStatus status = LSOpenApplication(&params, &psn);
        if (c.identifier == nullptr) {
            EXPECT_NE(noErr, status) << c.name;
            EXPECT_TRUE(recorder->notices.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(noErr, status) << c.name;
        ASSERT_EQ(1u, recorder->notices.size()) << c.name;
        EXPECT_EQ(c.identifier, recorder->notices[0].bundleIdentifier) << c.name;
        EXPECT_EQ(c.path, recorder->notices[0].path) << c.name;
        if (c.started) {
            EXPECT_GT(recorder->notices[0].pid, 0) << c.name;
            // Waits for the short script to end, so that it is not left as a zombie of the test.
            waitpid((pid_t)recorder->notices[0].pid, nullptr, 0);
        } else {
            EXPECT_EQ(0, recorder->notices[0].pid) << c.name;
        }
    }
    // The observer leaves the shared centre before its reference is dropped, so the centre is not
    // left with a pointer to a released object.
    workspace->notificationCenter()->removeObserver(recorder);
    recorder->release();
    LaunchServices_ForgetApplications();
}

}  // namespace
