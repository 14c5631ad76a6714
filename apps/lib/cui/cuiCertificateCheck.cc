#include "cuiCertificateCheck.h"

#include <strings.h>

#include "cuiLazyString.h"
#include "cuiText.h"
#include "log.h"
#include "ssl.h"

namespace cui {

namespace {

#define CERT_ERROR_MSG(word, text) "@&!*@*@(msg.cui.certificateCheck.errorMsg." word ")" text

struct CertificateError {
    int bit;
    LazyString message;
};

const CertificateError kCertificateErrors[] = {
    {24, LazyString(CERT_ERROR_MSG("revoked", "Trust for the certificate has been revoked."))},
    {30,
     LazyString(CERT_ERROR_MSG("explicitDistrust", "The certificate is explicitly not trusted."))},
    {25, LazyString(CERT_ERROR_MSG("signatureInvalid",
                                   "The certificate does not have a valid signature."))},
    {27,
     LazyString(CERT_ERROR_MSG("untrustedRoot", "The certificate is based on an untrusted root."))},
    {22, LazyString(CERT_ERROR_MSG("timeInvalid", "The certificate is not time-valid."))},
    {23,
     LazyString(CERT_ERROR_MSG("notTimeNested", "The certificate is not properly time-nested."))},
    {26, LazyString(CERT_ERROR_MSG("notValidForUsage",
                                   "The certificate is not valid for its proposed usage."))},
    {28, LazyString(CERT_ERROR_MSG("revocationStatusUnknown",
                                   "The certificate has an unknown revocation status."))},
    {29, LazyString(CERT_ERROR_MSG("cyclic",
                                   "The certificate is part of a cycle in its chain of trust."))},
    {4, LazyString(CERT_ERROR_MSG(
            "chainCertRevoked", "Trust for a certificate in the host's chain has been revoked."))},
    {10,
     LazyString(CERT_ERROR_MSG("chainCertExplicitDistrust",
                               "A certificate in the host's chain is explicitly not trusted."))},
    {5, LazyString(
            CERT_ERROR_MSG("chainCertSignatureInvalid",
                           "A certificate in the host's chain does not have a valid signature."))},
    {7, LazyString(
            CERT_ERROR_MSG("chainCertUntrustedRoot",
                           "A certificate in the host's chain is based on an untrusted root."))},
    {2, LazyString(CERT_ERROR_MSG("chainCertTimeInvalid",
                                  "A certificate in the host's chain is not time-valid."))},
    {3, LazyString(CERT_ERROR_MSG(
            "chainCertNotTimeNested",
            "Certificates in the host's certificate chain are not properly time-nested."))},
    {6, LazyString(CERT_ERROR_MSG(
            "chainCertNotValidForUsage",
            "A certificate in the host's chain is not valid in its proposed usage."))},
    {8, LazyString(
            CERT_ERROR_MSG("chainCertRevocationStatusUnknown",
                           "A certificate in the host's chain has an unknown revocation status."))},
    {9, LazyString(CERT_ERROR_MSG("chainCertCyclic",
                                  "A cycle in the certificate chain of trust was detected."))},
    {33, LazyString(CERT_ERROR_MSG("ctlSignatureInvalid",
                                   "A certificate trust list used to create this chain did not "
                                   "have a valid signature."))},
    {31, LazyString(CERT_ERROR_MSG("partialChain", "The host certificate chain is not complete."))},
    {32, LazyString(CERT_ERROR_MSG("ctlTimeInvalid",
                                   "A certificate trust list used to create this chain was not "
                                   "time-valid."))},
    {34, LazyString(CERT_ERROR_MSG("ctlNotValidForUsage",
                                   "A certificate trust list used to create this chain is not "
                                   "valid for this usage."))},
    {1, LazyString(CERT_ERROR_MSG("hostnameMismatch",
                                  "The host name used for the connection does not match the "
                                  "subject name on the host certificate."))},
    {0, LazyString(CERT_ERROR_MSG("selfSigned", "The host's certificate is self-signed."))},
};
const int kNumCertificateErrors = 24;
static_assert(sizeof kCertificateErrors / sizeof kCertificateErrors[0] == kNumCertificateErrors);

// (certificate bit, chain bit): a finding about the certificate hides the same one about its
// chain.
const int kChainMasks[][2] = {{22, 2}, {23, 3}, {24, 4}, {25, 5}, {26, 6},
                              {27, 7}, {28, 8}, {29, 9}, {30, 10}};
const int kNumChainMasks = 9;
static_assert(sizeof kChainMasks / sizeof kChainMasks[0] == kNumChainMasks);

const LazyString kOtherError(CERT_ERROR_MSG("otherError", "Other error: %d."));
const LazyString kVerificationProblem(CERT_ERROR_MSG(
    "verificationProblem", "An error occurred when trying to check the server's SSL certificate."));

#undef CERT_ERROR_MSG

const int kVerificationProblemBit = 35;

CertificateCheck *gInstalledCheck = nullptr;

uint64 Bit(int n)
{
    return 1ULL << n;
}

}  // namespace

// One pending question: the DER copy both answers need, freed by the first answer, or when
// the last of the two bound handlers goes if the user never answers.
struct CertificateCheck::Question {
    Question(SSLDERCert *copy, const utf::string &h, const sigc::slot<void> &a,
             const sigc::slot<void> &r)
        : der(copy), host(h), accept(a), reject(r)
    {
    }
    ~Question() { SSL_FreeDERCert(der); }
    Question(const Question &) = delete;
    Question &operator=(const Question &) = delete;

