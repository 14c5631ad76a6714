// The editable configuration of a VM: a detached copy of its settings that a back-end fills
// (Load) and writes back (Save), with a change signal for almost every setting and the rules
// that keep related settings consistent. Whoever creates one deletes it, or hands it to
// SaveAndDelete. UI thread only; no locks.
#pragma once

#include <sigc++/sigc++.h>

#include <list>
#include <map>
#include <vector>

#include "cuiColor.h"
#include "cuiError.h"
#include "cuiGuestOSTable.h"
#include "cuiHardwareVersion.h"
#include "cuiVMStatus.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

class DeviceMgr;
class DlgMgr;
class Host;
class KORUServer;
class VM;

namespace vmdevice {
class ControlledDevice;
class Serial;
}  // namespace vmdevice

namespace power {
// Keys: 1 power on, 2 power off, 3 suspend, 4 resume, 5 reset. As a VM's state: 1 powered
// on, 2 powered off, 3 suspended.
using State = int;
// 0 hard, anything else soft.
using Option = int;
}  // namespace power

// One folder of the host offered to the guest. A new one is enabled, readable and writable, and
// does not end with the session.
struct SharedFolder {
    // The name by which the lookup methods of VMEditable find the folder.
    utf::string guestName;
    utf::string hostPath;
    bool enabled = true;
    bool readAccess = true;
    std::vector<utf::string> shareTags;
    bool writeAccess = true;
    // Stored as "session" when true, "never" otherwise.
    bool expiresWithSession = false;
};

// An on/off switch kept by name, separate from the SharedFolder entries.
struct SharedFolderMapping {
    utf::string name;
    bool enabled = false;
};

// Abstract: a back-end supplies Load, Save, GetDeviceMgr and IsOutOfDate, and the properties live
// here. The trackable base drops slots bound to the object when it is deleted, which matters
// because SaveAndDelete can end its life at any time. That base is virtual so that a class which
// inherits trackable by another virtual path still has one copy, and the slot adaptors find it
// without ambiguity.
class VMEditable : public virtual sigc::trackable {
public:
    // One step of the boot order: either a whole class of devices or, for NAMED, a single device.
    struct BootDevice {
        enum Kind { NAMED = 0, HARD_DISK = 1, CDROM = 2, FLOPPY = 3 };
        // Declared as a plain integer that holds the enumerators' values, so a switch over it gets
        // no compiler help with a missing or unknown kind.
        int32 kind = NAMED;
        // The device's name for NAMED, empty otherwise.
        utf::string key;
    };

    // The boot-order pieces of the device classes.
    static const utf::string kBootHardDisk;
    static const utf::string kBootCdrom;
    static const utf::string kBootFloppy;

    // Takes the default guest OS from the host's table; its lookup errors leave the
    // constructor.
    explicit VMEditable(Host *host);
    // Copying is ruled out because slots are bound to this very object and SaveAndDelete deletes
    // it; a copy would have neither relation.
    VMEditable(const VMEditable &) = delete;
    VMEditable &operator=(const VMEditable &) = delete;
    // Must be virtual: the deletion after a save goes through a VMEditable pointer and has to run
    // the back-end's destructor too.
    virtual ~VMEditable();

    // The setters reach the host through this method and not through mHost, so an override takes
    // effect for them. Inside the constructor the version here is the one that runs.
    virtual Host *GetHost() const { return mHost; }
    // Null unless a back-end overrides it to name the VM being edited.
    virtual VM *GetVM() const { return nullptr; }
    virtual void SetName(const utf::string &name);
    virtual const utf::string &GetName() const { return mName; }
    // Also hands the path to the device manager. An unchanged path does nothing.
    virtual void SetConfigPath(const utf::string &path);
    // Also chooses the guest OS again, so guestOSChanged can come before cfgVersionChanged. A
    // caller that wants a particular guest sets it after the version.
    virtual void SetConfigVersion(int32 version);
    virtual int32 GetConfigVersion() const { return mCfgVersion; }
    // Keeps the hosted flag and passes the new version to the device manager, then emits
    // hardwareVersionChanged and hardwareOrGuestChanged.
    virtual void SetHardwareVersion(int32 version);
    // Changes the hosted flag and keeps the version number; it emits the same two signals as
    // SetHardwareVersion, so their listeners must not assume that the number changed.
    virtual void SetProductCompatibility(bool hosted);
    // Ignores an entry with an empty key, so a failed lookup cannot wipe the current guest.
    virtual void SetGuestOSInfo(const GuestOSInfo &info);

