#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file.h"
#include "logCapture.h"
#include "policyCryptoSetupFake.h"
#include "policyInit.h"
#include "policyInt.h"
#include "policyServerFixture.h"
#include "productState.h"

using namespace policytest;
using ombrix::test::LogCapture;
using ombrix::test::TakeString;

namespace {

const Entries kLocalPolicy = {
    {"header.support.version", "3"},
    {"pkgSettings.pkgCrypto", "encrypted"},
    {"pkgSettings.runtimeCrypto", "encrypted"},
    {"policySet.authentication.auth", "password"},
    {"metadata.currentAuthentication.auth", "password"},
    {"policySet.updateFrequency", "30"},
};

class PolicyInitTest : public PolicyVMTest {
protected:
    void SetUp() override
    {
        PolicyVMTest::SetUp();
        MakeVM(kLocalPolicy);
    }
    // Runs the load on the current state with the obfuscation ring; the message is kept.
    PolicyError Init()
    {
        KeySafeUserRing *ring = Ring();
        free(message);
        message = NULL;
        PolicyError err =
            Policy_InitPolicies(state, NULL, policyPath.c_str(), NULL, ring, &message);
        KeySafeUserRing_Destroy(ring);
        return err;
    }
    void WriteUpdate(const Entries &entries, bool encrypted = true)
    {
        KeySafeUserRing *ring = encrypted ? Ring() : NULL;
        WriteDictionary(updatePath, entries, ring);
        KeySafeUserRing_Destroy(ring);
    }
    // "KORU Resources-update" with a signature file and one marker file.
    void MakeUpdateResources(bool withSignatures = true)
    {
        ASSERT_EQ(0, mkdir(updateDir.c_str(), 0755));
        dir.write("KORU Resources-update/marker", "new");
        if (withSignatures) {
            KeySafeUserRing *ring = Ring();
            WriteDictionary(updateDir + "/koru.sig",
                            {{"sig.0.fsPath", "koru.crt"}, {"sig.0.filehash", "-"}}, ring);
            KeySafeUserRing_Destroy(ring);
        }
    }
    void TearDown() override
    {
        free(message);
        PolicyVMTest::TearDown();
    }

    std::string updatePath = dir.file("vm-update.vmpl");
    std::string updateDir = dir.file("KORU Resources-update");
    std::string savedDir = dir.file("KORU Resources-sav");
    char *message = NULL;
};

TEST_F(PolicyInitTest, OnlyVersionsTwoToFourLoad)
{
    struct {
        const char *version;
        PolicyError err;
        const char *message;
    } cases[] = {
        {"1", POLICY_ERROR_INVALID_DATA,
         "This KORU's policies are too old to be run by this version of Ombrix Halvar. Consult "
         "your KORU administrator."},
        {"2", POLICY_ERROR_NONE, NULL},
        {"4", POLICY_ERROR_NONE, NULL},
        {"5", POLICY_ERROR_INVALID_DATA,
         "This KORU's policies are too new to be run by this version of Ombrix Halvar. Consult "
         "your KORU administrator."},
    };
    for (const auto &c : cases) {
        Entries policy = kLocalPolicy;
        policy["header.support.version"] = c.version;
        MakeVM(policy);
        LogCapture log;
        EXPECT_EQ(c.err, Init()) << c.version;
        if (c.message != NULL) {
            EXPECT_STREQ(c.message, message) << c.version;
        } else {
            EXPECT_EQ(nullptr, message) << c.version;
        }
    }
}

TEST_F(PolicyInitTest, ADamagedPolicyFileFailsTheLoadAndStaysAsItIs)
{
    std::string damaged = "\x01encryption.keySafe = \"nonsense\nencryption.data = \"AAAA\"\n";
    dir.write("vm.vmpl", damaged);
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_DUDO_FAILURE, Init());
    EXPECT_EQ(damaged, ombrix::test::ReadFile(policyPath));
}

