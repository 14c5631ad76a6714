#include "cuiVMMgr.h"

#include <errno.h>
#include <string.h>

#include "castrelHandles.h"
#include "castrelProperties.h"
#include "castrelPropertyList.h"
#include "castrelVM.h"
#include "castrelVMEvents.h"
#include "castrelWrappers.h"
#include "cuiCnx.h"
#include "cuiConfirm.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiHostMgr.h"
#include "cuiPrefs.h"
#include "cuiProgressListener.h"
#include "cuiProgressMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMStatus.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "fileLock.h"
#include "keySafe.h"
#include "koru.h"
#include "log.h"
#include "panic.h"
#include "vmclient.h"

namespace cui {

namespace {

const int kVMHandleResult = 3010;
const int kVMIsRunningProperty = 196;
const int kVMEncryptionKeyProperty = 7000;
const uint32 kOpenWithoutMounting = 1;
const char kVMPathPrefix[] = "/vm/#";

// The DUDO errors of "manageVM" the UI tells apart, and their codes.
int OpenErrorCode(int dudoCode)
{
    switch (dudoCode) {
        case -58:
            return 2;
        case -54:
            return 3;
        case -62:
            return 4;
        case -61:
            return 5;
        case -63:
            return 6;
        case -59:
            return 7;
        case -60:
            return 8;
        default:
            return 1;
    }
}

// Every failure once the host services have the VM reaches the requester as code 1.
void AbortAsOpenError(bool cancelled, const Error &error, AbortSlot abort)
{
    CallAbort(abort, cancelled, OpenVMError(error.what(), 1));
}

bool IsVMDUDOPath(const utf::string &path)
{
    const size_t prefix = sizeof kVMPathPrefix - 1;
    return path.size() > prefix && path.compare(0, prefix, kVMPathPrefix) == 0 &&
           path[path.size() - 1] == '/';
}

// The automation library's property-list handle and the imported key ring it points to.
struct KeyRingProperty {
    ~KeyRingProperty()
    {
        if (list != 0) {
            Quib_ReleaseHandle(list);
        }
        if (ring != nullptr) {
            KeySafeUserRing_Destroy(ring);
        }
    }
    KeySafeUserRing *ring = nullptr;
    QuibHandle list = 0;
};

void KeepUntilJobEnds(bool, const Error &, std::shared_ptr<KeyRingProperty>) {}

}  // namespace

OpenVMError::~OpenVMError() = default;

VMMgr::VMMgr(VMC *vmClient) : mCtx(NewCtx()), mVMClient(vmClient) {}

VMMgr::~VMMgr()
{
    mItems.clear();
    mItemsByCfgPath.clear();
}

progress::ProgressMgr *VMMgr::CreateProgressMgr()
{
    return new progress::ProgressMgr();
}

progress::ProgressMgr *VMMgr::GetProgressMgr()
{
    if (mProgressMgr == nullptr) {
        mProgressMgr = CreateProgressMgr();
    }
    return mProgressMgr;
}

VM *VMMgr::FindVM(const utf::string &dudoPath) const
{
    auto it = mItems.find(dudoPath);
    return it != mItems.end() ? it->second->mVM : nullptr;
}

VM *VMMgr::GetVM(const utf::string &cfgPath) const
{
    auto it = mItemsByCfgPath.find(cfgPath);
    if (it != mItemsByCfgPath.end()) {
        return it->second->mVM;
    }
    for (const auto &[key, item] : mItems) {
        if (item->mVM != nullptr && item->mVM->GetCfgPath() == cfgPath) {
            return item->mVM;
        }
    }
    return nullptr;
}

std::list<VM *> VMMgr::GetVMs() const
{
    std::list<VM *> vms;
    for (const auto &[key, item] : mItems) {
        if (item->mVM != nullptr) {
            vms.push_back(item->mVM);
        }
    }
    return vms;
}

VMMgr::Item *VMMgr::ItemOf(VM *vm) const
{
    auto it = mItems.find(vm->GetDUDOPath());
    if (it == mItems.end()) {
        NOT_REACHED();
    }
    return it->second;
}

bool VMMgr::IsLocal(const Item *item) const
{
    return item->mCnx.Get() == GetLocalCnx();
}

sigc::slot<void> VMMgr::AddVMToTeamCheck(VM *vm)
{
    if (vm == nullptr) {
        return sigc::slot<void>();
    }
    return sigc::bind(sigc::mem_fun(*this, &VMMgr::ReleaseVM), vm, DoneSlot(), AbortSlot());
}

void VMMgr::RetainVM(VM *vm)
{
    ItemOf(vm)->mUseCount++;
}

void VMMgr::OpenVMSimple(const utf::string &path, bool interactive, DlgMgr *dlgMgr,
                         const OpenDoneSlot &done, const AbortSlot &abort)
{
    OpenVM(path, utf::string(), utf::string(), interactive, dlgMgr, done, abort);
}

void VMMgr::OpenVM(const utf::string &path, const utf::string &exportedKeyCache,
                   const utf::string &keyRing, bool interactive, DlgMgr *dlgMgr,
                   const OpenDoneSlot &done, const AbortSlot &abort)
{
    auto open = mItemsByCfgPath.find(path);
    if (open != mItemsByCfgPath.end()) {
        open->second->mUseCount++;
        done(open->second->mVM, false);
        return;
    }
    Prefs *prefs = GetPrefs();
    unsigned flags = 0;
    if (prefs != nullptr) {
        flags |= prefs->GetOpenVMOption1() ? 0x1u : 0u;
        flags |= prefs->GetOpenVMOption2() ? 0x2u : 0u;
        flags |= prefs->GetOpenVMOption3() ? 0x80000000u : 0u;
    }
    auto cache = std::make_shared<Secret>(exportedKeyCache);
    auto ring = std::make_shared<Secret>(keyRing);
    DlgMgrRef dialogs(dlgMgr);
    DoneSlot retry = sigc::bind(sigc::mem_fun(*this, &VMMgr::RetryOpen), path, cache, ring,
                                interactive, dialogs, done, abort);
    try {
        dudoLayout::rpc::Cmd cmd =
            GetRpcMgr()->NewCmd(GetLocalHost()->GetDUDOPath() + "util/vm/cmd/##/", "manageVM");
        cmd.In("cfgPath/") = path;
        cmd.In("flags/") = Format("%u", flags);
        if (!cache->text.empty()) {
            cmd.In("exportedKeyCache/") = cache->text;
        }
        cmd->mDoneSignal.connect(sigc::bind(sigc::mem_fun(*this, &VMMgr::OnManageVMDoneWithRing),
                                            flags, retry, dialogs, ring, done, abort));
        cmd->mErrorSignal.connect(sigc::bind(sigc::mem_fun(*this, &VMMgr::OnOpenVMErrorFor), path,
                                             interactive, dialogs, retry, abort));
        progress::ProgressListener::Ref listener(
            new progress::ProgressListener(cmd.get().operator->(), utf::string(), false));
        GetProgressMgr()->AddProgress(listener);
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, OpenVMError(e.what(), OpenErrorCode(e.GetCode())));
    }
}

