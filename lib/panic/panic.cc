#include "panic.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "str.h"

void Panic(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    Panic_Panic(fmt, args);
}

void Panic_Panic(const char *format, va_list args)
{
    char buf[1024];
    Str_Vsnprintf(buf, sizeof buf, format, args);
    ssize_t written = write(STDERR_FILENO, buf, strlen(buf));
    (void)written;
    exit(-1);
}
