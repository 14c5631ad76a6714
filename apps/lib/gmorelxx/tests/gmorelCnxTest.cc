#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gmorelCnx.h"
#include "gmorelListener.h"
#include "logCapture.h"
#include "netTestSupport.h"
#include "pollRegistry.h"
#include "qorServerPeer.h"
#include "unicode.h"

namespace {

using ombrix::test::Child;
using ombrix::test::ListenLoopback;
using ombrix::test::LogCapture;
using ombrix::test::OpensslServer;
using ombrix::test::RefusingPort;
using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;
using ombrix::test::TestCert;

class GmorelCnxTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        Poll_InitDefault();
        gmorel::Init();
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
    return [accept, asked](X509 *, STACK_OF(X509) *, const utf::string &,
                           const sigc::slot<void> &yes, const sigc::slot<void> &no) {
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
        {"h:8443", "h", 8443, "h"},
        {"h", "h", 0, "h"},
        {"h:0x1f90", "h", 8080, "h"},
        {"h:", "h", 0, "h"},
        {"h:ab", "h:ab", 0, "h:ab"},
        {"h:010", "h", 8, "h"},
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
        {"h:8443", "ann", false, true, 0, "https://h:8443/sdk", "connect"},
        {"h", "ann", false, true, 0, "https://h/sdk", "connect"},
        {"h", "", true, true, 0, "https://h/sdk", "hijack"},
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
    TestCert otherHost("server.example", ca, "subjectAltName=DNS:server.example");
    struct {
        const char *name;
        const TestCert &cert;
        bool connects;
    } cases[] = {
        {"issued by a trusted CA for the address", trusted, true},
        {"self-signed", selfSigned, false},
        {"issued by a trusted CA for another host", otherHost, false},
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

TEST_F(GmorelCnxTest, IPv6AnswersAreIgnoredOneWarningEach)
{
    struct {
        const char *server;
        const char *host;
    } cases[] = {
        {"::1:", "::1"},
        {"ip6-localhost", "ip6-localhost"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.server);
        struct addrinfo hints = {};
        hints.ai_socktype = SOCK_STREAM;
        struct addrinfo *answers = nullptr;
        size_t ipv6 = 0;
        bool ipv6Only = getaddrinfo(c.host, nullptr, &hints, &answers) == 0;
        for (struct addrinfo *a = ipv6Only ? answers : nullptr; a != nullptr; a = a->ai_next) {
            ipv6Only = ipv6Only && a->ai_family == AF_INET6;
            ipv6++;
        }
        if (answers != nullptr) {
            freeaddrinfo(answers);
        }
        if (!ipv6Only) {
            continue;  // this host's resolver gives it no IPv6-only answer
        }
        LogCapture log;
        gmorel::Cnx *cnx = new gmorel::Cnx();
        cnx->SetRemote(c.server, "ann", "pw", false, true);
        EXPECT_STREQ(cnx->GetKey()->mAddress.c_str(), c.host);
        EXPECT_EQ(log.count("Resolved IPv6 address, ignoring"), ipv6);
        cnx->Connect(0, cui::DoneSlot(), cui::AbortSlot());
        EXPECT_EQ(std::string(gmorel_test_session_get_url(cnx->GetSession())),
                  std::string("https://") + c.host + "/sdk");
        delete cnx;
    }
}

// A plain HTTP peer on its own thread: reads one request, answers the pieces in order (a
// pause before each but the first when slow) and closes.
class HttpPeer {
public:
    HttpPeer(std::vector<std::string> pieces, bool slow)
    {
        fd_ = ListenLoopback(&port_);
        thread_ = std::thread([this, pieces, slow] {
            int peer = accept(fd_, nullptr, nullptr);
            if (peer < 0) {
                return;
            }
            std::string request;
            char buf[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(peer, buf, sizeof buf);
                if (n <= 0) {
                    break;
                }
                request.append(buf, n);
            }
            for (size_t i = 0; i < pieces.size(); i++) {
                if (slow && i > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                (void)!write(peer, pieces[i].data(), pieces[i].size());
            }
            shutdown(peer, SHUT_RDWR);
            close(peer);
        });
    }
    ~HttpPeer()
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

TEST_F(GmorelCnxTest, ServerRepliesGiveOneReportEach)
{
    struct {
        const char *name;
        std::vector<std::string> pieces;
        bool slow;
        const char *event;
        const char *error;
        size_t rawCodeWarnings;
    } cases[] = {
        {"not found", {"HTTP/1.1 404 Not Found\r\n\r\n"}, false, "abort", "HTTP error 404", 1},
        {"garbage",
         {std::string("\x00\xff\x16garbage\r\n", 12)},
         false,
         "abort",
         "The server's answer is not HTTP.",
         0},
        {"cut",
         {"HTTP/1.1 20"},
         false,
         "abort",
         "The server closed the connection before answering.",
         0},
        {"slow, in pieces", {"HTTP/1", ".1 200", " OK\r\n", "\r\n"}, true, "done", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        HttpPeer peer(c.pieces, c.slow);
        gmorel::Cnx *cnx = new gmorel::Cnx();
        bool destroyed = false;
        cnx->destroyed.connect([&] { destroyed = true; });
        cnx->SetRemote(Server(peer.port()), "ann", "s3cret-pw", false, false);
        Outcome outcome;
        cnx->Connect(0, outcome.Done(), outcome.Abort());
        ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
        EXPECT_EQ(outcome.events, std::vector<std::string>{c.event});
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_FALSE(outcome.cancelled);
        EXPECT_EQ(log.count("Raw HTTP error code 404"), c.rawCodeWarnings);
        EXPECT_EQ(log.count("s3cret-pw"), 0u);
        if (std::string(c.event) == "done") {
            ASSERT_TRUE(RunUntil([&] { return destroyed; }));  // the peer closes: the end
            EXPECT_EQ(outcome.events, std::vector<std::string>{c.event});
        } else {
            delete cnx;
        }
    }
}

TEST_F(GmorelCnxTest, ProductLineFromTheServiceContent)
{
    gmorel::Cnx *cnx = new gmorel::Cnx();
    EXPECT_EQ(cnx->GetProductLineId(), "");
    GObject *about = (GObject *)g_object_new(tessel_qor_about_info_get_type(), "productLineId",
                                             "serverline", nullptr);
    GObject *content =
        (GObject *)g_object_new(tessel_qor_service_instance_content_get_type(), nullptr);
    g_object_set(cnx->GetSession(), "serviceInstanceContent", content, nullptr);
    EXPECT_EQ(cnx->GetProductLineId(), "");  // no "about"
    g_object_set(content, "about", about, nullptr);
    EXPECT_EQ(cnx->GetProductLineId(), "serverline");
    g_object_unref(about);
    g_object_unref(content);
    delete cnx;
}

TEST_F(GmorelCnxTest, ListenerReportsProgressAndCancellationToEverySlot)
{
    int port = 0;
    int silent = ListenLoopback(&port);  // accepts in its backlog and never answers
    GmorelSession *session = gmorel_session_new();
    auto *listener = new gmorel::Listener();
    cui::Listener *face = listener;
    EXPECT_FALSE(face->CanCancel());  // no call yet
    std::vector<std::string> events;
    listener->acknowledged.connect([&] { events.push_back("acknowledged"); });
    face->ConnectProgress([&](int percent, const utf::string &text) {
        events.push_back("progress " + std::to_string(percent) + " '" + text.c_str() + "'");
    });
    face->ConnectDone([&] { events.push_back("done"); });
    for (const char *name : {"abort 1", "abort 2"}) {
        face->ConnectAbort([&events, name](bool cancelled, const cui::Error &error) {
            events.push_back(std::string(name) + (cancelled ? " cancelled: " : ": ") +
                             error.what());
        });
    }
    gmorel_session_connect(session, ("http://127.0.0.1:" + std::to_string(port) + "/sdk").c_str(),
                           "ann", "pw", listener->gobj());
    EXPECT_EQ(listener->GetState(), GMOREL_LISTENER_STATE_RUNNING);
    EXPECT_FALSE(listener->IsTask());
    gmorel_test_listener_acknowledge(listener->gobj());
    gmorel_test_listener_progress(listener->gobj(), 40);
    EXPECT_EQ(listener->GetProgress(), 40);
    EXPECT_TRUE(face->CanCancel());
    EXPECT_TRUE(face->Cancel());
    ASSERT_TRUE(RunUntil([&] { return events.size() == 4; }));
    EXPECT_EQ(events, (std::vector<std::string>{"acknowledged", "progress 40 ''",
                                                "abort 1 cancelled: The request was cancelled.",
                                                "abort 2 cancelled: The request was cancelled."}));
    EXPECT_EQ(gmorel_session_get_state(session), GMOREL_STATE_DISCONNECTED);
    g_object_unref(session);
    close(silent);
}

// The login stand-in.
class QorServer : public ombrix::test::QorServer {
public:
    explicit QorServer(const TestCert &cert) : ombrix::test::QorServer(QOR_SERVER_PEER, cert) {}
};

TEST_F(GmorelCnxTest, LoginAnswersOfTheServer)
{
    struct {
        const char *name;
        const char *control;
        int kind;
        const char *event;
        const char *error;
        bool cancelled;
        const char *request;
    } cases[] = {
        {"login", "", 0, "done", "", false, "GET /sdk\n"},
        {"converter", "", 1, "done", "", false, "GET /converter\n"},
        {"no such endpoint", "", 2, "abort", "HTTP error 404", false, "GET /\n"},
        {"error status", "status 404\n", 0, "abort", "HTTP error 404", false, "GET /sdk\n"},
        {"status with a text", "status 503\nresponseMessage Service Unavailable\n", 0, "abort",
         "Connection error: Service Unavailable", false, "GET /sdk\n"},
        {"invalid response by code", "fault invalidResponse\nerrorCode 28\n", 0, "abort",
         "No response was received from the host", false, "GET /sdk\n"},
        {"method fault", "fault method Incorrect user name or password.\n", 0, "abort",
         "Incorrect user name or password.", false, "GET /sdk\n"},
        {"cancelled by the server", "fault canceled\n", 0, "abort", "The request was cancelled.",
         true, "GET /sdk\n"},
        {"garbage", "garbage\n", 0, "abort", "The server's answer is not HTTP.", false,
         "GET /sdk\n"},
        {"cut", "cut\n", 0, "abort", "The server closed the connection before answering.", false,
         "GET /sdk\n"},
        {"slow", "slow\ndelay 50\n", 0, "done", "", false, "GET /sdk\n"},
    };
    TestCert cert("127.0.0.1");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QorServer server(cert);
        server.Control(c.control);
        server.Login("ann", "s3cret-pw");
        LogCapture log;
        gmorel::Cnx *cnx = new gmorel::Cnx();
        cnx->SetRemote(Server(server.port()), "ann", "s3cret-pw", false, true);
        int asked = 0;
        cnx->SetVerifyCertificateFunc(Answering(true, &asked));
        Outcome outcome;
        cnx->Connect(c.kind, outcome.Done(), outcome.Abort());
        ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
        // Whatever else the loop delivers, no slot runs twice.
        Poll_LoopTimeout(FALSE, nullptr, POLL_CLASS_MAIN, 0);
        EXPECT_EQ(outcome.events, std::vector<std::string>{c.event});
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.cancelled, c.cancelled);
        EXPECT_EQ(asked, 1);  // an unknown CA: the slot is asked
        EXPECT_EQ(server.Requests(), c.request);
        EXPECT_EQ(cnx->GetProductLineId(), std::string(c.event) == "done" ? "serverline" : "");
        EXPECT_EQ(log.count("s3cret-pw"), 0u);
        delete cnx;
    }
}

TEST_F(GmorelCnxTest, SessionEndedByTheServerAfterLogin)
{
    TestCert cert("127.0.0.1");
    QorServer server(cert);
    server.Control("end\n");
    gmorel::Cnx *cnx = new gmorel::Cnx();
    cnx->SetRemote(Server(server.port()), "ann", "pw", false, true);
    cnx->SetVerifyCertificateFunc(Answering(true));
    Outcome outcome;
    cnx->disconnected.connect([&] { outcome.events.push_back("disconnected"); });
    cnx->destroyed.connect([&] { outcome.events.push_back("destroyed"); });
    cnx->Connect(0, outcome.Done(), outcome.Abort());
    ASSERT_TRUE(RunUntil([&] { return outcome.events.size() == 3; }));
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"done", "disconnected", "destroyed"}));
}

// Two calls made at once on an open session: each reports once, in order; a broken answer ends
// the session, and the call waiting behind it and any later one fail as the session's end.
TEST_F(GmorelCnxTest, CallsOnTheSessionReportOnceEach)
{
    struct {
        const char *name;
        const char *control;
        // Both calls, then one made afterwards; "ended": the session's end, seen before or after
        // the call was sent.
        std::vector<std::string> reports;
        int state;  // the session's afterwards
    } cases[] = {
        {"answered", "", {"windows7", "windows7", "windows7"}, GMOREL_STATE_CONNECTED},
        {"fault",
         "on queryOsInfo fault method No.\n",
         {"No.", "No.", "No."},
         GMOREL_STATE_CONNECTED},
        {"cut",
         "on queryOsInfo cut\n",
         {"The server closed the connection before answering.", "The session has ended.",
          "The session has ended."},
         GMOREL_STATE_DISCONNECTED},
        {"garbage",
         "on queryOsInfo garbage\n",
         {"The server's answer is not HTTP.", "The session has ended.", "The session has ended."},
         GMOREL_STATE_DISCONNECTED},
        {"session ended after the answer",
         "on queryOsInfo end\n",
         {"windows7", "ended", "The session has ended."},
         GMOREL_STATE_DISCONNECTED},
    };
    TestCert cert("127.0.0.1");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QorServer server(cert);
        server.Fixture(
            "content=TesselConverterServiceInstanceContent\n"
            "content.queryManager=TesselConverterQueryManager\n"
            "content.queryManager.@id=queries\n"
            "[queryOsInfo]\nresult=TesselConverterInfoOsInfo\n"
            "result.osVersion=TesselConverterInfoOsVersion\n"
            "result.osVersion.guestOsId=windows7\n");
        server.Control(c.control);
        gmorel::Cnx *cnx = new gmorel::Cnx();
        cnx->SetRemote(Server(server.port()), "ann", "pw", false, true);
        cnx->SetVerifyCertificateFunc(Answering(true));
        bool destroyed = false;  // the session's end takes the object with it
        cnx->destroyed.connect([&] { destroyed = true; });
        Outcome login;
        cnx->Connect(1, login.Done(), login.Abort());
        ASSERT_TRUE(RunUntil([&] { return login.Ended(); }));
        ASSERT_EQ(login.events, std::vector<std::string>{"done"});
        GObject *content = nullptr, *queries = nullptr;
        g_object_get(cnx->GetSession(), "serviceInstanceContent", &content, nullptr);
        ASSERT_NE(content, nullptr);
        g_object_get(content, "queryManager", &queries, nullptr);
        ASSERT_NE(queries, nullptr);
        std::vector<std::string> reports;
        auto call = [&] {
            GmorelListener *listener = gmorel_listener_new();
            auto report = +[](GmorelListener *l, gpointer data) {
                std::string text;
                if (GmorelFault *fault = gmorel_listener_get_fault(l)) {
                    text = gmorel_fault_get_message(fault);
                } else {
                    GValue result = G_VALUE_INIT;
                    GObject *os = nullptr, *version = nullptr;
                    if (gmorel_listener_get_result(l, &result)) {
                        os = (GObject *)g_value_dup_object(&result);
                        g_value_unset(&result);
                    }
                    if (os != nullptr) {
                        g_object_get(os, "osVersion", &version, nullptr);
                        g_object_unref(os);
                    }
                    if (version != nullptr) {
                        gchar *id = nullptr;
                        g_object_get(version, "guestOsId", &id, nullptr);
                        text = id != nullptr ? id : "";
                        g_free(id);
                        g_object_unref(version);
                    }
                }
                ((std::vector<std::string> *)data)->push_back(text);
            };
            g_signal_connect(listener, "success", G_CALLBACK(report), &reports);
            g_signal_connect(listener, "failure", G_CALLBACK(report), &reports);
            tessel_converter_query_manager_query_os_info(queries, nullptr, nullptr, listener);
            g_object_unref(listener);
        };
        call();
        call();
        ASSERT_TRUE(RunUntil([&] { return reports.size() == 2; }));
        ASSERT_TRUE(RunUntil([&] { return c.state == GMOREL_STATE_CONNECTED || destroyed; }));
        call();
        ASSERT_TRUE(RunUntil([&] { return reports.size() == 3; }));
        Poll_LoopTimeout(FALSE, nullptr, POLL_CLASS_MAIN, 0);
        for (std::string &report : reports) {
            if (report == "The server closed the connection before answering." ||
                report == "The session has ended.") {
                report = c.reports[&report - &reports[0]] == "ended" ? "ended" : report;
            }
        }
        EXPECT_EQ(reports, c.reports);
        g_object_unref(queries);
        g_object_unref(content);
        EXPECT_EQ(destroyed, c.state == GMOREL_STATE_DISCONNECTED);
        if (!destroyed) {
            delete cnx;
        }
    }
}

