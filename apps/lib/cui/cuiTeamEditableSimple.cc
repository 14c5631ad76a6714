#include "cuiTeamEditableSimple.h"

#include "castrelError.h"
#include "cuiTeam.h"
#include "cuiTeamEditable.h"
#include "cuiText.h"

namespace cui {

TeamEditableSimple::TeamEditableSimple(Team *team, const TeamModifySlot &modify,
                                       const TeamModifyAsyncSlot &modifyAsync,
                                       const AbortSlot &abort, const DoneSlot &done)
    : mTeam(team), mModify(modify), mModifyAsync(modifyAsync), mAbort(abort), mDone(done)
{
}

TeamEditableSimple::~TeamEditableSimple()
{
    delete mEditable;
}

void TeamEditableSimple::Start()
{
    mTeam->closing.connect(sigc::mem_fun(*this, &TeamEditableSimple::OnTeamClosing));
    try {
        mEditable->Load(sigc::mem_fun(*this, &TeamEditableSimple::OnError),
                        sigc::mem_fun(*this, &TeamEditableSimple::OnLoaded));
    } catch (const Error &e) {
        OnError(false, e);
    }
}

void TeamEditableSimple::OnLoaded()
{
    try {
        AbortSlot onError = sigc::mem_fun(*this, &TeamEditableSimple::OnError);
        DoneSlot next = sigc::bind(sigc::mem_fun(*mEditable, &TeamEditable::Save), onError,
                                   DoneSlot(sigc::mem_fun(*this, &TeamEditableSimple::OnSaved)));
        if (mModifyAsync) {
            mModifyAsync(mEditable, onError, next);
        } else {
            mModify(mEditable);
            next();
        }
    } catch (const Error &e) {
        OnError(false, e);
    }
}

void TeamEditableSimple::OnError(bool cancelled, const Error &error)
{
    auto *automation = dynamic_cast<const castrel::Error *>(&error);
    if (automation != nullptr && automation->GetCode() == QUIB_E_WORKING_COPY_EXISTS) {
        CallAbort(mAbort, cancelled,
                  Error(GetLocalString("@&!*@*@(msg.cui.teamEditableSimple.alreadyEditing)This "
                                       "team is already being edited")));
    } else {
        CallAbort(mAbort, cancelled, error);
    }
    delete this;
}

void TeamEditableSimple::OnSaved()
{
    if (mDone) {
        mDone();
    }
    delete this;
}

void TeamEditableSimple::OnTeamClosing()
{
    AbortSlot abort = mAbort;
    delete this;
    ReportCancelled(abort);
}

namespace {

void Edit(Team *team, const TeamModifySlot &modify, const TeamModifyAsyncSlot &modifyAsync,
          const AbortSlot &abort, const DoneSlot &done)
{
    auto *simple = new TeamEditableSimple(team, modify, modifyAsync, abort, done);
    simple->mEditable = new TeamEditable(team);
    simple->Start();
}

}  // namespace

void EditTeam(Team *team, const TeamModifySlot &modify, const AbortSlot &abort,
              const DoneSlot &done)
{
    Edit(team, modify, TeamModifyAsyncSlot(), abort, done);
}

void EditTeamAsync(Team *team, const TeamModifyAsyncSlot &modify, const AbortSlot &abort,
                   const DoneSlot &done)
{
    Edit(team, TeamModifySlot(), modify, abort, done);
}

void EditStepAddVM(TeamEditable *editable, const AbortSlot &abort, const DoneSlot &next,
                   utf::string cfgPath)
{
    editable->AddVM(cfgPath, abort, sigc::hide(next));
}

void EditStepAddOpenedVM(TeamEditable *editable, const AbortSlot &abort, const DoneSlot &next,
                         VM *vm)
{
    editable->AddOpenedVM(vm, abort, sigc::hide(next));
}

void EditStepRemoveVM(TeamEditable *editable, VM *vm)
{
    try {
        editable->RemoveVMByVM(vm);
    } catch (const castrel::Error &e) {
        if (e.GetCode() != QUIB_E_VM_NOT_FOUND) {
            throw;
        }
    }
}

}  // namespace cui
