// The guest side of a VM: what the guest and its tools can do and report, each change with
// its own signal, and the commands sent into the guest. Commands answer through a done and
// an abort slot whose order is part of each signature.
#pragma once

#include <sigc++/sigc++.h>

#include <list>
#include <set>
#include <utility>
#include <vector>

#include "cuiError.h"
#include "cuiGuestApp.h"
#include "cuiGuestAppMgr.h"
#include "cuiVMShared.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

class VMGuest : public sigc::trackable {
public:
    // Decoded from the tools' texts in this order; any other text is the "unknown" member.
    enum ToolsVersionStatus {
        TOOLS_VERSION_OK = 0,         // "ok"
        TOOLS_VERSION_UNMANAGED,      // "unmanaged"
        TOOLS_VERSION_NOT_AVAILABLE,  // "notAvailable"
        TOOLS_VERSION_NO_TOOLS,       // "noTools"
        TOOLS_VERSION_OLD_TOOLS,      // "oldTools"
        TOOLS_VERSION_UNKNOWN,        // "unknown"
    };
    enum ToolsRunningStatus {
        TOOLS_RUNNING = 0,             // "running"
        TOOLS_NOT_RUNNING,             // "notRunning"
        TOOLS_SCRIPT_EXECUTING,        // "scriptExecuting"
        TOOLS_RUNNING_STATUS_UNKNOWN,  // "unknown"
    };
    enum ToolsInstallResult {
        TOOLS_INSTALL_FAILURE = 0,  // "failure"
        TOOLS_INSTALL_SUCCESS,      // "success"
        TOOLS_INSTALL_UNKNOWN,      // "unknown"
    };

    // Column then row of one host desktop in the host's grid of desktops.
    using DesktopPosition = std::pair<int32, int32>;

    using MoveResizeDoneSlot = sigc::slot<void, int, int, int, int>;
    using WindowExecutableDoneSlot = sigc::slot<void, const utf::string &, const utf::string &>;
    using IconDataDoneSlot = sigc::slot<void, const std::vector<uint8> &>;
    using FileInfoDoneSlot = sigc::slot<void, const utf::string &, const GuestApp::IconList &>;
    using HandlersDoneSlot =
        sigc::slot<void, const GuestApp::FileHandlerList &, const GuestApp::URLHandlerList &>;
    using ExecInfoHashDoneSlot = sigc::slot<void, const utf::string &>;
    using LaunchMenuDoneSlot = sigc::slot<void, const std::list<GuestAppMgr::LaunchMenuItemData> &>;
    using CopyPasteDoneSlot = sigc::slot<void, int32, const std::vector<uint8> &>;

    // The clicks on a tray icon the notification area passes on.
    enum TrayIconClick {
        TRAY_ICON_LEFT_CLICK = 0,
        TRAY_ICON_LEFT_DOUBLE_CLICK = 1,
        TRAY_ICON_RIGHT_CLICK = 2,
    };

    virtual ~VMGuest();

    // The width (or height) of a display rectangle sent to the guest: high - low, 0 when high
    // is not beyond low, saturated at the largest 32-bit value.
    static int32 Extent(int32 low, int32 high)
    {
        if (high <= low) {
            return 0;
        }
        int64 extent = int64(high) - int64(low);
        return extent > 2147483647 ? int32(2147483647) : int32(extent);
    }

    // Capabilities and tools state, read on every call (GetCanSeamwork answers from the last
    // change it heard). A value that does not convert throws dudo::Error.
    virtual bool GetCanSetResolution() = 0;
    virtual bool GetCanSetDisplayTopology() = 0;
    virtual bool GetCanSetDisplayGlobalOffset() = 0;
    virtual bool GetCanDnD() = 0;
    virtual bool GetCanCopyPaste() = 0;
    virtual bool GetCanShellAction() = 0;
    virtual bool GetCanSeamwork() = 0;
    virtual bool GetCanSeamworkTaskbar() = 0;
    virtual bool GetCanSeamworkWorkArea() = 0;
    virtual bool GetCanSetHandler() = 0;
    virtual bool GetCanSetOutlookTempFolder() = 0;
    virtual bool GetCanSetFocusedWindow() = 0;
    virtual bool GetCanTrashFolder() = 0;
    // "browse" and "run"; false for any other action.
    virtual bool GetCanShellActionType(const utf::string &action) = 0;
    // Only "x-ombrix-share" depends on the guest; any other scheme is supported.
    virtual bool GetCanShellLocation(const utf::string &scheme) = 0;
    virtual bool GetCanTrayIcons() = 0;
    virtual bool GetCanGetExecInfoHash() = 0;
    virtual bool GetToolsInstallInitiated() = 0;
    virtual utf::string GetToolsCustomPath() = 0;
    virtual ToolsInstallResult GetToolsLastInstallStatus() = 0;
    // The VM process's numbers, returned as they stand.
    virtual int GetToolsInstallError() = 0;
    virtual int GetToolsInstallStatus() = 0;
    virtual ToolsVersionStatus GetToolsVersionStatus() = 0;
    virtual ToolsRunningStatus GetToolsRunningStatus() = 0;
    virtual bool GetToolsInstallerActive() = 0;
    virtual bool GetToolsDaemonRunning() = 0;
    virtual bool GetToolsUserProcRunning() = 0;
    virtual bool GetToolsUpgraderRunning() = 0;
    virtual int GetSupportDataStatus() = 0;
    // The address the guest reports; empty while it has reported none.
    virtual utf::string GetGuestIP() = 0;
    virtual unsigned GetDnDVersion() = 0;
    virtual unsigned GetCopyPasteVersion() = 0;

