// The USB controller, the remote USB device and the VMCI device: their settings in the
// configuration schema and in remote objects, hot-plugging and summaries.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cuiDeviceMgr.h"
#include "cuiTestDb.h"
#include "cuiText.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "logCapture.h"
#include "unicode.h"
#include "vmdeviceUsb.h"
#include "vmdeviceVmci.h"

namespace {

using cui::vmdevice::USBCtlr;
using cui::vmdevice::USBDevice;
using cui::vmdevice::VMCI;

// The list of device elements, ending in a slash. Node and Get both append "#<ix>/" to it and have
// to build the same path, or a test would read another element than it wrote.
const std::string kDev = "/vm/#abc/rux/cfgState/val/dev/";

// Devices in the tests are locals that use the fixture's manager and whose slots write to its
// counter. They are destroyed when the test body ends, before the fixture.
class CuiVmDeviceUsbTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        // Registers the library's wrappers before the first object is made.
        gmorel::Wrap(nullptr);
    }
    // The class path of element "#<ix>/", made of the class word.
    utf::string Node(const char *classWord, int ix = 0)
    {
        // The index lets a test use a second element beside the first, so that a saved copy can't
        // be confused with the values of its source.
        std::string element = kDev + "#" + std::to_string(ix) + "/";
        // The class word is written first, since it also forms the last part of the path that is
        // returned.
        db.Set(element + "class", classWord);
        return (element + "class/" + classWord + "/").c_str();
    }
    std::string Get(const char *classWord, const char *key, int ix = 0)
    {
        return db.Get(kDev + "#" + std::to_string(ix) + "/class/" + classWord + "/" + key);
    }
    // Counts the device's changed signals from now on; its default name is made current first,
    // so that only the device's own values count.
    void Count(cui::vmdevice::Device &device)
    {
        device.ResetDefaultName();
        // Adds to the counter without setting it to 0. A test that counts for several devices in a
        // row has to reset it itself.
        device.changed.connect([this] { emitted++; });
    }

    ombrix::test::CuiTestDb db;
    // Starts at a hardware version with USB 2.0, so a test that sets no version gets a controller
    // with EHCI on.
    cui::DeviceMgr mgr{nullptr};
    int emitted = 0;
};

