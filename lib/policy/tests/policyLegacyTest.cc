// The first release's legacy policy file, master id and passphrase ring, on files written by
// the test.
#include <unistd.h>

#include "keyLocator.h"
#include "logCapture.h"
#include "policyAuth.h"
#include "policyCrypto.h"
#include "policyInt.h"
#include "policyLegacy.h"
#include "util.h"
#include "policyVMFixture.h"

namespace {

using ombrix::test::LogCapture;
using policytest::Entries;
using policytest::WriteDictionary;

// Adds a ring made from the passphrase "legacy" to the policy VM of the base fixture. That ring
// locks the legacy files the tests write and is handed to the migration to open them, while state
// is the policy being migrated into.
class PolicyLegacyTest : public policytest::PolicyVMTest {
protected:
    void SetUp() override
    {
        // The base comes first here and last in TearDown, because MakeVM and the tests work on
        // what it sets up.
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
    // Writes the entries to one fixed path, replacing the file of the call before, and migrates
    // from it. With enciphered false the file is written without a ring, but the migration still
    // gets legacyRing_, so only the file's own form differs.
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
    // For "explicit" the result hangs on the protection entries: with encrypted FALSE,
    // configProtected TRUE gives "password" and FALSE gives "none". "script" is kept as such even
    // with configProtected FALSE, while "ldap" and an empty locator end as "none" although both
    // entries are TRUE.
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
        // The cases run on one state, so each has to replace the type left by the one before:
        // password, none, script, none, none. A type that was merely left standing would show up
        // in the second or the fourth row.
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
        // Reads the policy file again, which shows that the migration saved its result and did not
        // only change the state.
        EXPECT_EQ(c.type, PolicyOnDisk().entries["metadata.currentAuthentication.auth"]);
    }
}

TEST_F(PolicyLegacyTest, RefusedLegacyFilesChangeNothing)
{
    // A successful migration sets this entry to "1", so comparing it at the end shows whether a
    // refused file got as far as changing the state.
    std::string before = Get("metadata/needsUpgrade");
    LogCapture log;
    // Each variant below departs from this set in one entry, so a refusal can be laid to that
    // entry alone.
    const Entries good = {{"support.version", "1"}, {"authentication.keyLocator", "explicit"},
                          {"encryption.encrypted", "TRUE"}};
    Entries secondRelease = good;
    secondRelease["support.version"] = "2";
    Entries unknown = good;
    unknown["authentication.keyLocator"] = "smartcard";
    Entries noLocator = good;
    noLocator.erase("authentication.keyLocator");
    // The entries are the good ones; the file is refused only because it was written without a
    // ring.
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
    // The file is written again because the last Migrate left the set without a locator in it.
    // With good entries in place, the failure below must come from the wrong ring.
    WriteDictionary(dir.file("vm-legacy.vmpl"), good, legacyRing_);
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE,
              PolicyLegacyMigrateFields(state, dir.file("vm-legacy.vmpl").c_str(), NULL, wrong));
    KeySafeUserRing_Destroy(wrong);
    EXPECT_EQ(before, Get("metadata/needsUpgrade"));
}

TEST_F(PolicyLegacyTest, MasterIdGoesIntoTheConfiguration)
{
    // The dictionary starts empty and the policy has no master id yet, so the first call fails and
    // logs the reason. The same call succeeds once the id is set.
    Dictionary *config = Dictionary_Create();
    LogCapture log;
    EXPECT_FALSE(PolicyLegacyUpdateMasterID(state, config, vmPath.c_str()));
    EXPECT_TRUE(log.contains("PolicyLegacyUpdateMasterID: Could not get master id.\n"));
    Set("header/support/mvmtid", "master-7");
    ASSERT_TRUE(PolicyLegacyUpdateMasterID(state, config, vmPath.c_str()));
    // Freed before the check, which reads the configuration file itself: the update has to write
    // the id to vmPath, not just into the dictionary.
    Dictionary_Free(config);
    EXPECT_EQ("master-7", policytest::ReadDictionary(vmPath, NULL).entries["policy.vm.mvmtid"]);
}

