// The CD/DVD drive: names and menu texts by its place among the VM's drives, its first host
// drive, hot-plugging, its configuration keys per backing and its remote objects.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cuiText.h"
#include "cuiVmDriveFixture.h"
#include "libgmorel.h"
#include "logLineCapture.h"
#include "vmdeviceCdrom.h"

namespace {

using cui::vmdevice::CDROM;
using cui::vmdevice::Controller;
using cui::vmdevice::Device;
using cui::vmdevice::IDECtlr;
using cui::vmdevice::RemoteObject;
using cui::vmdevice::RemoteObjectList;
using cui::vmdevice::SCSICtlr;
using ombrix::test::LogLineCapture;

struct Texts {
    std::string name, connect, disconnect, connected, disconnected;
};

Texts TextsOf(CDROM &drive)
{
    drive.ResetDefaultName();
    return {drive.GetDefaultName().c_str(), drive.GetConnectText().c_str(),
            drive.GetDisconnectText().c_str(), drive.GetConnectedText().c_str(),
            drive.GetDisconnectedText().c_str()};
}

void ExpectTexts(const Texts &expected, const Texts &actual)
{
    EXPECT_EQ(expected.name, actual.name);
    EXPECT_EQ(expected.connect, actual.connect);
    EXPECT_EQ(expected.disconnect, actual.disconnect);
    EXPECT_EQ(expected.connected, actual.connected);
    EXPECT_EQ(expected.disconnected, actual.disconnected);
}

const Texts kFirstIde = {"CD/DVD (IDE)", "Connect CD/DVD", "Disconnect CD/DVD", "CD/DVD: Connected",
                         "CD/DVD: Disconnected"};

using CuiVmDeviceCdromTest = CuiVmDriveTest;

TEST_F(CuiVmDeviceCdromTest, TheOnlyDriveOnIdeZeroHasThePlainTexts)
{
    MakeMgr(7, "linux");
    IDECtlr *ide = AddController<IDECtlr>(0);
    CDROM *drive = Attach(ide, new CDROM(ide), 0);
    ExpectTexts(kFirstIde, TextsOf(*drive));
}

TEST_F(CuiVmDeviceCdromTest, IdeDrivesCountBeforeScsiDrivesWhateverTheirOrder)
{
    MakeMgr(7, "linux");
    SCSICtlr *scsi = AddController<SCSICtlr>(0);
    IDECtlr *ide = AddController<IDECtlr>(1);
    CDROM *onScsi = Attach(scsi, new CDROM(scsi), 0);
    CDROM *onIde = Attach(ide, new CDROM(ide), 0);
    ExpectTexts(kFirstIde, TextsOf(*onIde));
    ExpectTexts({"CD/DVD 2 (SCSI)", "Connect CD/DVD 2", "Disconnect CD/DVD 2",
                 "CD/DVD 2: Connected", "CD/DVD 2: Disconnected"},
                TextsOf(*onScsi));
}

TEST_F(CuiVmDeviceCdromTest, ADriveNotYetCommittedIsNamedNewAfterItsBus)
{
    MakeMgr(7, "linux");
    const struct {
        bool scsi;
        const char *name;
    } cases[] = {{true, "New CD/DVD (SCSI)"}, {false, "New CD/DVD (IDE)"}};
    for (const auto &c : cases) {
        Controller *controller = c.scsi ? static_cast<Controller *>(AddController<SCSICtlr>(0))
                                        : AddController<IDECtlr>(0);
        CDROM *drive = Attach(controller, new CDROM(controller), 1);
        drive->SetIsNew(true);
        drive->ResetDefaultName();
        EXPECT_EQ(c.name, drive->GetDefaultName());
    }
}

// A drive the ordinal does not reach (not in any list) keeps its name; its menu texts count 0.
TEST_F(CuiVmDeviceCdromTest, ADriveOutsideTheListsKeepsItsName)
{
    MakeMgr(7, "linux");
    IDECtlr *ide = AddController<IDECtlr>(0);
    CDROM loose(ide);
    loose.SetKey("nowhere");
    loose.SetDefaultName("kept");
    loose.ResetDefaultName();
    EXPECT_EQ("kept", loose.GetDefaultName());
    EXPECT_EQ("Connect CD/DVD 0", loose.GetConnectText());
}

TEST_F(CuiVmDeviceCdromTest, FileChoiceTextsNameTheImagesLastComponent)
{
    MakeMgr(7, "linux");
    IDECtlr *ide = AddController<IDECtlr>(0);
    CDROM drive(ide);
    EXPECT_EQ("Choose Disk Image...", drive.GetChooseImageString());
    EXPECT_EQ("Not Using Disk Image", drive.GetNoImageString());
    EXPECT_EQ("", drive.GetCurrentImageString());
    drive.SetFileName("/home/user/iso/disc.iso");
    EXPECT_EQ("Using Disk Image (disc.iso)", drive.GetCurrentImageString());
}

TEST_F(CuiVmDeviceCdromTest, HotPlugNeedsVersionSevenAndAScsiBus)
{
    const struct {
        int version;
        bool scsi;
        bool hot;
    } cases[] = {{7, true, true}, {7, false, false}, {6, true, false}, {8, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << (c.scsi ? " SCSI" : " IDE"));
        MakeMgr(c.version, "linux");
        std::unique_ptr<Controller> controller;
        if (c.scsi) {
            controller = std::make_unique<SCSICtlr>(mgr.get());
        } else {
            controller = std::make_unique<IDECtlr>(mgr.get());
        }
        EXPECT_EQ(c.hot, CDROM(controller.get()).IsHotPluggable());
    }
}

TEST_F(CuiVmDeviceCdromTest, ANewDrivesHostDriveFollowsVersionAndHostOS)
{
    const struct {
        int version;
        const char *os;
        const char *hostDrive;  // "": the host reports none
        bool autoDetect;
        const char *device;
    } cases[] = {
        {6, "linux", "", true, ""},
        {5, "linux", "", false, "/dev/cdrom"},
        {5, "linux", "/dev/sr1", false, "/dev/sr1"},
        {4, "win32", "", true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.os << " " << c.hostDrive);
        if (*c.hostDrive != '\0') {
            AddHostDrive("ideDev", "cdrom", c.hostDrive);
        }
        MakeMgr(c.version, c.os);
        IDECtlr ide(mgr.get());
        CDROM drive(&ide);
        EXPECT_EQ(c.autoDetect, drive.GetAutoDetect());
        EXPECT_EQ(c.device, drive.GetDeviceName());
    }
}

enum Backing { kImage, kHost, kClient };

void Use(CDROM &drive, Backing backing)
{
    switch (backing) {
        case kImage:
            drive.UseFileBackend();
            drive.SetFileName("/iso/disc.iso");
            break;
        case kHost:
            drive.UsePhysicalBackend();
            drive.SetDeviceName("/dev/sr0");
            drive.SetAutoDetect(false);
            break;
        case kClient:
            drive.UseClientBackend();
            break;
    }
}

// What a save writes below "subclass/cdrom/" per backing, and what a load of it gives back;
// raw is only read and written for a host or client drive.
TEST_F(CuiVmDeviceCdromTest, SavedKeysPerBackingLoadBack)
{
    const struct {
        const char *name;
        Backing backing;
        bool raw;
        const char *hostif, *rawKey, *clientDevice;  // "": not written
        bool rawAfterLoad;                           // loaded into a drive whose raw is false
    } cases[] = {
        {"image", kImage, true, "image", "", "", false},
        {"host", kHost, false, "device", "0", "0", false},
        {"host raw", kHost, true, "device", "1", "0", true},
        {"client", kClient, true, "device", "1", "1", true},
    };
    MakeMgr(7, "linux");
    IDECtlr *ide = AddController<IDECtlr>(1);
    int element = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string node = "dev/#d" + std::to_string(element++) + "/";
        cfgCtx[(node + "class/").c_str()] = "ideDev";
        std::string cls = node + "class/ideDev/";
        std::string sub = cls + "subclass/cdrom/";
        CDROM drive(ide);
        drive.SetNodePath(node.c_str());
        Use(drive, c.backing);
        drive.SetRaw(c.raw);
        drive.Save(cfgCtx, cls.c_str());
        EXPECT_EQ("1", Cfg(cls + "ctlrIx"));
        EXPECT_EQ("cdrom", Cfg(cls + "subclass"));
        EXPECT_EQ(c.hostif, Cfg(sub + "hostif"));
        EXPECT_EQ(c.rawKey, Cfg(sub + "hostif/device/raw"));
        EXPECT_EQ(c.clientDevice, Cfg(sub + "hostif/device/clientDevice"));

        CDROM loaded(ide);
        loaded.SetNodePath(node.c_str());
        loaded.SetRaw(false);
        int changes = 0;
        loaded.changed.connect([&] { changes++; });
        loaded.Load(cfgCtx, cls.c_str());
        EXPECT_EQ(c.rawAfterLoad, loaded.IsRaw());
        EXPECT_EQ(c.backing == kImage, loaded.UsesFileBackend());
        EXPECT_EQ(c.backing == kHost, loaded.UsesPhysicalBackend());
        EXPECT_EQ(c.backing == kClient, loaded.UsesClientBackend());
        EXPECT_EQ(drive.GetFileName(), loaded.GetFileName());
        EXPECT_EQ(drive.GetDeviceName(), loaded.GetDeviceName());
        // Raw is stored without a signal: a reload emits nothing.
        changes = 0;
        loaded.Load(cfgCtx, cls.c_str());
        EXPECT_EQ(0, changes);
    }
}

