/*
 * Pins down a growable byte buffer and an array of fixed-width elements built on it: how much they
 * allocate, who owns the storage and what stays unchanged after a failure. The tests read the
 * fields directly, where size counts the bytes in use and allocated the bytes reserved. The array
 * stores count times width bytes in the same kind of buffer, so it grows by the same steps.
 * Storage is malloc memory that can be handed over in either direction.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dynbuf.h"

namespace {

// A buffer that owns its storage for the test's scope.
struct ScopedDynBuf {
    DynBuf b;
    ScopedDynBuf() { DynBuf_Init(&b); }
    // Also runs when a failed ASSERT leaves the test early.
    ~ScopedDynBuf() { DynBuf_Destroy(&b); }
};

// With count 0 the empty vector may supply a null pointer, which an append of zero bytes accepts.
bool AppendFill(DynBuf *b, size_t count)
{
    std::vector<char> bytes(count, 'x');
    return DynBuf_Append(b, bytes.data(), count);
}

}  // namespace

TEST(DynBuf, InitHoldsNoStorage)
{
    DynBuf b;
    // Fills the struct with non-zero bytes, so the checks cannot pass on memory that happened to
    // be zero already.
    memset(&b, 0xa5, sizeof b);
    DynBuf_Init(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.size, 0u);
    EXPECT_EQ(b.allocated, 0u);
}

TEST(DynBuf, GrowthPolicy)
{
    struct {
        size_t filled;  // bytes appended first (the allocation then equals max(1024, filled))
        size_t more;    // bytes appended next
        size_t expectedAllocated;
    } cases[] = {
        {0, 10, 1024},             // first growth: 1 KiB
        {0, 5000, 5000},           // ... or what the append needs
        {1024, 1, 2048},           // small buffers double
        {1024, 10000, 11024},      // a large append jumps to what it needs
        {200000, 1, 400000},       // still doubling below 256 KiB
        {262143, 1, 524286},       // last doubling
        {300000, 1, 562144},       // then steps of 256 KiB
        {300000, 600000, 900000},  // or what the append needs
    };
    // Growth takes the larger of the policy's step and the need. For 300000 + 1 the step gives
    // 300000 + 262144 = 562144, which is enough; for 300000 + 600000 it is too small, so 900000
    // are allocated.
    for (const auto &c : cases) {
        ScopedDynBuf s;
        ASSERT_TRUE(AppendFill(&s.b, c.filled));
        // A fill of zero bytes must not allocate, so that the append after it is the buffer's
        // first growth.
        ASSERT_EQ(s.b.allocated, c.filled == 0 ? 0 : MAX(c.filled, (size_t)1024));
        ASSERT_TRUE(AppendFill(&s.b, c.more));
        EXPECT_EQ(s.b.allocated, c.expectedAllocated) << c.filled << " + " << c.more;
        EXPECT_EQ(s.b.size, c.filled + c.more);
    }
}

TEST(DynBuf, AppendWithinAllocationKeepsStorage)
{
    ScopedDynBuf s;
    ASSERT_TRUE(DynBuf_Append(&s.b, "abc", 3));
    char *storage = s.b.data;
    // The count of 4 takes the terminator along, which makes the contents readable as a C string
    // and the size 3 + 4 = 7.
    ASSERT_TRUE(DynBuf_Append(&s.b, "def", 4));
    EXPECT_EQ(s.b.data, storage);
    EXPECT_EQ(s.b.allocated, 1024u);
    EXPECT_STREQ(s.b.data, "abcdef");
    EXPECT_EQ(s.b.size, 7u);
}

TEST(DynBuf, AppendingNothingAllocatesNothing)
{
    ScopedDynBuf s;
    EXPECT_TRUE(DynBuf_Append(&s.b, NULL, 0));
    EXPECT_EQ(s.b.data, nullptr);
    EXPECT_EQ(s.b.allocated, 0u);
}

TEST(DynBuf, EnlargeAlwaysGrowsByThePolicy)
{
    ScopedDynBuf s;
    ASSERT_TRUE(DynBuf_Enlarge(&s.b, 0));
    EXPECT_EQ(s.b.allocated, 1024u);
    // The 1024 bytes already there would hold 10 more, yet the call doubles them: Enlarge adds
    // room on each successful call and leaves size alone.
    ASSERT_TRUE(DynBuf_Enlarge(&s.b, 10));
    EXPECT_EQ(s.b.allocated, 2048u);
    EXPECT_EQ(s.b.size, 0u);
}

TEST(DynBuf, ExhaustedMemoryLeavesTheBufferAsItWas)
{
    ScopedDynBuf s;
    // Half of the address range is more than malloc can supply, so the allocation itself fails.
    EXPECT_FALSE(DynBuf_Enlarge(&s.b, SIZE_MAX / 2));
    EXPECT_EQ(s.b.data, nullptr);
    EXPECT_EQ(s.b.allocated, 0u);

    ASSERT_TRUE(DynBuf_Append(&s.b, "keep", 4));
    char *storage = s.b.data;
    // The old block must survive the failed request, so its address, both counts and its contents
    // are compared.
    EXPECT_FALSE(DynBuf_Enlarge(&s.b, SIZE_MAX / 2));
    EXPECT_EQ(s.b.data, storage);
    EXPECT_EQ(s.b.allocated, 1024u);
    EXPECT_EQ(s.b.size, 4u);
    EXPECT_EQ(memcmp(s.b.data, "keep", 4), 0);
}

TEST(DynBuf, SizeOverflowIsRefused)
{
    ScopedDynBuf s;
    ASSERT_TRUE(DynBuf_Append(&s.b, "0123456789", 10));
    // A single byte is enough as the source, because the append has to be refused before anything
    // is copied.
    char dummy = 0;
    // size + count would wrap around to 4, which fits the allocation.
    EXPECT_FALSE(DynBuf_Append(&s.b, &dummy, SIZE_MAX - 5));
    EXPECT_EQ(s.b.size, 10u);
    EXPECT_EQ(s.b.allocated, 1024u);

    DynBufArray a;
    ASSERT_TRUE(DynBufArray_Init(&a, 2, 16));
    // count * width would wrap around to 16.
    EXPECT_FALSE(DynBufArray_SetCount(&a, SIZE_MAX / 16 + 2));
    EXPECT_EQ(DynBufArray_Count(&a), 2u);
    // Init takes the struct as raw memory, as the first call on it shows, so the storage has to be
    // released before a is initialised again.
    DynBufArray_Destroy(&a);
    // A failed Init leaves a null buffer, which Destroy still accepts.
    EXPECT_FALSE(DynBufArray_Init(&a, SIZE_MAX / 16 + 2, 16));
    EXPECT_EQ(a.buf.data, nullptr);
    DynBufArray_Destroy(&a);
}

TEST(DynBuf, TrimFitsTheStorageToSize)
{
    ScopedDynBuf s;
    ASSERT_TRUE(DynBuf_Append(&s.b, "hello", 5));
    ASSERT_TRUE(DynBuf_Trim(&s.b));
    EXPECT_EQ(s.b.allocated, 5u);
    EXPECT_EQ(memcmp(s.b.data, "hello", 5), 0);

    // With size 0, Trim gives the storage back entirely. It must still report success although
    // data becomes null, and so must a second call that finds nothing to trim.
    s.b.size = 0;
    ASSERT_TRUE(DynBuf_Trim(&s.b));
    EXPECT_EQ(s.b.data, nullptr);
    EXPECT_EQ(s.b.allocated, 0u);
    EXPECT_TRUE(DynBuf_Trim(&s.b));
}

TEST(DynBuf, DetachHandsOverStorageAndKeepsSize)
{
    ScopedDynBuf s;
    ASSERT_TRUE(DynBuf_Append(&s.b, "text", 5));
    char *text = (char *)DynBuf_Detach(&s.b);
    EXPECT_STREQ(text, "text");
    // The size remains so that the caller can still learn how long the detached block is.
    EXPECT_EQ(s.b.size, 5u);
    EXPECT_EQ(s.b.data, nullptr);
    EXPECT_EQ(s.b.allocated, 0u);
    DynBuf_Destroy(&s.b);  // frees nothing; ASan would report a double free otherwise
    // The block belongs to the test now. The destructor of s destroys the buffer once more, which
    // again must free nothing.
    free(text);
}

TEST(DynBuf, AttachAdoptsAMallocBlock)
{
    ScopedDynBuf s;
    ASSERT_TRUE(DynBuf_Append(&s.b, "old", 3));
    char *block = strdup("adopted");
    // Attach has to free the block holding "old", since nothing else points to it any more. The 8
    // bytes are the seven letters and the terminator.
    DynBuf_Attach(&s.b, 8, block);
    EXPECT_EQ(s.b.data, block);
    EXPECT_EQ(s.b.size, 8u);
    EXPECT_EQ(s.b.allocated, 8u);
    // Reattaching the current storage must not free it.
    DynBuf_Attach(&s.b, 8, block);
    ASSERT_TRUE(DynBuf_Append(&s.b, "!", 1));
    // The adopted block was full, so one more byte doubles it from 8 to 16; the 1024-byte minimum
    // applies only to a buffer without storage.
    EXPECT_EQ(s.b.allocated, 16u);
    EXPECT_EQ(memcmp(s.b.data, "adopted\0!", 9), 0);
}

TEST(DynBuf, AllocGetCopiesExactlySize)
{
    ScopedDynBuf s;
    ASSERT_TRUE(DynBuf_Append(&s.b, "abc", 3));
    char *copy = (char *)DynBuf_AllocGet(&s.b);
    ASSERT_NE(copy, nullptr);
    // The copy is three bytes long with no terminator, so it cannot be compared as a C string.
    EXPECT_EQ(memcmp(copy, "abc", 3), 0);
    EXPECT_NE(copy, s.b.data);
    EXPECT_EQ(s.b.size, 3u);
    free(copy);
}

TEST(DynBuf, CopyIsIndependentAndKeepsSpareRoom)
{
    ScopedDynBuf src, dst;
    ASSERT_TRUE(DynBuf_Append(&src.b, "abc", 3));
    ASSERT_TRUE(DynBuf_Copy(&src.b, &dst.b));
    EXPECT_NE(dst.b.data, src.b.data);
    EXPECT_EQ(dst.b.size, 3u);
    // The copy takes over the reserved room as well as the three bytes in use.
    EXPECT_EQ(dst.b.allocated, 1024u);
    src.b.data[0] = 'X';
    EXPECT_EQ(memcmp(dst.b.data, "abc", 3), 0);

    ScopedDynBuf empty, emptyCopy;
    ASSERT_TRUE(DynBuf_Copy(&empty.b, &emptyCopy.b));
    EXPECT_EQ(emptyCopy.b.data, nullptr);
    EXPECT_EQ(emptyCopy.b.allocated, 0u);
}

TEST(DynBuf, FailedCopyLeavesDestinationEmpty)
{
    char byte = 'a';
    DynBuf huge = {&byte, 1, SIZE_MAX / 2};  // claims more room than can ever be allocated
    // Starts uninitialised, so the checks below hold only if Copy sets the fields itself even when
    // it fails.
    DynBuf dst;
    EXPECT_FALSE(DynBuf_Copy(&huge, &dst));
    EXPECT_EQ(dst.data, nullptr);
    EXPECT_EQ(dst.size, 0u);
    EXPECT_EQ(dst.allocated, 0u);
}

TEST(DynBufArray, InitSetsCountAndUsesTheGrowthPolicy)
{
    DynBufArray a;
    ASSERT_TRUE(DynBufArray_Init(&a, 0, 12));
    EXPECT_EQ(a.buf.data, nullptr);
    EXPECT_EQ(DynBufArray_Count(&a), 0u);
    DynBufArray_Destroy(&a);

    ASSERT_TRUE(DynBufArray_Init(&a, 3, 12));
    EXPECT_EQ(a.buf.size, 36u);
    EXPECT_EQ(a.buf.allocated, 1024u);
    EXPECT_EQ(DynBufArray_Count(&a), 3u);

    ASSERT_TRUE(DynBufArray_SetCount(&a, 1));  // shrinking keeps the storage
    EXPECT_EQ(a.buf.size, 12u);
    EXPECT_EQ(a.buf.allocated, 1024u);
    ASSERT_TRUE(DynBufArray_SetCount(&a, 100));  // 1200 bytes: 2048 after one doubling
    EXPECT_EQ(a.buf.allocated, 2048u);
    EXPECT_EQ(DynBufArray_Count(&a), 100u);
    DynBufArray_Destroy(&a);
    EXPECT_EQ(a.buf.data, nullptr);
}

// Subtracting the two comparisons gives -1, 0 or 1. Returning x - y could overflow for large
// values of opposite sign.
static int CompareInts(const void *a, const void *b)
{
    int x = *(const int *)a, y = *(const int *)b;
    return (x > y) - (x < y);
}

TEST(DynBufArray, SortOrdersTheElements)
{
    DynBufArray a;
    ASSERT_TRUE(DynBufArray_Init(&a, 5, sizeof(int)));
    int values[] = {4, -1, 9, 0, 4};
    // Written straight into the storage, which Init has already sized for five elements.
    memcpy(a.buf.data, values, sizeof values);
    DynBufArray_Sort(&a, CompareInts);
    const int *sorted = (const int *)a.buf.data;
    EXPECT_EQ(std::vector<int>(sorted, sorted + 5), (std::vector<int>{-1, 0, 4, 4, 9}));
    DynBufArray_Destroy(&a);
}
