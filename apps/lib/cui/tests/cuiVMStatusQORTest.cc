// The status of a VM on a remote server, read from the managed object the library keeps.
#include <gtest/gtest.h>

#include "cuiRemoteVMFixture.h"
#include "cuiVMStatusQOR.h"
#include "logCapture.h"

namespace {

using namespace remotevm;
using ombrix::test::LogCapture;

class CuiVMStatusQORTest : public RemoteVMTest {
protected:
    // Creates the status on the first call and returns the same one afterwards. A test can thus
    // prepare the server's objects first and decide whether the status finds them at construction
    // or sees them change later. The cast holds because this method is the one place in the
    // fixture that fills vm.status.
    cui::VMStatusQOR &Status()
    {
        if (!vm.status) {
            vm.status = std::make_unique<cui::VMStatusQOR>(server.Wrapped(), &vm);
        }
        return static_cast<cui::VMStatusQOR &>(*vm.status);
    }
    void SetConfig(const char *name, const char *value)
    {
        g_object_set(server.config, name, value, nullptr);
    }

    // Declared before vm, so it is destroyed after it: the status inside vm goes away while the
    // managed objects it watches still exist.
    ServerVM server;
    TestVM vm;
};

TEST_F(CuiVMStatusQORTest, AVMWithoutConfigurationAnswersDefaults)
{
    // Has to come before the first Status() call, so that the status is constructed without any
    // configuration to read.
    g_object_set(server.vm, "config", nullptr, nullptr);
    cui::VMStatusQOR &status = Status();
    EXPECT_EQ("", status.GetName());
    EXPECT_EQ("", status.GetGuestOS());
    EXPECT_EQ("", status.GetCfgPath());
    EXPECT_EQ(7, status.GetHardwareVersion().GetVersion());
    EXPECT_TRUE(status.HasCfgVersion());
    // What the omitted sub-objects would give reads empty, false or 0.
    EXPECT_EQ("", status.GetUuidBios());
    EXPECT_EQ("", status.GetRedoLogDir());
    EXPECT_EQ("", status.GetAnnotation());
    EXPECT_EQ("", status.GetLogFilename());
    EXPECT_EQ(cui::BUILD_TYPE_RELEASE, status.GetMonitorType());
    EXPECT_FALSE(status.GetDisableAcceleration());
    EXPECT_FALSE(status.GetPowerType(2));
    EXPECT_EQ(0, status.GetFaultToleranceRole());
    EXPECT_TRUE(status.CanUpgradeVirtualHW());
    EXPECT_EQ("vm-42", status.GetCtxPath());

    // The configuration arriving later is read, the path once.
    int *names = Count(status.nameChanged);
    // Connected after construction, so the counters start at 0 and record just what the arriving
    // configuration causes.
    int *guests = Count(status.guestOSChanged);
    g_object_set(server.vm, "config", server.config, nullptr);
    EXPECT_EQ("Server VM", status.GetName());
    EXPECT_EQ("winXPPro", status.GetGuestOS());
    EXPECT_EQ("[store] vm/vm.rux", status.GetCfgPath());
    EXPECT_EQ("[store] vm", status.GetRedoLogDir());
    EXPECT_EQ(1, *names);
    EXPECT_EQ(1, *guests);
    g_object_set(server.files, "vmPathName", "[store] other/other.rux", nullptr);
    // Setting the property again notifies the status even though the object is the same, which
    // gives it the chance to take the new path. It must keep the first one.
    g_object_set(server.vm, "config", server.config, nullptr);
    EXPECT_EQ("[store] vm/vm.rux", status.GetCfgPath());
}

// A guest id is used without its "Guest" suffix: "otherGuest" gives "other", and "Guest" alone
// gives an empty name. A version needs "rux-" followed by a plain number: "rux-4" gives 4, while
// "rux-8b" and "rux--3" are refused. A refused value is logged and the old one stays; an empty one
// is ignored without a log entry.
TEST_F(CuiVMStatusQORTest, NamesGuestsAndVersionsChangeOnlyForUsableNewValues)
{
    struct Case {
        const char *property;
        const char *value;
        const char *name, *guest;
        int version;
        // Setting a property to the value it already has still notifies the status, so the
        // expected 0 shows that it compares before it signals.
        int signals;
        bool logged;
    } cases[] = {
        {"name", "Server VM", "Server VM", "winXPPro", 7, 0, false},
        {"name", "", "Server VM", "winXPPro", 7, 0, false},
        {"name", "Renamed", "Renamed", "winXPPro", 7, 1, false},
        {"guestId", "winXPProGuest", "Server VM", "winXPPro", 7, 0, false},
        {"guestId", "otherGuest", "Server VM", "other", 7, 1, false},
        {"guestId", "Guest", "Server VM", "", 7, 1, false},
        {"guestId", "", "Server VM", "winXPPro", 7, 0, false},
        {"guestId", "dos", "Server VM", "winXPPro", 7, 0, true},
        {"version", "rux-7", "Server VM", "winXPPro", 7, 0, false},
        {"version", "rux-4", "Server VM", "winXPPro", 4, 1, false},
        {"version", "rux-", "Server VM", "winXPPro", 7, 0, true},
        {"version", "rux-8b", "Server VM", "winXPPro", 7, 0, true},
        {"version", "hw-8", "Server VM", "winXPPro", 7, 0, true},
        {"version", "rux--3", "Server VM", "winXPPro", 7, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.property) + "=" + c.value);
        // Each case gets its own server objects and status, so the values it doesn't touch are the
        // initial ones and the signal count starts at 0.
        ServerVM fresh;
        TestVM owner;
        owner.status = std::make_unique<cui::VMStatusQOR>(fresh.Wrapped(), &owner);
        cui::VMStatus &status = *owner.status;
        int *signals =
            Count(std::string(c.property) == "name"      ? status.nameChanged
                  : std::string(c.property) == "guestId" ? status.guestOSChanged
                                                         : status.hardwareVersionChanged);
        // Opened after the status is built, so that just the messages caused by the change are
        // captured.
        LogCapture log;
        g_object_set(fresh.config, c.property, c.value, nullptr);
        EXPECT_EQ(c.name, status.GetName());
        EXPECT_EQ(c.guest, status.GetGuestOS());
        EXPECT_EQ(c.version, status.GetHardwareVersion().GetVersion());
        EXPECT_EQ(c.signals, *signals);
        // An empty string is contained in any log text, so the second condition keeps the cases
        // with an empty value from counting as logged.
        EXPECT_EQ(c.logged, log.contains(c.value) && *c.value != '\0') << log.text();
    }
}

