/*
 * Checks rectangle and point arithmetic on literal values, with most weight on the ends of the
 * int32 range. Rectangles are half-open, with right and bottom outside. Operations that can leave
 * the range are expected to clamp the edge and report false, and the tests check both the result
 * and the stored edges.
 */
#include <gtest/gtest.h>

#include <limits.h>

#include "rect.h"

namespace {

void ExpectRect(const Rect &r, int32 l, int32 t, int32 rr, int32 b)
{
    EXPECT_EQ(r.left, l);
    EXPECT_EQ(r.top, t);
    EXPECT_EQ(r.right, rr);
    EXPECT_EQ(r.bottom, b);
}

TEST(Rect, SetXYWHSaturatesAndReports)
{
    // A false result goes with a clamped edge or a negative size taken as zero: x 3 with width -5
    // gives right 3. INT_MIN + INT_MAX is -1, which fits, so the last case succeeds.
    struct {
        int32 x, y, w, h;
        bool ok;
        Rect want;
    } cases[] = {
        {2147483640, 0, 100, 10, false, {2147483640, 0, INT_MAX, 10}},
        {3, 4, -5, 2, false, {3, 4, 3, 6}},
        {3, 4, 5, -2, false, {3, 4, 8, 4}},
        {-10, -20, 5, 6, true, {-10, -20, -5, -14}},
        {INT_MIN, 0, INT_MAX, 1, true, {INT_MIN, 0, -1, 1}},
    };
    for (auto &c : cases) {
        Rect r;
        EXPECT_EQ(Rect_SetXYWH(&r, c.x, c.y, c.w, c.h), c.ok) << c.x << " " << c.w;
        ExpectRect(r, c.want.left, c.want.top, c.want.right, c.want.bottom);
    }
}

TEST(Rect, UnionEqualityAndIntersection)
{
    // Two kinds of empty: all zero, and edges in reverse order. The box starts at 1 so that a
    // union which wrongly took in the point 0,0 would show.
    Rect empty = {0, 0, 0, 0}, other = {7, 7, 3, 3}, box = {1, 1, 5, 5};
    Rect r = empty;
    Rect_Union(&r, &box);
    ExpectRect(r, 1, 1, 5, 5);
    Rect_Union(&r, &empty);
    ExpectRect(r, 1, 1, 5, 5);
    r = empty;
    Rect_Union(&r, &other);
    ExpectRect(r, 7, 7, 3, 3);  // copied verbatim

    Rect e1 = {0, 0, 0, 0}, e2 = {5, 5, 2, 2}, a = {0, 0, 10, 10}, b = {0, 0, 10, 10};
    // Empty rectangles compare equal whatever their coordinates.
    EXPECT_TRUE(Rect_IsEqual(&e1, &e2));
    EXPECT_TRUE(Rect_IsEqual(&a, &b));
    EXPECT_FALSE(Rect_IsEqual(&a, &e1));

    Rect l = {0, 0, 5, 5}, rr = {10, 2, 20, 8}, out;
    EXPECT_FALSE(Rect_Intersect(&out, &l, &rr));
    // The output is written even when nothing overlaps: the larger left and top, 10 and 2, with
    // the smaller right and bottom, 5 and 5.
    ExpectRect(out, 10, 2, 5, 5);
    // The output may be NULL when just the answer is wanted.
    EXPECT_TRUE(Rect_Intersect(NULL, &a, &box));
}

TEST(Rect, OffsetAndRelocateSaturate)
{
    Rect r = {0, 0, 10, 10}, out;
    Point big = {INT_MAX, 0};
    // The left edge reaches INT_MAX exactly; the right edge would pass it by 10, so it clamps and
    // the call reports false.
    EXPECT_FALSE(Rect_Offset(&out, &r, &big));
    ExpectRect(out, INT_MAX, 0, INT_MAX, 10);
    Point minimum = {INT_MIN, 0};
    EXPECT_TRUE(Rect_OffsetNegated(&out, &r, &minimum));  // -INT_MIN stays INT_MIN
    ExpectRect(out, INT_MIN, 0, INT_MIN + 10, 10);
    Rect shifted = {-5, 0, 5, 1};
    // Left would be INT_MIN - 5 and clamps, while right, INT_MIN + 5, still fits.
    EXPECT_FALSE(Rect_OffsetNegated(&out, &shifted, &minimum));
    ExpectRect(out, INT_MIN, 0, INT_MIN + 5, 1);
    Point d = {3, -4};
    EXPECT_TRUE(Rect_OffsetNegated(&out, &r, &d));
    ExpectRect(out, -3, 4, 7, 14);

    Rect from = {0, 0, 100, 100}, to = {50, 60, 250, 160};
    // Relocation moves by the difference of the two origins, 50 and 60. The 10x10 size stays
    // although the target is larger, so nothing is scaled.
    EXPECT_TRUE(Rect_Relocate(&out, &r, &from, &to));
    ExpectRect(out, 50, 60, 160, 70);
    Rect far = {INT_MIN, 0, 0, 0};
    // Moving from INT_MIN to 50 needs a shift beyond int32, so the left edge ends at the upper
    // limit.
    EXPECT_FALSE(Rect_Relocate(&out, &r, &far, &to));
    EXPECT_EQ(out.left, INT_MAX);

    Point p = {5, 5}, po;
    EXPECT_TRUE(Point_Relocate(&po, &p, &from, &to));
    EXPECT_EQ(po.x, 55);
    EXPECT_EQ(po.y, 65);
}

TEST(Rect, MapBetweenRectsRoundsDown)
{
    // The expected values follow from scaling last pixel to last pixel: 9 * 19 / 9 = 19 and 19 * 9
    // / 19 = 9. Rounding is towards minus infinity, so -1 * 9 / 19 gives -1 and not 0.
    struct {
        Rect src, dst;
        int32 x, want;
    } cases[] = {
        {{0, 0, 10, 10}, {0, 0, 20, 20}, 9, 19},
        {{0, 0, 10, 10}, {0, 0, 20, 20}, 0, 0},
        {{0, 0, 20, 20}, {0, 0, 10, 10}, 19, 9},
        {{0, 0, 20, 20}, {0, 0, 10, 10}, -1, -1},
        {{0, 0, 1, 1}, {0, 0, 5, 5}, 3, 12},  // a zero denominator is taken as 1
        {{0, 0, 10, 10}, {INT_MAX - 5, 0, INT_MAX, 10}, 9, INT_MAX - 1},
    };
    for (auto &c : cases) {
        Point p = {c.x, 0}, out;
        Point_MapBetweenRects(&c.src, &c.dst, &p, &out);
        EXPECT_EQ(out.x, c.want) << c.x;
    }
}

TEST(Rect, MapClippedMapsEachEdgeFromItsOwnSide)
{
    // The clip leaves 50 to 100 of the source; at twice the size this becomes 100 to 200.
    Rect src = {0, 0, 100, 100}, clip = {50, 0, 150, 100}, dst = {0, 0, 200, 200};
    Rect clipped, mapped;
    EXPECT_TRUE(Rect_MapClipped(&clipped, &src, &clip, &mapped, &dst));
    ExpectRect(clipped, 50, 0, 100, 100);
    ExpectRect(mapped, 100, 0, 200, 200);

    Rect away = {200, 200, 300, 300};
    // A clip that misses the source zeroes both outputs instead of leaving the earlier values.
    EXPECT_FALSE(Rect_MapClipped(&clipped, &src, &away, &mapped, &dst));
    ExpectRect(clipped, 0, 0, 0, 0);
    ExpectRect(mapped, 0, 0, 0, 0);
    Rect none = {5, 5, 5, 5};
    EXPECT_FALSE(Rect_MapClipped(NULL, &src, &clip, NULL, &none));
}

TEST(Rect, PointDistanceAndContainment)
{
    Rect r = {0, 0, 10, 10};
    Point outside = {15, 5}, inside = {5, 5}, edge = {10, 5};
    // Distance counts from the last pixel inside, which is 9: 15 gives 6, and an inside point
    // gives a negative distance, 5 - 9 = -4.
    EXPECT_EQ(Rect_PointDistance(&r, &outside), 6);
    EXPECT_EQ(Rect_PointDistance(&r, &inside), -4);
    EXPECT_FALSE(Rect_ContainsPoint(&r, &edge));
    EXPECT_TRUE(Rect_ContainsPoint(&r, &inside));
    Rect wide = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    Point corner = {INT_MAX, INT_MAX};
    // The last pixel inside is INT_MAX - 1, so the distance is 1 even though the rectangle's width
    // does not fit in int32.
    EXPECT_EQ(Rect_PointDistance(&wide, &corner), 1);
    Rect inner = {2, 2, 10, 3};
    EXPECT_TRUE(Rect_ContainsRect(&r, &inner));
    Rect a = {0, 0, 4, 4}, b = {10, 10, 14, 14}, c = {0, 0, 4, 5};
    EXPECT_TRUE(Rect_IsSameSize(&a, &b));
    EXPECT_FALSE(Rect_IsSameSize(&a, &c));
}

} // namespace
