// The UI model of one virtual machine: one back-end per aspect (DUDO for a VM of the local
// host services), the console's screen and window managers, the device manager, a few cached
// flags and the VM's own change signals. A VM deletes itself when its connection goes or its
// configuration disappears.
#pragma once

#include <sigc++/sigc++.h>

#include <list>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "castrelError.h"
#include "castrelWrappers.h"
#include "cuiScreenshot.h"
#include "cuiFullscreenMgr.h"
#include "cuiGuestOSTable.h"
#include "cuiWeakPtr.h"
#include "dudoProxy.h"
#include "utfString.h"

#include <glibmm/object.h>

namespace cui {

class ApplianceView;
class Cnx;
class Confirm;
class DlgChoice;
class DlgMgr;
class GuestAppMgr;
class HardwareVersion;
class Host;
class MKS;
class MKSScreenMgr;
class MKSWindowMgr;
class Movie;
enum MovieQuality : int;
class MsgMgr;
class NotificationAreaMgr;
class NotificationMgr;
class RemoteDeviceMgr;
class ReplayMgr;
class SeamworkMgr;
class SharedFolderMgr;
class StreamMgr;
class SnapshotTree;
class Team;
class VMBackgroundJobMgr;
class VMCrypto;
class VMDeviceMgr;
class VMEditable;
class VMGuest;
class VMKoru;
class VMPower;
class VMSnapshotTree;
class VMSnapshots;
class VMStatus;
class VMTicketing;
namespace dnd {
class CopyPaste;
class DnD;
}  // namespace dnd
namespace policy {
class PolicyState;
}
namespace progress {
class Progress;
class ProgressMgr;
}  // namespace progress
namespace vmdevice {
class RemovableDevice;
}
class DlgChangePassword;
class DlgFileBrowser;
}  // namespace cui

class DnDFileTransfer;

namespace cui {

struct VMConstructParams {
    Cnx *cnx = nullptr;
    DlgMgr *dlgMgr = nullptr;
    // The VM's root, ending in "/".
    utf::string dudoPath;
    // Set for a VM on a remote server.
    Glib::RefPtr<Glib::Object> remoteVM;
    castrel::Handle handle;
};

class VM : public virtual sigc::trackable {
public:
    enum ActionState {
        ACTION_UNAVAILABLE = 0,
        ACTION_AVAILABLE = 1,
        // On the way to the operation's target state.
        ACTION_PENDING = 2,
        // In the operation's target state.
        ACTION_CURRENT = 3,
    };
    // The sources of work in progress GetBusy tests, in its order.
    enum BusyFlags {
        BUSY_DUDO = 1,
        BUSY_VMHS = 2,
        BUSY_POWER = 4,
        BUSY_CUI = 8,
        BUSY_REPLAY = 16,
    };

    // A device the user can connect or disconnect while the VM runs.
    struct AvailableDevice {
        utf::string key;
        // The device kind; 11 for every USB device.
        int type = 0;
        bool connected = false;
        utf::string label;
    };
    using RemovableDeviceList = std::list<vmdevice::RemovableDevice *>;

    // Builds every aspect and wires its signals. Throws what a back-end throws (dudo::Error,
    // cui::Error for a remote VM); then no VM exists.
    explicit VM(const VMConstructParams &params);
    // A VM of the local host services with no aspect of its own: the aspects are supplied
    // by a subclass or by SetPower.
    explicit VM(const utf::string &dudoPath);
    VM(const VM &) = delete;
    VM &operator=(const VM &) = delete;
    // Emits destroyed first, while every member is alive.
    virtual ~VM();

