// Disk encryption with a symmetric key and a secret IV seed.
//
// Whole 512-byte sectors are encrypted in place of the plain ones with CBC under an IV made
// from the sector number. Variable-size buffers get a random IV, zero padding and an
// HMAC-SHA-1 tag that binds them to a caller's tag and extra bytes; the buffer holds
// the data followed by SectorCipher_GetEncryptedSize(dataSize) bytes:
//   cipher text (data + pad) | IV (block size) | HMAC-SHA-1 (20)
//
// The reference count is not atomic: owners serialise AddRef and Release. Crypt and the
// buffer operations only read the record and may run concurrently.
#pragma once

#include "crypto.h"

#define SECTOR_CIPHER_SECTOR_SIZE 512

struct SectorCipher {
    int32 refCount;
    CryptoKey *key;
    uint8 *ivSeed;
    size_t ivSeedSize;
};

// A new record holding a reference to the key and a copy of the seed; NULL on allocation
// failure.
SectorCipher *SectorCipher_Create(CryptoKey *key, const uint8 *ivSeed, size_t ivSeedSize);
// A fresh key of the symmetric cipher and a seed of one block of random bytes.
CryptoError SectorCipher_Generate(const CryptoCipher *cipher, SectorCipher **sectorCipher);
void SectorCipher_AddRef(SectorCipher *sectorCipher);
void SectorCipher_Release(SectorCipher *sectorCipher);

CryptoKey *SectorCipher_GetKey(SectorCipher *sectorCipher);
const CryptoCipher *SectorCipher_GetCipher(SectorCipher *sectorCipher);
const uint8 *SectorCipher_GetBuffer(SectorCipher *sectorCipher);
size_t SectorCipher_GetBufferSize(SectorCipher *sectorCipher);

// The bytes SectorCipher_EncryptBuffer adds to dataSize bytes: padding, IV and tag.
size_t SectorCipher_GetEncryptedSize(SectorCipher *sectorCipher, size_t dataSize);
// The largest such addition for any size.
size_t SectorCipher_GetOverhead(SectorCipher *sectorCipher);

// One sector from in to out (which may be the same).
CryptoError SectorCipher_Crypt(Bool encrypt, SectorCipher *sectorCipher, uint64 sector,
                               const uint8 *in, uint8 *out);

// In place over dataSize + overhead bytes, overhead being
// SectorCipher_GetEncryptedSize(dataSize). extra may be NULL.
CryptoError SectorCipher_EncryptBuffer(SectorCipher *sectorCipher, uint64 tag, uint8 *buffer,
                                       size_t dataSize, size_t overhead, const uint8 *extra,
                                       size_t extraSize);
// Checks the tag before anything is decrypted; a buffer whose padding is damaged is zeroed.
CryptoError SectorCipher_DecryptBuffer(SectorCipher *sectorCipher, uint64 tag, uint8 *buffer,
                                       size_t dataSize, size_t overhead, const uint8 *extra,
                                       size_t extraSize);
