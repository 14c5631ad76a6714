// The hard disks of a VM on the host services and real disk files: their names, the refresh of
// their file properties, and the disk commands (grow, shrink, defragment, migrate) with their
// refusals and the host-aligned geometry rule.
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config.h"
#include "cuiDeviceMgr.h"
#include "cuiHostFixture.h"
#include "cuiHostInfo.h"
#include "cuiLoopScheduler.h"
#include "cuiProgressMgr.h"
#include "cuiTestDlgMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgr.h"
#include "cuiVMStatusDUDO.h"
#include "cuiVMTestClock.h"
#include "logCapture.h"
#include "preference.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceHardDisk.h"
#include "vmdeviceScsiCtlr.h"

namespace {

using cui::vmdevice::Device;
using cui::vmdevice::HardDisk;

const uint64 kGiB = 1073741824;

bool HaveQemuImg()
{
    return std::system("command -v qemu-img >/dev/null") == 0;
}

// The virtual size qemu-img reads from the disk file; 0 when it cannot.
uint64 QemuVirtualSize(const std::string &disk)
{
    std::string command = "qemu-img info --output=json '" + disk + "'";
    FILE *pipe = popen(command.c_str(), "r");
    std::string json;
    char buffer[512];
    while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
        json += buffer;
    }
    if (pipe != nullptr) {
        pclose(pipe);
    }
    size_t at = json.find("\"virtual-size\":");
    return at == std::string::npos ? 0 : std::strtoull(json.c_str() + at + 15, nullptr, 10);
}

// What one job ended with.
struct Ending {
    int dones = 0;
    int aborts = 0;
    bool cancelled = false;
    std::string text;
    bool ended() const { return dones + aborts > 0; }
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborts++;
            cancelled = c;
            text = e.what();
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { dones++; };
    }
};

// The inputs of one disk command as the host services received it.
using Inputs = std::map<std::string, std::string>;

class CuiVmDeviceHardDiskJobsTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        CuiHostModelTest::SetUp();
        if (!HaveQemuImg()) {
            GTEST_SKIP() << "qemu-img is not installed";
        }
        vmDir = home.path() + "/vms/vm1";
        cfgPath = home.dir().write("vms/vm1/vm1.rux",
                                   "config.version = \"8\"\n"
                                   "virtualHW.version = \"7\"\n"
                                   "scsi0.present = \"TRUE\"\n"
                                   "scsi0:0.present = \"TRUE\"\n"
                                   "scsi0:0.fileName = \"disk.vmdk\"\n");
        disk = vmDir + "/disk.vmdk";
        ASSERT_EQ(0, std::system(("qemu-img create -q -f vmdk '" + disk + "' 1G").c_str()));
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        watcher = cui::NewCtx();
        watcher[utf::string(hostRoot.c_str()) + "util/disk/cmd/"].Register(
            [this] { RecordCommands(); }, true);
        cui::VMConstructParams params;
        params.dudoPath = rootPath;
        params.dlgMgr = &dialogs;
        vm = std::make_unique<cui::VM>(params);
        live = FindDisk();
        ASSERT_NE(nullptr, live);
        // The live model's own refresh, from its load.
        ASSERT_TRUE(RunUntil([&] { return !live->GetSummary().empty(); }));
        ASSERT_EQ(kGiB, live->GetCapacity());
        copy.reset(dynamic_cast<HardDisk *>(live->Clone(live->GetController())));
    }
    void TearDown() override
    {
        copy.reset();
        vm.reset();
        watcher = dudo::Ctx();
        CuiHostModelTest::TearDown();
    }

    // Keeps the inputs of each disk command the first time it is seen.
    void RecordCommands()
    {
        utf::string array = utf::string(hostRoot.c_str()) + "util/disk/cmd/";
        try {
            for (utf::string e = watcher->GetFirstChild(array); !e.empty();
                 e = watcher->GetNextSibling(e)) {
                utf::string element = e[0] == '/' ? e : "/" + e;
                element = element[element.size() - 1] == '/' ? element : element + "/";
                std::string op = utf::string(watcher[element + "op/"]).c_str();
                if (op.empty() || seen.count(element.c_str()) != 0) {
                    continue;
                }
                seen.insert(element.c_str());
                Inputs inputs;
                utf::string in = element + "op/" + op.c_str() + "/in/";
                for (const char *name : InputsOf(op)) {
                    dudo::ProxyContext value = watcher[in + name + "/"];
                    if (value.IsSet()) {
                        inputs[name] = utf::string(value).c_str();
                    }
                }
                commands[op].push_back(inputs);
            }
        } catch (const dudo::Error &) {
            // An element going away while it is read is seen on the next change.
        }
    }
    // The inputs each operation declares.
    static std::vector<const char *> InputsOf(const std::string &op)
    {
        static const std::map<std::string, std::vector<const char *>> inputs = {
            {"getDiskInfo", {"file", "vmPath"}},
            {"growDisk", {"file", "vmPath", "capacity", "updateGeometry"}},
            {"shrinkDisk", {"file", "vmPath", "shrinkMode"}},
            {"defragmentDisk", {"file", "vmPath", "node", "cfgFile", "progress"}},
            {"migrateDisk", {"file", "vmPath", "createType"}},
        };
        auto it = inputs.find(op);
        return it != inputs.end() ? it->second : std::vector<const char *>();
    }
    std::vector<Inputs> Sent(const std::string &op) { return commands[op]; }
    // The disks of a VM's live model: IDE controllers first, then SCSI, in list order.
    static std::vector<HardDisk *> DisksOf(cui::VM &of)
    {
        std::vector<HardDisk *> disks;
        for (int type : {Device::TYPE_IDE_CTLR, Device::TYPE_SCSI_CTLR}) {
            for (Device *ctlr : of.GetDeviceMgr()->GetDeviceList(type).Get()->GetDevices()) {
                for (Device *device :
                     dynamic_cast<cui::vmdevice::DeviceListBase &>(*ctlr).GetDevices()) {
                    if (auto *found = dynamic_cast<HardDisk *>(device)) {
                        disks.push_back(found);
                    }
                }
            }
        }
        return disks;
    }
    HardDisk *FindDisk()
    {
        std::vector<HardDisk *> disks = DisksOf(*vm);
        return disks.size() == 1 ? disks[0] : nullptr;
    }
    // Reloads the live model with its disk's refresh due on clock: the disk's device node in
    // the configuration (absolute), or empty when the reload gave no disk or no due refresh.
    std::string ReloadWithRefreshDue(ManualClock &clock)
    {
        vm->GetDeviceMgr()->Reload();
        HardDisk *reloaded = FindDisk();
        if (reloaded == nullptr || clock.Pending() != 1) {
            return "";
        }
        return std::string(vm->GetDUDOPath().c_str()) + "rux/cfgState/val/" +
               reloaded->GetNodePath().c_str();
    }

    ombrix::test::TestDlgMgr dialogs;
    std::string vmDir;
    std::string cfgPath;
    std::string disk;
    dudo::Ctx watcher;
    std::set<std::string> seen;
    std::map<std::string, std::vector<Inputs>> commands;
    std::unique_ptr<cui::VM> vm;
    HardDisk *live = nullptr;
    std::unique_ptr<HardDisk> copy;
};

TEST_F(CuiVmDeviceHardDiskJobsTest, DisksAreNumberedAcrossTheirControllersAndNamedAfterTheBus)
{
    std::string other = home.dir().write("vms/vm2/vm2.rux",
                                         "config.version = \"8\"\n"
                                         "virtualHW.version = \"7\"\n"
                                         "ide0:0.present = \"TRUE\"\n"
                                         "ide0:0.fileName = \"a.vmdk\"\n"
                                         "ide0:1.present = \"TRUE\"\n"
                                         "ide0:1.fileName = \"b.vmdk\"\n"
                                         "scsi0.present = \"TRUE\"\n"
                                         "scsi0:0.present = \"TRUE\"\n"
                                         "scsi0:0.fileName = \"c.vmdk\"\n");
    char rootPath[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, other.c_str(), 0, 0, NULL, rootPath));
    cui::VMConstructParams params;
    params.dudoPath = rootPath;
    cui::VM second(params);
    const char *names[] = {"Hard Disk (IDE)", "Hard Disk 2 (IDE)", "Hard Disk 3 (SCSI)"};
    std::vector<HardDisk *> disks = DisksOf(second);
    ASSERT_EQ(3u, disks.size());
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(names[i], disks[i]->GetDefaultName()) << i;
    }
    second.GetDeviceMgr()->Reload();
    disks = DisksOf(second);
    ASSERT_EQ(3u, disks.size());
    const bool hotPluggable[] = {false, false, true};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(names[i], disks[i]->GetDefaultName()) << i;
        EXPECT_EQ(hotPluggable[i], disks[i]->IsHotPluggable()) << i;
    }
}

