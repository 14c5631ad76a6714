// Sector and buffer encryption of virtual disks.
#include "sectorCipher.h"

#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

#include "cryptoHash.h"
#include "cryptoRandom.h"

// The full HMAC-SHA-1 output; the tag is stored untruncated.
#define TAG_SIZE 20
// Holds the 16-byte IV of AES, so those ciphers need no allocation per sector.
#define STACK_IV_MAX 32

namespace {

// In CBC mode the IV is exactly one cipher block, so its size serves as the block size.
size_t BlockSize(SectorCipher *sectorCipher)
{
    return CryptoCipher_GetIVSize(CryptoKey_GetCipher(sectorCipher->key));
}

// SectorCipher_Create takes a key of any type, so each crypt operation tests the type itself
// before it works with blocks.
Bool IsSymmetric(SectorCipher *sectorCipher)
{
    return CryptoCipher_GetType(CryptoKey_GetCipher(sectorCipher->key)) == CRYPTO_CIPHER_SYMMETRIC;
}

// With 16-byte blocks, 100 bytes leave a rest of 4 and need 12 more, while 96 need none. No full
// block is added to aligned data, which works because the decrypting caller supplies the data
// size.
size_t PadSize(size_t dataSize, size_t blockSize)
{
    size_t rest = dataSize % blockSize;
    return rest != 0 ? blockSize - rest : 0;
}

// An IV buffer of one block, on the stack when it is small.
class IVBuffer {
public:
    // The bytes start uninitialised, and data() is NULL when malloc failed, so callers test it
    // before use.
    explicit IVBuffer(size_t size)
        : size_(size), data_(size <= STACK_IV_MAX ? local_ : (uint8 *)malloc(size))
    {
    }
    // Wipes the IV on each return path of the user, early error returns included.
    ~IVBuffer()
    {
        if (data_ != NULL) {
            OPENSSL_cleanse(data_, size_);
        }
        if (data_ != local_) {
            free(data_);
        }
    }
    // A copy would point into the other object's local_ array or free the same heap block twice.
    IVBuffer(const IVBuffer &) = delete;
    IVBuffer &operator=(const IVBuffer &) = delete;

    uint8 *data() { return data_; }

private:
    uint8 local_[STACK_IV_MAX];
    size_t size_;
    uint8 *data_;
};

// HMAC-SHA-1 under the key's own bytes over the tag (little-endian), the cipher text with
// padding and IV, and the extra bytes.
CryptoError ComputeTag(SectorCipher *sectorCipher, uint64 tag, const uint8 *buffer,
                       size_t coveredSize, const uint8 *extra, size_t extraSize,
                       uint8 out[TAG_SIZE])
{
    const CryptoKeyedHash *hmac;
    CryptoError err = CryptoKeyedHash_FromString("HMAC-SHA-1", &hmac);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    uint8 tagBytes[8];
    for (int i = 0; i < 8; i++) {
        // Fixes the byte order whatever the host's: tag 0x0102 becomes 02 01 followed by six
        // zeros.
        tagBytes[i] = (uint8)(tag >> (8 * i));
    }
    struct iovec pieces[3] = {
        {tagBytes, sizeof tagBytes},
        {(void *)buffer, coveredSize},
        {(void *)extra, extraSize},
    };
    const uint8 *keyData;
    size_t keyDataSize;
    CryptoKey_GetKeyData(sectorCipher->key, &keyData, &keyDataSize);
    // With a NULL extra the third piece is left out, so extraSize is then ignored.
    return CryptoKeyedHash_ComputeIov(hmac, keyData, keyDataSize, pieces, extra != NULL ? 3 : 2,
                                      out, TAG_SIZE);
}

}  // namespace

SectorCipher *SectorCipher_Create(CryptoKey *key, const uint8 *ivSeed, size_t ivSeedSize)
{
    SectorCipher *sc = (SectorCipher *)calloc(1, sizeof *sc);
    // malloc(0) may return NULL, which would be taken for a failed allocation; an empty seed
    // therefore still gets one byte.
    uint8 *seed = (uint8 *)malloc(ivSeedSize > 0 ? ivSeedSize : 1);
    // Both allocations are tested together; free accepts NULL, so one branch covers either
    // failing.
    if (sc == NULL || seed == NULL) {
        free(sc);
        free(seed);
        return NULL;
    }
    memcpy(seed, ivSeed, ivSeedSize);
    sc->refCount = 1;
    // The record has its own reference, so the caller still frees the key it passed in.
    sc->key = CryptoKey_Clone(key);
    sc->ivSeed = seed;
    sc->ivSeedSize = ivSeedSize;
    return sc;
}

