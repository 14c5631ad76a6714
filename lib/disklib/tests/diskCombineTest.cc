// Combining the links of an open disk, the space a combine needs, shrinking, defragmenting
// and access modes, with the disk tool's commit as the reference.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "aioMgrTest.h"
#include "diskOpsFixture.h"
#include "keySafe.h"
#include "logCapture.h"

using namespace diskops;
using ombrix::test::LogCapture;

namespace {

// Runs the library's combine over small chains written by the disk tool and holds the resulting
// bytes against the tool's own commit. MakeChains lays down two equal chains: one for the library
// to combine, one the tool commits and reads back into expected_. The parameterized suites vary
// direction, chunking, free space, refusals and the read cache; later tests stop a combine halfway
// or delay its transfers. A chunked combine talks back through two callbacks, StoreResult for its
// end and CountRequest for each chunk it wants, and a loop in the test answers them. Handles are
// closed before the tool reads the files they wrote.
const char *kBaseWrites = "-c 'write -P 0x11 0 64k' -c 'write -P 0x22 1000k 100k' "
                          "-c 'write -P 0x33 2040k 8k'";
// In 64 KiB grains the child meets the base in three ways. 32k to 96k half covers grain 0, which
// the base holds, and reaches into grain 1, which it lacks. 1050k to 1054k lies inside the base's
// 0x22 run, and 1500k to 1628k touches grains 23 to 25, where the base has nothing.
const char *kChildWrites = "-c 'write -P 0x44 32k 64k' -c 'write -P 0x55 1050k 4k' "
                           "-c 'write -P 0x66 1500k 128k'";

// Completion callback. The caller presets its variable to DISKLIB_ASYNC, so any other value there
// means the combine has ended.
void StoreResult(void *data, DiskLibError result)
{
    *(DiskLibError *)data = result;
}

// Only counts the request. The test's loop calls DiskLib_CombineNextChunk later, outside the
// callback.
void CountRequest(void *data, DiskLibError)
{
    ++*(int *)data;
}

// An upward combine writes into the parents, so they have to be opened with the same access as the
// top link.
constexpr uint32 kWritableChain = DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_PARENTS_SAME_ACCESS;

// Shared chain setup for the suites below; those that need another layout build their own disks
// instead of calling MakeChains.
class DiskCombineTest : public DiskOpsTest {
protected:
    // Our chain child.vmdk over base.vmdk, and the same data committed by the tool.
    void MakeChains()
    {
        ToolDisk("base.vmdk", kBaseWrites);
        child_ = ToolChild("child.vmdk", "base.vmdk", kChildWrites);
        ToolDisk("tbase.vmdk", kBaseWrites);
        ToolChild("tchild.vmdk", "tbase.vmdk", kChildWrites);
        // The commit writes tchild's data into tbase.vmdk, so expected_ must be read after it. Our
        // own base.vmdk and child.vmdk are not touched by it.
        RunTool("qemu-img commit -q " + Quote(Path("tchild.vmdk")));
        expected_ = ToolRaw(Path("tbase.vmdk"));
    }

