// Connections over real sockets driven by the default event loop: two databases in one
// process, each side's connection answered from its own loop thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "cnxPairFixture.h"

namespace {

class CnxLoopTest : public CnxPairTest {
protected:
    void StartLoop()
    {
        loop.Start();
        peerLoop.Start();
    }
    // Called before the closing checks, so that the tests can read tables without a lock once the
    // loop threads no longer change them.
    void StopLoop()
    {
        loop.Stop();
        peerLoop.Stop();
    }

    int32 Connections(DudoCtxH from)
    {
        int32 count = -1;
        EXPECT_GE(Dudo_GetArrayCount(from, "/db/connection/#/", &count), 0);
        return count;
    }

};

TEST_F(CnxLoopTest, ASubscriberConnectsToAPublisherServedByTheLoop)
{
    // The publisher is added and its loop started before the subscriber, whose Dudo_AddPipeCnx
    // waits for a version answer that only the publisher's loop thread gives. Both paths are #1
    // because each database numbers its own connections.
    ASSERT_EQ(Dudo_AddPipeCnx(peerDb, DUDO_CNX_PUB, peerPipe, peerPoll, peerPath), DUDO_S_OK);
    EXPECT_STREQ(peerPath, "/db/connection/#1/");
    StartLoop();

    ASSERT_EQ(Dudo_AddPipeCnx(db, DUDO_CNX_SUB, localPipe, poll, path), DUDO_S_OK);
    EXPECT_STREQ(path, "/db/connection/#1/");
    EXPECT_EQ(Get("/db/connection/#1/type"), "sub");
    EXPECT_EQ(Get("/db/connection/#1/type", peerCtx), "pub");
    StopLoop();

    EXPECT_EQ(DudoCnx_RemoveConnection(db, path), DUDO_S_OK);
    EXPECT_EQ(DudoCnx_RemoveConnection(peerDb, peerPath), DUDO_S_OK);
    EXPECT_EQ(Connections(ctx), 0);
    EXPECT_EQ(Connections(peerCtx), 0);
}

TEST_F(CnxLoopTest, APeerThatHangsUpClosesTheConnectionThroughTheLoop)
{
    ASSERT_EQ(Dudo_AddPipeCnx(peerDb, DUDO_CNX_PUB, peerPipe, peerPoll, peerPath), DUDO_S_OK);
    StartLoop();
    ASSERT_EQ(Dudo_AddPipeCnx(db, DUDO_CNX_SUB, localPipe, poll, path), DUDO_S_OK);
    // Without this the test's reference would keep the socket open after the removal, and the
    // publisher would never see the stream end.
    localPipe->Release(localPipe);  // the connection's is the last reference now
    localPipe = NULL;
    // The subscriber goes away: the publisher's receive fails and its entry is unset.
    EXPECT_EQ(DudoCnx_RemoveConnection(db, path), DUDO_S_OK);
    // Waits for the other thread for at most 200 rounds of 10 ms, about two seconds. If the entry
    // is still there, the check after the loop fails.
    for (int i = 0; i < 200 && Connections(peerCtx) != 0; i++) {
        usleep(10000);
    }
    StopLoop();
    EXPECT_EQ(Connections(peerCtx), 0);
    // The entry has already gone, and removing it again still succeeds.
    EXPECT_EQ(DudoCnx_RemoveConnection(peerDb, peerPath), DUDO_S_OK);
}

// The two sides differ: a publisher's entry vanishes when its peer hangs up, while a subscriber's
// stays, carrying the error, until it is removed explicitly.
TEST_F(CnxLoopTest, APublisherThatHangsUpLeavesTheSubscribersEntryWithItsError)
{
    ASSERT_EQ(Dudo_AddPipeCnx(peerDb, DUDO_CNX_PUB, peerPipe, peerPoll, peerPath), DUDO_S_OK);
    peerPipe->Release(peerPipe);  // the connection's is the last reference now
    peerPipe = NULL;
    StartLoop();
    ASSERT_EQ(Dudo_AddPipeCnx(db, DUDO_CNX_SUB, localPipe, poll, path), DUDO_S_OK);
    EXPECT_EQ(DudoCnx_RemoveConnection(peerDb, peerPath), DUDO_S_OK);
    // The path already ends in a slash, so this gives "/db/connection/#1/lastError".
    std::string lastError = std::string(path) + "lastError";
    for (int i = 0; i < 200 && Get(lastError.c_str()) == "0"; i++) {
        usleep(10000);
    }
    StopLoop();
    EXPECT_EQ(Get(lastError.c_str()), std::to_string(DUDO_E_PIPE_READ_FAILED));  // end of stream
    EXPECT_EQ(Connections(ctx), 1);
    EXPECT_EQ(DudoCnx_RemoveConnection(db, path), DUDO_S_OK);
    EXPECT_EQ(Connections(ctx), 0);
}

TEST_F(CnxLoopTest, UnsettingTheEntryRemovesTheConnection)
{
    ASSERT_EQ(Dudo_AddPipeCnx(peerDb, DUDO_CNX_PUB, peerPipe, peerPoll, peerPath), DUDO_S_OK);
    StartLoop();
    ASSERT_EQ(Dudo_AddPipeCnx(db, DUDO_CNX_SUB, localPipe, poll, path), DUDO_S_OK);
    OffRBTree *table = DudoAt<OffRBTree>(db, db->_db->connections);
    ASSERT_EQ(OffRBTree_Count(table), 1);

    Dudo_SetCtxParam(ctx, DUDO_P_PRIV, 1);
    ASSERT_EQ(Dudo_Unset(ctx, path), DUDO_S_OK);
    // Counts under the database lock because the loop thread may be changing the tree at that
    // moment.
    auto count = [&] { return UnderLock(db, [&] { return OffRBTree_Count(table); }); };
    // Dudo_Unset returns before the record is gone: the loop thread notices the unset entry and
    // removes the connection afterwards, so the test has to poll.
    for (int i = 0; i < 200 && count() != 0; i++) {
        usleep(10000);
    }
    StopLoop();
    EXPECT_EQ(OffRBTree_Count(table), 0);
    EXPECT_EQ(DudoCnx_RemoveConnection(peerDb, peerPath), DUDO_S_OK);
}

// Starts neither loop, so the removal happens on this thread and the reference counts are
// predictable.
TEST_F(CnxLoopTest, AReferenceHeldOutlivesRemoval)
{
    ASSERT_EQ(Dudo_AddPipeCnx(peerDb, DUDO_CNX_PUB, peerPipe, peerPoll, peerPath), DUDO_S_OK);
    DudoDbLock(peerDb);
    OffRBTree *table = DudoAt<OffRBTree>(peerDb, peerDb->_db->connections);
    DudoCnx *cnx = DudoAt<DudoCnx>(peerDb, (MemOffset)OffRBTree_Find(table, peerPath)->value);
    DudoDbUnlock(peerDb);
    // Copied out because the record must not be read after the last release, while the id is still
    // needed for the final lookup.
    int32 id = cnx->id;
    ASSERT_NE(id, 0);
    // A successful lookup takes a reference that the caller must give back, here with
    // DudoCnxRelease below.
    DudoCnx *found = DudoCnxLookup(id);
    ASSERT_EQ(found, cnx);

    EXPECT_EQ(DudoCnx_RemoveConnection(peerDb, peerPath), DUDO_S_OK);
    EXPECT_EQ(Connections(peerCtx), 0);
    EXPECT_EQ(cnx->refCount, 1);  // still ours to read
    DudoCnxRelease(found);
    // With the last reference gone the id resolves to null, so a late holder of an id gets no
    // stale pointer.
    EXPECT_EQ(DudoCnxLookup(id), nullptr);
}

}  // namespace
