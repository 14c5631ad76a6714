// The snapshot tree of a VM on a remote server: snapshots read from the server's entries, the
// tree built from "snapshot", the watches that tell the model to rebuild, and the operations
// as server calls (or at once). Operations on a uid that names no single snapshot of the last
// tree send nothing.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cuiRemoteVMFixture.h"
#include "cuiSnapshot.h"
#include "cuiSnapshotTree.h"
#include "cuiVMSnapshotDummy.h"
#include "cuiVMSnapshotQOR.h"
#include "cuiVMSnapshotTreeQOR.h"
#include "gmorelError.h"
#include "gmorelListener.h"
#include "gmorelObject.h"
#include "logCapture.h"

namespace {

using namespace remotevm;
using cui::Snapshot;
using cui::VMSnapshot;
using cui::VMSnapshotQOR;
using cui::VMSnapshotTreeQOR;

// The caller owns the one reference returned. It is normally handed straight to NewEntry or a
// GValue, both of which take it over.
GObject *NewSnapshotObject(const std::string &id)
{
    GObject *snapshot = New(tessel_qor_vm_snapshot_get_type());
    gmorel_test_managed_object_set_id(snapshot, id.c_str());
    return snapshot;
}

// A snapshot-tree entry; takes the references to snapshot (may be null) and children.
GObject *NewEntry(const char *name, GObject *snapshot, int state = 0,
                  std::vector<GObject *> children = {})
{
    // The fixed createTime lets ReadsTheEntryAndKeepsNothingElse compare GetCreateTime with an
    // exact number. The nullptr at the end closes the property list.
    GObject *entry =
        (GObject *)g_object_new(tessel_qor_virtual_machine_snapshot_tree_get_type(), "name", name,
                                "state", state, "createTime", 1700000000, nullptr);
    // With a null snapshot the property stays unset, which is how a test makes an entry whose uid
    // reads as 0.
    if (snapshot != nullptr) {
        SetTaking(entry, "snapshot", snapshot);
    }
    if (!children.empty()) {
        SetObjectsTaking(entry, "childSnapshotList", std::move(children));
    }
    return entry;
}

// How one operation ended.
struct Outcome {
    // These are counters and not flags, so an operation that reports twice shows up as 2 where the
    // tests expect exactly 1.
    int done = 0;
    int aborted = 0;
    // The value given to the UID slot. CreateSnapshot passes the new uid and RevertToSnapshot a
    // power state through the same slot type. It starts at -1 because 0 is a real answer: a
    // snapshot taken with no readable reference reports uid 0.
    int uid = -1;
    bool cancelled = false;
    std::string message;
    // Either kind of report ends the wait, so a RunUntil on this also returns after an unexpected
    // abort, and the counter checks behind it then show which one came.
    bool Ended() const { return done + aborted > 0; }
    // The slots made here and below capture this, so the Outcome must stay at its address and
    // outlive whatever may still report to it.
    cui::DoneSlot Done()
    {
        return [this] { done++; };
    }
    cui::VMSnapshotTree::UIDSlot UID()
    {
        return [this](int value) {
            done++;
            uid = value;
        };
    }
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborted++;
            cancelled = c;
            message = e.what();
        };
    }
};

// The nodes one Refresh built, freed the way the model frees them.
struct Built {
    // The root is a dummy of KIND_ROOT that stands for no server entry. Refresh hangs the nodes of
    // the top-level entries under it.
    Built() : root(new Snapshot(new cui::VMSnapshotDummy(VMSnapshot::KIND_ROOT), nullptr)) {}
    ~Built()
    {
        for (auto &entry : byUID) {
            delete entry.second;
        }
        delete root;
    }
    // The destructor deletes raw pointers, so a copy would free the same nodes twice.
    Built(const Built &) = delete;
    Built &operator=(const Built &) = delete;

    Snapshot *root;
    // Keyed by the uid read from the entry's snapshot reference. When two entries share a uid the
    // later one holds the slot, so the map can have fewer nodes than the tree.
    std::map<int, Snapshot *> byUID;
    Snapshot *current = nullptr;
};

