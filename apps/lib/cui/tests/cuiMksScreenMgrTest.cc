// The guest screens against the VM process stand-in, which publishes them from its switches;
// the test changes them as the VM process would, through the VM's tree.
#include <climits>

#include "cuiMksScreenMgrDUDO.h"
#include "cuiMksWindowMgrDUDO.h"
#include "cuiRunningVMFixture.h"
#include "logCapture.h"

namespace {

// The slot keeps a pointer to this Counter, so the object must not move or die while a signal can
// still call it. The fixture holds its counters as members and destroys the manager in TearDown(),
// before they go.
struct Counter {
    int n = 0;
    sigc::slot<void> slot()
    {
        return [this] { n++; };
    }
};

// Fields are left, top, width and height. Screens 1 and 2 share a rectangle and differ only in id;
// using 0 with 2 leaves a gap in the ids.
const char kScreen0[] = "ombrix.test.screen0=0:0:1024:768";
const char kScreen1[] = "ombrix.test.screen1=1024:0:800:600";
const char kScreen2[] = "ombrix.test.screen2=1024:0:800:600";

class CuiMksScreenMgrTest : public CuiRunningVMTest {
protected:
    // Both objects were built on the inherited root and the VM's path, so they go before the base
    // fixture takes its state down.
    void TearDown() override
    {
        windows.reset();
        mgr.reset();
        CuiRunningVMTest::TearDown();
    }
    // The slots are connected after the manager is constructed, so the counters start from the
    // screens the VM already had at power-on. ManageVM() must come first because the manager is
    // given the VM's path. Callers wrap the call in ASSERT_NO_FATAL_FAILURE, since a fatal failure
    // in a helper does not stop the test by itself.
    void Run(const std::vector<std::string> &switches)
    {
        ManageVM(switches);
        PowerOn();
        mgr = std::make_unique<cui::MKSScreenMgrDUDO>(root, vmRoot.c_str());
        mgr->screensChanged.connect(screens.slot());
        mgr->rootedScreensChanged.connect(rooted.slot());
        mgr->virtualBoundsChanged.connect(bounds.slot());
        auto box = mgr->GetScreen(cui::MKSScreenMgr::kBoundingScreenId);
        box->sizeChanged.connect(boxSize.slot());
        box->rootChanged.connect(boxRoot.slot());
    }
    // The VM process makes its screen batch at the first window transaction: one, empty.
    void TriggerBatch()
    {
        // The window manager is a member, so it outlives this call and can still report the end of
        // the transaction. Success sets fenced; a failed or cancelled transaction fails the test
        // instead of leaving it to time out without a reason.
        windows = std::make_unique<cui::MKSWindowMgrDUDO>(root, vmRoot.c_str());
        windows->CommitTransaction(
            windows->BeginTransaction(),
            [](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); },
            [this] { fenced = true; });
    }
    std::string Screen(int id) { return vmRoot + "mks/screen/#" + std::to_string(id) + "/"; }
    void SetNode(const std::string &path, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), value.c_str())) << path;
    }
    // The ids come out in the map's own order, which the comparisons rely on. The bounding screen
    // is reached through GetScreen() and is not among them.
    static std::vector<int> Ids(const cui::MKSScreenMap &map)
    {
        std::vector<int> ids;
        for (const auto &[id, screen] : map) {
            ids.push_back(id);
        }
        return ids;
    }
    // The last two numbers are edges, not a size: a screen 800 wide at 1024 ends at 1824.
    std::string BoundsText()
    {
        cui::Rect r = mgr->GetVirtualBounds();
        return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
               std::to_string(r.right) + ", " + std::to_string(r.bottom) + "}";
    }

    std::unique_ptr<cui::MKSScreenMgrDUDO> mgr;
    std::unique_ptr<cui::MKSWindowMgrDUDO> windows;
    bool fenced = false;
    Counter screens, rooted, bounds, boxSize, boxRoot;
};

// The right edge of the union is 1024 + 800 = 1824 and its height is that of the taller screen,
// 768. The bounding screen has to give the same rectangle as a root and a size.
TEST_F(CuiMksScreenMgrTest, TwoRootedScreensMakeOneBoundingScreen)
{
    ASSERT_NO_FATAL_FAILURE(
        Run({"ombrix.test.screen0=0:0:1024:768:primary", "ombrix.test.screen1=1024:0:800:600"}));
    EXPECT_EQ((std::vector<int>{0, 1}), Ids(mgr->GetScreens()));
    EXPECT_EQ((std::vector<int>{0, 1}), Ids(mgr->GetRootedScreens()));
    EXPECT_EQ("{0, 0, 1824, 768}", BoundsText());
    auto box = mgr->GetScreen(cui::MKSScreenMgr::kBoundingScreenId);
    int32 w, h, x, y;
    box->GetSize(w, h);
    box->GetRoot(x, y);
    EXPECT_EQ(std::make_pair(1824, 768), std::make_pair(w, h));
    EXPECT_EQ(std::make_pair(0, 0), std::make_pair(x, y));
    EXPECT_TRUE(mgr->GetScreen(0)->IsPrimary());
    EXPECT_FALSE(mgr->GetScreen(1)->IsPrimary());
}

