// A snapshot-tree back-end that builds the snapshot model's nodes from a list of records the
// test (or fuzz input) sets, and a record that answers from plain fields. Commands are only
// named in `sent`; their slots are kept so a test can finish them.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cuiSnapshot.h"
#include "cuiVMSnapshotTree.h"

namespace ombrix::test {

struct FakeSnapshotData {
    // Must be set to a non-zero value unique in the list, since Refresh rejects the default 0.
    int uid = 0;
    // Index of the parent in the back-end's list; -1 for a top-level snapshot.
    int parent = -1;
    utf::string displayName;
    utf::string description;
    int createTime = 0;
    int powerState = cui::VMSnapshot::POWER_OFF;
    int type = cui::VMSnapshot::TYPE_NORMAL;
    unsigned clientFlags = 0;
    std::vector<utf::string> clones;
    // A non-empty list is what makes the record a replay; replaySessionName plays no part in that.
    std::vector<utf::string> replays;
    utf::string replaySessionName;
    bool hasIndependentDisks = false;
    std::list<unsigned> tiers;
    std::vector<utf::string> filenames;
};

// Holds its own copy of the data, so SetInfo changes this record alone. The back-end's list keeps
// the old values, and the next Refresh builds from those again.
class FakeSnapshotRecord : public cui::VMSnapshot {
public:
    // *deleted, when given, is raised by the destructor.
    explicit FakeSnapshotRecord(const FakeSnapshotData &data, int *deleted = nullptr)
        : d(data), mDeleted(deleted)
    {
    }
    ~FakeSnapshotRecord() override
    {
        if (mDeleted != nullptr) {
            ++*mDeleted;
        }
    }

    int GetKind() override { return KIND_SNAPSHOT; }
    utf::string GetDisplayName() override { return d.displayName; }
    utf::string GetDescription() override { return d.description; }
    int GetCreateTime() override { return d.createTime; }
    int GetUID() override { return d.uid; }
    int GetPowerState() override { return d.powerState; }
    std::vector<utf::string> GetClones() override { return d.clones; }
    bool HasClones() override { return !d.clones.empty(); }
    bool IsReplay() override { return !d.replays.empty(); }
    std::vector<utf::string> GetReplays() override { return d.replays; }
    utf::string GetReplaySessionName() override { return d.replaySessionName; }
    bool HasIndependentDisks() override { return d.hasIndependentDisks; }
    int GetType() override { return d.type; }
    unsigned GetClientFlags() override { return d.clientFlags; }
    std::list<unsigned> GetTiers() override { return d.tiers; }
    std::vector<utf::string> GetFilenames() override { return d.filenames; }
    void SetInfo(const utf::string &name, const utf::string &description, unsigned flags,
                 const std::list<unsigned> &tiers) override
    {
        d.displayName = name;
        d.description = description;
        d.clientFlags = flags;
        d.tiers = tiers;
    }

    // Public, so a test can read what SetInfo stored or change an answer after the record is made.
    FakeSnapshotData d;

private:
    // Not owned; the counter has to outlive the record, because the destructor writes through it.
    int *mDeleted;
};

// Refresh turns records into linked nodes, and the plain getters answer from the public fields.
// Each command goes through Sent, which logs its name and keeps its slots without calling them, so
// a command stays unfinished until the test calls a kept slot. Command arguments are not recorded.
class FakeSnapshotTree : public cui::VMSnapshotTree {
public:
    // Nodes for every record, linked as their parent indexes say. Like the DUDO back-end, a
    // uid 0, a repeated uid or a parent that is no earlier record makes the tree inconsistent.
    cui::Snapshot *Refresh(cui::Snapshot *root, std::map<int, cui::Snapshot *> &byUID,
                           const cui::AbortSlot &abort) override
    {
        // Counted before the failure checks, so refreshes that fail are included.
        refreshes++;
        // Tested before throwText, so when both are set the error slot is used and nothing is
        // thrown. No node is built either way.
        if (!failText.empty()) {
            abort(false, cui::Error(failText));
            return nullptr;
        }
        if (throwText) {
            throw cui::Error(*throwText);
        }
        // Nodes in the order of records, so that a parent index finds its node directly.
        std::vector<cui::Snapshot *> built;
        for (const FakeSnapshotData &data : records) {
            // The record is given the address of deletedRecords, so this back-end must outlive the
            // records it makes.
            auto node = std::make_unique<cui::Snapshot>(
                new FakeSnapshotRecord(data, &deletedRecords), root->GetTree());
            // The record at index 2 may name parent 0 or 1; 2 (itself) or above is rejected, so
            // parents have to come before their children. A uid the caller already left in byUID
            // counts as repeated. On the throw, node deletes the rejected snapshot, while those
            // added earlier stay linked under root and in byUID.
            if (data.uid == 0 || byUID.count(data.uid) != 0 || data.parent >= int(built.size())) {
                throw cui::InconsistentSnapshotTreeError();
            }
            // Any negative index means top level, not just -1.
            cui::Snapshot *parent = data.parent < 0 ? root : built[data.parent];
            parent->AddChild(node.get());
            built.push_back(node.get());
            // Ownership is given up only here, after the node has been linked under its parent.
            byUID[data.uid] = node.release();
        }
        // With uids 5 (parent -1) and 7 (parent 0) and current 1, 5 hangs under root, 7 under 5,
        // and the node of 7 is returned. An index outside the list gives null, meaning no current
        // snapshot.
        return current >= 0 && current < int(built.size()) ? built[current] : nullptr;
    }

