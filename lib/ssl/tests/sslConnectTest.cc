// Connect and accept against openssl's own client and server.
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "logCapture.h"
#include "sslFixture.h"

using namespace ssltest;
using ombrix::test::LogCapture;

namespace {

std::string Lower(std::string s)
{
    // The lambda takes unsigned char because tolower is not defined for negative values other than
    // EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return tolower(c); });
    return s;
}

// Writes a line and reads the server's reversed answer.
std::string EchoReversed(SSLSock sock, const std::string &line)
{
    std::string text = line + "\n";
    // Meant for a blocking socket, where the write either takes the whole line or fails. The texts
    // in angle brackets match no expected answer, so a failure shows up in the caller's
    // comparison.
    if (SSL_Write(sock, text.data(), text.size()) != (ssize_t)text.size()) {
        return "<write failed>";
    }
    std::string answer;
    char buf[256];
    // The answer may arrive in several pieces, so reading goes on until the line end. An error or
    // a closed connection leaves the loop through the check below.
    while (answer.find('\n') == std::string::npos) {
        ssize_t n = SSL_Read(sock, buf, sizeof buf);
        if (n <= 0) {
            return "<read failed>";
        }
        answer.append(buf, n);
    }
    return answer.substr(0, answer.find('\n'));
}

}  // namespace

TEST_F(SSLTest, VerifiedConnectToOpensslServer)
{
    TestCert cert;
    const std::string peer = cert.OpensslThumbprint();
    // Also shows that the row with 59 letters A differs from the real thumbprint in content and
    // not in length.
    ASSERT_EQ(peer.size(), 59u);
    enum Expected { kConnects, kRefused };
    // The test certificate is self-signed, so without a matching thumbprint a connect is refused
    // both by default and with verification on. Only with verification off does a mismatch
    // connect.
    struct {
        const char *name;
        SSLVerifyType mode;
        std::string expected;
        Expected result;
    } cases[] = {
        {"matching thumbprint", SSL_VERIFY_CERTIFICATES_DEFAULT, peer, kConnects},
        {"matching in lower case", SSL_VERIFY_CERTIFICATES_DEFAULT, Lower(peer), kConnects},
        {"matching, verification on", SSL_VERIFY_CERTIFICATES_ON, peer, kConnects},
        {"other thumbprint", SSL_VERIFY_CERTIFICATES_DEFAULT, std::string(59, 'A'), kRefused},
        {"no thumbprint expected", SSL_VERIFY_CERTIFICATES_DEFAULT, "", kRefused},
        {"other thumbprint, verification on", SSL_VERIFY_CERTIFICATES_ON, "00:11", kRefused},
        {"other thumbprint, verification off", SSL_VERIFY_CERTIFICATES_OFF, "00:11", kConnects},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SSL_SetVerifySSLCertificates(c.mode);
        // Each row has a server of its own, so a refused handshake cannot disturb the next one.
        OpensslServer server(cert);
        int fd = ConnectLoopback(server.port());
        ASSERT_GE(fd, 0);
        SSLSock sock = SSL_New(fd, TRUE);
        SSLVerifyParam param = {};
        snprintf(param.thumbprintString, sizeof param.thumbprintString, "%s", c.expected.c_str());

        Bool connected = SSL_ConnectAndVerify(sock, &param);

        ASSERT_EQ(connected, c.result == kConnects);  // a wrong success would block below
        EXPECT_TRUE(param.selfSigned);
        if (c.result == kConnects) {
            EXPECT_FALSE(param.hasError);
            EXPECT_EQ(EchoReversed(sock, "hello"), "olleh");
        } else {
            EXPECT_TRUE(sock->connectionFailed);
            // After a refusal the record holds the thumbprint that was presented and no longer the
            // expected one; the row that expected 00:11 ends with the peer's.
            EXPECT_EQ(Lower(param.thumbprintString), Lower(peer));
            if (c.mode == SSL_VERIFY_CERTIFICATES_DEFAULT) {
                // The caller gets what to show the user.
                EXPECT_TRUE(param.hasError);
                EXPECT_NE(std::string(param.errorText).find(peer), std::string::npos);
            }
            char buf[4];
            // Cleared so that EPERM must come from this read, which stops at connectionFailed and
            // sets errno without touching the socket.
            errno = 0;
            EXPECT_EQ(SSL_Read(sock, buf, sizeof buf), -1);
            EXPECT_EQ(errno, EPERM);
        }
        if (c.mode == SSL_VERIFY_CERTIFICATES_OFF) {
            EXPECT_EQ(std::string(param.thumbprintString), peer);  // recorded for the caller
        }
        // Closes fd as well, because the socket was created with closeFdOnShutdown set.
        SSL_Shutdown(sock);
    }
}

