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

// Server side: the whole disk session after an NFC_DISK_OPEN; 0 after a close.
int NfcFssrvrOpen(NfcSession *session, const NfcMessage *openMsg);
int NfcSendNfcError(NfcSession *session, int code, const char *fmt, ...) PRINTF_DECL(3, 4);
int NfcSendDiskLibError(NfcSession *session, DiskLibError err, const char *fmt, ...)
    PRINTF_DECL(3, 4);

// Client side. *dlErr receives the server's disk-library error when it answered with one.
int NfcFssrvr_DiskOpen(NfcSession *session, const char *path, int openFlags,
                       NfcFssrvrGeometry *geometry, DiskLibError *dlErr);
int NfcFssrvr_DiskIo(NfcSession *session, Bool write, uint64 offset, uint32 length,
                     void *buffer, DiskLibError *dlErr);
int NfcFssrvr_Close(NfcSession *session, DiskLibError *dlErr);
int NfcFssrvr_DDBEnum(NfcSession *session, NfcFssrvrDDBKeys *keys);
void NfcFssrvr_FreeDDBKeys(NfcFssrvrDDBKeys *keys);
int NfcFssrvr_DDBGet(NfcSession *session, const char *key, char **value, DiskLibError *dlErr);
int NfcFssrvr_DDBSet(NfcSession *session, const char *key, const char *value,
                     DiskLibError *dlErr);
