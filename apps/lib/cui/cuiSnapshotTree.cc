#include "cuiSnapshotTree.h"

#include "log.h"

namespace cui {

namespace {

// The entry above the top-level snapshots.
class RootNode : public VMSnapshot {
public:
    int GetKind() override { return KIND_ROOT; }
    utf::string GetDisplayName() override { return utf::string(); }
    utf::string GetDescription() override { return utf::string(); }
    int GetCreateTime() override { return 0; }
    int GetUID() override { return 0; }
    int GetPowerState() override { return POWER_UNDEFINED; }
    std::vector<utf::string> GetClones() override { return {}; }
    bool HasClones() override { return false; }
    bool IsReplay() override { return false; }
    std::vector<utf::string> GetReplays() override { return {}; }
    utf::string GetReplaySessionName() override { return utf::string(); }
    bool HasIndependentDisks() override { return false; }
    int GetType() override { return TYPE_NORMAL; }
    unsigned GetClientFlags() override { return 0; }
    std::list<unsigned> GetTiers() override { return {}; }
    std::vector<utf::string> GetFilePaths() override { return {}; }
    void SetInfo(const utf::string &, const utf::string &, unsigned,
                 const std::list<unsigned> &) override
    {
    }
};

}  // namespace

SnapshotTree::const_iterator::const_iterator(const Snapshot *root)
{
    const std::vector<Snapshot *> &top = root->GetChildren();
    mPending.assign(top.rbegin(), top.rend());
}

SnapshotTree::const_iterator SnapshotTree::const_iterator::operator++(int)
{
    const_iterator before = *this;
    Advance();
    return before;
}

void SnapshotTree::const_iterator::Advance()
{
    Snapshot *done = mPending.back();
    mPending.pop_back();
    const std::vector<Snapshot *> &children = done->GetChildren();
    mPending.insert(mPending.end(), children.rbegin(), children.rend());
}

SnapshotTree::SnapshotTree(VMSnapshotTree *backEnd)
    : mBackEnd(backEnd), mRoot(std::make_unique<Snapshot>(new RootNode, this))
{
    sigc::slot<void> stale = sigc::mem_fun(*this, &SnapshotTree::MarkStale);
    mBackEnd->capabilityChanged.connect(stale);
    mBackEnd->treeChanged.connect(stale);
    mBackEnd->mruChanged.connect(stale);
}

SnapshotTree::~SnapshotTree()
{
    Clear();
}

void SnapshotTree::Clear()
{
    for (auto &entry : mByUID) {
        delete entry.second;
    }
    mByUID.clear();
    mCurrent = nullptr;
    mRoot = std::make_unique<Snapshot>(new RootNode, this);
}

void SnapshotTree::Update()
{
    if (!mStale) {
        return;
    }
    mStale = false;
    Clear();
    try {
        mCurrent = mBackEnd->Refresh(mRoot.get(), mByUID, [](bool, const Error &error) {
            Log("Failed to update the snapshot tree: %s\n", error.what());
        });
    } catch (const InconsistentSnapshotTreeError &) {
        Log("Failed to update the snapshot tree: Inconsistent tree state.\n");
        Clear();
    } catch (const std::exception &e) {
        Log("Failed to update the snapshot tree: %s\n", e.what());
        Clear();
    }
    changed.emit();
}

Snapshot *SnapshotTree::GetRoot()
{
    Update();
    return mRoot.get();
}

Snapshot *SnapshotTree::GetCurrent()
{
    Update();
    return mCurrent;
}

Snapshot *SnapshotTree::FindByUID(int uid)
{
    Update();
    auto found = mByUID.find(uid);
    return found == mByUID.end() ? nullptr : found->second;
}

bool SnapshotTree::HasClones()
{
    Update();
    for (const auto &entry : mByUID) {
        if (entry.second->HasClones()) {
            return true;
        }
    }
    return false;
}

SnapshotTree::const_iterator SnapshotTree::begin()
{
    Update();
    return const_iterator(mRoot.get());
}

}  // namespace cui
