#include "vthread.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "log.h"
#include "msg.h"
#include "sig.h"
#include "vm_assert.h"

#define VTHREAD_FIRST_ALLOC_ID 36
#define VTHREAD_NAME_SIZE 32

enum VThreadIDState {
    VTHREAD_ID_FREE = 0,
    VTHREAD_ID_ALLOCATED = 1,
    VTHREAD_ID_FREEING = 2,
};

struct VThreadInfo {
    std::atomic<int> state;
    char name[VTHREAD_NAME_SIZE];
    Bool watched;
    Bool freeOnDestroy;
    int exitCount;
    Bool exiting;
    int priority;
    pid_t pid;
    pthread_t pthread;
    Bool hasThread;  // pthread is valid
    Bool joined;     // pthread was joined and may no longer be used
};

struct VThreadWrapperData {
    VThreadFunc function;
    void *data;
    VThreadID tid;
    sem_t started;
    sigset_t initialSignalMask;
};

static VThreadInfo vthreadInfo[VTHREAD_MAX_THREADS];
static std::atomic<VThreadID> mainVThread{VTHREAD_INVALID_ID};
static std::atomic<Bool> vthreadInitialized{FALSE};

// id + 1 of the calling thread; 0 when it has none.
static thread_local VThreadID vthreadCurIDSlot;

static VThreadID VThreadCurIDOrInvalid(void)
{
    VThreadID slot = vthreadCurIDSlot;
    if (slot == 0 || slot > VTHREAD_MAX_THREADS) {
        return VTHREAD_INVALID_ID;
    }
    VThreadID id = slot - 1;
    return vthreadInfo[id].state.load() == VTHREAD_ID_ALLOCATED ? id : VTHREAD_INVALID_ID;
}

static Bool VThreadReserveID(VThreadID id)
{
    int expected = VTHREAD_ID_FREE;
    return vthreadInfo[id].state.compare_exchange_strong(expected, VTHREAD_ID_ALLOCATED);
}

static VThreadID VThreadAllocID(void)
{
    for (VThreadID id = VTHREAD_FIRST_ALLOC_ID; id < VTHREAD_MAX_THREADS; id++) {
        if (VThreadReserveID(id)) {
            return id;
        }
    }
    return VTHREAD_INVALID_ID;
}

static void VThreadFreeID(VThreadID id)
{
    VThreadInfo *rec = &vthreadInfo[id];
    int expected = VTHREAD_ID_ALLOCATED;
    if (!rec->state.compare_exchange_strong(expected, VTHREAD_ID_FREEING)) {
        NOT_REACHED();
    }
    memset(rec->name, 0, sizeof rec->name);
    rec->watched = FALSE;
    rec->freeOnDestroy = FALSE;
    rec->exitCount = 0;
    rec->exiting = FALSE;
    rec->priority = 0;
    rec->pid = 0;
    rec->hasThread = FALSE;
    rec->joined = FALSE;
    rec->state.store(VTHREAD_ID_FREE);
}

// A caller's fixed id is usable when it is free or reserved without a thread on it.
static Bool VThreadTakeFixedID(VThreadID id)
{
    if (id >= VTHREAD_MAX_THREADS) {
        return FALSE;
    }
    if (VThreadReserveID(id)) {
        return TRUE;
    }
    VThreadInfo *rec = &vthreadInfo[id];
    return rec->state.load() == VTHREAD_ID_ALLOCATED && !rec->hasThread;
}

static void VThreadSetName(VThreadInfo *rec, VThreadID id, const char *name)
{
    if (name != NULL) {
        snprintf(rec->name, sizeof rec->name, "%s", name);
    } else {
        snprintf(rec->name, sizeof rec->name, "vthread-%u", id);
    }
}

static void VThreadBindCurrent(VThreadID id)
{
    VERIFY(vthreadCurIDSlot == 0);
    vthreadCurIDSlot = id + 1;
    VThreadInfo *rec = &vthreadInfo[id];
    rec->pid = getpid();
    rec->pthread = pthread_self();
    rec->hasThread = TRUE;
}

static VThreadInfo *VThreadAllocatedInfo(VThreadID id)
{
    if (id >= VTHREAD_MAX_THREADS || vthreadInfo[id].state.load() != VTHREAD_ID_ALLOCATED) {
        return NULL;
    }
    return &vthreadInfo[id];
}

