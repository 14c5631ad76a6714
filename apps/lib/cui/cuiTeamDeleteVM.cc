#include "cuiTeamDeleteVM.h"

#include <algorithm>

#include "castrelError.h"
#include "cuiConfirm.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiTeam.h"
#include "cuiTeamEditableSimple.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMMgr.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"

namespace cui {

namespace {

const unsigned kBusyMask = 3;  // DUDO busy and host-services busy

}  // namespace

void TeamDeleteVM::Run(Team *team, VM *vm, const AbortSlot &abort, const DoneSlot &done)
{
    (new TeamDeleteVM(team, vm, abort, done))->Invoke();
}

TeamDeleteVM::TeamDeleteVM(Team *team, VM *vm, const AbortSlot &abort, const DoneSlot &done)
    : mTeam(team), mVM(vm != nullptr ? vm : team->GetCurrentVM()), mAbort(abort), mDone(done)
{
    mClosingConnection = mTeam->closing.connect(sigc::mem_fun(*this, &TeamDeleteVM::OnTeamClosing));
    if (mVM != nullptr) {
        mDestructionConnection =
            mVM->destroyed.connect(sigc::mem_fun(*this, &TeamDeleteVM::OnVMDestroyed));
    }
}

void TeamDeleteVM::Invoke()
{
    if (mVM == nullptr) {
        Abort(false, castrel::Error(castrel::GetErrorText(QUIB_E_VM_NOT_FOUND)));
        return;
    }
    GetVMMgr()->RetainVM(mVM);
    // Abort gives the VM back.
    if (mTeam->GetHost()->GetHostFS()->RefuseOnRemoteHost(
            sigc::mem_fun(*this, &TeamDeleteVM::Abort))) {
        return;
    }
    try {
        castrel::Handle member(mTeam->GetVMHandle(mVM));
        if (member.Get() == 0) {
            Abort(false, Error(castrel::GetErrorText(QUIB_E_VM_NOT_FOUND)));
            return;
        }
    } catch (const castrel::Error &e) {
        Abort(false, e);
        return;
    }
    if (mVM->GetBusy(kBusyMask, false)) {
        Abort(false, Error(GetLocalString("@&!*@*@(msg.cui.team.DeleteVM.invoke.busy)The virtual "
                                          "machine cannot be removed while it is busy")));
        return;
    }
    const utf::string cfgPath = mVM->GetCfgPath();
    if (mVM->GetPower()->GetState() == VMPower::STATE_ON) {
        Abort(false, HostFS::PoweredOnError(mVM, cfgPath));
        return;
    }
    auto *confirm = new cui::Confirm("", mTeam->GetDlgMgr(), HostFS::DeletionText(mVM, cfgPath),
                                     cui::Confirm::yesNoButtons, 0, 0);
    confirm->declined.connect(MakeCancelSlot(sigc::mem_fun(*this, &TeamDeleteVM::Abort)));
    confirm->accepted.connect(sigc::mem_fun(*this, &TeamDeleteVM::Confirm));
    confirm->Show();
}

void TeamDeleteVM::Confirm()
{
    if (mVM->GetBusy(kBusyMask, false)) {
        Abort(false, Error(GetLocalString("@&!*@*@(msg.cui.team.DeleteVM.confirm.busy)The virtual "
                                          "machine cannot be removed while it is busy")));
        return;
    }
    EditTeam(mTeam, sigc::bind(&EditStepRemoveVM, mVM), sigc::mem_fun(*this, &TeamDeleteVM::Abort),
             sigc::mem_fun(*this, &TeamDeleteVM::OnRemovedFromTeam));
}

void TeamDeleteVM::OnRemovedFromTeam()
{
    mClosingConnection.disconnect();
    mDestructionConnection.disconnect();
    mTeam->GetHost()->GetHostFS()->DeleteVM(mVM->GetCfgPath(), nullptr, true,
                                            sigc::mem_fun(*this, &TeamDeleteVM::Abort),
                                            sigc::mem_fun(*this, &TeamDeleteVM::Done));
}

void TeamDeleteVM::Abort(bool cancelled, const Error &error)
{
    VMMgr *vmMgr = GetVMMgr();
    std::list<VM *> open = vmMgr->GetVMs();
    if (mVM != nullptr && std::find(open.begin(), open.end(), mVM) != open.end()) {
        vmMgr->ReleaseVM(mVM, DoneSlot(), AbortSlot());
    }
    AbortSlot abort = mAbort;
    delete this;
    CallAbort(abort, cancelled, error);
}

void TeamDeleteVM::Done()
{
    DoneSlot done = mDone;
    delete this;
    if (done) {
        done();
    }
}

void TeamDeleteVM::OnTeamClosing()
{
    GetVMMgr()->ReleaseVM(mVM, DoneSlot(), AbortSlot());
    AbortSlot abort = mAbort;
    delete this;
    ReportCancelled(abort);
}

void TeamDeleteVM::OnVMDestroyed()
{
    AbortSlot abort = mAbort;
    delete this;
    ReportCancelled(abort);
}

}  // namespace cui
