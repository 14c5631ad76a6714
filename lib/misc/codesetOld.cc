// The built-in code-set back end: UTF-8 and UTF-16 in both byte orders, US-ASCII and
// ISO-8859-1, without any converter data. Normalisation uses the platform's Unicode
// services, as in the converter back end.
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "codesetInt.h"
#include "codesetOld.h"
#include "convertUtf.h"
#include "unicode.h"

namespace {

// Conversions take one of these behaviours and mostly run in two steps: input bytes become an
// array of UTF-16 units, then the units are encoded at the end of a DynBuf. Both steps get the
// same Mode, so a malformed sequence is treated alike whether decoding or encoding meets it. The
// Db functions append to the caller's buffer and put its size back on failure; the others wrap
// them with a local DynBuf and CodeSetDynBufResult.
enum class Mode { Strict, Substitute, Skip };

// Zero is strict; otherwise bit 0 decides: 1 gives Substitute, 2 gives Skip, and 3 gives
// Substitute because the low bit wins.
Mode ModeFromBits(unsigned int mode)
{
    if (mode == 0) {
        return Mode::Strict;
    }
    return (mode & 1) != 0 ? Mode::Substitute : Mode::Skip;
}

// U+FFFD in UTF-8, for output that can hold it.
const UTF8 kUtf8Replacement[] = {0xEF, 0xBF, 0xBD};
// ASCII has no U+FFFD, so its SUB control character stands in for what cannot be expressed.
const char kAsciiSubstitute = 0x1A;

// Filled on first use. Threads that race here look up the same constant name and store the same
// value, so no lock is needed.
std::atomic<StringEncoding> cachedCurrentEncoding{STRING_ENCODING_UNKNOWN};

StringEncoding CurrentEncoding(void)
{
    StringEncoding current = cachedCurrentEncoding.load(std::memory_order_acquire);
    if (current == STRING_ENCODING_UNKNOWN) {
        current = Unicode_EncodingNameToEnum(CodeSet_GetCurrentCodeSet());
        cachedCurrentEncoding.store(current, std::memory_order_release);
    }
    return current;
}

// Bytes an undecodable UTF-8 sequence at p takes: its lead byte and the continuation bytes
// that could still have belonged to it (the maximal subpart), at least one. A single
// replacement stands for all of them.
size_t Utf8InvalidLength(const UTF8 *p, const UTF8 *end)
{
    UTF8 lead = p[0];
    // C0, C1, F5 and above, and stray continuation bytes can start no valid sequence, so they
    // stand alone.
    size_t needed = lead >= 0xC2 && lead <= 0xDF   ? 1
                    : lead >= 0xE0 && lead <= 0xEF ? 2
                    : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                   : 0;
    size_t length = 1;
    while (length <= needed && p + length < end) {
        UTF8 b = p[length];
        UTF8 low = 0x80;
        UTF8 high = 0xBF;
        // Only the second byte has a range that depends on the lead: E0 and F0 exclude overlong
        // forms, ED excludes surrogates and F4 excludes values above U+10FFFF. ED A0 80 therefore
        // counts as three separate errors of one byte each.
        if (length == 1) {
            low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        }
        if (b < low || b > high) {
            break;
        }
        length++;
    }
    return length;
}

// What the ASCII encoder skips at a non-ASCII byte: a whole character when the byte is a
// lead byte whose sequence lies inside the input, has its continuation bytes and is not
// overlong; otherwise this one byte.
size_t Utf8SkipLength(const UTF8 *p, const UTF8 *end)
{
    UTF8 lead = p[0];
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 1;
    if (length == 1 || (size_t)(end - p) < length) {
        return 1;
    }
    // The shifted mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    uint32 value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        if ((p[i] & 0xC0) != 0x80) {
            return 1;
        }
        value = value << 6 | (p[i] & 0x3F);
    }
    // The bound is 0x800 for three bytes and 0x10000 for four. E2 82 AC gives 0x20AC and passes;
    // E0 80 AF gives 0x2F, is overlong and skips one byte. Two-byte overlongs are already out,
    // since leads start at C2.
    return value >= (1u << (5 * length - 4)) ? length : 1;
}

