// Allocation maps, cloned sizes, clones and combines of foreign images (VHD, Parallels) through
// the whole-disk calls, checked against what a third-party disk-image tool reads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bitvector.h"
#include "chain.h"
#include "createParam.h"
#include "diskClone.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

std::string Quote(const std::string &s)
{
    return "'" + s + "'";
}

std::vector<uint32> SetBits(const BitVector *bits)
{
    std::vector<uint32> set;
    for (uint32 at = 0, i = 0; BitVector_NextBit(bits, at, TRUE, &i); at = i + 1) {
        set.push_back(i);
    }
    return set;
}

std::string Le32(uint32 v)
{
    return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
}

// A single-file sparse image of raw in blocks of sectorsPerBlock sectors; only blocks with
// data are stored. (The tool writes a newer header this reader does not take, but reads
// this one.)
std::string WriteParallelsImage(const TempDir &dir, const std::string &raw, uint32 sectorsPerBlock,
                                const std::string &name)
{
    std::string data = ReadFile(raw);
    uint32 blockBytes = sectorsPerBlock * 512;
    uint32 blocks = (uint32)(data.size() / blockBytes);
    uint32 dataStart = (64 + 4 * blocks + 511) / 512;
    std::string table, stored;
    for (uint32 i = 0; i < blocks; i++) {
        std::string block = data.substr((size_t)i * blockBytes, blockBytes);
        bool empty = block.find_first_not_of('\0') == std::string::npos;
        table += Le32(empty ? 0 : dataStart + (uint32)(stored.size() / 512));
        if (!empty) {
            stored += block;
        }
    }
    std::string out = "WithoutFreeSpace" + Le32(2) + Le32(blocks) + Le32(1) +
                      Le32(sectorsPerBlock) + Le32(blocks) + Le32((uint32)(data.size() / 512));
    out.resize(64, '\0');
    out += table;
    out.resize(dataStart * 512, '\0');
    out += stored;
    return dir.write(name, out);
}

struct ForeignForm {
    const char *name;
    const char *file;
    uint64 block;         // sectors per block of the created image
    bool countsAsSparse;  // clone and combine sizes come from its chunks, not its capacity
};

const ForeignForm kForeignForms[] = {
    {"vhd", "disk.vhd", 4096, true},
    {"parallels", "disk.hdd", 2048, false},
};

class ForeignChunks : public testing::TestWithParam<ForeignForm> {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    // A 16 MiB image with data in its first, fourth and last MiB (the last one's final
    // sectors included), converted by the tool from a raw reference.
    std::string Image()
    {
        raw_ = dir_.file("ref.raw");
        RunTool("qemu-img create -q -f raw " + Quote(raw_) + " 16M");
        RunTool(
            "qemu-io -f raw -c 'write -P 0x11 4k 8k' -c 'write -P 0x22 3M 64k' "
            "-c 'write -P 0x33 16380k 4k' " +
            Quote(raw_) + " >/dev/null");
        std::string image = dir_.file(GetParam().file);
        if (GetParam().block == 4096) {
            RunTool("qemu-img convert -f raw -O vpc -o subformat=dynamic " + Quote(raw_) + " " +
                    Quote(image));
        } else {
            WriteParallelsImage(dir_, raw_, (uint32)GetParam().block, GetParam().file);
            RunTool("qemu-img compare -q -f parallels -F raw " + Quote(image) + " " + Quote(raw_));
        }
        return image;
    }
    // The chunks of 128 sectors the reference's data falls in, widened to whole blocks.
    std::vector<uint32> ExpectedChunks()
    {
        uint64 perBlock = GetParam().block / 128;
        std::vector<uint32> chunks;
        for (uint64 sector : {8ull, 6144ull, 32760ull}) {
            uint64 first = sector / GetParam().block * perBlock;
            for (uint64 c = first; c < first + perBlock; c++) {
                if (chunks.empty() || chunks.back() < c) {
                    chunks.push_back((uint32)c);
                }
            }
        }
        return chunks;
    }
    DiskHandle Open(const std::string &path, uint32 flags = DISKLIB_OPEN_PARENTS)
    {
        DiskHandle h = NULL;
        EXPECT_EQ(DiskLib_Open(path.c_str(), flags, NULL, &h), (DiskLibError)DISKLIB_SUCCESS)
            << path;
        return h;
    }

    TempDir dir_;
    std::string raw_;
};