    // Fills every member from the back-end.
    virtual void Load() = 0;
    // Exactly one of the slots is called when the save ends.
    virtual void Save(const AbortSlot &abort, const DoneSlot &done) = 0;
    // The edited VM's devices; owned by the back-end.
    virtual DeviceMgr *GetDeviceMgr() = 0;
    // True when the stored configuration changed since Load.
    virtual bool IsOutOfDate() = 0;

    // Saves, and deletes the editable once the save has ended either way, then calls the
    // matching slot. The editable may be gone before this returns.
    void SaveAndDelete(const AbortSlot &abort, const DoneSlot &done);

    // Properties with rules of their own.
    const utf::string &GetConfigPath() const { return mCfgPath; }
    // A reference to the live member: after SetHardwareVersion it shows the new version, so a
    // caller that compares old with new must copy it first.
    const HardwareVersion &GetHardwareVersion() const { return mHardwareVersion; }
    bool IsHosted() const { return mHardwareVersion.IsHosted() != 0; }
    const GuestOSInfo &GetGuestOSInfo() const { return mGuestOS; }
    // Takes an absolute or a relative directory. The relative form is worked out from the
    // configuration path of that moment, so the path has to be set first.
    void SetRedoLogDir(const utf::string &dir);
    // The stored form, which may be relative or empty; GetRedoLogDirPath gives one to open.
    const utf::string &GetRedoLogDir() const { return mRedoLogDir; }
    // The directory as a full path; a member that cannot be resolved is returned as stored.
    utf::string GetRedoLogDirPath() const;
    // Mode 2 also turns the full-screen flag on, and any other mode turns it off.
    // SetFullScreenAtPowerOn does not work the other way round and leaves the mode alone.
    void SetViewModeAtPowerOn(int32 mode);
    int32 GetViewModeAtPowerOn() const { return mViewModeAtPowerOn; }
    // Keys are the operations 1 to 5. The signal does not say which one changed, so listeners read
    // again those they show.
    void SetPowerType(power::State op, power::Option option);
    // 0 for an operation without an entry.
    power::Option GetPowerType(power::State op) const;
    // Kept apart from the power types although it uses the same key and option types; its signal
    // carries the key that changed.
    void SetAutoStartStop(power::State key, power::Option option);
    // 0 for a key without an entry.
    power::Option GetAutoStartStop(power::State key) const;
    // Sets both values under one signal, which is emitted when at least one of them differs.
    void SetPriority(int32 grabbed, int32 ungrabbed);
    // Either pointer may be null when that value is not wanted.
    void GetPriority(int32 *grabbed, int32 *ungrabbed) const;
    // Keeps the password as the DES key schedule of its first 8 bytes; empty clears it.
    void SetVNCPassword(const utf::string &password);
    // Takes bytes that are already a key schedule, such as GetVNCKey returned, and stores them as
    // they are. A plain password must go through SetVNCPassword.
    void SetVNCKey(const std::vector<uint8> &key) { mVncKey = key; }
    // Empty when no password is set. The password itself cannot be read back from this class.
    const std::vector<uint8> &GetVNCKey() const { return mVncKey; }
    // Each pointer is optional.
    void GetMemoryLimits(int32 *hostLimitMB, int32 *maxMB, int32 *minMB, int32 *recommendedMB,
                         int32 *defaultMB) const;

