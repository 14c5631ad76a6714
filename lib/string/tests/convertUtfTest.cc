// UTF conversions: every code point against the C library's iconv, and the rules for
// malformed input, partial input and short targets.
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

#include "convertUtf.h"

namespace {

// Every code point except the 2048 surrogates, 1,112,064 values in ascending order. Surrogates are
// left out because strict conversions refuse them.
std::vector<UTF32> AllScalarValues()
{
    std::vector<UTF32> all;
    for (UTF32 ch = 0; ch <= UNI_MAX_LEGAL_UTF32; ch++) {
        if (ch < 0xD800 || ch > 0xDFFF) {
            all.push_back(ch);
        }
    }
    return all;
}

// Converts with iconv; the peer for the well-formed cases.
std::string Iconv(const char *from, const char *to, const void *data, size_t bytes)
{
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, (iconv_t)-1);
    // Twice the input is enough for both uses: UTF-32 to UTF-8 does not grow, and UTF-8 to UTF-16
    // at most doubles, when one ASCII byte becomes a two-byte unit.
    std::string out(bytes * 2 + 16, '\0');
    char *in = (char *)data;
    char *dst = &out[0];
    size_t inLeft = bytes;
    size_t outLeft = out.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &dst, &outLeft), (size_t)-1);
    iconv_close(cd);
    // iconv lowers outLeft by what it writes, so this drops the unused tail.
    out.resize(out.size() - outLeft);
    return out;
}

// The UTF-32 to UTF-8 and UTF-8 to UTF-16 results are checked against iconv first. They then serve
// as input and expected output for the other four directions. The buffers are handed to iconv as
// raw little-endian bytes, so the comparison assumes a little-endian host.
TEST(ConvertUtf, EveryScalarValueMatchesIconv)
{
    std::vector<UTF32> all = AllScalarValues();
    // Four bytes is the longest UTF-8 form, so the target cannot run out; the resize below trims
    // it to the bytes written.
    std::vector<UTF8> utf8(all.size() * 4);
    const UTF32 *src32 = all.data();
    UTF8 *dst8 = utf8.data();
    ASSERT_EQ(
        ConvertUTF32toUTF8(&src32, src32 + all.size(), &dst8, dst8 + utf8.size(), strictConversion),
        conversionOK);
    utf8.resize(dst8 - utf8.data());
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of text.
    EXPECT_TRUE(std::string(utf8.begin(), utf8.end()) ==
                Iconv("UTF-32LE", "UTF-8", all.data(), all.size() * 4));

    std::vector<UTF16> utf16(all.size() * 2);
    const UTF8 *src8 = utf8.data();
    UTF16 *dst16 = utf16.data();
    ASSERT_EQ(ConvertUTF8toUTF16(&src8, src8 + utf8.size(), &dst16, dst16 + utf16.size(),
                                 strictConversion),
              conversionOK);
    utf16.resize(dst16 - utf16.data());
    EXPECT_TRUE(std::string((char *)utf16.data(), utf16.size() * 2) ==
                Iconv("UTF-8", "UTF-16LE", utf8.data(), utf8.size()));

    // And back through every other direction.
    std::vector<UTF32> back32(all.size());
    const UTF16 *src16 = utf16.data();
    UTF32 *dst32 = back32.data();
    // The target has exactly one place for each code point, so this also checks that a target
    // filled to its last unit still gives conversionOK. The conversions below size their targets
    // exactly as well.
    ASSERT_EQ(ConvertUTF16toUTF32(&src16, src16 + utf16.size(), &dst32, dst32 + back32.size(),
                                  strictConversion),
              conversionOK);
    EXPECT_TRUE(back32 == all);

    std::vector<UTF16> again16(utf16.size());
    // The earlier conversion moved this cursor to the end of its buffer, so it has to be set again
    // before reuse.
    src32 = all.data();
    dst16 = again16.data();
    ASSERT_EQ(ConvertUTF32toUTF16(&src32, src32 + all.size(), &dst16, dst16 + again16.size(),
                                  strictConversion),
              conversionOK);
    EXPECT_TRUE(again16 == utf16);

    std::vector<UTF8> again8(utf8.size());
    src16 = utf16.data();
    dst8 = again8.data();
    ASSERT_EQ(ConvertUTF16toUTF8(&src16, src16 + utf16.size(), &dst8, dst8 + again8.size(),
                                 strictConversion),
              conversionOK);
    EXPECT_TRUE(again8 == utf8);

    std::vector<UTF32> from8(all.size());
    src8 = utf8.data();
    dst32 = from8.data();
    ASSERT_EQ(ConvertUTF8toUTF32(&src8, src8 + utf8.size(), &dst32, dst32 + from8.size(),
                                 strictConversion),
              conversionOK);
    EXPECT_TRUE(from8 == all);
}

