// The local status back-end over an in-process database whose raw context plays the VM
// process: watches become signals once, cached values, the busy progress, the array readers,
// texts outside the tables, and the guest-OS watch on a clock the test advances.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "../../../../lib/vmhostsvcs/tests/vmhsFixture.h"
#include "cuiProgressMgr.h"
#include "cuiTestDb.h"
#include "cuiVM.h"
#include "cuiVMStatusDUDO.h"
#include "cuiVMTestClock.h"
#include "hostinfo.h"
#include "logCapture.h"
#include "testSupport.h"
#include "unicode.h"

namespace {

const std::string kVM = "/vm/#abc/";

class CuiVMStatusTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        ASSERT_EQ(DUDO_S_OK, Set("cfgPath", "/vms/a/a.rux"));
        ASSERT_EQ(DUDO_S_OK, Set("status", "stopped"));
        status = std::make_unique<cui::VMStatusDUDO>(db.root, &vm);
        status->usbDevInitChanged.connect([this] { fence++; });
    }
    void TearDown() override { status.reset(); }

    DudoRet Set(const std::string &rel, const std::string &value)
    {
        return db.Set(kVM + rel, value);
    }
    // Waits until every callback of the commits before has run.
    void Settle()
    {
        int before = fence;
        ASSERT_EQ(DUDO_S_OK, Set("rux/usbDevInit", fence % 2 ? "0" : "1"));
        ASSERT_TRUE(db.RunUntil([&] { return fence > before; }));
    }
    // A new element of the array below rel ("…/#") with its fields, in one transaction.
    std::string Element(const std::string &array, const std::map<std::string, std::string> &f)
    {
        char rel[DUDO_PATH_BUF_SIZE];
        char abs[DUDO_PATH_BUF_SIZE];
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(db.peer));
        EXPECT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(db.peer, (kVM + array).c_str(), rel));
        EXPECT_EQ(DUDO_S_OK, Dudo_GetAbsPath(db.peer, rel, abs));
        for (const auto &[name, value] : f) {
            EXPECT_EQ(
                DUDO_S_OK,
                Dudo_Set(
                    db.peer,
                    (std::string(abs) + (std::string(abs).back() == '/' ? "" : "/") + name).c_str(),
                    value.c_str()))
                << abs << name;
        }
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(db.peer, TRUE));
        return abs;
    }

    ombrix::test::CuiTestDb db{true, MainPoll()};
    cui::VM vm{kVM.c_str()};
    std::unique_ptr<cui::VMStatusDUDO> status;
    int fence = 0;
};

