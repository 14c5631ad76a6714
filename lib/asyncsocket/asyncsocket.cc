// Asynchronous sockets: creation, connect and listen, close, error texts and accessors.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "asyncsocketInt.h"
#include "err.h"
#include "log.h"
#include "msg.h"
#include "socketShim.h"
#include "utilMem.h"
#include "vm_assert.h"

#define ASOCK_LISTEN_BACKLOG 5

static std::atomic<int> asockNextId{1};

/*
 * References, logging and poll registrations.
 */

void AsyncSocketAddRef(AsyncSocket *asock)
{
    asock->refCount++;
}

void AsyncSocketRelease(AsyncSocket *asock)
{
    if (--asock->refCount == 0) {
        free(asock);
    }
}

static void AsyncSocketLogV(void (*logFn)(const char *, ...), AsyncSocket *asock, const char *fmt,
                            va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, fmt, args);
    logFn("SOCKET %d (%d) %s", asock->id, asock->fd, text);
}

void AsyncSocketLog(AsyncSocket *asock, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    AsyncSocketLogV(Log, asock, fmt, args);
    va_end(args);
}

void AsyncSocketWarning(AsyncSocket *asock, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    AsyncSocketLogV(Warning, asock, fmt, args);
    va_end(args);
}

OmbrixStatus AsyncSocketPollAdd(AsyncSocket *asock, Bool onDevice, int flags, PollerFunction cb,
                                int info)
{
    flags |= asock->pollParams.flags;
    if (onDevice) {
        flags |= POLL_FLAG_SOCKET;
    }
    return Poll_Callback(asock->pollParams.classSet, flags, cb, asock,
                         onDevice ? POLL_DEVICE : POLL_REALTIME, info, asock->pollParams.lock);
}

Bool AsyncSocketPollRemove(AsyncSocket *asock, Bool onDevice, int flags, PollerFunction cb)
{
    flags |= asock->pollParams.flags;
    if (onDevice) {
        flags |= POLL_FLAG_SOCKET;
    }
    return Poll_CallbackRemove(asock->pollParams.classSet, flags, cb, asock,
                               onDevice ? POLL_DEVICE : POLL_REALTIME);
}

void AsyncSocketHandleError(AsyncSocket *asock, int asockErr)
{
    if (asock->errorFn != NULL) {
        asock->errorFn(asockErr, asock, asock->errorClientData);
    } else {
        AsyncSocket_Close(asock);
    }
}

static void AsyncSocketSetError(int *error, int value)
{
    if (error != NULL) {
        *error = value;
    }
}

/*
 * Error texts.
 */

static const char *const asockErrorMessages[] = {
    MSG_MAGIC "(msg.asyncsocket.success)Success",
    MSG_MAGIC "(msg.asyncsocket.generic)Generic asyncsocket error",
    MSG_MAGIC "(msg.asyncsocket.timeout)Time-out error",
    MSG_MAGIC "(msg.asyncsocket.notconnected)Local socket not connected",
    MSG_MAGIC "(msg.asyncsocket.remotedisconnect)Remote disconnection",
    MSG_MAGIC "(msg.asyncsocket.invalid)Invalid parameters",
    MSG_MAGIC "(msg.asyncsocket.connect)Connection error",
    NULL,  // accept failures have no text of their own
    MSG_MAGIC "(msg.asyncsocket.poll)Poll registration error",
    MSG_MAGIC "(msg.asyncsocket.closed)Closed socket",
    MSG_MAGIC "(msg.asyncsocket.bind)Socket bind error",
    MSG_MAGIC "(msg.asyncsocket.bindaddrinuse)Socket bind address already in use",
    MSG_MAGIC "(msg.asyncsocket.listen)Socket listen error",
};

const char *AsyncSocket_MsgError(int asyncSockError)
{
    int count = (int)(sizeof asockErrorMessages / sizeof asockErrorMessages[0]);
    if (asyncSockError >= 0 && asyncSockError < count &&
        asockErrorMessages[asyncSockError] != NULL) {
        return asockErrorMessages[asyncSockError];
    }
    Warning("AsyncSocket_MsgError was passed bad code %d\n", asyncSockError);
    return MSG_MAGIC "(msg.asyncsocket.unknown)Unknown error";
}

