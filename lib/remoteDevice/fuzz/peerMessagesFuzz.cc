// Plays arbitrary bytes as the peer of a remote device connection, then hangs up.
#include <signal.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pollDefault.h"
#include "pollRegistry.h"
#include "remoteDevice.h"

namespace {

struct FuzzDevice {
    RemoteDevice base;
    int requests = 0;
};

int32 HandleRequest(RemoteDevice *device, RemoteDeviceConnection *, uint32, const void *, uint32)
{
    ((FuzzDevice *)device)->requests++;
    return 0;
}

void DeviceClosed(RemoteDevice *, int, int) {}

const RemoteDeviceOps fuzzOps = {HandleRequest, DeviceClosed};

struct Owner {
    int closes = 0;
    RemoteDevice *connected = NULL;
};

void OwnerClosed(void *data, int, int)
{
    ((Owner *)data)->closes++;
}

void OwnerConnected(void *data, RemoteDevice *device)
{
    ((Owner *)data)->connected = device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The whole input must fit the socket's buffer: it is written before the loop runs.
    if (size > 65536) {
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return 0;
    }
    int bufSize = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof bufSize);
    Poll_InitDefault();
    FuzzDevice device;
    device.base.ops = &fuzzOps;
    Owner owner;
    RemoteDeviceConnectInfo info = {};
    info.kind = REMOTEDEVICE_CONNECT_SOCKET;
    info.name = "cdrom0";
    info.socket = fds[0];
    RemoteDevice_Open(&info, &device.base, OwnerClosed, OwnerConnected, &owner);
    if (write(fds[1], data, size) == (ssize_t)size) {
        shutdown(fds[1], SHUT_WR);
        for (int turns = 0; owner.closes == 0 && turns < 1000; turns++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100);
        }
    }
    if (owner.connected != NULL && owner.closes == 0) {
        RemoteDevice_Abort(&device.base, REMOTEDEVICE_CLOSE_LOCAL, 0);
    }
    close(fds[1]);
    Poll_Exit();
    return 0;
}
