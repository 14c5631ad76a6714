// The policy state of managed instances that the host services opened: the managed snapshots
// over the host's offline snapshot commands, the recorded uids, the customisation watch, the
// password check, the administrator's EULA, offline-desktop policies and the portable session.
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cuiManagedVMFixture.h"
#include "cuiRunningVMFixture.h"
#include "cuiSnapshot.h"
#include "cuiSnapshotTree.h"
#include "dudoError.h"
#include "policyInit.h"
#include "policyKeys.h"
#include "testSupport.h"

namespace {

using cui::policy::PolicyState;

// Tests here call MakeInstance, or WriteInstance and then Manage, before using these helpers,
// because Tree() goes through vm and Record() through policy, and both belong to the instance just
// made. The helpers turn the asynchronous host calls into straight-line steps: start a request,
// run the loop until a condition holds, then check the result.
class CuiPolicyStateManagedTest : public CuiManagedVMTest {
protected:
    cui::SnapshotTree *Tree() { return vm->GetSnapshotTree(); }
    // The uids the model's tree shows, once it shows n snapshots.
    std::vector<int> TreeUIDs(size_t n)
    {
        // The tree is updated on each poll, and the count must match exactly, so a surplus
        // snapshot fails as a missing one does. A timeout adds a failure but does not stop the
        // helper, which then returns whatever uids the tree holds.
        EXPECT_TRUE(RunUntil([&] {
            Tree()->Update();
            return Tree()->GetSnapshotCount() == n;
        })) << Tree()->GetSnapshotCount();
        std::vector<int> uids;
        // The uids come out in the tree's iteration order, and callers compare whole vectors, so a
        // change of that order fails tests even when the set of snapshots is right.
        for (auto it = Tree()->begin(); it.IsValid(); ++it) {
            uids.push_back((*it)->GetUID());
        }
        return uids;
    }
    // Records uid for a snapshot type through the engine while the VM is offline.
    void Record(int uid, int type)
    {
        // The ASSERTs in this helper return from the helper, not from the test that called it, so
        // a test carries on after a failed recording and its later checks fail too.
        bool recorded = false;
        Outcome o;
        // Either callback ends the wait below. An abort therefore shows its error text at once
        // instead of running into the timeout.
        policy->RecordSnapshotUID(uid, type, AbortInto(o), [&](int) { recorded = true; });
        ASSERT_TRUE(RunUntil([&] { return recorded || o.aborts > 0; }));
        ASSERT_TRUE(recorded) << o.error;
    }
    // The name of the snapshot the host says the VM is at.
    std::string Current() { return Get(Get(vmRoot + "snapshot/current") + "displayName"); }
    // True once the request has ended in either way, false if the loop gave up. Callers still
    // check aborts or dones to learn which way it went.
    bool WaitFor(const Outcome &o)
    {
        return RunUntil([&] { return o.Ended(); });
    }
    // The index of the next dialog once it is up.
    size_t NextDialog(size_t index)
    {
        // Dialogs stay in the list after they are answered, so the index runs on through a whole
        // test. A test that loops over cases keeps one counter outside the loop: two dialogs per
        // case give 0 and 1, then 2 and 3.
        EXPECT_TRUE(RunUntil([&] { return dialogs.dialogs().size() > index; }));
        return index;
    }
};

const CuiManagedVMTest::Entries kAllSnapshotOps = {
    {"policySet.snapshots.allowTake", "1"},
    {"policySet.snapshots.allowRevert", "1"},
    {"policySet.snapshots.allowTakeReimage", "1"},
    {"policySet.snapshots.allowRevertToReimage", "1"},
};

// The base is taken by value, so the shared constant stays as it is for the next test. Where both
// have an entry, the value from more wins.
CuiManagedVMTest::Entries With(CuiManagedVMTest::Entries base,
                               const CuiManagedVMTest::Entries &more)
{
    for (const auto &[entry, value] : more) {
        // Assignment is what lets more override the base; an insert would keep the old value of an
        // entry that is already there.
        base[entry] = value;
    }
    return base;
}

TEST_F(CuiPolicyStateManagedTest, TheInstanceIsManagedAndOfflineWithNothingRecorded)
{
    MakeInstance(kAllSnapshotOps);
    EXPECT_TRUE(policy->IsManaged());
    EXPECT_FALSE(policy->IsCarryKORU());
    EXPECT_TRUE(policy->IsTakeSnapshotAllowed());
    // -1 is the reading for a type that has no recorded snapshot.
    EXPECT_EQ(-1, policy->GetUserSnapshotUID());
    EXPECT_EQ(-1, policy->GetReimageSnapshotUID());
    EXPECT_EQ("offline", Get(vmRoot + "vmstate"));
}

TEST_F(CuiPolicyStateManagedTest, OfflineRecordingGoesThroughTheEngineAndAnnouncesTheType)
{
    MakeInstance(kAllSnapshotOps);
    int user = 0, reimage = 0;
    // The signals belong to the policy object of this instance, so they are connected after
    // MakeInstance has made it.
    policy->userSnapshotRecorded.connect([&] { ++user; });
    policy->reimageSnapshotRecorded.connect([&] { ++reimage; });
    Record(4, POLICY_SNAPSHOT_DROVER);
    EXPECT_EQ(4, policy->GetUserSnapshotUID());
    // Comparing both counters as a pair also proves that recording the user's snapshot leaves the
    // reimage signal silent.
    EXPECT_EQ((std::pair{1, 0}), (std::pair{user, reimage}));
    Record(7, POLICY_SNAPSHOT_REIMAGE);
    EXPECT_EQ(7, policy->GetReimageSnapshotUID());
    // Recording one type must not disturb the uid kept for the other.
    EXPECT_EQ(4, policy->GetUserSnapshotUID());
    EXPECT_EQ((std::pair{1, 1}), (std::pair{user, reimage}));
    // Nothing was sent to the VM process.
    EXPECT_TRUE(VMHSListElements(ctx, vmRoot + "rux/policy/cmd/").empty());
}

TEST_F(CuiPolicyStateManagedTest, TheUserSnapshotQuestionSaysReplaceOnlyOverARecordedOne)
{
    const struct {
        const char *name;
        bool recorded;
    } cases[] = {{"first", false}, {"replacing", true}};
    size_t asked = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MakeInstance(kAllSnapshotOps);
        if (c.recorded) {
            // The uid recorded is that of a snapshot the host really took, so the tree and the
            // policies agree when the question is asked.
            Record(TakeOnHost("earlier"), POLICY_SNAPSHOT_DROVER);
        }
        // Besides giving 0 or 1 for the comparison at the end, this wait brings the tree up to
        // date with the host before the question is put.
        const size_t before = TreeUIDs(c.recorded ? 1 : 0).size();
        Outcome o;
        int powerOffs = 0;
        policy->TakeUserSnapshot(
            Tree(), &dialogs, [&] { ++powerOffs; }, AbortInto(o), DoneInto(o));
        // The counter moves on by one per case, because both cases share one dialog manager.
        const size_t q = NextDialog(asked++);
        const ombrix::test::TestDlg &question = dialogs.dialog(q);
        EXPECT_EQ("question", question.kind);
        EXPECT_EQ(3u, question.labels.size());
        const std::string text = question.text.c_str();
        // The sentence must be there in the second case and absent in the first; comparing two
        // booleans checks both directions with one line.
        EXPECT_EQ(c.recorded,
                  text.find("This will replace the previous snapshot.") != std::string::npos)
            << text;
        ASSERT_TRUE(dialogs.Answer(q, 2));  // Cancel
        ASSERT_TRUE(WaitFor(o));
        // Cancelling is reported through the abort slot with cancelled set, and the power-off
        // callback must not have run by then.
        EXPECT_EQ(1, o.aborts);
        EXPECT_TRUE(o.cancelled);
        EXPECT_EQ(0, powerOffs);
        EXPECT_EQ(before, TreeUIDs(before).size()) << "nothing taken";
    }
}

