// The process log.
#pragma once

#include "vm_basic_types.h"

// Replacement of all processing of Log (or of Warning), given the format and its arguments.
typedef void (*LogBasicFunc)(const char *fmt, va_list args);

void Log(const char *fmt, ...) PRINTF_DECL(1, 2);
void Warning(const char *fmt, ...) PRINTF_DECL(1, 2);

// Installs replacements for Log and Warning (NULL: the module's own processing).
void Log_RegisterBasicFunctions(LogBasicFunc logFunc, LogBasicFunc warningFunc);

// Lifts the byte-rate limit of the log, so that nothing more is held back.
void Log_DisableThrottling(void);

// TRUE: the log file is never removed at exit.
void Log_SetAlwaysKeep(Bool alwaysKeep);

// The path of the current log file (owned by the module), or NULL while none is open.
const char *Log_GetFileName(void);
