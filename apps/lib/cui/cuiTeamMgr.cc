#include "cuiTeamMgr.h"

#include <algorithm>
#include <vector>

#include "cuiScheduler.h"
#include "cuiText.h"
#include "cuiVM.h"

namespace cui {

namespace {

// Runs the first slot of signal with first, then the others with rest, and clears it.
template <typename Signal, typename... First, typename... Rest>
void EmitFirstApart(Signal &signal, std::tuple<First...> first, std::tuple<Rest...> rest)
{
    auto slots = signal.slots();
    if (slots.begin() == slots.end()) {
        return;
    }
    auto head = *slots.begin();
    slots.erase(slots.begin());
    std::apply(head, first);
    std::apply([&signal](auto &&...args) { signal.emit(args...); }, rest);
    signal.clear();
}

}  // namespace

void TeamMgr::OpenTeam(Host *host, const utf::string &path, DlgMgr *dlgMgr, const AbortSlot &abort,
                       const TeamDoneSlot &done, bool create)
{
    if (Team *team = FindTeam(path)) {
        if (create) {
            CallAbort(abort, false,
                      Error(Format(GetLocalString("@&!*@*@(msg.cui.teamMgr.alreadyExists)The file "
                                                  "\"%s\" already exists")
                                       .c_str(),
                                   path.c_str())));
        } else {
            done(team, false);
        }
        return;
    }
    auto pending = mPendingOpens.find(path);
    if (pending != mPendingOpens.end()) {
        pending->second.abort.connect(abort);
        pending->second.done.connect(done);
        return;
    }
    PendingOpen &entry = mPendingOpens[path];
    entry.abort.connect(abort);
    entry.done.connect(done);
    Team *team = CreateTeam(path, host, dlgMgr);
    // The open's completion runs under the library's locks: the identifier is read on the
    // loop's next turn.
    team->Open(
        create, sigc::bind(sigc::mem_fun(*this, &TeamMgr::OnOpenTeamFailed), team), [this, team] {
            ScheduleCallback(sigc::bind(sigc::mem_fun(*this, &TeamMgr::OnTeamOpened), team), 0);
        });
}

Team *TeamMgr::FindConflict(Team *team)
{
    Team *other = FindTeamById(team->GetId());
    return other != team ? other : nullptr;
}

// Refuses team when another open team has its identifier; true when it was refused.
bool TeamMgr::RefuseDuplicate(Team *team)
{
    try {
        Team *other = FindConflict(team);
        if (other == nullptr) {
            return false;
        }
        OnOpenTeamFailed(
            false,
            Error(Format(GetLocalString("@&!*@*@(msg.cui.teamMgr.UUIDConflict)The team \"%s\" has "
                                        "the same unique identifier as the already opened team "
                                        "\"%s\". Two teams with the same identifier cannot be "
                                        "open at the same time.")
                             .c_str(),
                         team->GetPath().c_str(), other->GetPath().c_str())),
            team);
    } catch (const Error &e) {
        OnOpenTeamFailed(false, e, team);
    }
    return true;
}

void TeamMgr::OnTeamOpened(Team *team)
{
    if (RefuseDuplicate(team)) {
        return;
    }
    team->Load(sigc::bind(sigc::mem_fun(*this, &TeamMgr::OnOpenTeamFailed), team),
               sigc::bind(sigc::mem_fun(*this, &TeamMgr::OnTeamLoaded), team));
}

// The identifier is checked again: a team with it may have been registered meanwhile.
void TeamMgr::OnTeamLoaded(Team *team)
{
    if (RefuseDuplicate(team)) {
        return;
    }
    try {
        AddTeam(team);
    } catch (const Error &e) {
        OnOpenTeamFailed(false, e, team);
        return;
    }
    auto pending = mPendingOpens.find(team->GetPath());
    if (pending == mPendingOpens.end()) {
        return;
    }
    PendingOpen entry = std::move(pending->second);
    mPendingOpens.erase(pending);
    EmitFirstApart(entry.done, std::make_tuple(team, true), std::make_tuple(team, false));
}

// The path and its requests are taken first: closing may delete the team.
void TeamMgr::OnOpenTeamFailed(bool cancelled, const Error &failure, Team *team)
{
    std::shared_ptr<const Error> copy = CopyError(failure);
    const Error &error = *copy;
    PendingOpen entry;
    auto pending = mPendingOpens.find(team->GetPath());
    if (pending != mPendingOpens.end()) {
        entry = std::move(pending->second);
        mPendingOpens.erase(pending);
    }
    CloseTeam(team, AbortSlot(), DoneSlot());
    EmitFirstApart(entry.abort, std::tuple<bool, const Error &>(cancelled, error),
                   std::tuple<bool, const Error &>(true, error));
}

void TeamMgr::NewTeam(Host *host, DlgMgr *dlgMgr, const AbortSlot &abort, const TeamDoneSlot &done)
{
    Team *team = CreateTeam(utf::string(), host, dlgMgr);
    team->Open(true, sigc::bind(sigc::mem_fun(*this, &TeamMgr::OnNewTeamError), team, abort),
               [this, team, abort, done] {
                   team->Load(
                       sigc::bind(sigc::mem_fun(*this, &TeamMgr::OnNewTeamError), team, abort),
                       [team, done] { done(team, true); });
               });
}

void TeamMgr::OnNewTeamError(bool cancelled, const Error &error, Team *team, AbortSlot abort)
{
    CloseTeam(team, AbortSlot(), DoneSlot());
    CallAbort(abort, cancelled, error);
}

void TeamMgr::CloseTeam(Team *team, const AbortSlot &abort, const DoneSlot &done)
{
    team->Close(abort, done);
}

void TeamMgr::AddTeam(Team *team)
{
    team->closing.connect(sigc::bind(sigc::mem_fun(*this, &TeamMgr::RemoveTeam), team));
    mTeams.push_back(team);
    mTeamsById[team->GetId()] = team;
    mTeamsByPath[team->GetPath()] = team;
    teamAdded.emit(team);
}

// Keys are erased only where they still name this team.
void TeamMgr::RemoveTeam(Team *team)
{
    mTeams.remove(team);
    for (auto *map : {&mTeamsById, &mTeamsByPath}) {
        for (auto it = map->begin(); it != map->end();) {
            it = it->second == team ? map->erase(it) : std::next(it);
        }
    }
}

Team *TeamMgr::FindTeam(const utf::string &teamPath)
{
    auto it = mTeamsByPath.find(teamPath);
    return it != mTeamsByPath.end() ? it->second : nullptr;
}

Team *TeamMgr::FindTeamById(const utf::string &id)
{
    auto it = mTeamsById.find(id);
    return it != mTeamsById.end() ? it->second : nullptr;
}

Team *TeamMgr::FindTeamWithMember(const utf::string &path, utf::string (VM::*pathOf)() const)
{
    for (Team *team : mTeams) {
        for (VM *vm : std::vector<VM *>(team->GetVMs())) {
            if ((vm->*pathOf)() == path) {
                return team;
            }
        }
    }
    return nullptr;
}

Team *TeamMgr::FindTeamWithVMCfgPath(const utf::string &cfgPath)
{
    return FindTeamWithMember(cfgPath, &VM::GetCfgPath);
}

Team *TeamMgr::FindTeamWithVM(const utf::string &vmPath)
{
    return FindTeamWithMember(vmPath, &VM::GetDUDOPath);
}

Team *HostTeamMgr::CreateTeam(const utf::string &path, Host *host, DlgMgr *dlgMgr)
{
    return new Team(host, path, dlgMgr);
}

}  // namespace cui