// Stands a fake server VM behind the back-end under test. A test fills the VM with Publish and
// SetCapability, calls Refresh to build nodes and to teach the back-end its uids, then starts
// operations and reads the calls recorded on the snapshot objects or the VM. Operations that go to
// the server need RunUntil before their Outcome is filled in.
class CuiVMSnapshotTreeQORTest : public RemoteVMTest {
protected:
    ~CuiVMSnapshotTreeQORTest() override
    {
        // Drops the second reference that Kept took for each object. The body runs before the
        // members are destroyed, so the tree and the server are still there at this point.
        for (GObject *object : objects) {
            g_object_unref(object);
        }
    }
    // A snapshot object the test keeps a reference to.
    GObject *Kept(const std::string &id)
    {
        GObject *snapshot = NewSnapshotObject(id);
        // Two references exist after this: the one stored here keeps the object alive for counting
        // calls, even once its tree has been replaced, and the one returned is for NewEntry to
        // take.
        objects.push_back((GObject *)g_object_ref(snapshot));
        return snapshot;
    }
    // Publishes the tree (entries taken) with current (borrowed; may be null).
    void Publish(std::vector<GObject *> roots, GObject *current)
    {
        // The info object is filled completely before it is set on the VM, so a watching back-end
        // sees one change for the whole tree. AServerWithoutSnapshotsGivesAnEmptyTree counts on
        // exactly one treeChanged for each Publish.
        GObject *info = New(tessel_qor_virtual_machine_snapshot_info_get_type());
        if (current != nullptr) {
            // g_object_set leaves the caller's reference alone, so the same pointer can be given
            // to an entry, which takes it, and be passed here as current.
            g_object_set(info, "currentSnapshot", current, nullptr);
        }
        SetObjectsTaking(info, "rootSnapshotList", std::move(roots));
        SetTaking(server.vm, "snapshot", info);
    }
    void SetCapability(bool multi)
    {
        // Puts a new capability object on the VM each time and leaves the old one unaltered, so a
        // second call tests replacing a watched object, not changing its flag.
        SetTaking(server.vm, "capability",
                  (GObject *)g_object_new(tessel_qor_virtual_machine_capability_get_type(),
                                          "multipleSnapshotsSupported", multi, nullptr));
    }
    VMSnapshotTreeQOR &Tree()
    {
        // Created on first use, so a test can fill the VM before or after the back-end starts
        // watching it. After tree.reset() the next call builds a fresh back-end that knows no uids
        // until it is refreshed.
        if (!tree) {
            tree = std::make_unique<VMSnapshotTreeQOR>(server.Wrapped());
        }
        return *tree;
    }
    std::unique_ptr<Built> Refresh()
    {
        auto built = std::make_unique<Built>();
        // Besides filling the nodes, this gives the back-end the uids that later operations look
        // up. An operation on a uid before the first Refresh aborts.
        built->current = Tree().Refresh(built->root, built->byUID, {});
        return built;
    }
    int Calls(GObject *target, const char *call) { return gmorel_test_count_calls(target, call); }
    std::string Arguments(GObject *target, const char *call)
    {
        // A missing text becomes an empty string, because building a std::string from a null
        // pointer is undefined.
        const char *text = gmorel_test_get_text_argument(target, call);
        return text != nullptr ? text : "";
    }

    // Members are destroyed in reverse order, so the back-end, declared last, goes before the
    // server whose VM it wraps. Keep tree below server.
    ServerVM server;
    std::vector<GObject *> objects;
    std::unique_ptr<VMSnapshotTreeQOR> tree;
};

