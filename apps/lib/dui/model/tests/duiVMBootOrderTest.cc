// The startup-device item: moving an entry to the front of the boot order, finding the
// device that boots first, and what a change writes to the ".rux".
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cuiVMEditableBootOrder.h"
#include "duiSettingsFixture.h"
#include "duiVMBootOrder.h"
#include "duiVMDevices.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDeviceHardDiskProxy.h"
#include "duiVMDeviceNICProxy.h"
#include "foundationText.h"

using ns::String;

namespace {

using ombrix::test::RuxDiff;
using ombrix::test::SettingsTest;

// A boot order written as the configuration holds it ("HDD,CDROM,ethernet0").
NSArray *Order(const std::string &text)
{
    // The text is parsed into the model's order first and then turned into the face's array, so a
    // row exercises both steps. The table tests use this for non-empty text only and pass an empty
    // array themselves for "".
    return DUIVMBootOrderFromModel(cui::ParseBootOrder(utf::string(text.c_str())));
}

// The way back from Order(): face array to model order to text, so whole orders can be compared as
// one string. The characters are copied into the returned std::string before the joined temporary
// goes away.
std::string Text(NSArray *order)
{
    return cui::JoinBootOrder(DUIVMBootOrderToModel(order)).c_str();
}

NSArray *Keys(const std::vector<std::string> &keys)
{
    // No keys give an empty array rather than null, which is how the rows without a disk order
    // reach the lookup.
    NSMutableArray *array = NSMutableArray::array();
    for (const std::string &key : keys) {
        array->addObject(NSString::stringWithUTF8String(key.c_str()));
    }
    return array;
}

TEST(DuiVMBootOrderFaceTest, EntriesCarryTheTypeAndOnlyAnAdapterANameBothWays)
{
    // The arrays and strings made below are autoreleased, so the pool has to be declared first and
    // outlive their use.
    NSAutoreleasePool pool;
    NSArray *order = Order("HDD,CDROM,FLOPPY,ethernet1");
    ASSERT_EQ(4, order->count());
    const char *types[] = {"HDD", "CDROM", "FLOPPY", "ETHERNET"};
    for (CFIndex i = 0; i < 4; i++) {
        auto *entry = dynamic_cast<NSDictionary *>(order->objectAtIndex(i));
        ASSERT_NE(nullptr, entry);
        auto *type = dynamic_cast<NSString *>(entry->objectForKey(DUIVMBootOrderType));
        ASSERT_NE(nullptr, type);
        EXPECT_EQ(types[i], type->UTF8String());
        // An adapter's entry holds two values, its type and its name; the other entries hold the
        // type alone. Here only index 3, "ethernet1", is an adapter.
        EXPECT_EQ(i == 3 ? 2 : 1, entry->count()) << types[i];
    }
    EXPECT_EQ("HDD,CDROM,FLOPPY,ethernet1", Text(order));
}

TEST(DuiVMBootOrderFaceTest, TheChosenEntryMovesToTheFront)
{
    NSAutoreleasePool pool;
    // A row gives the chosen type, an adapter name or nullptr, and the order before and after.
    // With HDD chosen on "CDROM,HDD,FLOPPY,HDD" both old HDD entries go and one is put in front,
    // giving "HDD,CDROM,FLOPPY". A type that was not in the order yet, such as FLOPPY on
    // "HDD,CDROM", is simply added at the front.
    struct Case {
        const char *type;
        const char *name;
        const char *before;
        const char *after;
    } cases[] = {
        {"CDROM", nullptr, "HDD,CDROM,ethernet0", "CDROM,HDD,ethernet0"},
        // Other adapters keep their places; the same adapter is not doubled.
        {"ETHERNET", "ethernet1", "ethernet0,HDD", "ethernet1,ethernet0,HDD"},
        {"ETHERNET", "ethernet0", "ethernet1,ethernet0,HDD", "ethernet0,ethernet1,HDD"},
        {"HDD", nullptr, "CDROM,HDD,FLOPPY,HDD", "HDD,CDROM,FLOPPY"},
        {"FLOPPY", nullptr, "HDD,CDROM", "FLOPPY,HDD,CDROM"},
        // A lone entry is replaced, not kept.
        {"FLOPPY", nullptr, "HDD", "FLOPPY"},
        {"HDD", nullptr, "", "HDD"},
    };
    for (const Case &c : cases) {
        // The row with "" starts from an empty array made here, so it does not depend on how the
        // parser treats empty text.
        NSArray *before = c.before[0] != '\0' ? Order(c.before) : NSMutableArray::array();
        // An adapter is matched by its name as well as its type: choosing ethernet1 leaves
        // ethernet0 in the order, while choosing ethernet0 moves the existing entry.
        NSArray *after = DUIVMBootOrder::addDeviceOfType(String(c.type),
                                                         c.name ? String(c.name) : nullptr, before);
        EXPECT_EQ(c.after, Text(after)) << c.type << " on " << c.before;
    }
}

// A device set as the device list answers it: proxies by key and by type.
class FakeDevices : public NSObject {
public:
    // The lookups are answered through selectors registered in the class info, not through C++
    // virtual methods, so the names and type encodings here must match what the caller sends. In
    // "@@:@" the method returns an object and takes one object after self and the selector; "@@:i"
    // takes an int instead. arguments()[0] is that first real argument.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiBootOrderFakeDevices", &NSObject::Class(),
            {{"deviceForKey:", "@@:@",
              [](id self, NSInvocation &inv) {
                  auto *key = dynamic_cast<NSString *>(inv.arguments()[0].object);
                  // A key that is not a string is treated like an unknown one: both end at
                  // byKey.end() and answer null.
                  auto &byKey = static_cast<FakeDevices *>(self)->byKey;
                  auto found = key != nullptr ? byKey.find(key->UTF8String()) : byKey.end();
                  return NSArgument::Object(found != byKey.end() ? found->second : nullptr);
              }},
             {"devicesOfType:", "@@:i", [](id self, NSInvocation &inv) {
                  NSMutableArray *list = NSMutableArray::array();
                  // Items come back in the order they were added. The case without a disk order
                  // relies on this, since it expects the first disk added.
                  for (auto &[type, item] : static_cast<FakeDevices *>(self)->ordered) {
                      if (type == inv.arguments()[0].integer) {
                          list->addObject(item);
                      }
                  }
                  return NSArgument::Object(list);
              }}});
        return info;
    }
    // Gives instances the selectors registered above in place of those of the base class.
    const NSClassInfo &classInfo() const override { return Class(); }
    // Feeds both lookups, so a device can be found by key and by type. The pointers are kept
    // without a retain; the caller has to keep the items alive as long as the fake is used.
    void Add(int type, DUIVMItem *item)
    {
        byKey[item->key()->UTF8String()] = item;
        ordered.emplace_back(type, item);
    }

    std::map<std::string, DUIVMItem *> byKey;
    // A vector and not a map by type, because several devices share a type and their order counts.
    std::vector<std::pair<int, DUIVMItem *>> ordered;
};

