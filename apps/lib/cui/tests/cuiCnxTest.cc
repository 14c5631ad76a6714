// The local connection and the registry of managed-object connections, over the session
// stand-in: local sessions, and openssl s_server on loopback for remote ones.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cuiCertificateCheck.h"
#include "cuiCnx.h"
#include "cuiRegisteredInventory.h"
#include "cuiVMListQOR.h"
#include "logCapture.h"
#include "netTestSupport.h"
#include "pollRegistry.h"
#include "pollTestLoop.h"
#include "unicode.h"

namespace {

using ombrix::test::OpensslServer;
using ombrix::test::TestCert;

// What one request or release reported.
struct Outcome {
    cui::Cnx *cnx = nullptr;
    std::vector<std::string> events;
    bool cancelled = false;
    std::string error;

    cui::CnxMgr::ConnectDoneSlot Connected()
    {
        return [this](cui::Cnx *c, bool made) {
            cnx = c;
            events.push_back(made ? "made" : "shared");
        };
    }
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            cancelled = c;
            error = e.what();
            events.push_back("abort");
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { events.push_back("done"); };
    }
    bool Ended() const { return !events.empty(); }
};

// Accepts every certificate without storing its thumbprint; the check itself still remembers
// the decision for the rest of the test.
class AnsweringCheck : public cui::CertificateCheck {
public:
    int questions = 0;

protected:
    void AskUser(const std::vector<utf::string> &, const unsigned char *, size_t,
                 const AcceptSlot &accept, const sigc::slot<void> &) override
    {
        questions++;
        accept(false);
    }
    void ReportError(const utf::string &, const sigc::slot<void> &done) override { done(); }
    utf::string GetStoredThumbprint(const utf::string &) override { return ""; }
    void StoreThumbprint(const utf::string &, const utf::string &) override {}
};

class CnxTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        loop = std::make_unique<ombrix::test::OwnPollLoop>();
        gmorel_init(Poll_Callback, Poll_CallbackRemove);
        cui::SetCertificateCheck(&check);
        mgr->changed.connect([this] { changes++; });
    }
    void TearDown() override
    {
        // Nothing stays registered for the next test; the check goes only after ReleaseAll.
        Outcome all;
        mgr->ReleaseAll(all.Abort(), all.Done());
        EXPECT_TRUE(RunUntil([&] { return all.Ended() && !mgr->IsConnecting(); }));
        RunDueTimers();  // the registry's deferred ends, posted by now
        cui::SetCertificateCheck(nullptr);
        mgr->changed.clear();
        loop.reset();
    }

    bool RunUntil(const std::function<bool()> &done, int ms = 10000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            Poll_LoopTimeout(FALSE, nullptr, POLL_CLASS_MAIN, 10000);
        }
        return true;
    }

    // Runs the loop until a timer posted now fires: every timer already due has run by the
    // end of that turn, since one turn fires all timers due when it starts.
    void RunDueTimers()
    {
        bool fired = false;
        Poll_CB_RTime([](void *data) { *(bool *)data = true; }, &fired, 0, FALSE, nullptr);
        EXPECT_TRUE(RunUntil([&] { return fired; }));
    }

    // Runs the loop until the server got the stand-in's nth login request, then lets it in.
    void Login(OpensslServer &server, int nth = 1,
               const std::string &answer = "HTTP/1.0 200 OK\r\n\r\n")
    {
        auto requests = [&] {
            const std::string &out = server.child().ReadAvailable();
            int n = 0;
            for (size_t at = out.find("GET /sdk"); at != std::string::npos;
                 at = out.find("GET /sdk", at + 1)) {
                n++;
            }
            return n >= nth;
        };
        ASSERT_TRUE(RunUntil(requests)) << server.child().output();
        server.child().Write(answer);
    }

    std::string Server(const OpensslServer &server)
    {
        return "127.0.0.1:" + std::to_string(server.port());
    }

    // Outlives the test body, so an attempt that ends only in TearDown (after a failure) does
    // not report into a dead stack frame.
    Outcome &NewOutcome() { return outcomes.emplace_back(); }

    std::unique_ptr<ombrix::test::OwnPollLoop> loop;
    cui::CnxMgr *mgr = cui::GetCnxMgr();
    std::deque<Outcome> outcomes;
    AnsweringCheck check;
    int changes = 0;
};

TEST_F(CnxTest, LocalConnectionAndRegistryAreOneObjectEach)
{
    cui::Cnx *local = cui::GetLocalCnx();
    EXPECT_EQ(cui::GetLocalCnx(), local);
    EXPECT_EQ(cui::GetLocalCnxImpl(), local);
    EXPECT_EQ(cui::GetCnxMgr(), mgr);
    EXPECT_FALSE(local->IsRemote());
    EXPECT_TRUE(local->IsSecure());
    EXPECT_EQ(local->GetInventory(), nullptr);
    EXPECT_EQ(local->GetKey(), nullptr);
    EXPECT_FALSE(mgr->IsConnecting());
}