    // Plain properties.
    void SetFullScreenAtPowerOn(bool on);
    bool GetFullScreenAtPowerOn() const { return mFullScreenAtPowerOn; }
    void SetFullScreenOnAllHostDisplays(bool on);
    bool GetFullScreenOnAllHostDisplays() const { return mFullScreenOnAllHostDisplays; }
    // Emits on each call, even with the same value, unlike most setters of this group; the same
    // holds for SetPublishToGuest.
    void SetPublishToHost(bool on);
    bool GetPublishToHost() const { return mPublishToHost; }
    void SetPublishToGuest(bool on);
    bool GetPublishToGuest() const { return mPublishToGuest; }
    void SetExitAtPowerOff(bool on);
    bool GetExitAtPowerOff() const { return mExitAtPowerOff; }
    void SetMonitorType(int32 type);
    int32 GetMonitorType() const { return mMonitorType; }
    void SetExecutionMode(int32 mode);
    int32 GetExecutionMode() const { return mExecutionMode; }
    void SetDebugStubAllow(bool on);
    bool GetDebugStubAllow() const { return mDebugStubAllow; }
    void SetDisableAcceleration(bool on);
    bool GetDisableAcceleration() const { return mDisableAcceleration; }
    void SetDisableMemTrim(bool on);
    bool GetDisableMemTrim() const { return mDisableMemTrim; }
    void SetLogVmSample(bool on);
    bool GetLogVmSample() const { return mLogVmSample; }
    void SetTemplateVM(bool on);
    bool GetTemplateVM() const { return mTemplateVM; }
    void SetCopyPaste(int32 mode);
    int32 GetCopyPaste() const { return mCopyPaste; }
    void SetDragAndDrop(bool on);
    bool GetDragAndDrop() const { return mDragAndDrop; }
    void SetUndoPointAction(int32 action);
    int32 GetUndoPointAction() const { return mUndoPointAction; }
    void SetVirtualBatteryEnabled(bool on);
    bool GetVirtualBatteryEnabled() const { return mVirtualBattery; }
    void SetKeyboardFilter(int32 filter);
    int32 GetKeyboardFilter() const { return mKeyboardFilter; }
    // Stores without a signal, as do the other setters of this group that are written out in
    // place. A view that shows one of these values has to read it again by itself.
    void SetSuspendDisabled(bool on) { mSuspendDisabled = on; }
    bool GetSuspendDisabled() const { return mSuspendDisabled; }
    void SetSmcPresent(bool on) { mSmcPresent = on; }
    bool GetSmcPresent() const { return mSmcPresent; }
    void SetIch7mPresent(bool on) { mIch7mPresent = on; }
    bool GetIch7mPresent() const { return mIch7mPresent; }
    void SetEfiFirmware(bool on) { mEfiFirmware = on; }
    bool GetEfiFirmware() const { return mEfiFirmware; }
    void SetBuslogicNeeded(bool on) { mBuslogicNeeded = on; }
    bool GetBuslogicNeeded() const { return mBuslogicNeeded; }
    void SetLsilogicNeeded(bool on) { mLsilogicNeeded = on; }
    bool GetLsilogicNeeded() const { return mLsilogicNeeded; }
    void SetToolsSyncTime(bool on) { mToolsSyncTime = on; }
    bool GetToolsSyncTime() const { return mToolsSyncTime; }
    void SetDataCacheMaxRAIOSize(int32 size) { mDataCacheMaxRAIOSize = size; }
    int32 GetDataCacheMaxRAIOSize() const { return mDataCacheMaxRAIOSize; }
    void SetToolsUpgradePolicy(int32 policy) { mToolsUpgradePolicy = policy; }
    int32 GetToolsUpgradePolicy() const { return mToolsUpgradePolicy; }
    void SetDeploymentPlatform(int32 platform);
    int32 GetDeploymentPlatform() const { return mDeploymentPlatform; }
    void SetReplaySessionMaxMB(uint32 mb);
    uint32 GetReplaySessionMaxMB() const { return mReplaySessionMaxMB; }
    // Lends the manager to the editable, which does not delete it. The signal comes even when the
    // same pointer is set again.
    void SetDlgMgr(DlgMgr *dlgMgr);
    DlgMgr *GetDlgMgr() const { return mDlgMgr; }
    void SetVNCPort(uint32 port);
    uint32 GetVNCPort() const { return mVncPort; }
    void SetVNCEnabled(bool on);
    bool GetVNCEnabled() const { return mVncEnabled; }
    void SetApplianceViewEnabled(bool on);
    bool GetApplianceViewEnabled() const { return mApplianceViewEnabled; }
    void SetApplianceViewPort(int32 port);
    int32 GetApplianceViewPort() const { return mApplianceViewPort; }
    void SetApplianceViewShowAtPowerOn(bool on);
    bool GetApplianceViewShowAtPowerOn() const { return mApplianceViewShowAtPowerOn; }
    void SetCoverPageLogo(const utf::string &text);
    const utf::string &GetCoverPageLogo() const { return mCoverPageLogo; }
    void SetCoverPageName(const utf::string &text);
    const utf::string &GetCoverPageName() const { return mCoverPageName; }
    void SetCoverPageAuthor(const utf::string &text);
    const utf::string &GetCoverPageAuthor() const { return mCoverPageAuthor; }
    void SetCoverPageVersion(const utf::string &text);
    const utf::string &GetCoverPageVersion() const { return mCoverPageVersion; }
    void SetCoverPageText(const utf::string &text);
    const utf::string &GetCoverPageText() const { return mCoverPageText; }
    void SetVmiEnabled(bool on);
    bool GetVmiEnabled() const { return mVmiEnabled; }
    void SetSeamworkShowTaskbar(bool on);
    bool GetSeamworkShowTaskbar() const { return mSeamworkShowTaskbar; }
    void SetSeamworkShowBorders(bool on);
    bool GetSeamworkShowBorders() const { return mSeamworkShowBorders; }
    void SetSeamworkShowBadges(bool on);
    bool GetSeamworkShowBadges() const { return mSeamworkShowBadges; }
    void SetSeamworkEnableLaunchMenu(bool on);
    bool GetSeamworkEnableLaunchMenu() const { return mSeamworkEnableLaunchMenu; }
    void SetSeamworkUseCustomColor(bool on);
    bool GetSeamworkUseCustomColor() const { return mSeamworkUseCustomColor; }
    void SetSeamworkCustomColor(const Color &color);
    const Color &GetSeamworkCustomColor() const { return mSeamworkCustomColor; }
    void SetManagedVMTemplate(bool on);
    bool GetManagedVMTemplate() const { return mManagedVMTemplate; }
    void SetPolicyServerUseServer(bool on);
    bool GetPolicyServerUseServer() const { return mPolicyServerUseServer; }
    void SetPolicyServerHostname(const utf::string &hostname);
    const utf::string &GetPolicyServerHostname() const { return mPolicyServerHostname; }
    void SetPolicyServerPort(uint32 port);
    uint32 GetPolicyServerPort() const { return mPolicyServerPort; }
    // The server is not deleted with the editable, so it has to outlive it or be replaced by null
    // first.
    void SetKoruServer(KORUServer *server);
    KORUServer *GetKoruServer() const { return mKoruServer; }
    void SetStreamPersistReadCaches(bool on);
    bool GetStreamPersistReadCaches() const { return mStreamPersistReadCaches; }
    void SetStreamDeleteAtPowerOff(bool on);
    bool GetStreamDeleteAtPowerOff() const { return mStreamDeleteAtPowerOff; }
    void SetVassertEnabled(bool on);
    bool GetVassertEnabled() const { return mVassertEnabled; }
    void SetReplaySupported(bool on);
    bool GetReplaySupported() const { return mReplaySupported; }
    void SetKeyboardAndMouseProfile(const utf::string &key);
    const utf::string &GetKeyboardAndMouseProfile() const { return mKeyboardAndMouseProfile; }
    void SetNotificationAreaEnabled(bool on);
    bool GetNotificationAreaEnabled() const { return mNotificationAreaEnabled; }
    // Replaces the whole map; entries that are not in items are gone afterwards.
    void SetNotificationAreaItems(const std::map<utf::string, bool> &items);
    const std::map<utf::string, bool> &GetNotificationAreaItems() const
    {
        return mNotificationAreaItems;
    }

