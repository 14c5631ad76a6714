// One host the UI model works with: the local host, or a remote server over a managed-object
// connection; and the library-wide registry that makes, shares and releases remote ones.
#pragma once

#include <map>

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "cuiServerKey.h"
#include "utfString.h"

namespace gmorel {
class Cnx;
}

namespace cui {

class VMListQOR;
namespace inventory {
class RegisteredInventory;
}

class Cnx : public sigc::trackable {
public:
    // The local host.
    Cnx();
    // A remote server; takes ownership of morelCnx and ends with it.
    explicit Cnx(gmorel::Cnx *morelCnx);
    Cnx(const Cnx &) = delete;
    Cnx &operator=(const Cnx &) = delete;
    ~Cnx();

    bool IsRemote() const;
    bool IsSecure() const;
    // Remote connections only.
    const ServerKey *GetKey() const;
    utf::string GetProductLineId() const;
    VMListQOR *GetVMList();
    // Null for the local host.
    inventory::RegisteredInventory *GetInventory();
    // The managed-object connection; null for the local host and once the session ended.
    gmorel::Cnx *GetMorelCnx() const { return mMorelCnx; }

    sigc::signal<void> closed;
    sigc::signal<void> stateNotice;

private:
    void OnSessionClosed();

    gmorel::Cnx *mMorelCnx = nullptr;
    VMListQOR *mVMList = nullptr;
    inventory::RegisteredInventory *mInventory = nullptr;
};

// Made on first use, never destroyed.
Cnx *GetLocalCnxImpl();
Cnx *GetLocalCnx();

class CnxMgr : public sigc::trackable {
public:
    // (connection, made for this request)
    using ConnectDoneSlot = sigc::slot<void, Cnx *, bool>;

    CnxMgr() = default;
    CnxMgr(const CnxMgr &) = delete;
    CnxMgr &operator=(const CnxMgr &) = delete;
    // Frees the registry only: entries and connections stay.
    virtual ~CnxMgr();

    // service 0: the management interface, 1: the converter. With hijack, password is a
    // session ticket whose session the connection takes over.
    void Connect(const utf::string &server, const utf::string &user, const utf::string &password,
                 bool hijack, int service, const ConnectDoneSlot &done, const AbortSlot &abort);
    void Connect(const utf::string &server, const utf::string &user, const utf::string &password,
                 bool hijack, const ConnectDoneSlot &done, const AbortSlot &abort);
    // A managed-object connection to this host, filed under "localhost".
    void ConnectLocal(int service, const ConnectDoneSlot &done, const AbortSlot &abort);
    void ConnectLocal(const ConnectDoneSlot &done, const AbortSlot &abort);

    void AddRef(Cnx *cnx);
    // The last release disconnects and destroys the connection; a failed disconnect ends it
    // all the same. Abort comes before done here.
    void ReleaseCnx(Cnx *cnx, const AbortSlot &abort, const DoneSlot &done);
    // Releases every established connection once, one after another.
    void ReleaseAll(const AbortSlot &abort, const DoneSlot &done);
    bool IsConnecting() const;

    sigc::signal<void> changed;

private:
    struct CnxEntry;

    void Start(CnxEntry *entry, int service);
    void GetCnx(CnxEntry *entry, int service);
    CnxEntry *Find(Cnx *cnx) const;
    void Unfile(CnxEntry *entry);
    void OnConnected(CnxEntry *entry);
    void OnConnectFailed(bool cancelled, const Error &error, CnxEntry *entry);
    void OnSessionLost(CnxEntry *entry);
    void OnCnxClosed(CnxEntry *entry);
    void OnReleaseDone(CnxEntry *entry, DoneSlot done);
    void OnReleaseFailed(bool cancelled, const Error &error, CnxEntry *entry, AbortSlot abort);

    std::map<utf::string, CnxEntry *> mCnxs;
};

// Made on first use, never destroyed.
CnxMgr *GetCnxMgr();

}  // namespace cui
