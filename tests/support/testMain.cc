// Test entry point: death tests fork and re-execute (safe with threads), and a dying test
// never leaves a core file behind.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "cfThreads.h"
#include "panic.h"
#include "testSupport.h"

namespace {

// Every test starts with Log and Warning writing to the standard error stream, where tests
// (death tests too) read them; tests of the log itself turn its own processing back on.
// Death-test children get no test events, so main sets it up as well.
class LogToStderrListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo &) override { ombrix::test::LogToStderr(); }
};

}  // namespace

int main(int argc, char **argv)
{
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A panic in a death test ends with its own status; tests about core dumps turn them on.
    Panic_SetCoreDumpOnPanic(FALSE);
    ombrix::test::LogToStderr();
    testing::UnitTest::GetInstance()->listeners().Append(new LogToStderrListener);
    const int failed = RUN_ALL_TESTS();
    // The threads the tests left running end before the statics they use (log captures
    // among them) go.
    CFThreads_StopAll();
    return failed;
}

// Allocation failures are part of what the tests check, so the sanitizer returns NULL
// instead of aborting. Plug-in tests load several builds of one library side by side, each
// exporting the same entry point: only definitions of different sizes count as a violation.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1:detect_odr_violation=1";
}

// A test binary that talks to a real bus defines this: GLib locks with futexes that
// ThreadSanitizer cannot see, so the hand-overs between its own threads (GDBus's worker, the
// task pool) would read as races. There, what uninstrumented libraries do inside themselves
// is not checked; every access of ours still is.
extern "C" __attribute__((weak)) const int ombrixTsanIgnoresUninstrumentedLibraries;

extern "C" const char *__tsan_default_options()
{
    if (&ombrixTsanIgnoresUninstrumentedLibraries != nullptr) {
        return "allocator_may_return_null=1 second_deadlock_stack=1 "
               "ignore_noninstrumented_modules=1";
    }
    return "allocator_may_return_null=1 second_deadlock_stack=1";
}
