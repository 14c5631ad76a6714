// Mutexes, recursive locks, condition variables and barriers over the semaphores. Every
// shared word changes only by atomic add, exchange or compare-and-exchange.
#include <sched.h>
#include <unistd.h>

#include <mutex>

#include "mxLock.h"
#include "vm_assert.h"

#define MX_LOCK_TABLE_BUG 2
#define MX_SPIN_ROUNDS 100

struct MXLockEntry {
    MXSemaphore sema;
    std::atomic<uint32> inUse;
};

// A thread's own wake-up semaphore, made by the thread before it first waits, and its link
// in a condition variable's queue.
struct MXThreadEntry {
    MXSemaphore sema;
    std::atomic<uint8> link;
    std::once_flag created;
};

struct MXLockState {
    std::atomic<uint32> numLockSemas;
    uint32 spinCount;
    MXLockEntry locks[MX_MAX_LOCKS];
    MXThreadEntry threads[VTHREAD_MAX_THREADS];
};

// Made once, race-free, before the first lock is used; lives as long as the process.
static MXLockState *MXGetLockState(void)
{
    static MXLockState *const state = [] {
        MXLockState *s = new MXLockState();
        s->spinCount = sysconf(_SC_NPROCESSORS_ONLN) > 1 ? MX_SPIN_ROUNDS : 0;
        for (MXLockEntry &e : s->locks) {
            MXSema_ClearHandles(&e.sema);
        }
        for (MXThreadEntry &t : s->threads) {
            MXSema_ClearHandles(&t.sema);
            t.link = MX_NO_THREAD;
        }
        return s;
    }();
    return state;
}

static MXSemaphore *MXMutexSema(const MXMutex *mutex)
{
    return &MXGetLockState()->locks[mutex->semaIndex].sema;
}

static MXThreadEntry *MXCurThreadEntry(void)
{
    VThreadID t = VThread_CurID();
    MXThreadEntry *entry = &MXGetLockState()->threads[t];
    std::call_once(entry->created, [entry] { MXSema_Init(NULL, 0, &entry->sema); });
    return entry;
}

/*
 * Mutexes.
 */

void MXMutex_Init(MXMutex *mutex, uint32 rank)
{
    MXLockState *state = MXGetLockState();
    mutex->count = 0;
    mutex->rank = rank;
    if (state->numLockSemas.fetch_add(1) >= MX_MAX_LOCKS) {
        state->numLockSemas.fetch_sub(1);
        ASSERT_BUG(MX_LOCK_TABLE_BUG, FALSE);
    }
    uint32 index = 0;
    while (state->locks[index].inUse.exchange(1) != 0) {
        index = (index + 1) % MX_MAX_LOCKS;
    }
    mutex->semaIndex = index;
    MXSema_Init(NULL, rank, &state->locks[index].sema);
}

void MXMutex_Destroy(MXMutex *mutex)
{
    MXLockState *state = MXGetLockState();
    MXLockEntry *entry = &state->locks[mutex->semaIndex];
    MXSema_Destroy(&entry->sema);
    entry->inUse = 0;
    state->numLockSemas.fetch_sub(1);
}

