#include <gtest/gtest.h>
#include <pthread.h>

#include <stdarg.h>

#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "log.h"
#include "mxLock.h"
#include "pollRegistry.h"
#include "testSupport.h"
#include "vthread.h"
#include "workerLib.h"
#include "workerLibInt.h"

namespace {

pthread_t mainThread;

// Where one operation's two halves ran.
struct OpRecord {
    std::string workThread;  // VThread name of the thread that ran the work
    std::atomic<bool> workDone{false};
    int sequence = 0;  // when the work ran, counted over all operations
    bool completedOnMain = false;
    int completions = 0;
    int completionSequence = 0;  // when the completion ran, counted over all operations
    // When set, the work blocks until it is released.
    MXSemaphore *gate = NULL;
    std::atomic<int> *running = NULL;
    std::atomic<int> *maxRunning = NULL;
};

std::atomic<int> workSequence;

void Work(void *data)
{
    OpRecord *rec = (OpRecord *)data;
    rec->workThread = VThread_CurName();
    rec->sequence = ++workSequence;
    if (rec->running != NULL) {
        int now = ++*rec->running;
        int seen = rec->maxRunning->load();
        while (now > seen && !rec->maxRunning->compare_exchange_weak(seen, now)) {
        }
    }
    if (rec->gate != NULL) {
        MXSema_Down(rec->gate);
    }
    if (rec->running != NULL) {
        --*rec->running;
    }
    rec->workDone = true;
}

int completedCount;
int completionSequence;
int completionTarget;
Bool loopExit;

void Complete(void *data)
{
    OpRecord *rec = (OpRecord *)data;
    rec->completedOnMain = pthread_equal(pthread_self(), mainThread);
    rec->completions++;
    rec->completionSequence = ++completionSequence;
    if (++completedCount >= completionTarget) {
        loopExit = TRUE;
    }
}

class WorkerLibTest : public testing::Test {
protected:
    void SetUp() override
    {
        VThread_Init(VTHREAD_INVALID_ID, "main");
        mainThread = pthread_self();
        completedCount = 0;
        Poll_InitDefault();
        ASSERT_TRUE(WorkerLib_Init());
        MXSema_Init("gate", 0, &gate_);
    }

    void TearDown() override
    {
        WorkerLib_Exit();
        Poll_Exit();
        MXSema_Destroy(&gate_);
    }

    // Turns the main loop until `count` completions (since the last call) have run.
    void RunMainLoopFor(int count)
    {
        completionTarget = completedCount + count;
        loopExit = FALSE;
        Poll_Loop(TRUE, &loopExit, POLL_CLASS_MAIN);
    }

    void ReleaseGate(int units)
    {
        for (int i = 0; i < units; i++) {
            MXSema_Up(&gate_);
        }
    }

    MXSemaphore gate_;
};

int WorkerThreadsAlive()
{
    int count = 0;
    for (VThreadID id = 36; id < VTHREAD_MAX_THREADS; id++) {
        count += VThread_IsAllocatedID(id);
    }
    return count;
}

}  // namespace

std::vector<std::string> logLines;

void CaptureLine(const char *fmt, va_list args)
{
    char line[256];
    vsnprintf(line, sizeof line, fmt, args);
    logLines.push_back(line);
}

TEST(WorkerLibInit, FailsWithoutAnEventLoop)
{
    logLines.clear();
    Log_RegisterBasicFunctions(CaptureLine, CaptureLine);
    Bool ok = WorkerLib_Init();
    ombrix::test::LogToStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(logLines, std::vector<std::string>({"WORKER: Poll_Callback failed: 1\n"}));
}

TEST_F(WorkerLibTest, OneThreadGroupRunsOpsInTurnAndCompletesOnTheMainLoop)
{
    WorkerGroup *group = WorkerLib_CreateGroup(1);
    std::atomic<int> running{0}, maxRunning{0};
    OpRecord ops[2];
    for (OpRecord &rec : ops) {
        rec.gate = &gate_;
        rec.running = &running;
        rec.maxRunning = &maxRunning;
        WorkerLib_AddOp(group, WORKER_NO_ID, WORKER_NO_ID, Work, &rec, Complete, &rec);
    }
    ReleaseGate(2);
    RunMainLoopFor(2);
    for (OpRecord &rec : ops) {
        EXPECT_EQ(rec.workThread.rfind("Worker#", 0), 0u) << rec.workThread;
        EXPECT_TRUE(rec.completedOnMain);
        EXPECT_EQ(rec.completions, 1);
    }
    EXPECT_EQ(maxRunning, 1) << "a group of one runs one operation at a time";
    EXPECT_EQ(WorkerThreadsAlive(), 1);
    WorkerLib_DestroyGroup(group);
}

