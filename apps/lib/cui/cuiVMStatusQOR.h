// The status of a VM on a remote server: read from the VM's managed object, which the
// library keeps loaded and current; its property changes become the interface's signals. No
// operation sends a request; operations without a server counterpart answer fixed values,
// and those that would change the configuration are programming errors here (the editable
// changes a remote configuration).
#pragma once

#include <vector>

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMStatus.h"

#include <glib-object.h>
#include <glibmm/object.h>

namespace cui {

// Follows a tree of server objects from mRemoteVM through mConfig to its flags, hardware, power
// and fault tolerance parts. When a watched link changes, the On... handler for it fetches the new
// object and watches that in turn. Getters then work in one of three ways: they read a property
// from the held object, return a field a handler has filled, or return a constant. A new property
// with a cached field therefore needs a handler, a watch in the handler of its parent object, and
// a signal emitted after the field is set.
class VMStatusQOR : public VMStatus {
public:
    // remoteVM: the VM's managed object, held for the view's life.
    VMStatusQOR(const Glib::RefPtr<Glib::Object> &remoteVM, VM *vm);
    ~VMStatusQOR() override;

    // The result is a bare pointer from new, which the caller owns.
    VMEditable *NewEditable() override;
    bool HasCfgVersion() override;
    State GetState() override;
    bool IsTemplateVM() override;
    bool IsReadOnlyCfg() override;
    bool GetRoamingVMEnabled() override;
    bool GetRoamingVMNeedsRecovery() override;
    bool GetRoamingVMUseBackgroundSync() override;
    RoamingVMExitBehavior GetRoamingVMExitBehavior() override;
    // Empty until a config with a path has been seen, then fixed.
    utf::string GetCfgPath() override;
    utf::string GetLogFilename() override;
    int GetPid() override;
    utf::string GetCtxPath() override;
    utf::string GetUuidBios() override;
    utf::string GetUuidLocation() override;
    void SetName(const utf::string &name, const AbortSlot &abort, const DoneSlot &done) override;
    // The cached name; empty until the server has reported one.
    utf::string GetName() override;
    utf::string GetRedoLogDir() override;
    bool GetSuspendDisabled() override;
    bool GetSmcPresent() override;
    bool GetIch7mPresent() override;
    bool GetFirmware() override;
    bool GetBuslogicNeeded() override;
    bool GetLsilogicNeeded() override;
    int GetDataCacheMaxRAIOSize() override;
    BuildType GetMonitorType() override;
    ExecutionMode GetExecutionMode() override;
    bool GetDebugStubAllow() override;
    bool GetDisableAcceleration() override;
    bool GetLogVmSample() override;
    int GetMemTrimRate() override;
    HostBufferMode GetHardDiskHostBuffer() override;
    PageAlignment GetHardDiskPageAlignment() override;
    bool GetCopyDisable() override;
    bool GetPasteDisable() override;
    bool GetDnDDisable() override;
    bool GetDnDHostCapable() override;
    bool GetDnDEnable() override;
    bool GetDnDGuestHostCapable() override;
    bool GetVirtualBattery() override;
    KeyboardFilter GetKeyboardFilter() override;
    bool GetApplianceViewEnabled() override;
    bool GetVassertEnabled() override;
    bool GetReplaySupported() override;
    // op must be from 1 to 5; other values are programming errors.
    bool GetPowerType(int op) override;
    bool GetAutoStartStop(AutoPowerKind kind) override;
    UndoPointAction GetUndoPointAction() override;
    void Connect(const AbortSlot &abort, const DoneSlot &done) override;
    void CheckMissingFiles(const utf::string &explanation, bool disksRW, const AbortSlot &abort,
                           const DoneSlot &done) override;
    void ChangeVirtualHW(const HardwareVersion &version, const AbortSlot &abort,
                         const DoneSlot &done) override;
    void SetAnnotation(const utf::string &text, const AbortSlot &abort,
                       const DoneSlot &done) override;
    utf::string GetAnnotation() override;
    int GetCfgVersionNumber() override;
    const HardwareVersion &GetHardwareVersion() override;
    int GetProductCompatibility() override;
    void SetGuestOS(const utf::string &guestOS, const AbortSlot &abort,
                    const DoneSlot &done) override;
    utf::string GetGuestOS() override;
    void SetInVMTeam(const AbortSlot &abort, const DoneSlot &done) override;
    // Unlike the other calls here that take a done slot, this one succeeds, and it does so at
    // once.
    void ReleaseStaleLanSegments(const AbortSlot &abort, const DoneSlot &done) override;
    bool GetInVMTeam() override;
    utf::string GetBootOrder() override;
    utf::string GetHddOrder() override;
    bool GetGuiRestricted() override;
    bool GetFullScreenAtPowerOn() override;
    ViewMode GetViewModeAtPowerOn() override;
    bool GetFullScreenOnAllHostDisplays() override;
    bool GetExitAtPowerOff() override;
    bool GetLegacyRepeatableResume() override;
    bool GetPublishToHost() override;
    utf::string GetHostPublishDirectory(bool expand) override;
    bool GetPublishToGuest() override;
    std::vector<Connection> GetConnections() override;
    std::vector<utf::string> GetReadmeFiles() override;
    std::list<utf::string> GetDevicePaths(DeviceClass deviceClass) override;
    // This and HasIndependentDisks() repeat the result of the last device scan and cost nothing to
    // call.
    bool HasRawDisks() override;
    bool HasIndependentDisks() override;
    bool HasSuspendedDisk() override;
    bool CanUpgradeVirtualHW() override;
    bool IsNewCfg() override;
    void GetPriority(int *grabbed, int *ungrabbed) override;
    unsigned int GetVncPort() override;
    bool GetVncEnabled() override;
    std::vector<uint8> GetVncKey() override;
    ToolsUpgradePolicy GetToolsUpgradePolicy() override;
    DeploymentPlatform GetDeploymentPlatform() override;
    bool GetVmiPresent() override;
    bool GetSeamworkShowTaskbar() override;
    bool GetNotificationAreaEnabled() override;
    std::map<utf::string, bool> GetNotificationAreaItems() override;
    bool GetSeamworkShowBorders() override;
    bool GetSeamworkShowBadges() override;
    bool GetSeamworkEnableLaunchMenu() override;
    bool GetSeamworkUseCustomColor() override;
    Color GetSeamworkCustomColor() override;
    bool GetWasGuestSeamworkCapable() override;
    utf::string GetConfigBaseUrl() override;
    bool GetStreamPersistReadCaches() override;
    bool GetStreamDeleteAtPowerOff() override;
    bool IsManagedVMTemplate() override;
    utf::string GetManagedVMId() override;
    bool IsManagedVM() override;
    bool GetUsbDevInit() override;
    std::vector<RollingSnapshotTier> GetRollingSnapshotTiers() override;
    uint64 GetReplaySessionMaxMB() override;
    void SetKeyboardAndMouseProfile(const utf::string &profile, const AbortSlot &abort,
                                    const DoneSlot &done) override;
    utf::string GetKeyboardAndMouseProfile() override;
    // The result is 0, 1 or 2, with 0 also standing for no information.
    int GetFaultToleranceRole() override;
    GuestOSInstalledStatus GetGuestOSInstalledStatus() override;

