// The snapshot model of one VM: the nodes of the tree its back-end publishes, rebuilt on the
// first query after the back-end reported a change, with one deferred change emission for a
// burst of changes; and the asynchronous operations on the VM's snapshots. Main thread only.
#pragma once

#include <sigc++/sigc++.h>

#include <list>
#include <map>
#include <memory>
#include <vector>

#include "cuiError.h"
#include "cuiHostFS.h"
#include "cuiLazyString.h"
#include "cuiProgressListener.h"
#include "cuiScreenshot.h"
#include "cuiSnapshot.h"
#include "cuiVMSnapshotTree.h"

namespace cui {

class DlgMgr;
class VM;

class SnapshotTree : public sigc::trackable {
public:
    // The kinds IsOperationAllowed tells apart.
    enum SnapshotOperation {
        OP_TAKE = 0,
        OP_REVERT_TO_CURRENT = 1,
        OP_RESTORE = 2,
        OP_DELETE = 3,
        OP_RENAME = 4,
        OP_NEVER = 5,
        OP_MULTI = 6,
        OP_MANAGE = 7,
    };
    using UIDSlot = VMSnapshotTree::UIDSlot;
    using ProgressSlot = VMSnapshotTree::MessageProgressSlot;
    using PathsSlot = sigc::slot<void, const std::vector<utf::string> &>;
    using UIDMap = std::map<int, Snapshot *>;

    // The nodes of one rebuild. It owns every node it names.
    struct TreeState {
        TreeState() = default;
        TreeState(const TreeState &) = delete;
        TreeState &operator=(const TreeState &) = delete;
        ~TreeState() { Clear(); }
        void Clear();
        void Swap(TreeState &other);

        Snapshot *current = nullptr;
        Snapshot *root = nullptr;
        Snapshot *yah = nullptr;
        UIDMap uids;
    };

    // Walks the regular snapshots in ascending uid order. The tree's change signal
    // invalidates it and every copy of it.
    class const_iterator : public sigc::trackable {
    public:
        class InvalidatedError : public std::exception {
        public:
            const char *what() const noexcept override;
        };

        const_iterator(SnapshotTree *tree, UIDMap::const_iterator position);
        const_iterator(const const_iterator &other);
        const_iterator &operator=(const const_iterator &other);
        ~const_iterator();

        bool IsValid() const;
        // Both throw InvalidatedError once the tree changed.
        Snapshot *operator*() const;
        const_iterator &operator++();
        const_iterator operator++(int);
        void Invalidate() { mValid = false; }

    private:
        void Watch();
        void Unwatch();
        // The tree went first: nothing is left to walk.
        static void *OnTreeGone(void *iterator);

        SnapshotTree *mTree;
        UIDMap::const_iterator mPosition;
        bool mValid;
        // The tree's rebuild count when the position was taken.
        unsigned mGeneration;
        bool mWatchingTree = false;
    };

    // "Snapshot %%d", localised when first read.
    static const LazyString kNewSnapshotName;

    // vm and backEnd are not owned; both outlive the tree.
    SnapshotTree(VM *vm, VMSnapshotTree *backEnd);
    SnapshotTree(const SnapshotTree &) = delete;
    SnapshotTree &operator=(const SnapshotTree &) = delete;
    virtual ~SnapshotTree();

    VM *GetVM() const { return mVM; }
    VMSnapshotTree *GetBackEnd() const { return mBackEnd; }
    // The manager given to the tree, else the VM's.
    DlgMgr *GetDlgMgr();
    // Null goes back to the VM's; a given manager is dropped when it stops serving.
    void SetDlgMgr(DlgMgr *dlgMgr);

    // Queries; each rebuilds first when the back-end changed.
    void Update();
    Snapshot *GetSnapshot(int uid);
    // Null while the state is empty.
    Snapshot *GetRoot();
    Snapshot *GetCurrentState();
    // The nearest visible snapshot the current state descends from (not a replay snapshot
    // when excludeReplay is set); null when the walk reaches the root entry.
    Snapshot *GetCurrentSnapshot(bool excludeReplay);
    size_t GetSnapshotCount();
    const_iterator begin();
    bool HasClones();
    size_t GetAutosaveCount();
    // format: one "%d" between literal text. The next free number after the largest found
    // in a display name, at least minimum.
    utf::string GetUniqueName(const utf::string &format, int minimum);
    utf::string GetNewSnapshotName();

    // Back-end passthroughs.
    bool CanDoMulti() const { return mBackEnd->CanDoMulti(); }
    bool NeedsConsolidate() const { return mBackEnd->GetNeedsConsolidate(); }
    std::vector<int> GetMRUItems() const;
    unsigned long GetMaxMRUItems() const;
    bool HostCanSnapshot() const;

    bool GetShowAutosave() const { return mShowAutosave; }
    void SetShowAutosave(bool show);
    bool IsOperationAllowed(int operation);

    // Schedules one change emission (later), or emits at once (now).
    void EmitRefresh(bool now);

