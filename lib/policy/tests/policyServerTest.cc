#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "koruscLib.h"
#include "logCapture.h"
#include "netTestSupport.h"
#include "policyImgCust.h"
#include "policyServer.h"
#include "policyServerFixture.h"
#include "preference.h"

using namespace policytest;
using ombrix::test::LogCapture;

namespace {

TEST_F(PolicyServerTest, ClientCodesMapToResultsMessagesAndTheConnectionFlag)
{
    struct Case {
        KoruScError code;
        bool offline;
        uint32 flags;
        PolicyError result;
        const char *connected;
        const char *message;  // a part of it ("": the client's text); NULL: none
    } cases[] = {
        {KORUSC_OK, false, 0, POLICY_ERROR_NONE, "1", NULL},
        {KORUSC_FAILED_TO_CONNECT, true, 0, POLICY_ERROR_NONE, "0", NULL},
        {KORUSC_FAILED_TO_CONNECT, false, 0, POLICY_ERROR_SERVER_UNAVAILABLE, "0",
         "unable to contact its KORU Management Server"},
        {KORUSC_INTERNAL, true, 0, POLICY_ERROR_KORUSCLIB_FAILURE, "1", ""},
        {KORUSC_UNSUPPORTED_PROTOCOL, false, 0, POLICY_ERROR_KORUSCLIB_FAILURE, "0",
         "is incompatible with this version of"},
        {KORUSC_INVALID_SESSION, false, 0, POLICY_ERROR_INVALID_SESSION, "0", ""},
        {KORUSC_AUTHENTICATION_FAILED, true, 0, POLICY_ERROR_REENTER_AUTH, "1",
         "credentials that you entered are invalid"},
        {KORUSC_PASSWORD_EXPIRED, false, 0, POLICY_ERROR_MUST_CHANGE_PASSWORD, "1",
         "Your password is expired"},
        {KORUSC_INSTANCE_CANNOT_RUN, false, 1, POLICY_ERROR_INSTANCE_REVOKED, "1",
         "has been revoked"},
        {KORUSC_INSTANCE_CANNOT_RUN, false, 0x10000, POLICY_ERROR_NONE, "1", ""},
        {KORUSC_CERT_HASH_CHECK_FAILED, true, 0, POLICY_ERROR_CERTIFICATE_FAILURE, "1",
         "appears to have been tampered with"},
        {KORUSC_CERT_DID_NOT_VERIFY, true, 0, POLICY_ERROR_NONE, "0", NULL},
        {KORUSC_MAC_POOL_EXHAUSTED, false, 0, POLICY_ERROR_KORUSCLIB_FAILURE, "1",
         "MAC pool for this KORU has been exhausted"},
    };
    for (const Case &c : cases) {
        char *message = NULL;
        EXPECT_EQ(c.result, PolicyHandleKoruScError(state, c.code, c.offline, c.flags, &message))
            << c.code;
        EXPECT_EQ(c.connected, Get("metadata/serverConnected")) << c.code;
        if (c.message == NULL) {
            EXPECT_EQ(nullptr, message) << c.code;
        } else {
            ASSERT_NE(nullptr, message) << c.code;
            EXPECT_NE(nullptr, strstr(message, c.message)) << message;
        }
        free(message);
    }
    EXPECT_TRUE(PolicyDudoGetBool(state, FALSE, "../../policyEffect/needsPWChange/"));
}

TEST_F(PolicyServerTest, StartSessionOpensAndCachesItsImportString)
{
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyServerStartSession(state, NULL));
    ASSERT_NE(nullptr, state->session);
    EXPECT_NE("<unset>", Get("metadata/session"));
    EXPECT_NE("", Get("metadata/session"));
    EXPECT_EQ("1", Get("metadata/serverConnected"));
    EXPECT_EQ(std::vector<std::string>{"SessionOpen"}, Methods());
    EXPECT_EQ(POLICY_ERROR_NONE, PolicyServerDestroySession(state));
    EXPECT_EQ(nullptr, state->session);
}

