// Socket calls of the asynchronous sockets. Every family goes straight to the system except
// the vsock family (host to guest sockets), which a kernel extension provides: its sockets
// are AF_UNIX sockets whose other end the kernel extension connects, driven through its
// kernel control. Without the control socket open (nothing in this system opens it), every
// call is the plain system call.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include "vm_basic_types.h"

#define SOCKET_SHIM_AF_VSOCK 32

// The vsock socket address: 16 bytes in the BSD layout (length byte, family byte).
typedef struct SocketShimVsockAddr {
    uint8 svm_len;  // zero
    uint8 svm_family;
    uint16 svm_reserved;
    uint32 svm_port;
    uint32 svm_cid;
    uint8 svm_zero[4];
} SocketShimVsockAddr;

static inline void SocketShim_InitVsockAddr(SocketShimVsockAddr *addr, uint32 cid, uint32 port)
{
    *addr = SocketShimVsockAddr{0, SOCKET_SHIM_AF_VSOCK, 0, port, cid, {0, 0, 0, 0}};
}

int SocketShim_FamilyVsock(void);
// The control socket when open; else opens and connects it: 0, or -1 on failure.
int SocketShim_OpenControl(void);

int SocketShim_Socket(int family, int type, int protocol);
int SocketShim_Bind(int fd, const struct sockaddr *addr, socklen_t addrLen);
int SocketShim_Listen(int fd, int backlog);
int SocketShim_Accept(int fd, struct sockaddr *addr, socklen_t *addrLen);
int SocketShim_Connect(int fd, const struct sockaddr *addr, socklen_t addrLen);
int SocketShim_Close(int fd);
ssize_t SocketShim_Send(int fd, const void *buf, size_t len, int flags);
ssize_t SocketShim_Recv(int fd, void *buf, size_t len, int flags);
ssize_t SocketShim_SendTo(int fd, const void *buf, size_t len, int flags,
                          const struct sockaddr *addr, socklen_t addrLen);
ssize_t SocketShim_RecvFrom(int fd, void *buf, size_t len, int flags, struct sockaddr *addr,
                            socklen_t *addrLen);
int SocketShim_GetSockName(int fd, struct sockaddr *addr, socklen_t *addrLen);
int SocketShim_GetPeerName(int fd, struct sockaddr *addr, socklen_t *addrLen);
ssize_t SocketShim_Writev(int fd, const struct iovec *iov, int iovcnt);
int SocketShim_SetNonBlocking(int fd, Bool nonBlocking);