TEST_F(CuiVmDeviceHardDiskJobsTest, ABurstOfNamesAsksTheHostOnceForTheLast)
{
    ASSERT_EQ(0,
              std::system(("qemu-img create -q -f vmdk '" + vmDir + "/small.vmdk' 64M").c_str()));
    ombrix::test::LoopScheduler scheduler;
    size_t asked = Sent("getDiskInfo").size();
    int capacitySignals = 0;
    copy->capacityChanged.connect([&] { capacitySignals++; });
    copy->SetFileName("a.vmdk");
    copy->SetFileName("b.vmdk");
    copy->SetFileName("small.vmdk");
    EXPECT_EQ(1u, scheduler.Pending());
    ASSERT_TRUE(RunUntil([&] { return copy->GetCapacity() == 64 * 1024 * 1024; }));
    ASSERT_EQ(asked + 1, Sent("getDiskInfo").size());
    EXPECT_EQ("small.vmdk", Sent("getDiskInfo").back()["file"]);
    EXPECT_EQ(1, capacitySignals);
    EXPECT_EQ(HardDisk::DISK_FILE, copy->GetDiskType());
    EXPECT_FALSE(copy->IsPreallocated());
    // The local host can take snapshots: a persistent disk shows its size alone, an
    // independent-persistent one the snapshot host's "Persistent".
    ASSERT_TRUE(Local()->GetHostInfo()->CanSnapshot());
    EXPECT_EQ(cui::FormatSize(64 * 1024 * 1024), copy->GetSummary());
    copy->SetMode(HardDisk::IndependentPersistent);
    EXPECT_EQ(cui::FormatSize(64 * 1024 * 1024) + " (Persistent)", copy->GetSummary());
}

// A snapshot's deletion consolidates its delta disk into the parent: the host services, in a
// command on the VM, remove the delta and then name the parent in the configuration. A refresh
// due during the command waits for its end and then asks for the disk's file of that time.
TEST_F(CuiVmDeviceHardDiskJobsTest, ARefreshDueWhileTheHostRunsACommandOnTheVMWaitsForItsEnd)
{
    ManualClock clock;
    vm->GetDeviceMgr()->Reload();
    ASSERT_EQ(1u, clock.Pending());
    const size_t asked = Sent("getDiskInfo").size();
    const std::string command = std::string(vm->GetDUDOPath().c_str()) + "vmhsBusy/#consolidate/";
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (command + "cmdName").c_str(), "snapshotConsolidate"));
    ASSERT_TRUE(RunUntil([&] { return vm->GetBusy(cui::VM::BUSY_VMHS, false); }));
    clock.Advance(500);
    AwaitLoopPasses();
    EXPECT_EQ(asked, Sent("getDiskInfo").size());
    EXPECT_EQ(0u, clock.Pending());
    // A name set meanwhile shares the waiting refresh, which asks for it.
    FindDisk()->SetFileName("other.vmdk");
    EXPECT_EQ(0u, clock.Pending());
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, command.c_str()));
    ASSERT_TRUE(RunUntil([&] { return clock.Pending() == 1; }));
    clock.Advance(500);
    ASSERT_TRUE(RunUntil([&] { return Sent("getDiskInfo").size() > asked; }));
    EXPECT_EQ(asked + 1, Sent("getDiskInfo").size());
    EXPECT_EQ("other.vmdk", Sent("getDiskInfo").back()["file"]);
}

