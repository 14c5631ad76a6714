/*
 * Checks the AES ciphers at two levels: through CryptoKey objects and through the bare block
 * functions. Results are compared with the FIPS-197 examples and with the openssl command-line
 * tool, and decryption must give back the plain text. The remaining tests cover key creation: a
 * key of the wrong length is refused with a log line, and generated keys have the cipher's size
 * and differ from each other.
 */
#include <gtest/gtest.h>

#include "cryptoAES.h"
#include "cryptoInt.h"
#include "cryptoTestUtil.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// Key and cipher text are hex. rounds is what the key setup functions return, and the block
// functions need it passed back.
struct AesVector {
    const char *cipher;
    const char *key;
    const char *cipherText;
    int rounds;
};

// FIPS-197 appendix C: the plaintext 00112233...ff under the keys 000102...
const AesVector kFips197[] = {
    {"AES-128", "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
    {"AES-192", "000102030405060708090a0b0c0d0e0f1011121314151617",
     "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
    {"AES-256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089", 14},
};
const char kFipsPlain[] = "00112233445566778899aabbccddeeff";

TEST(CryptoAES, Fips197ExamplesThroughKeys)
{
    for (const auto &v : kFips197) {
        SCOPED_TRACE(v.cipher);
        KeyHolder k;
        k.key = MakeKey(v.cipher, FromHex(v.key));
        ASSERT_NE(k.key, nullptr);
        Bytes plain = FromHex(kFipsPlain), out(16), back(16);
        EXPECT_EQ(CryptoKey_ECBEncrypt(k.key, plain.data(), out.data(), 16), CRYPTO_ERROR_SUCCESS);
        EXPECT_EQ(ToHex(out), v.cipherText);
        EXPECT_EQ(CryptoKey_ECBDecrypt(k.key, out.data(), back.data(), 16), CRYPTO_ERROR_SUCCESS);
        EXPECT_EQ(ToHex(back), kFipsPlain);
        // In place.
        EXPECT_EQ(CryptoKey_ECBEncrypt(k.key, back.data(), back.data(), 16), CRYPTO_ERROR_SUCCESS);
        EXPECT_EQ(back, out);
    }
}

TEST(CryptoAES, BlockFunctionsTakeKeyLengthInBytesOrBits)
{
    for (const auto &v : kFips197) {
        SCOPED_TRACE(v.cipher);
        Bytes key = FromHex(v.key);
        // For AES-128 the length is passed once as 16 and once as 128; both must select the same
        // 10 rounds.
        for (size_t length : {key.size(), key.size() * 8}) {
            AESEncryptCtx enc;
            AESDecryptCtx dec;
            // Fatal on mismatch, since the block calls below rely on a usable schedule and this
            // round count.
            ASSERT_EQ(CryptoAESEncryptKey(key.data(), length, &enc), v.rounds);
            ASSERT_EQ(CryptoAESDecryptKey(key.data(), length, &dec), v.rounds);
            Bytes block = FromHex(kFipsPlain);
            CryptoAESEncrypt(&enc, block.data(), block.data(), v.rounds);
            EXPECT_EQ(ToHex(block), v.cipherText);
            CryptoAESDecrypt(&dec, block.data(), block.data(), v.rounds);
            EXPECT_EQ(ToHex(block), kFipsPlain);
        }
    }
    AESEncryptCtx enc;
    Bytes key(20);
    // 20 is no AES key length, neither in bytes nor in bits; zero rounds signals the refusal.
    EXPECT_EQ(CryptoAESEncryptKey(key.data(), 20, &enc), 0);
}

TEST(CryptoAES, EcbMatchesOpensslTool)
{
    TempDir dir;
    for (const auto &v : kFips197) {
        SCOPED_TRACE(v.cipher);
        // Fixed seeds give the same key and block on each run, so a mismatch can be reproduced.
        Bytes key = RandomBytes(FromHex(v.key).size(), 7);
        Bytes block = RandomBytes(16, 8);
        WriteBytes(dir.file("blk"), block);
        // A 16-byte key gives "aes-128-ecb".
        std::string mode = std::string("aes-") + std::to_string(key.size() * 8) + "-ecb";
        // -nopad keeps the output at one block; by default the tool would append a second block of
        // padding.
        std::string expected = ToHex(ToBytes(RunTool("openssl enc -" + mode + " -nopad -K " +
                                                     ToHex(key) + " -in " + dir.file("blk"))));
        KeyHolder k;
        k.key = MakeKey(v.cipher, key);
        Bytes out(16);
        ASSERT_EQ(CryptoKey_ECBEncrypt(k.key, block.data(), out.data(), 16), CRYPTO_ERROR_SUCCESS);
        EXPECT_EQ(ToHex(out), expected);
    }
}

TEST(CryptoAES, KeyOfWrongSizeIsRefused)
{
    LogCapture log;
    const CryptoCipher *cipher;
    ASSERT_EQ(CryptoCipher_FromString("AES-192", &cipher), CRYPTO_ERROR_SUCCESS);
    Bytes key(16);
    // A non-null start value lets the check below prove that a failed CryptoKey_Create sets the
    // pointer to null. It is compared but never dereferenced.
    CryptoKey *k = reinterpret_cast<CryptoKey *>(1);
    EXPECT_EQ(CryptoKey_Create(cipher, key.data(), key.size(), &k), CRYPTO_ERROR_OPERATION_FAILED);
    EXPECT_EQ(k, nullptr);
    // The 16 bytes passed are reported as 128 bits, against the 192 of the cipher.
    EXPECT_TRUE(log.contains("can't use 128-bit key with 192-bit cipher\n")) << log.text();
}

TEST(CryptoAES, GeneratedKeysHaveTheCipherSize)
{
    for (const auto &v : kFips197) {
        SCOPED_TRACE(v.cipher);
        const CryptoCipher *cipher;
        ASSERT_EQ(CryptoCipher_FromString(v.cipher, &cipher), CRYPTO_ERROR_SUCCESS);
        KeyHolder a, b;
        ASSERT_EQ(CryptoKey_Generate(cipher, &a.key), CRYPTO_ERROR_SUCCESS);
        ASSERT_EQ(CryptoKey_Generate(cipher, &b.key), CRYPTO_ERROR_SUCCESS);
        const uint8 *da, *db;
        size_t sa, sb;
        // The data pointers belong to the keys, so only the holders free anything.
        CryptoKey_GetKeyData(a.key, &da, &sa);
        CryptoKey_GetKeyData(b.key, &db, &sb);
        EXPECT_EQ(sa, cipher->keySize);
        // Even for the shortest key, two random values coincide with a chance of 1 in 2^128, so
        // equality means the generator repeated itself.
        EXPECT_EQ(Bytes(da, da + sa) == Bytes(db, db + sb), false);
        EXPECT_EQ(CryptoKey_GetCipher(a.key), cipher);
        EXPECT_FALSE(CryptoKey_HasPrivateKey(a.key));
    }
}

}  // namespace
