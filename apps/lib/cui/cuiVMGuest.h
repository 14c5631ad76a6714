// The guest side of a VM: its capabilities and the state of its tools, each change with its
// own signal.
#pragma once

#include <sigc++/sigc++.h>

namespace cui {

class VMGuest : public sigc::trackable {
public:
    virtual ~VMGuest();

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