const char *AsyncSocket_Err2String(int asyncSockError)
{
    const char *text = AsyncSocket_MsgError(asyncSockError);
    const char *prefix = MSG_MAGIC "(";
    if (strncmp(text, prefix, strlen(prefix)) == 0) {
        const char *close = strchr(text, ')');
        if (close != NULL) {
            return close + 1;
        }
    }
    return text;
}

int AsyncSocket_Init(void)
{
    return ASOCKERR_SUCCESS;
}

/*
 * Creating.
 */

AsyncSocket *AsyncSocket_AttachToSSLSock(SSLSock sslSock, const AsyncSocketPollParams *pollParams,
                                         int *error)
{
    int fd = SSL_GetFd(sslSock);
    if (SocketShim_SetNonBlocking(fd, TRUE) != 0) {
        Warning("SOCKET could not set fd %d non-blocking, error %d: %s\n", fd, errno,
                Err_ErrString());
        AsyncSocketSetError(error, ASOCKERR_GENERIC);
        return NULL;
    }
    AsyncSocket *asock = (AsyncSocket *)Util_SafeCalloc(1, sizeof *asock);
    asock->id = asockNextId++;
    asock->state = AsyncSocketConnected;
    asock->fd = fd;
    asock->sslSock = sslSock;
    SSL_SetCloseOnShutdownFlag(sslSock);
    asock->type = SOCK_STREAM;
    asock->refCount = 1;
    asock->sendBufTail = &asock->sendBufList;
    asock->passedFd = -1;
    if (pollParams != NULL) {
        asock->pollParams = *pollParams;
    } else {
        asock->pollParams.classSet = PollClassSet_Singleton(POLL_CLASS_MAIN);
    }
    return asock;
}

AsyncSocket *AsyncSocket_AttachToFd(int fd, const AsyncSocketPollParams *pollParams, int *error)
{
    SSLSock sslSock = SSL_New(fd, FALSE);
    if (sslSock == NULL) {
        AsyncSocketSetError(error, ASOCKERR_LISTEN);
        return NULL;
    }
    AsyncSocket *asock = AsyncSocket_AttachToSSLSock(sslSock, pollParams, error);
    if (asock == NULL) {
        SSL_Shutdown(sslSock);  // the descriptor stays the caller's
    }
    return asock;
}

// Frees a socket that never got a poll registration, closing its descriptor.
static void AsyncSocketFreeUnregistered(AsyncSocket *asock)
{
    SSL_Shutdown(asock->sslSock);
    free(asock);
}

// A new stream socket of the family, wrapped; NULL with the code in *error.
static AsyncSocket *AsyncSocketCreateStream(int family, const AsyncSocketPollParams *pollParams,
                                            int failureCode, int *error)
{
    int fd = SocketShim_Socket(family, SOCK_STREAM, 0);
    if (fd < 0) {
        Warning("SOCKET failed to create socket, error %d: %s\n", errno, Err_ErrString());
        AsyncSocketSetError(error, failureCode);
        return NULL;
    }
    AsyncSocket *asock = AsyncSocket_AttachToFd(fd, pollParams, error);
    if (asock == NULL) {
        close(fd);
    }
    return asock;
}

