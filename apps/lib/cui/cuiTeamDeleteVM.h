// Deleting a team member's files: checks, the user's question, the removal from the team
// through a one-shot edit, then the host deletes the files without asking again. The object
// deletes itself when it reports.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"

namespace cui {

class Team;
class VM;

class TeamDeleteVM : public sigc::trackable {
public:
    // Without a VM, the team's current member.
    static void Run(Team *team, VM *vm, const AbortSlot &abort, const DoneSlot &done);

    TeamDeleteVM(Team *team, VM *vm, const AbortSlot &abort, const DoneSlot &done);
    TeamDeleteVM(const TeamDeleteVM &) = delete;
    TeamDeleteVM &operator=(const TeamDeleteVM &) = delete;

    void Invoke();

private:
    ~TeamDeleteVM() = default;

    void Confirm();
    void OnRemovedFromTeam();
    void Abort(bool cancelled, const Error &error);
    void Done();
    void OnTeamClosing();
    void OnVMDestroyed();

    Team *mTeam;
    VM *mVM;
    AbortSlot mAbort;
    DoneSlot mDone;
    sigc::connection mClosingConnection;
    sigc::connection mDestructionConnection;
};

}  // namespace cui
