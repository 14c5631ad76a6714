// The full-screen title bar's views: where the standard and toolbar buttons go on each edge,
// placeholders that hide their buttons until highlighted, the standard buttons' images by
// colour scheme, focus and hover (the application's own image files), and the smallest bar
// length.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitCell.h"
#include "appKitImage.h"
#include "appKitTrackingArea.h"
#include "appKitWindow.h"
#include "cfLocale.h"
#include "foundationUserDefaults.h"
#include "ftbMenuButton.h"
#include "ftbPushButton.h"
#include "ftbThemeView.h"
#include "scriptedUser.h"
#include "testSupport.h"

using ombrix::test::SandboxHome;

namespace {

// The test of the application's images checks that these hold pairwise different data, and
// ImageName() relies on that: it returns the first name whose data matches, so two equal pictures
// would report the earlier name for both. The graphite focus picture and the no-focus picture have
// no button in their name because all three buttons share them.
const char *const kNames[] = {
    "titlebar-swc-close-focus-blue",
    "titlebar-swc-close-hover-blue",
    "titlebar-swc-minimize-focus-blue",
    "titlebar-swc-minimize-hover-blue",
    "titlebar-swc-zoom-focus-blue",
    "titlebar-swc-zoom-hover-blue",
    "titlebar-swc-focus-graphite",
    "titlebar-swc-close-hover-graphite",
    "titlebar-swc-minimize-hover-graphite",
    "titlebar-swc-zoom-hover-graphite",
    "titlebar-swc-no-focus",
};

// A toolbar button that always sizes to the same size.
class FixedButton : public NSButton {
public:
    // The class description carries the overridden method, and classInfo() hands it out per
    // object, so a button made with plain new already answers sizeToFit in its own way.
    static const NSClassInfo &Class()
    {
        // The table maps the selector to the function below; "v@:" is a method that returns
        // nothing and takes no arguments beyond the receiver and the selector. The static is built
        // once, on the first call.
        static const NSClassInfo info("FTBThemeViewTestButton", &NSButton::Class(),
                                      {{"sizeToFit", "v@:", [](id self, NSInvocation &) {
                                            auto *b = static_cast<FixedButton *>(self);
                                            // The handler gets a plain id, and the cast holds
                                            // because the selector is registered here for this
                                            // class.
                                            b->setFrameSize(b->size);
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // Toolbar() fills this in before the view gets the button, so the right size is there whenever
    // the view sends sizeToFit.
    NSSize size;
};

// The helpers create objects with new and keep that reference in views and buttons, so a test
// neither releases what View() and Toolbar() return nor worries about an early return from a
// failed ASSERT.
class FTBThemeViewTest : public ::testing::Test {
protected:
    // The buttons' images come from the application's resources.
    void SetUp() override { CFBundleSetMainBundleResourcesForTesting(HALVAR_RESOURCE_DIR); }
    // Runs before the fixture's members are destroyed, so the autorelease pool and the sandbox
    // still exist while the views and buttons go. The resource directory is process-wide and is
    // reset so that it does not leak into another test.
    void TearDown() override
    {
        for (FTBThemeView *view : views) {
            view->release();
        }
        for (NSButton *button : buttons) {
            button->release();
        }
        CFBundleSetMainBundleResourcesForTesting(nullptr);
    }
    // Only sets the view up. Positions, hidden states and tracking areas are checked after the
    // test itself calls performLayout().
    FTBThemeView *View(NSRect frame, FTBFrameEdge edge, bool placeholder = false)
    {
        auto *view = (new FTBThemeView)->initWithFrame(frame, placeholder);
        view->setEdge(edge);
        views.push_back(view);
        return view;
    }
    NSButton *Toolbar(FTBThemeView *view, NSSize size)
    {
        auto *button = new FixedButton;
        // The frame starts empty, so any width a test sees on the button, such as 60 or 40, must
        // have come from sizeToFit.
        button->initWithFrame(NSRect());
        button->size = size;
        buttons.push_back(button);
        view->addToolbarButton(button);
        return button;
    }
    // Indexes 0, 1 and 2 are close, minimize and zoom, as the image tables further down show, so
    // the result lists the positions in that order.
    static std::vector<NSPoint> Origins(FTBThemeView *view)
    {
        std::vector<NSPoint> origins;
        for (int i = 0; i < 3; i++) {
            origins.push_back(view->standardWindowButton(i)->frame().origin);
        }
        return origins;
    }
    // The resource whose file the button's image holds.
    static std::string ImageName(NSButton *button)
    {
        if (button->image() == nullptr) {
            return "(nil)";
        }
        for (const char *name : kNames) {
            NSImage *file = NSImage::imageNamed(name);
            // Compares the picture's data and not the NSImage pointers, so the match does not
            // depend on the view and this lookup getting the same object.
            if (file != nullptr && file->data() == button->image()->data()) {
                return name;
            }
        }
        return "(another image)";
    }

    // Members are destroyed in reverse order: the pool drains while the sandbox still exists. Keep
    // the sandbox first.
    SandboxHome sandbox;
    NSAutoreleasePool pool;
    std::vector<FTBThemeView *> views;
    std::vector<NSButton *> buttons;
};

TEST_F(FTBThemeViewTest, StandardButtonsRunFromTheStartOfTheBarAndToolbarButtonsFromItsEnd)
{
    const struct {
        const char *name;
        FTBFrameEdge edge;
        // Along the bar each button is 14 wide with 7 between: 8, 8 + 21 = 29, 29 + 21 = 50.
        // Across it, a 16 high button centred in 23 would sit at 3.5; the top bar expects 4 and
        // the bottom bar 3.
        std::vector<NSPoint> standard;
    } cases[] = {
        {"top", FTBFrameEdgeTop, {{8, 4}, {29, 4}, {50, 4}}},
        {"bottom", FTBFrameEdgeBottom, {{8, 3}, {29, 3}, {50, 3}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FTBThemeView *view = View(NSMakeRect(0, 0, 400, 23), c.edge);
        NSButton *wide = Toolbar(view, NSMakeSize(60, 16));
        NSButton *narrow = Toolbar(view, NSMakeSize(40, 16));
        view->performLayout();
        EXPECT_EQ(c.standard, Origins(view));
        EXPECT_EQ(NSMakeSize(14, 16), view->standardWindowButton(0)->frame().size);
        // The button added first takes the very end: 400 - 8 - 60 = 332. The next stands 18 before
        // it: 332 - 18 - 40 = 274. Swapping the two Toolbar() calls would change both numbers.
        EXPECT_EQ(332, wide->frame().origin.x);
        EXPECT_EQ(274, narrow->frame().origin.x);
        EXPECT_EQ(0, wide->boundsRotation());
        // 8 + 3 × (14 + 7) + (60 + 18) + (40 + 18) + 8
        EXPECT_EQ(215, view->minSize());
    }
}

TEST_F(FTBThemeViewTest, TheApplicationsImagesAreDistinctPicturesThatSizeTheStandardButtons)
{
    std::vector<std::vector<unsigned char>> seen;
    for (const char *name : kNames) {
        SCOPED_TRACE(name);
        NSImage *image = NSImage::imageNamed(name);
        // An ASSERT, because the next lines dereference the image; a missing resource ends the
        // test here with its name in the trace.
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(NSMakeSize(14, 16), image->size());
        // Looks only at the pictures before this one, which over the whole loop compares every
        // pair once.
        EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), image->data()));
        seen.push_back(image->data());
    }
    // The console's display tabs draw their icon in 16 by 16 points.
    NSImage *display = NSImage::imageNamed("settings-category-display");
    ASSERT_NE(nullptr, display);
    EXPECT_EQ(NSMakeSize(16, 16), display->size());

    const struct {
        const char *name;
        FTBFrameEdge edge;
        NSRect frame;
        // The standard buttons stay 14 by 16 on a vertical bar too, so there their height counts
        // along the bar: 16 + 3 × 21 = 79 for the top bar, 16 + 3 × 23 = 85 for the left one.
        CGFloat extent;  // along the bar
    } cases[] = {
        {"top", FTBFrameEdgeTop, NSMakeRect(0, 0, 400, 23), 14},
        {"left", FTBFrameEdgeLeft, NSMakeRect(0, 0, 23, 400), 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FTBThemeView *view = View(c.frame, c.edge);
        view->performLayout();
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(NSMakeSize(14, 16), view->standardWindowButton(i)->frame().size);
        }
        // 8 + 3 × (extent + 7) + 8
        EXPECT_EQ(16 + 3 * (c.extent + 7), view->minSize());
    }
}

TEST_F(FTBThemeViewTest, OnVerticalBarsTheButtonsTurnAndRunDownAndUp)
{
    const struct {
        const char *name;
        FTBFrameEdge edge;
    } cases[] = {{"left", FTBFrameEdgeLeft}, {"right", FTBFrameEdgeRight}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FTBThemeView *view = View(NSMakeRect(0, 0, 23, 400), c.edge);
        NSButton *first = Toolbar(view, NSMakeSize(60, 23));
        NSButton *second = Toolbar(view, NSMakeSize(40, 23));
        view->performLayout();
        // The 60 by 23 button takes up 23 by 60 once turned. It starts 8 from the bottom, and its
        // x is the centred 0 less one.
        EXPECT_EQ(NSMakeRect(-1, 8, 23, 60), first->frame());
        // Toolbar buttons run upwards on a vertical bar: 8 + 60 + 18 = 86.
        EXPECT_EQ(86, second->frame().origin.y);
        EXPECT_EQ(270, first->boundsRotation());
        // From the top: 400 - 8 - 16, then 7 apart; centred across the bar, less one.
        EXPECT_EQ((std::vector<NSPoint>{{4, 376}, {4, 353}, {4, 330}}), Origins(view));
    }
}

TEST_F(FTBThemeViewTest, APlaceholderShowsItsButtonsOnlyWhileHighlighted)
{
    FTBThemeView *view = View(NSMakeRect(0, 0, 400, 23), FTBFrameEdgeTop, true);
    NSButton *toolbar = Toolbar(view, NSMakeSize(60, 16));
    view->performLayout();
    // An unhighlighted placeholder hides both kinds of button, the view's own and the added ones.
    EXPECT_TRUE(view->standardWindowButton(0)->isHidden());
    EXPECT_TRUE(toolbar->isHidden());
    EXPECT_EQ(nullptr, view->buttonTrackingArea());
    EXPECT_TRUE(view->trackingAreas().empty());
    EXPECT_FALSE(view->shouldDrawSecondaryHighlight());

    // Highlighting only marks the layout as needed; the buttons are checked after the
    // performLayout() that follows, which a caller has to let happen.
    view->setIsHighlighted(true);
    EXPECT_TRUE(view->needsLayout());
    view->performLayout();
    for (int i = 0; i < 3; i++) {
        EXPECT_FALSE(view->standardWindowButton(i)->isHidden());
    }
    EXPECT_FALSE(toolbar->isHidden());
    // Even with its buttons showing, a placeholder gets no tracking area, so the pointer does not
    // bring up hover images on it.
    EXPECT_EQ(nullptr, view->buttonTrackingArea());

    // The contrast case: an ordinary bar shows its buttons without ever being highlighted.
    FTBThemeView *bar = View(NSMakeRect(0, 0, 400, 23), FTBFrameEdgeTop);
    bar->performLayout();
    EXPECT_FALSE(bar->standardWindowButton(0)->isHidden());
    EXPECT_TRUE(bar->shouldDrawSecondaryHighlight());
    ASSERT_NE(nullptr, bar->buttonTrackingArea());
    // One area spans all three buttons and the gaps between them: 3 × 14 + 2 × 7 = 56 wide from x
    // 8, so moving from button to button does not leave it.
    EXPECT_EQ(NSMakeRect(8, 4, 56, 16), bar->buttonTrackingArea()->rect());
    EXPECT_EQ(0x81u, bar->buttonTrackingArea()->options());
}

TEST_F(FTBThemeViewTest, TheStandardButtonsImagesFollowTheSchemeFocusAndHover)
{
    NSMutableDictionary *global = NSMutableDictionary::dictionary();
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    const struct {
        const char *name;
        // Written as the global AppleAquaColorVariant: 1 gives the blue pictures, 6 the graphite
        // ones.
        int variant;
        bool focus;
        bool hover;
        // Expected pictures by button index. Hover wins over focus: "blue hover" has no focus and
        // still gets the hover pictures, and "graphite hover" has both.
        std::vector<std::string> images;
    } cases[] = {
        {"blue focus",
         1,
         true,
         false,
         {"titlebar-swc-close-focus-blue", "titlebar-swc-minimize-focus-blue",
          "titlebar-swc-zoom-focus-blue"}},
        {"blue hover",
         1,
         false,
         true,
         {"titlebar-swc-close-hover-blue", "titlebar-swc-minimize-hover-blue",
          "titlebar-swc-zoom-hover-blue"}},
        {"no focus",
         1,
         false,
         false,
         {"titlebar-swc-no-focus", "titlebar-swc-no-focus", "titlebar-swc-no-focus"}},
        {"graphite focus",
         6,
         true,
         false,
         {"titlebar-swc-focus-graphite", "titlebar-swc-focus-graphite",
          "titlebar-swc-focus-graphite"}},
        {"graphite hover",
         6,
         true,
         true,
         {"titlebar-swc-close-hover-graphite", "titlebar-swc-minimize-hover-graphite",
          "titlebar-swc-zoom-hover-graphite"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The variant has to be stored before the view is made and its images are chosen. The one
        // dictionary is reused, each case replacing the value.
        global->setObject(NSNumber::numberWithInt(c.variant), "AppleAquaColorVariant");
        ASSERT_TRUE(defaults->setPersistentDomain(global, NSGlobalDomain));
        // A fresh view for each case, so the hover state of an earlier one cannot carry over.
        FTBThemeView *view = View(NSMakeRect(0, 0, 400, 23), FTBFrameEdgeTop);
        view->setIsHighlighted(c.focus);
        if (c.hover) {
            // Called directly with no event, which sets the hover state without a window or a
            // tracking area.
            view->mouseEntered(nullptr);
        }
        // Picks the images without a layout pass, so this test never calls performLayout().
        view->updateStandardWindowButtons();
        std::vector<std::string> names;
        for (int i = 0; i < 3; i++) {
            names.push_back(ImageName(view->standardWindowButton(i)));
        }
        EXPECT_EQ(c.images, names);
    }
    FTBThemeView *view = View(NSMakeRect(0, 0, 400, 23), FTBFrameEdgeTop);
    // The valid indexes are 0 to 2; one past the end and a negative one give null, and so does the
    // image lookup below.
    EXPECT_EQ(nullptr, view->standardWindowButton(3));
    EXPECT_EQ(nullptr, view->standardWindowButton(-1));
    EXPECT_EQ(nullptr, FTBThemeView::imageForStandardWindwoButton(3, true, false));
}

TEST_F(FTBThemeViewTest, ThePointerOverTheStandardButtonsShowsTheHoverImages)
{
    ScriptedUser user;
    auto *window =
        (new NSWindow)
            ->initWithContentRect(NSMakeRect(100, 600, 400, 23), NSWindowStyleMaskBorderless,
                                  NSBackingStoreBuffered, false);
    FTBThemeView *view = View(NSMakeRect(0, 0, 400, 23), FTBFrameEdgeTop);
    window->setContentView(view);
    // Highlighted so that leaving the buttons brings back the focus picture and not the no-focus
    // one.
    view->setIsHighlighted(true);
    // The layout creates the tracking area, so it must come before the first move.
    view->performLayout();
    window->orderFront(nullptr);
    // Points are in the window's coordinates, which match the view's because the view fills the
    // window from its origin.
    auto move = [&](NSPoint p) {
        user.sendEvent(NSEvent::mouseEvent(NSEventTypeMouseMoved, p, 0, window->windowNumber(), 0));
    };
    // The area covers x 8 to 64 and y 4 to 20. This point lies in it, over the second button at 29
    // to 43; x 200 below is well outside.
    move(NSMakePoint(30, 10));
    EXPECT_TRUE(view->hasMouse());
    EXPECT_EQ("titlebar-swc-minimize-hover-blue", ImageName(view->standardWindowButton(1)));
    move(NSMakePoint(200, 10));
    EXPECT_FALSE(view->hasMouse());
    EXPECT_EQ("titlebar-swc-minimize-focus-blue", ImageName(view->standardWindowButton(1)));

    // Laid out again with the pointer already there: the new area starts inside.
    window->setMouseLocation(NSMakePoint(12, 10));
    // No event is sent after the pointer is placed, so only the layout itself can have noticed it
    // there.
    view->performLayout();
    EXPECT_TRUE(view->hasMouse());
    // The same 0x81 as for a bar without the pointer, plus 0x100.
    EXPECT_EQ(0x181u, view->buttonTrackingArea()->options());
    window->close();
    window->release();
}

TEST_F(FTBThemeViewTest, TheSmallButtonsSizeThemselvesAndKeepTheirTitleUndrawn)
{
    auto *push = (new FTBPushButton)->initWithFrame(NSMakeRect(5, 6, 100, 100));
    // The origin of the given frame is kept and its size of 100 by 100 is replaced by the button's
    // own 14 by 14.
    EXPECT_EQ(NSMakeRect(5, 6, 14, 14), push->frame());
    push->setTitle("Power");
    EXPECT_EQ("Power", push->title());
    // The title stays readable through title(), while the cell draws the image alone.
    EXPECT_EQ(NSImageOnly, push->cell()->imagePosition());
    push->release();

    FTBThemeView *view = View(NSMakeRect(0, 0, 400, 23), FTBFrameEdgeTop);
    auto *menu = (new FTBMenuButton)->initWithFrame(NSRect());
    menu->setTitle("VM");
    view->addToolbarButton(menu);
    view->setIsHighlighted(true);
    view->performLayout();
    // The highlight, the bar's full height of 23 and the edge are all taken over from the view;
    // the test never sets them on the button.
    EXPECT_TRUE(menu->isHighlighted());
    EXPECT_EQ(23, menu->frame().size.height);
    EXPECT_EQ(FTBFrameEdgeTop, menu->frameEdge());
    // This button was not made by Toolbar(), so TearDown() does not know it and the test gives up
    // its own reference.
    menu->release();
}

}  // namespace
