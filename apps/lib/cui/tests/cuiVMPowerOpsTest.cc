// A VM's power operations end to end over the host services and the VM process stand-in:
// the questions each operation asks (answered through the test dialog manager), the order of
// the preparations, team members, firmware power-on and a VM process that dies on the way.
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "castrelError.h"
#include "cuiFeatures.h"
#include "cuiMks.h"
#include "cuiMovie.h"
#include "cuiReplayMgr.h"
#include "cuiReplayMgrTestAccess.h"
#include "cuiTeamMgr.h"
#include "cuiTestSeamworkMgr.h"
#include "cuiText.h"
#include "cuiVMObjectFixture.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "productState.h"

namespace {

using cui::VMPower;

// What a caller heard: each count must end at most 1.
struct Heard {
    int done = 0;
    int aborted = 0;
    bool cancelled = false;
    std::string error;
    int code = 0;  // of an automation error

    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborted++;
            cancelled = c;
            error = e.what();
            auto *automation = dynamic_cast<const castrel::Error *>(&e);
            code = automation != nullptr ? automation->GetCode() : 0;
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { done++; };
    }
    bool Ended() const { return done + aborted > 0; }
};

std::string Localised(const char *message)
{
    return cui::GetLocalString(message).c_str();
}

const char kPowerOffHard[] =
    "@&!*@*@(msg.cui.VM.stateChange.powerOffGuestOS)Please check that you have shut down your "
    "guest operating system before powering off.\n\nAre you sure you want to power off the "
    "virtual machine \"%s\"?";
const char kPowerOffSoft[] =
    "@&!*@*@(msg.cui.VM.stateChange.powerOffGuestOS.soft)Are you sure you want to shut down "
    "the guest operating system for \"%s\"?";
const char kPowerOffMovie[] =
    "@&!*@*@(msg.cui.VM.stateChange.powerOffGuestOS.movie)Are you sure you want to power off "
    "the virtual machine \"%s\" and stop the current movie capture?";
const char kReset[] =
    "@&!*@*@(msg.cui.VM.stateChange.reset)Are you sure you want to reset the virtual machine "
    "\"%s\"?";
const char kRestart[] =
    "@&!*@*@(msg.cui.VM.stateChange.reset.soft)Are you sure you want to restart the guest "
    "operating system for \"%s\"?";
const char kResetRecording[] =
    "@&!*@*@(msg.cui.VM.stateChange.reset.recording)Are you sure you want to reset the virtual "
    "machine \"%s\" and stop the current recording?";
const char kResetMovie[] =
    "@&!*@*@(msg.cui.VM.stateChange.resetWithMovie)Are you sure you want to reset the virtual "
    "machine \"%s\" and stop the current movie capture?";
const char kConnectedUsers[] =
    "@&!*@*@(msg.cui.VM.onPowerOffConfirmed.connectedUsers)Other users are currently connected "
    "to the virtual machine \"%s\". The virtual machine sessions for these users will be closed "
    "if you choose to power off or to suspend this virtual machine.";
const char kCancelled[] = "@&!*@*@(msg.cui.cancelled)Operation cancelled";

const char kMissingDisk[] =
    "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"gone.vmdk\"\n";
const char kTeamMember[] = "inVMTeam = \"TRUE\"\n";
// Connected a second ago: any machine has been up that long.
const char kConnection[] = "ombrix.test.connection1=ann:192.0.2.1::1:";
const char kConnection2[] = "ombrix.test.connection2=bob:192.0.2.2::1:";

// A VM whose front end runs Seamwork mode as the test says.
class SeamworkVM : public cui::VM {
public:
    using cui::VM::VM;
    cui::SeamworkMgr *GetSeamworkMgr() override { return &seamwork; }
    ombrix::test::TestSeamworkMgr seamwork{this};
};

// A team manager with no team open.
class NoTeams : public cui::TeamMgr {
public:
    cui::Team *CreateTeam(const utf::string &, cui::Host *, cui::DlgMgr *) override
    {
        return nullptr;
    }
};

