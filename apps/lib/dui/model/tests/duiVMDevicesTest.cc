// The device list of a VM the host services manage and the VM process stand-in runs: its two
// orders and their invariant, items kept through reloads, what may be added in which state,
// every addable kind added and removed as read back from the ".rux", a refused removal, a
// disk moved to another bus, and the files of the disks in use with overlapping queries.
#include <map>
#include <string>
#include <vector>

#include "duiSettingsFixture.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDeviceFixedProxies.h"
#include "duiVMDeviceHardDiskProxy.h"
#include "duiVMDevicePortProxies.h"
#include "duiVMDevices.h"
#include "foundationNotificationCenter.h"
#include "logCapture.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceRemovableDevice.h"

namespace {

using Keys = std::set<std::string>;
using ombrix::test::kSettingsDevices;

// Beside the bundle's disk ide0:0: a CD/DVD drive on the second IDE channel, two SCSI disks,
// a floppy drive, a serial port and a USB controller.
const char kMixed[] =
    "virtualHW.version = \"7\"\n"
    "ide1:0.present = \"TRUE\"\n"
    "ide1:0.deviceType = \"cdrom-image\"\n"
    "ide1:0.fileName = \"disc.iso\"\n"
    "scsi0.present = \"TRUE\"\n"
    "scsi0:0.present = \"TRUE\"\n"
    "scsi0:0.fileName = \"s0.vmdk\"\n"
    "scsi0:1.present = \"TRUE\"\n"
    "scsi0:1.fileName = \"s1.vmdk\"\n"
    "floppy0.present = \"TRUE\"\n"
    "floppy0.fileType = \"file\"\n"
    "floppy0.fileName = \"f.flp\"\n"
    "serial0.present = \"TRUE\"\n"
    "serial0.fileType = \"file\"\n"
    "serial0.fileName = \"s0.txt\"\n"
    "usb.present = \"TRUE\"\n";

// Every IDE place taken.
const char kIDEFull[] =
    "virtualHW.version = \"7\"\n"
    "ide0:1.present = \"TRUE\"\n"
    "ide0:1.deviceType = \"cdrom-image\"\n"
    "ide0:1.fileName = \"disc.iso\"\n"
    "ide1:0.present = \"TRUE\"\n"
    "ide1:0.deviceType = \"cdrom-image\"\n"
    "ide1:0.fileName = \"disc.iso\"\n"
    "ide1:1.present = \"TRUE\"\n"
    "ide1:1.deviceType = \"cdrom-image\"\n"
    "ide1:1.fileName = \"disc.iso\"\n";

// Counts the list's notifications and keeps the item of the last removal notice.
class Listener : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiVMDevicesTestListener", &NSObject::Class(),
            {{"updated:", "v@:@",
              [](id self, NSInvocation &) {
                  static_cast<Listener *>(self)->updates++;
                  return NSArgument();
              }},
             {"willRemove:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  static_cast<Listener *>(self)->removing =
                      n->userInfo()->objectForKey("DUIVMDeviceKey");
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    void observeValueForKeyPath(const std::string &, id) override { told++; }
    int updates = 0;
    int told = 0;
    id removing = nullptr;
};

// Receives the in-use answers: one array of paths per answer.
class DiskAnswers : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiVMDevicesTestDiskAnswers", &NSObject::Class(),
            {{"inUse:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *paths = static_cast<NSArray *>(inv.arguments()[0].object);
                  Keys set;
                  for (CFIndex i = 0; i < paths->count(); i++) {
                      set.insert(paths->objectAtIndex(i)->description());
                  }
                  static_cast<DiskAnswers *>(self)->answers.push_back(set);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    DUITrackableProxy *trackableProxy() override { return DUITrackableProxyGet(this, &proxy); }
    void invalidateTrackableProxy() override { DUITrackableProxyInvalidate(&proxy); }
    ~DiskAnswers() override { invalidateTrackableProxy(); }
    std::vector<Keys> answers;

private:
    DUITrackableProxySlot proxy;
};

class DuiVMDevicesTest : public ombrix::test::SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
        center->addObserver(&listener, sel_registerName("updated:"),
                            DUIVMDevicesUpdatedNotification, nullptr);
        center->addObserver(&listener, sel_registerName("willRemove:"),
                            DUIVMDevicesWillRemoveDeviceNotification, nullptr);
    }
    void TearDown() override
    {
        TearDownOthers();
        NSNotificationCenter::defaultCenter()->removeObserver(&listener);
        SettingsTest::TearDown();
    }
    void OpenWith(const std::string &cfg, const std::vector<std::string> &switches = {})
    {
        Open(cfg, switches);
        // The SCSI disks the configurations name.
        for (const char *disk : {"s0.vmdk", "s1.vmdk"}) {
            std::string path = Folder() + "/" + disk;
            DiskLibCreateParam param =
                TestCreateParam(DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, path, 2048);
            ASSERT_EQ((DiskLibError)DISKLIB_SUCCESS, DiskLib_Create(&param, NULL, NULL));
        }
        list = vm->devices();
        ASSERT_NE(nullptr, list);
    }
    // A second VM's face, for cases that need a configuration each.
    DUIVM *Other(const std::string &name, const std::string &cfg)
    {
        Bundle b = MakeBundle(name, cfg);
        Manage(b, {});
        DUIVM *face = Face(b);
        others.push_back(face);
        return face;
    }
    void TearDownOthers()
    {
        for (DUIVM *face : others) {
            delete face->adaptedVM();
            face->release();
        }
        others.clear();
    }
    std::vector<std::string> RemovableKeys()
    {
        std::vector<std::string> keys;
        for (size_t i = 0; i < list->countRemovableDevices(); i++) {
            keys.push_back(TextOrNil(list->removableDeviceAtIndex(i)->key()));
        }
        return keys;
    }
    std::vector<std::string> SystemKeys()
    {
        std::vector<std::string> keys;
        for (size_t i = 0; i < list->countSystemDevices(); i++) {
            keys.push_back(TextOrNil(list->systemDeviceAtIndex(i)->key()));
        }
        return keys;
    }
    // Another editor of the VM changes the one device of the kind and saves; *saved is set
    // once the save is done.
    void OtherEditorSaves(
        int kind,
        const std::function<void(cui::vmdevice::DeviceListBase *, cui::vmdevice::Device *)> &change,
        bool *saved)
    {
        cui::VMEditable *editable = vm->createEditable();
        ASSERT_NE(nullptr, editable);
        editable->Load();
        auto *devices = editable->GetDeviceMgr()->GetDeviceList(kind).Get();
        ASSERT_EQ(1u, devices->GetDevices().size());
        change(devices, devices->GetDevices()[0]);
        editable->SaveAndDelete([](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); },
                                [saved] { *saved = true; });
    }
    std::string Folder() { return home.dir().file("Virtual Machines/vm1.ombrixvm"); }
    // Waits until the ".rux" holds the key with the value ("" for no key).
    bool RuxHas(const std::string &key, const std::string &value)
    {
        return RunUntil([&] {
            RuxEntries entries = Rux();
            auto it = entries.find(key);
            return value.empty() ? it == entries.end() || it->second == "FALSE"
                                 : it != entries.end() && it->second == value;
        });
    }
    using RuxEntries = ombrix::test::RuxEntries;

