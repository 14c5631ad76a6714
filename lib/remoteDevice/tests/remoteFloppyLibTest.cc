// Remote floppies served by the floppy library itself on mkfs.fat images: guest controller
// commands arrive as wire words and are answered with the library's result bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "remoteDeviceKinds.h"
#include "remoteFloppy.h"
#include "remotePeer.h"
#include "testSupport.h"

using namespace remotetest;
using namespace ombrix::test;

namespace {

enum { READ_DATA = 0x46, WRITE_DATA = 0x45, FORMAT_TRACK = 0x4D, SENSE_DRIVE = 0x04 };
// Values the tests expect in controller word 0 of a reply: 14 after a read or write that moved its
// sectors, 2 after a format or a refused write.
enum { STATUS_DONE = 2, STATUS_DATA = 14 };

// The order here is that of the brace initialisers in the tests, not of the wire; Request
// rearranges the fields.
struct Command {
    uint8 code, cylinder, head, sector, eot;
    uint8 filler;  // byte 5: size code, or the format's filler byte
};

// A request whose controller words carry the command bytes, the direction and the count.
std::string Request(uint32 operation, const Command &cmd, uint32 direction, uint32 count,
                    const std::string &data = "")
{
    // The head goes out twice, in bytes 1 and 3, and the nine bytes not listed stay zero. A sense
    // command with head 1 therefore has 1 in byte 1.
    uint8 bytes[16] = {cmd.code, cmd.head, cmd.cylinder, cmd.head, cmd.sector, cmd.filler,
                       cmd.eot};
    std::string r(REMOTEFLOPPY_HEADER_SIZE, '\0');
    r.replace(0, 4, Le32(1));
    r.replace(REMOTEFLOPPY_OPERATION, 4, Le32(operation));
    r[REMOTEFLOPPY_STATE_FLAG] = 1;
    // The command bytes fill controller words 1 to 4; direction is word 5 and count word 8. The
    // explicit length matters because the bytes contain zeros.
    r.replace(REMOTEFLOPPY_CONTROLLER + 4, 16, std::string((const char *)bytes, 16));
    r.replace(REMOTEFLOPPY_CONTROLLER + 20, 4, Le32(direction));
    r.replace(REMOTEFLOPPY_CONTROLLER + 32, 4, Le32(count));
    // This is the size of the data really attached, not the count: a 512-byte read asks for 512 in
    // word 8 but sends length 0.
    r.replace(REMOTEFLOPPY_DATA_LENGTH, 4, Le32((uint32)data.size()));
    return r + data;
}

uint8 ResultByte(const std::string &reply, int i)
{
    // The result bytes start at controller word 6. The cast keeps values from 0x80 up positive
    // where char is signed.
    return (uint8)reply[REMOTEFLOPPY_CONTROLLER + 24 + i];
}

class RemoteFloppyLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (system("command -v mkfs.fat >/dev/null") != 0) {
            GTEST_SKIP() << "mkfs.fat missing";
        }
        image = dir.file("floppy.img");
        // 1440 blocks of 1 KiB make 2880 sectors of 512 bytes: 80 cylinders, 2 heads, 18 sectors
        // per track. The offsets in the tests rest on this geometry.
        ASSERT_EQ(system(("mkfs.fat -C -n DISK " + image + " 1440 >/dev/null 2>&1").c_str()), 0);
        RemoteFloppy_SetLibrary(NULL);
    }

    void Open(int index = 0)
    {
        RemoteDeviceSpec spec = {REMOTEDEVICE_FLOPPY, image.c_str(), "file", index, NULL};
        RemoteDevice *device = RemoteDevice_GetOps(&spec);
        ASSERT_NE(device, nullptr);
        peer = std::make_unique<Peer>();
        peer->Open(device, "floppy0");
        // Eight bytes are the seven letters plus the terminating zero, which travels on the wire.
        ASSERT_EQ(peer->ReadHello(), std::string("floppy0", 8));
    }

    std::string Exchange(const std::string &request)
    {
        peer->SendData(request);
        return peer->ReadData();
    }

    TempDir dir;
    std::string image;
    std::unique_ptr<Peer> peer;
};