    std::string child_;
    // Raw content of the whole disk after the tool's commit. It is also what the uncombined chain
    // reads as, so it serves for checks before and after a combine.
    std::string expected_;
};

// One direction and one way of driving the combine; the four pairs are listed in the
// instantiation.
struct CombineCase {
    const char *name;
    bool downward;
    // True passes both callbacks and expects DISKLIB_ASYNC back; false passes none, and the call
    // itself returns the final result.
    bool chunked;
};

class CombineMatchesCommit : public DiskCombineTest,
                             public testing::WithParamInterface<CombineCase> {};

// Upward the base ends equal to the tool's committed base; downward the child holds
// everything by itself. Either way the chain still reads the same.
TEST_P(CombineMatchesCommit, SameBytesAsTheTool)
{
    const CombineCase &c = GetParam();
    MakeChains();
    DiskLib_Tunables()->combineSize = 128;
    DiskHandle h = Open(child_, kWritableChain);
    ASSERT_NE(h, nullptr);
    // Both content IDs are taken before the combine, since an upward one replaces the base's.
    uint32 childCid = Cid(h, 0);
    uint32 baseCid = Cid(h, 1);
    DiskLibError result = DISKLIB_ASYNC;
    int requests = 0;
    DiskLibError started;
    if (c.downward) {
        started = c.chunked ? DiskLib_CombineDownward(h, 0, 2, NULL, NULL, StoreResult, &result,
                                                      CountRequest, &requests)
                            : DiskLib_CombineDownward(h, 0, 2, NULL, NULL, NULL, NULL, NULL, NULL);
    } else {
        started = c.chunked ? DiskLib_CombineEx(h, 0, 2, NULL, NULL, StoreResult, &result,
                                                CountRequest, &requests)
                            : DiskLib_Combine(h, 0, 2, NULL, NULL);
    }
    // With callbacks the return value says only that the result comes through StoreResult. Success
    // or failure is in result, not in started.
    if (c.chunked) {
        EXPECT_EQ(started, (DiskLibError)DISKLIB_ASYNC);
        // The loop may not run at all: when the transfers complete at once, result is already set
        // on return. The guard turns a combine that never ends into a failure at the check below
        // instead of a hang.
        for (int guard = 0; result == DISKLIB_ASYNC && guard < 10000; guard++) {
            if (requests > 0) {
                requests--;
                DiskLib_CombineNextChunk(h);
            }
            DiskLib_Poll();
        }
        EXPECT_EQ(result, (DiskLibError)DISKLIB_SUCCESS);
    } else {
        EXPECT_EQ(started, (DiskLibError)DISKLIB_SUCCESS);
    }
    // Upward, the base now has the child's content and takes its content ID; downward, the base is
    // not written and keeps its own. The link count stays at two, so link 1 can still be asked
    // for.
    EXPECT_EQ(Cid(h, 1), c.downward ? baseCid : childCid);
    EXPECT_EQ(Cid(h, 0), childCid);
    ASSERT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIB_SUCCESS);

