/*
 * Checks encryption with a MAC: a symmetric key gives a 16-byte IV, then the padded CBC
 * ciphertext, then a MAC over the plaintext. Seal and Open wrap the two library calls, copy the
 * result and free its buffer. SealRaw builds the same layout by hand, so that a test can choose
 * the padding bytes. The tests compare the parts with the openssl tool, damage or shorten sealed
 * texts, and show that a public key puts a wrapped data key in front of this layout.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "cryptoHash.h"
#include "cryptoInt.h"
#include "cryptoTestUtil.h"
#include "fakePublicCipher.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

const CryptoKeyedHash *KeyedHash(const char *name)
{
    const CryptoKeyedHash *kh;
    EXPECT_EQ(CryptoKeyedHash_FromString(name, &kh), CRYPTO_ERROR_SUCCESS);
    return kh;
}

// The buffer is freed with exactly the reported size; unlike exported key text, it has no extra
// terminator to count.
Bytes Seal(CryptoKey *key, const Bytes &plain, const char *mac = "HMAC-SHA-1")
{
    uint8 *out = nullptr;
    size_t size = 0;
    EXPECT_EQ(
        CryptoKey_EncryptWithMAC(key, KeyedHash(mac), plain.data(), plain.size(), &out, &size),
        CRYPTO_ERROR_SUCCESS);
    Bytes result(out, out + size);
    Crypto_Free(out, size);
    return result;
}

// Returns the library's error and fills plain only on success. On failure it also checks that the
// output pointer and size were cleared, which their odd starting values make visible, so each
// failing case in this file tests that too.
CryptoError Open(CryptoKey *key, const Bytes &sealed, Bytes *plain, const char *mac = "HMAC-SHA-1")
{
    uint8 *out = reinterpret_cast<uint8 *>(1);
    size_t size = 99;
    CryptoError err =
        CryptoKey_DecryptWithMAC(key, KeyedHash(mac), sealed.data(), sealed.size(), &out, &size);
    if (err != CRYPTO_ERROR_SUCCESS) {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(size, 0u);
        return err;
    }
    plain->assign(out, out + size);
    Crypto_Free(out, size);
    return err;
}

TEST(CryptoEncryptWithMAC, LayoutSizesAndRoundTrip)
{
    // The total is IV + padded text + MAC. Padding always adds something: 15 bytes grow to 16, but
    // 16 grow to 32, and 1000 to 1008. The MAC has 20 bytes for SHA-1, 16 for its 128-bit form and
    // 32 for SHA-256.
    struct Case {
        size_t plain;
        const char *mac;
        size_t total;
    } cases[] = {
        {0, "HMAC-SHA-1", 16 + 16 + 20},      {15, "HMAC-SHA-1", 16 + 16 + 20},
        {16, "HMAC-SHA-1", 16 + 32 + 20},     {17, "HMAC-SHA-1", 16 + 32 + 20},
        {1000, "HMAC-SHA-1", 16 + 1008 + 20}, {15, "HMAC-SHA-1-128", 16 + 16 + 16},
        {16, "HMAC-SHA-256", 16 + 32 + 32},
    };
    KeyHolder k;
    k.key = MakeKey("AES-128", RandomBytes(16, 1));
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.plain) + " " + c.mac);
        Bytes plain = RandomBytes(c.plain, 2);
        Bytes sealed = Seal(k.key, plain, c.mac);
        EXPECT_EQ(sealed.size(), c.total);
        Bytes back;
        ASSERT_EQ(Open(k.key, sealed, &back, c.mac), CRYPTO_ERROR_SUCCESS);
        EXPECT_EQ(back, plain);
    }
}

// The cipher text is what the tool makes of the plaintext with the same key and IV (its
// PKCS#7 padding is the same padding), and the MAC is HMAC of the plaintext.
TEST(CryptoEncryptWithMAC, PartsMatchTheOpensslTool)
{
    TempDir dir;
    Bytes keyData = RandomBytes(16, 3);
    KeyHolder k;
    k.key = MakeKey("AES-128", keyData);
    for (size_t size : {0, 15, 16, 100}) {
        SCOPED_TRACE(size);
        Bytes plain = RandomBytes(size, 4);
        WriteBytes(dir.file("plain"), plain);
        Bytes sealed = Seal(k.key, plain);
        // Rounds up to the next multiple of 16, past an exact one: 15 gives 16, 16 gives 32, and
        // 100 gives 7 * 16 = 112.
        size_t padded = (size / 16 + 1) * 16;
        ASSERT_EQ(sealed.size(), 16 + padded + 20);
        Bytes iv(sealed.begin(), sealed.begin() + 16);
        Bytes cipherText(sealed.begin() + 16, sealed.begin() + 16 + padded);
        Bytes mac(sealed.begin() + 16 + padded, sealed.end());

        Bytes toolCipher = ToBytes(RunTool("openssl enc -aes-128-cbc -K " + ToHex(keyData) +
                                           " -iv " + ToHex(iv) + " -in " + dir.file("plain")));
        EXPECT_EQ(cipherText, toolCipher);
        // The same key bytes serve for both the cipher and the MAC, so the tool gets keyData again
        // here.
        std::string toolMac =
            RunTool("openssl dgst -sha1 -mac HMAC -macopt hexkey:" + ToHex(keyData) + " -r " +
                    dir.file("plain"));
        // With -r the digest comes first, then the file name; 40 hex digits are the 20 bytes of
        // SHA-1.
        EXPECT_EQ(ToHex(mac), toolMac.substr(0, 40));
    }
}

TEST(CryptoEncryptWithMAC, EmptyPlaintextIsOneBlockOfSixteens)
{
    KeyHolder k;
    k.key = MakeKey("AES-128", RandomBytes(16, 5));
    Bytes sealed = Seal(k.key, Bytes());
    Bytes iv(sealed.begin(), sealed.begin() + 16), block(16);
    // Decrypts the one block directly, without removing padding, so that the padding bytes
    // themselves can be seen.
    ASSERT_EQ(CryptoKey_CBCDecrypt(k.key, iv.data(), 16, sealed.data() + 16, block.data(), 16),
              CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(block, Bytes(16, 16));
    // Holds a byte beforehand, so being empty afterwards shows that Open replaced the contents.
    Bytes back{1};
    EXPECT_EQ(Open(k.key, sealed, &back), CRYPTO_ERROR_SUCCESS);
    EXPECT_TRUE(back.empty());
}

TEST(CryptoEncryptWithMAC, EachWrapHasAFreshIV)
{
    KeyHolder k;
    k.key = MakeKey("AES-128", RandomBytes(16, 6));
    Bytes plain = RandomBytes(40, 7);
    // Key and plaintext are the same, so only a different IV can make the two results differ.
    EXPECT_NE(Seal(k.key, plain), Seal(k.key, plain));
}

TEST(CryptoEncryptWithMAC, AnyFlippedByteFails)
{
    KeyHolder k;
    k.key = MakeKey("AES-128", RandomBytes(16, 8));
    // 17 bytes seal to 16 + 32 + 20 = 68, so the loop reaches the IV, both cipher blocks and the
    // MAC. A changed IV byte alters the first plaintext block, which the MAC then catches.
    Bytes sealed = Seal(k.key, RandomBytes(17, 9));
    for (size_t i = 0; i < sealed.size(); i++) {
        for (uint8 flip : {0x01, 0x80}) {
            Bytes bad = sealed;
            bad[i] ^= flip;
            Bytes out;
            EXPECT_EQ(Open(k.key, bad, &out), CRYPTO_ERROR_OPERATION_FAILED) << "byte " << i;
        }
    }
}

// A sealed text whose last plaintext block is chosen by the test: the MAC covers the
// plaintext that the padding would leave, so only the padding decides.
Bytes SealRaw(CryptoKey *key, const Bytes &paddedPlain, size_t macCoverage)
{
    Bytes iv = RandomBytes(16, 10);
    // Copied before encrypting, because CBCEncrypt moves iv on to the last cipher block, while a
    // sealed text must begin with the starting IV.
    Bytes out = iv;
    Bytes cipherText(paddedPlain.size());
    EXPECT_EQ(CryptoKey_CBCEncrypt(key, iv.data(), 16, paddedPlain.data(), cipherText.data(),
                                   cipherText.size()),
              CRYPTO_ERROR_SUCCESS);
    out.insert(out.end(), cipherText.begin(), cipherText.end());
    const uint8 *keyData;
    size_t keySize;
    CryptoKey_GetKeyData(key, &keyData, &keySize);
    uint8 mac[20];
    EXPECT_EQ(CryptoKeyedHash_Compute(KeyedHash("HMAC-SHA-1"), keyData, keySize, paddedPlain.data(),
                                      macCoverage, mac, sizeof mac),
              CRYPTO_ERROR_SUCCESS);
    out.insert(out.end(), mac, mac + sizeof mac);
    return out;
}

TEST(CryptoEncryptWithMAC, MalformedPaddingFailsLikeABadMAC)
{
    struct Case {
        const char *name;
        Bytes tail;  // the last bytes of the 32-byte padded plaintext
        // How much plaintext the MAC covers: 32 less the pad byte, so 3 gives 29 and 17 gives 15.
        // For 255, which exceeds the whole text, it is 0. Since the MAC fits what a careless
        // unpadding would keep, the padding check alone must refuse these texts.
        size_t covered;
        CryptoError result;
    } cases[] = {
        {"valid run of three", {3, 3, 3}, 29, CRYPTO_ERROR_SUCCESS},
        {"pad byte 0", {0}, 32, CRYPTO_ERROR_OPERATION_FAILED},
        {"pad byte 17", {17}, 15, CRYPTO_ERROR_OPERATION_FAILED},
        {"pad byte 255", {255}, 0, CRYPTO_ERROR_OPERATION_FAILED},
        {"uneven run", {2, 3, 3}, 29, CRYPTO_ERROR_OPERATION_FAILED},
        {"run broken at its start", {9, 4, 4, 4}, 28, CRYPTO_ERROR_OPERATION_FAILED},
    };
    KeyHolder k;
    k.key = MakeKey("AES-128", RandomBytes(16, 11));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes padded = RandomBytes(32, 12);
        std::copy(c.tail.begin(), c.tail.end(), padded.end() - c.tail.size());
        Bytes out;
        EXPECT_EQ(Open(k.key, SealRaw(k.key, padded, c.covered), &out), c.result);
        if (c.result == CRYPTO_ERROR_SUCCESS) {
            EXPECT_EQ(out, Bytes(padded.begin(), padded.begin() + c.covered));
        }
    }
}

TEST(CryptoEncryptWithMAC, ShortOrRaggedInputIsRefused)
{
    KeyHolder k;
    k.key = MakeKey("AES-128", RandomBytes(16, 13));
    Bytes sealed = Seal(k.key, Bytes());
    // The smallest sealed text: 16 bytes of IV, one 16-byte block of padding and 20 bytes of MAC.
    ASSERT_EQ(sealed.size(), 52u);
    {
        LogCapture log;
        Bytes out;
        EXPECT_EQ(Open(k.key, Bytes(sealed.begin(), sealed.end() - 1), &out),
                  CRYPTO_ERROR_OPERATION_FAILED);
        EXPECT_TRUE(log.contains(
            "SymmetricDecryptWithMAC: inputSize (51 bytes) less than minimum (52 bytes)\n"));
    }
    {
        LogCapture log;
        Bytes ragged = sealed;
        // Now 53 bytes, enough to pass the minimum, but 53 - 16 - 20 leaves 17 for the ciphertext,
        // which is no whole number of blocks. This has its own error code.
        ragged.push_back(0);
        Bytes out;
        EXPECT_EQ(Open(k.key, ragged, &out), CRYPTO_ERROR_BAD_BUFFER_SIZE);
        EXPECT_TRUE(log.contains(
            "DecryptWithPadding: ciphertext (17 bytes) not a multiple of block size (16 bytes)\n"));
    }
    {
        LogCapture log;
        Bytes out;
        KeyHolder other;
        other.key = MakeKey("AES-128", RandomBytes(16, 14));
        EXPECT_EQ(Open(other.key, Seal(k.key, RandomBytes(32, 15)), &out),
                  CRYPTO_ERROR_OPERATION_FAILED);
    }
}

TEST(CryptoEncryptWithMAC, PublicKeysWrapADataKeyInFront)
{
    // Declared before the key holders, so it is destroyed after them; the keys are created from
    // its address.
    CryptoCipher fake = FakePublicCipher();
    KeyHolder priv, pub;
    ASSERT_EQ(CryptoKey_Create(&fake, (const uint8 *)"P", 1, &priv.key), CRYPTO_ERROR_SUCCESS);
    ASSERT_EQ(CryptoKey_Create(&fake, (const uint8 *)"p", 1, &pub.key), CRYPTO_ERROR_SUCCESS);

    Bytes plain = RandomBytes(20, 16);
    Bytes sealed = Seal(pub.key, plain);
    // 32 bytes of wrapped data key, then the usual IV, 20 bytes padded to 32, and the MAC, 100 in
    // all.
    ASSERT_EQ(sealed.size(), 32 + 16 + 32 + 20u);
    KeyHolder dataKey;
    // The fake cipher leaves the data key readable in the first 16 of its 32 bytes. What follows
    // those 32 must open as an ordinary symmetric text under that key.
    dataKey.key = MakeKey("AES-128", Bytes(sealed.begin(), sealed.begin() + 16));
    Bytes inner;
    ASSERT_EQ(Open(dataKey.key, Bytes(sealed.begin() + 32, sealed.end()), &inner),
              CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(inner, plain);

    Bytes back;
    EXPECT_EQ(Open(priv.key, sealed, &back), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(back, plain);

    LogCapture log;
    EXPECT_EQ(Open(pub.key, sealed, &back), CRYPTO_ERROR_INVALID_OPERATION);
    EXPECT_TRUE(log.contains("CryptoKey_DecryptWithMAC: can't decrypt without private key\n"));
}

}  // namespace
