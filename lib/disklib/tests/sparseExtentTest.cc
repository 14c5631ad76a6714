// The sparse back-end's open and close, grain metadata and data path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "aioMgrTest.h"
#include "crypto.h"
#include "sectorCipher.h"
#include "logCapture.h"
#include "sparseHarness.h"

using namespace ombrix::test;
using namespace sparsetest;

namespace {

// Tests the sparse back-end from the create parameters to the bytes in the file: opens, layout,
// copy-on-write, compressed streams, table write policies, injected I/O errors and encryption. A
// test creates an extent, sends requests through the shared harness_ and compares the data read
// back with a computed copy, often looking at the raw file as well. The harness also plays the
// parent disk and records the reads it gets. Some tests change the tunables, which the extents
// opened afterwards go by, so they must be set before the open. Extents are closed before the raw
// file is examined wherever delayed metadata would make the answer depend on timing.
class SparseExtentTest : public SparseFixture {
protected:
    std::string NewExtent(const std::string &name, uint64 capacity = 8192, bool stream = false)
    {
        // The default 8192 sectors make 64 grains of 128 sectors, covered by one grain table. In
        // the plain layout the metadata is rounded up to 128 sectors, so the first grain allocated
        // lies at sector 128; several tests count on that number.
        std::string path = dir_.file(name);
        EXPECT_EQ(Create(path, capacity, 128, stream), (DiskLibError)DISKLIB_SUCCESS);
        return path;
    }

    DiskLibExtent *OpenOrFail(const std::string &path, uint32 flags = DISKLIB_OPEN_BUFFERED)
    {
        // A failed open is recorded but does not end the test, so null can come back; tests that
        // cannot go on without the extent assert on it.
        DiskLibExtent *e = nullptr;
        EXPECT_EQ(Open(path, &e, flags), (DiskLibError)DISKLIB_SUCCESS);
        return e;
    }

    uint64 FileSize(const std::string &path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (uint64)st.st_size : 0;
    }

    // The entry as the file holds it, from the table's pregenerated place.
    uint32 OnDiskGTE(const std::string &path, uint32 table, uint32 entry)
    {
        // Reads the file past the open extent, so an entry still held in memory shows as 0. The
        // policy tests need exactly this difference.
        std::string file = ReadFile(path);
        SparseHeader h;
        memcpy(&h, file.data(), sizeof h);
        // Rounds up to the number of tables. A table covers 128 * 512 = 65536 sectors, so a
        // capacity of 8192 gives 1 table and 393216 gives 6. The count matters because the tables
        // start after the directory, whose size follows from it.
        uint64 n = (h.capacity + h.grainSize * h.numGTEsPerGT - 1) / (h.grainSize * h.numGTEsPerGT);
        uint64 sector = SparseUtil_PregeneratedGT(h.gdOffset, SparseUtil_EntrySectors(n),
                                                  SparseUtil_EntrySectors(h.numGTEsPerGT), table);
        uint32 value;
        memcpy(&value, file.data() + sector * 512 + entry * 4, 4);
        return value;
    }
};

struct LineCase {
    // Null stands for a line built at run time from the full path, which is not known when the
    // table is written.
    const char *line;  // %s: the test folder
    bool inDir;        // the line is resolved against the folder
    uint32 category;
    const char *log;
};

TEST_F(SparseExtentTest, ExtentLinesNameTheirFile)
{
    NewExtent("a.vmdk");
    std::string full = "\"" + dir_.file("a.vmdk") + "\"";
    const LineCase cases[] = {
        {"RW 8192 SPARSE \"a.vmdk\"", true, 0, ""},
        {nullptr, false, 0, ""},  // the full path, opened without a folder
        {"RW 8192 SPARSE \"a.vmdk", true, DISKLIB_INVALIDDISK,
         "Failed to parse last quote in extent line."},
        {"RW 8192 SPARSE a.vmdk", true, DISKLIB_INVALIDDISK,
         "Failed to parse first quote in extent line."},
        {"RW 8192 SPARSE \"missing.vmdk\"", true, DISKLIB_FILENOTFOUND, "AIOMgr_Open failed"},
    };
    for (const LineCase &c : cases) {
        std::string line = c.line != nullptr ? c.line : "RW 8192 SPARSE " + full;
        SCOPED_TRACE(line);
        LogCapture log;
        DiskLibExtent *e = nullptr;
        std::string descDir = c.line != nullptr ? dir_.path() : "";
        // The open goes through the operations table with a raw extent line, because the harness's
        // Open takes a path and would not exercise the parsing.
        DiskLibError err = sparseExtentOps.Open(DISKLIB_OPEN_BUFFERED, 0, line.c_str(),
                                                descDir.c_str(), 8, 0, 0, nullptr, &e);
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(err), c.category);
        EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
        if (e != nullptr) {
            // The name comes back in its quotes and as the line gave it: a relative name is not
            // extended by the folder it was found in.
            EXPECT_EQ(TakeString(SparseGetFileName(e)), c.inDir ? "\"a.vmdk\"" : full);
            SparseClose(e);
        }
    }
}

