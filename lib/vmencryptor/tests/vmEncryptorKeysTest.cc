// Data-file keys in a configuration, and the keys that lock a configuration on disk.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "encFile.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "logCapture.h"
#include "msg.h"
#include "testSupport.h"
#include "vmEncryptorInt.h"

namespace {

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::TempDir;

struct RingDeleter {
    void operator()(KeySafeUserRing *ring) const { KeySafeUserRing_Destroy(ring); }
};
typedef std::unique_ptr<KeySafeUserRing, RingDeleter> RingPtr;

struct KeyDeleter {
    void operator()(CryptoKey *key) const { CryptoKey_Free(key); }
};
typedef std::unique_ptr<CryptoKey, KeyDeleter> KeyPtr;

struct DictDeleter {
    void operator()(Dictionary *dict) const { Dictionary_Free(dict); }
};
typedef std::unique_ptr<Dictionary, DictDeleter> DictPtr;

KeyPtr NewKey(const char *cipherName)
{
    const CryptoCipher *cipher = NULL;
    CryptoKey *key = NULL;
    EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString(cipherName, &cipher));
    EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &key));
    return KeyPtr(key);
}

RingPtr PasswordRing(const char *password)
{
    KeySafeUserRing *ring = NULL;
    EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
    EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(ring, password, "AES-128"));
    return RingPtr(ring);
}

RingPtr RingOf(CryptoKey *key)
{
    KeySafeUserRing *ring = NULL;
    EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
    EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddKey(ring, key));
    return RingPtr(ring);
}

std::string KeyBytes(CryptoKey *key)
{
    const uint8 *data;
    size_t size;
    CryptoKey_GetKeyData(key, &data, &size);
    return std::string((const char *)data, size);
}

std::string ExportRing(KeySafeUserRing *ring)
{
    char *text = NULL;
    size_t size = 0;
    EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Export(ring, FALSE, &text, &size));
    std::string result(text, size);
    Crypto_Free(text, size);
    return result;
}

// Every key byte string of the ring, in order.
std::vector<std::string> RingKeys(KeySafeUserRing *ring)
{
    std::vector<std::string> keys;
    for (uint32 i = 0; ring != NULL && i < KeySafeUserRing_GetNumKeys(ring); i++) {
        CryptoKey *key = NULL;
        EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_GetKey(ring, i, &key));
        keys.push_back(KeyBytes(key));
        CryptoKey_Free(key);
    }
    return keys;
}

TEST(VMEncryptorDataFileKey, WrittenKeyReadsBackAndRemovalLeavesNone)
{
    DictPtr config(Dictionary_Create());
    CryptoKey *key = NULL;
    KeySafeUserRing *ring = NULL;
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorGetDataFileKey(config.get(), &key, &ring));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(nullptr, ring);

    KeyPtr dataKey = NewKey("AES-256");
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorSetDataFileKey(config.get(), dataKey.get()));
    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorGetDataFileKey(config.get(), &key, &ring));
    KeyPtr readKey(key);
    RingPtr readRing(ring);
    EXPECT_EQ(KeyBytes(dataKey.get()), KeyBytes(readKey.get()));
    EXPECT_EQ(std::vector<std::string>{KeyBytes(dataKey.get())}, RingKeys(readRing.get()));

    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorSetDataFileKey(config.get(), NULL));
    EXPECT_FALSE(Dictionary_IsDefined(config.get(), "dataFileKey"));
    EXPECT_EQ(VMENCRYPTOR_ERR_BAD_PARAMETER, VMEncryptorGetDataFileKey(config.get(), NULL, NULL));
}

TEST(VMEncryptorDataFileKey, CorruptKeyTextIsACryptoError)
{
    LogCapture log;
    DictPtr config(Dictionary_Create());
    Dict_SetString(config.get(), "not a key", "dataFileKey");
    CryptoKey *key = NULL;
    KeySafeUserRing *ring = NULL;
    EXPECT_EQ(VMENCRYPTOR_ERR_CRYPTO, VMEncryptorGetDataFileKey(config.get(), &key, &ring));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(nullptr, ring);
    EXPECT_TRUE(log.contains("VE_CDFK: CryptoKey_Import failed.\n"));
    EXPECT_FALSE(log.contains("not a key"));
}

