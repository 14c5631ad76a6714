#include "strutil.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "bsd_output.h"
#include "str.h"
#include "vm_assert.h"

// Room a formatted append starts with and grows by.
static const size_t kPrintfChunk = 128;

char *StrUtil_GetNextToken(unsigned int *index, const char *str, const char *delimiters)
{
    const char *start = str + *index + strspn(str + *index, delimiters);
    if (*start == '\0') {
        *index = (unsigned int)(start - str);
        return NULL;
    }
    size_t length = strcspn(start, delimiters);
    char *token = (char *)malloc(length + 1);
    ASSERT_MEM_ALLOC(token);
    memcpy(token, start, length);
    token[length] = '\0';
    *index = (unsigned int)(start + length - str);
    return token;
}

// The next token read as a number by convert; FALSE when there is none or it does not parse.
template <typename T>
static Bool StrUtilGetNextNumberToken(T *out, unsigned int *index, const char *str,
                                      const char *delimiters, Bool (*convert)(T *, const char *))
{
    char *token = StrUtil_GetNextToken(index, str, delimiters);
    if (token == NULL) {
        return FALSE;
    }
    Bool ok = convert(out, token);
    free(token);
    return ok;
}

Bool StrUtil_GetNextUintToken(uint32 *out, unsigned int *index, const char *str,
                              const char *delimiters)
{
    return StrUtilGetNextNumberToken(out, index, str, delimiters, StrUtil_StrToUint);
}

Bool StrUtil_GetNextIntToken(int32 *out, unsigned int *index, const char *str,
                             const char *delimiters)
{
    return StrUtilGetNextNumberToken(out, index, str, delimiters, StrUtil_StrToInt);
}

Bool StrUtil_GetNextInt64Token(int64 *out, unsigned int *index, const char *str,
                               const char *delimiters)
{
    return StrUtilGetNextNumberToken(out, index, str, delimiters, StrUtil_StrToInt64);
}

/*
 * strtoul with a 32-bit result: a magnitude above 4294967295 is out of range, and a minus
 * sign negates the value modulo 2^32, as the C library does for an unsigned long of 32 bits.
 */
static Bool StrToUint32(const char *str, int base, char **end, uint32 *out)
{
    errno = 0;
    unsigned long long value = strtoull(str, end, base);
    Bool overflow = errno == ERANGE;
    const char *p = str;
    while (isspace((unsigned char)*p)) {
        p++;
    }
    Bool negative = *end != str && *p == '-';
    unsigned long long magnitude = negative ? 0 - value : value;
    if (overflow || magnitude > UINT32_MAX) {
        *out = UINT32_MAX;
        return FALSE;
    }
    *out = negative ? (uint32)(0 - magnitude) : (uint32)magnitude;
    return TRUE;
}

Bool StrUtil_StrToUint(uint32 *out, const char *str)
{
    char *end;
    Bool inRange = StrToUint32(str, 0, &end, out);
    return inRange && *end == '\0';
}

Bool StrUtil_StrToInt(int32 *out, const char *str)
{
    char *end;
    errno = 0;
    long value = strtol(str, &end, 0);
    Bool inRange = errno != ERANGE && value >= INT32_MIN && value <= INT32_MAX;
    *out = (int32)MAX(MIN(value, (long)INT32_MAX), (long)INT32_MIN);
    return inRange && *end == '\0';
}

Bool StrUtil_StrToInt64(int64 *out, const char *str)
{
    char *end;
    errno = 0;
    *out = strtoll(str, &end, 0);
    return errno != ERANGE && *end == '\0';
}

Bool StrUtil_StrToSizet(size_t *out, const char *str)
{
    char *end;
    errno = 0;
    *out = strtoul(str, &end, 0);
    return errno != ERANGE && *end == '\0';
}

Bool StrUtil_DecimalStrToUint(unsigned int *out, const char **str)
{
    char *end;
    uint32 value;
    if (!StrToUint32(*str, 10, &end, &value) || end == *str) {
        return FALSE;
    }
    *out = value;
    *str = end;
    return TRUE;
}

Bool StrUtil_ParseDigits(const char **str, uint64 max, uint64 *out)
{
    const char *p = *str;
    uint64 value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        uint64 digit = (uint64)(*p - '0');
        if (value > (max - digit) / 10) {
            return FALSE;
        }
        value = value * 10 + digit;
    }
    if (p == *str) {
        return FALSE;
    }
    *out = value;
    *str = p;
    return TRUE;
}

