// The process's own threads: asked to end and joined by their owner or by exit, before the
// statics made before them go, and the main thread's run loop still taking calls then.
#include <gtest/gtest.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "cfRunLoop.h"
#include "cfThreads.h"

namespace {

void Say(const char *text)
{
    ssize_t ignored = write(2, text, strlen(text));
    (void)ignored;
}

// A flag one thread waits for and another raises.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    void Open()
    {
        std::lock_guard<std::mutex> l(lock);
        open = true;
        changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return open; });
    }
};

// Says when the statics go that were made before it.
struct Sentinel {
    ~Sentinel() { Say("statics gone\n"); }
};

TEST(CFThreadsTest, StopAsksAndJoinsAndJoinWaitsForTheEnd)
{
    Gate asked;
    std::atomic<int> stops{0};
    CFThreadsID id = CFThreads_Start([&] { asked.Wait(); },
                                     [&] {
                                         stops++;
                                         asked.Open();
                                     });
    ASSERT_NE(0u, id);
    EXPECT_TRUE(CFThreads_Stop(id));
    EXPECT_EQ(1, stops.load());
    EXPECT_FALSE(CFThreads_Stop(id));  // joined already

    // A thread that ends by itself is joined without being asked.
    Gate go;
    id = CFThreads_Start([&] { go.Wait(); }, [&] { stops++; });
    go.Open();
    EXPECT_TRUE(CFThreads_Join(id));
    EXPECT_EQ(1, stops.load());
}

TEST(CFThreadsTest, StopAllAsksOnlyTheThreadsStillRunning)
{
    std::atomic<int> stops{0};
    Gate ran;
    const CFThreadsID done = CFThreads_Start([&] { ran.Open(); }, [&] { stops += 100; });
    ran.Wait();
    Gate asked;
    CFThreads_Start([&] { asked.Wait(); },
                    [&] {
                        stops++;
                        asked.Open();
                    });
    // The first may still be leaving its body: then it is asked, as a running one.
    CFThreads_StopAll();
    EXPECT_TRUE(stops.load() == 1 || stops.load() == 101) << stops.load();
    EXPECT_FALSE(CFThreads_Join(done));
}

// The stack a thread really runs on: the size asked for, or the default one for 0. The C
// library may hand out a cached stack of up to four times the size, never a smaller one.
TEST(CFThreadsTest, AThreadRunsOnTheStackSizeAskedFor)
{
    pthread_attr_t defaults;
    ASSERT_EQ(0, pthread_getattr_default_np(&defaults));
    size_t defaultSize = 0;
    pthread_attr_getstacksize(&defaults, &defaultSize);
    pthread_attr_destroy(&defaults);
    const struct {
        size_t asked;
        size_t expected;
    } cases[] = {
        {512 * 1024, 512 * 1024},
        {0, defaultSize},
        {3 * 1024 * 1024, 3 * 1024 * 1024},
    };
    for (const auto &c : cases) {
        size_t got = 0;
        const CFThreadsID id = CFThreads_StartWithStackSize(
            [&] {
                pthread_attr_t attr;
                if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                    pthread_attr_getstacksize(&attr, &got);
                    pthread_attr_destroy(&attr);
                }
            },
            [] {}, c.asked);
        ASSERT_NE(0u, id) << c.asked;
        EXPECT_TRUE(CFThreads_Join(id));
        EXPECT_GE(got, c.expected) << c.asked;
#if !defined(__SANITIZE_THREAD__)  // the race checker adds room of its own
        EXPECT_LE(got, 4 * c.expected) << c.asked;
#endif
    }
    // A size no thread can have: none starts, nothing is listed.
    EXPECT_EQ(0u, CFThreads_StartWithStackSize([] {}, [] {}, 1));
}

// A signal reaches the thread itself while it is listed, and nothing once it was joined.
TEST(CFThreadsTest, ASignalGoesToTheListedThreadOnly)
{
    Gate ready;
    std::atomic<int> got{0};
    const CFThreadsID id = CFThreads_Start(
        [&] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGUSR1);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            ready.Open();
            int signal = 0;
            sigwait(&set, &signal);
            got = signal;
        },
        [] {});
    ASSERT_NE(0u, id);
    ready.Wait();
    EXPECT_EQ(0, CFThreads_Signal(id, SIGUSR1));
    EXPECT_TRUE(CFThreads_Join(id));
    EXPECT_EQ(SIGUSR1, got.load());
    EXPECT_EQ(ESRCH, CFThreads_Signal(id, SIGUSR1));
}

