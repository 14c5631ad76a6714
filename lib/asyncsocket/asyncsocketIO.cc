// Asynchronous sockets: posted receives, the send queue, and the poll callbacks of connect,
// accept, receive and send.
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netdb.h>

#include "asyncsocketInt.h"
#include "err.h"
#include "hostinfo.h"
#include "log.h"
#include "socketShim.h"
#include "utilMem.h"
#include "vm_assert.h"

/*
 * Connect and accept.
 */

int AsyncSocketConnectInternal(AsyncSocket *asock)
{
    int sockErr = 0;
    socklen_t len = sizeof sockErr;
    if (getsockopt(asock->fd, SOL_SOCKET, SO_ERROR, &sockErr, &len) != 0) {
        asock->genericErrno = errno;
        Warning("SOCKET getsockopt for connect on fd %d failed with error %d : %s\n", asock->fd,
                asock->genericErrno, Err_Errno2String(asock->genericErrno));
        return ASOCKERR_GENERIC;
    }
    if (sockErr != 0) {
        asock->genericErrno = sockErr;
        Warning("SOCKET SO_ERROR for connect on fd %d: %s\n", asock->fd, Err_Errno2String(sockErr));
        return ASOCKERR_GENERIC;
    }
    asock->state = AsyncSocketConnected;
    asock->connectFn(asock, asock->clientData);
    return ASOCKERR_SUCCESS;
}

void AsyncSocketConnectCallback(void *clientData)
{
    AsyncSocket *asock = (AsyncSocket *)clientData;
    AsyncSocketAddRef(asock);
    int error = AsyncSocketConnectInternal(asock);
    if (error != ASOCKERR_SUCCESS) {
        AsyncSocketHandleError(asock, error);
    }
    AsyncSocketRelease(asock);
}

int AsyncSocketAcceptInternal(AsyncSocket *asock, Bool *accepted)
{
    *accepted = FALSE;
    struct sockaddr_in addr = {};
    socklen_t addrLen = sizeof addr;
    int fd = SocketShim_Accept(asock->fd, (struct sockaddr *)&addr, &addrLen);
    if (fd < 0) {
        asock->genericErrno = errno;
        if (errno == EAGAIN) {
            AsyncSocketLog(asock, "spurious accept notification\n");
            return ASOCKERR_SUCCESS;
        }
        if (errno == ECONNABORTED) {
            AsyncSocketLog(asock, "accept: new connection was aborted\n");
            return ASOCKERR_SUCCESS;
        }
        AsyncSocketWarning(asock, "accept failed on fd %d, error %d: %s\n", asock->fd,
                           asock->genericErrno, Err_Errno2String(asock->genericErrno));
        return ASOCKERR_ACCEPT;
    }
    AsyncSocket *newsock = AsyncSocket_AttachToFd(fd, &asock->pollParams, NULL);
    if (newsock == NULL) {
        close(fd);
        return ASOCKERR_ACCEPT;
    }
    newsock->remoteAddr = addr;
    newsock->remoteAddrLen = (int)MIN(addrLen, (socklen_t)sizeof addr);
    newsock->state = AsyncSocketConnected;
    *accepted = TRUE;
    asock->connectFn(newsock, asock->clientData);
    return ASOCKERR_SUCCESS;
}

void AsyncSocketAcceptCallback(void *clientData)
{
    AsyncSocket *asock = (AsyncSocket *)clientData;
    AsyncSocketAddRef(asock);
    Bool accepted;
    int error = AsyncSocketAcceptInternal(asock, &accepted);
    if (error != ASOCKERR_SUCCESS) {
        AsyncSocketHandleError(asock, error);
    }
    AsyncSocketRelease(asock);
}

/*
 * Receiving.
 */