// Three snapshots start out: old is recorded as the user's, reimage as the reimage one, and stray
// as nothing. Taking a new one moves the user's record to it, so old and stray are both without a
// record and go, which leaves reimage and the new one.
TEST_F(CuiPolicyStateManagedTest, TakingNowRecordsTheNewSnapshotAndDeletesTheUnrecorded)
{
    MakeInstance(kAllSnapshotOps);
    const int old = TakeOnHost("old");
    const int stray = TakeOnHost("stray");
    const int reimage = TakeOnHost("reimage");
    Record(old, POLICY_SNAPSHOT_DROVER);
    Record(reimage, POLICY_SNAPSHOT_REIMAGE);
    // Checks the starting point, and has the tree show the three snapshots before the request
    // works on it.
    ASSERT_EQ((std::vector<int>{old, stray, reimage}), TreeUIDs(3));
    Outcome o;
    policy->TakeUserSnapshot(
        Tree(), &dialogs, [] {}, AbortInto(o), DoneInto(o));
    ASSERT_TRUE(RunUntil([&] { return dialogs.dialogs().size() == 1; }));
    ASSERT_TRUE(dialogs.Answer(0, 0));  // take now
    ASSERT_TRUE(WaitFor(o));
    ASSERT_EQ(1, o.dones) << o.error;
    // Read after the done callback, by which time the new uid must already have been recorded.
    const int taken = policy->GetUserSnapshotUID();
    EXPECT_NE(old, taken);
    EXPECT_EQ(reimage, policy->GetReimageSnapshotUID());
    EXPECT_EQ((std::vector<int>{reimage, taken}), TreeUIDs(2));
}

