// The consistency checkers find and repair what the third-party tool's check finds, refuse
// what cannot be repaired, and keep the data that survives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "logCapture.h"
#include "sparseHarness.h"

using namespace ombrix::test;
using namespace sparsetest;

namespace {

// Damages small sparse images in known ways, then tests what the checker reports, what the repair
// writes and how a writable open treats the same file. A test builds an image with qemu-img and
// qemu-io, or with the library's own legacy create, patches chosen bytes and passes the path to
// Check and Repair. Both helpers open and close the extent themselves, so the file on disk is the
// state they share. Check hands over a result that Repair applies and frees; a test that does not
// call Repair must free it. After a repair, a second Check has to return null, and for the tool's
// images qemu gives a second opinion on structure and data.
class SparseCheckerTest : public SparseFixture {
protected:
    // A 1 MiB image of the tool with its first four grains written.
    std::string ToolImage(const std::string &name, const std::string &options = "")
    {
        // The image has 2048 sectors, or 16 grains of 64 KiB, so one grain table covers it. Each
        // of the four writes fills exactly one grain with its own byte, which lets a later read
        // tell whether a repair mixed up two grains.
        std::string path = dir_.file(name);
        RunTool("qemu-img create -q -f vmdk " + options + " " + Quote(path) + " 1M");
        RunTool(
            "qemu-io -f vmdk -c 'write -P 0xa1 0 64k' -c 'write -P 0xa2 64k 64k' "
            "-c 'write -P 0xa3 128k 64k' -c 'write -P 0xa4 192k 64k' " +
            Quote(path) + " >/dev/null");
        return path;
    }

    SparseHeader Header(const std::string &path)
    {
        SparseHeader h;
        memcpy(&h, ReadFile(path).data(), sizeof h);
        return h;
    }

    // Byte offset of entry j of table 0 of the primary or redundant copy.
    uint64 EntryOffset(const std::string &path, bool redundant, uint32 j)
    {
        SparseHeader h = Header(path);
        // Holds while the directory fills a single sector and table 0 follows it directly, as in
        // these 1 MiB images. With gdOffset 26, entry 3 lies at 27 * 512 + 12 = 13836.
        return ((redundant ? h.rgdOffset : h.gdOffset) + 1) * 512 + j * 4;
    }

    uint32 EntryAt(const std::string &path, bool redundant, uint32 j)
    {
        uint32 v;
        memcpy(&v, ReadFile(path).data() + EntryOffset(path, redundant, j), 4);
        return v;
    }

    DiskLibExtentCheckResult *Check(const std::string &path)
    {
        // The check runs on a read-only open without I/O, since a plain writable open checks by
        // itself and turns corrupt files away. SparseCheck has to return success even for a
        // damaged file: the findings are in the result, and null means there are none.
        DiskLibExtent *e = nullptr;
        EXPECT_EQ(Open(path, &e, DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_READ_ONLY),
                  (DiskLibError)DISKLIB_SUCCESS);
        void *result = nullptr;
        EXPECT_EQ(SparseCheck(e, 0, &result), (DiskLibError)DISKLIB_SUCCESS);
        SparseClose(e);
        return (DiskLibExtentCheckResult *)result;
    }

    DiskLibError Repair(const std::string &path, DiskLibExtentCheckResult *result)
    {
        // The result comes from an extent that Check has already closed, so it is applied to a new
        // open of the same file. This open leaves out the read-only flag because the repair
        // writes. The result is freed even when the repair fails, so callers must not use it
        // afterwards.
        DiskLibExtent *e = nullptr;
        EXPECT_EQ(Open(path, &e, DISKLIB_OPEN_NO_IO), (DiskLibError)DISKLIB_SUCCESS);
        DiskLibError err = SparseRepair(e, result);
        EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
        SparseFreeCheckResult(result);
        return err;
    }

    bool ToolCheckClean(const std::string &path)
    {
        // The verdict is the exit status alone; the output is collected to keep it off the test's
        // own output.
        std::string out;
        return RunCommand("qemu-img check -f vmdk " + Quote(path) + " 2>&1", &out) == 0;
    }

