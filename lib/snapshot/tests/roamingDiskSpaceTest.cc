// The disk-space watch of a roaming VM with scripted free space, time and answers, and the
// drive speed test on a real folder.
#include <stdlib.h>

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary.h"
#include "logCapture.h"
#include "msg.h"
#include "preference.h"
#include "roamingDiskSpace.h"
#include "testSupport.h"
#include "vmBundle.h"

using ombrix::test::LogCapture;
using ombrix::test::TempDir;
using snaptest::TypeOf;

namespace {

const uint64 MiB = 1ull << 20;

// What the host reports, in the order the watch asks.
struct Script {
    std::deque<uint64> free;
    uint64 lastFree = 0;
    int64 seconds = 1000;
    VmTimeType timer = 0;
    VmTimeType timerStep = 0;
    std::deque<int> answers;
    std::vector<std::string> asked;
    std::vector<std::string> posted;
};
Script *script = NULL;

uint64 FakeFree(const char *, Bool)
{
    if (!script->free.empty()) {
        script->lastFree = script->free.front();
        script->free.pop_front();
    }
    return script->lastFree;
}

int64 FakeSeconds()
{
    return script->seconds += 10;
}

VmTimeType FakeTimer()
{
    return script->timer += script->timerStep;
}

int Question(char const **, int, const char *msgID, const char *)
{
    script->asked.push_back(msgID);
    if (script->answers.empty()) {
        return -1;
    }
    int a = script->answers.front();
    script->answers.pop_front();
    return a;
}

void Post(MsgSeverity, const char *msgID, const char *)
{
    script->posted.push_back(msgID);
}

class RoamingDiskSpace : public ::testing::Test {
protected:
    void SetUp() override
    {
        script = &script_;
        Snapshot_Init(FALSE);
        Preference_Init();
        Preference_SetFromString(("pref.roamingVM.cacheDir=" + cache_.path()).c_str(), TRUE);
        RoamingVMDiskSpaceSources s = {FakeFree, FakeSeconds, FakeTimer};
        RoamingVMSetDiskSpaceSources(&s);
        MsgCallback cb = {};
        cb.question = Question;
        cb.post = Post;
        Msg_GetCallback(&saved_);
        Msg_SetCallback(&cb);
    }
    void TearDown() override
    {
        Snapshot_FinishRoamingVMDiskSpaceCheck();
        Snapshot_FreeRoamingVMInfo(info_);
        RoamingVMSetDiskSpaceSources(NULL);
        Msg_SetCallback(&saved_);
        Snapshot_Exit();
        script = NULL;
    }
    // A master with sessions and a shadow with the given statistics lines.
    void make(int sessions, const std::string &stats, bool suspended = false)
    {
        std::string master =
            device_.write("vm.rux",
                          "config.version = \"8\"\nroamingVM.enabled = \"TRUE\"\n"
                          "roamingVM.cacheId = \"c1\"\nroamingVM.session.count = \"" +
                              std::to_string(sessions) + "\"\n");
        RunMkdir();
        cache_.write("c1/vm.rux",
                     "config.version = \"8\"\nroamingVM.shadow = \"TRUE\"\n"
                     "roamingVM.shadowLevel = \"2\"\nroamingVM.parent = \"" +
                         master + "\"\n" + stats);
        if (suspended) {
            cache_.write("c1/vm.vmss", "state");
        }
        // Sessions of other hosts would refuse the opening; the record is made by hand.
        info_ = (RoamingVMInfo *)calloc(1, sizeof *info_);
        info_->masterConfigPath = strdup(master.c_str());
        info_->shadowConfigPath = strdup(cache_.file("c1/vm.rux").c_str());
        info_->cacheRoot = strdup(cache_.path().c_str());
        info_->sessionIndex = -1;
    }
    void RunMkdir() { ombrix::test::RunTool("mkdir -p '" + cache_.file("c1") + "'"); }
    std::string shadowKey(const std::string &key)
    {
        Dictionary *d = Dictionary_Create();
        EXPECT_TRUE(Dictionary_Load(d, cache_.file("c1/vm.rux").c_str(), 0));
        char *v = Dict_GetString(d, "<none>", "%s", key.c_str());
        std::string out = v;
        free(v);
        Dictionary_Free(d);
        return out;
    }

