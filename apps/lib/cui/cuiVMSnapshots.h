// What a VM knows of its snapshots without building the tree: whether it is a linked clone,
// of which VMs, and whether it has checkpoint items.
#pragma once

#include <sigc++/sigc++.h>

#include <vector>

#include "utfString.h"

namespace cui {

class VMSnapshots : public sigc::trackable {
public:
    VMSnapshots() = default;
    VMSnapshots(const VMSnapshots &) = delete;
    VMSnapshots &operator=(const VMSnapshots &) = delete;
    virtual ~VMSnapshots();

    // The configuration files of the VMs this VM was cloned from.
    virtual std::vector<utf::string> GetLinkedClones() = 0;
    // The VM is itself a linked clone.
    virtual bool HasLinkedClones() = 0;
    virtual bool HasCheckpoints() = 0;
};

}  // namespace cui
