// The full-screen manager against VMs the VM process stand-in runs: the display device of the
// ".rux" deciding which topologies a guest can show, the reasons a VM cannot span monitors,
// and the topologies, fits, scales and restores it sends to the guest's console.
#include <signal.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiFullscreenMgr.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiMks.h"
#include "cuiPrefs.h"
#include "cuiRunningVMFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiTestSeamworkMgr.h"
#include "cuiText.h"
#include "cuiVM.h"

namespace {

using cui::FullscreenMgr;
using cui::Rect;
using Reasons = std::vector<std::string>;

// Makes the Seamwork flag a public switch, so a table row can put the VM into the mode directly.
class SwitchableSeamworkMgr : public ombrix::test::TestSeamworkMgr {
public:
    using TestSeamworkMgr::TestSeamworkMgr;
    void SetOn(bool on) { SetOnFlag(on); }
};

// A VM with a Seamwork manager, as the UI's VM supplies one.
class FullscreenVM : public cui::VM {
public:
    using cui::VM::VM;
    // Null until a test installs a manager; the VM keeps ownership. As a member of this class the
    // manager is destroyed before the cui::VM base it was built with.
    cui::SeamworkMgr *GetSeamworkMgr() override { return seamwork.get(); }
    std::unique_ptr<SwitchableSeamworkMgr> seamwork;
};

// A monitor of w by h at (x, y).
Rect At(int x, int y, int w, int h)
{
    return Rect{x, y, x + w, y + h};
}

// Two monitors meeting at x = 1920, together a box of 3840 by 1200.
const std::vector<Rect> kSideBySide = {At(0, 0, 1920, 1200), At(1920, 0, 1920, 1200)};

// The two configurations differ only in the hardware version, 7 and 4, which lie on either side of
// the limit that kBadVersion names.
const char kHardware7[] = "virtualHW.version = \"7\"\nguestOS = \"winxppro\"\n";
const char kHardware4[] = "virtualHW.version = \"4\"\nguestOS = \"winxppro\"\n";
// Two monitors of 1920 by 1200 at most and the 16 MiB of a new display.
const char kSmallDisplay[] =
    "svga.autodetect = \"FALSE\"\nsvga.numDisplays = \"2\"\nsvga.maxWidth = \"3840\"\n"
    "svga.maxHeight = \"2400\"\nsvga.vramSize = \"16777216\"\n";

// The reasons are compared as whole texts and in order, so the wording is pinned along with the
// choice.
const char kSingleHead[] = "Your host computer must have more than one monitor.";
const char kInSeamwork[] =
    "This virtual machine is in Seamwork mode. You must exit Seamwork mode before you can use "
    "multiple monitors.";
const char kFsPref[] = "Full screen display mode must be \"Autofit guest.\"";
const char kBadVersion[] = "The virtual machine hardware version must be Trestle 6 or higher.";
// Given to a restricted user in place of kBadTools when the tools are up to date but the guest
// does not report that it can set its monitors.
const char kMustBoot[] = "The virtual machine must have finished booting.";
const char kBadTools[] =
    "The virtual machine must have up-to-date Ombrix Tools installed and running.";
const char kBadSVGA[] =
    "The virtual machine's Display setting must be \"Use host settings\" or specify more than "
    "one monitor with sufficiently high maximum resolution.";
// For a restricted user this one line stands for all the reasons that call for a change to the VM,
// however many there are.
const char kAdminIssue[] =
    "The administrator or creator of this virtual machine must make changes to its "
    "configuration.";
const char kBadHostTopology[] = "The current arrangement of monitors is not supported.";

// These are beginnings of log lines, matched as prefixes by Lines and GuestChangesSince. None is
// the beginning of another, so a line counts for one kind only.
const char kTopology[] = "mks setDisplayTopology";
const char kResolution[] = "mks resolutionSet";
const char kScale[] = "mks setScale";

class CuiFullscreenMgrVMTest : public CuiRunningVMTest {
protected:
    void SetUp() override
    {
        // Writing to a connection whose other end is gone then fails with an error instead of
        // ending the test process.
        signal(SIGPIPE, SIG_IGN);
        CuiRunningVMTest::SetUp();
        prefs = std::make_unique<cui::Prefs>();
        // cui is only lent the object that the fixture owns, so TearDown has to withdraw it before
        // freeing it.
        cui::SetPrefs(prefs.get());
    }
    void TearDown() override
    {
        // The console and the VM go first, while the preferences and the base fixture's services
        // are still in place.
        Close();
        cui::SetPrefs(nullptr);
        prefs.reset();
        CuiRunningVMTest::TearDown();
    }
    // The console goes before the VM it points to.
    void Close()
    {
        mks.reset();
        vm.reset();
    }
    // Usable only after Manage, which fills vmRoot. The VM gets a pointer to dialogs, a member
    // that outlives it because TearDown closes the VM.
    cui::VMConstructParams Params()
    {
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        return params;
    }
    // A VM run with cfgLines whose guest reports tools of the given status that resize its
    // screen and, with topologyCap, set its monitors; on a guest screen of 1024 by 768, opened
    // with its console. Each VM in a folder of its own: the ones before may still be running.
    void Run(const std::string &cfgLines, bool topologyCap = true, const char *tools = "ok")
    {
        // Lets go of the previous VM before the paths below change to those of the new one.
        Close();
        // An ASSERT inside a helper returns from that helper alone; this wrapper makes Run stop as
        // well.
        ASSERT_NO_FATAL_FAILURE(Manage(cfgLines));
        // The reports are put into the VM's configuration before it is powered on, so they hold
        // from the guest's start. Each has the form variable=value, such as
        // guest/caps/resolutionSet=1.
        ASSERT_EQ(DUDO_S_OK,
                  SetVMSwitches(cfgPath, {"ombrix.test.guestState1=guest/caps/resolutionSet=1",
                                          std::string("ombrix.test.guestState2=guest/caps/"
                                                      "displayTopologySet=") +
                                              (topologyCap ? "1" : "0"),
                                          std::string("ombrix.test.guestState3=rux/guestTools/"
                                                      "versionStatus=") +
                                              tools,
                                          "ombrix.test.virtualScreen=1024x768"}));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        vm = std::make_unique<FullscreenVM>(Params());
        mks = std::make_unique<cui::MKS>(nullptr, vm.get());
        // Now each points to the other: mks was built with vm, and vm gets mks here.
        vm->SetMKS(mks.get());
        // Counts in a fixture member, which outlives mks. Tests compare it with an earlier value,
        // as Run does not set it back to 0.
        mks->virtualScreenChanged.connect([this] { screenChanges++; });
        // Two things arrive separately: the guest's ability to change its resolution and the size
        // of its screen. A test that started before both would see a guest that cannot be fitted,
        // or no size to go back to.
        ASSERT_TRUE(RunUntil([&] { return vm->GetCanFitGuest() && GuestScreen() == "1024x768"; }))
            << GuestScreen();
    }
    // A VM of cfgLines that the host services manage.
    void Manage(const std::string &cfgLines)
    {
        // Counting up gives vm1, vm2 and so on, so each VM has its own log and no count of lines
        // mixes two of them.
        const std::string name = "vm" + std::to_string(++managed);
        cfgPath = home.dir().write("vms/" + name + "/" + name + ".rux",
                                   "config.version = \"8\"\n" + cfgLines);
        logPath = home.path() + "/vms/" + name + "/ombrix.log";
        char rootPath[DUDO_PATH_BUF_SIZE];
        // Registration yields the path under which the host services keep the VM; Params hands it
        // to cui::VM.
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
    }
    void FullScreenMode(const char *mode)
    {
        // Writes the stored preference by its path instead of going through the prefs object. The
        // value stays until it is set again, so a test that depends on a mode sets it for each
        // row.
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/user/prefState/val/vmui/autoFitFullScreen", mode));
    }
    std::string GuestScreen()
    {
        // Both numbers in one text let a wait compare the whole size at once and let a failure
        // print the size that was there.
        uint32 width = 0, height = 0;
        mks->GetVirtualScreenSize(&width, &height);
        return std::to_string(width) + "x" + std::to_string(height);
    }
    // The stand-in's log lines that start with start.
    std::vector<std::string> Lines(const std::string &start)
    {
        // Reads the log afresh at each call, so a wait built on it sees the lines added in the
        // meantime.
        std::vector<std::string> lines;
        for (const std::string &line : ReadLines(logPath)) {
            // compare clips the count at the line's end, so a line shorter than start is simply
            // unequal.
            if (line.compare(0, start.size(), start) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Waits for the nth line that starts with start and answers it.
    std::string NthLine(const std::string &start, size_t n)
    {
        // n counts from 1. After a timeout the answer is a text such as "<0 lines>", which equals
        // no log line, so the caller's comparison fails and shows the count instead of at()
        // throwing.
        if (!RunUntil([&] { return Lines(start).size() >= n; })) {
            return "<" + std::to_string(Lines(start).size()) + " lines>";
        }
        return Lines(start).at(n - 1);
    }
    // The guest's screen after the change the stand-in makes after a command.
    bool ScreenBecomes(const std::string &size)
    {
        return RunUntil([&] { return GuestScreen() == size; });
    }
    // A console command of the test's own, issued after the manager's: once the stand-in has
    // logged it, it has logged theirs.
    void Settle()
    {
        // No row expects a factor of 0.5 from the manager, which makes the marker distinct from
        // its "scaleFactor 1".
        const std::string marker = "mks setScale scaleFactor 0.5";
        // Counted beforehand because one VM can be settled several times, as in the loop over the
        // modes; an older marker would otherwise end the wait at once.
        const size_t seen = Lines(marker).size();
        mks->SetScale(0.5, cui::AbortSlot(), cui::DoneSlot());
        ASSERT_TRUE(RunUntil([&] { return Lines(marker).size() > seen; }));
    }
    // The resolutions, scales and topologies logged after the first before lines, without the
    // markers.
    std::vector<std::string> GuestChangesSince(size_t before)
    {
        // before is a number of lines taken earlier, and since the log only grows it is also the
        // index of the first new line: with 40 lines read before, the loop starts at lines[40]. 0
        // takes the whole log.
        std::vector<std::string> changes;
        std::vector<std::string> lines = ReadLines(logPath);
        for (size_t i = before; i < lines.size(); i++) {
            const std::string &line = lines[i];
            bool change = false;
            for (const char *start : {kResolution, kScale, kTopology}) {
                change = change || line.compare(0, strlen(start), start) == 0;
            }
            // Only the exact marker of Settle is dropped; other scales stay in the result.
            if (change && line != "mks setScale scaleFactor 0.5") {
                changes.push_back(line);
            }
        }
        return changes;
    }
    // Turns the reasons into std::string, so they can be compared with the tables and printed on
    // failure.
    static Reasons Texts(const std::vector<utf::string> &reasons)
    {
        Reasons texts;
        for (const utf::string &r : reasons) {
            texts.push_back(r.c_str());
        }
        return texts;
    }

    // Members are destroyed in reverse order, so even without TearDown the console would go before
    // the VM, and the VM before the dialogs and the preferences.
    std::unique_ptr<cui::Prefs> prefs;
    ombrix::test::TestDlgMgr dialogs;
    std::unique_ptr<FullscreenVM> vm;
    std::unique_ptr<cui::MKS> mks;
    int screenChanges = 0;
    int managed = 0;
};

// The VMs here are managed but never powered on, so the answer rests on the configured display
// alone. The topology's bounding box must fit the maximum width and height, its monitors the
// number of displays, and width x height x 4 bytes the memory. 3840 x 1200 x 4 is 18432000: that
// much memory is enough, 18431999 is not, nor are the 16777216 of kSmallDisplay. One monitor needs
// 9216000 and fits. With host settings none of these limits turns the pair down.
TEST_F(CuiFullscreenMgrVMTest, TheDisplayDeviceDecidesWhichTopologiesTheGuestCanShow)
{
    // The box of 65536 by 16384 stays below the 76800 by 57600 and the three displays of its row,
    // so only the memory can turn it down.
    const std::vector<Rect> wide = {At(0, 0, 32768, 16384), At(32768, 0, 32768, 16384)};
    const struct {
        const char *name;
        std::string display;
        std::vector<Rect> monitors;
        FullscreenMgr::Topology topology;
        bool shown;
    } rows[] = {
        {"use host settings", "", kSideBySide, {0, 1}, true},
        {"3840 x 1200 in 16777216 bytes", kSmallDisplay, kSideBySide, {0, 1}, false},
        {"one of the two monitors in 16777216 bytes", kSmallDisplay, kSideBySide, {0}, true},
        {"3840 x 1200 x 4 bytes exactly",
         "svga.autodetect = \"FALSE\"\nsvga.numDisplays = \"2\"\nsvga.maxWidth = \"3840\"\n"
         "svga.maxHeight = \"2400\"\nsvga.vramSize = \"18432000\"\n",
         kSideBySide,
         {0, 1},
         true},
        {"a byte short",
         "svga.autodetect = \"FALSE\"\nsvga.numDisplays = \"2\"\nsvga.maxWidth = \"3840\"\n"
         "svga.maxHeight = \"2400\"\nsvga.vramSize = \"18431999\"\n",
         kSideBySide,
         {0, 1},
         false},
        {"one monitor of 2560 at most",
         "svga.autodetect = \"FALSE\"\nsvga.numDisplays = \"1\"\nsvga.maxWidth = \"2560\"\n"
         "svga.maxHeight = \"1600\"\nsvga.vramSize = \"67108864\"\n",
         kSideBySide,
         {0, 1},
         false},
        {"two monitors a pixel too narrow",
         "svga.autodetect = \"FALSE\"\nsvga.numDisplays = \"2\"\nsvga.maxWidth = \"3838\"\n"
         "svga.maxHeight = \"2400\"\nsvga.vramSize = \"67108864\"\n",
         kSideBySide,
         {0, 1},
         false},
        // 65536 x 16384 x 4 is 2^32: in 32 bits it would need no memory at all.
        {"a box whose bytes wrap 32 bits",
         "svga.autodetect = \"FALSE\"\nsvga.numDisplays = \"3\"\nsvga.maxWidth = \"76800\"\n"
         "svga.maxHeight = \"57600\"\nsvga.vramSize = \"16777216\"\n",
         wide,
         {0, 1},
         false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Manage(kHardware7 + row.display));
        cui::VM display(Params());
        FullscreenMgr mgr(row.monitors, false);
        mgr.StartFullscreen(0);
        EXPECT_EQ(row.shown, mgr.CanDisplayTopology(&display, row.topology));
    }
}

// The monitors come first, then Seamwork, the full-screen mode, the tools and the display; the
// hardware version comes before the tools. On old hardware with current tools a missing topology
// capability is put down to the version alone, and the small display is not listed besides. With
// old tools on old hardware both the version and the tools are named.
TEST_F(CuiFullscreenMgrVMTest, ReasonsComeInOrderAndTheAdministratorLineOnce)
{
    const std::string small = std::string(kHardware7) + kSmallDisplay;
    const std::string oldSmall = std::string(kHardware4) + kSmallDisplay;
    const std::vector<Rect> one = {At(0, 0, 1920, 1200)};
    // Two monitors with one rectangle form a single topology, {0, 1}. There is more than one
    // monitor, so the reason is the arrangement and not kSingleHead.
    const std::vector<Rect> same = {At(0, 0, 1920, 1200), At(0, 0, 1920, 1200)};
    // The one mode in these rows that raises no reason of its own.
    const char *const kFit = "fitGuestToHost";
    const struct {
        const char *name;
        std::string cfg;
        std::vector<Rect> monitors;
        bool seamwork;
        const char *mode;
        bool topologyCap;
        const char *tools;
        // Stands for a user who may not change the VM. "small display" gives kBadSVGA when this is
        // false and kAdminIssue when it is true.
        bool restricted;
        bool result;
        Reasons reasons;
    } rows[] = {
        // clang-format off
        {"all set",                     kHardware7, kSideBySide, false, kFit, true,  "ok",       false, true,  {}},
        // No topology of two monitors is left to show either.
        {"one monitor",                 kHardware7, one,         false, kFit, true,  "ok",       false, false, {kSingleHead, kBadSVGA}},
        {"one arrangement",             kHardware7, same,        false, kFit, true,  "ok",       false, false, {kBadHostTopology}},
        {"in Seamwork",                 kHardware7, kSideBySide, true,  kFit, true,  "ok",       false, false, {kInSeamwork}},
        {"scaled full screen",          kHardware7, kSideBySide, false, "stretchGuestToHost",
                                                                              true,  "ok",       false, false, {kFsPref}},
        {"no topology capability",      kHardware7, kSideBySide, false, kFit, false, "ok",       false, false, {kBadTools}},
        {"restricted, tools running",   kHardware7, kSideBySide, false, kFit, false, "ok",       true,  false, {kMustBoot}},
        {"restricted, old tools",       kHardware7, kSideBySide, false, kFit, false, "oldTools", true,  false, {kAdminIssue}},
        {"small display",               small,      kSideBySide, false, kFit, true,  "ok",       false, false, {kBadSVGA}},
        {"small display, restricted",   small,      kSideBySide, false, kFit, true,  "ok",       true,  false, {kAdminIssue}},
        {"everything at once",          small,      one,         true,  "none",
                                                                              false, "oldTools", false, false,
         {kSingleHead, kInSeamwork, kFsPref, kBadTools, kBadSVGA}},
        {"old hardware",                kHardware4, kSideBySide, false, kFit, false, "ok",       false, false, {kBadVersion}},
        {"old hardware and tools",      kHardware4, kSideBySide, false, kFit, false, "oldTools", false, false, {kBadVersion, kBadTools}},
        {"old hardware, restricted",    kHardware4, kSideBySide, false, kFit, false, "ok",       true,  false, {kAdminIssue}},
        {"old, small display",          oldSmall,   kSideBySide, false, kFit, false, "ok",       false, false, {kBadVersion}},
        {"old, small, restricted",      oldSmall,   kSideBySide, false, kFit, false, "noTools",  true,  false, {kAdminIssue}},
        // clang-format on
    };
    std::string running;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The guest's reports come from its VM: a new one for each change.
        const std::string reports = row.cfg + (row.topologyCap ? "1" : "0") + row.tools;
        // Starting a VM is slow, so neighbouring rows with the same configuration, capability and
        // tools status share one. The first row always starts a VM, as running is empty then.
        // Seamwork and the mode are not part of the key because they are set anew for each row
        // below.
        if (reports != running) {
            ASSERT_NO_FATAL_FAILURE(Run(row.cfg, row.topologyCap, row.tools));
            // Built on the new VM; the manager of the previous one was destroyed with it.
            vm->seamwork = std::make_unique<SwitchableSeamworkMgr>(vm.get());
            running = reports;
        }
        vm->seamwork->SetOn(row.seamwork);
        ASSERT_NO_FATAL_FAILURE(FullScreenMode(row.mode));
        FullscreenMgr mgr(row.monitors, false);
        mgr.StartFullscreen(0);
        std::vector<utf::string> reasons;
        EXPECT_EQ(row.result, mgr.CanUseMultipleMonitors(vm.get(), &reasons, row.restricted));
        EXPECT_EQ(row.reasons, Texts(reasons));
        // A null list asks for the answer alone, which must be the same as with the reasons.
        EXPECT_EQ(row.result, mgr.CanUseMultipleMonitors(vm.get(), nullptr, row.restricted));
    }
}

// The missing capability and the small display would each give a reason of their own, as the table
// above shows for hardware 7. Here neither may appear beside the guest system.
TEST_F(CuiFullscreenMgrVMTest, AGuestOSWithoutMultipleMonitorsEndsTheReasons)
{
    ASSERT_NO_FATAL_FAILURE(Run(
        std::string("virtualHW.version = \"7\"\nguestOS = \"other\"\n") + kSmallDisplay, false));
    cui::HostInfo *info = vm->GetHost()->GetHostInfo();
    ASSERT_NE(nullptr, info);
    // Put together from the names that the host and the VM report, so the check does not depend on
    // what they are called.
    const std::string wrongOS =
        cui::Format("%s does not support the multiple monitors feature in %s guests.",
                    info->GetProductName().c_str(), vm->GetGuestOSName().c_str())
            .c_str();
    FullscreenMgr mgr(kSideBySide, false);
    mgr.StartFullscreen(0);
    std::vector<utf::string> reasons;
    EXPECT_FALSE(mgr.CanUseMultipleMonitors(vm.get(), &reasons, false));
    EXPECT_EQ((Reasons{wrongOS}), Texts(reasons));
    // The vector is used a second time, and a reason left from the first call would spoil the
    // comparison.
    reasons.clear();
    // A restricted user is sent to the administrator and is not told about the guest system.
    EXPECT_FALSE(mgr.CanUseMultipleMonitors(vm.get(), &reasons, true));
    EXPECT_EQ((Reasons{kAdminIssue}), Texts(reasons));
}

TEST_F(CuiFullscreenMgrVMTest, TheLargestTopologyIsSentOnceAndTheGuestRestoredOnLeaving)
{
    ASSERT_NO_FATAL_FAILURE(Run(kHardware7));
    FullscreenMgr mgr(kSideBySide, false);
    // Watching begins while the guest still has its 1024 by 768, the size that leaving has to
    // bring back.
    mgr.WatchVM(vm.get());
    mgr.StartFullscreen(0);
    // In force for one update only. The later UpdateVM runs without it and must still find nothing
    // new to send.
    mgr.SetForceFitGuest(true);
    // 9 names no monitor, so the 0 expected below must come from the call.
    unsigned toolbar = 9;
    EXPECT_EQ((FullscreenMgr::Topology{0, 1}), mgr.UpdateVMOnLargestTopology(vm.get(), &toolbar));
    mgr.SetForceFitGuest(false);
    EXPECT_EQ(0u, toolbar);
    EXPECT_TRUE(mgr.IsSpanning());
    EXPECT_EQ("mks setScale scaleFactor 1", NthLine(kScale, 1));
    // The displays are numbered from 1 in the topology's order, each as x, y, width and height.
    EXPECT_EQ("mks setDisplayTopology #0001=0,0,1920,1200 #0002=1920,0,1920,1200",
              NthLine(kTopology, 1));
    // The guest takes the new size in full screen: it is not remembered.
    ASSERT_TRUE(ScreenBecomes("3840x1200"));
    // The same topology again: the line counts at the end of the test show that this call sent
    // nothing.
    EXPECT_EQ((FullscreenMgr::Topology{0, 1}), mgr.UpdateVM(vm.get(), nullptr));
    mgr.LeaveFullscreen();
    EXPECT_FALSE(mgr.IsActive());
    // The windowed size goes back as a topology of one display, not as a resolution, so no
    // resolutionSet line may appear in this test.
    EXPECT_EQ("mks setDisplayTopology #0001=0,0,1024,768", NthLine(kTopology, 2));
    ASSERT_TRUE(ScreenBecomes("1024x768"));
    // Counted after the screen has changed back, when both commands have gone through: one
    // topology for entering and one for leaving.
    EXPECT_EQ(2u, Lines(kTopology).size());
    EXPECT_EQ(1u, Lines(kScale).size());
    EXPECT_TRUE(Lines(kResolution).empty());
}

// The toolbar starts on the primary and moves only to a monitor above it. Side by side it stays on
// monitor 1, although monitor 0 is just as high. With two monitors above, both at top 0, the left
// one gets it, and a monitor below does not draw it away.
TEST_F(CuiFullscreenMgrVMTest, TheToolbarClimbsFromThePrimaryToTheHighestRowAboveIt)
{
    ASSERT_NO_FATAL_FAILURE(Run(kHardware7));
    const struct {
        const char *name;
        std::vector<Rect> monitors;
        unsigned primary;
        FullscreenMgr::Topology topology;
        unsigned toolbar;
        // The primary is sent as #0001 whatever its index: with primary 1 the monitor at x = 1920
        // comes first.
        const char *sent;
    } rows[] = {
        {"side by side",
         kSideBySide,
         1,
         {1, 0},
         1,
         "mks setDisplayTopology #0001=1920,0,1920,1200 #0002=0,0,1920,1200"},
        {"one above",
         {At(0, 1200, 1920, 1200), At(0, 0, 1920, 1200)},
         0,
         {0, 1},
         1,
         "mks setDisplayTopology #0001=0,1200,1920,1200 #0002=0,0,1920,1200"},
        {"two above, the left one",
         {At(0, 600, 1920, 1200), At(0, 0, 960, 600), At(960, 0, 960, 600)},
         0,
         {0, 1, 2},
         1,
         "mks setDisplayTopology #0001=0,600,1920,1200 #0002=0,0,960,600 #0003=960,0,960,600"},
        {"one below",
         {At(0, 0, 1920, 1200), At(0, 1200, 1920, 1200)},
         0,
         {0, 1},
         0,
         "mks setDisplayTopology #0001=0,0,1920,1200 #0002=0,1200,1920,1200"},
    };
    // All rows share one VM and its log, so the count runs on and row n waits for the nth topology
    // line. A further topology sent when a row's manager ends would shift the count and fail the
    // next row.
    size_t sent = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        FullscreenMgr mgr(row.monitors, false);
        mgr.StartFullscreen(row.primary);
        unsigned toolbar = 9;
        EXPECT_EQ(row.topology, mgr.UpdateVMOnLargestTopology(vm.get(), &toolbar));
        EXPECT_EQ(row.toolbar, toolbar);
        EXPECT_EQ(row.sent, NthLine(kTopology, ++sent));
    }
}

TEST_F(CuiFullscreenMgrVMTest, AGuestThatCannotSpanIsFittedScaledOrLeftAloneByTheMode)
{
    // Without the topology capability the guest cannot span, so even the largest topology is the
    // primary alone.
    ASSERT_NO_FATAL_FAILURE(Run(kHardware7, false));
    const struct {
        const char *mode;
        std::vector<std::string> sent;  // after the first update's scale reset
    } rows[] = {
        // Fitted once; on leaving back to the size from before full screen.
        {"fitGuestToHost", {"mks resolutionSet 1920 x 1200", "mks resolutionSet 1024 x 768"}},
        // 1024 / 768 is narrower than 1920 / 1200: the height decides, at each update.
        {"stretchGuestToHost",
         {"mks setScale targetHeight 1200", "mks setScale targetHeight 1200",
          "mks setScale scaleFactor 1"}},
        {"none", {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode);
        ASSERT_NO_FATAL_FAILURE(FullScreenMode(row.mode));
        // The row before may have fitted the guest to 1920 by 1200. Its restore has to arrive
        // before the next manager starts to watch, or that one would take the full-screen size for
        // the guest's own.
        ASSERT_TRUE(ScreenBecomes("1024x768"));
        FullscreenMgr mgr(kSideBySide, false);
        mgr.WatchVM(vm.get());
        // Taken before full screen starts, so the lines compared below belong to this row only.
        const size_t before = ReadLines(logPath).size();
        mgr.StartFullscreen(0);
        EXPECT_EQ((FullscreenMgr::Topology{0}), mgr.UpdateVMOnLargestTopology(vm.get(), nullptr));
        // The second update tells the modes apart: a fit is not sent again, while the scale is.
        EXPECT_EQ((FullscreenMgr::Topology{0}), mgr.UpdateVM(vm.get(), nullptr));
        EXPECT_FALSE(mgr.IsSpanning());
        mgr.LeaveFullscreen();
        // In the mode "none" there is no command to wait for, and the marker alone shows that
        // nothing more was on its way.
        ASSERT_NO_FATAL_FAILURE(Settle());
        // The first update sets the scale to 1 in all three modes; with "none" that is the only
        // change.
        std::vector<std::string> expected = {"mks setScale scaleFactor 1"};
        expected.insert(expected.end(), row.sent.begin(), row.sent.end());
        EXPECT_EQ(expected, GuestChangesSince(before));
    }
}

TEST_F(CuiFullscreenMgrVMTest, GuestSizesAreRecordedOutsideFitFullScreenAndNeverAsZero)
{
    ASSERT_NO_FATAL_FAILURE(Run(kHardware7));
    // Marks the test as failed without returning from it, which also works inside a callback.
    auto fail = [](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); };
    FullscreenMgr mgr(kSideBySide, false);
    mgr.WatchVM(vm.get());
    // A screen without a width is not a size to go back to.
    const int changes = screenChanges;
    vm->FitGuest(0, 768, fail, cui::DoneSlot());
    // Waits for the signal as well as the size, so the change has been announced to its listeners
    // and is not merely readable.
    ASSERT_TRUE(RunUntil([&] { return screenChanges > changes && GuestScreen() == "0x768"; }));
    mgr.StartFullscreen(0);
    mgr.UpdateVMOnLargestTopology(vm.get(), nullptr);
    // The guest fitted to the monitors in full screen: not its own size either.
    ASSERT_TRUE(ScreenBecomes("3840x1200"));
    // The guest has had three sizes by now: 1024x768, 0x768 and 3840x1200. Only the first may be
    // restored, as the last expected line shows.
    mgr.LeaveFullscreen();
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_EQ((std::vector<std::string>{
                  "mks resolutionSet 0 x 768", "mks setScale scaleFactor 1",
                  "mks setDisplayTopology #0001=0,0,1920,1200 #0002=1920,0,1920,1200",
                  "mks setDisplayTopology #0001=0,0,1024,768"}),
              GuestChangesSince(0));
}

TEST_F(CuiFullscreenMgrVMTest, ScaledFullScreenScalesByTheSizeFromBefore)
{
    // Without the topology capability, so the guest stays on one monitor and is scaled to it.
    ASSERT_NO_FATAL_FAILURE(Run(kHardware7, false));
    ASSERT_NO_FATAL_FAILURE(FullScreenMode("stretchGuestToHost"));
    auto fail = [](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); };
    FullscreenMgr mgr(kSideBySide, false);
    mgr.WatchVM(vm.get());
    mgr.StartFullscreen(0);
    mgr.UpdateVM(vm.get(), nullptr);
    // Recorded as the guest's last size, not as its windowed one: 2400 / 768 would scale by
    // the width.
    vm->FitGuest(2400, 768, fail, cui::DoneSlot());
    // The guest must have the new size before the next update, or that update would prove nothing
    // about which size is used.
    ASSERT_TRUE(ScreenBecomes("2400x768"));
    // Still scaled by the height: 1024 / 768 is about 1.33 and below the monitor's 1.6, whereas
    // 2400 / 768 is about 3.1 and above it.
    mgr.UpdateVM(vm.get(), nullptr);
    // Leaving sets the scale back to 1 and sends no resolution: the guest keeps the 2400 by 768 it
    // took during full screen.
    mgr.LeaveFullscreen();
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_EQ(
        (std::vector<std::string>{"mks setScale scaleFactor 1", "mks setScale targetHeight 1200",
                                  "mks resolutionSet 2400 x 768", "mks setScale targetHeight 1200",
                                  "mks setScale scaleFactor 1"}),
        GuestChangesSince(0));
}

TEST_F(CuiFullscreenMgrVMTest, AVMDestroyedInFullScreenIsNotRestored)
{
    ASSERT_NO_FATAL_FAILURE(Run(kHardware7));
    // Held by pointer so that the destructor can be run at a chosen point, after the VM's.
    auto mgr = std::make_unique<FullscreenMgr>(kSideBySide, false);
    mgr->WatchVM(vm.get());
    mgr->StartFullscreen(0);
    mgr->UpdateVMOnLargestTopology(vm.get(), nullptr);
    // NthLine answers a text beginning with '<' on a timeout. Anything else means that the
    // topology was sent and that leaving would have something to restore.
    ASSERT_NE('<', NthLine(kTopology, 1)[0]);
    // Frees the console and then the VM while the manager is still watching and in full screen.
    Close();
    // Leaving and the manager's end reach nothing of the VM (the address checker watches).
    mgr->LeaveFullscreen();
    EXPECT_FALSE(mgr->IsActive());
    mgr.reset();
}

}  // namespace
