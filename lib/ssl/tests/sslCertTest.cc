// Thumbprints, verification records, certificate errors and the default context's chain.
#include <string.h>

#include <openssl/pem.h>

#include "logCapture.h"
#include "sslFixture.h"

using namespace ssltest;
using ombrix::test::LogCapture;

namespace {

// Owns one certificate and frees it at the end of the scope, also when an ASSERT leaves the test
// early. X509_free ignores NULL, so a failed load can be held and checked afterwards. A copy would
// free the certificate twice, so hand on the pointer instead.
struct X509Holder {
    explicit X509Holder(X509 *c) : cert(c) {}
    ~X509Holder() { X509_free(cert); }
    X509 *cert;
};

std::string LowerCase(std::string s)
{
    for (auto &ch : s) {
        // The cast matters because tolower is defined only for EOF and the values of unsigned
        // char; a plain char may be negative.
        ch = (char)tolower((unsigned char)ch);
    }
    return s;
}

}  // namespace

TEST_F(SSLTest, ThumbprintEqualsOpensslFingerprint)
{
    // Two certificates, so that a fixed or stale result could not match both.
    for (const char *cn : {"localhost", "other.example"}) {
        SCOPED_TRACE(cn);
        TestCert cert(cn);
        X509Holder x(LoadX509(cert));
        ASSERT_NE(x.cert, nullptr);
        char buf[SSL_V_THUMBPRINT_STRING_SIZE];
        ASSERT_TRUE(SSL_GetCertThumbprint(x.cert, buf, sizeof buf));
        EXPECT_EQ(std::string(buf), cert.OpensslThumbprint());
    }
}

TEST_F(SSLTest, ThumbprintWrittenPairByPairWhileItFits)
{
    TestCert cert;
    X509Holder x(LoadX509(cert));
    const std::string full = cert.OpensslThumbprint();
    struct {
        size_t bufSize;
        // The full text has 59 characters: 20 pairs and 19 colons. A pair with others after it is
        // counted with its colon and the terminator, 4 bytes, so size 4 gives one pair and size 3
        // none. Size 10 gives three pairs, 8 characters. The last pair has no colon, so size 60
        // holds everything, while 59 loses a whole pair and its colon and leaves 56.
        size_t length;
    } cases[] = {{61, 59}, {60, 59}, {59, 56}, {10, 8}, {4, 2}, {3, 0}, {1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bufSize);
        char buf[64];
        // The fill makes a missing terminator visible: the comparison would run on into the z
        // characters.
        memset(buf, 'z', sizeof buf);
        // A shortened text still counts as success, so a caller that needs the whole thumbprint
        // must provide SSL_V_THUMBPRINT_STRING_SIZE bytes.
        EXPECT_TRUE(SSL_GetCertThumbprint(x.cert, buf, c.bufSize));
        EXPECT_EQ(std::string(buf), full.substr(0, c.length));
    }
}

TEST_F(SSLTest, DERCertificate)
{
    TestCert cert;
    X509Holder x(LoadX509(cert));
    // The expected bytes come from the openssl command as one run of hex digits. The -v option
    // keeps od from replacing repeated lines with an asterisk, and tr removes the blanks and line
    // ends.
    std::string der = CommandOutput("openssl x509 -outform DER -in '" + cert.certFile +
                                    "' | od -An -v -tx1 | tr -d ' \\n'");
    SSLDERCert *d = SSL_GetDERCert(x.cert);
    ASSERT_NE(d, nullptr);
    std::string hex;
    for (size_t i = 0; i < d->certSize; i++) {
        // Two digits and the terminator; %02x keeps a leading zero, so that byte 5 gives 05 as od
        // does.
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", d->certBytes[i]);
        hex += pair;
    }
    EXPECT_EQ(hex, der);
    EXPECT_EQ(std::string(d->thumbprint), cert.OpensslThumbprint());
    SSL_FreeDERCert(d);
}

