// Creating strings from bytes in an encoding, getting bytes out, copies into fixed buffers,
// validation and the cached strings of program literals.
#include <stdlib.h>
#include <string.h>

#include "bsd_output_int.h"
#include "codeset.h"
#include "convertUtf.h"
#include "escape.h"
#include "hashTable.h"
#include "hexDigit.h"
#include "log.h"
#include "unicodeInt.h"
#include "utilMem.h"
#include "vm_assert.h"

namespace {

const unsigned kStaticCacheBuckets = 4096;

// One cache per value of the unescape flag.
HashTable *staticCaches[2];

// Callers resolve STRING_ENCODING_DEFAULT first, because it matches none of these forms. An
// encoding missed here would have its terminator searched for as a single zero byte.
bool IsUtf16Form(StringEncoding encoding)
{
    return encoding == STRING_ENCODING_UTF16_LE || encoding == STRING_ENCODING_UTF16_BE ||
           encoding == STRING_ENCODING_UTF16_XE || encoding == STRING_ENCODING_ISO_10646_UCS_2;
}

bool IsUtf32Form(StringEncoding encoding)
{
    return encoding == STRING_ENCODING_UTF32_LE || encoding == STRING_ENCODING_UTF32_BE ||
           encoding == STRING_ENCODING_UTF32_XE || encoding == STRING_ENCODING_ISO_10646_UCS_4;
}

// An empty range passes, and so does a NUL byte, so a caller that cares about embedded NULs has to
// look for them itself. The cast matters where char is signed: byte 0xC3 would otherwise compare
// as a negative number and pass as ASCII.
bool IsAscii(const char *bytes, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        if ((unsigned char)bytes[i] >= 0x80) {
            return false;
        }
    }
    return true;
}

// Bytes before the first zero unit of unitSize bytes.
size_t LengthBeforeZeroUnit(const char *buffer, size_t unitSize)
{
    // The search moves a whole unit at a time, so a zero byte inside a unit does not end the text.
    // The UTF-16LE bytes 41 00 00 00 give 2, where strlen would give 1. The zeros array limits
    // unitSize to 4, and memcmp lets the buffer have any alignment.
    static const char zeros[4] = {0, 0, 0, 0};
    size_t length = 0;
    while (memcmp(buffer + length, zeros, unitSize) != 0) {
        length += unitSize;
    }
    return length;
}

// The length excludes the terminator, which is added here, so the source need not end in a NUL.
// The caller owns the copy.
Unicode CopyToUnicode(const void *buffer, size_t length)
{
    char *copy = (char *)Util_SafeMalloc(length + 1);
    memcpy(copy, buffer, length);
    copy[length] = '\0';
    return copy;
}

// Gives Unicode_Free the void pointer signature that the hash table expects of its free function.
void FreeStatic(void *str)
{
    Unicode_Free((Unicode)str);
}

// The code point of count hexadecimal digits; a bad digit is a programming error.
UTF32 ParseHexEscape(const char *digits, int count)
{
    // Each digit shifts the value by four bits, so "00e9" goes through 0, 0, 0xE and 0xE9. The
    // longest escape has eight digits, which just fill 32 bits.
    UTF32 value = 0;
    for (int i = 0; i < count; i++) {
        int digit = HexDigitValue(digits[i]);
        if (digit < 0) {
            NOT_IMPLEMENTED();
        }
        value = value << 4 | (UTF32)digit;
    }
    return value;
}

// Appends a code point as UTF-16 units; returns how many were written.
size_t AppendUtf16(UTF32 codePoint, utf16_t *out)
{
    if (codePoint > UNI_MAX_UTF16) {
        NOT_IMPLEMENTED();
    }
    if (codePoint <= UNI_MAX_BMP) {
        out[0] = (utf16_t)codePoint;
        return 1;
    }
    // For U+1F600 the remainder is 0xF600. Its upper bits, 0x3D, give the unit 0xD83D and its low
    // ten bits, 0x200, give 0xDE00. The out buffer needs room for two units here.
    codePoint -= 0x10000;
    out[0] = (utf16_t)(0xD800 + (codePoint >> 10));
    out[1] = (utf16_t)(0xDC00 + (codePoint & 0x3FF));
    return 2;
}

}  // namespace

