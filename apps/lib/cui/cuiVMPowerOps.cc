// The power-operation path of a VM: the entries, the questions each operation asks, and the
// preparations (missing files, shared folders, un-pausing, the team's completion) before the
// power back-end's command. Every later step is a continuation bound to the VM, so nothing
// runs once the VM is gone.
#include <memory>

#include "cuiCnx.h"
#include "cuiConfirm.h"
#include "cuiFeatures.h"
#include "cuiGlobal.h"
#include "cuiMovie.h"
#include "cuiReplayMgr.h"
#include "cuiSharedFolderMgr.h"
#include "cuiTeam.h"
#include "cuiTeamMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "dudoError.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

namespace {

const int kFlagMissingFiles = 1;
const int kFlagSharedFolders = 2;
const int kAllFlags = -1;

const char kMissingFilePrompt[] =
    "@&!*@*@(msg.cui.VM.missingFile.powerPrompt)This file is required to power on this virtual "
    "machine.  If this file was moved, please provide its new location.";
const char kReplayBusy[] =
    "@&!*@*@(msg.cui.VM.reset.replayBusy)The virtual machine cannot be reset while a record or "
    "replay operation is in progress.";

struct ResetQuestion {
    const char *key;
    const char *text;
    const char *button;
};

const char kResetButton[] = "@&!*@*@(button.reset)Reset";
const char kCancelButton[] = "@&!*@*@(button.cancel)Cancel";

const ResetQuestion kResetRecording = {
    "vmui.resetRecording",
    "@&!*@*@(msg.cui.VM.stateChange.reset.recording)Are you sure you want to reset the virtual "
    "machine \"%s\" and stop the current recording?",
    kResetButton};
const ResetQuestion kResetMovie = {
    "vmui.reset.movie",
    "@&!*@*@(msg.cui.VM.stateChange.resetWithMovie)Are you sure you want to reset the virtual "
    "machine \"%s\" and stop the current movie capture?",
    kResetButton};
const ResetQuestion kRestart = {
    "vmui.restart",
    "@&!*@*@(msg.cui.VM.stateChange.reset.soft)Are you sure you want to restart the guest "
    "operating system for \"%s\"?",
    "@&!*@*@(button.restart)Restart"};
const ResetQuestion kReset = {
    "vmui.reset",
    "@&!*@*@(msg.cui.VM.stateChange.reset)Are you sure you want to reset the virtual machine "
    "\"%s\"?",
    kResetButton};

bool IsPowerOn(int op)
{
    return op == VMPower::OP_POWER_ON || op == VMPower::OP_RESUME;
}

}  // namespace

void VM::PowerOp(int op, int option, const AbortSlot &abort, const DoneSlot &done)
{
    DoPowerOp(op, option, true, abort, done);
}

void VM::Reset(int option, bool confirm, const AbortSlot &abort, const DoneSlot &done)
{
    DoPowerOp(VMPower::OP_RESET, option, confirm, abort, done);
}