    // False for a second answer, which is ignored.
    bool TakeAnswer()
    {
        if (answered) {
            Warning("CertificateCheck: the certificate of %s was answered twice\n", host.c_str());
            return false;
        }
        answered = true;
        thumbprint = der->thumbprint;
        SSL_FreeDERCert(der);
        der = nullptr;
        return true;
    }

    SSLDERCert *der;
    utf::string host;
    utf::string thumbprint;
    sigc::slot<void> accept;
    sigc::slot<void> reject;
    bool answered = false;
};

CertificateCheck::CertificateCheck() = default;

CertificateCheck::~CertificateCheck() = default;

static void CallIfLive(const sigc::slot<void> &slot)
{
    if (!slot.empty() && !slot.blocked()) {
        slot();
    }
}

void CertificateCheck::Check(X509 *cert, STACK_OF(X509) *chain, const utf::string &host,
                             const sigc::slot<void> &accept, const sigc::slot<void> &reject)
{
    SSLDERCert *der = SSL_GetDERCert(cert);
    if (der == nullptr) {
        ReportVerificationProblem(reject);
        return;
    }
    auto question = std::make_shared<Question>(der, host, accept, reject);
    auto decision = mDecisions.find({host, utf::string(der->thumbprint)});
    if (decision != mDecisions.end()) {
        question.reset();
        CallIfLive(decision->second ? accept : reject);
        return;
    }
    // The process-wide verification switches are left alone: the errors are computed from
    // the certificate and its chain alone, and other threads' connects read the switches.
    utf::string expected = GetStoredThumbprint(host);
    uint64 mask = SSL_GetCertChainErrors(cert, chain, host.c_str(), expected.c_str());
    if (mask == 0) {
        OnAccept(false, question);
        return;
    }
    if (mask & Bit(kVerificationProblemBit)) {
        question.reset();
        ReportVerificationProblem(reject);
        return;
    }
    AskUser(GetErrorStrings(mask), der->certBytes, der->certSize,
            sigc::bind(sigc::mem_fun(*this, &CertificateCheck::OnAccept), question),
            sigc::bind(sigc::mem_fun(*this, &CertificateCheck::OnReject), question));
}

void CertificateCheck::ReportVerificationProblem(const sigc::slot<void> &reject)
{
    ReportError(kVerificationProblem.Get(), reject);
}

void CertificateCheck::OnAccept(bool remember, const std::shared_ptr<Question> &question)
{
    if (!question->TakeAnswer()) {
        return;
    }
    if (remember) {
        StoreThumbprint(question->host, question->thumbprint);
    }
    mDecisions[{question->host, question->thumbprint}] = true;
    CallIfLive(question->accept);
}

void CertificateCheck::OnReject(const std::shared_ptr<Question> &question)
{
    if (!question->TakeAnswer()) {
        return;
    }
    mDecisions[{question->host, question->thumbprint}] = false;
    CallIfLive(question->reject);
}

std::vector<utf::string> CertificateCheck::GetErrorStrings(uint64 mask)
{
    for (const auto &pair : kChainMasks) {
        if (mask & Bit(pair[0])) {
            mask &= ~Bit(pair[1]);
        }
    }
    std::vector<utf::string> texts;
    for (const auto &row : kCertificateErrors) {
        if (mask & Bit(row.bit)) {
            texts.push_back(row.message.Get());
            mask &= ~Bit(row.bit);
        }
    }
    for (int bit = 0; bit < 64 && mask != 0; bit++) {
        if (mask & Bit(bit)) {
            texts.push_back(Format(kOtherError.CStr(), bit));
            mask &= ~Bit(bit);
        }
    }
    return texts;
}

CertificateCheck *GetCertificateCheck()
{
    return gInstalledCheck;
}

void SetCertificateCheck(CertificateCheck *check)
{
    gInstalledCheck = check;
}

}  // namespace cui