// Decodes UTF-8 into UTF-16 units (units has room for sizeIn of them); the count, or -1 when
// strict decoding meets a malformed sequence.
ssize_t DecodeUtf8(const char *bufIn, size_t sizeIn, Mode mode, UTF16 *units)
{
    const UTF8 *src = (const UTF8 *)bufIn;
    const UTF8 *end = src + sizeIn;
    UTF16 *dst = units;
    // Every byte gives at most one unit (a four-byte sequence gives two), so the target
    // never runs out.
    while (ConvertUTF8toUTF16(&src, end, &dst, units + sizeIn, strictConversion) != conversionOK) {
        if (mode == Mode::Strict) {
            return -1;
        }
        src += Utf8InvalidLength(src, end);
        if (mode == Mode::Substitute) {
            *dst++ = UNI_REPLACEMENT_CHAR;
        }
    }
    return dst - units;
}

// Writes byte by byte, so neither the host's byte order nor the alignment of out matters: 0x20AC
// is stored as AC 20.
void StoreUnitsLE(const UTF16 *units, size_t count, char *out)
{
    for (size_t i = 0; i < count; i++) {
        out[2 * i] = (char)(units[i] & 0xFF);
        out[2 * i + 1] = (char)(units[i] >> 8);
    }
}

// Appends the UTF-16 units to db as UTF-16LE bytes.
Bool AppendUnitsLE(const UTF16 *units, size_t count, DynBuf *db)
{
    if (!CodeSetReserve(db, db->size + 2 * count)) {
        return FALSE;
    }
    StoreUnitsLE(units, count, db->data + db->size);
    db->size += 2 * count;
    return TRUE;
}

// Encodes UTF-16 units as UTF-8 at the end of db. Unpaired surrogates fail (strict), become
// U+FFFD or are dropped.
Bool AppendUnitsAsUtf8(const UTF16 *units, size_t count, Mode mode, DynBuf *db)
{
    // Three bytes per unit cover every case: a pair takes four bytes for two units.
    if (!CodeSetReserve(db, db->size + 3 * count)) {
        return FALSE;
    }
    const UTF16 *src = units;
    UTF8 *dst = (UTF8 *)db->data + db->size;
    UTF8 *dstEnd = (UTF8 *)db->data + db->allocated;
    while (ConvertUTF16toUTF8(&src, units + count, &dst, dstEnd, strictConversion) !=
           conversionOK) {
        if (mode == Mode::Strict) {
            // db->size has not moved yet, so bytes already written lie beyond the text and do not
            // count.
            return FALSE;
        }
        // Only the offending unit is passed over; the next one gets its own try. D800 0041 becomes
        // EF BF BD 41 when substituting and 41 when skipping.
        src++;
        if (mode == Mode::Substitute) {
            memcpy(dst, kUtf8Replacement, sizeof kUtf8Replacement);
            dst += sizeof kUtf8Replacement;
        }
    }
    db->size = (char *)dst - db->data;
    return TRUE;
}

// UTF-16 bytes in either order to host units (a malloc'ed array, NULL when out of memory).
// An odd last byte is refused (strict), becomes U+FFFD or is dropped; *ok tells.
UTF16 *UnitsFromBytes(const char *bufIn, size_t sizeIn, bool bigEndian, Mode mode, size_t *count,
                      bool *ok)
{
    size_t pairs = sizeIn / 2;
    // The extra unit holds the replacement for an odd last byte, and keeps the request above zero
    // bytes for empty input.
    UTF16 *units = (UTF16 *)malloc((pairs + 1) * sizeof *units);
    *ok = units != NULL && (sizeIn % 2 == 0 || mode != Mode::Strict);
    if (!*ok) {
        free(units);
        return NULL;
    }
    const UTF8 *b = (const UTF8 *)bufIn;
    for (size_t i = 0; i < pairs; i++) {
        UTF16 first = b[2 * i];
        UTF16 second = b[2 * i + 1];
        // Built from single bytes, so bufIn needs no alignment. The bytes AC 20 give 0x20AC in
        // little-endian order and 0xAC20 in big-endian order.
        units[i] = bigEndian ? (UTF16)(first << 8 | second) : (UTF16)(second << 8 | first);
    }
    *count = pairs;
    if (sizeIn % 2 != 0 && mode == Mode::Substitute) {
        units[(*count)++] = UNI_REPLACEMENT_CHAR;
    }
    return units;
}

