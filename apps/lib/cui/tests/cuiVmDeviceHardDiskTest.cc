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

// Both paths end in a slash because keys are appended directly: kDisk + "mode" gives
// ".../subclass/disk/mode". Load and Save are handed kClass, the class node, and add the
// "subclass/disk/" part themselves, so a test that reads or writes below the disk node has to use
// kDisk.
const std::string kClass = "/vm/#abc/rux/cfgState/val/dev/#1/class/scsiDev/";
const std::string kDisk = kClass + "subclass/disk/";

// Holds the scheduled callbacks instead of running them.
class HeldSchedule {
public:
    // The previous hook is copied in the initializer list, before the body replaces it, so the
    // destructor has the real one to put back.
    HeldSchedule() : mSaved(cui::ScheduleCallback)
    {
        // The lambda keeps a pointer to this object, so the hook must not stay installed after the
        // object is gone. Tests declare the HeldSchedule before the disk, which means the disk is
        // destroyed first, while the hook still works.
        cui::ScheduleCallback = [this](sigc::slot<void> callback, unsigned int delay) {
            callbacks.push_back(callback);
            delays.push_back(delay);
            // An empty connection is returned, so disconnecting it cancels nothing: a callback
            // stays in the vector until the test runs it by hand.
            return sigc::connection();
        };
    }
    // Without this, the global hook would go on calling into a destroyed object in whichever test
    // schedules something next.
    ~HeldSchedule() { cui::ScheduleCallback = mSaved; }
    std::vector<sigc::slot<void>> callbacks;
    std::vector<unsigned int> delays;

private:
    cui::ScheduleSlot mSaved;
};

// Each test gets a fresh database with two SCSI disk nodes, #1 and #2, and one controller of each
// bus. The member order matters: both controllers take the address of mgr, so mgr has to be
// constructed before them and destroyed after them.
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
        // A failed ASSERT leaves only this helper, not its caller. Since it runs from SetUp,
        // googletest then skips the test body.
        ASSERT_EQ(DUDO_S_OK, db.Set(dev + "class", "scsiDev"));
        ASSERT_EQ(DUDO_S_OK, db.Set(dev + "class/scsiDev/subclass", "disk"));
    }
    void SetDisk(const std::string &key, const std::string &value)
    {
        // This too returns only from the helper, so the test goes on after a failed write. The key
        // is printed because one test sets several.
        ASSERT_EQ(DUDO_S_OK, db.Set(kDisk + key, value)) << key;
    }

    ombrix::test::CuiTestDb db;
    cui::DeviceMgr mgr{nullptr};
    cui::vmdevice::SCSICtlr scsi{&mgr};
    cui::vmdevice::IDECtlr ide{&mgr};
};

// Each row writes a complete disk node, loads it into a new disk and checks both the values and
// the log. All rows have warns set to false, so the point of the log check is that a recognized
// mode never triggers the fallback message.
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
        // The node stores the opposite of the property: writethru "1" must load as write caching
        // off.
        SetDisk("writethru", "1");
        SetDisk("file", "disk.vmdk");
        // The value "device" makes the disk a physical one, yet the file name is still expected to
        // be loaded.
        SetDisk("hostif", "device");
        SetDisk("baseUrl", "http://server.example/base");
        HardDisk disk(&scsi);
        // Starts from a mode other than the default, so that a Load which left the mode alone
        // would fail in the rows that expect something else.
        disk.SetMode(HardDisk::Append);
        LogLineCapture log;
        disk.Load(db.root, kClass.c_str());
        EXPECT_EQ(c.expected, disk.GetMode()) << c.mode;
        std::string warning =
            std::string("Unrecognized disk mode \"") + c.mode + "\". Using \"persistent\".";
        bool warned = false;
        for (const std::string &line : log.lines()) {
            // A substring search, so that anything the logger puts around the message does not
            // matter.
            warned |= line.find(warning) != std::string::npos;
        }
        EXPECT_EQ(c.warns, warned) << c.mode;
        EXPECT_FALSE(disk.GetWriteCaching()) << c.mode;
        EXPECT_EQ("disk.vmdk", disk.GetFileName());
        EXPECT_TRUE(disk.UsesPhysicalDisk());
        EXPECT_EQ("http://server.example/base", disk.GetBaseUrl());
    }
}