TEST(CuiVMSnapshotQORTest, ReadsTheEntryAndKeepsNothingElse)
{
    // The uid is the number at the start of what follows the last dash. "snap-shot- 5" gives 5,
    // since the blank is skipped, and "12" has no dash and is read whole. "snapshot-7a" stops at
    // the letter and gives 7, while "snapshot-a7" has no leading number and gives 0. 2147483647 is
    // the largest int and still fits; 99999999999 does not and gives 0.
    struct Case {
        const char *id;  // nullptr: no snapshot object
        int state;
        bool description;
        int uid;
        int powerState;
    } cases[] = {
        {"snapshot-12", 0, true, 12, VMSnapshot::POWER_OFF},
        {"12", 1, false, 12, VMSnapshot::POWER_ON},
        {"snapshot-7a", 2, true, 7, VMSnapshot::POWER_SUSPENDED},
        {"snapshot-a7", 0, true, 0, VMSnapshot::POWER_OFF},
        {"snap-shot- 5", 0, true, 5, VMSnapshot::POWER_OFF},
        {"snapshot-+6", 0, true, 6, VMSnapshot::POWER_OFF},
        {"snapshot-99999999999", 0, true, 0, VMSnapshot::POWER_OFF},
        {"snapshot-2147483647", 0, true, 2147483647, VMSnapshot::POWER_OFF},
        {"", 0, true, 0, VMSnapshot::POWER_OFF},
        {nullptr, 0, true, 0, VMSnapshot::POWER_OFF},
        // A state this server generation never sends.
        {"snapshot-3", 9, true, 3, VMSnapshot::POWER_OFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id != nullptr ? c.id : "(no object)");
        GObject *entry =
            NewEntry("Before", c.id != nullptr ? NewSnapshotObject(c.id) : nullptr, c.state);
        // Cases without a description leave the property unset, which must read back as an empty
        // string.
        if (c.description) {
            g_object_set(entry, "description", "Clean install", nullptr);
        }
        VMSnapshotQOR snapshot(gmorel::Wrap(entry));
        // The test's own reference goes before anything is read, so the checks below depend on the
        // one the snapshot holds.
        g_object_unref(entry);
        EXPECT_EQ(VMSnapshot::KIND_SNAPSHOT, snapshot.GetKind());
        EXPECT_EQ("Before", snapshot.GetDisplayName());
        EXPECT_EQ(c.description ? "Clean install" : "", snapshot.GetDescription());
        EXPECT_EQ(1700000000, snapshot.GetCreateTime());
        EXPECT_EQ(c.uid, snapshot.GetUID());
        // States 0, 1 and 2 map to off, on and suspended. The unknown state 9 must fall back to
        // off.
        EXPECT_EQ(c.powerState, snapshot.GetPowerState());
        // Having an object and having a uid are separate matters: the case with an empty id reads
        // uid 0 but still has its object.
        EXPECT_EQ(c.id != nullptr, (bool)snapshot.GetObject());
        EXPECT_FALSE(snapshot.HasClones() || snapshot.IsReplay() || snapshot.HasIndependentDisks());
        EXPECT_TRUE(snapshot.GetClones().empty() && snapshot.GetReplays().empty() &&
                    snapshot.GetFilenames().empty());
        EXPECT_EQ(VMSnapshot::TYPE_NORMAL, snapshot.GetType());
    }
}

TEST(CuiVMSnapshotQORTest, SetInfoKeepsNameAndDescriptionOnly)
{
    GObject *entry = NewEntry("Before", NewSnapshotObject("snapshot-1"));
    VMSnapshotQOR snapshot(gmorel::Wrap(entry));
    g_object_unref(entry);
    // The flags 0x8 and the tiers 3 and 4 are passed in to show that they are dropped: the getters
    // below still give 0 and an empty list.
    snapshot.SetInfo("After", "Patched", 0x8, {3, 4});
    EXPECT_EQ("After", snapshot.GetDisplayName());
    EXPECT_EQ("Patched", snapshot.GetDescription());
    EXPECT_EQ(0u, snapshot.GetClientFlags());
    EXPECT_TRUE(snapshot.GetTiers().empty());
}

TEST_F(CuiVMSnapshotTreeQORTest, TheCapabilityDecidesMultipleSnapshots)
{
    // No capability object: false, and nothing emitted.
    int *emitted = Count(Tree().capabilityChanged);
    EXPECT_FALSE(Tree().CanDoMulti());
    EXPECT_EQ(0, *emitted);

    // The steps build on each other. The emitted column is the running total of one counter, so 1,
    // 2, 3 means one signal for each step, and the steps can't be reordered without changing the
    // numbers.
    struct Step {
        const char *what;
        std::function<void()> change;
        bool multi;
        int emitted;
    } steps[] = {
        {"capability sent", [&] { SetCapability(true); }, true, 1},
        {"flag changed",
         [&] {
             GObject *capability = nullptr;
             g_object_get(server.vm, "capability", &capability, nullptr);
             // Changes the flag inside the capability object already on the VM. The VM's own
             // property keeps the same object, so the signal can come only from a watch on the
             // capability itself.
             g_object_set(capability, "multipleSnapshotsSupported", FALSE, nullptr);
             g_object_unref(capability);
         },
         false, 2},
        {"a new capability", [&] { SetCapability(true); }, true, 3},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(step.multi, Tree().CanDoMulti());
        EXPECT_EQ(step.emitted, *emitted);
    }
}

