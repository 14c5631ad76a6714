// The status of a local VM over its DUDO tree: about forty watches become the interface's
// signals, five values are cached, the busy state gets its progress, and every other value
// is read on demand below the VM's root.
#pragma once

#include <memory>

#include "cuiDlg.h"
#include "cuiProgressVMStatusDUDO.h"
#include "cuiVMStatus.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"

namespace cui {

// The file-chooser filters for a missing file of fileType ("config", "snapshot", "disk"), and
// in selected the index of the first that lists "*" + the extension of base, or -1.
std::vector<DlgFileBrowser::Filter> MissingFileFilters(const utf::string &fileType,
                                                       const utf::string &base, int &selected);

// A "setCfgState" on the VM at vmCtx's current path, carrying the current configuration whole
// and its generation: the host services take the value given as the new configuration.
dudoLayout::rpc::Cmd NewSetCfgStateCmd(const dudo::Ctx &vmCtx);

class VMStatusDUDO : public VMStatus {
public:
    // Reads "cfgPath/" and registers the watches; throws dudo::Error when the VM's tree is
    // not there.
    VMStatusDUDO(const dudo::Ctx &ctx, VM *vm);
    ~VMStatusDUDO() override;

    VMEditable *NewEditable() override;
    bool HasCfgVersion() override;
    State GetState() override;
    bool IsTemplateVM() override;
    bool IsReadOnlyCfg() override;
    bool GetRoamingVMEnabled() override;
    bool GetRoamingVMNeedsRecovery() override;
    bool GetRoamingVMUseBackgroundSync() override;
    RoamingVMExitBehavior GetRoamingVMExitBehavior() override;
    utf::string GetCfgPath() override;
    utf::string GetLogFilename() override;
    int GetPid() override;
    utf::string GetCtxPath() override;
    utf::string GetUuidBios() override;
    utf::string GetUuidLocation() override;
    void SetName(const utf::string &name, const AbortSlot &abort, const DoneSlot &done) override;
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
    int GetFaultToleranceRole() override;
    GuestOSInstalledStatus GetGuestOSInstalledStatus() override;

private:
    // A command on the VM's "cmd/##/" array.
    dudoLayout::rpc::Cmd NewCmd(const char *op);
    // A "setCfgState" carrying the current configuration whole and its generation; the host
    // services take the value given as the new configuration.
    dudoLayout::rpc::Cmd NewCfgCmd();
    void Issue(const dudoLayout::rpc::Cmd &cmd, const AbortSlot &abort, const DoneSlot &done);
    void SetCfgValue(const char *node, const dudo::Value &value, const AbortSlot &abort,
                     const DoneSlot &done);
    void OnCheckMissingFilesDone(dudoLayout::rpc::CmdImpl::Ref cmd, utf::string explanation,
                                 bool disksRW, AbortSlot abort, DoneSlot done);
    void BrowseForMissingFile(utf::string fileName, utf::string fileType, utf::string explanation,
                              bool disksRW, AbortSlot abort, DoneSlot done);
    int OnMissingFileChosen(DlgFileBrowser *browser, std::shared_ptr<bool> answered,
                            utf::string fileName, utf::string fileType, utf::string explanation,
                            bool disksRW, AbortSlot abort, DoneSlot done);

    void Watch(const char *node, bool subtree, sigc::signal<void> &signal);
    void OnStateChanged();
    void OnCfgVersionChanged();
    void OnHwVersionChanged();
    void OnVirtualHWChangeDone(AbortSlot abort, DoneSlot done);
    // The row of text in table; outside it a warning naming getter, and the first row.
    int Lookup(const char *getter, const utf::string &text,
               std::initializer_list<std::pair<const char *, int>> table);
    // A context on "rux/cfgState/val/" for the array walks.
    dudo::Ctx CfgValCtx();

    dudo::Ctx mCtx;
    utf::string mCfgPath;
    int mCfgVersion = -1;
    progress::ProgressVMStatusDUDO::Ref mBusyProgress;
    HardwareVersion mHardwareVersion{7, 1};
    utf::string mGuestOS;
    utf::string mName;
    // Emitted as the back-end goes: the conversations still waiting answer their callers.
    sigc::signal<void> mClosing;
};

}  // namespace cui