    // Members the loaders and the UI layer read and write without a signal.
    bool HasLinkedClones() const { return mHasLinkedClones; }
    void SetHasLinkedClones(bool has) { mHasLinkedClones = has; }
    power::State GetPowerState() const { return mPowerState; }
    void SetPowerState(power::State state) { mPowerState = state; }
    bool GetApplianceViewInternal() const { return mApplianceViewInternal; }
    void SetApplianceViewInternal(bool on) { mApplianceViewInternal = on; }
    bool GetRoamingEnabled() const { return mRoamingEnabled; }
    void SetRoamingEnabled(bool on) { mRoamingEnabled = on; }
    bool GetRoamingUseBackgroundSync() const { return mRoamingUseBackgroundSync; }
    void SetRoamingUseBackgroundSync(bool on) { mRoamingUseBackgroundSync = on; }
    int32 GetRoamingExitPrompt() const { return mRoamingExitPrompt; }
    void SetRoamingExitPrompt(int32 prompt) { mRoamingExitPrompt = prompt; }
    bool GetSkipAntivirusCheck() const { return mSkipAntivirusCheck; }
    void SetSkipAntivirusCheck(bool skip) { mSkipAntivirusCheck = skip; }
    int32 GetHardDiskHostBuffer() const { return mHardDiskHostBuffer; }
    void SetHardDiskHostBuffer(int32 state) { mHardDiskHostBuffer = state; }
    int32 GetHardDiskPageAlignment() const { return mHardDiskPageAlignment; }
    void SetHardDiskPageAlignment(int32 state) { mHardDiskPageAlignment = state; }

