// Closing a team with its members, and the team-wide power command.
#include <memory>

#include "castrelWorkingCopy.h"
#include "castrelWrappers.h"
#include "cuiConfirm.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiTeam.h"
#include "cuiText.h"
#include "cuiVMMgr.h"
#include "dudoError.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

namespace {

const int kPathExists = HostFS::PATH_FILE;

}  // namespace

void Team::Close(const AbortSlot &abort, const DoneSlot &done)
{
    closing.emit();
    closing.clear();
    notify_callbacks();
    if (mHandle == 0 || Quib_IsHandleDeleted(mHandle) || !mLoaded) {
        Release(done);
        return;
    }
    // A working copy's members belong to the edited team and stay open.
    castrel::Handle original(Quib_GetOriginalHandle(mHandle));
    if (original.Get() != 0) {
        Release(done);
        return;
    }
    auto vms = std::make_shared<std::vector<VM *>>(GetVMsInStartupOrder());
    CloseNextVM(vms, 0, true, abort, done);
}

void Team::CloseNextVM(std::shared_ptr<std::vector<VM *>> vms, size_t index, bool allClosed,
                       AbortSlot abort, DoneSlot done)
{
    if (index >= vms->size()) {
        vms.reset();
        DoneSlot last = done;
        if (!allClosed) {
            last = [abort] {
                CallAbort(abort, false,
                          Error(GetLocalString("@&!*@*@(msg.cui.team.closeNextVM.closeVMFailed)"
                                               "Closing one or more virtual machines failed.")));
            };
        }
        Release(last);
        return;
    }
    auto next = sigc::mem_fun(*this, &Team::CloseNextVM);
    DoneSlot closed = sigc::bind(next, vms, index + 1, allClosed, abort, done);
    DoneSlot failed = sigc::bind(next, vms, index + 1, false, abort, done);
    try {
        GetVMMgr()->ReleaseVM((*vms)[index], closed, sigc::hide(sigc::hide(failed)));
    } catch (const Error &e) {
        Log("cui::Team::CloseNextVM: %s\n", e.what());
        failed();
    }
}

void Team::ChangePowerState(power::State state, power::Option option, const AbortSlot &abort,
                            const DoneSlot &done)
{
    try {
        switch (state) {
            case 1:
            case 4: {
                if (GetHost()->GetHostFS()->RefuseOnRemoteHost(abort)) {
                    break;
                }
                DoneSlot powerOn = [this, state, option, abort, done] {
                    DoPowerOp(state, option, abort, done);
                };
                DoneSlot resetOptions = [this, abort, powerOn] {
                    ResetMemberPowerOptions(std::vector<VM *>(GetVMs()), abort, powerOn);
                };
                auto checked = sigc::bind(sigc::mem_fun(*this, &Team::OnConfigCheckResult), abort,
                                          resetOptions);
                auto missing = sigc::hide(
                    sigc::hide(sigc::bind(sigc::mem_fun(*this, &Team::OnConfigCheckAbort), abort)));
                GetHost()->GetHostFS()->ValidateExistence(GetPath(), utf::string(), checked,
                                                          missing);
                break;
            }
            case 2:
                PowerOffWithConfirm(option, true, abort, done);
                break;
            case 3:
                DoPowerOp(3, option, abort, done);
                break;
            case 5:
                ConfirmReset([this, option, abort, done] { DoPowerOp(5, option, abort, done); },
                             abort);
                break;
            default:
                NOT_IMPLEMENTED();
        }
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    } catch (const castrel::Error &e) {
        CallAbort(abort, false, e);
    }
}

void Team::ConfirmReset(const DoneSlot &reset, const AbortSlot &abort)
{
    Confirm *confirm = nullptr;
    if (HasMovieCaptures()) {
        confirm = new Confirm(
            "vmui.teamResetWithMovie", mDlgMgr,
            Format(GetLocalString("@&!*@*@(msg.cui.team.stateChange.resetWithMovie)The following "
                                  "virtual machines in the team are currently capturing "
                                  "movies:\n%s\nAre you sure that you want to restart the team "
                                  "and stop its current movie captures?")
                       .c_str(),
                   GetMovieVMNames().c_str()),
            Confirm::okCancelButtons, 0, 0);
        confirm->accepted.connect(
            sigc::bind(sigc::mem_fun(*this, &Team::StopMovieCaptures), reset));
    } else {
        confirm = new Confirm("vmui.teamReset", mDlgMgr,
                              GetLocalString("@&!*@*@(msg.cui.team.stateChange.reset)Are you sure "
                                             "that you want to reset the team?"),
                              Confirm::okCancelButtons, 0, 0);
        confirm->accepted.connect(reset);
    }
    confirm->declined.connect(MakeCancelSlot(abort));
    confirm->Show();
}

void Team::OnConfigCheckResult(int status, AbortSlot abort, DoneSlot next)
{
    if (status == kPathExists) {
        next();
    } else {
        OnConfigCheckAbort(abort);
    }
}

void Team::OnConfigCheckAbort(AbortSlot abort)
{
    CallAbort(abort, false,
              Error(GetLocalString("@&!*@*@(msg.cui.team.configCheckAbort)Cannot use this team. "
                                   "The team configuration files were moved or deleted.")));
}

}  // namespace cui