    // The tool still finds a grain's pattern.
    bool ToolReads(const std::string &path, const char *pattern, const char *offset)
    {
        std::string out;
        std::string cmd = std::string("qemu-io -r -f vmdk -c 'read -P ") + pattern + " " + offset +
                          " 64k' " + Quote(path) + " 2>&1";
        // A successful command is not enough: a mismatch is also looked for in the text, so data
        // that can be read but is wrong counts as lost.
        return RunCommand(cmd, &out) == 0 &&
               out.find("Pattern verification failed") == std::string::npos;
    }

    uint64 FileSize(const std::string &path)
    {
        struct stat st;
        // A file that cannot be examined counts as size 0, the same as an empty one.
        return stat(path.c_str(), &st) == 0 ? (uint64)st.st_size : 0;
    }
};

TEST_F(SparseCheckerTest, CleanImagesHaveNothingToRepair)
{
    std::string path = ToolImage("clean.vmdk");
    // Null is the checker's answer for a file without findings, and the tests below rely on it
    // after each successful repair.
    EXPECT_EQ(Check(path), nullptr);
    DiskLibExtent *e = nullptr;
    EXPECT_EQ(Open(path, &e), (DiskLibError)DISKLIB_SUCCESS) << "a writable open checks";
    SparseClose(e);
}

// A damaged entry pair: what the check reports and what the repair writes into both tables.
struct PairCase {
    const char *name;
    uint32 entry;
    // The type is wider than the 32-bit entry so that the two negative markers cannot collide with
    // a real entry value.
    int64 gt, rgt;  // new values; -1 keeps the entry, -2 puts it past the end of the file
    bool unclean;
    bool corruption;
    uint32 repaired;  // both entries afterwards; the entry's old value when 1
    bool dataKept;
};

// In the case names the first letter stands for the table and the second for its copy: G is a good
// entry, E one past the end, Z zero. One good side is enough to restore both. The unclean mark
// changes the verdict and not the outcome: the same GZ pair is corruption in a cleanly closed file
// and an ordinary leftover in an unclean one.
TEST_F(SparseCheckerTest, DamagedEntryPairsAreRepairedIntoBothTables)
{
    const PairCase cases[] = {
        {"EG: table past the end, copy good", 1, -2, -1, false, true, 1, true},
        {"ZG: table lost its entry", 2, 0, -1, false, true, 1, true},
        {"GZ: copy lost its entry", 3, -1, 0, false, true, 1, true},
        {"EE: both past the end", 1, -2, -2, false, true, 0, false},
        {"GZ after an unclean shutdown", 3, -1, 0, true, false, 1, true},
        {"ZG after an unclean shutdown", 2, 0, -1, true, false, 1, true},
    };
    const char *patterns[] = {"0xa1", "0xa2", "0xa3", "0xa4"};
    const char *offsets[] = {"0", "64k", "128k", "192k"};
    for (const PairCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.file("pair.vmdk");
        // The cases share one file name, so the damage of the previous case has to go first.
        unlink(path.c_str());
        ToolImage("pair.vmdk");
        // Both values are taken before any patch: the old entry is what the repair must bring
        // back, and the bad one depends on the file's size. For a file of 768 sectors it is 768 +
        // 1024 = 1792, well past the end.
        uint32 old = EntryAt(path, false, c.entry);
        uint32 past = (uint32)(FileSize(path) / 512 + 1024);
        if (c.gt != -1) {
            PatchU32(path, EntryOffset(path, false, c.entry), c.gt == -2 ? past : (uint32)c.gt);
        }
        if (c.rgt != -1) {
            PatchU32(path, EntryOffset(path, true, c.entry), c.rgt == -2 ? past : (uint32)c.rgt);
        }
        if (c.unclean) {
            PatchHeader(path, [](SparseHeader *h) { h->uncleanShutdown = 1; });
        }
        // The tool's verdict is asked for just where the primary table itself points past the end.
        if (c.gt == -2) {
            EXPECT_FALSE(ToolCheckClean(path)) << "the tool finds it too";
        }
        DiskLibExtentCheckResult *result = Check(path);
        ASSERT_NE(result, nullptr);
        EXPECT_TRUE(result->report.errorsFound);
        EXPECT_FALSE(result->report.unrepairable);
        EXPECT_EQ((bool)result->report.corruption, c.corruption);
        DiskLibExtent *w = nullptr;
        // Corruption must stop a writable open until an explicit repair, which also frees the
        // result. Otherwise the open does the repair itself, and the unused result is freed here.
        if (c.corruption) {
            EXPECT_EQ(DISKLIB_ERR_CATEGORY(Open(path, &w)), (uint32)DISKLIB_NEEDSREPAIR);
            EXPECT_EQ(Repair(path, result), (DiskLibError)DISKLIB_SUCCESS);
        } else {
            // What an interrupted write leaves: the open repairs it and goes on.
            ASSERT_EQ(Open(path, &w), (DiskLibError)DISKLIB_SUCCESS);
            EXPECT_EQ(SparseClose(w), (DiskLibError)DISKLIB_SUCCESS);
            SparseFreeCheckResult(result);
        }
        // For the EG case, 1 selects the saved entry, so both tables must point to the grain
        // again. For EE no side knows the place any more, so both must be 0 and the grain's data
        // is given up.
        uint32 want = c.repaired == 1 ? old : c.repaired;
        EXPECT_EQ(EntryAt(path, false, c.entry), want);
        EXPECT_EQ(EntryAt(path, true, c.entry), want);
        EXPECT_EQ(Check(path), nullptr);
        EXPECT_TRUE(ToolCheckClean(path));
        if (c.dataKept) {
            EXPECT_TRUE(ToolReads(path, patterns[c.entry], offsets[c.entry]));
        }
    }
}

TEST_F(SparseCheckerTest, ExcessBytesAtTheEndAreCutOff)
{
    std::string path = ToolImage("excess.vmdk");
    uint64 size = FileSize(path);
    // The 100 bytes are less than a sector, so the checker must notice a tail that is not made of
    // whole sectors.
    std::string file = ReadFile(path) + std::string(100, 'x');
    dir_.write("excess.vmdk", file);
    DiskLibExtentCheckResult *result = Check(path);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->report.errorsFound);
    EXPECT_EQ(Repair(path, result), (DiskLibError)DISKLIB_SUCCESS);
    // The cut must land on the old end exactly; one byte less would take data from the last grain.
    EXPECT_EQ(FileSize(path), size);
    EXPECT_TRUE(ToolCheckClean(path));
}