TEST_F(SSLTest, VerifyX509ByMode)
{
    TestCert cert("host.example");
    X509Holder x(LoadX509(cert));
    const std::string peer = cert.OpensslThumbprint();
    // A mismatch is refused only with verification on; the other two modes accept it silently.
    // After a mismatch the record holds the peer's thumbprint, whereas a match leaves the caller's
    // spelling, as the lower case row shows.
    struct {
        const char *name;
        SSLVerifyType mode;
        std::string expected;
        Bool accepted;
        std::string recorded;
        bool warned;
    } cases[] = {
        {"match", SSL_VERIFY_CERTIFICATES_ON, peer, TRUE, peer, false},
        {"match in lower case", SSL_VERIFY_CERTIFICATES_ON, LowerCase(peer), TRUE, LowerCase(peer),
         false},
        {"mismatch, default", SSL_VERIFY_CERTIFICATES_DEFAULT, "AB:CD", TRUE, peer, false},
        {"mismatch, off", SSL_VERIFY_CERTIFICATES_OFF, "", TRUE, peer, false},
        {"mismatch, on", SSL_VERIFY_CERTIFICATES_ON, "AB:CD", FALSE, peer, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SSL_SetVerifySSLCertificates(c.mode);
        SSLVerifyParam param = {};
        snprintf(param.thumbprintString, sizeof param.thumbprintString, "%s", c.expected.c_str());
        // Leftovers of an earlier use, which the call has to clear in each row, also in the
        // refused one.
        param.hasError = TRUE;
        strcpy(param.errorText, "old");
        LogCapture log;
        EXPECT_EQ(SSL_VerifyX509(&param, x.cert), c.accepted);
        EXPECT_EQ(std::string(param.thumbprintString), c.recorded);
        EXPECT_TRUE(param.selfSigned);
        EXPECT_FALSE(param.hasError);
        EXPECT_STREQ(param.errorText, "");
        // Compared with c.warned in both directions, so an unexpected warning fails the row as
        // well as a missing one.
        EXPECT_EQ(log.contains("SSL_VerifyX509: Thumbprint mismatch for certificate with subject "
                               "name: host.example, " +
                               peer),
                  c.warned);
    }
}

TEST_F(SSLTest, CertErrors)
{
    TestCert cert("host.example");
    X509Holder x(LoadX509(cert));
    const std::string peer = cert.OpensslThumbprint();
    // The errors are bits that add up, and the whole value is compared, so a surplus bit fails
    // too. A matching thumbprint outweighs both the self-signature and the wrong host name, giving
    // 0 for host other; without a match the host is compared regardless of case.
    struct {
        const char *name;
        const char *host;
        std::string expected;
        uint64 errors;
    } cases[] = {
        {"matching thumbprint despite self-signed", "other", peer, 0},
        {"matching thumbprint in lower case", "other", LowerCase(peer), 0},
        {"self-signed, right host", "host.example", "", SSL_CERT_ERROR_SELF_SIGNED},
        {"self-signed, host in other case", "HOST.example", "", SSL_CERT_ERROR_SELF_SIGNED},
        {"self-signed, wrong host", "other.example", "00:11",
         SSL_CERT_ERROR_SELF_SIGNED | SSL_CERT_ERROR_NAME_MISMATCH},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SSL_GetCertErrors(x.cert, c.host, c.expected.c_str()), c.errors);
    }
}

// A certificate whose last signature byte is changed.
static X509 *WithBrokenSignature(X509 *cert)
{
    // With a null pointer i2d_X509 allocates the buffer itself, which is why OPENSSL_free releases
    // it below.
    unsigned char *der = nullptr;
    int len = i2d_X509(cert, &der);
    // The signature is the last field of an encoded certificate, so changing its final bit leaves
    // the structure readable and the names and key as they were.
    der[len - 1] ^= 0x01;
    // d2i_X509 moves the pointer it is given past the data. The copy takes that, and der keeps the
    // start of the buffer for freeing.
    const unsigned char *in = der;
    X509 *broken = d2i_X509(nullptr, &in, len);
    OPENSSL_free(der);
    return broken;
}