    utf::string GetDUDOPath() const { return mDUDOPath; }
    Cnx *GetCnx() const { return mCnx; }
    // The absolute path of the VM's "rux/remDev/#/" element whose "key/" is key; empty when
    // there is none.
    utf::string FindRemoteDevicePath(const utf::string &key);
    // The power back-end, owned.
    VMPower *GetPower() const { return mPower.get(); }
    void SetPower(std::unique_ptr<VMPower> power);
    // For a VM built without aspects: its snapshot model, owned.
    void SetSnapshotTree(std::unique_ptr<SnapshotTree> tree);
    // The path of the VM's configuration file; empty until the VM's status is known.
    virtual utf::string GetCfgPath() const;
    // The host of the VM's connection: the local host while the VM has no other.
    virtual Host *GetHost() const;
    virtual DlgMgr *GetDlgMgr();
    // A manager other than the default one is temporary: when it goes away the default one
    // (if it still exists) takes its place again.
    virtual void SetDlgMgr(DlgMgr *mgr);
    // Counted: true adds a hold, false removes one.
    void HoldReleaseEvent(bool hold);
    int GetReleaseEventHolds() const { return mReleaseEventHolds; }
    virtual Host *GetHost();
    // Made on first use, by CreateProgressMgr.
    progress::ProgressMgr *GetProgressMgr();
    // A new manager, owned by the VM; the UI's VM makes its own kind.
    virtual progress::ProgressMgr *CreateProgressMgr();
    virtual VMStatus *GetStatus();
    // Null for a VM without a managed-VM aspect (a remote one).
    virtual VMKoru *GetKoru();
    VMCrypto *GetCrypto() const { return mCrypto.get(); }
    VMGuest *GetGuest() const { return mGuest.get(); }
    VMSnapshots *GetSnapshots() const { return mSnapshots.get(); }
    SnapshotTree *GetSnapshotTree() const { return mSnapshotTree.get(); }
    VMTicketing *GetTicketing() const { return mTicketing.get(); }
    VMDeviceMgr *GetDeviceMgr() const { return mDeviceMgr.get(); }
    MKSScreenMgr *GetMKSScreenMgr() const { return mMKSScreenMgr.get(); }
    MKSWindowMgr *GetMKSWindowMgr() const { return mMKSWindowMgr.get(); }
    MsgMgr *GetMsgMgr() const { return mMsgMgr.get(); }
    // Null while the record/replay switch was off at construction.
    ReplayMgr *GetReplayMgr() const { return mReplayMgr.get(); }
    // A counted copy of the VM's automation handle; empty while the VM is not open there.
    virtual castrel::Handle GetHandle() { return mHandle; }
    // A new editable configuration, owned by the caller; throws cui::Error when the VM's
    // configuration cannot be edited.
    virtual VMEditable *NewEditable();
    // CanUpgradeVirtualHW, and version is at least the guest OS's minimum.
    virtual bool IsVirtualHWUpgradeAvailable(const HardwareVersion &version);
    // The descriptor of the VM's guest OS in its host's table; "other" when the lookup fails,
    // an empty one with a warning when that fails too.
    virtual GuestOSInfo GetGuestOS();
    // The manager of the VM's client-side devices.
    RemoteDeviceMgr *GetRemoteDeviceMgr() const { return mRemoteDeviceMgr.get(); }
    const std::vector<AvailableDevice> &GetAvailableDevices() const { return mAvailableDevices; }
    const utf::string &GetMovieFolder() const { return mMovieFolder; }
    void SetMovieFolder(const utf::string &folder) { mMovieFolder = folder; }
    int GetUiSetting() const { return mUiSetting; }
    void SetUiSetting(int value) { mUiSetting = value; }
    bool GetUiFlag() const { return mUiFlag; }
    void SetUiFlag(bool value) { mUiFlag = value; }
    bool GetStartPaused() const { return mStartPaused; }
    void SetStartPaused(bool startPaused) { mStartPaused = startPaused; }

