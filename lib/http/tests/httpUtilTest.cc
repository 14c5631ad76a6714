#include <gtest/gtest.h>

#include <string>

#include "http.h"
#include "httpInt.h"
#include "httpTestFixture.h"
#include "httpUtil.h"

TEST(HttpUtilTest, EscapeUrlEscapesUnsafeAndHighBytes)
{
    struct {
        const char *url;
        const char *escaped;
    } cases[] = {
        {"http://h/a b", "http://h/a%20b"},
        {"http://h/p?q=1&r=%41#frag", "http://h/p?q=1&r=%41#frag"},
        {"\"<>\\^`{|}\x7f", "%22%3c%3e%5c%5e%60%7b%7c%7d%7f"},
        {"\x01\r\n\t\xc3\xa9\xff", "%01%0d%0a%09%c3%a9%ff"},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TakeString(HttpUtil_EscapeUrl(c.url)), c.escaped) << c.url;
    }
}

TEST(HttpUtilTest, ParseUrlStrictAndLenient)
{
    struct {
        const char *url;
        bool strictOk;
        bool lenientOk;
        const char *scheme;
        const char *host;
        int port;
        const char *path;
        bool isHttps;
    } cases[] = {
        {"http://example.org/a/b?c", true, true, "http", "example.org", 80, "/a/b?c", false},
        {"example.org", true, true, "http", "example.org", 80, "/", false},
        {"https://example.org:8443", true, true, "https", "example.org", 8443, "/", true},
        // Any letter case makes an https URL use TLS.
        {"HTTPS://example.org/x", true, true, "HTTPS", "example.org", 443, "/x", true},
        {"Http://example.org", true, true, "Http", "example.org", 80, "/", false},
        {"ftp://example.org/f", false, true, "ftp", "example.org", 0, "/f", false},
        {"ftp://example.org:21/f", true, true, "ftp", "example.org", 21, "/f", false},
        {"http://example.org:65535/", true, true, "http", "example.org", 65535, "/", false},
        {"http://example.org:65536/", false, false, "", "", 0, "", false},
        {"http://example.org:80x/", false, false, "", "", 0, "", false},
        {"http://example.org:/", false, false, "", "", 0, "", false},
        {"http://", false, false, "", "", 0, "", false},
        {"", false, false, "", "", 0, "", false},
    };
    for (const auto &c : cases) {
        for (bool strict : {true, false}) {
            char *scheme = NULL;
            char *host = NULL;
            char *path = NULL;
            uint16 port = 1;
            Bool isHttps = FALSE;
            Bool ok = strict
                          ? HttpUtil_ParseUrl(c.url, &scheme, &host, &port, &path, &isHttps)
                          : HttpUtil_ParseUrlLenient(c.url, &scheme, &host, &port, &path, &isHttps);
            bool expected = strict ? c.strictOk : c.lenientOk;
            ASSERT_EQ(ok, expected) << c.url << (strict ? " strict" : " lenient");
            if (ok) {
                EXPECT_EQ(TakeString(scheme), c.scheme) << c.url;
                EXPECT_EQ(TakeString(host), c.host) << c.url;
                EXPECT_EQ(port, c.port) << c.url;
                EXPECT_EQ(TakeString(path), c.path) << c.url;
                EXPECT_EQ(isHttps, c.isHttps) << c.url;
            }
        }
    }
    EXPECT_TRUE(HttpUtil_ParseUrl("http://h:1/", NULL, NULL, NULL, NULL, NULL));
}