TEST_F(PolicyInitTest, UpdateVersionsAreCheckedAgainstTheHeader)
{
    struct {
        const char *key;
        const char *version;  // NULL: no version key
        int flags;
        PolicyError err;
        bool raised;
        const char *header;
        const char *message;  // a part of it
    } cases[] = {
        {"version", "3", 0, POLICY_ERROR_NONE, false, "3", NULL},
        {"version", "4", 0, POLICY_ERROR_NONE, true, "4", NULL},
        {"version", NULL, 0, POLICY_ERROR_NONE, true, "4", NULL},
        {"version", "", 0, POLICY_ERROR_NONE, true, "4", NULL},
        {"version", "2", 0, POLICY_ERROR_INVALID_DATA, false, "3", "too old"},
        {"version", "four", 0, POLICY_ERROR_INVALID_DATA, false, "3", "too old"},
        {"version", "5", 0, POLICY_ERROR_INVALID_DATA, false, "3", "too new"},
        {"policySet.version", "4", POLICY_UPDATE_POLICY_SET_VERSION_KEY, POLICY_ERROR_NONE, true,
         "4", NULL},
        {"policySet.version", "4 ",
         POLICY_UPDATE_POLICY_SET_VERSION_KEY | POLICY_UPDATE_VERSION_AS_TEXT, POLICY_ERROR_NONE,
         true, "4", NULL},
        {"version", "3", POLICY_UPDATE_MUST_BE_ENCRYPTED, POLICY_ERROR_INVALID_DATA, false, "3",
         "appears to have been tampered with"},
    };
    for (const auto &c : cases) {
        Set("header/support/version", "3");
        Dictionary *update = Dictionary_Create();
        if (c.version != NULL) {
            Dict_SetString(update, c.version, "%s", c.key);
        }
        Bool raised = 2;
        char *text = NULL;
        LogCapture log;
        EXPECT_EQ(c.err, PolicyValidateUpdate(state, update, c.flags, &raised, &text))
            << c.key << " " << (c.version ? c.version : "NULL");
        EXPECT_EQ(c.raised, raised == TRUE) << (c.version ? c.version : "NULL");
        EXPECT_EQ(c.header, Get("header/support/version"));
        if (c.message != NULL) {
            std::string shown = TakeString(text);
            EXPECT_NE(std::string::npos, shown.find(c.message)) << shown;
        } else {
            EXPECT_EQ(nullptr, text);
        }
        Dictionary_Free(update);
    }
}

TEST_F(PolicyInitTest, AnUpdateThatKeepsTheAuthenticationSwapsTheResourcesAtOnce)
{
    CryptoSetupFake crypto;
    dir.write("KORU Resources/marker", "old");
    MakeUpdateResources();
    WriteUpdate({{"version", "4"}, {"updateFrequency", "45"}});
    ASSERT_EQ(POLICY_ERROR_NONE, Init()) << (message ? message : "");
    EXPECT_EQ("new", ombrix::test::ReadFile(resources + "/marker"));
    EXPECT_FALSE(File_Exists(updateDir.c_str()));
    EXPECT_FALSE(File_Exists(savedDir.c_str()));
    EXPECT_FALSE(File_Exists(updatePath.c_str()));
    EXPECT_TRUE(crypto.Called("component 4"));
    LoadedFile file = PolicyOnDisk();
    EXPECT_EQ("45", file.entries["policySet.updateFrequency"]);
    EXPECT_EQ("4", file.entries["header.support.version"]);
    EXPECT_EQ("0", file.entries["metadata.needsPolicyUpdate"]);
}

