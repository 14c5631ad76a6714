// The Seamwork console window over a VM of the scripted guest with two displays: its tabs,
// expanding and collapsing (animated) with the user's size kept, a close button that never closes,
// the full-size guest view following a guest resolution change, and the grab hint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitWindow.h"
#include "duiMKS.h"
#include "duiMKSChrome.h"
#include "duiMKSScreen.h"
#include "duiMKSScreenMgr.h"
#include "duiPrefs.h"
#include "duiVM.h"
#include "scriptedUser.h"
#include "vmDocumentHome.h"
#include "vmSeamworkConsoleWindowController.h"
#include "windowFrameRecorder.h"

namespace {

// Each test calls Open first, which sets controller and window; both are null until then. PowerOn
// is added only where guest screens are needed, and expects Open to have run. Both helpers use
// fatal assertions, which leave only the helper itself, so tests wrap the calls in
// ASSERT_NO_FATAL_FAILURE.
class VMSeamworkConsoleWindowTest : public VMDocumentTest {
protected:
    void Open(std::vector<std::string> switches = {})
    {
        // The primary mark is on screen1, not on screen0, so the order of the tabs differs from
        // the order of the screens. With the primary on screen0 a test could not tell the two
        // orders apart.
        switches.push_back("ombrix.test.screen0=0:0:640:480");
        switches.push_back("ombrix.test.screen1=640:0:1024:768:primary");
        StartDocument("vm1", switches, "");
        // The controller is attached to the document before the open completes; its window is
        // fetched and shown only afterwards.
        controller =
            DUIDocumentWindowController::instanceForDocument<VMSeamworkConsoleWindowController>(
                document);
        CompleteOpen(document);
        window = controller->window();
        controller->showWindow(nullptr);
    }
    void PowerOn()
    {
        vm->setPowerState(1, false);
        ASSERT_TRUE(Reaches(1));
        // Power state 1 alone is not enough. The tests index the rooted screens with at(0) and
        // at(1), so both have to be there.
        ASSERT_TRUE(Wait([&] { return vm->mksScreenMgr()->rootedScreens().size() == 2; }));
    }
    void TearDown() override
    {
        // Runs after a failed test body as well, so vm may still be null. A running VM is powered
        // off and waited for before the base class takes the document down.
        if (vm != nullptr && vm->powerState() == 1) {
            vm->setPowerState(2, false);
            Reaches(2);
        }
        VMDocumentTest::TearDown();
    }
    // The user clicks the disclosure triangle.
    void Disclose()
    {
        user.click(window, Middle(controller->disclosureTriangleButton()));
        Passes(2);
    }
    // The click goes to a window, so the view's bounds are converted to window base coordinates
    // first. A view at (20, 30) of size 40 by 10 gives (40, 35).
    static NSPoint Middle(NSView *view)
    {
        NSRect frame = view->convertRectToBase(view->bounds());
        return NSMakePoint(frame.origin.x + frame.size.width / 2,
                           frame.origin.y + frame.size.height / 2);
    }
    std::vector<std::string> Tabs() const
    {
        std::vector<std::string> titles;
        for (NSButton *button : controller->tabView()->tabButtons()) {
            titles.push_back(button->title());
        }
        return titles;
    }
    NSSize Size() const { return window->frame().size; }
    // Cocoa's origin is the bottom left corner, so a window that keeps its top edge while growing
    // must lower origin.y. At y 700 and height 200 the top is 900; at height 735 it stays 900 only
    // with y 165.
    CGFloat Top() const { return window->frame().origin.y + window->frame().size.height; }

