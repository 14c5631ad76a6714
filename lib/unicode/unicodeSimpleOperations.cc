// Operations on strings: cutting, replacing, joining, searching, comparing, trimming and
// case folding.
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "convertUtf.h"
#include "str.h"
#include "unicodeInt.h"
#include "utilMem.h"

namespace {

// White space (the Unicode White_Space property): a bit per code unit, in pages of 256.
struct WhiteSpacePage {
    uint32 bits[8];
};

// Built at compile time, so the tables cost nothing at startup. A unit's low byte picks the word
// and its low five bits the bit: 0x85 is 133, so word 133 / 32 = 4 and bit 133 % 32 = 5.
constexpr WhiteSpacePage MakePage(std::initializer_list<int> units)
{
    WhiteSpacePage page = {};
    for (int unit : units) {
        page.bits[(unit & 0xFF) / 32] |= 1u << (unit % 32);
    }
    return page;
}

constexpr WhiteSpacePage kSpace00 = MakePage({0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0});
constexpr WhiteSpacePage kSpace16 = MakePage({0x80});
constexpr WhiteSpacePage kSpace18 = MakePage({0x0E});
constexpr WhiteSpacePage kSpace20 = MakePage(
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x28, 0x29, 0x2F, 0x5F});
constexpr WhiteSpacePage kSpace30 = MakePage({0x00});

// The high byte picks the page. NULL means that no unit with that high byte is white space, so the
// caller must test for it before reading bits.
const WhiteSpacePage *WhiteSpacePageOf(utf16_t unit)
{
    switch (unit >> 8) {
        case 0x00:
            return &kSpace00;
        case 0x16:
            return &kSpace16;
        case 0x18:
            return &kSpace18;
        case 0x20:
            return &kSpace20;
        case 0x30:
            return &kSpace30;
        default:
            return NULL;
    }
}

bool IsHighSurrogate(utf16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(utf16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The value that orders a unit at index i: the full code point when it is part of a
// surrogate pair, else the unit.
UTF32 OrderValue(const utf16_t *units, size_t i)
{
    // Reading units[i + 1] needs a zero unit after the text: a high surrogate is not zero, so the
    // next unit is at worst that terminator. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    if (IsHighSurrogate(units[i]) && IsLowSurrogate(units[i + 1])) {
        return 0x10000 + ((UTF32)(units[i] - 0xD800) << 10) + (units[i + 1] - 0xDC00);
    }
    // Two texts that share a high surrogate first differ at the low one, so the pair is completed
    // by looking back. Comparing raw units instead would put U+FFFD after U+1F600, as 0xFFFD is
    // above 0xD83D.
    if (IsLowSurrogate(units[i]) && i > 0 && IsHighSurrogate(units[i - 1])) {
        return 0x10000 + ((UTF32)(units[i - 1] - 0xD800) << 10) + (units[i] - 0xDC00);
    }
    return units[i];
}

// The caller must make sure that length bytes can be read at both pointers; there is no check for
// a terminator here.
bool MatchesAt(const char *str, const char *toFind, UnicodeIndex length)
{
    return memcmp(str, toFind, length) == 0;
}

// The top bit of each of eight bytes. A byte with that bit set is 0x80 or more and so not ASCII.
const uint64_t kHighBits = 0x8080808080808080ull;

// Copying with memcpy allows a read from any alignment. The value comes in the machine's own byte
// order, which does for testing equality or high bits but not for ordering.
uint64_t Word(const unsigned char *bytes)
{
    uint64_t word;
    memcpy(&word, bytes, sizeof word);
    return word;
}

// The word with its first byte most significant, so that words order as their bytes do.
uint64_t FirstByteHigh(uint64_t word)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(word);
#else
    return word;
#endif
}

// All bytes are ORed together and tested once at the end. For 13 bytes the loop takes 0 to 7, then
// one overlapping word takes 5 to 12. An empty text counts as ASCII.
bool IsAscii(const unsigned char *bytes, size_t length)
{
    uint64_t seen = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        seen |= Word(bytes + i);
    }
    // With fewer than 8 bytes in all, the overlapping word would start before the buffer, so short
    // texts go byte by byte instead.
    if (i < length && length >= 8) {
        seen |= Word(bytes + length - 8);  // the last bytes, overlapping those seen
    } else {
        for (; i < length; i++) {
            seen |= bytes[i];
        }
    }
    return (seen & kHighBits) == 0;
}

unsigned char FoldAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? (unsigned char)(c + ('a' - 'A')) : c;
}

