#include <gtest/gtest.h>

#include <string>

#include "testSupport.h"
#include "vmUUID.h"

TEST(VMUUID, GroupsOfEightFourFourFourTwelveLowerCaseEachTimeNew)
{
    NSAutoreleasePool pool;
    std::string first = VMNewUUIDString()->UTF8String();
    std::string second = VMNewUUIDString()->UTF8String();
    EXPECT_TRUE(ombrix::test::FullMatch(
        first, "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"))
        << first;
    EXPECT_NE(first, second);
}