    EXPECT_TRUE(OurView(child_) == expected_);
    if (c.downward) {
        // The child now holds every chunk its parent holds.
        h = Open(child_);
        uint64 need = 0;
        EXPECT_EQ(DiskLib_SpaceNeededForCombine(h, 0, 2, TRUE, &need),
                  (DiskLibError)DISKLIB_SUCCESS);
        // No grain is missing any more, so the need is the safety margin alone, which is kept in
        // sectors and reported in bytes.
        EXPECT_EQ(need, DiskLib_Tunables()->createSpaceSafetyMargin * 512);
        DiskLib_Close(h);
    } else {
        // Three separate checks: the raw bytes, the tool's comparison with its own committed base,
        // and the consistency of the tables the combine wrote.
        EXPECT_TRUE(ToolRaw(Path("base.vmdk")) == expected_);
        RunTool("qemu-img compare -q " + Quote(Path("base.vmdk")) + " " +
                Quote(Path("tbase.vmdk")));
        RunTool("qemu-img check -q " + Quote(Path("base.vmdk")));
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, CombineMatchesCommit,
                         testing::Values(CombineCase{"UpwardInOneGo", false, false},
                                         CombineCase{"UpwardInChunks", false, true},
                                         CombineCase{"DownwardInOneGo", true, false},
                                         CombineCase{"DownwardInChunks", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A base and child layout with the number of grains an upward combine would have to add to the
// base.
struct SpaceCase {
    const char *name;
    const char *baseOptions;
    const char *baseWrites;
    const char *childWrites;
    uint64 grainsNotInBase;  // 128-sector grains the base lacks; ~0: a flat base needs 0
};

class SpaceNeeded : public DiskCombineTest, public testing::WithParamInterface<SpaceCase> {};

TEST_P(SpaceNeeded, CountsTheChunksTheDestinationLacks)
{
    const SpaceCase &c = GetParam();
    ToolDisk("base.vmdk", c.baseWrites, c.baseOptions);
    std::string child = ToolChild("child.vmdk", "base.vmdk", c.childWrites);
    DiskHandle h = Open(child);
    ASSERT_NE(h, nullptr);
    // Starts at 1 so that the 0 expected for a flat base proves the call stored a value.
    uint64 need = 1;
    ASSERT_EQ(DiskLib_SpaceNeededForCombine(h, 0, 2, FALSE, &need), (DiskLibError)DISKLIB_SUCCESS);
    uint64 margin = DiskLib_Tunables()->createSpaceSafetyMargin;
    // For two missing grains this is (256 + margin) * 512 bytes. A sparse base that lacks nothing
    // still needs the margin, while a flat base needs 0, without even the margin.
    EXPECT_EQ(need, c.grainsNotInBase == ~0ull ? 0 : (128 * c.grainsNotInBase + margin) * 512);
    // Link count 0 stands for all links.
    uint64 all = 1;
    EXPECT_EQ(DiskLib_SpaceNeededForCombine(h, 0, 0, FALSE, &all), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(all, need);
    DiskLib_Close(h);
}

// In TwoGrainsMissing the child touches grains 0, 1 and 16 and the base holds only grain 0. The 1
// KiB write at 64k counts as a whole grain, which gives 2.
INSTANTIATE_TEST_SUITE_P(
    Destinations, SpaceNeeded,
    testing::Values(SpaceCase{"FlatBase", "-o subformat=monolithicFlat", "", "-c 'write 0 64k'", ~0ull},
                    SpaceCase{"BaseHoldsEverything", "", "-c 'write 0 256k'", "-c 'write 0 64k'", 0},
                    SpaceCase{"TwoGrainsMissing", "", "-c 'write 0 64k'",
                              "-c 'write 0 64k' -c 'write 64k 1k' -c 'write 1M 64k'", 2}),
    [](const auto &info) { return std::string(info.param.name); });

// A link range or callback set that DiskLib_CombineEx must turn down, with the log line that tells
// which check did so.
struct RefusalCase {
    const char *name;
    uint32 offset;
    uint32 count;
    // Passes a completion without a chunk callback. The two go together or are both left out.
    bool oneCallback;
    const char *logLine;
};

class CombineRefusal : public DiskCombineTest, public testing::WithParamInterface<RefusalCase> {};

// A refused combine changes nothing, logs why, and reaches a given completion.
TEST_P(CombineRefusal, IsInvalAndChangesNothing)
{
    const RefusalCase &c = GetParam();
    MakeChains();
    std::string before = ReadFile(Path("base.vmdk"));
    DiskHandle h = Open(child_, kWritableChain);
    ASSERT_NE(h, nullptr);
    LogCapture log;
    DiskLibError result = DISKLIB_ASYNC;
    int requests = 0;
    DiskLibError err = c.oneCallback
                           ? DiskLib_CombineEx(h, c.offset, c.count, NULL, NULL, StoreResult,
                                               &result, NULL, NULL)
                           : DiskLib_CombineEx(h, c.offset, c.count, NULL, NULL, StoreResult,
                                               &result, CountRequest, &requests);
    // Even a refusal returns DISKLIB_ASYNC when a completion was given. The error itself has
    // reached result by the time the call returns, with no poll in between.
    EXPECT_EQ(err, (DiskLibError)DISKLIB_ASYNC);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(result), (uint32)DISKLIB_INVAL);
    EXPECT_TRUE(log.contains(c.logLine)) << log.text();
    EXPECT_TRUE(log.contains("Failed to combine : ")) << log.text();
    // The range of the one-callback case, links 0 and 1, is valid. DiskLib_Combine would carry it
    // out and change the base, so only the bad ranges are tried again here.
    if (!c.oneCallback) {
        // Without callbacks the same error comes back directly as the return value.
        EXPECT_EQ(DiskLib_Combine(h, c.offset, c.count, NULL, NULL), result);
    }
    DiskLib_Close(h);
    EXPECT_TRUE(ReadFile(Path("base.vmdk")) == before);
}

// A combine needs at least two links, so a count of 1 fails. PastTheEnd asks for offset 1 plus 2
// links, 3 in a chain of 2; the log line prints the count before the offset.
INSTANTIATE_TEST_SUITE_P(
    Requests, CombineRefusal,
    testing::Values(RefusalCase{"OneLink", 0, 1, false, "Invalid handle or numLinksToCombine."},
                    RefusalCase{"PastTheEnd", 1, 2, false, "bogus numLinks, linkOffset or their sum:2 1, chainLen = 2"},
                    RefusalCase{"OnlyACompletion", 0, 2, true, "or neither"}),
    [](const auto &info) { return std::string(info.param.name); });

// A chain whose middle link is its read-cache link (it came with the parent chain the top
// link was attached to): a combine into the base may also write what moves from above into
// the read-cache link, everywhere or only where it holds data already.
struct ReadCacheCase {
    const char *name;
    // Chooses DiskLib_CombineWithReadCache over a plain combine, which leaves the cache link's
    // data as it was.
    bool update;
    // TRUE writes the cache only where it already holds data, FALSE wherever data moves down from
    // above. It has no effect when update is false.
    Bool skipHoles;
    int heldRegion;  // byte of the cache at 32k, where it held data before
    int holeRegion;  // byte of the cache at 1500k, where it held none
};

class CombineReadCache : public DiskCombineTest,
                         public testing::WithParamInterface<ReadCacheCase> {};

TEST_P(CombineReadCache, WritesTheCacheAsAsked)
{
    const ReadCacheCase &c = GetParam();
    ToolDisk("base.vmdk", kBaseWrites);
    // The cache holds 0 to 128k. The top's 0x44 at 32k therefore lands on data the cache has, and
    // its 0x66 at 1500k on a hole.
    std::string cache = ToolChild("cache.vmdk", "base.vmdk", "-c 'write -P 0x77 0 128k'");
    std::string top = ToolChild("top.vmdk", "cache.vmdk", kChildWrites);
    std::string expected = ToolRaw(top);

    // The cache link is the top of this handle's chain, and the attach below puts it in the
    // middle. After that the test uses and closes only h, which then has three links.
    DiskHandle parent = Open(cache, kWritableChain | DISKLIB_OPEN_READ_CACHE_LINK);
    DiskHandle h = Open(top, 0);
    ASSERT_EQ(DiskLib_Attach(parent, h), (DiskLibError)DISKLIB_SUCCESS);
    uint32 topCid = Cid(h, 0);
    DiskLibError err = c.update ? DiskLib_CombineWithReadCache(h, 0, 3, NULL, NULL, NULL, NULL,
                                                               NULL, NULL, c.skipHoles)
                                : DiskLib_Combine(h, 0, 3, NULL, NULL);
    ASSERT_EQ(err, (DiskLibError)DISKLIB_SUCCESS);
    // The cache takes the top's content ID in both update cases, also when holes were skipped.
    EXPECT_EQ(Cid(h, 1) == topCid, c.update);
    EXPECT_TRUE(ReadAll(h) == expected);
    ASSERT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIB_SUCCESS);

    // The base must end up with the full content in every case; the flags decide only what the
    // cache link gets.
    EXPECT_TRUE(ToolRaw(Path("base.vmdk")) == expected);
    h = Open(cache, DISKLIB_OPEN_READ_ONLY);  // the cache link alone: holes read as zeros
    std::string own = ReadAll(h);
    DiskLib_Close(h);
    // A plain combine leaves 0x77 at 32k, and both update cases put 0x44 there. At 1500k only
    // "everywhere" fills the hole with 0x66; the others still read 0.
    EXPECT_EQ((uint8)own[32 * 1024], c.heldRegion);
    EXPECT_EQ((uint8)own[1500 * 1024], c.holeRegion);
    EXPECT_EQ((uint8)own[100 * 1024], 0x77);  // the cache's own data, not above it
}

INSTANTIATE_TEST_SUITE_P(Flags, CombineReadCache,
                         testing::Values(ReadCacheCase{"plain", false, FALSE, 0x77, 0},
                                         ReadCacheCase{"everywhere", true, FALSE, 0x44, 0x66},
                                         ReadCacheCase{"heldOnly", true, TRUE, 0x44, 0}),
                         [](const testing::TestParamInfo<ReadCacheCase> &info) {
                             return info.param.name;
                         });

// A read that fails while the read-cache link is kept fails the combine, which still ends.
TEST_F(DiskCombineTest, AFailedReadEndsACombineThatKeepsTheReadCache)
{
    ToolDisk("base.vmdk", kBaseWrites);
    std::string cache = ToolChild("cache.vmdk", "base.vmdk", "-c 'write -P 0x77 0 128k'");
    std::string top = ToolChild("top.vmdk", "cache.vmdk", kChildWrites);
    DiskHandle parent = Open(cache, kWritableChain | DISKLIB_OPEN_READ_CACHE_LINK);
    DiskHandle h = Open(top, 0);
    ASSERT_EQ(DiskLib_Attach(parent, h), (DiskLibError)DISKLIB_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat(top.c_str(), &st), 0);
    // Cut after the open and attach, so these still succeed and the failure comes from a read
    // during the combine.
    ASSERT_EQ(truncate(top.c_str(), st.st_size - 64 * 1024), 0);  // its last grains are gone
    LogCapture log;
    DiskLibError err =
        DiskLib_CombineWithReadCache(h, 0, 3, NULL, NULL, NULL, NULL, NULL, NULL, FALSE);
    EXPECT_NE(err, (DiskLibError)DISKLIB_SUCCESS);
    // The chain's combine pointer is cleared when a combine ends, so a leftover value here would
    // mean it never finished.
    EXPECT_EQ(((DiskChain *)h->chain)->combine, nullptr);  // ended, not left running
    EXPECT_TRUE(log.contains("Combine failed due to ")) << log.text();
    DiskLib_Close(h);
}

TEST_F(DiskCombineTest, PastTheEndAlsoFailsTheSpaceQuery)
{
    MakeChains();
    DiskHandle h = Open(child_, kWritableChain);
    LogCapture log;
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Combine(h, 1, 2, NULL, NULL)), (uint32)DISKLIB_INVAL);
    // The refused range also fails the space calculation made for the combine, which logs its own
    // line.
    EXPECT_TRUE(log.contains("Combine: Failed to get space requirements.")) << log.text();
    DiskLib_Close(h);
}

// A need beyond the free space is NOSPACE with the need in 64 KiB units, as far as the
// code part holds it, and nothing is written.
TEST_F(DiskCombineTest, NoSpaceNamesTheNeedAndWritesNothing)
{
    MakeChains();
    std::string before = ReadFile(Path("base.vmdk"));
    // 2^50 sectors are 2^59 bytes, more than the host can have free.
    DiskLib_Tunables()->createSpaceSafetyMargin = 1ull << 50;
    DiskHandle h = Open(child_, kWritableChain);
    LogCapture log;
    DiskLibError err = DiskLib_Combine(h, 0, 2, NULL, NULL);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(err), (uint32)DISKLIB_NOSPACE);
    // In 64 KiB units the need is 2^59 / 2^16 = 2^43. The code part above the category byte has 24
    // bits, so it is held at its largest value, 0xFFFFFF.
    EXPECT_EQ(err >> 8, 0xFFFFFFu);
    EXPECT_TRUE(log.contains("Insufficient space for combine.")) << log.text();
    DiskLib_Close(h);
    EXPECT_TRUE(ReadFile(Path("base.vmdk")) == before);
    EXPECT_TRUE(OurView(child_) == expected_);
}