TEST_F(HttpTest, ProxyFromPreferences)
{
    struct {
        std::vector<std::pair<std::string, std::string>> prefs;
        bool ok;
        const char *connectHost;
        int connectPort;
        bool viaProxy;
    } cases[] = {
        {{}, true, "example.org", 8080, false},
        {{{"pref.http.proxy", "proxy.local:3128"}}, true, "proxy.local", 3128, true},
        {{{"pref.http.proxy", "http://proxy.local:81/"}}, true, "proxy.local", 81, true},
        {{{"pref.http.proxy", "https://proxy.local"}}, true, "proxy.local", 443, true},
        {{{"pref.http.proxy", "proxy.local"}}, true, "proxy.local", 80, true},
        {{{"pref.http.proxy", "http://proxy.local:81/path"}}, false, "", 0, false},
        {{{"pref.http.proxy", "socks://proxy.local:1080/"}}, false, "", 0, false},
        {{{"webUpdate.proxy.server", "update.local"}, {"webUpdate.proxy.port", "9000"}},
         true,
         "update.local",
         9000,
         true},
        {{{"webUpdate.proxy.server", "update.local"}}, true, "example.org", 8080, false},
        {{{"pref.http.proxy", "first.local:1"},
          {"webUpdate.proxy.server", "update.local"},
          {"webUpdate.proxy.port", "9000"}},
         true,
         "first.local",
         1,
         true},
        {{{"pref.http.useProxy", "FALSE"}, {"pref.http.proxy", "proxy.local:3128"}},
         true,
         "example.org",
         8080,
         false},
    };
    for (size_t i = 0; i < ARRAYSIZE(cases); i++) {
        const auto &c = cases[i];
        TearDown();
        SetUp();
        for (const auto &p : c.prefs) {
            SetPref(p.first, p.second);
        }
        char *connectHost = NULL;
        char *urlHost = NULL;
        uint16 connectPort = 0;
        Bool isHttps = TRUE;
        Bool viaProxy = FALSE;
        Bool ok = HttpUtil_GetConnectInfo("http://example.org:8080/f", &connectHost, &urlHost,
                                          &connectPort, &isHttps, &viaProxy);
        ASSERT_EQ(ok, c.ok) << "case " << i;
        if (!ok) {
            EXPECT_NE(log_.text().find("HTTP: Invalid HTTP proxy URL '"), std::string::npos)
                << log_.text();
            continue;
        }
        EXPECT_EQ(TakeString(connectHost), c.connectHost) << "case " << i;
        EXPECT_EQ(TakeString(urlHost), "example.org");
        EXPECT_EQ(connectPort, c.connectPort) << "case " << i;
        EXPECT_FALSE(isHttps);
        EXPECT_EQ(viaProxy, c.viaProxy) << "case " << i;
    }
}

TEST_F(HttpTest, InvalidUrlIsRefusedWithALogLine)
{
    for (const char *url : {"ftp://example.org:21/", "http://example.org:99999/"}) {
        log_.clear();
        EXPECT_FALSE(HttpUtil_GetConnectInfo(url, NULL, NULL, NULL, NULL, NULL));
        EXPECT_EQ(log_.text(), "HTTP: Invalid URL '" + std::string(url) + "'.\n");
    }
}

TEST_F(HttpTest, CredentialsInBadUrlsStayOutOfTheLog)
{
    SetPref("pref.http.proxy", "http://proxyuser:proxysecret@proxy.local:3128/");
    EXPECT_FALSE(HttpUtil_GetConnectInfo("http://example.org/", NULL, NULL, NULL, NULL, NULL));
    EXPECT_EQ(log_.text(), "HTTP: Invalid HTTP proxy URL 'http://***@proxy.local:3128/'.\n");

    log_.clear();
    std::string body;
    int error = -1;
    EXPECT_FALSE(Fetch("https://user:secret@example.org/a@b", &body, &error));
    EXPECT_EQ(error, HTTP_ERR_CONNECT);
    EXPECT_EQ(log_.text().find("secret"), std::string::npos) << log_.text();
    EXPECT_NE(log_.text().find("HTTP: Invalid URL 'https://***@example.org/a@b'.\n"),
              std::string::npos)
        << log_.text();
}

TEST_F(HttpTest, MissingUrlOrStreamIsRefused)
{
    FILE *file = fopen(home_.dir().file("out").c_str(), "w");
    int error = -1;
    EXPECT_FALSE(Http_GetData(NULL, file, &error));
    EXPECT_EQ(error, HTTP_ERR_CONNECT);
    error = -1;
    EXPECT_FALSE(Http_GetData("http://127.0.0.1/", NULL, &error));
    EXPECT_EQ(error, HTTP_ERR_CONNECT);
    fclose(file);
}