TEST_F(CnxTest, VMListOfTheLocalConnectionStops)
{
    EXPECT_DEATH(cui::GetLocalCnx()->GetVMList(), "NOT_IMPLEMENTED .*cuiCnx.cc");
}

TEST_F(CnxTest, RequestsShareOneAttemptAndCountUsers)
{
    Outcome first, second, third;
    mgr->ConnectLocal(first.Connected(), first.Abort());
    mgr->ConnectLocal(second.Connected(), second.Abort());
    EXPECT_TRUE(mgr->IsConnecting());
    ASSERT_TRUE(RunUntil([&] { return first.Ended() && second.Ended(); }));
    EXPECT_EQ(first.events, std::vector<std::string>{"made"});
    EXPECT_EQ(second.events, std::vector<std::string>{"shared"});
    EXPECT_EQ(second.cnx, first.cnx);
    EXPECT_FALSE(mgr->IsConnecting());

    cui::Cnx *cnx = first.cnx;
    bool closed = false;
    cnx->closed.connect([&] { closed = true; });
    EXPECT_EQ(cnx->GetVMList(), cnx->GetVMList());
    EXPECT_EQ(cnx->GetInventory(), cnx->GetInventory());
    EXPECT_EQ(cnx->GetInventory()->GetCnx(), cnx);
    EXPECT_FALSE(cnx->IsRemote());
    EXPECT_TRUE(cnx->IsSecure());

    // Established: at once, from inside the call, and the third user.
    mgr->ConnectLocal(third.Connected(), third.Abort());
    EXPECT_EQ(third.events, std::vector<std::string>{"shared"});
    EXPECT_EQ(third.cnx, cnx);

    ombrix::test::LogCapture log;
    for (int users = 3; users > 1; users--) {
        Outcome release;
        int before = changes;
        mgr->ReleaseCnx(cnx, release.Abort(), release.Done());
        EXPECT_EQ(release.events, std::vector<std::string>{"done"});
        EXPECT_GT(changes, before);
        EXPECT_FALSE(closed);
    }
    // The last user's release is the one that ends the session: it completes from the loop,
    // once the session is gone. Had an earlier release started ending it, this one would find
    // nothing registered and complete inside the call.
    Outcome last;
    mgr->ReleaseCnx(cnx, last.Abort(), last.Done());
    EXPECT_FALSE(last.Ended());
    EXPECT_FALSE(closed);
    ASSERT_TRUE(RunUntil([&] { return last.Ended() && closed; }));
    EXPECT_EQ(last.events, std::vector<std::string>{"done"});
    EXPECT_FALSE(log.contains("not registered")) << log.text();

    // No longer held: a release is logged and still completes; a request makes a new one.
    Outcome stray, fresh;
    mgr->ReleaseCnx(cnx, stray.Abort(), stray.Done());
    EXPECT_EQ(stray.events, std::vector<std::string>{"done"});
    mgr->ConnectLocal(fresh.Connected(), fresh.Abort());
    ASSERT_TRUE(RunUntil([&] { return fresh.Ended(); }));
    EXPECT_EQ(fresh.events, std::vector<std::string>{"made"});
}

TEST_F(CnxTest, FailedAttemptLetsTheWaitingRequestTryItself)
{
    TestCert cert("127.0.0.1");
    OpensslServer server(cert, {"-naccept", "2"}, OpensslServer::FROM_STDIN);
    Outcome &first = NewOutcome(), &second = NewOutcome();
    mgr->Connect(Server(server).c_str(), "ann", "pw", false, first.Connected(), first.Abort());
    mgr->Connect(Server(server).c_str(), "ann", "pw", false, second.Connected(), second.Abort());
    Login(server, 1, "HTTP/1.0 401 Unauthorized\r\n\r\n");
    ASSERT_TRUE(RunUntil([&] { return first.Ended(); }));
    EXPECT_EQ(first.events, std::vector<std::string>{"abort"});
    EXPECT_FALSE(first.cancelled);
    EXPECT_FALSE(second.Ended());
    EXPECT_TRUE(mgr->IsConnecting());  // the second request's own attempt
    Login(server, 2);
    ASSERT_TRUE(RunUntil([&] { return second.Ended(); }));
    ASSERT_EQ(second.events, std::vector<std::string>{"made"}) << second.error;
    EXPECT_EQ(check.questions, 1);  // the accepted certificate is not asked about again
    EXPECT_TRUE(second.cnx->IsRemote());
    EXPECT_TRUE(second.cnx->IsSecure());
    EXPECT_EQ(second.cnx->GetKey()->mServer, utf::string(Server(server).c_str()));
}

