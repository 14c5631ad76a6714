// The shared operations of the VM aspects that need no VM: tier texts, USB descriptions and
// bounding boxes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "cuiVMShared.h"
#include "cuiVMStatus.h"
#include "usbString.h"

namespace {

TEST(CuiVMShared, RollingTierTexts)
{
    struct Row {
        int interval;
        int maximum;
        const char *text;
    };
    // An interval is given in the largest unit it reaches, with halves allowed: 90 seconds are 1.5
    // minutes and 5400 are 1.5 hours. A month counts as four weeks, 2419200 seconds, so 3628800
    // gives 1.5 months. Half an hour has a wording of its own.
    const Row rows[] = {
        {1, 3, "Snapshots taken every second: 3"},
        {60, 4, "Snapshots taken every minute: 4"},
        {90, 5, "Snapshots taken every 1.5 minutes: 5"},
        {1800, 6, "Snapshots taken every half hour: 6"},
        {3600, 2, "Snapshots taken every hour: 2"},
        {5400, 7, "Snapshots taken every 1.5 hours: 7"},
        {7200, 8, "Snapshots taken every 2 hours: 8"},
        {30, 9, "Snapshots taken every 30 seconds: 9"},
        {172800, 1, "Snapshots taken every 2 days: 1"},
        {604800, 2, "Snapshots taken every week: 2"},
        {1209600, 3, "Snapshots taken every 2 weeks: 3"},
        {2419200, 12, "Snapshots taken every month: 12"},
        {4838400, 6, "Snapshots taken every 2 months: 6"},
        {3628800, 6, "Snapshots taken every 1.5 months: 6"},
    };
    for (const Row &row : rows) {
        cui::RollingSnapshotTier tier;
        tier.interval = row.interval;
        tier.maximum = row.maximum;
        EXPECT_EQ(std::string(row.text), cui::GetRollingTierText(tier).c_str()) << row.interval;
    }
}

// Descriptions as the USB library writes them: the "info" value goes with a virtual device.
TEST(CuiVMShared, UsbDescriptionHasInfoOnWrittenDescriptions)
{
    struct Row {
        const char *what;
        uint32 type;
        bool info;
    };
    const Row rows[] = {
        {"local", 0, false},
        {"remote host", USB_DEVICE_TYPE_REMOTE_HOST, false},
        {"virtual", USB_DEVICE_TYPE_VIRTUAL, true},
        {"virtual on a remote host", USB_DEVICE_TYPE_VIRTUAL | USB_DEVICE_TYPE_REMOTE_HOST, true},
    };
    for (const Row &row : rows) {
        // Zeroed first, so that the fields not set below do not put stray data into the
        // description.
        UsbDeviceInfo info = {};
        snprintf(info.name, sizeof info.name, "Stick");
        info.id = USB_DEVICE_ID_MAKE(0, 0x1234, 0x0781, 0x5567);
        // The type bits sit in the upper part of the flags word and must be shifted into place;
        // without the shift the formatter would read them as other flags.
        info.flags = row.type << USB_FLAG_TYPE_SHIFT;
        // The formatter allocates the text and the caller has to free it, which is done after the
        // message above has used it.
        char *text = UsbString_Format(&info);
        EXPECT_EQ(row.info, cui::UsbDescriptionHasInfo(text)) << row.what << ": " << text;
        free(text);
    }
    // Neither an empty description nor one cut off after a key counts as having the value.
    EXPECT_FALSE(cui::UsbDescriptionHasInfo(""));
    EXPECT_FALSE(cui::UsbDescriptionHasInfo("name:"));
}

TEST(CuiVMShared, BoundingRectSkipsEmptyRectangles)
{
    using R = cui::Rect;
    auto same = [](const R &a, const R &b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    // With nothing to enclose, the result is the all-zero rectangle.
    EXPECT_TRUE(same(R{0, 0, 0, 0}, cui::GetBoundingRect({})));
    // The left edge is the smaller of 0 and -1920, and the bottom edge the larger of 1024 and
    // 1080. The third rectangle has equal left and right edges, so it is empty.
    EXPECT_TRUE(
        same(R{-1920, 0, 1280, 1080},
             cui::GetBoundingRect({{0, 0, 1280, 1024}, {-1920, 0, 0, 1080}, {5, 5, 5, 9}})));
    // A right edge of 40 before a left edge of 50 also makes a rectangle empty. Were it included,
    // the bottom would grow from 20 to 60.
    EXPECT_TRUE(
        same(R{10, 10, 20, 20}, cui::GetBoundingRect({{10, 10, 20, 20}, {50, 50, 40, 60}})));
}

}  // namespace
