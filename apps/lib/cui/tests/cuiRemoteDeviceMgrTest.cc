// Client devices lent to a remote VM: tickets asked of a local daemon stand-in, the server's
// daemon a second stand-in that hands the "remoteDevice" service to the remote-device peer,
// and an ISO image and a floppy image opened here.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aioMgr.h"
#include "cnxPeer.h"
#include "cuiAuthdTicketing.h"
#include "cuiHostFixture.h"
#include "cuiRemoteDeviceMgr.h"
#include "cuiStubDeviceMgr.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgr.h"
#include "logCapture.h"
#include "poll.h"
#include "remoteDevice.h"
#include "ssl.h"
#include "vmdeviceCdrom.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceFloppy.h"

namespace cui {

// The manager's library notifications and tables, for what no connection can make happen.
struct RemoteDeviceMgrTestAccess {
    static void Insert(RemoteDeviceMgr &mgr, RemoteDevice *handle, const utf::string &key,
                       AbortSlot abort)
    {
        RemoteDeviceMgr::DeviceEntry entry;
        entry.key = key;
        entry.abort = abort;
        mgr.mConnections[handle] = entry;
        mgr.mHandles[key] = handle;
    }
    static void *NewData(RemoteDeviceMgr *mgr, RemoteDevice *handle)
    {
        return new RemoteDeviceMgr::CallbackData{mgr, handle};
    }
    static void Disconnected(void *data, int reason, int code)
    {
        RemoteDeviceMgr::OnDisconnected(data, reason, code);
    }
    static RemoteDeviceCloseFn CloseFn() { return &RemoteDeviceMgr::OnDisconnected; }
    static RemoteDeviceConnectedFn ConnectedFn() { return &RemoteDeviceMgr::OnConnected; }
    static void Ticket(RemoteDeviceMgr &mgr, const VMTicket &ticket, int type, AbortSlot abort)
    {
        auto request = std::make_shared<RemoteDeviceMgr::Request>();
        request->entry.key = "ide0:0";
        request->entry.abort = abort;
        mgr.OnTicketAcquired(ticket, "/vm/a.rux", "ide0:0", type, false, "", request);
    }
};

}  // namespace cui

namespace {

using namespace ombrix::test;
using cui::vmdevice::Device;

const char kTicket[] = "TKT-1";

// A VM on a remote server as far as the manager sees it: its devices and its tickets.
class RemoteVM : public cui::VM {
public:
    RemoteVM(cui::Host *host, cui::test::AuthdTicketing *ticketing) : VM("/vm/#remote/")
    {
        SetTicketing(std::unique_ptr<cui::VMTicketing>(ticketing));
        auto devices = std::make_unique<ombrix::test::StubDeviceMgr>();
        devices->SetHost(host);
        SetDeviceMgr(std::move(devices));
    }
};

// How one connection ended up: each slot's calls and the last error.
struct Outcome {
    int done = 0, aborts = 0, disconnects = 0;
    bool cancelled = false;
    std::string error;

    cui::DoneSlot Done()
    {
        return [this] { done++; };
    }
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborts++;
            cancelled = c;
            error = e.what();
        };
    }
    cui::AbortSlot Disconnect()
    {
        return [this](bool c, const cui::Error &e) {
            disconnects++;
            cancelled = c;
            error = e.what();
        };
    }
    int Ends() const { return aborts + disconnects; }
};

class CuiRemoteDeviceMgrTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        signal(SIGPIPE, SIG_IGN);
        AIOMgr_Init();
        SSL_Init(NULL, NULL, NULL);
        iso = dir.file("disc.iso");
        dir.write("content.bin", std::string(40000, 'c') + "end");
        ASSERT_EQ(0, system(("xorriso -as mkisofs -quiet -V DISC -o '" + iso + "' '" +
                             dir.file("content.bin") + "' >/dev/null 2>&1")
                                .c_str()));
        floppyImage = dir.write("floppy.img", std::string(1474560, '\0'));
        ticketing = new cui::test::AuthdTicketing("alice", "secret", "/vm/a.rux");
        thumbprint = OpensslThumbprint(PeerFile("testcert.pem"));
        ticketing->SetThumbprint(thumbprint);
        vm = std::make_unique<RemoteVM>(Local(), ticketing);
        cui::DeviceMgr *devices = vm->GetDeviceMgr();
        auto *ctlr = dynamic_cast<cui::vmdevice::Controller *>(
            devices->GetDeviceList(Device::TYPE_IDE_CTLR)->AddDevice());
        ASSERT_NE(nullptr, ctlr);
        auto *cdrom = new cui::vmdevice::CDROM(ctlr);
        ctlr->AddDevice(cdrom);
        cdKey = cdrom->GetKey().c_str();
        cdNode = cdrom->GetNodeName().c_str();
        cui::vmdevice::DeviceListBase *floppies = devices->GetDeviceList(Device::TYPE_FLOPPY).Get();
        floppies->AddDevice()->SetKey("8000");
        floppies->AddDevice()->SetKey("8001");
        mgr = std::make_unique<cui::RemoteDeviceMgr>(vm.get());
    }
    void TearDown() override
    {
        mgr.reset();
        RunUntil([] { return false; }, std::chrono::milliseconds(50));
        vm.reset();
        server.reset();
        CnxResetAuthdPath();
        AIOMgr_Exit();
        CuiHostModelTest::TearDown();
    }

    // The server's daemon, handing "remoteDevice" to the peer with these options, and the
    // local daemon that gives its ticket.
    void StartServer(const std::vector<std::string> &peerOptions,
                     const std::string &ticket = kTicket)
    {
        std::vector<std::string> args = {"--listen",    "--ssl",
                                         "--cert",      PeerFile("testcert.pem"),
                                         "--key",       PeerFile("testkey.pem"),
                                         "--ticket",    ticket + ",127.0.0.1,1",
                                         "--dudo-peer", DUDO_PEER,
                                         "--peer-arg",  "--log",
                                         "--peer-arg",  dir.file("peerlog")};
        for (const std::string &o : peerOptions) {
            args.insert(args.end(), {"--peer-arg", o});
        }
        server = std::make_unique<PeerProcess>(args);
        ASSERT_GT(server->port(), 0);
        std::string local = "--user alice:secret --ticket " + std::string(kTicket) + ",127.0.0.1," +
                            std::to_string(server->port());
        CnxResetAuthdPath();
        Cnx_SetAuthdPath(WriteLocalDaemon(dir, local, "authdlog").c_str());
    }
    bool RunUntil(const std::function<bool()> &done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            Poll_LoopTimeout(FALSE, nullptr, POLL_CLASS_MAIN, 10000);
        }
        return true;
    }
    void Connect(const std::string &key, bool isFile, const std::string &name, Outcome &o)
    {
        mgr->Connect(key.c_str(), isFile, name.c_str(), o.Done(), o.Abort(), o.Disconnect());
    }
    std::string PeerLog(const std::string &text) { return WaitForText(dir.file("peerlog"), text); }
    std::string Dd(long sector)
    {
        std::string out = dir.file("dd.bin");
        std::string cmd = "dd if='" + iso + "' of='" + out +
                          "' bs=2048 skip=" + std::to_string(sector) + " count=1 status=none";
        EXPECT_EQ(0, system(cmd.c_str()));
        return ReadFile(out);
    }

    TempDir dir;
    std::string iso, floppyImage, cdKey, cdNode, thumbprint;
    cui::test::AuthdTicketing *ticketing = nullptr;
    std::unique_ptr<RemoteVM> vm;
    std::unique_ptr<cui::RemoteDeviceMgr> mgr;
    std::unique_ptr<PeerProcess> server;
};