class CuiVMPowerOpsTest : public CuiVMObjectTest {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        CuiVMObjectTest::SetUp();
    }
    void TearDown() override
    {
        movie = nullptr;
        mks.reset();
        vm.reset();
        cui::SetTeamMgr(nullptr);
        CuiVMObjectTest::TearDown();
    }
    // Each VM of a test is a new one.
    void Manage(const std::vector<std::string> &switches, const std::string &cfg = "")
    {
        const std::string name = "vm" + std::to_string(++vms);
        cfgPath =
            home.dir().write("vms/" + name + "/" + name + ".rux", "config.version = \"8\"\n" + cfg);
        logPath = home.path() + "/vms/" + name + "/ombrix.log";
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        ASSERT_EQ(DUDO_S_OK, SetVMSwitches(cfgPath, switches));
    }
    void Start(const std::vector<std::string> &switches, const std::string &cfg = "",
               bool running = true)
    {
        ASSERT_NO_FATAL_FAILURE(Manage(switches, cfg));
        if (running) {
            ASSERT_NO_FATAL_FAILURE(PowerOn());
        }
        Open();
    }
    // message has one "%s" for the VM's name.
    std::string Named(const char *message)
    {
        return cui::Format(cui::GetLocalString(message).c_str(), vm->GetStatus()->GetName().c_str())
            .c_str();
    }
    std::string ExecState() { return Get(vmRoot + "rux/execState/val"); }
    // Runs op and waits for its caller to hear, answering every question with choice.
    void Run(int op, int option, Heard &heard)
    {
        vm->PowerOp(op, option, heard.Abort(), heard.Done());
        ASSERT_TRUE(RunUntil([&] { return heard.Ended(); })) << op;
        AwaitLoopPasses();
        EXPECT_EQ(1, heard.done + heard.aborted) << op;
    }
    // Waits for the question number i and returns it.
    ombrix::test::TestDlg *Question(size_t i)
    {
        if (!RunUntil([&] { return dialogs.dialogs().size() > i; })) {
            return nullptr;
        }
        return &dialogs.dialog(i);
    }
    int CountLines(const std::string &start)
    {
        int count = 0;
        for (const std::string &line : ReadLines(logPath)) {
            count += line.compare(0, start.size(), start) == 0;
        }
        return count;
    }
    int LineOf(const std::string &start)
    {
        int i = 0;
        for (const std::string &line : ReadLines(logPath)) {
            if (line.compare(0, start.size(), start) == 0) {
                return i;
            }
            i++;
        }
        return -1;
    }
    void Suppressed(const char *key)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/user/hintsState/val/hint/#1/id", key));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/user/hintsState/val/hint/#1/enabled", "0"));
    }
    // A movie the console is capturing, owned by the VM.
    void Capture()
    {
        mks = std::make_unique<cui::MKS>(nullptr, vm.get());
        movie = new cui::Movie((home.path() + "/vms/vm1/take.avi").c_str(), mks.get(),
                               cui::MovieQualityLow, false);
        Heard started;
        movie->StartRecording(started.Abort());
        ASSERT_TRUE(RunUntil([&] { return movie->GetState() == cui::MovieStateRecording; }));
        vm->SetMovie(movie);
    }
    int ProcessId()
    {
        int pid = 0, parent = 0, session = 0;
        for (const std::string &line : ReadLines(logPath)) {
            sscanf(line.c_str(), "process %d parent %d session %d", &pid, &parent, &session);
        }
        return pid;
    }

    std::unique_ptr<cui::MKS> mks;
    cui::Movie *movie = nullptr;
    int vms = 0;
};

