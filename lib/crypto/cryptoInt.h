// The key record and the cipher registry, shared by the library's ciphers and modes.
#pragma once

#include <atomic>

#include "crypto.h"

struct CryptoKey {
    std::atomic<int32> refCount;
    const CryptoCipher *cipher;
    uint8 *keyData;
    size_t keyDataSize;
    void *cipherPrivate;  // owned by the cipher
    Bool hasPrivateKey;
};

// NULL-terminated, in lookup order.
extern const CryptoCipher *const allCiphers[];