TEST_F(CuiPolicyStateManagedTest, DeletingOldSnapshotsKeepsOnlyTheRecordedOnes)
{
    MakeInstance(kAllSnapshotOps);
    TakeOnHost("a");
    const int b = TakeOnHost("b");
    const int c = TakeOnHost("c");
    Record(b, POLICY_SNAPSHOT_REIMAGE);
    ASSERT_EQ(3u, TreeUIDs(3).size());
    // The user's snapshot was just recorded as c: a is no longer anyone's.
    Outcome o;
    // At this point c is not recorded in the policies. What keeps it is the uid passed here, while
    // b is kept by its reimage record.
    policy->DeleteOldSnapshots(c, POLICY_SNAPSHOT_DROVER, Tree(), AbortInto(o), DoneInto(o));
    ASSERT_TRUE(WaitFor(o));
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_EQ((std::vector<int>{b, c}), TreeUIDs(2));
    // With every snapshot recorded there is nothing to delete.
    Record(c, POLICY_SNAPSHOT_DROVER);
    // A fresh Outcome is needed, since the first already counts one done and would satisfy the
    // wait at once.
    Outcome again;
    policy->DeleteOldSnapshots(c, POLICY_SNAPSHOT_DROVER, Tree(), AbortInto(again),
                               DoneInto(again));
    ASSERT_TRUE(WaitFor(again));
    EXPECT_EQ(1, again.dones);
    EXPECT_EQ((std::vector<int>{b, c}), TreeUIDs(2));
}

// The uids are written straight into the policies and no snapshot is taken on the host, so the
// wording has to follow from the recorded uids alone.
TEST_F(CuiPolicyStateManagedTest, TheReimageQuestionNamesWhatItReplacesAndDeletes)
{
    // The texts ending in a blank line and "Are" pin what comes next: the closing question follows
    // directly, so a sentence about deleting the user's snapshot cannot have slipped in where none
    // is recorded.
    const struct {
        bool reimage;
        bool user;
        const char *says;
    } cases[] = {
        {false, false, "take a new reimage snapshot of it while it is powered off.\n\nAre"},
        {false, true, "Your existing snapshot will be deleted."},
        {true, false, "It will replace the existing reimage snapshot.\n\nAre"},
        {true, true, "replace the existing reimage snapshot and delete your existing snapshot."},
    };
    size_t asked = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.says));
        // An unrecorded uid is written out as -1 rather than left out. The case with a user's
        // snapshot alone thus has -1 and 3.
        MakeInstance(With(kAllSnapshotOps,
                          {{"metadata.revertToInstalledSnapshotUID", c.reimage ? "2" : "-1"},
                           {"metadata.droverSnapshotUID", c.user ? "3" : "-1"}}));
        Outcome o;
        int proceeded = 0;
        policy->ConfirmTakeReimageSnapshot(&dialogs, AbortInto(o), [&] { ++proceeded; });
        const size_t q = NextDialog(asked++);
        const std::string text = dialogs.dialog(q).text.c_str();
        EXPECT_NE(std::string::npos, text.find(c.says)) << text;
        // Button 1 declines this question. The request then ends as a cancelled abort and the
        // proceed callback stays unused.
        ASSERT_TRUE(dialogs.Answer(q, 1));  // declined
        ASSERT_TRUE(WaitFor(o));
        EXPECT_TRUE(o.cancelled);
        EXPECT_EQ(0, proceeded);
    }
}

TEST_F(CuiPolicyStateManagedTest, AReimageTakeWaitsForTheCustomisationThatIsStillPending)
{
    // The user's uid 5 has no snapshot behind it on the host. It is there to show that the refusal
    // comes before the recorded uids are touched.
    MakeInstance(With(kAllSnapshotOps, {{"metadata.imgCustData.requiredFlag", "1"},
                                        {"metadata.droverSnapshotUID", "5"}}));
    ASSERT_TRUE(policy->IsInstanceCustomizationRequired());
    Tree()->Update();
    const size_t before = Tree()->GetSnapshotCount();
    Outcome o;
    // The VM is offline already, so the call has no power-off to wait for and the pending
    // customisation decides the result.
    policy->TakeSnapshotWhenOffline(Tree(), POLICY_SNAPSHOT_REIMAGE, AbortInto(o), DoneInto(o));
    ASSERT_TRUE(WaitFor(o));
    EXPECT_EQ(1, o.aborts);
    // This abort carries an error text and is marked as cancelled as well, so a caller cannot take
    // cancelled to mean that there is no message.
    EXPECT_TRUE(o.cancelled);
    EXPECT_EQ("Image customization failed. Not taking reimage snapshot.", o.error);
    EXPECT_EQ(5, policy->GetUserSnapshotUID()) << "the user's uid is kept";
    EXPECT_EQ(before, TreeUIDs(before).size()) << "nothing taken";
}

