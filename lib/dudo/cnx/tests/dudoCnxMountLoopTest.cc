// Mounts over a real socket pair: the subscriber's connection runs in one event-loop class on
// one thread, the publisher's in another class on a second thread, and the test plays the
// application with DudoMnt_Mount and ordinary commits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cnxPairFixture.h"
#include "dudoMount.h"

namespace {

class CnxMountLoopTest : public CnxPairTest {
protected:
    void SetUp() override
    {
        CnxPairTest::SetUp();
        ASSERT_EQ(DUDO_S_OK, Declare(peerDb, "/other/"));
        ASSERT_EQ(DUDO_S_OK, Declare(peerDb, "/other/x/", DUDO_TYPE_STR, NULL, 7));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(peerCtx, "/other/x", "ox"));
    }

    // Polls until done() holds, for at most ten seconds (the build runs tests in parallel).
    static bool Eventually(const std::function<bool()> &done)
    {
        for (int i = 0; i < 2000; i++) {
            if (done()) {
                return true;
            }
            usleep(5000);
        }
        return done();
    }

    std::string Entry(const char *rel) { return std::string(path) + rel; }
    std::string PeerGet(const char *p) { return Get(p, peerCtx); }
    int32 Count(DudoCtxH from, const std::string &array)
    {
        int32 count = -1;
        Dudo_GetArrayCount(from, array.c_str(), &count);
        return count;
    }
    DudoRet Mount(const char *remote, const char *local, int32 waits = 2000)
    {
        return DudoMnt_Mount(ctx, path, remote, local, waits);
    }

    // A request written by hand under an entry: entries are {local, remote or "", present,
    // doUnset}. Returns its status, "error <code>", or "<none>" when it is not answered.
    struct Wanted {
        const char *local;
        const char *remote;
        bool present;
        bool doUnset;
    };
    std::string Request(DudoCtxH on, const char *entry, const std::vector<Wanted> &wanted)
    {
        std::string side = std::string(entry) + (on == ctx ? "type/sub/" : "type/pub/");
        char rel[DUDO_PATH_BUF_SIZE], request[DUDO_PATH_BUF_SIZE], element[DUDO_PATH_BUF_SIZE];
        EXPECT_EQ(Dudo_NewArrayIndex(on, (side + "mountState/req/#").c_str(), rel), DUDO_S_OK);
        EXPECT_EQ(Dudo_GetAbsPath(on, rel, request), DUDO_S_OK);
        for (const Wanted &w : wanted) {
            std::string list = std::string(request) + "val/path/#";
            EXPECT_EQ(Dudo_NewArrayIndex(on, list.c_str(), rel), DUDO_S_OK);
            EXPECT_EQ(Dudo_GetAbsPath(on, rel, element), DUDO_S_OK);
            std::string e = element;
            EXPECT_EQ(Dudo_Set(on, (e + "local").c_str(), w.local), DUDO_S_OK);
            if (w.remote[0] != '\0') {
                EXPECT_EQ(Dudo_Set(on, (e + "remote").c_str(), w.remote), DUDO_S_OK);
            }
            EXPECT_EQ(Dudo_SetBool(on, (e + "present").c_str(), w.present), DUDO_S_OK);
            if (on == ctx) {  // only the subscriber's side declares it
                EXPECT_EQ(Dudo_SetBool(on, (e + "doUnset").c_str(), w.doUnset), DUDO_S_OK);
            }
        }
        EXPECT_EQ(Dudo_Set(on, (side + "mountState/new").c_str(), request), DUDO_S_OK);
        std::string status = std::string(request) + "status";
        if (!Eventually([&] { return Get(status.c_str(), on) != "<unset>"; })) {
            return "<none>";
        }
        std::string answer = Get(status.c_str(), on);
        return answer == "error" ? answer + " " + Get((status + "/error").c_str(), on) : answer;
    }
};

