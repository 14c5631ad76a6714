/*
 * Tests a printf-like library along the path its data takes: a format is split into literals and
 * specifiers, a specifier is decoded into fields, variadic arguments are captured as typed
 * records, and the records are moved, copied and printed. The parser tests log callback events and
 * compare the log. The capture tests go through small variadic wrappers, because a va_list can
 * only be started inside a function that takes "...". The print tests mostly build records by
 * hand, which lets them pair a conversion with a mismatched record type. Ownership depends on the
 * entry point: heap captures, copies and their error texts must be freed, while a capture into a
 * caller's buffer keeps records, texts and error text inside that buffer.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "err.h"
#include "msgfmt.h"

#if defined(__SANITIZE_ADDRESS__)
// The size a block was requested with (from the sanitizer's allocator).
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *p);
#endif

namespace {

using namespace std::string_literals;

/*
 * Parsers: each callback is recorded as L(text) or S(pos|type).
 */

struct Events {
    // Both callbacks append here, so the string shows the order of literals and conversions as
    // well as their content.
    std::string log;
    // Returned by the literal callback on each call. Zero lets the parse go on; a negative value
    // stops it and becomes the parser's result.
    int litResult = 0;
    int specResult = 0;
};

// clientData is the Events object handed to the parser. The text is built from pointer and length,
// so a piece cut from the middle of a format needs no terminator.
int RecordLit(void *clientData, const char *text, int length)
{
    Events *e = (Events *)clientData;
    e->log += "L(" + std::string(text, length) + ")";
    return e->litResult;
}

// Position and type arrive as separate pieces of text, still undecoded: "%5d" as the first
// conversion gives "1" and "5d". MsgFmt_ParseSpec turns such a pair into numbers.
int RecordSpec(void *clientData, const char *pos, unsigned int posLength, const char *type,
               unsigned int typeLength)
{
    Events *e = (Events *)clientData;
    e->log += "S(" + std::string(pos, posLength) + "|" + std::string(type, typeLength) + ")";
    return e->specResult;
}

struct ParseCase {
    const char *format;
    // 0 for success, -2 for a malformed format.
    int status;
    const char *events;  // checked when status is 0
};

// Takes the parser as a function pointer, so the printf and the Win32 syntax share one loop. The
// log is not compared after a failure, since callbacks may already have run by the time the error
// is found.
void CheckParses(int (*parse)(MsgFmt_LitFunc *, MsgFmt_SpecFunc *, void *, const char *),
                 const std::vector<ParseCase> &cases)
{
    for (const auto &c : cases) {
        Events e;
        EXPECT_EQ(parse(RecordLit, RecordSpec, &e, c.format), c.status) << c.format;
        if (c.status == 0) {
            EXPECT_EQ(e.log, c.events) << c.format;
        }
    }
}

TEST(MsgFmtParseTest, PrintfSyntax)
{
    // A literal is reported before each conversion and after the last one even when it is empty,
    // so "%s and %d" starts and ends with L(). An escaped percent sign is a literal of its own:
    // "100%%" gives L(100)L(%). Plain conversions are numbered from 1 in order of appearance, and
    // "%%" takes no number, so the "%c" in "%10.4s%%%c" is position 2. Digits are a position only
    // when "$" follows: "%5$d" is position 5, "%5d" is width 5.
    CheckParses(MsgFmt_Parse, {
                                  {"", 0, "L()"},
                                  {"plain", 0, "L(plain)"},
                                  {"100%%", 0, "L(100)L(%)"},
                                  {"%s and %d", 0, "L()S(1|s)L( and )S(2|d)L()"},
                                  {"%2$d %1$s!", 0, "L()S(2|d)L( )S(1|s)L(!)"},
                                  {"%5d", 0,
                                   "L()S(1|5d)"
                                   "L()"},
                                  {"%5$d", 0, "L()S(5|d)L()"},
                                  {"%12$-08.3lld|", 0, "L()S(12|-08.3lld)L(|)"},
                                  {"a%I64db%'+ #xc", 0, "L(a)S(1|I64d)L(b)S(2|'+ #x)L(c)"},
                                  {"%10.4s%%%c", 0, "L()S(1|10.4s)L()L(%)S(2|c)L()"},
                                  {"%1$s %s", -2, ""},  // positional and plain mixed
                                  {"%s %1$s", -2, ""},
                                  {"abc%", -2, ""},
                                  {"%-", -2, ""},
                                  {"%ll", -2, ""},
                                  {"%k", -2, ""},
                                  {"%1$", -2, ""},
                                  {"%0$d", -2, ""},
                                  {"%5$5$d", -2, ""},
                                  {"%D", -2, ""},  // not a capture conversion
                              });
}

TEST(MsgFmtParseTest, Win32Syntax)
{
    // Here the number after "%" is always a position, and the type stands between exclamation
    // marks. Without them the type is "s", so "%12x" is string 12 followed by the literal "x". A
    // percent sign before "!" is dropped and the "!" kept as text, while "%0", "%n" and an
    // unclosed "!d" are errors.
    CheckParses(MsgFmt_ParseWin32, {
                                       {"%1!d! of %2", 0, "L()S(1|d)L( of )S(2|s)L()"},
                                       {"%%", 0, "L()L(%)"},
                                       {"50%! done", 0, "L(50)L(! done)"},
                                       {"%12x", 0, "L()S(12|s)L(x)"},
                                       {"%1%2", 0, "L()S(1|s)L()S(2|s)L()"},
                                       {"%3!-5.2f!%1", 0, "L()S(3|-5.2f)L()S(1|s)L()"},
                                       {"ends %", -2, ""},
                                       {"%1!d", -2, ""},
                                       {"%0", -2, ""},
                                       {"line%nbreak", -2, ""},
                                   });
}

