#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "random.h"

TEST(RandomCrypto, EmptyRequestSucceeds)
{
    unsigned char byte = 0xA5;
    EXPECT_TRUE(Random_Crypto(0, &byte));
    EXPECT_EQ(byte, 0xA5);
}

TEST(RandomCrypto, FillsWholeBuffersThatDoNotRepeat)
{
    const size_t size = 1 << 20;
    std::vector<unsigned char> a(size + 1, 0), b(size + 1, 0);
    ASSERT_TRUE(Random_Crypto(size, a.data()));
    ASSERT_TRUE(Random_Crypto(size, b.data()));
    EXPECT_NE(memcmp(a.data(), b.data(), size), 0);
    EXPECT_EQ(a[size], 0) << "wrote past the end";
    // The last kilobyte was filled as well: it cannot be all zero by chance.
    std::vector<unsigned char> zeros(1024, 0);
    EXPECT_NE(memcmp(a.data() + size - 1024, zeros.data(), 1024), 0);
}

// Exits 0 when Random_Crypto fails without descriptors.
static void CryptoWithoutDescriptors()
{
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_NOFILE, &none);
    char buf[4];
    _exit(Random_Crypto(sizeof buf, buf) ? 1 : 0);
}

TEST(RandomCryptoDeathTest, DeviceThatCannotBeOpenedGivesFalse)
{
    EXPECT_EXIT(CryptoWithoutDescriptors(), testing::ExitedWithCode(0),
                "Random_Crypto: Failed to open random device: 24\n");
}

TEST(RandomQuick, SequenceDependsOnlyOnTheSeed)
{
    struct {
        uint32 seed;
        uint32 first[3];
    } cases[] = {
        // Seed 0 starts from the published TT800 words; its first value equals the 26th of
        // the reference TT800 generator.
        {0, {0x33c2a07e, 0x6977b9d2, 0x2457c108}},
        {0x12345678, {0x2174ef8c, 0xf54d6832, 0x4ae94da3}},
    };
    for (const auto &c : cases) {
        struct rngstate *a = Random_QuickSeed(c.seed);
        struct rngstate *b = Random_QuickSeed(c.seed);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        for (uint32 expected : c.first) {
            EXPECT_EQ(Random_Quick(a), expected) << "seed " << c.seed;
            Random_Quick(b);
        }
        for (int i = 0; i < 1000; i++) {
            ASSERT_EQ(Random_Quick(a), Random_Quick(b)) << "seed " << c.seed << " step " << i;
        }
        free(a);
        free(b);
    }
}

TEST(RandomQuick, StepReadsWordsPAndQAndWritesTheNext)
{
    struct rngstate *s = Random_QuickSeed(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->p, 24);
    EXPECT_EQ(s->q, 6);
    EXPECT_EQ(s->x[0], 0x95f24dabu);
    EXPECT_EQ(s->x[24], 0xa6b7aadbu);

    struct rngstate before = *s;
    Random_Quick(s);
    EXPECT_EQ(s->p, 0);
    EXPECT_EQ(s->q, 7);
    // Word 0 is odd, so the twist constant is mixed in.
    EXPECT_EQ(s->x[1], before.x[7] ^ (before.x[0] >> 1) ^ 0x8ebfd028);
    for (int i = 0; i < 25; i++) {
        if (i != 1) {
            EXPECT_EQ(s->x[i], before.x[i]) << "word " << i;
        }
    }

    // The 25th step wraps: p is 24 again and the word written is word 0.
    for (int i = 2; i < 25; i++) {
        Random_Quick(s);
    }
    before = *s;
    Random_Quick(s);
    EXPECT_EQ(s->p, 24);
    EXPECT_EQ(s->q, 6);
    EXPECT_NE(s->x[0], before.x[0]);
    EXPECT_EQ(memcmp(&s->x[1], &before.x[1], 24 * sizeof(uint32)), 0);
    free(s);
}
