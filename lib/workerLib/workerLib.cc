#include "workerLib.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <vector>

#include "cfThreads.h"
#include "dbllnklst.h"
#include "log.h"
#include "mxLock.h"
#include "pollRegistry.h"
#include "vm_assert.h"
#include "vthread.h"
#include "workerLibInt.h"

#define WORKER_LOCK_RANK 0xfffe
#define WORKER_POOL_CHUNK 64

struct WorkerOp {
    WorkerFunc workFn;
    void *workData;
    WorkerFunc completionFn;
    void *completionData;
    uint32 idLow;
    uint32 idHigh;
    WorkerGroup *group;
    DblLnkLst_Links links;
    uint64 seq;         // submission order
    uint32 generation;  // bumped each time the record goes back to the pool
};

struct WorkerGroup {
    uint32 numThreads;  // how many of its operations may run on worker threads at once
    uint32 active;      // how many do
    DblLnkLst_Links links;
};

struct WorkerThreadEntry {
    CFThreadsID thread;
    uint32 index;
    uint32 opsRun;
    std::atomic<int> bound;  // 0 until the thread is in its loop (1) or could not bind (-1)
};

struct WorkerOpList {
    DblLnkLst_Links head;
    uint32 count;
    uint32 max;
};

// Records of fixed size, handed out and taken back under the library's lock.
struct WorkerOpPool {
    std::vector<std::unique_ptr<WorkerOp[]>> chunks;
    DblLnkLst_Links free;
};

struct WorkerLibState {
    MXMutex lock;  // guards everything below but liveThreads
    uint32 maxThreads;
    uint32 numThreads;
    WorkerThreadEntry threads[WORKER_MAX_THREADS];
    uint64 nextOpId;
    Bool exiting;
    WorkerOpList pending;
    WorkerOpList active;
    WorkerOpList completed;
    MXCondVar workAvailable;
    MXEvent completedOpsAvailable;
    MXCondVar opFinished;
    std::atomic<uint32> liveThreads;
    uint32 asyncOps;
    WorkerOpPool pool;
    DblLnkLst_Links groups;
};

static WorkerLibState *workerLib;

// A worker thread's index in the thread table, or the caller running operations itself.
#define WORKER_INLINE ((int)-1)

// What a wait or a run is about: at most one of a group, an id, an operation.
// A handle selects its record only while the record holds the operation it was given for.
struct WorkerSelector {
    const WorkerGroup *group;
    uint32 idLow;
    uint32 idHigh;
    const WorkerOp *handle;
    uint32 handleGeneration;
};

static const WorkerSelector WORKER_ANY = {NULL, WORKER_NO_ID, WORKER_NO_ID, NULL, 0};

/*
 * Lists and the pool.
 */

static WorkerOp *WorkerOpOf(DblLnkLst_Links *l)
{
    return (WorkerOp *)((char *)l - offsetof(WorkerOp, links));
}

static void WorkerListInit(WorkerOpList *list)
{
    DblLnkLst_Init(&list->head);
    list->count = 0;
    list->max = 0;
}

static void WorkerListAppend(WorkerOpList *list, WorkerOp *op)
{
    DblLnkLst_LinkLast(&list->head, &op->links);  // before the head: the tail
    list->count++;
    list->max = MAX(list->max, list->count);
}

static void WorkerListRemove(WorkerOpList *list, WorkerOp *op)
{
    DblLnkLst_Unlink1(&op->links);
    list->count--;
}

static void WorkerListMove(WorkerOpList *from, WorkerOpList *to, WorkerOp *op)
{
    WorkerListRemove(from, op);
    WorkerListAppend(to, op);
}

static WorkerOp *WorkerPoolGet(WorkerOpPool *pool)
{
    if (!DblLnkLst_IsLinked(&pool->free)) {
        pool->chunks.emplace_back(new WorkerOp[WORKER_POOL_CHUNK]);
        for (int i = 0; i < WORKER_POOL_CHUNK; i++) {
            WorkerOp *op = &pool->chunks.back()[i];
            DblLnkLst_Init(&op->links);
            DblLnkLst_LinkFirst(&pool->free, &op->links);
        }
    }
    DblLnkLst_Links *l = pool->free.next;
    DblLnkLst_Unlink1(l);
    return WorkerOpOf(l);
}

static void WorkerPoolPut(WorkerOpPool *pool, WorkerOp *op)
{
    uint32 generation = op->generation + 1;
    memset(op, 0, sizeof *op);
    op->generation = generation;
    DblLnkLst_Init(&op->links);
    DblLnkLst_LinkFirst(&pool->free, &op->links);
}

