// Proxy selection from the system settings, PAC answers and stored credentials; tinyproxy as a
// real CONNECT proxy that asks for credentials.
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "cdsClientInt.h"
#include "cdsHttp.h"
#include "cdsOperations.h"
#include "cdsProxy.h"
#include "cdsRepoPeer.h"
#include "cdsTestClient.h"
#include "gestalt.h"
#include "keychain.h"
#include "netTestSupport.h"

using namespace ombrix::test;

namespace {

// Holds one set of fake proxy settings for one test: the test fills the dictionary first and then
// hands it over with Install. The destructor also clears process-wide test state that other calls
// set up, namely the stored passwords, the PAC answers, the faked system version and
// cdsClientTestLimits. Tests rely on this to start from a clean state, so two Settings must not
// live at the same time.
struct Settings {
    Settings() : dict(SCDictionary_Create()) {}
    ~Settings()
    {
        SCDictionary_Release(dict);
        SCDynamicStore_ClearTestProxies();
        SecKeychain_ClearTestItems();
        CFNetwork_ClearTestPacAnswers();
        Gestalt_ResetTestSystemVersion();
        cdsClientTestLimits = {};
    }
    // The flag picks one of two separate groups of keys, so a proxy for HTTP and one for HTTPS can
    // be set side by side. A negative port leaves the port key out, while 0 would be written as a
    // number.
    void Http(const char *host, int port, bool https = false)
    {
        SCDictionary_SetNumber(
            dict, https ? kSCPropNetProxiesHTTPSEnable : kSCPropNetProxiesHTTPEnable, 1);
        SCDictionary_SetString(
            dict, https ? kSCPropNetProxiesHTTPSProxy : kSCPropNetProxiesHTTPProxy, host);
        if (port >= 0) {
            SCDictionary_SetNumber(
                dict, https ? kSCPropNetProxiesHTTPSPort : kSCPropNetProxiesHTTPPort, port);
        }
    }
    void Pac(const char *url)
    {
        SCDictionary_SetNumber(dict, kSCPropNetProxiesProxyAutoConfigEnable, 1);
        SCDictionary_SetString(dict, kSCPropNetProxiesProxyAutoConfigURLString, url);
    }
    void Install() { SCDynamicStore_SetTestProxies(dict); }
    SCDictionaryRef dict;
};

TEST(CdsProxyHost, FromUrls)
{
    // The port and the path are cut off, the scheme matches in upper case too, and both a scheme
    // other than HTTP or HTTPS and a NULL URL give NULL instead of a host.
    struct Case {
        const char *url;
        const char *host;
    } cases[] = {
        {"https://server.example:8443/cds", "server.example"},
        {"HTTP://server.example/x", "server.example"},
        {"http://server.example", "server.example"},
        {"ftp://server.example/", NULL},
        {NULL, NULL},
    };
    for (const Case &c : cases) {
        char *host = CdsUtil_HostFromURL(c.url);
        // EXPECT_STREQ counts two NULL pointers as equal, which the last two cases need. The
        // message needs its own text for a NULL URL, since a null char pointer must not be
        // streamed.
        EXPECT_STREQ(c.host, host) << (c.url ? c.url : "(null)");
        g_free(host);
    }
}

TEST(CdsProxyDetect, FromTheSystemSettingsWithStoredCredentials)
{
    cdstest::TestClient client;
    Settings settings;
    // Only the HTTP proxy is enabled, so the https case below must come out as a direct connection
    // even though its host is no exception.
    settings.Http("proxy.server.example", 3128);
    SCDictionary_AppendToList(settings.dict, kSCPropNetProxiesExceptionsList,
                              "near.server.example");
    settings.Install();
    // Host, port and protocol repeat those of the proxy set above. The lengths are passed apart
    // from the text: 5 for "alice" and 6 for "s3cret".
    SecKeychain_AddTestInternetPassword("proxy.server.example", 3128, kSecProtocolTypeHTTPProxy,
                                        "alice", 5, "s3cret", 6);
    // A direct connection is a success with type CDS_PROXY_NONE. Only the gopher scheme is an
    // error, and there the type and user columns count only if a proxy is returned all the same.
    struct Case {
        const char *url;
        CdsResult result;
        CdsProxyType type;
        const char *user;
    } cases[] = {
        {"http://server.example/cds", CDS_SUCCESS, CDS_PROXY_HTTP, "alice"},
        {"http://near.server.example/cds", CDS_SUCCESS, CDS_PROXY_NONE, NULL},
        {"https://server.example/cds", CDS_SUCCESS, CDS_PROXY_NONE, NULL},
        {"file:///var/cds", CDS_SUCCESS, CDS_PROXY_NONE, NULL},
        {"gopher://server.example/", CDS_HTTP_BAD_URL_ERROR, CDS_PROXY_NONE, NULL},
    };
    for (const Case &c : cases) {
        // Reset on each turn, so that a call which fails without setting it neither reaches the
        // field checks nor leaves the pointer of the previous case to be freed twice.
        CdsProxy *proxy = NULL;
        EXPECT_EQ(c.result, CdsProxy_DetectForURL(client.get(), c.url, &proxy)) << c.url;
        if (proxy != NULL) {
            EXPECT_EQ(c.type, proxy->type) << c.url;
            EXPECT_STREQ(c.user, proxy->user) << c.url;
        }
        CdsProxy_Free(proxy);
    }
    // The password was looked up for the first case, yet it must not turn up in the text that the
    // test client gathers.
    EXPECT_EQ(0, client.CountContaining("s3cret"));
}

TEST(CdsProxyDetect, CredentialsThatAreNotTextAreDropped)
{
    cdstest::TestClient client;
    Settings settings;
    settings.Http("proxy.server.example", 3128);
    settings.Install();
    // The bytes ff fe are not valid UTF-8. The name "bob" is valid by itself, but a name without
    // its password is of no use, so both fields must come back NULL while the proxy itself is
    // still selected.
    SecKeychain_AddTestInternetPassword("proxy.server.example", 3128, kSecProtocolTypeHTTPProxy,
                                        "bob", 3, "\xff\xfe", 2);
    CdsProxy *proxy = NULL;
    // This has to be an ASSERT, because the lines below dereference the proxy.
    ASSERT_EQ(CDS_SUCCESS, CdsProxy_DetectForURL(client.get(), "http://server.example/", &proxy));
    EXPECT_EQ(CDS_PROXY_HTTP, proxy->type);
    EXPECT_EQ(nullptr, proxy->user);
    EXPECT_EQ(nullptr, proxy->password);
    CdsProxy_Free(proxy);
}

TEST(CdsProxyChoose, ListsOfEntries)
{
    cdstest::TestClient client;
    Settings settings;
    // Shortens the wait for a PAC answer, so that the silent case does not hold up the test. The
    // destructor of Settings puts the limits back.
    cdsClientTestLimits.pacTimeoutSec = 0.2;
    CFNetworkProxyList *pacAnswer = CFNetworkProxyList_Create();
    CFNetworkProxyList_Append(pacAnswer, kCFProxyTypeHTTP, "pac.server.example", 8080, NULL);
    CFNetwork_SetTestPacAnswer("http://server.example/answers.pac", pacAnswer, 0);
    CFNetwork_SetTestPacAnswer("http://server.example/silent.pac", NULL, 0);
    CFNetworkProxyList_Release(pacAnswer);

    struct Entry {
        CFNetworkProxyType type;
        const char *host;
        int port;
        const char *pac;
    };
    // The failed column is the expected return value of CdsProxy_Choose: 0 when an entry was
    // chosen and 1 when none was. It separates "direct first" from "empty", which both carry
    // CDS_PROXY_NONE. A port of -1 stands for no port. The PAC cases differ in how they go on:
    // after a silent script the next entry is used, but a PAC entry without a URL fails the whole
    // list even though a direct entry follows it.
    struct Case {
        const char *name;
        std::vector<Entry> entries;
        int failed;
        CdsProxyType type;
        const char *host;
    } cases[] = {
        {"empty", {}, 1, CDS_PROXY_NONE, NULL},
        {"http without port",
         {{kCFProxyTypeHTTP, "p.server.example", -1, NULL}},
         1,
         CDS_PROXY_NONE,
         NULL},
        {"direct first",
         {{kCFProxyTypeNone, NULL, -1, NULL}, {kCFProxyTypeHTTP, "p.server.example", 80, NULL}},
         0,
         CDS_PROXY_NONE,
         NULL},
        {"socks",
         {{kCFProxyTypeSOCKS, "s.server.example", 1080, NULL}},
         0,
         CDS_PROXY_SOCKS,
         "s.server.example"},
        {"pac answers",
         {{kCFProxyTypeAutoConfigurationURL, NULL, -1, "http://server.example/answers.pac"}},
         0,
         CDS_PROXY_HTTP,
         "pac.server.example"},
        {"pac silent, then direct",
         {{kCFProxyTypeAutoConfigurationURL, NULL, -1, "http://server.example/silent.pac"},
          {kCFProxyTypeNone, NULL, -1, NULL}},
         0,
         CDS_PROXY_NONE,
         NULL},
        {"pac without url",
         {{kCFProxyTypeAutoConfigurationURL, NULL, -1, NULL}, {kCFProxyTypeNone, NULL, -1, NULL}},
         1,
         CDS_PROXY_NONE,
         NULL},
    };
    for (const Case &c : cases) {
        CFNetworkProxyList *list = CFNetworkProxyList_Create();
        for (const Entry &e : c.entries) {
            CFNetworkProxyList_Append(list, e.type, e.host, e.port, e.pac);
        }
        // Zeroed so that the host is NULL, and g_free below harmless, when the call sets nothing.
        // The struct lives on the stack, hence only its host is freed here.
        CdsProxy proxy = {};
        EXPECT_EQ(c.failed, CdsProxy_Choose(client.get(), "http://server.example/", list, &proxy))
            << c.name;
        if (!c.failed) {
            EXPECT_EQ(c.type, proxy.type) << c.name;
            EXPECT_STREQ(c.host, proxy.host) << c.name;
        }
        g_free(proxy.host);
        CFNetworkProxyList_Release(list);
    }
    // Checked once after the loop, so it shows that at least one of the cases logged the message,
    // not which one.
    EXPECT_TRUE(client.Logged(
        "Failed to execute PAC file or select a proxy. Proxy settings may be incorrect."));
}

// tinyproxy with BasicAuth in front of the repository peer, set as the system's HTTPS proxy.
struct AuthProxy {
    // The members are already built here, so the held port and the repository's port are known.
    // With 40001 held and the repository on 40002, the file says Port 40001 and ConnectPort 40002;
    // tinyproxy refuses a CONNECT to a port that is not listed.
    AuthProxy(cdstest::TestClient &client, Settings &settings)
    {
        std::string config =
            dir.write("tinyproxy.conf", "Port " + std::to_string(port) +
                                            "\nListen 127.0.0.1\nAllow 127.0.0.1\nConnectPort " +
                                            std::to_string(repo.port()) + "\nBasicAuth user " +
                                            kPassword + "\nLogFile \"" + dir.file("log") + "\"\n");
        proxy = std::make_unique<Child>(std::vector<std::string>{"tinyproxy", "-d", "-c", config});
        // Turns the client's loop until tinyproxy listens; a transfer started sooner could be
        // refused and end with a different error than the 407 that the tests expect.
        client.Run([&] { return PortAccepts(port); });
        settings.Http("127.0.0.1", port, true);
        settings.Install();
    }
    void StoreCredentials() const
    {
        // Kept out of the constructor so that a test can first run into the 407. Host, port and
        // the HTTPS proxy protocol must agree with the settings installed above.
        SecKeychain_AddTestInternetPassword("127.0.0.1", (uint16)port, kSecProtocolTypeHTTPSProxy,
                                            "user", 4, kPassword, strlen(kPassword));
    }
    static constexpr const char *kPassword = "pw4proxy";
    // The order of the members matters. The repository takes the address of certs.server and port
    // reads held, so each must come after what it uses. Destruction runs backwards: the tinyproxy
    // child goes first, before its port, its configuration folder and the repository behind it.
    cdstest::RepoCerts certs;
    cdstest::RepoPeer repo{&certs.server};
    TempDir dir;
    // Held while the proxy lives: no other test takes it before tinyproxy binds it.
    ombrix::test::HeldPort held;
    int port = held.port();
    std::unique_ptr<Child> proxy;
};

// A CONNECT without credentials gets 407; with the credentials stored for the proxy it goes
// through.
TEST(CdsProxyTransfer, TinyproxyAsksForCredentials)
{
    cdstest::TestClient client;
    Settings settings;
    AuthProxy proxy(client, settings);
    proxy.repo.Put("index.xml", "<index/>");

    CdsHttp *engine = CdsHttp_New(client.get());
    // The TLS session runs through the tunnel to the repository, so it is the repository's
    // certificate that gets verified, against the test CA.
    CdsHttp_SetCertificateFile(engine, proxy.certs.ca.certFile.c_str());
    CdsHttp_SetVerifyCert(engine, TRUE);
    struct Run {
        CdsResult result = CDS_UNKNOWN_ERROR;
        bool ended = false;
    };
    // Runs one whole transfer and returns its final result. The callback captures nothing, as it
    // must convert to a plain function pointer, so the Run travels through the data argument.
    auto fetch = [&] {
        Run run;
        FILE *out = CdsUtil_OpenTempFile(client.tmpDir().c_str(), NULL);
        CdsHttp_StartTransfer(
            engine, proxy.repo.Url("/index.xml").c_str(),
            [](CdsHttp *, CdsHttpStatus *status, int kind, int, void *data) {
                if (kind == CDS_HTTP_FINISHED || kind == CDS_HTTP_FAILED) {
                    ((Run *)data)->result = status->result;
                    ((Run *)data)->ended = true;
                }
            },
            &run, out);
        // The loop must run until the transfer has ended, because the callback writes to run, a
        // local of this lambda, and the transfer writes to out.
        client.Run([&] { return run.ended; });
        fclose(out);
        return run.result;
    };
    // Both fetches use the same engine. The second can succeed only if the engine picks up
    // credentials that were stored after its first failure.
    EXPECT_EQ(CDS_HTTP_PROXY_AUTHENTICATION_ERROR, fetch());
    proxy.StoreCredentials();
    EXPECT_EQ(CDS_SUCCESS, fetch());
    EXPECT_EQ(0, client.CountContaining(AuthProxy::kPassword));
    CdsHttp_Free(engine);
}

// The user's answer to a 407: store the credentials and connect again. The new connect may
// start from within the connected hook of the failed one, or on a later turn of the loop;
// either way it must use the stored credentials, so that one ask is enough.
struct Asker {
    AuthProxy *proxy;
    bool insideHook;
    int asks = 0;
    std::vector<CdsResult> ends;  // the connected hook's states, in order

