#include "syncMutex.h"

#include <linux/futex.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "utilMem.h"

Bool SyncMutex_Init(SyncMutex *that, const char *path)
{
    UNUSED_VARIABLE(path);
    __atomic_store_n(&that->_state, 0, __ATOMIC_RELAXED);
    return TRUE;
}

void SyncMutex_Destroy(SyncMutex *that)
{
    UNUSED_VARIABLE(that);
}

// Marks the mutex as slept on before each sleep, so that whoever holds it wakes a sleeper
// when giving it back; a thread that takes it this way keeps the mark, which costs at most
// one spare wake-up.
void SyncMutexLockContended(SyncMutex *that)
{
    while (__atomic_exchange_n(&that->_state, 2, __ATOMIC_ACQUIRE) != 0) {
        syscall(SYS_futex, &that->_state, FUTEX_WAIT_PRIVATE, 2, NULL, NULL, 0);
    }
}

void SyncMutexWakeSleeper(SyncMutex *that)
{
    syscall(SYS_futex, &that->_state, FUTEX_WAKE_PRIVATE, 1, NULL, NULL, 0);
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