static inline void MXCpuRelax(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

static Bool MXMutexTryTake(MXMutex *mutex)
{
    uint32 expected = 0;
    return mutex->count.compare_exchange_strong(expected, 1);
}

// Spins while the lock is held by one thread and nobody waits yet.
static Bool MXMutexSpin(MXMutex *mutex, uint32 rounds)
{
    for (uint32 i = 0; i < rounds;) {
        uint32 count = mutex->count.load(std::memory_order_relaxed);
        if (count == 0) {
            if (MXMutexTryTake(mutex)) {
                return TRUE;
            }
        } else if (count == 1) {
            MXCpuRelax();
            i++;
        } else {
            return FALSE;
        }
    }
    return FALSE;
}

void MXMutex_Lock(MXMutex *mutex)
{
    if (MXMutexTryTake(mutex) || MXMutexSpin(mutex, MXGetLockState()->spinCount)) {
        return;
    }
    if (mutex->count.fetch_add(1) == 0) {
        return;
    }
    // The unlocking thread hands the lock over with the unit it posts.
    MXSema_TimedDown(MXMutexSema(mutex), mutex->rank, -1);
}

void MXMutex_Unlock(MXMutex *mutex)
{
    if (mutex->count.fetch_sub(1) >= 2) {
        MXSema_Up(MXMutexSema(mutex));
    }
}

/*
 * Recursive locks.
 */

void MXRecLock_Init(MXRecLock *lock, uint32 rank)
{
    MXMutex_Init(&lock->mutex, rank);
    lock->owner = VTHREAD_INVALID_ID;
    lock->depth = 0;
}

void MXRecLock_Destroy(MXRecLock *lock)
{
    MXMutex_Destroy(&lock->mutex);
}

void MXRecLock_Lock(MXRecLock *lock)
{
    VThreadID self = VThread_CurID();
    if (lock->owner != self) {
        MXMutex_Lock(&lock->mutex);
        lock->owner = self;
    }
    lock->depth++;
}

Bool MXRecLock_TryLock(MXRecLock *lock)
{
    VThreadID self = VThread_CurID();
    if (MXMutexTryTake(&lock->mutex)) {
        lock->owner = self;
    } else if (lock->owner != self) {
        return FALSE;
    }
    lock->depth++;
    return TRUE;
}

void MXRecLock_Unlock(MXRecLock *lock)
{
    if (--lock->depth == 0) {
        lock->owner = VTHREAD_INVALID_ID;
        MXMutex_Unlock(&lock->mutex);
    }
}

Bool MXRecLock_IsLockedByCurThread(const MXRecLock *lock)
{
    return lock->owner == VThread_CurID();
}

Bool MXRecLock_IsOwner(const MXRecLock *lock, VThreadID id)
{
    return lock->owner == id;
}

/*
 * Condition variables: waiters queue in arrival order. The head is woken; threads arriving
 * while the queue is not empty are pushed on the arrivals stack, which the head reverses
 * into the queue when it leaves and has no successor. A release travels down the queue one
 * waiter at a time: each leaving waiter wakes the next while released ones remain.
 */

enum { MX_CV_HEAD = 0, MX_CV_ARRIVALS = 8, MX_CV_WOKEN = 16, MX_CV_WAITERS = 24 };

static uint32 MXCvField(uint32 word, int shift)
{
    return (word >> shift) & 0xff;
}

static uint32 MXCvWith(uint32 word, int shift, uint32 value)
{
    return (word & ~(0xffu << shift)) | ((value & 0xff) << shift);
}

static const uint32 MX_CV_EMPTY = MX_NO_THREAD << MX_CV_HEAD | MX_NO_THREAD << MX_CV_ARRIVALS;

void MXCondVar_Init(MXCondVar *cond)
{
    cond->word = MX_CV_EMPTY;
}

static void MXCvJoin(MXCondVar *cond, VThreadID t, MXThreadEntry *self)
{
    uint32 old = cond->word.load();
    uint32 next;
    do {
        next = old + (1u << MX_CV_WAITERS);
        if (MXCvField(old, MX_CV_HEAD) == MX_NO_THREAD) {
            self->link = MX_NO_THREAD;
            next = MXCvWith(next, MX_CV_HEAD, t);
        } else {
            self->link = (uint8)MXCvField(old, MX_CV_ARRIVALS);
            next = MXCvWith(next, MX_CV_ARRIVALS, t);
        }
    } while (!cond->word.compare_exchange_weak(old, next));
}

// Takes the arrivals stack (newest first) and links it behind the caller oldest first.
static void MXCvTakeArrivals(MXCondVar *cond, MXThreadEntry *self)
{
    MXThreadEntry *threads = MXGetLockState()->threads;
    uint32 old = cond->word.load();
    while (!cond->word.compare_exchange_weak(old, MXCvWith(old, MX_CV_ARRIVALS, MX_NO_THREAD))) {
    }
    uint8 reversed = MX_NO_THREAD;
    uint8 t = (uint8)MXCvField(old, MX_CV_ARRIVALS);
    while (t != MX_NO_THREAD) {
        uint8 older = threads[t].link;
        threads[t].link = reversed;
        reversed = t;
        t = older;
    }
    self->link = reversed;
}

// Removes the caller, the head, from the queue; returns the word it left behind.
static uint32 MXCvLeave(MXCondVar *cond, MXThreadEntry *self)
{
    for (;;) {
        uint32 old = cond->word.load();
        // Without a successor the caller may leave only while no arrival waits behind it.
        if (self->link == MX_NO_THREAD && MXCvField(old, MX_CV_ARRIVALS) != MX_NO_THREAD) {
            MXCvTakeArrivals(cond, self);
            continue;
        }
        uint32 next = old - (1u << MX_CV_WAITERS) - (1u << MX_CV_WOKEN);
        next = MXCvWith(next, MX_CV_HEAD, self->link);
        if (cond->word.compare_exchange_strong(old, next)) {
            return next;
        }
    }
}

static void MXCvWakeHead(uint32 word)
{
    MXSema_Up(&MXGetLockState()->threads[MXCvField(word, MX_CV_HEAD)].sema);
}

void MXCondVar_Wait(MXCondVar *cond, MXMutex *mutex)
{
    VThreadID t = VThread_CurID();
    MXThreadEntry *self = MXCurThreadEntry();
    MXCvJoin(cond, t, self);
    MXMutex_Unlock(mutex);
    MXSema_Down(&self->sema);

    uint32 left = MXCvLeave(cond, self);
    self->link = MX_NO_THREAD;
    MXMutex_Lock(mutex);
    if (MXCvField(left, MX_CV_WOKEN) != 0) {
        MXCvWakeHead(left);
    }
}

void MXCondVar_WaitRec(MXCondVar *cond, MXRecLock *lock)
{
    int32 depth = lock->depth;
    VThreadID owner = lock->owner;
    lock->depth = 0;
    lock->owner = VTHREAD_INVALID_ID;
    MXCondVar_Wait(cond, &lock->mutex);
    lock->depth = depth;
    lock->owner = owner;
}

// Raises the released count to what release() makes of it; wakes the head when no release
// was travelling down the queue yet.
static void MXCvRelease(MXCondVar *cond, Bool all)
{
    uint32 old = cond->word.load();
    uint32 next;
    do {
        uint32 waiters = MXCvField(old, MX_CV_WAITERS);
        uint32 woken = MXCvField(old, MX_CV_WOKEN);
        if (woken == waiters) {
            return;
        }
        next = MXCvWith(old, MX_CV_WOKEN, all ? waiters : woken + 1);
    } while (!cond->word.compare_exchange_weak(old, next));
    if (MXCvField(old, MX_CV_WOKEN) == 0) {
        MXCvWakeHead(next);
    }
}

void MXCondVar_Signal(MXCondVar *cond)
{
    MXCvRelease(cond, FALSE);
}

void MXCondVar_Broadcast(MXCondVar *cond)
{
    MXCvRelease(cond, TRUE);
}

/*
 * Barriers.
 */

void MXBarrier_Init(MXBarrier *barrier, uint32 rank, uint32 needed)
{
    MXMutex_Init(&barrier->mutex, rank);
    MXCondVar_Init(&barrier->cond);
    barrier->needed = needed;
    barrier->arrived = 0;
}

void MXBarrier_Destroy(MXBarrier *barrier)
{
    MXMutex_Destroy(&barrier->mutex);
}

void MXBarrier_Enter(MXBarrier *barrier)
{
    MXMutex_Lock(&barrier->mutex);
    if (++barrier->arrived < barrier->needed) {
        MXCondVar_Wait(&barrier->cond, &barrier->mutex);
    } else {
        MXCondVar_Broadcast(&barrier->cond);
        barrier->arrived = 0;
    }
    MXMutex_Unlock(&barrier->mutex);
}