TEST_F(CuiVmDeviceCdromTest, SummaryNamesTheBackingInUse)
{
    MakeMgr(7, "linux");
    IDECtlr ide(mgr.get());
    CDROM drive(&ide);
    EXPECT_EQ("Using unknown backend", drive.GetSummary());
    drive.UsePhysicalBackend();
    EXPECT_EQ("Auto detect", drive.GetSummary());
    drive.SetAutoDetect(false);
    drive.SetDeviceName("/dev/sr0");
    EXPECT_EQ("Using drive /dev/sr0", drive.GetSummary());
    drive.UseFileBackend();
    drive.SetFileName("/iso/disc.iso");
    EXPECT_EQ("Using file /iso/disc.iso", drive.GetSummary());
    drive.UseClientBackend();
    EXPECT_EQ("Using client device", drive.GetSummary());
}

TEST_F(CuiVmDeviceCdromTest, RawSignalsOnChangeAndPermanentNeverAndACloneKeepsBoth)
{
    MakeMgr(7, "linux");
    IDECtlr ide(mgr.get());
    SCSICtlr scsi(mgr.get());
    CDROM drive(&ide);
    int changes = 0;
    drive.changed.connect([&] { changes++; });
    drive.SetRaw(true);
    EXPECT_EQ(0, changes);
    drive.SetRaw(false);
    EXPECT_EQ(1, changes);
    drive.SetPermanent(true);
    EXPECT_EQ(1, changes);
    EXPECT_TRUE(drive.IsPermanent());
    drive.UseFileBackend();
    drive.SetFileName("/iso/disc.iso");
    std::unique_ptr<Device> clone(drive.Clone(&scsi));
    auto *copy = dynamic_cast<CDROM *>(clone.get());
    ASSERT_NE(nullptr, copy);
    EXPECT_FALSE(copy->IsRaw());
    EXPECT_TRUE(copy->IsPermanent());
    EXPECT_EQ(&scsi, copy->GetController());
    EXPECT_TRUE(copy->UsesFileBackend());
    EXPECT_EQ("/iso/disc.iso", copy->GetFileName());
}