void VMMgr::RetryOpen(utf::string path, SecretRef keyCache, SecretRef keyRing, bool interactive,
                      DlgMgrRef dlgMgr, OpenDoneSlot done, AbortSlot abort)
{
    OpenVM(path, keyCache->text, keyRing->text, interactive, dlgMgr.Get(), done, abort);
}

void VMMgr::OnManageVMDoneWithRing(CmdRef command, unsigned flags, DoneSlot retry,
                                   DlgMgrRef dlgMgr, SecretRef keyRing, OpenDoneSlot done,
                                   AbortSlot abort)
{
    OnManageVMDone(command, flags, retry, dlgMgr.Get(), keyRing->text, done, abort);
}

void VMMgr::OnOpenVMErrorFor(const dudo::Error &error, utf::string path, bool interactive,
                             DlgMgrRef dlgMgr, DoneSlot retry, AbortSlot abort)
{
    OnOpenVMError(error, path, interactive, dlgMgr.Get(), retry, abort);
}

void VMMgr::OnManageVMDone(CmdRef command, unsigned flags, const DoneSlot &retry, DlgMgr *dlgMgr,
                           const utf::string &keyRing, const OpenDoneSlot &done,
                           const AbortSlot &abort)
{
    utf::string vmPath;
    utf::string nextStep;
    try {
        vmPath = command->Out("vmPath/");
        nextStep = command->Out("nextStep/");
    } catch (const dudo::Error &e) {
        Warning("VMMgr: the host services' answer to manageVM is unreadable: %s\n", e.what());
    }
    if (!IsVMDUDOPath(vmPath) || nextStep.empty()) {
        CallAbort(abort, false,
                  OpenVMError(GetLocalString("@&!*@*@(msg.cui.VMMgr.error.badManageVMReply)The "
                                             "host services gave an unexpected answer when "
                                             "asked to open the virtual machine."),
                              1));
        return;
    }
    if (nextStep != "none") {
        const char *text =
            VMClient_CloseVM(mVMClient, vmPath.c_str(), TRUE) >= 0
                ? "@&!*@*@(msg.cui.vmmgr.manageVM)This is an KORU virtual machine instance. "
                  "Please open it in %s.\n"
                : "@&!*@*@(msg.cui.vmmgr.onManageVMDone.abortBadclose)Error closing virtual "
                  "machine after unsuccessful open.";
        CallAbort(abort, false,
                  OpenVMError(Format(GetLocalString(text).c_str(), "Ombrix Drover"), 1));
        return;
    }
    RegisterVM(vmPath, flags, retry, dlgMgr, keyRing, done, abort);
}

