// Taking, restoring, deleting and refreshing through the snapshot model: what is sent to the
// back-end, in which order, what is asked, and how each operation ends.
#include <algorithm>

#include "cuiSnapshotOpsFixture.h"
#include "logCapture.h"
#include "preference.h"

namespace {

using ombrix::test::CuiSnapshotOpsTest;
using ombrix::test::Outcome;
using ombrix::test::SnapshotData;
using Ops = std::vector<std::string>;

const unsigned kHidden = cui::VMSnapshot::SNAPSHOT_FLAG_HIDDEN;
const unsigned kAutosave = cui::VMSnapshot::SNAPSHOT_FLAG_AUTOSAVE;

// The VM gives its refusal as a number and 0 means none. The model turns the number into text
// before sending anything, and a number without a text of its own, such as 14 here, becomes
// "Unknown error".
TEST_F(CuiSnapshotOpsTest, PrepareToTakeRefusesWithTheVMsReasonAndSendsNothing)
{
    struct Row {
        int reason;
        const char *error;  // null: the VM is prepared
    };
    const Row rows[] = {
        {2, "Snapshots cannot be taken for virtual machines with physical disks."},
        {3,
         "Snapshots cannot be taken for powered-on or suspended virtual machines that have "
         "independent disks."},
        {14, "Unknown error"},
        {0, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reason);
        backEnd.commands.clear();
        vm.refusal = row.reason;
        ombrix::test::LogCapture log;
        Outcome outcome;
        tree->PrepareToTake(outcome.Abort(), outcome.Done());
        if (row.error != nullptr) {
            EXPECT_EQ(1, outcome.aborts);
            EXPECT_FALSE(outcome.cancelled);
            EXPECT_EQ(row.error, outcome.error);
            // The log names this operation "Stun", not "PrepareToTake", which matters when
            // searching a log for it.
            EXPECT_TRUE(log.contains(std::string("SnapshotTree: Stun failed: ") + row.error));
            EXPECT_TRUE(backEnd.commands.empty());
        } else {
            ASSERT_EQ(Ops{"beginCreateSnapshot"}, backEnd.Ops());
            backEnd.Finish(0);
            EXPECT_EQ(1, outcome.dones);
            EXPECT_EQ(0, outcome.aborts);
        }
    }
}

TEST_F(CuiSnapshotOpsTest, ANameOfSpacesCancelsThePreparedSnapshotThenFails)
{
    ombrix::test::LogCapture log;
    Outcome outcome;
    tree->Take("   ", "why", true, outcome.Abort(), outcome.ValueDone(), {});
    // A caller of Take has normally prepared the VM first, so a bad name can't simply be refused:
    // the preparation must be cancelled or the VM would stay stunned.
    ASSERT_EQ(Ops{"cancelCreateSnapshot"}, backEnd.Ops());
    // The abort is held back until the cancellation has ended, so a caller that hears of the
    // failure can count on the VM having been released.
    EXPECT_EQ(0, outcome.aborts);
    backEnd.Finish(0);
    EXPECT_EQ(1, outcome.aborts);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ("Invalid snapshot name.", outcome.error);
    EXPECT_EQ(0, outcome.dones);
    // The failure passes through two steps but must be logged only once.
    EXPECT_EQ(1u, log.count("SnapshotTree: Take failed: Invalid snapshot name.\n"));
}

TEST_F(CuiSnapshotOpsTest, ATakenSnapshotGoesFirstInTheMRUListBeforeDone)
{
    // Snapshot 9 is already in the list, in the middle. Moving it to the front must not leave a
    // second copy, so {4, 9, 2} becomes {9, 4, 2} and not {9, 4, 9, 2}.
    backEnd.mru = {4, 9, 2};
    vm.powerState = cui::VMPower::STATE_SUSPENDED;
    ombrix::test::LogCapture log;
    Outcome outcome;
    tree->Take(" Before upgrade ", "notes", false, outcome.Abort(), outcome.ValueDone(), {});
    ASSERT_EQ(Ops{"createSnapshot"}, backEnd.Ops());
    EXPECT_EQ(" Before upgrade ", Last().name);  // sent untrimmed
    EXPECT_EQ("notes", Last().description);
    EXPECT_FALSE(Last().flag);
    EXPECT_TRUE(log.contains("SnapshotTree: Taking suspended snapshot\n"));
    // The second argument is the result of the command, here the uid of the new snapshot, which
    // the done slot receives in turn.
    backEnd.Finish(0, 9);
    ASSERT_EQ((Ops{"createSnapshot", "snapshotSetMRU"}), backEnd.Ops());
    EXPECT_EQ((std::vector<int>{9, 4, 2}), Last().mru);
    EXPECT_EQ(8u, Last().maxMRU);
    EXPECT_EQ(std::vector<int>{9}, outcome.values);
    EXPECT_EQ(0, outcome.aborts);
}

TEST_F(CuiSnapshotOpsTest, RestoreAsksOnlyWhenToldAndPowersOnOnlyAPoweredOnSnapshot)
{
    const int kOn = cui::VMSnapshot::POWER_ON, kOff = cui::VMSnapshot::POWER_OFF,
              kSuspended = cui::VMSnapshot::POWER_SUSPENDED;
    struct Row {
        const char *name;
        const char *message;
        bool warn;  // "warning.restoreSnapshot"
        bool paused;
        int power;  // of the snapshot, as the revert reports it
        bool suppressPowerOn;
        bool asked;
        Ops calls;
    };
    // A question needs both a message and the setting: "no message" lacks the first and "setting
    // off" the second. The VM is powered on only if the revert reports POWER_ON and the caller did
    // not suppress it, so "suppressed power-on" makes no call although its snapshot was on.
    const Row rows[] = {
        {"no message", "", true, false, kOn, false, false, {"powerOp 1 2"}},
        {"setting off", "Sure?", false, false, kOff, false, false, {}},
        {"asked", "Sure?", true, false, kSuspended, false, true, {}},
        {"suppressed power-on", "", true, false, kOn, true, false, {}},
        {"paused", "", true, true, kOn, false, false, {"unpause", "powerOp 1 2"}},
    };
    Preference_IDontWantPoll();
    ASSERT_TRUE(Preference_Init());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Preference_SetFromString(
            row.warn ? "warning.restoreSnapshot=TRUE" : "warning.restoreSnapshot=FALSE", TRUE);
        backEnd.commands.clear();
        vm.calls.clear();
        // A paused VM has to be unpaused before the power operation, which the order of the calls
        // in the last row pins.
        vm.paused = row.paused;
        // Dialogs pile up over the rows, so the count before the call is also the index of the
        // question this row may open.
        size_t asked = dialogs.dialogs().size();
        Outcome outcome;
        tree->Restore(3, row.message, row.suppressPowerOn, nullptr, outcome.Abort(),
                      outcome.ValueDone(), {});
        ASSERT_EQ(asked + (row.asked ? 1 : 0), dialogs.dialogs().size());
        if (row.asked) {
            // The VM counts as busy while the question is open and is released by the answer,
            // before the revert ends.
            EXPECT_EQ(1u, vm.GetCuiBusyCount());
            // Button 1, No, is the default, so a restore has to be chosen on purpose; the test
            // answers with button 0.
            EXPECT_EQ(1, dialogs.dialog(asked).defaultIndex);
            EXPECT_TRUE(backEnd.commands.empty());
            ASSERT_TRUE(dialogs.Answer(asked, 0));
            EXPECT_EQ(0u, vm.GetCuiBusyCount());
        }
        ASSERT_EQ(Ops{"revertToSnapshot"}, backEnd.Ops());
        EXPECT_EQ(3, Last().uid);
        EXPECT_TRUE(Last().flag);  // the back-end never powers on by itself
        backEnd.Finish(0, row.power);
        EXPECT_EQ((Ops{"revertToSnapshot", "snapshotSetMRU"}), backEnd.Ops());
        EXPECT_EQ(row.calls, vm.calls);
        // The caller gets the power state of the snapshot, not a mere success, and gets it also
        // when no power-on follows.
        EXPECT_EQ(std::vector<int>{row.power}, outcome.values);
        EXPECT_EQ(0, outcome.aborts);
    }
    Preference_Exit();
}