    // Whether any source selected by mask is busy; logs the first busy one when log is set.
    bool GetBusy(unsigned mask, bool log);
    // Counted; an end without a begin is refused with a warning.
    void BeginCuiBusy();
    void EndCuiBusy();
    unsigned GetCuiBusyCount() const { return mCuiBusyCount; }
    int GetPowerOnActionState() const { return mPowerOnActionState; }
    int GetPowerOffActionState() const { return mPowerOffActionState; }
    int GetSuspendActionState() const { return mSuspendActionState; }
    bool CanReset() const { return mCanReset; }
    bool IsPoweredOn() const { return mPoweredOn; }
    bool IsVncActive() const { return mVncActive; }
    bool IsActive() const { return mActive; }
    // 0 hard or 1 soft: options 2 (as configured) and 3 (the opposite) resolved against vm's
    // configuration, hard without a VM.
    static int ResolvePowerType(VM *vm, int op, int option);
    // Empty for an operation other than 1-5.
    static utf::string GetPowerOpTooltip(VM *vm, int op, int option);
    static utf::string GetPowerOpShortLabel(VM *vm, int op, int option);

    bool CanUnregister();
    bool CanDeleteVM();
    bool IsIdleAndServerReady();
    bool IsNewConfigPending();
    bool CanUpgradeVirtualHW();
    bool CanToggleToolsInstall();
    bool CanSendCtrlAltDel();
    bool CanUseConsole();
    bool CanCaptureConsole();
    bool CanStartMovie();

    // Editable configurations of the VM open at once; a release without an acquire is
    // refused with a warning.
    void AcquireEditLock();
    void ReleaseEditLock();
    unsigned GetEditLockCount() const { return mEditLockCount; }
    // The folder that holds the configuration file.
    utf::string GetDefaultPath();
    // The configuration file's name without folder and extension.
    utf::string GetCfgBaseName() const;
    // The guest-OS descriptor's display name; the raw key when there is none.
    utf::string GetGuestOSName();
    bool GetSkipAntivirusCheck();
    // The configuration is older than what the host gives new VMs.
    bool IsConfigVersionOld();
    // The team the VM is a member of; null when it is in none.
    Team *GetTeam();
    // The roaming-VM cache shadows the whole VM.
    bool IsRoamingVMFullyShadowed();
    // Checkpoints without support for a tree of snapshots.
    bool HasUndoPoints();
    // The VM is a linked clone.
    bool HasLinkedClones() const;
    const std::vector<utf::string> &GetReplayIncompatibilities() const
    {
        return mReplayIncompatibilities;
    }
    bool IsReplayCompatible() const { return mReplayCompatible; }

    // The attached console model, not owned; null while none is attached.
    MKS *GetMKS() const { return mMKS; }
    // Detaches the console attached before (through ClearMKS), then forwards mks's signals.
    virtual void SetMKS(MKS *mks);
    // Only the attached console is detached; another one changes nothing.
    virtual void ClearMKS(MKS *mks);

    // Console link, status-bar message and pause state.
    // Called once, when the UI starts showing the VM's messages.
    void ManageMessages();
    // Callers test CanSendCtrlAltDel or CanCaptureConsole; without a console nothing is sent
    // and the screenshot is reported cancelled.
    void SendCtrlAltDel();
    void GetScreenshot(const AbortSlot &abort, const ScreenshotsSlot &done);
    // Empty without an attached console.
    utf::string GetVncLastError();
    // Empty for a grab state outside 0-3.
    utf::string GetGrabHint(int grabState, const utf::string &hotKey);
    bool CanGrabOnMouseEnter();
    bool CanUngrabOnMouseLeave();
    // The status-bar text; *warning tells the UI to show it as a warning.
    utf::string GetStatusMessage(bool *warning);
    // False without an automation handle or when the state cannot be read.
    virtual bool GetIsPaused();
    // A VM that is not running counts as paused or resumed.
    void OnSetIsPausedError(const castrel::Error &error, const AbortSlot &abort,
                            const DoneSlot &done);
    void OnFullscreenError(bool cancelled, const Error &error, bool entering);
    // The first free "<name> Movie", "<name> Movie002", ... in the movie folder.
    utf::string GetDefaultMovieName();
    // Null: a VM of this library has no Seamwork manager; the UI's VM supplies one.
    virtual SeamworkMgr *GetSeamworkMgr();
    // Whether Seamwork mode can be entered now; canEnterSeamworkChanged follows the answer.
    virtual bool CanEnterSeamwork();
    // Powered on with a guest that can change its resolution.
    bool GetCanFitGuest();
    bool CanFitGuestTopology();
    bool CanFitGuestSingleDisplay();
    // Refuses through abort, without a guest command, while GetCanFitGuest is false.
    void FitGuest(unsigned width, unsigned height, const AbortSlot &abort, const DoneSlot &done);
    bool CanCopyPasteWithGuest();

