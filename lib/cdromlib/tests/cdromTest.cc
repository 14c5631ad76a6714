/*
 * Sends raw command blocks to an emulated drive over image files, or to a fake host drive, and
 * compares status, sense, length and data with literal values. The fixture starts the libraries
 * before each of its tests, keeps the connected device in dev_ and shuts everything down
 * afterwards. Exec is the common path: it issues one command, waits until the device is idle and
 * returns what came back as a Result. The message hooks report through globals, which SetUp
 * resets. Command splitting and logging are tested without the fixture, by direct calls.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aioMgr.h"
#include "cdromLib.h"
#include "dmgTestSupport.h"
#include "logLineCapture.h"
#include "msg.h"
#include "pollRegistry.h"
#include "sgInt.h"
#include "opticalDriveFixture.h"
#include "testSupport.h"
#include "vthread.h"
#include "workerLib.h"

using namespace ombrix::test;

namespace {

using Bytes = std::vector<uint8>;

// The message callbacks take no context argument, so what they see and answer is kept at namespace
// scope.
std::vector<std::string> posted;
int questionAnswer;
int questionsAsked;

void PostHook(MsgSeverity, const char *msgID, const char *)
{
    // A message without an ID is stored as an empty string, so posted.size() still counts it.
    posted.push_back(msgID != NULL ? msgID : "");
}

int QuestionHook(const char **, int, const char *, const char *)
{
    questionsAsked++;
    return questionAnswer;
}

// sense goes in as the pending sense and comes out as the new one; length goes in as the buffer
// size and comes out as the bytes returned.
struct Result {
    uint32 status = 0;
    int calls = 0;
    CdromSense sense = {};
    uint32 length = 0;
    Bytes data;
};

void Completed(uint32 status, void *ctx)
{
    Result *r = (Result *)ctx;
    r->status = status;
    // Counted rather than flagged, so that Exec notices a second completion as well as a missing
    // one.
    r->calls++;
}

// Runs one command with a buffer of bufferSize bytes and waits for it.
Result Exec(CdromDevice *dev, const Bytes &cdb, uint32 bufferSize, CdromSense start = {})
{
    Result r;
    r.sense = start;
    // The filler makes bytes that were claimed but not written differ from an expected zero, as in
    // the all-zero MECHANISM STATUS answer.
    Bytes buf(bufferSize, 0xEE);
    r.length = bufferSize;
    CdromLib_Command(dev, cdb.data(), cdb.size(), &r.sense, bufferSize ? buf.data() : NULL,
                     &r.length, CDROM_DIR_READ, NULL, Completed, &r);
    // r and buf are locals that the command writes to, so the wait must come before they are read
    // or go out of scope.
    CdromLib_WaitIdle(dev);
    EXPECT_EQ(r.calls, 1);
    // Clamped so that a length beyond the buffer cannot make the copy run past it; the unclamped
    // value stays in r.length.
    r.data.assign(buf.begin(), buf.begin() + std::min<uint32>(r.length, bufferSize));
    return r;
}

Bytes Sense(const Result &r)
{
    // Key, ASC and ASCQ in that order, so an expected {5, 0x24, 0} reads like the usual 5/24/00.
    return {r.sense.key, r.sense.asc, r.sense.ascq};
}

std::string FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class CdromTest : public testing::Test {
protected:
    void SetUp() override
    {
        VThread_Init(VTHREAD_INVALID_ID, "main");
        Poll_InitDefault();
        // The first host-drive connect of the process starts the worker library; each test
        // here runs with it so that tear-down can end it.
        ASSERT_TRUE(WorkerLib_Init());
        AIOMgr_Init();
        CdromLibConfig config = {};
        config.enabled = TRUE;
        config.hostTimeout = 600;
        CdromLib_Init(&config);
        MsgCallback cb = {};
        cb.post = PostHook;
        cb.question = QuestionHook;
        Msg_SetCallback(&cb);
        posted.clear();
        questionsAsked = 0;
        questionAnswer = 0;
    }
    void TearDown() override
    {
        // dev_ is still NULL here in tests that never connected through it. Level 3 is used
        // because level 1 leaves a locked drive connected, as the locked-drive test shows.
        CdromLib_Disconnect(&dev_, 3);
        MsgCallback none = {};
        Msg_SetCallback(&none);
        Msg_Reset(FALSE);
        // The libraries go down in the reverse of the order in which SetUp started them.
        AIOMgr_Exit();
        WorkerLib_Exit();
        Poll_Exit();
    }

    // An image of blocks numbered blocks (sparse when large).
    void ConnectBlocks(uint64 blocks, uint64 extraBytes = 0)
    {
        std::string path = dir_.file("disc.iso");
        // Up to 4096 blocks get real content from MakeBlockFile. Larger images are only stretched
        // by ftruncate, so 2350000 blocks (about 4.8 GB) take almost no disk space and read as
        // zeros.
        if (blocks <= 4096) {
            path = MakeBlockFile(dir_, "disc.iso", (uint32)blocks);
        }
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
        // extraBytes adds a partial last block: 1 block and 1 extra byte give 2049 bytes.
        ASSERT_EQ(ftruncate(fd, blocks * 2048 + extraBytes), 0);
        close(fd);
        Connect(path);
    }
    void Connect(const std::string &path)
    {
        ASSERT_EQ(CdromLib_Connect(path.c_str(), TRUE, FALSE, &dev_), 2);
        image_ = path;
    }

    TempDir dir_;
    CdromDevice *dev_ = NULL;
    // Path of the connected image, so a test can read the file itself and compare.
    std::string image_;
};

TEST_F(CdromTest, FixedAnswers)
{
    ConnectBlocks(1000);
    Bytes inquiry(96, 0);
    // Byte 4, 0x1F, announces 31 bytes after the first 5, which is 36, while the whole answer is
    // 96 bytes long.
    inquiry[0] = 5;
    inquiry[1] = 0x80;
    inquiry[3] = 0x21;
    inquiry[4] = 0x1F;
    // Three fixed-width fields without terminators: 8 characters of vendor, 16 of product and 4 of
    // revision, 28 in all.
    memcpy(&inquiry[8], "NECOMBriOmbrix IDE CDR001.00", 28);
    // The length in the first four bytes leaves itself out: 0x24 is 36, and 36 + 4 gives the 40
    // bytes here.
    Bytes config = {0, 0, 0, 0x24, 0, 0, 0, 0x10, 0, 0, 3, 4, 0, 0x10, 1, 0, 0,    1, 3, 4,
                    0, 0, 0, 2,    0, 2, 3, 4,    0, 0, 0, 0, 0, 3,    3, 4, 0x29, 0, 0, 0};
    // A two-byte length this time: 0x20 is 32, and 32 + 2 = 34 bytes, fewer than the 40 the
    // command allows.
    Bytes discInfo = {0,    0x20, 0x0E, 1, 1,    1,    1,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The MODE SENSE(10) form: an 8-byte header, then the page code, its length 18 and 18 bytes,
    // 28 in all.
    Bytes page2a = {0,    0, 0, 0,    0, 0, 0, 0,    0x2A, 18,   0, 0, 0x71, 0x43,
                    0x29, 0, 0, 0xB0, 0, 2, 0, 0x20, 0,    0xB0, 0, 0, 0,    0};
    // The header's length leaves out its own two bytes: 28 - 2 = 26.
    page2a[1] = 26;
    page2a[2] = 1;
    // The MODE SENSE(6) form has a 4-byte header with a one-byte length: 12 - 1 = 11. The top two
    // bits of 0x41 ask for the changeable mask of page 01, and its zeros mean that no field can be
    // changed.
    Bytes page01Changeable = {11, 1, 0, 0, 0x01, 6, 0, 0, 0, 0, 0, 0};
    Bytes page0e = {19, 1, 0, 0, 0x0E, 14, 4, 0, 0, 0, 0, 0x4B, 1, 0xFF, 2, 0xFF, 4, 0, 8, 0};
    struct Case {
        const char *what;
        Bytes cdb;
        uint32 buffer;
        // Not enough to tell success: 1975 also comes with sense 5/24, as for MODE SELECT, so the
        // sense is compared in each case too.
        uint32 status;
        Bytes sense;
        // Empty for refused commands, which checks that their returned length drops to 0 whatever
        // the buffer size.
        Bytes data;
    } cases[] = {
        {"INQUIRY 255", {0x12, 0, 0, 0, 255, 0}, 255, 1975, {0, 0, 0}, inquiry},
        {"INQUIRY small buffer",
         {0x12, 0, 0, 0, 255, 0},
         10,
         1975,
         {0, 0, 0},
         Bytes(inquiry.begin(), inquiry.begin() + 10)},
        {"GET CONFIGURATION", {0x46, 2, 0, 0, 0, 0, 0, 0, 255, 0}, 100, 1975, {0, 0, 0}, config},
        {"READ DISC INFORMATION",
         {0x51, 0, 0, 0, 0, 0, 0, 0, 40, 0},
         100,
         1975,
         {0, 0, 0},
         discInfo},
        {"MECHANISM STATUS",
         {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0},
         100,
         1975,
         {0, 0, 0},
         Bytes(8, 0)},
        {"MODE SENSE(10) 2A", {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 100, 0}, 100, 1975, {0, 0, 0}, page2a},
        {"MODE SENSE(6) 01 changeable",
         {0x1A, 0, 0x41, 0, 100, 0},
         100,
         1975,
         {0, 0, 0},
         page01Changeable},
        {"MODE SENSE(6) 0E", {0x1A, 0, 0x0E, 0, 100, 0}, 100, 1975, {0, 0, 0}, page0e},
        {"MODE SENSE(6) 3F", {0x1A, 0, 0x3F, 0, 100, 0}, 100, 1975, {5, 0x24, 0}, {}},
        {"MODE SENSE saved", {0x1A, 0, 0xEA, 0, 100, 0}, 100, 1975, {5, 0x39, 0}, {}},
        {"MODE SELECT", {0x15, 0, 0, 0, 0, 0}, 0, 1975, {5, 0x24, 0}, {}},
        {"SET CD SPEED write",
         {0xBB, 0, 0xFF, 0xFF, 0, 1, 0, 0, 0, 0, 0, 0},
         0,
         1975,
         {5, 0x24, 0},
         {}},
        {"SET CD SPEED read",
         {0xBB, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
         0,
         1975,
         {0, 0, 0},
         {}},
        {"GET EVENT STATUS", {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8, 1975, {5, 0x20, 0}, {}},
        {"LOAD/UNLOAD", {0xA6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 1975, {5, 0x24, 0}, {}},
        {"READ HEADER", {0x44, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8, 1983, {5, 0x20, 0}, {}},
        {"SEEK", {0x2B, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 0, 1975, {0, 0, 0}, {}},
        {"unknown", {0x01, 0, 0, 0, 0, 0}, 0, 1983, {5, 0x20, 0}, {}},
        {"group 7", {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 1983, {5, 0x20, 0}, {}},
        {"5-byte CDB", {0x12, 0, 0, 0, 36}, 36, 1983, {5, 0x20, 0}, {}},
        {"READ(10) shorter than its group", {0x28, 0, 0, 0, 0, 0}, 2048, 1983, {5, 0x20, 0}, {}},
        {"READ CD MSF equal",
         {0xB9, 0, 0, 0, 2, 0, 0, 2, 0, 0x10, 0, 0},
         2048,
         1975,
         {0, 0, 0},
         {}},
        {"READ CD MSF backwards",
         {0xB9, 0, 0, 0, 2, 1, 0, 2, 0, 0x10, 0, 0},
         2048,
         1983,
         {5, 0x24, 0},
         {}},
        {"READ DISC STRUCTURE, a CD",
         {0xAD, 0, 0, 0, 0, 0, 0, 0, 8, 4, 0, 0},
         2052,
         1983,
         {5, 0x24, 0},
         {}},
        {"READ DISC STRUCTURE format FF",
         {0xAD, 0, 0, 0, 0, 0, 0, 0xFF, 8, 4, 0, 0},
         2052,
         1983,
         {5, 0x24, 0},
         {}},
        {"READ SUB-CHANNEL position",
         {0x42, 0x02, 0x40, 1, 0, 0, 0, 0, 16, 0},
         16,
         1975,
         {0, 0, 0},
         {0, 0, 0, 0, 1, 0x16, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"READ SUB-CHANNEL header only",
         {0x42, 0x02, 0x00, 1, 0, 0, 0, 0, 16, 0},
         16,
         1975,
         {0, 0, 0},
         {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        // Starting from a stale 9/9/9 shows that a successful command clears the sense instead of
        // leaving it alone.
        Result r = Exec(dev_, c.cdb, c.buffer, {9, 9, 9, 0});
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(Sense(r), c.sense) << c.what;
        EXPECT_EQ(r.data, c.data) << c.what;
    }
}

TEST_F(CdromTest, LockedDriveReportsItInPage2AAndRefusesEject)
{
    ConnectBlocks(10);
    // Bit 0 of byte 4 locks the medium; the same command with 0 releases it below.
    EXPECT_EQ(Exec(dev_, {0x1E, 0, 0, 0, 1, 0}, 0).status, 1975u);
    Result page = Exec(dev_, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 28, 0}, 28);
    ASSERT_EQ(page.data.size(), 28u);
    EXPECT_EQ(page.data[1], 26);
    // The unlocked page has 0x29 here; the lock adds bit 1, giving 0x2B.
    EXPECT_EQ(page.data[14], 0x2B);
    // Byte 4 = 2 is the load/eject bit without the start bit, which means eject. While locked it
    // ends in 5/53 and the image stays open.
    Result eject = Exec(dev_, {0x1B, 0, 0, 0, 2, 0}, 0);
    EXPECT_EQ(eject.status, 1975u);
    EXPECT_EQ(Sense(eject), (Bytes{5, 0x53, 0}));
    EXPECT_TRUE(dev_->opened);
    // A level 1 disconnect is refused while the lock holds: it returns 1 and leaves dev_ in place,
    // so the commands below can still use it.
    EXPECT_EQ(CdromLib_Disconnect(&dev_, 1), 1);
    EXPECT_NE(dev_, nullptr);
    EXPECT_EQ(Exec(dev_, {0x1E, 0, 0, 0, 0, 0}, 0).status, 1975u);
    EXPECT_EQ(Exec(dev_, {0x1B, 0, 0, 0, 2, 0}, 0).status, 1975u);
    EXPECT_FALSE(dev_->opened);
}

TEST_F(CdromTest, RequestSenseReturnsAndClearsThePendingSense)
{
    ConnectBlocks(10);
    Result failed = Exec(dev_, {0x1A, 0, 0x3F, 0, 100, 0}, 100);
    // The pending sense is kept by the caller, so the failed command's sense has to be passed in
    // for REQUEST SENSE to report it.
    Result rs = Exec(dev_, {0x03, 0, 0, 0, 18, 0}, 18, failed.sense);
    EXPECT_EQ(rs.status, 1975u);
    // Key 5 is in byte 2 and ASC 0x24 in byte 12. Byte 7 counts the bytes after it: 8 + 10 = 18.
    EXPECT_EQ(rs.data, (Bytes{0xF0, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Sense(rs), (Bytes{0, 0, 0}));
}

TEST_F(CdromTest, CapacityTocAndDiscStructureFollowTheImageSize)
{
    struct Case {
        uint64 blocks;
        uint64 extra;
        // The last block's number, not the count, then the block size, both big-endian: 1000
        // blocks give 999 = 0x03E7, and 0x0800 is 2048.
        Bytes capacity;
    } cases[] = {
        {1, 1, {0, 0, 0, 1, 0, 0, 8, 0}},  // 2049 bytes: two blocks
        {1000, 0, {0, 0, 0x03, 0xE7, 0, 0, 8, 0}},
    };
    for (const Case &c : cases) {
        ConnectBlocks(c.blocks, c.extra);
        EXPECT_EQ(Exec(dev_, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).data, c.capacity);
        // Each round reuses the path disc.iso, so the device is disconnected before the file is
        // rewritten.
        CdromLib_Disconnect(&dev_, 3);
    }
    ConnectBlocks(1000);
    // Byte 1 = 2 asks for minute, second, frame addresses, which start 150 frames in. The lead-out
    // at block 1000 is frame 1150 = 15 * 75 + 25, hence 0x0F, 0x19; track 1 at block 0 is 0:02:00.
    Result toc = Exec(dev_, {0x43, 0x02, 0, 0, 0, 0, 0, 0, 100, 0}, 100);
    EXPECT_EQ(toc.data,
              (Bytes{0, 18, 1, 1, 0, 0x14, 1, 0, 0, 0, 2, 0, 0, 0x14, 0xAA, 0, 0, 0, 0x0F, 0x19}));
    Result lba = Exec(dev_, {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 100);
    // The allocation length of 12 cuts the answer short, but its length field still gives the full
    // 18.
    EXPECT_EQ(lba.data, (Bytes{0, 18, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0}));
    Result sessions = Exec(dev_, {0x43, 0, 1, 0, 0, 0, 0, 0, 100, 0}, 100);
    EXPECT_EQ(sessions.data, (Bytes{0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0}));
    Result full = Exec(dev_, {0x43, 0, 2, 0, 0, 0, 0, 0, 100, 0}, 100);
    ASSERT_EQ(full.data.size(), 48u);
    // The full TOC is a 4-byte header and four 11-byte entries, 48 in all. Offset 26 = 4 + 2 * 11
    // is the third entry, point 0xA2, which holds the lead-out time.
    EXPECT_EQ(Bytes(full.data.begin() + 26, full.data.begin() + 37),
              (Bytes{1, 0x14, 0, 0xA2, 0, 0, 0, 0, 0, 0x0F, 0x19}));
    EXPECT_EQ(Sense(Exec(dev_, {0x43, 0, 5, 0, 0, 0, 0, 0, 100, 0}, 100)), (Bytes{5, 0x24, 0}));
    CdromLib_Disconnect(&dev_, 3);

    struct Dvd {
        // 399999 and 400000 sit on either side of the size from which an image answers as a DVD.
        uint64 blocks;
        uint32 status;
        // The data area starts at 0x030000 = 196608, so 400000 blocks end at 596607 = 0x091A7F. In
        // the large case the last field, 0x14EDDF, is 196608 + 1175008 - 1, where 1175008 is half
        // of 2350000 rounded up to a multiple of 16.
        Bytes head;  // bytes 4-19
    } dvds[] = {
        {399999, 1983, {}},
        {400000, 1975, {0x25, 0x0F, 2, 0, 0, 3, 0, 0, 0, 0x09, 0x1A, 0x7F, 0, 0, 0, 0}},
        {2350000,
         1975,
         {0xE1, 0x0F, 0x32, 0x10, 0, 3, 0, 0, 0, 0xFA, 0xFF, 0xFF, 0x00, 0x14, 0xED, 0xDF}},
    };
    for (const Dvd &d : dvds) {
        ConnectBlocks(d.blocks);
        Result r = Exec(dev_, {0xAD, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x04, 0, 0}, 4096);
        EXPECT_EQ(r.status, d.status) << d.blocks;
        if (d.status == 1975) {
            ASSERT_EQ(r.data.size(), 2052u);
            EXPECT_EQ(Bytes(r.data.begin() + 4, r.data.begin() + 20), d.head) << d.blocks;
            // 0x0802 = 2050, the 2052 returned bytes without the two of the length field.
            EXPECT_EQ(r.data[0], 8);
            EXPECT_EQ(r.data[1], 2);
        }
        CdromLib_Disconnect(&dev_, 3);
    }
}

TEST_F(CdromTest, ReadsAreWholeSectorsOfTheImage)
{
    ConnectBlocks(64);
    std::string file = FileBytes(image_);
    // Asks for 16 blocks with room for 8, so the read is cut to 16384 bytes, starting at block 3.
    Result r = Exec(dev_, {0x28, 0, 0, 0, 0, 3, 0, 0, 16, 0}, 16384);
    EXPECT_EQ(r.status, 1975u);
    EXPECT_EQ(r.length, 16384u);
    EXPECT_TRUE(std::string(r.data.begin(), r.data.end()) == file.substr(3 * 2048, 16384));
    Result cd = Exec(dev_, {0xBE, 0, 0, 0, 0, 5, 0, 0, 16, 0x10, 0, 0}, 32768);
    // READ CD is expected to return one sector here, although 16 were asked for and would fit.
    EXPECT_EQ(cd.length, 2048u);
    EXPECT_TRUE(std::string(cd.data.begin(), cd.data.end()) == file.substr(5 * 2048, 2048));
    // Byte 1 names a particular sector type and 0xF8 asks for more than the user data; this is
    // refused, unlike the plain 0x10 above.
    Result other = Exec(dev_, {0xBE, 0x04, 0, 0, 0, 5, 0, 0, 1, 0xF8, 0, 0}, 4096);
    EXPECT_EQ(other.status, 1983u);
    EXPECT_EQ(Sense(other), (Bytes{5, 0x24, 0}));
    // Block 63 exists but 64 does not; the read fails as a whole with 3/11.
    Result past = Exec(dev_, {0x28, 0, 0, 0, 0, 63, 0, 0, 2, 0}, 4096);
    EXPECT_EQ(past.status, 1983u);
    EXPECT_EQ(Sense(past), (Bytes{3, 0x11, 0}));
}

TEST_F(CdromTest, AnIsoFromXorrisoReadsByteForByte)
{
    if (system("command -v xorriso >/dev/null && command -v isoinfo >/dev/null") != 0) {
        GTEST_SKIP() << "xorriso or isoinfo missing";
    }
    dir_.write("tree/readme.txt", "an optical disc for the guest\n");
    dir_.write("tree/data/blob.bin", Sectors(300, 3));
    std::string iso = dir_.file("made.iso");
    ASSERT_EQ(system(("xorriso -as mkisofs -quiet -V GUESTDISC -o " + iso + " " +
                      dir_.file("tree") + " >/dev/null 2>&1")
                         .c_str()),
              0);
    FILE *p = popen(("isoinfo -d -i " + iso).c_str(), "r");
    char line[256];
    // Stays -1 when no output line matches, so the assertion below stops the test.
    long volumeSize = -1;
    while (fgets(line, sizeof line, p) != NULL) {
        sscanf(line, "Volume size is: %ld", &volumeSize);
    }
    pclose(p);
    ASSERT_GT(volumeSize, 0);
    Connect(iso);
    Result cap = Exec(dev_, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    uint32 last = (uint32)cap.data[0] << 24 | cap.data[1] << 16 | cap.data[2] << 8 | cap.data[3];
    // READ CAPACITY gives the last block's number, hence the + 1; isoinfo supplies the size
    // independently of the code under test.
    EXPECT_EQ((long)last + 1, volumeSize);
    Result toc = Exec(dev_, {0x43, 0, 0, 0, 0, 0, 0, 0, 20, 0}, 20);
    // The lead-out entry follows the 4-byte header and track 1's 8 bytes, and its address is the
    // entry's last four bytes: 4 + 8 + 4 = 16.
    uint32 leadOut =
        (uint32)toc.data[16] << 24 | toc.data[17] << 16 | toc.data[18] << 8 | toc.data[19];
    EXPECT_EQ((long)leadOut, volumeSize);
    std::string file = FileBytes(iso), read;
    for (uint32 lba = 0; lba < (uint32)volumeSize; lba += 32) {
        // The last chunk may be shorter: with 370 blocks the read at 352 takes 18. The limit of 32
        // also lets the count fit in one CDB byte.
        uint32 n = std::min<uint32>(32, volumeSize - lba);
        Result r = Exec(dev_,
                        {0x28, 0, (uint8)(lba >> 24), (uint8)(lba >> 16), (uint8)(lba >> 8),
                         (uint8)lba, 0, 0, (uint8)n, 0},
                        n * 2048);
        ASSERT_EQ(r.status, 1975u);
        read.append(r.data.begin(), r.data.end());
    }
    EXPECT_TRUE(read == file);
    // The first volume descriptor is in sector 16, with its identifier after a one-byte type. This
    // shows that the compared data is a real ISO file system.
    EXPECT_EQ(read.substr(16 * 2048 + 1, 5), "CD001");
}

TEST_F(CdromTest, DiskImagesGoThroughTheReaderOthersAreReadAsIs)
{
    DmgWriter w = AllKindsImage();
    Connect(dir_.write("disc.dmg", w.Image()));
    Result cap = Exec(dev_, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    EXPECT_NE(dev_->dmgDisk, nullptr);
    // Rounded up, so 5000 bytes would be 3 blocks. The comparison below covers only the low two
    // bytes of the last block's number, so the test image must stay within 65536 blocks.
    uint32 blocks = (uint32)(w.disk().size() + 2047) / 2048;
    EXPECT_EQ(cap.data, (Bytes{0, 0, (uint8)((blocks - 1) >> 8), (uint8)(blocks - 1), 0, 0, 8, 0}));
    Result r = Exec(dev_, {0x28, 0, 0, 0, 0, 2, 0, 0, 20, 0}, 20 * 2048);
    EXPECT_EQ(r.status, 1975u);
    // Compared with the decoded disk, not the .dmg file: block 2 is byte 4096 of the expanded
    // contents.
    EXPECT_TRUE(std::string(r.data.begin(), r.data.end()) == w.disk().substr(4096, 20 * 2048));
    CdromLib_Disconnect(&dev_, 3);

    // Named like a disk image, but no footer: a plain image.
    std::string plain = MakeBlockFile(dir_, "plain.dmg", 4);
    Connect(plain);
    Result p = Exec(dev_, {0x28, 0, 0, 0, 0, 1, 0, 0, 1, 0}, 2048);
    EXPECT_EQ(dev_->dmgDisk, nullptr);
    EXPECT_TRUE(std::string(p.data.begin(), p.data.end()) == FileBytes(plain).substr(2048, 2048));
}

TEST_F(CdromTest, AFailingImageAsksWhetherToDisconnect)
{
    DmgWriter w;
    w.AddRawData("not zlib at all");
    // One zlib extent of 4 sectors whose 15 stored bytes are the text above. The image connects,
    // and the failure appears only when a read has to decompress it.
    w.AddRecords(0, {{kZlib, 0, 4, 0, 15}});
    Connect(dir_.write("broken.dmg", w.Image()));
    struct Case {
        // Returned by QuestionHook: 0 keeps the image connected and ends in 2/30, 1 asks to
        // disconnect and ends in 2/3A.
        int answer;
        Bytes sense;
        bool disconnect;
    } cases[] = {{0, {2, 0x30, 0}, false}, {1, {2, 0x3A, 0}, true}};
    for (const Case &c : cases) {
        questionAnswer = c.answer;
        questionsAsked = 0;
        Result r = Exec(dev_, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048);
        EXPECT_EQ(r.status, 1983u);
        EXPECT_EQ(Sense(r), c.sense);
        EXPECT_EQ(questionsAsked, 1);
        EXPECT_EQ(CdromLib_TakeDisconnectRequest(dev_), c.disconnect);
        // Taking the request also clears it, so a second call reports nothing.
        EXPECT_FALSE(CdromLib_TakeDisconnectRequest(dev_));
    }
}

TEST_F(CdromTest, UnsupportedAudioIsReportedOncePerOpcode)
{
    ConnectBlocks(10);
    // Plays one block from address 0xFFFFFFFF, far outside the 10-block image.
    Bytes play = {0x45, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0};
    Result first = Exec(dev_, play, 0);
    EXPECT_EQ(first.status, 1975u);
    EXPECT_EQ(Sense(first), (Bytes{5, 0x24, 0}));
    EXPECT_EQ(posted.size(), 1u);
    Result second = Exec(dev_, play, 0);
    EXPECT_EQ(Sense(second), (Bytes{5, 0x24, 0}));
    // The sense is the same again, but the message count stays at 1 for this opcode.
    EXPECT_EQ(posted.size(), 1u);
    // A playable address starts the (silent) play; a later SEEK stops it first.
    EXPECT_EQ(Exec(dev_, {0x45, 0, 0, 0, 0, 0, 0, 0, 75, 0}, 0).status, 1975u);
    EXPECT_EQ(dev_->audioStatus, (uint32)CDROM_AUDIO_PLAYING);
    EXPECT_EQ(Exec(dev_, {0x2B, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0).status, 1975u);
    EXPECT_EQ(dev_->audioStatus, (uint32)CDROM_AUDIO_NONE);
}

TEST_F(CdromTest, ConnectFailures)
{
    // A non-null junk value, so the check below proves that a failed connect stores NULL.
    CdromDevice *dev = (CdromDevice *)1;
    EXPECT_EQ(CdromLib_Connect(dir_.path().c_str(), TRUE, FALSE, &dev), 0);
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_EQ(CdromLib_Connect(dir_.file("missing.iso").c_str(), TRUE, FALSE, &dev), 0);
    EXPECT_EQ(CdromLib_Connect(NULL, TRUE, FALSE, &dev), 0);
    // Zeroed, so enabled is false: even a valid image is then refused.
    CdromLibConfig off = {};
    CdromLib_Init(&off);
    EXPECT_EQ(CdromLib_Connect(MakeBlockFile(dir_, "a.iso", 1).c_str(), TRUE, FALSE, &dev), 0);
}

TEST(CdromSplit, FirstPartAndRest)
{
    struct Case {
        Bytes cdb;
        // Largest transfer in bytes, cut down to whole 2048-byte blocks: 10000 allows 4 blocks, or
        // 8192 bytes.
        uint32 max;
        bool ok;
        // In the first case 64 blocks at 10 become 32 at 10 and 32 at 42. In READ(6) a count of 0
        // means 256 blocks, so 4 at block 4 leave 252 at block 8.
        Bytes first, rest;
        uint32 bytes;
    } cases[] = {
        {{0x28, 0, 0, 0, 0, 10, 0, 0, 64, 0},
         65536,
         true,
         {0x28, 0, 0, 0, 0, 10, 0, 0, 32, 0},
         {0x28, 0, 0, 0, 0, 42, 0, 0, 32, 0},
         65536},
        {{0x08, 0, 0, 4, 0, 0}, 10000, true, {0x08, 0, 0, 4, 4, 0}, {0x08, 0, 0, 8, 252, 0}, 8192},
        {{0xA8, 0, 0, 0, 1, 0, 0, 0, 0, 9, 0, 0},
         8192,
         true,
         {0xA8, 0, 0, 0, 1, 0, 0, 0, 0, 4, 0, 0},
         {0xA8, 0, 0, 0, 1, 4, 0, 0, 0, 5, 0, 0},
         8192},
        {{0x12, 0, 0, 0, 36, 0}, 8192, false, {}, {}, 0},
    };
    for (const Case &c : cases) {
        // A modifiable copy, because the call rewrites the CDB in place into the remaining part.
        Bytes cdb = c.cdb, first(c.cdb.size(), 0);
        uint32 bytes = 0;
        EXPECT_EQ(CdromLib_SplitTransfer(c.max, cdb.data(), first.data(), &bytes), c.ok);
        // For a command that cannot be split only the false return is checked.
        if (c.ok) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(cdb, c.rest);
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

TEST_F(CdromTest, HostDrivesPassEveryCommandThrough)
{
    SgMacosSetRetryDelay(0);
    IORegistryFixture reg;
    FakeOpticalDrive d = AddOpticalDrive(reg, "ACME", "DVD-RW", false, 0, "disk4");
    std::string media = MakeBlockFile(dir_, "medium.iso", 20);
    d.drive->Load(media);
    ASSERT_EQ(CdromLib_Connect("auto detect", FALSE, TRUE, &dev_), 2);
    EXPECT_STREQ(dev_->path, "cdrom0");
    EXPECT_TRUE(CdromLib_IsPassThrough(dev_));
    Result r = Exec(dev_, {0x28, 0, 0, 0, 0, 2, 0, 0, 2, 0}, 4096);
    EXPECT_EQ(r.status, 1975u);
    EXPECT_TRUE(std::string(r.data.begin(), r.data.end()) == FileBytes(media).substr(4096, 4096));
    // The medium has 20 blocks. The drive's own 5/21 comes through, where an emulated image
    // answers a read past its end with 3/11.
    Result bad = Exec(dev_, {0x28, 0, 0, 0, 0, 30, 0, 0, 1, 0}, 2048);
    EXPECT_EQ(bad.status, 1983u);
    EXPECT_EQ(Sense(bad), (Bytes{5, 0x21, 0}));
    EXPECT_EQ(bad.length, 0u);
    // The drive's own answer, not the emulated one.
    Result inquiry = Exec(dev_, {0x12, 0, 0, 0, 36, 0}, 36);
    EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 12), "ACME");
    EXPECT_EQ(Exec(dev_, {0x1E, 0, 0, 0, 1, 0}, 0).status, 1975u);
    EXPECT_TRUE(dev_->locked);
    // The lock has to reach the drive as well as the library's own flag.
    EXPECT_TRUE(d.drive->locked());
    // The drive is still locked here, yet level 2 goes through, and it must both release the lock
    // and close the drive.
    EXPECT_EQ(CdromLib_Disconnect(&dev_, 2), 2);
    EXPECT_FALSE(d.drive->isOpen());
    EXPECT_FALSE(d.drive->locked());
}

TEST_F(CdromTest, HostDriveConnectFailures)
{
    SgMacosSetRetryDelay(0);
    IORegistryFixture reg;
    CdromDevice *dev = NULL;
    // No drive has been registered yet, so automatic detection finds nothing.
    EXPECT_EQ(CdromLib_Connect("auto detect", FALSE, TRUE, &dev), 0);
    FakeOpticalDrive d = AddOpticalDrive(reg, "ACME", "DVD-RW", false, 0, "");
    // The drive is present but in use by someone else; cdrom9 below fails because only one drive
    // exists.
    d.drive->SetHeldElsewhere(true);
    EXPECT_EQ(CdromLib_Connect("cdrom0", FALSE, TRUE, &dev), 0);
    EXPECT_EQ(CdromLib_Connect("cdrom9", FALSE, TRUE, &dev), 0);
    EXPECT_EQ(dev, nullptr);
}

}  // namespace

namespace {

TEST(CdromLog, CommandAndResultLinesOnlyWithDebug)
{
    LogLineCapture log;
    // Filled in by hand without a connect, as the log calls here need only the letter and the
    // command counter.
    CdromDevice dev = {};
    dev.idLetter = 'C';
    Bytes cdb = {0x2A, 0, 0, 0, 0, 7, 0, 0, 1, 0, 0, 0};
    Bytes data(100);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = (uint8)i;
    }
    CdromLibConfig config = {};
    CdromLib_Init(&config);
    CdromLib_LogCommand(&dev, cdb.data(), data.data(), data.size(), CDROM_DIR_WRITE);
    EXPECT_TRUE(log.lines().empty());
    // Commands are counted even with debugging off, which is why the first logged one below is
    // C00002.
    EXPECT_EQ(dev.commandCount, 1u);
    config.debug = TRUE;
    // Different limits for each direction: 70 of the 100 written bytes are dumped, and 8 of the 20
    // read.
    config.logWriteLimit = 70;
    config.logReadLimit = 8;
    CdromLib_Init(&config);
    CdromLib_LogCommand(&dev, cdb.data(), data.data(), data.size(), CDROM_DIR_WRITE);
    CdromLib_LogResult(&dev, 3, 0x11, 0, NULL, 0, CDROM_DIR_READ);
    CdromLib_LogResult(&dev, 0, 0, 0, data.data(), 20, CDROM_DIR_READ);
    std::vector<std::string> expected = {
        "CDROM: C00002: cmd 2a 00 00 00 00 07 00 00 01 00 00 00 size 100 w\n",
        "CDROM: C00002: win bytes 70 of 100, checksum 0x",
    };
    ASSERT_GE(log.lines().size(), 9u);
    EXPECT_EQ(log.lines()[0], expected[0]);
    // rfind from position 0 tests for a prefix, which leaves the checksum's value out of the
    // comparison.
    EXPECT_EQ(log.lines()[1].rfind(expected[1], 0), 0u) << log.lines()[1];
    EXPECT_EQ(log.lines()[2],
              "CDROM: C00002: wdh 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n");
    EXPECT_EQ(log.lines()[6], "CDROM: C00002: wdb QEFCQ0RF\n");
    EXPECT_EQ(log.lines()[7], "CDROM: C00002: key 03 ASC 11 ASCQ 00 (sense key)\n");
    EXPECT_EQ(log.lines()[8].rfind("CDROM: C00002: rin bytes 8 of 20, checksum 0x", 0), 0u);
}

}  // namespace
