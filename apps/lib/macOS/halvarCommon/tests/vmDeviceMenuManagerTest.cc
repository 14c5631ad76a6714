// The device menus of a VM the host services manage, read from its ".rux": each device's
// submenu by its kind and backing, the network items by attachment, the USB and Shared Folders
// submenus, and represented objects turned back into the VM's items (or nil for what this
// manager never makes).
#include <string>
#include <vector>

#include "appKitImage.h"
#include "duiHostMgr.h"
#include "duiVMDeviceNICProxy.h"
#include "duiVMDevices.h"
#include "duiVMSharedFolders.h"
#include "duiVMUSBDevices.h"
#include "foundationText.h"
#include "logLineCapture.h"
#include "nsTextOrNil.h"
#include "vmDeviceMenuManager.h"
#include "vmDocumentHome.h"

using ns::String;
using ombrix::test::TextOrNil;

namespace {

// One line per item: "-" for a separator, else the title, its action, "*" when checked and
// its represented object.
std::string Dump(NSMenu *menu)
{
    // A device can have no menu at all, as the ThinPrint serial port does, and that reads
    // "(none)". A menu that exists but holds no items gives an empty string, so the two cases stay
    // apart in a failed comparison.
    if (menu == nullptr) {
        return "(none)";
    }
    std::string text;
    for (NSMenuItem *item : menu->itemArray()) {
        // A separator ends its line here, so a title, action or object on it would not show in the
        // dump.
        if (item->isSeparatorItem()) {
            text += "-\n";
            continue;
        }
        text += item->title();
        // An item without an action prints empty brackets, as in "Title []", since sel_getName is
        // asked only for a selector that is set.
        text += std::string(" [") + (item->action() ? sel_getName(item->action()) : "") + "]";
        // Only state 1 earns the star; another value than 0 or 1 would read like an unchecked
        // item.
        text += item->state() == 1 ? " *" : "";
        // The cast drops represented objects that are not strings as well as missing ones. The
        // line then ends after the brackets, as "Shared Folders: Off [noOpSelector:]" does in a
        // test below.
        if (auto *object = dynamic_cast<NSString *>(item->representedObject())) {
            text += " " + object->UTF8String();
        }
        text += "\n";
    }
    return text;
}

// A CD/DVD drive not connected at power on, a floppy drive with an image, a serial port on
// ThinPrint, network adapters bridged to en1, on a private network (5), on a switch (7) and
// bridged to a custom interface without name; and the bundle's disk ide0:0.
const char kDevices[] = "ide1:0.present = \"TRUE\"\n"
                        "ide1:0.deviceType = \"cdrom-image\"\n"
                        "ide1:0.fileName = \"disc.iso\"\n"
                        "ide1:0.startConnected = \"FALSE\"\n"
                        "floppy0.present = \"TRUE\"\n"
                        "floppy0.fileType = \"file\"\n"
                        "floppy0.fileName = \"f.flp\"\n"
                        "serial0.present = \"TRUE\"\n"
                        "serial0.fileType = \"thinprint\"\n"
                        "ethernet0.present = \"TRUE\"\n"
                        "ethernet0.connectionType = \"custom\"\n"
                        "ethernet0.bsdName = \"en1\"\n"
                        "ethernet0.displayName = \"en1\"\n"
                        "ethernet1.present = \"TRUE\"\n"
                        "ethernet1.connectionType = \"pvn\"\n"
                        "ethernet2.present = \"TRUE\"\n"
                        "ethernet2.connectionType = \"dvs\"\n"
                        "ethernet3.present = \"TRUE\"\n"
                        "ethernet3.connectionType = \"custom\"\n";

class VMDeviceMenuManagerTest : public VMDocumentTest {
protected:
    void SetUp() override
    {
        VMDocumentTest::SetUp();
        // The host manager has to be in place before StartDocument, so that the document's VM is
        // opened through it and not through the one the base fixture set up.
        hostMgr = (new DUIHostMgr)->init();
        cui::SetHostMgr(hostMgr->adaptedHostMgr());
        // SetUp runs on the finished object, so the virtual call reaches a derived fixture's
        // ExtraConfig. Its lines follow the devices, which is why each line of kDevices ends with
        // a newline.
        StartDocument("vm1", {}, kDevices + ExtraConfig());
        // The tests read vm right after this, and the VM model is there only once the open has
        // completed.
        CompleteOpen(document);
        manager = (new VMDeviceMenuManager)->initWithDocument(document);
    }
    void BeforeHomeTearDown() override
    {
        // The teardown undoes SetUp in reverse: the menu manager goes first, then the base
        // fixture's host manager is put back, and only then is hostMgr released. Releasing it
        // earlier would leave cui pointing at the adapted manager of a released object.
        NSRelease(manager);
        cui::SetHostMgr(hosts.get());
        NSRelease(hostMgr);
    }
    // Further ".rux" lines for a derived fixture, read once during SetUp; a value that changes
    // later has no effect.
    virtual std::string ExtraConfig() { return ""; }
    NSMenu *MenuOf(const char *key)
    {
        return manager->menuForDevice(vm->devices()->deviceForKey(String(key)));
    }