void VM::DoPowerOp(int op, int option, bool confirm, const AbortSlot &abort, const DoneSlot &done)
{
    if (mPower == nullptr || GetStatus() == nullptr) {
        CallAbort(abort, false, Error("The virtual machine has no power operations."));
        return;
    }
    try {
        switch (op) {
            case VMPower::OP_POWER_ON:
            case VMPower::OP_RESUME: {
                DoneSlot next =
                    sigc::track_obj([this, op, option, abort,
                                     done] { PerformPowerOp(op, option, kAllFlags, abort, done); },
                                    *this);
                if (!GetStatus()->GetInVMTeam()) {
                    next();
                } else if (HasTeamMgr()) {
                    mPower->SetPowerOptions(abort, next);
                } else {
                    ConfirmLeaveTeam(abort, next);
                }
                break;
            }
            case VMPower::OP_POWER_OFF:
                ConfirmPowerOp(option, true, abort, done);
                break;
            case VMPower::OP_SUSPEND:
            case VMPower::OP_FAST_SUSPEND:
                ConfirmConnectedUsers(op, option, abort, done);
                break;
            case VMPower::OP_RESET:
                DoReset(option, confirm, abort, done);
                break;
            default:
                NOT_IMPLEMENTED();
        }
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

void VM::DoReset(int option, bool confirm, const AbortSlot &abort, const DoneSlot &done)
{
    DoneSlot reset =
        sigc::track_obj([this, option, abort,
                         done] { ConfirmConnectedUsers(VMPower::OP_RESET, option, abort, done); },
                        *this);
    const ResetQuestion *question = nullptr;
    DoneSlot accept = reset;
    ReplayMgr *replay = Features::Get().recordReplay ? mReplayMgr.get() : nullptr;
    if (replay != nullptr && (replay->IsCommandPending() || replay->IsStateChangePending())) {
        // The caller must not hear of a reset that did not happen.
        CallAbort(abort, false, Error(GetLocalString(kReplayBusy)));
        return;
    }
    if (replay != nullptr && replay->GetState() == ReplayMgr::STATE_RECORDING) {
        question = &kResetRecording;
        accept =
            sigc::track_obj([replay, abort, reset] { replay->EndRecording(abort, reset); }, *this);
    } else if (replay != nullptr && replay->GetState() == ReplayMgr::STATE_REPLAYING) {
        replay->EndReplay(abort, reset);
        return;
    } else if (mMovie) {
        question = &kResetMovie;
        accept = sigc::track_obj([this, abort, reset] { StopMovieThen(abort, reset); }, *this);
    } else if (confirm) {
        question = IsSoftPowerOp(VMPower::OP_RESET, option) == 1 ? &kRestart : &kReset;
    } else {
        reset();
        return;
    }
    const utf::string name = GetStatus()->GetName();
    auto *ask = new Confirm(
        question->key, GetDlgMgr(), Format(GetLocalString(question->text).c_str(), name.c_str()),
        Confirm::MakeButtons(LazyString(question->button), LazyString(kCancelButton)), 0, 0);
    ask->accepted.connect(accept);
    ask->declined.connect(sigc::track_obj(MakeCancelSlot(abort), *this));
    ShowPowerConfirm(ask);
}

void VM::PerformPowerOp(int op, int option, int flags, const AbortSlot &abort, const DoneSlot &done)
{
    // Also run later from a question or a command: a failed read ends the operation.
    try {
        if (GetCnx() != nullptr && GetCnx() != GetLocalCnx()) {
            flags = 0;
        }
        auto then = [this, op, option, abort, done](int remaining) {
            return DoneSlot(
                sigc::track_obj([this, op, option, remaining, abort,
                                 done] { PerformPowerOp(op, option, remaining, abort, done); },
                                *this));
        };
        if (flags & kFlagMissingFiles) {
            GetStatus()->CheckMissingFiles(GetLocalString(kMissingFilePrompt), true, abort,
                                           then(flags & ~kFlagMissingFiles));
            return;
        }
        if (flags & kFlagSharedFolders) {
            DoneSlot next = then(flags & ~kFlagSharedFolders);
            SharedFolderMgr::ContinueSlot hook = sigc::hide([next] { next(); });
            if (IsPowerOn(op)) {
                GetSharedFolderMgr()->PrePowerOn(abort, hook);
            } else if (op == VMPower::OP_POWER_OFF || op == VMPower::OP_SUSPEND) {
                GetSharedFolderMgr()->PrePowerOff(abort, hook);
            } else {
                next();
            }
            return;
        }
        if (GetIsPaused()) {
            SetIsPaused(false, abort, then(flags));
            return;
        }
        const int soft = IsSoftPowerOp(op, option);
        DoneSlot finish = done;
        if (IsPowerOn(op) && GetStatus()->GetInVMTeam()) {
            Team *team = HasTeamMgr() ? GetTeamMgr()->FindTeamWithVM(GetDUDOPath()) : nullptr;
            if (team != nullptr) {
                finish = sigc::track_obj(
                    [this, team, abort, done] { team->OnMemberPoweredOn(this, abort, done); },
                    *this, *team);
            } else {
                Log("VM::PerformPowerOp: %s claims a team but none is open; powering on alone\n",
                    GetDUDOPath().c_str());
            }
        }
        const bool startPaused = mStartPaused;
        mStartPaused = false;
        mPower->DoPowerOp(op, soft, startPaused, abort, finish);
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

void VM::StopMovieThen(const AbortSlot &abort, const DoneSlot &next)
{
    Movie *movie = mMovie.get();
    if (movie == nullptr || movie->GetState() != MovieStateRecording) {
        next();
        return;
    }
    // Once, however often the movie reports.
    auto stopped = std::make_shared<sigc::connection>();
    *stopped = movie->stopped.connect(sigc::track_obj(
        [stopped, next] {
            DoneSlot run = next;
            stopped->disconnect();
            run();
        },
        *this));
    movie->StopRecording(sigc::track_obj(
        [stopped, abort](bool cancelled, const Error &error) {
            stopped->disconnect();
            CallAbort(abort, cancelled, error);
        },
        *this));
}

}  // namespace cui
