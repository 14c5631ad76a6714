/*
 * Checks how sparse extent headers are laid out, loaded, refused and written, for the current
 * format as well as the legacy one, and how statistics are printed. The header tests build a
 * header in memory, damage one or two fields, place it in a small file and pass that file to
 * SparseLoadHeader, which fills a SparseHeaderState or gives an error with a reason text. The
 * fixture also compares the file before and after loading, so a load that writes to it fails
 * whichever test runs it. Extents made by qemu-img serve as a check against headers that the
 * library did not write itself. The pure layout and legacy conversion tests work without a file.
 */
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include "createParam.h"
#include "fileIO.h"
#include "logCapture.h"
#include "sparse.h"
#include "sparseExtent.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// Keeps the library initialised around a test and owns the directory for its files.
class SparseHeaderTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    // Loads the header of a file with the given contents; the file must not change.
    DiskLibError Load(const std::string &contents, SparseHeaderState *state,
                      const char **reason, const char *params = NULL)
    {
        // The name is fixed, so a second Load in the same test replaces the earlier file.
        std::string path = dir_.write("extent.vmdk", contents);
        return LoadPath(path, state, reason, params);
    }
    DiskLibError LoadPath(const std::string &path, SparseHeaderState *state, const char **reason,
                          const char *params = NULL)
    {
        // Taken before the open, so the comparison after the close covers opening, loading and
        // closing.
        std::string before = ReadFile(path);
        AIOMgrHandle *aio;
        // EXPECT is used here because the ASSERT macros return without a value and so do not
        // compile in a function that returns an error.
        EXPECT_EQ(AIOMgr_Open(&aio, path.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, "Simple"),
                  0u);
        DiskLibError err = SparseLoadHeader(aio, path.c_str(), params, state, reason);
        AIOMgr_Close(aio);
        EXPECT_EQ(ReadFile(path), before);
        return err;
    }
    TempDir dir_;
};

// A valid small extent: 1 MiB capacity, grain 128, 512 entries per table.
SparseHeader ValidHeader()
{
    SparseCreateLayout layout = {2048, 128, 0, 512, FALSE, FALSE, TRUE, 0};
    SparseHeader h;
    SparseLayoutHeader(&layout, &h);
    return h;
}

// The rest of the file is zeros, which is enough because loading a header is tested here without
// reading a grain. With 128 sectors, 127 is the last valid offset.
std::string FileWith(const SparseHeader &h, size_t sectors = 128)
{
    std::string file(sectors * 512, '\0');
    memcpy(&file[0], &h, sizeof h);
    return file;
}

// The flag that needs the newest version decides: 0x5 contains 0x4 and gives 2, while 0x10005 also
// contains 0x10000 and gives 3.
TEST(SparseFormatTest, VersionFollowsTheFlags)
{
    EXPECT_EQ(SparseUtil_VersionFromFlags(0x3), 1u);
    EXPECT_EQ(SparseUtil_VersionFromFlags(0x5), 2u);
    EXPECT_EQ(SparseUtil_VersionFromFlags(0x20001), 3u);
    EXPECT_EQ(SparseUtil_VersionFromFlags(0x10005), 3u);
}

TEST(SparseFormatTest, NewExtentLayout)
{
    // 4194304 sectors are 32768 grains of 128, hence 64 tables of 512 entries. A table takes 4
    // sectors and the directory 1, so one set is 1 + 64 * 4 = 257 sectors. The redundant set
    // starts at 1, the main one at 1 + 257 = 258 and ends at 515, which is rounded up to the grain
    // multiple 640.
    SparseCreateLayout layout = {4194304, 128, 0, 512, FALSE, FALSE, TRUE, 0};
    SparseHeader h;
    SparseLayoutHeader(&layout, &h);
    // The unary plus hands the macro a plain value, so it binds no reference to a field of the
    // on-disk structure.
    EXPECT_EQ(+h.magicNumber, SPARSE_MAGICNUMBER);
    EXPECT_EQ(+h.flags, 0x3u);
    EXPECT_EQ(+h.version, 1u);
    EXPECT_EQ(+h.rgdOffset, 1u);
    EXPECT_EQ(+h.gdOffset, 258u);
    EXPECT_EQ(+h.overHead, 640u);
    EXPECT_EQ(memcmp(h.lineEndTestBytes, "\n \r\n", 4), 0);

    // The stream layout puts a descriptor of 20 sectors at sector 1 and has no redundant
    // directory, so the main directory follows at 1 + 20 = 21. The compression and marker flags
    // raise the version to 3.
    SparseCreateLayout stream = {4194304, 128, 20, 512, TRUE, FALSE, TRUE, 1};
    SparseLayoutHeader(&stream, &h);
    EXPECT_EQ(+h.flags, 0x30001u);
    EXPECT_EQ(+h.version, 3u);
    EXPECT_EQ(+h.descriptorOffset, 1u);
    EXPECT_EQ(+h.rgdOffset, 0u);
    EXPECT_EQ(+h.gdOffset, 21u);
    EXPECT_EQ(+h.compressionAlgorithm, 1);
}

