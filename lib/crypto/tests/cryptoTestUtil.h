// Helpers of the crypto tests: hex texts, captured log lines and the openssl tool.
#pragma once

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "crypto.h"
#include "log.h"
#include "logCapture.h"
#include "testSupport.h"

namespace ombrix::test {

typedef std::vector<uint8> Bytes;

// Reads two digits at a time and drops an odd last one: "abc" gives the single byte ab. std::stoi
// throws if a pair does not start with a hex digit.
inline Bytes FromHex(const std::string &hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back((uint8)std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

inline std::string ToHex(const uint8 *data, size_t size)
{
    // The explicit length keeps zero bytes from ending the string early.
    return ombrix::test::HexOf(std::string(reinterpret_cast<const char *>(data), size));
}

inline std::string ToHex(const Bytes &data)
{
    return ToHex(data.data(), data.size());
}

inline Bytes ToBytes(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// A linear congruential generator in wrapping 32-bit arithmetic: the same size and seed give the
// same bytes on any platform. Not for real keys.
inline Bytes RandomBytes(size_t size, uint32 seed)
{
    Bytes out(size);
    uint32 x = seed * 2654435761u + 1;
    for (auto &b : out) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        b = (uint8)(x >> 24);
    }
    return out;
}

inline std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

inline void WriteBytes(const std::string &path, const Bytes &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    // A fatal assertion needs a void function and leaves only this helper; the calling test runs
    // on.
    ASSERT_NE(f, nullptr) << path;
    if (!data.empty()) {
        fwrite(data.data(), 1, data.size(), f);
    }
    fclose(f);
}

inline Bytes ReadBytes(const std::string &path)
{
    Bytes out;
    FILE *f = fopen(path.c_str(), "rb");
    // A file that cannot be opened gives the same empty result as an empty one.
    if (f == nullptr) {
        return out;
    }
    // An int, so that EOF stays distinct from the byte ff.
    int c;
    while ((c = fgetc(f)) != EOF) {
        out.push_back((uint8)c);
    }
    fclose(f);
    return out;
}

// An owned key, freed at the end of the scope.
struct KeyHolder {
    // Copying a holder would free the key twice, so each one stays where it was declared.
    CryptoKey *key = nullptr;
    ~KeyHolder() { CryptoKey_Free(key); }
};

// The caller owns the result, usually through a KeyHolder. Failures are recorded without stopping
// the test.
inline CryptoKey *MakeKey(const char *cipherName, const Bytes &keyData)
{
    const CryptoCipher *cipher;
    EXPECT_EQ(CryptoCipher_FromString(cipherName, &cipher), CRYPTO_ERROR_SUCCESS);
    CryptoKey *key = nullptr;
    EXPECT_EQ(CryptoKey_Create(cipher, keyData.data(), keyData.size(), &key), CRYPTO_ERROR_SUCCESS);
    return key;
}

}  // namespace ombrix::test
