// Judging a remote server's SSL certificate before its connection goes on. A certificate
// whose thumbprint is the one stored for its host passes; any other is described by a list
// of localised error texts and the user is asked. Decisions are remembered per host and
// thumbprint for the life of the object. The user interface derives from the class and
// installs one object library-wide.
#pragma once

#include <sigc++/sigc++.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <openssl/x509.h>

#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

class CertificateCheck {
public:
    // accept takes remember: true when the user asked to trust the certificate from now on.
    using AcceptSlot = sigc::slot<void, bool>;

    CertificateCheck();
    CertificateCheck(const CertificateCheck &) = delete;
    CertificateCheck &operator=(const CertificateCheck &) = delete;
    virtual ~CertificateCheck();

    // Calls exactly one of accept and reject, at most once: at once, or when the user answers.
    // chain: what the server sent with cert (may be null); its certificates only help to reach
    // a trusted one.
    void Check(X509 *cert, STACK_OF(X509) *chain, const utf::string &host,
               const sigc::slot<void> &accept, const sigc::slot<void> &reject);

    // The localised texts of the set bits of mask: error-table order, then the leftover bits
    // ascending. A finding about the certificate hides the same finding about its chain.
    static std::vector<utf::string> GetErrorStrings(uint64 mask);

protected:
    // Must call exactly one of accept and reject, at most once; der stays valid until then.
    virtual void AskUser(const std::vector<utf::string> &errors, const unsigned char *der,
                         size_t derLength, const AcceptSlot &accept,
                         const sigc::slot<void> &reject) = 0;
    // Shows message, then calls done.
    virtual void ReportError(const utf::string &message, const sigc::slot<void> &done) = 0;
    // Empty when none is stored.
    virtual utf::string GetStoredThumbprint(const utf::string &host) = 0;
    virtual void StoreThumbprint(const utf::string &host, const utf::string &thumbprint) = 0;

private:
    struct Question;

    void OnAccept(bool remember, const std::shared_ptr<Question> &question);
    void OnReject(const std::shared_ptr<Question> &question);
    void ReportVerificationProblem(const sigc::slot<void> &reject);

    // Accepted or not, by (host, thumbprint).
    std::map<std::pair<utf::string, utf::string>, bool> mDecisions;
};

// The installed check, or null. The library does not own it: it must outlive every
// connection bound to it.
CertificateCheck *GetCertificateCheck();
// Null uninstalls.
void SetCertificateCheck(CertificateCheck *check);

}  // namespace cui
