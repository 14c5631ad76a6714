// Asynchronous sockets: helpers that block the caller (on the thread that turns the loop)
// until a socket is ready, with time limits in milliseconds.
#include <errno.h>
#include <poll.h>
#include <string.h>

#include "asyncsocketInt.h"
#include "err.h"
#include "hostinfo.h"
#include "log.h"
#include "vm_assert.h"

static int64 AsyncSocketNowMS(void)
{
    return Hostinfo_SystemTimerUS() / 1000;
}

// What is left of a time limit that started at start; -1 without a limit.
static int AsyncSocketTimeLeft(int timeoutMS, int64 start)
{
    // Any negative limit becomes -1, which poll(2) takes as a wait without end.
    if (timeoutMS < 0) {
        return -1;
    }
    int64 left = timeoutMS - (AsyncSocketNowMS() - start);
    // With a limit of 500 ms, 180 ms after start gives 320, and 700 ms after start gives 0 rather
    // than -200. The clamp matters because poll would read a negative result as no limit.
    return left > 0 ? (int)left : 0;
}

// Fetches the socket's pending error into genericErrno for AsyncSocket_GetGenericErrno. Reading
// SO_ERROR also clears it in the kernel, so the stored copy is the one to consult afterwards.
static int AsyncSocketPollError(AsyncSocket *asock)
{
    AsyncSocketLog(asock, "AsyncSocketPoll on fd %d failed\n", asock->fd);
    int sockErr = 0;
    socklen_t len = sizeof sockErr;
    if (getsockopt(asock->fd, SOL_SOCKET, SO_ERROR, &sockErr, &len) != 0) {
        asock->genericErrno = errno;
        AsyncSocketLog(asock, "getsockopt failed with error %d: %s\n", errno,
                       Err_Errno2String(errno));
    } else {
        asock->genericErrno = sockErr;
        AsyncSocketLog(asock, "getsockopt error lookup returned %d: %s\n", sockErr,
                       Err_Errno2String(sockErr));
    }
    return ASOCKERR_GENERIC;
}

// Waits until the socket is readable (bytes already decrypted count) or writable.
static int AsyncSocketPoll(AsyncSocket *asock, Bool read, int timeoutMS)
{
    // Decrypted bytes held by the SSL layer no longer show on the descriptor, so poll could wait
    // for the full limit although data is at hand.
    if (read && SSL_Pending(asock->sslSock) > 0) {
        return ASOCKERR_SUCCESS;
    }
    int64 start = AsyncSocketNowMS();
    struct pollfd pfd;
    int ready;
    do {
        pfd.fd = asock->fd;
        pfd.events = read ? POLLIN : POLLOUT;
        pfd.revents = 0;
        // The time left is worked out anew on each pass, so a run of interrupting signals cannot
        // stretch the wait. At 0 poll still checks readiness once.
        ready = poll(&pfd, 1, AsyncSocketTimeLeft(timeoutMS, start));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        return ASOCKERR_TIMEOUT;
    }
    if (ready < 0) {
        asock->genericErrno = errno;
        return ASOCKERR_GENERIC;
    }
    // POLLHUP alone counts as ready, which lets the following read pick up remaining bytes or see
    // the end of the stream.
    if (pfd.revents & (POLLERR | POLLNVAL)) {
        return AsyncSocketPollError(asock);
    }
    return ASOCKERR_SUCCESS;
}

