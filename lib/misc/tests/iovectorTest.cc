#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "iovector.h"
#include "log.h"
#include "logCapture.h"
#include "testSupport.h"

namespace {

class IovTest : public testing::Test {
protected:
    ombrix::test::LogCapture log_;  // Log and Warning lines of the test
};

std::vector<uint8> RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8> bytes(size);
    for (auto &b : bytes) {
        b = (uint8)rng();
    }
    return bytes;
}

// Entries cut from one backing buffer at the given lengths.
std::vector<struct iovec> EntriesOver(std::vector<uint8> &backing, const std::vector<size_t> &lens)
{
    std::vector<struct iovec> entries;
    size_t offset = 0;
    for (size_t len : lens) {
        entries.push_back({backing.data() + offset, len});
        offset += len;
    }
    return entries;
}

// A vector over caller-owned entries.
VMIOVec VectorOver(std::vector<struct iovec> &entries, SectorType start, SectorType sectors,
                   uint64 bytes)
{
    VMIOVec v = {};
    v.read = TRUE;
    v.startSector = start;
    v.numSectors = sectors;
    v.numBytes = bytes;
    v.numEntries = (uint32)entries.size();
    v.entries = entries.data();
    return v;
}

std::vector<uint8> Gather(const VMIOVec *v)
{
    std::vector<uint8> out(v->numBytes);
    if (!out.empty()) {
        IOV_WriteIovToBuf(v->entries, (int)v->numEntries, out.data(), out.size());
    }
    return out;
}

}  // namespace

TEST_F(IovTest, SplitCutsTheEntryThatCrossesTheTarget)
{
    std::vector<uint8> b0(512), b1(1024), b2(512);
    std::vector<struct iovec> entries = {{b0.data(), 512}, {b1.data(), 1024}, {b2.data(), 512}};
    VMIOVec orig = VectorOver(entries, 100, 4, 2048);

    VMIOVec *head = IOV_Split(&orig, 2, 512);

    EXPECT_EQ(head->startSector, 100u);
    EXPECT_EQ(head->numSectors, 2u);
    EXPECT_EQ(head->numBytes, 1024u);
    ASSERT_EQ(head->numEntries, 2u);
    EXPECT_EQ(head->allocEntries, nullptr);
    EXPECT_EQ(head->entries[0].iov_base, b0.data());
    EXPECT_EQ(head->entries[0].iov_len, 512u);
    EXPECT_EQ(head->entries[1].iov_base, b1.data());
    EXPECT_EQ(head->entries[1].iov_len, 512u);

    EXPECT_EQ(orig.startSector, 102u);
    EXPECT_EQ(orig.numSectors, 2u);
    EXPECT_EQ(orig.numBytes, 1024u);
    ASSERT_EQ(orig.numEntries, 2u);
    EXPECT_EQ(orig.entries[0].iov_base, b1.data() + 512);
    EXPECT_EQ(orig.entries[0].iov_len, 512u);
    EXPECT_EQ(orig.entries[1].iov_base, b2.data());
    IOV_Free(head);
}

TEST_F(IovTest, SplitAtAnEntryBoundaryCutsNothing)
{
    std::vector<uint8> backing(2048);
    std::vector<struct iovec> entries = EntriesOver(backing, {512, 512, 1024});
    VMIOVec orig = VectorOver(entries, 0, 4, 2048);

    VMIOVec *head = IOV_Split(&orig, 2, 512);
    EXPECT_EQ(head->numEntries, 2u);
    EXPECT_EQ(head->numBytes, 1024u);
    ASSERT_EQ(orig.numEntries, 1u);
    EXPECT_EQ(orig.entries[0].iov_base, backing.data() + 1024);
    EXPECT_EQ(orig.entries[0].iov_len, 1024u);
    IOV_Free(head);
}

TEST_F(IovTest, SplitOfEverythingEmptiesTheOriginal)
{
    std::vector<uint8> backing(1536);
    std::vector<struct iovec> entries = EntriesOver(backing, {1024, 512});
    VMIOVec orig = VectorOver(entries, 7, 3, 1536);

    VMIOVec *all = IOV_Split(&orig, 3, 512);
    EXPECT_EQ(all->numEntries, 2u);
    EXPECT_EQ(all->numBytes, 1536u);
    EXPECT_EQ(all->entries[1].iov_base, backing.data() + 1024);
    EXPECT_EQ(orig.startSector, 10u);
    EXPECT_EQ(orig.numSectors, 0u);
    EXPECT_EQ(orig.numEntries, 0u);
    EXPECT_EQ(orig.numBytes, 0u);
    IOV_Free(all);
}

