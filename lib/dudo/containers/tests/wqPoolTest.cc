#include <gtest/gtest.h>

#include <thread>

#include "testPoll.h"
#include "testPools.h"
#include "wqPool.h"

namespace {

struct Counter {
    int calls = 0;
    WQPool *pool = NULL;
    MemOffset self = 0;
    bool removeSelf = false;
};

void Count(void *data)
{
    Counter *c = (Counter *)data;
    c->calls++;
    if (c->removeSelf) {
        EXPECT_EQ(DUDO_S_OK, WQPool_RemoveMember(c->pool, c->self));
    }
}

class WQPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mp = CountingPool::Make();
        ASSERT_EQ(DUDO_S_OK, WQPool_Create(&mp, NULL, &pool));
        pool->addrSpaceId = 0;
    }
    void TearDown() override
    {
        if (pool != NULL) {
            WQPool_Destroy(pool);
        }
        EXPECT_EQ(0, CountingPool::live);
    }

    MemOffset Add(TestPoll &loop, Counter &counter)
    {
        MemOffset member = 0;
        EXPECT_EQ(DUDO_S_OK, WQPool_AddMember(pool, loop.poll(), Count, &counter, &member));
        counter.pool = pool;
        counter.self = member;
        return member;
    }

    MemPool mp;
    WQPool *pool = NULL;
};

TEST_F(WQPoolTest, MembersOfOneLoopShareAnEntryAndEachLoopGetsItsOwn)
{
    TestPoll loopA;
    TestPoll loopB;
    Counter a1, a2, b1;
    MemOffset m1 = Add(loopA, a1);
    MemOffset m2 = Add(loopA, a2);
    MemOffset m3 = Add(loopB, b1);
    EXPECT_EQ(1u, loopA.registrations());
    EXPECT_EQ(1u, loopB.registrations());
    EXPECT_EQ(2, loopA.refCount());

    ASSERT_EQ(DUDO_S_OK, WQPool_Signal(pool, m2));
    EXPECT_EQ(0, loopB.RunOnce(0));
    EXPECT_EQ(1, loopA.RunOnce(1000));
    EXPECT_EQ(0, a1.calls);
    EXPECT_EQ(1, a2.calls);
    EXPECT_EQ(0, b1.calls);

    for (MemOffset m : {m1, m2, m3}) {
        EXPECT_EQ(DUDO_S_OK, WQPool_RemoveMember(pool, m));
    }
    EXPECT_EQ(0u, loopA.registrations());
    EXPECT_EQ(1, loopA.refCount());
}

TEST_F(WQPoolTest, SignalsBeforeTheLoopRunsCollapseIntoOneCall)
{
    TestPoll loop;
    Counter counter;
    MemOffset member = Add(loop, counter);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(DUDO_S_OK, WQPool_Signal(pool, member));
    }
    EXPECT_EQ(1, loop.RunOnce(1000));
    EXPECT_EQ(1, counter.calls);
    // Every wake-up was consumed: nothing is ready until the next signal.
    EXPECT_EQ(0, loop.RunOnce(0));

    ASSERT_EQ(DUDO_S_OK, WQPool_Signal(pool, member));
    EXPECT_EQ(1, loop.RunOnce(1000));
    EXPECT_EQ(2, counter.calls);
    WQPool_RemoveMember(pool, member);
}

TEST_F(WQPoolTest, ASignalFromAnotherThreadWakesTheLoop)
{
    TestPoll loop;
    Counter counter;
    MemOffset member = Add(loop, counter);
    std::thread signaller([&] { WQPool_Signal(pool, member); });
    signaller.join();
    EXPECT_EQ(1, loop.RunOnce(5000));
    EXPECT_EQ(1, counter.calls);
    WQPool_RemoveMember(pool, member);
}

TEST_F(WQPoolTest, RemovalInsideTheMemberIsDeferredUntilTheCallbackEnds)
{
    TestPoll loop;
    Counter self;
    Counter other;
    MemOffset member = Add(loop, self);
    MemOffset otherMember = Add(loop, other);
    self.removeSelf = true;
    WQPool_Signal(pool, member);
    WQPool_Signal(pool, otherMember);
    EXPECT_EQ(1, loop.RunOnce(1000));
    EXPECT_EQ(1, self.calls);
    EXPECT_EQ(1, other.calls);

    // The removed member is gone; its sibling still runs.
    WQPool_Signal(pool, otherMember);
    EXPECT_EQ(1, loop.RunOnce(1000));
    EXPECT_EQ(1, self.calls);
    EXPECT_EQ(2, other.calls);
    WQPool_RemoveMember(pool, otherMember);
    EXPECT_EQ(0u, loop.registrations());
}

