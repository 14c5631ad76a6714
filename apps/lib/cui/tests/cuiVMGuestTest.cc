// The guest aspect of a local VM against the VM process stand-in (peers/rux): capabilities
// and tools state as the stand-in publishes them, their signals, the tools manifest and the
// Seamwork window commands as the stand-in receives them.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cuiGlobal.h"
#include "cuiRunningVMFixture.h"
#include "cuiVMGuestDUDO.h"
#include "dudoError.h"

namespace {

using cui::VMGuest;
using Signal = sigc::signal<void> VMGuest::*;

// A capability that is a boolean node with its own signal.
struct FlagRow {
    const char *node;
    Signal signal;
    std::function<bool(VMGuest &)> get;
};

// clang-format off
const FlagRow kFlags[] = {
    {"guest/caps/resolutionSet", &VMGuest::resolutionSetChanged, [](VMGuest &g) { return g.GetCanSetResolution(); }},
    {"guest/caps/displayTopologySet", &VMGuest::displayTopologySetChanged, [](VMGuest &g) { return g.GetCanSetDisplayTopology(); }},
    {"guest/caps/displayGlobalOffset", &VMGuest::displayGlobalOffsetChanged, [](VMGuest &g) { return g.GetCanSetDisplayGlobalOffset(); }},
    {"rux/dnd/cap/guestCapable", &VMGuest::dndCapableChanged, [](VMGuest &g) { return g.GetCanDnD(); }},
    {"guest/caps/ghiFeatures/cmdShellAction", &VMGuest::shellActionCapableChanged, [](VMGuest &g) { return g.GetCanShellAction(); }},
    {"guest/caps/seamworkFeatures/taskbar", &VMGuest::seamworkTaskbarCapableChanged, [](VMGuest &g) { return g.GetCanSeamworkTaskbar(); }},
    {"guest/caps/seamworkFeatures/workarea", &VMGuest::seamworkWorkAreaCapableChanged, [](VMGuest &g) { return g.GetCanSeamworkWorkArea(); }},
    {"guest/caps/ghiFeatures/setHandler", &VMGuest::setHandlerCapableChanged, [](VMGuest &g) { return g.GetCanSetHandler(); }},
    {"guest/caps/ghiFeatures/setOutlookTempFolder", &VMGuest::setOutlookTempFolderCapableChanged, [](VMGuest &g) { return g.GetCanSetOutlookTempFolder(); }},
    {"guest/caps/ghiFeatures/setFocusedWindow", &VMGuest::setFocusedWindowCapableChanged, [](VMGuest &g) { return g.GetCanSetFocusedWindow(); }},
    {"guest/caps/ghiFeatures/trashFolder", &VMGuest::trashFolderCapableChanged, [](VMGuest &g) { return g.GetCanTrashFolder(); }},
    {"guest/caps/ghiFeatures/trayIcons", &VMGuest::trayIconsCapableChanged, [](VMGuest &g) { return g.GetCanTrayIcons(); }},
    {"guest/caps/ghiFeatures/getExecInfoHash", &VMGuest::execInfoHashCapableChanged, [](VMGuest &g) { return g.GetCanGetExecInfoHash(); }},
    {"rux/guestTools/installerActive", &VMGuest::toolsInstallerActiveChanged, [](VMGuest &g) { return g.GetToolsInstallerActive(); }},
    {"rux/guestTools/toolsAppsRunning/daemon", &VMGuest::toolsDaemonRunningChanged, [](VMGuest &g) { return g.GetToolsDaemonRunning(); }},
    {"rux/guestTools/toolsAppsRunning/userProc", &VMGuest::toolsUserProcRunningChanged, [](VMGuest &g) { return g.GetToolsUserProcRunning(); }},
    {"rux/guestTools/toolsAppsRunning/upgrader", &VMGuest::toolsUpgraderRunningChanged, [](VMGuest &g) { return g.GetToolsUpgraderRunning(); }},
};
// clang-format on

class CuiVMGuestTest : public CuiRunningVMTest {
protected:
    void TearDown() override
    {
        guest.reset();
        CuiRunningVMTest::TearDown();
    }
    // The aspect is made before the VM runs, so that it hears what the stand-in publishes.
    void Start(const std::vector<std::string> &switches, const std::string &cfgLines = "")
    {
        ASSERT_NO_FATAL_FAILURE(ManageVM(switches, cfgLines));
        MakeGuest();
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        for (const std::string &s : switches) {
            if (s.compare(0, 22, "ombrix.test.guestState") == 0) {
                ASSERT_TRUE(RunUntil([&] { return LoggedStart("guest state: set"); }));
                break;
            }
        }
    }
    void MakeGuest()
    {
        cui::VMGuestDUDO::CfgPathSlot ownCfgPath = [this] { return utf::string(cfgPath.c_str()); };
        guest = std::make_unique<cui::VMGuestDUDO>(cui::NewCtx(), utf::string(vmRoot.c_str()),
                                                   ownCfgPath);
    }
    void Count(Signal signal, const std::string &name)
    {
        (guest.get()->*signal).connect([this, name] { counts[name]++; });
    }
    // Lines of the stand-in's log that start with start.
    std::vector<std::string> LinesStarting(const std::string &start)
    {
        std::vector<std::string> found;
        for (const std::string &line : ReadLines(logPath)) {
            if (line.compare(0, start.size(), start) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }

    std::unique_ptr<cui::VMGuestDUDO> guest;
    std::map<std::string, int> counts;
};

// Run k sets the nodes of the rows whose number (from 1) has bit k: a getter or signal bound to
// another row's node differs from its own in some run.
class CuiVMGuestCapsTest : public CuiVMGuestTest, public testing::WithParamInterface<int> {
protected:
    static bool InRun(size_t row, int bit) { return ((row + 1) >> bit) & 1; }
};

TEST_P(CuiVMGuestCapsTest, EachCapabilityFollowsItsOwnNodeAndSignal)
{
    std::vector<std::string> switches;
    size_t expected = 0;
    for (size_t i = 0; i < std::size(kFlags); i++) {
        if (InRun(i, GetParam())) {
            switches.push_back("ombrix.test.guestState" + std::to_string(switches.size() + 1) +
                               "=" + kFlags[i].node + "=1");
            expected++;
        }
    }
    ASSERT_NO_FATAL_FAILURE(ManageVM(switches));
    MakeGuest();
    for (const FlagRow &row : kFlags) {
        Count(row.signal, row.node);
    }
    ASSERT_NO_FATAL_FAILURE(PowerOn());
    ASSERT_TRUE(RunUntil([&] { return counts.size() == expected; }));
    for (size_t i = 0; i < std::size(kFlags); i++) {
        bool set = InRun(i, GetParam());
        EXPECT_EQ(set ? 1 : 0, counts[kFlags[i].node]) << kFlags[i].node;
        EXPECT_EQ(set, kFlags[i].get(*guest)) << kFlags[i].node;
    }
}

INSTANTIATE_TEST_SUITE_P(Bits, CuiVMGuestCapsTest, testing::Range(0, 5));

TEST_F(CuiVMGuestTest, ToolsStateAndSettingsReadTheirNodes)
{
    ASSERT_NO_FATAL_FAILURE(
        Start({"ombrix.test.guestState1=rux/guestTools/versionStatus=oldTools",
               "ombrix.test.guestState2=rux/guestTools/runningStatus=scriptExecuting",
               "ombrix.test.guestState3=rux/guestTools/lastInstallStatus=success",
               "ombrix.test.guestState4=rux/guestTools/installError=12",
               "ombrix.test.guestState5=rux/guestTools/installStatus=5",
               "ombrix.test.guestState6=rux/guestTools/customPath=/isos/tools.iso",
               "ombrix.test.guestState7=guest/guestInfo/config/ip=192.0.2.7",
               "ombrix.test.guestState8=rux/guestTools/vmsupport/gStatus=3",
               "ombrix.test.guestState9=rux/dnd/cap/dndGuestVersion=4",
               "ombrix.test.guestState10=rux/copypaste/cap/copyPasteGuestVersion=3"},
              "bios.forceSetupOnce = \"TRUE\"\ndrover.allowWirelessDialog = \"TRUE\"\n"));
    EXPECT_EQ(VMGuest::TOOLS_VERSION_OLD_TOOLS, guest->GetToolsVersionStatus());
    EXPECT_EQ(VMGuest::TOOLS_SCRIPT_EXECUTING, guest->GetToolsRunningStatus());
    EXPECT_EQ(VMGuest::TOOLS_INSTALL_SUCCESS, guest->GetToolsLastInstallStatus());
    EXPECT_EQ(12, guest->GetToolsInstallError());
    EXPECT_EQ(5, guest->GetToolsInstallStatus());
    EXPECT_EQ("/isos/tools.iso", std::string(guest->GetToolsCustomPath().c_str()));
    EXPECT_EQ("192.0.2.7", std::string(guest->GetGuestIP().c_str()));
    EXPECT_EQ(3, guest->GetSupportDataStatus());
    EXPECT_EQ(4u, guest->GetDnDVersion());
    EXPECT_EQ(3u, guest->GetCopyPasteVersion());
    EXPECT_TRUE(guest->GetCanCopyPaste());
    EXPECT_FALSE(guest->GetToolsInstallInitiated());
    EXPECT_TRUE(guest->GetTrashFolderEmpty());  // the tree's default
    // Read where the configuration keeps them.
    EXPECT_TRUE(guest->GetForceSetupOnce());
    EXPECT_TRUE(guest->GetAllowWirelessDialog());
}

// The manifest lands in the VM's companion file; a guest's other path never names a file.
class CuiVMGuestManifestTest : public CuiVMGuestTest {
protected:
    static constexpr char kCompanion[] =
        "<?xml version=\"1.0\"?>\n<Machine><VM><name>vm</name></VM></Machine>\n";
    static constexpr char kManifest[] = "svga70.version = \"7.0.1\"";

    std::string Companion() { return home.path() + "/vms/vm1/vm1.ruxf"; }
    std::string ReadFile(const std::string &path)
    {
        std::string all;
        for (const std::string &line : ReadLines(path)) {
            all += line + "\n";
        }
        return all;
    }
};

TEST_F(CuiVMGuestManifestTest, AManifestNamingAnotherFileUpdatesOnlyTheVMsOwn)
{
    std::string other = home.dir().write(
        "vms/other/other.rux", "config.version = \"8\"\nextendedConfigFile = \"other.ruxf\"\n");
    std::string otherCompanion = home.dir().write("vms/other/other.ruxf", kCompanion);
    home.dir().write("vms/vm1/vm1.ruxf", kCompanion);
    size_t size = strlen(kManifest);
    ASSERT_NO_FATAL_FAILURE(
        Start({"ombrix.test.guestState1=guest/guestInfo/toolsManifestInfo/vmCfgPath=" + other,
               "ombrix.test.guestState2=guest/guestInfo/toolsManifestInfo/dataSize=" +
                   std::to_string(size),
               "ombrix.test.guestState3=guest/guestInfo/toolsManifestInfo/onInstallEvent=1",
               "ombrix.test.guestState4=guest/guestInfo/toolsManifestInfo/dataBuffer=" +
                   std::string(kManifest)},
              "extendedConfigFile = \"vm1.ruxf\"\n"));
    ASSERT_TRUE(
        RunUntil([&] { return ReadFile(Companion()).find("svga70") != std::string::npos; }));
    EXPECT_NE(std::string::npos, ReadFile(Companion()).find("7.0.1"));
    EXPECT_EQ(kCompanion, ReadFile(otherCompanion));
}

// The Seamwork commands as the stand-in receives them, and how their answers come back.
class CuiVMGuestCmdTest : public CuiVMGuestTest {
protected:
    void SetUp() override
    {
        CuiVMGuestTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(Start({
            "ombrix.test.seamworkIcon2=32768",
            "ombrix.test.seamworkIcon3=32769",
            "ombrix.test.seamworkIcon4=10:20",
            "ombrix.test.seamworkIcon5=100:50",
            "ombrix.test.seamworkIcon6=10:16777217",
            "ombrix.test.seamworkIcon7=70000",
            "ombrix.test.seamworkRefuse1=minimizeWindow:-48",
            "ombrix.test.seamworkRefuse2=maximizeWindow:-57",
            "ombrix.test.seamworkRefuse3=closeWindow:-1",
        }));
    }
    // Runs issue with slots that record the outcome; true once either was called.
    struct Outcome {
        bool done = false;
        bool aborted = false;
        bool cancelled = false;
        std::string error;
    };
    cui::AbortSlot AbortInto(Outcome &o)
    {
        return [&o](bool cancelled, const cui::Error &e) {
            o.aborted = true;
            o.cancelled = cancelled;
            o.error = e.what();
        };
    }
    cui::DoneSlot DoneInto(Outcome &o)
    {
        return [&o] { o.done = true; };
    }
    bool Ends(Outcome &o)
    {
        return RunUntil([&] { return o.done || o.aborted; });
    }
    // The log lines of op with every token of want among its inputs.
    size_t Sent(const std::string &op, const std::string &want = "")
    {
        size_t n = 0;
        for (std::string line : LinesStarting("seamwork " + op)) {
            line += " ";
            if (line.compare(0, 10 + op.size(), "seamwork " + op + " ") == 0 &&
                line.find(want.empty() ? "" : " " + want + " ") != std::string::npos) {
                n++;
            }
        }
        return n;
    }
};

TEST_F(CuiVMGuestCmdTest, WindowAndDesktopCommandsCarryTheirArguments)
{
    using Issue =
        std::function<void(cui::VMGuestDUDO &, const cui::AbortSlot &, const cui::DoneSlot &)>;
    // clang-format off
    const struct {
        const char *op;
        Issue issue;
        const char *line;
    } rows[] = {
        {"unmaximizeWindow", [](auto &g, auto &a, auto &d) { g.UnmaximizeSeamworkWindow(7, a, d); }, "seamwork unmaximizeWindow window=7"},
        {"unminimizeWindow", [](auto &g, auto &a, auto &d) { g.UnminimizeSeamworkWindow(4294967295u, a, d); }, "seamwork unminimizeWindow window=4294967295"},
        {"setDesktopActive", [](auto &g, auto &a, auto &d) { g.SetSeamworkActiveDesktop(3, a, d); }, "seamwork setDesktopActive desktopId=3"},
        {"setDesktopConfig", [](auto &g, auto &a, auto &d) { g.SetSeamworkDesktopConfig({{1, 1}, {2, 1}}, 2, a, d); }, "seamwork setDesktopConfig configuration={1,1} {2,1} 2"},
        {"setDesktopConfig", [](auto &g, auto &a, auto &d) { g.SetSeamworkDesktopConfig({}, 0, a, d); }, "seamwork setDesktopConfig configuration=0"},
        {"setDesktopWorkAreas", [](auto &g, auto &a, auto &d) { g.SetSeamworkDesktopWorkAreas({}, a, d); }, "seamwork setDesktopWorkAreas"},
        {"setTopWindowGroup", [](auto &g, auto &a, auto &d) { g.SetSeamworkTopWindowGroup({5, 9}, a, d); }, "seamwork setTopWindowGroup windows/#1/window=5 windows/#2/window=9"},
    };
    // clang-format on
    for (const auto &row : rows) {
        Outcome o;
        row.issue(*guest, AbortInto(o), DoneInto(o));
        ASSERT_TRUE(Ends(o)) << row.line;
        EXPECT_TRUE(o.done) << row.line << ": " << o.error;
        EXPECT_TRUE(Logged(row.line)) << row.line;
    }

    // setWindowDesktop's two arguments, in whichever order the tree keeps them.
    Outcome o;
    guest->SetSeamworkWindowDesktop(7, 2, AbortInto(o), DoneInto(o));
    ASSERT_TRUE(Ends(o));
    EXPECT_EQ(1u, Sent("setWindowDesktop", "windowId=7"));
    EXPECT_EQ(1u, Sent("setWindowDesktop", "desktopId=2"));
}

TEST_F(CuiVMGuestCmdTest, WorkAreasAreSentAsBoxesWithSaturatedSizes)
{
    std::vector<Rect> areas = {
        {0, 0, 1024, 768},
        {10, 20, 5, 20},
        {-2147483647 - 1, 0, 2147483647, 10},
    };
    Outcome o;
    guest->SetSeamworkDesktopWorkAreas(areas, AbortInto(o), DoneInto(o));
    ASSERT_TRUE(Ends(o));
    ASSERT_TRUE(o.done) << o.error;
    const char *want[] = {
        "#1/x=0",      "#1/y=0",     "#1/width=1024", "#1/height=768",    "#2/x=10",
        "#2/y=20",     "#2/width=0", "#2/height=0",   "#3/x=-2147483648", "#3/width=2147483647",
        "#3/height=10"};
    for (const char *token : want) {
        EXPECT_EQ(1u, Sent("setDesktopWorkAreas", token)) << token;
    }
}

TEST_F(CuiVMGuestCmdTest, RefusalsReachAbortCancelledOnlyForCancelAndShownCodes)
{
    using Issue =
        std::function<void(cui::VMGuestDUDO &, const cui::AbortSlot &, const cui::DoneSlot &)>;
    // clang-format off
    const struct {
        const char *op;
        Issue issue;
        bool cancelled;
    } rows[] = {
        {"minimizeWindow", [](auto &g, auto &a, auto &d) { g.MinimizeSeamworkWindow(1, a, d); }, true},
        {"maximizeWindow", [](auto &g, auto &a, auto &d) { g.MaximizeSeamworkWindow(1, a, d); }, true},
        {"closeWindow", [](auto &g, auto &a, auto &d) { g.CloseSeamworkWindow(1, a, d); }, false},
    };
    // clang-format on
    for (const auto &row : rows) {
        Outcome o;
        row.issue(*guest, AbortInto(o), DoneInto(o));
        ASSERT_TRUE(Ends(o)) << row.op;
        EXPECT_FALSE(o.done) << row.op;
        EXPECT_TRUE(o.aborted) << row.op;
        EXPECT_EQ(row.cancelled, o.cancelled) << row.op;
        EXPECT_EQ(1u, Sent(row.op, "window=1")) << row.op;
    }
}

TEST_F(CuiVMGuestCmdTest, MoveResizeAndExecutableAnswerWithTheGuestsValues)
{
    int x = 0, y = 0, width = 0, height = 0;
    Outcome o;
    guest->MoveResizeSeamworkWindow(7, -5, 20, 2000, 900, AbortInto(o),
                                    [&](int nx, int ny, int nw, int nh) {
                                        x = nx, y = ny, width = nw, height = nh;
                                        o.done = true;
                                    });
    ASSERT_TRUE(Ends(o));
    ASSERT_TRUE(o.done) << o.error;
    EXPECT_EQ(-5, x);
    EXPECT_EQ(20, y);
    EXPECT_EQ(1600, width);
    EXPECT_EQ(900, height);
    EXPECT_EQ(1u, Sent("moveResizeWindow", "window=7"));
    EXPECT_EQ(1u, Sent("moveResizeWindow", "x=-5"));

    std::string windowPath, execPath;
    Outcome e;
    guest->GetGuestWindowExecutable(
        9,
        [&](const utf::string &w, const utf::string &p) {
            windowPath = w.c_str();
            execPath = p.c_str();
            e.done = true;
        },
        AbortInto(e));
    ASSERT_TRUE(Ends(e));
    EXPECT_EQ("window-9", windowPath);
    EXPECT_EQ("/guest/apps/app-9", execPath);
}

TEST_F(CuiVMGuestCmdTest, IconsComeInChunksAndEndOnEveryFault)
{
    const struct {
        uint32 window;
        size_t commands;
        bool ok;
        size_t bytes;
    } rows[] = {
        {1, 1, true, 0},      // announced 0 in the first reply
        {2, 1, true, 32768},  // exactly one chunk
        {3, 2, true, 32769},  // one byte more takes a second chunk
        {4, 2, false, 0},     // an empty chunk before the announced end
        {5, 1, false, 0},     // more bytes than announced
        {6, 1, false, 0},     // announced above the limit
    };
    for (const auto &row : rows) {
        Outcome o;
        std::vector<uint8> png;
        guest->GetGuestIconData(
            row.window, 1, 32,
            [&](const std::vector<uint8> &data) {
                png = data;
                o.done = true;
            },
            AbortInto(o));
        ASSERT_TRUE(Ends(o)) << row.window;
        EXPECT_EQ(row.ok, o.done) << row.window << ": " << o.error;
        EXPECT_FALSE(o.cancelled) << row.window;
        std::string window = "window=" + std::to_string(row.window);
        EXPECT_EQ(row.commands, Sent("getGuestIconData", window)) << row.window;
        ASSERT_EQ(row.bytes, png.size()) << row.window;
        for (size_t i = 0; i < png.size(); i++) {
            ASSERT_EQ(uint8((7 * i + 1) & 0xff), png[i]) << row.window << " byte " << i;
        }
    }
    EXPECT_EQ(1u, Sent("getGuestIconData", "dataOffset=32768"));
    EXPECT_EQ(8u, Sent("getGuestIconData", "dataLength=32768"));
}

TEST_F(CuiVMGuestCmdTest, ABackEndDestroyedMidReadAnswersNobody)
{
    bool called = false;
    guest->GetGuestIconData(
        7, 1, 32, [&](const std::vector<uint8> &) { called = true; },
        [&](bool, const cui::Error &) { called = true; });
    ASSERT_TRUE(RunUntil([&] { return Sent("getGuestIconData", "window=7") == 1; }));
    guest.reset();

    // A later command through a new aspect ends after the stand-in answered the chunk.
    MakeGuest();
    Outcome o;
    guest->SetSeamworkActiveDesktop(1, AbortInto(o), DoneInto(o));
    ASSERT_TRUE(Ends(o));
    EXPECT_FALSE(called);
    EXPECT_EQ(1u, Sent("getGuestIconData", "window=7"));
}

TEST_F(CuiVMGuestTest, AResultThatIsNoNumberAbortsTheCaller)
{
    ASSERT_NO_FATAL_FAILURE(
        Start({"ombrix.test.seamworkReply1=moveResizeWindow:newX:4294967296",
               "ombrix.test.seamworkReply2=getGuestIconData:pngFullLength:-1"}));
    bool done = false;
    bool aborted = false;
    bool cancelled = true;
    auto abort = [&](bool c, const cui::Error &) {
        aborted = true;
        cancelled = c;
    };
    guest->MoveResizeSeamworkWindow(1, 0, 0, 10, 10, abort,
                                    [&](int, int, int, int) { done = true; });
    ASSERT_TRUE(RunUntil([&] { return done || aborted; }));
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(cancelled);

    // An announced length of -1 reads as the largest unsigned number: above the limit.
    aborted = false;
    guest->GetGuestIconData(
        1, 1, 32, [&](const std::vector<uint8> &) { done = true; }, abort);
    ASSERT_TRUE(RunUntil([&] { return done || aborted; }));
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(done);
}

}  // namespace
