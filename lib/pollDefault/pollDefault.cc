// The default event loop: four callback queues (one per event type), a timer queue sorted by
// due time and one descriptor table per fixed class, turned over poll(2) on one thread.
#include "pollDefault.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "hostinfo.h"
#include "log.h"
#include "syncMutex.h"
#include "utilMem.h"
#include "vm_assert.h"

// A fatal check that stays in release builds.
#define POLL_VERIFY(cond)                                \
    do {                                                 \
        if (UNLIKELY(!(cond))) {                         \
            Panic("ASSERT %s:%d\n", __FILE__, __LINE__); \
        }                                                \
    } while (0)

// Periodic timers may run this much early; one-shot timers never do.
#define POLL_EARLY_US 2000

// Registrations collected for one dispatch that fit without allocating.
#define POLL_DISPATCH_INLINE 512

struct PollEntry {
    PollEntry *next;
    PollEntry *prev;  // timers only: the one before in the timer queue
    int refCount;  // 1 for being queued, plus 1 per dispatch step holding it
    PollClassSet classSet;
    int flags;
    Bool onQueue;
    PollerFunction f;
    void *clientData;
    VmTimeType dueTime;  // timers only
    int info;            // descriptor; period of a periodic timer (0 one-shot); -1 main loop
    uint64 timerPhase;   // timer phase during which a timer was last scheduled
};

struct PollSlot {
    PollEntry *readEntry;
    PollEntry *writeEntry;
    int fd;
    short events;
};

struct PollFdTable {
    int count;
    uint64 changes;  // counts edits, so a wait can tell that its slots moved meanwhile
    PollSlot slots[POLL_MAX_FDS];
};

struct PollState {
    PollEntry *queues[POLL_NUM_QUEUES];
    PollEntry *freeList;
    SyncMutex *lock;    // only in the locked variant
    uint64 timerPhase;  // count of timer phases run
    PollEntry *timerTail;     // the last timer
    PollEntry *timerRunHead;  // the first of the timers due at the last timer's time
    PollFdTable fdTables[POLL_FIXED_CLASSES];
};

// Registrations held for one dispatch; spills to the heap beyond the inline capacity.
struct PollEntryArray {
    PollEntry **items;
    size_t count;
    size_t capacity;
    PollEntry *inlineItems[POLL_DISPATCH_INLINE];
};

static PollState *pollState;

static PollDefaultClockFunc pollClock = Hostinfo_SystemTimerUS;
static PollDefaultWaitFunc pollWait = poll;

void PollDefault_SetClock(PollDefaultClockFunc clock)
{
    pollClock = clock != NULL ? clock : Hostinfo_SystemTimerUS;
}

void PollDefault_SetWait(PollDefaultWaitFunc wait)
{
    pollWait = wait != NULL ? wait : poll;
}

static void PollLock(void)
{
    if (pollState->lock != NULL) {
        SyncMutex_Lock(pollState->lock);
    }
}

static void PollUnlock(void)
{
    if (pollState->lock != NULL) {
        SyncMutex_Unlock(pollState->lock);
    }
}

static int WithImplicitRead(PollEventType type, int flags)
{
    if (type == POLL_DEVICE && (flags & (POLL_FLAG_READ | POLL_FLAG_WRITE)) == 0) {
        flags |= POLL_FLAG_READ;
    }
    return flags;
}

static Bool IsPeriodic(const PollEntry *e)
{
    return (e->flags & POLL_FLAG_PERIODIC) != 0;
}

/*
 * Registrations and their references.
 */

static PollEntry *TakeEntry(void)
{
    PollEntry *e = pollState->freeList;
    if (e != NULL) {
        pollState->freeList = e->next;
        e->next = NULL;
    } else {
        e = (PollEntry *)calloc(1, sizeof *e);
        ASSERT_MEM_ALLOC(e);
    }
    e->refCount++;
    return e;
}

static void DropRef(PollEntry *e)
{
    if (--e->refCount <= 0) {
        e->next = pollState->freeList;
        pollState->freeList = e;
    }
}

static void FreeList(PollEntry *e)
{
    while (e != NULL) {
        PollEntry *next = e->next;
        free(e);
        e = next;
    }
}

// Frees every registration without calling any and empties the tables.
static void Reset(void)
{
    PollLock();
    for (int q = 0; q < POLL_NUM_QUEUES; q++) {
        FreeList(pollState->queues[q]);
        pollState->queues[q] = NULL;
    }
    pollState->timerTail = pollState->timerRunHead = NULL;
    FreeList(pollState->freeList);
    pollState->freeList = NULL;
    for (int c = 0; c < POLL_FIXED_CLASSES; c++) {
        pollState->fdTables[c].count = 0;
    }
    PollUnlock();
}

