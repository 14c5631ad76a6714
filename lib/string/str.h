// Bounded string formatting, copying and concatenation.
//
// Formatting goes through the engine of bsd_output.h. The bounded copies and
// concatenations never truncate: a buffer that is too small is a programming error and
// panics. Allocated results are freed by the caller with free().
#pragma once

#include <string.h>

#include "vm_basic_types.h"

// Formats into buf. Returns the length written (without the NUL) when the output fits;
// otherwise -1, with buf holding at most size-1 bytes that end on a complete UTF-8 sequence,
// NUL-terminated. A size of 0 writes nothing and returns -1.
int Str_Vsnprintf(char *buf, size_t size, const char *format, va_list args);
int Str_Snprintf(char *buf, size_t size, const char *format, ...) PRINTF_DECL(3, 4);
// Str_Snprintf that panics when the output does not fit.
int Str_Sprintf(char *buf, size_t maxSize, const char *format, ...) PRINTF_DECL(3, 4);

char *Str_Strcpy(char *buf, const char *src, size_t maxSize);
char *Str_Strcat(char *buf, const char *src, size_t maxSize);
// Appends at most n bytes of src and a NUL (strncat).
char *Str_Strncat(char *buf, size_t bufSize, const char *src, size_t n);
// Length of src, looking at no more than maxLen bytes.
size_t Str_Strlen(const char *src, size_t maxLen);
// First occurrence of sub that lies within the first n bytes of src (or before its NUL).
char *Str_Strnstr(const char *src, const char *sub, size_t n);

// Allocating formats; *length (when given) receives the length. NULL on failure.
char *Str_Asprintf(size_t *length, const char *format, ...) PRINTF_DECL(2, 3);
char *Str_Vasprintf(size_t *length, const char *format, va_list args);
// The same, but a failure panics.
char *Str_SafeAsprintf(size_t *length, const char *format, ...) PRINTF_DECL(2, 3);
char *Str_SafeVasprintf(size_t *length, const char *format, va_list args);

// ASCII case changes in place; other bytes stay as they are.
char *Str_ToLower(char *string);
char *Str_ToUpper(char *string);