// The restore question's default is No, so Return declines; a question closed unanswered
// declines too.
TEST_F(CuiSnapshotOpsTest, NoOrAClosedRestoreQuestionRestoresNothing)
{
    // The question quotes the display name, so the snapshot must be in the tree; the tests that
    // call Restore directly pass their own message and need no node.
    Show({{3, 0, "Clean install"}});
    for (bool close : {false, true}) {
        SCOPED_TRACE(close);
        size_t asked = dialogs.dialogs().size();
        Outcome outcome;
        tree->ConfirmAndRestore(3, false, true, nullptr, outcome.Abort(), outcome.ValueDone(), {});
        ASSERT_EQ(asked + 1, dialogs.dialogs().size());
        ombrix::test::TestDlg &question = dialogs.dialog(asked);
        EXPECT_NE(
            std::string::npos,
            std::string(question.text.c_str()).find("Do you want to restore \"Clean install\"?"));
        EXPECT_EQ(1, question.buttons.defaultChoice);
        if (close) {
            question.dlg->Close();
        } else {
            ASSERT_TRUE(dialogs.Answer(asked, 1));
        }
        EXPECT_EQ(1, outcome.aborts);
        EXPECT_TRUE(outcome.cancelled);
        EXPECT_TRUE(backEnd.commands.empty());
        // Both ways out release the VM. A busy count left behind by closing the dialog would keep
        // it marked busy with no question open.
        EXPECT_EQ(0u, vm.GetCuiBusyCount());
    }
    // Uid 77 has no node and so no name to ask about: the restore is cancelled without reaching
    // the back-end.
    Outcome unknown;
    tree->ConfirmAndRestore(77, false, true, nullptr, unknown.Abort(), unknown.ValueDone(), {});
    EXPECT_TRUE(unknown.cancelled);
    EXPECT_TRUE(backEnd.commands.empty());
}

