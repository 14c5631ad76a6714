// General process-level utilities.
#pragma once

#include "vm_basic_types.h"

// Receives the lines of a back-trace.
typedef void (*Util_OutputFunc)(void *data, const char *fmt, ...) PRINTF_DECL(2, 3);

// Writes a back-trace of the caller to the log; a non-zero bugNr is named in its head line.
void Util_Backtrace(int bugNr);

// The same through an output function.
void Util_BacktraceWithFunc(int bugNr, Util_OutputFunc outFunc, void *outFuncData);

// Ends the process at once with the C library's exit.
NORETURN void Util_ExitProcessAbruptly(int code);

// The path with a leading "~" or "~user" replaced by the home folder and every "$NAME" by the
// environment variable's value ($PID and $USER have fallbacks); the caller frees it. NULL,
// with a message appended, when the path has too many parts.
char *Util_ExpandString(const char *fileName);
