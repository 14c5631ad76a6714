// Wide-string conversion and UTF-8-safe cuts of the printf engine.
#include <stdlib.h>
#include <string.h>

#include "bsd_output_int.h"
#include "convertUtf.h"

// BSDFmt_WCharToUTF8 casts the wchar_t pointer straight to UTF32, which works only when the sizes
// agree.
static_assert(sizeof(wchar_t) == sizeof(UTF32), "wide strings are taken as UTF-32");

char *BSDFmt_WCharToUTF8(const wchar_t *wcsarg, int prec)
{
    // No more than prec characters can contribute to prec bytes.
    size_t chars = prec >= 0 ? wcsnlen(wcsarg, (size_t)prec) : wcslen(wcsarg);
    size_t limit = prec >= 0 ? (size_t)prec : SIZE_MAX;
    // A character takes at most 4 bytes of UTF-8. With prec 5 and 3 characters this is MIN(5, 12)
    // = 5; the NUL gets its own byte in the malloc.
    size_t bufSize = MIN(limit, 4 * chars);
    char *buf = (char *)malloc(bufSize + 1);
    if (buf == NULL) {
        return NULL;
    }
    const UTF32 *src = (const UTF32 *)wcsarg;
    const UTF32 *srcEnd = src + chars;
    UTF8 *dst = (UTF8 *)buf;
    for (;;) {
        ConversionResult result =
            ConvertUTF32toUTF8(&src, srcEnd, &dst, (UTF8 *)buf + bufSize, lenientConversion);
        if (result == conversionOK || (result == targetExhausted && bufSize >= limit)) {
            break;
        }
        if (result != targetExhausted) {
            free(buf);
            return NULL;
        }
        // realloc may move the buffer, so the write position is carried over as an offset.
        size_t used = (char *)dst - buf;
        size_t newSize = MIN(limit, MAX((size_t)4, 2 * bufSize));
        char *grown = (char *)realloc(buf, newSize + 1);
        if (grown == NULL) {
            free(buf);
            return NULL;
        }
        buf = grown;
        bufSize = newSize;
        dst = (UTF8 *)buf + used;
    }
    *dst = '\0';
    return buf;
}

size_t BSDFmt_UTF8SafeLength(const char *s, size_t len)
{
    if (len == 0) {
        return 0;
    }
    // Walks back over continuation bytes (10xxxxxx) to the byte that starts the last sequence.
    size_t last = len - 1;
    size_t first = last;
    while (first > 0 && ((uint8)s[first] & 0xC0) == 0x80) {
        first--;
    }
    uint8 lead = (uint8)s[first];
    if (lead < 0x80) {
        return len;
    }
    // A lead byte announces its sequence length by its leading one bits (110xxxxx: 2, ...).
    size_t announced = 0;
    for (uint8 bit = 0x80; (lead & bit) != 0 && bit != 0; bit >>= 1) {
        announced++;
    }
    // For C3 A9 the lead announces 2 and 2 bytes are present, so the full length stays. Cut after
    // C3 only 1 is present, and the result drops it.
    if (announced >= 2 && announced == last - first + 1) {
        return len;
    }
    return first;
}
