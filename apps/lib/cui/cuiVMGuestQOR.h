// The guest side of a VM on a remote server. The server tells whether the guest can take a
// screen resolution and a display topology ("capability"), whether the tools installer is
// mounted ("runtime"), and the tools status and address ("guest"); those three commands run
// as server calls. Every other query answers a fixed value and every other command fails at
// once as not supported.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMGuest.h"
#include "utfString.h"

#include <glibmm/object.h>

namespace cui {

class VMGuestQOR : public VMGuest {
public:
    // remoteVM: the VM's managed object, held for the back-end's life.
    explicit VMGuestQOR(const Glib::RefPtr<Glib::Object> &remoteVM);
    ~VMGuestQOR() override;

    // The server's "toolsStatus" as a tools version status; the unknown member for a value
    // outside 0-3.
    static ToolsVersionStatus VersionStatusOf(int toolsStatus);

    // False while the session is not connected; true for a server older than qor25 2.5.
    bool GetCanSetResolution() override;
    bool GetCanSetDisplayTopology() override;
    bool GetCanSetDisplayGlobalOffset() override { return false; }
    bool GetCanDnD() override { return false; }
    bool GetCanCopyPaste() override { return false; }
    bool GetCanShellAction() override { return false; }
    bool GetCanSeamwork() override { return false; }
    bool GetCanSeamworkTaskbar() override { return false; }
    bool GetCanSeamworkWorkArea() override { return false; }
    bool GetCanSetHandler() override { return false; }
    bool GetCanSetOutlookTempFolder() override { return false; }
    bool GetCanSetFocusedWindow() override { return false; }
    bool GetCanTrashFolder() override { return false; }
    bool GetCanShellActionType(const utf::string &) override { return false; }
    bool GetCanShellLocation(const utf::string &) override { return false; }
    bool GetCanTrayIcons() override { return false; }
    bool GetCanGetExecInfoHash() override { return false; }
    bool GetToolsInstallInitiated() override;
    utf::string GetToolsCustomPath() override { return utf::string(); }
    ToolsInstallResult GetToolsLastInstallStatus() override { return TOOLS_INSTALL_UNKNOWN; }
    int GetToolsInstallError() override { return 0; }
    int GetToolsInstallStatus() override { return 0; }
    // The unknown member while the server sends no guest information.
    ToolsVersionStatus GetToolsVersionStatus() override;
    ToolsRunningStatus GetToolsRunningStatus() override { return TOOLS_RUNNING_STATUS_UNKNOWN; }
    bool GetToolsInstallerActive() override { return false; }
    bool GetToolsDaemonRunning() override { return false; }
    bool GetToolsUserProcRunning() override { return false; }
    bool GetToolsUpgraderRunning() override { return false; }
    int GetSupportDataStatus() override { return 100; }
    utf::string GetGuestIP() override;
    unsigned GetDnDVersion() override { return 0; }
    unsigned GetCopyPasteVersion() override { return 0; }

    // Copy/paste is not offered for a remote VM: both abort as not supported.
    void SetCopyPasteData(const void *data, size_t size, int32 format, const DoneSlot &done,
                          const AbortSlot &abort) override;
    void GetCopyPasteData(const CopyPasteDoneSlot &done, const AbortSlot &abort) override;
    // Mounts (initiated false) or unmounts the installer; a custom path aborts as not
    // supported, before any request.
    void ToggleToolsInstall(bool initiated, bool prompt, const utf::string &customPath,
                            const AbortSlot &abort, const DoneSlot &done) override;
    void CollectSupportData(const AbortSlot &abort) override;
    void ResolutionSet(int32 width, int32 height, const AbortSlot &abort,
                       const DoneSlot &done) override;
    void SetDisplayTopology(const std::vector<Rect> &monitors, const AbortSlot &abort,
                            const DoneSlot &done) override;

