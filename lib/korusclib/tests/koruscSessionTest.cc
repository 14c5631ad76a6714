#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "preference.h"
#include "koruServerFixture.h"
#include "koruscLib.h"
#include "logCapture.h"

namespace {

using korutest::KoruServer;
using korutest::MakeCertificate;
using korutest::Sha1Of;
using ombrix::test::LogCapture;
using ombrix::test::RunTool;
using ombrix::test::TempDir;

const char kServerInfo[] =
    "<fixture><serverInfo><value><struct>"
    "<member><name>ldap</name><value><struct>"
    "<member><name>pwdChangeCapable</name><value><int>1</int></value></member>"
    "<member><name>enabled</name><value><int>1</int></value></member>"
    "<member><name>secure</name><value><int>0</int></value></member>"
    "<member><name>base_dn</name><value><string>dc=server,dc=example</string></value></member>"
    "</struct></value></member>"
    "<member><name>protocol</name><value><int>10</int></value></member>"
    "</struct></value></serverInfo></fixture>";

class KoruScTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(KoruSc_LoadLibraries(NULL)); }
    void TearDown() override { KoruSc_FreeSession(session); }

    KoruScError Create(const std::string &host, int port, bool secure,
                       const std::string &caFile = "", const std::string &pin = "",
                       const char *cert = NULL, const char *key = NULL)
    {
        KoruSc_FreeSession(session);
        session = NULL;
        return KoruSc_SessionCreate(caFile.empty() ? NULL : caFile.c_str(),
                                    pin.empty() ? NULL : (const uint8 *)pin.data(),
                                    (int32_t)pin.size(), cert, key, NULL, host.c_str(), port,
                                    secure, &session);
    }
    KoruScError Open()
    {
        KoruScProtocolVersion version = KORUSC_PROTOCOL_VERSION_10;
        return KoruSc_OpenSession(session, &version);
    }

    TempDir dir;
    KoruScSession *session = NULL;
};

TEST_F(KoruScTest, LoadingTwiceOpensNothingNewAndAFailedBindingCanBeRetried)
{
    EXPECT_TRUE(KoruSc_LoadLibraries(NULL));
    const char *const missing[6] = {"libcurl.so.4",          "libxmlrpc_xmltok.so.3",
                                    "libxmlrpc_xmlparse.so.3", "libnot-there.so.3",
                                    "libxmlrpc_util.so.3",   "libxmlrpc.so.3"};
    LogCapture log;
    EXPECT_FALSE(KoruScBindLibraries(dir.path().c_str(), missing));
    // The bare name and the three places below the library root were tried.
    EXPECT_TRUE(log.contains("Error loading libnot-there.so.3: "));
    EXPECT_TRUE(log.contains("Error loading " + dir.path() +
                             "/lib/libnot-there.so.3-i386/libnot-there.so.3: "));
    EXPECT_TRUE(log.contains("Error loading " + dir.path() + "/lib/libnot-there.so.3: "));
    EXPECT_TRUE(KoruScBindLibraries(NULL, koruscLibraryFiles));
    EXPECT_TRUE(KoruSc_LoadLibraries(NULL));
}

