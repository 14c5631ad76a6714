// The questions a power operation asks before it may lose guest state: power off (with a
// movie capture, soft or hard), other users' sessions, and the team prompts; power-on into
// the firmware setup.
#include <memory>

#include <sigc++/adaptors/track_obj.h>

#include "castrelCallback.h"
#include "castrelRepair.h"
#include "cuiConfirm.h"
#include "cuiDlg.h"
#include "cuiErrorSlots.h"
#include "cuiMovie.h"
#include "cuiStreamMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMGuest.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "dudoError.h"
#include "log.h"
#include "productState.h"

namespace cui {

namespace {

const char kPowerOffMovie[] =
    "@&!*@*@(msg.cui.VM.stateChange.powerOffGuestOS.movie)Are you sure you want to power off "
    "the virtual machine \"%s\" and stop the current movie capture?";
const char kPowerOffSoft[] =
    "@&!*@*@(msg.cui.VM.stateChange.powerOffGuestOS.soft)Are you sure you want to shut down "
    "the guest operating system for \"%s\"?";
const char kPowerOffHard[] =
    "@&!*@*@(msg.cui.VM.stateChange.powerOffGuestOS)Please check that you have shut down your "
    "guest operating system before powering off.\n\nAre you sure you want to power off the "
    "virtual machine \"%s\"?";
const char kConnectedUsers[] =
    "@&!*@*@(msg.cui.VM.onPowerOffConfirmed.connectedUsers)Other users are currently connected "
    "to the virtual machine \"%s\". The virtual machine sessions for these users will be closed "
    "if you choose to power off or to suspend this virtual machine.";
const char kTeamNotSupported[] =
    "@&!*@*@(msg.cui.teamNotSupported)This virtual machine is part of a team, and cannot be "
    "opened. %s does not support virtual machines that are part of a team.\n\nNote: Removing a "
    "virtual machine from its team could cause unexpected issues with the team.";
const char kBrowseForTeam[] = "@&!*@*@(msg.team.browseForTeam.title)Browse for missing team";

const char kPowerOffButton[] = "@&!*@*@(button.powerOff)Power Off";
const char kShutDownButton[] = "@&!*@*@(button.shutDown)Shut Down";
const char kSuspendButton[] = "@&!*@*@(button.suspend)Suspend";
const char kResetButton[] = "@&!*@*@(button.reset)Reset";
const char kRemoveFromTeamButton[] = "@&!*@*@(button.removeFromTeam)Remove from Team";
const char kCancelButton[] = "@&!*@*@(button.cancel)Cancel";

const int kChoiceBrowse = 0;
const int kChoiceRemove = 1;
const int kRepairRemoveFromTeam = 5;

// The shared-folder hook, the only preparation left once the questions are answered.
const int kFlagSharedFolders = 2;

std::vector<LazyString> Buttons(const char *action)
{
    return Confirm::MakeButtons(LazyString(action), LazyString(kCancelButton));
}

// text: a format with one "%s" for the VM's name.
Confirm *NewPowerConfirm(VM *vm, const utf::string &key, const char *text, const char *button)
{
    const utf::string name = vm->GetStatus()->GetName();
    return new Confirm(key, vm->GetDlgMgr(), Format(GetLocalString(text).c_str(), name.c_str()),
                       Buttons(button), 0, 0);
}

}  // namespace

void VM::ConfirmPowerOp(int option, bool ask, const AbortSlot &abort, const DoneSlot &done)
{
    try {
        DoneSlot go = sigc::track_obj(
            [this, option, abort, done] {
                ConfirmConnectedUsers(VMPower::OP_POWER_OFF, option, abort, done);
            },
            *this);
        DoneSlot accept = go;
        Confirm *confirm = nullptr;
        if (mMovie) {
            DoneSlot step = sigc::track_obj([this, abort, go] { StopMovieThen(abort, go); }, *this);
            if (!ask) {
                step();
                return;
            }
            accept = step;
            confirm = NewPowerConfirm(this, "vmui.poweroff.movie", kPowerOffMovie, kPowerOffButton);
        } else if (!ask) {
            go();
            return;
        } else if (IsSoftPowerOp(VMPower::OP_POWER_OFF, option) == 1) {
            confirm = NewPowerConfirm(this, "vmui.poweroff.soft", kPowerOffSoft, kShutDownButton);
        } else {
            confirm = NewPowerConfirm(this, "vmui.poweroff", kPowerOffHard, kPowerOffButton);
        }
        confirm->accepted.connect(accept);
        confirm->declined.connect(sigc::track_obj(MakeCancelSlot(abort), *this));
        ShowPowerConfirm(confirm);
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

void VM::ConfirmConnectedUsers(int op, int option, const AbortSlot &abort, const DoneSlot &done)
{
    // Also run later from a question or a command: a failed read ends the operation.
    try {
        const size_t count = GetStatus()->GetConnections().size();
        DoneSlot run =
            sigc::track_obj([this, op, option, abort,
                             done] { PerformPowerOp(op, option, kFlagSharedFolders, abort, done); },
                            *this);
        StreamMgr *stream = GetStreamMgr();
        if (stream->IsStreaming()) {
            run = sigc::track_obj([stream, abort, run] { stream->PromptSave(abort, run); }, *this);
        }
        if (count == 0 || (count == 1 && IsInSeamwork())) {
            run();
            return;
        }
        const char *button = kPowerOffButton;
        if (op == VMPower::OP_SUSPEND || op == VMPower::OP_FAST_SUSPEND) {
            button = kSuspendButton;
        } else if (op == VMPower::OP_RESET) {
            button = kResetButton;
        }
        Confirm *confirm = NewPowerConfirm(this, "", kConnectedUsers, button);
        confirm->accepted.connect(run);
        confirm->declined.connect(sigc::track_obj(MakeCancelSlot(abort), *this));
        confirm->Show();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

void VM::ShowPowerConfirm(Confirm *confirm)
{
    if (mPowerConfirm) {
        // Unanswered, the earlier question reports a cancellation to its caller.
        mPowerConfirm->Close();
    }
    mPowerConfirm.Reset();
    if (confirm == nullptr) {
        return;
    }
    mPowerConfirm.Reset(confirm, confirm->destroyed.connect(
                                     sigc::track_obj([this] { mPowerConfirm.Reset(); }, *this)));
    confirm->Show();
}

void VM::PowerOnToFirmware(int option, const AbortSlot &abort, const DoneSlot &done)
{
    VMGuest *guest = GetGuest();
    if (guest == nullptr) {
        CallAbort(abort, false, Error("The virtual machine has no firmware settings."));
        return;
    }
    AbortSlot restore = sigc::track_obj(
        [guest, abort](bool cancelled, const Error &error) {
            guest->SetForceSetupOnce(false, AbortSlot(), DoneSlot());
            CallAbort(abort, cancelled, error);
        },
        *this);
    DoneSlot powerOn = sigc::track_obj(
        [this, option, restore, done] { PowerOp(VMPower::OP_POWER_ON, option, restore, done); },
        *this);
    guest->SetForceSetupOnce(true, abort, powerOn);
}

void VM::PromptTeamNotSupported(const AbortSlot &abort, const DoneSlot &done)
{
    try {
        auto *confirm =
            new Confirm("", GetDlgMgr(),
                        Format(GetLocalString(kTeamNotSupported).c_str(), ProductState_GetName()),
                        Buttons(kRemoveFromTeamButton), 1, 1);
        VMStatus *status = GetStatus();
        confirm->accepted.connect(
            sigc::track_obj([status, abort, done] { status->SetInVMTeam(abort, done); }, *this));
        confirm->declined.connect(sigc::track_obj(MakeCancelSlot(abort), *this));
        confirm->Show();
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

int VM::OnMissingTeamChoice(int choice, const utf::string &path, const AbortSlot &abort,
                            const DoneSlot &done)
{
    if (choice == kChoiceBrowse) {
        utf::string dir, file;
        SplitPath(path, &dir, &file);
        DlgMgr *mgr = GetDlgMgr();
        DlgFileBrowser *browser =
            mgr == nullptr ? nullptr
                           : mgr->NewFileBrowser(GetHost(), GetLocalString(kBrowseForTeam), dir,
                                                 file, {filters::Teams}, 0);
        if (browser == nullptr) {
            ReportCancelled(abort);
            return Dlg::DESTROY;
        }
        // A browser closed without an answer (its owner went away) ends the question as a
        // cancel; a cancelled one asks again.
        auto answered = std::make_shared<bool>(false);
        AbortSlot tracked = sigc::track_obj(abort, *this);
        browser->response.connect(sigc::track_obj(
            [this, browser, path, answered, tracked, done] {
                *answered = true;
                return OnMissingTeamBrowsed(browser, path, tracked, done);
            },
            *this));
        browser->destroyed.connect([answered, tracked] {
            if (!*answered) {
                ReportCancelled(tracked);
            }
        });
        browser->Run();
    } else if (choice == kChoiceRemove) {
        StartRepair(kRepairRemoveFromTeam, utf::string(),
                    sigc::track_obj(
                        [this, path, abort, done](bool cancelled, const Error &error) {
                            OnRepairFailed(cancelled, error, path, abort, done);
                        },
                        *this),
                    sigc::track_obj([this, abort, done] { CheckForProblems(abort, done); }, *this));
    } else {
        // The question has three answers; anything else counts as its cancel.
        CallAbort(abort, true, castrel::Error(QUIB_E_CANCELLED));
    }
    return Dlg::DESTROY;
}

}  // namespace cui
