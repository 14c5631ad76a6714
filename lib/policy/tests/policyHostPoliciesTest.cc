#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "file.h"
#include "logCapture.h"
#include "netTestSupport.h"
#include "obfuskey.h"
#include "policyChecks.h"
#include "policyHostPolicies.h"
#include "policyServerFixture.h"

using namespace policytest;
using ombrix::test::LogCapture;

namespace {

const Entries kHostPolicies = {
    {"header.support.version", "3"},
    {"header.support.mvmtid", "m-1"},
    {"policySet.allowVMs", "0"},
    {"policySet.hostPoliciesID", "H1"},
    {"policySet.requiredCreatorID", "alice"},
    {"policySet.showApplianceControls", "1"},
};

// The host folder below the sandbox root, its obfuscation key, the host policy file and a
// managed VM (the current one) to check against it.
class PolicyHostTest : public PolicyVMTest {
protected:
    void SetUp() override
    {
        PolicyVMTest::SetUp();
        folder = sandbox.path() + "/Library/Application Support/Ombrix Halvar/ombrix-koru";
        ombrix::test::RunTool("mkdir -p '" + folder + "'");
        hostFile = folder + "/host.vmpl";
        updateFile = folder + "/host-update.vmpl";
        CryptoKey *key = NULL;
        ASSERT_TRUE(Obfuskey_GenerateKey(&key));
        ASSERT_TRUE(Obfuskey_SaveKey(hostFile.c_str(), key));
        CryptoKey_Free(key);
        MakeVM({{"pkgSettings.pkgCrypto", "encrypted"},
                {"pkgSettings.runtimeCrypto", "encrypted"},
                {"header.support.mvmtid", "m-1"}});
    }
    void TearDown() override
    {
        Policy_DestroyState(host);
        // The quarantine log switches are process-wide.
        NetDetect_SetZoneLogging(FALSE);
        NetDetect_SetErrorLogging(FALSE);
        NetDetect_SetChangeLogging(FALSE);
        NetDetect_SetVerboseLogging(FALSE);
        PolicyVMTest::TearDown();
    }
    void WriteHost(const std::string &path, const Entries &entries, bool encrypted = true)
    {
        KeySafeUserRing *ring = NULL;
        if (encrypted) {
            ASSERT_TRUE(Obfuskey_GetKeyRing(hostFile.c_str(), &ring));
        }
        WriteDictionary(path, entries, ring);
        KeySafeUserRing_Destroy(ring);
    }
    LoadedFile HostOnDisk()
    {
        KeySafeUserRing *ring = NULL;
        EXPECT_TRUE(Obfuskey_GetKeyRing(hostFile.c_str(), &ring));
        LoadedFile file = ReadDictionary(hostFile, ring);
        KeySafeUserRing_Destroy(ring);
        return file;
    }
    PolicyError Load()
    {
        Policy_DestroyState(host);
        host = NULL;
        return Policy_CreateStateAndLoadHostPolicies(NULL, &host);
    }
    std::string HostValue(const std::string &rel)
    {
        char *value = PolicyDudoGetString(host, "<unset>", rel.c_str());
        return ombrix::test::TakeString(value);
    }
    // The creator id the VM carries for the creator text.
    void CarryCreator(const char *creator)
    {
        char *id = NULL;
        ASSERT_EQ(POLICY_ERROR_NONE, Policy_ComputeCreatorID(policyPath.c_str(), creator, &id));
        Set("policySet/creatorID", id);
        free(id);
    }
    struct Checks {
        bool creator;
        bool requirement;
    };
    Checks Check()
    {
        Bool creator = 2, requirement = 2;
        EXPECT_EQ(POLICY_ERROR_NONE, Policy_CheckCreatorID(state, &creator));
        EXPECT_EQ(POLICY_ERROR_NONE, Policy_CheckHostPolicyRequirement(state, &requirement));
        return {creator == TRUE, requirement == TRUE};
    }

    ombrix::test::SandboxHome sandbox;
    std::string folder;
    std::string hostFile;
    std::string updateFile;
    PolicyState *host = NULL;
};

TEST_F(PolicyHostTest, WithoutHostPoliciesEveryCreatorRunsButARequirementFails)
{
    ASSERT_EQ(POLICY_ERROR_NONE, Load());
    EXPECT_EQ(nullptr, host);
    EXPECT_TRUE(Check().creator);
    EXPECT_TRUE(Check().requirement);
    Set("policySet/requiredHostPoliciesID", "H1");
    EXPECT_FALSE(Check().requirement);
    Set("metadata/previewDeployment", "1");
    EXPECT_TRUE(Check().requirement);
    EXPECT_TRUE(Policy_HostAllowsVMs());
    EXPECT_TRUE(Policy_HostShowApplianceControls(FALSE));
    EXPECT_FALSE(Policy_HostShowApplianceControls(TRUE));
}

TEST_F(PolicyHostTest, AClearHostFileIsRefusedAndCountsAsAbsent)
{
    WriteHost(hostFile, kHostPolicies, false);
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_CRYPTO_FAILURE, Load());
    EXPECT_EQ(nullptr, host);
    EXPECT_TRUE(Check().creator);
    EXPECT_TRUE(Policy_HostAllowsVMs());
}

