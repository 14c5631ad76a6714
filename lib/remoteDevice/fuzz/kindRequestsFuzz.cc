// Sends arbitrary bytes as one data message to a CD-ROM image device (first byte even) or
// a floppy image device (first byte odd) and lets it answer.
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "aioMgr.h"
#include "pollDefault.h"
#include "pollRegistry.h"
#include "remoteDeviceKinds.h"
#include "remoteFloppy.h"

namespace {

void Nothing(RemoteFloppyState *) {}

const RemoteFloppyLibOps floppyLibrary = {
    []() {},
    [](RemoteFloppyState *s) { s->controller[0] = 0x30; },
    [](RemoteFloppyState *, uint32) {},
    Nothing,
    {
        // A read leaves what the request asked for: the reply carries the byte count.
        Nothing, Nothing, Nothing, Nothing, Nothing, Nothing,
    },
    [](uint8) -> const void * { return NULL; },
};

std::string imagePath;

void Setup()
{
    AIOMgr_Init();
    RemoteFloppy_SetLibrary(&floppyLibrary);
    const char *tmp = getenv("TMPDIR");
    imagePath = std::string(tmp != NULL ? tmp : "/tmp") + "/kindRequests-" +
                std::to_string(getpid()) + ".img";
    FILE *f = fopen(imagePath.c_str(), "wb");
    for (int i = 0; f != NULL && i < 64 * 1024; i++) {
        fputc(i * 7, f);
    }
    if (f != NULL) {
        fclose(f);
    }
    atexit([]() { unlink(imagePath.c_str()); });
}

void OwnerClosed(void *data, int, int)
{
    *static_cast<int *>(data) += 1;
}

void PutLe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8_t)(v >> (8 * i));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Setup(), true);
    (void)ready;
    if (size < 1 || size > 65536) {
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    Poll_InitDefault();
    RemoteDeviceSpec spec = {(data[0] & 1) != 0 ? (uint32)REMOTEDEVICE_FLOPPY
                                                : (uint32)REMOTEDEVICE_CDROM_IMAGE,
                             imagePath.c_str(), "file", 0, NULL};
    RemoteDevice *device = RemoteDevice_GetOps(&spec);
    int fds[2];
    if (device == NULL || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        if (device != NULL) {
            device->ops->Close(device, REMOTEDEVICE_CLOSE_LOCAL, 0);
        }
        Poll_Exit();
        return 0;
    }
    int bufSize = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof bufSize);
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof bufSize);
    int closes = 0;
    RemoteDeviceConnectInfo info = {};
    info.kind = REMOTEDEVICE_CONNECT_SOCKET;
    info.name = "kind";
    info.socket = fds[0];
    RemoteDevice_Open(&info, device, OwnerClosed, NULL, &closes);
    uint8_t header[REMOTEDEVICE_HEADER_SIZE] = {};
    PutLe32(header, REMOTEDEVICE_MAGIC);
    header[4] = 1;
    PutLe32(header + 8, REMOTEDEVICE_MSG_DATA);
    PutLe32(header + 16, (uint32_t)(size - 1));
    if (write(fds[1], header, sizeof header) == (ssize_t)sizeof header &&
        write(fds[1], data + 1, size - 1) == (ssize_t)(size - 1)) {
        for (int turns = 0; closes == 0 && turns < 20; turns++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100);
            char drain[4096];
            while (recv(fds[1], drain, sizeof drain, MSG_DONTWAIT) > 0) {
            }
        }
    }
    if (closes == 0) {
        RemoteDevice_Abort(device, REMOTEDEVICE_CLOSE_LOCAL, 0);
    }
    close(fds[1]);
    Poll_Exit();
    return 0;
}
