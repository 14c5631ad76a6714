#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fileLock.h"
#include "logCapture.h"
#include "policyFile.h"
#include "policyInt.h"
#include "policyVMFixture.h"

using namespace policytest;
using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::TakeString;

namespace {

const Entries kEncryptedPolicy = {
    {"header.support.mvmtid", "master-1"},
    {"pkgSettings.pkgCrypto", "encrypted"},
    {"pkgSettings.runtimeCrypto", "encrypted"},
    {"policySet.version", "7"},
};

TEST(PolicyFileNames, UpdateAndLegacyNamesCutAtTheFileNamesLastDot)
{
    struct {
        const char *path;
        const char *update;  // NULL: no names
        const char *legacy;
    } cases[] = {
        {"/vms/a/vm.vmpl", "/vms/a/vm-update.vmpl", "/vms/a/vm-legacy.vmpl"},
        {"/vms/a/vm.x.vmpl", "/vms/a/vm.x-update.vmpl", "/vms/a/vm.x-legacy.vmpl"},
        {"vm.vmpl", "vm-update.vmpl", "vm-legacy.vmpl"},
        {"/vms/a.b/vm", NULL, NULL},
        {"/vms/a/vm", NULL, NULL},
        {"", NULL, NULL},
    };
    for (const auto &c : cases) {
        char *update = NULL;
        char *legacy = NULL;
        EXPECT_EQ(c.update != NULL, PolicyGetUpdateAndLegacyFileNames(c.path, &update, &legacy))
            << c.path;
        EXPECT_EQ(c.update != NULL ? c.update : "(null)", TakeString(update)) << c.path;
        EXPECT_EQ(c.legacy != NULL ? c.legacy : "(null)", TakeString(legacy)) << c.path;
    }
    char *legacy = NULL;
    EXPECT_TRUE(PolicyGetUpdateAndLegacyFileNames("/vms/a/vm.vmpl", NULL, &legacy));
    EXPECT_EQ("/vms/a/vm-legacy.vmpl", TakeString(legacy));
}

TEST(PolicyCryptoLevels, TextsOutsideTheTableAreRefusedNotFatal)
{
    struct {
        const char *text;
        PolicyCryptoLevel level;
    } cases[] = {
        {"clear", POLICY_CRYPTO_CLEAR},         {"CLEAR", POLICY_CRYPTO_CLEAR},
        {"Partial", POLICY_CRYPTO_PARTIAL},     {"encrypted", POLICY_CRYPTO_ENCRYPTED},
        {"", POLICY_CRYPTO_INVALID},            {"encrypt", POLICY_CRYPTO_INVALID},
        {"clear ", POLICY_CRYPTO_INVALID},      {NULL, POLICY_CRYPTO_INVALID},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.level, PolicyCryptoLevelFromString(c.text)) << (c.text ? c.text : "NULL");
    }
    for (PolicyCryptoLevel level :
         {POLICY_CRYPTO_CLEAR, POLICY_CRYPTO_PARTIAL, POLICY_CRYPTO_ENCRYPTED}) {
        EXPECT_EQ(level, PolicyCryptoLevelFromString(PolicyCryptoLevelToString(level)));
    }
}

class PolicyFileTest : public PolicyVMTest {};

TEST_F(PolicyFileTest, PendingLevelFollowsThePackageUntilRuntimeSetupIsDone)
{
    struct {
        const char *pkg;
        const char *runtime;
        const char *needsSetup;
        PolicyCryptoLevel current;
        PolicyCryptoLevel pending;
    } cases[] = {
        {"encrypted", "clear", "1", POLICY_CRYPTO_CLEAR, POLICY_CRYPTO_ENCRYPTED},
        {"encrypted", "clear", "0", POLICY_CRYPTO_CLEAR, POLICY_CRYPTO_CLEAR},
        {"clear", "partial", "1", POLICY_CRYPTO_PARTIAL, POLICY_CRYPTO_CLEAR},
        {"partial", "encrypted", "0", POLICY_CRYPTO_ENCRYPTED, POLICY_CRYPTO_ENCRYPTED},
    };
    MakeVM(kEncryptedPolicy);
    for (const auto &c : cases) {
        Set("pkgSettings/pkgCrypto", c.pkg);
        Set("pkgSettings/runtimeCrypto", c.runtime);
        Set("metadata/needsRuntimeCryptoSetup", c.needsSetup);
        PolicyCryptoLevel current = POLICY_CRYPTO_INVALID, pending = POLICY_CRYPTO_INVALID;
        ASSERT_EQ(POLICY_ERROR_NONE, PolicyGetCurrentCryptoLevels(state, &current, &pending));
        EXPECT_EQ(c.current, current) << c.pkg << " " << c.runtime << " " << c.needsSetup;
        EXPECT_EQ(c.pending, pending) << c.pkg << " " << c.runtime << " " << c.needsSetup;
    }
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, PolicyGetCurrentCryptoLevels(NULL, NULL, NULL));
}