// The buffer must not be NULL; Unicode_AllocWithLength checks that before calling. Without strict,
// bytes that don't fit the encoding are substituted, while with strict they make the result NULL.
// A negative length is measured up to the terminator, which needs the resolved encoding because
// that sets the width of the zero unit. The caller frees the result.
Unicode UnicodeAllocInternal(const void *buffer, ssize_t lengthInBytes, StringEncoding encoding,
                             Bool strict)
{
    encoding = UnicodeResolveEncoding(encoding);
    if (lengthInBytes < 0) {
        lengthInBytes = Unicode_LengthInBytes(buffer, encoding);
    }
    const char *bytes = (const char *)buffer;
    char *result = NULL;
    if (!strict) {
        // ASCII bytes other than NUL read the same in UTF-8 and in US-ASCII and need no repair:
        // the paths and names most texts are.
        if ((encoding == STRING_ENCODING_UTF8 || encoding == STRING_ENCODING_US_ASCII) &&
            IsAscii(bytes, lengthInBytes) && memchr(bytes, '\0', lengthInBytes) == NULL) {
            return CopyToUnicode(bytes, lengthInBytes);
        }
        if (!CodeSet_GenericToGeneric(UnicodeEncodingCodeSetName(encoding), bytes, lengthInBytes,
                                      "UTF-8", CODESET_MODE_SUBSTITUTE, &result, NULL)) {
            return NULL;
        }
        return result;
    }
    // UTF-8 and US-ASCII bytes already have the form in which strings are stored, so a validity
    // check and a plain copy replace the conversion.
    switch (encoding) {
        case STRING_ENCODING_UTF8:
        case STRING_ENCODING_US_ASCII:
            return Unicode_IsBufferValid(bytes, lengthInBytes, encoding)
                       ? CopyToUnicode(bytes, lengthInBytes)
                       : NULL;
        case STRING_ENCODING_UTF16_LE:
            return CodeSet_Utf16leToUtf8(bytes, lengthInBytes, &result, NULL) ? result : NULL;
        default:
            return CodeSet_GenericToGeneric(UnicodeEncodingCodeSetName(encoding), bytes,
                                            lengthInBytes, "UTF-8", CODESET_MODE_STRICT, &result,
                                            NULL)
                       ? result
                       : NULL;
    }
}

// NULL comes back only for a NULL buffer, so callers need no check for bad bytes: a failed
// conversion is logged and ends in PANIC. Encoding and length are resolved before converting so
// that the log message shows the real encoding name and exactly the bytes that were tried.
Unicode Unicode_AllocWithLength(const void *buffer, ssize_t lengthInBytes, StringEncoding encoding)
{
    if (buffer == NULL) {
        return NULL;
    }
    encoding = UnicodeResolveEncoding(encoding);
    if (lengthInBytes < 0) {
        lengthInBytes = Unicode_LengthInBytes(buffer, encoding);
    }
    Unicode result = UnicodeAllocInternal(buffer, lengthInBytes, encoding, FALSE);
    if (result == NULL) {
        char *escaped = Unicode_EscapeBuffer(buffer, lengthInBytes, encoding);
        Log("%s: Error: Couldn't convert invalid buffer [%s] from %s to Unicode.\n",
            "Unicode_AllocWithLength", escaped != NULL ? escaped : "(couldn't escape bytes)",
            Unicode_EncodingEnumToName(encoding));
        free(escaped);
        PANIC();
    }
    return result;
}

