// A publisher and a mirror in two databases joined by a real connection: the mirror mounts
// the publisher's "/access/vmuser/", follows its changes and asks it for sessions.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "cnxPairFixture.h"
#include "dudoMount.h"
#include "logCapture.h"
#include "policyTestSupport.h"
#include "vmuserSecPolicy.h"

namespace {

using namespace policytest;

const char kPassword[] = "pw-41be07";

Bool FakeVerify(const char *userName, const char *password, void *)
{
    return strcmp(userName, "nobody") == 0 && strcmp(password, kPassword) == 0;
}

class VmuserCnxTest : public CnxPairTest {
protected:
    void SetUp() override
    {
        CnxPairTest::SetUp();
        DeclareAccessTree(peerDb);
        Dudo_SetCtxParam(peerCtx, DUDO_P_PRIV, 1);  // the test looks behind the policy
        publisher = VmuserSecPolicy_Create(peerDb);
        IDudoSecPolicy *iface = VmuserSecPolicy_Interface(publisher);
        iface->AddRef(iface);
        VmuserSecPolicy_SetHostId(publisher, "/host2/#h/");
        VmuserSecPolicy_SetPasswordVerifier(publisher, FakeVerify, NULL);
        // The peer acts for an administrator's session, as a client that logged in.
        admin = std::to_string(VmuserSecPolicy_CreateLocalSession(publisher, "root"));
        ASSERT_EQ(DUDO_S_OK, Dudo_SetSecPolicy(peerDb, iface));
        iface->Release(iface);
        ASSERT_EQ(DUDO_S_OK, VmuserSecPolicy_PollRegister(publisher, peerPoll));

        DeclareAccessTree(db);  // every database of the host services has it
        mirror = VmuserSecPolicy_Create(db);
        mirrorIface = VmuserSecPolicy_Interface(mirror);
        mirrorIface->AddRef(mirrorIface);
        VmuserSecPolicy_SetInstanceLocation(mirror, FALSE);
        ASSERT_EQ(DUDO_S_OK, VmuserSecPolicy_PollRegister(mirror, poll));
    }
    void ReleaseMore() override
    {
        VmuserSecPolicy_PollUnregister(publisher);
        if (mirrorIface != NULL) {
            mirrorIface->Release(mirrorIface);
        }
    }

    // Polls until done() holds, for at most ten seconds (the build runs tests in parallel).
    static bool Eventually(const std::function<bool()> &done)
    {
        for (int i = 0; i < 2000 && !done(); i++) {
            usleep(5000);
        }
        return done();
    }
    DudoRet MirrorCheck(const std::string &principal, const char *path, DudoAction op)
    {
        return mirrorIface->GetSecAccess(mirrorIface, principal.c_str(), path, op, NULL, NULL,
                                         NULL);
    }

    VmuserSecPolicy *publisher = NULL;
    VmuserSecPolicy *mirror = NULL;
    IDudoSecPolicy *mirrorIface = NULL;
    std::string admin;
};

TEST_F(VmuserCnxTest, MirrorFollowsThePublisherAndGetsSessionsFromIt)
{
    Connect(admin.c_str());
    ASSERT_EQ(DUDO_S_OK, DudoMnt_Mount(ctx, path, "/access/vmuser/", "/access/vmuser/", 2000));
    ASSERT_EQ(DUDO_S_OK, VmuserSecPolicy_LoadAccessRules(mirror));
    VmuserSecPolicy_SetHostId(mirror, "/host2/#h/");
    EXPECT_EQ(OK, MirrorCheck(admin, "/access/vmuser/", W));

    // A VM the publisher adds reaches the mirror with the sessions' rights on it.
    std::string cfg = "/nonexistent/eleven.rux";
    ASSERT_EQ(OK, VmuserSecPolicy_AddVM(publisher, cfg.c_str(), "/vm/#11/", NULL, "11"));
    EXPECT_TRUE(Eventually([&] { return MirrorCheck(admin, "/vm/#11/x/", W) == OK; }));

    ombrix::test::LogCapture log;
    int32 session = VmuserSecPolicy_RequestCreateSession(mirror, "nobody", kPassword);
    ASSERT_LE(0, session);
    EXPECT_EQ(-1, VmuserSecPolicy_RequestCreateSession(mirror, "nobody", "pw-wrong"));
    char *name = VmuserSecPolicy_GetUserName(publisher, std::to_string(session).c_str());
    EXPECT_STREQ("nobody", name);
    free(name);
    EXPECT_TRUE(Eventually([&] {
        char *mirrored = VmuserSecPolicy_GetUserName(mirror, std::to_string(session).c_str());
        bool known = mirrored != NULL;
        free(mirrored);
        return known;
    }));
    // Neither end keeps the requests, and the password went to no log.
    int32 count = -1;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetArrayCount(ctx, "/access/vmuser/cmd/##/", &count));
    EXPECT_EQ(0, count);
    ASSERT_EQ(DUDO_S_OK, Dudo_GetArrayCount(peerCtx, "/access/vmuser/cmd/##/", &count));
    EXPECT_EQ(0, count);
    EXPECT_FALSE(log.contains(kPassword)) << log.text();

    EXPECT_TRUE(VmuserSecPolicy_RequestDestroySession(mirror, session));
    EXPECT_TRUE(Eventually([&] {
        char *mirrored = VmuserSecPolicy_GetUserName(mirror, std::to_string(session).c_str());
        bool known = mirrored != NULL;
        free(mirrored);
        return !known;
    }));
    VmuserSecPolicy_RemoveVM(publisher, cfg.c_str());
    EXPECT_TRUE(Eventually([&] { return MirrorCheck(admin, "/vm/#11/x/", W) != OK; }));
}

// A client of the host, even one acting for an administrator, cannot write a VM process's
// public key through its connection: the key would get the key cache and passwords sealed for
// that client. The request for the cache stays open to it.
TEST_F(VmuserCnxTest, AClientCannotPublishTheVMProcessKey)
{
    // Nodes a peer may write: only the policy stands in the way.
    for (const char *node : {"/vm/#/", "/vm/#/rux/", "/vm/#/rux/security/",
                             "/vm/#/rux/security/keyLocatorCacheRequest/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(peerDb, node, DUDO_TYPE_NONE, NULL, 7)) << node;
    }
    for (const char *node :
         {"/vm/#/rux/security/publicKey/", "/vm/#/rux/security/keyLocatorCacheRequest/toggle/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(peerDb, node, DUDO_TYPE_STR, NULL, 7)) << node;
    }
    ASSERT_EQ(OK, VmuserSecPolicy_AddVM(publisher, "/nonexistent/one.rux", "/vm/#1/", NULL, "1"));
    const std::string key = "/vm/#1/rux/security/publicKey";
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(peerCtx, key.c_str(), "the process's key"));
    AddNodes(db, "/", {"vm"}, DUDO_TYPE_NONE);  // the host's side mounts the VM below it
    Connect(admin.c_str());
    ASSERT_EQ(DUDO_S_OK, DudoMnt_Mount(ctx, path, "/vm/#1/", "/vm/#1/", 2000));

    EXPECT_EQ(NO, Dudo_Set(ctx, key.c_str(), "a client's key"));
    EXPECT_EQ(NO, Dudo_Unset(ctx, key.c_str()));
    EXPECT_EQ("the process's key", Get(key.c_str(), peerCtx));
    const std::string request = "/vm/#1/rux/security/keyLocatorCacheRequest/toggle";
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, request.c_str(), "1"));
    EXPECT_EQ("1", Get(request.c_str(), peerCtx));
}

}  // namespace