    DUIHostMgr *hostMgr = nullptr;
    VMDeviceMenuManager *manager = nullptr;
};

std::string ParentOf(const std::string &path)
{
    // Cuts at the last slash: "/tmp/h/papers/note.txt" gives "/tmp/h/papers". A path without a
    // slash comes back whole, because rfind then returns npos.
    return path.substr(0, path.rfind('/'));
}

// Shared folders on, with one custom folder.
class VMDeviceMenuManagerSharingTest : public VMDeviceMenuManagerTest {
protected:
    std::string ExtraConfig() override
    {
        // The shared host path is a folder on the disk: writing note.txt makes a file in "papers",
        // and ParentOf takes the folder from the path that write returns. With maxNum 1, the
        // single folder has to use index 0.
        return "isolation.tools.hgfs.disable = \"FALSE\"\n"
               "sharedFolder.maxNum = \"1\"\n"
               "sharedFolder0.present = \"TRUE\"\n"
               "sharedFolder0.enabled = \"TRUE\"\n"
               "sharedFolder0.readAccess = \"TRUE\"\n"
               "sharedFolder0.writeAccess = \"TRUE\"\n"
               "sharedFolder0.hostPath = \"" +
               ParentOf(home.dir().write("papers/note.txt", "")) +
               "\"\n"
               "sharedFolder0.guestName = \"Papers\"\n"
               "sharedFolder0.expiration = \"never\"\n";
    }
};

}  // namespace