    ScriptedUser user;
    VMSeamworkConsoleWindowController *controller = nullptr;
    NSWindow *window = nullptr;
};

TEST_F(VMSeamworkConsoleWindowTest, TwoDisplaysGiveTwoTabsThePrimaryFirstRebuiltWithTheScreens)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PowerOn());
    Disclose();
    ASSERT_TRUE(controller->shouldShowMKSView());
    EXPECT_EQ((std::vector<std::string>{"Display 1", "Display 2"}), Tabs());
    DUIMKSScreenMgr *screens = vm->mksScreenMgr();
    ASSERT_NE(nullptr, controller->mksChrome());
    // The first tab shows rooted screen 1, the primary one. The second tab, clicked below, shows
    // screen 0.
    EXPECT_EQ(screens->rootedScreens().at(1), controller->mksChrome()->mksScreen());

    NSButton *second = controller->tabView()->tabButtons()[1];
    user.click(window, Middle(second));
    EXPECT_EQ(1, controller->tabView()->selectedTabIndex());
    EXPECT_EQ(screens->rootedScreens().at(0), controller->mksChrome()->mksScreen());

    vm->setPowerState(2, false);
    ASSERT_TRUE(Reaches(2));
    // Powering off may either empty the screen manager or replace it, and both count as the
    // screens being gone. The tabs follow separately and are waited for on their own.
    ASSERT_TRUE(
        Wait([&] { return screens->rootedScreens().empty() || vm->mksScreenMgr() != screens; }));
    EXPECT_TRUE(Wait([&] { return Tabs().empty(); }));
}

TEST_F(VMSeamworkConsoleWindowTest, ExpandingAgainRestoresTheUsersSizeCollapsingTheInterfaceSize)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const NSSize collapsed = Size();
    EXPECT_EQ(collapsed, controller->collapsedWindowSize());
    EXPECT_EQ("Show Window", controller->showHideWindowButton()->title());
    // The two parts are put away differently: the tab view is taken out of the view tree, while
    // the status bar stays in it and is hidden.
    EXPECT_EQ(nullptr, controller->tabView()->superview());
    EXPECT_TRUE(controller->statusBar()->isHidden());

    // Collapsed: no resizing, no zoom.
    EXPECT_FALSE(window->showsResizeIndicator());
    EXPECT_FALSE(window->isZoomButtonEnabled());
    // A user's drag to 500 by 500 must leave the collapsed window as it was, so the collapsed size
    // is never taken from the user.
    user.liveResize(window, {NSMakeSize(500, 500)});
    EXPECT_EQ(collapsed, Size());

    CGFloat top = Top();
    Disclose();
    // This is the size of the first expansion, when the user has not chosen one yet. Later
    // expansions use the last size the user dragged to.
    EXPECT_EQ(NSMakeSize(800, 735), Size());
    EXPECT_EQ(top, Top());
    EXPECT_EQ("Hide Window", controller->showHideWindowButton()->title());
    EXPECT_EQ(window->contentView(), controller->tabView()->superview());
    EXPECT_FALSE(controller->statusBar()->isHidden());
    EXPECT_TRUE(window->showsResizeIndicator());
    EXPECT_TRUE(window->isZoomButtonEnabled());
    EXPECT_NE(nullptr, controller->mksChrome());

    // Of the two drag steps only the last, 900 by 760, is the size that must come back. The top is
    // read again afterwards, since the drag is a new starting point.
    user.liveResize(window, {NSMakeSize(850, 700), NSMakeSize(900, 760)});
    EXPECT_EQ(NSMakeSize(900, 760), Size());
    top = Top();

    // The button is looked up by its title, which changes with the state. Finding "Hide Window"
    // therefore also checks that the window is expanded.
    ASSERT_TRUE(user.clickButton(window, "Hide Window"));
    Passes(2);
    EXPECT_FALSE(controller->shouldShowMKSView());
    EXPECT_EQ(collapsed, Size());
    EXPECT_EQ(top, Top());
    EXPECT_EQ(nullptr, controller->mksChrome());
    EXPECT_EQ(nullptr, controller->tabView()->superview());

    ASSERT_TRUE(user.clickButton(window, "Show Window"));
    Passes(2);
    EXPECT_EQ(NSMakeSize(900, 760), Size());
    // The triangle collapses what the button expanded: both controls toggle the same state.
    Disclose();
    EXPECT_EQ(collapsed, Size());
}

