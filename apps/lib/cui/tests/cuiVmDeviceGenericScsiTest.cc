// The generic SCSI device: its name and menu texts by controller and unit, its host device in
// the configuration and in remote objects, and its first host device.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cuiText.h"
#include "cuiVmDriveFixture.h"
#include "libgmorel.h"
#include "logLineCapture.h"
#include "vmdeviceGenericScsi.h"

namespace {

using cui::vmdevice::Device;
using cui::vmdevice::GenericSCSI;
using cui::vmdevice::RemoteObject;
using cui::vmdevice::SCSICtlr;
using ombrix::test::LogLineCapture;

using CuiVmDeviceGenericScsiTest = CuiVmDriveTest;

TEST_F(CuiVmDeviceGenericScsiTest, NamedByControllerAndUnitWithMenuTextsByUnit)
{
    // The name counts from zero and the menu texts from one: controller 0 with unit 3 is "SCSI
    // 0:3" but "Generic SCSI 4". Unit 0 has no number in the menus. The last row shows that the
    // controller does not enter the menu texts, where SCSI 1:1 is just "Generic SCSI 2".
    const struct {
        int controller, unit;
        const char *name, *connect, *disconnect, *connected, *disconnected;
    } cases[] = {
        {0, 3, "Generic SCSI (SCSI 0:3)", "Connect Generic SCSI 4", "Disconnect Generic SCSI 4",
         "Generic SCSI 4: Connected", "Generic SCSI 4: Disconnected"},
        {0, 0, "Generic SCSI (SCSI 0:0)", "Connect Generic SCSI", "Disconnect Generic SCSI",
         "Generic SCSI: Connected", "Generic SCSI: Disconnected"},
        {1, 1, "Generic SCSI (SCSI 1:1)", "Connect Generic SCSI 2", "Disconnect Generic SCSI 2",
         "Generic SCSI 2: Connected", "Generic SCSI 2: Disconnected"},
    };
    MakeMgr(7, "linux");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SCSICtlr scsi(mgr.get());
        scsi.SetIndex(c.controller);
        // The controller is passed to the constructor because the name needs its index. It is
        // declared first and so outlives the device.
        GenericSCSI device(&scsi);
        device.SetIndex(c.unit);
        device.ResetDefaultName();
        EXPECT_EQ(c.name, device.GetDefaultName());
        EXPECT_EQ(c.connect, device.GetConnectText());
        EXPECT_EQ(c.disconnect, device.GetDisconnectText());
        EXPECT_EQ(c.connected, device.GetConnectedText());
        EXPECT_EQ(c.disconnected, device.GetDisconnectedText());
    }
}

TEST_F(CuiVmDeviceGenericScsiTest, ANewDeviceTakesTheHostsFirstGenericScsiDevice)
{
    MakeMgr(7, "linux");
    SCSICtlr scsi(mgr.get());
    // A host without a generic SCSI device leaves the name empty and auto-detection off, so there
    // is no fallback as there is for a floppy drive.
    GenericSCSI none(&scsi);
    EXPECT_EQ("", none.GetDeviceName());
    EXPECT_EQ("", none.GetSummary());
    EXPECT_FALSE(none.GetAutoDetect());

    // The choice is made in the constructor, so the host device has to be added before the second
    // device is made.
    AddHostDrive("scsiDev", "generic", "/dev/sg1");
    GenericSCSI first(&scsi);
    EXPECT_EQ("/dev/sg1", first.GetDeviceName());
    EXPECT_EQ("/dev/sg1", first.GetSummary());
    EXPECT_FALSE(first.GetAutoDetect());
}