/*
 * Selection.
 */

Bool WorkerOpMatches(const WorkerOp *op, const WorkerGroup *group, uint32 idLow, uint32 idHigh,
                     const WorkerOp *handle)
{
    Bool byId = idLow != WORKER_NO_ID || idHigh != WORKER_NO_ID;
    if ((group != NULL) + byId + (handle != NULL) > 1) {
        NOT_IMPLEMENTED();
    }
    if (group != NULL) {
        return op->group == group;
    }
    if (byId) {
        return op->idLow == idLow && op->idHigh == idHigh;
    }
    return handle == NULL || op == handle;
}

static Bool WorkerSelects(const WorkerSelector *sel, const WorkerOp *op)
{
    return WorkerOpMatches(op, sel->group, sel->idLow, sel->idHigh, sel->handle) &&
           (sel->handle == NULL || op->generation == sel->handleGeneration);
}

// A waiter running operations itself counts in its group's active ones, so a group never
// runs more at once than its worker threads may (a group of none still lets one waiter run).
static uint32 WorkerGroupLimit(const WorkerGroup *group, Bool onWorker)
{
    return onWorker ? group->numThreads : MAX(group->numThreads, 1u);
}

static Bool WorkerOpIsRunnable(const WorkerOp *op, Bool onWorker)
{
    if (op->group == NULL) {
        return TRUE;
    }
    ASSERT_BUG(0, op->group->active <= WorkerGroupLimit(op->group, FALSE));
    return op->group->active < WorkerGroupLimit(op->group, onWorker);
}

// The first operation of list that sel selects (and, when asked, that may run now there).
static WorkerOp *WorkerFindRunnable(WorkerOpList *list, const WorkerSelector *sel,
                                    Bool runnableOnly, Bool onWorker)
{
    for (DblLnkLst_Links *l = list->head.next; l != &list->head; l = l->next) {
        WorkerOp *op = WorkerOpOf(l);
        if (WorkerSelects(sel, op) && (!runnableOnly || WorkerOpIsRunnable(op, onWorker))) {
            return op;
        }
    }
    return NULL;
}

static WorkerOp *WorkerFind(WorkerOpList *list, const WorkerSelector *sel)
{
    return WorkerFindRunnable(list, sel, FALSE, FALSE);
}

static Bool WorkerListHasEarlier(WorkerOpList *list, const WorkerSelector *sel, const WorkerOp *op)
{
    for (DblLnkLst_Links *l = list->head.next; l != &list->head; l = l->next) {
        const WorkerOp *other = WorkerOpOf(l);
        if (other->group == op->group && other->seq < op->seq && WorkerSelects(sel, other)) {
            return TRUE;
        }
    }
    return FALSE;
}

// The selected completions of a group are delivered in the order its operations were
// queued: one waits while an earlier selected operation of its group is queued or running.
static Bool WorkerCompletionIsDue(WorkerLibState *state, const WorkerSelector *sel,
                                  const WorkerOp *op)
{
    return !WorkerListHasEarlier(&state->pending, sel, op) &&
           !WorkerListHasEarlier(&state->active, sel, op);
}

static WorkerOp *WorkerFindDue(WorkerLibState *state, const WorkerSelector *sel)
{
    for (DblLnkLst_Links *l = state->completed.head.next; l != &state->completed.head;
         l = l->next) {
        WorkerOp *op = WorkerOpOf(l);
        if (WorkerSelects(sel, op) && WorkerCompletionIsDue(state, sel, op)) {
            return op;
        }
    }
    return NULL;
}

// A selected completion held back by a running operation of its group.
static Bool WorkerAnyHeldByRunning(WorkerLibState *state, const WorkerSelector *sel)
{
    for (DblLnkLst_Links *l = state->completed.head.next; l != &state->completed.head;
         l = l->next) {
        WorkerOp *op = WorkerOpOf(l);
        if (WorkerSelects(sel, op) && WorkerListHasEarlier(&state->active, sel, op)) {
            return TRUE;
        }
    }
    return FALSE;
}

/*
 * Running and completing.
 */