// A type of "soft" or "hard" decides by itself; "preset" or an empty one defers to the matching
// default property. Operations 2, 3 and 5 read the power-off, suspend and reset types. Operations
// 1 and 4 answer false even with both reset values soft.
TEST_F(CuiVMStatusQORTest, PowerTypesComeFromTheDefaultPowerOperations)
{
    struct Case {
        const char *property, *value, *fallback, *fallbackValue;
        int op;
        bool soft;
    } cases[] = {
        {"powerOffType", "soft", "defaultPowerOffType", "hard", 2, true},
        {"powerOffType", "preset", "defaultPowerOffType", "hard", 2, false},
        {"powerOffType", "preset", "defaultPowerOffType", "soft", 2, true},
        {"suspendType", "", "defaultSuspendType", "soft", 3, true},
        {"suspendType", "hard", "defaultSuspendType", "soft", 3, false},
        {"resetType", "soft", "defaultResetType", "hard", 5, true},
        {"resetType", "soft", "defaultResetType", "soft", 1, false},
        {"resetType", "soft", "defaultResetType", "soft", 4, false},
    };
    cui::VMStatusQOR &status = Status();
    int *changes = Count(status.powerTypeChanged);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.property) + "=" + c.value + " op " + std::to_string(c.op));
        GObject *ops = New(tessel_qor_virtual_machine_default_power_op_info_get_type());
        g_object_set(ops, c.property, c.value, c.fallback, c.fallbackValue, nullptr);
        g_object_set(server.config, "defaultPowerOps", ops, nullptr);
        EXPECT_EQ(c.soft, status.GetPowerType(c.op));
        // Gives up the test's own reference; the configuration keeps the object alive, as the
        // lookup after the loop relies on.
        g_object_unref(ops);
    }
    // Each new object is watched (one emission as the watch is made), and any change of it.
    int before = *changes;
    // Fetches the object set by the last case. g_object_get returns a new reference, hence the
    // unref after the change.
    GObject *ops = nullptr;
    g_object_get(server.config, "defaultPowerOps", &ops, nullptr);
    g_object_set(ops, "suspendType", "soft", nullptr);
    g_object_unref(ops);
    EXPECT_EQ(before + 1, *changes);
}

