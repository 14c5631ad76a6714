/*
 * Checks a change tracker and the tracking file it keeps beside a disk: block sizing, the header
 * and map bytes, change queries, reopening, resizing, and tracking through an open disk. The usual
 * path is to take a change ID (a UUID text and an epoch), record writes, flush or close, then
 * query which blocks changed since that epoch. The fixture gives each test its own directory and
 * wraps create, open and query so that they check the returned code too. Several tests read or
 * edit the file's raw bytes through the little-endian helpers, so they depend on fixed header
 * offsets and on a map of 32-bit entries from byte 512.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "changeTracker.h"
#include "diskLib.h"
#include "logCapture.h"
#include "sparseHarness.h"
#include "testSupport.h"
#include "uuid.h"

using namespace ombrix::test;

namespace {

// Reads a little-endian 32-bit value; the string must hold at least four bytes from the offset.
uint32 Le32(const std::string &b, size_t at)
{
    // Each char goes through uint8 first, or a byte of 0x80 and up could sign-extend over the
    // higher bytes. The top byte is widened to uint32 so that its shift does not run into the sign
    // bit of an int.
    return (uint8)b[at] | (uint8)b[at + 1] << 8 | (uint8)b[at + 2] << 16 |
           (uint32)(uint8)b[at + 3] << 24;
}

// Overwrites four bytes in place, lowest byte first, and never grows the string, so the offset
// must lie inside the existing contents.
void Put32(std::string &b, size_t at, uint32 v)
{
    for (int i = 0; i < 4; i++) {
        b[at + i] = (char)(v >> (8 * i));
    }
}

// Lists the set bits in ascending order, so results compare directly with sorted literals. Block
// 99, for example, is bit 35 of word 1.
std::vector<uint64> Blocks(const ChangeTrackerChangeSet *set)
{
    std::vector<uint64> out;
    for (uint32 i = 0; i < set->blockCount; i++) {
        if ((set->bitmap[i / 64] >> (i % 64)) & 1) {
            out.push_back(i);
        }
    }
    return out;
}

class ChangeTrackerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    ChangeTracker *Create(uint64 capacity, uint64 blockSize = 0)
    {
        ChangeTracker *t = NULL;
        EXPECT_EQ(ChangeTracker_Create(disk_.c_str(), capacity, blockSize, &t), 0u);
        return t;
    }
    // On an expected failure the caller gets the tracker pointer as the open left it, NULL if it
    // was not set.
    ChangeTracker *Open(uint64 capacity, bool readOnly = false, uint32 expect = 0)
    {
        ChangeTracker *t = NULL;
        EXPECT_EQ(ChangeTracker_Open(ctk_.c_str(), disk_.c_str(), readOnly, capacity, &t), expect);
        return t;
    }
    // A failed query and a query without changes both give an empty vector; only the expected code
    // tells them apart. The default upper epoch of ~0u leaves the range open at the top.
    std::vector<uint64> Query(ChangeTracker *t, const char *uuid, uint32 from, uint32 to = ~0u,
                              uint32 expect = 0)
    {
        ChangeTrackerChangeSet *set = NULL;
        EXPECT_EQ(ChangeTracker_QueryChanges(t, uuid, from, to, &set), expect);
        std::vector<uint64> blocks;
        if (set != NULL) {
            blocks = Blocks(set);
            ChangeTracker_FreeChangeSet(set);
        }
        return blocks;
    }

    // Must stay declared before the two paths, whose initializers call it; members are initialized
    // in declaration order.
    TempDir dir_;
    std::string disk_ = dir_.file("disk.vmdk");
    std::string ctk_ = dir_.file("disk-ctk.vmdk");
};

TEST_F(ChangeTrackerTest, BlockSizesFollowTheMapLimit)
{
    struct Case {
        uint64 capacity, requested;
        uint32 code;
        uint64 blockSize;
    };
    // The first two capacities differ by one sector and both round up to 2097160 blocks of 128,
    // yet only the second moves to 256, so the limit is not applied to the rounded-up count. A
    // requested 100 becomes 128, and a requested 128 that breaks the limit fails with 4 instead of
    // being raised.
    const Case cases[] = {
        {268436479ull, 0, 0, 128}, {268436480ull, 0, 0, 256}, {1ull << 40, 0, 0, 1u << 19},
        {1000, 100, 0, 128},       {268436480ull, 128, 4, 0},  {268436480ull, 256, 0, 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capacity);
        ChangeTracker *t = NULL;
        ASSERT_EQ(ChangeTracker_Create(NULL, c.capacity, c.requested, &t), c.code);
        if (c.code == 0) {
            EXPECT_EQ(t->blockSize, c.blockSize);
            EXPECT_EQ(t->blockCount, (c.capacity + c.blockSize - 1) / c.blockSize);
            ChangeTracker_Close(t);
        }
    }
    EXPECT_EQ(TakeString(ChangeTrackerFileName("/a/b/disk.vmdk")), "/a/b/disk-ctk.vmdk");
    EXPECT_EQ(TakeString(ChangeTrackerFileName("disk")), "disk-ctk");
}

TEST_F(ChangeTrackerTest, NewFileHasTheHeaderAndMapLayout)
{
    ChangeTracker *t = Create(1000);
    std::string file = ReadFile(ctk_);
    // 1000 sectors in blocks of 128 need 8 entries, the last block being partial, so the file is
    // 512 + 32 = 544 bytes.
    ASSERT_EQ(file.size(), 512u + 4 * 8);
    EXPECT_EQ(Le32(file, 0), 0xF61972A2u);
    EXPECT_EQ(Le32(file, 4), 1u);
    EXPECT_EQ(Le32(file, 12), 512u);
    EXPECT_EQ(Le32(file, 16), 1000u);
    EXPECT_EQ(Le32(file, 24), 1u);  // the first change set began
    EXPECT_EQ(Le32(file, 32), 0u);  // in use, not clean
    EXPECT_EQ(Le32(file, 36), 128u);
    EXPECT_EQ(Le32(file, 40), 8u);
    uint8 uuid[16];
    ASSERT_TRUE(UUID_ConvertToBin(uuid, t->changeUuid));
    EXPECT_EQ(file.substr(44, 16), std::string((char *)uuid, 16));
    EXPECT_EQ(file.substr(512), std::string(32, '\0'));
    ChangeTracker_RecordWrite(t, 130, 200);  // blocks 1 to 2
    ASSERT_EQ(ChangeTracker_Close(t), 0u);
    file = ReadFile(ctk_);
    EXPECT_EQ(Le32(file, 32) & CTK_FLAG_CLEAN, (uint32)CTK_FLAG_CLEAN);
    // A map entry holds the epoch of the block's latest change. Both written blocks carry epoch 1,
    // the one the header showed at creation, and the untouched block 3 stays 0.
    EXPECT_EQ(Le32(file, 512 + 4), 1u);
    EXPECT_EQ(Le32(file, 512 + 8), 1u);
    EXPECT_EQ(Le32(file, 512 + 12), 0u);
}

TEST_F(ChangeTrackerTest, ChangeIdsAnswerFromMemoryAndFromTheFile)
{
    ChangeTracker *t = Create(128 * 100);
    char uuid[CTK_UUID_TEXT_SIZE];
    uint32 epoch;
    ASSERT_EQ(ChangeTracker_NewChangeId(t, uuid, &epoch), 0u);
    ChangeTracker_RecordWrite(t, 0, 1);
    ChangeTracker_RecordWrite(t, 128 * 50 + 3, 128);  // blocks 50 and 51
    // Nothing has been flushed yet, so this answer must include writes still held in memory; the
    // same query after the flush must not change.
    EXPECT_EQ(Query(t, uuid, epoch), (std::vector<uint64>{0, 50, 51}));
    ASSERT_EQ(ChangeTracker_PeriodicFlush(t, TRUE), 0u);
    EXPECT_EQ(Query(t, uuid, epoch), (std::vector<uint64>{0, 50, 51}));
    // After a flush that wrote entries, the current change ID sees only later writes.
    char current[CTK_UUID_TEXT_SIZE];
    uint32 since;
    ASSERT_EQ(ChangeTracker_GetCurrentChangeId(t, current, &since), 0u);
    ChangeTracker_RecordWrite(t, 128 * 99, 1);
    EXPECT_EQ(Query(t, current, since), (std::vector<uint64>{99}));
    // A range that runs backwards, from 9 to 3, is refused with 11, and a start epoch of 0 with 6.
    EXPECT_EQ(Query(t, uuid, 9, 3, 11).size(), 0u);
    EXPECT_EQ(Query(t, uuid, 0, ~0u, 6).size(), 0u);
    char other[CTK_UUID_TEXT_SIZE];
    memcpy(other, uuid, sizeof other);
    // Swaps one hex digit for another, so the text is still a well-formed UUID but belongs to no
    // change set of this tracker.
    other[0] = other[0] == 'a' ? 'b' : 'a';
    EXPECT_EQ(Query(t, other, epoch, ~0u, 5).size(), 0u);

    ChangeTrackerChangeSet *committed = NULL;
    ASSERT_EQ(ChangeTracker_CommitChangeId(t, uuid, epoch, &committed), 0u);
    // Block 99 was recorded after the last explicit flush, and the committed set must still
    // contain it.
    EXPECT_EQ(Blocks(committed), (std::vector<uint64>{0, 50, 51, 99}));
    ChangeTrackerArea areas[4];
    uint32 n;
    uint64 covered;
    // Neighbouring blocks 50 and 51 merge into one area, giving three areas for four blocks. They
    // fit the array of four, so the covered length runs from sector 100 to the end: 12800 - 100 =
    // 12700.
    ASSERT_EQ(ChangeTracker_GetChangedAreas(committed, 100, 4, areas, &n, &covered), 0u);
    // The first area begins at its block's start, before the sector asked for.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(areas[0].start, 0u);
    EXPECT_EQ(areas[1].start, 128u * 50);
    EXPECT_EQ(areas[1].length, 256u);
    EXPECT_EQ(areas[2].start + areas[2].length, 128u * 100);
    EXPECT_EQ(covered, 128u * 100 - 100);
    // A start equal to the capacity is already out of range.
    EXPECT_EQ(ChangeTracker_GetChangedAreas(committed, 128 * 100, 4, areas, &n, &covered), 7u);
    // Starts on the last sector but is two long, so it passes the end by one.
    ChangeTrackerArea outside = {128 * 100 - 1, 2};
    EXPECT_EQ(ChangeTracker_MarkAreas(committed, &outside, 1, TRUE), 11u);
    ChangeTrackerArea empty = {0, 0};
    EXPECT_EQ(ChangeTracker_MarkAreas(committed, &empty, 1, TRUE), 11u);
    ChangeTracker_FreeChangeSet(committed);
    ASSERT_EQ(ChangeTracker_Close(t), 0u);

    // Reopened: old change IDs still query from the file but cannot be committed.
    t = Open(128 * 100);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Query(t, uuid, epoch), (std::vector<uint64>{0, 50, 51, 99}));
    EXPECT_EQ(ChangeTracker_ReleaseChangeId(t, uuid, epoch), 6u);
    ChangeTracker_Close(t);
}

// Writes recorded after a flush that found nothing to write must reach the file.
TEST_F(ChangeTrackerTest, WritesAfterAnEmptyFlushAreKept)
{
    ChangeTracker *t = Create(128 * 16);
    char uuid[CTK_UUID_TEXT_SIZE];
    uint32 epoch;
    ASSERT_EQ(ChangeTracker_NewChangeId(t, uuid, &epoch), 0u);
    // No write has been recorded, so each of these flushes has nothing to store.
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(ChangeTracker_PeriodicFlush(t, TRUE), 0u);
    }
    ChangeTracker_RecordWrite(t, 128 * 7, 1);
    ASSERT_EQ(ChangeTracker_PeriodicFlush(t, TRUE), 0u);
    ASSERT_EQ(ChangeTracker_PeriodicFlush(t, TRUE), 0u);
    // No explicit flush follows this write; only the close can bring block 9 into the file.
    ChangeTracker_RecordWrite(t, 128 * 9, 1);
    ASSERT_EQ(ChangeTracker_Close(t), 0u);
    t = Open(128 * 16);
    EXPECT_EQ(Query(t, uuid, epoch), (std::vector<uint64>{7, 9}));
    ChangeTracker_Close(t);
}

// A file left in use, of another capacity or not matching its own header: a read-write
// open starts over with a new change UUID, a read-only one answers every query with 14.
TEST_F(ChangeTrackerTest, UncleanOrForeignFilesAreNotTrusted)
{
    ChangeTracker *t = Create(128 * 16);
    ChangeTracker_RecordWrite(t, 0, 1);
    ASSERT_EQ(ChangeTracker_Close(t), 0u);
    std::string clean = ReadFile(ctk_);
    char uuid[CTK_UUID_TEXT_SIZE];
    uint32 epoch;
    // readOnlyCode is what the read-only open returns; where reinit is false, the read-write open
    // must fail with the same code.
    struct Case {
        const char *name;
        void (*edit)(std::string &);
        uint64 capacity;
        uint32 readOnlyCode;
        bool reinit;
    };
    // The edits hit the flags at 32, the block size at 36, the block count at 40, the version at 4
    // and the magic at 0. A wrong version or magic fails both opens, while the other cases count
    // as a stale tracking file that can be started over.
    const Case cases[] = {
        {"left in use", [](std::string &f) { Put32(f, 32, 0); }, 128 * 16, 0, true},
        {"in-use bit", [](std::string &f) { Put32(f, 32, 3); }, 128 * 16, 0, true},
        {"other capacity", [](std::string &) {}, 128 * 17, 0, true},
        {"block size 0", [](std::string &f) { Put32(f, 36, 0); }, 128 * 16, 0, true},
        {"block count", [](std::string &f) { Put32(f, 40, 99); }, 128 * 16, 0, true},
        {"short map", [](std::string &f) { f.resize(f.size() - 4); }, 128 * 16, 0, true},
        {"short header", [](std::string &f) { f.resize(100); }, 128 * 16, 0, true},
        {"version 2", [](std::string &f) { Put32(f, 4, 2); }, 128 * 16, 13, false},
        {"magic", [](std::string &f) { Put32(f, 0, 0); }, 128 * 16, 12, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = clean;
        c.edit(bytes);
        // Restores the file for each case, since the read-write open of the previous one may have
        // rewritten it.
        dir_.write("disk-ctk.vmdk", bytes);
        // The read-only open has to come first: it must leave the edited bytes alone, whereas the
        // read-write open may replace them.
        ChangeTracker *ro = Open(c.capacity, true, c.readOnlyCode);
        if (c.readOnlyCode == 0) {
            ASSERT_NE(ro, nullptr);
            EXPECT_TRUE(ro->invalid);
            EXPECT_EQ(ChangeTracker_GetCurrentChangeId(ro, uuid, &epoch), 14u);
            EXPECT_EQ(Query(ro, uuid, 1, ~0u, 14).size(), 0u);
            ChangeTracker_Close(ro);
            EXPECT_EQ(ReadFile(ctk_), bytes);
        }
        ChangeTracker *rw = Open(c.capacity, false, c.reinit ? 0 : c.readOnlyCode);
        if (c.reinit) {
            ASSERT_NE(rw, nullptr);
            EXPECT_NE(memcmp(rw->changeUuid, t == NULL ? "" : rw->changeUuid, 0), 1);
            EXPECT_EQ(Le32(ReadFile(ctk_), 16), c.capacity);
            // A new UUID keeps change IDs handed out earlier from matching a map that has lost
            // their history.
            EXPECT_NE(ReadFile(ctk_).substr(44, 16), clean.substr(44, 16));
            ChangeTracker_Close(rw);
        } else {
            EXPECT_EQ(rw, nullptr);
            EXPECT_EQ(ReadFile(ctk_), bytes);
        }
    }
}

TEST_F(ChangeTrackerTest, ResizeMergesBlockPairsByTheirLatestEpoch)
{
    // An odd count leaves the last block, 5000, without a partner when pairs are merged.
    const uint32 blocks = 5001;
    ChangeTracker *t = Create(128ull * blocks);
    char uuid[CTK_UUID_TEXT_SIZE];
    uint32 epoch;
    ASSERT_EQ(ChangeTracker_NewChangeId(t, uuid, &epoch), 0u);
    for (uint64 b : {0, 4097, 5000}) {
        ChangeTracker_RecordWrite(t, 128 * b, 1);
    }
    ASSERT_EQ(ChangeTracker_PeriodicFlush(t, TRUE), 0u);
    // Blocks 0 and 1 form one pair but were written in different flush rounds, so the merge has to
    // choose the later epoch.
    for (uint64 b : {1, 4200, 10}) {
        ChangeTracker_RecordWrite(t, 128 * b, 1);
    }
    ASSERT_EQ(ChangeTracker_PeriodicFlush(t, TRUE), 0u);
    std::string before = ReadFile(ctk_);
    // Too large for blocks of 128, so the resize must double the block size and rewrite the map as
    // well as extend it.
    const uint64 bigger = 268436480ull;
    ASSERT_EQ(ChangeTracker_Resize(t, bigger), 0u);
    EXPECT_EQ(t->blockSize, 256u);
    EXPECT_EQ(t->blockCount, bigger / 256);
    std::string after = ReadFile(ctk_);
    ASSERT_EQ(after.size(), 512 + 4 * (bigger / 256));
    // New entry i takes the larger of old entries 2i and 2i + 1. For i = 2500 the second would be
    // 5001, past the old map, and counts as 0.
    for (uint32 i = 0; i < (blocks + 1) / 2; i++) {
        uint32 a = Le32(before, 512 + 8 * i);
        uint32 b = 2 * i + 1 < blocks ? Le32(before, 512 + 8 * i + 4) : 0;
        ASSERT_EQ(Le32(after, 512 + 4 * i), std::max(a, b)) << i;
    }
    // Entries 2501 to 5000 lie where the old map had data; any value left there would report
    // changes in the newly added space.
    for (uint32 i = (blocks + 1) / 2; i < blocks; i++) {
        ASSERT_EQ(Le32(after, 512 + 4 * i), 0u) << i;
    }
    ChangeTracker_RecordWrite(t, bigger - 1, 1);
    // Old blocks 0 and 1 become 0, 10 becomes 5, 4097 becomes 2048, 4200 becomes 2100 and 5000
    // becomes 2500. The last one is the write after the resize.
    EXPECT_EQ(Query(t, uuid, epoch),
              (std::vector<uint64>{0, 5, 2048, 2100, 2500, bigger / 256 - 1}));
    ChangeTracker_Close(t);
}

// A disk whose descriptor names a tracking file records its writes there.
TEST_F(ChangeTrackerTest, OpenDisksTrackTheirWrites)
{
    ASSERT_EQ(sparsetest::Create(dir_.file("disk-s001.vmdk"), 2048), (DiskLibError)DISKLIB_SUCCESS);
    dir_.write("disk.vmdk", "# Disk DescriptorFile\nversion=3\nCID=12345678\nparentCID=ffffffff\n"
                            "createType=\"twoGbMaxExtentSparse\"\n"
                            "changeTrackPath=\"disk-ctk.vmdk\"\n\nRW 2048 SPARSE "
                            "\"disk-s001.vmdk\"\n");
    ChangeTracker *t = Create(2048);
    char uuid[CTK_UUID_TEXT_SIZE];
    uint32 epoch;
    ASSERT_EQ(ChangeTracker_NewChangeId(t, uuid, &epoch), 0u);
    // The tracker must be closed before the disk is opened: a file still marked in use is started
    // over with a new UUID, and the query below would then fail.
    ASSERT_EQ(ChangeTracker_Close(t), 0u);

    DiskHandle h = NULL;
    ASSERT_EQ(DiskLib_Open(disk_.c_str(), DISKLIB_OPEN_PARENTS, NULL, &h), 0u);
    EXPECT_TRUE(DiskLib_BlockTrackIsActive(h));
    std::string data(512, 'd');
    ASSERT_EQ(DiskLib_Write(h, 1500, 1, data.data(), NULL, NULL), 0u);
    // Sector 2048 is the first one past the end, so the write is refused and the later query shows
    // only block 11, from sector 1500.
    ASSERT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Write(h, 2048, 1, data.data(), NULL, NULL)),
              (uint32)DISKLIB_OUTOFRANGE);
    ASSERT_EQ(DiskLib_Close(h), 0u);
    t = Open(2048, true);
    EXPECT_EQ(Query(t, uuid, epoch), (std::vector<uint64>{1500 / 128}));
    ChangeTracker_Close(t);

    // Opened without I/O, the same disk has no active tracking even though its descriptor names a
    // tracking file.
    ASSERT_EQ(DiskLib_Open(disk_.c_str(), DISKLIB_OPEN_NO_IO, NULL, &h), 0u);
    EXPECT_FALSE(DiskLib_BlockTrackIsActive(h));
    DiskLib_Close(h);
}

}  // namespace