// The server lets in only the credentials it was given: the login carries them, and none of the
// server's record, the log or the request of a refused text holds the password.
TEST_F(GmorelCnxTest, TheServerJudgesTheCredentials)
{
    const char kRefused[] = "Cannot complete login due to an incorrect user name or password.";
    struct {
        const char *name;
        const char *user;
        const char *password;
        bool hijack;
        const char *error;  // "" for a login let in
        const char *request;
    } cases[] = {
        {"right", "ann", "s3cret-pw", false, "", "GET /sdk\n"},
        {"wrong password", "ann", "s3cret-pX", false, kRefused, "GET /sdk\n"},
        {"a prefix of the password", "ann", "s3cret", false, kRefused, "GET /sdk\n"},
        {"no password", "ann", "", false, kRefused, "GET /sdk\n"},
        {"wrong user", "bob", "s3cret-pw", false, kRefused, "GET /sdk\n"},
        {"clone with the ticket", "", "s3cret-pw", false, "", "GET /sdk\n"},
        {"clone with another ticket", "", "other", false, kRefused, "GET /sdk\n"},
        {"hijack with the ticket", "bob", "s3cret-pw", true, "", "GET /sdk\n"},
        {"a line break in the password", "ann", "s3cret-pw\nuser=bob", false,
         "The request cannot carry this text.", ""},
        {"a line break in the user", "ann\r\npassword=x", "s3cret-pw", false,
         "The request cannot carry this text.", ""},
    };
    TestCert cert("127.0.0.1");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QorServer server(cert);
        server.Login("ann", "s3cret-pw");
        LogCapture log;
        gmorel::Cnx *cnx = new gmorel::Cnx();
        cnx->SetRemote(Server(server.port()), c.user, c.password, c.hijack, true);
        cnx->SetVerifyCertificateFunc(Answering(true));
        Outcome outcome;
        cnx->Connect(0, outcome.Done(), outcome.Abort());
        ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
        EXPECT_EQ(outcome.events, std::vector<std::string>{*c.error ? "abort" : "done"});
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_FALSE(outcome.cancelled);
        EXPECT_EQ(server.Requests(), c.request);
        EXPECT_EQ(log.count("s3cret"), 0u);
        EXPECT_EQ(cnx->GetProductLineId(), *c.error ? "" : "serverline");
        delete cnx;
    }
}