TEST_F(PolicyInitTest, AnUpdateThatChangesTheAuthenticationWaitsForTheUser)
{
    struct {
        const char *name;
        Entries update;
        Entries policy;  // more entries of the policy file
    } cases[] = {
        {"recovery key",
         {{"authentication.recovery.useRecovery", "1"},
          {"authentication.recovery.recoveryKey", "bmV3"}},
         {{"policySet.authentication.recovery.useRecovery", "1"},
          {"policySet.authentication.recovery.recoveryKey", "b2xk"},
          {"metadata.currentAuthentication.recovery.useRecovery", "1"},
          {"metadata.currentAuthentication.recovery.recoveryKey", "b2xk"}}},
        {"password to script", {{"authentication.auth", "script"}}, {}},
        {"recovery switched on",
         {{"authentication.recovery.useRecovery", "1"},
          {"authentication.recovery.recoveryKey", "bmV3"}},
         {}},
    };
    for (const auto &c : cases) {
        CryptoSetupFake crypto;
        File_DeleteDirectoryTree(updateDir.c_str());
        Entries policy = kLocalPolicy;
        policy.insert(c.policy.begin(), c.policy.end());
        MakeVM(policy);
        MakeUpdateResources();
        WriteUpdate(c.update);
        ASSERT_EQ(POLICY_ERROR_NONE, Init()) << c.name << ": " << (message ? message : "");
        EXPECT_TRUE(File_IsDirectory(updateDir.c_str())) << c.name;
        EXPECT_FALSE(File_Exists(updatePath.c_str())) << c.name;
        EXPECT_FALSE(crypto.Called("component 4")) << c.name;
        EXPECT_EQ("1", PolicyOnDisk().entries["metadata.needsPolicyUpdate"]) << c.name;
    }
}

TEST_F(PolicyInitTest, RefusedUpdatesKeepTheFileAndThePolicies)
{
    struct {
        const char *name;
        bool encrypted;
        std::string content;  // raw file content when not empty
        Entries update;
        const char *message;  // a part of it; NULL: none
    } cases[] = {
        {"clear", false, "", {{"updateFrequency", "45"}}, "appears to have been tampered with"},
        {"too new", true, "", {{"version", "5"}, {"updateFrequency", "45"}}, "too new"},
        {"too old", true, "", {{"version", "2"}, {"updateFrequency", "45"}}, "too old"},
        {"damaged", true, "\x01\x02 not a dictionary \xff\n=\"", {}, NULL},
    };
    for (const auto &c : cases) {
        CryptoSetupFake crypto;
        MakeVM(kLocalPolicy);
        MakeUpdateResources();
        if (c.content.empty()) {
            WriteUpdate(c.update, c.encrypted);
        } else {
            dir.write("vm-update.vmpl", c.content);
        }
        std::string before = ombrix::test::ReadFile(updatePath);
        std::string policyBefore = ombrix::test::ReadFile(policyPath);
        LogCapture log;
        EXPECT_EQ(POLICY_ERROR_INVALID_DATA, Init()) << c.name;
        if (c.message != NULL) {
            EXPECT_NE(std::string::npos, std::string(message ? message : "").find(c.message))
                << c.name << ": " << (message ? message : "");
        }
        EXPECT_EQ(before, ombrix::test::ReadFile(updatePath)) << c.name;
        EXPECT_EQ(policyBefore, ombrix::test::ReadFile(policyPath)) << c.name;
        EXPECT_TRUE(File_IsDirectory(updateDir.c_str())) << c.name;
        File_DeleteDirectoryTree(updateDir.c_str());
        unlink(updatePath.c_str());
    }
}

TEST_F(PolicyInitTest, AFailedSwapPutsTheResourceFoldersBack)
{
    CryptoSetupFake crypto;
    dir.write("KORU Resources/marker", "old");
    MakeUpdateResources(false);  // the new signature file is missing: the reload fails
    WriteUpdate({{"updateFrequency", "45"}});
    LogCapture log;
    EXPECT_NE(POLICY_ERROR_NONE, Init());
    EXPECT_EQ("old", ombrix::test::ReadFile(resources + "/marker"));
    EXPECT_EQ("new", ombrix::test::ReadFile(updateDir + "/marker"));
    EXPECT_FALSE(File_Exists(savedDir.c_str()));
    EXPECT_TRUE(File_Exists(updatePath.c_str()));
}

