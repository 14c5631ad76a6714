#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "file.h"
#include "keyLocator.h"
#include "logCapture.h"
#include "policyCryptoSetupFake.h"
#include "policyImcSnapshot.h"
#include "policyImgCust.h"
#include "policyInt.h"
#include "policyKeys.h"
#include "policyScript.h"
#include "policyServer.h"
#include "policyServerFixture.h"
#include "policySetup.h"

using namespace policytest;
using ombrix::test::LogCapture;

namespace {

// Snapshots taken, deleted and consolidated; create fails with createError when it is set.
struct SnapshotFake {
    int createError = 0;
    int32 nextUid = 40;
    std::vector<std::string> calls;

    static SnapshotFake *&Current()
    {
        static SnapshotFake *current = nullptr;
        return current;
    }
    SnapshotFake()
    {
        static const PolicyImcSnapshotOps ops = {
            [](const char *, KeyLocatorState *, KeySafeUserRing *, const char *name, const char *,
               int32 *uid) {
                SnapshotFake *f = Current();
                *uid = f->createError != 0 ? -1 : f->nextUid;
                f->calls.push_back(std::string("create ") + name);
                return f->createError;
            },
            [](const char *, KeyLocatorState *, int32) { return 1; },
            [](const char *, KeyLocatorState *, int32 uid) {
                Current()->calls.push_back("remove " + std::to_string(uid));
                return 0;
            },
            [](const char *, KeyLocatorState *, KeySafeUserRing *,
               void (*)(const PolicyImcSnapshotEntry *, void *), void *) { return 0; },
            [](int error) { return error == 0 ? "No error" : "the disk is full"; },
            [](const char *, KeyLocatorState *) {
                Current()->calls.push_back("consolidate");
                return 0;
            },
        };
        Current() = this;
        PolicyImcSnapshots = &ops;
    }
    ~SnapshotFake()
    {
        PolicyImcSnapshots = &PolicyImcSnapshotLibrary;
        Current() = nullptr;
    }
};

const Entries kInstance = {
    {"header.support.version", "3"},
    {"pkgSettings.pkgCrypto", "encrypted"},
    {"pkgSettings.runtimeCrypto", "encrypted"},
    {"policySet.authentication.auth", "password"},
    {"metadata.currentAuthentication.auth", "password"},
    {"policySet.updateFrequency", "30"},
};

Bool Progress(void *, const char *, int)
{
    return TRUE;
}

class PolicySetupTest : public PolicyVMTest {
protected:
    void SetUp() override
    {
        PolicyVMTest::SetUp();
        ASSERT_TRUE(KeyLocator_AllocState(NULL, NULL, &klState));
        MakeVM(kInstance);
    }
    void TearDown() override
    {
        free(message);
        KeyLocator_FreeState(klState);
        PolicyVMTest::TearDown();
    }
    // A fresh instance: nothing of the previous one stays in the tree.
    void Instance(const Entries &more)
    {
        ASSERT_GE(Dudo_Unset(ctx, "/vm/#1/mvm/policyState/val"), 0);
        Entries policy = kInstance;
        for (const auto &[name, value] : more) {
            policy[name] = value;
        }
        MakeVM(policy);
    }
    PolicyError Setup(const char *password = "secret")
    {
        PolicyAuthInfo *info = PolicyAuthInfo_CreatePassword(password);
        free(message);
        message = NULL;
        PolicyError err =
            Policy_SetupMVM(state, vmPath.c_str(), klState, info, info, Progress, this, &message);
        PolicyAuthInfo_Free(info);
        return err;
    }
    PolicyError Update(const char *configPath, PolicyAuthInfo *newInfo = NULL)
    {
        PolicyAuthInfo *current = PolicyAuthInfo_CreatePassword("secret");
        free(message);
        message = NULL;
        PolicyError err = Policy_UpdateMVM(state, configPath, klState, current, newInfo, Progress,
                                           this, &message);
        PolicyAuthInfo_Free(current);
        PolicyAuthInfo_Free(newInfo);
        return err;
    }
    std::string Message() const { return message != NULL ? message : ""; }

