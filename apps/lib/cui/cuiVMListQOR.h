// The list of the VMs of a remote server, read through the connection's session.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "libgmorel.h"

namespace cui {

class VMList : public sigc::trackable {
public:
    virtual ~VMList() = default;
    // Starts reading the list.
    virtual void Load() = 0;

    sigc::signal<void> changing;
    sigc::signal<void> changed;
    sigc::signal<void> third;
    sigc::signal<void, bool, const Error &> aborted;
};

class VMListQOR : public VMList {
public:
    // The session is not owned.
    explicit VMListQOR(GmorelSession *session) : mSession(session) {}

    // The session stand-in serves no managed objects yet: there is nothing to read.
    void Load() override {}

private:
    [[maybe_unused]] GmorelSession *mSession;
};

}  // namespace cui
