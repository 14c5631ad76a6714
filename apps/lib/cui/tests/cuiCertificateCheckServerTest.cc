// The check bound to managed-object connections, judging what openssl s_server presents.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cuiCertificateCheck.h"
#include "gmorelCnx.h"
#include "netTestSupport.h"
#include "pollRegistry.h"
#include "pollTestLoop.h"
#include "unicode.h"

namespace {

using ombrix::test::OpensslServer;
using ombrix::test::TestCert;

// The expected texts are compared whole and in order with what the check hands to AskUser, so any
// change of wording in the check has to be repeated here.
const char kMismatch[] =
    "The host name used for the connection does not match the subject "
    "name on the host certificate.";
const char kSelfSigned[] = "The host's certificate is self-signed.";
const char kUntrustedRoot[] = "The certificate is based on an untrusted root.";
const char kTimeInvalid[] = "The certificate is not time-valid.";

// Answers every question as told, and keeps thumbprints by host.
class UserCheck : public cui::CertificateCheck {
public:
    enum Answer { ACCEPT_AND_REMEMBER, REJECT };
    // Used for each question until a test changes it; the default accepts and asks for the
    // thumbprint to be stored.
    Answer answer = ACCEPT_AND_REMEMBER;
    // Counts over the life of the object and is not reset by ConnectTo, so a test compares it with
    // an earlier value or sets it to 0 itself.
    int questions = 0;
    std::vector<std::string> errors;
    std::map<std::string, std::string> stored;

protected:
    void AskUser(const std::vector<utf::string> &texts, const unsigned char *, size_t,
                 const AcceptSlot &accept, const sigc::slot<void> &reject) override
    {
        questions++;
        // Only the latest question's texts are kept. A connection that asks nothing leaves the
        // earlier ones in place.
        errors.clear();
        for (const utf::string &t : texts) {
            errors.push_back(t.c_str());
        }
        // The answer is given inside AskUser, through a temporary copy of the slot, so the verdict
        // is known before the call returns. The argument true asks for the thumbprint to be
        // remembered.
        answer == REJECT ? sigc::slot<void>(reject)() : AcceptSlot(accept)(true);
    }
    void ReportError(const utf::string &, const sigc::slot<void> &done) override { done(); }
    utf::string GetStoredThumbprint(const utf::string &host) override
    {
        // For an unknown host operator[] inserts an empty string, and the empty thumbprint stands
        // for nothing stored.
        return stored[host.c_str()].c_str();
    }
    void StoreThumbprint(const utf::string &host, const utf::string &thumbprint) override
    {
        stored[host.c_str()] = thumbprint.c_str();
    }
};

class CertificateCheckServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        // The loop is created before gmorel_init is handed the poll functions, and the
        // Poll_LoopTimeout calls in ConnectTo are what move a connection forward.
        loop = std::make_unique<ombrix::test::OwnPollLoop>();
        gmorel_init(Poll_Callback, Poll_CallbackRemove);
    }
    void TearDown() override { loop.reset(); }

    // Connects to a server presenting cert (and what serverArgs add), checked by check; "done"
    // or "abort", and whether the abort counted as cancelled.
    std::string ConnectTo(const TestCert &cert, bool *cancelled = nullptr,
                          const std::vector<std::string> &serverArgs = {})
    {
        OpensslServer server(cert, serverArgs, OpensslServer::STATUS_PAGE);
        gmorel::Cnx *cnx = new gmorel::Cnx();
        // After a successful connection the object deletes itself, so the pointer must not be used
        // to find out whether it still exists; this flag, set by its signal, tells instead.
        bool destroyed = false;
        cnx->destroyed.connect([&] { destroyed = true; });
        cnx->SetRemote(("127.0.0.1:" + std::to_string(server.port())).c_str(), "ann", "pw", false,
                       true);
        cnx->SetVerifyCertificateFunc(sigc::mem_fun(check, &cui::CertificateCheck::Check));
        std::string result;
        cnx->Connect(
            0, [&] { result = "done"; },
            [&](bool c, const cui::Error &) {
                result = "abort";
                if (cancelled != nullptr) {
                    *cancelled = c;
                }
            });
        // One deadline of ten seconds covers both the connecting and the wait for destruction. If
        // neither callback has run by then, the result stays empty and the caller's comparison
        // fails.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (result.empty() && std::chrono::steady_clock::now() < deadline) {
            Poll_LoopTimeout(FALSE, nullptr, POLL_CLASS_MAIN, 100000);
        }
        if (result == "done") {  // the status page ends the session, and the object with it
            while (!destroyed && std::chrono::steady_clock::now() < deadline) {
                Poll_LoopTimeout(FALSE, nullptr, POLL_CLASS_MAIN, 100000);
            }
            EXPECT_TRUE(destroyed);
        } else {
            // After an abort or a timeout the object is still the test's to delete. It must be
            // gone before returning, because its callbacks refer to local variables of this
            // function.
            delete cnx;
        }
        return result;
    }

    std::unique_ptr<ombrix::test::OwnPollLoop> loop;
    UserCheck check;
};

