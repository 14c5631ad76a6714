#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>
#include <vector>

#include "bitmap.h"

namespace {

constexpr size_t kNode = 2052;
constexpr uint32 kLast = 0xFFFFFFFF;
constexpr uint32 kMiddleEntryBits = 1u << 14;
constexpr uint32 kRootEntryBits = 1u << 23;

class BitmapTest : public ::testing::Test {
protected:
    ~BitmapTest() override { Bitmap_Destroy(&bm); }

    void SetRange(uint32 first, uint32 count, Bool value)
    {
        for (uint32 i = 0; i < count; i++) {
            Bitmap_Set(bm, first + i, value);
        }
    }

    Bitmap *bm = Bitmap_Create();
};

}  // namespace

TEST_F(BitmapTest, FirstSetAllocatesAndClearCollapses)
{
    EXPECT_EQ(Bitmap_MemoryUsage(bm), kNode);
    EXPECT_FALSE(Bitmap_Set(bm, 0, TRUE));
    EXPECT_EQ(Bitmap_MemoryUsage(bm), 3 * kNode);
    EXPECT_TRUE(Bitmap_Set(bm, 0, TRUE));
    EXPECT_TRUE(Bitmap_Test(bm, 0));
    EXPECT_FALSE(Bitmap_Test(bm, 1));
    EXPECT_FALSE(Bitmap_Set(bm, 1, FALSE));
    EXPECT_EQ(Bitmap_MemoryUsage(bm), 3 * kNode);  // clearing a clear bit allocates nothing
    EXPECT_TRUE(Bitmap_Set(bm, 0, FALSE));
    EXPECT_EQ(Bitmap_MemoryUsage(bm), kNode);
    EXPECT_FALSE(Bitmap_Test(bm, 0));
}

TEST_F(BitmapTest, FullLeafCollapsesIntoMiddleMarker)
{
    const uint32 first = 3 * kMiddleEntryBits;
    SetRange(first, kMiddleEntryBits, TRUE);
    EXPECT_EQ(Bitmap_MemoryUsage(bm), 2 * kNode);  // root and middle; the leaf is a marker
    EXPECT_FALSE(Bitmap_Test(bm, first - 1));
    EXPECT_TRUE(Bitmap_Test(bm, first));
    EXPECT_TRUE(Bitmap_Test(bm, first + kMiddleEntryBits - 1));
    EXPECT_FALSE(Bitmap_Test(bm, first + kMiddleEntryBits));

    // Clearing one bit splits the marker again with every other bit still set.
    EXPECT_TRUE(Bitmap_Set(bm, first + 77, FALSE));
    EXPECT_EQ(Bitmap_MemoryUsage(bm), 3 * kNode);
    EXPECT_EQ(Bitmap_FindNext(bm, first - 1, FALSE), first + 77);
    EXPECT_EQ(Bitmap_FindNext(bm, first + 77, FALSE), first + kMiddleEntryBits);
    EXPECT_EQ(Bitmap_FindNext(bm, first + 77, TRUE), first + 78);
}

TEST_F(BitmapTest, FullRootEntryLeavesOnlyTheRoot)
{
    SetRange(kRootEntryBits, kRootEntryBits, TRUE);
    EXPECT_EQ(Bitmap_MemoryUsage(bm), kNode);
    EXPECT_TRUE(Bitmap_Test(bm, kRootEntryBits + 12345));
    EXPECT_EQ(Bitmap_FindNext(bm, 0, TRUE), kRootEntryBits);
    EXPECT_EQ(Bitmap_FindNext(bm, kRootEntryBits, FALSE), 2 * kRootEntryBits);
    EXPECT_EQ(Bitmap_FindNext(bm, kRootEntryBits + 1000, FALSE), 2 * kRootEntryBits);

    EXPECT_TRUE(Bitmap_Set(bm, 2 * kRootEntryBits - 1, FALSE));
    EXPECT_EQ(Bitmap_MemoryUsage(bm), 3 * kNode);
    EXPECT_TRUE(Bitmap_Test(bm, 2 * kRootEntryBits - 2));
    EXPECT_EQ(Bitmap_FindNext(bm, kRootEntryBits, FALSE), 2 * kRootEntryBits - 1);

    EXPECT_FALSE(Bitmap_Set(bm, 2 * kRootEntryBits - 1, TRUE));
    EXPECT_EQ(Bitmap_MemoryUsage(bm), kNode);
}

TEST_F(BitmapTest, LastIndex)
{
    EXPECT_FALSE(Bitmap_Set(bm, kLast, TRUE));
    EXPECT_TRUE(Bitmap_Test(bm, kLast));
    EXPECT_FALSE(Bitmap_Test(bm, kLast - 1));
    EXPECT_FALSE(Bitmap_Test(bm, 0));
    EXPECT_EQ(Bitmap_FindNext(bm, kLast - 1, TRUE), kLast);
    EXPECT_EQ(Bitmap_FindNext(bm, 0, TRUE), kLast);
    EXPECT_EQ(Bitmap_FindNext(bm, kLast - 2, FALSE), kLast - 1);
    EXPECT_EQ(Bitmap_FindNext(bm, kLast - 1, FALSE), kLast - 1);  // none above: the index
    EXPECT_TRUE(Bitmap_Set(bm, kLast, FALSE));
    EXPECT_EQ(Bitmap_MemoryUsage(bm), kNode);
}

