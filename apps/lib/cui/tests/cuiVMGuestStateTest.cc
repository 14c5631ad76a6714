// The guest aspect's watchers on a database of the test's own, where the test plays the VM
// process: which changes raise which signal, how often, and which tools manifests are written.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "../../../../lib/vmhostsvcs/tests/vmhsFixture.h"
#include "cuiGlobal.h"
#include "cuiTestDb.h"
#include "cuiVMGuestDUDO.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "logCapture.h"
#include "testSupport.h"
#include "unicode.h"

namespace {

using cui::VMGuest;

// These tests write nodes below one VM's prefix in a private database, run the loop, and compare
// the signals and getters of a VMGuestDUDO with what was written. Positive cases wait on a counter
// with RunUntil. Cases where nothing should happen write a later marker change and look at the
// counters once that marker is heard. The prefix ends in a slash because relative node names are
// appended to it directly.
const std::string kVM = "/vm/#abc/";

class CuiVMGuestStateTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        rpc = std::make_unique<dudoLayout::rpc::Mgr>(cui::NewCtx(), nullptr);
        cui::SetRpcMgr(rpc.get());
        // The slot captures the fixture and reads cfgPath when it is called, so a derived fixture
        // can fill in the path after this SetUp has built the guest.
        cui::VMGuestDUDO::CfgPathSlot ownCfgPath = [this] { return utf::string(cfgPath.c_str()); };
        guest = std::make_unique<cui::VMGuestDUDO>(db.root, utf::string(kVM.c_str()), ownCfgPath);
    }
    void TearDown() override
    {
        // The guest goes first, while the RPC manager and the database it was built against still
        // exist. The global pointer is cleared before the manager it names is freed. A test that
        // already reset the guest is fine here, since resetting an empty unique_ptr does nothing.
        guest.reset();
        cui::SetRpcMgr(nullptr);
        rpc.reset();
    }
    // An ASSERT leaves only the function it stands in, so callers wrap this helper in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void Set(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, db.Set(kVM + rel, value)) << rel;
    }
    // Changes are heard in order: once a click that follows them is heard, they were too.
    void Settle()
    {
        // Needs CountClicks to have been called on the current guest, otherwise clicks never moves
        // and the wait cannot succeed. The count is taken before the write, and clickValue grows
        // on each call so that the node really changes: setting the same value again might raise
        // nothing.
        int before = clicks;
        ASSERT_NO_FATAL_FAILURE(Set("rux/wirelessIcon/iconClicked", std::to_string(++clickValue)));
        ASSERT_TRUE(db.RunUntil([&] { return clicks > before; }));
    }
    void CountClicks()
    {
        guest->wirelessIconClicked.connect([this] { clicks++; });
    }

    // Declared first and so destroyed last: members die in reverse order, which keeps the database
    // alive beyond the guest and the manager.
    ombrix::test::CuiTestDb db{true, MainPoll()};
    std::unique_ptr<dudoLayout::rpc::Mgr> rpc;
    std::unique_ptr<cui::VMGuestDUDO> guest;
    // Stays empty unless a derived fixture sets it; the guest sees it through the slot made in
    // SetUp.
    std::string cfgPath;
    int clicks = 0;
    int clickValue = 0;
};

