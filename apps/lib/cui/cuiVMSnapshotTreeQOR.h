// The snapshot tree of a VM on a remote server. The tree is read from the VM's "snapshot"
// property whenever the model rebuilds, watches on "snapshot" and "capability" tell the model
// when to, and take, revert, remove and rename run as server tasks; operations without a
// server counterpart complete at once or abort as not supported. Operations naming a snapshot
// act only on a uid that the last tree built holds exactly once: a uid of 0, one the tree
// does not hold, or one two entries share aborts without a request.
#pragma once

#include <map>
#include <set>

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMSnapshotTree.h"

#include <glibmm/object.h>

namespace gmorel {
class Listener;
}

namespace cui {

class VMSnapshotTreeQOR : public VMSnapshotTree {
public:
    // vm: the VM's managed object, held for the back-end's life.
    explicit VMSnapshotTreeQOR(const Glib::RefPtr<Glib::Object> &vm);
    ~VMSnapshotTreeQOR() override;

    bool CanDoMulti() override;
    // An entry met a second time (a repeated or circular reference) is left out, logged.
    Snapshot *Refresh(Snapshot *root, std::map<int, Snapshot *> &byUID,
                      const AbortSlot &abort) override;
    std::vector<int> GetMRUItems() override { return {}; }
    unsigned long GetMaxMRUItems() override { return 0; }
    bool GetNeedsConsolidate() override { return false; }
    void BeginCreateSnapshot(const AbortSlot &abort, const DoneSlot &done) override;
    void CreateSnapshot(const utf::string &name, const utf::string &description,
                        bool saveDeviceState, const AbortSlot &abort, const UIDSlot &done,
                        const MessageProgressSlot &progress) override;
    void CancelCreateSnapshot(const AbortSlot &abort, const DoneSlot &done) override;
    // The server always powers on as the snapshot says; done gets the snapshot's power state.
    void RevertToSnapshot(int uid, bool suppressPowerOn, const AbortSlot &abort,
                          const UIDSlot &done, const MessageProgressSlot &progress) override;
    void ForkSnapshot(const std::vector<utf::string> &displayNames,
                      const std::vector<utf::string> &cfgFiles, bool disconnectRemovable,
                      const AbortSlot &abort, const UIDSlot &done,
                      const MessageProgressSlot &progress) override;
    // One at a time in list order; the first failure aborts once and ends the run. Every uid
    // is checked before the first request; an empty list completes at once.
    void RemoveSnapshots(const std::list<int> &uids, const AbortSlot &abort,
                         const DoneSlot &done) override;
    void SetSnapshotInfo(int uid, const utf::string &name, const utf::string &description,
                         unsigned clientFlags, const std::list<unsigned> &tiers,
                         const AbortSlot &abort, const DoneSlot &done) override;
    void GetScreenshot(int uid, const AbortSlot &abort, const ScreenshotsSlot &done) override;
    void Consolidate(const AbortSlot &abort, const DoneSlot &done,
                     progress::ProgressListener::Ref *progressOut) override;
    void SetMRU(const std::vector<int> &uids, unsigned maxItems, const AbortSlot &abort,
                const DoneSlot &done) override;
    void CloneSnapshot(int uid, int cloneType, const utf::string &newDisplayName,
                       const utf::string &newCfgFile, const AbortSlot &abort,
                       const DoneSlot &done) override;
    void RefreshSnapshotState(const AbortSlot &abort, const DoneSlot &done) override;

private:
    // What the last Refresh found under one uid.
    struct Known {
        Glib::RefPtr<Glib::Object> object;
        int powerState = 0;
        int entries = 0;
    };
    struct Walk;

    void OnCapabilityChanged();
    void OnCreateSnapshotDone(gmorel::Listener *listener, const UIDSlot &done);
    // The node of the current snapshot among entries and their descendants, or null.
    Snapshot *AddSnapshots(Walk &walk, Snapshot *parent,
                           const std::vector<Glib::RefPtr<Glib::Object>> &entries);
    // The snapshot's managed object; empty, after aborting, when uid names no single
    // snapshot of the last tree.
    Glib::RefPtr<Glib::Object> GetSnapshotObject(int uid, const AbortSlot &abort);

    Glib::RefPtr<Glib::Object> mVM;
    Glib::RefPtr<Glib::Object> mCapability;
    std::map<int, Known> mUIDs;
};

}  // namespace cui
