// The crypto set-up of a managed VM on a VM with a qemu-made disk and an NVRAM file: package
// level to run-time level and back, re-keying, cancellation, and the checks of its protection.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "diskLib.h"
#include "keyLocator.h"
#include "logCapture.h"
#include "policyAuth.h"
#include "policyCrypto.h"
#include "policyKeys.h"
#include "policySetup.h"
#include "policyVMFixture.h"
#include "snapshot.h"
#include "vmEncryptorInt.h"

using namespace policytest;
using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::RunCommand;
using ombrix::test::RunTool;

namespace {

// Runs the real set-up on real files. auth is the ring for the password "secret", and the fixture
// passes itself as callback data, so shown and goOn record and steer a running set-up.
class PolicyCryptoSetupTest : public PolicyVMTest {
protected:
    void SetUp() override
    {
        PolicyVMTest::SetUp();
        ASSERT_TRUE(DiskLib_Init());
        Snapshot_Init(FALSE);
        ASSERT_TRUE(KeyLocator_AllocState(NULL, NULL, &klState));
        ASSERT_EQ(KEYLOC_SUCCESS, KeyLocator_EnableKeyCache(klState));
        ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&auth));
        ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(auth, "secret", "AES-128"));
        // The first 64 KB of the 1 MB disk are filled with a pattern so that there is data to
        // lose. original.raw is copied before any set-up runs and stays the reference for
        // ExpectDiskAsMade.
        RunTool("cd '" + dir.path() +
                "' && qemu-img create -q -f vmdk -o subformat=monolithicSparse vm.vmdk 1M"
                " && qemu-io -f vmdk -c 'write -P 0x5a 0 64k' vm.vmdk >/dev/null"
                " && qemu-img convert -f vmdk -O raw vm.vmdk original.raw");
        // Kept in a member as well, so tests can tell whether the file on disk is still plain.
        nvram = std::string(3000, '\x17');
        dir.write("vm.nvram", nvram);
        WriteDictionary(vmPath,
                        {{"policy.vm.managedVM", "TRUE"},
                         {"config.version", "8"},
                         {"virtualHW.version", "8"},
                         {"nvram", "vm.nvram"},
                         {"ide0:0.present", "TRUE"},
                         {"ide0:0.fileName", "vm.vmdk"}},
                        NULL);
    }
    void TearDown() override
    {
        free(message);
        KeySafeUserRing_Destroy(auth);
        KeyLocator_FreeState(klState);
        // The libraries are closed in the reverse order of SetUp, after the ring and the locator
        // state are released.
        Snapshot_Exit();
        DiskLib_Exit();
        PolicyVMTest::TearDown();
    }

    // A freshly deployed instance: the component files at the package level.
    void Deploy(const char *package, const char *runtime, const char *diskFormat = "sparse")
    {
        // needsRuntimeCryptoSetup marks the set-up as due; without it Setup is refused. The last
        // argument encrypts the component files unless the package level is clear.
        MakeVM({{"header.support.version", "3"},
                {"pkgSettings.pkgCrypto", package},
                {"pkgSettings.runtimeCrypto", runtime},
                {"pkgSettings.deployedDiskFormat", diskFormat},
                {"metadata.needsRuntimeCryptoSetup", "1"},
                {"metadata.currentAuthentication.auth", "password"}},
               strcmp(package, "clear") != 0);
    }
    // The next set-up, as an update to the policies would ask for it.
    void Redeploy(const char *package, const char *runtime)
    {
        // Changes just the policy, not the files, so package has to name the level the last set-up
        // left them at. After clear to encrypted, for example, the next call starts from
        // encrypted.
        Set("pkgSettings/pkgCrypto", package);
        Set("pkgSettings/runtimeCrypto", runtime);
        Set("metadata/needsRuntimeCryptoSetup", "1");
    }

    // Reports come either as a text, with -1 as the percentage, or with a NULL text, which is not
    // recorded. Returning FALSE cancels the set-up.
    static Bool Record(void *data, const char *text, int percent)
    {
        auto *self = static_cast<PolicyCryptoSetupTest *>(data);
        if (text != NULL) {
            self->shown.push_back(text);
            EXPECT_EQ(-1, percent);
        }
        return self->goOn;
    }
    // The ring stays with the caller, so auth can serve several runs. Message and shown texts are
    // cleared first and so belong to the latest run.
    PolicyError Setup(KeySafeUserRing *ring)
    {
        free(message);
        message = NULL;
        shown.clear();
        return PolicyDoMVMCrypto(state, vmPath.c_str(), klState, ring, Record, this, &message);
    }
    PolicyError Validate(KeySafeUserRing *ring)
    {
        free(message);
        message = NULL;
        return PolicyValidateMVMEncryption(state, vmPath.c_str(), ring, klState, &message);
    }

    // Reads the VM's configuration from disk, independent of the loaded state. If the ring does
    // not open it, the result stays -1, which equals none of the expected states, and the messages
    // of the failed load are dropped.
    VMEncryptorCryptoState StateOnDisk(KeySafeUserRing *ring)
    {
        Dictionary *dict = Dictionary_Create();
        VMEncryptorCryptoState cryptoState = -1;
        if (Dictionary_LoadAndUnlock(dict, vmPath.c_str(), NULL, ring, 0)) {
            cryptoState = VMEncryptorReadCryptoState(dict);
        }
        Dictionary_Free(dict);
        Msg_Reset(FALSE);
        return cryptoState;
    }
    // The key can be read only once auth has opened the configuration. An empty result means that
    // it did not open or holds no such key.
    std::string DataFileKeyText()
    {
        Dictionary *dict = Dictionary_Create();
        std::string key;
        if (Dictionary_LoadAndUnlock(dict, vmPath.c_str(), NULL, auth, 0)) {
            char *text = Dict_GetString(dict, "", "dataFileKey");
            key = text != NULL ? text : "";
            free(text);
        }
        Dictionary_Free(dict);
        return key;
    }
    // No keys are needed to see whether a file is encrypted, so the ring is NULL.
    bool Encrypted(const std::string &path) { return ReadDictionary(path, NULL).encrypted; }
    // Compares the contents of the disks and not their bytes as files, so a vmdk can be held
    // against a raw image; the exit code is 0 when they match.
    void ExpectDiskAsMade()
    {
        std::string out;
        EXPECT_EQ(0, RunCommand("qemu-img compare -q '" + dir.file("vm.vmdk") + "' '" +
                                    dir.file("original.raw") + "'",
                                &out))
            << out;
    }
    std::string Message() const { return message != NULL ? message : ""; }

    KeyLocatorState *klState = NULL;
    KeySafeUserRing *auth = NULL;
    char *message = NULL;
    std::vector<std::string> shown;
    Bool goOn = TRUE;
    std::string nvram;
};

