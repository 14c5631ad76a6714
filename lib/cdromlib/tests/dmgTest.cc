/*
 * Checks the DMG disk reader against images built in memory by DmgWriter and, where the tools are
 * installed, against dmg2img and qemu-img. A typical test serves an image's bytes through a
 * MemoryIO, opens it with DMG_Open, reads through ReadInto and compares the result with the disk
 * contents the writer kept. Refused images and failed reads are recognised by the exact log line
 * they leave, which the fixture's log_ captures. The read counts in MemoryIO show which reads were
 * answered without going to the file again. The peer tests take the reader through the AIO manager
 * on a real file instead.
 */
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "aioMgr.h"
#include "dmgTestSupport.h"
#include "fileIO.h"
#include "logLineCapture.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// gtest builds a new fixture for each test, so log_ is constructed anew with it. Callers of Logged
// pass the complete line with its trailing newline.
class DmgTest : public testing::Test {
protected:
    static bool Logged(const std::string &line) { return LogLineCapture::Has(line); }
    LogLineCapture log_;
};

// The starting values mark a read that has not completed. -1 is none of the results the tests
// expect: 0 for success, 1 for a range past the disk's end, 2 for an extent that could not be
// decompressed.
struct ReadResult {
    int result = -1;
    int calls = 0;
};

// context is the caller's ReadResult, which must stay alive until the read completes. Counting the
// calls instead of setting a flag exposes a completion that runs twice.
void ReadDone(void *context, int result)
{
    ReadResult *r = (ReadResult *)context;
    r->result = result;
    r->calls++;
}

// Reads length bytes at offset in pieces of the given sizes (the rest in a last piece).
int ReadInto(DMGDisk *disk, uint64 offset, std::string *out, size_t length,
             std::vector<size_t> pieces = {})
{
    // The filler is not zero, so a reader that skips zero extents without writing them gives a
    // mismatch.
    out->assign(length, '\x5A');
    std::vector<struct iovec> iov;
    size_t at = 0;
    // The pieces must not add up to more than length, or length - at would wrap. For length 10 and
    // pieces {2, 0, 3} the vector holds 2, 0, 3 and a last piece of 5; if the pieces already cover
    // everything, the last one is empty.
    for (size_t p : pieces) {
        iov.push_back({&(*out)[at], p});
        at += p;
    }
    iov.push_back({&(*out)[at], length - at});
    ReadResult r;
    // r lives on this stack frame, so the I/O under disk has to complete before DMG_Read returns.
    // A MemoryIO with deferred set cannot be used with this helper.
    DMG_Read(disk, iov.data(), (int)iov.size(), offset, ReadDone, &r);
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_EQ(r.calls, 1);
    return r.result;
}

