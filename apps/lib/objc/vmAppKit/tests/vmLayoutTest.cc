// The layout of screens and thumbnails, the free names of dropped files and the files made
// for them.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "testSupport.h"
#include "vmFileNames.h"
#include "vmLayout.h"

namespace {

using ombrix::test::ReadFile;
using ombrix::test::TempDir;

using Rects = std::vector<NSRect>;

// The rows fit a raw inset of 6 % of the container's shorter side: 300 gives 18, 20 gives 1.2 and
// 50 gives 3. They land above the upper limit of 7, below the lower limit of 2 and between the
// two. For index 1 of 2 the half of 7 is 3.5, which becomes 4.
TEST(VMLayoutTest, TheShadowInsetFollowsTheContainerWithinItsLimits)
{
    const struct {
        NSRect container;
        int index, count;
        CGFloat inset;
    } cases[] = {
        {NSMakeRect(0, 0, 400, 300), 0, 1, 7},  // 18 clamped to 7
        {NSMakeRect(0, 0, 20, 20), 0, 1, 2},    // 1.2 clamped to 2
        {NSMakeRect(0, 0, 100, 50), 0, 1, 3},   // 3
        {NSMakeRect(0, 0, 400, 300), 1, 2, 4},  // half of 7, rounded
        {NSMakeRect(0, 0, 400, 300), 0, 0, 0},  // no count
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.inset, VMShadowInset(c.container, c.index, c.count));
    }
}

TEST(VMLayoutTest, FittingKeepsRelativePlacesAndTheNaturalLayoutIsOnePointPerPixel)
{
    Rects screens = {NSMakeRect(0, 0, 640, 480), NSMakeRect(640, 0, 320, 240)};
    // An empty frame asks for the natural layout, which without shadow hands the rects back
    // unchanged.
    EXPECT_EQ(screens, VMFitRectsInFrame(NSRect(), screens, false));
    // 960 x 480 into 480 x 480: half the size, centred vertically.
    EXPECT_EQ((Rects{NSMakeRect(0, 120, 320, 240), NSMakeRect(320, 120, 160, 120)}),
              VMFitRectsInFrame(NSMakeRect(0, 0, 480, 480), screens, false));
    // With shadow the natural layout shrinks into the margins (7 and 10 of 960 x 480).
    NSRect natural = VMUnionOfRects(VMFitRectsInFrame(NSRect(), screens, true));
    // Both sides lose their margin twice, once at either edge. These are bounds and not exact
    // sizes because the tighter side sets the scale: a uniform shrink to 460 high would make the
    // width 920, well under 946.
    EXPECT_LE(natural.size.width, 960 - 14);
    EXPECT_LE(natural.size.height, 480 - 20);
}

TEST(VMLayoutTest, BadRectsGiveEmptyPlacesNotNaN)
{
    // An empty size, a huge one and a negative width are the inputs that could turn a scale into a
    // division by zero or an overflow.
    Rects bad = {NSMakeRect(0, 0, 0, 0), NSMakeRect(0, 0, INT_MAX, INT_MAX),
                 NSMakeRect(0, 0, -5, 10)};
    for (bool stacked : {false, true}) {
        // The front index 7 lies outside the three rects on purpose; it wraps, 7 mod 3 = 1.
        Rects out = stacked ? VMStackRectsInFrame(NSMakeRect(0, 0, 400, 300), bad, 7, true)
                            : VMFitRectsInFrame(NSMakeRect(0, 0, 400, 300), bad, true);
        // Bad rects still get a place, so that result and input indexes stay matched.
        ASSERT_EQ(bad.size(), out.size());
        for (const NSRect &r : out) {
            EXPECT_TRUE(std::isfinite(r.origin.x) && std::isfinite(r.size.width));
            // A NaN width fails here too, since a comparison with NaN is false.
            EXPECT_LE(r.size.width, 400);
        }
    }
    EXPECT_TRUE(VMFitRectsInFrame(NSMakeRect(0, 0, 400, 300), {}, false).empty());
    // The union of no rects is the zero rect, so callers need no check for an empty list.
    EXPECT_EQ(NSRect(), VMUnionOfRects({}));
}

