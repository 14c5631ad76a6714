// One session with a managed-object server, or with the local host's agent: the server key,
// the connection URL formed from it, login, cloned or taken-over sessions, the server's
// certificate and the chain it sent handed to a verification slot, and notices of the
// session's state and of the object's own end. Main thread only; every completion arrives
// through the Poll loop.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiError.h"
#include "cuiServerKey.h"
#include "libgmorel.h"
#include "utfString.h"

#include <glibmm/object.h>
#include <sigc++/sigc++.h>

#include <list>
#include <memory>
#include <string>

#include <openssl/x509.h>

namespace gmorel {

// A server text: a host name, then optionally ":" and a port (decimal, "0x" hexadecimal or
// leading-zero octal; nothing is 0). Without such a port the whole text is the host and the
// port is 0.
void SplitServerText(const std::string &server, std::string *host, uint32 *port);

class Cnx : public Glib::Object {
public:
    // (certificate, the chain the server sent with it, host name, accept, reject): exactly
    // one of the two, at most once. The chain's certificates are untrusted intermediates.
    using VerifyCertificateSlot = sigc::slot<void, X509 *, STACK_OF(X509) *, const utf::string &,
                                             const sigc::slot<void> &, const sigc::slot<void> &>;

    // A new, unconnected session.
    Cnx();
    // Emits destroyed first. Deleting the object inside one of its own notices or
    // completions is safe; the object itself only ever deletes itself from the loop.
    ~Cnx() override;

    void SetLocal(bool secure);
    // server: a host name, optionally ":" and a port.
    void SetRemote(const utf::string &server, const utf::string &user, const utf::string &password,
                   bool hijack, bool secure);
    void SetVerifyCertificateFunc(const VerifyCertificateSlot &slot);
    // kind 0: the management interface ("/sdk"), 1: the converter ("/converter").
    void Connect(int kind, const cui::DoneSlot &done, const cui::AbortSlot &abort);
    void Disconnect(const cui::DoneSlot &done, const cui::AbortSlot &abort);

    GmorelSession *GetSession() const { return (GmorelSession *)gobj(); }
    const cui::ServerKey *GetKey() const { return &mKey; }
    // The server's "about" product line; empty when absent.
    utf::string GetProductLineId() const;
    bool IsSecure() const { return mSecure; }
    bool IsDestroying() const { return mDestroying; }

    sigc::signal<void> destroyed;
    // The session ended; unless a call was running, the object deletes itself next.
    sigc::signal<void> disconnected;
    // The session entered state 16.
    sigc::signal<void> state16;

private:
    struct Call;

    void ResolveAddress();
    utf::string FormUrl(int kind);
    Call *StartCall(const cui::DoneSlot &done, const cui::AbortSlot &abort);
    void EndCall(Call *call, GmorelFault *fault);
    void OnStateChanged();
    void ScheduleDestroy();
    void AnswerCertificate(GmorelVerifyDoneFunc done, gpointer doneData, bool accepted);

    static void OnStateNotify(GObject *, GParamSpec *, gpointer self);
    static void OnCallSuccess(GmorelListener *, gpointer call);
    static void OnCallFailure(GmorelListener *, gpointer call);
    static void OnVerifyCertificate(gpointer doneData, X509 *cert, STACK_OF(X509) *chain,
                                    gpointer self, GmorelVerifyDoneFunc done);
    static void OnDestroyTimer(void *self);

    cui::ServerKey mKey;
    bool mHijack = false;
    bool mSecure = false;
    bool mConnecting = false;
    bool mDestroying = false;
    bool mCertificateRejected = false;
    bool mDestroyScheduled = false;
    VerifyCertificateSlot mVerifyCertificate;
    gulong mStateHandler = 0;
    std::list<std::unique_ptr<Call>> mCalls;
    // Cleared by the destructor, so that code after an emission can tell whether the object
    // is still there.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

}  // namespace gmorel