    KeyLocatorState *klState = NULL;
    char *message = NULL;
};

TEST_F(PolicySetupTest, TheActionFlagsChooseTheSetupSteps)
{
    struct {
        const char *name;
        Entries policy;
        int diskType;
        std::vector<std::string> crypto;     // calls of the crypto set-up
        std::vector<std::string> snapshots;  // calls of the snapshot library
        const char *cryptoUid;
        const char *reimageUid;
    } cases[] = {
        {"nothing pending",
         {{"metadata.postDiskSetupSnapshotUID", "3"}},
         2,
         {"validate"},
         {},
         "3",
         "-1"},
        {"flat disks", {}, 0, {"validate"}, {}, "-1", "-1"},
        {"portable", {{"header.support.pocketKORU", "1"}}, 2, {"validate"}, {}, "-1", "-1"},
        {"crypto snapshot", {}, 2, {"validate"}, {"create KORU Setup Snapshot"}, "40", "-1"},
        {"one snapshot serves both",
         {{"pkgSettings.revertToInstall", "1"}},
         2,
         {"validate"},
         {"create KORU Setup Snapshot"},
         "40",
         "40"},
        {"reimage only",
         {{"pkgSettings.revertToInstall", "1"}, {"metadata.postDiskSetupSnapshotUID", "3"}},
         0,
         {"validate"},
         {"create KORU Setup Snapshot"},
         "40",
         "40"},
        {"crypto set-up",
         {{"metadata.needsRuntimeCryptoSetup", "1"}, {"metadata.postDiskSetupSnapshotUID", "3"}},
         2,
         {"validate", "crypto"},
         {},
         "3",
         "-1"},
    };
    for (const auto &c : cases) {
        CryptoSetupFake crypto;
        crypto.diskType = c.diskType;
        SnapshotFake snapshots;
        Instance(c.policy);
        ASSERT_EQ(POLICY_ERROR_NONE, Setup()) << c.name << ": " << Message();
        EXPECT_EQ(c.crypto, crypto.calls) << c.name;
        EXPECT_EQ(c.snapshots, snapshots.calls) << c.name;
        LoadedFile file = PolicyOnDisk();
        auto uid = [&](const char *key) {
            return file.entries.count(key) != 0 ? file.entries[key] : std::string("-1");
        };
        EXPECT_EQ(c.cryptoUid, uid("metadata.postDiskSetupSnapshotUID")) << c.name;
        EXPECT_EQ(c.reimageUid, uid("metadata.revertToInstalledSnapshotUID")) << c.name;
    }
}

TEST_F(PolicySetupTest, FailedStepsEndTheSetupWithTheirMessages)
{
    struct {
        const char *name;
        Entries policy;
        PolicyError crypto;
        int snapshot;
        PolicyError err;
        const char *message;
    } cases[] = {
        {"snapshot",
         {},
         POLICY_ERROR_NONE,
         1,
         POLICY_ERROR_FILE_FAILURE,
         "An error was encountered attempting to snapshot your KORU: the disk is full"},
        {"crypto",
         {{"metadata.needsRuntimeCryptoSetup", "1"}},
         POLICY_ERROR_CRYPTO_FAILURE,
         0,
         POLICY_ERROR_CRYPTO_FAILURE,
         "An internal error occurred while setting up your KORU."},
    };
    for (const auto &c : cases) {
        CryptoSetupFake crypto;
        crypto.doMVMCrypto = c.crypto;
        SnapshotFake snapshots;
        snapshots.createError = c.snapshot;
        Instance(c.policy);
        LogCapture log;
        EXPECT_EQ(c.err, Setup()) << c.name;
        EXPECT_EQ(c.message, Message()) << c.name;
    }
    LogCapture log;
    free(message);
    message = NULL;
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Policy_SetupMVM(state, vmPath.c_str(), klState, NULL, NULL,
                                                         Progress, this, &message));
    EXPECT_EQ(nullptr, message);
}

TEST_F(PolicySetupTest, AnUpgradeSetsUpTheCryptoAndClearsItsFlag)
{
    CryptoSetupFake crypto;
    Instance({{"metadata.needsUpgrade", "1"}, {"metadata.needsRuntimeCryptoSetup", "1"}});
    PolicyAuthInfo *info = PolicyAuthInfo_CreatePassword("secret");
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_UpgradeMVM(state, vmPath.c_str(), klState, NULL, info,
                                                   Progress, this, &message));
    PolicyAuthInfo_Free(info);
    EXPECT_EQ((std::vector<std::string>{"validate", "crypto"}), crypto.calls);
    EXPECT_EQ("0", PolicyOnDisk().entries["metadata.needsUpgrade"]);
}

TEST_F(PolicySetupTest, AnUpdateWithoutNewResourcesOrAuthenticationRecordsTheSettings)
{
    CryptoSetupFake crypto;
    Instance({{"metadata.needsPolicyUpdate", "1"},
              {"policySet.authentication.recovery.useRecovery", "0"}});
    std::string config = ombrix::test::ReadFile(vmPath);
    ASSERT_EQ(POLICY_ERROR_NONE, Update(vmPath.c_str())) << Message();
    LoadedFile file = PolicyOnDisk();
    EXPECT_EQ("0", file.entries["metadata.needsPolicyUpdate"]);
    EXPECT_EQ("password", file.entries["metadata.currentAuthentication.auth"]);
    EXPECT_EQ(config, ombrix::test::ReadFile(vmPath));
    EXPECT_TRUE(File_IsDirectory(resources.c_str()));
}