// Hands a full buffer to the owner; the same buffer is posted again unless the owner posted
// or cancelled a receive. ASOCKERR_CLOSED when the owner closed the socket.
static int AsyncSocketDeliver(AsyncSocket *asock)
{
    void *buf = asock->recvBuf;
    int len = asock->recvLen;
    asock->recvBuf = NULL;
    asock->recvFn(buf, len, asock, asock->clientData);
    if (asock->state == AsyncSocketClosed) {
        AsyncSocketLog(asock, "owner closed connection in recv callback\n");
        return ASOCKERR_CLOSED;
    }
    if (asock->recvBuf == NULL && asock->recvLen == len && asock->recvPos == len) {
        asock->recvBuf = buf;
        asock->recvPos = 0;
    }
    return ASOCKERR_SUCCESS;
}

// One read into the posted buffer; ASOCKERR_SUCCESS with *again telling whether to go on.
static int AsyncSocketReadOnce(AsyncSocket *asock, Bool *again)
{
    *again = FALSE;
    char *dest = (char *)asock->recvBuf + asock->recvPos;
    int wanted = asock->recvLen - asock->recvPos;
    // Cleared so that an end of stream under TLS is not mistaken for a retry.
    errno = 0;
    ssize_t n;
    if (asock->recvPassedFd) {
        int fd = -1;
        n = SSL_RecvDataAndFd(asock->sslSock, dest, wanted, &fd);
        if (fd != -1) {
            asock->passedFd = fd;
            asock->recvPassedFd = FALSE;
        }
    } else {
        n = SSL_Read(asock->sslSock, dest, wanted);
    }
    if (n == 0) {
        AsyncSocketLog(asock, "recv detected client closed connection\n");
        return ASOCKERR_REMOTE_DISCONNECT;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return ASOCKERR_SUCCESS;
        }
        asock->genericErrno = errno;
        AsyncSocketLog(asock, "recv error %d: %s\n", errno, Err_Errno2String(errno));
        return ASOCKERR_GENERIC;
    }
    asock->recvPos += (int)n;
    if (asock->recvPos == asock->recvLen) {
        int result = AsyncSocketDeliver(asock);
        if (result != ASOCKERR_SUCCESS) {
            return result;
        }
    }
    *again = TRUE;
    return ASOCKERR_SUCCESS;
}

// How much more to read now: without a drain time, or once it has run out, only what the
// SSL socket already holds decrypted, so that one readiness means one read.
static int AsyncSocketStillWanted(AsyncSocket *asock, VmTimeType start)
{
    if (asock->recvBuf == NULL || asock->state != AsyncSocketConnected) {
        return 0;
    }
    int wanted = asock->recvLen - asock->recvPos;
    if (asock->drainTimeout == 0 || Hostinfo_SystemTimerUS() - start > asock->drainTimeout) {
        wanted = MIN(wanted, SSL_Pending(asock->sslSock));
    }
    return wanted;
}

int AsyncSocketFillRecvBuffer(AsyncSocket *asock)
{
    AsyncSocketAddRef(asock);
    asock->inRecvLoop = TRUE;
    VmTimeType start = asock->drainTimeout != 0 ? Hostinfo_SystemTimerUS() : 0;
    int result = ASOCKERR_SUCCESS;
    Bool again = asock->recvBuf != NULL;
    while (again) {
        result = AsyncSocketReadOnce(asock, &again);
        again = again && AsyncSocketStillWanted(asock, start) > 0;
    }
    asock->inRecvLoop = FALSE;
    AsyncSocketRelease(asock);
    return result;
}

static int AsyncSocketRecvDatagram(AsyncSocket *asock)
{
    struct sockaddr_in from = {};
    socklen_t fromLen = sizeof from;
    ssize_t n = SocketShim_RecvFrom(asock->fd, asock->recvBuf, asock->recvLen, 0,
                                    (struct sockaddr *)&from, &fromLen);
    if (n < 0) {
        asock->genericErrno = errno;
        return ASOCKERR_GENERIC;
    }
    asock->recvFromFn(asock->recvBuf, (int)n, asock, asock->clientData, (struct sockaddr *)&from,
                      (int)fromLen);
    return ASOCKERR_SUCCESS;
}

