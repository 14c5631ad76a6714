// The full-screen title bar's window and controller: the bar's place and length on each edge,
// the show policy (always hidden, forced visible, hidden automatically after a delay unless the
// pointer is on it), dragging the bar onto a placeholder, and which edge a point is nearest.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitImage.h"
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

using ombrix::test::SandboxHome;

namespace {

const NSRect kArea = NSMakeRect(0, 0, 1000, 700);
const NSRect kSecondArea = NSMakeRect(1000, 0, 800, 600);

class Listener : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("FTBWindowControllerTestListener", &NSObject::Class(),
                                      {{"heard:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<Listener *>(self)->heard++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    ~Listener() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
    int heard = 0;
};

class FTBWindowControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NSBundle_SetMainBundleIdentifier(VMMainApplicationBundleIdentifier);
        parent = (new NSWindow)
                     ->initWithContentRect(kArea, NSWindowStyleMaskBorderless,
                                           NSBackingStoreBuffered, false);
        parent->orderFront(nullptr);
        settings = (new FTBSettings)->initWithUUID(NSString::stringWithUTF8String("56 4d"));
        settings->addParentWindow(parent, kArea);
        settings->addParentWindow(parent, kSecondArea);
        controller = (new FTBWindowController)->init();
        bar = controller->titleBarWindow();
        NSNotificationCenter::defaultCenter()->addObserver(
            &saved, sel_registerName("heard:"), FTB_SETTINGS_POSITION_PREF_CHANGED_NOTIFICATION,
            nullptr);
    }
    void TearDown() override
    {
        controller->close();
        controller->setSettings(nullptr);
        controller->release();
        settings->release();
        parent->close();
        parent->release();
        NSBundle_SetMainBundleIdentifier("");
    }
    void ShowMode(FTBShowMode mode)
    {
        VMPrefsSetDictionaryValue(FTBShowPrefKey, "56 4d", Mode(mode));
    }
    static NSString *Mode(FTBShowMode mode)
    {
        const char *names[] = {"alwaysShow", "autoHide", "alwaysHide"};
        return NSString::stringWithUTF8String(names[mode]);
    }
    // Turns the run loop for the seconds.
    static void RunFor(double seconds)
    {
        const CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + seconds;
        while (CFAbsoluteTimeGetCurrent() < end) {
            NSAutoreleasePool pass;
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
        }
    }
    // Puts the pointer at a point of the screen.
    void PointTo(NSPoint screen)
    {
        bar->setMouseLocation(
            NSMakePoint(screen.x - bar->frame().origin.x, screen.y - bar->frame().origin.y));
    }
    // The user drags from the grab point (bar coordinates) by the moves; the pointer ends at
    // the screen point.
    void Drag(NSPoint grab, std::vector<NSPoint> moves, NSPoint pointer)
    {
        for (NSPoint at : moves) {
            NSApp->postEvent(
                NSEvent::mouseEvent(NSEventTypeLeftMouseDragged, at, 0, bar->windowNumber(), 1),
                false);
        }
        NSApp->postEvent(
            NSEvent::mouseEvent(NSEventTypeLeftMouseUp, grab, 0, bar->windowNumber(), 1), false);
        PointTo(pointer);
        controller->mouseDragged(
            NSEvent::mouseEvent(NSEventTypeLeftMouseDragged, grab, 0, bar->windowNumber(), 1));
    }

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
    EXPECT_EQ(NSMakeRect(300, 677, 400, 23), bar->frame());
    PointTo(NSMakePoint(500, 300));
    bar->setShouldAutoHide(true);
    EXPECT_TRUE(bar->isCollapsed());
    EXPECT_EQ(NSMakeRect(300, 699, 400, 1), bar->frame());
    EXPECT_EQ(bar->autoHideTrackingView(), bar->contentView());

    bar->setShouldAutoHide(false);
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

TEST_F(FTBWindowControllerTest, TheLengthLeavesAMarginUpToACapUnlessTheButtonsNeedMore)
{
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
    ShowMode(FTBShowModeAlwaysHide);
    controller->setSettings(settings);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(nullptr, bar->parentWindow());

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
        controller->setSettings(nullptr);
        ShowMode(FTBShowModeAlwaysHide);
        controller->setSettings(settings);
        ASSERT_FALSE(bar->isVisible());
        PointTo(c.pointerOnBar ? NSMakePoint(500, 690) : NSMakePoint(500, 300));

        settings->saveShowPref(FTBShowModeAutoHide);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_FALSE(bar->isCollapsed());
        EXPECT_NE(nullptr, controller->autoHideDelayTimer());
        RunFor(1.0);
        EXPECT_FALSE(bar->isCollapsed());
        RunFor(0.8);
        EXPECT_TRUE(bar->shouldAutoHide());
        EXPECT_EQ(c.collapsed, bar->isCollapsed());
    }
    // Collapsed, the pointer touching the strip expands the bar; leaving collapses it again.
    ASSERT_FALSE(bar->isCollapsed());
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
    Drag(NSMakePoint(200, 10), {NSMakePoint(203, 12), NSMakePoint(197, 7)}, NSMakePoint(503, 689));
    EXPECT_EQ(frame, bar->frame());
    EXPECT_EQ(windows, NSApp->windows().size());
    EXPECT_EQ(0, saved.heard);
    EXPECT_NE(nullptr, controller->autoHideDelayTimer());
}

TEST_F(FTBWindowControllerTest, ADropOnTheBarsOwnPlaceGoesBackAndADropElsewhereMovesIt)
{
    controller->setSettings(settings);
    const NSRect frame = bar->frame();
    const size_t windows = NSApp->windows().size();
    Drag(NSMakePoint(200, 10), {NSMakePoint(220, 10)}, NSMakePoint(520, 687));
    EXPECT_EQ(frame, bar->frame());
    EXPECT_EQ(0, saved.heard);
    EXPECT_EQ(windows, NSApp->windows().size());
    EXPECT_FALSE(bar->hasShadow());

    // The second area's bottom.
    Drag(NSMakePoint(200, 10), {NSMakePoint(220, 10)}, NSMakePoint(1400, 40));
    EXPECT_EQ(1, saved.heard);
    EXPECT_EQ(FTBMakePosition(kSecondArea, FTBFrameEdgeBottom), bar->position());
    EXPECT_EQ(NSMakeRect(1200, 0, 400, 23), bar->frame());
    EXPECT_EQ(windows, NSApp->windows().size());
}

TEST_F(FTBWindowControllerTest, ThePlaceholdersCoverEveryEdgeOfEveryAreaTheBarsOwnHighlighted)
{
    controller->setSettings(settings);
    std::vector<FTBWindow *> placeholders = controller->showPlaceholderWindows();
    ASSERT_EQ(8u, placeholders.size());
    const FTBFrameEdge edges[] = {FTBFrameEdgeTop, FTBFrameEdgeBottom, FTBFrameEdgeLeft,
                                  FTBFrameEdgeRight};
    for (size_t i = 0; i < placeholders.size(); i++) {
        EXPECT_EQ(FTBMakePosition(i < 4 ? kArea : kSecondArea, edges[i % 4]),
                  placeholders[i]->position());
        EXPECT_EQ(i == 0, placeholders[i]->isHighlighted());
        EXPECT_TRUE(placeholders[i]->themeView()->isPlaceholder());
    }
    // Over no area the last drop target stays.
    PointTo(NSMakePoint(5000, 5000));
    EXPECT_EQ(placeholders[0], controller->updateSelectedPlaceholderWindow(placeholders));
    PointTo(NSMakePoint(1400, 40));
    EXPECT_EQ(placeholders[5], controller->updateSelectedPlaceholderWindow(placeholders));
    EXPECT_FALSE(placeholders[0]->isHighlighted());
    controller->hidePlaceholderWindows(placeholders);
}

TEST_F(FTBWindowControllerTest, APointIsNearestTheEdgeOfItsTriangle)
{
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
    EXPECT_EQ(FTBPosition(), controller->titleBarPositionForMouse(NSMakePoint(-5, -5)));
    EXPECT_EQ(FTBMakePosition(kSecondArea, FTBFrameEdgeRight),
              controller->titleBarPositionForMouse(NSMakePoint(1790, 300)));
}

TEST_F(FTBWindowControllerTest, WithoutSettingsThereIsNoMenuAndARightClickGetsTheSettingsMenu)
{
    EXPECT_EQ(nullptr, controller->menuForEvent(nullptr));
    controller->setSettings(settings);
    NSMenu *menu = bar->themeView()->menuForEvent(nullptr);
    ASSERT_NE(nullptr, menu);
    EXPECT_EQ(5u, menu->itemArray().size());
}

}  // namespace