// A sector's offset is ((cylinder * 2 + head) * 18 + sector - 1) * 512, as sectors count from 1.
// Cylinder 79, head 1, sector 18 gives 159 * 18 + 17 = 2879, the last sector; the 9216-byte case
// reads a whole track of 18 sectors.
TEST_F(RemoteFloppyLibTest, ReadsAddressTheImageByCylinderHeadAndSector)
{
    Open();
    const std::string bytes = ReadFile(image);
    struct Case {
        Command cmd;
        uint32 count;
        uint64 offset;
    } cases[] = {
        {{READ_DATA, 0, 0, 1, 18, 2}, 512, 0},
        {{READ_DATA, 0, 1, 3, 18, 2}, 1024, (18 + 2) * 512},
        {{READ_DATA, 79, 1, 18, 18, 2}, 512, 2879 * 512},
        {{READ_DATA, 10, 0, 1, 18, 2}, 9216, 360 * 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        std::string reply = Exchange(Request(0, c.cmd, 1, c.count));
        ASSERT_EQ(reply.size(), REMOTEFLOPPY_HEADER_SIZE + c.count);
        EXPECT_EQ(Get32(reply, REMOTEFLOPPY_CONTROLLER), (uint32)STATUS_DATA);
        EXPECT_EQ(ResultByte(reply, 1), 0);
        EXPECT_EQ(reply.substr(REMOTEFLOPPY_HEADER_SIZE), bytes.substr(c.offset, c.count));
        // The first byte of the drive block is the cylinder the head stands on, so it must follow
        // each read.
        EXPECT_EQ((uint8)reply[REMOTEFLOPPY_DRIVE], c.cmd.cylinder);
    }
}

TEST_F(RemoteFloppyLibTest, WritesLandInTheImageAndRereadAfterReopen)
{
    Open();
    const Command at = {WRITE_DATA, 5, 1, 7, 18, 2};
    std::string reply = Exchange(Request(1, at, 2, 1024, std::string(1024, 'w')));
    EXPECT_EQ(reply.size(), (size_t)REMOTEFLOPPY_HEADER_SIZE);
    EXPECT_EQ(Get32(reply, REMOTEFLOPPY_CONTROLLER), (uint32)STATUS_DATA);
    // The old Peer must go before Open makes another. Assigning over it would construct the new
    // one first and then run the old one's Poll_Exit after the new Poll_InitDefault.
    peer.reset();
    // Cylinder 5, head 1, sector 7 is sector (5 * 2 + 1) * 18 + 6 = 204 of the image; 1024 bytes
    // cover sectors 7 and 8.
    EXPECT_EQ(ReadFile(image).substr(((5 * 2 + 1) * 18 + 6) * 512, 1024), std::string(1024, 'w'));

    Open();
    Command back = at;
    back.code = READ_DATA;
    EXPECT_EQ(Exchange(Request(0, back, 1, 1024)).substr(REMOTEFLOPPY_HEADER_SIZE),
              std::string(1024, 'w'));
}

TEST_F(RemoteFloppyLibTest, AddressesOutsideTheMediumAreRefusedWithoutTouchingIt)
{
    Open();
    const std::string before = ReadFile(image);
    // Each case breaks one bound. The last one starts on the valid sector 2879, but its second
    // sector would be 2880, one past the end.
    struct Case {
        const char *name;
        Command cmd;
        uint32 count;
    } cases[] = {
        {"cylinder 80", {WRITE_DATA, 80, 0, 1, 18, 2}, 512},
        {"head 2", {WRITE_DATA, 0, 2, 1, 18, 2}, 512},
        {"sector 0", {WRITE_DATA, 0, 0, 0, 18, 2}, 512},
        {"end of track past the medium", {WRITE_DATA, 0, 0, 1, 40, 2}, 512},
        {"past the last sector", {WRITE_DATA, 79, 1, 18, 18, 2}, 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The payload is as long as the count says, so the refusal comes from the address and not
        // from the framing. It is an ordinary reply, and the same connection carries the next
        // case.
        std::string reply = Exchange(Request(1, c.cmd, 2, c.count, std::string(c.count, 'x')));
        EXPECT_EQ(Get32(reply, REMOTEFLOPPY_CONTROLLER), (uint32)STATUS_DONE);
        EXPECT_EQ(ResultByte(reply, 0) & 0xC0, 0x40);  // abnormal termination
        EXPECT_EQ(ResultByte(reply, 1), 1);            // missing address mark
    }
    peer.reset();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two images of 1.44 MB.
    EXPECT_TRUE(ReadFile(image) == before);
}

TEST_F(RemoteFloppyLibTest, FormatFillsOneTrackAndRecalibrateParksTheHead)
{
    Open();
    // The command's own cylinder and head are 0; the track comes from the four data bytes:
    // cylinder 2, head 1, sector 1, size code 2 for 512 bytes.
    std::string reply = Exchange(Request(3, {FORMAT_TRACK, 0, 0, 0, 0, 0xF6}, 2, 4,
                                         std::string("\x02\x01\x01\x02", 4)));
    EXPECT_EQ(Get32(reply, REMOTEFLOPPY_CONTROLLER), (uint32)STATUS_DONE);
    EXPECT_EQ(ResultByte(reply, 1), 0);

    // This read moves the head to cylinder 40, so that the 0 after the recalibrate proves a
    // movement.
    Exchange(Request(0, {READ_DATA, 40, 0, 1, 18, 2}, 1, 512));
    reply = Exchange(Request(4, {0x07, 0, 0, 0, 0, 0}, 0, 0));
    EXPECT_EQ((uint8)reply[REMOTEFLOPPY_DRIVE], 0);
    peer.reset();

    std::string bytes = ReadFile(image);
    // Cylinder 2, head 1 is one track of 18 sectors of the filler byte.
    EXPECT_EQ(bytes.substr((2 * 2 + 1) * 18 * 512, 18 * 512), std::string(18 * 512, '\xF6'));
    // The byte just before the track, at 90 * 512 - 1 = 46079, shows that the fill did not start
    // early.
    EXPECT_NE((uint8)bytes[(2 * 2 + 1) * 18 * 512 - 1], 0xF6);
}

TEST_F(RemoteFloppyLibTest, SenseReportsTheDriveAndItsMedium)
{
    Open(1);
    std::string reply = Exchange(Request(5, {SENSE_DRIVE, 0, 1, 0, 0, 0}, 0, 0));
    EXPECT_EQ(ResultByte(reply, 0), 0x28 | 1);  // two-sided, ready, drive bits
    // Byte 0 is the cylinder and byte 4 the write protection; the last three are the geometry of
    // 80 cylinders, 2 heads and 18 sectors.
    const uint8 drive[] = {0, 0, 1, 1, 0, 80, 2, 18};  // at sector 1, media changed
    EXPECT_EQ(reply.substr(REMOTEFLOPPY_DRIVE, 8), std::string((const char *)drive, 8));
    EXPECT_EQ((uint8)reply[REMOTEFLOPPY_STATUS_BYTE], 1);
}

TEST_F(RemoteFloppyLibTest, AReadOnlyImageRefusesWrites)
{
    // The mode changes before Open, so the library already meets a read-only file when it
    // connects.
    chmod(image.c_str(), 0444);
    if (access(image.c_str(), W_OK) == 0) {
        GTEST_SKIP() << "running as root: a read-only image stays writable";
    }
    Open();
    std::string reply = Exchange(Request(5, {SENSE_DRIVE, 0, 0, 0, 0, 0}, 0, 0));
    EXPECT_EQ(ResultByte(reply, 0), 0x40 | 0x28);  // write-protected
    EXPECT_EQ((uint8)reply[REMOTEFLOPPY_DRIVE + 4], 1);
    reply = Exchange(Request(1, {WRITE_DATA, 0, 0, 1, 18, 2}, 2, 512, std::string(512, 'x')));
    EXPECT_EQ(ResultByte(reply, 1), 2);  // not writable
}

TEST_F(RemoteFloppyLibTest, OnlyRegularImagesOpen)
{
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char *fileType;
        bool opens;
    } cases[] = {
        {image, "file", true},
        {"/dev/fd0", "device", false},
        {"/dev/fd/0", "file", false},
        {fifo, "file", false},
        {dir.file("missing.img"), "file", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        RemoteDeviceSpec spec = {REMOTEDEVICE_FLOPPY, c.path.c_str(), c.fileType, 0, NULL};
        RemoteDevice *device = RemoteDevice_GetOps(&spec);
        // A refusal shows as a null device from RemoteDevice_GetOps, before there is a connection.
        // For the FIFO it must also come without waiting for a writer.
        EXPECT_EQ(device != nullptr, c.opens);
        if (device != nullptr) {
            // No Peer owns this device, so the test has to close it itself.
            device->ops->Close(device, REMOTEDEVICE_CLOSE_LOCAL, 0);
        }
    }
}

}  // namespace