Unicode *Unicode_AllocList(char **srcList, ssize_t length, StringEncoding encoding)
{
    if (srcList == NULL) {
        return NULL;
    }
    bool terminated = length < 0;
    if (terminated) {
        for (length = 0; srcList[length] != NULL; length++) {
        }
    }
    // A list measured by its NULL gets one more zeroed slot and so ends in NULL as well: {"a",
    // "b", NULL} with length -1 gives three slots. With an explicit length there is no terminator,
    // and the list must be freed with that same length.
    Unicode *list = (Unicode *)Util_SafeCalloc(length + (terminated ? 1 : 0), sizeof *list);
    for (ssize_t i = 0; i < length; i++) {
        list[i] = Unicode_AllocWithLength(srcList[i], -1, encoding);
    }
    return list;
}

Unicode Unicode_Duplicate(ConstUnicode str)
{
    return str == NULL ? NULL : Util_SafeStrdup(str);
}

// NULL is accepted. Strings from Unicode_GetStatic must not be passed here, since the cache keeps
// them and hands the same pointer to later callers.
void Unicode_Free(Unicode str)
{
    free(str);
}

void Unicode_FreeList(Unicode *list, ssize_t length)
{
    if (list == NULL) {
        return;
    }
    // With an explicit length, NULL entries are stepped over harmlessly; with a negative length,
    // the first NULL ends the list.
    for (ssize_t i = 0; length < 0 ? list[i] != NULL : i < length; i++) {
        Unicode_Free(list[i]);
    }
    free(list);
}

Unicode UnicodeAllocStatic(const char *asciiBytes, Bool unescape)
{
    if (!unescape) {
        return Util_SafeStrdup(asciiBytes);
    }
    // Every input byte gives at most one unit, except \U escapes: ten bytes for two units.
    size_t length = strlen(asciiBytes);
    utf16_t *utf16 = (utf16_t *)Util_SafeMalloc((length + 1) * sizeof *utf16);
    size_t units = 0;
    for (size_t i = 0; i < length;) {
        if ((unsigned char)asciiBytes[i] >= 0x80) {
            NOT_IMPLEMENTED();
        }
        if (asciiBytes[i] != '\\') {
            utf16[units++] = (utf16_t)asciiBytes[i++];
        } else if (i + 1 == length) {
            i++;  // a backslash at the very end is dropped
        } else if (asciiBytes[i + 1] == 'u' || asciiBytes[i + 1] == 'U') {
            int digits = asciiBytes[i + 1] == 'u' ? 4 : 8;
            if (length - (i + 2) < (size_t)digits) {
                NOT_IMPLEMENTED();
            }
            units += AppendUtf16(ParseHexEscape(asciiBytes + i + 2, digits), utf16 + units);
            i += 2 + digits;
        } else {
            if ((unsigned char)asciiBytes[i + 1] >= 0x80) {
                NOT_IMPLEMENTED();
            }
            // Any other escaped character stands for itself, without the backslash. A backslash
            // followed by n gives the letter n, not a line feed, and a doubled backslash gives a
            // single one.
            utf16[units++] = (utf16_t)asciiBytes[i + 1];
            i += 2;
        }
    }
    // The unit array has no terminator, so its length must be passed explicitly.
    Unicode result =
        Unicode_AllocWithLength(utf16, units * sizeof *utf16, STRING_ENCODING_UTF16_XE);
    free(utf16);
    return result;
}

// The flag selects the cache because the same bytes give different strings with and without
// unescaping. The returned string belongs to the cache and must not be freed by the caller.
ConstUnicode Unicode_GetStatic(const char *asciiBytes, Bool unescape)
{
    HashTable *cache =
        HashTable_AllocOnce(&staticCaches[unescape ? 1 : 0], kStaticCacheBuckets,
                            HASH_KEY_STRING | HASH_FLAG_ATOMIC | HASH_FLAG_COPY_KEY, FreeStatic);
    void *found;
    if (HashTable_Lookup(cache, asciiBytes, &found)) {
        return (ConstUnicode)found;
    }
    Unicode mine = UnicodeAllocStatic(asciiBytes, unescape);
    // The string is built before the insert, so two threads may both build one for the same key.
    // LookupOrInsert decides which is kept, and every caller returns that one, so the pointer for
    // a literal stays the same.
    void *kept = HashTable_LookupOrInsert(cache, asciiBytes, mine);
    if (kept != mine) {
        Unicode_Free(mine);  // another thread was first
    }
    return (ConstUnicode)kept;
}

