// The power and status back-ends and the VM progresses against a real VM process (the stand-in
// peers/rux), started and mounted by the host services and driven through their VM commands.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiRunningVMFixture.h"
#include "cuiProgressMgr.h"
#include "cuiProgressVMBackgroundJobDUDO.h"
#include "cuiProgressVMStatusDUDO.h"
#include "cuiVM.h"
#include "cuiVMPowerDUDO.h"
#include "cuiVMStatusDUDO.h"
#include "hostinfo.h"
#include "logCapture.h"
#include "testSupport.h"

namespace {

using cui::progress::ProgressVMBackgroundJobDUDO;
using cui::progress::ProgressVMStatusDUDO;

// Checks what the UI's back-ends and progresses make of the nodes a VM process writes, and that
// their requests reach that process. A test first has the VM managed with switches that tell the
// process what to report, then powers it on and builds the back-ends it needs. Answers arrive only
// while the loop runs, so nearly every step is followed by a RunUntil on a slot, a node or a log
// line. Expectations compare the objects with the tree and with the VM's own log. The status
// back-end holds a plain pointer to the VM object, which therefore has to be made first and
// destroyed last.
class CuiVMPeerTest : public CuiRunningVMTest {
protected:
    void SetUp() override
    {
        // Writing to a socket whose other end has gone then returns an error instead of killing
        // the test process, which matters when a VM process ends during a test.
        signal(SIGPIPE, SIG_IGN);
        CuiRunningVMTest::SetUp();
    }
    void TearDown() override
    {
        // The back-ends go before the VM object that status points to, and all of them before the
        // base fixture takes down what they were built on.
        status.reset();
        power.reset();
        vm.reset();
        CuiRunningVMTest::TearDown();
    }

    // The VM managed by the host services with its process's switches, and the UI's VM.
    void Manage(const std::vector<std::string> &switches, const std::string &cfgLines = "")
    {
        ManageVM(switches, cfgLines);
        vm = std::make_unique<cui::VM>(vmRoot.c_str());
    }
    void RunVM(const std::vector<std::string> &switches)
    {
        Manage(switches);
        PowerOn();
    }
    // A power operation through the back-end, waited for.
    void PowerOp(int op)
    {
        bool done = false;
        bool aborted = false;
        power->DoPowerOp(
            op, cui::VMPower::OPTION_HARD, false, [&](bool, const cui::Error &) { aborted = true; },
            [&] { done = true; });
        // The wait ends on an abort as well, so a refused operation is reported by the next check,
        // with its number.
        ASSERT_TRUE(RunUntil([&] { return done || aborted; }));
        ASSERT_TRUE(done) << op;
    }
    void BuildPower() { power = std::make_unique<cui::VMPowerDUDO>(root, vmRoot.c_str()); }
    // Needs Manage or RunVM first, since it passes on the VM object; BuildPower needs only the
    // path.
    void BuildStatus() { status = std::make_unique<cui::VMStatusDUDO>(root, vm.get()); }
    std::unique_ptr<cui::VM> vm;
    std::unique_ptr<cui::VMPowerDUDO> power;
    std::unique_ptr<cui::VMStatusDUDO> status;
};

// The VM process also writes an execution-state text outside the four: the schema refuses it,
// so what reaches the watch is the last reported state.
TEST_F(CuiVMPeerTest, ARunningVMIsOnAtConstructionWithOneLogLine)
{
    RunVM({"ombrix.test.execState=halted"});
    // Capturing starts before the back-end is built, because the line looked for is written during
    // construction.
    ombrix::test::LogCapture log;
    BuildPower();
    EXPECT_EQ(cui::VMPower::STATE_ON, power->GetState());
    EXPECT_FALSE(power->IsChanging());
    EXPECT_EQ(1u, log.count("Setting power state poweredOn (reported)\n"));
    // Counting the shared beginning of such lines as well shows that no second state was logged
    // beside the reported one.
    EXPECT_EQ(1u, log.count("Setting power state"));
    int changes = 0;
    power->stateChanged.connect([&] { changes++; });
    // The process logs the result of its write, so this line means that the refused write has
    // already happened and the state can be checked after it.
    ASSERT_TRUE(RunUntil([&] { return LoggedStart("execution state halted: "); }));
    EXPECT_FALSE(Logged("execution state halted: " + std::string(Dudo_GetErrorText(DUDO_S_OK))));
    EXPECT_EQ("poweredOn", Get(vmRoot + "rux/execState/val"));
    EXPECT_EQ(cui::VMPower::STATE_ON, power->GetState());
    EXPECT_EQ(0, changes);
}

TEST_F(CuiVMPeerTest, RunningThenBusyThenStoppedGivesOneProgress)
{
    // The parts of the switch come back below as 40 percent, a progress that can be cancelled, and
    // the text "Working".
    Manage({"ombrix.test.busy=40:1:Working"});
    BuildPower();
    BuildStatus();
    cui::progress::ProgressMgr *mgr = vm->GetProgressMgr();
    int added = 0;
    mgr->progressAdded.connect([&](cui::progress::Progress::Ref) { added++; });
    EXPECT_EQ(cui::VMStatus::STATE_STOPPED, status->GetState());
    PowerOp(cui::VMPower::OP_POWER_ON);
    ASSERT_TRUE(Logged("status running: " + std::string(Dudo_GetErrorText(DUDO_S_OK))));
    ASSERT_TRUE(RunUntil([&] { return added == 1; }));
    cui::progress::Progress::Ref busy = mgr->GetProgresses().front();
    EXPECT_TRUE(busy->IsBlocking());
    ASSERT_TRUE(RunUntil([&] { return busy->GetText() == "Working"; }));
    EXPECT_EQ(40, busy->GetPercent());
    EXPECT_TRUE(busy->IsCancellable());
    int finished = 0;
    busy->finished.connect([&] { finished++; });
    // Powering off ends the busy spell without a cancel. The progress must finish once and leave
    // the manager's list, and added still at 1 shows that no second progress was made on the way.
    PowerOp(cui::VMPower::OP_POWER_OFF);
    ASSERT_TRUE(RunUntil([&] { return finished == 1; }));
    ASSERT_TRUE(RunUntil([&] { return status->GetState() == cui::VMStatus::STATE_STOPPED; }));
    EXPECT_EQ(1, added);
    EXPECT_TRUE(mgr->GetProgresses().empty());
}

TEST_F(CuiVMPeerTest, ACancelledBusySpellEndsInTheVMProcess)
{
    RunVM({"ombrix.test.busy=10:1:Reverting"});
    // The progress reads its percentage while it is constructed, so the VM has to be busy by then.
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "status") == "busy"; }));
    ProgressVMStatusDUDO::Ref p(new ProgressVMStatusDUDO(vmRoot.c_str()));
    EXPECT_EQ(10, p->GetPercent());
    std::string reported;
    p->errorReported.connect([&](const utf::string &text) { reported = text.c_str(); });
    p->Cancel();
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "status") == "running"; }));
    // The log line shows that the process ended the spell because of the cancel, and not by
    // itself.
    EXPECT_TRUE(LoggedStart("busy cancelled: "));
    EXPECT_EQ("", reported);
    // The test made this progress itself, with no progress manager, so it also finishes it.
    p->Finish();
}