// Whether the thread of id still runs: it has a usable handle, has not begun to exit, and a
// null signal reaches it.
static Bool VThreadProbeThread(VThreadID id)
{
    VThreadInfo *rec = &vthreadInfo[id];
    if (!rec->hasThread || rec->joined || rec->exiting) {
        return FALSE;
    }
    int err = pthread_kill(rec->pthread, 0);
    if (err == ESRCH) {
        return FALSE;
    }
    VERIFY(err == 0);
    return TRUE;
}

void VThread_Init(VThreadID id, const char *name)
{
    Bool expected = FALSE;
    if (!vthreadInitialized.compare_exchange_strong(expected, TRUE)) {
        return;
    }
    if (id == VTHREAD_INVALID_ID) {
        id = VTHREAD_DEFAULT_MAIN_ID;
    }
    if (id >= VTHREAD_MAX_THREADS || !VThreadReserveID(id)) {
        NOT_REACHED();
    }
    VThreadSetName(&vthreadInfo[id], id, name);
    mainVThread = id;
    VThreadBindCurrent(id);
}

const char *VThread_CurName(void)
{
    VThreadID id = VThreadCurIDOrInvalid();
    return id == VTHREAD_INVALID_ID ? "unknown" : vthreadInfo[id].name;
}

static void *VThreadThreadWrapper(void *arg)
{
    VThreadWrapperData *start = (VThreadWrapperData *)arg;
    VThreadFunc function = start->function;
    void *data = start->data;
    VThreadID tid = start->tid;

    VThreadBindCurrent(tid);
    VThread_SetThreadPriority(tid, VTHREAD_PRIORITY_NORMAL);
    pthread_sigmask(SIG_SETMASK, &start->initialSignalMask, NULL);
    Sig_BlockThreadSignals();
    // The creator's copy of the start record goes away once it is released.
    sem_post(&start->started);

    function(data);
    VThread_ExitThread(TRUE);
}

static Bool VThreadHostCreateThread(VThreadWrapperData *start)
{
    VERIFY(sem_init(&start->started, 0, 0) == 0);

    // The new thread starts with every signal blocked and then takes the creator's mask.
    sigset_t all;
    sigfillset(&all);
    VERIFY(pthread_sigmask(SIG_SETMASK, &all, &start->initialSignalMask) == 0);
    pthread_t thread;
    int err = pthread_create(&thread, NULL, VThreadThreadWrapper, start);
    VERIFY(pthread_sigmask(SIG_SETMASK, &start->initialSignalMask, NULL) == 0);

    if (err != 0) {
        char buf[128];
        Msg_Append("@&!*@*@(msg.vthreadPosix.createThreadFailed)Cannot start thread: %s\n",
                   strerror_r(err, buf, sizeof buf));
        sem_destroy(&start->started);
        return FALSE;
    }
    while (sem_wait(&start->started) != 0) {
        VERIFY(errno == EINTR);
    }
    sem_destroy(&start->started);
    VERIFY(vthreadInfo[start->tid].hasThread);
    return TRUE;
}

VThreadID VThread_CreateThread(VThreadFunc func, void *data, VThreadID id, const char *name)
{
    Bool allocated = id == VTHREAD_INVALID_ID;
    if (allocated) {
        id = VThreadAllocID();
        if (id == VTHREAD_INVALID_ID) {
            return VTHREAD_INVALID_ID;
        }
    } else if (!VThreadTakeFixedID(id)) {
        return VTHREAD_INVALID_ID;
    }

    VThreadInfo *rec = &vthreadInfo[id];
    rec->freeOnDestroy = allocated;
    rec->exitCount = 0;
    rec->exiting = FALSE;
    rec->joined = FALSE;
    VThreadSetName(rec, id, name);
    rec->priority = VTHREAD_PRIORITY_NORMAL;

    VThreadWrapperData start = {};
    start.function = func;
    start.data = data;
    start.tid = id;
    if (!VThreadHostCreateThread(&start)) {
        memset(rec->name, 0, sizeof rec->name);
        if (allocated) {
            VThreadFreeID(id);
        }
        return VTHREAD_INVALID_ID;
    }
    return id;
}

NORETURN static void VThreadHostExitThread(Bool othersAlive, Bool clean)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, NULL);
    if (othersAlive) {
        pthread_exit((void *)(intptr_t)(clean ? 0 : 1));
    }
    _exit(clean ? 0 : 1);
}