TEST_F(WorkerLibTest, GroupsOf40And30CapAt59Threads)
{
    WorkerGroup *big = WorkerLib_CreateGroup(40);
    WorkerGroup *small = WorkerLib_CreateGroup(30);
    std::atomic<int> running{0}, maxRunning{0};
    std::vector<OpRecord> ops(70);
    for (size_t i = 0; i < ops.size(); i++) {
        ops[i].gate = &gate_;
        ops[i].running = &running;
        ops[i].maxRunning = &maxRunning;
        WorkerLib_AddOp(i < 40 ? big : small, WORKER_NO_ID, WORKER_NO_ID, Work, &ops[i], Complete,
                        &ops[i]);
        if (i == 39) {
            // The big group is busy; the small one needs threads of its own.
            while (running < 40) {
                sched_yield();
            }
        }
    }
    while (running < 59) {
        sched_yield();
    }
    EXPECT_EQ(WorkerThreadsAlive(), 59);
    ReleaseGate(70);
    RunMainLoopFor(70);
    EXPECT_EQ(maxRunning, 59);
    EXPECT_EQ(WorkerThreadsAlive(), 59);
    WorkerLib_DestroyGroup(big);
    WorkerLib_DestroyGroup(small);
}

TEST_F(WorkerLibTest, WaitsRunPendingOpsInTheCaller)
{
    // A group allowed no worker thread keeps its operations pending for a waiter.
    WorkerGroup *group = WorkerLib_CreateGroup(0);
    OpRecord grouped[2], byId[2], other;
    for (OpRecord &rec : grouped) {
        WorkerLib_AddOp(group, WORKER_NO_ID, WORKER_NO_ID, Work, &rec, Complete, &rec);
    }
    uint64 id = WorkerLib_NewOpId();
    EXPECT_EQ(WorkerLib_NewOpId(), id + 1);
    for (OpRecord &rec : byId) {
        WorkerLib_AddOp(group, (uint32)id, (uint32)(id >> 32), Work, &rec, Complete, &rec);
    }
    WorkerOp *op = WorkerLib_AddOp(group, WORKER_NO_ID, WORKER_NO_ID, Work, &other, NULL, NULL);
    EXPECT_EQ(WorkerThreadsAlive(), 0);

    EXPECT_TRUE(WorkerLib_WaitForId((uint32)id, (uint32)(id >> 32)));
    for (OpRecord &rec : byId) {
        EXPECT_EQ(rec.workThread, "main");
        EXPECT_EQ(rec.completions, 1) << "completed in the waiting thread";
    }
    EXPECT_FALSE(grouped[0].workDone) << "an id selects only its operations";

    EXPECT_TRUE(WorkerLib_WaitForOp(op));
    EXPECT_EQ(other.workThread, "main");
    EXPECT_FALSE(grouped[0].workDone);

    EXPECT_TRUE(WorkerLib_WaitForGroup(group));
    for (OpRecord &rec : grouped) {
        EXPECT_EQ(rec.workThread, "main");
        EXPECT_EQ(rec.completions, 1);
    }
    EXPECT_LT(grouped[0].sequence, grouped[1].sequence) << "run in the order queued";
    EXPECT_LT(byId[0].sequence, byId[1].sequence);
    EXPECT_FALSE(WorkerLib_WaitForGroup(group)) << "nothing left to do";
    EXPECT_EQ(WorkerThreadsAlive(), 0);
    WorkerLib_DestroyGroup(group);
}

TEST_F(WorkerLibTest, WaitForGroupWaitsForRunningOps)
{
    WorkerGroup *group = WorkerLib_CreateGroup(2);
    OpRecord ops[2];
    for (OpRecord &rec : ops) {
        rec.gate = &gate_;
        WorkerLib_AddOp(group, WORKER_NO_ID, WORKER_NO_ID, Work, &rec, Complete, &rec);
    }
    ReleaseGate(2);
    EXPECT_TRUE(WorkerLib_WaitForGroup(group));
    for (OpRecord &rec : ops) {
        EXPECT_TRUE(rec.workDone);
        EXPECT_EQ(rec.completions, 1);
    }
    // The event loop, woken for those completions, finds nothing more to do.
    Bool exit = FALSE;
    Poll_Loop(FALSE, &exit, POLL_CLASS_MAIN);
    EXPECT_EQ(ops[0].completions, 1);
    WorkerLib_DestroyGroup(group);
}

