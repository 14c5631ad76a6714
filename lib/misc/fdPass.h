// Passing one descriptor over a Unix-domain socket, with a few bytes of data beside it.
#pragma once

#include <sys/types.h>

// Sends len bytes of data and, when fd is not negative, fd as an SCM_RIGHTS record. Retries
// on EINTR; flags go to sendmsg. The result is sendmsg's, with errno set on -1.
ssize_t FdPass_Send(int sock, const void *data, size_t len, int fd, int flags);

// Receives up to len bytes of data and the descriptor passed with them into *fd (-1 when none
// came). Retries on EINTR; flags go to recvmsg. The result is recvmsg's, with errno set on -1.
ssize_t FdPass_Recv(int sock, void *data, size_t len, int *fd, int flags);