TEST_F(DiskCombineTest, SecondCombineAndLateCallsAreRefused)
{
    MakeChains();
    DiskLib_Tunables()->combineSize = 128;
    DiskHandle h = Open(child_, kWritableChain);
    DiskLibError result = DISKLIB_ASYNC;
    int requests = 0;
    ASSERT_EQ(DiskLib_CombineEx(h, 0, 2, NULL, NULL, StoreResult, &result, CountRequest, &requests),
              (DiskLibError)DISKLIB_ASYNC);
    // No chunk was asked for by the test, yet the combine is over: its transfers completed inside
    // the call. The calls that follow therefore find no running combine and get DISKLIB_INVAL.
    EXPECT_EQ(result, (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_CombineNextChunk(h)), (uint32)DISKLIB_INVAL);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_CombineCancel(h)), (uint32)DISKLIB_INVAL);
    DiskLib_Close(h);
}

TEST_F(DiskCombineTest, AccessModesFragmentationAndKeys)
{
    std::string disk = ToolDisk("plain.vmdk", "");
    DiskHandle h = Open(disk);
    for (uint32 mode : {1u, 3u, 2u, 0u}) {
        EXPECT_EQ(DiskLib_SetAccessMode(h, mode), (DiskLibError)DISKLIB_SUCCESS) << mode;
    }
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_SetAccessMode(h, 4)), (uint32)DISKLIB_INVAL);
    // A value the call has to overwrite, so that the 0 expected for an empty disk cannot be a
    // leftover.
    uint32 percent = 77;
    EXPECT_EQ(DiskLib_GetFragmentation(h, &percent), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(percent, 0u);
    KeySafeUserRing *ring = NULL;
    ASSERT_EQ(KeySafeUserRing_Create(&ring), 0);
    std::string before = ReadFile(disk);
    // Neither a new ring nor NULL can rekey this disk, and the file must stay the same byte for
    // byte after both tries.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Rekey(h, ring)), (uint32)DISKLIB_NOKEY);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_Rekey(h, NULL)), (uint32)DISKLIB_NOKEY);
    EXPECT_TRUE(ReadFile(disk) == before);
    KeySafeUserRing_Destroy(ring);
    DiskLib_Close(h);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_SetAccessMode(h, 0)), (uint32)DISKLIB_INVAL);
}