TEST_F(IovTest, SplitOfALazyVectorMovesOnlyTheCounts)
{
    std::vector<struct iovec> entries = {{LAZY_ALLOC_MAGIC, 0}};
    VMIOVec orig = VectorOver(entries, 0, 8, 4096);

    VMIOVec *head = IOV_Split(&orig, 3, 512);
    EXPECT_EQ(head->numSectors, 3u);
    EXPECT_EQ(head->numBytes, 1536u);
    ASSERT_EQ(head->numEntries, 1u);
    EXPECT_EQ(head->entries[0].iov_base, LAZY_ALLOC_MAGIC);
    EXPECT_EQ(orig.startSector, 3u);
    EXPECT_EQ(orig.numSectors, 5u);
    EXPECT_EQ(orig.numBytes, 2560u);
    EXPECT_EQ(orig.numEntries, 1u);
    EXPECT_EQ(orig.entries, entries.data());
    IOV_Free(head);
}

// Splitting a vector piece by piece hands out every byte once, in order.
TEST_F(IovTest, RepeatedSplitsKeepTheData)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 50; round++) {
        std::vector<size_t> lens;
        size_t total = 0;
        while (total < 16 * 512 || total % 512 != 0) {
            size_t len = rng() % 1500;
            lens.push_back(len);
            total += len;
        }
        std::vector<uint8> backing = RandomBytes(total, round);
        std::vector<struct iovec> entries = EntriesOver(backing, lens);
        VMIOVec orig = VectorOver(entries, 0, total / 512, total);

        std::vector<uint8> collected;
        SectorType next = 0;
        while (orig.numSectors > 0) {
            SectorType count = std::min<SectorType>(orig.numSectors, rng() % 5);
            VMIOVec *piece = IOV_Split(&orig, count, 512);
            ASSERT_EQ(piece->startSector, next);
            ASSERT_EQ(piece->numBytes, count * 512);
            std::vector<uint8> bytes = Gather(piece);
            collected.insert(collected.end(), bytes.begin(), bytes.end());
            next += count;
            IOV_Free(piece);
        }
        EXPECT_EQ(collected, backing) << "round " << round;
    }
}

TEST_F(IovTest, DuplicatesCopyHeaderAndEntries)
{
    std::vector<uint8> backing(3000);
    std::vector<struct iovec> entries = EntriesOver(backing, {1000, 0, 2000});
    VMIOVec orig = VectorOver(entries, 9, 6, 3000);

    VMIOVec *dup = IOV_Duplicate(&orig);
    EXPECT_NE(dup->entries, orig.entries);
    EXPECT_EQ(dup->allocEntries, nullptr);
    EXPECT_EQ(dup->startSector, 9u);
    EXPECT_EQ(dup->numEntries, 3u);
    EXPECT_EQ(dup->entries[2].iov_base, backing.data() + 1000);
    IOV_Free(dup);

    struct {
        int numStatic;
        bool fits;
    } cases[] = {{3, true}, {8, true}, {2, false}, {0, false}};
    for (const auto &c : cases) {
        struct iovec statics[8];
        VMIOVec out;
        IOV_DuplicateStatic(&orig, c.numStatic, statics, &out);
        EXPECT_EQ(out.numBytes, 3000u);
        EXPECT_EQ(out.entries == statics, c.fits) << c.numStatic;
        EXPECT_EQ(out.allocEntries == NULL, c.fits) << c.numStatic;
        EXPECT_EQ(out.entries[2].iov_len, 2000u);
        free(out.allocEntries);
    }
}

TEST_F(IovTest, MakeSingleIOVDescribesOneBuffer)
{
    std::vector<uint8> buffer(4 * 4096);
    VMIOVec v;
    struct iovec entry;
    IOV_MakeSingleIOV(&v, &entry, 12, 4, 4096, buffer.data(), FALSE);
    EXPECT_FALSE(v.read);
    EXPECT_EQ(v.startSector, 12u);
    EXPECT_EQ(v.numBytes, 16384u);
    EXPECT_EQ(v.numEntries, 1u);
    EXPECT_EQ(v.entries, &entry);
    EXPECT_EQ(entry.iov_base, buffer.data());
    EXPECT_EQ(entry.iov_len, 16384u);
}

TEST_F(IovTest, ZeroTestFindsAnyNonZeroByte)
{
    // Every length that exercises words, half words and single bytes, with the odd byte at
    // every position.
    for (size_t len = 1; len <= 11; len++) {
        for (size_t pos = 0; pos < len; pos++) {
            std::vector<uint8> a(3, 0), b(len, 0);
            b[pos] = 0x80;
            std::vector<struct iovec> entries = {{a.data(), a.size()}, {b.data(), b.size()}};
            VMIOVec v = VectorOver(entries, 0, 0, 3 + len);
            EXPECT_FALSE(IOV_IsZero(&v)) << len << " " << pos;
            b[pos] = 0;
            EXPECT_TRUE(IOV_IsZero(&v)) << len;
        }
    }
    VMIOVec empty = {};
    EXPECT_TRUE(IOV_IsZero(&empty));
}

