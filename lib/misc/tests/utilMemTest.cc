#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "panic.h"
#include "utilMem.h"

TEST(UtilSafeAlloc, EmptyRequestsNeverPanic)
{
    free(Util_SafeMalloc(0));
    free(Util_SafeCalloc(0, 16));
    free(Util_SafeCalloc(16, 0));
    EXPECT_EQ(Util_SafeStrdup(NULL), nullptr);
    EXPECT_EQ(Util_SafeStrndup(NULL, 3), nullptr);
}

TEST(UtilSafeAlloc, StrndupStopsAtNulOrLimit)
{
    struct {
        const char *src;
        size_t n;
        const char *expected;
    } cases[] = {{"abc", 2, "ab"}, {"abc", 10, "abc"}, {"abc", 0, ""}, {"", 5, ""}};
    for (const auto &c : cases) {
        char *copy = Util_SafeStrndup(c.src, c.n);
        EXPECT_STREQ(copy, c.expected) << c.src << " n=" << c.n;
        free(copy);
    }
}

TEST(UtilSafeAllocDeathTest, FailedAllocationNamesTheCaller)
{
    EXPECT_EXIT(Util_SafeInternalMalloc(-1, SIZE_MAX / 2, "here.cc", 42),
                testing::ExitedWithCode(255),
                "Unrecoverable memory allocation failure at here.cc:42\n");
    EXPECT_EXIT(Util_SafeInternalCalloc(7, SIZE_MAX / 4, 8, "there.cc", 9),
                testing::ExitedWithCode(255),
                "Unrecoverable memory allocation failure at there.cc:9.  Bug number: 7\n");
}

TEST(PoolCtx, LastFreedIsFirstReusedWithItsContents)
{
    PoolCtx pool;
    PoolCtx_Init(&pool, 32);
    char *a = (char *)PoolCtx_Alloc(&pool);
    char *b = (char *)PoolCtx_Alloc(&pool);
    strcpy(a, "first");
    strcpy(b, "second");
    PoolCtx_Free(a);
    PoolCtx_Free(b);
    PoolCtx_Free(NULL);
    EXPECT_EQ(PoolCtx_Alloc(&pool), b);
    EXPECT_STREQ(b, "second");
    EXPECT_EQ(PoolCtx_Alloc(&pool), a);
    PoolCtx_Free(a);
    PoolCtx_Free(b);
    PoolCtx_Destroy(&pool);
    EXPECT_EQ(pool.freeList, nullptr);
}

// Destroy frees the free list only: an object still in use keeps its contents, and freed
// later it goes back to the pool, which hands it out again.
TEST(PoolCtx, DestroyLeavesObjectsInUseAlone)
{
    PoolCtx pool;
    PoolCtx_Init(&pool, 8);
    char *inUse = (char *)PoolCtx_Alloc(&pool);
    strcpy(inUse, "kept");
    PoolCtx_Free(PoolCtx_Alloc(&pool));
    PoolCtx_Destroy(&pool);
    EXPECT_EQ(pool.freeList, nullptr);
    EXPECT_STREQ(inUse, "kept");
    PoolCtx_Free(inUse);
    EXPECT_EQ(PoolCtx_Alloc(&pool), inUse);
    PoolCtx_Free(inUse);
    PoolCtx_Destroy(&pool);
}

// A short move, a few overlapping words: for every length it takes and every overlap of the two
// runs, it leaves what the library's move leaves, and nothing around the runs changes.
TEST(UtilMoveShort, MovesAsTheLibraryDoesForEveryLengthAndOverlap)
{
    char buf[160], expected[160];
    int wrong = 0;
    for (size_t len = 0; len < 64; len++) {
        for (int shift = -20; shift <= 20; shift++) {
            for (size_t i = 0; i < sizeof buf; i++) {
                buf[i] = expected[i] = (char)(i * 7 + len);
            }
            char *src = buf + 48, *dst = buf + 48 + shift;
            memmove(expected + 48 + shift, expected + 48, len);
            Util_MoveShort(dst, src, len);
            wrong += memcmp(buf, expected, sizeof buf) != 0;
        }
    }
    EXPECT_EQ(wrong, 0);
}
