// Windows: sharing, workspaces, and the saved frame or a centred one.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "appKitApplication.h"
#include "appKitRecorder.h"
#include "logLineCapture.h"
#include "openGLSurface.h"
#include "foundationUserDefaults.h"
#include "quartzWorkspaces.h"
#include "testSupport.h"
#include "vmWindowAdditions.h"
#include "vmWorkspaceAdditions.h"

namespace {

using ombrix::test::SandboxHome;

// Runs the window, workspace and view controller helpers against simulated screens, workspaces, a
// window list and OpenGL surfaces, then reads the outcome back through the plain window and
// surface calls. Every test gets its own window with a 200 by 100 content area on a 1000 by 800
// screen. Screens and workspaces live outside the fixture, so TearDown puts them back; a test that
// activates the application or makes more windows undoes that itself. The last test sets a second
// thread against the window's surfaces while the first one keeps asking for them.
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
    // Members go in reverse order, so the pool drains after TearDown has released the window and
    // while the sandbox home still exists.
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
        // The key is "NSWindow Frame " followed by the name passed below. Storing null has to
        // clear the value, since the second case follows one that stored a frame.
        defaults->setObject(
            c.stored != nullptr ? NSString::stringWithUTF8String(c.stored) : nullptr,
            "NSWindow Frame Library");
        // Back to 200 by 100 before each case: the first one leaves 300 by 150 behind, and a
        // centred window keeps the size it had.
        window->setFrame(NSMakeRect(0, 0, 200, 100), false);
        NSWindowVMAppKitAdditions::setFrameOrCenterUsingName(window, "Library");
        // Centred means half the free space on either side, rounded. A visible width of 1000
        // leaves 800 free, so x is the visible origin plus 400.
        const NSRect want =
            c.centred ? NSMakeRect(visible.origin.x + std::round((visible.size.width - 200) / 2),
                                   visible.origin.y + std::round((visible.size.height - 100) / 2),
                                   200, 100)
                      : c.frame;
        EXPECT_EQ(want, window->frame()) << c.name;
        // The window takes the name in all three cases, also when there was no frame to restore.
        EXPECT_EQ("Library", window->frameAutosaveName()) << c.name;
    }
}

TEST_F(VMWindowAdditionsTest, WindowsKeepTheirWorkspaceAndArePublicWhenAsked)
{
    EXPECT_EQ(1, NSWorkspaceVMAppKitAdditions::currentWorkspaceNumber());
    EXPECT_EQ(1, NSWindowVMAppKitAdditions::workspaceNumber(window));
    NSWindowVMAppKitAdditions::setWorkspaceNumber(window, 3);
    // Moves the current workspace to 2 while the window stays on 3, so that the two answers below
    // cannot be mistaken for each other.
    ASSERT_EQ(kCGErrorSuccess, CGSSetWorkspace(_CGSDefaultConnection(), 2));
    EXPECT_EQ(2, NSWorkspaceVMAppKitAdditions::currentWorkspaceNumber());
    EXPECT_EQ(3, NSWindowVMAppKitAdditions::workspaceNumber(window));
    NSWindowVMAppKitAdditions::setWorkspaceNumber(window, 0);  // refused, logged
    EXPECT_EQ(3, NSWindowVMAppKitAdditions::workspaceNumber(window));

    // Checked before the call, to show that makePublic is what made the change.
    EXPECT_EQ(NSWindowSharingReadOnly, window->sharingType());
    NSWindowVMAppKitAdditions::makePublic(window);
    EXPECT_EQ(NSWindowSharingReadWrite, window->sharingType());
}

}  // namespace

TEST_F(VMWindowAdditionsTest, TheAppsWindowsInFrontAreOneUnbrokenRunOfTheWindowList)
{
    auto make = [] {
        return (new NSWindow)
            ->initWithContentRect(NSMakeRect(0, 0, 50, 50), NSWindowStyleMaskTitled,
                                  NSBackingStoreBuffered, false);
    };
    NSWindow *second = make(), *hidden = make();
    // Each orderFront puts its window before the earlier ones, so the expected list runs from
    // front to back. hidden was in front of both and drops out only through orderOut.
    window->orderFront(nullptr);
    second->orderFront(nullptr);
    hidden->orderFront(nullptr);
    hidden->orderOut(nullptr);
    EXPECT_EQ(NSWindowVMAppKitAdditions::allOrderedWindows(),
              (std::vector<NSWindow *>{second, window}));

    // The run is judged on the merged list. Index 1 gives second, 9001, window, which is broken;
    // index 2 gives second, window, 9001, which is whole. An inactive application fails even with
    // nothing between its windows.
    const struct {
        bool active;
        std::map<size_t, int> others;  // index in the whole list -> another application's window
        bool inFront;
    } cases[] = {
        {true, {}, true},
        {true, {{0, 9001}}, true},              // another application's window in front of both
        {true, {{2, 9001}}, true},              // behind both
        {true, {{1, 9001}}, false},             // between the two
        {true, {{0, 9001}, {2, 9002}}, false},  // the first of ours, then another's
        {false, {}, false},
    };
    for (const auto &c : cases) {
        recorder.setOtherWindows(c.others);
        if (c.active) {
            NSApp->activateIgnoringOtherApps(true);
        } else {
            NSApp->deactivate();
        }
        EXPECT_EQ(NSWindowVMAppKitAdditions::areAllAppWindowsInFront(), c.inFront)
            << c.active << " " << c.others.size();
    }
    // No visible window: nothing breaks the run.
    NSApp->activateIgnoringOtherApps(true);
    window->orderOut(nullptr);
    second->orderOut(nullptr);
    recorder.setOtherWindows({{0, 9001}});
    EXPECT_TRUE(NSWindowVMAppKitAdditions::areAllAppWindowsInFront());
    // NSApp outlives the test, so it is left inactive for the next one.
    NSApp->deactivate();
    second->release();
    hidden->release();
}