// watchedId names the watched thread whose death makes the caller exit, or is invalid.
NORETURN static void VThreadExitThread(Bool clean, VThreadID watchedId)
{
    VThreadID self = VThreadCurIDOrInvalid();
    Bool firstExit = TRUE;
    if (self != VTHREAD_INVALID_ID) {
        VThreadInfo *rec = &vthreadInfo[self];
        int count = rec->exitCount++;
        firstExit = count == 0;
        if (firstExit && clean) {
            rec->watched = FALSE;
        }
        if (count >= 2) {
            VThreadHostExitThread(FALSE, clean);
        }
        rec->exiting = TRUE;
    }
    if (firstExit && watchedId != VTHREAD_INVALID_ID) {
        Log("VTHREAD watched thread %d \"%s\" died\n", (int)watchedId, vthreadInfo[watchedId].name);
    }

    Bool othersAlive = FALSE;
    for (VThreadID id = 0; id < VTHREAD_MAX_THREADS && !othersAlive; id++) {
        othersAlive = id != self && vthreadInfo[id].state.load() == VTHREAD_ID_ALLOCATED &&
                      VThreadProbeThread(id);
    }
    VThreadHostExitThread(othersAlive, clean);
}

void VThread_ExitThread(Bool clean)
{
    VThreadExitThread(clean, VTHREAD_INVALID_ID);
}

void VThread_WaitThread(VThreadID id)
{
    VThreadInfo *rec = VThreadAllocatedInfo(id);
    if (rec == NULL || !rec->hasThread || rec->joined || id == VThreadCurIDOrInvalid()) {
        return;
    }
    VERIFY(pthread_join(rec->pthread, NULL) == 0);
    rec->joined = TRUE;
}

void VThread_DestroyThread(VThreadID id)
{
    VThreadInfo *rec = VThreadAllocatedInfo(id);
    VERIFY(rec != NULL);
    Bool self = id == VThreadCurIDOrInvalid();
    if (self) {
        rec->watched = FALSE;
        if (rec->hasThread) {
            pthread_detach(pthread_self());
        }
        vthreadCurIDSlot = 0;
    } else {
        VThread_WaitThread(id);
    }
    rec->hasThread = FALSE;
    rec->pid = 0;
    memset(rec->name, 0, sizeof rec->name);
    rec->priority = 0;
    if (rec->freeOnDestroy) {
        VThreadFreeID(id);
    }
}

// Linux runs time-sharing threads without static priorities: the number is recorded and
// the thread is kept under the default time-sharing policy.
static Bool VThreadHostSetThreadPriority(VThreadInfo *rec)
{
    if (!rec->hasThread || rec->joined) {
        Log("VTHREAD setting priority of destroyed thread\n");
        errno = ESRCH;
        return FALSE;
    }
    struct sched_param param = {};
    int err = pthread_setschedparam(rec->pthread, SCHED_OTHER, &param);
    if (err != 0) {
        char buf[128];
        Log("VTHREAD pthread_setschedparam failed: %s\n", strerror_r(err, buf, sizeof buf));
        errno = err;
        return FALSE;
    }
    return TRUE;
}

Bool VThread_SetThreadPriority(VThreadID id, int priority)
{
    VThreadInfo *rec = VThreadAllocatedInfo(id);
    if (rec == NULL) {
        errno = ESRCH;
        return FALSE;
    }
    rec->priority = priority;
    return VThreadHostSetThreadPriority(rec);
}

void VThread_WatchThread(VThreadID id, Bool watched)
{
    VThreadInfo *rec = VThreadAllocatedInfo(id);
    if (rec != NULL) {
        rec->watched = watched;
    }
}

static void VThreadWatchDogImpl(VThreadID id)
{
    VThreadInfo *rec = VThreadAllocatedInfo(id);
    if (rec != NULL && rec->watched && !VThreadProbeThread(id)) {
        VThreadExitThread(FALSE, id);
    }
}

void VThread_WatchDog(void)
{
    VThreadID main = mainVThread;
    if (main == VTHREAD_INVALID_ID) {
        return;
    }
    if (VThreadCurIDOrInvalid() != main) {
        VThreadWatchDogImpl(main);
        return;
    }
    for (VThreadID id = 0; id < VTHREAD_MAX_THREADS; id++) {
        if (id != main) {
            VThreadWatchDogImpl(id);
        }
    }
}