// One change to a valid header, with the error category and the exact reason text it must lead to.
// Category 0 means that the header is accepted.
struct HeaderCase {
    const char *name;
    std::function<void(SparseHeader *)> change;
    uint32 category;
    const char *reason;
};

// GoogleTest finds this overload through the namespace of HeaderCase and prints the name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const HeaderCase &c, std::ostream *os)
{
    *os << c.name;
}

class HeaderChecks : public SparseHeaderTest, public testing::WithParamInterface<HeaderCase> {};

// The change is applied to a fresh valid header, so a refusal comes from that change alone.
TEST_P(HeaderChecks, RefuseOrAccept)
{
    SparseHeader h = ValidHeader();
    GetParam().change(&h);
    SparseHeaderState state;
    const char *reason;
    DiskLibError err = Load(FileWith(h), &state, &reason);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(err), GetParam().category) << reason;
    EXPECT_STREQ(reason, GetParam().reason);
}

// The values test the limits of the checks. Grain 24 is a multiple of 8 but no power of two. A
// redundant directory at 128 is the first sector after a 128-sector file. A directory offset near
// 2^64 no longer fits once turned into bytes, and a descriptor at 1 with size 2^64 - 1 adds up to
// 0, so a plain sum would pass. The compressed flag with algorithm 0 is accepted. The last case is
// refused with an empty reason, so callers cannot take an empty text as success.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderChecks,
    testing::Values(
        HeaderCase{"Valid", [](SparseHeader *) {}, 0, ""},
        HeaderCase{"Version3UnknownFlag", [](SparseHeader *h) { h->version = 3; h->flags = 0x40001; },
                   DISKLIB_UNSUPPORTEDFEATURE, "Unsupported incompatible flags."},
        HeaderCase{"Version4", [](SparseHeader *h) { h->version = 4; },
                   DISKLIB_UNSUPPORTEDDISKVERSION, "Unsupported file header version."},
        HeaderCase{"Grain4", [](SparseHeader *h) { h->grainSize = 4; }, DISKLIB_NEEDSREPAIR,
                   "Failed to check header."},
        HeaderCase{"Grain24", [](SparseHeader *h) { h->grainSize = 24; }, DISKLIB_NEEDSREPAIR,
                   "Failed to check header."},
        HeaderCase{"Grain0", [](SparseHeader *h) { h->grainSize = 0; }, DISKLIB_NEEDSREPAIR,
                   "Failed to check header."},
        HeaderCase{"GrainHuge", [](SparseHeader *h) { h->grainSize = 1ull << 40; },
                   DISKLIB_NEEDSREPAIR, "Failed to check header."},
        HeaderCase{"NoTableEntries", [](SparseHeader *h) { h->numGTEsPerGT = 0; },
                   DISKLIB_NEEDSREPAIR, "Invalid grain table size."},
        HeaderCase{"DirectoryPastTheEnd", [](SparseHeader *h) { h->gdOffset = 1000; },
                   DISKLIB_NEEDSREPAIR, "Grain directory outside the file."},
        HeaderCase{"DirectoryOffsetWraps", [](SparseHeader *h) { h->gdOffset = ~0ull - 1; },
                   DISKLIB_NEEDSREPAIR, "Grain directory outside the file."},
        HeaderCase{"RedundantPastTheEnd", [](SparseHeader *h) { h->rgdOffset = 128; },
                   DISKLIB_NEEDSREPAIR, "Grain directory outside the file."},
        HeaderCase{"HugeCapacity", [](SparseHeader *h) { h->capacity = ~0ull; },
                   DISKLIB_RAWTOOBIG, "Capacity over the 2 TiB limit of sparse extents."},
        HeaderCase{"DescriptorPastTheEnd",
                   [](SparseHeader *h) { h->descriptorOffset = 1; h->descriptorSize = ~0ull; },
                   DISKLIB_NEEDSREPAIR, "Descriptor area outside the file."},
        HeaderCase{"UnknownCompression",
                   [](SparseHeader *h) { h->version = 3; h->flags |= SPARSEFLAG_COMPRESSED; h->compressionAlgorithm = 7; },
                   DISKLIB_CMPUNSUP, "Unknown compression algorithm."},
        HeaderCase{"CompressedWithoutAlgorithm",
                   [](SparseHeader *h) { h->version = 3; h->flags |= SPARSEFLAG_COMPRESSED; }, 0, ""},
        HeaderCase{"StreamWithoutDirectory",
                   [](SparseHeader *h) { h->version = 3; h->flags |= SPARSEFLAG_MARKERS; h->gdOffset = 0; },
                   DISKLIB_NEEDSREPAIR, ""}));

