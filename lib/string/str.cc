#include "str.h"

#include <stdio.h>

int Str_Vsnprintf(char *buf, size_t size, const char *format, va_list args)
{
    if (size == 0) {
        return -1;
    }
    int n = vsnprintf(buf, size, format, args);
    return n < 0 || (size_t)n >= size ? -1 : n;
}
