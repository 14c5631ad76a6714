// Change tracking on open disks: turning it on and off, states, queries, open epochs and the
// changed areas of a report.
#include <string.h>
#include <unistd.h>

#include "diskOpsFixture.h"

using namespace diskops;

namespace {

// Turns a bare tracker code into the library's error value, so a test can compare the whole error
// and not only its category.
DiskLibError Ctk(uint32 code)
{
    return DiskLibMakeErrorFromChangeTracker(code);
}

// Each test gets a fresh disk and a writable handle with tracking still off; a test that needs
// tracking turns it on itself.
class BlockTrackTest : public DiskOpsTest {
protected:
    void SetUp() override
    {
        DiskOpsTest::SetUp();
        disk_ = ToolDisk("disk.vmdk", "");
        h_ = Open(disk_, 0);
        ASSERT_NE(h_, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp failed part way, and then there may be no handle to close.
        if (h_ != NULL) {
            DiskLib_Close(h_);
        }
        DiskOpsTest::TearDown();
    }
    void WriteAt(uint64 sector, uint64 count)
    {
        // The data must hold count * 512 bytes, as the write takes its length in sectors.
        std::string data(count * 512, 'w');
        ASSERT_EQ(DiskLib_Write(h_, sector, count, data.data(), NULL, NULL),
                  (DiskLibError)DISKLIB_SUCCESS);
    }
    DiskLibBlockTrackState State()
    {
        DiskLibBlockTrackState s = {};
        EXPECT_EQ(DiskLib_BlockTrackGetState(h_, &s), (DiskLibError)DISKLIB_SUCCESS);
        return s;
    }

    std::string disk_;
    DiskHandle h_ = NULL;
};

TEST_F(BlockTrackTest, EnableRefusals)
{
    DiskHandle ro = Open(Path("disk.vmdk"), DISKLIB_OPEN_READ_ONLY);
    // Only the category is compared here; the tracker refusals below are compared as whole errors.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_BlockTrackEnable(ro, 0, TRUE)), (uint32)DISKLIB_RDONLY);
    DiskLib_Close(ro);
    ASSERT_EQ(DiskLib_BlockTrackEnable(h_, 0, FALSE), (DiskLibError)DISKLIB_SUCCESS);
    // The first enable succeeded, so the second meets an active tracker and is refused.
    EXPECT_EQ(DiskLib_BlockTrackEnable(h_, 0, FALSE), Ctk(1));
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_BlockTrackEnable(NULL, 0, FALSE)),
              (uint32)DISKLIB_INVAL);

