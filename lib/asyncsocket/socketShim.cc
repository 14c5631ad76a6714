// The socket shim. Requests to the vsock kernel extension are options of its control socket;
// their buffers are packed little structures of 32-bit words described at each request.
#include "socketShim.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>

#include "kernctl.h"
#include "socketShimInt.h"

#define SHIM_CONTROL_NAME "com.ombrix.halvar.vsock"
#define SHIM_PATH_SIZE 104
#define SHIM_VSOCK_ADDR_SIZE 16

enum ShimRequest {
    SHIM_REQ_QUERY = 0,
    SHIM_REQ_SOCKET = 1,
    SHIM_REQ_ATTACH_PATH = 2,
    SHIM_REQ_LOCAL_PATH = 3,
    SHIM_REQ_CONNECT = 4,
    SHIM_REQ_CONNECT_DONE = 5,
    SHIM_REQ_CLOSE = 6,
    SHIM_REQ_BIND = 7,
    SHIM_REQ_SOCKNAME = 8,
    SHIM_REQ_LISTEN = 9,
    SHIM_REQ_ACCEPT = 10,
    SHIM_REQ_RECV_WAIT = 11,
    SHIM_REQ_ACCEPT_DONE = 12,
    SHIM_REQ_IS_VSOCK = 13,
    SHIM_REQ_SENDTO = 14,
    SHIM_REQ_RECVFROM = 15,
    SHIM_REQ_PEERNAME = 16,
    SHIM_REQ_NONBLOCKING = 17,
};

static std::atomic<int> shimControl{-1};

/*
 * Request buffers.
 */

static void ShimPut32(uint8 *buf, size_t offset, uint32 value)
{
    memcpy(buf + offset, &value, sizeof value);
}

static void ShimPut64(uint8 *buf, size_t offset, uint64 value)
{
    memcpy(buf + offset, &value, sizeof value);
}

static uint32 ShimGet32(const uint8 *buf, size_t offset)
{
    uint32 value;
    memcpy(&value, buf + offset, sizeof value);
    return value;
}

// TRUE when the control socket answered the request.
static Bool ShimRequest(int request, uint8 *buf, socklen_t len)
{
    int control = shimControl;
    return control >= 0 && KernCtl_GetOpt(control, request, buf, &len) == 0;
}

static int ShimFail(int error)
{
    errno = error;
    return -1;
}

// Sends the request and reads its error number at errorOffset: 0, or -1 with errno
// EOPNOTSUPP for a refused request or with the extension's error number.
static int ShimCall(int request, uint8 *buf, socklen_t len, size_t errorOffset)
{
    if (!ShimRequest(request, buf, len)) {
        return ShimFail(EOPNOTSUPP);
    }
    uint32 error = ShimGet32(buf, errorOffset);
    return error != 0 ? ShimFail((int)error) : 0;
}

static Bool ShimIsVsock(int fd)
{
    if (shimControl < 0) {
        return FALSE;
    }
    uint8 buf[4];
    ShimPut32(buf, 0, fd);
    return ShimRequest(SHIM_REQ_IS_VSOCK, buf, sizeof buf) && ShimGet32(buf, 0) != 0;
}

static Bool ShimIsVsockAddr(const struct sockaddr *addr)
{
    const uint8 *bytes = (const uint8 *)addr;
    return shimControl >= 0 && addr != NULL && bytes[0] == 0 && bytes[1] == SOCKET_SHIM_AF_VSOCK;
}

// The AF_UNIX path behind a vsock socket.
static Bool ShimLocalPath(int fd, struct sockaddr_un *un, socklen_t *unLen)
{
    uint8 buf[SHIM_PATH_SIZE] = {};
    ShimPut32(buf, 0, fd);
    if (!ShimRequest(SHIM_REQ_LOCAL_PATH, buf, sizeof buf)) {
        return FALSE;
    }
    memset(un, 0, sizeof *un);
    un->sun_family = AF_UNIX;
    memcpy(un->sun_path, buf, SHIM_PATH_SIZE);
    un->sun_path[SHIM_PATH_SIZE - 1] = '\0';
    *unLen = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + strlen(un->sun_path) + 1);
    return TRUE;
}

void SocketShimResetControl(void)
{
    int control = shimControl.exchange(-1);
    if (control >= 0) {
        KernCtl_Close(control);
    }
}

int SocketShim_FamilyVsock(void)
{
    return SOCKET_SHIM_AF_VSOCK;
}