// The same flag value 0x40001 is refused in a version 3 header. In version 2 the high bits are
// masked off instead, which leaves 0x1, and the load succeeds with a log message.
TEST_F(SparseHeaderTest, OldVersionsDropIncompatibleFlags)
{
    LogCapture log;
    SparseHeader h = ValidHeader();
    h.version = 2;
    h.flags = 0x40001;
    SparseHeaderState state;
    const char *reason;
    ASSERT_EQ(Load(FileWith(h), &state, &reason), 0u);
    EXPECT_EQ(+state.sparse.flags, 0x1u);
    EXPECT_TRUE(log.contains("DISKLIB-SPARSE: Dropping incompatible flags from disk whose "
                             "version pre-dates incompatible flags.\n"));
}

TEST_F(SparseHeaderTest, WrittenHeaderReadsBackAndLeavesTheRestAlone)
{
    SparseHeader h = ValidHeader();
    std::string file = FileWith(h);
    // Byte 600 lies in the second sector, just behind the header, and would change if the write
    // covered more than 512 bytes.
    file[600] = 'd';
    std::string path = dir_.write("extent.vmdk", file);
    h.uncleanShutdown = 1;
    // Reserved bytes must survive the round trip too, so a header can be rewritten without losing
    // them.
    h.reserved[10] = 0x5a;
    AIOMgrHandle *aio;
    ASSERT_EQ(AIOMgr_Open(&aio, path.c_str(), 3, FILEIO_OPEN, "Simple"), 0u);
    ASSERT_EQ(SparseWriteHeader(aio, &h), 0u);
    SparseHeader back;
    ASSERT_EQ(SparseReadHeader(aio, NULL, 0, &back), 0u);
    AIOMgr_Close(aio);
    EXPECT_EQ(memcmp(&back, &h, sizeof h), 0);
    std::string after = ReadFile(path);
    EXPECT_EQ(after.size(), file.size());
    EXPECT_EQ(after.substr(512), file.substr(512));
}

// These files count as no disk at all, which is a different error from a damaged one: an empty
// file, one with other contents, and one that ends inside the magic number.
TEST_F(SparseHeaderTest, ShortFilesWithoutMagicAreNoDisk)
{
    SparseHeaderState state;
    const char *reason;
    for (const std::string &contents : {std::string(), std::string(600, 'x'), std::string("KDM")}) {
        EXPECT_EQ(Load(contents, &state, &reason), (DiskLibError)DISKLIB_INVALIDDISK);
        EXPECT_STREQ(reason, "Failed to load header.");
    }
}

