// Interim implementation over the C library; the bounded engine replaces it.
#include "str.h"

#include <stdio.h>
#include <stdlib.h>

#include "vm_assert.h"

int Str_Vsnprintf(char *buf, size_t size, const char *format, va_list args)
{
    if (size == 0) {
        return -1;
    }
    int n = vsnprintf(buf, size, format, args);
    return n < 0 || (size_t)n >= size ? -1 : n;
}

int Str_Snprintf(char *buf, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = Str_Vsnprintf(buf, size, format, args);
    va_end(args);
    return n;
}

int Str_Sprintf(char *buf, size_t maxSize, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = Str_Vsnprintf(buf, maxSize, format, args);
    va_end(args);
    VERIFY(n >= 0);
    return n;
}

char *Str_Strcpy(char *buf, const char *src, size_t maxSize)
{
    size_t len = strlen(src);
    VERIFY(len < maxSize);
    return (char *)memcpy(buf, src, len + 1);
}

char *Str_Strcat(char *buf, const char *src, size_t maxSize)
{
    size_t have = strlen(buf);
    size_t add = strlen(src);
    VERIFY(have + add < maxSize);
    memcpy(buf + have, src, add + 1);
    return buf;
}

char *Str_Vasprintf(size_t *length, const char *format, va_list args)
{
    char *out = NULL;
    int n = vasprintf(&out, format, args);
    if (n < 0) {
        return NULL;
    }
    if (length != NULL) {
        *length = (size_t)n;
    }
    return out;
}

char *Str_Asprintf(size_t *length, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *out = Str_Vasprintf(length, format, args);
    va_end(args);
    return out;
}

char *Str_SafeVasprintf(size_t *length, const char *format, va_list args)
{
    char *out = Str_Vasprintf(length, format, args);
    VERIFY(out != NULL);
    return out;
}

char *Str_SafeAsprintf(size_t *length, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *out = Str_SafeVasprintf(length, format, args);
    va_end(args);
    return out;
}
