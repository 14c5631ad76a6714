// One change of a team without an editing window: load an editor, apply one step, save, and
// report to the caller; the object deletes itself, and its editor, at the end.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "utfString.h"

namespace cui {

class Team;
class TeamEditable;
class VM;

using TeamModifySlot = sigc::slot<void, TeamEditable *>;
// The step reports through the abort slot or calls the continue slot when it is done.
using TeamModifyAsyncSlot = sigc::slot<void, TeamEditable *, const AbortSlot &, const DoneSlot &>;

class TeamEditableSimple : public sigc::trackable {
public:
    TeamEditableSimple(Team *team, const TeamModifySlot &modify,
                       const TeamModifyAsyncSlot &modifyAsync, const AbortSlot &abort,
                       const DoneSlot &done);
    virtual ~TeamEditableSimple();
    TeamEditableSimple(const TeamEditableSimple &) = delete;
    TeamEditableSimple &operator=(const TeamEditableSimple &) = delete;

    void Start();

    TeamEditable *mEditable = nullptr;

private:
    void OnLoaded();
    void OnError(bool cancelled, const Error &error);
    void OnSaved();
    void OnTeamClosing();

    Team *mTeam;
    TeamModifySlot mModify;
    TeamModifyAsyncSlot mModifyAsync;
    AbortSlot mAbort;
    DoneSlot mDone;
};

void EditTeam(Team *team, const TeamModifySlot &modify, const AbortSlot &abort,
              const DoneSlot &done);
void EditTeamAsync(Team *team, const TeamModifyAsyncSlot &modify, const AbortSlot &abort,
                   const DoneSlot &done);

// Ready-made steps, bound with their last argument.
void EditStepAddVM(TeamEditable *editable, const AbortSlot &abort, const DoneSlot &next,
                   utf::string cfgPath);
void EditStepAddOpenedVM(TeamEditable *editable, const AbortSlot &abort, const DoneSlot &next,
                         VM *vm);
// A VM that is no member is not an error.
void EditStepRemoveVM(TeamEditable *editable, VM *vm);

}  // namespace cui
