// Connections whose daemon asks for SSL: the login inside TLS, certificate thumbprints,
// tickets, the local pair and the SSL-wrapped connects.

#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cnx.h"
#include "cnxInt.h"
#include "cnxPeer.h"
#include "ssl.h"

using namespace ombrix::test;

namespace {

const char *const kCfg = "/vm/a.cfg";

// Sends data over the SSL socket and reads the same number of bytes back.
std::string TlsEcho(SSLSock sock, const std::string &data)
{
    if (SSL_Write(sock, data.data(), data.size()) != (ssize_t)data.size()) {
        return "";
    }
    std::string back;
    char buf[256];
    struct pollfd pfd = {SSL_GetFd(sock), POLLIN, 0};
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

class CnxTlsTest : public CnxTest {
protected:
    void SetUp() override
    {
        CnxTest::SetUp();
        SSL_Init(NULL, NULL, NULL);
        memset(&verify_, 0, sizeof verify_);
        snprintf(verify_.thumbprintString, sizeof verify_.thumbprintString, "%s",
                 OpensslThumbprint(PeerFile("testcert.pem")).c_str());
        ASSERT_EQ(strlen(verify_.thumbprintString), 59u);
    }
    void TearDown() override
    {
        CnxTest::TearDown();
        SSL_Exit();
    }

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
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    SSLVerifyParam verify_;
};

TEST_F(CnxTlsTest, LoginAndConnectRunInsideTLSAndTheTargetExpectsSSL)
{
    PeerProcess peer(TlsArgs("tcplog"));
    CnxAuthParams *params =
        CnxUtil_NewAuthParamsEx("127.0.0.1", peer.port(), &verify_, "alice", "secret", kCfg, NULL);
    SSLSock sock = NULL;
    params_ = params;
    conn_ = Cnx_NewConnection();
    ASSERT_EQ(Cnx_ConnectSSLSock(params, conn_, &verify_, &sock), 0) << Error();
    EXPECT_TRUE(Cnx_UsesSSL(conn_));
    EXPECT_STREQ(verify_.hostName, "127.0.0.1");
    std::string log = ReadFile(dir_.file("tcplog"));
    EXPECT_NE(log.find("TLS\nUSER alice\nXPAS "), std::string::npos) << log;
    EXPECT_NE(log.find("LOGIN alice\nCONNECT /vm/a.cfg rux-dudo\n"), std::string::npos) << log;
    EXPECT_EQ(TlsEcho(sock, "inside tls"), "inside tls");
    SSL_Shutdown(sock);
}

TEST_F(CnxTlsTest, WrongOrMissingThumbprintSendsNoLogin)
{
    PeerProcess peer(TlsArgs("tcplog"));
    verify_.thumbprintString[0] = verify_.thumbprintString[0] == 'A' ? 'B' : 'A';
    ASSERT_FALSE(Connect(CnxUtil_NewAuthParamsEx("127.0.0.1", peer.port(), &verify_, "alice",
                                                 "secret", kCfg, NULL)));
    EXPECT_EQ(conn_->errorCode, CNX_ERR_NETWORK);
    EXPECT_FALSE(Error().empty());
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
    EXPECT_EQ(ReadFile(dir_.file("tcplog")).find("USER"), std::string::npos);
}

TEST_F(CnxTlsTest, TicketOverTCPKeepsTheHostAndTakesThePort)
{
    PeerProcess target(TlsArgs("targetlog", {"--user", "abc:abc"}));
    PeerProcess first(
        TlsArgs("firstlog", {"--ticket", "abc,host2," + std::to_string(target.port())}));
    ASSERT_TRUE(Connect(CnxUtil_NewAuthParamsEx("127.0.0.1", first.port(), &verify_, "alice",
                                                "secret", kCfg, NULL)))
        << Error();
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
    CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, "alice", "secret", kCfg, NULL);
    params->sslVerifyParams = &verify_;
    ASSERT_TRUE(Connect(params)) << Error();
    EXPECT_EQ(params_->transport, CNX_TRANSPORT_TCP);
    EXPECT_NE(ReadFile(dir_.file("targetlog")).find("LOGIN abc\nCONNECT"), std::string::npos);
}

TEST_F(CnxTlsTest, LocalPairRunsSSLWhenTheDaemonAsks)
{
    UseLocalDaemon(TlsOptions() + " --user alice:secret");
    ASSERT_TRUE(Connect(CnxUtil_NewAuthParams(NULL, 0, "alice", "secret", kCfg, NULL))) << Error();
    EXPECT_TRUE(Cnx_UsesSSL(conn_));
    EXPECT_NE(PeerLog().find("TLS\nUSER alice"), std::string::npos);
    SSLSock sock = SSL_New(Cnx_GetConnectionFd(conn_, TRUE), TRUE);
    ASSERT_TRUE(SSL_Connect(sock));
    EXPECT_EQ(TlsEcho(sock, "local tls"), "local tls");
    SSL_Shutdown(sock);
}

TEST_F(CnxTlsTest, FailedSSLOnTheLocalPairIsAFailure)
{
    UseLocalDaemon("--greeting-fault ssl-close");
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
    EXPECT_EQ(
        Cnx_ConnectSSL("127.0.0.1", peer.port(), &verify_, "alice", "secret", NULL, NULL, NULL),
        CNX_ERR_CREDENTIALS);
    ASSERT_EQ(
        Cnx_ConnectSSL("127.0.0.1", peer.port(), &verify_, "alice", "secret", NULL, NULL, &sock),
        0);
    EXPECT_EQ(TlsEcho(sock, "serverd"), "serverd");
    SSL_Shutdown(sock);
    EXPECT_NE(ReadFile(dir_.file("tcplog")).find("GLOBAL server-dudo"), std::string::npos);

    EXPECT_EQ(
        Cnx_ConnectSSL("127.0.0.1", peer.port(), &verify_, "alice", "wrong", NULL, NULL, &sock),
        CNX_ERR_PERMISSION);
    // The proxied service needs no login; its final handshake is not verified.
    ASSERT_EQ(Cnx_ConnectProxySSL("127.0.0.1", peer.port(), &verify_, "svc", &sock), 0);
    EXPECT_EQ(TlsEcho(sock, "proxied"), "proxied");
    SSL_Shutdown(sock);
}

}  // namespace