TEST_F(IovTest, ZeroFillsNumBytesOnly)
{
    std::vector<uint8> backing(1000, 0xAA);
    std::vector<struct iovec> entries = EntriesOver(backing, {300, 300, 400});
    VMIOVec v = VectorOver(entries, 0, 0, 700);
    IOV_Zero(&v);
    EXPECT_EQ(std::vector<uint8>(backing.begin(), backing.begin() + 700),
              std::vector<uint8>(700, 0));
    EXPECT_EQ(std::vector<uint8>(backing.begin() + 700, backing.end()),
              std::vector<uint8>(300, 0xAA));
}

TEST(IovDeathTest, MisuseEndsTheProcess)
{
    std::vector<uint8> backing(100);
    std::vector<struct iovec> entries = EntriesOver(backing, {50, 50});
    VMIOVec v = VectorOver(entries, 0, 1, 512);
    EXPECT_EXIT(IOV_Zero(&v), testing::ExitedWithCode(255), "^NOT_IMPLEMENTED .*iovector.cc");
    EXPECT_EXIT(IOV_WriteIovToBuf(entries.data(), 2, NULL, 10), testing::ExitedWithCode(255),
                "NOT_IMPLEMENTED");
    std::vector<struct iovec> noBase = {{NULL, 10}};
    uint8 data[10] = {};
    EXPECT_EXIT(IOV_WriteBufToIov(data, sizeof data, noBase.data(), 1),
                testing::ExitedWithCode(255), "NOT_IMPLEMENTED");
}

// Gathering and scattering must agree with the kernel's own vector I/O on a file.
TEST_F(IovTest, GatherAndScatterEqualPwritevAndPreadv)
{
    ombrix::test::TempDir dir;
    std::vector<std::vector<size_t>> layouts = {
        {4096}, {1, 511, 512, 3072}, {0, 100, 0, 3996}, {64, 64, 64, 64, 3840}};
    for (const auto &lens : layouts) {
        std::vector<uint8> source = RandomBytes(4096, (unsigned)lens.size());
        std::vector<struct iovec> srcEntries = EntriesOver(source, lens);

        std::string path = dir.file("out");
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwritev(fd, srcEntries.data(), (int)srcEntries.size(), 0), 4096);
        std::vector<uint8> gathered(4096);
        IOV_WriteIovToBuf(srcEntries.data(), (int)srcEntries.size(), gathered.data(),
                          gathered.size());
        std::string onDisk = ombrix::test::ReadFile(path);
        EXPECT_EQ(std::string(gathered.begin(), gathered.end()), onDisk);

        std::vector<uint8> viaKernel(4096), viaIov(4096);
        std::vector<struct iovec> kernelEntries = EntriesOver(viaKernel, lens);
        std::vector<struct iovec> iovEntries = EntriesOver(viaIov, lens);
        ASSERT_EQ(preadv(fd, kernelEntries.data(), (int)kernelEntries.size(), 0), 4096);
        IOV_WriteBufToIov((const uint8 *)onDisk.data(), onDisk.size(), iovEntries.data(),
                          (int)iovEntries.size());
        EXPECT_EQ(viaKernel, viaIov);
        close(fd);
    }
}

TEST_F(IovTest, PlusFormsStartAtTheOffset)
{
    std::vector<uint8> source = RandomBytes(1000, 3);
    std::vector<struct iovec> entries = EntriesOver(source, {100, 0, 400, 500});
    struct {
        size_t offset;
        size_t bufSize;
        size_t expected;
    } cases[] = {
        {0, 1000, 1000},  {0, 50, 50}, {99, 10, 10},    {100, 400, 400},
        {250, 2000, 750}, {999, 5, 1}, {500, 500, 500}, {300, 0, 0},
    };
    for (const auto &c : cases) {
        std::vector<uint8> out(c.bufSize + 1, 0xEE);
        size_t n = IOV_WriteIovToBufPlus(entries.data(), (int)entries.size(), out.data(), c.bufSize,
                                         c.offset);
        EXPECT_EQ(n, c.expected) << c.offset << "+" << c.bufSize;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, source.begin() + c.offset));
        EXPECT_EQ(out[n], 0xEE) << "nothing written past the copied bytes";

        std::vector<uint8> target(1000, 0);
        std::vector<struct iovec> targetEntries = EntriesOver(target, {100, 0, 400, 500});
        std::vector<uint8> data = RandomBytes(c.bufSize + 1, 9);
        n = IOV_WriteBufToIovPlus(data.data(), c.bufSize, targetEntries.data(),
                                  (int)targetEntries.size(), c.offset);
        EXPECT_EQ(n, c.expected);
        std::vector<uint8> expected(1000, 0);
        std::copy(data.begin(), data.begin() + n, expected.begin() + c.offset);
        EXPECT_EQ(target, expected) << c.offset << "+" << c.bufSize;
    }
    EXPECT_EQ(log_.text(), "");
}

