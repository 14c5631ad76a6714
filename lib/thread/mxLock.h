// The lock library of VThread threads: counting semaphores whose wake-up channel is a
// non-blocking pipe (so the event loop can watch a semaphore), one-shot events, mutexes that
// take a semaphore only when contended, recursive locks, condition variables that release
// their waiters in arrival order, and barriers. Timeouts are in microseconds: negative
// waits for ever, 0 only tries. Failures of the host primitives are fatal.
#pragma once

#include <atomic>

#include "vm_basic_types.h"
#include "vthread.h"

typedef int MXSemaHandle;  // a pipe end; -1 for none

#define MX_MAX_LOCKS 160
#define MX_NO_THREAD 255  // a condition-variable queue entry that names no thread

// count units are available; whenever it goes from 0 to 1 a byte is written to the pipe.
// Bytes in the pipe are wake-up hints only, never units.
typedef struct MXSemaphore {
    MXSemaHandle readEnd;
    MXSemaHandle writeEnd;
    std::atomic<uint32> count;
} MXSemaphore;

// Signalled while sema holds a unit; it never holds more than one.
typedef struct MXEvent {
    MXSemaphore sema;
    uint32 rank;
} MXEvent;

// count: 0 free, 1 held, n > 1 held with n - 1 threads waiting or about to wait.
typedef struct MXMutex {
    std::atomic<uint32> count;
    uint32 semaIndex;  // the lock's semaphore in the lock table
    uint32 rank;
} MXMutex;

typedef struct MXRecLock {
    MXMutex mutex;
    std::atomic<VThreadID> owner;
    int32 depth;
} MXRecLock;

// One word: byte 0 the next waiter to wake, byte 1 the newest of the later arrivals, byte 2
// how many waiters are released but still queued, byte 3 how many are queued.
typedef struct MXCondVar {
    std::atomic<uint32> word;
} MXCondVar;

typedef struct MXBarrier {
    MXMutex mutex;
    MXCondVar cond;
    uint32 needed;
    uint32 arrived;
} MXBarrier;

void Quarl_MXSemaphorePipe(MXSemaphore *sema, MXSemaHandle *writeEnd);
void MXSema_Init(const char *name, uint32 rank, MXSemaphore *sema);
void MXSema_ClearHandles(MXSemaphore *sema);
void MXSema_CloseHandles(MXSemaphore *sema);
void MXSema_Destroy(MXSemaphore *sema);
// The read end, readable when a waiter should retry; for registration with the event loop.
MXSemaHandle MXSema_GetReadHandle(const MXSemaphore *sema);
void MXSema_Up(MXSemaphore *sema);
void MXSema_Down(MXSemaphore *sema);
Bool MXSema_TryDown(MXSemaphore *sema);
// A wait without limit runs the thread watchdog once a second.
Bool MXSema_TimedDown(MXSemaphore *sema, uint32 rank, int64 timeoutUs);

// Signals given while the event is signalled are absorbed; a successful wait clears it.
void MXEvent_Init(const char *name, uint32 rank, MXEvent *event);
void MXEvent_Signal(MXEvent *event);
void MXEvent_Wait(MXEvent *event);
Bool MXEvent_TryWait(MXEvent *event);
Bool MXEvent_TimedWait(MXEvent *event, int64 timeoutUs);

// Each mutex holds one of MX_MAX_LOCKS lock semaphores until destroyed; one more is fatal.
void MXMutex_Init(MXMutex *mutex, uint32 rank);
void MXMutex_Destroy(MXMutex *mutex);
void MXMutex_Lock(MXMutex *mutex);
// Hands the lock straight to one waiter when there is one.
void MXMutex_Unlock(MXMutex *mutex);

void MXRecLock_Init(MXRecLock *lock, uint32 rank);
void MXRecLock_Destroy(MXRecLock *lock);
void MXRecLock_Lock(MXRecLock *lock);
Bool MXRecLock_TryLock(MXRecLock *lock);
void MXRecLock_Unlock(MXRecLock *lock);
Bool MXRecLock_IsLockedByCurThread(const MXRecLock *lock);
Bool MXRecLock_IsOwner(const MXRecLock *lock, VThreadID id);

void MXCondVar_Init(MXCondVar *cond);
// The caller holds mutex; returns holding it again once signalled. There are no spurious
// wake-ups.
void MXCondVar_Wait(MXCondVar *cond, MXMutex *mutex);
void MXCondVar_WaitRec(MXCondVar *cond, MXRecLock *lock);
// Callers hold the mutex the waiters use. A signal without waiters is not remembered.
void MXCondVar_Signal(MXCondVar *cond);
void MXCondVar_Broadcast(MXCondVar *cond);

void MXBarrier_Init(MXBarrier *barrier, uint32 rank, uint32 needed);
void MXBarrier_Destroy(MXBarrier *barrier);
// Returns once needed threads have entered this round.
void MXBarrier_Enter(MXBarrier *barrier);
