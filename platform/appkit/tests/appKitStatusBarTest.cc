// Status items line up leftward from the top right of the main screen, a square or variable
// item as wide as the bar is thick.
#include <gtest/gtest.h>

#include <vector>

#include "appKitRecorder.h"
#include "appKitScreen.h"
#include "appKitStatusBar.h"
#include "appKitWindow.h"

namespace {

// Checks the geometry of status items and what the window server is told of them. The first test
// adds items of fixed, square and variable length to the shared bar and follows the expected right
// edge leftward as each is placed. The second compares the window numbers the recorder reports
// with those of the items the bar holds. Both take their items off again, because the bar outlives
// each test.
TEST(AppKitStatusBarTest, ItemsLineUpLeftwardFromTheTopRight)
{
    NSAutoreleasePool pool;
    NSStatusBar *bar = NSStatusBar::systemStatusBar();
    // Counts are compared with this start, so items already on the bar do not upset the test.
    const size_t before = bar->statusItems().size();
    // The bar's own stand-in without a screen.
    NSScreen *main = NSScreen::mainScreen();
    const NSRect screen = main != nullptr ? main->frame() : NSMakeRect(0, 0, 1024, 768);
    CGFloat right = screen.origin.x + screen.size.width;
    // Items already there take up room first, so the first new one must end where they leave off.
    for (NSStatusItem *item : bar->statusItems()) {
        right -= item->window()->frame().size.width;
    }
    const struct {
        const char *name;
        CGFloat length;
        CGFloat width;
    } cases[] = {
        {"fixed", 30, 30},
        {"square", NSSquareStatusItemLength, 22},
        {"variable", NSVariableStatusItemLength, 22},
        {"fixed after them", 5, 5},
    };
    std::vector<NSStatusItem *> made;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NSStatusItem *item = bar->statusItemWithLength(c.length);
        made.push_back(item);
        // The item keeps the length it was asked for, even a square or variable constant; only its
        // window's frame has the width worked out from it.
        EXPECT_EQ(c.length, item->length());
        EXPECT_TRUE(item->highlightMode());
        right -= c.width;
        const NSRect frame = item->window()->frame();
        EXPECT_EQ(right, frame.origin.x);
        EXPECT_EQ(c.width, frame.size.width);
        EXPECT_EQ(screen.origin.y + screen.size.height - 22, frame.origin.y);
        EXPECT_EQ(22, frame.size.height);
    }
    EXPECT_EQ(before + std::size(cases), bar->statusItems().size());
    for (NSStatusItem *item : made) {
        bar->removeStatusItem(item);
    }
    EXPECT_EQ(before, bar->statusItems().size());
}

// The window server hears of each item's window while the bar holds it.
TEST(AppKitStatusBarTest, TheWindowServerShowsEachItemsWindowWhileTheBarHoldsIt)
{
    NSAutoreleasePool pool;
    AppKitRecorder recorder;
    NSStatusBar *bar = NSStatusBar::systemStatusBar();
    NSStatusItem *first = bar->statusItemWithLength(NSSquareStatusItemLength);
    NSStatusItem *second = bar->statusItemWithLength(30);
    // The numbers are read while the bar still holds both items, since they are compared again
    // after the removals.
    const int a = first->window()->windowNumber(), b = second->window()->windowNumber();
    EXPECT_EQ((std::vector<int>{a, b}), recorder.statusItems());
    bar->removeStatusItem(first);
    EXPECT_EQ((std::vector<int>{b}), recorder.statusItems());
    bar->removeStatusItem(second);
    EXPECT_TRUE(recorder.statusItems().empty());
}

}  // namespace
