#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "crypto.h"
#include "keyLocator.h"
#include "logCapture.h"
#include "policyAuthenticate.h"
#include "policyCryptoSetupFake.h"
#include "policyInt.h"
#include "policyKeys.h"
#include "policyServer.h"
#include "policyServerFixture.h"

using namespace policytest;
using ombrix::test::LogCapture;
using ombrix::test::TakeString;

namespace {

// Serves as the whole message of a refused password and as the start of a lockout message, where
// the lockout text follows with no separator.
const char kBadPassword[] = "The password that you entered is invalid.";

// One level fills both the package and the run-time entry, so the policy never asks for a change
// of encryption. Likewise auth fills both the required and the current authentication.
Entries Policy(const char *level, const char *auth)
{
    return {
        {"header.support.version", "3"},
        {"pkgSettings.pkgCrypto", level},
        {"pkgSettings.runtimeCrypto", level},
        {"policySet.authentication.auth", auth},
        {"metadata.currentAuthentication.auth", auth},
        {"metadata.instanceid", "i-1"},
        {"policySet.updateFrequency", "30"},
    };
}

// Owns the key locator state and the ring, message and credentials of the latest attempt.
class PolicyAuthenticateTest : public PolicyVMTest {
protected:
    void SetUp() override
    {
        PolicyVMTest::SetUp();
        ASSERT_TRUE(KeyLocator_AllocState(NULL, NULL, &klState));
        // The default VM is encrypted and asks for a password; tests that need another policy call
        // MakeVM again.
        MakeVM(Policy("encrypted", "password"));
    }
    void TearDown() override
    {
        // Authenticate frees just the results of the attempt before it, so those of the last one
        // are released here.
        KeySafeUserRing_Destroy(ring);
        free(message);
        PolicyAuthInfo_Free(info);
        KeyLocator_FreeState(klState);
        PolicyVMTest::TearDown();
    }
    // data is the fixture's progress list. Authentication reports its texts with -1 as the
    // percentage, and returning TRUE lets the work go on.
    static Bool Progress(void *data, const char *text, int percent)
    {
        EXPECT_EQ(-1, percent);
        ((std::vector<std::string> *)data)->push_back(text);
        return TRUE;
    }
    // Authenticates with the info, both flags unless told; ring and message are kept.
    PolicyError Authenticate(PolicyAuthInfo *with, int flags = 3)
    {
        // Takes ownership of the credentials, so callers can create them inline. They must be a
        // fresh object, because the previous info is freed before the new one is stored.
        PolicyAuthInfo_Free(info);
        info = with;
        KeySafeUserRing_Destroy(ring);
        // Cleared so that what a test sees comes from this attempt, and so that TearDown cannot
        // free a stale pointer.
        ring = NULL;
        free(message);
        message = NULL;
        progress.clear();
        return PolicyAuthenticateMVM(state, vmPath.c_str(), klState, info, flags, Progress,
                                     &progress, &ring, &message);
    }
    PolicyError Password(const char *password)
    {
        return Authenticate(PolicyAuthInfo_CreatePassword(password));
    }
    // The clear-crypto challenge sealed for the password.
    void SealChallenge(const char *password)
    {
        PolicyAuthInfo *owner = PolicyAuthInfo_CreatePassword(password);
        KeySafeUserRing *sealed = NULL;
        // The first call turns the password into a key ring, and the second seals the challenge in
        // the policy under that ring. Neither the ring nor the credentials are needed afterwards,
        // since a later attempt derives its own ring from the password it is given.
        ASSERT_EQ(POLICY_ERROR_NONE, PolicySetupPassphraseRing(NULL, owner, &sealed));
        ASSERT_EQ(POLICY_ERROR_NONE, PolicySetupClearCryptoAuth(state, sealed, FALSE, TRUE));
        KeySafeUserRing_Destroy(sealed);
        PolicyAuthInfo_Free(owner);
    }
    // The threshold is the number of failures in a row that locks the VM. The duration is in
    // seconds: 300 shows up in the message as 5 minutes.
    void SetLockout(int threshold)
    {
        const std::string base = "policySet/authentication/auth/password/lockout/";
        Set(base + "enabled", "1");
        Set(base + "threshold", std::to_string(threshold));
        Set(base + "duration", "300");
    }
    // The path climbs two levels up to reach policyEffect, because the effect is not one of the
    // policySet entries.
    bool FailedPasswordEffect()
    {
        return PolicyDudoGetBool(state, FALSE, "../../policyEffect/failedPasswordAuth/");
    }
    std::string Message() const { return message != NULL ? message : ""; }

