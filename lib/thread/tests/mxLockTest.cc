/*
 * Drives semaphores, events, mutexes, recursive locks, condition variables and barriers from real
 * threads and checks what they leave behind. Worker functions run on library threads owned by a
 * helper that joins them on destruction, so checks placed after its scope see finished work.
 * Several tests read the internal words of a lock, such as the count of a mutex, to learn that
 * another thread has arrived before they take the next step; this fixes the order of events
 * without sleeping. A lost wake-up mostly shows as a test that hangs in a join, not as a failed
 * check.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mxLock.h"
#include "vthread.h"

namespace {

// Threads of the library (with ids, as condition variables need), joined on destruction.
class Threads {
public:
    // An object declared after the locals its functions capture by reference is destroyed before
    // them, so the join ends while those locals still exist.
    ~Threads() { JoinAll(); }

    // The function is moved to the heap and its bare pointer becomes the thread's data. The
    // pointer stays valid when fns_ grows, which a pointer into a plain vector of functions would
    // not.
    VThreadID Start(std::function<void()> fn)
    {
        fns_.push_back(std::make_unique<std::function<void()>>(std::move(fn)));
        VThreadID id = VThread_CreateThread(Run, fns_.back().get(), VTHREAD_INVALID_ID, NULL);
        EXPECT_NE(id, VTHREAD_INVALID_ID);
        ids_.push_back(id);
        return id;
    }

    // Destroying a thread waits for it to end. Clearing the ids lets a test join early and start
    // more threads, and leaves the destructor nothing to join twice.
    void JoinAll()
    {
        for (VThreadID id : ids_) {
            VThread_DestroyThread(id);
        }
        ids_.clear();
    }

private:
    static void Run(void *data) { (*(std::function<void()> *)data)(); }

    // Owns each function until this object goes; a running thread holds only a pointer to its
    // entry.
    std::vector<std::unique_ptr<std::function<void()>>> fns_;
    std::vector<VThreadID> ids_;
};

// Reads the number of waiting threads from the bits above the low 24: a word of 0x03000005 gives
// 3.
uint32 Waiters(const MXCondVar &cond)
{
    return cond.word.load() >> 24;
}

// Has no time limit, so a condition that never comes true hangs the test.
void WaitUntil(const std::function<bool()> &done)
{
    while (!done()) {
        sched_yield();
    }
}

// A timeout of 0 makes poll answer at once; both no data (0) and an error (-1) read as false.
bool Readable(MXSemaHandle fd)
{
    struct pollfd pfd = {fd, POLLIN, 0};
    return poll(&pfd, 1, 0) == 1;
}

// SetUp runs before each test, but a repeated VThread_Init keeps the first binding of the main
// thread.
class MXLockTest : public testing::Test {
protected:
    void SetUp() override { VThread_Init(VTHREAD_INVALID_ID, NULL); }
};

}  // namespace

TEST_F(MXLockTest, SemaphoreCountsUnits)
{
    MXSemaphore sema;
    MXSema_Init("units", 0, &sema);
    EXPECT_FALSE(Readable(MXSema_GetReadHandle(&sema)));
    // The first unit takes the count from 0 to 1 and writes a byte to the pipe; the second takes
    // it to 2 and writes none.
    MXSema_Up(&sema);
    MXSema_Up(&sema);
    EXPECT_TRUE(Readable(MXSema_GetReadHandle(&sema))) << "the event loop sees the first unit";
    // This try drains the byte, takes the count from 2 to 1 and writes a new byte for the unit
    // left. The next try takes the last unit, and the third finds 0.
    EXPECT_TRUE(MXSema_TryDown(&sema));
    EXPECT_TRUE(MXSema_TryDown(&sema));
    EXPECT_FALSE(MXSema_TryDown(&sema));
    // Just under 2500 microseconds remain, which round up to a poll of 3 ms; after it the deadline
    // has passed and the call returns FALSE.
    EXPECT_FALSE(MXSema_TimedDown(&sema, 0, 2500)) << "one bounded wait, then give up";
    MXSema_Destroy(&sema);
    // Closing resets both handles to -1, so closing again would touch no descriptor that has since
    // been reused.
    EXPECT_EQ(MXSema_GetReadHandle(&sema), -1);
}

TEST_F(MXLockTest, SemaphoreNeverLosesOrInventsUnits)
{
    const int kThreads = 4;
    const int kUnitsEach = 5000;
    MXSemaphore sema;
    MXSema_Init("stress", 0, &sema);
    std::atomic<int> taken{0};
    {
        // The inner scope ends with the join of all eight threads, so the totals below are final.
        Threads threads;
        for (int i = 0; i < kThreads; i++) {
            threads.Start([&] {
                for (int n = 0; n < kUnitsEach; n++) {
                    MXSema_Up(&sema);
                }
            });
            // Half the takers block, half keep trying: both must see every unit.
            threads.Start([&, i] {
                for (int n = 0; n < kUnitsEach; n++) {
                    if (i % 2 == 0) {
                        MXSema_Down(&sema);
                    } else {
                        // A try drains the pipe too and can swallow the byte a blocked taker was
                        // to see. Whoever takes a unit and leaves others behind writes a new byte,
                        // which keeps the blocked takers going.
                        while (!MXSema_TryDown(&sema)) {
                            sched_yield();
                        }
                    }
                    taken++;
                }
            });
        }
    }
    EXPECT_EQ(taken, kThreads * kUnitsEach);
    // Takers stop after 4 * 5000 = 20000 units, so an invented unit would remain here as a count
    // above 0, while a lost one would leave a taker waiting in the join.
    EXPECT_EQ(sema.count.load(), 0u);
    EXPECT_FALSE(MXSema_TryDown(&sema));
    MXSema_Destroy(&sema);
}

TEST_F(MXLockTest, EventAbsorbsRepeatedSignals)
{
    MXEvent event;
    MXEvent_Init("event", 7, &event);
    EXPECT_FALSE(MXEvent_TryWait(&event));
    MXEvent_Signal(&event);
    // The count is already 1, so the exchange from 0 fails: no unit is added and no byte written.
    // One wait then clears both signals.
    MXEvent_Signal(&event);
    MXEvent_Wait(&event);
    EXPECT_FALSE(MXEvent_TryWait(&event));
    EXPECT_FALSE(MXEvent_TimedWait(&event, 1000));
    MXEvent_Signal(&event);
    EXPECT_TRUE(MXEvent_TimedWait(&event, 1000));
    MXSema_Destroy(&event.sema);
}

// A wake-up whose unit another thread took before the waiter does not end a timed wait early:
// the waiter waits out the rest of its time.
TEST_F(MXLockTest, TimedDownWaitsOutItsTimeAfterAStolenWakeUp)
{
    // A round that gets no unit lasts 40 ms, so the 500 rounds take about 20 s at worst.
    const auto kTimeout = std::chrono::milliseconds(40);
    MXSemaphore sema;
    MXSema_Init("sema", 7, &sema);
    std::atomic<bool> done{false};
    std::atomic<int> early{0};
    {
        Threads threads;
        threads.Start([&] {
            for (int round = 0; round < 500; round++) {
                auto start = std::chrono::steady_clock::now();
                // A TRUE return means the waiter won the race for the unit and may come at any
                // time. Only a FALSE before 40 ms counts as early; start is read before the call
                // sets its deadline, so the measured time cannot fall short by itself.
                if (!MXSema_TimedDown(&sema, 7, std::chrono::microseconds(kTimeout).count()) &&
                    std::chrono::steady_clock::now() - start < kTimeout) {
                    early++;
                }
            }
            done = true;
        });
        // Each unit given is taken back at once, leaving the waiter a wake-up without a unit.
        while (!done) {
            MXSema_Up(&sema);
            // The result is ignored, as the waiter may have taken the unit first.
            MXSema_TryDown(&sema);
            sched_yield();
        }
    }
    EXPECT_EQ(0, early.load());
    MXSema_Destroy(&sema);
}

// A signal given once the waiter has taken the unit is a new one: the waiter is past it.
TEST_F(MXLockTest, EventKeepsSignalGivenAfterWaiterTookUnit)
{
    const int kRounds = 2000;
    MXEvent event;
    MXEvent_Init("event", 7, &event);
    std::atomic<int> waitsDone{0};
    std::atomic<int> lost{0};
    {
        Threads threads;
        threads.Start([&] {
            for (int round = 0; round < kRounds; round++) {
                MXEvent_Wait(&event);
                waitsDone++;
                // The second signal of the round must still be there; the bound only ends a
                // failing run.
                if (!MXEvent_TimedWait(&event, 10 * 1000 * 1000)) {
                    lost++;
                }
                waitsDone++;
            }
        });
        for (int round = 0; round < kRounds; round++) {
            // The previous round ended only after both of its waits, so the value is even: the
            // fourth round goes from 6 to 8.
            int before = waitsDone.load();
            MXEvent_Signal(&event);
            // A count of 0 proves that the waiter took the first unit. Signalling sooner would
            // find the count at 1 and be absorbed.
            while (event.sema.count.load() != 0) {
                sched_yield();
            }
            MXEvent_Signal(&event);
            // Without waiting for both, the next round's first signal could merge with this
            // round's second. A lost signal still ends the loop, because the waiter counts its
            // wait after the timeout too.
            while (waitsDone.load() != before + 2) {
                sched_yield();
            }
        }
    }
    EXPECT_EQ(lost.load(), 0);
    MXSema_Destroy(&event.sema);
}

TEST_F(MXLockTest, MutexExcludesUnderContention)
{
    const int kThreads = 8;
    const int kRounds = 20000;
    MXMutex mutex;
    MXMutex_Init(&mutex, 1);
    long counter = 0;  // plain: only the lock keeps it whole
    {
        Threads threads;
        for (int i = 0; i < kThreads; i++) {
            threads.Start([&] {
                for (int n = 0; n < kRounds; n++) {
                    MXMutex_Lock(&mutex);
                    counter++;
                    MXMutex_Unlock(&mutex);
                }
            });
        }
    }
    // An overlap of two increments would lose one and leave the sum below 8 * 20000 = 160000.
    EXPECT_EQ(counter, (long)kThreads * kRounds);
    EXPECT_EQ(mutex.count.load(), 0u);
    MXMutex_Destroy(&mutex);
}

TEST_F(MXLockTest, UnlockHandsTheMutexToTheWaiter)
{
    MXMutex mutex;
    MXMutex_Init(&mutex, 1);
    MXMutex_Lock(&mutex);
    std::atomic<bool> waiterOwned{false};
    std::atomic<bool> letGo{false};
    Threads threads;
    threads.Start([&] {
        MXMutex_Lock(&mutex);
        waiterOwned = true;
        WaitUntil([&] { return letGo.load(); });
        MXMutex_Unlock(&mutex);
    });
    // A count of 2 stands for the owner and one waiter, so the unlock below has somebody to hand
    // the mutex to.
    WaitUntil([&] { return mutex.count.load() == 2; });
    MXMutex_Unlock(&mutex);
    // The count goes from 2 to 1 and stays there, since the waiter cannot unlock before letGo is
    // set.
    EXPECT_EQ(mutex.count.load(), 1u) << "the lock passed to the waiter without being free";
    WaitUntil([&] { return waiterOwned.load(); });
    letGo = true;
    threads.JoinAll();
    EXPECT_EQ(mutex.count.load(), 0u);
    MXMutex_Destroy(&mutex);
}

TEST_F(MXLockTest, RecursiveLockCountsDepth)
{
    MXRecLock lock;
    MXRecLock_Init(&lock, 1);
    Threads threads;
    // Tries from a second thread, because the owner's own try would succeed by going deeper. The
    // join must come before the return: took is a local that the thread writes.
    auto otherCanTake = [&] {
        std::atomic<bool> took{false};
        threads.Start([&] {
            took = MXRecLock_TryLock(&lock);
            if (took) {
                MXRecLock_Unlock(&lock);
            }
        });
        threads.JoinAll();
        return took.load();
    };

    MXRecLock_Lock(&lock);
    MXRecLock_Lock(&lock);
    EXPECT_TRUE(MXRecLock_TryLock(&lock)) << "the owner may always go deeper";
    // Three levels are held here; two unlocks leave one, which must still keep other threads out.
    MXRecLock_Unlock(&lock);
    MXRecLock_Unlock(&lock);
    EXPECT_TRUE(MXRecLock_IsLockedByCurThread(&lock));
    EXPECT_TRUE(MXRecLock_IsOwner(&lock, VThread_CurID()));
    EXPECT_FALSE(otherCanTake());
    MXRecLock_Unlock(&lock);
    EXPECT_FALSE(MXRecLock_IsLockedByCurThread(&lock));
    EXPECT_TRUE(MXRecLock_IsOwner(&lock, VTHREAD_INVALID_ID));
    EXPECT_TRUE(otherCanTake());
    MXRecLock_Destroy(&lock);
}

TEST_F(MXLockTest, WaitOnARecursiveLockReleasesAllLevels)
{
    MXRecLock lock;
    MXRecLock_Init(&lock, 1);
    MXCondVar cond;
    MXCondVar_Init(&cond);
    Threads threads;

    MXRecLock_Lock(&lock);
    MXRecLock_Lock(&lock);
    threads.Start([&] {
        // The waiter count shows that the main thread has entered its wait. If the wait gave up
        // one of the two levels only, the lock call below would block and the test would hang.
        WaitUntil([&] { return Waiters(cond) == 1; });
        MXRecLock_Lock(&lock);  // only possible while the owner waits
        MXCondVar_Signal(&cond);
        MXRecLock_Unlock(&lock);
    });
    MXCondVar_WaitRec(&cond, &lock);
    EXPECT_TRUE(MXRecLock_IsLockedByCurThread(&lock));
    // The wait restores the depth it found, so two unlocks are still due.
    EXPECT_EQ(lock.depth, 2);
    MXRecLock_Unlock(&lock);
    MXRecLock_Unlock(&lock);
    threads.JoinAll();
    MXRecLock_Destroy(&lock);
}

TEST_F(MXLockTest, ConditionReleasesWaitersInArrivalOrder)
{
    MXMutex mutex;
    MXMutex_Init(&mutex, 1);
    MXCondVar cond;
    MXCondVar_Init(&cond);
    // The whole word is kept, not just the waiter count, to check later that nothing else in it
    // changes for good.
    const uint32 empty = cond.word.load();
    MXCondVar_Signal(&cond);
    EXPECT_EQ(cond.word.load(), empty) << "a signal without waiters is not remembered";

    std::vector<std::string> order;  // written under the mutex
    std::atomic<size_t> released{0};
    Threads threads;
    for (const char *name : {"A", "B", "C", "D"}) {
        uint32 before = Waiters(cond);
        threads.Start([&, name] {
            MXMutex_Lock(&mutex);
            MXCondVar_Wait(&cond, &mutex);
            order.push_back(name);
            released++;
            MXMutex_Unlock(&mutex);
        });
        // Each thread is counted as a waiter before the next one starts, which makes the arrival
        // order A, B, C, D certain.
        WaitUntil([&] { return Waiters(cond) == before + 1; });
    }

    MXMutex_Lock(&mutex);
    MXCondVar_Signal(&cond);
    MXMutex_Unlock(&mutex);
    WaitUntil([&] { return released == 1; });
    // The first waiter raises released while it still holds the mutex, so taking the mutex here
    // waits for it to finish and makes order readable.
    MXMutex_Lock(&mutex);
    EXPECT_EQ(Waiters(cond), 3u);
    EXPECT_EQ(order, std::vector<std::string>({"A"})) << "one signal releases one waiter";
    MXCondVar_Broadcast(&cond);
    MXMutex_Unlock(&mutex);
    threads.JoinAll();
    EXPECT_EQ(order, std::vector<std::string>({"A", "B", "C", "D"}));
    EXPECT_EQ(cond.word.load(), empty);
    MXMutex_Destroy(&mutex);
}

TEST_F(MXLockTest, ConditionLosesNoWakeUpUnderLoad)
{
    const int kThreads = 4;
    const int kItems = 3000;
    MXMutex mutex;
    MXMutex_Init(&mutex, 1);
    MXCondVar notEmpty, notFull;
    MXCondVar_Init(&notEmpty);
    MXCondVar_Init(&notFull);
    int queued = 0;  // a bounded queue of 2, guarded by the mutex
    long consumed = 0;
    {
        Threads threads;
        for (int i = 0; i < kThreads; i++) {
            threads.Start([&] {
                for (int n = 0; n < kItems; n++) {
                    MXMutex_Lock(&mutex);
                    // The test is repeated after each wait, since another producer may take the
                    // free place before the woken one gets the mutex back.
                    while (queued == 2) {
                        MXCondVar_Wait(&notFull, &mutex);
                    }
                    queued++;
                    MXCondVar_Signal(&notEmpty);
                    MXMutex_Unlock(&mutex);
                }
            });
            threads.Start([&] {
                for (int n = 0; n < kItems; n++) {
                    MXMutex_Lock(&mutex);
                    while (queued == 0) {
                        MXCondVar_Wait(&notEmpty, &mutex);
                    }
                    queued--;
                    consumed++;
                    MXCondVar_Signal(&notFull);
                    MXMutex_Unlock(&mutex);
                }
            });
        }
    }
    EXPECT_EQ(consumed, (long)kThreads * kItems);
    EXPECT_EQ(queued, 0);
    MXMutex_Destroy(&mutex);
}

TEST_F(MXLockTest, BarrierReleasesEachRoundTogether)
{
    const int kThreads = 3;
    const int kRounds = 200;
    MXBarrier barrier;
    MXBarrier_Init(&barrier, 1, kThreads);
    std::vector<std::atomic<int>> arrived(kRounds);
    std::atomic<int> early{0};
    {
        Threads threads;
        for (int i = 0; i < kThreads; i++) {
            threads.Start([&] {
                for (int r = 0; r < kRounds; r++) {
                    // Counted before entering, so whoever leaves the barrier must read 3. A
                    // counter per round keeps a fast thread's next arrival out of this one.
                    arrived[r]++;
                    MXBarrier_Enter(&barrier);
                    if (arrived[r] != kThreads) {
                        early++;
                    }
                }
            });
        }
    }
    EXPECT_EQ(early, 0) << "a thread left a round before all had entered";
    EXPECT_EQ(barrier.arrived, 0u);
    MXBarrier_Destroy(&barrier);
}

TEST(MXLockDeathTest, The161stLockIsFatal)
{
    // Runs in a child process, so the locks used up there do not count in this one. The pattern
    // wants the printed line before the assertion, so dying on an earlier lock fails the test.
    EXPECT_DEATH(
        {
            static MXMutex locks[MX_MAX_LOCKS + 1];
            for (int i = 0; i < MX_MAX_LOCKS; i++) {
                MXMutex_Init(&locks[i], 1);
            }
            // A destroyed lock gives its semaphore back.
            MXMutex_Destroy(&locks[17]);
            MXMutex_Init(&locks[17], 1);
            fprintf(stderr, "160 locks\n");
            MXMutex_Init(&locks[MX_MAX_LOCKS], 1);
        },
        "160 locks\n.*ASSERT .*bugNr=");
}