TEST_F(PolicyHostTest, TheHostFileDecidesWhichVMsRun)
{
    WriteHost(hostFile, kHostPolicies);
    struct {
        const char *creator;  // NULL: none carried
        const char *required;
        bool creatorAllowed;
        bool requirementMet;
    } cases[] = {
        {"alice", "h1", true, true},
        {"bob", "H1", false, true},
        {NULL, "H2", false, false},
    };
    for (const auto &c : cases) {
        if (c.creator != NULL) {
            CarryCreator(c.creator);
        } else {
            Dudo_Unset(ctx, (std::string(kBase) + "policySet/creatorID").c_str());
        }
        Set("policySet/requiredHostPoliciesID", c.required);
        Checks checks = Check();
        EXPECT_EQ(c.creatorAllowed, checks.creator) << (c.creator ? c.creator : "none");
        EXPECT_EQ(c.requirementMet, checks.requirement) << c.required;
    }
    EXPECT_FALSE(Policy_HostAllowsVMs());
    EXPECT_TRUE(Policy_HostShowApplianceControls(FALSE));
}

TEST_F(PolicyHostTest, ADamagedHostFileIsRefused)
{
    std::string damaged = "\xff\xfe not = \"a dictionary\n\x01";
    FILE *f = fopen(hostFile.c_str(), "w");
    fputs(damaged.c_str(), f);
    fclose(f);
    LogCapture log;
    EXPECT_NE(POLICY_ERROR_NONE, Load());
    EXPECT_EQ(nullptr, host);
    EXPECT_EQ(damaged, ombrix::test::ReadFile(hostFile));
    EXPECT_TRUE(Check().creator);
}

TEST_F(PolicyHostTest, WithoutQuarantineOrServerThereIsNoHostState)
{
    WriteHost(hostFile, kHostPolicies);
    ASSERT_EQ(POLICY_ERROR_NONE, Load());
    EXPECT_EQ(nullptr, host);
}

TEST_F(PolicyHostTest, HostQuarantineRecordsItsZoneWithoutAFilter)
{
    Entries policies = kHostPolicies;
    policies["policySet.hostQuarantine.enabled"] = "1";
    policies["policySet.hostQuarantine.defaultZone.filterRuleSet.defaultAllow"] = "0";
    WriteHost(hostFile, policies);
    ASSERT_EQ(POLICY_ERROR_NONE, Load());
    ASSERT_NE(nullptr, host);
    ASSERT_NE(nullptr, host->quarantine);
    EXPECT_NE(nullptr, host->quarantine->hash);
    NetFilterDriver filter = {FALSE, -1};
    PolicyFilterChangedInfo change = {};
    Bool notify = FALSE;
    LogCapture log;
    ASSERT_EQ(POLICY_ERROR_NONE,
              Policy_CheckForAndHandleZoneChangeForHQ(host, &filter, &change, &notify));
    EXPECT_TRUE(notify);
    EXPECT_TRUE(log.contains("this host has no traffic filter, its traffic is not filtered"));
    Bool blocking = FALSE;
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_GetCurrentZoneInfo(host, NULL, NULL, &blocking));
    EXPECT_TRUE(blocking);
    ASSERT_EQ(POLICY_ERROR_NONE,
              Policy_CheckForAndHandleZoneChangeForHQ(host, &filter, &change, &notify));
    EXPECT_FALSE(notify);

    ASSERT_EQ(POLICY_ERROR_NONE, Policy_SetLogLevelForHQ(host, POLICY_NETFILTER_LOGLEVEL_TERSE));
    EXPECT_EQ("terse", HostOnDisk().entries["metadata.hostQuarantine.logLevel"]);
    EXPECT_EQ(POLICY_NETFILTER_LOGLEVEL_TERSE, Policy_GetLogLevelForHQ(host));
}

TEST_F(PolicyHostTest, AnUpdateReplacesThePolicySetAndKeepsTheHeader)
{
    Entries policies = kHostPolicies;
    policies["policySet.hostQuarantine.enabled"] = "1";
    WriteHost(hostFile, policies);
    WriteHost(updateFile, {{"header.support.version", "1"},
                           {"policySet.version", "4"},
                           {"policySet.hostQuarantine.enabled", "1"},
                           {"policySet.hostPoliciesID", "H2"}});
    ASSERT_EQ(POLICY_ERROR_NONE, Load());
    ASSERT_NE(nullptr, host);
    EXPECT_FALSE(File_Exists(updateFile.c_str()));
    LoadedFile file = HostOnDisk();
    EXPECT_EQ("H2", file.entries["policySet.hostPoliciesID"]);
    EXPECT_EQ(0u, file.entries.count("policySet.requiredCreatorID"));
    EXPECT_EQ("4", file.entries["header.support.version"]);
    EXPECT_EQ("m-1", file.entries["header.support.mvmtid"]);
}

