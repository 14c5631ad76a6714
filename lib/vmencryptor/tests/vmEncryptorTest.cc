/*
 * Checks the parts of the encryptor that need no VM on disk: making data-file keys, turning error
 * codes and crypto states into text, reading state words back, and telling disk files by name.
 * Most checks are tables of input and expected answer, walked in a loop that names the failing
 * row. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "crypto.h"
#include "dictionary.h"
#include "keySafe.h"
#include "vmEncryptor.h"

namespace {

TEST(VMEncryptor, CreateDataFileKeyHandsOutWhatIsAskedFor)
{
    // A call that asks for neither the key nor the ring is refused, since the new key would have
    // nowhere to go.
    EXPECT_EQ(VMENCRYPTOR_ERR_BAD_PARAMETER, VMEncryptor_CreateDataFileKey(NULL, NULL, NULL));

    CryptoKey *key = NULL;
    KeySafeUserRing *ring = NULL;
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptor_CreateDataFileKey(NULL, &key, &ring));
    ASSERT_NE(nullptr, key);
    // No cipher was named in the call, so this is the default one.
    EXPECT_STREQ("AES-128", CryptoKey_GetCipher(key)->name);
    ASSERT_EQ(1u, KeySafeUserRing_GetNumKeys(ring));
    CryptoKey *inRing = NULL;
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_GetKey(ring, 0, &inRing));
    // These point at data held by the keys and are not freed here. The bytes behind a are read
    // again after the second key is made, so the first key must live until then.
    const uint8 *a, *b;
    size_t aLen, bLen;
    CryptoKey_GetKeyData(key, &a, &aLen);
    CryptoKey_GetKeyData(inRing, &b, &bLen);
    ASSERT_EQ(aLen, bLen);
    EXPECT_EQ(0, memcmp(a, b, aLen));

    CryptoKey *second = NULL;
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptor_CreateDataFileKey(NULL, &second, NULL));
    const uint8 *c;
    size_t cLen;
    CryptoKey_GetKeyData(second, &c, &cLen);
    // Two calls must never give the same key.
    EXPECT_NE(0, memcmp(a, c, aLen));
    CryptoKey_Free(second);
    CryptoKey_Free(inRing);
    CryptoKey_Free(key);
    KeySafeUserRing_Destroy(ring);
}

TEST(VMEncryptor, ErrorTextsCoverEveryCode)
{
    // The legacy code has no text of its own and shares the fallback with -1, a value that is no
    // code at all.
    const struct {
        VMEncryptorError code;
        const char *text;
    } cases[] = {
        {VMENCRYPTOR_SUCCESS, "The operation completed successfully."},
        {VMENCRYPTOR_ERR_KEY_SAFE, "Key safe error."},
        {VMENCRYPTOR_ERR_NEED_AUTH_KEYS, "Authentication keys are required."},
        {VMENCRYPTOR_ERR_LINKED_CLONES,
         "Cannot encrypt/decrypt/reencrypt VM that has linked clones."},
        {VMENCRYPTOR_ERR_NO_SPACE, "Insufficient disk space to perform the operation."},
        {VMENCRYPTOR_ERR_LEGACY_VM, "Unknown VMEncryptor error."},
        {-1, "Unknown VMEncryptor error."},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(c.text, VMEncryptor_Err2String(c.code)) << c.code;
    }
}

TEST(VMEncryptor, CryptoStateVocabulary)
{
    // Case is ignored but nothing is trimmed: "ENCRYPTED" gives 1, while "encrypted " with its
    // trailing space gives 0. Unknown, empty and null words also fall back to 0, the state none.
    const struct {
        const char *word;
        VMEncryptorCryptoState state;
    } words[] = {
        {"none", 0},      {"ENCRYPTED", 1}, {"obfuscated", 2}, {"EncryptedObfuscated", 3},
        {"encrypted ", 0}, {"", 0},          {"garbage", 0},   {NULL, 0},
    };
    for (const auto &w : words) {
        EXPECT_EQ(w.state, VMEncryptor_CryptoStateFromString(w.word))
            << (w.word != NULL ? w.word : "(null)");
    }
    // State 2 has data encryption without counting as an encrypted state, so the two questions
    // differ there. Values outside 0 to 3 answer no to both, even -1, which has every bit set and
    // would pass a bare bit test.
    const struct {
        VMEncryptorCryptoState state;
        const char *word;
        bool encrypted;
        bool hasData;
    } states[] = {
        {0, "none", false, false},
        {1, "encrypted", true, true},
        {2, "obfuscated", false, true},
        {3, "encryptedObfuscated", true, true},
        {4, "unknown", false, false},
        {-1, "unknown", false, false},
    };
    for (const auto &s : states) {
        EXPECT_STREQ(s.word, VMEncryptor_CryptoStateToString(s.state)) << s.state;
        EXPECT_EQ(s.encrypted, (bool)VMEncryptor_IsEncryptedState(s.state)) << s.state;
        EXPECT_EQ(s.hasData, (bool)VMEncryptorHasDataEncryption(s.state)) << s.state;
    }

    // A configuration with no cryptoState entry reads as none.
    Dictionary *config = Dictionary_Create();
    EXPECT_EQ(VMENCRYPTOR_STATE_NONE, VMEncryptorReadCryptoState(config));
    VMEncryptorWriteCryptoState(config, VMENCRYPTOR_STATE_ENCRYPTED_OBFUSCATED);
    EXPECT_STREQ("encryptedObfuscated", Dictionary_GetAsString(config, "cryptoState"));
    EXPECT_EQ(VMENCRYPTOR_STATE_ENCRYPTED_OBFUSCATED, VMEncryptorReadCryptoState(config));
    Dictionary_Free(config);
}

TEST(VMEncryptor, DiskFileNames)
{
    // The extension matches in either case but must come last and have a name before it, so
    // ".vmdk" and "a.vmdk.REDO_1" are not disks.
    const struct {
        const char *name;
        bool disk;
    } cases[] = {
        {"a.vmdk", true},  {"/vm/disk-s001.VMDK", true}, {".vmdk", false},
        {"a.vmdk.REDO_1", false}, {"a.vmsn", false},    {"", false},
        {NULL, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.disk, (bool)VMEncryptorIsDiskFileName(c.name))
            << (c.name != NULL ? c.name : "(null)");
    }
}

}  // namespace