static AsyncSocket *AsyncSocketConnectAddr(int family, const struct sockaddr *addr,
                                           socklen_t addrLen, AsyncSocketConnectFn connectFn,
                                           void *clientData,
                                           const AsyncSocketPollParams *pollParams, int *error)
{
    if (connectFn == NULL) {
        Warning("SOCKET invalid arguments to connect!\n");
        AsyncSocketSetError(error, ASOCKERR_INVAL);
        return NULL;
    }
    AsyncSocket *asock = AsyncSocketCreateStream(family, pollParams, ASOCKERR_CONNECT, error);
    if (asock == NULL) {
        return NULL;
    }
    OmbrixStatus status;
    if (SocketShim_Connect(asock->fd, addr, addrLen) == 0) {
        status = AsyncSocketPollAdd(asock, FALSE, 0, AsyncSocketConnectCallback, 0);
    } else if (errno == EINPROGRESS) {
        status =
            AsyncSocketPollAdd(asock, TRUE, POLL_FLAG_WRITE, AsyncSocketConnectCallback, asock->fd);
    } else {
        Warning("SOCKET connect failed, error %d: %s\n", errno, Err_ErrString());
        AsyncSocketFreeUnregistered(asock);
        AsyncSocketSetError(error, ASOCKERR_CONNECT);
        return NULL;
    }
    if (status != OMBRIX_STATUS_SUCCESS) {
        AsyncSocketLog(asock, "failed to register callback in connect!\n");
        AsyncSocketFreeUnregistered(asock);
        AsyncSocketSetError(error, ASOCKERR_POLL);
        return NULL;
    }
    asock->state = AsyncSocketConnecting;
    asock->connectFn = connectFn;
    asock->clientData = clientData;
    return asock;
}

static struct sockaddr_in AsyncSocketInetAddr(uint32 ipNetOrder, unsigned int port)
{
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16)port);
    addr.sin_addr.s_addr = ipNetOrder;
    return addr;
}

AsyncSocket *AsyncSocket_Connect(const char *hostname, unsigned int port,
                                 AsyncSocketConnectFn connectFn, void *clientData, int flags,
                                 const AsyncSocketPollParams *pollParams, int *error)
{
    UNUSED_VARIABLE(flags);
    if (connectFn == NULL || hostname == NULL) {
        Warning("SOCKET invalid arguments to connect!\n");
        AsyncSocketSetError(error, ASOCKERR_INVAL);
        return NULL;
    }
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = NULL;
    if (getaddrinfo(hostname, NULL, &hints, &found) != 0 || found == NULL) {
        Log("SOCKET Failed to resolve address '%s' and port %u\n", hostname, port);
        AsyncSocketSetError(error, ASOCKERR_CONNECT);
        return NULL;
    }
    struct sockaddr_in addr =
        AsyncSocketInetAddr(((struct sockaddr_in *)found->ai_addr)->sin_addr.s_addr, port);
    freeaddrinfo(found);
    const uint8 *ip = (const uint8 *)&addr.sin_addr.s_addr;
    Log("SOCKET creating new socket, connecting to %u.%u.%u.%u:%u (%s)\n", ip[0], ip[1], ip[2],
        ip[3], port, hostname);

    AsyncSocket *asock = AsyncSocketConnectAddr(AF_INET, (struct sockaddr *)&addr, sizeof addr,
                                                connectFn, clientData, pollParams, error);
    if (asock == NULL) {
        Warning("SOCKET connection attempt failed\n");
        return NULL;
    }
    asock->remoteAddr = addr;
    asock->remoteAddrLen = sizeof addr;
    return asock;
}

AsyncSocket *AsyncSocket_ConnectIP(uint32 ip, unsigned int port, AsyncSocketConnectFn connectFn,
                                   void *clientData, int flags,
                                   const AsyncSocketPollParams *pollParams, int *error)
{
    uint32 netIp = (flags & ASOCKCONN_ADDR_IN_NETWORK_ORDER) ? ip : htonl(ip);
    const uint8 *b = (const uint8 *)&netIp;
    Log("SOCKET creating new socket, connecting to %u.%u.%u.%u:%u\n", b[0], b[1], b[2], b[3], port);
    struct sockaddr_in addr = AsyncSocketInetAddr(netIp, port);
    return AsyncSocketConnectAddr(AF_INET, (struct sockaddr *)&addr, sizeof addr, connectFn,
                                  clientData, pollParams, error);
}

