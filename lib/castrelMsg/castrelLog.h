// The automation library's log lines: diagnostic lines (only with a non-zero debug level),
// error lines (always) and API-trace lines (only with a trace level above 0), and the texts
// of option bit sets for the trace lines.
#pragma once

#include <stddef.h>
#include <stdlib.h>

#include "castrelMsg.h"
#include "log.h"
#include "utilMisc.h"

// Written once by the global initialisation, before any library thread starts; read only.
extern int32 quibLogLevel;
extern int32 quibApiTraceLevel;
extern Bool quibDebugPanicOnQuibAssert;

// The part of path after its last '/'; "" for NULL.
const char *QuibLog_BaseName(const char *path);
// A new string the caller frees.
char *QuibLog_FormatMessage(const char *format, ...) PRINTF_DECL(1, 2);
// Writes one error line and returns error unchanged; format may be NULL or empty, and the
// error's text is written in its place.
QuibError Quib_LogError(QuibError error, const char *functionName, int line,
                        const char *fileBaseName, unsigned long threadId, const char *format, ...)
    PRINTF_DECL(6, 7);
// Writes one diagnostic line with the message already formatted; see QUIB_LOG.
void QuibLog_WriteDiagnostic(const char *file, int line, const char *message);
// "QuibApiLog: <thread> <function> <arguments>": see QUIB_API_TRACE.
void QuibLog_WriteApiTrace(const char *functionName, const char *argumentText);

// A diagnostic line; the message is formatted only when the debug level asks for it.
#define QUIB_LOG(...)                                                  \
    do {                                                               \
        if (quibLogLevel != 0) {                                       \
            char *quibLogText_ = QuibLog_FormatMessage(__VA_ARGS__);   \
            QuibLog_WriteDiagnostic(__FILE__, __LINE__, quibLogText_); \
            free(quibLogText_);                                        \
        }                                                              \
    } while (0)

// Logs error with the calling function and source position and yields error.
#define QUIB_LOG_ERROR(error, ...)                                         \
    Quib_LogError((error), __func__, __LINE__, QuibLog_BaseName(__FILE__), \
                  (unsigned long)Util_GetCurrentThreadId(), __VA_ARGS__)

// An API-trace line for functionName; the argument text is formatted only when traced.
#define QUIB_API_TRACE(functionName, ...)                              \
    do {                                                               \
        if (quibApiTraceLevel > 0) {                                   \
            char *quibTraceText_ = QuibLog_FormatMessage(__VA_ARGS__); \
            QuibLog_WriteApiTrace((functionName), quibTraceText_);     \
            free(quibTraceText_);                                      \
        }                                                              \
    } while (0)

const char *QuibHostTypeName(int hostType);
// Each empties buffer and writes the names of the set bits, " | " between them; bits
// without a name are left out. They return buffer.
char *QuibHostOptionsToString(char *buffer, size_t bufferSize, uint32 options);
char *QuibVMOpenOptionsToString(char *buffer, size_t bufferSize, uint32 options);
char *QuibPowerOptionsToString(char *buffer, size_t bufferSize, uint32 options);