TEST_F(VMSeamworkConsoleWindowTest, TheUsersExpandingIsAnimatedAndTheStatusBarGetsTheNewWidth)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    const NSSize collapsed = Size();
    WindowFrameRecorder recorder;
    recorder.Listen(window);
    Disclose();
    // With at least three frames, the one at size / 2 is neither the first nor the last. Its width
    // must lie strictly between the collapsed width and 800, which a single jump to the final size
    // could not give.
    ASSERT_LE(3u, recorder.frames.size());
    const NSSize middle = recorder.frames[recorder.frames.size() / 2].size;
    EXPECT_LT(collapsed.width, middle.width);
    EXPECT_GT(800, middle.width);
    EXPECT_EQ(NSMakeSize(800, 735), recorder.frames.back().size);
    EXPECT_EQ(800, controller->statusBar()->frame().size.width);

    // Unanimated, the window takes its size at once.
    recorder.frames.clear();
    controller->setShouldShowMKSView(false);
    controller->updateMKSView(false);
    // Changing the flag and then updating without animation must yield exactly one frame change,
    // already at the collapsed size.
    ASSERT_EQ(1u, recorder.frames.size());
    EXPECT_EQ(collapsed, recorder.frames[0].size);
}

TEST_F(VMSeamworkConsoleWindowTest, TheCloseButtonNeverClosesAndTheFrameIsNotRemembered)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    window->performClose(nullptr);
    Passes(3);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(controller,
              document->windowControllerForClass(VMSeamworkConsoleWindowController::Class()));
    EXPECT_EQ("", controller->windowFrameAutosaveName());
}

TEST_F(VMSeamworkConsoleWindowTest, TheGuestViewStaysOverTheMiddleAsTheGuestGrows)
{
    // With the VM off no guest screen lays the chrome out, so the preferred sizes set here
    // are the guest's.
    ASSERT_NO_FATAL_FAILURE(Open());
    Disclose();
    DUIMKSChrome *chrome = controller->mksChrome();
    ASSERT_NE(nullptr, chrome);
    NSClipView *clip = controller->screenScrollView()->contentView();
    const NSSize visible = clip->bounds().size;
    // Guards the arithmetic below, which would prove nothing against a view that was never laid
    // out.
    ASSERT_GT(visible.width, 0);

    // A guest smaller than the view sits at 0.
    chrome->setPreferredSize(NSMakeSize(visible.width - 100, visible.height - 100));
    EXPECT_EQ(NSMakePoint(0, 0), clip->bounds().origin);

    // Larger: the middle, and growing again while there keeps it in the middle.
    const struct {
        // The second step repeats the first size, so setting an unchanged size must not move the
        // view. With a visible area of 700 by 500 the origins are (200, 100), (200, 100) and (500,
        // 300).
        NSSize guest;
    } steps[] = {{{visible.width + 400, visible.height + 200}},
                 {{visible.width + 400, visible.height + 200}},
                 {{visible.width + 1000, visible.height + 600}}};
    for (const auto &step : steps) {
        chrome->setPreferredSize(step.guest);
        EXPECT_EQ(step.guest, chrome->frame().size);
        EXPECT_EQ(NSMakePoint(std::round((step.guest.width - visible.width) * 0.5),
                              std::round((step.guest.height - visible.height) * 0.5)),
                  clip->bounds().origin);
    }
    EXPECT_EQ(NSMakePoint(0.5, 0.5), controller->relativePosition());
}

TEST_F(VMSeamworkConsoleWindowTest, TheGrabHintShowsOnlyWhileTheGuestHoldsInput)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PowerOn());
    Disclose();
    DUIMKS *mks = vm->mks();
    ASSERT_TRUE(Wait([&] { return mks->present(); }));
    // Raises the change once more by hand: a guest display that is present but not grabbed must
    // not bring up the hint.
    mks->adaptedMKS()->presentChanged.emit();
    EXPECT_EQ("", controller->statusTextField()->stringValue());
    mks->setGrabState(2);
    ASSERT_TRUE(Wait([&] { return mks->isGrabbed(); }));
    // The key names are read from the preferences rather than written out, so the test follows the
    // configured sequence. An empty sequence would make the comparison below meaningless, hence
    // the assertion.
    const std::string keys = DUIPrefs::sharedPrefs()->mksKeySequence()->UTF8String();
    ASSERT_FALSE(keys.empty());
    EXPECT_TRUE(Wait([&] {
        return controller->statusTextField()->stringValue() ==
               "To return to your computer, press " + keys;
    })) << controller->statusTextField()->stringValue();
    mks->setGrabState(0);
    EXPECT_TRUE(Wait([&] { return controller->statusTextField()->stringValue().empty(); }));
}

}  // namespace
