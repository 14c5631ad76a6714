// The floppy drive: names and menu texts by index, its node name, its first host drive by
// hardware version and host OS, the read-only flag of its image in the configuration and
// remotely, and its remote specification.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "cuiText.h"
#include "cuiVmDriveFixture.h"
#include "libgmorel.h"
#include "logLineCapture.h"
#include "vmdeviceFloppy.h"

namespace {

using cui::vmdevice::Device;
using cui::vmdevice::Floppy;
using cui::vmdevice::RemoteObject;
using cui::vmdevice::RemoteObjectList;
using ombrix::test::LogLineCapture;

using CuiVmDeviceFloppyTest = CuiVmDriveTest;

// The number shown is the index plus one, and the first drive has none: index 0 gives "Floppy" and
// index 1 gives "Floppy 2". The menu texts follow the same rule.
TEST_F(CuiVmDeviceFloppyTest, NamesAndMenuTextsAreNumberedByIndex)
{
    const struct {
        int index;
        const char *name, *connect, *disconnect, *connected, *disconnected;
    } cases[] = {
        {0, "Floppy", "Connect Floppy", "Disconnect Floppy", "Floppy: Connected",
         "Floppy: Disconnected"},
        {1, "Floppy 2", "Connect Floppy 2", "Disconnect Floppy 2", "Floppy 2: Connected",
         "Floppy 2: Disconnected"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Floppy drive(nullptr);
        drive.SetIndex(c.index);
        drive.ResetDefaultName();
        EXPECT_EQ(c.name, drive.GetDefaultName());
        EXPECT_EQ(c.connect, drive.GetConnectText());
        EXPECT_EQ(c.disconnect, drive.GetDisconnectText());
        EXPECT_EQ(c.connected, drive.GetConnectedText());
        EXPECT_EQ(c.disconnected, drive.GetDisconnectedText());
    }
}

TEST_F(CuiVmDeviceFloppyTest, TheNodeNameTakesTheRemoteUnitBeforeTheIndex)
{
    // A unit of -1 stands for no remote unit, and then the index decides. Unit 0 is a real unit:
    // index 1 with unit 0 gives "floppy0", so a test for nonzero would be wrong here.
    const struct {
        int index, unit;
        const char *name;
    } cases[] = {{0, 1, "floppy1"}, {0, -1, "floppy0"}, {1, -1, "floppy1"}, {1, 0, "floppy0"}};
    for (const auto &c : cases) {
        Floppy drive(nullptr);
        drive.SetIndex(c.index);
        drive.SetUnitNumber(c.unit);
        EXPECT_EQ(c.name, drive.GetNodeName()) << c.index << " " << c.unit;
    }
}

TEST_F(CuiVmDeviceFloppyTest, ANewDrivesHostDriveFollowsVersionAndHostOS)
{
    // From these rows, version 6 leaves the drive to auto-detection with an empty name, while
    // versions 5 and 4 take the usual drive of the host OS: "/dev/fd0" on linux and "A:" on win32.
    const struct {
        int version;
        const char *os;
        bool autoDetect;
        const char *device;
    } cases[] = {
        {6, "linux", true, ""},
        {5, "linux", false, "/dev/fd0"},
        {5, "win32", false, "A:"},
        // A host OS with no usual drive name lets the VM find the drive.
        {5, "unknown", true, ""},
        {4, "win32", false, "A:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.os);
        // The manager must be made before the drive, because the constructor picks the host drive
        // from the manager's version and OS.
        MakeMgr(c.version, c.os);
        Floppy drive(mgr.get());
        EXPECT_EQ(c.autoDetect, drive.GetAutoDetect());
        EXPECT_EQ(c.device, drive.GetDeviceName());
    }
    // Without a manager there is no host to pick a drive for.
    Floppy loose(nullptr);
    // Here the empty name goes with auto-detection off, unlike version 6 or an unknown OS, where
    // an empty name means that auto-detection is on.
    EXPECT_FALSE(loose.GetAutoDetect());
    EXPECT_EQ("", loose.GetDeviceName());
}

// Fixes the two paths that the tests of this file expect back. Both are passed for every backing,
// so a test can also see that a path of no use to the backing is left out.
void Use(Floppy &drive, DriveBacking backing)
{
    UseBacking(drive, backing, "/images/boot.flp", "/dev/fd0");
}

// The keys lie right below the drive's class node; read-only goes with the image only.
TEST_F(CuiVmDeviceFloppyTest, SavedKeysPerBackingLoadBack)
{
    // Host and client drives share the hostif word "device", and only clientDevice, "0" or "1",
    // tells them apart. For an image the hostif word alone is enough and clientDevice is not
    // written.
    const struct {
        const char *name;
        DriveBacking backing;
        bool readOnly;
        const char *hostif, *readOnlyKey, *clientDevice;  // "": not written
        bool readOnlyAfterLoad;                           // loaded into a drive whose flag is true
    } cases[] = {
        {"read-only image", kImage, true, "image", "1", "", true},
        {"writable image", kImage, false, "image", "0", "", false},
        {"host", kHost, false, "device", "", "0", true},
        {"client", kClient, false, "device", "", "1", true},
    };
    MakeMgr(7, "linux");
    int element = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a node of its own, "#f0" to "#f3". With a shared node, keys saved by an
        // earlier row could appear where this row expects none.
        std::string node = "dev/#f" + std::to_string(element++) + "/";
        cfgCtx[(node + "class/").c_str()] = "floppy";
        std::string cls = node + "class/floppy/";
        Floppy drive(mgr.get());
        // The drive needs its device node besides the class path given to Save: the media key
        // checked below lies directly under the device node, outside the class branch.
        drive.SetNodePath(node.c_str());
        Use(drive, c.backing);
        drive.SetReadOnly(c.readOnly);
        drive.Save(cfgCtx, cls.c_str());
        EXPECT_EQ(c.hostif, Cfg(cls + "hostif"));
        EXPECT_EQ(c.readOnlyKey, Cfg(cls + "hostif/image/readonly"));
        EXPECT_EQ(c.clientDevice, Cfg(cls + "hostif/device/clientDevice"));
        EXPECT_EQ("removable", Cfg(node + "media"));

        Floppy loaded(mgr.get());
        loaded.SetNodePath(node.c_str());
        // Starting from true shows which rows load the flag. The writable image has "0" stored and
        // turns it false, while host and client drives have no such key and leave it true.
        loaded.SetReadOnly(true);
        loaded.Load(cfgCtx, cls.c_str());
        EXPECT_EQ(c.readOnlyAfterLoad, loaded.IsReadOnly());
        EXPECT_EQ(BackingInUse(drive), BackingInUse(loaded));
        EXPECT_EQ(drive.GetFileName(), loaded.GetFileName());
        EXPECT_EQ(drive.GetDeviceName(), loaded.GetDeviceName());
    }
}

TEST_F(CuiVmDeviceFloppyTest, ReadOnlySignalsOnlyOnChangeAndACloneKeepsIt)
{
    Floppy drive(nullptr);
    // Naming the drive before the slot is connected keeps anything it signals out of the count.
    drive.ResetDefaultName();
    int changes = 0;
    drive.changed.connect([&] { changes++; });
    // The flag starts as false, so this sets the value it already has and must stay silent.
    drive.SetReadOnly(false);
    EXPECT_EQ(0, changes);
    drive.SetReadOnly(true);
    EXPECT_EQ(1, changes);
    drive.SetReadOnly(true);
    EXPECT_EQ(1, changes);
    Use(drive, kImage);
    std::unique_ptr<Device> clone(drive.Clone(nullptr));
    auto *copy = dynamic_cast<Floppy *>(clone.get());
    // The assertion ends the test on a failed cast, because the lines after it use the pointer.
    ASSERT_NE(nullptr, copy);
    EXPECT_TRUE(copy->IsReadOnly());
    EXPECT_TRUE(copy->UsesFileBackend());
    EXPECT_EQ("/images/boot.flp", copy->GetFileName());
}

TEST_F(CuiVmDeviceFloppyTest, SummaryAndImageTextsNameTheBackingInUse)
{
    MakeMgr(7, "linux");
    Floppy drive(mgr.get());
    // A new drive has no backing in use even when it has a manager, so the summary names none and
    // the image text is empty.
    EXPECT_EQ("Using unknown backend", drive.GetSummary());
    EXPECT_EQ("", drive.GetCurrentImageString());
    Use(drive, kHost);
    EXPECT_EQ("Using drive /dev/fd0", drive.GetSummary());
    // The same drive is switched from host to image to client. Each text must follow the latest
    // choice, even though earlier paths were set on the drive.
    Use(drive, kImage);
    EXPECT_EQ("Using file /images/boot.flp", drive.GetSummary());
    EXPECT_EQ("Choose Floppy Image...", drive.GetChooseImageString());
    // The menu text shows the bare file name, while the summary shows the whole path.
    EXPECT_EQ("Using Floppy Image (boot.flp)", drive.GetCurrentImageString());
    EXPECT_EQ("Not Using Floppy Image", drive.GetNoImageString());
    Use(drive, kClient);
    EXPECT_EQ("Using client device", drive.GetSummary());
}

// Builds a remote floppy for LoadQOR. With G_TYPE_INVALID it gets no backing, and the property
// name and value are not used and may be null. Otherwise the property must be one that the backing
// type has, "fileName" for an image or "deviceName" for a drive.
RemoteObject RemoteFloppy(GType backingType, const char *property, const char *value)
{
    RemoteObject device = cui::NewGObject(tessel_qor_vm_device_virtual_floppy_get_type());
    if (backingType != G_TYPE_INVALID) {
        RemoteObject backing = cui::NewGObject(backingType);
        gmorel::SetStringProperty(backing->gobj(), property, value);
        gmorel::SetObjectProperty(device->gobj(), "backing", backing);
    }
    return device;
}

TEST_F(CuiVmDeviceFloppyTest, ARemoteImageIsNeverReadOnlyAndNoBackingLeavesNoneInUse)
{
    gmorel::Wrap(nullptr);
    Floppy image(nullptr);
    // The flag starts as true so that loading has to clear it.
    image.SetReadOnly(true);
    int changes = 0;
    image.changed.connect([&] { changes++; });
    image.LoadQOR(RemoteFloppy(tessel_qor_vm_device_virtual_floppy_image_backing_info_get_type(),
                               "fileName", "/images/boot.flp"));
    EXPECT_TRUE(image.UsesFileBackend());
    EXPECT_EQ("/images/boot.flp", image.GetFileName());
    EXPECT_FALSE(image.IsReadOnly());
    // At least one signal is asked for and not an exact number, since loading changes both the
    // backing and the flag.
    EXPECT_GE(changes, 1);

    Floppy host(nullptr);
    host.SetReadOnly(true);
    host.LoadQOR(RemoteFloppy(tessel_qor_vm_device_virtual_floppy_device_backing_info_get_type(),
                              "deviceName", "/dev/fd0"));
    EXPECT_TRUE(host.UsesPhysicalBackend());
    // Only the image backing clears the flag; a remote host drive leaves it as it was.
    EXPECT_TRUE(host.IsReadOnly());

    Floppy bare(nullptr);
    // An image backing is put in use first, so the empty result below shows that loading took it
    // away.
    bare.UseFileBackend();
    LogLineCapture log;
    bare.LoadQOR(RemoteFloppy(G_TYPE_INVALID, nullptr, nullptr));
    EXPECT_EQ("", BackingInUse(bare));
    // The two checks together say that there is one line and that it is this one.
    EXPECT_EQ(1u, log.lines().size());
    EXPECT_EQ(1u, LogLineCapture::Count("A remote floppy drive has no backing; none is in use"));
}

TEST_F(CuiVmDeviceFloppyTest, SaveQORGivesTheBackingOfTheOneInUseAndNoControllerPlace)
{
    // The backing is chosen by a function so that the first row can leave the drive untouched. Its
    // null type tells the loop to expect no backing object.
    const struct {
        const char *name;
        std::function<void(Floppy &)> use;
        GType (*type)();  // nullptr: no backing
        const char *property, *value;
    } cases[] = {
        {"none", [](Floppy &) {}, nullptr, nullptr, nullptr},
        {"host", [](Floppy &d) { Use(d, kHost); },
         tessel_qor_vm_device_virtual_floppy_device_backing_info_get_type, "deviceName",
         "/dev/fd0"},
        {"client", [](Floppy &d) { Use(d, kClient); },
         tessel_qor_vm_device_virtual_floppy_remote_device_backing_info_get_type, "deviceName", ""},
        {"image", [](Floppy &d) { Use(d, kImage); },
         tessel_qor_vm_device_virtual_floppy_image_backing_info_get_type, "fileName",
         "/images/boot.flp"},
    };
    gmorel::Wrap(nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Floppy drive(nullptr);
        // The text key "8000" must come back as the integer 8000. Index 1 and unit 3 are nonzero
        // on purpose, so the zeros expected below show that neither was copied to the device.
        drive.SetKey("8000");
        drive.SetIndex(1);
        drive.SetUnitNumber(3);
        c.use(drive);
        RemoteObjectList specs;
        drive.SaveQOR(specs);
        ASSERT_EQ(1u, specs.size());
        GObject *spec = specs[0]->gobj();
        // The specification is an edit, so it describes a change to the device with this key and
        // not a new one.
        EXPECT_EQ(TESSEL_QOR_VM_DEVICE_VIRTUAL_DEVICE_SPEC_OPERATION_EDIT,
                  gmorel::GetOperationProperty(spec, "operation"));
        RemoteObject device = gmorel::GetObjectProperty(spec, "device");
        ASSERT_TRUE(device);
        EXPECT_TRUE(gmorel::IsA(device->gobj(), tessel_qor_vm_device_virtual_floppy_get_type()));
        EXPECT_EQ(8000, gmorel::GetIntProperty(device->gobj(), "key"));
        // Left at the library's 0: a floppy has no controller and no unit.
        EXPECT_EQ(0, gmorel::GetIntProperty(device->gobj(), "controllerKey"));
        EXPECT_EQ(0, gmorel::GetIntProperty(device->gobj(), "unitNumber"));
        // The connection state is sent even when there is no backing, so this is checked before
        // the rows part.
        EXPECT_TRUE(gmorel::GetObjectProperty(device->gobj(), "connectable"));
        RemoteObject backing = gmorel::GetObjectProperty(device->gobj(), "backing");
        if (c.type == nullptr) {
            EXPECT_FALSE(backing);
            // Ends this row only; a failed ASSERT above would end the whole test.
            continue;
        }
        ASSERT_TRUE(backing);
        // Comparing type names asks for the exact type, where IsA would also accept a type derived
        // from it.
        EXPECT_STREQ(g_type_name(c.type()), gmorel::TypeName(backing->gobj()));
        // The client row expects an empty deviceName although Use passed "/dev/fd0": the host's
        // drive name is not sent for a client device.
        EXPECT_EQ(c.value, gmorel::GetStringProperty(backing->gobj(), c.property));
    }
}

}  // namespace
