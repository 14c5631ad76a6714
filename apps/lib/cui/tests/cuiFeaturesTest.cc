// The process-wide feature switches: off until a program installs its own record.
#include <gtest/gtest.h>

#include "cuiFeatures.h"

namespace {

bool AllOff(const cui::Features &f)
{
    return !f.reserved1 && !f.policies && !f.recordReplay && !f.encryption && !f.reserved5;
}

// In a fresh process of its own, so that no other test has installed a record yet.
TEST(CuiFeaturesTest, TheFirstReaderGetsOneRecordWithEverySwitchOff)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            cui::Features &first = cui::Features::Get();
            bool same = &first == &cui::Features::Get() && &first == &cui::Features::Get();
            _exit(AllOff(first) && same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CuiFeaturesTest, SetInstallsTheCallersRecordAndLeavesTheOldOneAlone)
{
    cui::Features &before = cui::Features::Get();
    bool wasOn = before.recordReplay;
    cui::Features mine;
    mine.policies = true;
    mine.encryption = true;
    EXPECT_EQ(&mine, &cui::Features::Set(mine));
    EXPECT_EQ(&mine, &cui::Features::Get());
    EXPECT_TRUE(cui::Features::Get().policies);
    EXPECT_FALSE(cui::Features::Get().recordReplay);
    // The record installed before is neither freed nor changed.
    EXPECT_EQ(wasOn, before.recordReplay);
    EXPECT_EQ(&before, &cui::Features::Set(before));
    EXPECT_EQ(&before, &cui::Features::Get());
}

}  // namespace
