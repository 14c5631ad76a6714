#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "logCapture.h"
#include "policyQuarantine.h"
#include "policyVMFixture.h"

using namespace policytest;
using ombrix::test::LogCapture;
using ombrix::test::TakeString;

namespace {

const char kGQ[] = "policySet/guestQuarantine/";

class PolicyGuestQuarantineTest : public PolicyVMTest {
protected:
    void SetUp() override
    {
        PolicyVMTest::SetUp();
        MakeVM(
            {{"pkgSettings.pkgCrypto", "encrypted"}, {"pkgSettings.runtimeCrypto", "encrypted"}});
        Set(std::string(kGQ) + "enabled", "1");
    }
    void TearDown() override
    {
        free(change.infoMessage);
        PolicyVMTest::TearDown();
    }
    PolicyError Update() { return Policy_UpdateGuestQuarantine(state, NULL, &change); }
    std::string Message() const { return change.infoMessage ? change.infoMessage : ""; }
    std::string Effect(const char *name)
    {
        char *value = PolicyDudoGetString(
            state, "<unset>", (std::string("../../policyEffect/guestQuarantine/") + name).c_str());
        return TakeString(value);
    }

    PolicyFilterChangedInfo change = {};
};

TEST_F(PolicyGuestQuarantineTest, TheDefaultZoneAppliesAndAnUnchangedPolicyReportsNothing)
{
    ASSERT_EQ(POLICY_ERROR_NONE, Update());
    EXPECT_TRUE(change.filterChanged);
    EXPECT_NE(nullptr, change.filter);
    EXPECT_FALSE(change.forceNICsToBridged);
    EXPECT_EQ(
        "Changed to zone \"Default Zone\". The KORU's new network access filter is not "
        "blocking traffic.",
        Message());
    EXPECT_EQ("Default Zone", Effect("currentZone"));
    EXPECT_EQ("0", Effect("blockingTraffic"));
    char *zone = NULL;
    Bool isDefault = FALSE, blocking = TRUE;
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_GetCurrentZoneInfo(state, &zone, &isDefault, &blocking));
    EXPECT_EQ("Default Zone", TakeString(zone));
    EXPECT_TRUE(isDefault);
    EXPECT_FALSE(blocking);
    Bool enabled = FALSE, zones = TRUE;
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_GetNQEnabled(state, &enabled, &zones));
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(zones);

    ASSERT_EQ(POLICY_ERROR_NONE, Update());
    EXPECT_FALSE(change.filterChanged);
    EXPECT_EQ(nullptr, change.infoMessage);
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_UpdateFilterChangeForGQ(state, NULL, &change));
    EXPECT_FALSE(change.filterChanged);
}

TEST_F(PolicyGuestQuarantineTest, AChangedPolicyIsRebuiltAndABlockingFilterSaysSo)
{
    ASSERT_EQ(POLICY_ERROR_NONE, Update());
    Set(std::string(kGQ) + "normal/defaultZone/filterRuleSet/defaultAllow", "0");
    Set(std::string(kGQ) + "forceNATToBridgedInTheseZones/#1/descriptionName", "Default Zone");
    ASSERT_EQ(POLICY_ERROR_NONE, Update());
    EXPECT_TRUE(change.filterChanged);
    EXPECT_TRUE(change.forceNICsToBridged);
    EXPECT_EQ(
        "Changed to zone \"Default Zone\". The KORU's new network access filter is "
        "blocking traffic.",
        Message());
    EXPECT_EQ("1", Effect("blockingTraffic"));
}

TEST_F(PolicyGuestQuarantineTest, RemovingThePolicyResetsTheEffects)
{
    Set(std::string(kGQ) + "normal/defaultZone/filterRuleSet/defaultAllow", "0");
    ASSERT_EQ(POLICY_ERROR_NONE, Update());
    Set(std::string(kGQ) + "enabled", "0");
    ASSERT_EQ(POLICY_ERROR_NONE, Update());
    EXPECT_TRUE(change.filterChanged);
    EXPECT_EQ(
        "Network access policy removed. This KORU's network access policy has been "
        "removed.",
        Message());
    EXPECT_EQ("Default Zone", Effect("currentZone"));
    EXPECT_EQ("0", Effect("blockingTraffic"));
    EXPECT_EQ(nullptr, state->quarantine);
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA, Policy_GetCurrentZoneInfo(state, NULL, NULL, NULL));
    EXPECT_EQ(POLICY_ERROR_NQ_NOT_INITIALIZED,
              Policy_CheckForFilterChangeForGQ(state, &change, FALSE));
}