TEST(MsgFmtParseTest, ACallbackFailureStopsTheParse)
{
    Events e;
    // The status comes back unchanged, and the log ends with the event that failed: neither "b"
    // nor the second conversion is reported.
    e.specResult = -7;
    EXPECT_EQ(MsgFmt_Parse(RecordLit, RecordSpec, &e, "a%db%dc"), -7);
    EXPECT_EQ(e.log, "L(a)S(1|d)");

    Events lit;
    // The failing literal comes first, so the conversion callback is not reached.
    lit.litResult = -3;
    EXPECT_EQ(MsgFmt_Parse(RecordLit, RecordSpec, &lit, "a%d"), -3);
    EXPECT_EQ(lit.log, "L(a)");

    Events win;
    win.specResult = -5;
    EXPECT_EQ(MsgFmt_ParseWin32(RecordLit, RecordSpec, &win, "x%1y"), -5);

    Events noLit;  // a positive result is no failure
    noLit.specResult = 4;
    // A NULL literal callback means literals are skipped, so only the two conversions show up in
    // the log.
    EXPECT_EQ(MsgFmt_Parse(NULL, RecordSpec, &noLit, "%d%d"), 0);
    EXPECT_EQ(noLit.log, "S(1|d)S(2|d)");
}

TEST(MsgFmtParseSpecTest, Fields)
{
    // A width or precision of -1 means none was written, which differs from 0: ".f" has precision
    // 0. A leading zero is a flag and not part of the width, so "0.0s" has the zero flag, width -1
    // and precision 0. Length modifiers are folded together: "hh" becomes 'H'; "ll", "L", "q" and
    // "I64" become 'L'; "I", "z" and "Z" become 'z'; "I32" leaves 0. The last entry is the largest
    // width that fits in 32 bits.
    const struct {
        const char *pos;
        const char *type;
        int position, flags, width, precision;
        char lengthMod, conversion;
    } cases[] = {
        {"1", "d", 1, 0, -1, -1, 0, 'd'},
        {"3", "-+ #0'10.5hhx", 3, 0x3F, 10, 5, 'H', 'x'},
        {"1", ".f", 1, 0, -1, 0, 0, 'f'},
        {"1", "0.0s", 1, MSGFMT_FLAG_ZERO, -1, 0, 0, 's'},
        {"20", "hd", 20, 0, -1, -1, 'h', 'd'},
        {"1", "ld", 1, 0, -1, -1, 'l', 'd'},
        {"1", "lld", 1, 0, -1, -1, 'L', 'd'},
        {"1", "Lf", 1, 0, -1, -1, 'L', 'f'},
        {"1", "qu", 1, 0, -1, -1, 'L', 'u'},
        {"1", "I64X", 1, 0, -1, -1, 'L', 'X'},
        {"1", "I32d", 1, 0, -1, -1, 0, 'd'},
        {"1", "Iu", 1, 0, -1, -1, 'z', 'u'},
        {"1", "zu", 1, 0, -1, -1, 'z', 'u'},
        {"1", "Zu", 1, 0, -1, -1, 'z', 'u'},
        {"1", "jd", 1, 0, -1, -1, 'j', 'd'},
        {"1", "td", 1, 0, -1, -1, 't', 'd'},
        {"1", "2147483647s", 1, 0, INT32_MAX, -1, 0, 's'},
    };
    for (const auto &c : cases) {
        int position, flags, width, precision;
        char lengthMod, conversion;
        // Asserts instead of expecting, because the output variables start uninitialised and must
        // not be compared after a failed call.
        ASSERT_EQ(MsgFmt_ParseSpec(c.pos, strlen(c.pos), c.type, strlen(c.type), &position, &flags,
                                   &width, &precision, &lengthMod, &conversion),
                  0)
            << c.type;
        EXPECT_EQ(position, c.position) << c.type;
        EXPECT_EQ(flags, c.flags) << c.type;
        EXPECT_EQ(width, c.width) << c.type;
        EXPECT_EQ(precision, c.precision) << c.type;
        EXPECT_EQ(lengthMod, c.lengthMod) << c.type;
        EXPECT_EQ(conversion, c.conversion) << c.type;
    }
}

TEST(MsgFmtParseSpecTest, Malformed)
{
    // Both texts have to be consumed completely: "1a" is no position and "dd" has a character left
    // over. 2147483648 is one more than a 32-bit width can hold, and "lh" and "-" end without a
    // conversion.
    const struct {
        const char *pos;
        const char *type;
    } cases[] = {
        {"0", "d"},  {"", "d"},  {"1a", "d"},          {"99999999999", "d"},   {"1", ""},
        {"1", "dd"}, {"1", "k"}, {"1", "2147483648d"}, {"1", ".99999999999s"}, {"1", "I6d"},
        {"1", "lh"}, {"1", "-"},
    };
    for (const auto &c : cases) {
        int position, flags, width, precision;
        char lengthMod, conversion;
        EXPECT_EQ(MsgFmt_ParseSpec(c.pos, strlen(c.pos), c.type, strlen(c.type), &position, &flags,
                                   &width, &precision, &lengthMod, &conversion),
                  -2)
            << "pos " << c.pos << " type " << c.type;
    }
}

/*
 * Capture.
 */

struct Captured {
    Bool ok = FALSE;
    // Owned by this object once a capture has filled it; the texts the records point to are
    // released along with the array.
    MsgFmt_Arg *args = NULL;
    // Starts at -1 so that a count of 0 can be told from a count that was not written.
    int numArgs = -1;
    std::string error;

    Captured() = default;
    // A copy would hold the same args pointer, and the two destructors would free it twice.
    Captured(const Captured &) = delete;
    // Also runs for objects whose capture failed or did not happen, so a negative count is turned
    // into 0.
    ~Captured() { MsgFmt_FreeArgs(args, numArgs < 0 ? 0 : numArgs); }
    // Indexes are zero-based while positions in a format start at 1, so c[0] is the argument of
    // "%1$".
    const MsgFmt_Arg &operator[](int i) const { return args[i]; }
};