TEST_F(PolicyInitTest, AFailedRestoreIsReportedAndLeavesTheFoldersForTheNextAttempt)
{
    CryptoSetupFake crypto;
    crypto.component = POLICY_ERROR_CRYPTO_FAILURE;
    MakeUpdateResources();
    WriteUpdate({{"updateFrequency", "45"}});
    // After the swap the resource folder cannot go back: the component step removes it.
    static std::string blocker;
    blocker = resources;
    static const PolicyCryptoSetupOps *fake = PolicyCryptoSetup;
    static const PolicyCryptoSetupOps blocking = {fake->doMVMCrypto, fake->validateMVMEncryption,
                                                  [](PolicyState *, int) {
                                                      File_DeleteDirectoryTree(blocker.c_str());
                                                      return POLICY_ERROR_CRYPTO_FAILURE;
                                                  },
                                                  fake->getDeployedDiskType,
                                                  fake->legacyMigrateFields};
    PolicyCryptoSetup = &blocking;
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_FILE_FAILURE, Init());
    EXPECT_NE(std::string::npos, log.text().find("Could not restore resources dir structure!"));
    EXPECT_TRUE(File_IsDirectory(savedDir.c_str()));
    EXPECT_TRUE(File_Exists(updatePath.c_str()));
}

TEST_F(PolicyInitTest, ALegacySiblingIsMigratedOnceAndAFailureIsShown)
{
    CryptoSetupFake crypto;
    std::string legacy = dir.write("vm-legacy.vmpl", "support.version = \"1\"\n");
    ASSERT_EQ(POLICY_ERROR_NONE, Init());
    EXPECT_TRUE(crypto.Called("legacy"));
    EXPECT_FALSE(File_Exists(legacy.c_str()));

    dir.write("vm-legacy.vmpl", "support.version = \"1\"\n");
    crypto.legacy = POLICY_ERROR_INVALID_DATA;
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA, Init());
    EXPECT_STREQ("There was an error upgrading this KORU's policies.", message);
    EXPECT_TRUE(File_Exists(legacy.c_str()));
}

TEST_F(PolicyInitTest, ALegacySiblingIsReadIntoThePoliciesByTheMigration)
{
    KeySafeUserRing *ring = Ring();
    std::string legacy = dir.file("vm-legacy.vmpl");
    WriteDictionary(legacy,
                    {{"support.version", "1"},
                     {"authentication.keyLocator", "script"},
                     {"encryption.encrypted", "TRUE"},
                     {"encryption.configProtected", "FALSE"}},
                    ring);
    KeySafeUserRing_Destroy(ring);
    ASSERT_EQ(POLICY_ERROR_NONE, Init()) << (message != NULL ? message : "");
    EXPECT_FALSE(File_Exists(legacy.c_str()));
    EXPECT_EQ("1", Get("metadata/needsUpgrade"));
    EXPECT_EQ("flat", Get("pkgSettings/deployedDiskFormat"));
    EXPECT_EQ("script", PolicyOnDisk().entries["metadata.currentAuthentication.auth"]);

    dir.write("vm-legacy.vmpl", "support.version = \"1\"\n");  // not enciphered
    LogCapture log;
    EXPECT_NE(POLICY_ERROR_NONE, Init());
    EXPECT_TRUE(File_Exists(legacy.c_str()));
}

TEST_F(PolicyInitTest, APendingUpgradeLeavesTheUpdateFileForTheUpgrade)
{
    CryptoSetupFake crypto;
    Entries policy = kLocalPolicy;
    policy["metadata.needsUpgrade"] = "1";
    MakeVM(policy);
    WriteUpdate({{"updateFrequency", "45"}});
    ASSERT_EQ(POLICY_ERROR_NONE, Init());
    EXPECT_TRUE(File_Exists(updatePath.c_str()));
    EXPECT_EQ("30", Get("policySet/updateFrequency"));
}