TEST_F(SSLTest, CertErrorsOfTheChainAgainstTheTrustedCertificates)
{
    TestCert ca("Test CA");
    TestCert signedLeaf("host.example", ca);
    TestCert expired("host.example", TestCert::EXPIRED);
    X509Holder leaf(LoadX509(signedLeaf));
    X509Holder old(LoadX509(expired));
    X509Holder broken(WithBrokenSignature(leaf.cert));
    ASSERT_NE(broken.cert, nullptr);
    // Read before the loop changes the variable, so that the rows without a trusted CA can be run
    // with the value found at the start.
    const std::string systemStore = getenv("SSL_CERT_FILE") ? getenv("SSL_CERT_FILE") : "";
    // The self-signed row reports SSL_CERT_ERROR_SELF_SIGNED and not an untrusted root, which
    // stands for a missing issuer. The pinned row repeats the wrong host with the right
    // thumbprint, and both errors vanish. The damaged signature is checked with the CA trusted, so
    // that it is the only error left.
    struct {
        const char *name;
        X509 *cert;
        const char *host;
        std::string expected;
        bool caTrusted;
        uint64 errors;
    } cases[] = {
        {"unknown CA", leaf.cert, "host.example", "", false, SSL_CERT_ERROR_UNTRUSTED_ROOT},
        {"unknown CA, wrong host", leaf.cert, "other.example", "", false,
         SSL_CERT_ERROR_UNTRUSTED_ROOT | SSL_CERT_ERROR_NAME_MISMATCH},
        {"unknown CA, pinned", leaf.cert, "other.example", signedLeaf.OpensslThumbprint(), false,
         0},
        {"trusted CA", leaf.cert, "host.example", "", true, 0},
        {"trusted CA, wrong host", leaf.cert, "other.example", "", true,
         SSL_CERT_ERROR_NAME_MISMATCH},
        {"trusted CA, bad signature", broken.cert, "host.example", "", true,
         SSL_CERT_ERROR_SIGNATURE_INVALID},
        {"expired, self-signed", old.cert, "host.example", "", false,
         SSL_CERT_ERROR_SELF_SIGNED | SSL_CERT_ERROR_TIME_INVALID},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // OpenSSL takes its default trusted certificates from the file named by this variable, so
        // it has to be set before the errors are computed.
        ombrix::test::ScopedEnv store("SSL_CERT_FILE",
                                      c.caTrusted ? ca.certFile.c_str() : systemStore.c_str());
        EXPECT_EQ(SSL_GetCertErrors(c.cert, c.host, c.expected.c_str()), c.errors);
    }
}

// The certificate is judged as a server's: one its issuer limited to other uses is not fit to
// authenticate a server, unless it is the pinned one.
TEST_F(SSLTest, CertErrorsOfACertificateNotMeantForAServer)
{
    TestCert ca("Test CA");
    // The CA is trusted for the whole test, so an untrusted root cannot mix with the usage error
    // and 0 means that the certificate is fit.
    ombrix::test::ScopedEnv store("SSL_CERT_FILE", ca.certFile.c_str());
    // Without an extendedKeyUsage the certificate is not limited to a purpose and passes. With
    // one, serverAuth has to be among the listed uses. A keyUsage with keyCertSign alone allows
    // neither signing nor key exchange in a handshake, so it is refused too.
    const struct {
        const char *extensions;
        bool pinned;
        uint64 errors;
    } cases[] = {
        {"", false, 0},
        {"extendedKeyUsage=serverAuth", false, 0},
        {"extendedKeyUsage=serverAuth,clientAuth", false, 0},
        {"keyUsage=critical,digitalSignature,keyEncipherment", false, 0},
        {"extendedKeyUsage=clientAuth", false, SSL_CERT_ERROR_NOT_VALID_FOR_USAGE},
        {"extendedKeyUsage=emailProtection,codeSigning", false, SSL_CERT_ERROR_NOT_VALID_FOR_USAGE},
        {"keyUsage=critical,keyCertSign", false, SSL_CERT_ERROR_NOT_VALID_FOR_USAGE},
        {"extendedKeyUsage=clientAuth", true, 0},
    };
    for (const auto &c : cases) {
        // Two rows share the same extension text; the suffix tells them apart in a failure
        // message.
        SCOPED_TRACE(std::string(c.extensions) + (c.pinned ? ", pinned" : ""));
        TestCert leaf("host.example", ca, c.extensions);
        X509Holder x(LoadX509(leaf));
        ASSERT_NE(x.cert, nullptr);
        const std::string expected = c.pinned ? leaf.OpensslThumbprint() : "";
        EXPECT_EQ(SSL_GetCertErrors(x.cert, "host.example", expected.c_str()), c.errors);
    }
}