    // Shared folders, guest shell folders, boot order and printer.
    using SharedFolderList = std::list<SharedFolder>;
    using SharedFolderMappingList = std::list<SharedFolderMapping>;
    const SharedFolderList &GetSharedFolders() const { return mSharedFolders; }
    // The iterator points into the std::list behind GetSharedFolders, so it stays valid while
    // other entries come and go and ends with its own entry.
    SharedFolderList::const_iterator FindSharedFolder(const utf::string &guestName) const;
    bool HasSharedFolder(const utf::string &guestName) const;
    // Returns a copy. An edit to it has no effect until it is passed to SetSharedFolder.
    SharedFolder GetSharedFolder(const utf::string &guestName) const;
    // Exactly one of the slots is called before this returns.
    void SetSharedFolder(const utf::string &oldName, const SharedFolder &folder,
                         const AbortSlot &abort, const DoneSlot &done);
    // Takes the name by value of reference: an argument that refers to the stored entry's own
    // guestName ends with that entry, so a caller should not use it afterwards.
    void RemoveSharedFolder(const utf::string &guestName);
    void SetSharedFoldersEnabled(bool on);
    bool GetSharedFoldersEnabled() const { return mSharedFoldersEnabled; }
    void SetSharedFoldersState(const utf::string &state);
    const utf::string &GetSharedFoldersState() const { return mSharedFoldersState; }
    void SetLinkRootShare(bool on);
    bool GetLinkRootShare() const { return mLinkRootShare; }
    void SetMapRootShare(bool on);
    bool GetMapRootShare() const { return mMapRootShare; }
    const SharedFolderMappingList &GetSharedFolderMappings() const { return mSharedFolderMappings; }
    SharedFolderMappingList::const_iterator FindSharedFolderMapping(const utf::string &name) const;
    bool IsSharedFolderMappingEnabled(const utf::string &name) const;
    void SetSharedFolderMapping(const utf::string &name, bool enabled);
    // Builds a new vector, because the member behind it is a single string. Changing the result
    // does nothing until SetBootOrder is called with it.
    std::vector<BootDevice> GetBootOrder() const;
    void SetBootOrder(const std::vector<BootDevice> &devices);
    std::vector<utf::string> GetHardDiskOrder() const;
    void SetHardDiskOrder(const std::vector<utf::string> &keys);
    vmdevice::Serial *FindThinPrintPort();
    int32 GetPrinterState();
    void SetPrinterState(bool enabled);
    void SetPrintersMatchDefault(bool on);
    bool GetPrintersMatchDefault() const { return mPrintersMatchDefault; }

    // Automatic snapshots, derived from and rebuilt into the rolling tiers.
    bool GetAutoSnapshotEnabled() const { return mAutoSnapshotEnabled; }
    int32 GetAutoSnapshotFrequency() const { return mAutoSnapshotFrequency; }
    int32 GetAutoSnapshotMaximum() const { return mAutoSnapshotMaximum; }
    void SetAutoSnapshotEnabled(bool on);
    void SetAutoSnapshotFrequency(int32 frequency);
    void SetAutoSnapshotMaximum(int32 maximum);
    void ApplyAutoSnapshotSettings(bool enabled, int32 frequency, int32 maximum);
    const std::vector<RollingSnapshotTier> &GetRollingSnapshotTiers() const
    {
        // Refers to the live vector; a caller that edits the tiers copies it and hands the copy to
        // SetRollingSnapshotTiers.
        return mRollingTiers;
    }
    void SetRollingSnapshotTiers(const std::vector<RollingSnapshotTier> &tiers);
    void RecomputeAutoSnapshotSettings();
    // Called once by each back-end's constructor once its device manager exists.
    void ConnectAutoSnapshotTracking();
    uint64 GetAutoSnapshotMinimumMB();
    std::vector<utf::string> GetAutoSnapshotTiersDescription() const;