TEST_F(VMDeviceMenuManagerTest, EachDeviceGetsTheItemsOfItsKind)
{
    // ethernet2's switch is not read from a ".rux"; it is set on the item.
    auto *nic =
        static_cast<DUIVMDeviceNICProxy *>(vm->devices()->deviceForKey(String("ethernet2")));
    // Without this the adapter would have only its "dvs" type from the file, and the menu would
    // not be tested for an adapter that sits on a given switch. The assertion after it stops the
    // test if the item does not take the value.
    nic->setHostIF(7);
    ASSERT_EQ(nic->hostIF(), 7);
    // The VM is not powered on here, so the headings go with the connect-at-power-on setting:
    // ide1:0 has startConnected "FALSE" and reads Disconnected, while the devices without such an
    // entry read Connected. Adapter titles count from one and leave out the first number, so
    // ethernet0 is "Network Adapter" and ethernet1 is "Network Adapter 2". The extra network item
    // depends on the attachment: a bridge adds "Bridged (en1)", or "Bridged (Custom)" when no name
    // is stored, and a private network or switch adds "Custom". In each network menu one item is
    // checked.
    const struct {
        const char *key;
        std::string menu;
    } cases[] = {
        {"ide1:0",
         "CD/DVD: Disconnected [noOpSelector:] device/ide1:0\n"
         "Connect CD/DVD [toggleRemovableDevice:] device/ide1:0\n"
         "-\n"
         "Choose Disk Image... [browseForFile:] device/ide1:0\n"
         "Using Disk Image (disc.iso) [noOpSelector:] * device/ide1:0\n"
         "-\n"
         "Use Physical Disk Drive [usePhysicalBackend:] device/ide1:0\n"
         "-\n"
         "CD/DVD Settings... [showDeviceSettings:] device/ide1:0\n"},
        {"floppy0",
         "Floppy: Connected [noOpSelector:] device/floppy0\n"
         "Disconnect Floppy [toggleRemovableDevice:] device/floppy0\n"
         "-\n"
         "Choose Floppy Image... [browseForFile:] device/floppy0\n"
         "Using Floppy Image (f.flp) [noOpSelector:] * device/floppy0\n"
         "-\n"
         "Floppy Settings... [showDeviceSettings:] device/floppy0\n"},
        {"serial0", "(none)"},  // ThinPrint
        {"ethernet0",
         "Network Adapter: Connected [noOpSelector:] device/ethernet0\n"
         "Disconnect Network Adapter [toggleRemovableDevice:] device/ethernet0\n"
         "-\n"
         "NAT [useNATBackend:] device/ethernet0\n"
         "Bridged (Autodetect) [useBridgedBackend:] device/ethernet0\n"
         "Bridged (en1) [useCustomZIRizBackend:] * device/ethernet0\n"
         "Host-only [useHostOnlyBackend:] device/ethernet0\n"
         "-\n"
         "Network Adapter Settings... [showDeviceSettings:] device/ethernet0\n"},
        {"ethernet1",
         "Network Adapter 2: Connected [noOpSelector:] device/ethernet1\n"
         "Disconnect Network Adapter 2 [toggleRemovableDevice:] device/ethernet1\n"
         "-\n"
         "NAT [useNATBackend:] device/ethernet1\n"
         "Bridged (Autodetect) [useBridgedBackend:] device/ethernet1\n"
         "Host-only [useHostOnlyBackend:] device/ethernet1\n"
         "Custom [useCustomNICBackend:] * device/ethernet1\n"
         "-\n"
         "Network Adapter 2 Settings... [showDeviceSettings:] device/ethernet1\n"},
        {"ethernet2",
         "Network Adapter 3: Connected [noOpSelector:] device/ethernet2\n"
         "Disconnect Network Adapter 3 [toggleRemovableDevice:] device/ethernet2\n"
         "-\n"
         "NAT [useNATBackend:] device/ethernet2\n"
         "Bridged (Autodetect) [useBridgedBackend:] device/ethernet2\n"
         "Host-only [useHostOnlyBackend:] device/ethernet2\n"
         "Custom [useCustomNICBackend:] * device/ethernet2\n"
         "-\n"
         "Network Adapter 3 Settings... [showDeviceSettings:] device/ethernet2\n"},
        {"ethernet3",
         "Network Adapter 4: Connected [noOpSelector:] device/ethernet3\n"
         "Disconnect Network Adapter 4 [toggleRemovableDevice:] device/ethernet3\n"
         "-\n"
         "NAT [useNATBackend:] device/ethernet3\n"
         "Bridged (Autodetect) [useBridgedBackend:] device/ethernet3\n"
         "Bridged (Custom) [useCustomZIRizBackend:] * device/ethernet3\n"
         "Host-only [useHostOnlyBackend:] device/ethernet3\n"
         "-\n"
         "Network Adapter 4 Settings... [showDeviceSettings:] device/ethernet3\n"},
        {"ide0:0", "Hard Disk Settings... [showDeviceSettings:] device/ide0:0\n"},
    };
    for (const auto &c : cases) {
        // Comparing whole dumps pins the order, the separators and the check marks together; the
        // key names the device whose menu differs.
        EXPECT_EQ(Dump(MenuOf(c.key)), c.menu) << c.key;
    }
}

TEST_F(VMDeviceMenuManagerTest, WithoutUSBDevicesAndSharedFoldersOff)
{
    // The null USB menu below follows from this VM having no USB devices, so the count is settled
    // first.
    ASSERT_EQ(vm->usbDevices()->count(), 0u);
    EXPECT_EQ(manager->usbMenu(), nullptr);
    // The top-level items come back as a list and not as a menu, so their titles are compared here
    // and only one submenu is dumped further down.
    std::vector<NSMenuItem *> items = manager->deviceMenuItems();
    std::vector<std::string> titles;
    for (NSMenuItem *item : items) {
        titles.push_back(item->title());
    }
    // In the VM's device order; the serial port on ThinPrint has no item; the Shared Folders
    // item comes last.
    EXPECT_EQ(titles, (std::vector<std::string>{"CD/DVD", "Floppy", "Hard Disk", "Network Adapter",
                                                "Network Adapter 2", "Network Adapter 3",
                                                "Network Adapter 4", "Shared Folders"}));
    // With sharing on, the heading, the toggle's title and the folder items would differ, so the
    // expected text holds only for this state.
    ASSERT_FALSE(vm->sharedFolders()->alwaysConnected());
    // Only the settings item carries a represented object. Its key is read from the VM's shared
    // folders item, so the test does not depend on how that key is formed.
    EXPECT_EQ(Dump(items.back()->submenu()),
              "Shared Folders: Off [noOpSelector:]\n"
              "Turn Shared Folders On [toggleSharedFoldersEnabled:]\n"
              "-\n"
              "Open Shared Folders Settings... [showDeviceSettings:] sharedFolders/" +
                  TextOrNil(vm->sharedFolders()->key()) + "\n");
}