TEST_F(CuiVMStatusTest, EachWatchedNodeEmitsItsSignalOnce)
{
    using Signal = sigc::signal<void> cui::VMStatus::*;
    struct Row {
        const char *node;
        const char *value;
        Signal signal;
    };
    const Row rows[] = {
        {"rux/cfgState/val/name", "Beta", &cui::VMStatus::nameChanged},
        {"rux/cfgState/val/annotation", "notes", &cui::VMStatus::annotationChanged},
        {"rux/cfgState/val/powerType/powerOff", "soft", &cui::VMStatus::powerTypeChanged},
        {"rux/cfgState/val/guestOS", "other", &cui::VMStatus::guestOSChanged},
        {"rux/cfgState/val/inVMTeam", "1", &cui::VMStatus::inVMTeamChanged},
        {"rux/cfgState/val/opt/viewModeAtPowerOn", "fullscreen",
         &cui::VMStatus::viewModeAtPowerOnChanged},
        {"rux/gosInstalledStatus", "notFound", &cui::VMStatus::guestOSInstalledReported},
        {"rux/localMksOwner", "me", &cui::VMStatus::connectionsChanged},
        {"rux/cfgVersion", "8", &cui::VMStatus::cfgVersionNodeChanged},
        {"rux/cfgState/val/vnc/enabled", "1", &cui::VMStatus::vncEnabledChanged},
        {"rux/cfgState/val/vnc/port", "5901", &cui::VMStatus::vncPortChanged},
        {"rux/cfgState/val/seamwork/customColor", "#102030",
         &cui::VMStatus::seamworkCustomColorChanged},
        {"rux/cfgState/val/uuid/bios", "56 4d", &cui::VMStatus::uuidChanged},
        {"rux/cfgState/val/opt/disableAcceleration", "1",
         &cui::VMStatus::disableAccelerationChanged},
        {"rux/cfgState/val/policy/vm/managedVMTemplate", "1",
         &cui::VMStatus::managedVMTemplateChanged},
        {"rux/cfgState/val/replay/sessionMaxMB", "64", &cui::VMStatus::replaySessionMaxMBChanged},
        {"rux/cfgState/val/keyboardAndMouseProfile", "p1",
         &cui::VMStatus::keyboardAndMouseProfileChanged},
        {"rux/cfgState/val/opt/proxyApps/publishToHost", "1", &cui::VMStatus::publishToHostChanged},
        {"rux/cfgState/val/opt/proxyApps/publishToGuest", "1",
         &cui::VMStatus::publishToGuestChanged},
        {"rux/cfgState/val/seamwork/wasCapable", "1",
         &cui::VMStatus::wasGuestSeamworkCapableChanged},
    };
    for (const Row &row : rows) {
        int count = 0;
        int configs = 0;
        sigc::connection c = ((*status).*(row.signal)).connect([&] { count++; });
        sigc::connection cfg = status->configChanged.connect([&] { configs++; });
        ASSERT_EQ(DUDO_S_OK, Set(row.node, row.value)) << row.node;
        Settle();
        EXPECT_EQ(1, count) << row.node;
        bool inConfig = std::string(row.node).rfind("rux/cfgState/val/", 0) == 0;
        EXPECT_EQ(inConfig ? 1 : 0, configs) << row.node;
        c.disconnect();
        cfg.disconnect();
    }
}

TEST_F(CuiVMStatusTest, CachedValuesSurviveAndVersionsAreKnownOnceReported)
{
    EXPECT_EQ(-1, status->GetCfgVersionNumber());
    EXPECT_EQ(7, status->GetHardwareVersion().GetVersion());
    ASSERT_EQ(DUDO_S_OK, Set("rux/cfgState/val/undopoint/action", "autoCommit"));
    EXPECT_EQ(cui::VMStatus::UNDO_AUTO_COMMIT_OLD_CONFIG, status->GetUndoPointAction());

    int versions = 0;
    int nodes = 0;
    status->cfgVersionChanged.connect([&] { versions++; });
    status->cfgVersionNodeChanged.connect([&] { nodes++; });
    ASSERT_EQ(DUDO_S_OK, Set("rux/cfgVersion", "8"));
    Settle();
    ASSERT_EQ(DUDO_S_OK, Set("rux/cfgVersion", "8"));
    Settle();
    EXPECT_EQ(1, versions);
    EXPECT_EQ(2, nodes);
    EXPECT_EQ(8, status->GetCfgVersionNumber());
    EXPECT_EQ(cui::VMStatus::UNDO_AUTO_COMMIT, status->GetUndoPointAction());

    ASSERT_EQ(DUDO_S_OK, Set("rux/cfgState/val/name", "A"));
    EXPECT_EQ("A", std::string(status->GetName().c_str()));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(db.peer, (kVM + "rux/cfgState/val/name").c_str()));
    EXPECT_EQ("A", std::string(status->GetName().c_str()));
}

TEST_F(CuiVMStatusTest, ABusySpellGivesOneProgressThatFinishesWhenItEnds)
{
    cui::progress::ProgressMgr *mgr = vm.GetProgressMgr();
    int added = 0;
    mgr->progressAdded.connect([&](cui::progress::Progress::Ref) { added++; });
    ASSERT_EQ(DUDO_S_OK, Set("status", "running"));
    Settle();
    EXPECT_EQ(0, added);
    ASSERT_EQ(DUDO_S_OK, Set("status", "busy"));
    ASSERT_TRUE(db.RunUntil([&] { return added == 1; }));
    cui::progress::Progress::Ref busy = mgr->GetProgresses().front();
    EXPECT_TRUE(busy->IsBlocking());
    ASSERT_EQ(DUDO_S_OK, Set("status/busy/progress", "40"));
    ASSERT_EQ(DUDO_S_OK, Set("status/busy/text", "Working"));
    ASSERT_TRUE(db.RunUntil([&] { return busy->GetPercent() == 40; }));
    int finished = 0;
    busy->finished.connect([&] { finished++; });
    ASSERT_EQ(DUDO_S_OK, Set("status", "stopped"));
    ASSERT_TRUE(db.RunUntil([&] { return finished == 1; }));
    Settle();
    EXPECT_EQ(1, added);
    EXPECT_EQ(1, finished);
    EXPECT_TRUE(mgr->GetProgresses().empty());
}

