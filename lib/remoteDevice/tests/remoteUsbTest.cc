/*
 * Plays the remote client of a redirected USB device over a socket pair, while a test framework
 * takes the platform's place underneath the USB library. A submit written by the test becomes a
 * URB that the framework holds until the test fills it in and calls DeliverLate; the completion
 * then comes back on the socket. Connecting follows a fixed order: open the remote device, grant
 * the claim, announce the arrival, then accept the connect request. The fixture holds the host,
 * the link and the captured log that these steps share, and the link must be dropped before the
 * library shuts down.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "../../usblib/tests/usbTestFramework.h"
#include "preference.h"
#include "logCapture.h"
#include "remotePeer.h"
#include "remoteUsb.h"

using usbtest::TestFramework;
using namespace remotetest;

namespace {

// A submit: type 0, the URB header, then the data.
std::string Submit(uint32 endpoint, uint32 bufferLength, const std::string &data, uint32 packets,
                   uint64 index, uint64 acknowledged = 0)
{
    // The header is 36 bytes: five 32-bit words and two 64-bit numbers. The index counts the
    // submits of one endpoint, while acknowledged is the last completion received on the whole
    // stream. For isochronous endpoints the data starts with one 32-bit length per packet.
    return Le32(0) + Le32(endpoint) + Le32(bufferLength) + Le32((uint32)data.size()) +
           Le32(packets) + Le64(index) + Le64(acknowledged) + data;
}

std::string SetupPacket(uint8 type, uint8 request, uint16 value, uint16 index, uint16 length)
{
    // The 16-bit fields are little-endian, so SetupPacket(0, 9, 1, 0, 0) gives the bytes 00 09 01
    // 00 00 00 00 00.
    return std::string{(char)type,          (char)request,       (char)value,
                       (char)(value >> 8), (char)index,         (char)(index >> 8),
                       (char)length,       (char)(length >> 8)};
}

// One interface: bulk IN 0x81, bulk OUT 0x02, isochronous IN 0x83 and OUT 0x04, interrupt
// IN 0x85.
const std::vector<uint8> kConfig = {
    9, 2, 53, 0, 1, 1, 0, 0x80, 50,    //
    9, 4, 0,  0, 5, 0xff, 0, 0, 0,     //
    7, 5, 0x85, 3, 8, 0, 4,            //
    7, 5, 0x81, 2, 64, 0, 0,           //
    7, 5, 0x02, 2, 64, 0, 0,           //
    7, 5, 0x83, 1, 0, 2, 1,            //
    7, 5, 0x04, 1, 0, 2, 1,            //
};

// Logs show this id as 0x120000012345678: 0x1200000 fills the upper half, 0x1234 and 0x5678 the
// lower.
const uint64 kId = USB_DEVICE_ID_MAKE(0, 0x1200000, 0x1234, 0x5678);

class RemoteUsbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        callbacks.isAutoconnectPort = [](const UsbDeviceInfo *) { return (Bool)FALSE; };
        callbacks.getConfigPath = []() { return "/vms/test.rux"; };
        // The locks can be empty because the poll loop turns in the test's own thread.
        callbacks.lock = [](void *) {};
        callbacks.unlock = [](void *) {};
        callbacks.smartCardPassthrough = []() { return (Bool)FALSE; };
        // Init also writes to the structure: devicesChanged, which the tests call later, is not
        // set here. The callbacks therefore live in the fixture and not on the stack.
        RemoteUsb_Init(&callbacks);
        // The host belongs to the library instance just started, so it has to be looked up again
        // after each RemoteUsb_Init.
        host = UsbLib_FindHost(kId);
        ASSERT_NE(host, nullptr);
        info.id = kId;
        info.path = 0x12;
        info.speed = 2;
        snprintf(info.name, sizeof info.name, "Gadget");
        TestFramework::Present(host, info);
        // Configuration 1 is the one the SET_CONFIGURATION packets select. Its total length of 53
        // is 9 + 9 + 5 * 7, so adding or removing an endpoint means changing that byte and the
        // endpoint count too.
        framework.deviceConfigs[1] = kConfig;
    }

    void TearDown() override
    {
        // The link goes first, so that its device is closed while the library is still up.
        link.reset();
        ExitUsb();
    }

    // Opens the device as the platform does once a queued claim succeeds.
    bool OpenClaimed()
    {
        // Null means that no claim is queued yet. The false returned then lets a caller repeat
        // this under RunUntil until one turns up.
        UsbConnectRequest *request = UsbgDequeueRequest(TestFramework::State(host), kId, ~0ull);
        if (request == nullptr) {
            return false;
        }
        // A dequeued request belongs to the caller.
        free(request);
        return framework.Open(host, info) != nullptr;
    }

    // The present-device list belongs to the platform half, here the test.
    void ExitUsb()
    {
        UsbgHost *state = TestFramework::State(host);
        free(state->platform.present);
        // Pointer and count are cleared together, so that RemoteUsb_Exit finds an empty list and
        // not freed memory.
        state->platform.present = NULL;
        state->platform.numPresent = 0;
        RemoteUsb_Exit();
    }

    bool RunUntil(const std::function<bool()> &done) { return link->RunUntil(done); }
    std::string ReadPeer(size_t n) { return link->Read(n); }
    void SendPeer(const std::string &data) { link->Send(data); }

    // Opens the device on a new link and lets it be claimed and arrive.
    void OpenAndArrive()
    {
        // Connect waits for a log line, and a line left from an earlier connection in the same
        // test would end that wait too soon.
        log.clear();
        UsbDeviceInfo pattern = {};
        // The upper half is 0, so the pattern names vendor and product only; the claim checked
        // below carries the full id of the device it matched.
        pattern.id = USB_DEVICE_ID_MAKE(0, 0, 0x1234, 0x5678);
        RemoteDeviceSpec spec = {};
        spec.type = REMOTEDEVICE_USB;
        spec.usbPattern = &pattern;
        device = RemoteDevice_GetOps(&spec);
        ASSERT_NE(device, nullptr);
        link = std::make_unique<Peer>();
        link->Open(device, "USB");
        // Opening queues the claim at once, without a turn of the poll loop.
        ASSERT_EQ(framework.calls.back(), "claim " + TestFramework::Hex(kId) + " user");
        // The device has to be open before its arrival is announced.
        ASSERT_TRUE(OpenClaimed());
        RemoteUsb_DeviceArrived(&info);
    }

    // Opens, claims and lets the device arrive; the peer reads the connect request and
    // accepts it.
    void Connect()
    {
        OpenAndArrive();
        // The header is 20 bytes, with the type at 8, the value at 12 and the length of the text
        // that follows at 16.
        std::string request = ReadPeer(20);
        ASSERT_EQ(request.size(), 20u);
        EXPECT_EQ(Get32(request, 8), (uint32)REMOTEDEVICE_MSG_USB_CONNECT);
        EXPECT_EQ(Get32(request, 12), 10u);
        std::string text = ReadPeer(Get32(request, 16));
        EXPECT_NE(text.find("vid:1234"), std::string::npos) << text;
        EXPECT_NE(text.find("remote-client"), std::string::npos) << text;
        // Value 10 accepts the request. The 16 bytes identify the connection, and the device sends
        // them back when it reconnects.
        SendPeer(Header(REMOTEDEVICE_MSG_USB_CONNECT, 10, 16) + std::string(16, 'u'));
        // The test reads no answer to the acceptance, so the log line is the sign that the device
        // has taken it in.
        EXPECT_TRUE(RunUntil([&] {
            return log.text().find("REM-USB: Received connect success") != std::string::npos;
        }));
    }

    // Reads one completion: its header fields and data.
    struct Done {
        uint32 endpoint, actual, status;
        uint64 index, lastSubmit;
        std::string data;
    };
    // A completion has a 36-byte header: type, endpoint, actual length, data length, status, then
    // the 64-bit completion index and last submit index.
    Done ReadCompletion()
    {
        std::string h = ReadPeer(36);
        EXPECT_EQ(h.size(), 36u);
        // A short header returns zeroed fields, since Get32 would otherwise read past the end of
        // the string.
        if (h.size() != 36) {
            return {};
        }
        EXPECT_EQ(Get32(h, 0), 0u);
        Done d{Get32(h, 4), Get32(h, 8), Get32(h, 16),
               Get32(h, 20) | (uint64)Get32(h, 24) << 32,
               Get32(h, 28) | (uint64)Get32(h, 32) << 32, ""};
        // The data length at 12 is separate from the actual length at 8: a bulk OUT of 4 bytes
        // reports 4 as actual but carries no data.
        d.data = ReadPeer(Get32(h, 12));
        return d;
    }

    // The URB the platform holds for the interface (oldest first).
    UsbUrb *InFlight(int interfaceNum)
    {
        DblLnkLst_Links *list = &framework.interfaceRecords[interfaceNum];
        // The list is a ring, so it is empty when next points back at the list itself, and next is
        // NULL before the ring is set up. The URB stays linked until it is delivered.
        if (!RunUntil([&] { return list->next != NULL && list->next != list; })) {
            return nullptr;
        }
        return UsbgUrbOfLinks(list->next);
    }

    bool PeerSeesEnd()
    {
        char c;
        // A result of 0 is the orderly end of the stream. Bytes still queued are read and dropped
        // one per turn until then.
        return RunUntil([&] { return recv(link->fd, &c, 1, MSG_DONTWAIT) == 0; });
    }

    // A second socket for the connection, as a reconnection brings; the first stays up.
    AsyncSocket *NewSocket()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        int error = 0;
        AsyncSocket *socket = AsyncSocket_AttachToFd(fds[0], NULL, &error);
        EXPECT_NE(socket, nullptr);
        AsyncSocket_SetErrorFn(socket, [](int, AsyncSocket *, void *) {}, NULL);
        // Read and Send use link->fd, so from here on they talk to the new socket. Peer closes
        // just that one, which leaves firstPeer for the test to close; the returned socket is the
        // caller's to close too.
        firstPeer = link->fd;
        link->fd = fds[1];
        return socket;
    }

    ombrix::test::LogCapture log;
    TestFramework framework;
    UsbLibCallbacks callbacks = {};
    UsbHost *host = nullptr;
    UsbDeviceInfo info = {};
    RemoteDevice *device = nullptr;
    std::unique_ptr<Peer> link;
    int firstPeer = -1;
};

TEST_F(RemoteUsbTest, UrbsStreamBothWaysOnEveryTransferType)
{
    Connect();
    // SET_CONFIGURATION is served by the library and creates the interface's pipes.
    SendPeer(Submit(0, 8, SetupPacket(0, 9, 1, 0, 0), 0, 1));
    Done config = ReadCompletion();
    EXPECT_EQ(config.index, 1u);
    EXPECT_EQ(config.status, 0u);

    // Bulk IN: the device's bytes come back.
    SendPeer(Submit(0x81, 64, "", 0, 1, 1));
    UsbUrb *urb = InFlight(0);
    ASSERT_NE(urb, nullptr);
    memcpy(urb->buffer, "hello", 5);
    urb->actualLength = 5;
    framework.DeliverLate(urb, USB_URB_STATUS_SUCCESS);
    Done in = ReadCompletion();
    EXPECT_EQ(in.endpoint, 0x81u);
    EXPECT_EQ(in.data, "hello");
    // Completions are numbered across all endpoints: the configuration was 1, so this is 2,
    // although it answers submit 1 of endpoint 0x81.
    EXPECT_EQ(in.index, 2u);
    EXPECT_EQ(in.lastSubmit, 1u);

    // Bulk OUT: the data reaches the URB; the completion carries none.
    SendPeer(Submit(0x02, 4, "abcd", 0, 7, 2));
    urb = InFlight(0);
    ASSERT_NE(urb, nullptr);
    EXPECT_EQ(std::string((char *)urb->buffer, 4), "abcd");
    urb->actualLength = 4;
    framework.DeliverLate(urb, USB_URB_STATUS_SUCCESS);
    Done out = ReadCompletion();
    EXPECT_EQ(out.actual, 4u);
    EXPECT_EQ(out.data, "");
    // The submit was sent with index 7, and its completion names that number.
    EXPECT_EQ(out.lastSubmit, 7u);

    // Isochronous OUT, 2 packets of 100 bytes: 208 data bytes.
    std::string payload(200, 'p');
    SendPeer(Submit(0x04, 200, Le32(100) + Le32(100) + payload, 2, 1, 3));
    urb = InFlight(0);
    ASSERT_NE(urb, nullptr);
    EXPECT_EQ(urb->numPackets, 2u);
    EXPECT_EQ(urb->packets[1].length, 100u);
    EXPECT_EQ(std::string((char *)urb->buffer, 200), payload);
    framework.DeliverLate(urb, USB_URB_STATUS_SUCCESS);
    Done isoOut = ReadCompletion();
    // Two packets give two 32-bit words and no payload: 8 bytes.
    EXPECT_EQ(isoOut.data.size(), 8u);

    // Isochronous IN: each packet's actual bytes from the start of its slot.
    SendPeer(Submit(0x83, 20, Le32(10) + Le32(10), 2, 1, 4));
    urb = InFlight(0);
    ASSERT_NE(urb, nullptr);
    // Each packet has a slot of 10 bytes, so the second starts at offset 10. The x bytes lie
    // beyond the actual lengths and must not reach the peer.
    memcpy(urb->buffer, "AAAxxxxxxxBBBBxxxxxx", 20);
    urb->packets[0].actualLength = 3;
    urb->packets[1].actualLength = 4;
    framework.DeliverLate(urb, USB_URB_STATUS_SUCCESS);
    Done isoIn = ReadCompletion();
    // The payloads are packed without gaps behind the two lengths: 8 + 3 + 4 = 15 bytes.
    EXPECT_EQ(isoIn.data, Le32(3) + Le32(4) + "AAABBBB");

    // Interrupt IN, like bulk IN.
    SendPeer(Submit(0x85, 8, "", 0, 1, 5));
    urb = InFlight(0);
    ASSERT_NE(urb, nullptr);
    memcpy(urb->buffer, "key", 3);
    urb->actualLength = 3;
    framework.DeliverLate(urb, USB_URB_STATUS_SUCCESS);
    Done interrupt = ReadCompletion();
    EXPECT_EQ(interrupt.endpoint, 0x85u);
    EXPECT_EQ(interrupt.data, "key");

    // A reset drops the interface's pipes: a bulk submit then closes the connection.
    SendPeer(Le32(REMOTEUSB_MSG_RESET));
    SendPeer(Submit(0x81, 64, "", 0, 2, 6));
    EXPECT_TRUE(PeerSeesEnd());
    EXPECT_EQ(link->closes, 1);
    EXPECT_EQ(link->closeReason, REMOTEDEVICE_CLOSE_LOCAL);
    // The reset must also have reached the device itself, besides dropping the pipes.
    EXPECT_NE(std::find(framework.calls.begin(), framework.calls.end(), "reset"),
              framework.calls.end());
}

TEST_F(RemoteUsbTest, HostileStreamsCloseTheConnection)
{
    const std::string setup = SetupPacket(0xc0, 1, 0, 0, 0);
    // The isochronous cases put this first, because without the configuration there is no pipe and
    // they would end at the "empty pipe" warning instead.
    const std::string configure = Submit(0, 8, SetupPacket(0, 9, 1, 0, 0), 0, 1);
    struct Case {
        const char *name;
        // Lengths are chosen so that one check refuses each stream. 0xfffffff0 + 0x20 wraps to 16
        // in 32 bits, which would fit the buffer of 20, so the sum must not wrap. 100000 packets
        // come with a matching length of 400000, so the packet count alone is the reason.
        std::string stream;
        // The numbers in a warning follow from the stream: one length word plus "x" is 5, two
        // words plus "short" are 13, and 47 is one byte less than the fixed part of a migration.
        const char *warning;
    } cases[] = {
        {"unknown type", Le32(9), "unsupported message type (9)"},
        {"empty pipe", Submit(0x85, 8, "", 0, 1), "empty pipe, endpt (0x85)"},
        {"acknowledges the future", Submit(0, 8, setup, 0, 1, 5), "index 0x5, max 0x0"},
        {"data above the buffer", Submit(0, 8, setup + "x", 0, 1), "urb length (9) buffer (8)"},
        {"control without a setup packet", Submit(0, 4, "", 0, 1), "urb length (0) buffer (4)"},
        {"huge buffer", Submit(0, 0xffffffffu, "", 0, 1), "urb length (0) buffer (-1)"},
        {"isochronous without packets", configure + Submit(0x83, 20, "", 0, 1), "packets (0)"},
        {"isochronous IN with data", configure + Submit(0x83, 20, Le32(10) + "x", 1, 1), "length (5)"},
        {"isochronous OUT short of its buffer",
         configure + Submit(0x04, 20, Le32(10) + Le32(10) + "short", 2, 1), "length (13)"},
        {"isochronous packets above the buffer",
         configure + Submit(0x83, 20, Le32(10) + Le32(11), 2, 1), "isochronous packets."},
        {"isochronous packets that wrap",
         configure + Submit(0x83, 20, Le32(0xfffffff0u) + Le32(0x20), 2, 1),
         "isochronous packets."},
        {"too many isochronous packets",  // the header alone is refused
         configure + Le32(0) + Le32(0x83) + Le32(20) + Le32(400000) + Le32(100000) + Le64(1) +
             Le64(0),
         "packets (100000)"},
        {"short migration", Le32(REMOTEUSB_MSG_MIGRATE) + Le32(47), "migration length 47"},
        {"huge migration", Le32(REMOTEUSB_MSG_MIGRATE) + Le32(0xffffffffu), "migration length 4294967295"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        SendPeer(c.stream);
        EXPECT_TRUE(PeerSeesEnd());
        // The close callback must run exactly once.
        EXPECT_EQ(link->closes, 1);
        EXPECT_EQ(link->closeReason, REMOTEDEVICE_CLOSE_LOCAL);
        EXPECT_TRUE(log.contains(c.warning)) << log.text();
        // The library is restarted for each case, so nothing of a closed stream carries over. The
        // order is that of TearDown followed by SetUp.
        link.reset();
        ExitUsb();
        RemoteUsb_Init(&callbacks);
        host = UsbLib_FindHost(kId);
        TestFramework::Present(host, info);
    }
}

TEST_F(RemoteUsbTest, ARefusedHandshakeEndsWithThePeersValue)
{
    OpenAndArrive();
    std::string request = ReadPeer(20);
    // The text of the connect request is read and dropped; its content is checked in Connect.
    ReadPeer(Get32(request, 16));
    SendPeer(Header(REMOTEDEVICE_MSG_USB_CONNECT, 7, 16) + std::string(16, 'u'));
    EXPECT_TRUE(RunUntil([&] { return link->closes == 1; }));
    EXPECT_EQ(link->closeReason, REMOTEDEVICE_CLOSE_PEER_ERROR);
    // The value in the peer's reply, 7 instead of 10, is passed on as the close code.
    EXPECT_EQ(link->closeCode, 7);
}

TEST_F(RemoteUsbTest, ADeviceBackOnItsPortWithinTheGracePeriodKeepsTheStream)
{
    Connect();
    EXPECT_EQ(RemoteUsb_DeviceRemoved(kId), 0);
    // An id that no connection holds is answered with 5 and leaves the stream alone.
    EXPECT_EQ(RemoteUsb_DeviceRemoved(kId + 1), 5);
    EXPECT_EQ(ReadPeer(4), Le32(REMOTEUSB_MSG_DISCONNECTED));
    // A reset while the device is away changes nothing; the stream goes on.
    SendPeer(Le32(REMOTEUSB_MSG_RESET));
    // The device shows up on the same port: it is claimed again.
    callbacks.devicesChanged(host);
    // The claim may be queued some turns later, so opening is tried until one is there.
    EXPECT_TRUE(RunUntil([&] { return OpenClaimed(); }));
    RemoteUsb_DeviceArrived(&info);
    // The message is its type and the length of the device text, which is read next.
    std::string back = ReadPeer(8);
    ASSERT_EQ(back.size(), 8u);
    EXPECT_EQ(Get32(back, 0), (uint32)REMOTEUSB_MSG_DEVICE_BACK);
    EXPECT_NE(ReadPeer(Get32(back, 4)).find("vid:1234"), std::string::npos);
    // The stream still serves: a vendor request on the default pipe reaches the device.
    SendPeer(Submit(0, 8, SetupPacket(0xc0, 1, 0, 0, 0), 0, 1));
    EXPECT_TRUE(RunUntil([&] { return framework.calls.back() == "submit 0"; }));
    // The state is fetched only now, because the device was opened anew after its return.
    auto *state = static_cast<UsbgDevice *>(UsbLib_FindDevice(host, kId)->backendState);
    // URBs of the default pipe hang on the device's own list, not on an interface record, so
    // InFlight would not find them.
    framework.DeliverLate(UsbgUrbOfLinks(state->platform.inFlight.next), USB_URB_STATUS_SUCCESS);
    EXPECT_EQ(ReadCompletion().index, 1u);
    EXPECT_EQ(link->closes, 0);
}

TEST_F(RemoteUsbTest, AMigrationReconnectsAndResendsWhatThePeerDidNotReceive)
{
    Connect();
    // Seven vendor requests complete; the peer acknowledges up to 3 with its last submit.
    auto *state = static_cast<UsbgDevice *>(UsbLib_FindDevice(host, kId)->backendState);
    for (uint64 i = 1; i <= 7; i++) {
        // Nine bytes are the setup packet and one byte of data. Submits 1 to 6 acknowledge nothing
        // and the seventh acknowledges 3, so completions 4 to 7 are still unconfirmed.
        SendPeer(Submit(0, 9, SetupPacket(0xc0, 1, (uint16)i, 0, 1), 0, i, i == 7 ? 3 : 0));
        ASSERT_TRUE(RunUntil([&] { return state->platform.inFlight.next != &state->platform.inFlight; }));
        UsbUrb *urb = UsbgUrbOfLinks(state->platform.inFlight.next);
        // The digit, stored right after the setup packet, tells the resent completions apart.
        urb->buffer[8] = (uint8)('0' + i);
        urb->actualLength = 9;
        framework.DeliverLate(urb, USB_URB_STATUS_SUCCESS);
        EXPECT_EQ(ReadCompletion().index, i);
    }
    // The fixed part is 48 bytes with the host name at its start; the path of the VM follows with
    // its terminating zero.
    std::string migration(48, '\0');
    memcpy(&migration[0], "server.example", 14);
    memcpy(&migration[46], "t", 1);
    migration += "/vms/a.rux";
    migration += '\0';
    SendPeer(Le32(REMOTEUSB_MSG_MIGRATE) + Le32((uint32)migration.size()) + migration);
    EXPECT_TRUE(RunUntil([&] {
        return log.text().find("Init Roamlift to host:server.example vm:/vms/a.rux") !=
               std::string::npos;
    }));

    // The new connection: the reconnect handshake carries the stream's state.
    AsyncSocket *socket = NewSocket();
    RemoteUsb_Connected(socket, device, TRUE);
    std::string header = ReadPeer(20);
    ASSERT_EQ(header.size(), 20u);
    EXPECT_EQ(Get32(header, 8), (uint32)REMOTEDEVICE_MSG_USB_RECONNECT);
    EXPECT_EQ(Get32(header, 16), 280u);
    std::string body = ReadPeer(280);
    ASSERT_EQ(body.size(), 280u);
    EXPECT_EQ(Get32(body, 0), 7u);  // last submit on endpoint index 0
    EXPECT_EQ(Get32(body, 256), 0u);
    // The 16 bytes given when the connection was accepted end the body: 264 + 16 = 280.
    EXPECT_EQ(body.substr(264), std::string(16, 'u'));
    // The peer now reports completion 5 as its last. That overrides the older 3, so 6 and 7 are
    // sent again, but not 4 and 5.
    SendPeer(Le64(5));
    Done six = ReadCompletion();
    Done seven = ReadCompletion();
    EXPECT_EQ(six.index, 6u);
    EXPECT_EQ(six.data.substr(8), "6");
    EXPECT_EQ(seven.index, 7u);
    EXPECT_EQ(link->closes, 0);
    // The device is ended before the socket it uses is closed.
    RemoteDevice_Abort(device, REMOTEDEVICE_CLOSE_LOCAL, 0);
    AsyncSocket_Close(socket);
    close(firstPeer);
}

TEST_F(RemoteUsbTest, AReconnectReplyAheadOfTheCompletionsIsRefused)
{
    Connect();
    AsyncSocket *socket = NewSocket();
    RemoteUsb_Connected(socket, device, TRUE);
    // This takes the whole handshake, 20 bytes of header and 280 of body.
    ReadPeer(300);
    // Nothing has completed on this stream, so a peer that claims to have received completion 1 is
    // out of range.
    SendPeer(Le64(1));
    EXPECT_TRUE(RunUntil([&] { return link->closes == 1; }));
    EXPECT_EQ(link->closeReason, REMOTEDEVICE_CLOSE_PEER_ERROR);
    AsyncSocket_Close(socket);
    close(firstPeer);
}

TEST_F(RemoteUsbTest, ADeviceThatStaysAwayEndsTheConnectionAfterTheGracePeriod)
{
    // The delay has to be set before RemoteUsb_Init, so the instance from SetUp is shut down and
    // started again with the preference in place.
    ExitUsb();
    Preference_Init();
    Preference_SetFromString("usb.remoteDevice.reconnectDelay=1000", TRUE);
    RemoteUsb_Init(&callbacks);
    Preference_Exit();
    host = UsbLib_FindHost(kId);
    TestFramework::Present(host, info);
    Connect();
    EXPECT_EQ(RemoteUsb_DeviceRemoved(kId), 0);
    EXPECT_EQ(ReadPeer(4), Le32(REMOTEUSB_MSG_DISCONNECTED));
    // No devicesChanged call and no arrival follow, so the delay runs out. It must stay below the
    // 10 seconds that RunUntil waits.
    EXPECT_TRUE(PeerSeesEnd());
    EXPECT_EQ(link->closes, 1);
    EXPECT_EQ(link->closeReason, REMOTEDEVICE_CLOSE_LOCAL);
    EXPECT_TRUE(log.contains("REM-USB: Finalizing disconnect of device 0x120000012345678\n"));
}

}  // namespace