// Counts units, not characters, so a surrogate pair adds 2. The terminator is left out, which is
// why Unicode_UTF16Strdup adds one.
ssize_t Unicode_UTF16Strlen(const utf16_t *utf16)
{
    ssize_t length = 0;
    while (utf16[length] != 0) {
        length++;
    }
    return length;
}

utf16_t *Unicode_UTF16Strdup(const utf16_t *utf16)
{
    if (utf16 == NULL) {
        return NULL;
    }
    size_t size = (Unicode_UTF16Strlen(utf16) + 1) * sizeof *utf16;
    utf16_t *copy = (utf16_t *)Util_SafeMalloc(size);
    memcpy(copy, utf16, size);
    return copy;
}

// No copy is made: the result is the string itself and is valid only as long as str is.
const char *Unicode_GetUTF8(ConstUnicode str)
{
    return str;
}

// The code units are UTF-8 bytes, so a string holding only U+00E9 has length 2.
UnicodeIndex Unicode_LengthInCodeUnits(ConstUnicode str)
{
    return (UnicodeIndex)strlen(str);
}

// The conversion is strict: text that the encoding cannot represent gives NULL, not substitutes.
// On failure retLength is left untouched, so callers must test the result before they read the
// length.
void *UnicodeGetAllocBytesInternal(ConstUnicode src, StringEncoding encoding, ssize_t lengthInBytes,
                                   size_t *retLength)
{
    encoding = UnicodeResolveEncoding(encoding);
    size_t length = lengthInBytes < 0 ? strlen(src) : (size_t)lengthInBytes;
    char *result = NULL;
    size_t resultLength = 0;
    switch (encoding) {
        case STRING_ENCODING_UTF16_LE:
            if (!CodeSet_Utf8ToUtf16le(src, length, &result, &resultLength)) {
                // The string itself may not be UTF-8; otherwise memory ran out.
                if (!Unicode_IsBufferValid(src, length, STRING_ENCODING_UTF8)) {
                    return NULL;
                }
                ASSERT_MEM_ALLOC(NULL);
            }
            break;
        case STRING_ENCODING_US_ASCII:
        case STRING_ENCODING_UTF8:
            if (encoding == STRING_ENCODING_US_ASCII && !IsAscii(src, length)) {
                return NULL;
            }
            result = CopyToUnicode(src, length);
            resultLength = length;
            break;
        default:
            if (!CodeSet_GenericToGeneric("UTF-8", src, length,
                                          UnicodeEncodingCodeSetName(encoding), CODESET_MODE_STRICT,
                                          &result, &resultLength)) {
                return NULL;
            }
            break;
    }
    if (retLength != NULL) {
        *retLength = resultLength;
    }
    return result;
}

void *Unicode_GetAllocBytes(ConstUnicode str, StringEncoding encoding)
{
    return str == NULL ? NULL : UnicodeGetAllocBytesInternal(str, encoding, -1, NULL);
}

void *Unicode_GetAllocBytesWithLength(ConstUnicode str, StringEncoding encoding,
                                      ssize_t lengthInBytes)
{
    return str == NULL ? NULL : UnicodeGetAllocBytesInternal(str, encoding, lengthInBytes, NULL);
}

char **Unicode_GetAllocList(Unicode const *srcList, ssize_t length, StringEncoding encoding)
{
    if (srcList == NULL) {
        return NULL;
    }
    bool terminated = length < 0;
    if (terminated) {
        for (length = 0; srcList[length] != NULL; length++) {
        }
    }
    char **list = (char **)Util_SafeCalloc(length + (terminated ? 1 : 0), sizeof *list);
    for (ssize_t i = 0; i < length; i++) {
        list[i] = (char *)Unicode_GetAllocBytes(srcList[i], encoding);
        // NULL entries in the source stay NULL and are no failure. When a real string cannot be
        // converted, the i entries done so far are freed along with the list, so the caller gets a
        // complete list or nothing.
        if (list[i] == NULL && srcList[i] != NULL) {
            Unicode_FreeList(list, i);
            return NULL;
        }
    }
    return list;
}

