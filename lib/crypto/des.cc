#include "des.h"

#include "vm_assert.h"

namespace {

// Permuted choice 1: the key bit feeding each of the 56 bits of C then D.
const uint8 kPermutedChoice1[56] = {
    56, 48, 40, 32, 24, 16, 8,  0,  57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42,
    34, 26, 18, 10, 2,  59, 51, 43, 35, 62, 54, 46, 38, 30, 22, 14, 6,  61, 53,
    45, 37, 29, 21, 13, 5,  60, 52, 44, 36, 28, 20, 12, 4,  27, 19, 11, 3,
};

// Permuted choice 2: the bit of C then D feeding each of the round key's 48 bits.
const uint8 kPermutedChoice2[48] = {
    13, 16, 10, 23, 0,  4,  2,  27, 14, 5,  20, 9,  22, 18, 11, 3,
    25, 7,  15, 6,  26, 19, 12, 1,  40, 51, 30, 36, 46, 54, 29, 39,
    50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31,
};

// Total left rotation of C and D after each round.
const uint8 kTotalRotation[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

bool KeyBit(const uint8 key[8], unsigned bit)
{
    return (key[bit / 8] >> (bit % 8)) & 1;
}

// The cd bit at position i after rotating each 28-bit half left by rotation.
unsigned RotatedIndex(unsigned i, unsigned rotation)
{
    unsigned half = i < 28 ? 0 : 28;
    return half + (i - half + rotation) % 28;
}

// The two raw 24-bit words of round round's key, filled from bit 23 down.
void RawRoundKey(const bool cd[56], unsigned round, uint32 raw[2])
{
    raw[0] = raw[1] = 0;
    for (unsigned k = 0; k < 48; k++) {
        unsigned source = RotatedIndex(kPermutedChoice2[k], kTotalRotation[round]);
        if (cd[source]) {
            raw[k / 24] |= 0x800000u >> (k % 24);
        }
    }
}

void CookPair(const uint32 raw[2], uint32 cooked[2])
{
    uint32 r0 = raw[0];
    uint32 r1 = raw[1];
    cooked[0] = ((r0 & 0x00FC0000) << 6) | ((r0 & 0x00000FC0) << 10) |
                ((r1 & 0x00FC0000) >> 10) | ((r1 & 0x00000FC0) >> 6);
    cooked[1] = ((r0 & 0x0003F000) << 12) | ((r0 & 0x0000003F) << 16) |
                ((r1 & 0x0003F000) >> 4) | (r1 & 0x0000003F);
}

}  // namespace

void Des_SetKey(const uint8 key[8], int mode, uint32 schedule[DES_SCHEDULE_WORDS])
{
    ASSERT(key != NULL && schedule != NULL);
    ASSERT(mode == DES_ENCRYPT_MODE || mode == DES_DECRYPT_MODE);

    bool cd[56];
    for (unsigned i = 0; i < 56; i++) {
        cd[i] = KeyBit(key, kPermutedChoice1[i]);
    }
    for (unsigned round = 0; round < 16; round++) {
        uint32 raw[2];
        RawRoundKey(cd, round, raw);
        unsigned pair = mode == DES_ENCRYPT_MODE ? round : 15 - round;
        CookPair(raw, &schedule[2 * pair]);
    }
}
