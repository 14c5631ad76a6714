// The back-end through which the snapshot model of one VM reads the VM's snapshot tree and
// issues every snapshot operation.
#pragma once

#include <sigc++/sigc++.h>

#include <list>
#include <map>
#include <vector>

#include "cuiError.h"
#include "cuiProgressListener.h"
#include "cuiScreenshot.h"
#include "utfString.h"

namespace cui {

class Snapshot;

class VMSnapshotTree : public sigc::trackable {
public:
    using UIDSlot = sigc::slot<void, int>;
    // Status message, percent done.
    using MessageProgressSlot = sigc::slot<void, const utf::string &, int>;

    // Clone types of CloneSnapshot.
    enum CloneType { CLONE_LINKED = 0, CLONE_FULL = 1 };

    VMSnapshotTree() = default;
    VMSnapshotTree(const VMSnapshotTree &) = delete;
    VMSnapshotTree &operator=(const VMSnapshotTree &) = delete;
    virtual ~VMSnapshotTree();

    virtual bool CanDoMulti() = 0;
    // Builds the snapshots of the whole tree under root, fills byUID, and returns the
    // current snapshot or null. Throws InconsistentSnapshotTreeError for a tree that does
    // not hold together.
    virtual Snapshot *Refresh(Snapshot *root, std::map<int, Snapshot *> &byUID,
                              const AbortSlot &abort) = 0;
    virtual std::vector<int> GetMRUItems() = 0;
    virtual unsigned long GetMaxMRUItems() = 0;
    virtual bool GetNeedsConsolidate() = 0;
    virtual void BeginCreateSnapshot(const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void CreateSnapshot(const utf::string &name, const utf::string &description,
                                bool saveDeviceState, const AbortSlot &abort, const UIDSlot &done,
                                const MessageProgressSlot &progress) = 0;
    virtual void CancelCreateSnapshot(const AbortSlot &abort, const DoneSlot &done) = 0;
    // done gets the snapshot's power state (VMSnapshot::PowerState).
    virtual void RevertToSnapshot(int uid, bool suppressPowerOn, const AbortSlot &abort,
                                  const UIDSlot &done, const MessageProgressSlot &progress) = 0;
    virtual void ForkSnapshot(const std::vector<utf::string> &displayNames,
                              const std::vector<utf::string> &cfgFiles, bool disconnectRemovable,
                              const AbortSlot &abort, const UIDSlot &done,
                              const MessageProgressSlot &progress) = 0;
    virtual void RemoveSnapshots(const std::list<int> &uids, const AbortSlot &abort,
                                 const DoneSlot &done) = 0;
    virtual void SetSnapshotInfo(int uid, const utf::string &name, const utf::string &description,
                                 unsigned clientFlags, const std::list<unsigned> &tiers,
                                 const AbortSlot &abort, const DoneSlot &done) = 0;
    virtual void GetScreenshot(int uid, const AbortSlot &abort, const ScreenshotsSlot &done) = 0;
    // progressOut, when not null, receives the operation's progress instead of the VM's
    // progress manager.
    virtual void Consolidate(const AbortSlot &abort, const DoneSlot &done,
                             progress::ProgressListener::Ref *progressOut) = 0;
    virtual void SetMRU(const std::vector<int> &uids, unsigned maxItems, const AbortSlot &abort,
                        const DoneSlot &done) = 0;
    virtual void CloneSnapshot(int uid, int cloneType, const utf::string &newDisplayName,
                               const utf::string &newCfgFile, const AbortSlot &abort,
                               const DoneSlot &done) = 0;
    virtual void RefreshSnapshotState(const AbortSlot &abort, const DoneSlot &done) = 0;

    sigc::signal<void> capabilityChanged;
    sigc::signal<void> treeChanged;
    sigc::signal<void> mruChanged;
};

}  // namespace cui
