// Rewriting sparse extents (defragmenting, shrinking, dropping grains) keeps their data and
// their validity; the queries count what the grain map holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "bitvector.h"
#include "file.h"
#include "logCapture.h"
#include "sparseHarness.h"

using namespace ombrix::test;
using namespace sparsetest;

namespace {

// The rewriting tests take the tool's raw conversion of an image as reference, change the image
// through an open extent, close it and then let the tool judge the file. Asking a second program
// matters because the library could agree with itself about a file that no other reader accepts.
class SparseRewriteTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    // A 1 MiB image of the tool whose grains 1, 8, 0 and 3 lie in that order in the file;
    // grain 8 is all zeros.
    std::string Fragmented(const std::string &name)
    {
        // One write covers exactly one 64 KiB grain, and a new grain goes to the end of the file,
        // so the order of the commands fixes the order in the file. The explicit write of zeros at
        // 512k allocates grain 8 (512 / 64) as a real grain, which shrinking can later find and
        // drop.
        std::string path = dir_.file(name);
        RunTool("qemu-img create -q -f vmdk " + Quote(path) + " 1M");
        RunTool(
            "qemu-io -f vmdk -c 'write -P 0xb2 64k 64k' -c 'write -P 0 512k 64k' "
            "-c 'write -P 0xb1 0 64k' -c 'write -P 0xb3 192k 64k' " +
            Quote(path) + " >/dev/null");
        return path;
    }

    // The reference copy lies beside the image under its name plus ".raw", so a second call for
    // the same image replaces the first copy. Call it before the extent is rewritten, or it would
    // show the result instead of the original data.
    std::string Raw(const std::string &image)
    {
        std::string raw = image + ".raw";
        RunTool("qemu-img convert -O raw " + Quote(image) + " " + Quote(raw));
        return raw;
    }

    // The size is in bytes. A file that cannot be examined counts as 0, so it fails the size
    // comparisons of the callers.
    uint64 FileSize(const std::string &path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (uint64)st.st_size : 0;
    }

    // The exit code alone decides. The tool's output is collected and dropped.
    bool ToolCheckClean(const std::string &path)
    {
        std::string out;
        return RunCommand("qemu-img check -f vmdk " + Quote(path) + " 2>&1", &out) == 0;
    }

    // The whole line has to match, so whatever else the tool prints counts as a difference.
    bool SameAsRaw(const std::string &image, const std::string &raw)
    {
        return RunToolLine("qemu-img compare -f vmdk -F raw " + Quote(image) + " " + Quote(raw)) ==
               "Images are identical.";
    }

    // Runs an operation that either fails at once, with its error as return value, or returns
    // DISKLIB_ASYNC and reports through the completion. Both outcomes come back as one error code.
    DiskLibError Run(DiskLibExtent *e, const std::function<DiskLibError(DiskLibIOCompletion *)> &op)
    {
        Done done;
        DiskLibIOCompletion c = {};
        // The operation has to account for the full capacity, in bytes, whatever number of grains
        // it really moves.
        c.bytesOutstanding = AsSparse(e)->capacity * 512;
        c.routine = Done::Routine;
        c.data = &done;
        DiskLibError err = op(&c);
        if (err != DISKLIB_ASYNC) {
            return err;
        }
        // Nothing here waits or drives I/O, so the callback must already have run, exactly once,
        // when the operation returns. A later call would also reach the two locals after they are
        // gone.
        EXPECT_EQ(done.calls, 1);
        return done.result;
    }

    TempDir dir_;
    Harness harness_;
};