TEST_F(IovTest, OffsetBeyondTheVectorCopiesNothing)
{
    std::vector<uint8> source(1000);
    std::vector<struct iovec> entries = EntriesOver(source, {600, 400});
    uint8 out[16];
    EXPECT_EQ(IOV_WriteIovToBufPlus(entries.data(), 2, out, sizeof out, 1000), 0u);
    EXPECT_EQ(IOV_WriteBufToIovPlus(out, sizeof out, entries.data(), 2, 5000), 0u);
    EXPECT_THAT(log_.text(),
                testing::MatchesRegex(
                    "IOV: [^ ]*iovector.cc:[0-9]+ i 2 \\(of 2\\), offsets: entry 1000, iov 1000 "
                    "invalid iov offset\n"
                    "IOV: [^ ]*iovector.cc:[0-9]+ i 2 \\(of 2\\), offsets: entry 1000, iov 5000 "
                    "invalid iov offset\n"));
}

TEST_F(IovTest, IovToIovCopiesTheSharedSectors)
{
    // Source sectors 0-7 and destination sectors 4-11 share sectors 4-7; empty entries on
    // either side are stepped over.
    std::vector<uint8> src = RandomBytes(4096, 11);
    std::vector<struct iovec> srcEntries = EntriesOver(src, {1000, 2000, 0, 96, 1000});
    VMIOVec srcIov = VectorOver(srcEntries, 0, 8, 4096);
    std::vector<uint8> dst(4096, 0);
    std::vector<struct iovec> dstEntries = EntriesOver(dst, {512, 0, 3000, 584});
    VMIOVec dstIov = VectorOver(dstEntries, 4, 8, 4096);

    EXPECT_EQ(IOV_WriteIovToIov(&srcIov, &dstIov, 9), 2048u);
    EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 2048, src.begin() + 2048));
    EXPECT_EQ(std::vector<uint8>(dst.begin() + 2048, dst.end()), std::vector<uint8>(2048, 0));

    // The other way round the shared sectors are the start of the source.
    std::vector<uint8> back(4096, 0);
    std::vector<struct iovec> backEntries = EntriesOver(back, {4096});
    VMIOVec backIov = VectorOver(backEntries, 0, 8, 4096);
    EXPECT_EQ(IOV_WriteIovToIov(&dstIov, &backIov, 9), 2048u);
    EXPECT_TRUE(std::equal(back.begin() + 2048, back.end(), src.begin() + 2048));
    EXPECT_EQ(log_.text(), "");
}

TEST_F(IovTest, IovToIovWithoutOverlapLogs)
{
    std::vector<uint8> a(1024), b(1024);
    std::vector<struct iovec> aEntries = EntriesOver(a, {1024});
    std::vector<struct iovec> bEntries = EntriesOver(b, {1024});
    VMIOVec aIov = VectorOver(aEntries, 0, 2, 1024);
    VMIOVec bIov = VectorOver(bEntries, 2, 2, 1024);
    EXPECT_EQ(IOV_WriteIovToIov(&aIov, &bIov, 9), 0u);
    EXPECT_THAT(log_.text(),
                testing::MatchesRegex(
                    "IOV: [^ ]*iovector.cc:[0-9]+ iov \\[0:2\\] and \\[2:2\\] - no overlap!\n"));
}

TEST_F(IovTest, LogDumpsTheVector)
{
    uint8 buffer[1024];
    std::vector<struct iovec> entries = {{buffer, 1024}};
    VMIOVec v = VectorOver(entries, 3, 2, 1024);
    IOV_Log(NULL);
    IOV_Log(&v);
    char entryLine[64];
    snprintf(entryLine, sizeof entryLine, "  entries[0] = %p / 1024\n", (void *)buffer);
    EXPECT_EQ(log_.text(), std::string("###### iov is NULL!! ######\n"
                                       "###### dumping content of iov ######\n"
                                       "READ\n"
                                       "startSector = 3\n"
                                       "numSectors = 2\n"
                                       "numBytes = 1024\n"
                                       "numEntries = 1\n") +
                               entryLine);
}
