#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dudoPath.h"
#include "dudoTestSupport.h"
#include "testPolicy.h"
#include "testPoll.h"
#include "testSupport.h"

namespace {

// A counting pool that refuses allocations once its budget is spent.
struct BudgetPool {
    static inline long budget = -1;

    static bool take() { return budget < 0 || budget-- > 0; }
    static void *Malloc(MemPool *p, size_t size)
    {
        return take() ? CountingPool::Malloc(p, size) : NULL;
    }
    static void *Calloc(MemPool *p, size_t count, size_t size)
    {
        return take() ? CountingPool::Calloc(p, count, size) : NULL;
    }
    static void *Realloc(MemPool *p, void *ptr, size_t size)
    {
        return size == 0 || take() ? CountingPool::Realloc(p, ptr, size) : NULL;
    }
    static MemPool Make(long allocations)
    {
        CountingPool::live = 0;
        budget = allocations;
        return MemPool{Malloc, Calloc, Realloc, CountingPool::Free, NULL, NULL};
    }
};

std::vector<std::string> Keys(DudoDbH db)
{
    return TreeKeys(DudoDbTuples(db));
}

TEST(DudoDbLifeTest, ADatabaseIsFreedExactlyOnceWithEverythingInIt)
{
    MemPool mp = CountingPool::Make();
    DudoDbH db;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDbEx(&mp, NULL, &db));
    EXPECT_TRUE(DudoDbSchemaExists(db, "/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/a/", DUDO_TYPE_STR));
    DudoCtxH ctx;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a", "x"));

    EXPECT_EQ(3, Dudo_AddRefDb(db));
    EXPECT_EQ(2, Dudo_ReleaseDb(db));
    Dudo_FreeCtx(ctx);
    EXPECT_GT(CountingPool::live, 0);
    EXPECT_EQ(0, Dudo_ReleaseDb(db));
    EXPECT_EQ(0, CountingPool::live);
}

TEST(DudoDbLifeTest, CreationWithoutMemoryLeavesNothingBehind)
{
    long budget = 0;
    for (;; budget++) {
        MemPool mp = BudgetPool::Make(budget);
        DudoDbH db = (DudoDbH)1;
        DudoRet ret = Dudo_AllocDbEx(&mp, "db", &db);
        if (ret == DUDO_S_OK) {
            BudgetPool::budget = -1;
            EXPECT_EQ(0, Dudo_ReleaseDb(db));
            EXPECT_EQ(0, CountingPool::live);
            break;
        }
        EXPECT_EQ(DUDO_E_NO_MEMORY, ret);
        EXPECT_EQ(NULL, db);
        EXPECT_EQ(0, CountingPool::live) << "budget " << budget;
    }
    EXPECT_GT(budget, 5);
}

// A commit of several entries, one of them a path not stored yet, that runs out of memory at
// any of its allocations (each copied record of an asynchronous one among them) frees what it
// made, says so and changes nothing; given enough, it writes every entry.
TEST(DudoDbLifeTest, ACommitWithoutMemoryFreesWhatItMadeAndChangesNothing)
{
    const char *paths[] = {"/a", "/b", "/c", "/d"};
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        long budget = 0;
        for (;; budget++) {
            SCOPED_TRACE("budget " + std::to_string(budget));
            MemPool mp = BudgetPool::Make(-1);
            DudoDbH db;
            ASSERT_EQ(DUDO_S_OK, Dudo_AllocDbEx(&mp, NULL, &db));
            Dudo_SetSynchronicity(db, async ? DUDO_SYNCHRONOUS_DISABLED : DUDO_SYNCHRONOUS_ENABLED);
            DudoCtxH ctx;
            ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
            for (const char *p : paths) {
                ASSERT_EQ(DUDO_S_OK, Declare(db, (std::string(p) + "/").c_str(), DUDO_TYPE_STR));
                if (strcmp(p, "/d") != 0) {
                    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "old"));
                }
            }
            ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
            for (const char *p : paths) {
                ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "new"));
            }
            BudgetPool::budget = budget;
            DudoRet ret = Dudo_EndTransaction(ctx, TRUE);
            BudgetPool::budget = -1;
            if (ret != DUDO_S_OK) {
                EXPECT_EQ(DUDO_E_NO_MEMORY, ret);
            }
            for (const char *p : paths) {
                bool unset = ret != DUDO_S_OK && strcmp(p, "/d") == 0;
                char value[8] = "";
                EXPECT_EQ(unset ? DUDO_S_FALSE : DUDO_S_OK, Dudo_Get(ctx, p, value, sizeof value))
                    << p;
                EXPECT_STREQ(unset ? "" : ret == DUDO_S_OK ? "new" : "old", value) << p;
            }
            Dudo_FreeCtx(ctx);
            EXPECT_EQ(0, Dudo_ReleaseDb(db));
            EXPECT_EQ(0, CountingPool::live);
            if (ret == DUDO_S_OK || testing::Test::HasFailure()) {
                break;
            }
        }
        // Each of the records failed in turn before the commit went through.
        EXPECT_GE(budget, async ? 4 : 1);
    }
}