TEST_F(CuiVMStatusQORTest, DisksMarkRawAndIndependentBackingsUntilTheyAreGone)
{
    // Makes a disk with the given backing. The test keeps no reference to either: the device list
    // takes over what it is given.
    auto disk = [](int key, GObject *backing) {
        GObject *device = NewDevice(tessel_qor_vm_device_virtual_disk_get_type(), key, 1000);
        SetTaking(device, "backing", backing);
        return device;
    };
    auto flat = [](const char *mode) {
        return (GObject *)g_object_new(
            tessel_qor_vm_device_virtual_disk_flat_ver2_backing_info_get_type(), "diskMode", mode,
            nullptr);
    };
    cui::VMStatusQOR &status = Status();
    EXPECT_FALSE(status.HasRawDisks());
    EXPECT_FALSE(status.HasIndependentDisks());
    server.SetDevices({disk(2000, flat("independent_persistent"))});
    EXPECT_TRUE(status.HasIndependentDisks());
    EXPECT_FALSE(status.HasRawDisks());
    // One independent disk among several is enough, at any position, and the nonpersistent mode
    // counts like the persistent one.
    server.SetDevices(
        {disk(2000, flat("persistent")), disk(2001, flat("independent_nonpersistent"))});
    EXPECT_TRUE(status.HasIndependentDisks());
    server.SetDevices({disk(2000, flat("persistent"))});
    EXPECT_FALSE(status.HasIndependentDisks());
    for (GType raw :
         {tessel_qor_vm_device_virtual_disk_raw_disk_mapping_ver1_backing_info_get_type(),
          tessel_qor_vm_device_virtual_disk_raw_disk_ver2_backing_info_get_type(),
          tessel_qor_vm_device_virtual_disk_partitioned_raw_disk_ver2_backing_info_get_type()}) {
        SCOPED_TRACE(g_type_name(raw));
        server.SetDevices({disk(2000, New(raw))});
        EXPECT_TRUE(status.HasRawDisks());
        // Emptied after each raw type, so that the next type has to turn the answer to true by
        // itself.
        server.SetDevices({});
        EXPECT_FALSE(status.HasRawDisks());
    }
}

TEST_F(CuiVMStatusQORTest, DeviceChangesReachTheirSignalsAndTheVMIROMIsTracked)
{
    GObject *usb = NewDevice(tessel_qor_vm_device_virtual_usb_get_type(), 4000, 0, "USB", true);
    GObject *floppy =
        NewDevice(tessel_qor_vm_device_virtual_floppy_get_type(), 8000, 0, "Floppy", true);
    // The list takes over a reference per device. The extra ones keep both devices alive after the
    // list is replaced, when the test still changes the USB device.
    server.SetDevices({g_object_ref(usb), g_object_ref(floppy)});
    cui::VMStatusQOR &status = Status();
    int *devices = Count(status.devicesChanged);
    int *remote = Count(status.remoteDevicesChanged);
    int *usbs = Count(status.usbDevicesChanged);
    int *vmi = Count(status.vmiPresentChanged);

    GObject *connectable = nullptr;
    g_object_get(floppy, "connectable", &connectable, nullptr);
    // The change is made on the floppy's connectable object, not on the device itself, so the
    // status has to watch that sub-object too.
    g_object_set(connectable, "connected", TRUE, nullptr);
    g_object_unref(connectable);
    EXPECT_EQ(1, *devices);
    EXPECT_EQ(1, *remote);
    EXPECT_EQ(0, *usbs);
    // The counters add up: the floppy brought the first two to 1 and left the USB one at 0, and
    // the USB device now raises each of the three by one.
    g_object_set(usb, "connected", TRUE, nullptr);
    EXPECT_EQ(2, *devices);
    EXPECT_EQ(2, *remote);
    EXPECT_EQ(1, *usbs);

    // A new device list: the old devices are no longer watched.
    EXPECT_FALSE(status.GetVmiPresent());
    server.SetDevices({NewDevice(tessel_qor_vm_device_virtual_vmirom_get_type(), 11000)});
    EXPECT_TRUE(status.GetVmiPresent());
    EXPECT_EQ(1, *vmi);
    // Read again after the list was replaced, since the replacement may itself have signalled.
    // Only the change to the detached device is to be measured.
    int before = *usbs;
    g_object_set(usb, "connected", FALSE, nullptr);
    EXPECT_EQ(before, *usbs);
    server.SetDevices({});
    EXPECT_FALSE(status.GetVmiPresent());
    EXPECT_EQ(2, *vmi);
    g_object_unref(usb);
    g_object_unref(floppy);
}

