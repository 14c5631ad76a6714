/*
 * Checks the Linux side of device discovery: port names become locations and paths, sysfs
 * directories become device records, descriptor blobs yield families, and kernel uevent messages
 * are parsed and filtered. SysfsTree supplies the files, so the records do not depend on the
 * hardware of the machine running the tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "usbSysfsTree.h"
#include "usbTestSupport.h"

using usbtest::Descriptors;
using usbtest::SysfsDevice;
using usbtest::SysfsTree;

namespace {

TEST(UsbSysfsTest, PortLocations)
{
    // The location holds the bus in its top byte and then one nibble per port, so 18-15 is 0x12,
    // then 0xf. The path starts with the bus's low nibble, then its high one, hence 2/1/15. Those
    // two levels leave five of the seven for ports, which is why a sixth port is refused; ports
    // run from 1 to 15 and buses from 1 to 255.
    struct Case {
        const char *name;
        uint32 bus;
        bool ok;
        uint32 location;
        const char *path;  // bus nibbles first, then one level per port
    } cases[] = {
        {"1-2", 1, true, 0x01200000, "1/0/2"},
        {"3-1.4", 3, true, 0x03140000, "3/0/1/4"},
        {"18-15", 0x12, true, 0x12f00000, "2/1/15"},
        {"2-1.2.3.4.5", 2, true, 0x02123450, "2/0/1/2/3/4/5"},
        {"2-1.2.3.4.5.6", 2, false, 0, NULL},
        {"1-16", 1, false, 0, NULL},
        {"1-0", 1, false, 0, NULL},
        {"1-2.", 1, false, 0, NULL},
        {"1-", 1, false, 0, NULL},
        {"usb1", 1, false, 0, NULL},
        {"1-2", 0, false, 0, NULL},
        {"1-2", 256, false, 0, NULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32 location = 0, path = 0;
        ASSERT_EQ(UsbSysfs_ParseLocation(c.name, c.bus, &location, &path), (Bool)c.ok);
        if (c.ok) {
            EXPECT_EQ(location, c.location);
            char text[32];
            UsbString_FormatPath(path, text, sizeof text);
            EXPECT_STREQ(text, c.path);
        }
    }
}

TEST(UsbSysfsTest, DeviceRecords)
{
    // An empty set of preferences, made before the tree.
    usbtest::ScopedPreferences prefs;
    SysfsTree tree;
    tree.Add({"1-2", "046d", "c52b", 1, 5, "12", "00", Descriptors({{3, 1, 2}, {3, 0, 0}}),
              "Logitech", "USB Receiver"});
    tree.Add({"2-1.3", "072f", "0001", 2, 7, "480", "00", Descriptors({{0x0b, 0, 0}}), NULL, NULL});
    tree.Add({"3-4", "0781", "5567", 3, 2, "5000", "08", Descriptors({{8, 6, 0x50}}), " ",
              "  "});
    tree.Add({"3-5", "zzzz", "5567", 3, 3, "12", "00", Descriptors({}), NULL, NULL});
    // The listing leaves out the interface directories that SysfsTree puts beside the devices. It
    // does include 3-5, whose vendor text is not a number; that entry fails later, when its record
    // is read.
    EXPECT_EQ(UsbSysfs_ListDevices(), (std::vector<std::string>{"1-2", "2-1.3", "3-4", "3-5"}));

    UsbDeviceInfo info;
    ASSERT_TRUE(UsbSysfs_GetDeviceInfo("1-2", 2, &info));
    // The id takes the location without its lowest nibble, which is zero even with five ports:
    // 0x01200000 becomes 0x0120000.
    EXPECT_EQ(info.id, USB_DEVICE_ID_MAKE(2, 0x0120000, 0x046d, 0xc52b));
    EXPECT_EQ(info.speed, (uint32)USB_SPEED_FULL);
    EXPECT_EQ(info.family, (uint32)(USB_FAMILY_HID | USB_FAMILY_HID_BOOTABLE));
    EXPECT_STREQ(info.name, "Logitech, Inc. USB Receiver");
    EXPECT_EQ(ombrix::test::TakeString(UsbString_FormatLocation(&info)), "path:1/0/2");

    ASSERT_TRUE(UsbSysfs_GetDeviceInfo("2-1.3", 0, &info));
    EXPECT_EQ(info.family, (uint32)USB_FAMILY_SMART_CARD) << "from the quirks alone";
    EXPECT_EQ(info.speed, (uint32)USB_SPEED_HIGH);

    // Speed 5000 has no constant of its own here and maps to UNKNOWN. Both text files are blank,
    // so the name comes from the vendor table and the storage family.
    ASSERT_TRUE(UsbSysfs_GetDeviceInfo("3-4", 0, &info));
    EXPECT_EQ(info.family, (uint32)USB_FAMILY_STORAGE);
    EXPECT_EQ(info.speed, (uint32)USB_SPEED_UNKNOWN);
    EXPECT_STREQ(info.name, "SanDisk Corp. Removable Disk");

    EXPECT_FALSE(UsbSysfs_GetDeviceInfo("3-5", 0, &info));
    EXPECT_FALSE(UsbSysfs_GetDeviceInfo("9-9", 0, &info));
}

TEST(UsbSysfsTest, DescriptorFamiliesOfMalformedBlobs)
{
    // The blob is 43 bytes: 18 for the device, 9 for the configuration header, 9 for the interface
    // and 7 for the endpoint. The offsets below are built from these sizes, so 18 + 9 is the
    // interface's length byte and 18 + 2 the low byte of the configuration's total length.
    const std::vector<uint8> good = Descriptors({{3, 1, 1}});
    auto cut = [&](size_t n) { return std::vector<uint8>(good.begin(), good.begin() + n); };
    std::vector<uint8> zeroLength = good;
    zeroLength[18 + 9] = 0;
    std::vector<uint8> overlong = good;
    overlong[18 + 9] = 200;
    std::vector<uint8> tinyTotal = good;
    tinyTotal[18 + 2] = 3;
    std::vector<uint8> second = good;
    second.insert(second.end(), good.begin() + 18, good.end());
    // Interface and endpoint fill the last 16 bytes, and the class is byte 5 of the interface:
    // index 57 of 68.
    second[second.size() - 16 + 5] = 8;  // the second configuration's interface: storage
    // A damaged blob gives UNKNOWN as a whole, not the families found before the damage. A bare
    // device descriptor is well formed and gives 0, which callers must tell apart from UNKNOWN. A
    // zero length byte has to be refused because a walk over the descriptors would not advance
    // past it.
    struct Case {
        const char *what;
        std::vector<uint8> bytes;
        uint32 family;
    } cases[] = {
        {"whole", good, USB_FAMILY_HID | USB_FAMILY_HID_BOOTABLE},
        {"empty", {}, USB_FAMILY_UNKNOWN},
        {"short device descriptor", cut(10), USB_FAMILY_UNKNOWN},
        {"device descriptor only", cut(18), 0},
        {"short configuration", cut(18 + 5), USB_FAMILY_UNKNOWN},
        {"configuration cut in the interface", cut(18 + 9 + 4), USB_FAMILY_UNKNOWN},
        {"zero bLength", zeroLength, USB_FAMILY_UNKNOWN},
        {"overlong bLength", overlong, USB_FAMILY_UNKNOWN},
        {"wTotalLength below the header", tinyTotal, USB_FAMILY_UNKNOWN},
        {"two configurations", second,
         USB_FAMILY_HID | USB_FAMILY_HID_BOOTABLE | USB_FAMILY_STORAGE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UsbSysfs_DescriptorFamilies(c.bytes.data(), c.bytes.size()), c.family) << c.what;
    }
}

TEST(UsbSysfsTest, Uevents)
{
    using namespace std::string_literals;
    // The messages are std::string with the s suffix because they contain NULs, at which a plain C
    // string would end. Keep digits from directly following \0, since they would become part of
    // the octal escape. The last field may lack its NUL, as the remove message shows. A bind event
    // parses but is not a device change, nor is an event for an interface.
    struct Case {
        std::string message;
        bool parses, deviceChange;
    } cases[] = {
        {"add@/devices/pci0000:00/usb1/1-2\0ACTION=add\0DEVPATH=/devices/pci0000:00/usb1/1-2\0"
         "SUBSYSTEM=usb\0DEVTYPE=usb_device\0BUSNUM=001\0"s,
         true, true},
        {"remove@/x\0ACTION=remove\0DEVPATH=/x\0SUBSYSTEM=usb\0DEVTYPE=usb_device"s, true, true},
        {"add@/x\0ACTION=add\0DEVPATH=/x\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0"s, true, false},
        {"bind@/x\0ACTION=bind\0DEVPATH=/x\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s, true, false},
        {"add@/x\0ACTION=add\0DEVPATH=/x\0SUBSYSTEM=block\0DEVTYPE=disk\0"s, true, false},
        {"libudev\0\xfe\xed\xca\xfe"s, false, false},
        {"add@/x"s, false, false},
        {"add@/x\0ACTION=add\0"s, false, false},
        {""s, false, false},
    };
    for (const Case &c : cases) {
        UsbUevent event;
        EXPECT_EQ(UsbUevent_Parse(c.message.data(), c.message.size(), &event), (Bool)c.parses)
            << c.message;
        // The event is examined after a successful parse alone; a rejected message promises
        // nothing about its contents.
        if (c.parses) {
            EXPECT_EQ(UsbUevent_IsDeviceChange(&event), (Bool)c.deviceChange) << c.message;
        }
    }
}

}  // namespace
