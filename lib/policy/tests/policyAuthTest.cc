#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "logCapture.h"
#include "policyAuth.h"
#include "policyVMFixture.h"

using namespace policytest;
using ombrix::test::LogCapture;
using ombrix::test::TakeString;

namespace {

TEST(PolicyAuthTypes, TextsReadWithoutCaseAndUnknownNeverReadsAsNone)
{
    struct {
        const char *text;
        PolicyAuthenticationType type;
    } cases[] = {
        {NULL, POLICY_AUTHENTICATION_NONE},
        {"", POLICY_AUTHENTICATION_NONE},
        {"NONE", POLICY_AUTHENTICATION_NONE},
        {"script", POLICY_AUTHENTICATION_SCRIPT},
        {"PASSWORD", POLICY_AUTHENTICATION_PASSWORD},
        {"token", POLICY_AUTHENTICATION_PASSWORD},
        {"TokenList", POLICY_AUTHENTICATION_PASSWORD},
        {"Ad", POLICY_AUTHENTICATION_SERVER_AD},
        {"nothing", POLICY_AUTHENTICATION_INVALID},
        {" none", POLICY_AUTHENTICATION_INVALID},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.type, PolicyAuthTypeFromString(c.text)) << (c.text ? c.text : "NULL");
    }
    EXPECT_STREQ("ad", PolicyAuthTypeToString(POLICY_AUTHENTICATION_SERVER_AD));
    EXPECT_EQ(nullptr, PolicyAuthTypeToString(POLICY_AUTHENTICATION_INVALID));
    const char *server[] = {"none", "ad", "password", "script"};
    for (int code = 0; code < 4; code++) {
        EXPECT_STREQ(server[code], PolicyServerAuthTypeToString(code));
    }
    EXPECT_EQ(nullptr, PolicyServerAuthTypeToString(4));
}

TEST(PolicyAuthInfo, RecordsCopyTheirTextsAndCloneByKind)
{
    PolicyAuthInfo *user = PolicyAuthInfo_CreateDirectoryUser("ann", NULL, "corp");
    EXPECT_STREQ("", user->text2);
    PolicyAuthInfo *copy = PolicyAuthInfo_Clone(user);
    EXPECT_EQ(POLICY_AUTHENTICATION_SERVER_AD, copy->kind);
    EXPECT_STREQ("ann", copy->text1);
    EXPECT_NE(user->text1, copy->text1);
    EXPECT_STREQ("corp", copy->text3);
    PolicyAuthInfo *none = PolicyAuthInfo_Create(POLICY_AUTHENTICATION_SCRIPT);
    PolicyAuthInfo *noneCopy = PolicyAuthInfo_Clone(none);
    EXPECT_EQ(nullptr, noneCopy->text1);
    EXPECT_EQ(nullptr, PolicyAuthInfo_Clone(NULL));
    for (PolicyAuthInfo *info : {user, copy, none, noneCopy, (PolicyAuthInfo *)NULL}) {
        PolicyAuthInfo_Free(info);
    }
}

TEST(PolicyLists, SplitAtEveryComma)
{
    struct {
        const char *text;
        std::vector<std::string> fields;
    } cases[] = {
        {NULL, {}}, {"", {}}, {"a", {"a"}}, {"a,b,c", {"a", "b", "c"}}, {",x,", {"", "x", ""}},
    };
    for (const auto &c : cases) {
        int count = -1;
        char **list = PolicySplitList(c.text, &count);
        ASSERT_EQ((int)c.fields.size(), count);
        EXPECT_EQ(c.fields.empty(), list == NULL);
        for (int i = 0; i < count; i++) {
            EXPECT_EQ(c.fields[i], list[i]);
            free(list[i]);
        }
        free(list);
    }
}

