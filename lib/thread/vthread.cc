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

#include "id.h"
#include "log.h"
#include "msg.h"
#include "sig.h"
#include "vm_assert.h"

#define VTHREAD_FIRST_VCPU_ID 4
#define VTHREAD_FIRST_ALLOC_ID 36
#define VTHREAD_NAME_SIZE 32

enum VThreadIDState {
    VTHREAD_ID_FREE = 0,
    VTHREAD_ID_ALLOCATED = 1,
    VTHREAD_ID_FREEING = 2,
};

// Fields other threads read (the watchdog, the liveness probe) are atomic; the rest belong
// to the thread that owns the id, or to its creator or destroyer while it cannot run.
struct VThreadInfo {
    std::atomic<int> state;
    char name[VTHREAD_NAME_SIZE];
    std::atomic<bool> watched;
    std::atomic<bool> autoDestroy;  // adopted, never joined; reaped by the watchdog
    Bool freeOnDestroy;
    Bool created;  // started by VThread_CreateThread
    int exitCount;
    VThreadExitHook exitHook;
    std::atomic<bool> exiting;  // has begun to exit, or has ended
    int highPriorityCount;
    int highestPriorityCount;
    int timeCriticalPriorityCount;
    std::atomic<int> priority;
    pid_t pid;
    pthread_t pthread;
    std::atomic<bool> hasThread;  // pthread is valid
    std::atomic<bool> joined;     // pthread was joined and may no longer be used
    std::atomic<bool> isInSignal;
};

struct VThreadWrapperData {
    VThreadFunc function;
    void *data;
    VThreadID tid;
    uid_t oldUid;
    sem_t started;  // the start handshake; a semaphore, as the new thread releases it
    sigset_t initialSignalMask;
};

struct VThreadPrioLimits {
    std::atomic<int> min;
    std::atomic<int> max;
    std::atomic<bool> apply;
};

static VThreadInfo vthreadInfo[VTHREAD_MAX_THREADS];
static std::atomic<VThreadID> mainVThread{VTHREAD_INVALID_ID};
static std::atomic<bool> vthreadInitialized{false};
static VThreadID vthreadMaxVCPUID = VTHREAD_FIRST_VCPU_ID;
static VThreadPrioLimits vthreadPrioLimits;

static VThreadID VThreadTableCurID(void);
static std::atomic<VThreadHook> vthreadThreadHook{NULL};

/*
 * The thread-local slot: id + 1 of the calling thread, 0 when it has none. Its destructor
 * marks the record of a thread that ends without VThread_ExitThread (an adopted one), so
 * the liveness probe never reaches a handle that is gone.
 */

static void VThreadSlotDestructor(void *value)
{
    VThreadID id = (VThreadID)(uintptr_t)value - 1;
    if (id < VTHREAD_MAX_THREADS) {
        vthreadInfo[id].exiting = true;
    }
}

static pthread_key_t VThreadHostInit(void)
{
    static const pthread_key_t key = [] {
        pthread_key_t k;
        if (pthread_key_create(&k, VThreadSlotDestructor) != 0 || k == (pthread_key_t)-1) {
            NOT_IMPLEMENTED();
        }
        return k;
    }();
    return key;
}

static VThreadID VThreadSlotGet(void)
{
    return (VThreadID)(uintptr_t)pthread_getspecific(VThreadHostInit());
}

static void VThreadSlotSet(VThreadID value)
{
    if (pthread_setspecific(VThreadHostInit(), (void *)(uintptr_t)value) != 0) {
        NOT_IMPLEMENTED();
    }
}

// The calling thread's id without adopting it; invalid when it has none.
static VThreadID VThreadCurIDOrInvalid(void)
{
    VThreadID slot = VThreadSlotGet();
    if (slot == 0 || slot > VTHREAD_MAX_THREADS) {
        return VTHREAD_INVALID_ID;
    }
    VThreadID id = slot - 1;
    return vthreadInfo[id].state.load() == VTHREAD_ID_ALLOCATED ? id : VTHREAD_INVALID_ID;
}

/*
 * Ids.
 */

static Bool VThreadReserveID(VThreadID id)
{
    int expected = VTHREAD_ID_FREE;
    return id < VTHREAD_MAX_THREADS &&
           vthreadInfo[id].state.compare_exchange_strong(expected, VTHREAD_ID_ALLOCATED);
}

