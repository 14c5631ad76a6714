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
#include "cuiVMTicketing.h"
#include "logCapture.h"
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
                done(ticket, "/vmfs/vm1/vm1.rux");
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
    ASSERT_TRUE(RunUntil([&] { return IsSet("peer"); }));
    EXPECT_EQ("MKS /vm/a.rux", Node("peer"));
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
    ASSERT_TRUE(RunUntil([&] { return Node("sockets") == "1"; }));
    EXPECT_EQ("1", Node("remote/attemptReconnect"));
    std::string log = WaitForText(dir.file("servicelog"), "PID ");
    pid_t service = atoi(log.substr(log.find("PID ") + 4).c_str());
    ASSERT_GT(service, 0) << log;
    const size_t ticketsBefore = Count(ReadFile(dir.file("authdlog")), "USER alice");

    ASSERT_EQ(0, kill(service, SIGKILL));
    ASSERT_TRUE(RunUntil([&] { return atoi(Node("sockets").c_str()) >= 2; }));
    EXPECT_LT(ticketsBefore, Count(ReadFile(dir.file("authdlog")), "USER alice"));
    EXPECT_LE(1, reconnecting);
    EXPECT_FALSE(mks->IsReconnecting());
    EXPECT_EQ(0u, clock.Pending());
    EXPECT_TRUE(mks->IsAttached());
    EXPECT_EQ(0u, dialogs.dialogs().size()) << DialogTexts();
}

}  // namespace
