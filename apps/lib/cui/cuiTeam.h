// The UI model of a team of VMs over its automation handle, and the registry of opened teams.
#pragma once

#include <glibmm/refptr.h>
#include <sigc++/sigc++.h>

#include <memory>
#include <vector>

#include "castrelWrappers.h"
#include "cuiError.h"
#include "cuiTeamNet.h"
#include "cuiVMEditable.h"
#include "utfString.h"

namespace castrel {
class Callback;
}

namespace cui {

class DlgFileBrowser;
class DlgMgr;
class DlgQuestion;
class Host;
class VM;

// A copy that keeps the class callers tell failures apart by.
std::shared_ptr<const Error> CopyError(const Error &error);

class Team : public sigc::trackable {
public:
    // Action states of the four team power operations.
    enum ActionState {
        ACTION_IMPOSSIBLE = 0,
        ACTION_POSSIBLE = 1,
        ACTION_UNDER_WAY = 2,
        ACTION_DONE = 3,  // already in the state the operation leads to
    };

    // A team not yet opened.
    Team(Host *host, const utf::string &path, DlgMgr *dlgMgr);
    // A loaded team over an existing handle, on which it takes a reference and the file lock.
    Team(Host *host, QuibHandle handle, const utf::string &path, DlgMgr *dlgMgr);
    // Leaves the handle alone: Release gives it back.
    virtual ~Team();
    Team(const Team &) = delete;
    Team &operator=(const Team &) = delete;

    // Opens the team file, or creates a new store when create is set; returns the job.
    QuibHandle Open(bool create, const AbortSlot &abort, const DoneSlot &done);
    // Unsubscribes, unlocks, releases the handle, runs done and deletes the object.
    void Release(const DoneSlot &done);
    // Checks and repairs the members, then opens them; only done when already loaded.
    void Load(const AbortSlot &abort, const DoneSlot &done);
    // Asks about each repair issue until none is left.
    void CheckForProblems(const AbortSlot &abort, const DoneSlot &done);

    virtual utf::string GetPath() const { return mPath; }
    virtual Host *GetHost() const { return mHost; }
    DlgMgr *GetDlgMgr() const { return mDlgMgr; }
    QuibHandle GetHandle() const { return mHandle; }
    bool IsLoaded() const { return mLoaded; }
    utf::string GetBaseName() const;
    // The queries throw castrel::Error when the library refuses.
    utf::string GetName() const;
    utf::string GetId() const;
    utf::string GetNotes() const;
    void MakePersistent(const utf::string &path);

    int GetPowerOnActionState() const { return mPowerOnState; }
    int GetPowerOffActionState() const { return mPowerOffState; }
    int GetSuspendActionState() const { return mSuspendState; }
    int GetResetActionState() const { return mResetState; }
    bool IsIdle() const;
    // 1 when a member is on, 3 when all members are suspended, else 2.
    int GetMemberPowerState();
    bool IsIdleAndNotRunning();
    bool CanDeleteVM(VM *vm);
    bool CanDeleteCurrentVM();

    // Members the VM manager has open, in team order.
    const std::vector<VM *> &GetVMs();
    const std::vector<VM *> &GetVMsInStartupOrder();
    // A new reference for the caller.
    QuibHandle GetVMHandle(VM *vm);
    void GetVMStartupOrder(VM *vm, int *group, int *completion, int *delay);

    // The current member VM, the first in start-up order when unset or gone; null without
    // members.
    virtual VM *GetCurrentVM();
    int GetCurrentVMIndex();
    void SetCurrentVMIndex(int index);
    void SetCurrentVM(VM *vm);

    // One new model per LAN segment, in team order; none unless loaded.
    virtual std::vector<Glib::RefPtr<TeamNet>> GetNets();
    bool IsNetNameUnique(const utf::string &name);
    utf::string GetNewNetName();
    static bool ValidateNetInput(const utf::string &name, const utf::string &bandwidth,
                                 const utf::string &packetLoss, utf::string *error);

    void SetDlgMgr(DlgMgr *dlgMgr);

    // Emits closing, closes the members in start-up order and deletes the object; done (or
    // abort, when a member failed to close) runs just before the deletion.
    void Close(const AbortSlot &abort, const DoneSlot &done);
    // A user's power command (power::State 1-5) on the whole team.
    void ChangePowerState(power::State state, power::Option option, const AbortSlot &abort,
                          const DoneSlot &done);

    // Power operations on all members as one job (op 1-5, option 0-2); returns the job.
    QuibHandle DoPowerOp(power::State op, power::Option option, const AbortSlot &abort,
                         const DoneSlot &done);
    void PowerOffWithConfirm(power::Option option, bool ask, const AbortSlot &abort,
                             const DoneSlot &done);
    bool HasMovieCaptures();
    // The name of each member capturing a movie, each followed by a newline.
    utf::string GetMovieVMNames();
    // Stops every member's capture; done runs once, when none is left recording.
    void StopMovieCaptures(const DoneSlot &done);
    // Resets the power-on options of vms from the last to the first; the first failure ends
    // the walk.
    void ResetMemberPowerOptions(std::vector<VM *> vms, const AbortSlot &abort,
                                 const DoneSlot &done);
    void SetVMTeamLanState(VM *vm, const AbortSlot &abort, const DoneSlot &done);
    // After the member vm has powered on: puts the team's LAN state in place for it.
    void OnMemberPoweredOn(VM *vm, const AbortSlot &abort, const DoneSlot &done)
    {
        SetVMTeamLanState(vm, abort, done);
    }
    // Asks, takes the member vm (the current member when null) out of the team, then deletes
    // its files.
    virtual void DeleteVM(VM *vm, const AbortSlot &abort, const DoneSlot &done);
    // Deletes the team's files after the host's question.
    void DeleteFromDisk(const AbortSlot &abort);

