/*
 * Tests the SHA-1 and SHA-256 digests and the HMACs built on them against published vectors and
 * against command-line tools. Algorithms are looked up by name, and the descriptor found supplies
 * the output size and is passed on to the one-shot and incremental calls. The same input is hashed
 * whole and in pieces, since both ways must agree. Further tests cover output buffers of the wrong
 * size, the bare compression functions, long HMAC keys and truncated MACs.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "cryptoHash.h"
#include "cryptoSHA.h"
#include "cryptoTestUtil.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// Looks up a descriptor that the tests never free. Later checks compare descriptors by pointer, so
// repeated lookups of one name must return the same address.
const CryptoHash *Hash(const char *name)
{
    const CryptoHash *hash = nullptr;
    EXPECT_EQ(CryptoHash_FromString(name, &hash), CRYPTO_ERROR_SUCCESS);
    return hash;
}

const CryptoKeyedHash *KeyedHash(const char *name)
{
    const CryptoKeyedHash *kh = nullptr;
    EXPECT_EQ(CryptoKeyedHash_FromString(name, &kh), CRYPTO_ERROR_SUCCESS);
    return kh;
}

// Sizes the buffer from the descriptor because CryptoHash_Compute accepts only the exact output
// size. The result is in hex, to be compared with the literals.
std::string Digest(const char *name, const Bytes &data)
{
    const CryptoHash *hash = Hash(name);
    Bytes out(CryptoHash_GetOutputSize(hash));
    EXPECT_EQ(CryptoHash_Compute(hash, data.data(), data.size(), out.data(), out.size()),
              CRYPTO_ERROR_SUCCESS);
    return ToHex(out);
}

TEST(CryptoHash, DescriptorsAndNames)
{
    EXPECT_STREQ(CryptoHash_ToString(Hash("SHA-1")), "SHA-1");
    EXPECT_EQ(CryptoHash_GetBlockSize(Hash("SHA-1")), 64u);
    EXPECT_EQ(CryptoHash_GetOutputSize(Hash("SHA-1")), 20u);
    EXPECT_EQ(CryptoHash_GetBlockSize(Hash("SHA-256")), 64u);
    EXPECT_EQ(CryptoHash_GetOutputSize(Hash("SHA-256")), 32u);
    EXPECT_EQ(CryptoKeyedHash_GetOutputSize(KeyedHash("HMAC-SHA-1")), 20u);
    // The last number in the name is the MAC length in bits: 128 bits are 16 bytes.
    EXPECT_EQ(CryptoKeyedHash_GetOutputSize(KeyedHash("HMAC-SHA-1-128")), 16u);
    EXPECT_EQ(CryptoKeyedHash_GetOutputSize(KeyedHash("HMAC-SHA-256")), 32u);
    EXPECT_STREQ(CryptoKeyedHash_ToString(KeyedHash("HMAC-SHA-256")), "HMAC-SHA-256");
    // Names must match exactly, including case and hyphen. Both pointers are set to a valid
    // descriptor before each lookup, so the checks show that a failed lookup clears them.
    for (const char *name : {"sha-1", "SHA1", "SHA-512", "MD5", ""}) {
        const CryptoHash *hash = Hash("SHA-1");
        EXPECT_EQ(CryptoHash_FromString(name, &hash), CRYPTO_ERROR_UNKNOWN_ALGORITHM);
        EXPECT_EQ(hash, nullptr);
        const CryptoKeyedHash *kh = KeyedHash("HMAC-SHA-1");
        EXPECT_EQ(CryptoKeyedHash_FromString(name, &kh), CRYPTO_ERROR_UNKNOWN_ALGORITHM);
        EXPECT_EQ(kh, nullptr);
    }
    int nid = 0;
    // SHA-1 has a NID and SHA-256 has none, so callers must look at the result before they use the
    // number.
    EXPECT_TRUE(CryptoHash_ToNID(Hash("SHA-1"), &nid));
    EXPECT_EQ(nid, 64);
    EXPECT_FALSE(CryptoHash_ToNID(Hash("SHA-256"), &nid));
}

TEST(CryptoHash, Fips180Vectors)
{
    // These 56 bytes need a second block: with the 0x80 marker and the eight-byte length they come
    // to 65 bytes, one more than a block holds. The million-byte input fills 15625 blocks exactly,
    // so its padding takes a block of its own.
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    struct Case {
        const char *hash;
        std::string input;
        const char *digest;
    } cases[] = {
        {"SHA-1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA-1", twoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"SHA-1", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"SHA-1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"SHA-256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA-256", twoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"SHA-256", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases) {
        // Names the input by its size, as printing a million characters would swamp the failure
        // message.
        SCOPED_TRACE(std::string(c.hash) + " of " + std::to_string(c.input.size()) + " bytes");
        EXPECT_EQ(Digest(c.hash, ToBytes(c.input)), c.digest);
    }
}

// Inputs that end at, just before and just after block and padding boundaries, fed whole
// and in uneven pieces, against the coreutils tools.
TEST(CryptoHash, BlockBoundariesMatchCoreutils)
{
    TempDir dir;
    for (const char *name : {"SHA-1", "SHA-256"}) {
        std::string tool = strcmp(name, "SHA-1") == 0 ? "sha1sum" : "sha256sum";
        // Padding needs at least nine bytes, so 55 is the largest size that fits one block and 56
        // spills into a second; 119 and 120 do the same one block later.
        for (size_t size : {55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(size));
            Bytes data = RandomBytes(size, (uint32)size);
            WriteBytes(dir.file("in"), data);
            // The tools print the digest first and the file name after it, so only the hex digits
            // are kept. The character at index 4 follows "SHA-" and tells the two names apart: 40
            // digits for SHA-1, 64 for SHA-256.
            std::string expected =
                RunTool(tool + " " + dir.file("in")).substr(0, 2 * (name[4] == '1' ? 20 : 32));
            EXPECT_EQ(Digest(name, data), expected);

            CryptoHashState *state = CryptoHashState_Create(Hash(name));
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(CryptoHashState_GetHash(state), Hash(name));
            // Neighbouring cuts bound one piece, and cuts beyond the input are clamped to its end.
            // For 129 bytes the pieces are 1, 0, 6, 57 and 65 long; for 55 bytes they are 1, 0, 6,
            // 48 and 0. This covers empty pieces, a partly filled block and a piece larger than a
            // block.
            size_t cuts[] = {0, 1, 1, 7, 64, size};
            for (size_t i = 0; i + 1 < ARRAYSIZE(cuts); i++) {
                size_t from = MIN(cuts[i], size), to = MIN(cuts[i + 1], size);
                CryptoHashState_Process(state, data.data() + from, to - from);
            }
            Bytes out(CryptoHash_GetOutputSize(Hash(name)));
            // Finish is the last call on a state: the tests neither use nor release it afterwards.
            ASSERT_EQ(CryptoHashState_Finish(state, out.data(), out.size()), CRYPTO_ERROR_SUCCESS);
            EXPECT_EQ(ToHex(out), expected);
        }
    }
}

TEST(CryptoHash, OutputBufferOfTheWrongSize)
{
    LogCapture log;
    Bytes out(32, 0xee);
    // A buffer that is too large is refused as well; the size has to equal the digest's 20 bytes.
    EXPECT_EQ(CryptoHash_Compute(Hash("SHA-1"), (const uint8 *)"abc", 3, out.data(), 32),
              CRYPTO_ERROR_BAD_BUFFER_SIZE);
    EXPECT_TRUE(log.contains("hash outputs 20 bytes but buffer is 32 bytes\n")) << log.text();

    // A NULL output of the right size only discards the digest.
    CryptoHashState *state = CryptoHashState_Create(Hash("SHA-256"));
    CryptoHashState_Process(state, (const uint8 *)"abc", 3);
    EXPECT_EQ(CryptoHashState_Finish(state, nullptr, 32), CRYPTO_ERROR_SUCCESS);

    // One byte more than the MAC, to show that the keyed functions apply the same exact rule.
    Bytes mac(21);
    EXPECT_EQ(CryptoKeyedHash_Compute(KeyedHash("HMAC-SHA-1"), (const uint8 *)"k", 1,
                                      (const uint8 *)"abc", 3, mac.data(), mac.size()),
              CRYPTO_ERROR_BAD_BUFFER_SIZE);
    EXPECT_TRUE(log.contains("keyedHash outputs 20 bytes but buffer is 21 bytes\n")) << log.text();
    CryptoKeyedHashState *ks =
        CryptoKeyedHashState_Create(KeyedHash("HMAC-SHA-1-128"), (const uint8 *)"k", 1);
    ASSERT_NE(ks, nullptr);
    EXPECT_EQ(CryptoKeyedHashState_GetKeyedHash(ks), KeyedHash("HMAC-SHA-1-128"));
    EXPECT_EQ(CryptoKeyedHashState_Finish(ks, nullptr, 16), CRYPTO_ERROR_SUCCESS);
}

TEST(CryptoHash, BareCompressionOfAPaddedBlock)
{
    // "abc" with its FIPS 180-2 padding is one block; one compression from the initial
    // state gives the digest.
    uint8 block[64] = {'a', 'b', 'c', 0x80};
    // The message length in bits, 3 * 8 = 24, is stored big-endian in the last eight bytes, so a
    // short message needs just the final byte. The initialiser has already zeroed the bytes
    // between.
    block[63] = 24;
    uint32 state[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    SHA1_FIPS_Transform(state, block);
    // State words are numbers whose most significant byte comes first in the digest, so state[0]
    // matches its first eight hex digits, a9993e36, and state[4] its last eight.
    EXPECT_EQ(state[0], 0xa9993e36u);
    EXPECT_EQ(state[4], 0x9cd0d89du);

    uint32 state256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // SHA-256 pads this message the same way, so the block is used again. That works only if the
    // SHA-1 compression left it unchanged.
    SHA256Transform(state256, block);
    EXPECT_EQ(state256[0], 0xba7816bfu);
    EXPECT_EQ(state256[7], 0xf20015adu);
}

// One known answer; mac is the full, untruncated result in lowercase hex.
struct HmacVector {
    const char *name;
    Bytes key;
    Bytes data;
    const char *mac;
};

TEST(CryptoHMAC, Rfc2202AndRfc4231Vectors)
{
    const std::string longData = "Test Using Larger Than Block-Size Key - Hash Key First";
    const std::string longData2 =
        "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
    const std::string rfc4231Long =
        "This is a test using a larger than block-size key and a larger than block-size data. "
        "The key needs to be hashed before being used by the HMAC algorithm.";
    // Keys of 80 and 131 bytes exceed the 64-byte block and so are hashed first. In the empty case
    // data() may return null, so the functions have to accept a null pointer with length 0.
    const HmacVector vectors[] = {
        // RFC 2202, HMAC-SHA-1
        {"HMAC-SHA-1", Bytes(20, 0x0b), ToBytes("Hi There"),
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"HMAC-SHA-1", ToBytes("Jefe"), ToBytes("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"HMAC-SHA-1", Bytes(20, 0xaa), Bytes(50, 0xdd),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"HMAC-SHA-1", FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
         Bytes(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {"HMAC-SHA-1", Bytes(80, 0xaa), ToBytes(longData),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"HMAC-SHA-1", Bytes(80, 0xaa), ToBytes(longData2),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        // RFC 4231, HMAC-SHA-256
        {"HMAC-SHA-256", Bytes(20, 0x0b), ToBytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"HMAC-SHA-256", ToBytes("Jefe"), ToBytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"HMAC-SHA-256", Bytes(20, 0xaa), Bytes(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"HMAC-SHA-256", FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
         Bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"HMAC-SHA-256", Bytes(131, 0xaa), ToBytes(longData),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"HMAC-SHA-256", Bytes(131, 0xaa), ToBytes(rfc4231Long),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        // An empty key and empty data.
        {"HMAC-SHA-1", Bytes(), Bytes(), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    };
    for (const auto &v : vectors) {
        SCOPED_TRACE(std::string(v.name) + " key " + std::to_string(v.key.size()));
        const CryptoKeyedHash *kh = KeyedHash(v.name);
        Bytes out(CryptoKeyedHash_GetOutputSize(kh));
        ASSERT_EQ(CryptoKeyedHash_Compute(kh, v.key.data(), v.key.size(), v.data.data(),
                                          v.data.size(), out.data(), out.size()),
                  CRYPTO_ERROR_SUCCESS);
        EXPECT_EQ(ToHex(out), v.mac);

        // A context keyed once gives the same MAC every time, restarting from its key.
        CryptoKeyedMac *mac = CryptoKeyedMac_Create(kh, v.key.data(), v.key.size());
        ASSERT_NE(mac, nullptr);
        // An iovec holds a plain void pointer, so the cast has to drop const.
        struct iovec piece = {(void *)v.data.data(), v.data.size()};
        // The second round would give a different MAC if the first left any of its data in the
        // context.
        for (int round = 0; round < 2; round++) {
            Bytes again(out.size());
            ASSERT_EQ(CryptoKeyedMac_ComputeIov(mac, &piece, 1, again.data(), again.size()),
                      CRYPTO_ERROR_SUCCESS);
            EXPECT_EQ(ToHex(again), v.mac) << round;
        }
        // The context checks the size on every call, not just when it is created.
        Bytes wrongSize(out.size() + 1);
        EXPECT_EQ(CryptoKeyedMac_ComputeIov(mac, &piece, 1, wrongSize.data(), wrongSize.size()),
                  CRYPTO_ERROR_BAD_BUFFER_SIZE);
        CryptoKeyedMac_Free(mac);
    }
}

TEST(CryptoHMAC, LongKeysAgainstTheOpensslToolAndTruncation)
{
    TempDir dir;
    Bytes data = RandomBytes(300, 1);
    WriteBytes(dir.file("data"), data);
    // 20 is shorter than the block, 64 fills it exactly and is still used as it is, and 65 is the
    // first size at which the key is hashed. Both hashes have 64-byte blocks.
    for (size_t keySize : {20, 64, 65, 100}) {
        SCOPED_TRACE(keySize);
        Bytes key = RandomBytes(keySize, (uint32)keySize);
        for (const char *name : {"HMAC-SHA-1", "HMAC-SHA-256"}) {
            std::string digest = strcmp(name, "HMAC-SHA-1") == 0 ? "-sha1" : "-sha256";
            // The key is given in hex because random bytes can't be passed as text. The -r option
            // prints the digest before the file name, so the comparison below can cut it from the
            // front.
            std::string expected =
                RunTool("openssl dgst " + digest + " -mac HMAC -macopt hexkey:" + ToHex(key) +
                        " -r " + dir.file("data"));
            const CryptoKeyedHash *kh = KeyedHash(name);
            Bytes out(CryptoKeyedHash_GetOutputSize(kh));
            ASSERT_EQ(CryptoKeyedHash_Compute(kh, key.data(), key.size(), data.data(), data.size(),
                                              out.data(), out.size()),
                      CRYPTO_ERROR_SUCCESS);
            EXPECT_EQ(ToHex(out), expected.substr(0, 2 * out.size()));
        }
        // A key longer than the block equals its digest as the key.
        if (keySize > 64) {
            Bytes hashedKey(20);
            ASSERT_EQ(
                CryptoHash_Compute(Hash("SHA-1"), key.data(), key.size(), hashedKey.data(), 20),
                CRYPTO_ERROR_SUCCESS);
            // a uses the long key and b its 20-byte SHA-1 digest. HMAC replaces an overlong key by
            // its digest, so both runs start from the same padded key.
            Bytes a(20), b(20);
            CryptoKeyedHash_Compute(KeyedHash("HMAC-SHA-1"), key.data(), key.size(), data.data(),
                                    data.size(), a.data(), 20);
            CryptoKeyedHash_Compute(KeyedHash("HMAC-SHA-1"), hashedKey.data(), 20, data.data(),
                                    data.size(), b.data(), 20);
            EXPECT_EQ(a, b);
        }
        Bytes full(20), truncated(16);
        CryptoKeyedHash_Compute(KeyedHash("HMAC-SHA-1"), key.data(), key.size(), data.data(),
                                data.size(), full.data(), 20);
        ASSERT_EQ(CryptoKeyedHash_Compute(KeyedHash("HMAC-SHA-1-128"), key.data(), key.size(),
                                          data.data(), data.size(), truncated.data(), 16),
                  CRYPTO_ERROR_SUCCESS);
        // Truncation keeps the first 16 of the 20 bytes; the computation before it is that of
        // plain HMAC-SHA-1.
        EXPECT_EQ(truncated, Bytes(full.begin(), full.begin() + 16));
    }
}

TEST(CryptoHMAC, PiecesEqualOneContiguousInput)
{
    const uint8 bytes[] = {'a', 'b', 'c'};
    // Two bytes, none, then one: together they are "abc". The empty piece in the middle must
    // neither end the walk over the pieces nor change the MAC.
    struct iovec pieces[] = {
        {(void *)bytes, 2},
        {(void *)(bytes + 2), 0},
        {(void *)(bytes + 2), 1},
    };
    // Includes the truncated variant, so the piecewise path has to shorten its output in the same
    // way as the one-shot call.
    for (const char *name : {"HMAC-SHA-1", "HMAC-SHA-1-128", "HMAC-SHA-256"}) {
        const CryptoKeyedHash *kh = KeyedHash(name);
        Bytes a(kh->outputSize), b(kh->outputSize);
        ASSERT_EQ(
            CryptoKeyedHash_ComputeIov(kh, (const uint8 *)"key", 3, pieces, 3, a.data(), a.size()),
            CRYPTO_ERROR_SUCCESS);
        ASSERT_EQ(
            CryptoKeyedHash_Compute(kh, (const uint8 *)"key", 3, bytes, 3, b.data(), b.size()),
            CRYPTO_ERROR_SUCCESS);
        EXPECT_EQ(a, b) << name;
    }
}

}  // namespace
