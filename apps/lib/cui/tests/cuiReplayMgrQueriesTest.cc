// What the replay manager lets the interface offer: its flag setters, the availability
// predicates over its members and the VM's state, and the texts it formats.
#include <gtest/gtest.h>

#include <math.h>

#include <memory>
#include <string>

#include "cuiFakeSnapshotTree.h"
#include "cuiHardwareVersion.h"
#include "cuiRecording.h"
#include "cuiReplayMgr.h"
#include "cuiTestSeamworkMgr.h"
#include "cuiSnapshotTree.h"
#include "cuiTestDb.h"
#include "cuiTestPower.h"
#include "cuiVM.h"
#include "cuiVMStatusDUDO.h"
#include "logCapture.h"

namespace cui {

// Writes the manager's members straight, past its setters, so nothing here emits changed. A test
// can therefore prepare a state without disturbing its count of signals.
class ReplayMgrTestAccess {
public:
    static void SetAvailable(ReplayMgr &m, bool on) { m.mAvailable = on; }
    static void SetState(ReplayMgr &m, int state) { m.mState = state; }
    // Overwrites all six flags on each call, so a call with a single true also clears whatever an
    // earlier one set, and a call with six falses is the reset.
    static void SetFlags(ReplayMgr &m, bool command, bool update, bool busy, bool randomAccess,
                         bool stop, bool debugger)
    {
        m.mCommandPending = command;
        m.mUpdatePending = update;
        m.mBusy = busy;
        m.mRandomAccess = randomAccess;
        m.mStopPending = stop;
        m.mDebuggerAttached = debugger;
    }
    // The manager owns recording from now on.
    static void AddActive(ReplayMgr &m, const utf::string &name, Recording *recording)
    {
        // The name must not be in the map yet: the assignment replaces the stored pointer without
        // deleting the recording it pointed to. Call ClearRecordings before using a name again.
        m.mRecordings[name] = recording;
        m.mActiveRecording = name;
    }
};

}  // namespace cui

namespace {

using cui::ReplayMgr;
using cui::ReplayMgrTestAccess;
using ombrix::test::LogCapture;

class TestStatus : public cui::VMStatusDUDO {
public:
    using cui::VMStatusDUDO::VMStatusDUDO;
    const cui::HardwareVersion &GetHardwareVersion() override { return version; }
    bool GetVassertEnabled() override { return vassert; }

    // With 7, 0 the predicates can say yes; the refusal test swaps in 3, 0 to make them say no and
    // then puts this value back.
    cui::HardwareVersion version{7, 0};
    bool vassert = false;
};

class TestSeamwork : public ombrix::test::TestSeamworkMgr {
public:
    using TestSeamworkMgr::TestSeamworkMgr;
    void Set(bool on) { SetOnFlag(on); }
};

class ReplayTestVM : public cui::VM {
public:
    explicit ReplayTestVM(const dudo::Ctx &ctx) : cui::VM("/vm/#replay/"), seamwork(this)
    {
        // TestPower gets the address of power, not its value, so a test changes the VM's power by
        // writing the member. The initialiser has already set it to 1, because members are
        // initialised before the constructor's body runs.
        SetPower(std::make_unique<ombrix::test::TestPower>(&power));
        status = std::make_unique<TestStatus>(ctx, this);
    }
    cui::VMStatus *GetStatus() override { return status.get(); }
    cui::SeamworkMgr *GetSeamworkMgr() override { return &seamwork; }
    bool GetIsPaused() override { return paused; }
    bool CanTakeSnapshot(int *) override { return snapshotAllowed; }
    bool IsConfigEncrypted() override { return encrypted; }