TEST_F(VMWindowAdditionsTest, AViewControllerRepresentsAnEqualObject)
{
    NSViewController *controller = new NSViewController;
    // Asking for null is no match, even while the controller itself holds nothing.
    EXPECT_FALSE(NSViewControllerVMAppKitAdditions::representsObject(controller, nullptr));
    controller->setRepresentedObject(NSString::stringWithUTF8String("vm1"));
    // Asked with a separately made string: equal content decides.
    EXPECT_TRUE(NSViewControllerVMAppKitAdditions::representsObject(
        controller, NSString::stringWithUTF8String("vm1")));
    EXPECT_FALSE(NSViewControllerVMAppKitAdditions::representsObject(
        controller, NSString::stringWithUTF8String("vm2")));
    EXPECT_FALSE(NSViewControllerVMAppKitAdditions::representsObject(controller, nullptr));
    controller->release();
}

TEST_F(VMWindowAdditionsTest, AWindowsSurfacesAreThoseOfTheContextsBoundToIt)
{
    ombrix::test::LogLineCapture log;
    EXPECT_EQ(NSWindowVMAppKitAdditions::surfaceArray(window), nullptr);
    // Asserted, not just expected, because the next check indexes the first line.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "-[NSWindow(VMAppKitAdditions) surfaceArray]: Window " +
                                  std::to_string(window->windowNumber()) + " had no surfaces!\n");

    CGLContextObj first = CGLContext_Create(), other = CGLContext_Create(),
                  second = CGLContext_Create();
    CGLContext_SetDrawable(first, window->windowNumber(), 64, 48);
    // Bound to a different window number, so its surface must not turn up in the array.
    CGLContext_SetDrawable(other, window->windowNumber() + 1000, 64, 48);
    CGLContext_SetDrawable(second, window->windowNumber(), 32, 32);
    NSArray *surfaces = NSWindowVMAppKitAdditions::surfaceArray(window);
    ASSERT_NE(surfaces, nullptr);
    ASSERT_EQ(surfaces->count(), 2);
    const CGSSurfaceID ids[] = {OpenGLSurface_GetID(CGLContext_GetSurfaceObject(first)),
                                OpenGLSurface_GetID(CGLContext_GetSurfaceObject(second))};
    // The identifiers come in the order in which the contexts were made and bound, first before
    // second.
    for (int i = 0; i < 2; i++) {
        auto *number = dynamic_cast<NSNumber *>(surfaces->objectAtIndex(i));
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->intValue(), ids[i]);
    }
    // A context made surfaceless or gone no longer counts.
    CGLContext_SetDrawable(second, window->windowNumber(), 0, 0);
    CGLContext_Destroy(first);
    // other still has its surface, but under the other number. With first and second out, the
    // answer is null again and not an empty array.
    EXPECT_EQ(NSWindowVMAppKitAdditions::surfaceArray(window), nullptr);
    CGLContext_Destroy(second);
    CGLContext_Destroy(other);

    // The null answer above logged a line of its own, which would spoil the exact comparison
    // below.
    log.lines().clear();
    NSWindow *unnumbered = nullptr;
    EXPECT_EQ(NSWindowVMAppKitAdditions::surfaceArray(unnumbered), nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"-[NSWindow(VMAppKitAdditions) surfaceArray]: "
                                                    "Couldn't get window number for specified "
                                                    "window.\n"});
}

// The window server may drop a surface between the count and the list: the answer is then
// the surfaces still there, never a stop.
TEST_F(VMWindowAdditionsTest, ASurfaceGoneBetweenCountAndListIsLeftOut)
{
    CGLContextObj steady = CGLContext_Create(), flicker = CGLContext_Create();
    CGLContext_SetDrawable(steady, window->windowNumber(), 16, 16);
    const CGSSurfaceID steadyID = OpenGLSurface_GetID(CGLContext_GetSurfaceObject(steady));
    std::atomic<bool> stop{false};
    // Switches flicker between 16 by 16 and 0 by 0, so its surface keeps coming and going while
    // the loop below asks.
    std::thread server([&] {
        for (uint32 side = 16; !stop; side = side == 0 ? 16 : 0) {
            CGLContext_SetDrawable(flicker, window->windowNumber(), side, side);
        }
    });
    for (int i = 0; i < 2000; i++) {
        // Drained on each pass, so that what 2000 calls autorelease does not pile up.
        NSAutoreleasePool inner;
        NSArray *surfaces = NSWindowVMAppKitAdditions::surfaceArray(window);
        ASSERT_NE(surfaces, nullptr);
        // steady stays bound throughout, so there is at least one entry and it comes first;
        // flicker can add one more.
        ASSERT_GE(surfaces->count(), 1);
        ASSERT_LE(surfaces->count(), 2);
        auto *first = dynamic_cast<NSNumber *>(surfaces->objectAtIndex(0));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->intValue(), steadyID);
    }
    stop = true;
    // The join comes before the contexts are destroyed, since the thread goes on using flicker
    // until it ends.
    server.join();
    CGLContext_Destroy(flicker);
    CGLContext_Destroy(steady);
}