// Then, before the live model has reloaded, a refresh of the old disk asks nothing for the gone
// delta; the reloaded disk asks for the parent.
TEST_F(CuiVmDeviceHardDiskJobsTest, ARefreshDueAfterTheConfigurationNamedAnotherFileAsksOnlyForIt)
{
    ASSERT_EQ(0, std::system(("qemu-img create -q -f vmdk '" + vmDir + "/parent.vmdk' 64M").c_str()));
    ManualClock clock;
    const std::string device = ReloadWithRefreshDue(clock);
    ASSERT_FALSE(device.empty());
    const size_t asked = Sent("getDiskInfo").size();
    const std::string file = device + "class/scsiDev/subclass/disk/file/";
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, file.c_str(), "parent.vmdk"));
    // The live model hears of the change only from the loop.
    ASSERT_EQ("disk.vmdk", FindDisk()->GetFileName());
    // The old disk's refresh, then the reload that the configuration's change brings (a disk
    // of the parent, maybe where the old one was).
    clock.Advance(500);
    ASSERT_TRUE(RunUntil([&] {
        HardDisk *reloaded = FindDisk();
        return reloaded != nullptr && reloaded->GetFileName() == "parent.vmdk";
    }));
    clock.Advance(500);
    ASSERT_TRUE(RunUntil([&] { return FindDisk()->GetCapacity() == 64 * 1024 * 1024; }));
    std::vector<std::string> files;
    for (size_t i = asked; i < Sent("getDiskInfo").size(); i++) {
        files.push_back(Sent("getDiskInfo")[i]["file"]);
    }
    EXPECT_EQ(std::vector<std::string>{"parent.vmdk"}, files);
    // A name set on the disk while the configuration still names its loaded file is asked for.
    FindDisk()->SetFileName("disk.vmdk");
    clock.Advance(500);
    ASSERT_TRUE(RunUntil([&] { return FindDisk()->GetCapacity() == kGiB; }));
    EXPECT_EQ("disk.vmdk", Sent("getDiskInfo").back()["file"]);
}

// How a disk's device left the configuration after the disk was loaded: the device's node
// unset (node empty, value null) or a one-of above the file switched to another branch.
struct DeviceLeft {
    const char *name;
    const char *node;
    const char *value;
};

class CuiVmDeviceHardDiskLeftTest : public CuiVmDeviceHardDiskJobsTest,
                                    public testing::WithParamInterface<DeviceLeft> {};

// A refresh due after the disk's device left the configuration (the document closing, an
// edit by another program) asks nothing and reads nothing below a branch the configuration
// no longer selects: the store logs such a read as a fault.
TEST_P(CuiVmDeviceHardDiskLeftTest, ARefreshDueAfterwardsAsksNothingAndLogsNoFault)
{
    ManualClock clock;
    const std::string device = ReloadWithRefreshDue(clock);
    ASSERT_FALSE(device.empty());
    const size_t asked = Sent("getDiskInfo").size();
    ombrix::test::LogCapture log;
    const DeviceLeft &left = GetParam();
    if (left.value == nullptr) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, device.c_str()));
    } else {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (device + left.node).c_str(), left.value));
    }
    // The old disk's refresh runs before the live model has heard of the change.
    clock.Advance(500);
    ASSERT_TRUE(RunUntil([&] { return FindDisk() == nullptr; }));
    clock.Advance(500);
    EXPECT_EQ(asked, Sent("getDiskInfo").size());
    EXPECT_FALSE(log.contains("One-of")) << log.text();
    EXPECT_FALSE(log.contains("Internal DUDO error")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CuiVmDeviceHardDiskLeftTest,
    testing::Values(DeviceLeft{"Removed", "", nullptr},
                    DeviceLeft{"AnotherClass", "class/", "floppy"},
                    DeviceLeft{"AnotherSubclass", "class/scsiDev/subclass/", "cdrom"}),
    [](const testing::TestParamInfo<DeviceLeft> &info) { return std::string(info.param.name); });

TEST_F(CuiVmDeviceHardDiskJobsTest, GrowingAnEditedCopySetsTheFileAndBothModels)
{
    Ending end;
    copy->Grow(4194304, 0, false, nullptr, end.Abort(), end.Done());
    ASSERT_TRUE(RunUntil([&] { return end.ended(); }));
    ASSERT_EQ(1, end.dones) << end.text;
    EXPECT_EQ(2 * kGiB, copy->GetCapacity());
    EXPECT_EQ(2 * kGiB, live->GetCapacity());
    EXPECT_EQ(2 * kGiB, QemuVirtualSize(disk));
    ASSERT_EQ(1u, Sent("growDisk").size());
    Inputs sent = Sent("growDisk")[0];
    EXPECT_EQ("4194304", sent["capacity"]);
    // The bare name in the configuration lies in the VM's folder.
    EXPECT_EQ(disk, sent["file"]);
    EXPECT_EQ(vm->GetDUDOPath().c_str(), sent["vmPath"]);
}

TEST_F(CuiVmDeviceHardDiskJobsTest, ANewDiskGrowsAloneEvenWithoutADoneSlot)
{
    copy->SetIsNew(true);
    Ending end;
    copy->Grow(4194304, 1, false, nullptr, end.Abort(), cui::DoneSlot());
    ASSERT_TRUE(RunUntil([&] { return copy->GetCapacity() == 2 * kGiB || end.ended(); }))
        << end.text;
    EXPECT_EQ(0, end.aborts) << end.text;
    EXPECT_EQ(2 * kGiB, copy->GetCapacity());
    EXPECT_EQ(kGiB, live->GetCapacity());
}

