// IDE and SCSI controllers: attached devices made from configuration nodes and remote objects,
// keys, the reserved SCSI unit, the adapter kind and the modified flag.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cuiDeviceMgr.h"
#include "cuiTestDb.h"
#include "cuiText.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "logLineCapture.h"
#include "vmdeviceCdrom.h"
#include "vmdeviceGenericScsi.h"
#include "vmdeviceHardDisk.h"
#include "vmdeviceIdeCtlr.h"
#include "vmdeviceScsiCtlr.h"

namespace {

using cui::vmdevice::CDROM;
using cui::vmdevice::Device;
using cui::vmdevice::DeviceSource;
using cui::vmdevice::GenericSCSI;
using cui::vmdevice::HardDisk;
using cui::vmdevice::IDECtlr;
using cui::vmdevice::RemoteObject;
using cui::vmdevice::SCSICtlr;
using ombrix::test::LogLineCapture;

const std::string kDev = "/vm/#abc/rux/cfgState/val/dev/";

class CuiVmDeviceCtlrTest : public ::testing::Test {
protected:
    void SetUp() override { gmorel::Wrap(nullptr); }

    // An attached-device node "#N/" of class word with the given subclass and controller.
    std::string Node(int n, const char *word, const char *subclass, const char *ctlrIx)
    {
        // Node(1, "ideDev", "disk", "1") gives the node ".../dev/#1/" with class "ideDev", and
        // below "class/ideDev/" the values ctlrIx "1" and subclass "disk". The class word is set
        // first, since both values lie below the branch that it names.
        std::string node = kDev + "#" + std::to_string(n) + "/";
        std::string base = node + "class/" + word + "/";
        db.Set(node + "class", word);
        db.Set(base + "ctlrIx", ctlrIx);
        db.Set(base + "subclass", subclass);
        return node;
    }
    // An empty RemoteObject in the source makes NewDevice read the configuration node. NewDevice
    // hands over a raw pointer that the unique_ptr then owns, and a refused device stays a null
    // pointer that the tests can compare.
    std::unique_ptr<Device> FromNode(cui::vmdevice::Controller &ctlr, const std::string &node)
    {
        DeviceSource source{db.root, node.c_str(), RemoteObject()};
        return std::unique_ptr<Device>(ctlr.NewDevice(&source));
    }
    // The counterpart of FromNode: the context and the path are empty and the object is filled.
    // Both keys are set on the object as integers, while the controller gets its own key as text.
    std::unique_ptr<Device> FromObject(cui::vmdevice::Controller &ctlr, GType type, int key,
                                       int controllerKey)
    {
        RemoteObject object = cui::NewGObject(type);
        gmorel::SetIntProperty(object->gobj(), "key", key);
        gmorel::SetIntProperty(object->gobj(), "controllerKey", controllerKey);
        DeviceSource source{dudo::Ctx(), "", object};
        return std::unique_ptr<Device>(ctlr.NewDevice(&source));
    }

