// Semaphores and events. The count holds the units; the pipe only tells waiters to look
// again, so a waiter always drains it and retries the count, and lost or extra bytes never
// lose or invent units.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <chrono>

#include "mxLock.h"
#include "vm_assert.h"

#define MX_SEMA_PIPE_BUG 1
#define MX_SEMA_DRAIN_SIZE 64
#define MX_SEMA_WATCHDOG_MS 1000

static void MXSemaSetNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        NOT_IMPLEMENTED();
    }
}

void Quarl_MXSemaphorePipe(MXSemaphore *sema, MXSemaHandle *writeEnd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        NOT_IMPLEMENTED_BUG(MX_SEMA_PIPE_BUG);
    }
    MXSemaSetNonBlocking(fds[0]);
    MXSemaSetNonBlocking(fds[1]);
    sema->readEnd = fds[0];
    *writeEnd = fds[1];
}

static void MXSemaInit(MXSemaphore *sema)
{
    Quarl_MXSemaphorePipe(sema, &sema->writeEnd);
    sema->count = 0;
}

void MXSema_Init(const char *name, uint32 rank, MXSemaphore *sema)
{
    UNUSED_VARIABLE(name);
    UNUSED_VARIABLE(rank);
    MXSemaInit(sema);
}

void MXSema_ClearHandles(MXSemaphore *sema)
{
    sema->readEnd = -1;
    sema->writeEnd = -1;
}

void MXSema_CloseHandles(MXSemaphore *sema)
{
    if (sema->readEnd >= 0) {
        close(sema->readEnd);
    }
    if (sema->writeEnd >= 0) {
        close(sema->writeEnd);
    }
    MXSema_ClearHandles(sema);
}

void MXSema_Destroy(MXSemaphore *sema)
{
    MXSema_CloseHandles(sema);
}

MXSemaHandle MXSema_GetReadHandle(const MXSemaphore *sema)
{
    return sema->readEnd;
}

// A full pipe already holds a hint.
static void MXSemaWake(MXSemaphore *sema)
{
    char byte = 0;
    while (write(sema->writeEnd, &byte, 1) < 0) {
        if (errno == EAGAIN) {
            return;
        }
        if (errno != EINTR) {
            NOT_IMPLEMENTED();
        }
    }
}

static void MXSemaDrain(MXSemaphore *sema)
{
    char buf[MX_SEMA_DRAIN_SIZE];
    if (read(sema->readEnd, buf, sizeof buf) < 0 && errno != EAGAIN && errno != EINTR) {
        char err[128];
        Panic("Semaphore %d wait read failed: %s\n", sema->readEnd,
              strerror_r(errno, err, sizeof err));
    }
}

// Takes a unit; one left behind is announced, so that another waiter retries too.
static Bool MXSemaTryDown(MXSemaphore *sema)
{
    uint32 count = sema->count.load();
    while (count != 0) {
        if (sema->count.compare_exchange_weak(count, count - 1)) {
            if (count > 1) {
                MXSemaWake(sema);
            }
            return TRUE;
        }
    }
    return FALSE;
}

static void MXSemaPoll(MXSemaphore *sema, int timeoutMs)
{
    struct pollfd pfd = {sema->readEnd, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) < 0 && errno != EINTR) {
        char err[128];
        Panic("Semaphore %d wait poll failed: %s\n", sema->readEnd,
              strerror_r(errno, err, sizeof err));
    }
}

void MXSema_Up(MXSemaphore *sema)
{
    if (sema->count.fetch_add(1) == 0) {
        MXSemaWake(sema);
    }
}

Bool MXSema_TimedDown(MXSemaphore *sema, uint32 rank, int64 timeoutUs)
{
    UNUSED_VARIABLE(rank);
    MXSemaDrain(sema);
    if (MXSemaTryDown(sema)) {
        return TRUE;
    }
    if (timeoutUs == 0) {
        return FALSE;
    }
    Bool forever = timeoutUs < 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(MAX(timeoutUs, 0));
    for (;;) {
        int timeoutMs = MX_SEMA_WATCHDOG_MS;
        if (!forever) {
            // A wake-up whose unit another thread took leaves the rest of the time to wait.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return FALSE;
            }
            timeoutMs = (int)MIN(left.count(), (int64)INT32_MAX);
        }
        MXSemaPoll(sema, timeoutMs);
        MXSemaDrain(sema);
        if (MXSemaTryDown(sema)) {
            return TRUE;
        }
        VThread_WatchDog();
    }
}

void MXSema_Down(MXSemaphore *sema)
{
    MXSema_TimedDown(sema, 0, -1);
}

Bool MXSema_TryDown(MXSemaphore *sema)
{
    return MXSema_TimedDown(sema, 0, 0);
}

void MXEvent_Init(const char *name, uint32 rank, MXEvent *event)
{
    event->rank = rank;
    MXSema_Init(name, rank, &event->sema);
}

// The event is signalled while its semaphore holds its one unit, so a wait that takes the
// unit clears it in the same step and a later signal is never mistaken for the taken one.
void MXEvent_Signal(MXEvent *event)
{
    uint32 expected = 0;
    if (event->sema.count.compare_exchange_strong(expected, 1)) {
        MXSemaWake(&event->sema);
    }
}

void MXEvent_Wait(MXEvent *event)
{
    MXSema_Down(&event->sema);
}

Bool MXEvent_TimedWait(MXEvent *event, int64 timeoutUs)
{
    return MXSema_TimedDown(&event->sema, event->rank, timeoutUs);
}

Bool MXEvent_TryWait(MXEvent *event)
{
    return MXEvent_TimedWait(event, 0);
}
