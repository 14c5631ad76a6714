// The read side of one VM's configuration and run-time status, with its change signals and
// a few configuration commands. The base also turns the guest's "no operating system found"
// report into a cached three-valued status: after 150 seconds of powered-on time without
// such a report the guest OS is presumed found.
#pragma once

#include <list>
#include <map>
#include <vector>

#include <sigc++/sigc++.h>

#include "cuiColor.h"
#include "cuiEnumText.h"
#include "cuiError.h"
#include "cuiHardwareVersion.h"
#include "cuiPriority.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

class VM;
class VMEditable;

struct RollingSnapshotTier {
    int uid = 0;
    int interval = 0;
    int maximum = 0;
    int baseTier = 0;
    int baseTierInterval = 0;
    bool recording = false;
    bool replaying = false;
    bool live = false;
    int clientFlags = 0;
    utf::string displayName;
    utf::string description;
};

class VMStatus : public sigc::trackable {
public:
    enum State { STATE_NONE = 0, STATE_STOPPED = 1, STATE_RUNNING = 2, STATE_BUSY = 3 };
    enum RoamingVMExitBehavior { ROAMING_EXIT_GO = 0, ROAMING_EXIT_PROMPT = 1 };
    enum ExecutionMode {
        EXEC_AUTOMATIC = 0,
        EXEC_AUTOMATIC_REPLAY = 1,
        EXEC_SOFTWARE = 2,
        EXEC_HARDWARE_SOFT_MMU = 3,
        EXEC_HARDWARE = 4,
        EXEC_CUSTOM = 5,
    };
    enum KeyboardFilter {
        KEYBOARD_FILTER_NONE = 0,
        KEYBOARD_FILTER_ALLOW = 1,
        KEYBOARD_FILTER_REQUIRE = 2,
    };
    enum UndoPointAction {
        UNDO_DEFAULT = 0,
        UNDO_KEEP = 1,
        UNDO_AUTO_REVERT = 2,
        UNDO_AUTO_COMMIT = 3,
        UNDO_AUTO_COMMIT_OLD_CONFIG = 4,
        UNDO_PROMPT = 5,
    };
    enum DeviceClass {
        DEV_VCPU = 0,
        DEV_SCSI_CTLR,
        DEV_IDE_CTLR,
        DEV_MEMORY,
        DEV_RTC,
        DEV_IDE_DEV,
        DEV_SCSI_DEV,
        DEV_FLOPPY,
        DEV_NIC,
        DEV_SERIAL,
        DEV_PARALLEL,
        DEV_USB_CTLR,
        DEV_AUDIO,
        DEV_SVGA,
        DEV_MOUSE,
        DEV_VMCI,
        DEV_HARD_DISK,
        DEV_CDROM,
    };
    enum AutoPowerKind { AUTO_START = 1, AUTO_STOP = 2 };
    enum DeploymentPlatform { DEPLOY_WINDOWS = 1, DEPLOY_LINUX = 2, DEPLOY_BOTH = 3 };
    enum GuestOSInstalledStatus {
        GOS_STATUS_UNKNOWN = 0,
        GOS_STATUS_NOT_FOUND = 1,
        GOS_STATUS_PRESUMED_FOUND = 2,
    };

    struct Connection {
        utf::string user;
        utf::string address;
        utf::string connectedFor;
        utf::string idleFor;
    };

    VMStatus(const VMStatus &) = delete;
    VMStatus &operator=(const VMStatus &) = delete;
    virtual ~VMStatus();