TEST_P(ForeignChunks, AllocatedChunksAreTheBlocksThatHoldData)
{
    DiskHandle h = Open(Image());
    ASSERT_NE(h, nullptr);
    uint64 chunk = 0;
    BitVector *bits = NULL;
    ASSERT_EQ(DiskLib_GetAllocatedChunks(h, 0, 0, &chunk, &bits), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(chunk, 128u);
    // The vector's own size survives the marking, and its bits name the stored blocks.
    uint64 capacity = ((DiskChain *)h->chain)->capacity;
    EXPECT_EQ(bits->bitCount, (capacity + 128 * 32 - 1) / (128 * 32) * 32);
    EXPECT_EQ(bits->wordCount, bits->bitCount / 32);
    EXPECT_EQ(SetBits(bits), ExpectedChunks());
    BitVector_Free(bits);

    // A sparse clone's estimate counts the stored chunks, not the capacity.
    uint64 size = 0;
    ASSERT_EQ(DiskLib_GetClonedSize(h, DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, &size),
              (DiskLibError)DISKLIB_SUCCESS);
    if (GetParam().countsAsSparse) {
        EXPECT_GE(size, ExpectedChunks().size() * 128 * 512);
        EXPECT_LT(size, 16ull << 20);
    }

    std::string clone = dir_.file("clone.vmdk");
    DiskLibCreateParam p = {};
    p.createType = DISKLIB_CREATETYPE_MONOLITHIC_SPARSE;
    p.fileName = (char *)clone.c_str();
    ASSERT_EQ(DiskLib_CloneEx(h, &p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIB_SUCCESS);
    std::string out;
    EXPECT_EQ(
        RunCommand("qemu-img compare -f vmdk -F raw " + Quote(clone) + " " + Quote(raw_) + " 2>&1",
                   &out),
        0)
        << out;
}

TEST_P(ForeignChunks, DownwardCombineCountsAndTakesTheImagesChunks)
{
    std::string image = Image();
    DiskHandle parent = Open(image, DISKLIB_OPEN_READ_ONLY);
    ASSERT_NE(parent, nullptr);
    DiskLibCreateParam p = {};
    std::string child = dir_.file("child.vmdk");
    ASSERT_EQ(DiskLib_GetCreateParam(parent, child.c_str(), &p), (DiskLibError)DISKLIB_SUCCESS);
    p.createType = DISKLIB_CREATETYPE_MONOLITHIC_SPARSE;
    ASSERT_EQ(DiskLib_CreateChild(parent, &p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    free(p.fileName);
    DiskLib_Close(parent);

    DiskHandle h = Open(child);
    ASSERT_NE(h, nullptr);
    // The child takes one chunk the image already holds and one it lacks.
    std::string expected = ReadFile(raw_);
    std::string data(128 * 512, 'c');
    for (uint64 sector : {6144ull, 16384ull}) {
        ASSERT_EQ(DiskLib_Write(h, sector, 128, data.data(), NULL, NULL),
                  (DiskLibError)DISKLIB_SUCCESS);
        expected.replace(sector * 512, data.size(), data);
    }
    // Downward into the child: the image's chunks the child lacks.
    uint64 need = 0;
    ASSERT_EQ(DiskLib_SpaceNeededForCombine(h, 0, 2, TRUE, &need), (DiskLibError)DISKLIB_SUCCESS);
    uint64 margin = DiskLib_Tunables()->createSpaceSafetyMargin * 512;
    if (GetParam().countsAsSparse) {
        EXPECT_EQ(need, (ExpectedChunks().size() - 1) * 128 * 512 + margin);
    }
    ASSERT_EQ(DiskLib_CombineDownward(h, 0, 2, NULL, NULL, NULL, NULL, NULL, NULL),
              (DiskLibError)DISKLIB_SUCCESS);
    if (GetParam().countsAsSparse) {
        ASSERT_EQ(DiskLib_SpaceNeededForCombine(h, 0, 2, TRUE, &need),
                  (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(need, margin);
    }
    std::string back(expected.size(), '\0');
    ASSERT_EQ(DiskLib_Read(h, 0, back.size() / 512, &back[0], NULL, NULL),
              (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_TRUE(back == expected);
    ASSERT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIB_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Formats, ForeignChunks, testing::ValuesIn(kForeignForms),
                         [](const testing::TestParamInfo<ForeignForm> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
