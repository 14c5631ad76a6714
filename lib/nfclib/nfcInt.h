// Shared inside the transfer library: the transport table and the file layer's internals.
#pragma once

#include "nfc.h"
#include "nfcFile.h"
#include "vm_assert.h"

typedef struct NfcNetOps {
    int (*createListener)(NfcConnectParams *params, void **handle);
    int (*waitForAccept)(NfcConnectParams *params, void *handle, volatile const uint8 *terminate,
                         int timeoutMs);
    int (*connect)(NfcConnectParams *params, void **handle);
    ssize_t (*write)(void *handle, const void *bytes, size_t length);
    int (*read)(void *handle, void *buffer, size_t length, int timeoutMs, size_t *got);
    void (*close)(void *handle);
    const char *(*errorText)(void *handle);
    int (*getSockFd)(void *handle);
} NfcNetOps;

const NfcNetOps *NfcNetGetOps(int transport);
// The transport's text for its last failure ("Socket not open" without a transport).
const char *NfcNetErrorText(NfcSession *session);
// Wraps a connected descriptor as a TCP handle.
void *NfcNetTcpHandleFromFd(int fd);
// Counts bytes moved outside the network into the session's rate window, waiting while the
// session runs above its rate limit.
void NfcNetThrottle(NfcSession *session, size_t bytes);

// The caller's terminate flag, which another thread may set: read atomically.
static inline bool NfcTerminateRequested(volatile const uint8 *flag)
{
    return flag != NULL && __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0;
}

// Little-endian fields of byte buffers.
static inline void NfcPutLE32(uint8 *p, uint32 v)
{
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8)(v >> (8 * i));
    }
}
static inline uint32 NfcGetLE32(const uint8 *p)
{
    return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 | (uint32)p[3] << 24;
}
static inline void NfcPutLE64(uint8 *p, uint64 v)
{
    NfcPutLE32(p, (uint32)v);
    NfcPutLE32(p + 4, (uint32)(v >> 32));
}
static inline uint64 NfcGetLE64(const uint8 *p)
{
    return NfcGetLE32(p) | (uint64)NfcGetLE32(p + 4) << 32;
}