// A capacity of 4194304 sectors needs 64 tables of 4 sectors and a directory of 1 sector, so one
// copy takes 257. After the header the redundant copy starts at 1, the primary at 258 and the
// metadata ends at 515, rounded up to 640. A 20-sector descriptor moves both copies by 20. The
// stream layout has no redundant copy, so its directory follows the descriptor at 21.
TEST_F(SparseExtentTest, NewExtentsHaveTheirLayout)
{
    struct Case {
        uint64 capacity, descSectors;
        bool stream;
        uint64 fileSectors, rgdOffset, gdOffset, overHead;
    } cases[] = {
        {4194304, 0, false, 640, 1, 258, 640},
        {4194304, 20, false, 640, 21, 278, 640},
        {4194304, 20, true, 641, 0, 21, 640},
    };
    for (const Case &c : cases) {
        // Gives each row its own number in a failure message: 0, 20 and 1020.
        SCOPED_TRACE(c.descSectors + c.stream * 1000);
        std::string path = dir_.file("layout.vmdk");
        unlink(path.c_str());
        ASSERT_EQ(Create(path, c.capacity, 128, c.stream, c.descSectors),
                  (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(FileSize(path), c.fileSectors * 512);
        SparseHeader h;
        memcpy(&h, ReadFile(path).data(), sizeof h);
        EXPECT_EQ(h.rgdOffset, c.rgdOffset);
        EXPECT_EQ(h.gdOffset, c.gdOffset);
        EXPECT_EQ(h.overHead, c.overHead);
    }
}

// Each refused row differs from an acceptable one in a single respect: a grain below 8 sectors, a
// grain that is not a power of two, tables allocated on demand, a length of 2 TiB, a legacy extent
// with an embedded descriptor, and an unknown type.
TEST_F(SparseExtentTest, CreateParametersAreChecked)
{
    struct Case {
        uint64 length, grain, desc;
        int32 type;
        bool dynamic;
        uint32 category;
    } cases[] = {
        {8192, 8, 0, DISKLIB_SPARSE_NEW, false, DISKLIB_SUCCESS},
        {8192, 4, 0, DISKLIB_SPARSE_NEW, false, DISKLIB_INVAL},
        {8192, 24, 0, DISKLIB_SPARSE_NEW, false, DISKLIB_INVAL},
        {8192, 128, 0, DISKLIB_SPARSE_NEW, true, DISKLIB_INVAL},
        {1ull << 32, 128, 0, DISKLIB_SPARSE_NEW, false, DISKLIB_RAWTOOBIG},
        {8192, 128, 20, DISKLIB_SPARSE_LEGACY, false, DISKLIB_INVAL},
        {8192, 128, 0, 3, false, DISKLIB_INVAL},
    };
    DiskLibLegacyMagic magic = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.grain);
        DiskLibExtentCreateParam p = {};
        p.length = c.length;
        p.u.sparse.grainSize = c.grain;
        p.u.sparse.embeddedDescSize = c.desc;
        p.u.sparse.sparseLegacyType = c.type;
        p.u.sparse.dynamicAllocGT = c.dynamic;
        // The legacy row gets its magic, so the refusal has to come from the descriptor size and
        // not from a missing pointer.
        p.u.sparse.legacyMagic = c.type == DISKLIB_SPARSE_LEGACY ? &magic : nullptr;
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(SparseCheckCreateParam(&p)), c.category);
    }
    DiskLibExtentCreateParam p = {};
    p.backingFile = (char *)"/d/x.vmdk";
    char *line = nullptr;
    // A file in the descriptor's own folder is named relative to it, which lets the folder be
    // moved as a whole; from another folder the full path is kept.
    SparseMakeExtentLine(&p, "/d", &line);
    EXPECT_EQ(TakeString(line), "SPARSE \"x.vmdk\"\n");
    SparseMakeExtentLine(&p, "/e", &line);
    EXPECT_EQ(TakeString(line), "SPARSE \"/d/x.vmdk\"\n");
    p.u.sparse.sparseLegacyType = DISKLIB_SPARSE_NEW;
    // The embedded descriptor of the new type starts at sector 1, right after the header, which
    // agrees with the layout test, where 20 descriptor sectors put the next structure at 21.
    EXPECT_EQ(SparseDescriptorOffset(&p), 1u);
    p.u.sparse.sparseLegacyType = DISKLIB_SPARSE_LEGACY;
    EXPECT_EQ(SparseDescriptorOffset(&p), 5u);
}

