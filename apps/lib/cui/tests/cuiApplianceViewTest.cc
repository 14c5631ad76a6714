// The appliance view of a VM the host services manage: its settings from the configuration
// file, the change signal, and the reachability probe against sockets of the test on
// 127.0.0.1 (accepting, refusing, never accepting) at the address the VM process reports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cuiApplianceView.h"
#include "cuiRunningVMFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"

namespace {

using cui::ApplianceView;

// A TCP socket on 127.0.0.1; listening with the given backlog unless negative.
class LoopbackSocket {
public:
    explicit LoopbackSocket(int backlog)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || bind(fd, (sockaddr *)&addr, sizeof addr) != 0 ||
            getsockname(fd, (sockaddr *)&addr, &len) != 0 ||
            (backlog >= 0 && listen(fd, backlog) != 0)) {
            Close();
            return;
        }
        port = ntohs(addr.sin_port);
    }
    ~LoopbackSocket() { Close(); }
    void Close()
    {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    // A client connected to this socket, blocking until the handshake is done.
    int ConnectClient() const
    {
        int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (client >= 0 && connect(client, (sockaddr *)&addr, sizeof addr) != 0) {
            close(client);
            client = -1;
        }
        return client;
    }

    int fd = -1;
    int port = 0;
};

class CuiApplianceViewTest : public CuiRunningVMTest {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        CuiRunningVMTest::SetUp();
    }
    void TearDown() override
    {
        vm.reset();
        CuiRunningVMTest::TearDown();
    }
    // The VM object with its guest aspect; its process runs when an address is reported.
    void Start(const std::string &guestIP, const std::string &cfgLines)
    {
        std::vector<std::string> switches;
        if (!guestIP.empty()) {
            switches.push_back("ombrix.test.guestIP=" + guestIP);
        }
        ASSERT_NO_FATAL_FAILURE(ManageVM(switches, cfgLines));
        if (!guestIP.empty()) {
            ASSERT_NO_FATAL_FAILURE(PowerOn());
        }
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<cui::VM>(params);
        view = vm->GetApplianceView();
        ASSERT_NE(nullptr, view);
        view->stateChanged.connect([this] { stateChanges++; });
        view->changed.connect([this] { changes++; });
    }
    static std::string PortLine(int port)
    {
        return "applianceView.port = \"" + std::to_string(port) + "\"\n";
    }
    // A node of a VM that is not running, as its configuration would set it.
    void SetNode(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + rel).c_str(), value.c_str())) << rel;
    }
    // Starts a probe and waits for it to end; its state.
    int Probe()
    {
        int before = stateChanges;
        view->Connect();
        EXPECT_EQ(before + 1, stateChanges);
        EXPECT_EQ(ApplianceView::PROBE_PENDING, view->GetState());
        EXPECT_TRUE(RunUntil([&] { return stateChanges == before + 2; }));
        return view->GetState();
    }

    ombrix::test::TestDlgMgr dialogs;
    std::unique_ptr<cui::VM> vm;
    ApplianceView *view = nullptr;
    int stateChanges = 0;
    int changes = 0;
};

TEST_F(CuiApplianceViewTest, SettingsComeFromTheConfigurationAndEveryChangeIsAnnounced)
{
    ASSERT_NO_FATAL_FAILURE(Start("",
                                  "applianceView.enabled = \"TRUE\"\n"
                                  "applianceView.showAtPowerOn = \"TRUE\"\n"
                                  "applianceView.coverPage.author = \"Ann\"\n"
                                  "applianceView.coverPage.version = \"2.1\"\n"
                                  "applianceView.coverPage.text = \"Hello\"\n"
                                  "applianceView.coverPage.logo = \"logo.png\"\n"));
    EXPECT_TRUE(view->IsEnabled());
    EXPECT_FALSE(view->IsInternal());
    EXPECT_TRUE(view->GetShowAtPowerOn());
    EXPECT_EQ(80, view->GetPort());
    EXPECT_EQ(utf::string("Ann"), view->GetAuthor());
    EXPECT_EQ(utf::string("2.1"), view->GetVersion());
    EXPECT_EQ(utf::string("Hello"), view->GetText());
    EXPECT_EQ(utf::string("logo.png"), view->GetLogo());
    EXPECT_EQ(ApplianceView::PROBE_PENDING, view->GetState());

    struct Case {
        const char *node;
        const char *value;
        bool hasName;
    } cases[] = {
        {"coverPage/text", "Bye", false}, {"coverPage/name", "Web", true},
        {"coverPage/name", " ", true},    {"coverPage/name", "", false},
        {"internal", "1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node + std::string("=") + c.value);
        int before = changes;
        ASSERT_EQ(
            DUDO_S_OK,
            Dudo_Set(ctx, (vmRoot + "rux/cfgState/val/applianceView/" + c.node).c_str(), c.value));
        ASSERT_TRUE(RunUntil([&] { return changes > before; }));
        EXPECT_EQ(c.hasName, view->HasName());
    }
    EXPECT_TRUE(view->IsInternal());
}

TEST_F(CuiApplianceViewTest, WithoutAnAddressTheProbeFailsAtOnceAndOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start("", ""));
    view->Connect();
    EXPECT_EQ(ApplianceView::PROBE_UNREACHABLE, view->GetState());
    EXPECT_EQ(1, stateChanges);
}