Bool Unicode_CanGetBytesWithEncoding(ConstUnicode str, StringEncoding encoding)
{
    if (str == NULL) {
        return TRUE;
    }
    // The answer comes from doing the whole conversion and discarding it, so asking costs as much
    // as getting the bytes.
    void *bytes = Unicode_GetAllocBytes(str, encoding);
    free(bytes);
    return bytes != NULL;
}

// Only the UTF-8 answer is exact, terminator included. For other encodings it is an estimate made
// from lead bytes without converting. In UTF-16, a string of "a", U+00E9 and U+1F600 counts 2 + 2
// + 4, plus 10 * 2 of headroom, giving 28.
int Unicode_BytesRequired(ConstUnicode str, StringEncoding encoding)
{
    encoding = UnicodeResolveEncoding(encoding);
    if (encoding == STRING_ENCODING_UTF8) {
        return (int)strlen(str) + 1;
    }
    int basic = 7;
    int supplementary = 7;
    if (IsUtf16Form(encoding)) {
        basic = 2;
        supplementary = 4;
    } else if (IsUtf32Form(encoding)) {
        basic = 4;
        supplementary = 4;
    } else if (encoding == STRING_ENCODING_US_ASCII || encoding == STRING_ENCODING_ISO_8859_1 ||
               encoding == STRING_ENCODING_WINDOWS_1252) {
        basic = 1;
        supplementary = 1;
    }
    int total = 0;
    const unsigned char *p = (const unsigned char *)str;
    while (*p != '\0') {
        // The lead byte alone tells the length of the sequence. A stray continuation byte, 0x80 to
        // 0xBF, counts as a character of its own.
        size_t sequence = *p >= 0xF0 ? 4 : *p >= 0xE0 ? 3 : *p >= 0xC0 ? 2 : 1;
        total += sequence == 4 ? supplementary : basic;
        // Step over the sequence, but never past the terminator.
        for (size_t i = 0; i < sequence && *p != '\0'; i++) {
            p++;
        }
    }
    return total + 10 * basic;
}

