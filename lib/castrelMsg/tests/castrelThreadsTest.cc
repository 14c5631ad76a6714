#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "castrelSyncEvent.h"
#include "castrelThreads.h"
#include "cfThreads.h"

namespace {

struct ThreadProbe {
    SyncEvent started;
    size_t stackSize = 0;
    bool wasCurrent = false;
    std::atomic<int> polls{0};
};

// Reports its own stack size, then polls the stop flag until asked to stop.
void ProbeUntilStopped(CastrelThread *thread)
{
    ThreadProbe *probe = (ThreadProbe *)thread->clientData;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &probe->stackSize);
    pthread_attr_destroy(&attr);
    probe->wasCurrent = CastrelThreads_IsCurrentThread(thread);
    SyncEvent_Signal(&probe->started);
    while (!CastrelThreads_ShouldStop(thread)) {
        probe->polls++;
        sched_yield();
    }
}

TEST(CastrelThreads, RunsWithHalfMegabyteStackUntilStopped)
{
    ThreadProbe probe;
    ASSERT_TRUE(SyncEvent_Init(&probe.started));
    CastrelThread *thread = CastrelThreads_StartThread(ProbeUntilStopped, &probe);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(CastrelThreads_IsCurrentThread(thread));
    EXPECT_TRUE(SyncEvent_Wait(&probe.started));
    CastrelThreads_StopThread(thread);  // returns only after the body saw the flag
#if defined(__SANITIZE_THREAD__)
    EXPECT_GE(probe.stackSize, 512u * 1024);  // the race checker adds room of its own
#else
    EXPECT_EQ(probe.stackSize, 512u * 1024);
#endif
    EXPECT_TRUE(probe.wasCurrent);
    SyncEvent_Destroy(&probe.started);
}

TEST(CastrelThreads, NullRecordsAndProcedures)
{
    EXPECT_FALSE(CastrelThreads_IsCurrentThread(nullptr));
    CastrelThreads_StopThread(nullptr);
    CastrelThreads_FreeThreadRecord(nullptr);
    // A thread without a procedure just ends; joining it works.
    CastrelThread *thread = CastrelThreads_StartThread(nullptr, nullptr);
    ASSERT_NE(thread, nullptr);
    CastrelThreads_StopThread(thread);
}

// A thread that frees its own record and ends is left for the process's thread list to join
// (at exit, or here at once): it is never a finished thread nobody joins.
TEST(CastrelThreads, AThreadThatEndedByItselfIsJoinedByTheThreadList)
{
    struct Probe {
        SyncEvent go;
        SyncEvent freed;
        std::atomic<bool> sawStop{false};
    } probe;
    ASSERT_TRUE(SyncEvent_Init(&probe.go));
    ASSERT_TRUE(SyncEvent_Init(&probe.freed));
    CastrelThread *thread = CastrelThreads_StartThread(
        [](CastrelThread *self) {
            Probe *p = (Probe *)self->clientData;
            SyncEvent_Wait(&p->go);
            CastrelThreads_FreeThreadRecord(self);
            p->sawStop = CastrelThreads_ShouldStop(self);  // the record outlives its release
            SyncEvent_Signal(&p->freed);
        },
        &probe);
    ASSERT_NE(thread, nullptr);
    const CFThreadsID id = thread->id;  // read before the thread frees the record
    ASSERT_NE(0u, id);
    SyncEvent_Signal(&probe.go);
    EXPECT_TRUE(SyncEvent_Wait(&probe.freed));
    CFThreads_StopAll();
    EXPECT_FALSE(CFThreads_Join(id)) << "the thread list no longer holds it";
    EXPECT_FALSE(probe.sawStop);
    SyncEvent_Destroy(&probe.go);
    SyncEvent_Destroy(&probe.freed);
}

