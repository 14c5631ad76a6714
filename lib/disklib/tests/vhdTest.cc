/*
 * Tests reading, growing and refusing VHD images, both dynamic ones (vpcSparseExtentOps) and fixed
 * ones (vpcFlatExtentOps). The image tool creates an image, a test patches bytes or writes through
 * the extent, and the result is compared with the tool's raw conversion, with expected contents
 * kept in memory, or with fields read directly from the file. Byte offsets in the patches follow
 * the dynamic layout: a footer copy at 0, the header at 512, then the block table, the blocks and
 * the footer in the last sector. VhdDeferredTest swaps in a test I/O manager, so that requests can
 * be held back or made to fail in the middle of an allocation.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "aioMgrTest.h"
#include "bitvector.h"
#include "fileIO.h"
#include "foreignExtent.h"
#include "foreignHarness.h"
#include "logCapture.h"
#include "testSupport.h"
#include "vhd.h"

using namespace ombrix::test;
using namespace foreign_test;

namespace {

const uint64 kBlockSectors = 4096;  // 2 MiB blocks, as the image tool writes them

// The size is in bytes, or 0 for a file that cannot be examined.
uint64 FileSize(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (uint64)st.st_size : 0;
}

// Returns fewer bytes than asked for at the end of the file and an empty string beyond it, so
// callers that decode the result must ask for a range that exists.
std::string ReadAt(const std::string &path, uint64 offset, size_t bytes)
{
    std::string all = ReadFile(path);
    return offset < all.size() ? all.substr(offset, bytes) : "";
}

void PatchFile(const std::string &path, uint64 offset, const std::string &bytes)
{
    // Opening for input and output keeps the contents; output alone would empty the file before
    // the write.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((std::streamoff)offset);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

// Numbers in this format are big-endian. The length is passed to the string explicitly because the
// bytes may contain zeros.
std::string Be32(uint32 v)
{
    uint8 b[4];
    ForeignPutBe32(b, v);
    return std::string((char *)b, 4);
}

std::string Be64(uint64 v)
{
    uint8 b[8];
    ForeignPutBe64(b, v);
    return std::string((char *)b, 8);
}

// Works for ASCII alone, where the second byte of a unit is 0: 'b' becomes 00 62 in big-endian
// order and 62 00 otherwise. The tests need both, since the parent name in the header is
// big-endian and the locator data little-endian.
std::string Utf16(const std::string &ascii, bool bigEndian)
{
    std::string out;
    for (char c : ascii) {
        out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
}

// Leaves a footer of 511 bytes, which the readers have to accept.
std::string FooterOneByteShort(const std::string &path)
{
    std::string contents = ReadFile(path);
    return contents.substr(0, contents.size() - 1);
}

// The image with its footer's creator and current size changed and its checksum made anew.
std::string WithFooter(std::string image, const char creator[4], int64 currentDelta)
{
    // The footer is the last 512 bytes. In it the creator is at 28, the current size at 48 and the
    // checksum at 64.
    size_t at = image.size() - 512;
    image.replace(at + 28, 4, creator, 4);
    uint64 current = 0;
    for (int i = 0; i < 8; i++) {
        current = current << 8 | (uint8)image[at + 48 + i];
    }
    // The delta is in bytes. A negative one works as well, because unsigned addition wraps around
    // to the smaller size.
    current += currentDelta;
    for (int i = 7; i >= 0; i--) {
        image[at + 48 + i] = (char)(current & 0xFF);
        current >>= 8;
    }
    // The checksum is the complement of the sum of the footer's bytes, counted with its own field
    // as zero, so the old value must be cleared before adding up.
    image.replace(at + 64, 4, 4, '\0');
    uint32 sum = 0;
    for (size_t i = at; i < image.size(); i++) {
        sum += (uint8)image[i];
    }
    sum = ~sum;
    for (int i = 3; i >= 0; i--) {
        image[at + 64 + i] = (char)(sum & 0xFF);
        sum >>= 8;
    }
    return image;
}

// The 8 MiB images made here have 16384 sectors, which are four blocks of 4096.
class VhdTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    // A qemu-made image of 8 MiB (subformat dynamic or fixed) with the given writes.
    std::string MakeImage(const std::string &name, const std::string &subformat,
                          const std::string &writes = "")
    {
        std::string path = dir_.file(name);
        // Without force_size the tool rounds the size to a disk geometry, and the sector numbers
        // in the tests would no longer fit.
        RunTool("qemu-img create -q -f vpc -o subformat=" + subformat + ",force_size=on " + path +
                " 8M");
        if (!writes.empty()) {
            RunTool("qemu-io -f vpc " + writes + " " + path + " >/dev/null");
        }
        return path;
    }

    std::string RawOf(const std::string &path)
    {
        RunTool("qemu-img convert -f vpc -O raw " + path + " " + path + ".raw");
        return ReadFile(path + ".raw");
    }

    // The name goes in quotes and is resolved against the test directory. Buffered I/O is the
    // default; VhdDeferredTest passes 0 to reach the unbuffered manager that it replaces.
    DiskLibError Open(const DiskLibExtentOps &ops, const std::string &name, DiskLibExtent **e,
                      uint32 flags = DISKLIB_OPEN_BUFFERED)
    {
        std::string location = "\"" + name + "\"";
        return ops.Open(flags, 2, location.c_str(), dir_.path().c_str(),
                        sizeof(DiskLibExtentNode), 0, 0, NULL, e);
    }

    // The whole disk read in pieces that cross block boundaries.
    std::string ReadAll(DiskLibExtent *e, uint64 sectors)
    {
        std::string all;
        for (uint64 s = 0; s < sectors;) {
            // A block has 4096 sectors, so steps of 1000 do not line up with it: the piece from
            // 4000 to 4999 needs data from two blocks.
            uint64 n = std::min<uint64>(1000, sectors - s);
            // The filler is not zero, so sectors that a read leaves untouched show up in the
            // comparison.
            std::string piece(n * 512, 'x');
            EXPECT_EQ(Transfer(e, true, s, &piece), 0u) << "at sector " << s;
            all += piece;
            s += n;
        }
        return all;
    }

    // Reads the table from the file itself, which shows what was stored and not what the extent
    // remembers. The header at 512 has the table's offset at byte 16; an entry is a big-endian
    // sector number of 4 bytes.
    uint32 FileBatEntry(const std::string &path, uint32 block)
    {
        std::string header = ReadAt(path, 512, 1024);
        uint64 table = ForeignGetBe64((const uint8 *)header.data() + 16);
        return ForeignGetBe32((const uint8 *)ReadAt(path, table + block * 4, 4).data());
    }

    TempDir dir_;
};

TEST_F(VhdTest, ImagesReadLikeTheToolsRawConversion)
{
    // The second write runs from 2044k to 2052k across the boundary between blocks 0 and 1, and
    // the third one covers the last 4 KiB of the disk.
    const std::string writes =
        "-c 'write -P 0x44 3M 64k' -c 'write -P 0x45 2044k 8k' -c 'write -P 0x46 8188k 4k'";
    struct Case {
        const char *subformat;
        const DiskLibExtentOps *ops;
    } cases[] = {{"dynamic", &vpcSparseExtentOps}, {"fixed", &vpcFlatExtentOps}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subformat);
        std::string name = std::string(c.subformat) + ".vhd";
        std::string path = MakeImage(name, c.subformat, writes);
        std::string raw = RawOf(path);
        uint64 before = FileSize(path);
        DiskLibExtent *e;
        ASSERT_EQ(Open(*c.ops, name, &e), 0u);
        DiskLibExtentInfo *info;
        ASSERT_EQ(c.ops->GetInfo(e, &info), 0u);
        EXPECT_EQ(info->size, raw.size() / 512);
        EXPECT_EQ(info->allocated, before);
        DiskLibExtentInfoFree(info);
        // Compared as a bool, because a failure would otherwise print two strings of 8 MiB.
        EXPECT_TRUE(ReadAll(e, raw.size() / 512) == raw);
        c.ops->Close(e);
        // Opening, reading and closing must leave the file size alone.
        EXPECT_EQ(FileSize(path), before);
    }
}

TEST_F(VhdTest, DynamicSpansFollowTheBitmaps)
{
    MakeImage("d.vhd", "dynamic");
    DiskLibExtent *e;
    ASSERT_EQ(Open(vpcSparseExtentOps, "d.vhd", &e), 0u);
    std::string ones(4096, '\1');
    ASSERT_EQ(Transfer(e, false, kBlockSectors, &ones), 0u);
    TestLink link = {};
    // Block 0 unallocated; block 1: 8 present sectors, then absent ones.
    std::string data(8192 * 512, 'x');
    // The read covers sectors 4088 to 12279: 8 in the unallocated block 0, 8 written ones, the
    // other 4088 of block 1, and 4088 in the unallocated block 2. A sector whose bit is clear
    // inside an allocated block is reported as ZERO, an unallocated block as ABSENT.
    ASSERT_EQ(Transfer(e, true, kBlockSectors - 8, &data, &link), 0u);
    EXPECT_EQ(link.modes, (std::vector<int32>{DISKLIB_SPAN_ABSENT, DISKLIB_SPAN_PRESENT,
                                              DISKLIB_SPAN_ZERO, DISKLIB_SPAN_ABSENT}));
    EXPECT_EQ(data.substr(0, 8 * 512), std::string(8 * 512, '\0'));
    EXPECT_EQ(data.substr(8 * 512, 4096), std::string(4096, '\1'));
    vpcSparseExtentOps.Close(e);
}

// A new block takes the place of the footer, and the footer is written again behind it. The table
// entry must therefore be the old footer's sector, and the footer itself must stay the same byte
// for byte.
TEST_F(VhdTest, FirstWriteAppendsTheBlockAndMovesTheFooter)
{
    std::string path = MakeImage("g.vhd", "dynamic");
    std::string expected(8 << 20, '\0');
    uint64 sizeBefore = FileSize(path);
    // Sectors count from 0, so the footer's number is one less than the size in sectors.
    uint64 oldFooterSector = sizeBefore / 512 - 1;
    std::string footerBefore = ReadAt(path, sizeBefore - 512, 512);
    DiskLibExtent *e;
    ASSERT_EQ(Open(vpcSparseExtentOps, "g.vhd", &e), 0u);

    std::string one(512, 'A');
    uint64 sector = kBlockSectors + 1000;
    ASSERT_EQ(Transfer(e, false, sector, &one), 0u);
    expected.replace(sector * 512, 512, one);
    // A block grows the file by 4097 sectors: one for the bitmap, with one bit for a sector (4096
    // / 8 = 512 bytes), and 4096 for data.
    EXPECT_EQ(FileSize(path), sizeBefore + 4097 * 512);
    EXPECT_EQ(FileBatEntry(path, 1), oldFooterSector);
    EXPECT_EQ(FileBatEntry(path, 0), VHD_BAT_UNUSED);
    EXPECT_EQ(ReadAt(path, FileSize(path) - 512, 512), footerBefore);

    // A second write into the same block's absent sectors stays in place.
    std::string two(3 * 512, 'B');
    // Sector 5097 between the two writes stays unwritten and must still read as zeros.
    ASSERT_EQ(Transfer(e, false, sector + 2, &two), 0u);
    expected.replace((sector + 2) * 512, two.size(), two);
    EXPECT_EQ(FileSize(path), sizeBefore + 4097 * 512);

    EXPECT_TRUE(ReadAll(e, 8 << 11) == expected);
    // Only the chunk that holds the written sectors counts as allocated.
    BitVector *chunks = BitVector_Alloc(128);
    ASSERT_EQ(vpcSparseExtentOps.MarkAllocated(e, 128, chunks, NULL), 0u);
    uint32 first = 0;
    ASSERT_TRUE(BitVector_NextBit(chunks, 0, TRUE, &first));
    EXPECT_EQ(first, sector / 128);
    EXPECT_FALSE(BitVector_NextBit(chunks, first + 1, TRUE, &first));
    BitVector_Free(chunks);
    vpcSparseExtentOps.Close(e);

    AIOMgrHandle *aio;
    ASSERT_TRUE(AIOMGR_IS_SUCCESS(
        AIOMgr_Open(&aio, path.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, "Simple")));
    EXPECT_TRUE(VpcSparse_IsDynamicVhd(aio));
    AIOMgr_Close(aio);
    // The tool compares after the extent is closed, with a raw file built from the contents
    // tracked in memory.
    std::ofstream(path + ".want", std::ios::binary) << expected;
    EXPECT_EQ(RunToolLine("qemu-img compare -f vpc -F raw " + path + " " + path + ".want"),
              "Images are identical.");
}

// Unbuffered extents opened in these tests run on the test manager, which counts calls and can
// hold them back or fail them.
class VhdDeferredTest : public VhdTest {
protected:
    void SetUp() override
    {
        VhdTest::SetUp();
        // The manager is registered before the tunable names it, and teardown goes the other way
        // round, so the tunable does not name a manager that is not registered.
        AIOMgrTest_Register();
        DiskLib_Tunables()->unbufAioMgr = "Test";
    }
    void TearDown() override
    {
        DiskLib_Tunables()->unbufAioMgr = "Unbuf";
        AIOMgrTest_Unregister();
        VhdTest::TearDown();
    }
};

TEST_F(VhdDeferredTest, SecondWriteWaitsForTheAllocation)
{
    std::string path = MakeImage("w.vhd", "dynamic");
    uint64 sizeBefore = FileSize(path);
    DiskLibExtent *e;
    ASSERT_EQ(Open(vpcSparseExtentOps, "w.vhd", &e, 0), 0u);
    AIOMgrTestConfig *config = AIOMgrTest_Config();
    // Set after the open, so the reads of the open itself finish without help.
    config->defer = TRUE;
    int writesBefore = config->writeCalls;
    TestLink link = {};
    std::string a(512, 'a'), b(1024, 'b');
    // Both requests need the unallocated block 0. If the second did not wait, it could allocate
    // the block a second time and one of the writes would be lost.
    Request first(&link, e, false, 10, &a);
    Request second(&link, e, false, 20, &b);
    EXPECT_EQ(AIOMgrTest_Pending(), 1);  // the new block; the second request waits
    // Completing one operation may queue the next step, so the loop asks for the pending count
    // again until nothing is left.
    while (AIOMgrTest_Pending() > 0) {
        AIOMgrTest_Complete(0);
    }
    EXPECT_EQ(first.done.calls, 1);
    EXPECT_EQ(second.done.calls, 1);
    EXPECT_EQ(first.done.result, 0u);
    EXPECT_EQ(second.done.result, 0u);
    // Block with footer, table, then the second request's data and bitmap in place.
    EXPECT_EQ(config->writeCalls - writesBefore, 4);
    // From here on I/O completes by itself again, as the read below needs.
    config->defer = FALSE;
    EXPECT_EQ(FileSize(path), sizeBefore + 4097 * 512);
    // The 30 sectors hold both writes, at 10 and at 20 to 21, and show that the ones before the
    // first write read as zeros.
    std::string back(30 * 512, 'x');
    ASSERT_EQ(Transfer(e, true, 0, &back), 0u);
    EXPECT_EQ(back.substr(10 * 512, 512), a);
    EXPECT_EQ(back.substr(20 * 512, 1024), b);
    EXPECT_EQ(back.substr(0, 10 * 512), std::string(10 * 512, '\0'));
    vpcSparseExtentOps.Close(e);
}

TEST_F(VhdDeferredTest, FailedBlockWriteLeavesTheBlockUnallocated)
{
    LogCapture log;
    std::string path = MakeImage("f.vhd", "dynamic");
    uint64 sizeBefore = FileSize(path);
    std::string fileBefore = ReadFile(path);
    DiskLibExtent *e;
    ASSERT_EQ(Open(vpcSparseExtentOps, "f.vhd", &e, 0), 0u);
    AIOMgrTestConfig *config = AIOMgrTest_Config();
    // The next call that is queued fails, and that is the write of the new block with its footer.
    config->failQueueCall = config->queueCalls + 1;
    config->failResult = AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, 28);
    std::string a(512, 'a');
    EXPECT_NE(Transfer(e, false, 7, &a), 0u);
    EXPECT_TRUE(log.contains("failed to grow disk"));
    // Nothing may have changed in the file, and the block must still count as unallocated when it
    // is read.
    EXPECT_TRUE(ReadFile(path) == fileBefore);
    std::string back(512, 'x');
    ASSERT_EQ(Transfer(e, true, 7, &back), 0u);
    EXPECT_EQ(back, std::string(512, '\0'));

    // The next write allocates the block again where the footer was.
    ASSERT_EQ(Transfer(e, false, 7, &a), 0u);
    EXPECT_EQ(FileSize(path), sizeBefore + 4097 * 512);
    // The failed attempt must not use up space: the block goes to the same sector that the first
    // attempt would have taken.
    EXPECT_EQ(FileBatEntry(path, 0), sizeBefore / 512 - 1);
    ASSERT_EQ(Transfer(e, true, 7, &back), 0u);
    EXPECT_EQ(back, a);
    vpcSparseExtentOps.Close(e);
}

// Detection and opening are checked apart because they look at different things. Detection fails
// if either the trailing footer or its copy at the front is unsuitable, but accepts a bad block
// table. Opening works from the front copy without a trailing footer and refuses a bad table.
TEST_F(VhdTest, DamagedDynamicImagesAreRefused)
{
    // The offsets point into the footer copy and the header: 60 is the disk type, 528 the table
    // offset, 540 the number of table entries and 544 the block size. A length of 1535 is one byte
    // short of the copy plus header (512 + 1024). One table entry is too few for the four blocks
    // of 8 MiB.
    struct Case {
        const char *name;
        void (*damage)(const std::string &path);
        DiskLibError openCategory;  // 0: opens
        bool detected;
        const char *logged;
    } cases[] = {
        {"short", [](const std::string &p) { (void)truncate(p.c_str(), 1535); }, DISKLIB_INVAL,
         false, NULL},
        {"1 MiB blocks", [](const std::string &p) { PatchFile(p, 544, Be32(0x100000)); },
         DISKLIB_INVALIDDISK, false, "100000 (1048576) is not a valid block size"},
        {"no trailing footer",
         [](const std::string &p) { PatchFile(p, FileSize(p) - 512, std::string(512, '\0')); },
         0, false, "The VHD specified is a split file. Not supported"},
        {"511-byte footer", [](const std::string &p) { (void)truncate(p.c_str(), FileSize(p) - 1); },
         0, true, NULL},
        {"table beyond the end", [](const std::string &p) { PatchFile(p, 528, Be64(1ull << 40)); },
         DISKLIB_INVALIDDISK, true, "Reading VpcSparseCacheClumpTable Failed."},
        {"table too small", [](const std::string &p) { PatchFile(p, 540, Be32(1)); },
         DISKLIB_INVALIDDISK, true, "Reading VpcSparseCacheClumpTable Failed."},
        {"fixed footer copy", [](const std::string &p) { PatchFile(p, 60, Be32(2)); },
         DISKLIB_INVALIDDISK, false, "Failed to load header."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::string path = MakeImage("bad.vhd", "dynamic", "-c 'write -P 7 0 4k'");
        c.damage(path);
        std::string contents = ReadFile(path);
        AIOMgrHandle *aio;
        ASSERT_TRUE(AIOMGR_IS_SUCCESS(
            AIOMgr_Open(&aio, path.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, "Simple")));
        EXPECT_EQ(VpcSparse_IsDynamicVhd(aio), c.detected);
        AIOMgr_Close(aio);
        DiskLibExtent *e = NULL;
        DiskLibError err = Open(vpcSparseExtentOps, "bad.vhd", &e);
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(err), (uint32)c.openCategory);
        if (c.logged != NULL) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        // An image that opens despite the damage must still give the right data.
        if (e != NULL) {
            std::string sector(512, 'x');
            EXPECT_EQ(Transfer(e, true, 0, &sector), 0u);
            EXPECT_EQ(sector, std::string(512, '\7'));
            vpcSparseExtentOps.Close(e);
        }
        // Neither detection nor a refused or successful open may write to the file.
        EXPECT_TRUE(ReadFile(path) == contents);
        unlink(path.c_str());
    }
}

// A dynamic image turned into a child: footer type 4, a parent name and two locators whose
// data lies in the header's reserved bytes.
TEST_F(VhdTest, DifferencingImageNamesItsParent)
{
    mkdir(dir_.file("sub").c_str(), 0700);
    std::string path = MakeImage("sub/child.vhd", "dynamic");
    uint64 size = FileSize(path);
    // The type is changed in the front copy and in the trailing footer, so that the two agree.
    for (uint64 footer : {(uint64)0, size - 512}) {
        PatchFile(path, footer + 60, Be32(VHD_TYPE_DIFFERENCING));
    }
    // The parent name is a field of the header, at byte 64 after 512.
    PatchFile(path, 576, Utf16("base.vhd", true));
    std::string absolute = Utf16("/vm/abs/base.vhd", false);
    std::string relative = Utf16("../rel/base.vhd", false);
    // Builds a locator of 24 bytes: code, space, data length, a zero field and the offset of the
    // data in the file.
    auto locator = [](uint32 code, uint32 length, uint64 offset) {
        return Be32(code) + Be32(512) + Be32(length) + Be32(0) + Be64(offset);
    };
    // The first locator has the absolute path and the second the relative one. Their data, 32
    // bytes at 1280 and 30 bytes at 1400, does not overlap and ends before the header does at
    // 1536.
    PatchFile(path, 1088,
              locator(0x57326b75, absolute.size(), 1280) + locator(0x57327275, relative.size(), 1400));
    PatchFile(path, 1280, absolute);
    PatchFile(path, 1400, relative);

    DiskLibExtent *e;
    ASSERT_EQ(Open(vpcSparseExtentOps, "sub/child.vhd", &e), 0u);
    LegacyDiskInfo info;
    ASSERT_EQ(vpcSparseExtentOps.GetLegacyInfo(e, &info), 0u);
    EXPECT_TRUE(info.hasParent);
    // The relative locator wins although it comes second, and it is resolved against the child's
    // own directory and not the directory given to Open.
    EXPECT_EQ(TakeString(info.parentFileName), dir_.file("sub/../rel/base.vhd"));

    // Absent sectors of a child come from its parent.
    TestLink link = {};
    std::string data(512, 'x');
    ASSERT_EQ(Transfer(e, true, 0, &data, &link), 0u);
    EXPECT_EQ(link.modes, std::vector<int32>{DISKLIB_SPAN_ABSENT});
    vpcSparseExtentOps.Close(e);

    // Without a readable relative locator the absolute one counts; without both, the name.
    PatchFile(path, 1088 + 24 + 8, Be32(3));  // odd length: unreadable
    ASSERT_EQ(Open(vpcSparseExtentOps, "sub/child.vhd", &e, DISKLIB_OPEN_BUFFERED | DISKLIB_OPEN_NO_IO), 0u);
    ASSERT_EQ(vpcSparseExtentOps.GetLegacyInfo(e, &info), 0u);
    EXPECT_EQ(TakeString(info.parentFileName), "/vm/abs/base.vhd");
    vpcSparseExtentOps.Close(e);
    // Clears the first locator completely and the code of the second, which leaves the name in the
    // header. It is returned as it stands, without a directory.
    PatchFile(path, 1088, Be32(0) + std::string(20, '\0') + Be32(0));
    ASSERT_EQ(Open(vpcSparseExtentOps, "sub/child.vhd", &e), 0u);
    ASSERT_EQ(vpcSparseExtentOps.GetLegacyInfo(e, &info), 0u);
    EXPECT_EQ(TakeString(info.parentFileName), "base.vhd");
    vpcSparseExtentOps.Close(e);
}

// The number of sectors per track steps up with the size: 20480 / 17 / 4 gives 301 cylinders, and
// 400000 / 31 / 16 gives 806, with fractions dropped. 66059280 is exactly 65535 * 16 * 63 and
// already uses 255. The largest case stops at 65535 cylinders, although the disk has more sectors
// than that geometry can address.
TEST_F(VhdTest, GeometryFollowsTheFormatsTable)
{
    struct Case {
        uint64 sectors;
        int32 cylinders, heads, perTrack;
    } cases[] = {
        {4194304, 4161, 16, 63},        {20480, 301, 4, 17},
        {66059280, 16191, 16, 255},     {300000000, 65535, 16, 255},
        {1000000, 992, 16, 63},         {400000, 806, 16, 31},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sectors);
        int32 cyl, heads, spt;
        VpcChsGeometry(c.sectors, &cyl, &heads, &spt);
        EXPECT_EQ(cyl, c.cylinders);
        EXPECT_EQ(heads, c.heads);
        EXPECT_EQ(spt, c.perTrack);
    }
}

// A fixed image's capacity is what the disk tool reads from it, whichever way its creator
// sized it: by its geometry (a smaller current size loses no sector) or by its footer.
TEST_F(VhdTest, FixedCapacityMatchesTheTool)
{
    std::string base = dir_.file("base.vhd");
    RunTool("qemu-img create -q -f vpc -o subformat=fixed " + base + " 1M");
    // The creator decides which size counts, and the tool treats the names differently. A delta of
    // -300 makes a current size that is no multiple of 512.
    struct Case {
        const char *creator;
        int64 currentDelta;
    } cases[] = {
        {"qemu", 0},     {"vpc ", -512}, {"vpc ", -300},
        {"vs  ", -1024}, {"win ", -300}, {"qem2", -512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.creator) + " " + std::to_string(c.currentDelta));
        std::string path =
            dir_.write("case.vhd", WithFooter(ReadFile(base), c.creator, c.currentDelta));
        // The length of the tool's raw output is the expected value, so the test does not repeat
        // the rule itself.
        uint64 toolSectors = RawOf(path).size() / 512;
        DiskLibExtent *e;
        ASSERT_EQ(Open(vpcFlatExtentOps, "case.vhd", &e), 0u);
        LegacyDiskInfo info;
        ASSERT_EQ(vpcFlatExtentOps.GetLegacyInfo(e, &info), 0u);
        EXPECT_EQ(info.capacity, toolSectors);
        vpcFlatExtentOps.Close(e);
    }
}

TEST_F(VhdTest, FixedImages)
{
    std::string big = dir_.file("big.vhd");
    RunTool("qemu-img create -q -f vpc -o subformat=fixed,force_size=on " + big + " 2G");
    DiskLibExtent *e;
    ASSERT_EQ(Open(vpcFlatExtentOps, "big.vhd", &e), 0u);
    LegacyDiskInfo info;
    ASSERT_EQ(vpcFlatExtentOps.GetLegacyInfo(e, &info), 0u);
    // The capacity is the real size and not the product of the geometry: 4161 * 16 * 63 is
    // 4194288, which is 16 sectors less.
    EXPECT_EQ(info.capacity, 4194304u);
    EXPECT_EQ(info.cylinders, 4161);
    EXPECT_EQ(info.heads, 16);
    EXPECT_EQ(info.sectors, 63);
    EXPECT_FALSE(info.hasParent);
    // The footer is not part of the disk.
    std::string past(512, 'x');
    EXPECT_NE(Transfer(e, false, 4194304, &past), 0u);
    vpcFlatExtentOps.Close(e);

    // A file shorter than a footer is an invalid argument, while one without a fixed footer is an
    // invalid disk. A footer that lacks its last byte is still detected and opened.
    struct Case {
        const char *name;
        std::string contents;
        bool fixed;
        uint32 openCategory;
    } cases[] = {
        {"tiny", std::string(511, '\0'), false, DISKLIB_INVAL},
        {"dynamic", ReadFile(MakeImage("d.vhd", "dynamic")), false, DISKLIB_INVALIDDISK},
        {"511-byte footer", FooterOneByteShort(MakeImage("o.vhd", "fixed")), true, 0},
        {"garbage", std::string(4096, 'g'), false, DISKLIB_INVALIDDISK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.write("case.vhd", c.contents);
        AIOMgrHandle *aio;
        ASSERT_TRUE(AIOMGR_IS_SUCCESS(
            AIOMgr_Open(&aio, path.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, "Simple")));
        EXPECT_EQ(VpcFlat_IsFixedVhd(aio), c.fixed);
        AIOMgr_Close(aio);
        DiskLibExtent *x = NULL;
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(Open(vpcFlatExtentOps, "case.vhd", &x)), c.openCategory);
        if (x != NULL) {
            vpcFlatExtentOps.Close(x);
        }
    }
}

}  // namespace