// Both kinds of revert run through the same steps: decline once and see that nothing moved, then
// accept and see the host change its current snapshot.
TEST_F(CuiPolicyStateManagedTest, RevertsAskThenRestoreTheRecordedSnapshot)
{
    using Revert = std::function<void(PolicyState &, cui::SnapshotTree *, cui::DlgMgr *,
                                      const cui::AbortSlot &, const cui::DoneSlot &)>;
    const struct {
        const char *name;
        Revert revert;
        int type;
        const char *says;
    } cases[] = {
        {"user",
         [](PolicyState &p, cui::SnapshotTree *t, cui::DlgMgr *d, const cui::AbortSlot &a,
            const cui::DoneSlot &done) { p.RevertToUserSnapshot(t, d, a, done); },
         POLICY_SNAPSHOT_DROVER, "Reverting to the snapshot will result in the permanent loss"},
        {"reimage",
         [](PolicyState &p, cui::SnapshotTree *t, cui::DlgMgr *d, const cui::AbortSlot &a,
            const cui::DoneSlot &done) { p.RevertToReimageSnapshot(t, d, a, done); },
         POLICY_SNAPSHOT_REIMAGE, "Consult with your KORU administrator"},
    };
    size_t asked = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MakeInstance(kAllSnapshotOps);
        // The recorded snapshot is the older of the two and the VM is at the later one, so a
        // revert that did nothing, or went to the newest snapshot, would show.
        const int target = TakeOnHost("target");
        TakeOnHost("later");
        Record(target, c.type);
        ASSERT_EQ("later", Current());
        // Called for its wait alone: the tree must show both snapshots before a revert looks for
        // its target there.
        TreeUIDs(2);

        Outcome declined;
        c.revert(*policy, Tree(), &dialogs, AbortInto(declined), DoneInto(declined));
        const size_t q = NextDialog(asked++);
        EXPECT_NE(std::string::npos, std::string(dialogs.dialog(q).text.c_str()).find(c.says))
            << dialogs.dialog(q).text.c_str();
        ASSERT_TRUE(dialogs.Answer(q, 1));
        ASSERT_TRUE(WaitFor(declined));
        EXPECT_TRUE(declined.cancelled);
        EXPECT_EQ("later", Current());

        // The second attempt gets its own Outcome, because the declined one has already ended.
        Outcome o;
        c.revert(*policy, Tree(), &dialogs, AbortInto(o), DoneInto(o));
        const size_t yes = NextDialog(asked++);
        ASSERT_TRUE(dialogs.Answer(yes, 0));
        ASSERT_TRUE(WaitFor(o));
        ASSERT_EQ(1, o.dones) << o.error;
        // The host's current snapshot is polled, so the test does not depend on that value having
        // changed by the moment done is called.
        EXPECT_TRUE(RunUntil([&] { return Current() == "target"; })) << Current();
    }
}

TEST_F(CuiPolicyStateManagedTest, AQuestionAnsweredAfterTheVMIsGoneDoesNothing)
{
    using Ask = std::function<void(PolicyState &, cui::SnapshotTree *, cui::DlgMgr *,
                                   const cui::AbortSlot &, const cui::DoneSlot &)>;
    const struct {
        const char *name;
        Ask ask;
    } cases[] = {
        {"take now",
         [](PolicyState &p, cui::SnapshotTree *t, cui::DlgMgr *d, const cui::AbortSlot &a,
            const cui::DoneSlot &done) {
             p.TakeUserSnapshot(
                 t, d, [] {}, a, done);
         }},
        {"remove", [](PolicyState &p, cui::SnapshotTree *t, cui::DlgMgr *d, const cui::AbortSlot &a,
                      const cui::DoneSlot &done) { p.RemoveUserSnapshot(t, d, a, done); }},
    };
    size_t asked = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MakeInstance(kAllSnapshotOps);
        Record(TakeOnHost("user"), POLICY_SNAPSHOT_DROVER);
        Outcome o;
        c.ask(*policy, Tree(), &dialogs, AbortInto(o), DoneInto(o));
        const size_t q = NextDialog(asked++);
        // The order matters: the question must be on screen before the VM goes, so that its answer
        // arrives with nothing left to act on. The policy pointer is cleared along with the VM so
        // the test cannot use it afterwards.
        vm.reset();
        policy = nullptr;
        // The result of Answer is not checked, since what counts is that neither the abort nor the
        // done slot is called, even though button 0 is the one that agrees.
        dialogs.Answer(q, 0);
        EXPECT_FALSE(o.Ended());
    }
}