TEST_F(PolicyCryptoSetupTest, ClearToEncryptedThenRekeyedThenBackToClear)
{
    Deploy("clear", "encrypted");
    ASSERT_EQ(POLICY_ERROR_NONE, Setup(auth)) << Message();
    ASSERT_EQ(1u, shown.size());
    EXPECT_NE(std::string::npos, shown[0].find("Encrypting your")) << shown[0];
    EXPECT_EQ(VMENCRYPTOR_STATE_ENCRYPTED_OBFUSCATED, StateOnDisk(auth));
    EXPECT_NE(nvram, ReadFile(dir.file("vm.nvram")));
    EXPECT_TRUE(Encrypted(policyPath));
    EXPECT_TRUE(Encrypted(resources + "/koru.sig"));
    // A successful set-up clears the mark, which is why the next step has to go through Redeploy.
    EXPECT_EQ("0", Get("metadata/needsRuntimeCryptoSetup"));
    EXPECT_EQ(POLICY_ERROR_NONE, Validate(auth)) << Message();

    // Both levels encrypted: a new data-file key, the same authentication keys.
    std::string firstKey = DataFileKeyText();
    Redeploy("encrypted", "encrypted");
    ASSERT_EQ(POLICY_ERROR_NONE, Setup(auth)) << Message();
    // auth still opens the configuration after the second run, so the password stays valid
    // although the data-file key is new.
    EXPECT_NE(firstKey, DataFileKeyText());
    EXPECT_EQ(VMENCRYPTOR_STATE_ENCRYPTED_OBFUSCATED, StateOnDisk(auth));

    Redeploy("encrypted", "clear");
    // The keys are still needed to open the encrypted files, even though the result needs none.
    ASSERT_EQ(POLICY_ERROR_NONE, Setup(auth)) << Message();
    ASSERT_EQ(1u, shown.size());
    EXPECT_NE(std::string::npos, shown[0].find("Decrypting your")) << shown[0];
    // With a NULL ring the configuration opens just because it is in the clear again.
    EXPECT_EQ(VMENCRYPTOR_STATE_NONE, StateOnDisk(NULL));
    EXPECT_EQ(nvram, ReadFile(dir.file("vm.nvram")));
    ExpectDiskAsMade();
    EXPECT_FALSE(Encrypted(policyPath));
    EXPECT_FALSE(Encrypted(resources + "/koru.sig"));
    EXPECT_EQ(POLICY_ERROR_NONE, Validate(NULL)) << Message();
}

