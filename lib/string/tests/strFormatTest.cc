// The printf engine against the C library, and its own decisions where it differs.
#include <gtest/gtest.h>

#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "bsd_output.h"
#include "str.h"

namespace {

// Calls through a pointer keep the compiler's format checks away from the engine's own
// extensions (I64, %D, ...), which the C library does not know.
typedef int (*Formatter)(char *, size_t, const char *, ...);

struct Case {
    const char *format;
    int (*call)(Formatter f, char *buf, size_t size);
};

#define ROW(fmt, ...)                                                                 \
    {                                                                                 \
        fmt, [](Formatter f, char *b, size_t n) { return f(b, n, fmt, __VA_ARGS__); } \
    }
#define ROW0(fmt)                                                        \
    {                                                                    \
        fmt, [](Formatter f, char *b, size_t n) { return f(b, n, fmt); } \
    }

class ScopedLocale {
public:
    ScopedLocale(int category, const char *name)
        : category_(category), old_(setlocale(category, NULL))
    {
        ok_ = setlocale(category, name) != NULL;
    }
    ~ScopedLocale() { setlocale(category_, old_.c_str()); }
    bool ok() const { return ok_; }

private:
    int category_;
    std::string old_;
    bool ok_;
};

int Engine(char *buf, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = bsd_vsnprintf(&buf, size, format, args);
    va_end(args);
    return result;
}

// Str_Snprintf without the compiler's format checks.
int Bounded(char *buf, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = Str_Vsnprintf(buf, size, format, args);
    va_end(args);
    return result;
}

std::string Format(const char *format, ...)
{
    char buf[1024];
    va_list args;
    va_start(args, format);
    int n = Str_Vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return n < 0 ? "<failed>" : std::string(buf, n);
}

void ExpectSameAsCLibrary(const Case *cases, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        char ours[1024] = "";
        char theirs[1024] = "";
        int ourLen = cases[i].call(Str_Snprintf, ours, sizeof ours);
        int theirLen = cases[i].call(snprintf, theirs, sizeof theirs);
        EXPECT_STREQ(ours, theirs) << "format \"" << cases[i].format << "\"";
        EXPECT_EQ(ourLen, theirLen) << "format \"" << cases[i].format << "\"";
    }
}

const Case kIntegerCases[] = {
    ROW("%d", 0),
    ROW("%d|%i", INT_MIN, INT_MAX),
    ROW("[%5d][%-5d][%05d][%+d][% d][%+ d]", 42, 42, -42, 42, 42, 42),
    ROW("[%.0d][%.3d][%8.3d][%-8.3d][%08.3d]", 0, 7, -7, -7, 7),
    ROW("%u %u", 0u, UINT_MAX),
    ROW("[%o][%#o][%#o][%#.3o][%#5o]", 8, 0, 8, 8, 8),
    ROW("[%x][%X][%#x][%#X][%#x][%#08x][%-#8x]", 0xabcdef, 0xabcdef, 255, 255, 0, 255, 255),
    ROW("%hhd %hhu %hhx", 300, 300, -1),
    ROW("%hd %hu", 70000, -1),
    ROW("%ld %lu %lx", LONG_MIN, ULONG_MAX, LONG_MAX),
    ROW("%lld %llu %llo", LLONG_MIN, ULLONG_MAX, ULLONG_MAX),
    ROW("%qd", (long long)-1234567890123LL),
    ROW("%jd %ju", INTMAX_MIN, UINTMAX_MAX),
    ROW("%zu %zd %zx", SIZE_MAX, (ssize_t)-5, (size_t)0x1234),
    ROW("%td", (ptrdiff_t)-99),
    ROW("%'d %'u", 1234567, 7654321u),  // the C locale does not group
};

const Case kTextCases[] = {
    ROW0(""),
    ROW0("plain text, no conversions"),
    ROW0("100%% and %%%%"),
    ROW("[%c][%5c][%-5c]", 'A', 'b', 'c'),
    ROW("[%s][%10s][%-10s][%.3s][%10.3s][%.0s][%s]", "hello", "hi", "hi", "hello", "hello", "x",
        ""),
    ROW("[%05s][%05c]", "ab", 'x'),
    ROW("%s=%d, %s=%x (%c%c)", "a", 1, "b", 0xb, 'o', 'k'),
};