TEST_F(VMDeviceMenuManagerTest, RepresentedObjectsNameTheVMItems)
{
    for (DUIVMDeviceProxy *device : vm->devices()->objectEnumerator()) {
        // The round trip has to end at the very same object, as the comparison is between
        // pointers. A string such as "device/ide0:0" therefore has to split back into the kind
        // "device" and the key "ide0:0", with the colon left in the key.
        NSString *object = manager->representedObjectForVMItem(device);
        EXPECT_EQ(TextOrNil(object), "device/" + TextOrNil(device->key()));
        EXPECT_EQ(manager->vmItemForRepresentedObject(object), device) << TextOrNil(object);
    }
    EXPECT_EQ(manager->vmItemForRepresentedObject(
                  manager->representedObjectForVMItem(vm->sharedFolders())),
              vm->sharedFolders());
    // No item gives no string, and the last check of this test shows the way back: no string gives
    // no item.
    EXPECT_EQ(manager->representedObjectForVMItem(nullptr), nullptr);

    // Capturing starts after the valid round trips, so their output cannot enter the counts below.
    ombrix::test::LogLineCapture log;
    // The log line tells two failures apart. A string without a slash ("device"), with an unknown
    // kind ("x/y") or with an empty kind ("/ide0:0") is malformed and logs one line. A known kind
    // whose key finds nothing, such as "usbDevice/999" or "device/" with its empty key, returns
    // null and logs nothing.
    const struct {
        const char *object;
        bool logged;
    } bad[] = {
        {"device", true}, {"x/y", true}, {"device/", false}, {"usbDevice/999", false},
        {"sharedFolder/nope", false}, {"/ide0:0", true}, {"", true},
    };
    for (const auto &b : bad) {
        // Each case counts its own lines only; without the clear, the second logged case would
        // find two.
        log.lines().clear();
        EXPECT_EQ(manager->vmItemForRepresentedObject(String(b.object)), nullptr) << b.object;
        EXPECT_EQ(log.lines().size(), b.logged ? 1u : 0u) << b.object;
        // The count above is a non-fatal check, so the first line is read only when there is one.
        if (b.logged && !log.lines().empty()) {
            EXPECT_EQ(log.lines()[0],
                      std::string("-[VMDeviceMenuManager vmItemForRepresentedObject:]: Error, "
                                  "invalid object type and key for VMItem. ") +
                          b.object + "\n");
        }
    }
    // An object that is not a string, here a number, is refused as well; only the result is
    // checked, not the log.
    EXPECT_EQ(manager->vmItemForRepresentedObject(NSNumber::numberWithInt(1)), nullptr);
    EXPECT_EQ(manager->vmItemForRepresentedObject(nullptr), nullptr);
}

TEST_F(VMDeviceMenuManagerSharingTest, ACustomFolderGetsItsItemWithAFolderIcon)
{
    // Turning sharing on in the ".rux" is what gives the submenu its folder items, so the test
    // stops here if the setting was not read.
    ASSERT_TRUE(vm->sharedFolders()->alwaysConnected());
    NSMenu *menu = manager->deviceMenuItems().back()->submenu();
    ASSERT_NE(menu, nullptr);
    const std::string dump = Dump(menu);
    // The match ends at the slash because the folder's key is not part of what is tested.
    EXPECT_NE(dump.find("Papers [showSharedFolderInGuest:] sharedFolder/"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("Add Shared Folder... [addSharedFolder:]"), std::string::npos) << dump;
    for (NSMenuItem *item : menu->itemArray()) {
        // The loop passes over items with another action. That a folder item exists at all was
        // checked through the dump, so the loop cannot pass for want of one unnoticed.
        if (item->action() == sel_registerName("showSharedFolderInGuest:")) {
            // A missing image has to stop the test before the size is read through it.
            ASSERT_NE(item->image(), nullptr);
            EXPECT_EQ(item->image()->size().width, 16);
            EXPECT_EQ(item->image()->size().height, 16);
        }
    }
}