TEST(VMEncryptorDataFileKey, AncestorRingJoinsTheOpenRing)
{
    KeyPtr dataKey = NewKey("AES-128");
    KeyPtr ancestorKey = NewKey("AES-128");
    RingPtr ancestors = RingOf(ancestorKey.get());
    const std::string data = KeyBytes(dataKey.get());
    const std::string ancestor = KeyBytes(ancestorKey.get());
    const struct {
        const char *name;
        bool hasData;
        const char *ancestorText;  // "" for the real ring, NULL for none
        VMEncryptorError code;
        std::vector<std::string> ancestorKeys;
        std::vector<std::string> openKeys;
    } cases[] = {
        {"both", true, "", VMENCRYPTOR_SUCCESS, {ancestor}, {data, ancestor}},
        {"ancestors only", false, "", VMENCRYPTOR_SUCCESS, {ancestor}, {ancestor}},
        {"data only", true, NULL, VMENCRYPTOR_SUCCESS, {}, {data}},
        {"neither", false, NULL, VMENCRYPTOR_SUCCESS, {}, {}},
        {"corrupt ancestors", true, "garbage", VMENCRYPTOR_ERR_KEY_LOCATOR, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DictPtr config(Dictionary_Create());
        if (c.hasData) {
            ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptorSetDataFileKey(config.get(), dataKey.get()));
        }
        if (c.ancestorText != NULL) {
            std::string text = *c.ancestorText ? c.ancestorText : ExportRing(ancestors.get());
            Dict_SetString(config.get(), text.c_str(), "ancestorDataFileKeys");
        }
        KeySafeUserRing *ancestorRing = NULL;
        KeySafeUserRing *openRing = NULL;
        EXPECT_EQ(c.code,
                  VMEncryptorGetAncestorDataFileRing(config.get(), &ancestorRing, &openRing));
        RingPtr ownedAncestors(ancestorRing), ownedOpen(openRing);
        EXPECT_EQ(c.ancestorKeys, RingKeys(ancestorRing));
        EXPECT_EQ(c.openKeys, RingKeys(openRing));
    }
}

// A configuration "vm.rux" in a temporary folder, locked as each test asks.
class VMEncryptorConfigTest : public ::testing::Test {
protected:
    void SetUp() override { path_ = dir_.file("vm.rux"); }
    void TearDown() override { Msg_Reset(FALSE); }

    void WriteConfig(KeySafeUserRing *ring)
    {
        DictPtr config(Dictionary_Create());
        Dict_SetString(config.get(), "encrypted", "cryptoState");
        Dict_SetString(config.get(), "server.example", "guest.hostName");
        if (ring != NULL) {
            ASSERT_TRUE(Dictionary_Rekey(config.get(), ring));
        }
        ASSERT_TRUE(Dictionary_Write(config.get(), path_.c_str()));
    }

    // Whether the file opens with the ring and still holds its entries.
    bool Opens(KeySafeUserRing *ring)
    {
        DictPtr config(Dictionary_Create());
        bool opened = Dictionary_LoadAndUnlock(config.get(), path_.c_str(), NULL, ring, 0) &&
                      Dictionary_IsDefined(config.get(), "guest.hostName");
        Msg_Reset(FALSE);
        return opened;
    }

    bool Locked()
    {
        DictPtr config(Dictionary_Create());
        return Dictionary_Load(config.get(), path_.c_str(), 0) &&
               Dictionary_IsEncrypted(config.get());
    }

    // A ring of the password and a recovery key under the recovery role, as a VM gets it.
    RingPtr PasswordAndRecoveryRing(const char *password, CryptoKey *recoveryKey)
    {
        RingPtr ring = PasswordRing(password);
        KeyLocator *role = NULL;
        EXPECT_EQ(KEYLOC_SUCCESS,
                  KeyLocator_CreateLinkToRole(KEYLOCATOR_ROLE_ADMIN_RECOVERY, &role));
        EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddLocator(ring.get(), role, recoveryKey));
        KeyLocator_Destroy(role);
        return ring;
    }

    std::string WriteRecoveryFile(CryptoKey *key, const char *password)
    {
        std::string file = dir_.file("recovery.key");
        EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoFile_ExportToFile(key, password, file.c_str()));
        return file;
    }

    TempDir dir_;
    std::string path_;
};