/*
 * Descriptor tables.
 */

static PollSlot *FindSlot(PollFdTable *table, int fd)
{
    for (int i = 0; i < table->count; i++) {
        if (table->slots[i].fd == fd) {
            return &table->slots[i];
        }
    }
    return NULL;
}

// Checked before anything changes, so that a refused registration leaves no class watching
// its descriptor.
static Bool DeviceFitsTables(const PollClassSet *classSet, int fd)
{
    for (int c = 0; c < POLL_FIXED_CLASSES; c++) {
        PollFdTable *table = &pollState->fdTables[c];
        if (PollClassSet_IsMember(classSet, (PollClass)c) && table->count == POLL_MAX_FDS &&
            FindSlot(table, fd) == NULL) {
            Warning("POLL: reached limit of %d events in class %d\n", POLL_MAX_FDS, c);
            return FALSE;
        }
    }
    return TRUE;
}

static void AddDevice(PollEntry *e)
{
    for (int c = 0; c < POLL_FIXED_CLASSES; c++) {
        if (!PollClassSet_IsMember(&e->classSet, (PollClass)c)) {
            continue;
        }
        PollFdTable *table = &pollState->fdTables[c];
        table->changes++;
        PollSlot *slot = FindSlot(table, e->info);
        if (slot == NULL) {
            slot = &table->slots[table->count++];
            memset(slot, 0, sizeof *slot);
            slot->fd = e->info;
        }
        if (e->flags & POLL_FLAG_WRITE) {
            slot->events |= POLLOUT;
            slot->writeEntry = e;
        }
        if (e->flags & POLL_FLAG_READ) {
            slot->events |= POLLIN;
            slot->readEntry = e;
        }
    }
}

static void RemoveDevice(PollEntry *e)
{
    for (int c = 0; c < POLL_FIXED_CLASSES; c++) {
        if (!PollClassSet_IsMember(&e->classSet, (PollClass)c)) {
            continue;
        }
        PollFdTable *table = &pollState->fdTables[c];
        PollSlot *slot = FindSlot(table, e->info);
        if (slot == NULL) {
            continue;
        }
        table->changes++;
        if (slot->readEntry == e) {
            slot->readEntry = NULL;
            slot->events &= ~POLLIN;
        }
        if (slot->writeEntry == e) {
            slot->writeEntry = NULL;
            slot->events &= ~POLLOUT;
        }
        if (slot->events == 0) {
            *slot = table->slots[--table->count];
        }
    }
}

/*
 * Queues.
 */

// The timer queue stays sorted by due time; of equal times the newest comes first. It is
// doubly linked and knows its last run of equal times, so that timers scheduled later than,
// or at the same time as, the last one (the usual case) go in without a walk.

static void LinkTimerBefore(PollEntry *at, PollEntry *e)
{
    e->next = at;
    e->prev = at->prev;
    if (at->prev != NULL) {
        at->prev->next = e;
    } else {
        pollState->queues[POLL_REALTIME] = e;
    }
    at->prev = e;
}

static void InsertTimer(PollEntry *e)
{
    PollEntry *tail = pollState->timerTail;
    if (tail == NULL || e->dueTime > tail->dueTime) {
        e->prev = tail;
        e->next = NULL;
        if (tail != NULL) {
            tail->next = e;
        } else {
            pollState->queues[POLL_REALTIME] = e;
        }
        pollState->timerTail = pollState->timerRunHead = e;
    } else if (e->dueTime == tail->dueTime) {
        LinkTimerBefore(pollState->timerRunHead, e);
        pollState->timerRunHead = e;
    } else {
        PollEntry *at = pollState->queues[POLL_REALTIME];
        while (at->dueTime < e->dueTime) {
            at = at->next;
        }
        LinkTimerBefore(at, e);
    }
    e->onQueue = TRUE;
}

static void UnlinkTimer(PollEntry *e)
{
    if (e->prev != NULL) {
        e->prev->next = e->next;
    } else {
        pollState->queues[POLL_REALTIME] = e->next;
    }
    if (e->next != NULL) {
        e->next->prev = e->prev;
    }
    if (pollState->timerTail == e) {
        pollState->timerTail = e->prev;
    }
    if (pollState->timerRunHead == e) {
        // The next one is due at the same time; when there is none, the new last timer's
        // run is found by walking back.
        PollEntry *head = e->next != NULL ? e->next : pollState->timerTail;
        while (e->next == NULL && head != NULL && head->prev != NULL &&
               head->prev->dueTime == head->dueTime) {
            head = head->prev;
        }
        pollState->timerRunHead = head;
    }
    e->next = e->prev = NULL;
}

