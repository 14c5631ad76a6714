/*
 * Checks the thread table: how ids are handed out and freed, what new threads inherit, and how
 * priorities, hooks, foreign threads and the watchdog behave. The fixture binds the main thread as
 * id 3, and tests expect the first dynamic id to be 36, so a test has to give back the ids it
 * takes. Cases that end the process, or change state that should not reach other tests, run in a
 * child and are judged by exit status and error output. Helper threads are held alive by a shared
 * flag, which must be set before anyone waits for them to end.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <functional>
#include <mutex>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "id.h"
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

// Writes into the creator's Seen, so the creator must keep it alive and wait for the thread before
// reading it.
void RecordSelf(void *data)
{
    Seen *seen = (Seen *)data;
    seen->name = VThread_CurName();
    // With no new set given, the call changes nothing and only reports the mask.
    pthread_sigmask(SIG_SETMASK, NULL, &seen->mask);
}

class VThreadTest : public testing::Test {
protected:
    // The main thread is registered, so that threads ending do not end the process.
    void SetUp() override { VThread_Init(VTHREAD_INVALID_ID, NULL); }
};

// A thread that waits until released.
std::atomic<bool> release;

// The flag must be false before the thread is created and true before it is destroyed, or the
// destroying call waits forever. The short sleep keeps dozens of held threads from using up the
// processor.
void WaitForRelease(void *)
{
    while (!release) {
        usleep(1000);
    }
}

}  // namespace

TEST_F(VThreadTest, ThreadsRunUnderTheirIdAndName)
{
    // A thread without a name of its own is called after its id.
    EXPECT_STREQ(VThread_CurName(), "vthread-3");

    // The last expected name has 31 characters: a longer name is cut, not refused.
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
        // Waiting does not free the id; destroying does, so each case gets 36 again.
        VThread_WaitThread(id);
        VThread_DestroyThread(id);
        EXPECT_EQ(seen.name, c.expected);
    }
}

TEST_F(VThreadTest, ThreadsStartWithTheCreatorsSignalMask)
{
    // Blocks one signal that is otherwise open, and keeps the old mask so that later tests are
    // unaffected.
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
    // The signals the creator left open must be open in the new thread too, so a mask that blocked
    // everything would not pass.
    EXPECT_FALSE(sigismember(&seen.mask, SIGUSR1));
    EXPECT_FALSE(sigismember(&seen.mask, SIGTERM));
}

TEST_F(VThreadTest, AllocationStopsWhenTheIdsRunOut)
{
    // Every thread created in the loop has to stay alive, or its end could blur what is being
    // counted.
    release = false;
    std::vector<VThreadID> ids;
    for (;;) {
        VThreadID id = VThread_CreateThread(WaitForRelease, NULL, VTHREAD_INVALID_ID, "held");
        if (id == VTHREAD_INVALID_ID) {
            break;
        }
        ids.push_back(id);
    }
    // The dynamic ids run from 36 to 95, which makes 95 - 36 + 1 = 60.
    ASSERT_EQ(ids.size(), 60u);
    EXPECT_EQ(ids.front(), 36u);
    EXPECT_EQ(ids.back(), 95u);
    // Running out gives only an invalid id, while a thread the system refuses to start also leaves
    // a message, as the failed start test below checks.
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

    // Must come before the destroying loop, which waits for each thread in turn.
    release = true;
    for (VThreadID id : ids) {
        VThread_DestroyThread(id);
    }
    // With all sixty ids free again, the lowest is handed out first.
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
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again without privileges.
        struct rlimit none = {1, limit.rlim_max};
        setrlimit(RLIMIT_NPROC, &none);
        Seen seen;
        VThreadID failed = VThread_CreateThread(RecordSelf, &seen, VTHREAD_INVALID_ID, "x");
        setrlimit(RLIMIT_NPROC, &limit);
        // The two nonzero results tell the failures apart: 1 for a start that succeeded or left no
        // message, 2 for a wrong id or name afterwards.
        if (failed != VTHREAD_INVALID_ID || !Msg_Present()) {
            return 1;
        }
        VThreadID id = VThread_CreateThread(RecordSelf, &seen, VTHREAD_INVALID_ID, "y");
        VThread_DestroyThread(id);
        // Getting 36 proves that the failed start gave its id back; had it leaked, this thread
        // would be 37.
        return id == 36 && seen.name == "y" ? 0 : 2;
    });
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(VThreadTest, ForeignThreadsAreUnknown)
{
    std::string name;
    // A plain C++ thread has no entry in the table. The join makes the string readable here.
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
    // The id is still allocated at this point, so the refusal comes from the thread having ended,
    // not from a free id.
    EXPECT_FALSE(VThread_SetThreadPriority(id, 41)) << "the thread has ended";
    VThread_DestroyThread(id);
    EXPECT_FALSE(VThread_SetThreadPriority(id, 41)) << "the id is free";
}

TEST(VThreadDeathTest, LastThreadEndsTheProcess)
{
    // No other thread is alive, so the exit of this one ends the process, and the argument picks
    // the status: TRUE gives 0 and FALSE gives 1.
    EXPECT_EXIT(VThread_ExitThread(TRUE), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(VThread_ExitThread(FALSE), testing::ExitedWithCode(1), "");
}

TEST(VThreadDeathTest, WatchDogEndsTheMainThreadWhenAWatchedThreadDied)
{
    // The wait makes sure the thread is dead before the watchdog looks, and the thread is not
    // destroyed, so its entry is still there to be found. Status 7 marks a watchdog that returned;
    // the test expects 1.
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

TEST(VThreadDeathTest, WatchDogIgnoresThreadsThatEndedCleanly)
{
    // The thread is held until it is watched and then returns from its function, which counts as a
    // clean end. The watchdog must return, so here status 7 is the success.
    EXPECT_EXIT(
        {
            VThread_Init(VTHREAD_INVALID_ID, "main");
            release = false;
            VThreadID id = VThread_CreateThread(WaitForRelease, NULL, VTHREAD_INVALID_ID, "clean");
            VThread_WatchThread(id, TRUE);
            release = true;
            VThread_WaitThread(id);
            VThread_WatchDog();
            fprintf(stderr, "main thread survived\n");
            _exit(7);
        },
        testing::ExitedWithCode(7), "main thread survived");
}

TEST_F(VThreadTest, InitBindsTheMainThreadOnce)
{
    EXPECT_EQ(VThread_CurID(), 3u);
    EXPECT_TRUE(VThread_IsCurrentVThreadValid());
    EXPECT_EQ(VThread_GetHostThreadPID(3), getpid());
    // A second call changes neither the id nor the name, and does not take the id it was given.
    VThread_Init(5, "other");
    EXPECT_EQ(VThread_CurID(), 3u);
    EXPECT_STREQ(VThread_CurName(), "vthread-3");
    EXPECT_FALSE(VThread_IsAllocatedID(5));
}

TEST_F(VThreadTest, PublicIdCalls)
{
    VThreadID first = VThread_AllocID();
    VThreadID second = VThread_AllocID();
    EXPECT_EQ(first, 36u);
    EXPECT_EQ(second, 37u);
    // Frees the lower of the two ids, so that the next allocation has to choose between the gap at
    // 36 and the fresh 38.
    VThread_FreeID(first);
    EXPECT_FALSE(VThread_IsAllocatedID(first));
    EXPECT_EQ(VThread_AllocID(), 36u) << "the lowest free id comes first";

    // Id 20 lies below the dynamic range, so allocation would not hand it out; a caller reserves
    // it by number.
    VThread_ReserveID(20);
    EXPECT_TRUE(VThread_IsAllocatedID(20));
    VThread_FreeID(20);
    EXPECT_FALSE(VThread_IsAllocatedID(20));
    // The first number past the table is answered with false instead of ending the process.
    EXPECT_FALSE(VThread_IsAllocatedID(VTHREAD_MAX_THREADS));
    // Later tests count on 36 being the first free id.
    VThread_FreeID(36);
    VThread_FreeID(37);
}

TEST(VThreadDeathTest, MisusedIdsAreFatal)
{
    VThread_Init(VTHREAD_INVALID_ID, NULL);
    // Id 3 belongs to the main thread, 96 is one past the last id of the table, and 50 was not
    // handed out.
    struct {
        const char *what;
        std::function<void()> call;
        const char *message;
    } cases[] = {
        {"reserving a taken id", [] { VThread_ReserveID(3); }, "NOT_REACHED"},
        {"reserving beyond the table", [] { VThread_ReserveID(96); }, "NOT_REACHED"},
        {"freeing a free id", [] { VThread_FreeID(50); }, "NOT_REACHED"},
        {"binding a thread twice", [] { VThread_InitThread(VTHREAD_INVALID_ID, "x"); }, "ASSERT"},
        {"virtual CPUs from thread 3", [] { VThread_SetNumVCPUs(2); }, "NOT_IMPLEMENTED"},
        {"no id left to adopt a thread",
         [] {
             // Takes each remaining id, so that the foreign thread below, which needs one as soon
             // as it asks who it is, finds none.
             while (VThread_AllocID() != VTHREAD_INVALID_ID) {
             }
             std::thread([] { VThread_CurID(); }).join();
         },
         "ASSERT"},
    };
    // Each call dies in a child of its own, so the ids one case uses up are free again for the
    // next.
    for (const auto &c : cases) {
        EXPECT_DEATH(c.call(), c.message) << c.what;
    }
}

TEST(VThreadDeathTest, ReplacingAHookIsFatal)
{
    VThread_Init(VTHREAD_INVALID_ID, NULL);
    // The second call must die because a hook is already set. Passing NULL is how the other tests
    // take their thread hook away again.
    EXPECT_DEATH(
        {
            VThread_SetThreadHook([](VThreadID, Bool) {});
            VThread_SetThreadHook([](VThreadID, Bool) {});
        },
        "NOT_IMPLEMENTED");
    EXPECT_DEATH(
        {
            VThread_SetExitHook([](int) {});
            VThread_SetExitHook([](int) {});
        },
        "NOT_IMPLEMENTED");
}

// The checks run in a fresh process (the main thread must be bound as thread 0) and report
// the first failed line through the exit status.
#define FRESH_REQUIRE(cond)                                                        \
    do {                                                                           \
        if (!(cond)) {                                                             \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);     \
            _exit(1);                                                              \
        }                                                                          \
    } while (0)

TEST(VThreadDeathTest, VirtualCPUIdsFollowTheCount)
{
    // In this style the child starts the test program anew instead of going on from a copy, so its
    // main thread is not yet bound as thread 3.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A count of 4 takes ids 4 to 7 and leaves 8 free. Lowering it to 2 keeps 4 and 5 and frees 6
    // and 7. The dynamic range is untouched, so the next id is still 36.
    EXPECT_EXIT(
        {
            VThread_Init(0, "vcpu-owner");
            VThread_SetNumVCPUs(4);
            for (VThreadID id = 4; id < 8; id++) {
                FRESH_REQUIRE(VThread_IsAllocatedID(id));
            }
            FRESH_REQUIRE(!VThread_IsAllocatedID(8));
            VThread_SetNumVCPUs(2);
            FRESH_REQUIRE(VThread_IsAllocatedID(4) && VThread_IsAllocatedID(5));
            FRESH_REQUIRE(!VThread_IsAllocatedID(6) && !VThread_IsAllocatedID(7));
            FRESH_REQUIRE(VThread_AllocID() == 36);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

namespace {

// What the thread hook saw, in order.
std::vector<std::pair<VThreadID, bool>> hookCalls;
// Guards hookCalls, because hooks run on the new threads while the test thread reads the list.
std::mutex hookMutex;

void RecordHook(VThreadID id, Bool starting)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    hookCalls.emplace_back(id, starting != FALSE);
}

// Returns a copy made under the lock, so the caller can compare it while hooks may still run.
std::vector<std::pair<VThreadID, bool>> HookCalls()
{
    std::lock_guard<std::mutex> lock(hookMutex);
    return hookCalls;
}

}  // namespace

TEST_F(VThreadTest, ForeignThreadsAreAdoptedAndReapedByTheWatchDog)
{
    // Cleared before the hook is set, as earlier tests in the same process may have left entries.
    hookCalls.clear();
    VThread_SetThreadHook(RecordHook);

    struct Adopted {
        std::string before, after, named;
        VThreadID id = VTHREAD_INVALID_ID;
        bool valid = false;
    } seen;
    std::thread([&seen] {
        seen.before = VThread_CurName();
        // Asking for the id is what adopts the thread; the name asked for before and after shows
        // the difference.
        seen.id = VThread_CurID();
        seen.valid = VThread_IsCurrentVThreadValid();
        seen.after = VThread_CurName();
    }).join();
    EXPECT_EQ(seen.before, "unknown") << "naming a thread does not adopt it";
    EXPECT_EQ(seen.id, 36u);
    EXPECT_TRUE(seen.valid);
    EXPECT_EQ(seen.after, "vthread-36");

    std::thread([&seen] {
        seen.id = VThread_InitThread(VTHREAD_INVALID_ID, "policy");
        seen.named = VThread_CurName();
    }).join();
    // The first thread has ended, but its id stays taken until the watchdog runs, so this one gets
    // 37.
    EXPECT_EQ(seen.id, 37u);
    EXPECT_EQ(seen.named, "policy");

    // Both threads have ended; the main thread's watchdog releases their ids.
    EXPECT_TRUE(VThread_IsAllocatedID(36));
    VThread_WatchDog();
    EXPECT_FALSE(VThread_IsAllocatedID(36));
    EXPECT_FALSE(VThread_IsAllocatedID(37));
    // Both starts come first: the end of an adopted thread is reported when the watchdog reaps it,
    // here in the order of the ids.
    std::vector<std::pair<VThreadID, bool>> expected = {
        {36, true}, {37, true}, {36, false}, {37, false}};
    EXPECT_EQ(HookCalls(), expected);
    // A hook left in place would make the next test that sets one die.
    VThread_SetThreadHook(NULL);
}

TEST_F(VThreadTest, WatchDogKeepsLiveAdoptedThreads)
{
    std::atomic<bool> adopted{false};
    std::atomic<bool> done{false};
    std::thread t([&] {
        VThread_InitThread(VTHREAD_INVALID_ID, "alive");
        adopted = true;
        while (!done) {
            usleep(1000);
        }
    });
    // The watchdog must not run before the thread is in the table, or the check below would prove
    // nothing.
    while (!adopted) {
        usleep(1000);
    }
    VThread_WatchDog();
    EXPECT_TRUE(VThread_IsAllocatedID(36));
    done = true;
    // The thread must really have ended before the second watchdog call, which reaps only dead
    // ones.
    t.join();
    VThread_WatchDog();
    EXPECT_FALSE(VThread_IsAllocatedID(36));
}

TEST_F(VThreadTest, CreatedThreadsRunTheHooks)
{
    hookCalls.clear();
    VThread_SetThreadHook(RecordHook);
    // Static because the hook is a lambda without captures and can reach no locals.
    static std::atomic<int> exitStatus, exitCalls;
    exitStatus = -1;
    exitCalls = 0;
    VThreadID id = VThread_CreateThread(
        [](void *) {
            // Set from within the new thread; by the time the thread is destroyed, the hook has
            // run once with status 0.
            VThread_SetExitHook([](int status) {
                exitStatus = status;
                exitCalls++;
            });
        },
        NULL, VTHREAD_INVALID_ID, "hooked");
    ASSERT_EQ(id, 36u);
    // The start hook ran before the creator was released.
    std::vector<std::pair<VThreadID, bool>> started = {{36, true}};
    EXPECT_EQ(HookCalls(), started);
    // Waits for the thread, so the end entry and the exit status are in place for the checks that
    // follow.
    VThread_DestroyThread(id);
    std::vector<std::pair<VThreadID, bool>> all = {{36, true}, {36, false}};
    EXPECT_EQ(HookCalls(), all);
    EXPECT_EQ(exitCalls, 1);
    EXPECT_EQ(exitStatus, 0);
    VThread_SetThreadHook(NULL);
}

TEST_F(VThreadTest, PriorityFollowsTheRequestCounts)
{
    // The numbers are requests added to the thread's counts. Without a positive high count the
    // others have no effect: 0, 0, 1 and -1, 5, 5 both stay normal. With high at 1, a
    // time-critical or highest request lifts the thread further.
    struct {
        int high, highest, timeCritical;
        int expected;
    } cases[] = {
        {0, 0, 1, VTHREAD_PRIORITY_NORMAL},
        {1, 0, 1, VTHREAD_PRIORITY_TIME_CRITICAL},
        {1, 1, 0, VTHREAD_PRIORITY_HIGHEST},
        {1, 0, 0, VTHREAD_PRIORITY_HIGH},
        {-1, 5, 5, VTHREAD_PRIORITY_NORMAL},
    };
    release = false;
    for (const auto &c : cases) {
        VThreadID id = VThread_CreateThread(WaitForRelease, NULL, VTHREAD_INVALID_ID, "prio");
        ASSERT_NE(id, VTHREAD_INVALID_ID);
        EXPECT_EQ(VThread_GetThreadPriority(id), VTHREAD_PRIORITY_NORMAL);
        VThread_AdjustThreadPriority(id, c.high, c.highest, c.timeCritical);
        EXPECT_EQ(VThread_GetThreadPriority(id), c.expected)
            << c.high << " " << c.highest << " " << c.timeCritical;
        // Withdrawing the requests brings the thread back to normal.
        VThread_AdjustThreadPriority(id, -c.high, -c.highest, -c.timeCritical);
        EXPECT_EQ(VThread_GetThreadPriority(id), VTHREAD_PRIORITY_NORMAL);
        // Lets this thread end so that destroying it returns; the flag goes down again before the
        // next case creates its own.
        release = true;
        VThread_DestroyThread(id);
        release = false;
    }
}

TEST(VThreadPriority, LimitsClampEveryPriority)
{
    // Runs in a child, so the changed limits do not reach the other tests.
    int status = ombrix::test::RunInChild([] {
        VThread_Init(VTHREAD_INVALID_ID, NULL);
        VThread_SetPriorityLimits(35, 45);
        struct {
            // The limits are 35 and 45: 63 comes down to 45, 31 goes up to 35, and 40 is kept. The
            // call succeeds even when it stores another value than the one asked for.
            int requested, stored;
        } cases[] = {{63, 45}, {31, 35}, {40, 40}};
        for (const auto &c : cases) {
            CHILD_REQUIRE(VThread_SetThreadPriority(3, c.requested));
            CHILD_REQUIRE(VThread_GetThreadPriority(3) == c.stored);
        }
        // New threads are clamped too.
        release = true;
        VThreadID id = VThread_CreateThread(WaitForRelease, NULL, VTHREAD_INVALID_ID, NULL);
        // The thread asked for no priority, yet it starts at the lower limit. Its stored priority
        // can be read until it is destroyed, even if it has already ended.
        CHILD_REQUIRE(VThread_GetThreadPriority(id) == 35);
        VThread_DestroyThread(id);
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "");
}

TEST(VThreadIdentity, NewThreadsActAsTheirCreator)
{
    int status = ombrix::test::RunInChild([] {
        // Only root can take on another user's identity, so otherwise the child reports a skip.
        if (geteuid() != 0) {
            return ombrix::test::kChildSkipped;
        }
        VThread_Init(VTHREAD_INVALID_ID, NULL);
        Id_EndSuperUser(65534);  // the main thread alone now acts as nobody
        CHILD_REQUIRE(geteuid() == 65534);
        // Static because the thread function has no captures; it is read only after the thread was
        // destroyed.
        static uid_t seen;
        VThreadID id = VThread_CreateThread([](void *) { seen = geteuid(); }, NULL,
                                            VTHREAD_INVALID_ID, NULL);
        VThread_DestroyThread(id);
        CHILD_REQUIRE(seen == 65534);
        // Creating a thread must leave the creator's own identity as it was.
        CHILD_REQUIRE(geteuid() == 65534);
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "needs root");
}

TEST(VThreadDeathTest, ExitInsideASignalHandlerEndsTheProcess)
{
    // The bystander rules out an ending caused by the last thread leaving. The status is 1
    // although TRUE was passed, which sets this path apart from a normal clean exit.
    EXPECT_EXIT(
        {
            VThread_Init(VTHREAD_INVALID_ID, NULL);
            release = false;
            VThread_CreateThread(WaitForRelease, NULL, VTHREAD_INVALID_ID, "bystander");
            VThread_SetIsInSignal(3, TRUE);
            VThread_ExitThread(TRUE);  // others are alive, yet the process ends
        },
        testing::ExitedWithCode(1), "");
}

// The registered main thread here is a thread of its own: the process's first thread cannot
// end alone inside a death test.
void *MainThatDies(void *)
{
    // The order matters: the thread has to be bound as id 3 and watched before the watcher starts,
    // and its unclean exit comes last, so that the watcher's loop finds it dead.
    VThread_Init(VTHREAD_INVALID_ID, "main");
    VThread_WatchThread(3, TRUE);
    VThread_CreateThread(
        [](void *) {
            for (;;) {
                VThread_WatchDog();
                usleep(1000);
            }
        },
        NULL, VTHREAD_INVALID_ID, "watcher");
    VThread_ExitThread(FALSE);
}

TEST(VThreadDeathTest, ThreadsWatchingTheMainThreadExitWhenItDied)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // After the join, the first thread only sleeps, so the process can end in no other way than
    // through the watcher, which prints the message and exits with 1.
    EXPECT_EXIT(
        {
            pthread_t main;
            pthread_create(&main, NULL, MainThatDies, NULL);
            pthread_join(main, NULL);
            for (;;) {
                pause();
            }
        },
        testing::ExitedWithCode(1), "VTHREAD watched thread 3 \"main\" died\n");
}

TEST(VThreadDeathTest, ExitHookRunsOnceBeforeTheProcessEnds)
{
    // The pattern spans the whole error output, so a hook that ran twice would print a second line
    // and fail the test.
    EXPECT_EXIT(
        {
            VThread_Init(VTHREAD_INVALID_ID, NULL);
            VThread_SetExitHook([](int status) { fprintf(stderr, "exit hook %d\n", status); });
            VThread_ExitThread(TRUE);
        },
        testing::ExitedWithCode(0), "^exit hook 0\n$");
}

namespace {

// An id the table has not handed out in these tests, so an answer of 77 can only come from here.
VThreadID SuppliedID(void)
{
    return 77;
}

const char *SuppliedName(void)
{
    return "supplied";
}

}  // namespace

TEST_F(VThreadTest, SuppliedIdentityAnswersUntilRestored)
{
    // From here on, questions about the current thread go to the two functions instead of the
    // table.
    VThread_SetIdentity(SuppliedID, SuppliedName);
    EXPECT_EQ(VThread_CurID(), 77u);
    EXPECT_STREQ(VThread_CurName(), "supplied");
    // The table's own work keeps the table's id: a created thread still starts and ends.
    Seen seen;
    VThreadID id = VThread_CreateThread(RecordSelf, &seen, VTHREAD_INVALID_ID, "worker");
    ASSERT_NE(id, VTHREAD_INVALID_ID);
    VThread_DestroyThread(id);
    // The supplied name answers in the new thread as well, in place of the "worker" it was created
    // with.
    EXPECT_EQ(seen.name, "supplied");
    // Brings back the table's answers, which the rest of the tests in this process rely on.
    VThread_SetIdentity(NULL, NULL);
    EXPECT_EQ(VThread_CurID(), 3u);
    EXPECT_STREQ(VThread_CurName(), "vthread-3");
}
