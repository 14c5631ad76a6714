/*
 * Checks converters that escape and unescape bytes, quote text for the shell, resolve C string
 * escapes and turn CR LF into LF. All but the C string one return a new terminated block and its
 * length; the wrappers pass these through Take, which checks, copies and frees them. Most inputs
 * carry an explicit length, so zero bytes can be tested too. Shell quoting is also tried on a real
 * shell.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "escape.h"
#include "testSupport.h"

namespace {

using namespace std::string_literals;

// Takes a converter's result: checks the terminator and the reported length.
std::string Take(void *result, size_t size)
{
    EXPECT_NE(result, nullptr);
    // EXPECT_NE records a failure but does not return, so null has to be caught again before the
    // result is read.
    if (result == NULL) {
        return "<null>";
    }
    EXPECT_EQ(((char *)result)[size], '\0') << "result is terminated";
    std::string s((const char *)result, size);
    free(result);
    return s;
}

// Holds one flag per byte value, where non-zero marks a byte to be escaped. Entries must lie in 0
// to 255, so high bytes are given as 0xAB and not as a char, which may be negative.
struct EscapeTable {
    int bytes[256] = {};
    EscapeTable(std::initializer_list<int> marked)
    {
        for (int b : marked) {
            bytes[b] = 1;
        }
    }
};

std::string Do(char escByte, const EscapeTable &table, const std::string &in)
{
    size_t size = 0;
    char *out = Escape_Do(escByte, table.bytes, in.data(), in.size(), &size);
    return Take(out, size);
}

std::string Undo(char escByte, const std::string &in)
{
    size_t size = 0;
    void *out = Escape_Undo(escByte, in.data(), in.size(), &size);
    return Take(out, size);
}

std::string Sh(const std::string &in)
{
    size_t size = 0;
    char *out = Escape_Sh(in.data(), in.size(), &size);
    return Take(out, size);
}

std::string AnsiToUnix(const std::string &in)
{
    size_t size = 0;
    char *out = Escape_AnsiToUnix(in.data(), in.size(), &size);
    return Take(out, size);
}

// Unescapes a copy in a block of exactly strlen + 1 bytes, so ASan sees any read past the
// terminator.
std::string UnescapeCString(const char *in)
{
    size_t size = strlen(in) + 1;
    char *buf = (char *)malloc(size);
    memcpy(buf, in, size);
    // Works in place: an escape such as \101 shrinks from four characters to one, so the block
    // needs no spare room.
    Escape_UnescapeCString(buf);
    std::string s(buf);
    free(buf);
    return s;
}

}  // namespace

TEST(Escape, DoWritesUpperCaseHexAfterTheEscapeText)
{
    EscapeTable hashAndNul{0, '#'};
    // The zero byte becomes "#00" and '#' itself, 0x23, becomes "#23". The escape byte has to be
    // marked too if the text is to be turned back.
    EXPECT_EQ(Do('#', hashAndNul, "a\0#"s), "a#00#23");
    EXPECT_EQ(Do('#', hashAndNul, ""), "");
    EXPECT_EQ(Do('#', hashAndNul, "plain text"), "plain text");
    EXPECT_EQ(Do('%', EscapeTable{0xAB, ' '}, "x\xAB y"), "x%AB%20y");

    EscapeTable highBytes({});
    for (int b = 0x80; b < 256; b++) {
        highBytes.bytes[b] = 1;
    }
    size_t size = 0;
    std::string in = "caf\xC3\xA9!";
    // Takes a text in place of a single escape byte, so each marked byte becomes "\x" and two
    // digits.
    char *out = Escape_DoString("\\x", highBytes.bytes, in.data(), in.size(), &size);
    EXPECT_EQ(Take(out, size), "caf\\xC3\\xA9!");

    out = Escape_Do('|', hashAndNul.bytes, "#", 1, NULL);
    EXPECT_STREQ(out, "|23") << "the length is optional";
    free(out);
}

TEST(Escape, UndoKeepsIncompleteEscapes)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a%4", "a%4"},     {"a%zz", "a%zz"},   {"%41%42", "AB"}, {"%%41", "%%41"},
        {"%4%41", "%4%41"}, {"%", "%"},         {"%6a%6A", "jj"}, {"%00x", "\0x"s},
        {"100%", "100%"},   {"%4G%41", "%4GA"}, {"%41%", "A%"},   {"no escapes", "no escapes"},
        {"", ""},
    };
    // The character that breaks an escape does not start a new one. In "%4%41" the second % ends
    // the failed "%4" and is copied, so "41" stays plain text. In "%4G%41" the G plays that part
    // and "%41" still becomes A.
    for (const auto &c : cases) {
        EXPECT_EQ(Undo('%', c.in), c.out) << c.in;
    }
    // The '|' decoded from "|7C" is output and not read again as an escape byte.
    EXPECT_EQ(Undo('|', "a|7C|41%41"), "a|A%41");
}

TEST(Escape, UndoReversesDoForEveryByte)
{
    std::string all;
    for (int b = 0; b < 256; b++) {
        all += (char)b;
    }
    EscapeTable everything({});
    for (int b = 0; b < 256; b++) {
        everything.bytes[b] = 1;
    }
    for (char esc : {'#', '%', '|'}) {
        // Marking the escape byte alone is enough for a lossless round trip. The cast keeps the
        // index from being negative.
        EscapeTable onlyEsc{(uint8)esc};
        EXPECT_EQ(Undo(esc, Do(esc, onlyEsc, all)), all) << esc;
        std::string escaped = Do(esc, everything, all);
        EXPECT_EQ(escaped.size(), 3u * 256);
        EXPECT_EQ(Undo(esc, escaped), all) << esc;
    }
}

TEST(Escape, ShQuotesSingleQuotesOnly)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", "''"},
        {"a'b", "'a'\"'\"'b'"},
        {"'", "''\"'\"''"},
        {"$HOME `x` \\ \"q\"\n", "'$HOME `x` \\ \"q\"\n'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Sh(c.in), c.out) << c.in;
    }
    // A single quote cannot stand inside single quotes, so the text is closed, the quote is added
    // in double quotes and the text is reopened: 'a', "'" and 'b' make 9 characters.
    EXPECT_EQ(Sh("a'b").size(), 9u);
}

// The shell itself must read every quoted text back as the original argument.
TEST(Escape, ShellReadsTheQuotedTextBack)
{
    ombrix::test::TempDir dir;
    // Some inputs would create this file if the shell ran them as commands, so it must not exist
    // at the end.
    const std::string marker = dir.file("ran");
    const std::string inputs[] = {
        "plain",
        "two words",
        "it's",
        "''",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "; touch " + marker,
        "a\nb\tc",
        "back\\slash",
        "\"double\"",
        "*",
        "-n",
        "",
    };
    for (const auto &in : inputs) {
        std::string command = "printf '%s' " + Sh(in);
        EXPECT_EQ(ombrix::test::RunTool(command), in) << command;
    }
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a quoted text ran a command";
}

TEST(Escape, UnescapeCString)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"a\\n\\101\\q", "a\nA\\q"},
        {"\\\\n", "\\n"},
        {"\\101\\102", "AB"},
        {"\\1", "\\1"},  // one or two octal digits: left as they are
        {"\\12", "\\12"},
        {"\\12x", "\\12x"},
        {"\\128", "\\128"},
        {"\\", "\\"},
        {"x\\", "x\\"},
        {"\\t", "\\t"},
        {"\\377", "\xFF"},
        {"\\0001", ""},  // an octal zero ends the string
        {"", ""},
    };
    // An octal escape needs three octal digits, so "\128" stays because 8 is not one. In "\\n" the
    // first backslash consumes the second, which leaves a backslash and an n, not a line feed.
    for (const auto &c : cases) {
        EXPECT_EQ(UnescapeCString(c.in), c.out) << c.in;
    }
}

TEST(Escape, AnsiToUnixDropsOnlyCarriageReturnsBeforeLineFeeds)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"\r\n\rx", "\n\rx"}, {"a\r\nb\r\n", "a\nb\n"}, {"\r\r\n", "\r\n"}, {"\r", "\r"},
        {"x\r", "x\r"},       {"\n\r", "\n\r"},         {"", ""},           {"a\0\r\n"s, "a\0\n"s},
    };
    // Only a CR directly before an LF goes, in a single pass: "\r\r\n" loses its second CR and the
    // result still ends in CR LF.
    for (const auto &c : cases) {
        EXPECT_EQ(AnsiToUnix(c.in), c.out);
    }
}