TEST_F(CnxMountLoopTest, AMountMirrorsThePublishersSubtreeAndFollowsItsChanges)
{
    Connect("alice");
    ASSERT_EQ(Mount("/vm/", "/m/"), DUDO_S_OK);
    EXPECT_EQ(Get("/m/name"), "alpha");
    EXPECT_EQ(Get("/m/ro"), "fixed");
    ASSERT_EQ(Mount("/other/", "/o/"), DUDO_S_OK);
    EXPECT_EQ(Get("/o/x"), "ox");

    // The entry lists the mounts in order; the publisher lists what its peer subscribed.
    EXPECT_EQ(Get(Entry("type/sub/mountState/val/path/#1/local").c_str()), "/m/");
    EXPECT_EQ(Get(Entry("type/sub/mountState/val/path/#1/remote").c_str()), "/vm/");
    EXPECT_EQ(Get(Entry("type/sub/mountState/val/path/#2/local").c_str()), "/o/");
    EXPECT_EQ(Get(Entry("type/sub/mountState/val/path/#2/remote").c_str()), "/other/");
    EXPECT_EQ(Count(ctx, Entry("type/sub/mountState/req/#/")), 0);  // requests taken back
    std::string peerList = std::string(peerPath) + "type/pub/mountState/val/path/";
    EXPECT_EQ(PeerGet((peerList + "#1/local").c_str()), "/vm/");
    EXPECT_EQ(PeerGet((peerList + "#2/local").c_str()), "/other/");
    char served[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(DudoCnx_GetMountConnection(db, "/m/name/", served), DUDO_S_OK);
    EXPECT_STREQ(served, path);

    // Later changes of the publisher arrive, schema added below the subscription too.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(peerCtx, "/vm/name", "beta"));
    EXPECT_TRUE(Eventually([&] { return Get("/m/name") == "beta"; }));
    ASSERT_EQ(DUDO_S_OK, Declare(peerDb, "/vm/extra/", DUDO_TYPE_STR, NULL, 7));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(peerCtx, "/vm/extra", "new"));
    EXPECT_TRUE(Eventually([&] { return Get("/m/extra") == "new"; }));
    // The publisher's entry names the user its peer acts for.
    EXPECT_EQ(PeerGet((std::string(peerPath) + "user").c_str()), "alice");
    EXPECT_EQ(PeerGet((std::string(peerPath) + "lastError").c_str()), "0");
}

// Refuses "alice" the reading of "/vm/ro/"; keeps no state, so any thread may ask.
IDudoSecPolicy *AliceMayNotReadRo()
{
    static IDudoSecPolicy policy = {
        [](IDudoSecPolicy *p) { return p; },
        [](IDudoSecPolicy *) { return 1; },
        [](IDudoSecPolicy *, Bool) {},
        [](IDudoSecPolicy *, const char *user, const char *path, DudoAction action, const char *,
           uint32 *, uint32 *) -> DudoRet {
            bool refused = user != NULL && strcmp(user, "alice") == 0 &&
                           action == DUDO_ACTION_GET && strcmp(path, "/vm/ro/") == 0;
            return refused ? DUDO_E_ACCESS_DENIED : DUDO_S_OK;
        },
        NULL,
    };
    return &policy;
}