TEST_F(CuiVMSnapshotTreeQORTest, AServerWithoutSnapshotsGivesAnEmptyTree)
{
    // Two kinds of nothing are tested: here the VM has no snapshot info at all, and below it has
    // one with an empty root list.
    auto none = Refresh();
    EXPECT_EQ(nullptr, none->current);
    EXPECT_TRUE(none->byUID.empty() && none->root->GetChildren().empty());

    int *changed = Count(Tree().treeChanged);
    Publish({}, nullptr);
    EXPECT_EQ(1, *changed);
    auto empty = Refresh();
    EXPECT_EQ(nullptr, empty->current);
    EXPECT_TRUE(empty->byUID.empty());
}

TEST_F(CuiVMSnapshotTreeQORTest, ADeepCurrentSnapshotIsFoundDepthFirst)
{
    // A(B(C)), D(E(F)); the VM runs from F.
    GObject *f = Kept("snapshot-6");
    // The VM's current snapshot is the very object that entry F holds. It sits three levels down
    // in the second root, so a search that looked just at the roots, or gave up after A's branch,
    // would not find it.
    Publish({NewEntry("A", NewSnapshotObject("snapshot-1"), 0,
                      {NewEntry("B", NewSnapshotObject("snapshot-2"), 0,
                                {NewEntry("C", NewSnapshotObject("snapshot-3"))})}),
             NewEntry("D", NewSnapshotObject("snapshot-4"), 0,
                      {NewEntry("E", NewSnapshotObject("snapshot-5"), 0, {NewEntry("F", f, 1)})})},
            f);
    auto built = Refresh();
    ASSERT_NE(nullptr, built->current);
    EXPECT_EQ("F", built->current->GetDisplayName());
    EXPECT_EQ(6u, built->byUID.size());
    // Children in server order, each hung under its entry's node.
    std::vector<std::string> order;
    for (const Snapshot *node : built->root->GetDescendants()) {
        order.push_back(node->GetDisplayName().c_str());
    }
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "D", "E", "F"}), order);
    EXPECT_EQ(built->byUID.at(5), built->current->GetParent());
    EXPECT_EQ(built->root, built->byUID.at(1)->GetParent());
}

TEST_F(CuiVMSnapshotTreeQORTest, EntriesMetAgainAreLeftOut)
{
    // An entry listed twice, and one that lists itself among its children.
    GObject *repeated = NewEntry("Twice", NewSnapshotObject("snapshot-1"));
    // After the next line the entry holds a reference to itself. Dropping the outside references
    // alone would never free it, which is why the list is cleared at the end.
    GObject *loop = NewEntry("Loop", NewSnapshotObject("snapshot-2"));
    SetObjectsTaking(loop, "childSnapshotList", {(GObject *)g_object_ref(loop)});
    // The list takes three references: two to the repeated entry, one added and one original, and
    // an added one to the loop. The test keeps its original loop reference for the clean-up.
    Publish({(GObject *)g_object_ref(repeated), repeated, (GObject *)g_object_ref(loop)}, nullptr);
    ombrix::test::LogCapture log;
    // A walk without the check for entries already met would not return from the loop entry. Of
    // the three listed roots two remain: one "Twice" and one "Loop", the latter without children.
    auto built = Refresh();
    EXPECT_EQ(2u, built->root->GetChildren().size());
    EXPECT_TRUE(built->byUID.at(2)->GetChildren().empty());
    EXPECT_TRUE(log.contains("listed again"));
    // Breaks the loop for the test's own clean-up.
    g_object_set(loop, "childSnapshotList", nullptr, nullptr);
    g_object_unref(loop);
}

