// Power operations of a whole team: one automation job for all members, the power-off
// question, the stop of the members' movie captures, and the members' power-on options.
#include <algorithm>
#include <memory>
#include <vector>

#include "castrelTeam.h"
#include "castrelVM.h"
#include "castrelWrappers.h"
#include "cuiConfirm.h"
#include "cuiErrorSlots.h"
#include "cuiMovie.h"
#include "cuiScheduler.h"
#include "cuiTeam.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "vm_assert.h"

namespace cui {

namespace {

uint32 AutomationOptionOf(power::Option option)
{
    switch (option) {
        case 0:
            return 2;
        case 1:
            return 1;
        case 2:
            return 0x20;
        default:
            NOT_IMPLEMENTED();
    }
    return 0;
}

// A slot that runs done the first time only.
DoneSlot Once(const DoneSlot &done)
{
    auto ran = std::make_shared<bool>(false);
    return [ran, done] {
        if (!*ran) {
            *ran = true;
            done();
        }
    };
}

}  // namespace

QuibHandle Team::DoPowerOp(power::State op, power::Option option, const AbortSlot &abort,
                           const DoneSlot &done)
{
    const uint32 options = AutomationOptionOf(option);
    if (op < 1 || op > 5) {
        NOT_IMPLEMENTED();
    }
    auto *callback = new castrel::Callback();
    const std::vector<VM *> unseen = op == 2 ? MembersOnUnseen() : std::vector<VM *>();
    if (unseen.empty()) {
        callback->ConnectAbort(
            sigc::hide<0>(sigc::bind(sigc::mem_fun(*this, &Team::OnPowerOpError), abort)));
        callback->ConnectDone(done);
    } else {
        // The library powers off the members it knows are on (none: "not running"); the
        // others go after it, on the loop's next turn.
        DoneSlot rest = [this, unseen, option, abort, done] {
            ScheduleCallback(sigc::bind(sigc::mem_fun(*this, &Team::PowerOffMembers), unseen,
                                        option, abort, done),
                             0);
        };
        callback->ConnectAbort(sigc::hide<0>(sigc::track_obj(
            [this, abort, rest](const Error &error) {
                auto *automation = dynamic_cast<const castrel::Error *>(&error);
                if (automation != nullptr &&
                    automation->GetCode() == QUIB_E_VMTEAM_IS_NOT_RUNNING) {
                    rest();
                } else {
                    OnPowerOpError(error, abort);
                }
            },
            *this)));
        callback->ConnectDone(sigc::track_obj(rest, *this));
    }
    QuibEventProc proc = &castrel::Callback::EventProc;
    switch (op) {
        case 1:
        case 4:
            return QuibTeam_PowerOn(mHandle, options, 0, proc, callback);
        case 2:
            return QuibTeam_PowerOff(mHandle, options, proc, callback);
        case 3:
            return QuibTeam_Suspend(mHandle, options, proc, callback);
        default:
            return QuibTeam_Reset(mHandle, options, proc, callback);
    }
}

std::vector<VM *> Team::MembersOnUnseen()
{
    std::vector<VM *> unseen;
    for (VM *vm : std::vector<VM *>(GetVMs())) {
        VMPower *power = vm->GetPower();
        if (power == nullptr || power->GetState() != VMPower::STATE_ON) {
            continue;
        }
        castrel::Handle member;
        if (QuibTeam_GetVMForRUXPathname(mHandle, vm->GetCfgPath().c_str(), member.Out()) !=
                QUIB_OK ||
            (CastrelTeamVMPowerState(member.Get()) & CASTREL_VM_POWERED_ON) == 0) {
            unseen.push_back(vm);
        }
    }
    return unseen;
}

void Team::PowerOffMembers(std::vector<VM *> vms, power::Option option, AbortSlot abort,
                           DoneSlot done)
{
    while (!vms.empty()) {
        VM *vm = vms.front();
        vms.erase(vms.begin());
        const std::vector<VM *> &members = GetVMs();
        if (std::find(members.begin(), members.end(), vm) == members.end()) {
            continue;
        }
        VMPower *power = vm->GetPower();
        if (power == nullptr || power->GetState() != VMPower::STATE_ON) {
            continue;
        }
        power->DoPowerOp(
            VMPower::OP_POWER_OFF, option == 0 ? VMPower::OPTION_HARD : VMPower::OPTION_SOFT, false,
            abort,
            sigc::bind(sigc::mem_fun(*this, &Team::PowerOffMembers), vms, option, abort, done));
        return;
    }
    done();
}

void Team::OnPowerOpError(const Error &error, AbortSlot abort)
{
    auto *automation = dynamic_cast<const castrel::Error *>(&error);
    const castrel::Error failure =
        automation != nullptr ? *automation : castrel::Error(QUIB_E_FAIL);
    const uint32 code = static_cast<uint32>(failure.GetCode());
    if (code == QUIB_E_VM_NOT_ENOUGH_CPUS || code == QUIB_E_FAIL) {
        CallAbort(abort, true, failure);
        return;
    }
    MakeJobErrorSlot(abort)(failure);
}

void Team::PowerOffWithConfirm(power::Option option, bool ask, const AbortSlot &abort,
                               const DoneSlot &done)
{
    try {
        DoneSlot powerOff = [this, option, abort, done] { DoPowerOp(2, option, abort, done); };
        DoneSlot stopMovies = [this, powerOff] { StopMovieCaptures(powerOff); };
        Confirm *confirm = nullptr;
        if (HasMovieCaptures()) {
            if (!ask) {
                stopMovies();
                return;
            }
            confirm = new Confirm(
                "vmui.teamPoweroffWithMovie", mDlgMgr,
                Format(GetLocalString(
                           "@&!*@*@(msg.cui.Team.stateChange.powerOffGuestOSAndMovie)Please check "
                           "that you have shut down the guest operating systems of all virtual "
                           "machines and current movies in the team before powering off.\n\nThe "
                           "following virtual machines in the team are currently capturing "
                           "movies:\n%s\nAre you sure you want to power off the team \"%s\" and "
                           "stop its movie captures?")
                           .c_str(),
                       GetMovieVMNames().c_str(), GetName().c_str()),
                Confirm::okCancelButtons, 0, 0);
            confirm->accepted.connect(
                sigc::bind(sigc::mem_fun(*this, &Team::StopMovieCaptures), powerOff));
        } else {
            if (!ask) {
                powerOff();
                return;
            }
            confirm = new Confirm(
                "vmui.teamPoweroff", mDlgMgr,
                Format(GetLocalString("@&!*@*@(msg.cui.team.stateChange.powerOffGuestOS)Please "
                                      "check that you have shut down the guest operating systems "
                                      "of all virtual machines in the team before powering "
                                      "off.\n\nAre you sure you want to power off the team "
                                      "\"%s\"?")
                           .c_str(),
                       GetName().c_str()),
                Confirm::MakeButtons(LazyString("@&!*@*@(button.powerOff)Power Off"),
                                     LazyString("@&!*@*@(button.cancel)Cancel")),
                0, 0);
            confirm->accepted.connect(powerOff);
        }
        confirm->declined.connect(MakeCancelSlot(abort));
        confirm->Show();
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

bool Team::HasMovieCaptures()
{
    for (VM *vm : std::vector<VM *>(GetVMs())) {
        if (vm->GetMovie() != nullptr) {
            return true;
        }
    }
    return false;
}

utf::string Team::GetMovieVMNames()
{
    utf::string names;
    for (VM *vm : std::vector<VM *>(GetVMs())) {
        if (vm->GetMovie() != nullptr) {
            names += vm->GetStatus()->GetName();
            names += "\n";
        }
    }
    return names;
}

// With no capture left the continuation runs at once; however often the movies signal, it
// runs once.
void Team::StopMovieCaptures(const DoneSlot &done)
{
    DoneSlot once = Once(done);
    bool stopping = false;
    for (VM *vm : std::vector<VM *>(GetVMs())) {
        Movie *movie = vm->GetMovie();
        if (movie == nullptr) {
            continue;
        }
        stopping = true;
        movie->statusChanged.connect(
            sigc::bind(sigc::mem_fun(*this, &Team::OnMovieStateChanged), once));
        movie->StopRecording(AbortSlot());
    }
    if (!stopping) {
        once();
    }
}

void Team::OnMovieStateChanged(DoneSlot done)
{
    for (VM *vm : std::vector<VM *>(GetVMs())) {
        Movie *movie = vm->GetMovie();
        if (movie != nullptr && movie->GetState() != MovieStateStopped) {
            return;
        }
    }
    done();
}

void Team::ResetMemberPowerOptions(std::vector<VM *> vms, const AbortSlot &abort,
                                   const DoneSlot &done)
{
    if (vms.empty()) {
        done();
        return;
    }
    VM *vm = vms.back();
    vms.pop_back();
    vm->GetPower()->SetPowerOptions(
        abort, sigc::bind(sigc::mem_fun(*this, &Team::ResetMemberPowerOptions), vms, abort, done));
}

void Team::SetVMTeamLanState(VM *vm, const AbortSlot &abort, const DoneSlot &done)
{
    castrel::Handle member;
    QuibError err = QuibTeam_GetVMForRUXPathname(mHandle, vm->GetCfgPath().c_str(), member.Out());
    if (err != QUIB_OK) {
        CallAbort(abort, err == QUIB_E_CANCELLED, castrel::Error(err));
        return;
    }
    auto *callback = new castrel::Callback();
    callback->ConnectAbort(sigc::hide<0>([abort](const Error &error) {
        auto *automation = dynamic_cast<const castrel::Error *>(&error);
        MakeJobErrorSlot(abort)(automation != nullptr ? *automation : castrel::Error(QUIB_E_FAIL));
    }));
    callback->ConnectDone(done);
    QuibTeam_SetVMTeamLanState(mHandle, member.Get(), &castrel::Callback::EventProc, callback);
}

}  // namespace cui