// A retrieval made while the login runs waits for it: sent once the login was let in, failed
// as the session's end when it was refused.
TEST_F(GmorelCnxTest, ARetrievalMadeDuringTheLoginWaitsForIt)
{
    struct {
        const char *name;
        const char *password;
        const char *fault;
    } cases[] = {
        {"let in", "pw", "The server does not know the call retrieveContents."},
        {"refused", "other", "The session has ended."},
    };
    TestCert cert("127.0.0.1");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QorServer server(cert);
        gmorel::Cnx *cnx = new gmorel::Cnx();
        cnx->SetRemote(Server(server.port()), "ann", c.password, false, true);
        cnx->SetVerifyCertificateFunc(Answering(true));
        Outcome login;
        cnx->Connect(0, login.Done(), login.Abort());
        GPtrArray *none = gmorel_filter_spec_set_new(nullptr, nullptr);
        bool ended = false;
        std::string fault;
        auto *retrieval = new gmorel::Listener();
        retrieval->done.connect([&] { ended = true; });
        retrieval->aborted.connect([&](bool, const gmorel::Error &e) {
            ended = true;
            fault = e.what();
        });
        gmorel_session_retrieve_contents(cnx->GetSession(), none, retrieval->gobj());
        g_ptr_array_unref(none);
        ASSERT_TRUE(RunUntil([&] { return ended && login.Ended(); }));
        EXPECT_EQ(fault, c.fault);
        delete cnx;
    }
}

