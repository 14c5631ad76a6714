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
    void WriteChunk(DiskHandle h, uint64 chunk)
    {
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

    h = Open(disk, 0);
    ASSERT_EQ(DiskLib_GenFileGetEntries(h, &entries), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(entries->count, 1);
    EXPECT_EQ(EntriesOf(entries->sets[0]), Entries{});
    DiskLib_GenFileFreeEntries(entries);

    WriteChunk(h, 0);
    WriteChunk(h, 3);
    WriteChunk(h, 0);
    ASSERT_EQ(DiskLib_GenFileGetEntries(h, &entries), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(entries->count, 1);
    EXPECT_EQ(EntriesOf(entries->sets[0]), (Entries{{0, 2}, {3, 1}}));
    DiskLib_GenFileFreeEntries(entries);
    DiskLib_GenFileFreeEntries(NULL);
    DiskLib_Close(h);
    // The tool still reads the disk whose descriptor now names the file.
    RunTool("qemu-img check -q " + Quote(disk));
}

TEST_F(DiskGenFileTest, CreateRefusesWhatIsNoDisk)
{
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_CreateGenFile(NULL, 0, NULL)), (uint32)DISKLIB_INVAL);
    EXPECT_NE(DiskLib_CreateGenFile(Path("missing.vmdk").c_str(), 0, NULL),
              (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_FALSE(Exists(Path("missing-gen.vmdk")));
}

}  // namespace
