// A resizable array of bits in one malloc block, with searches for the next set or clear
// bit and for runs of equal bits. Sizes are rounded up to whole 32-bit words; the rounding
// bits are real bits of the vector.
#pragma once

#include "vm_basic_types.h"

struct BitVector {
    uint32 bitCount;   // multiple of 32
    uint32 wordCount;  // bitCount / 32
    uint32 words[];    // bit i is bit (i % 32) of words[i / 32]
};

// All bits clear; NULL when memory is exhausted or n does not fit 32 bits once rounded.
BitVector *BitVector_Alloc(size_t n);
BitVector *BitVector_Dup(const BitVector *bv);
// Resizes *bv to n bits rounded up, keeping its bits; new bits are clear. FALSE with *bv
// unchanged when memory is exhausted or n is too large.
Bool BitVector_Resize(BitVector **bv, size_t n);
void BitVector_Free(BitVector *bv);

// Sets or clears bits start .. start + count - 1; bits beyond the vector are ignored.
void BitVector_SetRange(BitVector *bv, uint32 start, uint32 count, Bool value);
// The first bit at or after start that equals value.
Bool BitVector_NextBit(const BitVector *bv, uint32 start, Bool value, uint32 *index);
// The first run of bits equal to value at or after start.
Bool BitVector_NextExtent(const BitVector *bv, uint32 start, Bool value, uint32 *first,
                          uint32 *length);
// ORs src into dst over the words both have; returns how many bits of dst became set.
uint32 BitVector_Union(const BitVector *src, BitVector *dst);