// "key=Type" and "key.@id=id" lines of a fixture.
std::string Object(const std::string &key, const std::string &type, const std::string &id = "")
{
    return key + "=" + type + "\n" + (id.empty() ? "" : key + ".@id=" + id + "\n");
}

// What a call on the session reported: its fault's text, or its result.
struct Reported {
    bool ended = false;
    std::string fault;
    GValue result = G_VALUE_INIT;
    ~Reported()
    {
        if (G_IS_VALUE(&result)) {
            g_value_unset(&result);
        }
    }
    // A new listener reporting here.
    GmorelListener *Listener()
    {
        GmorelListener *listener = gmorel_listener_new();
        auto report = +[](GmorelListener *l, gpointer data) {
            auto *self = (Reported *)data;
            self->ended = true;
            if (GmorelFault *fault = gmorel_listener_get_fault(l)) {
                self->fault = gmorel_fault_get_message(fault);
            } else {
                gmorel_listener_get_result(l, &self->result);
            }
        };
        g_signal_connect(listener, "success", G_CALLBACK(report), this);
        g_signal_connect(listener, "failure", G_CALLBACK(report), this);
        return listener;
    }
};

// The retrieval and the configuration-option query cross the session with their arguments: the
// server answers only what its sections name, written out here as the server is to see them.
class GmorelServerCallTest : public GmorelCnxTest {
protected:
    void SetUp() override
    {
        GmorelCnxTest::SetUp();
        server = std::make_unique<QorServer>(cert);
        const std::string host = "content.rootFolder.childEntity.0.hostFolder.childEntity.0.host.0";
        server->Fixture(
            Object("content", "TesselQorServiceInstanceContent") +
            Object("content.rootFolder", "TesselQorFolder", "group-d1") +
            Object("content.rootFolder.childEntity.0", "TesselQorDatacenter", "datacenter-2") +
            Object("content.rootFolder.childEntity.0.hostFolder", "TesselQorFolder", "group-h4") +
            Object("content.rootFolder.childEntity.0.hostFolder.childEntity.0",
                   "TesselQorComputeResource", "domain-s5") +
            Object(host, "TesselQorHostSystem", "host-6") +
            Object(host + ".parent", "TesselQorComputeResource", "domain-s5") +
            Object(host + ".parent.environmentBrowser", "TesselQorEnvironmentBrowser",
                   "envbrowser-5") +
            "[retrieveContents propertyCollector " + kHosts + "]\n" +
            Object("result.0", "TesselQorHostSystem", "host-6") + "result.0.name=server.example\n" +
            Object("result.1", "TesselQorHostSystem", "host-9") + "result.1.name=second\n" +
            "[retrieveContents propertyCollector HostSystem(*) from ~group-d1]\n" +
            "[queryConfigOption envbrowser-5 host=host-6]\n" +
            Object("result", "TesselQorVirtualMachineConfigOption") +
            "[queryConfigOption envbrowser-5 key=hw%2007 host=host-6]\n" +
            Object("result", "TesselQorVirtualMachineConfigOption") +
            Object("result.hardwareOptions", "TesselQorVirtualHardwareOption"));
        cnx = new gmorel::Cnx();
        cnx->SetRemote(Server(server->port()), "ann", "pw", false, true);
        cnx->SetVerifyCertificateFunc(Answering(true));
        Outcome login;
        cnx->Connect(0, login.Done(), login.Abort());
        ASSERT_TRUE(RunUntil([&] { return login.Ended(); }));
        ASSERT_EQ(login.events, std::vector<std::string>{"done"}) << login.error;
    }
    void TearDown() override
    {
        delete cnx;
        server.reset();
        GmorelCnxTest::TearDown();
    }
    // Runs the call with a listener of reported, and waits for its end.
    void Run(Reported *reported, const std::function<void(GmorelListener *)> &call)
    {
        GmorelListener *listener = reported->Listener();
        call(listener);
        g_object_unref(listener);
        ASSERT_TRUE(RunUntil([&] { return reported->ended; })) << server->Requests();
    }