TEST_F(CuiSnapshotOpsTest, AFailedMRUUpdateAfterARestoreIsLoggedAndIgnored)
{
    // This keeps snapshotSetMRU pending, so that the test can make it fail; otherwise the fake
    // back-end would end it by itself.
    backEnd.finishAtOnce.clear();
    ombrix::test::LogCapture log;
    Outcome outcome;
    tree->Restore(3, "", true, nullptr, outcome.Abort(), outcome.ValueDone(), {});
    backEnd.Finish(0, cui::VMSnapshot::POWER_OFF);
    ASSERT_EQ((Ops{"revertToSnapshot", "snapshotSetMRU"}), backEnd.Ops());
    backEnd.Fail(1, "locked");
    // The revert has already happened by then, so a failure to update the list must not turn the
    // restore into an abort.
    EXPECT_EQ(1, outcome.dones);
    EXPECT_EQ(0, outcome.aborts);
    EXPECT_TRUE(log.contains("SnapshotTree: Snapshot MRU failed: locked\n"));
}

// 1 has the autosave child 2, which has the child 3; 4 is hidden; 5 and 6 have linked clones.
class CuiSnapshotDeleteTest : public CuiSnapshotOpsTest {
protected:
    void SetUp() override
    {
        CuiSnapshotOpsTest::SetUp();
        Show({{1, 0, "Base"},
              {2, 1, "Auto", kAutosave},
              {3, 2, "Child"},
              {4, 0, "Hidden", kHidden},
              {5, 0, "Cloned", 0, cui::VMSnapshot::POWER_OFF, {"/vms/a/a.rux", "/vms/b/b.rux"}},
              {6, 0, "Also cloned", 0, cui::VMSnapshot::POWER_OFF, {"/vms/c/c.rux"}}});
    }
    // The order of the uids sent is left open, so they are sorted before comparing. They stay in a
    // vector instead of a set so that a uid sent twice would still show.
    std::vector<int> Removed()
    {
        std::vector<int> uids(Last().uids.begin(), Last().uids.end());
        std::sort(uids.begin(), uids.end());
        return uids;
    }
};