TEST_F(CnxMountLoopTest, APublisherSendsOnlyWhatItsPrincipalMayRead)
{
    ASSERT_EQ(Dudo_SetSecPolicy(peerDb, AliceMayNotReadRo()), DUDO_S_OK);
    Connect("alice");
    ASSERT_EQ(Mount("/vm/", "/m/"), DUDO_S_OK);
    EXPECT_EQ(Get("/m/name"), "alpha");
    EXPECT_EQ(Tuple("/m/ro/"), nullptr);

    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(peerCtx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(peerCtx, "/vm/ro", "changed"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(peerCtx, "/vm/name", "beta"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(peerCtx, TRUE));
    EXPECT_TRUE(Eventually([&] { return Get("/m/name") == "beta"; }));
    EXPECT_EQ(Tuple("/m/ro/"), nullptr);
}

TEST_F(CnxMountLoopTest, ALocalCommitUnderTheMountIsAppliedOnlyAfterThePublishersVerdict)
{
    Connect();
    ASSERT_EQ(Mount("/vm/", "/m/"), DUDO_S_OK);
    EXPECT_EQ(Dudo_Set(ctx, "/m/name", "mine"), DUDO_S_OK);
    EXPECT_EQ(Get("/m/name"), "mine");
    EXPECT_EQ(PeerGet("/vm/name"), "mine");

    // Peers may only read "ro": the publisher refuses, nothing changes here.
    EXPECT_EQ(Dudo_Set(ctx, "/m/ro", "changed"), DUDO_E_ACCESS_DENIED);
    EXPECT_EQ(Get("/m/ro"), "fixed");
    EXPECT_EQ(PeerGet("/vm/ro"), "fixed");

    // A write based on a version the publisher has since passed is stale.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/name", "late"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(peerCtx, "/vm/name", "theirs"));
    uint64 theirs = DudoDbFindTuple(peerDb, "/vm/name/")->version;
    ASSERT_TRUE(Eventually(
        [&] { return UnderLock(db, [&] { return Tuple("/m/name/")->version == theirs; }); }));
    EXPECT_EQ(Dudo_EndTransaction(ctx, TRUE), DUDO_E_STALE_DATA);
    EXPECT_EQ(Get("/m/name"), "theirs");
    EXPECT_EQ(PeerGet("/vm/name"), "theirs");
    EXPECT_EQ(Get(Entry("lastError").c_str()), "0");  // a refusal leaves the connection open
}

TEST_F(CnxMountLoopTest, AsynchronousCommitsGoOutOneByOneInOrder)
{
    Connect();
    ASSERT_EQ(Mount("/vm/", "/m/"), DUDO_S_OK);
    uint64 before = DudoDbFindTuple(peerDb, "/vm/name/")->version;
    for (const char *value : {"one", "two", "three"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/name", value));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransactionAsync(ctx, TRUE, NULL));
    }
    DudoCnx *cnx = Record(db, path);
    EXPECT_TRUE(Eventually([&] {
        DudoCnxLock(cnx);
        bool idle = cnx->asyncHead == NULL;
        DudoCnxUnlock(cnx);
        return idle && Get("/m/name") == "three";
    }));
    EXPECT_EQ(PeerGet("/vm/name"), "three");
    EXPECT_EQ(DudoDbFindTuple(peerDb, "/vm/name/")->version, before + 3);  // each one accepted
    EXPECT_EQ(Get(Entry("lastError").c_str()), "0");
}

TEST_F(CnxMountLoopTest, ASynchronousCommitWaitsForNoQueuedOne)
{
    Connect();
    ASSERT_EQ(Mount("/vm/", "/m/"), DUDO_S_OK);
    peerLoop.Stop();  // the STATUS of the queued commit is held back
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/name", "queued"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransactionAsync(ctx, TRUE, NULL));
    EXPECT_EQ(Dudo_Set(ctx, "/m/name", "now"), DUDO_E_ASYNC_COMMIT_PENDING);
    EXPECT_EQ(Get("/m/name"), "alpha");

    peerLoop.Start();
    EXPECT_TRUE(Eventually([&] { return Get("/m/name") == "queued"; }));
    EXPECT_TRUE(Eventually([&] { return Dudo_Set(ctx, "/m/name", "now") == DUDO_S_OK; }));
    EXPECT_EQ(PeerGet("/vm/name"), "now");
}

TEST_F(CnxMountLoopTest, SecondMountsAreRefused)
{
    Connect();
    ASSERT_EQ(Mount("/vm/", "/m/"), DUDO_S_OK);
    LogCapture log;
    EXPECT_EQ(Mount("/other/", "/m/"), DUDO_E_FAIL);
    EXPECT_TRUE(
        log.contains("The local path /m/ is busy. Remote path /vm/ is already mounted there.\n"));
    EXPECT_EQ(Mount("/vm/", "/m2/"), DUDO_E_FAIL);
    EXPECT_TRUE(log.contains(
        "Remote path /vm/ is already mounted at /m/. Multiple mounts not supported.\n"));
    // The connection itself refuses a mount inside or around another one.
    EXPECT_EQ(Mount("/other/", "/m/inner/"), DUDO_E_ALREADY_SUBSCRIBED);
    EXPECT_EQ(Count(ctx, Entry("type/sub/mountState/val/path/#/")), 1);
    EXPECT_EQ(Get("/m/name"), "alpha");  // the mount in place is untouched
}

TEST_F(CnxMountLoopTest, ASilentPeerMakesTheMountTimeOutAndTheRequestGoes)
{
    Connect();
    peerLoop.Stop();  // the publisher no longer answers
    SetWaitMs(Record(db, path), 200);
    EXPECT_EQ(Mount("/vm/", "/m/", 10), DUDO_E_TIMEOUT);
    EXPECT_EQ(Count(ctx, Entry("type/sub/mountState/req/#/")), 0);
    // The connection gives up too: nothing is mounted, and no answer brings the request back.
    EXPECT_TRUE(
        Eventually([&] { return Get(Entry("type/sub/mountState/new").c_str()) == "<unset>"; }));
    // The publisher's loop stays stopped: no answer can arrive.
    EXPECT_EQ(Count(ctx, Entry("type/sub/mountState/req/#/")), 0);
    EXPECT_EQ(Count(ctx, Entry("type/sub/mountState/val/path/#/")), 0);
    char served[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(DudoCnx_GetMountConnection(db, "/m/", served), DUDO_S_FALSE);
}

TEST_F(CnxMountLoopTest, UnmountKeepsOrDropsTheLocalCopy)
{
    Connect();
    ASSERT_EQ(Mount("/vm/", "/m/"), DUDO_S_OK);
    ASSERT_EQ(Mount("/other/", "/o/"), DUDO_S_OK);
    DudoCnx *peer = Record(peerDb, peerPath);

    EXPECT_EQ(DudoMnt_Unmount(ctx, path, "/m/", FALSE), DUDO_S_OK);
    EXPECT_EQ(Get("/m/name"), "alpha");  // kept
    EXPECT_EQ(Get(Entry("type/sub/mountState/val/path/#1/local").c_str()), "/o/");
    EXPECT_EQ(Count(ctx, Entry("type/sub/mountState/val/path/#/")), 1);
    EXPECT_TRUE(
        Eventually([&] { return SubscriptionCount(peer) == 1; }));  // the publisher got the END
    // No longer mounted: a local write stays local, and the publisher's changes stay there.
    EXPECT_EQ(Dudo_Set(ctx, "/m/name", "local"), DUDO_S_OK);
    EXPECT_EQ(PeerGet("/vm/name"), "alpha");

    EXPECT_EQ(DudoMnt_Unmount(ctx, path, "/o/", TRUE), DUDO_S_OK);
    EXPECT_EQ(Get("/o/x"), "<unset>");
    EXPECT_EQ(Count(ctx, Entry("type/sub/mountState/val/path/#/")), 0);
    EXPECT_TRUE(Eventually([&] { return SubscriptionCount(peer) == 0; }));
}

TEST_F(CnxMountLoopTest, ARequestSubscribesNewPathsAndEndsOldOnesInOneGo)
{
    Connect();
    ASSERT_EQ(Mount("/vm/", "/m/"), DUDO_S_OK);
    DudoCnx *peer = Record(peerDb, peerPath);
    EXPECT_EQ(Request(ctx, path, {{"other", "other", true, true}, {"/m/", "", false, true}}),
              "done");
    EXPECT_EQ(Get("/o/x"), "<error -2>");  // relative paths are taken from the root
    EXPECT_EQ(Get("/other/x"), "ox");
    EXPECT_EQ(Get("/m/name"), "<unset>");
    EXPECT_EQ(Get(Entry("type/sub/mountState/val/path/#1/local").c_str()), "/other/");
    EXPECT_EQ(Count(ctx, Entry("type/sub/mountState/val/path/#/")), 1);
    EXPECT_TRUE(Eventually([&] { return SubscriptionCount(peer) == 1; }));

    // Asking again for what is there, and ending what is not, changes nothing.
    EXPECT_EQ(Request(ctx, path, {{"/other/", "/other/", true, true}, {"/m/", "", false, true}}),
              "done");
    EXPECT_EQ(Count(ctx, Entry("type/sub/mountState/val/path/#/")), 1);
    EXPECT_EQ(Get("/other/x"), "ox");
    // A request without a usable local path is refused.
    EXPECT_EQ(Request(ctx, path, {{"/", "/vm/", true, true}}),
              "error " + std::to_string(DUDO_E_INVALID_PATH));
}

TEST_F(CnxMountLoopTest, APublisherCannotSubscribe)
{
    Connect();
    EXPECT_EQ(Request(peerCtx, peerPath, {{"/vm/", "", true, true}}),
              "error " + std::to_string(DUDO_E_INVALID_ARG));
    EXPECT_EQ(Get((std::string(peerPath) + "type/pub/mountState/new").c_str(), peerCtx), "<unset>");
}

TEST_F(CnxMountLoopTest, RemovingTheEntryClosesTheConnectionAndUnsetsItsMounts)
{
    Connect();
    ASSERT_EQ(Mount("/vm/", "/m/"), DUDO_S_OK);
    Dudo_SetCtxParam(ctx, DUDO_P_PRIV, 1);
    ASSERT_EQ(Dudo_Unset(ctx, path), DUDO_S_OK);
    OffRBTree *table = DudoAt<OffRBTree>(db, db->_db->connections);
    EXPECT_TRUE(
        Eventually([&] { return UnderLock(db, [&] { return OffRBTree_Count(table) == 0; }); }));
    EXPECT_EQ(Get("/m/name"), "<unset>");
    char served[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(DudoCnx_GetMountConnection(db, "/m/", served), DUDO_S_FALSE);
    localPipe->Release(localPipe);  // the subscriber's end closes with its record
    localPipe = NULL;
    // The publisher sees the end of the stream and drops its entry.
    EXPECT_TRUE(Eventually([&] { return Count(peerCtx, "/db/connection/#/") == 0; }));
}

TEST_F(CnxMountLoopTest, RemovingEveryConnectionTakesTheirMountsAlong)
{
    Connect();
    ASSERT_EQ(Mount("/vm/", "/m/"), DUDO_S_OK);
    // Descriptors are closed off the loops' threads: the loops must not be waiting on them.
    loop.Stop();
    peerLoop.Stop();
    EXPECT_EQ(DudoCnx_RemoveConnection(db, NULL), DUDO_S_OK);
    EXPECT_EQ(OffRBTree_Count(DudoAt<OffRBTree>(db, db->_db->connections)), 0);
    EXPECT_EQ(Count(ctx, "/db/connection/#/"), 0);
    EXPECT_EQ(Get("/m/name"), "<unset>");
}

TEST_F(CnxMountLoopTest, ABrokenConnectionFailsLaterCommitsUnderItsMounts)
{
    Connect();
    ASSERT_EQ(Mount("/vm/", "/m/"), DUDO_S_OK);
    peerPipe->Release(peerPipe);  // the publisher's record holds the last reference
    peerPipe = NULL;
    // Its descriptor is closed off its loop's thread: that loop must not be waiting on it.
    peerLoop.Stop();
    ASSERT_EQ(DudoCnx_RemoveConnection(peerDb, peerPath), DUDO_S_OK);
    peerPath[0] = '\0';
    EXPECT_TRUE(Eventually([&] { return Get(Entry("lastError").c_str()) != "0"; }));
    EXPECT_LT(std::stoi(Get(Entry("lastError").c_str())), 0);
    EXPECT_EQ(Dudo_Set(ctx, "/m/name", "lost"), DUDO_E_PIPE_BROKEN);
    EXPECT_EQ(Get("/m/name"), "alpha");
    EXPECT_EQ(Mount("/other/", "/o/"), DUDO_E_PIPE_BROKEN);
}

}  // namespace