    // The host systems below the root folder, as a filter set asks for them.
    static constexpr char kHosts[] =
        "HostSystem(name,parent) from group-d1[recurseFolders=Folder.childEntity[@recurseFolders,"
        "Datacenter.hostFolder[@recurseFolders],ComputeResource.host]]";

    TestCert cert{"127.0.0.1"};
    std::unique_ptr<QorServer> server;
    gmorel::Cnx *cnx = nullptr;
};

// A filter set: objects of type with these paths (every property when all), from start over the
// selections.
GPtrArray *FilterSet(GType type, gboolean all, const char *path, GObject *start, gboolean skip,
                     GmorelSelectionSpec *selection)
{
    GmorelPropertySpec *props =
        gmorel_property_spec_new(type, all, path, path ? "parent" : nullptr, nullptr);
    GmorelObjectSpec *objects = gmorel_object_spec_new(start, skip, selection, nullptr);
    GmorelFilterSpec *filter = gmorel_filter_spec_new(props, objects);
    GPtrArray *set = gmorel_filter_spec_set_new(filter, nullptr);
    g_object_unref(filter);
    g_object_unref(objects);
    g_object_unref(props);
    return set;
}

// The traversal of the hosts below a root folder: folders recursively, data centres' host
// folders, compute resources' hosts.
GmorelSelectionSpec *RecurseFolders()
{
    GmorelSelectionSpec *again = gmorel_selection_spec_new("recurseFolders");
    GmorelSelectionSpec *again2 = gmorel_selection_spec_new("recurseFolders");
    auto *dc = (GmorelSelectionSpec *)gmorel_traversal_spec_new(
        nullptr, tessel_qor_datacenter_get_type(), "hostFolder", FALSE, again2, nullptr);
    auto *compute = (GmorelSelectionSpec *)gmorel_traversal_spec_new(
        nullptr, tessel_qor_compute_resource_get_type(), "host", FALSE, nullptr);
    auto *folders = (GmorelSelectionSpec *)gmorel_traversal_spec_new(
        "recurseFolders", tessel_qor_folder_get_type(), "childEntity", FALSE, again, dc, compute,
        nullptr);
    g_object_unref(again);
    g_object_unref(again2);
    g_object_unref(dc);
    g_object_unref(compute);
    return folders;
}