// A commit of many new nodes above the stored ones, or below one (the last, or one with another
// above it), short of memory at each allocation in turn, as many fail part-way through the run
// of new nodes: the tree is left whole, what of the run it holds in key order and each node
// with its own value, and nothing is leaked.
TEST(DudoDbLifeTest, NewNodesCutShortByMemoryLeaveTheTreeWhole)
{
    auto pathOf = [](int i) {
        char p[32];
        snprintf(p, sizeof p, "/k/#%04d", i);
        return std::string(p);
    };
    auto valueOf = [](int i) { return std::string(i % 40, 'v'); };
    // above: how many of these are stored, above the run's nodes.
    const std::string kAbove[] = {"/z", "/zz"};
    for (auto [n, above] : {std::pair{3, 0}, {OFF_RBTREE_RUN_BLOCK + 3, 0}, {300, 0}, {3, 1},
                            {300, 1}, {3, 2}, {300, 2}}) {
        SCOPED_TRACE("nodes " + std::to_string(n) + " below " + std::to_string(above) + " stored");
        for (long budget = 0;; budget++) {
            SCOPED_TRACE("budget " + std::to_string(budget));
            MemPool mp = BudgetPool::Make(-1);
            DudoDbH db;
            ASSERT_EQ(DUDO_S_OK, Dudo_AllocDbEx(&mp, NULL, &db));
            DudoCtxH ctx;
            ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/a/", DUDO_TYPE_STR));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/k/"));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/k/#/", DUDO_TYPE_STR));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/z/", DUDO_TYPE_STR));
            ASSERT_EQ(DUDO_S_OK, Declare(db, "/zz/", DUDO_TYPE_STR));
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a", "old"));
            for (int i = 0; i < above; i++) {
                ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, kAbove[i].c_str(), "old"));
            }
            ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
            for (int i = 0; i < n; i++) {
                ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, pathOf(i).c_str(), valueOf(i).c_str()));
            }
            BudgetPool::budget = budget;
            DudoRet ret = Dudo_EndTransaction(ctx, TRUE);
            BudgetPool::budget = -1;
            if (ret != DUDO_S_OK) {
                EXPECT_EQ(DUDO_E_NO_MEMORY, ret);
            }
            std::vector<std::string> keys = TreeKeys(DudoDbTuples(db));
            ASSERT_FALSE(keys.empty());
            EXPECT_EQ("/a/", keys[0]);
            EXPECT_EQ(keys.size(), (size_t)OffRBTree_Count(DudoDbTuples(db)));
            for (int i = above - 1; i >= 0; i--) {
                EXPECT_EQ(kAbove[i] + "/", keys.back());
                keys.pop_back();
            }
            EXPECT_EQ(ret == DUDO_S_OK ? (size_t)n + 1 : keys.size(), keys.size());
            for (size_t i = 1; i < keys.size(); i++) {
                std::string path = pathOf((int)i - 1);
                ASSERT_EQ(path + "/", keys[i]);
                EXPECT_NE(nullptr, DudoDbFindTuple(db, keys[i].c_str())) << path;
                char value[64] = "?";
                Dudo_Get(ctx, path.c_str(), value, sizeof value);
                EXPECT_EQ(valueOf((int)i - 1), value) << path;
            }
            Dudo_FreeCtx(ctx);
            EXPECT_EQ(0, Dudo_ReleaseDb(db));
            EXPECT_EQ(0, CountingPool::live);
            if (ret == DUDO_S_OK || testing::Test::HasFailure()) {
                break;
            }
        }
    }
}

