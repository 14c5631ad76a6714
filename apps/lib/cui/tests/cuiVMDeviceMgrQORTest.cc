// The device manager of a VM on a remote server: its lists from the server's device array, on
// the host model's remote host (two floppy drives, one USB controller), and the client
// machine's USB devices from the USB library's test framework.
#include <gtest/gtest.h>

#include <string.h>

#include <set>

#include "cuiRemoteDeviceMgr.h"
#include "cuiRemoteHostFixture.h"
#include "cuiRemoteVMFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiVMDeviceMgrQOR.h"
#include "cuiVMStatusQOR.h"
#include "logCapture.h"
#include "../../../../lib/usblib/tests/usbTestFramework.h"
#include "../../../../lib/usblib/tests/usbTestSupport.h"
#include "vmdeviceDevice.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceRemovableDevice.h"

namespace {

using cui::vmdevice::Device;
using cui::vmdevice::DeviceListBase;
using ombrix::test::LogCapture;
using remotevm::NewDevice;
using remotevm::ServerVM;
using remotevm::TestVM;

// A client USB device at a bus path (levels from 1).
UsbDeviceInfo ClientDevice(const char *name, std::vector<int> ports, uint32 family, uint32 vendor,
                           uint32 product)
{
    uint32 path = uint32(ports.size());
    for (size_t k = 0; k < ports.size(); k++) {
        path |= uint32(ports[k]) << (4 * (k + 1));
    }
    return usbtest::Device(name, vendor, product, 0, family, path);
}

// Answers which client devices are lent to the VM.
class LentDevices : public cui::RemoteDeviceMgr {
public:
    explicit LentDevices(cui::VM *vm) : RemoteDeviceMgr(vm) {}
    bool HasDevice(const utf::string &key) const override { return lent.count(key.c_str()) != 0; }
    std::set<std::string> lent;
};

class CuiVMDeviceMgrQORTest : public CuiRemoteHostTest {
protected:
    void SetUp() override
    {
        CuiRemoteHostTest::SetUp();
        scheduler = std::make_unique<ombrix::test::LoopScheduler>();
        Opening opening = Open();
        ASSERT_NE(nullptr, opening.host) << opening.message;
        vm = std::make_unique<TestVM>(opening.host);
        vm->status = std::make_unique<cui::VMStatusQOR>(server.Wrapped(), vm.get());
    }
    void TearDown() override
    {
        mgr.reset();
        vm.reset();
        scheduler.reset();
        CuiRemoteHostTest::TearDown();
    }
    cui::VMDeviceMgrQOR &Mgr(bool watch = false)
    {
        if (!mgr) {
            mgr = std::make_unique<cui::VMDeviceMgrQOR>(vm.get(), server.Wrapped(), watch);
        }
        return *mgr;
    }
    DeviceListBase &List(int kind) { return *Mgr().GetDeviceList(kind).Get(); }
    std::vector<std::string> Keys(int kind)
    {
        std::vector<std::string> keys;
        for (Device *device : List(kind).GetDevices()) {
            keys.push_back(device->GetKey().c_str());
        }
        return keys;
    }

    std::unique_ptr<ombrix::test::LoopScheduler> scheduler;
    ServerVM server;
    std::unique_ptr<TestVM> vm;
    std::unique_ptr<cui::VMDeviceMgrQOR> mgr;
};

TEST_F(CuiVMDeviceMgrQORTest, EachListTakesItsKindInServerOrder)
{
    server.SetDevices({
        NewDevice(tessel_qor_vm_device_virtual_usbcontroller_get_type(), 7000, 0, "USB Controller"),
        NewDevice(tessel_qor_vm_device_virtual_floppy_get_type(), 8000, 400, "Floppy 1", true,
                  true),
        NewDevice(tessel_qor_vm_device_virtual_e1000_get_type(), 4000, 100, "Network adapter",
                  true),
        NewDevice(tessel_qor_vm_device_virtual_floppy_get_type(), 8001, 400, "Floppy 2", true,
                  false),
        NewDevice(tessel_qor_vm_device_virtual_device_get_type(), 12000, 0, "VMCI device"),
    });
    Mgr().Reload();

    std::vector<Device *> &floppies = List(Device::TYPE_FLOPPY).GetDevices();
    ASSERT_EQ(2u, floppies.size());
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i, floppies[i]->GetIndex());
        EXPECT_EQ(std::to_string(8000 + i), floppies[i]->GetKey().c_str());
        EXPECT_EQ("XXX", floppies[i]->GetNodePath());
        EXPECT_FALSE(floppies[i]->IsNew());
        EXPECT_EQ(utf::string("Floppy ") + std::to_string(i + 1).c_str(), floppies[i]->GetName());
        EXPECT_EQ(i == 0,
                  dynamic_cast<cui::vmdevice::RemovableDevice *>(floppies[i])->GetStartConnected());
    }
    EXPECT_EQ((std::vector<std::string>{"7000"}), Keys(Device::TYPE_USB_CTLR));
    EXPECT_EQ((std::vector<std::string>{"4000"}), Keys(Device::TYPE_NIC));
    // Processor and memory: one device each, from the hardware object.
    EXPECT_EQ((std::vector<std::string>{"CPU"}), Keys(Device::TYPE_VCPU));
    EXPECT_EQ((std::vector<std::string>{"Memory"}), Keys(Device::TYPE_MEMORY));
    EXPECT_TRUE(List(Device::TYPE_VMCI).GetDevices().empty());
    EXPECT_TRUE(List(Device::TYPE_SERIAL).GetDevices().empty());
}

