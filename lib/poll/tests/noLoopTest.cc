/*
 * Checks that timer registration and removal fail quietly while no event loop is installed.
 */
#include <gtest/gtest.h>

#include "pollRegistry.h"

static void Never(void *) {}

TEST(PollWithoutLoop, RegistrationIsRefusedNotFatal)
{
    EXPECT_EQ(Poll_CB_RTime(Never, nullptr, 1000, FALSE, nullptr), OMBRIX_STATUS_ERROR);
    EXPECT_FALSE(Poll_CB_RTimeRemove(Never, nullptr, FALSE));
}
