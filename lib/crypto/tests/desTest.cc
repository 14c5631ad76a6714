/*
 * Checks the key schedule that Des_SetKey builds from eight raw key bytes. Most of the checking is
 * indirect: textbook::Crypt runs on the schedule and its output is compared with OpenSSL, which
 * gets the same key with the bits of every byte reversed. The remaining tests look at the schedule
 * words themselves, for their order in decryption, the key bits they depend on and their layout.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <string>
#include <vector>

#include "des.h"
#include "desTextbook.h"
#include "testSupport.h"

using namespace ombrix::test;
using namespace destest;

namespace {

// Tests compare whole schedules with == and !=, so Des_SetKey has to fill every word of this
// uninitialised array.
Schedule ScheduleOf(const Key &key, int mode)
{
    Schedule schedule;
    Des_SetKey(key.data(), mode, schedule.data());
    return schedule;
}

const Key kKeys[] = {
    {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1},
    {'s', 'e', 'c', 'r', 'e', 't', 0, 0},
    {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
};

const std::vector<uint64> kBlocks = {0x0123456789ABCDEFull, 0, 0xFFFFFFFFFFFFFFFFull,
                                     0x4E6F772069732074ull};

TEST(DesKeyScheduleTest, TheTextbookCipherMeetsTheStandardsKnownAnswer)
{
    // The textbook cipher itself, with a schedule of the bit-reversed standard test key.
    const Key standard = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    Key ours;
    for (int i = 0; i < 8; i++) {
        // For example 0x13 becomes 0xC8. Des_SetKey takes key bits from the other end of the byte,
        // so this reversal gives it the standard key.
        ours[i] = ReverseBits(standard[i]);
    }
    EXPECT_EQ(textbook::Crypt(0x0123456789ABCDEFull, ScheduleOf(ours, DES_ENCRYPT_MODE)),
              0x85E813540F0AB405ull);
}

TEST(DesKeyScheduleTest, EncryptsLikeOpenSslUnderTheBitReversedKey)
{
    for (const Key &key : kKeys) {
        Key standard;
        for (int i = 0; i < 8; i++) {
            standard[i] = ReverseBits(key[i]);
        }
        SCOPED_TRACE(Hex(key.data(), 8));
        std::vector<uint64> expected = OpenSslEncrypt(standard, kBlocks);
        // Guards expected[i] below: a tool run that yields too few blocks stops the test here.
        ASSERT_EQ(expected.size(), kBlocks.size());
        Schedule encrypt = ScheduleOf(key, DES_ENCRYPT_MODE);
        Schedule decrypt = ScheduleOf(key, DES_DECRYPT_MODE);
        for (size_t i = 0; i < kBlocks.size(); i++) {
            uint64 cipher = textbook::Crypt(kBlocks[i], encrypt);
            EXPECT_EQ(cipher, expected[i]) << "block " << i;
            EXPECT_EQ(textbook::Crypt(cipher, decrypt), kBlocks[i]) << "block " << i;
        }
    }
}

TEST(DesKeyScheduleTest, TheDecryptScheduleIsTheEncryptPairsReversed)
{
    for (const Key &key : kKeys) {
        Schedule encrypt = ScheduleOf(key, DES_ENCRYPT_MODE);
        Schedule decrypt = ScheduleOf(key, DES_DECRYPT_MODE);
        for (int pair = 0; pair < 16; pair++) {
            // Pairs change places but the two words inside a pair keep their order: decrypt[0] is
            // encrypt[30] and decrypt[1] is encrypt[31].
            EXPECT_EQ(decrypt[2 * pair], encrypt[2 * (15 - pair)]);
            EXPECT_EQ(decrypt[2 * pair + 1], encrypt[2 * (15 - pair) + 1]);
        }
    }
}

TEST(DesKeyScheduleTest, OnlyTheLowSevenBitsOfEachKeyByteCount)
{
    const Key base = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    Schedule reference = ScheduleOf(base, DES_ENCRYPT_MODE);
    for (int byte = 0; byte < 8; byte++) {
        Key highBit = base;
        // Reversed, the top bit of a byte becomes its lowest, which is the parity position that
        // DES leaves out of the schedule.
        highBit[byte] ^= 0x80;
        EXPECT_EQ(ScheduleOf(highBit, DES_ENCRYPT_MODE), reference) << "byte " << byte;
        Key lowBit = base;
        lowBit[byte] ^= 0x01;
        EXPECT_NE(ScheduleOf(lowBit, DES_ENCRYPT_MODE), reference) << "byte " << byte;
    }
}

TEST(DesKeyScheduleTest, EachCookedByteHoldsOneSixBitGroup)
{
    for (const Key &key : kKeys) {
        for (uint32 word : ScheduleOf(key, DES_ENCRYPT_MODE)) {
            // RoundKey masks every group with 0x3F, so stray upper bits would not show in the
            // cipher tests.
            EXPECT_EQ(word & 0xC0C0C0C0u, 0u);
        }
    }
}

TEST(DesKeyScheduleDeathTest, NullArgumentsAreCaughtBeforeAnyWrite)
{
    const Key key = {};
    Schedule schedule;
    EXPECT_DEATH(Des_SetKey(nullptr, DES_ENCRYPT_MODE, schedule.data()), "");
    EXPECT_DEATH(Des_SetKey(key.data(), DES_ENCRYPT_MODE, nullptr), "");
}

}  // namespace