// A sequence is legal exactly when it is the shortest encoding of a scalar value.
bool IsShortestForm(const UTF8 *s, size_t len)
{
    // The three tables are indexed by sequence length, with entry 0 unused. minimum holds the
    // smallest value that needs that length.
    static const UTF32 minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    static const UTF8 leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static const UTF8 leadMark[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    // The bits outside the payload must equal the marker for this length. C3 taken as one byte
    // fails, because its top bit is set.
    if ((s[0] & ~leadMask[len]) != leadMark[len]) {
        return false;
    }
    UTF32 ch = s[0] & leadMask[len];
    for (size_t i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80) {
            return false;
        }
        ch = (ch << 6) | (s[i] & 0x3F);
    }
    // This rule works on the decoded value, whereas the decoder works on byte ranges, so the two
    // can check each other. C0 AF passes the marker tests but decodes to 0x2F, below the minimum
    // of 0x80, and is refused.
    return ch >= minimum[len] && ch <= UNI_MAX_LEGAL_UTF32 && (ch < 0xD800 || ch > 0xDFFF);
}

TEST(ConvertUtf, LegalSequencesAreTheShortestForms)
{
    UTF8 s[4];
    int mismatches = 0;
    for (int a = 0; a < 256; a++) {
        s[0] = (UTF8)a;
        // Run for all 256 values: a lead of a longer sequence must be refused when it stands
        // alone.
        mismatches += isLegalUTF8Sequence(s, s + 1) != IsShortestForm(s, 1);
        for (int b = 0; b < 256; b++) {
            s[1] = (UTF8)b;
            // Overlong leads C0 and C1 are included, so their refusal is tested with every second
            // byte.
            if (a >= 0xC0 && a < 0xE0) {
                mismatches += isLegalUTF8Sequence(s, s + 2) != IsShortestForm(s, 2);
            }
            if (a >= 0xE0 && a < 0xF0) {
                // The edges of the continuation range, 0x80 and 0xBF, and a value on either side
                // of it. The second byte runs through all 256 values because its range depends on
                // the lead.
                for (int c : {0x00, 0x80, 0xBF, 0xC0}) {
                    s[2] = (UTF8)c;
                    mismatches += isLegalUTF8Sequence(s, s + 3) != IsShortestForm(s, 3);
                }
            }
            // F5 to F7 have the shape of a four-byte lead but start values past U+10FFFF, such as
            // F5 80 80 80 for 0x140000, so both sides must refuse them.
            if (a >= 0xF0 && a < 0xF8) {
                for (int c : {0x41, 0x80, 0xBF}) {
                    s[2] = (UTF8)c;
                    s[3] = 0x80;
                    mismatches += isLegalUTF8Sequence(s, s + 4) != IsShortestForm(s, 4);
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ConvertUtf, IsLegalNeedsTheWholeSequence)
{
    const UTF8 euro[] = {0xE2, 0x82, 0xAC};
    EXPECT_TRUE(isLegalUTF8Sequence(euro, euro + 3));
    // A valid prefix does not count as legal, though a conversion would report it as exhausted,
    // not illegal.
    EXPECT_FALSE(isLegalUTF8Sequence(euro, euro + 2));
    EXPECT_FALSE(isLegalUTF8Sequence(euro, euro));
    // Refused because of its lead alone: no sequence is longer than four bytes.
    const UTF8 fiveBytes[] = {0xF8, 0x88, 0x80, 0x80, 0x80};
    EXPECT_FALSE(isLegalUTF8Sequence(fiveBytes, fiveBytes + 5));
}

struct Utf8Case {
    std::string input;
    ConversionResult result;
    size_t consumed;   // bytes before the source cursor stops
    size_t converted;  // UTF-16 units written
};

TEST(ConvertUtf, Utf8SourceStopsAtTheFirstProblem)
{
    // The first malformed literal is split after \x80 because a hex escape takes every hex digit
    // that follows, and 'b' is one. In the last row the emoji takes four bytes and becomes a
    // surrogate pair, so with '!' five bytes give three units.
    const Utf8Case cases[] = {
        {"ab", conversionOK, 2, 2},
        {"a\x80"
         "b",
         sourceIllegal, 1, 1},                       // stray continuation byte
        {"a\xC0\xAF", sourceIllegal, 1, 1},          // overlong '/'
        {"a\xED\xA0\x80", sourceIllegal, 1, 1},      // encoded surrogate
        {"a\xF4\x90\x80\x80", sourceIllegal, 1, 1},  // past U+10FFFF
        {"a\xE2\x82", sourceExhausted, 1, 1},        // legal prefix, then the end
        {"a\xE2\x41\xAC", sourceIllegal, 1, 1},      // broken prefix is illegal at once
        {"a\xE2", sourceExhausted, 1, 1},
        {"\xF0\x9F\x98\x80!", conversionOK, 5, 3},
    };
    // The expected values are the same for both modes, since leniency does not extend to malformed
    // UTF-8.
    for (ConversionFlags flags : {strictConversion, lenientConversion}) {
        for (const auto &c : cases) {
            UTF16 out[8];
            const UTF8 *src = (const UTF8 *)c.input.data();
            UTF16 *dst = out;
            EXPECT_EQ(ConvertUTF8toUTF16(&src, src + c.input.size(), &dst, out + 8, flags),
                      c.result)
                << c.input;
            EXPECT_EQ((size_t)(src - (const UTF8 *)c.input.data()), c.consumed) << c.input;
            EXPECT_EQ((size_t)(dst - out), c.converted) << c.input;
        }
    }
}

// In each case the target has room for part of the code point but not all of it.
TEST(ConvertUtf, ShortTargetTakesWholeCodePointsOnly)
{
    const UTF8 emoji[] = {'a', 0xF0, 0x9F, 0x98, 0x80};
    UTF16 out16[2] = {0, 0};
    const UTF8 *src = emoji;
    UTF16 *dst16 = out16;
    EXPECT_EQ(ConvertUTF8toUTF16(&src, emoji + 5, &dst16, out16 + 2, strictConversion),
              targetExhausted);
    EXPECT_EQ(src, emoji + 1);
    EXPECT_EQ(dst16, out16 + 1);
    // The unit was free but a pair needs two, so it must still hold its initial zero, not half a
    // pair.
    EXPECT_EQ(out16[1], 0);

    const UTF16 pair[] = {0xD83D, 0xDE00};
    // One byte short of the four that U+1F600 needs, so neither cursor may move.
    UTF8 out8[3] = {0, 0, 0};
    const UTF16 *src16 = pair;
    UTF8 *dst8 = out8;
    EXPECT_EQ(ConvertUTF16toUTF8(&src16, pair + 2, &dst8, out8 + 3, strictConversion),
              targetExhausted);
    EXPECT_EQ(src16, pair);
    EXPECT_EQ(dst8, out8);

    const UTF32 wide[] = {0x1F600};
    UTF16 one[1];
    const UTF32 *src32 = wide;
    dst16 = one;
    EXPECT_EQ(ConvertUTF32toUTF16(&src32, wide + 1, &dst16, one + 1, strictConversion),
              targetExhausted);
    EXPECT_EQ(src32, wide);
}

// Unpaired surrogates and values past U+10FFFF: illegal when strict, U+FFFD when lenient.
TEST(ConvertUtf, UnencodableValuesDependOnTheMode)
{
    // A low surrogate with nothing before it to pair with, and a high surrogate followed by an
    // ordinary character. Finding 'c' in the lenient result shows that only the surrogate was
    // replaced.
    const UTF16 utf16[] = {'a', 0xDC00, 'b', 0xD800, 'c'};
    UTF32 out32[8];
    const UTF16 *src16 = utf16;
    UTF32 *dst32 = out32;
    EXPECT_EQ(ConvertUTF16toUTF32(&src16, utf16 + 5, &dst32, out32 + 8, strictConversion),
              sourceIllegal);
    EXPECT_EQ(src16, utf16 + 1);
    // The strict run left both cursors past 'a', so they are reset to convert the whole input
    // again.
    src16 = utf16;
    dst32 = out32;
    EXPECT_EQ(ConvertUTF16toUTF32(&src16, utf16 + 5, &dst32, out32 + 8, lenientConversion),
              conversionOK);
    EXPECT_EQ(std::vector<UTF32>(out32, dst32),
              (std::vector<UTF32>{'a', UNI_REPLACEMENT_CHAR, 'b', UNI_REPLACEMENT_CHAR, 'c'}));

    // The last surrogate and the first value past U+10FFFF, the edges of the two refused ranges.
    const UTF32 utf32[] = {'x', 0xDFFF, 0x110000, 'y'};
    UTF8 out8[16];
    const UTF32 *src32 = utf32;
    UTF8 *dst8 = out8;
    EXPECT_EQ(ConvertUTF32toUTF8(&src32, utf32 + 4, &dst8, out8 + 16, strictConversion),
              sourceIllegal);
    EXPECT_EQ(src32, utf32 + 1);
    src32 = utf32;
    dst8 = out8;
    EXPECT_EQ(ConvertUTF32toUTF8(&src32, utf32 + 4, &dst8, out8 + 16, lenientConversion),
              conversionOK);
    // EF BF BD is U+FFFD in UTF-8, once for each refused value.
    EXPECT_EQ(std::string((char *)out8, dst8 - out8), "x\xEF\xBF\xBD\xEF\xBF\xBDy");

    UTF16 out16[8];
    src32 = utf32;
    UTF16 *dst16 = out16;
    EXPECT_EQ(ConvertUTF32toUTF16(&src32, utf32 + 4, &dst16, out16 + 8, lenientConversion),
              conversionOK);
    EXPECT_EQ(std::vector<UTF16>(out16, dst16), (std::vector<UTF16>{'x', 0xFFFD, 0xFFFD, 'y'}));
}

// The 'a' is delivered and the source cursor stays on the surrogate, so a caller can put that unit
// in front of its next block. Lenient mode must not replace it, or a pair split across two blocks
// would be lost.
TEST(ConvertUtf, HighSurrogateAtTheEndWaitsForMore)
{
    const UTF16 utf16[] = {'a', 0xD83D};
    for (ConversionFlags flags : {strictConversion, lenientConversion}) {
        UTF8 out[8];
        const UTF16 *src = utf16;
        UTF8 *dst = out;
        EXPECT_EQ(ConvertUTF16toUTF8(&src, utf16 + 2, &dst, out + 8, flags), sourceExhausted);
        EXPECT_EQ(src, utf16 + 1);
        EXPECT_EQ(dst, out + 1);
    }
}

}  // namespace