TEST_F(PolicyFileTest, WithoutAKnownLevelNothingIsWritten)
{
    MakeVM({{"header.support.mvmtid", "no levels"}});
    std::string before = ReadFile(policyPath);
    Set("header/support/mvmtid", "changed");
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA, PolicyGetCurrentCryptoLevels(state, NULL, NULL));
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA, Policy_SavePolicyFile(state));
    EXPECT_TRUE(log.contains("Policy_WritePolicyFile: unable to get current crypto level: 16."));
    EXPECT_EQ(before, ReadFile(policyPath));
}

// An enciphered file is written with the obfuscation ring while the package level is pending;
// once the run-time level "clear" is in force no ring is passed, and the enciphered file can
// no longer be rewritten.
TEST_F(PolicyFileTest, RingIsPassedOnlyWhileThePendingLevelIsNotClear)
{
    MakeVM({{"pkgSettings.pkgCrypto", "encrypted"}, {"pkgSettings.runtimeCrypto", "clear"}});
    Set("metadata/needsRuntimeCryptoSetup", "1");
    Set("header/support/mvmtid", "after-setup");
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_SavePolicyFile(state));
    LoadedFile file = PolicyOnDisk();
    EXPECT_TRUE(file.encrypted);
    EXPECT_EQ("after-setup", file.entries["header.support.mvmtid"]);

    Set("metadata/needsRuntimeCryptoSetup", "0");
    Set("header/support/mvmtid", "lost");
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_DUDO_FAILURE, Policy_SavePolicyFile(state));
    EXPECT_EQ("after-setup", PolicyOnDisk().entries["header.support.mvmtid"]);
}

TEST_F(PolicyFileTest, RoundTripKeepsEncryptionAndLeavesOutExcludedNodes)
{
    struct {
        bool encrypted;
        bool serverManaged;
    } cases[] = {{true, false}, {true, true}, {false, false}};
    const char *alwaysOut[] = {
        "metadata.imgCustData.adminPassword",
        "metadata.imgCustData.domainJoinData.DJCredential.username",
        "metadata.imgCustData.domainJoinData.DJCredential.password",
        "metadata.imgCustData.domainJoinData.remoteDJCmdLine",
        "resourceSignatures.sig.1.fsPath",
    };
    const char *serverOut[] = {
        "metadata.imgCustData.resolvedComputerName",
        "metadata.imgCustData.resolvedOwnerName",
        "metadata.imgCustData.resolvedMACAddress",
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.encrypted ? "enciphered" : "clear") +
                     (c.serverManaged ? ", server-managed" : ""));
        Entries policy = kEncryptedPolicy;
        if (!c.encrypted) {
            policy["pkgSettings.pkgCrypto"] = policy["pkgSettings.runtimeCrypto"] = "clear";
        }
        MakeVM(policy, c.encrypted);
        state->isServerManaged = c.serverManaged;
        Set("metadata/imgCustData/adminPassword", "secret");
        Set("metadata/imgCustData/domainJoinData/DJCredential/username", "joiner");
        Set("metadata/imgCustData/domainJoinData/DJCredential/password", "secret");
        Set("metadata/imgCustData/domainJoinData/remoteDJCmdLine", "join.cmd");
        Set("resourceSignatures/sig/#1/fsPath", "auth.sh");
        Set("metadata/imgCustData/resolvedComputerName", "pc-7");
        Set("metadata/imgCustData/resolvedOwnerName", "owner");
        Set("metadata/imgCustData/resolvedMACAddress", "00:50:56:00:00:07");
        Set("metadata/authLockout/wrongAttempts", "2");
        ASSERT_EQ(POLICY_ERROR_NONE, Policy_SavePolicyFile(state));

        LoadedFile file = PolicyOnDisk();
        ASSERT_TRUE(file.loaded);
        EXPECT_EQ(c.encrypted, file.encrypted);
        EXPECT_EQ("master-1", file.entries["header.support.mvmtid"]);
        EXPECT_EQ("2", file.entries["metadata.authLockout.wrongAttempts"]);
        for (const char *key : alwaysOut) {
            EXPECT_EQ(0u, file.entries.count(key)) << key;
        }
        for (const char *key : serverOut) {
            EXPECT_EQ(c.serverManaged ? 0u : 1u, file.entries.count(key)) << key;
        }
        std::string text = ReadFile(policyPath);
        EXPECT_EQ(c.encrypted, text.find("master-1") == std::string::npos);
        EXPECT_EQ(std::string::npos, text.find("secret"));
    }
}

