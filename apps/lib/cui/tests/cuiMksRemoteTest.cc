// The console of a VM on a remote server: the ticket, the console link, and the ticket asked
// again while a dropped link is renewed.
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cnxPeer.h"
#include "cuiAuthdTicketing.h"
#include "cuiCnx.h"
#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiMksFixture.h"
#include "cuiVMTestClock.h"
#include "cuiVMTicketQOR.h"
#include "cuiVMTicketing.h"
#include "cuiQorSession.h"
#include "gmorelCnx.h"
#include "gmorelObject.h"
#include "logCapture.h"
#include "netTestSupport.h"
#include "qorServerPeer.h"
#include "poll.h"
#include "ssl.h"

namespace {

using namespace ombrix::test;

// Tickets on the test's terms: every request is counted and either refused, answered with a
// ticket, or held for the test to finish.
class ScriptedTicketing : public cui::VMTicketing {
public:
    enum Answer { REFUSE, GRANT, HOLD };

    void Acquire(int, AcquireSlot done, cui::AbortSlot abort) override
    {
        asks++;
        switch (answer) {
            case REFUSE:
                abort(false, cui::Error("server.example refused the ticket"));
                break;
            case GRANT: {
                cui::VMTicket ticket;
                ticket.host = "127.0.0.1";
                ticket.port = 1;  // nothing listens there
                ticket.userName = "T";
                EncryptedPassword_Set("T", 2, &ticket.password);
                done(ticket, "/volumes/vm1/vm1.rux");
                break;
            }
            case HOLD:
                heldDone = done;
                heldAbort = abort;
                break;
        }
    }

    Answer answer = REFUSE;
    int asks = 0;
    AcquireSlot heldDone;
    cui::AbortSlot heldAbort;
};

class TicketedVM : public cui::VM {
public:
    TicketedVM(const cui::VMConstructParams &params, cui::VMTicketing *ticketing, cui::Host *host)
        : VM(params), mHost(host)
    {
        if (ticketing != nullptr) {
            SetTicketing(std::unique_ptr<cui::VMTicketing>(ticketing));
        }
    }
    cui::Host *GetHost() const override { return mHost; }
    cui::Host *GetHost() override { return mHost; }

private:
    cui::Host *mHost;
};

class CuiMksRemoteTest : public CuiMksTest {
protected:
    // remote: the VM's connection is not the library's local one.
    void BuildTicketed(bool remote, cui::VMTicketing *ticketing, cui::Host *host = nullptr)
    {
        cui::VMConstructParams params = Params();
        if (remote) {
            params.cnx = &serverCnx;
        }
        Build(true, new TicketedVM(params, ticketing, host));
        mks->busyChanged.connect([this] { busyChanges++; });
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
    static size_t Count(const std::string &text, const std::string &word)
    {
        size_t n = 0;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
            n++;
        }
        return n;
    }
    std::string DialogTexts()
    {
        std::string all;
        for (const auto &d : dialogs.dialogs()) {
            all += std::string(d->text.c_str()) + "\n";
        }
        return all;
    }

    cui::Cnx serverCnx;
    int busyChanges = 0;
};

// The local daemon gives the ticket for the server's daemon; the console service, tried
// through the local daemon first, is the console-service peer; the remote console program is
// the console peer, started here.
class CuiMksRemotePeerTest : public CuiMksRemoteTest {
protected:
    void SetUp() override
    {
        CuiMksRemoteTest::SetUp();
        signal(SIGPIPE, SIG_IGN);
        SSL_Init(NULL, NULL, NULL);
        server = std::make_unique<PeerProcess>(std::vector<std::string>{
            "--listen", "--ssl", "--cert", PeerFile("testcert.pem"), "--key",
            PeerFile("testkey.pem"), "--ticket", "T,127.0.0.1,1", "--dudo-peer", DUDO_PEER});
        ASSERT_GT(server->port(), 0);
        CnxResetAuthdPath();
        std::string local = "--user alice:secret --ticket T,127.0.0.1," +
                            std::to_string(server->port()) + " --dudo-peer " + DUDO_PEER +
                            " --peer-arg --log-pid --peer-arg --log --peer-arg " +
                            dir.file("servicelog");
        Cnx_SetAuthdPath(WriteLocalDaemon(dir, local, "authdlog").c_str());
        Local()->GetHostFS()->SetRemoteMKSPath(DUDO_PEER);
        auto *ticketing = new cui::test::AuthdTicketing("alice", "secret", "/vm/a.rux");
        ticketing->SetThumbprint(OpensslThumbprint(PeerFile("testcert.pem")));
        BuildTicketed(true, ticketing, Local());
    }
    void TearDown() override
    {
        mks.reset();
        vm.reset();
        server.reset();
        CnxResetAuthdPath();
        CuiMksRemoteTest::TearDown();
    }

