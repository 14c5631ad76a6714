// The registry of open teams: one team file is open once in the application.
#pragma once

#include <sigc++/sigc++.h>

#include <list>
#include <map>

#include "cuiError.h"
#include "cuiTeam.h"
#include "utfString.h"

namespace cui {

class TeamMgr : public sigc::trackable {
public:
    // opener is true for the request that opened or created the team.
    using TeamDoneSlot = sigc::slot<void, Team *, bool>;

    // Delivers the team of path, opening it once however many ask; create asks for a new
    // store at that path.
    virtual void OpenTeam(Host *host, const utf::string &path, DlgMgr *dlgMgr,
                          const AbortSlot &abort, const TeamDoneSlot &done, bool create);
    // Leaves the teams alone: closing them is their own business.
    virtual ~TeamMgr() = default;
    // A team for path that is not yet opened.
    virtual Team *CreateTeam(const utf::string &path, Host *host, DlgMgr *dlgMgr) = 0;

    // A team with a new store and no path; not registered.
    void NewTeam(Host *host, DlgMgr *dlgMgr, const AbortSlot &abort, const TeamDoneSlot &done);
    virtual void CloseTeam(Team *team, const AbortSlot &abort, const DoneSlot &done);
    // The lookups return null when no open team matches.
    virtual Team *FindTeam(const utf::string &teamPath);
    Team *FindTeamById(const utf::string &id);
    Team *FindTeamWithVMCfgPath(const utf::string &cfgPath);
    // The first team, in registration order, one of whose members has the DUDO root vmPath.
    virtual Team *FindTeamWithVM(const utf::string &vmPath);

    sigc::signal<void, Team *> teamAdded;

protected:
    struct PendingOpen {
        sigc::signal<void, bool, const Error &> abort;
        sigc::signal<void, Team *, bool> done;
    };

    void AddTeam(Team *team);
    void RemoveTeam(Team *team);
    void OnTeamOpened(Team *team);
    void OnTeamLoaded(Team *team);
    void OnOpenTeamFailed(bool cancelled, const Error &error, Team *team);
    void OnNewTeamError(bool cancelled, const Error &error, Team *team, AbortSlot abort);

    std::list<Team *> mTeams;
    std::map<utf::string, Team *> mTeamsById;
    std::map<utf::string, Team *> mTeamsByPath;
    std::map<utf::string, PendingOpen> mPendingOpens;

private:
    // The open team other than team that has team's identifier.
    Team *FindConflict(Team *team);
    bool RefuseDuplicate(Team *team);
    Team *FindTeamWithMember(const utf::string &path, utf::string (VM::*pathOf)() const);
};

// The manager the application installs: its teams are cui::Team objects on host.
class HostTeamMgr : public TeamMgr {
public:
    Team *CreateTeam(const utf::string &path, Host *host, DlgMgr *dlgMgr) override;
};

}  // namespace cui
