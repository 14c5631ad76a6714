// Locks and wait queues of the database layer. Until the base runtime's lib/sync is linked
// in, small process-local forms with the same names and behaviour stand in for it: a named
// lock or queue works like an unnamed one.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "vm_basic_types.h"

struct SyncMutex {
    pthread_mutex_t _mutex;
};

static inline Bool SyncMutex_Init(SyncMutex *that, const char *)
{
    return pthread_mutex_init(&that->_mutex, NULL) == 0;
}

static inline void SyncMutex_Destroy(SyncMutex *that)
{
    pthread_mutex_destroy(&that->_mutex);
}

static inline Bool SyncMutex_Lock(SyncMutex *that)
{
    return pthread_mutex_lock(&that->_mutex) == 0;
}

static inline Bool SyncMutex_Unlock(SyncMutex *that)
{
    return pthread_mutex_unlock(&that->_mutex) == 0;
}

struct SyncRecMutex {
    pthread_mutex_t mutex;
};

static inline Bool SyncRecMutex_Init(SyncRecMutex *that, const char *)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    Bool ok = pthread_mutex_init(&that->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

static inline void SyncRecMutex_Destroy(SyncRecMutex *that)
{
    pthread_mutex_destroy(&that->mutex);
}

static inline Bool SyncRecMutex_Lock(SyncRecMutex *that)
{
    return pthread_mutex_lock(&that->mutex) == 0;
}

static inline Bool SyncRecMutex_Trylock(SyncRecMutex *that)
{
    return pthread_mutex_trylock(&that->mutex) == 0;
}

static inline Bool SyncRecMutex_Unlock(SyncRecMutex *that)
{
    return pthread_mutex_unlock(&that->mutex) == 0;
}

// Each waiter holds a duplicate of the current pipe's read end; a wake-up swaps in a fresh
// pipe and writes one byte into the old one, so exactly the earlier waiters become readable.
struct SyncWaitQ {
    Bool initialized;
    int readFd;
    int writeFd;
    pthread_mutex_t mutex;
};

static inline Bool SyncWaitQNewPipe(int fds[2])
{
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        return FALSE;
    }
    return TRUE;
}

static inline Bool SyncWaitQ_Init(SyncWaitQ *that, const char *)
{
    int fds[2];
    that->initialized = FALSE;
    if (!SyncWaitQNewPipe(fds)) {
        return FALSE;
    }
    if (pthread_mutex_init(&that->mutex, NULL) != 0) {
        close(fds[0]);
        close(fds[1]);
        return FALSE;
    }
    that->readFd = fds[0];
    that->writeFd = fds[1];
    that->initialized = TRUE;
    return TRUE;
}

static inline void SyncWaitQ_Destroy(SyncWaitQ *that)
{
    if (!that->initialized) {
        return;
    }
    close(that->readFd);
    close(that->writeFd);
    pthread_mutex_destroy(&that->mutex);
    that->initialized = FALSE;
}

static inline int SyncWaitQ_Add(SyncWaitQ *that)
{
    if (!that->initialized) {
        return -1;
    }
    pthread_mutex_lock(&that->mutex);
    int fd = fcntl(that->readFd, F_DUPFD_CLOEXEC, 0);
    pthread_mutex_unlock(&that->mutex);
    return fd;
}

static inline Bool SyncWaitQ_Remove(SyncWaitQ *that, int fd)
{
    return that->initialized && close(fd) == 0;
}

static inline Bool SyncWaitQ_WakeUp(SyncWaitQ *that)
{
    int fds[2];
    if (!that->initialized || !SyncWaitQNewPipe(fds)) {
        return FALSE;
    }
    pthread_mutex_lock(&that->mutex);
    int oldRead = that->readFd;
    int oldWrite = that->writeFd;
    that->readFd = fds[0];
    that->writeFd = fds[1];
    pthread_mutex_unlock(&that->mutex);
    ssize_t written = write(oldWrite, "X", 1);
    close(oldWrite);
    close(oldRead);
    return written == 1;
}