    std::unique_ptr<TestStatus> status;
    TestSeamwork seamwork;
    // 1 is on and 2 is off, as the "powered off" row uses it.
    int power = 1;
    bool paused = false;
    bool snapshotAllowed = true;
    bool encrypted = false;
};

// Makes an index entry with no VM behind it. The time is given in seconds and stored in
// microseconds, so 50 becomes 50000000.
std::unique_ptr<cui::ReplayIndex> Entry(int uid, double seconds, int type = 0, int flags = 0)
{
    cui::ReplayIndex::Properties p;
    p.elapsedMicroseconds = (uint64)(seconds * 1000000.0);
    p.type = type;
    p.clientFlags = flags;
    return std::make_unique<cui::ReplayIndex>(nullptr, uid, p);
}

// Gives each test a VM, an available manager and one active recording of three entries. The signal
// counter is still 0 when the test body starts, since the set-up after the connect goes through
// the test access and the recording itself.
class CuiReplayMgrQueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager keeps working with this VM through a raw pointer, so the VM is made first
        // and, in TearDown, destroyed last.
        vm = std::make_unique<ReplayTestVM>(db.root);
        mgr = std::make_unique<ReplayMgr>(vm.get());
        ReplayMgrTestAccess::SetAvailable(*mgr, true);
        mgr->changed.connect([this] { changes++; });
        // Replay snapshots at 0 (uid 1) and 10 (uid 2), a marker at 5 (uid 3): the end is 10.
        recording = new cui::Recording(vm.get());
        recording->AddEntry(Entry(1, 50));
        recording->AddEntry(Entry(2, 60, 0, 0x2));
        recording->AddEntry(Entry(3, 55, cui::ReplayIndex::TYPE_SCREENSHOT, 0x10));
        // Sorts the entries and rebases their times on the earliest, 50: the others become 60 - 50
        // = 10 and 55 - 50 = 5. The positions used by the tests count on this.
        recording->ArrangeEntries();
        ReplayMgrTestAccess::AddActive(*mgr, "session", recording);
    }
    void TearDown() override
    {
        // The recordings were built with the VM's pointer, so they go while both the manager and
        // the VM still exist.
        mgr->ClearRecordings();
        mgr.reset();
        vm.reset();
    }

    ombrix::test::CuiTestDb db;
    std::unique_ptr<ReplayTestVM> vm;
    std::unique_ptr<ReplayMgr> mgr;
    // Borrowed: the manager owns it, and the pointer must not be used after ClearRecordings. The
    // naming test clears the recordings and does not touch it again.
    cui::Recording *recording = nullptr;
    int changes = 0;
};