int AsyncSocketReceive(AsyncSocket *asock)
{
    if (asock->recvBuf == NULL) {
        return ASOCKERR_SUCCESS;
    }
    return asock->type == SOCK_DGRAM ? AsyncSocketRecvDatagram(asock)
                                     : AsyncSocketFillRecvBuffer(asock);
}

void AsyncSocketRecvCallback(void *clientData)
{
    AsyncSocket *asock = (AsyncSocket *)clientData;
    AsyncSocketAddRef(asock);
    int error = AsyncSocketReceive(asock);
    if (error == ASOCKERR_GENERIC || error == ASOCKERR_REMOTE_DISCONNECT) {
        AsyncSocketHandleError(asock, error);
    }
    AsyncSocketRelease(asock);
}

int AsyncSocket_Recv(AsyncSocket *asock, void *buf, int len, void *cb, void *cbData)
{
    if (asock == NULL) {
        Warning("SOCKET Recv called with invalid arguments!\n");
        return ASOCKERR_INVAL;
    }
    if (asock->errorFn == NULL) {
        AsyncSocketWarning(asock, "%s: no registered error handler!\n", "AsyncSocket_Recv");
        return ASOCKERR_INVAL;
    }
    if (buf == NULL || cb == NULL || len <= 0) {
        Warning("SOCKET Recv called with invalid arguments!\n");
        return ASOCKERR_INVAL;
    }
    if (asock->state != AsyncSocketConnected) {
        AsyncSocketLog(asock, "recv called but state is not connected!\n");
        return ASOCKERR_NOTCONNECTED;
    }
    if (!asock->recvCbRegistered) {
        if (AsyncSocketPollAdd(asock, TRUE, ASOCK_POLL_RECV_FLAGS, AsyncSocketRecvCallback,
                               asock->fd) != OMBRIX_STATUS_SUCCESS) {
            AsyncSocketLog(asock, "failed to install recv callback!\n");
            return ASOCKERR_POLL;
        }
        asock->recvCbRegistered = TRUE;
    }
    // Bytes already decrypted will not make the descriptor readable.
    if (asock->type == SOCK_STREAM && SSL_Pending(asock->sslSock) > 0 && !asock->inRecvLoop) {
        AsyncSocketLog(asock, "installing recv RTime poll callback\n");
        if (Poll_CB_RTime(AsyncSocketRecvCallback, asock, 0, FALSE, NULL) !=
            OMBRIX_STATUS_SUCCESS) {
            AsyncSocketLog(asock, "failed to install recv callback!\n");
            return ASOCKERR_POLL;
        }
    }
    if (asock->type == SOCK_DGRAM) {
        asock->recvFromFn = (AsyncSocketRecvFromFn)cb;
    } else {
        asock->recvFn = (AsyncSocketRecvFn)cb;
    }
    asock->recvBuf = buf;
    asock->recvLen = len;
    asock->recvPos = 0;
    asock->clientData = cbData;
    return ASOCKERR_SUCCESS;
}

int AsyncSocket_RecvPassedFd(AsyncSocket *asock, void *buf, int len, void *cb, void *cbData)
{
    if (asock != NULL && asock->passedFd != -1) {
        close(asock->passedFd);
        asock->passedFd = -1;
    }
    int result = AsyncSocket_Recv(asock, buf, len, cb, cbData);
    if (result == ASOCKERR_SUCCESS) {
        asock->recvPassedFd = TRUE;
    }
    return result;
}

int AsyncSocket_GetReceivedFd(AsyncSocket *asock)
{
    if (asock == NULL) {
        Warning("SOCKET Invalid socket while receiving fd!\n");
        return -1;
    }
    if (asock->state != AsyncSocketConnected) {
        Warning("SOCKET Failed to receive fd on disconnected socket!\n");
        return -1;
    }
    int fd = asock->passedFd;
    asock->passedFd = -1;
    return fd;
}