TEST_F(CuiSnapshotDeleteTest, TheQuestionNamesWhatIsDeletedAndOnlyCloneFreeOnesCanBeSuppressed)
{
    struct Row {
        std::list<int> uids;
        bool children;
        bool showAutosave;
        std::vector<int> removed;
        const char *text;  // the whole question
        bool suppressible;
    };
    // With autosave snapshots hidden, deleting 1 with its children covers {1, 3}: the autosave
    // child 2 is left out, yet the walk goes on through it to 3. In {1, 3, 1} the repeated uid
    // counts once, in the text as well as in the command. Clones replace the short question with a
    // warning that lists their paths.
    const Row rows[] = {
        {{3}, false, true, {3}, "Are you sure you want to delete snapshot \"Child\"?", true},
        {{1}, true, true, {1, 2, 3}, "Are you sure you want to delete these 3 snapshots?", true},
        {{1}, true, false, {1, 3}, "Are you sure you want to delete these 2 snapshots?", true},
        {{1, 3, 1},
         false,
         true,
         {1, 3},
         "Are you sure you want to delete these 2 snapshots?",
         true},
        {{5},
         false,
         true,
         {5},
         "You have selected a snapshot that has linked virtual machines dependent upon it. "
         "Deleting this snapshot will destroy the linked virtual machines and you will no longer "
         "be able to use them.\n\nVirtual machines linked to this snapshot:\n/vms/a/a.rux\n"
         "/vms/b/b.rux\n\nAre you sure you want to delete this snapshot?",
         false},
        {{5, 6},
         false,
         true,
         {5, 6},
         "You have selected a set of snapshots that has linked virtual machines dependent upon "
         "it. Deleting these snapshots will destroy the linked virtual machines and you will no "
         "longer be able to use them.\n\nVirtual machines linked to these snapshots:\n"
         "/vms/a/a.rux\n/vms/b/b.rux\n/vms/c/c.rux\n\nAre you sure you want to delete these 2 "
         "snapshots?",
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        tree->SetShowAutosave(row.showAutosave);
        backEnd.commands.clear();
        size_t asked = dialogs.dialogs().size();
        Outcome outcome;
        tree->DeleteSnapshots(row.uids, row.children, true, nullptr, outcome.Abort(),
                              outcome.Done());
        ASSERT_EQ(asked + 1, dialogs.dialogs().size());
        const ombrix::test::TestDlg &question = dialogs.dialog(asked);
        EXPECT_EQ(row.text, std::string(question.text.c_str()));
        // "squestion" is the kind the user may switch off. A question about linked clones is a
        // plain one, since deleting would destroy other virtual machines.
        EXPECT_EQ(row.suppressible ? "squestion" : "question", question.kind);
        EXPECT_TRUE(backEnd.commands.empty());
        ASSERT_TRUE(dialogs.Answer(asked, 0));
        ASSERT_EQ(Ops{"removeSnapshot"}, backEnd.Ops());
        EXPECT_EQ(row.removed, Removed());
        backEnd.Finish(0);
        // Consolidation starts only when the removal has ended, and the operation is over only
        // after both.
        ASSERT_EQ((Ops{"removeSnapshot", "snapshotConsolidate"}), backEnd.Ops());
        backEnd.Finish(1);
        EXPECT_EQ(1, outcome.dones);
        EXPECT_EQ(0, outcome.aborts);
        EXPECT_EQ(asked + 1, dialogs.dialogs().size());  // a silent consolidation
    }
}

TEST_F(CuiSnapshotDeleteTest, NoOrEscapeDeletesNothing)
{
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape);
        size_t asked = dialogs.dialogs().size();
        Outcome outcome;
        tree->DeleteSnapshots({5}, false, true, nullptr, outcome.Abort(), outcome.Done());
        // Escape must act like button 1, No, and not like the default or a silent success.
        ASSERT_TRUE(escape ? dialogs.Escape(asked) : dialogs.Answer(asked, 1));
        EXPECT_EQ(1, outcome.aborts);
        EXPECT_TRUE(outcome.cancelled);
        EXPECT_TRUE(backEnd.commands.empty());
    }
}