// The multiplier that the unit letter at p selects.
static double CapacityUnit(const char *p, unsigned int bytes)
{
    switch (toupper((unsigned char)*p)) {
        case '\0':
            return bytes;
        case 'K':
            return 1ULL << 10;
        case 'M':
            return 1ULL << 20;
        case 'G':
            return 1ULL << 30;
        case 'T':
            return 1ULL << 40;
        case 'S':
            return 1ULL << 9;
        default:
            return 1;
    }
}

Bool StrUtil_CapacityToSectorType(SectorType *out, const char *str, unsigned int bytes)
{
    char *end;
    errno = 0;
    double number = strtod(str, &end);
    if (errno == ERANGE) {
        return FALSE;
    }
    const char *p = end + strspn(end, " \t");
    double sectors = (number * CapacityUnit(p, bytes) + 256) / 512;
    // Negative, infinite and not-a-number capacities, and counts past 64 bits, have no
    // sector count.
    if (!(sectors >= 0 && sectors < 18446744073709551616.0)) {
        return FALSE;
    }
    *out = (SectorType)sectors;
    return TRUE;
}

char *StrUtil_FormatSizeInBytesUnlocalized(uint64 size)
{
    static const struct {
        unsigned shift;
        const char *format;
    } units[] = {
        {40, "%s TB"},
        {30, "%s GB"},
        {20, "%s MB"},
        {10, "%s KB"},
    };
    const char *format = size == 1 ? "%s byte" : "%s bytes";
    double value = (double)size;
    unsigned precision = 0;
    for (const auto &unit : units) {
        if (size >= 1ULL << unit.shift) {
            format = unit.format;
            value = (double)size / (double)(1ULL << unit.shift);
            precision = 1;
            break;
        }
    }
    double rounded = MIN(floor(value + 0.5), 4294967295.0);
    if (fabs(rounded - value) <= 0.01) {
        value = rounded;
        precision = 0;
    }
    char number[64];
    Str_Sprintf(number, sizeof number, "%.*f", (int)precision, value);
    return Str_SafeAsprintf(NULL, format, number);
}

size_t StrUtil_GetLongestLineLength(const char *buf, size_t bufLength)
{
    size_t longest = 0;
    while (bufLength > 0) {
        const char *newline = (const char *)memchr(buf, '\n', bufLength);
        size_t length = newline != NULL ? (size_t)(newline - buf) + 1 : bufLength;
        longest = MAX(longest, length);
        buf += length;
        bufLength -= length;
    }
    return longest;
}

Bool StrUtil_StartsWith(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

Bool StrUtil_CaselessStartsWith(const char *s, const char *prefix)
{
    return strncasecmp(s, prefix, strlen(prefix)) == 0;
}

Bool StrUtil_EndsWith(const char *s, const char *suffix)
{
    size_t length = strlen(s);
    size_t suffixLength = strlen(suffix);
    return suffixLength <= length && memcmp(s + length - suffixLength, suffix, suffixLength) == 0;
}

Bool StrUtil_VDynBufPrintf(DynBuf *b, const char *fmt, va_list args)
{
    for (;;) {
        if (b->allocated < kPrintfChunk && !DynBuf_Enlarge(b, kPrintfChunk)) {
            return FALSE;
        }
        size_t room = b->allocated - b->size;
        size_t needed = kPrintfChunk;
        if (room > 0) {
            char *at = b->data + b->size;
            va_list copy;
            va_copy(copy, args);
            // The engine tells a failed conversion (-1) from a cut (the full length), so a
            // format that can never succeed does not make the buffer grow without end.
            int length = bsd_vsnprintf(&at, room, fmt, copy);
            va_end(copy);
            if (length < 0) {
                return FALSE;
            }
            if ((size_t)length < room) {
                b->size += length;
                return TRUE;
            }
            needed = MAX((size_t)length + 1, kPrintfChunk);
        }
        if (!DynBuf_Enlarge(b, b->size + needed)) {
            return FALSE;
        }
    }
}

Bool StrUtil_DynBufPrintf(DynBuf *b, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    Bool ok = StrUtil_VDynBufPrintf(b, fmt, args);
    va_end(args);
    return ok;
}

void StrUtil_SafeDynBufPrintf(DynBuf *b, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    Bool ok = StrUtil_VDynBufPrintf(b, fmt, args);
    va_end(args);
    if (!ok) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
}