// Saves one disk of each kind and checks that the nodes below hostif/file appear for the first and
// not for the second.
TEST_F(CuiVmDeviceHardDiskTest, SaveWritesTheFileNodesOnlyForAFileBackedDisk)
{
    // The controller's index, not the disk's, is what ends up in ctlrIx below.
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
    // flat follows SetPreallocated(true). mono is the reverse of split: the disk was never set to
    // be split, so it is "1".
    EXPECT_EQ("1", db.Get(kDisk + "hostif/file/flat"));
    EXPECT_EQ("1", db.Get(kDisk + "hostif/file/mono"));
    EXPECT_EQ("1073741824", db.Get(kDisk + "hostif/file/size"));
    EXPECT_EQ("independent-nonpersistent", db.Get(kDisk + "mode"));
    // Write caching was left at its default, on, and is stored inverted as "0". The physical disk
    // below turns it off and gets "1".
    EXPECT_EQ("0", db.Get(kDisk + "writethru"));

    // The second disk goes to its own device, #2. Under #1 the file nodes of the first save would
    // still be there and hide whether the second save wrote any.
    const std::string physicalClass = "/vm/#abc/rux/cfgState/val/dev/#2/class/scsiDev/";
    HardDisk physical(&scsi);
    physical.SetUsesPhysicalDisk(true);
    physical.SetWriteCaching(false);
    physical.Save(db.root, physicalClass.c_str());
    EXPECT_EQ("device", db.Get(physicalClass + "subclass/disk/hostif"));
    // This is the text the test database returns for a node that was not written.
    EXPECT_EQ("<error -19>", db.Get(physicalClass + "subclass/disk/hostif/file/size"));
    EXPECT_EQ("<error -19>", db.Get(physicalClass + "subclass/disk/hostif/file/flat"));
    EXPECT_EQ("1", db.Get(physicalClass + "subclass/disk/writethru"));
}

// The size is left out until a capacity has been set, whatever the mode and the preallocation are.
// The last row uses 17, which is none of the modes: the summary is then the size alone, with no
// parentheses.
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
        // The expected size comes from the same formatter the user interface uses, so the test
        // does not depend on how sizes are spelled.
        std::string size = cui::FormatSize(1073741824).c_str();
        std::string expected = c.modeText != nullptr ? size + " (" + c.modeText + ")" : size;
        EXPECT_EQ(expected, std::string(disk.GetSummary().c_str())) << c.mode;
    }
}

// A new disk already has capacity 0, so setting 0 changes no value and sends no signal, but the
// summary must go from empty to a size. Whether the capacity is known is therefore separate from
// its value, and a setter that returns early on an equal value must mark it known first.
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

// The name depends on the new flag and on the bus of the controller, so SetIsNew comes before
// ResetDefaultName, which works the name out.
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
    // The braces build a vector with the single element 500, so this checks two things at once:
    // three changes scheduled one callback, and its delay was 500.
    EXPECT_EQ(std::vector<unsigned int>{500}, schedule.delays);
    // Setting the name it already has must not arm anything. The count below stays at 1 after this
    // call and after the callback has run.
    disk.SetFileName("c.vmdk");
    // at() throws if nothing was scheduled, where operator[] would be undefined behavior.
    schedule.callbacks.at(0)();
    EXPECT_EQ(1u, schedule.callbacks.size());
    // Once it ran, the next change arms another.
    disk.SetUsesPhysicalDisk(true);
    // Switching to a physical disk arms a refresh just as a new file name does.
    EXPECT_EQ(2u, schedule.callbacks.size());
}