TEST_F(PolicyServerTest, AnUnreachableServerFallsBackToTheCachedSession)
{
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyServerStartSession(state, NULL));
    std::string cached = Get("metadata/session");
    PolicyServerDestroySession(state);

    ombrix::test::RefusingPort closed;
    Set("header/policyServer/port", std::to_string(closed.port()));
    char *message = NULL;
    EXPECT_EQ(POLICY_ERROR_NONE, PolicyServerStartSession(state, &message));
    EXPECT_EQ(nullptr, message);
    ASSERT_NE(nullptr, state->session);
    EXPECT_EQ("0", Get("metadata/serverConnected"));
    EXPECT_EQ(cached, Get("metadata/session"));

    PolicyServerDestroySession(state);
    Set("metadata/session", "");
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_KORUSCLIB_FAILURE, PolicyServerStartSession(state, NULL));
    EXPECT_TRUE(log.contains("PolicyServerStartSession: failed to retrieve cached session string."));
}

TEST_F(PolicyServerTest, RefreshReplacesThePolicySetAndReportsTheHost)
{
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyServerStartSession(state, NULL));
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyServerRefreshPolicies(state));
    EXPECT_EQ("7", Get("policySet/version"));
    EXPECT_EQ("60", Get("policySet/updateFrequency"));
    EXPECT_EQ("password", Get("policySet/authentication/auth"));
    EXPECT_TRUE(PolicyDudoGetBool(state, FALSE, "../../policyEffect/passwordReset/"));
    EXPECT_EQ("0", Get("metadata/revoked"));
    EXPECT_EQ((std::vector<std::string>{"SessionOpen", "PolicyRetrieve", "InstanceInfo",
                                        "InstanceGetState", "InstanceVerify",
                                        "InstanceSetHostInfo"}),
              Methods());
    EXPECT_EQ(1, Dudo_NotInTransaction(state->ctx));
}

TEST_F(PolicyServerTest, ARefreshCutOffMidwayLeavesThePolicySetAsItWas)
{
    Preference_Init();
    Preference_SetFromString("korusc.timeoutSec=2", TRUE);
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyServerStartSession(state, NULL));
    // The server answers the policy set, then stops answering.
    for (const char *mode : {"close", "stall"}) {
        std::string control;
        for (const char *method : {"InstanceInfo", "InstanceGetState", "InstanceVerify",
                                   "InstanceSetHostInfo", "InstanceSetGuestInfo"}) {
            control += std::string(method) + " " + mode + "\n";
        }
        server->Control(control);
        EXPECT_EQ(POLICY_ERROR_NONE, PolicyServerRefreshPolicies(state)) << mode;
        EXPECT_TRUE(Sent("PolicyRetrieve", "p-1")) << mode;
        EXPECT_EQ("3", Get("policySet/version")) << mode;
        EXPECT_EQ("<unset>", Get("policySet/authentication/auth")) << mode;
        EXPECT_EQ("0", Get("metadata/serverConnected")) << mode;
        EXPECT_EQ(1, Dudo_NotInTransaction(state->ctx)) << mode;
    }
    Preference_SetFromString("korusc.timeoutSec=60", TRUE);
}

TEST_F(PolicyServerTest, NoRefreshWithoutAnUpdateInterval)
{
    for (const char *interval : {"0", "-1"}) {
        Set("policySet/updateFrequency", interval);
        EXPECT_EQ(POLICY_ERROR_NONE, PolicyServerRefreshPolicies(state)) << interval;
        EXPECT_TRUE(Methods().empty()) << interval;
        EXPECT_EQ(1, Dudo_NotInTransaction(state->ctx)) << interval;
    }
}

TEST_F(PolicyServerTest, AVerificationRefusedWithoutAPasswordSwitchIsAFailedRefresh)
{
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyServerStartSession(state, NULL));
    server->Control("InstanceVerify status 10\n");
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_REENTER_AUTH, PolicyServerRefreshPolicies(state));
    EXPECT_TRUE(log.contains("inconsistent verification answer"));
    EXPECT_EQ("3", Get("policySet/version"));
}