// A stream is written front to back, so its header cannot know where the directory will be. It
// says SPARSE_GD_AT_END, and the loader takes the header stored near the end instead.
TEST_F(SparseHeaderTest, StreamFooterReplacesTheHeader)
{
    SparseHeader h = ValidHeader();
    h.version = 3;
    h.flags = 0x30001;
    h.rgdOffset = 0;
    SparseHeader footer = h;
    h.gdOffset = SPARSE_GD_AT_END;
    footer.gdOffset = 5;
    std::string file = FileWith(h, 100);
    // The footer is the second last sector: number 98 in a file of 100. Its directory offset 5
    // replaces the marker, and the next free sector is the one after it, 99.
    memcpy(&file[98 * 512], &footer, sizeof footer);
    SparseHeaderState state;
    const char *reason;
    ASSERT_EQ(Load(file, &state, &reason), 0u) << reason;
    EXPECT_EQ(+state.sparse.gdOffset, 5u);
    EXPECT_EQ(state.nextFreeSector, 99u);

    // A footer that points to the end once more gives no directory either, so the load must fail
    // and not search again.
    footer.gdOffset = SPARSE_GD_AT_END;
    memcpy(&file[98 * 512], &footer, sizeof footer);
    EXPECT_EQ(Load(file, &state, &reason), (DiskLibError)DISKLIB_INVALIDDISK);
    EXPECT_STREQ(reason, "Unable to read footer.");
}

// A root disk whose geometry gives 100 * 1 * 1 = 100 sectors. Its root directory at sector 4 fits
// in the file of 8 sectors that the loading test builds.
LegacyHeader LegacyRoot()
{
    LegacyHeader h = {};
    h.magicNumber = LEGACY_MAGICNUMBER;
    h.version = 3;
    h.flags = 0x1B;
    h.grainSize = 8;
    h.rootOffset = 4;
    h.numRootEntries = 1;
    h.u.root.cylinders = 100;
    h.u.root.heads = 1;
    h.u.root.sectors = 1;
    strcpy(h.driveType, "ide");
    return h;
}

TEST_F(SparseHeaderTest, LegacyHeadersAndTheClusterVariant)
{
    LegacyHeader h = LegacyRoot();
    std::string file(8 * 512, '\0');
    memcpy(&file[0], &h, sizeof h);
    SparseHeaderState state;
    const char *reason;
    ASSERT_EQ(Load(file, &state, &reason), 0u) << reason;
    EXPECT_TRUE(state.legacy);
    EXPECT_EQ(state.gtes, 512u);

    // A grain of 4 sectors is refused by default. The same bytes load when the parameters name the
    // zeldraSparse variant, which has 4096 entries in a table instead of 512 and takes its next
    // free sector from the header.
    h.grainSize = 4;
    h.freeSector = 6;
    memcpy(&file[0], &h, sizeof h);
    EXPECT_EQ(Load(file, &state, &reason), (DiskLibError)DISKLIB_NEEDSREPAIR);
    ASSERT_EQ(Load(file, &state, &reason, "\"x.vmdk\"zeldraSparse"), 0u) << reason;
    EXPECT_TRUE(state.zeldra);
    EXPECT_EQ(state.gtes, 4096u);
    EXPECT_EQ(state.nextFreeSector, 6u);

    // So many root entries cannot fit in a file of 4096 bytes, and the variant must notice that as
    // well.
    h.numRootEntries = 100000;
    memcpy(&file[0], &h, sizeof h);
    EXPECT_EQ(Load(file, &state, &reason, "\"x.vmdk\"zeldraSparse"),
              (DiskLibError)DISKLIB_NEEDSREPAIR);
}

// The second argument acts as the start of the member within the whole disk. With 9000000 in
// total, a start of 4192256 leaves 4807744, which is capped at the single size 4192256. Without a
// single size, a start of 8000000 leaves 1000000. The numSectors value of 1000 is not used for
// such a disk, and a root disk without the big flag goes by its geometry.
TEST(LegacyHeaderTest, CapacityOfSplitMembers)
{
    LegacyHeader h = {};
    h.flags = LEGACYFLAG_BIG;
    h.numSectors = 1000;
    h.totalCapacity = 5000;
    h.singleCOWDiskSize = 4192256;
    EXPECT_EQ(SparseLegacyCapacity(&h, 4192256), 4192256u);
    EXPECT_EQ(SparseLegacyCapacity(&h, 0), 5000u);
    h.totalCapacity = 9000000;
    EXPECT_EQ(SparseLegacyCapacity(&h, 4192256), 4192256u);
    h.singleCOWDiskSize = 0;
    EXPECT_EQ(SparseLegacyCapacity(&h, 8000000), 1000000u);
    LegacyHeader root = LegacyRoot();
    root.flags = LEGACYFLAG_ROOT;
    EXPECT_EQ(SparseLegacyCapacity(&root, 0), 100u);
}