TEST_F(CuiVMPowerOpsTest, APowerOnCarriesTheStartPausedFlagOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start({}, "", false));
    const std::string started = "started for " + cfgPath;
    vm->SetStartPaused(true);
    Heard on;
    ASSERT_NO_FATAL_FAILURE(Run(VMPower::OP_POWER_ON, 2, on));
    EXPECT_EQ(1, on.done) << on.error;
    EXPECT_TRUE(Logged(started + " (paused)"));
    EXPECT_FALSE(vm->GetStartPaused());
    EXPECT_TRUE(dialogs.dialogs().empty());

    // Used up by a power off: the next power-on starts running.
    vm->SetStartPaused(true);
    Heard off;
    vm->PowerOp(VMPower::OP_POWER_OFF, 0, off.Abort(), off.Done());
    ASSERT_NE(nullptr, Question(0));
    ASSERT_TRUE(dialogs.Answer(0, 0));
    ASSERT_TRUE(RunUntil([&] { return ExecState() == "poweredOff"; }));
    EXPECT_FALSE(vm->GetStartPaused());
    // The next process starts once the host services have let go of this one.
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }));
    Heard again;
    ASSERT_NO_FATAL_FAILURE(Run(VMPower::OP_POWER_ON, 2, again));
    EXPECT_EQ(1, again.done) << again.error;
    EXPECT_TRUE(Logged(started));
}

// The missing-file check comes before the back-end: cancelling it powers nothing on. A VM of
// a remote server has no such check and powers on.
TEST_F(CuiVMPowerOpsTest, AMissingDiskIsAskedForBeforeALocalPowerOn)
{
    ASSERT_NO_FATAL_FAILURE(Manage({}, kMissingDisk));
    for (bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote" : "local");
        Open(remote ? &serverCnx : nullptr);
        size_t first = dialogs.dialogs().size();
        dialogs.Script({{1}});
        Heard heard;
        ASSERT_NO_FATAL_FAILURE(Run(VMPower::OP_POWER_ON, 0, heard));
        if (remote) {
            EXPECT_EQ(1, heard.done) << heard.error;
            EXPECT_EQ(first, dialogs.dialogs().size());
            EXPECT_EQ("poweredOn", ExecState());
        } else {
            EXPECT_EQ(1, heard.aborted);
            EXPECT_TRUE(heard.cancelled);
            ASSERT_EQ(first + 1, dialogs.dialogs().size());
            EXPECT_NE(std::string::npos,
                      std::string(dialogs.dialog(first).text.c_str()).find("gone.vmdk"));
            EXPECT_EQ("poweredOff", ExecState());
            EXPECT_FALSE(Logged("started for " + cfgPath));
        }
        vm.reset();
    }
}

TEST_F(CuiVMPowerOpsTest, APowerOffAsksInTheWordingOfItsOption)
{
    ASSERT_NO_FATAL_FAILURE(Start({}, "powerType.powerOff = \"soft\"\n"));
    struct Case {
        int option;
        const char *text;
        const char *key;
        const char *button;
    } cases[] = {
        {0, kPowerOffHard, "vmui.poweroff", "Power Off"},
        {1, kPowerOffSoft, "vmui.poweroff.soft", "Shut Down"},
        {2, kPowerOffSoft, "vmui.poweroff.soft", "Shut Down"},  // as configured
        {3, kPowerOffHard, "vmui.poweroff", "Power Off"},       // the opposite
    };
    size_t i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        Heard heard;
        vm->PowerOp(VMPower::OP_POWER_OFF, c.option, heard.Abort(), heard.Done());
        ombrix::test::TestDlg *q = Question(i);
        ASSERT_NE(nullptr, q);
        EXPECT_EQ("squestion", q->kind);  // a hint key makes it suppressible
        EXPECT_EQ(Named(c.text), q->text.c_str());
        EXPECT_EQ((std::vector<utf::string>{c.button, "Cancel"}), q->labels);
        EXPECT_EQ(0, q->defaultIndex);
        EXPECT_EQ(1, q->buttons.escapeChoice);
        ASSERT_TRUE(dialogs.Escape(i++));
        ASSERT_TRUE(RunUntil([&] { return heard.Ended(); }));
        EXPECT_EQ(1, heard.aborted);
        EXPECT_TRUE(heard.cancelled);
        EXPECT_EQ(Localised(kCancelled), heard.error);
    }
    EXPECT_EQ("poweredOn", ExecState());
    EXPECT_FALSE(LoggedStart("power request poweredOff"));

    // Suppressed by the user: no question.
    ASSERT_NO_FATAL_FAILURE(Suppressed("vmui.poweroff"));
    Heard off;
    ASSERT_NO_FATAL_FAILURE(Run(VMPower::OP_POWER_OFF, 0, off));
    EXPECT_EQ(1, off.done) << off.error;
    EXPECT_EQ(i, dialogs.dialogs().size());
    EXPECT_EQ("poweredOff", ExecState());
}

