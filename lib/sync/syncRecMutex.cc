#include "syncRecMutex.h"

#include <atomic>

#include "vm_assert.h"

static const Util_ThreadID kNoOwner = (Util_ThreadID)-1;

// Only the owner writes its own id there, so a thread that reads its id owns the mutex;
// the atomic access keeps the unlocked read well defined.
static Util_ThreadID SyncRecMutexOwner(const SyncRecMutex *that)
{
    Util_ThreadID *owner = const_cast<Util_ThreadID *>(&that->ownerId);
    return std::atomic_ref<Util_ThreadID>(*owner).load(std::memory_order_relaxed);
}

static void SyncRecMutexSetOwner(SyncRecMutex *that, Util_ThreadID owner)
{
    std::atomic_ref<Util_ThreadID>(that->ownerId).store(owner, std::memory_order_relaxed);
}

// The calling thread's id, as Util_GetCurrentThreadId gives it, without the call.
static inline Util_ThreadID SyncRecMutexSelf()
{
    return pthread_self();
}

Bool SyncRecMutex_Init(SyncRecMutex *that, const char *path)
{
    if (!SyncMutex_Init(&that->mutex, path)) {
        return FALSE;
    }
    that->refCount = 0;
    SyncRecMutexSetOwner(that, kNoOwner);
    return TRUE;
}

void SyncRecMutex_Destroy(SyncRecMutex *that)
{
    SyncMutex_Destroy(&that->mutex);
}

template <Bool (*lock)(SyncMutex *)>
static inline Bool SyncRecMutexAcquire(SyncRecMutex *that)
{
    Util_ThreadID self = SyncRecMutexSelf();
    if (!pthread_equal(SyncRecMutexOwner(that), self)) {
        if (!lock(&that->mutex)) {
            return FALSE;
        }
        SyncRecMutexSetOwner(that, self);
    }
    that->refCount++;
    return TRUE;
}

Bool SyncRecMutex_Lock(SyncRecMutex *that)
{
    return SyncRecMutexAcquire<SyncMutex_Lock>(that);
}

Bool SyncRecMutex_Trylock(SyncRecMutex *that)
{
    return SyncRecMutexAcquire<SyncMutex_Trylock>(that);
}

Bool SyncRecMutex_Unlock(SyncRecMutex *that)
{
    ASSERT(that->refCount > 0 && SyncRecMutex_IsHeldByCaller(that));
    if (--that->refCount > 0) {
        return TRUE;
    }
    SyncRecMutexSetOwner(that, kNoOwner);
    return SyncMutex_Unlock(&that->mutex);
}

Bool SyncRecMutex_IsHeldByCaller(const SyncRecMutex *that)
{
    return pthread_equal(SyncRecMutexOwner(that), SyncRecMutexSelf());
}