TEST(PolicyDurations, LargestWholeUnitAndSecondsRoundUpToMinutes)
{
    struct {
        int32 seconds;
        const char *text;  // NULL: none
    } cases[] = {
        {0, NULL},           {-5, NULL},         {1, "1 second(s)"},      {59, "59 second(s)"},
        {60, "1 minute(s)"}, {61, "2 minute(s)"}, {3600, "1 hour(s)"},    {3601, "1 hour(s)"},
        {86400, "1 day(s)"}, {200000, "2 day(s)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text != NULL ? c.text : "(null)", TakeString(Policy_FormatSeconds(c.seconds)))
            << c.seconds;
    }
}

class PolicyAuthTest : public PolicyVMTest {
protected:
    void SetUp() override
    {
        PolicyVMTest::SetUp();
        MakeVM({{"pkgSettings.pkgCrypto", "encrypted"}, {"pkgSettings.runtimeCrypto", "encrypted"}});
        // The password rules and the lockout live below the configured type's choice.
        Set("policySet/authentication/auth", "password");
    }
    void SetLockout(bool enabled, int threshold, int duration)
    {
        const std::string base = "policySet/authentication/auth/password/lockout/";
        Set(base + "enabled", enabled ? "1" : "0");
        Set(base + "threshold", std::to_string(threshold));
        Set(base + "duration", std::to_string(duration));
    }
    struct Outcome {
        PolicyError err;
        bool locked;
        int32 threshold;
        std::string duration;
    };
    Outcome WrongPassword()
    {
        Outcome out{};
        Bool locked = FALSE;
        char *duration = NULL;
        out.err = PolicyAuthenticationUpdateLockout(state, FALSE, &out.threshold, &duration, &locked);
        out.locked = locked;
        out.duration = TakeString(duration);
        return out;
    }
    std::string OnDisk(const std::string &key) { return PolicyOnDisk().entries[key]; }
};

TEST_F(PolicyAuthTest, ConfiguredCurrentAndEffectiveTypes)
{
    EXPECT_EQ(POLICY_AUTHENTICATION_NONE, Policy_GetCurrentAuthType(state));
    Set("metadata/currentAuthentication/auth", "script");
    EXPECT_EQ(POLICY_AUTHENTICATION_PASSWORD, Policy_GetAuthTypes(state));
    EXPECT_EQ(POLICY_AUTHENTICATION_SCRIPT, Policy_GetCurrentAuthType(state));
    EXPECT_TRUE(PolicyAuthenticationSwitchedToPassword(state));

    Set("metadata/currentAuthentication/auth", "password");
    EXPECT_FALSE(PolicyAuthenticationSwitchedToPassword(state));
    Set("metadata/needsPolicyUpdate", "1");
    EXPECT_EQ(POLICY_AUTHENTICATION_PASSWORD, Policy_GetEffectiveAuthType(state));
    state->isServerManaged = TRUE;
    EXPECT_EQ(POLICY_AUTHENTICATION_NONE, Policy_GetEffectiveAuthType(state));
    Set("metadata/currentAuthentication/auth", "script");
    EXPECT_EQ(POLICY_AUTHENTICATION_SCRIPT, Policy_GetEffectiveAuthType(state));

    struct {
        PolicyAuthenticationType type;
        bool local;
        bool server;
    } support[] = {
        {POLICY_AUTHENTICATION_NONE, true, true},
        {POLICY_AUTHENTICATION_PASSWORD, true, true},
        {POLICY_AUTHENTICATION_SERVER_AD, false, true},
        {POLICY_AUTHENTICATION_SCRIPT, false, false},
        {POLICY_AUTHENTICATION_INVALID, false, false},
    };
    for (const auto &c : support) {
        state->isServerManaged = FALSE;
        EXPECT_EQ(c.local, Policy_IsAuthTypeSupported(state, c.type)) << c.type;
        state->isServerManaged = TRUE;
        EXPECT_EQ(c.server, Policy_IsAuthTypeSupported(state, c.type)) << c.type;
    }
    LogCapture log;
    PolicyAuthenticationType type;
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, PolicyGetCurrentAuthType(NULL, &type));
}

// A kind the engine does not know, in the policy file or written into the tree, never reads
// as "none": it reads as invalid, so the VM stays locked.
TEST_F(PolicyAuthTest, AnUnknownKindNeverReadsAsNone)
{
    for (const char *key :
         {"policySet.authentication.auth", "metadata.currentAuthentication.auth"}) {
        KeySafeUserRing *ring = Ring();
        WriteDictionary(policyPath,
                        {{"pkgSettings.pkgCrypto", "encrypted"},
                         {"pkgSettings.runtimeCrypto", "encrypted"},
                         {key, "kerberos"}},
                        ring);
        LogCapture log;
        EXPECT_EQ(POLICY_ERROR_INVALID_DATA,
                  Policy_ReadPolicyFile(state, policyPath.c_str(), NULL, ring))
            << key;
        EXPECT_TRUE(
            log.contains("unknown authentication kind \"kerberos\" for " + std::string(key)))
            << log.text();
        KeySafeUserRing_Destroy(ring);
    }
    // The tree takes no such kind either.
    LogCapture log;
    EXPECT_GT(0, Dudo_Set(ctx, (std::string(kBase) + "metadata/currentAuthentication/auth").c_str(),
                          "kerberos"));
    EXPECT_NE("kerberos", Get("metadata/currentAuthentication/auth"));
}

