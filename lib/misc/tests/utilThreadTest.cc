#include <gtest/gtest.h>

#include <thread>

#include "utilMisc.h"

TEST(UtilThreadId, StableWithinAThreadDistinctAcrossThreads)
{
    Util_ThreadID self = Util_GetCurrentThreadId();
    EXPECT_TRUE(pthread_equal(self, Util_GetCurrentThreadId()));
    Util_ThreadID other = self;
    std::thread t([&other] { other = Util_GetCurrentThreadId(); });
    t.join();
    EXPECT_FALSE(pthread_equal(self, other));
}