Bool Utf16ToUtf8Db(const char *bufIn, size_t sizeIn, bool bigEndian, Mode mode, DynBuf *db)
{
    size_t start = db->size;
    size_t count;
    bool ok;
    UTF16 *units = UnitsFromBytes(bufIn, sizeIn, bigEndian, mode, &count, &ok);
    // The short circuit matters: units is NULL and count unset when the first step failed. The
    // free below accepts that NULL.
    ok = ok && AppendUnitsAsUtf8(units, count, mode, db);
    free(units);
    if (!ok) {
        db->size = start;
    }
    return ok;
}

Bool Utf8ToUtf16leDb(const char *bufIn, size_t sizeIn, Mode mode, DynBuf *db)
{
    // At least one unit is requested, because malloc(0) may return NULL and empty input would then
    // look like exhausted memory.
    UTF16 *units = (UTF16 *)malloc(MAX(sizeIn, (size_t)1) * sizeof *units);
    if (units == NULL) {
        return FALSE;
    }
    ssize_t count = DecodeUtf8(bufIn, sizeIn, mode, units);
    // A negative count stops here, before it could be taken as a huge size_t. No rollback is
    // needed, as AppendUnitsLE changes the size last.
    Bool ok = count >= 0 && AppendUnitsLE(units, count, db);
    free(units);
    return ok;
}

// UTF-8 to UTF-8: strict checks and copies; the other modes repair malformed sequences.
Bool Utf8ToUtf8Db(const char *bufIn, size_t sizeIn, Mode mode, DynBuf *db)
{
    UTF16 *units = (UTF16 *)malloc(MAX(sizeIn, (size_t)1) * sizeof *units);
    if (units == NULL) {
        return FALSE;
    }
    size_t start = db->size;
    ssize_t count = DecodeUtf8(bufIn, sizeIn, mode, units);
    // In strict mode the decoded units serve only as proof of validity and the original bytes are
    // copied. Otherwise the repaired units are encoded again: 61 FF 62 becomes 61 EF BF BD 62 when
    // substituting and 61 62 when skipping, so the output may be longer than the input.
    Bool ok = count >= 0 && (mode == Mode::Strict ? DynBuf_Append(db, bufIn, sizeIn)
                                                  : AppendUnitsAsUtf8(units, count, mode, db));
    free(units);
    if (!ok) {
        db->size = start;
    }
    return ok;
}

// Takes no mode because each Latin-1 byte equals its code point and cannot be malformed; only lack
// of memory fails. E9 becomes C3 A9, hence the reservation of two bytes per input byte.
Bool Latin1ToUtf8Db(const char *bufIn, size_t sizeIn, DynBuf *db)
{
    if (!CodeSetReserve(db, db->size + 2 * sizeIn)) {
        return FALSE;
    }
    char *out = db->data + db->size;
    for (size_t i = 0; i < sizeIn; i++) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // would pass the ASCII test.
        UTF8 b = (UTF8)bufIn[i];
        if (b < 0x80) {
            *out++ = (char)b;
        } else {
            *out++ = (char)(0xC0 | (b >> 6));
            *out++ = (char)(0x80 | (b & 0x3F));
        }
    }
    db->size = out - db->data;
    return TRUE;
}

// A strict conversion of the input to UTF-8 into a scratch buffer that is thrown away.
Bool CheckStrict(StringEncoding encoding, const char *bufIn, size_t sizeIn)
{
    DynBuf scratch;
    DynBuf_Init(&scratch);
    Bool ok;
    switch (encoding) {
        case STRING_ENCODING_UTF8:
            ok = Utf8ToUtf8Db(bufIn, sizeIn, Mode::Strict, &scratch);
            break;
        case STRING_ENCODING_UTF16_LE:
            ok = CodeSetOld_Utf16leToUtf8Db(bufIn, sizeIn, &scratch);
            break;
        case STRING_ENCODING_UTF16_BE:
            ok = CodeSetOld_Utf16beToUtf8Db(bufIn, sizeIn, &scratch);
            break;
        case STRING_ENCODING_US_ASCII:
            ok = CodeSetOld_AsciiToUtf8Db(bufIn, sizeIn, CODESET_MODE_STRICT, &scratch);
            break;
        default:
            // Nothing is checked for the remaining encodings; in ISO-8859-1 every byte is a
            // character.
            ok = TRUE;
            break;
    }
    DynBuf_Destroy(&scratch);
    return ok;
}

