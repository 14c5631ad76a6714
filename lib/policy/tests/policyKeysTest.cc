#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base64.h"
#include "crypto.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "logCapture.h"
#include "preference.h"
#include "policyInt.h"
#include "policyKeys.h"
#include "policyScript.h"
#include "policyVMFixture.h"
#include "util.h"

using namespace policytest;
using ombrix::test::LogCapture;
using ombrix::test::RunToolLine;
using ombrix::test::TakeString;

namespace {

std::string KeyBytes(CryptoKey *key)
{
    const uint8 *data;
    size_t size;
    CryptoKey_GetKeyData(key, &data, &size);
    return std::string((const char *)data, size);
}

std::string Hex(const uint8 *data, size_t size)
{
    std::string out;
    char buf[3];
    for (size_t i = 0; i < size; i++) {
        snprintf(buf, sizeof buf, "%02x", data[i]);
        out += buf;
    }
    return out;
}

std::string Quoted(const std::string &path)
{
    return "'" + path + "'";
}

TEST(PolicyDigests, EqualTheOutsideToolsForFilesOfEverySize)
{
    ombrix::test::TempDir dir;
    std::string folder = dir.file("KORU Resources");
    for (size_t size : {0, 1, 4095, 4096, 4097, 10000}) {
        std::string contents(size, '\0');
        for (size_t i = 0; i < size; i++) {
            contents[i] = (char)(i * 7 + size);
        }
        std::string name = "file " + std::to_string(size);
        std::string path = dir.write("KORU Resources/" + name, contents);
        uint8 *digest = NULL;
        size_t length = 0;
        ASSERT_EQ(POLICY_ERROR_NONE, Policy_SHA1HashOfFile(path.c_str(), &digest, &length));
        ASSERT_EQ(20u, length);
        EXPECT_EQ(RunToolLine("sha1sum " + Quoted(path) + " | cut -d' ' -f1"), Hex(digest, length))
            << size;
        free(digest);
        char *signature = NULL;
        ASSERT_EQ(POLICY_ERROR_NONE, PolicyGenerateSignature(folder.c_str(), name.c_str(), &signature));
        EXPECT_EQ(RunToolLine("openssl dgst -sha1 -binary " + Quoted(path) + " | base64"),
                  TakeString(signature))
            << size;
    }
    LogCapture log;
    uint8 *digest = NULL;
    size_t length = 0;
    EXPECT_EQ(POLICY_ERROR_FILE_FAILURE,
              Policy_SHA1HashOfFile(dir.file("missing").c_str(), &digest, &length));
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Policy_SHA1HashOfFile(NULL, &digest, &length));
    char *signature = NULL;
    EXPECT_EQ(POLICY_ERROR_FILE_FAILURE, PolicyGenerateSignature(folder.c_str(), "missing", &signature));
    EXPECT_EQ(nullptr, signature);
}

TEST(PolicyKeyTexts, ExportImportAndDerivation)
{
    CryptoKey *key = PolicyGenerateKey();
    ASSERT_NE(nullptr, key);
    char *text = NULL;
    size_t length = 0;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyExportKey(key, &text, &length));
    EXPECT_EQ(strlen(text), length);
    CryptoKey *back = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyImportKey(text, length, &back));
    EXPECT_EQ(KeyBytes(key), KeyBytes(back));
    CryptoKey *refused = NULL;
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, PolicyImportKey(text, 0, &refused));
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE, PolicyImportKey("garbage", 7, &refused));
    EXPECT_EQ(nullptr, refused);
    free(text);

    CryptoKey *a1 = NULL, *a2 = NULL, *b = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyDeriveKeyFromPassword("secret", &a1));
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyDeriveKeyFromPassword("secret", &a2));
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyDeriveKeyFromPassword("secreT", &b));
    EXPECT_EQ(16u, KeyBytes(a1).size());
    EXPECT_EQ(KeyBytes(a1), KeyBytes(a2));
    EXPECT_NE(KeyBytes(a1), KeyBytes(b));

    // Directory credentials derive from their joined texts; an empty domain still joins.
    PolicyAuthInfo *user = PolicyAuthInfo_CreateDirectoryUser("ann", "pw", "");
    CryptoKey *fromCreds = NULL, *fromJoined = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyGetADCredsKey(user, &fromCreds));
    char *parts[] = {(char *)"ann", (char *)"pw", (char *)""};
    char *joined = Util_CombineStrings(parts, 3);
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyDeriveKeyFromPassword(joined, &fromJoined));
    EXPECT_EQ(KeyBytes(fromJoined), KeyBytes(fromCreds));
    free(joined);
    free(user->text3);
    user->text3 = NULL;
    LogCapture log;
    CryptoKey *none = NULL;
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, PolicyGetADCredsKey(user, &none));
    EXPECT_EQ(nullptr, none);
    PolicyAuthInfo_Free(user);
    for (CryptoKey *k : {key, back, a1, a2, b, fromCreds, fromJoined}) {
        CryptoKey_Free(k);
    }
}

