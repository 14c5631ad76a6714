/*
 * Formats, copies, joins, searches and changes the case of C strings within given bounds. The
 * variadic formatters start a va_list and pass it to their va_list counterparts, and all
 * formatting ends in bsd_vsnprintf, which fills the caller's buffer or allocates one. Output that
 * does not fit gives -1 from Str_Vsnprintf, and Str_Sprintf turns that into a panic. The copying
 * functions measure first and panic before they write.
 */
#include "str.h"

#include <stdlib.h>

#include "bsd_output.h"
#include "bsd_output_int.h"
#include "vm_assert.h"

// The address is printed whole: the caller's return address is 64 bits wide here.
#define PANIC_BUFFER_TOO_SMALL(returnAddress)                   \
    Panic("%s:%d Buffer too small 0x%lx\n", __FILE__, __LINE__, \
          (unsigned long)(uintptr_t)(returnAddress))

int Str_Vsnprintf(char *buf, size_t size, const char *format, va_list args)
{
    if (size == 0) {
        return -1;
    }
    int retval = bsd_vsnprintf(&buf, size, format, args);
    // The engine returns the full length even when it drops bytes, so a length equal to size is
    // already too long: the NUL needs the last place.
    if (retval >= 0 && (size_t)retval < size) {
        return retval;
    }
    // After a cut, size - 1 bytes are in place; after a failure, only those up to the NUL. The end
    // is then moved back if it splits a UTF-8 sequence: "a\xC3\xA9" with size 3 keeps two bytes
    // and is cut to "a".
    size_t kept = retval < 0 ? strlen(buf) : size - 1;
    buf[BSDFmt_UTF8SafeLength(buf, kept)] = '\0';
    return -1;
}

int Str_Snprintf(char *buf, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int retval = Str_Vsnprintf(buf, size, format, args);
    va_end(args);
    return retval;
}

int Str_Sprintf(char *buf, size_t maxSize, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int retval = Str_Vsnprintf(buf, maxSize, format, args);
    va_end(args);
    if (retval < 0) {
        PANIC_BUFFER_TOO_SMALL(__builtin_return_address(0));
    }
    return retval;
}

char *Str_Strcpy(char *buf, const char *src, size_t maxSize)
{
    size_t len = strlen(src);
    // Equality fails too, since the terminating NUL needs a byte.
    if (len >= maxSize) {
        PANIC_BUFFER_TOO_SMALL(__builtin_return_address(0));
    }
    return (char *)memcpy(buf, src, len + 1);
}

char *Str_Strcat(char *buf, const char *src, size_t maxSize)
{
    size_t bufLen = strlen(buf);
    size_t srcLen = strlen(src);
    // bufLen + srcLen < maxSize, without wrapping around.
    if (srcLen >= maxSize || bufLen >= maxSize - srcLen) {
        PANIC_BUFFER_TOO_SMALL(__builtin_return_address(0));
    }
    memcpy(buf + bufLen, src, srcLen + 1);
    return buf;
}

// bufSize is the size of the whole buffer, not the space left. A large n is accepted when src is
// short: with "abc" in 8 bytes, n of 100 and "defg" pass, because 4 is below the 5 bytes left.
char *Str_Strncat(char *buf, size_t bufSize, const char *src, size_t n)
{
    size_t bufLen = strlen(buf);
    // strncat writes min(n, strlen(src)) bytes and a NUL; both must fit. Only the first n
    // bytes of src are looked at.
    if (bufLen >= bufSize || (n >= bufSize - bufLen && strnlen(src, n) >= bufSize - bufLen)) {
        PANIC_BUFFER_TOO_SMALL(__builtin_return_address(0));
    }
    return strncat(buf, src, n);
}

size_t Str_Strlen(const char *src, size_t maxLen)
{
    return strnlen(src, maxLen);
}

char *Str_Strnstr(const char *src, const char *sub, size_t n)
{
    // src needs no NUL if it has n readable bytes, as memmem is given the measured length.
    size_t srcLen = Str_Strlen(src, n);
    size_t subLen = strlen(sub);
    if (subLen == 0) {
        return (char *)src;
    }
    return (char *)memmem(src, srcLen, sub, subLen);
}

char *Str_Vasprintf(size_t *length, const char *format, va_list args)
{
    char *buf = NULL;
    // A NULL buffer with size 0 makes the engine allocate the result. On failure *length is left
    // as it was.
    int retval = bsd_vsnprintf(&buf, 0, format, args);
    if (retval < 0) {
        return NULL;
    }
    if (length != NULL) {
        *length = (size_t)retval;
    }
    return buf;
}

char *Str_Asprintf(size_t *length, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *result = Str_Vasprintf(length, format, args);
    va_end(args);
    return result;
}

char *Str_SafeVasprintf(size_t *length, const char *format, va_list args)
{
    char *result = Str_Vasprintf(length, format, args);
    if (result == NULL) {
        NOT_IMPLEMENTED();
    }
    return result;
}

char *Str_SafeAsprintf(size_t *length, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *result = Str_SafeVasprintf(length, format, args);
    va_end(args);
    return result;
}

char *Str_ToLower(char *string)
{
    // Explicit ASCII ranges keep the result independent of the locale and leave the bytes of
    // multi-byte UTF-8 characters alone.
    for (char *c = string; *c != '\0'; c++) {
        if (*c >= 'A' && *c <= 'Z') {
            *c = (char)(*c - 'A' + 'a');
        }
    }
    return string;
}

char *Str_ToUpper(char *string)
{
    for (char *c = string; *c != '\0'; c++) {
        if (*c >= 'a' && *c <= 'z') {
            *c = (char)(*c - 'a' + 'A');
        }
    }
    return string;
}