TEST_F(CuiSnapshotDeleteTest, NothingToAskAboutOrNothingFoundEndsInDone)
{
    struct Row {
        const char *name;
        std::list<int> uids;
        bool interactive;
        Ops sent;
    };
    // Unknown uids are not an error: the operation ends in done with nothing sent. A hidden
    // snapshot cannot be named in a question, so an interactive call leaves it alone, while a call
    // that does not ask deletes it.
    const Row rows[] = {
        {"unknown uids", {40, 41}, true, {}},
        {"only a hidden one, asked", {4}, true, {}},
        {"only a hidden one, not asked", {4}, false, {"removeSnapshot", "snapshotConsolidate"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        backEnd.commands.clear();
        size_t asked = dialogs.dialogs().size();
        Outcome outcome;
        tree->DeleteSnapshots(row.uids, false, row.interactive, nullptr, outcome.Abort(),
                              outcome.Done());
        // The size is read again on each pass because finishing the removal appends the
        // consolidation, which the next pass then finishes. With no commands the loop does
        // nothing.
        for (size_t i = 0; i < backEnd.commands.size(); i++) {
            backEnd.Finish(i);
        }
        EXPECT_EQ(row.sent, backEnd.Ops());
        EXPECT_EQ(1, outcome.dones);
        EXPECT_EQ(asked, dialogs.dialogs().size());
    }
}

TEST_F(CuiSnapshotOpsTest, AnInteractiveConsolidationEndsWhenItsNoticeIsDismissed)
{
    Outcome outcome;
    tree->Consolidate(true, outcome.Abort(), outcome.Done(), nullptr, false);
    backEnd.Finish(0);
    ASSERT_EQ(1u, dialogs.dialogs().size());
    EXPECT_EQ("info", dialogs.dialog(0).kind);
    EXPECT_STREQ("Snapshot consolidation complete.", dialogs.dialog(0).text.c_str());
    // The back-end is finished, but the caller waits until the notice is dismissed, so whatever it
    // does next cannot cover the notice.
    EXPECT_EQ(0, outcome.dones);
    ASSERT_TRUE(dialogs.Answer(0, 0));
    EXPECT_EQ(1, outcome.dones);
}

TEST_F(CuiSnapshotOpsTest, OverlappingRefreshesShareOneCommandAndEndInCallOrder)
{
    std::vector<int> order;
    std::vector<size_t> waiting;
    for (int i = 0; i < 3; i++) {
        // The return value is the number of callers already waiting, so the first gets 0. Only
        // that first call sends a command and the others join it.
        waiting.push_back(tree->RefreshSnapshotState({}, [&order, i] { order.push_back(i); }));
    }
    EXPECT_EQ((std::vector<size_t>{0, 1, 2}), waiting);
    ASSERT_EQ(Ops{"refreshSnapshotState"}, backEnd.Ops());
    backEnd.Finish(0);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), order);

    // A failure reaches every waiting caller once.
    Outcome first, second;
    tree->RefreshSnapshotState(first.Abort(), first.Done());
    tree->RefreshSnapshotState(second.Abort(), second.Done());
    // Index 1, because the three calls above shared command 0. Both callers hear of this one
    // failure.
    backEnd.Fail(1, "gone");
    EXPECT_EQ(1, first.aborts);
    EXPECT_EQ(1, second.aborts);
    EXPECT_EQ("gone", second.error);
}

TEST_F(CuiSnapshotOpsTest, ARefreshAskedForFromADoneSlotSendsItsOwnCommand)
{
    Outcome again;
    int firstDone = 0;
    // The finished command must be closed to new callers before its done slots run. If the inner
    // call joined it instead, it would either be answered by a state read before it asked, or wait
    // for a command that has already ended.
    tree->RefreshSnapshotState({}, [&] {
        firstDone++;
        tree->RefreshSnapshotState(again.Abort(), again.Done());
    });
    backEnd.Finish(0);
    EXPECT_EQ(1, firstDone);
    ASSERT_EQ((Ops{"refreshSnapshotState", "refreshSnapshotState"}), backEnd.Ops());
    EXPECT_EQ(0, again.dones);
    backEnd.Finish(1);
    EXPECT_EQ(1, again.dones);
    // Finishing the second command must not call the first slot again.
    EXPECT_EQ(1, firstDone);
}

TEST_F(CuiSnapshotOpsTest, NewSnapshotNamesFollowTheLargestNumberAndIgnoreOverflows)
{
    struct Row {
        std::vector<SnapshotData> snapshots;
        const char *expected;
    };
    // The new number is one more than the larger of the highest "Snapshot N" and the count of
    // snapshots that are not hidden. So 2 and 7 give 8, and two names without numbers give 3. The
    // number 99999999999 does not fit an int and is ignored, leaving 4 + 1, while 2147483647 fits
    // and the addition must not wrap. The hidden snapshot in the last row is not counted, hence 1
    // + 1.
    const Row rows[] = {
        {{{1, 0, "Snapshot 2"}, {2, 0, "Snapshot 7"}, {3, 0, "Mine"}}, "Snapshot 8"},
        {{{1, 0, "First"}, {2, 0, "Second"}}, "Snapshot 3"},
        {{{1, 0, "Snapshot 99999999999"}, {2, 0, "Snapshot 4"}}, "Snapshot 5"},
        {{{1, 0, "Snapshot 2147483647"}}, "Snapshot 2147483648"},
        {{{1, 0, "Hidden", kHidden}, {2, 0, "Shown"}}, "Snapshot 2"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.expected);
        Show(row.snapshots);
        EXPECT_STREQ(row.expected, tree->GetNewSnapshotName().c_str());
    }
}

}  // namespace