TEST_F(CuiVMStatusTest, DevicePathsKeepPresentDevicesOfTheClassInOrder)
{
    const std::string dev = "rux/cfgState/val/dev/#";
    Element(dev, {{"present", "1"}, {"class", "ideDev"}, {"class/ideDev/subclass", "cdrom"}});
    Element(dev, {{"present", "0"}, {"class", "scsiDev"}, {"class/scsiDev/subclass", "cdrom"}});
    Element(dev, {{"present", "1"},
                  {"class", "scsiDev"},
                  {"class/scsiDev/subclass", "disk"},
                  {"class/scsiDev/subclass/disk/hostif", "device"}});
    Element(dev, {{"present", "1"}});
    Element(dev, {{"present", "1"}, {"class", "scsiDev"}, {"class/scsiDev/subclass", "cdrom"}});
    std::list<utf::string> cdroms = status->GetDevicePaths(cui::VMStatus::DEV_CDROM);
    ASSERT_EQ(2u, cdroms.size());
    EXPECT_EQ("dev/#1/class/ideDev/", std::string(cdroms.front().c_str()));
    EXPECT_EQ("dev/#5/class/scsiDev/", std::string(cdroms.back().c_str()));
    EXPECT_EQ(1u, status->GetDevicePaths(cui::VMStatus::DEV_HARD_DISK).size());
    EXPECT_EQ(2u, status->GetDevicePaths(cui::VMStatus::DEV_SCSI_DEV).size());
    EXPECT_TRUE(status->HasRawDisks());
}

TEST_F(CuiVMStatusTest, ConnectionsEndWithTheLocalOwnerAndFutureTimesAreNoTime)
{
    uint64 now = Hostinfo_SystemUpTime();
    // An hour back, or as far as a machine up for less allows.
    int minutes = ombrix::test::UpTimeMinutesBack(now, 60);
    uint64 then = now - minutes * 60ull * 1000000;
    Element("rux/connections/#", {{"username", "ann"},
                                  {"ipAddress", "192.0.2.1"},
                                  {"connectedTime", std::to_string(then)},
                                  {"lastInputTime", "0"}});
    Element("rux/connections/#",
            {{"username", "bob"}, {"connectedTime", std::to_string(now + 3600ull * 1000000)}});
    ASSERT_EQ(DUDO_S_OK, Set("rux/localMksOwner", "console"));
    std::vector<cui::VMStatus::Connection> list = status->GetConnections();
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ("ann", std::string(list[0].user.c_str()));
    EXPECT_EQ(0u, std::string(list[0].connectedFor.c_str())
                      .find(ombrix::test::DurationPrefixOfMinutes(minutes)));
    EXPECT_EQ(list[0].connectedFor, list[0].idleFor);
    EXPECT_EQ("0:00:00", std::string(list[1].connectedFor.c_str()));
    EXPECT_EQ("Local user", std::string(list[2].user.c_str()));
    EXPECT_EQ("Localhost", std::string(list[2].address.c_str()));
    EXPECT_TRUE(list[2].connectedFor.empty() && list[2].idleFor.empty());
}

TEST_F(CuiVMStatusTest, RollingTiersByIndexAndAnIndexBeyondTheCapIsSkipped)
{
    const std::string tier = "rux/cfgState/val/snapshot/rollingTier/#";
    Element(tier, {{"index", "2"}, {"interval", "60"}, {"displayName", "minute"}});
    Element(tier, {{"index", "0"}, {"maximum", "5"}, {"live", "1"}});
    ombrix::test::LogCapture log;
    Element(tier, {{"index", "4294967296"}, {"interval", "1"}});
    std::vector<cui::RollingSnapshotTier> tiers = status->GetRollingSnapshotTiers();
    ASSERT_EQ(3u, tiers.size());
    EXPECT_EQ(5, tiers[0].maximum);
    EXPECT_TRUE(tiers[0].live);
    EXPECT_EQ(0, tiers[1].interval);
    EXPECT_TRUE(tiers[1].displayName.empty());
    EXPECT_EQ(60, tiers[2].interval);
    EXPECT_EQ("minute", std::string(tiers[2].displayName.c_str()));
    EXPECT_TRUE(log.contains("skipping rolling tier"));
}