TEST_F(PolicySetupTest, AnUpdateWithANewPasswordLocksTheConfigurationWithIt)
{
    CryptoSetupFake crypto;
    ASSERT_EQ(POLICY_ERROR_NONE, Update(vmPath.c_str(), PolicyAuthInfo_CreatePassword("newer")))
        << Message();
    PolicyAuthInfo *newer = PolicyAuthInfo_CreatePassword("newer");
    KeySafeUserRing *ring = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicySetupPassphraseRing(NULL, newer, &ring));
    Dictionary *dict = Dictionary_Create();
    EXPECT_TRUE(Dictionary_LoadAndUnlock(dict, vmPath.c_str(), NULL, ring, 0));
    EXPECT_TRUE(Dictionary_IsEncrypted(dict));
    Dictionary_Free(dict);
    KeySafeUserRing_Destroy(ring);
    PolicyAuthInfo_Free(newer);
}

TEST_F(PolicySetupTest, AnUpdateToAScriptTakesTheKeyFromTheNewResources)
{
    CryptoSetupFake crypto;
    Instance({{"metadata.needsPolicyUpdate", "1"},
              {"policySet.authentication.auth", "script"},
              {"policySet.authentication.auth.script.linux.path", "auth.sh"},
              {"policySet.authentication.auth.script.linux.timeout", "10"}});
    std::string update = dir.file("KORU Resources-update");
    ASSERT_EQ(0, mkdir(update.c_str(), 0755));
    std::string script = dir.write("KORU Resources-update/auth.sh", "#!/bin/sh\nprintf 'k'\n");
    ASSERT_EQ(0, chmod(script.c_str(), 0755));
    char *signature = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyGenerateSignature(update.c_str(), "auth.sh", &signature));
    // The new signature file comes at the package level (clear); the swap brings it to the
    // run-time level.
    WriteDictionary(update + "/koru.sig",
                    {{"sig.0.fsPath", "koru.crt"},
                     {"sig.0.filehash", "-"},
                     {"sig.1.fsPath", "auth.sh"},
                     {"sig.1.filehash", signature}},
                    NULL);
    free(signature);

    ASSERT_EQ(POLICY_ERROR_NONE,
              Update(vmPath.c_str(), PolicyAuthInfo_Create(POLICY_AUTHENTICATION_SCRIPT)))
        << Message();
    EXPECT_TRUE(File_Exists((resources + "/auth.sh").c_str()));
    EXPECT_FALSE(File_Exists(update.c_str()));
    LoadedFile file = PolicyOnDisk();
    EXPECT_EQ("script", file.entries["metadata.currentAuthentication.auth"]);
    EXPECT_EQ("auth.sh", file.entries["metadata.currentAuthentication.auth.script.linux.path"]);
    // The configuration is now locked with the script's key.
    CryptoKey *key = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyMakeScriptKey("k", 1, &key));
    KeySafeUserRing *ring = NULL;
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
    ASSERT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddServerKeyWithCaching(ring, key, NULL));
    Dictionary *dict = Dictionary_Create();
    EXPECT_TRUE(Dictionary_LoadAndUnlock(dict, vmPath.c_str(), NULL, ring, 0));
    EXPECT_TRUE(Dictionary_IsEncrypted(dict));
    Dictionary_Free(dict);
    KeySafeUserRing_Destroy(ring);
    CryptoKey_Free(key);
}

TEST_F(PolicySetupTest, AnUpdateWhoseSignatureReloadFailsPutsTheFoldersBack)
{
    CryptoSetupFake crypto;
    dir.write("KORU Resources/marker", "old");
    std::string update = dir.file("KORU Resources-update");
    ASSERT_EQ(0, mkdir(update.c_str(), 0755));
    dir.write("KORU Resources-update/marker", "new");  // and no signature file
    LogCapture log;
    EXPECT_NE(POLICY_ERROR_NONE, Update(vmPath.c_str()));
    EXPECT_EQ("An internal error occured while updating your KORU.", Message());
    EXPECT_EQ("old", ombrix::test::ReadFile(resources + "/marker"));
    EXPECT_EQ("new", ombrix::test::ReadFile(update + "/marker"));
    EXPECT_FALSE(File_Exists(dir.file("KORU Resources-sav").c_str()));
}

TEST_F(PolicySetupTest, AFailureToLockWithTheNewKeysIsReportedAfterTheMACStep)
{
    CryptoSetupFake crypto;
    Instance({{"metadata.needsMACSetup", "1"}});
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE,
              Update(dir.file("missing.rux").c_str(), PolicyAuthInfo_CreatePassword("newer")));
    EXPECT_TRUE(log.contains("Policy_UpdateMVM: Could not setup new authentication keys."));
    EXPECT_EQ("0", PolicyOnDisk().entries["metadata.needsMACSetup"]);
}