// Fills a caller-owned object because Captured cannot be copied. It also checks the contract of
// the out pointers: error is NULL after success, and args is NULL after failure.
void Capture(Captured *c, const char *fmt, ...)
{
    va_list va;
    va_start(va, fmt);
    // Starts non-NULL so that the check after a successful capture proves that NULL was written.
    char *error = (char *)"unchanged";
    c->ok = MsgFmt_GetArgs(fmt, va, &c->args, &c->numArgs, &error);
    va_end(va);
    if (c->ok) {
        EXPECT_EQ(error, nullptr);
    } else {
        EXPECT_EQ(c->args, nullptr);
        c->error = error;
        free(error);
    }
}

// The error text of a capture that must fail.
std::string CaptureError(const char *fmt, ...)
{
    va_list va;
    va_start(va, fmt);
    MsgFmt_Arg *args = NULL;
    int numArgs = 0;
    char *error = NULL;
    Bool ok = MsgFmt_GetArgs(fmt, va, &args, &numArgs, &error);
    va_end(va);
    EXPECT_FALSE(ok) << fmt;
    // An unexpected success must not go on to the lines below, because a std::string cannot be
    // built from a NULL error. The records are freed and a marker is returned that matches none of
    // the expected texts.
    if (ok) {
        MsgFmt_FreeArgs(args, numArgs);
        return "<captured>";
    }
    // Copied first, since the error text is heap memory that is freed before returning.
    std::string text = error;
    free(error);
    return text;
}

TEST(MsgFmtCaptureTest, RecordsOneTypedValuePerPosition)
{
    Captured c;
    Capture(&c, "%s and %d", "text", -5);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.numArgs, 2);
    EXPECT_EQ(c[0].type, MSGFMT_ARG_STRING8);
    EXPECT_STREQ(c[0].v.string8, "text");
    EXPECT_EQ(c[1].type, MSGFMT_ARG_INT32);
    EXPECT_EQ(c[1].v.signed32, -5);

    // The array is ordered by position and not by appearance: "%2$d" comes first in this format,
    // yet its value lands in r[1].
    Captured r;
    Capture(&r, "%2$d %1$s", "text", -5);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.numArgs, 2);
    EXPECT_EQ(r[0].type, MSGFMT_ARG_STRING8);
    EXPECT_STREQ(r[0].v.string8, "text");
    EXPECT_EQ(r[1].type, MSGFMT_ARG_INT32);
    EXPECT_EQ(r[1].v.signed32, -5);
}

TEST(MsgFmtCaptureTest, TypesFollowTheWidthsOfThisPlatform)
{
    int anchor = 0;
    static const wchar_t wide[] = L"w\u00efde";
    Captured c;
    // Each argument has to have the C type its modifier announces, because reading a variadic
    // argument as another type is undefined. That is why the constants are cast. -3000000000 does
    // not fit in 32 bits, so it also shows that a long is read at full width.
    Capture(&c, "%hhd %hd %ld %zu %td %lld %jd %p %f %c %lc %C %ls %S %e %Iu %I32u %I64x %x", 1, 2,
            (long)-3000000000L, (size_t)4, (ptrdiff_t)-5, 6LL, (intmax_t)7, (void *)&anchor, 0.5,
            'c', (wint_t)0xE9, (wint_t)'C', wide, wide, 1e300, (size_t)8, 9u, 10ULL, 11u);
    ASSERT_TRUE(c.ok) << c.error;
    // These expectations hold where long, size_t and pointers have 64 bits and wchar_t has 32. The
    // "hh", "h" and "c" arguments are int after promotion and therefore use 32-bit records.
    const MsgFmt_ArgType types[] = {
        MSGFMT_ARG_INT32,    MSGFMT_ARG_INT32,    MSGFMT_ARG_INT64,   MSGFMT_ARG_INT64,
        MSGFMT_ARG_INT64,    MSGFMT_ARG_INT64,    MSGFMT_ARG_INT64,   MSGFMT_ARG_PTR64,
        MSGFMT_ARG_FLOAT64,  MSGFMT_ARG_INT32,    MSGFMT_ARG_INT32,   MSGFMT_ARG_INT32,
        MSGFMT_ARG_STRING32, MSGFMT_ARG_STRING32, MSGFMT_ARG_FLOAT64, MSGFMT_ARG_INT64,
        MSGFMT_ARG_INT32,    MSGFMT_ARG_INT64,    MSGFMT_ARG_INT32,
    };
    ASSERT_EQ(c.numArgs, (int)ARRAYSIZE(types));
    for (int i = 0; i < c.numArgs; i++) {
        EXPECT_EQ(c[i].type, types[i]) << "position " << i + 1;
        EXPECT_EQ(c[i].p.raw, 0u) << "position " << i + 1;
    }
    EXPECT_EQ(c[2].v.signed64, -3000000000LL);
    EXPECT_EQ(c[4].v.signed64, -5);
    EXPECT_EQ(c[7].v.ptr, (void *)&anchor);
    EXPECT_EQ(c[8].v.float64, 0.5);
    EXPECT_EQ(c[10].v.signed32, 0xE9);
    EXPECT_EQ(wcscmp((const wchar_t *)c[12].v.string32, wide), 0);
    EXPECT_NE((const void *)c[12].v.string32, (const void *)wide) << "texts are copied";
    EXPECT_EQ(c[14].v.float64, 1e300);
    EXPECT_EQ(c[17].v.unsigned64, 10u);
    EXPECT_EQ(c[18].v.signed32, 11);
}