class DuiVMBootOrderTest : public SettingsTest {
protected:
    template <typename T>
    T *Device(int type, const std::string &key)
    {
        // The same text is passed for two arguments, so a device made here can be looked up by the
        // key the test names. The new reference goes to the autorelease pool, and callers must not
        // release it.
        auto *item = Make<T>(vm, key, key, type, true);
        item->autorelease();
        return item;
    }
    // Each call makes a new item on the same VM. A test can therefore change the order through one
    // item and read it back through another that took no part in the change.
    DUIVMBootOrder *Item()
    {
        auto *item = new DUIVMBootOrder;
        item->initWithEditableFactory(vm);
        item->autorelease();
        return item;
    }
};

TEST_F(DuiVMBootOrderTest, TheStartupDeviceFollowsTheFirstEntryAndTheDiskOrder)
{
    Open();
    FakeDevices devices;
    auto *disk0 = Device<DUIVMDeviceHardDiskProxy>(DUIVMDeviceTypeHardDisk, "scsi0:0");
    auto *disk1 = Device<DUIVMDeviceHardDiskProxy>(DUIVMDeviceTypeHardDisk, "scsi0:1");
    auto *cdrom = Device<DUIVMDeviceCDROMProxy>(DUIVMDeviceTypeCDROM, "ide0:1");
    auto *nic = Device<DUIVMDeviceNICProxy>(DUIVMDeviceTypeNIC, "ethernet1");
    devices.Add(DUIVMDeviceTypeHardDisk, disk0);
    devices.Add(DUIVMDeviceTypeHardDisk, disk1);
    devices.Add(DUIVMDeviceTypeCDROM, cdrom);
    devices.Add(DUIVMDeviceTypeNIC, nic);
    // A list with no devices differs from a null list, and the table covers both; each must give
    // no startup device.
    FakeDevices none;
    struct Case {
        const char *bootOrder;
        std::vector<std::string> diskOrder;
        // The list is passed as a plain object, so the table can hold the fake, the empty fake or
        // null.
        id devices;
        DUIVMItem *startup;
    } cases[] = {
        {"HDD,CDROM", {"scsi0:1", "scsi0:0"}, &devices, disk1},
        {"HDD", {}, &devices, disk0},
        {"HDD", {"scsi9:9"}, &devices, nullptr},
        {"CDROM,HDD", {}, &devices, cdrom},
        {"FLOPPY,HDD", {}, &devices, nullptr},
        {"ethernet1,HDD", {}, &devices, nic},
        {"ethernet7", {}, &devices, nullptr},
        {"HDD", {}, &none, nullptr},
        {"HDD", {}, nullptr, nullptr},
        // An empty boot order names no first device, whatever the disk order holds.
        {"", {"scsi0:1"}, &devices, nullptr},
        {"", {}, &devices, nullptr},
    };
    for (const Case &c : cases) {
        NSArray *order = c.bootOrder[0] != '\0' ? Order(c.bootOrder) : NSMutableArray::array();
        // The result is compared by pointer: it must be the very item in the list. For "HDD,CDROM"
        // with the disk order "scsi0:1,scsi0:0" the first entry asks for a disk and the first disk
        // key picks disk1. With no disk order the first listed disk, disk0, is taken. An unknown
        // key "scsi9:9" gives null and does not fall back to disk0, and "FLOPPY,HDD" gives null
        // instead of going on to the disk.
        EXPECT_EQ(c.startup, DUIVMBootOrderStartupDevice(order, Keys(c.diskOrder), c.devices))
            << c.bootOrder << " / " << c.diskOrder.size();
    }
}