    // Guest tools installation (cuiVMGuestLaunch.cc).
    // An unattended installation's floppy or image is still attached.
    bool IsGlideStartMediaAttached();
    // Shows why when the installation cannot start.
    bool CheckCanInstallTools();
    // Starts an installation, or ends the one under way.
    void ToggleToolsInstall(bool prompt);
    void ToggleToolsInstallFromPath(const utf::string &customPath);
    void OnToggleToolsInstallError(bool cancelled, const Error &error);

    // Guest launch requests: the first element is the program, the others its arguments.
    // Host paths are mapped to shared folders first; the user hears of those outside them.
    void HandleLaunchRequest(const std::deque<utf::string> &request);
    // mapped gets the program in front of it.
    virtual void PromptUnmappedFiles(const utf::string &program, std::deque<utf::string> &mapped,
                                     const std::deque<utf::string> &unmapped);
    int OnUnmappedFilesAnswer(DlgChoice *dialog, const utf::string &program,
                              std::deque<utf::string> mapped);
    // Powers the VM on when needed; the request waits until the guest tools run.
    void QueueGuestLaunch(const std::deque<utf::string> &request);
    // Launches every queued request once the guest tools run.
    void ProcessLaunchRequests();
    const std::list<std::deque<utf::string>> &GetLaunchRequests() const { return mLaunchRequests; }
    // The VM's notification log, made on first use.
    virtual NotificationMgr *GetNotificationMgr();
    bool IsInSeamwork();
    // A new manager owned by the caller.
    virtual GuestAppMgr *CreateGuestAppMgr();

    // The drag-and-drop and copy/paste models, made on first use after the file transfer and
    // owned by the VM; null without the guest and status aspects or when they could not be made.
    dnd::DnD *GetDnD();
    dnd::CopyPaste *GetCopyPaste();
    DnDFileTransfer *GetDnDFileTransfer();
    GuestAppMgr *GetGuestAppMgr();
    NotificationAreaMgr *GetNotificationAreaMgr();
    ApplianceView *GetApplianceView();
    // Folder sharing; made on first use and owned by the VM.
    SharedFolderMgr *GetSharedFolderMgr();
    // Streaming state of a streamed VM; made on first use and owned by the VM.
    StreamMgr *GetStreamMgr();
    VMBackgroundJobMgr *GetBackgroundJobMgr();
    policy::PolicyState *GetPolicyState();
    Movie *GetMovie() const { return mMovie.get(); }
    // Full screen: entering asks first (a suppressed question accepts at once), leaving goes
    // out at once. Without a console nothing is requested.
    void RequestFullScreen(bool enter);
    void SetFullScreen(bool fullScreen);
    // Takes movie (may be null) and destroys the one before.
    void SetMovie(Movie *movie);
    // Follows a recording the console already has; false, and nothing changes, without one.
    bool AttachMovie();
    // A movie of the console, not started yet.
    void NewMovie(const utf::string &fileName, MovieQuality quality, bool encodeEmptyFrames);
    FullscreenMgr *GetFullscreenMgr() const { return mFullscreenMgr.Get(); }
    void SetFullscreenMgr(FullscreenMgr *mgr) { mFullscreenMgr = mgr; }