int AsyncSocket_CancelRecv(AsyncSocket *asock, int *partialRecvd, void **recvBuf, void **recvFn)
{
    if (asock == NULL) {
        Warning("SOCKET Invalid socket while cancelling recv request!\n");
        return ASOCKERR_INVAL;
    }
    if (asock->state != AsyncSocketConnected) {
        Warning("SOCKET Failed to cancel request on disconnected socket!\n");
        return ASOCKERR_INVAL;
    }
    if (asock->type == SOCK_STREAM && (asock->sendBufList != NULL || asock->sendCbRegistered)) {
        Warning("SOCKET Can't cancel request as socket has send operation pending.\n");
        return ASOCKERR_INVAL;
    }
    if (asock->recvCbRegistered) {
        VERIFY(AsyncSocketPollRemove(asock, TRUE, ASOCK_POLL_RECV_FLAGS, AsyncSocketRecvCallback));
        Poll_CB_RTimeRemove(AsyncSocketRecvCallback, asock, FALSE);
        asock->recvCbRegistered = FALSE;
    }
    if (partialRecvd != NULL) {
        *partialRecvd = asock->type == SOCK_STREAM ? asock->recvPos : 0;
    }
    if (recvBuf != NULL) {
        *recvBuf = asock->recvBuf;
    }
    if (recvFn != NULL) {
        *recvFn = asock->type == SOCK_STREAM ? (void *)asock->recvFn : (void *)asock->recvFromFn;
    }
    asock->recvBuf = NULL;
    asock->recvFn = NULL;
    asock->recvFromFn = NULL;
    asock->recvPos = 0;
    asock->recvLen = 0;
    if (asock->passedFd != -1) {
        close(asock->passedFd);
        asock->passedFd = -1;
    }
    asock->recvPassedFd = FALSE;
    return ASOCKERR_SUCCESS;
}

/*
 * Sending.
 */

int AsyncSocketWriteBuffers(AsyncSocket *asock)
{
    if (asock->sendBufList == NULL) {
        return ASOCKERR_SUCCESS;
    }
    if (asock->state != AsyncSocketConnected) {
        AsyncSocketLog(asock, "write buffers on a disconnected socket (%d)!\n", asock->state);
        return ASOCKERR_GENERIC;
    }
    AsyncSocketAddRef(asock);
    int result = ASOCKERR_SUCCESS;
    while (asock->state == AsyncSocketConnected && asock->sendBufList != NULL) {
        SendBufList *head = asock->sendBufList;
        errno = 0;
        ssize_t n = SSL_Write(asock->sslSock, (const char *)head->base + asock->sendPos,
                              head->len - asock->sendPos);
        if (n == 0) {
            AsyncSocketLog(asock, "socket write() should never return 0.\n");
            NOT_REACHED();
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                asock->sendBufFull = TRUE;
            } else {
                asock->genericErrno = errno;
                AsyncSocketLog(asock, "send error %d: %s\n", errno, Err_Errno2String(errno));
                result = ASOCKERR_GENERIC;
            }
            break;
        }
        asock->sendBufFull = FALSE;
        asock->sendPos += (int)n;
        if (asock->sendPos == head->len) {
            asock->sendBufList = head->next;
            if (asock->sendBufList == NULL) {
                asock->sendBufTail = &asock->sendBufList;
            }
            asock->sendPos = 0;
            if (head->sendFn != NULL) {
                head->sendFn(head->base, head->len, asock, head->clientData);
            }
            free(head);
        }
    }
    AsyncSocketRelease(asock);
    return result;
}

static OmbrixStatus AsyncSocketRegisterSend(AsyncSocket *asock)
{
    OmbrixStatus status =
        AsyncSocketPollAdd(asock, TRUE, ASOCK_POLL_SEND_FLAGS, AsyncSocketSendCallback, asock->fd);
    if (status == OMBRIX_STATUS_SUCCESS) {
        asock->sendCbRegistered = TRUE;
    }
    return status;
}