TEST_F(CuiVMPowerOpsTest, SuspendAndFastSuspendAskNothing)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    Heard heard;
    ASSERT_NO_FATAL_FAILURE(Run(VMPower::OP_SUSPEND, 0, heard));
    EXPECT_EQ(1, heard.done) << heard.error;
    EXPECT_TRUE(dialogs.dialogs().empty());
    EXPECT_TRUE(Logged("power request suspended"));
}

TEST_F(CuiVMPowerOpsTest, AResetAsksAsItsCaseWants)
{
    ASSERT_NO_FATAL_FAILURE(Start({}, "powerType.reset = \"soft\"\n"));
    struct Case {
        const char *name;
        int option;
        bool confirm;
        const char *text;  // null: no question
        const char *key;
        const char *button;
    } cases[] = {
        {"unconfirmed", 0, false, nullptr, nullptr, nullptr},
        {"hard", 0, true, kReset, "vmui.reset", "Reset"},
        {"as configured", 2, true, kRestart, "vmui.restart", "Restart"},
    };
    int resets = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t first = dialogs.dialogs().size();
        Heard heard;
        vm->Reset(c.option, c.confirm, heard.Abort(), heard.Done());
        if (c.text != nullptr) {
            ombrix::test::TestDlg *q = Question(first);
            ASSERT_NE(nullptr, q);
            EXPECT_EQ("squestion", q->kind);
            EXPECT_EQ(Named(c.text), q->text.c_str());
            EXPECT_EQ((std::vector<utf::string>{c.button, "Cancel"}), q->labels);
            ASSERT_TRUE(dialogs.Answer(first, 0));
        }
        ASSERT_TRUE(RunUntil([&] { return heard.Ended(); }));
        EXPECT_EQ(1, heard.done) << heard.error;
        resets++;
        ASSERT_TRUE(
            RunUntil([&] { return CountLines("power request poweredOff (reset)") == resets; }));
        EXPECT_EQ(first + (c.text != nullptr), dialogs.dialogs().size());
    }
}

// Record/replay is on: a busy replay manager refuses the reset (its caller is not told of a
// reset that did not happen); a recording asks first; a replay is ended unasked, then the VM
// is reset.
TEST_F(CuiVMPowerOpsTest, AResetMeetsTheReplayManager)
{
    cui::Features::Get().recordReplay = true;
    ASSERT_NO_FATAL_FAILURE(Start({}));
    cui::ReplayMgr *replay = vm->GetReplayMgr();
    ASSERT_NE(nullptr, replay);

    replay->SetCommandPending(true);
    Heard busy;
    vm->Reset(0, true, busy.Abort(), busy.Done());
    EXPECT_EQ(1, busy.aborted);
    EXPECT_FALSE(busy.cancelled);
    EXPECT_NE(std::string::npos, busy.error.find("record or replay"));
    EXPECT_TRUE(dialogs.dialogs().empty());
    replay->SetCommandPending(false);

    cui::ReplayMgrStateTestAccess::SetState(*replay, cui::ReplayMgr::STATE_RECORDING);
    Heard recording;
    vm->Reset(0, false, recording.Abort(), recording.Done());
    ombrix::test::TestDlg *q = Question(0);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(Named(kResetRecording), q->text.c_str());
    ASSERT_TRUE(dialogs.Answer(0, 1));
    ASSERT_TRUE(RunUntil([&] { return recording.Ended(); }));
    EXPECT_TRUE(recording.cancelled);
    EXPECT_FALSE(LoggedStart("power request poweredOff (reset)"));

    cui::ReplayMgrStateTestAccess::SetState(*replay, cui::ReplayMgr::STATE_REPLAYING);
    Heard replaying;
    vm->Reset(0, true, replaying.Abort(), replaying.Done());
    ASSERT_TRUE(RunUntil([&] { return replaying.Ended(); }));
    EXPECT_EQ(1, replaying.done) << replaying.error;
    EXPECT_EQ(1u, dialogs.dialogs().size());
    EXPECT_TRUE(RunUntil([&] { return LoggedStart("power request poweredOff (reset)"); }));
    cui::ReplayMgrStateTestAccess::SetState(*replay, cui::ReplayMgr::STATE_LIVE);
}