    sigc::signal<void> mksChanged;
    sigc::signal<void> canEnterSeamworkChanged;
    sigc::signal<void> powerStateChanged;
    sigc::signal<void> replaySupportedChanged;
    sigc::signal<void> statusMessageChanged;
    sigc::signal<void> stateChanged;
    sigc::signal<void> canFitGuestChanged;
    sigc::signal<void> replayCompatibleChanged;
    sigc::signal<void> replayIncompatibilitiesChanged;
    sigc::signal<void> activeChanged;
    sigc::signal<void> movieChanged;
    sigc::signal<void> destroyed;
    sigc::signal<void> devicesChanged;
    sigc::signal<void> vncChanged;
    sigc::signal<void> hotKeysChanged;
    sigc::signal<void> pausedChanged;
    // Emitted by the snapshot tree right after its own change signal.
    sigc::signal<void> snapshotTreeChanged;

    // Clone checks, cloning and deletion from disk (cuiVMClone.cc).
    // The text shown for a refusal of CanTakeSnapshot or CanClone: "" for 0, "Unknown error."
    // for a code without a text of its own (14, 15).
    static utf::string GetSnapshotErrorText(int code);
    // Whether a clone of snapshot uid (0: the current state) can be made now, else the refusal:
    // 1 no such snapshot, 5 raw disks, 6 no snapshot tree, 7 a linked clone with independent
    // disks, 8 not powered off or busy, 9 a recording, 11 read-only and no template, 12 being
    // streamed, 15 a linked clone of the current state that cannot take its snapshot.
    bool CanClone(int uid, bool full, int *reason);
    bool SupportsSnapshotTree();
    // Asks, then deletes the VM's files once it is closed; abort hears of failures and
    // cancellation, nothing reports success.
    virtual void DeleteFromDisk(const AbortSlot &abort);
    // Checks for missing files, then clones snapshot uid (0: the current state) into cfgPath;
    // prepared runs once the snapshot a linked clone of the current state needs is taken.
    virtual void Clone(int uid, bool full, const utf::string &name, const utf::string &cfgPath,
                       const AbortSlot &abort, const DoneSlot &done, const DoneSlot &prepared);

    // What the snapshot model asks of the VM.
    // 0 when a snapshot can be taken now, else the refusal: 2 raw disks, 3 independent disks
    // while not powered off, 4 read-only configuration, 13 configuration version below 8,
    // 14 a host-services job runs.
    virtual bool CanTakeSnapshot(int *reason);
    // Whether the host file system reports the configuration file as encrypted; false without
    // a status.
    virtual bool IsConfigEncrypted();
    // Pauses or resumes the running VM through its automation handle.
    virtual void SetIsPaused(bool pause, const AbortSlot &abort, const DoneSlot &done);
    // The replay preview: a recorded picture shown in place of the live screen.
    void SetReplayPreview(bool on);
    void SetReplayPreview(bool on, const utf::string &picture);
    bool GetReplayPreview() const { return mReplayPreview; }
    utf::string GetReplayPreviewPath() const { return mReplayPreviewPath; }

    // Available devices, device toggling and client devices.
    // Calls slot with the removable devices: kinds in ascending order, each controller's
    // devices before the controller itself.
    void CollectRemovableDevices(const sigc::slot<void, const RemovableDeviceList &> &slot);
    // Rebuilds GetAvailableDevices from devices and the running VM's USB devices.
    void UpdateAvailableDevices(const RemovableDeviceList &devices);
    // Connects a disconnected device and disconnects a connected one; failures are shown.
    void ToggleRemovableDevice(const utf::string &key);
    void OnToggleDeviceDone(const utf::string &key);
    void OnToggleDeviceError(bool cancelled, const Error &error);
    // Moves a device of a VM on a remote server to its client-side backing; ask puts the
    // question first.
    void SetRemoteDeviceUseClient(const utf::string &key, const AbortSlot &abort,
                                  const DoneSlot &done, bool ask);
    // The longest last component of a virtual-disk file name, in characters.
    int GetMaxDiskFileNameLength();