RemoteObject RemoteDrive(GType backingType)
{
    RemoteObject device = cui::NewGObject(tessel_qor_vm_device_virtual_cdrom_get_type());
    if (backingType != G_TYPE_INVALID) {
        RemoteObject backing = cui::NewGObject(backingType);
        bool file = g_type_is_a(backingType,
                                tessel_qor_vm_device_virtual_device_file_backing_info_get_type());
        gmorel::SetStringProperty(backing->gobj(), file ? "fileName" : "deviceName",
                                  file ? "/iso/disc.iso" : "/dev/sr0");
        gmorel::SetObjectProperty(device->gobj(), "backing", backing);
    }
    return device;
}

TEST_F(CuiVmDeviceCdromTest, ARemoteBackingsTypeGivesBackingAndRaw)
{
    const struct {
        const char *name;
        GType (*type)();
        const char *kind;  // "physical", "client", "file" or ""
        bool raw;          // loaded into a drive whose raw is false
        const char *logged;
    } cases[] = {
        {"pass-through", tessel_qor_vm_device_virtual_cdrom_passthrough_backing_info_get_type,
         "physical", true, nullptr},
        {"ATAPI", tessel_qor_vm_device_virtual_cdrom_atapi_backing_info_get_type, "physical", false,
         nullptr},
        {"remote pass-through",
         tessel_qor_vm_device_virtual_cdrom_remote_passthrough_backing_info_get_type, "client",
         true, nullptr},
        {"remote ATAPI", tessel_qor_vm_device_virtual_cdrom_remote_atapi_backing_info_get_type,
         "client", false, nullptr},
        {"ISO", tessel_qor_vm_device_virtual_cdrom_iso_backing_info_get_type, "file", false,
         nullptr},
        {"plain device", tessel_qor_vm_device_virtual_device_device_backing_info_get_type,
         "physical", true, "Unrecognized CDROM backing type. Using \"raw\"."},
        {"none", nullptr, "", false, "A remote CD/DVD drive has no backing; none is in use"},
    };
    MakeMgr(7, "linux");
    IDECtlr ide(mgr.get());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CDROM drive(&ide);
        drive.SetRaw(false);
        // Whatever backing was in use before, the remote one replaces it.
        drive.UseFileBackend();
        LogLineCapture log;
        drive.LoadQOR(RemoteDrive(c.type != nullptr ? c.type() : G_TYPE_INVALID));
        std::string kind = drive.UsesPhysicalBackend() ? "physical"
                           : drive.UsesClientBackend() ? "client"
                           : drive.UsesFileBackend()   ? "file"
                                                       : "";
        EXPECT_EQ(c.kind, kind);
        EXPECT_EQ(c.raw, drive.IsRaw());
        EXPECT_EQ(c.logged != nullptr ? 1u : 0u, log.lines().size());
        if (c.logged != nullptr) {
            EXPECT_EQ(1u, LogLineCapture::Count(c.logged));
        }
    }
}

