// The snapshot model over a back-end whose records the test sets: one deferred emission for a
// burst of changes, a lazy rebuild, the state it builds, stale iterators, and rebuilds that
// fail.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiFakeSnapshotTree.h"
#include "cuiSnapshotTree.h"
#include "cuiTestDb.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "cuiVMTestClock.h"
#include "logCapture.h"
#include "unicode.h"

namespace {

using ombrix::test::FakeSnapshotData;

const unsigned kHidden = cui::VMSnapshot::SNAPSHOT_FLAG_HIDDEN;
const unsigned kAutosave = cui::VMSnapshot::SNAPSHOT_FLAG_AUTOSAVE;

// The parent is an index into the records, not a uid, and -1 puts the snapshot directly under the
// root. So {Data(1), Data(2, 0), Data(3)} hangs uid 2 under uid 1, and leaves uids 1 and 3 at the
// top.
FakeSnapshotData Data(int uid, int parent = -1, unsigned flags = 0)
{
    FakeSnapshotData d;
    d.uid = uid;
    d.parent = parent;
    d.clientFlags = flags;
    d.displayName = ("s" + std::to_string(uid)).c_str();
    return d;
}

class CuiSnapshotTreeTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
    void TearDown() override { tree.reset(); }

    // Some tests call this once per table row. The new tree is constructed before the assignment
    // destroys the old one, the two counters are not reset, and another slot is added to the VM's
    // signal each time. Tests that check changes or vmChanges therefore build only once.
    void Build()
    {
        tree = std::make_unique<cui::SnapshotTree>(&vm, &backEnd);
        tree->changed.connect([this] { changes++; });
        vm.snapshotTreeChanged.connect([this] { vmChanges++; });
    }
    // Calling begin() is a query, so this rebuilds a stale tree first. Neither the root nor the
    // you-are-here entry turns up in the walk.
    std::vector<int> UIDs()
    {
        std::vector<int> uids;
        for (auto it = tree->begin(); it.IsValid(); ++it) {
            uids.push_back((*it)->GetUID());
        }
        return uids;
    }

    // Order matters here: the tree is given the addresses of vm and backEnd, so it is declared
    // after them and goes before them.
    ombrix::test::CuiTestDb db;
    cui::VM vm{"/vm/#abc/"};
    ManualClock clock;
    ombrix::test::FakeSnapshotTree backEnd;
    std::unique_ptr<cui::SnapshotTree> tree;
    int changes = 0;
    int vmChanges = 0;
};

TEST_F(CuiSnapshotTreeTest, ThreeBackEndChangesGiveOneEmissionAndOneRebuild)
{
    backEnd.records = {Data(1)};
    Build();
    EXPECT_EQ(1u, clock.Pending()) << "the tree starts stale, with an emission scheduled";
    clock.Advance(1);
    EXPECT_EQ(1, changes);
    EXPECT_EQ(1, vmChanges);
    EXPECT_EQ(0, backEnd.refreshes) << "emitting does not rebuild";
    // The first query is what pays for the rebuild: refreshes goes from 0 to 1 here, not when the
    // emission ran.
    EXPECT_EQ(1u, tree->GetSnapshotCount());
    EXPECT_EQ(1, backEnd.refreshes);

    backEnd.records.push_back(Data(2));
    backEnd.treeChanged.emit();
    backEnd.capabilityChanged.emit();
    backEnd.mruChanged.emit();
    // Three different signals arrived with no query between them, and they share one scheduled
    // emission.
    EXPECT_EQ(1u, clock.Pending());
    clock.Advance(1);
    EXPECT_EQ(2, changes);
    EXPECT_EQ(2, vmChanges);
    EXPECT_EQ(2u, tree->GetSnapshotCount());
    EXPECT_NE(nullptr, tree->GetSnapshot(2));
    // Both queries above were served by a single rebuild, which makes two in all with the first
    // one.
    EXPECT_EQ(2, backEnd.refreshes);
}