// The cancel is committed once the VM process has ended the busy spell, before the progress
// heard of it.
TEST_F(CuiVMPeerTest, ACancelAfterTheBusySpellEndedIsTooLate)
{
    RunVM({"ombrix.test.busy=10:1:Reverting"});
    BuildPower();
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "status") == "busy"; }));
    ProgressVMStatusDUDO::Ref p(new ProgressVMStatusDUDO(vmRoot.c_str()));
    std::string reported;
    p->errorReported.connect([&](const utf::string &text) { reported = text.c_str(); });
    // Both slots are empty: the outcome is awaited on the status node instead.
    power->DoPowerOp(cui::VMPower::OP_POWER_OFF, cui::VMPower::OPTION_HARD, false, {}, {});
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "status") == "stopped"; }));
    p->Cancel();
    // The cancel's failure is not returned by Cancel; it comes later through the signal, while the
    // loop runs.
    ASSERT_TRUE(RunUntil([&] { return !reported.empty(); }));
    EXPECT_EQ("The operation completed before you cancelled it.", reported);
    EXPECT_FALSE(LoggedStart("busy cancelled: "));
    p->Finish();
}

TEST_F(CuiVMPeerTest, ABackgroundJobShowsZeroAndEndsOnceWhenTheVMProcessDropsIt)
{
    RunVM({"ombrix.test.job1=-1:1:Shrinking"});
    const std::string job = vmRoot + "rux/backgroundJob/#1/";
    // The text is there once the process has written the job, so the progress is built on an
    // existing element.
    ASSERT_TRUE(RunUntil([&] { return Get(job + "text") == "Shrinking"; }));
    ProgressVMBackgroundJobDUDO::Ref p(new ProgressVMBackgroundJobDUDO(job.c_str()));
    // The job reports -1 as its percentage, which is shown as 0.
    EXPECT_EQ(0, p->GetPercent());
    EXPECT_TRUE(p->IsCancellable());
    int finished = 0;
    p->finished.connect([&] { finished++; });
    p->Cancel();
    ASSERT_TRUE(RunUntil([&] { return finished == 1; }));
    EXPECT_TRUE(LoggedStart("job "));
    // The job is gone by now. A second cancel must not end the progress again, and the loop passes
    // give a late signal time to arrive before the count is read.
    p->Cancel();
    AwaitLoopPasses();
    EXPECT_EQ(1, finished);
}

