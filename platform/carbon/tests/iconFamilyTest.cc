// Icon family data laid out as the format has it: header, then type, length and bytes.
#include <gtest/gtest.h>

#include "iconFamily.h"

namespace {

TEST(IconFamilyTest, ElementsFollowTheHeaderInTheOrderFirstSet)
{
    IconFamily family;
    EXPECT_TRUE(family.empty());
    family.setIconData(0x69633034, {1, 2});     // 'ic04'
    family.setIconData(0x69633035, {3});        // 'ic05'
    family.setIconData(0x69633034, {4, 5, 6});  // replaces ic04 in place
    const std::vector<uint8_t> golden = {
        'i', 'c', 'n', 's', 0, 0, 0, 28,           // family, 8 + 11 + 9 bytes
        'i', 'c', '0', '4', 0, 0, 0, 11, 4, 5, 6,  // ic04
        'i', 'c', '0', '5', 0, 0, 0, 9,  3,        // ic05
    };
    EXPECT_EQ(golden, family.data());
    EXPECT_FALSE(family.empty());
}

}  // namespace