TEST_F(CuiMksScreenMgrTest, ADroppedScreenAnswersFromItsLastValues)
{
    ASSERT_NO_FATAL_FAILURE(Run({kScreen0, kScreen2, "ombrix.test.screenBatch=-screen/#2"}));
    // This reference keeps the screen object alive after the manager drops it from its map, which
    // is what lets the test query it afterwards.
    boost::shared_ptr<cui::MKSScreen> held = mgr->GetScreen(2);
    ASSERT_TRUE(held);
    int present = 0;
    held->presentChanged.connect([&] { present++; });
    TriggerBatch();
    // The end of the transaction does not prove that the manager has handled the batch, so the
    // wait also asks for the dropped id and for the signal on the held object.
    ASSERT_TRUE(RunUntil([&] { return fenced && !mgr->GetScreen(2) && present > 0; }));
    EXPECT_FALSE(held->IsPresent());
    int32 w, h, x, y;
    held->GetSize(w, h);
    held->GetRoot(x, y);
    EXPECT_EQ((std::vector<int>{800, 600, 1024, 0}), (std::vector<int>{w, h, x, y}));
    EXPECT_EQ("{0, 0, 1024, 768}", BoundsText());
}

// 2147483000 + 1000 would be 353 past INT_MAX. The edge stops at 2147483647 and the width is taken
// from the stopped edge: 2147483647 - 2147483000 = 647, not the 1000 that was published.
TEST_F(CuiMksScreenMgrTest, ARightEdgePastTheIntRangeSaturates)
{
    ASSERT_NO_FATAL_FAILURE(Run({"ombrix.test.screen0=2147483000:0:1000:10"}));
    const cui::Rect r = mgr->GetVirtualBounds();
    EXPECT_EQ(INT_MAX, r.right);
    int32 w, h;
    mgr->GetScreen(cui::MKSScreenMgr::kBoundingScreenId)->GetSize(w, h);
    EXPECT_EQ(647, w);
}

// For a path that must be refused, id and subPath are placeholders: the test compares them only
// when parses is true.
struct PathCase {
    const char *path;
    bool parses;
    int id;
    const char *subPath;
};

// INT_MAX is the last id accepted and the next number is refused, as is one too long for 64 bits.
// Signs and blanks, which strtol() would take, are refused too. The id needs both its '#' and a
// closing slash, and the prefix has to match exactly, down to the leading slash.
const PathCase kPathCases[] = {
    {"/vm/#a/mks/screen/#0/", true, 0, ""},
    {"/vm/#a/mks/screen/#12/size/width/", true, 12, "size/width/"},
    {"/vm/#a/mks/screen/#2147483647/", true, INT_MAX, ""},
    {"/vm/#a/mks/screen/#2147483648/", false, -1, ""},
    {"/vm/#a/mks/screen/#99999999999999999999999/", false, -1, ""},
    {"/vm/#a/mks/screen/#-1/", false, -1, ""},
    {"/vm/#a/mks/screen/#+1/", false, -1, ""},
    {"/vm/#a/mks/screen/# 1/", false, -1, ""},
    {"/vm/#a/mks/screen/#2x/", false, -1, ""},
    {"/vm/#a/mks/screen/#2", false, -1, ""},
    {"/vm/#a/mks/screen/#", false, -1, ""},
    {"/vm/#a/mks/screen/2/", false, -1, ""},
    {"/vm/#b/mks/screen/#2/", false, -1, ""},
    {"vm/#a/mks/screen/#2/", false, -1, ""},
};

TEST(CuiMksScreenPathTest, OnlyDigitsInTheIntRangeNameAScreen)
{
    for (const PathCase &c : kPathCases) {
        int id = -1;
        utf::string sub;
        EXPECT_EQ(c.parses, cui::ParseScreenPath("/vm/#a/mks/screen/", c.path, id, sub)) << c.path;
        if (c.parses) {
            EXPECT_EQ(c.id, id) << c.path;
            EXPECT_EQ(c.subPath, std::string(sub.c_str())) << c.path;
        }
    }
}