TEST_F(PolicyInitTest, AServerManagedStateNeverLosesItsServerByAFile)
{
    state->isServerManaged = 1;
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA, Init());
    EXPECT_NE(std::string::npos, log.text().find("flipping off the server bit"));
    EXPECT_EQ(1, state->isServerManaged);
}

class PolicyServerUpdateTest : public PolicyInitTest {
protected:
    void SetUp() override
    {
        PolicyVMTest::SetUp();
        Entries policy = kLocalPolicy;
        policy.insert({{"header.policyServer.hostname", "server.example"},
                       {"header.policyServer.port", "443"},
                       {"header.policyServer.useServer", "1"},
                       {"header.policyServer.secure", "1"},
                       {"header.policyServer.certHash", "AB12"},
                       {"metadata.session", "exported"}});
        MakeVM(policy);
        state->isServerManaged = 1;
        dir.write("KORU Resources/koru.crt", "old certificate");
    }
    PolicyError ServerUpdate()
    {
        KeySafeUserRing *ring = Ring();
        free(message);
        message = NULL;
        PolicyError err = PolicyHandleServerUpdate(state, NULL, ring, &message);
        KeySafeUserRing_Destroy(ring);
        return err;
    }
};

TEST_F(PolicyServerUpdateTest, AnIntervalOnlyUpdateKeepsTheServer)
{
    WriteUpdate({{"updateFrequency", "90"}, {"policyServer.useServer", "1"}});
    ASSERT_EQ(POLICY_ERROR_NONE, ServerUpdate());
    LoadedFile file = PolicyOnDisk();
    EXPECT_EQ("90", file.entries["policySet.updateFrequency"]);
    EXPECT_EQ("server.example", file.entries["header.policyServer.hostname"]);
    EXPECT_EQ("exported", file.entries["metadata.session"]);
    EXPECT_EQ("old certificate", ombrix::test::ReadFile(resources + "/koru.crt"));
}

TEST_F(PolicyServerUpdateTest, ANewServerBringsItsCertificateAndClearsTheSession)
{
    MakeUpdateResources();
    dir.write("KORU Resources-update/koru.crt", "new certificate");
    WriteUpdate({{"updateFrequency", "30"},
                 {"policyServer.useServer", "1"},
                 {"policyServer.hostname", "other.example"},
                 {"policyServer.port", "8443"},
                 {"policyServer.secure", "1"},
                 {"policyServer.certHash", "CD34"}});
    ASSERT_EQ(POLICY_ERROR_NONE, ServerUpdate());
    LoadedFile file = PolicyOnDisk();
    EXPECT_EQ("other.example", file.entries["header.policyServer.hostname"]);
    EXPECT_EQ("8443", file.entries["header.policyServer.port"]);
    EXPECT_EQ("CD34", file.entries["header.policyServer.certHash"]);
    EXPECT_EQ("", file.entries["metadata.session"]);
    EXPECT_EQ("new certificate", ombrix::test::ReadFile(resources + "/koru.crt"));
}

TEST_F(PolicyServerUpdateTest, BadServerChangesAreRefused)
{
    struct {
        const char *name;
        Entries update;
        bool certificate;
        PolicyError err;
    } cases[] = {
        {"secure without hash",
         {{"policyServer.useServer", "1"},
          {"policyServer.hostname", "other.example"},
          {"policyServer.port", "8443"},
          {"policyServer.secure", "1"}},
         true,
         POLICY_ERROR_INVALID_DATA},
        {"no certificate file",
         {{"policyServer.useServer", "1"},
          {"policyServer.hostname", "other.example"},
          {"policyServer.port", "8443"},
          {"policyServer.secure", "1"},
          {"policyServer.certHash", "CD34"}},
         false,
         POLICY_ERROR_FILE_FAILURE},
    };
    for (const auto &c : cases) {
        File_DeleteDirectoryTree(updateDir.c_str());
        MakeUpdateResources();
        if (c.certificate) {
            dir.write("KORU Resources-update/koru.crt", "new certificate");
        }
        WriteUpdate(c.update);
        LogCapture log;
        EXPECT_EQ(c.err, ServerUpdate()) << c.name;
        EXPECT_EQ("server.example", PolicyOnDisk().entries["header.policyServer.hostname"]);
        EXPECT_EQ("old certificate", ombrix::test::ReadFile(resources + "/koru.crt"));
    }
}