    // Guest defaults on devices.
    using ControlledDeviceSlot = sigc::slot<bool, vmdevice::ControlledDevice *>;
    void UpdateCPUHotPlug();
    void UpdateMemoryHotAdd();
    void UpdateAccel3D(bool keepEnabled);
    void ForEachControlledDevice(const ControlledDeviceSlot &predicate);
    // 0 the memory size cannot be changed now, 1 it can, 2 a managed VM's policy decides.
    int32 GetMemoryEditState();

    // Most of these signals carry no value, so a handler reads the new one through the getter; the
    // setters store before they emit. Emission is synchronous, inside the setter's call, and a
    // handler that changes further settings nests their signals.
    sigc::signal<void> nameChanged;
    sigc::signal<void> cfgPathChanged;
    // Emitted after the guest OS has been chosen for the new version, and only when the number
    // differs.
    sigc::signal<void> cfgVersionChanged;
    sigc::signal<void> hardwareVersionChanged;
    sigc::signal<void> guestOSChanged;
    // Follows both hardwareVersionChanged and guestOSChanged. Code that depends on the pair, such
    // as a memory limit, can connect here once instead of to each; a version change that also
    // resets the guest can still reach it more than once.
    sigc::signal<void> hardwareOrGuestChanged;
    sigc::signal<void> redoLogDirChanged;
    sigc::signal<void> powerTypeChanged;
    // When full screen is affected too, fullScreenAtPowerOnChanged comes first, and at that moment
    // the mode getter still returns the old mode.
    sigc::signal<void> viewModeAtPowerOnChanged;
    sigc::signal<void> publishToHostChanged;
    sigc::signal<void> publishToGuestChanged;
    sigc::signal<void> fullScreenOnAllHostDisplaysChanged;
    sigc::signal<void> fullScreenAtPowerOnChanged;
    sigc::signal<void> exitAtPowerOffChanged;
    sigc::signal<void> undoPointActionChanged;
    sigc::signal<void> monitorTypeChanged;
    sigc::signal<void> executionModeChanged;
    sigc::signal<void> debugStubAllowChanged;
    sigc::signal<void> disableAccelerationChanged;
    sigc::signal<void> disableMemTrimChanged;
    sigc::signal<void> logVmSampleChanged;
    sigc::signal<void> templateVMChanged;
    sigc::signal<void> copyPasteChanged;
    sigc::signal<void> dragAndDropChanged;
    // Carries the key whose option changed, since one signal serves the whole map.
    sigc::signal<void, power::State> autoStartStopChanged;
    sigc::signal<void> virtualBatteryChanged;
    sigc::signal<void> keyboardFilterChanged;
    sigc::signal<void> sharedFoldersChanged;
    sigc::signal<void> printersChanged;
    sigc::signal<void> rollingTiersChanged;
    sigc::signal<void> replaySessionMaxMBChanged;
    sigc::signal<void> priorityChanged;
    sigc::signal<void> dlgMgrChanged;
    sigc::signal<void> vncPortChanged;
    sigc::signal<void> vncEnabledChanged;
    sigc::signal<void> deploymentPlatformChanged;
    sigc::signal<void> applianceViewEnabledChanged;
    sigc::signal<void> applianceViewPortChanged;
    sigc::signal<void> applianceViewShowAtPowerOnChanged;
    sigc::signal<void> coverPageLogoChanged;
    sigc::signal<void> coverPageNameChanged;
    sigc::signal<void> coverPageAuthorChanged;
    sigc::signal<void> coverPageVersionChanged;
    sigc::signal<void> coverPageTextChanged;
    sigc::signal<void> vmiEnabledChanged;
    sigc::signal<void> seamworkShowTaskbarChanged;
    sigc::signal<void> seamworkShowBordersChanged;
    sigc::signal<void> seamworkShowBadgesChanged;
    sigc::signal<void> seamworkEnableLaunchMenuChanged;
    sigc::signal<void> seamworkUseCustomColorChanged;
    sigc::signal<void> seamworkCustomColorChanged;
    sigc::signal<void> managedVMTemplateChanged;
    sigc::signal<void> policyServerUseServerChanged;
    sigc::signal<void> policyServerHostnameChanged;
    sigc::signal<void> policyServerPortChanged;
    sigc::signal<void> koruServerChanged;
    sigc::signal<void> streamPersistReadCachesChanged;
    sigc::signal<void> streamDeleteAtPowerOffChanged;
    sigc::signal<void> vassertEnabledChanged;
    sigc::signal<void> replaySupportedChanged;
    sigc::signal<void> keyboardAndMouseProfileChanged;
    sigc::signal<void> autoSnapshotEnabledChanged;
    sigc::signal<void> autoSnapshotFrequencyChanged;
    sigc::signal<void> autoSnapshotMaximumChanged;
    sigc::signal<void> autoSnapshotSpaceChanged;
    sigc::signal<void> bootOrderChanged;
    sigc::signal<void> hardDiskOrderChanged;
    sigc::signal<void> notificationAreaEnabledChanged;
    // Comes from following the VM; SetPowerState stores a state without emitting it.
    sigc::signal<void> powerStateChanged;

protected:
    // What every loader of an existing VM copies from the VM and its status: name, path,
    // versions and guest; the copy-and-paste and drag-and-drop switches; the shared folders;
    // the appliance view.
    void LoadIdentity(VM *vm, VMStatus &status);
    // Takes the status by reference, so unlike a VM pointer it cannot be absent.
    void LoadIsolation(VMStatus &status);
    void LoadSharing(VM *vm);
    void LoadApplianceView(VM *vm);
    // The run options both kinds of VM status give: display and exit at power-on and off, the
    // power types (following the VM's power state), snapshots at power-off, firmware, monitor
    // and the template flag.
    void LoadRunOptions(VM *vm, VMStatus &status);
    // Keeps the cached power state equal to the VM's (GetVM), announcing each change; one
    // connection whatever the number of calls.
    void FollowPowerState(VM *vm);
    void OnVMPowerStateChanged();

