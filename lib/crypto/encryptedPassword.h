// Passwords kept for later use, held encrypted with a MAC under a random key that exists only
// in this process's memory.
#pragma once

#include "vm_basic_types.h"

struct CryptoKey;

// A plain record embedded in its owner; empty when every field is NULL or 0.
struct EncryptedPassword {
    uint8 *password;  // IV, AES-128-CBC cipher text and HMAC-SHA-1
    size_t passwordLen;
    CryptoKey *key;
};

void EncryptedPassword_Init(EncryptedPassword *record);
// Expects an empty record. Text passwords pass their length with the terminating NUL.
Bool EncryptedPassword_Set(const void *password, size_t passwordLen, EncryptedPassword *record);
// A new buffer with the plain bytes, or NULL with length 0. Free it with Crypto_Free.
void *EncryptedPassword_Get(const EncryptedPassword *record, size_t *length);
void EncryptedPassword_Free(EncryptedPassword *record);