TEST_F(PolicyFileTest, ReadingKeepsEntriesTheFileDoesNotName)
{
    MakeVM(kEncryptedPolicy);
    Set("metadata/lastADUser", "kept");
    KeySafeUserRing *ring = Ring();
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_ReadPolicyFile(state, policyPath.c_str(), NULL, ring));
    KeySafeUserRing_Destroy(ring);
    EXPECT_EQ("kept", Get("metadata/lastADUser"));
    EXPECT_EQ("7", Get("policySet/version"));
}

TEST_F(PolicyFileTest, UnreadablePolicyFilesGiveOneAndChangeNothing)
{
    MakeVM(kEncryptedPolicy);
    struct {
        const char *name;
        std::string contents;
        bool withRing;
    } cases[] = {
        {"garbage", "\x01\x02 not = a dictionary \"\n\"\"\"", true},
        {"sealed without keys", ReadFile(policyPath), false},
        {"truncated envelope", ReadFile(policyPath).substr(0, 120), true},
    };
    for (const auto &c : cases) {
        std::string path = dir.write(std::string("bad-") + c.name + ".vmpl", c.contents);
        KeySafeUserRing *ring = c.withRing ? Ring() : NULL;
        LogCapture log;
        EXPECT_EQ(POLICY_ERROR_DUDO_FAILURE,
                  Policy_ReadPolicyFile(state, path.c_str(), NULL, ring))
            << c.name;
        EXPECT_TRUE(log.contains("Policy_ReadPolicyFile: failed to read in policy file")) << c.name;
        KeySafeUserRing_Destroy(ring);
        EXPECT_EQ("master-1", Get("header/support/mvmtid")) << c.name;
    }
    EXPECT_EQ(POLICY_ERROR_DUDO_FAILURE,
              Policy_ReadPolicyFile(state, dir.file("missing.vmpl").c_str(), NULL, NULL));

    // A damaged signature file fails the read as well; no file is written.
    std::string policyBefore = ReadFile(policyPath);
    dir.write("KORU Resources/koru.sig", "encryption.keySafe = \"garbage\"\nencryption.data = \"x\"\n");
    KeySafeUserRing *ring = Ring();
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_DUDO_FAILURE,
              Policy_ReadPolicyFile(state, policyPath.c_str(), NULL, ring));
    EXPECT_TRUE(log.contains("PolicyLoadSignatureFile: failed to read in signature file"));
    EXPECT_TRUE(log.contains("Policy_ReadPolicyFile: Could not load signature file."));
    KeySafeUserRing_Destroy(ring);
    EXPECT_EQ(policyBefore, ReadFile(policyPath));
}

TEST_F(PolicyFileTest, SaveRefusesAVMThatIsNotManaged)
{
    MakeVM(kEncryptedPolicy);
    std::string before = ReadFile(policyPath);
    WriteDictionary(vmPath, {{"policy.vm.managedVM", "FALSE"}}, NULL);
    ASSERT_TRUE(KORU_SetVMPath(vmPath.c_str()));
    Set("header/support/mvmtid", "changed");
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Policy_SavePolicyFile(state));
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Policy_SaveMvdiPolicyFile(state, vmPath.c_str()));
    EXPECT_EQ(before, ReadFile(policyPath));
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Policy_WritePolicyFile(state, NULL, NULL));
}

TEST_F(PolicyFileTest, SaveForANamedConfigurationWritesItsPolicyFile)
{
    MakeVM(kEncryptedPolicy);
    KORUResetState();
    Set("header/support/mvmtid", "named");
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_SaveMvdiPolicyFile(state, vmPath.c_str()));
    EXPECT_EQ("named", PolicyOnDisk().entries["header.support.mvmtid"]);
}

// Another process holds the policy file's write lock: the save gives up and the file stays.
TEST_F(PolicyFileTest, HeldWriteLockFailsTheSave)
{
    MakeVM(kEncryptedPolicy);
    std::string before = ReadFile(policyPath);
    int ready[2], release[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(release));
    pid_t child = fork();
    if (child == 0) {
        int err = 0;
        void *token = FileLock_Lock(policyPath.c_str(), FALSE, 0, &err);
        char byte = token != NULL ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        (void)!read(release[0], &byte, 1);
        if (token != NULL) {
            FileLock_Unlock(policyPath.c_str(), token);
        }
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(1, read(ready[0], &byte, 1));
    ASSERT_EQ('y', byte);
    Set("header/support/mvmtid", "blocked");
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_DUDO_FAILURE, Policy_SavePolicyFile(state));
    EXPECT_TRUE(log.contains("Policy_WritePolicyFile: call to DudoVmCfgUtil_WriteFile failed"));
    EXPECT_EQ(before, ReadFile(policyPath));
    ASSERT_EQ(1, write(release[1], "x", 1));
    int status;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        close(fd);
    }
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_SavePolicyFile(state));
    EXPECT_EQ("blocked", PolicyOnDisk().entries["header.support.mvmtid"]);
}

