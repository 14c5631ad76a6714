// A plain mutex, with a lazily created process-wide form.
#pragma once

#include <atomic>

#include "syncWaitQ.h"
#include "vm_basic_types.h"

// A zero-filled mutex is an unlocked one.
struct SyncMutex {
    SyncWaitQ wq;                // not used by any operation
    alignas(4) uint32 unlocked;  // not used by any operation
    // 0 free, 1 held, 2 held and a thread may be asleep on it (a futex word).
    uint32 _state;
};

Bool SyncMutex_Init(SyncMutex *that, const char *path);
void SyncMutex_Destroy(SyncMutex *that);

// The contended halves, out of line.
void SyncMutexLockContended(SyncMutex *that);
void SyncMutexWakeSleeper(SyncMutex *that);

// Inline: every lock of the database layer takes these on its fast path, an uncontended
// lock and unlock one atomic instruction each.
inline Bool SyncMutex_Trylock(SyncMutex *that)
{
    uint32 expected = 0;
    return __atomic_compare_exchange_n(&that->_state, &expected, 1, false, __ATOMIC_ACQUIRE,
                                       __ATOMIC_RELAXED);
}

inline Bool SyncMutex_Lock(SyncMutex *that)
{
    if (!SyncMutex_Trylock(that)) {
        SyncMutexLockContended(that);
    }
    return TRUE;
}

inline Bool SyncMutex_Unlock(SyncMutex *that)
{
    if (__atomic_exchange_n(&that->_state, 0, __ATOMIC_RELEASE) == 2) {
        SyncMutexWakeSleeper(that);
    }
    return TRUE;
}

// The mutex stored in *lckStorage, created there on first use; concurrent first callers
// agree on one. It is never freed. NULL when it cannot be initialised.
SyncMutex *SyncMutex_CreateSingleton(std::atomic<SyncMutex *> *lckStorage);