TEST(DudoDbLifeTest, APolicyIsLockedAroundTheDatabaseLockAndReleasedWithIt)
{
    TestPolicy policy;
    DudoDbH db;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetSecPolicy(db, policy.policy()));
    EXPECT_EQ(policy.policy(), Dudo_GetSecPolicy(db));
    EXPECT_EQ(2, policy.refs);
    EXPECT_EQ(0, policy.lockDepth);
    DudoDbLock(db);
    DudoDbLock(db);
    EXPECT_EQ(2, policy.lockDepth);
    DudoDbUnlock(db);
    DudoDbUnlock(db);
    EXPECT_EQ(0, policy.lockDepth);
    EXPECT_EQ(0, Dudo_ReleaseDb(db));
    EXPECT_EQ(1, policy.refs);
    EXPECT_EQ(0, policy.lockDepth);
}

// Counts each thread's own lock depth: a thread that gives back a lock it never took
// drives its count below zero.
struct PerThreadLockPolicy {
    static inline thread_local int depth = 0;
    static inline std::atomic<int> givenBackUntaken{0};

    IDudoSecPolicy policy = {AddRef, Release, Lock, NULL, NULL};
    std::atomic<int> refs{1};

    static IDudoSecPolicy *AddRef(IDudoSecPolicy *p)
    {
        Self(p)->refs++;
        return p;
    }
    static int32 Release(IDudoSecPolicy *p) { return --Self(p)->refs; }
    static void Lock(IDudoSecPolicy *, Bool on)
    {
        depth += on ? 1 : -1;
        if (depth < 0) {
            givenBackUntaken++;
        }
    }
    static PerThreadLockPolicy *Self(IDudoSecPolicy *p) { return (PerThreadLockPolicy *)p; }
};

// A thread that locked the database before any policy gives the lock back just as another
// thread, holding the policy it installs, takes it: the policy's lock stays the installer's.
TEST(DudoDbLifeTest, AnUnlockAsAPolicyIsInstalledGivesBackOnlyWhatItTook)
{
    PerThreadLockPolicy::givenBackUntaken = 0;
    for (int trial = 0; trial < 500 && PerThreadLockPolicy::givenBackUntaken == 0; trial++) {
        PerThreadLockPolicy policy;
        DudoDbH db;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        DudoDbLock(db);
        std::thread installer([&] {
            EXPECT_EQ(DUDO_S_OK, Dudo_SetSecPolicy(db, &policy.policy));
            EXPECT_EQ(0, PerThreadLockPolicy::depth);
        });
        // The installer holds the policy and is about to sleep on the database lock.
        while (__atomic_load_n(&db->_db->lock.mutex._state, __ATOMIC_ACQUIRE) != 2) {
            sched_yield();
        }
        DudoDbUnlock(db);
        installer.join();
        EXPECT_EQ(0, PerThreadLockPolicy::depth) << "trial " << trial;
        EXPECT_EQ(0, Dudo_ReleaseDb(db));
        EXPECT_EQ(1, policy.refs);
        PerThreadLockPolicy::depth = 0;
    }
    EXPECT_EQ(0, PerThreadLockPolicy::givenBackUntaken);
}

