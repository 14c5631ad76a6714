#include "syncWaitQ.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>

#include "log.h"
#include "str.h"
#include "utilMem.h"
#include "vm_assert.h"

// Whether anonymous queues serialise dup and close with their mutex; decided once per
// process. Old kernels (release 8 or older) need the mutex.
enum {
    SYNCWAITQ_MODE_UNDECIDED = 0,
    SYNCWAITQ_MODE_NO_MUTEX = 1,
    SYNCWAITQ_MODE_MUTEX = 2,
};

static std::atomic<uint32> anonMode;

static std::atomic_ref<uint64> SyncWaitQSeq(SyncWaitQ *that)
{
    return std::atomic_ref<uint64>(that->seq);
}

static std::atomic_ref<uint32> SyncWaitQWaiters(SyncWaitQ *that)
{
    return std::atomic_ref<uint32>(that->waiters);
}

static std::atomic_ref<uint64> SyncWaitQHandles(SyncWaitQ *that)
{
    return std::atomic_ref<uint64>(that->rwHandles);
}

static uint64 SyncWaitQPackHandles(int readFd, int writeFd)
{
    return (uint64)(uint32)readFd | ((uint64)(uint32)writeFd << 32);
}

static int SyncWaitQReadEnd(uint64 handles)
{
    return (int)(uint32)handles;
}

static int SyncWaitQWriteEnd(uint64 handles)
{
    return (int)(uint32)(handles >> 32);
}

// Running out of descriptors is fatal; other errors are left to the caller.
static void SyncWaitQPanicOnFdLimit(int error)
{
    if (error == ENFILE) {
        Panic("%s: The system limit on the total number of open files has been reached.\n",
              __func__);
    }
    if (error == EMFILE) {
        Panic("%s: Too many file descriptors are in use by the process.\n", __func__);
    }
}

static bool SyncWaitQUsesMutex(void)
{
    return anonMode.load() == SYNCWAITQ_MODE_MUTEX;
}

static void SyncWaitQDecideMode(void)
{
    if (anonMode.load() != SYNCWAITQ_MODE_UNDECIDED) {
        return;
    }
    struct utsname u;
    unsigned int release = 0;
    uint32 mode = SYNCWAITQ_MODE_MUTEX;
    if (uname(&u) == 0 && sscanf(u.release, "%u.", &release) == 1 && release > 8) {
        mode = SYNCWAITQ_MODE_NO_MUTEX;
    }
    uint32 undecided = SYNCWAITQ_MODE_UNDECIDED;
    anonMode.compare_exchange_strong(undecided, mode);
}

static bool SyncWaitQSetNonBlocking(int readFd, int writeFd)
{
    return fcntl(readFd, F_SETFL, O_NONBLOCK) == 0 &&
           fcntl(writeFd, F_SETFL, O_WRONLY | O_NONBLOCK) == 0;
}

// A non-blocking pipe; false (errno set, nothing left open) on failure.
static bool SyncWaitQMakePipe(int fds[2], bool *fcntlFailed)
{
    *fcntlFailed = false;
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    if (!SyncWaitQSetNonBlocking(fds[0], fds[1])) {
        int error = errno;
        close(fds[0]);
        close(fds[1]);
        errno = error;
        *fcntlFailed = true;
        return false;
    }
    return true;
}

static char *SyncWaitQFifoName(const SyncWaitQ *that, uint64 generation)
{
    return Str_SafeAsprintf(NULL, "%s.%llx", that->pathName, (unsigned long long)generation);
}

Bool SyncWaitQ_Init(SyncWaitQ *that, const char *path)
{
    memset(that, 0, sizeof *that);
    if (path != NULL) {
        that->pathName = Util_SafeStrdup(path);
        that->initialized = TRUE;
        return TRUE;
    }

    int fds[2];
    bool fcntlFailed;
    if (!SyncWaitQMakePipe(fds, &fcntlFailed)) {
        if (!fcntlFailed) {
            SyncWaitQPanicOnFdLimit(errno);
        }
        return FALSE;
    }
    SyncWaitQDecideMode();
    if (SyncWaitQUsesMutex() && pthread_mutex_init(&that->mutex, NULL) != 0) {
        close(fds[0]);
        close(fds[1]);
        return FALSE;
    }
    SyncWaitQHandles(that).store(SyncWaitQPackHandles(fds[0], fds[1]));
    that->pathName = NULL;
    that->initialized = TRUE;
    return TRUE;
}

void SyncWaitQ_Destroy(SyncWaitQ *that)
{
    if (!that->initialized) {
        return;
    }
    if (that->pathName != NULL) {
        char *name = SyncWaitQFifoName(that, SyncWaitQSeq(that).load());
        unlink(name);
        free(name);
        free(that->pathName);
        that->pathName = NULL;
    } else {
        uint64 handles = SyncWaitQHandles(that).load();
        close(SyncWaitQReadEnd(handles));
        close(SyncWaitQWriteEnd(handles));
        if (SyncWaitQUsesMutex()) {
            pthread_mutex_destroy(&that->mutex);
        }
    }
    that->initialized = FALSE;
}

// The read end of a fresh pipe that already holds a byte: readable at once.
static int SyncWaitQReadyDescriptor(void)
{
    int fds[2];
    bool fcntlFailed;
    if (!SyncWaitQMakePipe(fds, &fcntlFailed)) {
        return -1;
    }
    ssize_t written = write(fds[1], "X", 1);
    close(fds[1]);
    if (written != 1) {
        close(fds[0]);
        return -1;
    }
    return fds[0];
}

