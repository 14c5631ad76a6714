// Until the log file exists, lines go to the standard error stream.
#include "log.h"

#include <stdio.h>

// A byte rate of this value means no throttling.
#define LOG_THROTTLE_UNLIMITED UINT32_MAX

struct LogThrottleInfo {
    Bool throttled;
    uint32 throttleThreshold;
    uint32 throttleBPS;
    uint64 bytesLogged;
    int64 lastSampleTime;
    uint64 lastBytesSample;
};

struct LogState {
    LogBasicFunc basicFuncLog;
    LogBasicFunc basicFuncWarning;
    char *fileName;
    Bool alwaysKeep;
    LogThrottleInfo throttleInfo;
};

static LogState *LogGetLogState(void)
{
    static LogState state;
    return &state;
}

void Log(const char *fmt, ...)
{
    LogState *state = LogGetLogState();
    va_list args;
    va_start(args, fmt);
    if (state->basicFuncLog != NULL) {
        state->basicFuncLog(fmt, args);
    } else {
        vfprintf(stderr, fmt, args);
    }
    va_end(args);
}

void Warning(const char *fmt, ...)
{
    LogState *state = LogGetLogState();
    va_list args;
    va_start(args, fmt);
    if (state->basicFuncWarning != NULL) {
        state->basicFuncWarning(fmt, args);
    } else {
        vfprintf(stderr, fmt, args);
    }
    va_end(args);
}

void Log_RegisterBasicFunctions(LogBasicFunc logFunc, LogBasicFunc warningFunc)
{
    LogState *state = LogGetLogState();
    state->basicFuncLog = logFunc;
    state->basicFuncWarning = warningFunc;
}

void Log_DisableThrottling(void)
{
    LogState *state = LogGetLogState();
    state->throttleInfo.throttleBPS = LOG_THROTTLE_UNLIMITED;
    state->throttleInfo.throttled = FALSE;
}

void Log_SetAlwaysKeep(Bool alwaysKeep)
{
    LogGetLogState()->alwaysKeep = alwaysKeep;
}

const char *Log_GetFileName(void)
{
    return LogGetLogState()->fileName;
}
