// Remote sector access to one disk served inside a session: the client opens a disk on the
// server, reads and writes byte ranges and its database entries, and closes it.
#pragma once

#include "nfc.h"

typedef struct NfcFssrvrGeometry {
    uint64 capacity;  // bytes
    int32 sectorSize;
    int32 cylinders;
    int32 heads;
    int32 sectors;
} NfcFssrvrGeometry;

typedef struct NfcFssrvrDDBKeys {
    int count;
    char **keys;
} NfcFssrvrDDBKeys;

// Largest byte range one disk request may carry.
#define NFC_FSSRVR_MAX_IO 0x1000000
#define NFC_FSSRVR_MAX_DDB 65536

// Many byte ranges in one request, optionally deflated.
typedef struct NfcFssrvrRequest NfcFssrvrRequest;
NfcFssrvrRequest *NfcFssrvr_NewMultiRequest(Bool write, Bool compress);
Bool NfcFssrvr_AddRead(NfcFssrvrRequest *request, uint64 offset, uint32 length);
Bool NfcFssrvr_AddWrite(NfcFssrvrRequest *request, uint64 offset, uint32 length, const void *data);
int NfcFssrvr_ExecuteMultiRequest(NfcFssrvrRequest *request, NfcSession *session,
                                  DiskLibError *dlErr);
// The entries in request order; for reads also a pointer to their data (owned by request).
Bool NfcFssrvr_GetNextResult(NfcFssrvrRequest *request, uint64 *offset, uint32 *length,
                             const uint8 **data);
void NfcFssrvr_FreeMultiRequest(NfcFssrvrRequest *request);

// The transport directly, without the session's rate limit: 0, or 3.
int NfcFssrvrSend(NfcSession *session, const void *bytes, size_t length);
// Exactly length bytes, each wait at most timeoutMs, without pings: 0, the transport's code
// (9 on a time-out with nothing received), or 3 when only part of it came.
int NfcFssrvrRecv(NfcSession *session, void *buffer, size_t length, int timeoutMs);

// One-call zlib deflate (level 1) and inflate; the complete stream must fit the capacity.
Bool NfcFssrvrCompress(const uint8 *in, size_t len, uint8 *out, size_t capacity, size_t *outLen);
Bool NfcFssrvrDecompress(const uint8 *in, size_t len, uint8 *out, size_t capacity, size_t *outLen);

// Server side: the whole disk session after an NFC_DISK_OPEN; 0 after a close.
int NfcFssrvrOpen(NfcSession *session, const NfcMessage *openMsg);
int NfcSendNfcError(NfcSession *session, int code, const char *fmt, ...) PRINTF_DECL(3, 4);
int NfcSendDiskLibError(NfcSession *session, DiskLibError err, const char *fmt, ...)
    PRINTF_DECL(3, 4);

// Client side. *dlErr receives the server's disk-library error when it answered with one.
int NfcFssrvr_DiskOpen(NfcSession *session, const char *path, int openFlags,
                       NfcFssrvrGeometry *geometry, DiskLibError *dlErr);
int NfcFssrvr_DiskIo(NfcSession *session, Bool write, uint64 offset, uint32 length, void *buffer,
                     DiskLibError *dlErr);
int NfcFssrvr_Close(NfcSession *session, DiskLibError *dlErr);
int NfcFssrvr_DDBEnum(NfcSession *session, NfcFssrvrDDBKeys *keys);
void NfcFssrvr_FreeDDBKeys(NfcFssrvrDDBKeys *keys);
int NfcFssrvr_DDBGet(NfcSession *session, const char *key, char **value, DiskLibError *dlErr);
int NfcFssrvr_DDBSet(NfcSession *session, const char *key, const char *value, DiskLibError *dlErr);
// Asks the server which chunks of the disk are allocated; the two values pass through as the
// caller gives them. *chunks (free with BitVector_Free) holds one bit per chunk.
struct BitVector;
int NfcFssrvr_GetAllocatedSectorChunks(NfcSession *session, uint32 first, uint32 second,
                                       uint64 *chunkSize, struct BitVector **chunks);