    bool mHasLinkedClones = false;
    // Powered off until a loader says otherwise.
    power::State mPowerState = 2;
    sigc::connection mPowerStateConnection;
    // Not owned, and used by many methods after construction, so the host must outlive the
    // editable. It is initialised before the constructor's body, which already needs it to look up
    // the default guest OS.
    Host *mHost;
    // A std::list, so an iterator from FindSharedFolder is not upset by changes to other entries.
    SharedFolderList mSharedFolders;
    SharedFolderMappingList mSharedFolderMappings;
    std::vector<RollingSnapshotTier> mRollingTiers;
    utf::string mName;
    // Also the base against which the redo log directory is made relative and resolved.
    utf::string mCfgPath;
    // 0 stands only until the constructor's body sets 8; the difference makes that first call
    // count as a version change.
    int32 mCfgVersion = 0;
    // Version number 7 and hosted flag 1. It is replaced as a whole whenever either part changes.
    HardwareVersion mHardwareVersion{7, 1};
    // Filled by the constructor through SetConfigVersion. Its key and family are what a later
    // version change tries to keep.
    GuestOSInfo mGuestOS;
    // Empty stands for the configuration file's own directory. It is relative where that was
    // possible and absolute otherwise.
    utf::string mRedoLogDir;
    // The constructor enters the keys 1 to 5 with 0, which means hard. A key that is absent reads
    // as 0 too.
    std::map<power::State, power::Option> mPowerTypes;
    bool mFullScreenAtPowerOn = false;
    // Has to agree with mFullScreenAtPowerOn: the start value 1 goes with false, and 2 goes with
    // true.
    int32 mViewModeAtPowerOn = 1;
    bool mFullScreenOnAllHostDisplays = false;
    bool mExitAtPowerOff = false;
    bool mPublishToHost = true;
    bool mPublishToGuest = false;
    int32 mUndoPointAction = 0;
    bool mSuspendDisabled = false;
    bool mSmcPresent = false;
    bool mIch7mPresent = false;
    bool mEfiFirmware = false;
    bool mBuslogicNeeded = true;
    bool mLsilogicNeeded = true;
    bool mToolsSyncTime = false;
    int32 mDataCacheMaxRAIOSize = -1;
    // Holds keys 1 and 2 with option 0 from the constructor on; SetAutoStartStop adds others as
    // they are set.
    std::map<power::State, power::Option> mAutoStartStop;
    bool mVirtualBattery = false;
    int32 mKeyboardFilter = 0;
    int32 mMonitorType = 1;
    int32 mExecutionMode = 0;
    bool mDebugStubAllow = true;
    bool mDisableAcceleration = false;
    bool mDisableMemTrim = false;
    bool mLogVmSample = false;
    bool mTemplateVM = false;
    int32 mCopyPaste = 1;
    bool mDragAndDrop = true;
    bool mSharedFoldersEnabled = false;
    bool mLinkRootShare = false;
    bool mMapRootShare = false;
    // The text form of the state next to mSharedFoldersEnabled; the two start out in agreement,
    // disabled and false.
    utf::string mSharedFoldersState{"disabled"};
    bool mPrintersMatchDefault = true;
    int32 mPriorityGrabbed = 3;
    int32 mPriorityUngrabbed = 3;
    // Borrowed, and null until SetDlgMgr is called, so users must test it.
    DlgMgr *mDlgMgr = nullptr;
    bool mVncEnabled = false;
    uint32 mVncPort = 0;
    // A DES key schedule as raw bytes: DES_SCHEDULE_WORDS words of 4 bytes each when
    // SetVNCPassword made it. Empty means no password.
    std::vector<uint8> mVncKey;
    bool mApplianceViewEnabled = false;
    bool mApplianceViewInternal = false;
    int32 mApplianceViewPort = 80;
    bool mApplianceViewShowAtPowerOn = false;
    utf::string mCoverPageLogo;
    utf::string mCoverPageName;
    utf::string mCoverPageAuthor;
    utf::string mCoverPageVersion;
    utf::string mCoverPageText;
    int32 mToolsUpgradePolicy = 2;
    int32 mDeploymentPlatform = 1;
    bool mVmiEnabled = false;
    bool mSeamworkShowTaskbar = false;
    bool mNotificationAreaEnabled = true;
    bool mSeamworkShowBorders = true;
    bool mSeamworkShowBadges = true;
    bool mSeamworkEnableLaunchMenu = true;
    bool mSeamworkUseCustomColor = false;
    // Light grey, 192 of 255 in each of red, green and blue.
    Color mSeamworkCustomColor{utf::string("#c0c0c0")};
    bool mManagedVMTemplate = false;
    bool mPolicyServerUseServer = false;
    utf::string mPolicyServerHostname;
    uint32 mPolicyServerPort = 443;
    // Borrowed like mDlgMgr; the defaulted destructor leaves it alone.
    KORUServer *mKoruServer = nullptr;
    bool mRoamingEnabled = false;
    bool mRoamingUseBackgroundSync = false;
    int32 mRoamingExitPrompt = 0;
    bool mStreamPersistReadCaches = false;
    bool mStreamDeleteAtPowerOff = false;
    bool mVassertEnabled = false;
    bool mReplaySupported = true;
    uint32 mReplaySessionMaxMB = 0;
    utf::string mKeyboardAndMouseProfile;
    bool mSkipAntivirusCheck = false;
    bool mAutoSnapshotEnabled = false;
    int32 mAutoSnapshotFrequency = 0;
    int32 mAutoSnapshotMaximum = 0;
    sigc::connection mMemoryConnection;
    // The whole order in one string, with kBootHardDisk, kBootCdrom and kBootFloppy as the pieces
    // for device classes.
    utf::string mBootOrder;
    utf::string mHardDiskOrder;
    std::map<utf::string, bool> mNotificationAreaItems;
    int32 mHardDiskHostBuffer = 0;
    int32 mHardDiskPageAlignment = 0;

private:
    // Takes the slot by value, so that its copy does not hang on the save's own slot object.
    // Deletes the object before returning, as OnSaveDone does, so neither may be called twice or
    // on an editable that someone else owns.
    void OnSaveAborted(bool cancelled, const Error &error, AbortSlot abort);
    void OnSaveDone(DoneSlot done);
    void OnRollingTiersChanged();
    void OnMemoryDevicesChanged();
};

}  // namespace cui