    KeyLocatorState *klState = NULL;
    KeySafeUserRing *ring = NULL;
    PolicyAuthInfo *info = NULL;
    char *message = NULL;
    std::vector<std::string> progress;
};

TEST_F(PolicyAuthenticateTest, ALocalPasswordOpensTheVMAndTheEncryptionIsChecked)
{
    CryptoSetupFake crypto;
    // No challenge was sealed for this VM. The password simply becomes a ring, and on an encrypted
    // VM it is the validation with that ring that decides, which the fake lets pass.
    ASSERT_EQ(POLICY_ERROR_NONE, Password("secret")) << Message();
    ASSERT_NE(nullptr, ring);
    EXPECT_LE(1u, KeySafeUserRing_GetNumKeys(ring));
    EXPECT_TRUE(crypto.Called("validate"));
    EXPECT_EQ(nullptr, message);

    // Same password, but now the validation fails. The ring made from the password must not reach
    // the caller, and the message is the general one because the error is not a refused password.
    crypto.validate = POLICY_ERROR_CRYPTO_FAILURE;
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE, Password("secret"));
    EXPECT_EQ(nullptr, ring);
    EXPECT_EQ("An internal error occured while performing KORU authentication.", Message());
}

TEST_F(PolicyAuthenticateTest, AClearVMProvesThePasswordAgainstItsChallenge)
{
    CryptoSetupFake crypto;
    // The second argument keeps the component files in the clear, to match the clear level of the
    // policy.
    MakeVM(Policy("clear", "password"), false);
    LogCapture log;
    // Without a challenge every password is refused.
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA, Password("right"));
    SealChallenge("right");
    // The rows share one VM, so their order matters. The effect is false until the wrong password
    // sets it, and it stays set after the right password in the last row.
    struct {
        const char *password;
        PolicyError err;
        const char *message;
        bool failedEffect;
    } cases[] = {
        {"right", POLICY_ERROR_NONE, "", false},
        {"wrong", POLICY_ERROR_REENTER_AUTH, kBadPassword, true},
        {"right", POLICY_ERROR_NONE, "", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.err, Password(c.password)) << c.password;
        EXPECT_EQ(c.message, Message()) << c.password;
        EXPECT_EQ(nullptr, ring) << "a clear VM has no keys to hand out";
        EXPECT_EQ(c.failedEffect, FailedPasswordEffect()) << c.password;
    }
}

TEST_F(PolicyAuthenticateTest, WrongPasswordsLockTheVMAtTheThreshold)
{
    CryptoSetupFake crypto;
    MakeVM(Policy("clear", "password"), false);
    SealChallenge("right");
    SetLockout(2);
    const std::string lockout =
        "This KORU will be locked for 5 minute(s) because of 2 or more failed authentication "
        "attempts.";
    LogCapture log;
    // With a threshold of 2, the first failure counts 1 and the success sets the count back to 0.
    // The next failure counts 1 again and the one after it reaches 2 and locks. Without the reset
    // the third row would already lock. The locking row shows both texts, the last row just the
    // lockout, as its password is not looked at.
    struct {
        const char *password;
        PolicyError err;
        std::string message;
    } cases[] = {
        {"wrong", POLICY_ERROR_REENTER_AUTH, kBadPassword},
        {"right", POLICY_ERROR_NONE, ""},  // the count starts again
        {"wrong", POLICY_ERROR_REENTER_AUTH, kBadPassword},
        {"wrong", POLICY_ERROR_AUTH_LOCKOUT, kBadPassword + lockout},
        {"right", POLICY_ERROR_AUTH_LOCKOUT, lockout},  // not even tried
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.err, Password(c.password)) << c.password;
        EXPECT_EQ(c.message, Message()) << c.password;
    }
    // Read from the saved file and not from the loaded state, since a lock held only in memory
    // would end with the process.
    EXPECT_EQ("1", PolicyOnDisk().entries["metadata.authLockout.blocked"]);
}