TEST_F(VMEncryptorConfigTest, AuthenticationKeysReplaceTheLock)
{
    KeyPtr first = NewKey("AES-128");
    KeyPtr second = NewKey("AES-128");
    RingPtr firstRing = RingOf(first.get());
    RingPtr secondRing = RingOf(second.get());
    WriteConfig(NULL);

    ASSERT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptor_SetAuthenticationKeys(path_.c_str(), NULL, NULL, firstRing.get()));
    EXPECT_TRUE(Locked());
    EXPECT_TRUE(Opens(firstRing.get()));

    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptor_SetAuthenticationKeys(
                                       path_.c_str(), NULL, firstRing.get(), secondRing.get()));
    EXPECT_TRUE(Opens(secondRing.get()));
    EXPECT_FALSE(Opens(firstRing.get()));

    ASSERT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptor_SetAuthenticationKeys(path_.c_str(), NULL, secondRing.get(), NULL));
    EXPECT_FALSE(Locked());
}

TEST_F(VMEncryptorConfigTest, WrongOrMissingKeysLeaveTheFileAsItWas)
{
    LogCapture log;
    RingPtr right = PasswordRing("right");
    RingPtr wrong = PasswordRing("wrong");
    WriteConfig(right.get());
    const std::string before = ReadFile(path_);

    EXPECT_EQ(VMENCRYPTOR_ERR_DICTIONARY,
              VMEncryptor_SetAuthenticationKeys(path_.c_str(), NULL, wrong.get(), NULL));
    EXPECT_EQ(VMENCRYPTOR_ERR_DICTIONARY,
              VMEncryptor_ChangePassword(path_.c_str(), NULL, wrong.get(), "new", "AES-128"));
    EXPECT_EQ(before, ReadFile(path_));
    EXPECT_TRUE(log.contains("VECPOD: Dictionary_Unlock failed"));
    EXPECT_FALSE(log.contains("wrong"));

    const std::string missing = dir_.file("missing.rux");
    EXPECT_EQ(VMENCRYPTOR_ERR_DICTIONARY,
              VMEncryptor_SetAuthenticationKeys(missing.c_str(), NULL, NULL, right.get()));
    EXPECT_EQ(VMENCRYPTOR_ERR_DICTIONARY,
              VMEncryptor_ChangePassword(missing.c_str(), NULL, NULL, "new", "AES-128"));
}

TEST_F(VMEncryptorConfigTest, PasswordChangeKeepsTheRecoveryKey)
{
    KeyPtr recovery = NewKey("RSA-1024");
    RingPtr locked = PasswordAndRecoveryRing("old", recovery.get());
    WriteConfig(locked.get());
    RingPtr oldRing = PasswordRing("old");

    ASSERT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptor_ChangePassword(path_.c_str(), NULL, oldRing.get(), "new", "AES-128"));
    RingPtr newRing = PasswordRing("new");
    RingPtr recoveryRing = RingOf(recovery.get());
    EXPECT_TRUE(Opens(newRing.get()));
    EXPECT_FALSE(Opens(oldRing.get()));
    EXPECT_TRUE(Opens(recoveryRing.get()));
    DictPtr config(Dictionary_Create());
    ASSERT_TRUE(Dictionary_LoadAndUnlock(config.get(), path_.c_str(), NULL, newRing.get(), 0));
    EXPECT_STREQ("encrypted", Dictionary_GetAsString(config.get(), "cryptoState"));
}

TEST_F(VMEncryptorConfigTest, PasswordChangeNeedsALockAndAPassword)
{
    LogCapture log;
    WriteConfig(NULL);
    EXPECT_EQ(VMENCRYPTOR_ERR_NEED_AUTH_KEYS,
              VMEncryptor_ChangePassword(path_.c_str(), NULL, NULL, "new", "AES-128"));

    KeyPtr recovery = NewKey("RSA-1024");
    RingPtr recoveryOnly = RingOf(recovery.get());
    WriteConfig(recoveryOnly.get());
    const std::string before = ReadFile(path_);
    EXPECT_EQ(VMENCRYPTOR_ERR_NO_PASSWORD, VMEncryptor_ChangePassword(path_.c_str(), NULL,
                                                                      recoveryOnly.get(), "new",
                                                                      "AES-128"));
    EXPECT_EQ(before, ReadFile(path_));
    EXPECT_TRUE(log.contains("no existing password seen on dictionary file"));
    EXPECT_EQ(VMENCRYPTOR_ERR_BAD_PARAMETER,
              VMEncryptor_ChangePassword(path_.c_str(), NULL, recoveryOnly.get(), NULL, NULL));
}

