/*
 * Keeps a bit array as a counted header followed by its words, so copying, resizing and freeing
 * each handle one block. Allocation and resizing share the same rounding, which keeps bitCount at
 * 32 times wordCount. Range updates and searches work a word at a time, masking only the partial
 * words at the ends.
 */
#include "bitvector.h"

#include <stdlib.h>
#include <string.h>

#include <bit>

namespace {

const uint32 kWordBits = 32;

// Words for n bits, or -1 when the rounded bit count does not fit 32 bits.
int64 WordsFor(size_t n)
{
    // The largest n accepted is 2^32 - 32, so bitCount still fits 32 bits; 33 bits become 2 words.
    if (n > UINT32_MAX - (kWordBits - 1)) {
        return -1;
    }
    return (int64)((n + kWordBits - 1) / kWordBits);
}

size_t BlockSize(uint32 wordCount)
{
    return sizeof(BitVector) + (size_t)wordCount * sizeof(uint32);
}

// Mask of bits lo .. hi - 1 of one word (0 <= lo < hi <= 32).
uint32 WordMask(uint32 lo, uint32 hi)
{
    // Shifting a 32-bit value by 32 is undefined, so a full upper end is handled apart. lo 4 and
    // hi 8 give 0xFF & ~0xF = 0xF0.
    uint32 upper = hi == kWordBits ? ~0u : (1u << hi) - 1;
    return upper & ~((1u << lo) - 1);
}

}  // namespace

BitVector *BitVector_Alloc(size_t n)
{
    int64 wordCount = WordsFor(n);
    if (wordCount < 0) {
        return NULL;
    }
    BitVector *bv = (BitVector *)calloc(1, BlockSize((uint32)wordCount));
    if (bv != NULL) {
        bv->wordCount = (uint32)wordCount;
        bv->bitCount = (uint32)wordCount * kWordBits;
    }
    return bv;
}

BitVector *BitVector_Dup(const BitVector *bv)
{
    size_t size = BlockSize(bv->wordCount);
    BitVector *copy = (BitVector *)malloc(size);
    if (copy != NULL) {
        memcpy(copy, bv, size);
    }
    return copy;
}

Bool BitVector_Resize(BitVector **bv, size_t n)
{
    int64 wordCount = WordsFor(n);
    BitVector *old = *bv;

    if (wordCount < 0) {
        return FALSE;
    }
    if ((uint32)wordCount == old->wordCount) {
        return TRUE;
    }
    BitVector *grown = (BitVector *)realloc(old, BlockSize((uint32)wordCount));
    if (grown == NULL) {
        return FALSE;
    }
    // The header still holds the old count here, so it must be updated only after the new words
    // are cleared.
    if ((uint32)wordCount > grown->wordCount) {
        memset(&grown->words[grown->wordCount], 0,
               ((uint32)wordCount - grown->wordCount) * sizeof(uint32));
    }
    grown->wordCount = (uint32)wordCount;
    grown->bitCount = (uint32)wordCount * kWordBits;
    *bv = grown;
    return TRUE;
}

void BitVector_Free(BitVector *bv)
{
    free(bv);
}

void BitVector_SetRange(BitVector *bv, uint32 start, uint32 count, Bool value)
{
    // Added in 64 bits, since start + count can pass 2^32; with a start beyond the vector the loop
    // makes no turn.
    uint64 end = MIN((uint64)start + count, (uint64)bv->bitCount);

    for (uint64 bit = start; bit < end;) {
        uint32 word = (uint32)(bit / kWordBits);
        uint32 lo = (uint32)(bit % kWordBits);
        // Bits 30 to 33 take two rounds: mask 0xC0000000 in word 0, then 0x3 in word 1.
        uint32 hi = (uint32)MIN((uint64)kWordBits, end - (uint64)word * kWordBits);
        uint32 mask = WordMask(lo, hi);
        if (value) {
            bv->words[word] |= mask;
        } else {
            bv->words[word] &= ~mask;
        }
        bit = (uint64)word * kWordBits + hi;
    }
}

Bool BitVector_NextBit(const BitVector *bv, uint32 start, Bool value, uint32 *index)
{
    uint32 invert = value ? 0 : ~0u;
    uint32 word = start / kWordBits;

    if (start >= bv->bitCount) {
        return FALSE;
    }
    if (start % kWordBits != 0) {
        uint32 bits = (bv->words[word] ^ invert) & WordMask(start % kWordBits, kWordBits);
        if (bits != 0) {
            *index = word * kWordBits + (uint32)std::countr_zero(bits);
            return TRUE;
        }
        word++;
    }
    for (; word < bv->wordCount; word++) {
        uint32 bits = bv->words[word] ^ invert;
        if (bits != 0) {
            *index = word * kWordBits + (uint32)std::countr_zero(bits);
            return TRUE;
        }
    }
    return FALSE;
}

Bool BitVector_NextExtent(const BitVector *bv, uint32 start, Bool value, uint32 *first,
                          uint32 *length)
{
    uint32 runStart;
    uint32 runEnd;

    if (!BitVector_NextBit(bv, start, value, &runStart)) {
        return FALSE;
    }
    // The bit at runStart equals value, so the run has at least one bit; without an opposite bit
    // it reaches the vector's end.
    if (!BitVector_NextBit(bv, runStart, !value, &runEnd)) {
        runEnd = bv->bitCount;
    }
    *first = runStart;
    *length = runEnd - runStart;
    return TRUE;
}

uint32 BitVector_Union(const BitVector *src, BitVector *dst)
{
    uint32 wordCount = MIN(src->wordCount, dst->wordCount);
    uint32 newlySet = 0;

    for (uint32 i = 0; i < wordCount; i++) {
        // Counted before the OR, which would hide the difference: src 0b1100 and dst 0b0100 count
        // 1.
        newlySet += (uint32)std::popcount(src->words[i] & ~dst->words[i]);
        dst->words[i] |= src->words[i];
    }
    return newlySet;
}