TEST_F(CuiVmDeviceGenericScsiTest, SaveWritesPassthruAndTheHostDeviceThatLoadRestores)
{
    MakeMgr(7, "linux");
    // The 1 given here is the controller index that Save must write as ctlrIx.
    SCSICtlr *scsi = AddController<SCSICtlr>(1);
    const std::string node = "dev/#g/";
    const std::string cls = node + "class/scsiDev/";
    cfgCtx[(node + "class/").c_str()] = "scsiDev";
    GenericSCSI device(scsi);
    device.SetNodePath(node.c_str());
    device.SetDeviceName("/dev/sg3");
    device.SetStartConnected(false);
    device.Save(cfgCtx, cls.c_str());
    EXPECT_EQ("1", Cfg(cls + "ctlrIx"));
    EXPECT_EQ("passthru", Cfg(cls + "subclass"));
    EXPECT_EQ("/dev/sg3", Cfg(cls + "subclass/passthru/hostdev"));
    // The host interface key that floppy drives write is not written for this device; its subclass
    // and host device say everything that Load needs.
    EXPECT_EQ("", Cfg(cls + "subclass/passthru/hostif"));
    EXPECT_EQ("removable", Cfg(node + "media"));

    // The host of this test has no generic SCSI device, so a new device starts with an empty name
    // and "/dev/sg3" can only come from the configuration.
    GenericSCSI loaded(scsi);
    loaded.SetNodePath(node.c_str());
    loaded.Load(cfgCtx, cls.c_str());
    EXPECT_EQ("/dev/sg3", loaded.GetDeviceName());
    EXPECT_FALSE(loaded.GetStartConnected());
}

// The device is of the general virtual device type, and the backing alone tells what it uses. With
// G_TYPE_INVALID there is no backing, and the device name is not used and may be null.
RemoteObject RemoteDevice(GType backingType, const char *deviceName)
{
    RemoteObject device = cui::NewGObject(tessel_qor_vm_device_virtual_device_get_type());
    if (backingType != G_TYPE_INVALID) {
        RemoteObject backing = cui::NewGObject(backingType);
        gmorel::SetStringProperty(backing->gobj(), "deviceName", deviceName);
        gmorel::SetObjectProperty(device->gobj(), "backing", backing);
    }
    return device;
}

TEST_F(CuiVmDeviceGenericScsiTest, ARemoteDeviceGivesItsBackingsDeviceNameOfAnyType)
{
    gmorel::Wrap(nullptr);
    // Both backing types have a deviceName property, and the device takes it in the same way from
    // either. No manager or controller is needed for that.
    const struct {
        const char *name;
        GType (*type)();
        const char *device;
    } cases[] = {
        {"device", tessel_qor_vm_device_virtual_device_device_backing_info_get_type, "/dev/sg2"},
        {"remote device", tessel_qor_vm_device_virtual_device_remote_device_backing_info_get_type,
         "/dev/sg4"},
    };
    for (const auto &c : cases) {
        GenericSCSI device(nullptr);
        device.LoadQOR(RemoteDevice(c.type(), c.device));
        EXPECT_EQ(c.device, device.GetDeviceName()) << c.name;
    }
    // Without a backing the device has no host device, and says so once.
    GenericSCSI bare(nullptr);
    // A name set beforehand shows that loading clears it and does not merely leave an empty one.
    bare.SetDeviceName("/dev/sg9");
    LogLineCapture log;
    bare.LoadQOR(RemoteDevice(G_TYPE_INVALID, nullptr));
    EXPECT_EQ("", bare.GetDeviceName());
    EXPECT_EQ(1u, log.lines().size());
    EXPECT_EQ(1u,
              LogLineCapture::Count("A remote generic SCSI device has no backing; none is in use"));
}

TEST_F(CuiVmDeviceGenericScsiTest, ACloneKeepsTheHostDeviceOnItsNewController)
{
    MakeMgr(7, "linux");
    // Two controllers on one manager let the test tell the controller given to Clone from the one
    // that the original is on.
    SCSICtlr first(mgr.get()), second(mgr.get());
    GenericSCSI device(&first);
    device.SetDeviceName("/dev/sg3");
    std::unique_ptr<Device> clone(device.Clone(&second));
    auto *copy = dynamic_cast<GenericSCSI *>(clone.get());
    ASSERT_NE(nullptr, copy);
    // The host has no generic SCSI device to offer, so the name must have been copied from the
    // original.
    EXPECT_EQ("/dev/sg3", copy->GetDeviceName());
    EXPECT_EQ(&second, copy->GetController());
}

}  // namespace