TEST_F(GmorelServerCallTest, RetrievalsCrossWithTheirFilters)
{
    GObject *root = gmorel_test_find_object("group-d1");
    ASSERT_NE(root, nullptr);
    GObject *known = gmorel_test_find_object("host-6");  // from the login
    ASSERT_NE(known, nullptr);
    g_object_ref(known);
    struct {
        const char *name;
        gboolean all;
        const char *path;
        gboolean skip;
        bool traverse;
        const char *fault;
        std::vector<std::string> names;  // of the objects found
    } cases[] = {
        {"the hosts", FALSE, "name", FALSE, true, "", {"server.example", "second"}},
        {"every property of none", TRUE, nullptr, TRUE, false, "", {}},
        {"other paths",
         FALSE,
         "config",
         FALSE,
         true,
         "The server does not know the call retrieveContents.",
         {}},
        {"not skipped",
         TRUE,
         nullptr,
         FALSE,
         false,
         "The server does not know the call retrieveContents.",
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GmorelSelectionSpec *selection = c.traverse ? RecurseFolders() : nullptr;
        GPtrArray *set =
            FilterSet(tessel_qor_host_system_get_type(), c.all, c.path, root, c.skip, selection);
        if (selection != nullptr) {
            g_object_unref(selection);
        }
        Reported reported;
        ASSERT_NO_FATAL_FAILURE(Run(&reported, [&](GmorelListener *listener) {
            gmorel_session_retrieve_contents(cnx->GetSession(), set, listener);
        }));
        g_ptr_array_unref(set);
        EXPECT_EQ(reported.fault, c.fault);
        if (*c.fault != '\0') {
            continue;
        }
        ASSERT_TRUE(G_VALUE_HOLDS(&reported.result, G_TYPE_PTR_ARRAY));
        auto *found = (GPtrArray *)g_value_get_boxed(&reported.result);
        std::vector<std::string> names;
        for (guint i = 0; found != nullptr && i < found->len; i++) {
            auto *object = (GObject *)found->pdata[i];
            gchar *name = nullptr;
            g_object_get(object, "name", &name, nullptr);
            names.push_back(name != nullptr ? name : "");
            g_free(name);
            EXPECT_TRUE(gmorel_managed_object_is_loaded(object)) << i;
        }
        EXPECT_EQ(names, c.names);
        if (!names.empty()) {
            // The host the login gave took the server's properties: it is the one found.
            EXPECT_EQ(found->pdata[0], known);
        }
    }
    g_object_unref(known);
    EXPECT_NE(server->Requests().find("POST /sdk retrieveContents\n"), std::string::npos);
}

TEST_F(GmorelServerCallTest, ConfigurationOptionQueriesCrossWithTheirArguments)
{
    GObject *browser = gmorel_test_find_object("envbrowser-5");
    GObject *host = gmorel_test_find_object("host-6");
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(host, nullptr);
    GObject *unknownHost = (GObject *)g_object_new(tessel_qor_host_system_get_type(), nullptr);
    struct {
        const char *name;
        const char *key;
        GObject *host;
        const char *fault;
        const char *answer;  // the result's type, "" for none
        bool hardware;       // the result holds hardware options
    } cases[] = {
        {"the host's default", nullptr, host, "", "TesselQorVirtualMachineConfigOption", false},
        {"a key, escaped", "hw 07", host, "", "TesselQorVirtualMachineConfigOption", true},
        {"no host", nullptr, nullptr, "The server does not know the call queryConfigOption.", "",
         false},
        {"another key", "hw-04", host, "The server does not know the call queryConfigOption.", "",
         false},
        {"a host of no server", nullptr, unknownHost, "The object is not one the server gave.", "",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reported reported;
        ASSERT_NO_FATAL_FAILURE(Run(&reported, [&](GmorelListener *listener) {
            tessel_qor_environment_browser_query_config_option(browser, c.key, c.host, listener);
        }));
        EXPECT_EQ(reported.fault, c.fault);
        GObject *option = G_VALUE_HOLDS_OBJECT(&reported.result)
                              ? (GObject *)g_value_get_object(&reported.result)
                              : nullptr;
        EXPECT_EQ(option != nullptr ? G_OBJECT_TYPE_NAME(option) : "", std::string(c.answer));
        if (option != nullptr) {
            GObject *hardware = nullptr;
            g_object_get(option, "hardwareOptions", &hardware, nullptr);
            EXPECT_EQ(hardware != nullptr, c.hardware);
            g_clear_object(&hardware);
        }
    }
    g_object_unref(unknownHost);
}

}  // namespace
