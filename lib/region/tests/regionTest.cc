/*
 * Checks the region library in two ways: small examples with hand-computed boxes, and seeded
 * random regions compared pixel by pixel with a simple grid model. Reg owns a region for the
 * length of a test, RandomBoxes builds a region and its Model from the same boxes, and Combine
 * works out what a set operation should leave in the grid. ExpectSamePixels then paints the
 * library's result into a second Model and compares the two. Later tests swap in an allocator that
 * fails on demand, and compare the step-by-step hand-out of a region with plain intersection and
 * subtraction.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>

#include <memory>
#include <random>
#include <vector>

#include "logCapture.h"
#include "region.h"

namespace {

// The all-zero info is also Box's default, so boxes made without an info differ only in their
// coordinates.
RectInfo Update()
{
    return RectInfo{};
}

RectInfo Fill(uint32 color)
{
    // Zeroing first matters: ExpectBoxes and Pixel compare the raw info words, so a word left
    // unset would make equal fills look different.
    RectInfo i{};
    i.type = ROPFillRect;
    i.ROPFill.rop = 3;
    i.ROPFill.color = color;
    return i;
}

// srcx and srcy are the source position of the box's top left corner; a pixel further right or
// down reads from correspondingly further in the source.
RectInfo Present(uint32 sid, uint32 srcx, uint32 srcy)
{
    RectInfo i{};
    i.type = Present3DRect;
    i.Present3d.sid = sid;
    i.Present3d.srcx = srcx;
    i.Present3d.srcy = srcy;
    return i;
}

RectInfo Fence(uint32 id)
{
    RectInfo i{};
    i.type = FenceRect;
    i.Fence.fenceId = id;
    return i;
}

// Boxes are half-open: x2 and y2 lie just outside. Box(0, 0, 10, 10) covers 100 pixels and only
// touches a box that starts at x 10.
_Box Box(int32 x1, int32 y1, int32 x2, int32 y2, RectInfo info = Update())
{
    return _Box{x1, y1, x2, y2, info};
}

// A region owned by the test.
struct Reg {
    _Region r;
    Reg() { Region_Init(&r, NULL, 0); }
    explicit Reg(const _Box &b) { Region_Init(&r, &b, 0); }
    ~Reg() { Region_Uninit(&r); }
    // A copy would share the region's storage, and both destructors would then uninit it.
    Reg(const Reg &) = delete;
    // Lets a Reg be passed as &a wherever the library wants a _Region pointer. As a result, &
    // never yields the address of the Reg itself.
    _Region *operator&() { return &r; }
    // Copies the boxes out, so the result stays usable after the region changes.
    std::vector<_Box> boxes() const
    {
        return std::vector<_Box>(Region_Boxes(&r), Region_Boxes(&r) + Region_NumRects(&r));
    }
};

// Compares box by box in the region's own order, so want must list boxes from top to bottom and,
// within a band, from left to right.
void ExpectBoxes(const Reg &reg, const std::vector<_Box> &want)
{
    std::vector<_Box> got = reg.boxes();
    // The size must match before the loop indexes got. A failed ASSERT leaves only this function;
    // the calling test runs on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].x1, want[i].x1) << i;
        EXPECT_EQ(got[i].y1, want[i].y1) << i;
        EXPECT_EQ(got[i].x2, want[i].x2) << i;
        EXPECT_EQ(got[i].y2, want[i].y2) << i;
        EXPECT_EQ(got[i].info.type, want[i].info.type) << i;
        for (int w = 0; w < 3; w++) {
            EXPECT_EQ(got[i].info.words[w], want[i].info.words[w]) << i << " word " << w;
        }
    }
}

struct UnionCase {
    const char *name;
    _Box a;
    _Box b;
    std::vector<_Box> want;
};

TEST(RegionExamples, UnionJoinsOnlyAgreeingNeighbours)
{
    // Where the operands overlap, the second one wins: in the last case 10 to 20 goes to Fill(2)
    // and the first box shrinks to 0 to 10. Touching 3D boxes join only if the source runs on: the
    // right box starts 10 pixels further, so source x must be 100 + 10 = 110, and 120 keeps them
    // apart.
    const UnionCase cases[] = {
        {"touching updates", Box(0, 0, 10, 10), Box(10, 0, 20, 10), {Box(0, 0, 20, 10)}},
        {"different fill colours",
         Box(0, 0, 10, 10, Fill(1)),
         Box(10, 0, 20, 10, Fill(2)),
         {Box(0, 0, 10, 10, Fill(1)), Box(10, 0, 20, 10, Fill(2))}},
        {"continuing 3D source",
         Box(0, 0, 10, 10, Present(7, 100, 50)),
         Box(10, 0, 20, 10, Present(7, 110, 50)),
         {Box(0, 0, 20, 10, Present(7, 100, 50))}},
        {"jumping 3D source",
         Box(0, 0, 10, 10, Present(7, 100, 50)),
         Box(10, 0, 20, 10, Present(7, 120, 50)),
         {Box(0, 0, 10, 10, Present(7, 100, 50)), Box(10, 0, 20, 10, Present(7, 120, 50))}},
        {"second covers part of the first",
         Box(0, 0, 20, 10, Fill(1)),
         Box(10, 0, 30, 10, Fill(2)),
         {Box(0, 0, 10, 10, Fill(1)), Box(10, 0, 30, 10, Fill(2))}},
    };
    for (const UnionCase &c : cases) {
        SCOPED_TRACE(c.name);
        Reg a(c.a), b(c.b), dst;
        ASSERT_TRUE(Region_Union(&dst, &a, &b));
        ExpectBoxes(dst, c.want);
        EXPECT_TRUE(Region_IsValid(&dst.r));
    }
}

// The result takes its info from the second operand. Cutting 10 columns and 20 rows off the top
// left moves the source position from 0,0 to 10,20, so each remaining pixel still shows the same
// source pixel.
TEST(RegionExamples, IntersectionMovesTheSourcePosition)
{
    Reg inner(Box(10, 20, 30, 40)), present(Box(0, 0, 100, 100, Present(3, 0, 0))), dst;
    ASSERT_TRUE(Region_Intersect(&dst, &inner, &present));
    ExpectBoxes(dst, {Box(10, 20, 30, 40, Present(3, 10, 20))});
}

TEST(RegionExamples, SubtractingFromItselfLeavesAnEmptyRegion)
{
    Reg a(Box(0, 0, 10, 10)), b(Box(20, 0, 30, 10)), both;
    ASSERT_TRUE(Region_Union(&both, &a, &b));
    // The destination is both operands at once, so the operation must not overwrite its input
    // while still reading it. An empty result is a success and must stay distinct from a broken
    // region.
    ASSERT_TRUE(Region_Subtract(&both, &both, &both));
    EXPECT_TRUE(Region_IsEmpty(&both.r));
    EXPECT_FALSE(Region_IsBroken(&both.r));
    EXPECT_TRUE(Region_IsValid(&both.r));
}

TEST(RegionExamples, TranslationClipsOrEmpties)
{
    // Coordinates are clipped to the 16-bit range. In the first case x1 becomes 32760 + 10 =
    // 32770, past 32767, so nothing is left; in the second x1 becomes -32770 and is clipped to
    // -32768 while x2 is -32750. The INT_MAX and INT_MIN moves would overflow a plain 32-bit sum,
    // yet must simply empty the region.
    struct {
        _Box box;
        int32 dx, dy;
        bool empty;
        _Box want;
    } cases[] = {
        {Box(32760, 0, 32767, 10), 10, 0, true, {}},
        {Box(-10, 0, 10, 10), -32760, 0, false, Box(-32768, 0, -32750, 10)},
        {Box(0, 0, 10, 10), INT_MAX, INT_MAX, true, {}},
        {Box(-5, -5, 5, 5), INT_MIN, 0, true, {}},
        {Box(1, 2, 3, 4), 5, 6, false, Box(6, 8, 8, 10)},
    };
    for (auto &c : cases) {
        Reg r(c.box);
        Region_Translate(&r, c.dx, c.dy);
        EXPECT_EQ(Region_IsEmpty(&r.r), c.empty) << c.box.x1 << " by " << c.dx;
        EXPECT_TRUE(Region_IsValid(&r.r));
        if (!c.empty) {
            ExpectBoxes(r, {c.want});
        }
    }
}

// Regions without a box point to one common array of size 0, so destroying the first must leave
// that array intact for the second.
TEST(RegionExamples, CreateWithoutBoxSharesTheEmptyArray)
{
    _Region *a = Region_Create(NULL, 1);
    _Region *b = Region_Create(NULL, 1);
    EXPECT_TRUE(Region_IsEmpty(a));
    EXPECT_EQ(a->data, b->data);
    EXPECT_EQ(a->data->size, 0);
    Region_Destroy(a);
    Region_Destroy(b);
}

// The answers are 0 for outside, 1 for wholly inside and 2 for partly inside. The box starting at
// x 10 only touches the region's open right edge and so counts as outside.
TEST(RegionExamples, RectInAnswersOutsideInsideAndPartly)
{
    Reg r(Box(0, 0, 10, 10));
    _Box edge = Box(10, 0, 20, 10), inside = Box(2, 2, 5, 5), partly = Box(5, 5, 15, 15);
    EXPECT_EQ(Region_RectIn(&r.r, &edge), 0);
    EXPECT_EQ(Region_RectIn(&r.r, &inside), 1);
    EXPECT_EQ(Region_RectIn(&r.r, &partly), 2);
}

TEST(RegionExamples, AreaSaturatesInsteadOfOverflowing)
{
    // 80000 by 80000 is 6,400,000,000, which does not fit an int, so the area stops at INT_MAX.
    Reg big(Box(-40000, -40000, 40000, 40000)), small(Box(0, 0, 3, 4));
    EXPECT_EQ(Region_Area(&big.r), INT_MAX);
    EXPECT_EQ(Region_Area(&small.r), 12);
}

// The operation is passed as a function. A box with x1 beyond x2 is treated as empty, and its
// coordinates are zeroed in the caller's own variable, so the union returns just the source.
TEST(RegionExamples, OpRectZeroesAnInvertedBox)
{
    Reg src(Box(0, 0, 10, 10)), dst;
    _Box inverted = Box(5, 5, 2, 8, Fill(9));
    ASSERT_TRUE(Region_OpRect(&dst, &src, &inverted, Region_Union));
    EXPECT_EQ(inverted.x1 | inverted.y1 | inverted.x2 | inverted.y2, 0);
    ExpectBoxes(dst, {Box(0, 0, 10, 10)});
}

TEST(RegionExamples, RectsToRegionClipsAndValidates)
{
    // The fields are x, y, width and height. The first rectangle ends at -40000 + 60000 = 20000
    // and is clipped on the left to -32768. The second covers rows 3 to 6, of which rows 3 and 4
    // already belong to the first, so it adds 10 * 2 pixels.
    RegionRect rects[3] = {};
    rects[0] = {-40000, 0, 60000, 5, {}};
    rects[1] = {0, 3, 10, 4, {}};
    rects[2] = {5, 100, 0, 7, {}};  // empty
    _Region *r = Region_RectsToRegion(3, rects, 0);
    EXPECT_TRUE(Region_IsValid(r));
    EXPECT_EQ(r->extents.x1, -32768);
    EXPECT_EQ(r->extents.x2, 20000);
    EXPECT_EQ(Region_Area(r), (20000 + 32768) * 5 + 10 * 2);
    Region_Destroy(r);
}

TEST(RegionExamples, ClipSpansKeepsThePartsInsideTheRow)
{
    Reg a(Box(0, 0, 10, 10)), b(Box(20, 0, 30, 10)), r;
    ASSERT_TRUE(Region_Union(&r, &a, &b));
    // The first span lies on row 20, below the region, and is dropped. The second runs from -5 to
    // 35 on row 3 and is cut into 0 to 10 and 20 to 30, so one span can yield as many pieces as
    // the row has boxes; the output arrays must have room for that.
    RegionSpanPoint pts[2] = {{15, 20}, {-5, 3}};
    int widths[2] = {5, 40};
    RegionSpanPoint out[4];
    int outW[4];
    ASSERT_EQ(Region_ClipSpans(&r.r, pts, widths, 2, out, outW, FALSE), 2);
    EXPECT_EQ(out[0].x, 0);
    EXPECT_EQ(outW[0], 10);
    EXPECT_EQ(out[1].x, 20);
    EXPECT_EQ(outW[1], 10);
}

TEST(RegionExamples, DumpWritesOneLinePerBox)
{
    // The capture has to exist before Region_Dump writes, or the lines would be missed.
    ombrix::test::LogCapture log;
    Reg a(Box(0, 0, 10, 10, Fence(0x2a))), b(Box(0, 20, 5, 30, Fill(0xff)));
    Reg r;
    ASSERT_TRUE(Region_Union(&r, &a, &b));
    EXPECT_EQ(Region_Dump(&r.r), 2);
    EXPECT_TRUE(log.contains("num: 2 size: "));
    EXPECT_TRUE(log.contains("extents: 0 0 10 30\n"));
    EXPECT_TRUE(log.contains("   0    0   10   10 FenceRect fence: 0x2a\n"));
    EXPECT_TRUE(log.contains("   0   20    5   30 ROPFillRect   0x000000ff\n"));
}

// A brute-force model: which box info draws each pixel of a small grid.
constexpr int GRID = 64;  // covers every random box, also moved
// The grid spans -8 to 55. Random boxes lie between 0 and 34 + 12 = 46, and a move of up to 8
// either way keeps them between -8 and 54.
constexpr int ORIGIN = -8;

struct Pixel {
    bool covered = false;
    int32 type = 0;
    uint32 w0 = 0, w1 = 0, w2 = 0;  // Present3D: sid and this pixel's source position
    // Uncovered pixels are equal whatever their other fields hold.
    bool operator==(const Pixel &o) const
    {
        return covered == o.covered &&
               (!covered || (type == o.type && w0 == o.w0 && w1 == o.w1 && w2 == o.w2));
    }
};

struct Model {
    Pixel px[GRID][GRID];

    // Later boxes overwrite earlier ones, the same rule as a union whose second operand wins.
    // Parts outside the grid are skipped.
    void Paint(const _Box &b)
    {
        for (int y = MAX(b.y1, ORIGIN); y < MIN(b.y2, ORIGIN + GRID); y++) {
            for (int x = MAX(b.x1, ORIGIN); x < MIN(b.x2, ORIGIN + GRID); x++) {
                Pixel &p = px[y - ORIGIN][x - ORIGIN];
                p.covered = true;
                p.type = b.info.type;
                p.w0 = b.info.words[0];
                p.w1 = b.info.words[1];
                p.w2 = b.info.words[2];
                // Storing the source position per pixel makes the model independent of how an area
                // is cut. Pixel x 12 gets 112 from a box at 0 with source 100, and also from a box
                // at 10 with source 110.
                if (b.info.type == Present3DRect) {
                    p.w1 += x - b.x1;
                    p.w2 += y - b.y1;
                } else if (b.info.type != ROPFillRect) {
                    // Of the types other than 3D and fill, only a fence has a word that counts,
                    // its id in words[0]; the rest compare by type alone.
                    p.w1 = p.w2 = 0;
                    if (b.info.type != FenceRect) {
                        p.w0 = 0;
                    }
                }
            }
        }
    }
    static Model Of(const _Region *r)
    {
        Model m;
        if (!Region_IsEmpty(r)) {
            for (int i = 0; i < Region_NumRects(r); i++) {
                m.Paint(Region_Boxes(r)[i]);
            }
        }
        return m;
    }
};

// The pixels do not show how an area is divided into boxes, so the region's structure is checked
// separately by Region_IsValid. The ASSERT in the loop stops at the first wrong pixel instead of
// reporting thousands.
void ExpectSamePixels(const Model &want, const _Region *r, const char *what)
{
    ASSERT_TRUE(Region_IsValid(r)) << what;
    Model got = Model::Of(r);
    for (int y = 0; y < GRID; y++) {
        for (int x = 0; x < GRID; x++) {
            ASSERT_TRUE(got.px[y][x] == want.px[y][x])
                << what << " at " << x + ORIGIN << "," << y + ORIGIN;
        }
    }
}

// A failing seed, shown by SCOPED_TRACE, can be run again in the same build to get the same boxes.
struct RandomBoxes {
    std::mt19937 rng;
    explicit RandomBoxes(unsigned seed) : rng(seed) {}
    int Coord(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    // The values come from very small sets, so neighbouring boxes often agree and can join, and
    // often do not.
    RectInfo Info()
    {
        switch (Coord(0, 4)) {
        case 0: return Update();
        case 1: return Fill(Coord(1, 2));
        case 2: return Present(Coord(1, 2), Coord(0, 3) * 4, Coord(0, 3) * 4);
        case 3: { RectInfo i{}; i.type = LockRect; return i; }
        default: return Fence(Coord(1, 2));
        }
    }
    _Box Next(bool anyInfo)
    {
        int x1 = Coord(0, 34), y1 = Coord(0, 34);
        // Width and height are at least 1, so no random box is empty.
        return Box(x1, y1, x1 + Coord(1, 12), y1 + Coord(1, 12), anyInfo ? Info() : Update());
    }
    // A region and its model from up to n boxes painted in order.
    void Build(_Region *reg, Model *model, int n, bool anyInfo, int least = 0)
    {
        int count = Coord(least, n);
        for (int i = 0; i < count; i++) {
            Reg one(Next(anyInfo));
            // A region of a single box keeps that box, info included, in its extents. Painting it
            // and then uniting it as the second operand keeps model and region in step.
            model->Paint(one.r.extents);
            ASSERT_TRUE(Region_Union(reg, reg, &one.r));
            ASSERT_TRUE(Region_IsValid(reg));
        }
    }
};

// Here op is 0 for union, 1 for intersection and anything else for subtraction. Where both
// operands cover a pixel, union and intersection take the second one's info; subtraction keeps the
// first one's.
Model Combine(const Model &a, const Model &b, int op)
{
    Model m;
    for (int y = 0; y < GRID; y++) {
        for (int x = 0; x < GRID; x++) {
            const Pixel &p = a.px[y][x];
            const Pixel &q = b.px[y][x];
            switch (op) {
            case 0: m.px[y][x] = q.covered ? q : p; break;            // union
            case 1: m.px[y][x] = p.covered && q.covered ? q : Pixel(); break;  // intersection
            default: m.px[y][x] = p.covered && !q.covered ? p : Pixel(); break;  // subtraction
            }
        }
    }
    return m;
}

TEST(RegionModel, SetOperationsMatchThePixelModel)
{
    for (unsigned seed = 1; seed <= 300; seed++) {
        SCOPED_TRACE(seed);
        RandomBoxes gen(seed);
        Reg a, b;
        Model ma, mb;
        gen.Build(&a.r, &ma, 8, true);
        gen.Build(&b.r, &mb, 8, true);
        const char *names[] = {"union", "intersection", "subtraction"};
        for (int op = 0; op < 3; op++) {
            Reg dst;
            Bool ok = op == 0   ? Region_Union(&dst, &a, &b)
                      : op == 1 ? Region_Intersect(&dst, &a, &b)
                                : Region_Subtract(&dst, &a, &b);
            ASSERT_TRUE(ok);
            ExpectSamePixels(Combine(ma, mb, op), &dst.r, names[op]);
        }
        // In place: dst is an operand.
        Reg inPlace;
        ASSERT_TRUE(Region_Copy(&inPlace, &a));
        // The destination is also the first operand here, so results must not overwrite boxes that
        // are still to be read.
        ASSERT_TRUE(Region_Subtract(&inPlace, &inPlace, &b));
        ExpectSamePixels(Combine(ma, mb, 2), &inPlace.r, "subtraction in place");

        _Box frame = gen.Next(true);
        Reg inverse;
        ASSERT_TRUE(Region_Inverse(&inverse, &a, &frame));
        Model mf;
        mf.Paint(frame);
        // The inverse is the frame minus the region, hence subtraction with the frame as first
        // operand, and what remains carries the frame's info.
        ExpectSamePixels(Combine(mf, ma, 2), &inverse.r, "inverse");
    }
}

// Clipped boxes keep their info unchanged, so infos are compared where nothing is clipped
// and coverage where the clip bites.
TEST(RegionModel, TranslationMatchesThePixelModel)
{
    // The first range is too wide to cut anything. In the second, a box at 0 to 10 moved by -8 is
    // cut from -8 to -4; a 3D box would keep its source position there and no longer match pixel
    // by pixel, so this range uses plain boxes.
    struct {
        int32 min, max;
        bool anyInfo;
    } ranges[] = {{-1000, 1000, true}, {-4, 40, false}};
    for (auto &range : ranges) {
        for (unsigned seed = 1; seed <= 100; seed++) {
            SCOPED_TRACE(seed);
            RandomBoxes gen(seed);
            Reg a;
            Model ma;
            gen.Build(&a.r, &ma, 8, range.anyInfo);
            int dx = gen.Coord(-8, 8), dy = gen.Coord(-8, 8);
            Region_TranslateClipped(&a.r, dx, dy, range.min, range.max);
            Model want;
            for (int y = 0; y < GRID; y++) {
                for (int x = 0; x < GRID; x++) {
                    int ty = y + ORIGIN + dy, tx = x + ORIGIN + dx;
                    // The lower bound is inclusive and the upper exclusive, like the box edges.
                    if (ty >= MAX(range.min, ORIGIN) && ty < MIN(range.max, ORIGIN + GRID) &&
                        tx >= MAX(range.min, ORIGIN) && tx < MIN(range.max, ORIGIN + GRID)) {
                        want.px[ty - ORIGIN][tx - ORIGIN] = ma.px[y][x];
                    }
                }
            }
            ExpectSamePixels(want, &a.r, "translation");
        }
    }
}

TEST(RegionModel, ValidationOfAppendedBoxesMatchesThePixelModel)
{
    for (unsigned seed = 1; seed <= 200; seed++) {
        SCOPED_TRACE(seed);
        RandomBoxes gen(seed);
        Reg r;
        Model m;
        int n = gen.Coord(1, 40);
        for (int i = 0; i < n; i++) {
            // All boxes carry the same info, so it makes no difference which one wins where they
            // overlap. Region_Append adds them unsorted and overlapping, and Region_Validate has
            // to put them in order.
            Reg one(gen.Next(false));
            m.Paint(one.r.extents);
            ASSERT_TRUE(Region_Append(&r.r, &one.r));
        }
        Bool overlap = FALSE;
        ASSERT_TRUE(Region_Validate(&r.r, &overlap));
        ExpectSamePixels(m, &r.r, "validation");
    }
}

TEST(RegionModel, ValidationKeepsTheInfoOfSeparateBoxes)
{
    Reg r;
    const _Box boxes[] = {Box(20, 20, 30, 30, Fill(5)), Box(0, 0, 5, 5, Fence(1)),
                          Box(0, 20, 5, 30, Present(1, 7, 9)), Box(10, 0, 15, 5, Fill(6))};
    Model m;
    for (const _Box &b : boxes) {
        Reg one(b);
        m.Paint(b);
        ASSERT_TRUE(Region_Append(&r.r, &one.r));
    }
    // Starts as TRUE, so the test passes only if Region_Validate itself writes FALSE. The next
    // test starts from the opposite value for the same reason.
    Bool overlap = TRUE;
    ASSERT_TRUE(Region_Validate(&r.r, &overlap));
    EXPECT_FALSE(overlap);
    ExpectSamePixels(m, &r.r, "validation");
}

TEST(RegionModel, ValidationReportsOverlap)
{
    Reg r;
    for (const _Box &b : {Box(0, 0, 10, 10), Box(5, 0, 15, 10), Box(40, 40, 45, 45)}) {
        Reg one(b);
        ASSERT_TRUE(Region_Append(&r.r, &one.r));
    }
    Bool overlap = FALSE;
    ASSERT_TRUE(Region_Validate(&r.r, &overlap));
    EXPECT_TRUE(overlap);
    // The first two boxes merge into 15 by 10 = 150 pixels, and the separate one adds 5 by 5 = 25.
    EXPECT_EQ(Region_Area(&r.r), 150 + 25);
}

// Fails every allocation from the n-th on.
int allocsLeft = -1;

// A negative counter means no limit. A positive one counts down and then stays at 0, so with 2 the
// first two calls succeed and each later one fails.
void *FailingAlloc(size_t size)
{
    if (allocsLeft == 0) {
        return NULL;
    }
    if (allocsLeft > 0) {
        allocsLeft--;
    }
    return malloc(size);
}

// Shares the counter with FailingAlloc, so the limit covers both kinds of call together. On
// failure the old block stays valid and still belongs to the caller.
void *FailingRealloc(void *p, size_t size)
{
    if (allocsLeft == 0) {
        return NULL;
    }
    if (allocsLeft > 0) {
        allocsLeft--;
    }
    return realloc(p, size);
}

struct FailingAllocator {
    explicit FailingAllocator(int n)
    {
        allocsLeft = n;
        Region_SetAllocator(FailingAlloc, FailingRealloc);
    }
    ~FailingAllocator()
    {
        // Puts the default allocator back at the end of the scope. Regions filled inside the scope
        // outlive it, and there is no matching free function to install, so both functions above
        // hand out ordinary malloc memory.
        Region_SetAllocator(NULL, NULL);
        allocsLeft = -1;
    }
};

// Two random regions of at least `least` boxes each, and their models.
struct RandomPair {
    Reg a, b;
    Model ma, mb;
    RandomPair(unsigned seed, int n, int least)
    {
        // One generator feeds both regions in turn, so the second gets different boxes from the
        // first.
        RandomBoxes gen(seed);
        gen.Build(&a.r, &ma, n, true, least);
        gen.Build(&b.r, &mb, n, true, least);
    }
};

TEST(RegionBroken, AnAllocationFailureBreaksTheResultAndEveryLaterOne)
{
    RandomPair pair(7, 12, 6);
    Reg &a = pair.a, &b = pair.b;
    // Guards the setup: the failing allocator has an effect only if the union needs an allocation.
    ASSERT_GT(Region_NumRects(&a.r), 1);
    ASSERT_GT(Region_NumRects(&b.r), 1);

    Reg broken;
    {
        // The failure is confined to this block. Everything after it runs with a working
        // allocator, so the later failures come from the broken operand alone.
        FailingAllocator failing(0);
        EXPECT_FALSE(Region_Union(&broken, &a, &b));
    }
    EXPECT_TRUE(Region_IsBroken(&broken.r));
    EXPECT_TRUE(Region_IsValid(&a.r));

    typedef Bool (*Op)(_Region *, const _Region *, const _Region *);
    // A broken operand on either side must make the call return false and leave the destination
    // broken, so a caller can chain operations and check once at the end.
    for (Op op : {Region_Union, Region_Intersect, Region_Subtract}) {
        Reg left, right;
        EXPECT_FALSE(op(&left, &broken, &a));
        EXPECT_TRUE(Region_IsBroken(&left.r));
        EXPECT_FALSE(op(&right, &a, &broken));
        EXPECT_TRUE(Region_IsBroken(&right.r));
    }
    Reg appended;
    EXPECT_FALSE(Region_Append(&appended.r, &broken.r));
    EXPECT_TRUE(Region_IsBroken(&appended.r));
    Bool overlap;
    EXPECT_FALSE(Region_Validate(&broken.r, &overlap));
    _Box frame = Box(0, 0, 50, 50);
    Reg inverse;
    EXPECT_FALSE(Region_Inverse(&inverse, &broken, &frame));
    EXPECT_TRUE(Region_IsBroken(&inverse.r));
}

TEST(RegionBroken, FailuresPartWayThroughAnOperationNeverLeak)
{
    RandomPair pair(11, 16, 8);
    // Moves the point of failure from the first allocation to the sixth. The union may need fewer
    // than n allocations and then succeed, in which case the result must be correct in full.
    for (int n = 0; n < 6; n++) {
        Reg dst;
        Bool ok;
        {
            FailingAllocator failing(n);
            ok = Region_Union(&dst, &pair.a.r, &pair.b.r);
        }
        // The result must be broken exactly when the call reports failure. Since !ok is a bool,
        // Region_IsBroken has to return exactly 0 or 1.
        EXPECT_EQ(!ok, Region_IsBroken(&dst.r)) << n;
        if (ok) {
            ExpectSamePixels(Combine(pair.ma, pair.mb, 0), &dst.r, "union");
        }
    }
}

TEST(RegionBroken, CreateFailureGivesTheSharedBrokenRegion)
{
    _Region *r;
    {
        FailingAllocator failing(0);
        // A failed create still returns a usable pointer, so a caller tests the result with
        // Region_IsBroken rather than against NULL.
        r = Region_Create(NULL, 10);
    }
    EXPECT_TRUE(Region_IsBroken(r));
    Region_Destroy(r);  // the shared region is never freed
    EXPECT_TRUE(Region_IsBroken(r));
}

using RegionDeathTest = ::testing::Test;

TEST(RegionDeathTest, ComparingAnUnknownInfoTypeStops)
{
    Reg a(Box(0, 0, 5, 5)), b(Box(0, 0, 5, 5));
    // The coordinates are equal, so the comparison has to look at the infos, where it meets a type
    // it does not handle.
    a.r.extents.info.type = 9;
    EXPECT_DEATH(Region_Equal(&a.r, &b.r), "NOT_IMPLEMENTED");
}

} // namespace

namespace {

// Counts its calls through data, so the test can check that each box is asked about once.
Bool WiderThanFive(const _Box *box, void *data)
{
    ++*static_cast<int *>(data);
    return box->x2 - box->x1 > 5;
}

TEST(RegionQueries, PointsBandsEqualityAndSelection)
{
    Reg a(Box(0, 0, 10, 10, Fill(1))), b(Box(20, 0, 23, 10, Fill(2))), c(Box(0, 20, 30, 25));
    Reg r;
    ASSERT_TRUE(Region_Union(&r.r, &a.r, &b.r));
    ASSERT_TRUE(Region_Union(&r.r, &r.r, &c.r));
    // The top band holds two boxes side by side and the lower one a single box, so the widest band
    // has 2.
    EXPECT_EQ(Region_FindMaxBand(&r.r), 2);
    Reg empty;
    EXPECT_EQ(Region_FindMaxBand(&empty.r), 0);
    EXPECT_EQ(Region_FindMaxBand(&a.r), 1);

    _Box hit;
    EXPECT_TRUE(Region_PointInRegion(&r.r, 21, 9, &hit));
    EXPECT_EQ(hit.info.ROPFill.color, 2u);
    EXPECT_FALSE(Region_PointInRegion(&r.r, 15, 5, &hit));
    // x 23 is the open right edge of the second box, so it is already outside.
    EXPECT_FALSE(Region_PointInRegion(&r.r, 23, 5, &hit));

    Reg copy;
    ASSERT_TRUE(Region_Copy(&copy.r, &r.r));
    EXPECT_TRUE(Region_Equal(&copy.r, &r.r));
    // Changes only the colour of the second box in the copy. The regions then differ in info
    // alone, and the copy must have its own storage, or both would change and still compare equal.
    const_cast<_Box *>(Region_Boxes(&copy.r))[1].info.ROPFill.color = 3;
    EXPECT_FALSE(Region_Equal(&copy.r, &r.r));

    Reg chosen;
    int asked = 0;
    EXPECT_TRUE(Region_Select(&chosen.r, &r.r, WiderThanFive, &asked));
    EXPECT_EQ(asked, 3);
    // The boxes are 10, 3 and 30 wide, so the middle one is dropped and 10 * 10 + 30 * 5 remains.
    EXPECT_EQ(Region_Area(&chosen.r), 100 + 150);
    _Box narrow = Box(20, 0, 23, 10);
    EXPECT_EQ(Region_RectIn(&chosen.r, &narrow), 0);
}

TEST(RegionQueries, EmptyResetAndBreakKeepTheirShapes)
{
    Reg a(Box(3, 4, 10, 10)), b(Box(20, 4, 30, 10)), r;
    ASSERT_TRUE(Region_Union(&r.r, &a.r, &b.r));
    Region_Empty(&r.r);
    EXPECT_TRUE(Region_IsEmpty(&r.r));
    EXPECT_FALSE(Region_NotEmpty(&r.r));
    // Emptying collapses the extents onto their left edge instead of zeroing them.
    EXPECT_EQ(r.r.extents.x1, 3);
    EXPECT_EQ(r.r.extents.x2, 3);
    EXPECT_TRUE(Region_IsValid(&r.r));
    _Box one = Box(1, 1, 2, 2);
    Region_Reset(&r.r, &one);
    EXPECT_EQ(Region_NumRects(&r.r), 1);
    // Region_Break returns false, which lets a failing operation return its result directly. A
    // broken region also counts as empty, so Region_IsEmpty alone does not reveal a failure.
    EXPECT_FALSE(Region_Break(&r.r));
    EXPECT_TRUE(Region_IsBroken(&r.r));
    EXPECT_TRUE(Region_IsEmpty(&r.r));
    EXPECT_FALSE(Region_IsValid(&r.r));
}

} // namespace

namespace {

TEST(RegionQueries, ClipSpansSortsManySpansByRow)
{
    Reg a(Box(0, 0, 10, 40));
    std::vector<RegionSpanPoint> pts;
    std::vector<int> widths;
    for (int i = 0; i < 30; i++) {
        pts.push_back({-3, (i * 17) % 45});  // rows 40-44 lie outside
        widths.push_back(5 + i % 3);
    }
    std::vector<RegionSpanPoint> out(30);
    std::vector<int> outW(30);
    // With FALSE as the last argument the spans are taken as unsorted, and the call sorts pts and
    // widths in place. The region is a single box, so each span gives at most one piece and 30
    // output slots are enough.
    int n = Region_ClipSpans(&a.r, pts.data(), widths.data(), 30, out.data(), outW.data(), FALSE);
    int inside = 0;
    for (int i = 0; i < 30; i++) {
        inside += (i * 17) % 45 < 40;
        if (i > 0) {
            EXPECT_LE(pts[i - 1].y, pts[i].y);
        }
        // Recovers a span's original index from its row: 17 * 8 = 136 leaves 1 modulo 45, so
        // multiplying by 8 undoes the 17. Index 4 has row 68 % 45 = 23, and 23 * 8 % 45 is 4
        // again, giving width 5 + 4 % 3 = 6.
        EXPECT_EQ(widths[i], 5 + (pts[i].y * 8 % 45) % 3) << "width stays with its span";
    }
    ASSERT_EQ(n, inside);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(out[i].x, 0);
        EXPECT_LT(out[i].y, 40);
        if (i > 0) {
            EXPECT_LE(out[i - 1].y, out[i].y);
        }
    }
}

} // namespace

// Hands each damage out to a stack of visible regions, once through the hand-out and once by
// intersecting and subtracting the whole damage, and wants the same pieces and leftovers.
void ExpectHandOutAsIntersectAndSubtract(const _Region *damage,
                                         const std::vector<const _Region *> &visibles)
{
    Reg handed, plain, part, plainPart;
    ASSERT_TRUE(Region_Copy(&handed.r, damage));
    ASSERT_TRUE(Region_Copy(&plain.r, damage));
    RegionHandOut handOut;
    // The hand-out works on this region through the pointer, so handed must stay alive and be
    // changed only by Region_HandOutTake until the loop ends.
    Region_HandOutStart(&handOut, &handed.r);
    for (size_t i = 0; i < visibles.size(); i++) {
        SCOPED_TRACE(i);
        // This only computes the piece; the damage shrinks when Region_HandOutTake is called with
        // it. An empty piece takes nothing away, so both steps are skipped.
        Region_HandOutPart(&handOut, &part.r, visibles[i]);
        Region_Intersect(&plainPart.r, &plain.r, visibles[i]);
        ASSERT_TRUE(Region_Equal(&part.r, &plainPart.r));
        ASSERT_TRUE(Region_IsValid(&part.r));
        if (Region_IsEmpty(&part.r)) {
            continue;
        }
        Region_HandOutTake(&handOut, &part.r);
        Region_Subtract(&plain.r, &plain.r, &plainPart.r);
        ASSERT_TRUE(Region_Equal(&handed.r, &plain.r));
        ASSERT_TRUE(Region_IsValid(&handed.r));
    }
}

TEST(RegionHandOut, PiecesAndLeftoversMatchIntersectAndSubtract)
{
    for (unsigned seed = 1; seed <= 300; seed++) {
        SCOPED_TRACE(seed);
        RandomBoxes rnd(seed);
        Reg damage;
        Model model;
        rnd.Build(&damage.r, &model, 30, true, 1);
        // A Reg cannot be copied or moved, and visibles keeps pointers into these regions, so each
        // lives in its own allocation that stays put while the vector grows.
        std::vector<std::unique_ptr<Reg>> owned;
        std::vector<const _Region *> visibles;
        for (int i = rnd.Coord(1, 12); i > 0; i--) {
            owned.push_back(std::make_unique<Reg>());
            Model unused;
            // About one window in four is built from up to 4 boxes, the others from exactly one.
            // Build needs a model to paint, but this one is not read.
            rnd.Build(&owned.back()->r, &unused, rnd.Coord(0, 3) == 0 ? 4 : 1, true, 1);
            visibles.push_back(&owned.back()->r);
        }
        ExpectHandOutAsIntersectAndSubtract(&damage.r, visibles);
    }
}

// Touching bands of the same boxes that were never merged: the plain subtraction merges those
// it walks over, and so must the hand-out, however little of the damage a window covers.
TEST(RegionHandOut, UnmergedBandsAreMergedAsThePlainSubtractionMergesThem)
{
    Reg damage;
    // Ten bands of 4 rows with the same left and right edges, appended from top to bottom so that
    // they are already in order.
    for (int y = 0; y < 40; y += 4) {
        Reg band(Box(0, y, 30, y + 4));
        ASSERT_TRUE(Region_Append(&damage.r, &band.r));
    }
    // Set by hand because Region_Validate is not run, which could merge the bands this test needs
    // apart.
    damage.r.extents = Box(0, 0, 30, 40);
    ASSERT_TRUE(Region_IsValid(&damage.r));
    // Each window straddles a band edge: rows 30 to 33 cross the one at 32, rows 2 to 5 the one at
    // 4, and rows 17 to 20 the one at 20. They are handed out bottom, top, middle, so the hand-out
    // cannot count on windows coming in row order.
    Reg low(Box(5, 30, 10, 34)), high(Box(5, 2, 10, 6)), middle(Box(20, 17, 25, 21));
    ExpectHandOutAsIntersectAndSubtract(&damage.r, {&low.r, &high.r, &middle.r});
}