// Settings such as file, capacity, mode and write caching are copied. The disk type, the bus type
// and whether the capacity is known go back to their defaults, and so does the pending refresh.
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
    // The source's refresh is deliberately still pending when it is cloned. This count is also the
    // baseline for the last check.
    ASSERT_EQ(1u, schedule.callbacks.size());

    // Clone returns a base class pointer that the caller owns, so the result goes straight into a
    // unique_ptr. The copy sits on the SCSI controller although its source is on IDE.
    std::unique_ptr<HardDisk> copy(dynamic_cast<HardDisk *>(source.Clone(&scsi)));
    EXPECT_EQ("a.vmdk", copy->GetFileName());
    EXPECT_EQ(4096u, copy->GetCapacity());
    EXPECT_EQ(HardDisk::Undoable, copy->GetMode());
    EXPECT_FALSE(copy->GetWriteCaching());
    EXPECT_EQ(HardDisk::DISK_UNKNOWN, copy->GetDiskType());
    // The source was set to 2, so 1 here is the default and not a copied value.
    EXPECT_EQ(1, copy->GetDiskBusType());
    EXPECT_FALSE(copy->IsBottomEmpty());
    // The capacity was copied as 4096, but not the fact that it is known, so the summary is empty.
    EXPECT_EQ("", copy->GetSummary());
    // Not pending: the copy's own change arms its refresh.
    copy->SetFileName("b.vmdk");
    // Had the copy inherited the pending mark, its own change would have armed nothing and the
    // count would still be 1.
    EXPECT_EQ(2u, schedule.callbacks.size());
}

// Counts the disk's signals.
struct Signals {
    // The lambdas hold this pointer, so a Signals object must not be copied or moved, and the disk
    // must not send signals after it is gone.
    explicit Signals(HardDisk &disk)
    {
        disk.changed.connect([this] { changed++; });
        disk.capacityChanged.connect([this] { capacity++; });
        disk.preallocatedChanged.connect([this] { preallocated++; });
        disk.splitChanged.connect([this] { split++; });
        disk.bottomEmptyChanged.connect([this] { bottomEmpty++; });
        disk.diskBusTypeChanged.connect([this] { busType++; });
        disk.diskTypeChanged.connect([this] { diskType++; });
    }
    int changed = 0, capacity = 0, preallocated = 0, split = 0, bottomEmpty = 0, busType = 0,
        diskType = 0;
};

// Values go in through OnDiskInfo rather than the setters. Each property reports through its own
// signal, the general changed signal stays silent, and no refresh is armed.
TEST_F(CuiVmDeviceHardDiskTest, DiskInformationOfAFileSetsItsPropertiesWithTheirOwnSignals)
{
    HeldSchedule schedule;
    HardDisk disk(&scsi);
    Signals signals(disk);
    cui::FileDiskInfo info;
    info.capacity = 1073741824;
    // Differs from the default bus type 1, which is why the bus type signal is expected once.
    info.ctlrType = 0;
    info.hwVersion = 7;
    info.flat = true;
    // mono is the inverse of split, so false must give a disk split into multiple files.
    info.mono = false;
    info.bottomEmpty = true;
    disk.OnDiskInfo(&info);
    EXPECT_EQ(1073741824u, disk.GetCapacity());
    EXPECT_TRUE(disk.IsPreallocated());
    EXPECT_TRUE(disk.IsSplitIntoMultipleFiles());
    EXPECT_TRUE(disk.IsBottomEmpty());
    EXPECT_EQ(HardDisk::DISK_FILE, disk.GetDiskType());
    EXPECT_EQ(0, disk.GetDiskBusType());
    EXPECT_EQ(7, disk.GetHardwareVersion());
    // The information also marks the capacity as known; SetCapacity is never called here.
    EXPECT_EQ(cui::FormatSize(1073741824) + " (Persistent)", disk.GetSummary());
    EXPECT_EQ(0, signals.changed);
    EXPECT_EQ(1, signals.capacity);
    EXPECT_EQ(1, signals.preallocated);
    EXPECT_EQ(1, signals.split);
    EXPECT_EQ(1, signals.bottomEmpty);
    EXPECT_EQ(1, signals.busType);
    EXPECT_EQ(1, signals.diskType);

    // The same answer again: only the capacity signal, which is always sent.
    disk.OnDiskInfo(&info);
    EXPECT_EQ(2, signals.capacity);
    EXPECT_EQ(1, signals.preallocated);
    EXPECT_EQ(1, signals.split);
    EXPECT_EQ(1, signals.bottomEmpty);
    EXPECT_EQ(1, signals.busType);
    EXPECT_EQ(1, signals.diskType);
    EXPECT_EQ(0, signals.changed);
    EXPECT_TRUE(schedule.callbacks.empty());
}

