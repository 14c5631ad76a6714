// Host files and programs opened in the guest, the guest-tools installation and the cached
// Seamwork and fit-guest flags of a VM object, against the VM process stand-in: what reaches
// the guest (its log), which dialogs the user sees and what stays queued.
#include <signal.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "cuiText.h"
#include "cuiVMGuest.h"
#include "cuiVMObjectFixture.h"
#include "cuiVMPower.h"
#include "productState.h"

namespace {

using Request = std::deque<utf::string>;

// The number in a guestState key is provisional: StartRunning numbers the keys afresh, so
// kToolsOff and kToolsOn can both carry 1 and a test may list a subset in its own order. A test
// that calls ManageVM directly gets the number as written here.
const char kToolsOff[] = "ombrix.test.guestState1=rux/guestTools/runningStatus=notRunning";
// Window 1 of "setFocusedWindow" starts the guest tools.
const char kToolsStart[] = "ombrix.test.guestStep1=1:rux/guestTools/runningStatus=running";
const char kToolsOn[] = "ombrix.test.guestState1=rux/guestTools/runningStatus=running";
const char kShellAction[] = "ombrix.test.guestState2=guest/caps/ghiFeatures/cmdShellAction=1";
const char kShellRun[] = "ombrix.test.guestState3=guest/caps/ghiFeatures/shellActionRun=1";

// Each configuration line ends with a newline, so this block and the floppy block can be joined by
// plain concatenation.
const char kCdrom[] =
    "ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"cdrom-image\"\nide1:0.fileName = "
    "\"disc.iso\"\n";
const char kGlideFloppy[] =
    "floppy0.present = \"TRUE\"\nfloppy0.fileType = \"file\"\nfloppy0.fileName = "
    "\"autoinst.flp\"\n";

// Expected texts take the same message lookup as the user interface, so a comparison does not hang
// on the wording in a message catalogue.
std::string Localised(const char *message)
{
    return cui::GetLocalString(message).c_str();
}

// A VM whose pause state the test sets.
class PausableVM : public cui::VM {
public:
    using cui::VM::VM;
    // Read at each query; writing the field raises no signal, so a test has to ask again after
    // setting it.
    bool GetIsPaused() override { return paused; }
    bool paused = false;
};

class CuiVMGuestLaunchTest : public CuiVMObjectTest {
protected:
    void SetUp() override
    {
        // Writing to a pipe or socket whose reader has gone would end the whole test program by
        // default. Ignored, the signal turns into a failed write that the code under test can
        // handle.
        signal(SIGPIPE, SIG_IGN);
        CuiVMObjectTest::SetUp();
    }
    // A running VM whose guest state the switches set, opened once that state arrived.
    void StartRunning(std::vector<std::string> switches, const std::string &cfgLines = "")
    {
        // Added for every VM, for two reasons: Step needs this command, and the flag it sets is
        // the sign, awaited below, that guest state has arrived.
        switches.push_back("ombrix.test.guestState=guest/caps/ghiFeatures/setFocusedWindow=1");
        // The stand-in reads the guest states numbered from 1 without a gap.
        const std::string prefix = "ombrix.test.guestState";
        // With {kShellRun, kToolsOn} the keys become guestState1 and guestState2, and the state
        // appended above guestState3. Cutting at the first '=' keeps a later one that belongs to
        // the value, and guestStep keys do not match the prefix, so they keep their numbers.
        int number = 0;
        for (std::string &s : switches) {
            if (s.compare(0, prefix.size(), prefix) == 0) {
                s = prefix + std::to_string(++number) + s.substr(s.find('='));
            }
        }
        ASSERT_NO_FATAL_FAILURE(ManageVM(switches, cfgLines));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<PausableVM>(params);
        ASSERT_TRUE(RunUntil([&] { return vm->GetGuest()->GetCanSetFocusedWindow(); }));
        // The guest flag does not stand in for the power state. QueueGuestLaunch asks for a
        // power-on while the state is not 1, which would spoil the tests that count starts.
        ASSERT_TRUE(RunUntil([&] { return vm->GetPower()->GetState() == 1; }));
    }
    // Plays the stand-in's guest step and waits until it was answered.
    void Step(uint32 window)
    {
        // Both slots set the flag, so a refused step ends the wait as well. The caller has to
        // check what the step changed.
        bool ended = false;
        vm->GetGuest()->SetFocusedWindow(
            window, [&](bool, const cui::Error &) { ended = true; }, [&] { ended = true; });
        ASSERT_TRUE(RunUntil([&] { return ended; }));
    }
    // The stand-in's log lines of launches, in order.
    std::vector<std::string> Launches()
    {
        std::vector<std::string> lines;
        for (const std::string &line : ReadLines(logPath)) {
            if (line.compare(0, 21, "ghi guestShellAction ") == 0 ||
                line.compare(0, 18, "ghi openGuestFile ") == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // At least, not exactly: several lines can arrive between two looks at the log. A test that
    // cares about the exact number compares Launches() itself.
    bool LaunchesReach(size_t count)
    {
        return RunUntil([&] { return Launches().size() >= count; });
    }
    size_t PowerOns()
    {
        size_t count = 0;
        for (const std::string &line : ReadLines(logPath)) {
            // The comparison yields 0 or 1 and is added as such. A VM from StartRunning already
            // accounts for one start.
            count += line.compare(0, 12, "started for ") == 0;
        }
        return count;
    }
    // Covers the whole list of dialogs in its order; a test that shows several in turn drops the
    // earlier entries itself.
    std::vector<std::string> Kinds()
    {
        std::vector<std::string> kinds;
        for (const auto &d : dialogs.dialogs()) {
            kinds.push_back(d->kind);
        }
        return kinds;
    }
};

TEST_F(CuiVMGuestLaunchTest, RequestsWaitForTheToolsAndLaunchInArrivalOrder)
{
    ASSERT_NO_FATAL_FAILURE(StartRunning({kToolsOff, kToolsStart, kShellAction, kShellRun}));
    // The first entry of a request is the program, the others are its arguments.
    vm->QueueGuestLaunch({"C:/Editor.exe", "x-ombrix-share://Doc/a.txt"});
    vm->QueueGuestLaunch({"C:/Viewer.exe"});
    EXPECT_EQ(2u, vm->GetLaunchRequests().size());
    EXPECT_TRUE(Launches().empty());

    // Window 1 selects the step in kToolsStart. The running status it sets is what releases the
    // queue, with no further call from the test.
    ASSERT_NO_FATAL_FAILURE(Step(1));
    ASSERT_TRUE(LaunchesReach(2));
    std::vector<std::string> sent = Launches();
    EXPECT_EQ("ghi guestShellAction", sent[0].substr(0, 20));
    EXPECT_NE(std::string::npos, sent[0].find("actionURI=x-ombrix-action:///run"));
    EXPECT_NE(std::string::npos, sent[0].find("targetURI=C:/Editor.exe"));
    EXPECT_NE(std::string::npos, sent[0].find("locationURI=x-ombrix-share://Doc/a.txt"));
    // Without arguments the program goes out as a file to open, although this guest has both shell
    // capabilities.
    EXPECT_EQ("ghi openGuestFile fileName=C:/Viewer.exe", sent[1]);
    EXPECT_EQ(0u, vm->GetLaunchRequests().size());
    // The single start is the one from StartRunning: waiting for the tools asks for no power-on.
    EXPECT_EQ(1u, PowerOns());
}

struct CapsRow {
    std::vector<std::string> caps;
    // The beginning of the expected log line, not the whole of it.
    const char *sent;
};
// The four combinations of the two capabilities. Having just one of them counts the same as having
// none: the program is opened as a file.
const CapsRow kCapsRows[] = {
    {{kShellAction, kShellRun}, "ghi guestShellAction"},
    {{kShellAction}, "ghi openGuestFile fileName=C:/Editor.exe"},
    {{kShellRun}, "ghi openGuestFile fileName=C:/Editor.exe"},
    {{}, "ghi openGuestFile fileName=C:/Editor.exe"},
};

class CuiVMGuestLaunchCapsTest : public CuiVMGuestLaunchTest,
                                 public testing::WithParamInterface<CapsRow> {};

TEST_P(CuiVMGuestLaunchCapsTest, ArgumentsGoThroughRunOnlyWithBothCapabilities)
{
    std::vector<std::string> switches = GetParam().caps;
    switches.push_back(kToolsOn);
    ASSERT_NO_FATAL_FAILURE(StartRunning(switches));
    vm->QueueGuestLaunch({"C:/Editor.exe", "x-ombrix-share://Doc/a.txt"});
    ASSERT_TRUE(LaunchesReach(1));
    const char *sent = GetParam().sent;
    // Cut to the length of the expected beginning, so the first row need not repeat the action's
    // URIs.
    EXPECT_EQ(sent, Launches()[0].substr(0, strlen(sent)));
}

INSTANTIATE_TEST_SUITE_P(Caps, CuiVMGuestLaunchCapsTest, testing::ValuesIn(kCapsRows));

TEST_F(CuiVMGuestLaunchTest, ALaunchFailureShowsTheProgramWithItsOwnPercent)
{
    ASSERT_NO_FATAL_FAILURE(StartRunning({kToolsOn, "ombrix.test.ghiRefuse1=openGuestFile:-1"}));
    vm->QueueGuestLaunch({"C:/100%s.exe"});
    ASSERT_TRUE(RunUntil([&] { return !Errors().empty(); }));
    std::string expected =
        "Unable to launch \"C:/100%s.exe\" in the virtual machine: refused by the test.";
    // Whatever stands before "Unable" is cut off, so the check covers the message and not its
    // lead-in.
    EXPECT_EQ(expected, Errors()[0].substr(Errors()[0].find("Unable")));
}

TEST_F(CuiVMGuestLaunchTest, APoweredOffVMIsSoftPoweredOnOnceAndKeepsTheRequests)
{
    // StartRunning is left out because it would power the VM on first.
    ASSERT_NO_FATAL_FAILURE(ManageVM({kToolsOff}));
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NE(1, vm->GetPower()->GetState());
    vm->QueueGuestLaunch({"C:/Editor.exe"});
    // The power-on is pending: no second one.
    vm->QueueGuestLaunch({"C:/Viewer.exe"});
    ASSERT_TRUE(RunUntil([&] { return vm->GetPower()->GetState() == 1; }));
    // The power operation has to be over before starts are counted; reaching state 1 alone does
    // not show that.
    ASSERT_TRUE(RunUntil([&] { return !vm->GetBusy(cui::VM::BUSY_POWER, false); }));
    EXPECT_EQ(1u, PowerOns());
    // Power alone releases nothing: the tools are still not running, so both requests wait.
    EXPECT_EQ(2u, vm->GetLaunchRequests().size());
    EXPECT_TRUE(Launches().empty());
}

TEST_F(CuiVMGuestLaunchTest, UnmappedFilesAreToldAndOnlyIgnoreGoesOn)
{
    const std::string all = Localised(
        "@&!*@*@(msg.cui.VM.unmappedFiles.all)None of the files you opened are in shared "
        "folders, so they cannot be opened in the guest.");
    const struct {
        const char *name;
        Request mapped;
        Request unmapped;
        // From 0 upwards this is the button to press: 0 goes on without the unmapped files, 1
        // cancels.
        int answer;  // -1: no answer; -2: Escape
        std::vector<std::string> dialogs;
        std::vector<Request> queued;
    } rows[] = {
        {"all mapped", {"x-ombrix-share://D/a"}, {}, -1, {}, {{"P", "x-ombrix-share://D/a"}}},
        {"no files", {}, {}, -1, {}, {{"P"}}},
        {"all unmapped", {}, {"/home/a", "/home/b"}, -1, {"info"}, {}},
        {"ignore",
         {"x-ombrix-share://D/a"},
         {"/home/b"},
         0,
         {"question"},
         {{"P", "x-ombrix-share://D/a"}}},
        {"cancel", {"x-ombrix-share://D/a"}, {"/home/b"}, 1, {"question"}, {}},
        {"escape", {"x-ombrix-share://D/a"}, {"/home/b"}, -2, {"question"}, {}},
    };
    // One VM serves all rows, so its dialogs and its queue pile up from row to row.
    ASSERT_NO_FATAL_FAILURE(StartRunning({kToolsOff}));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The sizes before the call mark where this row's own entries begin. For "ignore" they are
        // 1 dialog and 2 requests, left by the three rows before it; the third request is then the
        // one compared.
        size_t before = dialogs.dialogs().size();
        size_t queuedBefore = vm->GetLaunchRequests().size();
        Request mapped = row.mapped;
        vm->PromptUnmappedFiles("P", mapped, row.unmapped);
        std::vector<std::string> kinds = Kinds();
        kinds.erase(kinds.begin(), kinds.begin() + before);
        // Compared before any answer is given, so a row without a dialog has to show none at all.
        EXPECT_EQ(row.dialogs, kinds);
        if (row.answer >= 0) {
            ASSERT_TRUE(dialogs.Answer(before, row.answer));
        } else if (row.answer == -2) {
            ASSERT_TRUE(dialogs.Escape(before));
        }
        if (row.dialogs == std::vector<std::string>{"info"}) {
            EXPECT_EQ(all, std::string(dialogs.dialog(before).text.c_str()));
        }
        // The tools do not run: what was queued stays.
        std::vector<Request> queued(vm->GetLaunchRequests().begin(), vm->GetLaunchRequests().end());
        queued.erase(queued.begin(), queued.begin() + queuedBefore);
        EXPECT_EQ(row.queued, queued);
    }
    EXPECT_TRUE(Launches().empty());
}

TEST_F(CuiVMGuestLaunchTest, TheQuestionListsEveryUnmappedFile)
{
    ASSERT_NO_FATAL_FAILURE(StartRunning({kToolsOff}));
    Request mapped = {"x-ombrix-share://D/a"};
    Request unmapped;
    for (int i = 0; i < 10000; i++) {
        unmapped.push_back(("/home/f" + std::to_string(i)).c_str());
    }
    vm->PromptUnmappedFiles("P", mapped, unmapped);
    ASSERT_EQ(1u, dialogs.dialogs().size());
    std::string text = dialogs.dialog(0).text.c_str();
    // The list starts after a blank line with one file to a line, and the next check finds the
    // last file followed by a blank line. Together they show that neither end was cut.
    EXPECT_NE(std::string::npos, text.find("\n\n/home/f0\n/home/f1\n"));
    EXPECT_NE(std::string::npos, text.find("\n/home/f9999\n\n"));
    ASSERT_TRUE(dialogs.Answer(0, 0));
    EXPECT_EQ(1u, vm->GetLaunchRequests().size());
}

TEST_F(CuiVMGuestLaunchTest, TenThousandArgumentsReachTheGuestInOneAction)
{
    ASSERT_NO_FATAL_FAILURE(StartRunning({kToolsOn, kShellAction, kShellRun}));
    Request request = {"C:/Editor.exe"};
    for (int i = 0; i < 10000; i++) {
        request.push_back(("x-ombrix-share://D/f" + std::to_string(i)).c_str());
    }
    vm->QueueGuestLaunch(request);
    ASSERT_TRUE(LaunchesReach(1));
    // The last argument is the one looked for, since a shortened list would lose it first.
    EXPECT_NE(std::string::npos, Launches()[0].find("locationURI=x-ombrix-share://D/f9999"));
}

// The test picks the short text by comparing this array's address, so a row has to name kNoCdrom
// itself; an equal literal would not do.
const char kNoCdrom[] =
    "@&!*@*@(msg.cui.vm.tool.noCDRomsMsgWithInstructions)The virtual machine needs to have a "
    "virtual CD/DVD device to install Ombrix Tools. Shut down the virtual machine and choose VM "
    "> Settings > Add... to add the device.";
const char kNoCdromShort[] =
    "@&!*@*@(msg.cui.vm.tool.noCDRomsMsg)The virtual machine needs to have a virtual CD/DVD "
    "device to install Ombrix Tools.";
const char kGlide[] =
    "@&!*@*@(msg.cui.vm.tool.glideStartMsg)Ombrix Tools installation cannot be started "
    "manually while Glide Start is in progress.";

// A row sets either error or request and leaves the other null; the test branches on request.
struct InstallRow {
    const char *name;
    std::string cfg;
    const char *installState;
    const char *error;    // shown instead of a request
    const char *request;  // the stand-in's log line
};
// The last two rows have the same devices and differ in the install state: the floppy blocks
// starting an installation, but not ending one.
const InstallRow kInstallRows[] = {
    {"noCdrom", "", "none", kNoCdrom, nullptr},
    {"cdrom", kCdrom, "none", nullptr, "tools install request val=initiated prompt=1"},
    {"glideStart", std::string(kCdrom) + kGlideFloppy, "none", kGlide, nullptr},
    {"glideStartEnding", std::string(kCdrom) + kGlideFloppy, "initiated", nullptr,
     "tools install request val=none"},
};

class CuiVMToolsInstallTest : public CuiVMGuestLaunchTest,
                              public testing::WithParamInterface<InstallRow> {};

TEST_P(CuiVMToolsInstallTest, ToolsInstallNeedsACdromAndNoGlideStartFloppy)
{
    const InstallRow &row = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartRunning(
        {kToolsOn, std::string("ombrix.test.guestState2=rux/guestTools/installState/val=") +
                       row.installState},
        row.cfg));
    bool initiated = std::string(row.installState) == "initiated";
    // The toggle's direction depends on this flag, so it must agree with the row before the call.
    ASSERT_TRUE(RunUntil([&] { return vm->GetGuest()->GetToolsInstallInitiated() == initiated; }));
    vm->ToggleToolsInstall(true);
    if (row.request != nullptr) {
        ASSERT_TRUE(RunUntil([&] { return LoggedStart(row.request); }));
        EXPECT_TRUE(Errors().empty());
    } else {
        // The instructions are those of the product the application registers.
        const char *error =
            row.error == kNoCdrom && ProductState_GetProduct() != 1 ? kNoCdromShort : row.error;
        EXPECT_EQ(std::vector<std::string>{Localised(error)}, Errors());
        EXPECT_FALSE(LoggedStart("tools install request"));
    }
}

INSTANTIATE_TEST_SUITE_P(Install, CuiVMToolsInstallTest, testing::ValuesIn(kInstallRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CuiVMGuestLaunchTest, FitGuestRefusesAtOnceWithoutTheResolutionCapability)
{
    ASSERT_NO_FATAL_FAILURE(StartRunning({kToolsOn}));
    EXPECT_FALSE(vm->GetCanFitGuest());
    std::string error;
    // The loop is not run between this call and the check, so the abort slot must have been called
    // before FitGuest returned.
    vm->FitGuest(
        800, 600, [&](bool, const cui::Error &e) { error = e.what(); }, [] {});
    EXPECT_EQ(Localised("@&!*@*@(msg.cui.vm.cantFitGuest)Unable to change the guest resolution "
                        "at this time"),
              error);
}

TEST_F(CuiVMGuestLaunchTest, SeamworkNeedsTheCapabilitiesAndAnUnpausedVM)
{
    // The resolution state has no number at all; the renumbering supplies it. The step adds the
    // Seamwork capability later, so its arrival can be watched.
    ASSERT_NO_FATAL_FAILURE(
        StartRunning({kToolsOn, "ombrix.test.guestState=guest/caps/resolutionSet=1",
                      "ombrix.test.guestStep1=1:guest/caps/seamworkFeatures/seamwork=1"},
                     "virtualHW.version = \"7\"\n"));
    // Connected after the start, so changes made while the VM came up are not counted.
    int changes = 0;
    vm->canEnterSeamworkChanged.connect([&] { changes++; });
    // The capability is heard as a change.
    ASSERT_NO_FATAL_FAILURE(Step(1));
    ASSERT_TRUE(RunUntil([&] { return vm->GetGuest()->GetCanSeamwork(); }));
    EXPECT_TRUE(vm->GetCanFitGuest());
    EXPECT_TRUE(vm->CanEnterSeamwork());
    // Exactly one announcement for the one capability that arrived, although the resolution
    // capability was there before.
    EXPECT_EQ(1, changes);
    // The cast is valid because StartRunning creates this type. No event runs before the next
    // check, so the pause state must be asked at the query.
    static_cast<PausableVM *>(vm.get())->paused = true;
    EXPECT_FALSE(vm->CanEnterSeamwork());
}

}  // namespace