TEST(MsgFmtCaptureTest, TextsAreCopiedWithinTheirPrecision)
{
    Captured c;
    // The value of position 1 is read once although two conversions use it. For wide text the
    // precision counts characters during capture, so "%4$.3ls" keeps "wxy". A NULL text stays NULL
    // whatever its precision.
    Capture(&c, "%1$.2s|%1$s|%2$.10s|%3$s|%4$.3ls", "abcdef", "abc", (const char *)NULL, L"wxyz");
    ASSERT_TRUE(c.ok) << c.error;
    // Position 1 is used twice; the last conversion's precision (none) decides.
    EXPECT_STREQ(c[0].v.string8, "abcdef");
    EXPECT_STREQ(c[1].v.string8, "abc");
    EXPECT_EQ(c[2].v.string8, nullptr);
    EXPECT_EQ(wcscmp((const wchar_t *)c[3].v.string32, L"wxy"), 0);

    Captured cut;
    Capture(&cut, "%.2s", "abcdef");
    ASSERT_TRUE(cut.ok);
    EXPECT_STREQ(cut[0].v.string8, "ab");

    // The same two uses as above in reverse order: now the limited conversion comes last, so the
    // text is cut to three characters.
    Captured last;
    Capture(&last, "%1$s %1$.3s", "abcdef");
    ASSERT_TRUE(last.ok) << last.error;
    EXPECT_STREQ(last[0].v.string8, "abc");

    // A precision past a shorter text does not read past its end.
    char *exact = strdup("xy");
    Captured shortText;
    Capture(&shortText, "%.100s", exact);
    // Released before the record is looked at, so the comparison below works only if the capture
    // made its own copy.
    free(exact);
    ASSERT_TRUE(shortText.ok);
    EXPECT_STREQ(shortText[0].v.string8, "xy");
}

TEST(MsgFmtCaptureTest, ErrorTextsBecomeErrorNumbers)
{
    // An error text is recognised by its address. The pointer from Err_Errno2String yields an
    // errno record, while the std::string holds equal characters at another address and is
    // captured as a plain string.
    const char *text = Err_Errno2String(ENOENT);
    std::string copy = text;
    Captured c;
    Capture(&c, "%s / %s", text, copy.c_str());
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c[0].type, MSGFMT_ARG_ERRNO);
    // The number is stored together with its platform, because errno values differ between
    // systems.
    EXPECT_EQ(c[0].e.platform, MSGFMT_PLATFORM_MACOS);
    EXPECT_EQ(c[0].e.number, ENOENT);
    EXPECT_STREQ(c[0].v.string8, text);
    EXPECT_NE(c[0].v.string8, text) << "the text is a copy";
    EXPECT_EQ(c[1].type, MSGFMT_ARG_STRING8) << "an equal text elsewhere is plain text";

    // An errno record prints through "%s" like a string record, using the text it carries.
    char *printed = MsgFmt_Asprintf(NULL, "[%s]", c.args, c.numArgs);
    EXPECT_EQ(std::string(printed), "["s + text + "]");
    free(printed);
}

TEST(MsgFmtCaptureTest, FailuresCarryTheirText)
{
    // Position 2 has no conversion, so its type is unknown, and a va_list cannot be stepped past
    // an argument of unknown type.
    EXPECT_EQ(CaptureError("%1$s %3$s", "a", "b", "c"),
              "MsgFmt_GetArgs: gap in arguments at position 2");
    EXPECT_EQ(CaptureError("%1$s %1$d", "a"),
              "MsgFmtGetArg1: incompatible specifiers for argument 1, old type 6, new type 1, "
              "pos \"1\", type \"d\"");
    EXPECT_EQ(CaptureError("%d %1$d", 1), "MsgFmt_GetArgs: error in format string");
    EXPECT_EQ(CaptureError("%1$s %s", "a", "b"), "MsgFmt_GetArgs: error in format string");
    // The prefix of a message tells the stage that failed: MsgFmtGetArg1 reports a specifier it
    // cannot accept and quotes its position and type, while MsgFmt_GetArgs reports a fault in the
    // format as a whole.
    EXPECT_EQ(CaptureError("%d%n", 1, (int *)NULL),
              "MsgFmtGetArg1: %n not supported, pos \"2\", type \"n\"");
    EXPECT_EQ(CaptureError("%Lf", 1.0), "MsgFmtGetArg1: %Lf not supported, pos \"1\", type \"Lf\"");
    EXPECT_EQ(CaptureError("%jg", 1.0), "MsgFmtGetArg1: %jg not supported, pos \"1\", type \"jg\"");
    // These digits pass as a position when the format is split and are refused when the specifier
    // is decoded. Hence the message names a bad specifier and not an error in the format string.
    EXPECT_EQ(CaptureError("%99999999999$d", 1),
              "MsgFmtGetArg1: bad specifier, status -2, pos \"99999999999\", type \"d\"");
    EXPECT_EQ(CaptureError("%.99999999999s", "a"),
              "MsgFmtGetArg1: bad specifier, status -2, pos \"1\", type \".99999999999s\"");
    EXPECT_EQ(CaptureError("trailing %"), "MsgFmt_GetArgs: error in format string");
}

TEST(MsgFmtCaptureTest, FailuresAfterTextsWereCopiedLeakNothing)
{
    // Texts of positions 1 and 2 are copied before the gap at 3 is found.
    EXPECT_EQ(CaptureError("%1$s %2$s %4$s", "a", "b", "c", "d"),
              "MsgFmt_GetArgs: gap in arguments at position 3");
}

// The count of a capture without array and error out pointers, or -1 when it fails.
int CaptureCountOnly(const char *fmt, ...)
{
    va_list va;
    va_start(va, fmt);
    int numArgs = -1;
    Bool ok = MsgFmt_GetArgs(fmt, va, NULL, &numArgs, NULL);
    va_end(va);
    return ok ? numArgs : -1;
}

TEST(MsgFmtCaptureTest, OutPointersMayBeLeftOut)
{
    EXPECT_EQ(CaptureCountOnly("%s %s", "a", "b"), 2);
    EXPECT_EQ(CaptureCountOnly("%1$s %3$s", "a", "b", "c"), -1);
    // Zero arguments is a successful capture, so it has to stay distinct from the -1 of a failure.
    EXPECT_EQ(CaptureCountOnly("no arguments"), 0);
}

/*
 * Capture into a buffer, relocation and copies.
 */

struct alignas(MsgFmt_Arg) ArgBuffer {
    // The struct is aligned like a record, so the record array can start at the first byte.
    char bytes[512];
};