TEST_F(CuiPolicyStateManagedTest, TheCustomisationWatchFollowsFromFiveToOneHundred)
{
    // Keeps every text and percentage it is given, so the test can check the first value, the
    // latest one and whether more arrived after the end.
    struct Sink : cui::policy::CustomizationProgressSink {
        int begun = 0;
        std::vector<int> percents;
        std::vector<std::string> texts;
        void BeginProgress(int) override { ++begun; }
        void SetProgressText(const utf::string &t) override { texts.push_back(t.c_str()); }
        void SetProgressPercent(int p) override { percents.push_back(p); }
    } sink;
    // The second entry is what makes the mode the hidden one, checked just below.
    MakeInstance({{"metadata.imgCustData.requiredFlag", "1"},
                  {"metadata.imgCustData.hideGuestDuringCust", "1"}});
    ASSERT_EQ(cui::policy::INSTANCE_CUSTOMIZATION_HIDDEN, policy->GetInstanceCustomizationMode());
    int finished = 0;
    cui::policy::CustomizationProgressSink *finishedWith = nullptr;
    // The watch is given a plain pointer to the sink and reports through it later, so the sink has
    // to live until the watch has ended.
    policy->WatchInstanceCustomization(
        &sink,
        [&](cui::policy::CustomizationProgressSink *s) {
            ++finished;
            finishedWith = s;
        },
        2);
    // BeginProgress must have been called before WatchInstanceCustomization returned, as no loop
    // has run yet. The first percentage may come later and is waited for.
    EXPECT_EQ(1, sink.begun);
    ASSERT_TRUE(RunUntil([&] { return !sink.percents.empty(); }));
    EXPECT_EQ(5, sink.percents.front());
    EXPECT_EQ("Starting instance customization...", sink.texts.front());

    const std::string data = vmRoot + "mvm/policyState/val/metadata/imgCustData/";
    // Percentage and text are set in one transaction, so the watch does not see the new number
    // beside the old text. A failed ASSERT in here leaves the lambda, not the test.
    auto step = [&](int percent, const char *text) {
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(ctx, (data + "miniSetupPercentageDone").c_str(), percent));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (data + "miniSetupState").c_str(), text));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    };
    step(60, "Joining the domain");
    // The text is read as soon as 60 has arrived, so the watch has to set the text no later than
    // the percentage.
    ASSERT_TRUE(RunUntil([&] { return sink.percents.back() == 60; }));
    EXPECT_EQ("Joining the domain", sink.texts.back());
    EXPECT_EQ(0, finished);
    step(100, "Done");
    ASSERT_TRUE(RunUntil([&] { return finished == 1; }));
    // The finish callback hands back the same sink that the watch was started with.
    EXPECT_EQ(&sink, finishedWith);
    const size_t seen = sink.percents.size();
    // A change after 100 must reach nobody. That something does not happen cannot be waited for,
    // so the loop gets 20 passes in which a late report would show up.
    step(40, "Again");
    AwaitLoopPasses(20);
    EXPECT_EQ(seen, sink.percents.size()) << "the watch ended at 100";
    EXPECT_EQ(1, finished);
}

TEST_F(CuiPolicyStateManagedTest, AWeakPasswordIsMinus54WithTheEnginesMessage)
{
    const std::string rules = "policySet.authentication.auth.password.passwordPolicy.";
    MakeInstance({{rules + "complexity", "1"},
                  {rules + "minLength", "8"},
                  {rules + "requireUpperAZ", "1"},
                  {rules + "require09", "1"}});
    try {
        // Five lower-case letters break three rules at once: the minimum length of 8, the
        // upper-case letter and the digit. The message is checked for the length rule.
        policy->CheckPasswordStrength("short");
        ADD_FAILURE() << "a weak password passed";
    } catch (const dudo::Error &e) {
        EXPECT_EQ(-54, e.GetCode());
        const std::string message = e.what();
        EXPECT_NE(std::string::npos, message.find("does not meet your KORU's strength")) << message;
        EXPECT_NE(std::string::npos, message.find("at least 8 characters long")) << message;
    }
    // Fifteen characters with upper-case letters and a digit meet the same rules, which shows that
    // the check does not refuse everything.
    EXPECT_NO_THROW(policy->CheckPasswordStrength("Longer1Password"));
}

TEST_F(CuiPolicyStateManagedTest, TheEULAPathIsEmptyMissingSignedOrRefused)
{
    const std::string eula = "Administrator EULA\n";
    // The expect column has three meanings: empty for an empty path, the word path for the file in
    // the resources folder, and otherwise a piece of the error text. The link case has the right
    // bytes and a matching signature, so the link itself must be what gets it refused.
    const struct {
        const char *name;
        const char *eulaName;  // null: the package has none
        bool writeFile;
        bool sign;
        const char *expect;  // "" the path is empty, "path" the file's path, or an error text
        bool link = false;   // the file is a link to the signed bytes outside the folder
    } cases[] = {
        {"none", nullptr, false, false, ""},
        {"signed", "eula.txt", true, true, "path"},
        {"missing", "eula.txt", false, true, "Unable to locate the administrator supplied EULA"},
        {"tampered", "eula.txt", true, false, "eula.txt"},
        {"absolute", "/etc/passwd", false, false,
         "Unable to locate the administrator supplied EULA"},
        {"dot dot", "../m.rux", false, false, "Unable to locate the administrator supplied EULA"},
        {"link", "eula.txt", false, true, "Unable to locate the administrator supplied EULA", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Entries more;
        // With no name the entry is left out altogether, which is not the same as an entry with an
        // empty value.
        if (c.eulaName != nullptr) {
            more["pkgSettings.customEULA.path"] = c.eulaName;
        }
        // The signature of the file as the package has it, or of other bytes.
        const std::string scratch = home.dir().write("scratch/eula.txt", c.sign ? eula : "other");
        char *hash = nullptr;
        // The signature is made from a scratch copy, so it does not depend on what the package
        // folder holds. The tampered case signs the bytes "other" and then writes the real text,
        // so the hashes differ.
        ASSERT_EQ(POLICY_ERROR_NONE,
                  PolicyGenerateSignature(home.dir().file("scratch").c_str(), "eula.txt", &hash));
        WriteInstance(more, {{"sig.1.fsPath", "eula.txt"}, {"sig.1.filehash", hash}});
        // The caller frees the hash, and may do so only after WriteInstance has used it.
        free(hash);
        const std::string resources = dir + "/KORU Resources";
        if (c.writeFile) {
            std::ofstream(resources + "/eula.txt") << eula;
        }
        if (c.link) {
            // symlink fails if the name exists, so a file there is removed first. The result is
            // ignored, as there may be none.
            unlink((resources + "/eula.txt").c_str());
            ASSERT_EQ(0, symlink(home.dir().write("outside/eula.txt", eula).c_str(),
                                 (resources + "/eula.txt").c_str()));
        }
        // The instance is opened once its files, signature and link are in place.
        Manage();
        const std::string want = c.expect;
        try {
            const std::string path = policy->GetEULAPath().c_str();
            // If nothing is thrown where an error was expected, want is the error text and cannot
            // equal the path, so the case still fails.
            EXPECT_EQ(want == "path" ? resources + "/eula.txt" : want, path);
        } catch (const dudo::Error &e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(want))
                << "expected " << want << ", got " << e.what();
            // Searching for an empty text succeeds in any message, so the check above would pass
            // an unexpected error in the "none" case. These two lines rule that out for both cases
            // that expect a path.
            EXPECT_NE("", want);
            EXPECT_NE("path", want);
        }
    }
}

