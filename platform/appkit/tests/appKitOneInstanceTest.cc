// One application for each user: the start that finds the inbox of its bundle identifier held
// by a live process of the user hands that one its files and ends; one that finds none keeps
// the inbox. Each start runs in a forked child, since a hand-over ends the process.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appleEventPeer.h"
#include "appleEvents.h"
#include "foundationValues.h"
#include "testSupport.h"

using ombrix::test::AppleEventPeer;
using ombrix::test::SandboxHome;

namespace {

// A start's exit status: 0 after a hand-over; 3 when it kept the inbox (a second holder of
// the identifier is refused), 4 otherwise.
int Start(const char *bundleIdentifier, const std::vector<std::string> &files)
{
    int status = ombrix::test::RunInChild([&] {
        int opened = NSApplication_OpenInboxOrHandOver(bundleIdentifier, "prog", files);
        AppleEventPeer second(bundleIdentifier);
        return opened == noErr && !second.ready() ? 3 : 4;
    });
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AppKitOneInstance, AStartWhileOneRunsHandsOverItsFilesMadeAbsoluteAndEnds)
{
    // The hand-over ends the start with exit(): from a fresh process, whose leak check sees
    // nothing an earlier test of the binary left.
    ombrix::test::InFreshProcess([&] {
        SandboxHome home;
        AppleEventPeer first("com.example.once");
        ASSERT_TRUE(first.ready());
        char cwd[PATH_MAX];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        EXPECT_EQ(0, Start("com.example.once", {"a.rux", "/vms/b.ombrixvm"}));
        EXPECT_EQ(first.documents(),
                  (std::vector<std::string>{std::string(cwd) + "/a.rux", "/vms/b.ombrixvm"}));
        // Without files nothing is sent, and the start ends all the same.
        EXPECT_EQ(0, Start("com.example.once", {}));
        EXPECT_EQ(first.documents().size(), 2u);
    });
}

TEST(AppKitOneInstance, AStartThatFindsNoneKeepsTheInbox)
{
    SandboxHome home;
    EXPECT_EQ(3, Start("com.example.alone", {"x"}));
}

// Files another program hands over wait for the launch's own, and open at once after it.
struct OpenedFiles : NSObject {
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitOneInstanceOpenedFiles", &NSObject::Class(),
            {{"application:openFiles:", "v@:@@",
              [](id self, NSInvocation &inv) {
                  auto *list = static_cast<NSArray *>(inv.arguments()[1].object);
                  for (CFIndex i = 0; i < list->count(); i++) {
                      static_cast<OpenedFiles *>(self)->paths.push_back(
                          static_cast<NSString *>(list->objectAtIndex(i))->UTF8String());
                  }
                  return NSArgument();
              }},
             {"applicationWillFinishLaunching:", "v@:@", [](id, NSInvocation &) {
                  NSApp->openFilesHandedOver({"/docs/during"});
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<std::string> paths;
};

TEST(AppKitOneInstance, HandedOverFilesOpenWithTheLaunchOrAtOnce)
{
    NSAutoreleasePool pool;
    auto *delegate = new OpenedFiles;
    NSApp->setDelegate(delegate);
    NSApp->setFilesToOpenAtLaunch({"/docs/own"});
    NSApp->finishLaunching();
    EXPECT_EQ(delegate->paths, (std::vector<std::string>{"/docs/own", "/docs/during"}));
    NSApp->openFilesHandedOver({"/docs/after"});
    EXPECT_EQ(delegate->paths.back(), "/docs/after");
    NSApp->setDelegate(nullptr);
    delegate->release();
}

}  // namespace
