/*
 * Moves a block of data and at most one descriptor across a Unix-domain socket in a single
 * message. Both directions describe the data by one iovec and the descriptor by an FdControl. The
 * receiver gets a new descriptor of its own, which it must close, while the sender's stays open.
 * On a stream socket len must be at least 1 for a descriptor to travel.
 */
#include "fdPass.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

// The cmsghdr member is there for its alignment, which a plain char array need not have.
union FdControl {
    char buf[CMSG_SPACE(sizeof(int))];
    struct cmsghdr align;
};

}  // namespace

ssize_t FdPass_Send(int sock, const void *data, size_t len, int fd, int flags)
{
    struct iovec iov = {(void *)data, len};
    FdControl control;
    memset(&control, 0, sizeof control);
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fd >= 0) {
        msg.msg_control = control.buf;
        msg.msg_controllen = sizeof control.buf;
        struct cmsghdr *cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
    }
    ssize_t n;
    do {
        n = sendmsg(sock, &msg, flags);
    } while (n == -1 && errno == EINTR);
    return n;
}

ssize_t FdPass_Recv(int sock, void *data, size_t len, int *fd, int flags)
{
    struct iovec iov = {data, len};
    FdControl control;
    memset(&control, 0, sizeof control);
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof control.buf;
    *fd = -1;
    ssize_t n;
    do {
        n = recvmsg(sock, &msg, flags);
    } while (n == -1 && errno == EINTR);
    if (n > 0) {
        struct cmsghdr *cmsg = CMSG_FIRSTHDR(&msg);
        if (cmsg != NULL && cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS &&
            cmsg->cmsg_len == CMSG_LEN(sizeof(int))) {
            memcpy(fd, CMSG_DATA(cmsg), sizeof *fd);
        }
    }
    return n;
}
