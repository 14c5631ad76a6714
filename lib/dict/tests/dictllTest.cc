/*
 * Checks that the dictionary line reader and writer agree with each other and with expected
 * results written out by hand. Buffer tests call DictLL_UnmarshalLine and DictLL_MarshalLine
 * through small wrappers that turn C strings into std::string and free them. Stream tests put
 * bytes in a temporary file or a failing stream, then compare the readers that copy, reuse or keep
 * lines. One table of sample lines feeds both the buffer tests and, through MixedLines, several
 * stream tests. In stream results the status 2 means a line was read, 1 the end and 0 an error.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "dictLineReads.h"
#include "dictll.h"
#include "testSupport.h"

using ombrix::test::TempDir;

namespace {

// Owned copies of one lexed line. A missing name or value is stored as "", so entry is what tells
// "key =" (an entry with an empty value) from a line that is no entry.
struct Parsed {
    std::string line;
    bool entry;
    std::string name;
    std::string value;
};

// Expects text to hold exactly one line, because the returned position must be the end of the
// text. Name and value must be both set or both NULL.
Parsed Unmarshal(const std::string &text)
{
    char *line, *name, *value;
    const char *next = DictLL_UnmarshalLine(text.data(), text.size(), &line, &name, &value);
    EXPECT_EQ(next, text.data() + text.size());
    EXPECT_EQ(name == NULL, value == NULL);
    Parsed p{line, name != NULL, name ? name : "", value ? value : ""};
    // The three strings belong to the caller and are released with free, which accepts the NULL
    // name and value of a line that is no entry.
    free(line);
    free(name);
    free(value);
    return p;
}

// Returns the marshalled bytes with their newline. The copy goes by buf.size, so it does not
// depend on a terminator in the buffer.
std::string Marshal(const char *name, const char *value)
{
    DynBuf buf;
    DynBuf_Init(&buf);
    EXPECT_TRUE(DictLL_MarshalLine(&buf, name, value));
    std::string out(buf.data, buf.size);
    DynBuf_Destroy(&buf);
    return out;
}

// A stream over the bytes, through a real file so that it can seek.
FILE *StreamOf(const TempDir &dir, const std::string &bytes)
{
    // The name "in" is fixed: tests that need a second stream over the same bytes open
    // dir.file("in") again, and a later call with the same directory replaces the file.
    FILE *f = fopen(dir.write("in", bytes).c_str(), "r");
    EXPECT_NE(f, nullptr);
    return f;
}

// The lines of the bytes as each reader gives them, each from a stream of its own.
struct EachReadersLines {
    // The copying reader's result, which other tests take as the reference for the rest.
    std::vector<std::string> copied;
    std::vector<std::string> inPlace;
    std::vector<std::string> kept;
    std::vector<std::string> keptLexed;
};
// Writes the bytes once and opens the file anew for each reader, so that no reader starts where
// another stopped or shares its stdio buffer.
EachReadersLines ReadEachWay(const std::string &bytes)
{
    TempDir dir;
    EachReadersLines lines;
    const std::pair<DictLLReader, std::vector<std::string> *> readers[] = {
        {DictLLReader::BY_COPY, &lines.copied},
        {DictLLReader::IN_PLACE, &lines.inPlace},
        {DictLLReader::KEPT, &lines.kept},
        {DictLLReader::KEPT_LEXED, &lines.keptLexed},
    };
    std::string path = dir.write("in", bytes);
    for (const auto &[reader, out] : readers) {
        FILE *f = fopen(path.c_str(), "r");
        EXPECT_NE(f, nullptr);
        // A failed open leaves that reader's vector empty and the loop goes on, so the caller's
        // comparison fails too, without reading from a NULL stream.
        if (f != NULL) {
            *out = DictLLReadAll(f, reader);
            fclose(f);
        }
    }
    return lines;
}

// Lines and what they lex as.
struct LineCase {
    const char *text;
    bool entry;
    // For lines that are no entry, name and value are "" to match what Unmarshal makes of NULL.
    const char *name;
    const char *value;
};
// In "key = x|41|4a|zz" the escapes 41 and 4a become A and J, while |zz is not hexadecimal and
// stays, giving "xAJ|zz". A # inside quotes belongs to the value; outside it starts a comment.
// MixedLines ends each row with a newline and a later test matches rows to lines by index, so a
// row must not hold a line end itself.
const LineCase kLineCases[] = {
    {"key=value", true, "key", "value"},
    {"  key = value", true, "key", "value"},
    {"key = value   # note", true, "key", "value"},
    {"key\t=\tvalue\t", true, "key", "value"},
    {"key =", true, "key", ""},
    {"key = # note", true, "key", ""},
    {"key = \"a b # x\" # note", true, "key", "a b # x"},
    {"key = \"\"", true, "key", ""},
    {"key = \"a b\"trailing", false, "", ""},
    {"key = \"a b", false, "", ""},
    {"key value", false, "", ""},
    {"key = a b", false, "", ""},
    {"= value", false, "", ""},
    {"   \t ", false, "", ""},
    {"# key = value", false, "", ""},
    {"key#x = 1", false, "", ""},
    {"key = x|41|4a|zz", true, "key", "xAJ|zz"},
    {"key = \"|22|0A|23|7C\"", true, "key", "\"\n#|"},
    {"key = |4", true, "key", "|4"},
    // The value goes on past an escape to its class's end.
    {"key = \"a|41 b # c\"", true, "key", "aA b # c"},
    {"key = \"|\"", true, "key", "|"},
    {"key = a|41#c", true, "key", "aA"},
    {"key = \"a|41 b", false, "", ""},
    {"key = \"|41\"x", false, "", ""},
    {"key = a|41 b", false, "", ""},
    {"ethernet0.present = \"TRUE\"", true, "ethernet0.present", "TRUE"},
    {"a:b[1].\xC3\xA9 = v", true, "a:b[1].\xC3\xA9", "v"},
    {"key = val\"ue", true, "key", "val\"ue"},
    {"key = value\"", true, "key", "value\""},
    {"key = a=b", true, "key", "a=b"},
    // The common form name = "value" and lines that look like it up to a quote or escape.
    {"key = \"a b = c\"", true, "key", "a b = c"},
    {"key = \"a|\"", true, "key", "a|"},
    {"key = \"a\"b\"", false, "", ""},
    {"key = \"\"\"", false, "", ""},
    {"key = \"", false, "", ""},
};

}  // namespace

TEST(DictLLTest, UnmarshalEntriesAndNonEntries)
{
    for (const LineCase &c : kLineCases) {
        SCOPED_TRACE(c.text);
        Parsed p = Unmarshal(c.text);
        // The line comes back whole, with its blanks, quotes and comment, whether or not it is an
        // entry.
        EXPECT_EQ(p.line, c.text);
        EXPECT_EQ(p.entry, c.entry);
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.value, c.value);
    }
}

TEST(DictLLTest, ZeroByteInsideALineIsNeverAnEntry)
{
    // The lengths are given explicitly because building a string from the literal alone would stop
    // at the zero byte. The zero stands in turn in a bare value, inside quotes and in the name.
    for (std::string text : {std::string("a = b\0junk", 10), std::string("a = \"b\0\"", 8),
                             std::string("a\0 = b", 6)}) {
        char *line, *name, *value;
        DictLL_UnmarshalLine(text.data(), text.size(), &line, &name, &value);
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(value, nullptr);
        // memcmp looks past the zero byte, where a C string comparison would stop and miss lost
        // bytes.
        EXPECT_EQ(memcmp(line, text.data(), text.size()), 0);
        free(line);
    }
}

TEST(DictLLTest, UnmarshalWalksABufferLineByLine)
{
    // The last line has no newline, so the walk must also end correctly at the bare end of the
    // buffer.
    std::string text = "a = 1\n# two\nb = \"2\"";
    const char *p = text.data();
    const char *end = p + text.size();
    std::vector<std::string> lines;
    while (p != NULL && p < end) {
        char *line, *name, *value;
        // Each call gets only the bytes that are left and returns the start of the next line,
        // which after the last line equals end.
        p = DictLL_UnmarshalLine(p, end - p, &line, &name, &value);
        lines.push_back(std::string(line) + "|" + (name ? name : "-") + "|" +
                        (value ? value : "-"));
        free(line);
        free(name);
        free(value);
    }
    EXPECT_EQ(p, end);
    EXPECT_EQ(lines, (std::vector<std::string>{"a = 1|a|1", "# two|-|-", "b = \"2\"|b|2"}));

    // The pointers start out non-NULL so that the checks below show that a call on an empty buffer
    // clears all three.
    char *line = (char *)"x", *name = (char *)"x", *value = (char *)"x";
    EXPECT_EQ(DictLL_UnmarshalLine(text.data(), 0, &line, &name, &value), nullptr);
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(value, nullptr);
}

TEST(DictLLTest, MarshalEscapesAndRoundTrips)
{
    // Each escape is a bar and two uppercase hexadecimal digits: the quote is 0x22, the newline
    // 0x0A, the # 0x23 and the bar itself 0x7C.
    EXPECT_EQ(Marshal("k", "\"\n#|"), "k = \"|22|0A|23|7C\"\n");
    EXPECT_EQ(Marshal("k", ""), "k = \"\"\n");
    EXPECT_EQ(Marshal("k", NULL), "k = \"\"\n");
    // A tab is the control character that stays as it is; 0x7F and 0x01 are escaped.
    EXPECT_EQ(Marshal("k", "a\tb \x7F\x01"), "k = \"a\tb |7F|01\"\n");
    // Without a name the value is written as the line itself, neither quoted nor escaped, which is
    // how comments are written.
    EXPECT_EQ(Marshal(NULL, "# a comment"), "# a comment\n");

    std::string every;
    // Starts at 1 because the value is passed as a C string, which a zero byte would end.
    for (int b = 1; b < 256; b++) {
        every += (char)b;
    }
    std::string line = Marshal("all", every.c_str());
    // Cuts off the newline that marshalling adds, so that only the line itself is lexed.
    Parsed p = Unmarshal(line.substr(0, line.size() - 1));
    EXPECT_TRUE(p.entry);
    EXPECT_EQ(p.value, every);
}

TEST(DictLLTest, MarshalEscapesAByteWhereverItStands)
{
    // Values are looked at a word at a time: a byte to escape is found in each place of a short
    // word, a whole one and the last one that overlaps the one before, and bytes beside the
    // escaped ones (a tab, a high byte, a byte just past each escaped one) stay as they are.
    struct Byte {
        char byte;
        const char *written;
    };
    // The plain bytes are neighbours of the escaped ones: ! and $ stand beside the quote and #, {
    // and } beside the bar, ~ and 0x80 beside 0x7F, and the space just after 0x1F. A range test
    // that is off by one fails here.
    const Byte kBytes[] = {
        {'"', "|22"},     {'#', "|23"},  {'|', "|7C"}, {'\x7F', "|7F"}, {'\x01', "|01"},
        {'\x1F', "|1F"},  {'\n', "|0A"}, {'\t', "\t"}, {'$', "$"},      {' ', " "},
        {'!', "!"},       {'{', "{"},    {'}', "}"},   {'~', "~"},      {'\x80', "\x80"},
        {'\xFF', "\xFF"}, {'\x20', " "},
    };
    for (const Byte &b : kBytes) {
        // With words of eight bytes, lengths up to 19 cover less than a word, one or two whole
        // words, and two words with up to three bytes over.
        for (size_t len = 1; len <= 19; len++) {
            for (size_t at = 0; at < len; at++) {
                std::string value(len, 'v');
                value[at] = b.byte;
                // For '#' at place 1 of 3 this is "v|23v": the bytes on either side must not move
                // or change.
                std::string written =
                    std::string(at, 'v') + b.written + std::string(len - at - 1, 'v');
                ASSERT_EQ(Marshal("k", value.c_str()), "k = \"" + written + "\"\n")
                    << "byte " << (int)(unsigned char)b.byte << " at " << at << " of " << len;
            }
        }
    }
}

TEST(DictLLTest, MarshalAppendsEachLineWholeAsTheBufferGrows)
{
    // Lines of every length around the buffer's first allocation and its doublings, plain and
    // escaped, follow one another byte for byte.
    DynBuf buf;
    DynBuf_Init(&buf);
    std::string expected;
    for (int i = 0; i < 300; i++) {
        std::string name = "key" + std::to_string(i);
        // The length runs through 0 to 96 and, 97 being prime, takes each of these values once in
        // any 97 lines in a row. For i = 5 it is 35 bytes of 'f'.
        std::string value(i * 7 % 97, (char)('a' + i % 26));
        std::string written = value;
        if (i % 5 == 0) {
            value += "#";
            written += "|23";
        }
        ASSERT_TRUE(DictLL_MarshalLine(&buf, name.c_str(), value.c_str()));
        expected += name + " = \"" + written + "\"\n";
        // Checking the size after each line stops the test at the first line that goes wrong; the
        // bytes are compared once at the end.
        ASSERT_EQ(expected.size(), buf.size);
    }
    EXPECT_EQ(expected, std::string(buf.data, buf.size));
    DynBuf_Destroy(&buf);
}

TEST(DictLLTest, ReadLineEndsLinesAtLfCrLfAndLoneCr)
{
    TempDir dir;
    // CR LF must count as one end: taken as two, it would give an empty line between a and b. The
    // one empty line expected comes from the two LFs in a row, and "# end" counts although nothing
    // ends it.
    FILE *f = StreamOf(dir, "a = 1\r\nb = 2\rc = 3\n\n# end");
    std::vector<std::string> seen;
    char *line, *name, *value;
    int status;
    while ((status = DictLL_ReadLine(f, &line, &name, &value)) == 2) {
        seen.push_back(std::string(line) + "|" + (name ? name : "-"));
        free(line);
        free(name);
        free(value);
    }
    // The loop also stops on an error, so the status is checked to be the end of the stream, where
    // line is NULL and needs no free.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"a = 1|a", "b = 2|b", "c = 3|c", "|-", "# end|-"}));
    fclose(f);
}

TEST(DictLLTest, ReadLineKeepsLongLinesAndZeroBytes)
{
    TempDir dir;
    // One mebibyte in a single line, so that a reader has to grow its line buffer many times or
    // hold very large blocks.
    std::string longValue(1 << 20, 'v');
    std::string junk("x\0y = 1", 7);
    FILE *f = StreamOf(dir, "k = " + longValue + "\n" + junk + "\n");
    char *line, *name, *value;
    size_t len;
    ASSERT_EQ(DictLL_ReadLineEx(f, &line, &len, &name, &value), 2);
    // The 4 is the length of "k = "; the newline is not counted.
    EXPECT_EQ(len, longValue.size() + 4);
    EXPECT_EQ(std::string(value), longValue);
    free(line);
    free(name);
    free(value);
    ASSERT_EQ(DictLL_ReadLineEx(f, &line, &len, &name, &value), 2);
    // Only the separate length shows that the bytes after the zero were kept, since line read as a
    // C string is just "x".
    EXPECT_EQ(std::string(line, len), junk);
    EXPECT_EQ(name, nullptr);
    free(line);
    fclose(f);
}

TEST(DictLLTest, ReadLineReportsReadErrors)
{
    TempDir dir;
    FILE *f = fopen(dir.path().c_str(), "r");  // reading a directory fails with EISDIR
    ASSERT_NE(f, nullptr);
    char *line, *name, *value;
    // Cleared first, so that the EISDIR checked below can only come from this read.
    errno = 0;
    EXPECT_EQ(DictLL_ReadLine(f, &line, &name, &value), 0);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(line, nullptr);
    fclose(f);

    f = fopen(dir.path().c_str(), "r");
    ASSERT_NE(f, nullptr);
    DictLLLine kept;
    DictLL_InitLine(&kept);
    errno = 0;
    EXPECT_EQ(DictLL_ReadLineInPlace(f, &kept), 0);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(kept.name, nullptr);
    // The line and the kept lines below are released after a failed read just as after a good one.
    DictLL_FreeLine(&kept);
    fclose(f);

    f = fopen(dir.path().c_str(), "r");
    ASSERT_NE(f, nullptr);
    DictLLKeptLines keptLines;
    DictLL_InitKeptLines(&keptLines, 0);
    char *keptLine;
    size_t length;
    Bool high;
    errno = 0;
    EXPECT_EQ(DictLL_ReadKeptLine(f, &keptLines, &keptLine, &length, &high), 0);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(keptLine, nullptr);
    DictLL_FreeBlocks(DictLL_TakeKeptLines(&keptLines));
    fclose(f);
}

// A stream that gives the bytes before failAt of text and then fails with EIO.
struct FailingSource {
    std::string text;
    // Must not be greater than the text's size, because the read callback copies up to this place
    // without looking at the size.
    size_t failAt;
    // The position moves with each read, so a source serves one stream only.
    size_t at = 0;
};

// The stream holds the pointer and not a copy, so the source must outlive it.
FILE *FailingStream(FailingSource *source)
{
    // Zeroed so that the callbacks not set here are NULL; closing the stream then does nothing to
    // the source.
    cookie_io_functions_t io = {};
    io.read = [](void *cookie, char *buf, size_t size) -> ssize_t {
        FailingSource *s = (FailingSource *)cookie;
        if (s->at == s->failAt) {
            errno = EIO;
            return -1;
        }
        // The remaining bytes are handed out before the failure. The count cannot be 0 here for a
        // nonzero size, which matters because a read of 0 would mean the end of the stream, not an
        // error.
        size_t n = std::min(size, s->failAt - s->at);
        memcpy(buf, s->text.data() + s->at, n);
        s->at += n;
        return (ssize_t)n;
    };
    return fopencookie(source, "r", io);
}

TEST(DictLLTest, ReadLinesBeforeAReadErrorAsReadLineDoes)
{
    // Both readers give the lines that ended before the error, then 0 with its errno: a line
    // the error cuts short is lost, one ended by a CR is whole.
    struct Case {
        const char *text;
        // Each line of the first text is 6 bytes long: 15 cuts "c = 3" after three bytes, and 12
        // falls exactly between two lines. In the third text 6 falls between the CR and its LF.
        size_t failAt;
        std::vector<std::string> lines;
    } cases[] = {
        {"a = 1\nb = 2\nc = 3\n", 15, {"2 a=1", "2 b=2", "0"}},
        {"a = 1\nb = 2\nc = 3\n", 12, {"2 a=1", "2 b=2", "0"}},
        {"a = 1\r\nb = 2\n", 6, {"2 a=1", "0"}},
        {"a = 1\n", 0, {"0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text, c.failAt));
        for (DictLLReader reader : kDictLLReaders) {
            // A fresh source for each reader, as the one before has been read up to its failure.
            FailingSource source{c.text, c.failAt};
            FILE *f = FailingStream(&source);
            ASSERT_NE(f, nullptr);
            errno = 0;
            EXPECT_EQ(DictLLReadAll(f, reader), c.lines) << "reader " << (int)reader;
            EXPECT_EQ(errno, EIO);
            fclose(f);
        }
    }
}

// Every line of the table, and lines with a zero byte, a CR end and a long escaped value.
std::string MixedLines()
{
    // The table's rows come first and in order, one to a line. Five lines follow, of which cr,
    // long and last are entries, and the last has no line end.
    std::string text;
    for (const LineCase &c : kLineCases) {
        text += std::string(c.text) + "\n";
    }
    std::string longValue(100000, 'v');
    return text + std::string("a = b\0junk\n", 11) + "cr = \"x y\"\r\nlong = \"" + longValue +
           "|7C\"\n\nlast = 1";
}

TEST(DictLLTest, ReadKeptLineGivesWhatReadLineExGives)
{
    // The same lines with their lengths, names and values, each line still whole where it was
    // read once the last is read, and a byte above 0x7F told for the lines that hold one; a
    // value unescaped to a zero byte ends there.
    std::string text = MixedLines() + "\nhigh = \"\xC3\xA9\"\n\x80\nescaped = |C3|A9\nzero = \"a|00b\"\n";
    TempDir dir;
    FILE *byCopy = StreamOf(dir, text);
    FILE *byKept = fopen(dir.file("in").c_str(), "r");
    ASSERT_NE(byKept, nullptr);
    DictLLKeptLines kept;
    DictLL_InitKeptLines(&kept, 0);
    // Pointers into the kept blocks beside copies of the expected bytes, for the second check once
    // reading is over.
    std::vector<std::pair<const char *, std::string>> given;
    for (;;) {
        char *line, *name, *value, *keptLine;
        size_t length, keptLength = 0;
        // Starts as TRUE so that a reader that fails to set it is caught by the first line of
        // plain ASCII.
        Bool high = TRUE;
        int status = DictLL_ReadLineEx(byCopy, &line, &length, &name, &value);
        ASSERT_EQ(DictLL_ReadKeptLine(byKept, &kept, &keptLine, &keptLength, &high), status);
        if (status != 2) {
            EXPECT_EQ(keptLine, nullptr);
            break;
        }
        SCOPED_TRACE(line);
        std::string whole(line, length);
        ASSERT_EQ(std::string(keptLine, keptLength), whole);
        EXPECT_EQ(keptLine[keptLength], '\0');
        EXPECT_EQ(high, std::any_of(whole.begin(), whole.end(), [](char c) { return c & 0x80; }));
        DictLLEntry entry;
        // Lexes the kept line in place, whereas name and value are the copying reader's own
        // strings to compare with.
        ASSERT_EQ(DictLL_LexLine(keptLine, keptLength, &entry), name != NULL);
        if (name != NULL) {
            EXPECT_STREQ(entry.name, name);
            EXPECT_STREQ(entry.value, value);
            EXPECT_EQ(entry.nameLen, strlen(name));
            // For "a|00b" both lengths are 1: the unescaped zero byte ends the value, and valueLen
            // must not count the b behind it.
            EXPECT_EQ(entry.valueLen, strlen(value));
        }
        // Lexing may write into the line, so it is mended, also when it was no entry, before its
        // bytes are compared with the copy again.
        DictLL_MendLine(&entry);
        EXPECT_EQ(std::string(keptLine, keptLength), whole);
        given.emplace_back(keptLine, whole);
        free(line);
        free(name);
        free(value);
    }
    // Later reads must neither move nor overwrite earlier lines, so the blocks may be released
    // only after this loop.
    for (const auto &[keptLine, whole] : given) {
        ASSERT_EQ(std::string(keptLine, whole.size()), whole);
    }
    DictLL_FreeBlocks(DictLL_TakeKeptLines(&kept));
    fclose(byCopy);
    fclose(byKept);
}

TEST(DictLLTest, KeptLinesAreTheSameWhateverTheSizeHinted)
{
    // A hint is only a hint: a stream longer or shorter than it gives the same lines.
    std::string text = MixedLines();
    TempDir dir;
    FILE *byCopy = StreamOf(dir, text);
    std::vector<std::string> want = DictLLReadAll(byCopy, DictLLReader::BY_COPY);
    fclose(byCopy);
    // The hints lie far below, just below, at, just above and far above the true size, where an
    // error of one byte in sizing a block would show.
    for (size_t hint : {(size_t)1, text.size() / 3, text.size() - 1, text.size(), text.size() + 1,
                        text.size() * 10}) {
        SCOPED_TRACE(hint);
        FILE *f = fopen(dir.file("in").c_str(), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(DictLLReadAll(f, DictLLReader::KEPT, hint), want);
        fclose(f);
        f = fopen(dir.file("in").c_str(), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(DictLLReadAll(f, DictLLReader::KEPT_LEXED, hint), want);
        fclose(f);
    }
}

TEST(DictLLTest, ReadLineInPlaceGivesWhatReadLineGives)
{
    std::string text = MixedLines();
    TempDir dir;
    FILE *byCopy = StreamOf(dir, text);
    FILE *inPlace = fopen(dir.file("in").c_str(), "r");
    ASSERT_NE(inPlace, nullptr);
    DictLLLine kept;
    DictLL_InitLine(&kept);
    size_t lines = 0, entries = 0;
    for (;;) {
        char *line, *name, *value;
        int status = DictLL_ReadLine(byCopy, &line, &name, &value);
        ASSERT_EQ(DictLL_ReadLineInPlace(inPlace, &kept), status);
        if (status != 2) {
            // At the end the name and value of the line before must not be left in the reused
            // structure.
            EXPECT_EQ(kept.name, nullptr);
            EXPECT_EQ(kept.value, nullptr);
            break;
        }
        SCOPED_TRACE(line);
        ASSERT_EQ(kept.name == NULL, name == NULL);
        ASSERT_EQ(kept.value == NULL, value == NULL);
        if (name != NULL) {
            EXPECT_STREQ(kept.name, name);
            EXPECT_STREQ(kept.value, value);
            entries++;
        }
        // While the count is below the table's size it is also the row's index, so both readers
        // are held to the table and not only to each other.
        if (lines < std::size(kLineCases)) {
            const LineCase &c = kLineCases[lines];
            EXPECT_EQ(name != NULL, c.entry);
            EXPECT_STREQ(c.entry ? kept.value : "", c.value);
        }
        lines++;
        free(line);
        free(name);
        free(value);
    }
    // The five are the lines MixedLines adds: the one with a zero byte, cr, long, the empty one
    // and last.
    EXPECT_EQ(lines, std::size(kLineCases) + 5);
    EXPECT_EQ(entries, (size_t)std::count_if(std::begin(kLineCases), std::end(kLineCases),
                                             [](const LineCase &c) { return c.entry; }) +
                           3);
    DictLL_FreeLine(&kept);
    DictLL_FreeLine(&kept);  // a freed line may be freed again
    fclose(byCopy);
    fclose(inPlace);
}

TEST(DictLLTest, ReadLineInPlaceAndKeptLinesGiveLinesAcrossTheirReadsAhead)
{
    // Tens of thousands of bytes of CR LF lines after a first line of each length up to theirs:
    // one of them puts a CR LF astride the first block read ahead's end, and lines are cut at
    // the end of every block.
    std::string lines;
    for (int i = 0; i < 4000; i++) {
        // Each of these lines is 14 bytes with its CR LF, since both numbers have one digit: 56000
        // bytes in all.
        lines += "key" + std::to_string(i % 10) + " = \"v " + std::to_string(i % 7) + "\"\r\n";
    }
    // First lines of 0 to 13 bytes shift the rest through each place within a 14-byte line, so a
    // block end that falls among them meets the CR LF at one of the shifts.
    for (size_t first = 0; first < 14; first++) {
        SCOPED_TRACE(first);
        std::string text = std::string(first, '#') + "\n" + lines + "last = 1";
        EachReadersLines lines = ReadEachWay(text);
        const std::vector<std::string> &want = lines.copied;
        EXPECT_EQ(lines.inPlace, want);
        EXPECT_EQ(lines.kept, want);
        EXPECT_EQ(lines.keptLexed, want);
        // The three besides the 4000 are the first line, "last = 1" and the closing status 1.
        ASSERT_EQ(want.size(), 4000 + 3u);
        // Index 0 is the first line, so this one was made with i = 3999, where 3999 % 10 is 9 and
        // 3999 % 7 is 2.
        EXPECT_EQ(want[4000], "2 key9=v 2");
        EXPECT_EQ(want[4001], "2 last=1");
    }
}

TEST(DictLLTest, LineReadersFindEachEndWhereverItFalls)
{
    // Names and values of every length up to past two blocks of sixteen bytes, so that each
    // byte that ends one falls at every place of a block, read in place, kept and by copy.
    struct Form {
        std::string_view before, between, after;  // around the name and the value
        bool entry;
        // For the form ending in |22x" # this is a quote and x: the escape is undone, the next
        // quote closes the value and the rest is a comment.
        std::string_view valueTail;  // what the value's own bytes are followed by when lexed
    };
    // Forms with a zero byte carry an explicit length, which a plain literal would cut short. The
    // form ending in a CR joins the newline added below into one CR LF, so its CR is no part of
    // the line.
    const Form kForms[] = {
        {"", " = \"", "\"", true, ""},
        {"\t", "\t=\t", "", true, ""},
        {"", "= ", " # c", true, ""},
        {"", "=", "\t", true, ""},
        {"", "=", "#", true, ""},
        {"", "=", "|41", true, "A"},
        {"", " = \"", "|22x\" #", true, "\"x"},
        {"", "#=", "", false, ""},
        {"", " = \"", "", false, ""},
        {"", " = \"", "\" x", false, ""},
        {"", "=", std::string_view("\0x", 2), false, ""},
        // The common quoted form and its near misses, each end of a line falling on both sides
        // of the first 64 bytes.
        {"", " = \"", "\" ", true, ""},
        {"", " = \"", "\"\r", true, ""},
        {"", " = \"", "\"\"", false, ""},
        {"", " = \"", "|", false, ""},
        {"", " = \"", "\t\"", true, "\t"},
        {"", " = \"", "\x01\"", true, "\x01"},
        {"", " = \"", std::string_view("\0\"", 2), false, ""},
        {"", " = \"", "\xC3\xA9\"", true, "\xC3\xA9"},
        {"", "  = \"", "\"", true, ""},
        {"", "=\"", "\"", true, ""},
        {" ", " = \"", "\"", true, ""},
    };
    std::string text;
    std::vector<std::string> want;
    // Names start at one byte because a line without a name is no entry; values start at none. 34
    // is two blocks of sixteen and two bytes more.
    for (size_t n = 1; n <= 34; n++) {
        for (size_t v = 0; v <= 34; v++) {
            for (const Form &f : kForms) {
                std::string name(n, 'k'), value(v, 'v');
                text += std::string(f.before) + name + std::string(f.between) + value +
                        std::string(f.after) + "\n";
                want.push_back(f.entry ? "2 " + name + "=" + value + std::string(f.valueTail)
                                       : "2");
            }
        }
    }
    want.push_back("1");
    EachReadersLines lines = ReadEachWay(text);
    const std::vector<std::string> &copied = lines.copied;
    const std::vector<std::string> &read = lines.inPlace;
    const std::vector<std::string> &kept = lines.kept;
    const std::vector<std::string> &keptLexed = lines.keptLexed;
    // The sizes are asserted first so that the loop below cannot index past a shorter result.
    ASSERT_EQ(read.size(), want.size());
    ASSERT_EQ(copied.size(), want.size());
    ASSERT_EQ(kept.size(), want.size());
    ASSERT_EQ(keptLexed.size(), want.size());
    // Comparing one line at a time names the first that differs instead of printing tens of
    // thousands.
    for (size_t i = 0; i < want.size(); i++) {
        ASSERT_EQ(read[i], want[i]) << "line " << i;
        ASSERT_EQ(copied[i], want[i]) << "line " << i;
        ASSERT_EQ(kept[i], want[i]) << "line " << i;
        ASSERT_EQ(keptLexed[i], want[i]) << "line " << i;
    }
}

TEST(DictLLTest, WriteLineWritesTheMarshalledLine)
{
    TempDir dir;
    std::string path = dir.file("out");
    FILE *f = fopen(path.c_str(), "w");
    EXPECT_TRUE(DictLL_WriteLine(f, "name", "a\"b"));
    EXPECT_TRUE(DictLL_WriteLine(f, NULL, "# c"));
    fclose(f);
    EXPECT_EQ(ombrix::test::ReadFile(path), "name = \"a|22b\"\n# c\n");

    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Without a buffer the write reaches the full device inside DictLL_WriteLine; with one, the
    // failure might not show until fclose.
    setvbuf(full, NULL, _IONBF, 0);
    EXPECT_FALSE(DictLL_WriteLine(full, "name", "value"));
    fclose(full);
}

TEST(DictLLTest, ReadUTF8BOM)
{
    TempDir dir;
    struct Case {
        std::string bytes;
        bool bom;
        // Where the stream must stand afterwards: past the three bytes of a mark, or back at the
        // start, even when two of the three bytes matched.
        long offset;
    } cases[] = {
        {"\xEF\xBB\xBF"
         "a = 1\n",
         true, 3},
        {"a = 1\n", false, 0},
        {"\xEF\xBB", false, 0},
        {"", false, 0},
        {"\xEF\xBB\xBE", false, 0},
    };
    for (const Case &c : cases) {
        FILE *f = StreamOf(dir, c.bytes);
        EXPECT_EQ(DictLL_ReadUTF8BOM(f), c.bom);
        EXPECT_EQ(ftell(f), c.offset);
        // A file shorter than the mark is not a read error.
        EXPECT_FALSE(ferror(f));
        fclose(f);
    }
    EXPECT_FALSE(DictLL_ReadUTF8BOM(stdin));
}
