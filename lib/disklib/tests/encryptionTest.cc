/*
 * Checks two parts of disk encryption: key lists that are sealed into a key safe and imported
 * back, and DiskLibCryptQueue, which encrypts or decrypts 512-byte sectors between a caller's
 * buffers and an AIO manager. The key tests build ciphers from constant bytes and judge the result
 * after a round trip through exported text. The queue tests compare file contents with sectors
 * computed directly by OpenSSL, or steer the "Test" manager through its shared configuration to
 * defer, fail or miscount calls. The library must be initialized and the test manager registered
 * before a file is opened, and the teardown undoes this in reverse.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "aioMgrTest.h"
#include "crypto.h"
#include "fakePublicCipher.h"
#include "cryptoDict.h"
#include "diskLibInt.h"
#include "encryption.h"
#include "fileIO.h"
#include "keySafe.h"
#include "logCapture.h"
#include "sectorCipher.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// Fills a whole AES-128 key with one byte value and the IV with another, so equal arguments give
// equal ciphers and ReferenceSector can rebuild the same key and IV from the two bytes. The caller
// owns the result and gives it back with SectorCipher_Release.
SectorCipher *FixedCipher(uint8 keyByte, uint8 ivByte)
{
    const CryptoCipher *aes = nullptr;
    EXPECT_EQ(CryptoCipher_FromString("AES-128", &aes), CRYPTO_ERROR_SUCCESS);
    uint8 keyData[16];
    uint8 iv[16];
    memset(keyData, keyByte, sizeof keyData);
    memset(iv, ivByte, sizeof iv);
    CryptoKey *key = nullptr;
    EXPECT_EQ(CryptoKey_Create(aes, keyData, sizeof keyData, &key), CRYPTO_ERROR_SUCCESS);
    SectorCipher *sc = SectorCipher_Create(key, iv, sizeof iv);
    // The cipher stays usable after this, so callers have just the cipher to release.
    CryptoKey_Free(key);
    return sc;
}

// The ring both seals and unlocks in these tests, so the same ring has to be passed to Unseal. The
// caller destroys it.
KeySafeUserRing *PassphraseRing()
{
    KeySafeUserRing *ring = nullptr;
    EXPECT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_SUCCESS);
    EXPECT_EQ(KeySafeUserRing_AddPassphrase(ring, "correct horse", "AES-128"), KEYSAFE_SUCCESS);
    return ring;
}

// The unsealed data of a key safe.
std::string Unseal(KeySafe *ks, KeySafeUserRing *ring)
{
    // Goes through the exported text into a second KeySafe and unlocks that one, so the data
    // returned has survived serialization and was opened with the ring, whatever state ks itself
    // is in.
    char *text = nullptr;
    size_t size = 0;
    EXPECT_EQ(KeySafe_Export(ks, &text, &size), KEYSAFE_SUCCESS);
    KeySafe *back = nullptr;
    EXPECT_EQ(KeySafe_Import(text, size, &back), KEYSAFE_SUCCESS);
    Crypto_Free(text, size);
    EXPECT_EQ(KeySafe_Unlock(nullptr, back, ring), KEYSAFE_SUCCESS);
    const uint8 *data = nullptr;
    size_t dataSize = 0;
    EXPECT_EQ(KeySafe_GetData(back, &data, &dataSize), KEYSAFE_SUCCESS);
    // The data pointer was borrowed from back, so the bytes are copied before back is destroyed.
    // The explicit length keeps zero bytes inside the data.
    std::string out((const char *)data, dataSize);
    KeySafe_Destroy(back);
    return out;
}

class EncryptionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }
};

TEST_F(EncryptionTest, ParamsTakeTheDefaultCipherAndNamedOnes)
{
    DiskLibEncryptionParams *p = DiskLib_EncryptionParamsCreate(1);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(CryptoCipher_ToString(p->cipher), "AES-128");
    EXPECT_EQ(DiskLib_EncryptionParamsSetCipher(p, "AES-256"), 0u);
    EXPECT_STREQ(CryptoCipher_ToString(p->cipher), "AES-256");
    // The expected error packs two values: the crypto error from bit 8 up and the DISKLIB_CRYPTO
    // category below it. The refused name must also leave the AES-256 chosen before in place.
    EXPECT_EQ(DiskLib_EncryptionParamsSetCipher(p, "ROT13"),
              (DiskLibError)(CRYPTO_ERROR_UNKNOWN_ALGORITHM << 8 | DISKLIB_CRYPTO));
    EXPECT_STREQ(CryptoCipher_ToString(p->cipher), "AES-256");
    EXPECT_EQ(DiskLib_EncryptionParamsSetCipher(nullptr, "AES-128"), (DiskLibError)DISKLIB_INVAL);
    EXPECT_EQ(DiskLib_EncryptionParamsSetCipher(p, nullptr), (DiskLibError)DISKLIB_INVAL);
    DiskLib_EncryptionParamsFree(p);

    // The default name is looked up when parameters are created, so an unknown one makes creation
    // itself return null.
    DiskLib_Tunables()->defaultCipher = "NONE-SUCH";
    EXPECT_EQ(DiskLib_EncryptionParamsCreate(1), nullptr);
}

TEST_F(EncryptionTest, KeyListsSealAndImportBack)
{
    KeySafeUserRing *ring = PassphraseRing();
    DiskLibKeyList *list = DiskLibKeyListCreate();
    SectorCipher *a = FixedCipher(1, 2);
    SectorCipher *b = FixedCipher(3, 4);
    // The test keeps its own references to a and b across the adds; it still encrypts with them
    // later and releases them after the list is freed.
    DiskLibKeyListAdd(list, 0x11, a);
    DiskLibKeyListAdd(list, 0xDEADBEEF, b);
    KeySafe *ks = nullptr;
    ASSERT_EQ(DiskLibKeyListSeal(ring, list, &ks), 0u);
    std::string data = Unseal(ks, ring);
    // Key IDs are stored as lowercase hex text, so 0xDEADBEEF can be searched for in the unsealed
    // data.
    EXPECT_NE(data.find("deadbeef"), std::string::npos);

    DiskLibKeyList *back = DiskLibKeyListCreate();
    // The return value is the number of entries taken over, not an error code.
    EXPECT_EQ(DiskLibKeyListImport(back, (const uint8 *)data.data(), data.size()), 2);
    // Compares ciphers by what they do: the same plain sector under the same number 7 gives equal
    // bytes if both the key and the IV came back intact.
    for (auto [id, original] : {std::pair<uint32, SectorCipher *>{0x11, a}, {0xDEADBEEF, b}}) {
        SectorCipher *found = DiskLibKeyListFind(back, id);
        ASSERT_NE(found, nullptr);
        uint8 plain[512], x[512], y[512];
        memset(plain, 0x42, sizeof plain);
        SectorCipher_Crypt(TRUE, original, 7, plain, x);
        SectorCipher_Crypt(TRUE, found, 7, plain, y);
        EXPECT_EQ(memcmp(x, y, sizeof x), 0);
        // Find hands its caller a reference, which has to be released separately from freeing the
        // list.
        SectorCipher_Release(found);
    }
    EXPECT_EQ(DiskLibKeyListFind(back, 0x12), nullptr);
    DiskLibKeyListFree(back);
    KeySafe_Destroy(ks);

    // An empty list seals to a safe around an empty dictionary.
    DiskLibKeyList *empty = DiskLibKeyListCreate();
    // ks can be reused here because the first safe was destroyed just above.
    ASSERT_EQ(DiskLibKeyListSeal(ring, empty, &ks), 0u);
    data = Unseal(ks, ring);
    DiskLibKeyList *none = DiskLibKeyListCreate();
    EXPECT_EQ(DiskLibKeyListImport(none, (const uint8 *)data.data(), data.size()), 0);
    DiskLibKeyListFree(none);
    DiskLibKeyListFree(empty);
    KeySafe_Destroy(ks);

    DiskLibKeyListFree(list);
    SectorCipher_Release(a);
    SectorCipher_Release(b);
    KeySafeUserRing_Destroy(ring);
}

TEST_F(EncryptionTest, SealingWithAnEmptyRingIsNoKey)
{
    KeySafeUserRing *ring = nullptr;
    ASSERT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_SUCCESS);
    DiskLibKeyList *list = DiskLibKeyListCreate();
    // Starts as a non-null marker, so the null check below proves that a failed seal clears the
    // output.
    KeySafe *ks = (KeySafe *)0x1;
    EXPECT_EQ(DiskLibKeyListSeal(ring, list, &ks), (DiskLibError)DISKLIB_NOKEY);
    EXPECT_EQ(ks, nullptr);
    DiskLibKeyListFree(list);
    KeySafeUserRing_Destroy(ring);
}

// Key entries built by hand: the walk stops at the first missing key ID and skips
// unusable entries; the newest of two equal IDs wins.
TEST_F(EncryptionTest, ImportSkipsBadEntriesAndStopsAtAGap)
{
    SectorCipher *good = FixedCipher(5, 6);
    SectorCipher *other = FixedCipher(7, 8);
    char *keyText = nullptr, *otherText = nullptr;
    size_t keySize = 0, otherSize = 0;
    ASSERT_EQ(CryptoKey_Export(SectorCipher_GetKey(good), nullptr, &keyText, &keySize), 0);
    ASSERT_EQ(CryptoKey_Export(SectorCipher_GetKey(other), nullptr, &otherText, &otherSize), 0);
    CryptoDict *dict = nullptr;
    ASSERT_EQ(CryptoDict_Create(&dict), 0);
    // These bytes repeat the IVs given to FixedCipher, 6 for good and 8 for other, so the first IV
    // byte later tells which entry a lookup returned.
    uint8 iv[16];
    memset(iv, 6, sizeof iv);
    uint8 otherIv[16];
    memset(otherIv, 8, sizeof otherIv);
    CryptoDict_Set(dict, "dataKey1.keyID", "00000001");
    CryptoDict_Set(dict, "dataKey1.key", keyText);
    CryptoDict_SetBase64(dict, "dataKey1.iv", iv, 15);  // wrong IV length: skipped
    CryptoDict_Set(dict, "dataKey2.keyID", "00000002");
    CryptoDict_Set(dict, "dataKey2.key", "not a key");  // skipped
    CryptoDict_Set(dict, "dataKey3.keyID", "00000003");
    CryptoDict_Set(dict, "dataKey3.key", keyText);
    CryptoDict_SetBase64(dict, "dataKey3.iv", iv, 16);
    CryptoDict_Set(dict, "dataKey4.keyID", "00000003");
    CryptoDict_Set(dict, "dataKey4.key", otherText);
    CryptoDict_SetBase64(dict, "dataKey4.iv", otherIv, 16);
    CryptoDict_Set(dict, "dataKey6.keyID", "00000006");  // after the gap at 5
    CryptoDict_Set(dict, "dataKey6.key", keyText);
    CryptoDict_SetBase64(dict, "dataKey6.iv", iv, 16);
    char *text = nullptr;
    size_t size = 0;
    ASSERT_EQ(CryptoDict_Export(dict, TRUE, &text, &size), 0);

    DiskLibKeyList *list = DiskLibKeyListCreate();
    // Entries 3 and 4 make the count of 2 although they share one key ID: 1 and 2 are skipped, and
    // 6 lies beyond the gap.
    EXPECT_EQ(DiskLibKeyListImport(list, (const uint8 *)text, size), 2);
    EXPECT_EQ(DiskLibKeyListFind(list, 1), nullptr);
    EXPECT_EQ(DiskLibKeyListFind(list, 6), nullptr);
    SectorCipher *found = DiskLibKeyListFind(list, 3);
    ASSERT_NE(found, nullptr);
    // The first byte of the buffer is the first IV byte: 8 comes from dataKey4, while 6 would mean
    // that dataKey3 had won.
    EXPECT_EQ(SectorCipher_GetBuffer(found)[0], 8);  // the entry imported last
    SectorCipher_Release(found);
    DiskLibKeyListFree(list);

    DiskLibKeyList *garbage = DiskLibKeyListCreate();
    // Input that is no dictionary counts as zero imported entries instead of raising an error.
    EXPECT_EQ(DiskLibKeyListImport(garbage, (const uint8 *)"\x01\x02=", 3), 0);
    DiskLibKeyListFree(garbage);

    Crypto_Free(text, size);
    Crypto_Free(keyText, keySize);
    Crypto_Free(otherText, otherSize);
    CryptoDict_Free(dict);
    SectorCipher_Release(good);
    SectorCipher_Release(other);
}

TEST_F(EncryptionTest, FreshKeySafeOpensWithTheRing)
{
    KeySafeUserRing *ring = PassphraseRing();
    KeySafe *ks = nullptr;
    ASSERT_EQ(DiskLibNewKeySafeFromUserRing(ring, &ks), 0u);
    std::string data = Unseal(ks, ring);
    CryptoKey *key = nullptr;
    // A fresh safe holds the exported text of a single key, not a key list dictionary. Measuring
    // with strlen ends the text at its first zero byte, so a stored terminator would not be handed
    // to the import.
    EXPECT_EQ(CryptoKey_Import(data.c_str(), strlen(data.c_str()), nullptr, &key), 0);
    CryptoKey_Free(key);
    KeySafe_Destroy(ks);
    KeySafeUserRing_Destroy(ring);
}

// The file's sectors as OpenSSL computes them: CBC under the base IV whose first 8 bytes
// are XORed with the big-endian sector number and then encrypted as one block.
std::vector<uint8> ReferenceSector(uint8 keyByte, uint8 ivByte, uint64 sector, const uint8 *plain)
{
    uint8 key[16], iv[16], encIv[16];
    memset(key, keyByte, sizeof key);
    memset(iv, ivByte, sizeof iv);
    for (int i = 0; i < 8; i++) {
        // Spreads the sector number over iv[0] to iv[7], highest byte first. For sector 100 the
        // first seven shifts give 0, and the last turns iv[7] from 10 into 10 ^ 100 = 110.
        iv[i] ^= (uint8)(sector >> (56 - 8 * i));
    }
    int len = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    // The input is exactly one 16-byte block and padding is off, so the update call gives out the
    // whole result and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, encIv, &len, iv, 16);
    // The context is set up again for CBC with the block just encrypted as its IV; the plain,
    // predictable sector number is not used as the IV directly.
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, encIv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8> out(512);
    EVP_EncryptUpdate(ctx, out.data(), &len, plain, 512);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Adds a registered test manager, one cipher with key byte 9 and IV byte 10, and one open file to
// the base fixture. Tests that open several files in a loop close the handle and null it
// themselves, which keeps TearDown from closing it twice.
class CryptQueueTest : public EncryptionTest {
protected:
    void SetUp() override
    {
        EncryptionTest::SetUp();
        AIOMgrTest_Register();
        cipher_ = FixedCipher(9, 10);
    }
    void TearDown() override
    {
        // The handle may belong to the "Test" manager, so it is closed while that manager is still
        // registered, and the library is shut down last.
        if (handle_ != nullptr) {
            AIOMgr_Close(handle_);
        }
        SectorCipher_Release(cipher_);
        AIOMgrTest_Unregister();
        EncryptionTest::TearDown();
    }
    // Writes the file afresh and then overwrites handle_, so an earlier handle has to be closed
    // before this is called again.
    AIOMgrHandle *Open(const char *mgr, const std::string &contents = "")
    {
        path_ = dir_.write("enc.img", contents);
        EXPECT_EQ(AIOMgr_Open(&handle_, path_.c_str(), 3, FILEIO_OPEN, mgr), 0u);
        return handle_;
    }
    std::string FileBytes() { return ReadFile(path_); }

    TempDir dir_;
    std::string path_;
    SectorCipher *cipher_ = nullptr;
    AIOMgrHandle *handle_ = nullptr;
};

// Byte i is seed + 13 * i modulo 256: Pattern(3, 250) gives 250, 7, 20. The sequence repeats after
// 256 bytes, so the sectors of one pattern hold equal plain bytes, while patterns with different
// seeds differ at each index.
std::vector<uint8> Pattern(size_t n, uint8 seed)
{
    std::vector<uint8> v(n);
    for (size_t i = 0; i < n; i++) {
        v[i] = (uint8)(seed + i * 13);
    }
    return v;
}

TEST_F(CryptQueueTest, SectorsOnFileMatchTheReferenceAndBindToTheirNumber)
{
    for (const char *mgr : {"Simple", "Unbuf"}) {
        SCOPED_TRACE(mgr);
        Open(mgr);
        std::vector<uint8> plain = Pattern(1536, 1);
        struct iovec e = {plain.data(), plain.size()};
        // The file offset and the sector number are independent arguments. The 1536 bytes land at
        // 1024 to 2559, which gives the file size of 2560, and are encrypted as sectors 100, 101
        // and 102.
        ASSERT_EQ(
            DiskLibCryptQueue(cipher_, handle_, &e, 1, TRUE, 1024, 1536, nullptr, nullptr, 100),
            0u);
        std::string file = FileBytes();
        ASSERT_EQ(file.size(), 2560u);
        for (int s = 0; s < 3; s++) {
            std::vector<uint8> ref = ReferenceSector(9, 10, 100 + s, plain.data() + 512 * s);
            EXPECT_EQ(memcmp(file.data() + 1024 + 512 * s, ref.data(), 512), 0) << s;
        }
        EXPECT_EQ(file.find(std::string((char *)plain.data(), 16)), std::string::npos);

        // The same bytes read back under another sector number are not the plain text.
        std::vector<uint8> back(1536, 0);
        struct iovec r = {back.data(), back.size()};
        ASSERT_EQ(
            DiskLibCryptQueue(cipher_, handle_, &r, 1, FALSE, 1024, 1536, nullptr, nullptr, 100),
            0u);
        EXPECT_EQ(back, plain);
        // Just the IV depends on the sector number, and in CBC a wrong IV garbles the first
        // 16-byte block while the rest still decrypts. The check below therefore asks that the
        // sector differs, not that it differs throughout.
        ASSERT_EQ(
            DiskLibCryptQueue(cipher_, handle_, &r, 1, FALSE, 1024, 1536, nullptr, nullptr, 101),
            0u);
        EXPECT_NE(memcmp(back.data() + 512, plain.data() + 512, 512), 0);
        AIOMgr_Close(handle_);
        handle_ = nullptr;
    }
}

TEST_F(CryptQueueTest, StraddlingEntriesAreGatheredAndScatteredBack)
{
    Open("Simple");
    std::vector<uint8> plain = Pattern(1024, 3);
    // No entry holds a whole sector: the first is made of 300 + 212 bytes and the second of 1 +
    // 511, so the queue must join pieces before it can encrypt.
    std::vector<struct iovec> entries = {{plain.data(), 300},
                                         {plain.data() + 300, 212},
                                         {plain.data() + 512, 1},
                                         {plain.data() + 513, 511}};
    ASSERT_EQ(
        DiskLibCryptQueue(cipher_, handle_, entries.data(), 4, TRUE, 0, 1024, nullptr, nullptr, 0),
        0u);
    std::vector<uint8> back(1024, 0);
    // The read uses another split than the write, with an empty entry in the middle that must be
    // passed over without ending the walk.
    std::vector<struct iovec> readEntries = {{back.data(), 300},
                                             {back.data() + 300, 212},
                                             {back.data() + 512, 0},
                                             {back.data() + 512, 512}};
    ASSERT_EQ(DiskLibCryptQueue(cipher_, handle_, readEntries.data(), 4, FALSE, 0, 1024, nullptr,
                                nullptr, 0),
              0u);
    EXPECT_EQ(back, plain);
}

TEST_F(CryptQueueTest, PartialLastSectorKeepsItsStoredTail)
{
    Open("Simple", std::string(2048, '\0'));
    std::vector<uint8> old = Pattern(1024, 50);
    struct iovec e = {old.data(), old.size()};
    ASSERT_EQ(DiskLibCryptQueue(cipher_, handle_, &e, 1, TRUE, 512, 1024, nullptr, nullptr, 1), 0u);
    AIOMgrTestConfig *cfg = AIOMgrTest_Config();

    // The setup write went through "Simple". Reopening with "Test" makes the counters below cover
    // the partial write alone.
    AIOMgr_Close(handle_);
    ASSERT_EQ(AIOMgr_Open(&handle_, path_.c_str(), 3, FILEIO_OPEN, "Test"), 0u);
    std::vector<uint8> part = Pattern(1000, 90);
    struct iovec w = {part.data(), part.size()};
    // 1000 bytes are one full sector and 488 bytes of the next. A sector is encrypted as one CBC
    // chain, so the second one has to be read, decrypted, patched and encrypted again as a whole
    // before the write.
    ASSERT_EQ(DiskLibCryptQueue(cipher_, handle_, &w, 1, TRUE, 512, 1000, nullptr, nullptr, 1), 0u);
    EXPECT_EQ(cfg->readCalls, 1);   // the stored second sector
    EXPECT_EQ(cfg->writeCalls, 1);  // 1024 bytes at once
    EXPECT_EQ(FileBytes().size(), 2048u);

    std::vector<uint8> back(1024);
    struct iovec r = {back.data(), back.size()};
    ASSERT_EQ(DiskLibCryptQueue(cipher_, handle_, &r, 1, FALSE, 512, 1024, nullptr, nullptr, 1),
              0u);
    EXPECT_EQ(memcmp(back.data(), part.data(), 1000), 0);
    // The last 24 bytes still hold the old pattern, which shows that the stored tail was decrypted
    // and re-encrypted under the same sector number.
    EXPECT_EQ(memcmp(back.data() + 1000, old.data() + 1000, 24), 0);
}

// Collects completions in order of arrival, with calls[i] and results[i] describing the same one,
// so tests can check both their order and that each request completed once.
struct Done {
    std::vector<std::pair<int, uint64>> calls;  // (client tag, bytes)
    std::vector<AIOMgrResult> results;
    static void Callback(void *data, void *cookie, uint64 bytes, int, AIOMgrResult result);
};

// Serves as the callback's data pointer and tells requests apart that share one Done. It must stay
// in place until its request completes.
struct Tagged {
    Done *done;
    int tag;
};

void Done::Callback(void *data, void *, uint64 bytes, int, AIOMgrResult result)
{
    Tagged *t = (Tagged *)data;
    t->done->calls.push_back({t->tag, bytes});
    t->done->results.push_back(result);
}

// Requests completed out of order decrypt into their own buffers.
TEST_F(CryptQueueTest, AsynchronousCompletionsInAndOutOfOrder)
{
    for (bool newestFirst : {false, true}) {
        SCOPED_TRACE(newestFirst);
        Open("Test");
        std::vector<uint8> plain = Pattern(4096, 7);
        struct iovec e = {plain.data(), plain.size()};
        ASSERT_EQ(DiskLibCryptQueue(cipher_, handle_, &e, 1, TRUE, 0, 4096, nullptr, nullptr, 0),
                  0u);

        // Switched on after the setup write, which had to finish at once; from here on requests
        // stay pending until the test completes them.
        AIOMgrTest_Config()->defer = TRUE;
        Done done;
        std::vector<std::vector<uint8>> bufs(4, std::vector<uint8>(1024, 0));
        Tagged tags[4];
        for (int i = 0; i < 4; i++) {
            tags[i] = {&done, i};
            // This entry goes out of scope while its request is still pending, so the queue must
            // not need the caller's entry array after it returns. The buffers and tags do live on.
            struct iovec r = {bufs[i].data(), 1024};
            // A 1024-byte request covers two sectors, so request i starts at sector 2 * i,
            // matching the numbers used when the 4096 bytes were written.
            EXPECT_EQ(DiskLibCryptQueue(cipher_, handle_, &r, 1, FALSE, i * 1024, 1024,
                                        Done::Callback, &tags[i], i * 2),
                      AIOMGR_RESULT_ASYNC);
        }
        EXPECT_TRUE(done.calls.empty());
        EXPECT_EQ(AIOMgrTest_Pending(), 4);
        AIOMgrTest_CompleteAll(newestFirst);
        ASSERT_EQ(done.calls.size(), 4u);
        for (int i = 0; i < 4; i++) {
            // With the newest first, completion 0 belongs to tag 3 and completion 3 to tag 0.
            int tag = newestFirst ? 3 - i : i;
            EXPECT_EQ(done.calls[i], (std::pair<int, uint64>{tag, 1024}));
            EXPECT_EQ(done.results[i], 0u);
            EXPECT_EQ(memcmp(bufs[tag].data(), plain.data() + tag * 1024, 1024), 0) << tag;
        }
        // The next pass begins with a write that must complete at once, so deferring is switched
        // off again.
        AIOMgrTest_Config()->defer = FALSE;
        AIOMgr_Close(handle_);
        handle_ = nullptr;
    }
}

TEST_F(CryptQueueTest, FailuresDeliverNothingAndWriteNothing)
{
    std::string stored(2048, 'S');
    Open("Test", stored);
    AIOMgrTestConfig *cfg = AIOMgrTest_Config();

    // A failed read hands back nothing decrypted.
    cfg->failQueueCall = 1;
    // The errno sits from bit 8 up. Both failing calls below must return this value unchanged.
    cfg->failResult = EIO << 8 | 2;
    // The 0xEE fill makes a stray write into the caller's buffer visible.
    std::vector<uint8> back(512, 0xEE);
    struct iovec r = {back.data(), 512};
    EXPECT_EQ(DiskLibCryptQueue(cipher_, handle_, &r, 1, FALSE, 0, 512, nullptr, nullptr, 0),
              (AIOMgrResult)(EIO << 8 | 2));
    EXPECT_EQ(back, std::vector<uint8>(512, 0xEE));

    // A failed read of the partial last sector ends the write unwritten.
    cfg->queueCalls = 0;
    // With queueCalls back at 0, failQueueCall = 1 strikes the next call again. For 700 bytes, 512
    // + 188, that call is the read of the second sector, ahead of the write.
    std::vector<uint8> part = Pattern(700, 1);
    struct iovec w = {part.data(), part.size()};
    EXPECT_EQ(DiskLibCryptQueue(cipher_, handle_, &w, 1, TRUE, 0, 700, nullptr, nullptr, 0),
              (AIOMgrResult)(EIO << 8 | 2));
    EXPECT_EQ(cfg->writeCalls, 0);
    EXPECT_EQ(FileBytes(), stored);

    // A read that reports more bytes than asked reports the caller's length.
    cfg->failQueueCall = 0;
    cfg->bytesAdjust = 100;
    Done done;
    Tagged tag = {&done, 0};
    // The manager reports 612 bytes for this read, yet the callback must see the 512 that were
    // asked for. It has already run when the call returns, because nothing is deferred.
    DiskLibCryptQueue(cipher_, handle_, &r, 1, FALSE, 0, 512, Done::Callback, &tag, 0);
    ASSERT_EQ(done.calls.size(), 1u);
    EXPECT_EQ(done.calls[0].second, 512u);
}

// The partial last sector is read, patched and written from completion routines.
TEST_F(CryptQueueTest, DeferredPartialWriteFinishesThroughItsCompletions)
{
    Open("Test", std::string(1024, '\0'));
    std::vector<uint8> old = Pattern(1024, 20);
    struct iovec e = {old.data(), old.size()};
    ASSERT_EQ(DiskLibCryptQueue(cipher_, handle_, &e, 1, TRUE, 0, 1024, nullptr, nullptr, 4), 0u);

    AIOMgrTest_Config()->defer = TRUE;
    std::vector<uint8> part = Pattern(600, 77);
    // The 600 bytes end 88 bytes into the second sector, and the second entry crosses the sector
    // border, so gathering and patching happen in one request.
    struct iovec w[2] = {{part.data(), 100}, {part.data() + 100, 500}};
    Done done;
    Tagged tag = {&done, 1};
    EXPECT_EQ(DiskLibCryptQueue(cipher_, handle_, w, 2, TRUE, 0, 600, Done::Callback, &tag, 4),
              AIOMGR_RESULT_ASYNC);
    EXPECT_EQ(AIOMgrTest_Pending(), 1);  // the read of the second sector
    // Completing the read queues the write from inside the completion routine. The caller's
    // callback has to wait for that second step.
    AIOMgrTest_Complete(0);
    EXPECT_TRUE(done.calls.empty());
    EXPECT_EQ(AIOMgrTest_Pending(), 1);  // the write of both sectors
    AIOMgrTest_Complete(0);
    ASSERT_EQ(done.calls.size(), 1u);
    // The caller is told 600, its own length, although 1024 bytes went to the file.
    EXPECT_EQ(done.calls[0].second, 600u);
    EXPECT_EQ(done.results[0], 0u);

    AIOMgrTest_Config()->defer = FALSE;
    std::vector<uint8> back(1024);
    struct iovec r = {back.data(), back.size()};
    ASSERT_EQ(DiskLibCryptQueue(cipher_, handle_, &r, 1, FALSE, 0, 1024, nullptr, nullptr, 4), 0u);
    EXPECT_EQ(memcmp(back.data(), part.data(), 600), 0);
    EXPECT_EQ(memcmp(back.data() + 600, old.data() + 600, 424), 0);
}

// A cipher that cannot encrypt fails the whole request: nothing is written and nothing
// undecrypted is handed back as data.
TEST_F(CryptQueueTest, CipherFailureFailsTheWholeRequest)
{
    std::string stored(1024, 'S');
    Open("Simple", stored);
    CryptoCipher fake = FakePublicCipher();
    CryptoKey *key = nullptr;
    // Key creation succeeds with this cipher, so the failure surfaces later, when a request's
    // sectors are processed.
    ASSERT_EQ(CryptoKey_Create(&fake, (const uint8 *)"key", 3, &key), CRYPTO_ERROR_SUCCESS);
    uint8 iv[16] = {};
    SectorCipher *broken = SectorCipher_Create(key, iv, sizeof iv);
    CryptoKey_Free(key);

    std::vector<uint8> plain = Pattern(1024, 1);
    struct iovec e = {plain.data(), plain.size()};
    AIOMgrResult r = DiskLibCryptQueue(broken, handle_, &e, 1, TRUE, 0, 1024, nullptr, nullptr, 0);
    // The kind part of the result separates a cipher failure from an I/O error of the manager.
    EXPECT_EQ(AIOMGR_KIND(r), (uint32)AIOMGR_KIND_CRYPTO);
    EXPECT_EQ(FileBytes(), stored);

    Done done;
    Tagged tag = {&done, 0};
    // For a read with a callback the failure arrives through the completion: one call, with 0
    // bytes and the crypto kind.
    DiskLibCryptQueue(broken, handle_, &e, 1, FALSE, 0, 1024, Done::Callback, &tag, 0);
    ASSERT_EQ(done.calls.size(), 1u);
    EXPECT_EQ(done.calls[0].second, 0u);
    EXPECT_EQ(AIOMGR_KIND(done.results[0]), (uint32)AIOMGR_KIND_CRYPTO);
    SectorCipher_Release(broken);
}

TEST_F(CryptQueueTest, WithoutCipherTheManagersCompletionComesStraightThrough)
{
    Open("Test", std::string(512, 'p'));
    AIOMgrTest_Config()->bytesAdjust = 3;  // only the manager's own count shows this
    std::vector<uint8> back(512);
    struct iovec r = {back.data(), 512};
    Done done;
    Tagged tag = {&done, 5};
    // The return value is AIOMGR_RESULT_ASYNC although the callback has already run, so callers
    // must be ready for a completion before the call returns.
    EXPECT_EQ(DiskLibCryptQueue(nullptr, handle_, &r, 1, FALSE, 0, 512, Done::Callback, &tag, 0),
              AIOMGR_RESULT_ASYNC);
    ASSERT_EQ(done.calls.size(), 1u);
    // The manager's count of 512 + 3 is passed on as it is; with a cipher the queue would report
    // the caller's own length.
    EXPECT_EQ(done.calls[0].second, 515u);
    EXPECT_EQ(back, std::vector<uint8>(512, 'p'));
}

}  // namespace