TEST_F(PolicyAuthTest, PasswordMayChangeOnlyForPasswordsAndCapableServers)
{
    Set("metadata/currentAuthentication/auth", "password");
    EXPECT_TRUE(Policy_CanChangePassword(state));
    Set("metadata/currentAuthentication/auth", "script");
    EXPECT_FALSE(Policy_CanChangePassword(state));
    Set("metadata/needsPolicyUpdate", "1");
    Set("policySet/authentication/auth", "password");
    EXPECT_TRUE(Policy_CanChangePassword(state));
    state->isServerManaged = TRUE;
    Set("policySet/updateFrequency", "-1");
    EXPECT_FALSE(Policy_CanChangePassword(state));
    Set("metadata/needsPolicyUpdate", "0");
    Set("policySet/updateFrequency", "10");
    Set("metadata/currentAuthentication/auth", "ad");
    EXPECT_FALSE(Policy_CanChangePassword(state)) << "no session";
    LogCapture log;
    EXPECT_FALSE(Policy_CanChangePassword(NULL));
}

TEST_F(PolicyAuthTest, RefusalMessagesByKind)
{
    struct {
        PolicyAuthenticationType kind;
        const char *start;
    } cases[] = {
        {POLICY_AUTHENTICATION_SCRIPT, "Access to this KORU was denied"},
        {POLICY_AUTHENTICATION_PASSWORD, "The password that you entered is invalid."},
        {POLICY_AUTHENTICATION_SERVER_AD, "The authentication credentials"},
        {POLICY_AUTHENTICATION_NONE, "An internal error occured"},
        {POLICY_AUTHENTICATION_INVALID, "An internal error occured"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(0u, TakeString(PolicyAuthFailureMessage(c.kind)).find(c.start)) << c.kind;
    }
}

TEST_F(PolicyAuthTest, WeakPasswordMessageListsEveryRuleOfThePolicy)
{
    const std::string rules = "policySet/authentication/auth/password/passwordPolicy/";
    struct {
        const char *locale;
        const char *password;
        bool accepted;
    } cases[] = {
        {"C", "Abcdef1!", true},   {"C", "abcdef1!", false},  {"C", "ABCDEF1!", false},
        {"C", "Abcdefg!", false},  {"C", "Abcdefg1", false},  {"C", "Ab1!", false},
        {"C", "\xc3\x89" "bcdef1!", false},
        {"en_US.UTF-8", "Abcdef1!", true},
    };
    Set(rules + "complexity", "1");
    Set(rules + "minLength", "8");
    for (const char *rule : {"requireUpperAZ", "requireLoweraz", "require09", "requireSymbols"}) {
        Set(rules + rule, "1");
    }
    const char *expected =
        "Your new password does not meet your KORU's strength requirements:  An upper case "
        "letter (A-Z) must be specified. A lower case letter (a-z) must be specified. A digit "
        "(0-9) must be specified. A symbol or a punctuation mark must be specified. Your "
        "password must be at least 8 characters long.";
    std::string oldLocale = setlocale(LC_CTYPE, NULL);
    for (const auto &c : cases) {
        if (setlocale(LC_CTYPE, c.locale) == NULL) {
            continue;
        }
        PolicyAuthInfo *info = PolicyAuthInfo_CreatePassword(c.password);
        char *message = NULL;
        LogCapture log;
        PolicyError err = Policy_CheckPasswordStrength(state, info, &message);
        EXPECT_EQ(c.accepted ? POLICY_ERROR_NONE : POLICY_ERROR_REENTER_AUTH, err) << c.password;
        EXPECT_EQ(c.accepted ? "(null)" : expected, TakeString(message)) << c.password;
        PolicyAuthInfo_Free(info);
    }
    setlocale(LC_CTYPE, oldLocale.c_str());

    // Only the rules the policy sets are named; complexity off accepts anything.
    Set(rules + "requireUpperAZ", "0");
    Set(rules + "requireSymbols", "0");
    Set(rules + "minLength", "0");
    PolicyAuthInfo *user = PolicyAuthInfo_CreateDirectoryUser("ann", "abc", "corp");
    char *message = NULL;
    EXPECT_EQ(POLICY_ERROR_REENTER_AUTH, Policy_CheckPasswordStrength(state, user, &message));
    EXPECT_EQ("Your new password does not meet your KORU's strength requirements:  A lower case "
              "letter (a-z) must be specified. A digit (0-9) must be specified.",
              TakeString(message));
    message = NULL;
    Set(rules + "complexity", "0");
    Set(rules + "minLength", "8");
    PolicyAuthInfo *shortOne = PolicyAuthInfo_CreatePassword("x");
    EXPECT_EQ(POLICY_ERROR_NONE, Policy_CheckPasswordStrength(state, shortOne, &message));
    EXPECT_EQ(nullptr, message);
    PolicyAuthInfo_Free(user);
    PolicyAuthInfo_Free(shortOne);
}

TEST_F(PolicyAuthTest, LockoutCountsToTheThresholdAndResetsTheCounter)
{
    struct {
        int threshold;
        int wrongBeforeLock;  // attempts that only count
    } cases[] = {{3, 2}, {1, 0}, {0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE("threshold " + std::to_string(c.threshold));
        SetLockout(true, c.threshold, 300);
        ASSERT_EQ(POLICY_ERROR_NONE,
                  PolicyAuthenticationUpdateLockout(state, TRUE, NULL, NULL, NULL));
        for (int i = 1; i <= c.wrongBeforeLock; i++) {
            Outcome out = WrongPassword();
            ASSERT_EQ(POLICY_ERROR_NONE, out.err);
            EXPECT_FALSE(out.locked);
            EXPECT_EQ(std::to_string(i), OnDisk("metadata.authLockout.wrongAttempts"));
        }
        Outcome out = WrongPassword();
        ASSERT_EQ(POLICY_ERROR_NONE, out.err);
        EXPECT_TRUE(out.locked);
        EXPECT_EQ(c.threshold, out.threshold);
        EXPECT_EQ("5 minute(s)", out.duration);
        EXPECT_EQ("1", OnDisk("metadata.authLockout.blocked"));
        EXPECT_EQ("0", Get("metadata/authLockout/wrongAttempts"));

        Bool locked = FALSE;
        int32 threshold = -1;
        char *remaining = NULL;
        ASSERT_EQ(POLICY_ERROR_NONE,
                  Policy_CheckAuthenticationLockout(state, &threshold, &remaining, &locked));
        EXPECT_TRUE(locked);
        EXPECT_EQ(c.threshold, threshold);
        EXPECT_EQ("5 minute(s)", TakeString(remaining));
    }
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyAuthenticationUpdateLockout(state, TRUE, NULL, NULL, NULL));
    EXPECT_EQ("0", OnDisk("metadata.authLockout.blocked"));
    Bool locked = TRUE;
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_CheckAuthenticationLockout(state, NULL, NULL, &locked));
    EXPECT_FALSE(locked);
}

