// The full-screen manager's monitor geometry: which monitor combinations are usable around
// the primary monitor, in which order, why none is, and where the toolbar goes.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "cuiError.h"
#include "cuiFullscreenMgr.h"
#include "cuiVM.h"
#include "cuiText.h"
#include "unicode.h"

namespace {

using cui::FullscreenMgr;
using cui::Rect;
using Topologies = std::vector<FullscreenMgr::Topology>;

// The message id in parentheses, then the English text. Text passes it through GetLocalString, so
// the rows compare with the localised wording that GetTopologyError gives.
const char kBadHostTopology[] =
    "@&!*@*@(msg.cui.fullscreenMgr.noMultiMon.badHostTopology)The current arrangement of "
    "monitors is not supported.";
// Expected in place of kBadHostTopology when the toolbar must be on top and the other monitors
// were turned down for lying above the primary.
const char kNoToolbarOnTop[] =
    "@&!*@*@(msg.cui.fullscreenMgr.noMultiMon.noToolbarOnTop)The monitor containing the full "
    "screen toolbar cannot be below other guest monitors.";

// A monitor of w by h at (x, y).
Rect At(int x, int y, int w, int h)
{
    // Rect holds edges, not sizes: At(1920, 0, 1920, 1200) has right 3840. Neighbours share the
    // edge's value, as the monitor left of it ends at 1920.
    return Rect{x, y, x + w, y + h};
}

std::string Text(const char *message)
{
    return cui::GetLocalString(message).c_str();
}

class CuiFullscreenMgrTest : public testing::Test {
protected:
    // Initialises the Unicode library ahead of each test body, so any test can run alone.
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
};

// A set of monitors counts when it is connected to the primary by touching monitors and no monitor
// left out of it overlaps it. That is why the same rectangle twice gives {0, 1} but not {0}:
// monitor 1 would lie over the set without being in it.
TEST_F(CuiFullscreenMgrTest, TopologiesAreTheConnectedSetsWithoutForeignOverlapInOrder)
{
    // Its right and bottom are INT_MAX itself, so comparing edges by adding to a coordinate would
    // overflow. The neighbour in that row ends at INT_MAX - 10, just where this one begins.
    const Rect kHigh = {INT_MAX - 10, INT_MAX - 10, INT_MAX, INT_MAX};
    const struct {
        const char *name;
        std::vector<Rect> monitors;
        // May lie past the end of monitors: index 5 of a list of two still gives the single
        // topology {5}.
        unsigned primary;
        bool toolbarOnTop;
        Topologies expected;
        // Null in the rows with two or more topologies, where GetTopologyError has to be empty.
        const char *error;  // after a single topology
    } rows[] = {
        {"one monitor", {At(0, 0, 1920, 1200)}, 0, false, {{0}}, kBadHostTopology},
        {"no monitor", {}, 0, false, {{0}}, kBadHostTopology},
        {"primary past the list",
         {At(0, 0, 800, 600), At(800, 0, 800, 600)},
         5,
         false,
         {{5}},
         kBadHostTopology},
        {"two side by side",
         {At(0, 0, 1920, 1200), At(1920, 0, 1920, 1200)},
         0,
         false,
         {{0}, {0, 1}},
         nullptr},
        {"second is primary",
         {At(0, 0, 1920, 1200), At(1920, 0, 1920, 1200)},
         1,
         false,
         {{1}, {1, 0}},
         nullptr},
        {"same rectangle twice",
         {At(0, 0, 800, 600), At(0, 0, 800, 600)},
         0,
         false,
         {{0, 1}},
         kBadHostTopology},
        {"three in a row",
         {At(0, 0, 100, 100), At(100, 0, 100, 100), At(200, 0, 100, 100)},
         0,
         false,
         {{0}, {0, 1}, {0, 1, 2}},
         nullptr},
        {"third apart",
         {At(0, 0, 100, 100), At(100, 0, 100, 100), At(500, 500, 100, 100)},
         0,
         false,
         {{0}, {0, 1}},
         nullptr},
        {"corner only",
         {At(0, 0, 100, 100), At(100, 100, 100, 100)},
         0,
         false,
         {{0}, {0, 1}},
         nullptr},
        {"toolbar: other above",
         {At(0, 100, 100, 100), At(0, 0, 100, 100)},
         0,
         true,
         {{0}},
         kNoToolbarOnTop},
        {"toolbar: other below",
         {At(0, 0, 100, 100), At(0, 100, 100, 100)},
         0,
         true,
         {{0}, {0, 1}},
         nullptr},
        // The candidate [0, 1] is turned down; [0, 2] still counts.
        {"toolbar: turned down, then one beside",
         {At(0, 100, 100, 100), At(0, 0, 100, 100), At(100, 100, 100, 100)},
         0,
         true,
         {{0}, {0, 2}},
         nullptr},
        {"near INT_MAX",
         {kHigh, At(INT_MAX - 20, INT_MAX - 10, 10, 10)},
         0,
         false,
         {{0}, {0, 1}},
         nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        FullscreenMgr mgr(row.monitors, row.toolbarOnTop);
        // The primary is named only here, so the topologies can be read only after this call.
        mgr.StartFullscreen(row.primary);
        EXPECT_EQ(row.expected, mgr.GetTopologies());
        EXPECT_EQ(row.error != nullptr ? Text(row.error) : "",
                  std::string(mgr.GetTopologyError().c_str()));
        // Every topology starts with the primary and names monitors of the list or the primary.
        for (const auto &topology : mgr.GetTopologies()) {
            // Stops the test before topology[0] is read from an empty topology.
            ASSERT_FALSE(topology.empty());
            EXPECT_EQ(row.primary, topology[0]);
        }
    }
}

// Monitor 3 can be combined with the seven others in 2^7 = 128 ways, of which only the runs
// without a gap are connected.
TEST_F(CuiFullscreenMgrTest, EveryPrimaryCombinationOfSeparateMonitorsIsTestedOnce)
{
    // Eight monitors in a row: the connected sets with the primary are the runs around it.
    std::vector<Rect> row;
    // Each monitor begins where the one before it ends, at a multiple of 100, so neighbours touch
    // and monitors further apart do not.
    for (int i = 0; i < 8; i++) {
        row.push_back(At(i * 100, 0, 100, 100));
    }
    FullscreenMgr mgr(row, false);
    mgr.StartFullscreen(3);
    // Runs [l, r] with l <= 3 <= r: 4 * 5.
    EXPECT_EQ(20u, mgr.GetTopologies().size());
    EXPECT_EQ((FullscreenMgr::Topology{3}), mgr.GetTopologies().front());
    // The order inside a topology is not sorted: the primary comes first, then 4 to 7, and only
    // then 0 to 2.
    EXPECT_EQ((FullscreenMgr::Topology{3, 4, 5, 6, 7, 0, 1, 2}), mgr.GetTopologies().back());
}

TEST_F(CuiFullscreenMgrTest, SetMonitorsRecomputesSoNoTopologyNamesAMissingMonitor)
{
    FullscreenMgr mgr({At(0, 0, 100, 100), At(100, 0, 100, 100), At(200, 0, 100, 100)}, false);
    mgr.StartFullscreen(0);
    ASSERT_EQ(3u, mgr.GetTopologies().size());
    // Two steps lead to index 2, the topology of all three monitors, which the shorter list below
    // no longer has.
    mgr.NextTopology();
    mgr.NextTopology();
    mgr.SetMonitors({At(0, 0, 100, 100)});
    EXPECT_EQ((Topologies{{0}}), mgr.GetTopologies());
    // The index goes back to 0 with the new list; kept at 2 it would point past the single
    // topology.
    EXPECT_EQ(0u, mgr.GetCurrentTopologyIndex());
    EXPECT_FALSE(mgr.IsSpanning());
    // Without monitors the topology {0} remains although no monitor 0 exists, and its bounds must
    // come out empty instead of being read past the list.
    mgr.SetMonitors({});
    EXPECT_EQ((Topologies{{0}}), mgr.GetTopologies());
    EXPECT_EQ(0, mgr.GetTopologyBounds(mgr.GetTopologies()[0]).right);
}

TEST_F(CuiFullscreenMgrTest, NextTopologyWrapsOnlyInFullScreen)
{
    FullscreenMgr mgr({At(0, 0, 100, 100), At(100, 0, 100, 100)}, false);
    // Before full screen a step changes nothing.
    mgr.NextTopology();
    EXPECT_EQ(0u, mgr.GetCurrentTopologyIndex());
    mgr.StartFullscreen(0);
    // Being in full screen is not yet spanning: the first topology is the primary alone, and only
    // {0, 1} spans.
    EXPECT_FALSE(mgr.IsSpanning());
    mgr.NextTopology();
    EXPECT_EQ(1u, mgr.GetCurrentTopologyIndex());
    EXPECT_TRUE(mgr.IsSpanning());
    // From index 1 of two topologies the step wraps to 0.
    mgr.NextTopology();
    EXPECT_EQ(0u, mgr.GetCurrentTopologyIndex());
    mgr.LeaveFullscreen();
    EXPECT_FALSE(mgr.IsActive());
}

// Touches accepts a shared edge or corner as well as an overlap, while Overlaps needs a common
// area. With a right edge at 10, a left edge at 10 touches and one at 11 does not.
TEST_F(CuiFullscreenMgrTest, TouchingAndOverlappingTellEdgesFromAreas)
{
    const struct {
        Rect a, b;
        bool touches, overlaps;
    } rows[] = {
        {At(0, 0, 10, 10), At(10, 0, 10, 10), true, false},   // shared edge
        {At(0, 0, 10, 10), At(10, 10, 10, 10), true, false},  // shared corner
        {At(0, 0, 10, 10), At(11, 0, 10, 10), false, false},  // a gap
        {At(0, 0, 10, 10), At(5, 5, 10, 10), true, true},
        {At(0, 0, 10, 10), At(2, 2, 2, 2), true, true},  // inside
    };
    for (const auto &row : rows) {
        EXPECT_EQ(row.touches, FullscreenMgr::Touches(row.a, row.b)) << row.b.left;
        // The relation must not depend on the order of its arguments, which matters for the row
        // with one rectangle inside the other.
        EXPECT_EQ(row.touches, FullscreenMgr::Touches(row.b, row.a)) << row.b.left;
        EXPECT_EQ(row.overlaps, FullscreenMgr::Overlaps(row.a, row.b)) << row.b.left;
    }
}

// All rectangles move by one offset that brings the smallest left and the smallest top to 0, each
// found on its own. In the second row these are -1920 and -100, so the monitor at (0, 0) goes to
// (1920, 100). In the first they are 0 already, though on different monitors, and nothing moves.
TEST_F(CuiFullscreenMgrTest, TheGuestTopologyStartsAtTheOriginAndKeepsSizes)
{
    const struct {
        std::vector<Rect> host;
        std::vector<Rect> guest;
    } rows[] = {
        {{At(1920, 0, 1920, 1200), At(0, 100, 1920, 1080)},
         {At(1920, 0, 1920, 1200), At(0, 100, 1920, 1080)}},
        {{At(-1920, -100, 1920, 1200), At(0, 0, 1920, 1080)},
         {At(0, 0, 1920, 1200), At(1920, 100, 1920, 1080)}},
        {{}, {}},
    };
    for (const auto &row : rows) {
        std::vector<Rect> moved = FullscreenMgr::GetGuestTopology(row.host);
        // The loop indexes row.guest by the size of moved, so a difference in size has to stop the
        // test here.
        ASSERT_EQ(row.guest.size(), moved.size());
        for (size_t i = 0; i < moved.size(); i++) {
            EXPECT_EQ(row.guest[i].left, moved[i].left) << i;
            EXPECT_EQ(row.guest[i].top, moved[i].top) << i;
            EXPECT_EQ(row.guest[i].right, moved[i].right) << i;
            EXPECT_EQ(row.guest[i].bottom, moved[i].bottom) << i;
        }
    }
}

// Monitor 1 lies right of monitor 0 and monitor 2 below it. The top edge 0 is shared by 0 and 1
// and the left edge 0 by 0 and 2, so both go to monitor 0; bottom 200 is reached by 2 alone and
// right 200 by 1 alone.
TEST_F(CuiFullscreenMgrTest, ExtremesPreferTheEarliestMonitorOnTies)
{
    FullscreenMgr mgr({At(0, 0, 100, 100), At(100, 0, 100, 100), At(0, 100, 100, 100)}, false);
    // 9 names no monitor, so an output that the call leaves untouched shows up.
    unsigned top = 9, bottom = 9, left = 9, right = 9;
    mgr.GetTopologyExtremes({0, 1, 2}, &top, &bottom, &left, &right);
    EXPECT_EQ(0u, top);
    EXPECT_EQ(2u, bottom);
    EXPECT_EQ(0u, left);
    EXPECT_EQ(1u, right);
    // Answers the whole list although full screen was never started.
    EXPECT_EQ((FullscreenMgr::Topology{0, 1, 2}), mgr.GetAllMonitorIndices());
}

TEST_F(CuiFullscreenMgrTest, AVMWithoutDisplayListThrowsAndIsForgottenWhenDestroyed)
{
    FullscreenMgr mgr({At(0, 0, 100, 100), At(100, 0, 100, 100)}, false);
    mgr.StartFullscreen(0);
    auto vm = std::make_unique<cui::VM>("/vm/#gone/");
    // The manager has been handed vm by the time this throws, so the steps after it check that a
    // failed update leaves no pointer behind.
    EXPECT_THROW(mgr.UpdateVM(vm.get(), nullptr), cui::NullPointerError);
    // Destroyed during full screen: leaving must not reach it.
    vm.reset();
    mgr.LeaveFullscreen();
    EXPECT_FALSE(mgr.IsActive());
}

}  // namespace
