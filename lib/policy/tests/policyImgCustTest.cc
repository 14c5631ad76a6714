#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "preference.h"
#include "hostinfo.h"
#include "policyImcSnapshot.h"
#include "policyImgCust.h"
#include "policyInt.h"
#include "policyVMFixture.h"
#include "snapshot.h"

using namespace policytest;

namespace {

const char kTranslateError[] =
    "Instance customization failed. Please contact your administrator or retry instance "
    "customization by powering on the KORU.";

// A guest request: type, major version, body.
std::vector<uint8> Request(uint32 type, std::vector<uint8> body = {}, uint32 major = 4)
{
    std::vector<uint8> out;
    for (uint32 v : {type, major, 1u}) {
        for (int i = 0; i < 4; i++) {
            out.push_back((uint8)(v >> (8 * i)));
        }
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void PutU32(std::vector<uint8> &v, size_t at, uint32 value)
{
    for (int i = 0; i < 4; i++) {
        v[at + i] = (uint8)(value >> (8 * i));
    }
}

// Type 0 or 5: step name, status, description; 272 bytes.
std::vector<uint8> StepReport(uint32 type, const std::string &step, uint32 status,
                              const std::string &description)
{
    std::vector<uint8> r = Request(type, std::vector<uint8>(260));
    memcpy(&r[12], step.data(), step.size());
    PutU32(r, 44, status);
    memcpy(&r[48], description.data(), description.size());
    return r;
}

std::vector<uint8> Resolve(const std::string &text)
{
    std::vector<uint8> body(4 + text.size());
    PutU32(body, 0, (uint32)text.size());
    memcpy(&body[4], text.data(), text.size());
    return Request(2, body);
}

std::vector<uint8> Utf16(const std::string &ascii, size_t units)
{
    std::vector<uint8> out(2 * units);
    for (size_t i = 0; i < ascii.size() && i < units; i++) {
        out[2 * i] = (uint8)ascii[i];
    }
    return out;
}

// The snapshot library as the tests see it: a list of snapshots and the calls made.
struct FakeSnapshots {
    struct Snap {
        int32 uid;
        std::string name, description;
    };
    std::vector<Snap> snaps;
    std::vector<std::string> calls;
    int nextUid = 40;
};
FakeSnapshots *fake = nullptr;

const PolicyImcSnapshotOps kFakeOps = {
    [](const char *, KeyLocatorState *, KeySafeUserRing *, const char *name,
       const char *description, int32 *uid) {
        *uid = fake->nextUid++;
        fake->snaps.push_back({*uid, name, description});
        fake->calls.push_back("create " + std::to_string(*uid));
        return 0;
    },
    [](const char *, KeyLocatorState *, int32 uid) {
        fake->calls.push_back("revert " + std::to_string(uid));
        return 0;
    },
    [](const char *, KeyLocatorState *, int32 uid) {
        fake->calls.push_back("delete " + std::to_string(uid));
        for (auto it = fake->snaps.begin(); it != fake->snaps.end(); ++it) {
            if (it->uid == uid) {
                fake->snaps.erase(it);
                return 0;
            }
        }
        return 4;
    },
    [](const char *, KeyLocatorState *, KeySafeUserRing *,
       void (*visit)(const PolicyImcSnapshotEntry *, void *), void *data) {
        for (const auto &s : fake->snaps) {
            PolicyImcSnapshotEntry e = {s.uid, s.name.c_str(), s.description.c_str()};
            visit(&e, data);
        }
        return 0;
    },
    [](int error) { return error == 0 ? "No error" : "snapshot failure"; },
    nullptr,
};

std::string hostUser = "jdoe";
char *TestHostUser()
{
    return strdup(hostUser.c_str());
}

class PolicyImgCustTest : public PolicyVMTest {
protected:
    void SetUp() override
    {
        PolicyVMTest::SetUp();
        MakeVM({{"header.support.mvmtid", "m-1"}});
        fake = &snapshots;
        PolicyImcSnapshots = &kFakeOps;
        PolicyImcHostUserQuery = TestHostUser;
        PolicyImcResetNextStep();
        Set("metadata/imgCustData/requiredFlag", "1");
    }
    void TearDown() override
    {
        PolicyImcSnapshots = &PolicyImcSnapshotLibrary;
        fake = nullptr;
        PolicyVMTest::TearDown();
    }

    struct Answer {
        PolicyError result;
        std::string reply;
        std::string message;
    };
    Answer Send(const std::vector<uint8> &request)
    {
        // An exact-size copy, so that a read past the request's end is caught.
        uint8 *bytes = (uint8 *)malloc(request.size() + 1);
        if (!request.empty()) {
            memcpy(bytes, request.data(), request.size());
        }
        void *reply = NULL;
        size_t replySize = 0;
        char *message = NULL;
        Answer a;
        a.result = Policy_ImcHandleGuestRequest(state, bytes, request.size(), vmPath.c_str(),
                                                NULL, &reply, &replySize, &message);
        free(bytes);
        a.reply.assign((const char *)reply, reply != NULL ? replySize : 0);
        a.message = message != NULL ? message : "";
        free(reply);
        free(message);
        return a;
    }
    uint32 NextStep()
    {
        Answer a = Send(Request(4));
        EXPECT_EQ(POLICY_ERROR_NONE, a.result);
        EXPECT_EQ(4u, a.reply.size());
        uint32 v = 0;
        memcpy(&v, a.reply.data(), std::min<size_t>(4, a.reply.size()));
        return v;
    }
    // The recorded steps: name -> status.
    std::map<std::string, int> Steps()
    {
        std::vector<std::string> elements;
        PolicyListEntries(state->ctx, "metadata/imgCustData/imgCustState/#/", &elements);
        std::map<std::string, int> out;
        for (const std::string &e : elements) {
            char *name = PolicyDudoGetString(state, "", (e + "name").c_str());
            out[name] = PolicyDudoGetInt(state, -100, (e + "status").c_str());
            free(name);
        }
        return out;
    }
    FakeSnapshots snapshots;
};

TEST_F(PolicyImgCustTest, OlderGuestConversationEndsWithTheSnapshotDeleted)
{
    snapshots.snaps.push_back({7, "KORU Instance Customization Snapshot 1",
                               "Taken automatically during KORU instance customization."});
    ASSERT_TRUE(Policy_ImcSetCustomizationItem(state, "imgCustFiles/#/", "a.inf|b.txt", 0));
    Set("metadata/imgCustData/domainJoinData/DJCredential/domainName", "corp.server.example");
    Set("metadata/imgCustData/domainJoinData/DJCredential/ouFullPath", "OU=Lab");

    EXPECT_EQ(2u, NextStep());
    EXPECT_EQ("20", Get("metadata/imgCustData/miniSetupPercentageDone"));
    EXPECT_EQ(POLICY_ERROR_NONE, Send(StepReport(0, "minisetup", 0, "ok")).result);
    Answer files = Send(Request(1));
    EXPECT_EQ("a.inf|b.txt|", files.reply);
    Answer resolved = Send(Resolve("PC-%random_digit(4)%"));
    ASSERT_EQ(POLICY_ERROR_NONE, resolved.result);
    EXPECT_TRUE(ombrix::test::FullMatch(resolved.reply, "PC-[0-9]{4}")) << resolved.reply;
    Answer join = Send(Request(6));
    ASSERT_EQ(POLICY_ERROR_NONE, join.result);
    ASSERT_EQ(6u + 1361u, join.reply.size());
    EXPECT_EQ(1, join.reply[12]);
    EXPECT_EQ("70", Get("metadata/imgCustData/miniSetupPercentageDone"));
    EXPECT_EQ(3u, NextStep());

    std::vector<uint8> body = Utf16("GUEST-7", 32);
    std::vector<uint8> mac = Utf16("00:50:56:01:02:03", 18);
    std::vector<uint8> owner = Utf16("Lab Owner", 9);
    body.insert(body.end(), mac.begin(), mac.end());
    body.insert(body.end(), owner.begin(), owner.end());
    EXPECT_EQ(POLICY_ERROR_NONE, Send(Request(3, body)).result);
    EXPECT_EQ("GUEST-7", Get("metadata/imgCustData/resolvedComputerName"));
    EXPECT_EQ("Lab Owner", Get("metadata/imgCustData/resolvedOwnerName"));

    Answer done = Send(StepReport(5, "finalization", 0, ""));
    EXPECT_EQ(POLICY_ERROR_SNAPSHOT_CONSOLIDATE, done.result);
    EXPECT_EQ(std::vector<std::string>{"delete 7"}, snapshots.calls);
    EXPECT_TRUE(snapshots.snaps.empty());
    EXPECT_EQ("0", Get("metadata/imgCustData/requiredFlag"));
    EXPECT_EQ("-1", Get("metadata/imgCustData/snapshotUID"));
    EXPECT_EQ("100", Get("metadata/imgCustData/miniSetupPercentageDone"));
    EXPECT_NE(std::string::npos, Get("metadata/imgCustData/miniSetupState").find("completed successfully"));
    EXPECT_EQ(0u, NextStep());
}

TEST_F(PolicyImgCustTest, NewerGuestConversationAsksForRebootWhenAReimageSnapshotIsDue)
{
    Set("metadata/imgCustData/vistaGuest", "1");
    Set("metadata/imgCustData/finalizationExe", "C:\\final.exe");
    Set("pkgSettings/revertToInstall", "1");
    ASSERT_TRUE(PolicyImcSetSnapshotUID(state, 12));
    snapshots.snaps.push_back({12, "any", "any"});

    EXPECT_EQ(6u, NextStep());
    EXPECT_EQ(2u, NextStep());
    EXPECT_EQ(0u, NextStep());
    EXPECT_EQ(4u, NextStep());
    Answer program = Send(Request(7));
    ASSERT_EQ(1025u, program.reply.size());
    EXPECT_STREQ("C:\\final.exe", program.reply.c_str());
    EXPECT_EQ(POLICY_ERROR_SNAPSHOT_CONSOLIDATE, Send(StepReport(5, "finalization", 0, "")).result);
    EXPECT_EQ(std::vector<std::string>{"delete 12"}, snapshots.calls);
    EXPECT_NE(std::string::npos, Get("metadata/imgCustData/miniSetupState").find("reboot"));
    EXPECT_EQ(1u, NextStep());
}

TEST_F(PolicyImgCustTest, NoCustomisationPendingRepliesZeroAndRefusesOtherRequests)
{
    Set("metadata/imgCustData/requiredFlag", "0");
    EXPECT_EQ(0u, NextStep());
    EXPECT_EQ(0u, NextStep());
    EXPECT_EQ("<unset>", Get("metadata/imgCustData/miniSetupPercentageDone"));
    Answer refused = Send(Request(1));
    EXPECT_EQ(POLICY_ERROR_SHUTDOWN_GUEST, refused.result);
    EXPECT_EQ(9, Steps()["unknown"]);
}

TEST_F(PolicyImgCustTest, FailuresEndWith25AndRecordTheReason)
{
    Answer failed = Send(StepReport(0, "domain_join", 1355, "join refused"));
    EXPECT_EQ(POLICY_ERROR_SHUTDOWN_GUEST, failed.result);
    EXPECT_EQ(kTranslateError, failed.message);
    EXPECT_EQ(1355, Steps()["domain_join"]);
    EXPECT_NE(std::string::npos,
              Get("metadata/imgCustData/miniSetupState").find("completed unsuccessfuly"));
    EXPECT_EQ(POLICY_ERROR_NONE, Send(StepReport(0, "domain_join", 4, "retry")).result);
    EXPECT_EQ(4, Steps()["domain_join"]);
    EXPECT_EQ(1u, Steps().count("domain_join"));
}

TEST_F(PolicyImgCustTest, MalformedRequestsEndWithReasonNineAndReadNothingPastTheirEnd)
{
    std::vector<uint8> header = Request(4);
    std::vector<uint8> loneSurrogate(104);
    loneSurrogate[0] = 0x00;
    loneSurrogate[1] = 0xd8;  // a high surrogate without its pair
    std::vector<uint8> lengthPastEnd = Resolve("abc");
    PutU32(lengthPastEnd, 12, 4);
    std::vector<uint8> hugeLength = Resolve("abcdef");
    PutU32(hugeLength, 12, 0xffffffffu);
    struct Case {
        const char *what;
        std::vector<uint8> request;
        const char *step;
    } cases[] = {
        {"empty", {}, "unknown"},
        {"eleven bytes", std::vector<uint8>(header.begin(), header.end() - 1), "unknown"},
        {"major version 3", Request(4, {}, 3), "unknown"},
        {"type 8", Request(8), "unknown"},
        {"type 0xffffffff", Request(0xffffffffu), "unknown"},
        {"step report short", Request(0, std::vector<uint8>(20, 'x')), "xxxxxxxxxxxxxxxxxxxx"},
        {"step report long", Request(0, std::vector<uint8>(261)), ""},
        {"file list with a body", Request(1, {0}), "resolving_placeholders"},
        {"resolve short", Request(2, {1, 0, 0, 0, 'a'}), "resolving_placeholders"},
        {"resolve length past the end", lengthPastEnd, "resolving_placeholders"},
        {"resolve length 4 GiB", hugeLength, "resolving_placeholders"},
        {"resolved info at 114", Request(3, std::vector<uint8>(102)), "finalization"},
        {"resolved info not UTF-16", Request(3, loneSurrogate), "finalization"},
        {"next step with a body", Request(4, {0, 0, 0, 0}), "resolving_placeholders"},
        {"final status short", Request(5, std::vector<uint8>(100)), "finalization"},
        {"domain join with a body", Request(6, {1}), "domain_join"},
        {"finalisation program with a body", Request(7, {1}), "domain_join"},
    };
    for (const Case &c : cases) {
        Dudo_Unset(ctx, (std::string(kBase) + "metadata/imgCustData/imgCustState").c_str());
        Answer a = Send(c.request);
        EXPECT_EQ(POLICY_ERROR_SHUTDOWN_GUEST, a.result) << c.what;
        EXPECT_EQ("", a.reply) << c.what;
        EXPECT_EQ(kTranslateError, a.message) << c.what;
        EXPECT_EQ(9, Steps()[c.step]) << c.what;
    }
}

TEST_F(PolicyImgCustTest, PlaceholdersAreReplacedInOneScan)
{
    Preference_Init();
    Preference_SetFromString("ethernet0.generatedAddress=00:50:56:aa:bb:cc", TRUE);
    Preference_SetFromString("ethernet2.generatedAddress=00:50:56:aa:bb:c2", TRUE);
    Set("metadata/imgCustData/adminPassword", "Secr3t");
    ASSERT_TRUE(Policy_ImcSetCustomizationItem(state, "Colour", "blue", 0));
    ASSERT_TRUE(Policy_ImcSetCustomizationItem(state, "colour", "green", 1));
    std::string host = Hostinfo_NameGet();
    host = host.substr(0, host.find('.'));
    struct Case {
        const char *text;
        std::string pattern;  // a regular expression of the reply
    } cases[] = {
        {"%host_name%%random_digit(3)%", host + "[0-9]{3}"},
        {"%random_digit(4)%host_name%", "[0-9]{4}host_name%"},
        {"%unknown% costs 100%", "%unknown% costs 100%"},
        {"%RANDOM_ALPHA(5)%-%random_alpha_digit(6)%", "[A-Z]{5}-[A-Z0-9]{6}"},
        {"%admin_password%", "Secr3t"},
        {"%dynValue(COLOUR)%", "green"},
        {"%mac_address%/%mac_address(2)%", "00:50:56:aa:bb:cc/00:50:56:aa:bb:c2"},
        {"%logon_user(3)%", "jdo"},
        {"%host_name", "%host_name"},
    };
    for (const Case &c : cases) {
        Answer a = Send(Resolve(c.text));
        ASSERT_EQ(POLICY_ERROR_NONE, a.result) << c.text;
        EXPECT_TRUE(ombrix::test::FullMatch(a.reply, c.pattern)) << c.text << " -> " << a.reply;
    }
    hostUser = "Admin";
    Answer random = Send(Resolve("%logon_user%"));
    hostUser = "jdoe";
    EXPECT_TRUE(ombrix::test::FullMatch(random.reply, "[A-Z0-9]{10}")) << random.reply;
}

TEST_F(PolicyImgCustTest, PlaceholderFailuresCarryTheResolverReason)
{
    struct Case {
        const char *text;
        int reason;
    } cases[] = {
        {"%random_digit%", 3},
        {"%random_digit(0)%", 3},
        {"%random_digit(5000)%", 3},
        {"%random_alpha(-4)%", 3},
        {"%dynValue()%", 3},
        {"%dynValue(missing)%", 7},
        {"%mac_address(x)%", 1},
        {"%dj_password%", 1},
    };
    for (const Case &c : cases) {
        Dudo_Unset(ctx, (std::string(kBase) + "metadata/imgCustData/imgCustState").c_str());
        Answer a = Send(Resolve(c.text));
        EXPECT_EQ(POLICY_ERROR_SHUTDOWN_GUEST, a.result) << c.text;
        EXPECT_EQ(c.reason, Steps()["resolving_placeholders"]) << c.text;
    }
}

class TimeZoneTest : public PolicyImgCustTest {
protected:
    void SetUp() override
    {
        PolicyImgCustTest::SetUp();
        const char *tz = getenv("TZ");
        saved = tz != NULL ? tz : "";
        hadTz = tz != NULL;
    }
    void TearDown() override
    {
        hadTz ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
        tzset();
        PolicyImgCustTest::TearDown();
    }
    std::string saved;
    bool hadTz = false;
};

TEST_F(TimeZoneTest, HostZonesMapThroughTheTableAndFourteenHoursEastHasNone)
{
    struct Case {
        const char *tz;
        const char *index;  // NULL: no entry, reason 5
        const char *name;
    } cases[] = {
        {"Asia/Kolkata", "185", "West Asia Standard Time"},
        {"UTC", "90", "GMT Standard Time"},
        {"UTC8", "4", "Pacific Standard Time"},
        {"UTC-9", "235", "Tokyo Standard Time"},
        {"UTC-12", "285", "Fiji Islands Standard Time"},
        {"Pacific/Kiritimati", NULL, NULL},
    };
    for (const Case &c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        Dudo_Unset(ctx, (std::string(kBase) + "metadata/imgCustData/imgCustState").c_str());
        Answer a = Send(Resolve("%host_timezone%|%vista_timezone%"));
        if (c.index == NULL) {
            EXPECT_EQ(POLICY_ERROR_SHUTDOWN_GUEST, a.result) << c.tz;
            EXPECT_EQ(5, Steps()["resolving_placeholders"]) << c.tz;
        } else {
            EXPECT_EQ(std::string(c.index) + "|" + c.name, a.reply) << c.tz;
        }
    }
    int index = -1;
    EXPECT_TRUE(Policy_ImcGetWindowsTimeZoneIndex(43200, &index));
    EXPECT_EQ(0, index);
    EXPECT_TRUE(Policy_ImcGetWindowsTimeZoneIndex(-1800, &index));
    EXPECT_EQ(90, index);
    EXPECT_FALSE(Policy_ImcGetWindowsTimeZoneIndex(-43201, &index));
}

TEST_F(PolicyImgCustTest, DomainJoinRecordPlacesEachFieldAtItsOffset)
{
    state->isServerManaged = 1;
    const std::string ou = "OU=Lab,DC=corp";
    Set("metadata/imgCustData/domainJoinData/DJCredential/domainName", "corp.server.example");
    Set("metadata/imgCustData/domainJoinData/DJCredential/ouFullPath", ou);
    Set("metadata/imgCustData/domainJoinData/DJCredential/username", std::string(40, 'u'));
    Set("metadata/imgCustData/domainJoinData/DJCredential/password", "pw");
    Set("metadata/imgCustData/domainJoinData/remoteDJCmdLine", "vpn --join");
    Answer a = Send(Request(6));
    ASSERT_EQ(POLICY_ERROR_NONE, a.result);
    ASSERT_EQ(ou.size() + 1361, a.reply.size());
    const char *r = a.reply.data();
    EXPECT_EQ(std::string(12, '\0'), a.reply.substr(0, 12));
    EXPECT_EQ(std::string("\2\0\0\0", 4), a.reply.substr(12, 4));
    EXPECT_STREQ("corp.server.example", r + 16);
    EXPECT_EQ(std::string(32, 'u'), std::string(r + 237));  // cut to its field
    EXPECT_STREQ("pw", r + 270);
    EXPECT_STREQ("vpn --join", r + 335);
    EXPECT_STREQ(ou.c_str(), r + 1360);

    Set("metadata/imgCustData/domainJoinData/DJCredential/password", "");
    Answer missing = Send(Request(6));
    EXPECT_EQ(POLICY_ERROR_SHUTDOWN_GUEST, missing.result);
    EXPECT_EQ(1, Steps()["domain_join"]);
}

TEST_F(PolicyImgCustTest, SnapshotIsTakenOnceAndRevertedToOnTheNextSetUp)
{
    char *message = NULL;
    Set("metadata/imgCustData/requiredFlag", "0");
    EXPECT_EQ(0, PolicyImcManageSnapshot(state, vmPath.c_str(), NULL, &message));
    EXPECT_TRUE(snapshots.calls.empty());
    Set("metadata/imgCustData/requiredFlag", "1");
    EXPECT_EQ(0, PolicyImcManageSnapshot(state, vmPath.c_str(), NULL, &message));
    EXPECT_EQ("40", Get("metadata/imgCustData/snapshotUID"));
    Set("metadata/imgCustData/requiredFlag", "0");
    EXPECT_EQ(0, PolicyImcManageSnapshot(state, vmPath.c_str(), NULL, &message));
    EXPECT_EQ((std::vector<std::string>{"create 40", "revert 40"}), snapshots.calls);
    EXPECT_EQ("1", Get("metadata/imgCustData/requiredFlag"));
    EXPECT_EQ(nullptr, message);
}

// With the snapshot library itself: the snapshot is taken on the VM's files, found again by
// its name when its id is lost, and reverted to; an unknown one fails with the library's text.
TEST_F(PolicyImgCustTest, TheSnapshotLibraryTakesFindsAndRevertsTheSnapshot)
{
    PolicyImcSnapshots = &PolicyImcSnapshotLibrary;
    Snapshot_Init(FALSE);
    WriteDictionary(vmPath, {{"policy.vm.managedVM", "TRUE"}, {"config.version", "8"}}, NULL);
    char *message = NULL;
    Set("metadata/imgCustData/snapshotUID", "-1");
    EXPECT_EQ(0, PolicyImcManageSnapshot(state, vmPath.c_str(), NULL, &message))
        << (message != NULL ? message : "");
    EXPECT_EQ("1", Get("metadata/imgCustData/snapshotUID"));

    Set("metadata/imgCustData/snapshotUID", "-1");
    int32 uid = -1;
    EXPECT_TRUE(PolicyImcGetSnapshotUID(state, vmPath.c_str(), NULL, &uid));
    EXPECT_EQ(1, uid);

    Set("metadata/imgCustData/snapshotUID", "1");
    Set("metadata/imgCustData/requiredFlag", "0");
    EXPECT_EQ(0, PolicyImcManageSnapshot(state, vmPath.c_str(), NULL, &message))
        << (message != NULL ? message : "");
    EXPECT_EQ("1", Get("metadata/imgCustData/requiredFlag"));

    Set("metadata/imgCustData/snapshotUID", "7");
    EXPECT_EQ(1, PolicyImcManageSnapshot(state, vmPath.c_str(), NULL, &message));
    ASSERT_NE(nullptr, message);
    EXPECT_NE(std::string::npos, std::string(message).find("A needed file was not found"))
        << message;
    free(message);
    Snapshot_Exit();
}

TEST_F(PolicyImgCustTest, CustomisationItemsGoToTheirNodes)
{
    EXPECT_TRUE(Policy_ImcSetCustomizationItem(state, "dj_username", "joiner", 0));
    EXPECT_TRUE(Policy_ImcSetCustomizationItem(state, "admin_password", "pw", 1));
    EXPECT_TRUE(Policy_ImcSetCustomizationItem(state, "Token", "t1", 1));
    EXPECT_FALSE(Policy_ImcSetCustomizationItem(state, "Token", "t2", 2));
    EXPECT_EQ("joiner", Get("metadata/imgCustData/domainJoinData/DJCredential/username"));
    EXPECT_EQ("pw", Get("metadata/imgCustData/adminPassword"));
    ASSERT_TRUE(Policy_ImcSetCustomizationItem(state, "imgCustFiles/#/", "one|two", 0));
    ASSERT_TRUE(Policy_ImcSetCustomizationItem(state, "imgCustFiles/#/", "three", 0));
    EXPECT_EQ("three|", Send(Request(1)).reply);
    EXPECT_EQ("t1", Send(Resolve("%dynValue(token)%")).reply);
}

}  // namespace
