#include "cuiCnx.h"

#include "cuiCertificateCheck.h"
#include "cuiRegisteredInventory.h"
#include "cuiSlotChain.h"
#include "cuiVMListQOR.h"
#include "gmorelCnx.h"
#include "log.h"
#include "pollRegistry.h"
#include "vm_assert.h"

namespace cui {

Cnx::Cnx() {}

Cnx::Cnx(gmorel::Cnx *morelCnx) : mMorelCnx(morelCnx)
{
    mMorelCnx->disconnected.connect(sigc::mem_fun(*this, &Cnx::OnSessionClosed));
    mMorelCnx->destroyed.connect(sigc::mem_fun(*this, &Cnx::OnSessionClosed));
    mMorelCnx->state16.connect(stateNotice.make_slot());
}

Cnx::~Cnx()
{
    // Deleting the managed-object connection below must not come back into this object.
    notify_callbacks();
    delete mVMList;
    delete mInventory;
    delete mMorelCnx;
    closed.emit();
    closed.clear();
}

bool Cnx::IsRemote() const
{
    return mMorelCnx != nullptr && mMorelCnx->GetKey()->mRemote;
}

bool Cnx::IsSecure() const
{
    return mMorelCnx == nullptr || mMorelCnx->IsSecure();
}

const ServerKey *Cnx::GetKey() const
{
    return mMorelCnx != nullptr ? mMorelCnx->GetKey() : nullptr;
}

utf::string Cnx::GetProductLineId() const
{
    return mMorelCnx != nullptr ? mMorelCnx->GetProductLineId() : utf::string();
}

VMListQOR *Cnx::GetVMList()
{
    if (mMorelCnx == nullptr) {
        NOT_IMPLEMENTED();
    }
    if (mVMList == nullptr) {
        mVMList = new VMListQOR(mMorelCnx->GetSession());
        mVMList->Load();
    }
    return mVMList;
}

inventory::RegisteredInventory *Cnx::GetInventory()
{
    if (mMorelCnx == nullptr) {
        return nullptr;
    }
    if (mInventory == nullptr) {
        mInventory = new inventory::RegisteredInventory(this, mMorelCnx->GetSession());
    }
    return mInventory;
}

// The managed-object connection ends itself, or its owner ends it: it is not deleted again.
void Cnx::OnSessionClosed()
{
    mMorelCnx = nullptr;
    delete this;
}

static Cnx *sLocalCnx = nullptr;

Cnx *GetLocalCnxImpl()
{
    if (sLocalCnx == nullptr) {
        sLocalCnx = new Cnx();
    }
    return sLocalCnx;
}

Cnx *GetLocalCnx()
{
    return GetLocalCnxImpl();
}

// One connection or connection attempt. The requester's own slots are kept apart from the
// requests waiting behind this attempt, which listen on done and abort.
struct CnxMgr::CnxEntry {
    enum End { NOTHING, ENTRY, MOREL_CNX };

    CnxEntry(const ConnectDoneSlot &ownDone, const AbortSlot &ownAbort)
        : mOwnDone(ownDone), mOwnAbort(ownAbort)
    {
    }
    ~CnxEntry()
    {
        if (mPendingEnd != NOTHING) {
            Poll_CB_RTimeRemove(&CnxEntry::OnEndTimer, this, FALSE);
        }
        mClosedConnection.disconnect();
        if (mMorelCnx != nullptr) {
            mLostConnection.disconnect();
            delete mMorelCnx;
        }
    }

    // Never inside the managed-object connection's own completion: from the loop. MOREL_CNX
    // deletes the managed-object connection alone; its destruction notice ends the entry.
    void EndLater(End what)
    {
        mPendingEnd = what;
        Poll_CB_RTime(&CnxEntry::OnEndTimer, this, 0, FALSE, nullptr);
    }
    static void OnEndTimer(void *data)
    {
        auto *entry = (CnxEntry *)data;
        End what = entry->mPendingEnd;
        entry->mPendingEnd = NOTHING;
        if (what == ENTRY) {
            delete entry;
        } else {
            delete entry->mMorelCnx;
        }
    }