    // Replay compatibility and support.
    // Asks the VM's host services which record/replay restrictions apply.
    void UpdateReplayCompat();
    // reply: a context on the answer's out/ node.
    void OnUpdateReplayCompat(const dudo::Ctx &reply);
    void OnUpdateReplayCompatAbort(bool cancelled, const Error &error);
    void SetReplaySupported(bool supported);
    void SetReplaySupported(bool supported, const utf::string &note);
    bool GetReplaySupported() const { return mReplaySupported; }
    utf::string GetReplaySupportNote() const { return mReplaySupportNote; }

    // Password change of a managed VM.
    // Asks for the passwords in the dialog manager's change-password dialog.
    void ChangePassword(const DoneSlot &done, const AbortSlot &abort, bool ad,
                        const utf::string &username, const utf::string &domain);
    // The dialog's answer: 0 the dialog stays open, 1 the change was sent, 2 finished
    // without a change.
    int ChangePassword(DlgChangePassword *dlg, bool ad, const utf::string &username,
                       const utf::string &domain, const DoneSlot &done, const AbortSlot &abort);
    void OnChangePasswordDone(DlgChangePassword *dlg, const DoneSlot &done);
    void OnChangePasswordFailed(const Error &error, DlgChangePassword *dlg);

    // A blocking progress holds the release event until it is done.
    void OnProgressAdded(const Glib::RefPtr<progress::Progress> &progress);

    // Power operations, their confirmations, firmware power-on and team prompts.
    // A power operation (VMPower::Op) with option 0 hard, 1 soft, 2 as configured, 3 the
    // opposite, after the checks and questions the operation needs; a pending start-paused
    // request goes with the operation that reaches the back-end.
    virtual void PowerOp(int op, int option, const AbortSlot &abort, const DoneSlot &done);
    // confirm: whether a plain reset asks; the record/replay and movie questions always ask.
    void Reset(int option, bool confirm, const AbortSlot &abort, const DoneSlot &done);
    void DoPowerOp(int op, int option, bool confirm, const AbortSlot &abort, const DoneSlot &done);
    // The last step: flags bit 0 the missing-file check, bit 1 the shared-folder hook (both
    // for a local VM only), then un-pausing, the team's completion and the back-end.
    void PerformPowerOp(int op, int option, int flags, const AbortSlot &abort,
                        const DoneSlot &done);
    // The power-off question (movie, soft or hard wording), then ConfirmConnectedUsers.
    void ConfirmPowerOp(int option, bool ask, const AbortSlot &abort, const DoneSlot &done);
    // Asks before an operation ends other users' sessions (one user in Seamwork mode is the
    // local one), offers to save a streamed VM, then runs the operation.
    void ConfirmConnectedUsers(int op, int option, const AbortSlot &abort, const DoneSlot &done);
    // Shows confirm as the one pending power confirmation, closing the one before.
    void ShowPowerConfirm(Confirm *confirm);
    // Full screen once the pending full-screen confirmation has closed.
    void EnterFullscreenAfterConfirm() { OnFullScreenConfirmed(); }
    // Powers on into the firmware setup; a failed power-on clears the setup flag again.
    void PowerOnToFirmware(int option, const AbortSlot &abort, const DoneSlot &done);
    // Asks to take the VM out of its team; accepting clears the membership, then done.
    void PromptTeamNotSupported(const AbortSlot &abort, const DoneSlot &done);
    void ConfirmLeaveTeam(const AbortSlot &abort, const DoneSlot &done)
    {
        PromptTeamNotSupported(abort, done);
    }
    // The answer to the missing-team question: 0 browse, 1 remove from the team, anything
    // else cancels. Returns 2.
    int OnMissingTeamChoice(int choice, const utf::string &path, const AbortSlot &abort,
                            const DoneSlot &done);

