/*
 * Exercises the text form of a USB device in both directions: strings are parsed into a
 * UsbDeviceInfo, and such records are formatted back, matched against patterns and turned into
 * display names. The expected values also pin down the packed layouts of the id, path and family
 * words. Most tests run a table of cases through one function, with SCOPED_TRACE naming the case
 * that failed where the input is text.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "usbTestSupport.h"
#include "usbVendorNames.h"

using usbtest::Device;
using usbtest::Format;

namespace {

// One input text with the fields expected from it. For a text that must be rejected, the numeric
// fields are not compared, except for the path marker described below.
struct ParseCase {
    const char *text;
    bool ok;
    uint32 vendor, product, location;
    // The low nibble counts the levels and the first level sits in the nibble above it, so 15/0 is
    // 0x0f2: two levels, 15 then 0. The value 15 in a failing case means the parse must leave that
    // invalid marker in info.path.
    uint32 path;
    uint32 family;
    const char *formatted;  // NULL: not checked
};

TEST(UsbStringTest, GrammarBothWays)
{
    // Bare numbers follow C prefixes, so 017500 is octal for 8000, while vid: and pid: values are
    // hexadecimal even without 0x. A repeated key replaces the earlier one: family:hid
    // family:storage gives 0x400, not 0x420. An info: number is kept just when deviceType:virtual
    // is present too, in either order, and it may not need more than seven hex digits.
    const ParseCase cases[] = {
        {"0x0a5c:0x4500", true, 0x0a5c, 0x4500, 0, 0, 0, "vid:0a5c pid:4500"},
        {"0x0a5c", true, 0x0a5c, 0, 0, 0, 0, "vid:0a5c"},
        {"2652:017500", true, 2652, 017500, 0, 0, 0, NULL},
        {"70000:1", false, 0, 0, 0, 0, 0, NULL},
        {" 0x0a5c", false, 0, 0, 0, 0, 0, NULL},
        {"vid:0a5c pid:4500 name:My\\ Mouse", true, 0x0a5c, 0x4500, 0, 0, 0,
         "name:My\\ Mouse vid:0a5c pid:4500"},
        {"  vid : 0x0a5c\tpid:4500  ", true, 0x0a5c, 0x4500, 0, 0, 0, NULL},
        {"name:", false, 0, 0, 0, 0, 0, NULL},
        {":x", false, 0, 0, 0, 0, 0, NULL},
        {"name x", false, 0, 0, 0, 0, 0, NULL},
        {"Vid:1", false, 0, 0, 0, 0, 0, NULL},
        {"color:red", false, 0, 0, 0, 0, 0, NULL},
        {"vid:12g", false, 0, 0, 0, 0, 0, NULL},
        {"vid:0x", false, 0, 0, 0, 0, 0, NULL},
        // A vendor or product id above 16 bits would spill into the location bits.
        {"vid:10000", false, 0, 0, 0, 0, 0, NULL},
        {"pid:1ffff", false, 0, 0, 0, 0, 0, NULL},
        {"vid:ffff pid:ffff", true, 0xffff, 0xffff, 0, 0, 0, "vid:ffff pid:ffff"},
        {"path:1/2/3/4/5/6/7", true, 0, 0, 0, 0x76543217, 0, "path:1/2/3/4/5/6/7"},
        {"path:15/0", true, 0, 0, 0, 0x0f2, 0, "path:15/0"},
        {"path:1/2/3/4/5/6/7/8", false, 0, 0, 0, 15, 0, NULL},
        {"path:16", false, 0, 0, 0, 15, 0, NULL},
        {"path:/1", false, 0, 0, 0, 15, 0, NULL},
        {"path:1//2", false, 0, 0, 0, 15, 0, NULL},
        {"path:1/", false, 0, 0, 0, 15, 0, NULL},
        {"family:hid,hid-bootable", true, 0, 0, 0, 0, 0x60, "family:hid,hid-bootable"},
        {"family:hid,,storage", true, 0, 0, 0, 0, 0x420, "family:hid,storage"},
        {"family:hid\\ storage", true, 0, 0, 0, 0, 0x420, NULL},
        {"family:keyboard", false, 0, 0, 0, 0, 0, NULL},
        {"family:hid family:storage", true, 0, 0, 0, 0, 0x400, NULL},
        {"info:12345 deviceType:virtual", true, 0, 0, 0x12345, 0, 0,
         "info:0012345 deviceType:virtual"},
        {"deviceType:virtual info:12345", true, 0, 0, 0x12345, 0, 0, NULL},
        {"info:12345", true, 0, 0, 0, 0, 0, ""},
        {"info:10000000 deviceType:virtual", false, 0, 0, 0, 0, 0, NULL},
        {"autoclean:1", true, 0, 0, 0, 0, 0, "autoclean:1"},
        {"autoclean:0", true, 0, 0, 0, 0, 0, ""},
        {"autoclean:1x", false, 0, 0, 0, 0, 0, NULL},
        {"name:a\\\\b", true, 0, 0, 0, 0, 0, "name:a\\\\b"},
        {"name:trailing\\", true, 0, 0, 0, 0, 0, "name:trailing"},
        {"", true, 0, 0, 0, 0, 0, ""},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.text);
        // Left uninitialized, so the comparisons below also show that the parse writes the fields
        // the text does not mention.
        UsbDeviceInfo info;
        EXPECT_EQ(UsbString_Parse(c.text, &info), (Bool)c.ok);
        // Rejected texts are checked here before the loop moves on, because a bad path has to be
        // recognizable from the record as well as from the return value.
        if (c.ok || c.path == 15) {
            EXPECT_EQ(info.path, c.path);
        }
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(USB_DEVICE_ID_VENDOR(info.id), c.vendor);
        EXPECT_EQ(USB_DEVICE_ID_PRODUCT(info.id), c.product);
        EXPECT_EQ(USB_DEVICE_ID_LOCATION(info.id), c.location);
        EXPECT_EQ(info.family, c.family);
        if (c.formatted != NULL) {
            EXPECT_EQ(Format(info), c.formatted);
        }
    }
}

TEST(UsbStringTest, ParseLeavesTheCallersTextAndUnescapesInPlace)
{
    // UsbString_Parse must work on its own copy, since callers pass constant text; the comparison
    // with the original after the call would catch unescaping done in the caller's string.
    const char *text = "name:A\\ B host:server.example";
    std::string copy = text;
    UsbDeviceInfo info;
    ASSERT_TRUE(UsbString_Parse(copy.c_str(), &info));
    EXPECT_EQ(copy, text);
    EXPECT_STREQ(info.name, "A B");
    EXPECT_STREQ(info.host, "server.example");

    char buffer[] = "name:A\\ B";
    ASSERT_TRUE(UsbStringParseBuffer(buffer, &info));
    // The buffer variant does write into its argument: a NUL now stands where the colon was, so
    // the buffer reads as just the key. Callers must pass writable memory and not expect the text
    // to survive.
    EXPECT_STREQ(buffer, "name");
    EXPECT_STREQ(info.name, "A B");
}

TEST(UsbStringTest, LongTextsAreCutTo255Bytes)
{
    // The cut applies to the single value, not to the whole text: host: is still found after a
    // name of 400 bytes, and the call succeeds.
    std::string text = "name:" + std::string(400, 'n') + " host:" + std::string(300, 'h');
    UsbDeviceInfo info;
    ASSERT_TRUE(UsbString_Parse(text.c_str(), &info));
    EXPECT_EQ(strlen(info.name), 255u);
    EXPECT_EQ(strlen(info.host), 255u);
}

TEST(UsbStringTest, FormatRoundTripsEveryCarriedField)
{
    // The path argument works out to 0x76543217, seven levels from 1 to 7, which is the longest
    // path the notation accepts. The name mixes a backslash, a double space and a tab because each
    // of them needs its own escape.
    UsbDeviceInfo info = Device("Back\\slash and  spaces\ttab", 0x046d, 0xc52b, 0x1234,
                                USB_FAMILY_HID | USB_FAMILY_HID_BOOTABLE, 0x7654321 << 4 | 7);
    strcpy(info.host, "server.example");
    info.speed = USB_SPEED_HIGH | USB_SPEED_UNKNOWN;
    info.flags = USB_FLAG_AUTOCLEAN | (USB_DEVICE_TYPE_VIRTUAL | USB_DEVICE_TYPE_REMOTE_HOST)
                                          << USB_FLAG_TYPE_SHIFT;
    info.id |= 5ull << 61;  // the back-end index is not carried
    info.inUse = 9;         // nor the in-use tag
    std::string text = Format(info);
    EXPECT_EQ(text,
              "name:Back\\\\slash\\ and\\ \\ spaces\\\ttab vid:046d pid:c52b info:0001234 "
              "path:1/2/3/4/5/6/7 host:server.example speed:high,unknown family:hid,hid-bootable "
              "autoclean:1 deviceType:remote-host,virtual");
    UsbDeviceInfo back;
    ASSERT_TRUE(UsbString_Parse(text.c_str(), &back));
    EXPECT_STREQ(back.name, info.name);
    EXPECT_STREQ(back.host, info.host);
    // The mask clears the three index bits from 61 up, where the value 5 was stored, as the text
    // has no key for them. The remaining id bits must come back unchanged.
    EXPECT_EQ(back.id, info.id & ~(7ull << 61));
    EXPECT_EQ(back.path, info.path);
    EXPECT_EQ(back.speed, info.speed);
    EXPECT_EQ(back.family, info.family);
    EXPECT_EQ(back.flags, info.flags);
    EXPECT_EQ(back.inUse, 0u);

    // Fields that are zero or empty are left out, so a zeroed record has an empty text, and
    // parsing an empty text succeeds as well.
    UsbDeviceInfo zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(Format(zero), "");
}

TEST(UsbStringTest, PathNotation)
{
    // A count nibble of 9 exceeds the seven levels a path can hold, so 0x1239 is printed raw as
    // malformed. For 0x4323 the levels are 2, 3 and 4; with 4 bytes of room, 2/3 and its
    // terminator fit exactly.
    struct Case {
        uint32 path;
        int size;
        const char *text;
    } cases[] = {
        {0, 32, ""},
        {15, 32, "<invalid>"},
        {0x1239, 32, "<malformed: 0x00001239>"},
        {0x21, 32, "2"},
        {0x4323, 32, "2/3/4"},
        {0x4323, 4, "2/3"},
        {0x4323, 1, ""},
    };
    for (const Case &c : cases) {
        char buffer[32] = "unchanged";
        // The return value is the length actually written, not the length the full path would
        // need, so it cannot be used like snprintf's to detect a cut text.
        EXPECT_EQ(UsbString_FormatPath(c.path, buffer, c.size), (int)strlen(c.text));
        EXPECT_STREQ(buffer, c.text);
    }
    char buffer[4] = "abc";
    // With size 0 there is no room even for a terminator, so the buffer must stay untouched and
    // the result is 0.
    EXPECT_EQ(UsbString_FormatPath(0x21, buffer, 0), 0);
    EXPECT_STREQ(buffer, "abc");
}

TEST(UsbStringTest, LocationNamesOnlyWhereTheDeviceIs)
{
    UsbDeviceInfo physical = Device("Mouse", 0x046d, 0xc52b, 0x1234, USB_FAMILY_HID, 0x21);
    EXPECT_EQ(ombrix::test::TakeString(UsbString_FormatLocation(&physical)), "path:2");

    // With no path to go by, the virtual device is located by its ids and info number instead.
    UsbDeviceInfo virt = physical;
    virt.flags = USB_DEVICE_TYPE_VIRTUAL << USB_FLAG_TYPE_SHIFT;
    virt.path = 0;
    EXPECT_EQ(ombrix::test::TakeString(UsbString_FormatLocation(&virt)),
              "vid:046d pid:c52b info:0001234 deviceType:virtual");

    // A remote client keeps its path and gains the host; the vendor and product ids are left out,
    // and the info number prints as zeros although the id holds location 0x1234.
    UsbDeviceInfo remote = physical;
    remote.flags = (USB_DEVICE_TYPE_VIRTUAL | USB_DEVICE_TYPE_REMOTE_CLIENT) << USB_FLAG_TYPE_SHIFT;
    strcpy(remote.host, "server.example");
    EXPECT_EQ(ombrix::test::TakeString(UsbString_FormatLocation(&remote)),
              "info:0000000 path:2 host:server.example deviceType:remote-client,virtual");
}

TEST(UsbStringTest, Matching)
{
    UsbDeviceInfo device = Device("Logitech USB Receiver", 0x046d, 0xc52b, 0x1234,
                                  USB_FAMILY_HID | USB_FAMILY_HID_BOOTABLE, 0x21);
    strcpy(device.host, "server.example");
    // Family and speed bits in a pattern must all be present in the device, so hid,storage fails
    // on a device without storage. Names match as case-insensitive substrings, hosts exactly, and
    // path:2/1 does not match path 2. The info patterns carry deviceType:virtual because the
    // parser would otherwise drop their number.
    struct Case {
        const char *pattern;
        bool matches;
    } cases[] = {
        {"family:hid", true},
        {"family:hid,storage", false},
        {"name:usb\\ RECEIVER", true},
        {"name:keyboard", false},
        {"vid:046d", true},
        {"vid:046d pid:c52c", false},
        {"path:2", true},
        {"path:2/1", false},
        {"host:server.example", true},
        {"host:SERVER.example", false},
        {"speed:full", true},
        {"speed:full,high", false},
        {"info:1234 deviceType:virtual", true},
        {"info:1235 deviceType:virtual", false},
        {"autoclean:1 deviceType:remote-host", true},
        {"", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        UsbDeviceInfo pattern;
        ASSERT_TRUE(UsbString_Parse(c.pattern, &pattern));
        EXPECT_EQ(UsbString_MatchDevice(&pattern, &device), (Bool)c.matches);
        // A disabled pattern matches nothing, not even where the same pattern matched a line
        // earlier or is empty.
        pattern.flags |= USB_FLAG_DISABLED;
        EXPECT_FALSE(UsbString_MatchDevice(&pattern, &device));
    }
    // A device without a name must fail a pattern that asks for one, instead of the empty name
    // counting as unrestricted.
    UsbDeviceInfo unnamed = device;
    unnamed.name[0] = '\0';
    UsbDeviceInfo named;
    ASSERT_TRUE(UsbString_Parse("name:x", &named));
    EXPECT_FALSE(UsbString_MatchDevice(&named, &unnamed));
}

TEST(UsbStringTest, DisplayNames)
{
    const uint64 logitech = USB_DEVICE_ID_MAKE(0, 0, 0x046d, 0xc52b);
    const uint64 unknown = USB_DEVICE_ID_MAKE(0, 0, 0xfffe, 0x0102);
    // A vendor known by id takes its name from the table, so the manufacturer text Ignored is
    // dropped. Surrounding blanks are trimmed, a blank product counts as none, and a maker the
    // product already starts with is not repeated. Without a product the family names the device:
    // storage goes before HID, video before audio. The ids are appended when neither maker nor a
    // telling family is left.
    struct Case {
        uint64 id;
        uint32 family;
        const char *manufacturer;
        const char *product;
        const char *name;
    } cases[] = {
        {logitech, USB_FAMILY_HID, "Ignored", "  USB Receiver \t", "Logitech, Inc. USB Receiver"},
        {logitech, USB_FAMILY_HID, NULL, "LOGITECH Receiver", "LOGITECH Receiver"},
        {unknown, 0, "  Acme ", " Widget ", "Acme Widget"},
        {unknown, 0, "Acme", "acme widget", "acme widget"},
        {unknown, 0, "Acmeco", "Ac", "Ac"},
        {unknown, 0, NULL, "Widget", "Widget"},
        {unknown, USB_FAMILY_STORAGE | USB_FAMILY_HID, NULL, "  ", "Removable Disk"},
        {unknown, USB_FAMILY_VIDEO | USB_FAMILY_AUDIO, "", NULL, "Video Device"},
        {unknown, USB_FAMILY_STORAGE, "Acme", NULL, "Acme Removable Disk"},
        {unknown, USB_FAMILY_VENDOR, "Acme", NULL, "Acme USB Device"},
        {unknown, USB_FAMILY_VENDOR, NULL, NULL, "USB Device fffe:0102"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char out[USB_NAME_SIZE];
        UsbString_MakeDisplayName(c.id, c.family, c.manufacturer, c.product, out, sizeof out);
        EXPECT_STREQ(out, c.name);
    }
    // Six bytes hold five characters and the terminator, so a long name is cut instead of
    // overrunning the buffer.
    char small[6];
    UsbString_MakeDisplayName(unknown, 0, NULL, "Widget Deluxe", small, sizeof small);
    EXPECT_STREQ(small, "Widge");
}

TEST(UsbStringTest, VendorTableIsOrderedByNameWithUniqueIds)
{
    // The size check keeps the loop below from passing on an empty or truncated table.
    ASSERT_GT(UsbVendorNamesCount, 1000u);
    std::set<uint32> ids;
    for (size_t i = 0; i < UsbVendorNamesCount; i++) {
        EXPECT_TRUE(ids.insert(UsbVendorNames[i].id).second) << UsbVendorNames[i].id;
        // Equal names are allowed, since several ids may share one vendor name. The order is by
        // name without regard to case, so a lookup by id cannot rely on the ids being sorted.
        if (i > 0) {
            EXPECT_LE(strcasecmp(UsbVendorNames[i - 1].name, UsbVendorNames[i].name), 0);
        }
    }
}

TEST(UsbStringTest, ClassToFamily)
{
    // Subclass and protocol matter for some classes: HID is bootable in the 1/2 case but not with
    // subclass 0, and class 0xE0 adds Bluetooth for 1/1 but not for 1/2. Unlisted classes, and
    // class 0, fall to OTHER instead of giving 0.
    struct Case {
        uint8 cls, sub, proto;
        uint32 family;
    } cases[] = {
        {0x01, 0, 0, USB_FAMILY_AUDIO},
        {0x02, 0, 0, USB_FAMILY_COMM},
        {0x0A, 0, 0, USB_FAMILY_COMM},
        {0x03, 0, 1, USB_FAMILY_HID},
        {0x03, 1, 2, USB_FAMILY_HID | USB_FAMILY_HID_BOOTABLE},
        {0x08, 6, 0x50, USB_FAMILY_STORAGE},
        {0x09, 0, 0, USB_FAMILY_HUB},
        {0x0B, 0, 0, USB_FAMILY_SMART_CARD},
        {0xE0, 1, 1, USB_FAMILY_WIRELESS | USB_FAMILY_BLUETOOTH},
        {0xE0, 1, 2, USB_FAMILY_WIRELESS},
        {0xE0, 2, 1, USB_FAMILY_WIRELESS | USB_FAMILY_WUSB},
        {0xEF, 1, 0, USB_FAMILY_PDA},
        {0xEF, 2, 1, USB_FAMILY_OTHER},
        {0xFF, 0, 0, USB_FAMILY_VENDOR},
        {0x00, 0, 0, USB_FAMILY_OTHER},
        {0x42, 0, 0, USB_FAMILY_OTHER},
    };
    for (const Case &c : cases) {
        // The cast makes a failure print the class as a number; a uint8 would be streamed as a
        // character.
        EXPECT_EQ(UsbString_ClassToFamily(c.cls, c.sub, c.proto), c.family) << (int)c.cls;
    }
}

}  // namespace