    // The four action states that a TEAM_POWER_STATE value gives.
    struct ActionStates {
        int powerOn, powerOff, suspend, reset;
    };
    static ActionStates ActionStatesOf(int32 powerState);
    void UpdatePowerState();
    static void OnStateEvent(QuibHandle handle, int32 eventType, QuibHandle moreInfo,
                             void *clientData);
    static void OnPowerStateEvent(QuibHandle handle, int32 eventType, QuibHandle moreInfo,
                                  void *clientData);

    sigc::signal<void> changed;
    sigc::signal<void, VM *> vmAdded;
    sigc::signal<void, VM *> vmRemoved;
    sigc::signal<void> stateChanged;
    sigc::signal<void> powerStateChanged;
    sigc::signal<void> closing;

protected:
    void OnOpenDone(castrel::Callback *callback, bool create, AbortSlot abort, DoneSlot done);
    void OnOpenError(const Error &error, bool create, AbortSlot abort, DoneSlot done);
    // Releases members 0 to count-1 again, then runs abort.
    void OnLoadVMsFailed(bool cancelled, const Error &error, int count, AbortSlot abort);

    void LoadVMsInternal(int index, AbortSlot abort, DoneSlot done);
    void OnVMLoaded(VM *vm, int index, AbortSlot abort, DoneSlot done);
    void AskAboutMissingVM(utf::string path, int kind, AbortSlot abort, DoneSlot done);
    int OnMissingVMAnswer(DlgQuestion *dlg, utf::string path, int kind, AbortSlot abort,
                          DoneSlot done);
    int OnMissingVMFileChosen(DlgFileBrowser *browser, utf::string path, int kind, AbortSlot abort,
                              DoneSlot done);
    void OnRepairFailure(bool cancelled, const Error &error, utf::string path, int kind,
                         AbortSlot abort, DoneSlot done);

    DlgMgr *mDlgMgr;
    utf::string mPath;
    Host *mHost;
    DlgMgr *mDefaultDlgMgr;
    sigc::connection mDlgMgrConnection;
    bool mLoaded = false;
    QuibHandle mHandle = 0;
    std::vector<VM *> mStartupOrderedVMs;
    bool mStartupOrderValid = false;
    std::vector<VM *> mVMs;
    bool mVMsValid = false;
    int mCurrentIndex = -1;
    VM *mCurrentVM = nullptr;
    int mPowerOnState = ACTION_IMPOSSIBLE;
    int mPowerOffState = ACTION_IMPOSSIBLE;
    int mSuspendState = ACTION_IMPOSSIBLE;
    int mResetState = ACTION_IMPOSSIBLE;

    void CloseNextVM(std::shared_ptr<std::vector<VM *>> vms, size_t index, bool allClosed,
                     AbortSlot abort, DoneSlot done);
    void OnConfigCheckResult(int status, AbortSlot abort, DoneSlot next);
    void OnConfigCheckAbort(AbortSlot abort);
    void OnMovieStateChanged(DoneSlot done);
    void OnPowerOpError(const Error &error, AbortSlot abort);
    // Members can change power state without the library's team: the team follows each
    // member's own power state too.
    void WatchMemberPower();
    void OnMemberPowerChanged();
    int32 MemberPowerBits();
    // Members that are on while the library's team does not see them on (started outside
    // it): its power-off leaves them on.
    std::vector<VM *> MembersOnUnseen();
    // Powers off, one at a time, those of vms still members and on.
    void PowerOffMembers(std::vector<VM *> vms, power::Option option, AbortSlot abort,
                         DoneSlot done);

    std::vector<sigc::connection> mMemberPowerWatches;

private:
    void ConfirmReset(const DoneSlot &reset, const AbortSlot &abort);
    // Job completions of the library run under its job and VM locks, which come before the
    // team's: what they continue on the team handle runs on the loop's next turn.
    void CreateStore(AbortSlot abort, DoneSlot done);
    void OnVMOpenFailed(bool cancelled, const Error &error, int index, AbortSlot abort);
    void OnVMOpenFailedLater(bool cancelled, std::shared_ptr<const Error> error, int index,
                             AbortSlot abort);
    void Subscribe();
    void StartRepair(int repairKind, uint32 option, const utf::string &file,
                     const utf::string &path, int kind, const AbortSlot &abort,
                     const DoneSlot &done);
    // The VM the manager has open for member index; null when it has none.
    VM *FindMemberVM(int index, bool required);
};

}  // namespace cui