TEST(DudoDbLifeTest, ANamedDatabaseWorksLikeAnUnnamedOne)
{
    ombrix::test::TempDir dir;
    MemPool mp;
    MemPool_InitMalloc(&mp);
    DudoDbH db;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDbEx(&mp, dir.path().c_str(), &db));
    EXPECT_STREQ(dir.path().c_str(), DudoAt<const char>(db, db->_db->name));
    EXPECT_EQ(0, db->addrSpaceId);
    EXPECT_EQ(DUDO_SYNCHRONOUS_ENABLED, Dudo_GetSynchronicity(db));

    // Its work queues wake their loops through FIFOs in the folder the name gives.
    TestPoll loop;
    int runs = 0;
    DudoCtxH ctx;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
    ASSERT_EQ(DUDO_S_OK, DudoCtxPollRegister(
                             ctx, loop.poll(), [](void *n) { ++*(int *)n; }, &runs));
    WQPool wq = DudoDbWorkQueues(db);
    WQPool_Signal(&wq, ctx->_ctx->workQueue);
    EXPECT_EQ(1, loop.RunOnce(5000));
    EXPECT_EQ(1, runs);
    Dudo_FreeCtx(ctx);
    EXPECT_EQ(0u, loop.registrations());

    // A second handle over the same record gets its own address-space number.
    DudoDb attached = {};
    DudoDbHandleInit(&attached, &mp, NULL, Dudo_GetDbOffset(db), FALSE);
    EXPECT_EQ(1, attached.addrSpaceId);
    EXPECT_EQ(1, Dudo_ReleaseDb(&attached));
    EXPECT_EQ(0, Dudo_ReleaseDb(db));
}

// A loop with no room left refuses the context's registration: the caller hears so and the
// context stays without a loop, ready to register again.
TEST(DudoDbLifeTest, ALoopThatRefusesTheContextLeavesItUnregistered)
{
    MemPool mp;
    MemPool_InitMalloc(&mp);
    DudoDbH db;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDbEx(&mp, NULL, &db));
    DudoCtxH ctx;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
    TestPoll loop;
    loop.setCapacity(0);
    EXPECT_EQ(DUDO_E_FAIL, Dudo_PollRegister(ctx, loop.poll()));
    EXPECT_EQ(0u, ctx->_ctx->workQueue);
    EXPECT_EQ(NULL, Dudo_GetPollInterface(ctx));
    EXPECT_EQ(1, loop.refCount());

    loop.setCapacity(SIZE_MAX);
    EXPECT_EQ(DUDO_S_OK, Dudo_PollRegister(ctx, loop.poll()));
    EXPECT_EQ(1u, loop.registrations());
    Dudo_FreeCtx(ctx);
    EXPECT_EQ(0u, loop.registrations());
    EXPECT_EQ(0, Dudo_ReleaseDb(db));
}

class TupleStoreTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        DudoDbLock(db);
    }
    void TearDown() override
    {
        DudoDbUnlock(db);
        DudoTest::TearDown();
    }
    DudoRet Set(const char *path, uint64 version, const char *value = "v")
    {
        return DudoDbSetTuple(db, DUDO_ACTION_SET, path, version, value);
    }
    DudoRet Unset(const char *path, uint64 version)
    {
        return DudoDbSetTuple(db, DUDO_ACTION_UNSET, path, version, NULL);
    }
};

TEST_F(TupleStoreTest, AnEmptyValueIsStoredAsNone)
{
    ASSERT_EQ(DUDO_S_OK, Set("/a/", 1, ""));
    ASSERT_NE(nullptr, Tuple("/a/"));
    EXPECT_EQ(0u, Tuple("/a/")->value);
    EXPECT_TRUE(Tuple("/a/")->isSet);
    EXPECT_EQ(DUDO_S_FALSE, DudoDbSetTuple(db, DUDO_ACTION_GET, "/a/", 2, "x"));
    EXPECT_EQ(1u, Tuple("/a/")->version);
}