// The completed list stays in submission order.
static void WorkerListMoveToCompleted(WorkerLibState *state, WorkerOp *op)
{
    WorkerListRemove(&state->active, op);
    DblLnkLst_Links *l = state->completed.head.next;
    while (l != &state->completed.head && WorkerOpOf(l)->seq < op->seq) {
        l = l->next;
    }
    DblLnkLst_LinkLast(l, &op->links);  // before l
    state->completed.count++;
    state->completed.max = MAX(state->completed.max, state->completed.count);
}

static Bool WorkerRunPending(const WorkerSelector *sel, int threadIndex)
{
    WorkerLibState *state = workerLib;
    Bool onWorker = threadIndex != WORKER_INLINE;
    Bool ran = FALSE;
    for (;;) {
        MXMutex_Lock(&state->lock);
        WorkerOp *op = WorkerFindRunnable(&state->pending, sel, TRUE, onWorker);
        if (op == NULL) {
            MXMutex_Unlock(&state->lock);
            return ran;
        }
        WorkerListMove(&state->pending, &state->active, op);
        op->group->active++;
        MXMutex_Unlock(&state->lock);

        if (onWorker) {
            state->threads[threadIndex].opsRun++;
        }
        op->workFn(op->workData);
        ran = TRUE;

        MXMutex_Lock(&state->lock);
        WorkerListMoveToCompleted(state, op);
        op->group->active--;
        MXEvent_Signal(&state->completedOpsAvailable);
        MXCondVar_Broadcast(&state->opFinished);
        if (!onWorker) {
            // The group may run one more on a worker thread now.
            MXCondVar_Broadcast(&state->workAvailable);
        }
        MXMutex_Unlock(&state->lock);
    }
}

static Bool WorkerProcessCompleted(const WorkerSelector *sel, Bool clearEvent)
{
    WorkerLibState *state = workerLib;
    Bool processed = FALSE;
    MXMutex_Lock(&state->lock);
    for (WorkerOp *op; (op = WorkerFindDue(state, sel)) != NULL;) {
        WorkerListRemove(&state->completed, op);
        // The handle ends as its completion starts: the record is free for what it queues.
        WorkerFunc completionFn = op->completionFn;
        void *completionData = op->completionData;
        WorkerPoolPut(&state->pool, op);
        MXMutex_Unlock(&state->lock);
        if (completionFn != NULL) {
            completionFn(completionData);
        }
        MXMutex_Lock(&state->lock);
        processed = TRUE;
    }
    // Completions that came in meanwhile keep the event signalled and its pipe readable; the
    // ones held back are announced again when the operation they wait for completes.
    if (clearEvent && WorkerFindDue(state, &WORKER_ANY) == NULL) {
        MXEvent_TryWait(&state->completedOpsAvailable);
    }
    MXMutex_Unlock(&state->lock);
    return processed;
}

static void WorkerPollCallback(void *clientData)
{
    UNUSED_VARIABLE(clientData);
    WorkerProcessCompleted(&WORKER_ANY, TRUE);
}

static Bool WorkerHasRunnable(WorkerLibState *state)
{
    return WorkerFindRunnable(&state->pending, &WORKER_ANY, TRUE, TRUE) != NULL;
}

// A worker thread binds itself to a record of the thread library, watched as the library's
// own threads are, and runs operations until it is stopped.
static void WorkerThreadMain(WorkerLibState *state, WorkerThreadEntry *entry)
{
    char name[32];
    snprintf(name, sizeof name, "Worker#%u", entry->index);
    VThreadID id = VThread_BindThread(VTHREAD_INVALID_ID, name);
    if (id == VTHREAD_INVALID_ID) {
        entry->bound = -1;
        entry->bound.notify_one();
        return;
    }
    VThread_WatchThread(id, TRUE);
    state->liveThreads++;
    entry->bound = 1;
    entry->bound.notify_one();
    Bool exiting;
    do {
        MXMutex_Lock(&state->lock);
        exiting = state->exiting;
        while (!WorkerHasRunnable(state) && !exiting) {
            MXCondVar_Wait(&state->workAvailable, &state->lock);
            exiting = state->exiting;
        }
        MXMutex_Unlock(&state->lock);
        WorkerRunPending(&WORKER_ANY, (int)entry->index);
    } while (!exiting);
    state->liveThreads--;
    VThread_DestroyThread(id);
}

// Makes every worker thread leave its loop once it ran what is queued.
static void WorkerStopThreads(WorkerLibState *state)
{
    MXMutex_Lock(&state->lock);
    state->exiting = TRUE;
    MXCondVar_Broadcast(&state->workAvailable);
    MXMutex_Unlock(&state->lock);
}

