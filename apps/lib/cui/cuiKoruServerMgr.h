// The process-wide manager of management-server connections: one shared, reference-counted
// connection per URL, made by a factory that opens the session, asks for credentials,
// authenticates and records the server among the recent servers.
#pragma once

#include <sigc++/sigc++.h>

#include <list>
#include <map>
#include <memory>

#include "cuiDlg.h"
#include "cuiKoruServer.h"
#include "cuiObjectMgr.h"
#include "cuiWeakPtr.h"

namespace cui {

// "%s://%s:%d": the key of every connection.
utf::string KoruServerMakeURL(const utf::string &hostName, int port, bool secure);
// Splits "[http://|https://]host[:port]"; empty on success, else a localised error text. The
// host name is emptied first; port and secure are written only on success, and each only
// when the address gives it.
utf::string KoruServerParseAddress(const utf::string &address, utf::string &hostName, int &port,
                                   bool &secure);
// Throws Error with the parser's text, or when the host is no network address.
void KoruServerCheckAddress(const utf::string &address, int &port);
// The refusal of a host name that is not a plain name.
utf::string KoruServerBadHostText();

class KORUServerMgr {
public:
    using ConnectSlot = sigc::slot<void, KORUServer *, bool>;

    // The single manager, made on first use; throws Error when it cannot be made.
    static KORUServerMgr *Get();
    virtual ~KORUServerMgr();

    virtual void Connect(const utf::string &address, int defaultPort, bool defaultSecure,
                         DlgMgr *dlgMgr, const AbortSlot &abort, const ConnectSlot &done,
                         const utf::string &requester) = 0;
    virtual void Connect(KORUServer *server, DlgMgr *dlgMgr, const AbortSlot &abort,
                         const ConnectSlot &done) = 0;
    virtual ObjectMgr<KORUServer>::Entry *AddRef(KORUServer *server) = 0;
    virtual void Close(KORUServer *server, const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void CancelConnect(const utf::string &hostName, int port, bool secure,
                               const utf::string &requester) = 0;
    virtual void CloseAll(const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual KORUServer *Find(const utf::string &url) = 0;

    // The URL of each finished connection.
    sigc::signal<void, const utf::string &> connected;
};

struct KoruConnectRequest;
struct KoruPendingConnect;

class KORUServerFactory : public ObjectFactory<KORUServer> {
public:
    KORUServerFactory();
    ~KORUServerFactory() override;

    void Open(const utf::string &url, bool flag, const AbortSlot &abort,
              const OpenDoneSlot &done) override;
    void Close(KORUServer *server, const AbortSlot &abort, const DoneSlot &done) override;
    void CancelOpen(const utf::string &url) override;
    // The dialog manager of the next connection requests.
    void SetDlgMgr(DlgMgr *dlgMgr) { mDlgMgr = dlgMgr; }

    sigc::signal<void, const utf::string &> connected;

private:
    using RequestRef = std::shared_ptr<KoruConnectRequest>;

    void Advance(const RequestRef &request);
    void OpenSession(const RequestRef &request);
    void OnSessionOpened(int credentialKind, KoruConnectRequest *request);
    void AskCredentials(const RequestRef &request);
    int OnResponse(KoruConnectRequest *request);
    void Authenticate(const RequestRef &request);
    void OnAuthFailed(KoruConnectRequest *request, bool cancelled, const Error &error);
    void OnAuthenticated(KoruConnectRequest *request);
    void Finish(const RequestRef &request);
    void Fail(KoruConnectRequest *request, bool cancelled, const Error &error);
    void ShowError(KoruConnectRequest *request, const char *message);
    // The live request of an attempt, kept alive for the handler that holds it.
    RequestRef Hold(KoruConnectRequest *request);
    KoruPendingConnect *Entry(const utf::string &url);

    WeakPtr<DlgMgr> mDlgMgr;
    std::map<utf::string, std::unique_ptr<KoruPendingConnect>> mPending;
};

class KORUServerMgrImpl : public KORUServerMgr, public virtual sigc::trackable {
public:
    // Throws Error when the client libraries cannot be bound or a manager exists.
    KORUServerMgrImpl();
    // Open servers stay open.
    ~KORUServerMgrImpl() override;

    void Connect(const utf::string &address, int defaultPort, bool defaultSecure, DlgMgr *dlgMgr,
                 const AbortSlot &abort, const ConnectSlot &done,
                 const utf::string &requester) override;
    void Connect(KORUServer *server, DlgMgr *dlgMgr, const AbortSlot &abort,
                 const ConnectSlot &done) override;
    ObjectMgr<KORUServer>::Entry *AddRef(KORUServer *server) override;
    void Close(KORUServer *server, const AbortSlot &abort, const DoneSlot &done) override;
    void CancelConnect(const utf::string &hostName, int port, bool secure,
                       const utf::string &requester) override;
    void CloseAll(const AbortSlot &abort, const DoneSlot &done) override;
    KORUServer *Find(const utf::string &url) override;

private:
    void Open(const utf::string &url, DlgMgr *dlgMgr, const AbortSlot &abort,
              const ConnectSlot &done, const utf::string &requester);

    KORUServerFactory *mFactory;
    std::unique_ptr<ObjectMgr<KORUServer>> mObjectMgr;
};

}  // namespace cui