TEST_F(PolicyLegacyTest, PassphraseRingOpensWhatTheSamePassphraseLocked)
{
    // One key-locator state serves for all the rings here, so the outcome rests on the passphrase
    // alone.
    KeyLocatorState *klState = NULL;
    ASSERT_TRUE(KeyLocator_AllocState(NULL, NULL, &klState));
    KeySafeUserRing *lock = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyLegacyGetPassphraseRing("first", klState, &lock));
    // The ring that locked the file is destroyed next, and the cases below make their own. A file
    // that opens then proves that the same passphrase gives a working ring again, not that the old
    // object was reused.
    WriteDictionary(dir.file("locked.rux"), {{"a", "b"}}, lock);
    KeySafeUserRing_Destroy(lock);
    const struct {
        const char *passphrase;
        bool opens;
    } cases[] = {{"first", true}, {"First", false}};
    // "First" differs from "first" only in its capital letter and must not open the file:
    // passphrases are compared with case.
    for (const auto &c : cases) {
        KeySafeUserRing *ring = NULL;
        ASSERT_EQ(POLICY_ERROR_NONE, PolicyLegacyGetPassphraseRing(c.passphrase, klState, &ring));
        EXPECT_EQ(c.opens, policytest::ReadDictionary(dir.file("locked.rux"), ring).loaded)
            << c.passphrase;
        KeySafeUserRing_Destroy(ring);
    }
    KeySafeUserRing *ring = NULL;
    LogCapture log;
    // A missing passphrase and a missing key-locator state are both reported as bad arguments.
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, PolicyLegacyGetPassphraseRing(NULL, klState, &ring));
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, PolicyLegacyGetPassphraseRing("x", NULL, &ring));
    KeyLocator_FreeState(klState);
}

}  // namespace

namespace {

using ombrix::test::RunToolLine;

// Runs real shell scripts. A script leaves the file "ran" behind, so a test can tell a script that
// was refused before it started from one that ran and failed.
class PolicyLegacyScriptTest : public PolicyLegacyTest {
protected:
    // A script printing text (and leaving a mark that it ran) and its Base64 SHA-1 digest.
    std::string MakeScript(const std::string &body)
    {
        // The mark is made before the body, so it is there even when the body is "exit 1". The
        // digest covers the whole file, touch line and last newline included, so any later change
        // to the file breaks the match.
        script_ = dir.write("key.sh", "touch '" + dir.file("ran") + "'\n" + body + "\n");
        return RunToolLine("openssl dgst -sha1 -binary '" + script_ + "' | base64");
    }
    // Packs the fields into the single text that the script locator carries: script path, command
    // and, if given, the time limit. The pointers borrow from fields, which outlives the combining
    // call; the combined text is copied and freed.
    static std::string Params(const std::vector<std::string> &fields)
    {
        std::vector<char *> texts;
        for (const std::string &f : fields) {
            texts.push_back((char *)f.c_str());
        }
        char *combined = Util_CombineStrings(texts.data(), (int)texts.size());
        std::string out = combined;
        free(combined);
        return out;
    }
    // Looks only for the mark; a test that runs several scripts has to remove it in between.
    bool Ran() { return access(dir.file("ran").c_str(), F_OK) == 0; }
    // The exported key of a leaf key locator text.
    static std::string KeyOf(const char *locatorText)
    {
        // Goes from locator text to key locator, then to key, then to the exported key. The copy
        // takes the exported size rather than stopping at a terminator, and the same size is
        // needed again to free the text.
        KeyLocator *kl = NULL;
        CryptoKey *key = NULL;
        EXPECT_EQ(KEYLOC_SUCCESS, KeyLocator_Import(locatorText, &kl));
        EXPECT_EQ(KEYLOC_SUCCESS, KeyLocator_Extract(kl, &key));
        char *text = NULL;
        size_t size = 0;
        EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(key, NULL, &text, &size));
        std::string out(text, size);
        Crypto_Free(text, size);
        CryptoKey_Free(key);
        KeyLocator_Destroy(kl);
        return out;
    }

    std::string script_;
};