// The order of two texts that are ASCII throughout (each byte its own unit, and only A-Z fold
// within ASCII); FALSE, leaving *result alone, when either holds any other byte. Bytes after
// the first difference decide nothing but that.
bool CompareAscii(const unsigned char *a, size_t lengthA, const unsigned char *b, size_t lengthB,
                  Bool ignoreCase, int *result)
{
    if (!IsAscii(a, lengthA) || !IsAscii(b, lengthB)) {
        return false;
    }
    size_t common = lengthA < lengthB ? lengthA : lengthB;
    int order = 0;
    size_t i = 0;
    if (!ignoreCase) {
        // Word by word; the last word may overlap bytes already found equal.
        for (; i < common && common >= 8; i += 8) {
            // With 13 common bytes the second round has i = 8 and reads at 5. Bytes 5 to 7 are
            // already known to be equal, so a difference in that word comes from the new bytes.
            size_t at = i + 8 <= common ? i : common - 8;
            uint64_t wordA = Word(a + at);
            uint64_t wordB = Word(b + at);
            if (wordA != wordB) {
                *result = FirstByteHigh(wordA) < FirstByteHigh(wordB) ? -1 : 1;
                return true;
            }
        }
        // From 8 common bytes up, the word loop has covered everything and the byte loop below has
        // nothing left. Shorter texts, and all that ignore case, are compared there from index 0.
        i = common >= 8 ? common : 0;
    }
    for (; i < common && order == 0; i++) {
        order = ignoreCase ? (int)FoldAscii(a[i]) - (int)FoldAscii(b[i]) : (int)a[i] - (int)b[i];
    }
    if (order == 0) {
        // One text is a prefix of the other, or they are equal; the shorter one orders first.
        order = lengthA == lengthB ? 0 : lengthA < lengthB ? -1 : 1;
    }
    *result = order < 0 ? -1 : order > 0 ? 1 : 0;
    return true;
}

}  // namespace

// Turns any start and length into a range inside str, in bytes. A negative or too large start
// becomes the end of the string, a negative or too large length the rest after start. For "hello",
// (2, -1) becomes (2, 3) and (9, 4) becomes (5, 0). The start must be pinned first because the
// limit on the length depends on it, and subtracting rather than adding the two avoids overflow.
void UnicodePinIndices(ConstUnicode str, UnicodeIndex *strStart, UnicodeIndex *strLength)
{
    UnicodeIndex length = (UnicodeIndex)strlen(str);
    if (*strStart < 0 || *strStart > length) {
        *strStart = length;
    }
    if (*strLength < 0 || *strLength > length - *strStart) {
        *strLength = length - *strStart;
    }
}

// For 0x2028 this is page 0x20, word 0x28 / 32 = 1, bit 8. Surrogates have no page, so testing a
// text unit by unit cannot take half a pair for white space.
Bool UnicodeIsWhiteSpace(utf16_t codeUnit)
{
    const WhiteSpacePage *page = WhiteSpacePageOf(codeUnit);
    return page != NULL && (page->bits[(codeUnit & 0xFF) / 32] >> (codeUnit % 32) & 1) != 0;
}

// Returns a zero-terminated buffer that the caller frees, or NULL for malformed UTF-8. One to
// three bytes make one unit and four make two, so lengthInBytes units are always enough; the extra
// one holds the terminator, which *units does not count.
utf16_t *UnicodeUtf8ToUtf16(const char *utf8, size_t lengthInBytes, size_t *units)
{
    utf16_t *utf16 = (utf16_t *)Util_SafeMalloc((lengthInBytes + 1) * sizeof *utf16);
    const UTF8 *src = (const UTF8 *)utf8;
    UTF16 *dst = utf16;
    if (ConvertUTF8toUTF16(&src, src + lengthInBytes, &dst, utf16 + lengthInBytes,
                           strictConversion) != conversionOK) {
        free(utf16);
        return NULL;
    }
    *dst = 0;
    *units = dst - utf16;
    return utf16;
}

// Returns a new string that the caller frees, or NULL when strict conversion meets an unpaired
// surrogate. Zero units give an empty string.
Unicode UnicodeUtf16ToUtf8(const utf16_t *utf16, size_t units)
{
    // A unit takes at most three bytes (a pair four for two units).
    char *utf8 = (char *)Util_SafeMalloc(3 * units + 1);
    const UTF16 *src = utf16;
    UTF8 *dst = (UTF8 *)utf8;
    if (ConvertUTF16toUTF8(&src, utf16 + units, &dst, (UTF8 *)utf8 + 3 * units, strictConversion) !=
        conversionOK) {
        free(utf8);
        return NULL;
    }
    *dst = '\0';
    return utf8;
}