// A capture is ended before the power-off starts; a reset asks about it even unconfirmed.
TEST_F(CuiVMPowerOpsTest, AMovieCaptureEndsBeforeThePowerOff)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    ASSERT_NO_FATAL_FAILURE(Capture());
    Heard reset;
    vm->Reset(0, false, reset.Abort(), reset.Done());
    ombrix::test::TestDlg *q = Question(0);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(Named(kResetMovie), q->text.c_str());
    ASSERT_TRUE(dialogs.Escape(0));
    ASSERT_TRUE(RunUntil([&] { return reset.Ended(); }));
    EXPECT_TRUE(reset.cancelled);
    EXPECT_EQ(cui::MovieStateRecording, movie->GetState());

    Heard asked;
    vm->PowerOp(VMPower::OP_POWER_OFF, 0, asked.Abort(), asked.Done());
    q = Question(1);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(Named(kPowerOffMovie), q->text.c_str());
    dialogs.Escape(1);

    Heard off;
    vm->ConfirmPowerOp(0, false, off.Abort(), off.Done());
    ASSERT_TRUE(RunUntil([&] { return off.Ended(); }));
    EXPECT_EQ(1, off.done) << off.error;
    EXPECT_EQ(2u, dialogs.dialogs().size());
    int end = LineOf("movie end ");
    int request = LineOf("power request poweredOff");
    ASSERT_LE(0, end);
    EXPECT_LT(end, request);
    EXPECT_EQ(nullptr, vm->GetMovie());
}

TEST_F(CuiVMPowerOpsTest, OtherUsersAreAskedAboutUnlessTheOneUserIsInSeamwork)
{
    struct Case {
        const char *name;
        std::vector<std::string> switches;
        bool seamwork;
        int op;
        const char *button;  // null: not asked
    } cases[] = {
        {"one user in a window, suspend", {kConnection}, false, VMPower::OP_SUSPEND, "Suspend"},
        {"one user in a window, reset", {kConnection}, false, VMPower::OP_RESET, "Reset"},
        {"one user in Seamwork", {kConnection}, true, VMPower::OP_SUSPEND, nullptr},
        {"two users in Seamwork",
         {kConnection, kConnection2},
         true,
         VMPower::OP_FAST_SUSPEND,
         "Suspend"},
        {"nobody", {}, false, VMPower::OP_SUSPEND, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Manage(c.switches));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        auto *seamwork = new SeamworkVM(cui::VMConstructParams{nullptr, &dialogs, vmRoot.c_str()});
        vm.reset(seamwork);
        seamwork->seamwork.SetOnFlag(c.seamwork);
        ASSERT_TRUE(RunUntil(
            [&] { return vm->GetStatus()->GetConnections().size() == c.switches.size(); }));
        size_t first = dialogs.dialogs().size();
        Heard heard;
        if (c.op == VMPower::OP_RESET) {
            vm->Reset(0, false, heard.Abort(), heard.Done());
        } else {
            vm->PowerOp(c.op, 0, heard.Abort(), heard.Done());
        }
        if (c.button != nullptr) {
            ombrix::test::TestDlg *q = Question(first);
            ASSERT_NE(nullptr, q);
            EXPECT_EQ("question", q->kind);  // no hint key
            EXPECT_EQ(Named(kConnectedUsers), q->text.c_str());
            EXPECT_EQ((std::vector<utf::string>{c.button, "Cancel"}), q->labels);
            ASSERT_TRUE(dialogs.Answer(first, 1));
            ASSERT_TRUE(RunUntil([&] { return heard.Ended(); }));
            EXPECT_TRUE(heard.cancelled);
            EXPECT_EQ("poweredOn", ExecState());
        } else {
            ASSERT_TRUE(RunUntil([&] { return heard.Ended(); }));
            EXPECT_EQ(1, heard.done) << heard.error;
            EXPECT_EQ(first, dialogs.dialogs().size());
        }
        vm.reset();
    }
}

