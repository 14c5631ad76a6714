// Back-traces by walking the chain of saved frame pointers.
#include "util.h"

#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "str.h"

#define UTIL_BACKTRACE_MAX_FRAMES 256
// Frames further than this above the starting frame end the walk.
#define UTIL_BACKTRACE_MAX_SPAN 0x8000
#define UTIL_BACKTRACE_LINE_SIZE 511
#define UTIL_BACKTRACE_LINE_ROOM 509

static bool UtilIsFramePointer(const uintptr_t *frame)
{
    return (uintptr_t)frame % sizeof(uintptr_t) == 0;
}

// The frame after frame, or NULL when the walk ends there: frames lie above the start, at
// most UTIL_BACKTRACE_MAX_SPAN bytes away, each above the one before and aligned as a frame
// pointer is (code built without frame pointers leaves other values in the chain).
__attribute__((no_sanitize_address)) static uintptr_t *UtilNextFrame(uintptr_t *start,
                                                                     uintptr_t *frame)
{
    uintptr_t *next = (uintptr_t *)frame[0];
    if (next <= frame || (uintptr_t)next > (uintptr_t)start + UTIL_BACKTRACE_MAX_SPAN ||
        !UtilIsFramePointer(next)) {
        return NULL;
    }
    return next;
}

// Each frame holds the caller's frame pointer at offset 0 and the return address after it.
__attribute__((no_sanitize_address)) static void UtilBacktraceFrames(uintptr_t *start,
                                                                     Bool symbolic,
                                                                     Util_OutputFunc outFunc,
                                                                     void *outFuncData)
{
    // A start taken from a crashed thread's registers need not be a frame pointer either.
    uintptr_t *frame = UtilIsFramePointer(start) ? start : NULL;
    for (int i = 0; i < UTIL_BACKTRACE_MAX_FRAMES && frame != NULL; i++) {
        uintptr_t savedFrame = frame[0];
        uintptr_t eip = frame[1];
        Dl_info info;
        if (!symbolic) {
            outFunc(outFuncData, "Backtrace[%d] %#018lx eip %#018lx \n", i,
                    (unsigned long)savedFrame, (unsigned long)eip);
        } else if (dladdr((void *)eip, &info) != 0 && info.dli_sname != NULL) {
            outFunc(outFuncData,
                    "SymBacktrace[%d] %#018lx eip %#018lx in function %s in object %s loaded at "
                    "%#018lx\n",
                    i, (unsigned long)savedFrame, (unsigned long)eip, info.dli_sname,
                    info.dli_fname, (unsigned long)info.dli_fbase);
        } else {
            outFunc(outFuncData, "SymBacktrace[%d] %#018lx eip %#018lx \n", i,
                    (unsigned long)savedFrame, (unsigned long)eip);
        }
        frame = UtilNextFrame(start, frame);
    }
}

__attribute__((noinline)) void Util_BacktraceWithFunc(int bugNr, Util_OutputFunc outFunc,
                                                      void *outFuncData)
{
    uintptr_t *start = (uintptr_t *)__builtin_frame_address(0);
    if (bugNr != 0) {
        outFunc(outFuncData, "Backtrace for bugNr=%d\n", bugNr);
    } else {
        outFunc(outFuncData, "Backtrace:\n");
    }
    UtilBacktraceFrames(start, FALSE, outFunc, outFuncData);
    UtilBacktraceFrames(start, TRUE, outFunc, outFuncData);
}

// Logs one back-trace line, cut to 508 characters and ended with a line feed.
static void UtilLogLine(void *data, const char *fmt, ...)
{
    UNUSED_VARIABLE(data);
    char line[UTIL_BACKTRACE_LINE_SIZE];
    va_list args;
    va_start(args, fmt);
    Str_Vsnprintf(line, UTIL_BACKTRACE_LINE_ROOM, fmt, args);
    va_end(args);
    size_t len = strlen(line);
    if (len == 0 || line[len - 1] != '\n') {
        line[len] = '\n';
        line[len + 1] = '\0';
    }
    Log("%s", line);
}

void Util_Backtrace(int bugNr)
{
    Util_BacktraceWithFunc(bugNr, UtilLogLine, NULL);
}

void Util_BacktraceFromPointerWithFunc(uintptr_t *basePtr, Util_OutputFunc outFunc,
                                       void *outFuncData)
{
    UtilBacktraceFrames(basePtr, FALSE, outFunc, outFuncData);
    UtilBacktraceFrames(basePtr, TRUE, outFunc, outFuncData);
}

void Util_BacktraceFromPointer(uintptr_t *basePtr)
{
    Util_BacktraceFromPointerWithFunc(basePtr, UtilLogLine, NULL);
}

__attribute__((no_sanitize_address)) void Util_BacktraceToBuffer(uintptr_t *basePtr,
                                                                 uintptr_t *buffer, int len)
{
    int filled = 0;
    int limit = MIN(len, UTIL_BACKTRACE_MAX_FRAMES);
    for (uintptr_t *frame = UtilIsFramePointer(basePtr) ? basePtr : NULL;
         frame != NULL && filled < limit; frame = UtilNextFrame(basePtr, frame)) {
        buffer[filled++] = frame[1];
    }
    for (int i = filled; i < len; i++) {
        buffer[i] = 0;
    }
}