// A server-managed instance's first run against the stand-in over a pinned session.
class PolicyServerSetupTest : public PolicyServerTest {
protected:
    void SetUp() override
    {
        CryptoKey *key = PolicyGenerateKey();
        char *text = NULL;
        size_t length = 0;
        ASSERT_EQ(POLICY_ERROR_NONE, PolicyExportKey(key, &text, &length));
        instanceKey.assign(text, length);
        PolicyZeroFree(text);
        CryptoKey_Free(key);
        pinned = true;
        PolicyServerTest::SetUp();
        ASSERT_TRUE(KeyLocator_AllocState(NULL, NULL, &klState));
    }
    void TearDown() override
    {
        KeyLocator_FreeState(klState);
        PolicyServerTest::TearDown();
    }

    KeyLocatorState *klState = NULL;
};

TEST_F(PolicyServerSetupTest, TheFirstRunTakesTheMACAndTheCustomisationDataFromTheServer)
{
    CryptoSetupFake crypto;
    crypto.diskType = 0;
    SnapshotFake snapshots;
    Load(server->port(), "i-1",
         {{"pkgSettings.pkgCrypto", "encrypted"},
          {"pkgSettings.runtimeCrypto", "encrypted"},
          {"metadata.needsMACSetup", "1"}});
    ASSERT_TRUE(PolicyImcSetRequiredFlag(state, TRUE));
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyServerStartSession(state, NULL));
    WriteDictionary(vmPath, {{"ethernet0.present", "TRUE"}}, NULL);
    PolicyAuthInfo *none = PolicyAuthInfo_Create(POLICY_AUTHENTICATION_NONE);
    char *message = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE,
              Policy_SetupMVM(state, vmPath.c_str(), klState, none, none, Progress, this, &message))
        << (message ? message : "");
    PolicyAuthInfo_Free(none);
    EXPECT_EQ("00:50:56:00:00:10", ReadDictionary(vmPath, NULL).entries["ethernet0.address"]);
    EXPECT_EQ("0", Get("metadata/needsMACSetup"));
    EXPECT_TRUE(Sent("UserDataQuery", "p-1"));
    EXPECT_TRUE(Sent("InstanceVerify", "i-1"));
    // The customisation takes its own snapshot; no setup snapshot is due.
    ASSERT_EQ(1u, snapshots.calls.size());
    EXPECT_EQ(std::string::npos, snapshots.calls[0].find("KORU Setup Snapshot"));
}

// MAC addresses from the stand-in's pool for the first present adapter.
class PolicyMACTest : public PolicyServerTest {
protected:
    std::string SetMAC(const Entries &config)
    {
        WriteDictionary(vmPath, config, NULL);
        char *mac = NULL, *message = NULL;
        EXPECT_EQ(POLICY_ERROR_NONE,
                  PolicySetMACAddress(state, vmPath.c_str(), NULL, NULL, NULL, &mac, &message))
            << (message ? message : "");
        free(message);
        std::string out = mac != NULL ? mac : "<none>";
        free(mac);
        return out;
    }
};

TEST_F(PolicyMACTest, TheFirstPresentAdapterGetsAnAddressFromThePool)
{
    Load(server->port(), "i-1",
         {{"pkgSettings.pkgCrypto", "encrypted"}, {"pkgSettings.runtimeCrypto", "encrypted"}});
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyServerStartSession(state, NULL));
    Set("metadata/needsMACSetup", "1");
    EXPECT_EQ("00:50:56:00:00:10",
              SetMAC({{"ethernet0.present", "FALSE"}, {"ethernet1.present", "TRUE"}}));
    LoadedFile config = ReadDictionary(vmPath, NULL);
    EXPECT_EQ("static", config.entries["ethernet1.addressType"]);
    EXPECT_EQ("00:50:56:00:00:10", config.entries["ethernet1.address"]);
    EXPECT_EQ("0", Get("metadata/needsMACSetup"));

    // An adapter with an address keeps it; a later one without is not given one.
    EXPECT_EQ("00:50:56:00:00:99", SetMAC({{"ethernet0.present", "TRUE"},
                                           {"ethernet0.address", "00:50:56:00:00:99"},
                                           {"ethernet1.present", "TRUE"}}));
    config = ReadDictionary(vmPath, NULL);
    EXPECT_EQ(0u, config.entries.count("ethernet1.address"));
    EXPECT_EQ("<none>", SetMAC({{"ethernet0.present", "FALSE"}}));
}

}  // namespace