TEST_F(CuiPolicyStateManagedTest, OfflineDesktopPoliciesAreWrittenByTheEngine)
{
    MakeInstance();
    Outcome o;
    // The numbers are the USB settings in order: allowed, allowed families and blocked families.
    // The replication value checked below is not among the arguments.
    policy->SetMvdiPolicies(utf::string(cfgPath.c_str()), 1, 0x6, 0x8, AbortInto(o), DoneInto(o));
    ASSERT_TRUE(WaitFor(o));
    ASSERT_EQ(1, o.dones) << o.error;
    const std::string val = vmRoot + "mvm/policyState/val/";
    EXPECT_EQ("systemAndUser", Get(val + "policySet/disksReplicated"));
    // Written to the instance's policy file (in the clear here), not sent to the VM process.
    const std::string file = ombrix::test::ReadFile(dir + "/m.vmpl");
    EXPECT_NE(std::string::npos, file.find("policySet.disksReplicated = \"systemAndUser\""))
        << file;
    EXPECT_TRUE(VMHSListElements(ctx, vmRoot + "rux/policy/cmd/").empty());
}

TEST_F(CuiPolicyStateManagedTest, APortableSessionIsCommittedAndDiscardedByTheHost)
{
    MakeInstance(With(kAllSnapshotOps, {{"header.support.pocketKORU", "1"}}));
    EXPECT_TRUE(policy->IsCarryKORU());
    // allowTake is 1 in these policies, so the answer can be false only because the instance is
    // portable.
    EXPECT_FALSE(policy->IsTakeSnapshotAllowed()) << "a portable instance takes no snapshots";
    using Op = std::function<void(const cui::AbortSlot &, const cui::DoneSlot &)>;
    // Committing and discarding fail with different texts, so the text also shows that the right
    // request was made.
    const struct {
        const char *name;
        Op op;
        const char *hostSays;
    } cases[] = {
        {"partial commit",
         [&](const cui::AbortSlot &a, const cui::DoneSlot &d) {
             policy->CommitCarrySession(vm.get(), a, d, false, true, true);
         },
         "There was an internal error during synchronization."},
        {"commit",
         [&](const cui::AbortSlot &a, const cui::DoneSlot &d) {
             policy->CommitCarrySession(vm.get(), a, d, true, false, false);
         },
         "There was an internal error during synchronization."},
        {"discard",
         [&](const cui::AbortSlot &a, const cui::DoneSlot &d) {
             policy->DiscardCarrySession(vm.get(), a, d, true, true);
         },
         "There was an internal error discarding your session."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o;
        c.op(AbortInto(o), DoneInto(o));
        ASSERT_TRUE(WaitFor(o));
        // Opened from its folder, not from its portable device, the instance has no session
        // for the host to commit: the host's answer reaches the caller.
        EXPECT_EQ(1, o.aborts);
        // A failure on the host is not marked as cancelled, unlike a question the user declines,
        // so callers can tell the two aborts apart.
        EXPECT_FALSE(o.cancelled);
        EXPECT_EQ(c.hostSays, o.error);
    }
}

// A managed instance run by the VM process stand-in: a session command waits for the power-off.
class CuiPolicyStateRunningInstanceTest : public CuiPolicyStateManagedTest {
protected:
    void PowerOn()
    {
        // RunOnVM gives the path of the command, below which its status and error are read. The
        // command being done is not taken as proof that the VM is online, so the state is waited
        // for as well.
        std::string on = RunOnVM("powerOn");
        ASSERT_EQ("done", Get(on + "status")) << Get(on + "status/error/errMsg");
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
    }
    void PowerOff()
    {
        // Unlike PowerOn, this does not wait for the state to change. A test that needs the VM to
        // read as offline waits for that itself.
        std::string off = RunOnVM("powerOff");
        ASSERT_EQ("done", Get(off + "status")) << Get(off + "status/error/errMsg");
    }

    // As a member it is constructed before SetUp and the test body, so the variable is set before
    // any VM is powered on.
    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
};

TEST_F(CuiPolicyStateRunningInstanceTest, ACommitWaitingForOfflineIsSentOnceAfterThePowerOff)
{
    MakeInstance({{"header.support.pocketKORU", "1"}});
    PowerOn();
    Outcome o;
    policy->CommitCarrySession(vm.get(), AbortInto(o), DoneInto(o), true, false, false);
    // The loop runs for 50 passes while the VM is online, so a commit sent too early would be in
    // the host's command list when it is counted.
    AwaitLoopPasses(50);
    auto commits = [&] {
        size_t n = 0;
        for (const std::string &cmd : VMHSListElements(ctx, vmRoot + "cmd/")) {
            // The comparison adds 1 for a commit and 0 for any other command. The slash is added
            // only where the listed path lacks one, so both forms give a valid path.
            n += Get(cmd + (cmd.back() == '/' ? "" : "/") + "op") == "commitRoamingVMCache";
        }
        return n;
    };
    EXPECT_EQ(0u, commits());
    PowerOff();
    ASSERT_TRUE(WaitFor(o));
    EXPECT_EQ(1, o.aborts) << "the host has no portable session to commit";
    EXPECT_EQ("There was an internal error during synchronization.", o.error);
    // A power-on and off again sends nothing more.
    PowerOn();
    PowerOff();
    AwaitLoopPasses(20);
    // The sum covers both slots, so a second answer of either kind after the next power-off would
    // make it 2.
    EXPECT_EQ(1, o.aborts + o.dones);
}

// A user snapshot asked for while the instance runs is taken at the power-off and recorded
// into the instance's own policies.
TEST_F(CuiPolicyStateRunningInstanceTest, AnOfflineTakeAfterThePowerOffRecordsIntoThePolicies)
{
    MakeInstance(kAllSnapshotOps);
    PowerOn();
    Outcome o;
    policy->TakeSnapshotWhenOffline(Tree(), POLICY_SNAPSHOT_DROVER, AbortInto(o), DoneInto(o));
    // Gives the request time to go ahead wrongly while the VM is still running.
    AwaitLoopPasses(20);
    EXPECT_FALSE(o.Ended()) << "waits for the power-off";
    PowerOff();
    ASSERT_TRUE(WaitFor(o));
    ASSERT_EQ(1, o.dones) << o.error;
    // No snapshot existed before, so the recorded uid must also be the single one in the tree.
    const int taken = policy->GetUserSnapshotUID();
    EXPECT_EQ((std::vector<int>{taken}), TreeUIDs(1));
    // This entry has nothing to do with snapshots. Finding it in the state and in the file shows
    // that recording the uid kept the instance's other policies instead of replacing them.
    EXPECT_EQ("mvmt-1", Get(vmRoot + "mvm/policyState/val/header/support/mvmtid"));
    const std::string file = ombrix::test::ReadFile(dir + "/m.vmpl");
    EXPECT_NE(std::string::npos, file.find("header.support.mvmtid = \"mvmt-1\"")) << file;
    EXPECT_NE(std::string::npos,
              file.find("metadata.droverSnapshotUID = \"" + std::to_string(taken) + "\""))
        << file;
}

// Online, the uids go to the VM process, whose policy state the VM keeps after the power-off.
TEST_F(CuiPolicyStateRunningInstanceTest, OnlineRecordingGoesToTheVMProcessAndOutlivesIt)
{
    MakeInstance(kAllSnapshotOps);
    PowerOn();
    // The uids 11, 12 and 13 differ, so a reading that returns the value of another type fails. No
    // snapshots with these uids are taken, as recording stores just the number.
    const struct {
        int type;
        const char *text;
        int uid;
        std::function<int()> read;
    } cases[] = {
        {POLICY_SNAPSHOT_DROVER, "drover", 11, [&] { return policy->GetUserSnapshotUID(); }},
        {POLICY_SNAPSHOT_REIMAGE, "reimage", 12, [&] { return policy->GetReimageSnapshotUID(); }},
        {POLICY_SNAPSHOT_CRYPTO, "crypto", 13,
         [&] { return policy->GetPostDiskSetupSnapshotUID(); }},
    };
    int user = 0, reimage = 0;
    policy->userSnapshotRecorded.connect([&] { ++user; });
    policy->reimageSnapshotRecorded.connect([&] { ++reimage; });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Record(c.uid, c.type);
        // The recorded callback may run before the new value can be read back, so the reading is
        // polled.
        EXPECT_TRUE(RunUntil([&] { return c.read() == c.uid; })) << c.read();
        // For the first case this is "policy recordSnapshotUID drover 11", which the VM process
        // writes to its log when the command reaches it.
        const std::string line =
            std::string("policy recordSnapshotUID ") + c.text + " " + std::to_string(c.uid);
        EXPECT_NE(std::string::npos, ombrix::test::ReadFile(dir + "/ombrix.log").find(line));
    }
    // Three uids were recorded but two signals came: the crypto type raises neither of them.
    EXPECT_EQ((std::pair{1, 1}), (std::pair{user, reimage}));
    PowerOff();
    // PowerOff returns when its command is done, so the offline state is awaited before the uids
    // are read again.
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }));
    for (const auto &c : cases) {
        EXPECT_EQ(c.uid, c.read()) << c.text;
    }
}

