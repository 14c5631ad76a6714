#include <gtest/gtest.h>

#include "logCapture.h"
#include "vscancode.h"

namespace {

const uint16 kKbd = VSCANCODE_HID_PAGE_KEYBOARD;
const uint16 kConsumer = VSCANCODE_HID_PAGE_CONSUMER;
const uint16 kDesktop = VSCANCODE_HID_PAGE_GENERIC_DESKTOP;

class VScancode : public ::testing::Test {
protected:
    void SetUp() override { VScancode_Init(); }
};

TEST_F(VScancode, MapsScancodesToPackedUsages)
{
    struct Case {
        uint16 scancode;
        uint32 hid;
    } cases[] = {
        {0x01E, VScancode_PackHID(kKbd, 0x04)},     // A
        {0x11C, VScancode_PackHID(kKbd, 0x58)},     // keypad Enter
        {0x138, VScancode_PackHID(kKbd, 0xE6)},     // right Alt
        {0x0FF, VScancode_PackHID(kKbd, 0x01)},
        {0x15F, VScancode_PackHID(kDesktop, 0x82)},
        {0x163, VScancode_PackHID(kDesktop, 0x83)},
        {0x166, VScancode_PackHID(kConsumer, 0x22A)},
        {0x000, 0},
        {0x1FF, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VScancode_MapCode(c.scancode), c.hid) << std::hex << c.scancode;
    }
    EXPECT_EQ(VScancode_MapCode(0x01E) & 0xFFFF, 0x07u);
    EXPECT_EQ(VScancode_MapCode(0x01E) >> 16, 0x04u);
}

TEST_F(VScancode, CollidingPairsResolveToTheLaterTable)
{
    struct Case {
        uint16 scancode;
        uint32 hid;
    } scancodes[] = {
        {0x02B, VScancode_PackHID(kKbd, 0x32)},
        {0x076, VScancode_PackHID(kKbd, 0x94)},
        {0x15E, VScancode_PackHID(kKbd, 0x66)},
        {0x120, VScancode_PackHID(kConsumer, 0xE2)},
        {0x130, VScancode_PackHID(kConsumer, 0xE9)},
        {0x12E, VScancode_PackHID(kConsumer, 0xEA)},
    };
    for (const Case &c : scancodes) {
        EXPECT_EQ(VScancode_MapCode(c.scancode), c.hid) << std::hex << c.scancode;
    }
    EXPECT_EQ(VScancode_FromHID(VScancode_PackHID(kKbd, 0x46)), 0x137);
    EXPECT_EQ(VScancode_FromHID(VScancode_PackHID(kKbd, 0x48)), 0x100);
}

TEST_F(VScancode, MapsUsagesToScancodes)
{
    struct Case {
        uint32 hid;
        uint16 scancode;
    } cases[] = {
        {VScancode_PackHID(kKbd, 0x04), 0x01E},
        {VScancode_PackHID(kKbd, 0x7F), 0x120},  // the keyboard table keeps its own pair
        {VScancode_PackHID(kKbd, 0x03), 0},
        {VScancode_PackHID(kKbd, 0x100), 0},     // beyond the keyboard usage table
        {VScancode_PackHID(kConsumer, 0xE2), 0x120},
        {VScancode_PackHID(kConsumer, 0x22A), 0x166},
        {VScancode_PackHID(kConsumer, 0x999), 0},
        {VScancode_PackHID(kDesktop, 0x81), 0x15E},
        {VScancode_PackHID(kDesktop, 0x84), 0},
        {VScancode_PackHID(0x09, 0x01), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VScancode_FromHID(c.hid), c.scancode) << std::hex << c.hid;
    }
}

// Every mapped scancode maps back to itself except the two whose keyboard usage has a later
// pair; the counts catch a lost or doubled table row.
TEST_F(VScancode, TablesRoundTripAndHoldEveryPair)
{
    int mapped = 0;
    for (uint16 sc = 0; sc < VSCANCODE_COUNT; sc++) {
        uint32 hid = VScancode_MapCode(sc);
        if (hid == 0) {
            continue;
        }
        mapped++;
        uint16 back = VScancode_FromHID(hid);
        if (sc == 0x054 || sc == 0x146) {
            EXPECT_EQ(back, sc == 0x054 ? 0x137 : 0x100);
        } else {
            EXPECT_EQ(back, sc) << std::hex << sc;
        }
    }
    EXPECT_EQ(mapped, 154);
    int keyboardUsages = 0;
    for (uint16 usage = 0; usage < 256; usage++) {
        keyboardUsages += VScancode_FromHID(VScancode_PackHID(kKbd, usage)) != 0;
    }
    EXPECT_EQ(keyboardUsages, 137);
}

TEST_F(VScancode, OutOfRangeScancodeIsLogged)
{
    ombrix::test::LogCapture log;
    EXPECT_EQ(VScancode_MapCode(0x200), 0u);
    EXPECT_EQ(VScancode_MapCode(0xFFFF), 0u);
    EXPECT_TRUE(log.contains("Invalid vscancode 512\n"));
    EXPECT_TRUE(log.contains("Invalid vscancode 65535\n"));
}

TEST_F(VScancode, InitAgainKeepsTheTables)
{
    VScancode_Init();
    EXPECT_EQ(VScancode_MapCode(0x120), VScancode_PackHID(kConsumer, 0xE2));
    EXPECT_EQ(VScancode_FromHID(VScancode_PackHID(kKbd, 0x48)), 0x100);
}

}  // namespace
