// Two databases over a real socket pair: this one subscribes, the peer publishes "/vm/" with
// a writable "name" and a read-only "ro"; each side's connection runs in its own event-loop
// class on its own thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dudoCnx.h"
#include "dudoTestSupport.h"
#include "loopSupport.h"

class CnxPairTest : public DudoTest {
protected:
    // Each wait of a mount or commit is 5 ms.
    static void SleepingWait(uintptr_t *waitArg)
    {
        usleep(5000);
        (*waitArg)--;
    }

    void SetUp() override
    {
        DudoTest::SetUp();
        ASSERT_EQ(Dudo_AllocDb(&peerDb), DUDO_S_OK);
        ASSERT_EQ(Dudo_AllocCtx(peerDb, &peerCtx), DUDO_S_OK);
        ASSERT_EQ(DUDO_S_OK, Declare(peerDb, "/vm/"));
        ASSERT_EQ(DUDO_S_OK, Declare(peerDb, "/vm/name/", DUDO_TYPE_STR, NULL, 7));
        ASSERT_EQ(DUDO_S_OK, Declare(peerDb, "/vm/ro/", DUDO_TYPE_STR, NULL, 1));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(peerCtx, "/vm/name", "alpha"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(peerCtx, "/vm/ro", "fixed"));
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(ctx, DUDO_P_WAIT_CB_FN, (uintptr_t)SleepingWait));

        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        localPipe = PipeOn(fds[0]);
        peerPipe = PipeOn(fds[1]);
        ASSERT_NE(localPipe, nullptr);
        ASSERT_NE(peerPipe, nullptr);
        Poll_InitDefaultLocked();
        poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
        peerPoll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_IPC));
        ASSERT_NE(poll, nullptr);
        ASSERT_NE(peerPoll, nullptr);
    }
    void TearDown() override
    {
        loop.Stop();
        peerLoop.Stop();
        if (path[0] != '\0') {
            DudoCnx_RemoveConnection(db, path);
        }
        if (peerPath[0] != '\0') {
            DudoCnx_RemoveConnection(peerDb, peerPath);
        }
        ReleaseMore();
        for (IDudoPoll *p : {poll, peerPoll}) {
            if (p != NULL) {
                p->Release(p);
            }
        }
        for (IDudoPipe *p : {localPipe, peerPipe}) {
            if (p != NULL) {
                p->Release(p);
            }
        }
        Poll_Exit();
        Dudo_FreeCtx(peerCtx);
        EXPECT_EQ(0, Dudo_ReleaseDb(peerDb));
        DudoTest::TearDown();
    }
    // What a test adds on top, released once the connections are gone and both databases live.
    virtual void ReleaseMore() {}

    // Both sides connected, each served by its own loop; short waits for the peer's answers.
    void Connect(const char *principal = NULL)
    {
        ASSERT_EQ(Dudo_AddPipeCnxEx(peerDb, DUDO_CNX_PUB, peerPipe, peerPoll, principal, peerPath),
                  DUDO_S_OK);
        peerLoop.Start();
        ASSERT_EQ(Dudo_AddPipeCnx(db, DUDO_CNX_SUB, localPipe, poll, path), DUDO_S_OK);
        Record(db, path)->waitMs = 5000;
        loop.Start();
    }

    static DudoCnx *Record(DudoDbH from, const char *entry)
    {
        DudoDbLock(from);
        OffRBTreeNode *node =
            OffRBTree_Find(DudoAt<OffRBTree>(from, from->_db->connections), entry);
        DudoCnx *cnx = node == NULL ? NULL : DudoAt<DudoCnx>(from, (MemOffset)node->value);
        DudoDbUnlock(from);
        return cnx;
    }

    // The connection's subscription count, read under its lock (its loop thread changes it).
    static uint32 SubscriptionCount(DudoCnx *cnx)
    {
        DudoCnxLock(cnx);
        uint32 count = cnx->count;
        DudoCnxUnlock(cnx);
        return count;
    }
    static void SetWaitMs(DudoCnx *cnx, uint32 waitMs)
    {
        DudoCnxLock(cnx);
        cnx->waitMs = waitMs;
        DudoCnxUnlock(cnx);
    }

    DudoDbH peerDb = NULL;
    DudoCtxH peerCtx = NULL;
    IDudoPipe *localPipe = NULL;
    IDudoPipe *peerPipe = NULL;
    IDudoPoll *poll = NULL;
    IDudoPoll *peerPoll = NULL;
    LoopThread loop{POLL_CLASS_MAIN};
    LoopThread peerLoop{POLL_CLASS_IPC};
    char path[DUDO_PATH_BUF_SIZE] = "";
    char peerPath[DUDO_PATH_BUF_SIZE] = "";
};