// The mode has effect for UTF-8 alone. Other encodings are checked strictly in every mode and then
// copied byte for byte or refused.
Bool SameEncodingDb(StringEncoding encoding, const char *bufIn, size_t sizeIn, Mode mode,
                    DynBuf *db)
{
    if (encoding == STRING_ENCODING_UTF8) {
        return Utf8ToUtf8Db(bufIn, sizeIn, mode, db);
    }
    return CheckStrict(encoding, bufIn, sizeIn) && DynBuf_Append(db, bufIn, sizeIn);
}

// On TRUE the caller owns *normalized and must free it; on FALSE there is nothing to free and the
// pointer must not be used.
Bool NormalizeUtf16(const UChar *text, int32_t length, Bool precomposed, UChar **normalized,
                    int32_t *normalizedLength)
{
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2 *normalizer =
        precomposed ? unorm2_getNFCInstance(&err) : unorm2_getNFDInstance(&err);
    if (U_FAILURE(err)) {
        return FALSE;
    }
    // A first call without a target only measures. ICU reports the needed length together with a
    // buffer overflow error, so that one error is expected here.
    int32_t needed = unorm2_normalize(normalizer, text, length, NULL, 0, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) {
        return FALSE;
    }
    *normalized = (UChar *)malloc((needed + 1) * sizeof **normalized);
    if (*normalized == NULL) {
        return FALSE;
    }
    // ICU functions return at once when err already holds a failure, so the overflow from
    // measuring must be cleared before the real call.
    err = U_ZERO_ERROR;
    *normalizedLength = unorm2_normalize(normalizer, text, length, *normalized, needed + 1, &err);
    if (U_FAILURE(err)) {
        free(*normalized);
        return FALSE;
    }
    return TRUE;
}

// UTF-8 to the UTF-16 of the Unicode services (a malloc'ed array), NULL when the text is not
// valid UTF-8 or memory is exhausted.
UChar *Utf8ToUChars(const char *text, int32_t length, int32_t *units)
{
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8(NULL, 0, units, text, length, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) {
        return NULL;
    }
    UChar *chars = (UChar *)malloc((*units + 1) * sizeof *chars);
    if (chars == NULL) {
        return NULL;
    }
    err = U_ZERO_ERROR;
    u_strFromUTF8(chars, *units + 1, units, text, length, &err);
    if (U_FAILURE(err)) {
        free(chars);
        return NULL;
    }
    return chars;
}

Bool AppendUCharsAsUtf8(const UChar *chars, int32_t units, DynBuf *db)
{
    UErrorCode err = U_ZERO_ERROR;
    int32_t bytes;
    u_strToUTF8(NULL, 0, &bytes, chars, units, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) {
        return FALSE;
    }
    // The extra byte is for the terminator ICU writes when there is room; it is left out of
    // db->size.
    if (!CodeSetReserve(db, db->size + bytes + 1)) {
        return FALSE;
    }
    err = U_ZERO_ERROR;
    u_strToUTF8(db->data + db->size, bytes + 1, &bytes, chars, units, &err);
    if (U_FAILURE(err)) {
        return FALSE;
    }
    db->size += bytes;
    return TRUE;
}

// A NULL bufIn is accepted with sizeIn 0, and the result is then a buffer of zeros only. The
// outputs are written only once the allocation has succeeded.
Bool CopyWithZeros(const char *bufIn, size_t sizeIn, size_t zeros, char **bufOut, size_t *sizeOut)
{
    char *copy = (char *)malloc(sizeIn + zeros);
    if (copy == NULL) {
        return FALSE;
    }
    if (sizeIn > 0) {
        memcpy(copy, bufIn, sizeIn);
    }
    memset(copy + sizeIn, 0, zeros);
    *bufOut = copy;
    if (sizeOut != NULL) {
        *sizeOut = sizeIn;
    }
    return TRUE;
}

}  // namespace