// The two kind nodes are set to 1 once and left alone while cmdShellAction and shellLocationHGFS
// vary, so differences between the rows come from those two nodes alone.
TEST_F(CuiVMGuestStateTest, ShellActionKindsAndLocationsNeedShellActions)
{
    int browse = 0, run = 0;
    guest->shellActionBrowseCapableChanged.connect([&] { browse++; });
    guest->shellActionRunCapableChanged.connect([&] { run++; });
    ASSERT_NO_FATAL_FAILURE(Set("guest/caps/ghiFeatures/shellActionBrowse", "1"));
    ASSERT_NO_FATAL_FAILURE(Set("guest/caps/ghiFeatures/shellActionRun", "1"));
    ASSERT_TRUE(db.RunUntil([&] { return browse == 1 && run == 1; }));
    const struct {
        const char *cmdShellAction;
        const char *hgfs;
        // The expected answers. With cmdShellAction at 0 everything is refused, even though
        // browse, run and HGFS are all on. With it at 1, file is allowed whatever HGFS says, while
        // x-ombrix-share also needs HGFS: the last row keeps file and loses share.
        bool browse, run, file, share;
    } rows[] = {
        {"0", "1", false, false, false, false},
        {"1", "1", true, true, true, true},
        {"1", "0", true, true, true, false},
    };
    for (const auto &row : rows) {
        ASSERT_NO_FATAL_FAILURE(Set("guest/caps/ghiFeatures/cmdShellAction", row.cmdShellAction));
        ASSERT_NO_FATAL_FAILURE(Set("guest/caps/ghiFeatures/shellLocationHGFS", row.hgfs));
        // Failure label made of both inputs: "10" means cmdShellAction 1 and shellLocationHGFS 0.
        std::string at = std::string(row.cmdShellAction) + row.hgfs;
        EXPECT_EQ(row.browse, guest->GetCanShellActionType("browse")) << at;
        EXPECT_EQ(row.run, guest->GetCanShellActionType("run")) << at;
        // No node was set for "open", so it is refused even while shell actions are on.
        EXPECT_FALSE(guest->GetCanShellActionType("open")) << at;
        EXPECT_EQ(row.file, guest->GetCanShellLocation("file")) << at;
        EXPECT_EQ(row.share, guest->GetCanShellLocation("x-ombrix-share")) << at;
    }
    // Each kind's node has its own signal.
    ASSERT_NO_FATAL_FAILURE(Set("guest/caps/ghiFeatures/shellActionRun", "0"));
    ASSERT_TRUE(db.RunUntil([&] { return run == 2; }));
    // Still 1 from the first set: neither the cmdShellAction changes in the rows nor the change to
    // the run node raised the browse signal.
    EXPECT_EQ(1, browse);
}

// Pins the number behind each text, so reordering a table or its enumeration fails here. The same
// text can map to different numbers: "unknown" is 5 for versionStatus, 3 for runningStatus and 2
// for lastInstallStatus. installError and installStatus hold plain numbers that pass through
// unchanged.
TEST_F(CuiVMGuestStateTest, ToolsTextsDecodeTheirTables)
{
    const struct {
        const char *node;
        const char *text;
        // Returning int lets getters of different result types share one table; the install state
        // is cast explicitly.
        std::function<int(VMGuest &)> get;
        int value;
    } rows[] = {
        {"versionStatus", "ok", [](VMGuest &g) { return g.GetToolsVersionStatus(); }, 0},
        {"versionStatus", "unmanaged", [](VMGuest &g) { return g.GetToolsVersionStatus(); }, 1},
        {"versionStatus", "notAvailable", [](VMGuest &g) { return g.GetToolsVersionStatus(); }, 2},
        {"versionStatus", "noTools", [](VMGuest &g) { return g.GetToolsVersionStatus(); }, 3},
        {"versionStatus", "oldTools", [](VMGuest &g) { return g.GetToolsVersionStatus(); }, 4},
        {"versionStatus", "unknown", [](VMGuest &g) { return g.GetToolsVersionStatus(); }, 5},
        {"runningStatus", "running", [](VMGuest &g) { return g.GetToolsRunningStatus(); }, 0},
        {"runningStatus", "notRunning", [](VMGuest &g) { return g.GetToolsRunningStatus(); }, 1},
        {"runningStatus", "scriptExecuting", [](VMGuest &g) { return g.GetToolsRunningStatus(); },
         2},
        {"runningStatus", "unknown", [](VMGuest &g) { return g.GetToolsRunningStatus(); }, 3},
        {"lastInstallStatus", "failure", [](VMGuest &g) { return g.GetToolsLastInstallStatus(); },
         0},
        {"lastInstallStatus", "success", [](VMGuest &g) { return g.GetToolsLastInstallStatus(); },
         1},
        {"lastInstallStatus", "unknown", [](VMGuest &g) { return g.GetToolsLastInstallStatus(); },
         2},
        {"installState/val", "none", [](VMGuest &g) { return int(g.GetToolsInstallInitiated()); },
         0},
        {"installState/val", "initiated",
         [](VMGuest &g) { return int(g.GetToolsInstallInitiated()); }, 1},
        {"installError", "12", [](VMGuest &g) { return g.GetToolsInstallError(); }, 12},
        {"installError", "40", [](VMGuest &g) { return g.GetToolsInstallError(); }, 40},
        {"installStatus", "5", [](VMGuest &g) { return g.GetToolsInstallStatus(); }, 5},
    };
    for (const auto &row : rows) {
        ASSERT_NO_FATAL_FAILURE(Set(std::string("rux/guestTools/") + row.node, row.text));
        EXPECT_EQ(row.value, row.get(*guest)) << row.node << " " << row.text;
    }
}