TEST_F(HttpTest, SystemProxyKeysAreCheckedOneByOne)
{
    enum Port { NONE, TEXT, NUMBER };
    struct {
        bool haveDict;
        int enable;  // -1: absent
        const char *host;
        Port portKind;
        int64 port;
        const char *expected;  // proxy host:port or the log line
    } cases[] = {
        {false, 0, NULL, NONE, 0, "HTTP: Failed to get proxy settings dictionary.\n"},
        {true, -1, NULL, NONE, 0, "HTTP: Couldn't find value of kSCPropNetProxiesHTTPEnable.\n"},
        {true, 0, "p", NUMBER, 1, "HTTP: Proxy is not enabled.\n"},
        {true, 1, NULL, NUMBER, 1, "HTTP: Couldn't find value of kSCPropNetProxiesHTTPProxy.\n"},
        {true, 1, "p", NONE, 0, "HTTP: Couldn't find value of kSCPropNetProxiesHTTPPort.\n"},
        {true, 1, "p", TEXT, 0, "HTTP: Couldn't find value of kSCPropNetProxiesHTTPPort.\n"},
        {true, 1, "p", NUMBER, 1LL << 40,
         "HTTP: Couldn't derive port value from kSCPropNetProxiesHTTPPort.\n"},
        {true, 1, "p", NUMBER, 65535, "HTTP: Invalid value of port : 65535.\n"},
        {true, 1, "p", NUMBER, 0, "HTTP: Invalid value of port : 0.\n"},
        {true, 1, "proxy.local", NUMBER, 65534, "proxy.local:65534"},
        {true, 1, "proxy.local", NUMBER, 1, "proxy.local:1"},
    };
    for (const auto &c : cases) {
        SCDictionaryRef dict = NULL;
        if (c.haveDict) {
            dict = SCDictionary_Create();
            if (c.enable >= 0) {
                SCDictionary_SetNumber(dict, kSCPropNetProxiesHTTPEnable, c.enable);
            }
            if (c.host != NULL) {
                SCDictionary_SetString(dict, kSCPropNetProxiesHTTPProxy, c.host);
            }
            if (c.portKind == TEXT) {
                SCDictionary_SetString(dict, kSCPropNetProxiesHTTPPort, "3128");
            } else if (c.portKind == NUMBER) {
                SCDictionary_SetNumber(dict, kSCPropNetProxiesHTTPPort, c.port);
            }
        }
        SetSystemProxies(dict);
        if (dict != NULL) {
            SCDictionary_Release(dict);
        }
        log_.clear();
        char *proxy = HttpUtilGetSystemProxy();
        EXPECT_EQ(proxy != NULL ? std::string(proxy) : log_.text(), c.expected);
        free(proxy);
    }
}

TEST_F(HttpTest, SystemProxyServesHttpsUrlsTooAndPreferencesComeFirst)
{
    SCDictionaryRef dict = SCDictionary_Create();
    SCDictionary_SetNumber(dict, kSCPropNetProxiesHTTPEnable, 1);
    SCDictionary_SetString(dict, kSCPropNetProxiesHTTPProxy, "system.local");
    SCDictionary_SetNumber(dict, kSCPropNetProxiesHTTPPort, 3128);
    SetSystemProxies(dict);
    SCDictionary_Release(dict);

    char *host = NULL;
    uint16 port = 0;
    Bool isHttps = FALSE;
    Bool viaProxy = FALSE;
    ASSERT_TRUE(
        HttpUtil_GetConnectInfo("https://example.org/", &host, NULL, &port, &isHttps, &viaProxy));
    EXPECT_EQ(TakeString(host), "system.local");
    EXPECT_EQ(port, 3128);
    EXPECT_TRUE(isHttps);
    EXPECT_TRUE(viaProxy);

    SetPref("pref.http.proxy", "pref.local:1");
    ASSERT_TRUE(HttpUtil_GetConnectInfo("https://example.org/", &host, NULL, &port, NULL, NULL));
    EXPECT_EQ(TakeString(host), "pref.local");

    SetPref("pref.http.useProxy", "FALSE");
    ASSERT_TRUE(
        HttpUtil_GetConnectInfo("https://example.org/", &host, NULL, &port, NULL, &viaProxy));
    EXPECT_EQ(TakeString(host), "example.org");
    EXPECT_FALSE(viaProxy);
}

