#include "syncMutex.h"

#include <stdlib.h>

#include "utilMem.h"

Bool SyncMutex_Init(SyncMutex *that, const char *path)
{
    UNUSED_VARIABLE(path);
    return pthread_mutex_init(&that->_mutex, NULL) == 0;
}

void SyncMutex_Destroy(SyncMutex *that)
{
    pthread_mutex_destroy(&that->_mutex);
}

Bool SyncMutex_Lock(SyncMutex *that)
{
    return pthread_mutex_lock(&that->_mutex) == 0;
}

Bool SyncMutex_Unlock(SyncMutex *that)
{
    return pthread_mutex_unlock(&that->_mutex) == 0;
}

Bool SyncMutex_Trylock(SyncMutex *that)
{
    return pthread_mutex_trylock(&that->_mutex) == 0;
}

SyncMutex *SyncMutex_CreateSingleton(std::atomic<SyncMutex *> *lckStorage)
{
    SyncMutex *lock = lckStorage->load();
    if (lock != NULL) {
        return lock;
    }
    SyncMutex *created = (SyncMutex *)Util_SafeCalloc(1, sizeof *created);
    if (!SyncMutex_Init(created, NULL)) {
        free(created);
        return NULL;
    }
    if (!lckStorage->compare_exchange_strong(lock, created)) {
        SyncMutex_Destroy(created);
        free(created);
        return lock;
    }
    return created;
}
