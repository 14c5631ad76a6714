/*
 * Keeps a model of the back-end's snapshots that is rebuilt on demand. A back-end signal only
 * marks the model dirty and schedules one emission; the next query of the nodes goes through
 * Update, which fills a fresh state, swaps it in and raises the generation. An emission still
 * pending at that point is sent at once, so listeners learn of the new nodes before the query
 * returns. Iterators go stale through the change signal or through the generation, whichever comes
 * first.
 */
#include "cuiSnapshotTree.h"

#include <utility>

#include "cuiDlg.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiScheduler.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMSnapshotDummy.h"
#include "cuiVMStatus.h"
#include "log.h"

namespace cui {

// current is only reset, as it names a node that is owned through another member. All pointers end
// up null and the map empty, so a second call, such as the one from the destructor, deletes
// nothing twice.
void SnapshotTree::TreeState::Clear()
{
    for (auto &entry : uids) {
        delete entry.second;
    }
    uids.clear();
    current = nullptr;
    delete root;
    root = nullptr;
    delete yah;
    yah = nullptr;
}

void SnapshotTree::TreeState::Swap(TreeState &other)
{
    std::swap(current, other.current);
    std::swap(root, other.root);
    std::swap(yah, other.yah);
    uids.swap(other.uids);
}

const char *SnapshotTree::const_iterator::InvalidatedError::what() const noexcept
{
    return "The snapshot tree changed while it was walked.";
}

SnapshotTree::const_iterator::const_iterator(SnapshotTree *tree, UIDMap::const_iterator position)
    : mTree(tree), mPosition(position), mValid(true), mGeneration(tree->mGeneration)
{
    Watch();
}

SnapshotTree::const_iterator::const_iterator(const const_iterator &other)
    : sigc::trackable(),
      mTree(other.mTree),
      mPosition(other.mPosition),
      mValid(other.mValid),
      mGeneration(other.mGeneration)
{
    // Signal connections and destroy callbacks belong to one object, so the copy registers itself.
    Watch();
}

SnapshotTree::const_iterator &SnapshotTree::const_iterator::operator=(const const_iterator &other)
{
    if (this != &other) {
        // Drops the slots bound to this iterator, among them the one on the old tree's signal,
        // which could otherwise still invalidate it. Unwatch must follow while mTree still names
        // the old tree.
        notify_callbacks();
        Unwatch();
        mTree = other.mTree;
        mPosition = other.mPosition;
        mValid = other.mValid;
        mGeneration = other.mGeneration;
        Watch();
    }
    return *this;
}

SnapshotTree::const_iterator::~const_iterator()
{
    Unwatch();
}

void SnapshotTree::const_iterator::Watch()
{
    // An invalid iterator is not registered, because its tree may already be gone.
    if (mValid) {
        mTree->changed.connect(sigc::mem_fun(*this, &const_iterator::Invalidate));
        mTree->add_destroy_notify_callback(this, &const_iterator::OnTreeGone);
        mWatchingTree = true;
    }
}

void SnapshotTree::const_iterator::Unwatch()
{
    if (mWatchingTree) {
        mTree->remove_destroy_notify_callback(this);
        mWatchingTree = false;
    }
}

void *SnapshotTree::const_iterator::OnTreeGone(void *iterator)
{
    auto *self = static_cast<const_iterator *>(iterator);
    self->mValid = false;
    // Keeps Unwatch from reaching into the destroyed tree later.
    self->mWatchingTree = false;
    return nullptr;
}

bool SnapshotTree::const_iterator::IsValid() const
{
    // The order matters: mValid guards against a tree that is gone, and the generation against
    // comparing a position from a replaced map with the end of the present one.
    return mValid && mGeneration == mTree->mGeneration && mPosition != mTree->mState.uids.end();
}

Snapshot *SnapshotTree::const_iterator::operator*() const
{
    // The end is no node either: walking past it is as wrong as walking a stale tree.
    if (!IsValid()) {
        throw InvalidatedError();
    }
    return mPosition->second;
}

SnapshotTree::const_iterator &SnapshotTree::const_iterator::operator++()
{
    if (!IsValid()) {
        throw InvalidatedError();
    }
    ++mPosition;
    return *this;
}

SnapshotTree::const_iterator SnapshotTree::const_iterator::operator++(int)
{
    const_iterator before(*this);
    ++*this;
    return before;
}

SnapshotTree::SnapshotTree(VM *vm, VMSnapshotTree *backEnd) : mVM(vm), mBackEnd(backEnd)
{
    sigc::slot<void> onChange = sigc::mem_fun(*this, &SnapshotTree::OnBackendChanged);
    mBackEnd->capabilityChanged.connect(onChange);
    mBackEnd->treeChanged.connect(onChange);
    mBackEnd->mruChanged.connect(onChange);
    // Starts out dirty, so the first query populates the model and listeners get a first emission.
    OnBackendChanged();
}

SnapshotTree::~SnapshotTree()
{
    mRefreshAborts.clear();
    mRefreshDones.clear();
    mPendingRefresh.disconnect();
    mState.Clear();
}

DlgMgr *SnapshotTree::GetDlgMgr()
{
    if (mDlgMgr != nullptr) {
        return mDlgMgr;
    }
    return mVM != nullptr ? mVM->GetDlgMgr() : nullptr;
}

void SnapshotTree::SetDlgMgr(DlgMgr *dlgMgr)
{
    // Without this the former manager's signal could later reset the new one.
    mDlgMgrWatch.disconnect();
    mDlgMgr = dlgMgr;
    if (dlgMgr != nullptr) {
        mDlgMgrWatch = dlgMgr->invalidated.connect(
            sigc::bind(sigc::mem_fun(*this, &SnapshotTree::SetDlgMgr), nullptr));
    }
}

void SnapshotTree::OnBackendChanged()
{
    // Further reports add nothing until a rebuild clears the flag: the emission for this change is
    // pending or already sent.
    if (mDirty) {
        return;
    }
    mDirty = true;
    EmitRefresh(false);
}

void SnapshotTree::EmitRefresh(bool now)
{
    if (!now) {
        // A timer already running is left alone, so all calls before it fires share one emission.
        if (!mPendingRefresh.connected()) {
            mPendingRefresh = ScheduleCallback(
                sigc::bind(sigc::mem_fun(*this, &SnapshotTree::EmitRefresh), true), 1);
        }
        return;
    }
    // Matters when the emission is made early, as Update does: the timer would announce the same
    // change again.
    mPendingRefresh.disconnect();
    Log("SnapshotTree: Emitting refresh (%s)\n", mVM != nullptr ? mVM->GetCfgPath().c_str() : "");
    changed.emit();
    if (mVM != nullptr) {
        mVM->snapshotTreeChanged.emit();
    }
}

namespace {

// Without a dialog manager a failure is only logged.
void ShowError(DlgMgr *dlgMgr, const utf::string &text)
{
    if (dlgMgr == nullptr) {
        Warning("SnapshotTree: %s\n", text.c_str());
        return;
    }
    dlgMgr->NewError(text, utf::string());
}

}  // namespace

void SnapshotTree::Update()
{
    if (!mDirty) {
        return;
    }
    // A failed rebuild leaves mDirty set, so the old nodes stay in use and the next query tries
    // again.
    try {
        Populate();
        // mDirty is already false here, so listeners can query the tree without starting another
        // rebuild.
        if (mPendingRefresh.connected()) {
            EmitRefresh(true);
        }
    } catch (const InconsistentSnapshotTreeError &) {
        Warning("Failed to update the snapshot tree: Inconsistent tree state.\n");
    } catch (const std::exception &e) {
        ShowError(GetDlgMgr(),
                  Format(GetLocalString("@&!*@*@(msg.cui.SnapshotTree.TreeUpdateFailed)Failed to "
                                        "update the snapshot tree: %s")
                             .c_str(),
                         e.what()));
    }
}

void SnapshotTree::Populate()
{
    Log("SnapshotTree: Populating (%s)\n", mVM != nullptr ? mVM->GetCfgPath().c_str() : "");
    // Without multi support this stays empty: root and you-are-here are null and the count is 0.
    TreeState fresh;
    if (mBackEnd->CanDoMulti()) {
        fresh.root = new Snapshot(new VMSnapshotDummy(VMSnapshot::KIND_ROOT), this);
        fresh.yah = new Snapshot(new VMSnapshotDummy(VMSnapshot::KIND_YOU_ARE_HERE), this);
        DlgMgr *dlgMgr = GetDlgMgr();
        AbortSlot showError = dlgMgr != nullptr
                                  ? DlgMgr::MakeErrorSlot(dlgMgr, "%s")
                                  : AbortSlot([](bool cancelled, const Error &error) {
                                        if (!cancelled) {
                                            Warning("SnapshotTree: %s\n", error.what());
                                        }
                                    });
        // A throw leaves the fresh state to its destructor and the old one in place.
        fresh.current = mBackEnd->Refresh(fresh.root, fresh.uids, showError);
        // If Refresh names no current snapshot, the current state hangs directly below the root
        // entry.
        fresh.yah->SetParent(fresh.current != nullptr ? fresh.current : fresh.root);
    }
    // The old nodes are now in fresh and are freed on return, so a Snapshot pointer kept across a
    // rebuild dangles.
    mState.Swap(fresh);
    mGeneration++;
    mDirty = false;
}

Snapshot *SnapshotTree::GetSnapshot(int uid)
{
    Update();
    auto found = mState.uids.find(uid);
    return found == mState.uids.end() ? nullptr : found->second;
}

Snapshot *SnapshotTree::GetRoot()
{
    Update();
    return mState.root;
}

Snapshot *SnapshotTree::GetCurrentState()
{
    Update();
    return mState.yah;
}

Snapshot *SnapshotTree::GetCurrentSnapshot(bool excludeReplay)
{
    Update();
    const Snapshot *node = mState.current;
    // Say the current snapshot is an autosave whose parent is A. With autosaves not shown, the
    // walk passes it and returns A; if A is a replay snapshot and excludeReplay is set, it goes on
    // to A's visible parent. The root entry counts as visible, hence the separate test for it.
    while (node != nullptr && !node->IsRoot()) {
        if (node->IsVisible() && !(excludeReplay && node->IsReplay())) {
            // The nodes are the state's own: only the tree hands them out.
            return const_cast<Snapshot *>(node);
        }
        node = node->GetVisibleParent();
    }
    return nullptr;
}

size_t SnapshotTree::GetSnapshotCount()
{
    Update();
    return mState.uids.size();
}

SnapshotTree::const_iterator SnapshotTree::begin()
{
    // Has to come first, or the position would point into a map that is about to be replaced.
    Update();
    return const_iterator(this, mState.uids.begin());
}

bool SnapshotTree::HasClones()
{
    // There is no end() to compare with; IsValid turns false after the last entry.
    for (const_iterator it = begin(); it.IsValid(); ++it) {
        if ((*it)->HasClones()) {
            return true;
        }
    }
    return false;
}

size_t SnapshotTree::GetAutosaveCount()
{
    size_t count = 0;
    for (const_iterator it = begin(); it.IsValid(); ++it) {
        count += (*it)->IsAutosave();
    }
    return count;
}

std::vector<int> SnapshotTree::GetMRUItems() const
{
    return mBackEnd->CanDoMulti() ? mBackEnd->GetMRUItems() : std::vector<int>();
}

unsigned long SnapshotTree::GetMaxMRUItems() const
{
    return mBackEnd->CanDoMulti() ? mBackEnd->GetMaxMRUItems() : 0;
}

bool SnapshotTree::HostCanSnapshot() const
{
    Host *host = mVM != nullptr ? mVM->GetHost() : nullptr;
    HostInfo *info = host != nullptr ? host->GetHostInfo() : nullptr;
    // A missing VM, host or host info counts as a host that cannot take snapshots.
    return info != nullptr && info->CanSnapshot();
}

void SnapshotTree::SetShowAutosave(bool show)
{
    if (show == mShowAutosave) {
        return;
    }
    mShowAutosave = show;
    // Nodes read the setting when asked, so no rebuild is needed, only an emission. That emission
    // also invalidates iterators in use.
    EmitRefresh(false);
}

bool SnapshotTree::IsOperationAllowed(int operation)
{
    if (!HostCanSnapshot()) {
        return false;
    }
    // Also guards the cases below, which use mVM without a test.
    if (mVM == nullptr || mVM->GetBusy(VM::BUSY_DUDO | VM::BUSY_VMHS | VM::BUSY_POWER, false)) {
        return false;
    }
    bool multi = mBackEnd->CanDoMulti();
    switch (operation) {
        case OP_TAKE:
            return mVM->CanTakeSnapshot(nullptr);
        case OP_REVERT_TO_CURRENT:
            // A replay snapshot is no target for reverting, so the nearest other visible one must
            // exist.
            return mVM->GetStatus() != nullptr && !mVM->GetStatus()->IsReadOnlyCfg() &&
                   GetCurrentSnapshot(true) != nullptr;
        case OP_RESTORE:
        case OP_RENAME:
            return multi && GetSnapshotCount() > 0;
        case OP_DELETE:
            // Needs no multi test: without multi support a rebuild leaves no nodes, so the count
            // is 0.
            return GetSnapshotCount() > 0;
        case OP_MULTI:
        case OP_MANAGE:
            return multi;
        // OP_NEVER and unknown values end here.
        default:
            return false;
    }
}

}  // namespace cui