TEST_F(CuiVMDeviceMgrQORTest, DevicesBeyondTheLimitOrWithoutAFittingClassAreLeftOut)
{
    server.SetDevices({
        NewDevice(tessel_qor_vm_device_virtual_floppy_get_type(), 8000),
        NewDevice(tessel_qor_vm_device_virtual_floppy_get_type(), 8001),
        NewDevice(tessel_qor_vm_device_virtual_floppy_get_type(), 8002),
        // A controller is no removable device: connectable, it is skipped and the next one
        // takes its index.
        NewDevice(tessel_qor_vm_device_virtual_usbcontroller_get_type(), 7000, 0, "", true),
        NewDevice(tessel_qor_vm_device_virtual_usbcontroller_get_type(), 7001),
    });
    LogCapture log;
    Mgr().Reload();
    EXPECT_EQ((std::vector<std::string>{"8000", "8001"}), Keys(Device::TYPE_FLOPPY));
    EXPECT_TRUE(
        log.contains("Attempted to add TesselQorVmDeviceVirtualFloppy with index 2, but "
                     "only 2 devices are supported"))
        << log.text();
    EXPECT_TRUE(
        log.contains("TesselQorVmDeviceVirtualUSBController is connectable but is not a "
                     "RemovableDevice"))
        << log.text();
    ASSERT_EQ((std::vector<std::string>{"7001"}), Keys(Device::TYPE_USB_CTLR));
    EXPECT_EQ(0, List(Device::TYPE_USB_CTLR).GetDevices()[0]->GetIndex());
}

TEST_F(CuiVMDeviceMgrQORTest, ADiskGoesOnlyToItsOwnController)
{
    server.SetDevices({
        NewDevice(tessel_qor_vm_device_virtual_lsi_logic_controller_get_type(), 1000),
        NewDevice(tessel_qor_vm_device_virtual_bus_logic_controller_get_type(), 1001),
        NewDevice(tessel_qor_vm_device_virtual_disk_get_type(), 2000, 1001, "Hard disk"),
        NewDevice(tessel_qor_vm_device_virtual_cdrom_get_type(), 3000, 1000, "CD/DVD", true),
        NewDevice(tessel_qor_vm_device_virtual_disk_get_type(), 2001, 0, "Nowhere"),
    });
    Mgr().Reload();
    std::vector<Device *> &controllers = List(Device::TYPE_SCSI_CTLR).GetDevices();
    ASSERT_EQ(2u, controllers.size());
    std::vector<std::string> onFirst, onSecond;
    for (Device *device : dynamic_cast<DeviceListBase *>(controllers[0])->GetDevices()) {
        onFirst.push_back(device->GetName().c_str());
    }
    for (Device *device : dynamic_cast<DeviceListBase *>(controllers[1])->GetDevices()) {
        onSecond.push_back(device->GetName().c_str());
    }
    EXPECT_EQ((std::vector<std::string>{"CD/DVD"}), onFirst);
    EXPECT_EQ((std::vector<std::string>{"Hard disk"}), onSecond);
}

TEST_F(CuiVMDeviceMgrQORTest, AWatchingManagerReloadsOnTheServersDeviceChanges)
{
    cui::VMDeviceMgrQOR &watching = Mgr(true);
    cui::VMDeviceMgrQOR quiet(vm.get(), server.Wrapped(), false);
    watching.Reload();
    quiet.Reload();
    int loads = 0, changes = 0;
    watching.devicesLoaded.connect([&] { loads++; });
    watching.devicesChanged.connect([&] { changes++; });
    server.SetDevices({NewDevice(tessel_qor_vm_device_virtual_floppy_get_type(), 8000)});
    EXPECT_LE(1, loads);
    EXPECT_EQ(loads, changes);  // one signal under both names
    EXPECT_EQ((std::vector<std::string>{"8000"}), Keys(Device::TYPE_FLOPPY));
    EXPECT_TRUE(quiet.GetDeviceList(Device::TYPE_FLOPPY).Get()->GetDevices().empty());
}