// Online, offline-desktop policies go to the VM process; the host's engine writes nothing.
TEST_F(CuiPolicyStateRunningInstanceTest, OnlineDesktopPoliciesGoToTheVMProcess)
{
    MakeInstance();
    // Read before the power-on, so the comparison at the end covers the whole run and not just the
    // policy call.
    const std::string before = ombrix::test::ReadFile(dir + "/m.vmpl");
    PowerOn();
    Outcome o;
    policy->SetMvdiPolicies(utf::string(cfgPath.c_str()), 1, 0x6, 0x8, AbortInto(o), DoneInto(o));
    ASSERT_TRUE(WaitFor(o));
    ASSERT_EQ(1, o.dones) << o.error;
    // The log writes the families in decimal without a prefix, so 0x6 and 0x8 appear as 6 and 8.
    EXPECT_NE(std::string::npos,
              ombrix::test::ReadFile(dir + "/ombrix.log")
                  .find("policy setMvdiPolicies usbAllowed=1 allowedUsbFamilies=6 "
                        "blockedUsbFamilies=8 disksReplicated=systemAndUser"));
    EXPECT_EQ(before, ombrix::test::ReadFile(dir + "/m.vmpl"));
}

// A VM that is not managed, running under the VM process stand-in: every reading answers
// the neutral value and none throws.
class CuiPolicyStateRunningVMTest : public CuiRunningVMTest {};