TEST_F(PolicyAuthenticateTest, WithoutCredentialsTheImplicitKeyOpensAnEncryptedVM)
{
    CryptoSetupFake crypto;
    MakeVM(Policy("encrypted", "none"));
    LogCapture log;
    // No implicit key has been set up yet, so there is nothing to open the VM with.
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA,
              Authenticate(PolicyAuthInfo_Create(POLICY_AUTHENTICATION_NONE)));
    KeySafeUserRing *setup = NULL;
    // The ring returned here is dropped at once. The next attempt therefore has to find the
    // implicit key again through the policy and the key locator.
    ASSERT_EQ(POLICY_ERROR_NONE, PolicySetupImplicitAuthKey(state, klState, &setup));
    KeySafeUserRing_Destroy(setup);
    ASSERT_EQ(POLICY_ERROR_NONE, Authenticate(PolicyAuthInfo_Create(POLICY_AUTHENTICATION_NONE)));
    EXPECT_NE(nullptr, ring);

    // Two VMs that authenticate without handing out a ring: a clear one, and an encrypted one with
    // mvdiKORU set. No implicit key is set up for either, although the encrypted VM above, without
    // the flag, was refused until it had one.
    for (const Entries &policy : {Policy("clear", "none"), Policy("encrypted", "none")}) {
        MakeVM(policy);
        Set("header/support/mvdiKORU",
            policy.at("pkgSettings.runtimeCrypto") == "clear" ? "0" : "1");
        EXPECT_EQ(POLICY_ERROR_NONE,
                  Authenticate(PolicyAuthInfo_Create(POLICY_AUTHENTICATION_NONE)));
        EXPECT_EQ(nullptr, ring);
    }
}

TEST_F(PolicyAuthenticateTest, ADirectoryUserNeedsAServer)
{
    LogCapture log;
    // The policy names no server that could check a directory user, so the credentials themselves
    // count as an invalid argument.
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS,
              Authenticate(PolicyAuthInfo_CreateDirectoryUser("ann", "pw", "corp")));
    EXPECT_EQ("An internal error occured while performing KORU authentication.", Message());
    // Called directly because the helper always passes a place for the ring; here both the
    // credentials and that pointer are NULL.
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS,
              PolicyAuthenticateMVM(state, vmPath.c_str(), klState, NULL, 3, Progress, &progress,
                                    NULL, &message));
}

TEST_F(PolicyAuthenticateTest, TheScriptsKeyOpensTheVM)
{
    CryptoSetupFake crypto;
    // What the script prints becomes the key. It uses printf, so no newline ends up in the output.
    std::string path = dir.write("KORU Resources/auth.sh", "#!/bin/sh\nprintf 'the key'\n");
    ASSERT_EQ(0, chmod(path.c_str(), 0755));
    char *signature = NULL;
    // The signature is made from the script file, so the script has to be in place first.
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyGenerateSignature(resources.c_str(), "auth.sh", &signature));
    WriteSignatures({{"auth.sh", TakeString(signature)}});
    Entries policy = Policy("encrypted", "script");
    // The path is relative to the resources folder, and the script settings sit under a key of
    // their platform.
    policy["metadata.currentAuthentication.auth.script.linux.path"] = "auth.sh";
    policy["metadata.currentAuthentication.auth.script.linux.timeout"] = "10";
    MakeVM(policy);
    ASSERT_EQ(POLICY_ERROR_NONE, Authenticate(PolicyAuthInfo_Create(POLICY_AUTHENTICATION_SCRIPT)))
        << Message();
    EXPECT_NE(nullptr, ring);
    EXPECT_EQ(std::vector<std::string>{"Running authentication script..."}, progress);
}

TEST_F(PolicyAuthenticateTest, AServerManagedVMOfflineUsesTheCachedKey)
{
    CryptoSetupFake crypto;
    Entries policy = Policy("encrypted", "password");
    policy["header.policyServer.useServer"] = "1";
    // Not being connected is what sends authentication to the key cache instead of the server.
    policy["metadata.serverConnected"] = "0";
    MakeVM(policy);
    // The loaded state has its own flag besides the useServer entry; the test sets both.
    state->isServerManaged = 1;
    CryptoKey *key = PolicyGenerateKey();
    PolicyAuthInfo *owner = PolicyAuthInfo_CreatePassword("right");
    // The key is cached for the password of owner. Both objects are freed before the attempt, so
    // the ring can come only from the cache.
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyServerSetKeyInCache(state, owner, key));
    PolicyAuthInfo_Free(owner);
    CryptoKey_Free(key);
    ASSERT_EQ(POLICY_ERROR_NONE, Password("right")) << Message();
    EXPECT_NE(nullptr, ring);
    // The text about contacting the server is shown even though the cache gives the answer.
    EXPECT_EQ(std::vector<std::string>{"Contacting KORU Management Server..."}, progress);

    // With a threshold of 1 the very first wrong password locks the VM, so its message holds the
    // refusal at position 0 and the lockout text after it.
    SetLockout(1);
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_AUTH_LOCKOUT, Password("wrong"));
    EXPECT_EQ(0u, Message().find(kBadPassword)) << Message();
    // A password refused through the server is not a local password failure.
    EXPECT_FALSE(FailedPasswordEffect());
}