TEST_F(PolicyHostTest, RefusedUpdatesLeaveBothFiles)
{
    struct {
        const char *name;
        Entries update;
        bool encrypted;
        PolicyError err;
    } cases[] = {
        {"version 5",
         {{"policySet.version", "5"}, {"policySet.allowVMs", "1"}},
         true,
         POLICY_ERROR_INVALID_DATA},
        {"clear", {{"policySet.allowVMs", "1"}}, false, POLICY_ERROR_CRYPTO_FAILURE},
        {"secure server without hash",
         {{"policySet.policyServer.useServer", "1"},
          {"policySet.policyServer.hostname", "server.example"},
          {"policySet.policyServer.port", "443"},
          {"policySet.policyServer.secure", "1"}},
         true,
         POLICY_ERROR_INVALID_DATA},
    };
    Entries policies = kHostPolicies;
    policies["header.policyServer.useServer"] = "1";
    policies["header.policyServer.hostname"] = "old.example";
    policies["header.policyServer.port"] = "443";
    for (const auto &c : cases) {
        WriteHost(hostFile, policies);
        WriteHost(updateFile, c.update, c.encrypted);
        std::string hostBefore = ombrix::test::ReadFile(hostFile);
        std::string updateBefore = ombrix::test::ReadFile(updateFile);
        LogCapture log;
        EXPECT_EQ(c.err, Load()) << c.name;
        EXPECT_EQ(nullptr, host);
        EXPECT_EQ(hostBefore, ombrix::test::ReadFile(hostFile)) << c.name;
        EXPECT_EQ(updateBefore, ombrix::test::ReadFile(updateFile)) << c.name;
    }
}

TEST_F(PolicyHostTest, ADifferentCertificateIsAServerSwitch)
{
    Entries policies = kHostPolicies;
    policies["header.policyServer.useServer"] = "1";
    policies["header.policyServer.hostname"] = "server.example";
    policies["header.policyServer.port"] = "443";
    policies["header.policyServer.secure"] = "1";
    policies["header.policyServer.certHash"] = "AAAA";
    policies["metadata.session"] = "exported";
    policies["policySet.updateFrequency"] = "5";
    WriteHost(hostFile, policies);
    WriteHost(updateFile, {{"policySet.policyServer.useServer", "1"},
                           {"policySet.policyServer.hostname", "SERVER.example"},
                           {"policySet.policyServer.port", "443"},
                           {"policySet.policyServer.secure", "1"},
                           {"policySet.policyServer.certHash", "BBBB"},
                           {"policySet.updateFrequency", "5"}});
    LogCapture log;
    ASSERT_EQ(POLICY_ERROR_NONE, Load());
    ASSERT_NE(nullptr, host);
    LoadedFile file = HostOnDisk();
    EXPECT_EQ("BBBB", file.entries["header.policyServer.certHash"]);
    EXPECT_EQ("", file.entries["metadata.session"]);
    EXPECT_EQ(nullptr, host->session);
}

// Host policies whose server is the stand-in; master m-1 hands out host policies.
class PolicyHostRefreshTest : public PolicyHostTest {
protected:
    void SetUp() override
    {
        PolicyHostTest::SetUp();
        ASSERT_TRUE(KoruSc_LoadLibraries(NULL));
        server = std::make_unique<KoruServer>(
            serverDir,
            Fixture("", "", "hostPoliciesID = \"H7\"\nhostQuarantine.enabled = \"1\"\n"));
    }
    void LoadWithServer(int port)
    {
        Entries policies = kHostPolicies;
        policies["header.policyServer.useServer"] = "1";
        policies["header.policyServer.hostname"] = "localhost";
        policies["header.policyServer.port"] = std::to_string(port);
        policies["policySet.updateFrequency"] = "5";
        WriteHost(hostFile, policies);
        ASSERT_EQ(POLICY_ERROR_NONE, Load());
        ASSERT_NE(nullptr, host);
        EXPECT_EQ(1, host->isServerManaged);
    }
    PolicyError Refresh(Bool *notify)
    {
        free(change.infoMessage);
        change = {};
        return Policy_UpdateHostPolicies(host, &filter, &change, notify);
    }

    ombrix::test::TempDir serverDir;
    std::unique_ptr<KoruServer> server;
    NetFilterDriver filter = {FALSE, -1};
    PolicyFilterChangedInfo change = {};
};