// A file that cannot be opened gives an empty string, which the callers then see as a size
// mismatch.
std::string FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(DmgTest, EveryExtentKindReadsBackInAnyPieces)
{
    DmgWriter w = AllKindsImage();
    MemoryIO io(w.Image());
    DMGDisk *disk = DMG_Open(io.get());
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(DMG_GetSize(disk), w.disk().size());
    std::string all;
    ASSERT_EQ(ReadInto(disk, 0, &all, w.disk().size()), 0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both disks, 58880 bytes each.
    EXPECT_TRUE(all == w.disk());
    // The cases aim at extent borders. 16 * 512 - 3 takes 3 bytes from the zero extent and 7 from
    // the stored one. 24 * 512 + 100 with 40000 bytes starts in the zlib extent, crosses the
    // second zero extent and the bzip2 extent, and ends in the ADC extent. The last case runs from
    // the bzip2 extent into the ADC extent.
    struct Case {
        uint64 offset;
        size_t length;
        std::vector<size_t> pieces;
    } cases[] = {
        {0, 1, {}},
        {16 * 512 - 3, 10, {2, 0, 3}},
        {24 * 512 + 100, 40000, {1000, 511, 1}},
        {w.disk().size() - 1, 1, {}},
        {60 * 512 + 7, 24 * 512 + 9000, {4096, 4096}},
    };
    for (const Case &c : cases) {
        std::string got;
        ASSERT_EQ(ReadInto(disk, c.offset, &got, c.length, c.pieces), 0) << c.offset;
        EXPECT_TRUE(got == w.disk().substr(c.offset, c.length)) << c.offset;
    }
    DMG_Close(disk);
    EXPECT_TRUE(Logged("DMG_Close: max cached entries 8\n"));
}

TEST_F(DmgTest, RangeChecks)
{
    DmgWriter w = AllKindsImage();
    MemoryIO io(w.Image());
    DMGDisk *disk = DMG_Open(io.get());
    ASSERT_NE(disk, nullptr);
    uint64 size = DMG_GetSize(disk);
    std::string got;
    // An empty read succeeds even when its offset lies past the disk.
    EXPECT_EQ(ReadInto(disk, size + 100, &got, 0), 0);
    EXPECT_EQ(ReadInto(disk, size - 4, &got, 4), 0);
    // The last byte wanted is at size - 4 + 5 - 1 = size, one past the last valid offset, and the
    // log line names that offset.
    EXPECT_EQ(ReadInto(disk, size - 4, &got, 5), 1);
    EXPECT_TRUE(Logged("DMG_Read: Last byte offset " + std::to_string(size) +
                       " is past the disk's end.\n"));
    // The last byte would be at UINT64_MAX - 1 + 3, which wraps to 1. Without its own overflow
    // check such a read would look as if it ended inside the disk.
    EXPECT_EQ(ReadInto(disk, UINT64_MAX - 1, &got, 4), 1);
    EXPECT_TRUE(Logged("DMG_Read: Last byte offset integer overflow.\n"));
    DMG_Close(disk);
}

// The image with its footer's bytes at offset replaced.
std::string Patched(std::string image, size_t fromEnd, uint64 value, int bytes)
{
    // fromEnd counts back from the end of the file. The footer is the last 512 bytes, so the field
    // at footer offset 224 is reached with 512 - 224.
    PutBE(image, image.size() - fromEnd, value, bytes);
    return image;
}

TEST_F(DmgTest, HostileImagesAreRefusedWithTheirMessage)
{
    DmgWriter good = AllKindsImage();
    std::string image = good.Image();
    // Keeps the good data and footer layout and swaps only the property list; Image writes the
    // length of the given list into the footer, so the list itself is what gets refused.
    auto withPlist = [&](const std::string &plist) { return good.Image(&plist); };
    // The 4096 raw bytes back the file ranges the records name, so a refusal comes from the table
    // and not from missing data. count, when given, replaces the true number of records in the
    // header.
    auto withRecords = [](uint64 first, std::vector<DmgRecord> records, int64 count = -1) {
        DmgWriter w;
        w.AddRawData(std::string(4096, 'x'));
        w.AddRecords(first, records, count);
        return w.Image();
    };
    // Entity b stands for eight times the 16 characters of a, 128 in all. Even this small nested
    // expansion has to be refused while the list is being parsed.
    std::string bigEntity =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n"
        "<plist><dict><key>resource-fork</key><dict><key>blkx</key><array>"
        "<dict><key>Data</key><data>&b;</data></dict></array></dict></dict></plist>";
    // The data element is an entity that names a local file; the list has to be refused as a whole
    // rather than read with the file's contents in it.
    std::string external =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
        "<plist><dict><key>resource-fork</key><dict><key>blkx</key><array>"
        "<dict><key>Data</key><data>&x;</data></dict></array></dict></dict></plist>";
    // The numbers in the lines follow from the images. One record makes a table of 204 + 40 = 244
    // bytes, 14564 sectors are 7456768 bytes, and two extents of 2^54 sectors, 2^63 bytes each,
    // add up to 2^64. The property list length 0x100000010 would be just 16 if cut to 32 bits, so
    // its line shows that the whole field is compared.
    struct Case {
        const char *what;
        std::string file;
        std::string line;
    } cases[] = {
        {"511 bytes", std::string(511, '\0'),
         "DMG_Open: .dmg file size 511 too small for its footer.\n"},
        {"encrypted", Patched(image, 512, 0x656E6372, 4),
         "DMG_Open: Not an unencrypted .dmg file (footer signature 0x656E6372).\n"},
        {"plist too large", Patched(image, 512 - 224, 0x4000000, 8),
         "DMGReadPlist: The property list size 67108864 is too large.\n"},
        {"plist length over 32 bits", Patched(image, 512 - 224, 0x100000010ull, 8),
         "DMGReadPlist: The property list size 4294967312 is too large.\n"},
        {"plist past the file", Patched(image, 512 - 216, 1ull << 40, 8),
         "DMGReadPlist: Unable to read the property list bytes.\n"},
        {"not XML", withPlist("<plist><dict><key>a</key></dict"),
         "DMGReadPartitions: Unable to create the property list.\n"},
        {"entity expansion", withPlist(bigEntity),
         "DMGReadPartitions: Unable to create the property list.\n"},
        {"external entity", withPlist(external),
         "DMGReadPartitions: Unable to create the property list.\n"},
        {"no blkx", withPlist("<plist><dict><key>resource-fork</key><dict/></dict></plist>"),
         "DMGReadPartitions: Unable to locate the partition array.\n"},
        {"blkx not an array",
         withPlist("<plist><dict><key>resource-fork</key><dict><key>blkx</key><string>x</string>"
                   "</dict></dict></plist>"),
         "DMGReadPartitions: Unable to locate the partition array.\n"},
        {"partition without data",
         withPlist("<plist><dict><key>resource-fork</key><dict><key>blkx</key><array><dict>"
                   "<key>Name</key><string>x</string></dict></array></dict></dict></plist>"),
         "DMGReadPartitions: Unable to locate a partition.\n"},
        {"short header",
         withPlist("<plist><dict><key>resource-fork</key><dict><key>blkx</key><array><dict>"
                   "<key>Data</key><data>bWlzaA==</data></dict></array></dict></dict></plist>"),
         "DMGAppendPartition: Partition allocated size 4 too small for its header.\n"},
        {"record count past the data", withRecords(0, {{kRaw, 0, 1, 0, 512}}, 2),
         "DMGAppendPartition: Partition allocated size 244 too small for its extents.\n"},
        // 204 + 40 * count wraps to 4 in 32 bits.
        {"record count wrapping 32 bits", withRecords(0, {{kRaw, 0, 1, 0, 512}}, 0x6666666A),
         "DMGAppendPartition: Partition allocated size 244 too small for its extents.\n"},
        {"extents out of order", withRecords(0, {{kRaw, 1, 1, 0, 512}, {kRaw, 0, 1, 512, 512}}),
         "DMGAppendPartition: Inconsistent extent offset in disk (mapped 0 extent 512).\n"},
        {"gap", withRecords(0, {{kRaw, 0, 1, 0, 512}, {kRaw, 2, 1, 512, 512}}),
         "DMGAppendPartition: Inconsistent extent offset in disk (mapped 512 extent 1024).\n"},
        {"unknown type", withRecords(0, {{0x80000007, 0, 1, 0, 512}}),
         "DMGAppendPartition: Unhandled extent type 0x80000007.\n"},
        {"sector count overflow", withRecords(0, {{kZero0, 0, 1ull << 56, 0, 0}}),
         "DMGAppendPartition: Extent size in partition 0 too large.\n"},
        {"disk size overflow",
         withRecords(0, {{kZero0, 0, 1ull << 54, 0, 0}, {kZero0, 1ull << 54, 1ull << 54, 0, 0}}),
         "DMGAppendPartition: Extent size in partition 1 too large.\n"},
        {"huge compressed extent", withRecords(0, {{kZlib, 0, 14564, 0, 100}}),
         "DMG_Open: The decompression size 7456768 is too large.\n"},
    };
    for (const Case &c : cases) {
        // Several cases expect the same line, so without clearing, an earlier case's message could
        // satisfy a later one.
        log_.clear();
        MemoryIO io(c.file);
        DMGDisk *disk = DMG_Open(io.get());
        EXPECT_EQ(disk, nullptr) << c.what;
        DMG_Close(disk);
        EXPECT_TRUE(Logged(c.line))
            << c.what << ": " << c.line << testing::PrintToString(log_.lines());
    }
    // The bad signature of a block table.
    DmgWriter w;
    w.AddRecords(0, {{kRaw, 0, 1, 0, 512}});
    // AddRecords writes a fixed signature, so the bad one is made by editing the encoded text. The
    // replacement has the same length, which leaves the rest of the table's encoding in place.
    std::string plist = w.Plist();
    size_t at = plist.find("bWlzaA");
    plist.replace(at, 6, "bWlzWA");
    log_.clear();
    MemoryIO io(w.Image(&plist));
    EXPECT_EQ(DMG_Open(io.get()), nullptr);
    EXPECT_TRUE(Logged("DMGAppendPartition: Invalid partition header signature 0x6D697358.\n"));
}

TEST_F(DmgTest, EmptyPartitionArrayGivesAnEmptyDisk)
{
    std::string plist =
        "<plist><dict><key>resource-fork</key><dict><key>blkx</key><array/></dict></dict></plist>";
    DmgWriter w;
    MemoryIO io(w.Image(&plist));
    DMGDisk *disk = DMG_Open(io.get());
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(DMG_GetSize(disk), 0u);
    std::string got;
    // With a size of 0 even the first byte lies past the end, so the read fails the range check
    // with 1.
    EXPECT_EQ(ReadInto(disk, 0, &got, 1), 1);
    DMG_Close(disk);
}

TEST_F(DmgTest, BadCompressedDataFailsTheReadAndIsRetried)
{
    // The zlib and bzip2 lines end with the library's return code, the input bytes left and the
    // output bytes left. In the last case 100 bytes decode correctly into an extent of 512: the
    // code is 1, Z_STREAM_END, no input is left and 512 - 100 = 412 output bytes are unfilled,
    // which still counts as a failure.
    struct Case {
        uint32 type;
        std::string stored;
        std::string line;
    } cases[] = {
        // A reference before the output's start.
        {kADC, std::string("\x00\x00", 2),
         "DMGDecompressExtentADC: Failed to decompress an ADC extent: -2 2 512.\n"},
        // A literal longer than the input.
        {kADC,
         "\x85"
         "ab",
         "DMGDecompressExtentADC: Failed to decompress an ADC extent: -1 3 512.\n"},
        {kZlib, "not zlib",
         "DMGDecompressExtentZlib: Failed to decompress a zlib extent: -3 6 512.\n"},
        {kBzip2, "BZh9 not bzip2",
         "DMGDecompressExtentBzip2: Failed to decompress a bzip2 extent: -4 9 512.\n"},
        // Too short: valid data that does not fill the extent.
        {kZlib, EncodeZlib(std::string(100, 'a')),
         "DMGDecompressExtentZlib: Failed to decompress a zlib extent: 1 0 412.\n"},
    };
    for (const Case &c : cases) {
        DmgWriter w;
        w.AddRawData(c.stored);
        w.AddRecords(0, {{c.type, 0, 1, 0, c.stored.size()}});
        MemoryIO io(w.Image());
        DMGDisk *disk = DMG_Open(io.get());
        ASSERT_NE(disk, nullptr);
        // Drops what DMG_Open may have logged, so that the line has to come from the read.
        log_.clear();
        std::string got;
        EXPECT_EQ(ReadInto(disk, 0, &got, 512), 2) << c.line;
        EXPECT_TRUE(Logged(c.line)) << c.line << testing::PrintToString(log_.lines());
        // The stored bytes start at file offset 0, while DMG_Open reads the footer and the
        // property list behind them. Two reads at offset 0 therefore mean that the failure was not
        // kept in the cache.
        EXPECT_EQ(ReadInto(disk, 0, &got, 512), 2);
        EXPECT_EQ(io.readsAt[0], 2) << "the failed extent is read again";
        DMG_Close(disk);
    }
}

// Calls the decoder directly, so neither an image nor the log fixture is needed. In these cases -2
// means a reference before the start of the output, and -1 means input and output lengths that do
// not fit the operations.
TEST(DmgADC, DecoderOperations)
{
    // Inputs with zero bytes are built with an explicit length, as a plain literal would end at
    // the first zero. "\x80" and "A" are separate literals because a hex escape would otherwise
    // take the A as another digit.
    struct Case {
        std::string in;
        size_t outLength;
        int result;
        std::string out;
    } cases[] = {
        {"\x80\x41", 1, 0, "A"},
        {std::string("\x00\x00", 2), 3, -2, ""},
        // Short reference: 3 bytes at distance 1, overlapping what it writes.
        {std::string("\x80"
                     "A"
                     "\x00\x00",
                     4),
         4, 0, "AAAA"},
        // Long reference: 4 + 2 bytes at distance 2.
        {std::string("\x81"
                     "AB"
                     "\x42\x00\x01",
                     6),
         8, 0, "ABABABAB"},
        {"\x80", 1, -1, ""},
        {"\x81"
         "ABC",
         2, -1, ""},
        {std::string("\x80"
                     "A"
                     "\x40\x00",
                     4),
         5, -1, ""},
        {"\x80\x41", 2, -1, ""},
    };
    for (const Case &c : cases) {
        std::string out(c.outLength, '\0');
        EXPECT_EQ(DMG_DecodeADC((const uint8 *)c.in.data(), c.in.size(), (uint8 *)out.data(),
                                out.size(), NULL, NULL),
                  c.result);
        // After an error the output may be partly written, so it is compared on success alone.
        if (c.result == 0) {
            EXPECT_EQ(out, c.out);
        }
    }
    // Round trip over 20480 bytes of runs, text and noise, which reaches literal and reference
    // lengths that the short cases above leave out.
    std::string data = Sectors(40, 9);
    std::string encoded = EncodeADC(data), decoded(data.size(), '\0');
    ASSERT_EQ(DMG_DecodeADC((const uint8 *)encoded.data(), encoded.size(), (uint8 *)decoded.data(),
                            decoded.size(), NULL, NULL),
              0);
    EXPECT_TRUE(decoded == data);
}

TEST_F(DmgTest, ConcurrentReadsShareOneDecompression)
{
    DmgWriter w;
    // On the disk, sectors 0 and 1 are zeros, 2 and 3 are stored and 4 to 11 are zlib. In the file
    // the zeros take no room, so the stored sectors come first.
    w.AddPartition(
        {{kZero0, std::string(2 * 512, '\0')}, {kRaw, Sectors(2, 1)}, {kZlib, Sectors(8, 2)}});
    MemoryIO io(w.Image());
    DMGDisk *disk = DMG_Open(io.get());
    ASSERT_NE(disk, nullptr);
    // Set after DMG_Open so that the reads made while opening complete at once. The counts are
    // cleared for the same reason: just the reads below matter.
    io.deferred = true;
    io.readsAt.clear();
    // A read over zero, stored and zlib extents, and a second read of the zlib extent.
    std::string a(6 * 512, '\0'), b(512, '\0');
    struct iovec ia = {a.data(), a.size()}, ib = {b.data(), b.size()};
    ReadResult ra, rb;
    // Covers sectors 1 to 6: one zero sector, both stored ones and the first three of the zlib
    // extent. The second read wants sector 10 of the same zlib extent.
    DMG_Read(disk, &ia, 1, 512, ReadDone, &ra);
    DMG_Read(disk, &ib, 1, 10 * 512, ReadDone, &rb);
    // Neither read has completed, so the second one was issued while the zlib data of the first
    // was still outstanding.
    EXPECT_EQ(ra.calls + rb.calls, 0);
    MemoryIO::Poll(io.get());
    EXPECT_EQ(ra.calls, 1);
    EXPECT_EQ(rb.calls, 1);
    EXPECT_EQ(ra.result, 0);
    EXPECT_EQ(rb.result, 0);
    EXPECT_TRUE(a == w.disk().substr(512, a.size()));
    EXPECT_TRUE(b == w.disk().substr(10 * 512, 512));
    uint64 zlibOffset = 2 * 512;  // after the stored sectors
    // One file read for two disk reads: the second waited for the first one's extent instead of
    // fetching it again.
    EXPECT_EQ(io.readsAt[zlibOffset], 1);
    DMG_Close(disk);
}

TEST_F(DmgTest, CacheKeepsEightExtentsAndEvictsTheLeastRecent)
{
    DmgWriter w;
    std::vector<DmgExtentSpec> extents;
    // Ten extents, two more than the cache holds. Each has its own seed, so bytes from the wrong
    // extent would not match.
    for (uint32 i = 0; i < 10; i++) {
        extents.push_back({kZlib, Sectors(2, 20 + i)});
    }
    w.AddPartition(extents);
    MemoryIO io(w.Image());
    DMGDisk *disk = DMG_Open(io.get());
    ASSERT_NE(disk, nullptr);
    io.readsAt.clear();
    std::string got;
    // Extents are 2 sectors, 1024 bytes, so i * 1024 + 5 lies inside extent i and the ten bytes
    // stay within it.
    auto readExtent = [&](int i) {
        EXPECT_EQ(ReadInto(disk, i * 1024 + 5, &got, 10), 0);
        EXPECT_TRUE(got == w.disk().substr(i * 1024 + 5, 10));
    };
    // Sums over all offsets; an extent served from the cache adds nothing.
    auto fileReads = [&] {
        int n = 0;
        for (auto &[offset, count] : io.readsAt) {
            n += count;
        }
        return n;
    };
    for (int i = 0; i < 8; i++) {
        readExtent(i);
    }
    EXPECT_EQ(fileReads(), 8);
    readExtent(0);  // cached; now the most recent
    EXPECT_EQ(fileReads(), 8);
    // Extent 0 was filled first but used again just now. A cache that evicted by age of filling
    // would drop 0 here, and the next read of 0 would raise the count to 10 too early.
    readExtent(8);  // evicts extent 1, the least recent
    EXPECT_EQ(fileReads(), 9);
    readExtent(0);
    EXPECT_EQ(fileReads(), 9);
    readExtent(1);
    EXPECT_EQ(fileReads(), 10);
    DMG_Close(disk);
}

// The test peers: an image file converted by dmg2img and by qemu-img.
class DmgPeerTest : public DmgTest {
protected:
    // Our reading of the image through the AIO manager, in 64 KiB reads.
    std::string ReadThroughAio(const std::string &path)
    {
        // The layers are set up from the manager to the file handle, the DMGIO and the disk, and
        // taken down in the opposite order, since each one uses the one before it.
        AIOMgr_Init();
        AIOMgrHandle *h = NULL;
        EXPECT_TRUE(AIOMGR_IS_SUCCESS(
            AIOMgr_Open(&h, path.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, NULL)));
        DMGIO *io = DMGAioMgr_Open(h);
        DMGDisk *disk = DMG_Open(io);
        EXPECT_NE(disk, nullptr);
        std::string all;
        // The EXPECT above does not stop the function, so a failed open has to be handled here;
        // the teardown still runs and the caller gets an empty string.
        if (disk != NULL) {
            for (uint64 at = 0; at < DMG_GetSize(disk); at += 65536) {
                std::string piece;
                // The last read is cut to what remains. The test images are under 64 KiB, the
                // largest 58880 bytes, so one read covers them.
                size_t n = (size_t)std::min<uint64>(65536, DMG_GetSize(disk) - at);
                EXPECT_EQ(ReadInto(disk, at, &piece, n), 0);
                all += piece;
            }
            DMG_Close(disk);
        }
        // Closing the disk does not stand in for this: the DMGIO and the handle below it are
        // closed by the code that opened them.
        io->ops->close(io);
        AIOMgr_Close(h);
        AIOMgr_Exit();
        return all;
    }
    bool Run(const std::string &command)
    {
        // Goes through the shell, so true means an exit status of 0; a command that is not found
        // counts as false. The output is dropped.
        return system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    TempDir dir_;
};

TEST_F(DmgPeerTest, ReadsAgreeWithDmg2img)
{
    if (!Run("command -v dmg2img")) {
        GTEST_SKIP() << "dmg2img is not installed";
    }
    DmgWriter w = AllKindsImage();
    std::string path = dir_.write("all.dmg", w.Image());
    std::string ours = ReadThroughAio(path);
    // Checked against the writer's own bytes first, so that a later difference from dmg2img points
    // at the tool's output or the image layout rather than at our reading.
    EXPECT_TRUE(ours == w.disk());
    ASSERT_TRUE(Run("dmg2img -i " + path + " -o " + dir_.file("all.img")));
    std::string theirs = FileBytes(dir_.file("all.img"));
    EXPECT_EQ(theirs.size(), ours.size());
    EXPECT_TRUE(theirs == ours);
}

TEST_F(DmgPeerTest, ReadsAgreeWithQemuImg)
{
    if (!Run("command -v qemu-img")) {
        GTEST_SKIP() << "qemu-img is not installed";
    }
    // qemu-img reads no ADC extents; bzip2 only when its module is present.
    bool bzip2 = true;
    // The first attempt includes bzip2. If qemu-img refuses the image, the test falls back to one
    // without it and only then insists on success.
    DmgWriter w = AllKindsImage(false, bzip2);
    std::string path = dir_.write("q.dmg", w.Image());
    if (!Run("qemu-img convert -f dmg -O raw " + path + " " + dir_.file("q.img"))) {
        bzip2 = false;
        w = AllKindsImage(false, bzip2);
        // w is rebuilt and written to the same path, so that w.disk(), our reading and qemu-img's
        // output all belong to the same image.
        path = dir_.write("q.dmg", w.Image());
        ASSERT_TRUE(Run("qemu-img convert -f dmg -O raw " + path + " " + dir_.file("q.img")));
    }
    std::string ours = ReadThroughAio(path);
    EXPECT_TRUE(ours == w.disk());
    std::string theirs = FileBytes(dir_.file("q.img"));
    EXPECT_EQ(theirs.size(), ours.size());
    EXPECT_TRUE(theirs == ours) << "bzip2 extents: " << bzip2;
}

}  // namespace