TEST_F(CuiVMStatusQORTest, TenThousandDevicesOfAnyKindAreWatchedWithoutHarm)
{
    std::vector<GObject *> devices;
    for (int i = 0; i < 10000; i++) {
        // Plain devices, USB devices and disks take turns. The test gives the disks no backing,
        // and a disk without one must not count as raw.
        GType type = i % 3 == 0   ? tessel_qor_vm_device_virtual_device_get_type()
                     : i % 3 == 1 ? tessel_qor_vm_device_virtual_usb_get_type()
                                  : tessel_qor_vm_device_virtual_disk_get_type();
        devices.push_back(NewDevice(type, i, 0, "", i % 2 == 0));
    }
    // Set before the status exists, so the whole list is taken in at construction. Emptying it
    // afterwards makes the status let go of all the devices at once.
    server.SetDevices(devices);
    cui::VMStatusQOR &status = Status();
    EXPECT_FALSE(status.HasRawDisks());
    server.SetDevices({});
    EXPECT_FALSE(status.GetVmiPresent());
}

TEST_F(CuiVMStatusQORTest, LeaveEndsTheConfigurationOnce)
{
    cui::VMStatusQOR &status = Status();
    int *ended = Count(status.cfgVersionNodeChanged);
    // The managed object announces its own end with this signal; the status answers by reporting
    // that its configuration version is gone.
    g_signal_emit_by_name(server.vm, "leave");
    EXPECT_FALSE(status.HasCfgVersion());
    EXPECT_EQ(1, *ended);
}

TEST_F(CuiVMStatusQORTest, AHardwareUpgradeTaskBlocksAnotherWhateverItsState)
{
    cui::VMStatusQOR &status = Status();
    server.SetTasks({NewTask("task-1-qor.VirtualMachine.powerOn-3", 1)});
    EXPECT_TRUE(status.CanUpgradeVirtualHW());
    // The operation named in the task's id is what counts: a power-on task doesn't block an
    // upgrade in either of the states used here, and an upgrade task does, even as the second
    // entry of the list.
    server.SetTasks({NewTask("task-1-qor.VirtualMachine.powerOn-3", 2),
                     NewTask("task-2-qor.VirtualMachine.upgradeVirtualHardware-9", 3)});
    EXPECT_FALSE(status.CanUpgradeVirtualHW());
}

TEST_F(CuiVMStatusQORTest, FlagsLogFilesAndFaultToleranceRoles)
{
    cui::VMStatusQOR &status = Status();
    int *acceleration = Count(status.disableAccelerationChanged);
    // Both flags change in one call, and the acceleration signal must still come exactly once.
    g_object_set(server.flags, "runWithDebugInfo", TRUE, "disableAcceleration", TRUE, nullptr);
    EXPECT_EQ(cui::BUILD_TYPE_DEBUG, status.GetMonitorType());
    EXPECT_TRUE(status.GetDisableAcceleration());
    EXPECT_EQ(1, *acceleration);

    GObject *layout = New(tessel_qor_virtual_machine_file_layout_get_type());
    g_object_set(server.vm, "layout", layout, nullptr);
    EXPECT_EQ("", status.GetLogFilename());
    // The layout is already attached when its log files appear, so a change inside it has to be
    // seen. The answer is then "Unknown", not the file's path.
    SetTexts(layout, "logFile", {"[store] vm/ombrix.log"});
    EXPECT_EQ("Unknown", status.GetLogFilename());
    g_object_unref(layout);

    GObject *ft = New(tessel_qor_fault_tolerance_config_info_get_type());
    g_object_set(server.config, "ftInfo", ft, nullptr);
    // Counting starts after the object is attached, so the signal of that step isn't included.
    int *roles = Count(status.faultToleranceRoleChanged);
    // Role 1 is answered as 1, anything above it as 2 and anything below it as 0: 7 gives 2 and -4
    // gives 0.
    for (auto [role, answer] :
         std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {7, 2}, {0, 0}, {-4, 0}}) {
        g_object_set(ft, "role", role, nullptr);
        EXPECT_EQ(answer, status.GetFaultToleranceRole()) << role;
    }
    // One signal per setting, also where the answer stays the same, as from 2 to 7 and from 0 to
    // -4.
    EXPECT_EQ(5, *roles);
    g_object_unref(ft);
}

TEST_F(CuiVMStatusQORTest, ChangingTheConfigurationHereIsAProgrammingError)
{
    cui::VMStatusQOR &status = Status();
    // EXPECT_DEATH runs the statement in a child process, so the status here survives and serves
    // the next check. The pattern is matched against what the child writes to its error output.
    EXPECT_DEATH(status.SetName("x", {}, {}), "NOT_IMPLEMENTED .*cuiVMStatusQOR");
    EXPECT_DEATH(status.GetAutoStartStop(cui::VMStatus::AUTO_START), "NOT_IMPLEMENTED");
    EXPECT_DEATH(status.Connect({}, {}), "NOT_REACHED");
}

}  // namespace