// A link planted as the current certificate or as the resources folder fails the switch;
// what it points to is not written and the server stays.
TEST_F(PolicyServerUpdateTest, APlantedLinkAtTheCertificateIsRefused)
{
    struct Case {
        const char *name;
        bool folder;  // the resources folder is the link, else the certificate
    } cases[] = {{"certificate", false}, {"resources folder", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        File_DeleteDirectoryTree(updateDir.c_str());
        MakeUpdateResources();
        dir.write("KORU Resources-update/koru.crt", "new certificate");
        const std::string outside = dir.file(std::string("outside-") + c.name);
        const std::string victim =
            dir.write(std::string("outside-") + c.name + "/koru.crt", "keep me");
        const std::string at = c.folder ? resources : resources + "/koru.crt";
        if (c.folder) {
            ASSERT_EQ(0, rename(resources.c_str(), (resources + ".real").c_str()));
        } else {
            ASSERT_EQ(0, unlink(at.c_str()));
        }
        ASSERT_EQ(0, symlink((c.folder ? outside : victim).c_str(), at.c_str()));
        WriteUpdate({{"policyServer.useServer", "1"},
                     {"policyServer.hostname", "other.example"},
                     {"policyServer.port", "8443"},
                     {"policyServer.secure", "1"},
                     {"policyServer.certHash", "CD34"}});
        LogCapture log;
        EXPECT_EQ(POLICY_ERROR_FILE_FAILURE, ServerUpdate());
        EXPECT_EQ("keep me", ombrix::test::ReadFile(victim));
        EXPECT_EQ("server.example", PolicyOnDisk().entries["header.policyServer.hostname"]);
        ASSERT_EQ(0, unlink(at.c_str()));
        if (c.folder) {
            ASSERT_EQ(0, rename((resources + ".real").c_str(), resources.c_str()));
        } else {
            dir.write("KORU Resources/koru.crt", "old certificate");
        }
    }
}

// A server-managed VM whose update file moves it to a second stand-in server.
class PolicyInitServerSwitchTest : public PolicyServerTest {};

TEST_F(PolicyInitServerSwitchTest, TheLoadTalksToTheServerTheUpdateNames)
{
    CryptoSetupFake crypto;
    Load(server->port(), "i-1",
         {{"header.support.version", "3"},
          {"pkgSettings.pkgCrypto", "encrypted"},
          {"pkgSettings.runtimeCrypto", "encrypted"}});
    ombrix::test::TempDir otherDir;
    KoruServer other(otherDir, Fixture());
    KeySafeUserRing *ring = Ring();
    WriteDictionary(dir.file("vm-update.vmpl"),
                    {{"policyServer.useServer", "1"},
                     {"policyServer.hostname", "localhost"},
                     {"policyServer.port", std::to_string(other.port())},
                     {"updateFrequency", "30"}},
                    ring);
    char *message = NULL;
    LogCapture log;
    ASSERT_EQ(POLICY_ERROR_NONE,
              Policy_InitPolicies(state, NULL, policyPath.c_str(), NULL, ring, &message))
        << (message ? message : "");
    KeySafeUserRing_Destroy(ring);
    EXPECT_TRUE(server->Requests().empty());
    bool opened = false;
    for (const std::string &request : other.Requests()) {
        opened = opened || request.find("SessionOpen") != std::string::npos;
    }
    EXPECT_TRUE(opened);
    EXPECT_EQ(std::to_string(other.port()), PolicyOnDisk().entries["header.policyServer.port"]);
    EXPECT_FALSE(File_Exists(dir.file("vm-update.vmpl").c_str()));
}

TEST_F(PolicyInitTest, SnapshotUidsAreRecordedByType)
{
    for (const char *text : {"DROVER", "reimage", "Crypto"}) {
        PolicySnapshotType type = Policy_GetSnapshotTypeFromString(text);
        ASSERT_EQ(POLICY_ERROR_NONE, Policy_RecordSnapshotUID(state, type, 7 + type));
        EXPECT_STRCASEEQ(text, Policy_SnapshotTypeToString(type));
    }
    LoadedFile file = PolicyOnDisk();
    EXPECT_EQ("7", file.entries["metadata.droverSnapshotUID"]);
    EXPECT_EQ("8", file.entries["metadata.revertToInstalledSnapshotUID"]);
    EXPECT_EQ("9", file.entries["metadata.postDiskSetupSnapshotUID"]);
    LogCapture log;
    EXPECT_EQ(POLICY_SNAPSHOT_DROVER, Policy_GetSnapshotTypeFromString("other"));
    EXPECT_EQ(POLICY_SNAPSHOT_DROVER, Policy_GetSnapshotTypeFromString(NULL));
    EXPECT_EQ(nullptr, Policy_SnapshotTypeToString((PolicySnapshotType)3));
}

TEST_F(PolicyInitTest, AllDeviceUsbRulesReplaceTheList)
{
    struct {
        Bool allowed;
        int32 allowFamilies, blockFamilies;
        std::vector<std::string> rules;  // "family allow"
    } cases[] = {
        {FALSE, 0, 0, {"-1 0"}},
        {TRUE, 0, 0, {"-1 1"}},
        {FALSE, 6, 0x100, {"-1 0", "6 1", "256 0"}},
    };
    for (const auto &c : cases) {
        Set("policySet/usbDevices/#9/family", "77");
        ASSERT_EQ(POLICY_ERROR_NONE, Policy_SetAllUsbDevicesAccess(
                                         state, c.allowed, c.allowFamilies, c.blockFamilies));
        std::vector<std::string> entries, rules;
        ASSERT_GE(PolicyListEntries(ctx, (std::string(kBase) + "policySet/usbDevices/#/").c_str(),
                                    &entries),
                  0);
        for (const std::string &e : entries) {
            std::string rel = e.substr(strlen(kBase));
            rules.push_back(Get(rel + "family") + " " + Get(rel + "allow"));
            EXPECT_EQ("0", Get(rel + "vendorID"));
            EXPECT_EQ("0", Get(rel + "productID"));
        }
        EXPECT_EQ(c.rules, rules);
    }
}

TEST_F(PolicyInitTest, VirtualDesktopPoliciesAreWrittenAndSaved)
{
    PolicyMvdiInfo info = {TRUE, TRUE, 0, 0, 15, TRUE, 60, FALSE, "system", TRUE, FALSE};
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_WriteMvdiPolicies(state, NULL, &info));
    LoadedFile file = PolicyOnDisk();
    EXPECT_EQ("1", file.entries["metadata.revoked"]);
    EXPECT_EQ("15", file.entries["metadata.requestedTime"]);
    EXPECT_EQ("60", file.entries["policySet.targetReplicationFrequency"]);
    EXPECT_EQ("system", file.entries["policySet.disksReplicated"]);
    EXPECT_EQ("1", file.entries["policySet.destroyOnInvalidSession"]);
}

TEST(PolicyKindNames, TheDesktopClientNamesItsKindAndAdministrator)
{
    EXPECT_EQ("KORU", TakeString(Policy_GetMVMTypeName()));
    EXPECT_EQ("KORU", TakeString(Policy_GetAdminTypeName()));
    ProductState_Set(PRODUCT_PYRN_CLIENT, NULL, NULL, 0, 0);
    EXPECT_EQ("offline desktop", TakeString(Policy_GetMVMTypeName()));
    EXPECT_EQ("PYRN", TakeString(Policy_GetAdminTypeName()));
    ProductState_Reset();
}

}  // namespace