// A thread nobody joins is ended and joined by StopAll while it runs, and leaves the list by
// itself once it returned by itself (a joinable one stays listed until joined).
TEST(CFThreadsTest, AnUnjoinedThreadLeavesTheListWhenItReturns)
{
    Gate asked;
    std::atomic<int> stops{0};
    const CFThreadsID running = CFThreads_StartUnjoined([&] { asked.Wait(); },
                                                        [&] {
                                                            stops++;
                                                            asked.Open();
                                                        },
                                                        0);
    ASSERT_NE(0u, running);
    CFThreads_StopAll();
    EXPECT_EQ(1, stops.load());
    EXPECT_FALSE(CFThreads_Join(running));

    for (bool unjoined : {true, false}) {
        Gate done;
        const CFThreadsID id = unjoined ? CFThreads_StartUnjoined([&] { done.Open(); }, [] {}, 0)
                                        : CFThreads_Start([&] { done.Open(); }, [] {});
        ASSERT_NE(0u, id);
        done.Wait();
        bool listed = true;  // signal 0 only asks whether the thread is there
        for (int i = 0; i < 100000 && listed; i++) {
            listed = CFThreads_Signal(id, 0) == 0;
            sched_yield();
        }
        EXPECT_EQ(!unjoined, listed) << unjoined;
        EXPECT_EQ(!unjoined, CFThreads_Join(id)) << unjoined;
    }
}

// A child of fork has only the thread that forked: ending its threads at exit leaves its
// parent's alone (joining one would never return).
TEST(CFThreadsTest, AForkedChildsExitLeavesItsParentsThreads)
{
    Gate asked;
    std::atomic<int> stops{0};
    const CFThreadsID id = CFThreads_Start([&] { asked.Wait(); },
                                           [&] {
                                               stops++;
                                               asked.Open();
                                           });
    ASSERT_NE(0u, id);
    const pid_t child = fork();
    if (child == 0) {
        // What its exit runs first; the other statics' destructors are no concern here.
        CFThreads_StopAll();
        _exit(stops.load() == 0 ? 0 : 3);
    }
    bool exited = false;
    int status = 0;
    if (child > 0) {
        const int ended = (int)syscall(SYS_pidfd_open, child, 0);
        struct pollfd entry = {ended, POLLIN, 0};
        exited = ended >= 0 && poll(&entry, 1, 20000) == 1;
        close(ended);
        if (!exited) {
            kill(child, SIGKILL);
        }
        EXPECT_EQ(child, waitpid(child, &status, 0));
    }
    EXPECT_EQ(0, stops.load());
    EXPECT_TRUE(CFThreads_Stop(id));
    EXPECT_EQ(1, stops.load());
    ASSERT_GT(child, 0);
    EXPECT_TRUE(exited) << "the child waits for a thread it does not have";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The sanitizers' allocation hooks, here counting the allocations and frees of each thread.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*)(const volatile void *, size_t), void (*)(const volatile void *)) __attribute__((weak));
thread_local int tAllocationsAndFrees = 0;

// The child of a threaded process allocates and frees nothing before its own code runs:
// another thread may have held the allocator's lock at the fork, and the child would wait for
// it for ever.
TEST(CFThreadsTest, AForkedChildAllocatesNothingBeforeItsOwnCodeRuns)
{
    if (__sanitizer_install_malloc_and_free_hooks == nullptr) {
        GTEST_SKIP() << "no sanitizer to count allocations";
    }
    static const int installed = __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void *, size_t) { tAllocationsAndFrees++; },
        [](const volatile void *) { tAllocationsAndFrees++; });
    ASSERT_NE(0, installed);
    Gate asked;
    const CFThreadsID id = CFThreads_Start([&] { asked.Wait(); }, [&] { asked.Open(); });
    ASSERT_NE(0u, id);
    const int before = tAllocationsAndFrees;
    const pid_t child = fork();
    if (child == 0) {
        _exit(tAllocationsAndFrees == before ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    EXPECT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the fork's child handlers allocated or freed: " << status;
    EXPECT_TRUE(CFThreads_Stop(id));
}

// exit asks the thread to end and joins it before the statics made before it go.
TEST(CFThreadsDeathTest, ExitEndsAThreadBeforeTheStaticsMadeBeforeIt)
{
    EXPECT_EXIT(
        {
            static Sentinel sentinel;
            static Gate asked;
            static Gate running;
            CFThreads_Start(
                [] {
                    running.Open();
                    asked.Wait();
                    Say("thread ended\n");
                },
                [] { asked.Open(); });
            running.Wait();
            exit(0);
        },
        testing::ExitedWithCode(0), "thread ended\nstatics gone\n");
}

// A thread that queues a call on the main thread's loop while exit runs: the loop is still
// there to take it.
TEST(CFThreadsDeathTest, TheMainLoopTakesCallsWhileExitRuns)
{
    EXPECT_EXIT(
        {
            CFRunLoopGetCurrent();
            static Gate exiting;
            static Gate running;
            CFThreads_Start(
                [] {
                    running.Open();
                    exiting.Wait();
                    CFRunLoopPerformFunction(CFRunLoopGetMain(), kCFRunLoopCommonModes, [] {});
                    Say("queued\n");
                },
                [] {});
            running.Wait();
            // Runs before the threads are asked, after the main thread's own objects went.
            atexit([] { exiting.Open(); });
            exit(0);
        },
        testing::ExitedWithCode(0), "queued\n");
}

}  // namespace