AsyncSocket *AsyncSocket_ConnectVsock(uint32 cid, uint32 port, AsyncSocketConnectFn connectFn,
                                      void *clientData, int flags,
                                      const AsyncSocketPollParams *pollParams, int *error)
{
    UNUSED_VARIABLE(flags);
    Log("SOCKET creating new socket, connecting to %u:%u\n", cid, port);
    SocketShimVsockAddr addr;
    SocketShim_InitVsockAddr(&addr, cid, port);
    return AsyncSocketConnectAddr(SocketShim_FamilyVsock(), (struct sockaddr *)&addr, sizeof addr,
                                  connectFn, clientData, pollParams, error);
}

/*
 * Listening.
 */

static int AsyncSocketBind(AsyncSocket *asock, const struct sockaddr *addr, socklen_t addrLen,
                           unsigned int port)
{
    int reuse = port != 0;
    if (setsockopt(asock->fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
        Warning("SOCKET could not set SO_REUSEADDR, error %d: %s\n", errno, Err_ErrString());
    }
    if (SocketShim_Bind(asock->fd, addr, addrLen) != 0) {
        int bindErrno = errno;
        AsyncSocketWarning(asock, "could not bind socket, error %d: %s\n", bindErrno,
                           Err_Errno2String(bindErrno));
        return bindErrno == EADDRINUSE ? ASOCKERR_BINDADDRINUSE : ASOCKERR_BIND;
    }
    return ASOCKERR_SUCCESS;
}

static int AsyncSocketStartListening(AsyncSocket *asock, AsyncSocketConnectFn connectFn,
                                     void *clientData)
{
    if (connectFn == NULL) {
        Warning("SOCKET invalid arguments to listen!\n");
        return ASOCKERR_INVAL;
    }
    if (SocketShim_Listen(asock->fd, ASOCK_LISTEN_BACKLOG) != 0) {
        Warning("SOCKET could not listen on socket, error %d: %s\n", errno, Err_ErrString());
        return ASOCKERR_LISTEN;
    }
    if (AsyncSocketPollAdd(asock, TRUE, ASOCK_POLL_RECV_FLAGS, AsyncSocketAcceptCallback,
                           asock->fd) != OMBRIX_STATUS_SUCCESS) {
        AsyncSocketWarning(asock, "could not register accept callback!\n");
        return ASOCKERR_POLL;
    }
    asock->state = AsyncSocketListening;
    asock->connectFn = connectFn;
    asock->clientData = clientData;
    return ASOCKERR_SUCCESS;
}

static AsyncSocket *AsyncSocketListenAddr(int family, const struct sockaddr *addr,
                                          socklen_t addrLen, unsigned int port,
                                          AsyncSocketConnectFn connectFn, void *clientData,
                                          const AsyncSocketPollParams *pollParams, int *error)
{
    Log("SOCKET creating new listening socket on port %d\n", (int)port);
    AsyncSocket *asock = AsyncSocketCreateStream(family, pollParams, ASOCKERR_LISTEN, error);
    if (asock == NULL) {
        return NULL;
    }
    int result = AsyncSocketBind(asock, addr, addrLen, port);
    if (result == ASOCKERR_SUCCESS) {
        result = AsyncSocketStartListening(asock, connectFn, clientData);
    }
    if (result != ASOCKERR_SUCCESS) {
        AsyncSocketFreeUnregistered(asock);
        AsyncSocketSetError(error, result);
        return NULL;
    }
    return asock;
}

AsyncSocket *AsyncSocket_Listen(const char *addrStr, unsigned int port,
                                AsyncSocketConnectFn connectFn, void *clientData,
                                const AsyncSocketPollParams *pollParams, int *error)
{
    in_addr_t ip = addrStr != NULL ? inet_addr(addrStr) : INADDR_NONE;
    if (ip == INADDR_NONE) {
        Warning("SOCKET could not parse address '%s'\n", addrStr != NULL ? addrStr : "");
        AsyncSocketSetError(error, -1);
        return NULL;
    }
    return AsyncSocket_ListenIP(ntohl(ip), port, connectFn, clientData, pollParams, error);
}

AsyncSocket *AsyncSocket_ListenIP(uint32 ip, unsigned int port, AsyncSocketConnectFn connectFn,
                                  void *clientData, const AsyncSocketPollParams *pollParams,
                                  int *error)
{
    struct sockaddr_in addr = AsyncSocketInetAddr(htonl(ip), port);
    return AsyncSocketListenAddr(AF_INET, (struct sockaddr *)&addr, sizeof addr, port, connectFn,
                                 clientData, pollParams, error);
}

AsyncSocket *AsyncSocket_ListenAny(unsigned int port, AsyncSocketConnectFn connectFn,
                                   void *clientData, const AsyncSocketPollParams *pollParams,
                                   int *error)
{
    return AsyncSocket_ListenIP(INADDR_ANY, port, connectFn, clientData, pollParams, error);
}

AsyncSocket *AsyncSocket_ListenVsock(uint32 cid, uint32 port, AsyncSocketConnectFn connectFn,
                                     void *clientData, const AsyncSocketPollParams *pollParams,
                                     int *error)
{
    SocketShimVsockAddr addr;
    SocketShim_InitVsockAddr(&addr, cid, port);
    return AsyncSocketListenAddr(SocketShim_FamilyVsock(), (struct sockaddr *)&addr, sizeof addr,
                                 port, connectFn, clientData, pollParams, error);
}

AsyncSocket *AsyncSocket_CreateUDP(AsyncSocketConnectFn connectFn, void *clientData,
                                   const AsyncSocketPollParams *pollParams, int *error)
{
    UNUSED_VARIABLE(connectFn);
    int fd = SocketShim_Socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        Warning("SOCKET failed to create socket, error %d: %s\n", errno, Err_ErrString());
        AsyncSocketSetError(error, ASOCKERR_GENERIC);
        return NULL;
    }
    AsyncSocket *asock = AsyncSocket_AttachToFd(fd, pollParams, error);
    if (asock == NULL) {
        close(fd);
        return NULL;
    }
    struct sockaddr_in addr = AsyncSocketInetAddr(htonl(INADDR_ANY), 0);
    int result = AsyncSocketBind(asock, (struct sockaddr *)&addr, sizeof addr, 0);
    if (result != ASOCKERR_SUCCESS) {
        AsyncSocketFreeUnregistered(asock);
        AsyncSocketSetError(error, result);
        return NULL;
    }
    asock->type = SOCK_DGRAM;
    asock->clientData = clientData;
    return asock;
}

