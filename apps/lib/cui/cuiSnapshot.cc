#include "cuiSnapshot.h"

namespace cui {

InconsistentSnapshotTreeError::InconsistentSnapshotTreeError()
    : Error("The snapshot tree is inconsistent.")
{
}

InconsistentSnapshotTreeError::~InconsistentSnapshotTreeError() = default;

Snapshot::Snapshot(VMSnapshot *backEnd, SnapshotTree *owner) : mBackEnd(backEnd), mOwner(owner) {}

Snapshot::~Snapshot() = default;

void Snapshot::AddChild(Snapshot *child)
{
    mChildren.push_back(child);
    child->mParent = this;
}

}  // namespace cui