TEST_F(WorkerLibTest, OpsWithoutCompletionLeaveQuietly)
{
    WorkerGroup *group = WorkerLib_CreateGroup(1);
    OpRecord silent, marker;
    WorkerLib_AddOp(group, WORKER_NO_ID, WORKER_NO_ID, Work, &silent, NULL, NULL);
    WorkerLib_AddOp(group, WORKER_NO_ID, WORKER_NO_ID, Work, &marker, Complete, &marker);
    RunMainLoopFor(1);
    EXPECT_TRUE(silent.workDone) << "operations run in the order they were queued";
    EXPECT_EQ(marker.completions, 1);
    EXPECT_FALSE(WorkerLib_WaitForGroup(group)) << "the silent one was processed too";
    WorkerLib_DestroyGroup(group);
}

TEST_F(WorkerLibTest, ExitRunsQueuedOps)
{
    WorkerGroup *group = WorkerLib_CreateGroup(1);
    OpRecord first, queued[3];
    first.gate = &gate_;
    WorkerLib_AddOp(group, WORKER_NO_ID, WORKER_NO_ID, Work, &first, NULL, NULL);
    for (OpRecord &rec : queued) {
        WorkerLib_AddOp(group, WORKER_NO_ID, WORKER_NO_ID, Work, &rec, NULL, NULL);
    }
    // The first blocks the only thread, so the others are queued when exit begins. Exit
    // also frees the group.
    std::thread releaser([this] { ReleaseGate(1); });
    WorkerLib_Exit();
    releaser.join();
    EXPECT_TRUE(first.workDone);
    for (OpRecord &rec : queued) {
        EXPECT_TRUE(rec.workDone);
        EXPECT_EQ(rec.workThread, "Worker#0");
    }
    ASSERT_TRUE(WorkerLib_Init());
}

MXSemaphore *exitGate;  // opened by an exit handler that runs before the thread list stops

// A process that ends without WorkerLib_Exit still lets its worker finish the operation it
// runs, and joins the worker before the statics go.
TEST_F(WorkerLibTest, ProcessExitJoinsAWorkerThatRunsAnOp)
{
    static OpRecord &running = *new OpRecord;  // never destroyed: the exit reads it
    running.gate = &gate_;
    exitGate = &gate_;
    int status = ombrix::test::ExitInChild(
        [] {
            WorkerGroup *group = WorkerLib_CreateGroup(1);
            WorkerLib_AddOp(group, WORKER_NO_ID, WORKER_NO_ID, Work, &running, NULL, NULL);
            atexit([] { MXSema_Up(exitGate); });
        },
        [] {
            CHILD_REQUIRE(running.workDone);
            CHILD_REQUIRE(running.workThread == "Worker#0");
            CHILD_REQUIRE(WorkerThreadsAlive() == 0);
            return 0;
        });
    ombrix::test::ExpectChildPassed(status, "");
}

TEST(WorkerLibDeathTest, ContradictorySelectorsAreFatal)
{
    WorkerGroup *group = (WorkerGroup *)0x1000;
    WorkerOp *handle = (WorkerOp *)0x2000;
    struct {
        const WorkerGroup *group;
        uint32 idLow, idHigh;
        const WorkerOp *handle;
    } cases[] = {
        {group, 5, 0, NULL},
        {group, WORKER_NO_ID, WORKER_NO_ID, handle},
        {NULL, 0, WORKER_NO_ID, handle},
        {group, WORKER_NO_ID, 0, handle},
    };
    for (const auto &c : cases) {
        EXPECT_DEATH(WorkerOpMatches(handle, c.group, c.idLow, c.idHigh, c.handle),
                     "NOT_IMPLEMENTED");
    }
}

