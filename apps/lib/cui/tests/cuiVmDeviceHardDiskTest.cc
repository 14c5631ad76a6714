// The hard disk: its configuration nodes, summary, names, copies and the one refresh that a
// burst of file changes arms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiDeviceMgr.h"
#include "cuiScheduler.h"
#include "cuiTestDb.h"
#include "cuiText.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "logLineCapture.h"
#include "vmdeviceHardDisk.h"
#include "vmdeviceIdeCtlr.h"
#include "vmdeviceScsiCtlr.h"

namespace {

using cui::vmdevice::HardDisk;
using ombrix::test::LogLineCapture;

const std::string kClass = "/vm/#abc/rux/cfgState/val/dev/#1/class/scsiDev/";
const std::string kDisk = kClass + "subclass/disk/";

// Holds the scheduled callbacks instead of running them.
class HeldSchedule {
public:
    HeldSchedule() : mSaved(cui::ScheduleCallback)
    {
        cui::ScheduleCallback = [this](sigc::slot<void> callback, unsigned int delay) {
            callbacks.push_back(callback);
            delays.push_back(delay);
            return sigc::connection();
        };
    }
    ~HeldSchedule() { cui::ScheduleCallback = mSaved; }
    std::vector<sigc::slot<void>> callbacks;
    std::vector<unsigned int> delays;

private:
    cui::ScheduleSlot mSaved;
};

class CuiVmDeviceHardDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gmorel::Wrap(nullptr);
        Declare("#1/");
        Declare("#2/");
    }
    // A SCSI device node of subclass disk.
    void Declare(const std::string &node)
    {
        std::string dev = "/vm/#abc/rux/cfgState/val/dev/" + node;
        ASSERT_EQ(DUDO_S_OK, db.Set(dev + "class", "scsiDev"));
        ASSERT_EQ(DUDO_S_OK, db.Set(dev + "class/scsiDev/subclass", "disk"));
    }
    void SetDisk(const std::string &key, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, db.Set(kDisk + key, value)) << key;
    }

    ombrix::test::CuiTestDb db;
    cui::DeviceMgr mgr{nullptr};
    cui::vmdevice::SCSICtlr scsi{&mgr};
    cui::vmdevice::IDECtlr ide{&mgr};
};

TEST_F(CuiVmDeviceHardDiskTest, LoadReadsModeCachingFileAndBacking)
{
    struct Case {
        const char *mode;
        int expected;
        bool warns;
    };
    const Case cases[] = {
        {"persistent", HardDisk::Persistent, false},
        {"undoable", HardDisk::Undoable, false},
        {"nonpersistent", HardDisk::Nonpersistent, false},
        {"append", HardDisk::Append, false},
        {"independent-persistent", HardDisk::IndependentPersistent, false},
        {"independent-nonpersistent", HardDisk::IndependentNonpersistent, false},
    };
    for (const Case &c : cases) {
        SetDisk("mode", c.mode);
        SetDisk("writethru", "1");
        SetDisk("file", "disk.vmdk");
        SetDisk("hostif", "device");
        SetDisk("baseUrl", "http://server.example/base");
        HardDisk disk(&scsi);
        disk.SetMode(HardDisk::Append);
        LogLineCapture log;
        disk.Load(db.root, kClass.c_str());
        EXPECT_EQ(c.expected, disk.GetMode()) << c.mode;
        std::string warning =
            std::string("Unrecognized disk mode \"") + c.mode + "\". Using \"persistent\".";
        bool warned = false;
        for (const std::string &line : log.lines()) {
            warned |= line.find(warning) != std::string::npos;
        }
        EXPECT_EQ(c.warns, warned) << c.mode;
        EXPECT_FALSE(disk.GetWriteCaching()) << c.mode;
        EXPECT_EQ("disk.vmdk", disk.GetFileName());
        EXPECT_TRUE(disk.UsesPhysicalDisk());
        EXPECT_EQ("http://server.example/base", disk.GetBaseUrl());
    }
}

TEST_F(CuiVmDeviceHardDiskTest, SaveWritesTheFileNodesOnlyForAFileBackedDisk)
{
    scsi.SetIndex(1);
    HardDisk file(&scsi);
    file.SetFileName("a.vmdk");
    file.SetCapacity(1073741824);
    file.SetPreallocated(true);
    file.SetMode(HardDisk::IndependentNonpersistent);
    file.Save(db.root, kClass.c_str());
    EXPECT_EQ("1", db.Get(kClass + "ctlrIx"));
    EXPECT_EQ("disk", db.Get(kClass + "subclass"));
    EXPECT_EQ("a.vmdk", db.Get(kDisk + "file"));
    EXPECT_EQ("file", db.Get(kDisk + "hostif"));
    EXPECT_EQ("1", db.Get(kDisk + "hostif/file/flat"));
    EXPECT_EQ("1", db.Get(kDisk + "hostif/file/mono"));
    EXPECT_EQ("1073741824", db.Get(kDisk + "hostif/file/size"));
    EXPECT_EQ("independent-nonpersistent", db.Get(kDisk + "mode"));
    EXPECT_EQ("0", db.Get(kDisk + "writethru"));

    const std::string physicalClass = "/vm/#abc/rux/cfgState/val/dev/#2/class/scsiDev/";
    HardDisk physical(&scsi);
    physical.SetUsesPhysicalDisk(true);
    physical.SetWriteCaching(false);
    physical.Save(db.root, physicalClass.c_str());
    EXPECT_EQ("device", db.Get(physicalClass + "subclass/disk/hostif"));
    EXPECT_EQ("<error -19>", db.Get(physicalClass + "subclass/disk/hostif/file/size"));
    EXPECT_EQ("<error -19>", db.Get(physicalClass + "subclass/disk/hostif/file/flat"));
    EXPECT_EQ("1", db.Get(physicalClass + "subclass/disk/writethru"));
}