TEST_F(PolicyFileTest, ResourceFoldersAreSiblingsOfTheResourceFolder)
{
    MakeVM(kEncryptedPolicy);
    char *resourceDir = NULL, *saved = NULL, *update = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyGetResourceDirs(state, &resourceDir, &saved, &update));
    std::string root = dir.path();
    char *real = realpath(root.c_str(), NULL);
    root = real;
    free(real);
    EXPECT_EQ(root + "/KORU Resources", TakeString(resourceDir));
    EXPECT_EQ(root + "/KORU Resources-sav", TakeString(saved));
    EXPECT_EQ(root + "/KORU Resources-update", TakeString(update));
    KORUResetState();
    EXPECT_EQ(POLICY_ERROR_OUT_OF_MEMORY, PolicyGetResourceDirs(state, &resourceDir, NULL, NULL));
}

class DiskSpaceTest : public PolicyVMTest {
protected:
    void SetUp() override
    {
        PolicyVMTest::SetUp();
        PolicyFreeSpaceQuery = [](const char *) -> uint64 { return freeSpace; };
    }
    void TearDown() override
    {
        PolicyFreeSpaceQuery = saved;
        PolicyVMTest::TearDown();
    }
    static inline uint64 freeSpace = 0;
    uint64 (*saved)(const char *) = PolicyFreeSpaceQuery;
};

TEST_F(DiskSpaceTest, WarnsWhenFreeSpaceIsAtMostWhatTheSetupNeeds)
{
    struct {
        const char *needsSetup;
        const char *needed;  // NULL: no entry
        uint64 freeSpace;
        bool warn;
    } cases[] = {
        {"1", "5000", 4999, true},
        {"1", "5000", 5000, true},
        {"1", "5000", 5001, false},
        {"1", "18446744073709551615", 18446744073709551614ull, true},
        {"1", NULL, 0, true},
        {"0", "5000", 10, false},
        {"1", "12x", 0, false},
        {"1", "-1", 0, false},
        {"1", "18446744073709551616", 0, false},
        {"1", "5000", (uint64)-1, false},
    };
    for (const auto &c : cases) {
        Entries policy = kEncryptedPolicy;
        policy["metadata.needsRuntimeCryptoSetup"] = c.needsSetup;
        if (c.needed != NULL) {
            policy["metadata.spaceNeededToDeploy"] = c.needed;
        }
        MakeVM(policy);
        freeSpace = c.freeSpace;
        uint64 needed = 7;
        LogCapture log;
        EXPECT_EQ(c.warn, Policy_NeedToWarnAboutDiskSpace(dir.path().c_str(), &needed))
            << (c.needed ? c.needed : "none") << " free " << c.freeSpace;
        if (c.warn) {
            EXPECT_EQ(c.needed != NULL ? strtoull(c.needed, NULL, 10) : 0, needed);
        }
    }
    KORUResetState();
    EXPECT_FALSE(Policy_NeedToWarnAboutDiskSpace(dir.path().c_str(), NULL));
}

TEST_F(PolicyFileTest, StrippingManagedKeysNeedsAClearConfiguration)
{
    std::string config = dir.file("plain.rux");
    WriteDictionary(config,
                    {{"policy.vm.managedVMTemplate", "TRUE"},
                     {"policy.vm.mvmtid", "m-1"},
                     {"deploymentPlatform", "linux"},
                     {"displayName", "kept"}},
                    NULL);
    ASSERT_TRUE(Policy_StripManagedVMKeys(config.c_str()));
    LoadedFile file = ReadDictionary(config, NULL);
    EXPECT_EQ((Entries{{"displayName", "kept"}}), file.entries);

    std::string sealed = dir.file("sealed.rux");
    KeySafeUserRing *ring = Ring();
    WriteDictionary(sealed, {{"policy.vm.mvmtid", "m-1"}}, ring);
    KeySafeUserRing_Destroy(ring);
    std::string before = ReadFile(sealed);
    EXPECT_FALSE(Policy_StripManagedVMKeys(sealed.c_str()));
    EXPECT_EQ(before, ReadFile(sealed));
    EXPECT_FALSE(Policy_StripManagedVMKeys(dir.file("missing.rux").c_str()));
}

}  // namespace