static PollEntry **FindLink(PollEventType type, const PollEntry *e)
{
    PollEntry **link = &pollState->queues[type];
    while (*link != e) {
        link = &(*link)->next;
    }
    return link;
}

static void Unlink(PollEventType type, PollEntry *e)
{
    if (type == POLL_REALTIME) {
        UnlinkTimer(e);
    } else {
        PollEntry **link = FindLink(type, e);
        *link = e->next;
        e->next = NULL;
    }
    e->onQueue = FALSE;
}

static void Dequeue(PollEventType type, PollEntry *e)
{
    Unlink(type, e);
    if (type == POLL_DEVICE) {
        RemoveDevice(e);
    }
    DropRef(e);
}

/*
 * Registration and removal.
 */

static OmbrixStatus PollDefaultCallback(PollClassSet classSet, int flags, PollerFunction f,
                                        void *clientData, PollEventType type, PollDevHandle info,
                                        void *lock)
{
    UNUSED_VARIABLE(lock);
    POLL_VERIFY(pollState != NULL);
    if (type == POLL_VIRTUALREALTIME || type == POLL_VTIME) {
        NOT_IMPLEMENTED();
    }
    PollClassSet mainOnly = PollClassSet_Singleton(POLL_CLASS_MAIN);
    if (type == POLL_REALTIME && !PollClassSet_Equals(&classSet, &mainOnly)) {
        NOT_IMPLEMENTED();
    }
    if (type == POLL_REALTIME) {
        POLL_VERIFY(info >= 0);
    }
    if (type != POLL_REALTIME && type != POLL_DEVICE && type != POLL_MAIN_LOOP) {
        NOT_REACHED();
    }
    flags = WithImplicitRead(type, flags);

    PollLock();
    if (type == POLL_DEVICE && !DeviceFitsTables(&classSet, info)) {
        PollUnlock();
        return OMBRIX_STATUS_INSUFFICIENT_RESOURCES;
    }
    PollEntry *e = TakeEntry();
    e->f = f;
    e->clientData = clientData;
    e->classSet = classSet;
    e->flags = flags;
    e->timerPhase = pollState->timerPhase;

    switch (type) {
        case POLL_DEVICE:
            e->info = info;
            e->dueTime = 0;
            AddDevice(e);
            break;
        case POLL_MAIN_LOOP:
            e->info = -1;
            e->dueTime = 0;
            break;
        default:  // POLL_REALTIME
            e->info = IsPeriodic(e) ? info : 0;
            e->dueTime = pollClock() + (int64)info;
            POLL_VERIFY(e->dueTime > 0);
            InsertTimer(e);
            PollUnlock();
            return OMBRIX_STATUS_SUCCESS;
    }
    e->next = pollState->queues[type];
    pollState->queues[type] = e;
    e->onQueue = TRUE;
    PollUnlock();
    return OMBRIX_STATUS_SUCCESS;
}

static Bool PollDefaultCallbackRemove(PollClassSet classSet, int flags, PollerFunction f,
                                      void *clientData, PollEventType type)
{
    POLL_VERIFY(pollState != NULL);
    if (type < 0 || type >= POLL_NUM_QUEUES) {
        return FALSE;
    }
    flags = WithImplicitRead(type, flags);

    PollLock();
    PollEntry *e = pollState->queues[type];
    while (e != NULL && !(e->f == f && e->clientData == clientData && e->flags == flags &&
                          PollClassSet_Equals(&e->classSet, &classSet))) {
        e = e->next;
    }
    if (e != NULL) {
        Dequeue(type, e);
    }
    PollUnlock();
    return e != NULL;
}

/*
 * Dispatch.
 */

static void ArrayInit(PollEntryArray *a)
{
    a->items = a->inlineItems;
    a->count = 0;
    a->capacity = POLL_DISPATCH_INLINE;
}

// Takes a reference for the collection.
static void ArrayPush(PollEntryArray *a, PollEntry *e)
{
    if (a->count == a->capacity) {
        size_t capacity = a->capacity * 2;
        PollEntry **items = (PollEntry **)Util_SafeMalloc(capacity * sizeof *items);
        memcpy(items, a->items, a->count * sizeof *items);
        if (a->items != a->inlineItems) {
            free(a->items);
        }
        a->items = items;
        a->capacity = capacity;
    }
    e->refCount++;
    a->items[a->count++] = e;
}