// Result i belongs to rect (front + i) mod n; each is one step right of and above the last.
TEST(VMLayoutTest, AStackStartsAtTheFrontRectAndStepsDiagonally)
{
    Rects screens = {NSMakeRect(0, 0, 400, 300), NSMakeRect(400, 0, 300, 300),
                     NSMakeRect(700, 0, 200, 100)};
    // With front 1 the results are in the order screen 1, screen 2, screen 0. The room is the
    // frame less two steps of 13, one for each rect behind the front one: 400 - 26 = 374 and 300 -
    // 26 = 274.
    Rects out = VMStackRectsInFrame(NSMakeRect(0, 0, 400, 300), screens, 1, false);
    ASSERT_EQ(3u, out.size());
    // Step 18 (6 % of 300) clamped to 13; room 374 x 274.
    EXPECT_EQ(NSMakeSize(274, 274), out[0].size);  // screen 1, square
    // The 200 x 100 screen is limited by the width, 374 / 2 = 187, while the square one before it
    // is limited by the height.
    EXPECT_EQ(NSMakeSize(374, 187), out[1].size);  // screen 2, 2:1
    EXPECT_EQ(out[0].origin.x + 13, out[1].origin.x);
    // The step is measured between top edges (origin plus height), because rects of different
    // heights do not have their bottom edges 13 apart.
    EXPECT_EQ(out[0].origin.y + out[0].size.height + 13, out[1].origin.y + out[1].size.height);
    // Front 4 wraps to 1 among three screens and must give the same stack.
    EXPECT_EQ(VMStackRectsInFrame(NSMakeRect(0, 0, 400, 300), screens, 4, false), out);
}

TEST(VMLayoutTest, CentringRoundsHalvesAwayFromZero)
{
    // The free space halves to 162.5 and 112.5, which round up to 163 and 113.
    EXPECT_EQ(NSMakeRect(163, 113, 75, 75), VMCenterSizeInRect(NSMakeRect(0, 0, 400, 300), 75, 75));
    // The half is added to the container's origin: 10 + 0.5 becomes 11 and 20 + 0.5 becomes 21.
    EXPECT_EQ(NSMakeRect(11, 21, 10, 10), VMCenterSizeInRect(NSMakeRect(10, 20, 11, 11), 10, 10));
}

TEST(VMLayoutTest, AspectRatioRectsAndSafeArithmeticFollowTheirTables)
{
    const CGFloat nan = std::numeric_limits<CGFloat>::quiet_NaN();
    const CGFloat inf = std::numeric_limits<CGFloat>::infinity();
    const NSRect r = NSMakeRect(0, 0, 200, 100);
    // The ratio is width over height. Fitting 200 x 100 to ratio 1 keeps the height and centres
    // 100 x 100 at x 50; filling keeps the width, so 200 x 200 sticks out by 50 below and above. A
    // ratio or rect that cannot be used gives the zero rect, which also keeps NaN out of the
    // results.
    const struct {
        const char *name;
        NSRect got, want;
    } rects[] = {
        {"fit 1", VMRectFittingAspectRatio(r, 1), NSMakeRect(50, 0, 100, 100)},
        {"fit 4", VMRectFittingAspectRatio(r, 4), NSMakeRect(0, 25, 200, 50)},
        {"fit ratio 0", VMRectFittingAspectRatio(r, 0), NSRect()},
        {"fit NaN ratio", VMRectFittingAspectRatio(r, nan), NSRect()},
        {"fit zero height", VMRectFittingAspectRatio(NSMakeRect(0, 0, 200, 0), 1), NSRect()},
        {"fit infinite origin", VMRectFittingAspectRatio(NSMakeRect(inf, 0, 2, 2), 1), NSRect()},
        {"fit offset", VMRectFittingAspectRatio(NSMakeRect(10, 20, 200, 100), 1),
         NSMakeRect(60, 20, 100, 100)},
        {"fill 1", VMRectFillingAspectRatio(r, 1), NSMakeRect(0, -50, 200, 200)},
        {"fill 4", VMRectFillingAspectRatio(r, 4), NSMakeRect(-100, 0, 400, 100)},
        {"fill ratio -1", VMRectFillingAspectRatio(r, -1), NSRect()},
        {"centre 3 x 3", VMCenterSizeInRect(NSMakeRect(0, 0, 10, 10), 3, 3),
         NSMakeRect(4, 4, 3, 3)},
    };
    for (const auto &c : rects) {
        EXPECT_EQ(c.want, c.got) << c.name;
    }
    // A negative operand counts as unusable just like NaN, infinity or a zero divisor: -6 / 3
    // gives 0 and not -2. Code that needs signed results cannot use these helpers.
    const struct {
        CGFloat a, b, quotient, product;
    } numbers[] = {
        {6, 3, 2, 18}, {6, 0, 0, 0}, {-6, 3, 0, 0}, {nan, 3, 0, 0}, {6, inf, 0, 0},
    };
    for (const auto &c : numbers) {
        EXPECT_EQ(c.quotient, VMDivideOrZero(c.a, c.b)) << c.a << " / " << c.b;
        EXPECT_EQ(c.product, VMMultiplyOrZero(c.a, c.b)) << c.a << " * " << c.b;
    }
}