const Case kFloatCases[] = {
    ROW("%f %f %f", 0.0, -0.0, 3.14159265),
    ROW("%.2f %.10f %.17f", 2.675, 1.0 / 3, 0.1),
    ROW("[%10.4f][%-10.1f][%+f][% f][%010.3f][%+010.2f]", -3.14159, 2.25, 1.0, 1.0, -3.14159, 2.5),
    ROW("[%#.0f][%.0f][%.0f][%.3f]", 3.0, 0.4, 1.6, 0.0005),
    ROW("%f %f", 1e20, 1.5e300),
    ROW("%.1f %5.1f %.2f", 0.95, 9.96, 999.999),
    ROW("%e %e %E", 0.0, 1234.5678, 0.000123456),
    ROW("[%.0e][%#.0e][%.3e][%12.4e][%-12.2E][%+e]", 12345.0, 12345.0, -0.00012345, 6.02e23,
        1.6e-19, 1.0),
    ROW("%e %e %e", 9.9999999, 1e100, 1e-100),
    ROW("%g %g %g %g %g %g", 0.0, 100000.0, 1000000.0, 0.0001, 0.00001, 123.456),
    ROW("[%.3g][%#g][%#.3g][%G][%g][%.10g]", 1234.5, 1.0, 0.0, 1e-10, 1e100, 1.0 / 3),
    ROW("[%10.3g][%-10g][%+g][%g][%.0g][%#.0g]", 3.14159, 2.5, 2.5, -0.0, 25.0, 25.0),
    ROW("%Lf %Le %Lg", 1.5L, 1.25L, 1e-5L),
    ROW("[%f][%F][%e][%+f][%10f][%-10f][%010f][%E]", INFINITY, INFINITY, -INFINITY, INFINITY,
        INFINITY, -INFINITY, INFINITY, -INFINITY),
    ROW("[%f][%E][%G][%5f]", NAN, NAN, NAN, NAN),
};

