// Topologies between the screen's convention and the guest's, and as the model's integer
// rectangles.
#include <gtest/gtest.h>

#include <limits.h>

#include <cmath>
#include <limits>
#include <vector>

#include "duiTopology.h"

namespace {

using Rects = std::vector<NSRect>;

// A rect keeps its size; its x becomes x minus the union's left edge, and its y becomes the
// union's top minus (y + height). In the first case the union's top is 1024, so the 900-high
// screen lands at 1024 - 900 = 124. An empty rect is moved by the same rule although it does not
// count in the union: 480 - 500 = -20.
TEST(DuiTopologyTest, FlippingPlacesTheRectsBelowTheTopLeftOfTheirUnion)
{
    const struct {
        const char *name;
        Rects screens, flipped;
    } cases[] = {
        {"side by side, the right one taller",
         {NSMakeRect(0, 0, 1440, 900), NSMakeRect(1440, 0, 1280, 1024)},
         {NSMakeRect(0, 124, 1440, 900), NSMakeRect(1440, 0, 1280, 1024)}},
        {"a screen left of the main one",
         {NSMakeRect(0, 0, 1440, 900), NSMakeRect(-1280, 0, 1280, 1024)},
         {NSMakeRect(1280, 124, 1440, 900), NSMakeRect(0, 0, 1280, 1024)}},
        {"a screen above the main one",
         {NSMakeRect(0, 0, 1440, 900), NSMakeRect(100, 900, 1024, 768)},
         {NSMakeRect(0, 768, 1440, 900), NSMakeRect(100, 0, 1024, 768)}},
        {"an empty rect does not widen the union",
         {NSMakeRect(500, 500, 0, 0), NSMakeRect(0, 0, 640, 480)},
         {NSMakeRect(500, -20, 0, 0), NSMakeRect(0, 0, 640, 480)}},
        {"none", {}, {}},
    };
    for (const auto &c : cases) {
        // Both functions must give the same rects in the same order, for an empty list too.
        EXPECT_EQ(c.flipped, DUIFlipTopology(c.screens)) << c.name;
        EXPECT_EQ(c.flipped, DUIHostToGuestTopology(c.screens)) << c.name;
    }
}

// Origin and size are cut to integers apart and then added: 10.9 and 1279.9 give 10 + 1279 = 1289,
// where cutting their sum of 1290.8 would give 1290. Saturation comes before the addition too, so
// x = -3 × 2^31 becomes INT_MIN and the right edge INT_MIN + 10.
TEST(DuiTopologyTest, RectsAreTruncatedAndSaturated)
{
    const CGFloat big = 2147483648.0;  // 2^31
    const CGFloat nan = std::numeric_limits<CGFloat>::quiet_NaN();
    const struct {
        const char *name;
        NSRect in;
        cui::Rect out;
    } cases[] = {
        {"fractions truncate", NSMakeRect(10.9, -3.7, 1279.9, 1023.99), {10, -3, 1289, 1020}},
        {"a negative size is none", NSMakeRect(5, 5, -640, -1), {5, 5, 5, 5}},
        {"2^31 sizes end at the largest int", NSMakeRect(0, 0, big, big), {0, 0, INT_MAX, INT_MAX}},
        {"far left and up",
         NSMakeRect(-3 * big, -big, 10, 10),
         {INT_MIN, INT_MIN, INT_MIN + 10, INT_MIN + 10}},
        {"NaN is 0", NSMakeRect(nan, nan, nan, nan), {0, 0, 0, 0}},
        {"infinity saturates", NSMakeRect(0, 0, INFINITY, -INFINITY), {0, 0, INT_MAX, 0}},
    };
    for (const auto &c : cases) {
        const std::vector<cui::Rect> rects = DUITopologyToRects({c.in});
        // Fatal, because the checks below index the first rect.
        ASSERT_EQ(1u, rects.size()) << c.name;
        EXPECT_EQ(c.out.left, rects[0].left) << c.name;
        EXPECT_EQ(c.out.top, rects[0].top) << c.name;
        EXPECT_EQ(c.out.right, rects[0].right) << c.name;
        EXPECT_EQ(c.out.bottom, rects[0].bottom) << c.name;
    }
    EXPECT_TRUE(DUITopologyToRects({}).empty());
    Rects many;
    for (int i = 0; i < 64; i++) {
        many.push_back(NSMakeRect(i * 10.5, 0, 10, 10));
    }
    const std::vector<cui::Rect> rects = DUITopologyToRects(many);
    ASSERT_EQ(64u, rects.size());
    EXPECT_EQ(661, rects[63].left);  // 63 × 10.5 = 661.5, in order
}

TEST(DuiTopologyTest, AVMFaceWithoutModelNeedsNothing)
{
    // Two screens, one at a negative x, still call for nothing when there is no model to ask.
    const Rects two = {NSMakeRect(-1280, 0, 1280, 1024), NSMakeRect(0, 0, 1440, 900)};
    EXPECT_FALSE(DUITopologyNeedsToolsUpdate(nullptr, two));
    EXPECT_FALSE(DUITopologyNeedsPowerOff(nullptr, two));
}

}  // namespace
