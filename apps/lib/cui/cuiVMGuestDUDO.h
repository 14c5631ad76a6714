// The guest side of a VM of the local host services: state read and watched in the VM's DUDO
// tree, commands written as DUDO commands below it.
#pragma once

#include <map>
#include <memory>

#include "cuiDudoFallbackReader.h"
#include "cuiVMGuest.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class VMGuestDUDO : public VMGuest {
public:
    using CfgPathSlot = sigc::slot<utf::string>;

    // The icon bytes one chunk command asks for.
    static constexpr uint32 ICON_CHUNK_LENGTH = 32768;
    // The largest icon a guest may announce.
    static constexpr uint32 ICON_MAX_LENGTH = 16 * 1024 * 1024;

    // Watches below vmPath through a clone of vmCtx; throws dudo::Error when it cannot.
    // cfgPath names the VM's configuration file, the only file a tools manifest updates.
    VMGuestDUDO(const dudo::Ctx &vmCtx, const utf::string &vmPath,
                const CfgPathSlot &cfgPath = CfgPathSlot());
    ~VMGuestDUDO() override;

    bool GetCanSetResolution() override;
    bool GetCanSetDisplayTopology() override;
    bool GetCanSetDisplayGlobalOffset() override;
    bool GetCanDnD() override;
    bool GetCanCopyPaste() override;
    bool GetCanShellAction() override;
    bool GetCanSeamwork() override;
    bool GetCanSeamworkTaskbar() override;
    bool GetCanSeamworkWorkArea() override;
    bool GetCanSetHandler() override;
    bool GetCanSetOutlookTempFolder() override;
    bool GetCanSetFocusedWindow() override;
    bool GetCanTrashFolder() override;
    bool GetCanShellActionType(const utf::string &action) override;
    bool GetCanShellLocation(const utf::string &scheme) override;
    bool GetCanTrayIcons() override;
    bool GetCanGetExecInfoHash() override;
    bool GetToolsInstallInitiated() override;
    utf::string GetToolsCustomPath() override;
    ToolsInstallResult GetToolsLastInstallStatus() override;
    int GetToolsInstallError() override;
    int GetToolsInstallStatus() override;
    ToolsVersionStatus GetToolsVersionStatus() override;
    ToolsRunningStatus GetToolsRunningStatus() override;
    bool GetToolsInstallerActive() override;
    bool GetToolsDaemonRunning() override;
    bool GetToolsUserProcRunning() override;
    bool GetToolsUpgraderRunning() override;
    int GetSupportDataStatus() override;
    utf::string GetGuestIP() override;
    unsigned GetDnDVersion() override;
    unsigned GetCopyPasteVersion() override;

    void SetCopyPasteData(const void *data, size_t size, int32 format, const DoneSlot &done,
                          const AbortSlot &abort) override;
    void GetCopyPasteData(const CopyPasteDoneSlot &done, const AbortSlot &abort) override;
    void ToggleToolsInstall(bool initiated, bool prompt, const utf::string &customPath,
                            const AbortSlot &abort, const DoneSlot &done) override;
    void CollectSupportData(const AbortSlot &abort) override;
    void ResolutionSet(int32 width, int32 height, const AbortSlot &abort,
                       const DoneSlot &done) override;
    void SetDisplayTopology(const std::vector<Rect> &monitors, const AbortSlot &abort,
                            const DoneSlot &done) override;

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
    std::vector<uint8> GetTrayIconPNGData(const utf::string &key) override;
    utf::string GetTrayIconTooltip(const utf::string &key) override;
    utf::string GetTrayIconBlacklistKey(const utf::string &key) override;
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

    void SetForceSetupOnce(bool forceSetupOnce, const AbortSlot &abort,
                           const DoneSlot &done) override;
    bool GetForceSetupOnce() override;
    bool GetAllowWirelessDialog() override;
    bool GetTrashFolderEmpty() override;

    // One chunk of an icon read added to data (which never exceeds fullLength): complete,
    // more to ask for, or a fault named by *fault (too large, too much, an empty chunk).
    enum IconChunkStep { ICON_CHUNK_COMPLETE, ICON_CHUNK_MORE, ICON_CHUNK_FAULT };
    static IconChunkStep AppendIconChunk(std::vector<uint8> *data, const std::vector<uint8> &chunk,
                                         uint32 fullLength, const char **fault);

    // Readers of the integration queries' results below out (a context whose current path is
    // the command's out node). A node that is missing or does not convert throws dudo::Error;
    // a launch entry whose key is no path throws cui::Error.
    static std::list<GuestAppMgr::LaunchMenuItemData> ReadLaunchMenu(const dudo::Ctx &out);
    static void ReadHandlers(const dudo::Ctx &out, GuestApp::FileHandlerList *fileHandlers,
                             GuestApp::URLHandlerList *urlHandlers);
    // Only icons of exactly width * height * 4 bytes are kept.
    static GuestApp::IconList ReadFileInfo(const dudo::Ctx &out, utf::string *name);
    static int TrayIconEventToWire(TrayIconClick click);
    // A tray element's path: prefix, "#", its identifier in hex digits (within int), "/";
    // rest receives what follows.
    static bool ParseTrayIconPath(const utf::string &prefix, const utf::string &path, int *id,
                                  utf::string *rest);
    // The clipboard reply below out: the format of the last element and the data of the last
    // one that has any; format 0 and no data without elements.
    static void ReadCopyPasteData(const dudo::Ctx &out, int32 *format, std::vector<uint8> *data);

