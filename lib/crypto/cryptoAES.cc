// The AES ciphers. Single blocks use the key's own schedules; whole buffers in CBC and
// counter mode go through OpenSSL's EVP ciphers, which use the processor's AES
// instructions, with the same results as the generic modes.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "cryptoAES.h"

#include <endian.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "cryptoInt.h"
#include "cryptoRandom.h"
#include "log.h"
#include "vm_assert.h"

// Implements the AES operations that the cipher descriptors at the end publish. Setting up a key
// expands its bytes into block schedules for both directions and into three OpenSSL template
// contexts, kept together in the key's private state until the key is freed. Single-block calls
// read only the schedules. Bulk calls take a working context from a slot, run the data through it
// and put it back after success, while a context that failed is freed instead. Templates are only
// copied from after setup, so concurrent calls on one key share nothing but the atomic spare
// pointer.
#define AES_BLOCK 16
// Counter blocks encrypted per EVP call in counter mode.
#define CTR_CHUNK_BLOCKS 256

// An EVP context holding the key schedule, never used itself, and one spare working copy
// that is taken and put back atomically: each operation works on a context of its own,
// so that a key can be used by several threads at once.
struct EvpSlot {
    EVP_CIPHER_CTX *tmpl;
    std::atomic<EVP_CIPHER_CTX *> spare;
};

// The key's private state.
struct AESContext {
    AESEncryptCtx encCtx;
    AESDecryptCtx decCtx;
    EvpSlot cbcEncrypt;
    EvpSlot cbcDecrypt;
    // Serves counter mode, which only ever encrypts counter blocks, so there is no ECB decryption
    // slot.
    EvpSlot ecbEncrypt;
};

static int KeyBits(size_t keyLength)
{
    // Byte and bit lengths share no value, so one switch can accept both: 16 and 128 each give 128
    // bits.
    switch (keyLength) {
        case 16:
        case 24:
        case 32:
            return (int)keyLength * 8;
        case 128:
        case 192:
        case 256:
            return (int)keyLength;
        default:
            return 0;
    }
}

int CryptoAESEncryptKey(const uint8 *key, size_t keyLength, AESEncryptCtx *ctx)
{
    int bits = KeyBits(keyLength);
    if (bits == 0 || AES_set_encrypt_key(key, bits, &ctx->ks) != 0) {
        return 0;
    }
    // The count that AES_set_encrypt_key stored, 10, 12 or 14, is never 0, so 0 is free to signal
    // failure.
    return ctx->ks.rounds;
}

int CryptoAESDecryptKey(const uint8 *key, size_t keyLength, AESDecryptCtx *ctx)
{
    int bits = KeyBits(keyLength);
    if (bits == 0 || AES_set_decrypt_key(key, bits, &ctx->ks) != 0) {
        return 0;
    }
    return ctx->ks.rounds;
}

void CryptoAESEncrypt(const AESEncryptCtx *ctx, const uint8 *in, uint8 *out, int rounds)
{
    // The schedule carries its own round count; the parameter is only checked against it and does
    // not influence the result.
    ASSERT(rounds == ctx->ks.rounds);
    UNUSED_VARIABLE(rounds);
    AES_encrypt(in, out, &ctx->ks);
}

void CryptoAESDecrypt(const AESDecryptCtx *ctx, const uint8 *in, uint8 *out, int rounds)
{
    ASSERT(rounds == ctx->ks.rounds);
    UNUSED_VARIABLE(rounds);
    AES_decrypt(in, out, &ctx->ks);
}

static const EVP_CIPHER *EVPCipher(size_t keySize, Bool cbc)
{
    // The default case stands for 32 bytes. CryptoAES_InitKey builds the block schedules first,
    // and those reject lengths that are not AES key sizes.
    switch (keySize) {
        case 16:
            return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        case 24:
            return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
        default:
            return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    }
}

static Bool InitSlot(EvpSlot *slot, const uint8 *key, size_t keySize, Bool cbc, int enc)
{
    slot->tmpl = EVP_CIPHER_CTX_new();
    // Padding is turned off because callers pass whole blocks and expect as many bytes back. With
    // padding on, decryption would hold back the last block and the length check in RunBlocks
    // would fail.
    return slot->tmpl != NULL &&
           EVP_CipherInit_ex2(slot->tmpl, EVPCipher(keySize, cbc), key, NULL, enc, NULL) &&
           EVP_CIPHER_CTX_set_padding(slot->tmpl, 0);
}

