// Teams of VMs and their registry; no deliverable installs one.
#pragma once

namespace cui {

class VM;

class Team {
public:
    virtual ~Team() = default;

    // The current member VM, another member when it is unset or gone; null without members.
    virtual VM *GetCurrentVM() = 0;
};

class TeamMgr {
public:
    virtual ~TeamMgr() = default;
};

}  // namespace cui