// The process's exit asks a running thread to stop and joins it.
TEST(CastrelThreads, StopAllStopsAndJoinsARunningThread)
{
    ThreadProbe probe;
    ASSERT_TRUE(SyncEvent_Init(&probe.started));
    CastrelThread *thread = CastrelThreads_StartThread(ProbeUntilStopped, &probe);
    ASSERT_NE(thread, nullptr);
    const CFThreadsID id = thread->id;
    EXPECT_TRUE(SyncEvent_Wait(&probe.started));
    CFThreads_StopAll();
    EXPECT_TRUE(CastrelThreads_ShouldStop(thread));
    EXPECT_FALSE(CFThreads_Join(id));
    CastrelThreads_StopThread(thread);  // its owner's stop still frees the record
    SyncEvent_Destroy(&probe.started);
}

class SyncEventTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SyncEvent_Init(&event)); }
    void TearDown() override { SyncEvent_Destroy(&event); }
    bool Readable()
    {
        struct pollfd entry = {SyncEvent_GetHandle(&event), POLLIN, 0};
        return poll(&entry, 1, 0) == 1;
    }
    SyncEvent event;
};

TEST_F(SyncEventTest, StartsUnsignalledAndTryWaitDoesNotBlock)
{
    EXPECT_EQ(event.initialised, 1);
    EXPECT_EQ(event.signalled, 0);
    EXPECT_FALSE(Readable());
    EXPECT_FALSE(SyncEvent_TryWait(&event));
}

TEST_F(SyncEventTest, TwoSignalsOneWait)
{
    SyncEvent_Signal(&event);
    SyncEvent_Signal(&event);
    EXPECT_TRUE(Readable());
    EXPECT_TRUE(SyncEvent_Wait(&event));
    EXPECT_FALSE(Readable());  // the second signal wrote no second byte
    EXPECT_FALSE(SyncEvent_TryWait(&event));
}

TEST_F(SyncEventTest, ManySignalsNeverFillThePipe)
{
    for (int i = 0; i < 100000; i++) {
        SyncEvent_Signal(&event);
    }
    EXPECT_TRUE(SyncEvent_TryWait(&event));
    EXPECT_FALSE(SyncEvent_TryWait(&event));
}

TEST_F(SyncEventTest, ReArmsAfterAConsumedSignal)
{
    for (int round = 0; round < 3; round++) {
        SyncEvent_Signal(&event);
        EXPECT_TRUE(SyncEvent_TryWait(&event)) << round;
        EXPECT_FALSE(SyncEvent_TryWait(&event)) << round;
    }
}

// Signals from another thread wake a waiter that is already blocked, round after round.
TEST_F(SyncEventTest, WakesAWaiterOnAnotherThread)
{
    SyncEvent reply;
    ASSERT_TRUE(SyncEvent_Init(&reply));
    struct Pair {
        SyncEvent *request;
        SyncEvent *reply;
    } pair = {&event, &reply};
    CastrelThread *thread = CastrelThreads_StartThread(
        [](CastrelThread *self) {
            Pair *p = (Pair *)self->clientData;
            for (int i = 0; i < 200; i++) {
                SyncEvent_Wait(p->request);
                SyncEvent_Signal(p->reply);
            }
        },
        &pair);
    ASSERT_NE(thread, nullptr);
    for (int i = 0; i < 200; i++) {
        SyncEvent_Signal(&event);
        ASSERT_TRUE(SyncEvent_Wait(&reply));
    }
    CastrelThreads_StopThread(thread);
    SyncEvent_Destroy(&reply);
}

TEST(SyncEventDestroy, TwiceAndNullCloseNothingTwice)
{
    SyncEvent event;
    ASSERT_TRUE(SyncEvent_Init(&event));
    SyncEvent_Destroy(&event);
    EXPECT_EQ(event.readFd, -1);
    EXPECT_EQ(event.writeFd, -1);
    EXPECT_EQ(event.initialised, 0);
    // Someone else now owns the number; a second destroy must leave it open.
    int reused = dup(STDERR_FILENO);
    SyncEvent_Destroy(&event);
    SyncEvent_Destroy(nullptr);
    EXPECT_NE(fcntl(reused, F_GETFD), -1);
    close(reused);
}

}  // namespace