TEST_F(WQPoolTest, TheLastMemberRemovingItselfEndsTheEntry)
{
    TestPoll loop;
    Counter counter;
    MemOffset member = Add(loop, counter);
    counter.removeSelf = true;
    WQPool_Signal(pool, member);
    EXPECT_EQ(1, loop.RunOnce(1000));
    EXPECT_EQ(0u, loop.registrations());
    EXPECT_EQ(1, loop.refCount());
}

TEST_F(WQPoolTest, AWakeUpForARemovedEntryFindsNothing)
{
    TestPoll loop;
    Counter counter;
    MemOffset member = Add(loop, counter);
    DudoPollFn fn = loop.firstFn();
    void *key = loop.firstData();
    WQPool_Signal(pool, member);
    WQPool_RemoveMember(pool, member);
    fn(key);
    EXPECT_EQ(0, counter.calls);
}

TEST_F(WQPoolTest, DestroyWithEntriesLeftFreesThePoolFromTheLastCallback)
{
    TestPoll loop;
    Counter counter;
    MemOffset member = Add(loop, counter);
    counter.removeSelf = true;
    WQPool handle = *pool;
    handle.selfAllocated = 0;
    counter.pool = &handle;
    WQPool_Destroy(pool);
    pool = NULL;
    EXPECT_GT(CountingPool::live, 0);

    WQPool_Signal(&handle, member);
    EXPECT_EQ(1, loop.RunOnce(1000));
    EXPECT_EQ(1, counter.calls);
    EXPECT_EQ(0u, loop.registrations());
}

TEST_F(WQPoolTest, AnotherAddressSpaceMayNotTouchTheEntry)
{
    TestPoll loop;
    Counter counter;
    MemOffset member = Add(loop, counter);
    WQPool other = *pool;
    other.selfAllocated = 0;
    other.addrSpaceId = 1;
    IDudoPoll *poll = NULL;
    EXPECT_EQ(DUDO_E_WRONG_PROCESS, WQPool_RemoveMember(&other, member));
    EXPECT_EQ(DUDO_E_WRONG_PROCESS, WQPool_GetPoll(&other, member, &poll));
    // Signalling is allowed from anywhere.
    EXPECT_EQ(DUDO_S_OK, WQPool_Signal(&other, member));

    ASSERT_EQ(DUDO_S_OK, WQPool_GetPoll(pool, member, &poll));
    EXPECT_EQ(loop.poll(), poll);
    poll->Release(poll);
    WQPool_RemoveMember(pool, member);
}

TEST_F(WQPoolTest, MissingPollOrFunctionIsRefused)
{
    TestPoll loop;
    MemOffset member;
    EXPECT_EQ(DUDO_E_INVALID_POINTER, WQPool_AddMember(pool, NULL, Count, NULL, &member));
    EXPECT_EQ(DUDO_E_INVALID_POINTER, WQPool_AddMember(pool, loop.poll(), NULL, NULL, &member));
    EXPECT_EQ(0u, loop.registrations());
}

TEST(WQPoolMemoryTest, NoMemoryLeavesNoHalfMadeEntry)
{
    TestPoll loop;
    for (int budget = 0; budget < 8; budget++) {
        MemPool mp = FailingPool::Make(1000);
        WQPool *pool = NULL;
        ASSERT_EQ(DUDO_S_OK, WQPool_Create(&mp, NULL, &pool));
        pool->addrSpaceId = 0;
        FailingPool::allocationsLeft = budget;
        MemOffset member = 0;
        DudoRet ret = WQPool_AddMember(pool, loop.poll(), Count, NULL, &member);
        if (ret == DUDO_S_OK) {
            WQPool_RemoveMember(pool, member);
        } else {
            EXPECT_EQ(DUDO_E_NO_MEMORY, ret);
        }
        EXPECT_EQ(0u, loop.registrations());
        EXPECT_EQ(1, loop.refCount());
        FailingPool::allocationsLeft = 1000;
        WQPool_Destroy(pool);
    }
    MemPool mp = FailingPool::Make(0);
    WQPool *pool = NULL;
    EXPECT_EQ(DUDO_E_NO_MEMORY, WQPool_Create(&mp, "db", &pool));
}

}  // namespace
