// The cipher registry, key records and secret-holding buffers.
#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>

#include "cryptoAES.h"
#include "cryptoInt.h"
#include "cryptoRSA.h"
#include "log.h"

// The order matters twice: names are looked up in it, and CryptoKey_Import tries the ciphers'
// importers in it. The loops rely on the final NULL.
const CryptoCipher *const allCiphers[] = {
    &CryptoCipherAES128,
    &CryptoCipherAES192,
    &CryptoCipherAES256,
    &CryptoCipherRSA512,
    &CryptoCipherRSA1024,
    &CryptoCipherRSA2048,
    &CryptoCipherRSA4096,
    NULL,
};

CryptoError CryptoCipher_FromString(const char *name, const CryptoCipher **cipher)
{
    *cipher = NULL;
    // An empty registry is reported as missing crypto support rather than as an unknown name.
    if (allCiphers[0] == NULL) {
        return CRYPTO_ERROR_NO_CRYPTO;
    }
    for (size_t i = 0; allCiphers[i] != NULL; i++) {
        if (strcmp(allCiphers[i]->name, name) == 0) {
            *cipher = allCiphers[i];
            return CRYPTO_ERROR_SUCCESS;
        }
    }
    return CRYPTO_ERROR_UNKNOWN_ALGORITHM;
}

const char *CryptoCipher_ToString(const CryptoCipher *cipher)
{
    return cipher->name;
}

CryptoCipher_Type CryptoCipher_GetType(const CryptoCipher *cipher)
{
    return cipher->type;
}

size_t CryptoCipher_GetIVSize(const CryptoCipher *cipher)
{
    return cipher->ivSize;
}

// Copies the key bytes, so the caller keeps and wipes its own buffer. The new key starts with one
// reference, held by the caller.
CryptoError CryptoKey_Create(const CryptoCipher *cipher, const uint8 *keyData, size_t keyDataSize,
                             CryptoKey **key)
{
    *key = NULL;
    CryptoKey *k = (CryptoKey *)calloc(1, sizeof *k);
    // malloc(0) may return NULL, which would look like a failed allocation, so at least one byte
    // is requested.
    uint8 *copy = (uint8 *)malloc(keyDataSize > 0 ? keyDataSize : 1);
    if (k == NULL || copy == NULL) {
        free(k);
        free(copy);
        return CRYPTO_ERROR_NOMEM;
    }
    // calloc gives raw memory, so the atomic is constructed in place; CryptoKey_Free destroys it
    // explicitly.
    new (&k->refCount) std::atomic<int32>(1);
    memcpy(copy, keyData, keyDataSize);
    k->cipher = cipher;
    k->keyData = copy;
    k->keyDataSize = keyDataSize;
    k->cipherPrivate = NULL;
    k->hasPrivateKey = FALSE;

    // Runs last because InitKey receives the filled-in record. If it fails, FreeKey is not called,
    // so InitKey must release whatever it had attached.
    CryptoError err = cipher->InitKey != NULL ? cipher->InitKey(k) : CRYPTO_ERROR_SUCCESS;
    if (err != CRYPTO_ERROR_SUCCESS) {
        Crypto_Free(copy, keyDataSize);
        Crypto_Free(k, sizeof *k);
        return err;
    }
    *key = k;
    return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoKey_Generate(const CryptoCipher *cipher, CryptoKey **key)
{
    *key = NULL;
    if (cipher->GenerateKey == NULL) {
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    uint8 *keyData = NULL;
    size_t keyDataSize = 0;
    CryptoError err = cipher->GenerateKey(cipher, &keyData, &keyDataSize);
    if (err != CRYPTO_ERROR_SUCCESS) {
        Log("CryptoKey_Generate: generation of %s key failed\n", cipher->name);
        return err;
    }
    err = CryptoKey_Create(cipher, keyData, keyDataSize, key);
    // The key holds its own copy, so the generated bytes are wiped whether or not the key was
    // made.
    Crypto_Free(keyData, keyDataSize);
    return err;
}

// Adds a reference to the same record, not a second key; each clone needs its own CryptoKey_Free.
CryptoKey *CryptoKey_Clone(CryptoKey *key)
{
    key->refCount.fetch_add(1);
    return key;
}

void CryptoKey_Free(CryptoKey *key)
{
    // fetch_sub returns the count before the decrement: with two holders the first call sees 2 and
    // returns, the second sees 1 and goes on to free.
    if (key == NULL || key->refCount.fetch_sub(1) != 1) {
        return;
    }
    // The cipher goes first, while the record and key data it may need are still intact.
    if (key->cipher->FreeKey != NULL) {
        key->cipher->FreeKey(key);
    }
    Crypto_Free(key->keyData, key->keyDataSize);
    key->refCount.~atomic();
    Crypto_Free(key, sizeof *key);
}

// Lends the key's own buffer, which is valid only while the caller holds a reference and must not
// be freed.
void CryptoKey_GetKeyData(CryptoKey *key, const uint8 **keyData, size_t *keyDataSize)
{
    *keyData = key->keyData;
    *keyDataSize = key->keyDataSize;
}

const CryptoCipher *CryptoKey_GetCipher(CryptoKey *key)
{
    return key->cipher;
}

Bool CryptoKey_HasPrivateKey(CryptoKey *key)
{
    return key->hasPrivateKey;
}

// On success the caller always gets a reference to free: a key without a private part is its own
// public key and is cloned, otherwise a new key is built from the extracted data.
CryptoError CryptoKey_GetPublicKey(CryptoKey *privateKey, CryptoKey **publicKey)
{
    *publicKey = NULL;
    if (!privateKey->hasPrivateKey) {
        *publicKey = CryptoKey_Clone(privateKey);
        return CRYPTO_ERROR_SUCCESS;
    }
    if (privateKey->cipher->GetPublicKey == NULL) {
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    uint8 *keyData = NULL;
    size_t keyDataSize = 0;
    CryptoError err = privateKey->cipher->GetPublicKey(privateKey, &keyData, &keyDataSize);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    err = CryptoKey_Create(privateKey->cipher, keyData, keyDataSize, publicKey);
    Crypto_Free(keyData, keyDataSize);
    return err;
}

CryptoError CryptoKey_GetNative(CryptoKey *key, void **handle)
{
    *handle = NULL;
    if (key->cipher->GetNativeKey == NULL) {
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    return key->cipher->GetNativeKey(key, handle);
}

void *Crypto_Alloc(size_t size)
{
    return malloc(size);
}

// size must not exceed the allocation, as that many bytes are overwritten. OPENSSL_cleanse is used
// because a plain memset just before free may be optimised away.
void Crypto_Free(void *buffer, size_t size)
{
    if (buffer == NULL) {
        return;
    }
    OPENSSL_cleanse(buffer, size);
    free(buffer);
}

void Crypto_FreeString(char *string)
{
    if (string == NULL) {
        return;
    }
    // Wipes only up to the first NUL, so text with embedded NULs needs Crypto_Free and its size.
    OPENSSL_cleanse(string, strlen(string));
    free(string);
}
