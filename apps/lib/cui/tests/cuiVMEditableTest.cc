// The editable VM configuration over the local host the host services publish: its defaults,
// the three setter families, the rules that tie settings together, and the VNC key schedule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../../../lib/crypto/tests/desTextbook.h"
#include "cuiDeviceMgr.h"
#include "cuiHostFixture.h"
#include "cuiHostSettings.h"
#include "cuiVMEditable.h"

namespace {

// An editable with no back-end behind it: a device manager on the same host, nothing stored.
class TestEditable : public cui::VMEditable {
public:
    explicit TestEditable(cui::Host *host) : VMEditable(host), devices(nullptr)
    {
        devices.SetHost(host);
    }
    void Load() override {}
    // Reports success before it returns and never aborts, which lets a test check the outcome
    // right after the call.
    void Save(const cui::AbortSlot &, const cui::DoneSlot &done) override { done(); }
    cui::DeviceMgr *GetDeviceMgr() override { return &devices; }
    bool IsOutOfDate() override { return false; }

    // Gives the stored map itself, so a test can tell an entry holding 0 from one that is absent;
    // GetPowerType gives 0 for both.
    const std::map<cui::power::State, cui::power::Option> &PowerTypes() const
    {
        return mPowerTypes;
    }
    const std::map<cui::power::State, cui::power::Option> &AutoStartStop() const
    {
        return mAutoStartStop;
    }

    cui::DeviceMgr devices;
};

class CuiVMEditableTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        // Fetched after the base SetUp has built the host model, and not to be used once the base
        // TearDown has run.
        table = Local()->GetGuestOSTable();
        editable = std::make_unique<TestEditable>(Local());
    }
    void TearDown() override
    {
        editable.reset();
        CuiHostModelTest::TearDown();
    }
    // Counts the emissions of a signal of the editable.
    int *Count(sigc::signal<void> &signal)
    {
        // Each counter has its own allocation, because the vector may move its elements as it
        // grows while the connected slots keep the plain pointer. The slots are never
        // disconnected, and the counters live in the fixture, past the editable that TearDown
        // destroys.
        counters.push_back(std::make_unique<int>(0));
        int *count = counters.back().get();
        signal.connect([count] { (*count)++; });
        return count;
    }
    cui::GuestOSInfo DefaultGuestOf(const utf::string &family, int version)
    {
        // Two lookups, both for the same version: the family gives the key of its default guest,
        // and the key gives the descriptor.
        return table->GetGuestOSByKey(table->GetFamilyByKey(family, version).defaultGuest, version);
    }

    cui::GuestOSTable *table = nullptr;
    std::unique_ptr<TestEditable> editable;
    std::vector<std::unique_ptr<int>> counters;
};

TEST_F(CuiVMEditableTest, AFreshEditableHoldsTheDefaults)
{
    const TestEditable &e = *editable;
    int grabbed = 0, ungrabbed = 0;
    e.GetPriority(&grabbed, &ungrabbed);
    const struct {
        const char *name;
        long long got, want;
    } cases[] = {
        {"configuration version", e.GetConfigVersion(), 8},
        {"hardware version", e.GetHardwareVersion().GetVersion(), 7},
        {"hosted", e.IsHosted(), 1},
        {"monitor type", e.GetMonitorType(), 1},
        {"copy and paste", e.GetCopyPaste(), 1},
        {"drag and drop", e.GetDragAndDrop(), 1},
        {"debug stub allowed", e.GetDebugStubAllow(), 1},
        {"publish to host", e.GetPublishToHost(), 1},
        {"publish to guest", e.GetPublishToGuest(), 0},
        {"priority grabbed", grabbed, 3},
        {"priority ungrabbed", ungrabbed, 3},
        {"tools upgrade policy", e.GetToolsUpgradePolicy(), 2},
        {"deployment platform", e.GetDeploymentPlatform(), 1},
        {"appliance view port", e.GetApplianceViewPort(), 80},
        {"policy server port", e.GetPolicyServerPort(), 443},
        {"notification area", e.GetNotificationAreaEnabled(), 1},
        {"seamless borders", e.GetSeamworkShowBorders(), 1},
        {"seamless badges", e.GetSeamworkShowBadges(), 1},
        {"seamless launch menu", e.GetSeamworkEnableLaunchMenu(), 1},
        {"seamless taskbar", e.GetSeamworkShowTaskbar(), 0},
        {"custom colour", e.GetSeamworkCustomColor() == cui::Color(0xc0, 0xc0, 0xc0), 1},
        {"data cache size", e.GetDataCacheMaxRAIOSize(), -1},
        {"buslogic needed", e.GetBuslogicNeeded(), 1},
        {"lsilogic needed", e.GetLsilogicNeeded(), 1},
        {"view mode", e.GetViewModeAtPowerOn(), 1},
        {"replay supported", e.GetReplaySupported(), 1},
        {"printers match default", e.GetPrintersMatchDefault(), 1},
        {"sharing state disabled", e.GetSharedFoldersState() == utf::string("disabled"), 1},
        {"power state powered off", e.GetPowerState(), 2},
        {"power entries", (long long)e.PowerTypes().size(), 5},
        {"autostart entries", (long long)e.AutoStartStop().size(), 2},
        {"VNC key empty", (long long)e.GetVNCKey().size(), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.want, c.got) << c.name;
    }
    for (cui::power::State op : {1, 2, 3, 4, 5}) {
        // GetPowerType also gives 0 for a missing key, so the entry's presence has to be checked
        // first.
        ASSERT_EQ(1u, e.PowerTypes().count(op)) << op;  // resume (4) included
        EXPECT_EQ(0, e.GetPowerType(op)) << op;
    }
    EXPECT_EQ(nullptr, e.GetVM());
    EXPECT_EQ(Local(), e.GetHost());
}

