/*
 * Runs the HTTP client against real peers (openssl s_server, a Python web server, tinyproxy) and
 * against scripted servers, to check TLS verification, redirects, cut streams and proxying. The
 * fixture makes certificates and a binary file for the test, and its helpers start servers over
 * them on loopback ports. A test that needs a verified peer first points SSL_CERT_FILE at the test
 * CA, then calls Fetch and judges it by the body, the error code and the log text. Servers are
 * locals of the test body, so they end before the fixture's members do.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "http.h"
#include "httpTestFixture.h"
#include "httpTestPeers.h"

using httptest::ChildServer;
using httptest::Reply;
using httptest::ScriptedServer;
using ombrix::test::ScopedEnv;

namespace {

const char kFailed[] = "Http_GetData: failed to get data for url ";

// Test certificates, a www folder with a binary file, and the servers and proxy over them.
class HttpPeersTest : public HttpTest {
protected:
    void SetUp() override
    {
        HttpTest::SetUp();
        certs_ = home_.dir().file("certs");
        home_.dir().write("certs/.keep", "");
        // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs
        // without its certificates.
        ASSERT_TRUE(httptest::MakeTestCertificates(certs_));
        www_ = home_.dir().file("www");
        std::mt19937 rng(7);
        // 204803 bytes, three more than a whole number of KiB, so a reader working in KiB blocks
        // ends on a short one. The fixed seed gives the same bytes on each run.
        blob_.resize(200 * 1024 + 3);
        for (auto &c : blob_) {
            // About a quarter of the bytes are NUL, so a client that handled the body as a C
            // string would cut it short and fail the comparison.
            c = (char)(rng() % 4 == 0 ? 0 : rng() & 0xFF);
        }
        home_.dir().write("www/blob.bin", blob_);
    }

    // openssl s_server -WWW over the www folder with the certificate name (of certs/).
    std::unique_ptr<ChildServer> StartTlsServer(const std::string &cert = "server")
    {
        std::string command = "cd '" + www_ + "' && exec openssl s_server -WWW -accept " +
                              "127.0.0.1:0 -cert '" + certs_ + "/" + cert + ".pem' -key '" +
                              certs_ + "/" + cert + ".key'";
        auto server = std::make_unique<ChildServer>(std::vector<std::string>{"sh", "-c", command},
                                                    "ACCEPT 127.0.0.1:");
        // EXPECT, not ASSERT: gtest's fatal assertions return without a value and so can't be used
        // in a function that returns one.
        EXPECT_TRUE(server->started()) << server->output();
        return server;
    }

    std::unique_ptr<ChildServer> StartPython() { return httptest::StartPythonServer(www_); }

    std::unique_ptr<ChildServer> StartTinyproxy()
    {
        // Held while the test lives: no other test takes it before tinyproxy binds it.
        heldPorts_.push_back(std::make_unique<ombrix::test::HeldPort>());
        int port = heldPorts_.back()->port();
        std::string config = home_.dir().write(
            "tinyproxy.conf", "Port " + std::to_string(port) +
                                  "\nListen 127.0.0.1\nAllow 127.0.0.1\nLogLevel Info\n"
                                  "MaxClients 10\nTimeout 30\n");
        // The port is known beforehand, so it is passed in and no ready text is given. -d keeps
        // tinyproxy in the foreground as the direct child, and its output is later searched for
        // the request lines.
        auto proxy = std::make_unique<ChildServer>(
            std::vector<std::string>{"tinyproxy", "-d", "-c", config}, "", port);
        EXPECT_TRUE(proxy->started()) << proxy->output();
        return proxy;
    }

    std::string TlsUrl(int port, const std::string &path = "/blob.bin",
                       const std::string &host = "127.0.0.1")
    {
        return "https://" + host + ":" + std::to_string(port) + path;
    }

    std::string certs_;
    std::string www_;
    std::string blob_;
    std::vector<std::unique_ptr<ombrix::test::HeldPort>> heldPorts_;
};

}  // namespace

TEST_F(HttpPeersTest, HttpsDownloadFromOpensslServerIsByteExact)
{
    ScopedEnv trust("SSL_CERT_FILE", (certs_ + "/ca.pem").c_str());
    auto server = StartTlsServer();
    for (const std::string &url :
         {TlsUrl(server->port()), TlsUrl(server->port(), "/blob.bin", "localhost"),
          "HTTPS://127.0.0.1:" + std::to_string(server->port()) + "/blob.bin"}) {
        std::string body;
        int error = -1;
        ASSERT_TRUE(Fetch(url, &body, &error)) << url << "\n" << log_.text();
        EXPECT_EQ(body.size(), blob_.size()) << url;
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print 200 KiB of binary data; the
        // size check before it gives a readable hint.
        EXPECT_TRUE(body == blob_) << url;
    }
}

TEST_F(HttpPeersTest, HttpsNamesTheServerItWantsToReach)
{
    ScopedEnv trust("SSL_CERT_FILE", (certs_ + "/ca.pem").c_str());
    // Without the name "localhost" in the hello the server presents the other certificate.
    std::string command = "cd '" + www_ + "' && exec openssl s_server -WWW -accept 127.0.0.1:0 " +
                          "-cert '" + certs_ + "/other.pem' -key '" + certs_ + "/other.key' " +
                          "-servername localhost -cert2 '" + certs_ + "/server.pem' -key2 '" +
                          certs_ + "/server.key'";
    ChildServer server({"sh", "-c", command}, "ACCEPT 127.0.0.1:");
    ASSERT_TRUE(server.started()) << server.output();
    std::string body;
    int error = -1;
    ASSERT_TRUE(Fetch(TlsUrl(server.port(), "/blob.bin", "localhost"), &body, &error))
        << log_.text();
    EXPECT_TRUE(body == blob_);
    // An address is not sent as a server name in the TLS hello, so the server falls back to
    // other.pem, which isn't valid for 127.0.0.1.
    EXPECT_FALSE(Fetch(TlsUrl(server.port()), &body, &error));
    EXPECT_NE(log_.text().find("IP address mismatch"), std::string::npos) << log_.text();
}

TEST_F(HttpPeersTest, HttpsPeersThatDoNotVerifyAreRefused)
{
    // Each case breaks one thing: the issuer is not trusted, the certificate is signed by itself,
    // or it is issued for another host.
    struct {
        const char *cert;
        bool trustCa;
        const char *why;
    } cases[] = {
        {"server", false, "unable to get local issuer certificate"},
        {"self", true, "self-signed certificate"},
        {"other", true, "IP address mismatch"},
    };
    for (const auto &c : cases) {
        ScopedEnv trust("SSL_CERT_FILE", c.trustCa ? (certs_ + "/ca.pem").c_str() : NULL);
        ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\nsecret"}}, certs_ + "/" + c.cert);
        // Without this, text logged for an earlier case could satisfy the searches below.
        log_.clear();
        std::string body;
        int error = -1;
        EXPECT_FALSE(Fetch(server.url(), &body, &error)) << c.cert;
        EXPECT_EQ(error, HTTP_ERR_CONNECT) << c.cert;
        EXPECT_EQ(body, "") << c.cert;
        EXPECT_NE(log_.text().find(kFailed + server.url() +
                                   ": error in SSL_Connect(): certificate verification failed: "),
                  std::string::npos)
            << log_.text();
        EXPECT_NE(log_.text().find(c.why), std::string::npos) << c.cert << ": " << log_.text();
        // The client must give up before sending its request. The server may have recorded
        // nothing, or a connection on which no request arrived.
        EXPECT_TRUE(server.requests().empty() || server.requests()[0].empty()) << c.cert;
    }
}

TEST_F(HttpPeersTest, HttpsRedirectsStayOnHttps)
{
    ScopedEnv trust("SSL_CERT_FILE", (certs_ + "/ca.pem").c_str());
    // Created before the redirecting server, whose reply needs this one's URL. Its empty request
    // list shows that the redirect was not followed.
    ScriptedServer plain({{"HTTP/1.0 200 OK\r\n\r\nplain"}});
    ScriptedServer down({{"HTTP/1.0 302 Found\r\nLocation: " + plain.url("/x") + "\r\n\r\n"}},
                        certs_ + "/server");
    std::string body;
    int error = -1;
    EXPECT_FALSE(Fetch(down.url(), &body, &error));
    EXPECT_EQ(error, HTTP_ERR_FILE_NOT_FOUND);
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_NE(log_.text().find("refusing to follow a redirect from https to '" + plain.url("/x")),
              std::string::npos)
        << log_.text();

    ScriptedServer secure({{"HTTP/1.0 200 OK\r\n\r\nsecure"}}, certs_ + "/server");
    // The header name is in lower case here and capitalised above, so both spellings are covered,
    // as are statuses 301 and 302.
    ScriptedServer up({{"HTTP/1.0 301 Moved\r\nlocation: " + secure.url("/y") + "\r\n\r\n"}},
                      certs_ + "/server");
    ASSERT_TRUE(Fetch(up.url(), &body, &error)) << log_.text();
    EXPECT_EQ(body, "secure");
}

TEST_F(HttpPeersTest, HttpsStreamCutWithoutCloseNotifyFails)
{
    ScopedEnv trust("SSL_CERT_FILE", (certs_ + "/ca.pem").c_str());
    // The reply has no Content-Length, so the end of the stream is the only end of the body.
    // Without a close_notify the client can't tell a finished body from a cut one, and must fail
    // although "partial" arrived.
    Reply cut{"HTTP/1.0 200 OK\r\n\r\npartial", false, true};
    ScriptedServer server({cut}, certs_ + "/server");
    std::string body;
    int error = -1;
    EXPECT_FALSE(Fetch(server.url(), &body, &error));
    EXPECT_EQ(error, HTTP_ERR_FILE_NOT_FOUND);
    EXPECT_NE(log_.text().find("reading the body failed"), std::string::npos) << log_.text();
}

TEST_F(HttpPeersTest, DownloadsThroughTinyproxy)
{
    if (!httptest::HaveProgram("tinyproxy")) {
        GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps installs it)";
    }
    ScopedEnv trust("SSL_CERT_FILE", (certs_ + "/ca.pem").c_str());
    auto proxy = StartTinyproxy();
    auto web = StartPython();
    auto tls = StartTlsServer();
    std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy->port());
    std::string httpUrl = "http://127.0.0.1:" + std::to_string(web->port()) + "/blob.bin";

    for (bool fromSystem : {false, true}) {
        if (fromSystem) {
            SCDictionaryRef dict = SCDictionary_Create();
            SCDictionary_SetNumber(dict, kSCPropNetProxiesHTTPEnable, 1);
            SCDictionary_SetString(dict, kSCPropNetProxiesHTTPProxy, "127.0.0.1");
            SCDictionary_SetNumber(dict, kSCPropNetProxiesHTTPPort, proxy->port());
            SetSystemProxies(dict);
            SCDictionary_Release(dict);
        } else {
            SetPref("pref.http.proxy", proxyAddress);
        }
        for (const std::string &url : {httpUrl, TlsUrl(tls->port())}) {
            std::string body;
            int error = -1;
            ASSERT_TRUE(Fetch(url, &body, &error)) << url << "\n" << log_.text();
            EXPECT_TRUE(body == blob_) << url;
        }
        // Only the base fixture is renewed between the passes, so certs_, blob_ and the running
        // servers stay. The last pass also ends with SetUp, which leaves a fixture for gtest's own
        // TearDown.
        HttpTest::TearDown();
        HttpTest::SetUp();
    }
    // Both the plain request and the tunnel went through the proxy.
    std::string proxyLog = proxy->output();
    EXPECT_NE(proxyLog.find("GET " + httpUrl), std::string::npos) << proxyLog;
    EXPECT_NE(proxyLog.find("CONNECT 127.0.0.1:" + std::to_string(tls->port())), std::string::npos)
        << proxyLog;
}

TEST_F(HttpPeersTest, ProxyGetsTheWholeEscapedUrlAndTunnelRefusalsFail)
{
    // The replies are used in order: the first answers the GET, the second the CONNECT. The proxy
    // answers by itself, so example.org is not contacted.
    ScriptedServer proxy(
        {{"HTTP/1.0 200 OK\r\n\r\nvia proxy"}, {"HTTP/1.0 403 Forbidden\r\n\r\n"}});
    // Here the preference has a scheme and a trailing slash, while the tinyproxy test gives a bare
    // host and port; both forms must work.
    SetPref("pref.http.proxy", "http://127.0.0.1:" + std::to_string(proxy.port()) + "/");
    std::string body;
    int error = -1;
    ASSERT_TRUE(Fetch("http://example.org/a b", &body, &error)) << log_.text();
    EXPECT_EQ(body, "via proxy");
    EXPECT_EQ(proxy.requests().at(0),
              "GET http://example.org/a%20b HTTP/1.0\r\nHost: example.org\r\n\r\n");

    EXPECT_FALSE(Fetch("https://example.org/", &body, &error));
    EXPECT_EQ(error, HTTP_ERR_CONNECT);
    // The URL names no port, so the client must fill in 443, both in the CONNECT target and in the
    // Host line.
    EXPECT_EQ(proxy.requests().at(1),
              "CONNECT example.org:443 HTTP/1.0\r\nHost: example.org:443\r\n\r\n");
    EXPECT_NE(
        log_.text().find("proxy refused the tunnel to example.org:443: HTTP/1.0 403 Forbidden"),
        std::string::npos)
        << log_.text();
}