    // A type without tracking files takes tracking in memory only.
    std::string vhd = Path("disk.vhd");
    RunTool("qemu-img create -q -f vpc " + Quote(vhd) + " 1M");
    DiskHandle v = Open(vhd, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(DiskLib_BlockTrackEnable(v, 0, TRUE), Ctk(21));
    // The refused request for persistent tracking must leave the tracker off, or the in-memory
    // enable that follows would fail as a second one.
    EXPECT_FALSE(DiskLib_BlockTrackIsActive(v));
    EXPECT_EQ(DiskLib_BlockTrackEnable(v, 0, FALSE), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_TRUE(DiskLib_BlockTrackIsActive(v));
    DiskLib_Close(v);
}

// Persistent tracking names its file in the descriptor; queries see the blocks written
// between two states; areas come one at a time when only one fits; disabling removes it all.
TEST_F(BlockTrackTest, PersistentTrackingFromEnableToDisable)
{
    ASSERT_EQ(DiskLib_BlockTrackEnable(h_, 0, TRUE), (DiskLibError)DISKLIB_SUCCESS);
    std::string ctk = Path("disk-ctk.vmdk");
    EXPECT_EQ(access(ctk.c_str(), F_OK), 0);
    EXPECT_NE(ReadFile(disk_).find("changeTrackPath=\"disk-ctk.vmdk\""), std::string::npos);

    // The two states bracket the writes; anything written before the first or after the second
    // lies outside the query.
    DiskLibBlockTrackState from = State();
    WriteAt(0, 8);
    WriteAt(1000, 8);
    DiskLibBlockTrackState to = State();
    DiskLibChangeInfo *info = NULL;
    ASSERT_EQ(DiskLib_BlockTrackQueryChanges(h_, &from, &to, &info),
              (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->fromEpoch, from.epoch);
    EXPECT_EQ(info->toEpoch, to.epoch);

    DiskLibBlockTrackArea area = {};
    uint32 n = 0;
    uint64 covered = 0;
    // With room for one area, covered tells how far the answer reaches. The write to sectors 0 to
    // 7 marks the whole 128-sector block 0, so the area is 0 to 127.
    ASSERT_EQ(DiskLib_BlockTrackGetChangedAreas(info, 0, 1, &area, &n, &covered),
              (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(area.start, 0u);
    EXPECT_EQ(area.length, 128u);
    EXPECT_EQ(covered, 128u);
    // The second call starts where the first one ended. Sectors 1000 to 1007 lie in block 1000 /
    // 128 = 7, which starts at 7 * 128 = 896.
    ASSERT_EQ(DiskLib_BlockTrackGetChangedAreas(info, covered, 1, &area, &n, &covered),
              (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(area.start, 896u);
    EXPECT_EQ(area.length, 128u);
    // The count runs from the start of this query and includes the unchanged gap: from 128 to the
    // area's end at 1024, which is 896 sectors.
    EXPECT_EQ(covered, 1024u - 128u);
    // The first sector past the disk is no valid start, even though nothing would be left to
    // report.
    EXPECT_EQ(DiskLib_BlockTrackGetChangedAreas(info, kSectors, 1, &area, &n, &covered), Ctk(7));
    DiskLib_FreeChangeInfo(info);

    ASSERT_EQ(DiskLib_BlockTrackDisable(h_), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_FALSE(DiskLib_BlockTrackIsActive(h_));
    EXPECT_NE(access(ctk.c_str(), F_OK), 0);
    EXPECT_EQ(ReadFile(disk_).find("changeTrackPath"), std::string::npos);
    EXPECT_EQ(DiskLib_BlockTrackDisable(h_), Ctk(2));
}

TEST_F(BlockTrackTest, StatesOfAnotherTrackerDoNotCompare)
{
    ASSERT_EQ(DiskLib_BlockTrackEnable(h_, 0, FALSE), (DiskLibError)DISKLIB_SUCCESS);
    DiskLibBlockTrackState from = State();
    DiskLibBlockTrackState to = State();
    // Changing one character to something different from what it was is enough to make the state
    // belong to another tracker.
    to.changeUUID[0] = to.changeUUID[0] == 'a' ? 'b' : 'a';
    // The pointer starts as a non-null dummy, so the null check below proves that the failed query
    // cleared it.
    DiskLibChangeInfo *info = (DiskLibChangeInfo *)&from;
    EXPECT_EQ(DiskLib_BlockTrackQueryChanges(h_, &from, &to, &info), Ctk(5));
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(DiskLib_BlockTrackQueryChanges(h_, &to, &from, NULL),
              DiskLib_MakeError(DISKLIB_INVAL, 0));
}

// An open epoch hands out what was written since it opened, again and again; a failure
// recorded in its state is returned at once by every later call.
TEST_F(BlockTrackTest, OpenEpochs)
{
    ASSERT_EQ(DiskLib_BlockTrackEnable(h_, 0, FALSE), (DiskLibError)DISKLIB_SUCCESS);
    DiskLibBlockTrackState *epoch = NULL;
    ASSERT_EQ(DiskLib_BlockTrackOpenEpoch(h_, &epoch), (DiskLibError)DISKLIB_SUCCESS);
    uint64 first = epoch->epoch;
    WriteAt(300, 1);
    DiskLibChangeInfo *info = NULL;
    ASSERT_EQ(DiskLib_BlockTrackGetEpochChanges(h_, epoch, &info), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(info->fromEpoch, first);
    // The call moves the caller's state on to the end of the report, so the next report starts
    // there.
    EXPECT_EQ(info->toEpoch, epoch->epoch);
    EXPECT_GT(epoch->epoch, first);
    // One sector at 300 marks block 2, sectors 256 to 383, and the whole block counts.
    EXPECT_EQ(info->changedSectors, 128u);
    DiskLib_FreeChangeInfo(info);

    ASSERT_EQ(DiskLib_BlockTrackGetEpochChanges(h_, epoch, &info), (DiskLibError)DISKLIB_SUCCESS);
    // Nothing was written since the last report, so the advanced epoch yields an empty one.
    EXPECT_EQ(info->changedSectors, 0u);
    DiskLib_FreeChangeInfo(info);

    // Works on a copy, because the failure is stored in the state and the real epoch is still
    // needed below.
    DiskLibBlockTrackState stale = *epoch;
    stale.epoch = 9999;
    EXPECT_EQ(DiskLib_BlockTrackGetEpochChanges(h_, &stale, &info), Ctk(6));
    EXPECT_EQ(stale.status, Ctk(6));
    // The epoch number is good again, yet the stored status still decides the result.
    stale.epoch = epoch->epoch;
    EXPECT_EQ(DiskLib_BlockTrackGetEpochChanges(h_, &stale, &info), Ctk(6));
    EXPECT_EQ(info, nullptr);

    epoch->status = Ctk(3);
    EXPECT_EQ(DiskLib_BlockTrackCloseEpoch(h_, epoch), Ctk(3));  // frees the state

    DiskLibBlockTrackState *second = NULL;
    // Opening again works, so the close above ended the old epoch although it returned an error.
    ASSERT_EQ(DiskLib_BlockTrackOpenEpoch(h_, &second), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(DiskLib_BlockTrackCloseEpoch(h_, second), (DiskLibError)DISKLIB_SUCCESS);
}

TEST_F(BlockTrackTest, EpochsNeedWriteAccess)
{
    DiskHandle ro = Open(Path("disk.vmdk"), DISKLIB_OPEN_READ_ONLY);
    DiskLibBlockTrackState *epoch = NULL;
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_BlockTrackOpenEpoch(ro, &epoch)),
              (uint32)DISKLIB_RDONLY);
    DiskLibBlockTrackState s = {};
    // Nobody has enabled tracking, so there is no state to read; the writable handle below fails
    // for the same reason.
    EXPECT_EQ(DiskLib_BlockTrackGetState(ro, &s), Ctk(2));
    DiskLib_Close(ro);
    EXPECT_EQ(DiskLib_BlockTrackOpenEpoch(h_, &epoch), Ctk(2));
}

// The second area of a list and the result expected for marking that list.
struct MarkCase {
    const char *name;
    uint64 start;
    uint64 length;
    DiskLibError expected;
};

class MarkAreas : public BlockTrackTest, public testing::WithParamInterface<MarkCase> {};

// Areas must be non-empty and inside the disk; a refused list changes no bit.
TEST_P(MarkAreas, ChecksEveryArea)
{
    ASSERT_EQ(DiskLib_BlockTrackEnable(h_, 0, FALSE), (DiskLibError)DISKLIB_SUCCESS);
    DiskLibBlockTrackState from = State();
    DiskLibChangeInfo *info = NULL;
    // A query from a state to itself gives an empty report, so any area found later comes from the
    // marking.
    ASSERT_EQ(DiskLib_BlockTrackQueryChanges(h_, &from, &from, &info),
              (DiskLibError)DISKLIB_SUCCESS);
    // The valid first area stands before the one under test; if areas were marked while being
    // checked, a refusal would leave it behind.
    DiskLibBlockTrackArea areas[2] = {{0, 1}, {GetParam().start, GetParam().length}};
    EXPECT_EQ(DiskLib_BlockTrackMarkAreas(info, areas, 2, TRUE), GetParam().expected);
    DiskLibBlockTrackArea found[4] = {};
    uint32 n = 0;
    uint64 covered = 0;
    ASSERT_EQ(DiskLib_BlockTrackGetChangedAreas(info, 0, 4, found, &n, &covered),
              (DiskLibError)DISKLIB_SUCCESS);
    // On success sector 0 gives block 0, and 1000 to 1299 gives blocks 7 to 10 as one run: two
    // areas.
    EXPECT_EQ(n, GetParam().expected == DISKLIB_SUCCESS ? 2u : 0u);
    DiskLib_FreeChangeInfo(info);
}

// PastTheEnd goes one sector too far. Overflowing makes start + length wrap round to 99, so a
// plain comparison of the sum with the capacity would accept it.
INSTANTIATE_TEST_SUITE_P(
    Areas, MarkAreas,
    testing::Values(MarkCase{"Inside", 1000, 300, DISKLIB_SUCCESS},
                    MarkCase{"Empty", 1000, 0, DiskLibMakeErrorFromChangeTracker(11)},
                    MarkCase{"PastTheEnd", kSectors - 10, 11, DiskLibMakeErrorFromChangeTracker(11)},
                    MarkCase{"Overflowing", 100, ~0ull, DiskLibMakeErrorFromChangeTracker(11)},
                    MarkCase{"StartBeyond", kSectors, 1, DiskLibMakeErrorFromChangeTracker(11)}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
