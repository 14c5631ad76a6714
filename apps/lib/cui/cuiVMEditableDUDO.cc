/*
 * Loads a VM's configuration into the editable's properties and sets up the state that the later
 * write depends on. The constructor ties a context and a device manager to the configuration path,
 * and Load then runs the partial loaders in turn, reading the VM's status and other models and,
 * for some values, the DUDO tree directly. Alongside the properties it remembers raw values, such
 * as the isolation flags and the shared folders present, which the writing code needs to give back
 * what was read. A load that throws leaves the completion flag false.
 */
#include "cuiVMEditableDUDO.h"

#include <limits.h>

#include <sigc++/adaptors/track_obj.h>

#include "cuiApplianceView.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiSharedFolderMgr.h"
#include "cuiVM.h"
#include "cuiVMKoru.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "dudoError.h"
#include "log.h"

namespace cui {

namespace {

// Relative to the VM's own DUDO path; only the shared-folder scan uses it, while the other direct
// reads go through path2 or the policy path.
const char kValues[] = "rux/cfgState/val/";
const char kPolicyServer[] = "mvmt/policy/policyState/val/header/policyServer/";

// The context's current path is put back when the scope ends, however it ends.
class CurrentPathGuard {
public:
    // Holds its own handle to the context, so the restore does not depend on the caller's
    // variable.
    explicit CurrentPathGuard(const dudo::Ctx &ctx) : mCtx(ctx), mSaved(ctx->GetCurrentPath()) {}
    ~CurrentPathGuard() { mCtx->SetCurrentPath(mSaved); }
    // Not copyable, since a second guard would set the path back again at the end of its own
    // scope.
    CurrentPathGuard(const CurrentPathGuard &) = delete;
    CurrentPathGuard &operator=(const CurrentPathGuard &) = delete;
    const utf::string &Saved() const { return mSaved; }

private:
    dudo::Ctx mCtx;
    utf::string mSaved;
};

// A node another program wrote: one that does not read as a flag keeps the fallback.
bool ReadFlag(const dudo::Ctx &ctx, const utf::string &path, bool fallback)
{
    // Only DUDO errors are absorbed, so one malformed node costs one setting and not the whole
    // load.
    try {
        return bool(ctx[path]);
    } catch (const dudo::Error &e) {
        Warning("Editable configuration: %s is not a flag: %s\n", path.c_str(), e.what());
        return fallback;
    }
}

}  // namespace

// With an empty path1 the device manager gets an empty path too, even though path2 is set; path2
// then matters only for writing.
VMEditableDUDO::VMEditableDUDO(Host *host, VM *vm, const utf::string &path1,
                               const utf::string &path2)
    : VMEditable(host), mCtx(NewCtx()), mVM(vm), mPath1(path1), mPath2(path2)
{
    utf::string fullPath;
    if (!mPath1.empty()) {
        mCtx->SetCurrentPath(mPath1);
        fullPath = mPath1 + mPath2;
    }
    mDeviceMgr = std::make_unique<VMDeviceMgrDUDO>(vm, fullPath, utf::string(), false);
    mDeviceMgr->SetHost(host);
    // The devices' limits (the processor counts a guest can use) follow the guest, as they
    // follow the hardware version.
    guestOSChanged.connect(sigc::track_obj(
        [this] {
            // WriteAll writes the guest OS only while this is set. Load's own setters can raise it
            // as well, which is why Load clears it at the end.
            mGuestOSDirty = true;
            mDeviceMgr->SetGuestOS(GetGuestOSInfo());
        },
        *this));
    ConnectAutoSnapshotTracking();
}

// The device manager goes first, while the context and the base class it was working beside still
// exist.
VMEditableDUDO::~VMEditableDUDO()
{
    mDeviceMgr.reset();
    mPowerStateConnection.disconnect();
}

// No host or no host information counts as not allowed. Loading and writing both ask here, so
// settings that were not read are not written either.
bool VMEditableDUDO::CanEditStartupShutdown() const
{
    Host *host = GetHost();
    HostInfo *info = host != nullptr ? host->GetHostInfo() : nullptr;
    return info != nullptr && info->CanEditVMStartupShutdown();
}

// Safe to repeat: the completion flag drops at the start and the remembered shared folders are
// collected afresh. Callers have to handle exceptions, for instance when the VM has no status.
void VMEditableDUDO::Load()
{
    VM *vm = mVM.Get();
    if (vm == nullptr) {
        return;
    }
    mLoadComplete = false;
    VMStatus *status = vm->GetStatus();
    if (status == nullptr) {
        throw NullPointerError();
    }
    SetHasLinkedClones(vm->HasLinkedClones());
    LoadIdentity(vm, *status);
    LoadOptions(vm, *status);
    // Both flags are kept, so that a mixed setting is written back as it was read.
    mLoadedCopyDisable = status->GetCopyDisable();
    mLoadedPasteDisable = status->GetPasteDisable();
    LoadIsolation(*status);
    LoadSharing(vm);
    LoadPresentSharedFolders(vm);
    LoadDisplayAndTools(vm, *status);
    LoadManagedVM(vm);
    LoadLast(vm, *status);
    // Cleared only after the last loader, so that loading a guest does not count as an edit of it.
    mGuestOSDirty = false;
    mLoadComplete = true;
}

void VMEditableDUDO::LoadOptions(VM *vm, VMStatus &status)
{
    LoadRunOptions(vm, status);
    SetPublishToHost(status.GetPublishToHost());
    SetPublishToGuest(status.GetPublishToGuest());
    SetBuslogicNeeded(status.GetBuslogicNeeded());
    SetLsilogicNeeded(status.GetLsilogicNeeded());
    SetDataCacheMaxRAIOSize(status.GetDataCacheMaxRAIOSize());
    if (CanEditStartupShutdown()) {
        SetAutoStartStop(VMStatus::AUTO_START, status.GetAutoStartStop(VMStatus::AUTO_START));
        SetAutoStartStop(VMStatus::AUTO_STOP, status.GetAutoStartStop(VMStatus::AUTO_STOP));
    }
    SetHardDiskHostBuffer(status.GetHardDiskHostBuffer());
    SetHardDiskPageAlignment(status.GetHardDiskPageAlignment());
    // A rate of 0 means trimming is disabled. The number is kept beside the flag so that
    // WriteOptions can write the same rate again.
    mLoadedMemTrimRate = status.GetMemTrimRate();
    SetDisableMemTrim(mLoadedMemTrimRate == 0);
}

// Remembers which elements exist, so that WriteSharing can mark those no longer used as not
// present. An unreadable "present/" counts as false.
void VMEditableDUDO::LoadPresentSharedFolders(VM *vm)
{
    mPresentSharedFolders.clear();
    // A separate context, so that moving the current path does not disturb mCtx.
    dudo::Ctx values = NewCtx();
    values->SetCurrentPath(vm->GetDUDOPath() + kValues);
    for (dudo::ChildIterator it = values["sharedFolder/#/"].Iterate(); it.IsValid(); ++it) {
        if (ReadFlag(values, *it + "present/", false)) {
            mPresentSharedFolders.push_back(*it);
        }
    }
}

void VMEditableDUDO::LoadDisplayAndTools(VM *vm, VMStatus &status)
{
    // Preset with the current priorities, so a value that GetPriority does not fill in keeps its
    // setting.
    int32 grabbed = mPriorityGrabbed;
    int32 ungrabbed = mPriorityUngrabbed;
    status.GetPriority(&grabbed, &ungrabbed);
    SetPriority(grabbed, ungrabbed);
    SetVNCPort(status.GetVncPort());
    SetVNCEnabled(status.GetVncEnabled());
    SetVNCKey(status.GetVncKey());
    SetToolsUpgradePolicy(status.GetToolsUpgradePolicy());
    SetDeploymentPlatform(status.GetDeploymentPlatform());
    SetVmiEnabled(status.GetVmiPresent());
    SetSeamworkShowTaskbar(status.GetSeamworkShowTaskbar());
    SetNotificationAreaEnabled(status.GetNotificationAreaEnabled());
    SetNotificationAreaItems(status.GetNotificationAreaItems());
    SetSeamworkShowBorders(status.GetSeamworkShowBorders());
    SetSeamworkShowBadges(status.GetSeamworkShowBadges());
    SetSeamworkEnableLaunchMenu(status.GetSeamworkEnableLaunchMenu());
    SetSeamworkUseCustomColor(status.GetSeamworkUseCustomColor());
    SetSeamworkCustomColor(status.GetSeamworkCustomColor());
    SetStreamPersistReadCaches(status.GetStreamPersistReadCaches());
    SetStreamDeleteAtPowerOff(status.GetStreamDeleteAtPowerOff());
    LoadApplianceView(vm);
    SetVirtualBatteryEnabled(status.GetVirtualBattery());
    SetKeyboardFilter(status.GetKeyboardFilter());
    SetRoamingEnabled(status.GetRoamingVMEnabled());
    SetRoamingUseBackgroundSync(status.GetRoamingVMUseBackgroundSync());
    // Every behaviour other than the prompt loads as false, which is written back as "go".
    SetRoamingExitPrompt(status.GetRoamingVMExitBehavior() == VMStatus::ROAMING_EXIT_PROMPT);
    SetManagedVMTemplate(status.IsManagedVMTemplate());
}

// Without this object the policy properties keep their earlier values.
void VMEditableDUDO::LoadManagedVM(VM *vm)
{
    VMKoru *koru = vm->GetKoru();
    if (koru == nullptr) {
        return;
    }
    const utf::string server = vm->GetDUDOPath() + kPolicyServer;
    SetPolicyServerUseServer(koru->GetUseServer());
    SetPolicyServerHostname(mCtx[server + "hostname/"]);
    // An unset port keeps the property's current value in place of a conversion of an empty node.
    if (mCtx->IsSet(server + "port/")) {
        SetPolicyServerPort(mCtx[server + "port/"]);
    }
    SetKoruServer(koru->GetServer());
}

// Holds the loaders that read relative to the values subtree, and ends with the devices.
void VMEditableDUDO::LoadLast(VM *vm, VMStatus &status)
{
    SetRollingSnapshotTiers(status.GetRollingSnapshotTiers());
    uint64 sessionMaxMB = status.GetReplaySessionMaxMB();
    // The property has 32 bits, so larger limits are clamped and do not wrap: 4294967296 loads as
    // 4294967295, where a plain cast would give 0.
    SetReplaySessionMaxMB(sessionMaxMB > UINT_MAX ? UINT_MAX : uint32(sessionMaxMB));
    {
        CurrentPathGuard path(mCtx);
        // Path2 is appended to the saved path. Without the guard, a second Load would append it
        // again and read below "val/val/".
        mCtx->SetCurrentPath(path.Saved() + mPath2);
        SetPrintersMatchDefault(
            ReadFlag(mCtx, "printers/matchDefault/", GetPrintersMatchDefault()));
        SetToolsSyncTime(ReadFlag(mCtx, "toolsSyncTime/", GetToolsSyncTime()));
        utf::string bootOrder = status.GetBootOrder();
        // Assigned directly with the signal raised by hand, so listeners hear only of a real
        // change.
        if (bootOrder != mBootOrder) {
            mBootOrder = bootOrder;
            bootOrderChanged.emit();
        }
        utf::string hddOrder = status.GetHddOrder();
        if (hddOrder != mHardDiskOrder) {
            mHardDiskOrder = hddOrder;
            hardDiskOrderChanged.emit();
        }
        SetVassertEnabled(status.GetVassertEnabled());
        SetReplaySupported(status.GetReplaySupported());
        SetKeyboardAndMouseProfile(status.GetKeyboardAndMouseProfile());
        SetSkipAntivirusCheck(vm->GetSkipAntivirusCheck());
        // A failure while rereading the devices still leaves the load marked incomplete.
        mDeviceMgr->Reload();
    }
}

}  // namespace cui