TEST_F(VMEncryptorConfigTest, ResetWithTheRecoveryKeyGivesAPassword)
{
    KeyPtr recovery = NewKey("RSA-1024");
    RingPtr recoveryOnly = RingOf(recovery.get());
    WriteConfig(recoveryOnly.get());
    std::string file = WriteRecoveryFile(recovery.get(), "file password");

    ASSERT_EQ(VMENCRYPTOR_SUCCESS, VMEncryptor_ResetPassword(path_.c_str(), file.c_str(),
                                                             "file password", "fresh", "AES-128"));
    RingPtr fresh = PasswordRing("fresh");
    EXPECT_TRUE(Opens(fresh.get()));
    EXPECT_TRUE(Opens(recoveryOnly.get()));

    const std::string before = ReadFile(path_);
    EXPECT_EQ(VMENCRYPTOR_ERR_UNRECOVERABLE,
              VMEncryptor_ResetPassword(path_.c_str(), file.c_str(), "bad", "x", "AES-128"));
    EXPECT_EQ(before, ReadFile(path_));
}

TEST_F(VMEncryptorConfigTest, RecoveryKeyFiles)
{
    KeyPtr privateKey = NewKey("RSA-1024");
    CryptoKey *publicKey = NULL;
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_GetPublicKey(privateKey.get(), &publicKey));
    KeyPtr ownedPublic(publicKey);
    const std::string privateFile = dir_.file("private.key");
    const std::string publicFile = dir_.file("public.key");
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
              CryptoFile_ExportToFile(privateKey.get(), "pw", privateFile.c_str()));
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS,
              CryptoFile_ExportToFile(publicKey, "pw", publicFile.c_str()));
    const std::string garbage = dir_.write("garbage.key", "not a key file\n");
    const std::string missing = dir_.file("missing.key");

    const struct {
        const char *name;
        const char *file;
        const char *password;
        VMEncryptorError code;
    } cases[] = {
        {"private key", privateFile.c_str(), "pw", VMENCRYPTOR_SUCCESS},
        {"wrong password", privateFile.c_str(), "wrong", VMENCRYPTOR_ERR_UNRECOVERABLE},
        {"public key only", publicFile.c_str(), "pw", VMENCRYPTOR_ERR_NOT_PRIVATE_KEY},
        {"not a key file", garbage.c_str(), "pw", VMENCRYPTOR_ERR_UNRECOVERABLE},
        {"missing file", missing.c_str(), "pw", VMENCRYPTOR_ERR_UNRECOVERABLE},
        {"no file", NULL, "pw", VMENCRYPTOR_ERR_BAD_PARAMETER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CryptoKey *key = NULL;
        KeySafeUserRing *ring = NULL;
        EXPECT_EQ(c.code, VMEncryptor_GetRecoveryKeyRing(c.file, c.password, &key, &ring));
        KeyPtr ownedKey(key);
        RingPtr ownedRing(ring);
        EXPECT_EQ(c.code == VMENCRYPTOR_SUCCESS, key != NULL);
        if (key != NULL) {
            EXPECT_EQ(std::vector<std::string>{KeyBytes(privateKey.get())}, RingKeys(ring));
        }
    }
}

TEST_F(VMEncryptorConfigTest, ObfuscationLocksAndClearsOnlyWhenNeeded)
{
    KeyPtr obfuscation = NewKey("AES-128");
    WriteConfig(NULL);

    ASSERT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptor_SetObfuscation(path_.c_str(), obfuscation.get(), TRUE));
    EXPECT_TRUE(Locked());
    const std::string obfuscated = ReadFile(path_);
    ASSERT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptor_SetObfuscation(path_.c_str(), obfuscation.get(), TRUE));
    EXPECT_EQ(obfuscated, ReadFile(path_));

    ASSERT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptor_SetObfuscation(path_.c_str(), obfuscation.get(), FALSE));
    EXPECT_FALSE(Locked());
    EXPECT_TRUE(Opens(NULL));
    const std::string clear = ReadFile(path_);
    ASSERT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptor_SetObfuscation(path_.c_str(), obfuscation.get(), FALSE));
    EXPECT_EQ(clear, ReadFile(path_));

    KeyPtr other = NewKey("AES-128");
    RingPtr otherRing = RingOf(other.get());
    WriteConfig(otherRing.get());
    EXPECT_EQ(VMENCRYPTOR_ERR_DICTIONARY,
              VMEncryptor_SetObfuscation(path_.c_str(), obfuscation.get(), FALSE));
    EXPECT_TRUE(Opens(otherRing.get()));
}

