// The local connection and the registry of managed-object connections, over the session
// stand-in: local sessions, and openssl s_server on loopback for remote ones.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cuiCertificateCheck.h"
#include "cuiCnx.h"
#include "cuiRegisteredInventory.h"
#include "cuiVMListQOR.h"
#include "netTestSupport.h"
#include "pollRegistry.h"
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

// Accepts every certificate without remembering it, so each attempt asks.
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
        Poll_InitDefault();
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
        RunUntil([] { return false; }, 50);
        cui::SetCertificateCheck(nullptr);
        mgr->changed.clear();
        Poll_Exit();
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

    // Runs the loop until the server got the stand-in's nth login request, then lets it in.
    void Login(OpensslServer &server, int nth = 1,
               const std::string &answer = "HTTP/1.0 200 OK\r\n\r\n")
    {
        auto requests = [&] {
            server.child().WaitFor(std::string(1, '\0'), 1);  // reads what arrived
            const std::string &out = server.child().output();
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

    cui::CnxMgr *mgr = cui::GetCnxMgr();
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

    for (int users = 3; users > 1; users--) {
        Outcome release;
        int before = changes;
        mgr->ReleaseCnx(cnx, release.Abort(), release.Done());
        EXPECT_EQ(release.events, std::vector<std::string>{"done"});
        EXPECT_GT(changes, before);
        RunUntil([] { return false; }, 20);
        EXPECT_FALSE(closed);
    }
    Outcome last;
    mgr->ReleaseCnx(cnx, last.Abort(), last.Done());
    ASSERT_TRUE(RunUntil([&] { return last.Ended() && closed; }));
    EXPECT_EQ(last.events, std::vector<std::string>{"done"});

    // No longer held: a release is logged and still completes; a request makes a new one.
    Outcome stray, fresh;
    mgr->ReleaseCnx(cnx, stray.Abort(), stray.Done());
    EXPECT_EQ(stray.events, std::vector<std::string>{"done"});
    mgr->ConnectLocal(fresh.Connected(), fresh.Abort());
    ASSERT_TRUE(RunUntil([&] { return fresh.Ended(); }));
    EXPECT_EQ(fresh.events, std::vector<std::string>{"made"});
}

TEST_F(CnxTest, DISABLED_FailedAttemptLetsTheWaitingRequestTryItself)
{
    TestCert cert("127.0.0.1");
    OpensslServer server(cert, {"-naccept", "2"}, OpensslServer::FROM_STDIN);
    Outcome first, second;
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
    EXPECT_EQ(check.questions, 2);
    EXPECT_TRUE(second.cnx->IsRemote());
    EXPECT_TRUE(second.cnx->IsSecure());
    EXPECT_EQ(second.cnx->GetKey()->mServer, utf::string(Server(server).c_str()));
}

TEST_F(CnxTest, DISABLED_ServerTextsAreComparedExactly)
{
    TestCert cert("127.0.0.1");
    OpensslServer server(cert, {"-naccept", "2"}, OpensslServer::FROM_STDIN);
    std::string port = std::to_string(server.port());
    Outcome byAddress, byName;
    mgr->Connect(("127.0.0.1:" + port).c_str(), "ann", "pw", false, byAddress.Connected(),
                 byAddress.Abort());
    Login(server);
    ASSERT_TRUE(RunUntil([&] { return byAddress.Ended(); }));
    mgr->Connect(("localhost:" + port).c_str(), "ann", "pw", false, byName.Connected(),
                 byName.Abort());
    EXPECT_FALSE(byName.Ended());  // not shared: an attempt of its own
    Login(server, 2);
    ASSERT_TRUE(RunUntil([&] { return byName.Ended(); }));
    EXPECT_EQ(byAddress.events, std::vector<std::string>{"made"});
    EXPECT_EQ(byName.events, std::vector<std::string>{"made"});
    EXPECT_NE(byName.cnx, byAddress.cnx);
}

TEST_F(CnxTest, DISABLED_ServerEndingTheSessionClosesTheConnection)
{
    TestCert cert("127.0.0.1");
    Outcome first, again;
    bool closed = false;
    {
        OpensslServer server(cert, {}, OpensslServer::FROM_STDIN);
        mgr->Connect(Server(server).c_str(), "ann", "pw", false, first.Connected(), first.Abort());
        Login(server);
        ASSERT_TRUE(RunUntil([&] { return first.Ended(); }));
        first.cnx->closed.connect([&] { closed = true; });
    }  // the server is killed
    ASSERT_TRUE(RunUntil([&] { return closed; }));
    // Nothing is handed out any more under that text: a new request is a new attempt.
    OpensslServer server(cert, {}, OpensslServer::FROM_STDIN);
    mgr->Connect(Server(server).c_str(), "ann", "pw", false, again.Connected(), again.Abort());
    EXPECT_FALSE(again.Ended());
    Login(server);
    ASSERT_TRUE(RunUntil([&] { return again.Ended(); }));
    EXPECT_EQ(again.events, std::vector<std::string>{"made"});
}

TEST_F(CnxTest, DISABLED_ReleaseAllEndsEveryConnectionThenDone)
{
    TestCert cert("127.0.0.1");
    OpensslServer server(cert, {}, OpensslServer::FROM_STDIN);
    Outcome remote, local;
    mgr->Connect(Server(server).c_str(), "ann", "pw", false, remote.Connected(), remote.Abort());
    mgr->ConnectLocal(local.Connected(), local.Abort());
    Login(server);
    ASSERT_TRUE(RunUntil([&] { return remote.Ended() && local.Ended(); }));
    mgr->AddRef(local.cnx);  // two users: ReleaseAll takes one
    int closedCount = 0;
    remote.cnx->closed.connect([&] { closedCount++; });
    local.cnx->closed.connect([&] { closedCount++; });
    Outcome all;
    mgr->ReleaseAll(all.Abort(), all.Done());
    ASSERT_TRUE(RunUntil([&] { return all.Ended(); }));
    EXPECT_EQ(all.events, std::vector<std::string>{"done"});
    RunUntil([] { return false; }, 50);
    EXPECT_EQ(closedCount, 1);
    Outcome last;
    mgr->ReleaseCnx(local.cnx, last.Abort(), last.Done());
    ASSERT_TRUE(RunUntil([&] { return closedCount == 2; }));
}

}  // namespace
