// Recordings and their entries: kinds from the snapshot type and client flags, the sorted and
// rebased lists, and the lookups by time and uid the replay manager's queries stand on.
#include <gtest/gtest.h>

#include <math.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cuiRecording.h"
#include "cuiReplayIndex.h"
#include "logCapture.h"

namespace {

using cui::Recording;
using cui::ReplayIndex;
using ombrix::test::LogCapture;

const int kScreenshot = ReplayIndex::TYPE_SCREENSHOT;

std::unique_ptr<ReplayIndex> Entry(int uid, double seconds, int type = 0, int flags = 0)
{
    ReplayIndex::Properties p;
    p.elapsedMicroseconds = (uint64)(seconds * 1000000.0);
    p.type = type;
    p.clientFlags = flags;
    return std::make_unique<ReplayIndex>(nullptr, uid, p);
}

std::vector<int> Uids(const std::vector<ReplayIndex *> &entries)
{
    std::vector<int> uids;
    for (const ReplayIndex *entry : entries) {
        uids.push_back(entry->GetUID());
    }
    return uids;
}

TEST(CuiRecordingTest, KindsComeFromTheTypeAndTheClientFlagsInTheirOrder)
{
    struct Row {
        int type;
        int flags;
        int kind;
    } rows[] = {
        {0, 0x6, 2},           {0, 0x4, 3},           {0, 0x0, 0},
        {0, 0x8, 0},           {0, 0x3, 2},           {1, 0x1, 1},
        {2, 0x5, 1},           {kScreenshot, 0x0, 4}, {kScreenshot, 0x10, 5},
        {kScreenshot, 0x6, 4}, {0, 0x10, 0},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.kind, ReplayIndex::KindOf(row.type, row.flags))
            << "type " << row.type << " flags 0x" << std::hex << row.flags;
    }
}

// A marker is an index point too; the recording deletes it once (a second delete would be
// reported by the address sanitizer).
TEST(CuiRecordingTest, EntriesAreFiledByKindAndAMarkerInBothIndexLists)
{
    Recording recording(nullptr);
    recording.AddEntry(Entry(1, 1, 0, 0x6));
    recording.AddEntry(Entry(2, 2, 0, 0x4));
    recording.AddEntry(Entry(3, 3, kScreenshot, 0x10));
    recording.AddEntry(Entry(4, 4, kScreenshot, 0));
    recording.AddEntry(Entry(5, 5, 0, 0x8));
    EXPECT_EQ((std::vector<int>{1, 2, 5}), Uids(recording.GetSnapshots()));
    EXPECT_EQ((std::vector<int>{3, 4}), Uids(recording.GetIndexPoints()));
    EXPECT_EQ((std::vector<int>{3}), Uids(recording.GetMarkers()));
    EXPECT_EQ(recording.GetIndexPoints()[0], recording.GetMarkers()[0]);
}

