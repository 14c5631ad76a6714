// The USB devices of a running VM as the VM process stand-in publishes them: the list by key,
// connecting and disconnecting through "alwaysConnected", proxies kept through rebuilds,
// family names and status-bar icons, and rebuilds from records that change or repeat.
#include <string>
#include <vector>

#include "cfLocale.h"
#include "duiSettingsFixture.h"
#include "duiVMUSBDevices.h"
#include "foundationNotificationCenter.h"

namespace {

using ombrix::test::CommitDelegate;
using Record = cui::VMDeviceMgr::USBDeviceEntry;

const std::vector<std::string> kUSB = {
    "ombrix.test.usb1=Stick:1-2:1024:0:connected:3:info",
    "ombrix.test.usb2=Camera:1-3:256:0:disconnected:0:info",
};

Record MakeRecord(const std::string &key, const std::string &name, unsigned family, bool on)
{
    Record r;
    r.nodePath = key.c_str();
    r.name = name.c_str();
    r.family = family;
    r.connected = on;
    return r;
}

// Counts the list's update notices.
class Updates : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiVMUSBDevicesTestUpdates", &NSObject::Class(),
                                      {{"updated:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<Updates *>(self)->count++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int count = 0;
};

class DuiVMUSBDevicesTest : public ombrix::test::SettingsTest {
protected:
    void TearDown() override
    {
        CFBundleSetMainBundleResourcesForTesting(nullptr);
        SettingsTest::TearDown();
    }
    size_t UsbLines(const std::string &start) { return LoggedStarting(bundle, start); }
    // The stand-in's USB lines, for failure messages.
    std::string UsbLog()
    {
        std::string text;
        for (const std::string &line : ReadLines(bundle.logPath)) {
            text += line.rfind("usb", 0) == 0 || line.find("USB") != std::string::npos ? line + "\n"
                                                                                       : "";
        }
        return text;
    }
    // Whether the VM's record of the device at index has that connection state.
    bool VMShows(size_t index, bool connected)
    {
        unsigned n = 0;
        auto records = vm->adaptedVM()->GetDeviceMgr()->GetUSBDevices(n);
        return index < records.size() && records[index].connected == connected;
    }
    static std::vector<std::string> Names(DUIVMUSBDevices *list)
    {
        std::vector<std::string> names;
        for (DUIVMUSBDeviceProxy *item : list->objectEnumerator()) {
            names.push_back(TextOrNil(item->name()));
        }
        return names;
    }
};

TEST_F(DuiVMUSBDevicesTest, FamilyNamesAndStatusBarIcons)
{
    const struct {
        unsigned family;
        const char *name;
    } families[] = {{0x10 | 0x400, "comm"},
                    {0x8000 | 0x10000, "bluetooth"},
                    {0x8000, "wireless"},
                    {0x40000, "pda"},
                    {0x8, "audio"},
                    {0x1 | 0x2 | 0x4 | 0x20000, ""},
                    {0, ""},
                    {0xffffffff, "audio"}};
    for (const auto &f : families) {
        EXPECT_EQ(std::string(f.name), DUIVMUSBFamilyName(f.family)) << std::hex << f.family;
    }
    // The bundle has the "-on" image of the hid family only.
    home.dir().write("resources/statusbar-usb-hid-on.png", "x");
    CFBundleSetMainBundleResourcesForTesting(home.dir().file("resources").c_str());
    const struct {
        unsigned family;
        const char *icon;
    } icons[] = {{0x20, "statusbar-usb-hid"}, {0x400, "statusbar-usb"}, {0, "statusbar-usb"}};
    for (const auto &i : icons) {
        auto *item = (new DUIVMUSBDeviceProxy)
                         ->initWithVM(nullptr, String("k"), String("n"), i.family, true);
        EXPECT_EQ(i.icon, TextOrNil(item->statusBarImageName())) << std::hex << i.family;
        item->release();
    }
}

// The devices the VM process publishes, connected and disconnected through "alwaysConnected";
// a rebuild after each change keeps the proxies and shows the new state.
TEST_F(DuiVMUSBDevicesTest, ConnectAndDisconnectThroughAlwaysConnected)
{
    Open(ombrix::test::kSettingsDevices, kUSB);
    PowerOn();
    DUIVMUSBDevices *list = vm->usbDevices();
    ASSERT_NE(nullptr, list);
    ASSERT_TRUE(RunUntil([&] { return list->count() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"Stick", "Camera"}), Names(list)) << "in key order";
    DUIVMUSBDeviceProxy *stick = list->usbDeviceAtIndex(0);
    DUIVMUSBDeviceProxy *camera = list->usbDeviceAtIndex(1);
    EXPECT_TRUE(stick->isConnected());
    EXPECT_FALSE(camera->alwaysConnected());
    EXPECT_EQ("storage", TextOrNil(stick->familyName()));
    EXPECT_EQ(stick, list->valueForKey(TextOrNil(stick->key())));
    EXPECT_EQ(1u, list->indexOfObject(camera));

    stick->setValueForKey(NSNumber::numberWithBool(false), "alwaysConnected");
    ASSERT_TRUE(RunUntil([&] { return Logged(bundle, "usb disconnectByPattern 1-2: OK"); }));
    ASSERT_TRUE(RunUntil([&] { return !list->usbDeviceAtIndex(0)->isConnected(); }));
    // The next toggle reads the state the VM shows.
    ASSERT_TRUE(RunUntil([&] { return VMShows(0, false); }));
    EXPECT_EQ(stick, list->usbDeviceAtIndex(0)) << "the same proxy after the rebuild";
    EXPECT_FALSE(stick->isDirty());

    // The state it already has: nothing is toggled, and the done selector still runs.
    size_t connects = UsbLines("usb connectByPattern 1-3");
    int dones = 0, aborts = 0;
    auto *delegate = new CommitDelegate(&dones, &aborts);
    camera->setConnected(false);
    EXPECT_TRUE(camera->commitWithTarget(delegate, CommitDelegate::Done(),
                                         CommitDelegate::Aborted(), nullptr));
    EXPECT_EQ(1, dones);
    EXPECT_FALSE(camera->isDirty());
    stick->setAlwaysConnected(true);
    ASSERT_TRUE(RunUntil([&] { return Logged(bundle, "usb connectByPattern 1-2: OK"); }))
        << UsbLog();
    EXPECT_EQ(connects, UsbLines("usb connectByPattern 1-3")) << "the camera was not toggled";
    // A rebuild between the commit and the VM's change shows the old state for a while.
    ASSERT_TRUE(RunUntil([&] { return VMShows(0, true) && stick->isConnected(); }));
    EXPECT_EQ(stick, list->usbDeviceAtIndex(0));
    EXPECT_EQ(0, aborts);
    delegate->release();
}

// Editability and the item's fixed answers.
TEST_F(DuiVMUSBDevicesTest, EditabilityAndIdentity)
{
    auto *item =
        (new DUIVMUSBDeviceProxy)->initWithVM(nullptr, String("k1"), String("Pad"), 0x20, true);
    const struct {
        const char *path;
        bool editable;
    } paths[] = {{"@isEditable.connected", true},
                 {"@isEditable.alwaysConnected", true},
                 {"@isEditable.name", false},
                 {"@isEditable.startConnected", false}};
    for (const auto &p : paths) {
        auto *answer = static_cast<NSNumber *>(item->valueForKeyPath(p.path));
        ASSERT_NE(nullptr, answer) << p.path;
        EXPECT_EQ(p.editable, answer->boolValue()) << p.path;
    }
    EXPECT_EQ("usbDevice", TextOrNil(item->objectType()));
    EXPECT_TRUE(item->isDisconnectable());
    EXPECT_FALSE(item->isRemovable());
    EXPECT_FALSE(item->startConnected());
    EXPECT_NE(std::string::npos,
              item->description().find(" Proxy {Name = Pad, Connected = YES, Key = k1, }"))
        << item->description();
    item->setConnected(false);
    EXPECT_TRUE(item->isDirty());
    item->discard();
    EXPECT_TRUE(item->isConnected()) << "back to the actual state";
    item->release();
}

// Rebuilds keep the proxy of a key still present and refresh it, drop vanished devices, sort
// by key and leave out a repeated key.
TEST_F(DuiVMUSBDevicesTest, RebuildsFromChangingRecords)
{
    Updates updates;
    NSNotificationCenter::defaultCenter()->addObserver(&updates, sel_registerName("updated:"),
                                                       DUIVMUSBDevicesUpdatedNotification, nullptr);
    auto *list = (new DUIVMUSBDevices)->initWithVM(nullptr);
    list->reloadFromRecords({MakeRecord("b", "Pad", 0x20, true), MakeRecord("A", "Key", 0, false)});
    EXPECT_EQ(1, updates.count);
    ASSERT_EQ(2u, list->count());
    EXPECT_EQ("A", TextOrNil(list->usbDeviceAtIndex(0)->key())) << "case-insensitive key order";
    DUIVMUSBDeviceProxy *pad = list->usbDeviceForKey(String("b"));
    pad->retain();

    list->reloadFromRecords({MakeRecord("b", "Pad 2", 0x20, false),
                             MakeRecord("b", "Twin", 0x20, true), MakeRecord("c", "New", 0, true)});
    EXPECT_EQ(2u, list->count());
    EXPECT_EQ(pad, list->usbDeviceForKey(String("b")));
    EXPECT_EQ("Pad 2", TextOrNil(pad->name()));
    EXPECT_FALSE(pad->isConnected());
    EXPECT_EQ(nullptr, list->usbDeviceForKey(String("A")));
    EXPECT_EQ((std::vector<std::string>{"Pad 2", "New"}), Names(list));

    list->reloadFromRecords({});
    EXPECT_EQ(0u, list->count());
    EXPECT_EQ(3, updates.count) << "one notice per rebuild";
    NSNotificationCenter::defaultCenter()->removeObserver(&updates);
    EXPECT_EQ(1, pad->retainCount()) << "the list let its proxy go";
    pad->release();
    list->release();
}

}  // namespace