TEST(PolicyKeyTexts, ScriptKeyUsesEveryByteOfTheOutput)
{
    CryptoKey *whole = NULL, *cut = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyMakeScriptKey("abc\0def", 7, &whole));
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyMakeScriptKey("abc", 3, &cut));
    EXPECT_NE(KeyBytes(whole), KeyBytes(cut));
    CryptoKey *password = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyDeriveKeyFromPassword("abc", &password));
    EXPECT_NE(KeyBytes(password), KeyBytes(cut)) << "the two salts differ";
    for (CryptoKey *k : {whole, cut, password}) {
        CryptoKey_Free(k);
    }
}

class PolicyKeysTest : public PolicyVMTest {
protected:
    void SetUp() override
    {
        PolicyVMTest::SetUp();
        MakeVM({{"pkgSettings.pkgCrypto", "encrypted"}, {"pkgSettings.runtimeCrypto", "encrypted"}});
        ASSERT_TRUE(KeyLocator_AllocState(NULL, NULL, &klState));
    }
    void TearDown() override
    {
        KeyLocator_FreeState(klState);
        PolicyVMTest::TearDown();
    }
    // Whether a dictionary sealed for sealRing opens with openRing.
    bool Opens(KeySafeUserRing *sealRing, KeySafeUserRing *openRing)
    {
        std::string path = dir.file("sealed.dict");
        WriteDictionary(path, {{"a", "b"}}, sealRing);
        LoadedFile file = ReadDictionary(path, openRing);
        return file.loaded && file.entries["a"] == "b";
    }
    KeySafeUserRing *PasswordRing(const char *password)
    {
        PolicyAuthInfo *info = PolicyAuthInfo_CreatePassword(password);
        KeySafeUserRing *ring = NULL;
        EXPECT_EQ(POLICY_ERROR_NONE, PolicySetupPassphraseRing(NULL, info, &ring));
        PolicyAuthInfo_Free(info);
        return ring;
    }
    KeyLocatorState *klState = NULL;
};

TEST_F(PolicyKeysTest, CachedInstanceKeyOpensOnlyWithItsWrappingKey)
{
    CryptoKey *instance = PolicyGenerateKey();
    CryptoKey *right = NULL, *wrong = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyDeriveKeyFromPassword("right", &right));
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyDeriveKeyFromPassword("wrong", &wrong));
    struct {
        CryptoKey *storeWith;
        CryptoKey *readWith;
        PolicyError result;
    } cases[] = {
        {right, right, POLICY_ERROR_NONE},
        {right, wrong, POLICY_ERROR_REENTER_AUTH},
        {NULL, NULL, POLICY_ERROR_NONE},
        {right, NULL, POLICY_ERROR_CRYPTO_FAILURE},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(POLICY_ERROR_NONE, PolicyStoreInstanceKey(state, c.storeWith, instance));
        std::string cached = PolicyOnDisk().entries["metadata.cache.instanceData"];
        EXPECT_NE("", cached);
        CryptoKey *back = NULL;
        LogCapture log;
        EXPECT_EQ(c.result, PolicyRetrieveInstanceKey(state, c.readWith, &back));
        EXPECT_EQ(c.result == POLICY_ERROR_NONE, back != NULL);
        if (back != NULL) {
            EXPECT_EQ(KeyBytes(instance), KeyBytes(back));
        }
        CryptoKey_Free(back);
    }
    Set("metadata/cache/instanceData", "%%% not base64");
    CryptoKey *none = instance;
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA, PolicyRetrieveInstanceKey(state, right, &none));
    EXPECT_EQ(nullptr, none);
    Set("metadata/cache/instanceData", "");
    EXPECT_EQ(POLICY_ERROR_NONE, PolicyRetrieveInstanceKey(state, right, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, PolicyStoreInstanceKey(state, right, NULL));
    for (CryptoKey *k : {instance, right, wrong}) {
        CryptoKey_Free(k);
    }
}

