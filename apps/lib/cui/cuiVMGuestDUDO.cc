/*
 * Presents the guest side of a VM on top of its DUDO tree. The constructor points a private
 * context at the VM path and registers watches that turn node changes into signals, while the
 * getters mostly read their node at the moment of the call. Commands mostly pass through IssueCmd,
 * which writes the arguments, connects the caller's slots and invokes. Replies that carry values
 * return through On...Done handlers, which decode everything first and then answer either done or
 * abort. Icon reads span several commands, and their state lives in mIconRequests until the read
 * ends.
 */
#include "cuiVMGuestDUDO.h"

#include "cuiCopyPasteRpcV2.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiText.h"
#include "cuiVMStatusDUDO.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "dudoLayoutReq.h"
#include "log.h"
#include "toolsversion.h"

namespace cui {

namespace {

// Command roots are relative to the VM path; IssueCmd makes them absolute through mCtx.
const char kSeamworkCmd[] = "rux/seamwork/cmd/##/";
const char kMksCmd[] = "mks/cmd/##/";

// For commands whose reply carries nothing the caller needs: sigc::hide drops the command that
// mDoneSignal passes, because a DoneSlot takes no argument. The slot is captured by value, so the
// returned writer does not depend on the caller's reference.
sigc::slot<void, const dudoLayout::rpc::Cmd &> ConnectDone(const DoneSlot &done)
{
    return [done](const dudoLayout::rpc::Cmd &cmd) { cmd->mDoneSignal.connect(sigc::hide(done)); };
}
// Shared by the watch registration and the code that reads the node again when the watch fires, so
// both must keep naming the same node.
const char kCopyPasteVersion[] = "rux/copypaste/cap/copyPasteGuestVersion/";
const char kSeamworkCapability[] = "guest/caps/seamworkFeatures/seamwork/";
const char kManifest[] = "guest/guestInfo/toolsManifestInfo/";

// The index of text in tags; the last index (the "unknown" member) for any other text.
int Decode(const utf::string &text, std::initializer_list<const char *> tags)
{
    // With {"failure", "success", "unknown"}, "success" gives 1. A text that matches nothing runs
    // index up to 3 and gives 2, the last tag; the empty text of an unreadable node ends there
    // too. Callers cast the result to an enum, so the tags must stand in the enum's order.
    int index = 0;
    for (const char *tag : tags) {
        if (text == tag) {
            return index;
        }
        index++;
    }
    return index - 1;
}

// The argument that the single-window commands share. The window comes last so that sigc::bind can
// fix it and leave a slot taking only the command, which is what CmdWriter expects.
void WriteWindow(const dudoLayout::rpc::Cmd &cmd, uint32 window)
{
    cmd.In("window/") = unsigned(window);
}

}  // namespace

// The base class destructor has its one definition here, next to this back-end; a second one
// elsewhere would break the link.
VMGuest::~VMGuest() = default;

// The clone lets this object set its own current path without moving the caller's context. All
// relative paths used below depend on that path being set before the first Node call.
VMGuestDUDO::VMGuestDUDO(const dudo::Ctx &vmCtx, const utf::string &vmPath,
                         const CfgPathSlot &cfgPath)
    : mCtx(vmCtx->Clone(9)), mCfgPath(cfgPath)
{
    mCtx->SetCurrentPath(vmPath);
    // Seeds the remembered answer before the watch is registered, so the first version change is
    // compared with the real state. An error here is not fatal and leaves the default false,
    // whereas one from the registrations below leaves the constructor.
    try {
        mCopyPasteCapable = int(Node(kCopyPasteVersion)) > 0;
    } catch (const dudo::Error &) {
        // No version yet: not capable.
    }
    // Plain watches pass the change on as a signal without a value; listeners call the matching
    // getter for the new state. Nodes that need a comparison or a check before anything is raised
    // go through WatchCall instead.
    Watch("guest/caps/resolutionSet/", resolutionSetChanged);
    Watch("guest/caps/displayTopologySet/", displayTopologySetChanged);
    Watch("guest/caps/displayGlobalOffset/", displayGlobalOffsetChanged);
    Watch("rux/dnd/cap/guestCapable/", dndCapableChanged);
    Watch("rux/dnd/cap/dndGuestVersion/", dndVersionChanged);
    WatchCall(kCopyPasteVersion, false, &VMGuestDUDO::OnCopyPasteVersionChanged);
    Watch("guest/caps/ghiFeatures/cmdShellAction/", shellActionCapableChanged);
    WatchCall(kSeamworkCapability, false, &VMGuestDUDO::OnSeamworkCapabilityChanged);
    Watch("guest/caps/seamworkFeatures/taskbar/", seamworkTaskbarCapableChanged);
    Watch("guest/caps/ghiFeatures/trayIcons/", trayIconsCapableChanged);
    Watch("guest/caps/seamworkFeatures/workarea/", seamworkWorkAreaCapableChanged);
    Watch("guest/caps/ghiFeatures/setHandler/", setHandlerCapableChanged);
    Watch("guest/caps/ghiFeatures/setOutlookTempFolder/", setOutlookTempFolderCapableChanged);
    Watch("guest/caps/ghiFeatures/trashFolder/", trashFolderCapableChanged);
    Watch("guest/caps/ghiFeatures/shellActionBrowse/", shellActionBrowseCapableChanged);
    Watch("guest/caps/ghiFeatures/shellActionRun/", shellActionRunCapableChanged);
    Watch("guest/caps/ghiFeatures/setFocusedWindow/", setFocusedWindowCapableChanged);
    Watch("guest/caps/ghiFeatures/getExecInfoHash/", execInfoHashCapableChanged);
    Watch("rux/guestTools/installState/val/", toolsInstallStateChanged);
    Watch("rux/guestTools/customPath/", toolsCustomPathChanged);
    Watch("rux/guestTools/lastInstallStatus/", toolsLastInstallStatusChanged);
    Watch("rux/guestTools/installError/", toolsInstallErrorChanged);
    Watch("rux/guestTools/installStatus/", toolsInstallStatusChanged);
    Watch("rux/guestTools/versionStatus/", toolsVersionStatusChanged);
    Watch("rux/guestTools/runningStatus/", toolsRunningStatusChanged);
    Watch("rux/guestTools/installerActive/", toolsInstallerActiveChanged);
    Watch("rux/guestTools/toolsAppsRunning/daemon/", toolsDaemonRunningChanged);
    Watch("rux/guestTools/toolsAppsRunning/userProc/", toolsUserProcRunningChanged);
    Watch("rux/guestTools/toolsAppsRunning/upgrader/", toolsUpgraderRunningChanged);
    Watch("guest/guestInfo/config/ip/", guestIPChanged);
    WatchCall("rux/wirelessIcon/iconClicked/", false, &VMGuestDUDO::OnWirelessIconClicked);
    // These registrations pass true for subtree, so a change below the node calls the handler as
    // well as a change of the node itself.
    WatchCall("rux/ghIntegration/hostShellActions", true, &VMGuestDUDO::OnHostShellActions);
    WatchCall("rux/ghIntegration/launchMenu/change", true, &VMGuestDUDO::OnLaunchMenuChanged);
    WatchCall("rux/ghIntegration/trashFolder/empty", true, &VMGuestDUDO::OnTrashFolderChanged);
    WatchCall(kManifest, true, &VMGuestDUDO::OnManifestDataChanged);
}

// Releasing the context ends every watch; outstanding icon reads go with their requests.
VMGuestDUDO::~VMGuestDUDO() = default;

// Resolves path against the VM path set in the constructor. The proxy reads when converted to a
// value and writes when assigned, and either may throw dudo::Error, so direct users need a try
// block; the Read helpers below give a default instead.
dudo::ProxyContext VMGuestDUDO::Node(const char *path) const
{
    return mCtx[path];
}

bool VMGuestDUDO::ReadBool(const char *path) const
{
    return mReads.Read(mCtx, path, false);
}

int VMGuestDUDO::ReadInt(const char *path) const
{
    return mReads.Read(mCtx, path, 0);
}

// The literal 0u makes this an unsigned read with an unsigned fallback; a plain 0 would have the
// type that ReadInt uses.
unsigned VMGuestDUDO::ReadUnsigned(const char *path) const
{
    return mReads.Read(mCtx, path, 0u);
}

utf::string VMGuestDUDO::ReadText(const char *path) const
{
    return mReads.Read(mCtx, path, utf::string());
}

// The signals are members of the base class, so they outlive mCtx, which is destroyed with the
// derived part. A watch therefore cannot emit into a signal that is already gone.
void VMGuestDUDO::Watch(const char *path, sigc::signal<void> &signal)
{
    Node(path).Register(signal.make_slot(), false);
}

void VMGuestDUDO::WatchCall(const char *path, bool subtree, void (VMGuestDUDO::*handler)())
{
    Node(path).Register(sigc::mem_fun(*this, handler), subtree);
}

// Raises the signal only when the value differs from the remembered one, so repeated writes of the
// same capability stay silent.
void VMGuestDUDO::OnSeamworkCapabilityChanged()
{
    bool capable = ReadBool(kSeamworkCapability);
    if (capable != mSeamworkCapable) {
        // Stored before the signal is emitted, because a listener that calls GetCanSeamwork gets
        // this flag and would otherwise see the old answer.
        mSeamworkCapable = capable;
        seamworkCapableChanged.emit();
    }
}

// One version signal per change; the capability signal only when the answer flips.
void VMGuestDUDO::OnCopyPasteVersionChanged()
{
    // A version going from 0 to 2 raises both signals, since the capability turns from false to
    // true. Going from 2 to 4 raises only the version signal.
    bool capable = GetCanCopyPaste();
    copyPasteVersionChanged.emit();
    if (capable != mCopyPasteCapable) {
        mCopyPasteCapable = capable;
        copyPasteCapableChanged.emit();
    }
}

void VMGuestDUDO::OnWirelessIconClicked()
{
    // The watch also fires when the node goes away; only a node that is set counts as a click.
    if (Node("rux/wirelessIcon/iconClicked/").IsSet()) {
        wirelessIconClicked.emit();
    }
}

// The guest names a configuration path too; the only file updated is the VM's own.
void VMGuestDUDO::OnManifestDataChanged()
{
    try {
        // The watch covers the whole subtree, so this runs for changes other than the buffer's
        // too. A missing buffer is an ordinary state and returns quietly, while a missing node
        // among those read below throws and is logged.
        if (!mCtx->IsSet(utf::string(kManifest) + "dataBuffer")) {
            return;
        }
        utf::string guestCfgPath = Node("guest/guestInfo/toolsManifestInfo/vmCfgPath");
        utf::string buffer = Node("guest/guestInfo/toolsManifestInfo/dataBuffer");
        unsigned size = Node("guest/guestInfo/toolsManifestInfo/dataSize");
        bool onInstall = Node("guest/guestInfo/toolsManifestInfo/onInstallEvent");
        // Acts only on an install event with a complete buffer: the announced size must equal the
        // length that was read. With dataSize 100 and a buffer of length 120, nothing is updated.
        if (!onInstall || guestCfgPath.empty() || buffer.empty() || size == 0 ||
            buffer.length() != size) {
            return;
        }
        // The slot is optional. Without it the path stays empty and the update below is skipped,
        // whatever path the guest sent.
        utf::string cfgPath = mCfgPath ? mCfgPath() : utf::string();
        // A mismatch is only logged. What is ignored is the guest's path, not the manifest, which
        // still goes to the path that mCfgPath gave.
        if (guestCfgPath != cfgPath) {
            Warning("%s: the guest's configuration path %s is not the VM's; ignored\n",
                    "OnManifestDataChanged", guestCfgPath.c_str());
        }
        if (!cfgPath.empty()) {
            ToolsVersion_UpdateManifestFromBuffer(cfgPath.c_str(), buffer.c_str());
        }
    } catch (const dudo::Error &error) {
        Warning("%s DUDO Error: %s\n", "OnManifestDataChanged", error.what());
    }
}

bool VMGuestDUDO::GetCanSetResolution()
{
    return ReadBool("guest/caps/resolutionSet/");
}

bool VMGuestDUDO::GetCanSetDisplayTopology()
{
    return ReadBool("guest/caps/displayTopologySet/");
}

bool VMGuestDUDO::GetCanSetDisplayGlobalOffset()
{
    return ReadBool("guest/caps/displayGlobalOffset/");
}

bool VMGuestDUDO::GetCanDnD()
{
    return ReadBool("rux/dnd/cap/guestCapable/");
}

// The capability is derived from the version: any number above 0 means yes, and a node that does
// not read gives 0 and so no.
bool VMGuestDUDO::GetCanCopyPaste()
{
    return ReadInt(kCopyPasteVersion) > 0;
}

bool VMGuestDUDO::GetCanShellAction()
{
    return ReadBool("guest/caps/ghiFeatures/cmdShellAction/");
}

// Answers from the flag that OnSeamworkCapabilityChanged keeps rather than from the node, so it
// agrees with the last seamworkCapableChanged signal.
bool VMGuestDUDO::GetCanSeamwork()
{
    return mSeamworkCapable;
}

bool VMGuestDUDO::GetCanSeamworkTaskbar()
{
    return ReadBool("guest/caps/seamworkFeatures/taskbar/");
}

bool VMGuestDUDO::GetCanSeamworkWorkArea()
{
    return ReadBool("guest/caps/seamworkFeatures/workarea/");
}

bool VMGuestDUDO::GetCanSetHandler()
{
    return ReadBool("guest/caps/ghiFeatures/setHandler/");
}

bool VMGuestDUDO::GetCanSetOutlookTempFolder()
{
    return ReadBool("guest/caps/ghiFeatures/setOutlookTempFolder/");
}

bool VMGuestDUDO::GetCanSetFocusedWindow()
{
    return ReadBool("guest/caps/ghiFeatures/setFocusedWindow/");
}

bool VMGuestDUDO::GetCanTrashFolder()
{
    return ReadBool("guest/caps/ghiFeatures/trashFolder/");
}

// The general shell action capability is a precondition: without it the specific nodes are not
// consulted. An action other than "browse" or "run" is refused.
bool VMGuestDUDO::GetCanShellActionType(const utf::string &action)
{
    if (!GetCanShellAction()) {
        return false;
    }
    if (action == "browse") {
        return ReadBool("guest/caps/ghiFeatures/shellActionBrowse/");
    }
    if (action == "run") {
        return ReadBool("guest/caps/ghiFeatures/shellActionRun/");
    }
    return false;
}

// Unlike action types, schemes are accepted by default once shell actions work; only the share
// scheme has a capability node of its own.
bool VMGuestDUDO::GetCanShellLocation(const utf::string &scheme)
{
    if (!GetCanShellAction()) {
        return false;
    }
    if (scheme == "x-ombrix-share") {
        return ReadBool("guest/caps/ghiFeatures/shellLocationHGFS/");
    }
    return true;
}

bool VMGuestDUDO::GetCanTrayIcons()
{
    return ReadBool("guest/caps/ghiFeatures/trayIcons/");
}

bool VMGuestDUDO::GetCanGetExecInfoHash()
{
    return ReadBool("guest/caps/ghiFeatures/getExecInfoHash/");
}

// True for the exact text "initiated" only; any other state, or a node that does not read, counts
// as not initiated.
bool VMGuestDUDO::GetToolsInstallInitiated()
{
    return ReadText("rux/guestTools/installState/val/") == "initiated";
}

utf::string VMGuestDUDO::GetToolsCustomPath()
{
    return ReadText("rux/guestTools/customPath/");
}

VMGuest::ToolsInstallResult VMGuestDUDO::GetToolsLastInstallStatus()
{
    // The position in the list is the enum value, so "failure" becomes 0 and "success" 1. Adding
    // or moving a tag means changing ToolsInstallResult in step.
    return ToolsInstallResult(
        Decode(ReadText("rux/guestTools/lastInstallStatus/"), {"failure", "success", "unknown"}));
}

int VMGuestDUDO::GetToolsInstallError()
{
    return ReadInt("rux/guestTools/installError/");
}

int VMGuestDUDO::GetToolsInstallStatus()
{
    return ReadInt("rux/guestTools/installStatus/");
}

VMGuest::ToolsVersionStatus VMGuestDUDO::GetToolsVersionStatus()
{
    // "oldTools" becomes 4, and an unreadable or new text becomes 5, the "unknown" entry. That
    // entry has to stay last, since Decode falls back to the last index.
    return ToolsVersionStatus(
        Decode(ReadText("rux/guestTools/versionStatus/"),
               {"ok", "unmanaged", "notAvailable", "noTools", "oldTools", "unknown"}));
}

VMGuest::ToolsRunningStatus VMGuestDUDO::GetToolsRunningStatus()
{
    return ToolsRunningStatus(Decode(ReadText("rux/guestTools/runningStatus/"),
                                     {"running", "notRunning", "scriptExecuting", "unknown"}));
}

bool VMGuestDUDO::GetToolsInstallerActive()
{
    return ReadBool("rux/guestTools/installerActive/");
}

bool VMGuestDUDO::GetToolsDaemonRunning()
{
    return ReadBool("rux/guestTools/toolsAppsRunning/daemon/");
}

bool VMGuestDUDO::GetToolsUserProcRunning()
{
    return ReadBool("rux/guestTools/toolsAppsRunning/userProc/");
}

bool VMGuestDUDO::GetToolsUpgraderRunning()
{
    return ReadBool("rux/guestTools/toolsAppsRunning/upgrader/");
}

int VMGuestDUDO::GetSupportDataStatus()
{
    return ReadInt("rux/guestTools/vmsupport/gStatus/");
}

utf::string VMGuestDUDO::GetGuestIP()
{
    return ReadText("guest/guestInfo/config/ip/");
}

// A version node that does not read gives 0, so callers cannot tell it from a guest that reports
// version 0.
unsigned VMGuestDUDO::GetDnDVersion()
{
    return ReadUnsigned("rux/dnd/cap/dndGuestVersion");
}

unsigned VMGuestDUDO::GetCopyPasteVersion()
{
    return ReadUnsigned("rux/copypaste/cap/copyPasteGuestVersion");
}

// The host services take a configuration change whole, so the current configuration goes
// with it.
void VMGuestDUDO::SetForceSetupOnce(bool forceSetupOnce, const AbortSlot &abort,
                                    const DoneSlot &done)
{
    // Both slots are connected before Invoke, so no answer can arrive unheard. A failure while
    // building the command goes to abort with cancelled false, as in IssueCmd.
    try {
        dudoLayout::rpc::Cmd cmd = NewSetCfgStateCmd(mCtx);
        cmd.In("val/bios/forceSetupOnce/") = forceSetupOnce;
        cmd->ConnectDone(done);
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

// The value the configuration change of SetForceSetupOnce writes, under the configuration's
// values.
bool VMGuestDUDO::GetForceSetupOnce()
{
    return ReadBool("rux/cfgState/val/bios/forceSetupOnce/");
}

bool VMGuestDUDO::GetAllowWirelessDialog()
{
    return ReadBool("rux/cfgState/val/opt/allowWirelessDialog/");
}

bool VMGuestDUDO::GetTrashFolderEmpty()
{
    return ReadBool("rux/ghIntegration/trashFolder/empty");
}

// The caller's abort may run before this returns, because an error while creating, writing,
// connecting or invoking is reported from the catch block. Code after a call must therefore not
// rely on state that its abort slot destroys. Only dudo::Error is caught; other exceptions pass
// through to the caller.
void VMGuestDUDO::IssueCmd(const char *root, const char *op, const char *logName,
                           const CmdWriter &writeArgs, const CmdWriter &connectDone,
                           const AbortSlot &abort)
{
    try {
        dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(mCtx->GetAbsPath(root), op);
        // Runs during this call, which is why callers may let their writers capture local
        // variables and parameters by reference.
        writeArgs(cmd);
        // The done and error sides must both be connected before Invoke, or a quick answer could
        // be missed.
        connectDone(cmd);
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &error) {
        // A null logName means the failure is reported through abort alone.
        if (logName != nullptr) {
            Warning("%s: Exception when invoking DUDO cmd: %s\n", logName, error.what());
        }
        CallAbort(abort, false, error);
    }
}

// For seamwork commands whose reply carries no values. Those that return something, such as
// moveResizeWindow, call IssueCmd with their own connector so that the handler receives the
// command.
void VMGuestDUDO::IssueSeamworkCmd(const char *op, const char *logName, const CmdWriter &writeArgs,
                                   const DoneSlot &done, const AbortSlot &abort)
{
    IssueCmd(
        kSeamworkCmd, op, logName, writeArgs,
        [done](const dudoLayout::rpc::Cmd &cmd) { cmd->mDoneSignal.connect(sigc::hide(done)); },
        abort);
}

void VMGuestDUDO::SetSeamworkDesktopWorkAreas(const std::vector<Rect> &workAreas,
                                              const AbortSlot &abort, const DoneSlot &done)
{
    auto write = [&workAreas](const dudoLayout::rpc::Cmd &cmd) {
        for (size_t i = 0; i < workAreas.size(); i++) {
            const Rect &area = workAreas[i];
            // Elements count from 1, so the first area is written under "#1/" and the second under
            // "#2/". The areas hold edges while the command wants sizes, hence the Extent calls.
            // An empty list writes no arguments but still issues the command.
            utf::string prefix = Format("#%zu/", i + 1);
            cmd.In(prefix + "x/") = int(area.left);
            cmd.In(prefix + "y/") = int(area.top);
            cmd.In(prefix + "width/") = int(Extent(area.left, area.right));
            cmd.In(prefix + "height/") = int(Extent(area.top, area.bottom));
        }
    };
    IssueSeamworkCmd("setDesktopWorkAreas", "SetSeamworkDesktopWorkAreas", write, done, abort);
}

void VMGuestDUDO::SetSeamworkDesktopConfig(const std::list<DesktopPosition> &positions,
                                           uint32 activeDesktop, const AbortSlot &abort,
                                           const DoneSlot &done)
{
    // Builds one text: each position in braces followed by a space, then the active desktop.
    // Positions (0,0) and (0,1) with desktop 1 active give "{0,0} {0,1} 1"; without positions only
    // the number remains.
    std::string text;
    for (const DesktopPosition &position : positions) {
        text += Format("{%d,%d} ", position.first, position.second).c_str();
    }
    text += Format("%u", activeDesktop).c_str();
    auto write = [&text](const dudoLayout::rpc::Cmd &cmd) {
        cmd.In("configuration/") = utf::string(text.c_str());
    };
    IssueSeamworkCmd("setDesktopConfig", "SetSeamworkDesktopConfig", write, done, abort);
}

void VMGuestDUDO::SetSeamworkActiveDesktop(uint32 desktopId, const AbortSlot &abort,
                                           const DoneSlot &done)
{
    auto write = [desktopId](const dudoLayout::rpc::Cmd &cmd) {
        cmd.In("desktopId/") = unsigned(desktopId);
    };
    IssueSeamworkCmd("setDesktopActive", "SetSeamworkActiveDesktop", write, done, abort);
}

void VMGuestDUDO::SetSeamworkWindowDesktop(uint32 windowId, uint32 desktopId,
                                           const AbortSlot &abort, const DoneSlot &done)
{
    auto write = [windowId, desktopId](const dudoLayout::rpc::Cmd &cmd) {
        cmd.In("windowId/") = unsigned(windowId);
        cmd.In("desktopId/") = unsigned(desktopId);
    };
    IssueSeamworkCmd("setWindowDesktop", "SetSeamworkWindowDesktop", write, done, abort);
}

void VMGuestDUDO::MinimizeSeamworkWindow(uint32 window, const AbortSlot &abort,
                                         const DoneSlot &done)
{
    IssueSeamworkCmd("minimizeWindow", "MinimizeSeamworkWindow", sigc::bind(&WriteWindow, window),
                     done, abort);
}

void VMGuestDUDO::MaximizeSeamworkWindow(uint32 window, const AbortSlot &abort,
                                         const DoneSlot &done)
{
    IssueSeamworkCmd("maximizeWindow", "MaximizeSeamworkWindow", sigc::bind(&WriteWindow, window),
                     done, abort);
}

void VMGuestDUDO::UnmaximizeSeamworkWindow(uint32 window, const AbortSlot &abort,
                                           const DoneSlot &done)
{
    IssueSeamworkCmd("unmaximizeWindow", "UnmaximizeSeamworkWindow",
                     sigc::bind(&WriteWindow, window), done, abort);
}

void VMGuestDUDO::UnminimizeSeamworkWindow(uint32 window, const AbortSlot &abort,
                                           const DoneSlot &done)
{
    // Passes no log name, so a failure to issue reaches abort without a warning, unlike the other
    // window commands here.
    IssueSeamworkCmd("unminimizeWindow", nullptr, sigc::bind(&WriteWindow, window), done, abort);
}

// Reported like the other window commands, logged.
void VMGuestDUDO::CloseSeamworkWindow(uint32 window, const AbortSlot &abort, const DoneSlot &done)
{
    IssueSeamworkCmd("closeWindow", "CloseSeamworkWindow", sigc::bind(&WriteWindow, window), done,
                     abort);
}

void VMGuestDUDO::SetSeamworkTopWindowGroup(const std::list<uint32> &windows,
                                            const AbortSlot &abort, const DoneSlot &done)
{
    auto write = [&windows](const dudoLayout::rpc::Cmd &cmd) {
        // Keeps the list's order in the element numbers: windows 7 and 9 become
        // "windows/#1/window/" = 7 and "windows/#2/window/" = 9.
        size_t i = 1;
        for (uint32 window : windows) {
            cmd.In(Format("windows/#%zd/", i++) + "window/") = unsigned(window);
        }
    };
    IssueSeamworkCmd("setTopWindowGroup", "SetSeamworkTopWindowGroup", write, done, abort);
}

void VMGuestDUDO::MoveResizeSeamworkWindow(uint32 window, int32 x, int32 y, int32 width,
                                           int32 height, const AbortSlot &abort,
                                           const MoveResizeDoneSlot &done)
{
    auto write = [=](const dudoLayout::rpc::Cmd &cmd) {
        WriteWindow(cmd, window);
        cmd.In("x/") = int(x);
        cmd.In("y/") = int(y);
        cmd.In("width/") = int(width);
        cmd.In("height/") = int(height);
    };
    // The reply carries the resulting geometry, so the command itself must reach the handler.
    // sigc::bind appends done and abort after the command argument, matching the handler's
    // parameter order.
    auto connect = [this, done, abort](const dudoLayout::rpc::Cmd &cmd) {
        cmd->mDoneSignal.connect(sigc::bind(
            sigc::mem_fun(*this, &VMGuestDUDO::OnMoveResizeSeamworkWindowDone), done, abort));
    };
    IssueCmd(kSeamworkCmd, "moveResizeWindow", "MoveResizeSeamworkWindow", write, connect, abort);
}

void VMGuestDUDO::OnMoveResizeSeamworkWindowDone(dudoLayout::rpc::CmdImpl::Ref cmd,
                                                 const MoveResizeDoneSlot &done,
                                                 const AbortSlot &abort)
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // All four values are read before done is called, so a reply lacking one of them leads to
    // abort and never to a partial geometry.
    try {
        x = cmd->Out("newX/");
        y = cmd->Out("newY/");
        width = cmd->Out("newWidth/");
        height = cmd->Out("newHeight/");
    } catch (const dudo::Error &error) {
        CallAbort(abort, false, error);
        return;
    }
    // Called outside the try block, so a dudo::Error thrown by the caller's own slot is not
    // mistaken for a bad reply and answered with abort as well. The caller gets the values from
    // the reply, not the ones it asked for.
    done(x, y, width, height);
}

void VMGuestDUDO::GetGuestWindowExecutable(uint32 window, const WindowExecutableDoneSlot &done,
                                           const AbortSlot &abort)
{
    auto write = [window](const dudoLayout::rpc::Cmd &cmd) { cmd.In("window") = unsigned(window); };
    auto connect = [this, done, abort](const dudoLayout::rpc::Cmd &cmd) {
        cmd->mDoneSignal.connect(sigc::bind(
            sigc::mem_fun(*this, &VMGuestDUDO::OnGetGuestWindowExecutableDone), done, abort));
    };
    // Both paths come back in the reply, so this uses IssueCmd with a handler instead of
    // IssueSeamworkCmd.
    IssueCmd(kSeamworkCmd, "getGuestWindowExecutable", nullptr, write, connect, abort);
}

void VMGuestDUDO::OnGetGuestWindowExecutableDone(dudoLayout::rpc::CmdImpl::Ref cmd,
                                                 const WindowExecutableDoneSlot &done,
                                                 const AbortSlot &abort)
{
    utf::string windowPath;
    utf::string execPath;
    // Both paths must read; if the second fails, the first is dropped and the caller gets only
    // abort.
    try {
        windowPath = cmd->Out("windowPath");
        execPath = cmd->Out("execPath");
    } catch (const dudo::Error &error) {
        CallAbort(abort, false, error);
        return;
    }
    done(windowPath, execPath);
}

void VMGuestDUDO::GetGuestIconData(uint32 window, int32 iconType, uint32 iconSize,
                                   const IconDataDoneSlot &done, const AbortSlot &abort)
{
    // The request lives on the heap because it must survive several asynchronous replies and keep
    // one address: the bound handlers carry that address, and it is also the key in mIconRequests.
    auto request = std::make_unique<GuestIconDataRequest>(
        GuestIconDataRequest{window, iconType, iconSize, {}, done, abort});
    // Taken before the move below, which leaves the local pointer empty.
    GuestIconDataRequest *raw = request.get();
    mIconRequests.emplace(raw, std::move(request));
    // Must be the last step: if issuing fails, OnGetGuestIconDataAbort has already erased the
    // request and raw points to nothing.
    GetGuestIconDataChunk(raw);
}

// The chunk's completion and error are handlers of this object, so a back-end destroyed
// mid-read answers nobody and its requests go with it.
void VMGuestDUDO::GetGuestIconDataChunk(GuestIconDataRequest *request)
{
    // The bytes received so far give the next offset, so full chunks ask for 0, then 32768, then
    // 65536. No separate position is kept that could drift from the data.
    auto write = [request](const dudoLayout::rpc::Cmd &cmd) {
        WriteWindow(cmd, request->window);
        cmd.In("iconType/") = int(request->iconType);
        cmd.In("iconSize/") = unsigned(request->iconSize);
        cmd.In("dataOffset/") = uint64(request->data.size());
        cmd.In("dataLength/") = unsigned(ICON_CHUNK_LENGTH);
    };
    // The caller's abort is not passed on directly. This handler also removes the request from
    // mIconRequests, both when issuing fails and when the command reports an error later.
    AbortSlot abort =
        sigc::bind(sigc::mem_fun(*this, &VMGuestDUDO::OnGetGuestIconDataAbort), request);
    auto connect = [this, request](const dudoLayout::rpc::Cmd &cmd) {
        cmd->mDoneSignal.connect(
            sigc::bind(sigc::mem_fun(*this, &VMGuestDUDO::OnGetGuestIconDataChunkDone), request));
    };
    IssueCmd(kSeamworkCmd, "getGuestIconData", nullptr, write, connect, abort);
}

// A read that cannot reach the announced length ends here instead of asking for ever.
VMGuestDUDO::IconChunkStep VMGuestDUDO::AppendIconChunk(std::vector<uint8> *data,
                                                        const std::vector<uint8> &chunk,
                                                        uint32 fullLength, const char **fault)
{
    // Checked for every reply before anything is appended, so a guest announcing a huge length
    // cannot make the buffer grow past ICON_MAX_LENGTH.
    if (fullLength > ICON_MAX_LENGTH) {
        *fault = "the icon is too large";
    } else if (data->size() > fullLength || chunk.size() > fullLength - data->size()) {
        // A later reply may announce less than an earlier one.
        *fault = "more icon data than announced";
    } else {
        // The test above compares data's size with fullLength before subtracting, since the
        // unsigned difference would otherwise wrap round. With 32768 bytes held and 40000
        // announced, 7232 are left: a chunk of 7232 completes the icon, one of 8000 is a fault and
        // is not appended.
        data->insert(data->end(), chunk.begin(), chunk.end());
        // An announced length of 0 with an empty chunk completes at once, giving an empty icon and
        // not a fault.
        if (data->size() == fullLength) {
            return ICON_CHUNK_COMPLETE;
        }
        // An empty chunk before the end would make the next command ask for the same offset again,
        // so it counts as a fault.
        if (!chunk.empty()) {
            return ICON_CHUNK_MORE;
        }
        *fault = "the icon data ended early";
    }
    // Each way here has set *fault, which the caller logs; the other two results leave it
    // untouched.
    return ICON_CHUNK_FAULT;
}

void VMGuestDUDO::OnGetGuestIconDataChunkDone(dudoLayout::rpc::CmdImpl::Ref cmd,
                                              GuestIconDataRequest *request)
{
    std::vector<uint8> chunk;
    unsigned fullLength = 0;
    // Reads the chunk and the announced length together; if either fails, the whole icon read is
    // aborted and the bytes gathered so far are discarded.
    try {
        chunk = cmd->Out("pngChunk/").GetBinary();
        fullLength = cmd->Out("pngFullLength/");
    } catch (const dudo::Error &error) {
        OnGetGuestIconDataAbort(false, error, request);
        return;
    }
    const char *fault = nullptr;
    IconChunkStep step = AppendIconChunk(&request->data, chunk, fullLength, &fault);
    if (step == ICON_CHUNK_FAULT) {
        Warning("%s: %s\n", "GetGuestIconData", fault);
        // The precise fault goes to the log only; the caller receives a localized general message.
        OnGetGuestIconDataAbort(false,
                                Error(GetLocalString("@&!*@*@(msg.cui.guest.iconData)The guest "
                                                     "sent unusable icon data.")),
                                request);
        return;
    }
    if (step == ICON_CHUNK_COMPLETE) {
        // The slot and the data are taken out first because erase destroys the request that holds
        // them. Calling done last also lets it start another icon read, as the map no longer holds
        // this one.
        IconDataDoneSlot done = request->done;
        std::vector<uint8> png = std::move(request->data);
        mIconRequests.erase(request);
        done(png);
        return;
    }
    // The request stays in the map and the read goes on from the new end of its data. Nothing may
    // use request after this call, since a failure to issue erases it.
    GetGuestIconDataChunk(request);
}

void VMGuestDUDO::OnGetGuestIconDataAbort(bool cancelled, const Error &error,
                                          GuestIconDataRequest *request)
{
    // Until it is found, the pointer serves only as a key and is not followed. A request that is
    // no longer in the map gets no second answer.
    auto found = mIconRequests.find(request);
    if (found == mIconRequests.end()) {
        return;
    }
    // Copied out before the erase, which destroys the request and the slot inside it. The caller
    // is told last, when the map is already up to date.
    AbortSlot abort = request->abort;
    mIconRequests.erase(found);
    CallAbort(abort, cancelled, error);
}

// ---- display, clipboard, tools and configuration ----

void VMGuestDUDO::ResolutionSet(int32 width, int32 height, const AbortSlot &abort,
                                const DoneSlot &done)
{
    auto write = [width, height](const dudoLayout::rpc::Cmd &cmd) {
        cmd.In("width/") = int(width);
        cmd.In("height/") = int(height);
    };
    IssueCmd(kMksCmd, "resolutionSet", nullptr, write, ConnectDone(done), abort);
}

// Monitor i (from 1) under "extents/#%04X/".
void VMGuestDUDO::SetDisplayTopology(const std::vector<Rect> &monitors, const AbortSlot &abort,
                                     const DoneSlot &done)
{
    // Indexes are four hex digits counted from 1, so the first monitor is "extents/#0001/" and the
    // tenth "extents/#000A/". As with the work areas, the edges are turned into sizes.
    auto write = [&monitors](const dudoLayout::rpc::Cmd &cmd) {
        for (size_t i = 0; i < monitors.size(); i++) {
            const Rect &monitor = monitors[i];
            utf::string prefix = Format("extents/#%04zX/", i + 1);
            cmd.In(prefix + "x/") = int(monitor.left);
            cmd.In(prefix + "y/") = int(monitor.top);
            cmd.In(prefix + "width/") = int(Extent(monitor.left, monitor.right));
            cmd.In(prefix + "height/") = int(Extent(monitor.top, monitor.bottom));
        }
    };
    IssueCmd(kMksCmd, "setDisplayTopology", nullptr, write, ConnectDone(done), abort);
}

void VMGuestDUDO::SetCopyPasteData(const void *data, size_t size, int32 format,
                                   const DoneSlot &done, const AbortSlot &abort)
{
    // Captures the bare pointer, not the bytes. That is enough because IssueCmd runs the writer
    // before it returns, so the caller's buffer is needed only for the length of this call.
    auto write = [data, size, format](const dudoLayout::rpc::Cmd &cmd) {
        cmd.In("data").SetBinary(data, size);
        // Sent as decimal text, which keeps the full range of size_t without narrowing it to int.
        cmd.In("dataSize") = Format("%zu", size);
        cmd.In("format") = int(format);
    };
    IssueCmd(dnd::CopyPasteRpcV2::kHostToGuest.c_str(), "setCopyPasteData", nullptr, write,
             ConnectDone(done), abort);
}

void VMGuestDUDO::ReadCopyPasteData(const dudo::Ctx &out, int32 *format, std::vector<uint8> *data)
{
    *format = 0;
    // Both outputs are reset first, so a reply without elements gives format 0 and no data,
    // whatever the caller passed in.
    data->clear();
    for (dudo::ChildIterator it = out["formatData/#/"].Iterate(); it.IsValid(); ++it) {
        *format = int(out[*it + "format"]);
        // An element without data still sets the format but leaves earlier data in place. Format 1
        // with 5 bytes followed by format 2 with size 0 gives format 2 together with those 5
        // bytes.
        if (uint64(out[*it + "dataSize"]) != 0) {
            *data = out[*it + "data"].GetBinary();
        }
    }
}

// A reply that does not read ends in the caller's abort.
void VMGuestDUDO::OnGetCopyPasteDataDone(dudoLayout::rpc::CmdImpl::Ref cmd,
                                         const CopyPasteDoneSlot &done, const AbortSlot &abort)
{
    int32 format;
    std::vector<uint8> data;
    // If a read throws halfway, the outputs may be partly filled; they are locals here, so they
    // are dropped and the caller sees only abort.
    try {
        ReadCopyPasteData(cmd->GetOutCtx(), &format, &data);
    } catch (const dudo::Error &error) {
        CallAbort(abort, false, error);
        return;
    }
    done(format, data);
}

void VMGuestDUDO::GetCopyPasteData(const CopyPasteDoneSlot &done, const AbortSlot &abort)
{
    auto connect = [this, done, abort](const dudoLayout::rpc::Cmd &cmd) {
        cmd->mDoneSignal.connect(
            sigc::bind(sigc::mem_fun(*this, &VMGuestDUDO::OnGetCopyPasteDataDone), done, abort));
    };
    // The command takes no arguments, but IssueCmd calls its writer unconditionally, so an empty
    // one is passed.
    IssueCmd(
        dnd::CopyPasteRpcV2::kGuestToHost.c_str(), "getCopyPasteData", nullptr,
        [](const dudoLayout::rpc::Cmd &) {}, connect, abort);
}

void VMGuestDUDO::ToggleToolsInstall(bool initiated, bool prompt, const utf::string &customPath,
                                     const AbortSlot &abort, const DoneSlot &done)
{
    // Uses a request on the installState node rather than a command, so it repeats the connect,
    // invoke and abort steps of IssueCmd itself.
    try {
        dudoLayout::rpc::Req req =
            GetRpcMgr()->NewReq(mCtx->GetAbsPath("rux/guestTools/installState/req/#/"));
        // The flag is the present state, not the wanted one: true asks for "none", which ends the
        // install, and false asks for "initiated". The prompt and the custom path are sent only
        // when starting.
        if (initiated) {
            req.In("val/") = utf::string("none");
        } else {
            req.In("val/") = utf::string("initiated");
            req.In("val/initiated/prompt/") = prompt;
            req.In("val/initiated/customPath/") = customPath;
        }
        req->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        req->mDoneSignal.connect(done);
        req->Invoke();
    } catch (const dudo::Error &error) {
        CallAbort(abort, false, error);
    }
}

// Two separate writes: the change from 1 to 0 is the guest's order.
void VMGuestDUDO::CollectSupportData(const AbortSlot &abort)
{
    // There is no reply and no done slot: the abort slot hears only of a write that fails here. If
    // the first write throws, the second is not attempted.
    try {
        Node("rux/guestTools/vmsupport/hgCmd/") = 1;
        Node("rux/guestTools/vmsupport/hgCmd/") = 0;
    } catch (const dudo::Error &error) {
        Warning("%s: Exception when invoking DUDO cmd: %s\n", "CollectSupportData", error.what());
        CallAbort(abort, false, error);
    }
}

void VMGuestDUDO::EjectCDROM(int32 hostCDROMNumber, const AbortSlot &abort, const DoneSlot &done)
{
    auto write = [hostCDROMNumber](const dudoLayout::rpc::Cmd &cmd) {
        cmd.In("hostCDROMNumber") = int(hostCDROMNumber);
    };
    // This command has its own root, below the guest's node, instead of the seamwork or mks one.
    IssueCmd("guest/cmd/##/", "ejectCDROM", nullptr, write, ConnectDone(done), abort);
}

}  // namespace cui