// Ports outside 1-65535 open no socket: the state is final at once.
TEST_F(CuiApplianceViewTest, PortsOutsideTheRangeOpenNoSocket)
{
    ASSERT_NO_FATAL_FAILURE(Start("", ""));
    ASSERT_NO_FATAL_FAILURE(SetNode("guest/guestInfo/config/ip", "127.0.0.1"));
    for (int port : {0, -1, 70000, 65536}) {
        SCOPED_TRACE(port);
        ASSERT_NO_FATAL_FAILURE(
            SetNode("rux/cfgState/val/applianceView/port", std::to_string(port)));
        int before = stateChanges;
        view->Connect();
        EXPECT_EQ(ApplianceView::PROBE_UNREACHABLE, view->GetState());
        EXPECT_EQ(before + 1, stateChanges);
    }
}

// The guest reports the address: only a numeric IPv4 address is probed. Anything else is
// no address, refused at once without a name lookup on the main loop ("localhost" and the
// short form "127.1" would reach the listener through one).
TEST_F(CuiApplianceViewTest, OnlyANumericGuestAddressIsProbed)
{
    LoopbackSocket listener(8);
    ASSERT_GT(listener.port, 0);
    ASSERT_NO_FATAL_FAILURE(Start("", PortLine(listener.port)));
    struct Case {
        const char *address;
        bool probed;
    } cases[] = {
        {"127.0.0.1", true},
        {"localhost", false},
        {"127.1", false},
        {"server.example", false},
        {"", false},
        {"1.2.3.4; rm", false},
        {"http://x", false},
        {"127.0.0.1 x", false},
        {"2001:db8::1", false},
        {"::1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_NO_FATAL_FAILURE(SetNode("guest/guestInfo/config/ip", c.address));
        if (c.probed) {
            EXPECT_EQ(ApplianceView::PROBE_REACHED, Probe());
            continue;
        }
        int before = stateChanges;
        view->Connect();
        EXPECT_EQ(ApplianceView::PROBE_UNREACHABLE, view->GetState());
        EXPECT_EQ(before + 1, stateChanges);
    }
}

TEST_F(CuiApplianceViewTest, AListeningGuestPortIsReachedAgainAndAgain)
{
    LoopbackSocket listener(8);
    ASSERT_GT(listener.port, 0);
    ASSERT_NO_FATAL_FAILURE(Start("127.0.0.1", PortLine(listener.port)));
    EXPECT_EQ(ApplianceView::PROBE_REACHED, Probe());
    // Probes may follow each other once one has ended.
    EXPECT_EQ(ApplianceView::PROBE_REACHED, Probe());
}

TEST_F(CuiApplianceViewTest, ARefusedProbeIsUnreachable)
{
    LoopbackSocket closed(-1);
    ASSERT_GT(closed.port, 0);
    int port = closed.port;
    closed.Close();
    ASSERT_NO_FATAL_FAILURE(Start("127.0.0.1", PortLine(port)));
    EXPECT_EQ(ApplianceView::PROBE_UNREACHABLE, Probe());
}

// A listener whose backlog is full drops the probe's handshake: the probe stays pending.
TEST_F(CuiApplianceViewTest, APendingProbeIsNotRestartedAndEndsWithItsView)
{
    LoopbackSocket full(0);
    ASSERT_GT(full.port, 0);
    ASSERT_NO_FATAL_FAILURE(Start("127.0.0.1", PortLine(full.port)));
    int filler = full.ConnectClient();
    ASSERT_GE(filler, 0);
    view->Connect();
    EXPECT_EQ(ApplianceView::PROBE_PENDING, view->GetState());
    EXPECT_EQ(1, stateChanges);
    view->Connect();
    EXPECT_EQ(1, stateChanges);
    // The VM destroys its view, and with it the pending socket: nothing of it is left in the
    // loop once the backlog frees up.
    vm.reset();
    close(filler);
    AwaitLoopPasses();
    EXPECT_EQ(1, stateChanges);
}

}  // namespace