TEST_F(CuiVMSnapshotTreeQORTest, OperationsOnAUidOfNoSingleSnapshotSendNothing)
{
    // Two references end in 5; one entry has no snapshot object (uid 0).
    GObject *first = Kept("snapshot-5");
    GObject *second = Kept("other-5");
    GObject *known = Kept("snapshot-7");
    Publish({NewEntry("First", first), NewEntry("Second", second), NewEntry("Lost", nullptr),
             NewEntry("Known", known)},
            nullptr);
    {
        // Before any Refresh no uid is known.
        Outcome early;
        // Uid 7 is already on the server here, but the back-end has not read the tree yet, so it
        // aborts as for an unknown uid.
        Tree().RevertToSnapshot(7, false, early.Abort(), early.UID(), {});
        EXPECT_EQ(1, early.aborted);
    }
    auto built = Refresh();
    // The later entry holds the uid in the map; both stay in the tree.
    EXPECT_EQ("Second", built->byUID.at(5)->GetDisplayName());
    EXPECT_EQ(4u, built->root->GetChildren().size());

    using Operation = std::function<void(int, Outcome &)>;
    const std::pair<const char *, Operation> operations[] = {
        {"revert",
         [&](int uid, Outcome &o) { Tree().RevertToSnapshot(uid, false, o.Abort(), o.UID(), {}); }},
        {"remove",
         [&](int uid, Outcome &o) {
             // Uid 7 is valid and comes first, yet the counts at the end expect no removal of it
             // either. The whole list must therefore be checked before the first call goes out.
             Tree().RemoveSnapshots({7, uid}, o.Abort(), o.Done());
         }},
        {"rename",
         [&](int uid, Outcome &o) {
             Tree().SetSnapshotInfo(uid, "n", "d", 0, {}, o.Abort(), o.Done());
         }},
    };
    for (const auto &operation : operations) {
        // 5 is shared by two entries, 0 belongs to the entry without a snapshot object, and 99 is
        // in no entry.
        for (int uid : {5, 0, 99}) {
            SCOPED_TRACE(std::string(operation.first) + " " + std::to_string(uid));
            Outcome outcome;
            operation.second(uid, outcome);
            // At once, once, and never as done.
            EXPECT_EQ(1, outcome.aborted);
            EXPECT_EQ(0, outcome.done);
            EXPECT_FALSE(outcome.cancelled);
            EXPECT_FALSE(outcome.message.empty());
        }
    }
    for (GObject *target : {first, second, known}) {
        for (const char *call : {"revertToSnapshot", "removeSnapshot", "renameSnapshot"}) {
            EXPECT_EQ(0, Calls(target, call)) << gmorel_managed_object_get_id(target) << call;
        }
    }
}

TEST_F(CuiVMSnapshotTreeQORTest, OperationsWithoutAServerCounterpartAnswerAtOnce)
{
    using Operation = std::function<void(Outcome &)>;
    // None of these are followed by RunUntil, so the report must come from inside the call itself.
    // An empty removal list belongs here too: there is nothing to send, and it counts as done.
    const std::pair<const char *, Operation> doneAtOnce[] = {
        {"begin create", [&](Outcome &o) { Tree().BeginCreateSnapshot(o.Abort(), o.Done()); }},
        {"cancel create", [&](Outcome &o) { Tree().CancelCreateSnapshot(o.Abort(), o.Done()); }},
        {"consolidate", [&](Outcome &o) { Tree().Consolidate(o.Abort(), o.Done(), nullptr); }},
        {"set MRU",
         [&](Outcome &o) {
             Tree().SetMRU({1, 2}, 4, o.Abort(), o.Done());
         }},
        {"remove none", [&](Outcome &o) { Tree().RemoveSnapshots({}, o.Abort(), o.Done()); }},
    };
    for (const auto &operation : doneAtOnce) {
        SCOPED_TRACE(operation.first);
        Outcome outcome;
        operation.second(outcome);
        EXPECT_EQ(1, outcome.done);
        EXPECT_EQ(0, outcome.aborted);
    }
    const std::pair<const char *, Operation> notSupported[] = {
        {"fork",
         [&](Outcome &o) { Tree().ForkSnapshot({"a"}, {"b"}, false, o.Abort(), o.UID(), {}); }},
        {"screenshot",
         [&](Outcome &o) {
             // This done slot takes a list of screenshots, which neither Done() nor UID() fits, so
             // a lambda counts into the same field.
             Tree().GetScreenshot(1, o.Abort(),
                                  [&o](const std::vector<cui::Screenshot> &) { o.done++; });
         }},
        {"clone",
         [&](Outcome &o) { Tree().CloneSnapshot(1, 0, "n", "f.rux", o.Abort(), o.Done()); }},
        {"refresh state", [&](Outcome &o) { Tree().RefreshSnapshotState(o.Abort(), o.Done()); }},
    };
    std::string expected = gmorel::Error::NotSupported().what();
    for (const auto &operation : notSupported) {
        SCOPED_TRACE(operation.first);
        Outcome outcome;
        operation.second(outcome);
        EXPECT_EQ(1, outcome.aborted);
        EXPECT_EQ(0, outcome.done);
        EXPECT_FALSE(outcome.cancelled);
        EXPECT_EQ(expected, outcome.message);
    }
    EXPECT_TRUE(Tree().GetMRUItems().empty());
    EXPECT_EQ(0u, Tree().GetMaxMRUItems());
    EXPECT_FALSE(Tree().GetNeedsConsolidate());
}