void VThread_ReserveID(VThreadID id)
{
    if (!VThreadReserveID(id)) {
        NOT_REACHED();
    }
}

VThreadID VThread_AllocID(void)
{
    for (VThreadID id = VTHREAD_FIRST_ALLOC_ID; id < VTHREAD_MAX_THREADS; id++) {
        if (VThreadReserveID(id)) {
            return id;
        }
    }
    return VTHREAD_INVALID_ID;
}

void VThread_FreeID(VThreadID id)
{
    int expected = VTHREAD_ID_ALLOCATED;
    if (id >= VTHREAD_MAX_THREADS ||
        !vthreadInfo[id].state.compare_exchange_strong(expected, VTHREAD_ID_FREEING)) {
        NOT_REACHED();
    }
    VThreadInfo *rec = &vthreadInfo[id];
    memset(rec->name, 0, sizeof rec->name);
    rec->watched = false;
    rec->autoDestroy = false;
    rec->freeOnDestroy = FALSE;
    rec->created = FALSE;
    rec->exitCount = 0;
    rec->exitHook = NULL;
    rec->exiting = false;
    rec->highPriorityCount = 0;
    rec->highestPriorityCount = 0;
    rec->timeCriticalPriorityCount = 0;
    rec->priority = 0;
    rec->pid = 0;
    rec->hasThread = false;
    rec->joined = false;
    rec->isInSignal = false;
    rec->state.store(VTHREAD_ID_FREE);
}

Bool VThread_IsAllocatedID(VThreadID id)
{
    return id < VTHREAD_MAX_THREADS && vthreadInfo[id].state.load() == VTHREAD_ID_ALLOCATED;
}

