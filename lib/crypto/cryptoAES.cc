// The AES ciphers. Single blocks use the key's own schedules; whole buffers in CBC and
// counter mode go through OpenSSL's EVP ciphers, which use the processor's AES
// instructions, with the same results as the generic modes.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "cryptoAES.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include "cryptoInt.h"
#include "cryptoRandom.h"
#include "log.h"
#include "vm_assert.h"

#define AES_BLOCK 16
// Counter blocks encrypted per EVP call in counter mode.
#define CTR_CHUNK_BLOCKS 256

// The key's private state. The EVP contexts are templates holding the key schedule;
// each operation works on a copy, so that a key can be used by several threads at once.
struct AESContext {
    AESEncryptCtx encCtx;
    AESDecryptCtx decCtx;
    EVP_CIPHER_CTX *cbcEncrypt;
    EVP_CIPHER_CTX *cbcDecrypt;
    EVP_CIPHER_CTX *ecbEncrypt;
};

static int KeyBits(size_t keyLength)
{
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
    switch (keySize) {
        case 16:
            return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        case 24:
            return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
        default:
            return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    }
}

static EVP_CIPHER_CTX *NewTemplate(const uint8 *key, size_t keySize, Bool cbc, int enc)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == NULL) {
        return NULL;
    }
    if (!EVP_CipherInit_ex2(ctx, EVPCipher(keySize, cbc), key, NULL, enc, NULL) ||
        !EVP_CIPHER_CTX_set_padding(ctx, 0)) {
        EVP_CIPHER_CTX_free(ctx);
        return NULL;
    }
    return ctx;
}

static void FreeContext(AESContext *ctx)
{
    EVP_CIPHER_CTX_free(ctx->cbcEncrypt);
    EVP_CIPHER_CTX_free(ctx->cbcDecrypt);
    EVP_CIPHER_CTX_free(ctx->ecbEncrypt);
    OPENSSL_cleanse(ctx, sizeof *ctx);
    free(ctx);
}