    ombrix::test::CuiTestDb db;
    // The manager has no VM behind it, so these tests depend on no host or running VM.
    cui::DeviceMgr mgr{nullptr};
};

TEST_F(CuiVmDeviceCtlrTest, NodesBecomeTheirSubclassOnlyOnTheirController)
{
    IDECtlr ide(&mgr);
    // The index has to be set before the nodes are offered, because a node is accepted by
    // comparing its ctlrIx with it.
    ide.SetIndex(1);
    LogLineCapture log;
    // The temporary unique_ptr lives until the end of the statement, so the cast pointer is valid
    // for the comparison only. Storing it would leave it dangling.
    EXPECT_NE(nullptr, dynamic_cast<CDROM *>(FromNode(ide, Node(0, "ideDev", "cdrom", "1")).get()));
    EXPECT_NE(nullptr,
              dynamic_cast<HardDisk *>(FromNode(ide, Node(1, "ideDev", "disk", "1")).get()));
    // This node is well formed but names controller 0 while the controller has index 1. That is an
    // ordinary answer and not an error, so it gives null with nothing logged.
    EXPECT_EQ(nullptr, FromNode(ide, Node(2, "ideDev", "cdrom", "0")));
    // This check has to come before the SCSI part, whose last node does log a line.
    EXPECT_TRUE(log.lines().empty());

    SCSICtlr scsi(&mgr);
    // The SCSI controller keeps its initial index, which matches the "0" in the node. The subclass
    // word "passthru" is what selects GenericSCSI.
    EXPECT_NE(nullptr, dynamic_cast<GenericSCSI *>(
                           FromNode(scsi, Node(3, "scsiDev", "passthru", "0")).get()));
    // The schema has no "floppy" subclass: the node keeps no subclass, and the word read is
    // empty.
    EXPECT_EQ(nullptr, FromNode(scsi, Node(4, "scsiDev", "floppy", "0")));
    EXPECT_TRUE(log.Has("Unrecognized controlled device \"\".\n")) << log.lines().size();
}

TEST_F(CuiVmDeviceCtlrTest, ARefusedReadGivesNullAndTheWarning)
{
    SCSICtlr scsi(&mgr);
    LogLineCapture log;
    EXPECT_EQ(nullptr, FromNode(scsi, "/vm/#abc/rux/cfgState/val/nowhere/#0/"));
    // The failure inside NewDevice reaches the caller as null plus this warning, not as an
    // exception. Only the fixed start of the line is compared, because the text of the error
    // follows it.
    EXPECT_TRUE(log.Contains("cui::vmdevice::Controller::NewDevice failed: "));
}

TEST_F(CuiVmDeviceCtlrTest, RemoteObjectsByKeyAndType)
{
    SCSICtlr scsi(&mgr);
    // The key is the text "1000" here, and it must match the integer 1000 that the objects carry
    // as controllerKey.
    scsi.SetKey("1000");
    LogLineCapture log;
    GType cdrom = tessel_qor_vm_device_virtual_cdrom_get_type();
    // Three refusals: an object with controllerKey 0, one whose own key 1000 is the controller's
    // key although its controllerKey fits, and one that belongs to controller 1001.
    EXPECT_EQ(nullptr, FromObject(scsi, cdrom, 3000, 0));
    EXPECT_EQ(nullptr, FromObject(scsi, cdrom, 1000, 1000));
    EXPECT_EQ(nullptr, FromObject(scsi, cdrom, 3000, 1001));
    EXPECT_NE(nullptr, dynamic_cast<CDROM *>(FromObject(scsi, cdrom, 3000, 1000).get()));
    EXPECT_NE(
        nullptr,
        dynamic_cast<HardDisk *>(
            FromObject(scsi, tessel_qor_vm_device_virtual_disk_get_type(), 2000, 1000).get()));
    // Refused and recognized objects are both silent. The check stands before the floppy object,
    // which logs.
    EXPECT_TRUE(log.lines().empty());
    // An object of a type that the controller does not know still becomes a device, as GenericSCSI
    // with a warning. An unknown subclass in a configuration node gives null instead.
    EXPECT_NE(
        nullptr,
        dynamic_cast<GenericSCSI *>(
            FromObject(scsi, tessel_qor_vm_device_virtual_floppy_get_type(), 8000, 1000).get()));
    EXPECT_TRUE(log.Contains("Unrecognized controller type \""));
    EXPECT_TRUE(log.Contains("Using \"GenericSCSI\""));
}

TEST_F(CuiVmDeviceCtlrTest, AddedDevicesGetTheControllerIndexInTheirKey)
{
    IDECtlr ide(&mgr);
    ide.SetMaxDevices(2);
    RemoteObject object = cui::NewGObject(tessel_qor_vm_device_virtual_idecontroller_get_type());
    // The bus number 2 differs from the controller's index 0 on purpose: the key expected below is
    // "ide0:1", so its first number comes from the index and not from the bus.
    gmorel::SetIntProperty(object->gobj(), "busNumber", 2);
    ide.LoadQOR(object);
    EXPECT_EQ(2, ide.GetBusNumber());
    // The first disk takes unit 0, which leaves unit 1 for the disk that is checked. Added devices
    // pass to the controller, so the test does not delete them.
    ide.AddDevice(new HardDisk(nullptr));
    auto *disk = new HardDisk(nullptr);
    ide.AddDevice(disk);
    EXPECT_EQ("ide0:1", std::string(disk->GetKey().c_str()));
    EXPECT_EQ(&ide, disk->GetController());
    EXPECT_EQ("ideDev", std::string(ide.GetTypeKey(disk).c_str()));
}

TEST_F(CuiVmDeviceCtlrTest, ScsiUnitSevenIsTheController)
{
    SCSICtlr scsi(&mgr);
    // Of the 16 units one is reserved, which leaves 15 for devices. The loop adds just that many,
    // and CanAddDevice must then be false although only 15 devices are in the list.
    scsi.SetMaxDevices(16);
    for (int i = 0; i < 15; i++) {
        scsi.AddDevice(new HardDisk(nullptr));
    }
    for (Device *d : scsi.GetDevices()) {
        EXPECT_NE(7, d->GetIndex());
    }
    EXPECT_FALSE(scsi.CanAddDevice());
    EXPECT_TRUE(scsi.IsReserved(7));
    EXPECT_EQ("Reserved (SCSI Controller)", std::string(scsi.GetReservedName(7).c_str()));

    // An IDE controller reserves nothing: eight disks fill units 0 to 7, and unit 7 holds an
    // ordinary disk.
    IDECtlr ide(&mgr);
    ide.SetMaxDevices(8);
    for (int i = 0; i < 8; i++) {
        ide.AddDevice(new HardDisk(nullptr));
    }
    EXPECT_EQ(ide.GetDeviceAt(7)->GetIndex(), 7);
}

TEST_F(CuiVmDeviceCtlrTest, AdapterWordsLoadAndSave)
{
    // Each row gives the word loaded, the kind it becomes, the word saved again and whether a
    // warning is due. "foo" becomes kind 0 and is saved as "buslogic", so an unknown word does not
    // survive a load and save.
    struct Case {
        const char *word;
        int kind;
        const char *saved;
        bool logged;
    } cases[] = {{"ruxlsilogic", 5, "ruxlsilogic", false},
                 {"lsisas1068", 2, "lsisas1068", false},
                 {"foo", 0, "buslogic", true}};
    db.Set(kDev + "#0/class", "scsiCtlr");
    utf::string path = (kDev + "#0/class/scsiCtlr/").c_str();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        SCSICtlr scsi(&mgr);
        db.Set(kDev + "#0/class/scsiCtlr/virtualDev", c.word);
        LogLineCapture log;
        scsi.Load(db.root, path);
        EXPECT_EQ(c.kind, scsi.GetBusKind());
        EXPECT_EQ(c.logged,
                  log.Contains("Unrecognized SCSI controller type \"foo\". Using \"buslogic\"."));
        // Save writes to the node that was loaded. In the last row the stored word changes from
        // "foo" to "buslogic", which shows that the word comes from the kind and not from the text
        // read before.
        scsi.Save(db.root, path);
        EXPECT_EQ(c.saved, db.Get(kDev + "#0/class/scsiCtlr/virtualDev"));
    }
}

