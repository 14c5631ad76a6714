// The first release's legacy policy file, master id and passphrase ring, on files written by
// the test.
#include "keyLocator.h"
#include "logCapture.h"
#include "policyLegacy.h"
#include "policyVMFixture.h"

namespace {

using ombrix::test::LogCapture;
using policytest::Entries;
using policytest::WriteDictionary;

class PolicyLegacyTest : public policytest::PolicyVMTest {
protected:
    void SetUp() override
    {
        PolicyVMTest::SetUp();
        ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&legacyRing_));
        ASSERT_EQ(KEYSAFE_SUCCESS,
                  KeySafeUserRing_AddPassphrase(legacyRing_, "legacy", "AES-128"));
        MakeVM({{"pkgSettings.pkgCrypto", "partial"}, {"pkgSettings.runtimeCrypto", "partial"}});
    }
    void TearDown() override
    {
        KeySafeUserRing_Destroy(legacyRing_);
        PolicyVMTest::TearDown();
    }
    PolicyError Migrate(const Entries &entries, bool enciphered = true)
    {
        std::string path = dir.file("vm-legacy.vmpl");
        WriteDictionary(path, entries, enciphered ? legacyRing_ : NULL);
        return PolicyLegacyMigrateFields(state, path.c_str(), NULL, legacyRing_);
    }

    KeySafeUserRing *legacyRing_ = NULL;
};

TEST_F(PolicyLegacyTest, AuthenticationTypesOfTheLegacyLocators)
{
    const struct {
        const char *locator;
        const char *encrypted;
        const char *configProtected;
        const char *type;
    } cases[] = {
        {"explicit", "FALSE", "TRUE", "password"},
        {"explicit", "FALSE", "FALSE", "none"},
        {"script", "TRUE", "FALSE", "script"},
        {"ldap", "TRUE", "TRUE", "none"},
        {"", "TRUE", "TRUE", "none"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locator);
        ASSERT_EQ(POLICY_ERROR_NONE,
                  Migrate({{"support.version", "1"},
                           {"authentication.keyLocator", c.locator},
                           {"encryption.encrypted", c.encrypted},
                           {"encryption.configProtected", c.configProtected}}));
        EXPECT_EQ(c.type, Get("metadata/currentAuthentication/auth"));
        EXPECT_EQ("1", Get("metadata/needsUpgrade"));
        EXPECT_EQ("1", Get("metadata/policiesFinalized"));
        EXPECT_EQ("0", Get("pkgSettings/revertToInstall"));
        EXPECT_EQ("0", Get("metadata/compressed"));
        EXPECT_EQ("flat", Get("pkgSettings/deployedDiskFormat"));
        EXPECT_EQ(c.type, PolicyOnDisk().entries["metadata.currentAuthentication.auth"]);
    }
}

TEST_F(PolicyLegacyTest, RefusedLegacyFilesChangeNothing)
{
    std::string before = Get("metadata/needsUpgrade");
    LogCapture log;
    const Entries good = {{"support.version", "1"}, {"authentication.keyLocator", "explicit"},
                          {"encryption.encrypted", "TRUE"}};
    Entries secondRelease = good;
    secondRelease["support.version"] = "2";
    Entries unknown = good;
    unknown["authentication.keyLocator"] = "smartcard";
    Entries noLocator = good;
    noLocator.erase("authentication.keyLocator");
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE, Migrate(good, false));
    EXPECT_TRUE(log.contains("PolicyLegacyMigrateFields: Legacy policy file is in the clear!\n"));
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA, Migrate(secondRelease));
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA, Migrate(unknown));
    EXPECT_TRUE(log.contains("PolicyLegacyMigrateFields: Saw unknown legacy auth type!\n"));
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA, Migrate(noLocator));
    EXPECT_EQ(POLICY_ERROR_FILE_FAILURE,
              PolicyLegacyMigrateFields(state, dir.file("none.vmpl").c_str(), NULL, legacyRing_));
    KeySafeUserRing *wrong = NULL;
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&wrong));
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(wrong, "other", "AES-128"));
    WriteDictionary(dir.file("vm-legacy.vmpl"), good, legacyRing_);
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE,
              PolicyLegacyMigrateFields(state, dir.file("vm-legacy.vmpl").c_str(), NULL, wrong));
    KeySafeUserRing_Destroy(wrong);
    EXPECT_EQ(before, Get("metadata/needsUpgrade"));
}

TEST_F(PolicyLegacyTest, MasterIdGoesIntoTheConfiguration)
{
    Dictionary *config = Dictionary_Create();
    LogCapture log;
    EXPECT_FALSE(PolicyLegacyUpdateMasterID(state, config, vmPath.c_str()));
    EXPECT_TRUE(log.contains("PolicyLegacyUpdateMasterID: Could not get master id.\n"));
    Set("header/support/mvmtid", "master-7");
    ASSERT_TRUE(PolicyLegacyUpdateMasterID(state, config, vmPath.c_str()));
    Dictionary_Free(config);
    EXPECT_EQ("master-7", policytest::ReadDictionary(vmPath, NULL).entries["policy.vm.mvmtid"]);
}

TEST_F(PolicyLegacyTest, PassphraseRingOpensWhatTheSamePassphraseLocked)
{
    KeyLocatorState *klState = NULL;
    ASSERT_TRUE(KeyLocator_AllocState(NULL, NULL, &klState));
    KeySafeUserRing *lock = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyLegacyGetPassphraseRing("first", klState, &lock));
    WriteDictionary(dir.file("locked.rux"), {{"a", "b"}}, lock);
    KeySafeUserRing_Destroy(lock);
    const struct {
        const char *passphrase;
        bool opens;
    } cases[] = {{"first", true}, {"First", false}};
    for (const auto &c : cases) {
        KeySafeUserRing *ring = NULL;
        ASSERT_EQ(POLICY_ERROR_NONE, PolicyLegacyGetPassphraseRing(c.passphrase, klState, &ring));
        EXPECT_EQ(c.opens, policytest::ReadDictionary(dir.file("locked.rux"), ring).loaded)
            << c.passphrase;
        KeySafeUserRing_Destroy(ring);
    }
    KeySafeUserRing *ring = NULL;
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, PolicyLegacyGetPassphraseRing(NULL, klState, &ring));
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, PolicyLegacyGetPassphraseRing("x", NULL, &ring));
    KeyLocator_FreeState(klState);
}

}  // namespace
