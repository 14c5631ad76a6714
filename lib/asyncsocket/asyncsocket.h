// Non-blocking stream and datagram sockets driven by Poll callbacks. The owner posts a
// receive of an exact size and is called back once that many bytes have arrived, queues
// buffers to send and is called back as each has been written, and learns of failures
// through one error callback. Each socket carries an SSL socket, which passes bytes through
// in clear until SSL is started on it. All work runs on the thread that turns the loop.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "pollRegistry.h"
#include "ssl.h"
#include "vm_basic_types.h"

// Error codes.
#define ASOCKERR_SUCCESS 0
#define ASOCKERR_GENERIC 1  // see AsyncSocket_GetGenericErrno
#define ASOCKERR_TIMEOUT 2
#define ASOCKERR_NOTCONNECTED 3
#define ASOCKERR_REMOTE_DISCONNECT 4
#define ASOCKERR_INVAL 5
#define ASOCKERR_CONNECT 6
#define ASOCKERR_ACCEPT 7
#define ASOCKERR_POLL 8
#define ASOCKERR_CLOSED 9
#define ASOCKERR_BIND 10
#define ASOCKERR_BINDADDRINUSE 11
#define ASOCKERR_LISTEN 12

typedef enum AsyncSocketState {
    AsyncSocketListening = 0,
    AsyncSocketConnecting = 1,
    AsyncSocketConnected = 2,
    AsyncSocketClosed = 3,
} AsyncSocketState;

// Flag of AsyncSocket_ConnectIP: the address is already in network byte order.
#define ASOCKCONN_ADDR_IN_NETWORK_ORDER 0x4

// Address kinds of AsyncSocket_SendTo.
typedef enum AsyncSocketSendToType {
    ASOCKADDR_HOSTNAME = 0,   // const char *host, int port
    ASOCKADDR_IPADDRESS = 1,  // uint32 address in host order, int port
    ASOCKADDR_SOCKADDR = 2,   // const struct sockaddr *addr, socklen_t length
} AsyncSocketSendToType;

typedef struct AsyncSocket AsyncSocket;

typedef struct AsyncSocketPollParams {
    int flags;  // added to every registration
    void *lock;
    PollClassSet classSet;
} AsyncSocketPollParams;

// Connection established, or (listener) a new socket accepted.
typedef void (*AsyncSocketConnectFn)(AsyncSocket *asock, void *clientData);
typedef void (*AsyncSocketRecvFn)(void *buf, int len, AsyncSocket *asock, void *clientData);
typedef void (*AsyncSocketRecvFromFn)(void *buf, int len, AsyncSocket *asock, void *clientData,
                                      struct sockaddr *addr, int addrLen);
// len: the buffer's length once written, or the bytes written of it when the socket closed.
typedef void (*AsyncSocketSendFn)(void *buf, int len, AsyncSocket *asock, void *clientData);
typedef void (*AsyncSocketErrorFn)(int error, AsyncSocket *asock, void *clientData);

int AsyncSocket_Init(void);
const char *AsyncSocket_MsgError(int asyncSockError);
const char *AsyncSocket_Err2String(int asyncSockError);

// Creating. pollParams may be NULL for flags 0, no lock and the class set {POLL_CLASS_MAIN};
// error (optional) receives the code when NULL is returned.
AsyncSocket *AsyncSocket_Connect(const char *hostname, unsigned int port,
                                 AsyncSocketConnectFn connectFn, void *clientData, int flags,
                                 const AsyncSocketPollParams *pollParams, int *error);
AsyncSocket *AsyncSocket_ConnectIP(uint32 ip, unsigned int port, AsyncSocketConnectFn connectFn,
                                   void *clientData, int flags,
                                   const AsyncSocketPollParams *pollParams, int *error);
AsyncSocket *AsyncSocket_ConnectVsock(uint32 cid, uint32 port, AsyncSocketConnectFn connectFn,
                                      void *clientData, int flags,
                                      const AsyncSocketPollParams *pollParams, int *error);
// An address that inet_addr(3) cannot parse gives NULL and the code -1.
AsyncSocket *AsyncSocket_Listen(const char *addrStr, unsigned int port,
                                AsyncSocketConnectFn connectFn, void *clientData,
                                const AsyncSocketPollParams *pollParams, int *error);