// Reuses the VM and the helpers of the authentication tests, so a change can be proved by
// authenticating with the old and the new password.
class PolicyChangePasswordTest : public PolicyAuthenticateTest {
protected:
    // Frees both credentials itself and keeps the message in the fixture. reencrypt tells the
    // caller whether the VM still has to be encrypted again for the new password.
    PolicyError Change(const char *oldPassword, const char *newPassword, Bool *reencrypt)
    {
        PolicyAuthInfo *oldInfo = PolicyAuthInfo_CreatePassword(oldPassword);
        PolicyAuthInfo *newInfo = PolicyAuthInfo_CreatePassword(newPassword);
        free(message);
        message = NULL;
        PolicyError err = Policy_ChangePassword(state, oldInfo, newInfo, reencrypt, &message);
        PolicyAuthInfo_Free(oldInfo);
        PolicyAuthInfo_Free(newInfo);
        return err;
    }
};

TEST_F(PolicyChangePasswordTest, AnEncryptedVMIsReencryptedByTheCaller)
{
    // The policy file is compared as a whole: for an encrypted VM the call reports the work to be
    // done and writes nothing.
    std::string before = ombrix::test::ReadFile(policyPath);
    Bool reencrypt = FALSE;
    ASSERT_EQ(POLICY_ERROR_NONE, Change("old", "new", &reencrypt));
    EXPECT_TRUE(reencrypt);
    EXPECT_EQ(before, ombrix::test::ReadFile(policyPath));
}

TEST_F(PolicyChangePasswordTest, AClearVMSealsItsChallengeForTheNewPassword)
{
    CryptoSetupFake crypto;
    MakeVM(Policy("clear", "password"), false);
    SealChallenge("old");
    // Starts at TRUE, so FALSE at the end must have been written by a call.
    Bool reencrypt = TRUE;
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_REENTER_AUTH, Change("wrong", "new", &reencrypt));
    EXPECT_EQ("The password you entered is incorrect.", Message());
    ASSERT_EQ(POLICY_ERROR_NONE, Change("old", "new", &reencrypt));
    EXPECT_FALSE(reencrypt);
    // The new challenge replaces the old one, so the old password has to fail from here on.
    EXPECT_EQ(POLICY_ERROR_REENTER_AUTH, Password("old"));
    EXPECT_EQ(POLICY_ERROR_NONE, Password("new"));
    EXPECT_NE("", PolicyOnDisk().entries["metadata.goofyCryptoSupport.authWithNoEnc"]);
}

TEST_F(PolicyChangePasswordTest, OnlyPasswordsChange)
{
    // The VM authenticates with none, so there is no password to change and even well-formed
    // credentials are refused.
    MakeVM(Policy("encrypted", "none"));
    Bool reencrypt = FALSE;
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Change("old", "new", &reencrypt));
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS,
              Policy_ChangePassword(state, NULL, NULL, &reencrypt, &message));
}

// An instance of the stand-in server whose key is handed out for the password "right".
class PolicyServerAuthTest : public PolicyServerTest {
protected:
    // The key and the password are set before the base SetUp so that the server it brings up knows
    // them. Loading the VM comes after it because the policy needs the server's port, and the
    // session comes last because it needs the loaded VM.
    void SetUp() override
    {
        CryptoKey *key = PolicyGenerateKey();
        char *text = NULL;
        size_t length = 0;
        ASSERT_EQ(POLICY_ERROR_NONE, PolicyExportKey(key, &text, &length));
        instanceKey.assign(text, length);
        // text is the key in its exported form, so it goes back through PolicyZeroFree and not
        // through plain free.
        PolicyZeroFree(text);
        CryptoKey_Free(key);
        instancePassword = "right";
        pinned = true;
        PolicyServerTest::SetUp();
        ASSERT_TRUE(KeyLocator_AllocState(NULL, NULL, &klState));
        Load(server->port(), "i-1",
             {{"pkgSettings.pkgCrypto", "encrypted"},
              {"pkgSettings.runtimeCrypto", "encrypted"},
              {"policySet.authentication.auth", "password"},
              {"metadata.currentAuthentication.auth", "password"}});
        ASSERT_EQ(POLICY_ERROR_NONE, PolicyServerStartSession(state, NULL));
    }
    void TearDown() override
    {
        KeyLocator_FreeState(klState);
        PolicyServerTest::TearDown();
    }
    static Bool Progress(void *data, const char *text, int)
    {
        ((std::vector<std::string> *)data)->push_back(text);
        return TRUE;
    }
    // Frees the credentials and copies the message into shown, while the ring passes to the
    // caller, who destroys it. Just the flag for verifying with the server is given here, where
    // the local fixture passes 3.
    PolicyError Authenticate(PolicyAuthInfo *info, KeySafeUserRing **ring, std::string *shown)
    {
        char *message = NULL;
        progress.clear();
        PolicyError err = PolicyAuthenticateMVM(state, vmPath.c_str(), klState, info,
                                                POLICY_AUTH_VERIFY_WITH_SERVER, Progress, &progress,
                                                ring, &message);
        *shown = message != NULL ? message : "";
        free(message);
        PolicyAuthInfo_Free(info);
        return err;
    }