// TRUE means that the whole text fitted. FALSE covers both a truncated copy, where retLength tells
// how much was written, and a failure before copying, where retLength stays 0 and the destination
// is not touched.
Bool Unicode_CopyBytes(void *destBuffer, ConstUnicode srcBuffer, size_t maxLengthInBytes,
                       size_t *retLength, StringEncoding encoding)
{
    encoding = UnicodeResolveEncoding(encoding);
    char *dest = (char *)destBuffer;
    size_t copied = 0;
    Bool fits = FALSE;
    if (retLength != NULL) {
        *retLength = 0;
    }
    switch (encoding) {
        case STRING_ENCODING_UTF16_LE: {
            size_t length;
            char *utf16 = (char *)UnicodeGetAllocBytesInternal(srcBuffer, encoding, -1, &length);
            if (utf16 == NULL || maxLengthInBytes < 2) {
                free(utf16);
                return FALSE;
            }
            // Two bytes are kept for the terminator and the rest is rounded down to whole units: a
            // limit of 7 leaves 4 bytes of text. If "a" and U+1F600 (6 bytes) go into 6 bytes, the
            // cut at 4 falls after 0xD83D, so the check below reduces it to 2.
            copied = MIN(length, (maxLengthInBytes - 2) & ~(size_t)1);
            if (copied > 0) {
                utf16_t last = (utf16_t)((unsigned char)utf16[copied - 2] |
                                         (unsigned char)utf16[copied - 1] << 8);
                if (last >= 0xD800 && last <= 0xDBFF) {
                    copied -= 2;  // never leave half of a surrogate pair
                }
            }
            memcpy(dest, utf16, copied);
            dest[copied] = dest[copied + 1] = '\0';
            fits = copied == length;
            free(utf16);
            break;
        }
        case STRING_ENCODING_UTF8:
        case STRING_ENCODING_US_ASCII: {
            size_t length = strlen(srcBuffer);
            if ((encoding == STRING_ENCODING_US_ASCII && !IsAscii(srcBuffer, length)) ||
                maxLengthInBytes < 1) {
                return FALSE;
            }
            copied = MIN(length, maxLengthInBytes - 1);
            // US-ASCII text can be cut after any byte, so only truncated UTF-8 needs its cut
            // position adjusted.
            if (copied < length && encoding == STRING_ENCODING_UTF8) {
                copied = BSDFmt_UTF8SafeLength(srcBuffer, copied);
            }
            memcpy(dest, srcBuffer, copied);
            dest[copied] = '\0';
            fits = copied == length;
            break;
        }
        default: {
            size_t length;
            char *bytes = (char *)UnicodeGetAllocBytesInternal(srcBuffer, encoding, -1, &length);
            if (bytes == NULL || maxLengthInBytes < 1) {
                free(bytes);
                return FALSE;
            }
            copied = MIN(length, maxLengthInBytes - 1);
            memcpy(dest, bytes, copied);
            dest[copied] = '\0';
            fits = copied == length;
            free(bytes);
            break;
        }
    }
    if (retLength != NULL) {
        *retLength = copied;
    }
    return fits;
}

// The terminator is not counted, and the buffer must contain one of the encoding's unit width, or
// the scan runs past its end.
int Unicode_LengthInBytes(const void *buffer, StringEncoding encoding)
{
    encoding = UnicodeResolveEncoding(encoding);
    const char *bytes = (const char *)buffer;
    if (IsUtf16Form(encoding)) {
        return (int)LengthBeforeZeroUnit(bytes, 2);
    }
    if (IsUtf32Form(encoding)) {
        return (int)LengthBeforeZeroUnit(bytes, 4);
    }
    return (int)strlen(bytes);
}

// A NULL buffer counts as valid. US-ASCII is decided by the byte scan alone and never reaches the
// code-set layer.
Bool Unicode_IsBufferValid(const void *buffer, ssize_t lengthInBytes, StringEncoding encoding)
{
    if (buffer == NULL) {
        return TRUE;
    }
    encoding = UnicodeResolveEncoding(encoding);
    if (lengthInBytes < 0) {
        lengthInBytes = Unicode_LengthInBytes(buffer, encoding);
    }
    if (encoding == STRING_ENCODING_US_ASCII) {
        return IsAscii((const char *)buffer, lengthInBytes);
    }
    // ASCII text is valid UTF-8 as it stands; only other bytes need the decoder.
    if (encoding == STRING_ENCODING_UTF8 && IsAscii((const char *)buffer, lengthInBytes)) {
        return TRUE;
    }
    return CodeSet_Validate((const char *)buffer, lengthInBytes,
                            UnicodeEncodingCodeSetName(encoding));
}

char *Unicode_EscapeBuffer(const void *buffer, ssize_t lengthInBytes, StringEncoding encoding)
{
    int bytesToEscape[256] = {};
    for (int b = 0; b < 256; b++) {
        // What stays unescaped is printable ASCII, 0x20 to 0x7E, except the backslash. Escaping
        // the backslash too keeps a literal one in the data distinct from the start of an escape.
        bytesToEscape[b] = b <= 0x1F || b == '\\' || b >= 0x7F;
    }
    // The encoding serves only to find the terminator; the escaping itself works byte by byte, so
    // it also suits buffers that are invalid in that encoding.
    if (lengthInBytes < 0) {
        lengthInBytes = Unicode_LengthInBytes(buffer, encoding);
    }
    return Escape_DoString("\\x", bytesToEscape, buffer, lengthInBytes, NULL);
}
