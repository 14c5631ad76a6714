// A session's peer from arbitrary bytes: the first byte picks the side. The server loop
// reads requests (puts, gets, deletes, data blocks, anything) with every path translated to
// files of the run's folder; the client fetches a file, asks about one, or runs every
// file-system-server call in turn (from a call the first byte picks) and reads the server's
// replies.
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

// Multi-range requests: plain and deflated reads of 0, 2 and 3 ranges (the first one empty),
// then a write of two. A read that succeeds must hold every range it asked for.
int MultiRangeCall(NfcSession *session, int variant)
{
    static const int kRanges[] = {0, 2, 3, 2};
    static const uint8 bytes[512] = {1, 2, 3};
    bool write = variant == 6;
    NfcFssrvrRequest *request = NfcFssrvr_NewMultiRequest(write, variant % 2);
    for (int i = 0; i < kRanges[variant / 2]; i++) {
        if (write) {
            NfcFssrvr_AddWrite(request, 512 * i, sizeof bytes, bytes);
        } else {
            NfcFssrvr_AddRead(request, 512 * i, 100 * i);
        }
    }
    DiskLibError dlErr;
    int code = NfcFssrvr_ExecuteMultiRequest(request, session, &dlErr);
    if (code == NFC_SUCCESS) {
        uint64 offset;
        uint32 length;
        const uint8 *result = NULL;  // left as it is for writes
        volatile uint8 sink = 0;
        while (NfcFssrvr_GetNextResult(request, &offset, &length, &result)) {
            if (!write && length > 0 && result == NULL) {
                abort();  // fewer bytes than requested, reported as success
            }
            if (result != NULL && length > 0) {
                sink = sink + result[0] + result[length - 1];
            }
        }
    }
    NfcFssrvr_FreeMultiRequest(request);
    return code;
}

// One file-system-server call each, reading its reply from the peer.
int FssrvrCall(NfcSession *session, int call)
{
    DiskLibError dlErr;
    switch (call) {
        case 0: {
            NfcFssrvrGeometry geometry;
            return NfcFssrvr_DiskOpen(session, "d", 4, &geometry, &dlErr);
        }
        case 1: {
            uint64 chunkSize = 0;
            BitVector *chunks = NULL;
            int code = NfcFssrvr_GetAllocatedSectorChunks(session, 0, 1, &chunkSize, &chunks);
            BitVector_Free(chunks);
            return code;
        }
        case 2:
        case 3: {
            uint8 sectors[1024] = {};
            return NfcFssrvr_DiskIo(session, call == 3, 0, sizeof sectors, sectors, &dlErr);
        }
        case 4: {
            char *value = NULL;
            int code = NfcFssrvr_DDBGet(session, "k", &value, &dlErr);
            free(value);
            return code;
        }
        case 5:
            return NfcFssrvr_DDBSet(session, "k", "v", &dlErr);
        case 6: {
            NfcFssrvrDDBKeys keys = {};
            int code = NfcFssrvr_DDBEnum(session, &keys);
            if (code == NFC_SUCCESS) {
                NfcFssrvr_FreeDDBKeys(&keys);
            }
            return code;
        }
        default:
            return MultiRangeCall(session, call - 7);
    }
}

// Every error the library meets is recorded in the session, an error reply's too: a call that
// records one must fail.
void CheckedFssrvrCall(NfcSession *session, int call)
{
    NfcSetError(session, NFC_SUCCESS, NULL, NULL);
    std::string before = Nfc_GetErrorString(session);
    if (FssrvrCall(session, call) == NFC_SUCCESS && before != Nfc_GetErrorString(session)) {
        abort();  // an error (an error reply's, say) reported as success
    }
}

const int kFssrvrCalls = 14;

void FssrvrCalls(NfcSession *session, int first)
{
    for (int i = 0; i < kFssrvrCalls; i++) {
        CheckedFssrvrCall(session, (first + i) % kFssrvrCalls);
    }
    DiskLibError dlErr;
    NfcFssrvr_Close(session, &dlErr);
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
            // The rest of the first byte picks the call the file-system-server session
            // starts at; every call follows in turn, whatever the one before returned.
            FssrvrCalls(session, (data[0] >> 1) / 5);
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