AsyncSocket *AsyncSocket_ListenIP(uint32 ip, unsigned int port, AsyncSocketConnectFn connectFn,
                                  void *clientData, const AsyncSocketPollParams *pollParams,
                                  int *error);
AsyncSocket *AsyncSocket_ListenAny(unsigned int port, AsyncSocketConnectFn connectFn,
                                   void *clientData, const AsyncSocketPollParams *pollParams,
                                   int *error);
AsyncSocket *AsyncSocket_ListenVsock(uint32 cid, uint32 port, AsyncSocketConnectFn connectFn,
                                     void *clientData, const AsyncSocketPollParams *pollParams,
                                     int *error);
// A datagram socket bound to any IPv4 address and an ephemeral port. connectFn is not used.
AsyncSocket *AsyncSocket_CreateUDP(AsyncSocketConnectFn connectFn, void *clientData,
                                   const AsyncSocketPollParams *pollParams, int *error);
// Wraps a connected SSL socket, which the new socket then owns.
AsyncSocket *AsyncSocket_AttachToSSLSock(SSLSock sslSock, const AsyncSocketPollParams *pollParams,
                                         int *error);
// Wraps a connected descriptor, which the new socket then owns.
AsyncSocket *AsyncSocket_AttachToFd(int fd, const AsyncSocketPollParams *pollParams, int *error);

// Posts a receive of exactly len bytes into buf (the caller's). cb is an AsyncSocketRecvFn
// for stream sockets, an AsyncSocketRecvFromFn for datagram sockets. Needs an error callback.
int AsyncSocket_Recv(AsyncSocket *asock, void *buf, int len, void *cb, void *cbData);
int AsyncSocket_RecvPassedFd(AsyncSocket *asock, void *buf, int len, void *cb, void *cbData);
// The received descriptor (the caller owns it from then on), or -1.
int AsyncSocket_GetReceivedFd(AsyncSocket *asock);
// Queues buf, which must stay valid until sendFn runs.
int AsyncSocket_Send(AsyncSocket *asock, void *buf, int len, AsyncSocketSendFn sendFn,
                     void *clientData);
// type is an AsyncSocketSendToType, passed as int: the argument before "..." must not be one
// that promotes.
int AsyncSocket_SendTo(AsyncSocket *asock, void *buf, int len, int type, ...);
// Withdraws the posted receive, handing back the bytes received so far, its buffer and its
// callback.
int AsyncSocket_CancelRecv(AsyncSocket *asock, int *partialRecvd, void **recvBuf, void **recvFn);
int AsyncSocket_Close(AsyncSocket *asock);

// Blocking helpers; a negative time-out (milliseconds) means no limit.
int AsyncSocket_Flush(AsyncSocket *asock, int timeoutMS);
int AsyncSocket_SendBlocking(AsyncSocket *asock, void *buf, int len, int *sent, int timeoutMS);
int AsyncSocket_RecvBlocking(AsyncSocket *asock, void *buf, int len, int *received, int timeoutMS);
int AsyncSocket_DoOneMsg(AsyncSocket *asock, Bool read, int timeoutMS);
int AsyncSocket_WaitForConnection(AsyncSocket *asock, int timeoutMS);

int AsyncSocket_SetErrorFn(AsyncSocket *asock, AsyncSocketErrorFn errorFn, void *clientData);
// 0: one read per readiness; else keep reading for up to this many microseconds.
int AsyncSocket_SetDrainTimeout(AsyncSocket *asock, VmTimeType drainTimeout);
int AsyncSocket_UseNodelay(AsyncSocket *asock, Bool nodelay);
Bool AsyncSocket_ConnectSSL(AsyncSocket *asock, SSLVerifyParam *verifyParam);

int AsyncSocket_GetFd(AsyncSocket *asock);
int AsyncSocket_GetID(AsyncSocket *asock);
int AsyncSocket_GetState(AsyncSocket *asock);
int AsyncSocket_GetGenericErrno(AsyncSocket *asock);
Bool AsyncSocket_IsSendBufferFull(AsyncSocket *asock);
// The peer's IPv4 address in host order and as dotted text (the caller frees it); both
// outputs are optional.
int AsyncSocket_GetRemoteIPAddress(AsyncSocket *asock, uint32 *ipRet, char **ipRetStr);
