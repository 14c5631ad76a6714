// One node of the snapshot model: a back-end record (a stored snapshot, or the root or
// you-are-here entry) with its place in the tree. The tree's state owns every node; a node
// owns its record but neither its parent nor its children.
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
    using Children = std::vector<const Snapshot *>;

    // Walks a node's children in the order they were linked.
    class const_iterator : public sigc::trackable {
    public:
        explicit const_iterator(const Children &children)
            : mPos(children.begin()), mEnd(children.end()), mCount(children.size())
        {
        }

        bool IsValid() const { return mPos != mEnd; }
        const Snapshot *operator*() const { return *mPos; }
        const_iterator &operator++()
        {
            ++mPos;
            return *this;
        }
        // The number of entries of the list walked.
        size_t GetCount() const { return mCount; }

    private:
        Children::const_iterator mPos;
        Children::const_iterator mEnd;
        size_t mCount;
    };

    // Takes ownership of record (may be null).
    Snapshot(VMSnapshot *record, SnapshotTree *tree);
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    // Deletes the record; children are neither deleted nor unlinked.
    virtual ~Snapshot();

    SnapshotTree *GetTree() const { return mTree; }
    VMSnapshot *GetBackEnd() const { return mBackEnd.get(); }
    Snapshot *GetParent() const { return mParent; }
    const Children &GetChildren() const { return mChildren; }
    const_iterator begin() const { return const_iterator(mChildren); }
    // Appends child to this node's children and makes this node its parent.
    void AddChild(Snapshot *child);
    // Sets the parent without a place in its children (the you-are-here entry).
    void SetParent(Snapshot *parent) { mParent = parent; }

    bool IsValid() const { return mBackEnd->GetKind() == VMSnapshot::KIND_SNAPSHOT; }
    bool IsRoot() const { return mBackEnd->GetKind() == VMSnapshot::KIND_ROOT; }
    bool IsYah() const { return mBackEnd->GetKind() == VMSnapshot::KIND_YOU_ARE_HERE; }
    int GetUID() const { return mBackEnd->GetUID(); }
    utf::string GetDisplayName() const { return mBackEnd->GetDisplayName(); }
    utf::string GetDescription() const { return mBackEnd->GetDescription(); }
    int GetCreateTime() const { return mBackEnd->GetCreateTime(); }
    int GetPowerState() const { return mBackEnd->GetPowerState(); }
    int GetType() const { return mBackEnd->GetType(); }
    unsigned GetClientFlags() const { return mBackEnd->GetClientFlags(); }
    bool HasClones() const { return mBackEnd->HasClones(); }
    std::vector<utf::string> GetClones() const { return mBackEnd->GetClones(); }
    bool IsReplay() const { return mBackEnd->IsReplay(); }
    std::vector<utf::string> GetReplays() const { return mBackEnd->GetReplays(); }
    bool HasIndependentDisks() const { return mBackEnd->HasIndependentDisks(); }
    std::list<unsigned> GetTiers() const { return mBackEnd->GetTiers(); }
    std::vector<utf::string> GetFilenames() const { return mBackEnd->GetFilenames(); }
    void SetInfo(const utf::string &name, const utf::string &description, unsigned clientFlags,
                 const std::list<unsigned> &tiers)
    {
        mBackEnd->SetInfo(name, description, clientFlags, tiers);
    }

    // Every node below this one, depth first, each before its children.
    Children GetDescendants() const;
    bool IsVisible() const;
    // The nearest visible ancestor; null for a node without a parent (the root entry).
    const Snapshot *GetVisibleParent() const;
    bool IsAutosave() const;
    // Each linked clone's configuration path followed by a line feed.
    utf::string GetCloneListText() const;

private:
    std::unique_ptr<VMSnapshot> mBackEnd;
    Snapshot *mParent = nullptr;
    Children mChildren;
    SnapshotTree *mTree;
};

}  // namespace cui