TEST_F(CuiVMSnapshotTreeQORTest, TakingASnapshotGivesTheNewSnapshotsUid)
{
    // A missing or unreadable reference is not a failure: the snapshot was taken, so the operation
    // reports done with uid 0 rather than aborting.
    struct Case {
        const char *what;
        const char *result;  // the new snapshot's reference; nullptr: no result
        int uid;
    } cases[] = {
        {"a result", "snapshot-31", 31},
        {"no result", nullptr, 0},
        {"an unreadable reference", "snapshot-x", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.result != nullptr) {
            GValue value = G_VALUE_INIT;
            g_value_init(&value, G_TYPE_OBJECT);
            // The value takes over the new object's reference, and g_value_unset below releases it
            // once the answer has been set.
            g_value_take_object(&value, NewSnapshotObject(c.result));
            gmorel_test_answer(server.vm, "createSnapshot", &value);
            g_value_unset(&value);
        } else {
            gmorel_test_answer(server.vm, "createSnapshot", nullptr);
        }
        Outcome outcome;
        Tree().CreateSnapshot("Before update", "with memory", true, outcome.Abort(), outcome.UID(),
                              {});
        ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
        EXPECT_EQ(1, outcome.done);
        EXPECT_EQ(c.uid, outcome.uid);
    }
    // The memory line follows the true passed above. No argument of this call asks for quiesce,
    // which is sent as false.
    EXPECT_EQ("name=Before update\ndescription=with memory\nmemory=true\nquiesce=false\n",
              Arguments(server.vm, "createSnapshot"));

    // A refused one aborts with the server's message and never reports done.
    gmorel_test_fail_next(server.vm, "createSnapshot", "The disk is full.", FALSE);
    Outcome refused;
    Tree().CreateSnapshot("n", "", false, refused.Abort(), refused.UID(), {});
    ASSERT_TRUE(RunUntil([&] { return refused.Ended(); }));
    EXPECT_EQ(1, refused.aborted);
    EXPECT_EQ(0, refused.done);
    EXPECT_EQ("The disk is full.", refused.message);
}

TEST_F(CuiVMSnapshotTreeQORTest, ARevertPassesTheSnapshotsPowerState)
{
    GObject *off = Kept("snapshot-1");
    GObject *on = Kept("snapshot-2");
    GObject *suspended = Kept("snapshot-3");
    Publish({NewEntry("Off", off, 0), NewEntry("On", on, 1), NewEntry("Suspended", suspended, 2)},
            nullptr);
    auto built = Refresh();
    // The order differs from the published one, so a result picked by position instead of by uid
    // would fail. Uid 2 finds entry "On" with state 1, and the slot must get POWER_ON.
    struct Case {
        int uid;
        GObject *target;
        int powerState;
    } cases[] = {
        {2, on, VMSnapshot::POWER_ON},
        {1, off, VMSnapshot::POWER_OFF},
        {3, suspended, VMSnapshot::POWER_SUSPENDED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uid);
        Outcome outcome;
        // The server always powers on as the snapshot says.
        Tree().RevertToSnapshot(c.uid, true, outcome.Abort(), outcome.UID(), {});
        ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
        EXPECT_EQ(1, outcome.done);
        // The uid field holds a power state here, because a revert reports that through the UID
        // slot.
        EXPECT_EQ(c.powerState, outcome.uid);
        EXPECT_EQ(1, Calls(c.target, "revertToSnapshot"));
        EXPECT_EQ("suppressPowerOn=false\n", Arguments(c.target, "revertToSnapshot"));
    }
}

