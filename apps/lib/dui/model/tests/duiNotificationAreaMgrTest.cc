// The icon of a guest tray item as the host shows it: PNG bytes written by hand from the
// format's layout, and bytes the bounded reader refuses, which count as no icon.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appKitImage.h"
#include "duiNotificationAreaMgr.h"

namespace {

// 2 x 1 RGBA, 8 bits a channel.
const std::string kPNG2x1(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
    "\x00\x01\x08\x06\x00\x00\x00\xf4\x22\x7f\x8a\x00\x00\x00\x0e\x49\x44\x41\x54\x78\x9c\x63"
    "\x38\x91\x62\xf4\x1f\x84\x01\x14\xdb\x04\xbb\x7d\xde\xf6\x20\x00\x00\x00\x00\x49\x45\x4e"
    "\x44\xae\x42\x60\x82",
    71);
// Its header claims 100000 x 100000 pixels; the data holds one.
const std::string kPNGHuge(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x01\x86\xa0\x00\x01"
    "\x86\xa0\x08\x06\x00\x00\x00\xa8\x52\x0b\xc8\x00\x00\x00\x0b\x49\x44\x41\x54\x78\x9c\x63"
    "\x60\x00\x02\x00\x00\x05\x00\x01\x7a\x5e\xab\x3f\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42"
    "\x60\x82",
    68);

std::vector<uint8> Bytes(const std::string &text)
{
    return std::vector<uint8>(text.begin(), text.end());
}

TEST(DuiNotificationAreaIconTest, OnlyBytesThatDecodeInFullGiveAnIcon)
{
    NSAutoreleasePool pool;
    NSImage *icon = DUINotificationAreaMgr::iconFromPNGBytes(Bytes(kPNG2x1));
    ASSERT_NE(nullptr, icon);
    EXPECT_EQ(2, icon->size().width);
    EXPECT_EQ(1, icon->size().height);

    std::string badCRC = kPNG2x1;
    badCRC[30] ^= 0x01;
    const struct {
        const char *name;
        std::string bytes;
    } refused[] = {
        {"none", ""},
        {"cut inside the image data", kPNG2x1.substr(0, 50)},
        {"only the signature", kPNG2x1.substr(0, 8)},
        {"a header whose checksum is wrong", badCRC},
        {"another format", "GIF89a\x02\x00\x01\x00"},
        {"a size past the reader's bound", kPNGHuge},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nullptr, DUINotificationAreaMgr::iconFromPNGBytes(Bytes(c.bytes)));
    }
}

}  // namespace
