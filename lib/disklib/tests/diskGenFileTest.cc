// Generation files through the library: adding one to a disk on file and reading the
// generations that writes through an open chain leave in it.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "diskOpsFixture.h"
#include "genFile.h"

using namespace diskops;

namespace {

using Entries = std::vector<std::pair<uint32, uint16>>;

// Copies the pairs out in stored order, so the result outlives DiskLib_GenFileFreeEntries and
// equality checks compare order as well as contents.
Entries EntriesOf(const GenFileHeader *set)
{
    Entries out;
    for (const GenFileEntry &e : set->entries) {
        out.push_back({e.chunk, e.generation});
    }
    return out;
}

class DiskGenFileTest : public DiskOpsTest {
protected:
    // ASSERT_EQ returns only from this helper, so the calling test carries on after a failed
    // write.
    void WriteChunk(DiskHandle h, uint64 chunk)
    {
        // One 512-byte sector at offset 5 inside a 128-sector chunk: chunk 3 gives sector 389. The
        // write never crosses into the next chunk, so a call can raise only one chunk's
        // generation.
        std::string data(512, 'g');
        ASSERT_EQ(DiskLib_Write(h, chunk * 128 + 5, 1, data.data(), NULL, NULL),
                  (DiskLibError)DISKLIB_SUCCESS);
    }
};

TEST_F(DiskGenFileTest, WritesCountGenerationsPerChunk)
{
    std::string disk = ToolDisk("disk.vmdk", "-c 'write -P 0x31 0 4k'");
    DiskHandle h = Open(disk, 0);
    DiskLibGenFileEntries *entries = NULL;
    // With no generation file yet, a valid handle is refused with the same category as a NULL one.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_GenFileGetEntries(h, &entries)), (uint32)DISKLIB_INVAL);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_GenFileGetEntries(NULL, &entries)),
              (uint32)DISKLIB_INVAL);
    DiskLib_Close(h);

    ASSERT_EQ(DiskLib_CreateGenFile(disk.c_str(), 0, NULL), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_TRUE(Exists(Path("disk-gen.vmdk")));
    std::string genBefore = ReadFile(Path("disk-gen.vmdk"));
    // A disk that has one keeps it.
    ASSERT_EQ(DiskLib_CreateGenFile(disk.c_str(), 0, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(ReadFile(Path("disk-gen.vmdk")), genBefore);

    // Opened again because the earlier handle dates from before the descriptor named the
    // generation file.
    h = Open(disk, 0);
    ASSERT_EQ(DiskLib_GenFileGetEntries(h, &entries), (DiskLibError)DISKLIB_SUCCESS);
    // A fresh file still yields one set, with no entries in it.
    ASSERT_EQ(entries->count, 1);
    EXPECT_EQ(EntriesOf(entries->sets[0]), Entries{});
    DiskLib_GenFileFreeEntries(entries);

    WriteChunk(h, 0);
    WriteChunk(h, 3);
    WriteChunk(h, 0);
    ASSERT_EQ(DiskLib_GenFileGetEntries(h, &entries), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(entries->count, 1);
    // Chunk 0 was written twice and chunk 3 once; chunks 1 and 2 get no entry rather than a zero
    // one.
    EXPECT_EQ(EntriesOf(entries->sets[0]), (Entries{{0, 2}, {3, 1}}));
    DiskLib_GenFileFreeEntries(entries);
    DiskLib_GenFileFreeEntries(NULL);
    DiskLib_Close(h);
    // The tool still reads the disk whose descriptor now names the file.
    RunTool("qemu-img check -q " + Quote(disk));
}

// Assembles the value byte by byte, so host byte order doesn't matter: 44 33 22 11 gives
// 0x11223344. There is no bounds check; the caller needs four bytes at offset.
uint32 LE32(const std::string &bytes, size_t offset)
{
    const uint8 *p = (const uint8 *)bytes.data() + offset;
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32)p[3] << 24;
}

// The chain's own generation operations: the generations its generation link holds, the ids
// of a link's file by index, and a check that changes nothing.
TEST_F(DiskGenFileTest, ChainReadsGenerationsAndSetsIdsByLinkIndex)
{
    std::string disk = ToolDisk("disk.vmdk", "");
    DiskHandle h = Open(disk, 0);
    DiskChain *chain = (DiskChain *)h->chain;
    std::vector<GenFileEntry> list = {{0, 9}};
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskChainGenFileReadGenerations(chain, &list)),
              (uint32)DISKLIB_INVAL);
    // Index 0 is refused here only because the link has no generation file; the same index
    // succeeds below.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskChainGenFileSetIds(chain, 0, 1, 2)), (uint32)DISKLIB_INVAL);
    DiskChainGenFileCheck(chain);
    DiskLib_Close(h);

    ASSERT_EQ(DiskLib_CreateGenFile(disk.c_str(), 0, NULL), (DiskLibError)DISKLIB_SUCCESS);
    h = Open(disk, 0);
    // The old pointer came from the closed handle, so it is fetched again.
    chain = (DiskChain *)h->chain;
    WriteChunk(h, 0);
    WriteChunk(h, 0);
    WriteChunk(h, 20);
    // The caller picks the chunks and the call fills in the generations. The 9 matches no expected
    // result, so an entry left untouched shows up; unwritten chunk 1 must become 0.
    list = {{0, 9}, {1, 9}, {20, 9}};
    ASSERT_EQ(DiskChainGenFileReadGenerations(chain, &list), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(list[0].generation, 2);
    EXPECT_EQ(list[1].generation, 0);
    EXPECT_EQ(list[2].generation, 1);

    std::string before = ReadFile(Path("disk-gen.vmdk"));
    DiskChainGenFileCheck(chain);
    EXPECT_EQ(ReadFile(Path("disk-gen.vmdk")), before);

    struct Case {
        int index;
        bool found;
    } cases[] = {{0, true}, {1, false}, {-1, false}};
    // The chain has a single link, so 1 is just past the end and -1 just below the start.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        DiskLibError err = DiskChainGenFileSetIds(chain, c.index, 0x11223344, 0x55667788);
        EXPECT_EQ(DISKLIB_ERR_CATEGORY(err), c.found ? 0u : (uint32)DISKLIB_INVAL);
    }
    // Read while the chain is still open, so the ids must reach the file without waiting for
    // DiskLib_Close.
    std::string after = ReadFile(Path("disk-gen.vmdk"));
    EXPECT_EQ(LE32(after, 4), 0x11223344u);
    EXPECT_EQ(LE32(after, 8), 0x55667788u);
    // The ids fill bytes 4 to 11; everything after them, generations included, must stay as it
    // was.
    EXPECT_EQ(after.substr(12), before.substr(12));
    DiskLib_Close(h);
}

TEST_F(DiskGenFileTest, CreateRefusesWhatIsNoDisk)
{
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_CreateGenFile(NULL, 0, NULL)), (uint32)DISKLIB_INVAL);
    EXPECT_NE(DiskLib_CreateGenFile(Path("missing.vmdk").c_str(), 0, NULL),
              (DiskLibError)DISKLIB_SUCCESS);
    // A failed create must not leave a generation file behind.
    EXPECT_FALSE(Exists(Path("missing-gen.vmdk")));
}

}  // namespace