TEST_F(WorkerLibTest, SelectorsPickTheirOps)
{
    WorkerGroup *group = WorkerLib_CreateGroup(0);
    WorkerGroup *otherGroup = WorkerLib_CreateGroup(0);
    OpRecord rec;
    WorkerOp *op = WorkerLib_AddOp(group, 7, 0, Work, &rec, NULL, NULL);
    WorkerOp *other = WorkerLib_AddOp(otherGroup, 8, 0, Work, &rec, NULL, NULL);
    struct {
        const WorkerGroup *group;
        uint32 idLow, idHigh;
        const WorkerOp *handle;
        bool matches;
    } cases[] = {
        {NULL, WORKER_NO_ID, WORKER_NO_ID, NULL, true},  // no selector: every operation
        {group, WORKER_NO_ID, WORKER_NO_ID, NULL, true},
        {otherGroup, WORKER_NO_ID, WORKER_NO_ID, NULL, false},
        {NULL, 7, 0, NULL, true},
        {NULL, 7, 1, NULL, false},
        {NULL, WORKER_NO_ID, WORKER_NO_ID, op, true},
        {NULL, WORKER_NO_ID, WORKER_NO_ID, other, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(WorkerOpMatches(op, c.group, c.idLow, c.idHigh, c.handle), c.matches);
    }
    WorkerLib_DestroyGroup(group);
    WorkerLib_DestroyGroup(otherGroup);
}

TEST_F(WorkerLibTest, ReleasingABusyGroupIsFatal)
{
    WorkerGroup *group = WorkerLib_CreateGroup(1);
    OpRecord rec;
    rec.gate = &gate_;
    std::atomic<int> running{0}, maxRunning{0};
    rec.running = &running;
    rec.maxRunning = &maxRunning;
    WorkerLib_AddOp(group, WORKER_NO_ID, WORKER_NO_ID, Work, &rec, NULL, NULL);
    while (running == 0) {
        sched_yield();
    }
    EXPECT_DEATH(WorkerGroupRelease(group), "ASSERT .*bugNr=");
    ReleaseGate(1);
    WorkerLib_DestroyGroup(group);
}

// A completion that queues a new operation gets the record it just gave back.
struct Requeue {
    WorkerGroup *group;
    OpRecord *next;
    WorkerOp *nextOp = NULL;
};

void CompleteAndRequeue(void *data)
{
    Requeue *r = (Requeue *)data;
    r->nextOp = WorkerLib_AddOp(r->group, WORKER_NO_ID, WORKER_NO_ID, Work, r->next, NULL, NULL);
}

TEST_F(WorkerLibTest, WaitForOpIgnoresItsRecordOnceRecycled)
{
    WorkerGroup *group = WorkerLib_CreateGroup(0);  // only waiters run its operations
    OpRecord first, second;
    Requeue requeue = {group, &second};
    WorkerOp *op = WorkerLib_AddOp(group, WORKER_NO_ID, WORKER_NO_ID, Work, &first,
                                   CompleteAndRequeue, &requeue);
    EXPECT_TRUE(WorkerLib_WaitForOp(op));
    EXPECT_TRUE(first.workDone);
    EXPECT_EQ(requeue.nextOp, op) << "the record is free once its completion starts";
    EXPECT_FALSE(second.workDone) << "the wait was for the first operation only";
    EXPECT_TRUE(WorkerLib_WaitForGroup(group));
    EXPECT_TRUE(second.workDone);
    WorkerLib_DestroyGroup(group);
}

TEST_F(WorkerLibTest, GroupCompletionsArriveInSubmissionOrder)
{
    enum Delivery { WAIT_FOR_GROUP, MAIN_LOOP };
    for (Delivery delivery : {WAIT_FOR_GROUP, MAIN_LOOP}) {
        SCOPED_TRACE(delivery);
        WorkerGroup *group = WorkerLib_CreateGroup(2);
        OpRecord slow, fast;
        slow.gate = &gate_;
        WorkerLib_AddOp(group, WORKER_NO_ID, WORKER_NO_ID, Work, &slow, Complete, &slow);
        WorkerLib_AddOp(group, WORKER_NO_ID, WORKER_NO_ID, Work, &fast, Complete, &fast);
        while (!fast.workDone) {
            sched_yield();
        }
        ReleaseGate(1);
        if (delivery == WAIT_FOR_GROUP) {
            EXPECT_TRUE(WorkerLib_WaitForGroup(group));
        } else {
            RunMainLoopFor(2);
        }
        EXPECT_EQ(slow.completions, 1);
        EXPECT_EQ(fast.completions, 1);
        EXPECT_LT(slow.completionSequence, fast.completionSequence);
        WorkerLib_DestroyGroup(group);
    }
}

TEST_F(WorkerLibTest, WaiterRunsNothingOfAGroupBusyOnItsWorker)
{
    WorkerGroup *group = WorkerLib_CreateGroup(1);
    std::atomic<int> running{0}, maxRunning{0};
    OpRecord first, second;
    for (OpRecord *rec : {&first, &second}) {
        rec->running = &running;
        rec->maxRunning = &maxRunning;
    }
    first.gate = &gate_;
    WorkerLib_AddOp(group, WORKER_NO_ID, WORKER_NO_ID, Work, &first, Complete, &first);
    while (running == 0) {
        sched_yield();
    }
    WorkerLib_AddOp(group, WORKER_NO_ID, WORKER_NO_ID, Work, &second, Complete, &second);
    std::thread releaser([this] { ReleaseGate(1); });
    EXPECT_TRUE(WorkerLib_WaitForGroup(group));
    releaser.join();
    EXPECT_EQ(maxRunning, 1) << "a group of one runs one operation at a time";
    EXPECT_LT(first.sequence, second.sequence);
    EXPECT_LT(first.completionSequence, second.completionSequence);
    WorkerLib_DestroyGroup(group);
}