TEST_F(DuiVMBootOrderTest, SettingTheStartupDeviceWritesBothOrdersInOneSave)
{
    struct Case {
        const char *bootOrder;
        const char *diskOrder;
        int type;
        const char *key;
        const char *savedBootOrder;
        const char *savedDiskOrder;
    } cases[] = {
        {"HDD,CDROM,ethernet0", "", DUIVMDeviceTypeCDROM, "ide0:1", "CDROM,HDD,ethernet0", ""},
        {"ethernet0,HDD", "", DUIVMDeviceTypeNIC, "ethernet1", "ethernet1,ethernet0,HDD", ""},
        // One other disk in the order: the chosen disk replaces it.
        {"CDROM,HDD", "ide0:0", DUIVMDeviceTypeHardDisk, "scsi0:0", "HDD,CDROM", "scsi0:0"},
        {"CDROM,HDD", "ide0:0,scsi0:1,scsi0:0", DUIVMDeviceTypeHardDisk, "scsi0:0", "HDD,CDROM",
         "scsi0:0,ide0:0,scsi0:1"},
        {"HDD", "", DUIVMDeviceTypeFloppy, "floppy0", "FLOPPY", ""},
    };
    int opened = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.savedBootOrder);
        std::string lines = std::string(ombrix::test::kSettingsDevices) + "bios.bootOrder = \"" +
                            c.bootOrder + "\"\n";
        // The line is left out when the row has no disk order, so the configuration starts without
        // the key instead of with an empty value.
        if (c.diskOrder[0] != '\0') {
            lines += std::string("bios.hddOrder = \"") + c.diskOrder + "\"\n";
        }
        // Each row opens under its own name, "vm1", "vm2" and so on, so what one row saved is not
        // the starting point of the next.
        Open(lines, {}, "vm" + std::to_string(++opened));
        DUIVMBootOrder *item = Item();
        DUIVMItem *device = nullptr;
        // Device() needs the proxy class at compile time, so the row's type has to be mapped to a
        // class here. The default branch serves the floppy row; a row of another type needs its
        // own case.
        switch (c.type) {
            case DUIVMDeviceTypeCDROM:
                device = Device<DUIVMDeviceCDROMProxy>(c.type, c.key);
                break;
            case DUIVMDeviceTypeNIC:
                device = Device<DUIVMDeviceNICProxy>(c.type, c.key);
                break;
            case DUIVMDeviceTypeHardDisk:
                device = Device<DUIVMDeviceHardDiskProxy>(c.type, c.key);
                break;
            default:
                device = Device<DUIVMDeviceFloppyProxy>(c.type, c.key);
        }
        // Read before the change, so that the comparison below counts only the saves made by
        // setStartupDevice(). A rise of exactly one shows that both orders went out together.
        int generation = Generation();
        RuxDiff diff = Saved(item, [&] { item->setStartupDevice(device); });
        EXPECT_EQ(generation + 1, Generation()) << "one save";
        // The boot order changes in every row, so its key is always expected. The disk order's key
        // is expected only where the row's value changes, as from "ide0:0" to "scsi0:0"; a key
        // rewritten without need would show up in the diff.
        std::set<std::string> keys = {"bios.bootOrder"};
        if (std::string(c.diskOrder) != c.savedDiskOrder) {
            keys.insert("bios.hddOrder");
        }
        EXPECT_EQ(keys, diff.Keys());
        EXPECT_EQ(c.savedBootOrder, Rux()["bios.bootOrder"]);
        EXPECT_EQ(c.savedDiskOrder, Rux()["bios.hddOrder"]);
        // Read through a new item, so this checks the order as the VM now holds it and not a value
        // kept by the item that made the change.
        EXPECT_EQ(c.savedBootOrder, Text(Item()->bootOrder()));
    }
}