TEST_F(PolicyLegacyScriptTest, TheScriptsOutputMakesTheKey)
{
    std::string digest = MakeScript("echo the-secret");
    char *text = NULL;
    LogCapture log;
    ASSERT_EQ(POLICY_ERROR_NONE,
              PolicyLegacyGetScriptKey(state, Params({script_, "sh '" + script_ + "'", "5"}).c_str(),
                                       digest.c_str(), &text));
    EXPECT_TRUE(Ran());
    CryptoKey *expected = NULL;
    // The key comes from the script's raw output. echo adds a newline, so the ten characters of
    // "the-secret" make 11 bytes; deriving from 10 would give another key and fail the comparison
    // below.
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyDeriveKey((const uint8 *)"the-secret\n", 11,
                                                 POLICY_LEGACY_SCRIPT_SALT_SETTING, &expected));
    char *expectedText = NULL;
    size_t size = 0;
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Export(expected, NULL, &expectedText, &size));
    EXPECT_EQ(std::string(expectedText, size), KeyOf(text));
    Crypto_Free(expectedText, size);
    CryptoKey_Free(expected);
    free(text);
    // The script's output is key material and must not reach the log.
    EXPECT_FALSE(log.contains("the-secret"));

    // Without a time limit the default one applies.
    ASSERT_EQ(POLICY_ERROR_NONE,
              PolicyLegacyGetScriptKey(state, Params({script_, "sh '" + script_ + "'"}).c_str(),
                                       digest.c_str(), &text));
    // Params got two fields this time, not three, and the log line shows that the call noticed the
    // absent limit.
    EXPECT_TRUE(log.contains("PolicyLegacyGetScriptKey: Timeout is not included in keylocator\n"));
    free(text);
}

TEST_F(PolicyLegacyScriptTest, NoKeyFromATamperedOrFailingScript)
{
    // The three ways to fail differ in when they stop. A digest that does not match stops the call
    // before the script starts; the other two scripts pass the digest check and run, one ending
    // with status 1, the other ending well but printing nothing.
    const struct {
        const char *name;
        const char *body;
        bool tamper;
        PolicyError result;
        bool runs;
    } cases[] = {
        {"one byte changed", "echo the-secret", true, POLICY_ERROR_SIG_FAILURE, false},
        {"a failing script", "exit 1", false, POLICY_ERROR_SCRIPT_FAILURE, true},
        {"a silent script", "true", false, POLICY_ERROR_SCRIPT_FAILURE, true},
    };
    LogCapture log;
    for (const auto &c : cases) {
        // Without this, the mark of an earlier case would make Ran() true for a script that never
        // started.
        unlink(dir.file("ran").c_str());
        std::string digest = MakeScript(c.body);
        if (c.tamper) {
            std::string text = ombrix::test::ReadFile(script_);
            // The last byte is the newline, so size - 2 is the last letter of the body: 't'
            // becomes 'u' and the script would echo "the-secreu". It is still a valid script of
            // the same length, and the digest, taken before the change, is all that tells them
            // apart.
            text[text.size() - 2] ^= 1;
            dir.write("key.sh", text);
        }
        char *out = NULL;
        EXPECT_EQ(c.result, PolicyLegacyGetScriptKey(
                                state, Params({script_, "sh '" + script_ + "'", "5"}).c_str(),
                                digest.c_str(), &out))
            << c.name;
        // A failed call must leave the output untouched, so that no key text goes with an error.
        EXPECT_EQ(nullptr, out) << c.name;
        EXPECT_EQ(c.runs, Ran()) << c.name;
    }
    EXPECT_TRUE(log.contains("failed hash check"));
    char *out = NULL;
    // One field gives a script path but no command, which is refused as a bad argument.
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS,
              PolicyLegacyGetScriptKey(state, Params({script_}).c_str(), "x", &out));
}

TEST_F(PolicyLegacyTest, DirectoryKeysAreOutOfReach)
{
    // Starts as NULL so the check below shows that a failed lookup hands out no key text.
    char *text = NULL;
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_LDAP_FAILURE, PolicyLegacyGetLdapKey(state, "server.example", NULL,
                                                                389, FALSE, "vmkey", &text));
    EXPECT_EQ(nullptr, text);
    EXPECT_TRUE(log.contains("PolicyLegacyGetLdapKey: Could not connect to ldap server.\n"));
}

}  // namespace