void VMMgr::RegisterVM(const utf::string &dudoPath, unsigned flags, const DoneSlot &retry,
                       DlgMgr *dlgMgr, const utf::string &keyRing, const OpenDoneSlot &done,
                       const AbortSlot &abort)
{
    if (VMClient_AddVM(mVMClient, dudoPath.c_str(), flags) < 0) {
        NOT_REACHED();
    }
    auto found = mItems.find(dudoPath);
    if (found != mItems.end()) {
        Item *item = found->second;
        if (item->mVM != nullptr) {
            item->mUseCount++;
            done(item->mVM, false);
        } else {
            item->mDone.connect(sigc::hide(sigc::hide(retry)));
            item->mAbort.connect(sigc::hide(sigc::hide(retry)));
        }
        return;
    }
    auto *item = new Item(GetLocalCnx(), dudoPath);
    item->mDone.connect(done);
    item->mAbort.connect(sigc::bind(sigc::ptr_fun(&AbortAsOpenError), abort));
    item->mOpening = true;
    mItems[dudoPath] = item;
    BeginOpen(item, dlgMgr, std::make_shared<Secret>(keyRing));
    changed.emit();
}

void VMMgr::BeginOpen(Item *item, DlgMgrRef dlgMgr, SecretRef keyRing)
{
    Cnx *cnx = item->mCnx.Get();
    if (cnx == nullptr) {
        OnOpenFailed(false,
                     Error(GetLocalString("@&!*@*@(msg.cui.VMMgr.error.hostGone)The host of the "
                                          "virtual machine is gone")),
                     item, false);
        return;
    }
    try {
        if (IsLocal(item)) {
            dudo::ProxyContext version = mCtx[item->mDUDOPath + "rux/cfgVersion/"];
            if (!version.IsSet() || utf::string(version).empty()) {
                // The host services did not take the VM in: undo what they did.
                OnOpenFailed(false,
                             Error(GetLocalString("@&!*@*@(msg.cui.VMMgr.error.notRegistered)The "
                                                  "virtual machine is not in the inventory")),
                             item, true);
                return;
            }
            // A remote VM's host is its server's: this host's record is no part of it.
            mCtx[item->mDUDOPath + "host/"] = utf::string("/host2/#_client/");
        }
    } catch (const dudo::Error &e) {
        OnOpenFailed(e.GetCode() == -48, e, item, true);
        return;
    }
    AbortSlot abort = sigc::bind(sigc::mem_fun(*this, &VMMgr::OnOpenFailed), item, false);
    HostMgr::OpenDoneSlot next;
    if (IsLocal(item)) {
        next = sigc::hide(
            sigc::bind(sigc::mem_fun(*this, &VMMgr::OpenQuibHandle), item, dlgMgr, keyRing));
    } else {
        next = sigc::hide(sigc::bind(sigc::mem_fun(*this, &VMMgr::CreateVMForItem), item, dlgMgr));
    }
    GetHostMgr()->OpenHosts(cnx, abort, next);
}