// A value the getter's type cannot hold reads as the type's default, and each node's failure
// is logged once however often it is read; a readable value afterwards reads again. (The
// store checks booleans, so numbers past 32 bits are what a guest can leave.)
TEST_F(CuiVMGuestStateTest, AValueThatDoesNotConvertReadsAsItsDefaultLoggedOnce)
{
    // The store takes any 64-bit number; a 32-bit reader cannot.
    const char kTooBig[] = "4294967296";
    const struct {
        const char *node;
        std::function<int64(VMGuest &)> get;
        const char *readable;
        int64 value;
    } rows[] = {
        {"rux/copypaste/cap/copyPasteGuestVersion", [](VMGuest &g) { return g.GetCanCopyPaste(); },
         "3", 1},
        {"rux/dnd/cap/dndGuestVersion", [](VMGuest &g) { return g.GetDnDVersion(); }, "4", 4},
        {"rux/guestTools/installError", [](VMGuest &g) { return g.GetToolsInstallError(); }, "7",
         7},
        {"rux/guestTools/installStatus", [](VMGuest &g) { return g.GetToolsInstallStatus(); }, "5",
         5},
        {"rux/guestTools/vmsupport/gStatus", [](VMGuest &g) { return g.GetSupportDataStatus(); },
         "2", 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.node);
        // A fresh capture per row, opened before the write, so the count covers this node's
        // failure only.
        ombrix::test::LogCapture log;
        ASSERT_NO_FATAL_FAILURE(Set(row.node, kTooBig));
        // Starting at -1 keeps a getter that threw from looking like one that returned the default
        // 0.
        int64 first = -1, second = -1;
        EXPECT_NO_THROW(first = row.get(*guest));
        EXPECT_NO_THROW(second = row.get(*guest));
        EXPECT_EQ(0, first);
        EXPECT_EQ(0, second);
        EXPECT_EQ(1u, log.count(std::string("cannot read ") + row.node)) << log.text();
        ASSERT_NO_FATAL_FAILURE(Set(row.node, row.readable));
        EXPECT_EQ(row.value, row.get(*guest));
    }
}

// The expected counts are running totals. Turning on gives 1; the neighbouring node and the
// repeated value leave it at 1; off gives 2 and on again 3.
TEST_F(CuiVMGuestStateTest, SeamworkCapabilityIsHeardOncePerFlip)
{
    int changes = 0;
    guest->seamworkCapableChanged.connect([&] { changes++; });
    CountClicks();
    EXPECT_FALSE(guest->GetCanSeamwork());
    const struct {
        const char *node;
        const char *value;
        int changes;
        bool capable;
    } steps[] = {
        {"seamwork", "1", 1, true},  {"seamworkActive", "1", 1, true},  // a neighbour
        {"seamwork", "1", 1, true},                                     // set again, same value
        {"seamwork", "0", 2, false}, {"seamwork", "1", 3, true},
    };
    for (const auto &step : steps) {
        ASSERT_NO_FATAL_FAILURE(
            Set(std::string("guest/caps/seamworkFeatures/") + step.node, step.value));
        // A missing signal cannot be waited for, so the counters are compared only after a later
        // click was heard.
        ASSERT_NO_FATAL_FAILURE(Settle());
        EXPECT_EQ(step.changes, changes) << step.node << "=" << step.value;
        EXPECT_EQ(step.capable, guest->GetCanSeamwork()) << step.node << "=" << step.value;
    }
}

// Copy and paste counts as available when the version is not 0. Going from 2 to 3 therefore raises
// only the version signal, while 3 to 0 and 0 to 1 raise both.
TEST_F(CuiVMGuestStateTest, CopyPasteVersionIsHeardOnceAndCapabilityOnFlips)
{
    int versions = 0;
    int capables = 0;
    guest->copyPasteVersionChanged.connect([&] { versions++; });
    guest->copyPasteCapableChanged.connect([&] { capables++; });
    CountClicks();
    const struct {
        const char *value;
        int versions, capables;
        bool capable;
    } steps[] = {
        {"2", 1, 1, true},
        {"3", 2, 1, true},
        {"0", 3, 2, false},
        {"1", 4, 3, true},
    };
    for (const auto &step : steps) {
        ASSERT_NO_FATAL_FAILURE(Set("rux/copypaste/cap/copyPasteGuestVersion", step.value));
        ASSERT_NO_FATAL_FAILURE(Settle());
        EXPECT_EQ(step.versions, versions) << step.value;
        EXPECT_EQ(step.capables, capables) << step.value;
        EXPECT_EQ(step.capable, guest->GetCanCopyPaste()) << step.value;
        EXPECT_EQ(std::stoul(step.value), guest->GetCopyPasteVersion()) << step.value;
    }
}

