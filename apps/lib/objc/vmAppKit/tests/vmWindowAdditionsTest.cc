// Windows: sharing, workspaces, and the saved frame or a centred one.
#include <gtest/gtest.h>

#include "appKitRecorder.h"
#include "foundationUserDefaults.h"
#include "quartzWorkspaces.h"
#include "testSupport.h"
#include "vmWindowAdditions.h"
#include "vmWorkspaceAdditions.h"

namespace {

using ombrix::test::SandboxHome;

class VMWindowAdditionsTest : public testing::Test {
protected:
    void SetUp() override
    {
        recorder.setScreens({{NSMakeRect(0, 0, 1000, 800), 1}});
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 200, 100), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
    }
    void TearDown() override
    {
        window->release();
        recorder.setScreens({});
        CGSResetWorkspaces();
    }
    SandboxHome home;
    NSAutoreleasePool pool;
    AppKitRecorder recorder;
    NSWindow *window = nullptr;
};

TEST_F(VMWindowAdditionsTest, AStoredFrameIsRestoredElseTheWindowIsCentred)
{
    const NSRect visible = NSScreen::mainScreen()->visibleFrame();
    const struct {
        const char *name;
        const char *stored;  // nullptr: nothing stored
        bool centred;
        NSRect frame;
    } cases[] = {
        {"stored", "30 40 300 150 0 0 1000 800", false, NSMakeRect(30, 40, 300, 150)},
        {"nothing stored", nullptr, true, {}},
        {"stored but unreadable", "wide", true, {}},
    };
    for (const auto &c : cases) {
        NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
        defaults->setObject(
            c.stored != nullptr ? NSString::stringWithUTF8String(c.stored) : nullptr,
            "NSWindow Frame Library");
        window->setFrame(NSMakeRect(0, 0, 200, 100), false);
        NSWindowVMAppKitAdditions::setFrameOrCenterUsingName(window, "Library");
        const NSRect want =
            c.centred ? NSMakeRect(visible.origin.x + std::round((visible.size.width - 200) / 2),
                                   visible.origin.y + std::round((visible.size.height - 100) / 2),
                                   200, 100)
                      : c.frame;
        EXPECT_EQ(want, window->frame()) << c.name;
        EXPECT_EQ("Library", window->frameAutosaveName()) << c.name;
    }
}

TEST_F(VMWindowAdditionsTest, WindowsKeepTheirWorkspaceAndArePublicWhenAsked)
{
    EXPECT_EQ(1, NSWorkspaceVMAppKitAdditions::currentWorkspaceNumber());
    EXPECT_EQ(1, NSWindowVMAppKitAdditions::workspaceNumber(window));
    NSWindowVMAppKitAdditions::setWorkspaceNumber(window, 3);
    ASSERT_EQ(kCGErrorSuccess, CGSSetWorkspace(CGSDefaultConnection(), 2));
    EXPECT_EQ(2, NSWorkspaceVMAppKitAdditions::currentWorkspaceNumber());
    EXPECT_EQ(3, NSWindowVMAppKitAdditions::workspaceNumber(window));
    NSWindowVMAppKitAdditions::setWorkspaceNumber(window, 0);  // refused, logged
    EXPECT_EQ(3, NSWindowVMAppKitAdditions::workspaceNumber(window));

    EXPECT_EQ(NSWindowSharingReadOnly, window->sharingType());
    NSWindowVMAppKitAdditions::makePublic(window);
    EXPECT_EQ(NSWindowSharingReadWrite, window->sharingType());
}

}  // namespace