castrel::Callback *VMMgr::NewOpenJob(Item *item)
{
    auto *job = new castrel::Callback();
    job->ConnectAbort(sigc::bind(sigc::mem_fun(*this, &VMMgr::OnOpenFailed), item, true));
    return job;
}

void VMMgr::OpenQuibHandle(Item *item, DlgMgrRef dlgMgr, SecretRef keyRing)
{
    utf::string cfgPath;
    try {
        cfgPath = mCtx[item->mDUDOPath + "cfgPath/"];
    } catch (const dudo::Error &e) {
        OnOpenFailed(e.GetCode() == -48, e, item, true);
        return;
    }
    Host *host = GetLocalHost();
    if (KORU_IsManagedVM(cfgPath.c_str()) && host != nullptr && host->GetHostFS() != nullptr &&
        host->GetHostFS()->IsEncryptedConfigFile(cfgPath)) {
        CreateVMForItem(item, dlgMgr);
        return;
    }
    if (castrel::GetHostHandle() == 0) {
        // No automation connection: no job could ever report back.
        OnOpenFailed(false, castrel::Error(QUIB_E_HOST_NOT_CONNECTED), item, true);
        return;
    }
    castrel::Callback *job = NewOpenJob(item);
    auto property = std::make_shared<KeyRingProperty>();
    if (!keyRing->text.empty()) {
        KeySafeError ksErr =
            KeySafeUserRing_Import(keyRing->text.c_str(), keyRing->text.size(), &property->ring);
        if (ksErr != 0) {
            Log("VMMgr::OpenQuibHandle: Failed to import key ring for Castrel: %s\n",
                KeySafeError_ToString(ksErr));
        }
        keyRing->text.wipe();
        QuibError err = QuibPropertyList_AllocPropertyList(
            castrel::GetHostHandle(), &property->list, kVMEncryptionKeyProperty, property->ring, 0);
        if (err != QUIB_OK) {
            Log("VMMgr::OpenQuibHandle: Failed to set QUIB_PROPERTY_VM_ENCRYPTION_KEY, Castrel "
                "error: %s\n",
                Quib_GetErrorText(err, NULL));
        }
    }
    // The ring stays alive until the job has ended.
    job->ConnectDone(sigc::bind(sigc::mem_fun(*this, &VMMgr::OnQuibVMOpened), job, item, dlgMgr));
    job->ConnectAbort(sigc::bind(sigc::ptr_fun(&KeepUntilJobEnds), property));
    QuibHandle started =
        QuibVM_OpenEx(castrel::GetHostHandle(), cfgPath.c_str(), kOpenWithoutMounting, NULL, 0,
                      NULL, property->list, castrel::Callback::EventProc, job);
    if (started == 0) {
        delete job;
        OnOpenFailed(false, castrel::Error(QUIB_E_OUT_OF_MEMORY), item, true);
    }
}

void VMMgr::OnQuibVMOpened(castrel::Callback *job, Item *item, DlgMgrRef dlgMgr)
{
    try {
        item->mHandle = job->GetResult(0, kVMHandleResult);
    } catch (const castrel::Error &e) {
        OnOpenFailed(false, e, item, true);
        return;
    }
    castrel::Callback *mount = NewOpenJob(item);
    mount->ConnectDone(sigc::bind(sigc::mem_fun(*this, &VMMgr::CreateVMForItem), item, dlgMgr));
    if (QuibVM_UseDUDOMount(item->mHandle, item->mDUDOPath.c_str(), castrel::Callback::EventProc,
                            mount) == 0) {
        delete mount;
        OnOpenFailed(false, castrel::Error(QUIB_E_OUT_OF_MEMORY), item, true);
    }
}

