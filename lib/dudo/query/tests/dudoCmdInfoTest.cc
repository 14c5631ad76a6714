// Who issued a command: the principal of the connection a command element came through and
// the user it names; changing that principal; removing every connection.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "dudoCmdInfo.h"
#include "dudoCnx.h"
#include "dudoTestSupport.h"
#include "wirePipe.h"

namespace {

using ombrix::test::WirePipe;

// A policy that decides once per principal and keeps the decision in the subject cache, as
// a real policy does: only "alice" may read.
struct CachingPolicy {
    // The tests install &policy.iface, so the callbacks are static and see just the IDudoSecPolicy
    // pointer. What they need to remember must therefore be static or live in the subject cache
    // they are handed.
    IDudoSecPolicy iface = {AddRef, Release, Lock, GetSecAccess, NULL};
    // Counts fresh decisions, not access checks. It is static and nothing resets it, so the
    // absolute counts 1 and 2 expected below hold while a single test in the process uses this
    // policy.
    static inline int evaluations = 0;

    // The policy is a fixture member, so AddRef and Release count nothing and never delete it.
    static IDudoSecPolicy *AddRef(IDudoSecPolicy *p) { return p; }
    static int32 Release(IDudoSecPolicy *) { return 1; }
    static void Lock(IDudoSecPolicy *, Bool) {}
    static DudoRet GetSecAccess(IDudoSecPolicy *, const char *user, const char *, DudoAction,
                                const char *, uint32 *subjectCache, uint32 *)
    {
        // Slot 0 holds 0 for undecided, 1 for allowed and 2 for denied. A nonzero slot is believed
        // without looking at the user again, so a change of principal takes effect here only once
        // the slot is back at 0.
        if (subjectCache[0] == 0) {
            evaluations++;
            subjectCache[0] = user != NULL && strcmp(user, "alice") == 0 ? 1 : 2;
        }
        return subjectCache[0] == 1 ? DUDO_S_OK : DUDO_E_ACCESS_DENIED;
    }
};

// Sets up one connection acting for "alice" and two command elements: one whose key ties it to
// that connection, with user "bob", and "##5", which belongs to no connection, with user "dave".
class CmdInfoTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        for (const char *p : {"/vm/", "/vm/#/", "/vm/#/cmd/", "/vm/#/cmd/##/", "/vm/#/cmd/##/op/",
                              "/vm/#/cmd/##/op/x/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p));
        }
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/#/cmd/##/user/", DUDO_TYPE_STR));
        // Fills entry with the path of the new connection; the command key below and the lookup in
        // Cnx() both depend on it.
        ASSERT_EQ(DudoCnxCreate(db, DUDO_CNX_PUB, wire.pipe(), "alice", 0, 10, entry), DUDO_S_OK);
        char key[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, Dudo_GetLeafName(entry, key));  // "#<key>"
        // Skips the "#" of the leaf name and puts the connection's key before the underscore: a
        // leaf of "#12" gives "/vm/#1/cmd/##12_5/".
        cmd = "/vm/#1/cmd/##" + std::string(key + 1) + "_5/";
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "user").c_str(), "bob"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/vm/#1/cmd/##5/user", "dave"));
    }
    void TearDown() override
    {
        // Must run before the base class tears the database down. A test that has already removed
        // the connections still passes here, because removing none succeeds.
        EXPECT_EQ(DUDO_S_OK, Dudo_RemoveAllConnections(db));
        DudoTest::TearDown();
    }

    DudoCnx *Cnx()
    {
        // The tree maps an entry path to an offset inside the database, which DudoAt turns into a
        // pointer. Looking it up on each call gives NULL once the connection is gone, instead of a
        // pointer kept from earlier.
        OffRBTreeNode *node = OffRBTree_Find(DudoAt<OffRBTree>(db, db->_db->connections), entry);
        return node == NULL ? NULL : DudoAt<DudoCnx>(db, (MemOffset)node->value);
    }

    CachingPolicy policy;  // installed by a test; released with the database
    WirePipe wire;
    char entry[DUDO_PATH_BUF_SIZE] = "";
    std::string cmd;
};

// Makes NULL comparable and printable, since a std::string must not be built from a null pointer.
std::string Text(const char *s)
{
    return s == NULL ? "<null>" : s;
}