TEST_F(CuiVmDeviceHardDiskJobsTest, AFailedCommandAbortsAndChangesNoCapacity)
{
    copy->SetFileName("missing.vmdk");
    Ending end;
    copy->Grow(4194304, 0, true, nullptr, end.Abort(), end.Done());
    ASSERT_TRUE(RunUntil([&] { return end.ended(); }));
    EXPECT_EQ(1, end.aborts);
    EXPECT_EQ(0, end.dones);
    EXPECT_FALSE(end.cancelled);
    EXPECT_EQ(kGiB, live->GetCapacity());
    ASSERT_EQ(1u, Sent("growDisk").size());
    EXPECT_EQ(vmDir + "/missing.vmdk", Sent("growDisk")[0]["file"]);
}

TEST_F(CuiVmDeviceHardDiskJobsTest, ProgressAndItsDialogOnlyWhenAsked)
{
    struct Case {
        bool withProgress;
        bool withDialogs;
        int progresses;
        size_t dialogs;
    };
    const Case cases[] = {
        {false, false, 0, 0},
        {false, true, 0, 0},
        {true, false, 1, 0},
        {true, true, 1, 1},
    };
    for (const Case &c : cases) {
        int progresses = 0;
        sigc::connection counting =
            Local()->GetProgressMgr()->progressAdded.connect([&progresses](auto) { progresses++; });
        size_t dialogsBefore = dialogs.Count("progress");
        Ending end;
        copy->Shrink(0, c.withProgress, c.withDialogs ? &dialogs : nullptr, end.Abort(),
                     end.Done());
        ASSERT_TRUE(RunUntil([&] { return end.ended(); }));
        counting.disconnect();
        EXPECT_EQ(1, end.dones) << end.text;
        EXPECT_EQ(c.progresses, progresses) << c.withProgress << c.withDialogs;
        EXPECT_EQ(c.dialogs, dialogs.Count("progress") - dialogsBefore)
            << c.withProgress << c.withDialogs;
    }
    ASSERT_EQ(4u, Sent("shrinkDisk").size());
    EXPECT_EQ("0", Sent("shrinkDisk")[0]["shrinkMode"]);
}

TEST_F(CuiVmDeviceHardDiskJobsTest, DefragmentSendsTheDeviceKeyTheConfigurationAndTheProgressFlag)
{
    for (bool withProgress : {false, true}) {
        Ending end;
        copy->Defragment(withProgress, nullptr, end.Abort(), end.Done());
        ASSERT_TRUE(RunUntil([&] { return end.ended(); }));
    }
    ASSERT_EQ(2u, Sent("defragmentDisk").size());
    Inputs quiet = Sent("defragmentDisk")[0];
    EXPECT_EQ("0", quiet["progress"]);
    EXPECT_EQ("1", Sent("defragmentDisk")[1]["progress"]);
    EXPECT_EQ("scsi0:0", quiet["node"]);
    EXPECT_EQ(cfgPath, quiet["cfgFile"]);
    EXPECT_EQ(disk, quiet["file"]);
}

TEST_F(CuiVmDeviceHardDiskJobsTest, MigrateHandsTheCreateTypeToTheHost)
{
    // A create type the host services do not rebuild into: their error comes back.
    Ending end;
    copy->Migrate(999, false, nullptr, end.Abort(), end.Done());
    ASSERT_TRUE(RunUntil([&] { return end.ended(); }));
    EXPECT_EQ(1, end.aborts);
    EXPECT_FALSE(end.cancelled);
    ASSERT_EQ(1u, Sent("migrateDisk").size());
    EXPECT_EQ("999", Sent("migrateDisk")[0]["createType"]);
    EXPECT_EQ(kGiB, QemuVirtualSize(disk));
}

// A VM whose status back-end knows no configuration file yet.
class UnknownCfgVM : public cui::VM {
public:
    UnknownCfgVM(const dudo::Ctx &root) : VM("/vm/#unknown/"), mStatus(root, this) {}
    cui::VMStatus *GetStatus() override { return &mStatus; }

private:
    cui::VMStatusDUDO mStatus;
};

