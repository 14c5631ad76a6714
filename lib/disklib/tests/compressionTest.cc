/*
 * Checks that compressed grains survive being stored in a file and read back, and that damaged,
 * misplaced or altered blocks are reported as errors. Most tests build a grain with MixedGrain,
 * put it at sector 1 through Store and fetch it through Read, with Patch changing stored bytes in
 * between. These helpers share one open handle and one file, so a second Store overwrites the
 * first block. The last test walks a file made by qemu-img instead.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "compression.h"
#include "crypto.h"
#include "diskLib.h"
#include "fileIO.h"
#include "logCapture.h"
#include "sectorCipher.h"
#include "sparse.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

struct Result {
    int calls = 0;
    uint64 bytes = 0;
    // 0 is also the value the tests take for success, so a callback that never ran would look like
    // a good result; Store and Read therefore check calls too.
    AIOMgrResult result = 0;
    static void Done(void *data, void *, uint64 bytes, int, AIOMgrResult result)
    {
        Result *r = (Result *)data;
        r->calls++;
        r->bytes = bytes;
        r->result = result;
    }
};

// Runs of 4096 bytes alternate between a repeating seven-letter pattern, which deflates to very
// little, and pseudo-random bytes, which hardly deflate. 65536 bytes hold eight runs of each, so
// such a grain shrinks to roughly half. The same length gives the same bytes on each call.
std::string MixedGrain(size_t bytes)
{
    std::string data(bytes, '\0');
    uint32 x = 12345;
    for (size_t i = 0; i < bytes; i++) {
        x = x * 1103515245 + 12345;
        data[i] = (i / 4096) % 2 ? (char)(x >> 24) : (char)('a' + i % 7);
    }
    return data;
}

class CompressionTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DiskLib_Init());
        algo_ = GrainCompressionLookup(GRAIN_COMPRESSION_DEFLATE);
        ASSERT_NE(algo_, nullptr);
        path_ = dir_.write("grains.vmdk", "");
        ASSERT_EQ(AIOMgr_Open(&aio_, path_.c_str(), 3, FILEIO_OPEN, "Simple"), 0u);
    }
    void TearDown() override
    {
        AIOMgr_Close(aio_);
        DiskLib_Exit();
    }

    // Compresses a grain of 128 sectors and writes it at sector 1; returns its sectors.
    uint64 Store(const std::string &grain, uint64 lba, Bool marker, SectorCipher *cipher = NULL)
    {
        // Two entries make the compressor gather its input across a buffer boundary. The halves
        // cover the whole grain only if its size is even.
        struct iovec entries[2] = {{(void *)grain.data(), grain.size() / 2},
                                   {(void *)(grain.data() + grain.size() / 2), grain.size() / 2}};
        uint64 sectors;
        GrainCompressed *block;
        GrainCompress(algo_, cipher, lba, entries, 2, grain.size() / 512, marker, &sectors, &block);
        // This result lives on the stack, so the callback must have run before the write call
        // returns.
        Result written;
        GrainCompressedWrite(block, aio_, 1, Result::Done, &written);
        EXPECT_EQ(written.calls, 1);
        // The count reported is the grain's plain size, not its compressed size.
        EXPECT_EQ(written.bytes, grain.size());
        return sectors;
    }

    Result Read(std::string *out, uint64 offset, uint64 lba, Bool marker,
                SectorCipher *cipher = NULL, uint64 grainSectors = 128, uint64 blockSector = 1)
    {
        uint64 size = 0;
        AIOMgr_GetSize(aio_, &size);
        struct iovec entry = {&(*out)[0], out->size()};
        Result r;
        uint64 blockSectors = 0;
        GrainCompressedRead(algo_, cipher, aio_, &entry, 1, blockSector, grainSectors, size / 512,
                            &blockSectors, offset, out->size(), Result::Done, &r, lba, marker);
        EXPECT_EQ(r.calls, 1);
        return r;
    }

    // The offset counts from the start of the file, so a byte of the block lies at 512 plus its
    // place in the block. The range must lie inside the file, as memcpy does not extend the
    // string.
    void Patch(size_t offset, const void *bytes, size_t size)
    {
        std::string file = ReadFile(path_);
        memcpy(&file[offset], bytes, size);
        dir_.write("grains.vmdk", file);
    }

    const GrainCompressionAlgo *algo_;
    TempDir dir_;
    std::string path_;
    AIOMgrHandle *aio_;
};

TEST_F(CompressionTest, GrainsRoundTripAndZlibReadsTheBlock)
{
    std::string grain = MixedGrain(65536);
    uint64 sectors = Store(grain, 256, TRUE);
    EXPECT_LT(sectors, 128u);
    // The block starts at sector 1. With a marker it opens with 12 bytes, the LBA in 8 and the
    // compressed size in 4, and the zlib stream follows.
    std::string block = ReadFile(path_).substr(512);
    uint64 lba;
    uint32 size;
    memcpy(&lba, block.data(), 8);
    memcpy(&size, block.data() + 8, 4);
    EXPECT_EQ(lba, 256u);
    std::vector<uint8> plain(65536);
    uLongf plainSize = plain.size();
    ASSERT_EQ(uncompress(plain.data(), &plainSize, (const Bytef *)block.data() + 12, size), Z_OK);
    EXPECT_EQ(std::string((char *)plain.data(), plainSize), grain);

    std::string back(65536, '\0');
    Result r = Read(&back, 0, 256, TRUE);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.bytes, 65536u);
    EXPECT_EQ(back, grain);
}

TEST_F(CompressionTest, ZeroGrainIsOneSector)
{
    // So many equal bytes deflate to far less than 500 bytes, so header and data fit in 512.
    EXPECT_EQ(Store(std::string(65536, '\0'), 0, FALSE), 1u);
}

TEST_F(CompressionTest, PartialReadsOfAGrain)
{
    std::string grain = MixedGrain(65536);
    Store(grain, 0, FALSE);
    std::string middle(4096, '\0');
    // Bytes 30000 to 34095 begin 304 bytes into a sector and cross from a random run into a letter
    // run at 32768, so neither end is aligned.
    EXPECT_EQ(Read(&middle, 30000, 0, FALSE).result, 0u);
    EXPECT_EQ(middle, grain.substr(30000, 4096));
    std::string tail(1000, '\0');
    EXPECT_EQ(Read(&tail, 65536 - 1000, 0, FALSE).result, 0u);
    EXPECT_EQ(tail, grain.substr(65536 - 1000));
}

TEST_F(CompressionTest, DamagedBlocksAreCorruption)
{
    LogCapture log;
    std::string grain = MixedGrain(65536);
    Store(grain, 640, TRUE);
    std::string out(65536, '\0');
    // The block is intact, but its header says 640, so asking for 768 has to fail.
    Result wrongLBA = Read(&out, 0, 768, TRUE);
    EXPECT_EQ(AIOMGR_KIND(wrongLBA.result), (uint32)AIOMGR_KIND_CORRUPT);
    EXPECT_EQ(wrongLBA.bytes, 0u);

    uint32 huge = 0x7FFFFFFF;
    Patch(512 + 8, &huge, 4);
    EXPECT_EQ(AIOMGR_KIND(Read(&out, 0, 640, TRUE).result), (uint32)AIOMGR_KIND_CORRUPT);

    // Garbage in the deflate data.
    Store(grain, 640, TRUE);
    // The second Store has put back a valid size. Offset 40 is 28 bytes past the header, so LBA
    // and size still match and the failure has to come from inflating, as the log line confirms.
    Patch(512 + 40, "garbage!garbage!", 16);
    EXPECT_EQ(AIOMGR_KIND(Read(&out, 0, 640, TRUE).result), (uint32)AIOMGR_KIND_CORRUPT);
    EXPECT_TRUE(log.contains("Inflate failed ("));

    // A block at or beyond the end of the file.
    std::string one(512, '\0');
    Result past = Read(&one, 0, 640, TRUE, NULL, 128, 10000);
    EXPECT_EQ(AIOMGR_KIND(past.result), (uint32)AIOMGR_KIND_EOF);
}

// A grain whose data stops short (the last grain of a disk whose capacity is not a multiple
// of the grain) serves every byte it holds; bytes beyond its data are corruption.
TEST_F(CompressionTest, ShortGrainServesTheBytesItHolds)
{
    // 53248 bytes are 104 sectors, so a grain at LBA 896 ends at sector 1000. Read still passes
    // 128 as the grain size, so the caller gives no hint that the grain is short.
    std::string grain = MixedGrain(53248);
    Store(grain, 896, TRUE);
    std::string held(53248, '\0');
    EXPECT_EQ(Read(&held, 0, 896, TRUE).result, 0u);
    EXPECT_EQ(held, grain);
    std::string beyond(65536, '\0');
    EXPECT_EQ(AIOMGR_KIND(Read(&beyond, 0, 896, TRUE).result), (uint32)AIOMGR_KIND_CORRUPT);
}

TEST_F(CompressionTest, EncryptedBlocksAreAuthenticated)
{
    CryptoKey *key;
    const CryptoCipher *aes;
    ASSERT_EQ(CryptoCipher_FromString("AES-128", &aes), 0);
    ASSERT_EQ(CryptoKey_Generate(aes, &key), 0);
    uint8 seed[16] = {9};
    SectorCipher *cipher = SectorCipher_Create(key, seed, sizeof seed);
    // The cipher is used after its key is freed, so it must not depend on this key object.
    CryptoKey_Free(key);
    std::string grain = MixedGrain(65536);
    Store(grain, 128, FALSE, cipher);
    std::string back(65536, '\0');
    EXPECT_EQ(Read(&back, 0, 128, FALSE, cipher).result, 0u);
    EXPECT_EQ(back, grain);
    // The LBA is bound into the authentication.
    EXPECT_EQ(AIOMGR_KIND(Read(&back, 0, 256, FALSE, cipher).result), (uint32)AIOMGR_KIND_CORRUPT);
    // Flip one ciphertext byte (a fixed replacement would equal the random byte now and then).
    char flipped = (char)(ReadFile(dir_.file("grains.vmdk"))[512 + 100] ^ 0xFF);
    // The flip comes after the read with the wrong LBA, so that failure is due to the LBA alone;
    // the next read names the right LBA and can fail only because of the byte.
    Patch(512 + 100, &flipped, 1);
    EXPECT_EQ(AIOMGR_KIND(Read(&back, 0, 128, FALSE, cipher).result), (uint32)AIOMGR_KIND_CORRUPT);
    SectorCipher_Release(cipher);
}

// qemu-img's stream-optimized grains inflate through ours, its short last grain included.
TEST_F(CompressionTest, QemuStreamGrains)
{
    std::string dir = dir_.path();
    RunTool("cd " + dir + " && qemu-img create -q -f raw odd.raw 512000 && "
            "qemu-io -f raw -c 'write -P 0x77 0 512000' odd.raw >/dev/null && "
            "qemu-img convert -f raw -O vmdk -o subformat=streamOptimized odd.raw so.vmdk");
    std::string path = dir_.file("so.vmdk");
    AIOMgrHandle *aio;
    ASSERT_EQ(AIOMgr_Open(&aio, path.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, "Simple"), 0u);
    SparseHeader h;
    ASSERT_EQ(SparseReadHeader(aio, NULL, 0, &h), 0u);
    std::string file = ReadFile(path);
    uint64 fileSectors = file.size() / 512;
    int grains = 0;
    for (uint64 sector = h.overHead; sector < fileSectors;) {
        uint64 lba;
        uint32 size;
        memcpy(&lba, &file[sector * 512], 8);
        memcpy(&size, &file[sector * 512 + 8], 4);
        if (size == 0) {
            break;  // a marker
        }
        // 512000 bytes are 1000 sectors: seven full grains of 128, then one at LBA 896 with 104
        // sectors, or 53248 bytes.
        uint64 bytes = lba == 896 ? 512000 - 896 * 512 : 65536;
        std::string out(bytes, '\0');
        struct iovec entry = {&out[0], out.size()};
        Result r;
        uint64 blockSectors = 0;
        GrainCompressedRead(algo_, NULL, aio, &entry, 1, sector, 128, fileSectors, &blockSectors,
                            0, bytes, Result::Done, &r, lba, TRUE);
        EXPECT_EQ(r.result, 0u) << "grain " << lba;
        EXPECT_EQ(out, std::string(bytes, '\x77'));
        // Header and data are rounded up to whole sectors: size 500 gives 1, size 501 gives 2. The
        // loop advances by this count, so a wrong one would misplace the next header.
        EXPECT_EQ(blockSectors, (12 + size + 511) / 512u);
        sector += blockSectors;
        grains++;
    }
    EXPECT_EQ(grains, 8);
    AIOMgr_Close(aio);
}

}  // namespace