void VMMgr::CreateVMForItem(Item *item, DlgMgrRef dlgMgr)
{
    VMConstructParams params;
    params.cnx = item->mCnx.Get();
    params.dlgMgr = dlgMgr.Get();
    params.dudoPath = item->mDUDOPath;
    params.remoteVM = item->mRemoteVM;
    params.handle = castrel::Handle(item->mHandle);
    item->mHandle = 0;
    try {
        item->mVM = CreateVM(params);
    } catch (const dudo::Error &e) {
        OnOpenFailed(e.GetCode() == -48, e, item, true);
        return;
    } catch (const Error &e) {
        OnOpenFailed(false, e, item, true);
        return;
    }
    item->mUseCount = 1;
    item->mVMGoneConnection =
        item->mVM->destroyed.connect(sigc::bind(sigc::mem_fun(*this, &VMMgr::OnVMGone), item));
    Bool running = FALSE;
    if (IsLocal(item)) {
        castrel::Handle handle = item->mVM->GetHandle();
        if (handle.Get() == 0 ||
            Quib_GetProperties(handle.Get(), kVMIsRunningProperty, &running, 0) != QUIB_OK) {
            running = FALSE;
        }
    }
    if (running) {
        sigc::slot<void> opened = sigc::bind(sigc::mem_fun(*this, &VMMgr::OnVMOpened), item);
        item->mVM->GetStatus()->Connect(sigc::hide(sigc::hide(opened)), opened);
    } else {
        OnVMOpened(item);
    }
}

void VMMgr::OnVMOpened(Item *item)
{
    VM *vm = item->mVM;
    mItemsByCfgPath[vm->GetCfgPath()] = item;
    vmOpened.emit(vm);
    OpenDoneSlot first;
    sigc::signal<void, VM *, bool> others;
    auto slots = item->mDone.slots();
    auto it = slots.begin();
    if (it != slots.end()) {
        first = *it;
        for (++it; it != slots.end(); ++it) {
            others.connect(*it);
        }
    }
    item->mDone.clear();
    item->mAbort.clear();
    item->mOpening = false;
    if (first) {
        first(vm, true);
    }
    others.emit(vm, false);
    changed.emit();
}

void VMMgr::OnOpenFailed(bool cancelled, const Error &error, Item *item, bool cleanup)
{
    if (!item->mDUDOPath.empty()) {
        if (cleanup && !IsLocal(item)) {
            UnloadRemoteVM(item);
            DeleteUnopenedVM(item);
        } else if (cleanup) {
            if (item->mCnx.Get() == nullptr) {
                throw NullPointerError();
            }
            if (IsLocal(item)) {
                DudoRet ret = VMClient_CloseVM(mVMClient, item->mDUDOPath.c_str(), TRUE);
                if (ret < 0) {
                    // The requesters hear of the error that ended the open, once.
                    Warning("VMMgr: could not close %s after a failed open: %s\n",
                            item->mDUDOPath.c_str(), dudo::Error(ret).what());
                }
            }
            if (item->mHandle != 0) {
                QuibVM_CancelOps(item->mHandle, 0, 0);
                Quib_ReleaseHandle(item->mHandle);
                item->mHandle = 0;
            }
        }
        mItems.erase(item->mDUDOPath);
    }
    item->mAbort.emit(cancelled, error);
    delete item;
    changed.emit();
}

void VMMgr::OnOpenVMError(const dudo::Error &error, const utf::string &path, bool interactive,
                          DlgMgr *dlgMgr, const DoneSlot &retry, const AbortSlot &abort)
{
    if (interactive && error.GetCode() == -60) {
        utf::string text = Format(
            GetLocalString("@&!*@*@(msg.cui.openVM.overrideLock)This virtual machine appears to "
                           "be in use.\nIf this virtual machine is already in use, press the "
                           "\"%s\" button to avoid damaging it. If this virtual machine is not in "
                           "use, press the \"%s\" button to obtain ownership of it.\n"
                           "Configuration file: %s")
                .c_str(),
            GetPlainButtonText("@&!*@*@(button.cancel)Cancel").c_str(),
            GetPlainButtonText("@&!*@*@(button.cui.openVM.takeOwnership)_Take Ownership").c_str(),
            path.c_str());
        auto *confirm =
            new Confirm("", dlgMgr, text,
                        Confirm::MakeButtons(
                            LazyString("@&!*@*@(button.cui.openVM.takeOwnership)_Take Ownership"),
                            LazyString("@&!*@*@(button.cancel)Cancel")),
                        0, 0);
        confirm->accepted.connect(
            sigc::bind(sigc::mem_fun(*this, &VMMgr::TakeOwnership), path, DlgMgrRef(dlgMgr), retry,
                       abort));
        confirm->declined.connect(
            MakeCancelSlot(sigc::bind(sigc::ptr_fun(&AbortAsOpenError), abort)));
        confirm->Show();
        return;
    }
    if (interactive && error.GetCode() == -54) {
        CallAbort(abort, false,
                  OpenVMError(GetLocalString("@&!*@*@(msg.cui.openVM.encryptedVM)This virtual "
                                             "machine is encrypted."),
                              3));
        return;
    }
    CallAbort(abort, false, OpenVMError(error.what(), OpenErrorCode(error.GetCode())));
}

