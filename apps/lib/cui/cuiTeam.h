// Teams of VMs and their registry; no deliverable installs one.
#pragma once

#include <vector>

#include "cuiError.h"
#include "utfString.h"

namespace cui {

class Host;
class VM;

// One private LAN segment of a team.
class TeamNet {
public:
    virtual ~TeamNet() = default;

    virtual utf::string GetId() const = 0;
};

class Team {
public:
    virtual ~Team() = default;

    // The current member VM, another member when it is unset or gone; null without members.
    virtual VM *GetCurrentVM() = 0;
    // The team's identity among the opened objects.
    virtual utf::string GetPath() const = 0;
    virtual Host *GetHost() const = 0;
    // The team's LAN segments, which it owns; none unless a team defines them.
    virtual std::vector<TeamNet *> GetNets() { return {}; }
    // Takes the member vm out of the team and deletes it; a team that cannot refuses
    // through abort and deletes nothing.
    virtual void DeleteVM(VM *vm, const AbortSlot &abort, const DoneSlot &done);
};

class TeamMgr {
public:
    virtual ~TeamMgr() = default;

    // The team one of whose members has the DUDO root vmPath; null when none has.
    virtual Team *FindTeamWithVM(const utf::string &vmPath) = 0;
};

}  // namespace cui