TEST_F(CuiVMPeerTest, ConnectionsEndWithTheLocalOwnerAndFutureTimesAreNoTime)
{
    // An hour back, or as far as a machine up for less allows.
    int minutes = ombrix::test::UpTimeMinutesBack(Hostinfo_SystemUpTime(), 60);
    // The first connection began minutes * 60 seconds ago, 3600 for a full hour, and leaves its
    // last part empty. The second one's -3600 puts its start an hour ahead.
    RunVM({"ombrix.test.connection1=ann:192.0.2.1::" + std::to_string(minutes * 60) + ":",
           "ombrix.test.connection2=bob:192.0.2.2:vncport:-3600:0",
           "ombrix.test.localMksOwner=console"});
    BuildStatus();
    std::vector<cui::VMStatus::Connection> list = status->GetConnections();
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ("ann", std::string(list[0].user.c_str()));
    EXPECT_EQ("192.0.2.1", std::string(list[0].address.c_str()));
    // Only the beginning of the duration is compared, because the seconds go on counting while the
    // test runs.
    EXPECT_EQ(0u, std::string(list[0].connectedFor.c_str())
                      .find(ombrix::test::DurationPrefixOfMinutes(minutes)));
    // With the last part of the switch left empty, the idle time equals the connected time.
    EXPECT_EQ(list[0].connectedFor, list[0].idleFor);
    EXPECT_EQ("bob", std::string(list[1].user.c_str()));
    // A start in the future is shown as zero and not as a negative duration.
    EXPECT_EQ("0:00:00", std::string(list[1].connectedFor.c_str()));
    EXPECT_EQ("0:00:00", std::string(list[1].idleFor.c_str()));
    EXPECT_EQ("Local user", std::string(list[2].user.c_str()));
    EXPECT_TRUE(list[2].connectedFor.empty() && list[2].idleFor.empty());
}

// The host services take only a whole configuration in "setCfgState": the three options
// alone are refused, the refusal reaches the abort slot as a failure, and the file keeps its
// values. The file is not encrypted.
// The options of a VM that is off go out with the rest of its configuration, which the host
// services require; only the three options change.
TEST_F(CuiVMPeerTest, PowerOptionsReachTheFileAndKeepTheRestOfTheConfiguration)
{
    Manage({}, "gui.exitAtPowerOff = \"TRUE\"\nmemsize = \"512\"\n");
    const std::string opt = vmRoot + "rux/cfgState/val/opt/";
    // Shows that the TRUE in the file was read, so the 0 expected later is a real change.
    ASSERT_EQ("1", Get(opt + "exitAtPowerOff"));
    BuildPower();
    bool done = false;
    bool aborted = false;
    std::string text;
    power->SetPowerOptions(
        [&](bool, const cui::Error &e) {
            aborted = true;
            text = e.what();
        },
        [&] { done = true; });
    ASSERT_TRUE(RunUntil([&] { return done || aborted; }));
    EXPECT_TRUE(done) << text;
    EXPECT_EQ("0", Get(opt + "exitAtPowerOff"));
    EXPECT_FALSE(FileHasLine(cfgPath, "gui.exitAtPowerOff = \"TRUE\""));
    EXPECT_TRUE(FileHasLine(cfgPath, "memsize = \"512\""));
}

TEST_F(CuiVMPeerTest, TheSuspendScreenshotIsReadFromTheHostServices)
{
    RunVM({"ombrix.test.suspendScreen=SCREEN-BYTES"});
    BuildPower();
    PowerOp(cui::VMPower::OP_SUSPEND);
    ASSERT_TRUE(RunUntil([&] { return power->GetState() == cui::VMPower::STATE_SUSPENDED; }));
    // Offline follows the suspended state, so the screenshot is asked for only after both have
    // been seen.
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }));
    bool done = false;
    std::vector<cui::Screenshot> shots;
    power->GetScreenshot([&](bool, const cui::Error &e) { FAIL() << e.what(); },
                         [&](const std::vector<cui::Screenshot> &s) {
                             shots = s;
                             done = true;
                         });
    ASSERT_TRUE(RunUntil([&] { return done; }));
    ASSERT_EQ(1u, shots.size());
    EXPECT_EQ("SCREEN-BYTES", std::string(shots[0].data.begin(), shots[0].data.end()));
}

TEST_F(CuiVMPeerTest, AVMNeverSuspendedHasAnEmptyScreenshotList)
{
    Manage({});
    BuildPower();
    bool done = false;
    // Starts with one element, so an empty list at the end can only have come from the slot.
    std::vector<cui::Screenshot> shots(1);
    power->GetScreenshot([&](bool, const cui::Error &e) { FAIL() << e.what(); },
                         [&](const std::vector<cui::Screenshot> &s) {
                             shots = s;
                             done = true;
                         });
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_TRUE(shots.empty());
}

}  // namespace