namespace {

// Tests unlocking with a password. caller_ stands for the program that asks and keeps its key
// cache for the whole test, while the locked files are made with rings that do not come from
// caller_.
class PolicyLegacyUnlockTest : public PolicyLegacyTest {
protected:
    // A ring of the passphrase made apart from the caller's key-locator state.
    KeySafeUserRing *Passphrase(const char *text)
    {
        // A separate state keeps the passphrase out of caller_ and its key cache, so that caller_
        // can open a file only with what the test gives it. The state is freed here and the ring
        // goes on to be used, then destroyed, by the test.
        KeyLocatorState *own = NULL;
        EXPECT_TRUE(KeyLocator_AllocState(NULL, NULL, &own));
        KeySafeUserRing *ring = NULL;
        EXPECT_EQ(POLICY_ERROR_NONE, PolicyLegacyGetPassphraseRing(text, own, &ring));
        KeyLocator_FreeState(own);
        return ring;
    }
    // Writes a configuration locked with ring.
    void WriteLocked(const std::string &path, KeySafeUserRing *ring)
    {
        WriteDictionary(path, {{"config.version", "7"}}, ring);
    }
    // The casts are there because the fields are not const. The struct borrows text, which must
    // stay valid as long as the struct is in use; the tests pass string literals.
    PolicyAuthInfo Password(const char *text)
    {
        return PolicyAuthInfo{POLICY_AUTHENTICATION_PASSWORD, (char *)text, (char *)"",
                              (char *)""};
    }
    void SetUp() override
    {
        PolicyLegacyTest::SetUp();
        ASSERT_TRUE(KeyLocator_AllocState(NULL, NULL, &caller_));
        ASSERT_EQ(KEYLOC_SUCCESS, KeyLocator_EnableKeyCache(caller_));
        // The id that a successful unlock is expected to write into the configuration as
        // policy.vm.mvmtid.
        Set("header/support/mvmtid", "master-9");
        legacy_ = dir.file("legacy.rux");
    }
    void TearDown() override
    {
        KeyLocator_FreeState(caller_);
        PolicyLegacyTest::TearDown();
    }

    KeyLocatorState *caller_ = NULL;
    std::string legacy_;
};

TEST_F(PolicyLegacyUnlockTest, PasswordOrObfuscationKeyOpensTheConfiguration)
{
    KeySafeUserRing *ring = Passphrase("first");
    WriteLocked(legacy_, ring);
    KeySafeUserRing_Destroy(ring);
    // The failing attempts run before the good one, so that no key cached in caller_ by a success
    // can help them. A wrong password asks for another try, whereas having no password at all ends
    // as a crypto failure.
    PolicyAuthInfo wrong = Password("second");
    PolicyAuthInfo none = {POLICY_AUTHENTICATION_NONE, (char *)"", (char *)"", (char *)""};
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_REENTER_AUTH,
              PolicyLegacyAuthenticateMVM(state, legacy_.c_str(), &wrong, caller_));
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE,
              PolicyLegacyAuthenticateMVM(state, legacy_.c_str(), &none, caller_));
    PolicyAuthInfo right = Password("first");
    ASSERT_EQ(POLICY_ERROR_NONE,
              PolicyLegacyAuthenticateMVM(state, legacy_.c_str(), &right, caller_));
    // A new ring of the same passphrase still opens the file, so the master id was added without
    // changing what the file is locked with.
    KeySafeUserRing *reader = Passphrase("first");
    EXPECT_EQ("master-9", policytest::ReadDictionary(legacy_, reader).entries["policy.vm.mvmtid"]);
    KeySafeUserRing_Destroy(reader);

    // A configuration sealed for the obfuscation role opens through the legacy locators.
    KeySafeUserRing *obfuscation = Ring();
    // Replaces the password-locked file. The same "none" authentication that failed above now
    // succeeds, and the ring that sealed the file is the only difference.
    WriteLocked(legacy_, obfuscation);
    KeySafeUserRing_Destroy(obfuscation);
    EXPECT_EQ(POLICY_ERROR_NONE,
              PolicyLegacyAuthenticateMVM(state, legacy_.c_str(), &none, caller_));
}