TEST_F(PolicyGuestQuarantineTest, TheErrorZoneMustExist)
{
    struct {
        const char *policy;
        const char *zone;  // NULL: unset
        PolicyError err;
    } cases[] = {
        {"custom", NULL, POLICY_ERROR_NONE},  // unset reads -1: the default entry
        {"default", NULL, POLICY_ERROR_NONE},
        {"custom", "3", POLICY_ERROR_INVALID_DATA},
        {"current", "3", POLICY_ERROR_NONE},
    };
    for (const auto &c : cases) {
        Dudo_Unset(ctx, (std::string(kBase) + kGQ + "customErrorZone").c_str());
        Set(std::string(kGQ) + "zonePolicyOnError", c.policy);
        if (c.zone != NULL) {
            Set(std::string(kGQ) + "customErrorZone", c.zone);
        }
        PolicyNQState *nq = NULL;
        LogCapture log;
        EXPECT_EQ(c.err, PolicyCreateNQState(state->ctx, FALSE, &nq)) << c.policy;
        EXPECT_EQ(c.err == POLICY_ERROR_NONE, nq != NULL) << c.policy;
        PolicyDestroyNQState(nq);
    }
}

TEST_F(PolicyGuestQuarantineTest, AFailedRebuildKeepsThePreviousState)
{
    ASSERT_EQ(POLICY_ERROR_NONE, Update());
    PolicyNQState *before = state->quarantine;
    Set(std::string(kGQ) + "zonePolicyOnError", "custom");
    Set(std::string(kGQ) + "customErrorZone", "4");
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA, Update());
    EXPECT_EQ(before, state->quarantine);
}

TEST_F(PolicyGuestQuarantineTest, LogLevelsAndTheGuestReport)
{
    struct {
        const char *text;
        PolicyNetFilterLogLevel level;
        const char *back;
    } cases[] = {
        {NULL, POLICY_NETFILTER_LOGLEVEL_NORMAL, "normal"},
        {"", POLICY_NETFILTER_LOGLEVEL_NORMAL, "normal"},
        {"MUTE", POLICY_NETFILTER_LOGLEVEL_NONE, "mute"},
        {"terse", POLICY_NETFILTER_LOGLEVEL_TERSE, "terse"},
        {"Verbose", POLICY_NETFILTER_LOGLEVEL_VERBOSE, "verbose"},
        {"loud", POLICY_NETFILTER_LOGLEVEL_NORMAL, "normal"},
    };
    LogCapture log;
    for (const auto &c : cases) {
        EXPECT_EQ(c.level, Policy_NetFilterLogLevelFromString(c.text));
        EXPECT_STREQ(c.back, Policy_NetFilterLogLevelToString(c.level));
    }
    EXPECT_STREQ("verbose", Policy_NetFilterLogLevelToString(POLICY_NETFILTER_LOGLEVEL_MAXIMUM));
    EXPECT_EQ(nullptr, Policy_NetFilterLogLevelToString((PolicyNetFilterLogLevel)5));
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS,
              Policy_SetLogLevelForGQ(state, (PolicyNetFilterLogLevel)5));

    ASSERT_EQ(POLICY_ERROR_NONE, Policy_SetLogLevelForGQ(state, POLICY_NETFILTER_LOGLEVEL_TERSE));
    EXPECT_EQ("terse", PolicyOnDisk().entries["metadata.guestQuarantine.logLevel"]);
    EXPECT_TRUE(log.contains("Policy_SetLogLevelForGQ: LogErrors  (TRUE)"));
    EXPECT_TRUE(log.contains("Policy_SetLogLevelForGQ: LogDetails (FALSE)"));
    NetDetect_SetErrorLogging(FALSE);
    NetDetect_SetChangeLogging(FALSE);

    PolicyGQInfo *info = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_GetGQInfo(state, &info));
    EXPECT_TRUE(info->enabled);
    EXPECT_STREQ("Default Zone", info->currentZone);
    EXPECT_EQ(POLICY_NETFILTER_LOGLEVEL_TERSE, info->logLevel);
    EXPECT_EQ(POLICY_GQ_CONDITIONAL_NONE, info->conditional);
    EXPECT_EQ(nullptr, info->latestVersionDate);
    Policy_FreeGQInfo(info);

    int32 seconds = 0;
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_GetNICSwitchDisconnectTime(state, &seconds));
    EXPECT_EQ(15, seconds);
}

}  // namespace