TEST_F(PolicyHostRefreshTest, TheServersHostPoliciesReplaceThePolicySetAndStartQuarantine)
{
    LoadWithServer(server->port());
    Bool notify = FALSE;
    LogCapture log;
    ASSERT_EQ(POLICY_ERROR_NONE, Refresh(&notify));
    EXPECT_TRUE(notify);
    LoadedFile file = HostOnDisk();
    EXPECT_EQ("H7", file.entries["policySet.hostPoliciesID"]);
    EXPECT_NE("", file.entries["metadata.session"]);
    ASSERT_NE(nullptr, host->quarantine);

    // The same policies again change nothing.
    ASSERT_EQ(POLICY_ERROR_NONE, Refresh(&notify));
    EXPECT_FALSE(notify);

    // A session the server no longer knows is dropped and a new one opened.
    server->Control("PolicyRetrieveHostOnly status 6 1\n");
    ASSERT_EQ(POLICY_ERROR_NONE, Refresh(&notify));
    EXPECT_NE(nullptr, host->session);
    int opened = 0;
    for (const std::string &request : server->Requests()) {
        opened += request.find("SessionOpen") != std::string::npos;
    }
    EXPECT_EQ(2, opened);
}

TEST_F(PolicyHostRefreshTest, AnUpdateMovesTheHostToAnotherServer)
{
    LoadWithServer(server->port());
    Bool notify = FALSE;
    LogCapture log;
    ASSERT_EQ(POLICY_ERROR_NONE, Refresh(&notify));
    size_t askedFirst = server->Requests().size();

    ombrix::test::TempDir otherDir;
    KoruServer other(otherDir, Fixture("", "", "hostPoliciesID = \"H8\"\n"));
    Policy_DestroyState(host);
    host = NULL;
    WriteHost(updateFile, {{"policySet.policyServer.useServer", "1"},
                           {"policySet.policyServer.hostname", "localhost"},
                           {"policySet.policyServer.port", std::to_string(other.port())},
                           {"policySet.updateFrequency", "5"}});
    ASSERT_EQ(POLICY_ERROR_NONE, Load());
    ASSERT_NE(nullptr, host);
    LoadedFile file = HostOnDisk();
    EXPECT_EQ(std::to_string(other.port()), file.entries["header.policyServer.port"]);
    EXPECT_EQ("", file.entries["metadata.session"]);

    ASSERT_EQ(POLICY_ERROR_NONE, Refresh(&notify));
    EXPECT_EQ("H8", HostOnDisk().entries["policySet.hostPoliciesID"]);
    EXPECT_EQ(askedFirst, server->Requests().size());
    EXPECT_FALSE(other.Requests().empty());
}

TEST_F(PolicyHostRefreshTest, BadServerAnswersLeaveTheHostPoliciesAsTheyWere)
{
    LoadWithServer(server->port());
    // Answers the client cannot read count as an unreachable server, which is no failure
    // while no host quarantine waits for its first zone; a refusal is.
    struct {
        const char *control;
        PolicyError err;
    } cases[] = {
        {"PolicyRetrieveHostOnly garbage\n", POLICY_ERROR_NONE},
        {"PolicyRetrieveHostOnly fault 3\n", POLICY_ERROR_NONE},
        {"PolicyRetrieveHostOnly status 17\n", POLICY_ERROR_KORUSCLIB_FAILURE},
    };
    for (const auto &c : cases) {
        server->Control(c.control);
        Bool notify = TRUE;
        LogCapture log;
        EXPECT_EQ(c.err, Refresh(&notify)) << c.control;
        EXPECT_FALSE(notify);
        EXPECT_EQ("H1", HostOnDisk().entries["policySet.hostPoliciesID"]) << c.control;
    }
}

TEST_F(PolicyHostRefreshTest, AnUnreachableServerStillAppliesTheQuarantine)
{
    ombrix::test::RefusingPort closed;
    Entries policies = kHostPolicies;
    policies["header.policyServer.useServer"] = "1";
    policies["header.policyServer.hostname"] = "localhost";
    policies["header.policyServer.port"] = std::to_string(closed.port());
    policies["policySet.updateFrequency"] = "5";
    policies["policySet.hostQuarantine.enabled"] = "1";
    WriteHost(hostFile, policies);
    ASSERT_EQ(POLICY_ERROR_NONE, Load());
    ASSERT_NE(nullptr, host);
    Bool notify = FALSE;
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_NONE, Refresh(&notify));
    EXPECT_TRUE(notify);
    EXPECT_NE(nullptr, host->quarantine->current);

    // Without the master id nothing is asked.
    Set("header/support/mvmtid", "");
    ASSERT_GE(Dudo_Set(host->ctx, "/hostPolicies/header/support/mvmtid", ""), 0);
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA, Refresh(&notify));
}

}  // namespace