    virtual VMEditable *NewEditable() = 0;
    virtual bool HasCfgVersion() = 0;
    virtual State GetState() = 0;
    virtual bool IsTemplateVM() = 0;
    virtual bool IsReadOnlyCfg() = 0;
    virtual bool GetRoamingVMEnabled() = 0;
    virtual bool GetRoamingVMNeedsRecovery() = 0;
    virtual bool GetRoamingVMUseBackgroundSync() = 0;
    virtual RoamingVMExitBehavior GetRoamingVMExitBehavior() = 0;
    virtual utf::string GetCfgPath() = 0;
    virtual utf::string GetLogFilename() = 0;
    virtual int GetPid() = 0;
    virtual utf::string GetCtxPath() = 0;
    virtual utf::string GetUuidBios() = 0;
    virtual utf::string GetUuidLocation() = 0;
    virtual void SetName(const utf::string &name, const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual utf::string GetName() = 0;
    virtual utf::string GetRedoLogDir() = 0;
    virtual bool GetSuspendDisabled() = 0;
    virtual bool GetSmcPresent() = 0;
    virtual bool GetIch7mPresent() = 0;
    virtual bool GetFirmware() = 0;
    virtual bool GetBuslogicNeeded() = 0;
    virtual bool GetLsilogicNeeded() = 0;
    virtual int GetDataCacheMaxRAIOSize() = 0;
    virtual BuildType GetMonitorType() = 0;
    virtual ExecutionMode GetExecutionMode() = 0;
    virtual bool GetDebugStubAllow() = 0;
    virtual bool GetDisableAcceleration() = 0;
    virtual bool GetLogVmSample() = 0;
    virtual int GetMemTrimRate() = 0;
    virtual HostBufferMode GetHardDiskHostBuffer() = 0;
    virtual PageAlignment GetHardDiskPageAlignment() = 0;
    virtual bool GetCopyDisable() = 0;
    virtual bool GetPasteDisable() = 0;
    virtual bool GetDnDDisable() = 0;
    virtual bool GetDnDHostCapable() = 0;
    virtual bool GetDnDEnable() = 0;
    virtual bool GetDnDGuestHostCapable() = 0;
    virtual bool GetVirtualBattery() = 0;
    virtual KeyboardFilter GetKeyboardFilter() = 0;
    virtual bool GetApplianceViewEnabled() = 0;
    virtual bool GetVassertEnabled() = 0;
    virtual bool GetReplaySupported() = 0;
    // op: a power operation of VMPower (1-5); true when it runs soft.
    virtual bool GetPowerType(int op) = 0;
    virtual bool GetAutoStartStop(AutoPowerKind kind) = 0;
    virtual UndoPointAction GetUndoPointAction() = 0;
    virtual void Connect(const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void CheckMissingFiles(const utf::string &explanation, bool disksRW,
                                   const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void ChangeVirtualHW(const HardwareVersion &version, const AbortSlot &abort,
                                 const DoneSlot &done) = 0;
    virtual void SetAnnotation(const utf::string &text, const AbortSlot &abort,
                               const DoneSlot &done) = 0;
    virtual utf::string GetAnnotation() = 0;
    // -1 until the version is first known.
    virtual int GetCfgVersionNumber() = 0;
    virtual const HardwareVersion &GetHardwareVersion() = 0;
    virtual int GetProductCompatibility() = 0;
    virtual void SetGuestOS(const utf::string &guestOS, const AbortSlot &abort,
                            const DoneSlot &done) = 0;
    virtual utf::string GetGuestOS() = 0;
    virtual void SetInVMTeam(const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void ReleaseStaleLanSegments(const AbortSlot &abort, const DoneSlot &done) = 0;
    // Re-applies the team's private network settings to the VM's adapters. This version opens
    // no VM of a team, so there is nothing to re-apply: done.
    virtual void SetDeviceConfig(const AbortSlot &abort, const DoneSlot &done);
    virtual bool GetInVMTeam() = 0;
    virtual utf::string GetBootOrder() = 0;
    virtual utf::string GetHddOrder() = 0;
    virtual bool GetGuiRestricted() = 0;
    virtual bool GetFullScreenAtPowerOn() = 0;
    virtual ViewMode GetViewModeAtPowerOn() = 0;
    virtual bool GetFullScreenOnAllHostDisplays() = 0;
    virtual bool GetExitAtPowerOff() = 0;
    virtual bool GetLegacyRepeatableResume() = 0;
    virtual bool GetPublishToHost() = 0;
    virtual utf::string GetHostPublishDirectory(bool expand) = 0;
    virtual bool GetPublishToGuest() = 0;
    // The local console owner last.
    virtual std::vector<Connection> GetConnections() = 0;
    virtual std::vector<utf::string> GetReadmeFiles() = 0;
    virtual std::list<utf::string> GetDevicePaths(DeviceClass deviceClass) = 0;
    virtual bool HasRawDisks() = 0;
    virtual bool HasIndependentDisks() = 0;
    virtual bool HasSuspendedDisk() = 0;
    virtual bool CanUpgradeVirtualHW() = 0;
    virtual bool IsNewCfg() = 0;
    // Either pointer may be null.
    virtual void GetPriority(int *grabbed, int *ungrabbed) = 0;
    virtual unsigned int GetVncPort() = 0;
    virtual bool GetVncEnabled() = 0;
    virtual std::vector<uint8> GetVncKey() = 0;
    virtual ToolsUpgradePolicy GetToolsUpgradePolicy() = 0;
    virtual DeploymentPlatform GetDeploymentPlatform() = 0;
    virtual bool GetVmiPresent() = 0;
    virtual bool GetSeamworkShowTaskbar() = 0;
    virtual bool GetNotificationAreaEnabled() = 0;
    virtual std::map<utf::string, bool> GetNotificationAreaItems() = 0;
    virtual bool GetSeamworkShowBorders() = 0;
    virtual bool GetSeamworkShowBadges() = 0;
    virtual bool GetSeamworkEnableLaunchMenu() = 0;
    virtual bool GetSeamworkUseCustomColor() = 0;
    virtual Color GetSeamworkCustomColor() = 0;
    virtual bool GetWasGuestSeamworkCapable() = 0;
    virtual utf::string GetConfigBaseUrl() = 0;
    virtual bool GetStreamPersistReadCaches() = 0;
    virtual bool GetStreamDeleteAtPowerOff() = 0;
    virtual bool IsManagedVMTemplate() = 0;
    virtual utf::string GetManagedVMId() = 0;
    virtual bool IsManagedVM() = 0;
    virtual bool GetUsbDevInit() = 0;
    virtual std::vector<RollingSnapshotTier> GetRollingSnapshotTiers() = 0;
    virtual uint64 GetReplaySessionMaxMB() = 0;
    virtual void SetKeyboardAndMouseProfile(const utf::string &profile, const AbortSlot &abort,
                                            const DoneSlot &done) = 0;
    virtual utf::string GetKeyboardAndMouseProfile() = 0;
    virtual int GetFaultToleranceRole() = 0;
    // What the VM reports: unknown or not found.
    virtual GuestOSInstalledStatus GetGuestOSInstalledStatus() = 0;

    // Once, by the VM, right after construction.
    void Init();
    // With the power back-end's state, on every power-state change.
    void UpdateGuestOSInstalledWatch(int powerState);
    int GetCachedGuestOSInstalledStatus() const { return mGuestOSInstalledStatus; }
    bool IsEncrypted();
    // Some snapshot of the VM's tree carries recordings.
    bool HasReplaySnapshots();

    sigc::signal<void> stateChanged;
    sigc::signal<void> uuidChanged;
    sigc::signal<void> nameChanged;
    sigc::signal<void> disableAccelerationChanged;
    sigc::signal<void> powerTypeChanged;
    sigc::signal<void> annotationChanged;
    sigc::signal<void> cfgVersionChanged;
    sigc::signal<void> hardwareVersionChanged;
    sigc::signal<void> guestOSChanged;
    sigc::signal<void> guestOSInstalledStatusChanged;
    sigc::signal<void> inVMTeamChanged;
    sigc::signal<void> viewModeAtPowerOnChanged;
    sigc::signal<void> fullScreenOnAllHostDisplaysChanged;
    sigc::signal<void> publishToHostChanged;
    sigc::signal<void> publishToGuestChanged;
    sigc::signal<void> connectionsChanged;
    sigc::signal<void> vncPortChanged;
    sigc::signal<void> vncEnabledChanged;
    sigc::signal<void> deploymentPlatformChanged;
    sigc::signal<void> vmiPresentChanged;
    sigc::signal<void> seamworkShowTaskbarChanged;
    sigc::signal<void> notificationAreaEnabledChanged;
    sigc::signal<void> seamworkShowBordersChanged;
    sigc::signal<void> seamworkShowBadgesChanged;
    sigc::signal<void> seamworkEnableLaunchMenuChanged;
    sigc::signal<void> seamworkUseCustomColorChanged;
    sigc::signal<void> seamworkCustomColorChanged;
    sigc::signal<void> wasGuestSeamworkCapableChanged;
    sigc::signal<void> configChanged;
    sigc::signal<void> managedVMTemplateChanged;
    sigc::signal<void> usbDevInitChanged;
    sigc::signal<void> rollingSnapshotTiersChanged;
    sigc::signal<void> replaySessionMaxMBChanged;
    sigc::signal<void> keyboardAndMouseProfileChanged;
    sigc::signal<void> faultToleranceRoleChanged;
    sigc::signal<void> cfgVersionNodeChanged;
    sigc::signal<void> remoteDevicesChanged;
    sigc::signal<void> devicesChanged;
    sigc::signal<void> usbDevicesChanged;
    sigc::signal<void> guestOSInstalledReported;

protected:
    explicit VMStatus(VM *vm) : mVM(vm) {}

    // The default abort of ChangeVirtualHW: an error dialog unless cancelled or empty.
    void ReportUpgradeAbort(bool cancelled, const Error &error);
    // The completion of ChangeVirtualHW: the devices follow the new version in an editable,
    // which SaveAndDelete saves and then deletes.
    void OnVirtualHWChanged(AbortSlot abort, DoneSlot done);

    VM *mVM;

private:
    void RefreshGuestOSInstalledStatus();
    void OnGuestOSInstalledReported();
    void OnGuestOSInstalledTimeout();

    int mGuestOSInstalledStatus = GOS_STATUS_UNKNOWN;
    sigc::connection mGuestOSInstalledTimer;
};

}  // namespace cui