TEST_F(CertificateCheckServerTest, QuestionsAboutPresentedCertificates)
{
    TestCert ca("Test CA");
    TestCert selfSigned("127.0.0.1");
    TestCert wrongHost("server.example");
    TestCert expired("127.0.0.1", TestCert::EXPIRED);
    TestCert unknownCa("127.0.0.1", ca);
    struct {
        const char *name;
        const TestCert &cert;
        std::vector<std::string> errors;
    } cases[] = {
        {"self-signed", selfSigned, {kSelfSigned}},
        {"wrong host", wrongHost, {kMismatch, kSelfSigned}},
        {"expired", expired, {kTimeInvalid, kSelfSigned}},
        {"unknown CA", unknownCa, {kUntrustedRoot}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the same host, so the previous case's thumbprint is dropped. The question
        // count runs on instead: it goes from 0 to 1 in the first case, from 1 to 2 in the second.
        check.stored.clear();
        int asked = check.questions;
        EXPECT_EQ(ConnectTo(c.cert), "done");
        EXPECT_EQ(check.questions, asked + 1);
        // The order of the texts matters: a mismatch or an expired date comes before the
        // self-signed text.
        EXPECT_EQ(check.errors, c.errors);
        // What the user trusted is stored as openssl prints it, and passes from now on.
        EXPECT_EQ(check.stored["127.0.0.1"], c.cert.OpensslThumbprint());
        EXPECT_EQ(ConnectTo(c.cert), "done");
        EXPECT_EQ(check.questions, asked + 1);
    }
}

TEST_F(CertificateCheckServerTest, RejectedCertificateCancelsTheConnection)
{
    TestCert cert("127.0.0.1");
    // The rejection must reach the caller as an abort marked cancelled, which sets it apart from a
    // connection that failed, and must leave no thumbprint behind.
    check.answer = UserCheck::REJECT;
    bool cancelled = false;
    EXPECT_EQ(ConnectTo(cert, &cancelled), "abort");
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(check.stored["127.0.0.1"].empty());
}

TEST_F(CertificateCheckServerTest, StoredThumbprintConnectsWithoutAsking)
{
    // This certificate is self-signed and names another host, so without the stored thumbprint it
    // would raise two errors. A count of 0 shows that the thumbprint settles the matter first.
    TestCert cert("server.example");
    check.stored["127.0.0.1"] = cert.OpensslThumbprint();
    EXPECT_EQ(ConnectTo(cert), "done");
    EXPECT_EQ(check.questions, 0);
}

TEST_F(CertificateCheckServerTest, IntermediatesTheServerSendsLeadToTheTrustedRoot)
{
    TestCert root("Test Root CA");
    // Without the CA and keyCertSign extensions OpenSSL would not accept this certificate as the
    // issuer of the leaves, and both cases would fail to reach the root.
    TestCert intermediate("Test Intermediate CA", root,
                          "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign");
    // One leaf a case: decisions are remembered by thumbprint.
    TestCert sentLeaf("127.0.0.1", intermediate, "subjectAltName=IP:127.0.0.1");
    TestCert aloneLeaf("127.0.0.1", intermediate, "subjectAltName=IP:127.0.0.1");
    ombrix::test::TempDir dir;
    const std::string chainFile = dir.write("chain.pem", intermediate.Pem());
    // Only the root is trusted. The intermediate can therefore come from nowhere but the server,
    // which is the one difference between the two cases.
    ombrix::test::ScopedEnv trusted("SSL_CERT_FILE", root.certFile.c_str());
    struct {
        const char *name;
        const TestCert &leaf;
        std::vector<std::string> serverArgs;
        int questions;
        std::vector<std::string> errors;
    } cases[] = {
        {"intermediate sent", sentLeaf, {"-cert_chain", chainFile}, 0, {}},
        {"intermediate missing", aloneLeaf, {}, 1, {kUntrustedRoot}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both are reset because a case without questions would otherwise be compared with
        // leftovers. The case with the missing intermediate still ends in "done", since the
        // default answer accepts.
        check.questions = 0;
        check.errors.clear();
        EXPECT_EQ(ConnectTo(c.leaf, nullptr, c.serverArgs), "done");
        EXPECT_EQ(check.questions, c.questions);
        EXPECT_EQ(check.errors, c.errors);
    }
}

}  // namespace