// Ten requests while a question is open: one dialog stays, every earlier caller hears its
// cancellation once, and the last one's answer powers off.
TEST_F(CuiVMPowerOpsTest, TheNewestPowerQuestionStays)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    std::vector<Heard> heard(10);
    for (Heard &h : heard) {
        vm->PowerOp(VMPower::OP_POWER_OFF, 0, h.Abort(), h.Done());
        EXPECT_EQ(1u, dialogs.Live());
    }
    ASSERT_EQ(10u, dialogs.dialogs().size());
    for (size_t i = 0; i + 1 < heard.size(); i++) {
        EXPECT_EQ(1, heard[i].aborted) << i;
        EXPECT_TRUE(heard[i].cancelled) << i;
        EXPECT_EQ(0, heard[i].done) << i;
    }
    EXPECT_FALSE(heard.back().Ended());
    ASSERT_TRUE(dialogs.Answer(9, 0));
    ASSERT_TRUE(RunUntil([&] { return heard.back().Ended(); }));
    AwaitLoopPasses();
    EXPECT_EQ(1, heard.back().done) << heard.back().error;
    EXPECT_EQ(1, CountLines("power request poweredOff"));
    for (size_t i = 0; i + 1 < heard.size(); i++) {
        EXPECT_EQ(1, heard[i].aborted + heard[i].done) << i;
    }
}

// The VM powered off elsewhere: the open question goes, and its caller hears a cancellation.
TEST_F(CuiVMPowerOpsTest, APowerStateChangeClosesTheOpenQuestion)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    Heard heard;
    vm->Reset(0, true, heard.Abort(), heard.Done());
    ASSERT_NE(nullptr, Question(0));
    std::string cmd = Command(vmRoot, "powerOff");
    ASSERT_TRUE(RunUntil([&] { return heard.Ended(); }));
    EXPECT_EQ(1, heard.aborted);
    EXPECT_TRUE(heard.cancelled);
    EXPECT_EQ(0u, dialogs.Live());
    EXPECT_TRUE(RunUntil([&] { return Finished(cmd); }));
}

// A question left open when the VM goes: its answer runs nothing.
TEST_F(CuiVMPowerOpsTest, AnAnswerAfterTheVMIsGoneRunsNothing)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    Heard heard;
    vm->PowerOp(VMPower::OP_POWER_OFF, 0, heard.Abort(), heard.Done());
    ASSERT_NE(nullptr, Question(0));
    vm.reset();
    ASSERT_TRUE(dialogs.Answer(0, 0));
    AwaitLoopPasses();
    EXPECT_FALSE(heard.Ended());
    EXPECT_FALSE(LoggedStart("power request poweredOff"));
}

