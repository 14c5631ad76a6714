/*
 * Checks the reader for sparse Parallels images against images built in memory, whose disk content
 * is known byte for byte. ParallelsImage yields both the file and the raw disk it stands for; a
 * test writes the file to the fixture's temporary directory, opens it as an extent and compares
 * what Transfer() returns with the raw form. Damaged headers, file naming, sector mapping and the
 * description of bundle members have tests of their own. The last tests cover the NBD back end's
 * errors and names, and the operation tables of four back ends.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bitvector.h"
#include "fileIO.h"
#include "foreignHarness.h"
#include "logCapture.h"
#include "nbd.h"
#include "parallels.h"
#include "testSupport.h"
#include "vhd.h"

using namespace ombrix::test;
using namespace foreign_test;

namespace {

// Least significant byte first, whatever the host's order: 0x01020304 gives the bytes 04 03 02 01.
// Building from a character list keeps zero bytes, which a C string would cut off.
std::string Le32(uint32 v)
{
    return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
}

// A single-file image: heads x cylinders blocks of sectorsPerBlock sectors; the blocks named
// in filled are stored (in that order), filled with their index + 1.
struct ParallelsImage {
    uint32 heads = 2, cylinders = 4, sectorsPerBlock = 63;
    // Not in ascending order, so that file order and disk order differ and a reader that ignored
    // the table would return wrong data.
    std::vector<uint32> filled = {1, 5, 2};
    uint32 blockCount() const { return heads * cylinders; }
    uint32 totalSectors() const { return blockCount() * sectorsPerBlock; }

    // Lays out header, table and data as one string. With the defaults, header and table take 64 +
    // 32 = 96 bytes, so dataStart rounds up to sector 1, and blocks 1, 5 and 2 begin at file
    // sectors 1, 64 and 127.
    std::string Bytes(std::vector<uint32> *table = nullptr) const
    {
        // An entry is the block's first sector in the file. 0 means not stored, which cannot clash
        // with a stored block because sector 0 holds the header.
        std::vector<uint32> entries(blockCount(), 0);
        uint32 dataStart = (64 + 4 * blockCount() + 511) / 512;
        for (size_t i = 0; i < filled.size(); i++) {
            entries[filled[i]] = dataStart + (uint32)i * sectorsPerBlock;
        }
        std::string out = PARALLELS_MAGIC + Le32(2) + Le32(heads) + Le32(cylinders) +
                          Le32(sectorsPerBlock) + Le32(blockCount()) + Le32(totalSectors());
        // The fields end at byte 40; the padding puts the table at byte 64, where a damage case
        // below patches it.
        out.resize(64, '\0');
        for (uint32 entry : entries) {
            out += Le32(entry);
        }
        out.resize(dataStart * 512, '\0');
        for (uint32 block : filled) {
            out += std::string(sectorsPerBlock * 512, (char)(block + 1));
        }
        if (table != nullptr) {
            *table = entries;
        }
        return out;
    }

    // The disk that Bytes() describes, in disk order: each filled block at its own index, zeros
    // elsewhere. Both methods must use the same fill byte, block + 1, or the comparisons lose
    // their meaning.
    std::string Raw() const
    {
        std::string raw(totalSectors() * 512, '\0');
        for (uint32 block : filled) {
            raw.replace(block * sectorsPerBlock * 512, sectorsPerBlock * 512,
                        std::string(sectorsPerBlock * 512, (char)(block + 1)));
        }
        return raw;
    }
};

class ParallelsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    // The name is relative to the temporary directory; length and offset count sectors. On success
    // the caller closes the extent through parallelsExtentOps.Close().
    DiskLibError Open(const std::string &name, DiskLibExtent **e, uint64 length = 0,
                      uint32 offset = 0)
    {
        return ParallelsSparse_Open(DISKLIB_OPEN_BUFFERED | DISKLIB_OPEN_READ_ONLY, name.c_str(),
                                    dir_.path().c_str(), sizeof(DiskLibExtentNode), 0, length,
                                    offset, e);
    }

    // Asks for the format through a handle of its own, closed again before returning, so it can
    // run before Open() on the same file.
    bool Probe(const std::string &path)
    {
        AIOMgrHandle *aio;
        EXPECT_TRUE(AIOMGR_IS_SUCCESS(
            AIOMgr_Open(&aio, path.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, "Simple")));
        Bool sparse = ParallelsSparse_IsSparse2x(aio);
        AIOMgr_Close(aio);
        return sparse;
    }

    TempDir dir_;
};

TEST_F(ParallelsTest, ImageReadsLikeItsContentAndTheToolsConversion)
{
    ParallelsImage image;
    std::string path = dir_.write("disk.hdd", image.Bytes());
    EXPECT_TRUE(Probe(path));
    DiskLibExtent *e;
    ASSERT_EQ(Open("disk.hdd", &e, image.totalSectors()), 0u);
    // Prefilled with a byte that no block contains, so a sector the read leaves untouched shows up
    // in the comparison.
    std::string all(image.totalSectors() * 512, 'x');
    // Collects one mode per block read: 0 where the image stores the block, 1 where it does not.
    TestLink link = {};
    ASSERT_EQ(Transfer(e, true, 0, &all, &link), 0u);
    EXPECT_TRUE(all == image.Raw());
    // Blocks 0, 1, 2, 3..4, 5, 6..7: unallocated blocks go to the parent.
    EXPECT_EQ(link.modes, (std::vector<int32>{1, 0, 0, 1, 1, 0, 1, 1}));
    // A second opinion from another implementation: were Bytes() and the reader wrong in the same
    // way, qemu-img's output would still differ from Raw().
    RunTool("qemu-img convert -f parallels -O raw " + path + " " + path + ".raw");
    EXPECT_TRUE(ReadFile(path + ".raw") == image.Raw());

    DiskLibExtentInfo *info;
    ASSERT_EQ(parallelsExtentOps.GetInfo(e, &info), 0u);
    EXPECT_EQ(info->size, image.totalSectors());
    // Counted in bytes and for stored blocks only, 3 * 63 * 512 = 96768, while the size above is
    // in sectors.
    EXPECT_EQ(info->allocated, 3u * 63 * 512);
    EXPECT_EQ(info->type, DISKLIB_EXTENT_PARALLELSSPARSE);
    DiskLibExtentInfoFree(info);
    LegacyDiskInfo legacy;
    ASSERT_EQ(parallelsExtentOps.GetLegacyInfo(e, &legacy), 0u);
    EXPECT_EQ(legacy.cylinders, 4);
    EXPECT_EQ(legacy.heads, 2);
    EXPECT_EQ(legacy.sectors, 63);
    EXPECT_FALSE(legacy.hasParent);
    BitVector *bits = BitVector_Alloc(image.blockCount());
    // One bit for each 63 sectors, that is for each block: bits 1, 2 and 5 make 2 + 4 + 32 = 0x26.
    ASSERT_EQ(parallelsExtentOps.MarkAllocated(e, 63, bits, NULL), 0u);
    EXPECT_EQ(bits->words[0], 0x26u);  // blocks 1, 2 and 5
    BitVector_Free(bits);
    parallelsExtentOps.Close(e);
}

TEST_F(ParallelsTest, AnOffsetShiftsTheImage)
{
    ParallelsImage image;
    dir_.write("disk.hdd", image.Bytes());
    DiskLibExtent *e;
    // Skipping the first 63 sectors leaves 504 - 63 = 441, so sector 0 of the extent is the start
    // of block 1.
    ASSERT_EQ(Open("disk.hdd", &e, 441, 63), 0u);
    // 100 sectors cover block 1 and the first 37 sectors of block 2. In the file these lie apart,
    // at sectors 1 and 127, so the read has to go back to the table at the boundary.
    std::string some(100 * 512, 'x');
    ASSERT_EQ(Transfer(e, true, 0, &some), 0u);
    EXPECT_TRUE(some == image.Raw().substr(63 * 512, 100 * 512));
    parallelsExtentOps.Close(e);
}

TEST_F(ParallelsTest, WritesAreRefusedAndTheFileStays)
{
    ParallelsImage image;
    std::string path = dir_.write("disk.hdd", image.Bytes());
    DiskLibExtent *e;
    ASSERT_EQ(Open("disk.hdd", &e, image.totalSectors()), 0u);
    std::string data(1024, 'w');
    // Sector 63 starts a stored block, so the refusal cannot come from the block being absent.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(Transfer(e, false, 63, &data)), (uint32)DISKLIB_RDONLY);
    EXPECT_TRUE(ReadFile(path) == image.Bytes());
    parallelsExtentOps.Close(e);
}

TEST_F(ParallelsTest, DamagedImagesAreRefused)
{
    // Each case patches a good image. The file has 1 + 3 * 63 = 190 sectors, so the entry near the
    // end becomes 190 - 62 = 128 and its block would end at 191, one sector too far. A table of
    // 0x40000000 entries takes 4 GiB, a byte count that is 0 in 32 bits.
    struct Case {
        const char *name;
        void (*damage)(std::string *bytes);
        // What Probe() answers. It is kept apart from the result of opening, since the two differ:
        // a zero block size still probes as true but does not open.
        bool sparse2x;
        uint32 openCategory;  // 0: opens
        const char *logged;
    } cases[] = {
        {"split", [](std::string *b) { b->replace(32, 4, Le32(7)); }, false, 0,
         "seems to be split. Expected blocks =8 numBlocks=7"},
        {"entry near the end",
         [](std::string *b) { b->replace(64 + 4, 4, Le32((uint32)(b->size() / 512 - 62))); }, true,
         DISKLIB_INVALIDDISK, "blockTable pointing beyond EOF"},
        {"table beyond the end", [](std::string *b) { b->replace(32, 4, Le32(0x40000000)); }, false,
         DISKLIB_INVALIDDISK, "blockTable pointing beyond EOF"},
        {"zero block size", [](std::string *b) { b->replace(28, 4, Le32(0)); }, true,
         DISKLIB_INVALIDDISK, "Failed to load header."},
        {"no magic", [](std::string *b) { (*b)[0] = 'w'; }, false, DISKLIB_INVALIDDISK,
         "Failed to load header."},
        {"header only", [](std::string *b) { b->resize(40); }, false, DISKLIB_IOMGR,
         "AIOMgr_Queue at offset=0, size=64 failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture in each round, so that a message logged for one case cannot satisfy the
        // next.
        LogCapture log;
        std::string bytes = ParallelsImage().Bytes();
        c.damage(&bytes);
        std::string path = dir_.write("bad.hdd", bytes);
        EXPECT_EQ(Probe(path), c.sparse2x);
        DiskLibExtent *e = NULL;
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(Open("bad.hdd", &e, 504)), c.openCategory);
        // Reached by the split image, which opens with a table of 7 blocks. The read of 504
        // sectors runs into block 7, from sector 441 on, for which there is no entry.
        if (e != NULL) {
            // Sectors beyond the image's own table are refused, not read from anywhere.
            std::string all(504 * 512, 'x');
            EXPECT_NE(Transfer(e, true, 0, &all), 0u);
            parallelsExtentOps.Close(e);
        }
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_TRUE(ReadFile(path) == bytes);
    }
}

TEST_F(ParallelsTest, FileKindsByExtensionAndBundle)
{
    // The contents are no images at all, so the answers can rest only on names, existence and
    // neighbouring files.
    dir_.write("a.hdd", "x");
    dir_.write("b.hds", "x");
    dir_.write("bundle/c.hds", "x");
    dir_.write("bundle/DiskDescriptor.xml", "<x/>");
    dir_.write("d.hdd.bak", "x");
    EXPECT_TRUE(ParallelsSparse_IsHddFile(dir_.file("a.hdd").c_str()));
    EXPECT_FALSE(ParallelsSparse_IsHddFile(dir_.file("d.hdd.bak").c_str()));
    EXPECT_FALSE(ParallelsSparse_IsHddFile(dir_.file("missing.hdd").c_str()));
    // Same extension as bundle/c.hds; the difference is the DiskDescriptor.xml beside the other
    // one.
    EXPECT_FALSE(ParallelsSparse_IsBundleMember(dir_.file("b.hds").c_str()));
    EXPECT_TRUE(ParallelsSparse_IsBundleMember(dir_.file("bundle/c.hds").c_str()));
    EXPECT_FALSE(ParallelsSparse_IsBundleMember(dir_.file("a.hdd").c_str()));
}

TEST_F(ParallelsTest, BundleMembersTakeTheirDescription)
{
    ParallelsImage image;
    dir_.write("b/m.hds", image.Bytes());
    dir_.write("b/DiskDescriptor.xml", "<x/>");
    DiskLibExtent *e;
    ASSERT_EQ(Open("b/m.hds", &e, image.totalSectors()), 0u);
    // Zeroed first, so the fields not set here have defined values when the description is handed
    // over.
    LegacyDiskInfo set = {};
    set.extentCount = 3;
    set.memberIndex = 0;
    set.hasParent = TRUE;
    set.parentFileName = (char *)"parent.hds";
    ASSERT_EQ(parallelsExtentOps.SetLegacyInfo(e, &set), 0u);
    LegacyDiskInfo got;
    ASSERT_EQ(parallelsExtentOps.GetLegacyInfo(e, &got), 0u);
    EXPECT_EQ(got.extentCount, 3u);
    EXPECT_TRUE(got.hasParent);
    EXPECT_EQ(TakeString(got.parentFileName), "parent.hds");
    parallelsExtentOps.Close(e);
}

// Blocks of 128 sectors: the disk library reads their sectors one after the other, the
// import's layout only their first two whole tracks of 63.
TEST(ParallelsMapTest, SectorsAreFoundInTheirBlocksByLayout)
{
    // First file sectors of three blocks, with 0 for the one not stored. Without tracks, sector
    // 260 is sector 4 of block 2: 900 + 4 = 904, with 128 - 4 = 124 sectors left in the block.
    const uint32 table[] = {100, 0, 900};
    struct Case {
        // 0 uses the whole block. With 63, only 2 * 63 = 126 of the 128 sectors count, so sector
        // 260 is sector 260 - 252 = 8 of block 2: file sector 908, run 126 - 8 = 118.
        uint32 trackSectors;
        uint64 sector, count;
        Bool found;
        // The run is cut at the end of the block or at the count asked for, whichever comes first,
        // so a caller must map again for the rest.
        uint64 fileSector, run;
    } cases[] = {
        {0, 0, 500, TRUE, 100, 128},   {0, 127, 1, TRUE, 227, 1},
        {0, 130, 10, TRUE, 0, 10},                                // a block not stored
        {0, 260, 999, TRUE, 904, 124}, {0, 384, 1, FALSE, 0, 0},  // past the table
        {63, 126, 63, TRUE, 0, 63},  // the second block starts at the third track
        {63, 252, 63, TRUE, 900, 63},  {63, 260, 200, TRUE, 908, 118},
        {63, 378, 1, FALSE, 0, 0},     {200, 0, 1, FALSE, 0, 0},  // tracks longer than a block
    };
    for (const Case &c : cases) {
        ParallelsBlockMap map = {table, 3, 128, c.trackSectors};
        uint64 fileSector = 0, run = 0;
        EXPECT_EQ(ParallelsImage_Map(&map, c.sector, c.count, &fileSector, &run), c.found)
            << c.trackSectors << "/" << c.sector;
        if (c.found) {
            EXPECT_EQ(fileSector, c.fileSector) << c.trackSectors << "/" << c.sector;
            EXPECT_EQ(run, c.run) << c.trackSectors << "/" << c.sector;
        }
    }
}

TEST(NbdTest, ClientIsAbsentAndNamesAreRecognised)
{
    ASSERT_TRUE(DiskLib_Init());
    DiskLibExtent *e = NULL;
    DiskLibError err = nbdExtentOps.Open(0, 2, "user@server.example:disk", "",
                                         sizeof(DiskLibExtentNode), 0, 0, NULL, &e);
    // The NBD code sits above the low byte: 0x1222 >> 8 is 0x12 = 18, the code looked up by number
    // below.
    EXPECT_EQ(err, 0x1222u);
    EXPECT_EQ(e, nullptr);
    EXPECT_STREQ(DiskLib_Err2String(err), "NBD_ERR_NOT_IMPLEMENTED");
    EXPECT_STREQ(Nbd_Err2MsgString(18),
                 "@&!*@*@(msg.nbd.NBD_ERR_NOT_IMPLEMENTED)NBD_ERR_NOT_IMPLEMENTED");
    EXPECT_STREQ(Nbd_Err2MsgString(20), "@&!*@*@(msg.nbd.invalid)invalid NBD error code");
    EXPECT_STREQ(Nbd_Err2String(20), "invalid NBD error code");
    // A line with a length or a place in the link is not the server's disk.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(nbdExtentOps.Open(0, 2, "a@b:c", "", 64, 5, 0, NULL, &e)),
              (uint32)DISKLIB_INVALIDDISK);
    // The accepted names have a user, an @, a host and a colon after it; the colon of a:b@c comes
    // too early and a@b has none.
    struct {
        const char *name;
        bool nbd;
    } names[] = {{"a@b:c", true},
                 {"http://user@server.example:80/d", true},
                 {"a:b@c", false},
                 {"disk.rux", false},
                 {"a@b", false}};
    for (const auto &n : names) {
        EXPECT_EQ(Nbd_IsNbdName(n.name), n.nbd) << n.name;
    }
    DiskLib_Exit();
}

TEST(ForeignOpsTest, OpenableBackEndsFillEverySlot)
{
    for (const DiskLibExtentOps *ops :
         {&vpcSparseExtentOps, &vpcFlatExtentOps, &nbdExtentOps, &parallelsExtentOps}) {
        SCOPED_TRACE(ops->name);
        // Treats the table as an array of 26 pointers that starts at Open. The operations must
        // therefore stay contiguous pointers, and the 26 has to follow when one is added or
        // removed.
        const void *const *slot = (const void *const *)&ops->Open;
        for (int i = 0; i < 26; i++) {
            EXPECT_NE(slot[i], nullptr) << "slot " << i + 1;
        }
    }
}

}  // namespace