TEST_F(CuiVMGuestStateTest, AnAspectMadeWhileCopyPasteRunsHearsOnlyRealFlips)
{
    // Removes the fixture's guest so that the version is already 2 before the aspect under test
    // exists. That aspect has to start from the stored state: if it assumed copy and paste was
    // off, the change from 2 to 3 would look like a flip.
    guest.reset();
    ASSERT_NO_FATAL_FAILURE(Set("rux/copypaste/cap/copyPasteGuestVersion", "2"));
    cui::VMGuestDUDO later(db.root, utf::string(kVM.c_str()));
    int capables = 0;
    int versions = 0;
    later.copyPasteCapableChanged.connect([&] { capables++; });
    later.copyPasteVersionChanged.connect([&] { versions++; });
    ASSERT_NO_FATAL_FAILURE(Set("rux/copypaste/cap/copyPasteGuestVersion", "3"));
    ASSERT_TRUE(db.RunUntil([&] { return versions == 1; }));
    EXPECT_EQ(0, capables);
}

TEST_F(CuiVMGuestStateTest, TheWirelessIconIsClickedBySettingItsNodeOnly)
{
    int clicked = 0;
    guest->wirelessIconClicked.connect([&] { clicked++; });
    ASSERT_NO_FATAL_FAILURE(Set("rux/wirelessIcon/iconClicked", "1"));
    ASSERT_TRUE(db.RunUntil([&] { return clicked == 1; }));
    // Settle is of no use here, because it writes the very node being tested; a different node
    // serves as the marker instead.
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(db.peer, (kVM + "rux/wirelessIcon/iconClicked").c_str()));
    // The guest IP's signal follows the unset's: by then the unset was heard.
    int ip = 0;
    guest->guestIPChanged.connect([&] { ip++; });
    ASSERT_NO_FATAL_FAILURE(Set("guest/guestInfo/config/ip", "192.0.2.9"));
    ASSERT_TRUE(db.RunUntil([&] { return ip == 1; }));
    EXPECT_EQ(1, clicked);
}

TEST_F(CuiVMGuestStateTest, TheTrashFolderStateIsHeardOnEachChange)
{
    int changes = 0;
    guest->trashFolderChanged.connect([&] { changes++; });
    // Nothing has been written yet, so an absent node reads as an empty trash folder.
    EXPECT_TRUE(guest->GetTrashFolderEmpty());
    ASSERT_NO_FATAL_FAILURE(Set("rux/ghIntegration/trashFolder/empty", "0"));
    ASSERT_TRUE(db.RunUntil([&] { return changes == 1; }));
    EXPECT_FALSE(guest->GetTrashFolderEmpty());
}

// Manifests land in the companion file of the VM's own configuration.
class CuiVMGuestManifestStateTest : public CuiVMGuestStateTest {
protected:
    static constexpr char kCompanion[] =
        "<?xml version=\"1.0\"?>\n<Machine><VM><name>vm</name></VM></Machine>\n";
    static constexpr char kManifest[] = "svga70.version = \"7.0.1\"";

    void SetUp() override
    {
        // The base SetUp must run first because CountClicks connects to the guest it creates. The
        // configuration names its companion by a relative name, so both files are written to the
        // same directory.
        CuiVMGuestStateTest::SetUp();
        cfgPath = home.dir().write("vm/vm.rux", "extendedConfigFile = \"vm.ruxf\"\n");
        companion = home.dir().write("vm/vm.ruxf", kCompanion);
        CountClicks();
    }
    // Reads the file anew on each call, so it shows what is on disk now. A file that cannot be
    // opened gives an empty string, which does not match kCompanion.
    std::string Companion()
    {
        std::ifstream in(companion);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void Publish(const std::string &vmCfgPath, const std::string &size, const char *onInstall,
                 const std::string &buffer = kManifest)
    {
        const std::string at = kVM + "guest/guestInfo/toolsManifestInfo/";
        // The four nodes change in one transaction, so the watcher is not left to judge a new size
        // against an old buffer. Settle then ensures the manifest was handled before the caller
        // reads the companion file.
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(db.peer));
        Dudo_Set(db.peer, (at + "vmCfgPath").c_str(), vmCfgPath.c_str());
        Dudo_Set(db.peer, (at + "dataSize").c_str(), size.c_str());
        Dudo_Set(db.peer, (at + "onInstallEvent").c_str(), onInstall);
        Dudo_Set(db.peer, (at + "dataBuffer").c_str(), buffer.c_str());
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(db.peer, TRUE));
        ASSERT_NO_FATAL_FAILURE(Settle());
    }

    ombrix::test::SandboxHome home;
    std::string companion;
};