static void FreeSlot(EvpSlot *slot)
{
    // Also works for a slot that was never filled, since EVP_CIPHER_CTX_free ignores NULL. No
    // operation may still be using the key here: its context would come back to a dead slot.
    EVP_CIPHER_CTX_free(slot->spare.exchange(NULL));
    EVP_CIPHER_CTX_free(slot->tmpl);
    // The memory comes from calloc and the atomic was built by placement new, so the destructor is
    // called by hand before the bytes are wiped.
    slot->~EvpSlot();
}

static void FreeContext(AESContext *ctx)
{
    FreeSlot(&ctx->cbcEncrypt);
    FreeSlot(&ctx->cbcDecrypt);
    FreeSlot(&ctx->ecbEncrypt);
    // The schedules are derived from the key and would reveal it, so they are wiped before the
    // memory goes back to the heap.
    OPENSSL_cleanse(ctx, sizeof *ctx);
    free(ctx);
}

CryptoError CryptoAES_InitKey(CryptoKey *key)
{
    size_t keySize = key->cipher->keySize;
    // The schedule functions read keySize bytes from keyData, so a shorter key must be turned away
    // before they run.
    if (key->keyDataSize != keySize) {
        Log("can't use %u-bit key with %u-bit cipher\n", (unsigned)(key->keyDataSize * 8),
            (unsigned)(keySize * 8));
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    AESContext *ctx = (AESContext *)calloc(1, sizeof *ctx);
    if (ctx == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    // calloc creates no C++ objects. The atomics are constructed before the first step that can
    // fail, because FreeContext exchanges and destroys them on every error path below.
    for (EvpSlot *slot : {&ctx->cbcEncrypt, &ctx->cbcDecrypt, &ctx->ecbEncrypt}) {
        new (&slot->spare) std::atomic<EVP_CIPHER_CTX *>(NULL);
    }
    if (CryptoAESEncryptKey(key->keyData, keySize, &ctx->encCtx) == 0 ||
        CryptoAESDecryptKey(key->keyData, keySize, &ctx->decCtx) == 0) {
        FreeContext(ctx);
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    if (!InitSlot(&ctx->cbcEncrypt, key->keyData, keySize, TRUE, 1) ||
        !InitSlot(&ctx->cbcDecrypt, key->keyData, keySize, TRUE, 0) ||
        !InitSlot(&ctx->ecbEncrypt, key->keyData, keySize, FALSE, 1)) {
        FreeContext(ctx);
        return CRYPTO_ERROR_NOMEM;
    }
    // Stored only once everything has succeeded; on failure the context is already freed and the
    // key never points to it.
    key->cipherPrivate = ctx;
    key->hasPrivateKey = FALSE;
    return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoAES_GenerateKey(const CryptoCipher *cipher, uint8 **keyData, size_t *keyDataSize)
{
    *keyData = NULL;
    *keyDataSize = 0;
    // On success the buffer belongs to the caller, who must free it; on failure the outputs stay
    // NULL and 0.
    uint8 *bytes = (uint8 *)malloc(cipher->keySize);
    if (bytes == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    CryptoError err = CryptoRandom_GetBytes(bytes, cipher->keySize);
    if (err != CRYPTO_ERROR_SUCCESS) {
        Crypto_Free(bytes, cipher->keySize);
        return err;
    }
    *keyData = bytes;
    *keyDataSize = cipher->keySize;
    return CRYPTO_ERROR_SUCCESS;
}

void CryptoAES_FreeKey(CryptoKey *key)
{
    if (key->cipherPrivate != NULL) {
        FreeContext((AESContext *)key->cipherPrivate);
        key->cipherPrivate = NULL;
    }
}

void CryptoAES_ECBEncrypt(CryptoKey *key, const uint8 *plainText, uint8 *cipherText)
{
    AESContext *ctx = (AESContext *)key->cipherPrivate;
    CryptoAESEncrypt(&ctx->encCtx, plainText, cipherText, ctx->encCtx.ks.rounds);
}

void CryptoAES_ECBDecrypt(CryptoKey *key, const uint8 *cipherText, uint8 *plainText)
{
    AESContext *ctx = (AESContext *)key->cipherPrivate;
    CryptoAESDecrypt(&ctx->decCtx, cipherText, plainText, ctx->decCtx.ks.rounds);
}

// A context of the caller's own: the spare one, else a new copy of the template; the IV is
// set when one is given.
static EVP_CIPHER_CTX *TakeContext(EvpSlot *slot, const uint8 *iv)
{
    // The exchange leaves NULL behind, so two threads can't get the same context. Acquire pairs
    // with the release in ReturnContext, making the previous user's writes to the context visible
    // here.
    EVP_CIPHER_CTX *ctx = slot->spare.exchange(NULL, std::memory_order_acquire);
    if (ctx == NULL) {
        ctx = EVP_CIPHER_CTX_new();
        // Copying the template brings the expanded key, direction and padding setting along, so
        // the key isn't expanded again.
        if (ctx != NULL && !EVP_CIPHER_CTX_copy(ctx, slot->tmpl)) {
            EVP_CIPHER_CTX_free(ctx);
            ctx = NULL;
        }
    }
    // A spare context still holds the chaining state of its last use, so CBC callers must pass an
    // IV. The NULL cipher and key and the -1 keep the present cipher, key and direction.
    if (ctx != NULL && iv != NULL && !EVP_CipherInit_ex2(ctx, NULL, NULL, iv, -1, NULL)) {
        EVP_CIPHER_CTX_free(ctx);
        ctx = NULL;
    }
    return ctx;
}

// Keeps the context as the spare one unless another thread put one back first.
static void ReturnContext(EvpSlot *slot, EVP_CIPHER_CTX *ctx)
{
    EVP_CIPHER_CTX *none = NULL;
    if (!slot->spare.compare_exchange_strong(none, ctx, std::memory_order_release)) {
        EVP_CIPHER_CTX_free(ctx);
    }
}

// Runs whole blocks through the slot's cipher; FALSE on any failure.
static Bool RunBlocks(EvpSlot *slot, const uint8 *iv, const uint8 *in, uint8 *out, size_t size)
{
    EVP_CIPHER_CTX *ctx = TakeContext(slot, iv);
    if (ctx == NULL) {
        return FALSE;
    }
    Bool ok = TRUE;
    for (size_t done = 0; ok && done < size;) {
        // EVP lengths are int, so large buffers go in pieces of at most 1 GiB. That is a multiple
        // of 16, so pieces end on block boundaries and the context carries the chain across: 2.5
        // GiB runs as 1, 1 and 0.5 GiB.
        size_t n = MIN(size - done, (size_t)1 << 30);
        int outLen = 0;
        ok = EVP_CipherUpdate(ctx, out + done, &outLen, in + done, (int)n) && (size_t)outLen == n;
        done += n;
    }
    if (ok) {
        ReturnContext(slot, ctx);
    } else {
        EVP_CIPHER_CTX_free(ctx);
    }
    return ok;
}

static CryptoError AESCBCEncrypt(CryptoKey *key, const uint8 *plainText, uint8 *cipherText,
                                 uint8 *iv, size_t numBlocks)
{
    AESContext *ctx = (AESContext *)key->cipherPrivate;
    size_t size = numBlocks * AES_BLOCK;
    if (!RunBlocks(&ctx->cbcEncrypt, iv, plainText, cipherText, size)) {
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    // The last cipher block is the IV that continues the chain. numBlocks must be at least 1, as
    // this addresses the block before the end of the data.
    memcpy(iv, cipherText + size - AES_BLOCK, AES_BLOCK);
    return CRYPTO_ERROR_SUCCESS;
}

static CryptoError AESCBCDecrypt(CryptoKey *key, const uint8 *cipherText, uint8 *plainText,
                                 uint8 *iv, size_t numBlocks)
{
    AESContext *ctx = (AESContext *)key->cipherPrivate;
    size_t size = numBlocks * AES_BLOCK;
    uint8 lastBlock[AES_BLOCK];
    // The last cipher block becomes the next IV and must be saved before decryption can overwrite
    // it. Here too numBlocks must be at least 1.
    memcpy(lastBlock, cipherText + size - AES_BLOCK, AES_BLOCK);  // the work may be in place
    if (!RunBlocks(&ctx->cbcDecrypt, iv, cipherText, plainText, size)) {
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    memcpy(iv, lastBlock, AES_BLOCK);
    return CRYPTO_ERROR_SUCCESS;
}

// out = in XOR stream.
static void XorInto(uint8 *out, const uint8 *in, const uint8 *stream, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        out[i] = in[i] ^ stream[i];
    }
}

// Counter blocks: the block index as a 64-bit little-endian number, then 8 zero bytes.
static void FillCounters(uint8 *counters, size_t blocks, uint64 index)
{
    const uint64 zero = 0;
    for (size_t b = 0; b < blocks; b++, index++) {
        // For example, byte offset 4096 is block 256, whose counter starts with the bytes 00 01.
        // OpenSSL's own counter mode increments the block as a big-endian number, so it can't
        // produce this stream.
        uint64 le = htole64(index);
        memcpy(counters + b * AES_BLOCK, &le, 8);
        memcpy(counters + b * AES_BLOCK + 8, &zero, 8);
    }
}

// Counter mode with the library's counter blocks: the counter blocks of a chunk are
// encrypted in one ECB call and XORed into the data.
static CryptoError AESCTRCrypt(CryptoKey *key, uint64 byteOffset, const uint8 *input, uint8 *output,
                               size_t size)
{
    EvpSlot *slot = &((AESContext *)key->cipherPrivate)->ecbEncrypt;
    EVP_CIPHER_CTX *ctx = TakeContext(slot, NULL);
    if (ctx == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    uint8 counters[CTR_CHUNK_BLOCKS * AES_BLOCK];
    uint8 stream[CTR_CHUNK_BLOCKS * AES_BLOCK];
    // A start inside a block is handled by generating the whole block and skipping its first
    // bytes. For offset 20 and size 5000, index is 1 and skip is 4. The first pass makes 256
    // blocks and covers 4096 - 4 = 4092 bytes; the second makes 57 blocks for the remaining 908.
    uint64 index = byteOffset / AES_BLOCK;
    size_t skip = byteOffset % AES_BLOCK;
    size_t done = 0;
    size_t used = 0;
    Bool ok = TRUE;
    while (ok && done < size) {
        size_t blocks =
            MIN((size_t)CTR_CHUNK_BLOCKS, (skip + size - done + AES_BLOCK - 1) / AES_BLOCK);
        FillCounters(counters, blocks, index);
        index += blocks;
        // Recorded before the EVP call, so that a chunk that fails halfway is wiped as well.
        used = MAX(used, blocks * AES_BLOCK);
        int outLen = 0;
        ok = EVP_EncryptUpdate(ctx, stream, &outLen, counters, (int)(blocks * AES_BLOCK));
        if (ok) {
            size_t n = MIN(size - done, blocks * AES_BLOCK - skip);
            XorInto(output + done, input + done, stream + skip, n);
            done += n;
            // Only the first chunk can start inside a block; later ones begin on a boundary.
            skip = 0;
        }
    }
    // Key stream XORed with the cipher text gives the plaintext, so it must not stay on the stack.
    // Only the part that was written is cleared.
    explicit_bzero(stream, used);
    if (!ok) {
        EVP_CIPHER_CTX_free(ctx);
        // Earlier chunks may already have been written, so the whole output is cleared rather than
        // left half done. When working in place, this clears the input too.
        OPENSSL_cleanse(output, size);
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    ReturnContext(slot, ctx);
    return CRYPTO_ERROR_SUCCESS;
}

// The values are positional and must follow the field order of CryptoCipher. The first NULL is
// GetPublicKey; the seven after ECBDecrypt run from PKEncrypt to GetNativeKey.
#define AES_CIPHER(cipherName, keyBytes)                                                   \
    {                                                                                      \
        cipherName, CRYPTO_CIPHER_SYMMETRIC, AES_BLOCK, keyBytes, CryptoAES_InitKey,       \
            CryptoAES_GenerateKey, NULL, CryptoAES_FreeKey, CryptoAES_ECBEncrypt,          \
            CryptoAES_ECBDecrypt, NULL, NULL, NULL, NULL, NULL, NULL, NULL, AESCBCEncrypt, \
            AESCBCDecrypt, AESCTRCrypt,                                                    \
    }

const CryptoCipher CryptoCipherAES128 = AES_CIPHER("AES-128", 16);
const CryptoCipher CryptoCipherAES192 = AES_CIPHER("AES-192", 24);
const CryptoCipher CryptoCipherAES256 = AES_CIPHER("AES-256", 32);
