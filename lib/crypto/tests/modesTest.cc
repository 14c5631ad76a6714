/*
 * Checks the CBC, ECB and CTR modes and the padded size, for AES with its whole-buffer operations
 * and for the generic modes built on single blocks. GenericKey supplies the second kind, and loops
 * over native.key and generic.key put both through the same assertions. Expected bytes come from
 * the openssl tool, from one call over the whole buffer, or from the other implementation. CBC
 * carries its state from call to call in the caller's IV buffer, whereas CTR needs only the byte
 * offset.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <thread>

#include "cryptoInt.h"
#include "cryptoTestUtil.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

const char *const kAesNames[] = {"AES-128", "AES-192", "AES-256"};

size_t KeySizeOf(const char *name)
{
    const CryptoCipher *cipher;
    EXPECT_EQ(CryptoCipher_FromString(name, &cipher), CRYPTO_ERROR_SUCCESS);
    return cipher->keySize;
}

// Builds the tool's cipher name from a key size in bytes: 16 and "cbc" give "aes-128-cbc".
std::string OpensslMode(size_t keySize, const char *mode)
{
    return "aes-" + std::to_string(keySize * 8) + "-" + mode;
}

// The same AES cipher without its whole-buffer operations, so that the generic modes run
// over its single-block operations.
struct GenericKey {
    // A member, not a local of the constructor, because key is created from its address. The
    // destructor's body frees key before this storage goes away.
    CryptoCipher cipher;
    CryptoKey *key = nullptr;

    explicit GenericKey(const char *name, const Bytes &keyData)
    {
        const CryptoCipher *aes;
        EXPECT_EQ(CryptoCipher_FromString(name, &aes), CRYPTO_ERROR_SUCCESS);
        // Copies the whole description, so the single-block functions and sizes stay as they are,
        // and clearing the pointers below does not touch the cipher that other keys use.
        cipher = *aes;
        cipher.CBCEncrypt = NULL;
        cipher.CBCDecrypt = NULL;
        cipher.CTRCrypt = NULL;
        EXPECT_EQ(CryptoKey_Create(&cipher, keyData.data(), keyData.size(), &key),
                  CRYPTO_ERROR_SUCCESS);
    }
    ~GenericKey() { CryptoKey_Free(key); }
};

TEST(CryptoModes, CbcMatchesOpensslToolAndTheGenericMode)
{
    TempDir dir;
    // 4096 is a multiple of 16, which -nopad requires.
    Bytes plain = RandomBytes(4096, 1);
    WriteBytes(dir.file("plain"), plain);
    for (const char *name : kAesNames) {
        SCOPED_TRACE(name);
        Bytes keyData = RandomBytes(KeySizeOf(name), 2);
        Bytes iv0 = RandomBytes(16, 3);
        Bytes expected =
            ToBytes(RunTool("openssl enc -" + OpensslMode(keyData.size(), "cbc") + " -nopad -K " +
                            ToHex(keyData) + " -iv " + ToHex(iv0) + " -in " + dir.file("plain")));
        ASSERT_EQ(expected.size(), plain.size());

        KeyHolder native;
        native.key = MakeKey(name, keyData);
        GenericKey generic(name, keyData);
        for (CryptoKey *key : {native.key, generic.key}) {
            // Each key gets its own copy of the IV, since the call overwrites it.
            Bytes iv = iv0, out(plain.size());
            ASSERT_EQ(
                CryptoKey_CBCEncrypt(key, iv.data(), 16, plain.data(), out.data(), out.size()),
                CRYPTO_ERROR_SUCCESS);
            EXPECT_EQ(out, expected);
            EXPECT_EQ(iv, Bytes(out.end() - 16, out.end()));  // the chain continues from here

            Bytes back(out.size());
            iv = iv0;
            ASSERT_EQ(CryptoKey_CBCDecrypt(key, iv.data(), 16, out.data(), back.data(), out.size()),
                      CRYPTO_ERROR_SUCCESS);
            EXPECT_EQ(back, plain);
            // After decryption too the IV is the last block of ciphertext, not of plaintext, so
            // that a following call can go on from there.
            EXPECT_EQ(iv, Bytes(out.end() - 16, out.end()));
        }
    }
}

TEST(CryptoModes, CbcChainsAcrossCallsAndWorksInPlace)
{
    Bytes keyData = RandomBytes(16, 4), iv0 = RandomBytes(16, 5), plain = RandomBytes(1024, 6);
    KeyHolder native;
    native.key = MakeKey("AES-128", keyData);
    GenericKey generic("AES-128", keyData);
    for (CryptoKey *key : {native.key, generic.key}) {
        Bytes whole(plain.size()), iv = iv0;
        ASSERT_EQ(
            CryptoKey_CBCEncrypt(key, iv.data(), 16, plain.data(), whole.data(), plain.size()),
            CRYPTO_ERROR_SUCCESS);

        // The buffer is both input and output, so the pieces test working in place as well as
        // chaining.
        Bytes pieces = plain;
        iv = iv0;
        for (size_t off : {0, 16, 512}) {
            // The pieces have 16, 496 and 512 bytes, 1024 together. iv is not reset between them;
            // resetting it would start a new chain and the result would differ from whole.
            size_t len = off == 0 ? 16 : off == 16 ? 496 : 512;
            ASSERT_EQ(CryptoKey_CBCEncrypt(key, iv.data(), 16, pieces.data() + off,
                                           pieces.data() + off, len),
                      CRYPTO_ERROR_SUCCESS);
        }
        EXPECT_EQ(pieces, whole);

        iv = iv0;
        // Decrypting in place is the harder direction: each cipher block is needed to decode the
        // next one, so it has to be kept before plaintext overwrites it.
        ASSERT_EQ(
            CryptoKey_CBCDecrypt(key, iv.data(), 16, pieces.data(), pieces.data(), pieces.size()),
            CRYPTO_ERROR_SUCCESS);
        EXPECT_EQ(pieces, plain);
    }
}

TEST(CryptoModes, CbcRefusesBadSizesAndZeroesTheOutput)
{
    // Each row has one wrong size and one right one, so the logged line shows which check refused
    // it.
    struct Case {
        size_t ivSize;
        size_t textSize;
        const char *line;
    } cases[] = {
        {15, 32, "wrong IV size (expected 16 bytes, got 15)\n"},
        {17, 32, "wrong IV size (expected 16 bytes, got 17)\n"},
        {16, 33, "text size (33 bytes) not a multiple of block size (16 bytes)\n"},
        {16, 8, "text size (8 bytes) not a multiple of block size (16 bytes)\n"},
    };
    KeyHolder k;
    k.key = MakeKey("AES-128", RandomBytes(16, 7));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        for (bool encrypt : {true, false}) {
            LogCapture log;
            // The buffers are larger than any size in the table, so even an IV size of 17 stays
            // within them. The three fill values differ, which shows what was written where.
            Bytes iv(32, 0x11), in(64, 0x22), out(64, 0x33);
            CryptoError err = encrypt ? CryptoKey_CBCEncrypt(k.key, iv.data(), c.ivSize, in.data(),
                                                             out.data(), c.textSize)
                                      : CryptoKey_CBCDecrypt(k.key, iv.data(), c.ivSize, in.data(),
                                                             out.data(), c.textSize);
            EXPECT_EQ(err, CRYPTO_ERROR_BAD_BUFFER_SIZE);
            // A refused call zeroes exactly textSize bytes of output. With 33, the other 31 must
            // still be 0x33.
            EXPECT_EQ(Bytes(out.begin(), out.begin() + c.textSize), Bytes(c.textSize, 0));
            EXPECT_EQ(Bytes(out.begin() + c.textSize, out.end()), Bytes(64 - c.textSize, 0x33));
            EXPECT_EQ(iv, Bytes(32, 0x11));
            std::string func = encrypt ? "CryptoKey_CBCEncrypt: " : "CryptoKey_CBCDecrypt: ";
            EXPECT_TRUE(log.contains(func + c.line)) << log.text();
        }
    }
    // Nothing to do is no error, and leaves the IV alone.
    Bytes iv(16, 0x11);
    EXPECT_EQ(CryptoKey_CBCEncrypt(k.key, iv.data(), 16, nullptr, nullptr, 0),
              CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(iv, Bytes(16, 0x11));
}

TEST(CryptoModes, EcbTakesOneBlockOrNothing)
{
    KeyHolder k;
    k.key = MakeKey("AES-256", RandomBytes(32, 8));
    Bytes in(64), out(64);
    EXPECT_EQ(CryptoKey_ECBEncrypt(k.key, in.data(), out.data(), 0), CRYPTO_ERROR_SUCCESS);
    // 32 is refused although it is a multiple of the block size, because these calls take one
    // block at most.
    for (size_t size : {1, 15, 17, 32}) {
        EXPECT_EQ(CryptoKey_ECBEncrypt(k.key, in.data(), out.data(), size),
                  CRYPTO_ERROR_BAD_BUFFER_SIZE);
        EXPECT_EQ(CryptoKey_ECBDecrypt(k.key, in.data(), out.data(), size),
                  CRYPTO_ERROR_BAD_BUFFER_SIZE);
    }
}

// The key stream by the tool: ECB of the counter blocks (block index as a 64-bit
// little-endian number, then eight zero bytes).
Bytes ToolKeyStream(const TempDir &dir, const Bytes &keyData, uint64 firstBlock, size_t blocks)
{
    Bytes counters(blocks * 16, 0);
    for (size_t b = 0; b < blocks; b++) {
        uint64 index = firstBlock + b;
        for (int i = 0; i < 8; i++) {
            // Writes the lowest byte first: block 299 is 0x012b, so its counter block begins 2b
            // 01.
            counters[b * 16 + i] = (uint8)(index >> (8 * i));
        }
    }
    WriteBytes(dir.file("ctr"), counters);
    // CTR encrypts the counter blocks and XORs the result with the data, so plain ECB over the
    // counters yields the key stream itself.
    return ToBytes(RunTool("openssl enc -" + OpensslMode(keyData.size(), "ecb") + " -nopad -K " +
                           ToHex(keyData) + " -in " + dir.file("ctr")));
}

TEST(CryptoModes, CtrMatchesTheToolKeyStreamAtOffsets)
{
    TempDir dir;
    for (const char *name : kAesNames) {
        SCOPED_TRACE(name);
        Bytes keyData = RandomBytes(KeySizeOf(name), 9);
        // 300 blocks: the counter's low byte carries into the next one.
        Bytes stream = ToolKeyStream(dir, keyData, 0, 300);
        ASSERT_EQ(stream.size(), 300u * 16);
        Bytes plain = RandomBytes(stream.size(), 10);

        KeyHolder native;
        native.key = MakeKey(name, keyData);
        GenericKey generic(name, keyData);
        for (CryptoKey *key : {native.key, generic.key}) {
            // 0 starts on a block, 20 starts 4 bytes into block 1, and 4095 is the last byte of
            // block 255, so the very next byte needs the carry into the second counter byte.
            for (size_t offset : {0, 20, 4095}) {
                SCOPED_TRACE(offset);
                size_t len = plain.size() - offset;
                Bytes out(len);
                // The offset only chooses the place in the key stream; the input pointer has to be
                // advanced separately.
                ASSERT_EQ(CryptoKey_CTREncrypt(key, offset, plain.data() + offset, out.data(), len),
                          CRYPTO_ERROR_SUCCESS);
                Bytes expected(len);
                for (size_t i = 0; i < len; i++) {
                    expected[i] = plain[offset + i] ^ stream[offset + i];
                }
                EXPECT_EQ(out, expected);
            }
        }
    }
}

TEST(CryptoModes, CtrInPiecesEqualsOneCall)
{
    Bytes keyData = RandomBytes(16, 11), plain = RandomBytes(10000, 12);
    KeyHolder native;
    native.key = MakeKey("AES-128", keyData);
    GenericKey generic("AES-128", keyData);
    Bytes whole(plain.size());
    // Made once with the native key, so the generic pieces are compared with native output as
    // well.
    ASSERT_EQ(CryptoKey_CTREncrypt(native.key, 0, plain.data(), whole.data(), plain.size()),
              CRYPTO_ERROR_SUCCESS);
    for (CryptoKey *key : {native.key, generic.key}) {
        Bytes pieces = plain;
        // The cuts give pieces that end inside a block (3), cross a boundary (3 to 20), hold a
        // single byte (20 to 21) and end on a boundary (32).
        size_t cuts[] = {0, 3, 20, 21, 32, 47, 4096, 4100, 8211, 10000};
        for (size_t i = 0; i + 1 < ARRAYSIZE(cuts); i++) {
            size_t off = cuts[i], len = cuts[i + 1] - cuts[i];
            ASSERT_EQ(CryptoKey_CTREncrypt(key, off, pieces.data() + off, pieces.data() + off, len),
                      CRYPTO_ERROR_SUCCESS);
        }
        EXPECT_EQ(pieces, whole);
        // One call undoes what nine made, as the stream depends on position and not on how the
        // calls were split.
        ASSERT_EQ(CryptoKey_CTRDecrypt(key, 0, pieces.data(), pieces.data(), pieces.size()),
                  CRYPTO_ERROR_SUCCESS);
        EXPECT_EQ(pieces, plain);
    }
}

TEST(CryptoModes, CtrAtTheTopOfTheOffsetRangeAgreesWithTheGenericMode)
{
    Bytes keyData = RandomBytes(16, 13);
    KeyHolder native;
    native.key = MakeKey("AES-128", keyData);
    GenericKey generic("AES-128", keyData);
    // This is 2^64 - 41, which lies 7 bytes into a block. Of the 64 bytes, 41 fit before the
    // offset would pass 2^64 and 23 go beyond it, and both implementations must treat that the
    // same way.
    uint64 offset = ~(uint64)0 - 40;  // starts inside a block
    // XOR with zeros leaves the key stream itself as the output.
    Bytes zeros(64, 0);
    Bytes a(64), b(64);
    ASSERT_EQ(CryptoKey_CTREncrypt(native.key, offset, zeros.data(), a.data(), 64),
              CRYPTO_ERROR_SUCCESS);
    ASSERT_EQ(CryptoKey_CTREncrypt(generic.key, offset, zeros.data(), b.data(), 64),
              CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(a, b);
}

TEST(CryptoModes, PaddedSizeAlwaysAddsAtLeastOneByte)
{
    KeyHolder k;
    k.key = MakeKey("AES-128", RandomBytes(16, 14));
    // Pairs of plain size and padded size. An exact multiple grows by a whole block, 16 to 32,
    // because unpadding always expects at least one pad byte.
    size_t sizes[][2] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}, {32, 48}};
    for (auto &s : sizes) {
        EXPECT_EQ(GetPaddedSize(k.key, s[0]), s[1]) << s[0];
    }
}

TEST(CryptoModes, SharedKeyWorksFromSeveralThreads)
{
    KeyHolder k;
    k.key = MakeKey("AES-128", RandomBytes(16, 15));
    Bytes plain = RandomBytes(8192, 16), iv0(16, 0x5a);
    // Reference results, computed before any thread starts.
    Bytes cbc(plain.size()), ctr(plain.size());
    Bytes iv = iv0;
    ASSERT_EQ(CryptoKey_CBCEncrypt(k.key, iv.data(), 16, plain.data(), cbc.data(), plain.size()),
              CRYPTO_ERROR_SUCCESS);
    ASSERT_EQ(CryptoKey_CTREncrypt(k.key, 0, plain.data(), ctr.data(), plain.size()),
              CRYPTO_ERROR_SUCCESS);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            // Each thread holds a reference of its own, so the count is also changed from several
            // threads at once.
            CryptoKey *key = CryptoKey_Clone(k.key);
            for (int i = 0; i < 50; i++) {
                // The output and the IV must be private to the thread: CBC writes the IV back, and
                // a shared one would be a race and break the chain.
                Bytes out(plain.size()), ivCopy = iv0;
                CryptoKey_CBCEncrypt(key, ivCopy.data(), 16, plain.data(), out.data(), out.size());
                // The comparison adds 0 or 1 to the atomic counter, which the main thread checks
                // once at the end.
                mismatches += out != cbc;
                CryptoKey_CTREncrypt(key, 0, plain.data(), out.data(), out.size());
                mismatches += out != ctr;
            }
            UNUSED_VARIABLE(t);
            CryptoKey_Free(key);
        });
    }
    for (auto &t : threads) {
        // Both checks below need all threads finished; before that, clones could still be counted.
        t.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    // Four clones were taken and four freed, so only the holder's reference remains. A lost update
    // to the count would show here.
    EXPECT_EQ(k.key->refCount.load(), 1);
}

}  // namespace