CryptoError CryptoAES_InitKey(CryptoKey *key)
{
    size_t keySize = key->cipher->keySize;
    if (key->keyDataSize != keySize) {
        Log("can't use %u-bit key with %u-bit cipher\n", (unsigned)(key->keyDataSize * 8),
            (unsigned)(keySize * 8));
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    AESContext *ctx = (AESContext *)calloc(1, sizeof *ctx);
    if (ctx == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    if (CryptoAESEncryptKey(key->keyData, keySize, &ctx->encCtx) == 0 ||
        CryptoAESDecryptKey(key->keyData, keySize, &ctx->decCtx) == 0) {
        FreeContext(ctx);
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    ctx->cbcEncrypt = NewTemplate(key->keyData, keySize, TRUE, 1);
    ctx->cbcDecrypt = NewTemplate(key->keyData, keySize, TRUE, 0);
    ctx->ecbEncrypt = NewTemplate(key->keyData, keySize, FALSE, 1);
    if (ctx->cbcEncrypt == NULL || ctx->cbcDecrypt == NULL || ctx->ecbEncrypt == NULL) {
        FreeContext(ctx);
        return CRYPTO_ERROR_NOMEM;
    }
    key->cipherPrivate = ctx;
    key->hasPrivateKey = FALSE;
    return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoAES_GenerateKey(const CryptoCipher *cipher, uint8 **keyData, size_t *keyDataSize)
{
    *keyData = NULL;
    *keyDataSize = 0;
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

// A private copy of a template context, with the IV set when one is given.
static EVP_CIPHER_CTX *CopyTemplate(const EVP_CIPHER_CTX *tmpl, const uint8 *iv)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == NULL) {
        return NULL;
    }
    if (!EVP_CIPHER_CTX_copy(ctx, tmpl) ||
        (iv != NULL && !EVP_CipherInit_ex2(ctx, NULL, NULL, iv, -1, NULL))) {
        EVP_CIPHER_CTX_free(ctx);
        return NULL;
    }
    return ctx;
}

// Runs whole blocks through a copy of the template; FALSE on any failure.
static Bool RunBlocks(const EVP_CIPHER_CTX *tmpl, const uint8 *iv, const uint8 *in, uint8 *out,
                      size_t size)
{
    EVP_CIPHER_CTX *ctx = CopyTemplate(tmpl, iv);
    if (ctx == NULL) {
        return FALSE;
    }
    Bool ok = TRUE;
    for (size_t done = 0; ok && done < size;) {
        size_t n = MIN(size - done, (size_t)1 << 30);
        int outLen = 0;
        ok = EVP_CipherUpdate(ctx, out + done, &outLen, in + done, (int)n) && (size_t)outLen == n;
        done += n;
    }
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

static CryptoError AESCBCEncrypt(CryptoKey *key, const uint8 *plainText, uint8 *cipherText,
                                 uint8 *iv, size_t numBlocks)
{
    AESContext *ctx = (AESContext *)key->cipherPrivate;
    size_t size = numBlocks * AES_BLOCK;
    if (!RunBlocks(ctx->cbcEncrypt, iv, plainText, cipherText, size)) {
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    memcpy(iv, cipherText + size - AES_BLOCK, AES_BLOCK);
    return CRYPTO_ERROR_SUCCESS;
}

static CryptoError AESCBCDecrypt(CryptoKey *key, const uint8 *cipherText, uint8 *plainText,
                                 uint8 *iv, size_t numBlocks)
{
    AESContext *ctx = (AESContext *)key->cipherPrivate;
    size_t size = numBlocks * AES_BLOCK;
    uint8 lastBlock[AES_BLOCK];
    memcpy(lastBlock, cipherText + size - AES_BLOCK, AES_BLOCK);  // the work may be in place
    if (!RunBlocks(ctx->cbcDecrypt, iv, cipherText, plainText, size)) {
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    memcpy(iv, lastBlock, AES_BLOCK);
    return CRYPTO_ERROR_SUCCESS;
}

static void XorInto(uint8 *out, const uint8 *in, const uint8 *stream, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        out[i] = in[i] ^ stream[i];
    }
}

// Counter mode with the library's counter block (the block index as a 64-bit
// little-endian number, then zeros): the counter blocks of a chunk are encrypted in one
// ECB call and XORed into the data.
static CryptoError AESCTRCrypt(CryptoKey *key, uint64 byteOffset, const uint8 *input, uint8 *output,
                               size_t size)
{
    AESContext *aes = (AESContext *)key->cipherPrivate;
    EVP_CIPHER_CTX *ctx = CopyTemplate(aes->ecbEncrypt, NULL);
    if (ctx == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    uint8 stream[CTR_CHUNK_BLOCKS * AES_BLOCK];
    uint64 index = byteOffset / AES_BLOCK;
    size_t skip = byteOffset % AES_BLOCK;
    size_t done = 0;
    CryptoError err = CRYPTO_ERROR_SUCCESS;
    while (done < size) {
        size_t blocks =
            MIN((size_t)CTR_CHUNK_BLOCKS, (skip + size - done + AES_BLOCK - 1) / AES_BLOCK);
        memset(stream, 0, blocks * AES_BLOCK);
        for (size_t b = 0; b < blocks; b++, index++) {
            uint64 le = index;
            for (int i = 0; i < 8; i++, le >>= 8) {
                stream[b * AES_BLOCK + i] = (uint8)le;
            }
        }
        int outLen = 0;
        if (!EVP_EncryptUpdate(ctx, stream, &outLen, stream, (int)(blocks * AES_BLOCK))) {
            err = CRYPTO_ERROR_OPERATION_FAILED;
            break;
        }
        size_t n = MIN(size - done, blocks * AES_BLOCK - skip);
        XorInto(output + done, input + done, stream + skip, n);
        done += n;
        skip = 0;
    }
    OPENSSL_cleanse(stream, sizeof stream);
    EVP_CIPHER_CTX_free(ctx);
    if (err != CRYPTO_ERROR_SUCCESS) {
        OPENSSL_cleanse(output, size);
    }
    return err;
}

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
