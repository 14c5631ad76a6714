// Connections whose daemon asks for SSL: the login inside TLS, certificate thumbprints,
// tickets, the local pair and the SSL-wrapped connects.

#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "cnx.h"
#include "cnxInt.h"
#include "cnxPeer.h"
#include "ssl.h"

using namespace ombrix::test;

namespace {

// The peer logs this path after CONNECT, and one test compares that log with the literal text, so
// the two must change together.
const char *const kCfg = "/vm/a.cfg";

// Sends data over the SSL socket and reads the same number of bytes back.
std::string TlsEcho(SSLSock sock, const std::string &data)
{
    // SSL_Write and SSL_Read work on the SSLSock of the client library. The daemon below uses
    // OpenSSL's SSL_write and SSL_read, which differ in a single letter's case.
    if (SSL_Write(sock, data.data(), data.size()) != (ssize_t)data.size()) {
        return "";
    }
    std::string back;
    char buf[256];
    struct pollfd pfd = {SSL_GetFd(sock), POLLIN, 0};
    // Reads first and polls afterwards, because decrypted bytes may already wait inside the SSL
    // layer where poll cannot see them. After five seconds without data it gives up and returns
    // what has arrived, so the caller's comparison fails instead of hanging.
    while (back.size() < data.size()) {
        ssize_t n = SSL_Read(sock, buf, sizeof buf);
        if (n > 0) {
            back.append(buf, n);
        } else if (SSL_Pending(sock) == 0 && poll(&pfd, 1, 5000) != 1) {
            break;
        }
    }
    return back;
}

// A daemon for one client on a loopback port: its greeting offers SSL, the login and the
// connect run inside TLS under one certificate, and the connected service's TLS session
// presents another and echoes.
class TwoCertificateDaemon {
public:
    // The listener and its port are set before the thread starts, so port() is valid once the
    // constructor returns. Both certificates are captured by reference and must outlive this
    // object.
    TwoCertificateDaemon(const TestCert &daemon, const TestCert &service)
    {
        listener_ = ListenLoopback(&port_);
        thread_ = std::thread([this, &daemon, &service] { Serve(daemon, service); });
    }
    // The thread must be joined before the listener is closed, since it may still be using that
    // descriptor. The shutdown ends a waiting accept, but not a connection already being served:
    // the client has to close its end first, or the join waits for it.
    ~TwoCertificateDaemon()
    {
        shutdown(listener_, SHUT_RDWR);  // ends an accept still waiting
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }

private:
    // Runs the server side of one handshake and returns the session, which the caller frees. A
    // certificate that does not load and a failed handshake both give NULL.
    static SSL *Accept(int fd, const TestCert &cert)
    {
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        SSL *ssl = NULL;
        if (SSL_CTX_use_certificate_file(ctx, cert.certFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
            SSL_CTX_use_PrivateKey_file(ctx, cert.keyFile.c_str(), SSL_FILETYPE_PEM) == 1) {
            ssl = SSL_new(ctx);
            // SSL_set_fd does not hand over the descriptor, so SSL_free leaves it open. Serve
            // relies on this to run a second handshake on the same socket.
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ssl = NULL;
            }
        }
        // Freeing the context here is fine because a session holds its own reference to it.
        SSL_CTX_free(ctx);
        return ssl;
    }
    static bool Send(SSL *ssl, const std::string &line)
    {
        std::string text = line + "\r\n";
        return SSL_write(ssl, text.data(), (int)text.size()) == (int)text.size();
    }
    // Sends the greeting in plain text, switches to TLS for the login, and after the connect
    // command starts a second TLS session on the same socket, which echoes until the client
    // leaves.
    void Serve(const TestCert &daemon, const TestCert &service)
    {
        // SOCK_CLOEXEC keeps the connection out of programs the test process starts, where an
        // inherited copy would hold it open after this end closes.
        int fd = accept4(listener_, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        const std::string greeting = "220 Ombrix Authentication Daemon Version 1.10: SSL\r\n";
        SSL *ssl = write(fd, greeting.data(), greeting.size()) == (ssize_t)greeting.size()
                       ? Accept(fd, daemon)
                       : NULL;
        std::string lines;
        char buf[4096];
        int n;
        while (ssl != NULL && (n = SSL_read(ssl, buf, sizeof buf)) > 0) {
            lines.append(buf, n);
            size_t end;
            // One read may bring part of a line or several lines, so the text is collected and cut
            // at each CR LF. A remainder waits for the next read.
            while ((end = lines.find("\r\n")) != std::string::npos) {
                std::string line = lines.substr(0, end);
                lines.erase(0, end + 2);
                // Whatever is not USER, PASS or XPAS counts as the connect command, so the same
                // daemon serves the login connect and the proxied one that sends no login.
                // Passwords are accepted unchecked.
                bool connect = line.compare(0, 5, "USER ") != 0 &&
                               line.compare(0, 5, "PASS ") != 0 && line.compare(0, 5, "XPAS ") != 0;
                Send(ssl, line.compare(0, 5, "USER ") == 0 ? "331 Password required"
                          : connect                        ? "200 Connect " + line
                                                           : "230 Logged in");
                if (connect) {
                    // The client drops its session without an alert and starts the service's.
                    SSL_free(ssl);
                    ssl = Accept(fd, service);
                    while (ssl != NULL && (n = SSL_read(ssl, buf, sizeof buf)) > 0 &&
                           SSL_write(ssl, buf, n) == n) {
                    }
                    // Leaves the line loop alone. The outer condition then finds NULL after a
                    // failed handshake, or reads once more from a session that has ended, and
                    // stops.
                    break;
                }
            }
        }
        // ssl may be NULL here, which SSL_free accepts. The descriptor needs its own close.
        SSL_free(ssl);
        close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

class CnxTlsTest : public CnxTest {
protected:
    void SetUp() override
    {
        CnxTest::SetUp();
        SSL_Init(NULL, NULL, NULL);
        // The library writes its findings back into this record, so it starts empty. Tests can
        // then trust that a host name or error text in it came from their own connect.
        memset(&verify_, 0, sizeof verify_);
        snprintf(verify_.thumbprintString, sizeof verify_.thumbprintString, "%s",
                 OpensslThumbprint(PeerFile("testcert.pem")).c_str());
        // Catches a thumbprint that is missing or cut short before it can show up as a confusing
        // handshake failure.
        ASSERT_EQ(strlen(verify_.thumbprintString), 59u);
    }
    void TearDown() override
    {
        CnxTest::TearDown();
        SSL_Exit();
    }

    // The same certificate options as in TlsArgs, but as one command string for UseLocalDaemon.
    // The quotes keep a path with spaces together; a path containing a single quote would break
    // them.
    std::string TlsOptions()
    {
        return "--ssl --cert '" + PeerFile("testcert.pem") + "' --key '" + PeerFile("testkey.pem") +
               "'";
    }
    std::vector<std::string> TlsArgs(const std::string &log, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--listen", "--ssl",
                                         "--cert",   PeerFile("testcert.pem"),
                                         "--key",    PeerFile("testkey.pem"),
                                         "--log",    dir_.file(log),
                                         "--user",   "alice:secret"};
        // Extras go last and may repeat an option: the ticket tests add a second --user, and the
        // peer then accepts the login abc as well.
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Parameters and connects hold a pointer to this record, so it lives in the fixture and not in
    // a helper's local variable.
    SSLVerifyParam verify_;
};

TEST_F(CnxTlsTest, LoginAndConnectRunInsideTLSAndTheTargetExpectsSSL)
{
    PeerProcess peer(TlsArgs("tcplog"));
    CnxAuthParams *params =
        CnxUtil_NewAuthParamsEx("127.0.0.1", peer.port(), &verify_, "alice", "secret", kCfg, NULL);
    SSLSock sock = NULL;
    // This test calls the connect function directly, so it fills the fixture fields that Connect
    // fills in the other tests.
    params_ = params;
    conn_ = Cnx_NewConnection();
    ASSERT_EQ(Cnx_ConnectSSLSock(params, conn_, &verify_, &sock), 0) << Error();
    EXPECT_TRUE(Cnx_UsesSSL(conn_));
    EXPECT_STREQ(verify_.hostName, "127.0.0.1");
    std::string log = ReadFile(dir_.file("tcplog"));
    // The order of the log lines is the point: TLS is up before the user name is sent.
    EXPECT_NE(log.find("TLS\nUSER alice\nXPAS "), std::string::npos) << log;
    EXPECT_NE(log.find("LOGIN alice\nCONNECT /vm/a.cfg rux-dudo\n"), std::string::npos) << log;
    EXPECT_EQ(TlsEcho(sock, "inside tls"), "inside tls");
    SSL_Shutdown(sock);
}

TEST_F(CnxTlsTest, WrongOrMissingThumbprintSendsNoLogin)
{
    PeerProcess peer(TlsArgs("tcplog"));
    // Changes one character, and picks B when it is already A, so the thumbprint is sure to
    // differ.
    verify_.thumbprintString[0] = verify_.thumbprintString[0] == 'A' ? 'B' : 'A';
    ASSERT_FALSE(Connect(CnxUtil_NewAuthParamsEx("127.0.0.1", peer.port(), &verify_, "alice",
                                                 "secret", kCfg, NULL)));
    EXPECT_EQ(conn_->errorCode, CNX_ERR_NETWORK);
    EXPECT_FALSE(Error().empty());
    // The same message has to reach both the connection and the caller's record.
    EXPECT_EQ(Error(), verify_.errorText);
    EXPECT_EQ(conn_->sock, -1);
    // Without certificate parameters nothing is expected, and nothing matches.
    CnxAuthParams *params =
        CnxUtil_NewAuthParams("127.0.0.1", peer.port(), "alice", "secret", kCfg, NULL);
    CnxConnection *conn = Cnx_NewConnection();
    EXPECT_FALSE(Cnx_Connect(params, conn));
    EXPECT_EQ(conn->errorCode, CNX_ERR_NETWORK);
    Cnx_FreeConnection(conn);
    CnxUtil_FreeAuthParams(params);
    // One peer served both attempts, so this single check covers the wrong thumbprint and the
    // missing one.
    EXPECT_EQ(ReadFile(dir_.file("tcplog")).find("USER"), std::string::npos);
}

TEST_F(CnxTlsTest, TicketOverTCPKeepsTheHostAndTakesThePort)
{
    // The target starts first because its port goes into the other daemon's ticket. Both present
    // the same certificate, so one expected thumbprint fits both handshakes.
    PeerProcess target(TlsArgs("targetlog", {"--user", "abc:abc"}));
    PeerProcess first(
        TlsArgs("firstlog", {"--ticket", "abc,host2," + std::to_string(target.port())}));
    ASSERT_TRUE(Connect(CnxUtil_NewAuthParamsEx("127.0.0.1", first.port(), &verify_, "alice",
                                                "secret", kCfg, NULL)))
        << Error();
    // The ticket names host2, but the client stays with the host it was given and takes over just
    // the port. The first ticket field then serves as both user name and password at the target,
    // hence abc:abc.
    EXPECT_STREQ(params_->host, "127.0.0.1");
    EXPECT_EQ(params_->port, target.port());
    EXPECT_STREQ(conn_->host, "127.0.0.1");
    EXPECT_FALSE(conn_->hasTicket);
    EXPECT_NE(ReadFile(dir_.file("firstlog")).find("LOGIN alice"), std::string::npos);
    EXPECT_NE(ReadFile(dir_.file("targetlog")).find("LOGIN abc\nCONNECT"), std::string::npos);
}

TEST_F(CnxTlsTest, LocalTicketContinuesOverTCPWithTLS)
{
    PeerProcess target(TlsArgs("targetlog", {"--user", "abc:abc"}));
    UseLocalDaemon("--user alice:secret --ticket abc,127.0.0.1," + std::to_string(target.port()));
    // A null host with port 0 selects the local daemon. There is no host to keep here, so the one
    // in the ticket is used.
    CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, "alice", "secret", kCfg, NULL);
    // CnxUtil_NewAuthParams takes no certificate record, and the TCP connection after the ticket
    // would be refused without one.
    params->sslVerifyParams = &verify_;
    ASSERT_TRUE(Connect(params)) << Error();
    EXPECT_EQ(params_->transport, CNX_TRANSPORT_TCP);
    EXPECT_NE(ReadFile(dir_.file("targetlog")).find("LOGIN abc\nCONNECT"), std::string::npos);
}

TEST_F(CnxTlsTest, LocalPairRunsSSLWhenTheDaemonAsks)
{
    UseLocalDaemon(TlsOptions() + " --user alice:secret");
    // No certificate record is given and the login still succeeds, unlike over TCP, where
    // WrongOrMissingThumbprintSendsNoLogin expects a refusal.
    ASSERT_TRUE(Connect(CnxUtil_NewAuthParams(NULL, 0, "alice", "secret", kCfg, NULL))) << Error();
    EXPECT_TRUE(Cnx_UsesSSL(conn_));
    EXPECT_NE(PeerLog().find("TLS\nUSER alice"), std::string::npos);
    // The login's TLS session ends with the connect. The caller takes the bare descriptor and
    // starts a new session with the service, a step that Cnx_ConnectSSLSock does by itself.
    SSLSock sock = SSL_New(Cnx_GetConnectionFd(conn_, TRUE), TRUE);
    ASSERT_TRUE(SSL_Connect(sock));
    EXPECT_EQ(TlsEcho(sock, "local tls"), "local tls");
    SSL_Shutdown(sock);
}

TEST_F(CnxTlsTest, FailedSSLOnTheLocalPairIsAFailure)
{
    UseLocalDaemon("--greeting-fault ssl-close");
    // A daemon that offers SSL and then breaks it off must make the connect fail; continuing in
    // plain text is not allowed.
    ASSERT_FALSE(Connect(CnxUtil_NewAuthParams(NULL, 0, "alice", "secret", kCfg, NULL)));
    EXPECT_EQ(conn_->errorCode, CNX_ERR_NETWORK);
    EXPECT_EQ(Error(), "SSL connection to ombrix-authd failed");
    EXPECT_EQ(conn_->sock, -1);
}

TEST_F(CnxTlsTest, LoginThroughAProxyTunnel)
{
    PeerProcess peer(TlsArgs("tcplog"));
    TinyProxy proxy(dir_, peer.port());
    if (proxy.port() == 0) {
        GTEST_SKIP() << "tinyproxy is not available";
    }
    CnxAuthParams *params =
        CnxUtil_NewAuthParamsEx("127.0.0.1", peer.port(), &verify_, "alice", "secret", kCfg, NULL);
    CnxUtil_SetProxy(params, "localhost", proxy.port(), NULL);
    ASSERT_TRUE(Connect(params)) << Error();
    EXPECT_STREQ(verify_.hostName, "localhost");  // the proxy's name
    EXPECT_NE(ReadFile(dir_.file("tcplog")).find("LOGIN alice"), std::string::npos);
}

TEST_F(CnxTlsTest, WrappedConnects)
{
    PeerProcess peer(TlsArgs("tcplog"));
    SSLSock sock = NULL;
    // Without a place to store the resulting socket the call is refused with the credentials
    // error.
    EXPECT_EQ(
        Cnx_ConnectSSL("127.0.0.1", peer.port(), &verify_, "alice", "secret", NULL, NULL, NULL),
        CNX_ERR_CREDENTIALS);
    ASSERT_EQ(
        Cnx_ConnectSSL("127.0.0.1", peer.port(), &verify_, "alice", "secret", NULL, NULL, &sock),
        0);
    EXPECT_EQ(TlsEcho(sock, "serverd"), "serverd");
    SSL_Shutdown(sock);
    // With no config path the connect asks for the server itself, which the peer logs as GLOBAL.
    EXPECT_NE(ReadFile(dir_.file("tcplog")).find("GLOBAL server-dudo"), std::string::npos);

    EXPECT_EQ(
        Cnx_ConnectSSL("127.0.0.1", peer.port(), &verify_, "alice", "wrong", NULL, NULL, &sock),
        CNX_ERR_PERMISSION);
    // The proxied service needs no login; its own handshake is verified with the same record.
    ASSERT_EQ(Cnx_ConnectProxySSL("127.0.0.1", peer.port(), &verify_, "svc", &sock), 0);
    EXPECT_EQ(TlsEcho(sock, "proxied"), "proxied");
    SSL_Shutdown(sock);
}

// The service's handshake after the daemon's connect verifies its peer as the daemon's did: a
// service presenting another certificate than the one expected is refused, whichever connect
// led there, and the caller's record shows what it presented.
TEST_F(CnxTlsTest, ServiceHandshakeVerifiesThePeer)
{
    // Both certificates carry the same name, so a refusal can come from the thumbprint alone.
    TestCert daemonCert("server.example");
    TestCert serviceCert("server.example");
    const std::string daemonThumbprint = daemonCert.OpensslThumbprint();
    enum Connect { kSSL, kProxySSL, kSSLSockRecordInParams };
    struct {
        const char *name;
        Connect connect;
        const TestCert &service;
        SSLVerifyType mode;
        int result;
        bool record = true;  // false: no record, as for a ticket without a thumbprint
    } cases[] = {
        {"login connect, other certificate", kSSL, serviceCert, SSL_VERIFY_CERTIFICATES_DEFAULT,
         CNX_ERR_NETWORK},
        {"proxied, other certificate", kProxySSL, serviceCert, SSL_VERIFY_CERTIFICATES_DEFAULT,
         CNX_ERR_NETWORK},
        {"proxied, the daemon's certificate", kProxySSL, daemonCert,
         SSL_VERIFY_CERTIFICATES_DEFAULT, 0},
        {"record in the parameters only, other certificate", kSSLSockRecordInParams, serviceCert,
         SSL_VERIFY_CERTIFICATES_DEFAULT, CNX_ERR_NETWORK},
        {"record in the parameters only, the daemon's certificate", kSSLSockRecordInParams,
         daemonCert, SSL_VERIFY_CERTIFICATES_DEFAULT, 0},
        {"proxied, other certificate, verification off", kProxySSL, serviceCert,
         SSL_VERIFY_CERTIFICATES_OFF, 0},
        {"no record", kSSL, serviceCert, SSL_VERIFY_CERTIFICATES_DEFAULT, CNX_ERR_NETWORK, false},
        {"no record, verification off", kSSL, serviceCert, SSL_VERIFY_CERTIFICATES_OFF, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is global to the process. Each row sets its own, and the default is put back
        // after the loop; the checks inside the loop are EXPECTs, which do not return early and
        // skip that.
        SSL_SetVerifySSLCertificates(c.mode);
        TwoCertificateDaemon daemon(daemonCert, c.service);
        // A refused handshake overwrites the thumbprint with the one presented, so every row needs
        // a fresh record. It expects the daemon's certificate, so the first handshake passes and a
        // mismatch must come from the service's.
        SSLVerifyParam verify = {};
        snprintf(verify.thumbprintString, sizeof verify.thumbprintString, "%s",
                 daemonThumbprint.c_str());
        SSLSock sock = NULL;
        int result = -1;
        switch (c.connect) {
            case kSSL:
                result = Cnx_ConnectSSL("127.0.0.1", daemon.port(), c.record ? &verify : NULL,
                                        "alice", "secret", kCfg, NULL, &sock);
                break;
            case kProxySSL:
                result = Cnx_ConnectProxySSL("127.0.0.1", daemon.port(), &verify, "svc", &sock);
                break;
            case kSSLSockRecordInParams: {
                CnxAuthParams *params = CnxUtil_NewAuthParamsEx("127.0.0.1", daemon.port(), &verify,
                                                                "alice", "secret", kCfg, NULL);
                CnxConnection *conn = Cnx_NewConnection();
                // The record argument is NULL on purpose: the service's handshake must then use
                // the record held in the parameters.
                result = Cnx_ConnectSSLSock(params, conn, NULL, &sock);
                Cnx_FreeConnection(conn);
                CnxUtil_FreeAuthParams(params);
                break;
            }
        }
        EXPECT_EQ(result, c.result);
        if (result == 0) {
            EXPECT_EQ(TlsEcho(sock, "service"), "service");
            // Must happen before the row ends, because the daemon's destructor waits for an echo
            // loop that runs until the client leaves.
            SSL_Shutdown(sock);
        } else if (c.record) {
            EXPECT_TRUE(verify.hasError);
            EXPECT_EQ(std::string(verify.thumbprintString), serviceCert.OpensslThumbprint());
        }
    }
    SSL_SetVerifySSLCertificates(SSL_VERIFY_CERTIFICATES_DEFAULT);
}

}  // namespace