TEST_F(CuiVmDeviceHardDiskTest, SummaryShowsTheSizeOnceKnownWithTheModeText)
{
    struct Case {
        int mode;
        bool preallocated;
        const char *modeText;
    };
    const Case cases[] = {
        {HardDisk::Persistent, false, "Persistent"},
        {HardDisk::Undoable, true, "Undoable"},
        {HardDisk::Nonpersistent, false, "Nonpersistent"},
        {HardDisk::Append, false, "Append"},
        {HardDisk::IndependentPersistent, false, "Independent-persistent"},
        {HardDisk::IndependentNonpersistent, false, "Independent-nonpersistent"},
        {17, false, nullptr},
    };
    for (const Case &c : cases) {
        HardDisk disk(&scsi);
        disk.SetMode(c.mode);
        disk.SetPreallocated(c.preallocated);
        EXPECT_EQ("", disk.GetSummary()) << c.mode;
        disk.SetCapacity(1073741824);
        std::string size = cui::FormatSize(1073741824).c_str();
        std::string expected = c.modeText != nullptr ? size + " (" + c.modeText + ")" : size;
        EXPECT_EQ(expected, std::string(disk.GetSummary().c_str())) << c.mode;
    }
}

TEST_F(CuiVmDeviceHardDiskTest, SettingTheSameCapacityStillMakesItKnown)
{
    HardDisk disk(&scsi);
    int capacityChanges = 0;
    disk.capacityChanged.connect([&] { capacityChanges++; });
    EXPECT_EQ("", disk.GetSummary());
    disk.SetCapacity(0);
    EXPECT_EQ(0, capacityChanges);
    EXPECT_EQ(cui::FormatSize(0) + " (Persistent)", disk.GetSummary());
}

TEST_F(CuiVmDeviceHardDiskTest, ANewDiskIsNamedAfterItsBus)
{
    HardDisk onScsi(&scsi);
    onScsi.SetIsNew(true);
    onScsi.ResetDefaultName();
    EXPECT_EQ("New Hard Disk (SCSI)", onScsi.GetDefaultName());

    HardDisk onIde(&ide);
    onIde.SetIsNew(true);
    onIde.ResetDefaultName();
    EXPECT_EQ("New Hard Disk (IDE)", onIde.GetDefaultName());
}

TEST_F(CuiVmDeviceHardDiskTest, ABurstOfFileChangesArmsOneRefresh)
{
    HeldSchedule schedule;
    HardDisk disk(&scsi);
    disk.SetFileName("a.vmdk");
    disk.SetFileName("b.vmdk");
    disk.SetFileName("c.vmdk");
    EXPECT_EQ(std::vector<unsigned int>{500}, schedule.delays);
    disk.SetFileName("c.vmdk");
    schedule.callbacks.at(0)();
    EXPECT_EQ(1u, schedule.callbacks.size());
    // Once it ran, the next change arms another.
    disk.SetUsesPhysicalDisk(true);
    EXPECT_EQ(2u, schedule.callbacks.size());
}

TEST_F(CuiVmDeviceHardDiskTest, ACopyStartsWithTheDefaultsOfWhatTheDiskInformationGives)
{
    HeldSchedule schedule;
    HardDisk source(&ide);
    source.SetFileName("a.vmdk");
    source.SetCapacity(4096);
    source.SetMode(HardDisk::Undoable);
    source.SetWriteCaching(false);
    source.SetDiskType(HardDisk::DISK_FILE);
    source.SetDiskBusType(2);
    ASSERT_EQ(1u, schedule.callbacks.size());

    std::unique_ptr<HardDisk> copy(dynamic_cast<HardDisk *>(source.Clone(&scsi)));
    EXPECT_EQ("a.vmdk", copy->GetFileName());
    EXPECT_EQ(4096u, copy->GetCapacity());
    EXPECT_EQ(HardDisk::Undoable, copy->GetMode());
    EXPECT_FALSE(copy->GetWriteCaching());
    EXPECT_EQ(HardDisk::DISK_UNKNOWN, copy->GetDiskType());
    EXPECT_EQ(1, copy->GetDiskBusType());
    EXPECT_FALSE(copy->IsBottomEmpty());
    EXPECT_EQ("", copy->GetSummary());
    // Not pending: the copy's own change arms its refresh.
    copy->SetFileName("b.vmdk");
    EXPECT_EQ(2u, schedule.callbacks.size());
}

TEST_F(CuiVmDeviceHardDiskTest, AnIdeDiskIsNeverHotPluggable)
{
    HardDisk onIde(&ide);
    EXPECT_FALSE(onIde.IsHotPluggable());
}

}  // namespace