TEST_F(CuiVMDeviceMgrQORTest, TenThousandDevicesLoadWithinTheLimits)
{
    std::vector<GObject *> devices;
    for (int i = 0; i < 10000; i++) {
        devices.push_back(NewDevice(i % 2 == 0 ? tessel_qor_vm_device_virtual_floppy_get_type()
                                               : tessel_qor_vm_device_virtual_device_get_type(),
                                    i, i % 7, "", i % 3 == 0));
    }
    server.SetDevices(devices);
    LogCapture log;
    Mgr().Reload();
    EXPECT_EQ((std::vector<std::string>{"0", "2"}), Keys(Device::TYPE_FLOPPY));
    EXPECT_EQ(4998u, log.count("Attempted to add TesselQorVmDeviceVirtualFloppy"));
}

TEST_F(CuiVMDeviceMgrQORTest, TheClientsUSBDevicesCarryTheirConnectionState)
{
    usbtest::TestFramework usb;
    UsbHost *host = usb.AddHost();
    LentDevices lent(vm.get());
    Mgr().SetRemoteDeviceMgr(&lent);
    unsigned int connected = 7;
    EXPECT_TRUE(Mgr().GetUSBDevices(connected).empty());
    EXPECT_EQ(0u, connected);

    usbtest::TestFramework::Present(host, ClientDevice("Keyboard", {1, 2}, 0x20, 0x046d, 1));
    usbtest::TestFramework::Present(host, ClientDevice("Stick", {2}, 0x400, 0x0951, 2));
    // A virtual reader: its info word (the location word 0x1234 of the id) is valid.
    UsbDeviceInfo reader = ClientDevice("Reader", {1, 3, 4}, 0x1000, 0x076b, 3);
    reader.id = USB_DEVICE_ID_MAKE(0, 0x1234, 0x076b, 3);
    reader.flags = USB_DEVICE_TYPE_VIRTUAL << USB_FLAG_TYPE_SHIFT;
    usbtest::TestFramework::Present(host, reader);
    // The stick is open on this machine: the library's in-use tag is the entry's extra word.
    UsbDeviceInfo stick = ClientDevice("Stick", {2}, 0x400, 0x0951, 2);
    ASSERT_NE(nullptr, usb.Open(host, stick));
    lent.lent = {"USB:path:2"};
    std::vector<cui::LocalUSBDev> entries = Mgr().GetUSBDevices(connected);
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ(1u, connected);
    struct Expected {
        const char *key, *path, *name;
        int64 id;
        unsigned family;
        bool hasInfo, connected;
        unsigned extra;
    } expected[] = {
        {"USB:path:1/2", "1/2", "Keyboard", 0x046d0001, 0x20, false, false, 0},
        {"USB:path:2", "2", "Stick", 0x09510002, 0x400, false, true, 1},
        {"USB:path:1/3/4", "1/3/4", "Reader", 0x00001234076b0003, 0x1000, true, false, 0},
    };
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(expected[i].key, entries[i].nodePath);
        EXPECT_EQ(expected[i].path, entries[i].physPath);
        EXPECT_EQ(expected[i].name, entries[i].name);
        EXPECT_EQ(expected[i].id, entries[i].id);
        EXPECT_EQ(expected[i].family, entries[i].family);
        EXPECT_EQ(expected[i].hasInfo, entries[i].hasInfo);
        EXPECT_EQ(expected[i].connected, entries[i].connected);
        EXPECT_EQ(expected[i].extra, entries[i].extra);
        EXPECT_TRUE(entries[i].portName.empty());
    }
    Mgr().SetRemoteDeviceMgr(nullptr);
}

TEST_F(CuiVMDeviceMgrQORTest, TogglingTakesALentDeviceBackOrLendsIt)
{
    ombrix::test::TestDlgMgr dialogs;
    LentDevices lent(vm.get());
    Mgr().SetRemoteDeviceMgr(&lent);
    Mgr().SetDlgMgr(&dialogs);
    int usbChanges = 0;
    vm->status->usbDevicesChanged.connect([&] { usbChanges++; });

    lent.lent = {"USB:path:1/2"};
    Mgr().ToggleUSBDevice("USB:path:1/2");
    EXPECT_EQ(0, usbChanges);
    EXPECT_TRUE(dialogs.dialogs().empty());

    // This VM has no console tickets, so lending fails; the failure is shown and the list
    // refreshed.
    Mgr().ToggleUSBDevice("USB:path:2");
    ASSERT_TRUE(RunUntil([&] { return usbChanges == 1; }));
    ASSERT_EQ(1u, dialogs.dialogs().size());
    EXPECT_EQ("error", dialogs.dialogs()[0]->kind);
    EXPECT_TRUE(
        strstr(dialogs.dialogs()[0]->text.c_str(), "Error connecting remote USB device: ") ==
        dialogs.dialogs()[0]->text.c_str())
        << dialogs.dialogs()[0]->text.c_str();
    Mgr().SetRemoteDeviceMgr(nullptr);
    Mgr().SetDlgMgr(nullptr);
    EXPECT_DEATH(Mgr().EmulateSmartCardEvent({}, true, {}, {}), "NOT_IMPLEMENTED");
}

}  // namespace