TEST_F(CuiVmDeviceHardDiskTest, DiskInformationOfAHostDeviceGivesItsNameAndPartitions)
{
    struct Case {
        int accessType;
        const char *summary;
    };
    // Both rows supply the same device name. Access type 0 shows it, while 1 reports partitions
    // and leaves the name out.
    const Case cases[] = {{0, "Using device /dev/sdb"}, {1, "Using partitions"}};
    for (const Case &c : cases) {
        HardDisk disk(&scsi);
        disk.SetUsesPhysicalDisk(true);
        // Set before the counters are connected, so this change is not counted. The value true
        // lets the check below notice if device information overwrote it.
        disk.SetPreallocated(true);
        Signals signals(disk);
        cui::DeviceDiskInfo info;
        info.kind = 1;
        info.hostdev = "/dev/sdb";
        info.accessType = c.accessType;
        // Equal to the default bus type, so no bus type signal is expected.
        info.ctlrType = 1;
        disk.OnDiskInfo(&info);
        EXPECT_EQ(c.summary, disk.GetSummary()) << c.accessType;
        EXPECT_EQ(HardDisk::DISK_HOST_DEVICE, disk.GetDiskType());
        // The file properties stay as they were.
        EXPECT_TRUE(disk.IsPreallocated());
        EXPECT_EQ(0, signals.preallocated);
        EXPECT_EQ(0, signals.busType);
        EXPECT_EQ(0, signals.changed);
    }
}

// A remote disk object of the managed-object library with the given backing.
struct RemoteCase {
    const char *name;
    // The getter for the backing's type. It is null in the row where the disk has no backing at
    // all.
    GType (*type)();
    std::vector<std::pair<const char *, const char *>> strings;
    // Optional properties, set with the library's mark.
    std::vector<std::pair<const char *, const char *>> optionalStrings;
    std::vector<std::pair<const char *, bool>> optionals;
    // From here on the fields are expected results. The ones before describe the backing to build.
    std::string fileName;
    bool physical;
    bool preallocated;
    bool split;
    int mode;
    bool writeCaching;
    std::string summary;
    // Text that some log line must contain. Empty means the row makes no demand on the log.
    std::string logged;
};

// Records that an optional property is present, under its name with an underscore in front:
// "split" becomes "_split". GLib keeps its own copy of the key, so the temporary string may go
// away. The value has to be non-null, because storing null would remove the entry.
void MarkSet(const cui::vmdevice::RemoteObject &object, const char *name)
{
    g_object_set_data(object->gobj(), (std::string("_") + name).c_str(), GINT_TO_POINTER(1));
}

