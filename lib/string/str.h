// Bounded string formatting.
#pragma once

#include <string.h>

#include "vm_basic_types.h"

int Str_Vsnprintf(char *buf, size_t size, const char *format, va_list args);
int Str_Snprintf(char *buf, size_t size, const char *format, ...) PRINTF_DECL(3, 4);
int Str_Sprintf(char *buf, size_t maxSize, const char *format, ...) PRINTF_DECL(3, 4);
char *Str_Strcpy(char *buf, const char *src, size_t maxSize);
char *Str_Strcat(char *buf, const char *src, size_t maxSize);
char *Str_Asprintf(size_t *length, const char *format, ...) PRINTF_DECL(2, 3);
char *Str_Vasprintf(size_t *length, const char *format, va_list args);
char *Str_SafeAsprintf(size_t *length, const char *format, ...) PRINTF_DECL(2, 3);
char *Str_SafeVasprintf(size_t *length, const char *format, va_list args);