// Each refused row spoils one input: the manifest is 24 characters long, so sizes 23, 25 and 0 all
// disagree with the buffer. The refusals come first because they compare the whole file with its
// initial text, which the accepted manifest at the end changes.
TEST_F(CuiVMGuestManifestStateTest, OnlyACompleteInstallManifestIsWritten)
{
    const std::string size = std::to_string(strlen(kManifest));
    const struct {
        const char *name;
        std::string size;
        const char *onInstall;
        bool pathGiven;
    } refused[] = {
        {"one short", std::to_string(strlen(kManifest) - 1), "1", true},
        {"one long", std::to_string(strlen(kManifest) + 1), "1", true},
        {"no size", "0", "1", true},
        {"not an install", size, "0", true},
        {"no path", size, "1", false},
    };
    for (const auto &row : refused) {
        ASSERT_NO_FATAL_FAILURE(Publish(row.pathGiven ? cfgPath : "", row.size, row.onInstall));
        EXPECT_EQ(kCompanion, Companion()) << row.name;
    }
    ASSERT_NO_FATAL_FAILURE(Publish(cfgPath, size, "1"));
    EXPECT_NE(std::string::npos, Companion().find("7.0.1"));
}

// The guest names a configuration that exists and has a companion of its own. The manifest still
// goes to the VM's own companion, the other file keeps its text, and the mismatch is logged. An
// empty path, by contrast, stops the write altogether.
TEST_F(CuiVMGuestManifestStateTest, AGuestPathIsLoggedAndNeverWritten)
{
    std::string other = home.dir().write("elsewhere/x.rux", "extendedConfigFile = \"x.ruxf\"\n");
    std::string otherCompanion = home.dir().write("elsewhere/x.ruxf", kCompanion);
    ombrix::test::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(Publish(other, std::to_string(strlen(kManifest)), "1"));
    EXPECT_NE(std::string::npos, Companion().find("7.0.1"));
    std::ifstream in(otherCompanion);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(kCompanion, text.str());
    EXPECT_NE(std::string::npos,
              log.text().find("OnManifestDataChanged: the guest's configuration path"));
}

TEST_F(CuiVMGuestManifestStateTest, AnUnreadableManifestIsLoggedAndIgnored)
{
    ombrix::test::LogCapture log;
    // The size does not fit in 32 bits, so reading it fails and nothing is written. Publish also
    // waits for a later click, which shows that the watchers still work after the failure.
    ASSERT_NO_FATAL_FAILURE(Publish(cfgPath, "4294967296", "1"));
    EXPECT_EQ(kCompanion, Companion());
    EXPECT_NE(std::string::npos, log.text().find("OnManifestDataChanged DUDO Error: "));
}

}  // namespace

namespace {

TEST(CuiVMGuestIconChunkTest, AReadEndsWhenAReplyAnnouncesLessThanIsHeld)
{
    std::vector<uint8> data;
    const char *fault = nullptr;
    // The first reply brings 50 of 100 announced bytes, so more must follow.
    EXPECT_EQ(cui::VMGuestDUDO::ICON_CHUNK_MORE,
              cui::VMGuestDUDO::AppendIconChunk(&data, std::vector<uint8>(50, 1), 100, &fault));
    EXPECT_EQ(cui::VMGuestDUDO::ICON_CHUNK_FAULT,
              cui::VMGuestDUDO::AppendIconChunk(&data, std::vector<uint8>(5, 2), 10, &fault));
    EXPECT_NE(nullptr, fault);
    // Still 50 and not 55: the second reply announces a total of 10 while 50 are already held, so
    // its 5 bytes are not appended and a fault text is set.
    EXPECT_EQ(50u, data.size());
}

}  // namespace