int SocketShim_OpenControl(void)
{
    if (shimControl >= 0) {
        return shimControl;
    }
    int fd = KernCtl_Socket();
    if (fd < 0) {
        return -1;
    }
    struct ctl_info info = {};
    snprintf(info.ctl_name, sizeof info.ctl_name, "%s", SHIM_CONTROL_NAME);
    struct sockaddr_ctl addr = {};
    addr.sc_len = sizeof addr;
    addr.sc_family = AF_SYSTEM;
    addr.ss_sysaddr = AF_SYS_CONTROL;
    if (KernCtl_GetInfo(fd, &info) != 0 ||
        (addr.sc_id = info.ctl_id, KernCtl_Connect(fd, &addr, sizeof addr) != 0)) {
        int error = errno;
        KernCtl_Close(fd);
        return ShimFail(error);
    }
    int expected = -1;
    if (!shimControl.compare_exchange_strong(expected, fd)) {
        KernCtl_Close(fd);  // another thread won
    }
    return 0;
}

/*
 * Creating, binding, listening, accepting, connecting and closing.
 */

// A fresh name for the AF_UNIX side of a new vsock socket.
static void ShimTempPath(char *path, size_t size)
{
    static std::atomic<unsigned> counter{0};
    const char *dir = getenv("TMPDIR");
    snprintf(path, size, "%s/vsock-%d-%u", dir != NULL && *dir != '\0' ? dir : P_tmpdir,
             (int)getpid(), counter++);
}

static int ShimRegisterSocket(int fd, int type, int protocol)
{
    uint8 reg[SHIM_PATH_SIZE + 12] = {};
    ShimTempPath((char *)reg, SHIM_PATH_SIZE);
    ShimPut32(reg, SHIM_PATH_SIZE, type);
    ShimPut32(reg, SHIM_PATH_SIZE + 4, protocol);
    ShimPut32(reg, SHIM_PATH_SIZE + 8, fd);
    char path[SHIM_PATH_SIZE];
    memcpy(path, reg, sizeof path);
    if (ShimCall(SHIM_REQ_SOCKET, reg, sizeof reg, SHIM_PATH_SIZE) != 0) {
        return -1;
    }
    uint8 attach[4 + SHIM_PATH_SIZE] = {};
    ShimPut32(attach, 0, fd);
    memcpy(attach + 4, path, SHIM_PATH_SIZE);
    return ShimRequest(SHIM_REQ_ATTACH_PATH, attach, sizeof attach) ? 0 : ShimFail(EOPNOTSUPP);
}

int SocketShim_Socket(int family, int type, int protocol)
{
    if (family != SOCKET_SHIM_AF_VSOCK || shimControl < 0) {
        return socket(family, type, protocol);
    }
    int fd = socket(AF_UNIX, type, 0);
    if (fd < 0) {
        return -1;
    }
    if (ShimRegisterSocket(fd, type, protocol) != 0) {
        int error = errno;
        close(fd);
        return ShimFail(error);
    }
    return fd;
}

// Request buffer {descriptor, address (16 bytes), address length}.
static void ShimPackAddress(uint8 *buf, int fd, const struct sockaddr *addr, socklen_t addrLen)
{
    ShimPut32(buf, 0, fd);
    memcpy(buf + 4, addr, MIN(addrLen, (socklen_t)SHIM_VSOCK_ADDR_SIZE));
    ShimPut32(buf, 20, addrLen);
}

int SocketShim_Bind(int fd, const struct sockaddr *addr, socklen_t addrLen)
{
    if (!ShimIsVsockAddr(addr)) {
        return bind(fd, addr, addrLen);
    }
    if (addrLen != SHIM_VSOCK_ADDR_SIZE) {
        return ShimFail(EINVAL);
    }
    uint8 buf[24] = {};
    ShimPackAddress(buf, fd, addr, addrLen);
    if (ShimCall(SHIM_REQ_BIND, buf, sizeof buf, 0) != 0) {
        return -1;
    }
    struct sockaddr_un un;
    socklen_t unLen;
    if (!ShimLocalPath(fd, &un, &unLen) || bind(fd, (struct sockaddr *)&un, unLen) != 0) {
        return ShimFail(EOPNOTSUPP);
    }
    return 0;
}

int SocketShim_Listen(int fd, int backlog)
{
    if (ShimIsVsock(fd)) {
        uint8 buf[8];
        ShimPut32(buf, 0, fd);
        ShimPut32(buf, 4, backlog);
        if (ShimCall(SHIM_REQ_LISTEN, buf, sizeof buf, 0) != 0) {
            return -1;
        }
    }
    return listen(fd, backlog);
}