// size goes in as the capacity of buf and comes back as the number of bytes used. On success args
// points into buf, so it must not be passed to MsgFmt_FreeArgs and is valid only as long as the
// buffer.
Bool CaptureToBuf(void *buf, size_t *size, MsgFmt_Arg **args, int *numArgs, char **error,
                  const char *fmt, ...)
{
    va_list va;
    va_start(va, fmt);
    Bool ok = MsgFmt_GetArgsWithBuf(fmt, va, args, numArgs, error, buf, size);
    va_end(va);
    return ok;
}

TEST(MsgFmtBufferTest, ArrayAndTextsShareTheBufferAndRelocate)
{
    const char *fmt = "%3$ls, %1$s is %2$d (%4$s)";
    const char *errText = Err_Errno2String(EACCES);
    ArgBuffer buf;
    size_t size = sizeof buf.bytes;
    MsgFmt_Arg *args = NULL;
    int numArgs = 0;
    char *error = (char *)"unchanged";
    ASSERT_TRUE(
        CaptureToBuf(buf.bytes, &size, &args, &numArgs, &error, fmt, "answer", 42, L"hi", errText));
    EXPECT_EQ(error, nullptr);
    ASSERT_EQ((void *)args, (void *)buf.bytes);
    ASSERT_EQ(numArgs, 4);
    // 4 records, "answer\0" (7), "hi\0" as three 4-byte units (aligned), the error text.
    size_t expected = 4 * sizeof(MsgFmt_Arg) + 7 + 1 + 12 + strlen(errText) + 1;
    // The single byte in the sum is padding: "answer" with its terminator takes 7 bytes after the
    // records, and the 4-byte units of "hi" have to start at a multiple of 4.
    EXPECT_EQ(size, expected);
    for (int i = 0; i < numArgs; i++) {
        // Relies on the order of the type constants: text records are found by comparing with
        // MSGFMT_ARG_STRING8.
        if (args[i].type >= MSGFMT_ARG_STRING8) {
            EXPECT_GE((char *)args[i].v.ptr, buf.bytes + 4 * sizeof(MsgFmt_Arg));
            EXPECT_LT((char *)args[i].v.ptr, buf.bytes + size);
        }
    }
    char *before = MsgFmt_Asprintf(NULL, fmt, args, numArgs);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(std::string(before), "hi, answer is 42 ("s + errText + ")");

    // Replaces text pointers with offsets, which keep their meaning when the block moves. Texts
    // are stored in position order, so "answer" comes directly after the four records although the
    // format names position 3 first. The records cannot be printed until they are unswizzled.
    MsgFmt_SwizzleArgs(args, numArgs);
    EXPECT_EQ(args[0].v.offset, 4 * (int)sizeof(MsgFmt_Arg));
    ArgBuffer moved;
    memcpy(moved.bytes, buf.bytes, size);
    // Overwrites the old block, so a record still pointing into it would print garbage instead of
    // the expected text.
    memset(buf.bytes, 0xA5, sizeof buf.bytes);
    MsgFmt_Arg *relocated = (MsgFmt_Arg *)moved.bytes;
    // Must run on the records at their new address, since the offsets are turned back into
    // pointers relative to where the block now lies.
    MsgFmt_UnswizzleArgs(relocated, numArgs);
    EXPECT_EQ(relocated[3].type, MSGFMT_ARG_ERRNO);
    EXPECT_EQ(relocated[3].e.number, EACCES);
    char *after = MsgFmt_Asprintf(NULL, fmt, relocated, numArgs);
    ASSERT_NE(after, nullptr);
    EXPECT_STREQ(after, before);
    free(before);
    free(after);
}

TEST(MsgFmtBufferTest, NullTextsStayNullThroughRelocation)
{
    ArgBuffer buf;
    size_t size = sizeof buf.bytes;
    MsgFmt_Arg *args = NULL;
    int numArgs = 0;
    ASSERT_TRUE(CaptureToBuf(buf.bytes, &size, &args, &numArgs, NULL, "%s%d", (char *)NULL, 1));
    // A NULL text takes no room after the records.
    EXPECT_EQ(size, 2 * sizeof(MsgFmt_Arg));
    MsgFmt_SwizzleArgs(args, numArgs);
    // Offset 0 can stand for NULL because that place is taken by the records, so no text can start
    // there.
    EXPECT_EQ(args[0].v.offset, 0);
    MsgFmt_UnswizzleArgs(args, numArgs);
    EXPECT_EQ(args[0].v.string8, nullptr);
    EXPECT_EQ(args[1].v.signed32, 1);
}

TEST(MsgFmtBufferTest, TooSmallBuffersFailWithTheTextInTheBuffer)
{
    // With 33 bytes the record fits, but "a" still needs two more for the letter and its
    // terminator. With 16 bytes the message is cut to 15 characters and a terminator.
    const struct {
        size_t size;
        const char *fmt;
        const char *error;
    } cases[] = {
        // Room for one record, not two.
        {48, "%1$s %2$s", "MsgFmtGetArg1: out of memory at arg 2"},
        // Room for the record, not the text.
        {33, "%s", "MsgFmt_GetArgs: out of memory"},
        // An error text longer than the buffer is cut to it.
        {16, "%1$s %3$s", "MsgFmtGetArg1: "},
    };
    for (const auto &c : cases) {
        ArgBuffer buf;
        size_t size = c.size;
        MsgFmt_Arg *args = NULL;
        int numArgs = 0;
        char *error = NULL;
        // Three strings are passed for each format; surplus variadic arguments are simply not
        // read.
        EXPECT_FALSE(CaptureToBuf(buf.bytes, &size, &args, &numArgs, &error, c.fmt, "a", "b", "c"))
            << c.fmt;
        // The error text is written into the caller's buffer, so unlike a heap capture there is
        // nothing to free here.
        EXPECT_EQ(error, buf.bytes) << c.fmt;
        if (error != NULL) {
            EXPECT_STREQ(error, c.error) << c.fmt;
        }
    }
}