CryptoError SectorCipher_Generate(const CryptoCipher *cipher, SectorCipher **sectorCipher)
{
    *sectorCipher = NULL;
    if (CryptoCipher_GetType(cipher) != CRYPTO_CIPHER_SYMMETRIC) {
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    CryptoKey *key;
    CryptoError err = CryptoKey_Generate(cipher, &key);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    // One block, so SectorCipher_Crypt uses the whole seed without filling up or cutting.
    size_t seedSize = CryptoCipher_GetIVSize(cipher);
    uint8 *seed = (uint8 *)malloc(seedSize);
    if (seed == NULL) {
        err = CRYPTO_ERROR_NOMEM;
    } else {
        err = CryptoRandom_GetBytes(seed, seedSize);
    }
    // From here errors are carried in err instead of returned, so the seed and the key are
    // released on every path.
    if (err == CRYPTO_ERROR_SUCCESS) {
        *sectorCipher = SectorCipher_Create(key, seed, seedSize);
        if (*sectorCipher == NULL) {
            err = CRYPTO_ERROR_NOMEM;
        }
    }
    if (seed != NULL) {
        OPENSSL_cleanse(seed, seedSize);
        free(seed);
    }
    // Drops the local reference only. After success the new record's own reference keeps the key
    // alive.
    CryptoKey_Free(key);
    return err;
}

void SectorCipher_AddRef(SectorCipher *sectorCipher)
{
    if (sectorCipher != NULL) {
        sectorCipher->refCount++;
    }
}

void SectorCipher_Release(SectorCipher *sectorCipher)
{
    // Only the call that brings the count to zero goes on to destroy the record.
    if (sectorCipher == NULL || --sectorCipher->refCount > 0) {
        return;
    }
    CryptoKey_Free(sectorCipher->key);
    OPENSSL_cleanse(sectorCipher->ivSeed, sectorCipher->ivSeedSize);
    free(sectorCipher->ivSeed);
    free(sectorCipher);
}

CryptoKey *SectorCipher_GetKey(SectorCipher *sectorCipher)
{
    // Borrowed: no reference is added, so the pointer is good only while the caller holds the
    // record.
    return sectorCipher->key;
}

const CryptoCipher *SectorCipher_GetCipher(SectorCipher *sectorCipher)
{
    return CryptoKey_GetCipher(sectorCipher->key);
}

const uint8 *SectorCipher_GetBuffer(SectorCipher *sectorCipher)
{
    // The secret seed itself, not a copy; it is wiped and freed with the last reference.
    return sectorCipher->ivSeed;
}

size_t SectorCipher_GetBufferSize(SectorCipher *sectorCipher)
{
    return sectorCipher->ivSeedSize;
}

size_t SectorCipher_GetEncryptedSize(SectorCipher *sectorCipher, size_t dataSize)
{
    size_t blockSize = BlockSize(sectorCipher);
    // For 100 bytes with AES this is 12 + 16 + 20 = 48; for 96 bytes it is 0 + 16 + 20 = 36.
    return PadSize(dataSize, blockSize) + blockSize + TAG_SIZE;
}

size_t SectorCipher_GetOverhead(SectorCipher *sectorCipher)
{
    // One byte needs the longest padding, a block less one: 15 + 16 + 20 = 51 with AES.
    return SectorCipher_GetEncryptedSize(sectorCipher, 1);
}

CryptoError SectorCipher_Crypt(Bool encrypt, SectorCipher *sectorCipher, uint64 sector,
                               const uint8 *in, uint8 *out)
{
    if (!IsSymmetric(sectorCipher)) {
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    size_t blockSize = BlockSize(sectorCipher);
    IVBuffer iv(blockSize);
    if (iv.data() == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    // The seed, with the sector number XORed big-endian into its first 8 bytes, encrypted.
    memset(iv.data(), 0, blockSize);
    // A seed shorter than a block leaves zeros at the end, and a longer one is cut to the block.
    memcpy(iv.data(), sectorCipher->ivSeed, MIN(sectorCipher->ivSeedSize, blockSize));
    for (size_t i = 0; i < 8 && i < blockSize; i++) {
        // The most significant byte goes first: sector 0x0102 changes byte 6 by 01 and byte 7 by
        // 02.
        iv.data()[i] ^= (uint8)(sector >> (8 * (7 - i)));
    }
    // Without this step the IVs of neighbouring sectors would differ in a predictable way. The
    // result depends only on key, seed and sector, so it is recomputed for decryption and never
    // stored.
    CryptoError err = CryptoKey_ECBEncrypt(sectorCipher->key, iv.data(), iv.data(), blockSize);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    return encrypt ? CryptoKey_CBCEncrypt(sectorCipher->key, iv.data(), blockSize, in, out,
                                          SECTOR_CIPHER_SECTOR_SIZE)
                   : CryptoKey_CBCDecrypt(sectorCipher->key, iv.data(), blockSize, in, out,
                                          SECTOR_CIPHER_SECTOR_SIZE);
}

CryptoError SectorCipher_EncryptBuffer(SectorCipher *sectorCipher, uint64 tag, uint8 *buffer,
                                       size_t dataSize, size_t overhead, const uint8 *extra,
                                       size_t extraSize)
{
    if (!IsSymmetric(sectorCipher)) {
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    // The size must match exactly, not merely be large enough, because the positions of IV and tag
    // are derived from dataSize.
    if (overhead != SectorCipher_GetEncryptedSize(sectorCipher, dataSize)) {
        return CRYPTO_ERROR_BAD_BUFFER_SIZE;
    }
    size_t blockSize = BlockSize(sectorCipher);
    size_t paddedSize = dataSize + PadSize(dataSize, blockSize);
    uint8 *storedIV = buffer + paddedSize;
    // Decryption checks that these bytes are zero, so they must be cleared before encrypting.
    memset(buffer + dataSize, 0, paddedSize - dataSize);
    CryptoError err = CryptoRandom_GetBytes(storedIV, blockSize);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    IVBuffer iv(blockSize);
    if (iv.data() == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    // CBC runs on a copy, so the stored IV stays as generated whatever the call does to its
    // argument; the tag and later decryption depend on it.
    memcpy(iv.data(), storedIV, blockSize);
    err = CryptoKey_CBCEncrypt(sectorCipher->key, iv.data(), blockSize, buffer, buffer, paddedSize);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    // The tag is computed last because it covers the cipher text and the IV. An error here comes
    // after the plain data has been overwritten.
    return ComputeTag(sectorCipher, tag, buffer, paddedSize + blockSize, extra, extraSize,
                      storedIV + blockSize);
}

CryptoError SectorCipher_DecryptBuffer(SectorCipher *sectorCipher, uint64 tag, uint8 *buffer,
                                       size_t dataSize, size_t overhead, const uint8 *extra,
                                       size_t extraSize)
{
    if (!IsSymmetric(sectorCipher)) {
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    if (overhead != SectorCipher_GetEncryptedSize(sectorCipher, dataSize)) {
        return CRYPTO_ERROR_BAD_BUFFER_SIZE;
    }
    size_t blockSize = BlockSize(sectorCipher);
    size_t paddedSize = dataSize + PadSize(dataSize, blockSize);
    const uint8 *storedIV = buffer + paddedSize;
    uint8 expected[TAG_SIZE];
    CryptoError err =
        ComputeTag(sectorCipher, tag, buffer, paddedSize + blockSize, extra, extraSize, expected);
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
    // show how much of a tag matched.
    if (err == CRYPTO_ERROR_SUCCESS &&
        CRYPTO_memcmp(expected, storedIV + blockSize, TAG_SIZE) != 0) {
        err = CRYPTO_ERROR_OPERATION_FAILED;
    }
    // Wiped on failure too, so the correct tag of a refused buffer does not stay on the stack.
    OPENSSL_cleanse(expected, sizeof expected);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    IVBuffer iv(blockSize);
    if (iv.data() == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    memcpy(iv.data(), storedIV, blockSize);
    err = CryptoKey_CBCDecrypt(sectorCipher->key, iv.data(), blockSize, buffer, buffer, paddedSize);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    // The tag does not cover dataSize. If 100 bytes were encrypted and 97 is passed, both pad to
    // 112 and the tag matches, but bytes 97 to 99 now count as padding and are refused unless they
    // are zero.
    for (size_t i = dataSize; i < paddedSize; i++) {
        if (buffer[i] != 0) {
            OPENSSL_cleanse(buffer, paddedSize);
            return CRYPTO_ERROR_OPERATION_FAILED;
        }
    }
    return CRYPTO_ERROR_SUCCESS;
}