    bool CanDoMulti() override { return canDoMulti; }
    std::vector<int> GetMRUItems() override { return mru; }
    unsigned long GetMaxMRUItems() override { return maxMRU; }
    bool GetNeedsConsolidate() override { return needsConsolidate; }
    void BeginCreateSnapshot(const cui::AbortSlot &abort, const cui::DoneSlot &done) override
    {
        Sent("beginCreateSnapshot", abort, done);
    }
    void CreateSnapshot(const utf::string &, const utf::string &, bool, const cui::AbortSlot &abort,
                        const UIDSlot &done, const MessageProgressSlot &) override
    {
        // The empty slot clears lastDone, since this command finishes through lastUIDDone with a
        // uid.
        Sent("createSnapshot", abort, {});
        lastUIDDone = done;
    }
    void CancelCreateSnapshot(const cui::AbortSlot &abort, const cui::DoneSlot &done) override
    {
        Sent("cancelCreateSnapshot", abort, done);
    }
    void RevertToSnapshot(int, bool, const cui::AbortSlot &abort, const UIDSlot &done,
                          const MessageProgressSlot &) override
    {
        Sent("revertToSnapshot", abort, {});
        lastUIDDone = done;
    }
    void ForkSnapshot(const std::vector<utf::string> &, const std::vector<utf::string> &, bool,
                      const cui::AbortSlot &abort, const UIDSlot &done,
                      const MessageProgressSlot &) override
    {
        // The logged name differs from the method's, here and in several other commands; tests
        // have to compare with the logged string.
        Sent("snapshotFork", abort, {});
        lastUIDDone = done;
    }
    void RemoveSnapshots(const std::list<int> &, const cui::AbortSlot &abort,
                         const cui::DoneSlot &done) override
    {
        Sent("removeSnapshot", abort, done);
    }
    void SetSnapshotInfo(int, const utf::string &, const utf::string &, unsigned,
                         const std::list<unsigned> &, const cui::AbortSlot &abort,
                         const cui::DoneSlot &done) override
    {
        Sent("snapshotSetInfo", abort, done);
    }
    void GetScreenshot(int, const cui::AbortSlot &abort, const cui::ScreenshotsSlot &) override
    {
        // The screenshots slot is dropped, so a test can only end this command through lastAbort.
        Sent("getScreenshot", abort, {});
    }
    void Consolidate(const cui::AbortSlot &abort, const cui::DoneSlot &done,
                     cui::progress::ProgressListener::Ref *) override
    {
        Sent("snapshotConsolidate", abort, done);
    }
    void SetMRU(const std::vector<int> &, unsigned, const cui::AbortSlot &abort,
                const cui::DoneSlot &done) override
    {
        Sent("snapshotSetMRU", abort, done);
    }
    void CloneSnapshot(int, int, const utf::string &, const utf::string &,
                       const cui::AbortSlot &abort, const cui::DoneSlot &done) override
    {
        Sent("snapshotClone", abort, done);
    }
    void RefreshSnapshotState(const cui::AbortSlot &abort, const cui::DoneSlot &done) override
    {
        Sent("refreshSnapshotState", abort, done);
    }

    std::vector<FakeSnapshotData> records;
    int current = -1;  // index into records
    bool canDoMulti = true;
    bool needsConsolidate = false;
    std::vector<int> mru;
    unsigned long maxMRU = 0;
    // Refresh reports this through its error slot when not empty, or throws this text.
    utf::string failText;
    // Null means do not throw; unlike failText, a text that is set but empty still counts.
    std::unique_ptr<utf::string> throwText;

    int refreshes = 0;
    int deletedRecords = 0;
    // Names of all commands in call order; the slots below belong to the latest ones only.
    std::vector<std::string> sent;
    cui::AbortSlot lastAbort;
    cui::DoneSlot lastDone;
    // Commands that finish without a uid leave this as it was, so it may belong to an earlier
    // command than lastAbort does.
    UIDSlot lastUIDDone;

private:
    // Overwrites the slots of the previous command, so a test that has to finish two commands must
    // copy the first one's slots before sending the second.
    void Sent(const char *name, const cui::AbortSlot &abort, const cui::DoneSlot &done)
    {
        sent.push_back(name);
        lastAbort = abort;
        lastDone = done;
    }
};

}  // namespace ombrix::test