TEST_F(CuiVmDeviceUsbTest, EHCIFollowsTheHardwareVersion)
{
    const struct {
        int version;
        bool initial;
    } cases[] = {{4, false}, {5, false}, {6, true}, {7, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        // Set before the controller is made, because the constructor takes the initial EHCI state
        // from the manager's version. The change from off to on lies between 5 and 6.
        mgr.SetHardwareVersion(cui::HardwareVersion(c.version, 1));
        USBCtlr ctlr(&mgr);
        EXPECT_EQ(c.initial, ctlr.IsEHCIEnabled());
        // Turned on, it stays off where the version has no USB 2.0, also in the saved node.
        ctlr.SetEHCIEnabled(true);
        EXPECT_EQ(c.version >= 6, ctlr.IsEHCIEnabled());
        // What is saved is the effective state and not the request: below version 6 the node gets
        // "0" although EHCI was just turned on.
        ctlr.Save(db.root, Node("usbCtlr"));
        EXPECT_EQ(c.version >= 6 ? "1" : "0", Get("usbCtlr", "ehci"));
    }
}

TEST_F(CuiVmDeviceUsbTest, ControllerLoadsAndSavesItsFourKeys)
{
    utf::string path = Node("usbCtlr");
    db.Set(std::string(path.c_str()) + "autoconnectDevices", "0");
    db.Set(std::string(path.c_str()) + "uhci", "0");
    db.Set(std::string(path.c_str()) + "ehci", "1");
    db.Set(std::string(path.c_str()) + "allowHID", "1");
    USBCtlr ctlr(&mgr);
    // Counts from before the load. A new controller has autoconnect and UHCI on and HID off, so
    // the three stored values that differ from this each emit once.
    Count(ctlr);
    ctlr.Load(db.root, path);
    EXPECT_FALSE(ctlr.GetAutoconnectDevices());
    EXPECT_FALSE(ctlr.IsUHCIEnabled());
    EXPECT_TRUE(ctlr.IsEHCIEnabled());
    EXPECT_TRUE(ctlr.GetAllowHID());
    // ehci was already on at version 7: three values changed.
    EXPECT_EQ(3, emitted);

    EXPECT_EQ("Present", std::string(ctlr.GetSummary().c_str()));

    // A clone saves the same four values into a node of schema defaults.
    std::unique_ptr<cui::vmdevice::Device> copy(ctlr.Clone(nullptr));
    // Saved to element 1, where none of the four keys was set by this test. The values read there
    // can only come from the clone, not from what was stored for its source.
    copy->Save(db.root, Node("usbCtlr", 1));
    EXPECT_EQ("0", Get("usbCtlr", "autoconnectDevices", 1));
    EXPECT_EQ("0", Get("usbCtlr", "uhci", 1));
    EXPECT_EQ("1", Get("usbCtlr", "ehci", 1));
    EXPECT_EQ("1", Get("usbCtlr", "allowHID", 1));
}

TEST_F(CuiVmDeviceUsbTest, RemoteControllerAlwaysHasUHCIAndNoHID)
{
    // The last column counts the values that differ before and after the load. In the second row,
    // autoconnect and EHCI both go off. In the third, the remote side says nothing new, but UHCI
    // is forced on and HID off, which makes two changes as well.
    const struct {
        const char *name;
        bool uhci, hid;  // before the load
        bool autoConnect, ehci;
        int changes;
    } cases[] = {
        {"nothingDiffers", true, false, true, true, 0},
        {"remoteValuesDiffer", true, false, false, false, 2},
        {"localOnlySettingsReset", false, true, true, true, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        USBCtlr ctlr(&mgr);
        ctlr.SetUHCIEnabled(c.uhci);
        ctlr.SetAllowHID(c.hid);
        // Cleared for each row because Count only adds. The two setters above run before the slot
        // is connected and are not counted.
        emitted = 0;
        Count(ctlr);
        auto object = cui::NewGObject(tessel_qor_vm_device_virtual_usbcontroller_get_type());
        gmorel::SetBoolProperty(object->gobj(), "autoConnectDevices", c.autoConnect);
        gmorel::SetBoolProperty(object->gobj(), "ehciEnabled", c.ehci);
        // Only autoconnect and EHCI are read from the object. UHCI and HID get fixed values
        // whatever they were before.
        ctlr.LoadQOR(object);
        EXPECT_EQ(c.autoConnect, ctlr.GetAutoconnectDevices());
        EXPECT_EQ(c.ehci, ctlr.IsEHCIEnabled());
        EXPECT_TRUE(ctlr.IsUHCIEnabled());
        EXPECT_FALSE(ctlr.GetAllowHID());
        EXPECT_EQ(c.changes, emitted);
    }
}

TEST_F(CuiVmDeviceUsbTest, HotPluggingNeedsVersion7AndUHCI)
{
    // The second row separates the two conditions: at version 7 a controller without UHCI can't be
    // hot-plugged, while VMCI looks at the version alone.
    const struct {
        int version;
        bool uhci, ctlrHot, vmciHot;
    } cases[] = {{7, true, true, true}, {7, false, false, true}, {6, true, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        mgr.SetHardwareVersion(cui::HardwareVersion(c.version, 1));
        USBCtlr ctlr(&mgr);
        ctlr.SetUHCIEnabled(c.uhci);
        EXPECT_EQ(c.ctlrHot, ctlr.IsHotPluggable());
        EXPECT_EQ(c.vmciHot, VMCI(&mgr).IsHotPluggable());
    }
}

TEST_F(CuiVmDeviceUsbTest, RemoteUSBDeviceLoadsWithoutChanged)
{
    USBDevice device(&mgr);
    // Connected before the load, so the 0 expected below means that LoadQOR takes over name and
    // connection state silently. Code that shows them can't rely on the signal.
    Count(device);
    auto object = cui::NewGObject(tessel_qor_vm_device_virtual_usb_get_type());
    auto backing =
        cui::NewGObject(tessel_qor_vm_device_virtual_device_device_backing_info_get_type());
    gmorel::SetStringProperty(backing->gobj(), "deviceName", "Mouse 0x46d");
    // The name belongs to the backing object and the connection state to the device itself, so the
    // backing has to be attached for the name to be found.
    gmorel::SetObjectProperty(object->gobj(), "backing", backing);
    gmorel::SetBoolProperty(object->gobj(), "connected", true);
    device.LoadQOR(object);
    EXPECT_EQ("Mouse 0x46d", std::string(device.GetDeviceName().c_str()));
    EXPECT_TRUE(device.IsConnected());
    EXPECT_EQ(0, emitted);
    EXPECT_EQ("Present", std::string(device.GetSummary().c_str()));

    std::unique_ptr<cui::vmdevice::Device> copy(device.Clone(nullptr));
    auto *copied = dynamic_cast<USBDevice *>(copy.get());
    // Fatal, because the lines after it use the pointer.
    ASSERT_NE(nullptr, copied);
    EXPECT_EQ("Mouse 0x46d", std::string(copied->GetDeviceName().c_str()));
    EXPECT_TRUE(copied->IsConnected());
}

TEST_F(CuiVmDeviceUsbTest, RemoteUSBDeviceWithoutBackingHasNoName)
{
    USBDevice device(&mgr);
    auto named = cui::NewGObject(tessel_qor_vm_device_virtual_usb_get_type());
    auto backing =
        cui::NewGObject(tessel_qor_vm_device_virtual_device_device_backing_info_get_type());
    gmorel::SetStringProperty(backing->gobj(), "deviceName", "Stick");
    gmorel::SetObjectProperty(named->gobj(), "backing", backing);
    // Gives the device a name first. The empty name expected after the second load then shows that
    // it was cleared, not that it had never been set.
    device.LoadQOR(named);

    // Starts after the first load, so the warning found in it belongs to the object without a
    // backing.
    ombrix::test::LogCapture log;
    auto bare = cui::NewGObject(tessel_qor_vm_device_virtual_usb_get_type());
    gmorel::SetBoolProperty(bare->gobj(), "connected", true);
    device.LoadQOR(bare);
    EXPECT_EQ("", std::string(device.GetDeviceName().c_str()));
    // The missing backing costs only the name; the connection state is still read.
    EXPECT_TRUE(device.IsConnected());
    EXPECT_TRUE(log.contains("A remote USB device has no backing"));
}

TEST_F(CuiVmDeviceUsbTest, VMCISummaryAndKeyFollowUnrestricted)
{
    const struct {
        const char *stored;
        bool unrestricted;
        const char *summary;
    } cases[] = {{"1", true, "Unrestricted"}, {"0", false, "Restricted"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        utf::string path = Node("vmci");
        db.Set(std::string(path.c_str()) + "unrestricted", c.stored);
        VMCI vmci(&mgr);
        vmci.Load(db.root, path);
        EXPECT_EQ(c.unrestricted, vmci.IsUnrestricted());
        EXPECT_EQ(c.summary, std::string(vmci.GetSummary().c_str()));

        // A clone keeps the setting and saves it back flipped.
        std::unique_ptr<cui::vmdevice::Device> copy(vmci.Clone(nullptr));
        auto *copied = dynamic_cast<VMCI *>(copy.get());
        ASSERT_NE(nullptr, copied);
        EXPECT_EQ(c.unrestricted, copied->IsUnrestricted());
        // Flipped so that the save has to replace the value already stored at the same path.
        // Saving an equal value would look the same as not saving at all.
        copied->SetUnrestricted(!c.unrestricted);
        copied->Save(db.root, path);
        EXPECT_EQ(c.unrestricted ? "0" : "1", Get("vmci", "unrestricted"));
    }
}

}  // namespace