static int SyncWaitQAddNamed(const char *fifoName)
{
    if (mkfifo(fifoName, 0600) != 0 && errno != EEXIST) {
        return -1;
    }
    int fd = open(fifoName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SyncWaitQPanicOnFdLimit(errno);
    }
    return fd;
}

static int SyncWaitQAddAnon(SyncWaitQ *that)
{
    bool useMutex = SyncWaitQUsesMutex();
    if (useMutex) {
        pthread_mutex_lock(&that->mutex);
    }
    int fd = dup(SyncWaitQReadEnd(SyncWaitQHandles(that).load()));
    int error = errno;
    if (useMutex) {
        pthread_mutex_unlock(&that->mutex);
    }
    if (fd < 0) {
        SyncWaitQPanicOnFdLimit(error);
    }
    return fd;
}

int SyncWaitQ_Add(SyncWaitQ *that)
{
    // The generation is read before the waiter registers: a wake-up that clears the
    // registration has then moved the generation past the one read, which the check below
    // notices, or wakes that very generation.
    uint64 seq = SyncWaitQSeq(that).load();
    SyncWaitQWaiters(that).store(1);

    char *fifoName = NULL;
    int fd;
    if (that->pathName != NULL) {
        fifoName = SyncWaitQFifoName(that, seq);
        fd = SyncWaitQAddNamed(fifoName);
    } else {
        fd = SyncWaitQAddAnon(that);
    }

    if (SyncWaitQSeq(that).load() != seq) {
        // A wake-up ran meanwhile and may have missed this waiter.
        if (fd >= 0) {
            close(fd);
        }
        if (fifoName != NULL) {
            unlink(fifoName);
        }
        fd = SyncWaitQReadyDescriptor();
    }
    free(fifoName);
    return fd;
}

Bool SyncWaitQ_Remove(SyncWaitQ *that, int fd)
{
    if (!that->initialized) {
        return FALSE;
    }
    return close(fd) == 0;
}

// Writes the wake-up byte. The last reader may have gone since the open: then the write
// fails with EPIPE, and the SIGPIPE it raises is blocked and discarded instead of ending
// the process.
static ssize_t SyncWaitQWriteWakeByte(int fd, int *error)
{
    sigset_t pipeSignal, oldMask, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &oldMask);
    bool wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);

    ssize_t ret = write(fd, "X", 1);
    *error = errno;
    if (ret < 0 && *error == EPIPE && !wasPending) {
        struct timespec noWait = {0, 0};
        sigtimedwait(&pipeSignal, NULL, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, NULL);
    return ret;
}

static Bool SyncWaitQWakeUpNamed(SyncWaitQ *that)
{
    uint64 generation = SyncWaitQSeq(that).fetch_add(1);
    char *fifoName = SyncWaitQFifoName(that, generation);
    int fd = open(fifoName, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    int error = errno;
    unlink(fifoName);
    free(fifoName);

    if (fd < 0) {
        SyncWaitQPanicOnFdLimit(error);
        if (error == ENXIO || error == ENOENT) {
            return TRUE;  // nobody waits on this generation
        }
        Warning("%s: open failed, errno = %d\n", __func__, error);
        return FALSE;
    }
    ssize_t ret = SyncWaitQWriteWakeByte(fd, &error);
    close(fd);
    if (ret == 1 || (ret < 0 && error == EPIPE)) {
        return TRUE;
    }
    Warning("%s: write failed, ret = %d, errno = %d\n", __func__, (int)ret, error);
    return FALSE;
}

static Bool SyncWaitQWakeUpAnon(SyncWaitQ *that)
{
    int fds[2];
    bool fcntlFailed;
    if (!SyncWaitQMakePipe(fds, &fcntlFailed)) {
        if (fcntlFailed) {
            Warning("SyncWaitQWakeupAnon: fcntl failed, errno = %d\n", errno);
        } else {
            SyncWaitQPanicOnFdLimit(errno);
        }
        return FALSE;
    }
    // The generation moves before the pipe does: a waiter that duplicates the new pipe
    // then sees the new generation too.
    SyncWaitQSeq(that).fetch_add(1);
    uint64 old = SyncWaitQHandles(that).exchange(SyncWaitQPackHandles(fds[0], fds[1]));

    ssize_t ret = write(SyncWaitQWriteEnd(old), "X", 1);
    int error = errno;
    close(SyncWaitQWriteEnd(old));

    // Waiters keep their own duplicates of the old read end, which are now readable.
    bool useMutex = SyncWaitQUsesMutex();
    if (useMutex) {
        pthread_mutex_lock(&that->mutex);
    }
    close(SyncWaitQReadEnd(old));
    if (useMutex) {
        pthread_mutex_unlock(&that->mutex);
    }

    if (ret != 1) {
        Warning("SyncWaitQWakeupAnon: write failed, ret = %d, errno = %d\n", (int)ret, error);
        return FALSE;
    }
    return TRUE;
}

Bool SyncWaitQ_WakeUp(SyncWaitQ *that)
{
    if (SyncWaitQWaiters(that).load() == 0) {
        return TRUE;
    }
    SyncWaitQWaiters(that).store(0);
    return that->pathName != NULL ? SyncWaitQWakeUpNamed(that) : SyncWaitQWakeUpAnon(that);
}
