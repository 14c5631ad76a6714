#include <gtest/gtest.h>

#include "systemUIMode.h"

// A mode is read back with its options; a mode outside the table changes nothing.
TEST(SystemUIMode, KeptAsSetAndUnknownModesRefused)
{
    SystemUIMode mode = 99;
    SystemUIOptions options = 99;
    EXPECT_EQ(noErr, SetSystemUIMode(kUIModeAllHidden, kUIOptionAutoShowMenuBar));
    GetSystemUIMode(&mode, &options);
    EXPECT_EQ(kUIModeAllHidden, mode);
    EXPECT_EQ(kUIOptionAutoShowMenuBar, options);

    EXPECT_EQ(paramErr, SetSystemUIMode(7, 0));
    GetSystemUIMode(&mode, nullptr);
    EXPECT_EQ(kUIModeAllHidden, mode);

    EXPECT_EQ(noErr, SetSystemUIMode(kUIModeNormal, 0));
    GetSystemUIMode(nullptr, &options);
    EXPECT_EQ(0u, options);
}
