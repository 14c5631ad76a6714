/*
 * Checks the floppy library from the outside: a test fills in command bytes and a data-phase
 * count, runs an operation on an image in a temporary directory, then compares the result bytes,
 * the status, the data buffer and finally the file itself. The read-buffer copy is tested alone
 * with plain vectors. The other tests share a fixture with one controller and one drive that point
 * at each other, so a connect has to come before any data command. Files changed through a drive
 * are read back after the disconnect.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "floppyLib.h"
#include "logCapture.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// Positions in the table are file offsets for the write and the buffer, but buffer indexes for the
// copied range. A write of 100 bytes at 1200 against a buffer starting at 1024 lands at 1200 -
// 1024 = 176 up to 276.
TEST(FloppyImageCopyTest, OverlapOfTheWriteIsCopiedIntoTheReadBuffer)
{
    struct Case {
        uint32 writeStart, writeLength;
        int32 readStart;
        uint32 readEnd;
        int result;
        uint32 copiedFrom, copiedTo;  // read-buffer positions that receive write bytes
    };
    const Case cases[] = {
        {0, 1024, 1024, 2048, 0, 0, 0},          // ends at the buffer's start
        {2048, 512, 1024, 2048, 0, 0, 0},        // starts at its end
        {512, 2048, 1024, 2048, 1, 0, 1024},     // covers it
        {1200, 100, 1024, 2048, 1, 176, 276},    // inside it
        {900, 200, 1024, 2048, 1, 0, 76},        // over its start
        {2000, 200, 1024, 2048, 1, 976, 1024},   // over its end
        {1500, 0, 1024, 2048, 0, 0, 0},          // empty write
        {1500, 100, -1, 2048, 0, 0, 0},          // nothing buffered
        {0xFFFFFF00u, 0x200, 1024, 2048, 0, 0, 0},  // a write whose end wraps 32 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.writeStart);
        // One byte more than the length, so that the empty write still has a valid pointer to
        // pass.
        std::vector<uint8> write(c.writeLength + 1);
        for (size_t i = 0; i < write.size(); i++) {
            write[i] = (uint8)(i * 7 + 1);
        }
        // The buffer stands for only 1024 bytes, from 1024 to 2048. The second half of the vector
        // keeps its 0xEE filler and so reveals a copy that runs past the end.
        std::vector<uint8> read(2048, 0xEE);
        FloppyImageState state = {write.data(), c.writeStart, c.readStart, c.readEnd, read.data()};
        EXPECT_EQ(FloppyImageCopyToReadBuffer(&state, c.writeLength), c.result);
        for (uint32 i = 0; i < read.size(); i++) {
            bool copied = i >= c.copiedFrom && i < c.copiedTo;
            // Turns a buffer index into a write index by way of the file offset. For the write at
            // 900, index 0 is offset 1024 and must hold write[124]. The write is indexed only
            // inside the copied range, where the subtraction can't wrap.
            uint8 want = copied ? write[c.readStart + i - c.writeStart] : 0xEE;
            ASSERT_EQ(read[i], want) << i;
        }
    }
}

class FloppyTest : public testing::Test {
protected:
    void SetUp() override
    {
        FloppyLib_Init(TRUE);
        drive_.controller = &controller_;
        controller_.drive = &drive_;
    }
    void TearDown() override
    {
        // Runs after a failed ASSERT too, so a test that stops halfway still gets its drive
        // disconnected.
        if (drive_.ops != NULL) {
            FloppyLib_Disconnect(&drive_);
        }
    }
    // The path and readOnly must be in place before the connect. Passing FALSE for deferred opens
    // the image at once, so errors show in the returned value.
    int Connect(const std::string &path, bool readOnly = false)
    {
        snprintf(drive_.path, sizeof drive_.path, "%s", path.c_str());
        drive_.readOnly = readOnly;
        return FloppyImage_Connect(&drive_, FALSE);
    }
    // Builds the nine bytes of a read or write command. The head goes in twice: shifted to bit 2
    // of the drive/head byte, where head 1 gives 4, and again as H. N is 2, meaning 512-byte
    // sectors. The count is set apart from the sector numbers, so tests can make the two disagree.
    void Command(uint8 code, uint8 c, uint8 h, uint8 r, uint8 eot, uint32 bytes, int direction)
    {
        memset(controller_.command, 0, sizeof controller_.command);
        uint8 bytesOf[] = {code, (uint8)(h << 2), c, h, r, 2, eot, 27, 255};
        memcpy(controller_.command, bytesOf, sizeof bytesOf);
        controller_.dataPhase.direction = direction;
        controller_.dataPhase.count = bytes;
    }
    // The length is given explicitly because result bytes are often zero and would end a C string
    // early.
    std::string Result() const { return std::string((const char *)controller_.result, 7); }

    TempDir dir_;
    FloppyController controller_ = {};
    // Zeroed, so that ops is NULL until a connect sets it, which TearDown relies on.
    FloppyDrive drive_ = {};
};

// Each case names the log line that tells which source won, since several cases end in the same
// 80/2/18 and the numbers alone couldn't tell them apart.
TEST_F(FloppyTest, GeometryComesFromTheBootSectorOrTheSize)
{
    std::string formatted = dir_.file("fat.img");
    RunTool("mkfs.fat -C -F 12 " + formatted + " 1440 >/dev/null");
    std::string formatted720 = dir_.file("fat720.img");
    RunTool("mkfs.fat -C " + formatted720 + " 720 >/dev/null");
    std::string bad = ReadFile(formatted);
    bad[26] = 3;  // three heads: the size decides
    struct Case {
        std::string name;
        std::string bytes;  // empty: use the file as made
        uint32 cylinders, heads, sectors;
        const char *line;
    };
    // The sizes follow from cylinders x heads x sectors x 512: 40 x 2 x 9 x 512 is 368640. A size
    // of 1000 matches no geometry and gets the default.
    const Case cases[] = {
        {"fat.img", "", 80, 2, 18, "detected from boot sector"},
        {"fat720.img", "", 80, 2, 9, "detected from boot sector"},
        {"zeros.img", std::string(FLOPPY_144_BYTES, '\0'), 80, 2, 18, "detected from image size"},
        {"small.img", std::string(368640, '\0'), 40, 2, 9, "detected from image size"},
        {"odd.img", std::string(1000, '\0'), 80, 2, 18, "Default 80/2/18 geometry used."},
        {"heads.img", bad, 80, 2, 18, "Invalid number of heads (3)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.bytes.empty() ? dir_.file(c.name) : dir_.write(c.name, c.bytes);
        // Must exist before the connect, which is what logs the geometry.
        LogCapture log;
        ASSERT_EQ(Connect(path), 0);
        EXPECT_EQ(controller_.status, 0u);
        EXPECT_EQ(drive_.mediaState, FLOPPY_MEDIA_CHANGED);
        EXPECT_EQ(drive_.cylinders, c.cylinders);
        EXPECT_EQ(drive_.heads, c.heads);
        EXPECT_EQ(drive_.sectorsPerTrack, c.sectors);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        // The next round connects the same drive_ again, so this image has to be let go first.
        FloppyLib_Disconnect(&drive_);
    }
}

TEST_F(FloppyTest, DataCommandsMoveSectorsAndReportPositions)
{
    std::string image(FLOPPY_144_BYTES, '\0');
    // Marks the first byte of each sector with its number, modulo 256, so a read shows which
    // sector it got. The number is (C x 2 + H) x 18 + R - 1: cylinder 3, head 0, sector 18 gives
    // 125.
    for (size_t i = 0; i < image.size(); i += 512) {
        image[i] = (char)(i / 512);
    }
    std::string path = dir_.write("a.img", image);
    ASSERT_EQ(Connect(path), 0);
    // Head 0, sector 18 of 18, multi-track: the next sector is head 1, sector 1.
    Command(0xC6, 3, 0, 18, 18, 512, FLOPPY_DATA_READ);
    ASSERT_EQ(FloppyLib_Read(&drive_, NULL, NULL), 512);
    EXPECT_EQ(controller_.status, 14u);
    EXPECT_EQ(controller_.dataBuffer[0], (uint8)(3 * 36 + 17));
    EXPECT_EQ(Result(), std::string("\0\0\0\3\1\1\2", 7));
    // Without multi-track the cylinder moves on.
    Command(0x46, 3, 1, 17, 18, 1024, FLOPPY_DATA_READ);
    ASSERT_EQ(FloppyLib_Read(&drive_, NULL, NULL), 1024);
    // Two sectors from R 17 use up the track, so the position reported is cylinder 4, sector 1,
    // still on head 1. The leading 4 is the head bit in ST0.
    EXPECT_EQ(Result(), std::string("\4\0\0\4\1\1\2", 7));
    EXPECT_EQ(controller_.dataBuffer[512], (uint8)(3 * 36 + 18 + 17));

    memset(controller_.dataBuffer, 'w', 1024);
    // Sectors 17 and 18 of the last track are the final 1024 bytes of the medium, which checks
    // that the upper limit is inclusive.
    Command(0x45, 79, 1, 17, 18, 1024, FLOPPY_DATA_WRITE);
    int calls = 0;
    ASSERT_EQ(FloppyLib_Write(&drive_, [](int, void *d) { ++*(int *)d; }, &calls), 1024);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(controller_.status, 14u);
    // Format track 2, head 1 with filler 0xE5.
    Command(0x4D, 0, 1, 0, 0, 0, 0);
    // The helper lays out bytes for reads and writes and leaves N here; for a format this position
    // holds the filler. Set it after Command, which clears the whole array.
    controller_.command[5] = 0xE5;
    // The cylinder to format comes from the sector ID in the data buffer, not from the command,
    // whose C byte was given as 0.
    controller_.dataBuffer[0] = 2;
    controller_.dataBuffer[1] = 1;
    ASSERT_EQ(FloppyLib_Format(&drive_, NULL, NULL), 0);
    FloppyLib_Disconnect(&drive_);

    std::string after = ReadFile(path);
    ASSERT_EQ(after.size(), image.size());
    EXPECT_EQ(after.substr(FLOPPY_144_BYTES - 1024), std::string(1024, 'w'));
    // Cylinder 2, head 1 is track 2 x 2 + 1 = 5, so the filler starts after five tracks of 18
    // sectors.
    EXPECT_EQ(after.substr(5 * 18 * 512, 18 * 512), std::string(18 * 512, '\xE5'));
    EXPECT_EQ(after.substr(0, 5 * 18 * 512), image.substr(0, 5 * 18 * 512));
}

TEST_F(FloppyTest, EmptyAndShortImagesReadAsBootImageAndZeros)
{
    std::string empty = dir_.write("empty.img", "");
    ASSERT_EQ(Connect(empty), 0);
    Command(0x46, 0, 0, 1, 18, 512, FLOPPY_DATA_READ);
    ASSERT_EQ(FloppyLib_Read(&drive_, NULL, NULL), 512);
    EXPECT_EQ(memcmp(controller_.dataBuffer, FloppyImage_BootImage(), 512), 0);
    EXPECT_EQ(controller_.dataBuffer[510], 0x55);
    // Past the boot image the guest gets zeros, never stale buffer bytes.
    memset(controller_.dataBuffer, 0xCC, sizeof controller_.dataBuffer);
    // Sector 12 starts at byte 5632, leaving 308 bytes of the 5940-byte boot image; the other 1740
    // bytes of the read must be zeros.
    Command(0x46, 0, 0, 12, 18, 2048, FLOPPY_DATA_READ);
    ASSERT_EQ(FloppyLib_Read(&drive_, NULL, NULL), 2048);
    EXPECT_EQ(memcmp(controller_.dataBuffer, FloppyImage_BootImage() + 11 * 512,
                     FLOPPY_BOOT_IMAGE_SIZE - 11 * 512),
              0);
    EXPECT_EQ(std::string((char *)controller_.dataBuffer + FLOPPY_BOOT_IMAGE_SIZE - 11 * 512,
                          2048 - (FLOPPY_BOOT_IMAGE_SIZE - 11 * 512)),
              std::string(2048 - (FLOPPY_BOOT_IMAGE_SIZE - 11 * 512), '\0'));
    FloppyLib_Disconnect(&drive_);

    std::string odd = dir_.write("odd.img", std::string(1000, 'o'));
    ASSERT_EQ(Connect(odd), 0);
    memset(controller_.dataBuffer, 0xCC, 1024);
    // An image with some content gets no boot image: its 1000 bytes come back, followed by 24
    // zeros up to the sector's end.
    Command(0x46, 0, 0, 1, 18, 1024, FLOPPY_DATA_READ);
    ASSERT_EQ(FloppyLib_Read(&drive_, NULL, NULL), 1024);
    EXPECT_EQ(std::string((char *)controller_.dataBuffer, 1024),
              std::string(1000, 'o') + std::string(24, '\0'));
    LogCapture log;
    memset(controller_.dataBuffer, 'n', 512);
    // Sector 3 covers bytes 1024 to 1536, beyond the 1000 the file has, so the write has to extend
    // it by 536.
    Command(0x45, 0, 0, 3, 18, 512, FLOPPY_DATA_WRITE);
    ASSERT_EQ(FloppyLib_Write(&drive_, NULL, NULL), 512);
    EXPECT_TRUE(log.contains("Growing floppy '" + odd + "' by 536 bytes to 1536 bytes.")) << log.text();
    FloppyLib_Disconnect(&drive_);
    EXPECT_EQ(ReadFile(odd).substr(1024), std::string(512, 'n'));
}

TEST_F(FloppyTest, ReadOnlyDrivesRefuseWrites)
{
    std::string path = dir_.write("ro.img", std::string(FLOPPY_144_BYTES, 'r'));
    ASSERT_EQ(Connect(path, true), 0);
    memset(controller_.dataBuffer, 'w', 512);
    Command(0x45, 0, 0, 1, 18, 512, FLOPPY_DATA_WRITE);
    EXPECT_EQ(FloppyLib_Write(&drive_, NULL, NULL), FLOPPY_RESULT_ERROR);
    // 0x40 in ST0 marks abnormal termination, and 2 in ST1 is the not-writable bit.
    EXPECT_EQ(controller_.result[0], 0x40);
    EXPECT_EQ(controller_.result[1], 2);
    FloppyLib_SenseDriveStatus(&drive_);
    // Here the first result byte is ST3: 0x40 is write protect, 0x28 combines ready with
    // two-sided.
    EXPECT_EQ(controller_.result[0], 0x28 | 0x40);
    FloppyLib_Disconnect(&drive_);
    EXPECT_EQ(ReadFile(path), std::string(FLOPPY_144_BYTES, 'r'));
}

// Command bytes come from the guest: any that do not address the medium fail with the
// missing-address-mark result and touch neither memory nor the file.
TEST_F(FloppyTest, HostileCommandBytesAreRefused)
{
    std::string path = dir_.write("h.img", std::string(FLOPPY_144_BYTES, 'h'));
    ASSERT_EQ(Connect(path), 0);
    struct Case {
        const char *name;
        uint8 c, h, r, eot;
        uint32 bytes;
    };
    // Apart from the field under test, the values are valid. The last case starts on the medium's
    // final sector and is refused because its second sector would lie beyond the end.
    const Case cases[] = {
        {"EOT 0", 0, 0, 1, 0, 512},
        {"R 0", 0, 0, 0, 18, 512},
        {"R past EOT", 0, 0, 19, 18, 512},
        {"EOT past the track", 0, 0, 1, 40, 512},
        {"cylinder past the medium", 80, 0, 1, 18, 512},
        {"head 2", 0, 2, 1, 18, 512},
        {"more than the data buffer", 0, 0, 1, 18, FLOPPY_DATA_BUFFER_SIZE + 512},
        {"past the medium's end", 79, 1, 18, 18, 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool write : {false, true}) {
            Command(write ? 0x45 : 0x46, c.c, c.h, c.r, c.eot, c.bytes,
                    write ? FLOPPY_DATA_WRITE : FLOPPY_DATA_READ);
            int result = write ? FloppyLib_Write(&drive_, NULL, NULL)
                               : FloppyLib_Read(&drive_, NULL, NULL);
            EXPECT_EQ(result, FLOPPY_RESULT_ERROR);
            // Only the failure bit is compared, as ST0 also carries the head, which differs
            // between cases.
            EXPECT_EQ(controller_.result[0] & 0x40, 0x40);
            EXPECT_EQ(controller_.result[1], 1);
            EXPECT_EQ(controller_.result[2], 1);
        }
    }
    Command(0x4D, 0, 0, 0, 0, 0, 0);
    // Cylinder 200 of an 80-cylinder medium: the format's ID needs the same range check as a
    // command byte.
    controller_.dataBuffer[0] = 200;
    EXPECT_EQ(FloppyLib_Format(&drive_, NULL, NULL), FLOPPY_RESULT_ERROR);
    FloppyLib_Disconnect(&drive_);
    EXPECT_EQ(ReadFile(path), std::string(FLOPPY_144_BYTES, 'h'));
}

TEST_F(FloppyTest, ConnectRefusesWhatIsNotAnImage)
{
    struct Case {
        std::string path;
        const char *message;
    };
    // A missing file, a directory and a host device name: each must leave the drive without a
    // medium or an open handle.
    const Case cases[] = {
        {dir_.file("missing.img"), "does not exist"},
        {dir_.path(), "does not appear to be a floppy image"},
        {FloppyLib_GetHostDeviceName(0), "does not appear to be a floppy image"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Connect(c.path), FLOPPY_RESULT_ERROR);
        EXPECT_EQ(controller_.status, 32u);
        EXPECT_EQ(drive_.mediaState, FLOPPY_MEDIA_NONE);
        EXPECT_EQ(drive_.aio, nullptr);
    }
    EXPECT_STREQ(FloppyLib_GetHostDeviceName(2), "/dev/fd/2");
    EXPECT_STREQ(FloppyLib_GetHostDeviceName(9), "/dev/fd/0");
    EXPECT_EQ(FloppyHost_Connect(&drive_), FLOPPY_RESULT_ERROR);
    // Replaces the 32 left by the refused image connects, so callers can tell the two failures
    // apart.
    EXPECT_EQ(controller_.status, 48u);
    ASSERT_NE(FloppyLib_FindCommand(0x07), nullptr);
    EXPECT_STREQ(FloppyLib_FindCommand(0x07)->name, "RECALIBRATE");
    // The table does contain 0xFF, but as the placeholder, which a lookup must not return.
    EXPECT_EQ(FloppyLib_FindCommand(0xFF), nullptr);
    EXPECT_EQ(FloppyLib_InvalidCommand()->code, 0xFF);
}

// An existing file is blanked only if its size is exactly 1474560 bytes. The seven-byte text file
// must be refused and keep its content.
TEST_F(FloppyTest, BlankImagesAreCreatedWithoutDestroyingOtherFiles)
{
    std::string fresh = dir_.file("new.img");
    ASSERT_TRUE(FloppyImage_Create(fresh.c_str()));
    EXPECT_EQ(ReadFile(fresh), std::string(FLOPPY_144_BYTES, '\0'));
    std::string old = dir_.write("old.img", std::string(FLOPPY_144_BYTES, 'x'));
    ASSERT_TRUE(FloppyImage_Create(old.c_str()));
    EXPECT_EQ(ReadFile(old), std::string(FLOPPY_144_BYTES, '\0'));
    std::string other = dir_.write("notes.txt", "keep me");
    EXPECT_FALSE(FloppyImage_Create(other.c_str()));
    EXPECT_EQ(ReadFile(other), "keep me");
}

}  // namespace