// Reads or writes exactly len bytes, waiting for the socket between attempts.
static int AsyncSocketBlockingWork(AsyncSocket *asock, Bool read, void *buf, int len, int *done,
                                   int timeoutMS)
{
    if (asock == NULL || buf == NULL || len <= 0) {
        Warning("SOCKET Recv called with invalid arguments!\n");
        return ASOCKERR_INVAL;
    }
    if (asock->state != AsyncSocketConnected) {
        AsyncSocketLog(asock, "recv called but state is not connected!\n");
        return ASOCKERR_NOTCONNECTED;
    }
    const char *what = read ? "recv" : "send";
    int count = 0;
    // From here on the count is valid on every return, so after a time-out or disconnect the
    // caller knows how much was moved. The argument and state failures above leave it untouched.
    if (done != NULL) {
        *done = 0;
    }
    int64 start = AsyncSocketNowMS();
    for (;;) {
        int error = AsyncSocketPoll(asock, read, AsyncSocketTimeLeft(timeoutMS, start));
        if (error != ASOCKERR_SUCCESS) {
            return error;
        }
        // Cleared so that an EAGAIN left by an earlier call is not taken for the outcome of this
        // one if the SSL call fails without setting errno.
        errno = 0;
        // Continues behind what is already done: with len 10 and a first pass of 4 bytes, the next
        // asks for 6 at buf + 4.
        ssize_t n = read ? SSL_Read(asock->sslSock, (char *)buf + count, len - count)
                         : SSL_Write(asock->sslSock, (const char *)buf + count, len - count);
        if (n > 0) {
            count += (int)n;
            if (done != NULL) {
                *done = count;
            }
            if (count == len) {
                return ASOCKERR_SUCCESS;
            }
        } else if (n == 0) {
            AsyncSocketLog(asock, "blocking %s detected peer closed connection\n", what);
            return ASOCKERR_REMOTE_DISCONNECT;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            asock->genericErrno = errno;
            AsyncSocketLog(asock, "blocking %s error %d: %s\n", what, errno,
                           Err_Errno2String(errno));
            return ASOCKERR_GENERIC;
        }
        // Needed besides the poll limit: with no time left poll still reports a ready socket, so a
        // peer that trickles bytes could keep the loop going past the limit. A limit of 0 thus
        // allows one attempt.
        if (timeoutMS >= 0 && AsyncSocketTimeLeft(timeoutMS, start) == 0) {
            return ASOCKERR_TIMEOUT;
        }
    }
}

int AsyncSocket_SendBlocking(AsyncSocket *asock, void *buf, int len, int *sent, int timeoutMS)
{
    // Writes straight to the SSL socket and does not look at sendBufList. Call AsyncSocket_Flush
    // first if buffers queued earlier must go out ahead of these bytes.
    return AsyncSocketBlockingWork(asock, FALSE, buf, len, sent, timeoutMS);
}

int AsyncSocket_RecvBlocking(AsyncSocket *asock, void *buf, int len, int *received, int timeoutMS)
{
    return AsyncSocketBlockingWork(asock, TRUE, buf, len, received, timeoutMS);
}

int AsyncSocket_Flush(AsyncSocket *asock, int timeoutMS)
{
    if (asock == NULL) {
        Warning("SOCKET Flush called with invalid arguments!\n");
        return ASOCKERR_INVAL;
    }
    if (asock->state != AsyncSocketConnected) {
        AsyncSocketLog(asock, "flush called but state is not connected!\n");
        return ASOCKERR_INVAL;
    }
    // Writing can run the owner's send callbacks, which may close the socket; the reference keeps
    // asock usable until the release below.
    AsyncSocketAddRef(asock);
    int64 start = AsyncSocketNowMS();
    int error = ASOCKERR_SUCCESS;
    // The list head is read again on each pass, so buffers queued by a callback meanwhile are
    // flushed too.
    while (asock->sendBufList != NULL) {
        error = AsyncSocketPoll(asock, FALSE, AsyncSocketTimeLeft(timeoutMS, start));
        if (error != ASOCKERR_SUCCESS) {
            AsyncSocketLog(asock, "flush failed\n");
            break;
        }
        error = AsyncSocketWriteBuffers(asock);
        if (error != ASOCKERR_SUCCESS) {
            break;
        }
        // A queue that has just emptied is a success even if the limit has run out.
        if (asock->sendBufList != NULL && timeoutMS >= 0 &&
            AsyncSocketTimeLeft(timeoutMS, start) == 0) {
            AsyncSocketLog(asock, "flush timed out\n");
            error = ASOCKERR_TIMEOUT;
            break;
        }
    }
    AsyncSocketRelease(asock);
    return error;
}