// Each row sets every input anew, so no row depends on the one before. The rows come in near
// pairs: at 9.5 of 10 a paused replay is at its end, while a running one is not. In a running
// replay, a marker at the position blocks only another marker, but a snapshot there blocks named
// snapshots too.
TEST_F(CuiReplayMgrQueriesTest, ThePredicatesFollowTheMembersAndTheVM)
{
    struct Row {
        const char *name;
        // 0 is live, 1 is recording and 2 is replaying.
        int state;
        double position;
        bool paused;
        bool busy;
        bool debugger;
        bool vassert;
        bool encrypted;
        // Expected: CanRecord(false), CanEndRecording, CanEndReplay, CanPlay(true),
        // CanPlay(false), IsAtEnd, CanAddMarker(false), CanAddNamedSnapshot(false),
        // CanAddNamedSnapshot(true).
        std::string expected;
    } rows[] = {
        {"live", 0, 0, false, false, false, false, false, "100110000"},
        {"live, paused", 0, 0, true, false, false, false, false, "000000000"},
        {"live, encrypted", 0, 0, false, false, false, false, true, "000000000"},
        {"recording at a snapshot", 1, 0, false, false, false, false, false, "010000111"},
        {"replaying mid-way", 2, 3, false, false, false, false, false, "001110111"},
        {"replaying, paused mid-way", 2, 3, true, false, false, false, false, "001110111"},
        {"replaying, paused within a second of the end", 2, 9.5, true, false, false, false, false,
         "001011000"},
        {"replaying, running near the end", 2, 9.5, false, false, false, false, false, "001110111"},
        {"replaying at a marker", 2, 5, false, false, false, false, false, "001110011"},
        {"replaying at a snapshot", 2, 10, false, false, false, false, false, "001110000"},
        {"replaying, busy", 2, 3, false, true, false, false, false, "000000001"},
        {"replaying, vassert on", 2, 3, false, false, false, true, false, "001110000"},
        {"replaying, a debugger, running", 2, 3, false, false, true, false, false, "000000000"},
        {"replaying, a debugger, paused at the end", 2, 10, true, false, true, false, false,
         "000001111"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ReplayMgrTestAccess::SetState(*mgr, row.state);
        ReplayMgrTestAccess::SetFlags(*mgr, false, false, row.busy, false, false, row.debugger);
        recording->SetPosition(row.position);
        vm->paused = row.paused;
        vm->status->vassert = row.vassert;
        vm->encrypted = row.encrypted;
        std::string got;
        // The order must match the digits of expected. The last two calls differ only in their
        // argument, and the busy row tells them apart: false gives 0, true gives 1.
        for (bool answer :
             {mgr->CanRecord(false), mgr->CanEndRecording(), mgr->CanEndReplay(),
              mgr->CanPlay(true), mgr->CanPlay(false), mgr->IsAtEnd(), mgr->CanAddMarker(false),
              mgr->CanAddNamedSnapshot(false), mgr->CanAddNamedSnapshot(true)}) {
            got += answer ? '1' : '0';
        }
        EXPECT_EQ(row.expected, got);
    }
}

// Applies one obstacle at a time to a replay that otherwise allows things, then removes it and
// checks that the replay can be ended again.
TEST_F(CuiReplayMgrQueriesTest, WhatTheVMAndTheFlagsRefuseEverywhere)
{
    ReplayMgrTestAccess::SetState(*mgr, 2);
    // No entry lies at 3 and the snapshot at 10 is still ahead, so whether the next snapshot can
    // be reached depends on the row alone.
    recording->SetPosition(3);
    // The answers are joined by "or", so a false result means that each of these predicates
    // refused.
    auto anyAllowed = [this] {
        return mgr->CanRecord(true) || mgr->CanEndRecording() || mgr->CanEndReplay() ||
               mgr->IsReplayIdle() || mgr->CanAddMarker(true) || mgr->CanAddNamedSnapshot(true) ||
               mgr->IsRecordingEditable();
    };
    // Without this check the refusals below could pass merely because the set-up allowed nothing
    // in the first place.
    ASSERT_TRUE(mgr->CanEndReplay());
    struct Row {
        const char *name;
        std::function<void()> set;
        std::function<void()> reset;
        // A replay can start from a powered-off VM.
        bool canPlay;
    } rows[] = {
        {"old virtual hardware", [this] { vm->status->version = cui::HardwareVersion(3, 0); },
         [this] { vm->status->version = cui::HardwareVersion(7, 0); }, false},
        {"seamless mode", [this] { vm->seamwork.Set(true); }, [this] { vm->seamwork.Set(false); },
         false},
        {"powered off", [this] { vm->power = 2; }, [this] { vm->power = 1; }, true},
        {"a command pending",
         [this] { ReplayMgrTestAccess::SetFlags(*mgr, true, false, false, false, false, false); },
         [this] { ReplayMgrTestAccess::SetFlags(*mgr, false, false, false, false, false, false); },
         false},
        {"a random access",
         [this] { ReplayMgrTestAccess::SetFlags(*mgr, false, false, false, true, false, false); },
         [this] { ReplayMgrTestAccess::SetFlags(*mgr, false, false, false, false, false, false); },
         false},
    };
    for (const Row &row : rows) {
        row.set();
        EXPECT_FALSE(anyAllowed()) << row.name;
        EXPECT_EQ(row.canPlay, mgr->CanPlay(false)) << row.name;
        EXPECT_EQ(row.canPlay, mgr->CanGoToNextSnapshot()) << row.name;
        row.reset();
        EXPECT_TRUE(mgr->CanEndReplay()) << row.name;
    }
    // Not available: the state reads live and every predicate that asks refuses.
    ReplayMgrTestAccess::SetAvailable(*mgr, false);
    // The member still holds 2; GetState answers 0 because the manager is unavailable.
    EXPECT_EQ(0, mgr->GetState());
    EXPECT_FALSE(mgr->CanEndReplay());
    EXPECT_FALSE(mgr->CanPlay(false));
    EXPECT_FALSE(mgr->IsAtSnapshot(1));
}

TEST_F(CuiReplayMgrQueriesTest, SnapshotsAroundThePosition)
{
    ReplayMgrTestAccess::SetState(*mgr, 2);
    struct Row {
        double position;
        // The entry asked about, which may be a marker: uid 3 at position 5 counts as being there.
        // Position 3 lies between entries, so uid 1 is no longer a match.
        int atUid;
        bool at;
        bool next;
        bool previous;
    } rows[] = {
        {0, 1, true, true, false},
        {3, 1, false, true, true},
        {5, 3, true, true, true},
        {10, 2, true, false, true},
    };
    for (const Row &row : rows) {
        recording->SetPosition(row.position);
        EXPECT_EQ(row.at, mgr->IsAtSnapshot(row.atUid)) << row.position;
        EXPECT_EQ(row.next, mgr->CanGoToNextSnapshot()) << row.position;
        EXPECT_EQ(row.previous, mgr->CanGoToPreviousSnapshot()) << row.position;
    }
}

// The two setters differ on purpose in the table: SetCommandPending emits only when the value
// changes, SetBusyFlag on every call, even with the same value.
TEST_F(CuiReplayMgrQueriesTest, TheSettersEmitAsTheyShould)
{
    struct Step {
        std::function<void()> call;
        // The running total after the step, not the number of signals it adds.
        int changes;
    } steps[] = {
        {[this] { mgr->SetCommandPending(true); }, 1},
        {[this] { mgr->SetCommandPending(true); }, 1},
        {[this] { mgr->SetCommandPending(false); }, 2},
        {[this] { mgr->SetBusyFlag(true); }, 3},
        {[this] { mgr->SetBusyFlag(true); }, 4},
    };
    for (const Step &step : steps) {
        step.call();
        EXPECT_EQ(step.changes, changes);
    }
    EXPECT_TRUE(mgr->GetBusyFlag());
    int a = 0, b = 0;
    mgr->optionAChanged.connect([&] { a++; });
    mgr->optionBChanged.connect([&] { b++; });
    mgr->SetOptionA(true);
    mgr->SetOptionA(true);
    mgr->SetOptionB(false);
    // Setting option A to the value it already has still emits, hence 2.
    EXPECT_EQ(2, a);
    EXPECT_EQ(1, b);
    EXPECT_TRUE(mgr->GetOptionA());
    EXPECT_FALSE(mgr->GetOptionB());
    ReplayMgrTestAccess::SetAvailable(*mgr, false);
    // The option was set to true above, but an unavailable manager reads it as false.
    EXPECT_FALSE(mgr->GetOptionA());
    // Still the total of the steps: the option setters have signals of their own and do not emit
    // changed.
    EXPECT_EQ(4, changes);
}

// The number is one above the larger of the recording count and the highest "Recording N" in the
// tree. With 2 recordings, "Recording 3" gives 4, while "Recording 1" gives 3. Names with another
// prefix or without a number do not count.
TEST_F(CuiReplayMgrQueriesTest, NewRecordingNamesFollowTheTreeAndTheRecordingCount)
{
    struct Row {
        int recordings;
        std::vector<const char *> names;
        const char *expected;
    } rows[] = {
        {2, {"Recording 3"}, "Recording 4"},
        {1, {}, "Recording 2"},
        {1, {"Recording 7", "Recording x", "Snapshot 9"}, "Recording 8"},
        {2, {"Recording 1"}, "Recording 3"},
    };
    for (const Row &row : rows) {
        // The tree built below holds this object's address, so the tree has to be removed from the
        // VM before the end of the iteration.
        ombrix::test::FakeSnapshotTree backEnd;
        int uid = 1;
        for (const char *name : row.names) {
            ombrix::test::FakeSnapshotData d;
            d.uid = uid++;
            d.displayName = name;
            backEnd.records.push_back(d);
        }
        vm->SetSnapshotTree(std::make_unique<cui::SnapshotTree>(vm.get(), &backEnd));
        // The fixture or the previous iteration has left one recording, "session", so a row of two
        // needs just one more.
        if (row.recordings == 2) {
            ReplayMgrTestAccess::AddActive(*mgr, "second", new cui::Recording(vm.get()));
        }
        EXPECT_STREQ(row.expected, mgr->NewRecordingName().c_str());
        vm->SetSnapshotTree(nullptr);
        // Back to a single recording for the next row. It can be empty, as only the count matters
        // here.
        mgr->ClearRecordings();
        ReplayMgrTestAccess::AddActive(*mgr, "session", new cui::Recording(vm.get()));
    }
}

// Fractions are cut off, not rounded: 3725.9 is 3600 + 120 + 5.9 and gives 01:02:05. Negative
// values and NaN give zero, and anything past 359999 stays at 99:59:59. The limits have to be
// applied before a conversion to an integer, which is undefined for values such as 1e300.
TEST(CuiReplayMgrTextsTest, FormatTime)
{
    struct Row {
        double seconds;
        const char *text;
    } rows[] = {
        {3725.9, "01:02:05"}, {59.99, "00:00:59"}, {0, "00:00:00"},         {-1, "00:00:00"},
        {-1e300, "00:00:00"}, {NAN, "00:00:00"},   {-INFINITY, "00:00:00"}, {359999.5, "99:59:59"},
        {360000, "99:59:59"}, {1e300, "99:59:59"}, {INFINITY, "99:59:59"},  {86399, "23:59:59"},
    };
    for (const Row &row : rows) {
        EXPECT_STREQ(row.text, ReplayMgr::FormatTime(row.seconds).c_str()) << row.seconds;
    }
}

// Only whole units are shown, so 119 minutes is still "1 hour" and 1439 is "23 hours". From 1440
// up the text stays at "1 day", however large the value.
TEST(CuiReplayMgrTextsTest, RollingTimeText)
{
    struct Row {
        unsigned minutes;
        const char *text;
    } rows[] = {
        {0, "0 min"},    {59, "59 min"},   {60, "1 hour"},
        {119, "1 hour"}, {120, "2 hours"}, {1439, "23 hours"},
        {1440, "1 day"}, {10000, "1 day"}, {UINT_MAX, "1 day"},
    };
    for (const Row &row : rows) {
        EXPECT_STREQ(row.text, ReplayMgr::GetRollingTimeText(row.minutes).c_str()) << row.minutes;
    }
}

}  // namespace
