// Block modes over a cipher's one-block operations, and encryption with a MAC.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include "cryptoHash.h"
#include "cryptoInt.h"
#include "cryptoRandom.h"
#include "log.h"

// Implements ECB, CBC and CTR over the function pointers of a key's cipher, and adds authenticated
// encryption on top of CBC. CBC and CTR hand the work to the cipher's own routine when it has one,
// and otherwise build the mode from its one-block operations. The cipher's ivSize serves as the
// block size throughout. EncryptWithMAC and DecryptWithMAC use a symmetric key directly; with a
// public-key cipher they carry a one-time AES-128 key, wrapped by the public key, in front of the
// data. Sealed data is laid out as IV, padded ciphertext, MAC, and both directions must agree on
// that layout.
#define LOCAL_BLOCK_MAX 32
// Room for two blocks side by side, the counter and the key stream made from it, so blocks of up
// to 32 bytes need no heap memory in CTR mode.
#define LOCAL_CTR_AREA 64

static Bool IsSymmetric(CryptoKey *key)
{
    return key->cipher->type == CRYPTO_CIPHER_SYMMETRIC;
}

static void XorBytes(uint8 *dst, const uint8 *a, const uint8 *b, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        dst[i] = a[i] ^ b[i];
    }
}

// Handles exactly one block per call: with a 16-byte block, 32 bytes are refused just as 15 are.
// Zero bytes succeed without calling the cipher.
CryptoError CryptoKey_ECBEncrypt(CryptoKey *key, const uint8 *plainText, uint8 *cipherText,
                                 size_t textSize)
{
    if (!IsSymmetric(key) || key->cipher->ECBEncrypt == NULL) {
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    if (textSize == 0) {
        return CRYPTO_ERROR_SUCCESS;
    }
    if (textSize != key->cipher->ivSize) {
        return CRYPTO_ERROR_BAD_BUFFER_SIZE;
    }
    key->cipher->ECBEncrypt(key, plainText, cipherText);
    return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoKey_ECBDecrypt(CryptoKey *key, const uint8 *cipherText, uint8 *plainText,
                                 size_t textSize)
{
    if (!IsSymmetric(key) || key->cipher->ECBDecrypt == NULL) {
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    if (textSize == 0) {
        return CRYPTO_ERROR_SUCCESS;
    }
    if (textSize != key->cipher->ivSize) {
        return CRYPTO_ERROR_BAD_BUFFER_SIZE;
    }
    key->cipher->ECBDecrypt(key, cipherText, plainText);
    return CRYPTO_ERROR_SUCCESS;
}

// The size checks shared by CBC encryption and decryption; on failure the output is zeroed.
static CryptoError CheckCBCArgs(const char *func, CryptoKey *key, size_t ivSize, uint8 *output,
                                size_t textSize)
{
    // An unsuitable key is tested first because its ivSize need not be a usable block size, and
    // the remainder below divides by it.
    CryptoError err = CRYPTO_ERROR_SUCCESS;
    if (!IsSymmetric(key) || key->cipher->ECBEncrypt == NULL) {
        err = CRYPTO_ERROR_INVALID_OPERATION;
    } else {
        size_t blockSize = key->cipher->ivSize;
        // The IV is checked even when there is no text, so a wrong IV size is reported for empty
        // input too.
        if (ivSize != blockSize) {
            Log("%s: wrong IV size (expected %u bytes, got %u)\n", func, (unsigned)blockSize,
                (unsigned)ivSize);
            err = CRYPTO_ERROR_BAD_BUFFER_SIZE;
        } else if (textSize % blockSize != 0) {
            Log("%s: text size (%u bytes) not a multiple of block size (%u bytes)\n", func,
                (unsigned)textSize, (unsigned)blockSize);
            err = CRYPTO_ERROR_BAD_BUFFER_SIZE;
        }
    }
    // Callers that ignore the result then find zeros and not old buffer contents. The output must
    // therefore have room for textSize bytes even when the arguments are refused.
    if (err != CRYPTO_ERROR_SUCCESS && output != NULL) {
        memset(output, 0, textSize);
    }
    return err;
}

// Encrypts whole blocks without padding and leaves the last cipher block in iv, so a later call
// with the same iv continues the chain. SymmetricEncryptWithMAC depends on this when it encrypts a
// message in two calls.
CryptoError CryptoKey_CBCEncrypt(CryptoKey *key, uint8 *iv, size_t ivSize, const uint8 *plainText,
                                 uint8 *cipherText, size_t textSize)
{
    CryptoError err = CheckCBCArgs(__func__, key, ivSize, cipherText, textSize);
    if (err != CRYPTO_ERROR_SUCCESS || textSize == 0) {
        return err;
    }
    const CryptoCipher *cipher = key->cipher;
    size_t blockSize = cipher->ivSize;
    if (cipher->CBCEncrypt != NULL) {
        // The cipher's routine takes a count of blocks, not bytes: 48 bytes with a 16-byte block
        // are passed as 3. It has to advance iv as the loop below does, or chained calls would
        // give different ciphertext.
        err = cipher->CBCEncrypt(key, plainText, cipherText, iv, textSize / blockSize);
        if (err != CRYPTO_ERROR_SUCCESS) {
            memset(cipherText, 0, textSize);
        }
        return err;
    }
    const uint8 *prev = iv;
    for (size_t off = 0; off < textSize; off += blockSize) {
        // The XOR result is written to the output block and encrypted there, so no scratch block
        // is needed. As prev points at the previous output block, blocks must be produced in
        // ascending order.
        XorBytes(cipherText + off, plainText + off, prev, blockSize);
        cipher->ECBEncrypt(key, cipherText + off, cipherText + off);
        prev = cipherText + off;
    }
    // Done after the loop because prev refers to iv itself during the first block.
    memcpy(iv, prev, blockSize);
    return CRYPTO_ERROR_SUCCESS;
}

// Reverses CBCEncrypt, and likewise leaves the last cipher block in iv for a following call.
// Padding is not looked at here; SymmetricDecryptWithMAC removes it.
CryptoError CryptoKey_CBCDecrypt(CryptoKey *key, uint8 *iv, size_t ivSize, const uint8 *cipherText,
                                 uint8 *plainText, size_t textSize)
{
    CryptoError err = CheckCBCArgs(__func__, key, ivSize, plainText, textSize);
    // CheckCBCArgs tests for ECBEncrypt only, so the operation needed in this direction is tested
    // separately.
    if (err == CRYPTO_ERROR_SUCCESS && key->cipher->ECBDecrypt == NULL) {
        err = CRYPTO_ERROR_INVALID_OPERATION;
    }
    if (err != CRYPTO_ERROR_SUCCESS || textSize == 0) {
        return err;
    }
    const CryptoCipher *cipher = key->cipher;
    size_t blockSize = cipher->ivSize;
    if (cipher->CBCDecrypt != NULL) {
        err = cipher->CBCDecrypt(key, cipherText, plainText, iv, textSize / blockSize);
        if (err != CRYPTO_ERROR_SUCCESS) {
            memset(plainText, 0, textSize);
        }
        return err;
    }

    // Each cipher block is saved before it is decrypted, so that the work may be in place.
    uint8 localArea[2 * LOCAL_BLOCK_MAX];
    // Holds two blocks, the previous cipher block and a copy of the current one. Blocks larger
    // than LOCAL_BLOCK_MAX get a heap buffer instead.
    uint8 *area = localArea;
    if (blockSize > LOCAL_BLOCK_MAX) {
        area = (uint8 *)malloc(2 * blockSize);
        if (area == NULL) {
            memset(plainText, 0, textSize);
            return CRYPTO_ERROR_NOMEM;
        }
    }
    uint8 *prev = area;
    uint8 *saved = area + blockSize;
    memcpy(prev, iv, blockSize);
    for (size_t off = 0; off < textSize; off += blockSize) {
        memcpy(saved, cipherText + off, blockSize);
        cipher->ECBDecrypt(key, cipherText + off, plainText + off);
        XorBytes(plainText + off, plainText + off, prev, blockSize);
        // Swapping the pointers makes the saved cipher block the next prev without copying. With
        // blocks C0 and C1, prev is the IV while C0 is decrypted, then C0 while C1 is, and ends as
        // C1.
        uint8 *t = prev;
        prev = saved;
        saved = t;
    }
    // Taken from the saved copy, since an in-place call has already overwritten the last cipher
    // block with plaintext.
    memcpy(iv, prev, blockSize);
    OPENSSL_cleanse(area, 2 * blockSize);
    if (area != localArea) {
        free(area);
    }
    return CRYPTO_ERROR_SUCCESS;
}

// Writes the block index little-endian into the first 8 bytes and zeros the rest, so the block
// must be at least 8 bytes long. Index 258 gives 2, 1, 0, 0 and so on.
static void CounterSet(uint8 *counter, size_t blockSize, uint64 index)
{
    memset(counter, 0, blockSize);
    for (int i = 0; i < 8; i++) {
        counter[i] = (uint8)(index >> (8 * i));
    }
}

// Little-endian increment over the first 8 bytes only.
static void CounterIncrement(uint8 *counter)
{
    // The carry moves on only while a byte wraps to zero: 255, 0 becomes 0, 1 and the loop stops
    // at the second byte. If all 8 bytes wrap, the counter restarts at zero.
    for (int i = 0; i < 8 && ++counter[i] == 0; i++) {
    }
}

// XORs the text with a key stream whose position is set by byteOffset, so any part of a longer
// text can be processed alone. The stream depends on nothing but the key and the offset: two
// different texts under one key must not share a range of offsets. Text of any length is accepted
// and no padding is added.
CryptoError CryptoKey_CTREncrypt(CryptoKey *key, uint64 byteOffset, const uint8 *plainText,
                                 uint8 *cipherText, size_t textSize)
{
    if (!IsSymmetric(key) || key->cipher->ECBEncrypt == NULL) {
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    const CryptoCipher *cipher = key->cipher;
    if (cipher->CTRCrypt != NULL) {
        return cipher->CTRCrypt(key, byteOffset, plainText, cipherText, textSize);
    }
    size_t blockSize = cipher->ivSize;
    uint8 localArea[LOCAL_CTR_AREA];
    uint8 *area = localArea;
    if (2 * blockSize > LOCAL_CTR_AREA) {
        area = (uint8 *)malloc(2 * blockSize);
        if (area == NULL) {
            return CRYPTO_ERROR_NOMEM;
        }
    }
    uint8 *counter = area;
    uint8 *stream = area + blockSize;
    CounterSet(counter, blockSize, byteOffset / blockSize);

    size_t done = 0;
    // Bytes of the first key-stream block that lie before byteOffset. With 16-byte blocks, offset
    // 20 and 30 bytes of text, the counter starts at 1 and 4 stream bytes are skipped; the pieces
    // are then 12, 16 and 2 bytes.
    size_t skip = byteOffset % blockSize;
    if (skip != 0) {
        // The text may end inside this first block, in which case the loop below does not run.
        size_t n = MIN(textSize, blockSize - skip);
        cipher->ECBEncrypt(key, counter, stream);
        XorBytes(cipherText, plainText, stream + skip, n);
        CounterIncrement(counter);
        done = n;
    }
    while (done < textSize) {
        size_t n = MIN(textSize - done, blockSize);
        cipher->ECBEncrypt(key, counter, stream);
        XorBytes(cipherText + done, plainText + done, stream, n);
        CounterIncrement(counter);
        done += n;
    }
    // The area still holds key stream, which would reveal the text it was combined with.
    OPENSSL_cleanse(area, 2 * blockSize);
    if (area != localArea) {
        free(area);
    }
    return CRYPTO_ERROR_SUCCESS;
}

// XOR with the same key stream undoes itself, so decryption is the same operation with the same
// byteOffset.
CryptoError CryptoKey_CTRDecrypt(CryptoKey *key, uint64 byteOffset, const uint8 *cipherText,
                                 uint8 *plainText, size_t textSize)
{
    return CryptoKey_CTREncrypt(key, byteOffset, cipherText, plainText, textSize);
}

// Rounds up to a block multiple and adds a full block when size already is one, so there are
// always 1 to blockSize padding bytes. With 16-byte blocks, 20 gives 32 and 32 gives 48. Near
// SIZE_MAX the sum wraps to a small result, which SymmetricEncryptWithMAC detects.
size_t GetPaddedSize(CryptoKey *key, size_t size)
{
    size_t blockSize = key->cipher->ivSize;
    return blockSize * ((size + blockSize) / blockSize);
}

// Produces IV, padded ciphertext and MAC in one new buffer that passes to the caller on success.
// For 20 bytes of text, a 16-byte block and a 20-byte MAC, wholeSize is 16, paddedSize 32 and the
// total 68.
static CryptoError SymmetricEncryptWithMAC(CryptoKey *key, const CryptoKeyedHash *keyedHash,
                                           const uint8 *plainText, size_t plainTextSize,
                                           uint8 **output, size_t *outputSize)
{
    size_t blockSize = key->cipher->ivSize;
    size_t macSize = CryptoKeyedHash_GetOutputSize(keyedHash);
    size_t paddedSize = GetPaddedSize(key, plainTextSize);
    size_t wholeSize = plainTextSize - plainTextSize % blockSize;
    size_t total = blockSize + paddedSize + macSize;
    // The first test keeps the two stack blocks large enough, and also keeps the padding length
    // within one byte; the second catches a padded size that wrapped around.
    if (blockSize > LOCAL_BLOCK_MAX || paddedSize < plainTextSize) {
        return CRYPTO_ERROR_BAD_BUFFER_SIZE;
    }
    uint8 *out = (uint8 *)malloc(total);
    if (out == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    uint8 iv[LOCAL_BLOCK_MAX];
    uint8 lastBlock[LOCAL_BLOCK_MAX];
    CryptoError err = CryptoRandom_GetBytes(out, blockSize);
    if (err == CRYPTO_ERROR_SUCCESS) {
        // CBCEncrypt overwrites the IV it is given, so it works on a copy and the one in the
        // output stays as the receiver needs it.
        memcpy(iv, out, blockSize);
        // Encrypts the whole blocks straight from the caller's buffer. For text shorter than a
        // block wholeSize is 0, and the call leaves iv unchanged for the last block.
        err = CryptoKey_CBCEncrypt(key, iv, blockSize, plainText, out + blockSize, wholeSize);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        size_t rest = plainTextSize - wholeSize;
        uint8 pad = (uint8)(paddedSize - plainTextSize);
        if (rest > 0) {
            memcpy(lastBlock, plainText + wholeSize, rest);
        }
        // Each padding byte holds the padding length: 4 remaining bytes in a 16-byte block are
        // followed by 12 bytes of value 12. When nothing remains, the block is padding alone.
        memset(lastBlock + rest, pad, blockSize - rest);
        err = CryptoKey_CBCEncrypt(key, iv, blockSize, lastBlock, out + blockSize + wholeSize,
                                   blockSize);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        // The MAC covers the plaintext without its padding and is keyed with the cipher key's own
        // bytes. SymmetricDecryptWithMAC must compute it over the same bytes, hence only after the
        // padding is removed.
        err = CryptoKeyedHash_Compute(keyedHash, key->keyData, key->keyDataSize, plainText,
                                      plainTextSize, out + blockSize + paddedSize, macSize);
    }
    OPENSSL_cleanse(iv, sizeof iv);
    OPENSSL_cleanse(lastBlock, sizeof lastBlock);
    if (err != CRYPTO_ERROR_SUCCESS) {
        Crypto_Free(out, total);
        return err;
    }
    *output = out;
    *outputSize = total;
    return CRYPTO_ERROR_SUCCESS;
}

// The padding length of a decrypted buffer, or 0 when the padding is malformed; examines
// the same bytes whatever the padding holds.
static size_t CheckPadding(const uint8 *plain, size_t size, size_t blockSize)
{
    uint8 pad = plain[size - 1];
    uint8 bad = (uint8)(pad == 0) | (uint8)(pad > blockSize);
    // Differences are collected in bad and do not end the loop. For a last byte of 12 in a 16-byte
    // block, the last 12 bytes must equal 12, while inPad is 0 for the other 4 and masks them out.
    for (size_t i = 1; i <= blockSize; i++) {
        uint8 inPad = (uint8)(i <= pad);
        bad |= inPad & (uint8)(plain[size - i] != pad);
    }
    return bad ? 0 : pad;
}

static CryptoError SymmetricDecryptWithMAC(CryptoKey *key, const CryptoKeyedHash *keyedHash,
                                           const uint8 *input, size_t inputSize, uint8 **plainText,
                                           size_t *plainTextSize)
{
    size_t blockSize = key->cipher->ivSize;
    size_t macSize = CryptoKeyedHash_GetOutputSize(keyedHash);
    if (blockSize > LOCAL_BLOCK_MAX) {
        return CRYPTO_ERROR_BAD_BUFFER_SIZE;
    }
    // The smallest valid input is an IV, one cipher block and the MAC, since padding makes even an
    // empty text one block long. With a 16-byte block and a 20-byte MAC that is 52 bytes. The
    // subtraction below relies on this check.
    if (inputSize < macSize + 2 * blockSize) {
        Log("SymmetricDecryptWithMAC: inputSize (%u bytes) less than minimum (%u bytes)\n",
            (unsigned)inputSize, (unsigned)(macSize + 2 * blockSize));
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    size_t cipherSize = inputSize - blockSize - macSize;
    if (cipherSize % blockSize != 0) {
        Log("DecryptWithPadding: ciphertext (%u bytes) not a multiple of block size (%u bytes)\n",
            (unsigned)cipherSize, (unsigned)blockSize);
        return CRYPTO_ERROR_BAD_BUFFER_SIZE;
    }
    uint8 *plain = (uint8 *)malloc(cipherSize);
    if (plain == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    uint8 iv[LOCAL_BLOCK_MAX];
    // The input is read-only and CBCDecrypt advances the IV, so it gets a copy.
    memcpy(iv, input, blockSize);
    CryptoError err =
        CryptoKey_CBCDecrypt(key, iv, blockSize, input + blockSize, plain, cipherSize);
    OPENSSL_cleanse(iv, sizeof iv);

    // Padding and MAC failures give one result, and the MAC is computed and compared in
    // constant time in both cases, so that neither can be told from the other.
    size_t size = 0;
    if (err == CRYPTO_ERROR_SUCCESS) {
        size_t pad = CheckPadding(plain, cipherSize, blockSize);
        // Malformed padding is treated as a full block, so that there is a length to compute the
        // MAC over. With 32 decrypted bytes, a padding of 12 leaves 20, and malformed padding
        // leaves 16.
        size = cipherSize - (pad != 0 ? pad : blockSize);
        OPENSSL_cleanse(plain + size, cipherSize - size);
        uint8 mac[EVP_MAX_MD_SIZE];
        // The tag is built in a stack buffer, so a MAC longer than the largest digest OpenSSL
        // defines is refused before anything is written.
        err = macSize <= sizeof mac
                  ? CryptoKeyedHash_Compute(keyedHash, key->keyData, key->keyDataSize, plain, size,
                                            mac, macSize)
                  : CRYPTO_ERROR_BAD_BUFFER_SIZE;
        if (err == CRYPTO_ERROR_SUCCESS) {
            Bool macOk = CRYPTO_memcmp(mac, input + blockSize + cipherSize, macSize) == 0;
            if (pad == 0) {
                err = CRYPTO_ERROR_OPERATION_FAILED;
            } else if (!macOk) {
                Log("SymmetricDecryptWithMAC: MAC verification failed\n");
                err = CRYPTO_ERROR_OPERATION_FAILED;
            }
        }
        OPENSSL_cleanse(mac, sizeof mac);
    }
    if (err != CRYPTO_ERROR_SUCCESS) {
        Crypto_Free(plain, cipherSize);
        return err;
    }
    *plainText = plain;
    *plainTextSize = size;
    return CRYPTO_ERROR_SUCCESS;
}

static void ClearOutputs(uint8 **output, size_t *outputSize)
{
    *output = NULL;
    *outputSize = 0;
}

// Encrypts directly under a symmetric key. For a public-key cipher it generates an AES-128 key for
// this one message, wraps it with the public key, and puts the wrapped key before the sealed data.
// No length is stored for the wrapped key; DecryptWithMAC learns it from PKDecrypt. The outputs
// stay NULL and 0 on failure.
CryptoError CryptoKey_EncryptWithMAC(CryptoKey *key, const CryptoKeyedHash *keyedHash,
                                     const uint8 *plainText, size_t plainTextSize, uint8 **output,
                                     size_t *outputSize)
{
    ClearOutputs(output, outputSize);
    if (IsSymmetric(key)) {
        return SymmetricEncryptWithMAC(key, keyedHash, plainText, plainTextSize, output,
                                       outputSize);
    }
    if (key->cipher->type != CRYPTO_CIPHER_PUBLIC) {
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    const CryptoCipher *dataCipher;
    // Everything released at the end starts as NULL or 0, because each step runs only if the one
    // before succeeded and the cleanup runs in every case.
    CryptoKey *dataKey = NULL;
    uint8 *wrappedKey = NULL;
    size_t wrappedKeySize = 0;
    uint8 *sealed = NULL;
    size_t sealedSize = 0;
    CryptoError err = CryptoCipher_FromString("AES-128", &dataCipher);
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoKey_Generate(dataCipher, &dataKey);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoKey_PKEncrypt(key, dataKey->keyData, dataKey->keyDataSize, &wrappedKey,
                                  &wrappedKeySize);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = SymmetricEncryptWithMAC(dataKey, keyedHash, plainText, plainTextSize, &sealed,
                                      &sealedSize);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        uint8 *out = (uint8 *)malloc(wrappedKeySize + sealedSize);
        if (out == NULL) {
            err = CRYPTO_ERROR_NOMEM;
        } else {
            memcpy(out, wrappedKey, wrappedKeySize);
            memcpy(out + wrappedKeySize, sealed, sealedSize);
            *output = out;
            *outputSize = wrappedKeySize + sealedSize;
        }
    }
    CryptoKey_Free(dataKey);
    Crypto_Free(wrappedKey, wrappedKeySize);
    Crypto_Free(sealed, sealedSize);
    return err;
}

CryptoError CryptoKey_DecryptWithMAC(CryptoKey *key, const CryptoKeyedHash *keyedHash,
                                     const uint8 *input, size_t inputSize, uint8 **plainText,
                                     size_t *plainTextSize)
{
    ClearOutputs(plainText, plainTextSize);
    if (IsSymmetric(key)) {
        return SymmetricDecryptWithMAC(key, keyedHash, input, inputSize, plainText, plainTextSize);
    }
    if (key->cipher->type != CRYPTO_CIPHER_PUBLIC) {
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    if (!key->hasPrivateKey) {
        Log("CryptoKey_DecryptWithMAC: can't decrypt without private key\n");
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    // Goes in as the number of bytes available and comes back as the length of the wrapped key,
    // which marks where the sealed data starts.
    size_t consumed = inputSize;
    uint8 *keyBytes = NULL;
    size_t keyBytesSize = 0;
    const CryptoCipher *dataCipher;
    CryptoKey *dataKey = NULL;
    CryptoError err = CryptoKey_PKDecrypt(key, input, &consumed, &keyBytes, &keyBytesSize);
    // A length beyond the input would make inputSize - consumed wrap to a huge size and the
    // pointer leave the buffer.
    if (err == CRYPTO_ERROR_SUCCESS && consumed > inputSize) {
        err = CRYPTO_ERROR_OPERATION_FAILED;
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoCipher_FromString("AES-128", &dataCipher);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoKey_Create(dataCipher, keyBytes, keyBytesSize, &dataKey);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = SymmetricDecryptWithMAC(dataKey, keyedHash, input + consumed, inputSize - consumed,
                                      plainText, plainTextSize);
    }
    CryptoKey_Free(dataKey);
    Crypto_Free(keyBytes, keyBytesSize);
    return err;
}