TEST(CuiRecordingTest, ArrangingSortsRebasesAndTakesTheEnds)
{
    struct Row {
        const char *name;
        std::vector<std::pair<int, double>> snapshots;  // uid, absolute seconds
        std::vector<std::pair<int, double>> indexPoints;
        std::vector<int> order;
        double start;
        double end;
        double last;
    } rows[] = {
        {"out of order", {{1, 30}, {2, 10}, {3, 20}}, {}, {2, 3, 1}, 10, 20, 20},
        {"an index point past the last snapshot",
         {{1, 10}, {2, 15}},
         {{7, 40}, {8, 12}},
         {1, 2},
         10,
         30,
         5},
        {"an index point before the start", {{1, 10}}, {{7, 2}}, {1}, 10, 0, 0},
        {"equal times keep the tree's order", {{5, 10}, {4, 10}, {3, 5}}, {}, {3, 5, 4}, 5, 5, 5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Recording recording(nullptr);
        for (auto [uid, t] : row.snapshots) {
            recording.AddEntry(Entry(uid, t));
        }
        for (auto [uid, t] : row.indexPoints) {
            recording.AddEntry(Entry(uid, t, kScreenshot, 0x10));
        }
        recording.ArrangeEntries();
        EXPECT_EQ(row.order, Uids(recording.GetSnapshots()));
        EXPECT_EQ(0.0, recording.GetSnapshots().front()->GetTime());
        EXPECT_EQ(row.end, recording.GetEndTime());
        EXPECT_EQ(row.start + row.last, recording.GetAbsoluteLastSnapshotTime());
        const auto &points = recording.GetIndexPoints();
        for (size_t i = 1; i < points.size(); i++) {
            EXPECT_LE(points[i - 1]->GetTime(), points[i]->GetTime());
        }
        // Index points before the start are rebased below zero; they are not clamped.
        if (!points.empty()) {
            EXPECT_EQ(recording.GetMarkers().front(), points.front());
        }
    }
}

TEST(CuiRecordingTest, ARecordingOfIndexPointsOnlyIsRefused)
{
    Recording recording(nullptr);
    recording.AddEntry(Entry(1, 1, kScreenshot, 0));
    recording.AddEntry(Entry(2, 2, kScreenshot, 0x10));
    EXPECT_THROW(recording.ArrangeEntries(), std::runtime_error);
    Recording empty(nullptr);
    EXPECT_THROW(empty.ArrangeEntries(), std::runtime_error);
}

// Times come as unsigned microseconds: the largest values stay finite and in order.
TEST(CuiRecordingTest, ExtremeAndManyTimesGiveAConsistentList)
{
    Recording recording(nullptr);
    ReplayIndex::Properties p;
    const uint64 times[] = {UINT64_MAX, 0, (uint64)INT64_MAX + 1, 1};
    int uid = 1;
    for (uint64 t : times) {
        p.elapsedMicroseconds = t;
        recording.AddEntry(std::make_unique<ReplayIndex>(nullptr, uid++, p));
    }
    for (int i = 0; i < 5000; i++) {
        p.elapsedMicroseconds = (uint64)((i * 7919) % 5000) * 1000;
        recording.AddEntry(std::make_unique<ReplayIndex>(nullptr, uid++, p));
    }
    recording.ArrangeEntries();
    const auto &snapshots = recording.GetSnapshots();
    ASSERT_EQ(5004u, snapshots.size());
    for (size_t i = 0; i < snapshots.size(); i++) {
        ASSERT_TRUE(isfinite(snapshots[i]->GetTime()));
        ASSERT_GE(snapshots[i]->GetTime(), 0.0);
        if (i > 0) {
            ASSERT_LE(snapshots[i - 1]->GetTime(), snapshots[i]->GetTime());
        }
    }
    EXPECT_EQ(snapshots.back()->GetTime(), recording.GetEndTime());
    EXPECT_EQ(-1, recording.NextSnapshotAfter(recording.GetEndTime()));
}

class CuiRecordingLookupTest : public ::testing::Test {
protected:
    // Replay snapshots at 0 (uid 1), 10 (2 and 3), 20 (4); a marker at 10 (5) and a plain
    // index point at 15 (6), with the session starting at 100 seconds.
    void SetUp() override
    {
        recording.AddEntry(Entry(1, 100));
        recording.AddEntry(Entry(2, 110, 0, 0x2));
        recording.AddEntry(Entry(3, 110, 0, 0x1));
        recording.AddEntry(Entry(4, 120, 0, 0x4));
        recording.AddEntry(Entry(5, 110, kScreenshot, 0x10));
        recording.AddEntry(Entry(6, 115, kScreenshot, 0));
        recording.ArrangeEntries();
    }
    Recording recording{nullptr};
};

TEST_F(CuiRecordingLookupTest, LookupsByTime)
{
    struct Row {
        double t;
        int atSnapshot;
        int atMarker;
        int next;
        int previous;
        int indexBefore;
    } rows[] = {
        {-1, -1, -1, 1, -1, 5}, {0, 1, -1, 2, 1, 5},    {5, -1, -1, 2, 1, 5},
        {10, 2, 5, 4, 1, 5},    {12, -1, -1, 4, 3, 5},  {15, -1, -1, 4, 3, 5},
        {20, 4, -1, -1, 3, 6},  {25, -1, -1, -1, 4, 6}, {NAN, -1, -1, -1, -1, 5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.t);
        EXPECT_EQ(row.atSnapshot, recording.SnapshotAtTime(row.t));
        EXPECT_EQ(row.atMarker, recording.MarkerAtTime(row.t));
        EXPECT_EQ(row.next, recording.NextSnapshotAfter(row.t));
        EXPECT_EQ(row.previous, recording.GetPreviousSnapshotForTime(row.t));
        ASSERT_NE(nullptr, recording.GetIndexPointBefore(row.t));
        EXPECT_EQ(row.indexBefore, recording.GetIndexPointBefore(row.t)->GetUID());
    }
}

TEST_F(CuiRecordingLookupTest, NoSnapshotBeforeTheFirstIsWarnedAndEqualTimesGiveTheFirst)
{
    LogCapture log;
    EXPECT_EQ(-1, recording.GetPreviousSnapshotForTime(-0.5));
    EXPECT_EQ(1u, log.count("Recording::GetPreviousSnapshotForTime --- failed to find a snapshot"));
    EXPECT_EQ(1, recording.GetPreviousSnapshotForTime(0));
    // An earlier snapshot wins over the two at 10.
    EXPECT_EQ(1, recording.GetPreviousSnapshotForTime(10));
    EXPECT_EQ(1u, log.count("failed to find a snapshot"));

    // Two snapshots at the start: the first in the list.
    Recording twins(nullptr);
    twins.AddEntry(Entry(8, 50, 0, 0x2));
    twins.AddEntry(Entry(7, 50));
    twins.AddEntry(Entry(9, 55));
    twins.ArrangeEntries();
    EXPECT_EQ(8, twins.GetPreviousSnapshotForTime(0));
    EXPECT_EQ(1u, log.count("failed to find a snapshot"));

    Recording empty(nullptr);
    EXPECT_EQ(-1, empty.GetPreviousSnapshotForTime(0));
    EXPECT_EQ(2u, log.count("failed to find a snapshot"));
    EXPECT_EQ(nullptr, empty.GetIndexPointBefore(0));
}

TEST_F(CuiRecordingLookupTest, EntriesByUidSkipPlainIndexPoints)
{
    struct Row {
        int uid;
        bool found;
    } rows[] = {{1, true}, {4, true}, {5, true}, {6, false}, {99, false}, {-1, false}};
    for (const Row &row : rows) {
        EXPECT_EQ(row.found, recording.HasEntry(row.uid)) << row.uid;
        ReplayIndex *entry = recording.FindEntry(row.uid);
        EXPECT_EQ(row.found, entry != nullptr && entry->GetUID() == row.uid) << row.uid;
    }
}

TEST_F(CuiRecordingLookupTest, EntriesByUidFollowLaterEntriesAndTheFirstOfAUidWins)
{
    EXPECT_FALSE(recording.HasEntry(7));
    recording.AddEntry(Entry(7, 130, kScreenshot, 0x10));
    EXPECT_TRUE(recording.HasEntry(7));
    // A replay snapshot of a marker's uid, filed later and earlier in time, wins over it.
    recording.AddEntry(Entry(5, 90));
    recording.ArrangeEntries();
    ASSERT_NE(nullptr, recording.FindEntry(5));
    EXPECT_NE(ReplayIndex::KIND_MARKER, recording.FindEntry(5)->GetKind());
}

TEST_F(CuiRecordingLookupTest, PositionsAreZeroUntilKnownAndAbsoluteFromTheStart)
{
    EXPECT_EQ(0.0, recording.GetPosition());
    // Not the unknown mark -1 added to the start.
    EXPECT_EQ(100.0, recording.GetAbsolutePosition());
    EXPECT_EQ(0.0, recording.GetStateTime());
    EXPECT_EQ(120.0, recording.GetAbsoluteLastSnapshotTime());
    recording.SetPosition(12.5);
    EXPECT_EQ(12.5, recording.GetPosition());
    EXPECT_EQ(112.5, recording.GetAbsolutePosition());
    recording.SetPosition(NAN);
    EXPECT_EQ(0.0, recording.GetPosition());
}

TEST(CuiReplayTextTest, TextThatIsNotUtf8IsRepaired)
{
    struct Row {
        const char *in;
        const char *out;
    } rows[] = {
        {nullptr, ""},
        {"", ""},
        {"Session 1", "Session 1"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad\xff", "bad\xef\xbf\xbd"},
        {"\xc3", "\xef\xbf\xbd"},
    };
    for (const Row &row : rows) {
        utf::string repaired = cui::RepairedText(row.in);
        EXPECT_EQ(std::string(row.out), repaired.c_str());
        // The UTF-16 copy of invalid text would end the process.
        EXPECT_NE(nullptr, repaired.utf16_str());
    }
}

}  // namespace
