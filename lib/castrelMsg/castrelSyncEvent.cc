/*
 * Pairs a pipe with an atomic flag: the flag holds whether the event is signalled, and the pipe
 * makes that visible to poll. SyncEvent_Signal writes a byte only when it raises the flag from 0,
 * and SyncEvent_TryWait drains a byte, then lowers the flag. SyncEvent_Wait repeats that try,
 * sleeping in poll between failures.
 */
#include "castrelSyncEvent.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>

#include "log.h"

static int32 ExchangeSignalled(SyncEvent *event, int32 value)
{
    return std::atomic_ref<int32>(event->signalled).exchange(value, std::memory_order_acq_rel);
}

Bool SyncEvent_Init(SyncEvent *event)
{
    event->initialised = 0;
    event->signalled = 0;
    // Both descriptors are -1 before pipe2, so SyncEvent_Destroy closes nothing when it fails.
    event->readFd = -1;
    event->writeFd = -1;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        SyncEvent_Destroy(event);
        return FALSE;
    }
    event->readFd = fds[0];
    event->writeFd = fds[1];
    event->initialised = 1;
    return TRUE;
}

void SyncEvent_Destroy(SyncEvent *event)
{
    if (event == NULL) {
        return;
    }
    if (event->readFd >= 0) {
        close(event->readFd);
        event->readFd = -1;
    }
    if (event->writeFd >= 0) {
        close(event->writeFd);
        event->writeFd = -1;
    }
    event->initialised = 0;
}

void SyncEvent_Signal(SyncEvent *event)
{
    if (ExchangeSignalled(event, 1) != 0) {
        return;
    }
    char byte = 'A';
    ssize_t written;
    do {
        written = write(event->writeFd, &byte, 1);
    } while (written < 0 && errno == EINTR);
}

Bool SyncEvent_TryWait(SyncEvent *event)
{
    char byte;
    ssize_t got;
    do {
        // Reading comes before the flag is cleared: in the other order this read could swallow the
        // byte of a signal arriving in between, and an event loop on readFd would stay asleep.
        got = read(event->readFd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    // The flag decides the result, not the byte.
    return ExchangeSignalled(event, 0) == 1;
}

// Returns once readFd may be readable; gives up a pass after five EAGAIN results.
static void WaitReadable(int fd)
{
    int attempts = 0;
    while (attempts < 5) {
        struct pollfd entry = {fd, POLLIN, 0};
        int status = poll(&entry, 1, -1);
        if (status == 1) {
            return;
        }
        if (status < 0 && errno == EAGAIN) {
            usleep(1000);
            attempts++;
        } else {
            Log("SyncEvent_Wait. Hit an error. status = %d, errno = %d\n", status, errno);
            usleep(10000);
        }
    }
}

Bool SyncEvent_Wait(SyncEvent *event)
{
    while (!SyncEvent_TryWait(event)) {
        WaitReadable(event->readFd);
    }
    return TRUE;
}

int SyncEvent_GetHandle(const SyncEvent *event)
{
    return event->readFd;
}