TEST_F(PolicyCryptoSetupTest, ClearDisksAreCompressedAndUncompressedAsThePackageAsks)
{
    // Both levels are clear, so the disk format is the only thing that asks for work and no ring
    // is needed.
    Deploy("clear", "clear", "sparseCompressed");
    ASSERT_EQ(POLICY_ERROR_NONE, Setup(NULL)) << Message();
    ASSERT_EQ(1u, shown.size());
    EXPECT_NE(std::string::npos, shown[0].find("Compressing your")) << shown[0];

    Redeploy("clear", "clear");
    Set("pkgSettings/deployedDiskFormat", "sparse");
    // A disk marked as compressed together with the format sparse is what asks for uncompressing.
    Set("metadata/compressed", "1");
    ASSERT_EQ(POLICY_ERROR_NONE, Setup(NULL)) << Message();
    ASSERT_EQ(1u, shown.size());
    EXPECT_NE(std::string::npos, shown[0].find("Uncompressing your")) << shown[0];
    // The contents have to come through both conversions unchanged.
    ExpectDiskAsMade();
}

TEST_F(PolicyCryptoSetupTest, RefusalsAndCancellationLeaveTheSetupDue)
{
    Deploy("clear", "encrypted");
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS,
              PolicyDoMVMCrypto(state, vmPath.c_str(), NULL, auth, NULL, NULL, &message));
    EXPECT_TRUE(log.contains("PolicyDoMVMCrypto: invalid arguments to function.\n"));

    goOn = FALSE;  // cancelled before the commit
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE, Setup(auth));
    EXPECT_NE(std::string::npos, Message().find("An error occured while setting up")) << Message();
    // A cancelled run leaves the configuration, the NVRAM file and the policy as they were and the
    // mark at 1, so the set-up can simply be run again.
    EXPECT_EQ(VMENCRYPTOR_STATE_NONE, StateOnDisk(NULL));
    EXPECT_EQ(nvram, ReadFile(dir.file("vm.nvram")));
    EXPECT_EQ("1", Get("metadata/needsRuntimeCryptoSetup"));
    EXPECT_FALSE(Encrypted(policyPath));

    goOn = TRUE;
    // With no set-up due there is no action to choose, so even a correct call is refused.
    Set("metadata/needsRuntimeCryptoSetup", "0");
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Setup(auth));
    EXPECT_TRUE(log.contains("PolicyDoMVMCrypto: error getting encryption action. 15\n"));
}

TEST_F(PolicyCryptoSetupTest, ValidationFindsFilesWithTheWrongProtection)
{
    Deploy("clear", "encrypted");
    ASSERT_EQ(POLICY_ERROR_NONE, Setup(auth)) << Message();

    // A well-formed ring that just holds another passphrase, so the failure comes from the key and
    // not from the arguments.
    KeySafeUserRing *wrong = NULL;
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&wrong));
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddPassphrase(wrong, "other", "AES-128"));
    EXPECT_EQ(POLICY_ERROR_REENTER_AUTH, Validate(wrong));  // a local password: ask again
    EXPECT_EQ("The password that you entered is invalid.", Message());
    Set("metadata/currentAuthentication/auth", "script");
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE, Validate(wrong));  // a script key is final
    KeySafeUserRing_Destroy(wrong);
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Validate(NULL));  // no keys for an encrypted VM

    // The signature file put in the clear behind the instance's back.
    KeySafeUserRing *obfuscation = Ring();
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyEncryptComponentToLevel(POLICY_CRYPTO_CLEAR, obfuscation,
                                                               (resources + "/koru.sig").c_str()));
    KeySafeUserRing_Destroy(obfuscation);
    // The keys are right this time. What fails is the level of one component file, and the message
    // names that file.
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE, Validate(auth));
    EXPECT_NE(std::string::npos, Message().find("signature file appears to have been tampered"))
        << Message();
}