TEST_F(CuiRemoteDeviceMgrTest, TheISOsSectorReadByTheServerEqualsTheImage)
{
    ASSERT_NO_FATAL_FAILURE(
        StartServer({"--cdrom-read", "16", "--data-out", dir.file("sector.bin")}));
    Outcome o;
    Connect(cdKey, true, iso, o);
    EXPECT_EQ(1, o.done);
    EXPECT_TRUE(mgr->HasDevice(cdKey.c_str()));
    cui::RemoteDeviceMgr::DeviceInfo info = mgr->GetDeviceInfo(cdKey.c_str());
    EXPECT_EQ(iso, info.clientPath.c_str());
    EXPECT_TRUE(info.isFile);

    // The peer reads, then hangs up: the end goes to the disconnect slot.
    ASSERT_TRUE(RunUntil([&] { return o.Ends() == 1; }));
    EXPECT_EQ(1, o.disconnects);
    EXPECT_TRUE(o.cancelled);
    EXPECT_EQ("Remote device disconnected: the server requested disconnection", o.error);
    EXPECT_FALSE(mgr->HasDevice(cdKey.c_str()));
    std::string log = PeerLog("CDROM");
    EXPECT_NE(std::string::npos, log.find("HELLO " + cdNode + "\n")) << log;
    EXPECT_NE(std::string::npos, log.find("CDROM status 1975 length 2048")) << log;
    std::string sector = ReadFile(dir.file("sector.bin"));
    EXPECT_EQ(2048u, sector.size());
    EXPECT_TRUE(sector == Dd(16));
    EXPECT_TRUE(FileHasLine(dir.file("authdlog"), "USER alice"));
    EXPECT_EQ(0, o.aborts);
}

TEST_F(CuiRemoteDeviceMgrTest, DisconnectEndsAsACancelledClientRequest)
{
    ASSERT_NO_FATAL_FAILURE(StartServer({}));
    Outcome o;
    Connect(cdKey, true, iso, o);
    ASSERT_EQ(1, o.done);
    PeerLog("HELLO");

    // A second connect changes nothing; an unknown key is not disconnected.
    Outcome again;
    Connect(cdKey, true, "/other.iso", again);
    EXPECT_EQ(1, again.aborts);
    EXPECT_FALSE(again.cancelled);
    EXPECT_EQ("This device is already connected", again.error);
    EXPECT_EQ(iso, mgr->GetDeviceInfo(cdKey.c_str()).clientPath.c_str());
    mgr->Disconnect("8001");
    EXPECT_TRUE(mgr->HasDevice(cdKey.c_str()));

    mgr->Disconnect(cdKey.c_str());
    ASSERT_TRUE(RunUntil([&] { return o.Ends() == 1; }));
    EXPECT_EQ(1, o.disconnects);
    EXPECT_TRUE(o.cancelled);
    EXPECT_EQ("Remote device disconnected: the client requested disconnection", o.error);
    EXPECT_FALSE(mgr->HasDevice(cdKey.c_str()));
    EXPECT_NE(std::string::npos, PeerLog("MSG 1").find("MSG 1 0 0"));
    EXPECT_EQ(0, again.done + again.disconnects);
}