TEST_F(HttpTest, GetRequestCarriesTheHostAndTheRightTarget)
{
    struct {
        const char *proxy;
        const char *url;
        const char *request;
    } cases[] = {
        {NULL, "http://example.org/a%20b?x", "GET /a%20b?x HTTP/1.0\r\nHost: example.org\r\n\r\n"},
        {NULL, "http://example.org:8080", "GET / HTTP/1.0\r\nHost: example.org:8080\r\n\r\n"},
        {NULL, "https://example.org:443/s", "GET /s HTTP/1.0\r\nHost: example.org\r\n\r\n"},
        {NULL, "https://example.org:80/s", "GET /s HTTP/1.0\r\nHost: example.org:80\r\n\r\n"},
        // A plain proxy gets the whole URL; https goes through a tunnel and sends the path.
        {"proxy.local:3128", "http://example.org/a%20b",
         "GET http://example.org/a%20b HTTP/1.0\r\nHost: example.org\r\n\r\n"},
        {"proxy.local:3128", "https://example.org/a%20b",
         "GET /a%20b HTTP/1.0\r\nHost: example.org\r\n\r\n"},
    };
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        if (c.proxy != NULL) {
            SetPref("pref.http.proxy", c.proxy);
        }
        char *request = NULL;
        ASSERT_TRUE(HttpUtil_BuildGetRequest(c.url, NULL, NULL, NULL, &request)) << c.url;
        EXPECT_EQ(TakeString(request), c.request);
    }
}

TEST(HttpUtilTest, BuildRequestModes)
{
    struct {
        int mode;
        bool isHead;
        bool viaProxy;
        const char *expected;
    } cases[] = {
        {HTTP_CONNECTION_HTTP11, false, true,
         "GET /f HTTP/1.1\r\nRange: bytes=100-149\r\nHost: h\r\n\r\n"},
        {HTTP_CONNECTION_KEEP_ALIVE, false, false,
         "GET /f HTTP/1.0\r\nRange: bytes=100-149\r\nHost: h\r\nConnection: Keep-Alive\r\n\r\n"},
        {HTTP_CONNECTION_KEEP_ALIVE, true, true,
         "HEAD /f HTTP/1.0\r\nHost: h\r\nConnection: Keep-Alive\r\n"
         "Proxy-Connection: Keep-Alive\r\n\r\n"},
        {7, true, true, "HEAD /f HTTP/1.0\r\nHost: h\r\n\r\n"},
    };
    for (const auto &c : cases) {
        char *request = NULL;
        size_t length = 0;
        HttpUtil_BuildRequest("/f", "h", c.mode, 100, 50, c.isHead, c.viaProxy, &request, &length);
        EXPECT_EQ(length, strlen(c.expected));
        EXPECT_EQ(TakeString(request), c.expected);
    }
    EXPECT_TRUE(HttpUtil_IsSuccessStatus(200));
    EXPECT_TRUE(HttpUtil_IsSuccessStatus(206));
    EXPECT_FALSE(HttpUtil_IsSuccessStatus(204));
}

TEST(HttpUtilTest, ResponseHeaderLookups)
{
    const std::string head =
        "HTTP/1.1 206 Partial\r\nContent-Range: bytes 100-149/1000\r\nContent-Length: 50\r\n"
        "Connection: close\r\nTransfer-Encoding: chunked\r\nX-Open: no end";
    uint64 first = 0;
    uint64 last = 0;
    EXPECT_TRUE(
        HttpUtil_GetContentRange(head.c_str(), head.size(), "Content-Range", &first, &last));
    EXPECT_EQ(first, 100u);
    EXPECT_EQ(last, 149u);
    // The name must lie within the first bufLen bytes.
    EXPECT_FALSE(HttpUtil_GetContentRange(head.c_str(), 25, "Content-Range", &first, &last));
    EXPECT_FALSE(HttpUtil_GetContentRange(head.c_str(), head.size(), "Connection", &first, &last));

    int64 length = 0;
    EXPECT_TRUE(HttpUtil_GetHeaderValue(head.c_str(), head.size(), "Content-Length", &length));
    EXPECT_EQ(length, 50);
    const char *value = NULL;
    EXPECT_TRUE(HttpUtil_GetHeaderValue(head.c_str(), head.size(), "Connection", &value));
    EXPECT_EQ(std::string(value, 5), "close");
    EXPECT_GE(value, head.c_str());
    EXPECT_TRUE(HttpUtil_GetHeaderValue(head.c_str(), head.size(), "Transfer-Encoding", &value));
    EXPECT_EQ(std::string(value, 7), "chunked");
    const char *untouched = "keep";
    value = untouched;
    EXPECT_TRUE(HttpUtil_GetHeaderValue(head.c_str(), head.size(), "HTTP/1.1", &value));
    EXPECT_EQ(value, untouched);
    EXPECT_FALSE(HttpUtil_GetHeaderValue(head.c_str(), head.size(), "X-Open", NULL));
    EXPECT_FALSE(HttpUtil_GetHeaderValue(head.c_str(), head.size(), "Missing", NULL));
}