// The argument is the total capacity, not the increase, so callers add db->size themselves. Only
// capacity changes here, never the size.
Bool CodeSetReserve(DynBuf *db, size_t needed)
{
    return needed <= db->allocated || DynBuf_Enlarge(db, needed);
}

// Ends the life of db either way, so callers do not destroy it themselves. Running out of memory
// for the zeros also counts as failure. An empty conversion succeeds with a non-NULL buffer and
// size 0.
Bool CodeSetDynBufResult(Bool converted, DynBuf *db, char **bufOut, size_t *sizeOut)
{
    static const char zeros[4] = {0, 0, 0, 0};
    if (converted && CodeSetReserve(db, db->size + sizeof zeros)) {
        memcpy(db->data + db->size, zeros, sizeof zeros);
        // Read before the detach, which takes the buffer away from db. The zeros were copied
        // without raising db->size, so they stay uncounted.
        size_t size = db->size;
        *bufOut = (char *)DynBuf_Detach(db);
        if (sizeOut != NULL) {
            *sizeOut = size;
        }
        return TRUE;
    }
    DynBuf_Destroy(db);
    return FALSE;
}

Bool CodeSetOld_Init(const char *icuDataDir)
{
    UNUSED_VARIABLE(icuDataDir);
    return TRUE;
}

// The current encoding is UTF-8 as well, so this is a plain copy; malformed input passes through
// unchanged, and callers who need a check use CodeSetOld_Validate.
Bool CodeSetOld_Utf8ToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    return CopyWithZeros(bufIn, sizeIn, 4, bufOut, sizeOut);
}

Bool CodeSetOld_CurrentToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    return CopyWithZeros(bufIn, sizeIn, 4, bufOut, sizeOut);
}

Bool CodeSetOld_Utf16leToUtf8Db(const char *bufIn, size_t sizeIn, DynBuf *db)
{
    return Utf16ToUtf8Db(bufIn, sizeIn, false, Mode::Strict, db);
}

Bool CodeSetOld_Utf16leToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    DynBuf db;
    DynBuf_Init(&db);
    return CodeSetDynBufResult(CodeSetOld_Utf16leToUtf8Db(bufIn, sizeIn, &db), &db, bufOut,
                               sizeOut);
}

Bool CodeSetOld_Utf16leToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    return CodeSetOld_Utf16leToUtf8(bufIn, sizeIn, bufOut, sizeOut);
}

Bool CodeSetOld_Utf16beToUtf8Db(const char *bufIn, size_t sizeIn, DynBuf *db)
{
    return Utf16ToUtf8Db(bufIn, sizeIn, true, Mode::Strict, db);
}

Bool CodeSetOld_Utf16beToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    DynBuf db;
    DynBuf_Init(&db);
    return CodeSetDynBufResult(CodeSetOld_Utf16beToUtf8Db(bufIn, sizeIn, &db), &db, bufOut,
                               sizeOut);
}

Bool CodeSetOld_Utf16beToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    return CodeSetOld_Utf16beToUtf8(bufIn, sizeIn, bufOut, sizeOut);
}

Bool CodeSetOld_Utf8ToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    DynBuf db;
    DynBuf_Init(&db);
    return CodeSetDynBufResult(Utf8ToUtf16leDb(bufIn, sizeIn, Mode::Strict, &db), &db, bufOut,
                               sizeOut);
}

Bool CodeSetOld_CurrentToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    return CodeSetOld_Utf8ToUtf16le(bufIn, sizeIn, bufOut, sizeOut);
}