// The schema keeps most enumerated nodes to their words; these two reach the getters.
TEST_F(CuiVMStatusTest, TextsOutsideTheTablesGiveTheFirstRowAfterAWarning)
{
    struct Row {
        const char *node;
        const char *value;
        std::function<int(cui::VMStatus &)> get;
        int expected;
        bool warns;
    };
    const Row rows[] = {
        {"status", "running", [](cui::VMStatus &s) { return int(s.GetState()); }, 2, false},
        {"status", "waitingForInput", [](cui::VMStatus &s) { return int(s.GetState()); }, 0, true},
        {"rux/cfgState/val/powerType/suspend", "soft",
         [](cui::VMStatus &s) { return int(s.GetPowerType(9)); }, 0, true},
    };
    for (const Row &row : rows) {
        ASSERT_EQ(DUDO_S_OK, Set(row.node, row.value)) << row.node;
        ombrix::test::LogCapture log;
        EXPECT_EQ(row.expected, row.get(*status)) << row.node;
        EXPECT_EQ(row.warns, log.contains("Unknown state")) << row.node;
    }
}

// The guest-OS-installed watch on a clock of the test's own.
class CuiVMGuestOSWatchTest : public CuiVMStatusTest {
protected:
    void SetUp() override
    {
        CuiVMStatusTest::SetUp();
        status->guestOSInstalledStatusChanged.connect([this] { changes++; });
    }
    void Report(const char *value)
    {
        ASSERT_EQ(DUDO_S_OK, Set("rux/gosInstalledStatus", value));
        Settle();
    }
    ManualClock clock;
    int changes = 0;
};

TEST_F(CuiVMGuestOSWatchTest, APowerOnWithoutReportIsPresumedFoundAfter150Seconds)
{
    status->Init();
    EXPECT_EQ(1, changes);
    EXPECT_EQ(0, status->GetCachedGuestOSInstalledStatus());
    status->UpdateGuestOSInstalledWatch(1);
    status->UpdateGuestOSInstalledWatch(1);
    EXPECT_EQ(1u, clock.Pending());
    clock.Advance(149999);
    EXPECT_EQ(0, status->GetCachedGuestOSInstalledStatus());
    clock.Advance(1);
    EXPECT_EQ(2, status->GetCachedGuestOSInstalledStatus());
    EXPECT_EQ(2, changes);
    // A power-off before the time is up cancels the check.
    status->UpdateGuestOSInstalledWatch(1);
    EXPECT_EQ(0, status->GetCachedGuestOSInstalledStatus());
    status->UpdateGuestOSInstalledWatch(2);
    EXPECT_EQ(0u, clock.Pending());
}

TEST_F(CuiVMGuestOSWatchTest, ANotFoundReportSettlesTheQuestion)
{
    Report("notFound");
    status->Init();
    EXPECT_EQ(1, status->GetCachedGuestOSInstalledStatus());
    EXPECT_EQ(1, changes);
    Report("unknown");
    status->UpdateGuestOSInstalledWatch(1);
    Report("notFound");
    EXPECT_EQ(1, status->GetCachedGuestOSInstalledStatus());
    EXPECT_EQ(0u, clock.Pending());
    Report("unknown");
    EXPECT_EQ(0, status->GetCachedGuestOSInstalledStatus());
    EXPECT_EQ(0u, clock.Pending());
}

TEST_F(CuiVMGuestOSWatchTest, AStatusDestroyedWithACheckPendingRunsNothing)
{
    status->Init();
    status->UpdateGuestOSInstalledWatch(1);
    status.reset();
    clock.Advance(150000);
    EXPECT_EQ(0u, clock.Pending());
}

}  // namespace