    DUIVMDevices *list = nullptr;
    std::vector<DUIVM *> others;
    Listener listener;
};

// Removable items (drives and disks, sorted by name) and system items, the USB controller in
// neither; each key answers its item of the right class, also through key-value coding.
TEST_F(DuiVMDevicesTest, TwoOrdersAndTheUSBControllerApart)
{
    OpenWith(kMixed);
    EXPECT_TRUE(list->isCountValid());
    std::vector<std::string> removable = RemovableKeys();
    EXPECT_EQ((Keys{"ide0:0", "ide1:0", "scsi0:0", "scsi0:1", "floppy0", "serial0"}),
              Keys(removable.begin(), removable.end()));
    for (size_t i = 1; i < list->countRemovableDevices(); i++) {
        EXPECT_FALSE(DUICaseInsensitiveLess(list->removableDeviceAtIndex(i)->name(),
                                            list->removableDeviceAtIndex(i - 1)->name()))
            << "sorted by name at " << i;
    }
    std::vector<std::string> system = SystemKeys();
    EXPECT_EQ(Keys(system.begin(), system.end()).count("duiPrinters"), 1u);
    for (const std::string &key : system) {
        EXPECT_FALSE(list->deviceForKey(String(key))->isRemovable()) << key;
    }
    EXPECT_EQ(list->count(), removable.size() + system.size());
    EXPECT_EQ(TextOrNil(list->deviceAtIndex(removable.size())->key()), system[0]);
    EXPECT_EQ(nullptr, list->deviceAtIndex(list->count()));

    DUIVMDeviceProxy *usb = list->usbController();
    ASSERT_NE(nullptr, usb);
    EXPECT_NE(nullptr, dynamic_cast<DUIVMDeviceUSBControllerProxy *>(usb));
    EXPECT_FALSE(list->containsObject(usb));
    EXPECT_EQ(0, list->devicesOfType(DUIVMDeviceTypeUSBController)->count());
    EXPECT_EQ(usb, list->valueForKey("usb"));
    EXPECT_EQ(usb, vm->valueForKeyPath("devices.usb"));

    const struct {
        const char *key;
        const NSClassInfo &cls;
        int type;
    } items[] = {{"ide1:0", DUIVMDeviceCDROMProxy::Class(), DUIVMDeviceTypeCDROM},
                 {"scsi0:1", DUIVMDeviceHardDiskProxy::Class(), DUIVMDeviceTypeHardDisk},
                 {"floppy0", DUIVMDeviceFloppyProxy::Class(), DUIVMDeviceTypeFloppy},
                 {"duiPrinters", DUIVMDevicePrintersProxy::Class(), DUIVMDeviceTypePrinters}};
    for (const auto &item : items) {
        DUIVMDeviceProxy *found = list->deviceForKey(String(item.key));
        ASSERT_NE(nullptr, found) << item.key;
        EXPECT_TRUE(found->isKindOfClass(item.cls)) << item.key;
        EXPECT_EQ(item.type, found->deviceType()) << item.key;
        EXPECT_EQ(found, list->objectAtIndex(list->indexOfObject(found)));
    }
    EXPECT_EQ(3, list->devicesOfType(DUIVMDeviceTypeHardDisk)->count());
    EXPECT_EQ(DUIVMDevices::notFound, list->indexOfObject(nullptr));
    EXPECT_THROW(list->valueForKey("nothing"), NSException);
}