// The errors of the certificate a server presents in a real handshake, judged with the
// intermediates it sent.
static uint64 PresentedCertErrors(const TestCert &leaf, const std::vector<const TestCert *> &sent,
                                  const char *host)
{
    // Declared before the server, so it is destroyed after it and the chain file exists as long as
    // the server may read it.
    ombrix::test::TempDir dir;
    std::string chain;
    // The order of sent is the order in the file. The leaf is not part of it, as the server gets
    // that separately.
    for (const TestCert *cert : sent) {
        chain += cert->Pem();
    }
    std::vector<std::string> args;
    if (!sent.empty()) {
        args = {"-cert_chain", dir.write("chain.pem", chain)};
    }
    OpensslServer server(leaf, args);
    SSLSock sock = SSL_New(ConnectLoopback(server.port()), TRUE);
    // All bits set, a value that no row expects, so a failed connect cannot pass for a result.
    uint64 errors = ~0ULL;
    // This connect installs no verify callback, so the handshake finishes with untrusted chains
    // too and the judgement is made afterwards.
    if (SSL_Connect(sock)) {
        STACK_OF(X509) *peerChain = SSL_get_peer_cert_chain(sock->sslCnx);
        // On the client side OpenSSL's peer chain includes the leaf: with one intermediate sent it
        // has two entries.
        EXPECT_EQ(peerChain != NULL ? sk_X509_num(peerChain) : 0, (int)sent.size() + 1);
        // The certificate and the chain belong to the connection, so they are used before
        // SSL_Shutdown frees it.
        errors =
            SSL_GetCertChainErrors(SSL_get0_peer_certificate(sock->sslCnx), peerChain, host, "");
    }
    SSL_Shutdown(sock);
    return errors;
}

TEST_F(SSLTest, CertErrorsOfAPresentedChainAndItsNames)
{
    // What a certificate needs to count as an issuer here; the line break separates two
    // extensions.
    const std::string ca =
        "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign";
    TestCert root("Test Root CA");
    TestCert intermediate("Test Intermediate CA", root, ca);
    TestCert notCa("Test Leaf Signer", root, "basicConstraints=critical,CA:FALSE");
    TestCert named("server.example", intermediate, "subjectAltName=DNS:server.example");
    TestCert byNotCa("server.example", notCa, "subjectAltName=DNS:server.example");
    TestCert dnsOnly("wrong.example", intermediate, "subjectAltName=DNS:server.example");
    TestCert cnOnly("server.example", intermediate, "subjectAltName=DNS:other.example");
    TestCert noSan("server.example", intermediate);
    TestCert ipSan("server.example", intermediate, "subjectAltName=IP:127.0.0.1");
    const std::string systemStore = getenv("SSL_CERT_FILE") ? getenv("SSL_CERT_FILE") : "";
    const std::vector<const TestCert *> viaIntermediate = {&intermediate};
    const char *const host = "server.example";
    const uint64 untrusted = SSL_CERT_ERROR_UNTRUSTED_ROOT;
    const uint64 mismatch = SSL_CERT_ERROR_NAME_MISMATCH;
    // If the intermediate is not sent, the leaf's issuer cannot be found and the chain ends as
    // untrusted although the root is trusted. Sending the root along does not make it trusted
    // either. An empty host name counts as a mismatch and does not switch the comparison off.
    struct {
        const char *name;
        const TestCert &leaf;
        std::vector<const TestCert *> sent;
        const char *host;
        bool rootTrusted;
        uint64 errors;
    } cases[] = {
        {"intermediate sent, root trusted", named, viaIntermediate, host, true, 0},
        {"intermediate not sent", named, {}, host, true, untrusted},
        {"root not trusted", named, viaIntermediate, host, false, untrusted},
        {"root sent but not trusted", named, {&intermediate, &root}, host, false, untrusted},
        {"signed by a certificate that is no CA", byNotCa, {&notCa}, host, true,
         untrusted | SSL_CERT_ERROR_CHAIN_NOT_VALID_FOR_USAGE},
        {"DNS name matches, common name does not", dnsOnly, viaIntermediate, host, true, 0},
        {"common name matches, DNS name does not", cnOnly, viaIntermediate, host, true, mismatch},
        {"no DNS name, common name matches", noSan, viaIntermediate, host, true, 0},
        {"no DNS name, other host", noSan, viaIntermediate, "other.example", true, mismatch},
        {"IP name matches the address", ipSan, viaIntermediate, "127.0.0.1", true, 0},
        {"IP name only, common name matches", ipSan, viaIntermediate, host, true, 0},
        {"no host", named, viaIntermediate, "", true, mismatch},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ombrix::test::ScopedEnv store("SSL_CERT_FILE",
                                      c.rootTrusted ? root.certFile.c_str() : systemStore.c_str());
        EXPECT_EQ(PresentedCertErrors(c.leaf, c.sent, c.host), c.errors);
    }
}

