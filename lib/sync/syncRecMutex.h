// A recursive mutex: its owning thread may lock it again, and must unlock it as often.
#pragma once

#include "syncMutex.h"
#include "utilMisc.h"
#include "vm_assert.h"

struct SyncRecMutex {
    SyncMutex mutex;
    Util_ThreadID ownerId;  // (Util_ThreadID)-1 when nobody holds it
    uint32 refCount;
};

Bool SyncRecMutex_Init(SyncRecMutex *that, const char *path);
void SyncRecMutex_Destroy(SyncRecMutex *that);
Bool SyncRecMutex_Lock(SyncRecMutex *that);
Bool SyncRecMutex_Trylock(SyncRecMutex *that);
// The caller must hold the mutex.
Bool SyncRecMutex_Unlock(SyncRecMutex *that);
// Whether the calling thread holds the mutex: for assertions of a caller's locking.
Bool SyncRecMutex_IsHeldByCaller(const SyncRecMutex *that);

// The same for std::unique_lock and std::lock_guard; failures are fatal.
struct SyncRecLockable {
    SyncRecMutex mutex;

    SyncRecLockable() { VERIFY(SyncRecMutex_Init(&mutex, NULL)); }
    void lock() { VERIFY(SyncRecMutex_Lock(&mutex)); }
    void unlock() { VERIFY(SyncRecMutex_Unlock(&mutex)); }
    bool IsHeldByCaller() const { return SyncRecMutex_IsHeldByCaller(&mutex); }
};