TEST(MsgFmtCopyTest, CopiesOwnTheirTexts)
{
    Captured c;
    Capture(&c, "%s %ls %s %s %d", "eight", L"wide", Err_Errno2String(EPERM), (char *)NULL, 3);
    ASSERT_TRUE(c.ok);
    MsgFmt_Arg *copy = MsgFmt_CopyArgs(c.args, c.numArgs);
    ASSERT_NE(copy, nullptr);
    for (int i = 0; i < c.numArgs; i++) {
        EXPECT_EQ(copy[i].type, c[i].type);
        // NULL texts are left out because the copy holds NULL too, and the pointers would compare
        // equal.
        if (c[i].type >= MSGFMT_ARG_STRING8 && c[i].v.ptr != NULL) {
            EXPECT_NE(copy[i].v.ptr, c[i].v.ptr) << "position " << i + 1;
        }
    }
    EXPECT_STREQ(copy[0].v.string8, "eight");
    EXPECT_EQ(wcscmp((const wchar_t *)copy[1].v.string32, L"wide"), 0);
    EXPECT_EQ(copy[2].e.number, EPERM);
    EXPECT_EQ(copy[3].v.string8, nullptr);
    EXPECT_EQ(copy[4].v.signed32, 3);
    MsgFmt_FreeArgs(copy, c.numArgs);  // both arrays freed: ASan reports any shared text

    // Copying nothing still returns a block, which has to be freed like any other copy.
    MsgFmt_Arg *empty = MsgFmt_CopyArgs(NULL, 0);
    EXPECT_NE(empty, nullptr);
    MsgFmt_FreeArgs(empty, 0);
}

/*
 * Printing.
 */

MsgFmt_Arg Int32(int32 v)
{
    // Zeroing the whole record also clears the p member, so no localised text is attached by
    // accident.
    MsgFmt_Arg a = {};
    a.type = MSGFMT_ARG_INT32;
    a.v.signed32 = v;
    return a;
}

MsgFmt_Arg Int64(int64 v)
{
    MsgFmt_Arg a = {};
    a.type = MSGFMT_ARG_INT64;
    a.v.signed64 = v;
    return a;
}

MsgFmt_Arg Float64(double v)
{
    MsgFmt_Arg a = {};
    a.type = MSGFMT_ARG_FLOAT64;
    a.v.float64 = v;
    return a;
}

// Takes the type as a parameter so that one helper builds both 32-bit and 64-bit pointer records.
MsgFmt_Arg Ptr(int32 type, uint64 v)
{
    MsgFmt_Arg a = {};
    a.type = type;
    a.v.unsigned64 = v;
    return a;
}

// Borrows both pointers, so the strings have to outlive the record. These records must not go to
// MsgFmt_FreeArgs. When local is given, it is printed in place of s.
MsgFmt_Arg Text(const char *s, const char *local = NULL)
{
    MsgFmt_Arg a = {};
    a.type = MSGFMT_ARG_STRING8;
    a.v.string8 = (char *)s;
    a.p.localString = (char *)local;
    return a;
}

MsgFmt_Arg Wide(const wchar_t *s)
{
    MsgFmt_Arg a = {};
    a.type = MSGFMT_ARG_STRING32;
    a.v.string32 = (int32 *)s;
    return a;
}

MsgFmt_Arg Text16()
{
    // Static because the returned record keeps a pointer to the array.
    static const uint16 units[] = {'h', 'i', 0};
    MsgFmt_Arg a = {};
    a.type = MSGFMT_ARG_STRING16;
    a.v.string16 = (uint16 *)units;
    return a;
}

struct PrintCase {
    const char *format;
    std::vector<MsgFmt_Arg> args;
    const char *out;  // NULL: the formatting fails
};

// Returns "<fail>" for a NULL result, so that failures can be compared like ordinary output.
std::string Print(const char *format, const std::vector<MsgFmt_Arg> &args)
{
    // A starting value that no output here is expected to have, so a length left unwritten shows
    // up in the comparison.
    size_t length = 12345;
    char *out = MsgFmt_Asprintf(&length, format, args.data(), (int)args.size());
    if (out == NULL) {
        return "<fail>";
    }
    std::string s(out);
    EXPECT_EQ(length, s.size()) << format;
    free(out);
    return s;
}

// Runs each case through both printers, which must agree on the text but report failure
// differently: MsgFmt_Asprintf returns NULL and MsgFmt_Snprintf returns -1. Expected outputs have
// to fit the 256-byte buffer.
void CheckPrints(const std::vector<PrintCase> &cases)
{
    for (const auto &c : cases) {
        std::string expected = c.out != NULL ? c.out : "<fail>";
        EXPECT_EQ(Print(c.format, c.args), expected) << c.format;

        char buf[256];
        int n = MsgFmt_Snprintf(buf, sizeof buf, c.format, c.args.data(), (int)c.args.size());
        if (c.out == NULL) {
            EXPECT_EQ(n, -1) << c.format;
        } else {
            EXPECT_EQ(n, (int)strlen(c.out)) << c.format;
            EXPECT_STREQ(buf, c.out) << c.format;
        }
    }
}

