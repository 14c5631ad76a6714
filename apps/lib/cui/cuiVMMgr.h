// The registry of open VMs, which the UI layer installs: one VM object per VM however many
// users it has, shared through a use count. Local VMs are opened through the host services'
// "manageVM" command and the automation library; every step resumes from the main loop.
#pragma once

#include <sigc++/sigc++.h>

#include <glibmm/object.h>

#include <list>
#include <map>
#include <memory>

#include "castrelHandles.h"
#include "cuiCnx.h"
#include "cuiError.h"
#include "cuiWeakPtr.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"
#include "utfString.h"

struct VMClient;
using VMC = VMClient;
typedef struct _GmorelSession GmorelSession;

namespace castrel {
class Callback;
}
namespace dudo {
class Error;
}
namespace gmorel {
class Listener;
}

namespace cui {

class DlgMgr;
class VM;
struct VMConstructParams;
namespace progress {
class ProgressMgr;
}

// The error of a failed open; code as the UI reports it (1 general, 2 corrupt configuration,
// 3 encrypted, 4-6 roaming-VM errors, 7 DUDO error -59, 8 in use).
class OpenVMError : public Error {
public:
    OpenVMError(const utf::string &message, int code) : Error(message), code(code) {}
    ~OpenVMError() override;

    int code;
};

class VMMgr : public sigc::trackable {
public:
    // The VM, and true only for the request that built the VM object.
    using OpenDoneSlot = sigc::slot<void, VM *, bool>;
    using CmdRef = dudoLayout::rpc::CmdImpl::Ref;

    explicit VMMgr(VMC *vmClient);
    VMMgr(const VMMgr &) = delete;
    VMMgr &operator=(const VMMgr &) = delete;
    // Forgets the entries; neither they, their VMs nor the progress manager are deleted.
    virtual ~VMMgr();

    virtual void OpenVMSimple(const utf::string &path, bool interactive, DlgMgr *dlgMgr,
                              const OpenDoneSlot &done, const AbortSlot &abort);
    // keyCache and keyRing are secrets: never logged, and every copy is wiped.
    virtual void OpenVM(const utf::string &path, const utf::string &exportedKeyCache,
                        const utf::string &keyRing, bool interactive, DlgMgr *dlgMgr,
                        const OpenDoneSlot &done, const AbortSlot &abort);

    // A VM on cnx's server, found by its datastore path in the data centre (empty:
    // "ha-datacenter"). Failures of the server's calls reach abort as the server gave them.
    virtual void OpenRemoteVM(Cnx *cnx, const utf::string &datacenter,
                              const utf::string &datastorePath, DlgMgr *dlgMgr,
                              const OpenDoneSlot &done, const AbortSlot &abort);
    // A VM on cnx's server by its managed-object identifier.
    virtual void OpenRemoteVMByRef(Cnx *cnx, const utf::string &managedObjectId, DlgMgr *dlgMgr,
                                   const OpenDoneSlot &done, const AbortSlot &abort);

    progress::ProgressMgr *GetProgressMgr();
    // Null also while the entry is still opening.
    VM *FindVM(const utf::string &dudoPath) const;
    VM *GetVM(const utf::string &cfgPath) const;
    std::list<VM *> GetVMs() const;
    // vm must be one this manager gave out.
    void RetainVM(VM *vm);
    // At the last use the VM is closed; done runs once its object is gone.
    void ReleaseVM(VM *vm, const DoneSlot &done, const AbortSlot &abort);
    // A slot that gives back a VM team code opened for its checks; empty for no VM.
    sigc::slot<void> AddVMToTeamCheck(VM *vm);

    // Emitted with each VM opened and added, once its object is built.
    sigc::signal<void, VM *> vmOpened;
    // After every change of the set of entries.
    sigc::signal<void> changed;

protected:
    // A copy of key material that wipes itself when the last holder goes.
    struct Secret {
        explicit Secret(const utf::string &text) : text(text) {}
        ~Secret() { text.wipe(); }
        utf::string text;
    };
    using SecretRef = std::shared_ptr<Secret>;

    struct Item {
        Item(Cnx *cnx, const utf::string &key) : mCnx(cnx), mDUDOPath(key) {}

        WeakPtr<Cnx> mCnx;
        sigc::signal<void, VM *, bool> mDone;
        sigc::signal<void, bool, const Error &> mAbort;
        utf::string mDUDOPath;
        Glib::RefPtr<Glib::Object> mRemoteVM;
        QuibHandle mHandle = 0;
        VM *mVM = nullptr;
        unsigned mUseCount = 0;
        bool mOpening = false;
        sigc::connection mVMGoneConnection;
    };

