// A stand-in public-key cipher for the crypto and key safe tests: its "encryption" copies the
// data key into a 32-byte block, which shows where the symmetric layout starts; keys whose
// data begins with 'P' are private.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cryptoInt.h"

namespace ombrix::test {

inline CryptoError FakePKEncrypt(CryptoKey *, const uint8 *plain, size_t size, uint8 **out,
                                 size_t *outSize)
{
    *out = (uint8 *)calloc(1, 32);
    memcpy(*out, plain, size);
    *outSize = 32;
    return CRYPTO_ERROR_SUCCESS;
}

inline CryptoError FakePKDecrypt(CryptoKey *, const uint8 *in, size_t *inSize, uint8 **out,
                                 size_t *outSize)
{
    if (*inSize < 32) {
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    *inSize = 32;
    *out = (uint8 *)malloc(16);
    memcpy(*out, in, 16);
    *outSize = 16;
    return CRYPTO_ERROR_SUCCESS;
}

inline CryptoError FakeInitKey(CryptoKey *key)
{
    key->hasPrivateKey = key->keyDataSize > 0 && key->keyData[0] == 'P';
    return CRYPTO_ERROR_SUCCESS;
}

inline CryptoCipher FakePublicCipher()
{
    CryptoCipher fake = {};
    fake.name = "FAKE-PK";
    fake.type = CRYPTO_CIPHER_PUBLIC;
    fake.ivSize = SIZE_MAX;
    fake.keySize = SIZE_MAX;
    fake.InitKey = FakeInitKey;
    fake.PKEncrypt = FakePKEncrypt;
    fake.PKDecrypt = FakePKDecrypt;
    return fake;
}

}  // namespace ombrix::test