// In skip mode a byte from 0x80 up matches no branch: ok stays TRUE and nothing is appended. Each
// such byte is handled alone, so two in a row give two replacements.
Bool CodeSetOld_AsciiToUtf8Db(const char *bufIn, size_t sizeIn, unsigned int mode, DynBuf *db)
{
    size_t start = db->size;
    Mode m = ModeFromBits(mode);
    for (size_t i = 0; i < sizeIn; i++) {
        Bool ok = TRUE;
        if ((UTF8)bufIn[i] < 0x80) {
            ok = DynBuf_Append(db, &bufIn[i], 1);
        } else if (m == Mode::Substitute) {
            ok = DynBuf_Append(db, kUtf8Replacement, sizeof kUtf8Replacement);
        } else if (m == Mode::Strict) {
            ok = FALSE;
        }
        if (!ok) {
            // Earlier bytes have already been appended one at a time, so the size must go back to
            // where it started.
            db->size = start;
            return FALSE;
        }
    }
    return TRUE;
}

Bool CodeSetOld_AsciiToUtf8(const char *bufIn, size_t sizeIn, unsigned int mode, char **bufOut,
                            size_t *sizeOut)
{
    DynBuf db;
    DynBuf_Init(&db);
    return CodeSetDynBufResult(CodeSetOld_AsciiToUtf8Db(bufIn, sizeIn, mode, &db), &db, bufOut,
                               sizeOut);
}

// Substitution gives one 1A per skipped unit, not per byte: the complete sequence E2 82 AC yields
// a single 1A, a truncated E2 82 yields two.
Bool CodeSetOld_Utf8ToAsciiDb(const char *bufIn, size_t sizeIn, unsigned int mode, DynBuf *db)
{
    size_t start = db->size;
    Mode m = ModeFromBits(mode);
    const UTF8 *p = (const UTF8 *)bufIn;
    const UTF8 *end = p + sizeIn;
    while (p < end) {
        Bool ok = TRUE;
        if (*p < 0x80) {
            ok = DynBuf_Append(db, p, 1);
            p++;
        } else {
            if (m == Mode::Strict) {
                ok = FALSE;
            } else if (m == Mode::Substitute) {
                ok = DynBuf_Append(db, &kAsciiSubstitute, 1);
            }
            p += Utf8SkipLength(p, end);
        }
        if (!ok) {
            db->size = start;
            return FALSE;
        }
    }
    return TRUE;
}

Bool CodeSetOld_Utf8ToAscii(const char *bufIn, size_t sizeIn, unsigned int mode, char **bufOut,
                            size_t *sizeOut)
{
    DynBuf db;
    DynBuf_Init(&db);
    return CodeSetDynBufResult(CodeSetOld_Utf8ToAsciiDb(bufIn, sizeIn, mode, &db), &db, bufOut,
                               sizeOut);
}

// Covers a limited set of pairs: an encoding to itself, UTF-8 to UTF-16LE, and UTF-16 in either
// order, US-ASCII or ISO-8859-1 to UTF-8. Other pairs return FALSE, for example UTF-16LE to
// UTF-16BE, or UTF-8 to US-ASCII, which has its own function.
Bool CodeSetOld_GenericToGenericDb(const char *codeIn, const char *bufIn, size_t sizeIn,
                                   const char *codeOut, unsigned int mode, DynBuf *db)
{
    StringEncoding in = Unicode_EncodingNameToEnum(codeIn);
    StringEncoding out = Unicode_EncodingNameToEnum(codeOut);
    StringEncoding current = CurrentEncoding();
    // Tested before the names, so empty input succeeds even with an unknown encoding and leaves db
    // untouched.
    if (bufIn == NULL || sizeIn == 0) {
        return TRUE;
    }
    if (in == STRING_ENCODING_UNKNOWN || out == STRING_ENCODING_UNKNOWN) {
        return FALSE;
    }
    Mode m = ModeFromBits(mode);
    // Must come before the test against the current encoding, which would otherwise refuse UTF-8
    // to UTF-8.
    if (in == out) {
        return SameEncodingDb(in, bufIn, sizeIn, m, db);
    }
    if (in == current) {
        return out == STRING_ENCODING_UTF16_LE && Utf8ToUtf16leDb(bufIn, sizeIn, m, db);
    }
    switch (in) {
        case STRING_ENCODING_UTF16_LE:
        case STRING_ENCODING_UTF16_BE:
            return out == STRING_ENCODING_UTF8 &&
                   Utf16ToUtf8Db(bufIn, sizeIn, in == STRING_ENCODING_UTF16_BE, m, db);
        case STRING_ENCODING_US_ASCII:
            return out == STRING_ENCODING_UTF8 && CodeSetOld_AsciiToUtf8Db(bufIn, sizeIn, mode, db);
        case STRING_ENCODING_ISO_8859_1:
            return out == STRING_ENCODING_UTF8 && Latin1ToUtf8Db(bufIn, sizeIn, db);
        default:
            return FALSE;
    }
}

