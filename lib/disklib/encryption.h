// Data keys of encrypted disks: the parameters of a new encrypted disk, the in-memory key
// list, the key entries sealed into key safes, and sector I/O through a sector cipher.
#pragma once

#include <sys/uio.h>

#include "aioMgr.h"
#include "diskLib.h"

struct CryptoCipher;
struct KeySafe;
struct KeySafeUserRing;
struct SectorCipher;
struct DiskLibKeyList;

struct DiskLibEncryptionParams {
    uint8 kind;                  // 0: not encrypted
    const CryptoCipher *cipher;  // of new data keys
    KeySafeUserRing *keyRing;    // not owned
    DiskLibKeyList *keyList;     // freed by the path that made it
};

DiskLibEncryptionParams *DiskLib_EncryptionParamsCreate(uint8 kind);
void DiskLib_EncryptionParamsSetKeySafe(DiskLibEncryptionParams *params, KeySafeUserRing *ring);
DiskLibError DiskLib_EncryptionParamsSetCipher(DiskLibEncryptionParams *params,
                                               const char *cipherName);
void DiskLib_EncryptionParamsFree(DiskLibEncryptionParams *params);

// A list of (key ID, sector cipher), newest first; entries hold a reference to their cipher.
DiskLibKeyList *DiskLibKeyListCreate(void);
void DiskLibKeyListAdd(DiskLibKeyList *list, uint32 keyID, SectorCipher *cipher);
// A new reference to the newest entry's cipher with that ID, or NULL.
SectorCipher *DiskLibKeyListFind(DiskLibKeyList *list, uint32 keyID);
void DiskLibKeyListFree(DiskLibKeyList *list);

// Adds the usable key entries of unsealed key-safe data; returns how many were added.
int DiskLibKeyListImport(DiskLibKeyList *list, const uint8 *data, size_t size);
DiskLibError DiskLibKeyListSeal(KeySafeUserRing *ring, DiskLibKeyList *list, KeySafe **keySafe);
DiskLibError DiskLibNewKeySafeFromUserRing(KeySafeUserRing *ring, KeySafe **keySafe);

// AIOMgr_Queue with the file's sectors encrypted under the cipher (NULL: passed through);
// the caller's buffers hold plain data. firstSector numbers the first 512 bytes. Without a
// callback the call waits and returns the whole request's result.
AIOMgrResult DiskLibCryptQueue(SectorCipher *cipher, AIOMgrHandle *handle,
                               const struct iovec *entries, int numEntries, Bool isWrite,
                               uint64 offset, uint64 length, AIOMgrCallback callback, void *data,
                               uint64 firstSector);
