/*
 * Checks that a bubble view takes its size from the inner view plus the radius on each side, moves
 * the inner view to the margin's corner and holds it as its one subview. A radius of 7 round a 100
 * by 20 view gives 114 by 34.
 */
#include <gtest/gtest.h>

#include "vmBubbleView.h"

// The bubble holds its inner view inside a margin of the radius; a negative radius is none.
TEST(VMBubbleView, SizedToTheInnerViewWithTheRadiusAsMargin)
{
    struct Case {
        CGFloat radius;
        NSRect bubble;
        NSPoint inner;
    } cases[] = {
        {7, NSMakeRect(0, 0, 114, 34), NSMakePoint(7, 7)},
        {0, NSMakeRect(0, 0, 100, 20), NSMakePoint(0, 0)},
        {-3, NSMakeRect(0, 0, 100, 20), NSMakePoint(0, 0)},
    };
    for (const Case &c : cases) {
        NSAutoreleasePool pool;
        // The frame starts at (40, 50), so a bubble that left the inner origin alone would fail
        // even with radius 0.
        auto *inner = (new NSView)->initWithFrame(NSMakeRect(40, 50, 100, 20));
        auto *bubble = (new VMBubbleView)->initWithInnerView(inner, c.radius);
        EXPECT_EQ(c.bubble, bubble->frame()) << c.radius;
        EXPECT_EQ(c.inner, inner->frame().origin) << c.radius;
        ASSERT_EQ(1u, bubble->subviews().size());
        EXPECT_EQ(inner, bubble->subviews()[0]);
        EXPECT_EQ(inner, bubble->innerView());
        inner->release();
        bubble->release();
    }
}