TEST(MsgFmtPrintTest, IntegersCheckTheirRecordType)
{
    // A "%d" refuses a 64-bit record and "%lld" a 32-bit one, but "%ld", "%zu" and "%td" take
    // both, so a long prints whichever width it was captured with. An unsigned conversion does not
    // sign-extend a 32-bit record: -1 under "%lx" is ffffffff. Short forms keep the low bits:
    // 70000 - 65536 = 4464 for "%hd", and 300 - 256 = 44 for "%hhd".
    CheckPrints({
        {"%d", {Int32(-42)}, "-42"},
        {"%5d|%-5d|%05d", {Int32(7), Int32(7), Int32(-7)}, "    7|7    |-0007"},
        {"%+d % d %x %X %o %#x %u",
         {Int32(5), Int32(5), Int32(255), Int32(255), Int32(8), Int32(255), Int32(-1)},
         "+5  5 ff FF 10 0xff 4294967295"},
        {"%d", {Int64(5)}, NULL},  // a 64-bit record needs a 64-bit conversion
        {"%ld", {Int64(-5000000000LL)}, "-5000000000"},
        {"%lld %qd %I64d %jd %Lu", {Int64(1), Int64(2), Int64(3), Int64(4), Int64(5)}, "1 2 3 4 5"},
        {"%lld", {Int32(1)}, NULL},
        {"%ld %lx %zu %td %Id",
         {Int32(-1), Int32(-1), Int32(7), Int32(-7), Int32(9)},
         "-1 ffffffff 7 -7 9"},
        {"%hd %hhd %hu", {Int32(70000), Int32(300), Int32(-1)}, "4464 44 65535"},
        {"%hd", {Int64(1)}, NULL},
        {"%D %U %O", {Int64(-3), Int32(3), Int32(8)}, "-3 3 10"},
        {"%I32d", {Int32(12)}, "12"},
        {"%.3d|%8.3x", {Int32(5), Int32(255)}, "005|     0ff"},
        {"%d", {Float64(1)}, NULL},
    });
}

TEST(MsgFmtPrintTest, PositionsAndStars)
{
    // A star takes the next record before the value itself. A negative width aligns left, so -3
    // with value 2 prints "2" and two spaces, and a negative precision counts as none. INT32_MIN
    // is refused as a width: its positive counterpart does not fit in 32 bits.
    CheckPrints({
        {"%2$d-%1$s", {Text("x"), Int32(5)}, "5-x"},
        {"%1$s %1$s", {Text("twice")}, "twice twice"},
        {"%3$d", {Int32(1), Int32(2)}, NULL},  // past the count
        {"%d %d", {Int32(1)}, NULL},
        {"%*d|%-*d|%*d",
         {Int32(4), Int32(7), Int32(3), Int32(1), Int32(-3), Int32(2)},
         "   7|1  |2  "},
        {"%.*s|%.*d", {Int32(2), Text("abc"), Int32(-1), Int32(5)}, "ab|5"},
        {"%2$*1$d", {Int32(6), Int32(9)}, "     9"},
        {"%1$.*2$f", {Float64(3.14159), Int32(2)}, "3.14"},
        {"%*d", {Int64(4), Int32(7)}, NULL},  // a star takes a 32-bit record only
        {"%*d", {Int32(INT32_MIN), Int32(7)}, NULL},
    });
}

// Catalogue formats are outside text: a written width or precision is bounded, and digits
// past INT_MAX are an error rather than no width at all.
TEST(MsgFmtPrintTest, WrittenWidthsAndPrecisionsAreBounded)
{
    CheckPrints({
        {"%1048577d", {Int32(1)}, NULL},
        {"%2020020020d", {Int32(1)}, NULL},
        {"%.1048577d", {Int32(1)}, NULL},
        {"%.2020020020s", {Text("x")}, NULL},
        {"%99999999999d", {Int32(1)}, NULL},
        {"%.99999999999s", {Text("x")}, NULL},
        {"%1$99999999999d", {Int32(1)}, NULL},
    });
    // Goes through Print alone, because the output is far larger than the buffer in CheckPrints.
    std::vector<MsgFmt_Arg> one = {Int32(1)};
    EXPECT_EQ(Print("%1048576d", one).size(), 1048576u);  // the bound itself prints
}

TEST(MsgFmtPrintTest, Strings)
{
    // The second character takes two bytes in UTF-8, which shows whether a precision counts
    // characters or bytes.
    static const wchar_t wide[] = L"w\u00efde";
    // A leading "@&!*@*@(...)" message id is left out of the output, but one without its closing
    // parenthesis is printed as it stands. A localised text replaces the original and is printed
    // unchanged, even if it starts with such an id. When printing, the precision counts UTF-8
    // bytes for wide text too: "%.3ls" gives "w" and one two-byte character. "%s" needs 8-bit
    // records, "%ls" and "%S" 32-bit ones, and 16-bit records are refused by both.
    CheckPrints({
        {"%s", {Text("@&!*@*@(msg.foo)Hello")}, "Hello"},
        {"%s", {Text("@&!*@*@(broken")}, "@&!*@*@(broken"},
        {"%s", {Text("@&!*@*@(msg.foo)Hello", "Hallo")}, "Hallo"},
        {"%s", {Text("plain", "@&!*@*@(msg.x)kept")}, "@&!*@*@(msg.x)kept"},
        {"%s|%.3s", {Text(NULL), Text(NULL)}, "(null)|(nu"},
        {"[%6s][%-6s][%.2s][%06s]",
         {Text("abc"), Text("abc"), Text("abc"), Text("abc")},
         "[   abc][abc   ][ab][   abc]"},
        // The precision counts bytes and may cut a UTF-8 sequence.
        {"%.1s|%.2s",
         {Text("\xC3\xA4"
               "b"),
          Text("\xC3\xA4"
               "b")},
         "\xC3|\xC3\xA4"},
        {"%ls|%S|%.3ls",
         {Wide(wide), Wide(wide), Wide(wide)},
         "w\xC3\xAF"
         "de|w\xC3\xAF"
         "de|w\xC3\xAF"},
        {"%ls", {Wide(NULL)}, "(null)"},
        {"%s", {Wide(wide)}, NULL},
        {"%ls", {Text("x")}, NULL},
        {"%s", {Int32(1)}, NULL},
        {"%s", {Text16()}, NULL},
        {"%S", {Text16()}, NULL},
    });
}