Unicode Unicode_Substr(ConstUnicode str, UnicodeIndex start, UnicodeIndex length)
{
    UnicodePinIndices(str, &start, &length);
    return Util_SafeStrndup(str + start, length);
}

// Builds a new string from the head of destination, the chosen part of source and the tail. A
// destination length of 0 inserts, and an empty source range deletes. Replacing (2, 2) of "abcdef"
// with "XYZ" copies 2, 3 and 2 bytes, giving "abXYZef".
Unicode Unicode_ReplaceRange(ConstUnicode destination, UnicodeIndex destinationStart,
                             UnicodeIndex destinationLength, ConstUnicode source,
                             UnicodeIndex sourceStart, UnicodeIndex sourceLength)
{
    UnicodePinIndices(destination, &destinationStart, &destinationLength);
    UnicodePinIndices(source, &sourceStart, &sourceLength);
    size_t tail = strlen(destination) - destinationStart - destinationLength;
    char *result = (char *)Util_SafeMalloc(destinationStart + sourceLength + tail + 1);
    memcpy(result, destination, destinationStart);
    memcpy(result + destinationStart, source + sourceStart, sourceLength);
    // The one byte beyond the tail is destination's terminator, which ends the result as well.
    memcpy(result + destinationStart + sourceLength,
           destination + destinationStart + destinationLength, tail + 1);
    return result;
}

// The arguments must end with a null pointer, as nothing else stops the loops. The list is walked
// twice, first to size the buffer and then to fill it, and each walk needs its own va_start.
Unicode Unicode_Join(ConstUnicode first, ...)
{
    if (first == NULL) {
        return NULL;
    }
    va_list args;
    size_t total = strlen(first);
    va_start(args, first);
    for (ConstUnicode s = va_arg(args, ConstUnicode); s != NULL; s = va_arg(args, ConstUnicode)) {
        total += strlen(s);
    }
    va_end(args);

    char *result = (char *)Util_SafeMalloc(total + 1);
    // stpcpy returns the address of the terminator it wrote, so each piece is appended there
    // without scanning the result again.
    char *out = stpcpy(result, first);
    va_start(args, first);
    for (ConstUnicode s = va_arg(args, ConstUnicode); s != NULL; s = va_arg(args, ConstUnicode)) {
        out = stpcpy(out, s);
    }
    va_end(args);
    return result;
}

Unicode Unicode_Format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char *result = Str_Vasprintf(NULL, fmt, args);
    va_end(args);
    return result;
}

// Returns a byte index into str, not into the range. In "abcabc" with range (1, 3), "abc" is found
// at 3 although it runs on to 5.
UnicodeIndex Unicode_FindSubstrInRange(ConstUnicode str, UnicodeIndex strStart,
                                       UnicodeIndex strLength, ConstUnicode strToFind,
                                       UnicodeIndex strToFindStart, UnicodeIndex strToFindLength)
{
    UnicodePinIndices(str, &strStart, &strLength);
    UnicodePinIndices(strToFind, &strToFindStart, &strToFindLength);
    if (strLength < strToFindLength) {
        return UNICODE_INDEX_NOT_FOUND;
    }
    if (strToFindLength == 0) {
        return strStart;
    }
    // A match starts inside the range; its tail may reach beyond the range's end.
    UnicodeIndex available = (UnicodeIndex)strlen(str);
    for (UnicodeIndex i = strStart; i < strStart + strLength; i++) {
        // Keeps the comparison inside str, since a start near the end of the string may leave too
        // few bytes.
        if (available - i >= strToFindLength &&
            MatchesAt(str + i, strToFind + strToFindStart, strToFindLength)) {
            return i;
        }
    }
    return UNICODE_INDEX_NOT_FOUND;
}

// Walks the last byte of a possible match backwards. In "abcabc" with range (2, 3), "abc" is tried
// ending at 4, 3 and 2, and the result is 0, before the range's start.
UnicodeIndex Unicode_FindLastSubstrInRange(ConstUnicode str, UnicodeIndex strStart,
                                           UnicodeIndex strLength, ConstUnicode strToFind,
                                           UnicodeIndex strToFindStart,
                                           UnicodeIndex strToFindLength)
{
    UnicodePinIndices(str, &strStart, &strLength);
    UnicodePinIndices(strToFind, &strToFindStart, &strToFindLength);
    if (strLength < strToFindLength) {
        return UNICODE_INDEX_NOT_FOUND;
    }
    if (strToFindLength == 0) {
        return strStart;
    }
    // A match ends inside the range; its head may lie before the range's start.
    for (UnicodeIndex end = strStart + strLength - 1; end >= strStart; end--) {
        UnicodeIndex start = end - strToFindLength + 1;
        // A match ending this early would begin before the string itself, so it is skipped without
        // reading.
        if (start >= 0 && MatchesAt(str + start, strToFind + strToFindStart, strToFindLength)) {
            return start;
        }
    }
    return UNICODE_INDEX_NOT_FOUND;
}

