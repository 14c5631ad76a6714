#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "logCapture.h"
#include "pollDefault.h"
#include "pollRegistry.h"
#include "remoteDevice.h"
#include "ssl.h"

using namespace ombrix::test;

namespace {

struct Request {
    uint32 value;
    std::string payload;
    bool hadPayload;
};

// A device that records what reaches it.
struct TestDevice {
    RemoteDevice base;
    std::vector<Request> requests;
    int32 answer = 0;
    int closeReason = -1;
    int closeCode = -1;
    int closes = 0;
};

int32 TestHandleRequest(RemoteDevice *device, RemoteDeviceConnection *, uint32 value,
                        const void *payload, uint32 length)
{
    TestDevice *d = (TestDevice *)device;
    d->requests.push_back(
        {value, std::string((const char *)payload, payload ? length : 0), payload != NULL});
    return d->answer;
}

void TestClose(RemoteDevice *device, int reason, int code)
{
    TestDevice *d = (TestDevice *)device;
    d->closeReason = reason;
    d->closeCode = code;
    d->closes++;
}

const RemoteDeviceOps testOps = {TestHandleRequest, TestClose};

std::string Header(uint32 type, uint32 value, uint32 length, uint16 version = 1,
                   uint32 magic = REMOTEDEVICE_MAGIC)
{
    std::string h(20, '\0');
    auto put32 = [&](size_t at, uint32 v) {
        for (int i = 0; i < 4; i++) {
            h[at + i] = (char)((v >> (8 * i)) & 0xff);
        }
    };
    put32(0, magic);
    h[4] = (char)(version & 0xff);
    h[5] = (char)(version >> 8);
    put32(8, type);
    put32(12, value);
    put32(16, length);
    return h;
}

class RemoteDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        Poll_InitDefault();
        device.base.ops = &testOps;
    }
    void TearDown() override
    {
        if (connected && owner.closes == 0) {
            RemoteDevice_Abort(&device.base, REMOTEDEVICE_CLOSE_LOCAL, 0);
        }
        if (peer != -1) {
            close(peer);
        }
        Poll_Exit();
    }

    static void OnClose(void *data, int reason, int code)
    {
        RemoteDeviceTest *t = (RemoteDeviceTest *)data;
        t->owner.closeReason = reason;
        t->owner.closeCode = code;
        t->owner.closes++;
    }
    static void OnConnected(void *data, RemoteDevice *device)
    {
        RemoteDeviceTest *t = (RemoteDeviceTest *)data;
        t->connected = device;
    }

    bool RunUntil(const std::function<bool()> &done, int timeoutMs = 3000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
        return true;
    }

    // Opens the device over one end of a socket pair; the test keeps the other.
    void OpenOnSocketPair(const char *name, Bool usesSSL = FALSE)
    {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer = fds[1];
        RemoteDeviceConnectInfo info = {};
        info.kind = REMOTEDEVICE_CONNECT_SOCKET;
        info.name = name;
        info.socket = fds[0];
        info.usesSSL = usesSSL;
        RemoteDevice_Open(&info, &device.base, OnClose, OnConnected, this);
    }

    // Turns the loop while reading exactly n bytes from the peer's end ("" on time-out or end).
    std::string ReadPeer(size_t n)
    {
        std::string data;
        RunUntil([&] {
            char buf[256];
            ssize_t got = recv(peer, buf, std::min(sizeof buf, n - data.size()), MSG_DONTWAIT);
            if (got > 0) {
                data.append(buf, got);
            }
            return data.size() == n || got == 0;
        });
        return data.size() == n ? data : "";
    }

    void SendPeer(const std::string &data)
    {
        ASSERT_EQ(write(peer, data.data(), data.size()), (ssize_t)data.size());
    }

    // True when the peer's end reads the end of the stream.
    bool PeerSeesEnd()
    {
        char c;
        return RunUntil([&] { return recv(peer, &c, 1, MSG_DONTWAIT) == 0; });
    }

    bool Closed()
    {
        return RunUntil([&] { return owner.closes > 0; });
    }

    TestDevice device;
    TestDevice owner;  // what the owner's callbacks saw
    RemoteDevice *connected = NULL;
    int peer = -1;
};