TEST_F(CuiVMPowerOpsTest, ATeamMemberWithoutATeamManagerIsAskedToLeaveItsTeam)
{
    ASSERT_NO_FATAL_FAILURE(Start({}, kTeamMember, false));
    ASSERT_TRUE(vm->GetStatus()->GetInVMTeam());
    const std::string text =
        cui::Format(Localised("@&!*@*@(msg.cui.teamNotSupported)This virtual machine is part of a "
                              "team, and cannot be opened. %s does not support virtual machines "
                              "that are part of a team.\n\nNote: Removing a virtual machine from "
                              "its team could cause unexpected issues with the team.")
                        .c_str(),
                    ProductState_GetName())
            .c_str();
    for (int choice : {1, 0}) {
        SCOPED_TRACE(choice);
        Heard heard;
        vm->PowerOp(VMPower::OP_POWER_ON, 0, heard.Abort(), heard.Done());
        size_t i = choice == 1 ? 0 : 1;
        ombrix::test::TestDlg *q = Question(i);
        ASSERT_NE(nullptr, q);
        EXPECT_EQ("question", q->kind);
        EXPECT_EQ(text, q->text.c_str());
        EXPECT_EQ((std::vector<utf::string>{"Remove from Team", "Cancel"}), q->labels);
        EXPECT_EQ(1, q->defaultIndex);
        EXPECT_EQ(1, q->critical);
        ASSERT_TRUE(dialogs.Answer(i, choice));
        ASSERT_TRUE(RunUntil([&] { return heard.Ended(); }));
        if (choice == 1) {
            EXPECT_TRUE(heard.cancelled);
            EXPECT_EQ(Localised(kCancelled), heard.error);
            EXPECT_EQ("poweredOff", ExecState());
        } else {
            EXPECT_EQ(1, heard.done) << heard.error;
            EXPECT_FALSE(vm->GetStatus()->GetInVMTeam());
            EXPECT_EQ("poweredOn", ExecState());
        }
    }
}

// With a team manager the member's power-on options are reset first; a member whose team is
// not open powers on alone.
TEST_F(CuiVMPowerOpsTest, ATeamMembersPowerOnOptionsAreResetFirst)
{
    NoTeams teams;
    cui::SetTeamMgr(&teams);
    ASSERT_NO_FATAL_FAILURE(
        Start({}, std::string(kTeamMember) + "gui.viewModeAtPowerOn = \"fullscreen\"\n", false));
    Heard heard;
    ASSERT_NO_FATAL_FAILURE(Run(VMPower::OP_POWER_ON, 0, heard));
    EXPECT_EQ(1, heard.done) << heard.error;
    EXPECT_TRUE(dialogs.dialogs().empty());
    EXPECT_EQ("windowed", Get(vmRoot + "rux/cfgState/val/opt/viewModeAtPowerOn"));
    EXPECT_EQ("poweredOn", ExecState());
}

// A running member's options change is the VM process's to answer; refused, the operation
// stops there.
TEST_F(CuiVMPowerOpsTest, AFailingOptionsResetPowersNothingOn)
{
    NoTeams teams;
    cui::SetTeamMgr(&teams);
    ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.cfgRefuse=-43"}, kTeamMember));
    Heard resume;
    ASSERT_NO_FATAL_FAILURE(Run(VMPower::OP_RESUME, 0, resume));
    EXPECT_EQ(1, resume.aborted);
    EXPECT_FALSE(resume.cancelled);
    EXPECT_TRUE(Logged("configuration request refused with -43"));
    EXPECT_EQ(1, CountLines("power request poweredOn"));
    EXPECT_TRUE(dialogs.dialogs().empty());
}

