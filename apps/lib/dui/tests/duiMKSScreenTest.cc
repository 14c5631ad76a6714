// Guest screens made observable over a screen model of the test's own, and the geometry
// conversions of the console face.
#include <limits.h>
#include <math.h>

#include <gtest/gtest.h>

#include "cuiMksScreenMgr.h"
#include "dudoError.h"
#include "duiGlue.h"
#include "duiMKS.h"
#include "duiMKSScreenMgr.h"
#include "region.h"

namespace {

// The face under test sees just these fixed answers. Size and rootedness come from the
// constructor, the root is 5,6 whatever the id, and a change signal fires when a test emits it on
// the screen.
class FakeScreen : public cui::MKSScreen {
public:
    FakeScreen(int id, int w, int h, bool rooted) : id(id), w(w), h(h), rooted(rooted) {}
    int GetID() override { return id; }
    void GetSize(int32 &width, int32 &height) override
    {
        width = w;
        height = h;
    }
    void GetRoot(int32 &x, int32 &y) override
    {
        x = 5;
        y = 6;
    }
    bool IsPresent() override { return true; }
    bool HasRoot() override { return rooted; }
    bool IsPrimary() override { return id == 0; }
    int id, w, h;
    bool rooted;
};

// A screen whose nodes hold values that are no numbers.
class UnreadableScreen : public FakeScreen {
public:
    // GetID still answers 4; size, root and rootedness throw, so the values handed to the base are
    // not what the face reads.
    UnreadableScreen() : FakeScreen(4, 1, 1, true) {}
    void GetSize(int32 &, int32 &) override { throw dudo::Error(-1, "not an int"); }
    void GetRoot(int32 &, int32 &) override { throw dudo::Error(-1, "not an int"); }
    bool HasRoot() override { throw dudo::Error(-1, "not a bool"); }
};

// Changing this model tells nobody: after Add or an erase the test must emit screensChanged or
// rootedScreensChanged itself.
class FakeScreenMgr : public cui::MKSScreenMgr {
public:
    // Edges, not a size: 5,6 to 105,56 is a box of 100 by 50 at 5,6.
    Rect GetVirtualBounds() override { return Rect{5, 6, 105, 56}; }
    boost::shared_ptr<cui::MKSScreen> GetScreen(int id) override
    {
        // The bounding screen lives outside the map, so it never shows up in GetScreens. The count
        // comes before the index because operator[] would insert a null screen for an unknown id.
        return id == kBoundingScreenId ? bounding : screens.count(id) ? screens[id] : nullptr;
    }
    cui::MKSScreenMap GetScreens() override { return screens; }
    cui::MKSScreenMap GetRootedScreens() override
    {
        cui::MKSScreenMap rooted;
        for (auto &[id, s] : screens) {
            if (s->HasRoot()) {
                rooted[id] = s;
            }
        }
        return rooted;
    }
    void Add(int id, bool rooted)
    {
        // A second Add with the same id replaces the screen object.
        screens[id] = boost::shared_ptr<cui::MKSScreen>(new FakeScreen(id, 100, 50, rooted));
    }
    boost::shared_ptr<cui::MKSScreen> bounding{new FakeScreen(-1, 100, 50, true)};
    cui::MKSScreenMap screens;
};

class Counter : public NSObject {
public:
    void observeValueForKeyPath(const std::string &key, id) override { told[key]++; }
    std::map<std::string, int> told;
};

TEST(DuiMKSScreenMgrTest, TheBoundingScreenIsThereBeforeAnySignal)
{
    NSAutoreleasePool pool;
    FakeScreenMgr model;
    auto *mgr = (new DUIMKSScreenMgr)->initWithCUIScreenMgr(&model);
    // No signal has been emitted yet, so this screen can only come from the initialisation.
    ASSERT_NE(nullptr, mgr->screenWithID(-1));
    EXPECT_EQ(-1, mgr->screenWithID(-1)->screenID());
    EXPECT_EQ(NSMakeRect(5, 6, 100, 50), mgr->virtualBoundingBox());
    EXPECT_TRUE(mgr->screens().empty());
    EXPECT_EQ(nullptr, mgr->screenWithID(0));
    mgr->release();
}

// One change adds the new screens and removes the gone ones; a kept screen keeps its object.
TEST(DuiMKSScreenMgrTest, OneChangeAddsAndRemovesAndKeepsObjects)
{
    NSAutoreleasePool pool;
    FakeScreenMgr model;
    auto *mgr = (new DUIMKSScreenMgr)->initWithCUIScreenMgr(&model);
    auto *counter = new Counter;
    mgr->addObserver(counter, "screens");
    mgr->addObserver(counter, "rootedScreens");
    model.Add(0, true);
    model.Add(1, false);
    model.screensChanged.emit();
    model.rootedScreensChanged.emit();
    ASSERT_EQ(2u, mgr->screens().size());
    EXPECT_EQ(1u, mgr->rootedScreens().size());
    EXPECT_EQ(0u, mgr->rootedScreens().count(1));
    // Kept as a bare pointer to compare identity after the next change; an equal but newly made
    // object would fail.
    DUIMKSScreen *kept = mgr->screenWithID(1);
    // Screen 0 goes and screen 2 comes under one signal, while screen 1 is not touched.
    model.screens.erase(0);
    model.Add(2, true);
    model.screensChanged.emit();
    // Two emits, two notifications: the second one carried both an addition and a removal and
    // still counts once.
    EXPECT_EQ(2, counter->told["screens"]);
    EXPECT_EQ(kept, mgr->screenWithID(1));
    EXPECT_EQ(nullptr, mgr->screenWithID(0));
    ASSERT_NE(nullptr, mgr->screenWithID(2));
    EXPECT_EQ(NSMakeSize(100, 50), mgr->screenWithID(2)->size());
    EXPECT_EQ(NSMakePoint(5, 6), mgr->screenWithID(2)->root());
    counter->told.clear();
    mgr->screenWithID(2)->addObserver(counter, "size");
    // The signal is emitted on the model's screen, while the counter observes the face's object
    // for the same id.
    model.screens[2]->sizeChanged.emit();
    EXPECT_EQ(1, counter->told["size"]);
    mgr->screenWithID(2)->removeObserver(counter, "size");
    mgr->removeObserver(counter, "screens");
    mgr->removeObserver(counter, "rootedScreens");
    counter->release();
    mgr->release();
}

TEST(DuiMKSScreenMgrTest, AGoneModelLeavesTheFaceQuiet)
{
    NSAutoreleasePool pool;
    auto *model = new FakeScreenMgr;
    auto *mgr = (new DUIMKSScreenMgr)->initWithCUIScreenMgr(model);
    // The model goes before the face, so the later release of the face has to manage without it.
    delete model;
    EXPECT_EQ(nullptr, mgr->adaptedScreenMgr());
    EXPECT_NE(nullptr, mgr->screenWithID(-1));
    mgr->release();
}

TEST(DuiMKSScreenMgrTest, AnUnreadableScreenAnswersZero)
{
    NSAutoreleasePool pool;
    auto *screen =
        (new DUIMKSScreen)
            ->initWithCUIScreenPtr(boost::shared_ptr<cui::MKSScreen>(new UnreadableScreen));
    // The errors thrown by the model's getters must not get through the face: they become a zero
    // size, a zero point and false.
    EXPECT_EQ(NSSize(), screen->size());
    EXPECT_EQ(NSPoint(), screen->root());
    EXPECT_FALSE(screen->hasRoot());
    screen->release();
}

TEST(DuiMKSGeometryTest, RectanglesConvertWithSaturation)
{
    const double inf = INFINITY;
    // Origin and size are cut to integers separately, then added: 1.9 and 10.7 give 1 + 10 = 11,
    // not 12 from 12.6. Negative sizes count as zero, NaN becomes zero, and the sum is clamped.
    // The origin is clamped before the size is added, so -1e20 with height 5 ends at INT_MIN + 5,
    // and minus infinity with infinite width ends at INT_MIN + INT_MAX = -1.
    struct Case {
        NSRect in;
        Rect out;
    } cases[] = {
        {NSMakeRect(1.9, 2.5, 10.7, 20.2), {1, 2, 11, 22}},
        {NSMakeRect(-5, -6, 10, 10), {-5, -6, 5, 4}},
        {NSMakeRect(3, 4, -10, -1), {3, 4, 3, 4}},
        {NSMakeRect(2147483000.0, 0, 1e12, 1e12), {2147483000, 0, INT_MAX, INT_MAX}},
        {NSMakeRect(1e20, -1e20, 5, 5), {INT_MAX, INT_MIN, INT_MAX, INT_MIN + 5}},
        {NSMakeRect(NAN, NAN, NAN, NAN), {0, 0, 0, 0}},
        {NSMakeRect(-inf, 0, inf, inf), {INT_MIN, 0, -1, INT_MAX}},
    };
    for (const Case &c : cases) {
        Rect r = DUIRectFromNSRect(c.in);
        EXPECT_EQ(c.out.left, r.left) << c.in.origin.x;
        EXPECT_EQ(c.out.top, r.top) << c.in.origin.y;
        EXPECT_EQ(c.out.right, r.right) << c.in.size.width;
        EXPECT_EQ(c.out.bottom, r.bottom) << c.in.size.height;
    }
    EXPECT_EQ(NSMakeRect(-1, 2, 4, 6), DUINSRectFromRect(Rect{-1, 2, 3, 8}));
    // The width, INT_MAX - INT_MIN = 4294967295, does not fit a 32-bit int, so the subtraction has
    // to be done in a wider type.
    EXPECT_EQ(NSMakeRect(INT_MIN, 0, 4294967295.0, 0),
              DUINSRectFromRect(Rect{INT_MIN, 0, INT_MAX, 0}));
}

TEST(DuiMKSGeometryTest, RegionsBecomeTheirBoxes)
{
    EXPECT_TRUE(DUIRectsFromRegion(nullptr).empty());
    _Box box = {1, 2, 3, 4, {}};
    _Region *one = Region_Create(&box, 0);
    std::vector<Rect> rects = DUIRectsFromRegion(one);
    ASSERT_EQ(1u, rects.size());
    EXPECT_EQ(3, rects[0].right);
    _Box other = {10, 2, 20, 4, {}};
    _Region *second = Region_Create(&other, 0);
    // The union is written back into the first region. The boxes share rows 2 to 4 but leave a gap
    // from 3 to 10, so they cannot merge and come out as two rectangles, left one first.
    ASSERT_TRUE(Region_Union(one, one, second));
    rects = DUIRectsFromRegion(one);
    ASSERT_EQ(2u, rects.size());
    EXPECT_EQ(10, rects[1].left);
    EXPECT_EQ(20, rects[1].right);
    Region_Destroy(second);
    Region_Destroy(one);
}

}  // namespace