TEST_F(PolicyAuthTest, DisabledLockoutChangesNothing)
{
    SetLockout(false, 1, 300);
    Set("metadata/authLockout/wrongAttempts", "2");
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_SavePolicyFile(state));
    std::string before = ombrix::test::ReadFile(policyPath);
    Outcome out = WrongPassword();
    EXPECT_EQ(POLICY_ERROR_NONE, out.err);
    EXPECT_FALSE(out.locked);
    EXPECT_EQ(before, ombrix::test::ReadFile(policyPath));
    EXPECT_EQ("2", Get("metadata/authLockout/wrongAttempts"));

    // Blocked state under a disabled policy is not a lock.
    Set("metadata/authLockout/blocked", "1");
    Set("metadata/authLockout/lockoutTime", std::to_string(PolicyGetCurrentTime()));
    Bool locked = TRUE;
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_CheckAuthenticationLockout(state, NULL, NULL, &locked));
    EXPECT_FALSE(locked);
}

TEST_F(PolicyAuthTest, LapsedLockIsOpenButStaysBlockedUntilASuccess)
{
    SetLockout(true, 3, 60);
    Set("metadata/authLockout/blocked", "1");
    Set("metadata/authLockout/lockoutTime", std::to_string(PolicyGetCurrentTime() - 61));
    Bool locked = TRUE;
    char *remaining = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_CheckAuthenticationLockout(state, NULL, &remaining, &locked));
    EXPECT_FALSE(locked);
    EXPECT_EQ(nullptr, remaining);
    EXPECT_EQ("1", Get("metadata/authLockout/blocked"));

    Set("metadata/authLockout/lockoutTime", std::to_string(PolicyGetCurrentTime() - 10));
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_CheckAuthenticationLockout(state, NULL, &remaining, &locked));
    EXPECT_TRUE(locked);
    std::string text = TakeString(remaining);
    EXPECT_TRUE(text == "50 second(s)" || text == "49 second(s)") << text;
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Policy_CheckAuthenticationLockout(state, NULL, NULL, NULL));
}

}  // namespace