TEST(MsgFmtPrintTest, OtherConversions)
{
    // "%p" prints upper-case hex without a prefix and accepts both pointer widths, but not a plain
    // 64-bit integer. "%lf" equals "%f", while "%Lf" and "%llf" are refused. A bad conversion
    // fails the whole call even after a good one, as in "%d%n".
    CheckPrints({
        {"%f %.2f %e %g %E %G",
         {Float64(1.5), Float64(2.345), Float64(1e10), Float64(0.5), Float64(1e-5), Float64(1e20)},
         "1.500000 2.35 1.000000e+10 0.5 1.000000E-05 1E+20"},
        {"%f|%E|%F", {Float64(INFINITY), Float64(NAN), Float64(-INFINITY)}, "inf|NAN|-INF"},
        {"%Lf", {Float64(1)}, NULL},
        {"%llf", {Float64(1)}, NULL},
        {"%lf", {Float64(1)}, "1.000000"},
        {"%f", {Int64(1)}, NULL},
        {"%a", {Float64(1)}, "0x1p+0"},
        {"%p|%8p",
         {Ptr(MSGFMT_ARG_PTR64, 0xABCDEF12345ULL), Ptr(MSGFMT_ARG_PTR32, 0xAB)},
         "ABCDEF12345|      AB"},
        {"%p", {Int64(1)}, NULL},
        {"%c%c%3c%-2c|", {Int32('a'), Int32('b'), Int32('c'), Int32('d')}, "ab  cd |"},
        {"%C%lc", {Int32('X'), Int32('Y')}, "XY"},
        {"%c", {Int64('a')}, NULL},
        {"100%% %d%%", {Int32(5)}, "100% 5%"},
        {"%n", {Ptr(MSGFMT_ARG_PTR64, 0)}, NULL},
        {"%d%n", {Int32(1), Int32(0)}, NULL},
        {"ends in %", {}, NULL},
        {"ends in %-5l", {}, NULL},
        {"", {}, ""},
        {"no conversions", {}, "no conversions"},
    });
}

TEST(MsgFmtPrintTest, SnprintfTruncatesLikeSnprintf)
{
    std::vector<MsgFmt_Arg> args = {Text("world"), Int32(42)};
    const struct {
        size_t size;
        const char *out;
    } cases[] = {
        {1, ""}, {5, "hell"}, {9, "hello wo"}, {15, "hello world 42"}, {64, "hello world 42"},
    };
    for (const auto &c : cases) {
        char buf[64];
        // Filled with a known byte so that a write past the given size can be seen.
        memset(buf, 'Z', sizeof buf);
        // The result is the length of the full text, 14, however little fits. A size of 15 is
        // therefore the smallest that holds the text and its terminator.
        EXPECT_EQ(MsgFmt_Snprintf(buf, c.size, "hello %s %d", args.data(), 2), 14);
        EXPECT_STREQ(buf, c.out) << c.size;
        if (c.size < sizeof buf) {
            EXPECT_EQ(buf[c.size], 'Z') << "nothing written past the size";
        }
    }
    char untouched = 'Z';
    // With size 0 not even a terminator is written.
    EXPECT_EQ(MsgFmt_Snprintf(&untouched, 0, "hello %s %d", args.data(), 2), 14);
    EXPECT_EQ(untouched, 'Z');
    // A sizing call needs no buffer at all.
    EXPECT_EQ(MsgFmt_Snprintf(NULL, 0, "hello %s %5d", args.data(), 2), 17);

    // A wide conversion near the end of the buffer is cut there too, byte by byte.
    char buf[10];
    std::vector<MsgFmt_Arg> num = {Int32(1)};
    // All 299 padding spaces precede the digit, so the ten-byte buffer ends up with nine spaces
    // and a terminator while the result is still 300.
    EXPECT_EQ(MsgFmt_Snprintf(buf, sizeof buf, "%300d", num.data(), 1), 300);
    EXPECT_EQ(std::string(buf), std::string(9, ' '));
    std::vector<MsgFmt_Arg> utf = {Text("\xC3\xA4\xC3\xA4")};
    // Size 4 leaves three bytes for text: one whole two-byte character and the first half of the
    // next. Truncation does not respect UTF-8 boundaries.
    EXPECT_EQ(MsgFmt_Snprintf(buf, 4, "%s", utf.data(), 1), 4);
    EXPECT_STREQ(buf, "\xC3\xA4\xC3");
}

TEST(MsgFmtPrintTest, AsprintfGrowsForLongOutput)
{
    std::string big(5000, 'x');
    std::vector<MsgFmt_Arg> args = {Text(big.c_str()), Int32(7)};
    // The printer accepts plain and positional conversions in one format, which MsgFmt_GetArgs
    // refuses. The plain "%s" takes position 1, and the width of 2000 gives 1999 spaces before the
    // "7".
    EXPECT_EQ(Print("<%s|%1$s|%2$2000d>", args),
              "<" + big + "|" + big + "|" + std::string(1999, ' ') + "7>");
}

#if defined(__SANITIZE_ADDRESS__)
TEST(MsgFmtPrintTest, AsprintfBufferSizes)
{
    // The first buffer is the format's length rounded up to the next multiple of 64.
    const struct {
        std::string format;
        // The rounding leaves room for the terminator: 63 characters fill 64 bytes exactly, and 64
        // characters need 128. The empty format is a special case with a single byte.
        size_t size;
    } cases[] = {
        {"", 1},
        {std::string(10, 'f'), 64},
        {std::string(63, 'f'), 64},
        {std::string(64, 'f'), 128},
    };
    for (const auto &c : cases) {
        char *out = MsgFmt_Asprintf(NULL, c.format.c_str(), NULL, 0);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(__sanitizer_get_allocated_size(out), c.size) << c.format.size();
        free(out);
    }
    // Growth multiplies the size by 1 + (written + piece) / size: 64 * (1 + 200 / 64).
    std::string piece(200, 'p');
    std::vector<MsgFmt_Arg> args = {Text(piece.c_str())};
    char *out = MsgFmt_Asprintf(NULL, "%s", args.data(), 1);
    ASSERT_NE(out, nullptr);
    // 200 / 64 is 3 in integer division, so the size becomes 64 * 4 = 256, enough for the 200
    // characters and the terminator.
    EXPECT_EQ(__sanitizer_get_allocated_size(out), 256u);
    free(out);
}
#endif

}  // namespace
