// Bounded copies, cuts and allocating formats of the Str_ family.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "str.h"
#include "testSupport.h"

namespace {

// EXPECT_DEATH searches the child's stderr for this pattern; the source line and the address vary
// between builds, so both are matched as digits.
const char kTooSmall[] = "str\\.cc:[0-9]+ Buffer too small 0x[0-9a-f]+";

TEST(StrSnprintf, CutsAtCompleteUtf8Sequences)
{
    // The size counts the terminating NUL, so size 5 keeps at most four bytes. A cut returns -1,
    // not the needed length as C's snprintf does, and a character that would be split is dropped
    // whole: "a" plus a three-byte character in size 4 keeps only "a".
    struct {
        const char *text;
        size_t size;
        int result;
        const char *kept;
    } cases[] = {
        {"abcdef", 5, -1, "abcd"},
        {"abcd", 5, 4, "abcd"},       // exact fit
        {"ab\xC3\xA9", 4, -1, "ab"},  // bytes 3 and 4 are one character
        {"ab\xC3\xA9", 5, 4, "ab\xC3\xA9"},
        {"a\xC3\xA9x", 4, -1, "a\xC3\xA9"},  // cut right after a character
        {"a\xE2\x82\xAC", 3, -1, "a"},
        {"a\xE2\x82\xAC", 4, -1, "a"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 8, -1, "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98\x80", 4, -1, ""},
        {"abc", 1, -1, ""},
    };
    for (const auto &c : cases) {
        char buf[16];
        // Filling with a non-zero byte makes a missing terminator show up in the string
        // comparison.
        memset(buf, 'X', sizeof buf);
        EXPECT_EQ(Str_Snprintf(buf, c.size, "%s", c.text), c.result) << c.text << " in " << c.size;
        EXPECT_STREQ(buf, c.kept) << c.text << " in " << c.size;
    }
}

// With no room even for a NUL the call still reports a cut, and the old contents must survive.
TEST(StrSnprintf, SizeZeroWritesNothing)
{
    char buf[4] = "xyz";
    EXPECT_EQ(Str_Snprintf(buf, 0, "%s", "abc"), -1);
    EXPECT_STREQ(buf, "xyz");
}

TEST(StrSnprintf, CutInsideAConversionKeepsValidUtf8)
{
    char buf[8];
    // The full text is 3 + 3 + 3 = 9 bytes and 7 fit, which leaves one byte for the second
    // character, so it goes entirely.
    EXPECT_EQ(Str_Snprintf(buf, 8, "%d:%s", 42, "\xE2\x82\xAC\xE2\x82\xAC"), -1);
    EXPECT_STREQ(buf, "42:\xE2\x82\xAC");
    // The width counts bytes: the two-byte character gets three spaces. The second one would end
    // at byte 7, but only 6 fit, so the result stops after 5.
    EXPECT_EQ(Str_Snprintf(buf, 7, "%5s%s", "\xC3\xA9", "\xC3\xA9"), -1);
    EXPECT_STREQ(buf, "   \xC3\xA9");
}

TEST(StrSprintf, ExactFitSucceeds)
{
    char buf[6];
    EXPECT_EQ(Str_Sprintf(buf, sizeof buf, "%s", "abcde"), 5);
    EXPECT_STREQ(buf, "abcde");
}

TEST(StrBoundedDeathTest, SprintfOneByteOverPanics)
{
    char buf[6];
    // Six characters and the NUL need 7 bytes; where Str_Snprintf would cut, this one ends the
    // process.
    EXPECT_DEATH(Str_Sprintf(buf, sizeof buf, "%s", "abcdef"), kTooSmall);
}

TEST(StrBoundedDeathTest, StrcpyPanicsUnlessShorterThanBuffer)
{
    char buf[4];
    EXPECT_STREQ(Str_Strcpy(buf, "abc", sizeof buf), "abc");
    EXPECT_DEATH(Str_Strcpy(buf, "abcd", sizeof buf), kTooSmall);
}

TEST(StrBoundedDeathTest, StrcatPanicsUnlessSumShorterThanBuffer)
{
    char buf[6] = "ab";
    EXPECT_STREQ(Str_Strcat(buf, "cde", sizeof buf), "abcde");
    // The buffer already holds five characters from the call above, and 5 + 1 is not below 6. The
    // death statement runs in a child process, so the parent's buffer is unchanged.
    EXPECT_DEATH(Str_Strcat(buf, "f", sizeof buf), kTooSmall);
    char empty[1] = "";
    EXPECT_STREQ(Str_Strcat(empty, "", sizeof empty), "");
}

TEST(StrBoundedDeathTest, StrncatNeedsRoomForItsNul)
{
    char buf[8];
    strcpy(buf, "abc");
    EXPECT_STREQ(Str_Strncat(buf, sizeof buf, "defgh", 4), "abcdefg");  // 3 + 4 < 8
    strcpy(buf, "abc");
    EXPECT_STREQ(Str_Strncat(buf, sizeof buf, "de", 5), "abcde");  // 3 + 5 = 8, short source
    strcpy(buf, "abc");
    // In size_t arithmetic 3 + SIZE_MAX wraps to 2, which would pass a plain sum check for any
    // source; here the text fits because "de" really is short.
    EXPECT_STREQ(Str_Strncat(buf, sizeof buf, "de", SIZE_MAX), "abcde");  // n must not wrap
    strcpy(buf, "abc");
    EXPECT_DEATH(Str_Strncat(buf, sizeof buf, "defgh", 5), kTooSmall);  // 3 + 5 = 8
    // The counterpart of the wrapping case: the source is 8 characters long, so 3 + 8 does not fit
    // and the huge limit must not hide that.
    EXPECT_DEATH(Str_Strncat(buf, sizeof buf, "defghijk", SIZE_MAX), kTooSmall);
}

// The panic names the caller: the address lies inside the function that made the call.
__attribute__((noinline)) void CopyIntoTooSmallBuffer()
{
    // Inlining would move the call into the lambda below, and the reported address would then lie
    // outside this function; hence the noinline.
    char buf[2];
    Str_Strcpy(buf, "too long", sizeof buf);
}

TEST(StrBoundedDeathTest, PanicGivesTheCallersAddress)
{
    // The address has to be parsed and compared, which a death-test pattern cannot do, so the
    // child's stderr goes to a file that the parent reads back.
    ombrix::test::TempDir dir;
    std::string errFile = dir.file("stderr");
    int status = ombrix::test::RunInChild([&errFile] {
        int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        CopyIntoTooSmallBuffer();
        // Reached only if the copy did not panic; the zero status then fails the check below.
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    std::string text = ombrix::test::ReadFile(errFile);
    size_t at = text.find("Buffer too small 0x");
    ASSERT_NE(at, std::string::npos) << text;
    uintptr_t address = strtoull(text.c_str() + at + strlen("Buffer too small 0x"), NULL, 16);
    uintptr_t function = (uintptr_t)&CopyIntoTooSmallBuffer;
    // A return address lies after the call instruction, so it is strictly above the function's
    // start; 4096 is a loose upper bound on the function's size.
    EXPECT_GT(address, function) << text;
    EXPECT_LT(address, function + 4096) << text;
}

TEST(StrBoundedDeathTest, SafeAsprintfPanicsOnFailure)
{
    setlocale(LC_CTYPE, "C");  // a character the C locale cannot convert fails the format
    // The plain form hands the failure back as a null pointer, while the Safe form below panics on
    // the same input.
    EXPECT_EQ(Str_Asprintf(NULL, "%lc", (wint_t)0xE9), nullptr);
    EXPECT_DEATH(Str_SafeAsprintf(NULL, "%lc", (wint_t)0xE9), "NOT_IMPLEMENTED .*str\\.cc:[0-9]+");
}

TEST(StrAsprintf, EmptyFormatGivesAnAllocatedEmptyString)
{
    const char *empty = "";
    // A starting value other than 0 proves that the length is written even for empty output.
    size_t length = 99;
    char *s = Str_Asprintf(&length, empty);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(length, 0u);
    free(s);
    s = Str_SafeAsprintf(&length, "%s", empty);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(length, 0u);
    free(s);
}

// The reference result to compare with; the caller frees it. After a failed vasprintf the output
// pointer is not dependable, so NULL is returned instead.
char *CLibraryAsprintf(const char *format, ...)
{
    char *out = NULL;
    va_list args;
    va_start(args, format);
    int n = vasprintf(&out, format, args);
    va_end(args);
    return n < 0 ? NULL : out;
}

// Long outputs grow the buffer many times, from small pieces and from huge ones.
TEST(StrAsprintf, LongOutputsGrowTheBuffer)
{
    std::string big(100000, 'a');
    // One differing byte in the middle exposes misplaced or repeated chunks that a length check
    // would miss.
    big[50000] = 'b';
    std::string repeated;
    for (int i = 0; i < 3000; i++) {
        // A positional conversion reuses the same argument, so one int serves all 3000 pieces:
        // with 123456 each gives 7 bytes, 21000 in total.
        repeated += "%1$d,";
    }
    struct {
        char *ours;
        char *theirs;
    } cases[] = {
        {Str_Asprintf(NULL, "%s", big.c_str()), CLibraryAsprintf("%s", big.c_str())},
        {Str_Asprintf(NULL, "<%s|%70000d|%-9000s>", "x", 42, big.c_str()),
         CLibraryAsprintf("<%s|%70000d|%-9000s>", "x", 42, big.c_str())},
        {Str_Asprintf(NULL, repeated.c_str(), 123456), CLibraryAsprintf(repeated.c_str(), 123456)},
        {Str_Asprintf(NULL, (repeated + "%2$s").c_str(), 7, big.c_str()),
         CLibraryAsprintf((repeated + "%2$s").c_str(), 7, big.c_str())},
    };
    for (auto &c : cases) {
        ASSERT_NE(c.ours, nullptr);
        ASSERT_NE(c.theirs, nullptr);
        EXPECT_EQ(strlen(c.ours), strlen(c.theirs));
        // Comparing through strcmp keeps a failure from printing strings of 100000 characters and
        // more.
        EXPECT_TRUE(strcmp(c.ours, c.theirs) == 0);
        free(c.ours);
        free(c.theirs);
    }
}

TEST(StrAsprintf, ReportsTheLength)
{
    size_t length = 0;
    char *s = Str_Asprintf(&length, "%s=%05d", "key", 42);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "key=00042");
    EXPECT_EQ(length, 9u);
    free(s);
    s = Str_SafeAsprintf(&length, "%ls", L"\u00e9t\u00e9");
    EXPECT_STREQ(s, "\xC3\xA9t\xC3\xA9");
    // The length is in bytes, not characters: 2 + 1 + 2.
    EXPECT_EQ(length, 5u);
    free(s);
}

TEST(StrStrlen, StopsAtNulOrLimit)
{
    // No NUL follows the three characters, so the limit alone must stop the scan.
    char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(Str_Strlen(unterminated, sizeof unterminated), 3u);
    EXPECT_EQ(Str_Strlen("abc", 10), 3u);
    EXPECT_EQ(Str_Strlen("abc", 2), 2u);
    EXPECT_EQ(Str_Strlen("", 5), 0u);
}

TEST(StrStrnstr, MatchMustLieWithinTheLimit)
{
    const char *text = "hello world";
    // The whole match must end within the first n bytes: "world" occupies offsets 6 to 10, so 11
    // finds it and 10 does not. A limit past the end of the text still stops at its NUL.
    struct {
        const char *sub;
        size_t n;
        const char *found;  // NULL: none
    } cases[] = {
        {"world", 11, text + 6}, {"world", 10, NULL}, {"world", 100, text + 6},
        {"", 0, text},           {"hello", 5, text},  {"hello", 4, NULL},
        {"o", 5, text + 4},      {"xyz", 11, NULL},   {"hello world!", 100, NULL},
    };
    for (const auto &c : cases) {
        // Both sides are char pointers, so this compares positions, not contents.
        EXPECT_EQ(Str_Strnstr(text, c.sub, c.n), c.found) << c.sub << " within " << c.n;
    }
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(Str_Strnstr(unterminated, "cd", 4), unterminated + 2);
}

TEST(StrCase, ChangesAsciiLettersOnly)
{
    // The two bytes after W encode an accented capital that must stay as it is, and '@' and '['
    // sit directly beside 'A' and 'Z' in ASCII, which catches range checks that are off by one.
    char s[] = "Hello, W\xC3\x89rld 09 [az]@";
    EXPECT_STREQ(Str_ToUpper(s), "HELLO, W\xC3\x89RLD 09 [AZ]@");
    EXPECT_STREQ(Str_ToLower(s), "hello, w\xC3\x89rld 09 [az]@");
}

}  // namespace
