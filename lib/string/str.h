// Bounded string formatting.
#pragma once

#include <string.h>

#include "vm_basic_types.h"

int Str_Vsnprintf(char *buf, size_t size, const char *format, va_list args);