TEST_F(CuiVMPowerOpsTest, FirmwarePowerOnSetsTheFlagAndClearsItWhenThePowerOnFails)
{
    const std::string flag = "rux/cfgState/val/bios/forceSetupOnce";
    ASSERT_NO_FATAL_FAILURE(Start({}, "", false));
    Heard on;
    vm->PowerOnToFirmware(0, on.Abort(), on.Done());
    ASSERT_TRUE(RunUntil([&] { return on.Ended(); }));
    EXPECT_EQ(1, on.done) << on.error;
    EXPECT_EQ("1", Get(vmRoot + flag));
    EXPECT_EQ("poweredOn", ExecState());
    vm.reset();

    ASSERT_NO_FATAL_FAILURE(Start({}, kMissingDisk, false));
    dialogs.Script({{1}});
    Heard failed;
    vm->PowerOnToFirmware(0, failed.Abort(), failed.Done());
    ASSERT_TRUE(RunUntil([&] { return failed.Ended(); }));
    EXPECT_EQ(1, failed.aborted);
    EXPECT_TRUE(failed.cancelled);
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + flag) == "0"; }));
    EXPECT_EQ("poweredOff", ExecState());
}

TEST_F(CuiVMPowerOpsTest, TheMissingTeamAnswers)
{
    ASSERT_NO_FATAL_FAILURE(Start({}, "", false));
    const utf::string path = (home.path() + "/teams/Lab.vmtm").c_str();
    for (int choice : {2, 3, -1}) {
        SCOPED_TRACE(choice);
        Heard heard;
        EXPECT_EQ(2, vm->OnMissingTeamChoice(choice, path, heard.Abort(), heard.Done()));
        EXPECT_EQ(1, heard.aborted);
        EXPECT_TRUE(heard.cancelled);
        EXPECT_EQ(QUIB_E_CANCELLED, heard.code);
    }
    Heard browse;
    EXPECT_EQ(2, vm->OnMissingTeamChoice(0, path, browse.Abort(), browse.Done()));
    ombrix::test::TestDlg *b = Question(0);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ("fileBrowser", b->kind);
    EXPECT_EQ("Browse for missing team", std::string(b->title.c_str()));
    EXPECT_EQ("Lab.vmtm", std::string(b->text.c_str()));
    // A cancelled browser asks the missing-team question again; its cancel ends the walk.
    ASSERT_TRUE(dialogs.ChooseFile(0, ""));
    ASSERT_TRUE(RunUntil([&] { return dialogs.dialogs().size() > 1; }));
    EXPECT_EQ("question", dialogs.dialog(1).kind);
    EXPECT_FALSE(browse.Ended());
    ASSERT_TRUE(dialogs.Answer(1, 2));
    ASSERT_TRUE(RunUntil([&] { return browse.Ended(); }));
    EXPECT_TRUE(browse.cancelled);
    EXPECT_EQ(0, browse.done);
}

// The VM process dies while the power-on waits for it, and while a reset does: the caller
// hears once, and nothing runs after the VM is gone.
TEST_F(CuiVMPowerOpsTest, AVMProcessThatDiesEndsTheOperationOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.fault=noAnswer"}, "", false));
    Heard on;
    vm->PowerOp(VMPower::OP_POWER_ON, 0, on.Abort(), on.Done());
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
    int pid = ProcessId();
    ASSERT_LT(0, pid);
    ASSERT_EQ(0, kill(pid, SIGKILL));
    ASSERT_TRUE(RunUntil([&] { return on.Ended(); }));
    AwaitLoopPasses();
    EXPECT_EQ(1, on.aborted);
    EXPECT_EQ(0, on.done);
    vm.reset();

    ASSERT_NO_FATAL_FAILURE(Start({}));
    pid = ProcessId();
    ASSERT_LT(0, pid);
    ASSERT_EQ(0, kill(pid, SIGSTOP));
    Heard reset;
    vm->Reset(0, false, reset.Abort(), reset.Done());
    ASSERT_EQ(0, kill(pid, SIGKILL));
    ASSERT_TRUE(RunUntil([&] { return reset.Ended(); }));
    AwaitLoopPasses();
    EXPECT_EQ(1, reset.aborted + reset.done);
    vm.reset();
    AwaitLoopPasses();
    EXPECT_EQ(1, reset.aborted + reset.done);
}

}  // namespace
