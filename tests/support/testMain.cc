// Test entry point: death tests fork and re-execute (safe with threads), and a dying test
// never leaves a core file behind.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "panic.h"

int main(int argc, char **argv)
{
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A panic in a death test ends with its own status; tests about core dumps turn them on.
    Panic_SetCoreDumpOnPanic(FALSE);
    return RUN_ALL_TESTS();
}

// Allocation failures are part of what the tests check, so the sanitizer returns NULL
// instead of aborting.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