TEST(LegacyHeaderTest, InfoRoundTripAndRefusals)
{
    LogCapture log;
    LegacyHeader h = LegacyRoot();
    h.totalCapacity = 100;
    LegacyDiskInfo info = {};
    info.cid = 7;
    info.adapterType = DISKLIB_ADAPTER_LSILOGIC;
    // The geometry must agree with the capacity: 10 * 2 * 5 = 100 sectors.
    info.cylinders = 10;
    info.heads = 2;
    info.sectors = 5;
    info.toolsVersion = 3;
    info.virtualHWVersion = 4;
    ASSERT_EQ(SparseSetLegacyInfo(&h, &info), 0u);
    EXPECT_TRUE(log.contains("DISKLIB-SPARSE: Using an lsilogic adapter with a legacy disk.\n"));
    // The header stores just "scsi", so the exact adapter is lost: LSI Logic goes in and BusLogic
    // comes back.
    EXPECT_STREQ(h.driveType, "scsi");
    EXPECT_EQ(+h.savedGeneration, 7u);
    LegacyDiskInfo back;
    ASSERT_EQ(SparseGetLegacyInfo(&h, &back), 0u);
    EXPECT_EQ(back.cid, 7u);
    EXPECT_EQ(back.adapterType, DISKLIB_ADAPTER_BUSLOGIC);
    EXPECT_EQ(back.capacity, 100u);
    EXPECT_EQ(back.cylinders * back.heads * back.sectors, 100);
    EXPECT_FALSE(back.hasParent);

    info.adapterType = DISKLIB_ADAPTER_LEGACY;
    EXPECT_EQ(SparseSetLegacyInfo(&h, &info), (DiskLibError)DISKLIB_INVAL);
    LegacyHeader child = LegacyRoot();
    // Clearing the lowest flag bit turns the root into a child. The parent fields then apply, and
    // the capacity comes from numSectors.
    child.flags = 0x1A;
    child.numSectors = 64;
    std::string longName(1024, 'n');
    info.adapterType = DISKLIB_ADAPTER_IDE;
    info.parentFileName = (char *)longName.c_str();
    EXPECT_EQ(SparseSetLegacyInfo(&child, &info), (DiskLibError)DISKLIB_INVAL);
    info.parentFileName = (char *)"parent.vmdk";
    info.parentCid = 99;
    ASSERT_EQ(SparseSetLegacyInfo(&child, &info), 0u);
    ASSERT_EQ(SparseGetLegacyInfo(&child, &back), 0u);
    EXPECT_TRUE(back.hasParent);
    EXPECT_STREQ(back.parentFileName, "parent.vmdk");
    EXPECT_EQ(back.parentCid, 99u);
    EXPECT_EQ(back.capacity, 64u);
    // The caller owns the returned parent name.
    free(back.parentFileName);

    strcpy(h.driveType, "floppy");
    EXPECT_EQ(SparseGetLegacyInfo(&h, &back), (DiskLibError)DISKLIB_INVALIDDISK);
    strcpy(h.driveType, "ide");
    h.totalCylinders = 1000;  // geometry larger than the capacity
    EXPECT_EQ(SparseGetLegacyInfo(&h, &back), (DiskLibError)DISKLIB_INVALIDDISK);
}