void VThread_SetNumVCPUs(uint32 count)
{
    if (VThreadTableCurID() != 0) {
        NOT_IMPLEMENTED();
    }
    for (VThreadID id = VTHREAD_FIRST_VCPU_ID; id < vthreadMaxVCPUID; id++) {
        VThread_FreeID(id);
    }
    for (VThreadID id = VTHREAD_FIRST_VCPU_ID; id < count + VTHREAD_FIRST_VCPU_ID; id++) {
        VThread_ReserveID(id);
    }
    vthreadMaxVCPUID = count + VTHREAD_FIRST_VCPU_ID;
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

// The caller's fixed id, or an allocated one (marked to be freed on destruction).
static VThreadID VThreadTakeID(VThreadID id)
{
    if (id != VTHREAD_INVALID_ID) {
        return VThreadTakeFixedID(id) ? id : VTHREAD_INVALID_ID;
    }
    id = VThread_AllocID();
    if (id != VTHREAD_INVALID_ID) {
        vthreadInfo[id].freeOnDestroy = TRUE;
    }
    return id;
}

// A fresh life for the record of an id just taken.
static void VThreadResetLife(VThreadInfo *rec)
{
    rec->exitCount = 0;
    rec->exiting = false;
    rec->joined = false;
    rec->isInSignal = false;
}

static void VThreadSetName(VThreadInfo *rec, VThreadID id, const char *name)
{
    if (name != NULL) {
        snprintf(rec->name, sizeof rec->name, "%s", name);
    } else {
        snprintf(rec->name, sizeof rec->name, "vthread-%u", id);
    }
}

static void VThreadHostInitThread(VThreadID id)
{
    ASSERT_BUG(0, VThreadSlotGet() == 0);
    VThreadSlotSet(id + 1);
    VThreadInfo *rec = &vthreadInfo[id];
    rec->pid = getpid();
    rec->pthread = pthread_self();
    rec->hasThread = true;
}

static VThreadInfo *VThreadAllocatedInfo(VThreadID id)
{
    return VThread_IsAllocatedID(id) ? &vthreadInfo[id] : NULL;
}

static void VThreadCallHook(VThreadID id, Bool starting)
{
    VThreadHook hook = vthreadThreadHook.load();
    if (hook != NULL) {
        hook(id, starting);
    }
}

// Whether the thread of id still runs: it has a usable handle, has not begun to exit, and a
// null signal reaches it.
static Bool VThreadHostProbeThread(VThreadInfo *rec)
{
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
    bool expected = false;
    if (!vthreadInitialized.compare_exchange_strong(expected, true)) {
        return;
    }
    VThreadHostInit();
    if (id == VTHREAD_INVALID_ID) {
        id = VTHREAD_DEFAULT_MAIN_ID;
    }
    VThread_ReserveID(id);
    VThreadSetName(&vthreadInfo[id], id, name);
    mainVThread = id;
    VThreadHostInitThread(id);
}

static VThreadID VThreadNoCurID(void)
{
    return VThread_InitThread(VTHREAD_INVALID_ID, NULL);
}

static std::atomic<VThreadCurIDFunc> vthreadCurIDBody{NULL};
static std::atomic<VThreadCurNameFunc> vthreadCurNameBody{NULL};

void VThread_SetIdentity(VThreadCurIDFunc curID, VThreadCurNameFunc curName)
{
    vthreadCurIDBody.store(curID);
    vthreadCurNameBody.store(curName);
}

// The calling thread's id in the library's own table.
static VThreadID VThreadTableCurID(void)
{
    VThreadID slot = VThreadSlotGet();
    if (slot != 0 && slot <= VTHREAD_MAX_THREADS) {
        return slot - 1;
    }
    VThreadID id = VThreadNoCurID();
    ASSERT_BUG(0, id != VTHREAD_INVALID_ID);
    return id;
}

VThreadID VThread_CurID(void)
{
    VThreadCurIDFunc body = vthreadCurIDBody.load();
    return body != NULL ? body() : VThreadTableCurID();
}

Bool VThread_IsCurrentVThreadValid(void)
{
    return VThreadCurIDOrInvalid() != VTHREAD_INVALID_ID;
}

const char *VThread_CurName(void)
{
    VThreadCurNameFunc body = vthreadCurNameBody.load();
    if (body != NULL) {
        return body();
    }
    VThreadID id = VThreadCurIDOrInvalid();
    return id == VTHREAD_INVALID_ID ? "unknown" : vthreadInfo[id].name;
}

pid_t VThread_GetHostThreadPID(VThreadID id)
{
    VThreadInfo *rec = VThreadAllocatedInfo(id);
    return rec == NULL ? 0 : rec->pid;
}

void VThread_SetIsInSignal(VThreadID id, Bool inSignal)
{
    VThreadInfo *rec = VThreadAllocatedInfo(id);
    if (rec != NULL) {
        rec->isInSignal = inSignal;
    }
}

/*
 * Creation and adoption.
 */

// Binds the calling thread to the record of tid as a thread of the library.
static void VThreadBindCurrent(VThreadID tid)
{
    VThreadHostInitThread(tid);
    VThread_SetThreadPriority(tid, VTHREAD_PRIORITY_NORMAL);
    Sig_BlockThreadSignals();
    VThreadCallHook(tid, TRUE);
}

static void *VThreadThreadWrapper(void *arg)
{
    // The creator's copy of the start record goes away once it is released.
    VThreadWrapperData *start = (VThreadWrapperData *)arg;
    VThreadFunc function = start->function;
    void *data = start->data;
    VThreadID tid = start->tid;

    // The thread starts with the process's identity and takes over its creator's.
    Id_EndSuperUser(start->oldUid);
    pthread_sigmask(SIG_SETMASK, &start->initialSignalMask, NULL);
    VThreadBindCurrent(tid);
    sem_post(&start->started);

    function(data);
    VThread_ExitThread(TRUE);
}

static Bool VThreadHostCreateThread(VThreadWrapperData *start)
{
    VERIFY(sem_init(&start->started, 0, 0) == 0);
    start->oldUid = Id_BeginSuperUser();

    // The new thread starts with every signal blocked and then takes the creator's mask.
    sigset_t all;
    sigfillset(&all);
    VERIFY(pthread_sigmask(SIG_SETMASK, &all, &start->initialSignalMask) == 0);
    pthread_t thread;
    int err = pthread_create(&thread, NULL, VThreadThreadWrapper, start);
    VERIFY(pthread_sigmask(SIG_SETMASK, &start->initialSignalMask, NULL) == 0);
    Id_EndSuperUser(start->oldUid);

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

// Takes id (VTHREAD_INVALID_ID: an allocated one) for a new life of a thread under name.
static VThreadID VThreadTakeNamedID(VThreadID id, const char *name, Bool created)
{
    id = VThreadTakeID(id);
    if (id != VTHREAD_INVALID_ID) {
        VThreadInfo *rec = &vthreadInfo[id];
        VThreadResetLife(rec);
        rec->created = created;
        VThreadSetName(rec, id, name);
    }
    return id;
}

VThreadID VThread_CreateThread(VThreadFunc func, void *data, VThreadID id, const char *name)
{
    id = VThreadTakeNamedID(id, name, TRUE);
    if (id == VTHREAD_INVALID_ID) {
        return VTHREAD_INVALID_ID;
    }

    VThreadInfo *rec = &vthreadInfo[id];
    rec->priority = VTHREAD_PRIORITY_NORMAL;

    VThreadWrapperData start = {};
    start.function = func;
    start.data = data;
    start.tid = id;
    if (!VThreadHostCreateThread(&start)) {
        memset(rec->name, 0, sizeof rec->name);
        rec->created = FALSE;
        if (rec->freeOnDestroy) {
            VThread_FreeID(id);
        }
        return VTHREAD_INVALID_ID;
    }
    return id;
}

VThreadID VThread_InitThread(VThreadID id, const char *name)
{
    id = VThreadTakeNamedID(id, name, FALSE);
    if (id == VTHREAD_INVALID_ID) {
        return VTHREAD_INVALID_ID;
    }
    VThreadInfo *rec = &vthreadInfo[id];
    VThreadHostInitThread(id);
    // Set last: the watchdog reaps only adopted records whose thread is bound and gone.
    rec->autoDestroy = true;
    VThreadCallHook(id, TRUE);
    return id;
}

VThreadID VThread_BindThread(VThreadID id, const char *name)
{
    id = VThreadTakeNamedID(id, name, FALSE);  // not created here: its starter joins it
    if (id != VTHREAD_INVALID_ID) {
        VThreadBindCurrent(id);
    }
    return id;
}

void VThread_SetThreadHook(VThreadHook hook)
{
    if (hook != NULL && vthreadThreadHook.load() != NULL) {
        NOT_IMPLEMENTED();
    }
    vthreadThreadHook = hook;
}

void VThread_SetExitHook(VThreadExitHook hook)
{
    VThreadInfo *rec = &vthreadInfo[VThreadTableCurID()];
    if (hook != NULL && rec->exitHook != NULL) {
        NOT_IMPLEMENTED();
    }
    rec->exitHook = hook;
}

/*
 * Exit, waiting and destruction.
 */

NORETURN static void VThreadHostExitThread(VThreadInfo *rec, Bool othersAlive, Bool clean)
{
    if (rec != NULL && rec->isInSignal) {
        _exit(1);
    }
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, NULL);
    if (othersAlive) {
        pthread_exit((void *)(intptr_t)(clean ? 0 : 1));
    }
    _exit(clean ? 0 : 1);
}

static Bool VThreadOthersAlive(VThreadID self)
{
    for (VThreadID id = 0; id < VTHREAD_MAX_THREADS; id++) {
        VThreadInfo *rec = VThreadAllocatedInfo(id);
        if (id != self && rec != NULL && VThreadHostProbeThread(rec)) {
            return TRUE;
        }
    }
    return FALSE;
}

// watchedId names the watched thread whose death makes the caller exit, or is invalid.
NORETURN static void VThreadExitThread(Bool clean, VThreadID watchedId)
{
    VThreadID self = VThreadCurIDOrInvalid();
    VThreadInfo *rec = self == VTHREAD_INVALID_ID ? NULL : &vthreadInfo[self];
    int count = rec == NULL ? 0 : rec->exitCount++;
    if (count == 0) {
        if (watchedId != VTHREAD_INVALID_ID) {
            Log("VTHREAD watched thread %d \"%s\" died\n", (int)watchedId,
                vthreadInfo[watchedId].name);
        }
        if (rec != NULL && rec->exitHook != NULL) {
            rec->exitHook(0);
        }
        if (rec != NULL && clean) {
            rec->watched = false;
        }
    }
    if (count >= 2) {
        // Exiting keeps failing: leave without looking at the other threads.
        VThreadHostExitThread(rec, FALSE, clean);
    }
    if (rec != NULL) {
        rec->exiting = true;
    }
    VThreadHostExitThread(rec, VThreadOthersAlive(self), clean);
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
    rec->joined = true;
}

static void VThreadHostDestroyThread(VThreadInfo *rec, Bool self)
{
    if (self) {
        if (rec->created) {
            pthread_detach(pthread_self());
        }
        VThreadSlotSet(0);
    }
    rec->hasThread = false;
    rec->pid = 0;
}

void VThread_DestroyThread(VThreadID id)
{
    VThreadInfo *rec = VThreadAllocatedInfo(id);
    VERIFY(rec != NULL);
    Bool self = id == VThreadCurIDOrInvalid();
    if (self) {
        rec->watched = false;
        rec->autoDestroy = false;  // the watchdog must not reap it meanwhile
    } else if (!rec->autoDestroy) {
        VThread_WaitThread(id);
    }
    VThreadCallHook(id, FALSE);
    VThreadHostDestroyThread(rec, self);

    memset(rec->name, 0, sizeof rec->name);
    rec->autoDestroy = false;
    rec->created = FALSE;
    rec->highPriorityCount = 0;
    rec->highestPriorityCount = 0;
    rec->timeCriticalPriorityCount = 0;
    rec->priority = 0;
    if (rec->freeOnDestroy) {
        VThread_FreeID(id);
    }
}

/*
 * Priorities.
 */

// Linux runs time-sharing threads without static priorities: the number is recorded and
// the thread is kept under the default time-sharing policy.
static Bool VThreadHostSetThreadPriority(VThreadInfo *rec)
{
    if (!rec->hasThread || rec->joined || rec->exiting) {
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

void VThread_SetPriorityLimits(int min, int max)
{
    vthreadPrioLimits.min = min;
    vthreadPrioLimits.max = max;
    vthreadPrioLimits.apply = true;
}

Bool VThread_SetThreadPriority(VThreadID id, int priority)
{
    VThreadInfo *rec = VThreadAllocatedInfo(id);
    if (rec == NULL) {
        errno = ESRCH;
        return FALSE;
    }
    if (vthreadPrioLimits.apply) {
        priority = MAX(priority, vthreadPrioLimits.min.load());
        priority = MIN(priority, vthreadPrioLimits.max.load());
    }
    rec->priority = priority;
    return VThreadHostSetThreadPriority(rec);
}

int VThread_GetThreadPriority(VThreadID id)
{
    VThreadInfo *rec = VThreadAllocatedInfo(id);
    return rec == NULL ? 0 : rec->priority.load();
}

void VThread_AdjustThreadPriority(VThreadID id, int highDelta, int highestDelta,
                                  int timeCriticalDelta)
{
    VThreadInfo *rec = VThreadAllocatedInfo(id);
    if (rec == NULL) {
        return;
    }
    rec->highPriorityCount += highDelta;
    rec->highestPriorityCount += highestDelta;
    rec->timeCriticalPriorityCount += timeCriticalDelta;

    int wanted = VTHREAD_PRIORITY_HIGH;
    if (rec->highPriorityCount <= 0) {
        wanted = VTHREAD_PRIORITY_NORMAL;
    } else if (rec->timeCriticalPriorityCount > 0) {
        wanted = VTHREAD_PRIORITY_TIME_CRITICAL;
    } else if (rec->highestPriorityCount > 0) {
        wanted = VTHREAD_PRIORITY_HIGHEST;
    }
    if (wanted != rec->priority) {
        VThread_SetThreadPriority(id, wanted);
    }
}

/*
 * Watchdog.
 */

void VThread_WatchThread(VThreadID id, Bool watched)
{
    VThreadInfo *rec = VThreadAllocatedInfo(id);
    if (rec != NULL) {
        rec->watched = watched;
    }
}

static void VThreadWatchDogImpl(VThreadID id, Bool reap)
{
    VThreadInfo *rec = VThreadAllocatedInfo(id);
    if (rec == NULL) {
        return;
    }
    Bool alive = VThreadHostProbeThread(rec);
    if (rec->watched && !alive) {
        VThreadExitThread(FALSE, id);
    }
    if (reap && rec->autoDestroy && !alive) {
        VThread_DestroyThread(id);
    }
}

void VThread_WatchDog(void)
{
    VThreadID main = mainVThread;
    if (main == VTHREAD_INVALID_ID) {
        return;
    }
    if (VThreadCurIDOrInvalid() != main) {
        VThreadWatchDogImpl(main, FALSE);
        return;
    }
    for (VThreadID id = 0; id < VTHREAD_MAX_THREADS; id++) {
        if (id != main) {
            VThreadWatchDogImpl(id, TRUE);
        }
    }
}

void VThread_WatchDogPoll(void)
{
    VThread_WatchDog();
}