    // Problem check and repair of the VM's automation handle.
    // Walks the repair issues one at a time: repairs the companion file and a team that no
    // longer lists the VM unasked, asks about a missing team; done once none is left, or
    // abort once.
    void CheckForProblems(const AbortSlot &abort, const DoneSlot &done);
    // Asks what to do about a team that cannot be found: browse, reset or cancel.
    void PromptMissingTeam(const utf::string &teamPath, const AbortSlot &abort,
                           const DoneSlot &done);
    // The browser of the missing team closed: a chosen file relinks the VM, a cancel asks
    // again.
    int OnMissingTeamBrowsed(DlgFileBrowser *browser, const utf::string &teamPath,
                             const AbortSlot &abort, const DoneSlot &done);
    // A team-link repair failed: the question comes back with an error dialog.
    void OnRepairFailed(bool cancelled, const Error &error, const utf::string &teamPath,
                        const AbortSlot &abort, const DoneSlot &done);
    // A companion-file repair failed: the walk ends with abort.
    void OnXMLRepairFailed(bool cancelled, const Error &error, const AbortSlot &abort);
    // The VM's companion XML file; empty when the automation library gives none.
    utf::string GetXMLPath();
    // Runs next once the movie capture has ended (at once without one); abort when the
    // capture cannot be stopped.
    void StopMovieThen(const AbortSlot &abort, const DoneSlot &next);
    // 0 hard or 1 soft, as ResolvePowerType.
    int IsSoftPowerOp(int op, int option) { return ResolvePowerType(this, op, option); }

protected:
    // The reactions the constructor wires; the module that owns each one completes it.
    virtual void UpdatePowerOpState();
    void OnPowerStateChanged();
    void UpdateCanFitGuest();
    void UpdateCanEnterSeamwork();
    void UpdateVncActive();
    // For the subclasses that supply the aspects of a VM on a remote server.
    void SetTicketing(std::unique_ptr<VMTicketing> ticketing);
    void SetDeviceMgr(std::unique_ptr<VMDeviceMgr> deviceMgr);

private:
    void BuildLocal();
    // The walk of CheckForProblems; last is the issue just repaired without a question
    // (code 0 for none), which must not come back at once.
    void CheckForProblemsAfter(int lastCode, const utf::string &lastPath, const AbortSlot &abort,
                               const DoneSlot &done);
    // Runs repair type on the VM's handle; failed hears a failure, repaired the success.
    void StartRepair(int type, const utf::string &path, const AbortSlot &failed,
                     const DoneSlot &repaired);
    void BuildRemote();
    void WireBackEnds();
    void WireMessagesAndState();
    void WireAvailableDevices();
    void Watch(const char *path, bool subtree, sigc::signal<void> &signal);
    void Watch(const char *path, bool subtree, const sigc::slot<void> &slot);
    void OnCfgVersionChanged();
    void DeleteSelf();
    void OnPausedEvent();
    static void OnAutomationEvent(QuibHandle handle, int32 eventType, QuibHandle moreInfo,
                                  void *clientData);
    void OnDlgMgrGone();
    void DeleteOwnedInOrder();
    dudo::Ctx &Ctx();
    void UpdateReleaseEvent();
    int PowerState();
    bool IsBusyAt(unsigned flag);
    bool ReplayAvailable() const;
    void SetPendingActionStates(int requested);
    void SetCurrentActionStates(int state, bool busy);
    bool HasConsole();
    bool AreToolsRunning();
    utf::string GetToolsNotice(bool *warning, bool *fallThrough);
    void OnFullScreenConfirmed();
    void OnMovieStopped();
    // The reset's record/replay step and its question, then ConfirmConnectedUsers.
    void DoReset(int option, bool confirm, const AbortSlot &abort, const DoneSlot &done);
    void AddLocalReplayIncompatibility(bool *compatible);
    // Clone checks (cuiVMClone.cc).
    int CloneRefusal(int uid, bool full);
    int CurrentStateCloneRefusal(bool full);

