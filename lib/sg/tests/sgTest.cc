/*
 * Exercises the pass-through library against a simulated registry and fake optical drives, so no
 * hardware is needed. The fixture starts the thread, poll and worker libraries before each test
 * and shuts the last two down in reverse order. Most tests add a drive, open it as "cdrom0", send
 * commands, and then compare the data with the medium's image file or the CDBs with those the fake
 * drive recorded. Log lines are checked as well, as some outcomes show nowhere else. The last two
 * tests need no drive and cover the error texts and the CDB rewriting alone.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "daFixture.h"
#include "pollRegistry.h"
#include "sg.h"
#include "sgInt.h"
#include "opticalDriveFixture.h"
#include "vthread.h"
#include "workerLib.h"

using namespace ombrix::test;

namespace {

const uint32 kBlock = 2048;

class SgTest : public testing::Test {
protected:
    void SetUp() override
    {
        VThread_Init(VTHREAD_INVALID_ID, "main");
        Poll_InitDefault();
        ASSERT_TRUE(WorkerLib_Init());
        // Without this, each retry of Sg_Open would wait a second, and the test with ten attempts
        // would take nine.
        SgMacosSetRetryDelay(0);
        Sg_SetTimeouts(0, 0);
    }
    void TearDown() override
    {
        WorkerLib_Exit();
        Poll_Exit();
    }

    // One drive with a medium of blocks numbered blocks and the given byte limit.
    FakeOpticalDrive OneDrive(uint32 maxBytes, uint32 blocks = 200)
    {
        FakeOpticalDrive d = AddOpticalDrive(reg_, "ACME", "DVD-RW 9000", false, maxBytes, "disk3");
        image_ = MakeBlockFile(dir_, "medium.img", blocks);
        d.drive->Load(image_);
        return d;
    }

    // Reads the expected blocks straight from the image file, independently of the library. It
    // needs an earlier OneDrive call, which sets image_, and a range inside the medium.
    std::vector<uint8> ImageBytes(uint64 lba, uint64 blocks)
    {
        std::ifstream in(image_, std::ios::binary);
        std::vector<uint8> all((std::istreambuf_iterator<char>(in)), {});
        return std::vector<uint8>(all.begin() + lba * kBlock,
                                  all.begin() + (lba + blocks) * kBlock);
    }

    IORegistryFixture reg_;
    TempDir dir_;
    // Path of the medium that OneDrive loaded last.
    std::string image_;
};

// The writer is added first yet ends up last, as the authoring pass runs first and the second pass
// inserts before it. Within a pass, the drive added later gets the lower number.
TEST_F(SgTest, DrivesAreNamedUserClientsFirstEachInReverseDiscoveryOrder)
{
    AddOpticalDrive(reg_, "ACME", "Writer", true, 0, "");
    AddOpticalDrive(reg_, "ACME", "First", false, 0, "");
    AddOpticalDrive(reg_, "ACME", "Second", false, 0, "");
    // A drive whose entries carry no identification gets "?".
    auto bare = std::make_shared<FakeMmcDrive>("", "");
    auto entry = IORegistry_NewOpticalDrive("", "", false, bare, nullptr);
    // Taking away the vendor alone is enough: the library wants both texts on one entry, so the
    // product is reported as "?" too.
    CFDictionaryRemoveValue(entry->properties, CFSTR("Vendor Identification"));
    reg_.AddNode(entry);

    SgDriveInfo *list = SgMacos_ListCDROMs();
    std::vector<std::string> seen;
    for (SgDriveInfo *d = list; d != NULL; d = d->next) {
        seen.push_back(std::string(d->name) + " " + d->vendor + " " + d->product +
                       (d->authoring ? " A" : ""));
    }
    SgMacos_FreeCDROMList(list);
    EXPECT_EQ(seen, (std::vector<std::string>{"cdrom0 ? ?", "cdrom1 ACME Second",
                                              "cdrom2 ACME First", "cdrom3 ACME Writer A"}));
    // Shows that freeing the list gave back every registry reference taken while listing.
    EXPECT_EQ(IORegistry_OpenHandleCount(), 0u);
}

TEST_F(SgTest, DevicePathIsTheFirstDescendantsBSDName)
{
    OneDrive(0);
    SgDriveInfo *list = SgMacos_ListCDROMs();
    ASSERT_NE(list, nullptr);
    char *path = SgMacos_GetDevicePath(list);
    EXPECT_STREQ(path, "/dev/disk3");
    free(path);
    SgMacos_FreeCDROMList(list);
}

// Two drives exist, so only cdrom0 and cdrom1 are valid. The cases fail at different steps: no
// such number, wrong prefix, no number, and text after the number. All of them give the same error
// and differ only in the log line.
TEST_F(SgTest, OpenRefusesPathsThatNameNoDrive)
{
    AddOpticalDrive(reg_, "ACME", "A", false, 0, "");
    AddOpticalDrive(reg_, "ACME", "B", false, 0, "");
    struct Case {
        const char *path;
        const char *line;
    } cases[] = {
        {"cdrom7", "SGMAC:  Didn't find device 'cdrom7'\n"},
        {"dvd0", "SGMAC:  Failed to match 'cdrom' in 'dvd0'.\n"},
        {"cdromx", "SGMAC:  Failed to parse id='cdromx'\n"},
        {"cdrom1x", "SGMAC:  Failed to parse id='cdrom1x'\n"},
    };
    for (const Case &c : cases) {
        SgLogCapture log;
        // Any pointer that is not NULL will do: it proves that Sg_Open resets the handle on
        // failure. It is never dereferenced.
        SgHandle *h = (SgHandle *)1;
        EXPECT_EQ(Sg_Open(c.path, &h), (SgError)SG_ERROR_DEVICE_NOT_FOUND) << c.path;
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(log.Has(c.line)) << c.path;
        EXPECT_TRUE(log.Has(std::string("SG:  Failed to open handle to ") + c.path +
                            ": The device does not exist. (5)\n"));
    }
}

// The first attempt is refused as busy, which the library reads as a mounted medium. It unmounts
// disk3 and succeeds on the second attempt, hence two attempts and one unmount request.
TEST_F(SgTest, ExclusiveAccessBusyUnmountsAndRetries)
{
    DADiskArbitrationFixture disks;
    disks.AddDisk("disk3");
    FakeOpticalDrive d = OneDrive(0);
    d.drive->SetBusyOpens(1);
    SgLogCapture log;
    SgHandle *h = NULL;
    ASSERT_EQ(Sg_Open("cdrom0", &h), (SgError)SG_SUCCESS);
    EXPECT_EQ(d.drive->openAttempts(), 2);
    ASSERT_EQ(disks.requests().size(), 1u);
    EXPECT_EQ(disks.requests()[0].op, "unmount whole");
    EXPECT_EQ(disks.requests()[0].name, "disk3");
    EXPECT_TRUE(
        log.Has("SGMAC:  Failed to obtain exclusive access: The media is still mounted. "
                "(0xe00002d5)\n"));
    EXPECT_TRUE(d.drive->isOpen());
    Sg_Close(h);
    EXPECT_FALSE(d.drive->isOpen());
}

// A drive held by someone else fails after one attempt, since unmounting would not help. A medium
// that stays mounted uses up all ten attempts, because 100 refusals outlast them.
TEST_F(SgTest, RefusedExclusiveAccessFails)
{
    struct Case {
        const char *what;
        int busyOpens;
        bool held;
        SgError expected;
        int attempts;
    } cases[] = {
        {"held by another application", 0, true, SG_ERROR_BUSY, 1},
        {"mounted for good", 100, false, SG_ERROR_MOUNTED, 10},
    };
    for (const Case &c : cases) {
        // A registry for each case, so that "cdrom0" names the drive of that case.
        IORegistryFixture reg;
        DADiskArbitrationFixture disks;
        disks.AddDisk("disk3");
        FakeOpticalDrive d = AddOpticalDrive(reg, "ACME", "X", false, 0, "disk3");
        d.drive->SetBusyOpens(c.busyOpens);
        d.drive->SetHeldElsewhere(c.held);
        SgHandle *h = NULL;
        EXPECT_EQ(Sg_Open("cdrom0", &h), c.expected) << c.what;
        EXPECT_EQ(d.drive->openAttempts(), c.attempts) << c.what;
        EXPECT_FALSE(d.drive->isOpen());
    }
}

// The segment count is logged as 0, which stands for no limit and not for a drive that takes no
// segments.
TEST_F(SgTest, LimitsComeFromTheNearestEntryWithThem)
{
    OneDrive(65536);
    SgLogCapture log;
    SgHandle *h = NULL;
    ASSERT_EQ(Sg_Open("cdrom0", &h), (SgError)SG_SUCCESS);
    EXPECT_TRUE(log.Has("SGMAC:  Read size limits from io registry:\n"));
    EXPECT_TRUE(log.Has("SGMAC:     - MaximumByteCount: 65536\n"));
    EXPECT_TRUE(log.Has("SGMAC:     - MaximumSegmentCount: 0\n"));
    Sg_Close(h);
}

// The 64 blocks are 131072 bytes, twice the limit. They go out as two reads of 32 blocks, from
// block 10 and block 42, and the transferred count is the sum of both.
TEST_F(SgTest, ReadOverTheByteLimitRunsInChunks)
{
    FakeOpticalDrive d = OneDrive(65536);
    d.drive->SetMaxTransfer(65536);
    SgHandle *h = NULL;
    ASSERT_EQ(Sg_Open("cdrom0", &h), (SgError)SG_SUCCESS);
    // Two entries: the caller's vector is scattered from the bounce buffer.
    std::vector<uint8> buf(64 * kBlock);
    // The first entry ends inside a block, so the copy back from the bounce buffer has to cross
    // entry borders that do not match block borders.
    SgIOVec iov[2] = {{buf.data(), 1000}, {buf.data() + 1000, buf.size() - 1000}};
    uint8 cdb[10] = {0x28, 0, 0, 0, 0, 10, 0, 0, 64, 0};
    uint8 sense[32] = {0};
    uint64 transferred = 0;
    // Starts at a value other than the expected 0, to prove that the status is written.
    uint8 status = 0xFF;
    ASSERT_EQ(Sg_SendCommand(h, cdb, sizeof cdb, iov, 2, SG_DIRECTION_READ, sense, sizeof sense,
                             &transferred, &status),
              (SgError)SG_SUCCESS);
    EXPECT_EQ(transferred, 131072u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(buf, ImageBytes(10, 64));
    auto sent = d.drive->commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (std::vector<uint8>{0x28, 0, 0, 0, 0, 10, 0, 0, 32, 0}));
    EXPECT_EQ(sent[1], (std::vector<uint8>{0x28, 0, 0, 0, 0, 42, 0, 0, 32, 0}));
    Sg_Close(h);
}

// Runs the 6, 12 and 16 byte forms, each with an odd number of blocks so that the last chunk is
// shorter than the others. The status pointer is NULL, which the library must accept.
TEST_F(SgTest, EveryReadFormSplitsAndReadsTheSameBytes)
{
    struct Case {
        std::vector<uint8> cdb;
        uint64 lba;
        uint32 count;
    } cases[] = {
        {{0x08, 0, 0, 5, 9, 0}, 5, 9},
        {{0xA8, 0, 0, 0, 0, 7, 0, 0, 0, 11, 0, 0}, 7, 11},
        {{0x88, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 13, 0, 0}, 3, 13},
    };
    FakeOpticalDrive d = OneDrive(4 * kBlock);
    SgHandle *h = NULL;
    ASSERT_EQ(Sg_Open("cdrom0", &h), (SgError)SG_SUCCESS);
    for (const Case &c : cases) {
        std::vector<uint8> buf(c.count * kBlock);
        SgIOVec iov = {buf.data(), buf.size()};
        uint64 transferred = 0;
        EXPECT_EQ(Sg_SendCommand(h, c.cdb.data(), c.cdb.size(), &iov, 1, SG_DIRECTION_READ, NULL, 0,
                                 &transferred, NULL),
                  (SgError)SG_SUCCESS);
        EXPECT_EQ(transferred, buf.size()) << (int)c.cdb[0];
        EXPECT_EQ(buf, ImageBytes(c.lba, c.count)) << (int)c.cdb[0];
    }
    // The limit is 4 blocks: 9 blocks split into 4, 4 and 1, 11 into 4, 4 and 3, and 13 into 4, 4,
    // 4 and 1.
    EXPECT_EQ(d.drive->commands().size(), 3u + 3u + 4u);
    Sg_Close(h);
}

// A 6-byte read can only address blocks up to 0x1FFFFF. The command starts at 0x1FFFF0, and its
// second chunk would start 32 blocks later at 0x200010, so it cannot be rewritten and the library
// fills in the sense data itself.
TEST_F(SgTest, Read6SplitBeyondItsAddressRangeFailsWithIllegalRequest)
{
    OneDrive(65536);
    SgHandle *h = NULL;
    ASSERT_EQ(Sg_Open("cdrom0", &h), (SgError)SG_SUCCESS);
    struct Case {
        size_t senseSize;
        std::vector<uint8> expected;  // the caller's buffer afterwards
    } cases[] = {
        {18, {0xF0, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x21, 0, 0, 0xC0, 0, 1}},
        // Too short for the field pointer: key and codes only, nothing past the buffer.
        {17, {0xF0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x21, 0, 0, 0, 0}},
        {13, {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        std::vector<uint8> buf(64 * kBlock);
        SgIOVec iov = {buf.data(), buf.size()};
        uint8 cdb[6] = {0x08, 0x1F, 0xFF, 0xF0, 64, 0};
        // Four guard bytes of 0xEE follow the part the library is told about, and they must
        // survive every case.
        std::vector<uint8> sense(c.senseSize + 4, 0xEE);
        std::fill(sense.begin(), sense.begin() + c.senseSize, 0);
        // The top bit is set in advance to show that it is kept: 0x80 becomes 0xF0 where sense is
        // written and stays 0x80 in the buffer of 13 bytes.
        sense[0] = 0x80;
        EXPECT_EQ(Sg_SendCommand(h, cdb, sizeof cdb, &iov, 1, SG_DIRECTION_READ, sense.data(),
                                 c.senseSize, NULL, NULL),
                  (SgError)SG_ERROR_OTHER);
        std::vector<uint8> expected = c.expected;
        expected.insert(expected.end(), 4, 0xEE);
        EXPECT_EQ(sense, expected) << c.senseSize;
    }
    Sg_Close(h);
}

// The buffer holds 40 blocks, or 81920 bytes, which is over the limit of 65536 and forces the
// split path. Within the limit these commands would be sent unchanged.
TEST_F(SgTest, SplitsThatCannotBeMadeFail)
{
    FakeOpticalDrive d = OneDrive(65536);
    SgHandle *h = NULL;
    ASSERT_EQ(Sg_Open("cdrom0", &h), (SgError)SG_SUCCESS);
    std::vector<uint8> buf(40 * kBlock);
    SgIOVec iov = {buf.data(), buf.size()};
    // Not a READ or WRITE: cannot be rewritten.
    uint8 readCd[12] = {0xBE, 0, 0, 0, 0, 0, 0, 0, 40, 0x10, 0, 0};
    EXPECT_EQ(
        Sg_SendCommand(h, readCd, sizeof readCd, &iov, 1, SG_DIRECTION_READ, NULL, 0, NULL, NULL),
        (SgError)SG_ERROR_OTHER);
    // A READ(10) shorter than its group.
    uint8 shortRead[6] = {0x28, 0, 0, 0, 0, 0};
    EXPECT_EQ(Sg_SendCommand(h, shortRead, sizeof shortRead, &iov, 1, SG_DIRECTION_READ, NULL, 0,
                             NULL, NULL),
              (SgError)SG_ERROR_OTHER);
    // Both commands are refused before any chunk is sent.
    EXPECT_TRUE(d.drive->commands().empty());
    Sg_Close(h);
}

// The call itself succeeds because the task ran; the failure shows in status 2, the sense data and
// a transferred count of 0.
TEST_F(SgTest, SenseFromTheDriveClearsTheTransferredCount)
{
    FakeOpticalDrive d = OneDrive(0);
    SgHandle *h = NULL;
    ASSERT_EQ(Sg_Open("cdrom0", &h), (SgError)SG_SUCCESS);
    d.drive->FailNext(ScsiDrive_Sense(3, 0x11, 5));
    std::vector<uint8> buf(kBlock);
    SgIOVec iov = {buf.data(), buf.size()};
    uint8 cdb[10] = {0x28, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    uint8 sense[20];
    // The buffer has 20 bytes but only 14 are announced, so byte 14 must keep its 0xEE.
    memset(sense, 0xEE, sizeof sense);
    // A value that neither success nor failure would give, so that the 0 checked below must come
    // from the library.
    uint64 transferred = 99;
    uint8 status = 0;
    EXPECT_EQ(Sg_SendCommand(h, cdb, sizeof cdb, &iov, 1, SG_DIRECTION_READ, sense, 14,
                             &transferred, &status),
              (SgError)SG_SUCCESS);
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(sense[2], 3);
    EXPECT_EQ(sense[12], 0x11);
    EXPECT_EQ(sense[13], 5);
    EXPECT_EQ(sense[14], 0xEE);
    Sg_Close(h);
}

// The commands are checked as raw bytes. Five are expected, since asking for the lock state sends
// a mode sense each time, once before and once after the lock.
TEST_F(SgTest, SimpleCommandsSendTheirCDBs)
{
    FakeOpticalDrive d = OneDrive(0);
    SgHandle *h = NULL;
    ASSERT_EQ(Sg_Open("cdrom0", &h), (SgError)SG_SUCCESS);
    uint8 inquiry[512] = {0};
    // The 512 bytes offered exceed what the one-byte length field can say, so the CDB asks for
    // 255.
    ASSERT_EQ(Sg_Inquiry(h, inquiry, sizeof inquiry), (SgError)SG_SUCCESS);
    EXPECT_EQ(std::string((char *)inquiry + 8, 8), "ACME    ");
    Bool locked = TRUE;
    ASSERT_EQ(Sg_IsMediumLocked(h, &locked), (SgError)SG_SUCCESS);
    EXPECT_FALSE(locked);
    ASSERT_EQ(Sg_PreventMediumRemoval(h, TRUE), (SgError)SG_SUCCESS);
    ASSERT_EQ(Sg_IsMediumLocked(h, &locked), (SgError)SG_SUCCESS);
    EXPECT_TRUE(locked);
    // Passing FALSE puts 2 into byte 4 of the CDB, as compared below.
    ASSERT_EQ(Sg_StartStopUnit(h, FALSE), (SgError)SG_SUCCESS);
    auto sent = d.drive->commands();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], (std::vector<uint8>{0x12, 0, 0, 0, 255, 0}));
    EXPECT_EQ(sent[1], (std::vector<uint8>{0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 28, 0}));
    EXPECT_EQ(sent[2], (std::vector<uint8>{0x1E, 0, 0, 0, 1, 0}));
    EXPECT_EQ(sent[4], (std::vector<uint8>{0x1B, 0, 0, 0, 2, 0}));

    SgLogCapture log;
    // Unlike Sg_SendCommand, which returns success with status 2, these helpers turn a bad status
    // into SG_ERROR_OTHER and log it. The mode sense line also names the page, 0x2a.
    d.drive->FailNext(ScsiDrive_Sense(5, 0x24, 0));
    EXPECT_EQ(Sg_PreventMediumRemoval(h, FALSE), (SgError)SG_ERROR_OTHER);
    EXPECT_TRUE(log.Has("SG:  bad task status : 0x2\n"));
    d.drive->FailNext(ScsiDrive_Sense(5, 0x24, 0));
    EXPECT_EQ(Sg_IsMediumLocked(h, &locked), (SgError)SG_ERROR_OTHER);
    EXPECT_TRUE(log.Has("SG:  bad task status (0x2a) : 0x2\n"));
    Sg_Close(h);
}

// Completions in the order in which they ran, each with its transferred count and error.
struct AsyncResult {
    std::vector<std::pair<uint64, SgError>> done;
};

void RecordCompletion(void *data, uint8, uint64 transferred, SgError err)
{
    ((AsyncResult *)data)->done.push_back({transferred, err});
}

// The buffers and the result are locals, which is fine only because the flush ends before they are
// read or go out of scope.
TEST_F(SgTest, QueuedCommandsCompleteByFlush)
{
    OneDrive(0);
    SgHandle *h = NULL;
    ASSERT_EQ(Sg_Open("cdrom0", &h), (SgError)SG_SUCCESS);
    AsyncResult result;
    std::vector<uint8> a(2 * kBlock), b(3 * kBlock);
    SgIOVec ia = {a.data(), a.size()}, ib = {b.data(), b.size()};
    uint8 ca[10] = {0x28, 0, 0, 0, 0, 4, 0, 0, 2, 0};
    uint8 cb[10] = {0x28, 0, 0, 0, 0, 8, 0, 0, 3, 0};
    Sg_SendCommandAsync(h, ca, sizeof ca, &ia, 1, SG_DIRECTION_READ, NULL, 0, RecordCompletion,
                        &result);
    Sg_SendCommandAsync(h, cb, sizeof cb, &ib, 1, SG_DIRECTION_READ, NULL, 0, RecordCompletion,
                        &result);
    // Nothing may be checked before this returns, as either command could still be running.
    Sg_Flush(h);
    // In the order sent, whichever thread ran each command.
    ASSERT_EQ(result.done.size(), 2u);
    EXPECT_EQ(result.done[0], std::make_pair((uint64)a.size(), (SgError)SG_SUCCESS));
    EXPECT_EQ(result.done[1], std::make_pair((uint64)b.size(), (SgError)SG_SUCCESS));
    EXPECT_EQ(a, ImageBytes(4, 2));
    EXPECT_EQ(b, ImageBytes(8, 3));
    // A CDB too long for a task completes at once with the error.
    uint8 tooLong[17] = {0x28};
    // No flush is needed after this call: the task cannot be prepared, so the completion runs
    // before the function returns, with 0 bytes and the error.
    Sg_SendCommandAsync(h, tooLong, sizeof tooLong, NULL, 0, SG_DIRECTION_NONE, NULL, 0,
                        RecordCompletion, &result);
    ASSERT_EQ(result.done.size(), 3u);
    EXPECT_EQ(result.done[2], std::make_pair((uint64)0, (SgError)SG_ERROR_OTHER));
    Sg_Close(h);
}

// The second case sets every bit the library looks at: 0x20E is bits 1, 2, 3 and 9 of the CD
// features, and 0xE is bits 1, 2 and 3 of the DVD features. The last case has no features at all
// and still succeeds, with empty masks and a log line.
TEST_F(SgTest, CapabilitiesFollowTheFeatureBits)
{
    struct Case {
        int64 cd, dvd;
        bool present;
        uint32 read, write;
    } cases[] = {
        {0x2, 0x0, true, SG_CAP_READ_CD, 0},
        {0x20E, 0xE, true, SG_CAP_READ_CD | SG_CAP_READ_DVD,
         SG_CAP_WRITE_CDR | SG_CAP_WRITE_CDRW | SG_CAP_WRITE_TEST | SG_CAP_WRITE_DVDR |
             SG_CAP_WRITE_DVDRAM},
        {0, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        IORegistryFixture reg;
        FakeOpticalDrive d = AddOpticalDrive(reg, "ACME", "X", false, 0, "");
        if (c.present) {
            // On an ancestor: the walk climbs to it.
            IORegistry_SetNumber(*d.limits, "CD Features", c.cd);
            IORegistry_SetNumber(*d.limits, "DVD Features", c.dvd);
        }
        SgLogCapture log;
        SgDriveInfo *list = SgMacos_ListCDROMs();
        // Set to 99 so that a mask of 0 must have been written by the call.
        uint32 readCaps = 99, writeCaps = 99;
        EXPECT_EQ(Sg_GetCapabilities(list, &readCaps, &writeCaps), (SgError)SG_SUCCESS);
        EXPECT_EQ(readCaps, c.read);
        EXPECT_EQ(writeCaps, c.write);
        EXPECT_EQ(log.Has("SGMAC:  Couldn't find host CD capabilities.\n"), !c.present);
        SgMacos_FreeCDROMList(list);
    }
}

// The system error carries a host result above its low byte, yet it gets the same text as a bare
// code 1, because only the low byte selects the text. The message puts the id in parentheses
// before that text.
TEST(SgErrors, TextsAndMessages)
{
    struct Case {
        SgError err;
        const char *text;
        const char *id;
    } cases[] = {
        {0, "The operation completed successfully.", "msg.sg.SUCCESS"},
        {((uint64)0xe00002bc << 8) | 1, "System error.", "msg.sg.ERROR_SYSTEM"},
        {2, "The media is still mounted.", "msg.sg.ERROR_MOUNTED"},
        {3, "The device is in use by another application.", "msg.sg.ERROR_BUSY"},
        {4, "The operation failed unexpectedly.", "msg.sg.ERROR_OTHER"},
        {5, "The device does not exist.", "msg.sg.ERROR_DEVICE_NOT_FOUND"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(Sg_ErrorString(c.err), c.text);
        EXPECT_EQ(std::string(Sg_ErrorMessage(c.err)),
                  std::string("@&!*@*@(") + c.id + ")" + c.text);
    }
}

// Tries each form at its largest values and just beyond them. The first case keeps the upper bits
// 0xE0 of byte 1 and stores a count of 256 as 0. A count of 0x10000 is too big for the 10-byte
// form but fits the 12-byte one, and only the 16-byte form takes an address of 0x100000000. The
// last case is neither a READ nor a WRITE.
TEST(SgCdb, RewriteKeepsEachFormsLimits)
{
    struct Case {
        std::vector<uint8> cdb;
        uint64 lba;
        uint32 count;
        bool ok;
        std::vector<uint8> expected;
    } cases[] = {
        {{0x08, 0xE0, 0, 0, 1, 0}, 0x1FFFFF, 256, true, {0x08, 0xFF, 0xFF, 0xFF, 0, 0}},
        {{0x08, 0, 0, 0, 1, 0}, 0x200000, 1, false, {}},
        {{0x0A, 0, 0, 0, 1, 0}, 0, 257, false, {}},
        {{0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0xFFFFFFFF,
         0xFFFF,
         true,
         {0x2A, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0}},
        {{0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x100000000ull, 1, false, {}},
        {{0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0x10000, false, {}},
        {{0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         1,
         0x10000,
         true,
         {0xAA, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0}},
        {{0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0x100000000ull,
         2,
         true,
         {0x8A, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}},
        {{0x12, 0, 0, 0, 36, 0}, 0, 1, false, {}},
    };
    for (const Case &c : cases) {
        std::vector<uint8> cdb = c.cdb;
        EXPECT_EQ(SgRewriteCDB(cdb.data(), cdb.size(), c.lba, c.count), c.ok) << (int)c.cdb[0];
        if (c.ok) {
            EXPECT_EQ(cdb, c.expected);
            uint64 lba;
            uint32 count;
            // Parsing the rewritten CDB must give back the same values, which also covers reading
            // a count byte of 0 as 256.
            ASSERT_TRUE(SgParseCDB(cdb.data(), cdb.size(), &lba, &count));
            EXPECT_EQ(lba, c.lba);
            EXPECT_EQ(count, c.count);
        }
    }
}

}  // namespace
