// Snapshot details changed through the snapshot model (shown at once, undone on refusal),
// keeping autosave snapshots, the fork refusal and cloning from a snapshot or the current state.
#include "cuiSnapshotOpsFixture.h"
#include "logCapture.h"

namespace {

using ombrix::test::CuiSnapshotOpsTest;
using ombrix::test::Outcome;
using ombrix::test::SnapshotData;
using Ops = std::vector<std::string>;
using Tiers = std::list<unsigned>;

// Tests here follow one pattern: call the model, look at the command the fake back-end recorded,
// then end that command by its index with Finish or Fail. Between the two steps a test can see
// what the model shows while the answer is still pending.
class CuiSnapshotDetailsTest : public CuiSnapshotOpsTest {
protected:
    void SetUp() override
    {
        CuiSnapshotOpsTest::SetUp();
        Show(kSnapshots);
    }
    // The flags are chosen for Keep, which clears the bits of 9: snapshot 1 goes from 9 to 0, and
    // snapshot 2 from 13 to 4, so an unrelated bit is seen to survive. Snapshot 3 is a recording,
    // which changes the wording of name errors.
    const std::vector<SnapshotData> kSnapshots{
        {1, 0, "Base", 9, cui::VMSnapshot::POWER_OFF, {}, false, {11, 12}, "first"},
        {2, 1, "Rolling", 13, cui::VMSnapshot::POWER_OFF, {}, false, {12}, "auto"},
        {3, 0, "Session", 0, cui::VMSnapshot::POWER_ON, {}, true, {}, "recorded"}};
    // What the node of uid shows now.
    std::string NodeText(int uid)
    {
        // The node is used without a null check, so uid must be one that is shown.
        cui::Snapshot *node = tree->GetSnapshot(uid);
        // One string lets a test compare all four details at once. Snapshot 1 reads
        // "Base|first|9|11,12," at the start, with a comma after each tier, including the last.
        std::string text = std::string(node->GetDisplayName().c_str()) + "|" +
                           node->GetDescription().c_str() + "|" +
                           std::to_string(node->GetClientFlags()) + "|";
        for (unsigned tier : node->GetTiers()) {
            text += std::to_string(tier) + ",";
        }
        return text;
    }
};

TEST_F(CuiSnapshotDetailsTest, EachDetailChangeSendsTheRestOfTheSnapshotUnchanged)
{
    struct Row {
        const char *name;
        std::function<void(const cui::AbortSlot &, const cui::DoneSlot &)> change;
        int uid;
        const char *sentName;
        const char *sentDescription;
        unsigned sentFlags;
        Tiers sentTiers;
    };
    // snapshotSetInfo carries name, description, flags and tiers together, so the model has to
    // fill in from the node whatever the caller did not change. Keep is the exception: besides
    // clearing flag bits it sends an empty tier list, dropping 11 and 12 from snapshot 1.
    const Row rows[] = {
        {"keep 9", [&](auto a, auto d) { tree->Keep(1, a, d); }, 1, "Base", "first", 0, {}},
        {"keep 13", [&](auto a, auto d) { tree->Keep(2, a, d); }, 2, "Rolling", "auto", 4, {}},
        {"tiers",
         [&](auto a, auto d) { tree->SetTiers(1, {7}, a, d); },
         1,
         "Base",
         "first",
         9,
         {7}},
        {"flags",
         [&](auto a, auto d) { tree->SetClientFlags(2, 1, a, d); },
         2,
         "Rolling",
         "auto",
         1,
         {12}},
        {"rename with spaces",
         [&](auto a, auto d) { tree->Rename(1, " New ", "", a, d); },
         1,
         " New ",
         "",
         9,
         {11, 12}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A change stays in the nodes after its row, so the snapshots are shown afresh. Without
        // this the "flags" row would find snapshot 2 with the tiers already emptied by "keep 13"
        // and could not send {12}.
        Show(kSnapshots);
        // Clearing makes this row's command index 0, which Finish(0) relies on.
        backEnd.commands.clear();
        Outcome outcome;
        row.change(outcome.Abort(), outcome.Done());
        ASSERT_EQ(Ops{"snapshotSetInfo"}, backEnd.Ops());
        EXPECT_EQ(row.uid, Last().uid);
        EXPECT_EQ(row.sentName, Last().name);
        EXPECT_EQ(row.sentDescription, Last().description);
        EXPECT_EQ(row.sentFlags, Last().flags);
        EXPECT_EQ(row.sentTiers, Last().tiers);
        backEnd.Finish(0);
        EXPECT_EQ(1, outcome.dones);
    }
}

TEST_F(CuiSnapshotDetailsTest, ADetailChangeOfAUidWithoutANodeIsCancelledAndNotSent)
{
    const std::function<void(const cui::AbortSlot &, const cui::DoneSlot &)> changes[] = {
        [&](auto a, auto d) { tree->Rename(40, "name", "", a, d); },
        [&](auto a, auto d) { tree->SetClientFlags(40, 8, a, d); },
        [&](auto a, auto d) { tree->SetTiers(40, {1}, a, d); },
        [&](auto a, auto d) { tree->Keep(40, a, d); },
    };
    ombrix::test::LogCapture log;
    for (const auto &change : changes) {
        Outcome outcome;
        change(outcome.Abort(), outcome.Done());
        EXPECT_EQ(1, outcome.aborts);
        // A missing node counts as a cancellation, not an error: the abort slot gets cancelled =
        // true, and the log check below makes sure that no failure is reported for it.
        EXPECT_TRUE(outcome.cancelled);
    }
    EXPECT_TRUE(backEnd.commands.empty());
    EXPECT_FALSE(log.contains("failed"));
}

TEST_F(CuiSnapshotDetailsTest, ARefusedRenameLeavesTheNodeAsItWas)
{
    // Taken before the rename, since the model overwrites the node at once and must restore
    // exactly this text on refusal.
    std::string before = NodeText(1);
    int emissions = 0;
    tree->changed.connect([&] { emissions++; });
    ombrix::test::LogCapture log;
    Outcome outcome;
    tree->Rename(1, "Renamed", "new notes", outcome.Abort(), outcome.Done());
    EXPECT_EQ("Renamed|new notes|9|11,12,", NodeText(1));  // shown before the VM answers
    backEnd.Fail(0, "The snapshot is locked");
    EXPECT_EQ(before, NodeText(1));
    EXPECT_EQ(1, outcome.aborts);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_TRUE(log.contains("SnapshotTree: Rename failed: The snapshot is locked\n"));
    // The signal may come from the main loop after the call has returned, so the test runs the
    // loop until one arrives instead of expecting it right away.
    ASSERT_TRUE(db.RunUntil([&] { return emissions > 0; }));
}

TEST_F(CuiSnapshotDetailsTest, ABlankNameIsRefusedBeforeAnythingChanges)
{
    struct Row {
        int uid;
        const char *error;
    };
    const Row rows[] = {{1, "Invalid snapshot name."}, {3, "Invalid recording name."}};
    for (const Row &row : rows) {
        std::string before = NodeText(row.uid);
        Outcome outcome;
        // Tabs count as blank as well as spaces. The check comes before the node is touched, so
        // there is nothing to undo, and the error names a recording for snapshot 3.
        tree->Rename(row.uid, " \t ", "text", outcome.Abort(), outcome.Done());
        EXPECT_EQ(row.error, outcome.error);
        EXPECT_FALSE(outcome.cancelled);
        EXPECT_EQ(before, NodeText(row.uid));
    }
    EXPECT_TRUE(backEnd.commands.empty());
}

TEST_F(CuiSnapshotDetailsTest, KeepMultipleStopsAtTheFirstRefusal)
{
    Outcome none;
    tree->KeepMultiple({}, none.Abort(), none.Done());
    // An empty list succeeds at once. It sends nothing either, since the next call's command is
    // the first one recorded.
    EXPECT_EQ(1, none.dones);

    Outcome outcome;
    tree->KeepMultiple({1, 2, 3}, outcome.Abort(), outcome.Done());
    ASSERT_EQ(Ops{"snapshotSetInfo"}, backEnd.Ops());
    backEnd.Finish(0);
    // The snapshots are kept one at a time: the command for 2 goes out only when the one for 1 has
    // ended.
    ASSERT_EQ((Ops{"snapshotSetInfo", "snapshotSetInfo"}), backEnd.Ops());
    EXPECT_EQ(2, Last().uid);
    backEnd.Fail(1, "refused");
    // Still two commands, so snapshot 3 was never tried after 2 was refused.
    EXPECT_EQ(2u, backEnd.commands.size());
    EXPECT_EQ(1, outcome.aborts);
    EXPECT_EQ(0, outcome.dones);
    // Stopping does not roll back earlier successes: 1 stays kept with flags 0 and no tiers, while
    // the refused 2 returns to 13 and its tier.
    EXPECT_EQ("Base|first|0|", NodeText(1));
    EXPECT_EQ("Rolling|auto|13|12,", NodeText(2));
}

TEST_F(CuiSnapshotDetailsTest, AVMThatIsNotRunningIsNotForked)
{
    // The power state is checked before anything is sent, so the refusal arrives without a
    // back-end command to finish.
    vm.powerState = cui::VMPower::STATE_SUSPENDED;
    Outcome outcome;
    tree->Fork(2, outcome.Abort(), outcome.PathsDone(), {});
    EXPECT_EQ("Forking only works for running virtual machines.", outcome.error);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_TRUE(backEnd.commands.empty());
}

TEST_F(CuiSnapshotDetailsTest, ASnapshotOrAFullCloneIsClonedAtOnce)
{
    struct Row {
        int uid;
        bool full;
        int type;
    };
    // Uid 0 means the current state. A full clone can copy that directly, and a linked clone of
    // snapshot 1 already has something to link to, so neither row takes a snapshot and the last
    // slot is not called.
    const Row rows[] = {{0, true, cui::VMSnapshotTree::CLONE_FULL},
                        {1, false, cui::VMSnapshotTree::CLONE_LINKED}};
    for (const Row &row : rows) {
        backEnd.commands.clear();
        Outcome outcome;
        int taken = 0;
        tree->Clone(row.uid, row.full, "Copy", "/vms/copy/copy.rux", outcome.Abort(),
                    outcome.Done(), [&] { taken++; });
        ASSERT_EQ(Ops{"snapshotClone"}, backEnd.Ops());
        EXPECT_EQ(row.uid, Last().uid);
        EXPECT_EQ(row.type, Last().cloneType);
        EXPECT_EQ("Copy", Last().name);
        backEnd.Finish(0);
        EXPECT_EQ(1, outcome.dones);
        EXPECT_EQ(0, taken);
    }
}

TEST_F(CuiSnapshotDetailsTest, ALinkedCloneOfTheCurrentStateLinksToASnapshotTakenForIt)
{
    for (bool cloneFails : {false, true}) {
        SCOPED_TRACE(cloneFails);
        backEnd.commands.clear();
        Outcome outcome;
        int taken = 0;
        tree->Clone(0, false, "Copy", "/vms/copy/copy.rux", outcome.Abort(), outcome.Done(),
                    [&] { taken++; });
        // A linked clone needs a snapshot to link to and the current state has none, so one is
        // prepared and then taken, each step waiting for the one before.
        ASSERT_EQ(Ops{"beginCreateSnapshot"}, backEnd.Ops());
        backEnd.Finish(0);
        ASSERT_EQ((Ops{"beginCreateSnapshot", "createSnapshot"}), backEnd.Ops());
        EXPECT_EQ("Snapshot for Copy", Last().name);
        EXPECT_EQ("Created by clone operation.", Last().description);
        EXPECT_TRUE(Last().flag);
        // The new snapshot is put into the tree before its command ends, so the model can already
        // find 9 when it is told that uid.
        Show({{1, 0, "Base"}, {9, 1, "Snapshot for Copy"}});
        backEnd.Finish(1, 9);
        EXPECT_EQ(1, taken);
        // snapshotSetMRU ends by itself in the fake back-end, so the clone follows within the same
        // Finish and is command 3.
        ASSERT_EQ((Ops{"beginCreateSnapshot", "createSnapshot", "snapshotSetMRU", "snapshotClone"}),
                  backEnd.Ops());
        EXPECT_EQ(9, Last().uid);
        EXPECT_EQ(cui::VMSnapshotTree::CLONE_LINKED, Last().cloneType);
        if (!cloneFails) {
            backEnd.Finish(3);
            EXPECT_EQ(1, outcome.dones);
            continue;
        }
        backEnd.Fail(3, "no space");
        // The snapshot taken for the clone goes before the caller hears of the failure.
        ASSERT_EQ(5u, backEnd.commands.size());
        EXPECT_EQ("removeSnapshot", Last().op);
        EXPECT_EQ(std::list<int>{9}, Last().uids);
        // The removal has been sent but not finished at this point, so the caller is told without
        // waiting for it, and gets the error of the clone rather than anything about the removal.
        EXPECT_EQ(1, outcome.aborts);
        EXPECT_EQ("no space", outcome.error);
    }
}

}  // namespace
