// A recursive mutex: its owning thread may lock it again, and must unlock it as often.
#pragma once

#include <pthread.h>

#include <atomic>

#include "syncMutex.h"
#include "utilMisc.h"
#include "vm_assert.h"

const Util_ThreadID kSyncRecMutexNoOwner = (Util_ThreadID)-1;

struct SyncRecMutex {
    SyncMutex mutex;
    Util_ThreadID ownerId;  // kSyncRecMutexNoOwner when nobody holds it
    uint32 refCount;
};

Bool SyncRecMutex_Init(SyncRecMutex *that, const char *path);
void SyncRecMutex_Destroy(SyncRecMutex *that);

// Only the owner writes its own id there, so a thread that reads its id owns the mutex;
// the atomic access keeps the unlocked read well defined.
inline Util_ThreadID SyncRecMutexOwner(const SyncRecMutex *that)
{
    Util_ThreadID *owner = const_cast<Util_ThreadID *>(&that->ownerId);
    return std::atomic_ref<Util_ThreadID>(*owner).load(std::memory_order_relaxed);
}

inline void SyncRecMutexSetOwner(SyncRecMutex *that, Util_ThreadID owner)
{
    std::atomic_ref<Util_ThreadID>(that->ownerId).store(owner, std::memory_order_relaxed);
}

template <Bool (*lock)(SyncMutex *)>
inline Bool SyncRecMutexAcquire(SyncRecMutex *that)
{
    Util_ThreadID self = pthread_self();  // as Util_GetCurrentThreadId, without its call
    if (!pthread_equal(SyncRecMutexOwner(that), self)) {
        if (!lock(&that->mutex)) {
            return FALSE;
        }
        SyncRecMutexSetOwner(that, self);
    }
    that->refCount++;
    return TRUE;
}

// Inline, as the plain mutex's: every database lock takes these.
inline Bool SyncRecMutex_Lock(SyncRecMutex *that)
{
    return SyncRecMutexAcquire<SyncMutex_Lock>(that);
}

inline Bool SyncRecMutex_Trylock(SyncRecMutex *that)
{
    return SyncRecMutexAcquire<SyncMutex_Trylock>(that);
}

// Whether the calling thread holds the mutex: for assertions of a caller's locking.
inline Bool SyncRecMutex_IsHeldByCaller(const SyncRecMutex *that)
{
    return pthread_equal(SyncRecMutexOwner(that), pthread_self());
}

// Whether the caller's next unlock gives the mutex back; the caller must hold it.
inline Bool SyncRecMutex_HeldOnce(const SyncRecMutex *that)
{
    ASSERT(SyncRecMutex_IsHeldByCaller(that));
    return that->refCount == 1;
}

// The caller must hold the mutex.
inline Bool SyncRecMutex_Unlock(SyncRecMutex *that)
{
    ASSERT(that->refCount > 0 && SyncRecMutex_IsHeldByCaller(that));
    if (--that->refCount > 0) {
        return TRUE;
    }
    SyncRecMutexSetOwner(that, kSyncRecMutexNoOwner);
    return SyncMutex_Unlock(&that->mutex);
}

// The same for std::unique_lock and std::lock_guard; failures are fatal.
struct SyncRecLockable {
    SyncRecMutex mutex;

    SyncRecLockable() { VERIFY(SyncRecMutex_Init(&mutex, NULL)); }
    void lock() { VERIFY(SyncRecMutex_Lock(&mutex)); }
    void unlock() { VERIFY(SyncRecMutex_Unlock(&mutex)); }
    bool IsHeldByCaller() const { return SyncRecMutex_IsHeldByCaller(&mutex); }
};