// Copy-on-write: the parent supplies the parts of a new grain that a write leaves out.
struct CowCase {
    const char *name;
    uint64 sector, sectors;
    // Where the chain ends, in sectors. It may lie inside a grain, and a parent read must not go
    // past it.
    uint64 chainCapacity;
    // The parent reads expected, as pairs of first sector and count, in the order they are issued.
    std::vector<std::pair<uint64, uint64>> reads;
};

// Sectors 424 to 463 lie in grain 3, which spans 384 to 511. The parent must supply 40 sectors
// before them and 48 after, from 464 on. The 4-sector write gets its whole grain in one read
// instead. Sector 7850 is in the grain that starts at 7808, and with the chain ending at 7900 just
// 7900 - 7808 = 92 sectors may be read.
TEST_F(SparseExtentTest, NewGrainsOfAChildTakeTheRestFromTheParent)
{
    const CowCase cases[] = {
        {"small write: one whole-grain read", 178, 4, 8192, {{128, 128}}},
        {"larger write: head and tail", 424, 40, 8192, {{384, 40}, {464, 48}}},
        {"aligned grain: no read", 640, 128, 8192, {}},
        {"grain where the disk ends", 7850, 4, 7900, {{7808, 92}}},
    };
    for (const CowCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.file("child.vmdk");
        unlink(path.c_str());
        NewExtent("child.vmdk");
        harness_.parent = Pattern(8192 * 512, 9);
        harness_.parentCapacity = c.chainCapacity;
        // The harness adds up reads over its lifetime, so the list is emptied before each case is
        // compared.
        harness_.parentReads.clear();
        DiskLibExtent *e = OpenOrFail(path);
        ASSERT_NE(e, nullptr);
        std::string data = Pattern(c.sectors * 512, 77);
        EXPECT_EQ(Write(&harness_, e, c.sector, data), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(harness_.parentReads, c.reads);
        // The expected disk is the parent with the new data laid over it, whatever number of reads
        // the back-end used to get there.
        std::string expected = harness_.parent;
        expected.replace(c.sector * 512, data.size(), data);
        // Rounds down to the first sector of the grain: 178 / 128 * 128 = 128.
        uint64 w = c.sector / 128 * 128;
        std::string grain;
        ASSERT_EQ(Read(&harness_, e, w, 128, &grain), (DiskLibError)DISKLIB_SUCCESS);
        std::string want = expected.substr(w * 512, 128 * 512);
        // The parent's buffer holds a pattern past sector 7900 too, so reading too far would show
        // up here. The written data is laid on again after the zeros; in this case it sits at
        // sectors 42 to 45 of the grain, before the zeros that start at 92, but a write past the
        // chain's end would otherwise be wiped from the expectation.
        if (c.chainCapacity < w + 128) {
            // Beyond the chain's end the grain holds zeros.
            std::fill(want.begin() + (c.chainCapacity - w) * 512, want.end(), '\0');
            want.replace((c.sector - w) * 512, data.size(), data);
        }
        EXPECT_TRUE(grain == want);
        SparseClose(e);
    }
}

TEST_F(SparseExtentTest, AWriteToAGrainBeingAllocatedWaitsForIt)
{
    std::string path = NewExtent("pending.vmdk");
    harness_.parent = Pattern(8192 * 512, 3);
    harness_.parentCapacity = 8192;
    // With the parent's answer held back, the first write stays in the middle of allocating its
    // grain, which is the state the second write has to meet.
    harness_.holdParentReads = true;
    DiskLibExtent *e = OpenOrFail(path);
    std::string first = Pattern(4 * 512, 1), second = Pattern(4 * 512, 2);
    // Sectors 130 and 140 are both in grain 1 but do not overlap, so both writes must survive in
    // the result. The requests keep pointers to the strings, which have to live until both are
    // done.
    Request r1(false, 130, &first), r2(false, 140, &second);
    sparseExtentOps.RWvMap(e, &harness_.link, &harness_.chain, &r1.iov, &r1.completion, nullptr, 0);
    sparseExtentOps.RWvMap(e, &harness_.link, &harness_.chain, &r2.iov, &r2.completion, nullptr, 0);
    // Neither request may complete yet: the first waits for the parent, the second for the first.
    EXPECT_EQ(r1.done.calls, 0);
    EXPECT_EQ(r2.done.calls, 0);
    EXPECT_EQ(harness_.parentReads.size(), 1u) << "the second write must not copy the grain again";
    // Holding is switched off before the release, so that a parent read issued while the requests
    // finish would not be stuck.
    harness_.holdParentReads = false;
    harness_.ReleaseHeld();
    EXPECT_EQ(r1.done.calls, 1);
    EXPECT_EQ(r2.done.calls, 1);
    EXPECT_EQ(r2.done.result, (DiskLibError)DISKLIB_SUCCESS);
    std::string expected = harness_.parent.substr(128 * 512, 128 * 512);
    // Offsets within the grain: 130 - 128 = 2 and 140 - 128 = 12 sectors.
    expected.replace(2 * 512, first.size(), first);
    expected.replace(12 * 512, second.size(), second);
    std::string grain;
    ASSERT_EQ(Read(&harness_, e, 128, 128, &grain), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_TRUE(grain == expected);
    // If the second write had allocated a grain of its own, the file would be 384 sectors long
    // instead of 256.
    EXPECT_EQ(FileSize(path), (128 + 128) * 512u) << "one grain after the overhead";
    SparseClose(e);
}

TEST_F(SparseExtentTest, SharedZerosBecomeZeroGrainsOnlyWithTheMarkerFlag)
{
    for (bool marker : {true, false}) {
        SCOPED_TRACE(marker);
        std::string path = dir_.file("zero.vmdk");
        unlink(path.c_str());
        NewExtent("zero.vmdk");
        if (marker) {
            // The file is patched before the open, because flags and version must already be in
            // the header when the extent is opened.
            PatchHeader(path, [](SparseHeader *h) {
                h->flags |= SPARSEFLAG_MAGIC_GTE;
                h->version = 2;
            });
        }
        DiskLibExtent *e = OpenOrFail(path);
        uint64 before = FileSize(path);
        VMIOVec iov = {};
        // The request is built by hand so that its data is the shared zero buffer itself and not
        // another buffer full of zeros. It covers sectors 256 to 511, which are grains 2 and 3.
        struct iovec entry = {(void *)SparseZeroBuffer(), 256 * 512};
        IOV_MakeSingleIOV(&iov, &entry, 256, 256, 512, entry.iov_base, FALSE);
        Done done;
        DiskLibIOCompletion c = {};
        c.bytesOutstanding = entry.iov_len;
        c.routine = Done::Routine;
        c.data = &done;
        sparseExtentOps.RWvMap(e, &harness_.link, nullptr, &iov, &c, nullptr, 0);
        EXPECT_EQ(done.result, (DiskLibError)DISKLIB_SUCCESS);
        // With the flag the zeros cost no space in the file; without it two full grains are
        // appended.
        EXPECT_EQ(FileSize(path), marker ? before : before + 256 * 512);
        EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
        // Grain 2 starts at sector 256. Its entry is 1, the marker for a grain of zeros, or 128,
        // the first sector after the metadata. The extent was closed just before, so the table is
        // in the file under any write policy.
        EXPECT_EQ(OnDiskGTE(path, 0, 2), marker ? 1u : 128u);
        e = OpenOrFail(path, DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_BUFFERED);
        std::string data;
        EXPECT_EQ(Read(&harness_, e, 256, 256, &data), (DiskLibError)DISKLIB_SUCCESS);
        // Either way a reader sees the same zeros; the marker must not be taken for a grain at
        // sector 1.
        EXPECT_TRUE(data == std::string(256 * 512, '\0'));
        SparseClose(e);
    }
}

// Compressed grains follow one another in the file and their size depends on their content. The
// last one can be replaced because nothing lies behind it, while a larger version of an earlier
// one would run into its neighbour.
TEST_F(SparseExtentTest, OnlyTheLastCompressedGrainCanBeRewritten)
{
    std::string path = NewExtent("stream.vmdk", 8192, true);
    uint64 created = FileSize(path);
    DiskLibExtent *e = OpenOrFail(path);
    EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
    // Opening and closing a stream that nobody wrote to must leave its length alone, or each such
    // round would make the file grow.
    EXPECT_EQ(FileSize(path), created) << "a close without appends writes no marker";
    e = OpenOrFail(path);
    std::string g0 = Pattern(128 * 512, 1), g1 = Pattern(128 * 512, 2);
    EXPECT_EQ(Write(&harness_, e, 0, g0), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(Write(&harness_, e, 128, g1), (DiskLibError)DISKLIB_SUCCESS);
    std::string patch = Pattern(8 * 512, 3);
    // Sector 144 is inside grain 1, the last one appended, so the change is merged with the data
    // already stored there.
    EXPECT_EQ(Write(&harness_, e, 128 + 16, patch), (DiskLibError)DISKLIB_SUCCESS);
    g1.replace(16 * 512, patch.size(), patch);
    {
        LogCapture log;
        // Grain 0 has grain 1 behind it, so the same kind of write is refused as read-only.
        DiskLibError err = Write(&harness_, e, 16, patch);
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(err), (uint32)DISKLIB_RDONLY);
        EXPECT_NE(log.text().find("can't RMW interior of compressed sparse disk."),
                  std::string::npos);
    }
    std::string data;
    // Read through the extent that is still open: the refused write must not have touched grain 0,
    // and grain 1 must show its patch.
    EXPECT_EQ(Read(&harness_, e, 0, 256, &data), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_TRUE(data == g0 + g1);
    EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
    std::string file = ReadFile(path);
    // This time grains were appended, so the close has to end the stream with a sector of zeros.
    EXPECT_EQ(file.substr(file.size() - 512), std::string(512, '\0')) << "end-of-stream marker";
    e = OpenOrFail(path, DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_BUFFERED);
    EXPECT_EQ(Read(&harness_, e, 0, 256, &data), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_TRUE(data == g0 + g1);
    SparseClose(e);
}

// When a changed grain table reaches the file, by write policy.
struct PolicyCase {
    const char *name;
    int32 policy;
    // The number of changes that the delayToNChanges policy waits for; it is set for the other
    // policies too, whose expectations do not depend on it.
    int32 limit;
    std::vector<int> writtenAfter;  // tables on disk after each of five changes
};

// Each of the five writes allocates a grain in a table of its own. With delayToGTChange, moving on
// to the next table writes out the one before, so the count lags by one. With a limit of 5 the
// fifth change writes all five tables at once, and a limit of 1 acts like noDelay. delayToFlush
// and periodic write nothing until they are told to.
TEST_F(SparseExtentTest, ChangedTablesAreWrittenByTheirPolicy)
{
    const PolicyCase cases[] = {
        {"noDelay", SPARSE_POLICY_NO_DELAY, 5, {1, 2, 3, 4, 5}},
        {"delayToFlush", SPARSE_POLICY_DELAY_TO_FLUSH, 5, {0, 0, 0, 0, 0}},
        {"delayToGTChange", SPARSE_POLICY_DELAY_TO_GT_CHANGE, 5, {0, 1, 2, 3, 4}},
        {"delayToNChanges 5", SPARSE_POLICY_DELAY_TO_N_CHANGES, 5, {0, 0, 0, 0, 5}},
        {"delayToNChanges 1", SPARSE_POLICY_DELAY_TO_N_CHANGES, 1, {1, 2, 3, 4, 5}},
        {"periodic", SPARSE_POLICY_PERIODIC, 5, {0, 0, 0, 0, 0}},
    };
    for (const PolicyCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Both copies get the same policy. The tunables are shared by all extents, so they are set
        // again for each case before the extent is created and opened.
        DiskLib_Tunables()->gtWritePolicy = c.policy;
        DiskLib_Tunables()->rgtWritePolicy = c.policy;
        DiskLib_Tunables()->maxChangesBeforeFlush = c.limit;
        std::string path = dir_.file("policy.vmdk");
        unlink(path.c_str());
        // Six tables of 65536 sectors each: five are changed, the sixth stays untouched.
        NewExtent("policy.vmdk", 6 * 512 * 128);
        DiskLibExtent *e = OpenOrFail(path);
        for (int t = 0; t < 5; t++) {
            // The first sector of table t is t * 65536, so each write sets entry 0 of its table,
            // which is the entry counted below.
            EXPECT_EQ(Write(&harness_, e, (uint64)t * 512 * 128, Pattern(512, (uint8)t)),
                      (DiskLibError)DISKLIB_SUCCESS);
            int written = 0;
            for (uint32 table = 0; table < 5; table++) {
                written += OnDiskGTE(path, table, 0) != 0;
            }
            EXPECT_EQ(written, c.writtenAfter[t]) << "after change " << t + 1;
        }
        // The periodic policy is driven by calling its flush directly, so the test need not wait
        // for a timer; the others are flushed by setting the I/O mode.
        if (c.policy == SPARSE_POLICY_PERIODIC) {
            SparsePeriodicFlush(e);
        } else {
            EXPECT_EQ(SparseSetIOMode(e, 0), (DiskLibError)DISKLIB_SUCCESS);
        }
        for (uint32 table = 0; table < 5; table++) {
            // Checked before the close, so that the flush and not the close must have written the
            // tables.
            EXPECT_NE(OnDiskGTE(path, table, 0), 0u) << "table " << table << " after a flush";
        }
        EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
    }
}

TEST_F(SparseExtentTest, AFailedTableWriteIsReportedAndTheDiskStaysUnclean)
{
    AIOMgrTest_Register();
    DiskLib_Tunables()->unbufAioMgr = "Test";
    std::string path = NewExtent("fail.vmdk");
    // Without the buffered flag the extent goes through the test manager named above, which counts
    // the queued calls and can make one of them fail.
    DiskLibExtent *e = OpenOrFail(path, 0);
    ASSERT_NE(e, nullptr);
    // A first successful write gets the work that comes with the first change out of the way, so
    // the calls of the next write can be counted.
    EXPECT_EQ(Write(&harness_, e, 128, Pattern(512, 1)), (DiskLibError)DISKLIB_SUCCESS);
    AIOMgrTestConfig *config = AIOMgrTest_Config();
    // The grain's data is the next write; the redundant table's write after it fails.
    config->failQueueCall = config->queueCalls + 2;
    config->failResult = AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, 5);
    {
        LogCapture log;
        EXPECT_NE(Write(&harness_, e, 0, Pattern(512, 1)), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_NE(log.text().find("Failed to write RGT 0"), std::string::npos) << log.text();
    }
    config->failQueueCall = 0;
    // No further call is made to fail, yet the flush and the close still report an error. The
    // failure is remembered, so a caller that overlooked the failed write hears of it again.
    EXPECT_NE(SparseSetIOMode(e, 0), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_NE(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
    // Byte 72 of the header is the uncleanShutdown mark. A normal close clears it; after a lost
    // table write it has to stay set.
    EXPECT_EQ(ReadFile(path)[72], 1) << "the next open must check the disk";
    AIOMgrTest_Unregister();
}

// A table entry that reached the file before its grain would point to data that is not there. Here
// the append itself fails, so no trace of the new grain may be left, neither in the file's table
// nor in what the open extent reads.
TEST_F(SparseExtentTest, GrainDataReachesTheFileBeforeItsTableEntry)
{
    AIOMgrTest_Register();
    DiskLib_Tunables()->unbufAioMgr = "Test";
    std::string path = NewExtent("order.vmdk");
    DiskLibExtent *e = OpenOrFail(path, 0);
    EXPECT_EQ(Write(&harness_, e, 128, Pattern(512, 1)), (DiskLibError)DISKLIB_SUCCESS);
    AIOMgrTestConfig *config = AIOMgrTest_Config();
    config->failQueueCall = config->queueCalls + 1;  // the data append
    config->failResult = AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, 28);
    EXPECT_NE(Write(&harness_, e, 0, Pattern(512, 1)), (DiskLibError)DISKLIB_SUCCESS);
    config->failQueueCall = 0;
    EXPECT_EQ(OnDiskGTE(path, 0, 0), 0u);
    std::string data;
    EXPECT_EQ(Read(&harness_, e, 0, 1, &data), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(data, std::string(512, '\0')) << "a failed write leaves the grain unallocated";
    // Unlike after a failed table write, the metadata is intact and the close succeeds.
    EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
    AIOMgrTest_Unregister();
}

TEST_F(SparseExtentTest, UnbufferedOpensFallBackToSimple)
{
    AIOMgrTest_Register();
    DiskLib_Tunables()->unbufAioMgr = "Test";
    // The test manager now refuses to open files, so the unbuffered open below can succeed just by
    // falling back.
    AIOMgrTest_Config()->failOpen = TRUE;
    std::string path = NewExtent("fallback.vmdk");
    LogCapture log;
    DiskLibExtent *e = OpenOrFail(path, 0);
    EXPECT_NE(log.text().find("Opening unbuffered failed; trying Simple."), std::string::npos);
    SparseClose(e);
    AIOMgrTest_Unregister();
}

// Grain maps that point where no grain can be: requests fail, nothing crashes, and the file
// stays as it was.
struct MapCase {
    const char *name;
    bool directory;  // the directory entry, else the table's first entry
    uint32 value;
    uint32 category;  // of the read
};

// The primary table or directory alone is damaged, and the file is opened read-only first. Sectors
// 2 and 8 lie inside the 128 sectors of metadata, where no grain can start, and 100000 is far past
// the end. A directory entry of 0 means that there is no table, so that read succeeds.
TEST_F(SparseExtentTest, BrokenGrainMapsFailTheRequest)
{
    const MapCase cases[] = {
        {"entry into the header", false, 0 + 2, DISKLIB_IOMGR},
        {"entry into the metadata", false, 8, DISKLIB_IOMGR},
        {"entry beyond the end", false, 100000, DISKLIB_IOMGR},
        {"table beyond the end", true, 100000, DISKLIB_IOMGR},
        {"table into the header", true, 0, DISKLIB_SUCCESS},
    };
    for (const MapCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.file("broken.vmdk");
        unlink(path.c_str());
        NewExtent("broken.vmdk");
        SparseHeader h;
        memcpy(&h, ReadFile(path).data(), sizeof h);
        uint64 table = h.gdOffset + 1;
        // Entry 0 of either structure is its first four bytes, and it is the one a read at sector
        // 0 goes through.
        PatchU32(path, (c.directory ? h.gdOffset : table) * 512, c.value);
        std::string before = ReadFile(path);
        DiskLibExtent *e = OpenOrFail(path, DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_BUFFERED);
        ASSERT_NE(e, nullptr);
        std::string data;
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(Read(&harness_, e, 0, 8, &data)), c.category);
        SparseClose(e);
        DiskLibExtent *w = nullptr;
        // A writable open must refuse every row, the one that could be read included, before
        // anything is written on top of the broken map.
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(Open(path, &w)), (uint32)DISKLIB_NEEDSREPAIR);
        EXPECT_EQ(ReadFile(path) == before, true) << "the file changed";
    }
}

TEST_F(SparseExtentTest, TruncatedFilesFailTheReadOfWhatIsMissing)
{
    std::string path = NewExtent("cut.vmdk");
    DiskLibExtent *e = OpenOrFail(path);
    EXPECT_EQ(Write(&harness_, e, 0, Pattern(256 * 512, 1)), (DiskLibError)DISKLIB_SUCCESS);
    SparseClose(e);
    std::string file = ReadFile(path);
    // The file holds 128 sectors of metadata and two grains, 384 sectors in all. Cutting 1000
    // bytes reaches into the last two sectors, so grain 0 stays whole and grain 1 is short.
    dir_.write("cut.vmdk", file.substr(0, file.size() - 1000));
    std::string before = ReadFile(path);
    e = OpenOrFail(path, DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_BUFFERED);
    ASSERT_NE(e, nullptr);
    std::string data;
    EXPECT_EQ(Read(&harness_, e, 0, 128, &data), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_TRUE(data == Pattern(256 * 512, 1).substr(0, 128 * 512));
    // The missing end has to surface as an I/O error and not as made-up zeros or a short success.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(Read(&harness_, e, 128, 128, &data)), (uint32)DISKLIB_IOMGR);
    SparseClose(e);
    DiskLibExtent *w = nullptr;
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(Open(path, &w)), (uint32)DISKLIB_NEEDSREPAIR);
    EXPECT_TRUE(ReadFile(path) == before);
}

TEST_F(SparseExtentTest, RequestsOutsideTheExtentOrOnReadOnlyOpensAreRefused)
{
    std::string path = NewExtent("bounds.vmdk");
    DiskLibExtent *e = OpenOrFail(path, DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_BUFFERED);
    std::string data;
    // Sectors 8190 to 8193 begin inside the extent and end outside it; the request must fail as a
    // whole and not be shortened to two sectors.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(Read(&harness_, e, 8190, 4, &data)), (uint32)DISKLIB_INVAL);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(Write(&harness_, e, 0, Pattern(512, 1))),
              (uint32)DISKLIB_RDONLY);
    SparseClose(e);
    DiskLibExtent *noIO = nullptr;
    // An open without I/O is enough for the checkers, but it must turn data requests down with an
    // error of its own.
    ASSERT_EQ(Open(path, &noIO, DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_READ_ONLY),
              (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(Read(&harness_, noIO, 0, 1, &data)), (uint32)DISKLIB_NOIO);
    SparseClose(noIO);
}

}  // namespace

namespace {

class SparseRedundancyTest : public SparseExtentTest {};

TEST_F(SparseRedundancyTest, RedundantTablesAreAddedWhereTheLayoutHasRoomForThem)
{
    // The extent is created and written without a redundant copy, though its layout still reserves
    // the place for one.
    DiskLib_Tunables()->redundantGrainMetadata = FALSE;
    std::string path = NewExtent("toggle.vmdk");
    DiskLibExtent *e = OpenOrFail(path);
    EXPECT_EQ(Write(&harness_, e, 128, Pattern(512, 1)), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
    SparseHeader h;
    memcpy(&h, ReadFile(path).data(), sizeof h);
    EXPECT_EQ(h.flags & SPARSEFLAG_REDUNDANT_GRAIN_MD, 0u);
    DiskLib_Tunables()->redundantGrainMetadata = TRUE;
    // Opening and closing is enough: no data is written, yet the close must leave the header flag
    // set and the copy filled from the primary table.
    e = OpenOrFail(path);
    EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
    std::string file = ReadFile(path);
    memcpy(&h, file.data(), sizeof h);
    EXPECT_NE(h.flags & SPARSEFLAG_REDUNDANT_GRAIN_MD, 0u);
    uint32 gt, rgt;
    // Entry 1, four bytes into table 0, belongs to the grain written at sector 128. It is the
    // first grain allocated, so it lies at sector 128 of the file as well.
    memcpy(&gt, file.data() + (h.gdOffset + 1) * 512 + 4, 4);
    memcpy(&rgt, file.data() + (h.rgdOffset + 1) * 512 + 4, 4);
    EXPECT_EQ(gt, 128u);
    EXPECT_EQ(rgt, gt);
    e = OpenOrFail(path);  // checks clean
    EXPECT_NE(e, nullptr);
    SparseClose(e);
}

// A writable open of a file without room for redundant tables changes nothing but the
// header's unclean mark, which the close clears again.
TEST_F(SparseRedundancyTest, FilesWithoutRoomForACopyAreLeftAlone)
{
    const struct {
        const char *name;
        uint64 rgdOffset;
    } cases[] = {{"no area", 0}, {"area on the header", 1}, {"area over the tables", 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round left the tunable on, so it is switched off again before the next file
        // is created without a copy.
        DiskLib_Tunables()->redundantGrainMetadata = FALSE;
        std::string path = dir_.file("foreign.vmdk");
        unlink(path.c_str());
        NewExtent("foreign.vmdk");
        DiskLibExtent *e = OpenOrFail(path);
        EXPECT_EQ(Write(&harness_, e, 0, Pattern(128 * 512, 2)), (DiskLibError)DISKLIB_SUCCESS);
        SparseClose(e);
        uint64 rgd = c.rgdOffset;
        // Value 1 gets a descriptor of two sectors at the same place, so a copy there would
        // overwrite it. Value 7 is the sector of the primary table, since in this layout the
        // primary directory is at 6.
        PatchHeader(path, [rgd](SparseHeader *h) {
            h->rgdOffset = rgd;
            h->descriptorOffset = rgd == 1 ? 1 : 0;
            h->descriptorSize = rgd == 1 ? 2 : 0;
        });
        std::string before = ReadFile(path);
        DiskLib_Tunables()->redundantGrainMetadata = TRUE;
        e = nullptr;
        // The open may refuse such a file or accept it; what counts is that no byte differs
        // afterwards.
        if (DISKLIB_IS_SUCCESS(Open(path, &e))) {
            SparseClose(e);
        }
        EXPECT_TRUE(ReadFile(path) == before);
    }
}

}  // namespace

namespace {

class SparseEncryptionTest : public SparseExtentTest {
protected:
    // The base class is set up first and torn down last, so the cipher lives inside the fixture's
    // lifetime. The key is freed as soon as the cipher has been created from it, and the tests
    // work with cipher_ alone.
    void SetUp() override
    {
        SparseExtentTest::SetUp();
        CryptoKey *key;
        const CryptoCipher *aes;
        ASSERT_EQ(CryptoCipher_FromString("AES-128", &aes), 0);
        ASSERT_EQ(CryptoKey_Generate(aes, &key), 0);
        uint8 seed[16] = {4, 5, 6};
        cipher_ = SectorCipher_Create(key, seed, sizeof seed);
        CryptoKey_Free(key);
    }
    void TearDown() override
    {
        SectorCipher_Release(cipher_);
        SparseExtentTest::TearDown();
    }
    SectorCipher *cipher_ = nullptr;
};

// Grains hold cipher text, plain or compressed; moving them keeps them readable.
TEST_F(SparseEncryptionTest, GrainsAreStoredEncryptedAndReadBackPlain)
{
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream);
        std::string path = dir_.file("enc.vmdk");
        unlink(path.c_str());
        NewExtent("enc.vmdk", 8192, stream);
        DiskLibExtent *e = nullptr;
        ASSERT_EQ(Open(path, &e, DISKLIB_OPEN_BUFFERED, 0, cipher_), (DiskLibError)DISKLIB_SUCCESS);
        std::string plain(128 * 512, 'p');
        std::string zeros(128 * 512, '\0');
        // The order of the two writes matters: the zeros take the first place in the file and the
        // data the second, which gives the shrink below something to move.
        EXPECT_EQ(Write(&harness_, e, 128, zeros), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(Write(&harness_, e, 256, plain), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
        // A single sector of plain text anywhere in the file would be found here.
        EXPECT_EQ(ReadFile(path).find(std::string(512, 'p')), std::string::npos);
        ASSERT_EQ(Open(path, &e, DISKLIB_OPEN_BUFFERED, 0, cipher_), (DiskLibError)DISKLIB_SUCCESS);
        if (!stream) {
            // The zero grain lies first in the file: shrinking moves the data grain into it.
            DiskLibIOCompletion c = {};
            Done done;
            c.bytesOutstanding = 8192 * 512;
            c.routine = Done::Routine;
            c.data = &done;
            // The shrink returns the asynchronous code although its completion has run by the time
            // the result is checked on the next line.
            EXPECT_EQ(SparseShrink(e, &c, nullptr, FALSE, 1), (DiskLibError)DISKLIB_ASYNC);
            EXPECT_EQ(done.result, (DiskLibError)DISKLIB_SUCCESS);
        }
        std::string data;
        EXPECT_EQ(Read(&harness_, e, 256, 128, &data), (DiskLibError)DISKLIB_SUCCESS);
        // After the shrink the grain lies at another place in the file and must still decrypt to
        // the same text. The stream case skips the move and tests the round trip through
        // compression and encryption.
        EXPECT_TRUE(data == plain);
        EXPECT_EQ(SparseClose(e), (DiskLibError)DISKLIB_SUCCESS);
    }
}

}  // namespace
