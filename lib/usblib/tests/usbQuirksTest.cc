/*
 * Checks how a device's quirk flags follow from its vendor and product ids. Rows set as
 * preferences are looked up through UsbQuirks_Get, and single row texts and flag words go straight
 * through the parser and the printer. ScopedPreferences must stay alive for the lookups that
 * depend on its rows.
 */
#include <gtest/gtest.h>

#include "logCapture.h"
#include "usbTestSupport.h"

using usbtest::ScopedPreferences;

namespace {

// The back-end index and location are non-zero on purpose: a lookup that compared the whole id
// with a vendor:product row would find nothing.
uint64 Id(uint32 vendor, uint32 product)
{
    return USB_DEVICE_ID_MAKE(3, 0x1234, vendor, product);
}

TEST(UsbQuirksTest, ConfiguredRowsComeFirstAndDuplicatesAreIgnored)
{
    ombrix::test::LogCapture log;
    ScopedPreferences prefs({
        "usb.quirks.device0=0x046d:0xc52b allow,skip-reset",
        "usb.quirks.device1=0x046d:0xc52b skip-setconfig",
        "usb.quirks.device2=0x05ac:0x1000 skip-refresh",
        "usb.quirks.device3=0x056a",
        "usb.quirks.device4=0x1234:0x5678 dance",
        "usb.quirks.device5=0x1111:1 allow",
        "usb.quirks.device7=0x2222:2 allow",  // after the first missing number: not read
    });
    // The vendor-only row 0x056a covers product 0, not the whole vendor, so 0x056a:0x1234 gets
    // ALLOW without USER_DEFINED. The malformed device4 row is skipped and device5 still counts,
    // whereas the gap at device6 ends the reading.
    struct Case {
        uint32 vendor, product, flags;
    } cases[] = {
        {0x046d, 0xc52b, USB_QUIRK_USER_DEFINED | USB_QUIRK_ALLOW | USB_QUIRK_SKIP_RESET},
        {0x05ac, 0x1000, USB_QUIRK_USER_DEFINED | USB_QUIRK_SKIP_REFRESH},
        {0x056a, 0x0000, USB_QUIRK_USER_DEFINED},
        {0x056a, 0x1234, USB_QUIRK_ALLOW},
        {0x1234, 0x5678, 0},
        {0x1111, 0x0001, USB_QUIRK_USER_DEFINED | USB_QUIRK_ALLOW},
        {0x2222, 0x0002, 0},
        {0x05ac, 0x8503, USB_QUIRK_NEEDS_BOOT_CAMP},
        {0x0830, 0x0060, USB_QUIRK_SKIP_SETCONFIG | USB_QUIRK_SKIP_RESET},
        {0x072f, 0x0001, USB_QUIRK_SMART_CARD},
        {0x072f, 0x0002, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UsbQuirks_Get(Id(c.vendor, c.product)), c.flags)
            << std::hex << c.vendor << ":" << c.product;
    }
    EXPECT_TRUE(log.contains(
        "USB: Ignored duplicate device quirks entry \"0x046d:0xc52b skip-setconfig\"\n"));
    EXPECT_TRUE(log.contains("USB: Syntax error in device quirks \"0x1234:0x5678 dance\"\n"));

    uint32 family = 0;
    EXPECT_TRUE(UsbString_QuirkFamily(Id(0x072f, 1), &family));
    EXPECT_EQ(family, (uint32)USB_FAMILY_SMART_CARD);
    EXPECT_FALSE(UsbString_QuirkFamily(Id(0x072f, 2), &family));
}

TEST(UsbQuirksTest, DefaultFlagsApplyOnlyWithoutARow)
{
    ScopedPreferences prefs({"usb.generic.skipSetConfig=TRUE"});
    EXPECT_EQ(UsbQuirks_Get(Id(0x4242, 1)), (uint32)USB_QUIRK_SKIP_SETCONFIG);
    // This id has a row of its own, so the skipSetConfig preference adds nothing to its ALLOW
    // flag.
    EXPECT_EQ(UsbQuirks_Get(Id(0x0458, 0x1000)), (uint32)USB_QUIRK_ALLOW);
}

TEST(UsbQuirksTest, RowTexts)
{
    // The value 0x23 is user-defined 0x1, which parsing adds by itself, plus allow 0x2 and
    // skip-reset 0x20. 1133:50475 is 0x046d:0xc52b in decimal. A trailing comma is tolerated, a
    // capital letter in a flag name is not.
    struct Case {
        const char *text;
        bool ok;
        uint32 vendor, product, flags;
    } cases[] = {
        {"0x046d:0xc52b allow,skip-reset", true, 0x046d, 0xc52b, 0x23},
        {"1133:50475\tallow  skip-reset", true, 1133, 50475, 0x23},
        {"0x046d", true, 0x046d, 0, 0x1},
        {"0x046d: allow", false, 0, 0, 0},
        {"0x10000:1 allow", false, 0, 0, 0},
        {"0x046d:1 allow,", true, 0x046d, 1, 0x3},
        {"0x046d:1 Allow", false, 0, 0, 0},
        {"vid:046d allow", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint32 vendor = 0, product = 0, flags = 0;
        ASSERT_EQ(UsbString_ParseQuirks(c.text, &vendor, &product, &flags), (Bool)c.ok);
        if (c.ok) {
            EXPECT_EQ(vendor, c.vendor);
            EXPECT_EQ(product, c.product);
            EXPECT_EQ(flags, c.flags);
        }
    }
    EXPECT_EQ(ombrix::test::TakeString(UsbString_QuirksToString(0x7f)),
              "user-defined,allow,skip-setconfig,needs-boot-camp,smart-card,skip-reset,"
              "skip-refresh");
    EXPECT_EQ(ombrix::test::TakeString(UsbString_QuirksToString(0)), "");
}

}  // namespace
