// The single fatal-error path.
#pragma once

#include "vm_assert.h"

NORETURN void Panic_Panic(const char *format, va_list args);
