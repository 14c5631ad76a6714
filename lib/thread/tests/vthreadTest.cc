#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "msg.h"
#include "testSupport.h"
#include "vthread.h"

namespace {

// What a thread saw of itself.
struct Seen {
    std::string name;
    sigset_t mask;
};

void RecordSelf(void *data)
{
    Seen *seen = (Seen *)data;
    seen->name = VThread_CurName();
    pthread_sigmask(SIG_SETMASK, NULL, &seen->mask);
}

class VThreadTest : public testing::Test {
protected:
    // The main thread is registered, so that threads ending do not end the process.
    void SetUp() override { VThread_Init(VTHREAD_INVALID_ID, NULL); }
};

// A thread that waits until released.
std::atomic<bool> release;

void WaitForRelease(void *)
{
    while (!release) {
        usleep(1000);
    }
}

}  // namespace

TEST_F(VThreadTest, ThreadsRunUnderTheirIdAndName)
{
    EXPECT_STREQ(VThread_CurName(), "vthread-3");

    struct {
        const char *name;
        const char *expected;
    } cases[] = {
        {"worker", "worker"},
        {NULL, "vthread-36"},
        {"a-name-of-exactly-forty-characters-long", "a-name-of-exactly-forty-charact"},
    };
    for (const auto &c : cases) {
        Seen seen;
        VThreadID id = VThread_CreateThread(RecordSelf, &seen, VTHREAD_INVALID_ID, c.name);
        EXPECT_EQ(id, 36u) << "a destroyed thread's id is handed out again";
        VThread_WaitThread(id);
        VThread_DestroyThread(id);
        EXPECT_EQ(seen.name, c.expected);
    }
}

TEST_F(VThreadTest, ThreadsStartWithTheCreatorsSignalMask)
{
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &block, &old);

    Seen seen;
    VThreadID id = VThread_CreateThread(RecordSelf, &seen, VTHREAD_INVALID_ID, "masked");
    ASSERT_NE(id, VTHREAD_INVALID_ID);
    VThread_DestroyThread(id);  // waits for the thread
    pthread_sigmask(SIG_SETMASK, &old, NULL);

    EXPECT_TRUE(sigismember(&seen.mask, SIGUSR2));
    EXPECT_FALSE(sigismember(&seen.mask, SIGUSR1));
    EXPECT_FALSE(sigismember(&seen.mask, SIGTERM));
}

TEST_F(VThreadTest, AllocationStopsWhenTheIdsRunOut)
{
    release = false;
    std::vector<VThreadID> ids;
    for (;;) {
        VThreadID id = VThread_CreateThread(WaitForRelease, NULL, VTHREAD_INVALID_ID, "held");
        if (id == VTHREAD_INVALID_ID) {
            break;
        }
        ids.push_back(id);
    }
    ASSERT_EQ(ids.size(), 60u);
    EXPECT_EQ(ids.front(), 36u);
    EXPECT_EQ(ids.back(), 95u);
    EXPECT_FALSE(Msg_Present()) << "running out of ids is not a start failure";

    // A caller's own id below the dynamic range is still available.
    Seen seen;
    VThreadID fixed = VThread_CreateThread(RecordSelf, &seen, 10, "fixed");
    EXPECT_EQ(fixed, 10u);
    VThread_DestroyThread(fixed);
    EXPECT_EQ(seen.name, "fixed");
    EXPECT_EQ(VThread_CreateThread(RecordSelf, &seen, 10, "again"), 10u)
        << "a fixed id stays the caller's after destruction";
    VThread_DestroyThread(10);

    release = true;
    for (VThreadID id : ids) {
        VThread_DestroyThread(id);
    }
    VThreadID id = VThread_CreateThread(RecordSelf, &seen, VTHREAD_INVALID_ID, NULL);
    EXPECT_EQ(id, 36u);
    VThread_DestroyThread(id);
}

TEST_F(VThreadTest, FailedStartReleasesTheIdAndReports)
{
    // Without privileges, a process limit of 1 leaves no room for a thread.
    int status = ombrix::test::RunUnprivileged([] {
        struct rlimit limit;
        getrlimit(RLIMIT_NPROC, &limit);
        struct rlimit none = {1, limit.rlim_max};
        setrlimit(RLIMIT_NPROC, &none);
        Seen seen;
        VThreadID failed = VThread_CreateThread(RecordSelf, &seen, VTHREAD_INVALID_ID, "x");
        setrlimit(RLIMIT_NPROC, &limit);
        if (failed != VTHREAD_INVALID_ID || !Msg_Present()) {
            return 1;
        }
        VThreadID id = VThread_CreateThread(RecordSelf, &seen, VTHREAD_INVALID_ID, "y");
        VThread_DestroyThread(id);
        return id == 36 && seen.name == "y" ? 0 : 2;
    });
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(VThreadTest, ForeignThreadsAreUnknown)
{
    std::string name;
    std::thread([&name] { name = VThread_CurName(); }).join();
    EXPECT_EQ(name, "unknown");
}

TEST_F(VThreadTest, PriorityAppliesOnlyToLiveThreads)
{
    release = false;
    VThreadID id = VThread_CreateThread(WaitForRelease, NULL, VTHREAD_INVALID_ID, "prio");
    ASSERT_NE(id, VTHREAD_INVALID_ID);
    EXPECT_TRUE(VThread_SetThreadPriority(id, 41));
    release = true;
    VThread_WaitThread(id);
    EXPECT_FALSE(VThread_SetThreadPriority(id, 41)) << "the thread has ended";
    VThread_DestroyThread(id);
    EXPECT_FALSE(VThread_SetThreadPriority(id, 41)) << "the id is free";
}

TEST(VThreadDeathTest, LastThreadEndsTheProcess)
{
    EXPECT_EXIT(VThread_ExitThread(TRUE), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(VThread_ExitThread(FALSE), testing::ExitedWithCode(1), "");
}

TEST(VThreadDeathTest, WatchDogEndsTheMainThreadWhenAWatchedThreadDied)
{
    EXPECT_EXIT(
        {
            VThread_Init(VTHREAD_INVALID_ID, "main");
            VThreadID id = VThread_CreateThread([](void *) { VThread_ExitThread(FALSE); }, NULL,
                                                VTHREAD_INVALID_ID, "watched");
            VThread_WatchThread(id, TRUE);
            VThread_WaitThread(id);
            VThread_WatchDog();
            fprintf(stderr, "main thread survived\n");
            _exit(7);
        },
        testing::ExitedWithCode(1), "VTHREAD watched thread 36 \"watched\" died\n");
}

TEST_F(VThreadTest, WatchDogIgnoresThreadsThatEndedCleanly)
{
    release = false;
    VThreadID id = VThread_CreateThread(WaitForRelease, NULL, VTHREAD_INVALID_ID, "clean");
    VThread_WatchThread(id, TRUE);
    release = true;
    VThread_WaitThread(id);
    VThread_WatchDog();
    VThread_DestroyThread(id);
}