TEST_F(PolicyLegacyUnlockTest, BackupOfAPasswordChange)
{
    // Walks through the backup's states in order: no backup, a backup under the old password that
    // was not given, then the same backup with both passwords. The steps build on the files of the
    // ones before.
    std::string backup = dir.file("legacy.rux.sav");
    PolicyAuthInfo current = Password("current");
    PolicyAuthInfo old = Password("old");
    KeySafeUserRing *out = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE,
              PolicyLegacyHandleBackupConfig(state, legacy_.c_str(), backup.c_str(), caller_,
                                             &current, NULL, &out));
    EXPECT_EQ(nullptr, out);  // no backup

    KeySafeUserRing *currentRing = Passphrase("current");
    KeySafeUserRing *oldRing = Passphrase("old");
    WriteLocked(legacy_, currentRing);
    WriteLocked(backup, oldRing);
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_NEED_ORIGINAL_PASSWORD,
              PolicyLegacyHandleBackupConfig(state, legacy_.c_str(), backup.c_str(), caller_,
                                             &current, NULL, &out));
    // Being asked for the original password must leave the backup as it was: the current password
    // does not open it yet.
    EXPECT_FALSE(policytest::ReadDictionary(backup, currentRing).loaded);
    ASSERT_EQ(POLICY_ERROR_NONE,
              PolicyLegacyHandleBackupConfig(state, legacy_.c_str(), backup.c_str(), caller_,
                                             &current, &old, &out));
    ASSERT_NE(nullptr, out);
    // The ring handed out belongs to the caller, who has to destroy it.
    KeySafeUserRing_Destroy(out);
    // Re-sealed for the current password, with the master id.
    policytest::LoadedFile file = policytest::ReadDictionary(backup, currentRing);
    EXPECT_TRUE(file.loaded);
    EXPECT_EQ("master-9", file.entries["policy.vm.mvmtid"]);
    // A caller whose state holds no key and whose password opens nothing is asked again.
    KeyLocatorState *stranger = NULL;
    // A new state without cached keys is needed here: caller_ has already been through a
    // successful call with the current password. By now both files are sealed for "current", so
    // neither "guess" nor "old" opens them.
    ASSERT_TRUE(KeyLocator_AllocState(NULL, NULL, &stranger));
    PolicyAuthInfo wrong = Password("guess");
    EXPECT_EQ(POLICY_ERROR_REENTER_AUTH,
              PolicyLegacyHandleBackupConfig(state, legacy_.c_str(), backup.c_str(), stranger,
                                             &wrong, &old, &out));
    KeyLocator_FreeState(stranger);
    KeySafeUserRing_Destroy(currentRing);
    KeySafeUserRing_Destroy(oldRing);
}

TEST_F(PolicyLegacyUnlockTest, UnlockingAnInstanceAsksForTheFirstPasswordOfItsBackup)
{
    // The configuration gets the current password first, and the backup is added only after a
    // plain unlock has been shown to work without one.
    KeySafeUserRing *currentRing = Passphrase("current");
    KeySafeUserRing *oldRing = Passphrase("old");
    WriteLocked(legacy_, currentRing);
    PolicyAuthInfo current = Password("current");
    PolicyAuthInfo old = Password("old");
    PolicyAuthInfo wrong = Password("guess");
    char *message = NULL;
    // Frees the message of the call before and resets it to NULL, so each check sees only what the
    // latest call wrote. The last message is freed at the end of the test.
    auto unlock = [&](const PolicyAuthInfo *info, const PolicyAuthInfo *first) {
        free(message);
        message = NULL;
        return Policy_UnlockLegacyMVM(state, legacy_.c_str(), caller_, info, first, NULL, NULL,
                                      &message);
    };
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_NONE, unlock(&current, NULL));  // no backup
    EXPECT_EQ(nullptr, message);

    std::string backup = dir.file("legacy.rux.sav");
    WriteLocked(backup, oldRing);
    EXPECT_EQ(POLICY_ERROR_NEED_ORIGINAL_PASSWORD, unlock(&current, NULL));
    EXPECT_NE(std::string::npos, std::string(message).find("protected by a different password"));
    // Besides the error code and the message, the call records in the policy state that the first
    // password is needed and that a legacy password is in play.
    EXPECT_TRUE(PolicyDudoGetBool(state, FALSE, "../../policyEffect/needsFirstTimePW/"));
    EXPECT_TRUE(PolicyDudoGetBool(state, FALSE, "../../policyEffect/legacyPassword/"));

    EXPECT_EQ(POLICY_ERROR_NONE, unlock(&current, &old));
    // The backup was written under "old"; opening with the current ring shows that the unlock
    // sealed it again.
    EXPECT_TRUE(policytest::ReadDictionary(backup, currentRing).loaded);

    EXPECT_EQ(POLICY_ERROR_REENTER_AUTH, unlock(&wrong, NULL));
    EXPECT_STREQ("The password that you entered is invalid.", message);
    // With no authentication at all the call stops at its argument check, unlike the wrong
    // password above, which asks for another try.
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, unlock(NULL, NULL));
    EXPECT_TRUE(log.contains("Policy_UnlockLegacyMVM: Invalid args.\n"));
    free(message);
    KeySafeUserRing_Destroy(currentRing);
    KeySafeUserRing_Destroy(oldRing);
}

}  // namespace