// The grains lie as 1, 8, 0, 3 before the call, so some count as fragmented; afterwards none may.
// The file is compared with the tool only after the close.
TEST_F(SparseRewriteTest, DefragmentingPutsGrainsInOrderAndKeepsTheData)
{
    std::string path = Fragmented("defrag.vmdk");
    std::string raw = Raw(path);
    DiskLibExtent *e = nullptr;
    ASSERT_EQ(Open(path, &e), (DiskLibError)DISKLIB_SUCCESS);
    int32 fragmented = 0, allocated = 0;
    EXPECT_EQ(SparseFragmentation(e, &fragmented, &allocated), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(allocated, 4);
    EXPECT_GT(fragmented, 0);
    EXPECT_EQ(Run(e, [&](DiskLibIOCompletion *c) { return SparseDefragment(e, c, nullptr); }),
              (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(SparseFragmentation(e, &fragmented, &allocated), (DiskLibError)DISKLIB_SUCCESS);
    // Sector 1000 belongs to grain 7 (1000 / 128), which has no space in the file yet. The write
    // therefore also proves that the extent can allocate a new grain in the rewritten file.
    EXPECT_EQ(fragmented, 0);
    // The extent object goes on serving the new file.
    EXPECT_EQ(Write(&harness_, e, 1000, Pattern(512, 4)), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
    std::string expected = ReadFile(raw);
    expected.replace(1000 * 512, 512, Pattern(512, 4));
    // This overwrites the file that raw names, so the comparison below expects the original data
    // plus the new sector.
    dir_.write("defrag.vmdk.raw", expected);
    EXPECT_TRUE(ToolCheckClean(path));
    EXPECT_TRUE(SameAsRaw(path, raw));
    // The temporary file of the rewrite must not stay behind.
    EXPECT_FALSE(File_Exists((path + ".dfgshkgrw-tmp").c_str()));
}

struct ShrinkCase {
    const char *name;
    int32 mode;
};

// Both modes must give the same result: one grain of 65536 bytes less in the file, and unchanged
// contents. The data is read once through the still open extent and once by the tool after the
// close.
TEST_F(SparseRewriteTest, ShrinkingDropsZeroGrainsAndKeepsTheData)
{
    const ShrinkCase cases[] = {{"copy", 0}, {"in place", 1}};
    for (const ShrinkCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.file("shrink.vmdk");
        // The cases share one file name, so the shrunk image of the previous case is removed
        // first.
        unlink(path.c_str());
        Fragmented("shrink.vmdk");
        std::string raw = Raw(path);
        uint64 before = FileSize(path);
        DiskLibExtent *e = nullptr;
        ASSERT_EQ(Open(path, &e), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(Run(e,
                      [&](DiskLibIOCompletion *done) {
                          return SparseShrink(e, done, nullptr, FALSE, c.mode);
                      }),
                  (DiskLibError)DISKLIB_SUCCESS);
        // Comparing to a bool keeps a failure from printing two strings of 1 MiB.
        EXPECT_EQ(ReadAll(&harness_, e) == ReadFile(raw), true);
        EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(FileSize(path), before - 65536) << "the zero grain is gone";
        EXPECT_TRUE(ToolCheckClean(path));
        EXPECT_TRUE(SameAsRaw(path, raw));
    }
}

TEST_F(SparseRewriteTest, ShrinkModesAreChecked)
{
    std::string path = Fragmented("modes.vmdk");
    DiskLibExtent *e = nullptr;
    ASSERT_EQ(Open(path, &e), (DiskLibError)DISKLIB_SUCCESS);
    // This completion has no callback. It suits these calls because both must be refused through
    // the return value.
    DiskLibIOCompletion c = {};
    {
        // The inner block ends this capture before the next one begins, so the second message is
        // looked for in the output of the second call alone.
        LogCapture log;
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(SparseShrink(e, &c, nullptr, TRUE, 1)),
                  (uint32)DISKLIB_INVAL);
        EXPECT_NE(log.text().find("SHRINK_IN_PLACE not implemented for child links."),
                  std::string::npos);
    }
    LogCapture log;
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(SparseShrink(e, &c, nullptr, FALSE, 3)), (uint32)DISKLIB_INVAL);
    EXPECT_NE(log.text().find("invalid mode parameter."), std::string::npos);
    SparseClose(e);
}

// With zeroed_grain=on the tool sets the flag that SPARSEFLAG_MAGIC_GTE tests. Shrinking by copy
// clears it, and the version falls to 1 because no remaining flag needs a newer one.
TEST_F(SparseRewriteTest, ACopiedBaseDiskLosesTheZeroGrainFlag)
{
    std::string path = dir_.file("magic.vmdk");
    RunTool("qemu-img create -q -f vmdk -o zeroed_grain=on " + Quote(path) + " 1M");
    RunTool("qemu-io -f vmdk -c 'write -P 0xc1 0 64k' " + Quote(path) + " >/dev/null");
    std::string raw = Raw(path);
    DiskLibExtent *e = nullptr;
    ASSERT_EQ(Open(path, &e), (DiskLibError)DISKLIB_SUCCESS);
    LogCapture log;
    EXPECT_EQ(Run(e, [&](DiskLibIOCompletion *c) { return SparseShrink(e, c, nullptr, FALSE, 0); }),
              (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_NE(log.text().find("Removed MAGIC_GTE from older sparse base disk."), std::string::npos);
    EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
    // The header is read from the file after the close, so the test sees what was stored and not
    // the state in memory.
    SparseHeader h;
    memcpy(&h, ReadFile(path).data(), sizeof h);
    EXPECT_EQ(h.flags & SPARSEFLAG_MAGIC_GTE, 0u);
    EXPECT_EQ(h.version, 1u);
    EXPECT_TRUE(SameAsRaw(path, raw));
}

// Dropping grains by a bitmap of 64-sector units: which grains stay and where the file ends.
struct DropCase {
    const char *name;
    // A grain of 128 sectors spans two units, so grain g owns units 2g and 2g + 1; grain 8 owns 16
    // and 17.
    std::vector<uint32> units;  // set bits
    std::vector<bool> kept;     // grains 0, 1, 3 and 8 (the zero grain) afterwards
    // Determines the expected file size: 128 sectors of overhead plus 128 for a grain that is
    // left. With 3 grains that is (128 + 384) * 512 = 262144 bytes.
    uint64 grainsLeft;
};

TEST_F(SparseRewriteTest, DroppedGrainsReadFromTheParentAndTheFileShrinks)
{
    // The first unit of a grain decides: unit 2 drops grain 1, while unit 1, the second half of
    // grain 0, drops nothing. Dropping a grain from the front or middle of the file must shrink it
    // just as much as dropping the last one.
    const DropCase cases[] = {
        {"none", {}, {true, true, true, true}, 4},
        {"all", {0, 2, 6, 16}, {false, false, false, false}, 0},
        {"grain 0, third in the file", {0}, {false, true, true, true}, 3},
        {"grain 1, first in the file", {2}, {true, false, true, true}, 3},
        // The file ends before a dropped last grain, so no space stays unreferenced.
        {"grain 3, last in the file", {6}, {true, true, false, true}, 3},
        {"second unit of a grain only", {1}, {true, true, true, true}, 4},
    };
    for (const DropCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.file("drop.vmdk");
        unlink(path.c_str());
        Fragmented("drop.vmdk");
        std::string raw = ReadFile(Raw(path));
        DiskLibExtent *e = nullptr;
        ASSERT_EQ(Open(path, &e), (DiskLibError)DISKLIB_SUCCESS);
        BitVector *bits = BitVector_Alloc(2048 / 64);
        for (uint32 unit : c.units) {
            BitVector_SetRange(bits, unit, 1, TRUE);
        }
        EXPECT_EQ(SparseInvalidateGrains(e, 64, nullptr, bits), (DiskLibError)DISKLIB_SUCCESS);
        BitVector_Free(bits);
        std::string data = ReadAll(&harness_, e);
        const uint64 grains[] = {0, 1, 3, 8};
        for (int i = 0; i < 4; i++) {
            // A dropped grain reads as zeros because no parent data stands behind this extent.
            // Grain 8 holds zeros anyway, so its data cannot tell whether it was dropped; the file
            // size below does.
            std::string want =
                c.kept[i] ? raw.substr(grains[i] * 65536, 65536) : std::string(65536, '\0');
            EXPECT_TRUE(data.substr(grains[i] * 65536, 65536) == want) << "grain " << grains[i];
        }
        EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(FileSize(path), (128 + c.grainsLeft * 128) * 512);
        EXPECT_TRUE(ToolCheckClean(path));
    }
}

// A unit of 256 sectors would cover two grains, so one bit could not speak for a single grain. A
// unit of 0 is refused as well.
TEST_F(SparseRewriteTest, BitmapUnitsLargerThanAGrainAreRefused)
{
    std::string path = Fragmented("units.vmdk");
    DiskLibExtent *e = nullptr;
    ASSERT_EQ(Open(path, &e), (DiskLibError)DISKLIB_SUCCESS);
    BitVector *bits = BitVector_Alloc(64);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(SparseInvalidateGrains(e, 0, nullptr, bits)),
              (uint32)DISKLIB_INVAL);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(SparseInvalidateGrains(e, 256, nullptr, bits)),
              (uint32)DISKLIB_INVAL);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(SparseMarkAllocated(e, 256, bits, nullptr)),
              (uint32)DISKLIB_INVAL);
    BitVector_Free(bits);
    SparseClose(e);
}

TEST_F(SparseRewriteTest, AllocatedGrainsAreMarkedPerUnit)
{
    std::string path = Fragmented("mark.vmdk");
    DiskLibExtent *e = nullptr;
    ASSERT_EQ(Open(path, &e, DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_BUFFERED),
              (DiskLibError)DISKLIB_SUCCESS);
    BitVector *bits = BitVector_Alloc(2048 / 64);
    uint64 overhead = 0;
    EXPECT_EQ(SparseMarkAllocated(e, 64, bits, &overhead), (DiskLibError)DISKLIB_SUCCESS);
    // The overhead is in sectors and covers what lies before the first grain.
    EXPECT_EQ(overhead, 128u);
    std::vector<uint32> set;
    // The 2048 sectors make 32 units of 64, which fit in the first word of the vector.
    for (uint32 i = 0; i < 32; i++) {
        if ((bits->words[0] >> i) & 1) {
            set.push_back(i);
        }
    }
    // Grains 0, 1, 3 and 8 mark two units apiece. The zero grain 8 counts too, since it takes up
    // space in the file.
    EXPECT_EQ(set, (std::vector<uint32>{0, 1, 2, 3, 6, 7, 16, 17}));
    BitVector_Free(bits);
    uint64 sectors = 0;
    EXPECT_TRUE(SparseGetDataSize(nullptr, e, &sectors));
    // The data size leaves out the 128 sectors of overhead, whereas info->allocated below is the
    // size of the whole file in bytes.
    EXPECT_EQ(sectors, 4 * 128u);
    DiskLibExtentInfo *info = nullptr;
    ASSERT_EQ(SparseGetInfo(e, &info), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(info->size, 2048u);
    EXPECT_EQ(info->grainSize, 128);
    EXPECT_EQ(info->allocated, FileSize(path));
    DiskLibExtentInfoFree(info);
    SparseClose(e);
}

// A grain follows its neighbour when its sector is exactly 128 higher. In 1024, 1280, 1152 neither
// step is +128 (they are +256 and -128), which makes 2 fragmented grains out of 3.
TEST_F(SparseRewriteTest, FragmentationCountsGrainsThatDoNotFollowTheirNeighbour)
{
    struct Case {
        std::vector<uint32> entries;
        int32 fragmented, allocated;
    } cases[] = {
        {{1024, 1152, 1280}, 0, 3},
        {{1024, 1280, 1152}, 2, 3},
        {{}, 0, 0},
    };
    for (const Case &c : cases) {
        std::string path = dir_.file("frag.vmdk");
        unlink(path.c_str());
        ASSERT_EQ(Create(path, 8192), (DiskLibError)DISKLIB_SUCCESS);
        SparseHeader h;
        memcpy(&h, ReadFile(path).data(), sizeof h);
        for (size_t i = 0; i < c.entries.size(); i++) {
            // The capacity of 8192 sectors is 64 grains, so one table is enough and the directory
            // fills one sector; the table starts right after it. Its 4-byte entries are the sector
            // numbers of the grains.
            PatchU32(path, (h.gdOffset + 1) * 512 + i * 4, c.entries[i]);
        }
        DiskLibExtent *e = nullptr;
        ASSERT_EQ(Open(path, &e, DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_BUFFERED),
                  (DiskLibError)DISKLIB_SUCCESS);
        LogCapture log;
        // Starting from -1 shows that both outputs are set even when there is nothing to count.
        int32 fragmented = -1, allocated = -1;
        EXPECT_EQ(SparseFragmentation(e, &fragmented, &allocated), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(fragmented, c.fragmented);
        EXPECT_EQ(allocated, c.allocated);
        // Without an allocated grain there is no total to take a percentage of, and the log must
        // still say 0%.
        if (c.entries.empty()) {
            EXPECT_NE(log.text().find("FRAGMENTATION=0%"), std::string::npos);
        }
        SparseClose(e);
    }
}

TEST_F(SparseRewriteTest, CompressedDataSizeCountsWholeGrains)
{
    std::string path = dir_.file("size.vmdk");
    ASSERT_EQ(Create(path, 8192, 128, true), (DiskLibError)DISKLIB_SUCCESS);
    DiskLibExtent *e = nullptr;
    ASSERT_EQ(Open(path, &e), (DiskLibError)DISKLIB_SUCCESS);
    // A start value other than 0 proves that the call stores the zero itself.
    uint64 sectors = 1;
    EXPECT_TRUE(SparseGetDataSize(nullptr, e, &sectors));
    EXPECT_EQ(sectors, 0u);
    EXPECT_EQ(Write(&harness_, e, 0, Pattern(512, 1)), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(Write(&harness_, e, 256, Pattern(512, 2)), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_TRUE(SparseGetDataSize(nullptr, e, &sectors));
    // The two writes of one sector touch grains 0 and 2 (256 / 128). Both count in full, 2 * 128
    // sectors, however small their compressed data is.
    EXPECT_EQ(sectors, 256u);
    SparseClose(e);
}

}  // namespace
