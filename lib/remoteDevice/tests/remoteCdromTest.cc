#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "aioMgr.h"
#include "cdromLib.h"
#include "cnxPeer.h"
#include "logCapture.h"
#include "remoteDeviceKinds.h"
#include "remotePeer.h"
#include "testSupport.h"

using namespace remotetest;
using namespace ombrix::test;

namespace {

// A CD-ROM request: version, CDB, direction and data length, then data.
std::string Request(const std::vector<uint8> &cdb, uint32 direction, uint32 dataLength,
                    const std::string &data = "", uint32 version = 1)
{
    std::string r(REMOTECDROM_HEADER_SIZE, '\0');
    memcpy(&r[0], Le32(version).data(), 4);
    memcpy(&r[4], "OPAQ", 4);
    memcpy(&r[REMOTECDROM_CDB], cdb.data(), cdb.size());
    memcpy(&r[REMOTECDROM_DIRECTION], Le32(direction).data(), 4);
    memcpy(&r[REMOTECDROM_DATA_LENGTH], Le32(dataLength).data(), 4);
    return r + data;
}

std::vector<uint8> Read10(uint32 lba, uint16 count)
{
    return {0x28, 0, (uint8)(lba >> 24), (uint8)(lba >> 16), (uint8)(lba >> 8), (uint8)lba,
            0,    (uint8)(count >> 8), (uint8)count, 0};
}

struct Reply {
    uint32 status;
    uint8 key, asc, ascq;
    uint32 transferred;
    std::string data;
    std::string opaque;
};

Reply Parse(const std::string &r)
{
    EXPECT_GE(r.size(), (size_t)REMOTECDROM_HEADER_SIZE);
    if (r.size() < REMOTECDROM_HEADER_SIZE) {
        return {};
    }
    EXPECT_EQ(r.size(), REMOTECDROM_HEADER_SIZE + Get32(r, REMOTECDROM_DATA_LENGTH));
    return {Get32(r, REMOTECDROM_STATUS), (uint8)r[20], (uint8)r[21], (uint8)r[22],
            (uint32)((uint8)r[24] | (uint8)r[25] << 8), r.substr(REMOTECDROM_HEADER_SIZE),
            r.substr(4, 4)};
}

class RemoteCdromTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        peer.reset();
        AIOMgr_Exit();
    }

    void SetUp() override
    {
        if (system("command -v xorriso >/dev/null") != 0) {
            GTEST_SKIP() << "xorriso missing";
        }
        AIOMgr_Init();
        dir.write("content.bin", std::string(5000, 'c') + "end");
        iso = dir.file("disc.iso");
        ASSERT_EQ(system(("xorriso -as mkisofs -quiet -V DISC -o " + iso + " " +
                          dir.file("content.bin") + " >/dev/null 2>&1")
                             .c_str()),
                  0);
        image = ReadFile(iso);
        RemoteDeviceSpec spec = {REMOTEDEVICE_CDROM_IMAGE, iso.c_str(), NULL, 0, NULL};
        device = RemoteDevice_GetOps(&spec);
        ASSERT_NE(device, nullptr);
        peer->Open(device, "cdrom0");
        ASSERT_EQ(peer->ReadHello(), std::string("cdrom0", 7));
    }

    TempDir dir;
    std::string iso, image;
    RemoteDevice *device = nullptr;
    std::unique_ptr<Peer> peer = std::make_unique<Peer>();
};

TEST_F(RemoteCdromTest, SectorsReadRemotelyEqualTheImage)
{
    const uint32 sectors = (uint32)(image.size() / 2048);
    for (uint32 lba : {0u, 16u, sectors - 2}) {
        SCOPED_TRACE(lba);
        peer->SendData(Request(Read10(lba, 2), CDROM_DIR_READ, 4096));
        Reply reply = Parse(peer->ReadData());
        EXPECT_EQ(reply.status, 1975u) << (int)reply.key << "/" << (int)reply.asc;
        EXPECT_EQ(reply.transferred, 4096u);
        EXPECT_EQ(reply.opaque, "OPAQ");
        EXPECT_TRUE(reply.data == image.substr(lba * 2048, 4096));
    }
}

