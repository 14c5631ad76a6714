/*
 * Initialises the plain mutex first, then marks it unowned with a zero count; locking and
 * unlocking are inline in the header.
 */
#include "syncRecMutex.h"

Bool SyncRecMutex_Init(SyncRecMutex *that, const char *path)
{
    if (!SyncMutex_Init(&that->mutex, path)) {
        return FALSE;
    }
    that->refCount = 0;
    SyncRecMutexSetOwner(that, kSyncRecMutexNoOwner);
    return TRUE;
}

void SyncRecMutex_Destroy(SyncRecMutex *that)
{
    SyncMutex_Destroy(&that->mutex);
}