TEST_F(PolicyServerTest, BadServerAnswersMapToTheirResults)
{
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyServerStartSession(state, NULL));
    struct Case {
        const char *control;
        PolicyError result;
    } cases[] = {
        {"PolicyRetrieve status 19\n", POLICY_ERROR_KORUSCLIB_FAILURE},
        {"PolicyRetrieve nostatus\n", POLICY_ERROR_KORUSCLIB_FAILURE},
        {"PolicyRetrieve garbage\n", POLICY_ERROR_NONE},  // unreachable: offline
        {"PolicyRetrieve drop authType\n", POLICY_ERROR_KORUSCLIB_FAILURE},
        {"InstanceInfo status 21\n", POLICY_ERROR_KORUSCLIB_FAILURE},
    };
    for (const Case &c : cases) {
        server->Control(c.control);
        char *message = NULL;
        EXPECT_EQ(c.result, PolicyServerGetAllPolicies(state, &message)) << c.control;
        EXPECT_EQ("3", Get("policySet/version")) << c.control;
        EXPECT_EQ(c.result != POLICY_ERROR_NONE, message != NULL) << c.control;
        free(message);
    }
}

TEST_F(PolicyServerTest, MacAddressesComeFromThePoolAndNoPoolIsNoError)
{
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyServerStartSession(state, NULL));
    char *mac = NULL, *message = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyServerGetMACAddressFromPool(state, &mac, &message));
    EXPECT_STREQ("00:50:56:00:00:10", mac);
    free(mac);
    EXPECT_EQ(POLICY_ERROR_KORUSCLIB_FAILURE,
              PolicyServerGetMACAddressFromPool(state, &mac, &message));
    ASSERT_NE(nullptr, message);
    EXPECT_NE(nullptr, strstr(message, "error setting up this KORU's MAC address: The MAC pool"));
    free(message);
    message = NULL;

    Set("metadata/instanceid", "i-2");
    EXPECT_EQ(POLICY_ERROR_NONE, PolicyServerGetMACAddressFromPool(state, &mac, &message));
    EXPECT_EQ(nullptr, mac);
    EXPECT_EQ(nullptr, message);
}

TEST_F(PolicyServerTest, AGuestAtZeroAddressIsReportedWithTheLastAddress)
{
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyServerStartSession(state, NULL));
    Set("metadata/reportedGuestIp", "192.0.2.5");
    Set("metadata/reportedName", "guest-old");
    ASSERT_GE(Dudo_Set(ctx, "/vm/#1/guest/guestInfo/config/ip", "0.0.0.0"), 0);
    ASSERT_GE(Dudo_Set(ctx, "/vm/#1/guest/guestInfo/config/dnsName", "guest-new"), 0);
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_ServerRefreshGuestInfo(state));
    EXPECT_TRUE(Sent("InstanceSetGuestInfo", "192.0.2.5"));
    EXPECT_TRUE(Sent("InstanceSetGuestInfo", "guest-new"));
    EXPECT_EQ("guest-new", Get("metadata/reportedName"));
    EXPECT_EQ("192.0.2.5", Get("metadata/reportedGuestIp"));

    ASSERT_GE(Dudo_Set(ctx, "/vm/#1/guest/guestInfo/config/ip", "192.0.2.5"), 0);
    size_t before = Methods().size();
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_ServerRefreshGuestInfo(state));
    EXPECT_EQ(before, Methods().size()) << "nothing changed, nothing sent";
}

TEST_F(PolicyServerTest, AFailedCustomisationIsPostedToTheServer)
{
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyServerStartSession(state, NULL));
    Set("metadata/imgCustData/requiredFlag", "1");
    std::vector<uint8> request(272);
    request[4] = 4;
    memcpy(&request[12], "domain_join", 11);
    request[44] = 5;
    memcpy(&request[48], "join refused", 12);
    void *reply = NULL;
    size_t replySize = 0;
    char *message = NULL;
    EXPECT_EQ(POLICY_ERROR_SHUTDOWN_GUEST,
              Policy_ImcHandleGuestRequest(state, request.data(), request.size(), vmPath.c_str(),
                                           NULL, &reply, &replySize, &message));
    free(message);
    EXPECT_TRUE(Sent("InstanceSetGuestInfo", "join refused"));
    EXPECT_TRUE(Sent("InstanceSetGuestInfo", "<i4>2</i4>") ||
                Sent("InstanceSetGuestInfo", "<int>2</int>"));
}

}  // namespace
