// Overlapped I/O over POSIX descriptors and SSL sockets.
#include "ovl.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "ssl.h"

// Pipes open and close on every thread that runs a connection.
static std::atomic<int32> ovlInitCount;

static bool OvlInitialized()
{
    return ovlInitCount > 0;
}

// Nothing to set up or tear down on this platform.
static Bool OvlPlatformInit()
{
    return TRUE;
}

static void OvlPlatformExit() {}

Bool Ovl_Init(void)
{
    if (ovlInitCount++ == 0 && !OvlPlatformInit()) {
        ovlInitCount = 0;
        return FALSE;
    }
    return TRUE;
}

void Ovl_Exit(void)
{
    if (--ovlInitCount == 0) {
        OvlPlatformExit();
    }
}

static int OvlHandleFd(intptr_t handle, uint32 kind)
{
    return kind == OVL_KIND_SSL ? SSL_GetFd((SSLSock)handle) : (int)handle;
}

OvlStatus Ovl_Open(intptr_t handle, uint32 kind, OvlHandle *out)
{
    if (!OvlInitialized()) {
        return OVL_STATUS_NOT_INITIALIZED;
    }
    if (kind > OVL_KIND_SSL) {
        return OVL_STATUS_INVALID_ARGS;
    }
    OvlHandle h = (OvlHandle)calloc(1, sizeof *h);
    if (h == NULL) {
        return OVL_STATUS_NO_MEMORY;
    }
    h->handle = handle;
    h->kind = kind;
    int fd = OvlHandleFd(handle, kind);
    h->dir[OVL_DIR_READ].eventFd = fd;
    h->dir[OVL_DIR_WRITE].eventFd = fd;
    *out = h;
    return OVL_STATUS_SUCCESS;
}

OvlStatus Ovl_Close(OvlHandle h)
{
    if (h->kind == OVL_KIND_SSL) {
        SSL_Shutdown((SSLSock)h->handle);
    } else {
        close((int)h->handle);
    }
    free(h);
    return OVL_STATUS_SUCCESS;
}

OvlStatus Ovl_GetEvent(OvlHandle h, uint32 direction, int *fd)
{
    if (!OvlInitialized()) {
        return OVL_STATUS_NOT_INITIALIZED;
    }
    if (direction > OVL_DIR_WRITE) {
        *fd = -1;
        return OVL_STATUS_INVALID_ARGS;
    }
    *fd = h->dir[direction].eventFd;
    return OVL_STATUS_SUCCESS;
}

static ssize_t OvlMove(OvlHandle h, uint32 direction, void *buffer, size_t length)
{
    if (h->kind == OVL_KIND_SSL) {
        SSLSock sock = (SSLSock)h->handle;
        return direction == OVL_DIR_READ ? SSL_Read(sock, (char *)buffer, length)
                                         : SSL_Write(sock, (const char *)buffer, length);
    }
    int fd = (int)h->handle;
    return direction == OVL_DIR_READ ? read(fd, buffer, length) : write(fd, buffer, length);
}

static OvlStatus OvlTransfer(OvlHandle h, uint32 direction, void *buffer, size_t length,
                             size_t *count)
{
    for (;;) {
        ssize_t n = OvlMove(h, direction, buffer, length);
        if (n >= 0) {
            if (n == 0 && direction == OVL_DIR_READ) {
                return OVL_STATUS_EOF;
            }
            *count = (size_t)n;
            return OVL_STATUS_SUCCESS;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return OVL_STATUS_ERROR;
        }
        OvlDirection *dir = &h->dir[direction];
        if (!dir->pending) {
            dir->pending = TRUE;
            dir->buffer = buffer;
            dir->length = length;
        }
        return OVL_STATUS_PENDING;
    }
}

OvlStatus Ovl_Initiate(OvlHandle h, uint32 direction, void *buffer, size_t length, size_t *count)
{
    if (!OvlInitialized()) {
        return OVL_STATUS_NOT_INITIALIZED;
    }
    if (direction > OVL_DIR_WRITE) {
        return OVL_STATUS_INVALID_ARGS;
    }
    if (h->dir[direction].pending) {
        return OVL_STATUS_BUSY;
    }
    return OvlTransfer(h, direction, buffer, length, count);
}

OvlStatus Ovl_Complete(OvlHandle h, uint32 direction, size_t *count)
{
    if (!OvlInitialized()) {
        return OVL_STATUS_NOT_INITIALIZED;
    }
    if (direction > OVL_DIR_WRITE) {
        return OVL_STATUS_INVALID_ARGS;
    }
    OvlDirection *dir = &h->dir[direction];
    if (!dir->pending) {
        return OVL_STATUS_NOT_PENDING;
    }
    OvlStatus status = OvlTransfer(h, direction, dir->buffer, dir->length, count);
    if (status != OVL_STATUS_PENDING) {
        dir->pending = FALSE;
    }
    return status;
}