TEST(VMLayoutTest, PointsInRectsAndTransformedRects)
{
    Rects rects = {NSMakeRect(0, 0, 10, 10), NSMakeRect(20, 0, 10, 10)};
    EXPECT_TRUE(VMPointInRects(NSMakePoint(25, 5), rects));
    // x 15 falls in the gap between the rects, so a test against their union would wrongly say
    // yes.
    EXPECT_FALSE(VMPointInRects(NSMakePoint(15, 5), rects));
    EXPECT_FALSE(VMPointInRects(NSMakePoint(30, 5), rects));  // the far edge is outside
    EXPECT_FALSE(VMPointInRects(NSMakePoint(0, 0), {}));
    NSAffineTransform t;
    t.translateXBy(100, 50);
    t.scaleXBy(2, 3);
    // The operation added last applies to the points first: x 20 is scaled to 40 and then moved to
    // 140. The other order would give (20 + 100) * 2 = 240. Sizes take the scale but not the
    // translation.
    EXPECT_EQ((Rects{NSMakeRect(100, 50, 20, 30), NSMakeRect(140, 50, 20, 30)}),
              VMTransformRects(t, rects));
}

TEST(VMFileNamesTest, FreeNamesTakeTheFirstAttemptWhoseNamesAreAllFree)
{
    TempDir dir;
    using Names = std::vector<std::string>;
    // A request for two files gets one group of names: the plain name first, then the same name
    // with (1).
    EXPECT_EQ((Names{"N.png", "N(1).png"}), VMUniqueFileNames(dir.path(), "N", "png", 2));
    dir.write("N.png", "");
    // One taken name rejects the whole group, so N(1).png is not handed out although it is still
    // free.
    EXPECT_EQ((Names{"N 2.png", "N 2(1).png"}), VMUniqueFileNames(dir.path(), "N", "png", 2));
    dir.write("N 2(1).png", "");
    // The clash may be on a later name of the group: N 2.png is free, but N 2(1).png is not, so
    // the third attempt wins.
    EXPECT_EQ((Names{"N 3.png", "N 3(1).png"}), VMUniqueFileNames(dir.path(), "N", "png", 2));
    // An empty extension adds no dot, and N.png does not block the bare N.
    EXPECT_EQ((Names{"N"}), VMUniqueFileNames(dir.path(), "N", "", 1));
    EXPECT_TRUE(VMUniqueFileNames(dir.path(), "N", "png", 0).empty());
    // A dangling link takes its name too.
    ASSERT_EQ(0, symlink("/nonexistent", dir.file("L.png").c_str()));
    // A check that followed the link would find no file behind it and answer L.png.
    EXPECT_EQ((Names{"L 2.png"}), VMUniqueFileNames(dir.path(), "L", "png", 1));
}

TEST(VMFileNamesTest, ANameBecomesOnePathComponent)
{
    // Slashes and NUL bytes become dashes. The names . and .. stand for directories, so they get a
    // dash appended, while dots inside a longer name stay. The NUL row gives its length, because a
    // plain C string would end after the a.
    const struct {
        std::string in, out;
    } cases[] = {
        {"vm1", "vm1"}, {"../a/b", "..-a-b"},           {"/", "-"}, {"..", "..-"}, {".", ".-"},
        {"", "-"},      {std::string("a\0b", 3), "a-b"}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.out, VMFileNameComponent(c.in)) << c.in;
    }
}

