#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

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

// The moves from either end of each width and count the inline copies take, over every size
// they serve, from bytes right after an unmapped page and right before one: the n bytes land
// as they are and none after them.
TEST(UtilCopyEnds, MovesTheBytesAloneAtPageEdges)
{
    typedef char Bytes16 __attribute__((vector_size(16)));
    const struct {
        size_t word;
        int k;
        void (*copy)(char *, const char *, size_t);
    } cases[] = {
        {2, 1, Util_CopyEnds<uint16>},      {4, 1, Util_CopyEnds<uint32>},
        {8, 1, Util_CopyEnds<uint64>},      {16, 1, Util_CopyEnds<Bytes16>},
        {16, 2, Util_CopyEnds<Bytes16, 2>}, {16, 4, Util_CopyEnds<Bytes16, 4>},
    };
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    void *map = mmap(NULL, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, map);
    char *middle = (char *)map + page;
    ASSERT_EQ(0, mprotect(map, page, PROT_NONE));
    ASSERT_EQ(0, mprotect(middle + page, page, PROT_NONE));
    for (const auto &c : cases) {
        for (size_t n = c.word * c.k; n <= 2 * c.word * c.k; n++) {
            std::string text(n, '\0');
            for (size_t i = 0; i < n; i++) {
                text[i] = (char)('!' + (i * 7 + n) % 90);
            }
            for (bool atEnd : {false, true}) {
                SCOPED_TRACE(std::to_string(c.word) + " x " + std::to_string(c.k) + ", " +
                             std::to_string(n) + (atEnd ? " before a page" : " after a page"));
                char *from = middle + (atEnd ? page - n : 0);
                memcpy(from, text.data(), n);
                std::string to(n + 32, '~');
                c.copy(&to[0], from, n);
                EXPECT_EQ(text, to.substr(0, n));
                EXPECT_EQ(std::string(32, '~'), to.substr(n));
            }
        }
    }
    munmap(map, 3 * page);
}
