// Teams of VMs and their registry; no deliverable installs one.
#pragma once

#include "utfString.h"

namespace cui {

class Host;
class VM;

class Team {
public:
    virtual ~Team() = default;

    // The current member VM, another member when it is unset or gone; null without members.
    virtual VM *GetCurrentVM() = 0;
    // The team's identity among the opened objects.
    virtual utf::string GetPath() const = 0;
    virtual Host *GetHost() const = 0;
};

class TeamMgr {
public:
    virtual ~TeamMgr() = default;
};

}  // namespace cui