    utf::string mDUDOPath;
    DlgMgr *mDlgMgr = nullptr;
    Cnx *mCnx = nullptr;
    std::unique_ptr<SnapshotTree> mSnapshotTree;
    std::unique_ptr<ApplianceView> mApplianceView;
    std::unique_ptr<SharedFolderMgr> mSharedFolderMgr;
    std::unique_ptr<StreamMgr> mStreamMgr;
    // Made at construction for a built VM, on first use for one whose aspects are supplied.
    std::optional<dudo::Ctx> mCtx;
    std::unique_ptr<SeamworkMgr> mSeamworkMgr;
    WeakPtr<FullscreenMgr> mFullscreenMgr;
    std::unique_ptr<dnd::DnD> mDnD;
    std::unique_ptr<dnd::CopyPaste> mCopyPaste;
    std::unique_ptr<DnDFileTransfer> mDnDFileTransfer;
    std::unique_ptr<ReplayMgr> mReplayMgr;
    std::unique_ptr<NotificationMgr> mNotificationMgr;
    MKS *mMKS = nullptr;
    std::unique_ptr<MKSScreenMgr> mMKSScreenMgr;
    Glib::RefPtr<Glib::Object> mRemoteObject;
    bool mReplayCompatible = false;
    bool mReplaySupported = false;
    utf::string mReplaySupportNote;
    bool mReplayPreview = false;
    utf::string mReplayPreviewPath;
    std::vector<utf::string> mReplayIncompatibilities;
    WeakPtr<DlgMgr> mDefaultDlgMgr;
    bool mUsingDefaultDlgMgr = false;
    sigc::connection mDlgMgrConnection;
    std::unique_ptr<GuestAppMgr> mGuestAppMgr;
    std::unique_ptr<NotificationAreaMgr> mNotificationAreaMgr;
    unsigned mEditLockCount = 0;
    castrel::Handle mHandle;
    bool mPausedSubscribed = false;
    int mReleaseEventHolds = 0;
    bool mMessagesManaged = false;
    bool mCanFitGuest = false;
    bool mCanEnterSeamwork = false;
    std::list<std::deque<utf::string>> mLaunchRequests;
    bool mVncActive = false;
    int mPowerOnActionState = ACTION_UNAVAILABLE;
    int mPowerOffActionState = ACTION_UNAVAILABLE;
    int mSuspendActionState = ACTION_UNAVAILABLE;
    bool mCanReset = false;
    bool mPoweredOn = false;
    bool mActive = false;
    unsigned mCuiBusyCount = 0;
    std::unique_ptr<MsgMgr> mMsgMgr;
    std::vector<sigc::connection> mMKSConnections;
    std::unique_ptr<Movie> mMovie;
    std::unique_ptr<Movie> mStoppedMovie;
    WeakDPtr<Confirm> mFullScreenConfirm;
    // The pending power confirmation.
    WeakDPtr<Confirm> mPowerConfirm;
    utf::string mMovieFolder = "~";
    int mUiSetting = 1;
    bool mUiFlag = true;
    std::unique_ptr<progress::ProgressMgr> mProgressMgr;
    bool mStartPaused = false;
    std::unique_ptr<policy::PolicyState> mPolicyState;
    std::vector<AvailableDevice> mAvailableDevices;
    std::vector<sigc::connection> mConnections;
    std::vector<sigc::connection> mAvailableDeviceConnections;
    std::unique_ptr<VMBackgroundJobMgr> mBackgroundJobMgr;
    std::unique_ptr<VMGuest> mGuest;
    std::unique_ptr<VMPower> mPower;
    std::unique_ptr<VMStatus> mStatus;
    std::unique_ptr<VMSnapshots> mSnapshots;
    std::unique_ptr<VMSnapshotTree> mSnapshotTreeBackEnd;
    std::unique_ptr<VMTicketing> mTicketing;
    std::unique_ptr<VMKoru> mKoru;
    std::unique_ptr<VMCrypto> mCrypto;
    std::unique_ptr<VMDeviceMgr> mDeviceMgr;
    std::unique_ptr<RemoteDeviceMgr> mRemoteDeviceMgr;
    std::unique_ptr<MKSWindowMgr> mMKSWindowMgr;
};

}  // namespace cui