// A change of the configuration under the list reloads it: a removed device drops out, the
// others are the same objects and their observers still hear them.
TEST_F(DuiVMDevicesTest, AReloadKeepsTheItemsAndTheirObservers)
{
    OpenWith(kMixed);
    DUIVMDeviceProxy *floppy = list->deviceForKey(String("floppy0"));
    ASSERT_NE(nullptr, floppy);
    floppy->addObserver(&listener, "startConnected");
    int updates = listener.updates;

    // Another editor removes the serial port.
    bool saved = false;
    OtherEditorSaves(cui::vmdevice::Device::TYPE_SERIAL,
                     [](cui::vmdevice::DeviceListBase *serials, cui::vmdevice::Device *port) {
                         serials->RemoveDevice(port, true);
                     },
                     &saved);
    ASSERT_TRUE(Turn([&] { return saved && list->deviceForKey(String("serial0")) == nullptr; }));
    EXPECT_GT(listener.updates, updates);
    EXPECT_EQ(floppy, list->deviceForKey(String("floppy0")));
    EXPECT_TRUE(list->isCountValid());

    int told = listener.told;
    auto *drive = static_cast<DUIVMDeviceFloppyProxy *>(floppy);
    Saved(drive, [&] { drive->setStartConnected(false); });
    EXPECT_GT(listener.told, told) << "the kept item's observer heard its change";
    floppy->removeObserver(&listener, "startConnected");
}

