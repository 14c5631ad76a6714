/*
 * Keeps a password as cipher text under an AES-128 key generated for that record alone. Set makes
 * the key and encrypts, Get decrypts into a new buffer, and Free releases both parts and empties
 * the record. Init has to come before the first use, and Free before a second Set, because Set
 * overwrites the pointers without releasing them.
 */
#include "encryptedPassword.h"

#include "crypto.h"
#include "cryptoHash.h"

#define RECORD_CIPHER "AES-128"
#define RECORD_MAC "HMAC-SHA-1"

void EncryptedPassword_Init(EncryptedPassword *record)
{
    record->password = NULL;
    record->passwordLen = 0;
    record->key = NULL;
}

Bool EncryptedPassword_Set(const void *password, size_t passwordLen, EncryptedPassword *record)
{
    const CryptoCipher *cipher;
    const CryptoKeyedHash *mac;
    // Each step runs only if the one before succeeded. A failure in the last one leaves the new
    // key in the record, so the owner still calls EncryptedPassword_Free.
    return CryptoCipher_FromString(RECORD_CIPHER, &cipher) == CRYPTO_ERROR_SUCCESS &&
           CryptoKeyedHash_FromString(RECORD_MAC, &mac) == CRYPTO_ERROR_SUCCESS &&
           CryptoKey_Generate(cipher, &record->key) == CRYPTO_ERROR_SUCCESS &&
           CryptoKey_EncryptWithMAC(record->key, mac, (const uint8 *)password, passwordLen,
                                    &record->password,
                                    &record->passwordLen) == CRYPTO_ERROR_SUCCESS;
}

void *EncryptedPassword_Get(const EncryptedPassword *record, size_t *length)
{
    const CryptoKeyedHash *mac;
    uint8 *plain;
    *length = 0;
    // An empty record and a failed decryption look alike to the caller: NULL with length 0.
    if (record->password == NULL || record->key == NULL ||
        CryptoKeyedHash_FromString(RECORD_MAC, &mac) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_DecryptWithMAC(record->key, mac, record->password, record->passwordLen, &plain,
                                 length) != CRYPTO_ERROR_SUCCESS) {
        *length = 0;
        return NULL;
    }
    return plain;
}

void EncryptedPassword_Free(EncryptedPassword *record)
{
    Crypto_Free(record->password, record->passwordLen);
    CryptoKey_Free(record->key);
    EncryptedPassword_Init(record);
}
