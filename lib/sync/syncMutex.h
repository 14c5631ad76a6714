// A plain mutex, with a lazily created process-wide form.
#pragma once

#include <pthread.h>

#include <atomic>

#include "syncWaitQ.h"
#include "vm_basic_types.h"

struct SyncMutex {
    SyncWaitQ wq;                // not used by any operation
    alignas(4) uint32 unlocked;  // not used by any operation
    pthread_mutex_t _mutex;
};

Bool SyncMutex_Init(SyncMutex *that, const char *path);
void SyncMutex_Destroy(SyncMutex *that);
Bool SyncMutex_Lock(SyncMutex *that);
Bool SyncMutex_Unlock(SyncMutex *that);
Bool SyncMutex_Trylock(SyncMutex *that);

// The mutex stored in *lckStorage, created there on first use; concurrent first callers
// agree on one. It is never freed. NULL when it cannot be initialised.
SyncMutex *SyncMutex_CreateSingleton(std::atomic<SyncMutex *> *lckStorage);