// The configuration's changes come in bursts: the list reloads once for a burst, in a later
// turn of the run loop, never inside the work of whoever changed the values or reads.
TEST_F(DuiVMDevicesTest, ABurstOfChangesIsOneReload)
{
    OpenWith(kMixed);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
    auto *floppy = static_cast<DUIVMDeviceFloppyProxy *>(list->deviceForKey(String("floppy0")));
    ASSERT_NE(nullptr, floppy);
    ASSERT_TRUE(floppy->startConnected());
    int updates = listener.updates;
    // Another client of the tree sets the drive's value three times over.
    const std::string node =
        bundle.vmRoot + "rux/cfgState/val/dev/#_floppy0/media/removable/startConnected";
    for (const char *value : {"0", "1", "0"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, node.c_str(), value));
    }
    EXPECT_EQ(updates, listener.updates);
    ASSERT_TRUE(Turn([&] { return listener.updates > updates; }));
    AwaitLoopPasses();
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
    EXPECT_EQ(updates + 1, listener.updates);
    EXPECT_EQ(floppy, list->deviceForKey(String("floppy0")));
    EXPECT_FALSE(floppy->startConnected());
    EXPECT_TRUE(list->isCountValid());
}

// Counts the items' change notices, by item.
class ItemNotices : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiVMDevicesTestItemNotices", &NSObject::Class(),
            {{"changed:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  static_cast<ItemNotices *>(self)->count[n->object()]++;
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::map<id, int> count;
};

// A save that changes one device's settings reloads that device's item alone: the others
// stay the same objects and are not read again, yet none of them keeps a stale copy that a
// later save of its own would write back over the change.
TEST_F(DuiVMDevicesTest, AChangeToOneDeviceReloadsOnlyItsItem)
{
    OpenWith(kSettingsDevices);
    // The disk's size comes from its file after the item opens.
    NSMutableArray *disks = list->devicesOfType(DUIVMDeviceTypeHardDisk);
    ASSERT_EQ(1, disks->count());
    ASSERT_TRUE(Turn([&] {
        for (CFIndex i = 0; i < disks->count(); i++) {
            if (static_cast<DUIVMDeviceHardDiskProxy *>(disks->objectAtIndex(i))->size() <= 0) {
                return false;
            }
        }
        return true;
    }));
    AwaitLoopPasses();
    std::map<std::string, DUIVMDeviceProxy *> before;
    for (DUIVMDeviceProxy *item : list->objectEnumerator()) {
        before[TextOrNil(item->key())] = item;
    }
    before["usb"] = list->usbController();
    ASSERT_EQ(1u, before.count("serial0"));
    ItemNotices notices;
    NSNotificationCenter::defaultCenter()->addObserver(
        &notices, sel_registerName("changed:"), DUIVMDeviceProxyChangedNotification, nullptr);
    int updates = listener.updates;

    // Another editor takes the floppy drive off its start-up connection.
    bool saved = false;
    OtherEditorSaves(cui::vmdevice::Device::TYPE_FLOPPY,
                     [](cui::vmdevice::DeviceListBase *, cui::vmdevice::Device *drive) {
                         auto *removable = dynamic_cast<cui::vmdevice::RemovableDevice *>(drive);
                         ASSERT_NE(nullptr, removable);
                         removable->SetStartConnected(false);
                     },
                     &saved);
    ASSERT_TRUE(Turn([&] { return saved && listener.updates > updates; }));
    AwaitLoopPasses();
    NSNotificationCenter::defaultCenter()->removeObserver(&notices);

    auto *floppy = static_cast<DUIVMDeviceFloppyProxy *>(before["floppy0"]);
    EXPECT_GT(notices.count[floppy], 0);
    EXPECT_FALSE(floppy->startConnected());
    for (const auto &[key, item] : before) {
        EXPECT_EQ(item, key == "usb" ? list->usbController() : list->deviceForKey(String(key)))
            << key;
        if (item != floppy) {
            EXPECT_EQ(0, notices.count[item]) << key << " was read again";
        }
    }

    // The serial port's own save keeps the drive's change.
    auto *serial = static_cast<DUIVMDeviceSerialProxy *>(before["serial0"]);
    ASSERT_TRUE(serial->startConnected());
    ombrix::test::RuxDiff diff = Saved(serial, [&] { serial->setStartConnected(false); });
    EXPECT_EQ((Keys{"serial0.startConnected"}), diff.Keys());
    EXPECT_EQ("FALSE", Rux()["serial0.startConnected"]);
    EXPECT_EQ("FALSE", Rux()["floppy0.startConnected"]);
    EXPECT_TRUE(list->isCountValid());
}

// What may be added: by kind and room with the VM off, nothing while a device is pending,
// while busy or while on; the warning says why.
TEST_F(DuiVMDevicesTest, WhatMayBeAddedAndWhy)
{
    const struct {
        const char *name;
        const char *cfg;
        int type;
        bool may;
    } cases[] = {
        {"another adapter", kMixed, DUIVMDeviceTypeNIC, true},
        {"a second USB controller", kMixed, DUIVMDeviceTypeUSBController, false},
        {"a sound card", kMixed, DUIVMDeviceTypeSound, true},
        {"a drive beside a free IDE place", kMixed, DUIVMDeviceTypeCDROM, true},
        {"a drive on a new IDE controller", kSettingsDevices, DUIVMDeviceTypeCDROM, true},
        {"a drive with every IDE place taken", kIDEFull, DUIVMDeviceTypeCDROM, false},
        {"a disk then goes to SCSI", kIDEFull, DUIVMDeviceTypeHardDisk, true},
        {"memory", kMixed, DUIVMDeviceTypeMemory, false},
        {"printers", kMixed, DUIVMDeviceTypePrinters, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DUIVMDevices *devices = Other("add" + std::to_string(n++), c.cfg)->devices();
        ASSERT_NE(nullptr, devices);
        EXPECT_EQ(c.may, devices->canAddDevice(c.type));
        EXPECT_EQ(c.may, devices->warningsForDevice(c.type) == nullptr);
    }
    TearDownOthers();

    OpenWith(kMixed);
    vm->incrementCuiBusyCount();
    EXPECT_FALSE(list->canAddDevice(DUIVMDeviceTypeNIC)) << "busy";
    vm->decrementCuiBusyCount();
    EXPECT_TRUE(list->canAddDevice(DUIVMDeviceTypeNIC));
    PowerOn();
    EXPECT_FALSE(list->canAddDevice(DUIVMDeviceTypeNIC));
    EXPECT_EQ(nullptr, list->addDevice(DUIVMDeviceTypeNIC));
    EXPECT_EQ("These settings cannot be changed until the virtual machine is powered off.",
              TextOrNil(list->warningsForDevice(DUIVMDeviceTypeNIC)));
    vm->setPowerState(3, false);
    ASSERT_TRUE(Reaches(3));
    EXPECT_EQ(0u, TextOrNil(list->warningsForDevice(DUIVMDeviceTypeNIC))
                      .find("These settings cannot be changed until the virtual machine is "
                            "powered off. To make these changes, first resume"));
}

// Each addable kind is added, saved under its own keys, and removed again, as the ".rux"
// shows; the list holds one pending device at a time.
TEST_F(DuiVMDevicesTest, EveryAddableKindIsAddedAndRemoved)
{
    OpenWith("virtualHW.version = \"7\"\n");
    size_t start = list->count();
    const struct {
        int type;
        const char *key;
        const char *presence;
        std::function<void(DUIVMDeviceProxy *)> save;
    } kinds[] = {
        {DUIVMDeviceTypeNIC, "ethernet0", "ethernet0.present", nullptr},
        {DUIVMDeviceTypeSound, "sound", "sound.present", nullptr},
        {DUIVMDeviceTypeUSBController, "usb", "usb.present", nullptr},
        {DUIVMDeviceTypeCDROM, "ide0:1", "ide0:1.present", nullptr},
        {DUIVMDeviceTypeFloppy, "floppy1", "floppy1.present",
         [this](DUIVMDeviceProxy *item) {
             home.dir().write("Virtual Machines/vm1.ombrixvm/new.flp", "x");
             static_cast<DUIVMDeviceFloppyProxy *>(item)->setFileBackend(String("new.flp"));
         }},
        {DUIVMDeviceTypeSerial, "serial0", "serial0.present",
         [](DUIVMDeviceProxy *item) {
             static_cast<DUIVMDeviceSerialProxy *>(item)->setFileBackend(String("out.txt"));
         }},
        {DUIVMDeviceTypeParallel, "parallel0", "parallel0.present",
         [](DUIVMDeviceProxy *item) {
             static_cast<DUIVMDeviceParallelProxy *>(item)->setFileBackend(String("p.txt"));
         }},
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.key);
        ASSERT_TRUE(list->canAddDevice(kind.type));
        DUIVMDeviceProxy *item = list->addDevice(kind.type);
        ASSERT_NE(nullptr, item);
        item->retain();
        EXPECT_EQ(kind.key, TextOrNil(item->key()));
        EXPECT_EQ(item, list->pendingNewDevice());
        EXPECT_EQ(item, list->deviceForKey(item->key()));
        EXPECT_EQ(nullptr, list->addDevice(DUIVMDeviceTypeNIC)) << "one pending at a time";
        EXPECT_FALSE(list->canAddDevice(DUIVMDeviceTypeNIC));
        EXPECT_TRUE(list->isCountValid());
        if (kind.save) {
            kind.save(item);
        }
        ASSERT_TRUE(RuxHas(kind.presence, "TRUE")) << Rux()[kind.presence];
        ASSERT_TRUE(RunUntil([&] { return list->pendingNewDevice() == nullptr; }));
        ASSERT_TRUE(RunUntil([&] { return list->deviceForKey(String(kind.key)) == item; }))
            << "the saved device keeps its item through the reload";

        list->removeDevice(item);
        EXPECT_EQ(item, listener.removing);
        EXPECT_EQ(nullptr, list->deviceForKey(String(kind.key)));
        EXPECT_TRUE(list->isCountValid());
        ASSERT_TRUE(RuxHas(kind.presence, "")) << "the removal is saved";
        item->release();
    }
    ASSERT_TRUE(RunUntil([&] { return list->count() == start; }));
}

// A device added and never saved is dropped without a save; a stored one whose removal the
// running VM refuses is logged and comes back.
TEST_F(DuiVMDevicesTest, RemovingAnUnsavedDeviceAndARefusedRemoval)
{
    OpenWith(kMixed, {"ombrix.test.cfgRefuse=msg.test.refused,msg.test.refused"});
    int generation = Generation();
    DUIVMDeviceProxy *floppy = list->addDevice(DUIVMDeviceTypeParallel);
    ASSERT_NE(nullptr, floppy);
    ASSERT_TRUE(floppy->isNew());
    list->removeDevice(floppy);
    EXPECT_EQ(nullptr, list->pendingNewDevice());
    EXPECT_EQ(nullptr, list->deviceForKey(String("parallel0")));
    EXPECT_EQ(generation, Generation());
    EXPECT_TRUE(list->canAddDevice(DUIVMDeviceTypeParallel));

    // The stand-in refuses the configuration requests of a running VM.
    PowerOn();
    ombrix::test::LogCapture log;
    DUIVMDeviceProxy *serial = list->deviceForKey(String("serial0"));
    ASSERT_NE(nullptr, serial);
    list->removeDevice(serial);
    EXPECT_EQ(nullptr, list->deviceForKey(String("serial0")));
    ASSERT_TRUE(RunUntil([&] { return list->deviceForKey(String("serial0")) != nullptr; }))
        << log.text();
    EXPECT_TRUE(log.contains("the removal of serial0 was not saved")) << log.text();
    EXPECT_EQ("TRUE", Rux()["serial0.present"]);
    EXPECT_TRUE(list->isCountValid());
}

// A new disk moved from the IDE bus to the SCSI bus takes its new key at its old place.
TEST_F(DuiVMDevicesTest, ADiskMovedToAnotherBusKeepsItsPlace)
{
    OpenWith(kSettingsDevices);
    DUISetAutocommitDisabled(true);
    auto *disk = static_cast<DUIVMDeviceHardDiskProxy *>(list->addDevice(DUIVMDeviceTypeHardDisk));
    ASSERT_NE(nullptr, disk);
    std::vector<std::string> before = RemovableKeys();
    std::string oldKey = TextOrNil(disk->key());
    disk->setBusType(DUIVMHardDiskBusSCSI);
    std::string newKey = TextOrNil(disk->key());
    DUISetAutocommitDisabled(false);
    ASSERT_NE(oldKey, newKey);
    EXPECT_EQ(0u, newKey.rfind("scsi", 0)) << newKey;
    std::vector<std::string> after = RemovableKeys();
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); i++) {
        EXPECT_EQ(before[i] == oldKey ? newKey : before[i], after[i]) << i;
    }
    EXPECT_EQ(disk, list->deviceForKey(String(newKey)));
    EXPECT_EQ(nullptr, list->deviceForKey(String(oldKey)));
    EXPECT_TRUE(list->isCountValid());
    list->removeDevice(disk);
}