TEST_F(CuiRemoteDeviceMgrTest, APeerThatDiesEndsInTheDisconnectSlotNotCancelled)
{
    struct Case {
        const char *name;
        std::vector<std::string> peer;
        bool kill;
    };
    const std::vector<Case> cases = {
        {"killed", {"--log-pid"}, true},
        {"hang-up mid-read", {"--cdrom-read", "16", "--hang-up-after-read"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(dir.file("peerlog").c_str());
        ASSERT_NO_FATAL_FAILURE(StartServer(c.peer));
        Outcome o;
        Connect(cdKey, true, iso, o);
        ASSERT_EQ(1, o.done);
        if (c.kill) {
            std::string log = PeerLog("HELLO");
            size_t at = log.find("PID ");
            ASSERT_NE(std::string::npos, at) << log;
            ASSERT_EQ(0, kill(atoi(log.c_str() + at + 4), SIGKILL));
        }
        ASSERT_TRUE(RunUntil([&] { return o.Ends() == 1; }));
        EXPECT_EQ(1, o.disconnects);
        EXPECT_FALSE(o.cancelled);
        EXPECT_EQ("Remote device disconnected: a connection error occured", o.error);
        EXPECT_FALSE(mgr->HasDevice(cdKey.c_str()));
    }
}

TEST_F(CuiRemoteDeviceMgrTest, FloppiesConnectUnderTheirIndexFromAnImage)
{
    ASSERT_NO_FATAL_FAILURE(StartServer({"--send-close"}));
    Outcome o;
    Connect("8001", true, floppyImage, o);
    EXPECT_EQ(1, o.done);
    ASSERT_TRUE(RunUntil([&] { return o.Ends() == 1; }));
    EXPECT_EQ(1, o.disconnects);
    EXPECT_TRUE(o.cancelled);
    EXPECT_NE(std::string::npos, PeerLog("HELLO").find("HELLO floppy1\n"));
}

// Failures before the connection is up: the abort slot once, and no trace.
TEST_F(CuiRemoteDeviceMgrTest, FailuresBeforeTheConnectionReachTheAbortSlotOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartServer({}));
    const std::string busy =
        "Could not connect to device. It is being used by another "
        "virtual machine or some other program.";
    struct Case {
        const char *name;
        std::string key, local;
        std::string host, thumbprint;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"USB string that cannot be read", "USB:vid:10000", "", "", "",
         "Could not find local USB device"},
        {"no local USB device matches", "USB:vid:ffff pid:ffff", "", "", "", busy},
        {"USB string with an empty id", "USB:vid:0x", "", "", "",
         "Could not find local USB device"},
        {"empty USB string", "USB:", "", "", "", busy},
        {"missing image", cdKey, dir.file("none.iso"), "", "",
         "Could not connect to \"" + dir.file("none.iso") +
             "\". It is being used by another "
             "virtual machine or some other program."},
        {"host of 512 bytes", cdKey, iso, std::string(512, 'h'), "",
         "The server's connection data cannot be used."},
        {"thumbprint of 61 bytes", cdKey, iso, "", std::string(61, 'A'),
         "The server's connection data cannot be used."},
        {"host of 511 bytes", cdKey, iso, std::string(511, 'h'), "",
         "Remote device disconnected: a connection error occured"},
        {"key of no drive", "ide7:7", iso, "", "",
         "The virtual machine has no CD/DVD or floppy drive \"ide7:7\"."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ticketing->SetHost(c.host);
        ticketing->SetThumbprint(c.thumbprint.empty() ? thumbprint : c.thumbprint);
        Outcome o;
        Connect(c.key, true, c.local, o);
        ASSERT_TRUE(RunUntil([&] { return o.Ends() > 0; }));
        RunUntil([] { return false; }, std::chrono::milliseconds(20));
        EXPECT_EQ(1, o.aborts);
        EXPECT_EQ(0, o.done + o.disconnects);
        EXPECT_FALSE(o.cancelled);
        EXPECT_EQ(c.error, o.error);
        EXPECT_FALSE(mgr->HasDevice(c.key.c_str()));
    }
    EXPECT_EQ(std::string::npos, ReadFile(dir.file("peerlog")).find("HELLO"));
}

// A thumbprint that fits is checked whole: one character more than the server's is refused.
TEST_F(CuiRemoteDeviceMgrTest, AThumbprintThatFitsIsCheckedWhole)
{
    ASSERT_NO_FATAL_FAILURE(StartServer({}));
    ASSERT_EQ(59u, thumbprint.size());
    struct Case {
        std::string thumbprint;
        bool up;
    };
    const std::vector<Case> cases = {{thumbprint + "0", false}, {thumbprint, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.thumbprint);
        ticketing->SetThumbprint(c.thumbprint);
        Outcome o;
        Connect(cdKey, true, iso, o);
        EXPECT_EQ(c.up ? 1 : 0, o.done);
        EXPECT_EQ(c.up ? 0 : 1, o.aborts);
        EXPECT_EQ(c.up, mgr->HasDevice(cdKey.c_str()));
    }
}

// While the server forbids tickets a connection asks for none and fails as an error; once
// they are allowed again the same device connects.
TEST_F(CuiRemoteDeviceMgrTest, NoTicketIsAskedWhileTicketsAreForbidden)
{
    ASSERT_NO_FATAL_FAILURE(StartServer({}));
    ticketing->SetAllowed(false);
    Outcome refused;
    Connect(cdKey, true, iso, refused);
    EXPECT_EQ(1, refused.aborts);
    EXPECT_EQ(0, refused.done + refused.disconnects);
    EXPECT_FALSE(refused.cancelled);
    EXPECT_EQ("The server does not allow connections to this virtual machine at the moment.",
              refused.error);
    EXPECT_EQ(0, ticketing->acquired);
    EXPECT_FALSE(mgr->HasDevice(cdKey.c_str()));

    ticketing->SetAllowed(true);
    Outcome o;
    Connect(cdKey, true, iso, o);
    ASSERT_TRUE(RunUntil([&] { return o.done + o.Ends() > 0; }));
    EXPECT_EQ(1, o.done) << o.error;
    EXPECT_EQ(1, ticketing->acquired);
    EXPECT_EQ(1, refused.aborts) << "the refused request stays ended";
}

TEST_F(CuiRemoteDeviceMgrTest, TicketAndLoginRefusalsReachTheAbortSlot)
{
    struct Case {
        const char *name;
        std::string serverTicket;
        std::string password;
        bool reachesAuthd;
    };
    const std::vector<Case> cases = {
        {"no ticket for a wrong password", kTicket, "wrong", false},
        {"the server refuses the ticket", "OTHER", "secret", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartServer({}, c.serverTicket));
        auto *refused = new cui::test::AuthdTicketing("alice", c.password, "/vm/a.rux");
        RemoteVM other(Local(), refused);
        other.GetDeviceMgr()->GetDeviceList(Device::TYPE_FLOPPY)->AddDevice()->SetKey("8000");
        cui::RemoteDeviceMgr own(&other);
        Outcome o;
        own.Connect("8000", true, floppyImage.c_str(), o.Done(), o.Abort(), o.Disconnect());
        ASSERT_TRUE(RunUntil([&] { return o.Ends() > 0; }));
        EXPECT_EQ(1, o.aborts);
        EXPECT_EQ(0, o.done + o.disconnects);
        EXPECT_FALSE(o.cancelled);
        EXPECT_FALSE(own.HasDevice("8000"));
        if (c.reachesAuthd) {
            EXPECT_EQ("Remote device disconnected: a connection error occured", o.error);
        }
    }
}

TEST_F(CuiRemoteDeviceMgrTest, DestroyingTheManagerClosesItsConnectionsAndCallsNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartServer({}));
    Outcome o;
    Connect(cdKey, true, iso, o);
    ASSERT_EQ(1, o.done);
    PeerLog("HELLO");
    mgr.reset();
    // The close message goes out, the peer leaves, and the late end calls nothing.
    EXPECT_TRUE(
        RunUntil([&] { return ReadFile(dir.file("peerlog")).find("END") != std::string::npos; }));
    EXPECT_NE(std::string::npos, ReadFile(dir.file("peerlog")).find("MSG 1 0 0"));
    RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(0, o.Ends());
}