TEST_F(CuiVmDeviceHardDiskTest, RemoteLoadReadsTheBackingAndMarksTheCapacityKnown)
{
    const std::string size = cui::FormatSize(1073741824).c_str();
    // Two defaults are easy to mix up: a backing that gives no mode loads as
    // independent-persistent, while a mode text that is not recognized loads as persistent.
    // writeThrough is inverted into write caching, and the raw disk version 2 and partitioned rows
    // supply their file name as descriptorFileName.
    const RemoteCase cases[] = {
        {"flat version 2 without split",
         tessel_qor_vm_device_virtual_disk_flat_ver2_backing_info_get_type,
         {{"fileName", "[store] vm/disk.vmdk"}, {"diskMode", "persistent"}},
         {},
         {},
         "[store] vm/disk.vmdk",
         false,
         true,
         false,
         HardDisk::Persistent,
         true,
         size + " (Persistent)",
         ""},
        {"sparse version 1, split and write-through",
         tessel_qor_vm_device_virtual_disk_sparse_ver1_backing_info_get_type,
         {{"fileName", "s.vmdk"}, {"diskMode", "independent_nonpersistent"}},
         {},
         {{"split", true}, {"writeThrough", true}},
         "s.vmdk",
         false,
         false,
         true,
         HardDisk::IndependentNonpersistent,
         false,
         size + " (Independent-nonpersistent)",
         ""},
        {"raw disk mapping without a mode",
         tessel_qor_vm_device_virtual_disk_raw_disk_mapping_ver1_backing_info_get_type,
         {{"fileName", "rdm.vmdk"}},
         {{"deviceName", "/dev/sdc"}},
         {},
         "rdm.vmdk",
         true,
         false,
         false,
         HardDisk::IndependentPersistent,
         true,
         "Using device /dev/sdc",
         ""},
        {"raw disk version 2",
         tessel_qor_vm_device_virtual_disk_raw_disk_ver2_backing_info_get_type,
         {{"descriptorFileName", "raw.vmdk"}, {"deviceName", "/dev/sdd"}},
         {},
         {},
         "raw.vmdk",
         true,
         false,
         false,
         HardDisk::IndependentPersistent,
         true,
         "Using device ",
         ""},
        {"partitioned raw disk",
         tessel_qor_vm_device_virtual_disk_partitioned_raw_disk_ver2_backing_info_get_type,
         {{"descriptorFileName", "part.vmdk"}},
         {},
         {},
         "part.vmdk",
         true,
         false,
         false,
         HardDisk::IndependentPersistent,
         true,
         "Using partitions",
         ""},
        {"no backing",
         nullptr,
         {},
         {},
         {},
         "",
         false,
         false,
         false,
         HardDisk::IndependentPersistent,
         true,
         size + " (Independent-persistent)",
         "A remote hard disk has no backing; loading it as a file-backed disk"},
        {"a backing of another kind",
         tessel_qor_vm_device_virtual_cdrom_iso_backing_info_get_type,
         {{"fileName", "cd.iso"}},
         {},
         {},
         "cd.iso",
         false,
         false,
         false,
         HardDisk::IndependentPersistent,
         true,
         size + " (Independent-persistent)",
         "loading it as a file-backed disk"},
        {"an unknown mode",
         tessel_qor_vm_device_virtual_disk_sparse_ver2_backing_info_get_type,
         {{"fileName", "m.vmdk"}, {"diskMode", "someday_mode"}},
         {},
         {},
         "m.vmdk",
         false,
         false,
         false,
         HardDisk::Persistent,
         true,
         size + " (Persistent)",
         "Unrecognized remote disk mode \"someday_mode\". Using \"persistent\"."},
    };
    for (const RemoteCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the refresh armed by SetFileName from running during the test.
        HeldSchedule schedule;
        HardDisk disk(&scsi);
        // A leftover name that loading must replace, even with an empty one when there is no
        // backing.
        disk.SetFileName("before.vmdk");
        // Starts as the opposite of the expected value, so the check passes only if loading really
        // sets it.
        disk.SetPreallocated(!c.preallocated);
        auto object = cui::NewGObject(tessel_qor_vm_device_virtual_disk_get_type());
        // The cast is required: g_object_set is variadic and reads 64 bits for this property, so a
        // plain int would be misread. 1048576 KiB times 1024 gives the 1073741824 bytes expected
        // below.
        g_object_set(object->gobj(), "capacityInKB", gint64(1048576), NULL);
        if (c.type != nullptr) {
            auto backing = cui::NewGObject(c.type());
            for (const auto &[name, value] : c.strings) {
                gmorel::SetStringProperty(backing->gobj(), name, value);
            }
            for (const auto &[name, value] : c.optionalStrings) {
                gmorel::SetStringProperty(backing->gobj(), name, value);
                MarkSet(backing, name);
            }
            for (const auto &[name, value] : c.optionals) {
                gmorel::SetBoolProperty(backing->gobj(), name, value);
                MarkSet(backing, name);
            }
            gmorel::SetObjectProperty(object->gobj(), "backing", backing);
        }
        LogLineCapture log;
        disk.LoadQOR(object);
        EXPECT_EQ(c.fileName, disk.GetFileName().c_str());
        EXPECT_EQ(c.physical, disk.UsesPhysicalDisk());
        EXPECT_EQ(c.preallocated, disk.IsPreallocated());
        EXPECT_EQ(c.split, disk.IsSplitIntoMultipleFiles());
        EXPECT_EQ(c.mode, disk.GetMode());
        EXPECT_EQ(c.writeCaching, disk.GetWriteCaching());
        EXPECT_EQ(1073741824u, disk.GetCapacity());
        // No row sets a hardware version, so the same value is expected whatever the backing.
        EXPECT_EQ(4, disk.GetHardwareVersion());
        EXPECT_EQ(c.summary, disk.GetSummary().c_str());
        // Starts out true when no text is expected; otherwise one matching line is enough.
        bool logged = c.logged.empty();
        for (const std::string &line : log.lines()) {
            logged |= line.find(c.logged) != std::string::npos;
        }
        EXPECT_TRUE(logged) << c.logged;
    }
}

