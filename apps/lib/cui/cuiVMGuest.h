// The guest side of a VM: its capabilities and the state of its tools, each change with its
// own signal.
#pragma once

#include <sigc++/sigc++.h>

#include "utfString.h"

namespace cui {

class VMGuest : public sigc::trackable {
public:
    virtual ~VMGuest();

    // The tools' states as numbers; a missing or unknown value is the last, "unknown", one.
    // Version: 0 ok, 1 unmanaged, 2 notAvailable, 3 noTools, 4 oldTools, 5 unknown.
    virtual int GetToolsVersionStatus() = 0;
    // 0 failure, 1 success, 2 unknown.
    virtual int GetToolsLastInstallStatus() = 0;
    // 0 running, 1 notRunning, 2 scriptExecuting, 3 unknown.
    virtual int GetToolsRunningStatus() = 0;
    // A tools installation has been started.
    virtual bool IsToolsInstallInitiated() = 0;
    virtual bool IsToolsDaemonRunning() = 0;
    virtual bool IsToolsUserProcRunning() = 0;
    // The address the guest reports; empty while it has reported none.
    virtual utf::string GetGuestIP() = 0;

    sigc::signal<void> resolutionSetChanged;
    sigc::signal<void> seamworkCapableChanged;
    sigc::signal<void> toolsRunningStatusChanged;
    sigc::signal<void> toolsDaemonRunningChanged;
    sigc::signal<void> toolsUserProcRunningChanged;
    sigc::signal<void> toolsVersionStatusChanged;
    sigc::signal<void> toolsInstallStateChanged;
    sigc::signal<void> toolsLastInstallStatusChanged;
};

}  // namespace cui