TEST_F(CuiMksScreenMgrTest, NoScreenGivesEmptyMapsAndAZeroBoundingScreen)
{
    ASSERT_NO_FATAL_FAILURE(Run({}));
    EXPECT_TRUE(mgr->GetScreens().empty());
    EXPECT_TRUE(mgr->GetRootedScreens().empty());
    EXPECT_EQ("{0, 0, 0, 0}", BoundsText());
    auto box = mgr->GetScreen(cui::MKSScreenMgr::kBoundingScreenId);
    // Starting from 1 shows that the getters really write the zeros. A bounding screen exists even
    // with no guest screen, while an unknown id such as 3 gives a null pointer.
    int32 w = 1, h = 1, x = 1, y = 1;
    box->GetSize(w, h);
    box->GetRoot(x, y);
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), (std::vector<int>{w, h, x, y}));
    EXPECT_FALSE(mgr->GetScreen(3));
}

struct BatchCase {
    const char *name;
    std::vector<std::string> switches;
    // Changes are separated by ';', and a leading '-' unsets the node instead of giving it a
    // value.
    const char *batch;  // the VM process's changes below mks/
    std::vector<int> screens;
    std::vector<int> rooted;
    // Null skips the comparison of the bounds.
    const char *bounds;
    int rootedSignals;  // -1: not counted (an unset screen may come in several batches)
    // With -1 here boxSizeSignals is not checked either. Moving screen 1 to y=100 puts its bottom
    // at 700, still above 768, so the rooted map signals while the bounds stay silent.
    int boundsSignals;
    int boxSizeSignals;
    const char *logged;  // a line the batch logs, or null
};

// clang-format off
const BatchCase kBatchCases[] = {
    {"hasRootOff", {kScreen0, kScreen1}, "screen/#1/flags/hasRoot=0",
     {0, 1}, {0}, "{0, 0, 1024, 768}", 1, 1, 1, nullptr},
    {"publishedWithoutRoot", {kScreen0}, "screen/#2/size/width=640;screen/#2/size/height=480",
     {0, 2}, {0}, "{0, 0, 1024, 768}", 0, 0, 0, nullptr},
    {"screenUnset", {kScreen0, kScreen2}, "-screen/#2",
     {0}, {0}, "{0, 0, 1024, 768}", -1, 1, 1, nullptr},
    {"nodeInsideUnset", {kScreen0, kScreen2}, "-screen/#2/size/width",
     {0, 2}, {0, 2}, nullptr, 1, -1, -1,
     "UpdateToScreenAction: Ignoring request to unset DUDO node 'size/width/' on non-deleted "
     "screen #2"},
    {"moveInsideTheUnion", {kScreen0, kScreen1}, "screen/#1/root/y=100",
     {0, 1}, {0, 1}, "{0, 0, 1824, 768}", 1, 0, 0, nullptr},
    {"pathOutsideTheArray", {kScreen0}, "screen/#2x/size/width=5",
     {0}, {0}, "{0, 0, 1024, 768}", 0, 0, 0, "UpdateToScreenAction: Invalid path '"},
};
// clang-format on

class CuiMksScreenBatchTest : public CuiMksScreenMgrTest,
                              public ::testing::WithParamInterface<BatchCase> {};

TEST_P(CuiMksScreenBatchTest, OneBatchUpdatesMapsBoundsAndSignals)
{
    const BatchCase &c = GetParam();
    std::vector<std::string> switches = c.switches;
    // The changes are handed over at start but applied at the first window transaction, so the
    // counters connected in Run() see them.
    switches.push_back(std::string("ombrix.test.screenBatch=") + c.batch);
    ASSERT_NO_FATAL_FAILURE(Run(switches));
    ombrix::test::LogCapture log;
    TriggerBatch();
    // screensChanged is awaited in every case, including the one whose path is refused. A case
    // with an expected log line waits for that line as well, and a timeout prints the captured
    // log.
    ASSERT_TRUE(RunUntil([&] {
        return fenced && screens.n > 0 && (c.logged == nullptr || log.contains(c.logged));
    })) << log.text();
    EXPECT_TRUE(Logged("screen batch: 0"));
    // An unset screen may reach the manager in more than one batch.
    EXPECT_LE(1, screens.n);
    EXPECT_EQ(c.screens, Ids(mgr->GetScreens()));
    EXPECT_EQ(c.rooted, Ids(mgr->GetRootedScreens()));
    if (c.bounds != nullptr) {
        EXPECT_EQ(c.bounds, BoundsText());
    }
    if (c.rootedSignals >= 0) {
        EXPECT_EQ(c.rootedSignals, rooted.n);
    }
    if (c.boundsSignals >= 0) {
        EXPECT_EQ(c.boundsSignals, bounds.n);
        EXPECT_EQ(c.boxSizeSignals, boxSize.n);
    }
    // In each case the union still starts at 0, 0, so the bounding screen may change its size but
    // never its root.
    EXPECT_EQ(0, boxRoot.n);
}

// The case name becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Batches, CuiMksScreenBatchTest, ::testing::ValuesIn(kBatchCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