TEST(VMFileNamesTest, ANewFileIsWrittenOnlyWhereNothingIsYet)
{
    TempDir dir;
    std::string target = dir.write("target", "keep");
    ASSERT_EQ(0, symlink(target.c_str(), dir.file("link").c_str()));
    // Opening the link for writing would follow it and overwrite the target, so an existing link
    // has to count as an existing file.
    EXPECT_FALSE(VMWriteNewFile(dir.file("link"), {'x'}));
    EXPECT_EQ("keep", ReadFile(target));
    EXPECT_FALSE(VMWriteNewFile(target, {'x'}));
    EXPECT_EQ("keep", ReadFile(target));
    EXPECT_TRUE(VMWriteNewFile(dir.file("new"), {'o', 'k'}));
    EXPECT_EQ("ok", ReadFile(dir.file("new")));
    // A missing parent folder makes the call report failure.
    EXPECT_FALSE(VMWriteNewFile(dir.file("missing/new"), {'x'}));
}

}  // namespace

namespace {

TEST(VMLayoutTest, AThousandScreensFitAndStack)
{
    Rects screens;
    for (int i = 0; i < 1000; i++) {
        // The row of screens is 1,024,000 wide, so fitted into 400 points a screen gets at most
        // 0.4 points. Insets and rounding must not push such tiny rects out of the frame.
        screens.push_back(NSMakeRect(i * 1024.0, 0, 1024, 768));
    }
    NSRect frame = NSMakeRect(0, 0, 400, 300);
    // Front 999 is the last screen, so the stack wraps to screen 0 after its first result. Steps
    // of 13, as in the stack of three, would need 999 * 13 = 12987 points; the step has to shrink
    // with the number of screens.
    for (const Rects &out : {VMFitRectsInFrame(frame, screens, true),
                             VMStackRectsInFrame(frame, screens, 999, true)}) {
        ASSERT_EQ(1000u, out.size());
        NSRect u = VMUnionOfRects(out);
        EXPECT_LE(u.size.width, 400);
        EXPECT_LE(u.size.height, 300);
    }
}

}  // namespace

namespace {

TEST(VMLayoutTest, TopologiesAreEqualInAnyOrderOfTheirRects)
{
    const NSRect a = NSMakeRect(0, 0, 1024, 768);
    const NSRect b = NSMakeRect(1024, 0, 800, 600);
    const NSRect c = NSMakeRect(1024.5, 600, 800, 600);  // same integer x as b, below it
    const CGFloat nan = std::numeric_limits<CGFloat>::quiet_NaN();
    // Sorting must settle ties fully. Two rects at the same origin need their sizes compared, or
    // the swapped lists would stay in different orders. The rows with repeated rects show that the
    // number of copies counts, so a comparison as sets would be wrong.
    const struct {
        const char *name;
        Rects left, right;
        bool equal;
    } cases[] = {
        {"same order", {a, b}, {a, b}, true},
        {"swapped", {b, a}, {a, b}, true},
        {"same integer x sorts by y", {c, b, a}, {a, b, c}, true},
        {"a rect differs", {a, b}, {a, NSMakeRect(1024, 0, 800, 601)}, false},
        {"one more rect", {a, b}, {a, b, b}, false},
        {"one rect and itself twice", {a}, {a, a}, false},
        {"both empty", {}, {}, true},
        {"empty and one", {}, {a}, false},
        {"same origin, sizes in either order",
         {NSMakeRect(0, 0, 10, 10), a},
         {a, NSMakeRect(0, 0, 10, 10)},
         true},
        {"a NaN sorts and never matches", {NSMakeRect(nan, 0, 1, 1), a}, {a, a}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.equal, VMRectArraysEqual(c.left, c.right)) << c.name;
        // Equality has to hold in both directions; a check that merely looked for the left rects
        // in the right list would pass {a} against {a, a}.
        EXPECT_EQ(c.equal, VMRectArraysEqual(c.right, c.left)) << c.name;
        EXPECT_EQ(c.equal, VMTopologiesAreEqual(c.left, c.right)) << c.name;
    }
}

}  // namespace
