// The full-screen title bar with the VM process stand-in: one display area per screen a
// full-screen window covers, clipped to the visible frame; the bar goes when full screen
// ends; the power button's image by power state and suspend-disabled; forced visible while
// the VM is off or its window lacks the focus; the settings menu of the View menu.
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitRecorder.h"
#include "appKitScreen.h"
#include "cfRunLoop.h"
#include "duiDocument.h"
#include "duiFullScreenController.h"
#include "duiMKSScreenMgr.h"
#include "duiVM.h"
#include "duiViewController.h"
#include "ftbPushButton.h"
#include "ftbSettings.h"
#include "ftbWindow.h"
#include "ftbWindowController.h"
#include "kxVMFullScreenTitleBarController.h"
#include "scriptedUser.h"
#include "testSupport.h"
#include "vmHome.h"

namespace {

constexpr int kOn = 1;
constexpr int kOff = 2;

// The two displays touch at x = 1280 without overlapping, so a window filling one has an empty
// intersection with the other.
const NSRect kLeft = NSMakeRect(0, 0, 1280, 800);
const NSRect kRight = NSMakeRect(1280, 0, 1024, 768);
const char kUuid[] = "56 4d 3a 10 22 5e 9c 71-0b 42 aa 03 6c 11 d9 f2";

std::vector<std::string> TwoGuestScreens()
{
    return {"ombrix.test.screen0=0:0:1280:800:primary", "ombrix.test.screen1=1280:0:1024:768",
            "ombrix.test.guestState1=guest/caps/resolutionSet=1",
            "ombrix.test.guestState2=guest/caps/displayTopologySet=1"};
}

// Open builds the objects and Cleanup takes them down, both within the child process that InChild
// starts. The parent's own copies of the pointers stay null.
class KXVMFullScreenTitleBarTest : public VMHomeTest {
protected:
    void SetUp() override
    {
        VMHomeTest::SetUp();
        recorder.setScreens({{kLeft, 1}, {kRight, 2}});
    }
    void TearDown() override
    {
        recorder.setScreens({});
        VMHomeTest::TearDown();
    }
    // The body runs in a child process: the kiosk mode of full screen reads the
    // application's shared preferences, which would stay made for later suites.
    void InChild(const std::function<void()> &body)
    {
        // Failures recorded in the child are unknown to the parent, so they travel as exit status
        // 1. Cleanup also runs when a failed ASSERT has ended the body early, and the flush keeps
        // buffered failure messages from being lost as the child ends.
        int status = ombrix::test::RunInChild([&] {
            body();
            Cleanup();
            fflush(nullptr);
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // A running VM of two guest screens full screen on both displays, with its title bar.
    void Open(const std::string &cfgLines = "")
    {
        // The caller's lines are appended last, each expected to end with its own newline.
        std::string cfg = std::string("uuid.bios = \"") + kUuid + "\"\n" +
                          "gui.fullScreenOnAllHostDisplays = \"TRUE\"\n" +
                          "gui.viewModeAtPowerOn = \"fullscreen\"\n" + cfgLines;
        bundle = MakeBundle(bundleName, cfg);
        // A fatal failure inside a helper only returns from that helper, so the wrapper is needed
        // to stop Open here before it uses a VM that is not managed.
        ASSERT_NO_FATAL_FAILURE(Manage(bundle, TwoGuestScreens()));
        vm = Face(bundle);
        document = new DUIDocument;
        document->setVm(vm);
        auto *view = (new DUIViewController)->initWithDocument(document);
        view->setFullScreenController(nullptr);
        view->setViewMode(2);
        document->setViewController(view);
        // The document keeps the view alive from here on; it is reached again below through
        // document->viewController().
        view->release();
        // The title bar controller is made before the VM runs and before any full-screen
        // controller exists, so it has to notice both when they appear later.
        titleBar = (new KXVMFullScreenTitleBarController)->initWithDocument(document);
        vm->setPowerState(kOn, false);
        // Being powered on is not enough: the full-screen windows need the display connection and
        // both guest screens, which come up separately.
        ASSERT_TRUE(RunUntil([&] {
            return vm->powerState() == kOn && vm->mks() != nullptr &&
                   vm->mksScreenMgr()->rootedScreens().size() == 2;
        }));
        fullScreen = (new DUIFullScreenController)->init();
        fullScreen->setDocument(document);
        document->viewController()->setFullScreenController(fullScreen);
    }
    // May run twice, as when a test calls it before InChild does: the pointers are cleared as they
    // are given up, so the second pass has nothing left to take down. It also copes with an Open
    // that stopped halfway.
    void Cleanup()
    {
        // The title bar goes first, while the document and the full-screen windows it follows
        // still exist.
        NSRelease(titleBar);
        titleBar = nullptr;
        if (fullScreen != nullptr) {
            // The links are cut in both directions before the release, so neither the view nor the
            // controller is left pointing at the other.
            document->viewController()->setFullScreenController(nullptr);
            fullScreen->setDocument(nullptr);
            fullScreen->release();
            fullScreen = nullptr;
        }
        if (document != nullptr) {
            // The view and the VM are detached before the close, so closing the document does not
            // act on a VM that is still running.
            document->setViewController(nullptr);
            document->setVm(nullptr);
            document->actualClose();
            document = nullptr;
        }
        if (vm != nullptr) {
            if (vm->powerState() == kOn) {
                vm->setPowerState(kOff, false);
                RunUntil([&] { return vm->powerState() == kOff; });
            }
            // The process must be gone before the adapted VM that talks to it is deleted, and that
            // in turn happens before the last reference to vm is given up.
            RunUntil([&] { return ProcessGone(bundle); });
            if (vm->adaptedVM() != nullptr) {
                delete vm->adaptedVM();
            }
            NSRelease(vm);
            vm = nullptr;
        }
    }
    void Focus()
    {
        // Making the window key is not enough on its own: the focus change settles in the run
        // loop. A test clock moved on by 0.1 seconds lets that happen without a real wait, and it
        // is removed again so that later waits run on real time.
        fullScreen->primaryWindow()->makeKeyWindow();
        CFTestClockInstall(CFAbsoluteTimeGetCurrent());
        CFTestClockAdvance(kCFRunLoopDefaultMode, 0.1);
        CFTestClockRemove();
        // Fatal only within Focus, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(fullScreen->hasFocus());
    }

    AppKitRecorder recorder;
    ScriptedUser user;
    // Tests that go through several cases set this before Open, giving each case a bundle of its
    // own.
    std::string bundleName = "vm";
    Bundle bundle;
    // Null until Open reaches them, which is how Cleanup knows how far the setup got.
    DUIVM *vm = nullptr;
    DUIDocument *document = nullptr;
    DUIFullScreenController *fullScreen = nullptr;
    KXVMFullScreenTitleBarController *titleBar = nullptr;
};

}  // namespace

TEST(KXVMFullScreenTitleBarImageTest, ThePowerImageFollowsPowerStateAndSuspendDisabled)
{
    // The suspend setting matters only for a running VM. States 0 and 3, neither on nor off, must
    // offer power-on whatever the setting says.
    const struct {
        int powerState;
        bool suspendDisabled;
        const char *image;
    } cases[] = {
        {kOn, false, "titlebar-suspend"},   {kOn, true, "titlebar-power-off"},
        {kOff, false, "titlebar-power-on"}, {kOff, true, "titlebar-power-on"},
        {3, false, "titlebar-power-on"},    {0, true, "titlebar-power-on"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(c.image, KXTitleBarPowerImageName(c.powerState, c.suspendDisabled))
            << c.powerState << " " << c.suspendDisabled;
    }
}

// Entering full screen gives one area per screen each full-screen window covers, clipped to
// the screen's visible frame: one each on side-by-side displays, two for a window over two
// overlapping displays. Leaving full screen closes the bar; entering again makes a new one.
TEST_F(KXVMFullScreenTitleBarTest, AreasFollowTheFullScreenWindowsAndLeavingClosesTheBar)
{
    // Side by side, each of the two windows meets only its own screen: 2 areas. In the overlapping
    // case the second screen starts at x = 1000 while the first ends at 1280, so each window meets
    // both screens: 2 times 2 is 4.
    const struct {
        const char *name;
        std::vector<NSScreenDescription> screens;
        int areas;
    } cases[] = {
        {"side by side", {{kLeft, 1}, {kRight, 2}}, 2},
        {"overlapping", {{kLeft, 1}, {NSMakeRect(1000, 0, 1024, 768), 2}}, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            // Replaces the screens from SetUp, and has to come before Open so that the full-screen
            // windows are laid out on them.
            recorder.setScreens(c.screens);
            bundleName = c.name;
            ASSERT_NO_FATAL_FAILURE(Open());
            EXPECT_EQ(nullptr, titleBar->windowController());
            fullScreen->showWindows();
            ASSERT_EQ(2u, titleBar->fullScreenWindows().size());
            ASSERT_NE(nullptr, titleBar->windowController());
            EXPECT_EQ(titleBar->settings(), titleBar->windowController()->settings());
            ASSERT_EQ(c.areas, titleBar->settings()->topologyCount());
            for (NSWindow *window : titleBar->fullScreenWindows()) {
                std::vector<NSRect> expected;
                for (NSScreen *screen : NSScreen::screens()) {
                    // The expected areas are worked out from the actual window frames, against the
                    // visible frame and not the whole screen.
                    NSRect area = NSIntersectionRect(window->frame(), screen->visibleFrame());
                    if (!NSIsEmptyRect(area)) {
                        expected.push_back(area);
                    }
                }
                std::vector<NSRect> got;
                for (const auto &entry : titleBar->settings()->topology()) {
                    if (entry.window == window) {
                        got.push_back(entry.frame);
                    }
                }
                // The areas are compared by position, so they must also come in the order of the
                // screens. The size check is fatal because the loop indexes both lists.
                ASSERT_EQ(expected.size(), got.size());
                for (size_t i = 0; i < got.size(); i++) {
                    EXPECT_TRUE(NSEqualRects(expected[i], got[i])) << i;
                }
            }
            EXPECT_NE(nullptr, titleBar->primaryFullScreenWindow());
            EXPECT_EQ(nullptr, titleBar->primaryFullScreenWindow()->parentWindow());

            FTBWindowController *first = titleBar->windowController();
            // Held so that the old controller can still be looked at after the title bar lets go
            // of it. It also keeps its address from being reused, without which the comparison
            // with the new controller would prove nothing.
            first->retain();
            fullScreen->closeWindows();
            EXPECT_EQ(0, titleBar->settings()->topologyCount());
            EXPECT_EQ(nullptr, titleBar->windowController());
            EXPECT_FALSE(first->window()->isVisible());
            fullScreen->showWindows();
            ASSERT_NE(nullptr, titleBar->windowController());
            EXPECT_NE(first, titleBar->windowController());
            first->release();

            // The bar's window buttons act on the primary full-screen window.
            FTBWindow *bar = titleBar->windowController()->titleBarWindow();
            // The position in this list is the standard button number: 0 closes, 1 minimizes and 2
            // zooms.
            const char *const actions[] = {"onClose:", "onMinimize:", "onZoom:"};
            for (int i = 0; i < 3; i++) {
                NSButton *button = bar->standardWindowButton(i);
                ASSERT_NE(nullptr, button) << i;
                EXPECT_EQ(titleBar, button->target()) << i;
                EXPECT_STREQ(actions[i], sel_getName(button->action())) << i;
            }
            NSWindow *primary = titleBar->primaryFullScreenWindow();
            ASSERT_NE(nullptr, primary);
            // Called directly, as the button would through its target and action. The result is
            // read from the full-screen window, not from the bar.
            titleBar->onMinimize(nullptr);
            EXPECT_TRUE(primary->isMiniaturized());
        });
    }
}

// The bar is forced visible while the VM runs without the focus and once it is off; with
// the focus on a running VM it may hide. The power image follows the power state and the
// suspend-disabled setting.
TEST_F(KXVMFullScreenTitleBarTest, ForcedVisibleWhileOffOrUnfocusedAndThePowerImage)
{
    const struct {
        const char *name;
        const char *cfg;
        const char *runningImage;
    } cases[] = {
        {"suspend", "", "titlebar-suspend"},
        {"suspend disabled", "suspend.disabled = \"TRUE\"\n", "titlebar-power-off"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            bundleName = c.name;
            // The named images are registered before Open so that the title bar can find its icons
            // by name in a test that has no application resources. They are kept until the bar is
            // gone.
            std::vector<NSImage *> images;
            for (const char *name :
                 {"titlebar-power-on", "titlebar-power-off", "titlebar-suspend"}) {
                auto *image = (new NSImage)->initWithSize(NSMakeSize(14, 14));
                image->setName(name);
                images.push_back(image);
            }
            ASSERT_NO_FATAL_FAILURE(Open(c.cfg));
            fullScreen->showWindows();
            FTBWindowController *bar = titleBar->windowController();
            ASSERT_NE(nullptr, bar);
            ASSERT_NE(nullptr, titleBar->powerButton());
            // The windows are up but none has been made key yet, so a running VM without the focus
            // is the state tested first.
            EXPECT_TRUE(bar->forceShow());
            EXPECT_FALSE(bar->isHighlighted());
            ASSERT_NE(nullptr, titleBar->powerButton()->icon());
            EXPECT_EQ(c.runningImage, titleBar->powerButton()->icon()->name());

            ASSERT_NO_FATAL_FAILURE(Focus());
            // Only the focus has changed since the checks above, so it alone accounts for both
            // values turning round.
            EXPECT_FALSE(bar->forceShow());
            EXPECT_TRUE(bar->isHighlighted());

            vm->setPowerState(kOff, false);
            ASSERT_TRUE(RunUntil([&] { return vm->powerState() == kOff; }));
            // The rule is asked of the title bar controller itself, because powering off may
            // already have closed the bar. The bar's own flag is checked only if there still is
            // one.
            EXPECT_TRUE(titleBar->shouldForceShow());
            if (titleBar->windowController() != nullptr) {
                EXPECT_TRUE(titleBar->windowController()->forceShow());
            }
            ASSERT_NE(nullptr, titleBar->powerButton()->icon());
            EXPECT_EQ("titlebar-power-on", titleBar->powerButton()->icon()->name());
            // Run here rather than left to InChild, so that the title bar using the images is gone
            // before they are released.
            Cleanup();
            for (NSImage *image : images) {
                image->release();
            }
        });
    }
}

// The settings menu holds the show modes; without a VM every item is disabled.
TEST_F(KXVMFullScreenTitleBarTest, TheSettingsMenuHasTheShowModesDisabledWithoutAVM)
{
    InChild([&] {
        // With no document there is no VM to act on, yet the menu must still be filled: exactly
        // the three show modes, without positions.
        auto *temporary = (new KXVMFullScreenTitleBarController)->initWithDocument(nullptr);
        auto *menu = (new NSMenu)->initWithTitle("");
        temporary->updateSettingsMenu(menu);
        ASSERT_EQ(3u, menu->itemArray().size());
        // A menu that enables its items automatically would decide their state again when opened
        // and undo what updateSettingsMenu had set.
        EXPECT_FALSE(menu->autoenablesItems());
        for (NSMenuItem *item : menu->itemArray()) {
            EXPECT_FALSE(item->isEnabled()) << item->title();
        }
        menu->release();
        temporary->release();

        ASSERT_NO_FATAL_FAILURE(Open());
        fullScreen->showWindows();
        // A fresh menu, so that the count below holds nothing from the one filled without a VM.
        menu = (new NSMenu)->initWithTitle("");
        titleBar->updateSettingsMenu(menu);
        ASSERT_LT(3u, menu->itemArray().size());  // the show modes, then the positions
        EXPECT_TRUE(menu->itemArray()[0]->isEnabled());
        menu->release();
    });
}
