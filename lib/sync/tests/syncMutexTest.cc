/*
 * Runs the plain and the recursive mutex on real threads: exclusion, waking a sleeping locker,
 * racing creation of a shared mutex, and nested ownership. OnOtherThread puts a question to a
 * thread that does not own the lock, and CountUnderLock shows lost exclusion as a wrong total. The
 * tests also read the state word, owner and count fields directly, so they depend on those values
 * as well as on what the calls return.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "syncMutex.h"
#include "syncRecMutex.h"

// Runs fn on a new thread and returns its result.
template <typename Fn>
static auto OnOtherThread(Fn fn)
{
    decltype(fn()) result{};
    std::thread t([&] { result = fn(); });
    // The join orders the thread's write to result before the read below, so result needs no lock
    // of its own.
    t.join();
    return result;
}

// Each of several threads adds to a plain counter under lock/unlock; nothing is lost.
template <typename Lock, typename Unlock>
static long CountUnderLock(int threads, int rounds, Lock lock, Unlock unlock)
{
    long counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; i++) {
                lock();
                // Only the caller's lock keeps these increments apart: two threads that both read
                // 5 would both store 6, and the total would end one short.
                counter++;
                unlock();
            }
        });
    }
    for (auto &w : workers) {
        w.join();
    }
    return counter;
}

TEST(SyncMutex, ExcludesOtherThreads)
{
    SyncMutex m;
    ASSERT_TRUE(SyncMutex_Init(&m, "ignored"));
    ASSERT_TRUE(SyncMutex_Lock(&m));
    EXPECT_FALSE(OnOtherThread([&] { return SyncMutex_Trylock(&m); }));
    ASSERT_TRUE(SyncMutex_Unlock(&m));
    // The unlock runs only after a successful trylock and on the thread that took the mutex, which
    // leaves it free for the counting run.
    EXPECT_TRUE(OnOtherThread([&] { return SyncMutex_Trylock(&m) && SyncMutex_Unlock(&m); }));

    EXPECT_EQ(CountUnderLock(
                  8, 20000, [&] { SyncMutex_Lock(&m); }, [&] { SyncMutex_Unlock(&m); }),
              8 * 20000);
    SyncMutex_Destroy(&m);
}

// A locker that found the mutex held sleeps on it; the holder's unlock must wake it. The
// mutex is zero-filled, never initialised, as static ones are.
TEST(SyncMutex, UnlockWakesASleepingLocker)
{
    SyncMutex m;
    memset(&m, 0, sizeof m);
    ASSERT_TRUE(SyncMutex_Lock(&m));
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        SyncMutex_Lock(&m);
        got = true;
        SyncMutex_Unlock(&m);
    });
    // The waiter marks the mutex as slept on before it sleeps.
    for (int i = 0; i < 5000 && __atomic_load_n(&m._state, __ATOMIC_RELAXED) != 2; i++) {
        // At 1 ms or more a poll, the 5000 rounds give up after some five seconds instead of
        // hanging.
        usleep(1000);
    }
    // The loop also ends when it runs out of rounds, so the state is checked again here.
    EXPECT_EQ(__atomic_load_n(&m._state, __ATOMIC_RELAXED), 2u);
    EXPECT_FALSE(got);
    ASSERT_TRUE(SyncMutex_Unlock(&m));
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_TRUE(SyncMutex_Trylock(&m) && SyncMutex_Unlock(&m));
}

TEST(SyncMutex, SingletonRaceYieldsOneMutex)
{
    const int threads = 16;
    for (int round = 0; round < 20; round++) {
        std::atomic<SyncMutex *> storage{nullptr};
        // The latch holds every thread until all 16 have started, so that their calls overlap;
        // each round races again on empty storage.
        std::latch start(threads);
        // Sized up front, so each thread writes its own element without a lock.
        std::vector<SyncMutex *> seen(threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; t++) {
            workers.emplace_back([&, t] {
                start.arrive_and_wait();
                seen[t] = SyncMutex_CreateSingleton(&storage);
            });
        }
        for (auto &w : workers) {
            w.join();
        }
        // Losers freed their own copies (the leak checker would report them).
        ASSERT_NE(storage.load(), nullptr);
        for (SyncMutex *m : seen) {
            ASSERT_EQ(m, storage.load()) << "round " << round;
        }
        EXPECT_EQ(SyncMutex_CreateSingleton(&storage), storage.load());
        EXPECT_TRUE(SyncMutex_Lock(storage) && SyncMutex_Unlock(storage));
        SyncMutex_Destroy(storage);
        // The memory is released separately, after the destroy that still uses it.
        free(storage.load());
    }
}

TEST(SyncRecMutex, OwnerRelocksAndMustUnlockAsOften)
{
    SyncRecMutex m;
    ASSERT_TRUE(SyncRecMutex_Init(&m, NULL));
    EXPECT_TRUE(pthread_equal(m.ownerId, (Util_ThreadID)-1));
    EXPECT_EQ(m.refCount, 0u);

    ASSERT_TRUE(SyncRecMutex_Lock(&m));
    ASSERT_TRUE(SyncRecMutex_Trylock(&m));
    ASSERT_TRUE(SyncRecMutex_Lock(&m));
    EXPECT_TRUE(pthread_equal(m.ownerId, Util_GetCurrentThreadId()));
    // Two locks and one trylock by the owner make 3, so two unlocks below leave it held once.
    EXPECT_EQ(m.refCount, 3u);
    EXPECT_FALSE(SyncRecMutex_HeldOnce(&m));

    // A successful try is undone on the same thread, so asking does not change who holds the lock.
    auto otherGetsIt = [&] {
        return OnOtherThread([&] { return SyncRecMutex_Trylock(&m) && SyncRecMutex_Unlock(&m); });
    };
    auto otherHoldsIt = [&] {
        return OnOtherThread([&] { return SyncRecMutex_IsHeldByCaller(&m); });
    };
    EXPECT_TRUE(SyncRecMutex_Unlock(&m));
    EXPECT_TRUE(SyncRecMutex_Unlock(&m));
    EXPECT_EQ(m.refCount, 1u);
    EXPECT_TRUE(SyncRecMutex_HeldOnce(&m));
    EXPECT_TRUE(SyncRecMutex_IsHeldByCaller(&m));
    EXPECT_FALSE(otherHoldsIt());
    EXPECT_FALSE(otherGetsIt());

    EXPECT_TRUE(SyncRecMutex_Unlock(&m));
    EXPECT_TRUE(pthread_equal(m.ownerId, (Util_ThreadID)-1));
    EXPECT_EQ(m.refCount, 0u);
    EXPECT_FALSE(SyncRecMutex_IsHeldByCaller(&m));
    EXPECT_TRUE(otherGetsIt());
    // The other thread's lock and unlock must clear the owner again, not leave its own id behind.
    EXPECT_TRUE(pthread_equal(m.ownerId, (Util_ThreadID)-1));
    SyncRecMutex_Destroy(&m);
}

TEST(SyncRecMutex, NestedLockingFromManyThreads)
{
    SyncRecMutex m;
    ASSERT_TRUE(SyncRecMutex_Init(&m, NULL));
    // The counter step runs at depth two, so an inner unlock that freed the mutex early would let
    // another thread in.
    auto lock = [&] {
        SyncRecMutex_Lock(&m);
        SyncRecMutex_Lock(&m);
    };
    auto unlock = [&] {
        SyncRecMutex_Unlock(&m);
        SyncRecMutex_Unlock(&m);
    };
    EXPECT_EQ(CountUnderLock(8, 20000, lock, unlock), 8 * 20000);
    EXPECT_EQ(m.refCount, 0u);
    SyncRecMutex_Destroy(&m);
}

#ifndef NDEBUG
TEST(SyncRecMutexDeathTest, UnlockWithoutHoldingIsAnInternalError)
{
    SyncRecMutex m;
    ASSERT_TRUE(SyncRecMutex_Init(&m, NULL));
    // The statement runs in a child process, so m here stays unlocked and can still be destroyed.
    EXPECT_EXIT(SyncRecMutex_Unlock(&m), testing::ExitedWithCode(255), "NOT_IMPLEMENTED");
    SyncRecMutex_Destroy(&m);
}
#endif
