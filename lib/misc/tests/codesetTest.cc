/*
 * Checks character set conversion by sending input through two back ends, the converter library
 * used by the CodeSet_ functions and the fallback in the CodeSetOld_ functions. Results are
 * compared with fixed bytes, with the output of uconv, iconv and Python, or between the back ends.
 * Small wrappers turn a returned buffer into a Converted value, so that most checks come down to a
 * success flag and a string. The fixture calls CodeSet_Init before each of its tests; tests of the
 * fallback alone do without it. The last test switches back ends in a child process, because the
 * switch cannot be undone.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <string>

#include "codeset.h"
#include "codesetOld.h"
#include "testSupport.h"

namespace {

using namespace std::string_literals;
using ombrix::test::RunInChild;
using ombrix::test::TempDir;

// From Take, bytes is empty whenever ok is false. From Peer it holds whatever the program wrote,
// even if the program failed, so look at ok before comparing bytes.
struct Converted {
    bool ok;
    std::string bytes;
};

// Takes a returned buffer: checks the four terminating zero bytes and frees it.
Converted Take(Bool ok, char *buf, size_t size, size_t zeros = 4)
{
    // After a failed conversion buf is neither read nor freed, so callers may pass a pointer that
    // was never set.
    if (!ok) {
        return {false, ""};
    }
    // Reads past size on purpose: the buffer must hold at least size + zeros bytes. Four zero
    // bytes end a string in any of the UTF forms, including UTF-32.
    EXPECT_EQ(std::string(buf + size, zeros), std::string(zeros, '\0')) << "terminator";
    // The explicit length keeps zero bytes inside the text, which UTF-16 and UTF-32 output is full
    // of. The buffer belongs to the caller, hence the free once it is copied.
    std::string bytes(buf, size);
    free(buf);
    return {true, bytes};
}

// Runs the converter back end. Input goes in as pointer and size, so embedded zero bytes are
// converted too and do not end the text.
Converted Generic(const std::string &in, const char *from, const char *to, unsigned mode)
{
    char *buf = NULL;
    size_t size = 0;
    Bool ok = CodeSet_GenericToGeneric(from, in.data(), in.size(), to, mode, &buf, &size);
    return Take(ok, buf, size);
}

// Takes the same arguments as Generic but calls the fallback directly, whichever back end the
// process has chosen. Tests can therefore put the two results side by side.
Converted OldGeneric(const std::string &in, const char *from, const char *to, unsigned mode)
{
    char *buf = NULL;
    size_t size = 0;
    Bool ok = CodeSetOld_GenericToGeneric(from, in.data(), in.size(), to, mode, &buf, &size);
    return Take(ok, buf, size);
}

// Runs a converter program on the input; ok when it exits with status 0.
Converted Peer(const std::string &command, const std::string &input)
{
    TempDir dir;
    std::string path = dir.write("in", input);
    std::string out;
    // The input goes through a file, not the command line, so zero bytes and malformed sequences
    // reach the program unchanged. Error text is dropped to keep it out of the compared output.
    int status = ombrix::test::RunCommand(command + " < '" + path + "' 2>/dev/null", &out);
    EXPECT_NE(status, -1) << command;
    // RunCommand gives a wait status, or -1 on failure. Death by a signal also counts as not ok.
    return {status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0, out};
}

// The s suffix makes the first literal a std::string, without which + would try to add two
// pointers. The names end up inside single quotes in a shell command, so they must not contain
// one.
std::string Uconv(const char *from, const char *to, const char *callback)
{
    return "uconv -f '"s + from + "' -t '" + to + "' --callback " + callback;
}

std::string Iconv(const char *from, const char *to, bool skip = false)
{
    return "iconv -f '"s + from + "' -t '" + to + "'" + (skip ? " -c" : "");
}

class CodeSetTest : public testing::Test {
protected:
    // A failed assertion here makes gtest skip the test body, so no fixture test runs on a
    // converter that did not start.
    void SetUp() override { ASSERT_TRUE(CodeSet_Init(NULL)); }
};

struct PeerCase {
    const char *name;       // our name
    const char *iconvName;  // the same encoding for iconv
    const char *text;       // UTF-8 text that the encoding can represent
};

// Each text must be fully representable in its encoding, since the test converts strictly. The
// UTF-16 and UTF-32 rows add U+1F600, which lies above U+FFFF and so needs a surrogate pair in
// UTF-16. The iconv name is separate because the two sides may use different names, as with
// KS_C_5601-1987 and CP949.
const PeerCase kPeerCases[] = {
    {"windows-1252", "WINDOWS-1252", "Gr\u00fc\u00dfe, caf\u00e9 \u2013 10 \u20ac"},
    {"ISO-8859-1", "ISO-8859-1", "Gr\u00fc\u00dfe aus K\u00f6ln \u00bd"},
    {"ISO-8859-2", "ISO-8859-2", "Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144"},
    {"ISO-8859-5", "ISO-8859-5", "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440"},
    {"ISO-8859-7", "ISO-8859-7", "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1"},
    {"ISO-8859-15", "ISO-8859-15", "\u0152uvre \u00e0 5 \u20ac"},
    {"windows-1251", "WINDOWS-1251",
     "\u0414\u043e\u0431\u0440\u044b\u0439 \u0434\u0435\u043d\u044c"},
    {"Shift_JIS", "SHIFT_JIS", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"},
    {"GBK", "GBK", "\u4e2d\u6587\u6587\u672c\u6d4b\u8bd5"},
    {"Big5", "BIG5", "\u7e41\u9ad4\u4e2d\u6587\u6e2c\u8a66"},
    {"KS_C_5601-1987", "CP949", "\ud55c\uad6d\uc5b4 \ud14d\uc2a4\ud2b8"},
    {"UTF-16LE", "UTF-16LE", "A\u20ac\U0001F600\u00fc"},
    {"UTF-16BE", "UTF-16BE", "A\u20ac\U0001F600\u00fc"},
    {"UTF-32LE", "UTF-32LE", "A\u20ac\U0001F600\u00fc"},
    {"UTF-32BE", "UTF-32BE", "A\u20ac\U0001F600\u00fc"},
};

TEST_F(CodeSetTest, EncodesAndDecodesLikeTheConverterPrograms)
{
    for (const PeerCase &c : kPeerCases) {
        SCOPED_TRACE(c.name);
        Converted encoded = Generic(c.text, "UTF-8", c.name, CODESET_MODE_STRICT);
        ASSERT_TRUE(encoded.ok);
        Converted byIconv = Peer(Iconv("UTF-8", c.iconvName), c.text);
        Converted byUconv = Peer(Uconv("UTF-8", c.name, "stop"), c.text);
        // Without this check a peer program that is missing or lacks the encoding would show up as
        // a confusing byte difference. Being an ASSERT, it also ends the test, so later rows do
        // not run.
        ASSERT_TRUE(byIconv.ok && byUconv.ok);
        EXPECT_EQ(encoded.bytes, byIconv.bytes);
        EXPECT_EQ(encoded.bytes, byUconv.bytes);

        // Converts our own output back. Together with the peer comparison above, this covers both
        // directions from one text.
        Converted decoded = Generic(encoded.bytes, c.name, "UTF-8", CODESET_MODE_STRICT);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.bytes, c.text);
        EXPECT_TRUE(CodeSet_Validate(encoded.bytes.data(), encoded.bytes.size(), c.name));
    }
}

// The input is a std::string, unlike the text in PeerCase, because some rows contain zero bytes
// that would cut a C string short.
struct ModeCase {
    const char *from;
    const char *to;
    std::string input;
    bool iconvSkips;  // iconv -c drops the same sequences
};

// Some literals are split because a hex escape takes in all hex digits that follow: "\xffb" would
// be read as one oversized escape, not as a byte and the letter b. Rows with zero bytes need the s
// suffix to keep their full length. In the UTF-32LE row the bad unit is 0x110000, one above the
// highest code point.
const ModeCase kModeCases[] = {
    // Characters the target cannot represent.
    {"UTF-8", "ISO-8859-1", "a\u20acb\u6f22c", true},
    {"UTF-8", "windows-1252", "x\u0141y\u4e2d", true},
    {"UTF-8", "Shift_JIS", "\u65e5\u20ac\u672c", true},
    {"UTF-8", "US-ASCII", "caf\u00e9 \U0001F600!", true},
    // Input that does not decode.
    {"UTF-8", "UTF-16LE",
     "a\xff"
     "b\xe2\x82",
     false},
    {"UTF-8", "UTF-8", "\xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80", false},
    {"UTF-16LE", "UTF-8",
     "A\0\x00\xd8"
     "B\0"s,
     false},
    {"windows-1253", "UTF-8", "ok\xaa\xff", false},
    {"UTF-32LE", "UTF-8", "A\0\0\0\0\0\x11\0"s, false},
    {"Shift_JIS", "UTF-8",
     "a\x81\x20"
     "b\xa0",
     false},
};

TEST_F(CodeSetTest, ModesMatchTheConverterPrograms)
{
    const struct {
        unsigned mode;
        const char *callback;
    } modes[] = {{CODESET_MODE_STRICT, "stop"},
                 {CODESET_MODE_SUBSTITUTE, "substitute"},
                 {CODESET_MODE_SKIP, "skip"}};
    for (const ModeCase &c : kModeCases) {
        for (const auto &m : modes) {
            SCOPED_TRACE(std::string(c.from) + " -> " + c.to + " " + m.callback);
            Converted ours = Generic(c.input, c.from, c.to, m.mode);
            Converted peer = Peer(Uconv(c.from, c.to, m.callback), c.input);
            EXPECT_EQ(ours.ok, peer.ok);
            // In strict mode only the verdict is compared. Take returns no bytes for a failure,
            // whereas uconv may have written the part before the error.
            if (m.mode != CODESET_MODE_STRICT) {
                EXPECT_EQ(ours.bytes, peer.bytes);
            }
            if (m.mode == CODESET_MODE_STRICT) {
                // Guards the table itself: a row that converts cleanly would make the substitute
                // and skip comparisons meaningless.
                EXPECT_FALSE(ours.ok) << "every case holds something that cannot convert";
            }
            // iconv is a second opinion for skipping only, and only on rows marked for it. Its
            // exit status is not looked at, just the bytes.
            if (m.mode == CODESET_MODE_SKIP && c.iconvSkips) {
                Converted skipped = Peer(Iconv(c.from, c.to, true), c.input);
                EXPECT_EQ(ours.bytes, skipped.bytes);
            }
        }
    }
}

TEST_F(CodeSetTest, EmptyInputGivesEmptyTerminatedResult)
{
    for (const char *in : {"", (const char *)NULL}) {
        char *buf = NULL;
        // Starts at a value that cannot be right, so the check below proves that the call stored a
        // size of 0.
        size_t size = 99;
        ASSERT_TRUE(CodeSet_GenericToGeneric("UTF-8", in, 0, "UTF-16LE", 0, &buf, &size));
        EXPECT_EQ(size, 0u);
        // An empty result is still a real buffer with its terminator, which the caller must free.
        EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
        free(buf);
        ASSERT_TRUE(CodeSetOld_GenericToGeneric("UTF-8", in, 0, "UTF-16LE", 0, &buf, &size));
        EXPECT_EQ(size, 0u);
        free(buf);
    }
}

TEST_F(CodeSetTest, UnpairedSurrogateByMode)
{
    const std::string pair = "A\0B\0"s;
    EXPECT_EQ(Generic(pair, "UTF-16LE", "UTF-8", 0).bytes, "AB");
    // Holds U+DC00, a low surrogate with no high one before it, between two letters. The literal
    // is split before the B because B is a hex digit.
    const std::string lone =
        "A\0\x00\xdc"
        "B\0"s;
    EXPECT_FALSE(Generic(lone, "UTF-16LE", "UTF-8", 0).ok);
    // Mode 0 refuses the input, mode 1 puts U+FFFD in place of the surrogate and mode 2 drops it.
    // The letters on both sides must survive.
    EXPECT_EQ(Generic(lone, "UTF-16LE", "UTF-8", 1).bytes, "A\uFFFDB");
    EXPECT_EQ(Generic(lone, "UTF-16LE", "UTF-8", 2).bytes, "AB");
}

TEST_F(CodeSetTest, OutputLargerThanInputGrowsUntilDone)
{
    std::string ascii(100000, 'x');
    // Changes every seventh character, for instance index 7 to 'h', so that a block lost, repeated
    // or shifted while the buffer grows shows up as a mismatch at a known index.
    for (size_t i = 0; i < ascii.size(); i += 7) {
        ascii[i] = 'a' + i % 26;
    }
    char *buf;
    size_t size;
    ASSERT_TRUE(CodeSet_Utf8ToUtf16le(ascii.data(), ascii.size(), &buf, &size));
    ASSERT_EQ(size, 2 * ascii.size());
    for (size_t i = 0; i < ascii.size(); i++) {
        ASSERT_EQ(buf[2 * i], ascii[i]) << i;
        ASSERT_EQ(buf[2 * i + 1], '\0') << i;
    }
    free(buf);

    // Four-byte UTF-8 characters to UTF-32 and back through the doubling loop.
    std::string emoji;
    for (int i = 0; i < 5000; i++) {
        emoji += "\U0001F600a";
    }
    Converted utf32 = Generic(emoji, "UTF-8", "UTF-32BE", 0);
    ASSERT_TRUE(utf32.ok);
    // Each round adds two characters, five bytes in UTF-8 and eight in UTF-32, so 25000 input
    // bytes become 40000.
    EXPECT_EQ(utf32.bytes.size(), 4 * 2 * 5000u);
    EXPECT_EQ(Generic(utf32.bytes, "UTF-32BE", "UTF-8", 0).bytes, emoji);
}

TEST_F(CodeSetTest, DbFormsAppendAndKeepTheBufferOnFailure)
{
    DynBuf db;
    DynBuf_Init(&db);
    // Text already in the buffer shows that the Db forms append and do not overwrite.
    ASSERT_TRUE(DynBuf_Append(&db, "head:", 5));
    ASSERT_TRUE(CodeSet_Utf16leToUtf8Db("h\0i\0", 4, &db));
    EXPECT_EQ(std::string(db.data, db.size), "head:hi");
    EXPECT_FALSE(CodeSet_GenericToGenericDb("UTF-8", "\xff", 1, "UTF-16LE", 0, &db));
    EXPECT_FALSE(CodeSet_GenericToGenericDb("no-such-code", "x", 1, "UTF-8", 0, &db));
    // Two good characters come before the bad byte, so anything already appended for them has to
    // be taken back on failure. The ASCII call below does the same.
    EXPECT_FALSE(CodeSetOld_GenericToGenericDb("UTF-8", "ok\xff", 3, "UTF-16LE", 0, &db));
    EXPECT_FALSE(CodeSetOld_AsciiToUtf8Db("ab\x80", 3, 0, &db));
    EXPECT_EQ(std::string(db.data, db.size), "head:hi");
    DynBuf_Destroy(&db);
}

TEST_F(CodeSetTest, Validate)
{
    const struct {
        std::string bytes;
        const char *code;
        bool valid;
    } cases[] = {
        {"", "UTF-8", true},
        {"plain \u00e9\U0001F600", "UTF-8", true},
        {"\xc0", "UTF-8", false},
        {"ok then \xc0", "UTF-8", false},
        {"\xed\xa0\x80", "UTF-8", false},
        {"\xe2\x82", "UTF-8", false},
        {"A\0"s, "UTF-16LE", true},
        {"A\0\x00\xd8"s, "UTF-16LE", false},
        {"\x93\xfa", "Shift_JIS", true},
        {"\x81\x20", "Shift_JIS", false},
        {"\xff\xfe", "UTF-16", true},  // a byte-order mark alone decodes to nothing
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CodeSet_Validate(c.bytes.data(), c.bytes.size(), c.code), c.valid)
            << c.code << " " << testing::PrintToString(c.bytes);
    }
}

TEST_F(CodeSetTest, CurrentCodeSetCopiesWithoutChecking)
{
    // The checks below rely on this: with UTF-8 as the current code set, converting between it and
    // UTF-8 is a plain copy, and even malformed bytes come through unchanged.
    EXPECT_STREQ(CodeSet_GetCurrentCodeSet(), "UTF-8");
    const utf16_t path[] = {'C', ':', 0};
    EXPECT_EQ(CodeSet_GetAltPathName(path), nullptr);
    const std::string invalid = "a\xff\xc0z";
    char *buf;
    size_t size;
    ASSERT_TRUE(CodeSet_Utf8ToCurrent(invalid.data(), invalid.size(), &buf, &size));
    // Only one zero byte is required after the converter back end's copy, while the fallback's
    // copy below must have all four.
    EXPECT_EQ(Take(true, buf, size, 1).bytes, invalid);
    ASSERT_TRUE(CodeSet_CurrentToUtf8(invalid.data(), invalid.size(), &buf, &size));
    EXPECT_EQ(Take(true, buf, size, 1).bytes, invalid);
    ASSERT_TRUE(CodeSetOld_Utf8ToCurrent(invalid.data(), invalid.size(), &buf, &size));
    EXPECT_EQ(Take(true, buf, size, 4).bytes, invalid);
}

TEST_F(CodeSetTest, UtfShortcutsOfBothBackEnds)
{
    const std::string utf8 = "z\u00e9\u20ac\U0001F600";
    // U+1F600 becomes a pair: less 0x10000 it is 0xF600, whose upper ten bits give 0xD83D and
    // lower ten 0xDE00. Stored low byte first, that is 3d d8 00 de.
    const std::string le = "z\0\xe9\0\xac\x20\x3d\xd8\x00\xde"s;
    std::string be;
    // Swaps the two bytes of each unit to get the big-endian form, so both inputs describe the
    // same text.
    for (size_t i = 0; i < le.size(); i += 2) {
        be += le.substr(i + 1, 1) + le.substr(i, 1);
    }
    char *buf;
    size_t size;
    for (bool old : {false, true}) {
        SCOPED_TRACE(old ? "fallback" : "converter");
        // The function pairs have matching signatures, so one set of checks can run on both back
        // ends. A new shortcut has to exist in both to be added here.
        auto toLe = old ? CodeSetOld_Utf8ToUtf16le : CodeSet_Utf8ToUtf16le;
        auto currentToLe = old ? CodeSetOld_CurrentToUtf16le : CodeSet_CurrentToUtf16le;
        auto fromLe = old ? CodeSetOld_Utf16leToUtf8 : CodeSet_Utf16leToUtf8;
        auto leToCurrent = old ? CodeSetOld_Utf16leToCurrent : CodeSet_Utf16leToCurrent;
        auto beToCurrent = old ? CodeSetOld_Utf16beToCurrent : CodeSet_Utf16beToCurrent;

        ASSERT_TRUE(toLe(utf8.data(), utf8.size(), &buf, &size));
        EXPECT_EQ(Take(true, buf, size).bytes, le);
        ASSERT_TRUE(currentToLe(utf8.data(), utf8.size(), &buf, &size));
        EXPECT_EQ(Take(true, buf, size).bytes, le);
        ASSERT_TRUE(fromLe(le.data(), le.size(), &buf, &size));
        EXPECT_EQ(Take(true, buf, size).bytes, utf8);
        ASSERT_TRUE(leToCurrent(le.data(), le.size(), &buf, &size));
        EXPECT_EQ(Take(true, buf, size).bytes, utf8);
        ASSERT_TRUE(beToCurrent(be.data(), be.size(), &buf, &size));
        EXPECT_EQ(Take(true, buf, size).bytes, utf8);

        // These calls must fail, so no Take follows: after a false result buf is neither read nor
        // freed. Its earlier contents were already freed above.
        EXPECT_FALSE(fromLe("A\0B"s.data(), 3, &buf, &size)) << "odd byte count";
        EXPECT_FALSE(fromLe("\x00\xd8"s.data(), 2, &buf, &size)) << "high surrogate at the end";
        EXPECT_FALSE(toLe("\xc0\x80", 2, &buf, &size)) << "overlong";
        // The bytes decode to 0x100000 + 0x10000 = 0x110000, just past the last code point.
        EXPECT_FALSE(toLe("\xf4\x90\x80\x80", 4, &buf, &size)) << "above U+10FFFF";
    }
}

// With composed set, marks are joined to their letters (form D to C), otherwise they are split off
// (form C to D). The text is passed as a C string as well as a size, so a zero byte inside it
// would end it early.
Converted Normalize(const std::string &in, bool composed)
{
    char *buf = NULL;
    size_t size = 0;
    Bool ok = composed ? CodeSet_Utf8FormDToUtf8FormC(in.c_str(), in.size(), &buf, &size)
                       : CodeSet_Utf8FormCToUtf8FormD(in.c_str(), in.size(), &buf, &size);
    return Take(ok, buf, size);
}

// Builds a shell command that normalises standard input. The Python code sits in single quotes, so
// it may use only double quotes inside. Setting PYTHONIOENCODING keeps the result independent of
// the locale.
std::string PythonNormalize(const char *form)
{
    return "PYTHONIOENCODING=utf-8 python3 -c 'import sys, unicodedata; "
           "sys.stdout.write(unicodedata.normalize(\""s +
           form + "\", sys.stdin.read()))'";
}

TEST_F(CodeSetTest, NormalisationMatchesPython)
{
    EXPECT_EQ(Normalize("e\u0301", true).bytes, "\u00e9");
    EXPECT_EQ(Normalize("\u00e9", false).bytes, "e\u0301");
    // A text must not contain a newline, because the peer output is split at newlines to find each
    // answer.
    const std::string texts[] = {
        "plain ascii",
        "Cafe\u0301 na\u00efve \u00c5ngstr\u00f6m \u212b",
        "\u1100\u1161\u11a8 \ud55c\uae00",    // Hangul jamo and syllables
        "Vi\u1ec7t Nam, \u0041\u0323\u0302",  // stacked marks
        "\u30ac \u30ab\u3099 \ufb01 \u00bd",  // kana voicing, compatibility forms
        "\U0001D15E \u0958",                  // composition exclusions
    };
    // One peer run per form, a text per line.
    std::string lines;
    for (const std::string &text : texts) {
        lines += text + "\n";
    }
    const std::string composed = Peer(PythonNormalize("NFC"), lines).bytes;
    const std::string decomposed = Peer(PythonNormalize("NFD"), lines).bytes;
    size_t c = 0;
    size_t d = 0;
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        size_t cEnd = composed.find('\n', c);
        size_t dEnd = decomposed.find('\n', d);
        // The peer's ok flag is not looked at, so this is where a failed or short run is caught,
        // before npos is used as a length.
        ASSERT_NE(cEnd, std::string::npos);
        ASSERT_NE(dEnd, std::string::npos);
        EXPECT_EQ(Normalize(text, true).bytes, composed.substr(c, cEnd - c));
        EXPECT_EQ(Normalize(text, false).bytes, decomposed.substr(d, dEnd - d));
        c = cEnd + 1;
        d = dEnd + 1;
    }
    EXPECT_FALSE(Normalize("bad \xff", true).ok);

    // The text ends at its NUL or at the given size, whichever comes first.
    DynBuf db;
    DynBuf_Init(&db);
    // Size 3 covers e and the two bytes of U+0301, so xyz is left out and the pair composes to one
    // character.
    ASSERT_TRUE(CodeSet_Utf8Normalize("e\xcc\x81xyz", 3, TRUE, &db));
    EXPECT_EQ(std::string(db.data, db.size), "\u00e9");
    // Emptied by hand so that the next comparison sees only the second result.
    db.size = 0;
    ASSERT_TRUE(CodeSet_Utf8Normalize("ab\0cd", 5, TRUE, &db));
    EXPECT_EQ(std::string(db.data, db.size), "ab");
    DynBuf_Destroy(&db);
}

TEST_F(CodeSetTest, ConverterModeOutOfRangeIsAnInternalError)
{
    char *buf;
    // The call ends the process, so gtest runs it in a child and checks the exit code and the
    // message on stderr. The pattern contains the source file name and has to follow if that
    // changes.
    EXPECT_EXIT(CodeSet_GenericToGeneric("UTF-8", "x", 1, "UTF-16LE", 3, &buf, NULL),
                testing::ExitedWithCode(255), "NOT_IMPLEMENTED .*codeset.cc:[0-9]+");
    // An unknown name is fatal here, whereas CodeSet_GenericToGenericDb returns false for one.
    EXPECT_EXIT(CodeSet_Validate("x", 1, "no-such-code"), testing::ExitedWithCode(255),
                "NOT_IMPLEMENTED .*codeset.cc:[0-9]+");
}

TEST_F(CodeSetTest, EncodingSupport)
{
    EXPECT_TRUE(CodeSet_IsEncodingSupported("Shift_JIS"));
    EXPECT_TRUE(CodeSet_IsEncodingSupported("EUC-JP"));  // the converter library knows it
    EXPECT_FALSE(CodeSet_IsEncodingSupported("no-such-code"));
    EXPECT_TRUE(CodeSetOld_IsEncodingSupported("utf8"));
    EXPECT_FALSE(CodeSetOld_IsEncodingSupported("EUC-JP"));  // not supported by the table
    EXPECT_FALSE(CodeSetOld_IsEncodingSupported("no-such-code"));
}

// The fallback, called directly.
TEST(CodeSetOldTest, GenericConversions)
{
    // The rows pin down the fallback's limits. UTF-16BE is accepted as a source but not as a
    // target, even for a single letter. Equal names copy windows-1252 bytes unchanged, yet UTF-8
    // and UTF-16LE are still checked for validity. Modes 6 and 7 show that flags combine: 7
    // replaces the bad byte like mode 1, and 6 drops it like mode 2.
    const struct {
        const char *from;
        const char *to;
        std::string in;
        unsigned mode;
        bool ok;
        std::string out;
    } cases[] = {
        {"UTF-8", "UTF-16LE", "A\u00e9", 0, true, "A\0\xe9\0"s},
        {"UTF-8", "UTF-16BE", "A", 0, false, ""},
        {"UTF-8", "ISO-8859-1", "A", 0, false, ""},
        {"UTF-16LE", "UTF-8", "A\0"s, 0, true, "A"},
        {"UTF-16BE", "UTF-8", "\0A"s, 0, true, "A"},
        {"UTF-16LE", "UTF-16BE", "A\0"s, 0, false, ""},
        {"ISO-8859-1", "UTF-8", "caf\xe9", 0, true, "caf\xc3\xa9"},
        {"latin1", "UTF-8", "\xff", 0, true, "\xc3\xbf"},
        {"US-ASCII", "UTF-8",
         "a\x80"
         "b",
         0, false, ""},
        {"US-ASCII", "UTF-8",
         "a\x80"
         "b",
         1, true,
         "a\xef\xbf\xbd"
         "b"},
        {"US-ASCII", "UTF-8",
         "a\x80"
         "b",
         2, true, "ab"},
        {"US-ASCII", "UTF-8",
         "a\x80"
         "b",
         6, true, "ab"},
        {"US-ASCII", "UTF-8",
         "a\x80"
         "b",
         7, true,
         "a\xef\xbf\xbd"
         "b"},
        {"UTF-8", "UTF-8", "\xed\xa0\x80", 0, false, ""},
        {"UTF-8", "UTF-8", "ok \u00e9", 0, true, "ok \u00e9"},
        {"windows-1252", "windows-1252", "\x81\xff\x00"s, 0, true, "\x81\xff\x00"s},
        {"UTF-16LE", "UTF-16LE", "\x00\xdc"s, 0, false, ""},
        {"windows-1252", "UTF-8", "a", 0, false, ""},
        {"no-such-code", "UTF-8", "a", 0, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to + " mode " + std::to_string(c.mode));
        Converted r = OldGeneric(c.in, c.from, c.to, c.mode);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.bytes, c.out);
    }
}

// Lenient modes of the fallback repair malformed UTF-8 and UTF-16 the way the converter
// library does: one replacement per maximal invalid subsequence.
TEST_F(CodeSetTest, FallbackRepairsLikeTheConverter)
{
    // By the rule above, e2 82 is the valid start of a longer character and counts as one error,
    // while ed a0 80 gives three, since a0 can never follow ed. The well-formed emoji is there to
    // show that good input is left alone.
    const std::string inputs[] = {
        "a\xff"
        "b",
        "\xe2\x82",
        "\xed\xa0\x80",
        "\xc0\xaf",
        "\xf4\x90\x80\x80",
        "\xe2\x82"
        "A",
        "\xf0\x9f\x98",
        "\x80\x80 ok \u00e9",
        "\xf0\x9f\x98\x80",
        "\xe0\x80\x80",
        "\xf5\x80",
        "x\xdf",
    };
    for (const std::string &in : inputs) {
        for (unsigned mode : {0u, 1u, 2u}) {
            SCOPED_TRACE(testing::PrintToString(in) + " mode " + std::to_string(mode));
            // No expected bytes are written down: the converter's result is the reference. In mode
            // 0 both strings are empty on failure, so there the ok flag carries the comparison.
            Converted icu = Generic(in, "UTF-8", "UTF-8", mode);
            Converted old = OldGeneric(in, "UTF-8", "UTF-8", mode);
            EXPECT_EQ(old.ok, icu.ok);
            EXPECT_EQ(old.bytes, icu.bytes);
            Converted icu16 = Generic(in, "UTF-8", "UTF-16LE", mode);
            Converted old16 = OldGeneric(in, "UTF-8", "UTF-16LE", mode);
            EXPECT_EQ(old16.ok, icu16.ok);
            EXPECT_EQ(old16.bytes, icu16.bytes);
        }
    }
    // Covers a high surrogate without its partner, a low one at the end, an odd byte count and, as
    // a control, a correct pair.
    const std::string utf16[] = {
        "\x00\xd8"
        "A\0"s,
        "A\0\x00\xdc"s, "A\0B"s, "\x3d\xd8\x00\xde"s};
    for (const std::string &in : utf16) {
        for (unsigned mode : {0u, 1u, 2u}) {
            SCOPED_TRACE(testing::PrintToString(in) + " mode " + std::to_string(mode));
            Converted icu = Generic(in, "UTF-16LE", "UTF-8", mode);
            Converted old = OldGeneric(in, "UTF-16LE", "UTF-8", mode);
            EXPECT_EQ(old.ok, icu.ok);
            EXPECT_EQ(old.bytes, icu.bytes);
        }
    }
}

TEST(CodeSetOldTest, AsciiEncoderSkipsWholeCharacters)
{
    const struct {
        std::string in;
        unsigned mode;
        bool ok;
        std::string out;
    } cases[] = {
        {"plain", 0, true, "plain"},
        {"caf\u00e9!", 0, false, ""},
        {"caf\u00e9!", 1, true, "caf\x1a!"},
        {"caf\u00e9!", 2, true, "caf!"},
        {"\U0001F600x", 1, true, "\x1ax"},
        // A cut sequence and an overlong form are skipped a byte at a time.
        {"\xe2\x82x", 1, true, "\x1a\x1ax"},
        {"\xe0\x80\x80y", 1, true, "\x1a\x1a\x1ay"},
        {"\xff", 2, true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in) + " mode " + std::to_string(c.mode));
        char *buf = NULL;
        size_t size = 0;
        Bool ok = CodeSetOld_Utf8ToAscii(c.in.data(), c.in.size(), c.mode, &buf, &size);
        Converted r = Take(ok, buf, size);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.bytes, c.out);
    }
    char *buf;
    size_t size;
    // Any byte above 0x7f is a single error to the ASCII decoder, even one that could start a
    // UTF-8 character. It becomes the three bytes of U+FFFD, so three bytes in give five out.
    ASSERT_TRUE(
        CodeSetOld_AsciiToUtf8("a\xc3"
                               "b",
                               3, 1, &buf, &size));
    EXPECT_EQ(Take(true, buf, size).bytes,
              "a\xef\xbf\xbd"
              "b");
    ASSERT_TRUE(CodeSetOld_Utf16beToUtf8("\0h\0i"s.data(), 4, &buf, &size));
    EXPECT_EQ(Take(true, buf, size).bytes, "hi");
}

TEST(CodeSetOldTest, ValidateConvertsStrictly)
{
    EXPECT_TRUE(CodeSetOld_Validate("ok", 2, "UTF-8"));
    EXPECT_FALSE(CodeSetOld_Validate("\xc0", 1, "UTF-8"));
    EXPECT_TRUE(CodeSetOld_Validate("\xe9", 1, "ISO-8859-1"));
    // False can also mean that the fallback does not know the encoding. CodeSet_Validate accepts
    // these same bytes.
    EXPECT_FALSE(CodeSetOld_Validate("\x93\xfa", 2, "Shift_JIS"))
        << "the fallback cannot decode it";
}

// The back end chosen for the process: the converter after CodeSet_Init, the fallback for
// good after CodeSet_DontUseIcu.
TEST(CodeSetBackEndTest, DispatchFollowsTheFlag)
{
    // Tells the back ends apart by a conversion that only the converter supports, as the fallback
    // refuses UTF-16BE as a target. buf starts as NULL so that the free is harmless after a
    // refusal.
    auto utf16beWorks = [] {
        char *buf = NULL;
        Bool ok = CodeSet_GenericToGeneric("UTF-8", "A", 1, "UTF-16BE", 0, &buf, NULL);
        free(buf);
        return ok;
    };
    // Switching to the fallback lasts for the life of the process, so doing it here in the parent
    // would change the results of later tests.
    int status = RunInChild([&] {
        // Expectations that fail in a child would not reach the parent's gtest, so failures are
        // counted and handed back as the exit status.
        int failures = 0;
        // A path that does not exist must not keep the converter from working, as the next two
        // checks expect.
        CodeSet_Init("/nonexistent");
        failures += utf16beWorks() ? 0 : 1;
        failures += CodeSet_IsEncodingSupported("EUC-JP") ? 0 : 1;
        CodeSet_DontUseIcu();
        // The same two probes with the expected answers reversed: success now means that the
        // converter is still in use.
        failures += utf16beWorks() ? 1 : 0;
        failures += CodeSet_IsEncodingSupported("EUC-JP") ? 1 : 0;
        char *buf;
        size_t size;
        // Six bytes are compared: the two letters and the four terminating zeros. The && keeps buf
        // from being read when the call fails.
        failures += CodeSet_Utf8ToCurrent("ab", 2, &buf, &size) && memcmp(buf, "ab\0\0\0\0", 6) == 0
                        ? 0
                        : 1;
        free(buf);
        return failures;
    });
    // The exit status means something only if the child ended normally, so a crash is reported
    // here.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
