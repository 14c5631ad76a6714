// The full-screen title bar's window and controller: the bar's place and length on each edge,
// its frame changes animated over the resize time, the show policy (always hidden, forced
// visible, hidden automatically after a delay unless the pointer is on it), dragging the bar
// onto a placeholder, which edge a point is nearest, and a bar that is key with its parent.
// The run loop runs on the test clock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitImage.h"
#include "cfLocale.h"
#include "cfRunLoop.h"
#include "foundationNotificationCenter.h"
#include "foundationTimer.h"
#include "foundationUserDefaults.h"
#include "appKitMenu.h"
#include "ftbThemeView.h"
#include "ftbWindow.h"
#include "ftbWindowController.h"
#include "scriptedUser.h"
#include "testSupport.h"
#include "vmipcPrefs.h"
#include "windowFrameRecorder.h"

using ombrix::test::SandboxHome;

namespace {

// The two areas stand side by side, meeting at x 1000, and differ in size, so a frame worked out
// from the wrong area shows up. The second is used with x from 1000 to 1800 and y from 0 to 600.
const NSRect kArea = NSMakeRect(0, 0, 1000, 700);
const NSRect kSecondArea = NSMakeRect(1000, 0, 800, 600);

// Counts how often a notification arrives. The fixture registers one for the change of the
// position preference, which tells the tests whether a drag saved a new place.
class Listener : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // "v@:@" adds one object argument, the notification. The handler ignores it and only
        // counts.
        static const NSClassInfo info("FTBWindowControllerTestListener", &NSObject::Class(),
                                      {{"heard:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<Listener *>(self)->heard++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // The default centre outlives the fixture, so the listener takes itself off before its memory
    // goes; otherwise a later test's notification would reach a destroyed object.
    ~Listener() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
    int heard = 0;
};

class FTBWindowControllerTest : public ::testing::Test {
protected:
    // The clock, resources and bundle identifier are put in place before the objects that may read
    // them are made. The controller starts without settings, so each test can write preferences
    // first and then attach them with setSettings().
    void SetUp() override
    {
        CFTestClockInstall(1000);
        CFBundleSetMainBundleResourcesForTesting(HALVAR_RESOURCE_DIR);
        NSBundle_SetMainBundleIdentifier(VMMainApplicationBundleIdentifier);
        parent = (new NSWindow)
                     ->initWithContentRect(kArea, NSWindowStyleMaskBorderless,
                                           NSBackingStoreBuffered, false);
        parent->orderFront(nullptr);
        // The identifier is also the key under which ShowMode() stores its preference; the two
        // strings must stay the same.
        settings = (new FTBSettings)->initWithUUID(NSString::stringWithUTF8String("56 4d"));
        settings->addParentWindow(parent, kArea);
        // Both areas belong to the one parent window, so moving the bar between them does not
        // change its parent.
        settings->addParentWindow(parent, kSecondArea);
        controller = (new FTBWindowController)->init();
        // A borrowed pointer: the controller owns the bar, and bar must not be used once the
        // controller is released.
        bar = controller->titleBarWindow();
        // The null object means posts from any sender are counted.
        NSNotificationCenter::defaultCenter()->addObserver(
            &saved, sel_registerName("heard:"), FTB_SETTINGS_POSITION_PREF_CHANGED_NOTIFICATION,
            nullptr);
    }
    // The controller lets go of the bar and the settings before either the settings or the parent
    // window is released. The test clock is removed last, after everything that ran on it.
    void TearDown() override
    {
        controller->close();
        controller->setSettings(nullptr);
        controller->release();
        settings->release();
        parent->close();
        parent->release();
        NSBundle_SetMainBundleIdentifier("");
        CFBundleSetMainBundleResourcesForTesting(nullptr);
        CFTestClockRemove();
    }
    // Writes the stored preference directly. The tests call it before setSettings(), so the
    // controller finds the value on attaching; saveShowPref() is the way to change the mode of a
    // controller already attached.
    void ShowMode(FTBShowMode mode)
    {
        VMPrefsSetDictionaryValue(FTBShowPrefKey, "56 4d", Mode(mode));
    }
    static NSString *Mode(FTBShowMode mode)
    {
        // Indexed by the enumerator's value, so the order must follow FTBShowMode; a mode added
        // there needs its name here, or the read runs past the array.
        const char *names[] = {"alwaysShow", "autoHide", "alwaysHide"};
        return NSString::stringWithUTF8String(names[mode]);
    }
    // Moves the test clock on, the run loop's timers firing on the way.
    static void Advance(double seconds) { CFTestClockAdvance(kCFRunLoopDefaultMode, seconds); }
    // Puts the pointer at a point of the screen.
    void PointTo(NSPoint screen)
    {
        // The window wants its own coordinates, so the bar's present origin is taken off: with the
        // bar at (300, 677), screen point (500, 690) becomes (200, 13). Call it again after the
        // bar has moved.
        bar->setMouseLocation(
            NSMakePoint(screen.x - bar->frame().origin.x, screen.y - bar->frame().origin.y));
    }
    // The user drags from the grab point (bar coordinates) by the moves; the pointer ends at
    // the screen point.
    void Drag(NSPoint grab, std::vector<NSPoint> moves, NSPoint pointer)
    {
        // The whole gesture is queued before the drag starts, because mouseDragged() below runs it
        // to the end: the tests check the outcome as soon as Drag() returns. Passing false appends
        // each event, which keeps the moves in order and the mouse-up last.
        for (NSPoint at : moves) {
            NSApp->postEvent(
                NSEvent::mouseEvent(NSEventTypeLeftMouseDragged, at, 0, bar->windowNumber(), 1),
                false);
        }
        NSApp->postEvent(
            NSEvent::mouseEvent(NSEventTypeLeftMouseUp, grab, 0, bar->windowNumber(), 1), false);
        // The pointer's place, not the queued points, decides the drop: two drags further down
        // queue the same move and end in different areas. It must be set before mouseDragged().
        PointTo(pointer);
        controller->mouseDragged(
            NSEvent::mouseEvent(NSEventTypeLeftMouseDragged, grab, 0, bar->windowNumber(), 1));
    }

    // Destroyed in reverse order, so the listener unregisters while the pool and sandbox still
    // exist. The raw pointers below are released in TearDown(), except bar, which belongs to the
    // controller.
    SandboxHome sandbox;
    NSAutoreleasePool pool;
    ScriptedUser user;
    Listener saved;
    NSWindow *parent = nullptr;
    FTBSettings *settings = nullptr;
    FTBWindowController *controller = nullptr;
    FTBWindow *bar = nullptr;
};

TEST_F(FTBWindowControllerTest, TheBarSitsCentredOnItsEdgeAndCollapsesToAStrip)
{
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(nullptr, bar->parentWindow());
    controller->setSettings(settings);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(parent, bar->parentWindow());
    // Centred on the top edge: x is (1000 - 400) / 2 = 300 and y is 700 - 23 = 677.
    EXPECT_EQ(NSMakeRect(300, 677, 400, 23), bar->frame());
    // Away from the bar, since a pointer resting on it keeps an automatically hidden bar open.
    PointTo(NSMakePoint(500, 300));
    bar->setShouldAutoHide(true);
    EXPECT_TRUE(bar->isCollapsed());
    // The strip is 1 high and keeps the outer edge: 699 + 1 = 700, the top of the area.
    EXPECT_EQ(NSMakeRect(300, 699, 400, 1), bar->frame());
    EXPECT_EQ(bar->autoHideTrackingView(), bar->contentView());

    // Expanded again, so the table below compares full frames and not strips.
    bar->setShouldAutoHide(false);
    // On the vertical edges the length runs along y: (700 - 400) / 2 = 150. The right bar starts
    // at 1000 - 23 = 977.
    const struct {
        FTBFrameEdge edge;
        NSRect frame;
    } edges[] = {
        {FTBFrameEdgeTop, NSMakeRect(300, 677, 400, 23)},
        {FTBFrameEdgeBottom, NSMakeRect(300, 0, 400, 23)},
        {FTBFrameEdgeLeft, NSMakeRect(0, 150, 23, 400)},
        {FTBFrameEdgeRight, NSMakeRect(977, 150, 23, 400)},
    };
    for (const auto &e : edges) {
        bar->setPosition(FTBMakePosition(kArea, e.edge));
        EXPECT_EQ(e.frame, bar->frame()) << e.edge;
        EXPECT_EQ(e.edge, bar->themeView()->edge());
    }
}

TEST_F(FTBWindowControllerTest, AnimatedTheFrameGetsThereOverTheResizeTimeOtherwiseAtOnce)
{
    controller->setSettings(settings);
    PointTo(NSMakePoint(500, 300));
    WindowFrameRecorder recorder;
    recorder.Listen(bar);
    const NSRect expanded = NSMakeRect(300, 677, 400, 23);
    const NSRect collapsed = NSMakeRect(300, 699, 400, 1);
    ASSERT_EQ(expanded, bar->frame());

    // Collapsing and expanding are animated; the content changes after collapsing.
    CFAbsoluteTime before = CFAbsoluteTimeGetCurrent();
    // The animation runs inside this call on the test clock, so the time that passed can be read
    // right after it, with 0.04 allowed for the last step.
    bar->setShouldAutoHide(true);
    EXPECT_NEAR(FTBWindow::kAnimationResizeTime, CFAbsoluteTimeGetCurrent() - before, 0.04);
    // At least three frames, so that the middle one below is a true step between start and end.
    ASSERT_LE(3u, recorder.frames.size());
    const NSRect middle = recorder.frames[recorder.frames.size() / 2];
    EXPECT_LT(1, middle.size.height);
    EXPECT_GT(23, middle.size.height);
    EXPECT_NEAR(700, middle.origin.y + middle.size.height, 1e-9);  // the top edge stays
    EXPECT_EQ(collapsed, recorder.frames.back());
    EXPECT_EQ(collapsed, bar->frame());
    EXPECT_EQ(bar->autoHideTrackingView(), bar->contentView());

    recorder.frames.clear();
    // Expanding is timed from a new start, and the recorder was emptied so that its last frame
    // belongs to this change.
    before = CFAbsoluteTimeGetCurrent();
    bar->setShouldAutoHide(false);
    EXPECT_NEAR(FTBWindow::kAnimationResizeTime, CFAbsoluteTimeGetCurrent() - before, 0.04);
    ASSERT_LE(3u, recorder.frames.size());
    EXPECT_EQ(expanded, recorder.frames.back());

    // A layout without animation, and one of a bar that is not shown, set the frame at once.
    recorder.frames.clear();
    // This one reading covers both changes below. The last line expects exactly the same time, so
    // neither may move the clock at all.
    before = CFAbsoluteTimeGetCurrent();
    bar->setPosition(FTBMakePosition(kArea, FTBFrameEdgeLeft));
    // Comparing the whole list proves there was a single frame, with no steps on the way.
    EXPECT_EQ((std::vector<NSRect>{NSMakeRect(0, 150, 23, 400)}), recorder.frames);
    bar->orderOut(nullptr);
    recorder.frames.clear();
    bar->setShouldAutoHide(true);
    // A collapsed left bar is 1 wide against x 0 and keeps its length of 400.
    EXPECT_EQ((std::vector<NSRect>{NSMakeRect(0, 150, 1, 400)}), recorder.frames);
    EXPECT_EQ(before, CFAbsoluteTimeGetCurrent());
}

TEST_F(FTBWindowControllerTest, TheBarIsKeyWhenItsParentIsKey)
{
    // A titled window, because AppKit by default does not let a borderless one, like the fixture's
    // parent, become key.
    auto *titled =
        (new NSWindow)
            ->initWithContentRect(kArea, NSWindowStyleMaskTitled, NSBackingStoreBuffered, false);
    NSWindow *window = bar;  // asked as a plain window, as the tracking areas and events do
    EXPECT_FALSE(window->isKeyWindow());
    titled->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(titled->isKeyWindow());
    // Another window being key is not enough; the bar answers true only once it has been moved to
    // that window as its parent.
    EXPECT_FALSE(window->isKeyWindow());
    bar->moveToParentWindow(titled);
    EXPECT_TRUE(window->isKeyWindow());
    parent->orderFront(nullptr);
    // The titled window was key and the borderless one is not, so the answer changes with the
    // parent.
    bar->moveToParentWindow(parent);
    EXPECT_FALSE(window->isKeyWindow());
    // Detached before the titled window is closed, so the bar is not left attached to a window
    // that goes away.
    bar->moveToParentWindow(nullptr);
    titled->close();
    titled->release();
}

TEST_F(FTBWindowControllerTest, TheLengthLeavesAMarginUpToACapUnlessTheButtonsNeedMore)
{
    // The margin takes 160 in total: 500 gives 340, and 560 gives exactly the cap of 400. For 580
    // the remaining 420 is less than the 450 the buttons need, so 450 is used. An extent of 100
    // would come out negative and gives 0.
    const struct {
        CGFloat minSize;
        CGFloat extent;
        CGFloat length;
    } cases[] = {{0, 500, 340}, {0, 560, 400}, {450, 1000, 400}, {450, 580, 450}, {0, 100, 0}};
    for (const auto &c : cases) {
        bar->setMinSize(c.minSize);
        EXPECT_EQ(c.length, bar->sizeForParentSize(c.extent)) << c.minSize << " " << c.extent;
    }
    // The controller's bar starts at the length its standard buttons need.
    auto *fresh = (new FTBWindowController)->init();
    EXPECT_EQ(fresh->titleBarWindow()->preferredMinSize(), fresh->titleBarWindow()->minSize());
    fresh->release();
}

TEST_F(FTBWindowControllerTest, AlwaysHideDetachesTheBarAndForcedShowBringsItBack)
{
    // Stored before the settings are attached, so the bar is never shown by setSettings().
    ShowMode(FTBShowModeAlwaysHide);
    controller->setSettings(settings);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(nullptr, bar->parentWindow());

    // Forcing beats the stored mode without changing it: the bar is attached, shown in full and
    // not set to hide, and turning the force off below brings the stored mode back.
    controller->setForceShow(true);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(parent, bar->parentWindow());
    EXPECT_FALSE(bar->shouldAutoHide());
    EXPECT_FALSE(bar->isCollapsed());

    controller->setForceShow(false);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(nullptr, bar->parentWindow());

    // The menu's choice is followed at once.
    settings->saveShowPref(FTBShowModeAlwaysShow);
    // No new setSettings() is needed: the controller reacts to the saved preference by itself.
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(FTBWindowControllerTest, AutoHideCollapsesTheShownBarAfterTheDelayUnlessThePointerIsOnIt)
{
    const struct {
        const char *name;
        bool pointerOnBar;
        bool collapsed;
    } cases[] = {{"pointer away", false, true}, {"pointer on the bar", true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Detaching and starting again from the always-hide mode gives each case a hidden bar, so
        // that the delay starts from the moment it is shown.
        controller->setSettings(nullptr);
        ShowMode(FTBShowModeAlwaysHide);
        controller->setSettings(settings);
        ASSERT_FALSE(bar->isVisible());
        // The expanded bar covers x 300 to 700 and y 677 to 700, so (500, 690) is on it and (500,
        // 300) is far below.
        PointTo(c.pointerOnBar ? NSMakePoint(500, 690) : NSMakePoint(500, 300));

        // Showing a hidden bar in the automatic mode does not collapse it at once: it opens in
        // full and a timer is set.
        settings->saveShowPref(FTBShowModeAutoHide);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_FALSE(bar->isCollapsed());
        EXPECT_NE(nullptr, controller->autoHideDelayTimer());
        // The two steps bracket the delay: still open after 1.4 seconds, decided by 1.8.
        Advance(1.4);
        EXPECT_FALSE(bar->isCollapsed());
        Advance(0.4);
        // The mode is switched on in both cases when the timer fires; the pointer only decides
        // whether the bar collapses then.
        EXPECT_TRUE(bar->shouldAutoHide());
        EXPECT_EQ(c.collapsed, bar->isCollapsed());
    }
    // Collapsed, the pointer touching the strip expands the bar; leaving collapses it again.
    ASSERT_FALSE(bar->isCollapsed());
    // Goes on from the last case: expanded, hiding switched on, and the pointer still placed on
    // the bar. The exit call alone is enough to collapse it.
    bar->mouseExited(nullptr);
    EXPECT_TRUE(bar->isCollapsed());
    bar->mouseEntered(nullptr);
    EXPECT_FALSE(bar->isCollapsed());
}

TEST_F(FTBWindowControllerTest, ADragBelowTheThresholdMovesNothing)
{
    controller->setSettings(settings);
    const NSRect frame = bar->frame();
    const size_t windows = NSApp->windows().size();
    // Both moves stay within 3 points of the grab point on each axis, (+3, +2) and (-3, -3), which
    // is too little to start a drag.
    Drag(NSMakePoint(200, 10), {NSMakePoint(203, 12), NSMakePoint(197, 7)}, NSMakePoint(503, 689));
    EXPECT_EQ(frame, bar->frame());
    // An unchanged window count means no placeholder windows were left behind.
    EXPECT_EQ(windows, NSApp->windows().size());
    EXPECT_EQ(0, saved.heard);
    EXPECT_NE(nullptr, controller->autoHideDelayTimer());
}

TEST_F(FTBWindowControllerTest, ADropOnTheBarsOwnPlaceGoesBackAndADropElsewhereMovesIt)
{
    controller->setSettings(settings);
    const NSRect frame = bar->frame();
    const size_t windows = NSApp->windows().size();
    WindowFrameRecorder moves;
    // Records on the move notification, because during a drag the bar changes its place and not
    // its size.
    moves.Listen(bar, NSWindowDidMoveNotification);
    const CFAbsoluteTime before = CFAbsoluteTimeGetCurrent();
    // The drop at (520, 687) is nearest the top edge of the first area, which is where the bar
    // already sits.
    Drag(NSMakePoint(200, 10), {NSMakePoint(220, 10)}, NSMakePoint(520, 687));
    EXPECT_EQ(frame, bar->frame());
    // Animated back: from the dragged place, over the resize time.
    EXPECT_NEAR(FTBWindow::kAnimationResizeTime, CFAbsoluteTimeGetCurrent() - before, 0.04);
    ASSERT_LE(3u, moves.frames.size());
    // The move was 20 to the right, so on the way back the last step before the end is still right
    // of the home x of 300. A jump straight home would not pass.
    EXPECT_LT(frame.origin.x, moves.frames[moves.frames.size() - 2].origin.x);
    // Going back to the same place saves nothing, so the count of 1 after the next drop comes from
    // that drop alone.
    EXPECT_EQ(0, saved.heard);
    EXPECT_EQ(windows, NSApp->windows().size());
    EXPECT_FALSE(bar->hasShadow());

    // The second area's bottom.
    Drag(NSMakePoint(200, 10), {NSMakePoint(220, 10)}, NSMakePoint(1400, 40));
    EXPECT_EQ(1, saved.heard);
    EXPECT_EQ(FTBMakePosition(kSecondArea, FTBFrameEdgeBottom), bar->position());
    // Centred on the second area's bottom: 1000 + (800 - 400) / 2 = 1200.
    EXPECT_EQ(NSMakeRect(1200, 0, 400, 23), bar->frame());
    EXPECT_EQ(windows, NSApp->windows().size());
}

TEST_F(FTBWindowControllerTest, ThePlaceholdersCoverEveryEdgeOfEveryAreaTheBarsOwnHighlighted)
{
    controller->setSettings(settings);
    const std::vector<NSHolder<FTBWindow>> placeholders = controller->showPlaceholderWindows();
    // Two areas with four edges each. An ASSERT, because elements 0 and 5 are used below without
    // another check.
    ASSERT_EQ(8u, placeholders.size());
    const FTBFrameEdge edges[] = {FTBFrameEdgeTop, FTBFrameEdgeBottom, FTBFrameEdgeLeft,
                                  FTBFrameEdgeRight};
    for (size_t i = 0; i < placeholders.size(); i++) {
        // The order is area by area, and top, bottom, left, right within each; so index i is area
        // i / 4 and edge i % 4.
        EXPECT_EQ(FTBMakePosition(i < 4 ? kArea : kSecondArea, edges[i % 4]),
                  placeholders[i]->position());
        // Index 0 is the first area's top, the bar's own place at the start.
        EXPECT_EQ(i == 0, placeholders[i]->isHighlighted());
        EXPECT_TRUE(placeholders[i]->themeView()->isPlaceholder());
    }
    // Over no area the last drop target stays.
    PointTo(NSMakePoint(5000, 5000));
    EXPECT_EQ(placeholders[0].get(), controller->updateSelectedPlaceholderWindow(placeholders));
    PointTo(NSMakePoint(1400, 40));
    // Second area, bottom edge: 4 + 1 = 5. The highlight moves along with the choice, so the
    // former target loses it.
    EXPECT_EQ(placeholders[5].get(), controller->updateSelectedPlaceholderWindow(placeholders));
    EXPECT_FALSE(placeholders[0]->isHighlighted());
    // Called by the test itself, since showPlaceholderWindows() puts up real windows that would
    // otherwise stay.
    controller->hidePlaceholderWindows(placeholders);
}

TEST_F(FTBWindowControllerTest, APointIsNearestTheEdgeOfItsTriangle)
{
    // The diagonals cut an area into four triangles, one for each edge. Points on a diagonal
    // belong to two, and the table fixes which edge they get: the centre and the corner (0, 0) go
    // to the left, (75, 75) to the top.
    const NSRect square = NSMakeRect(0, 0, 100, 100);
    const struct {
        NSPoint point;
        FTBFrameEdge edge;
    } cases[] = {
        {{50, 50}, FTBFrameEdgeLeft},  // both diagonals: 0 / 0 compares false
        {{75, 75}, FTBFrameEdgeTop},   // the rising diagonal above the centre
        {{50, 90}, FTBFrameEdgeTop},   {{50, 10}, FTBFrameEdgeBottom}, {{10, 50}, FTBFrameEdgeLeft},
        {{90, 50}, FTBFrameEdgeRight}, {{0, 0}, FTBFrameEdgeLeft},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.edge, FTBWindowController::titleBarEdgeForMouse(c.point, square))
            << c.point.x << "," << c.point.y;
    }
    controller->setSettings(settings);
    // Outside both areas the result is a default position, which callers have to tell apart from a
    // real one.
    EXPECT_EQ(FTBPosition(), controller->titleBarPositionForMouse(NSMakePoint(-5, -5)));
    // The area is found first and the edge second: the point is (790, 300) within the second area,
    // 10 short of its right edge at half height.
    EXPECT_EQ(FTBMakePosition(kSecondArea, FTBFrameEdgeRight),
              controller->titleBarPositionForMouse(NSMakePoint(1790, 300)));
}

TEST_F(FTBWindowControllerTest, WithoutSettingsThereIsNoMenuAndARightClickGetsTheSettingsMenu)
{
    EXPECT_EQ(nullptr, controller->menuForEvent(nullptr));
    controller->setSettings(settings);
    // Asked of the view, as a right click would, not of the controller, so the view's way to the
    // controller's menu is covered too.
    NSMenu *menu = bar->themeView()->menuForEvent(nullptr);
    ASSERT_NE(nullptr, menu);
    EXPECT_EQ(5u, menu->itemArray().size());
}

}  // namespace
