/*
 * Checks the moves between bytes in some encoding and the library's own UTF-8 strings: import,
 * export, bounded copies, size estimates, validation, escaping and static literals. Most tests
 * walk a table of inputs and exact expected results, and hand allocated results to Take or
 * TakeUnicode, which free them. Imports are tried in a lenient form that repairs bad bytes and a
 * strict form that returns NULL. Tests that switch off the converter library run in a child
 * process and report through its exit status.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "codeset.h"
#include "log.h"
#include "testSupport.h"
#include "unicode.h"
#include "unicodeInt.h"

namespace {

using namespace std::string_literals;
using ombrix::test::RunInChild;

class UnicodeBytesTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
};

// Takes ownership of a malloc'ed buffer and copies exactly length bytes, so zero bytes inside
// UTF-16 or UTF-32 output survive the comparison. NULL becomes a marker text, which lets a row
// expect failure like any other string; length is not looked at then.
std::string Take(void *bytes, size_t length)
{
    if (bytes == NULL) {
        return "<null>";
    }
    std::string s((const char *)bytes, length);
    free(bytes);
    return s;
}

std::string TakeUnicode(Unicode str)
{
    return str == NULL ? "<null>" : Take(str, strlen(str));
}

// Malformed UTF-8 and what the lenient import makes of it: one U+FFFD per maximal invalid
// subsequence.
const struct {
    // Some literals of this table are split in two because a hex escape takes in every hex digit
    // after it: a following b or A would become part of the escape.
    std::string in;
    std::string lenient;
} kInvalidUtf8[] = {
    {"a\xff"
     "b",
     "a\uFFFD"
     "b"},
    {"\xe2\x82", "\uFFFD"},
    {"\xe2\x82"
     "A",
     "\uFFFD"
     "A"},
    {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
    {"\xc0\xaf", "\uFFFD\uFFFD"},
    {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"ok \x80\x80", "ok \uFFFD\uFFFD"},
    {"\xf0\x9f\x98", "\uFFFD"},
};

// The number of U+FFFD depends on how far the bytes could still have become a character. E2 82 is
// a good start of a three-byte sequence and is replaced as one, while in ED A0 80 the byte A0 may
// not follow ED, so each of the three bytes is replaced on its own.
TEST_F(UnicodeBytesTest, InvalidUtf8IsRepairedLenientlyAndRefusedStrictly)
{
    for (const auto &c : kInvalidUtf8) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(
            TakeUnicode(Unicode_AllocWithLength(c.in.data(), c.in.size(), STRING_ENCODING_UTF8)),
            c.lenient);
        EXPECT_EQ(UnicodeAllocInternal(c.in.data(), c.in.size(), STRING_ENCODING_UTF8, TRUE),
                  nullptr);
        EXPECT_FALSE(Unicode_IsBufferValid(c.in.data(), c.in.size(), STRING_ENCODING_UTF8));
    }
}

// Without the converter library the built-in back end repairs the same way.
TEST_F(UnicodeBytesTest, FallbackRepairsInvalidUtf8Too)
{
    // Failures are counted because only the child's exit status comes back to the parent. A status
    // keeps eight bits, so 256 failures would read as 0; here there can be nine at most.
    int status = RunInChild([] {
        CodeSet_DontUseIcu();
        int failures = 0;
        for (const auto &c : kInvalidUtf8) {
            Unicode s = Unicode_AllocWithLength(c.in.data(), c.in.size(), STRING_ENCODING_UTF8);
            failures += c.lenient == s ? 0 : 1;
            Unicode_Free(s);
        }
        // The four bytes are the units 0041 and D800. The second is a high surrogate with nothing
        // after it, so it becomes one U+FFFD.
        Unicode lone = Unicode_AllocWithLength("A\0\x00\xd8"s.data(), 4, STRING_ENCODING_UTF16_LE);
        failures += strcmp(lone, "A\uFFFD") == 0 ? 0 : 1;
        Unicode_Free(lone);
        return failures;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A lenient import of ASCII text from UTF-8 or US-ASCII gives what the converter gives, with
// and without the converter library, for the texts it copies (ASCII without NUL, cut by the
// length given) and those next to them that it hands to the converter.
TEST_F(UnicodeBytesTest, AsciiImportsGiveWhatTheConverterGives)
{
    const std::string longPath = "/home/user/vms/" + std::string(300, 'v') + "/vm.rux";
    const struct {
        std::string bytes;
        ssize_t length;
    } cases[] = {
        {"", -1},        {"a", -1},    {"\x01 \x7f", -1}, {"vm20.rux", 4}, {longPath, -1},
        {"a\0b"s, 3},    {"a\x80", -1}, {"\x7f\xc3\xa9", -1},
    };
    int status = RunInChild([&] {
        int failures = 0;
        // The pass with the converter library has to come first, since it is switched off for the
        // rest of the child's life at the start of the second.
        for (bool icu : {true, false}) {
            if (!icu) {
                CodeSet_DontUseIcu();
            }
            for (const auto &c : cases) {
                for (StringEncoding encoding : {STRING_ENCODING_UTF8, STRING_ENCODING_US_ASCII}) {
                    // The import accepts -1 for text that ends at its terminator, but the
                    // converter is given a byte count, so the length is worked out here.
                    size_t length = c.length < 0 ? c.bytes.size() : (size_t)c.length;
                    char *converted = NULL;
                    bool ok = CodeSet_GenericToGeneric(
                        Unicode_EncodingEnumToName(encoding), c.bytes.data(), length, "UTF-8",
                        CODESET_MODE_SUBSTITUTE, &converted, NULL);
                    Unicode imported = Unicode_AllocWithLength(c.bytes.data(), c.length, encoding);
                    // strcmp stops at the first NUL, so for the row with a NUL inside only the
                    // leading a is compared.
                    if (!ok || strcmp(converted, imported) != 0) {
                        fprintf(stderr, "differs: %s (%zu bytes) in %s, icu %d\n",
                                c.bytes.substr(0, 20).c_str(), length,
                                Unicode_EncodingEnumToName(encoding), icu);
                        failures++;
                    }
                    free(converted);
                    Unicode_Free(imported);
                }
            }
        }
        return failures;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The row 3D D8 00 DE holds the little-endian units D83D and DE00. Their low ten bits are 03D and
// 200, which join to F600, and adding 10000 gives U+1F600.
TEST_F(UnicodeBytesTest, ImportFromEncodings)
{
    const struct {
        std::string bytes;
        // With -1 the import reads up to a terminator as wide as the encoding's unit, so such rows
        // end in two zero bytes for UTF-16 and four for UTF-32.
        ssize_t length;
        StringEncoding encoding;
        std::string expected;
    } cases[] = {
        {"caf\xc3\xa9", -1, STRING_ENCODING_UTF8, "caf\u00e9"},
        {"caf\xc3\xa9", -1, STRING_ENCODING_DEFAULT, "caf\u00e9"},
        {"abc", 2, STRING_ENCODING_US_ASCII, "ab"},
        {"caf\xe9", -1, STRING_ENCODING_ISO_8859_1, "caf\u00e9"},
        {"\x80 \x9c", -1, STRING_ENCODING_WINDOWS_1252, "\u20ac \u0153"},
        {"A\0\xac\x20\0\0"s, -1, STRING_ENCODING_UTF16_LE, "A\u20ac"},
        {"\0A\x20\xac\0\0"s, -1, STRING_ENCODING_UTF16_BE, "A\u20ac"},
        {"A\0\xac\x20\0\0"s, -1, STRING_ENCODING_UTF16_XE, "A\u20ac"},  // host order, no mark
        {"\x3d\xd8\x00\xde"s, 4, STRING_ENCODING_UTF16_LE, "\U0001F600"},
        {"\0\xf6\x01\0\0\0\0\0"s, -1, STRING_ENCODING_UTF32_XE, "\U0001F600"},
        {"\x93\xfa\x96\x7b", -1, STRING_ENCODING_SHIFT_JIS, "\u65e5\u672c"},
        {"x\x80y", -1, STRING_ENCODING_US_ASCII, "x\uFFFDy"},  // lenient
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes) + " in " +
                     Unicode_EncodingEnumToName(c.encoding));
        EXPECT_EQ(TakeUnicode(Unicode_AllocWithLength(c.bytes.data(), c.length, c.encoding)),
                  c.expected);
    }
    EXPECT_EQ(Unicode_AllocWithLength(NULL, 5, STRING_ENCODING_UTF8), nullptr);
}

TEST_F(UnicodeBytesTest, StrictImport)
{
    EXPECT_EQ(TakeUnicode(UnicodeAllocInternal("abc", 3, STRING_ENCODING_US_ASCII, TRUE)), "abc");
    EXPECT_EQ(UnicodeAllocInternal("ab\x80", 3, STRING_ENCODING_US_ASCII, TRUE), nullptr);
    EXPECT_EQ(UnicodeAllocInternal("\x00\xdc"s.data(), 2, STRING_ENCODING_UTF16_LE, TRUE), nullptr);
    // 81 opens a two-byte Shift_JIS character, and 20 is not allowed as its second byte.
    EXPECT_EQ(UnicodeAllocInternal("\x81\x20", 2, STRING_ENCODING_SHIFT_JIS, TRUE), nullptr);
    EXPECT_EQ(TakeUnicode(UnicodeAllocInternal("\xe9", 1, STRING_ENCODING_ISO_8859_1, TRUE)),
              "\u00e9");
}

// The import must end the process with status 255 rather than return. In the message printable
// bytes stay as they are and others are shown in hex; the backslash is also shown in hex, so it
// can't be mistaken for the start of an escape.
TEST_F(UnicodeBytesTest, UndecodableEvenLenientlyPanicsWithTheEscapedBytes)
{
    // The converter library has no tables for this character set.
    EXPECT_EXIT(Unicode_AllocWithLength("a\x01\\\xfe", 4, STRING_ENCODING_NATS_SEFI),
                testing::ExitedWithCode(255),
                "Unicode_AllocWithLength: Error: Couldn't convert invalid buffer "
                "\\[a\\\\x01\\\\x5C\\\\xFE\\] from NATS-SEFI to Unicode.\n(.|\n)*PANIC "
                ".*unicodeSimpleBase.cc:[0-9]+");
}

TEST_F(UnicodeBytesTest, ExportToEncodings)
{
    const struct {
        const char *str;
        StringEncoding encoding;
        // False either because the encoding lacks a character of the string or because the string
        // itself is not valid UTF-8, as in the last row.
        bool ok;
        std::string bytes;
    } cases[] = {
        {"A\u20ac", STRING_ENCODING_UTF16_LE, true, "A\0\xac\x20"s},
        {"A\u20ac", STRING_ENCODING_UTF16_BE, true, "\0A\x20\xac"s},
        {"A\u20ac", STRING_ENCODING_UTF16_XE, true, "A\0\xac\x20"s},
        {"\U0001F600", STRING_ENCODING_UTF32_XE, true, "\0\xf6\x01\0"s},
        {"plain", STRING_ENCODING_US_ASCII, true, "plain"},
        {"caf\u00e9", STRING_ENCODING_US_ASCII, false, ""},
        {"caf\u00e9", STRING_ENCODING_ISO_8859_1, true, "caf\xe9"},
        {"\u20ac", STRING_ENCODING_ISO_8859_1, false, ""},
        {"\u20ac", STRING_ENCODING_WINDOWS_1252, true, "\x80"},
        {"\u65e5\u672c", STRING_ENCODING_SHIFT_JIS, true, "\x93\xfa\x96\x7b"},
        {"caf\u00e9", STRING_ENCODING_UTF8, true, "caf\u00e9"},
        {"bad \xff", STRING_ENCODING_UTF16_LE, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.str) + " to " + Unicode_EncodingEnumToName(c.encoding));
        size_t length = 0;
        void *bytes = UnicodeGetAllocBytesInternal(c.str, c.encoding, -1, &length);
        EXPECT_EQ(Take(bytes, length), c.ok ? c.bytes : "<null>");
        // The check without a result and both allocating calls must agree on what can be
        // converted.
        EXPECT_EQ(Unicode_CanGetBytesWithEncoding(c.str, c.encoding), c.ok);
        void *all = Unicode_GetAllocBytes(c.str, c.encoding);
        EXPECT_EQ(all != NULL, c.ok);
        free(all);
    }
    EXPECT_EQ(Unicode_GetAllocBytes(NULL, STRING_ENCODING_UTF8), nullptr);
    EXPECT_TRUE(Unicode_CanGetBytesWithEncoding(NULL, STRING_ENCODING_US_ASCII));

    // A prefix of the string; UTF-16 gets a 16-bit terminator.
    char *prefix = (char *)Unicode_GetAllocBytesWithLength("abc", STRING_ENCODING_UTF16_LE, 2);
    // Two units of two bytes and the terminator make six bytes. The count is given because the
    // text contains zero bytes.
    EXPECT_EQ(std::string(prefix, 6), "a\0b\0\0\0"s);
    free(prefix);
}

TEST_F(UnicodeBytesTest, Lists)
{
    char a[] = "one";
    char b[] = "caf\xc3\xa9";
    char *src[] = {a, b, NULL};
    Unicode *list = Unicode_AllocList(src, -1, STRING_ENCODING_UTF8);
    EXPECT_STREQ(list[0], "one");
    EXPECT_STREQ(list[1], "caf\u00e9");
    EXPECT_EQ(list[2], nullptr) << "the terminator is carried over";

    char **latin1 = Unicode_GetAllocList(list, -1, STRING_ENCODING_ISO_8859_1);
    ASSERT_NE(latin1, nullptr);
    EXPECT_STREQ(latin1[1], "caf\xe9");
    EXPECT_EQ(latin1[2], nullptr);
    Unicode_FreeList(latin1, -1);
    // One entry that cannot be converted fails the whole list: the second has no form in US-ASCII.
    EXPECT_EQ(Unicode_GetAllocList(list, 2, STRING_ENCODING_US_ASCII), nullptr);

    Unicode_FreeList(list, -1);
    // With a count of 1 only the first entry is copied, and the list is freed with the same count
    // instead of by searching for a NULL entry.
    list = Unicode_AllocList(src, 1, STRING_ENCODING_UTF8);
    EXPECT_STREQ(list[0], "one");
    Unicode_FreeList(list, 1);
}

// UTF-8 is counted exactly, with the terminator: 1 + 2 + 3 + 1 = 7 for the third row. The other
// encodings get an estimate with room to spare: in UTF-16 three characters of two bytes and one
// surrogate pair of four make 10, and 20 is added, giving 30.
TEST_F(UnicodeBytesTest, BytesRequired)
{
    const struct {
        const char *str;
        StringEncoding encoding;
        int expected;
    } cases[] = {
        {"", STRING_ENCODING_UTF16_LE, 20},
        {"", STRING_ENCODING_UTF8, 1},
        {"a\u00e9\u20ac", STRING_ENCODING_UTF8, 7},
        {"a\u00e9\u20ac\U0001F600", STRING_ENCODING_UTF16_BE, 3 * 2 + 4 + 20},
        {"a\U0001F600", STRING_ENCODING_UTF32_XE, 8 + 40},
        {"abc", STRING_ENCODING_WINDOWS_1252, 3 + 10},
        {"abc", STRING_ENCODING_SHIFT_JIS, 21 + 70},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Unicode_BytesRequired(c.str, c.encoding), c.expected)
            << c.str << " in " << Unicode_EncodingEnumToName(c.encoding);
    }
    // A lead byte whose sequence is cut by the terminator is counted without reading past it.
    EXPECT_EQ(Unicode_BytesRequired("\xf0", STRING_ENCODING_UTF16_LE), 4 + 20);
}

// Each copy is checked for its result, length, terminator and untouched tail.
TEST_F(UnicodeBytesTest, CopyBytes)
{
    const struct {
        const char *str;
        // Size of the buffer including the terminator. For "ab" in UTF-16 a size of 5 leaves 3
        // bytes after the two-byte terminator, room for one whole unit; U+1F600 at size 4 has room
        // for half a pair, so nothing is copied. Shift_JIS is cut by bytes instead: size 4 keeps 3
        // bytes, the last being the first half of a character.
        size_t max;
        StringEncoding encoding;
        bool fits;
        std::string copied;  // without the terminator
    } cases[] = {
        {"abc", 4, STRING_ENCODING_UTF8, true, "abc"},
        {"abc", 3, STRING_ENCODING_UTF8, false, "ab"},
        {"a\u20ac", 4, STRING_ENCODING_UTF8, false, "a"},  // never half a character
        {"a\u20ac", 5, STRING_ENCODING_UTF8, true, "a\u20ac"},
        {"abc", 1, STRING_ENCODING_UTF8, false, ""},
        {"abc", 2, STRING_ENCODING_US_ASCII, false, "a"},
        {"\U0001F600", 4, STRING_ENCODING_UTF16_LE, false, ""},
        {"\U0001F600", 6, STRING_ENCODING_UTF16_LE, true, "\x3d\xd8\x00\xde"s},
        {"ab", 5, STRING_ENCODING_UTF16_LE, false, "a\0"s},
        {"ab", 6, STRING_ENCODING_UTF16_LE, true, "a\0b\0"s},
        {"caf\u00e9", 4, STRING_ENCODING_ISO_8859_1, false, "caf"},
        {"\u65e5\u672c", 4, STRING_ENCODING_SHIFT_JIS, false, "\x93\xfa\x96"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.str) + " into " + std::to_string(c.max) + " bytes of " +
                     Unicode_EncodingEnumToName(c.encoding));
        char buf[16];
        memset(buf, '#', sizeof buf);
        size_t length = 99;
        EXPECT_EQ(Unicode_CopyBytes(buf, c.str, c.max, &length, c.encoding), c.fits);
        EXPECT_EQ(std::string(buf, length), c.copied);
        size_t zeros = c.encoding == STRING_ENCODING_UTF16_LE ? 2 : 1;
        EXPECT_EQ(std::string(buf + length, zeros), std::string(zeros, '\0'));
        // The largest size in the table is 6, so this index stays inside the 16 bytes filled with
        // the marker.
        EXPECT_EQ(buf[c.max], '#') << "nothing written past the buffer";
    }
}

// Text that cannot be converted is treated differently from text that is too long: no shortened
// copy is made, not even a terminator is written, and the length is set to 0.
TEST_F(UnicodeBytesTest, CopyBytesRefusalsLeaveTheBufferAlone)
{
    const struct {
        const char *str;
        StringEncoding encoding;
    } cases[] = {
        {"caf\u00e9", STRING_ENCODING_US_ASCII},
        {"\u20ac", STRING_ENCODING_ISO_8859_1},
        {"bad \xff", STRING_ENCODING_UTF16_LE},
    };
    for (const auto &c : cases) {
        char buf[8];
        memset(buf, '#', sizeof buf);
        size_t length = 99;
        EXPECT_FALSE(Unicode_CopyBytes(buf, c.str, sizeof buf, &length, c.encoding)) << c.str;
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '#'));
    }
}

// Cutting a UTF-8 string at every size never leaves a partial character behind.
TEST_F(UnicodeBytesTest, Utf8CopiesNeverSplitACharacter)
{
    // Characters of 1, 2, 3, 4, 1 and 2 bytes, 13 in all, so only a size of 14 holds the text and
    // its terminator.
    const char *text = "a\u00e9\u20ac\U0001F600z\u0301";
    size_t length = strlen(text);
    for (size_t max = 1; max <= length + 1; max++) {
        char buf[32];
        size_t copied;
        Bool fits = Unicode_CopyBytes(buf, text, max, &copied, STRING_ENCODING_UTF8);
        EXPECT_EQ(fits, max == length + 1);
        EXPECT_LE(copied, max - 1);
        EXPECT_EQ(std::string(buf, copied), std::string(text, copied)) << max;
        EXPECT_TRUE(Unicode_IsBufferValid(buf, copied, STRING_ENCODING_UTF8)) << max;
        // A four-byte character that misses by one byte wastes three, the most that can be lost.
        // At size 10 there is room for 9 bytes: the first three characters take 6, the next would
        // need 10, so 6 are copied and 6 + 4 is still above 9.
        EXPECT_GT(copied + 4, max - 1) << "cut no more than one character";
    }
}

TEST_F(UnicodeBytesTest, LengthInBytesStopsAtTheEncodingsTerminator)
{
    EXPECT_EQ(Unicode_LengthInBytes("abc", STRING_ENCODING_UTF8), 3);
    EXPECT_EQ(Unicode_LengthInBytes("ab\0c", STRING_ENCODING_WINDOWS_1252), 2);
    // The bytes 00 00 in the middle belong to two units, 0061 and 0100, and so do not end the
    // text. Only a zero unit at an even offset does.
    EXPECT_EQ(Unicode_LengthInBytes("a\0\0\x01\0\0"s.data(), STRING_ENCODING_UTF16_LE), 4);
    EXPECT_EQ(Unicode_LengthInBytes("a\0\0\x01\0\0"s.data(), STRING_ENCODING_UTF16_XE), 4);
    EXPECT_EQ(Unicode_LengthInBytes("a\0\0\0\0\x01\0\0\0\0\0\0"s.data(), STRING_ENCODING_UTF32_BE),
              8);
}

TEST_F(UnicodeBytesTest, IsBufferValid)
{
    const struct {
        std::string bytes;
        ssize_t length;
        StringEncoding encoding;
        bool valid;
    } cases[] = {
        {"caf\u00e9", -1, STRING_ENCODING_UTF8, true},
        {"caf\xe9", -1, STRING_ENCODING_UTF8, false},
        {"caf\xe9", 3, STRING_ENCODING_UTF8, true},
        {"abc", -1, STRING_ENCODING_US_ASCII, true},
        {"ab\x80", -1, STRING_ENCODING_US_ASCII, false},
        {"\xe9", -1, STRING_ENCODING_ISO_8859_1, true},
        {"A\0\0\0"s, -1, STRING_ENCODING_UTF16_LE, true},
        {"\x00\xd8\0\0"s, -1, STRING_ENCODING_UTF16_LE, false},
        {"\x81\x20", -1, STRING_ENCODING_SHIFT_JIS, false},
        {"", -1, STRING_ENCODING_SHIFT_JIS, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Unicode_IsBufferValid(c.bytes.data(), c.length, c.encoding), c.valid)
            << testing::PrintToString(c.bytes) << " in " << Unicode_EncodingEnumToName(c.encoding);
    }
    // NULL counts as valid whatever length comes with it, although importing NULL gives NULL.
    EXPECT_TRUE(Unicode_IsBufferValid(NULL, 12, STRING_ENCODING_UTF8));
}

// Escaping works on bytes, not characters, so the two bytes of one accented letter give two
// escapes. For UTF-16 the zero half of each unit is shown too, but not the terminator.
TEST_F(UnicodeBytesTest, EscapeBuffer)
{
    char *escaped = Unicode_EscapeBuffer("a\x01\\\x7f\xc3\xa9 z", -1, STRING_ENCODING_UTF8);
    EXPECT_STREQ(escaped, "a\\x01\\x5C\\x7F\\xC3\\xA9 z");
    free(escaped);
    escaped = Unicode_EscapeBuffer("A\0\n\0\0\0"s.data(), -1, STRING_ENCODING_UTF16_LE);
    EXPECT_STREQ(escaped, "A\\x00\\x0A\\x00");
    free(escaped);
}

TEST_F(UnicodeBytesTest, StaticStrings)
{
    // The doubled backslashes keep the C++ compiler from translating the escapes, so the library
    // sees them. When unescaping, a doubled backslash gives one, a backslash before an unknown
    // letter is dropped and the letter kept, and a backslash at the end vanishes.
    const struct {
        const char *literal;
        Bool unescape;
        const char *expected;
    } cases[] = {
        {"plain \\u00e9", FALSE, "plain \\u00e9"},
        {"caf\\u00e9", TRUE, "caf\u00e9"},
        {"\\U0001F600!", TRUE, "\U0001F600!"},
        {"a\\\\b\\q", TRUE, "a\\bq"},
        {"end\\", TRUE, "end"},
        {"\\uD83D\\uDE00", TRUE, "\U0001F600"},  // a pair spelled as two escapes
        {"\\uD800x", TRUE, "\uFFFDx"},           // a lone surrogate is replaced
    };
    for (const auto &c : cases) {
        ConstUnicode s = Unicode_GetStatic(c.literal, c.unescape);
        EXPECT_STREQ(s, c.expected) << c.literal;
        // The same pointer comes back for the same literal and flag, so the result is shared and
        // is not freed by the caller.
        EXPECT_EQ(Unicode_GetStatic(c.literal, c.unescape), s) << "built once";
    }
    // The flag is part of what identifies an entry; otherwise whichever form was asked for first
    // would be returned for both.
    EXPECT_NE(Unicode_GetStatic("x\\u0041", TRUE), Unicode_GetStatic("x\\u0041", FALSE));

    // In turn: a letter that is no hex digit, a value above 10FFFF, too few digits, and bytes
    // outside ASCII in the literal itself. Each ends the process instead of returning NULL.
    for (const char *bad : {"\\u00g1", "\\U00110000", "\\u12", "caf\xc3\xa9"}) {
        EXPECT_EXIT(UnicodeAllocStatic(bad, TRUE), testing::ExitedWithCode(255), "NOT_IMPLEMENTED")
            << bad;
    }
}

TEST_F(UnicodeBytesTest, StaticStringsFromManyThreads)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never moves while they write. Each thread
    // writes its own element and the results are read after the joins, so no lock is needed.
    std::vector<ConstUnicode> seen(8);
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; i++) {
                seen[t] = Unicode_GetStatic("shared \\u2603", TRUE);
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    for (ConstUnicode s : seen) {
        EXPECT_EQ(s, seen[0]);
    }
    EXPECT_STREQ(seen[0], "shared \u2603");
}

TEST_F(UnicodeBytesTest, Utf16Helpers)
{
    const utf16_t text[] = {'h', 0xE9, 0xD83D, 0xDE00, 0};
    // Counts 16-bit units, so the surrogate pair counts as two.
    EXPECT_EQ(Unicode_UTF16Strlen(text), 4);
    utf16_t *copy = Unicode_UTF16Strdup(text);
    EXPECT_EQ(memcmp(copy, text, sizeof text), 0);
    free(copy);
    EXPECT_EQ(Unicode_UTF16Strdup(NULL), nullptr);
    Unicode dup = Unicode_Duplicate("d\u00fcp");
    EXPECT_STREQ(dup, "d\u00fcp");
    // Code units of a library string are UTF-8 bytes: the accented letter takes two of the four.
    EXPECT_EQ(Unicode_LengthInCodeUnits(dup), 4);
    // Returns the string's own storage, not a copy, so there is one thing to free.
    EXPECT_EQ(Unicode_GetUTF8(dup), dup);
    Unicode_Free(dup);
}

}  // namespace
