#include "cuiVM.h"

#include "castrelEvents.h"
#include "castrelMsg.h"
#include "castrelVMEvents.h"
#include "cuiApplianceView.h"
#include "cuiSharedFolderMgr.h"
#include "cuiStreamMgr.h"
#include "cuiCnx.h"
#include "cuiCopyPaste.h"
#include "cuiDnD.h"
#include "cuiDnDFileTransfer.h"
#include "cuiDlg.h"
#include "cuiError.h"
#include "cuiFeatures.h"
#include "cuiGlobal.h"
#include "cuiGuestAppMgr.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiHostMgr.h"
#include "cuiFilePath.h"
#include "cuiMks.h"
#include "cuiMksScreenMgrDUDO.h"
#include "cuiMksWindowMgrDUDO.h"
#include "cuiConfirm.h"
#include "cuiMovie.h"
#include "cuiMsgMgrDUDO.h"
#include "cuiNotificationAreaMgr.h"
#include "cuiNotificationMgr.h"
#include "cuiPolicyState.h"
#include "cuiPrefs.h"
#include "cuiProgressMgr.h"
#include "cuiRemoteDeviceMgr.h"
#include "cuiReplayMgr.h"
#include "cuiSeamworkMgr.h"
#include "cuiSnapshotTree.h"
#include "cuiTeamMgr.h"
#include "cuiText.h"
#include "cuiVMBackgroundJobMgrDUDO.h"
#include "cuiVMCryptoDUDO.h"
#include "cuiVMDeviceMgrDUDO.h"
#include "cuiVMGuestDUDO.h"
#include "cuiVMKoruDUDO.h"
#include "cuiVMPowerDUDO.h"
#include "cuiVMSnapshotTreeDUDO.h"
#include "cuiVMSnapshotsDUDO.h"
#include "cuiVMStatusDUDO.h"
#include "cuiVMTicketing.h"
#include "dudoContext.h"
#include "dudoError.h"
#include "koru.h"
#include "log.h"
#include "roamingVM.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceRemovableDevice.h"