TEST_F(CnxTest, ServerTextsAreComparedExactly)
{
    TestCert cert("127.0.0.1");
    OpensslServer server(cert, {"-naccept", "2"}, OpensslServer::FROM_STDIN);
    std::string port = std::to_string(server.port());
    std::string byName = "localhost:" + port;
    Outcome &first = NewOutcome(), &second = NewOutcome();
    mgr->Connect(("127.0.0.1:" + port).c_str(), "ann", "pw", false, first.Connected(),
                 first.Abort());
    Login(server);
    ASSERT_TRUE(RunUntil([&] { return first.Ended(); }));
    ASSERT_EQ(first.events, std::vector<std::string>{"made"}) << first.error;

    // The same server under another text: not shared (that would answer inside the call) but an
    // attempt of its own, which s_server takes once the first connection is gone.
    mgr->Connect(byName.c_str(), "ann", "pw", false, second.Connected(), second.Abort());
    EXPECT_FALSE(second.Ended());
    EXPECT_TRUE(mgr->IsConnecting());
    Outcome release;
    mgr->ReleaseCnx(first.cnx, release.Abort(), release.Done());
    Login(server, 2);
    ASSERT_TRUE(RunUntil([&] { return second.Ended() && release.Ended(); }));
    ASSERT_EQ(second.events, std::vector<std::string>{"made"}) << second.error;
    EXPECT_EQ(second.cnx->GetKey()->mServer, utf::string(byName.c_str()));
}

TEST_F(CnxTest, ServerEndingTheSessionClosesTheConnection)
{
    TestCert cert("127.0.0.1");
    Outcome &first = NewOutcome(), &again = NewOutcome();
    bool closed = false;
    std::string text;
    {
        OpensslServer server(cert, {}, OpensslServer::FROM_STDIN);
        text = Server(server);
        mgr->Connect(text.c_str(), "ann", "pw", false, first.Connected(), first.Abort());
        Login(server);
        ASSERT_TRUE(RunUntil([&] { return first.Ended(); }));
        ASSERT_EQ(first.events, std::vector<std::string>{"made"}) << first.error;
        first.cnx->closed.connect([&] { closed = true; });
    }  // the server is killed
    ASSERT_TRUE(RunUntil([&] { return closed; }));
    // The text is no longer filed: a request is not answered from the registry (that would
    // happen inside the call) but tries the server, which is gone.
    mgr->Connect(text.c_str(), "ann", "pw", false, again.Connected(), again.Abort());
    EXPECT_FALSE(again.Ended());
    ASSERT_TRUE(RunUntil([&] { return again.Ended(); }));
    EXPECT_EQ(again.events, std::vector<std::string>{"abort"});
    EXPECT_FALSE(again.cancelled);
}

TEST_F(CnxTest, ReleaseAllEndsEveryConnectionThenDone)
{
    TestCert cert("127.0.0.1");
    OpensslServer server(cert, {}, OpensslServer::FROM_STDIN);
    Outcome &remote = NewOutcome(), &local = NewOutcome(), &localAgain = NewOutcome();
    mgr->Connect(Server(server).c_str(), "ann", "pw", false, remote.Connected(), remote.Abort());
    mgr->ConnectLocal(local.Connected(), local.Abort());
    Login(server);
    ASSERT_TRUE(RunUntil([&] { return remote.Ended() && local.Ended(); }));
    ASSERT_EQ(remote.events, std::vector<std::string>{"made"}) << remote.error;
    mgr->AddRef(local.cnx);  // two users: ReleaseAll takes one
    bool remoteClosed = false, localClosed = false;
    remote.cnx->closed.connect([&] { remoteClosed = true; });
    local.cnx->closed.connect([&] { localClosed = true; });
    Outcome all;
    mgr->ReleaseAll(all.Abort(), all.Done());
    ASSERT_TRUE(RunUntil([&] { return all.Ended() && remoteClosed; }));
    EXPECT_EQ(all.events, std::vector<std::string>{"done"});
    // Still held: a request is answered from the registry inside the call.
    EXPECT_FALSE(localClosed);
    mgr->ConnectLocal(localAgain.Connected(), localAgain.Abort());
    EXPECT_EQ(localAgain.events, std::vector<std::string>{"shared"});
    EXPECT_EQ(localAgain.cnx, local.cnx);
    Outcome &release = NewOutcome(), &last = NewOutcome();
    mgr->ReleaseCnx(local.cnx, release.Abort(), release.Done());
    mgr->ReleaseCnx(local.cnx, last.Abort(), last.Done());
    ASSERT_TRUE(RunUntil([&] { return last.Ended() && localClosed; }));
    EXPECT_EQ(last.events, std::vector<std::string>{"done"});
}

}  // namespace