// Numbers in a response are digits only: anything else is no value rather than a guess.
TEST(HttpUtilTest, ResponseNumbersAreStrict)
{
    struct Case {
        const char *value;
        bool ok;
        uint64 first, last;
    } ranges[] = {
        {"bytes 0-0/1", true, 0, 0},
        {"bytes  7-9", true, 7, 9},
        {"bytes 18446744073709551615-18446744073709551615/*", true, UINT64_MAX, UINT64_MAX},
        {"bytes 18446744073709551616-1/2", false, 0, 0},
        {"bytes -1-5/9", false, 0, 0},
        {"bytes 1--5/9", false, 0, 0},
        {"bytes +1-5/9", false, 0, 0},
        {"bytes 1-5x/9", false, 0, 0},
        {"bytes a-b/9", false, 0, 0},
        {"bytes1-5/9", false, 0, 0},
        {"items 1-5/9", false, 0, 0},
    };
    for (const auto &c : ranges) {
        std::string head =
            std::string("HTTP/1.1 206 Partial\r\nContent-Range: ") + c.value + "\r\n";
        uint64 first = 77;
        uint64 last = 77;
        EXPECT_EQ(
            HttpUtil_GetContentRange(head.c_str(), head.size(), "Content-Range", &first, &last),
            (Bool)c.ok)
            << c.value;
        EXPECT_EQ(first, c.ok ? c.first : 77u) << c.value;
        EXPECT_EQ(last, c.ok ? c.last : 77u) << c.value;
    }

    struct LengthCase {
        const char *value;
        bool ok;
        int64 length;
    } lengths[] = {
        {"50", true, 50},
        {" 50 ", true, 50},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"", false, 0},
        {"abc", false, 0},
        {"12x", false, 0},
        {"-5", false, 0},
        {"+5", false, 0},
        {"0x10", false, 0},
        {"1 2", false, 0},
    };
    for (const auto &c : lengths) {
        std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + c.value + "\r\n";
        int64 length = 77;
        EXPECT_EQ(HttpUtil_GetHeaderValue(head.c_str(), head.size(), "Content-Length", &length),
                  (Bool)c.ok)
            << c.value;
        EXPECT_EQ(length, c.ok ? c.length : 77) << c.value;
    }
}

TEST_F(HttpTest, ErrorTexts)
{
    EXPECT_STREQ(Http_Err2MsgString(HTTP_ERR_FILE_NOT_FOUND),
                 "@&!*@*@(msg.http.fileNotFound)Http file not found error");
    EXPECT_STREQ(Http_Err2String(HTTP_ERR_SUCCESS), "Success");
    EXPECT_STREQ(Http_Err2String(HTTP_ERR_GENERIC), "Generic http error");
    EXPECT_STREQ(Http_Err2String(HTTP_ERR_IO_TIMEOUT), "Http I/O timed out");
    EXPECT_EQ(log_.text(), "");
    EXPECT_STREQ(Http_Err2MsgString(12), "@&!*@*@(msg.http.unknown)Unknown error");
    EXPECT_STREQ(Http_Err2String(-1), "Unknown error");
    EXPECT_EQ(log_.text(),
              "Http_Err2MsgString: unknown error code: 12\n"
              "Http_Err2MsgString: unknown error code: -1\n");
}
