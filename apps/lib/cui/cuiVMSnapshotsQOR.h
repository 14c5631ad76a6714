// What a VM on a remote server knows of its snapshots without the tree: the server tells of
// no linked clones and no checkpoints.
#pragma once

#include "cuiVMSnapshots.h"

namespace cui {

class VMSnapshotsQOR : public VMSnapshots {
public:
    VMSnapshotsQOR() = default;
    ~VMSnapshotsQOR() override;

    std::vector<utf::string> GetLinkedClones() override { return {}; }
    bool HasLinkedClones() override { return false; }
    bool HasCheckpoints() override { return false; }
};

}  // namespace cui