    gmorel::Cnx *mMorelCnx = nullptr;
    sigc::signal<void, Cnx *, bool> done;
    sigc::signal<void, bool, const Error &> abort;
    utf::string mKey;
    Cnx *mCnx = nullptr;
    int mUseCount = 0;
    sigc::connection mLostConnection;
    ConnectDoneSlot mOwnDone;
    AbortSlot mOwnAbort;
    sigc::connection mClosedConnection;
    End mPendingEnd = NOTHING;
};

CnxMgr::~CnxMgr() {}

void CnxMgr::Connect(const utf::string &server, const utf::string &user,
                     const utf::string &password, bool hijack, int service,
                     const ConnectDoneSlot &done, const AbortSlot &abort)
{
    auto *entry = new CnxEntry(done, abort);
    entry->mMorelCnx = new gmorel::Cnx();
    entry->mMorelCnx->SetRemote(server, user, password, hijack, true);
    Start(entry, service);
}

void CnxMgr::Connect(const utf::string &server, const utf::string &user,
                     const utf::string &password, bool hijack, const ConnectDoneSlot &done,
                     const AbortSlot &abort)
{
    Connect(server, user, password, hijack, 0, done, abort);
}

void CnxMgr::ConnectLocal(int service, const ConnectDoneSlot &done, const AbortSlot &abort)
{
    auto *entry = new CnxEntry(done, abort);
    entry->mMorelCnx = new gmorel::Cnx();
    entry->mMorelCnx->SetLocal(true);
    Start(entry, service);
}

void CnxMgr::ConnectLocal(const ConnectDoneSlot &done, const AbortSlot &abort)
{
    ConnectLocal(0, done, abort);
}

void CnxMgr::Start(CnxEntry *entry, int service)
{
    entry->mLostConnection = entry->mMorelCnx->destroyed.connect(
        sigc::bind(sigc::mem_fun(*this, &CnxMgr::OnSessionLost), entry));
    entry->mKey = entry->mMorelCnx->GetKey()->mServer;
    GetCnx(entry, service);
}

void CnxMgr::GetCnx(CnxEntry *entry, int service)
{
    auto filed = mCnxs.find(entry->mKey);
    if (filed == mCnxs.end()) {
        mCnxs[entry->mKey] = entry;
        if (CertificateCheck *check = GetCertificateCheck()) {
            entry->mMorelCnx->SetVerifyCertificateFunc(
                sigc::mem_fun(*check, &CertificateCheck::Check));
        }
        entry->mMorelCnx->Connect(
            service, sigc::bind(sigc::mem_fun(*this, &CnxMgr::OnConnected), entry),
            sigc::bind(sigc::mem_fun(*this, &CnxMgr::OnConnectFailed), entry));
        changed.emit();
        return;
    }
    CnxEntry *established = filed->second;
    if (established->mCnx != nullptr) {
        established->mUseCount++;
        ConnectDoneSlot own = entry->mOwnDone;
        Cnx *cnx = established->mCnx;
        delete entry;  // with its managed-object connection, never started
        if (!own.empty() && !own.blocked()) {
            own(cnx, false);
        }
        return;
    }
    sigc::slot<void> again = sigc::bind(sigc::mem_fun(*this, &CnxMgr::GetCnx), entry, service);
    established->done.connect(sigc::hide(sigc::hide(again)));
    established->abort.connect(sigc::hide(sigc::hide(again)));
}

CnxMgr::CnxEntry *CnxMgr::Find(Cnx *cnx) const
{
    // By the pointer alone: a connection the registry no longer holds is never touched.
    for (const auto &filed : mCnxs) {
        if (filed.second->mCnx == cnx) {
            return filed.second;
        }
    }
    Warning("CnxMgr: a connection that is not registered (%p)\n", (void *)cnx);
    return nullptr;
}

// Only the entry's own filing: a newer attempt under the same text stays.
void CnxMgr::Unfile(CnxEntry *entry)
{
    auto filed = mCnxs.find(entry->mKey);
    if (!entry->mKey.empty() && filed != mCnxs.end() && filed->second == entry) {
        mCnxs.erase(filed);
    }
}

void CnxMgr::OnConnected(CnxEntry *entry)
{
    Cnx *cnx = new Cnx(entry->mMorelCnx);
    entry->mCnx = cnx;
    entry->mUseCount = 1;
    entry->mClosedConnection =
        cnx->closed.connect(sigc::bind(sigc::mem_fun(*this, &CnxMgr::OnCnxClosed), entry));
    ConnectDoneSlot own = entry->mOwnDone;
    entry->mOwnDone = ConnectDoneSlot();
    entry->mOwnAbort = AbortSlot();
    if (!own.empty() && !own.blocked()) {
        own(cnx, true);
    }
    // The entry outlives this call: it ends from the loop at the earliest.
    entry->done.emit(cnx, false);
    entry->done.clear();
    entry->abort.clear();
    changed.emit();
}

void CnxMgr::OnConnectFailed(bool cancelled, const Error &error, CnxEntry *entry)
{
    Unfile(entry);
    AbortSlot own = entry->mOwnAbort;
    entry->mOwnDone = ConnectDoneSlot();
    entry->mOwnAbort = AbortSlot();
    CallAbort(own, cancelled, error);
    entry->abort.emit(cancelled, error);
    entry->done.clear();
    entry->abort.clear();
    entry->EndLater(CnxEntry::ENTRY);
    changed.emit();
}

void CnxMgr::OnSessionLost(CnxEntry *entry)
{
    Unfile(entry);
    entry->mMorelCnx = nullptr;
    delete entry;
    changed.emit();
}

// The connection ended before its managed-object connection is gone: nobody gets it again.
void CnxMgr::OnCnxClosed(CnxEntry *entry)
{
    entry->mCnx = nullptr;
    Unfile(entry);
    changed.emit();
}

void CnxMgr::AddRef(Cnx *cnx)
{
    if (CnxEntry *entry = Find(cnx)) {
        entry->mUseCount++;
    }
}

void CnxMgr::ReleaseCnx(Cnx *cnx, const AbortSlot &abort, const DoneSlot &done)
{
    CnxEntry *entry = Find(cnx);
    if (entry == nullptr || --entry->mUseCount > 0) {
        if (!done.empty() && !done.blocked()) {
            done();
        }
        if (entry != nullptr) {
            changed.emit();
        }
        return;
    }
    Unfile(entry);
    entry->mMorelCnx->Disconnect(
        sigc::bind(sigc::mem_fun(*this, &CnxMgr::OnReleaseDone), entry, done),
        sigc::bind(sigc::mem_fun(*this, &CnxMgr::OnReleaseFailed), entry, abort));
}

void CnxMgr::OnReleaseDone(CnxEntry *entry, DoneSlot done)
{
    if (!done.empty() && !done.blocked()) {
        done();
    }
    entry->EndLater(CnxEntry::MOREL_CNX);
}

void CnxMgr::OnReleaseFailed(bool cancelled, const Error &error, CnxEntry *entry, AbortSlot abort)
{
    CallAbort(abort, cancelled, error);
    entry->EndLater(CnxEntry::MOREL_CNX);
}

void CnxMgr::ReleaseAll(const AbortSlot &abort, const DoneSlot &done)
{
    auto *chain = new SlotChain(true);
    for (const auto &filed : mCnxs) {
        if (filed.second->mCnx != nullptr) {
            chain->Append(
                sigc::bind<0>(sigc::mem_fun(*this, &CnxMgr::ReleaseCnx), filed.second->mCnx));
        }
    }
    chain->Run(abort, done);
}

bool CnxMgr::IsConnecting() const
{
    for (const auto &filed : mCnxs) {
        if (filed.second->mCnx == nullptr) {
            return true;
        }
    }
    return false;
}

CnxMgr *GetCnxMgr()
{
    static CnxMgr *registry = new CnxMgr();
    return registry;
}

}  // namespace cui