    Script script_;
    TempDir device_;
    TempDir cache_;
    RoamingVMInfo *info_ = NULL;
    MsgCallback saved_ = {};
};

std::string Slot(int i, int start, int runtime, int powerOff, int suspend)
{
    std::string p = "roamingVM.diskStats" + std::to_string(i) + ".";
    return p + "start = \"" + std::to_string(start) + "\"\n" + p + "runtime = \"" +
           std::to_string(runtime) + "\"\n" + p + "powerOff = \"" + std::to_string(powerOff) +
           "\"\n" + p + "suspend = \"" + std::to_string(suspend) + "\"\n";
}

TEST_F(RoamingDiskSpace, AVMStartsOnlyWithRoomForItsStartRunAndExit)
{
    struct Case {
        const char *what;
        std::string stats;
        uint64 free;
        int sessions;
        bool suspended;
        int answer;
        uint32 expected;
        const char *message;  // asked or posted; empty: none
    } cases[] = {
        {"no statistics: 50 MiB is enough", "", 50 * MiB, 0, false, -1, 0, ""},
        {"no statistics, one byte short", "", 50 * MiB - 1, 0, false, -1, SNAPSHOTERR_MEM,
         "msg.snapshot.roamingVM.diskSpace.noSession"},
        // 10 MiB start, 1 MiB/s for a minute, the larger exit: 60 + 10 + 4 + 50 MiB.
        {"averages over the slots that recorded something",
         Slot(0, 10 * MiB, MiB, 4 * MiB, 2 * MiB) + Slot(1, 0, 0, 0, 0), 124 * MiB, 0, false, -1, 0,
         ""},
        {"a suspended session may resume", "", MiB, 1, true, -1, 0, ""},
        {"a session to end: the user says no", "", MiB, 1, false, 1, SNAPSHOTERR_MEM,
         "msg.snapshot.roamingVM.diskSpace.sessionWithSuspendCommit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        script_ = Script();
        script_.free = {c.free};
        script_.answers = {c.answer};
        Snapshot_FreeRoamingVMInfo(info_);
        make(c.sessions, c.stats, c.suspended);
        EXPECT_EQ(c.expected,
                  TypeOf(Snapshot_BeginRoamingVMDiskSpaceCheck(info_, ROAMINGVM_END_COMMIT)));
        EXPECT_EQ(c.expected == 0, RoamingVMGetDiskSpaceWatch() != NULL);
        std::vector<std::string> heard = script_.asked;
        heard.insert(heard.end(), script_.posted.begin(), script_.posted.end());
        EXPECT_EQ(std::string(c.message).empty() ? 0u : 1u, heard.size());
        if (!heard.empty()) {
            EXPECT_EQ(c.message, heard[0]);
        }
        Snapshot_FinishRoamingVMDiskSpaceCheck();
        cache_.write("c1/vm.vmss", "");
        ombrix::test::RunTool("rm -f '" + cache_.file("c1/vm.vmss") + "'");
    }
}

TEST_F(RoamingDiskSpace, ContinueAsksAgainUntilThereIsRoomAndShutDownStopsTheVM)
{
    make(1, "");
    script_.free = {100 * MiB};
    ASSERT_EQ(0u, TypeOf(Snapshot_BeginRoamingVMDiskSpaceCheck(info_, ROAMINGVM_END_COMMIT)));
    script_.free = {100 * MiB};
    Snapshot_ResetRoamingVMDiskSpaceBaseline();

    // Falling 60 MiB in 10 s puts the stop level near 300 MiB: Continue twice, then room.
    script_.free = {40 * MiB, 40 * MiB, 400 * MiB};
    script_.answers = {1, 1};
    Bool powerOff = FALSE;
    EXPECT_FALSE(Snapshot_CheckRoamingVMDiskSpace(&powerOff));
    EXPECT_EQ(2u, script_.asked.size());
    EXPECT_EQ("msg.snapshot.roamingVM.diskSpace.safeLimitCommit", script_.asked[0]);

    script_.asked.clear();
    script_.free = {10 * MiB};
    script_.answers = {0};
    EXPECT_TRUE(Snapshot_CheckRoamingVMDiskSpace(&powerOff));
    EXPECT_TRUE(powerOff);
}

TEST_F(RoamingDiskSpace, KeepingTheSessionSuspendsAndTheWarningComesBeforeTheStop)
{
    // Earlier runs used 300,000 bytes a second: the stop level is 50 MiB and ten seconds' worth
    // (at a third of that rate), the warning level 50 MiB and a hundred seconds' worth.
    make(1, Slot(0, 0, 300000, 0, 0));
    script_.free = {1000 * MiB};
    ASSERT_EQ(0u, TypeOf(Snapshot_BeginRoamingVMDiskSpaceCheck(info_, ROAMINGVM_END_KEEP)));
    script_.free = {80 * MiB};
    Snapshot_ResetRoamingVMDiskSpaceBaseline();
    EXPECT_FALSE(Snapshot_CheckRoamingVMDiskSpace(NULL));
    ASSERT_EQ(1u, script_.posted.size());
    EXPECT_EQ("msg.snapshot.roamingVM.diskSpace.warningLimitKeep", script_.posted[0]);
    EXPECT_TRUE(script_.asked.empty());
    script_.free = {1 * MiB};
    script_.answers = {0};
    Bool powerOff = TRUE;
    EXPECT_TRUE(Snapshot_CheckRoamingVMDiskSpace(&powerOff));
    EXPECT_FALSE(powerOff);
    EXPECT_EQ("msg.snapshot.roamingVM.diskSpace.safeLimitKeep", script_.asked.at(0));
}

TEST_F(RoamingDiskSpace, EachRunRecordsItsStatisticsInTheNextOfFiveSlots)
{
    make(1, "roamingVM.diskStats.oldestDiskStats = \"4\"\n");
    script_.free = {500 * MiB};
    ASSERT_EQ(0u, TypeOf(Snapshot_BeginRoamingVMDiskSpaceCheck(info_, ROAMINGVM_END_COMMIT)));
    script_.free = {480 * MiB};  // the start took 20 MiB
    Snapshot_ResetRoamingVMDiskSpaceBaseline();
    script_.free = {380 * MiB};  // 100 MiB in 10 s
    Snapshot_CheckRoamingVMDiskSpace(NULL);
    script_.free = {370 * MiB};
    Snapshot_CheckRoamingVMDiskSpace(NULL);
    script_.free = {350 * MiB};  // the power-off took 20 MiB after the check before the last
    ASSERT_EQ(0u, TypeOf(Snapshot_FinishRoamingVMDiskSpaceCheck()));
    EXPECT_EQ(nullptr, RoamingVMGetDiskSpaceWatch());
    EXPECT_EQ(std::to_string(20 * MiB), shadowKey("roamingVM.diskStats4.start"));
    EXPECT_EQ(std::to_string(10 * MiB), shadowKey("roamingVM.diskStats4.runtime"));
    EXPECT_EQ(std::to_string(30 * MiB), shadowKey("roamingVM.diskStats4.powerOff"));
    EXPECT_EQ("0", shadowKey("roamingVM.diskStats.oldestDiskStats"));
    // Without a watch there is nothing to check or record.
    EXPECT_FALSE(Snapshot_CheckRoamingVMDiskSpace(NULL));
    EXPECT_EQ(0u, TypeOf(Snapshot_FinishRoamingVMDiskSpaceCheck()));
}

TEST_F(RoamingDiskSpace, TheSpeedTestWritesAndReadsAFileItDeletes)
{
    TempDir drive;
    std::string probe = drive.file("vm.rux");
    LogCapture log;
    int kbps = 0;
    // All reading: one block is written, then read for the rest of the time.
    script_.timerStep = 1000;
    ASSERT_TRUE(Snapshot_TestDriveSpeed(probe.c_str(), 20, 100, &kbps));
    EXPECT_TRUE(log.contains("65536 bytes written"));
    EXPECT_GT(kbps, 0);
    EXPECT_EQ("", ombrix::test::RunTool("ls -A '" + drive.path() + "'"));
    // A timer that does not move: one block, and no division by zero.
    script_.timerStep = 0;
    ASSERT_TRUE(Snapshot_TestDriveSpeed(probe.c_str(), 0, 0, &kbps));
    EXPECT_EQ(64000, kbps);

    // 64 KiB per simulated second is slow; per 10 ms it is fast.
    script_.timerStep = 1000000;
    EXPECT_FALSE(Snapshot_RoamingVMDriveIsFast(probe.c_str(), FALSE));
    script_.timerStep = 10000;
    EXPECT_TRUE(Snapshot_RoamingVMDriveIsFast(probe.c_str(), FALSE));
    EXPECT_FALSE(Snapshot_TestDriveSpeed(drive.file("missing/vm.rux").c_str(), 10, 0, &kbps));
}

}  // namespace