    TempDir dir;
    std::unique_ptr<PeerProcess> server;
};

// The ticket opens the server's console service, the console program gets that connection
// and its console subtree appears under the VM; destroying the model drops that link at once.
TEST_F(CuiMksRemotePeerTest, ARemoteConsoleAttachesAndItsEndClosesTheLink)
{
    mks->SetAttached(true);
    ASSERT_TRUE(RunUntil([&] { return !mks->IsBusy(); }));
    ASSERT_TRUE(mks->IsAttached()) << DialogTexts();
    // The node may be set before its text arrives.
    ASSERT_TRUE(RunUntil([&] { return Node("peer") == "MKS /vm/a.rux"; })) << Node("peer");
    mks.reset();
    EXPECT_FALSE(IsSet("peer"));
}

// The console service dies: the console's link goes down, a fresh ticket opens a new service
// connection on the server that the running console program takes over, with no time passed
// on the test clock, so the console never reports reconnecting. (The stand-in console answers
// the server's TLS in plain text, so the server drops each renewed link again; the console
// keeps renewing it.)
TEST_F(CuiMksRemotePeerTest, AKilledConsoleServiceIsReconnectedWithAFreshTicket)
{
    ManualClock clock;
    int reconnecting = 0;
    mks->reconnectingChanged.connect([&] { reconnecting++; });
    mks->SetAttached(true);
    ASSERT_TRUE(RunUntil([&] { return !mks->IsBusy(); }));
    ASSERT_TRUE(mks->IsAttached()) << DialogTexts();
    // The server may already have dropped and the console renewed the first link.
    ASSERT_TRUE(RunUntil([&] { return atoi(Node("sockets").c_str()) >= 1; }));
    EXPECT_EQ("1", Node("remote/attemptReconnect"));
    std::string log = WaitForText(dir.file("servicelog"), "PID ");
    pid_t service = atoi(log.substr(log.find("PID ") + 4).c_str());
    ASSERT_GT(service, 0) << log;
    const size_t ticketsBefore = Count(ReadFile(dir.file("authdlog")), "USER alice");
    const int socketsBefore = atoi(Node("sockets").c_str());

    ASSERT_EQ(0, kill(service, SIGKILL));
    // The console also renews the dropped link on its own, so the socket count alone does not
    // show the fresh ticket.
    ASSERT_TRUE(RunUntil(
        [&] { return Count(ReadFile(dir.file("authdlog")), "USER alice") > ticketsBefore; }));
    ASSERT_TRUE(RunUntil([&] { return atoi(Node("sockets").c_str()) > socketsBefore; }));
    EXPECT_LE(1, reconnecting);
    EXPECT_FALSE(mks->IsReconnecting());
    EXPECT_EQ(0u, clock.Pending());
    EXPECT_TRUE(mks->IsAttached());
    EXPECT_EQ(0u, dialogs.dialogs().size()) << DialogTexts();
}

// The ticket comes from the managed-object server (peers/qor-server): its task names the
// server's daemon, through which the console service is reached.
class CuiMksRemoteQorTest : public CuiMksRemotePeerTest {
protected:
    void SetUp() override
    {
        CuiMksRemotePeerTest::SetUp();
        gmorel::Init();
        std::string vm = "content.rootFolder.childEntity.0";
        qor = std::make_unique<QorServer>(
            QOR_SERVER_PEER, cert,
            "about.productLineId=serverline\nabout.version=5.0\n"
            "content=TesselQorServiceInstanceContent\n"
            "content.rootFolder=TesselQorFolder\ncontent.rootFolder.@id=group-d1\n" +
                vm + "=TesselQorVirtualMachine\n" + vm + ".@id=vm-42\n" + vm +
                ".disabledMethod.0=ResetVM_Task\n[load]\n[acquireMksTicket]\n"
                "result=TesselQorVirtualMachineMksTicket\nresult.ticket=T\n"
                "result.host=127.0.0.1\nresult.port=" +
                std::to_string(server->port()) + "\nresult.sslThumbprint=" +
                OpensslThumbprint(PeerFile("testcert.pem")) + "\nresult.cfgFile=/vm/a.rux\n");
        cnx = std::make_unique<gmorel::Cnx>();
        auto runUntil = [this](const std::function<bool()> &done) { return RunUntil(done); };
        ASSERT_NO_FATAL_FAILURE(qorsession::Connect(*cnx, *qor, runUntil));
        GObject *object = nullptr;
        ASSERT_NO_FATAL_FAILURE(qorsession::Load(*cnx, "vm-42", runUntil, &object));
        BuildTicketed(true, new cui::VMTicketingQOR(gmorel::Wrap(object), *cnx->GetKey()), Local());
    }
    void TearDown() override
    {
        mks.reset();
        vm.reset();
        if (cnx) {
            qorsession::End(*cnx,
                            [this](const std::function<bool()> &done) { return RunUntil(done); });
            cnx.reset();
        }
        qor.reset();
        CuiMksRemotePeerTest::TearDown();
    }

