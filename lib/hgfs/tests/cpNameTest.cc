/*
 * Checks the name conversions against tables of literal inputs and results, with several size
 * limits tried at the exact fit and one byte below it. Escape, Unescape and ToPosix wrap the
 * buffer-based calls so that the tests can compare plain strings. Escaping is also run on random
 * names, and the Unicode forms are compared with what Python's unicodedata yields, so python3 must
 * be installed. No test relies on the result of another.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "cpName.h"
#include "cpNameUtil.h"
#include "hgfsEscape.h"
#include "testSupport.h"

using namespace std::string_literals;

namespace {

// Holds names with NULs inside. The literals need the s suffix, because it passes the full length
// where a plain literal would end at the first NUL.
typedef std::string Bytes;

TEST(CPNameGetComponent, WalksNulSeparatedComponents)
{
    Bytes name = "a\0bc"s;
    const char *end = name.data() + name.size();
    const char *next;
    EXPECT_EQ(CPName_GetComponent(name.data(), end, &next), 1);
    EXPECT_EQ(next, name.data() + 2);
    EXPECT_EQ(CPName_GetComponent(next, end, &next), 2);
    EXPECT_EQ(next, end);
    // At the end the call keeps returning 0, which is what loops over a name stop on.
    EXPECT_EQ(CPName_GetComponent(next, end, &next), 0);

    Bytes trailing = "a\0"s;
    EXPECT_EQ(CPName_GetComponent(trailing.data(), trailing.data() + 2, &next), -1);
    Bytes leading = "\0a"s;
    EXPECT_EQ(CPName_GetComponent(leading.data(), leading.data() + 2, &next), -1);
}

// Runs the path-to-name functions through one table, which works because they share a signature.
// The sizes 4 and 3 for "/abc" mark the border: three bytes and a NUL fit in 4.
TEST(CPNameFromPath, PosixAndWindowsPathsBecomeComponents)
{
    struct Case {
        const char *what;
        int (*convert)(const char *, size_t, char *);
        const char *path;
        size_t outSize;
        int result;
        Bytes name;
    } cases[] = {
        {"doubled and trailing separators", CPNameFromPosixPath, "/a//b/", 64, 4, "a\0\0b"s},
        {"escapes are undone", CPNameFromPosixPath, "/x/a!%b", 64, 5, "x\0a/b"s},
        {"room for the NUL", CPNameFromPosixPath, "/abc", 4, 3, "abc"s},
        {"no room for the NUL", CPNameFromPosixPath, "/abc", 3, -1, ""},
        {"root of a POSIX path", CPNameUtil_PosixPathToRootName, "/", 64, 5, "root\0"s},
        {"POSIX root name", CPNameUtil_PathToRootName, "/a/b", 64, 8, "root\0a\0b"s},
        {"root name without room", CPNameUtil_PosixPathToRootName, "/", 4, -1, ""},
        {"Windows drive", CPNameUtil_WindowsPathToRootName, "C:\\dir", 64, 16,
         "root\0drive\0C\0dir"s},
        {"Windows share", CPNameUtil_WindowsPathToRootName, "\\\\srv\\share\\f", 64, 20,
         "root\0unc\0srv\0share\0f"s},
        {"Windows separators", CPNameFromWindowsPath, "\\a\\b", 64, 3, "a\0b"s},
    };
    for (const Case &c : cases) {
        // No outSize in the table may exceed these 64 bytes.
        char out[64];
        int result = c.convert(c.path, c.outSize, out);
        EXPECT_EQ(result, c.result) << c.what;
        if (result >= 0) {
            // Built from the returned length, so bytes after an inner NUL are compared too.
            EXPECT_EQ(Bytes(out, result), c.name) << c.what;
            // The terminator lies just outside the counted length and is checked separately.
            EXPECT_EQ(out[result], '\0') << c.what;
        }
    }
    char out[64];
    // Two passes are visible here: the first turns "a]]%b" into "a]%b", the second turns that into
    // "a%b".
    EXPECT_EQ(CPNameFromPosixPathUnescaped("/a]]%b", sizeof out, out), 3);
    EXPECT_EQ(Bytes(out, 3), "a%b");
}

// The buffer is ample for the short names used here, since escaping at most doubles a name and
// adds a NUL.
Bytes Escape(const Bytes &name)
{
    char out[256];
    int len = HgfsNameEscape(name.data(), name.size(), sizeof out, out);
    return len < 0 ? "<too small>" : Bytes(out, len);
}

// Takes its argument by value because the unescaping overwrites the bytes it reads.
Bytes Unescape(Bytes name)
{
    int len = HgfsNameUnescape(name.data(), name.size());
    return name.substr(0, len);
}

// Each row is checked in both directions. "x!%y" must become "x!]%y", or its "!%" would be read
// back as "/". In "/%" the percent follows a slash, not a lead byte, so it stays plain and gives
// "!%%". A percent that opens a component, as in "a/\0%b", is plain as well.
TEST(HgfsNameEscape, EscapesSeparatorsAndAmbiguousPercents)
{
    struct Case {
        Bytes name;
        Bytes escaped;
    } cases[] = {
        {"a/b", "a!%b"},         {"a:b", "a&%b"},       {"x!%y", "x!]%y"},
        {"x&%y", "x&]%y"},       {"x]%y", "x]]%y"},     {"%a", "%a"},
        {"/%", "!%%"},           {"!/", "!!%"},         {"plain", "plain"},
        {"a/\0%b"s, "a!%\0%b"s}, {"a\0!%"s, "a\0!]%"s}, {"\0a:"s, "\0a&%"s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Escape(c.name), c.escaped) << c.name;
        EXPECT_EQ(Unescape(c.escaped), c.name) << c.escaped;
        // The size function reports 0 for "nothing to escape" instead of the unchanged length,
        // hence the two expectations.
        int size = HgfsNameEscapedSize(c.name.data(), c.name.size());
        EXPECT_EQ(size, c.escaped == c.name ? 0 : (int)c.escaped.size()) << c.name;
    }
    EXPECT_EQ(Escape("ab\0"s), "ab") << "a trailing NUL is ignored";
    char out[8];
    // "a!%b" takes 4 bytes and its NUL a fifth, so 4 fails and 5 succeeds.
    EXPECT_EQ(HgfsNameEscape("a/b", 3, 4, out), -1) << "no room for the final NUL";
    EXPECT_EQ(HgfsNameEscape("a/b", 3, 5, out), 4);
    EXPECT_EQ(HgfsNameUnescape(NULL, 3), -1);
}

TEST(HgfsNameEscape, RoundTripsRandomNames)
{
    // The fixed seed makes a failure repeat on the next run.
    std::mt19937 random(20261218);
    // Apart from "a", these are bytes that escaping treats specially, so awkward runs such as "!%"
    // or "]%" turn up often.
    const char alphabet[] = {'a', '/', ':', '%', '!', '&', ']', '\0'};
    for (int i = 0; i < 5000; i++) {
        Bytes name;
        size_t len = 1 + random() % 12;
        for (size_t j = 0; j < len; j++) {
            name += alphabet[random() % (sizeof alphabet - 1)];
        }
        Bytes escaped = Escape(name);
        // An escaped name may not contain either separator, or it would split into further
        // directories as a host path.
        EXPECT_EQ(escaped.find_first_of("/:"), Bytes::npos) << name;
        EXPECT_EQ(Unescape(escaped), name) << name;
    }
}

// Runs CPNameToPosixPath; the path written and the room left, or "<error>".
Bytes ToPosix(const Bytes &name, size_t room)
{
    // Filled with "#" so that the check for the NUL below cannot pass on a byte that was zero from
    // the start.
    std::vector<char> out(room + 1, '#');
    const char *in = name.data();
    size_t inSize = name.size();
    char *outPos = out.data();
    size_t outSize = room;
    if (CPNameToPosixPath(&in, &inSize, &outSize, &outPos) != 0) {
        return "<error>";
    }
    // Success means the whole input was consumed, whether or not escaping took place.
    EXPECT_EQ(inSize, 0u);
    EXPECT_EQ(*outPos, '\0');
    // The room left still includes the byte that holds the NUL, so it shrinks by the path length
    // alone.
    EXPECT_EQ(outSize, room - (outPos - out.data()));
    return Bytes(out.data(), outPos - out.data());
}

// Covers room, dot components and escaping together. "/a/b" and its NUL need 5 bytes, so 4 fails.
// "a/b" needs 6, because the slash inside the name grows to two bytes. The row "a:\0.." shows that
// dot components are refused on the escaping route too, and "..a" that only the exact names are.
TEST(CPNameConvertFrom, WritesComponentsAsALocalPath)
{
    struct Case {
        const char *what;
        Bytes name;
        size_t room;
        Bytes path;
    } cases[] = {
        {"two components", "a\0b"s, 64, "/a/b"},
        {"exact room", "a\0b"s, 5, "/a/b"},
        {"one byte short", "a\0b"s, 4, "<error>"},
        {"dot dot", "a\0.."s, 64, "<error>"},
        {"dot", ".\0a"s, 64, "<error>"},
        {"dots inside a name", "..a\0b.."s, 64, "/..a/b.."},
        {"escaped separator", "a/b\0c"s, 64, "/a!%b/c"},
        {"escaped with exact room", "a/b"s, 6, "/a!%b"},
        {"escaped one byte short", "a/b"s, 5, "<error>"},
        {"escaped dot dot", "a:\0.."s, 64, "<error>"},
        {"empty component", "a\0\0b"s, 64, "<error>"},
        {"empty name", "", 1, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ToPosix(c.name, c.room), c.path) << c.what;
    }
}

// Checks that the first component can be written alone and the rest appended by a second call.
TEST(CPNameConvertFromRoot, TakesTheFirstComponent)
{
    Bytes name = "root\0a"s;
    char out[16];
    const char *in = name.data();
    size_t inSize = name.size();
    char *outPos = out;
    size_t room = sizeof out;
    ASSERT_EQ(CPName_ConvertFromRoot(&in, &inSize, &room, &outPos), 0);
    EXPECT_STREQ(out, "/root");
    // The output stops on the NUL, so the next conversion overwrites it with its separator.
    EXPECT_EQ(outPos, out + 5);
    EXPECT_EQ(Bytes(in, inSize), "a");
    // Continues with the same four variables, which the first call has left ready.
    ASSERT_EQ(CPNameConvertFrom(&in, &inSize, &room, &outPos, '/'), 0);
    EXPECT_STREQ(out, "/root/a");

    in = name.data();
    inSize = name.size();
    outPos = out;
    // "/root" and its NUL take 6 bytes, one more than this.
    room = 5;
    EXPECT_EQ(CPName_ConvertFromRoot(&in, &inSize, &room, &outPos), 1);
    Bytes bad = "\0a"s;
    in = bad.data();
    inSize = bad.size();
    // Full room again, so that the leading NUL is the sole reason for the failure.
    room = sizeof out;
    EXPECT_EQ(CPName_ConvertFromRoot(&in, &inSize, &room, &outPos), 1);
}

TEST(CPNameFormatForLog, ShowsNulsAndCutsLongNames)
{
    EXPECT_STREQ(CPName_FormatForLog("a\0b", 3), "a|b");
    // The 200 bytes are cut to 124 and three dots.
    Bytes longName(200, 'n');
    EXPECT_EQ(Bytes(CPName_FormatForLog(longName.data(), longName.size())),
              Bytes(124, 'n') + "...");
    // 127 is the longest length shown whole; 128, tested next, is the first that is cut.
    Bytes edge(127, 'e');
    EXPECT_EQ(Bytes(CPName_FormatForLog(edge.data(), edge.size())), edge);
    Bytes cut(128, 'c');
    EXPECT_EQ(Bytes(CPName_FormatForLog(cut.data(), cut.size())), Bytes(124, 'c') + "...");
}

TEST(CPNameUtil, ByteUtilities)
{
    char buf[] = "a/b/c";
    EXPECT_EQ(CPNameUtilFindLastChar(buf, 5, '/'), buf + 3);
    // A length of 3 covers "a/b", so the later slash is out of sight.
    EXPECT_EQ(CPNameUtilFindLastChar(buf, 3, '/'), buf + 1);
    EXPECT_EQ(CPNameUtilFindLastChar(buf, 1, '/'), nullptr);
    CPNameUtil_CharToNul(buf, 5, '/');
    EXPECT_EQ(Bytes(buf, 5), "a\0b\0c"s);
    CPNameUtil_NulToChar(buf, 5, '|');
    EXPECT_EQ(Bytes(buf, 5), "a|b|c");
    // Stops after 3 bytes, which leaves the second "|" as it was.
    CPNameUtil_CharReplace(buf, 3, '|', '+');
    EXPECT_EQ(Bytes(buf, 5), "a+b|c");
}

// The name with its components normalised by python3's unicodedata.
Bytes PythonNormalize(const char *form, const Bytes &name)
{
    ombrix::test::TempDir dir;
    // The name goes through a file because a command-line argument cannot carry a NUL.
    std::string input = dir.write("name", name);
    // The script skips empty parts and puts a NUL after each remaining one, the same layout the
    // converters produce.
    return ombrix::test::RunTool(
        "python3 -c \"import sys, unicodedata; "
        "parts = open(sys.argv[2], 'rb').read().decode().split(chr(0)); "
        "sys.stdout.buffer.write(b''.join(unicodedata.normalize(sys.argv[1], p).encode() "
        "+ bytes(1) for p in parts if p))\" " +
        std::string(form) + " '" + input + "'");
}

TEST(CPNameUtil, NormalFormsMatchAnIndependentNormaliser)
{
    // Chosen to need more than a simple pairing of letter and accent. The Angstrom sign changes to
    // another character even in NFC, while the ligature stays whole in both forms. In the last
    // name the dot below has to be sorted before the diaeresis.
    const Bytes names[] = {
        "Cafe\xcc\x81\0re\xcc\x81sume\xcc\x81"s,                            // e + combining acute
        "caf\xc3\xa9\0na\xc3\xafve"s,                                       // precomposed
        "\xed\x95\x9c\xea\xb8\x80\0\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab"s,  // Hangul
        "A\xcc\x8a\xcc\x81ngstr\xc3\xb6m\0plain"s,                          // stacked marks
        "\xe2\x84\xab\0\xef\xac\x81"s,  // Angstrom sign, ligature
        "o\xcc\x88\xcc\xa3"s,           // marks out of canonical order
    };
    for (const Bytes &name : names) {
        // The converters expect a length that counts the terminating NUL.
        Bytes terminated = name + '\0';
        struct {
            const char *form;
            Bool (*convert)(const char *, size_t, char **, size_t *);
        } forms[] = {{"NFC", CPNameUtil_ConvertToFormC}, {"NFD", CPNameUtil_ConvertToFormD}};
        for (const auto &f : forms) {
            char *out;
            size_t outLen;
            // Fatal on failure, because out is read and freed afterwards.
            ASSERT_TRUE(f.convert(terminated.data(), terminated.size(), &out, &outLen)) << f.form;
            EXPECT_EQ(Bytes(out, outLen), PythonNormalize(f.form, name)) << f.form;
            free(out);
        }
    }
}

TEST(CPNameUtil, NormalFormsOfEmptyAndBrokenNames)
{
    // Junk values, so that the checks show both outputs being reset.
    char *out = (char *)1;
    size_t outLen = 99;
    EXPECT_TRUE(CPNameUtil_ConvertToFormC("\0", 1, &out, &outLen));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outLen, 0u);
    // The first component is valid, so this shows that one bad component fails the whole name.
    Bytes invalid = "ok\0\xff\xfe\0"s;
    EXPECT_FALSE(CPNameUtil_ConvertToFormD(invalid.data(), invalid.size(), &out, &outLen));
    // The doubled NUL makes an empty component in the middle, which the component walk refuses.
    Bytes hole = "a\0\0b\0"s;
    EXPECT_FALSE(CPNameUtil_ConvertToFormC(hole.data(), hole.size(), &out, &outLen));
}

}  // namespace
