#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gmorelCnx.h"
#include "netTestSupport.h"
#include "pollRegistry.h"
#include "unicode.h"

namespace {

using ombrix::test::ListenLoopback;
using ombrix::test::OpensslServer;
using ombrix::test::RefusingPort;
using ombrix::test::ScopedEnv;
using ombrix::test::TestCert;

class GmorelCnxTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        Poll_InitDefault();
        gmorel_init(Poll_Callback, Poll_CallbackRemove);
    }
    void TearDown() override { Poll_Exit(); }

    // Runs the loop until done() holds; false when ten seconds pass first.
    bool RunUntil(const std::function<bool()> &done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            Poll_LoopTimeout(FALSE, nullptr, POLL_CLASS_MAIN, 100000);
        }
        return true;
    }
};

// What a connection reported, in order.
struct Outcome {
    std::vector<std::string> events;
    bool cancelled = false;
    std::string error;

    cui::DoneSlot Done(const std::string &name = "done")
    {
        return [this, name] { events.push_back(name); };
    }
    cui::AbortSlot Abort(const std::string &name = "abort")
    {
        return [this, name](bool c, const cui::Error &e) {
            events.push_back(name);
            cancelled = c;
            error = e.what();
        };
    }
    bool Ended() const { return !events.empty(); }
};

utf::string Server(int port)
{
    return ("127.0.0.1:" + std::to_string(port)).c_str();
}

gmorel::Cnx::VerifyCertificateSlot Answering(bool accept, int *asked = nullptr)
{
    return [accept, asked](X509 *, const utf::string &, const sigc::slot<void> &yes,
                           const sigc::slot<void> &no) {
        if (asked != nullptr) {
            (*asked)++;
        }
        sigc::slot<void>(accept ? yes : no)();
    };
}