void AsyncSocketSendCallback(void *clientData)
{
    AsyncSocket *asock = (AsyncSocket *)clientData;
    AsyncSocketAddRef(asock);
    asock->sendCbRegistered = FALSE;
    int error = AsyncSocketWriteBuffers(asock);
    if (error != ASOCKERR_SUCCESS) {
        AsyncSocketHandleError(asock, error);
    } else if (asock->sendBufList != NULL && !asock->sendCbRegistered &&
               AsyncSocketRegisterSend(asock) != OMBRIX_STATUS_SUCCESS) {
        NOT_IMPLEMENTED();
    }
    AsyncSocketRelease(asock);
}

int AsyncSocket_Send(AsyncSocket *asock, void *buf, int len, AsyncSocketSendFn sendFn,
                     void *clientData)
{
    if (asock == NULL || buf == NULL || len <= 0) {
        Warning("SOCKET Send called with invalid arguments! asynchSock: %p buffer: %p length: %d\n",
                (void *)asock, buf, len);
        return ASOCKERR_INVAL;
    }
    if (asock->state != AsyncSocketConnected) {
        AsyncSocketLog(asock, "send called but state is not connected!\n");
        return ASOCKERR_NOTCONNECTED;
    }
    if (asock->sendBufList == NULL && !asock->sendCbRegistered &&
        AsyncSocketRegisterSend(asock) != OMBRIX_STATUS_SUCCESS) {
        AsyncSocketLog(asock, "failed to install send callback!\n");
        return ASOCKERR_POLL;
    }
    SendBufList *item = (SendBufList *)Util_SafeCalloc(1, sizeof *item);
    item->base = buf;
    item->len = len;
    item->sendFn = sendFn;
    item->clientData = clientData;
    *asock->sendBufTail = item;
    asock->sendBufTail = &item->next;
    return ASOCKERR_SUCCESS;
}

// The first IPv4 address of host for the socket's type, with the port.
static Bool AsyncSocketResolve(AsyncSocket *asock, const char *host, int port,
                               struct sockaddr_in *addr)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = asock->type;
    struct addrinfo *found = NULL;
    int rc = getaddrinfo(host, NULL, &hints, &found);
    if (rc != 0 || found == NULL) {
        Log("SOCKET getaddrinfo failed for host %s: %s\n", host,
            rc != 0 ? gai_strerror(rc) : "no address");
        return FALSE;
    }
    memcpy(addr, found->ai_addr, sizeof *addr);
    addr->sin_port = htons((uint16)port);
    freeaddrinfo(found);
    return TRUE;
}

int AsyncSocket_SendTo(AsyncSocket *asock, void *buf, int len, int type, ...)
{
    if (asock == NULL || buf == NULL || len <= 0) {
        Warning("SOCKET SendTo called with invalid arguments!\n");
        return ASOCKERR_INVAL;
    }
    struct sockaddr_in inet = {};
    const struct sockaddr *addr = (const struct sockaddr *)&inet;
    socklen_t addrLen = sizeof inet;
    va_list args;
    va_start(args, type);
    switch (type) {
        case ASOCKADDR_HOSTNAME: {
            const char *host = va_arg(args, const char *);
            int port = va_arg(args, int);
            if (!AsyncSocketResolve(asock, host, port, &inet)) {
                va_end(args);
                return ASOCKERR_GENERIC;
            }
            break;
        }
        case ASOCKADDR_IPADDRESS: {
            uint32 ip = va_arg(args, uint32);
            int port = va_arg(args, int);
            inet.sin_family = AF_INET;
            inet.sin_addr.s_addr = htonl(ip);
            inet.sin_port = htons((uint16)port);
            break;
        }
        case ASOCKADDR_SOCKADDR:
            addr = va_arg(args, const struct sockaddr *);
            addrLen = va_arg(args, socklen_t);
            break;
        default:
            NOT_REACHED();
    }
    va_end(args);
    if (SocketShim_SendTo(asock->fd, buf, len, 0, addr, addrLen) < 0) {
        asock->genericErrno = errno;
        Warning("SOCKET sendto() failed on socket with error %d: %s\n", asock->genericErrno,
                Err_Errno2String(asock->genericErrno));
        return ASOCKERR_GENERIC;
    }
    return ASOCKERR_SUCCESS;
}