    virtual VM *CreateVM(const VMConstructParams &params) = 0;
    virtual progress::ProgressMgr *CreateProgressMgr();
    virtual void OnManageVMDone(CmdRef command, unsigned flags, const DoneSlot &retry,
                                DlgMgr *dlgMgr, const utf::string &keyRing,
                                const OpenDoneSlot &done, const AbortSlot &abort);
    virtual void RegisterVM(const utf::string &dudoPath, unsigned flags, const DoneSlot &retry,
                            DlgMgr *dlgMgr, const utf::string &keyRing, const OpenDoneSlot &done,
                            const AbortSlot &abort);
    virtual void OnOpenVMError(const dudo::Error &error, const utf::string &path, bool interactive,
                               DlgMgr *dlgMgr, const DoneSlot &retry, const AbortSlot &abort);

    dudo::Ctx mCtx;
    VMC *mVMClient;
    std::map<utf::string, Item *> mItems;
    std::map<utf::string, Item *> mItemsByCfgPath;
    progress::ProgressMgr *mProgressMgr = nullptr;

private:
    // Runs a remote request again on the connection it names.
    using RetrySlot = sigc::slot<void, Cnx *>;
    // The requester's dialog manager, held weakly by the open's later steps: a requester that
    // goes (a document closed at quit) before its open ends takes its dialog manager along.
    using DlgMgrRef = WeakPtr<DlgMgr>;

    void RetryOpen(utf::string path, SecretRef keyCache, SecretRef keyRing, bool interactive,
                   DlgMgrRef dlgMgr, OpenDoneSlot done, AbortSlot abort);
    void OnManageVMDoneWithRing(CmdRef command, unsigned flags, DoneSlot retry, DlgMgrRef dlgMgr,
                                SecretRef keyRing, OpenDoneSlot done, AbortSlot abort);
    void OnOpenVMErrorFor(const dudo::Error &error, utf::string path, bool interactive,
                          DlgMgrRef dlgMgr, DoneSlot retry, AbortSlot abort);
    void BeginOpen(Item *item, DlgMgrRef dlgMgr, SecretRef keyRing);
    void OpenQuibHandle(Item *item, DlgMgrRef dlgMgr, SecretRef keyRing);
    void OnQuibVMOpened(castrel::Callback *job, Item *item, DlgMgrRef dlgMgr);
    void CreateVMForItem(Item *item, DlgMgrRef dlgMgr);
    void OnVMOpened(Item *item);
    void OnOpenFailed(bool cancelled, const Error &error, Item *item, bool cleanup);
    void DestroyItem(Item *item);
    void ForgetCfgPath(Item *item);
    void OnVMGone(Item *item);
    void TakeOwnership(const utf::string &path, DlgMgrRef dlgMgr, const DoneSlot &retry,
                       const AbortSlot &abort);
    // A new job listener whose failure ends the open of item with clean-up.
    castrel::Callback *NewOpenJob(Item *item);
    Item *ItemOf(VM *vm) const;

    // The new entry of a remote open, or null when the request was answered or now waits.
    Item *AddRemoteItem(Cnx *cnx, const utf::string &path, const RetrySlot &retry,
                        const OpenDoneSlot &done, const AbortSlot &abort);
    void RetryOrHostGone(WeakPtr<Cnx> cnx, const RetrySlot &retry, const AbortSlot &abort);
    RetrySlot MakeRetrySlot(const utf::string &datacenter, const utf::string &datastorePath,
                            DlgMgr *dlgMgr, const OpenDoneSlot &done, const AbortSlot &abort);
    RetrySlot MakeRetrySlotByRef(const utf::string &managedObjectId, DlgMgr *dlgMgr,
                                 const OpenDoneSlot &done, const AbortSlot &abort);
    void OnFindByDatastorePathDone(gmorel::Listener *listener, Item *item, DlgMgrRef dlgMgr);
    void LoadRemoteVM(Item *item, const Glib::RefPtr<Glib::Object> &object, DlgMgrRef dlgMgr);
    void OnRemoteVMLoaded(Glib::RefPtr<Glib::Object> object, Item *item, DlgMgrRef dlgMgr);
    // The session of item's connection; throws NullPointerError once it is gone.
    GmorelSession *SessionOf(const Item *item) const;
    // Whether item's session is there and not being torn down.
    bool SessionAlive(const Item *item) const;
    void UnloadRemoteVM(Item *item);
    void ReleaseRemoteVM(Item *item, VM *vm);
    void DeleteUnopenedVM(Item *item);
    bool IsLocal(const Item *item) const;
};

}  // namespace cui