/*
 * Closing.
 */

void AsyncSocketRemoveConnectCallback(AsyncSocket *asock)
{
    if (!AsyncSocketPollRemove(asock, TRUE, POLL_FLAG_WRITE, AsyncSocketConnectCallback)) {
        AsyncSocketPollRemove(asock, FALSE, 0, AsyncSocketConnectCallback);
    }
}

// Removes the registrations of a connected socket and reports each queued buffer.
static void AsyncSocketCloseConnected(AsyncSocket *asock)
{
    if (asock->recvCbRegistered) {
        AsyncSocketPollRemove(asock, TRUE, ASOCK_POLL_RECV_FLAGS, AsyncSocketRecvCallback);
        Poll_CB_RTimeRemove(AsyncSocketRecvCallback, asock, FALSE);
        asock->recvCbRegistered = FALSE;
    }
    if (asock->sendCbRegistered) {
        if (!AsyncSocketPollRemove(asock, TRUE, ASOCK_POLL_SEND_FLAGS, AsyncSocketSendCallback)) {
            AsyncSocketPollRemove(asock, FALSE, 0, AsyncSocketSendCallback);
        }
        asock->sendCbRegistered = FALSE;
    }
    Bool head = TRUE;
    while (asock->sendBufList != NULL) {
        SendBufList *buf = asock->sendBufList;
        asock->sendBufList = buf->next;
        if (buf->sendFn != NULL) {
            buf->sendFn(buf->base, head ? asock->sendPos : 0, asock, buf->clientData);
        }
        free(buf);
        head = FALSE;
    }
    asock->sendBufTail = &asock->sendBufList;
    asock->sendPos = 0;
}

