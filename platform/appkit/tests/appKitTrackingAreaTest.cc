// Tracking areas: their owners hear the pointer enter, move in and leave as the window
// dispatches mouse-moved events, by the area's options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitTrackingArea.h"
#include "appKitWindow.h"
#include "scriptedUser.h"

namespace {

// An owner writes down each tracking message it hears, and the tests compare that list with the
// expected order. The fixture places a view inside a key window and sends mouse-moved events at
// window coordinates. The window turns these into enter, move and exit messages for the areas
// added to the view. The owner's list is shared by all the areas of a test, so it has to be
// cleared between cases.
class Owner : public NSResponder {
public:
    void mouseEntered(NSEvent *) override { heard.push_back("entered"); }
    void mouseExited(NSEvent *) override { heard.push_back("exited"); }
    void mouseMoved(NSEvent *) override { heard.push_back("moved"); }
    std::vector<std::string> heard;
};

class AppKitTrackingAreaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 300, 200), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        // The view covers x 100 to 200 and y 50 to 150 of the window, so a window point (110, 60)
        // is the view's (10, 10).
        view = (new NSView)->initWithFrame(NSMakeRect(100, 50, 100, 100));
        window->contentView()->addSubview(view);
        window->makeKeyAndOrderFront(nullptr);
    }
    void TearDown() override
    {
        view->release();
        window->close();
        window->release();
    }
    void Move(CGFloat x, CGFloat y)
    {
        user.sendEvent(NSEvent::mouseEvent(NSEventTypeMouseMoved, NSMakePoint(x, y), 0,
                                           window->windowNumber(), 0));
    }
    // The rectangle is in the view's coordinates. The view keeps the area once it is added, so the
    // returned pointer stays good after the release here, until the area is removed from the view.
    NSTrackingArea *Add(NSRect rect, NSTrackingAreaOptions options)
    {
        auto *area = new NSTrackingArea(rect, options, &owner, nullptr);
        view->addTrackingArea(area);
        area->release();
        return area;
    }

    ScriptedUser user;
    NSAutoreleasePool pool;
    Owner owner;
    NSWindow *window = nullptr;
    NSView *view = nullptr;
};

TEST_F(AppKitTrackingAreaTest, TheOwnerHearsThePointerEnterMoveAndLeaveByTheOptions)
{
    // With moves asked for, the event that enters also counts as a move: the second event gives
    // "entered" and "moved", the third "moved", the fourth "exited". The area assumed inside
    // covers 80 to 100, which no event touches, so the first event already gives "exited" with no
    // "entered" before it. The visible-rect row passes an empty rectangle because the view's
    // visible part is used instead. The last row names no active option and hears nothing.
    const struct {
        const char *name;
        NSRect rect;
        NSTrackingAreaOptions options;
        std::vector<std::string> heard;
    } cases[] = {
        {"entered and exited",
         NSMakeRect(0, 0, 50, 50),
         NSTrackingMouseEnteredAndExited | NSTrackingActiveAlways,
         {"entered", "exited"}},
        {"moves too",
         NSMakeRect(0, 0, 50, 50),
         NSTrackingMouseEnteredAndExited | NSTrackingMouseMoved | NSTrackingActiveAlways,
         {"entered", "moved", "moved", "exited"}},
        {"the visible rect",
         NSRect(),
         NSTrackingMouseEnteredAndExited | NSTrackingActiveAlways | NSTrackingInVisibleRect,
         {"entered", "exited"}},
        {"assumed inside",
         NSMakeRect(80, 80, 20, 20),
         NSTrackingMouseEnteredAndExited | NSTrackingActiveAlways | NSTrackingAssumeInside,
         {"exited"}},
        {"inactive", NSMakeRect(0, 0, 50, 50), NSTrackingMouseEnteredAndExited, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        owner.heard.clear();
        NSTrackingArea *area = Add(c.rect, c.options);
        EXPECT_EQ(1u, view->trackingAreas().size());
        Move(10, 10);    // outside the view
        Move(110, 60);   // the view's (10, 10)
        Move(120, 70);   // the view's (20, 20)
        Move(290, 190);  // outside again
        EXPECT_EQ(c.heard, owner.heard);
        // Removed so that the next case has its own area alone, as the size check above expects.
        view->removeTrackingArea(area);
        EXPECT_TRUE(view->trackingAreas().empty());
    }
}

TEST_F(AppKitTrackingAreaTest, AnAreaActiveInTheKeyWindowOnlyIsSilentElsewhere)
{
    Add(NSMakeRect(0, 0, 50, 50), NSTrackingMouseEnteredAndExited | NSTrackingActiveInKeyWindow);
    Move(110, 60);
    EXPECT_EQ(std::vector<std::string>{"entered"}, owner.heard);
    // Ordering the window out makes it lose key status, while events can still be sent to it by
    // its number.
    window->orderOut(nullptr);
    ASSERT_FALSE(window->isKeyWindow());
    Move(10, 10);
    Move(110, 60);
    // The owner that heard "entered" is still told "exited", so the pair is complete, but coming
    // back to (110, 60) adds nothing as the window is no longer key.
    EXPECT_EQ((std::vector<std::string>{"entered", "exited"}), owner.heard);
}

}  // namespace
