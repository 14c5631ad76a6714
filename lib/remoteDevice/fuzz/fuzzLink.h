// Plays bytes as the VM's side of one remote device connection on a socket pair: opens the
// device, writes the bytes, turns the main poll loop and ends the connection.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "pollDefault.h"
#include "pollRegistry.h"
#include "remoteDevice.h"

namespace fuzzlink {

inline void OwnerClosed(void *data, int, int)
{
    *static_cast<int *>(data) += 1;
}

// bytes must fit the socket buffer: they are written before the loop runs. With hangUp the
// peer's end is shut for writing afterwards; replies are read and dropped.
inline void Play(RemoteDevice *device, const char *name, const std::string &bytes, bool hangUp,
                 int turns)
{
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        device->ops->Close(device, REMOTEDEVICE_CLOSE_LOCAL, 0);
        return;
    }
    int bufSize = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof bufSize);
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof bufSize);
    int closes = 0;
    RemoteDeviceConnectInfo info = {};
    info.kind = REMOTEDEVICE_CONNECT_SOCKET;
    info.name = name;
    info.socket = fds[0];
    RemoteDevice_Open(&info, device, OwnerClosed, NULL, &closes);
    if (closes == 0 && write(fds[1], bytes.data(), bytes.size()) == (ssize_t)bytes.size()) {
        if (hangUp) {
            shutdown(fds[1], SHUT_WR);
        }
        // A turn waits only when the device has nothing left to read and wrote nothing in
        // the turn before: the poll rounds any wait up to a millisecond.
        bool busy = true;
        for (int turn = 0; closes == 0 && turn < turns; turn++) {
            int unread = 0;
            busy = busy || (ioctl(fds[0], FIONREAD, &unread) == 0 && unread > 0);
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, busy ? 0 : 100);
            busy = false;
            char drain[4096];
            while (recv(fds[1], drain, sizeof drain, MSG_DONTWAIT) > 0) {
                busy = true;
            }
        }
    }
    if (closes == 0) {
        RemoteDevice_Abort(device, REMOTEDEVICE_CLOSE_LOCAL, 0);
    }
    close(fds[1]);
}

}  // namespace fuzzlink
