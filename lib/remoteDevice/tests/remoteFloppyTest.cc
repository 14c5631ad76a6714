/*
 * Sends floppy requests over a socket pair to the device while an in-memory library stands in for
 * the real one, so that framing, limits and reply layout are tested apart from controller
 * emulation. SetUp makes an image and installs the fake, Open connects a Peer, and the tests then
 * trade request and reply strings with it. The fake logs the number of each operation it is asked
 * for in a static list, which shows whether a request got past the device's checks. TearDown must
 * drop the connection before the fake is taken out.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logCapture.h"
#include "remoteDeviceKinds.h"
#include "remoteFloppy.h"
#include "remotePeer.h"
#include "testSupport.h"

using namespace remotetest;
using namespace ombrix::test;

namespace {

// An in-memory floppy library: the image file is read at connect; controller word 2 is the
// first 512-byte sector of a transfer and word 8 its byte count. A host drive never
// connects, as on this platform.
struct FakeFloppyLibrary {
    // Contents are copied per connection, so writes change this copy and not the file on disk; a
    // test that wants to see them must read back over the same connection.
    static inline std::map<RemoteFloppyState *, std::string> images;
    // Static, hence shared by all tests of the process; SetUp clears it.
    static inline std::vector<int> operations;

    static void Transfer(RemoteFloppyState *s, bool toMedium)
    {
        std::string &image = images[s];
        // The cast widens the sector number before the multiplication. Sector 2879 gives 1474048,
        // and 512 more reach exactly the image size of 1474560, which still passes the check
        // below.
        size_t at = (size_t)s->controller[2] * 512, count = s->controller[8];
        if (at + count > image.size()) {
            // A range past the end leaves both buffer and image untouched and is reported through
            // status1 alone.
            s->status1 = 0x40;
            return;
        }
        if (toMedium) {
            // Replacing count bytes with count bytes keeps the image size, on which the range
            // check depends.
            image.replace(at, count, (const char *)s->ioBuffer, count);
        } else {
            memcpy(s->ioBuffer, image.data() + at, count);
        }
        s->status1 = 0;
    }

    // The entries are positional. In the inner braces a lambda's index is the operation number on
    // the wire, and each one logs that number, so the order must not change.
    static constexpr RemoteFloppyLibOps ops = {
        []() {},
        [](RemoteFloppyState *s) { s->controller[0] = 0x30; },
        [](RemoteFloppyState *s, uint32) {
            // The file is opened just to learn whether it can be read. If not, 0x40 in controller
            // word 0 reports the failure and no image is stored.
            FILE *f = fopen(s->path, "rb");
            if (f == NULL) {
                s->controller[0] = 0x40;
                return;
            }
            fclose(f);
            images[s] = ReadFile(s->path);
        },
        [](RemoteFloppyState *s) { images.erase(s); },
        {
            [](RemoteFloppyState *s) { operations.push_back(0), Transfer(s, false); },
            [](RemoteFloppyState *s) { operations.push_back(1), Transfer(s, true); },
            [](RemoteFloppyState *) { operations.push_back(2); },
            [](RemoteFloppyState *) { operations.push_back(3); },
            [](RemoteFloppyState *) { operations.push_back(4); },
            [](RemoteFloppyState *s) {
                operations.push_back(5);
                // With drive index 0, as Open passes it, this is 0x20, the value the bare request
                // expects back.
                s->status1 = 0x20 | (uint32)s->driveIndex;
                s->status2 = 0x1234;
                s->statusByte = 0x5a;
            },
        },
        [](uint8) -> const void * { return NULL; },
    };
};

// A floppy request: operation, the state flag with direction, first sector and byte count,
// then data.
std::string Request(uint32 operation, bool stateFlag, uint32 direction, uint32 sector,
                    uint32 count, const std::string &data = "", uint32 version = 1)
{
    std::string r(REMOTEFLOPPY_HEADER_SIZE, '\0');
    memcpy(&r[0], Le32(version).data(), 4);
    // This marker and "TAIL" at byte 96 fill header bytes that the device must hand back
    // unchanged.
    memcpy(&r[4], "OPAQ", 4);
    memcpy(&r[REMOTEFLOPPY_OPERATION], Le32(operation).data(), 4);
    r[REMOTEFLOPPY_STATE_FLAG] = stateFlag ? 1 : 0;
    // Word 2 is the first sector, word 5 the direction and word 8 the count, where the fake's
    // Transfer looks for sector and count.
    memcpy(&r[REMOTEFLOPPY_CONTROLLER + 8], Le32(sector).data(), 4);
    memcpy(&r[REMOTEFLOPPY_CONTROLLER + 20], Le32(direction).data(), 4);
    memcpy(&r[REMOTEFLOPPY_CONTROLLER + 32], Le32(count).data(), 4);
    memcpy(&r[REMOTEFLOPPY_DRIVE], "drive-state-blk!", 16);
    memcpy(&r[96], "TAIL", 4);
    memcpy(&r[REMOTEFLOPPY_DATA_LENGTH], Le32((uint32)data.size()).data(), 4);
    return r + data;
}

class RemoteFloppyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (system("command -v mkfs.fat >/dev/null") != 0) {
            GTEST_SKIP() << "mkfs.fat missing";
        }
        image = dir.file("floppy.img");
        ASSERT_EQ(system(("mkfs.fat -C -n DISK " + image + " 1440 >/dev/null 2>&1").c_str()), 0);
        // The table has to be in place before Open, since connecting already calls into it.
        RemoteFloppy_SetLibrary(&FakeFloppyLibrary::ops);
        FakeFloppyLibrary::operations.clear();
    }
    void TearDown() override
    {
        // Dropping the peer closes the device while the fake is still installed. After a skipped
        // SetUp this still runs, with a null peer, which reset accepts.
        peer.reset();
        RemoteFloppy_SetLibrary(NULL);
    }

    void Open()
    {
        // The capital in "File" is deliberate input: the type is matched without regard to case.
        RemoteDeviceSpec spec = {REMOTEDEVICE_FLOPPY, image.c_str(), "File", 0, NULL};
        RemoteDevice *device = RemoteDevice_GetOps(&spec);
        ASSERT_NE(device, nullptr);
        peer = std::make_unique<Peer>();
        peer->Open(device, "floppy0");
        ASSERT_EQ(peer->ReadHello(), std::string("floppy0", 8));
    }

    TempDir dir;
    std::string image;
    std::unique_ptr<Peer> peer;
};

TEST_F(RemoteFloppyTest, ReadRepliesCarryExactlyTheTransferCount)
{
    Open();
    const std::string bytes = ReadFile(image);
    struct Case {
        uint32 sector, count;
    } cases[] = {{0, 512}, {1, 1024}, {2879, 512}, {0, 0}, {36, 36864}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sector);
        peer->SendData(Request(0, true, 1, c.sector, c.count));
        std::string reply = peer->ReadData();
        ASSERT_EQ(reply.size(), REMOTEFLOPPY_HEADER_SIZE + c.count);
        EXPECT_EQ(Get32(reply, REMOTEFLOPPY_DATA_LENGTH), c.count);
        EXPECT_EQ(reply.substr(4, 4), "OPAQ");
        EXPECT_EQ(reply.substr(96, 4), "TAIL");
        // The state flag was set, so the controller words come back, here with the count
        // unchanged.
        EXPECT_EQ(Get32(reply, REMOTEFLOPPY_CONTROLLER + 32), c.count);
        EXPECT_TRUE(reply.substr(REMOTEFLOPPY_HEADER_SIZE) == bytes.substr(c.sector * 512, c.count));
    }
    // The boot sector signature shows that the comparisons ran on a real FAT image and not on an
    // empty file.
    EXPECT_EQ(bytes.substr(510, 2), "\x55\xaa");
}

TEST_F(RemoteFloppyTest, AWriteReachesTheMediumAndIsAnsweredWithoutData)
{
    Open();
    peer->SendData(Request(1, true, 2, 100, 512, std::string(512, 'w')));
    std::string reply = peer->ReadData();
    EXPECT_EQ(reply.size(), (size_t)REMOTEFLOPPY_HEADER_SIZE);
    EXPECT_EQ(Get32(reply, REMOTEFLOPPY_DATA_LENGTH), 0u);
    // The read uses the same connection, because the written sector exists only in that
    // connection's copy.
    peer->SendData(Request(0, true, 1, 100, 512));
    EXPECT_EQ(peer->ReadData().substr(REMOTEFLOPPY_HEADER_SIZE), std::string(512, 'w'));
}

TEST_F(RemoteFloppyTest, ABareRequestIsServedWithTheDriveState)
{
    Open();
    std::string request = Request(5, false, 0, 0, 0);
    ASSERT_EQ(request.size(), (size_t)REMOTEFLOPPY_HEADER_SIZE);
    peer->SendData(request);
    std::string reply = peer->ReadData();
    ASSERT_EQ(reply.size(), (size_t)REMOTEFLOPPY_HEADER_SIZE);
    EXPECT_EQ(Get32(reply, REMOTEFLOPPY_STATUS1), 0x20u);
    EXPECT_EQ(Get32(reply, REMOTEFLOPPY_STATUS2), 0x1234u);
    EXPECT_EQ((uint8)reply[REMOTEFLOPPY_STATUS_BYTE], 0x5a);
    EXPECT_EQ(reply.substr(REMOTEFLOPPY_DRIVE, 16), "drive-state-blk!");
    // Without the state flag the controller words are not sent back.
    EXPECT_EQ(Get32(reply, REMOTEFLOPPY_CONTROLLER + 32), 0u);
    // Exactly one entry: the request ran once and triggered no other operation.
    EXPECT_EQ(FakeFloppyLibrary::operations, std::vector<int>{5});
}

TEST_F(RemoteFloppyTest, MalformedRequestsEndTheConnection)
{
    // Each payload breaks one rule. With 36865 data bytes the count is a valid 512, so the data
    // length needs its own check; the last case has no data but a count of 36865.
    struct Case {
        const char *name;
        std::string payload;
    } cases[] = {
        {"111 bytes", Request(5, false, 0, 0, 0).substr(0, 111)},
        {"version 2", Request(5, false, 0, 0, 0, "", 2)},
        {"data length beyond the payload", Request(1, true, 2, 0, 4, "abcd").substr(0, 114)},
        {"data beyond the buffer", Request(1, true, 2, 0, 512, std::string(36865, 'x'))},
        {"operation 6", Request(6, false, 0, 0, 0)},
        {"transfer count beyond the buffer", Request(0, true, 1, 0, 36865)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A refused request ends the connection, so each case needs a new one, and the old Peer
        // must be gone before the next is made.
        Open();
        peer->SendData(c.payload);
        EXPECT_TRUE(peer->ClosedByDevice());
        peer.reset();
    }
    // Not one of the requests may have reached the library.
    EXPECT_TRUE(FakeFloppyLibrary::operations.empty());
}

TEST_F(RemoteFloppyTest, OnlyAnImageOfFileTypeFileOpens)
{
    LogCapture log;
    struct Case {
        const char *path;
        const char *fileType;
        bool opens;
    } cases[] = {
        {image.c_str(), "file", true},   {image.c_str(), "FILE", true},
        {"/dev/fd0", "device", false},   {"/dev/fd0", "Device", false},
        {image.c_str(), "tape", false},  {"/nonexistent.img", "file", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.fileType);
        // Index 1 gives the drive the name floppy1, which the log message below carries.
        RemoteDeviceSpec spec = {REMOTEDEVICE_FLOPPY, c.path, c.fileType, 1, NULL};
        RemoteDevice *device = RemoteDevice_GetOps(&spec);
        EXPECT_EQ(device != nullptr, c.opens);
        if (device != nullptr) {
            device->ops->Close(device, REMOTEDEVICE_CLOSE_LOCAL, 0);
        }
    }
    // The "tape" case causes this message: its type is neither of the two accepted words.
    EXPECT_TRUE(log.contains("fileType for floppy1 must be 'device' or 'file'.\n"));
}

}  // namespace
