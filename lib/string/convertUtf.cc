// UTF-8, UTF-16 and UTF-32 conversions. Every conversion decodes one code point from the
// source form and encodes it in the target form, so the rules for malformed input live in
// the three decoders only.
#include "convertUtf.h"

namespace {

// High surrogates carry the upper ten bits of a pair and low surrogates the lower ten. The two
// ranges adjoin, which lets DecodeUtf32 refuse both with one test from kHighSurrogateFirst to
// kLowSurrogateLast.
const UTF32 kHighSurrogateFirst = 0xD800;
const UTF32 kHighSurrogateLast = 0xDBFF;
const UTF32 kLowSurrogateFirst = 0xDC00;
const UTF32 kLowSurrogateLast = 0xDFFF;
// The first code point that takes two UTF-16 units or four UTF-8 bytes. It is subtracted before a
// value is split into a pair and added back when the pair is joined.
const UTF32 kFirstSupplementary = 0x10000;

bool IsHighSurrogate(UTF32 ch)
{
    return ch >= kHighSurrogateFirst && ch <= kHighSurrogateLast;
}

bool IsLowSurrogate(UTF32 ch)
{
    return ch >= kLowSurrogateFirst && ch <= kLowSurrogateLast;
}

// ch and units count only when result is conversionOK; the error returns set both to 0. On success
// units must be at least 1, or the loop in Convert would not advance.
struct Decoded {
    ConversionResult result;
    UTF32 ch;
    size_t units;  // source units the code point took
};

// Lenient mode reports success with the replacement character, so Convert carries on after
// skipping the given units. DecodeUtf8 does not come here, which is why malformed UTF-8 stops a
// conversion in either mode.
Decoded Unencodable(ConversionFlags flags, size_t units)
{
    if (flags == strictConversion) {
        return {sourceIllegal, 0, 0};
    }
    return {conversionOK, UNI_REPLACEMENT_CHAR, units};
}

// Length of the sequence a byte starts, or 0 when no legal sequence starts with it
// (continuation bytes, the overlong leads C0 and C1, and leads beyond U+10FFFF).
unsigned Utf8LengthFromLead(UTF8 lead)
{
    if (lead < 0x80) {
        return 1;
    }
    if (lead < 0xC2) {
        return 0;
    }
    if (lead < 0xE0) {
        return 2;
    }
    if (lead < 0xF0) {
        return 3;
    }
    return lead < 0xF5 ? 4 : 0;
}

// The second byte's range depends on the lead so that overlong forms, surrogates and values
// past U+10FFFF are refused; later bytes are plain continuation bytes.
bool IsLegalTrail(UTF8 lead, size_t index, UTF8 byte)
{
    if (index == 1) {
        // Each bound is where the decoded value crosses a limit: E0 A0 80 is 0x800, the smallest
        // value that needs three bytes, and F0 90 80 80 is 0x10000. On the upper side, ED A0 80
        // would be the surrogate 0xD800 and F4 90 80 80 would be 0x110000.
        switch (lead) {
            case 0xE0:
                return byte >= 0xA0 && byte <= 0xBF;
            case 0xED:
                return byte >= 0x80 && byte <= 0x9F;
            case 0xF0:
                return byte >= 0x90 && byte <= 0xBF;
            case 0xF4:
                return byte >= 0x80 && byte <= 0x8F;
            default:
                break;
        }
    }
    return (byte & 0xC0) == 0x80;
}

// src must be below end, because the lead is read without a check. The mode is ignored.
Decoded DecodeUtf8(const UTF8 *src, const UTF8 *end, ConversionFlags)
{
    // Indexed by sequence length; entry 0 is a filler, as length 0 returns before the table is
    // used.
    static const UTF8 leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    unsigned length = Utf8LengthFromLead(src[0]);
    if (length == 0) {
        return {sourceIllegal, 0, 0};
    }
    // The bytes that are present are checked before the missing ones are reported, so a caller is
    // not told to wait for more input that could not help. At the end of the source, E2 82 gives
    // sourceExhausted but E2 41 gives sourceIllegal.
    size_t available = MIN((size_t)(end - src), (size_t)length);
    for (size_t i = 1; i < available; i++) {
        if (!IsLegalTrail(src[0], i, src[i])) {
            return {sourceIllegal, 0, 0};
        }
    }
    if (available < length) {
        return {sourceExhausted, 0, 0};
    }
    // For E2 82 AC, ch starts as 0x2, becomes 0x82 after the second byte and 0x20AC after the
    // third.
    UTF32 ch = src[0] & leadBits[length];
    for (size_t i = 1; i < length; i++) {
        ch = (ch << 6) | (src[i] & 0x3F);
    }
    return {conversionOK, ch, length};
}

Decoded DecodeUtf16(const UTF16 *src, const UTF16 *end, ConversionFlags flags)
{
    UTF32 ch = src[0];
    if (IsHighSurrogate(ch)) {
        // This holds in lenient mode too: the matching low surrogate may still arrive, so nothing
        // is replaced yet.
        if (end - src < 2) {
            return {sourceExhausted, 0, 0};
        }
        UTF32 low = src[1];
        if (!IsLowSurrogate(low)) {
            // Only the high surrogate is consumed. The unit after it is decoded on its own, so
            // D800 followed by 'c' gives U+FFFD and then 'c'.
            return Unencodable(flags, 1);
        }
        // For D83D DE00, 0x3D << 10 is 0xF400, plus 0x200 is 0xF600, and adding 0x10000 gives
        // U+1F600.
        UTF32 pair = ((ch - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst);
        return {conversionOK, pair + kFirstSupplementary, 2};
    }
    if (IsLowSurrogate(ch)) {
        return Unencodable(flags, 1);
    }
    return {conversionOK, ch, 1};
}

Decoded DecodeUtf32(const UTF32 *src, const UTF32 *, ConversionFlags flags)
{
    UTF32 ch = src[0];
    if (ch > UNI_MAX_LEGAL_UTF32 || (ch >= kHighSurrogateFirst && ch <= kLowSurrogateLast)) {
        return Unencodable(flags, 1);
    }
    return {conversionOK, ch, 1};
}

// The encoders take only legal code points and return the units written, or 0 when the
// target has no room for the whole code point.
size_t EncodeUtf8(UTF32 ch, UTF8 *dst, UTF8 *end)
{
    static const UTF8 leadMark[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    size_t length = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < kFirstSupplementary ? 3 : 4;
    // Checked before the first write, so a target that is too short is left untouched.
    if ((size_t)(end - dst) < length) {
        return 0;
    }
    // Filled from the last byte back, taking six bits each time; what remains fits the lead byte.
    // 0x20AC writes AC, then 82, and leaves 0x2 to make the lead E2.
    for (size_t i = length - 1; i > 0; i--) {
        dst[i] = (UTF8)(0x80 | (ch & 0x3F));
        ch >>= 6;
    }
    dst[0] = (UTF8)(leadMark[length] | ch);
    return length;
}

size_t EncodeUtf16(UTF32 ch, UTF16 *dst, UTF16 *end)
{
    if (ch < kFirstSupplementary) {
        if (end - dst < 1) {
            return 0;
        }
        dst[0] = (UTF16)ch;
        return 1;
    }
    if (end - dst < 2) {
        return 0;
    }
    // After the subtraction at most 20 bits are left, ten for each unit. U+1F600 becomes 0xF600,
    // whose upper part 0x3D gives D83D and lower part 0x200 gives DE00.
    ch -= kFirstSupplementary;
    dst[0] = (UTF16)(kHighSurrogateFirst + (ch >> 10));
    dst[1] = (UTF16)(kLowSurrogateFirst + (ch & 0x3FF));
    return 2;
}

size_t EncodeUtf32(UTF32 ch, UTF32 *dst, UTF32 *end)
{
    if (end - dst < 1) {
        return 0;
    }
    dst[0] = ch;
    return 1;
}

// The shared loop behind the six public conversions. It works on local cursors and stores them
// back on success and failure alike, so the caller can resume from where it stopped.
template <typename Src, typename Dst, Decoded (*decode)(const Src *, const Src *, ConversionFlags),
          size_t (*encode)(UTF32, Dst *, Dst *)>
ConversionResult Convert(const Src **sourceStart, const Src *sourceEnd, Dst **targetStart,
                         Dst *targetEnd, ConversionFlags flags)
{
    const Src *src = *sourceStart;
    Dst *dst = *targetStart;
    ConversionResult result = conversionOK;
    while (src < sourceEnd) {
        Decoded d = decode(src, sourceEnd, flags);
        // Decoding comes before the check for room, so a malformed unit is reported as such even
        // when the target is already full.
        if (d.result != conversionOK) {
            result = d.result;
            break;
        }
        size_t written = encode(d.ch, dst, targetEnd);
        if (written == 0) {
            result = targetExhausted;
            break;
        }
        // Both cursors move only after the encoder has written the code point. Advancing src
        // earlier would lose the code point when the target is full.
        src += d.units;
        dst += written;
    }
    *sourceStart = src;
    *targetStart = dst;
    return result;
}

}  // namespace

ConversionResult ConvertUTF8toUTF16(const UTF8 **sourceStart, const UTF8 *sourceEnd,
                                    UTF16 **targetStart, UTF16 *targetEnd, ConversionFlags flags)
{
    return Convert<UTF8, UTF16, DecodeUtf8, EncodeUtf16>(sourceStart, sourceEnd, targetStart,
                                                         targetEnd, flags);
}

ConversionResult ConvertUTF16toUTF8(const UTF16 **sourceStart, const UTF16 *sourceEnd,
                                    UTF8 **targetStart, UTF8 *targetEnd, ConversionFlags flags)
{
    return Convert<UTF16, UTF8, DecodeUtf16, EncodeUtf8>(sourceStart, sourceEnd, targetStart,
                                                         targetEnd, flags);
}

ConversionResult ConvertUTF8toUTF32(const UTF8 **sourceStart, const UTF8 *sourceEnd,
                                    UTF32 **targetStart, UTF32 *targetEnd, ConversionFlags flags)
{
    return Convert<UTF8, UTF32, DecodeUtf8, EncodeUtf32>(sourceStart, sourceEnd, targetStart,
                                                         targetEnd, flags);
}

ConversionResult ConvertUTF32toUTF8(const UTF32 **sourceStart, const UTF32 *sourceEnd,
                                    UTF8 **targetStart, UTF8 *targetEnd, ConversionFlags flags)
{
    return Convert<UTF32, UTF8, DecodeUtf32, EncodeUtf8>(sourceStart, sourceEnd, targetStart,
                                                         targetEnd, flags);
}

ConversionResult ConvertUTF16toUTF32(const UTF16 **sourceStart, const UTF16 *sourceEnd,
                                     UTF32 **targetStart, UTF32 *targetEnd, ConversionFlags flags)
{
    return Convert<UTF16, UTF32, DecodeUtf16, EncodeUtf32>(sourceStart, sourceEnd, targetStart,
                                                           targetEnd, flags);
}

ConversionResult ConvertUTF32toUTF16(const UTF32 **sourceStart, const UTF32 *sourceEnd,
                                     UTF16 **targetStart, UTF16 *targetEnd, ConversionFlags flags)
{
    return Convert<UTF32, UTF16, DecodeUtf32, EncodeUtf16>(sourceStart, sourceEnd, targetStart,
                                                           targetEnd, flags);
}

Bool isLegalUTF8Sequence(const UTF8 *source, const UTF8 *sourceEnd)
{
    // DecodeUtf8 reads the first byte unconditionally, so an empty range has to be answered here.
    // Bytes after the first sequence are not examined.
    if (source >= sourceEnd) {
        return FALSE;
    }
    return DecodeUtf8(source, sourceEnd, strictConversion).result == conversionOK;
}