TEST_F(KoruScTest, CreatingRefusesMissingOrInconsistentSettings)
{
    const uint8 pin[20] = {};
    struct Case {
        const char *name;
        const char *caInfo;
        const uint8 *fp;
        const char *key;
        const char *keyPwd;
        const char *server;
        int32_t port;
        const char *logLine;
    } cases[] = {
        {"port 0", NULL, NULL, NULL, NULL, "server.example", 0, NULL},
        {"negative port", NULL, NULL, NULL, NULL, "server.example", -4, NULL},
        {"no server", NULL, NULL, NULL, NULL, NULL, 443, NULL},
        {"file without digest", "/koru.crt", NULL, NULL, NULL, "server.example", 443,
         "KORUSCLIB: SessionCreateInt(): CA_INFO provided, but no CA_INFO_FP\n"},
        {"key password without key", NULL, NULL, NULL, "secret", "server.example", 443,
         "KORUSCLIB: SessionCreateInt(): SSL_KEY_PWD provided, but no SSL_KEY\n"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        KoruScSession *made = (KoruScSession *)&made;
        EXPECT_EQ(KORUSC_INVALID_PARAMETER,
                  KoruSc_SessionCreate(c.caInfo, c.fp, c.fp ? 20 : 0, NULL, c.key, c.keyPwd,
                                       c.server, c.port, TRUE, &made))
            << c.name;
        EXPECT_EQ(NULL, made) << c.name;
        if (c.logLine != NULL) {
            EXPECT_TRUE(log.contains(c.logLine)) << c.name;
            EXPECT_TRUE(log.contains("KORUSCLIB: SessionCreate(): Error creating session.\n"));
        }
        EXPECT_FALSE(log.contains("secret")) << c.name;
    }
    (void)pin;
    EXPECT_EQ(KORUSC_INVALID_PARAMETER,
              KoruSc_SessionCreate(NULL, NULL, 0, NULL, NULL, NULL, "server.example", 80, FALSE,
                                   NULL));
}

TEST_F(KoruScTest, CreatedSessionHasItsUrlAndIsSetUpButNotOpen)
{
    ASSERT_EQ(KORUSC_OK, Create("server.example", 8443, true));
    EXPECT_STREQ("https://server.example:8443/RPC2", session->url);
    EXPECT_TRUE(session->initialized);
    EXPECT_EQ(NULL, session->sessionId);
    ASSERT_EQ(KORUSC_OK, Create("server.example", 80, false));
    EXPECT_STREQ("http://server.example:80/RPC2", session->url);
}

TEST_F(KoruScTest, OpenReadsIdAndServerInfoAndCloseDropsTheId)
{
    KoruServer server(dir, kServerInfo);
    ASSERT_EQ(KORUSC_OK, Create("localhost", server.port(), false));
    ASSERT_EQ(KORUSC_OK, Open());
    ASSERT_NE(nullptr, session->sessionId);
    std::string id = session->sessionId;
    const KoruScServerInfo *info = KoruSc_ServerInfo(session);
    EXPECT_EQ(1, info->ldap.pwdChangeCapable);
    EXPECT_EQ(1, info->ldap.enabled);
    EXPECT_EQ(0, info->ldap.secure);
    EXPECT_STREQ("dc=server,dc=example", info->ldap.base_dn);
    EXPECT_EQ(KORUSC_PROTOCOL_VERSION_10, info->protocol);
    // The client version went as the only parameter.
    EXPECT_NE(std::string::npos, server.LastRequest().find(">10</"));

    EXPECT_EQ(KORUSC_SESSION_ALREADY_OPEN, Open());
    EXPECT_EQ(id, session->sessionId);

    ASSERT_EQ(KORUSC_OK, KoruSc_SessionClose(session));
    EXPECT_EQ(NULL, session->sessionId);
    EXPECT_NE(std::string::npos, server.LastRequest().find(id));
    EXPECT_EQ(KORUSC_INVALID_SESSION, KoruSc_SessionClose(session));
    EXPECT_EQ(KORUSC_INVALID_PARAMETER, KoruSc_SessionClose(NULL));
    EXPECT_EQ(KORUSC_INVALID_PARAMETER, KoruSc_OpenSession(session, NULL));
    EXPECT_EQ(NULL, KoruSc_ServerInfo(NULL));
}

TEST_F(KoruScTest, AnEmptyIdIsDiscardedBeforeOpening)
{
    KoruServer server(dir, kServerInfo);
    ASSERT_EQ(KORUSC_OK, Create("localhost", server.port(), false));
    session->sessionId = strdup("");
    ASSERT_EQ(KORUSC_OK, Open());
    EXPECT_STRNE("", session->sessionId);
}

TEST_F(KoruScTest, ProtocolMismatchHandsBackTheServersVersion)
{
    KoruServer server(dir, kServerInfo);
    server.Control("SessionOpen protocol 12\n");
    ASSERT_EQ(KORUSC_OK, Create("localhost", server.port(), false));
    KoruScProtocolVersion version = KORUSC_PROTOCOL_VERSION_10;
    EXPECT_EQ(KORUSC_UNSUPPORTED_PROTOCOL, KoruSc_OpenSession(session, &version));
    EXPECT_EQ(12, version);
    EXPECT_EQ(NULL, session->sessionId);
}

TEST_F(KoruScTest, BadRepliesAndTransportFaultsGiveTheirCodes)
{
    KoruServer server(dir, kServerInfo);
    Preference_Init();
    Preference_SetFromString("korusc.timeoutSec=2", TRUE);
    struct Case {
        const char *control;
        KoruScError code;
    } cases[] = {
        {"* status 17", KORUSC_PASSWORD_CHANGE_FAILED},
        {"* status 60", (KoruScError)60},
        {"* nostatus", KORUSC_INTERNAL},
        {"* textstatus", KORUSC_INTERNAL},
        {"* notarray", KORUSC_INTERNAL},
        {"* drop ldap", KORUSC_INTERNAL},
        {"* retype protocol", KORUSC_INTERNAL},
        {"* drop base_dn", KORUSC_INTERNAL},
        {"* retype enabled", KORUSC_INTERNAL},
        {"* fault -503", KORUSC_INVALID_PARAMETER},
        {"* fault -509", KORUSC_REPLY_TOO_LARGE},
        {"* fault 77", KORUSC_FAILED_TO_CONNECT},
        {"* oversize", KORUSC_REPLY_TOO_LARGE},
        {"* garbage", KORUSC_INVALID_PARAMETER},
        {"* truncate", KORUSC_FAILED_TO_CONNECT},
        {"* http500", KORUSC_FAILED_TO_CONNECT},
        {"* close", KORUSC_FAILED_TO_CONNECT},
        {"* stall", KORUSC_FAILED_TO_CONNECT},
    };
    for (const Case &c : cases) {
        server.Control(std::string(c.control) + "\n");
        ASSERT_EQ(KORUSC_OK, Create("localhost", server.port(), false));
        LogCapture log;
        EXPECT_EQ(c.code, Open()) << c.control;
        EXPECT_EQ(NULL, session->sessionId) << c.control;
        EXPECT_EQ(NULL, session->info.ldap.base_dn) << c.control;
        // The session id never reaches the log.
        EXPECT_FALSE(log.contains("s-")) << c.control;
    }
    Preference_SetFromString("korusc.timeoutSec=60", TRUE);
}

TEST_F(KoruScTest, FaultsAreLoggedWithTheMethod)
{
    KoruServer server(dir, kServerInfo);
    server.Control("* fault -509\n");
    ASSERT_EQ(KORUSC_OK, Create("localhost", server.port(), false));
    LogCapture log;
    EXPECT_EQ(KORUSC_REPLY_TOO_LARGE, Open());
    EXPECT_TRUE(log.contains("KORUSCLIB: KoruSC.SessionOpen XML message reply was too large"));
    EXPECT_TRUE(log.contains("KORUSCLIB: Error in xmlrpc operation (-509): "));
}

TEST_F(KoruScTest, UnreachableServerIsAFailedConnection)
{
    // Nothing listens on the port of a bound socket that never listens.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(0, bind(fd, (struct sockaddr *)&addr, sizeof addr));
    ASSERT_EQ(0, getsockname(fd, (struct sockaddr *)&addr, &len));
    ASSERT_EQ(KORUSC_OK, Create("127.0.0.1", ntohs(addr.sin_port), false));
    EXPECT_EQ(KORUSC_FAILED_TO_CONNECT, Open());
    close(fd);
}

class KoruScTlsTest : public KoruScTest {
protected:
    void SetUp() override
    {
        KoruScTest::SetUp();
        MakeCertificate(dir, "server");
        MakeCertificate(dir, "other");
        MakeCertificate(dir, "client");
        cert = dir.file("server.pem");
        pin = Sha1Of(cert);
    }
    std::vector<std::string> Tls(std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"--tls", cert, dir.file("server.key")};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::string cert, pin;
};

TEST_F(KoruScTlsTest, PinnedCertificateOpensAndAChangedFileStopsTheNextCallUnsent)
{
    KoruServer server(dir, kServerInfo, Tls());
    ASSERT_EQ(20u, pin.size());
    ASSERT_EQ(KORUSC_OK, Create("localhost", server.port(), true, cert, pin));
    EXPECT_TRUE(KoruSc_SessionIsPinned(session));
    ASSERT_EQ(KORUSC_OK, Open());
    size_t sent = server.Requests().size();

    RunTool("echo >> " + cert);
    EXPECT_EQ(KORUSC_CERT_HASH_CHECK_FAILED, KoruSc_SessionClose(session));
    EXPECT_EQ(sent, server.Requests().size());
    EXPECT_NE(nullptr, session->sessionId);
}

TEST_F(KoruScTlsTest, CertificateChecksFailWithTheirCodes)
{
    KoruServer server(dir, kServerInfo, Tls());
    std::string other = dir.file("other.pem");
    std::string wrongPin = pin;
    wrongPin[0] ^= 1;
    struct Case {
        const char *name;
        std::string host, caFile, pin;
        KoruScError code;
        bool sent;
    } cases[] = {
        {"digest differs", "localhost", cert, wrongPin, KORUSC_CERT_HASH_CHECK_FAILED, false},
        {"digest too short", "localhost", cert, pin.substr(0, 16), KORUSC_CERT_HASH_CHECK_FAILED,
         false},
        {"file missing", "localhost", dir.file("none.pem"), pin, KORUSC_CERT_HASH_CHECK_FAILED,
         false},
        {"another certificate pinned", "localhost", other, Sha1Of(other),
         KORUSC_CERT_DID_NOT_VERIFY, false},
        {"host name not in the certificate", "127.0.0.1", cert, pin, KORUSC_CERT_DID_NOT_VERIFY,
         false},
    };
    for (const Case &c : cases) {
        size_t before = server.Requests().size();
        ASSERT_EQ(KORUSC_OK, Create(c.host, server.port(), true, c.caFile, c.pin)) << c.name;
        EXPECT_EQ(c.code, Open()) << c.name;
        EXPECT_EQ(before, server.Requests().size()) << c.name;
    }
}

TEST_F(KoruScTlsTest, OldTlsIsRefused)
{
    KoruServer server(dir, kServerInfo, Tls({"--max-tls", "1.1"}));
    ASSERT_EQ(KORUSC_OK, Create("localhost", server.port(), true, cert, pin));
    EXPECT_EQ(KORUSC_FAILED_TO_CONNECT, Open());
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(KoruScTlsTest, ClientCertificateIsSentWhenSet)
{
    KoruServer server(dir, kServerInfo, Tls({"--client-ca", dir.file("client.pem")}));
    ASSERT_EQ(KORUSC_OK, Create("localhost", server.port(), true, cert, pin));
    EXPECT_NE(KORUSC_OK, Open());
    std::string clientCert = dir.file("client.pem"), clientKey = dir.file("client.key");
    ASSERT_EQ(KORUSC_OK, Create("localhost", server.port(), true, cert, pin, clientCert.c_str(),
                                clientKey.c_str()));
    EXPECT_EQ(KORUSC_OK, Open());
}

TEST_F(KoruScTlsTest, UnpinnedHttpsStillMakesFirstContact)
{
    KoruServer server(dir, kServerInfo, Tls());
    ASSERT_EQ(KORUSC_OK, Create("127.0.0.1", server.port(), true));
    EXPECT_FALSE(KoruSc_SessionIsPinned(session));
    EXPECT_EQ(KORUSC_OK, Open());
}

// Import strings.

std::string Escaped(std::vector<std::string> fields)
{
    std::string out;
    for (const std::string &f : fields) {
        for (char c : f) {
            out += c == '#' ? std::string("#23") : std::string(1, c);
        }
        out += "#00";
    }
    return out;
}

TEST_F(KoruScTest, ImportStringRoundTripsEverySettingButTheKeyPassword)
{
    const uint8 pin[20] = {0, 1, 2, 0x23, 0xff};
    ASSERT_EQ(KORUSC_OK, KoruSc_SessionCreate("/certs/koru#1.crt", pin, 20, "/c.pem", "/k.pem",
                                              "keypass", "server.example", 8443, TRUE,
                                              &session));
    session->sessionId = strdup("id#with#hash");
    session->info.ldap = {1, 0, 1, strdup("dc=server,dc=example")};
    session->info.protocol = KORUSC_PROTOCOL_VERSION_7;

    char *text = KoruSc_SessionToImportString(session);
    ASSERT_NE(nullptr, text);
    std::string line = text;
    EXPECT_EQ(0u, line.rfind("Version 6#00id#23with#23hash#00https://server.example:8443/RPC2#00",
                             0));
    EXPECT_EQ("#00", line.substr(line.size() - 3));
    EXPECT_EQ(std::string::npos, line.find("keypass"));
    EXPECT_EQ(std::string::npos, line.find('\n'));

    KoruScSession *back = KoruSc_SessionFromImportString(text);
    free(text);
    ASSERT_NE(nullptr, back);
    EXPECT_STREQ("id#with#hash", back->sessionId);
    EXPECT_STREQ(session->url, back->url);
    EXPECT_STREQ("/certs/koru#1.crt", back->caInfo);
    ASSERT_EQ(20, back->caInfoFpLen);
    EXPECT_EQ(0, memcmp(pin, back->caInfoFp, 20));
    EXPECT_STREQ("/c.pem", back->sslCert);
    EXPECT_STREQ("/k.pem", back->sslKey);
    EXPECT_EQ(NULL, back->sslKeyPwd);
    EXPECT_EQ(1, back->info.ldap.pwdChangeCapable);
    EXPECT_EQ(0, back->info.ldap.enabled);
    EXPECT_EQ(1, back->info.ldap.secure);
    EXPECT_STREQ("dc=server,dc=example", back->info.ldap.base_dn);
    EXPECT_EQ(KORUSC_PROTOCOL_VERSION_7, back->info.protocol);
    EXPECT_FALSE(back->initialized);
    EXPECT_EQ(nullptr, back->client);
    KoruSc_FreeSession(back);

    KoruScSession *copy = KoruSc_CopySession(session);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("id#with#hash", copy->sessionId);
    EXPECT_EQ(NULL, copy->sslKeyPwd);
    KoruSc_FreeSession(copy);
    EXPECT_EQ(nullptr, KoruSc_SessionToImportString(NULL));
    EXPECT_EQ(nullptr, KoruSc_CopySession(NULL));
}

TEST_F(KoruScTest, ImportStringsOfBothVersionsReadAndBadOnesAreRefused)
{
    std::vector<std::string> v5 = {"Version 5", "sid", "http://server.example:80/RPC2", "", "",
                                   "0", "", "", "", "1", "1", "dc=x", "0", "0", "0"};
    KoruScSession *read = KoruSc_SessionFromImportString(Escaped(v5).c_str());
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(KORUSC_PROTOCOL_VERSION_10, read->info.protocol);
    EXPECT_STREQ("sid", read->sessionId);
    EXPECT_EQ(NULL, read->caInfo);
    EXPECT_EQ(NULL, read->caInfoFp);
    KoruSc_FreeSession(read);

    std::vector<std::string> v5Long = v5;
    v5Long.push_back("4");
    std::vector<std::string> v6Short = v5;
    v6Short[0] = "Version 6";
    std::vector<std::string> badTag = v5;
    badTag[0] = "Version 7 sid-secret";
    std::vector<std::string> badDigest = v5;
    badDigest[3] = "/koru.crt";
    badDigest[4] = "!!notbase64";
    std::vector<std::string> noUrl = v5;
    noUrl[2] = "";
    struct Case {
        const char *name;
        std::string text;
        const char *logLine;
    } cases[] = {
        {"version 5 with 16 fields", Escaped(v5Long),
         "Invalid import string has 16 tokens, expected 15 tokens\n"},
        {"version 6 with 15 fields", Escaped(v6Short),
         "Invalid import string has 15 tokens, expected 16 tokens\n"},
        {"unknown tag", Escaped(badTag), "Invalid import string has 'Version 7 si' version tag\n"},
        {"digest not base64", Escaped(badDigest), "Error decoding cert fingerpring during import\n"},
        {"no URL", Escaped(noUrl), "KORUSCLIB: SessionCreateInt(): No URL provided\n"},
        {"no separators", "garbage", "Invalid import string has 'garbage' version tag\n"},
        {"empty", "", NULL},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(nullptr, KoruSc_SessionFromImportString(c.text.c_str())) << c.name;
        if (c.logLine != NULL) {
            EXPECT_TRUE(log.contains(c.logLine)) << c.name << ": " << log.text();
        }
        EXPECT_FALSE(log.contains("secret")) << c.name;
    }
    EXPECT_EQ(nullptr, KoruSc_SessionFromImportString(NULL));
}

TEST_F(KoruScTest, ASessionReadFromTextIsSetUpAtItsFirstCall)
{
    KoruServer server(dir, kServerInfo);
    ASSERT_EQ(KORUSC_OK, Create("localhost", server.port(), false));
    ASSERT_EQ(KORUSC_OK, Open());
    char *text = KoruSc_SessionToImportString(session);
    KoruScSession *back = KoruSc_SessionFromImportString(text);
    free(text);
    ASSERT_NE(nullptr, back);
    EXPECT_FALSE(back->initialized);
    EXPECT_EQ(KORUSC_OK, KoruSc_SessionClose(back));
    EXPECT_TRUE(back->initialized);
    KoruSc_FreeSession(back);
}

// Credentials.

TEST_F(KoruScTest, CredentialsCopyTheirStringsAndNeedTheRequiredOnes)
{
    char user[] = "alice", pwd[] = "pw", domain[] = "server.example";
    KoruScCreds *ldap = KoruSc_CreateLdapCredentials(user, pwd, domain);
    ASSERT_NE(nullptr, ldap);
    EXPECT_EQ(KORUSC_CREDS_LDAP_SIMPLE, ldap->type);
    EXPECT_NE(user, ldap->u.ldap.name);
    EXPECT_STREQ("alice", ldap->u.ldap.name);
    EXPECT_STREQ("pw", ldap->u.ldap.pwd);
    EXPECT_STREQ("server.example", ldap->u.ldap.domain);
    KoruSc_FreeCredentials(ldap);
    ldap = KoruSc_CreateLdapCredentials(user, pwd, NULL);
    ASSERT_NE(nullptr, ldap);
    EXPECT_EQ(NULL, ldap->u.ldap.domain);
    KoruSc_FreeCredentials(ldap);

    KoruScCreds *password = KoruSc_CreatePasswordCredentials(pwd);
    ASSERT_NE(nullptr, password);
    EXPECT_EQ(KORUSC_CREDS_PASSWORD, password->type);
    EXPECT_STREQ("pw", password->u.pwd);
    KoruSc_FreeCredentials(password);

    EXPECT_EQ(nullptr, KoruSc_CreateLdapCredentials(NULL, pwd, domain));
    EXPECT_EQ(nullptr, KoruSc_CreateLdapCredentials(user, NULL, domain));
    EXPECT_EQ(nullptr, KoruSc_CreatePasswordCredentials(NULL));
    KoruSc_FreeCredentials(NULL);

    KoruScCreds *odd = (KoruScCreds *)calloc(1, sizeof *odd);
    odd->type = (KoruScCredsType)9;
    testing::internal::CaptureStdout();
    KoruSc_FreeCredentials(odd);
    EXPECT_EQ("Invalid credential type: 9\n", testing::internal::GetCapturedStdout());
}

}  // namespace