struct MaintenanceCase {
    const char *name;
    int shrinkMode;  // -1: defragment
};

class Maintenance : public DiskCombineTest, public testing::WithParamInterface<MaintenanceCase> {};

TEST_P(Maintenance, KeepsTheData)
{
    std::string disk = ToolDisk("disk.vmdk", kBaseWrites);
    // Zeroes 1000k to 1064k of the 0x22 run. Grain 15 (960k to 1024k) then reads as zeros
    // throughout, while grain 16 mixes zeros with 0x22 from 1064k on, so shrinking meets both
    // kinds. The reference is read only after this write.
    Write(disk, "-c 'write -z 1000k 64k'");
    std::string before = ToolRaw(disk);
    DiskHandle h = Open(disk);
    DiskLibError err = GetParam().shrinkMode < 0
                           ? DiskLib_Defragment(h, NULL, NULL)
                           : DiskLib_Shrink(h, NULL, NULL, NULL, NULL, GetParam().shrinkMode);
    EXPECT_EQ(err, (DiskLibError)DISKLIB_SUCCESS);
    // Read once through the handle that did the work and again by the tool after the close, so
    // both the open state and the file on disk are covered.
    EXPECT_TRUE(ReadAll(h) == before);
    DiskLib_Close(h);
    EXPECT_TRUE(ToolRaw(disk) == before);
    RunTool("qemu-img check -q " + Quote(disk));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Maintenance,
                         testing::Values(MaintenanceCase{"ShrinkIntoCopy", 0},
                                         MaintenanceCase{"ShrinkInPlace", 1},
                                         MaintenanceCase{"Defragment", -1}),
                         [](const auto &info) { return std::string(info.param.name); });

