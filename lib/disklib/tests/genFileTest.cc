/*
 * Checks generation files, which hold a 16-bit generation per chunk, both through the GenFile
 * calls and by reading their raw bytes. The fixture starts the library around each test and keeps
 * the files in a temporary directory; Make creates and opens one, and Store sets a single
 * generation. The tests cover the on-disk layout, the comparison of a child with its parent, and
 * the refusal of damaged files. Each test closes its own handles before TearDown shuts the library
 * down.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "genFile.h"
#include "logCapture.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

uint32 Le32(const std::string &b, size_t at)
{
    // The uint8 casts stop a negative char from sign-extending over the higher bytes, and the top
    // byte is widened before its shift so it can't reach an int's sign bit. Bytes 14 14 00 00
    // (hex) give 5140.
    return (uint8)b[at] | (uint8)b[at + 1] << 8 | (uint8)b[at + 2] << 16 |
           (uint32)(uint8)b[at + 3] << 24;
}

class GenFileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    // Creating doesn't yield a handle, so the file is opened separately. The caller owns the
    // result, which stays NULL if opening fails.
    GenFile *Make(const std::string &name)
    {
        std::string path = dir_.file(name);
        EXPECT_EQ(GenFile_Create(path.c_str(), NULL), 0u);
        GenFile *f = NULL;
        EXPECT_EQ(GenFile_Open(path.c_str(), &f), 0u);
        return f;
    }
    void Store(GenFile *f, uint32 chunk, uint16 generation)
    {
        std::vector<GenFileEntry> list = {{chunk, generation}};
        // FALSE stores the listed generations; TRUE, used further down, fills the list from the
        // file instead.
        ASSERT_EQ(GenFile_UpdateEntries(f, FALSE, &list), 0u);
    }

    TempDir dir_;
};

TEST_F(GenFileTest, NewFilesAndStoredGenerationsHaveTheirLayout)
{
    GenFile *f = Make("a-gen.vmdk");
    std::string bytes = ReadFile(dir_.file("a-gen.vmdk"));
    ASSERT_EQ(bytes.size(), GENFILE_SIZE);
    EXPECT_EQ(Le32(bytes, 0), 1u);
    EXPECT_EQ(Le32(bytes, 4), 0u);
    EXPECT_EQ(Le32(bytes, 12), 128u);
    EXPECT_EQ(bytes.substr(20), std::string(GENFILE_SIZE - 20, '\0'));

    Store(f, 1000, 7);
    ASSERT_EQ(GenFile_SetIds(f, 0x11, 0x22), 0u);
    EXPECT_EQ(f->genFileID, 0u);
    bytes = ReadFile(dir_.file("a-gen.vmdk"));
    // A block covers 512 chunks at two bytes each, so chunk 1000 is in block 1, at byte (1000 -
    // 512) * 2 = 976. Blocks follow the 20-byte header and 1024 four-byte directory entries: 20 +
    // 4096 + 1 * 1024 = 5140. The handle is still open, so the store must already have reached the
    // file.
    EXPECT_EQ(Le32(bytes, 20 + 4), 5140u);
    EXPECT_EQ((uint8)bytes[5140 + 976], 7);
    EXPECT_EQ(Le32(bytes, 4), 0x11u);
    EXPECT_EQ(Le32(bytes, 8), 0x22u);

    // The 99s must be overwritten. Chunk 1001 shares the stored block, while 75712 (the remainder)
    // falls in block 147, which has no directory entry; both read as 0.
    std::vector<GenFileEntry> query = {{1000, 99}, {1001, 99}, {600000 % 524288, 99}};
    ASSERT_EQ(GenFile_UpdateEntries(f, TRUE, &query), 0u);
    EXPECT_EQ(query[0].generation, 7);
    EXPECT_EQ(query[1].generation, 0);
    EXPECT_EQ(query[2].generation, 0);
    std::vector<GenFileEntry> outside = {{GENFILE_MAX_CHUNKS, 1}};
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(GenFile_UpdateEntries(f, FALSE, &outside)),
              (uint32)DISKLIB_INVAL);
    GenFileHeader header;
    ASSERT_EQ(GenFile_LoadEntries(f, &header), 0u);
    EXPECT_EQ(header.genFileID, 0x11u);
    // Chunk 1001 lies in the same block but has generation 0, so it isn't loaded.
    ASSERT_EQ(header.entries.size(), 1u);
    EXPECT_EQ(header.entries[0].chunk, 1000u);
    GenFile_Close(f);
}

TEST_F(GenFileTest, CompareFindsChunksTheParentChangedLater)
{
    GenFile *child = Make("c-gen.vmdk");
    GenFile *parent = Make("p-gen.vmdk");
    Store(child, 10, 3);
    Store(parent, 10, 5);
    Store(child, 11, 0);
    Store(parent, 11, 5);
    Store(child, 12, 4);
    Store(parent, 12, 4);
    std::vector<GenFileEntry> list;
    uint64 chunkSize = 0;
    Bool changed = FALSE;
    ASSERT_EQ(GenFile_Compare(child, parent, &changed, &chunkSize, &list), 0u);
    EXPECT_TRUE(changed);
    changed = TRUE;
    ASSERT_EQ(GenFile_Compare(child, parent, &changed, &chunkSize, &list), 0u);
    EXPECT_EQ(chunkSize, 128u);
    // Only chunk 10 counts (3 against 5). Chunk 11 has generation 0 in the child, and chunk 12 is
    // equal in both.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].chunk, 10u);
    // Chunks the child wrote after its parent are the child's own.
    Store(child, 600, 9);
    Store(child, 12, 6);
    LogCapture log;
    changed = TRUE;
    ASSERT_EQ(GenFile_Compare(child, parent, &changed, &chunkSize, &list), 0u);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].chunk, 10u);
    // One message each for chunk 600 (9 against the parent's 0) and chunk 12 (6 against 4).
    EXPECT_EQ(log.count("Child genlink has newer sector chunks than"), 2u);
    GenFile_Close(child);
    GenFile_Close(parent);
}

// Files that are short, of another version or whose directory points elsewhere are refused
// and left as they are.
TEST_F(GenFileTest, DamagedFilesAreRefused)
{
    GenFile *f = Make("good-gen.vmdk");
    Store(f, 1000, 7);
    GenFile_Close(f);
    std::string good = ReadFile(dir_.file("good-gen.vmdk"));
    struct Case {
        const char *name;
        std::string bytes;
        uint32 category;
    };
    auto with32 = [&](size_t at, uint32 v) {
        std::string b = good;
        for (int i = 0; i < 4; i++) {
            b[at + i] = (char)(v >> (8 * i));
        }
        return b;
    };
    // Offset 0 marks a directory entry as unused, so that case opens. Any other value must be the
    // block's own place: 5140 is right for entry 1 but wrong for entry 2.
    const Case cases[] = {
        {"short", good.substr(0, GENFILE_SIZE - 1), DISKLIB_SYSTEM},
        {"empty", "", DISKLIB_SYSTEM},
        {"version 2", with32(0, 2), DISKLIB_GENFILE},
        {"chunk size 0", with32(12, 0), DISKLIB_GENFILE},
        {"directory aimed at the header", with32(20 + 4, 0), DISKLIB_SUCCESS},
        {"directory aimed elsewhere", with32(20 + 4, 8), DISKLIB_GENFILE},
        {"directory entry of another block", with32(20 + 8, 5140), DISKLIB_GENFILE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.write("bad-gen.vmdk", c.bytes);
        GenFile *bad = NULL;
        DiskLibError err = GenFile_Open(path.c_str(), &bad);
        if (c.category == DISKLIB_SUCCESS) {
            EXPECT_EQ(err, 0u);
            GenFile_Close(bad);
            continue;
        }
        EXPECT_NE(DISKLIB_ERR_CATEGORY(err), (uint32)DISKLIB_SUCCESS);
        // Short files may fail with any error; only the format errors have their category checked.
        if (c.category == DISKLIB_GENFILE) {
            EXPECT_EQ(DISKLIB_ERR_CATEGORY(err), c.category);
        }
        EXPECT_EQ(bad, nullptr);
        EXPECT_EQ(ReadFile(path), c.bytes);
    }
    // Creating over an existing file must fail without touching its contents.
    EXPECT_NE(GenFile_Create(dir_.file("good-gen.vmdk").c_str(), NULL), 0u);
    EXPECT_EQ(ReadFile(dir_.file("good-gen.vmdk")), good);
}

}  // namespace