TEST_F(GmorelCnxTest, RemoteKeyFromTheServerText)
{
    struct {
        const char *server;
        const char *host;
        uint32 port;
        const char *address;
    } cases[] = {
        {"127.0.0.1:8443", "127.0.0.1", 8443, "127.0.0.1"},
        {"127.0.0.1", "127.0.0.1", 0, "127.0.0.1"},
        {"127.0.0.1:0x1f90", "127.0.0.1", 8080, "127.0.0.1"},
        {"127.0.0.1:", "127.0.0.1", 0, "127.0.0.1"},
        {"host.invalid:abc", "host.invalid:abc", 0, "host.invalid:abc"},
        {"a.invalid:b:443", "a.invalid:b", 443, "a.invalid:b"},
        {"host.invalid:70000", "host.invalid:70000", 0, "host.invalid:70000"},
        {"host.invalid:-1", "host.invalid:-1", 0, "host.invalid:-1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.server);
        gmorel::Cnx *cnx = new gmorel::Cnx();
        cnx->SetRemote(c.server, "ann", "pw", false, true);
        const cui::ServerKey *key = cnx->GetKey();
        EXPECT_TRUE(key->mRemote);
        EXPECT_STREQ(key->mServer.c_str(), c.server);
        EXPECT_STREQ(key->mHost.c_str(), c.host);
        EXPECT_EQ(key->mPort, c.port);
        EXPECT_STREQ(key->mAddress.c_str(), c.address);
        EXPECT_STREQ(key->mUser.c_str(), "ann");
        EXPECT_STREQ(key->GetPassword().c_str(), "pw");
        EXPECT_TRUE(cnx->IsSecure());
        delete cnx;
    }
}

TEST_F(GmorelCnxTest, UrlAndLoginKind)
{
    struct {
        const char *server;
        const char *user;
        bool hijack, secure;
        int kind;
        const char *url;
        const char *login;
    } cases[] = {
        {"127.0.0.1:8443", "ann", false, true, 0, "https://127.0.0.1:8443/sdk", "connect"},
        {"127.0.0.1", "ann", false, true, 0, "https://127.0.0.1/sdk", "connect"},
        {"127.0.0.1", "ann", false, false, 1, "http://127.0.0.1/converter", "connect"},
        {"127.0.0.1:902", "ann", false, true, 2, "https://127.0.0.1:902", "connect"},
        {"127.0.0.1", "", false, true, 0, "https://127.0.0.1/sdk", "clone"},
        {"127.0.0.1", "ann", true, true, 0, "https://127.0.0.1/sdk", "hijack"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        gmorel::Cnx *cnx = new gmorel::Cnx();
        cnx->SetRemote(c.server, c.user, "ticket", c.hijack, c.secure);
        cnx->Connect(c.kind, cui::DoneSlot(), cui::AbortSlot());
        EXPECT_STREQ(gmorel_test_session_get_url(cnx->GetSession()), c.url);
        EXPECT_STREQ(gmorel_test_session_get_login(cnx->GetSession()), c.login);
        delete cnx;  // with its connect still running
    }
}

TEST_F(GmorelCnxTest, LocalConnect)
{
    gmorel::Cnx *cnx = new gmorel::Cnx();
    cnx->SetLocal(true);
    const cui::ServerKey *key = cnx->GetKey();
    EXPECT_FALSE(key->mRemote);
    EXPECT_STREQ(key->mServer.c_str(), "localhost");
    EXPECT_STREQ(key->mHost.c_str(), "localhost");
    EXPECT_STREQ(key->GetPassword().c_str(), "");
    EXPECT_FALSE(key->mUser.empty());
    Outcome outcome;
    cnx->Connect(0, outcome.Done(), outcome.Abort());
    EXPECT_TRUE(outcome.events.empty());  // never inside the call
    ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
    EXPECT_EQ(outcome.events, std::vector<std::string>{"done"});
    EXPECT_EQ(gmorel_session_get_state(cnx->GetSession()), GMOREL_STATE_CONNECTED);
    EXPECT_STREQ(gmorel_test_session_get_login(cnx->GetSession()), "local");
    EXPECT_STREQ(gmorel_test_session_get_user(cnx->GetSession()), key->mUser.c_str());
    EXPECT_TRUE(cnx->GetProductLineId().empty());

    int notices = 0;
    cnx->state16.connect([&] { notices++; });
    gmorel_test_session_set_state(cnx->GetSession(), GMOREL_STATE_NOTICE);
    EXPECT_EQ(notices, 1);
    delete cnx;
}

TEST_F(GmorelCnxTest, ServerEndingTheSessionDestroysTheObjectAfterDisconnected)
{
    TestCert cert("127.0.0.1");
    OpensslServer server(cert, {}, OpensslServer::STATUS_PAGE);
    gmorel::Cnx *cnx = new gmorel::Cnx();
    cnx->SetRemote(Server(server.port()), "ann", "pw", false, true);
    cnx->SetVerifyCertificateFunc(Answering(true));
    Outcome outcome;
    bool destroyedInsideDisconnected = false;
    bool destroyed = false;
    cnx->disconnected.connect([&] {
        outcome.events.push_back("disconnected");
        destroyedInsideDisconnected = destroyed;
    });
    cnx->destroyed.connect([&] {
        outcome.events.push_back("destroyed");
        destroyed = true;
    });
    cnx->Connect(0, outcome.Done(), outcome.Abort());
    ASSERT_TRUE(RunUntil([&] { return destroyed; }));
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"done", "disconnected", "destroyed"}));
    EXPECT_FALSE(destroyedInsideDisconnected);
}

TEST_F(GmorelCnxTest, RejectedCertificateCountsAsCancelledOnce)
{
    TestCert cert("127.0.0.1");
    OpensslServer server(cert, {}, OpensslServer::STATUS_PAGE);
    gmorel::Cnx *cnx = new gmorel::Cnx();
    bool destroyed = false;
    cnx->destroyed.connect([&] { destroyed = true; });
    cnx->SetRemote(Server(server.port()), "ann", "pw", false, true);
    cnx->SetVerifyCertificateFunc(Answering(false));
    Outcome rejected;
    cnx->Connect(0, rejected.Done(), rejected.Abort());
    ASSERT_TRUE(RunUntil([&] { return rejected.Ended(); }));
    EXPECT_EQ(rejected.events, std::vector<std::string>{"abort"});
    EXPECT_TRUE(rejected.cancelled);

    RefusingPort refusing;
    cnx->SetRemote(Server(refusing.port()), "ann", "pw", false, true);
    Outcome refused;
    cnx->Connect(0, refused.Done(), refused.Abort());
    ASSERT_TRUE(RunUntil([&] { return refused.Ended(); }));
    EXPECT_EQ(refused.events, std::vector<std::string>{"abort"});
    EXPECT_FALSE(refused.cancelled);
    EXPECT_FALSE(destroyed);  // a failed connect leaves the object to its owner
    delete cnx;
}