// Orders two ranges by code point and returns -1, 0 or 1. ASCII texts are settled on their bytes
// without allocating; others are converted to UTF-16, and the result stays -1 if either range is
// not valid UTF-8.
int Unicode_CompareRange(ConstUnicode str1, UnicodeIndex str1Start, UnicodeIndex str1Length,
                         ConstUnicode str2, UnicodeIndex str2Start, UnicodeIndex str2Length,
                         Bool ignoreCase)
{
    UnicodePinIndices(str1, &str1Start, &str1Length);
    UnicodePinIndices(str2, &str2Start, &str2Length);
    int result = -1;
    if (CompareAscii((const unsigned char *)str1 + str1Start, (size_t)str1Length,
                     (const unsigned char *)str2 + str2Start, (size_t)str2Length, ignoreCase,
                     &result)) {
        return result;
    }
    size_t units1;
    size_t units2;
    utf16_t *text1 = UnicodeUtf8ToUtf16(str1 + str1Start, str1Length, &units1);
    utf16_t *text2 = UnicodeUtf8ToUtf16(str2 + str2Start, str2Length, &units2);
    if (text1 != NULL && text2 != NULL) {
        // Both end in a zero unit, so the walk stops at the shorter one's end at the latest.
        size_t i = 0;
        for (;; i++) {
            utf16_t c1 = ignoreCase ? UnicodeSimpleCaseFold(text1[i]) : text1[i];
            utf16_t c2 = ignoreCase ? UnicodeSimpleCaseFold(text2[i]) : text2[i];
            if (c1 != c2) {
                // The folded units are stored back because OrderValue reads the arrays, and the
                // order must follow what was compared.
                text1[i] = c1;
                text2[i] = c2;
                break;
            }
            // The units are equal here, so a zero means that both texts ended together. Pinned
            // ranges stop before the strings' terminators and hold no zero of their own.
            if (c1 == 0) {
                break;
            }
        }
        if (text1[i] == text2[i]) {
            result = 0;
        } else {
            result = OrderValue(text1, i) < OrderValue(text2, i) ? -1 : 1;
        }
    }
    // free accepts NULL, which covers a conversion that failed on one side.
    free(text1);
    free(text2);
    return result;
}

Unicode UnicodeTrimInternal(ConstUnicode str, int flags)
{
    size_t units;
    utf16_t *utf16 = UnicodeUtf8ToUtf16(str, strlen(str), &units);
    if (utf16 == NULL) {
        return NULL;
    }
    size_t first = 0;
    size_t end = units;
    if ((flags & UNICODE_TRIM_LEFT) != 0) {
        while (first < end && UnicodeIsWhiteSpace(utf16[first])) {
            first++;
        }
    }
    if ((flags & UNICODE_TRIM_RIGHT) != 0) {
        // Stopping at first keeps the range valid for a text of nothing but white space: with both
        // flags, three spaces give first = end = 3 and an empty result.
        while (end > first && UnicodeIsWhiteSpace(utf16[end - 1])) {
            end--;
        }
    }
    Unicode result = UnicodeUtf16ToUtf8(utf16 + first, end - first);
    free(utf16);
    return result;
}

Unicode Unicode_TrimLeft(ConstUnicode str)
{
    return UnicodeTrimInternal(str, UNICODE_TRIM_LEFT);
}

Unicode Unicode_TrimRight(ConstUnicode str)
{
    return UnicodeTrimInternal(str, UNICODE_TRIM_RIGHT);
}

Unicode Unicode_Trim(ConstUnicode str)
{
    return UnicodeTrimInternal(str, UNICODE_TRIM_LEFT | UNICODE_TRIM_RIGHT);
}

// Folds unit by unit in place, so the number of units stays the same, while the UTF-8 is sized
// anew from them. Returns NULL if str is not valid UTF-8.
Unicode Unicode_FoldCase(ConstUnicode str)
{
    size_t units;
    utf16_t *utf16 = UnicodeUtf8ToUtf16(str, strlen(str), &units);
    if (utf16 == NULL) {
        return NULL;
    }
    for (size_t i = 0; i < units; i++) {
        utf16[i] = UnicodeSimpleCaseFold(utf16[i]);
    }
    Unicode result = UnicodeUtf16ToUtf8(utf16, units);
    free(utf16);
    return result;
}
