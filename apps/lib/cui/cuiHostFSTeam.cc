// Deleting a team: the question, the refusals of powered-on teams, closing the team and its
// members, and the automation job that deletes the team's files.
#include "castrelTeam.h"
#include "castrelWrappers.h"
#include "cuiDlg.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiScheduler.h"
#include "cuiSnapshotTree.h"
#include "cuiTeamMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMMgr.h"
#include "cuiVMStatus.h"
#include "log.h"

#include <algorithm>

namespace cui {

namespace {

// The values are positions in the button list built by AskDeleteTeamMembers, and
// OnDeleteTeamAnswer compares the dialog's choice with them. Reordering the buttons means changing
// these too.
enum TeamButton { BUTTON_DELETE = 0, BUTTON_CANCEL = 1, BUTTON_DELETE_ALL = 2 };

// Bit 0 deletes the member VMs too; the rest goes along to each member's deletion.
const int kDeleteMembersOptions = 3;

// Either sign is enough. DeleteTeam checks this before asking and OnDeleteTeamAnswer again
// afterwards, since the state can change while the question is up.
bool IsTeamPoweredOn(Team *team)
{
    return team->GetPowerOffActionState() == Team::ACTION_POSSIBLE ||
           team->GetMemberPowerState() == 1;
}

// The message must hold exactly two %s, the team's name first and its path second.
Error TeamError(const char *message, Team *team, const utf::string &teamPath)
{
    return Error(
        Format(GetLocalString(message).c_str(), team->GetName().c_str(), teamPath.c_str()));
}

Error TeamPoweredOnError(Team *team, const utf::string &teamPath)
{
    return TeamError(
        "@&!*@*@(msg.cui.Host.DeleteTeam.poweredOn)The team %s (%s) cannot be "
        "deleted because it is still powered on.",
        team, teamPath);
}

// The first member, in member order, whose snapshot tree has linked clones.
VM *FirstMemberWithClones(Team *team)
{
    // Members without a snapshot tree are passed over. The search stops at the first hit because
    // the warning has room for one VM, even if several have clones.
    for (VM *vm : team->GetVMs()) {
        SnapshotTree *tree = vm->GetSnapshotTree();
        if (tree != nullptr && tree->HasClones()) {
            return vm;
        }
    }
    return nullptr;
}

}  // namespace

// Gives back the handle reference that DeleteTeamNow took. It runs when EndTeamDeletion drops the
// record from mTeamDeletions.
HostFS::TeamDeletion::~TeamDeletion()
{
    Quib_ReleaseHandleImpl(teamHandle, __FILE__, __LINE__);
}

// On null the abort slot has already been called, so a caller just returns and must not report
// again.
Team *HostFS::FindOpenTeam(const utf::string &teamPath, const AbortSlot &abort)
{
    Team *team = HasTeamMgr() ? GetTeamMgr()->FindTeam(teamPath) : nullptr;
    if (team == nullptr) {
        CallAbort(abort, false,
                  Error(Format(GetLocalString("@&!*@*@(msg.cui.Host.DeleteTeam.notOpen)The team "
                                              "(%s) is not open, so it cannot be deleted.")
                                   .c_str(),
                               teamPath.c_str())));
    }
    return team;
}

void HostFS::DeleteTeam(const utf::string &teamPath, DlgMgr *dlgMgr, bool skipConfirm,
                        const AbortSlot &abort, const DoneSlot &done)
{
    if (skipConfirm) {
        // Without a question the members are kept, and the power state is not examined on this
        // path.
        DeleteTeamNow(teamPath, false, abort, done);
        return;
    }
    try {
        utf::string text =
            Format(GetLocalString("@&!*@*@(msg.cui.Host.DeleteTeam.confirm)Warning! This action is "
                                  "irreversible!\nAre you sure you want to delete the team \"%s\" "
                                  "permanently?")
                       .c_str(),
                   teamPath.c_str());
        Team *team = FindOpenTeam(teamPath, abort);
        if (team == nullptr) {
            return;
        }
        if (IsTeamPoweredOn(team)) {
            CallAbort(abort, false, TeamPoweredOnError(team, teamPath));
            return;
        }
        // A team without members has no use for the "Delete Team and VMs" button, so a plain
        // confirmation is enough. The slot carries the path and not the team pointer;
        // DeleteTeamNow looks the team up again when the answer comes.
        if (team->GetVMs().empty()) {
            ConfirmDeletion(text, dlgMgr, abort,
                            sigc::bind(sigc::mem_fun(*this, &HostFS::DeleteTeamNow), teamPath,
                                       false, abort, done));
            return;
        }
        AskDeleteTeamMembers(team, teamPath, text, dlgMgr, abort, done);
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

void HostFS::AskDeleteTeamMembers(Team *team, const utf::string &teamPath, const utf::string &text,
                                  DlgMgr *dlgMgr, const AbortSlot &abort, const DoneSlot &done)
{
    utf::string question = text;
    // The clone warning replaces the plain text altogether. It names the affected member by name
    // and configuration path, and the team by its name where the plain text has its path.
    if (VM *cloned = FirstMemberWithClones(team)) {
        question = Format(
            GetLocalString(
                "@&!*@*@(msg.cui.Host.DeleteTeam.cloned.confirm)Warning! The virtual machine %s "
                "(%s) has linked clones dependent on it.  Deleting the member virtual machines "
                "of this team will destroy the linked virtual machines, and you will no longer "
                "be able to use them.\n\nThis action is irreversible!\nAre you sure you want to "
                "delete the team \"%s\" permanently?")
                .c_str(),
            cloned->GetStatus()->GetName().c_str(), cloned->GetStatus()->GetCfgPath().c_str(),
            team->GetName().c_str());
    }
    std::vector<utf::string> buttons = {
        GetLocalString("@&!*@*@(button.cui.team.delete)_Delete"),
        GetLocalString("@&!*@*@(button.cancel)Cancel"),
        GetLocalString("@&!*@*@(button.cui.team.deleteAll)Delete Team and _VMs")};
    DlgQuestion *dlg =
        dlgMgr->NewQuestion(question, buttons, BUTTON_CANCEL, BUTTON_DELETE, utf::string(), 0);
    // The dialog is bound in so that the handler can read the choice from it. The team goes along
    // as a path, because the pointer may be stale by the time the user answers.
    dlg->response.connect(
        sigc::bind(sigc::mem_fun(*this, &HostFS::OnDeleteTeamAnswer), dlg, teamPath, abort, done));
}

int HostFS::OnDeleteTeamAnswer(DlgQuestion *question, utf::string teamPath, AbortSlot abort,
                               DoneSlot done)
{
    const int choice = question->GetChoice();
    // Testing for the two delete buttons, and not for BUTTON_CANCEL, turns every other answer into
    // a cancel.
    if (choice != BUTTON_DELETE && choice != BUTTON_DELETE_ALL) {
        // Cancel ends the request like declining a Yes/No question, so no caller waits.
        MakeCancelSlot(abort)();
        return Dlg::DESTROY;
    }
    try {
        // The team may have been closed or powered on while the question was up, so it is looked
        // up and checked afresh.
        Team *team = FindOpenTeam(teamPath, abort);
        if (team == nullptr) {
            return Dlg::DESTROY;
        }
        // The refusals end the request: a question kept up would answer it a second time.
        if (IsTeamPoweredOn(team)) {
            CallAbort(abort, false, TeamPoweredOnError(team, teamPath));
            return Dlg::DESTROY;
        }
        // Deleting the team alone asks for more than not being powered on: the power-off action
        // must be done. If that action is neither possible nor done and the member power state is
        // not 1, the check above passes, Delete is refused here, and Delete Team and VMs goes on.
        if (choice == BUTTON_DELETE && team->GetPowerOffActionState() != Team::ACTION_DONE) {
            CallAbort(abort, false,
                      TeamError("@&!*@*@(msg.cui.Host.DeleteTeam.notPoweredOff)The team %s (%s) "
                                "cannot be deleted unless all member virtual machines are "
                                "powered off.",
                                team, teamPath));
            return Dlg::DESTROY;
        }
    } catch (const Error &e) {
        CallAbort(abort, false, e);
        return Dlg::DESTROY;
    }
    DeleteTeamNow(teamPath, choice == BUTTON_DELETE_ALL, abort, done);
    return Dlg::DESTROY;
}

// Closes the team first and deletes its files afterwards. The steps run through callbacks that
// share one TeamDeletion record: members closed, job started, job done or failed, record ended.
void HostFS::DeleteTeamNow(const utf::string &teamPath, bool deleteVMs, const AbortSlot &abort,
                           const DoneSlot &done)
{
    Team *team = FindOpenTeam(teamPath, abort);
    if (team == nullptr) {
        return;
    }
    utf::string dudoPath = mHost != nullptr ? mHost->GetDUDOPath() : utf::string();
    Log("Deleting %s on %s\n", teamPath.c_str(), dudoPath.c_str());

    auto owned = std::make_unique<TeamDeletion>();
    // The list owns the record and the callbacks carry this raw pointer, which stays good until
    // EndTeamDeletion removes the record.
    TeamDeletion *deletion = owned.get();
    mTeamDeletions.push_back(std::move(owned));
    deletion->path = teamPath;
    deletion->teamHandle = team->GetHandle();
    deletion->dlgMgr = team->GetDlgMgr();
    // The job starts after the team has been closed, so the record holds its own reference to the
    // handle until then and beyond.
    Quib_AddRefHandleImpl(deletion->teamHandle, __FILE__, __LINE__);
    deletion->listener = new castrel::Callback();
    deletion->done = done;
    deletion->listener->ConnectDone(
        sigc::bind(sigc::mem_fun(*this, &HostFS::OnTeamDeleteJobDone), deletion));
    deletion->listener->ConnectAbort(
        sigc::bind(sigc::mem_fun(*this, &HostFS::OnTeamDeleteJobFailed), deletion, abort));

    // A copy, so that the count and the loops below do not depend on the team's own list, which
    // closing the team may change.
    const std::vector<VM *> members = team->GetVMs();
    // A team without members takes the other branch even when deleteVMs is set: no destroyed
    // signal would come, and the job would wait for ever.
    const bool waitForMembers = deleteVMs && !members.empty();
    if (waitForMembers) {
        deletion->options = kDeleteMembersOptions;
        // Count and handlers have to be in place before CloseTeam, whose closing of the members
        // sets off the countdown. With three members the count goes 3, 2, 1, 0, and the third
        // signal starts the job.
        deletion->remaining = (int)members.size();
        for (VM *vm : members) {
            vm->destroyed.connect(
                sigc::bind(sigc::mem_fun(*this, &HostFS::OnTeamMemberClosed), deletion, abort));
        }
    } else {
        deletion->options = 0;
        deletion->remaining = 1;
        // Members that are to survive are retained before the team lets go of them. The record
        // remembers them, so that EndTeamDeletion can release each one again.
        deletion->retainedVMs = members;
        for (VM *vm : members) {
            GetVMMgr()->RetainVM(vm);
        }
    }
    GetTeamMgr()->CloseTeam(team, AbortSlot(), DoneSlot());
    if (!waitForMembers) {
        // There is nothing to wait for here, so the handler is called by hand. It takes the count
        // from 1 to 0 and reaches the job by the same route as the last member's signal.
        OnTeamMemberClosed(deletion, abort);
    }
}

void HostFS::OnTeamMemberClosed(TeamDeletion *deletion, AbortSlot abort)
{
    if (--deletion->remaining > 0) {
        return;
    }
    // A member's destroyed signal comes while the VM manager is still closing it: the job
    // starts once that has ended.
    ScheduleCallback(sigc::bind(sigc::mem_fun(*this, &HostFS::StartTeamDeleteJob), deletion, abort),
                     0);
}

void HostFS::StartTeamDeleteJob(TeamDeletion *deletion, AbortSlot abort)
{
    utf::string dudoPath = mHost != nullptr ? mHost->GetDUDOPath() : utf::string();
    Log("Closed all team members to %s on %s\n", deletion->path.c_str(), dudoPath.c_str());
    if (QuibTeam_Delete(deletion->teamHandle, deletion->options, &castrel::Callback::EventProc,
                        deletion->listener) == 0) {
        // A result of 0 means that no job was started and that no event will arrive through the
        // listener. It is therefore freed here, and the failure is reported by hand to keep the
        // caller from waiting.
        delete deletion->listener;
        deletion->listener = nullptr;
        OnTeamDeleteJobFailed(false, castrel::Error(QUIB_E_OUT_OF_MEMORY), deletion, abort);
    }
}

// The library reports under its own locks; releasing VMs waits for the loop's next turn.
void HostFS::OnTeamDeleteJobDone(TeamDeletion *deletion)
{
    ScheduleCallback(sigc::bind(sigc::mem_fun(*this, &HostFS::FinishTeamDeletion), deletion), 0);
}

void HostFS::FinishTeamDeletion(TeamDeletion *deletion)
{
    // EndTeamDeletion destroys the record, so what is needed afterwards is copied out first. The
    // caller's done runs before teamDeleted tells everyone else.
    DoneSlot done = deletion->done;
    utf::string path = deletion->path;
    EndTeamDeletion(deletion);
    if (done) {
        done();
    }
    teamDeleted.emit(path);
}

void HostFS::OnTeamDeleteJobFailed(bool cancelled, const Error &error, TeamDeletion *deletion,
                                   AbortSlot abort)
{
    // The error is a reference that need not outlive this call, while the handler runs later, so a
    // copy is kept. An automation error is copied as its own type; of another kind just the text
    // is carried over.
    auto *automation = dynamic_cast<const castrel::Error *>(&error);
    castrel::Error kept =
        automation != nullptr ? *automation : castrel::Error(utf::string(error.what()));
    ScheduleCallback(sigc::bind(sigc::mem_fun(*this, &HostFS::FailTeamDeletion), deletion,
                                cancelled, kept, abort),
                     0);
}

// The library keeps a team whose deletion failed: it is opened again, with the members the
// deletion still holds, before the caller hears the failure.
void HostFS::FailTeamDeletion(TeamDeletion *deletion, bool cancelled, castrel::Error error,
                              AbortSlot abort)
{
    // Captured by copy, because it may run long after this function has returned. It is the one
    // ending for all three outcomes: no reopening, reopening failed, and reopening succeeded.
    auto end = [this, deletion, cancelled, error, abort] {
        EndTeamDeletion(deletion);
        CallAbort(abort, cancelled, error);
    };
    if (!HasTeamMgr() || mHost == nullptr) {
        end();
        return;
    }
    utf::string path = deletion->path;
    // A failed reopening is just logged. The caller asked for a deletion and hears why that
    // failed, not this second error.
    auto reopenFailed = [path, end](bool, const Error &reopenError) {
        Log("Could not open %s again after its deletion failed: %s\n", path.c_str(),
            reopenError.what());
        end();
    };
    // The two hide calls drop the arguments of the success slot, which end does not take. With
    // track_obj neither slot runs after this object is gone.
    GetTeamMgr()->OpenTeam(mHost, path, deletion->dlgMgr, sigc::track_obj(reopenFailed, *this),
                           sigc::track_obj(sigc::hide(sigc::hide(end)), *this), false);
}

void HostFS::EndTeamDeletion(TeamDeletion *deletion)
{
    // The retained VMs are moved out first, because removing the record destroys its vector. They
    // are released last, when the list no longer holds the deletion. After a deletion of the
    // members too, the vector is empty.
    std::vector<VM *> retained;
    retained.swap(deletion->retainedVMs);
    mTeamDeletions.remove_if(
        [deletion](const std::unique_ptr<TeamDeletion> &d) { return d.get() == deletion; });
    for (VM *vm : retained) {
        GetVMMgr()->ReleaseVM(vm, DoneSlot(), AbortSlot());
    }
}

}  // namespace cui