    // Display, clipboard and tools commands.
    virtual void SetCopyPasteData(const void *data, size_t size, int32 format, const DoneSlot &done,
                                  const AbortSlot &abort) = 0;
    virtual void GetCopyPasteData(const CopyPasteDoneSlot &done, const AbortSlot &abort) = 0;
    // initiated: an installation is under way, which this ends.
    virtual void ToggleToolsInstall(bool initiated, bool prompt, const utf::string &customPath,
                                    const AbortSlot &abort, const DoneSlot &done) = 0;
    // Success shows only in the guest's support-data status.
    virtual void CollectSupportData(const AbortSlot &abort) = 0;
    virtual void ResolutionSet(int32 width, int32 height, const AbortSlot &abort,
                               const DoneSlot &done) = 0;
    virtual void SetDisplayTopology(const std::vector<Rect> &monitors, const AbortSlot &abort,
                                    const DoneSlot &done) = 0;

    // Seamwork window commands.
    virtual void UnminimizeSeamworkWindow(uint32 window, const AbortSlot &abort,
                                          const DoneSlot &done) = 0;
    virtual void GetGuestWindowExecutable(uint32 window, const WindowExecutableDoneSlot &done,
                                          const AbortSlot &abort) = 0;
    // Guest-host integration queries: the done slot comes first.
    virtual void GetGuestFileInfo(const utf::string &path, const FileInfoDoneSlot &done,
                                  const AbortSlot &abort) = 0;
    virtual void GetGuestHandlers(const utf::string &path, const HandlersDoneSlot &done,
                                  const AbortSlot &abort) = 0;
    virtual void GetExecInfoHash(const utf::string &execPath, const ExecInfoHashDoneSlot &done,
                                 const AbortSlot &abort) = 0;
    // The window's icon as PNG bytes, read in chunks.
    virtual void GetGuestIconData(uint32 window, int32 iconType, uint32 iconSize,
                                  const IconDataDoneSlot &done, const AbortSlot &abort) = 0;
    virtual void GetGuestLaunchMenu(const utf::string &key, int32 flags,
                                    const LaunchMenuDoneSlot &done, const AbortSlot &abort) = 0;
    // action is a name such as "run"; each location is a URI.
    virtual void GuestShellAction(const utf::string &action, const utf::string &targetURI,
                                  const std::vector<utf::string> &locations, const DoneSlot &done,
                                  const AbortSlot &abort) = 0;
    virtual void OpenGuestFile(const utf::string &fileName, const DoneSlot &done,
                               const AbortSlot &abort) = 0;
    virtual void SetGuestFileHandler(const GuestApp::FileHandler &handler, const DoneSlot &done,
                                     const AbortSlot &abort) = 0;
    virtual void RestoreDefaultGuestFileHandler(const GuestApp::FileHandler &handler,
                                                const DoneSlot &done, const AbortSlot &abort) = 0;
    virtual void SetGuestURLHandler(const GuestApp::URLHandler &handler, const DoneSlot &done,
                                    const AbortSlot &abort) = 0;
    virtual void RestoreDefaultGuestURLHandler(const utf::string &scheme, const DoneSlot &done,
                                               const AbortSlot &abort) = 0;
    // From here on the abort slot comes first.
    virtual void SetOutlookTempFolder(const utf::string &path, const AbortSlot &abort,
                                      const DoneSlot &done) = 0;
    virtual void RestoreOutlookTempFolder(const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void SetFocusedWindow(uint32 windowId, const AbortSlot &abort,
                                  const DoneSlot &done) = 0;
    virtual void OpenTrashFolder(const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void EmptyTrashFolder(const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void GetTrashFolderIcon(const AbortSlot &abort, const IconDataDoneSlot &done) = 0;
    virtual void TrayIconStartUpdates(const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void TrayIconStopUpdates(const AbortSlot &abort, const DoneSlot &done) = 0;
    // Another click value is a caller's error.
    virtual void TrayIconSendEvent(const utf::string &iconID, TrayIconClick click, int32 x, int32 y,
                                   const AbortSlot &abort, const DoneSlot &done) = 0;
    // A tray icon's image (PNG), tooltip and blacklist key; empty for a key not announced.
    virtual std::vector<uint8> GetTrayIconPNGData(const utf::string &key) = 0;
    virtual utf::string GetTrayIconTooltip(const utf::string &key) = 0;
    virtual utf::string GetTrayIconBlacklistKey(const utf::string &key) = 0;
    // The notification area's names for the four tray-icon calls above.
    void StartTrayIconUpdates(const AbortSlot &abort, const DoneSlot &done)
    {
        TrayIconStartUpdates(abort, done);
    }
    void StopTrayIconUpdates(const AbortSlot &abort, const DoneSlot &done)
    {
        TrayIconStopUpdates(abort, done);
    }
    void SendTrayIconEvent(const utf::string &iconID, TrayIconClick click, int32 x, int32 y,
                           const AbortSlot &abort, const DoneSlot &done)
    {
        TrayIconSendEvent(iconID, click, x, y, abort, done);
    }
    std::vector<uint8> GetTrayIconPNG(const utf::string &key) { return GetTrayIconPNGData(key); }
    virtual void SetSeamworkTopWindowGroup(const std::list<uint32> &windows, const AbortSlot &abort,
                                           const DoneSlot &done) = 0;
    virtual void EjectCDROM(int32 hostCDROMNumber, const AbortSlot &abort,
                            const DoneSlot &done) = 0;
    virtual void MinimizeSeamworkWindow(uint32 window, const AbortSlot &abort,
                                        const DoneSlot &done) = 0;
    virtual void MaximizeSeamworkWindow(uint32 window, const AbortSlot &abort,
                                        const DoneSlot &done) = 0;
    virtual void UnmaximizeSeamworkWindow(uint32 window, const AbortSlot &abort,
                                          const DoneSlot &done) = 0;
    virtual void CloseSeamworkWindow(uint32 window, const AbortSlot &abort,
                                     const DoneSlot &done) = 0;
    // done receives the geometry the guest applied.
    virtual void MoveResizeSeamworkWindow(uint32 window, int32 x, int32 y, int32 width,
                                          int32 height, const AbortSlot &abort,
                                          const MoveResizeDoneSlot &done) = 0;
    virtual void SetSeamworkDesktopWorkAreas(const std::vector<Rect> &workAreas,
                                             const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void SetSeamworkDesktopConfig(const std::list<DesktopPosition> &positions,
                                          uint32 activeDesktop, const AbortSlot &abort,
                                          const DoneSlot &done) = 0;
    virtual void SetSeamworkActiveDesktop(uint32 desktopId, const AbortSlot &abort,
                                          const DoneSlot &done) = 0;
    virtual void SetSeamworkWindowDesktop(uint32 windowId, uint32 desktopId, const AbortSlot &abort,
                                          const DoneSlot &done) = 0;

    // Whether the next power-on enters the firmware setup, as a configuration change.
    virtual void SetForceSetupOnce(bool forceSetupOnce, const AbortSlot &abort,
                                   const DoneSlot &done) = 0;
    virtual bool GetForceSetupOnce() = 0;
    virtual bool GetAllowWirelessDialog() = 0;
    virtual bool GetTrashFolderEmpty() = 0;

    sigc::signal<void> resolutionSetChanged;
    sigc::signal<void> displayTopologySetChanged;
    sigc::signal<void> displayGlobalOffsetChanged;
    sigc::signal<void> dndCapableChanged;
    sigc::signal<void> copyPasteCapableChanged;
    sigc::signal<void> shellActionCapableChanged;
    sigc::signal<void> seamworkCapableChanged;
    sigc::signal<void> seamworkTaskbarCapableChanged;
    sigc::signal<void> seamworkWorkAreaCapableChanged;
    sigc::signal<void> setHandlerCapableChanged;
    sigc::signal<void> setOutlookTempFolderCapableChanged;
    sigc::signal<void> setFocusedWindowCapableChanged;
    sigc::signal<void> trashFolderCapableChanged;
    sigc::signal<void> shellActionBrowseCapableChanged;
    sigc::signal<void> shellActionRunCapableChanged;
    sigc::signal<void> trayIconsCapableChanged;
    sigc::signal<void> execInfoHashCapableChanged;
    sigc::signal<void> toolsInstallStateChanged;
    sigc::signal<void> toolsCustomPathChanged;
    sigc::signal<void> toolsLastInstallStatusChanged;
    sigc::signal<void> toolsInstallErrorChanged;
    sigc::signal<void> toolsInstallStatusChanged;
    sigc::signal<void> toolsVersionStatusChanged;
    sigc::signal<void> toolsRunningStatusChanged;
    sigc::signal<void> toolsInstallerActiveChanged;
    sigc::signal<void> toolsDaemonRunningChanged;
    sigc::signal<void> toolsUserProcRunningChanged;
    sigc::signal<void> toolsUpgraderRunningChanged;
    sigc::signal<void> guestIPChanged;
    sigc::signal<void> dndVersionChanged;
    sigc::signal<void> copyPasteVersionChanged;
    sigc::signal<void> wirelessIconClicked;
    sigc::signal<void, const ShellAction &, const std::list<utf::string> &> hostShellAction;
    sigc::signal<void, const std::set<utf::string> &> launchMenuChanged;
    sigc::signal<void> trashFolderChanged;
    sigc::signal<void, const utf::string &> trayIconChanged;
};

}  // namespace cui