// The ends the library reports, by reason and code.
TEST_F(CuiRemoteDeviceMgrTest, EveryDisconnectReasonHasItsTextAndCancelledFlag)
{
    struct Case {
        int reason, code;
        bool cancelled;
        const char *text;
    };
    const std::vector<Case> cases = {
        {0, 0, true, "the client requested disconnection"},
        {1, 0, true, "the server requested disconnection"},
        {2, 1, true, "a connection error occured"},
        {2, 4, false, "a connection error occured"},
        {3, 8, false, "an error occured while sending data"},
        {4, 2, false, "an error occured while receiving data"},
        {9, 0, false, "a connection error occured"},
        {-1, 0, false, "a connection error occured"},
    };
    static char handleBytes[1];
    RemoteDevice *fake = reinterpret_cast<RemoteDevice *>(handleBytes);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        Outcome o;
        cui::RemoteDeviceMgrTestAccess::Insert(*mgr, fake, "ide0:0", o.Disconnect());
        ASSERT_TRUE(mgr->HasDevice("ide0:0"));
        cui::RemoteDeviceMgrTestAccess::Disconnected(
            cui::RemoteDeviceMgrTestAccess::NewData(mgr.get(), fake), c.reason, c.code);
        EXPECT_EQ(1, o.disconnects);
        EXPECT_EQ(c.cancelled, o.cancelled);
        EXPECT_EQ(std::string("Remote device disconnected: ") + c.text, o.error);
        EXPECT_FALSE(mgr->HasDevice("ide0:0"));
    }
    // An end for a handle without an entry, or after the manager, only frees its data.
    cui::RemoteDeviceMgrTestAccess::Disconnected(
        cui::RemoteDeviceMgrTestAccess::NewData(mgr.get(), fake), 0, 0);
    void *late = cui::RemoteDeviceMgrTestAccess::NewData(mgr.get(), fake);
    mgr.reset();
    cui::RemoteDeviceMgrTestAccess::Disconnected(late, 0, 0);
}

