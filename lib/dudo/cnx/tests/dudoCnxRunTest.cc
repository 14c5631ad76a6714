// Requests on a connection from a second handle of the same database (another address-space
// number): they are handed to the owner's event loop and answered with the owner's result.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "dudoCnx.h"
#include "dudoMount.h"
#include "cnxPairFixture.h"

namespace {

class CnxRunTest : public CnxPairTest {
protected:
    void SetUp() override
    {
        CnxPairTest::SetUp();
        // Second handles over the same records, as another address space attaches them.
        DudoDbHandleInit(&other, &db->mp, NULL, Dudo_GetDbOffset(db), FALSE);
        DudoDbHandleInit(&peerOther, &peerDb->mp, NULL, Dudo_GetDbOffset(peerDb), FALSE);
        ASSERT_NE(other.addrSpaceId, db->addrSpaceId);
        ASSERT_NE(peerOther.addrSpaceId, peerDb->addrSpaceId);
        ASSERT_EQ(Dudo_AllocCtx(&other, &otherCtx), DUDO_S_OK);
    }
    void ReleaseMore() override
    {
        Dudo_FreeCtx(otherCtx);
        Dudo_ReleaseDb(&other);
        Dudo_ReleaseDb(&peerOther);
    }

    // Waits until a request from another address space is handed to the connection's owner:
    // its work-queue member is signalled, and stays so while the owner's loop is stopped.
    static bool HandedOver(DudoDbH from, DudoCnx *cnx)
    {
        WQPoolMember *member = DudoAt<WQPoolMember>(from, cnx->workQueue);
        for (int i = 0; i < 2000; i++) {
            if (__atomic_load_n(&member->signalled, __ATOMIC_ACQUIRE) != 0) {
                return true;
            }
            usleep(5000);
        }
        return false;
    }
    template <typename T>
    static bool Pending(std::future<T> &work)
    {
        return work.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    }
    template <typename T>
    static bool Finishes(std::future<T> &work)
    {
        return work.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

    DudoDb other = {};
    DudoDb peerOther = {};
    DudoCtxH otherCtx = NULL;
};

TEST_F(CnxRunTest, ACommitFromAnotherAddressSpaceGetsTheOwnersResult)
{
    Connect();
    ASSERT_EQ(DudoMnt_Mount(ctx, path, "/vm/", "/m/", 2000), DUDO_S_OK);
    EXPECT_EQ(Record(db, path)->addrSpaceId, db->addrSpaceId);

    // With the owner's loop stopped nobody runs the request.
    loop.Stop();
    auto accepted = std::async(std::launch::async,
                               [&] { return Dudo_Set(otherCtx, "/m/name", "mine"); });
    ASSERT_TRUE(HandedOver(db, Record(db, path)));
    EXPECT_TRUE(Pending(accepted));
    EXPECT_EQ(Get("/m/name"), "alpha");
    loop.Start();
    ASSERT_TRUE(Finishes(accepted));
    EXPECT_EQ(accepted.get(), DUDO_S_OK);
    EXPECT_EQ(Get("/m/name"), "mine");
    EXPECT_EQ(Get("/vm/name", peerCtx), "mine");

    // The publisher's refusal comes back as it is; nothing changes.
    EXPECT_EQ(Dudo_Set(otherCtx, "/m/ro", "changed"), DUDO_E_ACCESS_DENIED);
    EXPECT_EQ(Get("/m/ro"), "fixed");
    // The owner's own commits still run directly.
    EXPECT_EQ(Dudo_Set(ctx, "/m/name", "again"), DUDO_S_OK);
    EXPECT_EQ(Get("/vm/name", peerCtx), "again");
}

TEST_F(CnxRunTest, ADestroyArrivingDuringARequestFreesTheRecordOnlyWhenItEnds)
{
    Connect();
    DudoCnx *cnx = Record(peerDb, peerPath);
    ASSERT_NE(cnx, nullptr);
    int32 id = cnx->id;
    peerLoop.Stop();

    // A flush handed over from the other address space waits for the owner's loop ...
    auto flush = std::async(std::launch::async,
                            [&] { return DudoCnxRun(cnx, &peerOther, DUDO_CNX_REQ_FLUSH, NULL); });
    ASSERT_TRUE(HandedOver(peerDb, cnx));
    ASSERT_TRUE(Pending(flush));
    // ... and the removal's last release, a destroy request, waits behind it.
    auto removal = std::async(std::launch::async,
                              [&] { return DudoCnx_RemoveConnection(peerDb, peerPath); });
    for (int i = 0; i < 2000 && Record(peerDb, peerPath) != nullptr; i++) {
        usleep(5000);
    }
    EXPECT_EQ(Record(peerDb, peerPath), nullptr);  // out of the table already
    EXPECT_TRUE(Pending(removal));

    peerLoop.Start();
    ASSERT_TRUE(Finishes(flush));
    ASSERT_TRUE(Finishes(removal));
    EXPECT_EQ(flush.get(), DUDO_S_OK);
    EXPECT_EQ(removal.get(), DUDO_S_OK);
    EXPECT_EQ(DudoCnxLookup(id), nullptr);
    peerPath[0] = '\0';
}

TEST_F(CnxRunTest, FlushPublishersAnswersPerConnection)
{
    Connect();
    ASSERT_EQ(DudoMnt_Mount(ctx, path, "/vm/", "/m/", 2000), DUDO_S_OK);
    struct Case {
        const char *name;
        DudoDbH db;
        const char *cnxPath;
        DudoRet expected;
    } cases[] = {
        {"publisher", peerDb, peerPath, DUDO_S_OK},
        {"publisher from another address space", &peerOther, peerPath, DUDO_S_OK},
        {"every connection", peerDb, NULL, DUDO_S_OK},
        {"subscriber", db, path, DUDO_S_FALSE},
        {"no connection", peerDb, "/db/connection/#999/", DUDO_S_FALSE},
        {"every connection, subscribers only", db, NULL, DUDO_S_OK},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DudoCnx_FlushPublishers(c.db, c.cnxPath), c.expected) << c.name;
    }
    // The connection stays usable.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(peerCtx, "/vm/name", "beta"));
    EXPECT_EQ(DudoCnx_FlushPublishers(peerDb, peerPath), DUDO_S_OK);
    for (int i = 0; i < 2000 && Get("/m/name") != "beta"; i++) {
        usleep(5000);
    }
    EXPECT_EQ(Get("/m/name"), "beta");
}

}  // namespace
