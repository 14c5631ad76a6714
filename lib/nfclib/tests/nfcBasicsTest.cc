// Settings, error texts, wire layouts and the disk stream, without a network.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "logCapture.h"
#include "memDisk.h"
#include "nfcDiskStream.h"
#include "nfcInt.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::TempDir;

namespace {

// The first call passes -1 for the time-outs and both values, so the checks after it see the
// defaults, provided no earlier test in this process has changed them. A test that leaves a
// time-out altered would make this one fail.
TEST(NfcInit, NegativeValuesKeepSettingsAndWriteTimeoutIsStoredAsPollInterval)
{
    Nfc_Init(0, -1, -1, -1, -1, -1, -1, NULL, FALSE);
    NfcSettings s = Nfc_GetSettings();
    EXPECT_EQ(s.acceptTimeoutMs, 180000);
    EXPECT_EQ(s.requestTimeoutMs, 180000);
    EXPECT_EQ(s.readTimeoutMs, 60000);
    EXPECT_EQ(s.writePollMs, 6000);
    EXPECT_EQ(s.fssrvrValue1, 0);
    EXPECT_EQ(s.fssrvrValue2, 0);
    // The write time-out is divided by 100 in whole numbers, so 250 is stored as 2. The 600000
    // passed afterwards brings back 6000, the value checked above; a -1 there would leave 2 in
    // place.
    Nfc_Init(0, -1, -1, -1, 250, -1, -1, NULL, FALSE);
    EXPECT_EQ(Nfc_GetSettings().writePollMs, 2);
    Nfc_Init(0, -1, -1, -1, 600000, -1, -1, NULL, FALSE);
}

TEST(NfcInit, LogLevelsGateErrorAndDebugLines)
{
    struct Case {
        int level;
        bool error, debug;
    } cases[] = {{0, false, false}, {1, true, false}, {3, true, true}};
    // A new LogCapture for each level keeps the lines of one level from counting for the next.
    for (const Case &c : cases) {
        LogCapture log;
        Nfc_Init(c.level, -1, -1, -1, -1, -1, -1, NULL, FALSE);
        NfcLogError("e-line %d\n", c.level);
        NfcLogDebug("d-line %d\n", c.level);
        EXPECT_EQ(log.contains("[NFC ERROR] e-line"), c.error) << c.level;
        EXPECT_EQ(log.contains("[NFC DEBUG] d-line"), c.debug) << c.level;
    }
    // The level belongs to the process and not to a session, so it goes back to 0 for the tests
    // that follow.
    Nfc_Init(0, -1, -1, -1, -1, -1, -1, NULL, FALSE);
}

TEST(NfcErrors, SetErrorComposesCodeTextWhereAndDetail)
{
    NfcSession session = {};
    // The text is the code's own text, then " -- " and where, then ": " and detail. An empty where
    // drops the detail as well, an empty detail drops the colon, and NULL for both leaves the
    // code's text alone.
    struct Case {
        int code;
        const char *where, *detail, *text;
    } cases[] = {
        {9, "Server Loop", "Timeout waiting for NFC request",
         "Timeout -- Server Loop: Timeout waiting for NFC request"},
        {9, "", "ignored detail", "Timeout"},
        {3, "Accept failed", "", "Network error -- Accept failed"},
        {16, NULL, NULL, "No file exists for given path"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NfcSetError(&session, c.code, c.where, c.detail), c.code);
        EXPECT_STREQ(Nfc_GetErrorString(&session), c.text);
        EXPECT_EQ(Nfc_GetErrorCode(&session), c.code);
    }
    // The composed text would run past 1000 characters. It is cut to 255 and still ends in a zero,
    // or strlen could not give that length.
    std::string longDetail(1000, 'x');
    NfcSetError(&session, 4, "where", longDetail.c_str());
    EXPECT_EQ(strlen(Nfc_GetErrorString(&session)), 255u);
}

TEST(NfcErrors, DiskLibCategoriesMapToNfcCodes)
{
    // Several categories share one code, such as 12 and 13 for 14. The last two rows show the low
    // byte deciding: 0x30019 ends in 0x19, which is 25, and gives 16 just as 25 does, while 0x100
    // ends in 0 and counts as success.
    struct Case {
        DiskLibError err;
        int code;
    } cases[] = {{0, 0},   {12, 14}, {13, 14}, {15, 17}, {35, 17},      {16, 11},  {38, 11},
                 {23, 13}, {25, 16}, {39, 15}, {1, 10},  {0x30019, 16}, {0x100, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(NfcDiskLibErrToNfcErr(c.err), c.code) << c.err;
    }
    EXPECT_STREQ(NfcErrorCodeToString(20), "Request is not supported");
    EXPECT_STREQ(NfcDiskLib_ErrorText(57), "An error was detected");
    EXPECT_STREQ(NfcDiskLib_ErrorText(0), "The operation completed successfully");
}

TEST(NfcWire, MessageFieldsAreLittleEndianAndPathListsCarryTheirZeros)
{
    NfcMessage msg;
    NfcMsg_Init(&msg, NFC_FILE_PUT);
    // The value fills bytes 16 to 23, lowest byte first, so 0x08 lands at 16 and 0x01 at 23. The
    // expected bytes are the same on a host of either byte order.
    NfcMsg_Put64(&msg, 16, 0x0102030405060708ull);
    EXPECT_EQ(sizeof msg, 264u);
    EXPECT_EQ(msg.bytes[0], 1);
    EXPECT_EQ(msg.bytes[16], 0x08);
    EXPECT_EQ(msg.bytes[23], 0x01);
    EXPECT_EQ(NfcMsg_Get64(&msg, 16), 0x0102030405060708ull);

    const char *paths[] = {"a", "bc"};
    uint32 size;
    // Each path keeps its zero and one more zero ends the list: 2 bytes for "a", 3 for "bc" and 1
    // for the end make 6. With no paths the end zero alone remains, so the size is 1 and not 0.
    // The caller frees the list.
    char *list = NfcBuildPathList(paths, 2, &size);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::string(list, size), std::string("a\0bc\0\0", 6));
    free(list);
    list = NfcBuildPathList(paths, 0, &size);
    EXPECT_EQ(size, 1u);
    free(list);
}

TEST(NfcDiskBinding, CreateTypeIfBoundWaitsForTheFirstLookUp)
{
    memdisk::Install();
    TempDir dir;
    memdisk::Add(dir.file("a.vmdk"), 8, 12);
    NfcDiskHandle disk;
    ASSERT_EQ(NfcDiskLib_Open(dir.file("a.vmdk").c_str(), 0, NULL, &disk), 0u);
    int type = -1;
    // Until GetCreateType has looked the type up, the IfBound call fails with 57 instead of
    // looking it up itself. Resetting type to -1 further down proves that the 12 comes from the
    // second IfBound call.
    EXPECT_EQ(NfcDiskLib_GetCreateTypeIfBound(disk, &type), 57u);
    EXPECT_EQ(NfcDiskLib_GetCreateType(disk, &type), 0u);
    type = -1;
    EXPECT_EQ(NfcDiskLib_GetCreateTypeIfBound(disk, &type), 0u);
    EXPECT_EQ(type, 12);
    NfcDiskLib_Close(disk);
}

TEST(NfcDiskBinding, CreationFlagsChooseTheVariantInOrder)
{
    memdisk::Install();
    TempDir dir;
    struct Case {
        // Where several bits are set, 0x8 wins over 0x40 and 0x800, and 0x400 with 0x40 gives
        // monoFlat although each bit alone names another variant. 0x80 by itself ends up as
        // splitSparse, like 0x4.
        int flags;
        const char *variant;
    } cases[] = {{0x48, "zeldra"},     {0x808, "zeldra"},    {0x800, "stream"},
                 {0x440, "monoFlat"},  {0x40, "splitFlat"},  {0x400, "monoSparse"},
                 {0x4, "splitSparse"}, {0x80, "splitSparse"}};
    int n = 0;
    for (const Case &c : cases) {
        std::string path = dir.file("d" + std::to_string(n++) + ".vmdk");
        ASSERT_EQ(NfcDiskLib_Create(c.flags, 1024 * 1024, path.c_str()), 0u);
        EXPECT_EQ(memdisk::Copy(path).variant, c.variant) << std::hex << c.flags;
        // The size is passed in bytes and kept in sectors: 1048576 / 512 = 2048.
        EXPECT_EQ(memdisk::Copy(path).capacity, 2048u);
    }
}

// Collects what a disk stream block decodes to.
struct Decoded {
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::pair<bool, uint32>> runs;
};

bool CollectEntry(void *data, const char *key, const char *value)
{
    ((Decoded *)data)->entries.emplace_back(key, value);
    return true;
}

// Keeps the kind and length of a run and ignores its bytes, so these tests compare the layout of
// runs and not their contents.
bool CollectRun(void *data, Bool isData, uint32 count, const uint8 *)
{
    ((Decoded *)data)->runs.emplace_back(isData != 0, count);
    return true;
}

Decoded Decode(const uint8 *block, size_t len, bool *ok)
{
    Decoded d;
    // The sink points at the local d, so it may be used during this call and not after it.
    NfcDiskStreamSink sink = {CollectEntry, CollectRun, &d};
    *ok = NfcDiskStream_Decode(block, len, &sink);
    return d;
}

// Opens path as a sending disk record.
struct SendingDisk {
    NfcFile file = {};
    explicit SendingDisk(const std::string &path)
    {
        file.reading = 1;
        // EXPECT_EQ, because the ASSERT macros return from the function and cannot stand in a
        // constructor.
        EXPECT_EQ(NfcFile_Open(NULL, path.c_str(), NULL, NFC_FILE_DISK, &file), 0);
    }
    ~SendingDisk()
    {
        NfcFileClose(&file);
        NfcFileClear(&file);
    }
    // Gives one block per call: first the metadata, then the data blocks, then an empty vector at
    // the end of the disk. A failed read also gives an empty vector, after recording the failure,
    // so a loop that stops on empty ends either way.
    std::vector<uint8> Next()
    {
        std::vector<uint8> block(NFC_DEFAULT_BUFFER_SIZE);
        ssize_t n = file.ops->read(file.impl, block.data(), block.size());
        EXPECT_GE(n, 0);
        block.resize(n < 0 ? 0 : n);
        return block;
    }
};

TEST(NfcDiskStream, ZeroDiskRunsRestartWithEachPassOfTheEncoder)
{
    Nfc_Init(0, -1, -1, -1, -1, -1, -1, NULL, FALSE);
    memdisk::Install();
    TempDir dir;
    memdisk::Add(dir.file("z.vmdk"), 1000);
    SendingDisk disk(dir.file("z.vmdk"));
    bool ok;
    std::vector<uint8> meta = disk.Next();
    Decoded m = Decode(meta.data(), meta.size(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(meta[4], 1);
    ASSERT_EQ(m.entries.size(), 2u);
    EXPECT_EQ(m.entries[0].first, "adapterType");

    std::vector<uint8> data = disk.Next();
    // An 8-byte block header and three run headers of 8 bytes each. Zero runs carry no sector
    // bytes, so 1000 sectors shrink to 32 bytes.
    EXPECT_EQ(data.size(), 8u + 24u);
    Decoded d = Decode(data.data(), data.size(), &ok);
    ASSERT_TRUE(ok);
    // The runs end at sectors 504, 512 and 1000. They are not merged although the whole disk is
    // zero, because a run does not continue from one pass of the encoder into the next.
    std::vector<std::pair<bool, uint32>> expected = {{false, 504}, {false, 8}, {false, 488}};
    EXPECT_EQ(d.runs, expected);
    EXPECT_TRUE(disk.Next().empty());
}

TEST(NfcDiskStream, AlternatingSectorsNeverOverflowABlock)
{
    memdisk::Install();
    TempDir dir;
    memdisk::Disk &src = memdisk::Add(dir.file("alt.vmdk"), 2000);
    for (uint64 s = 0; s < 2000; s += 2) {
        // One non-zero byte makes each even sector a data sector while the odd ones stay zero. No
        // two neighbours can share a run, which costs the most headers: 8 + 512 + 8 bytes for
        // every two sectors.
        src.bytes[s * 512 + 7] = 0x5A;
    }
    SendingDisk disk(dir.file("alt.vmdk"));
    // Drops the metadata block, which holds entries and no runs.
    disk.Next();
    uint64 sectors = 0;
    for (std::vector<uint8> block = disk.Next(); !block.empty(); block = disk.Next()) {
        ASSERT_LE(block.size(), (size_t)NFC_DEFAULT_BUFFER_SIZE);
        bool ok;
        Decoded d = Decode(block.data(), block.size(), &ok);
        ASSERT_TRUE(ok);
        for (auto &run : d.runs) {
            EXPECT_EQ(run.second, 1u);
            sectors += run.second;
        }
    }
    // The sum shows that no sector is lost where one block ends and the next begins.
    EXPECT_EQ(sectors, 2000u);
}

// Builds a metadata block: the magic in bytes 0 to 3, the kind 1 in byte 4, then words in
// little-endian order and tail as it stands. Nothing is checked, so a case can announce lengths
// that its tail does not have.
std::vector<uint8> MetaBlock(const std::vector<uint32> &words, const std::string &tail)
{
    std::vector<uint8> block(8, 0);
    NfcPutLE32(block.data(), NFC_DISK_BLOCK_MAGIC);
    block[4] = 1;
    for (uint32 w : words) {
        uint8 b[4];
        NfcPutLE32(b, w);
        block.insert(block.end(), b, b + 4);
    }
    block.insert(block.end(), tail.begin(), tail.end());
    return block;
}

TEST(NfcDiskStream, BlocksThatDoNotHoldTogetherAreRefused)
{
    using namespace std::string_literals;
    // An entry is this magic, the key length and the value length, then both strings; the lengths
    // count the closing zeros, so "k" has length 2. Three zero words, the 12 zero bytes in the
    // cases, end the list. The key starts at byte 20, and 20 + 0xFFFFFFF0 is 4 in 32 bits, so a
    // sum of that width would seem to lie inside the block.
    const uint32 M = NFC_DISK_ENTRY_MAGIC;
    struct Case {
        const char *name;
        std::vector<uint8> block;
        bool ok;
    } cases[] = {
        {"one entry and the end", MetaBlock({M, 2, 2}, "k\0v\0"s + std::string(12, '\0')), true},
        {"no end entry", MetaBlock({M, 2, 2}, "k\0v\0"s), false},
        {"key length past the block", MetaBlock({M, 0xFFFFFFF0u, 2}, "k\0v\0"s), false},
        {"value length past the block", MetaBlock({M, 2, 0x7FFFFFFF}, "k\0v\0"s), false},
        {"key without its zero", MetaBlock({M, 2, 2}, "kkv\0"s + std::string(12, '\0')), false},
        {"key shorter than announced", MetaBlock({M, 3, 2}, "\0\0\0v\0"s + std::string(12, '\0')),
         false},
        {"short header", {0x21, 0x43}, false},
        {"data run past the block",
         {0x21, 0x43, 0x65, 0x87, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x01, 0x80, 0, 0},
         false},
        {"truncated run header", {0x21, 0x43, 0x65, 0x87, 0, 0, 0, 0, 0x78, 0x56}, false},
        {"zero run",
         {0x21, 0x43, 0x65, 0x87, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x00, 0x08, 0, 0},
         true},
    };
    for (const Case &c : cases) {
        bool ok;
        Decode(c.block.data(), c.block.size(), &ok);
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}

}  // namespace