TEST_F(SSLTest, CertChainOfTheDefaultContext)
{
    TestCert leaf("leaf.example");
    TestCert extra("extra.example");
    std::string leafPem = leaf.Pem();
    std::string extraPem = extra.Pem();
    std::string garbage = "not a certificate";
    // The first entry becomes the context's certificate and the following ones its extra chain.
    // Reading stops at the first bad entry: in the last row the text at index 1 fails, so the
    // valid certificate at index 2 is not added and the extra count stays 0.
    struct {
        const char *name;
        std::vector<std::string> chain;
        const char *installed;  // common name of the context's certificate, "" for none
        int extraCount;
        const char *logged;
    } cases[] = {
        {"empty chain", {}, "", 0, nullptr},
        {"leaf only", {leafPem}, "leaf.example", 0, nullptr},
        {"leaf and one more", {leafPem, extraPem}, "leaf.example", 1, nullptr},
        {"invalid leaf",
         {garbage, extraPem},
         "",
         0,
         "SSL: Invalid certificate in chain (0):\n"
         "not a certificate\n"},
        {"invalid second entry stops the chain",
         {leafPem, garbage, extraPem},
         "leaf.example",
         0,
         "SSL: Invalid certificate in chain (1):\nnot a certificate"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Restarting the module gives each row a default context without the certificates of the
        // row before.
        SSL_Exit();
        SSL_Init(NULL, NULL, NULL);
        std::vector<char *> texts;
        for (const auto &pem : c.chain) {
            // The call takes plain char pointers. They point into the strings of c.chain, which
            // outlive it.
            texts.push_back(const_cast<char *>(pem.c_str()));
        }
        LogCapture log;
        SSL_SetCertChain(texts.data(), (int)texts.size());

        // A borrowed pointer that stays with the context, so it is not freed here.
        X509 *installed = SSL_CTX_get0_certificate(SSL_DefaultContext());
        char cn[256] = "";
        if (installed != NULL) {
            SSLGetCommonName(installed, cn, sizeof cn);
        }
        EXPECT_STREQ(cn, c.installed);
        STACK_OF(X509) *chain = NULL;
        // OpenSSL gives the extra certificates or, when there are none, the chain of the current
        // certificate, so the count covers both places. The stack is borrowed as well.
        SSL_CTX_get_extra_chain_certs(SSL_DefaultContext(), &chain);
        EXPECT_EQ(chain != NULL ? sk_X509_num(chain) : 0, c.extraCount);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
    }
}

TEST_F(SSLTest, BioFileOpensUtf8Names)
{
    ombrix::test::TempDir dir;
    // The bytes outside ASCII are written as hex escapes. Such an escape runs on while hex digits
    // follow; the letter j and the dot end them here.
    std::string path = dir.write("d\xc3\xa9j\xc3\xa0.pem", "contents");
    BIO *bio = SSL_BIO_new_file(path.c_str(), "r");
    ASSERT_NE(bio, nullptr);
    char buf[16] = {};
    // One byte less than the zeroed buffer is requested, so the text stays terminated for the
    // comparison.
    EXPECT_EQ(BIO_read(bio, buf, sizeof buf - 1), 8);
    EXPECT_STREQ(buf, "contents");
    BIO_free(bio);
    // A file that cannot be opened gives a null pointer, which callers have to check before
    // reading.
    EXPECT_EQ(SSL_BIO_new_file(dir.file("missing").c_str(), "r"), nullptr);
}