// A peer that accepts one connection on its own thread, sends bytes and closes.
class BadPeer {
public:
    explicit BadPeer(const std::string &bytes)
    {
        fd_ = ListenLoopback(&port_);
        thread_ = std::thread([this, bytes] {
            int peer = accept(fd_, nullptr, nullptr);
            if (peer >= 0) {
                if (!bytes.empty()) {
                    (void)!write(peer, bytes.data(), bytes.size());
                }
                shutdown(peer, SHUT_RDWR);
                close(peer);
            }
        });
    }
    ~BadPeer()
    {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(GmorelCnxTest, BrokenHandshakesFail)
{
    struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"closed at once", ""},
        {"not TLS", "SSH-2.0-peer\r\n"},
        {"handshake record cut short", std::string("\x16\x03\x03\x40\x00\x02\x00\x00", 8)},
        {"garbage certificate message before any hello",
         std::string("\x16\x03\x03\x00\x0c\x0b\x00\x00\x08\x00\x00\x05\x00\x00\x02\xff\xff", 17)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BadPeer peer(c.bytes);
        gmorel::Cnx *cnx = new gmorel::Cnx();
        cnx->SetRemote(Server(peer.port()), "ann", "pw", false, true);
        int asked = 0;
        cnx->SetVerifyCertificateFunc(Answering(true, &asked));
        Outcome outcome;
        cnx->Connect(0, outcome.Done(), outcome.Abort());
        ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
        EXPECT_EQ(outcome.events, std::vector<std::string>{"abort"});
        EXPECT_FALSE(outcome.cancelled);
        EXPECT_FALSE(outcome.error.empty());
        EXPECT_EQ(asked, 0);
        delete cnx;
    }
}

TEST_F(GmorelCnxTest, WithoutACheckTheLibraryVerifiesTheServer)
{
    TestCert ca("Test CA");
    TestCert trusted("server.example", ca, "subjectAltName=IP:127.0.0.1");
    TestCert selfSigned("127.0.0.1");
    struct {
        const char *name;
        const TestCert &cert;
        bool connects;
    } cases[] = {
        {"issued by a trusted CA for the address", trusted, true},
        {"self-signed", selfSigned, false},
    };
    ScopedEnv store("SSL_CERT_FILE", ca.certFile.c_str());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OpensslServer server(c.cert, {}, OpensslServer::STATUS_PAGE);
        gmorel::Cnx *cnx = new gmorel::Cnx();
        cnx->SetRemote(Server(server.port()), "ann", "pw", false, true);
        Outcome outcome;
        bool destroyed = false;
        cnx->destroyed.connect([&] { destroyed = true; });
        cnx->Connect(0, outcome.Done(), outcome.Abort());
        ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
        EXPECT_EQ(outcome.events, std::vector<std::string>{c.connects ? "done" : "abort"});
        if (!c.connects) {
            EXPECT_NE(outcome.error.find("certificate"), std::string::npos) << outcome.error;
            delete cnx;
        } else {
            ASSERT_TRUE(RunUntil([&] { return destroyed; }));  // the server ends the session
        }
    }
}

TEST_F(GmorelCnxTest, DisconnectDuringConnect)
{
    int port = 0;
    int silent = ListenLoopback(&port);  // accepts in its backlog and never answers
    gmorel::Cnx *cnx = new gmorel::Cnx();
    bool destroyed = false;
    cnx->destroyed.connect([&] { destroyed = true; });
    cnx->SetRemote(Server(port), "ann", "pw", false, true);
    Outcome outcome;
    cnx->Connect(0, outcome.Done("connect done"), outcome.Abort("connect abort"));
    cnx->Disconnect(outcome.Done("disconnect done"), outcome.Abort("disconnect abort"));
    ASSERT_TRUE(RunUntil([&] { return outcome.events.size() == 2; }));
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"connect abort", "disconnect done"}));
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(destroyed);
    delete cnx;
    close(silent);
}

TEST_F(GmorelCnxTest, OwnerMayDeleteTheObjectInItsCompletion)
{
    gmorel::Cnx *cnx = new gmorel::Cnx();
    cnx->SetLocal(true);
    bool destroyed = false;
    cnx->destroyed.connect([&] { destroyed = true; });
    cnx->Connect(
        0, [&] { delete cnx; }, cui::AbortSlot());
    ASSERT_TRUE(RunUntil([&] { return destroyed; }));
    // The library's report goes on after the slot without the object (AddressSanitizer).
    Poll_LoopTimeout(FALSE, nullptr, POLL_CLASS_MAIN, 0);
}

}  // namespace