TEST_F(PolicyKeysTest, PassphraseRingsOpenWhatTheSamePasswordSealed)
{
    KeySafeUserRing *sealed = PasswordRing("pass word");
    KeySafeUserRing *same = PasswordRing("pass word");
    KeySafeUserRing *other = PasswordRing("pass worD");
    EXPECT_TRUE(Opens(sealed, same));
    EXPECT_FALSE(Opens(sealed, other));
    PolicyAuthInfo *user = PolicyAuthInfo_CreateDirectoryUser("ann", "pw", "corp");
    KeySafeUserRing *userRing = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicySetupPassphraseRing(klState, user, &userRing));
    EXPECT_FALSE(Opens(userRing, sealed));
    free(user->text2);
    user->text2 = NULL;
    KeySafeUserRing *none = NULL;
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, PolicySetupPassphraseRing(klState, user, &none));
    EXPECT_EQ(nullptr, none);
    PolicyAuthInfo_Free(user);
    for (KeySafeUserRing *r : {sealed, same, other, userRing}) {
        KeySafeUserRing_Destroy(r);
    }
}

TEST_F(PolicyKeysTest, ImplicitKeyIsStoredAndRetrievedIntoARing)
{
    LogCapture log;
    KeySafeUserRing *missing = NULL;
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA, PolicyRetrieveImplicitAuthKey(state, klState, &missing));
    KeySafeUserRing *setup = NULL, *retrieved = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicySetupImplicitAuthKey(state, klState, &setup));
    EXPECT_NE("<unset>", Get("metadata/goofyCryptoSupport/encWithNoAuth"));
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyRetrieveImplicitAuthKey(state, NULL, &retrieved));
    EXPECT_TRUE(Opens(setup, retrieved));
    Set("metadata/goofyCryptoSupport/encWithNoAuth", "not a key");
    KeySafeUserRing *bad = NULL;
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE, PolicyRetrieveImplicitAuthKey(state, klState, &bad));
    EXPECT_EQ(nullptr, bad);
    KeySafeUserRing_Destroy(setup);
    KeySafeUserRing_Destroy(retrieved);
}

TEST_F(PolicyKeysTest, RecoveryKeyJoinsTheRingAboveLevelClear)
{
    CryptoKey *recovery = PolicyGenerateKey();
    char *text = NULL;
    size_t length = 0;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyExportKey(recovery, &text, &length));
    char *encoded = NULL;
    ASSERT_TRUE(Base64_EasyEncode((const uint8 *)text, length, &encoded));
    struct {
        const char *level;
        std::string keyText;
        PolicyError result;
        uint32 added;
    } cases[] = {
        {"encrypted", encoded, POLICY_ERROR_NONE, 1},
        {"partial", encoded, POLICY_ERROR_NONE, 1},
        {"clear", encoded, POLICY_ERROR_NONE, 0},
        {"encrypted", "", POLICY_ERROR_NONE, 0},
        {"encrypted", "%%%not base64", POLICY_ERROR_INVALID_DATA, 0},
        {"encrypted", "Z2FyYmFnZQ==", POLICY_ERROR_CRYPTO_FAILURE, 0},
    };
    for (const auto &c : cases) {
        Set("pkgSettings/runtimeCrypto", c.level);
        Set("policySet/authentication/recovery/recoveryKey", c.keyText);
        KeySafeUserRing *ring = PasswordRing("pw");
        uint32 before = KeySafeUserRing_GetNumKeys(ring);
        LogCapture log;
        EXPECT_EQ(c.result, PolicyAddRecoveryKeyToRuntimeRing(state, ring)) << c.level << c.keyText;
        EXPECT_EQ(before + c.added, KeySafeUserRing_GetNumKeys(ring)) << c.level << c.keyText;
        KeySafeUserRing_Destroy(ring);
    }
    free(encoded);
    free(text);
    CryptoKey_Free(recovery);
}