TEST_F(VMEncryptorConfigTest, FileValidationFollowsTheSignature)
{
    LogCapture log;
    const std::string clear = dir_.write("vm.nvram", "plain bytes of a file");
    KeyPtr key = NewKey("AES-128");
    const std::string encrypted = dir_.write("vm.vmss", "to be encrypted");
    EncFileRekey *rekey = NULL;
    ASSERT_EQ(FILEIO_SUCCESS, EncFile_RekeyBegin(encrypted.c_str(), NULL, key.get(), &rekey));
    ASSERT_EQ(FILEIO_SUCCESS, EncFile_RekeyCommit(rekey));

    EXPECT_TRUE(VMEncryptorValidateFile(clear.c_str(), FALSE));
    EXPECT_TRUE(VMEncryptorValidateFile(encrypted.c_str(), TRUE));
    EXPECT_FALSE(VMEncryptorValidateFile(clear.c_str(), TRUE));
    EXPECT_TRUE(log.contains("VMEVF: File " + clear + " should be encrypted.\n"));
    EXPECT_FALSE(VMEncryptorValidateFile(encrypted.c_str(), FALSE));
    EXPECT_TRUE(log.contains("VMEVF: File " + encrypted + " should be in the clear.\n"));
}

TEST_F(VMEncryptorConfigTest, PrepareUnlocksWithACopyOfTheCallersKeys)
{
    LogCapture log;
    RingPtr password = PasswordRing("pw");
    WriteConfig(password.get());
    KeyLocatorState *state = NULL;
    Dictionary *config = NULL;

    // A target with data encryption needs authentication keys; nothing is opened without them.
    const std::string missing = dir_.file("missing.rux");
    for (VMEncryptorCryptoState target : {1, 2, 3}) {
        EXPECT_EQ(VMENCRYPTOR_ERR_BAD_PARAMETER,
                  VMEncryptorReencryptVMPrepare(missing.c_str(), target, NULL, password.get(),
                                                NULL, &state, &config));
        EXPECT_EQ(nullptr, state);
        EXPECT_EQ(nullptr, config);
    }
    EXPECT_FALSE(log.contains("Dictionary_Load failed"));
    EXPECT_EQ(VMENCRYPTOR_ERR_DICTIONARY,
              VMEncryptorReencryptVMPrepare(missing.c_str(), 0, NULL, NULL, NULL, &state,
                                            &config));

    RingPtr wrong = PasswordRing("wrong");
    EXPECT_EQ(VMENCRYPTOR_ERR_UNLOCK,
              VMEncryptorReencryptVMPrepare(path_.c_str(), 0, NULL, wrong.get(), NULL, &state,
                                            &config));
    EXPECT_EQ(nullptr, config);

    // The caller's cache holds the key of the password that locks the file.
    KeyLocatorState *caller = NULL;
    ASSERT_TRUE(KeyLocator_AllocState(NULL, NULL, &caller));
    ASSERT_EQ(KEYLOC_SUCCESS, KeyLocator_EnableKeyCache(caller));
    KeySafeUserRing *caching = NULL;
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&caching));
    ASSERT_EQ(KEYSAFE_SUCCESS,
              KeySafeUserRing_AddPassphraseWithCaching(caching, "pw", "AES-128", caller));
    WriteConfig(caching);
    KeySafeUserRing_Destroy(caching);

    ASSERT_EQ(VMENCRYPTOR_SUCCESS,
              VMEncryptorReencryptVMPrepare(path_.c_str(), 1, caller, NULL, password.get(),
                                            &state, &config));
    EXPECT_NE(caller, state);
    EXPECT_STREQ("server.example", Dictionary_GetAsString(config, "guest.hostName"));
    Dictionary_Free(config);
    KeyLocator_FreeState(state);
    KeyLocator_FreeState(caller);
}

}  // namespace