TEST_F(RemoteCdromTest, StatusesAndSenseReachThePeerTranslated)
{
    struct Case {
        const char *name;
        std::vector<uint8> cdb;
        uint32 direction, dataLength;
        uint32 status;
        uint8 key, asc;
    } cases[] = {
        {"test unit ready", {0, 0, 0, 0, 0, 0}, CDROM_DIR_READ, 0, 1975, 0, 0},
        {"group 4 never reaches the library", {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         CDROM_DIR_READ, 2048, 1988, 5, 0x20},
        {"group 3 likewise", {0x7f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, CDROM_DIR_READ, 0, 1988, 5,
         0x20},
        {"read beyond the end", Read10(0x100000, 1), CDROM_DIR_READ, 2048, 1988, 3, 0x11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        peer->SendData(Request(c.cdb, c.direction, c.dataLength));
        Reply reply = Parse(peer->ReadData());
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.key, c.key);
        EXPECT_EQ(reply.asc, c.asc);
    }
}

TEST_F(RemoteCdromTest, AWriteIsAnsweredWithoutData)
{
    std::vector<uint8> write10 = {0x2a, 0, 0, 0, 0, 16, 0, 0, 1, 0};
    peer->SendData(Request(write10, CDROM_DIR_WRITE, 2048, std::string(2048, 'w')));
    std::string raw = peer->ReadData();
    EXPECT_EQ(raw.size(), (size_t)REMOTECDROM_HEADER_SIZE);
    Reply reply = Parse(raw);
    EXPECT_EQ(reply.transferred, 0u);
    EXPECT_EQ(reply.data, "");
}

TEST_F(RemoteCdromTest, MalformedRequestsEndTheConnection)
{
    LogCapture log;
    peer.reset();
    struct Case {
        const char *name;
        std::string payload;
    } cases[] = {
        {"version 2", Request(Read10(0, 1), CDROM_DIR_READ, 2048, "", 2)},
        {"shorter than the fixed part", Request(Read10(0, 1), CDROM_DIR_READ, 0).substr(0, 303)},
        {"longer than its data area", Request(Read10(0, 1), CDROM_DIR_WRITE, 4, "12345")},
        {"a data area beyond the bound", Request(Read10(0, 1), CDROM_DIR_READ, 0xffffffffu)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        peer = std::make_unique<Peer>();
        RemoteDeviceSpec spec = {REMOTEDEVICE_CDROM_IMAGE, iso.c_str(), NULL, 0, NULL};
        RemoteDevice *opened = RemoteDevice_GetOps(&spec);
        ASSERT_NE(opened, nullptr);
        peer->Open(opened, "cdrom1");
        peer->ReadHello();
        peer->SendData(c.payload);
        EXPECT_TRUE(peer->ClosedByDevice());
        peer.reset();
    }
    EXPECT_TRUE(log.contains("REM-CD:  version mismatch (2 > 1)\n"));
}

TEST(RemoteCdromOpenTest, AMissingImageDoesNotOpen)
{
    LogCapture log;
    AIOMgr_Init();
    RemoteDeviceSpec spec = {REMOTEDEVICE_CDROM_IMAGE, "/nonexistent/disc.iso", NULL, 0, NULL};
    EXPECT_EQ(RemoteDevice_GetOps(&spec), nullptr);
    EXPECT_TRUE(log.contains("REM-CD:  failed to open '/nonexistent/disc.iso' : 0\n"));
    EXPECT_TRUE(log.contains("Unable to open remoteDevice\n"));
    AIOMgr_Exit();
}

// The VM's side as a separate process behind the daemon stand-in: the device connects to
// the VM's "remoteDevice" service, and the peer reads one sector.
TEST_F(RemoteCdromTest, ASectorReadThroughTheDaemonEqualsTheImage)
{
    peer.reset();
    Poll_InitDefault();
    std::string out = dir.file("sector.bin");
    std::string options = "--user alice:secret --dudo-peer '" DUDO_PEER "' --peer-arg --log "
                          "--peer-arg '" + dir.file("peerlog") + "' --peer-arg --cdrom-read "
                          "--peer-arg 16 --peer-arg --data-out --peer-arg '" + out + "'";
    CnxResetAuthdPath();
    Cnx_SetAuthdPath(WriteLocalDaemon(dir, options).c_str());
    RemoteDeviceSpec spec = {REMOTEDEVICE_CDROM_IMAGE, iso.c_str(), NULL, 0, NULL};
    RemoteDevice *opened = RemoteDevice_GetOps(&spec);
    ASSERT_NE(opened, nullptr);
    RemoteDeviceConnectInfo info = {};
    info.kind = REMOTEDEVICE_CONNECT_AUTHD;
    info.name = "cdrom0";
    info.userName = "alice";
    info.password = "secret";
    info.cfgPath = "/vm/a.rux";
    struct Outcome {
        int closes = 0, reason = -1;
    } outcome;
    RemoteDevice_Open(&info, opened,
                      [](void *data, int reason, int) {
                          static_cast<Outcome *>(data)->closes++;
                          static_cast<Outcome *>(data)->reason = reason;
                      },
                      NULL, &outcome);
    for (int i = 0; i < 1000 && outcome.closes == 0; i++) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
    }
    EXPECT_EQ(outcome.closes, 1);
    EXPECT_EQ(outcome.reason, REMOTEDEVICE_CLOSE_PEER);
    std::string log = WaitForText(dir.file("peerlog"), "CDROM");
    EXPECT_NE(log.find("CDROM status 1975 length 2048"), std::string::npos) << log;
    EXPECT_TRUE(ReadFile(out) == image.substr(16 * 2048, 2048));
    CnxResetAuthdPath();
    Poll_Exit();
}

}  // namespace