void VMMgr::TakeOwnership(const utf::string &path, DlgMgrRef dlgMgr, const DoneSlot &retry,
                          const AbortSlot &abort)
{
    int err = FileLock_CleanupStaleLocks(path.c_str());
    if (err == 0) {
        retry();
        return;
    }
    utf::string message =
        err == EBUSY
            ? Format(GetLocalString("@&!*@*@(msg.cui.openVM.cleanupLocalUse)Taking ownership of "
                                    "this virtual machine failed.\nThe virtual machine is in use "
                                    "by an application on your host computer.\nConfiguration "
                                    "file: %s")
                         .c_str(),
                     path.c_str())
            : Format(GetLocalString("@&!*@*@(msg.cui.openVM.cleanupError)Taking ownership of "
                                    "this virtual machine failed.\nA serious error occured: "
                                    "%s\nConfiguration file: %s")
                         .c_str(),
                     strerror(err), path.c_str());
    ReportCancelled(abort);
    if (dlgMgr) {
        dlgMgr->NewError(message, utf::string());
    }
}

void VMMgr::ReleaseVM(VM *vm, const DoneSlot &done, const AbortSlot &abort)
{
    Item *item = ItemOf(vm);
    if (item->mUseCount > 0) {
        item->mUseCount--;
    }
    if (item->mUseCount > 0) {
        done();
        return;
    }
    ForgetCfgPath(item);
    item->mVM = nullptr;
    item->mVMGoneConnection.disconnect();
    if (item->mOpening) {
        item->mDone.clear();
        item->mAbort.clear();
    }
    vm->destroyed.connect(done);
    if (!IsLocal(item)) {
        ReleaseRemoteVM(item, vm);
        return;
    }
    item->mAbort.connect(abort);
    if (item->mCnx.Get() == nullptr) {
        throw NullPointerError();
    }
    DudoRet ret = VMClient_CloseVM(mVMClient, item->mDUDOPath.c_str(), TRUE);
    if (ret < 0) {
        OnOpenFailed(ret == -48, dudo::Error(ret), item, false);
    } else {
        DestroyItem(item);
    }
}

// By entry: the VM's configuration path may have changed since it opened.
void VMMgr::ForgetCfgPath(Item *item)
{
    for (auto it = mItemsByCfgPath.begin(); it != mItemsByCfgPath.end();) {
        it = it->second == item ? mItemsByCfgPath.erase(it) : std::next(it);
    }
}

void VMMgr::DestroyItem(Item *item)
{
    mItems.erase(item->mDUDOPath);
    item->mDone.emit(nullptr, false);
    delete item;
    changed.emit();
}

// Done has run once this returns: the VM object goes at once.
void VMMgr::ReleaseRemoteVM(Item *item, VM *vm)
{
    UnloadRemoteVM(item);
    DestroyItem(item);
    delete vm;
    changed.emit();
}

// A remote open that fails after its VM object was built takes the object with it.
void VMMgr::DeleteUnopenedVM(Item *item)
{
    VM *vm = item->mVM;
    if (vm == nullptr) {
        return;
    }
    item->mVMGoneConnection.disconnect();
    item->mVM = nullptr;
    delete vm;
}

void VMMgr::OnVMGone(Item *item)
{
    ForgetCfgPath(item);
    item->mVM = nullptr;
    if (!IsLocal(item)) {
        // Whoever destroyed the VM, the entry goes with it; a session going away unloads all.
        UnloadRemoteVM(item);
        DestroyItem(item);
        return;
    }
    if (item->mCnx.Get() == nullptr) {
        throw NullPointerError();
    }
    DestroyItem(item);
}

}  // namespace cui
