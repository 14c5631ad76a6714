/*
 * Drives the KoruSc_ calls through a real HTTP connection to a server process and checks both
 * sides: the codes and records the caller receives, and the request XML the server recorded. The
 * test fixture starts a fresh server with the same data for each test and opens a pinned TLS
 * session to it, so changes made by one test do not reach another. Within a test the steps build
 * on each other, as later calls read what earlier ones stored. Control lines make the server
 * damage chosen replies, which shows what is left in the output arguments after a failure.
 * Returned records go back through their matching KoruSc_Free function, single strings through
 * free().
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "koruServerFixture.h"
#include "koruscCalls.h"
#include "koruscLib.h"
#include "logCapture.h"

namespace {

using korutest::KoruServer;
using korutest::MakeCertificate;
using korutest::Sha1Of;
using ombrix::test::CommandOutput;
using ombrix::test::LogCapture;
using ombrix::test::RunCommand;
using ombrix::test::TempDir;

// The server's initial data. The tests depend on its links and values: package p-1 and instance
// i-1 belong to master m-1, the only pool holds a single address, and the 64-bit members are
// base64 of eight bytes. Changing an entry here shifts the counts and strings expected below.
const char kFixture[] = R"(<fixture>
<koru><value><struct>
  <member><name>uuid</name><value><string>m-1</string></value></member>
  <member><name>name</name><value><string>Master One</string></value></member>
</struct></value></koru>
<package><value><struct>
  <member><name>uuid</name><value><string>p-1</string></value></member>
  <member><name>koru_uuid</name><value><string>m-1</string></value></member>
  <member><name>name</name><value><string>Package &amp; One</string></value></member>
  <member><name>key</name><value><string>package-key-1</string></value></member>
  <member><name>disabled</name><value><int>0</int></value></member>
  <member><name>preview</name><value><int>1</int></value></member>
</struct></value></package>
<instance><value><struct>
  <member><name>uuid</name><value><string>i-1</string></value></member>
  <member><name>package_uuid</name><value><string>p-1</string></value></member>
  <member><name>package_name</name><value><string>Package &amp; One</string></value></member>
  <member><name>koru_uuid</name><value><string>m-1</string></value></member>
  <member><name>koru_name</name><value><string>Master One</string></value></member>
  <member><name>creatorName</name><value><string>alice</string></value></member>
  <member><name>creatorData</name><value><string>cn=alice</string></value></member>
  <member><name>creatorType</name><value><int>2</int></value></member>
  <member><name>lastPolicyCheck</name><value><base64>AQIDBAUGBwg=</base64></value></member>
  <member><name>revocationDate</name><value><base64>//////////8=</base64></value></member>
  <member><name>state</name><value><int>65536</int></value></member>
  <member><name>hostInfo.hostname</name><value><string>host.server.example</string></value></member>
  <member><name>hostInfo.ip</name><value><string>192.0.2.1</string></value></member>
  <member><name>guestInfo.ip</name><value><string>192.0.2.7</string></value></member>
  <member><name>guestInfo.macAddress</name><value><string>00:50:56:00:00:01</string></value></member>
  <member><name>guestInfo.configMsg</name><value><string>done</string></value></member>
  <member><name>guestInfo.machineName</name><value><string>guest-1</string></value></member>
  <member><name>guestInfo.status</name><value><int>1</int></value></member>
  <member><name>preview</name><value><int>0</int></value></member>
  <member><name>custom1</name><value><string>c1</string></value></member>
  <member><name>custom2</name><value><string></string></value></member>
  <member><name>custom3</name><value><string></string></value></member>
  <member><name>custom4</name><value><string></string></value></member>
  <member><name>custom5</name><value><string></string></value></member>
  <member><name>custom6</name><value><string></string></value></member>
  <member><name>custom7</name><value><string></string></value></member>
  <member><name>custom8</name><value><string></string></value></member>
  <member><name>custom9</name><value><string>c9</string></value></member>
  <member><name>_key</name><value><string>instance-key-1</string></value></member>
  <member><name>_password</name><value><string>old-pw</string></value></member>
</struct></value></instance>
<access master="m-1"><value><struct>
  <member><name>data</name><value><string>S-1-5-21</string></value></member>
  <member><name>name</name><value><string>Staff</string></value></member>
  <member><name>type</name><value><int>1</int></value></member>
</struct></value></access>
<policy master="m-1"><value><struct>
  <member><name>policySet</name><value><string>policySet.version = "3"</string></value></member>
  <member><name>hostPolicy</name><value><string>host.version = "1"</string></value></member>
  <member><name>serverPolicy</name><value><struct>
    <member><name>authType</name><value><int>2</int></value></member>
    <member><name>sessionLifetime</name><value><base64>//////////8=</base64></value></member>
  </struct></value></member>
</struct></value></policy>
<userData koru="m-1"><value><struct>
  <member><name>activator</name><value><string>admin</string></value></member>
  <member><name>name</name><value><string>computerName</string></value></member>
  <member><name>value</name><value><string>guest-%r</string></value></member>
  <member><name>type</name><value><int>0</int></value></member>
</struct></value></userData>
<macPool><value><struct>
  <member><name>uuid</name><value><string>pool-1</string></value></member>
  <member><name>koru_uuid</name><value><string>m-1</string></value></member>
  <member><name>name</name><value><string>Lab</string></value></member>
  <member><name>description</name><value><string>lab pool</string></value></member>
  <member><name>rangeStart</name><value><string>00:50:56:00:00:10</string></value></member>
  <member><name>rangeEnd</name><value><string>00:50:56:00:00:1f</string></value></member>
  <member><name>lastAssigned</name><value><string></string></value></member>
  <member><name>_addresses</name><value><array><data><value><string>00:50:56:00:00:10</string></value></data></array></value></member>
</struct></value></macPool>
<account><value><struct>
  <member><name>name</name><value><string>admin</string></value></member>
  <member><name>pwd</name><value><string>admin-pw</string></value></member>
  <member><name>domain</name><value><string>server.example</string></value></member>
</struct></value></account>
<fieldName index="0">Cost centre</fieldName>
</fixture>
)";

// Request bodies without the whitespace between elements.
std::string Compact(const std::string &xml)
{
    // Text is held in pending until the next tag starts. A run of blanks only is dropped, any
    // other run is trimmed at both ends, so "<a> <b> x </b>" becomes "<a><b>x</b>". Blanks at the
    // edges of a value are therefore lost, and a comparison through this function can't test them.
    // Text after the last tag is not copied.
    std::string out;
    bool inTag = false;
    std::string pending;
    for (char c : xml) {
        if (c == '<') {
            size_t first = pending.find_first_not_of(" \t\r\n");
            if (!inTag && first != std::string::npos) {
                out += pending.substr(first, pending.find_last_not_of(" \t\r\n") + 1 - first);
            }
            pending.clear();
            inTag = true;
        }
        if (inTag) {
            out.push_back(c);
        } else {
            pending.push_back(c);
        }
        if (c == '>') {
            inTag = false;
        }
    }
    return out;
}

// Gives each test a server, its certificate and an open session. Members are destroyed in reverse
// order, so the server process stops before the directory object it works in goes away.
class KoruScCallsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The libraries have to be bound before the session is created. A failed assertion in
        // SetUp skips the test body, but TearDown still runs.
        ASSERT_TRUE(KoruSc_LoadLibraries(NULL));
        MakeCertificate(dir, "server");
        cert = dir.file("server.pem");
        server = std::make_unique<KoruServer>(
            dir, kFixture, std::vector<std::string>{"--tls", cert, dir.file("server.key")});
        // The digest is binary, so it goes as a pointer and the SHA-1 length of 20. The host must
        // be "localhost", because the name is verified against the certificate made above.
        std::string pin = Sha1Of(cert);
        ASSERT_EQ(KORUSC_OK, KoruSc_SessionCreate(cert.c_str(), (const uint8 *)pin.data(), 20,
                                                  NULL, NULL, NULL, "localhost", server->port(),
                                                  TRUE, &session));
        // Passed by address because the call can write to it: on a version mismatch it receives
        // the server's version.
        KoruScProtocolVersion version = KORUSC_PROTOCOL_VERSION_10;
        ASSERT_EQ(KORUSC_OK, KoruSc_OpenSession(session, &version));
    }
    // Frees the local record only and sends no SessionClose. After a failed SetUp the session may
    // still be NULL, which is accepted.
    void TearDown() override { KoruSc_FreeSession(session); }

    // Shows the newest request only, so it has to be read before the next call is made.
    std::string Last() { return Compact(server->LastRequest()); }
    size_t Sent() { return server->Requests().size(); }

    TempDir dir;
    std::string cert;
    std::unique_ptr<KoruServer> server;
    KoruScSession *session = NULL;
};

TEST_F(KoruScCallsTest, MastersAreCreatedReadListedAndDestroyed)
{
    // The name is NULL on purpose: a missing string must go out as an empty string element, not be
    // left out of the struct.
    KoruScKoru two = {(char *)"m-2", NULL};
    ASSERT_EQ(KORUSC_OK, KoruSc_KoruCreate(session, &two));
    EXPECT_NE(std::string::npos,
              Last().find("<member><name>uuid</name><value><string>m-2</string></value></member>"
                          "<member><name>name</name><value><string></string></value></member>"));
    // The same uuid a second time is refused, and the server's refusal comes back as a code of its
    // own.
    EXPECT_EQ(KORUSC_OBJECT_EXISTS, KoruSc_KoruCreate(session, &two));
    two.name = (char *)"Two";
    ASSERT_EQ(KORUSC_OK, KoruSc_KoruUpdate(session, &two));

    KoruScKoru read = {};
    ASSERT_EQ(KORUSC_OK, KoruSc_KoruInfo(session, "m-2", &read));
    EXPECT_STREQ("m-2", read.uuid);
    EXPECT_STREQ("Two", read.name);
    KoruSc_FreeKoruInfo(&read);

    KoruScKoru *all = NULL;
    int32_t count = 0;
    // Two masters are expected: m-1 from the initial data, listed first, and the m-2 created
    // above.
    ASSERT_EQ(KORUSC_OK, KoruSc_KoruQuery(session, &all, &count));
    ASSERT_EQ(2, count);
    EXPECT_STREQ("Master One", all[0].name);
    KoruSc_FreeKoruInfoArray(all, count);

    // The preview leaves m-2 in place; the real destroy on the next line still finds it.
    EXPECT_EQ(KORUSC_OK, KoruSc_KoruDestroyPreview(session, "m-2"));
    ASSERT_EQ(KORUSC_OK, KoruSc_KoruDestroy(session, "m-2"));
    // An unknown uuid and a NULL uuid are told apart: the first gives the code for a missing
    // master, the second the one for a bad argument. The failed lookup leaves no string in the
    // record.
    EXPECT_EQ(KORUSC_KORU_DOES_NOT_EXIST, KoruSc_KoruInfo(session, "m-2", &read));
    EXPECT_EQ(nullptr, read.uuid);
    EXPECT_EQ(KORUSC_INVALID_PARAMETER, KoruSc_KoruInfo(session, NULL, &read));
}

TEST_F(KoruScCallsTest, APartlyReadRecordLeavesTheCallerNoStrings)
{
    // Removes one member from the reply, so that the record can't be read in full. Whatever was
    // already copied must be released and cleared by the call, since a caller does not free a
    // record after an error.
    server->Control("KoruInfo drop name\n");
    KoruScKoru read = {};
    EXPECT_EQ(KORUSC_INTERNAL, KoruSc_KoruInfo(session, "m-1", &read));
    EXPECT_EQ(nullptr, read.uuid);
    EXPECT_EQ(nullptr, read.name);
}

TEST_F(KoruScCallsTest, PackagesCarryTheirKeys)
{
    KoruScPackage package = {};
    ASSERT_EQ(KORUSC_OK, KoruSc_PackageInfo(session, "p-1", &package));
    EXPECT_STREQ("m-1", package.koru_uuid);
    // The initial data holds the ampersand in escaped form; the caller gets the plain character.
    EXPECT_STREQ("Package & One", package.name);
    EXPECT_STREQ("package-key-1", package.key);
    EXPECT_EQ(0, package.disabled);
    EXPECT_EQ(1, package.preview);
    KoruSc_FreePackageInfo(&package);
    // Freeing also clears the pointers, so the record holds no dangling strings afterwards.
    EXPECT_EQ(nullptr, package.key);

    // The struct starts with the master's uuid, followed by the package's own. On the wire the
    // order is reversed, uuid first, as the check below shows, so the fields can't be written out
    // simply in declaration order.
    KoruScPackage made = {(char *)"m-1", (char *)"p-2", NULL, (char *)"k2", 1, 0};
    ASSERT_EQ(KORUSC_OK, KoruSc_PackageCreate(session, &made));
    // Members in the order written; a missing name goes as the empty string.
    EXPECT_NE(std::string::npos, Last().find("<name>uuid</name><value><string>p-2</string></value>"
                                             "</member><member><name>koru_uuid</name><value><string>m-1</string></value></member>"
                                             "<member><name>name</name><value><string></string>"));
    KoruScPackage *list = NULL;
    int32_t count = 0;
    ASSERT_EQ(KORUSC_OK, KoruSc_PackageQuery(session, "m-1", &list, &count));
    ASSERT_EQ(2, count);
    EXPECT_STREQ("k2", list[1].key);
    EXPECT_EQ(1, list[1].disabled);
    KoruSc_FreePackageInfoArray(list, count);
    // Uses the record freed above. With its strings cleared it names no package, hence the code.
    EXPECT_EQ(KORUSC_PACKAGE_DOES_NOT_EXIST, KoruSc_PackageUpdate(session, &package));
}

TEST_F(KoruScCallsTest, AccessEntriesAreAddedListedAndRemoved)
{
    // The type is a cast number other than the group value, to show that the client neither
    // rejects nor maps it.
    KoruScAccess entry = {(char *)"S-1-5-99", (char *)"Lab users", (KoruScIdentityType)2};
    ASSERT_EQ(KORUSC_OK, KoruSc_AccessAdd(session, "m-1", &entry));
    EXPECT_EQ(KORUSC_OBJECT_EXISTS, KoruSc_AccessAdd(session, "m-1", &entry));
    KoruScAccess *entries = NULL;
    int32_t count = 0;
    // The list holds the "Staff" entry of the initial data and then the one just added.
    ASSERT_EQ(KORUSC_OK, KoruSc_AccessQuery(session, "m-1", 1, &entries, &count));
    ASSERT_EQ(2, count);
    EXPECT_STREQ("Staff", entries[0].name);
    EXPECT_EQ(KORUSC_IDENT_GROUP, entries[0].type);
    EXPECT_EQ(2, entries[1].type);  // other kinds travel unchanged
    KoruSc_FreeStringPairArray(entries, count);
    // Removal goes by the entry's first string, not by its display name. Repeating it must fail,
    // which proves that the first call took effect.
    ASSERT_EQ(KORUSC_OK, KoruSc_AccessRemove(session, "m-1", "S-1-5-99"));
    EXPECT_EQ(KORUSC_ACCESS_DOES_NOT_EXIST, KoruSc_AccessRemove(session, "m-1", "S-1-5-99"));

    // No master: the empty string, then the flag.
    ASSERT_EQ(KORUSC_OK, KoruSc_AccessQuery(session, NULL, 1, &entries, &count));
    // Before this call count was 2 and entries still held the address of the freed array. Zero and
    // NULL therefore come from the call itself, and a caller may free the result without having
    // reset anything.
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, entries);
    EXPECT_NE(std::string::npos, Last().find("<param><value><string></string></value></param>"
                                             "<param><value><i4>1</i4></value></param>"));
}

TEST_F(KoruScCallsTest, InstanceRecordsReadEveryMember)
{
    KoruScInstance inst = {};
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceInfo(session, "i-1", &inst));
    EXPECT_STREQ("i-1", inst.uuid);
    EXPECT_STREQ("p-1", inst.package_uuid);
    EXPECT_STREQ("Package & One", inst.package_name);
    EXPECT_STREQ("m-1", inst.koru_uuid);
    EXPECT_STREQ("Master One", inst.koru_name);
    EXPECT_STREQ("alice", inst.creatorName);
    EXPECT_STREQ("cn=alice", inst.creatorData);
    EXPECT_EQ(KORUSC_AUTH_PASSWORD, inst.creatorType);
    // The eight bytes are little-endian: 01 02 03 04 05 06 07 08 gives 0x0807060504030201.
    // Distinct bytes are used so that a wrong byte order can't pass unnoticed.
    EXPECT_EQ((int64_t)0x0807060504030201LL, inst.lastPolicyCheck);
    // Eight bytes of 0xff are read as a signed number, so the result is -1.
    EXPECT_EQ(-1, inst.revocationDate);
    EXPECT_EQ(KORUSC_INSTANCE_STATE_PASSWORD_RESET, inst.state);
    EXPECT_STREQ("host.server.example", inst.hostInfo.hostname);
    EXPECT_STREQ("192.0.2.1", inst.hostInfo.ip);
    EXPECT_STREQ("192.0.2.7", inst.guestInfo.ip);
    EXPECT_STREQ("00:50:56:00:00:01", inst.guestInfo.macAddress);
    EXPECT_STREQ("done", inst.guestInfo.configMsg);
    EXPECT_STREQ("guest-1", inst.guestInfo.machineName);
    EXPECT_EQ(KORUSC_GUESTCONFIG_SUCCESS, inst.guestInfo.status);
    EXPECT_EQ(0, inst.preview);
    // The array counts from 0 while the wire names count from 1: custom[0] is "custom1" and
    // custom[8] is "custom9".
    EXPECT_STREQ("c1", inst.custom[0]);
    EXPECT_STREQ("c9", inst.custom[8]);
    KoruSc_FreeInstanceInfo(&inst);
    EXPECT_EQ(nullptr, inst.uuid);

    // A 64-bit member of any length but eight fails the whole record.
    server->Control("InstanceInfo short64\n");
    // inst was cleared by the free above, so it can be filled again. The short member comes after
    // several strings in the record, and those must not be left behind either.
    EXPECT_EQ(KORUSC_INTERNAL, KoruSc_InstanceInfo(session, "i-1", &inst));
    EXPECT_EQ(nullptr, inst.uuid);
    EXPECT_EQ(nullptr, inst.package_uuid);
}

TEST_F(KoruScCallsTest, InstanceQueriesSendEveryClause)
{
    // Starting from zero matters: a clause that is not set below keeps type 0 and goes out in that
    // form.
    KoruScInstanceQuery query = {};
    query.packageUuidClause = {KORUSC_CLAUSE_EQUALS, "p-1", NULL};
    // An interval uses both values of the clause, unlike the equality test above, which leaves the
    // second one NULL.
    query.lastPolicyCheckClause = {KORUSC_CLAUSE_INTERVAL, 1, -1};
    query.limit = 10;
    query.sortOrder1 = KORUSC_INST_SORT_BY_CUSTOM_9;
    KoruScInstance *list = NULL;
    int32_t count = 0;
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceQueryExt(session, &query, &list, &count));
    ASSERT_EQ(1, count);
    EXPECT_STREQ("i-1", list[0].uuid);
    KoruSc_FreeInstanceInfoArray(list, count);
    std::string body = Last();
    // The untouched uuid clause is still sent, with type 0 and an empty array instead of a missing
    // member.
    EXPECT_NE(std::string::npos,
              body.find("<member><name>uuidClause</name><value><struct><member><name>type</name>"
                        "<value><i4>0</i4></value></member><member><name>val0</name><value>"
                        "<array><data></data></array>"));
    // Both bounds travel as eight little-endian bytes in base64: 1 is a 01 followed by seven zero
    // bytes, and -1 is eight bytes of 0xff.
    EXPECT_NE(std::string::npos,
              body.find("<name>lastPolicyCheckClause</name><value><struct><member><name>type</name>"
                        "<value><i4>7</i4></value></member><member><name>val0</name><value>"
                        "<base64>AQAAAAAAAAA=</base64></value></member><member><name>val1</name>"
                        "<value><base64>//////////8=</base64>"));
    // None of these were set in the query. They cover a custom field, a timestamp, an address, a
    // sort flag and the preview clause, and show that members at zero are written too.
    for (const char *name : {"custom9Clause", "tsLastModifiedClause", "guestIPClause",
                             "sortDescending3", "previewClause"}) {
        EXPECT_NE(std::string::npos, body.find(std::string("<name>") + name + "</name>")) << name;
    }
    EXPECT_NE(std::string::npos,
              body.find("<name>sortOrder1</name><value><i4>36</i4></value>"));

    // The uuid list has no length argument; the NULL entry ends it. No instance is called i-9, so
    // the count has to change from the 1 left by the query above to 0.
    char *uuids[] = {(char *)"i-9", NULL};
    query.uuidClause = {KORUSC_CLAUSE_IN, uuids};
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceQueryCount(session, &query, &count));
    EXPECT_EQ(0, count);
}

TEST_F(KoruScCallsTest, InstanceStateKeyAndPasswords)
{
    int32_t state = 0;
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceGetState(session, "i-1", &state));
    EXPECT_EQ(65536, state);
    EXPECT_EQ(KORUSC_INSTANCE_DOES_NOT_EXIST, KoruSc_InstanceGetState(session, "i-9", &state));
    // On failure the state is set to -1, so the 65536 of the earlier call can't be mistaken for an
    // answer.
    EXPECT_EQ(-1, state);
    EXPECT_EQ(KORUSC_OK, KoruSc_InstanceVerify(session, "i-1"));
    // Verify is used as the probe: it passes before the revocation, fails after it and passes
    // again once the instance is enabled. Enable needs no credentials for this.
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceRevoke(session, "i-1"));
    EXPECT_EQ(KORUSC_INSTANCE_CANNOT_RUN, KoruSc_InstanceVerify(session, "i-1"));
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceEnable(session, NULL, NULL, "i-1"));
    EXPECT_EQ(KORUSC_OK, KoruSc_InstanceVerify(session, "i-1"));

    KoruScCreds *creds = KoruSc_CreatePasswordCredentials("old-pw");
    char *key = NULL;
    // The key is checked against the password of the initial data, so this has to come before the
    // password changes below. The caller owns the returned string.
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceGetKey(session, creds, "i-1", &key));
    EXPECT_STREQ("instance-key-1", key);
    free(key);
    // Password credentials: "type" 2 and "pwd", itself a struct holding "pwd".
    EXPECT_NE(std::string::npos,
              Last().find("<struct><member><name>type</name><value><i4>2</i4></value></member>"
                          "<member><name>pwd</name><value><struct><member><name>pwd</name>"
                          "<value><string>old-pw</string></value></member></struct>"));
    KoruSc_FreeCredentials(creds);

    // After the change the old password has to be refused, which shows that the new one replaced
    // it.
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceChangePassword(session, "i-1", "old-pw", "new-pw"));
    EXPECT_EQ(KORUSC_AUTHENTICATION_FAILED,
              KoruSc_InstanceChangePassword(session, "i-1", "old-pw", "x"));
    // Setting a password does not ask for the previous one. The next line proves the result by
    // using "set-pw" as the old password.
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceSetPassword(session, "i-1", "set-pw"));
    EXPECT_EQ(KORUSC_OK, KoruSc_InstanceChangePassword(session, "i-1", "set-pw", "y"));

    KoruScCreds *admin = KoruSc_CreateLdapCredentials("admin", "admin-pw", "server.example");
    EXPECT_EQ(KORUSC_OK, KoruSc_AuthenticateManager(session, admin));
    // The account's password becomes "admin-pw2" while the credentials record keeps the former
    // one, so the same record that passed one line earlier now fails.
    EXPECT_EQ(KORUSC_OK, KoruSc_LdapUserChangePassword(session, "i-1", admin, "admin-pw2"));
    EXPECT_EQ(KORUSC_AUTHENTICATION_FAILED, KoruSc_AuthenticateManager(session, admin));
    KoruSc_FreeCredentials(admin);
    // A type outside the enum, with the union zeroed. The call must refuse it, because it can't
    // know which union member is in use.
    KoruScCreds odd = {(KoruScCredsType)7, {}};
    EXPECT_EQ(KORUSC_INVALID_PARAMETER, KoruSc_AuthenticateManager(session, &odd));
    // Comes last because the steps above need i-1.
    EXPECT_EQ(KORUSC_OK, KoruSc_InstanceDelete(session, "i-1"));
}

TEST_F(KoruScCallsTest, CustomFieldsAndGuestAndHostReports)
{
    size_t before = Sent();
    // Valid field numbers are 0 to 8. The value 9 is the first one past the end, and the unchanged
    // request count shows that the client itself refuses it.
    EXPECT_EQ(KORUSC_INVALID_PARAMETER, KoruSc_InstanceClearCustomField(session, 9));
    EXPECT_EQ(before, Sent());
    // Names are sent with any index; the server judges it.
    EXPECT_EQ(KORUSC_INVALID_PARAMETER, KoruSc_InstanceSetCustomFieldName(session, 12, "Late"));
    EXPECT_EQ(before + 1, Sent());
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceSetCustomFieldName(session, 8, "Owner"));
    char *name = NULL;
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceGetCustomFieldName(session, 8, &name));
    EXPECT_STREQ("Owner", name);
    free(name);
    char **names = NULL;
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceGetAllCustomFieldNames(session, &names));
    // Index 0 is named in the initial data and 8 was named just above. A field without a name
    // yields an empty string, not NULL, so entries can be read without a check.
    EXPECT_STREQ("Cost centre", names[0]);
    EXPECT_STREQ("", names[1]);
    EXPECT_STREQ("Owner", names[8]);
    KoruSc_FreeCustomFieldNames(names);

    // These three calls overlap on purpose. Field 1 gets "c2" and loses it again, because the NULL
    // in values is stored as an empty string. Field 0 gets "a" and is then cleared. Only the "z"
    // of field 8 survives, which is what the record read below must show.
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceSetCustomField(session, "i-1", 1, "c2"));
    char *values[9] = {(char *)"a", NULL, NULL, NULL, NULL, NULL, NULL, NULL, (char *)"z"};
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceSetAllCustomFields(session, "i-1", values));
    // Takes a field number but no instance uuid, unlike the two setters above.
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceClearCustomField(session, 0));
    // The third string, the configuration message, is NULL. It replaces the "done" of the initial
    // data with an empty string instead of leaving it as it was.
    KoruScGuestInfo guest = {(char *)"192.0.2.9", (char *)"00:50:56:00:00:09", NULL,
                             (char *)"guest-9", KORUSC_GUESTCONFIG_FAILURE};
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceSetGuestInfo(session, "i-1", &guest));
    KoruScHostInfo host = {(char *)"host9.server.example", (char *)"192.0.2.99"};
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceSetHostInfo(session, "i-1", &host));

    KoruScInstance inst = {};
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceInfo(session, "i-1", &inst));
    EXPECT_STREQ("", inst.custom[0]);
    EXPECT_STREQ("", inst.custom[1]);
    EXPECT_STREQ("z", inst.custom[8]);
    EXPECT_STREQ("guest-9", inst.guestInfo.machineName);
    EXPECT_STREQ("", inst.guestInfo.configMsg);
    EXPECT_EQ(KORUSC_GUESTCONFIG_FAILURE, inst.guestInfo.status);
    EXPECT_STREQ("192.0.2.99", inst.hostInfo.ip);
    KoruSc_FreeInstanceInfo(&inst);
}

TEST_F(KoruScCallsTest, PoliciesAreStoredAndRetrieved)
{
    char *set = NULL, *host = NULL;
    KoruScServerPolicy *record = NULL;
    // One call fills three separate results: two strings, freed with free(), and the record, which
    // has a free function of its own.
    ASSERT_EQ(KORUSC_OK, KoruSc_PolicyAdminRetrieve(session, "m-1", 0, &set, &host, &record));
    EXPECT_STREQ("policySet.version = \"3\"", set);
    EXPECT_STREQ("host.version = \"1\"", host);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(KORUSC_AUTH_PASSWORD, record->authType);
    EXPECT_EQ(-1, record->sessionLifetime);
    free(set);
    free(host);
    KoruSc_FreePolicyBlob(record);

    KoruScServerPolicy stored = {KORUSC_AUTH_SCRIPT, 3600};
    ASSERT_EQ(KORUSC_OK, KoruSc_PolicyStore(session, "m-1", "s2", "h2", &stored));
    record = NULL;
    // The policy was stored for master m-1 and is read here through its package p-1. Results that
    // are not wanted are passed as NULL; the call has to skip them and still read the record that
    // follows them in the reply.
    ASSERT_EQ(KORUSC_OK, KoruSc_PolicyRetrieve(session, "p-1", NULL, NULL, NULL, &record));
    // The NULL string argument is sent as an empty string and the omitted flag as 0, so the
    // parameter positions stay the same.
    EXPECT_NE(std::string::npos, Last().find("<param><value><string></string></value></param>"
                                             "<param><value><i4>0</i4></value></param>"));
    EXPECT_EQ(KORUSC_AUTH_SCRIPT, record->authType);
    EXPECT_EQ(3600, record->sessionLifetime);
    KoruSc_FreePolicyBlob(record);
    ASSERT_EQ(KORUSC_OK,
              KoruSc_PolicyRetrieveForInstance(session, "p-1", "i-1", &set, NULL, NULL));
    EXPECT_STREQ("s2", set);
    free(set);
    // This variant insists on an instance, whereas the plain retrieve above accepts a call without
    // one.
    EXPECT_EQ(KORUSC_INVALID_PARAMETER,
              KoruSc_PolicyRetrieveForInstance(session, "p-1", NULL, &set, NULL, NULL));
    ASSERT_EQ(KORUSC_OK, KoruSc_PolicyRetrieveHostOnly(session, "m-1", &host));
    EXPECT_STREQ("h2", host);
    free(host);
    EXPECT_EQ(KORUSC_OK, KoruSc_PolicySetPublish(session, "m-1"));

    // Changes the type of one member inside the record, the last of the three results, so the two
    // strings before it are readable when the call fails.
    server->Control("PolicyAdminRetrieve retype sessionLifetime\n");
    // A string literal makes a visible leftover: the call must overwrite the pointer with NULL
    // without freeing what it held. The same goes for host and record, which still hold freed
    // addresses.
    set = (char *)"stale";
    EXPECT_EQ(KORUSC_INTERNAL, KoruSc_PolicyAdminRetrieve(session, "m-1", 1, &set, &host, &record));
    EXPECT_EQ(nullptr, set);
    EXPECT_EQ(nullptr, host);
    EXPECT_EQ(nullptr, record);
}

TEST_F(KoruScCallsTest, UserDataAndMacPools)
{
    KoruScUserData data = {(char *)"admin", (char *)"owner", (char *)"Bob", 1};
    // The same entry goes to the package and to its master, to tell the combined query from the
    // two separate lists.
    ASSERT_EQ(KORUSC_OK, KoruSc_UserDataAddToPackage(session, "p-1", &data));
    ASSERT_EQ(KORUSC_OK, KoruSc_UserDataAddToKoru(session, "m-1", &data));
    KoruScUserData *list = NULL;
    int32_t count = 0;
    ASSERT_EQ(KORUSC_OK, KoruSc_UserDataQuery(session, "p-1", &list, &count));
    // The query for a package includes its master's entries, which come first: computerName from
    // the initial data, then the two "owner" entries, making three. The list by master below gives
    // two.
    ASSERT_EQ(3, count);
    EXPECT_STREQ("computerName", list[0].name);
    EXPECT_STREQ("guest-%r", list[0].value);
    EXPECT_EQ(1, list[2].type);
    KoruSc_FreeUserDataArray(list, count);
    ASSERT_EQ(KORUSC_OK, KoruSc_UserDataListByKoru(session, "m-1", &list, &count));
    EXPECT_EQ(2, count);
    KoruSc_FreeUserDataArray(list, count);
    // The entry's name decides: "x" occurs nowhere in the stored entry, yet the entry is gone
    // afterwards.
    ASSERT_EQ(KORUSC_OK, KoruSc_UserDataRemoveFromPackage(session, "p-1", "owner", "x"));
    ASSERT_EQ(KORUSC_OK, KoruSc_UserDataListByPackage(session, "p-1", &list, &count));
    EXPECT_EQ(0, count);
    // list still held the freed array, so the NULL was written by the call.
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(KORUSC_USER_DATA_DOES_NOT_EXIST,
              KoruSc_UserDataRemoveFromKoru(session, "m-1", NULL, "x"));

    char *address = NULL;
    // The pool has one address. The first request takes it, the second finds the pool empty and
    // must reset the output pointer, which at that moment refers to a freed string.
    ASSERT_EQ(KORUSC_OK, KoruSc_MacAddressRequest(session, "i-1", &address));
    EXPECT_STREQ("00:50:56:00:00:10", address);
    free(address);
    EXPECT_EQ(KORUSC_MAC_POOL_EXHAUSTED, KoruSc_MacAddressRequest(session, "i-1", &address));
    EXPECT_EQ(nullptr, address);
    KoruScMacPool pool = {(char *)"pool-2", (char *)"m-1", (char *)"Two", NULL,
                          (char *)"00:50:56:00:01:00", (char *)"00:50:56:00:01:ff", NULL};
    ASSERT_EQ(KORUSC_OK, KoruSc_MacPoolAdd(session, &pool));
    KoruScMacPool *pools = NULL;
    ASSERT_EQ(KORUSC_OK, KoruSc_MacPoolQuery(session, NULL, &pools, &count));
    // The first pool now records the address given out above; it was empty in the initial data.
    // The second pool's NULL description reads back as an empty string.
    ASSERT_EQ(2, count);
    EXPECT_STREQ("00:50:56:00:00:10", pools[0].lastAssigned);
    EXPECT_STREQ("", pools[1].description);
    KoruSc_FreeMacPoolArray(pools, count);
    EXPECT_EQ(KORUSC_OK, KoruSc_MacPoolRemove(session, "pool-2"));
    EXPECT_EQ(KORUSC_MAC_POOL_DOES_NOT_EXIST, KoruSc_MacPoolRemove(session, "pool-2"));

    char *echoed = NULL;
    // The text holds markup characters, so it comes back unchanged only if it is escaped on the
    // way out and unescaped on the way in.
    ASSERT_EQ(KORUSC_OK, KoruSc_Echo(session, "a < b & c", &echoed));
    EXPECT_STREQ("a < b & c", echoed);
    free(echoed);
    EXPECT_EQ(KORUSC_OK, KoruSc_Echo(session, NULL, NULL));
    char *certs = NULL;
    ASSERT_EQ(KORUSC_OK, KoruSc_SslCertsRetrieve(session, &certs));
    // Compares contents, as the left side is a std::string: the reply has to equal the server's
    // certificate file byte for byte.
    EXPECT_EQ(ombrix::test::ReadFile(cert), certs);
    free(certs);
}

TEST_F(KoruScCallsTest, ListCountsTheReplyCannotHoldAreRefusedUnallocated)
{
    // The data holds one master, but the reply claims 3 or the largest int32_t. The first is a
    // small mismatch; the second would make the size of an array overflow 32 bits if the count
    // were believed.
    for (const char *count : {"3", "2147483647"}) {
        server->Control(std::string("KoruQuery count ") + count + "\n");
        // The pointer's own address serves as a non-NULL marker and 7 as a count that can't be
        // right, so the checks below prove that both outputs were reset.
        KoruScKoru *all = (KoruScKoru *)&all;
        int32_t n = 7;
        EXPECT_EQ(KORUSC_INTERNAL, KoruSc_KoruQuery(session, &all, &n)) << count;
        EXPECT_EQ(nullptr, all);
        EXPECT_EQ(0, n);
    }
    // A count of 0 is valid, in contrast to the ones above: the call succeeds and hands out NULL,
    // not an empty allocation.
    server->Control("KoruQuery count 0\n");
    KoruScKoru *all = NULL;
    int32_t n = 7;
    EXPECT_EQ(KORUSC_OK, KoruSc_KoruQuery(session, &all, &n));
    EXPECT_EQ(nullptr, all);
    EXPECT_EQ(0, n);
    // One unreadable member in one record drops the whole list; the caller never gets part of it.
    server->Control("InstanceQueryExt retype state\n");
    KoruScInstanceQuery query = {};
    KoruScInstance *list = (KoruScInstance *)&list;
    EXPECT_EQ(KORUSC_INTERNAL, KoruSc_InstanceQueryExt(session, &query, &list, &n));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0, n);
}

TEST_F(KoruScCallsTest, AValueThatCannotBeMadeFailsTheCallUnsent)
{
    size_t before = Sent();
    // Has to exist before the call, so that the messages of the failure are caught.
    LogCapture log;
    // Not UTF-8: the library refuses to make the string, and the next parameter must not
    // move into its place.
    EXPECT_EQ(KORUSC_INVALID_PARAMETER,
              KoruSc_InstanceChangePassword(session, "i-1", "\xff\xfe", "new-pw"));
    EXPECT_EQ(before, Sent());
    EXPECT_TRUE(log.contains("KORUSC: Error putting string into result rpc msg: "));
    // The failure is logged, but the other password passed to the same call must not show up in
    // the log.
    EXPECT_FALSE(log.contains("new-pw"));
}

TEST_F(KoruScCallsTest, EveryRequestIsWellFormedXmlRpc)
{
    // An empty query still writes every clause, so it gives the schema the largest struct to
    // check.
    KoruScInstanceQuery query = {};
    KoruScInstance *list = NULL;
    int32_t count = 0;
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceQueryExt(session, &query, &list, &count));
    KoruSc_FreeInstanceInfoArray(list, count);
    // Without the domain the login does not match the stored account, so a refusal is expected.
    // The request is recorded all the same, and that is what counts here.
    KoruScCreds *creds = KoruSc_CreateLdapCredentials("admin", "admin-pw", NULL);
    EXPECT_EQ(KORUSC_AUTHENTICATION_FAILED, KoruSc_AuthenticateManager(session, creds));
    KoruSc_FreeCredentials(creds);
    KoruScServerPolicy stored = {KORUSC_AUTH_NONE, -1};
    // The policy text consists of characters that would break the XML if they were written
    // unescaped.
    ASSERT_EQ(KORUSC_OK, KoruSc_PolicyStore(session, "m-1", "<&>", "", &stored));
    // Closing before the loop puts this request into the check as well, along with the SessionOpen
    // sent by SetUp.
    ASSERT_EQ(KORUSC_OK, KoruSc_SessionClose(session));
    std::string schema = std::string(KORUSC_TEST_DIR) + "/xmlrpcCall.rng";
    for (const std::string &body : server->Requests()) {
        std::string out;
        // xmllint exits with 0 only for a body that is well formed and fits the schema. Its error
        // text is redirected into out, so a failure names the reason.
        EXPECT_EQ(0, RunCommand("xmllint --noout --relaxng " + schema + " " + body + " 2>&1",
                                &out))
            << body << ": " << out;
    }
}

// The calls that carry credentials, passwords or keys, on a server whose certificate is not
// pinned: refused, nothing sent.
TEST_F(KoruScCallsTest, SecretsNeverCrossAnUnpinnedSession)
{
    // The second server needs a directory of its own, because the names of its request, control
    // and fixture files are fixed. It gets no TLS option, and the session is created without a
    // certificate file or digest.
    TempDir plainDir;
    KoruServer plain(plainDir, kFixture);
    KoruScSession *open = NULL;
    ASSERT_EQ(KORUSC_OK, KoruSc_SessionCreate(NULL, NULL, 0, NULL, NULL, NULL, "localhost",
                                              plain.port(), FALSE, &open));
    KoruScProtocolVersion version = KORUSC_PROTOCOL_VERSION_10;
    ASSERT_EQ(KORUSC_OK, KoruSc_OpenSession(open, &version));
    // Taken after the session was opened, so that request is not counted.
    size_t before = plain.Requests().size();
    KoruScCreds *pwd = KoruSc_CreatePasswordCredentials("pw");
    KoruScPackage keyed = {(char *)"m-1", (char *)"p-3", NULL, (char *)"k", 0, 0};
    KoruScPackage read = {};
    KoruScPackage *list = NULL;
    int32_t count = 0;
    char *key = NULL;
    // The calls run while the table is being built, in the order of its rows. The request count
    // compared afterwards therefore covers them all at once. Some rows send a secret; others, such
    // as InstanceGetKey without credentials or PackageInfo, would only receive one in the reply
    // and must be refused as well.
    struct Case {
        const char *name;
        KoruScError code;
    } cases[] = {
        {"AuthenticateManager", KoruSc_AuthenticateManager(open, pwd)},
        {"InstanceGetKey", KoruSc_InstanceGetKey(open, NULL, "i-1", &key)},
        {"InstanceEnable", KoruSc_InstanceEnable(open, pwd, NULL, "i-1")},
        {"InstanceSetPassword", KoruSc_InstanceSetPassword(open, "i-1", "pw")},
        {"InstanceChangePassword", KoruSc_InstanceChangePassword(open, "i-1", NULL, "pw")},
        {"LdapUserChangePassword", KoruSc_LdapUserChangePassword(open, "i-1", pwd, "pw")},
        {"PackageCreate", KoruSc_PackageCreate(open, &keyed)},
        {"PackageUpdate", KoruSc_PackageUpdate(open, &keyed)},
        {"PackageInfo", KoruSc_PackageInfo(open, "p-1", &read)},
        {"PackageQuery", KoruSc_PackageQuery(open, "m-1", &list, &count)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KORUSC_CERT_DID_NOT_VERIFY, c.code) << c.name;
    }
    EXPECT_EQ(before, plain.Requests().size());
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(nullptr, list);
    // What carries no secret still works.
    EXPECT_EQ(KORUSC_OK, KoruSc_InstanceEnable(open, NULL, NULL, "i-1"));
    // The same record without its key is accepted: for PackageCreate it is the key that needs a
    // pinned session.
    keyed.key = NULL;
    EXPECT_EQ(KORUSC_OK, KoruSc_PackageCreate(open, &keyed));
    KoruSc_FreeCredentials(pwd);
    KoruSc_FreeSession(open);
}

// python3's own XML-RPC client reads the stand-in's replies as ours does.
TEST_F(KoruScCallsTest, AnIndependentClientReadsTheSameRecords)
{
    // The script opens its own session and trusts only the test's certificate. In the replies it
    // reads, results start at index 1: for PackageQuery that is the count, followed by the
    // records. The 64-bit values arrive as binary objects, so the script has to apply the
    // little-endian signed rule by itself, which makes it a check on our decoding.
    std::string script = dir.write("read.py", R"(import ssl, sys, xmlrpc.client
ctx = ssl.create_default_context(cafile=sys.argv[2])
s = xmlrpc.client.ServerProxy("https://localhost:%s/RPC2" % sys.argv[1], context=ctx)
r = s.KoruSC.SessionOpen(10)
sid = r[1]
i = s.KoruSC.InstanceInfo(sid, "i-1")[1]
print(i["uuid"], i["creatorName"], int.from_bytes(i["lastPolicyCheck"].data, "little", signed=True),
      i["guestInfo.machineName"], i["custom9"])
p = s.KoruSC.PackageQuery(sid, "m-1")
print(p[1], p[2]["name"], p[2]["key"])
pol = s.KoruSC.PolicyRetrieve(sid, "p-1", "", 0)
print(pol[1], int.from_bytes(pol[3]["sessionLifetime"].data, "little", signed=True))
)");
    // Both clients only read, so the order of the two passes does not affect the data they see.
    std::string theirs =
        CommandOutput("python3 " + script + " " + std::to_string(server->port()) + " " + cert);

    KoruScInstance inst = {};
    ASSERT_EQ(KORUSC_OK, KoruSc_InstanceInfo(session, "i-1", &inst));
    KoruScPackage *packages = NULL;
    int32_t count = 0;
    ASSERT_EQ(KORUSC_OK, KoruSc_PackageQuery(session, "m-1", &packages, &count));
    char *set = NULL;
    KoruScServerPolicy *record = NULL;
    ASSERT_EQ(KORUSC_OK, KoruSc_PolicyRetrieve(session, "p-1", NULL, &set, NULL, &record));
    // Rebuilds the script's three output lines, with the same fields, blanks and line breaks,
    // because the texts are compared whole. The first line is "i-1 alice 578437695752307201
    // guest-1 c9", the number being 0x0807060504030201 in decimal, and the last field of all is
    // -1.
    std::string ours = std::string(inst.uuid) + " " + inst.creatorName + " " +
                       std::to_string(inst.lastPolicyCheck) + " " + inst.guestInfo.machineName +
                       " " + inst.custom[8] + "\n" + std::to_string(count) + " " +
                       packages[0].name + " " + packages[0].key + "\n" + set + " " +
                       std::to_string(record->sessionLifetime);
    EXPECT_EQ(ours, theirs);
    KoruSc_FreeInstanceInfo(&inst);
    KoruSc_FreePackageInfoArray(packages, count);
    free(set);
    KoruSc_FreePolicyBlob(record);
}

}  // namespace