TEST_F(CuiVMEditableTest, TheGuestOSIsTheDefaultFamilysDefaultGuest)
{
    cui::GuestOSInfo expected = DefaultGuestOf(table->GetDefaultFamily(8), 8);
    // Without this, a failed lookup would let two empty keys pass as equal.
    ASSERT_FALSE(expected.key.empty());
    EXPECT_EQ(expected.key, editable->GetGuestOSInfo().key);
    EXPECT_EQ(expected.family, editable->GetGuestOSInfo().family);
    EXPECT_EQ(expected.memDefaultMb, editable->GetGuestOSInfo().memDefaultMb);
}

TEST_F(CuiVMEditableTest, KeysNeverCreatedGiveZeroAndStayAbsent)
{
    // Reading a std::map through operator[] would add a zero entry for the missing key; the sizes,
    // still 5 and 2, show that the getters just look.
    EXPECT_EQ(0, editable->GetPowerType(9));
    EXPECT_EQ(0, editable->GetAutoStartStop(3));
    EXPECT_EQ(5u, editable->PowerTypes().size());
    EXPECT_EQ(2u, editable->AutoStartStop().size());
}

// Each setter of the compare-and-emit and store-and-emit families, with its signal: the same
// value again emits only for the second family.
TEST_F(CuiVMEditableTest, SettersEmitByTheirFamily)
{
    using Set = std::function<void(TestEditable &, bool)>;  // false: the current value
    // All cases share one editable. That works because a case counts its own signal alone,
    // connects to it when its turn comes and starts from whatever value the editable has then.
    const struct {
        const char *name;
        sigc::signal<void> cui::VMEditable::*signal;
        // Flags are set to n != current: with false that is the current value, with true its
        // opposite. Numbers are set to current + n, which adds 0 or 1. Neither form depends on
        // what the default is.
        Set set;
        // True for a setter that stores and emits without comparing: its count is 1 after the same
        // value and 2 after the new one. A comparing setter gives 0 and 1.
        bool always;
    } cases[] = {
        {"name", &cui::VMEditable::nameChanged,
         [](TestEditable &e, bool n) { e.SetName(n ? "server.example VM" : e.GetName()); }, false},
        {"full screen", &cui::VMEditable::fullScreenAtPowerOnChanged,
         [](TestEditable &e, bool n) { e.SetFullScreenAtPowerOn(n != e.GetFullScreenAtPowerOn()); },
         false},
        {"all displays", &cui::VMEditable::fullScreenOnAllHostDisplaysChanged,
         [](TestEditable &e, bool n) {
             e.SetFullScreenOnAllHostDisplays(n != e.GetFullScreenOnAllHostDisplays());
         },
         false},
        {"publish to host", &cui::VMEditable::publishToHostChanged,
         [](TestEditable &e, bool n) { e.SetPublishToHost(n != e.GetPublishToHost()); }, true},
        {"publish to guest", &cui::VMEditable::publishToGuestChanged,
         [](TestEditable &e, bool n) { e.SetPublishToGuest(n != e.GetPublishToGuest()); }, true},
        {"exit at power off", &cui::VMEditable::exitAtPowerOffChanged,
         [](TestEditable &e, bool n) { e.SetExitAtPowerOff(n != e.GetExitAtPowerOff()); }, false},
        {"monitor type", &cui::VMEditable::monitorTypeChanged,
         [](TestEditable &e, bool n) { e.SetMonitorType(e.GetMonitorType() + n); }, false},
        {"execution mode", &cui::VMEditable::executionModeChanged,
         [](TestEditable &e, bool n) { e.SetExecutionMode(e.GetExecutionMode() + n); }, false},
        {"debug stub", &cui::VMEditable::debugStubAllowChanged,
         [](TestEditable &e, bool n) { e.SetDebugStubAllow(n != e.GetDebugStubAllow()); }, false},
        {"copy and paste", &cui::VMEditable::copyPasteChanged,
         [](TestEditable &e, bool n) { e.SetCopyPaste(e.GetCopyPaste() + n); }, false},
        {"undo point", &cui::VMEditable::undoPointActionChanged,
         [](TestEditable &e, bool n) { e.SetUndoPointAction(e.GetUndoPointAction() + n); }, false},
        {"replay session", &cui::VMEditable::replaySessionMaxMBChanged,
         [](TestEditable &e, bool n) { e.SetReplaySessionMaxMB(e.GetReplaySessionMaxMB() + n); },
         true},
        {"VNC port", &cui::VMEditable::vncPortChanged,
         [](TestEditable &e, bool n) { e.SetVNCPort(e.GetVNCPort() + n * 5900); }, false},
        {"appliance view port", &cui::VMEditable::applianceViewPortChanged,
         [](TestEditable &e, bool n) { e.SetApplianceViewPort(e.GetApplianceViewPort() + n); },
         true},
        {"cover page name", &cui::VMEditable::coverPageNameChanged,
         [](TestEditable &e, bool n) {
             e.SetCoverPageName(n ? "Appliance" : e.GetCoverPageName());
         },
         false},
        {"vmi", &cui::VMEditable::vmiEnabledChanged,
         [](TestEditable &e, bool n) { e.SetVmiEnabled(n != e.GetVmiEnabled()); }, true},
        {"custom colour", &cui::VMEditable::seamworkCustomColorChanged,
         [](TestEditable &e, bool n) {
             // Differs from the default colour by one step in the last component alone, so a
             // comparison that skipped that component would miss the change.
             e.SetSeamworkCustomColor(n ? cui::Color(0xc0, 0xc0, 0xc1)
                                        : e.GetSeamworkCustomColor());
         },
         false},
        {"policy server host", &cui::VMEditable::policyServerHostnameChanged,
         [](TestEditable &e, bool n) {
             e.SetPolicyServerHostname(n ? "server.example" : e.GetPolicyServerHostname());
         },
         false},
        {"stream caches", &cui::VMEditable::streamPersistReadCachesChanged,
         [](TestEditable &e, bool n) {
             e.SetStreamPersistReadCaches(n != e.GetStreamPersistReadCaches());
         },
         true},
        {"dialog manager", &cui::VMEditable::dlgMgrChanged,
         [](TestEditable &e, bool n) {
             // A non-null address other than the current one is enough for a new value. It does
             // not point at a dialog manager, so nothing may call through it, and it is taken out
             // again after the loop.
             e.SetDlgMgr(n ? reinterpret_cast<cui::DlgMgr *>(&e) : e.GetDlgMgr());
         },
         true},
        {"notification area", &cui::VMEditable::notificationAreaEnabledChanged,
         [](TestEditable &e, bool n) {
             e.SetNotificationAreaEnabled(n != e.GetNotificationAreaEnabled());
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int *count = Count(editable.get()->*c.signal);
        c.set(*editable, false);
        EXPECT_EQ(c.always ? 1 : 0, *count) << "same value";
        c.set(*editable, true);
        EXPECT_EQ(c.always ? 2 : 1, *count) << "new value";
    }
    editable->SetDlgMgr(nullptr);
}

TEST_F(CuiVMEditableTest, ViewModeTwoTurnsFullScreenOnBeforeTheModeChanges)
{
    // Mode 2 and full screen go together: entering 2 turns it on, leaving 2 for 3 turns it off,
    // and 1 to 4 leaves it off without a signal.
    const struct {
        int from, to;
        bool fullScreen;
        int fullScreenSignals, viewSignals;
    } cases[] = {
        {1, 2, true, 1, 1}, {2, 3, false, 1, 1}, {1, 4, false, 0, 1},
        {2, 2, true, 0, 0}, {1, 1, false, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        TestEditable e(Local());
        // Done before the slots are connected, so reaching the starting mode is not counted.
        e.SetViewModeAtPowerOn(c.from);
        int fullScreenSignals = 0, viewSignals = 0;
        int modeSeenWithFullScreen = -1;
        e.fullScreenAtPowerOnChanged.connect([&] {
            fullScreenSignals++;
            // Reads the mode while the full-screen signal is being sent. From 1 to 2 this has to
            // give 1: the mode is stored after full screen has been announced, so a listener must
            // not expect the new mode yet.
            modeSeenWithFullScreen = e.GetViewModeAtPowerOn();
        });
        e.viewModeAtPowerOnChanged.connect([&] { viewSignals++; });
        e.SetViewModeAtPowerOn(c.to);
        EXPECT_EQ(c.to, e.GetViewModeAtPowerOn());
        EXPECT_EQ(c.fullScreen, e.GetFullScreenAtPowerOn());
        EXPECT_EQ(c.fullScreenSignals, fullScreenSignals);
        EXPECT_EQ(c.viewSignals, viewSignals);
        if (fullScreenSignals > 0) {
            EXPECT_EQ(c.from, modeSeenWithFullScreen);
        }
    }
}

TEST_F(CuiVMEditableTest, HardwareVersionAndCompatibility)
{
    int *hw = Count(editable->hardwareVersionChanged);
    int *either = Count(editable->hardwareOrGuestChanged);
    // The device manager has a signal of its own, which separates the changes passed on to it from
    // those the editable keeps to itself.
    int *managerHw = Count(editable->devices.hardwareVersionChanged);

    // On version 7 the flag stays hosted, yet both signals go out.
    editable->SetProductCompatibility(false);
    EXPECT_TRUE(editable->IsHosted());
    EXPECT_EQ(1, *hw);
    EXPECT_EQ(1, *either);

    // Unlike the call above, this setter compares: 7 is already set and nothing goes out.
    editable->SetHardwareVersion(7);
    EXPECT_EQ(1, *hw);

    editable->SetHardwareVersion(4);
    EXPECT_EQ(4, editable->GetHardwareVersion().GetVersion());
    // Moving to 4 does not clear the flag by itself; that takes the explicit call below.
    EXPECT_TRUE(editable->IsHosted());
    EXPECT_EQ(4, editable->devices.GetHardwareVersion().GetVersion());
    EXPECT_EQ(1, *managerHw);
    EXPECT_EQ(2, *hw);
    EXPECT_EQ(2, *either);

    // Below 6 the flag can go; the device manager is not told.
    editable->SetProductCompatibility(false);
    EXPECT_FALSE(editable->IsHosted());
    EXPECT_EQ(3, *hw);
    EXPECT_EQ(1, *managerHw);
    // The flag is already off, so nothing goes out, whereas the request that changed nothing on
    // version 7 did emit.
    editable->SetProductCompatibility(false);
    EXPECT_EQ(3, *hw);
}

TEST_F(CuiVMEditableTest, AGuestOSWithoutAKeyIsIgnored)
{
    int *guest = Count(editable->guestOSChanged);
    int *either = Count(editable->hardwareOrGuestChanged);
    utf::string before = editable->GetGuestOSInfo().key;
    cui::GuestOSInfo keyless;
    // With a name but no key the descriptor differs from the current one, so silence and the old
    // key show a refusal, not an equal value.
    keyless.name = "Nameless";
    editable->SetGuestOSInfo(keyless);
    EXPECT_EQ(before, editable->GetGuestOSInfo().key);
    EXPECT_EQ(0, *guest);
    EXPECT_EQ(0, *either);
}

TEST_F(CuiVMEditableTest, TheSameConfigVersionReinstallsTheDescriptor)
{
    int *guest = Count(editable->guestOSChanged);
    int *either = Count(editable->hardwareOrGuestChanged);
    int *version = Count(editable->cfgVersionChanged);
    utf::string before = editable->GetGuestOSInfo().key;
    // 8 is the version already set. The guest is stored again all the same, so guestOSChanged does
    // not prove that the guest differs; a listener that cares has to compare the key.
    editable->SetConfigVersion(8);
    EXPECT_EQ(before, editable->GetGuestOSInfo().key);
    EXPECT_EQ(1, *guest);
    EXPECT_EQ(1, *either);
    EXPECT_EQ(0, *version);
}

// A version change keeps a guest the new version knows, else takes its family's default
// guest, else the default family's.
TEST_F(CuiVMEditableTest, AConfigVersionChangeFallsBackByFamily)
{
    std::vector<cui::GuestOSFamilyInfo> families = table->GetFamilies(7);
    ASSERT_GE(families.size(), 2u);
    const cui::GuestOSFamilyInfo &other = families.back();
    // With the default family here, the second and third case would expect the same guest and
    // could not be told apart.
    ASSERT_NE(other.key, table->GetDefaultFamily(7));
    // Looked up for version 8, the one a fresh editable starts at; each case then moves to 7.
    cui::GuestOSInfo known = table->GetGuestOSByKey(other.defaultGuest, 8);

    cui::GuestOSInfo unknownOfFamily = known;
    unknownOfFamily.key = "noSuchGuest";
    // Copied from the descriptor above, so both its key and its family are unknown and just the
    // last fallback is left.
    cui::GuestOSInfo unknownOfAll = unknownOfFamily;
    unknownOfAll.family = "noSuchFamily";

    const struct {
        const char *name;
        cui::GuestOSInfo start;
        utf::string expected;
    } cases[] = {
        {"known", known, known.key},
        {"family only", unknownOfFamily, DefaultGuestOf(other.key, 7).key},
        {"nothing", unknownOfAll, DefaultGuestOf(table->GetDefaultFamily(7), 7).key},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestEditable e(Local());
        // The setter takes a key the table does not know; what it refuses is an empty one.
        e.SetGuestOSInfo(c.start);
        int versionSignals = 0;
        e.cfgVersionChanged.connect([&] { versionSignals++; });
        e.SetConfigVersion(7);
        EXPECT_EQ(7, e.GetConfigVersion());
        EXPECT_EQ(c.expected, e.GetGuestOSInfo().key);
        EXPECT_EQ(1, versionSignals);
    }
}

// When even the version's default family is missing, the error leaves the setter with the
// new version stored and the descriptor untouched.
TEST_F(CuiVMEditableTest, AMissingDefaultFamilyLeavesTheGuestOSAsItWas)
{
    cui::GuestOSInfo orphan = editable->GetGuestOSInfo();
    orphan.key = "noSuchGuest";
    orphan.family = "noSuchFamily";
    editable->SetGuestOSInfo(orphan);
    // Makes version 7 name a default family that does not exist. The orphan's own key and family
    // are unknown as well, so each step of the fallback fails.
    SetHostNode("cfgLimits/gosinfos/#7/defaultFamily", "noSuchFamily");
    // Connected after SetGuestOSInfo, whose own signal would otherwise be counted.
    int *guest = Count(editable->guestOSChanged);
    int *version = Count(editable->cfgVersionChanged);
    EXPECT_THROW(editable->SetConfigVersion(7), cui::Error);
    // The version is stored before the guest is looked up, and the signals would come after it, so
    // the exception leaves 7 in place with neither signal sent.
    EXPECT_EQ(7, editable->GetConfigVersion());
    EXPECT_EQ(utf::string("noSuchGuest"), editable->GetGuestOSInfo().key);
    EXPECT_EQ(0, *guest);
    EXPECT_EQ(0, *version);
}

TEST_F(CuiVMEditableTest, TheConfigPathReachesTheDeviceManager)
{
    int *changed = Count(editable->cfgPathChanged);
    editable->SetConfigPath("/vms/a/a.rux");
    EXPECT_EQ(utf::string("/vms/a/a.rux"), editable->devices.GetCfgPath());
    editable->SetConfigPath("/vms/a/a.rux");
    EXPECT_EQ(1, *changed);
}

TEST_F(CuiVMEditableTest, RedoLogDirectoriesAreKeptRelativeToTheConfiguration)
{
    // As long as PATH_MAX on Linux, so a relative path put together in a buffer of that size would
    // come out cut short.
    const std::string longName(4096, 'r');
    // Paths are taken from the directory of the configuration file. From /vms/a the long name
    // under the root is two levels up, hence ../../, and ../b leads to /vms/b. The configuration's
    // own directory is stored as an empty string. A configuration path without a directory gives
    // nothing to be relative to, so a.rux leaves /vms/redo absolute and an empty path leaves logs
    // as it is.
    const struct {
        const char *cfgPath;
        std::string given, stored, full;
    } cases[] = {
        {"/vms/a/a.rux", ".", "", "/vms/a"},
        {"/vms/a/a.rux", "", "", "/vms/a"},
        {"/vms/a/a.rux", "/vms/a/redo", "redo", "/vms/a/redo"},
        {"/vms/a/a.rux", "/vms/a/redo/deeper", "redo/deeper", "/vms/a/redo/deeper"},
        {"/vms/a/a.rux", "logs", "logs", "/vms/a/logs"},
        {"/vms/a/a.rux", "../b", "../b", "/vms/b"},
        {"/vms/a/a.rux", "/" + longName, "../../" + longName, "/" + longName},
        {"a.rux", "/vms/redo", "/vms/redo", "/vms/redo"},
        {"", "", "", ""},
        {"", "logs", "logs", "logs"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given.substr(0, 40));
        TestEditable e(Local());
        // Set first, since the directory given next is made relative to it.
        e.SetConfigPath(c.cfgPath);
        e.SetRedoLogDir(c.given.c_str());
        EXPECT_EQ(c.stored, e.GetRedoLogDir().c_str());
        EXPECT_EQ(c.full, e.GetRedoLogDirPath().c_str());
    }
}

TEST_F(CuiVMEditableTest, RedoLogDirectoryEmitsOnlyOnAChange)
{
    int *changed = Count(editable->redoLogDirChanged);
    editable->SetConfigPath("/vms/a/a.rux");
    // A dot stands for the configuration's directory, which is stored as the empty default, so
    // nothing changes.
    editable->SetRedoLogDir(".");
    EXPECT_EQ(0, *changed);
    editable->SetRedoLogDir("/vms/a/redo");
    // The comparison is made on the stored form: /vms/a/redo was already shortened to redo, so
    // this is the same value.
    editable->SetRedoLogDir("redo");
    EXPECT_EQ(1, *changed);
}

TEST_F(CuiVMEditableTest, PowerOptionsEmitOnlyOnAChange)
{
    int *power = Count(editable->powerTypeChanged);
    std::vector<cui::power::State> keys;
    editable->autoStartStopChanged.connect([&](cui::power::State key) { keys.push_back(key); });

    editable->SetPowerType(2, 0);
    EXPECT_EQ(0, *power);
    editable->SetPowerType(2, 1);
    editable->SetPowerType(2, 1);
    EXPECT_EQ(1, *power);
    EXPECT_EQ(1, editable->GetPowerType(2));

    // 0 is what the entry already holds, so key 1 is first reported by the third call and the list
    // reads 2, 1.
    editable->SetAutoStartStop(1, 0);
    editable->SetAutoStartStop(2, 1);
    editable->SetAutoStartStop(1, 1);
    EXPECT_EQ((std::vector<cui::power::State>{2, 1}), keys);
    EXPECT_EQ(1, editable->GetAutoStartStop(1));
}

TEST_F(CuiVMEditableTest, PrioritiesEmitOnceForAnyChange)
{
    const struct {
        // 3 and 3 are the defaults and give no signal; 0 and 2 change both halves and still give
        // one, because a single call sets both.
        int grabbed, ungrabbed, signals;
    } cases[] = {{3, 3, 0}, {0, 3, 1}, {3, 1, 1}, {0, 2, 1}};
    for (const auto &c : cases) {
        TestEditable e(Local());
        int signals = 0;
        e.priorityChanged.connect([&] { signals++; });
        e.SetPriority(c.grabbed, c.ungrabbed);
        EXPECT_EQ(c.signals, signals) << c.grabbed << "," << c.ungrabbed;
        int grabbed = -1, ungrabbed = -1;
        e.GetPriority(&grabbed, nullptr);
        e.GetPriority(nullptr, &ungrabbed);
        EXPECT_EQ(c.grabbed, grabbed);
        EXPECT_EQ(c.ungrabbed, ungrabbed);
    }
}

TEST_F(CuiVMEditableTest, MemoryLimitsComeFromTheHostTheVersionAndTheGuest)
{
    // These start at -1 and the expected values at 0, so a limit that neither side filled in would
    // not pass as equal.
    int hostLimit = -1, max = -1, min = -1, recommended = -1, def = -1;
    editable->GetMemoryLimits(&hostLimit, &max, &min, &recommended, &def);
    int expectedLimit = 0;
    Local()->GetHostSettings()->GetMemoryLimit(nullptr, &expectedLimit, nullptr, nullptr, nullptr);
    int expectedMin = 0, expectedRecommended = 0, expectedDefault = 0;
    table->GetMemoryDefaults(editable->GetGuestOSInfo(), &expectedMin, &expectedRecommended,
                             &expectedDefault);
    EXPECT_EQ(expectedLimit, hostLimit);
    EXPECT_EQ((int)editable->GetHardwareVersion().GetMaxMemory(), max);
    EXPECT_EQ(expectedMin, min);
    EXPECT_EQ(expectedRecommended, recommended);
    EXPECT_EQ(expectedDefault, def);
    // The caller may leave out each of the values, even all at once; this call has to return
    // without writing anything.
    editable->GetMemoryLimits(nullptr, nullptr, nullptr, nullptr, nullptr);
}

destest::Schedule ScheduleOf(const std::vector<uint8> &key)
{
    destest::Schedule schedule;
    // An EXPECT, since gtest's ASSERT macros need a function that returns void. The test goes on
    // after a mismatch, so the copy below is bounded by the smaller of the two sizes.
    EXPECT_EQ(sizeof schedule, key.size());
    memcpy(schedule.data(), key.data(), std::min(sizeof schedule, key.size()));
    return schedule;
}

TEST_F(CuiVMEditableTest, TheVNCKeyIsTheScheduleOfThePasswordsFirstEightBytes)
{
    const std::vector<uint64> blocks = {0x0123456789ABCDEFull, 0x4E6F772069732074ull};
    const struct {
        // The first password is padded with zero bytes to eight, password123 is cut to the same
        // key as password, and the last one is counted in UTF-8 bytes: its three characters take
        // five, followed by three zeros.
        std::string password;
        destest::Key key;  // what the remote-display protocol keys DES with
    } cases[] = {
        {"secret", {'s', 'e', 'c', 'r', 'e', 't', 0, 0}},
        {"password", {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'}},
        {"password123", {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'}},
        {"\xc3\xa9t\xc3\xa9", {0xc3, 0xa9, 't', 0xc3, 0xa9, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.password.c_str());
        editable->SetVNCPassword(Glib::ustring(c.password));
        ASSERT_EQ(128u, editable->GetVNCKey().size());
        destest::Key standard;
        for (int i = 0; i < 8; i++) {
            // The remote-display protocol takes the bits of each key byte in the reverse of the
            // standard order. OpenSSL expects the standard order, so the bytes are turned round
            // for it: 's', 0x73, becomes 0xCE.
            standard[i] = destest::ReverseBits(c.key[i]);
        }
        // OpenSSL derives its own schedule from the key, while the textbook cipher below runs on
        // the schedule the editable made. The two are compared by their output, so the test does
        // not depend on how OpenSSL lays out its schedule.
        std::vector<uint64> expected = destest::OpenSslEncrypt(standard, blocks);
        ASSERT_EQ(blocks.size(), expected.size());
        destest::Schedule schedule = ScheduleOf(editable->GetVNCKey());
        for (size_t i = 0; i < blocks.size(); i++) {
            EXPECT_EQ(expected[i], destest::textbook::Crypt(blocks[i], schedule)) << i;
        }
    }
    editable->SetVNCPassword("");
    EXPECT_TRUE(editable->GetVNCKey().empty());
}

TEST_F(CuiVMEditableTest, SaveAndDeleteDeletesTheEditableAfterTheSave)
{
    bool done = false;
    // Ownership is given up first, because SaveAndDelete deletes the object itself; a unique_ptr
    // still holding it would delete it a second time in TearDown. The flag is a local of the test,
    // so it can be read after the editable is gone.
    editable.release()->SaveAndDelete([](bool, const cui::Error &) { ADD_FAILURE(); },
                                      [&] { done = true; });
    EXPECT_TRUE(done);
}

}  // namespace
