/*
 * Exercises an array of string keys and uintptr_t values that keeps itself in text order, and
 * checks its contents, capacity and freed values after each kind of change. One helper copies the
 * whole array out as pairs for comparison, and another reads the allocated capacity from the
 * header behind the handle. The arrays are local to each test, while the free callback records
 * into a vector shared by the file. Pools with a budget or a fixed block stand in for the default
 * memory where a test is about allocation.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "offSortedArray.h"
#include "testPools.h"

namespace {

typedef std::vector<std::pair<std::string, uintptr_t>> Items;

// Keys are copied into std::string, so the result does not depend on the array's storage after the
// call.
Items Contents(const OffSortedArray *a)
{
    Items out;
    for (int32 i = 0; i < OffSortedArray_Count(a); i++) {
        out.emplace_back(OffSortedArray_KeyAt(a, i), OffSortedArray_ValueAt(a, i));
    }
    return out;
}

// Capacity is the number of allocated slots, not of entries; a must not be null, since it is
// dereferenced.
int32 Capacity(const OffSortedArray *a)
{
    return ((const OffSortedArrayHeader *)a->header)->capacity;
}

TEST(OffSortedArray, GrowsByItsStepAndShrinksToFit)
{
    OffSortedArray *a = OffSortedArray_Create(10, 10);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 10; i++) {
        OffSortedArray_Insert(a, std::to_string(i).c_str(), i);
    }
    EXPECT_EQ(Capacity(a), 10);
    // The eleventh entry finds all ten slots taken, so capacity rises by one step: 10 + 10 = 20.
    OffSortedArray_Insert(a, "10", 10);
    EXPECT_EQ(Capacity(a), 20);
    // Ten entries remain after this, which fit into one step less, so capacity falls from 20 back
    // to 10.
    EXPECT_TRUE(OffSortedArray_RemoveAt(a, 0));
    EXPECT_EQ(OffSortedArray_Count(a), 10);
    EXPECT_EQ(Capacity(a), 10);
    OffSortedArray_Destroy(a);
}

TEST(OffSortedArray, EmptiedVectorLosesItsStorage)
{
    OffSortedArray *a = OffSortedArray_Create(1, 1);
    OffSortedArray_Insert(a, "only", 1);
    EXPECT_TRUE(OffSortedArray_RemoveAt(a, 0));
    // No entries need no slots, so the vector itself is given up and the next insert has to
    // allocate a new one.
    EXPECT_EQ(Capacity(a), 0);
    EXPECT_EQ(((OffSortedArrayHeader *)a->header)->items, 0u);
    EXPECT_TRUE(OffSortedArray_Insert(a, "again", 2));
    EXPECT_EQ(Capacity(a), 1);
    OffSortedArray_Destroy(a);
}

TEST(OffSortedArray, KeepsTextOrderAndInsertionOrderOfEqualKeys)
{
    OffSortedArray *a = OffSortedArray_Create(2, 2);
    OffSortedArray_Insert(a, "b", 1);
    OffSortedArray_Insert(a, "a", 2);
    OffSortedArray_Insert(a, "b", 3);
    // The second "b" lands behind the first, so value 1 comes before value 3.
    EXPECT_EQ(Contents(a), (Items{{"a", 2}, {"b", 1}, {"b", 3}}));
    OffSortedArray_Clear(a);
    for (const char *k : {"#a", "#2", "#10"}) {
        OffSortedArray_Insert(a, k, 0);
    }
    // Comparison is by character, not by number: '1' < '2' < 'a' puts "#10" ahead of "#2".
    EXPECT_EQ(Contents(a), (Items{{"#10", 0}, {"#2", 0}, {"#a", 0}}));
    OffSortedArray_Destroy(a);
}

TEST(OffSortedArray, FindAndPositionAccess)
{
    OffSortedArray *a = OffSortedArray_Create(0, 4);
    int32 index = -7;
    EXPECT_FALSE(OffSortedArray_Find(a, "x", &index));
    for (const char *k : {"d", "b", "f", "a", "e", "c"}) {
        OffSortedArray_Insert(a, k, (uintptr_t)k[0]);
    }
    for (const char *k : {"a", "b", "c", "d", "e", "f"}) {
        ASSERT_TRUE(OffSortedArray_Find(a, k, &index)) << k;
        EXPECT_STREQ(OffSortedArray_KeyAt(a, index), k);
    }
    // "cc" would sort between "c" and "d"; a key that merely starts alike is no match.
    EXPECT_FALSE(OffSortedArray_Find(a, "cc", &index));
    EXPECT_FALSE(OffSortedArray_Find(a, NULL, &index));
    // Six entries have positions 0 to 5, so these are the nearest invalid ones on either side.
    for (int32 out : {-1, 6}) {
        EXPECT_EQ(OffSortedArray_KeyAt(a, out), nullptr);
        EXPECT_EQ(OffSortedArray_ValueAt(a, out), 0u);
        EXPECT_FALSE(OffSortedArray_SetValueAt(a, out, 1));
        EXPECT_FALSE(OffSortedArray_RemoveAt(a, out));
    }
    EXPECT_TRUE(OffSortedArray_SetValueAt(a, 5, 99));
    EXPECT_EQ(OffSortedArray_ValueAt(a, 5), 99u);
    OffSortedArray_Destroy(a);
}

// The callback receives only the value, so it has no other place to record than a global.
std::vector<uintptr_t> gFreed;

void RecordFree(uintptr_t value)
{
    gFreed.push_back(value);
}

TEST(OffSortedArray, RemoveRangeChecksItsBoundsAndFreesWhatItRemoves)
{
    OffSortedArray *a = OffSortedArray_Create(4, 4);
    OffSortedArray_SetFreeFn(a, RecordFree);
    for (uintptr_t v = 0; v < 6; v++) {
        // Keys "a" to "f" get values 0 to 5, so at first each value equals its position.
        OffSortedArray_Insert(a, std::string(1, (char)('a' + v)).c_str(), v);
    }
    // Ranges are half-open. Over six entries these are an empty one, a reversed one, one starting
    // before 0 and one ending past 6.
    struct {
        int32 first;
        int32 end;
    } refused[] = {{2, 2}, {3, 2}, {-1, 2}, {0, 7}};
    for (const auto &r : refused) {
        EXPECT_FALSE(OffSortedArray_RemoveRange(a, r.first, r.end)) << r.first << ".." << r.end;
    }
    EXPECT_EQ(OffSortedArray_Count(a), 6);
    EXPECT_TRUE(gFreed.empty());

    // The end is exclusive: positions 1, 2 and 3 go, and their values reach the callback in that
    // order.
    EXPECT_TRUE(OffSortedArray_RemoveRange(a, 1, 4));
    EXPECT_EQ(gFreed, (std::vector<uintptr_t>{1, 2, 3}));
    EXPECT_EQ(Contents(a), (Items{{"a", 0}, {"e", 4}, {"f", 5}}));
    OffSortedArray_Destroy(a);
    // Destroying frees the entries still held, in order, and does not free the removed ones again.
    EXPECT_EQ(gFreed, (std::vector<uintptr_t>{1, 2, 3, 0, 4, 5}));
}

TEST(OffSortedArray, FailedAllocationsLeaveTheArrayUnchanged)
{
    MemPool pool = FailingPool::Make(100);
    OffSortedArray *a = OffSortedArray_CreateWithPool(&pool, 2, 1);
    OffSortedArray_Insert(a, "b", 1);
    OffSortedArray_Insert(a, "d", 2);
    // Full: the first allocation grows the vector, the second copies the key.
    for (int allowed = 0; allowed < 2; allowed++) {
        // The budget is static, so setting it also affects the pool the array already uses.
        FailingPool::allocationsLeft = allowed;
        EXPECT_FALSE(OffSortedArray_Insert(a, "a", 3)) << allowed;
        EXPECT_EQ(Contents(a), (Items{{"b", 1}, {"d", 2}})) << allowed;
    }
    FailingPool::allocationsLeft = 0;
    EXPECT_TRUE(OffSortedArray_RemoveAt(a, 0)) << "a failed shrink keeps the larger vector";
    EXPECT_EQ(Contents(a), (Items{{"d", 2}}));
    OffSortedArray_Destroy(a);

    // Creation fails with budgets of 0, 1 and 2, so it must cope with a failure at each of its
    // first three allocations.
    for (int allowed = 0; allowed < 3; allowed++) {
        pool = FailingPool::Make(allowed);
        EXPECT_EQ(OffSortedArray_CreateWithPool(&pool, 4, 4), nullptr) << allowed;
    }
}

TEST(OffSortedArray, WorksInAnInBlockPool)
{
    InBlockPool inBlock(1 << 14);
    OffSortedArray *a = OffSortedArray_CreateWithPool(&inBlock.pool, 1, 3);
    for (int i = 0; i < 50; i++) {
        // 37 and 50 share no factor, so this yields each of 0 to 49 once in mixed order (0, 37,
        // 24, 11, ...). Without duplicates the strict comparison below holds.
        OffSortedArray_Insert(a, std::to_string(i * 37 % 50).c_str(), i);
    }
    for (int32 i = 1; i < OffSortedArray_Count(a); i++) {
        EXPECT_LT(strcmp(OffSortedArray_KeyAt(a, i - 1), OffSortedArray_KeyAt(a, i)), 0);
    }
    OffSortedArray_RemoveRange(a, 10, 40);
    EXPECT_EQ(OffSortedArray_Count(a), 20);
    OffSortedArray_Destroy(a);
    // A request for 16320 of the 16384 bytes can succeed only if the array's blocks have been
    // given back.
    EXPECT_NE(inBlock.pool.Malloc(&inBlock.pool, (1 << 14) - 64), nullptr) << "all returned";
}

TEST(OffSortedArray, NullAndInvalidArguments)
{
    EXPECT_EQ(OffSortedArray_Count(NULL), 0);
    EXPECT_EQ(OffSortedArray_KeyAt(NULL, 0), nullptr);
    EXPECT_FALSE(OffSortedArray_Insert(NULL, "a", 1));
    OffSortedArray_Destroy(NULL);
    EXPECT_EQ(OffSortedArray_Create(-1, 4), nullptr);
    OffSortedArray *a = OffSortedArray_Create(0, 0);  // a step below 1 counts as 1
    EXPECT_FALSE(OffSortedArray_Insert(a, NULL, 1));
    EXPECT_TRUE(OffSortedArray_Insert(a, "a", 1));
    EXPECT_EQ(Capacity(a), 1);
    OffSortedArray_Destroy(a);
}

}  // namespace