TEST_F(PolicyKeysTest, ClearLevelStoresAChallengeInsteadOfHandingOutARing)
{
    PolicyAuthInfo *info = PolicyAuthInfo_CreatePassword("open sesame");
    KeySafeUserRing *ring = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE,
              PolicySetupLocalRuntimeAuthInfo(state, info, 0, klState, &ring, NULL));
    ASSERT_NE(nullptr, ring);
    KeySafeUserRing_Destroy(ring);
    ring = NULL;

    Set("pkgSettings/runtimeCrypto", "clear");
    ASSERT_EQ(POLICY_ERROR_NONE,
              PolicySetupLocalRuntimeAuthInfo(state, info, 0, klState, &ring, NULL));
    EXPECT_EQ(nullptr, ring);
    std::string challenge = Get("metadata/goofyCryptoSupport/authWithNoEnc");
    ASSERT_NE("<unset>", challenge);
    KeySafeUserRing *right = PasswordRing("open sesame");
    KeySafeUserRing *wrong = PasswordRing("open sesamE");
    EXPECT_EQ(POLICY_ERROR_NONE, PolicyCheckClearCryptoAuthNoState(challenge.c_str(), right));
    EXPECT_EQ(POLICY_ERROR_REENTER_AUTH, PolicyCheckClearCryptoAuthNoState(challenge.c_str(), wrong));
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE, PolicyCheckClearCryptoAuthNoState("junk", right));

    state->isServerManaged = TRUE;
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS,
              PolicySetupLocalRuntimeAuthInfo(state, info, 0, klState, &ring, NULL));
    KeySafeUserRing_Destroy(right);
    KeySafeUserRing_Destroy(wrong);
    PolicyAuthInfo_Free(info);
}

}  // namespace

namespace {

// The fixed salts and the export password are settings: another value derives other keys,
// a malformed salt is a crypto failure, and no value reaches the log.
TEST(PolicyKeySettings, SaltsAndExportPasswordAreSettings)
{
    ombrix::test::SandboxHome home;
    int status = ombrix::test::RunInChild([] {
        Preference_Init();
        LogCapture log;
        CryptoKey *before = NULL, *scriptBefore = NULL, *instance = PolicyGenerateKey();
        CHILD_REQUIRE(PolicyDeriveKeyFromPassword("pw", &before) == POLICY_ERROR_NONE);
        CHILD_REQUIRE(PolicyMakeScriptKey("pw", 2, &scriptBefore) == POLICY_ERROR_NONE);
        char *password = PolicyExportPassword();
        char *exported = NULL;
        size_t size = 0;
        CHILD_REQUIRE(CryptoKey_Export(instance, password, &exported, &size) ==
                      CRYPTO_ERROR_SUCCESS);
        Crypto_FreeString(password);

        Preference_SetFromString(POLICY_PASSWORD_SALT_SETTING "=0011223344556677", TRUE);
        Preference_SetFromString(POLICY_SCRIPT_SALT_SETTING "=8899aabbccddeeff", TRUE);
        Preference_SetFromString(POLICY_EXPORT_PASSWORD_SETTING
                                 "={00000000-0000-0000-0000-000000000000}",
                                 TRUE);
        CryptoKey *after = NULL, *scriptAfter = NULL, *imported = NULL;
        CHILD_REQUIRE(PolicyDeriveKeyFromPassword("pw", &after) == POLICY_ERROR_NONE);
        CHILD_REQUIRE(PolicyMakeScriptKey("pw", 2, &scriptAfter) == POLICY_ERROR_NONE);
        CHILD_REQUIRE(KeyBytes(before) != KeyBytes(after));
        CHILD_REQUIRE(KeyBytes(scriptBefore) != KeyBytes(scriptAfter));
        password = PolicyExportPassword();
        CHILD_REQUIRE(CryptoKey_Import(exported, size, password, &imported) !=
                      CRYPTO_ERROR_SUCCESS);
        Crypto_FreeString(password);

        Preference_SetFromString(POLICY_PASSWORD_SALT_SETTING "=00112233", TRUE);
        CryptoKey *none = NULL;
        CHILD_REQUIRE(PolicyDeriveKeyFromPassword("pw", &none) == POLICY_ERROR_CRYPTO_FAILURE);
        Preference_Log();
        CHILD_REQUIRE(!log.contains("13a5cd90") && !log.contains("5fc4e4a6") &&
                      !log.contains("K7M3WQ5T") && !log.contains("0011223344") &&
                      !log.contains("00000000-0000"));
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, NULL);
}

}  // namespace