TEST_F(BitmapTest, FindNext)
{
    const std::vector<uint32> set = {3,
                                     100,
                                     kMiddleEntryBits + 1,
                                     5 * kMiddleEntryBits,
                                     kRootEntryBits + 5,
                                     3 * kRootEntryBits,
                                     kLast - 15};
    for (uint32 index : set) {
        Bitmap_Set(bm, index, TRUE);
    }
    struct {
        uint32 from;
        Bool value;
        uint32 expected;
    } cases[] = {
        {0, TRUE, 3},
        {2, TRUE, 3},
        {3, TRUE, 100},
        {100, TRUE, kMiddleEntryBits + 1},
        {kMiddleEntryBits + 1, TRUE, 5 * kMiddleEntryBits},
        {4 * kMiddleEntryBits + 1000, TRUE, 5 * kMiddleEntryBits},  // from inside a marker
        {5 * kMiddleEntryBits, TRUE, kRootEntryBits + 5},
        {kRootEntryBits + 5, TRUE, 3 * kRootEntryBits},
        {2 * kRootEntryBits + 100000, TRUE, 3 * kRootEntryBits},
        {3 * kRootEntryBits, TRUE, kLast - 15},
        {kLast - 15, TRUE, kLast - 15},  // nothing above
        {kLast, TRUE, 3},                // wraps to 0
        {2, FALSE, 4},
        {5, FALSE, 6},
        {99, FALSE, 101},
        {kLast - 17, FALSE, kLast - 16},
        {kLast - 16, FALSE, kLast - 14},
        {kLast, FALSE, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Bitmap_FindNext(bm, c.from, c.value), c.expected)
            << "from " << c.from << " looking for " << (int)c.value;
    }
}

TEST_F(BitmapTest, FindNextOnEmptyBitmap)
{
    struct {
        uint32 from;
        Bool value;
        uint32 expected;
    } cases[] = {
        {5, TRUE, 5}, {0, TRUE, 0}, {kLast, TRUE, kLast}, {5, FALSE, 6}, {kLast, FALSE, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Bitmap_FindNext(bm, c.from, c.value), c.expected) << c.from;
    }
}

// Random updates clustered in a few windows against a set of the set bits; the node count
// follows from which 2^14- and 2^23-bit regions hold a mix of clear and set bits.
TEST_F(BitmapTest, MatchesReferenceModel)
{
    std::mt19937 rng(1234);
    const uint32 windows[] = {0, kMiddleEntryBits - 200, 5 * kRootEntryBits, kLast - 300};
    std::set<uint32> model;
    for (int step = 0; step < 20000; step++) {
        uint32 index = windows[rng() % 4] + rng() % 400;
        Bool value = rng() % 3 != 0;
        Bool previous = model.count(index) == 1;
        ASSERT_EQ(Bitmap_Set(bm, index, value), previous) << index;
        if (value) {
            model.insert(index);
        } else {
            model.erase(index);
        }

        uint32 probe = windows[rng() % 4] + rng() % 400;
        ASSERT_EQ(Bitmap_Test(bm, probe), model.count(probe) == 1) << probe;
        auto next = probe == kLast ? model.begin() : model.upper_bound(probe);
        uint32 expected = next == model.end() ? probe : *next;
        ASSERT_EQ(Bitmap_FindNext(bm, probe, TRUE), expected) << probe;
    }

    std::set<uint32> middles;
    std::set<uint32> leaves;
    for (uint32 index : model) {
        middles.insert(index / kRootEntryBits);
        leaves.insert(index / kMiddleEntryBits);
    }
    EXPECT_EQ(Bitmap_MemoryUsage(bm), (1 + middles.size() + leaves.size()) * kNode);

    for (uint32 index : model) {
        Bitmap_Set(bm, index, FALSE);
    }
    EXPECT_EQ(Bitmap_MemoryUsage(bm), kNode);
}

TEST(Bitmap, DestroyClearsHandle)
{
    Bitmap *bm = Bitmap_Create();
    Bitmap_Set(bm, 1, TRUE);
    Bitmap_Set(bm, kLast, TRUE);
    Bitmap_Destroy(&bm);  // the leak checker sees any node left behind
    EXPECT_EQ(bm, nullptr);
    Bitmap_Destroy(&bm);
}

TEST(Bitmap, SeparateBitmapsOnSeparateThreads)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t, &failures] {
            Bitmap *bm = Bitmap_Create();
            for (uint32 i = 0; i < 1000; i++) {
                uint32 index = (i * 7919u + t) * 4099u;
                Bitmap_Set(bm, index, TRUE);
                failures[t] += !Bitmap_Test(bm, index);
                Bitmap_Set(bm, index, FALSE);
            }
            failures[t] += Bitmap_MemoryUsage(bm) != kNode;
            Bitmap_Destroy(&bm);
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}