namespace cui {

namespace {

// The automation event that reports a VM paused or resumed.
const int32 kPausedEvent = 24;

// A lazily made companion: a failed allocation leaves it null.
template <typename T, typename... Args>
std::unique_ptr<T> MakeCompanion(Args &&...args)
{
    return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

}  // namespace

VM::VM(const utf::string &dudoPath) : mDUDOPath(dudoPath) {}

VM::VM(const VMConstructParams &params)
    : mDUDOPath(params.dudoPath),
      mDlgMgr(params.dlgMgr),
      mCnx(params.cnx),
      mDefaultDlgMgr(params.dlgMgr),
      mUsingDefaultDlgMgr(params.dlgMgr != nullptr),
      mHandle(params.handle)
{
    mCtx = NewCtx();
    (*mCtx)->SetCurrentPath(mDUDOPath);
    if (mCnx != nullptr) {
        mCnx->closed.connect(sigc::mem_fun(*this, &VM::DeleteSelf));
    }
    mRemoteDeviceMgr = std::make_unique<RemoteDeviceMgr>(this);
    if (params.remoteVM) {
        mRemoteObject = params.remoteVM;
        BuildRemote();
    } else {
        BuildLocal();
    }
    mMKSScreenMgr = std::make_unique<MKSScreenMgrDUDO>(*mCtx, mDUDOPath);
    mMKSWindowMgr = std::make_unique<MKSWindowMgrDUDO>(*mCtx, mDUDOPath);
    mStatus->Init();
    mSnapshotTree = std::make_unique<SnapshotTree>(this, mSnapshotTreeBackEnd.get());
    if (Features::Get().recordReplay) {
        mReplayMgr = std::make_unique<ReplayMgr>(this);
        mReplayMgr->changed.connect(sigc::mem_fun(*this, &VM::UpdatePowerOpState));
        mStatus->devicesChanged.connect(sigc::mem_fun(*this, &VM::UpdateReplayCompat));
        mStatus->vmiPresentChanged.connect(sigc::mem_fun(*this, &VM::UpdateReplayCompat));
    }
    WireBackEnds();
    if (mKoru) {
        mKoru->WatchForServer();
    }
    // A DUDO error here leaves the constructor: the open of the VM fails with it.
    WireMessagesAndState();
    mMovieFolder = "~";
    mDeviceMgr->Reload();
    WireAvailableDevices();
    // The back-ends read their first state before the VM listened.
    UpdatePowerOpState();
}

void VM::BuildLocal()
{
    mMsgMgr = std::make_unique<MsgMgrDUDO>(mDUDOPath + "msg/");
    mPower = std::make_unique<VMPowerDUDO>(*mCtx, mDUDOPath);
    auto status = std::make_unique<VMStatusDUDO>(*mCtx, this);
    VMStatusDUDO *statusDUDO = status.get();
    mStatus = std::move(status);
    mGuest = std::make_unique<VMGuestDUDO>(*mCtx, mDUDOPath, [this] { return GetCfgPath(); });
    bool managed = KORU_IsManagedVM(mStatus->GetCfgPath().c_str()) == 1;
    mSnapshotTreeBackEnd = std::make_unique<VMSnapshotTreeDUDO>(
        *mCtx, mDUDOPath, mHandle, this, statusDUDO->cfgVersionChanged, managed);
    mSnapshots = std::make_unique<VMSnapshotsDUDO>(*mCtx, mDUDOPath);
    mDeviceMgr =
        std::make_unique<VMDeviceMgrDUDO>(this, mDUDOPath + "rux/cfgState/val/", mDUDOPath, true);
    mKoru = std::make_unique<VMKoruDUDO>(this, *mCtx, mDUDOPath);
    mCrypto = std::make_unique<VMCryptoDUDO>(this, mDUDOPath);
}

void VM::Watch(const char *path, bool subtree, const sigc::slot<void> &slot)
{
    (*mCtx)[path].Register(slot, subtree);
}

void VM::Watch(const char *path, bool subtree, sigc::signal<void> &signal)
{
    Watch(path, subtree, signal.make_slot());
}

void VM::WireBackEnds()
{
    auto opState = sigc::mem_fun(*this, &VM::UpdatePowerOpState);
    auto seamwork = sigc::mem_fun(*this, &VM::UpdateCanEnterSeamwork);
    auto emitDevices = devicesChanged.make_slot();
    mConnections = {
        mPower->stateChanged.connect(sigc::mem_fun(*this, &VM::OnPowerStateChanged)),
        mPower->requestedStateChanged.connect(opState),
        mPower->stateChanged.connect(opState),
        mStatus->stateChanged.connect(opState),
        mGuest->resolutionSetChanged.connect(sigc::mem_fun(*this, &VM::UpdateCanFitGuest)),
        mGuest->seamworkCapableChanged.connect(seamwork),
        mGuest->resolutionSetChanged.connect(seamwork),
        mStatus->inVMTeamChanged.connect(seamwork),
        mGuest->toolsRunningStatusChanged.connect(sigc::mem_fun(*this, &VM::ProcessLaunchRequests)),
        mStatus->cfgVersionNodeChanged.connect(sigc::mem_fun(*this, &VM::OnCfgVersionChanged)),
        mStatus->remoteDevicesChanged.connect(emitDevices),
        mStatus->devicesChanged.connect(emitDevices),
        mStatus->vncEnabledChanged.connect(sigc::mem_fun(*this, &VM::UpdateVncActive)),
    };
    Watch("vmhsBusy/", true, opState);
    if (mHandle.Get() != 0) {
        QuibError err =
            Quib_SubscribeToEvents(mHandle.Get(), kPausedEvent, &VM::OnAutomationEvent, this);
        if (err != QUIB_OK) {
            Warning("%s: Castrel error %s\n", "VM", Quib_GetErrorText(err, nullptr));
        } else {
            mPausedSubscribed = true;
        }
    }
}

void VM::WireMessagesAndState()
{
    auto messages = statusMessageChanged.make_slot();
    Watch("msg/status/#/text/", false, messages);
    Prefs *prefs = GetPrefs();
    if (prefs != nullptr) {
        mConnections.push_back(prefs->mksPrefsChanged.connect(messages));
    }
    mConnections.push_back(mStatus->disableAccelerationChanged.connect(messages));
    mConnections.push_back(mStatus->hardwareVersionChanged.connect(messages));
    mConnections.push_back(powerStateChanged.connect(messages));
    mConnections.push_back(mGuest->toolsRunningStatusChanged.connect(messages));
    mConnections.push_back(mGuest->toolsDaemonRunningChanged.connect(messages));
    mConnections.push_back(mGuest->toolsUserProcRunningChanged.connect(messages));
    if (!IsToolsUIDisabled()) {
        mConnections.push_back(mGuest->toolsVersionStatusChanged.connect(messages));
        mConnections.push_back(mGuest->toolsInstallStateChanged.connect(messages));
        mConnections.push_back(mGuest->toolsLastInstallStatusChanged.connect(messages));
    }
    auto state = stateChanged.make_slot();
    Watch("rux/cfgState/new/", false, state);
    Watch("rux/cfgState/val/", true, state);
    Watch("rux/upgradeJob/", false, state);
    mConnections.push_back(mStatus->stateChanged.connect(state));
    Watch("vmhsBusy/", true, state);
    mConnections.push_back(mStatus->inVMTeamChanged.connect(state));
}

void VM::WireAvailableDevices()
{
    sigc::slot<void> collect = sigc::bind(sigc::mem_fun(*this, &VM::CollectRemovableDevices),
                                          sigc::mem_fun(*this, &VM::UpdateAvailableDevices));
    collect();
    mAvailableDeviceConnections = {
        mStatus->devicesChanged.connect(collect),
        mStatus->remoteDevicesChanged.connect(collect),
        mStatus->usbDevicesChanged.connect(collect),
    };
    Host *host = GetHost();
    if (host != nullptr && host->GetHostInfo() != nullptr) {
        mAvailableDeviceConnections.push_back(host->GetHostInfo()->devicesChanged.connect(collect));
    }
}

VM::~VM()
{
    destroyed.emit();
    destroyed.clear();
    for (sigc::connection &c : mConnections) {
        c.disconnect();
    }
    for (sigc::connection &c : mAvailableDeviceConnections) {
        c.disconnect();
    }
    mDlgMgrConnection.disconnect();
    if (mHandle.Get() != 0) {
        if (mPausedSubscribed) {
            Quib_CancelEventSubscription(mHandle.Get(), kPausedEvent, &VM::OnAutomationEvent, this);
        }
        QuibVM_CancelOps(mHandle.Get(), 0, 0);
    }
    DeleteOwnedInOrder();
}

void VM::DeleteOwnedInOrder()
{
    mNotificationAreaMgr.reset();
    mGuestAppMgr.reset();
    mSnapshotTree.reset();
    mMovie.reset();
    mStoppedMovie.reset();
    mPolicyState.reset();
    mApplianceView.reset();
    mSharedFolderMgr.reset();
    mStreamMgr.reset();
    mSeamworkMgr.reset();
    mDnD.reset();
    mCopyPaste.reset();
    mDnDFileTransfer.reset();
    mReplayMgr.reset();
    mNotificationMgr.reset();
    mBackgroundJobMgr.reset();
    mProgressMgr.reset();
    mMsgMgr.reset();
    mGuest.reset();
    mPower.reset();
    mSnapshots.reset();
    mSnapshotTreeBackEnd.reset();
    mStatus.reset();
    mTicketing.reset();
    mKoru.reset();
    mMKSWindowMgr.reset();
    mMKSScreenMgr.reset();
    mCrypto.reset();
    mDeviceMgr.reset();
    mRemoteDeviceMgr.reset();
}

void VM::DeleteSelf()
{
    delete this;
}

void VM::OnCfgVersionChanged()
{
    try {
        if (!mStatus->HasCfgVersion()) {
            // The configuration was unregistered or deleted.
            DeleteSelf();
        }
    } catch (const dudo::Error &e) {
        Warning("VM %s: cannot read its configuration version: %s\n", mDUDOPath.c_str(), e.what());
    }
}

void VM::OnAutomationEvent(QuibHandle, int32 eventType, QuibHandle, void *clientData)
{
    if (eventType == kPausedEvent) {
        static_cast<VM *>(clientData)->OnPausedEvent();
    }
}

void VM::OnPausedEvent()
{
    pausedChanged.emit();
}

void VM::OnPowerStateChanged()
{
    if (mPowerConfirm) {
        mPowerConfirm->Close();
    }
    if (mFullScreenConfirm) {
        mFullScreenConfirm->Close();
    }
    UpdateCanFitGuest();
    mStatus->UpdateGuestOSInstalledWatch(mPower->GetState());
    powerStateChanged.emit();
}

dudo::Ctx &VM::Ctx()
{
    if (!mCtx) {
        mCtx = NewCtx();
        (*mCtx)->SetCurrentPath(mDUDOPath);
    }
    return *mCtx;
}

utf::string VM::FindRemoteDevicePath(const utf::string &key)
{
    dudo::Ctx &ctx = Ctx();
    for (dudo::ChildIterator it = ctx["rux/remDev/#/"].Iterate(); it.IsValid(); ++it) {
        if (ctx[*it + "key/"] == key) {
            return ctx->GetAbsPath(*it);
        }
    }
    return utf::string();
}

void VM::SetPower(std::unique_ptr<VMPower> power)
{
    mPower = std::move(power);
}

void VM::SetSnapshotTree(std::unique_ptr<SnapshotTree> tree)
{
    mSnapshotTree = std::move(tree);
}

void VM::SetTicketing(std::unique_ptr<VMTicketing> ticketing)
{
    mTicketing = std::move(ticketing);
}

void VM::SetDeviceMgr(std::unique_ptr<VMDeviceMgr> deviceMgr)
{
    mDeviceMgr = std::move(deviceMgr);
}

utf::string VM::GetCfgPath() const
{
    return mStatus ? mStatus->GetCfgPath() : utf::string();
}

VMStatus *VM::GetStatus()
{
    return mStatus.get();
}

VMKoru *VM::GetKoru()
{
    return mKoru.get();
}

// A VM built over a server's managed object lives on the host of its connection, never on this
// one; a VM built over this host's DUDO tree lives here.
Host *VM::GetHost() const
{
    if (!mRemoteObject) {
        return GetLocalHost();
    }
    return mCnx != nullptr ? GetHostMgr()->GetHost(mCnx) : nullptr;
}

DlgMgr *VM::GetDlgMgr()
{
    // The default manager is held weakly: once it is gone there is none.
    return mUsingDefaultDlgMgr ? mDefaultDlgMgr.Get() : mDlgMgr;
}

void VM::SetDlgMgr(DlgMgr *mgr)
{
    mDlgMgrConnection.disconnect();
    mDlgMgr = mgr;
    mUsingDefaultDlgMgr = mgr != nullptr && mgr == mDefaultDlgMgr.Get();
    if (mgr != nullptr && !mUsingDefaultDlgMgr) {
        mDlgMgrConnection = mgr->invalidated.connect(sigc::mem_fun(*this, &VM::OnDlgMgrGone));
    }
}

void VM::OnDlgMgrGone()
{
    SetDlgMgr(mDefaultDlgMgr.Get());
}

void VM::HoldReleaseEvent(bool hold)
{
    if (hold) {
        mReleaseEventHolds++;
    } else if (mReleaseEventHolds > 0) {
        mReleaseEventHolds--;
    } else {
        Warning("cui::VM::HoldReleaseEvent: released without a hold\n");
        return;
    }
    if (mReleaseEventHolds == (hold ? 1 : 0)) {
        UpdateReleaseEvent();
    }
}

void VM::UpdateReleaseEvent()
{
    if (mMKS != nullptr && mMKS->IsPresent()) {
        mMKS->SetReleaseEvent(mReleaseEventHolds != 0);
    }
}

Host *VM::GetHost()
{
    return static_cast<const VM *>(this)->GetHost();
}

VMEditable *VM::NewEditable()
{
    VMStatus *status = GetStatus();
    if (status == nullptr) {
        throw Error("The configuration of this virtual machine cannot be edited.");
    }
    return status->NewEditable();
}

progress::ProgressMgr *VM::GetProgressMgr()
{
    if (!mProgressMgr) {
        mProgressMgr.reset(CreateProgressMgr());
    }
    return mProgressMgr.get();
}

progress::ProgressMgr *VM::CreateProgressMgr()
{
    return new progress::ProgressMgr();
}

GuestOSInfo VM::GetGuestOS()
{
    VMStatus *status = GetStatus();
    Host *host = GetHost();
    GuestOSTable *table = host != nullptr ? host->GetGuestOSTable() : nullptr;
    if (table == nullptr) {
        return GuestOSInfo();
    }
    int cfgVersion = status != nullptr ? status->GetCfgVersionNumber() : 0;
    try {
        return table->GetGuestOSByKey(status != nullptr ? status->GetGuestOS() : "other",
                                      cfgVersion);
    } catch (const Error &) {
    }
    try {
        return table->GetGuestOSByKey("other", cfgVersion);
    } catch (const Error &e) {
        Warning("VM %s: no guest OS descriptor, not even \"other\": %s\n", mDUDOPath.c_str(),
                e.what());
        return GuestOSInfo();
    }
}

void VM::AcquireEditLock()
{
    mEditLockCount++;
}

void VM::ReleaseEditLock()
{
    if (mEditLockCount == 0) {
        Warning("cui::VM::ReleaseEditLock: released without an edit lock\n");
        return;
    }
    mEditLockCount--;
}

utf::string VM::GetDefaultPath()
{
    Host *host = GetHost();
    FilePath *syntax = host != nullptr ? host->GetFilePath() : nullptr;
    utf::string cfgPath = GetCfgPath();
    if (syntax == nullptr || cfgPath.empty()) {
        return utf::string();
    }
    return syntax->Normalize(syntax->Join(cfgPath, ".."));
}

utf::string VM::GetCfgBaseName() const
{
    return GetBaseName(GetCfgPath(), true);
}

utf::string VM::GetGuestOSName()
{
    try {
        GuestOSInfo info = GetGuestOS();
        if (!info.name.empty()) {
            return info.name;
        }
    } catch (const Error &e) {
        Log("Failed to retrieve guest OS name: %s\n", e.what());
    }
    VMStatus *status = GetStatus();
    return status != nullptr ? status->GetGuestOS() : utf::string();
}

bool VM::GetSkipAntivirusCheck()
{
    try {
        return bool(Ctx()["rux/cfgState/val/skipAntivirusCheck/"]);
    } catch (const dudo::Error &) {
        return false;
    }
}

bool VM::IsConfigVersionOld()
{
    VMStatus *status = GetStatus();
    Host *host = GetHost();
    HostInfo *info = host != nullptr ? host->GetHostInfo() : nullptr;
    if (status == nullptr || info == nullptr) {
        return false;
    }
    int defaultVersion = 0;
    info->GetDefaultConfigVersion(&defaultVersion, nullptr, false);
    return status->GetCfgVersionNumber() < defaultVersion;
}

Team *VM::GetTeam()
{
    VMStatus *status = GetStatus();
    if (status == nullptr || !status->GetInVMTeam() || !HasTeamMgr()) {
        return nullptr;
    }
    return GetTeamMgr()->FindTeamWithVM(mDUDOPath);
}

bool VM::IsRoamingVMFullyShadowed()
{
    VMStatus *status = GetStatus();
    if (status == nullptr || !status->GetRoamingVMEnabled()) {
        return false;
    }
    RoamingVMInfo *info = nullptr;
    Snapshot_InitRoamingVMCache(GetCfgPath().c_str(), FALSE, &info);
    if (info == nullptr) {
        return false;
    }
    bool fullyShadowed = Snapshot_RoamingVMGetShadowLevel(info) > 2;
    Snapshot_FreeRoamingVMInfo(info);
    return fullyShadowed;
}

bool VM::HasUndoPoints()
{
    if (!mSnapshotTree || !mSnapshots) {
        return false;
    }
    return !mSnapshotTree->CanDoMulti() && mSnapshots->HasCheckpoints();
}

bool VM::HasLinkedClones() const
{
    return mSnapshots != nullptr && mSnapshots->HasLinkedClones();
}

void VM::SetMKS(MKS *mks)
{
    if (mMKS != nullptr) {
        ClearMKS(mMKS);
    }
    mMKS = mks;
    if (mMessagesManaged) {
        mks->WatchMessages();
    }
    // Each signal's first run comes before the next connection: writing the release event
    // announces canGrabChanged, which must not reach stateChanged twice.
    mMKSConnections.push_back(
        mks->presentChanged.connect(sigc::mem_fun(*this, &VM::UpdateReleaseEvent)));
    UpdateReleaseEvent();
    mMKSConnections.push_back(mks->canGrabChanged.connect(stateChanged.make_slot()));
    stateChanged.emit();
    mMKSConnections.push_back(mks->hotKeyPrefixChanged.connect(hotKeysChanged.make_slot()));
    hotKeysChanged.emit();
    auto emitMessages = statusMessageChanged.make_slot();
    mMKSConnections.push_back(mks->grabStateChanged.connect(emitMessages));
    mMKSConnections.push_back(mks->windowStateChanged.connect(emitMessages));
    statusMessageChanged.emit();
    mksChanged.emit();
}

void VM::ClearMKS(MKS *mks)
{
    if (mks == nullptr || mks != mMKS) {
        return;
    }
    mMKS = nullptr;
    for (sigc::connection &c : mMKSConnections) {
        c.disconnect();
    }
    mMKSConnections.clear();
    mksChanged.emit();
}

SeamworkMgr *VM::GetSeamworkMgr()
{
    return nullptr;
}

NotificationMgr *VM::GetNotificationMgr()
{
    if (!mNotificationMgr) {
        mNotificationMgr = std::make_unique<NotificationMgr>();
    }
    return mNotificationMgr.get();
}

bool VM::IsInSeamwork()
{
    SeamworkMgr *mgr = GetSeamworkMgr();
    return mgr != nullptr && mgr->IsOn();
}

GuestAppMgr *VM::CreateGuestAppMgr()
{
    return new GuestAppMgr(this);
}

dnd::DnD *VM::GetDnD()
{
    if (!mDnD && mGuest && mStatus && GetDnDFileTransfer() != nullptr) {
        mDnD = MakeCompanion<dnd::DnD>(*this);
    }
    return mDnD.get();
}

dnd::CopyPaste *VM::GetCopyPaste()
{
    if (!mCopyPaste && mGuest && mStatus) {
        DnDFileTransfer *transfer = GetDnDFileTransfer();
        if (transfer != nullptr) {
            mCopyPaste =
                MakeCompanion<dnd::CopyPaste>(mGuest.get(), mStatus.get(), transfer, mDUDOPath);
        }
    }
    return mCopyPaste.get();
}

DnDFileTransfer *VM::GetDnDFileTransfer()
{
    if (!mDnDFileTransfer) {
        mDnDFileTransfer = MakeCompanion<DnDFileTransfer>(mDUDOPath);
    }
    return mDnDFileTransfer.get();
}

GuestAppMgr *VM::GetGuestAppMgr()
{
    if (!mGuestAppMgr) {
        mGuestAppMgr.reset(CreateGuestAppMgr());
    }
    return mGuestAppMgr.get();
}

NotificationAreaMgr *VM::GetNotificationAreaMgr()
{
    if (!mNotificationAreaMgr) {
        mNotificationAreaMgr = MakeCompanion<NotificationAreaMgr>(this);
    }
    return mNotificationAreaMgr.get();
}

ApplianceView *VM::GetApplianceView()
{
    if (!mApplianceView) {
        mApplianceView = MakeCompanion<ApplianceView>(this);
    }
    return mApplianceView.get();
}

SharedFolderMgr *VM::GetSharedFolderMgr()
{
    if (!mSharedFolderMgr) {
        mSharedFolderMgr = MakeCompanion<SharedFolderMgr>(this);
    }
    return mSharedFolderMgr.get();
}

StreamMgr *VM::GetStreamMgr()
{
    if (!mStreamMgr) {
        mStreamMgr = MakeCompanion<StreamMgr>(this);
    }
    return mStreamMgr.get();
}

VMBackgroundJobMgr *VM::GetBackgroundJobMgr()
{
    if (!mBackgroundJobMgr) {
        mBackgroundJobMgr = MakeCompanion<VMBackgroundJobMgrDUDO>(*this);
    }
    return mBackgroundJobMgr.get();
}

policy::PolicyState *VM::GetPolicyState()
{
    if (!mPolicyState) {
        mPolicyState = MakeCompanion<policy::PolicyState>(Ctx(), utf::string(mDUDOPath));
    }
    return mPolicyState.get();
}

}  // namespace cui
