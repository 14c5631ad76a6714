// AES (FIPS-197) for the "AES-128", "AES-192" and "AES-256" ciphers.
#pragma once

#include <openssl/aes.h>

#include "crypto.h"

// A key schedule with its round count (10, 12 or 14).
struct AESEncryptCtx {
    AES_KEY ks;
};
// The schedule of the equivalent inverse cipher.
struct AESDecryptCtx {
    AES_KEY ks;
};

// keyLength in bytes (16, 24, 32) or bits (128, 192, 256). The round count, 0 for a bad
// length.
int CryptoAESEncryptKey(const uint8 *key, size_t keyLength, AESEncryptCtx *ctx);
int CryptoAESDecryptKey(const uint8 *key, size_t keyLength, AESDecryptCtx *ctx);
// One 16-byte block; in and out may be the same.
void CryptoAESEncrypt(const AESEncryptCtx *ctx, const uint8 *in, uint8 *out, int rounds);
void CryptoAESDecrypt(const AESDecryptCtx *ctx, const uint8 *in, uint8 *out, int rounds);

// The registry operations.
CryptoError CryptoAES_InitKey(CryptoKey *key);
CryptoError CryptoAES_GenerateKey(const CryptoCipher *cipher, uint8 **keyData, size_t *keyDataSize);
void CryptoAES_FreeKey(CryptoKey *key);
void CryptoAES_ECBEncrypt(CryptoKey *key, const uint8 *plainText, uint8 *cipherText);
void CryptoAES_ECBDecrypt(CryptoKey *key, const uint8 *cipherText, uint8 *plainText);

extern const CryptoCipher CryptoCipherAES128;
extern const CryptoCipher CryptoCipherAES192;
extern const CryptoCipher CryptoCipherAES256;