TEST_F(CuiSnapshotTreeTest, AQueryWhileAnEmissionIsScheduledRebuildsAndEmitsAtOnce)
{
    backEnd.records = {Data(4)};
    Build();
    // An observer that queries while the tree emits finds it fresh: no second rebuild.
    size_t seen = 0;
    tree->changed.connect([&] { seen = tree->GetSnapshotCount(); });
    // The query finds the tree stale with its emission still scheduled, so it rebuilds, emits in
    // the same call and drops the scheduled one.
    ASSERT_NE(nullptr, tree->GetRoot());
    EXPECT_EQ(1, backEnd.refreshes);
    EXPECT_EQ(1, changes);
    EXPECT_EQ(1, vmChanges);
    EXPECT_EQ(1u, seen);
    EXPECT_EQ(0u, clock.Pending()) << "the scheduled emission is cancelled";
    // Goes well past the moment the first emission was due, so a timer left behind would raise the
    // count to 2.
    clock.Advance(10);
    EXPECT_EQ(1, changes);
}

TEST_F(CuiSnapshotTreeTest, ThePopulatedStateHangsTheCurrentStateUnderItsSnapshot)
{
    struct Row {
        const char *name;
        bool multi;
        int current;  // index into the records
        int currentUID;
        bool yahUnderRoot;
    };
    const Row rows[] = {
        {"current snapshot", true, 1, 2, false},
        {"no current snapshot", true, -1, 0, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Uid 2 is a child of uid 1. With current at index 1 the current snapshot is uid 2 and the
        // state hangs under it; with -1 there is none and the state hangs under the root.
        backEnd.records = {Data(1), Data(2, 0), Data(3)};
        backEnd.current = row.current;
        Build();
        cui::Snapshot *root = tree->GetRoot();
        cui::Snapshot *yah = tree->GetCurrentState();
        ASSERT_NE(nullptr, root);
        ASSERT_NE(nullptr, yah);
        EXPECT_TRUE(root->IsRoot());
        EXPECT_TRUE(yah->IsYah());
        EXPECT_EQ(nullptr, root->GetParent());
        EXPECT_EQ(row.yahUnderRoot, yah->GetParent() == root);
        cui::Snapshot *current = tree->GetCurrentSnapshot(false);
        // Zero can stand for "no snapshot" because a record with uid 0 makes the rebuild fail, so
        // no snapshot in the tree has it.
        EXPECT_EQ(row.currentUID, current == nullptr ? 0 : current->GetUID());
        EXPECT_EQ((std::vector<int>{1, 2, 3}), UIDs());
        // The you-are-here entry stands in no children list.
        for (auto it = tree->begin(); it.IsValid(); ++it) {
            for (const cui::Snapshot *child : (*it)->GetChildren()) {
                EXPECT_NE(yah, child);
            }
        }
        // Uids 1 and 3. The count is the same in the second row, where the current state has the
        // root as its parent but is not listed as its child.
        EXPECT_EQ(2u, root->GetChildren().size());
    }
}

TEST_F(CuiSnapshotTreeTest, WithoutMultipleSnapshotsTheStateIsEmpty)
{
    backEnd.records = {Data(1)};
    backEnd.canDoMulti = false;
    backEnd.mru = {1};
    backEnd.maxMRU = 5;
    Build();
    EXPECT_EQ(nullptr, tree->GetRoot());
    EXPECT_EQ(nullptr, tree->GetCurrentState());
    EXPECT_EQ(nullptr, tree->GetCurrentSnapshot(false));
    EXPECT_EQ(0u, tree->GetSnapshotCount());
    EXPECT_FALSE(tree->begin().IsValid());
    EXPECT_TRUE(tree->GetMRUItems().empty());
    EXPECT_EQ(0u, tree->GetMaxMRUItems());
    // The queries above were answered without asking the back-end for its records.
    EXPECT_EQ(0, backEnd.refreshes);

    // No signal follows this change, yet the recent-items getters give the new answer: they depend
    // on what the back-end says at the time of the call.
    backEnd.canDoMulti = true;
    EXPECT_EQ((std::vector<int>{1}), tree->GetMRUItems());
    EXPECT_EQ(5u, tree->GetMaxMRUItems());
}

TEST_F(CuiSnapshotTreeTest, TheCurrentSnapshotIsTheNearestVisibleOne)
{
    // Its parent is index 1, which is uid 2 in the first row. Leaving out replays thus moves the
    // answer from 3 up to 2.
    FakeSnapshotData replay = Data(3, 1);
    replay.replays = {"rec.vmlog"};
    struct Row {
        const char *name;
        std::vector<FakeSnapshotData> records;
        bool showAutosave;
        // In both columns 0 means that no snapshot is found.
        int expected;          // without excludeReplay
        int expectedNoReplay;  // with it
    };
    const Row rows[] = {
        {"replay under a visible snapshot", {Data(1), Data(2, 0), replay}, true, 3, 2},
        {"hidden current", {Data(1), Data(2, 0, kHidden)}, true, 1, 1},
        {"autosave shown", {Data(1), Data(2, 0, kAutosave)}, true, 2, 2},
        {"autosave not shown", {Data(1), Data(2, 0, kAutosave)}, false, 1, 1},
        {"nothing visible above", {Data(1, -1, kHidden), Data(2, 0, kHidden)}, true, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        backEnd.records = row.records;
        // The last record is the current one, so the search starts at the deepest snapshot and
        // climbs. In the "hidden current" row it starts at uid 2, which is hidden, and stops at
        // uid 1.
        backEnd.current = int(row.records.size()) - 1;
        Build();
        tree->SetShowAutosave(row.showAutosave);
        cui::Snapshot *withReplay = tree->GetCurrentSnapshot(false);
        cui::Snapshot *noReplay = tree->GetCurrentSnapshot(true);
        EXPECT_EQ(row.expected, withReplay == nullptr ? 0 : withReplay->GetUID());
        EXPECT_EQ(row.expectedNoReplay, noReplay == nullptr ? 0 : noReplay->GetUID());
    }
}

TEST_F(CuiSnapshotTreeTest, AStaleIteratorAndItsCopiesThrow)
{
    backEnd.records = {Data(1), Data(2), Data(3)};
    Build();
    clock.Advance(1);
    cui::SnapshotTree::const_iterator it = tree->begin();
    cui::SnapshotTree::const_iterator copy = it;
    // The postfix step leaves before on uid 1 and moves it to uid 2. The earlier copy stays on uid
    // 1, as copies keep their own position.
    cui::SnapshotTree::const_iterator before = it++;
    EXPECT_EQ(1, (*before)->GetUID());
    EXPECT_EQ(2, (*it)->GetUID());
    EXPECT_EQ(1, (*copy)->GetUID());

    backEnd.treeChanged.emit();
    clock.Advance(1);
    // Pointers, so that the loop checks the iterators themselves and not new copies of them.
    for (cui::SnapshotTree::const_iterator *stale : {&it, &copy, &before}) {
        EXPECT_FALSE(stale->IsValid());
        EXPECT_THROW(**stale, cui::SnapshotTree::const_iterator::InvalidatedError);
        EXPECT_THROW(++*stale, cui::SnapshotTree::const_iterator::InvalidatedError);
    }
    // Only what the tree hands out after the change is good.
    EXPECT_EQ((std::vector<int>{1, 2, 3}), UIDs());
    // A local change of visibility makes iterators stale too.
    cui::SnapshotTree::const_iterator fresh = tree->begin();
    tree->SetShowAutosave(false);
    clock.Advance(1);
    EXPECT_THROW(*fresh, cui::SnapshotTree::const_iterator::InvalidatedError);
}

// A rebuild that follows a failed one emits nothing (the change was told already), yet the
// iterators into the state it replaces are stale.
TEST_F(CuiSnapshotTreeTest, AnIteratorOutlivingAFailedRebuildIsStaleAfterTheNextOne)
{
    backEnd.records = {Data(1), Data(2)};
    Build();
    clock.Advance(1);
    ASSERT_EQ(2u, tree->GetSnapshotCount());
    // Two records with the same uid make the next rebuild fail.
    backEnd.records = {Data(3), Data(3)};
    backEnd.treeChanged.emit();
    clock.Advance(1);
    // This query runs the failing rebuild and gets an iterator into the tree of uids 1 and 2 that
    // was kept.
    cui::SnapshotTree::const_iterator it = tree->begin();
    ASSERT_TRUE(it.IsValid()) << "the failed rebuild kept the old tree";
    EXPECT_EQ(1, (*it)->GetUID());

    backEnd.records = {Data(4)};
    backEnd.treeChanged.emit();
    // The tree is still stale from the failure, so this signal schedules nothing. The iterator
    // must therefore become stale through the rebuild itself, not through an emission.
    EXPECT_EQ(0u, clock.Pending());
    EXPECT_EQ((std::vector<int>{4}), UIDs());
    EXPECT_FALSE(it.IsValid());
    EXPECT_THROW(*it, cui::SnapshotTree::const_iterator::InvalidatedError);
}

TEST_F(CuiSnapshotTreeTest, AnIteratorOutlivingItsTreeIsStale)
{
    backEnd.records = {Data(1)};
    Build();
    cui::SnapshotTree::const_iterator it = tree->begin();
    cui::SnapshotTree::const_iterator copy = it;
    // The iterators must still be able to tell that the tree is gone, without reading from it.
    tree.reset();
    for (cui::SnapshotTree::const_iterator *stale : {&it, &copy}) {
        EXPECT_FALSE(stale->IsValid());
        EXPECT_THROW(**stale, cui::SnapshotTree::const_iterator::InvalidatedError);
    }
}

TEST_F(CuiSnapshotTreeTest, TheEndOfTheWalkIsNoNode)
{
    backEnd.records = {Data(1)};
    Build();
    cui::SnapshotTree::const_iterator it = tree->begin();
    // Steps past the only snapshot. From there both reading and stepping throw the same error as a
    // stale iterator does.
    ++it;
    EXPECT_FALSE(it.IsValid());
    EXPECT_THROW(*it, cui::SnapshotTree::const_iterator::InvalidatedError);
    EXPECT_THROW(++it, cui::SnapshotTree::const_iterator::InvalidatedError);
}

// A failed rebuild keeps the tree it had and stays stale, so the next query tries again.
TEST_F(CuiSnapshotTreeTest, AFailedRebuildKeepsTheOldTree)
{
    // A null thrown means the records themselves are bad. Exactly one of logged and shown is set:
    // inconsistent records go to the log, a back-end error goes to a dialog.
    struct Row {
        const char *name;
        std::vector<FakeSnapshotData> records;
        const char *thrown;
        const char *logged;
        const char *shown;
    };
    const Row rows[] = {
        {"duplicate uid",
         {Data(1), Data(9), Data(9)},
         nullptr,
         "Failed to update the snapshot tree: Inconsistent tree state.\n",
         nullptr},
        {"uid 0",
         {Data(0)},
         nullptr,
         "Failed to update the snapshot tree: Inconsistent tree state.\n",
         nullptr},
        {"back-end error", {Data(1)}, "boom", nullptr, "Failed to update the snapshot tree: boom"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ombrix::test::TestDlgMgr dialogs;
        backEnd.records = {Data(5)};
        // Clears what an earlier row may have set, or the good build below would throw too.
        backEnd.throwText.reset();
        Build();
        tree->SetDlgMgr(&dialogs);
        // Runs the good rebuild now, so that the later failures have a tree to keep.
        ASSERT_NE(nullptr, tree->GetSnapshot(5));
        cui::Snapshot *oldRoot = tree->GetRoot();

        backEnd.records = row.records;
        if (row.thrown != nullptr) {
            backEnd.throwText = std::make_unique<utf::string>(row.thrown);
        }
        // The back-end outlives the rows and its counters keep growing, so the checks below use
        // differences.
        int deletedBefore = backEnd.deletedRecords;
        int refreshesBefore = backEnd.refreshes;
        backEnd.treeChanged.emit();
        ombrix::test::LogCapture log;
        EXPECT_NE(nullptr, tree->GetSnapshot(5));
        EXPECT_EQ(oldRoot, tree->GetRoot());
        EXPECT_EQ((std::vector<int>{5}), UIDs());
        // GetSnapshot, GetRoot and the begin() in UIDs each try again, which makes three failed
        // rebuilds. Stepping the iterator adds none.
        EXPECT_EQ(refreshesBefore + 3, backEnd.refreshes);
        // What the failed rebuild made is freed.
        EXPECT_EQ(deletedBefore + (row.thrown != nullptr ? 0 : int(row.records.size())) * 3,
                  backEnd.deletedRecords);
        if (row.logged != nullptr) {
            EXPECT_EQ(3u, log.count(row.logged));
            EXPECT_EQ(0u, dialogs.Count("error"));
        } else {
            ASSERT_EQ(3u, dialogs.Count("error"));
            EXPECT_EQ(row.shown, dialogs.dialog(0).text);
        }
        // The tree was given the address of this row's dialogs, so it goes before they do.
        tree.reset();
    }
}

TEST_F(CuiSnapshotTreeTest, AnErrorTheBackEndReportsIsShownAndLeavesNoSnapshots)
{
    ombrix::test::TestDlgMgr dialogs;
    backEnd.records = {Data(1)};
    // Unlike throwText, this is an error the back-end reports without throwing. The percent sign
    // shows that the text reaches the dialog as it is and is not read as a format.
    backEnd.failText = "cache 100% stale";
    Build();
    tree->SetDlgMgr(&dialogs);
    ASSERT_NE(nullptr, tree->GetRoot());
    EXPECT_EQ(0u, tree->GetSnapshotCount());
    EXPECT_EQ(tree->GetRoot(), tree->GetCurrentState()->GetParent());
    // One dialog for several queries: the rebuild counts as done, with a root and a current state
    // but no snapshots, so later queries do not retry it.
    ASSERT_EQ(1u, dialogs.Count("error"));
    EXPECT_EQ("cache 100% stale", dialogs.dialog(0).text);
}

TEST_F(CuiSnapshotTreeTest, AGoneDialogManagerGivesWayToTheVMs)
{
    Build();
    auto dialogs = std::make_unique<ombrix::test::TestDlgMgr>();
    tree->SetDlgMgr(dialogs.get());
    EXPECT_EQ(dialogs.get(), tree->GetDlgMgr());
    // The manager object still exists here; being invalidated is enough for the tree to fall back
    // to the VM's.
    dialogs->Invalidate();
    EXPECT_EQ(vm.GetDlgMgr(), tree->GetDlgMgr());
    dialogs.reset();
    tree->SetDlgMgr(nullptr);
    EXPECT_EQ(vm.GetDlgMgr(), tree->GetDlgMgr());
}

TEST_F(CuiSnapshotTreeTest, ShowingAutosavesEmitsOnlyForAChangeAndDoesNotRebuild)
{
    backEnd.records = {Data(1, -1, kAutosave), Data(2, 0, kAutosave), Data(3)};
    Build();
    // This query also sends the emission left from construction, which is why changes is already
    // 1.
    EXPECT_EQ(2u, tree->GetAutosaveCount());
    EXPECT_EQ(1, changes);
    // Autosaves are shown by default, so this changes nothing and schedules nothing.
    tree->SetShowAutosave(true);
    EXPECT_EQ(0u, clock.Pending());
    tree->SetShowAutosave(false);
    EXPECT_EQ(1u, clock.Pending());
    clock.Advance(1);
    EXPECT_EQ(2, changes);
    EXPECT_FALSE(tree->GetSnapshot(1)->IsVisible());
    // Visibility is worked out on the snapshots already built, so the back-end is not asked again.
    EXPECT_EQ(1, backEnd.refreshes);
    EXPECT_EQ(2u, tree->GetAutosaveCount()) << "hidden autosaves are still counted";
}

TEST_F(CuiSnapshotTreeTest, HasClonesLooksAtEverySnapshot)
{
    // Placed under uid 1, so the clone is found only by looking below the top level.
    FakeSnapshotData cloned = Data(7, 0);
    cloned.clones = {"/vms/c/c.rux"};
    backEnd.records = {Data(1)};
    Build();
    EXPECT_FALSE(tree->HasClones());
    backEnd.records.push_back(cloned);
    backEnd.treeChanged.emit();
    EXPECT_TRUE(tree->HasClones());
}

TEST_F(CuiSnapshotTreeTest, ADestroyedTreeLeavesNoEmissionBehind)
{
    Build();
    EXPECT_EQ(1u, clock.Pending());
    // Destroying the tree must cancel its scheduled emission, or the clock would later call into a
    // freed object.
    tree.reset();
    EXPECT_EQ(0u, clock.Pending());
    clock.Advance(1);
    EXPECT_EQ(0, changes);
}

TEST_F(CuiSnapshotTreeTest, ADeepChainRebuildsAndWalksWithoutRecursion)
{
    const int depth = 20000;
    for (int i = 0; i < depth; i++) {
        // Record i has uid i + 1 and parent i - 1: the first gets -1 and sits at the top, and each
        // later one hangs under the record before it. Uid 1 thus has 19999 descendants.
        backEnd.records.push_back(Data(i + 1, i - 1));
    }
    backEnd.current = depth - 1;
    Build();
    EXPECT_EQ(size_t(depth), tree->GetSnapshotCount());
    EXPECT_EQ(depth, tree->GetCurrentSnapshot(true)->GetUID());
    EXPECT_EQ(size_t(depth - 1), tree->GetSnapshot(1)->GetDescendants().size());
    // With the whole chain hidden, the search for a visible snapshot climbs through all 20000
    // levels and finds none.
    for (int i = 0; i < depth; i++) {
        backEnd.records[i].clientFlags = kHidden;
    }
    backEnd.treeChanged.emit();
    EXPECT_EQ(nullptr, tree->GetCurrentSnapshot(false));
}

}  // namespace