// Called with the lock held; returns once the new thread is in its loop. The thread is on the
// process's thread list: an exit that finds it running stops and joins it.
static void WorkerStartThread(WorkerLibState *state)
{
    WorkerThreadEntry *entry = &state->threads[state->numThreads];
    entry->index = state->numThreads;
    entry->opsRun = 0;
    entry->bound = 0;
    entry->thread = CFThreads_Start([state, entry] { WorkerThreadMain(state, entry); },
                                    [state] { WorkerStopThreads(state); });
    if (entry->thread != 0) {
        entry->bound.wait(0);
    }
    if (entry->thread == 0 || entry->bound < 0) {
        if (entry->thread != 0) {
            CFThreads_Join(entry->thread);
        }
        Warning("WORKER: Failed to create thread. Currently %d threads.\n",
                (int)state->liveThreads.load());
        if (state->liveThreads == 0) {
            NOT_IMPLEMENTED();
        }
        return;
    }
    state->numThreads++;
}

// Whether one more worker thread would let the group run more of its operations.
static Bool WorkerWantsThread(const WorkerLibState *state, const WorkerGroup *group)
{
    int64 live = state->liveThreads;
    int64 free = live - state->active.count + group->active;
    // Once stopped (at exit) no thread starts again: a waiter runs what is queued.
    return !state->exiting && live < state->maxThreads &&
           state->pending.count + state->active.count > live && free < group->numThreads;
}

/*
 * Public calls.
 */

Bool WorkerLib_Init(void)
{
    if (workerLib != NULL) {
        return TRUE;
    }
    WorkerLibState *state = new WorkerLibState();
    MXMutex_Init(&state->lock, WORKER_LOCK_RANK);
    WorkerListInit(&state->pending);
    WorkerListInit(&state->active);
    WorkerListInit(&state->completed);
    DblLnkLst_Init(&state->pool.free);
    DblLnkLst_Init(&state->groups);
    MXCondVar_Init(&state->workAvailable);
    MXCondVar_Init(&state->opFinished);
    MXEvent_Init("CompletedOpsAvailable", WORKER_LOCK_RANK, &state->completedOpsAvailable);

    PollClassSet classes = PollClassSet_Singleton(POLL_CLASS_MAIN);
    classes.bits[0] |= PollClassSet_Singleton(POLL_CLASS_PAUSE).bits[0];
    OmbrixStatus status =
        Poll_Callback(classes, POLL_FLAG_PERIODIC | POLL_FLAG_READ, WorkerPollCallback, state,
                      POLL_DEVICE, MXSema_GetReadHandle(&state->completedOpsAvailable.sema), NULL);
    if (status != OMBRIX_STATUS_SUCCESS) {
        Log("WORKER: Poll_Callback failed: %d\n", (int)status);
        MXSema_Destroy(&state->completedOpsAvailable.sema);
        MXMutex_Destroy(&state->lock);
        delete state;
        return FALSE;
    }
    workerLib = state;
    return TRUE;
}

void WorkerLib_Exit(void)
{
    WorkerLibState *state = workerLib;
    VERIFY(state != NULL);
    WorkerStopThreads(state);
    for (uint32 i = 0; i < state->numThreads; i++) {
        CFThreads_Stop(state->threads[i].thread);
    }

    PollClassSet classes = PollClassSet_Singleton(POLL_CLASS_MAIN);
    classes.bits[0] |= PollClassSet_Singleton(POLL_CLASS_PAUSE).bits[0];
    Poll_CallbackRemove(classes, POLL_FLAG_PERIODIC | POLL_FLAG_READ, WorkerPollCallback, state,
                        POLL_DEVICE);
    Log("WORKER: asyncOps=%d maxActiveOps=%d maxPending=%d maxCompleted=%d\n",
        (int)state->asyncOps, (int)state->active.max, (int)state->pending.max,
        (int)state->completed.max);
    // Groups nobody destroyed go with the library.
    while (DblLnkLst_IsLinked(&state->groups)) {
        DblLnkLst_Links *l = state->groups.next;
        DblLnkLst_Unlink1(l);
        free((char *)l - offsetof(WorkerGroup, links));
    }
    MXSema_Destroy(&state->completedOpsAvailable.sema);
    MXMutex_Destroy(&state->lock);
    workerLib = NULL;
    delete state;
}