// A refused certificate can be accepted by the user: the retry carries the peer's thumbprint.
TEST_F(SSLTest, RetryWithPresentedThumbprintConnects)
{
    TestCert cert;
    // Declared outside the loop on purpose. Attempt 0 expects an empty thumbprint, is refused and
    // leaves the peer's in the record; attempt 1 sends the same record and matches. hasError from
    // the refusal is cleared at the start of the second connect.
    SSLVerifyParam param = {};
    for (int attempt = 0; attempt < 2; attempt++) {
        OpensslServer server(cert);
        SSLSock sock = SSL_New(ConnectLoopback(server.port()), TRUE);
        EXPECT_EQ(SSL_ConnectAndVerify(sock, &param), attempt == 1) << attempt;
        SSL_Shutdown(sock);
    }
    EXPECT_FALSE(param.hasError);
}

TEST_F(SSLTest, ProtocolVersions)
{
    TestCert cert;
    // In the TLS 1.1 row the server's security level is lowered to 0, since OpenSSL 3 would
    // otherwise not offer that version. The refusal then comes from the client's side.
    struct {
        const char *name;
        std::vector<std::string> serverArgs;
        bool connects;
    } cases[] = {
        {"server default", {}, true},
        {"TLS 1.2 with the default cipher list", {"-tls1_2", "-cipher", "AES128-SHA"}, true},
        {"TLS 1.3 only", {"-tls1_3"}, true},
        {"TLS 1.1 only", {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OpensslServer server(cert, c.serverArgs);
        SSLSock sock = SSL_New(ConnectLoopback(server.port()), TRUE);
        SSLVerifyParam param = {};
        // The right thumbprint is expected in each row, so a failed connect is due to the protocol
        // and not to the certificate.
        snprintf(param.thumbprintString, sizeof param.thumbprintString, "%s",
                 cert.OpensslThumbprint().c_str());
        EXPECT_EQ(SSL_ConnectAndVerify(sock, &param), c.connects);
        if (c.connects) {
            EXPECT_EQ(EchoReversed(sock, "abc"), "cba");
        }
        SSL_Shutdown(sock);
    }
}

TEST_F(SSLTest, UnverifiedConnectWarnsAndWorks)
{
    TestCert cert;
    OpensslServer server(cert);
    SSLSock sock = SSL_New(ConnectLoopback(server.port()), TRUE);
    LogCapture log;
    // No record is passed, so no verify callback is set and the self-signed certificate does not
    // stop the handshake.
    EXPECT_TRUE(SSL_Connect(sock));
    EXPECT_TRUE(log.contains("SSL_Connect: SECURITY WARNING: Should use SSL_ConnectAndVerify"));
    EXPECT_EQ(EchoReversed(sock, "xyz"), "zyx");
    SSL_Shutdown(sock);
}

TEST_F(SSLTest, CheckCertAgainstHostName)
{
    TestCert cert("localhost");
    // The host name is compared regardless of case. A self-signed certificate passes only if the
    // caller allows it, and the permission does not excuse a wrong name, as the example.org row
    // shows.
    struct {
        const char *host;
        Bool allowSelfSigned;
        Bool accepted;
        const char *logged;
    } cases[] = {
        {"localhost", TRUE, TRUE, "SSL: Self signed certificate in chain"},
        {"LocalHost", TRUE, TRUE, "SSL: Self signed certificate in chain"},
        {"example.org", TRUE, FALSE,
         "SSL: Peer common name does not match host (localhost != "
         "example.org)!"},
        {"localhost", FALSE, FALSE, "SSL: Peer certificate does not verify (18)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        OpensslServer server(cert);
        SSLSock sock = SSL_New(ConnectLoopback(server.port()), TRUE);
        // The connect does not judge the certificate, so the answer below comes from SSL_CheckCert
        // alone.
        ASSERT_TRUE(SSL_Connect(sock));
        // Started after the connect, so that only lines of the check are searched.
        LogCapture log;
        EXPECT_EQ(SSL_CheckCert(sock, c.host, c.allowSelfSigned), c.accepted);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        SSL_Shutdown(sock);
    }
}

TEST_F(SSLTest, CallerVerifiesChainOfItsContext)
{
    TestCert cert;
    struct Seen {
        int calls = 0;
        std::string thumbprint;
        int answer;
    };
    // A lambda without captures converts to the plain function pointer that the callback needs, so
    // its state has to travel through data. It returns 1 to accept the peer and 0 to refuse it.
    auto verify = [](X509 *peer, void *data) -> int {
        Seen *seen = (Seen *)data;
        char thumbprint[SSL_V_THUMBPRINT_STRING_SIZE];
        SSL_GetCertThumbprint(peer, thumbprint, sizeof thumbprint);
        seen->thumbprint = thumbprint;
        seen->calls++;
        return seen->answer;
    };
    for (int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        // Lives on the stack while ctx keeps its address, so it must outlast the handshake.
        Seen seen;
        seen.answer = answer;
        SSL_SetVerifyCb(ctx, verify, &seen);
        OpensslServer server(cert);
        SSLSock sock = SSL_New(ConnectLoopback(server.port()), TRUE);
        // The NULL record matters: with one, the connect would install its own callback on the
        // connection in place of the one set for ctx.
        EXPECT_EQ(SSL_ConnectAndVerifyWithContext(sock, NULL, ctx), answer == 1);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.thumbprint, cert.OpensslThumbprint());
        SSL_Shutdown(sock);
        SSL_CTX_free(ctx);  // frees the record as well
    }
}

TEST_F(SSLTest, AcceptFromOpensslClient)
{
    TestCert cert;
    // Has to come before the first accept, which loads the files and then marks them as loaded;
    // later accepts do not read them again.
    SSL_SetCerts(cert.certFile.c_str(), cert.keyFile.c_str());
    struct {
        const char *name;
        std::vector<std::string> clientArgs;
    } cases[] = {
        {"client default", {}},
        {"TLS 1.2 with the default cipher list", {"-tls1_2", "-cipher", "AES256-SHA"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int port = 0;
        int listener = ListenLoopback(&port);
        ASSERT_GE(listener, 0);
        std::vector<std::string> args = {"openssl", "s_client", "-connect",
                                         "127.0.0.1:" + std::to_string(port), "-quiet"};
        args.insert(args.end(), c.clientArgs.begin(), c.clientArgs.end());
        // Started only after the listener exists, so the client's connection waits in the queue
        // until accept takes it.
        Child client(args);
        int fd = accept(listener, NULL, NULL);
        ASSERT_GE(fd, 0);
        SSLSock sock = SSL_New(fd, TRUE);

        ASSERT_TRUE(SSL_Accept(sock));
        // The accepted descriptor is blocking, so SSL_Accept has already carried the handshake
        // through and this call only confirms it.
        ASSERT_TRUE(SSL_CompleteAccept(sock));
        client.Write("ping\n");
        // Zeroed and longer than the five bytes read, so the text is terminated for the
        // comparison.
        char buf[16] = {};
        EXPECT_EQ(SSL_Read(sock, buf, 5), 5);
        EXPECT_STREQ(buf, "ping\n");
        EXPECT_EQ(SSL_Write(sock, "pong\n", 5), 5);
        EXPECT_TRUE(client.WaitFor("pong\n"));

        SSL_Shutdown(sock);
        close(listener);
    }
}

TEST_F(SSLTest, ServerCertificateLoading)
{
    TestCert cert;
    TestCert other;
    struct {
        const char *name;
        std::string certFile, keyFile;
        Bool required;
        int attempts;
        bool accepts;
        // Required files that are missing fail at each accept and are tried again, so two attempts
        // give 2. A tolerated failure sets acceptInitialized, so the second attempt does not load
        // and the count is 1. A key of another certificate is turned down while it is loaded and
        // gives the same message.
        size_t loadErrors;  // "Error loading server certificate" lines over all attempts
    } cases[] = {
        {"missing files, required", "/nonexistent/c.pem", "/nonexistent/k.pem", TRUE, 2, false, 2},
        {"missing files, tolerated", "/nonexistent/c.pem", "/nonexistent/k.pem", FALSE, 2, true, 1},
        {"key of another certificate", cert.certFile, other.keyFile, TRUE, 1, false, 1},
        {"matching pair", cert.certFile, cert.keyFile, TRUE, 2, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The expected counts need acceptInitialized to be FALSE at the start of each row; a flag
        // left by the tolerated row would skip the loading in the next one.
        SSL_Exit();
        SSL_Init(NULL, NULL, NULL);
        SSL_SetCerts(c.certFile.c_str(), c.keyFile.c_str());
        SSL_SetRequireCerts(c.required);
        LogCapture log;
        for (int i = 0; i < c.attempts; i++) {
            int fds[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            // Nobody speaks on the other end. A blocking SSL_accept would wait forever, while this
            // one returns wanting data, which SSL_Accept still reports as TRUE.
            SetNonBlocking(fds[0], true);
            SSLSock sock = SSL_New(fds[0], TRUE);
            EXPECT_EQ(SSL_Accept(sock), c.accepts);
            EXPECT_EQ(sock->connectionFailed, !c.accepts);
            SSL_Shutdown(sock);
            // SSL_Shutdown closes only its own end of the pair.
            close(fds[1]);
        }
        EXPECT_EQ(log.count("Error loading server certificate"), c.loadErrors) << log.text();
    }
}

TEST_F(SSLTest, DefaultServerFilesLiveInTheHostFolder)
{
    // Comes before the restart of the module, so that the default paths are worked out inside the
    // sandbox.
    ombrix::test::SandboxHome sandbox;
    SSL_Exit();
    SSL_Init(NULL, NULL, NULL);
    const std::string dir = sandbox.path() + "/Library/Application Support/Ombrix Halvar/ssl/";
    // The string on the right makes this a comparison of the texts and not of pointers.
    EXPECT_EQ(SSLGetCertFile(), dir + "rui.crt");
    EXPECT_EQ(SSLGetKeyFile(), dir + "rui.key");
    EXPECT_EQ(SSLGetDHParamFile(0), dir + "dh512.pem");
    EXPECT_EQ(SSLGetDHParamFile(1), dir + "dh1024.pem");

    // A certificate placed there is used by the server.
    TestCert cert;
    ombrix::test::TempDir scratch;
    // The quotes are needed because the folder's path contains blanks. The commands are joined
    // with &&, so 0 means that the folder and both copies succeeded.
    ASSERT_EQ(system(("mkdir -p '" + dir + "' && cp '" + cert.certFile + "' '" + dir +
                      "rui.crt' && cp '" + cert.keyFile + "' '" + dir + "rui.key'")
                         .c_str()),
              0);
    EncryptedPair pair;
    EXPECT_TRUE(pair.ok);
}

TEST_F(SSLTest, ConnectGivesUpWhenTheHandshakeStalls)
{
    SSL_SetHandshakeTimeLimit(1);
    int port = 0;
    int listener = ListenLoopback(&port);  // takes the connection and never answers
    // The system completes the connection from the listen queue without an accept, so connecting
    // works and only the TLS answer is missing.
    int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    // Needed for the limit to work: on a blocking descriptor SSL_connect would wait for the answer
    // and the elapsed time would never be looked at.
    SetNonBlocking(fd, true);
    SSLSock sock = SSL_New(fd, TRUE);
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SSL_Connect(sock));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(log.contains("SSL: connect failed\n"));
    EXPECT_TRUE(sock->connectionFailed);
    EXPECT_GE(took, std::chrono::milliseconds(900));
    SSL_Shutdown(sock);
    close(listener);
}

TEST_F(SSLTest, CompleteAcceptGivesUpWhenTheClientIsSilent)
{
    TestCert cert;
    SSL_SetCerts(cert.certFile.c_str(), cert.keyFile.c_str());
    SSL_SetHandshakeTimeLimit(1);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    SetNonBlocking(fds[0], true);
    SSLSock sock = SSL_New(fds[0], TRUE);
    // TRUE although the client has sent nothing: the first step only wants data, and the failure
    // is left to SSL_CompleteAccept.
    ASSERT_TRUE(SSL_Accept(sock));
    // Retries every tenth of a second until the limit of one second is reached, then marks the
    // connection as failed.
    EXPECT_FALSE(SSL_CompleteAccept(sock));
    EXPECT_TRUE(sock->connectionFailed);
    errno = 0;
    // The second call stops at the connectionFailed check and sets errno, which the call that ran
    // out of time does not do itself.
    EXPECT_FALSE(SSL_CompleteAccept(sock));
    EXPECT_EQ(errno, EPERM);
    SSL_Shutdown(sock);
    close(fds[1]);
}