static void CallUnlocked(PollEntry *e)
{
    PollUnlock();
    e->f(e->clientData);
    PollLock();
}

// A registration removed since its collection is not called; a one-shot one leaves its queue
// before its callback runs, so that the callback may register it again.
static void FireOne(PollEntry *e, PollEventType type)
{
    if (!e->onQueue) {
        return;
    }
    e->refCount++;
    if (!IsPeriodic(e)) {
        Dequeue(type, e);
    }
    CallUnlocked(e);
    DropRef(e);
}

static void FireArray(PollEntryArray *a, PollEventType type)
{
    for (size_t i = 0; i < a->count; i++) {
        FireOne(a->items[i], type);
        DropRef(a->items[i]);
    }
    if (a->items != a->inlineItems) {
        free(a->items);
    }
}

// Every main-loop registration of the class as queued when the phase begins; those added by
// the callbacks wait for the next turn.
static void RunMainLoopPhase(PollClass pollClass)
{
    PollEntryArray collected;
    ArrayInit(&collected);
    for (PollEntry *e = pollState->queues[POLL_MAIN_LOOP]; e != NULL; e = e->next) {
        if (PollClassSet_IsMember(&e->classSet, pollClass)) {
            ArrayPush(&collected, e);
        }
    }
    FireArray(&collected, POLL_MAIN_LOOP);
}

// The earliest timer eligible now, or NULL. A timer scheduled during this phase waits for the
// next one, so a short period cannot keep the phase running.
static PollEntry *NextDueTimer(PollClass pollClass, VmTimeType now, uint64 phase)
{
    for (PollEntry *e = pollState->queues[POLL_REALTIME]; e != NULL; e = e->next) {
        if (e->dueTime > now + POLL_EARLY_US) {
            return NULL;
        }
        Bool eligible = e->dueTime <= now || IsPeriodic(e);
        if (eligible && e->timerPhase != phase && PollClassSet_IsMember(&e->classSet, pollClass)) {
            return e;
        }
    }
    return NULL;
}

static void FireTimer(PollEntry *e, VmTimeType now, uint64 phase)
{
    Unlink(POLL_REALTIME, e);
    if (IsPeriodic(e)) {
        // Rescheduled from the phase's time, so lateness is not made up.
        e->dueTime = now + (uint32)e->info;
        e->timerPhase = phase;
        InsertTimer(e);
        e->refCount++;
    }
    CallUnlocked(e);
    DropRef(e);
}

static VmTimeType RunTimerPhase(PollClass pollClass)
{
    VmTimeType now = pollClock();
    uint64 phase = ++pollState->timerPhase;
    PollEntry *e;
    while ((e = NextDueTimer(pollClass, now, phase)) != NULL) {
        FireTimer(e, now, phase);
    }
    return now;
}

static int64 WaitTime(PollClass pollClass, int timeout, VmTimeType now)
{
    if (timeout <= 0) {
        return 0;
    }
    for (PollEntry *e = pollState->queues[POLL_REALTIME]; e != NULL; e = e->next) {
        if (PollClassSet_IsMember(&e->classSet, pollClass)) {
            int64 untilDue = MAX(e->dueTime - now, (int64)0);
            return MIN(untilDue, (int64)timeout);
        }
    }
    return timeout;
}

static void DumpDevices(PollClass pollClass)
{
    const PollFdTable *table = &pollState->fdTables[pollClass];
    for (int i = 0; i < table->count; i++) {
        const PollSlot *slot = &table->slots[i];
        Log("POLL fds %d: %c%c\n", slot->fd, (slot->events & POLLIN) ? 'r' : '-',
            (slot->events & POLLOUT) ? 'w' : '-');
    }
    Log("POLL class %d\n", pollClass);
    for (PollEntry *e = pollState->queues[POLL_DEVICE]; e != NULL; e = e->next) {
        Log("POLL func %p(%p) flags %#x count %d onQueue %d handle %d %s\n", (void *)e->f,
            e->clientData, e->flags, e->refCount, e->onQueue ? 1 : 0, e->info,
            fcntl(e->info, F_GETFD) != -1 ? "good" : "bad");
    }
}

// A registered descriptor closed while still registered: poll(2) reports it per descriptor.
static Bool AnyClosedDescriptor(const struct pollfd *fds, int count)
{
    for (int i = 0; i < count; i++) {
        if (fds[i].revents & POLLNVAL) {
            return TRUE;
        }
    }
    return FALSE;
}

