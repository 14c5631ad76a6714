// The older stored form of an administrator-override key, made the way policies of a
// management server carry it: a key string of the password, then 16 rounds of
// PBKDF2-HMAC-SHA-1 with the salt; the key's Base64 text.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "base64.h"
#include "cryptoPass2Key.h"

namespace ombrix::test {

inline std::string LegacyOverrideKey(const std::string &password, const std::vector<uint8> &salt,
                                     size_t keyBytes = 16)
{
    char *keyText = nullptr;
    EXPECT_EQ(0, Crypto_PassphraseToKeyString(reinterpret_cast<const uint8 *>(password.data()),
                                              password.size(), &keyText));
    std::vector<uint8> key(keyBytes);
    PKCS5_PBKDF2_HMAC_SHA1(keyText, int(strlen(keyText)), salt.data(), int(salt.size()), 16,
                           int(keyBytes), key.data());
    Crypto_FreeString(keyText);
    char *text = nullptr;
    EXPECT_TRUE(Base64_EasyEncode(key.data(), key.size(), &text));
    std::string result = text != nullptr ? text : "";
    free(text);
    return result;
}

}  // namespace ombrix::test