    TestCert cert{"127.0.0.1"};
    std::unique_ptr<QorServer> qor;
    std::unique_ptr<gmorel::Cnx> cnx;
};

TEST_F(CuiMksRemoteQorTest, TheServersTicketOpensTheConsoleThroughItsDaemon)
{
    LogCapture log;
    mks->SetAttached(true);
    ASSERT_TRUE(RunUntil([&] { return !mks->IsBusy(); }));
    ASSERT_TRUE(mks->IsAttached()) << DialogTexts();
    ASSERT_TRUE(RunUntil([&] { return Node("peer") == "MKS /vm/a.rux"; })) << Node("peer");
    EXPECT_NE(std::string::npos, qor->Requests().find("acquireMksTicket"));
}

// A remote attach that gets no usable ticket or link ends the request with the reason.
TEST_F(CuiMksRemoteTest, ARemoteAttachWithoutATicketOrLinkShowsWhy)
{
    struct Case {
        const char *name;
        bool withTicketing;
        ScriptedTicketing::Answer answer;
        int asks;
        const char *reason;
    } cases[] = {
        {"no ticketing", false, ScriptedTicketing::REFUSE, 0, "the VM has no ticketing"},
        {"ticket refused", true, ScriptedTicketing::REFUSE, 1, "server.example refused the ticket"},
        // The ticket's server does not answer: the link cannot come up.
        {"server unreachable", true, ScriptedTicketing::GRANT, 1, ""},
    };
    for (const Case &c : cases) {
        auto *ticketing = c.withTicketing ? new ScriptedTicketing : nullptr;
        if (ticketing != nullptr) {
            ticketing->answer = c.answer;
        }
        BuildTicketed(true, ticketing);
        busyChanges = 0;
        const size_t before = dialogs.dialogs().size();
        mks->SetAttached(true);
        EXPECT_FALSE(mks->IsAttached()) << c.name;
        EXPECT_FALSE(mks->IsBusy()) << c.name;
        EXPECT_EQ(2, busyChanges) << c.name;
        if (ticketing != nullptr) {
            EXPECT_EQ(c.asks, ticketing->asks) << c.name;
        }
        ASSERT_EQ(before + 1, dialogs.dialogs().size()) << c.name;
        std::string text = dialogs.dialog(before).text.c_str();
        EXPECT_EQ(0u, text.find("Unable to connect to the MKS: ")) << c.name << ": " << text;
        EXPECT_NE(std::string::npos, text.find(c.reason)) << c.name << ": " << text;
        // A second attempt starts afresh: nothing of the failed link is left.
        mks->SetAttached(true);
        EXPECT_EQ(before + 2, dialogs.dialogs().size()) << c.name;
        mks.reset();
        vm.reset();
    }
}

// Destroyed while its ticket is still outstanding: the queued requests never run, and the
// ticket that arrives afterwards reaches nothing.
TEST_F(CuiMksRemoteTest, DestructionDuringARemoteAttachDropsTheQueue)
{
    auto *ticketing = new ScriptedTicketing;
    ticketing->answer = ScriptedTicketing::HOLD;
    BuildTicketed(true, ticketing);
    mks->SetAttached(true);
    ASSERT_TRUE(mks->IsBusy());
    EXPECT_EQ(1, ticketing->asks);
    mks->SetAttached(false);
    mks->SetAttached(true);
    mks.reset();
    EXPECT_EQ(1, ticketing->asks);
    EXPECT_EQ(0u, dialogs.Count("error"));
    ticketing->heldAbort(false, cui::Error("too late"));
    EXPECT_EQ(0u, dialogs.Count("error"));
}

// While the link stays down, each failed reconnection asks for a ticket again after the timed
// queue's 500 ms, without end; the console reports reconnecting at 3250 ms; a detach ends the
// cycle.
TEST_F(CuiMksRemoteTest, AFailedReconnectionAsksForATicketAgainAfterEachFailure)
{
    ManualClock clock;
    auto *ticketing = new ScriptedTicketing;
    BuildTicketed(false, ticketing);
    int reconnecting = 0;
    mks->reconnectingChanged.connect([&] { reconnecting++; });
    SetNode("remote/connected", "0");
    SetNode("remote/canReconnect", "1");
    LogCapture log;
    mks->SetAttached(true);
    ASSERT_TRUE(mks->IsAttached());
    EXPECT_EQ(1, ticketing->asks);
    clock.Advance(499);
    EXPECT_EQ(1, ticketing->asks);
    clock.Advance(1);
    EXPECT_EQ(2, ticketing->asks);
    for (int i = 0; i < 5; i++) {
        clock.Advance(500);
    }
    EXPECT_EQ(7, ticketing->asks);
    clock.Advance(249);  // 3249 ms after the drop
    EXPECT_EQ(0, reconnecting);
    clock.Advance(1);
    EXPECT_EQ(1, reconnecting);
    EXPECT_TRUE(mks->IsReconnecting());
    EXPECT_NE(std::string::npos, log.text().find("OnReacquireAbort: Failed to acquire the MKS "
                                                 "ticket: server.example refused the ticket"));
    EXPECT_NE(std::string::npos, log.text().find("ReconnectionFailure: Retrying..."));
    // The request already waiting is still asked; its answer starts nothing more.
    mks->SetAttached(false);
    for (int i = 0; i < 10; i++) {
        clock.Advance(500);
    }
    EXPECT_EQ(8, ticketing->asks);
    EXPECT_EQ(0u, clock.Pending());
    mks.reset();
    vm.reset();
    EXPECT_EQ(0u, clock.Pending());
}

// Timed requests share one timer: a later one restarts it, and both are asked when it fires.
TEST_F(CuiMksRemoteTest, TimedTicketRequestsWaitForOneTimer)
{
    ManualClock clock;
    auto ticketing = std::make_unique<ScriptedTicketing>();
    int aborts = 0;
    auto ask = [&] {
        ticketing->AcquireMKSTicket(
            cui::VMTicketing::QUEUE_WITH_TIMEOUT, [](const cui::VMTicket &, const utf::string &) {},
            [&](bool, const cui::Error &) { aborts++; });
    };
    ask();
    clock.Advance(300);
    ask();
    clock.Advance(499);
    EXPECT_EQ(0, ticketing->asks);
    clock.Advance(1);
    EXPECT_EQ(2, ticketing->asks);
    EXPECT_EQ(2, aborts);
    // A request still waiting when the ticketing goes aborts once, at once.
    ask();
    ticketing.reset();
    EXPECT_EQ(3, aborts);
    clock.Advance(500);
    EXPECT_EQ(3, aborts);
    EXPECT_EQ(0u, clock.Pending());
}

}  // namespace