static int AsyncSocketDoOneRead(AsyncSocket *asock, int timeoutMS)
{
    if (asock->recvBuf == NULL || !asock->recvCbRegistered) {
        Warning("SOCKET DoOneMsg called without a posted receive!\n");
        return ASOCKERR_INVAL;
    }
    // Taken off the loop while this function waits and reads by itself; the registration is
    // restored below.
    AsyncSocketPollRemove(asock, TRUE, ASOCK_POLL_RECV_FLAGS, AsyncSocketRecvCallback);
    int error = AsyncSocketPoll(asock, TRUE, timeoutMS);
    if (error != ASOCKERR_SUCCESS) {
        AsyncSocketLog(asock, "DoOneMsg: failed to poll on the socket during read.\n");
    } else {
        error = AsyncSocketReceive(asock);
    }
    // Also reached after a failed wait, so a time-out leaves the posted receive active. A receive
    // callback may have closed the socket or withdrawn the receive, and then nothing is registered
    // again.
    if (asock->state != AsyncSocketClosed && asock->recvCbRegistered &&
        AsyncSocketPollAdd(asock, TRUE, ASOCK_POLL_RECV_FLAGS, AsyncSocketRecvCallback,
                           asock->fd) != OMBRIX_STATUS_SUCCESS) {
        AsyncSocketLog(asock, "failed to install recv callback!\n");
        return ASOCKERR_POLL;
    }
    return error;
}

// Makes one wait and one pass of reading or writing. Success does not mean that the posted receive
// is complete or the send queue empty. Reading needs a receive posted beforehand.
int AsyncSocket_DoOneMsg(AsyncSocket *asock, Bool read, int timeoutMS)
{
    if (asock == NULL || asock->state != AsyncSocketConnected) {
        return ASOCKERR_INVAL;
    }
    AsyncSocketAddRef(asock);
    int error;
    if (read) {
        error = AsyncSocketDoOneRead(asock, timeoutMS);
    } else {
        error = AsyncSocketPoll(asock, FALSE, timeoutMS);
        if (error != ASOCKERR_SUCCESS) {
            AsyncSocketLog(asock, "DoOneMsg: failed to poll on the socket during write.\n");
        } else {
            error = AsyncSocketWriteBuffers(asock);
        }
    }
    AsyncSocketRelease(asock);
    return error;
}

int AsyncSocket_WaitForConnection(AsyncSocket *asock, int timeoutMS)
{
    if (asock == NULL) {
        return ASOCKERR_INVAL;
    }
    if (asock->state == AsyncSocketConnected) {
        return ASOCKERR_SUCCESS;
    }
    if (asock->state != AsyncSocketConnecting && asock->state != AsyncSocketListening) {
        return ASOCKERR_GENERIC;
    }
    AsyncSocketAddRef(asock);
    int64 start = AsyncSocketNowMS();
    int error;
    for (;;) {
        // A listener turns readable when a connection is pending, while a connecting socket turns
        // writable when its attempt has ended, well or badly.
        Bool listening = asock->state == AsyncSocketListening;
        error = AsyncSocketPoll(asock, listening, AsyncSocketTimeLeft(timeoutMS, start));
        if (error != ASOCKERR_SUCCESS) {
            break;
        }
        if (!listening) {
            // Removed first, so that the loop does not handle the same completion a second time.
            AsyncSocketRemoveConnectCallback(asock);
            error = AsyncSocketConnectInternal(asock);
            break;
        }
        Bool accepted;
        error = AsyncSocketAcceptInternal(asock, &accepted);
        // Success without an accepted connection, like a failed accept, leads to another round
        // until the limit is reached; without a limit the rounds go on.
        if (error == ASOCKERR_SUCCESS && accepted) {
            break;
        }
        if (error != ASOCKERR_SUCCESS) {
            AsyncSocketLog(asock, "wait for connection: accept failed\n");
        }
        if (timeoutMS >= 0 && AsyncSocketTimeLeft(timeoutMS, start) == 0) {
            error = ASOCKERR_TIMEOUT;
            break;
        }
    }
    AsyncSocketRelease(asock);
    return error;
}