TEST_F(PolicyCryptoSetupTest, ComponentLevels)
{
    // The levels differ in this test so that each check shows which of the two is being applied.
    Deploy("encrypted", "clear");
    // The package level holds while the set-up is due.
    EXPECT_EQ(POLICY_ERROR_NONE,
              PolicyValidateMVMComponentFileEncryption(KORU_PATH_POLICY, POLICY_CRYPTO_PARTIAL));
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE,
              PolicyValidateMVMComponentFileEncryption(KORU_PATH_POLICY, POLICY_CRYPTO_CLEAR));
    // Once the set-up is no longer due, the run-time level counts. It is clear here, so the
    // signature file is decrypted and a check for the encrypted level fails.
    Set("metadata/needsRuntimeCryptoSetup", "0");
    ASSERT_EQ(POLICY_ERROR_NONE,
              PolicySetComponentEncryptionForRuntime(state, KORU_PATH_RESOURCES_SIG));
    EXPECT_FALSE(Encrypted(resources + "/koru.sig"));
    EXPECT_EQ(POLICY_ERROR_NONE, PolicyValidateMVMComponentFileEncryption(KORU_PATH_RESOURCES_SIG,
                                                                          POLICY_CRYPTO_CLEAR));
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE, PolicyValidateMVMComponentFileEncryption(
                                               KORU_PATH_RESOURCES_SIG, POLICY_CRYPTO_ENCRYPTED));
    // A missing state and a missing ring are both refused as invalid arguments, the latter even
    // when the target level is clear.
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, PolicySetComponentEncryptionForRuntime(NULL, 1));
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS,
              PolicyEncryptComponentToLevel(POLICY_CRYPTO_CLEAR, NULL, policyPath.c_str()));
}

TEST_F(PolicyCryptoSetupTest, TheFirstRunSetupAuthenticatesAndEncryptsTheInstance)
{
    Deploy("clear", "encrypted");
    // Deploy sets just the current authentication; the policy has to ask for a password as well
    // before the first run can authenticate.
    Set("policySet/authentication/auth", "password");
    Set("metadata/postDiskSetupSnapshotUID", "3");
    // The clear-crypto challenge of the package, sealed for the user's password.
    PolicyAuthInfo *info = PolicyAuthInfo_CreatePassword("secret");
    KeySafeUserRing *sealed = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicySetupPassphraseRing(NULL, info, &sealed));
    ASSERT_EQ(POLICY_ERROR_NONE, PolicySetupClearCryptoAuth(state, sealed, FALSE, TRUE));
    KeySafeUserRing_Destroy(sealed);

    PolicyError err =
        Policy_SetupMVM(state, vmPath.c_str(), klState, info, info, Record, this, &message);
    PolicyAuthInfo_Free(info);
    ASSERT_EQ(POLICY_ERROR_NONE, err) << Message();
    // auth was made separately from the same password "secret", so its opening the VM shows that
    // the files were encrypted for the user's password.
    EXPECT_EQ(VMENCRYPTOR_STATE_ENCRYPTED_OBFUSCATED, StateOnDisk(auth));
    EXPECT_NE(nvram, ReadFile(dir.file("vm.nvram")));
    EXPECT_TRUE(Encrypted(policyPath));
    // Read from the saved file, because a mark cleared just in memory would make the set-up due
    // again at the next load.
    EXPECT_EQ("0", PolicyOnDisk().entries["metadata.needsRuntimeCryptoSetup"]);
}

}  // namespace