    // Taking, restoring and deleting. Each calls exactly one of abort and done.
    void PrepareToTake(const AbortSlot &abort, const DoneSlot &done);
    void Take(const utf::string &name, const utf::string &description, bool saveDeviceState,
              const AbortSlot &abort, const UIDSlot &done, const ProgressSlot &progress);
    // done gets the restored snapshot's power state.
    void Restore(int uid, const utf::string &messageText, bool suppressPowerOn, DlgMgr *dlgMgr,
                 const AbortSlot &abort, const UIDSlot &done, const ProgressSlot &progress);
    void ConfirmAndRestore(int uid, bool suppressPowerOn, bool confirm, DlgMgr *dlgMgr,
                           const AbortSlot &abort, const UIDSlot &done,
                           const ProgressSlot &progress);
    void DeleteSnapshots(const std::list<int> &uids, bool deleteChildren, bool interactive,
                         DlgMgr *dlgMgr, const AbortSlot &abort, const DoneSlot &done);
    void DeleteSnapshot(int uid, bool deleteChildren, bool interactive, DlgMgr *dlgMgr,
                        const AbortSlot &abort, const DoneSlot &done);
    void Consolidate(bool interactive, const AbortSlot &abort, const DoneSlot &done,
                     progress::ProgressListener::Ref *progressOut, bool silent);
    void GetScreenshot(int uid, const AbortSlot &abort, const ScreenshotsSlot &done);
    // The number of requests already waiting; 0 for the one that sends the command.
    size_t RefreshSnapshotState(const AbortSlot &abort, const DoneSlot &done);
    void PushMRU(int uid, const DoneSlot &next);
    // abort wrapped to log "SnapshotTree: <label> failed: <error>" unless cancelled.
    AbortSlot MakeOpAbortSlot(const utf::string &label, const AbortSlot &abort);

    // Details, fork and clone.
    void SetInfo(int uid, const utf::string &name, const utf::string &description,
                 unsigned clientFlags, const std::list<unsigned> &tiers, const AbortSlot &abort,
                 const DoneSlot &done);
    void Rename(int uid, const utf::string &name, const utf::string &description,
                const AbortSlot &abort, const DoneSlot &done);
    void SetClientFlags(int uid, unsigned clientFlags, const AbortSlot &abort,
                        const DoneSlot &done);
    void SetTiers(int uid, const std::list<unsigned> &tiers, const AbortSlot &abort,
                  const DoneSlot &done);
    void Keep(int uid, const AbortSlot &abort, const DoneSlot &done);
    void KeepMultiple(const std::list<int> &uids, const AbortSlot &abort, const DoneSlot &done);
    // done gets the configuration paths of the new VMs.
    void Fork(int count, const AbortSlot &abort, const PathsSlot &done,
              const ProgressSlot &progress);
    // uid 0: the current state.
    void Clone(int uid, bool full, const utf::string &name, const utf::string &cfgPath,
               const AbortSlot &abort, const DoneSlot &done, const DoneSlot &onSnapshotTaken);

    // Emitted when the tree, or only what is visible of it, changed.
    sigc::signal<void> changed;

private:
    struct KeepMultipleRecord;

    void OnBackendChanged();
    void Populate();

    void CancelTake(const AbortSlot &abort, const DoneSlot &done);
    void OnTakeDone(int uid, const UIDSlot &done);
    void DoRestore(int uid, bool suppressPowerOn, const AbortSlot &abort, const UIDSlot &done,
                   const ProgressSlot &progress);
    void OnRestoreDone(int powerState, int uid, bool suppressPowerOn, const AbortSlot &abort,
                       const UIDSlot &done);
    void DoDeleteSnapshots(const std::list<int> &uids, const AbortSlot &abort,
                           const DoneSlot &done);
    void OnConsolidateDone(bool showNotice, const DoneSlot &done);
    void OnRefreshAborted(bool cancelled, const Error &error);
    void OnRefreshDone();

    void RestoreSetInfoOnAbort(bool cancelled, const Error &error, int uid, const utf::string &name,
                               const utf::string &description, unsigned clientFlags,
                               const std::list<unsigned> &tiers, const AbortSlot &abort);
    void KeepNext(KeepMultipleRecord *record);
    void OnKeepMultipleAborted(bool cancelled, const Error &error, KeepMultipleRecord *record);
    void DoFork(const std::vector<DirEntry> &listing, int count, const AbortSlot &abort,
                const PathsSlot &done, const ProgressSlot &progress);
    void OnForkDone(int uid, const std::vector<utf::string> &cfgPaths, const PathsSlot &done);
    void OnCloneSnapshotTaken(int uid, bool full, const utf::string &name,
                              const utf::string &cfgPath, const AbortSlot &abort,
                              const DoneSlot &done, const DoneSlot &onSnapshotTaken);
    void DeleteTempSnapshotOnAbort(bool cancelled, const Error &error, const AbortSlot &abort,
                                   int uid);

    VM *mVM;
    VMSnapshotTree *mBackEnd;
    DlgMgr *mDlgMgr = nullptr;
    sigc::connection mDlgMgrWatch;
    bool mShowAutosave = true;
    TreeState mState;
    bool mDirty = false;
    sigc::connection mPendingRefresh;
    std::vector<AbortSlot> mRefreshAborts;
    std::vector<DoneSlot> mRefreshDones;
    // Raised by every rebuild: a rebuild after a failed one emits nothing, and iterators into
    // the replaced state must go stale all the same.
    unsigned mGeneration = 0;
};

}  // namespace cui
