// The snapshot model of one VM: the snapshots its back-end publishes, rebuilt on the first
// use after the back-end reports a change.
#pragma once

#include <sigc++/sigc++.h>

#include <map>
#include <memory>
#include <vector>

#include "cuiSnapshot.h"
#include "cuiVMSnapshotTree.h"

namespace cui {

class SnapshotTree : public sigc::trackable {
public:
    // Walks every snapshot below the root, parents before children.
    class const_iterator {
    public:
        const_iterator() = default;
        explicit const_iterator(const Snapshot *root);

        bool IsValid() const { return !mPending.empty(); }
        Snapshot *operator*() const { return mPending.back(); }
        const_iterator operator++(int);

    private:
        void Advance();

        std::vector<Snapshot *> mPending;
    };

    // backEnd is not owned; it outlives the tree.
    explicit SnapshotTree(VMSnapshotTree *backEnd);
    SnapshotTree(const SnapshotTree &) = delete;
    SnapshotTree &operator=(const SnapshotTree &) = delete;
    virtual ~SnapshotTree();

    VMSnapshotTree *GetBackEnd() const { return mBackEnd; }
    bool CanDoMulti() const { return mBackEnd->CanDoMulti(); }
    // Rebuilds when stale. A tree that does not hold together leaves the model empty.
    void Update();
    Snapshot *GetRoot();
    // Null when no snapshot is current.
    Snapshot *GetCurrent();
    Snapshot *FindByUID(int uid);
    bool HasClones();
    const_iterator begin();

    // Emitted after a rebuild.
    sigc::signal<void> changed;

private:
    void MarkStale() { mStale = true; }
    void Clear();

    VMSnapshotTree *mBackEnd;
    std::unique_ptr<Snapshot> mRoot;
    std::map<int, Snapshot *> mByUID;
    Snapshot *mCurrent = nullptr;
    bool mStale = true;
};

}  // namespace cui