TEST_F(SparseCheckerTest, OrphanedGrainsAreFilledFromTheEndAndCutOff)
{
    std::string path = ToolImage("orphans.vmdk");
    // Entries 0 and 1 forget their grains: the grains of entries 2 and 3 move into them.
    for (bool redundant : {false, true}) {
        // Both copies are cleared alike, so comparing the two tables shows no difference. What
        // gives the damage away is two grains in the file that no entry points to.
        PatchU32(path, EntryOffset(path, redundant, 0), 0);
        PatchU32(path, EntryOffset(path, redundant, 1), 0);
    }
    uint64 size = FileSize(path);
    DiskLibExtentCheckResult *result = Check(path);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->report.corruption);
    // Capturing starts after the check, so the message has to come from the repair.
    LogCapture log;
    EXPECT_EQ(Repair(path, result), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_NE(log.text().find("Truncating 2 grain(s) for orphan removal"), std::string::npos);
    // Two free places are filled with the last two grains, and the file loses 2 * 65536 = 131072
    // bytes at its end.
    EXPECT_EQ(FileSize(path), size - 2 * 65536);
    EXPECT_EQ(Check(path), nullptr);
    EXPECT_TRUE(ToolCheckClean(path));
    EXPECT_TRUE(ToolReads(path, "0xa3", "128k"));
    EXPECT_TRUE(ToolReads(path, "0xa4", "192k"));
    // A cleared entry must stay unallocated and read as zeros, although another grain's data now
    // lies where its own data was.
    EXPECT_TRUE(ToolReads(path, "0", "0"));
}