    KeyLocatorState *klState = NULL;
    std::vector<std::string> progress;
};

TEST_F(PolicyServerAuthTest, TheServerChecksThePasswordAndHandsOutTheKey)
{
    KeySafeUserRing *ring = NULL;
    std::string shown;
    ASSERT_EQ(POLICY_ERROR_NONE,
              Authenticate(PolicyAuthInfo_CreatePassword("right"), &ring, &shown))
        << shown;
    ASSERT_NE(nullptr, ring);
    KeySafeUserRing_Destroy(ring);
    EXPECT_EQ(std::vector<std::string>{"Contacting KORU Management Server..."}, progress);
    // The password travels in the key request and the instance id in the verification, so a
    // successful attempt makes both requests.
    EXPECT_TRUE(Sent("InstanceGetKey", "right"));
    EXPECT_TRUE(Sent("InstanceVerify", "i-1"));

    // Wrong answers of the server count for the lockout too.
    const std::string base = "policySet/authentication/auth/password/lockout/";
    // Set after the successful attempt. With a threshold of 1 a single wrong password locks, and
    // 60 seconds are shown as 1 minute.
    Set(base + "enabled", "1");
    Set(base + "threshold", "1");
    Set(base + "duration", "60");
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_AUTH_LOCKOUT,
              Authenticate(PolicyAuthInfo_CreatePassword("wrong"), &ring, &shown));
    // ring still held the pointer destroyed above, so NULL shows that a refused attempt overwrites
    // it.
    EXPECT_EQ(nullptr, ring);
    EXPECT_EQ(kBadPassword + std::string("This KORU will be locked for 1 minute(s) because of 1 or "
                                         "more failed authentication attempts."),
              shown);
}

TEST_F(PolicyServerAuthTest, ARevokedInstanceIsRefusedByTheServer)
{
    // The password is right, so the refusal has to come from the verification, and it must hold
    // back the ring all the same.
    server->Control("InstanceVerify status 10\n");
    KeySafeUserRing *ring = NULL;
    std::string shown;
    LogCapture log;
    EXPECT_NE(POLICY_ERROR_NONE,
              Authenticate(PolicyAuthInfo_CreatePassword("right"), &ring, &shown));
    EXPECT_EQ(nullptr, ring);
    EXPECT_NE("", shown);
    EXPECT_TRUE(log.contains("PolicyAuthenticateMVM: could not verify instance"));
}

TEST_F(PolicyServerAuthTest, TheServerChangesThePassword)
{
    PolicyAuthInfo *oldInfo = PolicyAuthInfo_CreatePassword("right");
    PolicyAuthInfo *newInfo = PolicyAuthInfo_CreatePassword("newer");
    Bool reencrypt = TRUE;
    char *message = NULL;
    EXPECT_EQ(POLICY_ERROR_NONE,
              Policy_ChangePassword(state, oldInfo, newInfo, &reencrypt, &message))
        << (message ? message : "");
    // Unlike the local encrypted VM, nothing has to be encrypted again here: the change is made by
    // the server.
    EXPECT_FALSE(reencrypt);
    EXPECT_TRUE(Sent("InstanceChangePassword", "newer"));
    PolicyAuthInfo_Free(oldInfo);
    PolicyAuthInfo_Free(newInfo);
    free(message);
    KeySafeUserRing *ring = NULL;
    std::string shown;
    // A new attempt proves that the server now accepts the new password for the key.
    ASSERT_EQ(POLICY_ERROR_NONE,
              Authenticate(PolicyAuthInfo_CreatePassword("newer"), &ring, &shown))
        << shown;
    KeySafeUserRing_Destroy(ring);
}

}  // namespace