TEST_F(TupleStoreTest, AnUnsetLeavesATombstoneWithItsVersion)
{
    ASSERT_EQ(DUDO_S_OK, Set("/a/", 1));
    ASSERT_EQ(DUDO_S_OK, Unset("/a/", 2));
    ASSERT_NE(nullptr, Tuple("/a/"));
    EXPECT_FALSE(Tuple("/a/")->isSet);
    EXPECT_EQ(2u, Tuple("/a/")->version);
}

TEST_F(TupleStoreTest, UnsettingElementFiveKeepsElementFifty)
{
    for (const char *p : {"/a/#5/", "/a/#5/x/", "/a/#5/y/z/", "/a/#50/", "/a/#50/x/", "/a/#6/"}) {
        ASSERT_EQ(DUDO_S_OK, Set(p, 1));
    }
    ASSERT_EQ(DUDO_S_OK, Unset("/a/#5/", 2));
    EXPECT_EQ((std::vector<std::string>{"/a/#50/", "/a/#50/x/", "/a/#6/"}), Keys(db));
}

TEST_F(TupleStoreTest, AVersionZeroUnsetDropsTombstonesAndKeepsValues)
{
    ASSERT_EQ(DUDO_S_OK, Set("/a/x/", 3, "kept"));
    ASSERT_EQ(DUDO_S_OK, Set("/a/y/", 1));
    ASSERT_EQ(DUDO_S_OK, Unset("/a/y/", 2));
    ASSERT_EQ(DUDO_S_OK, Set("/ab/", 4));
    ASSERT_EQ(DUDO_S_OK, Unset("/a/", 0));
    EXPECT_EQ((std::vector<std::string>{"/a/x/", "/ab/"}), Keys(db));
    EXPECT_EQ(0u, Tuple("/a/x/")->version);
    EXPECT_STREQ("kept", DudoTupleValue(db, Tuple("/a/x/")));
    EXPECT_EQ(4u, Tuple("/ab/")->version);
}

// A tuple keeps the room its first value took: later values that fit go there, longer ones
// to a block of their own, and each is read back whole (a sanitizer build sees a wrong free).
TEST_F(TupleStoreTest, EachValueOfANodeReadsBackWhetherOrNotItFitsTheFirstOnesRoom)
{
    const struct {
        const char *value;
        bool inRoom;
    } values[] = {
        {"abcdefgh", true},           // 9 bytes: 16 of room
        {"x", true},                  {"", false},
        {"0123456789abcde", true},    // 16 bytes
        {"0123456789abcdef", false},  // 17 bytes
        {"0123456789abcdefg", false}, {"y", true},
    };
    uint64 version = 1;
    for (const auto &v : values) {
        ASSERT_EQ(DUDO_S_OK, Set("/a/", version++, v.value));
        const DudoTuple *tuple = Tuple("/a/");
        const char *stored = DudoTupleValue(db, tuple);
        EXPECT_EQ(v.value, std::string(stored == NULL ? "" : stored));
        EXPECT_EQ(v.inRoom, (bool)tuple->valueInline) << v.value;
        EXPECT_EQ(v.inRoom, stored == (const char *)(tuple + 1)) << v.value;
    }
    ASSERT_EQ(DUDO_S_OK, Unset("/a/", version));
    EXPECT_EQ(nullptr, DudoTupleValue(db, Tuple("/a/")));
}

// New tuples go in where the search near the previous one stopped: whatever the order of
// the sets, the tree stays sorted and every tuple is found with its own value.
TEST_F(TupleStoreTest, NewTuplesKeepKeyOrderWhateverTheOrderOfTheSets)
{
    const std::vector<std::vector<const char *>> orders = {
        {"/a/1/", "/a/2/", "/a/3/", "/b/", "/c/"},         // ascending, each at the end
        {"/c/", "/b/", "/a/3/", "/a/2/", "/a/1/"},         // descending, each at the front
        {"/b/", "/a/1/", "/c/", "/a/3/", "/a/2/"},         // both ways around the hint
        {"/a/2/", "/c/", "/a/1/", "/b/", "/a/3/", "/b/"},  // one set again
    };
    for (const auto &order : orders) {
        DudoDbDeleteSubtree(db, "/");
        for (const char *p : order) {
            ASSERT_EQ(DUDO_S_OK, Set(p, 1, p + 1));
        }
        EXPECT_EQ((std::vector<std::string>{"/a/1/", "/a/2/", "/a/3/", "/b/", "/c/"}), Keys(db))
            << order[0];
        for (const char *p : order) {
            ASSERT_NE(nullptr, Tuple(p)) << p;
            EXPECT_STREQ(p + 1, DudoTupleValue(db, Tuple(p))) << p;
        }
    }
}

