/*
 * Checks the value functions of util.h with tables of inputs and expected results: throttle,
 * checksums, version comparison, derived names, packed string lists and hexadecimal output. Where
 * an independent answer exists, the result is also compared with it, as with zlib and Python for
 * the CRC. The random data comes from generators with fixed seeds, so a failure repeats on the
 * next run. The last tests cover the effective user and the exit code, using separate processes
 * where the outcome would affect the test program.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "log.h"
#include "testSupport.h"
#include "util.h"

namespace {

std::string Take(char *text)
{
    return ombrix::test::TakeString(text, "<null>");
}

TEST(UtilThrottleTest, ReportsFewerAsTheCountGrows)
{
    const uint32 reported[] = {0, 1, 99, 100, 200, 9900, 10000, 20000, 990000, 1000000, 2000000};
    // The quiet values sit on a step that no longer counts: 20100 is a multiple of 100 but lies
    // above 10,000, and 1010000 is a multiple of 10,000 but lies above 1,000,000.
    const uint32 quiet[] = {101, 150, 9999, 10100, 20100, 1010000, 1000100, 2010000};
    for (uint32 n : reported) {
        EXPECT_TRUE(Util_Throttle(n)) << n;
    }
    for (uint32 n : quiet) {
        EXPECT_FALSE(Util_Throttle(n)) << n;
    }
}

TEST(CrcTest, MatchesTheStandardCheckValueAndZlib)
{
    // This is the published check value of CRC-32 for the nine digits, so it pins the polynomial
    // and both inversions without relying on zlib.
    EXPECT_EQ(CRC_Compute((const uint8 *)"123456789", 9), 0xCBF43926u);
    EXPECT_EQ(CRC_Compute((const uint8 *)"x", 0), 0u);
    EXPECT_EQ(CRC_Compute((const uint8 *)"x", -1), 0u);
    std::mt19937 rng(32);
    for (int len : {1, 3, 255, 256, 4097, 65536}) {
        std::vector<uint8> data(len);
        for (uint8 &b : data) {
            b = (uint8)rng();
        }
        EXPECT_EQ(CRC_Compute(data.data(), len), crc32(0, data.data(), len)) << len;
    }
}

TEST(CrcTest, AgreesWithPython)
{
    ombrix::test::TempDir dir;
    std::string data;
    std::mt19937 rng(7);
    for (int i = 0; i < 10000; i++) {
        data += (char)rng();
    }
    std::string file = dir.write("data.bin", data);
    std::string command =
        "python3 -c \"import sys, zlib; "
        "print(zlib.crc32(open(sys.argv[1], 'rb').read()))\" " +
        file + " 2>/dev/null";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    unsigned long expected = 0;
    int got = fscanf(p, "%lu", &expected);
    pclose(p);
    // Standard error is discarded, so a missing interpreter or module shows up only as no number
    // to read. That skips the test instead of failing it.
    if (got != 1) {
        GTEST_SKIP() << "python3 with zlib not available";
    }
    EXPECT_EQ(CRC_Compute((const uint8 *)data.data(), (int)data.size()), expected);
}

TEST(ChecksumTest, XorsLittleEndianWordsAndPadsTheLastOne)
{
    const uint8 five[] = {1, 2, 3, 4, 5};
    // The first word is 0x04030201 and the padded second is 0x00000005. Only the lowest byte
    // changes: 1 XOR 5 is 4.
    EXPECT_EQ(Util_Checksum(five, 5), 0x04030204u);
    EXPECT_EQ(Util_Checksum(five, 0), 0u);
    const uint32 words[] = {0x11111111, 0x01010101, 0xF0F0F0F0};
    EXPECT_EQ(Util_Checksum32(words, 12), 0xE0E0E0E0u);
}

TEST(ChecksumTest, PiecesGiveTheChecksumOfTheWhole)
{
    std::vector<uint8> data(23);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = (uint8)(i * 37 + 11);
    }
    uint32 whole = Util_Checksum(data.data(), (int)data.size());
    // The splits put piece borders at every position within a word and include empty pieces. In
    // the last one the pieces start at 0, 6, 12 and 18, so every second piece is off by two bytes.
    const std::vector<std::vector<int>> splits = {
        {23}, {1, 22}, {2, 21}, {3, 20}, {4, 19}, {0, 5, 0, 7, 11}, {1, 1, 1, 1, 19}, {6, 6, 6, 5},
    };
    for (const std::vector<int> &split : splits) {
        std::vector<UtilVector> pieces;
        int offset = 0;
        for (int len : split) {
            pieces.push_back({data.data() + offset, len});
            offset += len;
        }
        EXPECT_EQ(Util_Checksumv(pieces.data(), (int)pieces.size()), whole) << split.size();
    }
}

TEST(CompareDottedTest, ComparesUpToFiveNumbers)
{
    // Missing numbers count as 0, so "1.0" equals "1.0.0". Parts compare as numbers, so 2 is below
    // 10 in "1.10". A sixth number is ignored, and "abc" stands for 1.
    struct Case {
        const char *a;
        const char *b;
        int result;
    } cases[] = {
        {"1.0", "1.0.0", 0},
        {"1.2", "1.10", -1},
        {"2", "1.9.9", 1},
        {"abc", "1", 0},
        {"", "1", 0},
        {"1.0.4", "1.0.3", 1},
        {"1.2.3.4.5", "1.2.3.4.6", -1},
        {"1.2.3.4.5.9", "1.2.3.4.5.1", 0},
        {"0.9", "abc", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Util_CompareDotted(c.a, c.b), c.result) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, and 0 stays 0.
        EXPECT_EQ(Util_CompareDotted(c.b, c.a), -c.result) << c.b << " vs " << c.a;
    }
}

TEST(DeriveFileNameTest, BuildsANameNextToTheSource)
{
    struct Case {
        const char *source;
        const char *name;
        const char *ext;
        const char *result;
    } cases[] = {
        {"/vms/a/a.cfg", NULL, "log", "/vms/a/a.log"},
        {"/vms/a/a.cfg", "b", "log", "/vms/a/b.log"},
        {"/vms/a/a.cfg", "/tmp/b", "log", "/tmp/b.log"},
        {"/vms/a/a.cfg", "b", NULL, "/vms/a/b"},
        {"a.cfg", NULL, "log", "a.log"},
        {"./a.cfg", "b", "log", "b.log"},
        {"/vms/a/noext", NULL, "log", "/vms/a/noext.log"},
        {"/vms/a//x.y.cfg", NULL, "log", "/vms/a/x.y.log"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Take(Util_DeriveFileName(c.source, c.name, c.ext)), c.result) << c.source;
    }
}

TEST(DeriveFileNameTest, RefusesMissingArguments)
{
    EXPECT_EQ(Util_DeriveFileName(NULL, "b", "log"), nullptr);
    EXPECT_EQ(Util_DeriveFileName("/a/b.cfg", NULL, NULL), nullptr);
}

TEST(StringListTest, PacksAndUnpacks)
{
    char a[] = "a";
    char b[] = "b#";
    char *texts[] = {a, b};
    // The '#' of the second text becomes "#23" and each terminator "#00", so a separator cannot be
    // confused with text.
    EXPECT_EQ(Take(Util_CombineStrings(texts, 2)), "a#00b#23#00");
    EXPECT_EQ(Take(Util_CombineStrings(texts, 0)), "");

    char packed[] = "a#00b#23#00";
    int count = -1;
    char **list = Util_SeparateStrings(packed, &count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0], "a");
    EXPECT_STREQ(list[1], "b#");
    for (int i = 0; i < count; i++) {
        free(list[i]);
    }
    free(list);
}

TEST(StringListTest, RoundTripKeepsEmptyTextsAndEscapeBytes)
{
    // "x#00y" looks as if it held a separator, but it packs as "x#2300y#00" and comes back whole.
    // Empty texts at the start and between others must keep their places.
    std::vector<std::string> originals = {"", "##", "x#00y", "", "last"};
    std::vector<char *> texts;
    for (std::string &s : originals) {
        texts.push_back(s.data());
    }
    char *packed = Util_CombineStrings(texts.data(), (int)texts.size());
    int count = 0;
    char **list = Util_SeparateStrings(packed, &count);
    // Freed before the list is read, because the unpacked texts must not point into the packed
    // one.
    free(packed);
    ASSERT_EQ(count, (int)originals.size());
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(list[i], originals[i]);
        free(list[i]);
    }
    free(list);
}

TEST(Data2BufferTest, WritesAsManyPairsAsFit)
{
    const uint8 bytes[] = {0x01, 0xAB};
    struct Case {
        size_t size;
        const char *text;
        bool all;
    } cases[] = {
        {7, "01 AB", true}, {6, "01 AB", true}, {5, "01", false}, {3, "01", false}, {2, "", false}};
    // Two pairs need 6 bytes: five characters and the terminator. A size of 5 holds one pair,
    // since 5 / 3 is 1, and a size of 2 holds just the terminator.
    for (const Case &c : cases) {
        char buf[16];
        // The filler makes a missing terminator visible, as the comparison would run on into the
        // letters.
        memset(buf, 'z', sizeof buf);
        EXPECT_EQ(Util_Data2Buffer(buf, c.size, bytes, 2), c.all) << c.size;
        EXPECT_STREQ(buf, c.text) << c.size;
    }
    char untouched[4] = "abc";
    EXPECT_FALSE(Util_Data2Buffer(untouched, 0, bytes, 2));
    EXPECT_STREQ(untouched, "abc");
}

TEST(UtilTest, AdminPrivilegeFollowsTheEffectiveUser)
{
    EXPECT_EQ(Util_HasAdminPriv(), geteuid() == 0 ? 1 : 0);
    int status = ombrix::test::RunUnprivileged([] { return Util_HasAdminPriv(); });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(UtilDeathTest, ExitThreadEndsTheProcessWithTheCode)
{
    EXPECT_EXIT(Util_ExitThread(4), testing::ExitedWithCode(4), "");
}

}  // namespace