protected:
    // The issuing steps every command shares: a new command on the array root (relative to
    // the VM path) with op, its arguments written by writeArgs, the done side connected by
    // connectDone, the abort side through the DUDO error adapter, then invoked. A dudo::Error
    // on the way reaches abort (cancelled false), logged first under logName when one is given.
    using CmdWriter = sigc::slot<void, const dudoLayout::rpc::Cmd &>;
    void IssueCmd(const char *root, const char *op, const char *logName, const CmdWriter &writeArgs,
                  const CmdWriter &connectDone, const AbortSlot &abort);
    void IssueSeamworkCmd(const char *op, const char *logName, const CmdWriter &writeArgs,
                          const DoneSlot &done, const AbortSlot &abort);

    // The node below the VM path.
    dudo::ProxyContext Node(const char *path) const;
    // The getters' reads: a value that does not convert reads as the type's default (false,
    // 0, empty), logged once per node.
    bool ReadBool(const char *path) const;
    int ReadInt(const char *path) const;
    unsigned ReadUnsigned(const char *path) const;
    utf::string ReadText(const char *path) const;

    // The members of one icon read in progress; the back-end owns it until it answers.
    struct GuestIconDataRequest {
        uint32 window;
        int32 iconType;
        uint32 iconSize;
        std::vector<uint8> data;
        IconDataDoneSlot done;
        AbortSlot abort;
    };

private:
    void Watch(const char *path, sigc::signal<void> &signal);
    void WatchCall(const char *path, bool subtree, void (VMGuestDUDO::*handler)());

    void OnSeamworkCapabilityChanged();
    void OnCopyPasteVersionChanged();
    void OnWirelessIconClicked();
    void OnManifestDataChanged();
    void OnHostShellActions();
    void OnLaunchMenuChanged();
    void OnTrashFolderChanged();

    // The integration commands: done connected by connectDone; a DUDO error while issuing
    // reaches abort, logged under logName when one is given.
    void IssueGhiQuery(const char *op, const char *logName, const CmdWriter &writeArgs,
                       const CmdWriter &connectDone, const AbortSlot &abort);
    void IssueGhiCmd(const char *op, const char *logName, const CmdWriter &writeArgs,
                     const DoneSlot &done, const AbortSlot &abort);
    // Connects handler, a completion of this object, with the caller's slots.
    template <typename ResultSlot>
    CmdWriter ConnectResult(void (VMGuestDUDO::*handler)(dudoLayout::rpc::CmdImpl::Ref,
                                                         const ResultSlot &, const AbortSlot &),
                            const ResultSlot &done, const AbortSlot &abort);
    void OnGetLaunchHierarchyDone(dudoLayout::rpc::CmdImpl::Ref cmd, const LaunchMenuDoneSlot &done,
                                  const AbortSlot &abort);
    void OnGetGuestHandlersDone(dudoLayout::rpc::CmdImpl::Ref cmd, const HandlersDoneSlot &done,
                                const AbortSlot &abort);
    void OnGetGuestFileInfoDone(dudoLayout::rpc::CmdImpl::Ref cmd, const FileInfoDoneSlot &done,
                                const AbortSlot &abort);
    void OnGetTrashFolderIconDone(dudoLayout::rpc::CmdImpl::Ref cmd, const IconDataDoneSlot &done,
                                  const AbortSlot &abort);
    void OnGetExecInfoHashDone(dudoLayout::rpc::CmdImpl::Ref cmd, const ExecInfoHashDoneSlot &done,
                               const AbortSlot &abort);
    void StartTrayIconWatch(const DoneSlot &done);
    void OnTrayIconsChanged(DudoUpdateInfo *updates);
    void UpdateToNotificationAreaAction(const utf::string &prefix, const DudoUpdateInfo *record,
                                        std::map<int, int> *actions);
    utf::string GetTrayIconKey(const utf::string &itemPath);
    void OnGetCopyPasteDataDone(dudoLayout::rpc::CmdImpl::Ref cmd, const CopyPasteDoneSlot &done,
                                const AbortSlot &abort);

    void OnMoveResizeSeamworkWindowDone(dudoLayout::rpc::CmdImpl::Ref cmd,
                                        const MoveResizeDoneSlot &done, const AbortSlot &abort);
    void OnGetGuestWindowExecutableDone(dudoLayout::rpc::CmdImpl::Ref cmd,
                                        const WindowExecutableDoneSlot &done,
                                        const AbortSlot &abort);
    void GetGuestIconDataChunk(GuestIconDataRequest *request);
    void OnGetGuestIconDataChunkDone(dudoLayout::rpc::CmdImpl::Ref cmd,
                                     GuestIconDataRequest *request);
    void OnGetGuestIconDataAbort(bool cancelled, const Error &error, GuestIconDataRequest *request);

    dudo::Ctx mCtx;
    mutable DudoFallbackReader mReads{"VMGuestDUDO"};
    bool mSeamworkCapable = false;
    // Tray-icon key to the absolute path of its element.
    std::map<utf::string, utf::string> mTrayIcons;
    bool mTrayIconsWatched = false;
    CfgPathSlot mCfgPath;
    // The copy/paste capability as last heard, so that only a flip raises its signal.
    bool mCopyPasteCapable = false;
    std::map<GuestIconDataRequest *, std::unique_ptr<GuestIconDataRequest>> mIconRequests;
};

}  // namespace cui