// Globals, because the progress callback below is given NULL as its data and has no other way to
// reach the descriptor and the count.
int stopFd = -1;
int reports = 0;

// Stops the process in the middle of the combine, after a few progress reports.
Bool HoldAfterFewReports(void *, uint64, uint64)
{
    if (++reports == 3) {
        // One byte on the descriptor announces that the combine is being held.
        char c = 'x';
        (void)!write(stopFd, &c, 1);
        // pause returns after a handled signal, so it is repeated to keep the process in the
        // middle of the combine.
        for (;;) {
            pause();
        }
    }
    return TRUE;
}

// A combine killed halfway leaves the chain reading as before. The base may hold grains
// its tables do not name yet; the library's check finds them and its repair leaves a base
// that opens by itself.
TEST_F(DiskCombineTest, KilledMidwayLeavesAnOpenableDisk)
{
    MakeChains();
    // A small combine size, so that the third progress report comes before the combine is over;
    // otherwise the assertion below fails.
    DiskLib_Tunables()->combineSize = 128;
    ASSERT_TRUE(KillChildWhenHeld([&](int holdFd) {
        stopFd = holdFd;
        DiskHandle h = NULL;
        if (DiskLib_Open(child_.c_str(), kWritableChain, NULL, &h) == DISKLIB_SUCCESS) {
            DiskLib_Combine(h, 0, 2, HoldAfterFewReports, NULL);
        }
    })) << "the combine ended before it was stopped";
    std::string base = Path("base.vmdk");
    DiskLibCheckResult *check = NULL;
    // Success here means that the check ran, not that the base has no findings. Those are in the
    // result, which the repair needs and which is freed only after it.
    EXPECT_EQ(DiskLib_Check(base.c_str(), NULL, &check), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(DiskLib_Repair(base.c_str(), NULL, check), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_FreeCheckResult(check);
    // The child still holds all its own data and hides whatever part of it had reached the base.
    EXPECT_TRUE(OurView(child_) == expected_);
    DiskHandle h = Open(base, 0);
    EXPECT_NE(h, nullptr);
    if (h != NULL) {
        DiskLib_Close(h);
    }
    RunTool("qemu-img check -q " + Quote(base));
}

}  // namespace

namespace {

// Registers the test I/O manager around each test. It is taken down before the fixture it was set
// up on, in the reverse order.
class DeferredCombineTest : public DiskCombineTest {
protected:
    void SetUp() override
    {
        DiskCombineTest::SetUp();
        AIOMgrTest_Register();
    }
    void TearDown() override
    {
        AIOMgrTest_Unregister();
        DiskCombineTest::TearDown();
    }
};

// With transfers that complete later, the combine asks for each next chunk; a request that
// arrives while the chain is syncing waits for the library's poll, and the result is the
// tool's commit all the same.
TEST_F(DeferredCombineTest, ChunksRequestedDuringASyncWaitForThePoll)
{
    MakeChains();
    DiskLib_Tunables()->combineSize = 256;
    // The manager names must be set before the open, which picks the manager for the disk's files.
    DiskLib_Tunables()->simpleAioMgr = "Test";
    DiskLib_Tunables()->unbufAioMgr = "Test";
    DiskHandle h = Open(child_, kWritableChain);
    ASSERT_NE(h, nullptr);
    // Turned on only after the open, so the open's own transfers still complete at once.
    AIOMgrTest_Config()->defer = TRUE;
    DiskLibError result = DISKLIB_ASYNC;
    int requests = 0;
    ASSERT_EQ(DiskLib_CombineEx(h, 0, 2, NULL, NULL, StoreResult, &result, CountRequest, &requests),
              (DiskLibError)DISKLIB_ASYNC);
    int deferred = 0;
    DiskChain *chain = (DiskChain *)h->chain;
    for (int guard = 0; result == DISKLIB_ASYNC && guard < 100000; guard++) {
        // Pending transfers are finished first, and a chunk request is answered only when none are
        // left. With neither to do the loop stops, and a result still at DISKLIB_ASYNC fails the
        // check after it.
        if (AIOMgrTest_Pending() > 0) {
            AIOMgrTest_CompleteAll(FALSE);
        } else if (requests > 0) {
            requests--;
            chain->syncing = TRUE;  // as when the request comes from a completion during Sync
            EXPECT_EQ(DiskLib_CombineNextChunk(h), (DiskLibError)DISKLIB_ASYNC);
            chain->syncing = FALSE;
            deferred++;
            // The request made while syncing was set is only remembered. With the flag cleared,
            // this poll starts the chunk.
            DiskLib_Poll();
        } else {
            break;
        }
    }
    // Deferral ends before the close, as nothing would complete the close's transfers any more.
    AIOMgrTest_Config()->defer = FALSE;
    EXPECT_EQ(result, (DiskLibError)DISKLIB_SUCCESS);
    // Shows that the waiting path was really taken, more than three times with this combine size.
    EXPECT_GT(deferred, 3);
    ASSERT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_Tunables()->simpleAioMgr = saved_.simpleAioMgr;
    DiskLib_Tunables()->unbufAioMgr = saved_.unbufAioMgr;
    EXPECT_TRUE(ToolRaw(Path("base.vmdk")) == expected_);
}

}  // namespace