    void SetDeviceConfig(const AbortSlot &abort, const DoneSlot &done) override;

private:
    // The handlers form levels: this one sets mConfig, which the next seven read, and
    // OnDevicesChanged() reads the mHardware set by OnHardwareChanged(). Each leaves signals until
    // its own field is updated.
    void OnConfigChanged();
    void OnDefaultPowerOpsChanged();
    void OnFlagsChanged();
    void OnHardwareChanged();
    void OnFtInfoChanged();
    void OnNameChanged();
    void OnGuestIdChanged();
    void OnVersionChanged();
    void OnDevicesChanged();
    // Static because GObject calls it through a C function pointer; self is the VMStatusQOR.
    static void OnLeave(GObject *object, gpointer self);
    // A watch whose handler only emits signal.
    sigc::connection WatchSignal(const Glib::RefPtr<Glib::Object> &object, const char *name,
                                 sigc::signal<void> &signal);
    // A text property of mConfig's object property sub ("" when either is missing).
    utf::string GetConfigText(const char *sub, const char *name);

    // Must stay the same object for the life of this one, as the destructor disconnects
    // mLeaveHandler from it.
    Glib::RefPtr<Glib::Object> mRemoteVM;
    // Replaced as a whole whenever the VM's config property changes, and null if the VM has none.
    // The four objects below are fetched from it and can outlast it, since each holds its own
    // reference.
    Glib::RefPtr<Glib::Object> mConfig;
    Glib::RefPtr<Glib::Object> mDefaultPowerOps;
    Glib::RefPtr<Glib::Object> mFlags;
    Glib::RefPtr<Glib::Object> mHardware;
    Glib::RefPtr<Glib::Object> mFtInfo;
    // The value assumed until the server reports a version that parses and differs from it.
    HardwareVersion mHardwareVersion{7, 1};
    // Goes from true to false once, when the managed object emits "leave".
    bool mPresent = true;
    utf::string mCfgPath;
    // The server's guest identifier without its last five characters.
    utf::string mGuestOS;
    utf::string mName;
    // Starts as false, so the first device scan signals only if it finds such a device.
    bool mVmiPresent = false;
    // Raw and independent disks are tracked without a change signal of their own.
    bool mHasRawDisks = false;
    bool mHasIndependentDisks = false;
    // Zero means not connected, which is the case when there was no remote object.
    gulong mLeaveHandler = 0;
    // Holds the watches on the devices of the latest scan only. Whatever is added here must be
    // disconnected explicitly, since dropping the entry does not end the connection.
    std::vector<sigc::connection> mDeviceConnections;
};

}  // namespace cui
