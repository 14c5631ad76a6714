// A textbook DES over the cooked key schedule and OpenSSL's DES-ECB as the peer to compare
// it with, for tests of code that keeps remote-display passwords as key schedules.
#pragma once

#include <stdio.h>

#include <array>
#include <string>
#include <vector>

#include "des.h"
#include "testSupport.h"

namespace destest {

using Schedule = std::array<uint32, DES_SCHEDULE_WORDS>;
using Key = std::array<uint8, 8>;

// A textbook DES block cipher (bit 1 is the most significant bit of the block) that takes
// its round keys from the cooked schedule, to check the schedule against OpenSSL's DES.
namespace textbook {

// Entries count from 1 at the most significant bit: the first entry, 58, moves bit 58 to the top.
// kFinal is the inverse, so its 58th entry is 1 and puts that bit back.
inline const uint8 kInitial[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                   62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                   57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                   61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
inline const uint8 kFinal[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                 38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                 36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                 34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Widens 32 bits to 48 by taking 16 of them twice. The list starts with 32 and ends with 1, so the
// six-bit groups overlap their neighbours and wrap round the ends of the half block.
inline const uint8 kExpansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                     12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                     22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
inline const uint8 kPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                       26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                       3,  9, 19, 13, 30, 6,  22, 11, 4,  25};
// Each box is four rows of 16 values stored flat. The source lines wrap after 22 values, so row 1
// starts at the 17th value of a box and not on a new line.
inline const uint8 kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Takes bit table[i] (1-based, of an inBits-bit value) as the i-th most significant bit.
inline uint64 Permute(uint64 in, unsigned inBits, const uint8 *table, unsigned outBits)
{
    uint64 out = 0;
    for (unsigned i = 0; i < outBits; i++) {
        // For a 64-bit value and entry 58 the shift is 6. Entries must stay within 1 to inBits,
        // because an entry of 0 with 64 bits would shift by the full width, which C++ leaves
        // undefined.
        out = (out << 1) | ((in >> (inBits - table[i])) & 1);
    }
    return out;
}

// The 48-bit round key held by a cooked pair: groups 1, 3, 5, 7 in the first word's bytes
// and 2, 4, 6, 8 in the second's, most significant byte first.
inline uint64 RoundKey(const uint32 *pair)
{
    uint64 key = 0;
    for (unsigned group = 0; group < 8; group++) {
        uint32 word = pair[group % 2];
        // Groups 0 and 1 both use shift 24, one in each word; groups 6 and 7 both use shift 0. The
        // integer division keeps the shift the same for the two words before it moves down a byte.
        unsigned shift = 24 - 8 * (group / 2);
        key = (key << 6) | ((word >> shift) & 0x3F);
    }
    return key;
}

// One DES round on the right half: expand to 48 bits, mix in the round key, replace eight six-bit
// groups by four-bit values, then permute the resulting 32 bits.
inline uint32 RoundFunction(uint32 right, uint64 roundKey)
{
    uint64 mixed = Permute(right, 32, kExpansion, 48) ^ roundKey;
    uint32 substituted = 0;
    for (unsigned box = 0; box < 8; box++) {
        // Box 0 takes the top six of the 48 bits (shift 42) and box 7 the lowest six (shift 0).
        unsigned six = (mixed >> (42 - 6 * box)) & 0x3F;
        // The outer two bits choose the row and the inner four the column. For six = 27 (011011)
        // the row is 1 and the column 13, so box 0 yields entry 29, which is 5.
        unsigned row = ((six >> 4) & 2) | (six & 1);
        unsigned column = (six >> 1) & 0xF;
        substituted = (substituted << 4) | kSBox[box][row * 16 + column];
    }
    return (uint32)Permute(substituted, 32, kPermutation, 32);
}

// Serves both directions: the rounds are the same, and only the order of the pairs in the schedule
// decides between encryption and decryption. It reads 32 schedule words, two for each round.
inline uint64 Crypt(uint64 block, const Schedule &schedule)
{
    uint64 permuted = Permute(block, 64, kInitial, 64);
    uint32 left = permuted >> 32;
    uint32 right = (uint32)permuted;
    for (unsigned pair = 0; pair < 16; pair++) {
        uint32 next = left ^ RoundFunction(right, RoundKey(&schedule[2 * pair]));
        left = right;
        right = next;
    }
    // The halves go back together swapped, right half on top. This cancels the exchange made in
    // the last round, and without it the reversed schedule would not decrypt.
    return Permute(((uint64)right << 32) | left, 64, kFinal, 64);
}

}  // namespace textbook

inline uint8 ReverseBits(uint8 b)
{
    uint8 r = 0;
    for (int i = 0; i < 8; i++) {
        // The lowest bit of b is taken first and ends up highest, so 0x13 gives 0xC8. Applying the
        // function twice gives b again.
        r = (r << 1) | ((b >> i) & 1);
    }
    return r;
}

inline std::string Hex(const uint8 *bytes, size_t n)
{
    std::string out;
    // Two hex digits and the terminating NUL.
    char buf[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(buf, sizeof buf, "%02x", bytes[i]);
        out += buf;
    }
    return out;
}

inline std::vector<uint8> BlockBytes(uint64 block)
{
    std::vector<uint8> bytes(8);
    for (int i = 0; i < 8; i++) {
        // Most significant byte first, and the assignment keeps only the low eight bits:
        // 0x0123456789ABCDEF starts with 0x01, 0x23.
        bytes[i] = block >> (56 - 8 * i);
    }
    return bytes;
}

// OpenSSL's DES-ECB of the blocks under the standard key (big-endian block values).
inline std::vector<uint64> OpenSslEncrypt(const Key &standardKey, const std::vector<uint64> &blocks)
{
    ombrix::test::TempDir dir;
    std::string plain;
    for (uint64 block : blocks) {
        std::vector<uint8> bytes = BlockBytes(block);
        plain.append(bytes.begin(), bytes.end());
    }
    std::string in = dir.write("plain", plain);
    std::string out = dir.file("cipher");
    // With -nopad the output is as long as the input; padding would add a block and make the
    // result longer than the input list. Single DES is in OpenSSL's legacy provider, and naming a
    // provider stops the automatic loading of the default one, so both are named.
    ombrix::test::RunTool("openssl enc -des-ecb -nopad -provider legacy -provider default -K " +
                          Hex(standardKey.data(), 8) + " -in " + in + " -out " + out);
    std::string cipher = ombrix::test::ReadFile(out);
    std::vector<uint64> result;
    // Stops before an incomplete final group, so short or empty output gives fewer values than
    // blocks and the caller has to compare the counts.
    for (size_t i = 0; i + 8 <= cipher.size(); i += 8) {
        uint64 v = 0;
        for (int j = 0; j < 8; j++) {
            // Without the cast, a byte such as 0x85 could be sign-extended where char is signed
            // and would set all the higher bits of v.
            v = (v << 8) | (uint8)cipher[i + j];
        }
        result.push_back(v);
    }
    return result;
}

}  // namespace destest