TEST_F(CuiRemoteDeviceMgrTest, AnOpenRequestOfTypeThreeIsRefused)
{
    cui::VMTicket ticket;
    ticket.host = "server.example";
    ticket.userName = kTicket;
    ASSERT_TRUE(EncryptedPassword_Set(kTicket, sizeof kTicket, &ticket.password));
    Outcome o;
    cui::RemoteDeviceMgrTestAccess::Ticket(*mgr, ticket, REMOTEDEVICE_CDROM_PASSTHROUGH, o.Abort());
    EXPECT_EQ(1, o.aborts);
    EXPECT_FALSE(o.cancelled);
    EXPECT_FALSE(mgr->HasDevice("ide0:0"));

    // A password that cannot be decrypted is refused as well.
    cui::VMTicket empty;
    empty.host = "server.example";
    Outcome none;
    cui::RemoteDeviceMgrTestAccess::Ticket(*mgr, empty, REMOTEDEVICE_CDROM_IMAGE, none.Abort());
    EXPECT_EQ(1, none.aborts);
    EXPECT_EQ("The server's connection data cannot be used.", none.error);
}

// A connection that comes up after its manager is gone is closed, and nothing is called.
TEST_F(CuiRemoteDeviceMgrTest, AConnectionUpAfterTheManagerIsClosedAtOnce)
{
    RemoteDeviceSpec spec = {REMOTEDEVICE_CDROM_IMAGE, iso.c_str(), NULL, 0, NULL};
    RemoteDevice *device = RemoteDevice_GetOps(&spec);
    ASSERT_NE(nullptr, device);
    void *data = cui::RemoteDeviceMgrTestAccess::NewData(mgr.get(), device);
    mgr.reset();
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    RemoteDeviceConnectInfo info = {};
    info.kind = REMOTEDEVICE_CONNECT_SOCKET;
    info.name = "ide0:0";
    info.socket = fds[0];
    RemoteDevice_Open(&info, device, cui::RemoteDeviceMgrTestAccess::CloseFn(),
                      cui::RemoteDeviceMgrTestAccess::ConnectedFn(), data);
    // The hello, then at once the close message.
    std::string got;
    ASSERT_TRUE(RunUntil([&] {
        char buf[256];
        ssize_t n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            got.append(buf, n);
        }
        return got.size() >= 20 + 7 + 20;
    }));
    EXPECT_EQ(1, (int)(unsigned char)got[27 + 8]);  // type 1: close
    close(fds[1]);
    RunUntil([] { return false; }, std::chrono::milliseconds(50));
}

}  // namespace