int SocketShim_Accept(int fd, struct sockaddr *addr, socklen_t *addrLen)
{
    if (!ShimIsVsock(fd)) {
        return accept(fd, addr, addrLen);
    }
    uint8 before[32] = {};
    ShimPut32(before, 0, fd);
    if (ShimCall(SHIM_REQ_ACCEPT, before, sizeof before, 28) != 0) {
        return -1;
    }
    int newFd = accept(fd, NULL, NULL);
    if (newFd < 0) {
        return -1;
    }
    uint8 after[12];
    memcpy(after, before + 20, 8);
    ShimPut32(after, 8, newFd);
    if (!ShimRequest(SHIM_REQ_ACCEPT_DONE, after, sizeof after)) {
        close(newFd);
        return ShimFail(EOPNOTSUPP);
    }
    return newFd;
}

int SocketShim_Connect(int fd, const struct sockaddr *addr, socklen_t addrLen)
{
    if (addr == NULL) {
        return ShimFail(EINVAL);
    }
    if (!ShimIsVsockAddr(addr)) {
        return connect(fd, addr, addrLen);
    }
    uint8 buf[24] = {};
    ShimPackAddress(buf, fd, addr, addrLen);
    if (!ShimRequest(SHIM_REQ_CONNECT, buf, sizeof buf)) {
        return ShimFail(EOPNOTSUPP);
    }
    uint32 error = ShimGet32(buf, 0);
    if (error != 0 && error != EINPROGRESS) {
        return ShimFail((int)error);
    }
    struct sockaddr_un un;
    socklen_t unLen;
    if (!ShimLocalPath(fd, &un, &unLen)) {
        return ShimFail(EOPNOTSUPP);
    }
    if (connect(fd, (struct sockaddr *)&un, unLen) != 0) {
        int connectError = errno;
        unlink(un.sun_path);
        return ShimFail(connectError);
    }
    ShimPackAddress(buf, fd, addr, addrLen);
    Bool answered = ShimRequest(SHIM_REQ_CONNECT_DONE, buf, sizeof buf);
    unlink(un.sun_path);
    return answered ? 0 : ShimFail(EOPNOTSUPP);
}

int SocketShim_Close(int fd)
{
    if (!ShimIsVsock(fd)) {
        return close(fd);
    }
    struct sockaddr_un un;
    socklen_t unLen;
    if (ShimLocalPath(fd, &un, &unLen)) {
        unlink(un.sun_path);
    }
    uint8 buf[4];
    ShimPut32(buf, 0, fd);
    Bool answered = ShimRequest(SHIM_REQ_CLOSE, buf, sizeof buf);
    uint32 error = answered ? ShimGet32(buf, 0) : 0;
    // The descriptor is closed whatever the extension said.
    int result = close(fd);
    return error != 0 ? ShimFail((int)error) : result;
}

/*
 * Data.
 */

ssize_t SocketShim_Send(int fd, const void *buf, size_t len, int flags)
{
    return send(fd, buf, len, flags);
}

ssize_t SocketShim_Recv(int fd, void *buf, size_t len, int flags)
{
    if (!ShimIsVsock(fd)) {
        return recv(fd, buf, len, flags);
    }
    if (buf == NULL || len == 0) {
        return ShimFail(EINVAL);
    }
    ssize_t n = recv(fd, buf, len, flags | MSG_DONTWAIT);
    if (n > 0) {
        return n;
    }
    uint8 wait[16] = {};
    ShimPut32(wait, 0, fd);
    ShimPut32(wait, 4, (uint32)len);
    ShimPut32(wait, 12, flags);
    if (ShimCall(SHIM_REQ_RECV_WAIT, wait, sizeof wait, 8) != 0) {
        return -1;
    }
    return recv(fd, buf, len, flags);
}

ssize_t SocketShim_SendTo(int fd, const void *buf, size_t len, int flags,
                          const struct sockaddr *addr, socklen_t addrLen)
{
    if (addr == NULL || fd < 0) {
        return ShimFail(EINVAL);
    }
    if (!ShimIsVsockAddr(addr)) {
        return sendto(fd, buf, len, flags, addr, addrLen);
    }
    if (addrLen != SHIM_VSOCK_ADDR_SIZE) {
        return ShimFail(EINVAL);
    }
    uint8 req[44] = {};
    ShimPut32(req, 0, fd);
    ShimPut64(req, 4, (uint64)(uintptr_t)buf);
    ShimPut64(req, 12, len);
    ShimPut32(req, 20, flags);
    memcpy(req + 24, addr, SHIM_VSOCK_ADDR_SIZE);
    ShimPut32(req, 40, SHIM_VSOCK_ADDR_SIZE);
    if (ShimCall(SHIM_REQ_SENDTO, req, sizeof req, 8) != 0) {
        return -1;
    }
    return ShimGet32(req, 0);
}

