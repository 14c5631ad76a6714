/*
 * Pins down the string helpers with small tables of inputs and expected results: splitting into
 * tokens, number parsing, capacities, size formatting, line lengths, prefixes and suffixes, and
 * formatted appends to a growing buffer. Strings that the helpers allocate pass through one
 * function that copies and frees them. Many outputs are preset to a value that no row expects,
 * such as 12345 or 99, so that a missing write, or a write on a refused input, shows up. The
 * buffer tests build their own buffer and destroy it at the end.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "strutil.h"

namespace {

// Takes ownership of a malloc'd result: the text is copied out before the free, so callers can
// compare it inline without leaking. NULL becomes the marker "<null>", because building a
// std::string from NULL is undefined.
std::string Take(char *s)
{
    if (s == NULL) {
        return "<null>";
    }
    std::string copy(s);
    free(s);
    return copy;
}

TEST(StrUtilTokenTest, SkipsRunsOfDelimitersAndLeavesIndexOnTheNextOne)
{
    const char *str = " a,,b ";
    unsigned int index = 0;
    EXPECT_EQ(Take(StrUtil_GetNextToken(&index, str, " ,")), "a");
    EXPECT_EQ(index, 2u);  // the first comma
    EXPECT_EQ(Take(StrUtil_GetNextToken(&index, str, " ,")), "b");
    // The index now stands on the trailing space. Skipping it reaches the terminator, so there is
    // no token, and a repeated call at the end gives the same answer.
    EXPECT_EQ(Take(StrUtil_GetNextToken(&index, str, " ,")), "<null>");
    EXPECT_EQ(Take(StrUtil_GetNextToken(&index, str, " ,")), "<null>");

    // The index is the whole state of a scan, so it has to go back to 0 before another string is
    // scanned.
    index = 0;
    EXPECT_EQ(Take(StrUtil_GetNextToken(&index, "", ",")), "<null>");
    index = 0;
    EXPECT_EQ(Take(StrUtil_GetNextToken(&index, "whole", ",")), "whole");
    // A token that runs to the end of the string leaves the index on the terminator, here
    // strlen("whole") = 5.
    EXPECT_EQ(index, 5u);
}

TEST(StrUtilTokenTest, NumberTokensParseEachTokenWhole)
{
    // One index is shared by the unsigned, signed and 64-bit readers, so they can be mixed along
    // one string. Both the comma and the space are delimiters, which is why " ,-3" yields -3
    // cleanly after 0x10 (16).
    const char *str = "7, 0x10 ,-3,x9";
    unsigned int index = 0;
    uint32 u = 0;
    int32 i = 0;
    int64 l = 0;
    EXPECT_TRUE(StrUtil_GetNextUintToken(&u, &index, str, ", "));
    EXPECT_EQ(u, 7u);
    EXPECT_TRUE(StrUtil_GetNextInt64Token(&l, &index, str, ", "));
    EXPECT_EQ(l, 16);
    EXPECT_TRUE(StrUtil_GetNextIntToken(&i, &index, str, ", "));
    EXPECT_EQ(i, -3);
    EXPECT_FALSE(StrUtil_GetNextIntToken(&i, &index, str, ", "));  // "x9"
    EXPECT_FALSE(StrUtil_GetNextIntToken(&i, &index, str, ", "));  // none left
}

struct UintCase {
    const char *text;
    Bool ok;
    uint32 value;  // checked when ok
};

TEST(StrUtilNumberTest, StrToUint)
{
    // The prefix picks the base as in C: "0x10" is 16 and "010" is octal 8, so "08" fails on its
    // second digit. Leading blanks pass but trailing ones do not, and "" counts as 0 while " " is
    // refused. "-1" wraps to UINT32_MAX, but a magnitude of 2^32 is refused with either sign.
    const UintCase cases[] = {
        {"0x10", TRUE, 16},
        {"0X1f", TRUE, 31},
        {"010", TRUE, 8},
        {"42", TRUE, 42},
        {"", TRUE, 0},
        {"  7", TRUE, 7},
        {"4294967295", TRUE, UINT32_MAX},
        {"-1", TRUE, UINT32_MAX},
        {"12abc", FALSE, 0},
        {"12 ", FALSE, 0},
        {"4294967296", FALSE, 0},
        {"99999999999999999999", FALSE, 0},
        {"-4294967296", FALSE, 0},
        {"abc", FALSE, 0},
        {"08", FALSE, 0},
        {" ", FALSE, 0},
    };
    for (const auto &c : cases) {
        uint32 out = 12345;
        EXPECT_EQ(StrUtil_StrToUint(&out, c.text), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(out, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(StrUtilNumberTest, StrToIntRejectsValuesBeyond32Bits)
{
    // A refused number still stores something: 2147483648 is clamped to INT32_MAX, -2147483649 to
    // INT32_MIN, and "1e3" stores the 1 read before the "e". The value is therefore compared in
    // every row, not just the accepted ones.
    const struct {
        const char *text;
        Bool ok;
        int32 value;
    } cases[] = {
        {"-2147483648", TRUE, INT32_MIN}, {"2147483647", TRUE, INT32_MAX},   {"-0x10", TRUE, -16},
        {"2147483648", FALSE, INT32_MAX}, {"-2147483649", FALSE, INT32_MIN}, {"1e3", FALSE, 1},
    };
    for (const auto &c : cases) {
        int32 out = 0;
        EXPECT_EQ(StrUtil_StrToInt(&out, c.text), c.ok) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
}

TEST(StrUtilNumberTest, StrToInt64AndSizet)
{
    int64 l = 0;
    EXPECT_TRUE(StrUtil_StrToInt64(&l, "-9223372036854775808"));
    EXPECT_EQ(l, INT64_MIN);
    EXPECT_TRUE(StrUtil_StrToInt64(&l, "0x7fffffffffffffff"));
    EXPECT_EQ(l, INT64_MAX);
    EXPECT_FALSE(StrUtil_StrToInt64(&l, "9223372036854775808"));
    EXPECT_FALSE(StrUtil_StrToInt64(&l, "5 "));

    size_t z = 0;
    // This is 2^64 - 1, which equals SIZE_MAX where size_t has 64 bits; the next number up has to
    // be refused.
    EXPECT_TRUE(StrUtil_StrToSizet(&z, "18446744073709551615"));
    EXPECT_EQ(z, SIZE_MAX);
    EXPECT_FALSE(StrUtil_StrToSizet(&z, "18446744073709551616"));
    EXPECT_FALSE(StrUtil_StrToSizet(&z, "1k"));
}

TEST(StrUtilNumberTest, DecimalStrToUintStopsAtTheFirstNonDigit)
{
    const char *text = "42,7";
    // The cursor is both input and output, so the start is kept separately to measure how far it
    // moved: two digits, stopping on the comma.
    const char *p = text;
    unsigned int out = 0;
    EXPECT_TRUE(StrUtil_DecimalStrToUint(&out, &p));
    EXPECT_EQ(out, 42u);
    EXPECT_EQ(p, text + 2);

    // No leading digit, empty text and a value of 2^32 all fail, and on failure neither the cursor
    // nor the output may change.
    const char *failures[] = {",7", "", "4294967296x", "x1"};
    for (const char *f : failures) {
        p = f;
        out = 99;
        EXPECT_FALSE(StrUtil_DecimalStrToUint(&out, &p)) << f;
        EXPECT_EQ(p, f) << f;
        EXPECT_EQ(out, 99u) << f;
    }

    p = "0x10";  // decimal only: the 0 and no more
    EXPECT_TRUE(StrUtil_DecimalStrToUint(&out, &p));
    EXPECT_EQ(out, 0u);
    EXPECT_STREQ(p, "x10");
}

TEST(StrUtilNumberTest, ParseDigitsTakesPlainDigitsUpToTheBound)
{
    // The field used is how many bytes the cursor must advance. It is 0 for refused rows: "101"
    // with a bound of 100 fails as a whole instead of stopping after "10". The bound itself is
    // allowed, and signs and blanks are not skipped.
    struct Case {
        const char *text;
        uint64 max;
        bool ok;
        uint64 value;
        size_t used;
    } cases[] = {
        {"12x", 100, true, 12, 2},
        {"100", 100, true, 100, 3},
        {"101", 100, false, 0, 0},
        {"18446744073709551615", UINT64_MAX, true, UINT64_MAX, 20},
        {"18446744073709551616", UINT64_MAX, false, 0, 0},
        {"99999999999999999999999", UINT64_MAX, false, 0, 0},
        {"007", 10, true, 7, 3},
        {"", 100, false, 0, 0},
        {"abc", 100, false, 0, 0},
        {" 1", 100, false, 0, 0},
        {"+1", 100, false, 0, 0},
        {"-1", 100, false, 0, 0},
    };
    for (const auto &c : cases) {
        const char *p = c.text;
        uint64 value = 12345;
        EXPECT_EQ(StrUtil_ParseDigits(&p, c.max, &value), (Bool)c.ok) << c.text;
        // On failure the preset 12345 must survive, so a caller's default stays intact.
        EXPECT_EQ(value, c.ok ? c.value : 12345u) << c.text;
        EXPECT_EQ(p, c.text + c.used) << c.text;
    }
}

TEST(StrUtilCapacityTest, UnitsAndRounding)
{
    // The field bytes is the size of one unit when the text names none: "100" with 512 is 100
    // sectors, while "256" with 1 is half a sector and rounds up to 1, and "255" rounds down to 0.
    // "1.5k" is 1536 bytes, or 3 sectors. An unknown suffix counts as plain bytes: "1000x" is 1000
    // / 512 = 1.95, rounded to 2, even though the unit given is 512.
    const struct {
        const char *text;
        unsigned int bytes;
        SectorType sectors;
    } cases[] = {
        {"1 G", 1, 2097152}, {"1g", 1, 2097152},    {"1.5k", 1, 3},    {"100", 512, 100},
        {"256", 1, 1},       {"255", 1, 0},         {"2\tM", 1, 4096}, {"1T", 1, 1ULL << 31},
        {"10s", 1, 10},      {"10 Sectors", 1, 10}, {"1000x", 512, 2}, {"", 512, 0},
        {"abc", 512, 0},     {"1.5 MB", 1, 3072},
    };
    for (const auto &c : cases) {
        SectorType out = 12345;
        EXPECT_TRUE(StrUtil_CapacityToSectorType(&out, c.text, c.bytes)) << c.text;
        EXPECT_EQ(out, c.sectors) << c.text;
    }
}

TEST(StrUtilCapacityTest, RefusesWhatHasNoSectorCount)
{
    // "1e400" is too large for a double, while "1e30T" is finite but comes to about 2e39 sectors,
    // more than 64 bits can count. Negative sizes and non-numbers are refused too, and the output
    // keeps its preset value.
    const char *cases[] = {"1e400", "-5G", "inf", "nan", "1e30T", "-1"};
    for (const char *text : cases) {
        SectorType out = 12345;
        EXPECT_FALSE(StrUtil_CapacityToSectorType(&out, text, 512)) << text;
        EXPECT_EQ(out, 12345u) << text;
    }
}

TEST(StrUtilFormatSizeTest, UnitsAndPrecision)
{
    // Units are powers of 1024, and at most one decimal is shown, dropped when the value is close
    // enough to a whole number. 10300 / 1024 = 10.06 prints as 10.1. TB is the largest unit, so
    // UINT64_MAX prints as 2^64 / 2^40 = 16777216 TB.
    const struct {
        uint64 size;
        const char *text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {1000, "1000 bytes"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {10250, "10 KB"},  // 10.0098 lies within 0.01 of 10
        {10300, "10.1 KB"},
        {1048576, "1 MB"},
        {1073741824, "1 GB"},
        {3ULL << 39, "1.5 TB"},
        {UINT64_MAX, "16777216 TB"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Take(StrUtil_FormatSizeInBytesUnlocalized(c.size)), c.text) << c.size;
    }
}

TEST(StrUtilLineTest, LongestLineCountsItsNewline)
{
    using namespace std::string_literals;
    // The newline belongs to its line: "ab\ncde" holds two lines of 3 bytes. The s suffix keeps
    // the bytes after the embedded zero, which a plain literal would lose, and "a\0bc\n" then
    // counts 5.
    const struct {
        std::string buf;
        size_t longest;
    } cases[] = {
        {"ab\ncde", 3}, {"abcd\ne", 5}, {"", 0},          {"\n", 1},
        {"a\n\n", 2},   {"xyz", 3},     {"a\0bc\nd"s, 5},  // zero bytes are line content
    };
    for (const auto &c : cases) {
        EXPECT_EQ(StrUtil_GetLongestLineLength(c.buf.data(), c.buf.size()), c.longest);
    }
}

TEST(StrUtilAffixTest, PrefixesAndSuffixes)
{
    EXPECT_TRUE(StrUtil_StartsWith("abc", ""));
    EXPECT_TRUE(StrUtil_StartsWith("", ""));
    EXPECT_TRUE(StrUtil_StartsWith("abc", "ab"));
    EXPECT_FALSE(StrUtil_StartsWith("abc", "aB"));
    EXPECT_FALSE(StrUtil_StartsWith("ab", "abc"));
    EXPECT_TRUE(StrUtil_CaselessStartsWith("Content-Type: x", "content-type"));
    // A prefix longer than the text must fail even though all the bytes present match.
    EXPECT_FALSE(StrUtil_CaselessStartsWith("Content", "contents"));

    EXPECT_TRUE(StrUtil_EndsWith("abc", ""));
    EXPECT_TRUE(StrUtil_EndsWith("abc", "bc"));
    EXPECT_TRUE(StrUtil_EndsWith("abc", "abc"));
    EXPECT_FALSE(StrUtil_EndsWith("abc", "abcd"));
    EXPECT_FALSE(StrUtil_EndsWith("abc", "Bc"));
}

TEST(StrUtilDynBufTest, AppendsGrowAsNeededAndKeepATerminator)
{
    DynBuf b;
    DynBuf_Init(&b);
    std::string wide(300, 'x');
    EXPECT_TRUE(StrUtil_DynBufPrintf(&b, "%s", wide.c_str()));
    EXPECT_EQ(b.size, 300u);
    // The terminator is stored after the bytes in use and is not counted in size, so 300
    // characters need at least 301 allocated bytes.
    EXPECT_GE(b.allocated, 301u);
    EXPECT_EQ(std::string(b.data, b.size), wide);
    EXPECT_EQ(b.data[b.size], '\0');

    // Appends go after the bytes in use, filling a buffer to its last byte and beyond.
    std::string expected = wide;
    for (int i = 0; i < 200; i++) {
        // Piece lengths run from 0 to 199, so appends meet many different amounts of free room.
        // The letter changes from one piece to the next, which makes a misplaced or overwritten
        // piece visible.
        std::string piece(i, 'a' + i % 26);
        StrUtil_SafeDynBufPrintf(&b, "%d:%s;", i, piece.c_str());
        expected += std::to_string(i) + ":" + piece + ";";
    }
    EXPECT_EQ(std::string(b.data, b.size), expected);
    EXPECT_EQ(b.data[b.size], '\0');
    DynBuf_Destroy(&b);
}

TEST(StrUtilDynBufTest, AFailedConversionLeavesTheBufferAsItWas)
{
    DynBuf b;
    DynBuf_Init(&b);
    ASSERT_TRUE(StrUtil_DynBufPrintf(&b, "kept"));
    size_t allocated = b.allocated;
    // The surrogate cannot be written as a multibyte character: the engine fails, and the
    // append must neither loop growing nor touch the bytes in use.
    EXPECT_FALSE(StrUtil_DynBufPrintf(&b, "%lc", (wint_t)0xD800));
    EXPECT_EQ(std::string(b.data, b.size), "kept");
    // An unchanged allocation shows that the failed conversion was not mistaken for a lack of
    // room.
    EXPECT_EQ(b.allocated, allocated);
    DynBuf_Destroy(&b);
}

TEST(StrUtilDynBufDeathTest, SafeAppendPanicsOnFailure)
{
    DynBuf b;
    DynBuf_Init(&b);
    EXPECT_DEATH(StrUtil_SafeDynBufPrintf(&b, "%lc", (wint_t)0xD800), "MEM_ALLOC");
    // The death check runs its statement in a child process, so this buffer is still empty and is
    // destroyed as usual.
    DynBuf_Destroy(&b);
}

}  // namespace
