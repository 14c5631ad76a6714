/*
 * Checks the bit vector functions on small vectors whose words can be worked out by hand, then
 * against a plain bool model driven by random ranges. The fixture gives its tests a 64-bit vector
 * and frees it afterwards, while the other tests allocate and free their own. Sizes are asked for
 * in bits but kept in whole 32-bit words, so the expected sizes are multiples of 32.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <vector>

#include "bitvector.h"

namespace {

// Reads the words directly instead of going through the functions under test. Bit 40 is bit 8 of
// word 1, counted from the low end. There is no range check, so i must stay below bitCount.
bool GetBit(const BitVector *bv, uint32 i)
{
    return (bv->words[i / 32] >> (i % 32)) & 1;
}

// Tests may hand &bv_ to BitVector_Resize, so TearDown frees whatever bv_ points to by then, not
// necessarily the vector from SetUp.
class BitVectorTest : public testing::Test {
protected:
    // A 64-bit vector with only bit 40 set.
    void SetUp() override
    {
        bv_ = BitVector_Alloc(64);
        ASSERT_NE(bv_, nullptr);
        BitVector_SetRange(bv_, 40, 1, TRUE);
    }
    void TearDown() override { BitVector_Free(bv_); }

    BitVector *bv_ = nullptr;
};

}  // namespace

TEST(BitVector, AllocRoundsUpToWholeWords)
{
    const struct {
        size_t n;
        uint32 bits;
    } cases[] = {{0, 0}, {1, 32}, {32, 32}, {33, 64}, {100, 128}};
    for (const auto &c : cases) {
        BitVector *bv = BitVector_Alloc(c.n);
        ASSERT_NE(bv, nullptr);
        EXPECT_EQ(bv->bitCount, c.bits) << c.n;
        EXPECT_EQ(bv->wordCount, c.bits / 32) << c.n;
        for (uint32 w = 0; w < bv->wordCount; w++) {
            EXPECT_EQ(bv->words[w], 0u);
        }
        BitVector_Free(bv);
    }
}

TEST(BitVector, SizesBeyond32BitsAreRefused)
{
    // Rounding UINT32_MAX up to a multiple of 32 gives 2^32, which does not fit a 32-bit count.
    // UINT32_MAX - 30 is the smallest size with that result, as one less is itself a multiple of
    // 32.
    EXPECT_EQ(BitVector_Alloc((size_t)UINT32_MAX), nullptr);
    EXPECT_EQ(BitVector_Alloc((size_t)UINT32_MAX - 30), nullptr);
    // Cut to 32 bits this size would be 0 and pass for an empty vector.
    EXPECT_EQ(BitVector_Alloc((size_t)1 << 40), nullptr);

    BitVector *bv = BitVector_Alloc(64);
    BitVector *before = bv;
    EXPECT_FALSE(BitVector_Resize(&bv, (size_t)UINT32_MAX));
    EXPECT_EQ(bv, before);
    EXPECT_EQ(bv->bitCount, 64u);
    BitVector_Free(bv);
}

TEST_F(BitVectorTest, SearchesAroundOneSetBit)
{
    uint32 index = 0;
    EXPECT_TRUE(BitVector_NextBit(bv_, 0, TRUE, &index));
    EXPECT_EQ(index, 40u);
    EXPECT_TRUE(BitVector_NextBit(bv_, 40, TRUE, &index));
    EXPECT_EQ(index, 40u);
    EXPECT_FALSE(BitVector_NextBit(bv_, 41, TRUE, &index));
    EXPECT_TRUE(BitVector_NextBit(bv_, 40, FALSE, &index));
    EXPECT_EQ(index, 41u);
    EXPECT_FALSE(BitVector_NextBit(bv_, 64, FALSE, &index)) << "start at the end";
    EXPECT_FALSE(BitVector_NextBit(bv_, 1000, FALSE, &index)) << "start past the end";

    uint32 first = 0;
    uint32 length = 0;
    EXPECT_TRUE(BitVector_NextExtent(bv_, 0, TRUE, &first, &length));
    EXPECT_EQ(first, 40u);
    EXPECT_EQ(length, 1u);
    EXPECT_TRUE(BitVector_NextExtent(bv_, 41, FALSE, &first, &length));
    EXPECT_EQ(first, 41u);
    EXPECT_EQ(length, 23u);
    EXPECT_TRUE(BitVector_NextExtent(bv_, 0, FALSE, &first, &length));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(length, 40u);
    EXPECT_FALSE(BitVector_NextExtent(bv_, 41, TRUE, &first, &length));
}

TEST_F(BitVectorTest, ResizeKeepsBitsAndClearsNewWords)
{
    BitVector *before = bv_;
    EXPECT_TRUE(BitVector_Resize(&bv_, 40));
    EXPECT_EQ(bv_, before) << "40 rounds to the current 64 bits";
    EXPECT_EQ(bv_->bitCount, 64u);

    EXPECT_TRUE(BitVector_Resize(&bv_, 100));
    EXPECT_EQ(bv_->bitCount, 128u);
    EXPECT_EQ(bv_->wordCount, 4u);
    EXPECT_TRUE(GetBit(bv_, 40));
    uint32 index = 0;
    EXPECT_FALSE(BitVector_NextBit(bv_, 41, TRUE, &index)) << "bits 64-127 are clear";

    EXPECT_TRUE(BitVector_Resize(&bv_, 33));
    EXPECT_EQ(bv_->bitCount, 64u);
    EXPECT_TRUE(GetBit(bv_, 40));

    // Shrinking and growing again must not resurrect dropped bits.
    BitVector_SetRange(bv_, 0, 64, TRUE);
    EXPECT_TRUE(BitVector_Resize(&bv_, 32));
    EXPECT_TRUE(BitVector_Resize(&bv_, 64));
    // Word 1 held all ones before the shrink to 32 bits, so it must be cleared again on the way
    // back to 64.
    EXPECT_EQ(bv_->words[0], 0xFFFFFFFFu);
    EXPECT_EQ(bv_->words[1], 0u);
}

TEST_F(BitVectorTest, DupIsIndependent)
{
    BitVector *copy = BitVector_Dup(bv_);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->bitCount, 64u);
    EXPECT_TRUE(GetBit(copy, 40));
    BitVector_SetRange(copy, 40, 1, FALSE);
    EXPECT_TRUE(GetBit(bv_, 40));
    BitVector_Free(copy);
}

TEST(BitVector, UnionCountsNewlySetBitsOverTheCommonWords)
{
    BitVector *src = BitVector_Alloc(96);
    BitVector *dst = BitVector_Alloc(64);
    BitVector_SetRange(src, 1, 2, TRUE);
    BitVector_SetRange(dst, 2, 1, TRUE);
    // src holds bits 1 and 2 and dst already has bit 2, so only bit 1 is new and word 0 becomes
    // 0x2 | 0x4 = 0x6.
    EXPECT_EQ(BitVector_Union(src, dst), 1u);
    EXPECT_EQ(dst->words[0], 0x6u);

    BitVector_SetRange(src, 30, 50, TRUE);  // 30..79; 64..79 lie beyond dst
    // Bits 1 and 2 are already in dst and 64 to 79 have no word there, which leaves 30 to 63, or
    // 34 new bits. A repeat finds nothing new.
    EXPECT_EQ(BitVector_Union(src, dst), 34u);
    EXPECT_EQ(BitVector_Union(src, dst), 0u);
    EXPECT_EQ(dst->words[1], 0xFFFFFFFFu);
    BitVector_Free(src);
    BitVector_Free(dst);
}

TEST(BitVector, RangeBeyondTheEndIsClipped)
{
    BitVector *bv = BitVector_Alloc(64);
    BitVector_SetRange(bv, 60, 1000, TRUE);
    // In 32 bits 10 + UINT32_MAX wraps to 9, below the start. The range must still run to bit 63,
    // leaving only bits 0 to 9 clear.
    BitVector_SetRange(bv, 10, UINT32_MAX, TRUE);  // start + count overflows 32 bits
    EXPECT_EQ(bv->words[0], 0xFFFFFC00u);
    EXPECT_EQ(bv->words[1], 0xFFFFFFFFu);
    BitVector_SetRange(bv, 64, 5, FALSE);
    EXPECT_EQ(bv->words[1], 0xFFFFFFFFu);
    BitVector_Free(bv);
}

// Random ranges against a plain bool array: catches mask and word-boundary slips.
TEST(BitVector, MatchesASimpleModel)
{
    std::mt19937 rng(171);
    for (size_t size : {32u, 96u, 200u}) {
        BitVector *bv = BitVector_Alloc(size);
        const uint32 bits = bv->bitCount;
        std::vector<bool> model(bits, false);
        std::uniform_int_distribution<uint32> pos(0, bits - 1);

        for (int round = 0; round < 200; round++) {
            uint32 start = pos(rng);
            // The range stays inside the vector so that model[i] is in bounds. It may be empty or
            // reach exactly to the end.
            uint32 count = std::uniform_int_distribution<uint32>(0, bits - start)(rng);
            Bool value = rng() & 1;
            BitVector_SetRange(bv, start, count, value);
            for (uint32 i = start; i < start + count; i++) {
                model[i] = value;
            }

            for (uint32 i = 0; i < bits; i++) {
                ASSERT_EQ(GetBit(bv, i), model[i]) << "bit " << i << " round " << round;
            }
            uint32 from = pos(rng);
            for (Bool v : {FALSE, TRUE}) {
                // Finds the expected run in the model: the first bit equal to v at or after from,
                // then the first later bit that differs. Without a match expectFirst stops at
                // bits, and the search must report failure.
                uint32 expectFirst = from;
                while (expectFirst < bits && model[expectFirst] != v) {
                    expectFirst++;
                }
                uint32 expectEnd = expectFirst;
                while (expectEnd < bits && model[expectEnd] == v) {
                    expectEnd++;
                }
                uint32 first = 0;
                uint32 length = 0;
                Bool found = BitVector_NextExtent(bv, from, v, &first, &length);
                ASSERT_EQ(found, expectFirst < bits) << "from " << from << " value " << v;
                if (found) {
                    ASSERT_EQ(first, expectFirst);
                    ASSERT_EQ(length, expectEnd - expectFirst);
                }
            }
        }
        BitVector_Free(bv);
    }
}
