// One node of the snapshot model: a back-end node (stored snapshot or placeholder) with its
// place in the tree. The tree that builds the nodes owns them; a node owns its back-end.
#pragma once

#include <sigc++/sigc++.h>

#include <memory>
#include <vector>

#include "cuiError.h"
#include "cuiVMSnapshot.h"

namespace cui {

class SnapshotTree;

// The published snapshot tree does not hold together.
class InconsistentSnapshotTreeError : public Error {
public:
    InconsistentSnapshotTreeError();
    ~InconsistentSnapshotTreeError() override;
};

class Snapshot : public sigc::trackable {
public:
    // Takes ownership of backEnd.
    Snapshot(VMSnapshot *backEnd, SnapshotTree *owner);
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    virtual ~Snapshot();

    SnapshotTree *GetOwner() const { return mOwner; }
    VMSnapshot *GetBackEnd() const { return mBackEnd.get(); }
    Snapshot *GetParent() const { return mParent; }
    const std::vector<Snapshot *> &GetChildren() const { return mChildren; }
    // Appends child and makes this its parent.
    void AddChild(Snapshot *child);

    int GetKind() const { return mBackEnd->GetKind(); }
    int GetUID() const { return mBackEnd->GetUID(); }
    utf::string GetDisplayName() const { return mBackEnd->GetDisplayName(); }
    int GetPowerState() const { return mBackEnd->GetPowerState(); }
    bool HasClones() const { return mBackEnd->HasClones(); }
    bool IsReplay() const { return mBackEnd->IsReplay(); }
    bool HasIndependentDisks() const { return mBackEnd->HasIndependentDisks(); }

private:
    std::unique_ptr<VMSnapshot> mBackEnd;
    SnapshotTree *mOwner;
    Snapshot *mParent = nullptr;
    std::vector<Snapshot *> mChildren;
};

}  // namespace cui