TEST_F(CmdInfoTest, ACommandFromAConnectionNamesItsPrincipalAndItsUser)
{
    const std::string inside = cmd + "op/x/";
    const std::string noSlash = cmd.substr(0, cmd.size() - 1);
    const struct {
        std::string path;
        DudoRet ret;
        const char *user;
        const char *cmdUser;
        bool warns;
    } cases[] = {
        {cmd, DUDO_S_OK, "alice", "bob", false},
        {inside, DUDO_S_OK, "alice", "bob", false},  // the element is found above the node
        {noSlash, DUDO_S_OK, "alice", "bob", false},
        {"/vm/#1/cmd/##5/", DUDO_S_NO_SCHEMA, NULL, "dave", true},   // made locally
        {"/vm/#1/cmd/##99_5/", DUDO_S_NO_SCHEMA, NULL, NULL, true},  // connection gone
        {"/vm/#1/cmd/", DUDO_E_INVALID_ARG, NULL, NULL, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        // Both fields start as string literals, so the call has to overwrite them even when it
        // finds nothing. A field left alone would fail the comparison and then hand a literal to
        // free().
        DudoAuthInfo info = {(char *)"stale", (char *)"stale"};
        EXPECT_EQ(c.ret, Dudo_GetCmdAuthInfo(ctx, NULL, c.path.c_str(), &info));
        EXPECT_EQ(Text(c.user), Text(info.user));
        EXPECT_EQ(Text(c.cmdUser), Text(info.cmdUser));
        EXPECT_EQ(c.warns, log.contains("[Dudo_GetCmdAuthInfo] No connection\n"));
        free(info.user);
        free(info.cmdUser);
    }
}

TEST_F(CmdInfoTest, TheCopiesCanComeFromTheCallersHeap)
{
    MemPool heap = CountingPool::Make();
    DudoAuthInfo info;
    // With a heap given, both strings are allocated from it: the live count of 2 is one copy for
    // "alice" and one for "bob", and the caller returns each to the same heap.
    ASSERT_EQ(DUDO_S_OK, Dudo_GetCmdAuthInfo(ctx, &heap, cmd.c_str(), &info));
    EXPECT_EQ(2, CountingPool::live);
    EXPECT_STREQ("alice", info.user);
    heap.Free(&heap, info.user);
    heap.Free(&heap, info.cmdUser);
    EXPECT_EQ(0, CountingPool::live);
}

TEST_F(CmdInfoTest, ANewPrincipalIsJudgedAfreshOnTheNextAccessCheck)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_SetSecPolicy(db, &policy.iface));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(ctx, DUDO_P_PRIV, 1));  // the command handler
    DudoCtxH cnxCtx = Cnx()->ctx;
    const std::string user = cmd + "user";
    // Reads through the connection's own context, so the policy is asked about the connection's
    // principal and not about the user of ctx.
    EXPECT_EQ("bob", Get(user.c_str(), cnxCtx));  // alice may read; the decision is cached
    EXPECT_EQ(1, CachingPolicy::evaluations);

    DudoAuthInfo mallory = {(char *)"mallory", NULL};
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCmdAuthInfo(ctx, cmd.c_str(), &mallory));
    // Had the cached decision for alice survived the change, this read would still return "bob"
    // and the count would stay at 1.
    EXPECT_EQ("<error " + std::to_string(DUDO_E_ACCESS_DENIED) + ">", Get(user.c_str(), cnxCtx));
    EXPECT_EQ(2, CachingPolicy::evaluations);
    char *principal = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetCtxUser(cnxCtx, NULL, &principal));
    EXPECT_STREQ("mallory", principal);
    free(principal);

    DudoAuthInfo info;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetCmdAuthInfo(ctx, NULL, cmd.c_str(), &info));
    EXPECT_STREQ("mallory", info.user);
    free(info.user);
    free(info.cmdUser);

    // Without a user the connection acts for no principal.
    DudoAuthInfo nobody = {NULL, NULL};
    // A NULL user clears the principal in the connection record and in its context alike; offset 0
    // stands for none in both.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCmdAuthInfo(ctx, cmd.c_str(), &nobody));
    EXPECT_EQ(0u, Cnx()->principal);
    EXPECT_EQ(0u, cnxCtx->_ctx->user);
}

TEST_F(CmdInfoTest, SettingThePrincipalOfAMissingConnectionChangesNothing)
{
    DudoAuthInfo mallory = {(char *)"mallory", NULL};
    const struct {
        const char *path;
        DudoRet ret;
    } cases[] = {
        {"/vm/#1/cmd/##5/", DUDO_E_NO_SCHEMA},
        {"/vm/#1/cmd/##99_5/", DUDO_E_NO_SCHEMA},
        {"/vm/#1/cmd/", DUDO_E_INVALID_ARG},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        // A missing connection is an error here, while Dudo_GetCmdAuthInfo reports the same paths
        // with the success code DUDO_S_NO_SCHEMA.
        EXPECT_EQ(c.ret, Dudo_SetCmdAuthInfo(ctx, c.path, &mallory));
        EXPECT_EQ(c.ret == DUDO_E_NO_SCHEMA, log.contains("[Dudo_SetCmdAuthInfo] No connection\n"));
    }
    EXPECT_STREQ("alice", DudoAt<const char>(db, Cnx()->principal));
}

TEST_F(CmdInfoTest, EveryConnectionIsRemoved)
{
    WirePipe second;
    WirePipe third;
    char path[DUDO_PATH_BUF_SIZE];
    // The returned path is overwritten by the next call, as this test needs the number of
    // connections and not their names.
    ASSERT_EQ(DudoCnxCreate(db, DUDO_CNX_PUB, second.pipe(), NULL, 0, 10, path), DUDO_S_OK);
    ASSERT_EQ(DudoCnxCreate(db, DUDO_CNX_PUB, third.pipe(), NULL, 0, 10, path), DUDO_S_OK);
    ASSERT_EQ(3, OffRBTree_Count(DudoAt<OffRBTree>(db, db->_db->connections)));

    EXPECT_EQ(DUDO_S_OK, Dudo_RemoveAllConnections(db));
    EXPECT_EQ(0, OffRBTree_Count(DudoAt<OffRBTree>(db, db->_db->connections)));
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int32 entries = -1;
    EXPECT_GE(Dudo_GetArrayCount(ctx, "/db/connection/#/", &entries), 0);
    EXPECT_EQ(0, entries);
    for (WirePipe *w : {&wire, &second, &third}) {
        EXPECT_EQ(1, w->refCount());  // every record let go of its pipe
    }
    EXPECT_EQ(DUDO_S_OK, Dudo_RemoveAllConnections(db));  // none left: nothing to do
}

}  // namespace