// A server's capacity is taken up to the largest disk the disk library opens (2^57 bytes,
// 2^47 KiB); beyond it, or negative, the capacity stays unknown instead of wrapping.
TEST_F(CuiVmDeviceHardDiskTest, ARemoteCapacityBeyondAnyDiskLeavesItUnknown)
{
    // The shift is done on a 64-bit value because shifting a plain int by 47 is undefined. The
    // limit itself is still accepted: 2^47 KiB times 2^10 is 2^57 bytes.
    const gint64 kLimitKb = gint64(1) << 47;
    const struct {
        const char *name;
        gint64 kilobytes;
        // Rejected rows expect 0, the value a new disk already has. For "wrapping to zero", 2^54
        // times 2^10 is 2^64, which also becomes 0 in 64 bits, so the byte count alone could not
        // tell a wrapped result from a rejected one.
        uint64 bytes;
        bool known;
    } cases[] = {
        {"normal", 1048576, 1073741824u, true}, {"the limit", kLimitKb, uint64(1) << 57, true},
        {"just over", kLimitKb + 1, 0, false},  {"wrapping to zero", gint64(1) << 54, 0, false},
        {"largest", G_MAXINT64, 0, false},      {"negative", -1, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HardDisk disk(&scsi);
        auto object = cui::NewGObject(tessel_qor_vm_device_virtual_disk_get_type());
        g_object_set(object->gobj(), "capacityInKB", c.kilobytes, NULL);
        LogLineCapture log;
        disk.LoadQOR(object);
        EXPECT_EQ(c.bytes, disk.GetCapacity());
        // An empty summary is how an unknown capacity shows from outside. The object has no
        // backing, so it loads as file-backed and the summary would otherwise contain the size.
        EXPECT_EQ(c.known, !std::string(disk.GetSummary().c_str()).empty());
        bool logged = false;
        for (const std::string &line : log.lines()) {
            // The message must quote the server's number as received, in KiB and with its sign,
            // for example -1.
            logged |= line.find("Ignoring capacityInKB of " + std::to_string(c.kilobytes)) !=
                      std::string::npos;
        }
        // Checked both ways: a rejected capacity must be logged, and an accepted one, including
        // the limit, must not be.
        EXPECT_EQ(!c.known, logged);
    }
}

TEST_F(CuiVmDeviceHardDiskTest, AnIdeDiskIsNeverHotPluggable)
{
    // Only the controller is given, with nothing else set on the disk, so the answer cannot come
    // from any other setting made here.
    HardDisk onIde(&ide);
    EXPECT_FALSE(onIde.IsHotPluggable());
}

}  // namespace
