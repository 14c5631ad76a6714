// RSA for the "RSA-512", "RSA-1024", "RSA-2048" and "RSA-4096" ciphers, over OpenSSL.
//
// Key bytes are PEM text without a terminating NUL: unencrypted PKCS #8 for private keys,
// PKCS #1 ("RSA PUBLIC KEY") for public keys. Encryption uses OAEP with SHA-1; signatures
// are PKCS #1 version 1.5 over SHA-1. The key's native handle is its EVP_PKEY.
#pragma once

#include "crypto.h"

CryptoError CryptoRSA_InitKey(CryptoKey *key);
CryptoError CryptoRSA_GenerateKey(const CryptoCipher *cipher, uint8 **keyData, size_t *keyDataSize);
CryptoError CryptoRSA_GetPublicKey(CryptoKey *key, uint8 **keyData, size_t *keyDataSize);
void CryptoRSA_FreeKey(CryptoKey *key);
CryptoError CryptoRSA_PKEncrypt(CryptoKey *key, const uint8 *plainText, size_t plainTextSize,
                                uint8 **cipherText, size_t *cipherTextSize);
CryptoError CryptoRSA_PKDecrypt(CryptoKey *key, const uint8 *cipherText, size_t *cipherTextSize,
                                uint8 **plainText, size_t *plainTextSize);
CryptoError CryptoRSA_Sign(CryptoKey *key, const CryptoHash *hash, const uint8 *hashData,
                           size_t hashSize, uint8 **signature, size_t *signatureSize);
CryptoError CryptoRSA_Verify(CryptoKey *key, const CryptoHash *hash, const uint8 *hashData,
                             size_t hashSize, const uint8 *signature, size_t signatureSize);
CryptoError CryptoRSA_Export(CryptoKey *key, const char *password, char **text, size_t *textSize);
CryptoError CryptoRSA_Import(const char *text, size_t textSize, const char *password,
                             CryptoKey **key);
CryptoError CryptoRSA_GetNative(CryptoKey *key, void **handle);

extern const CryptoCipher CryptoCipherRSA512;
extern const CryptoCipher CryptoCipherRSA1024;
extern const CryptoCipher CryptoCipherRSA2048;
extern const CryptoCipher CryptoCipherRSA4096;