TEST_F(RemoteDeviceTest, EveryNameButUSBSaysHello)
{
    for (const char *name : {"cdrom0", "usb", "USBx", "USB"}) {
        SCOPED_TRACE(name);
        TestDevice fresh;
        device = fresh;
        device.base.ops = &testOps;
        owner = fresh;
        connected = NULL;
        OpenOnSocketPair(name);
        EXPECT_EQ(connected, &device.base);
        EXPECT_EQ(device.base.connection != NULL, true);
        if (strcmp(name, "USB") == 0) {
            char c;
            RunUntil([] { return false; }, 100);
            EXPECT_EQ(recv(peer, &c, 1, MSG_DONTWAIT), -1);
            RemoteDevice_Close(&device.base);  // at once, without a close message
            EXPECT_EQ(owner.closes, 1);
            EXPECT_TRUE(PeerSeesEnd());
        } else {
            std::string hello = ReadPeer(20 + strlen(name) + 1);
            EXPECT_EQ(hello, Header(0, 0, strlen(name) + 1) + name + std::string(1, '\0'));
            RemoteDevice_Close(&device.base);
            EXPECT_EQ(ReadPeer(20), Header(1, 0, 0));
            ASSERT_TRUE(Closed());
        }
        EXPECT_EQ(owner.closeReason, REMOTEDEVICE_CLOSE_LOCAL);
        EXPECT_EQ(device.closes, 1);
        close(peer);
        peer = -1;
    }
}

TEST_F(RemoteDeviceTest, DataRequestsReachTheDeviceAndRepliesGoBack)
{
    OpenOnSocketPair("cd");
    ReadPeer(20 + 3);
    SendPeer(Header(3, 7, 0));            // no payload
    SendPeer(Header(3, 8, 5) + "hello");  // payload
    SendPeer(Header(3, 9, 2, 0) + "v0");  // version 0 is fine
    ASSERT_TRUE(RunUntil([&] { return device.requests.size() == 3; }));
    EXPECT_EQ(device.requests[0].value, 7u);
    EXPECT_FALSE(device.requests[0].hadPayload);
    EXPECT_EQ(device.requests[1].payload, "hello");
    EXPECT_EQ(device.requests[2].payload, "v0");

    RemoteDevice_SendData(device.base.connection, 42, strdup("reply"), 5);
    EXPECT_EQ(ReadPeer(25), Header(3, 42, 5) + "reply");
    RemoteDevice_SendData(device.base.connection, 43, NULL, 0);
    EXPECT_EQ(ReadPeer(20), Header(3, 43, 0));
    EXPECT_EQ(owner.closes, 0);
}

TEST_F(RemoteDeviceTest, AHandlerThatRefusesClosesTheConnection)
{
    OpenOnSocketPair("cd");
    ReadPeer(23);
    device.answer = 1;
    SendPeer(Header(3, 1, 0));
    EXPECT_EQ(ReadPeer(20), Header(1, 0, 0));
    ASSERT_TRUE(Closed());
    EXPECT_EQ(owner.closeReason, REMOTEDEVICE_CLOSE_LOCAL);
    EXPECT_EQ(owner.closeCode, 0);
}

struct RefusedCase {
    std::string message;
    uint32 code;
};

TEST_F(RemoteDeviceTest, RefusedMessagesAreAnsweredWithAnErrorAndEndTheConnection)
{
    const RefusedCase cases[] = {
        {Header(3, 0, 0, 2), REMOTEDEVICE_ERR_BAD_VERSION},
        {Header(3, 0, 0, 1, 0xdeadbeef), REMOTEDEVICE_ERR_BAD_MAGIC},
        {Header(0, 0, 0), REMOTEDEVICE_ERR_BAD_TYPE},
        {Header(4, 0, 0), REMOTEDEVICE_ERR_BAD_TYPE},
        {Header(5, 0, 3) + "abc", REMOTEDEVICE_ERR_BAD_TYPE},
        {Header(100, 0, 0), REMOTEDEVICE_ERR_BAD_TYPE},
        {Header(3, 0, 0xffffffffu), REMOTEDEVICE_ERR_NO_MEMORY},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.code);
        owner = TestDevice();
        OpenOnSocketPair("cd");
        ReadPeer(23);
        SendPeer(c.message);
        EXPECT_EQ(ReadPeer(20), Header(2, c.code, 0));
        ASSERT_TRUE(Closed());
        EXPECT_EQ(owner.closeReason, REMOTEDEVICE_CLOSE_SENT_ERROR);
        EXPECT_EQ(owner.closeCode, (int)c.code);
        EXPECT_TRUE(device.requests.empty());
        close(peer);
        peer = -1;
    }
}

