/*
 * Tests the offset-based heap directly through OffHeap calls and then through the MemPool function
 * table built over it or over malloc. HeapBlock supplies raw memory and reads the heap's own words
 * back, so tests can compare block sizes, free-list order and neighbour links with exact numbers.
 * Its check() walks the blocks by size and the free list by links and requires the two views to
 * agree. The later tests cover zeroing, alignment, attaching, threads and the end of the process
 * when memory runs out.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mempool.h"
#include "testPools.h"

namespace {

// Ends the free list in both directions; 0 cannot serve, because zero links mark a block in use.
const uint32 kNone = 0xffffffffu;

// The 16 bytes in front of a payload, as the tests read them. Sizes include these 16 bytes, and
// next and prev are offsets from the heap base.
struct Words {
    uint32 size;
    uint32 prevSize;
    uint32 next;
    uint32 prev;
};

// A heap block of its own, 8-byte aligned.
class HeapBlock {
public:
    // Storage is rounded up to whole 8-byte words, which gives the alignment: a size of 33 gets 5
    // words, or 40 bytes.
    explicit HeapBlock(size_t size) : words_(size / 8 + 1), size_(size) {}
    void *base() { return words_.data(); }
    char *at(uint32 offset) { return (char *)base() + offset; }
    Words *block(uint32 offset) { return (Words *)at(offset); }
    // Steps back over the 16-byte block header, so a payload at 32 belongs to the block at 16.
    uint32 offsetOf(const void *payload) { return (uint32)((const char *)payload - at(0)) - 16; }
    Words *blockOf(const void *payload) { return block(offsetOf(payload)); }
    // The heap's second word holds the offset of the first free block.
    uint32 firstFree() { return ((uint32 *)base())[1]; }

    std::vector<uint32> freeList()
    {
        std::vector<uint32> list;
        // The length limit ends the walk if the links form a cycle, so a damaged list fails a test
        // instead of hanging it.
        for (uint32 off = firstFree(); off != kNone && list.size() <= size_;
             off = block(off)->next) {
            list.push_back(off);
        }
        return list;
    }

    // Every rule the heap keeps between operations; empty when all hold.
    std::string check()
    {
        uint32 total = ((uint32 *)base())[0];
        // Blocks start after the 16-byte heap header and follow each other without gaps up to the
        // total in word 0.
        uint32 off = 16;
        uint32 prevSize = 0;
        bool prevFree = false;
        size_t freeBlocks = 0;
        while (off < total) {
            Words *b = block(off);
            // A lone free block has kNone in both links and so still counts as free.
            bool isFree = b->next != 0 || b->prev != 0;
            // Rejecting sizes below 16 also guarantees that the walk moves forward. The stored
            // previous size must match the block just passed, or freeing could not find its lower
            // neighbour.
            if (b->size < 16 || b->prevSize != prevSize || off + b->size > total) {
                return "bad block at " + std::to_string(off);
            }
            // Two free neighbours mean that a free did not merge them.
            if (isFree && prevFree) {
                return "adjacent free blocks at " + std::to_string(off);
            }
            freeBlocks += isFree;
            prevFree = isFree;
            prevSize = b->size;
            off += b->size;
        }
        if (off != total) {
            return "blocks do not end at the total size";
        }
        uint32 prev = kNone;
        std::vector<uint32> list = freeList();
        for (uint32 f : list) {
            if (block(f)->prev != prev) {
                return "broken free-list back link at " + std::to_string(f);
            }
            prev = f;
        }
        // The links were checked above; equal counts show that no free block is missing from the
        // list.
        return list.size() == freeBlocks ? "" : "free list and free blocks differ";
    }

private:
    std::vector<uint64> words_;
    size_t size_;
};

TEST(OffHeap, InitRefusesBlocksOf32BytesOrLess)
{
    struct {
        size_t size;
        int result;
    } cases[] = {{0, -1}, {16, -1}, {32, -1}, {33, 0}, {4096, 0}};
    for (const auto &c : cases) {
        HeapBlock heap(4096);
        // A known pattern makes a stray write by a refused Init visible.
        memset(heap.base(), 0xab, 64);
        EXPECT_EQ(OffHeap_Init(heap.base(), c.size), c.result) << c.size;
        if (c.result != 0) {
            EXPECT_EQ(heap.firstFree(), 0xababababu) << "nothing written for " << c.size;
        }
    }
    EXPECT_EQ(OffHeap_Init(NULL, 100), -1);
}

TEST(OffHeap, SmallestHeapHasOneByteOfCapacity)
{
    HeapBlock heap(33);
    ASSERT_EQ(OffHeap_Init(heap.base(), 33), 0);
    // 33 bytes less the 16-byte heap header leave a block of 17: its own header and one byte.
    EXPECT_EQ(heap.block(16)->size, 17u);
    // The rounded request needs 4 + 16 = 20 bytes, more than the 17 there are.
    EXPECT_EQ(OffHeap_Alloc(heap.base(), 1), nullptr) << "1 byte rounds to 4";
    // A zero-byte request needs just the 16-byte header, so it succeeds and takes the whole block.
    void *p = OffHeap_Alloc(heap.base(), 0);
    EXPECT_EQ(p, heap.at(32));
    EXPECT_EQ(OffHeap_Alloc(heap.base(), 0), nullptr);
}

TEST(OffHeap, RequestsRoundUpToFourBytes)
{
    struct {
        size_t request;
        uint32 blockSize;
    } cases[] = {{0, 16}, {1, 20}, {2, 20}, {3, 20}, {4, 20}, {5, 24}, {8, 24}, {9, 28}};
    // Block size is the request rounded up to a multiple of 4 plus the 16-byte header: 5 becomes 8
    // + 16 = 24. A fresh heap per case keeps earlier blocks out of the result.
    for (const auto &c : cases) {
        HeapBlock heap(1024);
        ASSERT_EQ(OffHeap_Init(heap.base(), 1024), 0);
        void *p = OffHeap_Alloc(heap.base(), c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(heap.blockOf(p)->size, c.blockSize) << c.request;
        EXPECT_EQ(heap.check(), "");
    }
}

TEST(OffHeap, OnlyTheFirstTwoFitsAreComparedAndTheLowerWins)
{
    HeapBlock heap(1024);
    ASSERT_EQ(OffHeap_Init(heap.base(), 1024), 0);
    void *blocks[6];
    for (void *&b : blocks) {
        b = OffHeap_Alloc(heap.base(), 32);
    }
    // Without the guards the freed blocks would merge, and the free list would not hold three
    // separate fits.
    void *z = blocks[0], *y = blocks[2], *x = blocks[4];  // guards between them
    OffHeap_Free(heap.base(), z);
    OffHeap_Free(heap.base(), y);
    OffHeap_Free(heap.base(), x);
    std::vector<uint32> list = heap.freeList();
    ASSERT_GE(list.size(), 3u);
    // Freed blocks go to the front, so the list runs in reverse order of freeing.
    EXPECT_EQ(list[0], heap.offsetOf(x));
    EXPECT_EQ(list[1], heap.offsetOf(y));
    EXPECT_EQ(list[2], heap.offsetOf(z));
    // x and y are the first two fits and y has the lower offset. z lies lower still but comes
    // third, so it is not considered.
    EXPECT_EQ(OffHeap_Alloc(heap.base(), 32), y);
    EXPECT_EQ(heap.check(), "");
}

TEST(OffHeap, SplitsOnlyBlocksLongerThanRequestPlus32)
{
    struct {
        uint32 blockSize;
        uint32 handedOut;
        // A remainder needs its 16-byte header and at least one more byte, which is where 17 comes
        // from.
        uint32 remainder;  // 0: none; never below 17 bytes
    } cases[] = {{8 + 32, 40, 0}, {8 + 33, 24, 17}, {8 + 36, 24, 20}, {200, 24, 176}};
    for (const auto &c : cases) {
        // The extra 16 bytes are the heap header, so the single free block has exactly the size
        // under test. For a request of 8 the limit is 40: a block of 40 is handed out whole, one
        // of 41 splits into 24 and 17.
        HeapBlock heap(16 + c.blockSize);
        ASSERT_EQ(OffHeap_Init(heap.base(), 16 + c.blockSize), 0);
        void *p = OffHeap_Alloc(heap.base(), 8);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(heap.blockOf(p)->size, c.handedOut) << c.blockSize;
        std::vector<uint32> list = heap.freeList();
        if (c.remainder == 0) {
            EXPECT_TRUE(list.empty()) << c.blockSize;
        } else {
            ASSERT_EQ(list.size(), 1u) << c.blockSize;
            EXPECT_EQ(list[0], 16 + c.handedOut);
            EXPECT_EQ(heap.block(list[0])->size, c.remainder);
        }
        EXPECT_EQ(heap.check(), "");
    }
}

TEST(OffHeap, NeighboursCoalesceWhicheverIsFreedFirst)
{
    for (bool lowerFirst : {true, false}) {
        HeapBlock heap(512);
        ASSERT_EQ(OffHeap_Init(heap.base(), 512), 0);
        void *a = OffHeap_Alloc(heap.base(), 40);
        void *b = OffHeap_Alloc(heap.base(), 24);
        void *guard = OffHeap_Alloc(heap.base(), 8);
        // 40 + 16 and 24 + 16 give 56 + 40 = 96 bytes, counting both headers.
        uint32 merged = heap.blockOf(a)->size + heap.blockOf(b)->size;
        OffHeap_Free(heap.base(), lowerFirst ? a : b);
        OffHeap_Free(heap.base(), lowerFirst ? b : a);
        EXPECT_EQ(heap.blockOf(a)->size, merged) << lowerFirst;
        // The block above a merge must learn the new size, since its own merge looks downwards by
        // that number.
        EXPECT_EQ(heap.blockOf(guard)->prevSize, merged) << lowerFirst;
        EXPECT_EQ(heap.check(), "");
        // The guard has free space on both sides, so this one free joins three blocks into the
        // original 496 bytes.
        OffHeap_Free(heap.base(), guard);
        ASSERT_EQ(heap.freeList().size(), 1u);
        EXPECT_EQ(heap.block(16)->size, 512u - 16);
    }
}

TEST(OffHeap, ReallocNeverResizesInPlace)
{
    HeapBlock heap(512);
    ASSERT_EQ(OffHeap_Init(heap.base(), 512), 0);
    char *p = (char *)OffHeap_Alloc(heap.base(), 20);
    memcpy(p, "0123456789abcdefghij", 20);
    EXPECT_EQ(OffHeap_Realloc(heap.base(), p, 20), p) << "same capacity";

    // 19 would round to the same capacity of 20, yet the data moves: staying put takes a request
    // equal to the current capacity.
    char *q = (char *)OffHeap_Realloc(heap.base(), p, 19);
    ASSERT_NE(q, p);
    EXPECT_EQ(memcmp(q, "0123456789abcdefghi", 19), 0);
    // A nonzero link is the sign of a free block.
    EXPECT_NE(heap.blockOf(p)->next | heap.blockOf(p)->prev, 0u) << "old block freed";

    EXPECT_EQ(OffHeap_Realloc(heap.base(), q, 4096), nullptr);
    EXPECT_EQ(memcmp(q, "0123456789abcdefghi", 19), 0) << "kept after a failed resize";
    // Resizing to zero frees the block; the single free block at the end depends on it.
    EXPECT_EQ(OffHeap_Realloc(heap.base(), q, 0), nullptr);
    void *fresh = OffHeap_Realloc(heap.base(), NULL, 8);
    EXPECT_NE(fresh, nullptr);
    OffHeap_Free(heap.base(), fresh);
    OffHeap_Free(heap.base(), NULL);
    EXPECT_EQ(heap.freeList().size(), 1u);
    EXPECT_EQ(heap.check(), "");
}

TEST(OffHeap, HugeRequestsFailInsteadOfWrapping)
{
    HeapBlock heap(256);
    ASSERT_EQ(OffHeap_Init(heap.base(), 256), 0);
    // UINT32_MAX - 2 rounded up to a multiple of 4 is 2^32, which is 0 in 32 bits, and UINT32_MAX
    // + 1 is cut to 0 directly. Either would pass as a tiny request if it wrapped.
    for (size_t size : {(size_t)UINT32_MAX, (size_t)UINT32_MAX - 2, (size_t)UINT32_MAX + 1,
                        SIZE_MAX, (size_t)257}) {
        EXPECT_EQ(OffHeap_Alloc(heap.base(), size), nullptr) << size;
    }
    EXPECT_EQ(heap.check(), "");
}

TEST(OffHeap, RandomUseKeepsDataAndStructure)
{
    const size_t kSize = 1 << 16;
    HeapBlock heap(kSize);
    ASSERT_EQ(OffHeap_Init(heap.base(), kSize), 0);
    // The fixed seed makes a failing step repeatable.
    std::mt19937 rng(7);
    struct Live {
        unsigned char *p;
        size_t size;
        unsigned char fill;
    };
    std::vector<Live> live;
    for (int step = 0; step < 4000; step++) {
        // Two steps in three allocate, so the heap tends to fill up; a NULL is then accepted and
        // the step records nothing.
        if (live.empty() || rng() % 3 != 0) {
            size_t size = rng() % 300;
            auto *p = (unsigned char *)OffHeap_Alloc(heap.base(), size);
            if (p != NULL) {
                ASSERT_EQ((p - (unsigned char *)heap.base()) % 4, 0);
                unsigned char fill = (unsigned char)rng();
                memset(p, fill, size);
                live.push_back({p, size, fill});
            }
        } else {
            size_t i = rng() % live.size();
            // Overlapping blocks would show here, because the bytes must still hold the fill
            // written at allocation.
            for (size_t k = 0; k < live[i].size; k++) {
                ASSERT_EQ(live[i].p[k], live[i].fill) << "step " << step;
            }
            OffHeap_Free(heap.base(), live[i].p);
            // Order does not matter, so the last entry fills the hole.
            live[i] = live.back();
            live.pop_back();
        }
        ASSERT_EQ(heap.check(), "") << "step " << step;
    }
    for (const Live &l : live) {
        OffHeap_Free(heap.base(), l.p);
    }
    EXPECT_EQ(heap.freeList().size(), 1u);
}

TEST(MemPool, InBlockCallocZeroesReusedMemory)
{
    InBlockPool inBlock(1024);
    ASSERT_TRUE(inBlock.ok());
    MemPool *pool = &inBlock.pool;
    void *p = pool->Malloc(pool, 64);
    memset(p, 0xff, 64);
    pool->Free(pool, p);
    auto *q = (unsigned char *)pool->Calloc(pool, 8, 8);
    // The same block must come back, or the zeros below would prove nothing about reused memory.
    ASSERT_EQ((void *)q, p);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(q[i], 0) << i;
    }
}

TEST(MemPool, InBlockPayloadsCanHoldOffsets)
{
    InBlockPool inBlock(4096);
    MemPool *pool = &inBlock.pool;
    // The bare heap aligns to 4 only: a 12-byte payload makes a 28-byte block, which puts the next
    // payload at 60, not a multiple of 8. The pool has to round further for payloads that store
    // 8-byte offsets.
    for (size_t size : {1, 3, 5, 12, 13, 20}) {
        void *p = pool->Malloc(pool, size);
        EXPECT_EQ((uintptr_t)p % sizeof(MemOffset), 0u) << size;
        p = pool->Realloc(pool, p, size + 1);
        EXPECT_EQ((uintptr_t)p % sizeof(MemOffset), 0u) << size;
    }
}

TEST(MemPool, InitHeapRefusesTooSmallBlocksAndAttachesToFormattedOnes)
{
    std::vector<uint64> block(64);
    MemPool pool;
    EXPECT_FALSE(MemPool_InitHeap(&pool, block.data(), 32, NULL));
    EXPECT_FALSE(MemPool_InitHeap(&pool, NULL, 256, NULL));
    ASSERT_TRUE(MemPool_InitHeap(&pool, block.data(), 512, NULL));
    char *p = (char *)pool.Malloc(&pool, 100);
    strcpy(p, "kept");

    MemPool attached;
    // Size 0 means that the block is already formatted: the pool takes it over without resetting
    // its contents.
    ASSERT_TRUE(MemPool_InitHeap(&attached, block.data(), 0, NULL));
    EXPECT_STREQ(p, "kept");
    attached.Free(&attached, p);
    // Of the 496 bytes after the heap header, the first allocation uses at least 116 and leaves at
    // most 380. A request for 400 therefore fits only after that block has been freed and merged.
    EXPECT_NE(attached.Malloc(&attached, 400), nullptr) << "the freed block was returned";
}

TEST(MemPool, DefaultPoolHooks)
{
    MemPool pool;
    ASSERT_TRUE(MemPool_InitMalloc(&pool));
    EXPECT_EQ(pool.heap, nullptr);
    EXPECT_EQ(pool.mutex, nullptr);
    auto *z = (unsigned char *)pool.Calloc(&pool, 4, 4);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(z[i], 0);
    }
    z = (unsigned char *)pool.Realloc(&pool, z, 64);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(pool.Realloc(&pool, z, 0), nullptr);
    pool.Free(&pool, NULL);
    // With a zero base an offset is the address itself.
    int x;
    EXPECT_EQ(MemPool_PtrToOffset(pool.heap, &x), (MemOffset)&x);
    EXPECT_EQ(MemPool_OffsetToPtr(pool.heap, (MemOffset)&x), &x);
    EXPECT_EQ(MemPool_OffsetToPtr(pool.heap, 0), nullptr);
    EXPECT_EQ(MemPool_PtrToOffset(pool.heap, NULL), 0u);
}

TEST(MemPool, ThreadsShareAnInBlockPool)
{
    InBlockPool inBlock(1 << 21);
    MemPool *pool = &inBlock.pool;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([pool, t] {
            std::vector<unsigned char *> mine;
            for (int i = 0; i < 2000; i++) {
                // Sizes run from 16 to 79, so the first 16 bytes of a block can be filled with the
                // thread's number and compared later.
                auto *p = (unsigned char *)pool->Malloc(pool, 16 + i % 64);
                memset(p, t, 16);
                mine.push_back(p);
                if (i % 3 == 0) {
                    unsigned char *q = mine[mine.size() / 2];
                    for (int k = 0; k < 16; k++) {
                        // A fatal assertion leaves just this thread's function; the other threads
                        // run on and are still joined.
                        ASSERT_EQ(q[k], t);
                    }
                    // Freeing from the middle of the list keeps live blocks on both sides, so
                    // merging happens while other threads allocate.
                    pool->Free(pool, q);
                    mine.erase(mine.begin() + mine.size() / 2);
                }
            }
            for (unsigned char *p : mine) {
                pool->Free(pool, p);
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    // Everything came back as one block.
    void *all = pool->Malloc(pool, (1 << 21) - 64);
    EXPECT_NE(all, nullptr);
}

TEST(MemPoolDeathTest, ExhaustionEndsTheProcessWithTheByteCount)
{
    InBlockPool inBlock(256);
    MemPool *pool = &inBlock.pool;
    // Each death test runs its statement in a child process, so the pool here is still unused for
    // the next one. The pattern is a regular expression, hence the escaped full stop.
    EXPECT_DEATH(pool->Malloc(pool, 1000), "Out of memory trying to allocate 1000 bytes\\.");
    // The message gives the product of count and size, 100 * 10.
    EXPECT_DEATH(pool->Calloc(pool, 100, 10), "Out of memory trying to allocate 1000 bytes\\.");
    EXPECT_DEATH(pool->Realloc(pool, NULL, 1000), "Out of memory trying to allocate 1000 bytes");
    EXPECT_DEATH(pool->Malloc(pool, SIZE_MAX), "Out of memory trying to allocate");
}

TEST(MemPoolDeathTest, CallocCountTimesSizeIsCheckedForOverflow)
{
    InBlockPool inBlock(1 << 16);
    MemPool *pool = &inBlock.pool;
    // 2^32 + 16 bytes would wrap to 16 in 32 bits.
    EXPECT_DEATH(pool->Calloc(pool, 0x10000001u, 16), "Out of memory trying to allocate");
    // Here the product overflows size_t itself, so the check has to come before the multiplication
    // is used.
    EXPECT_DEATH(pool->Calloc(pool, SIZE_MAX / 2, 4), "Out of memory trying to allocate");
    MemPool dflt;
    MemPool_InitMalloc(&dflt);
    // The malloc-backed pool must refuse the same product.
    EXPECT_DEATH(dflt.Calloc(&dflt, SIZE_MAX / 2, 4), "Out of memory trying to allocate");
}

}  // namespace