// Extents that qemu-img writes load, and corrupt copies are refused without harm.
TEST_F(SparseHeaderTest, QemuExtents)
{
    std::string dir = dir_.path();
    RunTool("cd " + dir + " && qemu-img create -q -f vmdk ms.vmdk 64M && "
            "qemu-img create -q -f vmdk -o zeroed_grain=on msz.vmdk 64M && "
            "qemu-img create -q -f raw ref.raw 1M && "
            "qemu-io -f raw -c 'write -P 0xab 0 64k' ref.raw >/dev/null && "
            "qemu-img convert -f raw -O vmdk -o subformat=streamOptimized ref.raw so.vmdk");
    SparseHeaderState state;
    const char *reason;
    ASSERT_EQ(LoadPath(dir_.file("ms.vmdk"), &state, &reason), 0u) << reason;
    EXPECT_EQ(+state.sparse.version, 1u);
    EXPECT_EQ(+state.sparse.flags, 0x3u);
    EXPECT_EQ(+state.sparse.descriptorOffset, 1u);
    EXPECT_EQ(+state.sparse.grainSize, 128u);
    EXPECT_EQ(+state.sparse.capacity, 131072u);
    uint64 descOffset = 0, descSize = 0;
    AIOMgrHandle *aio;
    ASSERT_EQ(AIOMgr_Open(&aio, dir_.file("ms.vmdk").c_str(), 1, FILEIO_OPEN, "Simple"), 0u);
    EXPECT_TRUE(SparseProbeHeader(aio, NULL, 0, &descOffset, &descSize, NULL));
    // With 1 instead of 0 as third argument the same file is not recognised. Outputs that are not
    // wanted may be NULL.
    EXPECT_FALSE(SparseProbeHeader(aio, NULL, 1, NULL, NULL, NULL));
    AIOMgr_Close(aio);
    EXPECT_EQ(descSize, +state.sparse.descriptorSize);

    ASSERT_EQ(LoadPath(dir_.file("msz.vmdk"), &state, &reason), 0u) << reason;
    EXPECT_EQ(+state.sparse.version, 2u);
    EXPECT_EQ(+state.sparse.flags, 0x7u);
    ASSERT_EQ(LoadPath(dir_.file("so.vmdk"), &state, &reason), 0u) << reason;
    EXPECT_EQ(+state.sparse.version, 3u);
    EXPECT_EQ(+state.sparse.flags & 0x30000u, 0x30000u);
    EXPECT_EQ(+state.sparse.compressionAlgorithm, 1);

    // Cut short: the directory no longer fits.
    std::string ms = ReadFile(dir_.file("ms.vmdk"));
    // At 2048 bytes the header is whole but what it points to is gone, so the disk needs repair.
    // At 300 bytes not even the header is complete, so it is no disk.
    EXPECT_EQ(Load(ms.substr(0, 4 * 512), &state, &reason), (DiskLibError)DISKLIB_NEEDSREPAIR);
    EXPECT_EQ(Load(ms.substr(0, 300), &state, &reason), (DiskLibError)DISKLIB_INVALIDDISK);
}

// The print callback has no context argument, so the text is gathered in a global. Clear it before
// a dump.
std::string gStatsOut;

void CollectStats(const char *format, ...)
{
    // A line longer than 255 characters would be cut here, and the comparison would then fail.
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    gStatsOut += line;
}

// Only non-zero counters are printed; the sparse module has none.
TEST(SparseStats, DumpPrintsNonZeroCounters)
{
    // Both sets count two names, so the third one must not be printed.
    const char *const names[] = {"reads", "writes", "sparse_Last"};
    const int32 globals[] = {7, 0};
    const int32 values[] = {0, 3};
    const DiskLibStatsInstance sets[] = {{"disk0", 2, values}};
    struct {
        DiskLibStats stats;
        std::string expected;
    } cases[] = {
        {{2, names, globals, 1, sets},
         "STAT 4 reads                               7\n"
         "STATINST 4 sparse:disk0                writes                   3\n"},
        {{2, names, NULL, 1, sets}, ""},
    };
    for (const auto &c : cases) {
        gStatsOut.clear();
        DiskLibStatsDumpRecord(&c.stats, "sparse", 4, CollectStats);
        EXPECT_EQ(gStatsOut, c.expected);
    }
    gStatsOut.clear();
    SparseStatsDump(4, CollectStats);
    EXPECT_EQ(gStatsOut, "");
}

}  // namespace