TEST_F(CuiVmDeviceCdromTest, SaveQORGivesTheBackingOfTheOneInUse)
{
    const struct {
        const char *name;
        std::function<void(CDROM &)> use;
        GType (*type)();  // nullptr: no backing
        const char *property, *value;
    } cases[] = {
        {"none", [](CDROM &) {}, nullptr, nullptr, nullptr},
        {"host raw", [](CDROM &d) { Use(d, kHost); },
         tessel_qor_vm_device_virtual_cdrom_passthrough_backing_info_get_type, "deviceName",
         "/dev/sr0"},
        {"host ATAPI",
         [](CDROM &d) {
             Use(d, kHost);
             d.SetRaw(false);
         },
         tessel_qor_vm_device_virtual_cdrom_atapi_backing_info_get_type, "deviceName", "/dev/sr0"},
        {"client raw", [](CDROM &d) { Use(d, kClient); },
         tessel_qor_vm_device_virtual_cdrom_remote_passthrough_backing_info_get_type, "deviceName",
         ""},
        {"client ATAPI",
         [](CDROM &d) {
             Use(d, kClient);
             d.SetRaw(false);
         },
         tessel_qor_vm_device_virtual_cdrom_remote_atapi_backing_info_get_type, "deviceName", ""},
        {"image", [](CDROM &d) { Use(d, kImage); },
         tessel_qor_vm_device_virtual_cdrom_iso_backing_info_get_type, "fileName", "/iso/disc.iso"},
    };
    MakeMgr(7, "linux");
    SCSICtlr *scsi = AddController<SCSICtlr>(0);
    scsi->SetKey("1000");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CDROM drive(scsi);
        drive.SetKey("3002");
        drive.SetIndex(2);
        c.use(drive);
        RemoteObjectList specs;
        drive.SaveQOR(specs);
        ASSERT_EQ(1u, specs.size());
        GObject *spec = specs[0]->gobj();
        EXPECT_TRUE(gmorel::IsA(spec, tessel_qor_vm_device_virtual_device_spec_get_type()));
        EXPECT_EQ(TESSEL_QOR_VM_DEVICE_VIRTUAL_DEVICE_SPEC_OPERATION_EDIT,
                  gmorel::GetOperationProperty(spec, "operation"));
        RemoteObject device = gmorel::GetObjectProperty(spec, "device");
        ASSERT_TRUE(device);
        EXPECT_TRUE(gmorel::IsA(device->gobj(), tessel_qor_vm_device_virtual_cdrom_get_type()));
        EXPECT_EQ(3002, gmorel::GetIntProperty(device->gobj(), "key"));
        EXPECT_EQ(1000, gmorel::GetIntProperty(device->gobj(), "controllerKey"));
        EXPECT_EQ(2, gmorel::GetIntProperty(device->gobj(), "unitNumber"));
        EXPECT_TRUE(gmorel::GetObjectProperty(device->gobj(), "connectable"));
        RemoteObject backing = gmorel::GetObjectProperty(device->gobj(), "backing");
        if (c.type == nullptr) {
            EXPECT_FALSE(backing);
            continue;
        }
        ASSERT_TRUE(backing);
        EXPECT_STREQ(g_type_name(c.type()), gmorel::TypeName(backing->gobj()));
        EXPECT_EQ(c.value, gmorel::GetStringProperty(backing->gobj(), c.property));
    }
}

}  // namespace
