/*
 * Checks a sector cipher in its two uses: fixed-size sectors encrypted under an IV derived from
 * their number, and buffers that grow by padding, a random IV and an authentication tag. The
 * fixture builds one cipher from fixed hex strings, and its helpers run on that shared object, so
 * results can be compared with what the openssl tool produces from the same key. Tests outside the
 * fixture create and release ciphers of their own, to cover generation, reference counting and the
 * refusal of public key ciphers.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include "cryptoHash.h"
#include "cryptoTestUtil.h"
#include "sectorCipher.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// Kept as hex text because the same string is parsed for the cipher under test and pasted into
// openssl command lines.
const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f";
// Sixteen bytes, exactly one AES block: the IV test runs ECB with -nopad, which takes whole blocks
// only.
const std::string kSeedHex = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

// A sector cipher over a fixed AES-128 key and seed.
class SectorCipherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The holder and the seed bytes are gone when SetUp returns, while sc_ is used until
        // TearDown, so the tests rely on the cipher needing neither local afterwards.
        KeyHolder k;
        k.key = MakeKey("AES-128", FromHex(kKeyHex));
        ASSERT_NE(k.key, nullptr);
        Bytes seed = FromHex(kSeedHex);
        sc_ = SectorCipher_Create(k.key, seed.data(), seed.size());
        ASSERT_NE(sc_, nullptr);
    }
    // GoogleTest calls this even after a fatal failure in SetUp, when sc_ may still be null;
    // releasing null is allowed.
    void TearDown() override { SectorCipher_Release(sc_); }

    Bytes CryptSector(Bool encrypt, uint64 sector, const Bytes &in)
    {
        Bytes out(SECTOR_CIPHER_SECTOR_SIZE);
        EXPECT_EQ(SectorCipher_Crypt(encrypt, sc_, sector, in.data(), out.data()),
                  CRYPTO_ERROR_SUCCESS);
        return out;
    }

    // dataSize bytes of data followed by room for the encryption's addition.
    Bytes EncryptBuffer(const Bytes &data, uint64 tag, const Bytes *extra)
    {
        size_t overhead = SectorCipher_GetEncryptedSize(sc_, data.size());
        Bytes buffer(data);
        // The filler is not zero, so the zero padding that the layout test expects has to be
        // written by the encryption itself.
        buffer.resize(data.size() + overhead, 0xEE);
        EXPECT_EQ(
            SectorCipher_EncryptBuffer(sc_, tag, buffer.data(), data.size(), overhead,
                                       extra ? extra->data() : nullptr, extra ? extra->size() : 0),
            CRYPTO_ERROR_SUCCESS);
        return buffer;
    }

    // Decrypts in place. dataSize is the plaintext length, not the buffer's, since the overhead is
    // computed from it. The status is returned unchecked so that tests can expect a failure.
    CryptoError DecryptBuffer(Bytes &buffer, size_t dataSize, uint64 tag, const Bytes *extra)
    {
        return SectorCipher_DecryptBuffer(
            sc_, tag, buffer.data(), dataSize, SectorCipher_GetEncryptedSize(sc_, dataSize),
            extra ? extra->data() : nullptr, extra ? extra->size() : 0);
    }

    SectorCipher *sc_ = nullptr;
};

TEST_F(SectorCipherTest, SectorsAreBoundToTheirNumbers)
{
    Bytes plain = RandomBytes(SECTOR_CIPHER_SECTOR_SIZE, 1);
    Bytes at0 = CryptSector(TRUE, 0, plain);
    Bytes at1 = CryptSector(TRUE, 1, plain);
    EXPECT_NE(at0, plain);
    EXPECT_NE(at0, at1);
    EXPECT_EQ(CryptSector(TRUE, 0, plain), at0);
    EXPECT_EQ(CryptSector(FALSE, 0, at0), plain);
    EXPECT_EQ(CryptSector(FALSE, 1, at1), plain);
    // A wrong sector number is not reported: CryptSector still expects success, and only the
    // plaintext comes out different.
    EXPECT_NE(CryptSector(FALSE, 1, at0), plain);

    // In place.
    Bytes buffer = plain;
    ASSERT_EQ(SectorCipher_Crypt(TRUE, sc_, 1, buffer.data(), buffer.data()), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(buffer, at1);
}

// The IV of a sector is the ECB encryption of the seed with the sector number XORed
// big-endian into its first 8 bytes; the sector is CBC under it.
TEST_F(SectorCipherTest, SectorIVsMatchTheOpenSSLTool)
{
    TempDir dir;
    Bytes plain = RandomBytes(SECTOR_CIPHER_SECTOR_SIZE, 2);
    WriteBytes(dir.file("plain"), plain);
    // The third number has eight different bytes, so a wrong byte order would show; the last sets
    // every bit.
    for (uint64 sector : {0ull, 1ull, 0x0102030405060708ull, 0xFFFFFFFFFFFFFFFFull}) {
        Bytes ivInput = FromHex(kSeedHex);
        for (int i = 0; i < 8; i++) {
            // The highest byte of the number goes first. For 0x0102030405060708, i = 0 shifts by
            // 56 and turns 0xf0 into 0xf1, and i = 7 shifts by 0 and turns 0x87 into 0x8f.
            ivInput[i] ^= (uint8)(sector >> (8 * (7 - i)));
        }
        WriteBytes(dir.file("ivin"), ivInput);
        std::string iv = ToHex(ToBytes(RunTool("openssl enc -aes-128-ecb -nopad -K " + kKeyHex +
                                               " -in '" + dir.file("ivin") + "'")));
        // One block is 32 hex digits. A failed tool run stops here instead of passing a broken -iv
        // to the next command.
        ASSERT_EQ(iv.size(), 32u);
        Bytes expected = ToBytes(RunTool("openssl enc -aes-128-cbc -nopad -K " + kKeyHex + " -iv " +
                                         iv + " -in '" + dir.file("plain") + "'"));
        EXPECT_EQ(CryptSector(TRUE, sector, plain), expected) << sector;
    }
}

TEST_F(SectorCipherTest, EncryptedSizesAddPaddingIVAndTag)
{
    struct Case {
        // The addition is the padding to a multiple of 16, plus 16 for the IV and 20 for the tag:
        // 100 bytes need 12 + 36 = 48, and 1 byte needs 15 + 36 = 51.
        size_t dataSize, added;
    } cases[] = {{0, 36}, {1, 51}, {16, 36}, {32, 36}, {33, 51}, {100, 48}, {4096, 36}};
    for (const auto &c : cases) {
        EXPECT_EQ(SectorCipher_GetEncryptedSize(sc_, c.dataSize), c.added) << c.dataSize;
    }
    // The overhead without a size is the worst case, 15 bytes of padding + 36.
    EXPECT_EQ(SectorCipher_GetOverhead(sc_), 51u);
}

TEST_F(SectorCipherTest, BuffersRoundTripAtEverySize)
{
    Bytes extra = {0x00, 0x10, 0x00, 0x00};
    for (size_t size : {0, 1, 15, 16, 17, 100, 4096}) {
        Bytes data = RandomBytes(size, (uint32)size + 7);
        for (const Bytes *x : {(const Bytes *)nullptr, (const Bytes *)&extra}) {
            Bytes buffer = EncryptBuffer(data, 42, x);
            // An empty buffer has nothing to differ, and a single byte can encrypt to itself by
            // chance under a random IV.
            if (size >= 16) {
                EXPECT_NE(Bytes(buffer.begin(), buffer.begin() + size), data);
            }
            ASSERT_EQ(DecryptBuffer(buffer, size, 42, x), CRYPTO_ERROR_SUCCESS) << size;
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), data) << size;
        }
    }
    // Random IVs: the same data never encrypts the same way twice.
    Bytes data = RandomBytes(64, 5);
    EXPECT_NE(EncryptBuffer(data, 1, nullptr), EncryptBuffer(data, 1, nullptr));
}

TEST_F(SectorCipherTest, BuffersAreBoundToTagExtraAndContents)
{
    Bytes extra = {1, 2, 3, 4};
    Bytes otherExtra = {1, 2, 3, 5};
    Bytes data = RandomBytes(100, 6);
    Bytes sealed = EncryptBuffer(data, 7, &extra);
    // 100 data bytes, 12 of padding, 16 of IV and 20 of tag. Cipher text thus fills 0 to 111, the
    // IV 112 to 127 and the tag 128 to 147, which the flip indexes below count on.
    ASSERT_EQ(sealed.size(), 148u);
    struct Case {
        const char *what;
        uint64 tag;
        const Bytes *extra;
        size_t flip;  // index of a byte to change, or SIZE_MAX
    } cases[] = {
        {"other tag", 8, &extra, SIZE_MAX},
        {"other extra", 7, &otherExtra, SIZE_MAX},
        {"no extra", 7, nullptr, SIZE_MAX},
        {"cipher text", 7, &extra, 3},
        {"padding", 7, &extra, 105},
        {"IV", 7, &extra, 112 + 2},
        {"tag", 7, &extra, 147},
    };
    for (const auto &c : cases) {
        Bytes buffer = sealed;
        if (c.flip != SIZE_MAX) {
            buffer[c.flip] ^= 0x01;
        }
        // Taken after the flip, so the comparison shows that a refused buffer keeps its altered
        // cipher text: the tag must be checked before anything is decrypted in place.
        Bytes before = buffer;
        EXPECT_EQ(DecryptBuffer(buffer, 100, c.tag, c.extra), CRYPTO_ERROR_OPERATION_FAILED)
            << c.what;
        EXPECT_EQ(buffer, before) << c.what << ": nothing may be decrypted";
    }
}

// A buffer whose tag is right but whose decrypted padding is not zero leaves no plaintext.
TEST_F(SectorCipherTest, BadPaddingUnderAGoodTagZeroesTheBuffer)
{
    CryptoKey *key = SectorCipher_GetKey(sc_);
    Bytes buffer = RandomBytes(10, 8);
    buffer.resize(16, 0xAB);  // padding that is not zero
    Bytes iv = RandomBytes(16, 9);
    // The encryption gets a writable chaining pointer, so it works on a copy and iv keeps the
    // value to be stored after the text.
    Bytes chain = iv;
    ASSERT_EQ(CryptoKey_CBCEncrypt(key, chain.data(), 16, buffer.data(), buffer.data(), 16),
              CRYPTO_ERROR_SUCCESS);
    buffer.insert(buffer.end(), iv.begin(), iv.end());
    const CryptoKeyedHash *hmac;
    ASSERT_EQ(CryptoKeyedHash_FromString("HMAC-SHA-1", &hmac), CRYPTO_ERROR_SUCCESS);
    // Tag 3 as eight little-endian bytes, matching the 3 passed to DecryptBuffer below.
    uint8 tagBytes[8] = {3, 0, 0, 0, 0, 0, 0, 0};
    // There is no piece for extra bytes because the decryption passes none; the MAC is keyed with
    // the raw AES key.
    struct iovec pieces[] = {{tagBytes, 8}, {buffer.data(), buffer.size()}};
    Bytes keyBytes = FromHex(kKeyHex);
    uint8 mac[20];
    ASSERT_EQ(CryptoKeyedHash_ComputeIov(hmac, keyBytes.data(), keyBytes.size(), pieces, 2, mac,
                                         sizeof mac),
              CRYPTO_ERROR_SUCCESS);
    buffer.insert(buffer.end(), mac, mac + sizeof mac);

    EXPECT_EQ(DecryptBuffer(buffer, 10, 3, nullptr), CRYPTO_ERROR_OPERATION_FAILED);
    // All 16 decrypted bytes are cleared, the padding included, not just the 10 of data.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 16), Bytes(16, 0));
}

// The layout read by independent tools: CBC text under the stored IV, and an HMAC-SHA-1
// over the little-endian tag, the text with IV, and the extra bytes.
TEST_F(SectorCipherTest, BufferLayoutMatchesTheOpenSSLTool)
{
    TempDir dir;
    Bytes data = RandomBytes(100, 10);
    Bytes extra = {0x00, 0x02, 0x00, 0x00};
    uint64 tag = 0x1122334455667788ull;
    Bytes sealed = EncryptBuffer(data, tag, &extra);
    Bytes cipherText(sealed.begin(), sealed.begin() + 112);
    Bytes iv(sealed.begin() + 112, sealed.begin() + 128);
    Bytes mac(sealed.begin() + 128, sealed.end());

    WriteBytes(dir.file("c"), cipherText);
    Bytes plain = ToBytes(RunTool("openssl enc -d -aes-128-cbc -nopad -K " + kKeyHex + " -iv " +
                                  ToHex(iv) + " -in '" + dir.file("c") + "'"));
    Bytes expectedPlain = data;
    expectedPlain.resize(112, 0);
    EXPECT_EQ(plain, expectedPlain);

    // The tag 0x1122334455667788 with its lowest byte first.
    Bytes covered = FromHex("8877665544332211");
    covered.insert(covered.end(), sealed.begin(), sealed.begin() + 128);
    covered.insert(covered.end(), extra.begin(), extra.end());
    WriteBytes(dir.file("m"), covered);
    std::string out = RunTool("openssl dgst -sha1 -mac HMAC -macopt hexkey:" + kKeyHex + " '" +
                              dir.file("m") + "'");
    // The tool prints a label before the digest, so the MAC is searched for within the output.
    EXPECT_NE(out.find(ToHex(mac)), std::string::npos) << out;
}

TEST_F(SectorCipherTest, MismatchedOverheadIsRefused)
{
    // Room for the larger overhead tried, so both calls describe memory that exists. The overhead
    // must match exactly: 100 bytes need 48, and even the worst case of 51 is refused.
    Bytes buffer(100 + 60);
    EXPECT_EQ(SectorCipher_EncryptBuffer(sc_, 0, buffer.data(), 100, 51, nullptr, 0),
              CRYPTO_ERROR_BAD_BUFFER_SIZE);
    EXPECT_EQ(SectorCipher_DecryptBuffer(sc_, 0, buffer.data(), 100, 60, nullptr, 0),
              CRYPTO_ERROR_BAD_BUFFER_SIZE);
}

TEST(SectorCipher, GenerateMakesAKeyAndOneBlockOfSeed)
{
    const CryptoCipher *aes;
    ASSERT_EQ(CryptoCipher_FromString("AES-256", &aes), CRYPTO_ERROR_SUCCESS);
    SectorCipher *a = nullptr;
    SectorCipher *b = nullptr;
    ASSERT_EQ(SectorCipher_Generate(aes, &a), CRYPTO_ERROR_SUCCESS);
    ASSERT_EQ(SectorCipher_Generate(aes, &b), CRYPTO_ERROR_SUCCESS);
    EXPECT_EQ(SectorCipher_GetCipher(a), aes);
    // The seed is one cipher block, 16 bytes for AES-256 too, although the key has 32.
    EXPECT_EQ(SectorCipher_GetBufferSize(a), 16u);
    EXPECT_NE(Bytes(SectorCipher_GetBuffer(a), SectorCipher_GetBuffer(a) + 16),
              Bytes(SectorCipher_GetBuffer(b), SectorCipher_GetBuffer(b) + 16));
    const uint8 *ka, *kb;
    size_t na, nb;
    CryptoKey_GetKeyData(SectorCipher_GetKey(a), &ka, &na);
    CryptoKey_GetKeyData(SectorCipher_GetKey(b), &kb, &nb);
    EXPECT_EQ(na, 32u);
    EXPECT_NE(Bytes(ka, ka + na), Bytes(kb, kb + nb));

    // A shared reference outlives the first release.
    SectorCipher_AddRef(a);
    SectorCipher_Release(a);
    // Reads the cipher after one of its two references is gone; the next release drops the last.
    EXPECT_EQ(SectorCipher_GetBufferSize(a), 16u);
    SectorCipher_Release(a);
    SectorCipher_Release(b);
    SectorCipher_AddRef(nullptr);
    SectorCipher_Release(nullptr);
}

TEST(SectorCipher, PublicKeyCiphersAreRefused)
{
    const CryptoCipher *rsa;
    ASSERT_EQ(CryptoCipher_FromString("RSA-1024", &rsa), CRYPTO_ERROR_SUCCESS);
    // A non-null start value, never dereferenced, so the null check proves that a failed Generate
    // writes its output.
    SectorCipher *sc = reinterpret_cast<SectorCipher *>(1);
    EXPECT_EQ(SectorCipher_Generate(rsa, &sc), CRYPTO_ERROR_OPERATION_FAILED);
    EXPECT_EQ(sc, nullptr);

    KeyHolder k;
    ASSERT_EQ(CryptoKey_Generate(rsa, &k.key), CRYPTO_ERROR_SUCCESS);
    uint8 seed[16] = {};
    // Create accepts an RSA key; the refusal comes only when a sector is crypted.
    sc = SectorCipher_Create(k.key, seed, sizeof seed);
    ASSERT_NE(sc, nullptr);
    Bytes sector(SECTOR_CIPHER_SECTOR_SIZE);
    EXPECT_EQ(SectorCipher_Crypt(TRUE, sc, 0, sector.data(), sector.data()),
              CRYPTO_ERROR_INVALID_OPERATION);
    SectorCipher_Release(sc);
}

}  // namespace
