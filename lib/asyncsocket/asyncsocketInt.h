// Shared state of the asynchronous sockets' source files.
#pragma once

#include "asyncsocket.h"

typedef struct SendBufList {
    struct SendBufList *next;
    void *base;
    int len;
    AsyncSocketSendFn sendFn;
    void *clientData;
} SendBufList;

struct AsyncSocket {
    int id;
    AsyncSocketState state;
    int fd;
    SSLSock sslSock;  // owns fd
    int type;         // SOCK_STREAM or SOCK_DGRAM
    int refCount;     // the owner's, plus one per callback or blocking call at work
    int genericErrno;

    AsyncSocketErrorFn errorFn;
    void *errorClientData;
    VmTimeType drainTimeout;

    struct sockaddr_in remoteAddr;
    int remoteAddrLen;

    AsyncSocketConnectFn connectFn;
    AsyncSocketRecvFn recvFn;
    AsyncSocketRecvFromFn recvFromFn;
    void *clientData;
    AsyncSocketPollParams pollParams;

    void *recvBuf;
    int recvPos;
    int recvLen;
    Bool recvCbRegistered;

    SendBufList *sendBufList;
    SendBufList **sendBufTail;
    int sendPos;
    Bool sendCbRegistered;
    Bool sendBufFull;

    Bool inRecvLoop;
    Bool recvPassedFd;
    int passedFd;
};

void AsyncSocketAddRef(AsyncSocket *asock);
void AsyncSocketRelease(AsyncSocket *asock);

// "SOCKET <id> (<fd>) " and the message.
void AsyncSocketLog(AsyncSocket *asock, const char *fmt, ...) PRINTF_DECL(2, 3);
void AsyncSocketWarning(AsyncSocket *asock, const char *fmt, ...) PRINTF_DECL(2, 3);

// Registration and removal with the socket's poll parameters: a device registration on the
// descriptor, or a timer of info microseconds.
OmbrixStatus AsyncSocketPollAdd(AsyncSocket *asock, Bool onDevice, int flags, PollerFunction cb,
                                int info);
Bool AsyncSocketPollRemove(AsyncSocket *asock, Bool onDevice, int flags, PollerFunction cb);

void AsyncSocketHandleError(AsyncSocket *asock, int asockErr);

// Poll callbacks and the work behind them.
void AsyncSocketRecvCallback(void *clientData);
void AsyncSocketSendCallback(void *clientData);
void AsyncSocketConnectCallback(void *clientData);
void AsyncSocketAcceptCallback(void *clientData);
int AsyncSocketFillRecvBuffer(AsyncSocket *asock);
// The receive work of a posted receive, stream or datagram.
int AsyncSocketReceive(AsyncSocket *asock);
int AsyncSocketWriteBuffers(AsyncSocket *asock);
int AsyncSocketConnectInternal(AsyncSocket *asock);
// *accepted tells whether a connection was taken (a spurious wake-up succeeds without one).
int AsyncSocketAcceptInternal(AsyncSocket *asock, Bool *accepted);
void AsyncSocketRemoveConnectCallback(AsyncSocket *asock);

#define ASOCK_POLL_RECV_FLAGS (POLL_FLAG_READ | POLL_FLAG_PERIODIC)
#define ASOCK_POLL_SEND_FLAGS POLL_FLAG_WRITE