    // Every command below aborts at once as not supported.
    void UnminimizeSeamworkWindow(uint32 window, const AbortSlot &abort,
                                  const DoneSlot &done) override;
    void GetGuestWindowExecutable(uint32 window, const WindowExecutableDoneSlot &done,
                                  const AbortSlot &abort) override;
    void GetGuestFileInfo(const utf::string &path, const FileInfoDoneSlot &done,
                          const AbortSlot &abort) override;
    void GetGuestHandlers(const utf::string &path, const HandlersDoneSlot &done,
                          const AbortSlot &abort) override;
    void GetExecInfoHash(const utf::string &execPath, const ExecInfoHashDoneSlot &done,
                         const AbortSlot &abort) override;
    void GetGuestIconData(uint32 window, int32 iconType, uint32 iconSize,
                          const IconDataDoneSlot &done, const AbortSlot &abort) override;
    void GetGuestLaunchMenu(const utf::string &key, int32 flags, const LaunchMenuDoneSlot &done,
                            const AbortSlot &abort) override;
    void GuestShellAction(const utf::string &action, const utf::string &targetURI,
                          const std::vector<utf::string> &locations, const DoneSlot &done,
                          const AbortSlot &abort) override;
    void OpenGuestFile(const utf::string &fileName, const DoneSlot &done,
                       const AbortSlot &abort) override;
    void SetGuestFileHandler(const GuestApp::FileHandler &handler, const DoneSlot &done,
                             const AbortSlot &abort) override;
    void RestoreDefaultGuestFileHandler(const GuestApp::FileHandler &handler, const DoneSlot &done,
                                        const AbortSlot &abort) override;
    void SetGuestURLHandler(const GuestApp::URLHandler &handler, const DoneSlot &done,
                            const AbortSlot &abort) override;
    void RestoreDefaultGuestURLHandler(const utf::string &scheme, const DoneSlot &done,
                                       const AbortSlot &abort) override;
    void SetOutlookTempFolder(const utf::string &path, const AbortSlot &abort,
                              const DoneSlot &done) override;
    void RestoreOutlookTempFolder(const AbortSlot &abort, const DoneSlot &done) override;
    void SetFocusedWindow(uint32 windowId, const AbortSlot &abort, const DoneSlot &done) override;
    void OpenTrashFolder(const AbortSlot &abort, const DoneSlot &done) override;
    void EmptyTrashFolder(const AbortSlot &abort, const DoneSlot &done) override;
    void GetTrashFolderIcon(const AbortSlot &abort, const IconDataDoneSlot &done) override;
    void TrayIconStartUpdates(const AbortSlot &abort, const DoneSlot &done) override;
    void TrayIconStopUpdates(const AbortSlot &abort, const DoneSlot &done) override;
    void TrayIconSendEvent(const utf::string &iconID, TrayIconClick click, int32 x, int32 y,
                           const AbortSlot &abort, const DoneSlot &done) override;
    std::vector<uint8> GetTrayIconPNGData(const utf::string &) override { return {}; }
    utf::string GetTrayIconTooltip(const utf::string &) override { return utf::string(); }
    utf::string GetTrayIconBlacklistKey(const utf::string &) override { return utf::string(); }
    void SetSeamworkTopWindowGroup(const std::list<uint32> &windows, const AbortSlot &abort,
                                   const DoneSlot &done) override;
    void EjectCDROM(int32 hostCDROMNumber, const AbortSlot &abort, const DoneSlot &done) override;
    void MinimizeSeamworkWindow(uint32 window, const AbortSlot &abort,
                                const DoneSlot &done) override;
    void MaximizeSeamworkWindow(uint32 window, const AbortSlot &abort,
                                const DoneSlot &done) override;
    void UnmaximizeSeamworkWindow(uint32 window, const AbortSlot &abort,
                                  const DoneSlot &done) override;
    void CloseSeamworkWindow(uint32 window, const AbortSlot &abort, const DoneSlot &done) override;
    void MoveResizeSeamworkWindow(uint32 window, int32 x, int32 y, int32 width, int32 height,
                                  const AbortSlot &abort, const MoveResizeDoneSlot &done) override;
    void SetSeamworkDesktopWorkAreas(const std::vector<Rect> &workAreas, const AbortSlot &abort,
                                     const DoneSlot &done) override;
    void SetSeamworkDesktopConfig(const std::list<DesktopPosition> &positions, uint32 activeDesktop,
                                  const AbortSlot &abort, const DoneSlot &done) override;
    void SetSeamworkActiveDesktop(uint32 desktopId, const AbortSlot &abort,
                                  const DoneSlot &done) override;
    void SetSeamworkWindowDesktop(uint32 windowId, uint32 desktopId, const AbortSlot &abort,
                                  const DoneSlot &done) override;
    // No server call behind it: aborts as not supported.
    void SetForceSetupOnce(bool forceSetupOnce, const AbortSlot &abort,
                           const DoneSlot &done) override;
    bool GetForceSetupOnce() override { return false; }
    bool GetAllowWirelessDialog() override { return false; }
    bool GetTrashFolderEmpty() override { return true; }

private:
    void OnCapabilityChanged();
    void OnGuestChanged();
    void OnRuntimeChanged();

    Glib::RefPtr<Glib::Object> mVM;
    Glib::RefPtr<Glib::Object> mCapability;
    Glib::RefPtr<Glib::Object> mGuest;
    Glib::RefPtr<Glib::Object> mRuntime;
};

}  // namespace cui
