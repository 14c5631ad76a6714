/*
 * Checks the operations on finished strings: cutting, replacing, joining, searching, comparing,
 * trimming and case folding. Positions and lengths are counted in UTF-8 bytes, and ranges are
 * pinned to the string instead of being refused. The folding and white space tables are compared
 * with the converter library's Unicode data for every 16-bit value. Results that are allocated
 * pass through TakeUnicode, which copies and frees them.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include <unicode/uchar.h>

#include "unicode.h"
#include "unicodeInt.h"

namespace {

// Frees the string after copying it and turns NULL into a marker text, so a failed call shows up
// as a mismatch instead of a crash.
std::string TakeUnicode(Unicode str)
{
    if (str == NULL) {
        return "<null>";
    }
    std::string s(str);
    Unicode_Free(str);
    return s;
}

class UnicodeOperationsTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
};

TEST_F(UnicodeOperationsTest, SubstrPinsItsRange)
{
    const struct {
        // A negative start means the end of the string, not its beginning, so -1 with length 3
        // gives nothing. A start or length that goes too far is cut back: 3 with 99 gives "lo".
        UnicodeIndex start;
        UnicodeIndex length;
        const char *expected;
    } cases[] = {
        {0, -1, "hello"}, {1, 3, "ell"}, {-1, 3, ""},   {2, -1, "llo"},
        {5, 2, ""},       {9, -1, ""},   {3, 99, "lo"}, {0, 0, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TakeUnicode(Unicode_Substr("hello", c.start, c.length)), c.expected)
            << c.start << "," << c.length;
    }
}

TEST_F(UnicodeOperationsTest, ReplaceRange)
{
    EXPECT_EQ(TakeUnicode(Unicode_ReplaceRange("hello world", 6, 5, "there!", 0, 5)),
              "hello there");
    // A length of 0 replaces nothing and so inserts: "YZ", the part of the new text from index 1
    // on, goes in before b. With start -1, as below, the text is appended.
    EXPECT_EQ(TakeUnicode(Unicode_ReplaceRange("abc", 1, 0, "XYZ", 1, -1)), "aYZbc");
    EXPECT_EQ(TakeUnicode(Unicode_ReplaceRange("abc", -1, -1, "!", 0, -1)), "abc!");
    EXPECT_EQ(TakeUnicode(Unicode_ReplaceRange("abc", 0, -1, "", 0, -1)), "");
}

TEST_F(UnicodeOperationsTest, JoinAndFormat)
{
    EXPECT_EQ(TakeUnicode(Unicode_Join("/vms", "/", "caf\u00e9", ".rux", NULL)),
              "/vms/caf\u00e9.rux");
    EXPECT_EQ(TakeUnicode(Unicode_Join("only", NULL)), "only");
    // NULL ends the list of arguments, so a NULL in first place leaves nothing to join and the
    // result is NULL, not an empty string.
    EXPECT_EQ(Unicode_Join(NULL, "x", NULL), nullptr);
    EXPECT_EQ(TakeUnicode(Unicode_Format("%s-%03d", "disk", 7)), "disk-007");
}

// The two searches treat the edges of the range differently. The first match must start inside it
// but may run past its end; the last match must end inside it but may start before it. With start
// 2 and length 2 in "abcabc", "bc" at 1 ends inside, so only the search for the last finds it. An
// index of -1 means not found.
struct FindCase {
    const char *str;
    UnicodeIndex start;
    UnicodeIndex length;
    const char *find;
    UnicodeIndex first;
    UnicodeIndex last;
};

TEST_F(UnicodeOperationsTest, FindFirstAndLast)
{
    const FindCase cases[] = {
        {"abcabc", 0, -1, "bc", 1, 4},
        {"abcabc", 2, -1, "bc", 4, 4},
        {"abcabc", 0, 3, "bc", 1, 1},
        {"abcabc", 0, 2, "bc", 1, -1},  // starts inside the range, ends beyond it
        {"abcabc", 3, 2, "bc", 4, -1},
        {"abcabc", 2, 2, "bc", -1, 1},  // ends inside the range, starts before it
        {"abcabc", 0, -1, "", 0, 0},
        {"abcabc", 4, -1, "", 4, 4},
        {"abc", 0, -1, "abcd", -1, -1},
        {"abc", 0, -1, "x", -1, -1},
        {"abc", 0, 1, "abc", -1, -1},  // the range is shorter than the text to find
        {"caf\u00e9 caf\u00e9", 0, -1, "\u00e9", 3, 9},
    };
    for (const FindCase &c : cases) {
        SCOPED_TRACE(std::string(c.str) + " [" + std::to_string(c.start) + "," +
                     std::to_string(c.length) + "] " + c.find);
        EXPECT_EQ(Unicode_FindSubstrInRange(c.str, c.start, c.length, c.find, 0, -1), c.first);
        EXPECT_EQ(Unicode_FindLastSubstrInRange(c.str, c.start, c.length, c.find, 0, -1), c.last);
    }
    // The text to find is a range too.
    EXPECT_EQ(Unicode_FindSubstrInRange("abcabc", 0, -1, "xxca", 2, 2), 2);
    EXPECT_EQ(Unicode_FindLastSubstrInRange("abcabc", 0, -1, "xxab", 2, -1), 3);
}

TEST_F(UnicodeOperationsTest, CompareRange)
{
    const struct {
        const char *a;
        const char *b;
        bool ignoreCase;
        // Exactly -1, 0 or 1. Invalid UTF-8 gives -1 whichever side it is on, so swapping the
        // arguments does not swap the sign for such text. In the row with Az and Ba, A against B
        // decides; whole words compared as little-endian numbers would let the later z against a
        // decide instead.
        int expected;
    } cases[] = {
        {"abc", "abc", false, 0},
        {"abc", "abd", false, -1},
        {"abd", "abc", false, 1},
        {"ab", "abc", false, -1},
        {"abc", "ab", false, 1},
        {"", "", false, 0},
        {"ABC", "abc", false, -1},
        {"ABC", "abc", true, 0},
        {"\u00c9T\u00c9", "\u00e9t\u00e9", true, 0},
        {"\u03a3\u039f\u03a6\u039f\u03a3", "\u03c3\u03bf\u03c6\u03bf\u03c2", true,
         0},                                  // final sigma
        {"\u212a", "k", true, 0},             // Kelvin sign folds to k
        {"Stra\u00dfe", "STRASSE", true, 1},  // simple folding only: no ss
        {"\u1e9e", "\u00df", true, 0},        // capital sharp s folds to sharp s
        {"\uffff", "\U00010000", false, -1},  // code-point order, not UTF-16 order
        {"\U00010000", "\uffff", false, 1},
        {"a\U0001F600", "a\U0001F601", false, -1},
        {"\U00010400", "\U00010428", true, -1},  // no folding beyond the BMP
        {"x\xff", "x", false, -1},               // invalid UTF-8
        {"x", "x\xff", false, -1},
        // Longer than a word: the difference, folding and the bytes after it.
        {"/vm/#12/cfgState/a", "/vm/#12/cfgState/b", false, -1},
        {"Az345678", "Ba345678", false, -1},  // the first differing byte decides
        {"01234567Az", "01234567Ba", false, -1},
        {"/vm/#12/cfgState/", "/vm/#12/cfgState", false, 1},
        {"/VM/#12/CFGSTATE/", "/vm/#12/cfgstate/", true, 0},
        {"0123456789Z", "0123456789[", false, -1},
        {"0123456789Z", "0123456789[", true, 1},  // folds to z, above [
        {"0123456789@", "0123456789`", true, -1},  // no letters: not folded
        {"0123456789a\xff", "0123456789b", false, -1},  // invalid after the difference
        {"0123456789b", "0123456789a\xff", false, -1},
        {"0123456789", "0123456789\xc3", false, -1},  // cut character after the shorter end
        {"01234567\u212a", "01234567K", true, 0},
        {"01234567\u00e9tA", "01234567\u00e9ta", true, 0},
        {"0123456789\u00e9", "0123456789\u00ea", false, -1},
        {"0123456789\u00e9", "0123456789z", false, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Unicode_CompareRange(c.a, 0, -1, c.b, 0, -1, c.ignoreCase), c.expected)
            << c.a << " vs " << c.b << (c.ignoreCase ? " ignoring case" : "");
    }
    EXPECT_EQ(Unicode_CompareRange("xxHELLO", 2, 5, "hello world", 0, 5, TRUE), 0);
    // A negative start gives an empty range here too, so it equals the empty string.
    EXPECT_EQ(Unicode_CompareRange("abc", -1, 3, "", 0, -1, FALSE), 0);
    EXPECT_EQ(Unicode_CompareRange("caf\u00e9", 0, 4, "caf\u00e9", 0, -1, FALSE), -1);  // cut
}

// The folding table against the converter library's simple case folding, unit by unit.
TEST_F(UnicodeOperationsTest, CaseFoldingMatchesTheUnicodeData)
{
    int mismatches = 0;
    // The counter is wider than 16 bits; a 16-bit one would wrap after FFFF and the loop would not
    // end.
    for (UChar32 c = 0; c <= 0xFFFF; c++) {
        UChar32 expected = (c >= 0xD800 && c <= 0xDFFF) ? c : u_foldCase(c, U_FOLD_CASE_DEFAULT);
        // Only the first ten mismatches are printed, but all are counted, because the increment
        // runs whenever the values differ.
        if (UnicodeSimpleCaseFold((utf16_t)c) != expected && mismatches++ < 10) {
            ADD_FAILURE() << std::hex << "U+" << c;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(UnicodeOperationsTest, WhiteSpaceMatchesTheUnicodeData)
{
    for (UChar32 c = 0; c <= 0xFFFF; c++) {
        // U+180E was white space in earlier versions of the standard and stays so here.
        bool expected = c == 0x180E || u_isUWhiteSpace(c);
        // All characters with the Unicode white space property lie below 10000, so testing single
        // units covers them.
        EXPECT_EQ(UnicodeIsWhiteSpace((utf16_t)c), expected) << std::hex << "U+" << c;
    }
}

TEST_F(UnicodeOperationsTest, Trim)
{
    const struct {
        const char *in;
        const char *left;
        const char *right;
        const char *both;
    } cases[] = {
        {"  a b  ", "a b  ", "  a b", "a b"},
        {"\t\n\u00a0\u3000x\u2028\u205f", "x\u2028\u205f", "\t\n\u00a0\u3000x", "x"},
        {" \u2003\r\n", "", "", ""},
        {"", "", "", ""},
        {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},  // not white space
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TakeUnicode(Unicode_TrimLeft(c.in)), c.left);
        EXPECT_EQ(TakeUnicode(Unicode_TrimRight(c.in)), c.right);
        EXPECT_EQ(TakeUnicode(Unicode_Trim(c.in)), c.both);
    }
    // Invalid UTF-8 makes the result NULL, even though the spaces around the bad byte could have
    // been trimmed.
    EXPECT_EQ(Unicode_Trim(" \xff "), nullptr);
}

TEST_F(UnicodeOperationsTest, FoldCase)
{
    // Each character folds to one character, so the capital sharp s becomes a sharp s and not two
    // letters. U+10400 stays as it is because folding stops at FFFF.
    EXPECT_EQ(TakeUnicode(Unicode_FoldCase("Hello \u00c9\u03a3 \u1e9e \U00010400")),
              "hello \u00e9\u03c3 \u00df \U00010400");
    EXPECT_EQ(Unicode_FoldCase("A\xff"), nullptr);
}

}  // namespace
