// A server's certificate as it arrives in the handshake (DER bytes, read by OpenSSL), judged
// for a host name, with the user's answer and the stored thumbprint chosen by the input.
#include <stdint.h>

#include <map>
#include <string>

#include <openssl/x509.h>

#include "cuiCertificateCheck.h"
#include "fuzzSupport.h"
#include "unicode.h"

namespace {

class AnsweringCheck : public cui::CertificateCheck {
public:
    uint8_t answer = 0;
    std::string stored;

protected:
    void AskUser(const std::vector<utf::string> &, const unsigned char *der, size_t derLength,
                 const AcceptSlot &accept, const sigc::slot<void> &reject) override
    {
        if (der == nullptr || derLength == 0) {
            __builtin_trap();  // the user is always shown the certificate
        }
        switch (answer % 3) {
            case 0:
                accept(answer & 4);
                break;
            case 1:
                reject();
                break;
            default:
                break;  // never answered
        }
    }
    void ReportError(const utf::string &, const sigc::slot<void> &done) override { done(); }
    utf::string GetStoredThumbprint(const utf::string &) override { return stored.c_str(); }
    void StoreThumbprint(const utf::string &, const utf::string &thumbprint) override
    {
        stored = thumbprint.c_str();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    // No trusted certificates: loading the system's on every check would set the pace.
    static bool initialised = (Unicode_Init(0, NULL, NULL), setenv("SSL_CERT_FILE", "/dev/null", 1),
                               setenv("SSL_CERT_DIR", "/nonexistent", 1), true);
    (void)initialised;
    fuzz::Input input(data, size);
    AnsweringCheck check;
    check.answer = input.Byte();
    std::string host = input.Piece();
    std::string der = input.Rest();
    const unsigned char *p = (const unsigned char *)der.data();
    X509 *cert = d2i_X509(nullptr, &p, (long)der.size());
    if (cert == nullptr) {
        return 0;
    }
    int answers = 0;
    for (int round = 0; round < 2; round++) {  // the second is answered from the decisions
        check.Check(
            cert, nullptr, host.c_str(), [&] { answers++; }, [&] { answers++; });
    }
    X509_free(cert);
    if (answers > 2) {
        __builtin_trap();  // one answer per check
    }
    return 0;
}