// The VM's own device list answers the lookup: the startup device is its item.
TEST_F(DuiVMBootOrderTest, TheStartupDeviceIsAnItemOfTheVMsDeviceList)
{
    Open(std::string(ombrix::test::kSettingsDevices) + "bios.bootOrder = \"CDROM,HDD\"\n");
    DUIVMDevices *devices = vm->devices();
    ASSERT_NE(nullptr, devices);
    DUIVMItem *cdrom = devices->deviceForKey(NSString::stringWithUTF8String("ide0:1"));
    ASSERT_NE(nullptr, cdrom);
    // Pointer equality again: another object standing for the same drive would not pass.
    EXPECT_EQ(cdrom, vm->bootOrderItem()->startupDevice());
}

TEST_F(DuiVMBootOrderTest, ObserversHearTheStartupDeviceWhenTheEditableOpensAndCloses)
{
    Open(std::string(ombrix::test::kSettingsDevices) + "bios.bootOrder = \"HDD\"\n");
    DUIVMBootOrder *item = Item();
    struct Told : NSObject {
        void observeValueForKeyPath(const std::string &keyPath, id) override
        {
            // The comparison adds 1 for the watched key path and 0 for another one.
            heard += keyPath == "startupDevice";
        }
        int heard = 0;
    } told;
    item->addObserver(&told, "startupDevice");
    Saved(item, [&] { item->setStartupDevice(Device<DUIVMDeviceCDROMProxy>(2, "ide0:1")); });
    // At least once when it opened for the change and once when it closed after the save;
    // the reloads the save causes announce it again.
    EXPECT_GE(told.heard, 2);
    // The count is taken after the save has settled, so the next check sees only what the
    // reopening announces. The exact number up to here is left open.
    int heard = told.heard;
    item->editable();
    EXPECT_EQ(heard + 1, told.heard) << "opening again announces it";
    // The observer is a local object, so it has to be unregistered before the test returns.
    item->removeObserver(&told, "startupDevice");
}

TEST_F(DuiVMBootOrderTest, AMacGuestCannotChooseItsStartupDevice)
{
    struct Case {
        const char *guest;
        bool editable;
    } cases[] = {{"darwin10", false}, {"darwin-64", false}, {"ubuntu", true}};
    for (const Case &c : cases) {
        Open(std::string(ombrix::test::kSettingsDevices) + "guestOS = \"" + c.guest + "\"\n", {},
             c.guest);
        DUIVMBootOrder *item = Item();
        // The startup device and the boot order behind it must be locked or free together, or the
        // one could be changed by way of the other.
        EXPECT_EQ(c.editable, item->isEditableProperty("startupDevice")) << c.guest;
        EXPECT_EQ(c.editable, item->isEditableProperty("bootOrder")) << c.guest;
        // An editable item has no warning at all, which shows as "(nil)"; a locked one must give
        // the user the reason.
        EXPECT_EQ(c.editable ? "(nil)"
                             : "Setting startup device is not available for this virtual machine.",
                  TextOrNil(item->warnings()))
            << c.guest;
    }
}

}  // namespace
