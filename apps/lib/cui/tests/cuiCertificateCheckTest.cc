/*
 * Calls the certificate check directly, without a network, and compares the ordered record of what
 * it asks, stores, reports and answers. A generated certificate is read from its PEM file into an
 * X509 and passed with a host name to a recording subclass, whose overrides append to one event
 * list and hold a question's slots until the test answers. Decisions live in the check object, so
 * a test that needs an undecided one makes another. Some tests also change process-wide state,
 * namely the SSL switches, SSL_CERT_FILE and the installed check, which would otherwise carry over
 * into later tests.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <openssl/pem.h>

#include "cuiCertificateCheck.h"
#include "netTestSupport.h"
#include "ssl.h"
#include "unicode.h"

namespace {

using ombrix::test::CommandOutput;
using ombrix::test::ScopedEnv;
using ombrix::test::TestCert;

const char kMismatch[] =
    "The host name used for the connection does not match the subject "
    "name on the host certificate.";
const char kSelfSigned[] = "The host's certificate is self-signed.";
const char kUntrustedRoot[] = "The certificate is based on an untrusted root.";
const char kVerificationProblem[] =
    "An error occurred when trying to check the server's SSL certificate.";

// Converts to std::string so that whole lists can be compared with the expected texts.
std::vector<std::string> Texts(const std::vector<utf::string> &texts)
{
    std::vector<std::string> out;
    for (const utf::string &t : texts) {
        out.push_back(t.c_str());
    }
    return out;
}

// Owns the certificate read from the PEM file. The pointer stays null when the file cannot be
// opened or parsed, and X509_free accepts null. A copy of the holder would free the same
// certificate twice, so it is only used in place.
struct X509Holder {
    explicit X509Holder(const TestCert &cert)
    {
        FILE *f = fopen(cert.certFile.c_str(), "r");
        if (f != nullptr) {
            x509 = PEM_read_X509(f, nullptr, nullptr, nullptr);
            fclose(f);
        }
    }
    ~X509Holder() { X509_free(x509); }
    X509 *x509 = nullptr;
};

// Records every call in order; questions wait for the test to answer.
class RecordingCheck : public cui::CertificateCheck {
public:
    // Questions, stores, reports and verdicts share this one list, so comparing it checks their
    // order as well as their number.
    std::vector<std::string> events;
    std::map<std::string, std::string> stored;
    std::vector<std::string> askedErrors;
    std::string askedDer;
    // The latest question's slots. A new question replaces them, and answering does not clear
    // them.
    AcceptSlot pendingAccept;
    sigc::slot<void> pendingReject;

    // The returned slot captures this object, so the object must outlive each slot made here and
    // any copy the check keeps.
    sigc::slot<void> Recorder(const std::string &event)
    {
        return [this, event] { events.push_back(event); };
    }
    // Hides the base class's Check of five arguments and supplies recording slots for both
    // verdicts. A test that wants its own slots has to call the base version by its qualified
    // name.
    void Check(X509 *cert, const char *host)
    {
        cui::CertificateCheck::Check(cert, nullptr, host, Recorder("accept"), Recorder("reject"));
    }
    // Copies first: an answer may drop the pending slots.
    void Accept(bool remember)
    {
        AcceptSlot accept = pendingAccept;
        accept(remember);
    }
    void Reject()
    {
        sigc::slot<void> reject = pendingReject;
        reject();
    }

protected:
    void AskUser(const std::vector<utf::string> &errors, const unsigned char *der, size_t derLength,
                 const AcceptSlot &accept, const sigc::slot<void> &reject) override
    {
        events.push_back("ask");
        askedErrors = Texts(errors);
        // Copied by length, because DER is binary and may contain zero bytes.
        askedDer.assign((const char *)der, derLength);
        // Nothing is answered here, so Check returns without a verdict and the event list ends
        // with "ask" until the test calls Accept or Reject.
        pendingAccept = accept;
        pendingReject = reject;
    }
    void ReportError(const utf::string &message, const sigc::slot<void> &done) override
    {
        events.push_back(std::string("report: ") + message.c_str());
        // Finishes at once, so whatever the check does after the report is recorded right behind
        // it.
        done();
    }
    utf::string GetStoredThumbprint(const utf::string &host) override
    {
        // An unknown host gives an empty string, which means that no thumbprint is stored.
        return stored[host.c_str()].c_str();
    }
    void StoreThumbprint(const utf::string &host, const utf::string &thumbprint) override
    {
        // Recorded as an event so that a test can see that storing comes before the accept
        // verdict.
        events.push_back(std::string("store ") + host.c_str() + " " + thumbprint.c_str());
        stored[host.c_str()] = thumbprint.c_str();
    }
};

std::string Lower(std::string s)
{
    for (char &c : s) {
        // The cast keeps tolower within its valid range, since a plain char may be negative.
        c = (char)tolower((unsigned char)c);
    }
    return s;
}

class CertificateCheckTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }

    RecordingCheck check;
};

TEST_F(CertificateCheckTest, ErrorStrings)
{
    // Rows in the order in which they must be reported: 0 to 8 concern the certificate, 9 to 17
    // its chain, and 18 to 23 the trust lists, the incomplete chain, the host name and
    // self-signing.
    std::vector<std::string> allRows = {
        "Trust for the certificate has been revoked.",
        "The certificate is explicitly not trusted.",
        "The certificate does not have a valid signature.",
        kUntrustedRoot,
        "The certificate is not time-valid.",
        "The certificate is not properly time-nested.",
        "The certificate is not valid for its proposed usage.",
        "The certificate has an unknown revocation status.",
        "The certificate is part of a cycle in its chain of trust.",
        "Trust for a certificate in the host's chain has been revoked.",
        "A certificate in the host's chain is explicitly not trusted.",
        "A certificate in the host's chain does not have a valid signature.",
        "A certificate in the host's chain is based on an untrusted root.",
        "A certificate in the host's chain is not time-valid.",
        "Certificates in the host's certificate chain are not properly time-nested.",
        "A certificate in the host's chain is not valid in its proposed usage.",
        "A certificate in the host's chain has an unknown revocation status.",
        "A cycle in the certificate chain of trust was detected.",
        "A certificate trust list used to create this chain did not have a valid signature.",
        "The host certificate chain is not complete.",
        "A certificate trust list used to create this chain was not time-valid.",
        "A certificate trust list used to create this chain is not valid for this usage.",
        kMismatch,
        kSelfSigned,
    };
    // The chain bits alone, each reported since nothing hides it.
    uint64 chainBits = 0x7fcULL;
    // The mask 0x7fc has bits 2 to 10 set, nine bits for the nine rows 9 to 17.
    std::vector<std::string> chainRows(allRows.begin() + 9, allRows.begin() + 18);
    // Every assigned bit: the certificate's findings hide the chain's.
    std::vector<std::string> withLeftovers(allRows.begin(), allRows.begin() + 9);
    // Rows 18 to 23 are not hidden by the certificate's findings, so they follow rows 0 to 8
    // directly.
    withLeftovers.insert(withLeftovers.end(), allRows.begin() + 18, allRows.end());
    // Bits without a row come last, by number. With them the list has 9 + 6 + 3 = 18 texts.
    withLeftovers.insert(withLeftovers.end(),
                         {"Other error: 11.", "Other error: 35.", "Other error: 63."});
    // In the last mask 0x7ffc007ff covers bits 0 to 10 and 22 to 34, which is 11 + 13 = 24 bits,
    // one for each row. Bits 11 and 35 lie just above those two ranges, and 63 is the highest bit
    // of the mask. In the second case bit 0 is the self-signed text and bit 1 the mismatch, yet
    // the mismatch is listed first.
    struct {
        const char *name;
        uint64 mask;
        std::vector<std::string> texts;
    } cases[] = {
        {"nothing", 0, {}},
        {"table order, not bit order", 0x3, {kMismatch, kSelfSigned}},
        {"certificate hides chain",
         (1ULL << 24) | (1ULL << 4),
         {"Trust for the certificate has been revoked."}},
        {"chain alone", chainBits, chainRows},
        {"unassigned bit after the table", (1ULL << 40) | 1, {kSelfSigned, "Other error: 40."}},
        {"every bit, leftovers ascending",
         0x7ffc007ffULL | (1ULL << 11) | (1ULL << 35) | (1ULL << 63), withLeftovers},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Texts(cui::CertificateCheck::GetErrorStrings(c.mask)), c.texts);
    }
}

TEST_F(CertificateCheckTest, StoredThumbprintAcceptsWithoutAskingAndIsRemembered)
{
    TestCert cert("other.example");
    X509Holder x(cert);
    // Stored in lower case to show that the comparison with the computed thumbprint ignores case.
    // The certificate names another host and is self-signed, so a failed comparison would lead to
    // a question.
    check.stored["host.example"] = Lower(cert.OpensslThumbprint());
    check.Check(x.x509, "host.example");
    EXPECT_EQ(check.events, std::vector<std::string>{"accept"});

    // The decision holds for the object's life, whatever is stored later.
    check.stored["host.example"] = "";
    check.Check(x.x509, "host.example");
    EXPECT_EQ(check.events, (std::vector<std::string>{"accept", "accept"}));
}

TEST_F(CertificateCheckTest, QuestionCarriesTheTextsAndTheDERBytes)
{
    TestCert cert("other.example");
    X509Holder x(cert);
    // The two switches get different settings, so that the checks at the end would notice if
    // either had been overwritten while the certificate was judged.
    SSL_SetVerifySSLCertificates(SSL_VERIFY_CERTIFICATES_ON);
    SSL_SetDefaultVerifySSLCertificates(SSL_DEFAULT_VERIFY_CERTIFICATES_OFF);
    check.Check(x.x509, "host.example");
    EXPECT_EQ(check.events, std::vector<std::string>{"ask"});
    EXPECT_EQ(check.askedErrors, (std::vector<std::string>{kMismatch, kSelfSigned}));
    // The openssl tool converts the same file to DER on its own, and od prints it as two hex
    // digits a byte without spaces or line ends, the form built below.
    std::string der = CommandOutput("openssl x509 -outform DER -in '" + cert.certFile +
                                    "' | od -An -v -tx1 | tr -d ' \\n'");
    std::string hex;
    // Reading each byte as unsigned keeps values from 0x80 up at two digits; a negative char would
    // be widened and print as more.
    for (unsigned char c : check.askedDer) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    EXPECT_EQ(hex, der);
    // Process-wide switches are not the check's to change.
    EXPECT_EQ(SSL_GetVerifySSLCertificates(), SSL_VERIFY_CERTIFICATES_ON);
    EXPECT_EQ(SSL_GetDefaultVerifySSLCertificates(), SSL_DEFAULT_VERIFY_CERTIFICATES_OFF);
    // The switches outlast this test, so they are set again for those that run after it in the
    // same process.
    SSL_SetVerifySSLCertificates(SSL_VERIFY_CERTIFICATES_DEFAULT);
    SSL_SetDefaultVerifySSLCertificates(SSL_DEFAULT_VERIFY_CERTIFICATES_OFF);
}

TEST_F(CertificateCheckTest, AnswersAreRememberedPerHostAndThumbprint)
{
    TestCert cert("host.example");
    // The same name but a separate certificate, so only the thumbprint tells the two apart.
    TestCert other("host.example");
    X509Holder x(cert);
    X509Holder y(other);
    const std::string thumbprint = cert.OpensslThumbprint();
    struct {
        const char *name;
        bool accept;
        bool remember;
        std::vector<std::string> events;
    } cases[] = {
        {"accept, remember",
         true,
         true,
         {"ask", "store host.example " + thumbprint, "accept", "accept"}},
        {"accept", true, false, {"ask", "accept", "accept"}},
        {"reject", false, false, {"ask", "reject", "reject"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an object without decisions, or the answer of the case before would be
        // used and no question asked.
        RecordingCheck fresh;
        fresh.Check(x.x509, "host.example");
        // The remember flag decides only whether the thumbprint is stored. All three answers, a
        // rejection included, are kept by the object, so the second Check below adds a verdict but
        // no "ask".
        c.accept ? fresh.Accept(c.remember) : fresh.Reject();
        fresh.Check(x.x509, "host.example");
        EXPECT_EQ(fresh.events, c.events);
        EXPECT_EQ(fresh.stored["host.example"], c.remember ? thumbprint : "");

        // Another thumbprint for the host, or the same one for another host, is asked about.
        fresh.events.clear();
        fresh.Check(y.x509, "host.example");
        fresh.Check(x.x509, "other.example");
        EXPECT_EQ(fresh.events, (std::vector<std::string>{"ask", "ask"}));
    }
}

TEST_F(CertificateCheckTest, OnlyTheFirstAnswerCounts)
{
    TestCert cert("host.example");
    X509Holder x(cert);
    check.Check(x.x509, "host.example");
    // Copies are taken so that both slots can be called after the question has been answered. They
    // share one question: the first accept(true) settles it, and the later reject and
    // accept(false) must add no event, not even a second store.
    RecordingCheck::AcceptSlot accept = check.pendingAccept;
    sigc::slot<void> reject = check.pendingReject;
    accept(true);
    reject();
    accept(false);
    EXPECT_EQ(check.events,
              (std::vector<std::string>{"ask", "store host.example " + cert.OpensslThumbprint(),
                                        "accept"}));
}

TEST_F(CertificateCheckTest, UnansweredQuestionFreesItsCopy)
{
    TestCert cert("host.example");
    X509Holder x(cert);
    check.Check(x.x509, "host.example");
    // In this test the recorder holds the last copies of the two slots. Emptying both ends the
    // question without a verdict, and the copy of the certificate kept for it has to be freed
    // then.
    check.pendingAccept = RecordingCheck::AcceptSlot();
    check.pendingReject = sigc::slot<void>();
    EXPECT_EQ(check.events, std::vector<std::string>{"ask"});  // LeakSanitizer checks the rest
}

TEST_F(CertificateCheckTest, EmptyOrBlockedSlotsAreNotCalled)
{
    TestCert cert("host.example");
    X509Holder x(cert);
    // With the thumbprint stored, the verdict is an immediate accept, so the accept slot is
    // reached without a question having to be answered.
    check.stored["host.example"] = cert.OpensslThumbprint();
    int calls = 0;
    sigc::slot<void> counted = [&] { calls++; };
    // A blocked slot still has a function but must not run it. The first call below passes such a
    // slot for accept, the second an empty one.
    counted.block();
    check.cui::CertificateCheck::Check(x.x509, nullptr, "host.example", counted, counted);
    check.cui::CertificateCheck::Check(x.x509, nullptr, "host.example", sigc::slot<void>(),
                                       counted);
    EXPECT_EQ(calls, 0);
}

TEST_F(CertificateCheckTest, CertificateWithoutThumbprintIsReportedAndRejected)
{
    // A new X509 has no content to encode, so no thumbprint can be computed from it. The check
    // must report that and reject instead of asking. The certificate remains the test's own and is
    // freed after the call.
    X509 *empty = X509_new();
    check.Check(empty, "host.example");
    X509_free(empty);
    EXPECT_EQ(check.events,
              (std::vector<std::string>{std::string("report: ") + kVerificationProblem, "reject"}));
}

TEST_F(CertificateCheckTest, ChainIsCheckedAgainstTheTrustedCertificates)
{
    TestCert ca("Test CA");
    TestCert leaf("host.example", ca);
    X509Holder x(leaf);
    check.Check(x.x509, "host.example");
    // The leaf names the right host and is not self-signed, so the untrusted issuer is the only
    // finding left.
    EXPECT_EQ(check.askedErrors, std::vector<std::string>{kUntrustedRoot});

    RecordingCheck trusting;
    // The variable is set after the first check has run and after the second object was made, so
    // the trusted certificates must be looked up when a certificate is checked, not once for the
    // process.
    ScopedEnv store("SSL_CERT_FILE", ca.certFile.c_str());
    trusting.Check(x.x509, "host.example");
    EXPECT_EQ(trusting.events, std::vector<std::string>{"accept"});
}

TEST_F(CertificateCheckTest, InstalledCheck)
{
    // Relies on no earlier test having left a check installed.
    EXPECT_EQ(cui::GetCertificateCheck(), nullptr);
    cui::SetCertificateCheck(&check);
    EXPECT_EQ(cui::GetCertificateCheck(), &check);
    // The installed pointer refers to a member of the fixture, so it is cleared before the fixture
    // is destroyed; otherwise later callers would get a dangling pointer.
    cui::SetCertificateCheck(nullptr);
    EXPECT_EQ(cui::GetCertificateCheck(), nullptr);
}

}  // namespace
