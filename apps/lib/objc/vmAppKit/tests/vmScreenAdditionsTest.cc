// The screens the windows use: mirrors left out, the best screen for a window frame and the
// menu-bar screen's frame without its bar.
#include <gtest/gtest.h>

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitRecorder.h"
#include "foundationNotificationCenter.h"
#include "notificationCenter.h"
#include "testSupport.h"
#include "vmScreenAdditions.h"

namespace {

class VMScreenAdditionsTest : public testing::Test {
protected:
    void TearDown() override
    {
        NSApp->setMainMenu(nullptr);
        recorder.setScreens({});
    }
    // Main 1440 × 900; a 1280 × 1024 screen to its right; a mirror of the main screen.
    void ThreeScreens()
    {
        recorder.setScreens({{NSMakeRect(0, 0, 1440, 900), 1},
                             {NSMakeRect(1440, 0, 1280, 1024), 2},
                             {NSMakeRect(0, 0, 1440, 900), 3, 0, 1}});
    }
    AppKitRecorder recorder;
};

TEST_F(VMScreenAdditionsTest, TheBestScreenHoldsMostOfTheFrameAndIsNeverAMirror)
{
    ThreeScreens();
    const std::vector<NSScreen *> &all = NSScreen::screens();
    const struct {
        const char *name;
        NSRect frame;
        NSScreen *best;
    } cases[] = {
        {"inside the main screen", NSMakeRect(100, 100, 640, 480), all[0]},
        {"mostly on the right screen", NSMakeRect(1300, 100, 640, 480), all[1]},
        {"off every screen: the first", NSMakeRect(-5000, -5000, 10, 10), all[0]},
        {"no area: the first", NSMakeRect(2000, 100, 0, 0), all[0]},
        {"100 on the first, 300 on the second", NSMakeRect(1430, 0, 40, 10), all[1]},
        {"equal overlaps: the earlier", NSMakeRect(1430, 0, 20, 10), all[0]},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.best, NSScreenVMAdditions::bestScreenForWindowFrame(c.frame)) << c.name;
    }
    EXPECT_EQ((std::vector<NSScreen *>{all[0], all[1]}), VMNonMirroredScreens(all));
    EXPECT_EQ(NSMakeRect(0, 0, 2720, 1024), VMUnionOfScreenFrames(all));
    EXPECT_EQ(NSRect(), VMUnionOfScreenFrames({}));
    EXPECT_EQ(2u, VMScreenDisplayID(all[1]));
    EXPECT_EQ(all[2], VMScreenWithDisplayID(all, 3));
    EXPECT_EQ(nullptr, VMScreenWithDisplayID(all, 9));
}

TEST_F(VMScreenAdditionsTest, OnlyTheMenuBarScreenLosesTheBarOfTheMainMenu)
{
    ThreeScreens();
    const std::vector<NSScreen *> &all = NSScreen::screens();
    EXPECT_EQ(all[0], NSScreenVMAdditions::menuBarScreen());
    EXPECT_TRUE(NSScreenVMAdditions::hasMenuBar(all[0]));
    EXPECT_FALSE(NSScreenVMAdditions::hasMenuBar(all[1]));
    // Without a main menu there is no bar.
    EXPECT_EQ(all[0]->frame(), NSScreenVMAdditions::frameExcludingMenuBar(all[0]));
    auto *menu = (new NSMenu)->initWithTitle("Main");
    NSApp->setMainMenu(menu);
    menu->release();
    EXPECT_EQ(NSMakeRect(0, 0, 1440, 900 - menu->menuBarHeight()),
              NSScreenVMAdditions::frameExcludingMenuBar(all[0]));
    EXPECT_EQ(all[1]->frame(), NSScreenVMAdditions::frameExcludingMenuBar(all[1]));
    EXPECT_EQ(NSRect(), NSScreenVMAdditions::frameExcludingMenuBar(nullptr));
}

}  // namespace

namespace {

// Counts the visible-frame notices.
class NoticeCounter : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("NoticeCounter", &NSObject::Class(),
                                      {{"notice:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<NoticeCounter *>(self)->count++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int count = 0;
};

// The dock's change is told half a second later, through the pending timer's fire date, so
// nothing waits; a screen change is told at once. The dock's notice goes to every process of
// the user's run folder: the sandbox's, so that no other test's process (or the user's running
// application) hears it.
TEST(VMVisibleFrameNotificationTest, ADockChangeIsToldHalfASecondLaterAndAScreenChangeAtOnce)
{
    ombrix::test::SandboxHome sandbox;
    NSAutoreleasePool pool;
    NoticeCounter counter;
    const char *name = NSScreenVMAdditions::visibleFrameChangedNotificationName();
    EXPECT_STREQ("VM_APP_KIT_SCREEN_VISIBLE_FRAME_CHANGED_NOTIFICATION", name);
    NSNotificationCenter::defaultCenter()->addObserver(&counter, sel_registerName("notice:"), name,
                                                       nullptr);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        NSApplicationDidChangeScreenParametersNotification, nullptr);
    EXPECT_EQ(1, counter.count);

    VMAppKitVisibleFrameNotificaitonUtility &utility =
        *(new VMAppKitVisibleFrameNotificaitonUtility)->init();
    const CFAbsoluteTime before = CFAbsoluteTimeGetCurrent();
    foundation::DistributedNotificationCenter::defaultCenter().postNotificationName(
        "com.apple.dock.prefchanged", "", nullptr, true);
    const CFAbsoluteTime after = CFAbsoluteTimeGetCurrent();
    ASSERT_NE(nullptr, utility.pendingNotice());
    const CFAbsoluteTime due =
        CFRunLoopTimerGetNextFireDate(utility.pendingNotice()->runLoopTimer());
    EXPECT_GE(due, before + 0.5);
    EXPECT_LE(due, after + 0.5);
    EXPECT_EQ(1, counter.count);
    utility.pendingNotice()->fire();
    EXPECT_EQ(2, counter.count);
    EXPECT_EQ(nullptr, utility.pendingNotice());
    utility.release();
    NSNotificationCenter::defaultCenter()->removeObserver(&counter);
}

}  // namespace