Bool CodeSetOld_GenericToGeneric(const char *codeIn, const char *bufIn, size_t sizeIn,
                                 const char *codeOut, unsigned int mode, char **bufOut,
                                 size_t *sizeOut)
{
    DynBuf db;
    DynBuf_Init(&db);
    Bool ok = CodeSetOld_GenericToGenericDb(codeIn, bufIn, sizeIn, codeOut, mode, &db);
    return CodeSetDynBufResult(ok, &db, bufOut, sizeOut);
}

// Goes from UTF-8 to UTF-16, normalises there and encodes back at the end of db. Composing 65 CC
// 81 turns two units into the single unit 00E9, which is appended as C3 A9. A NULL bufIn fails
// even with sizeIn 0, while empty text succeeds and appends nothing.
Bool CodeSetOld_Utf8Normalize(const char *bufIn, size_t sizeIn, Bool precomposed, DynBuf *db)
{
    if (bufIn == NULL) {
        return FALSE;
    }
    // The text ends at its NUL; never read past the bytes the caller handed in.
    size_t length = strnlen(bufIn, sizeIn);
    // ICU takes lengths as int32_t, so longer text is refused rather than cut short by the cast
    // below.
    if (length > INT32_MAX) {
        return FALSE;
    }
    int32_t units;
    UChar *text = Utf8ToUChars(bufIn, (int32_t)length, &units);
    if (text == NULL) {
        return FALSE;
    }
    UChar *normalized;
    int32_t normalizedUnits;
    size_t start = db->size;
    Bool ok = NormalizeUtf16(text, units, precomposed, &normalized, &normalizedUnits);
    free(text);
    // normalized is set and owned here only when NormalizeUtf16 succeeded, so its free belongs
    // inside this branch.
    if (ok) {
        ok = AppendUCharsAsUtf8(normalized, normalizedUnits, db);
        free(normalized);
    }
    if (!ok) {
        db->size = start;
    }
    return ok;
}

Bool CodeSetOld_Utf8FormDToUtf8FormC(const char *bufIn, size_t sizeIn, char **bufOut,
                                     size_t *sizeOut)
{
    DynBuf db;
    DynBuf_Init(&db);
    return CodeSetDynBufResult(CodeSetOld_Utf8Normalize(bufIn, sizeIn, TRUE, &db), &db, bufOut,
                               sizeOut);
}

Bool CodeSetOld_Utf8FormCToUtf8FormD(const char *bufIn, size_t sizeIn, char **bufOut,
                                     size_t *sizeOut)
{
    DynBuf db;
    DynBuf_Init(&db);
    return CodeSetDynBufResult(CodeSetOld_Utf8Normalize(bufIn, sizeIn, FALSE, &db), &db, bufOut,
                               sizeOut);
}

// Tells only that the name is recognised; CodeSetOld_GenericToGenericDb may still refuse a
// particular pair.
Bool CodeSetOld_IsEncodingSupported(const char *name)
{
    return Unicode_EncodingNameToEnum(name) != STRING_ENCODING_UNKNOWN;
}

// Validity means that a strict conversion to UTF-8 succeeds; the result is discarded. Empty input
// is valid under any name, and FALSE can also mean an unknown name or exhausted memory.
Bool CodeSetOld_Validate(const char *buf, size_t size, const char *code)
{
    DynBuf scratch;
    DynBuf_Init(&scratch);
    Bool ok =
        CodeSetOld_GenericToGenericDb(code, buf, size, "UTF-8", CODESET_MODE_STRICT, &scratch);
    DynBuf_Destroy(&scratch);
    return ok;
}
