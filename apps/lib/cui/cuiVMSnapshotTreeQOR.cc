// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMSnapshotTreeQOR.h"

#include <iterator>

#include "cuiSnapshot.h"
#include "cuiText.h"
#include "cuiVMSnapshotQOR.h"
#include "gmorelError.h"
#include "gmorelListener.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"

namespace cui {

namespace {

// Lends the pointer without adding a reference, so the RefPtr must outlive its use. A null RefPtr
// gives null.
GObject *Raw(const Glib::RefPtr<Glib::Object> &object)
{
    return object ? object->gobj() : nullptr;
}

// A blocked slot is treated like an empty one: the outcome is dropped without a call.
bool Callable(const sigc::slot_base &slot)
{
    return !slot.empty() && !slot.blocked();
}

void CallDone(const DoneSlot &done)
{
    if (Callable(done)) {
        done();
    }
}

void Fail(const AbortSlot &abort, const Error &error)
{
    if (Callable(abort)) {
        abort(false, error);
    }
}

const char kNotInTree[] =
    "@&!*@*@(msg.cui.vmSnapshotTreeQOR.notInTree)The snapshot is not in the snapshot tree.";
const char kShared[] =
    "@&!*@*@(msg.cui.vmSnapshotTreeQOR.shared)The server names more than one snapshot this way; "
    "nothing was changed.";

// A task's listener: abort and, where the operation has one, progress connected.
gmorel::Listener *NewTaskListener(const AbortSlot &abort,
                                  const VMSnapshotTree::MessageProgressSlot &progress = {})
{
    auto *listener = new gmorel::Listener();
    listener->ConnectAbort(abort);
    // The slot is copied into the lambda, since the task outlives this call, and is tested again
    // at each report because it may have been blocked meanwhile. The arguments swap places: the
    // listener gives percent first, the slot wants text first.
    if (!progress.empty()) {
        listener->progress.connect([progress](int percent, const utf::string &text) {
            if (Callable(progress)) {
                progress(text, percent);
            }
        });
    }
    return listener;
}

}  // namespace

// One Refresh: the model's map, the current snapshot, the entries placed so far and what
// each uid was found to name.
struct VMSnapshotTreeQOR::Walk {
    std::map<int, Snapshot *> &byUID;
    // Used only to compare identity; the reference that keeps the object alive is held by Refresh.
    GObject *current;
    std::set<GObject *> placed;
    // Collected apart from mUIDs, so the operations keep using the previous tree's objects until
    // the walk is complete.
    std::map<int, Known> known;
};

VMSnapshotTreeQOR::VMSnapshotTreeQOR(const Glib::RefPtr<Glib::Object> &vm) : mVM(vm)
{
    gmorel::WatchProperty(mVM, "capability",
                          sigc::mem_fun(*this, &VMSnapshotTreeQOR::OnCapabilityChanged));
    gmorel::ConnectProperty(mVM, "snapshot", treeChanged.make_slot());
}

VMSnapshotTreeQOR::~VMSnapshotTreeQOR()
{
    // Cuts off slots bound to this object while its members still exist. Left to the trackable
    // base's destructor, that would happen only after the members are destroyed.
    notify_callbacks();
}

// The flag sits on an object that is itself a property and can be replaced, so each replacement is
// fetched and the flag watched anew on it.
void VMSnapshotTreeQOR::OnCapabilityChanged()
{
    mCapability = gmorel::GetObjectProperty(Raw(mVM), "capability");
    gmorel::WatchProperty(mCapability, "multipleSnapshotsSupported", capabilityChanged.make_slot());
}

bool VMSnapshotTreeQOR::CanDoMulti()
{
    return gmorel::GetBoolProperty(Raw(mCapability), "multipleSnapshotsSupported");
}

// Builds the nodes straight into byUID and returns the current snapshot or null. Unlike a DUDO
// tree, odd input does not throw: repeated entries are skipped and shared uids are counted, to be
// refused when an operation names one.
Snapshot *VMSnapshotTreeQOR::Refresh(Snapshot *root, std::map<int, Snapshot *> &byUID,
                                     const AbortSlot &)
{
    Glib::RefPtr<Glib::Object> info = gmorel::GetObjectProperty(Raw(mVM), "snapshot");
    Glib::RefPtr<Glib::Object> current = gmorel::GetObjectProperty(Raw(info), "currentSnapshot");
    Walk walk{byUID, Raw(current), {}, {}};
    Snapshot *found = nullptr;
    auto entries = gmorel::GetObjectsProperty(Raw(info), "rootSnapshotList");
    if (!entries.empty()) {
        found = AddSnapshots(walk, root, entries);
    }
    mUIDs.swap(walk.known);
    return found;
}

// Places entries depth first and returns the node of the current snapshot, or null. A match found
// below an entry is preferred to the entry itself, and the first match among siblings stays.
Snapshot *VMSnapshotTreeQOR::AddSnapshots(Walk &walk, Snapshot *parent,
                                          const std::vector<Glib::RefPtr<Glib::Object>> &entries)
{
    Snapshot *found = nullptr;
    for (const Glib::RefPtr<Glib::Object> &entry : entries) {
        // Testing before the descent stops a loop in the server's lists from recursing forever. A
        // repeated entry is left out along with its children.
        if (!walk.placed.insert(Raw(entry)).second) {
            Log("VMSnapshotTreeQOR: a snapshot-tree entry is listed again; left out\n");
            continue;
        }
        auto *record = new VMSnapshotQOR(entry);
        auto *node = new Snapshot(record, parent->GetTree());
        parent->AddChild(node);
        int uid = node->GetUID();
        // If an earlier node had this uid, it is handed to the new record and the new node takes
        // the map's place. Both stay in the tree.
        Snapshot *&slot = walk.byUID[uid];
        if (slot != nullptr) {
            record->Adopt(slot);
        }
        slot = node;
        // This reference is used again after the recursion, which may insert more uids; std::map
        // keeps references to its elements valid through inserts.
        Known &known = walk.known[uid];
        known.object = record->GetObject();
        known.powerState = record->GetPowerState();
        known.entries++;

        auto children = gmorel::GetObjectsProperty(Raw(entry), "childSnapshotList");
        Snapshot *below = children.empty() ? nullptr : AddSnapshots(walk, node, children);
        if (found == nullptr) {
            found = below;
        }
        if (found == nullptr && walk.current != nullptr && Raw(known.object) == walk.current) {
            found = node;
        }
    }
    return found;
}

// The gate for operations that name a snapshot. On a null result abort has already been told, so
// the caller just returns. It refuses uid 0, a uid the last Refresh did not record, and one shared
// by several entries, where the target would be ambiguous: two entries with uid 7 give a count of
// 2.
Glib::RefPtr<Glib::Object> VMSnapshotTreeQOR::GetSnapshotObject(int uid, const AbortSlot &abort)
{
    auto found = mUIDs.find(uid);
    if (uid == 0 || found == mUIDs.end() || !found->second.object) {
        Log("VMSnapshotTreeQOR: snapshot %d is not in the last tree; nothing sent\n", uid);
        Fail(abort, Error(GetLocalString(kNotInTree)));
        return {};
    }
    if (found->second.entries > 1) {
        Log("VMSnapshotTreeQOR: %d entries share snapshot %d; nothing sent\n",
            found->second.entries, uid);
        Fail(abort, Error(GetLocalString(kShared)));
        return {};
    }
    return found->second.object;
}

// No server step corresponds to this, nor to the cancel, so done is called at once, before the
// method returns.
void VMSnapshotTreeQOR::BeginCreateSnapshot(const AbortSlot &, const DoneSlot &done)
{
    CallDone(done);
}

void VMSnapshotTreeQOR::CreateSnapshot(const utf::string &name, const utf::string &description,
                                       bool saveDeviceState, const AbortSlot &abort,
                                       const UIDSlot &done, const MessageProgressSlot &progress)
{
    gmorel::Listener *listener = NewTaskListener(abort, progress);
    listener->done.connect(
        sigc::bind(sigc::mem_fun(*this, &VMSnapshotTreeQOR::OnCreateSnapshotDone), listener, done));
    tessel_qor_virtual_machine_create_snapshot(Raw(mVM), name.c_str(), description.c_str(),
                                               saveDeviceState, FALSE, listener->gobj());
}

// A finished task whose result is missing or is not an object still counts as done, with uid 0.
void VMSnapshotTreeQOR::OnCreateSnapshotDone(gmorel::Listener *listener, const UIDSlot &done)
{
    int uid = 0;
    Glib::ValueBase result;
    if (listener->GetResult(result) && G_VALUE_HOLDS_OBJECT(result.gobj())) {
        uid = VMSnapshotQOR::UIDFromObject(
            gmorel::Wrap((GObject *)g_value_get_object(result.gobj())));
    }
    if (Callable(done)) {
        done(uid);
    }
}

void VMSnapshotTreeQOR::CancelCreateSnapshot(const AbortSlot &, const DoneSlot &done)
{
    CallDone(done);
}

void VMSnapshotTreeQOR::RevertToSnapshot(int uid, bool, const AbortSlot &abort, const UIDSlot &done,
                                         const MessageProgressSlot &progress)
{
    Glib::RefPtr<Glib::Object> snapshot = GetSnapshotObject(uid, abort);
    if (!snapshot) {
        return;
    }
    // Taken now and captured by value, because a Refresh may replace mUIDs before the task ends.
    // The lookup cannot insert an entry, as the uid was just found. Done receives this recorded
    // power state, not a uid.
    int powerState = mUIDs[uid].powerState;
    gmorel::Listener *listener = NewTaskListener(abort, progress);
    listener->done.connect([done, powerState] {
        if (Callable(done)) {
            done(powerState);
        }
    });
    tessel_qor_vm_snapshot_revert(Raw(snapshot), nullptr, FALSE, listener->gobj());
}

// Like the screenshot, clone and state refresh, this only reports to abort that it is not
// supported; done is never called.
void VMSnapshotTreeQOR::ForkSnapshot(const std::vector<utf::string> &,
                                     const std::vector<utf::string> &, bool, const AbortSlot &abort,
                                     const UIDSlot &, const MessageProgressSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMSnapshotTreeQOR::RemoveSnapshots(const std::list<int> &uids, const AbortSlot &abort,
                                        const DoneSlot &done)
{
    // Must come first: front() and the step past begin() need at least one element.
    if (uids.empty()) {
        CallDone(done);
        return;
    }
    // Checks the whole list before the first removal, so that one bad uid leaves everything in
    // place.
    for (int uid : uids) {
        if (!GetSnapshotObject(uid, abort)) {
            return;
        }
    }
    // Removes one snapshot per task. For 4, 7, 9 it removes 4, and that task's done calls this
    // method with 7, 9, then with 9, whose done is the caller's. Each round checks its uids again
    // against the tree known by then, so abort can come after some snapshots are already gone.
    std::list<int> rest(std::next(uids.begin()), uids.end());
    gmorel::Listener *listener = NewTaskListener(abort);
    if (rest.empty()) {
        listener->ConnectDone(done);
    } else {
        // Through the virtual table, bound to this object: it ends with it.
        listener->done.connect(
            sigc::bind(sigc::mem_fun(*this, &VMSnapshotTree::RemoveSnapshots), rest, abort, done));
    }
    tessel_qor_vm_snapshot_remove(Raw(mUIDs[uids.front()].object), FALSE, listener->gobj());
}

// Only name and description reach the server; the client flags and tiers are ignored.
void VMSnapshotTreeQOR::SetSnapshotInfo(int uid, const utf::string &name,
                                        const utf::string &description, unsigned,
                                        const std::list<unsigned> &, const AbortSlot &abort,
                                        const DoneSlot &done)
{
    Glib::RefPtr<Glib::Object> snapshot = GetSnapshotObject(uid, abort);
    if (!snapshot) {
        return;
    }
    gmorel::Listener *listener = NewTaskListener(abort);
    listener->ConnectDone(done);
    tessel_qor_vm_snapshot_rename(Raw(snapshot), name.c_str(), description.c_str(),
                                  listener->gobj());
}

void VMSnapshotTreeQOR::GetScreenshot(int, const AbortSlot &abort, const ScreenshotsSlot &)
{
    gmorel::AbortNotSupported(abort);
}

// Reports success without any work, and progressOut is left unset, so a caller must not count on a
// listener.
void VMSnapshotTreeQOR::Consolidate(const AbortSlot &, const DoneSlot &done,
                                    progress::ProgressListener::Ref *)
{
    CallDone(done);
}

// The list is not stored, yet the caller is told done, not abort.
void VMSnapshotTreeQOR::SetMRU(const std::vector<int> &, unsigned, const AbortSlot &,
                               const DoneSlot &done)
{
    CallDone(done);
}

void VMSnapshotTreeQOR::CloneSnapshot(int, int, const utf::string &, const utf::string &,
                                      const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

void VMSnapshotTreeQOR::RefreshSnapshotState(const AbortSlot &abort, const DoneSlot &)
{
    gmorel::AbortNotSupported(abort);
}

}  // namespace cui