TEST_F(CuiVMSnapshotTreeQORTest, RemovingStopsAtTheFirstFailure)
{
    GObject *s1 = Kept("snapshot-1");
    GObject *s2 = Kept("snapshot-2");
    GObject *s3 = Kept("snapshot-3");
    Publish({NewEntry("One", s1), NewEntry("Two", s2), NewEntry("Three", s3)}, nullptr);
    auto built = Refresh();

    // The failure is set on the middle one of three, so the counts below tell apart what ran
    // before it, the failing call, and what must not follow.
    gmorel_test_fail_next(s2, "removeSnapshot", "The snapshot is in use.", FALSE);
    Outcome failing;
    Tree().RemoveSnapshots({1, 2, 3}, failing.Abort(), failing.Done());
    ASSERT_TRUE(RunUntil([&] { return failing.Ended(); }));
    // The loop once more: a second report would come from it.
    Outcome after;
    Tree().SetSnapshotInfo(1, "n", "d", 0, {}, after.Abort(), after.Done());
    ASSERT_TRUE(RunUntil([&] { return after.Ended(); }));
    EXPECT_EQ(1, Calls(s1, "removeSnapshot"));
    EXPECT_EQ(1, Calls(s2, "removeSnapshot"));
    EXPECT_EQ(0, Calls(s3, "removeSnapshot"));
    EXPECT_EQ(1, failing.aborted);
    EXPECT_EQ(0, failing.done);
    EXPECT_EQ("The snapshot is in use.", failing.message);
    EXPECT_EQ("removeChildren=false\n", Arguments(s1, "removeSnapshot"));

    Outcome all;
    // The failed run leaves the back-end usable, and uids 1 and 3 are still known because no
    // Refresh has come between.
    Tree().RemoveSnapshots({3, 1}, all.Abort(), all.Done());
    ASSERT_TRUE(RunUntil([&] { return all.Ended(); }));
    EXPECT_EQ(1, all.done);
    EXPECT_EQ(1, Calls(s3, "removeSnapshot"));
    // The count goes on from the failed run: one removal of s1 there and one here.
    EXPECT_EQ(2, Calls(s1, "removeSnapshot"));
}