// Copies an address of addrSize bytes up to the caller's length, which then holds addrSize.
static void ShimCopyAddress(const uint8 *from, socklen_t addrSize, struct sockaddr *addr,
                            socklen_t *addrLen)
{
    if (addr != NULL && addrLen != NULL) {
        memcpy(addr, from, MIN(*addrLen, addrSize));
        *addrLen = addrSize;
    }
}

ssize_t SocketShim_RecvFrom(int fd, void *buf, size_t len, int flags, struct sockaddr *addr,
                            socklen_t *addrLen)
{
    if (!ShimIsVsock(fd)) {
        return recvfrom(fd, buf, len, flags, addr, addrLen);
    }
    if ((addrLen != NULL && *addrLen != SHIM_VSOCK_ADDR_SIZE) || len == 0) {
        return ShimFail(EINVAL);
    }
    uint8 req[32] = {};
    ShimPut32(req, 0, fd);
    ShimPut64(req, 4, (uint64)(uintptr_t)buf);
    ShimPut64(req, 12, len);
    ShimPut32(req, 20, flags);
    if (ShimCall(SHIM_REQ_RECVFROM, req, sizeof req, 8) != 0) {
        return -1;
    }
    ShimCopyAddress(req + 12, MIN(ShimGet32(req, 28), (uint32)SHIM_VSOCK_ADDR_SIZE), addr, addrLen);
    return ShimGet32(req, 0);
}

static int ShimAddressRequest(int request, int fd, struct sockaddr *addr, socklen_t *addrLen)
{
    if (addr == NULL || addrLen == NULL) {
        return ShimFail(EINVAL);
    }
    uint8 buf[24] = {};
    ShimPut32(buf, 0, fd);
    if (ShimCall(request, buf, sizeof buf, 20) != 0) {
        return -1;
    }
    ShimCopyAddress(buf, MIN(ShimGet32(buf, 16), (uint32)SHIM_VSOCK_ADDR_SIZE), addr, addrLen);
    return 0;
}

int SocketShim_GetSockName(int fd, struct sockaddr *addr, socklen_t *addrLen)
{
    if (!ShimIsVsock(fd)) {
        return getsockname(fd, addr, addrLen);
    }
    return ShimAddressRequest(SHIM_REQ_SOCKNAME, fd, addr, addrLen);
}

int SocketShim_GetPeerName(int fd, struct sockaddr *addr, socklen_t *addrLen)
{
    if (!ShimIsVsock(fd)) {
        return getpeername(fd, addr, addrLen);
    }
    return ShimAddressRequest(SHIM_REQ_PEERNAME, fd, addr, addrLen);
}

ssize_t SocketShim_Writev(int fd, const struct iovec *iov, int iovcnt)
{
    if (!ShimIsVsock(fd)) {
        return writev(fd, iov, iovcnt);
    }
    ssize_t total = 0;
    for (int i = 0; i < iovcnt; i++) {
        ssize_t sent = send(fd, iov[i].iov_base, iov[i].iov_len, 0);
        if (sent < 0) {
            return i == 0 ? -1 : total;
        }
        total += sent;
        if ((size_t)sent < iov[i].iov_len) {
            break;
        }
    }
    return iovcnt > 0 ? total : ShimFail(EINVAL);
}

int SocketShim_SetNonBlocking(int fd, Bool nonBlocking)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return -1;
    }
    int wanted = nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (wanted != flags && fcntl(fd, F_SETFL, wanted) != 0) {
        return -1;
    }
    if (!ShimIsVsock(fd)) {
        return 0;
    }
    int32 value = nonBlocking;  // the extension reads a 4-byte value
    uint8 req[28] = {};
    ShimPut32(req, 0, fd);
    ShimPut32(req, 4, 0xFFFF);
    ShimPut32(req, 8, 0x1200);
    ShimPut64(req, 12, (uint64)(uintptr_t)&value);
    ShimPut32(req, 20, sizeof value);
    return ShimCall(SHIM_REQ_NONBLOCKING, req, sizeof req, 0);
}
