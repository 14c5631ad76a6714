/*
 * Exercises utf::string and the free functions around it: counting, editing, ordering, searching,
 * copying, wiping, and conversion from and to other encodings. Most tests loop over a table of
 * cases and print the case's name or text on failure. Where possible the expected value comes from
 * an independent source, such as iconv, strcmp or the base library's comparison. The fixture
 * initialises the Unicode library before each test body runs.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <latch>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logCapture.h"
#include "unicode.h"
#include "utfString.h"

namespace {

class UtfStringTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
};

const char kEAcute[] = "\xC3\xA9";            // U+00E9
const char kGrinning[] = "\xF0\x9F\x98\x80";  // U+1F600

// The bytes iconv writes for text in the named encoding.
std::string Iconv(const std::string &text, const char *encoding)
{
    // The text goes between single quotes in a shell command, so it must not contain one itself.
    // The '%s' format keeps printf from interpreting percent signs or backslashes in it.
    std::string command = std::string("printf '%s' '") + text + "' | iconv -f UTF-8 -t " + encoding;
    FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char buf[256];
    // Appending by count keeps zero bytes, which UTF-16 and UTF-32 output is full of.
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) {
        out.append(buf, n);
    }
    // The shell reports the status of the pipeline's last command, so this catches an iconv that
    // fails or is not installed.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

TEST_F(UtfStringTest, CountsCharactersBytesAndUtf16Units)
{
    // The three counts differ once text leaves ASCII: U+1F600 is one character, four UTF-8 bytes
    // and two UTF-16 units.
    struct Case {
        const char *text;
        size_t characters, bytes, utf16;
    } cases[] = {
        {"", 0, 0, 0},
        {"abc", 3, 3, 3},
        {kEAcute, 1, 2, 1},
        {kGrinning, 1, 4, 2},
    };
    for (const Case &c : cases) {
        utf::string s(c.text);
        EXPECT_EQ(s.size(), c.characters) << c.text;
        EXPECT_EQ(s.length(), c.characters) << c.text;
        EXPECT_EQ(s.bytes(), c.bytes) << c.text;
        EXPECT_EQ(s.utf16_length(), c.utf16) << c.text;
    }
    utf::string grin(kGrinning);
    const utf16_t *units = grin.utf16_str();
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, added to 0xD800 give 0xD83D; its
    // lower ten, 0x200, added to 0xDC00 give 0xDE00.
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
    EXPECT_EQ(units[2], 0);
    EXPECT_EQ(grin[0], 0x1F600u);
}

TEST_F(UtfStringTest, ChangesDropTheUtf16Form)
{
    // Each row applies one changing method to "abc" and gives the text expected after it. A new
    // method that changes the text belongs here too.
    struct Case {
        const char *name;
        void (*change)(utf::string &);
        const char *after;
    } cases[] = {
        {"append", [](utf::string &s) { s.append("d"); }, "abcd"},
        {"append part", [](utf::string &s) { s.append("xyz", 1, 1); }, "abcy"},
        {"+= string", [](utf::string &s) { s += "!"; }, "abc!"},
        {"+= char", [](utf::string &s) { s += gunichar(0xE9); }, "abc\xC3\xA9"},
        {"insert", [](utf::string &s) { s.insert(1, "x"); }, "axbc"},
        {"insert n", [](utf::string &s) { s.insert(0, 2, 'z'); }, "zzabc"},
        {"erase", [](utf::string &s) { s.erase(0, 1); }, "bc"},
        {"erase it", [](utf::string &s) { s.erase(s.begin()); }, "bc"},
        {"erase range", [](utf::string &s) { s.erase(s.begin(), s.end()); }, ""},
        {"replace range", [](utf::string &s) { s.replace(1, 1, "XY"); }, "aXYc"},
        {"replace all", [](utf::string &s) { s.replace("b", "B"); }, "aBc"},
        {"resize", [](utf::string &s) { s.resize(2); }, "ab"},
        {"push_back", [](utf::string &s) { s.push_back('!'); }, "abc!"},
        {"clear", [](utf::string &s) { s.clear(); }, ""},
        {"wipe", [](utf::string &s) { s.wipe(); }, ""},
    };
    for (const Case &c : cases) {
        utf::string s("abc");
        // Asking for the UTF-16 length first makes the string produce that form before the change.
        // Without this step a method that left a stale form behind would still pass.
        ASSERT_EQ(s.utf16_length(), 3u);
        c.change(s);
        utf::string expected(c.after);
        EXPECT_EQ(s.utf16_length(), expected.utf16_length()) << c.name;
        // One unit beyond the length is compared as well, so the terminator is checked along with
        // the text.
        EXPECT_EQ(std::vector<utf16_t>(s.utf16_str(), s.utf16_str() + s.utf16_length() + 1),
                  std::vector<utf16_t>(expected.utf16_str(),
                                       expected.utf16_str() + expected.utf16_length() + 1))
            << c.name;
    }
}

TEST_F(UtfStringTest, Utf16ConstructorsKeepTheText)
{
    // The last two units before the terminator are a surrogate pair, so four units must become
    // three characters.
    const utf16_t units[] = {'a', 0xE9, 0xD83D, 0xDE00, 0};
    utf::string fromUnits(units);
    EXPECT_STREQ(fromUnits.c_str(), (std::string("a") + kEAcute + kGrinning).c_str());
    EXPECT_EQ(fromUnits.utf16_length(), 4u);
    EXPECT_EQ(utf::string(std::basic_string<utf16_t>(units)), fromUnits);
    EXPECT_TRUE(utf::string(std::basic_string<utf16_t>()).empty());
    // In ISO-8859-1 the é is the single byte E9, which is not valid UTF-8 here; the constructor
    // has to convert it and not copy it.
    std::string latin1 = Iconv(std::string("caf") + kEAcute, "ISO-8859-1");
    EXPECT_EQ(utf::string(latin1.c_str(), STRING_ENCODING_ISO_8859_1),
              utf::string((std::string("caf") + kEAcute).c_str()));
}

TEST_F(UtfStringTest, StartsWithAndEndsWithRespectCharacterBoundaries)
{
    // As bytes this is 78 C3 A9 79. The affixes below cut it before, inside and after the two-byte
    // character, and a cut inside must not match even though the bytes agree.
    std::string eAcute = std::string("x") + kEAcute + "y";
    struct Case {
        std::string text, affix;
        bool ignoreCase, starts, ends;
    } cases[] = {
        {"abc", "", false, true, true},
        {"", "", false, true, true},
        {"abc", "ab", false, true, false},
        {"abc", "bc", false, false, true},
        {"abc", "abcd", false, false, false},
        {"ABC", "ab", true, true, false},
        {"ABC", "ab", false, false, false},
        // The first byte of é matches, but the prefix would end inside the character.
        {eAcute, std::string("x") + kEAcute[0], false, false, false},
        {eAcute, std::string("x") + kEAcute, false, true, false},
        {eAcute, std::string(kEAcute) + "y", false, false, true},
        {eAcute, std::string(1, kEAcute[1]) + "y", false, false, false},
    };
    for (const Case &c : cases) {
        utf::string text(c.text.c_str());
        utf::string affix(c.affix.c_str());
        EXPECT_EQ(text.startsWith(affix, c.ignoreCase), c.starts) << c.text << " / " << c.affix;
        EXPECT_EQ(text.endsWith(affix, c.ignoreCase), c.ends) << c.text << " / " << c.affix;
    }
}

// The byte-order fast path must agree with the base library's code-point comparison.
TEST_F(UtfStringTest, OrdersByCodePoint)
{
    const char *texts[] = {
        "",
        "a",
        "abc",
        "abd",
        "B",
        "ABC",
        "ab",
        kEAcute,
        kGrinning,
        "\xEF\xBF\xBF",  // U+FFFF
        "\xEE\x80\x80",  // U+E000
        "/vm/#1/",
        "/vm/#10/",
        "/vm/#2/",
    };
    // Every text is compared with every other and with itself, in both directions. The result must
    // equal the base library's value, not just share its sign.
    for (const char *a : texts) {
        for (const char *b : texts) {
            int expected = Unicode_CompareRange(a, 0, -1, b, 0, -1, FALSE);
            EXPECT_EQ(utf::string(a).compare(utf::string(b)), expected) << a << " vs " << b;
            EXPECT_EQ(utf::string(a) < utf::string(b), expected < 0) << a << " vs " << b;
        }
    }
    EXPECT_LT(utf::string("abc"), utf::string("abd"));
    EXPECT_LT(utf::string("B"), utf::string("a"));
    EXPECT_EQ(utf::string("ABC").compare("abc", true), 0);
    EXPECT_NE(utf::string("ABC").compare("abc"), 0);
    // U+E000 sorts below U+1F600 in code points, above it in UTF-16 units.
    EXPECT_LT(utf::string("\xEE\x80\x80"), utf::string(kGrinning));
    // The limit of three characters leaves the differing X and Y out of the comparison.
    EXPECT_EQ(utf::string("abcX").compareLength("abcY", 3, false), 0);
    // Position and count pairs select the parts: three characters from position 2 of "xxABC" are
    // "ABC", which equals "abc" when case is ignored.
    EXPECT_EQ(utf::string("xxABC").compareRange(2, 3, "abc", 0, 3, true), 0);
    EXPECT_EQ(utf::string("abc").compare(1, 2, "bc"), 0);
}

// Bytes that are not UTF-8 still get a strict order, so a map keyed by them finds its keys.
TEST_F(UtfStringTest, OrdersInvalidTextByItsBytes)
{
    // The list mixes bytes that never occur in UTF-8, a cut character, an encoded surrogate and
    // valid text, so valid and invalid keys are also compared with each other.
    const char *texts[] = {"a\xFF", "a\xFE", "\xC3", "\xC3\xA9", "\xED\xA0\x80", "b", ""};
    std::map<utf::string, int> byText;
    for (const char *a : texts) {
        byText[utf::string(a)] = 1;
        for (const char *b : texts) {
            // strcmp promises only a sign, so it is reduced to -1, 0 or 1. It compares bytes as
            // unsigned, which puts "b" (62) below "\xC3", and "\xC3" below "\xC3\xA9" as its
            // prefix.
            int expected = (strcmp(a, b) > 0) - (strcmp(a, b) < 0);
            EXPECT_EQ(utf::string(a).compare(utf::string(b)), expected) << a << " vs " << b;
            EXPECT_EQ(utf::string(a) == utf::string(b), expected == 0) << a << " vs " << b;
        }
    }
    // If the order took two different texts for equal, they would share one entry and the map
    // would come out smaller.
    EXPECT_EQ(byText.size(), std::size(texts));
    for (const char *a : texts) {
        EXPECT_EQ(byText.count(utf::string(a)), 1u) << a;
    }
}

TEST_F(UtfStringTest, SearchesAndSubstrings)
{
    // The text is "aébé": four characters in six bytes. Positions count characters, so "b" is at
    // 2, although its byte offset is 3.
    utf::string s((std::string("a") + kEAcute + "b" + kEAcute).c_str());
    EXPECT_EQ(s.find(gunichar(0xE9)), 1u);
    EXPECT_EQ(s.rfind(gunichar(0xE9)), 3u);
    EXPECT_EQ(s.find("b"), 2u);
    EXPECT_EQ(s.find("zz"), utf::string::npos);
    EXPECT_EQ(s.rfind("zz"), utf::string::npos);
    EXPECT_EQ(s.find_first_of("xyz"), utf::string::npos);
    EXPECT_EQ(s.find_first_not_of("a"), 1u);
    EXPECT_EQ(s.find_last_of("a"), 0u);
    EXPECT_EQ(s.find_last_not_of(gunichar(0xE9)), 2u);
    EXPECT_EQ(utf::string::npos, static_cast<utf::string::size_type>(-1));
    // A count of npos takes everything up to the end.
    EXPECT_EQ(s.substr(2, utf::string::npos), utf::string((std::string("b") + kEAcute).c_str()));
}

TEST_F(UtfStringTest, ReplacesEveryOccurrence)
{
    // Matches are taken from left to right without overlap, and inserted text is not searched
    // again. "%%%%" holds two matches and becomes "%%", not "%"; in "aaa" the match at 0 uses up
    // two letters, which leaves "ba".
    struct Case {
        const char *text, *what, *with, *result;
    } cases[] = {
        {"100%%", "%%", "%", "100%"},
        {"%%%%", "%%", "%", "%%"},
        {"abc", "x", "y", "abc"},
        {"aaa", "aa", "b", "ba"},
        {"a.b.c", ".", "", "abc"},
        {"abc", "", "x", "abc"},  // an empty pattern changes nothing
        {"", "", "x", ""},
    };
    for (const Case &c : cases) {
        utf::string s(c.text);
        EXPECT_EQ(s.replace(c.what, c.with), utf::string(c.result)) << c.text << " " << c.what;
    }
}

TEST_F(UtfStringTest, SplitsKeepingEmptyPieces)
{
    using Pieces = std::vector<std::string>;
    // A text with n separators gives n + 1 pieces, so "a,b," ends with an empty piece, and an
    // empty text still gives one.
    struct Case {
        const char *text, *separator;
        Pieces pieces;
    } cases[] = {
        {"a,b", ",", {"a", "b"}},
        {"a,b,", ",", {"a", "b", ""}},
        {"a,,b", ",", {"a", "", "b"}},
        {"", ",", {""}},
        {"a::b", "::", {"a", "b"}},
        {"a,b", "", {"a,b"}},  // an empty separator gives one piece
        {"", "", {""}},
    };
    for (const Case &c : cases) {
        Pieces got;
        for (const utf::string &piece : utf::string(c.text).split(c.separator)) {
            got.push_back(piece.c_str());
        }
        EXPECT_EQ(got, c.pieces) << c.text << " at " << c.separator;
    }
}

TEST_F(UtfStringTest, TrimsAndFolds)
{
    // The trim calls return new strings and leave s as it was, so all three start from the same
    // text.
    utf::string s(" \t ab c \n");
    EXPECT_EQ(s.trim(), utf::string("ab c"));
    EXPECT_EQ(s.trimLeft(), utf::string("ab c \n"));
    EXPECT_EQ(s.trimRight(), utf::string(" \t ab c"));
    EXPECT_EQ(utf::string("ABC").casefold(), utf::string("abc"));
    // NFC composes the letter and the combining accent into the single character U+00E9.
    utf::string decomposed("e\xCC\x81");  // e + combining acute
    EXPECT_EQ(decomposed.normalize(Glib::NORMALIZE_NFC), utf::string(kEAcute));
    EXPECT_EQ(utf::string("ab") + "cd", utf::string("abcd"));
    EXPECT_EQ(utf::string("ab") + gunichar('c'), utf::string("abc"));
}

TEST_F(UtfStringTest, CopiesNeverShareBytes)
{
    // Wiping zeroes a string's bytes in place. If a copy shared them with its source, wiping the
    // copy would destroy the source too.
    utf::string source("secret");
    utf::string copy(source);
    utf::string assigned;
    assigned = source;
    EXPECT_NE(copy.c_str(), source.c_str());
    copy.wipe();
    assigned.wipe();
    EXPECT_EQ(source, utf::string("secret"));
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy.utf16_length(), 0u);
}

TEST_F(UtfStringTest, WipeZeroesTheBytesItHeld)
{
    utf::string key("0123456789abcdef0123456789abcdef");  // beyond the inline buffer
    key.utf16_str();
    // The address is taken before the wipe so that the old bytes can be read afterwards. That is
    // valid only because the string keeps its buffer, which is checked before the loop reads
    // through the pointer.
    const char *bytes = key.c_str();
    key.wipe();
    EXPECT_TRUE(key.empty());
    EXPECT_EQ(key.utf16_length(), 0u);
    EXPECT_EQ(key.c_str(), bytes);  // the buffer stays with the string, zeroed
    for (size_t i = 0; i < 32; i++) {
        EXPECT_EQ(bytes[i], 0) << i;
    }
}

TEST_F(UtfStringTest, CopiesKeepAnEmbeddedNul)
{
    // The explicit length of 6 is needed, since a literal taken as a C string would end at the NUL
    // after "xab".
    const std::string bytes("xab\0cd", 6);
    const utf::string source = [] {
        // The NUL is pushed as a character and the tail appended separately, because text passed
        // as a C string cannot carry it.
        utf::string built("xab");
        built.push_back(0);
        built.append(utf::string("cd"));
        return built;
    }();
    ASSERT_EQ(source.bytes(), 6u);
    // Each row copies or derives a string by a different route. A route that went through c_str()
    // would lose everything from the NUL on, three of the six bytes. The split row expects the
    // piece after "b", which starts with the NUL itself.
    struct Case {
        const char *name;
        utf::string (*copy)(const utf::string &);
        std::string expected;
    } cases[] = {
        {"copy-construct", [](const utf::string &s) { return utf::string(s); }, bytes},
        {"copy-assign",
         [](const utf::string &s) {
             utf::string to("old text");
             to = s;
             return to;
         },
         bytes},
        {"move-construct",
         [](const utf::string &s) {
             utf::string from(s);
             utf::string to(std::move(from));
             return to;
         },
         bytes},
        {"move-assign",
         [](const utf::string &s) {
             utf::string from(s);
             utf::string to("old text");
             to = std::move(from);
             return to;
         },
         bytes},
        {"from ustring", [](const utf::string &s) { return utf::string(s.ustr()); }, bytes},
        {"substr whole", [](const utf::string &s) { return s.substr(0); }, bytes},
        {"substr across", [](const utf::string &s) { return s.substr(1, 4); },
         std::string("ab\0c", 4)},
        {"plus string", [](const utf::string &s) { return s + utf::string("!"); },
         bytes + "!"},
        {"plus char", [](const utf::string &s) { return s + gunichar('!'); }, bytes + "!"},
        {"split", [](const utf::string &s) { return s.split(utf::string("b"))[1]; },
         std::string("\0cd", 3)},
        {"vector growth",
         [](const utf::string &s) {
             // The vector starts with one element, so the pushes force it to reallocate and carry
             // the first string over to new storage.
             std::vector<utf::string> all(1, s);
             for (int i = 0; i < 20; i++) {
                 all.push_back(utf::string("filler"));
             }
             return all[0];
         },
         bytes},
    };
    for (const Case &c : cases) {
        utf::string copy = c.copy(source);
        EXPECT_EQ(copy.bytes(), c.expected.size()) << c.name;
        // The raw bytes are compared because utf::string's own comparison ends at a NUL and would
        // not notice a lost tail.
        EXPECT_EQ(copy.ustr().raw(), c.expected) << c.name;
    }
    EXPECT_EQ(source.ustr().raw(), bytes);
}

TEST_F(UtfStringTest, ComparisonsEndAtAnEmbeddedNul)
{
    // Length and comparison treat the NUL differently: bytes() counts past it, while compare stops
    // there. "xab", "xab\0cd" and "xab\0cd\0zz" therefore compare equal despite their different
    // sizes, so an ordered map would take them for one key.
    utf::string grown;
    grown.append(utf::string("ab"));
    grown.push_back(0);
    grown.append(utf::string("cd"));
    EXPECT_EQ(grown.bytes(), 5u);
    grown.insert(0, utf::string("x"));
    EXPECT_EQ(grown.bytes(), 6u);
    EXPECT_EQ(grown.compare(utf::string("xab")), 0);
    utf::string otherTail(grown);
    otherTail.push_back(0);
    otherTail.append(utf::string("zz"));
    EXPECT_EQ(grown.compare(otherTail), 0);
    // The difference between b and c lies before the NUL, so it still decides.
    EXPECT_LT(grown, utf::string("xac"));
}

// Readers of one const string may ask for its UTF-16 form at once; all get the same form.
TEST_F(UtfStringTest, Utf16FormBuiltOnceForConcurrentReaders)
{
    const utf::string text((std::string("path/") + kEAcute + kGrinning).c_str());
    const std::vector<utf16_t> expected = {'p', 'a', 't', 'h', '/', 0xE9, 0xD83D, 0xDE00, 0};
    const int kReaders = 8;
    // The latch holds each thread until all eight have arrived, so that their first requests for
    // the UTF-16 form overlap as much as possible.
    std::latch start(kReaders);
    std::vector<const utf16_t *> seen(kReaders);
    std::vector<size_t> lengths(kReaders);
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; i++) {
        readers.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each thread writes only its own element of vectors sized beforehand, so the results
            // need no lock; they are read after the joins.
            seen[i] = text.utf16_str();
            lengths[i] = text.utf16_length();
        });
    }
    for (std::thread &reader : readers) {
        reader.join();
    }
    for (int i = 0; i < kReaders; i++) {
        // Equal addresses, not just equal contents, show that the readers were all given the same
        // form.
        EXPECT_EQ(seen[i], seen[0]) << i;
        EXPECT_EQ(lengths[i], expected.size() - 1) << i;
    }
    EXPECT_EQ(std::vector<utf16_t>(seen[0], seen[0] + expected.size()), expected);
}

TEST_F(UtfStringTest, CreatesFromByteOrderMarks)
{
    // The letter is kept apart because a hex escape takes in every hex digit that follows: in
    // "\xBFA" the A would become part of the escape.
    std::string a = "A";
    // The marks overlap: UTF-32LE's FF FE 00 00 begins with UTF-16LE's FF FE, so the longer one
    // has to win. Read as UTF-16, that row would start with a NUL character. Marks that contain
    // zeros are given with their length, or the string would end at the first zero.
    struct Case {
        const char *name;
        std::string bytes;
        const char *text;
    } cases[] = {
        {"utf-8 mark", "\xEF\xBB\xBF" + a, "A"},
        {"utf-16 host order (iconv)", Iconv("A\xC3\xA9", "UTF-16"), "A\xC3\xA9"},
        {"utf-16le", std::string("\xFF\xFE", 2) + Iconv("A", "UTF-16LE"), "A"},
        {"utf-16be", std::string("\xFE\xFF", 2) + Iconv(kGrinning, "UTF-16BE"), kGrinning},
        {"utf-32 host order (iconv)", Iconv("A", "UTF-32"), "A"},
        {"utf-32le", std::string("\xFF\xFE\0\0", 4) + Iconv("A", "UTF-32LE"), "A"},
        {"utf-32be", std::string("\0\0\xFE\xFF", 4) + Iconv("A", "UTF-32BE"), "A"},
        {"no mark", "A" + std::string(kEAcute), "A\xC3\xA9"},
        {"mark only", "\xEF\xBB\xBF", ""},
        {"utf-16 mark only", "\xFF\xFE", ""},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        utf::string s = utf::CreateWithBOMBuffer(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(s, utf::string(c.text)) << c.name;
    }
    // Without a length the text runs to its terminator.
    EXPECT_EQ(utf::CreateWithBOMBuffer("\xEF\xBB\xBF"
                                       "A",
                                       -1),
              utf::string("A"));
    // The literal's own terminator supplies the last byte: after the mark come 41 00 for the
    // letter and 00 00 for the terminating unit.
    EXPECT_EQ(utf::CreateWithBOMBuffer("\xFF\xFE"
                                       "A\0\0",
                                       -1),
              utf::string("A"));
    // A length shorter than a mark tests no mark: two bytes of FF FE 00 00 are UTF-16LE's mark.
    EXPECT_EQ(utf::CreateWithBOMBuffer("\xFF\xFE\0\0A\0\0\0", 2), utf::string(""));
    // Two bytes of the three-byte mark are no mark, so they are read as UTF-8 text and refused as
    // a cut character.
    EXPECT_THROW(utf::CreateWithBOMBuffer("\xEF\xBB", 2), utf::ConversionError);
}

TEST_F(UtfStringTest, RefusesBytesInvalidInTheirEncoding)
{
    // Bad input must be reported by the exception alone; the capture is checked to be empty after
    // all the refusals.
    ombrix::test::LogCapture log;
    struct Case {
        const char *name;
        std::string bytes;
        StringEncoding encoding;
        // The marker cannot be -1, which asks the function to read up to the terminator.
        int length;  // -2: the byte count
    } cases[] = {
        {"FF", "\xFF", STRING_ENCODING_UTF8, -2},
        {"overlong slash", "\xC0\xAF", STRING_ENCODING_UTF8, -2},
        {"overlong NUL", "a\xC0\x80", STRING_ENCODING_UTF8, -2},
        {"utf-8 surrogate", "\xED\xA0\x80", STRING_ENCODING_UTF8, -2},
        {"cut utf-8", "\xE2\x82", STRING_ENCODING_UTF8, -2},
        {"lone high surrogate", std::string("\x3D\xD8", 2), STRING_ENCODING_UTF16_LE, -2},
        {"lone low surrogate",
         std::string("\x00\xDE"
                     "A\x00",
                     4),
         STRING_ENCODING_UTF16_LE, -2},
        {"cut utf-16", Iconv("AB", "UTF-16LE").substr(0, 3), STRING_ENCODING_UTF16_LE, -2},
        {"cut utf-32", Iconv("A", "UTF-32BE").substr(0, 3), STRING_ENCODING_UTF32_BE, -2},
        {"utf-32 beyond U+10FFFF", std::string("\0\0\x11\0", 4), STRING_ENCODING_UTF32_LE, -2},
        {"negative length", "abc", STRING_ENCODING_UTF8, -5},
    };
    for (const Case &c : cases) {
        // Other values go through unchanged, so the row with -5 tests a negative length that has
        // no meaning.
        int length = c.length == -2 ? static_cast<int>(c.bytes.size()) : c.length;
        EXPECT_THROW(utf::CreateWithLength(c.bytes.data(), length, c.encoding),
                     utf::ConversionError)
            << c.name;
    }
    // After the UTF-16LE mark comes D83D, a high surrogate with no low one to follow it.
    EXPECT_THROW(utf::CreateWithBOMBuffer("\xFF\xFE\x3D\xD8", 4), utf::ConversionError);
    EXPECT_THROW(utf::CreateWithBOMBuffer("abc", -3), utf::ConversionError);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(utf::CreateWithLength("abc", 2, STRING_ENCODING_UTF8), utf::string("ab"));
    EXPECT_EQ(utf::CreateWithLength("abc", -1, STRING_ENCODING_UTF8), utf::string("abc"));
}

TEST_F(UtfStringTest, ValidateWarnsWithEscapedBytes)
{
    ombrix::test::LogCapture log;
    EXPECT_TRUE(utf::Validate(Glib::ustring("ok")));
    EXPECT_EQ(log.text(), "");
    // The backslash is escaped as well, as \x5C, so an escape in the log cannot be confused with
    // the same characters in the text.
    EXPECT_FALSE(utf::Validate(Glib::ustring("a\\\xFF\x01")));
    EXPECT_TRUE(log.contains("Invalid UTF-8 string: \"a\\x5C\\xFF\\x01\"\n")) << log.text();
}

TEST_F(UtfStringTest, CopiesOutWithTerminators)
{
    utf::string s((std::string("a") + kGrinning).c_str());
    // The vector starts longer than the result and filled with another value, so the copy must
    // shrink it as well as overwrite it.
    std::vector<utf16_t> units(10, 7);
    utf::CopyToUtf16(s, units);
    EXPECT_EQ(units, (std::vector<utf16_t>{'a', 0xD83D, 0xDE00, 0}));
    std::vector<char> bytes;
    utf::CopyToBytes(s, bytes);
    // One byte for the letter, four for U+1F600 and one for the terminator make six.
    EXPECT_EQ(bytes.size(), 6u);
    EXPECT_EQ(std::string(bytes.data()), s.c_str());
    EXPECT_EQ(bytes.back(), 0);
}

TEST_F(UtfStringTest, IntToStr)
{
    // The lowest value has no positive counterpart in 64 bits, so a conversion that negated first
    // would overflow on it.
    EXPECT_EQ(utf::IntToStr(INT64_MIN), utf::string("-9223372036854775808"));
    EXPECT_EQ(utf::IntToStr(INT64_MAX), utf::string("9223372036854775807"));
    EXPECT_EQ(utf::IntToStr(0), utf::string("0"));
    EXPECT_EQ(utf::IntToStr(-42), utf::string("-42"));
}

TEST_F(UtfStringTest, EscapeFormatDoublesEveryPercent)
{
    // Used as a printf format, the result prints the original text. Percent signs that are already
    // doubled are doubled again: the four in "%d %s %%" become eight.
    const struct {
        const char *text;
        const char *format;
    } cases[] = {{"", ""}, {"plain", "plain"}, {"%", "%%"}, {"100%", "100%%"},
                 {"%d %s %%", "%%d %%s %%%%"}};
    for (const auto &c : cases) {
        EXPECT_EQ(utf::string(c.format), utf::EscapeFormat(c.text)) << c.text;
    }
}

TEST_F(UtfStringTest, KeysAMap)
{
    // Keys sort by their text and not by the number in it, so "/vm/#10/" comes before "/vm/#2/"
    // because 1 is below 2. The é sorts last, as its code point is above the slash. Assigning to
    // "/vm/#2/" again replaces 2 with 4 and adds no entry.
    std::map<utf::string, int> byPath;
    byPath["/vm/#2/"] = 2;
    byPath["/vm/#10/"] = 10;
    byPath[kEAcute] = 3;
    byPath["/vm/#2/"] = 4;
    ASSERT_EQ(byPath.size(), 3u);
    EXPECT_EQ(byPath.begin()->first, utf::string("/vm/#10/"));
    EXPECT_EQ(byPath.rbegin()->first, utf::string(kEAcute));
    EXPECT_EQ(byPath["/vm/#2/"], 4);
}

}  // namespace
