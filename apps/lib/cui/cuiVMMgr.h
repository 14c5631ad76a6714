// The registry of open VMs, which the UI layer installs.
#pragma once

#include <sigc++/sigc++.h>

#include <list>

namespace cui {

class VM;

class VMMgr : public sigc::trackable {
public:
    virtual ~VMMgr() = default;

    // Every VM held open, in a new list owned by the caller.
    virtual std::list<VM *> GetVMs() = 0;

    // Emitted with each VM opened and added, once its object is built.
    sigc::signal<void, VM *> vmOpened;
};

}  // namespace cui