const Case kArgumentCases[] = {
    ROW("%2$s %1$s", "world", "hello"),
    ROW("%3$d %1$d %2$d %1$d", 1, 2, 3),
    ROW("%1$s and %1$s", "twice"),
    ROW("[%2$*1$d][%3$-*1$d]", 6, 42, 43),
    ROW("[%1$.*2$f][%3$*4$.*2$e]", 3.14159, 2, 2.5, 12),
    ROW("%10$d %9$d %8$d %7$d %6$d %5$d %4$d %3$d %2$d %1$d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10),
    ROW("%20$s%1$lld%19$f%2$d", 1LL, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
        0.5, "x"),
    ROW("[%*d][%-*d][%*d]", 5, 42, 5, 42, -5, 42),
    ROW("[%.*f][%.*f][%*.*f]", 2, 3.14159, -1, 3.14159, 8, 1, 2.25),
};

TEST(StrFormat, IntegersMatchCLibrary)
{
    ExpectSameAsCLibrary(kIntegerCases, ARRAYSIZE(kIntegerCases));
}

TEST(StrFormat, TextMatchesCLibrary)
{
    ExpectSameAsCLibrary(kTextCases, ARRAYSIZE(kTextCases));
}

TEST(StrFormat, FloatsMatchCLibrary)
{
    ExpectSameAsCLibrary(kFloatCases, ARRAYSIZE(kFloatCases));
}

TEST(StrFormat, PositionalAndStarArgumentsMatchCLibrary)
{
    ExpectSameAsCLibrary(kArgumentCases, ARRAYSIZE(kArgumentCases));
}

TEST(StrFormat, GroupingFollowsTheLocale)
{
    EXPECT_EQ(Format("%'d", 1234567), "1234567");  // C: empty grouping
    ScopedLocale locale(LC_NUMERIC, "en_US.UTF-8");
    if (!locale.ok()) {
        GTEST_SKIP() << "locale en_US.UTF-8 is not installed";
    }
    EXPECT_EQ(Format("%'d", 1234567), "1,234,567");
    const Case cases[] = {
        ROW("[%'d][%'d][%'d][%'d]", 999, 1000, -1234567, INT_MIN),
        ROW("[%'lu][%'lld][%'zu]", ULONG_MAX, LLONG_MIN, (size_t)123456),
        ROW("[%'15d][%'-15d][%'015d][%'+d]", 1234567, 1234567, 1234567, 1234567),
        ROW("[%'d][%'.0d]", 0, 0),
        ROW("[%'.2f][%'f][%'.0f][%'#.0f][%'12.1f]", 1234567.891, 1e9, 1234.0, 1234.0, -98765.4),
        ROW("[%'f][%'.3f]", 1e20, 0.5),
        ROW("[%'g][%'g][%'G]", 123456.0, 1234567.0, 1e-5),
    };
    ExpectSameAsCLibrary(cases, ARRAYSIZE(cases));
    // Only decimal conversions group (the C library also groups %x and %o).
    EXPECT_EQ(Format("[%'x][%'o][%'p]", 0x123456, 01234567, (void *)0x123456),
              "[123456][1234567][123456]");
}

// Where the engine differs from the C library on purpose.
TEST(StrFormat, OwnConventions)
{
    struct {
        std::string actual;
        const char *expected;
    } cases[] = {
        // %p: upper-case hexadecimal, no prefix, '#' adds nothing.
        {Format("%p", (void *)0xABCDEF12), "ABCDEF12"},
        {Format("%#p|%12p|%-6p|", (void *)0x1f, (void *)0x7fff12345678ULL, (void *)255),
         "1F|7FFF12345678|FF    |"},
        {Format("%p", (void *)NULL), "0"},
        // a and A are not supported: the letter prints and no argument is taken.
        {Format("%a %A %d", 5), "a A 5"},
        // Any other character after '%' prints as a %c would, with its field.
        {Format("[%5y][%-3k][%%]", 1), "[    y][k  ][%]"},
        {Format("abc%"), "abc"},
        // No fraction digit: rounded half away from zero.
        {Format("%.0f %.0f %.0f %.0f", 0.5, 2.5, -2.5, 3.5), "1 3 -3 4"},
        // The precision cuts "(null)" too; not-a-number has no sign.
        {Format("%s|%.3s|%5.2s", (char *)NULL, (char *)NULL, (char *)NULL), "(null)|(nu|   (n"},
        {Format("%+f %f", NAN, -NAN), "nan nan"},
        // D, O, U are ld, lo, lu; C and S are lc and ls.
        {Format("%D %O %U", LONG_MIN, 8L, ULONG_MAX),
         "-9223372036854775808 10 18446744073709551615"},
        {Format("%C%S", (wint_t)'w', L"ide"), "wide"},
        // I64 is a 64-bit integer (or a long double), I a size_t, I32 the plain int.
        {Format("%I64d %I64u %I64x", INT64_MIN, UINT64_MAX, (int64_t)1 << 40),
         "-9223372036854775808 18446744073709551615 10000000000"},
        {Format("%Id %Iu %I32d %I32u", (ssize_t)-3, SIZE_MAX, -5, 5u),
         "-3 18446744073709551615 -5 5"},
        {Format("%I64f %Lf %llg %qe", 1.5L, 2.5L, 3.5L, 4.5L),
         "1.500000 2.500000 3.5 4.500000e+00"},
        // ecvt/fcvt give at most 17 digits; further places are zeroes.
        {Format("%.20f", 0.1), "0.10000000000000001000"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(StrFormat, CountStoresTheFullLengthSoFar)
{
    int n = -1;
    signed char hh = -1;
    short h = -1;
    long l = -1;
    long long ll = -1;
    size_t z = 0;
    EXPECT_EQ(Format("abc%nde%hhn%hn%s%ln%lln%zn", &n, &hh, &h, "fgh", &l, &ll, &z), "abcdefgh");
    EXPECT_EQ(n, 3);
    EXPECT_EQ(hh, 5);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(l, 8);
    EXPECT_EQ(ll, 8);
    EXPECT_EQ(z, 8u);

    char small[4];
    EXPECT_EQ(Str_Snprintf(small, sizeof small, "abcdef%n", &n), -1);
    EXPECT_EQ(n, 6);  // dropped bytes count too
    EXPECT_EQ(Format("%2$n%1$s", "pos", &n), "pos");
    EXPECT_EQ(n, 0);
}

TEST(StrFormat, WideStringsBecomeUtf8)
{
    // U+FFFD replaces values that UTF-8 cannot carry.
    const wchar_t bad[] = {L'a', (wchar_t)0xD800, (wchar_t)0x110000, L'b', 0};
    struct {
        std::string actual;
        const char *expected;
    } cases[] = {
        {Format("%ls", L"h\u00e9 \u20ac \U0001F600"), "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {Format("%ls|%.3ls|", (wchar_t *)NULL, (wchar_t *)NULL), "(null)|(nu|"},
        {Format("%ls", bad),
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
        // The precision counts bytes and keeps whole characters only.
        {Format("[%.3ls][%.4ls][%.1ls][%.0ls]", L"\u00e9\u00e9", L"\u00e9\u00e9", L"\u00e9", L"x"),
         "[\xC3\xA9][\xC3\xA9\xC3\xA9][][]"},
        {Format("[%.2ls][%.6ls]", L"ab\u20ac", L"ab\u20ac\u20ac"), "[ab][ab\xE2\x82\xAC]"},
        // Field widths count bytes.
        {Format("[%5ls][%-4ls]", L"\u00e9", L"\u00e9"), "[   \xC3\xA9][\xC3\xA9  ]"},
        {Format("%ls", L""), ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(StrFormat, WideCharacterUsesTheLocale)
{
    {
        ScopedLocale c(LC_CTYPE, "C");
        EXPECT_EQ(Format("[%lc][%3lc]", (wint_t)'A', (wint_t)'B'), "[A][  B]");
        char buf[16];
        EXPECT_EQ(Str_Snprintf(buf, sizeof buf, "x%lcy", (wint_t)0xE9), -1);
        EXPECT_STREQ(buf, "x");  // the output up to the failure, terminated
    }
    ScopedLocale utf8(LC_CTYPE, "C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    EXPECT_EQ(Format("%lc", (wint_t)0xE9), "\xC3\xA9");
}

TEST(StrFormat, PrecisionNeverSplitsUtf8)
{
    struct {
        const char *text;
        int prec;
        const char *expected;
    } cases[] = {
        {"\xC3\xA9", 1, ""},  // first character takes two bytes
        {"\xC3\xA9", 2, "\xC3\xA9"},
        {"a\xE2\x82\xAC", 2, "a"},
        {"a\xE2\x82\xAC", 3, "a"},
        {"a\xE2\x82\xAC"
         "b",
         4, "a\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80z", 3, ""},
        {"\xF0\x9F\x98\x80z", 4, "\xF0\x9F\x98\x80"},
        {"a\x80\x80z", 3, "a\x80\x80"},  // stray continuation bytes after ASCII stay
        {"\x80\x80z", 2, ""},            // no lead byte at all
        {"ab\xC3", 3, "ab"},             // a sequence broken at the limit goes
        {"ab\xC3", 4, "ab\xC3"},         // but shorter strings are not cut
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Format("%.*s", c.prec, c.text), c.expected) << c.text << " prec " << c.prec;
    }
}

TEST(StrFormat, LengthBeyondIntMaxFails)
{
    char buf[8];
    EXPECT_EQ(Engine(buf, sizeof buf, "%*d", INT_MAX, 1), INT_MAX);
    EXPECT_STREQ(buf, "       ");
    EXPECT_EQ(Engine(buf, sizeof buf, "%*d%d", INT_MAX, 1, 2), -1);
    EXPECT_EQ(Bounded(buf, sizeof buf, "%*d%d", INT_MAX, 1, 2), -1);
    EXPECT_STREQ(buf, "       ");
}

// A width, precision or position written in the format is bounded before anything is sized
// from it; the allocating form would otherwise reserve gigabytes.
TEST(StrFormat, WrittenNumbersAreBounded)
{
    struct Case {
        const char *format;
        int expected;
    } cases[] = {
        {"%1048576d", 1048576}, {"%.1048576d", 1048576}, {"%1048577d", -1},
        {"%.1048577d", -1},     {"%2020020020d", -1},    {"%-2020020020d", -1},
        {"%.2020020020s", -1},  {"%2147483648d", -1},    {"%.2147483648d", -1},
        {"%4097$d", -1},        {"%2147483647$d", -1},   {"%2147483648$d", -1},
        {"%*4097$d", -1},       {"%.*4097$d", -1},
    };
    for (const auto &c : cases) {
        char buf[8];
        EXPECT_EQ(Engine(buf, sizeof buf, c.format, 1), c.expected) << c.format;
        char *out = Str_Asprintf(NULL, c.format, 1);
        EXPECT_EQ(out != NULL, c.expected >= 0) << c.format;
        free(out);
    }
}

// Without a buffer but with a size, the engine only counts.
TEST(StrFormat, CountingWithoutABuffer)
{
    EXPECT_EQ(Engine(NULL, 16, "%s-%5d", "abc", 7), 9);
}

TEST(StrFormat, EngineCountsWhatAFixedBufferDrops)
{
    char buf[5] = "xxxx";
    EXPECT_EQ(Engine(buf, sizeof buf, "%s-%d", "abcdef", 42), 9);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(Engine(buf, 0, "%s", "abc"), 3);
    EXPECT_STREQ(buf, "abcd");  // size 0 writes nothing
}

TEST(StrFormat, ConcurrentFloatFormattingStaysCorrect)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; i++) {
                double value = t * 1000.0 + i + 0.25;
                char ours[64];
                char theirs[64];
                Str_Snprintf(ours, sizeof ours, "%.2f %e %g", value, value, value);
                snprintf(theirs, sizeof theirs, "%.2f %e %g", value, value, value);
                failures[t] += strcmp(ours, theirs) != 0;
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    for (int f : failures) {
        EXPECT_EQ(f, 0);
    }
}

}  // namespace