int AsyncSocket_Close(AsyncSocket *asock)
{
    if (asock == NULL) {
        return ASOCKERR_INVAL;
    }
    if (asock->state == AsyncSocketClosed) {
        Warning("AsyncSocket_Close() called on already closed asock!\n");
        return ASOCKERR_CLOSED;
    }
    AsyncSocketState previous = asock->state;
    asock->state = AsyncSocketClosed;
    switch (previous) {
        case AsyncSocketConnecting:
            AsyncSocketRemoveConnectCallback(asock);
            break;
        case AsyncSocketListening:
            AsyncSocketPollRemove(asock, TRUE, ASOCK_POLL_RECV_FLAGS, AsyncSocketAcceptCallback);
            break;
        case AsyncSocketConnected:
            AsyncSocketCloseConnected(asock);
            break;
        default:
            NOT_REACHED();
    }
    SSL_Shutdown(asock->sslSock);
    asock->sslSock = NULL;
    if (asock->passedFd != -1) {
        close(asock->passedFd);
        asock->passedFd = -1;
    }
    AsyncSocketRelease(asock);
    return ASOCKERR_SUCCESS;
}

/*
 * Settings and accessors.
 */

int AsyncSocket_SetErrorFn(AsyncSocket *asock, AsyncSocketErrorFn errorFn, void *clientData)
{
    if (asock == NULL) {
        Warning("SOCKET SetErrorFn called with invalid arguments!\n");
        return ASOCKERR_INVAL;
    }
    asock->errorFn = errorFn;
    asock->errorClientData = clientData;
    return ASOCKERR_SUCCESS;
}

int AsyncSocket_SetDrainTimeout(AsyncSocket *asock, VmTimeType drainTimeout)
{
    if (asock == NULL) {
        Warning("SOCKET SetDrainTimeout called with invalid arguments!\n");
        return ASOCKERR_INVAL;
    }
    asock->drainTimeout = drainTimeout;
    return ASOCKERR_SUCCESS;
}

int AsyncSocket_UseNodelay(AsyncSocket *asock, Bool nodelay)
{
    if (asock == NULL) {
        return ASOCKERR_INVAL;
    }
    int value = nodelay ? 1 : 0;
    if (setsockopt(asock->fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
        asock->genericErrno = errno;
        return ASOCKERR_GENERIC;
    }
    return ASOCKERR_SUCCESS;
}

Bool AsyncSocket_ConnectSSL(AsyncSocket *asock, SSLVerifyParam *verifyParam)
{
    if (asock == NULL || asock->state != AsyncSocketConnected) {
        return FALSE;
    }
    return SSL_ConnectAndVerify(asock->sslSock, verifyParam);
}

int AsyncSocket_GetFd(AsyncSocket *asock)
{
    return asock != NULL ? asock->fd : -1;
}

int AsyncSocket_GetID(AsyncSocket *asock)
{
    return asock != NULL ? asock->id : ASOCKERR_INVAL;
}

int AsyncSocket_GetState(AsyncSocket *asock)
{
    return asock != NULL ? (int)asock->state : ASOCKERR_INVAL;
}

int AsyncSocket_GetGenericErrno(AsyncSocket *asock)
{
    return asock->genericErrno;
}

Bool AsyncSocket_IsSendBufferFull(AsyncSocket *asock)
{
    return asock != NULL ? asock->sendBufFull : TRUE;
}

int AsyncSocket_GetRemoteIPAddress(AsyncSocket *asock, uint32 *ipRet, char **ipRetStr)
{
    if (asock == NULL || asock->state != AsyncSocketConnected ||
        asock->remoteAddrLen != (int)sizeof(struct sockaddr_in)) {
        return ASOCKERR_GENERIC;
    }
    if (ipRet != NULL) {
        *ipRet = ntohl(asock->remoteAddr.sin_addr.s_addr);
    }
    if (ipRetStr != NULL) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &asock->remoteAddr.sin_addr, text, sizeof text);
        *ipRetStr = Util_SafeStrdup(text);
    }
    return ASOCKERR_SUCCESS;
}
