/*
 * Links snapshot nodes to each other and derives visibility and descendants from those links and
 * from the record's kind, type and flags. Visibility also depends on the tree's autosave setting
 * and is worked out anew on each call, so a change of the setting needs no update of the nodes.
 */
#include "cuiSnapshot.h"

#include "cuiSnapshotTree.h"

namespace cui {

InconsistentSnapshotTreeError::InconsistentSnapshotTreeError()
    : Error("The snapshot tree is inconsistent.")
{
}

InconsistentSnapshotTreeError::~InconsistentSnapshotTreeError() = default;

Snapshot::Snapshot(VMSnapshot *record, SnapshotTree *tree) : mBackEnd(record), mTree(tree) {}

Snapshot::~Snapshot() = default;

void Snapshot::AddChild(Snapshot *child)
{
    mChildren.push_back(child);
    child->mParent = this;
}

Snapshot::Children Snapshot::GetDescendants() const
{
    // Iterative: a published chain may be thousands of snapshots deep.
    Children found;
    // Children are stacked in reverse so that the first is popped first. If A has children B and
    // C, and B has child D, the result for A is B, D, C.
    std::vector<const Snapshot *> pending(mChildren.rbegin(), mChildren.rend());
    while (!pending.empty()) {
        const Snapshot *next = pending.back();
        pending.pop_back();
        found.push_back(next);
        pending.insert(pending.end(), next->mChildren.rbegin(), next->mChildren.rend());
    }
    return found;
}

bool Snapshot::IsVisible() const
{
    // Entries that are not stored snapshots count as visible, so a walk to the visible parent
    // stops at the root entry at the latest.
    if (!IsValid()) {
        return true;
    }
    if (GetType() == VMSnapshot::TYPE_SCREENSHOT) {
        return false;
    }
    unsigned flags = GetClientFlags();
    if (flags & VMSnapshot::SNAPSHOT_FLAG_HIDDEN) {
        return false;
    }
    // Hidden was tested above, so showing autosaves does not reveal a hidden one. A node without a
    // tree treats autosaves as not shown.
    if (mTree != nullptr && mTree->GetShowAutosave()) {
        return true;
    }
    return !(flags & VMSnapshot::SNAPSHOT_FLAG_AUTOSAVE);
}

const Snapshot *Snapshot::GetVisibleParent() const
{
    const Snapshot *node = mParent;
    while (node != nullptr && !node->IsVisible()) {
        node = node->mParent;
    }
    return node;
}

bool Snapshot::IsAutosave() const
{
    return IsValid() && (GetClientFlags() & VMSnapshot::SNAPSHOT_FLAG_AUTOSAVE) != 0;
}

utf::string Snapshot::GetCloneListText() const
{
    utf::string text;
    for (const utf::string &clone : GetClones()) {
        text += clone + "\n";
    }
    return text;
}

}  // namespace cui