TEST_F(CuiPolicyStateRunningVMTest, ReadingsOfARunningUnmanagedVMAreNeutral)
{
    ManageVM({});
    PowerOn();
    // The policy state is built directly on a new context and the VM's root path, without a
    // managed instance behind it.
    auto policy = std::make_unique<PolicyState>(cui::NewCtx(), utf::string(vmRoot.c_str()));
    // Readings are brought to int so that one table holds them, with strings represented by their
    // length. Neutral is 1 for what a policy could forbid, as nothing restricts an unmanaged VM,
    // -1 for the uids and 0 for the rest.
    const struct {
        const char *name;
        std::function<int(PolicyState &)> read;
        int neutral;
    } cases[] = {
        {"managed", [](PolicyState &p) { return int(p.IsManaged()); }, 0},
        {"portable", [](PolicyState &p) { return int(p.IsCarryKORU()); }, 0},
        {"master name", [](PolicyState &p) { return int(p.GetMasterName().length()); }, 0},
        {"memory change", [](PolicyState &p) { return int(p.IsMemoryChangeAllowed()); }, 1},
        {"power operations", [](PolicyState &p) { return int(p.AllowsPowerOperations()); }, 1},
        {"exit behaviour", [](PolicyState &p) { return int(p.GetExitBehavior()); }, 0},
        {"session op", [](PolicyState &p) { return int(p.GetCarrySessionOp()); }, 0},
        {"user uid", [](PolicyState &p) { return p.GetUserSnapshotUID(); }, -1},
        {"reimage uid", [](PolicyState &p) { return p.GetReimageSnapshotUID(); }, -1},
        {"setup uid", [](PolicyState &p) { return p.GetPostDiskSetupSnapshotUID(); }, -1},
        {"first password", [](PolicyState &p) { return int(p.NeedsFirstTimePassword()); }, 0},
        {"password change", [](PolicyState &p) { return int(p.NeedsPasswordChange()); }, 0},
        {"auth types", [](PolicyState &p) { return p.GetAuthTypes(); }, 0},
        {"host suspend", [](PolicyState &p) { return int(p.AuthenticatesOnHostSuspend()); }, 0},
        {"last login", [](PolicyState &p) { return int(p.HasLastADLogin()); }, 0},
        {"print", [](PolicyState &p) { return int(p.IsThinPrintEnabled()); }, 0},
        {"forced NIC", [](PolicyState &p) { return int(p.GetForcedNICType("ethernet0").length()); },
         0},
        {"override", [](PolicyState &p) { return int(p.CheckAdminOverridePassword("x")); }, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The try is inside the loop, so a reading that throws is reported under its own name and
        // the remaining ones still run.
        try {
            EXPECT_EQ(c.neutral, c.read(*policy));
        } catch (const dudo::Error &e) {
            ADD_FAILURE() << "threw " << e.what();
        }
    }
    EXPECT_FALSE(policy->IsKioskModeEnabled());
    EXPECT_FALSE(policy->IsAlwaysFullscreen());
}

}  // namespace