TEST_F(SparseCheckerTest, StrayRedundantEntriesAreClearedWhenThereIsNoCopy)
{
    std::string path = ToolImage("stray.vmdk");
    // The header now says there is no redundant copy while the entries of that copy are still in
    // the file. The contradiction counts as corruption, and the repair settles it in favour of the
    // header.
    PatchHeader(path, [](SparseHeader *h) { h->flags &= ~SPARSEFLAG_REDUNDANT_GRAIN_MD; });
    DiskLibExtentCheckResult *result = Check(path);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->report.corruption);
    EXPECT_EQ(Repair(path, result), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(EntryAt(path, true, 0), 0u);
    EXPECT_EQ(Check(path), nullptr);
    // The primary table was valid throughout, so clearing the copy must not cost data.
    EXPECT_TRUE(ToolReads(path, "0xa1", "0"));
}

// These header fields decide where everything else is found, so no second source is left to repair
// from. The grain size 24 is not a power of two, and a directory at sector 1 << 30 would lie 512
// GiB into a file of a few hundred KiB.
TEST_F(SparseCheckerTest, DamageWithoutARepairIsRefused)
{
    struct Case {
        const char *name;
        std::function<void(SparseHeader *)> edit;
    } cases[] = {
        {"text-mode copy", [](SparseHeader *h) { h->lineEndTestBytes[2] = '\n'; }},
        {"grain size", [](SparseHeader *h) { h->grainSize = 24; }},
        {"entries per table", [](SparseHeader *h) { h->numGTEsPerGT = 500; }},
        {"directory offset", [](SparseHeader *h) { h->gdOffset = 1u << 30; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.file("refused.vmdk");
        unlink(path.c_str());
        ToolImage("refused.vmdk");
        PatchHeader(path, c.edit);
        std::string before = ReadFile(path);
        DiskLibExtent *e = nullptr;
        DiskLibError err = Open(path, &e, DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_READ_ONLY);
        // The header may be refused at the open already, or later by the check. Both are accepted,
        // but if the extent opens, the check must call it unrepairable.
        if (DISKLIB_IS_SUCCESS(err)) {
            void *result = nullptr;
            EXPECT_EQ(SparseCheck(e, 0, &result), (DiskLibError)DISKLIB_SUCCESS);
            ASSERT_NE(result, nullptr);
            EXPECT_TRUE(((DiskLibExtentCheckResult *)result)->report.unrepairable);
            LogCapture log;
            // SparseRepair is called directly because the extent is still open and the refusal is
            // what is tested. The result and the extent therefore have to be released by hand
            // below.
            EXPECT_EQ(DISKLIB_ERR_CATEGORY(SparseRepair(e, result)), (uint32)DISKLIB_INVAL);
            EXPECT_NE(log.text().find("Can't repair unrepairable disk"), std::string::npos);
            SparseFreeCheckResult(result);
            SparseClose(e);
        }
        EXPECT_NE(Open(path, &e), (DiskLibError)DISKLIB_SUCCESS);
        // The comparison sits inside EXPECT_TRUE, so a failure does not print two whole images.
        EXPECT_TRUE(ReadFile(path) == before);
    }
}

// Legacy extents: created here, since the tool does not make them.
class LegacyCheckerTest : public SparseCheckerTest {
protected:
    // Makes a root extent of 8192 sectors, which is 64 grains of 128 sectors, and writes grains 0,
    // 3 and 7. Each grain is filled from its own number, so a test can recompute the expected
    // data, and the gaps leave unallocated entries between used ones.
    std::string NewLegacy(const std::string &name)
    {
        std::string path = dir_.file(name);
        DiskLibLegacyMagic magic = {};
        magic.isRoot = TRUE;
        magic.driveType = (char *)"ide";
        magic.totalCapacity = 8192;
        DiskLibExtentCreateParam p = {};
        p.backingFile = (char *)path.c_str();
        p.length = 8192;
        p.u.sparse.grainSize = 128;
        p.u.sparse.sparseLegacyType = DISKLIB_SPARSE_LEGACY;
        p.u.sparse.legacyMagic = &magic;
        EXPECT_EQ(SparseCreate(&p, nullptr, 0, nullptr), (DiskLibError)DISKLIB_SUCCESS);
        DiskLibExtent *e = nullptr;
        EXPECT_EQ(Open(path, &e), (DiskLibError)DISKLIB_SUCCESS);
        for (uint64 grain : {0, 3, 7}) {
            EXPECT_EQ(Write(&harness_, e, grain * 128, Pattern(128 * 512, (uint8)grain)),
                      (DiskLibError)DISKLIB_SUCCESS);
        }
        EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
        return path;
    }
};

TEST_F(LegacyCheckerTest, LegacyExtentsWeWriteReadBackAndCheckClean)
{
    std::string path = NewLegacy("legacy.vmdk");
    EXPECT_EQ(Check(path), nullptr);
    DiskLibExtent *e = nullptr;
    ASSERT_EQ(Open(path, &e, DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_BUFFERED),
              (DiskLibError)DISKLIB_SUCCESS);
    std::string data;
    // Sector 384 starts grain 3, whose pattern was made with seed 3; the data of grain 0 or 7
    // would not match.
    EXPECT_EQ(Read(&harness_, e, 3 * 128, 128, &data), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_TRUE(data == Pattern(128 * 512, 3));
    LegacyDiskInfo info;
    EXPECT_EQ(SparseExtentGetLegacyInfo(e, &info), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(info.capacity, 8192u);
    EXPECT_FALSE(info.hasParent);
    SparseClose(e);
}

TEST_F(LegacyCheckerTest, ATailHoleIsCutOff)
{
    std::string path = NewLegacy("tail.vmdk");
    uint64 size = FileSize(path);
    // Ten whole sectors of zeros follow the last grain, so the end stays on a sector boundary and
    // the checker must count exactly 10 affected sectors.
    dir_.write("tail.vmdk", ReadFile(path) + std::string(10 * 512, '\0'));
    LogCapture log;
    DiskLibExtentCheckResult *result = Check(path);
    ASSERT_NE(result, nullptr);
    EXPECT_NE(log.text().find("Repairable hole of 10 sectors after the last block."),
              std::string::npos);
    EXPECT_EQ(result->report.sectorsAffected, 10u);
    EXPECT_EQ(Repair(path, result), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(FileSize(path), size);
    EXPECT_EQ(Check(path), nullptr);
}

TEST_F(LegacyCheckerTest, EntriesPastTheEndAreCleared)
{
    std::string path = NewLegacy("past.vmdk");
    LegacyHeader h;
    memcpy(&h, ReadFile(path).data(), sizeof h);
    uint32 gde;
    // The first directory entry holds the sector of the first grain table. Entry 7 of that table
    // is then at gde * 512 + 28, and its new value, sector 1 << 20, is 512 MiB into a file with
    // just three grains.
    memcpy(&gde, ReadFile(path).data() + h.rootOffset * 512, 4);
    PatchU32(path, gde * 512 + 7 * 4, 1u << 20);
    DiskLibExtentCheckResult *result = Check(path);
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(result->report.unrepairable);
    DiskLibExtent *w = nullptr;
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(Open(path, &w)), (uint32)DISKLIB_NEEDSREPAIR);
    EXPECT_EQ(Repair(path, result), (DiskLibError)DISKLIB_SUCCESS);
    // With its entry gone, the data of grain 7 belongs to nobody. A null result therefore also
    // shows that no unclaimed block was left behind.
    EXPECT_EQ(Check(path), nullptr);
}

}  // namespace

namespace {

TEST_F(LegacyCheckerTest, ADirectoryTooSmallForTheCapacityIsRefused)
{
    std::string path = NewLegacy("small.vmdk");
    // With no root entries the directory cannot reach any of the 8192 sectors of the extent.
    PatchU32(path, 24, 0);  // numRootEntries
    std::string before = ReadFile(path);
    // The read-only open has to refuse as well: other damage may be tolerated for reading, but
    // here the capacity cannot be mapped at all.
    for (uint32 flags : {DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_BUFFERED, DISKLIB_OPEN_BUFFERED}) {
        DiskLibExtent *e = nullptr;
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(Open(path, &e, flags)), (uint32)DISKLIB_NEEDSREPAIR);
    }
    EXPECT_TRUE(ReadFile(path) == before);
}

}  // namespace