TEST_F(CuiVmDeviceHardDiskJobsTest, AnErrorWhileWritingTheCommandAbortsUnissued)
{
    UnknownCfgVM unknown(root);
    cui::DeviceMgr mgr(&unknown);
    cui::vmdevice::SCSICtlr scsi(&mgr);
    HardDisk relative(&scsi);
    // A name relative to a configuration file no one knows has no path on the host.
    relative.SetFileName("rel.vmdk");
    int progresses = 0;
    sigc::connection counting =
        Local()->GetProgressMgr()->progressAdded.connect([&progresses](auto) { progresses++; });
    Ending end;
    relative.Defragment(true, &dialogs, end.Abort(), end.Done());
    counting.disconnect();
    EXPECT_EQ(1, end.aborts);
    EXPECT_FALSE(end.cancelled);
    EXPECT_EQ("Invalid path.", end.text);
    EXPECT_EQ(0, progresses);
    EXPECT_EQ(0u, dialogs.Count("progress"));
}

// Disks without a local host: a VM of a remote server, or a disk not yet in a VM.
class CuiHardDiskJobsRefusedTest : public ::testing::Test {
protected:
    cui::DeviceMgr mgr{nullptr};
    cui::vmdevice::SCSICtlr scsi{&mgr};
};

TEST_F(CuiHardDiskJobsRefusedTest, ShrinkRefusesPreallocatedThenIndependentNonpersistentDisks)
{
    struct Case {
        bool preallocated;
        int mode;
        const char *text;
    };
    const char preallocated[] = "You can't compact this virtual disk because it is preallocated.";
    const Case cases[] = {
        {true, HardDisk::IndependentNonpersistent, preallocated},
        {true, HardDisk::Persistent, preallocated},
        {false, HardDisk::IndependentNonpersistent,
         "Independent virtual disks in non-persistent mode cannot be compacted. Go to VM "
         "Settings > Hard Disk > Advanced to change the mode of this virtual disk."},
    };
    for (const Case &c : cases) {
        HardDisk disk(&scsi);
        disk.SetPreallocated(c.preallocated);
        disk.SetMode(c.mode);
        Ending end;
        disk.Shrink(0, true, nullptr, end.Abort(), end.Done());
        EXPECT_EQ(1, end.aborts);
        EXPECT_FALSE(end.cancelled);
        EXPECT_EQ(c.text, end.text);
        EXPECT_EQ(0, end.dones);
        // An empty abort slot drops the refusal.
        disk.Shrink(0, true, nullptr, cui::AbortSlot(), end.Done());
        EXPECT_EQ(0, end.dones);
    }
}

TEST_F(CuiHardDiskJobsRefusedTest, EveryCommandNeedsTheLocalHost)
{
    struct Case {
        const char *name;
        std::function<void(HardDisk &)> run;
    };
    const Case cases[] = {
        {"Grow", [](HardDisk &d) { d.Grow(8, 0, false, nullptr, {}, {}); }},
        {"Shrink", [](HardDisk &d) { d.Shrink(0, false, nullptr, {}, {}); }},
        {"Defragment", [](HardDisk &d) { d.Defragment(false, nullptr, {}, {}); }},
        {"Migrate", [](HardDisk &d) { d.Migrate(0, false, nullptr, {}, {}); }},
    };
    for (const Case &c : cases) {
        HardDisk disk(&scsi);
        EXPECT_DEATH(c.run(disk), "NOT_IMPLEMENTED .*vmdeviceHardDiskJobs.cc") << c.name;
    }
}

TEST(CuiHardDiskGeometryTest, OldWindowsGuestsGetHostAlignedGeometryUnlessTurnedOff)
{
    struct Case {
        const char *guestOS;
        bool wanted;
    };
    const Case cases[] = {
        {"winxppro", true},  {"winnetweb-64", true}, {"win2000pro", true},
        {"WinXPPro", false}, {"winvista", false},    {"other26xlinux", false},
    };
    ASSERT_TRUE(Config_NotSet("hard-disk.createHostAlignedGeometry"));
    for (const Case &c : cases) {
        EXPECT_EQ(c.wanted, HardDisk::WantsHostAlignedGeometry(c.guestOS)) << c.guestOS;
    }
    // The key turned off, in a process of its own so that no other test sees it.
    EXPECT_EXIT(
        {
            Preference_IDontWantPoll();
            Preference_Init();
            Preference_SetFromString("hard-disk.createHostAlignedGeometry=FALSE", TRUE);
            int wanted = 0;
            for (const Case &c : cases) {
                wanted += HardDisk::WantsHostAlignedGeometry(c.guestOS);
            }
            std::exit(wanted);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