// A disk added beside stored SCSI disks goes on their bus, though the guest's default is IDE
// and an IDE place is free.
TEST_F(DuiVMDevicesTest, ADiskAddedBesideSCSIDisksGoesOnSCSI)
{
    OpenWith(kMixed);
    DUISetAutocommitDisabled(true);
    auto *disk = static_cast<DUIVMDeviceHardDiskProxy *>(list->addDevice(DUIVMDeviceTypeHardDisk));
    ASSERT_NE(nullptr, disk);
    EXPECT_EQ(DUIVMHardDiskBusSCSI, disk->busType());
    EXPECT_EQ("scsi0:2", TextOrNil(disk->key()));
    DUISetAutocommitDisabled(false);
    list->removeDevice(disk);
}

// The stored disks' files, each query answered once with the whole set even when queries
// overlap; a VM whose only other disk is new answers at once.
TEST_F(DuiVMDevicesTest, DisksInUseWithOverlappingQueries)
{
    OpenWith(kMixed);
    auto *answers = new DiskAnswers;
    SEL inUse = sel_registerName("inUse:");
    list->VMDKsInUseByVMWithTarget(answers, inUse);
    list->VMDKsInUseByVMWithTarget(answers, inUse);
    ASSERT_TRUE(RunUntil([&] { return answers->answers.size() >= 2; }));
    Keys expected;
    for (const char *disk : {"vm1.vmdk", "s0.vmdk", "s1.vmdk"}) {
        expected.insert(Folder() + "/" + disk);
    }
    // A third query is answered after any late answer of the first two.
    list->VMDKsInUseByVMWithTarget(answers, inUse);
    ASSERT_TRUE(RunUntil([&] { return answers->answers.size() >= 3; }));
    EXPECT_EQ(3u, answers->answers.size()) << "one answer per query";
    for (const Keys &answer : answers->answers) {
        EXPECT_EQ(expected, answer);
    }
    answers->release();

    DUIVM *other = Other("bare", "");
    DUIVMDevices *bare = other->devices();
    bare->removeDevice(bare->deviceForKey(String("ide0:0")));
    ASSERT_EQ(0, bare->devicesOfType(DUIVMDeviceTypeHardDisk)->count());
    DUISetAutocommitDisabled(true);
    ASSERT_NE(nullptr, bare->addDevice(DUIVMDeviceTypeHardDisk));
    DUISetAutocommitDisabled(false);
    auto *early = new DiskAnswers;
    bare->VMDKsInUseByVMWithTarget(early, inUse);
    ASSERT_EQ(1u, early->answers.size()) << "at once";
    EXPECT_TRUE(early->answers[0].empty());
    early->release();
}

// Once the VM object is gone the VM has no device list.
TEST_F(DuiVMDevicesTest, NoListOnceTheVMHasGone)
{
    OpenWith(kMixed);
    delete vm->adaptedVM();
    EXPECT_EQ(nullptr, vm->devices());
}

}  // namespace