// Collects, in table order, the registrations of the ready descriptors: read before write
// for one descriptor, one call for a registration that watches both ways.
static void CollectReady(const PollFdTable *table, const struct pollfd *fds, int ready,
                         PollEntryArray *collected)
{
    for (int i = 0; i < table->count && ready > 0; i++) {
        short revents = fds[i].revents;
        Bool readable = (revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        Bool writable = (revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
        const PollSlot *slot = &table->slots[i];
        if (readable && slot->readEntry != NULL) {
            ArrayPush(collected, slot->readEntry);
            if (writable && slot->writeEntry != NULL && slot->writeEntry != slot->readEntry) {
                ArrayPush(collected, slot->writeEntry);
            }
            ready--;
        } else if (writable && slot->writeEntry != NULL) {
            ArrayPush(collected, slot->writeEntry);
            ready--;
        }
    }
}

static void WaitAndDispatch(PollClass pollClass, int64 wait)
{
    PollFdTable *table = &pollState->fdTables[pollClass];
    if (table->count == 0 && wait == 0) {
        return;
    }
    struct pollfd fds[POLL_MAX_FDS];
    int count = table->count;
    for (int i = 0; i < count; i++) {
        fds[i].fd = table->slots[i].fd;
        fds[i].events = table->slots[i].events;
        fds[i].revents = 0;
    }
    uint64 changes = table->changes;
    PollUnlock();
    int ready = pollWait(fds, count, (int)(((uint32)wait + 999u) / 1000u));
    int error = errno;
    PollLock();

    if (table->changes != changes) {
        return;  // the slots may have moved, or a descriptor been closed
    }
    if (ready < 0 && error == EBADF) {
        DumpDevices(pollClass);
        NOT_REACHED();
    }
    if (ready <= 0) {
        return;
    }
    if (AnyClosedDescriptor(fds, count)) {
        DumpDevices(pollClass);
        NOT_REACHED();
    }
    PollEntryArray collected;
    ArrayInit(&collected);
    CollectReady(table, fds, ready, &collected);
    FireArray(&collected, POLL_DEVICE);
}

static Bool ExitRequested(const Bool *exit)
{
    return exit != NULL && *exit;
}

static void PollDefaultLoopTimeout(Bool loop, Bool *exit, PollClass pollClass, int timeout)
{
    POLL_VERIFY(pollState != NULL);
    POLL_VERIFY(pollClass >= 0 && pollClass < POLL_FIXED_CLASSES);
    if (ExitRequested(exit)) {
        Warning("Poll: Asked to return before even starting!\n");
        return;
    }
    PollLock();
    do {
        RunMainLoopPhase(pollClass);
        if (ExitRequested(exit)) {
            break;
        }
        VmTimeType now = RunTimerPhase(pollClass);
        if (ExitRequested(exit)) {
            break;
        }
        WaitAndDispatch(pollClass, WaitTime(pollClass, timeout, now));
    } while (!ExitRequested(exit) && loop);
    PollUnlock();
}

/*
 * Life cycle and the two tables.
 */

static void PollDefaultInit(void)
{
    pollState = (PollState *)calloc(1, sizeof *pollState);
    ASSERT_MEM_ALLOC(pollState);
    Reset();
}

static void PollDefaultExit(void)
{
    if (pollState == NULL) {
        return;
    }
    Reset();
    free(pollState);
    pollState = NULL;
}

static void PollDefaultInitLocked(void)
{
    PollDefaultInit();
    SyncMutex *lock = (SyncMutex *)Util_SafeCalloc(1, sizeof *lock);
    VERIFY(SyncMutex_Init(lock, NULL));
    pollState->lock = lock;
}

static void PollDefaultExitLocked(void)
{
    if (pollState == NULL) {
        return;
    }
    SyncMutex *lock = pollState->lock;
    PollDefaultExit();
    SyncMutex_Destroy(lock);
    free(lock);
}

static const PollImpl defaultImpl = {
    PollDefaultInit,     PollDefaultExit,           PollDefaultLoopTimeout,
    PollDefaultCallback, PollDefaultCallbackRemove,
};

static const PollImpl lockedImpl = {
    PollDefaultInitLocked, PollDefaultExitLocked,     PollDefaultLoopTimeout,
    PollDefaultCallback,   PollDefaultCallbackRemove,
};

void Poll_InitDefault(void)
{
    Poll_InitWithImpl(&defaultImpl);
}

void Poll_InitDefaultLocked(void)
{
    Poll_InitWithImpl(&lockedImpl);
}