WorkerGroup *WorkerLib_CreateGroup(uint32 numThreads)
{
    WorkerLibState *state = workerLib;
    VERIFY(state != NULL);
    WorkerGroup *group = (WorkerGroup *)calloc(1, sizeof *group);
    ASSERT_MEM_ALLOC(group);
    group->numThreads = numThreads;
    DblLnkLst_Init(&group->links);

    MXMutex_Lock(&state->lock);
    state->maxThreads = (uint32)MIN((uint64)state->maxThreads + numThreads, WORKER_MAX_THREADS);
    DblLnkLst_LinkFirst(&state->groups, &group->links);
    uint32 maxThreads = state->maxThreads;
    MXMutex_Unlock(&state->lock);
    Log("WORKER: Creating new group with numThreads=%d (%d)\n", (int)numThreads,
        (int)maxThreads);
    return group;
}

void WorkerGroupRelease(WorkerGroup *group)
{
    WorkerLibState *state = workerLib;
    MXMutex_Lock(&state->lock);
    ASSERT_BUG(0, group->active == 0);
    DblLnkLst_Unlink1(&group->links);
    MXMutex_Unlock(&state->lock);
    memset(group, 0, sizeof *group);
    free(group);
}

void WorkerLib_DestroyGroup(WorkerGroup *group)
{
    WorkerLib_WaitForGroup(group);
    WorkerGroupRelease(group);
}

WorkerOp *WorkerLib_AddOp(WorkerGroup *group, uint32 idLow, uint32 idHigh, WorkerFunc workFn,
                          void *workData, WorkerFunc completionFn, void *completionData)
{
    WorkerLibState *state = workerLib;
    VERIFY(state != NULL && group != NULL);
    MXMutex_Lock(&state->lock);
    state->asyncOps++;
    WorkerOp *op = WorkerPoolGet(&state->pool);
    op->workFn = workFn;
    op->workData = workData;
    op->completionFn = completionFn;
    op->completionData = completionData;
    op->idLow = idLow;
    op->idHigh = idHigh;
    op->group = group;
    op->seq = state->asyncOps;
    WorkerListAppend(&state->pending, op);
    if (WorkerWantsThread(state, group)) {
        WorkerStartThread(state);
    }
    MXMutex_Unlock(&state->lock);
    MXCondVar_Signal(&state->workAvailable);
    return op;
}

uint64 WorkerLib_NewOpId(void)
{
    WorkerLibState *state = workerLib;
    VERIFY(state != NULL);
    MXMutex_Lock(&state->lock);
    uint64 id = state->nextOpId++;
    MXMutex_Unlock(&state->lock);
    return id;
}

// Something selected is running, waits for its group to run less, or has a completion
// held back by a running operation: each ends with a broadcast of opFinished.
static Bool WorkerMustWait(WorkerLibState *state, const WorkerSelector *sel)
{
    if (WorkerFind(&state->active, sel) != NULL || WorkerAnyHeldByRunning(state, sel)) {
        return TRUE;
    }
    return WorkerFind(&state->pending, sel) != NULL &&
           WorkerFindRunnable(&state->pending, sel, TRUE, FALSE) == NULL;
}

static Bool WorkerWait(const WorkerSelector *sel)
{
    WorkerLibState *state = workerLib;
    VERIFY(state != NULL);
    Bool any = FALSE;
    Bool did;
    do {
        did = WorkerRunPending(sel, WORKER_INLINE);
        MXMutex_Lock(&state->lock);
        while (WorkerMustWait(state, sel)) {
            MXCondVar_Wait(&state->opFinished, &state->lock);
            did = TRUE;
        }
        MXMutex_Unlock(&state->lock);
        did = WorkerProcessCompleted(sel, FALSE) || did;
        any = any || did;
    } while (did);
    return any;
}

Bool WorkerLib_WaitForOp(WorkerOp *op)
{
    WorkerLibState *state = workerLib;
    VERIFY(state != NULL);
    MXMutex_Lock(&state->lock);
    WorkerSelector sel = {NULL, WORKER_NO_ID, WORKER_NO_ID, op, op->generation};
    MXMutex_Unlock(&state->lock);
    return WorkerWait(&sel);
}

Bool WorkerLib_WaitForGroup(WorkerGroup *group)
{
    WorkerSelector sel = {group, WORKER_NO_ID, WORKER_NO_ID, NULL, 0};
    return WorkerWait(&sel);
}

Bool WorkerLib_WaitForId(uint32 idLow, uint32 idHigh)
{
    WorkerSelector sel = {NULL, idLow, idHigh, NULL, 0};
    return WorkerWait(&sel);
}