// The search near the hint finds what the plain search finds, and leaves the hint at the first
// node at or after the path, where there is one, as the commit's gap search takes it: over
// stores of random keys, paths sought in random order and in walks up and down, stored or in
// the gaps between, before the first and past the last.
TEST_F(TupleStoreTest, ASearchNearTheHintFindsWhatThePlainSearchFinds)
{
    std::vector<std::string> paths = {"/a/", "/k/", "/k/d/", "/z/"};
    for (char x : std::string("abc")) {
        paths.push_back(std::string("/k/") + x + "/");
        for (char y : std::string("abc")) {
            paths.push_back(std::string("/k/") + x + y + "/");
            for (char z : std::string("abc")) {
                paths.push_back(std::string("/k/") + x + y + z + "/");
            }
        }
    }
    std::sort(paths.begin(), paths.end());
    std::mt19937 random(285);
    for (int round = 0; round < 40; round++) {
        DudoDbDeleteSubtree(db, "/");
        const int percent = 10 + round * 2;
        for (const std::string &p : paths) {
            if ((int)(random() % 100) < percent && p != "/a/" && p != "/z/") {
                ASSERT_EQ(DUDO_S_OK, Set(p.c_str(), 1));
            }
        }
        std::vector<std::string> sought;
        for (int i = 0; i < 200; i++) {
            size_t at = random() % paths.size();
            switch (random() % 3) {
                case 0:
                    sought.push_back(paths[at]);
                    break;
                case 1:  // a walk up
                    for (size_t j = at; j < paths.size() && j < at + 4; j++) {
                        sought.push_back(paths[j]);
                    }
                    break;
                default:  // a walk down
                    for (size_t j = at + 1; j-- > 0 && j + 4 > at;) {
                        sought.push_back(paths[j]);
                    }
                    break;
            }
        }
        OffRBTree *tuples = DudoDbTuples(db);
        for (const std::string &p : sought) {
            MemOffset before = db->_db->tupleHint;
            DudoTuple *tuple = DudoDbSeekTuple(db, p.c_str());
            ASSERT_EQ(DudoDbFindTuple(db, p.c_str()), tuple) << round << " " << p;
            OffRBTreeNode *bound = OffRBTree_LowerBound(tuples, p.c_str());
            MemOffset hint = bound != NULL ? DudoOffset(db, bound) : before;
            ASSERT_EQ(hint, db->_db->tupleHint) << round << " " << p;
        }
    }
}

TEST_F(TupleStoreTest, ForEachWalksOneSubtreeInKeyOrderAndStopsWhenAsked)
{
    for (const char *p : {"/b/", "/a/2/", "/a/1/", "/a0/", "/a/"}) {
        ASSERT_EQ(DUDO_S_OK, Set(p, 1));
    }
    std::vector<std::string> seen;
    auto collect = [](void *data, const char *, const char *key, uintptr_t) {
        auto *out = (std::vector<std::string> *)data;
        out->push_back(key);
        return out->size() == 2 ? -1 : 0;
    };
    EXPECT_EQ(DUDO_S_OK, DudoDbForEach(db, "/a/", DUDO_DB_TUPLES, collect, &seen));
    EXPECT_EQ((std::vector<std::string>{"/a/", "/a/1/"}), seen);
}

}  // namespace