    // True when the latest connect ended in a 407 that has not been answered yet. With ends =
    // {407} and asks = 0 it holds; after Ask, asks is 1 and the size is still 1, so it stays false
    // until the next connect reports. The limit of 3 stops a run in which the credentials are
    // refused again and again.
    bool WantsAsk() const
    {
        return asks < 3 && ends.size() > (size_t)asks &&
               ends.back() == CDS_HTTP_PROXY_AUTHENTICATION_ERROR;
    }
    void Ask(CdsClient *client)
    {
        // Counted before the connect, so that a Connected hook called from within it already sees
        // this ask as made. The credentials must likewise be in place before the connect that
        // needs them.
        asks++;
        proxy->StoreCredentials();
        EXPECT_EQ(CDS_SUCCESS, CdsClient_Connect(client, NULL, this));
    }
    static void Connected(CdsClient *client, CdsResult state, void *data)
    {
        Asker *asker = (Asker *)data;
        // The state is recorded first because WantsAsk judges the last entry and compares the
        // number of entries with the number of asks.
        asker->ends.push_back(state);
        if (asker->insideHook && asker->WantsAsk()) {
            asker->Ask(client);
        }
    }
};

TEST(CdsProxyTransfer, ConnectAgainWithStoredCredentialsNeedsOneAsk)
{
    struct Case {
        const char *name;
        bool insideHook;
    } cases[] = {{"later turn", false}, {"inside the connected hook", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cdstest::TestClient tc;
        Settings settings;
        AuthProxy proxy(tc, settings);
        proxy.repo.Put("index.xml",
                       "<index><vendor><name>n</name><code>ZZZ</code><patchUrl>p"
                       "</patchUrl><indexfile>i</indexfile></vendor></index>");
        CdsClientOps ops = cdstest::TestClient::Ops(NULL, Asker::Connected);
        ops.progress = [](CdsClient *, CdsBulletin *, CdsProgress, const CdsProgressInfo *,
                          void *) {};
        Gestalt_SetTestSystemVersion(10, 5, 0, TRUE);  // no package database to list
        std::string workspace = tc.tmpDir() + "/ws";
        ASSERT_EQ(0, mkdir(workspace.c_str(), 0700));
        // The client under test is made here with its own hooks, while tc lends its loop, its
        // temporary folder and its record of messages.
        CdsClient *client = CdsClient_New("ombrixTools", "2.0.1", "/host", workspace.c_str(), &ops);
        ASSERT_NE(nullptr, client);
        CdsClient_SetSafeTempDir(client, tc.tmpDir().c_str());
        CdsClient_SetCertificateFile(client, proxy.certs.ca.certFile.c_str());
        CdsClient_SetVerifyCert(client, TRUE);

        Asker asker{&proxy, c.insideHook, 0, {}};
        ASSERT_EQ(CDS_SUCCESS, CdsClient_Connect(client, proxy.repo.Url("/").c_str(), &asker));
        // The condition also does work: in the "later turn" case the ask is made here, outside the
        // hook. The loop ends when each connect has reported, which is one end more than there
        // were asks. After the first ask, {407} with asks = 1 goes on, and {407, success} stops.
        tc.Run([&] {
            if (!asker.insideHook && asker.WantsAsk()) {
                asker.Ask(client);
            }
            return !asker.ends.empty() && !asker.WantsAsk() &&
                   asker.ends.size() > (size_t)asker.asks;
        });
        // A second connect that missed the stored credentials would show up as a second 407 in
        // ends and a second ask.
        EXPECT_EQ(1, asker.asks);
        EXPECT_EQ((std::vector<CdsResult>{CDS_HTTP_PROXY_AUTHENTICATION_ERROR, CDS_SUCCESS}),
                  asker.ends);
        EXPECT_EQ(CDS_SUCCESS, client->state);
        EXPECT_EQ(0, tc.CountContaining(AuthProxy::kPassword));
        CdsClient_Free(client);
    }
}

}  // namespace