TEST_F(CuiVmDeviceCtlrTest, RemoteAdapterByExactType)
{
    // The table holds the type functions and not their results, so each GType is fetched when its
    // row runs.
    struct Case {
        GType (*type)();
        int kind;
        bool logged;
    } cases[] = {{tessel_qor_vm_device_virtual_lsi_logic_controller_get_type, 1, false},
                 {tessel_qor_vm_device_para_virtual_scsicontroller_get_type, 3, false},
                 {tessel_qor_vm_device_virtual_scsicontroller_get_type, 0, true}};
    for (const Case &c : cases) {
        SCSICtlr scsi(&mgr);
        // Kind 4 is the result of no row, so every expected kind, 0 included, must have been set
        // by LoadQOR and cannot be left over.
        scsi.SetBusKind(4);
        LogLineCapture log;
        scsi.LoadQOR(cui::NewGObject(c.type()));
        EXPECT_EQ(c.kind, scsi.GetBusKind());
        EXPECT_EQ(c.logged, log.Contains("Unrecognized SCSI controller type. Using \"buslogic\"."));
    }
}

TEST_F(CuiVmDeviceCtlrTest, NamesFollowTheIndex)
{
    SCSICtlr scsi(&mgr);
    scsi.ResetDefaultName();
    EXPECT_EQ("SCSI Controller 1", std::string(scsi.GetDefaultName().c_str()));
    // The number in the name is the index plus one. ResetDefaultName is called again after
    // SetIndex to make the name from the new index.
    scsi.SetIndex(1);
    scsi.ResetDefaultName();
    EXPECT_EQ("SCSI Controller 2", std::string(scsi.GetDefaultName().c_str()));
    IDECtlr ide(&mgr);
    ide.ResetDefaultName();
    EXPECT_EQ("IDE Controller 1", std::string(ide.GetDefaultName().c_str()));
}

TEST_F(CuiVmDeviceCtlrTest, AttachedChangesMarkTheControllerUntilTheDeviceLeaves)
{
    IDECtlr ide(&mgr);
    ide.SetMaxDevices(2);
    auto *disk = new HardDisk(nullptr);
    ide.AddDevice(disk);
    // Clearing the flag after the disk is added makes the renaming the only thing that can set it
    // again.
    ide.SetDirty(false);
    disk->SetName("data");
    EXPECT_TRUE(ide.IsDirty());

    // Passing false leaves the disk alive and in the test's hands, which renames it and deletes it
    // at the end. The flag is cleared after the removal, so only a change still heard from the
    // disk could set it.
    ide.RemoveDevice(disk, false);
    ide.SetDirty(false);
    disk->SetName("gone");
    EXPECT_FALSE(ide.IsDirty());
    delete disk;

    // A copy watches its own copies.
    auto *second = new HardDisk(nullptr);
    ide.AddDevice(second);
    std::unique_ptr<Device> copy(ide.Clone(nullptr));
    auto *copied = static_cast<IDECtlr *>(copy.get());
    copied->SetDirty(false);
    // The device is fetched from the copy's own list. Renaming the original disk would say nothing
    // about whether the copy watches its devices.
    copied->GetDevices().front()->SetName("copied");
    EXPECT_TRUE(copied->IsDirty());

    // On a SCSI controller the list's own changes mark it too.
    SCSICtlr scsi(&mgr);
    scsi.SetMaxDevices(8);
    scsi.SetDirty(false);
    auto *onScsi = new HardDisk(nullptr);
    scsi.AddDevice(onScsi);
    EXPECT_TRUE(scsi.IsDirty());
    scsi.SetDirty(false);
    scsi.RemoveDevice(onScsi, true);
    EXPECT_TRUE(scsi.IsDirty());
}

}  // namespace
