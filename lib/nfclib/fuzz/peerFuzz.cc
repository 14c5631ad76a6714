// A session's peer from arbitrary bytes: the first byte picks the side. The server loop
// reads requests (puts, gets, deletes, data blocks, anything) with every path translated to
// files of the run's folder; the client fetches a file or asks about one and reads the
// server's replies.
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "../tests/memDisk.h"
#include "bitvector.h"
#include "fuzzSupport.h"
#include "nfc.h"
#include "nfcFile.h"
#include "nfcFssrvr.h"
#include "utilMem.h"

namespace {

// Every peer path lands on one of two files here, whatever it names.
char *IntoRunFolder(const char *path)
{
    return Util_SafeStrdup(strlen(path) % 2 ? "fuzz-a" : "fuzz-b");
}

void SendAndHangUp(int fd, const uint8_t *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = send(fd, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) {
            break;  // the socket buffer is full: the rest is cut
        }
        done += (size_t)n;
    }
    shutdown(fd, SHUT_WR);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool ready = [] {
        NfcPathHooks hooks = {IntoRunFolder, IntoRunFolder};
        // Short waits: a peer that stops talking ends the input quickly.
        Nfc_Init(0, 1000, 1000, 1000, 0, -1, -1, &hooks, FALSE);
        memdisk::Install();
        return true;
    }();
    (void)ready;
    if (size == 0) {
        return 0;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        return 0;
    }
    SendAndHangUp(fds[1], data + 1, size - 1);
    NfcSession *session;
    if (NfcNetSessionFromFd(&session, FALSE, FALSE, fds[0], NULL, NULL, NULL) != 0) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    Nfc_InitSessionDefaults(session);
    if (data[0] & 1) {
        Nfc_SetIsServer(session, FALSE);
        int kind = (data[0] >> 1) % 5;
        if (kind == 4) {
            NfcFssrvrGeometry geometry;
            DiskLibError dlErr;
            NfcFssrvrDDBKeys keys;
            char *value = NULL;
            uint8 sectors[1024];
            uint64 chunkSize = 0;
            BitVector *chunks = NULL;
            if (NfcFssrvr_DiskOpen(session, "d", 4, &geometry, &dlErr) == 0 &&
                NfcFssrvr_GetAllocatedSectorChunks(session, 0, 1, &chunkSize, &chunks) == 0 &&
                NfcFssrvr_DiskIo(session, FALSE, 0, sizeof sectors, sectors, &dlErr) == 0 &&
                NfcFssrvr_DDBGet(session, "k", &value, &dlErr) == 0 &&
                NfcFssrvr_DDBEnum(session, &keys) == 0) {
                NfcFssrvr_FreeDDBKeys(&keys);
                NfcFssrvr_Close(session, &dlErr);
            }
            free(value);
            BitVector_Free(chunks);
        } else if (kind < 3) {
            Nfc_GetFile(session, "remote", "fuzz-get", kind, 0, NULL, NULL, NULL, NULL);
        } else {
            char src[] = "remote-src", dst[] = "dst";
            NfcFileInfo info = {};
            info.srcPath = src;
            info.srcPathLen = sizeof src;
            info.dstPath = dst;
            info.dstPathLen = sizeof dst;
            Nfc_GetFilesInfo(session, 1, &info);
        }
    } else {
        NfcServerLoop(session, NULL, NULL);
    }
    Nfc_FreeSession(session);
    close(fds[1]);
    return 0;
}
