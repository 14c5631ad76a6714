// Creating and removing connections: the entry, the version exchange of a subscriber and
// what removal takes with it.
#include <gtest/gtest.h>

#include <string>

#include "dudoCnx.h"
#include "dudoCnxWire.h"
#include "dudoTestSupport.h"
#include "wirePipe.h"

namespace {

using ombrix::test::WirePipe;

// Runs the subscriber's side without a second database or thread: the peer is just bytes queued in
// a WirePipe before the connection is created.
class CnxLifeTest : public DudoTest {
protected:
    // Queues the publisher's answer to a VERSION with the given numbers.
    void PeerAnswers(int32 major, int32 minor)
    {
        // A scratch pipe: the publisher's own answering code writes into it, and the flushed bytes
        // are then fed to `wire` as if a peer had sent them.
        WirePipe peer;
        DudoCnxAnswerVersion(peer.pipe(), major, minor);
        peer.Flush();
        wire.Feed(peer.Take());
    }

    int32 Connections()
    {
        // Starts at -1 so that a failed call cannot pass for an empty array.
        int32 count = -1;
        EXPECT_GE(Dudo_GetArrayCount(ctx, "/db/connection/#/", &count), 0);
        return count;
    }

    OffRBTree *Table() { return DudoAt<OffRBTree>(db, db->_db->connections); }

    WirePipe wire;
    char path[DUDO_PATH_BUF_SIZE] = "";
};

TEST_F(CnxLifeTest, ASubscriberConnectsAfterTheVersionExchange)
{
    // Has to be queued first: DudoCnxCreate waits for the answer on this same thread, and nobody
    // could supply it later.
    PeerAnswers(1, 2);
    ASSERT_EQ(DudoCnxCreate(db, DUDO_CNX_SUB, wire.pipe(), NULL, 0, 10, path), DUDO_S_OK);
    EXPECT_STREQ(path, "/db/connection/#1/");
    EXPECT_EQ(Get("/db/connection/#1/type"), "sub");
    // One reference is the test's and one the connection's. Removal brings the count back to 1.
    EXPECT_EQ(wire.refCount(), 2);
    ASSERT_EQ(OffRBTree_Count(Table()), 1);
    std::string sent = wire.Take();
    // Compares only the first 12 characters, the header line up to and including its newline. What
    // follows is left open.
    EXPECT_EQ(sent.substr(0, 12), std::string("7 VERSION1 \n"));

    EXPECT_EQ(DudoCnx_RemoveConnection(db, path), DUDO_S_OK);
    EXPECT_EQ(OffRBTree_Count(Table()), 0);
    EXPECT_EQ(Connections(), 0);
    EXPECT_EQ(wire.refCount(), 1);
    EXPECT_EQ(DudoCnx_RemoveConnection(db, path), DUDO_S_OK);  // gone already: nothing to do
}

TEST_F(CnxLifeTest, ARefusedOrSilentPeerLeavesNothingBehind)
{
    PeerAnswers(1, 3);  // a newer peer answers with our numbers and -28
    EXPECT_EQ(DudoCnxCreate(db, DUDO_CNX_SUB, wire.pipe(), NULL, 0, 10, path), DUDO_E_PIPE_BAD_VERSION);
    EXPECT_EQ(Connections(), 0);
    EXPECT_EQ(OffRBTree_Count(Table()), 0);
    EXPECT_EQ(wire.refCount(), 1);

    WirePipe silent;
    // Nothing was fed to this pipe, so the wait for the VERSION answer runs out.
    EXPECT_EQ(DudoCnxCreate(db, DUDO_CNX_SUB, silent.pipe(), NULL, 0, 10, path), DUDO_E_TIMEOUT);
    EXPECT_EQ(Connections(), 0);
    EXPECT_EQ(silent.refCount(), 1);
}

TEST_F(CnxLifeTest, ThePublisherSideNeedsNoExchange)
{
    // No answer is queued here. If the publisher's side waited for one, this call would time out
    // as the silent peer's does above.
    ASSERT_EQ(DudoCnxCreate(db, DUDO_CNX_PUB, wire.pipe(), NULL, 0, 10, path), DUDO_S_OK);
    EXPECT_EQ(Get((std::string(path) + "type").c_str()), "pub");
    EXPECT_EQ(wire.Take(), "");
    EXPECT_EQ(DudoCnx_RemoveConnection(db, path), DUDO_S_OK);
}

TEST_F(CnxLifeTest, RemovingAConnectionUnsetsItsMountedCopies)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/name/", DUDO_TYPE_STR));
    PeerAnswers(1, 2);
    ASSERT_EQ(DudoCnxCreate(db, DUDO_CNX_SUB, wire.pipe(), NULL, 0, 10, path), DUDO_S_OK);
    // The table holds a single connection, so its first node is the one just created.
    DudoCnx *cnx = DudoAt<DudoCnx>(db, (MemOffset)OffRBTree_First(Table())->value);
    OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
    // Enters the mount by hand, since no peer is there to subscribe to. Like the connection table,
    // it stores the record's offset.
    ASSERT_NE(nullptr, OffRBTreePrefix_Insert(mounts, "/m/", DudoOffset(db, cnx)));
    DudoDbLock(db);
    // Writes the tuple straight into the database under its lock. An ordinary Dudo_Set below a
    // mount would wait for the publisher's verdict, which cannot come here.
    ASSERT_EQ(DUDO_S_OK, DudoDbSetTuple(db, DUDO_ACTION_SET, "/m/name/", 1, "copy"));
    DudoDbUnlock(db);

    EXPECT_EQ(DudoCnx_RemoveConnection(db, path), DUDO_S_OK);
    EXPECT_EQ(OffRBTreePrefix_Count(mounts), 0);
    EXPECT_EQ(Get("/m/name"), "<unset>");
    EXPECT_EQ(Connections(), 0);
}

}  // namespace