TEST_F(CuiVMSnapshotTreeQORTest, ABackEndGoneBeforeItsTaskEndsReportsNoDone)
{
    GObject *s1 = Kept("snapshot-1");
    GObject *s2 = Kept("snapshot-2");
    Publish({NewEntry("One", s1), NewEntry("Two", s2)}, nullptr);
    using Operation = std::function<void(Outcome &)>;
    const std::pair<const char *, Operation> cases[] = {
        {"take",
         [&](Outcome &o) { Tree().CreateSnapshot("n", "", false, o.Abort(), o.UID(), {}); }},
        {"remove two",
         [&](Outcome &o) {
             Tree().RemoveSnapshots({1, 2}, o.Abort(), o.Done());
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        // The previous case destroyed the back-end, so this builds a new one and teaches it the
        // uids before the operation starts.
        auto built = Refresh();
        Outcome outcome;
        c.second(outcome);
        // The operation has started but the main loop has not run since, so its answer is still to
        // come when the back-end goes.
        tree.reset();
        // A call made after it reports after it.
        bool later = false;
        auto *listener = new gmorel::Listener();
        listener->done.connect([&] { later = true; });
        // The power-off serves as a marker. Once it has reported, an answer to the earlier
        // operation would have arrived as well, so the zero counts below are not just a matter of
        // checking too early.
        tessel_qor_virtual_machine_power_off(server.vm, listener->gobj());
        ASSERT_TRUE(RunUntil([&] { return later; }));
        EXPECT_EQ(0, outcome.done);
        EXPECT_EQ(0, outcome.aborted);
    }
    // The second removal was never sent: its continuation went with the back-end.
    EXPECT_EQ(1, Calls(s1, "removeSnapshot"));
    EXPECT_EQ(0, Calls(s2, "removeSnapshot"));
}

TEST_F(CuiVMSnapshotTreeQORTest, TaskProgressReachesTheProgressSlot)
{
    GObject *s1 = Kept("snapshot-1");
    Publish({NewEntry("One", s1)}, nullptr);
    auto built = Refresh();
    using Operation =
        std::function<void(Outcome &, const cui::VMSnapshotTree::MessageProgressSlot &)>;
    const struct {
        const char *what;
        GObject *target;
        const char *call;
        Operation run;
    } cases[] = {
        {"take", server.vm, "createSnapshot",
         [&](Outcome &o, const cui::VMSnapshotTree::MessageProgressSlot &p) {
             Tree().CreateSnapshot("n", "", false, o.Abort(), o.UID(), p);
         }},
        {"revert", s1, "revertToSnapshot",
         [&](Outcome &o, const cui::VMSnapshotTree::MessageProgressSlot &p) {
             Tree().RevertToSnapshot(1, false, o.Abort(), o.UID(), p);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        gmorel_test_progress_next(c.target, c.call, 40);
        std::vector<int> percents;
        Outcome outcome;
        // The server's progress carries a percentage and no text. The check after the run compares
        // the whole list with a single 40, so a repeated or extra report fails too.
        c.run(outcome, [&](const utf::string &text, int percent) {
            EXPECT_TRUE(text.empty());
            percents.push_back(percent);
        });
        ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
        EXPECT_EQ(1, outcome.done);
        EXPECT_EQ(std::vector<int>{40}, percents);
    }
}

TEST_F(CuiVMSnapshotTreeQORTest, RenamingSendsNameAndDescription)
{
    GObject *s1 = Kept("snapshot-1");
    Publish({NewEntry("One", s1)}, s1);
    auto built = Refresh();
    EXPECT_EQ(built->byUID.at(1), built->current);
    Outcome outcome;
    // The flags 0x8 and the tier list are passed to show that they don't cross: the arguments sent
    // hold the name and the description alone.
    Tree().SetSnapshotInfo(1, "Renamed", "New notes", 0x8, {2}, outcome.Abort(), outcome.Done());
    ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
    EXPECT_EQ(1, outcome.done);
    EXPECT_EQ("name=Renamed\ndescription=New notes\n", Arguments(s1, "renameSnapshot"));
}

TEST_F(CuiVMSnapshotTreeQORTest, TheModelFollowsTheServer)
{
    // The capability has to be on, because the model shows no tree without it, as the end of the
    // test checks.
    SetCapability(true);
    GObject *s1 = Kept("snapshot-1");
    Publish({NewEntry("One", s1)}, s1);
    // The model works on the fixture's back-end through a plain pointer, so tree must not be reset
    // while the model lives.
    cui::SnapshotTree model(nullptr, &Tree());
    ASSERT_NE(nullptr, model.GetCurrentSnapshot(false));
    EXPECT_EQ("One", model.GetCurrentSnapshot(false)->GetDisplayName());

    int changed = 0;
    model.changed.connect([&] { changed++; });
    GObject *s2 = Kept("snapshot-2");
    // The entry in the first tree took the reference Kept returned for s1, so this new entry needs
    // one of its own. The one returned for s2 is still unused and can be handed over directly.
    Publish({NewEntry("One", (GObject *)g_object_ref(s1), 0, {NewEntry("Two", s2)})}, s2);
    ASSERT_TRUE(RunUntil([&] { return changed > 0; }));
    EXPECT_EQ(2u, model.GetSnapshotCount());
    EXPECT_EQ("Two", model.GetCurrentSnapshot(false)->GetDisplayName());

    // Without the capability the model shows no tree.
    SetCapability(false);
    // The loop is not run before this check, so the model must have dropped its tree by the time
    // the capability is set. The rebuild above is waited for instead.
    EXPECT_EQ(0u, model.GetSnapshotCount());
}

}  // namespace