TEST_F(RemoteDeviceTest, ThePeersCloseErrorAndHangUpEndTheConnection)
{
    struct Case {
        std::string message;  // empty: the peer hangs up
        int reason;
        int code;
    } cases[] = {
        {Header(1, 0, 0), REMOTEDEVICE_CLOSE_PEER, 0},
        {Header(2, 9, 0), REMOTEDEVICE_CLOSE_PEER_ERROR, 9},
        {"", REMOTEDEVICE_CLOSE_CONNECTION, -1},
    };
    for (const Case &c : cases) {
        owner = TestDevice();
        OpenOnSocketPair("cd");
        ReadPeer(23);
        if (c.message.empty()) {
            close(peer);
            peer = -1;
        } else {
            SendPeer(c.message);
        }
        ASSERT_TRUE(Closed());
        EXPECT_EQ(owner.closeReason, c.reason);
        if (c.code >= 0) {
            EXPECT_EQ(owner.closeCode, c.code);
        } else {
            EXPECT_NE(owner.closeCode, 0);
        }
        EXPECT_EQ(owner.closes, 1);
        if (peer != -1) {
            close(peer);
            peer = -1;
        }
    }
}

TEST_F(RemoteDeviceTest, ASocketThatCannotStartTLSEndsInsideOpen)
{
    SSL_Init(NULL, NULL, NULL);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    close(fds[1]);  // nobody answers the handshake
    RemoteDeviceConnectInfo info = {};
    info.kind = REMOTEDEVICE_CONNECT_SOCKET;
    info.name = "cd";
    info.socket = fds[0];
    info.usesSSL = TRUE;
    RemoteDevice_Open(&info, &device.base, OnClose, OnConnected, this);
    EXPECT_EQ(owner.closes, 1);
    EXPECT_EQ(owner.closeReason, REMOTEDEVICE_CLOSE_CONNECTION);
    EXPECT_EQ(owner.closeCode, 0);
    EXPECT_EQ(connected, nullptr);
}

TEST_F(RemoteDeviceTest, ADirectConnectionSaysHelloAndARefusedOneEnds)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, (struct sockaddr *)&addr, sizeof addr), 0);
    ASSERT_EQ(getsockname(listener, (struct sockaddr *)&addr, &len), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    RemoteDeviceConnectInfo info = {};
    info.kind = REMOTEDEVICE_CONNECT_TCP;
    info.name = "fd0";
    info.host = "127.0.0.1";
    info.port = ntohs(addr.sin_port);
    RemoteDevice_Open(&info, &device.base, OnClose, OnConnected, this);
    ASSERT_TRUE(RunUntil([&] { return connected != NULL; }));
    peer = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    EXPECT_EQ(ReadPeer(24), Header(0, 0, 4) + "fd0" + std::string(1, '\0'));
    RemoteDevice_Abort(&device.base, REMOTEDEVICE_CLOSE_LOCAL, 0);
    EXPECT_EQ(device.closes, 1);
    connected = NULL;
    close(listener);  // its port now refuses

    TestDevice second;
    second.base.ops = &testOps;
    owner = TestDevice();
    RemoteDevice_Open(&info, &second.base, OnClose, NULL, this);
    ASSERT_TRUE(Closed());
    EXPECT_EQ(owner.closeReason, REMOTEDEVICE_CLOSE_CONNECTION);
    EXPECT_EQ(second.closes, 1);
}

TEST_F(RemoteDeviceTest, AfterAMigrationAnnouncementAHangUpReconnectsOnce)
{
    LogCapture log;
    OpenOnSocketPair("cd");
    ReadPeer(23);
    // The new host refuses, so the single reconnection fails with reason 2 and code 0 (a plain
    // socket failure would carry its error).
    RemoteDevice_InitMigration(&device.base, "127.0.0.1", "ticket", "/vms/a.cfg");
    close(peer);
    peer = -1;
    ASSERT_TRUE(Closed());
    EXPECT_EQ(owner.closes, 1);
    EXPECT_EQ(owner.closeReason, REMOTEDEVICE_CLOSE_CONNECTION);
    EXPECT_EQ(owner.closeCode, 0);
    EXPECT_TRUE(log.contains("REMDEV:Init Roamlift to host:127.0.0.1 vm:/vms/a.cfg\n"));
}

TEST(RemoteDeviceGetOpsTest, TypesThatCannotOpenGiveAWarning)
{
    struct Case {
        RemoteDeviceSpec spec;
        const char *warning;
    } cases[] = {
        {{REMOTEDEVICE_CDROM_IMAGE, "/nonexistent.iso", NULL, 0, NULL}, "Unable to open remoteDevice\n"},
        {{REMOTEDEVICE_FLOPPY, "/nonexistent.img", "file", 0, NULL}, "Unable to open remoteDevice\n"},
        {{REMOTEDEVICE_USB, NULL, NULL, 0, NULL}, "Unable to open remoteDevice\n"},
        {{6, NULL, NULL, 0, NULL}, "Invalid remoteDeviceType 6\n"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(RemoteDevice_GetOps(&c.spec), nullptr);
        EXPECT_TRUE(log.contains(c.warning)) << c.warning;
    }
}

}  // namespace
