// Changing a snapshot's details (shown at once, undone when the VM refuses), keeping autosave
// snapshots, forking a running VM and cloning from a snapshot or the current state.
#include <set>

#include "cuiFilePath.h"
#include "cuiHost.h"
#include "cuiSnapshotTree.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMPower.h"
#include "log.h"
#include "preference.h"

namespace cui {

namespace {

const char kInvalidName[] = "@&!*@*@(msg.cui.SnapshotTree.Take.InvalidName)Invalid snapshot name.";
// Rename picks this text when the node's IsReplay() is true and kInvalidName otherwise.
const char kInvalidRecordingName[] =
    "@&!*@*@(msg.cui.SnapshotTree.Rename.InvalidRecordingName)Invalid recording name.";
const char kForkPowerErr[] =
    "@&!*@*@(msg.msg.cui.SnapshotTree.Fork.PowerErr)Forking only works "
    "for running virtual machines.";
// Clone fills %s with the new clone's name, so a translated text has to keep exactly that one
// placeholder.
const char kCloneSnapshotName[] = "@&!*@*@(msg.cui.SnapshotTree.Clone.SnapshotName)Snapshot for %s";
const char kCloneSnapshotDescription[] =
    "@&!*@*@(msg.cui.SnapshotTree.Clone.SnapshotDescription)Created by clone operation.";
// Keeping a snapshot makes it an ordinary, visible one.
const unsigned kKeepClearedFlags =
    VMSnapshot::SNAPSHOT_FLAG_HIDDEN | VMSnapshot::SNAPSHOT_FLAG_AUTOSAVE;

// Returns what follows the last '/': "/vms/a/fork-1.rux" gives "fork-1.rux", a path without a
// slash comes back whole, and one that ends in a slash gives an empty string.
utf::string LastComponent(const utf::string &path)
{
    std::string text = path.c_str();
    size_t slash = text.find_last_of('/');
    return utf::string(slash == std::string::npos ? text.c_str() : text.c_str() + slash + 1);
}

}  // namespace

// State of one KeepMultiple run, allocated there and carried from step to step as a raw pointer.
// It is freed at one of two ends: KeepNext when no uid is left, or OnKeepMultipleAborted when a
// step fails. Nothing may touch it after either.
struct SnapshotTree::KeepMultipleRecord {
    std::list<int> uids;
    AbortSlot abort;
    DoneSlot done;
    // The caller's slots above run once, at the end of the whole run; these two are handed to Keep
    // for each uid and lead back into the chain.
    AbortSlot stepAbort;
    DoneSlot stepDone;
};

// Shared by Rename, SetClientFlags, SetTiers and Keep. It writes all four values at once, so a
// caller that changes one passes the node's present values for the others. The node changes before
// the back end answers, and the abort slot is wrapped so that a refusal puts the old values back
// first. A uid without a node is still sent to the back end, with nothing to undo.
void SnapshotTree::SetInfo(int uid, const utf::string &name, const utf::string &description,
                           unsigned clientFlags, const std::list<unsigned> &tiers,
                           const AbortSlot &abort, const DoneSlot &done)
{
    AbortSlot sendAbort = abort;
    Snapshot *node = GetSnapshot(uid);
    if (node != nullptr) {
        // The old values are copied here, before node->SetInfo below overwrites them; taken later,
        // they would restore the new values.
        utf::string oldName = node->GetDisplayName();
        utf::string oldDescription = node->GetDescription();
        unsigned oldFlags = node->GetClientFlags();
        std::list<unsigned> oldTiers = node->GetTiers();
        // track_obj ties the lambda to the tree: when the tree is destroyed the slot becomes
        // empty, so a late answer from the back end does not use the captured this.
        sendAbort = sigc::track_obj(
            [this, uid, oldName, oldDescription, oldFlags, oldTiers, abort](bool cancelled,
                                                                            const Error &error) {
                RestoreSetInfoOnAbort(cancelled, error, uid, oldName, oldDescription, oldFlags,
                                      oldTiers, abort);
            },
            *this);
        node->SetInfo(name, description, clientFlags, tiers);
        EmitRefresh(false);
    }
    try {
        mBackEnd->SetSnapshotInfo(uid, name, description, clientFlags, tiers, sendAbort, done);
    } catch (const Error &e) {
        // Goes through sendAbort, not abort, so a command that throws at once is rolled back just
        // like one that fails later.
        CallAbort(sendAbort, false, e);
    }
}

// Undoes the early change made by SetInfo, then passes the result on. The caller's slot runs last,
// so it already sees the old name, flags and tiers in the tree.
void SnapshotTree::RestoreSetInfoOnAbort(bool cancelled, const Error &error, int uid,
                                         const utf::string &name, const utf::string &description,
                                         unsigned clientFlags, const std::list<unsigned> &tiers,
                                         const AbortSlot &abort)
{
    // The node is looked up again by uid, since it may have left the tree while the command was
    // running; then there is nothing to restore, but the abort is still reported.
    Snapshot *node = GetSnapshot(uid);
    if (node != nullptr) {
        node->SetInfo(name, description, clientFlags, tiers);
        EmitRefresh(false);
    }
    CallAbort(abort, cancelled, error);
}

// Changes name and description and keeps flags and tiers as they are. A missing node ends as
// cancelled, a blank name as an error.
void SnapshotTree::Rename(int uid, const utf::string &name, const utf::string &description,
                          const AbortSlot &abort, const DoneSlot &done)
{
    AbortSlot renameAbort = MakeOpAbortSlot("Rename", abort);
    try {
        Snapshot *node = GetSnapshot(uid);
        if (node == nullptr) {
            ReportCancelled(renameAbort);
            return;
        }
        // The trimmed name serves the test alone: "   " is refused, while " a " is stored with its
        // spaces.
        if (name.trim().empty()) {
            throw Error(GetLocalString(node->IsReplay() ? kInvalidRecordingName : kInvalidName));
        }
        SetInfo(uid, name, description, node->GetClientFlags(), node->GetTiers(), renameAbort,
                done);
    } catch (const Error &e) {
        CallAbort(renameAbort, false, e);
    }
}

// A uid without a node is not sent: empty values would wipe a snapshot the VM still has.
void SnapshotTree::SetClientFlags(int uid, unsigned clientFlags, const AbortSlot &abort,
                                  const DoneSlot &done)
{
    AbortSlot flagsAbort = MakeOpAbortSlot("SetClientFlags", abort);
    Snapshot *node = GetSnapshot(uid);
    if (node == nullptr) {
        ReportCancelled(flagsAbort);
        return;
    }
    // Name, description and tiers are read back from the node because SetInfo replaces all of
    // them.
    SetInfo(uid, node->GetDisplayName(), node->GetDescription(), clientFlags, node->GetTiers(),
            flagsAbort, done);
}

// Replaces the whole tier list, so an empty list removes the snapshot from all its tiers. As in
// SetClientFlags, a uid without a node ends as cancelled and nothing is sent.
void SnapshotTree::SetTiers(int uid, const std::list<unsigned> &tiers, const AbortSlot &abort,
                            const DoneSlot &done)
{
    AbortSlot tiersAbort = MakeOpAbortSlot("SetTiers", abort);
    Snapshot *node = GetSnapshot(uid);
    if (node == nullptr) {
        ReportCancelled(tiersAbort);
        return;
    }
    SetInfo(uid, node->GetDisplayName(), node->GetDescription(), node->GetClientFlags(), tiers,
            tiersAbort, done);
}

void SnapshotTree::Keep(int uid, const AbortSlot &abort, const DoneSlot &done)
{
    AbortSlot keepAbort = MakeOpAbortSlot("Keep", abort);
    Snapshot *node = GetSnapshot(uid);
    if (node == nullptr) {
        ReportCancelled(keepAbort);
        return;
    }
    // Masking with the complement clears the hidden and autosave bits and leaves the other client
    // flags alone. The empty list drops the tiers too.
    SetInfo(uid, node->GetDisplayName(), node->GetDescription(),
            node->GetClientFlags() & ~kKeepClearedFlags, {}, keepAbort, done);
}

// Keeps the snapshots one after another, starting each when the one before has finished. With {4,
// 9}, KeepNext sends 4, its done slot calls KeepNext again for 9, and the call after that finds
// the list empty and runs done. The first failure ends the run; snapshots kept before it stay
// kept.
void SnapshotTree::KeepMultiple(const std::list<int> &uids, const AbortSlot &abort,
                                const DoneSlot &done)
{
    auto *record = new KeepMultipleRecord{uids, abort, done, AbortSlot(), DoneSlot()};
    // The step slots carry the record's address, so they can be built only once the record exists.
    record->stepAbort =
        sigc::bind(sigc::mem_fun(*this, &SnapshotTree::OnKeepMultipleAborted), record);
    record->stepDone = sigc::bind(sigc::mem_fun(*this, &SnapshotTree::KeepNext), record);
    KeepNext(record);
}

void SnapshotTree::KeepNext(KeepMultipleRecord *record)
{
    // Also the path for an empty list passed to KeepMultiple: done runs at once. The slot is
    // copied out before the record is freed, and runs after that.
    if (record->uids.empty()) {
        DoneSlot done = record->done;
        delete record;
        if (done) {
            done();
        }
        return;
    }
    int uid = record->uids.front();
    // Removed before Keep is called, because Keep may finish at once and enter KeepNext again,
    // which must then see the next uid.
    record->uids.pop_front();
    // Copies: a step that ends at once frees the record before Keep returns.
    AbortSlot stepAbort = record->stepAbort;
    DoneSlot stepDone = record->stepDone;
    Keep(uid, stepAbort, stepDone);
}

// Reached when one Keep fails or its uid has no node. The remaining uids are dropped with the
// record, and the caller gets that step's result.
void SnapshotTree::OnKeepMultipleAborted(bool cancelled, const Error &error,
                                         KeepMultipleRecord *record)
{
    AbortSlot abort = record->abort;
    delete record;
    CallAbort(abort, cancelled, error);
}

// Checks that the VM is running, then lists its directory so that DoFork can pick file names that
// are not in use. The listing arrives as DoFork's first argument; count and the slots are bound
// behind it.
void SnapshotTree::Fork(int count, const AbortSlot &abort, const PathsSlot &done,
                        const ProgressSlot &progress)
{
    AbortSlot forkAbort = MakeOpAbortSlot("Fork", abort);
    VMPower *power = mVM->GetPower();
    if (power == nullptr || power->GetState() != VMPower::STATE_ON) {
        CallAbort(forkAbort, false, Error(GetLocalString(kForkPowerErr)));
        return;
    }
    Log("SnapshotTree: forking in powered on state\n");
    try {
        HostFS *hostFS = mVM->GetHost()->GetHostFS();
        hostFS->ListDir(GetDirName(mVM->GetCfgPath()), utf::string(),
                        sigc::bind(sigc::mem_fun(*this, &SnapshotTree::DoFork), count, forkAbort,
                                   done, progress),
                        forkAbort);
    } catch (const Error &e) {
        CallAbort(forkAbort, false, e);
    }
}

// Chooses count display names and config paths from the listing, then asks the back end for the
// fork. Both vectors have the same order, so entry i of each describes the same clone.
void SnapshotTree::DoFork(const std::vector<DirEntry> &listing, int count, const AbortSlot &abort,
                          const PathsSlot &done, const ProgressSlot &progress)
{
    std::set<utf::string> taken;
    for (const DirEntry &entry : listing) {
        // Reduced to bare names, since the candidates below are compared without a directory.
        taken.insert(LastComponent(entry.path));
    }
    std::vector<utf::string> displayNames;
    std::vector<utf::string> cfgPaths;
    // Shared by all the clones and not reset per clone, which keeps their names distinct from one
    // another. With fork-1.rux on disk and count 2, the loop yields fork-2.rux and fork-3.rux,
    // shown as "Clone 2" and "Clone 3".
    unsigned counter = 0;
    try {
        FilePath *paths = mVM->GetHost()->GetFilePath();
        utf::string dir = paths->GetParent(mVM->GetCfgPath());
        for (int i = 0; i < count; i++) {
            utf::string fileName;
            do {
                counter++;
                fileName = Format("fork-%u.rux", counter);
            } while (taken.count(fileName) != 0);
            displayNames.push_back(Format("Clone %u", counter));
            cfgPaths.push_back(paths->Resolve(dir, fileName));
        }
    } catch (const Error &e) {
        // Without the path there is nothing to fork into.
        Warning("%s\n", e.what());
        CallAbort(abort, false, e);
        return;
    }
    bool disconnectRemovable = Preference_GetBool(FALSE, "vmfork.disconnectRemovable");
    UIDSlot forked = sigc::bind(sigc::mem_fun(*this, &SnapshotTree::OnForkDone), cfgPaths, done);
    try {
        mBackEnd->ForkSnapshot(displayNames, cfgPaths, disconnectRemovable, abort, forked,
                               progress);
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

// Runs once the back end has forked. The new snapshot goes to the front of the MRU list, and then
// the caller receives the config paths chosen in DoFork.
void SnapshotTree::OnForkDone(int uid, const std::vector<utf::string> &cfgPaths,
                              const PathsSlot &done)
{
    Log("SnapshotTree: Forked VM using new snapshot %d\n", uid);
    PushMRU(uid, [done, cfgPaths] {
        if (done) {
            done(cfgPaths);
        }
    });
}

// A uid of 0 stands for the current state. An existing snapshot, or a full clone of either kind,
// goes straight to the back end. A linked clone of the current state runs PrepareToTake, Take and
// OnCloneSnapshotTaken in turn, each started by the done slot of the one before.
void SnapshotTree::Clone(int uid, bool full, const utf::string &name, const utf::string &cfgPath,
                         const AbortSlot &abort, const DoneSlot &done,
                         const DoneSlot &onSnapshotTaken)
{
    if (uid != 0 || full) {
        try {
            mBackEnd->CloneSnapshot(
                uid, full ? VMSnapshotTree::CLONE_FULL : VMSnapshotTree::CLONE_LINKED, name,
                cfgPath, abort, done);
        } catch (const Error &e) {
            CallAbort(abort, false, e);
        }
        return;
    }
    // A linked clone of the current state links to a snapshot taken for it.
    UIDSlot taken = sigc::bind(sigc::mem_fun(*this, &SnapshotTree::OnCloneSnapshotTaken), full,
                               name, cfgPath, abort, done, onSnapshotTaken);
    utf::string snapshotName = Format(GetLocalString(kCloneSnapshotName).c_str(), name.c_str());
    DoneSlot take =
        sigc::bind(sigc::mem_fun(*this, &SnapshotTree::Take), snapshotName,
                   GetLocalString(kCloneSnapshotDescription), true, abort, taken, ProgressSlot());
    // Take is passed as the done slot, so the snapshot is created only after the back end has
    // finished its preparation.
    PrepareToTake(abort, take);
}

// Last step of a linked clone of the current state: uid is the snapshot just taken for it. The
// caller learns of the snapshot before the cloning starts.
void SnapshotTree::OnCloneSnapshotTaken(int uid, bool full, const utf::string &name,
                                        const utf::string &cfgPath, const AbortSlot &abort,
                                        const DoneSlot &done, const DoneSlot &onSnapshotTaken)
{
    if (onSnapshotTaken) {
        onSnapshotTaken();
    }
    // From here on a failure leaves a snapshot nobody asked for, so the abort slot is wrapped to
    // delete it. The bound abort and uid follow the two arguments the back end supplies.
    AbortSlot cleanUp =
        sigc::bind(sigc::mem_fun(*this, &SnapshotTree::DeleteTempSnapshotOnAbort), abort, uid);
    try {
        mBackEnd->CloneSnapshot(uid,
                                full ? VMSnapshotTree::CLONE_FULL : VMSnapshotTree::CLONE_LINKED,
                                name, cfgPath, cleanUp, done);
    } catch (const Error &e) {
        CallAbort(cleanUp, false, e);
    }
}

void SnapshotTree::DeleteTempSnapshotOnAbort(bool cancelled, const Error &error,
                                             const AbortSlot &abort, int uid)
{
    // Not interactive, children left alone, and empty slots: the caller hears of the clone's
    // failure, not of how the deletion went. The abort below does not wait for the deletion to
    // finish.
    DeleteSnapshot(uid, false, false, nullptr, AbortSlot(), DoneSlot());
    CallAbort(abort, cancelled, error);
}

}  // namespace cui
