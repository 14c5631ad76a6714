/*
 * Drives a pool whose members are functions tied to an event loop: signalling a member makes its
 * loop call that function on a later pass. TestPoll plays the loop, and its registration and
 * reference counts show what the pool still holds there. Counting and failing memory pools show
 * whether anything is left allocated after removal, refusal or lack of memory. Most cases share a
 * fixture that creates an unnamed pool, destroys it afterwards and then expects no live
 * allocations.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <string>
#include <thread>

#include "testPoll.h"
#include "testPools.h"
#include "testSupport.h"
#include "wqPool.h"

namespace {

// Data handed to Count. The pool and self fields are read only when removeSelf is set, and must be
// filled in before the member is signalled.
struct Counter {
    int calls = 0;
    WQPool *pool = NULL;
    MemOffset self = 0;
    bool removeSelf = false;
};

// Removal happens from within the member's own callback, which the pool has to tolerate. The data
// may not be null when this runs; members added with NULL here are never signalled.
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
        // Entries belong to the address space of the handle that adds them; a handle with a
        // different id is refused when it tries to remove them.
        pool->addrSpaceId = 0;
    }
    void TearDown() override
    {
        // A test that destroys the pool itself sets the pointer to NULL, so it is not destroyed
        // twice.
        if (pool != NULL) {
            WQPool_Destroy(pool);
        }
        EXPECT_EQ(0, CountingPool::live);
    }

    // The pool keeps the counter's address, so the counter must outlive the membership. The offset
    // is known only after the add, which is early enough because nothing has signalled the member
    // yet.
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
    // The count starts at 1, and the two members together add one reference through their shared
    // entry.
    EXPECT_EQ(2, loopA.refCount());

    ASSERT_EQ(DUDO_S_OK, WQPool_Signal(pool, m2));
    EXPECT_EQ(0, loopB.RunOnce(0));
    // RunOnce returns the number of registrations run, not of members called: loop A has one
    // registration, and behind it only the signalled member is called.
    EXPECT_EQ(1, loopA.RunOnce(1000));
    EXPECT_EQ(0, a1.calls);
    EXPECT_EQ(1, a2.calls);
    EXPECT_EQ(0, b1.calls);

    for (MemOffset m : {m1, m2, m3}) {
        EXPECT_EQ(DUDO_S_OK, WQPool_RemoveMember(pool, m));
    }
    // Removing the last member of a loop unregisters the entry and drops its reference.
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
    // Joining first means the signal is already pending when the loop starts to wait, so the
    // wake-up must persist until it is polled.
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
    // Both members sit behind one registration, hence a result of 1 for two calls. The first
    // removing itself must not cut the second off.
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
    // With no member left, the entry goes once the callback returns, taking its registration and
    // loop reference along.
    EXPECT_EQ(0u, loop.registrations());
    EXPECT_EQ(1, loop.refCount());
}

TEST_F(WQPoolTest, AWakeUpForARemovedEntryFindsNothing)
{
    TestPoll loop;
    Counter counter;
    MemOffset member = Add(loop, counter);
    // Function and key are saved to replay a wake-up after unregistration, as a loop could do that
    // had already picked the descriptor as ready.
    DudoPollFn fn = loop.firstFn();
    void *key = loop.firstData();
    // A wake-up first, so that the key is the one looked up last.
    WQPool_Signal(pool, member);
    EXPECT_EQ(1, loop.RunOnce(5000));
    EXPECT_EQ(1, counter.calls);
    WQPool_Signal(pool, member);
    WQPool_RemoveMember(pool, member);
    // The key is stale here and a signal was pending at removal, yet the member must not be called
    // again.
    fn(key);
    EXPECT_EQ(1, counter.calls);
}

TEST_F(WQPoolTest, DestroyWithEntriesLeftFreesThePoolFromTheLastCallback)
{
    TestPoll loop;
    Counter counter;
    MemOffset member = Add(loop, counter);
    counter.removeSelf = true;
    // Destroying may free the original handle, so the callback needs a copy to remove its member
    // through. The copy is on the stack, hence selfAllocated is cleared.
    WQPool handle = *pool;
    handle.selfAllocated = 0;
    counter.pool = &handle;
    WQPool_Destroy(pool);
    pool = NULL;
    // The remaining entry keeps the pool's memory alive. Its member removes itself in the callback
    // below, and TearDown then expects the live count to be 0.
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
    // GetPoll hands out a reference of its own, which the caller has to release.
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

// The total includes "." and ".." and the descriptor opendir itself uses, so only the difference
// between two calls means anything.
int OpenDescriptors()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (readdir(dir) != NULL) {
        count++;
    }
    closedir(dir);
    return count;
}

// Unlike readdir, directory_iterator skips "." and "..", so an empty directory gives 0.
size_t FilesIn(const std::string &dir)
{
    size_t count = 0;
    for (const auto &file : std::filesystem::directory_iterator(dir)) {
        (void)file;
        count++;
    }
    return count;
}

// A loop that refuses the registration (its table full) gives the refusal back: no entry, no
// wait-queue descriptor or queue file, no reference on the loop; the pool goes on working.
TEST(WQPoolRefusedTest, ARefusedRegistrationIsUndoneAndReported)
{
    ombrix::test::TempDir dir;
    for (const char *name : {(const char *)NULL, dir.path().c_str()}) {
        SCOPED_TRACE(name == NULL ? "unnamed pool" : "named pool");
        MemPool mp = CountingPool::Make();
        WQPool *pool = NULL;
        ASSERT_EQ(DUDO_S_OK, WQPool_Create(&mp, name, &pool));
        pool->addrSpaceId = 0;
        TestPoll open;
        TestPoll full;
        full.setCapacity(0);
        Counter served;
        MemOffset servedMember = 0;
        ASSERT_EQ(DUDO_S_OK, WQPool_AddMember(pool, open.poll(), Count, &served, &servedMember));
        // The baselines are taken with the served member in place, so that its own memory and
        // descriptors do not count as leaks.
        const long liveBefore = CountingPool::live;
        const int descriptorsBefore = OpenDescriptors();
        const size_t filesBefore = FilesIn(dir.path());

        Counter refused;
        MemOffset member = 0;
        // Repeating the attempt lets a leak add up and shows that one refusal does not alter the
        // next.
        for (int attempt = 0; attempt < 3; attempt++) {
            EXPECT_EQ(DUDO_E_FAIL, WQPool_AddMember(pool, full.poll(), Count, &refused, &member));
        }
        EXPECT_EQ(0u, member);
        EXPECT_EQ(1, full.refCount());
        EXPECT_EQ(liveBefore, CountingPool::live);
        EXPECT_EQ(descriptorsBefore, OpenDescriptors());
        EXPECT_EQ(filesBefore, FilesIn(dir.path()));

        // The entry already there still runs its work, and the loop, once it has room, takes
        // a fresh entry.
        ASSERT_EQ(DUDO_S_OK, WQPool_Signal(pool, servedMember));
        EXPECT_EQ(1, open.RunOnce(1000));
        EXPECT_EQ(1, served.calls);
        full.setCapacity(SIZE_MAX);
        ASSERT_EQ(DUDO_S_OK, WQPool_AddMember(pool, full.poll(), Count, &refused, &member));
        ASSERT_EQ(DUDO_S_OK, WQPool_Signal(pool, member));
        EXPECT_EQ(1, full.RunOnce(1000));
        EXPECT_EQ(1, refused.calls);

        EXPECT_EQ(DUDO_S_OK, WQPool_RemoveMember(pool, member));
        EXPECT_EQ(DUDO_S_OK, WQPool_RemoveMember(pool, servedMember));
        WQPool_Destroy(pool);
        EXPECT_EQ(0, CountingPool::live);
        EXPECT_EQ(0u, FilesIn(dir.path()));
    }
}

TEST(WQPoolMemoryTest, NoMemoryLeavesNoHalfMadeEntry)
{
    TestPoll loop;
    // Each budget lets the add run out of memory at a different allocation. If the budget
    // suffices, the member is removed again, so the same end state is expected either way.
    for (int budget = 0; budget < 8; budget++) {
        MemPool mp = FailingPool::Make(1000);
        WQPool *pool = NULL;
        ASSERT_EQ(DUDO_S_OK, WQPool_Create(&mp, NULL, &pool));
        pool->addrSpaceId = 0;
        // Lowered only after the pool exists, so that the shortage hits AddMember and not the
        // creation.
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
        // Raised again so that destroying the pool is not short of memory as well.
        FailingPool::allocationsLeft = 1000;
        WQPool_Destroy(pool);
    }
    MemPool mp = FailingPool::Make(0);
    WQPool *pool = NULL;
    EXPECT_EQ(DUDO_E_NO_MEMORY, WQPool_Create(&mp, "db", &pool));
}

}  // namespace
