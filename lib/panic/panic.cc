#include "panic.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "config.h"
#include "coreDump.h"
#include "log.h"
#include "str.h"
#include "util.h"
#include "utilMem.h"

#define PANIC_LOOP_TEXT "Panic loop\n"
#define PANIC_BREAK_ALWAYS 2

static Bool panicMsgPost = TRUE;
static Bool panicCoreDumpOnPanic = TRUE;
// Read on every step of the wait so that a debugger can clear it.
static std::atomic<Bool> panicLoopOnPanic{FALSE};
static int panicCoreDumpFlags;
static int panicBreakOnPanic;
static char *panicCoreDumpFileName;

static std::atomic<PanicBodyFunc> panicBody{NULL};

void Panic_SetBody(PanicBodyFunc body)
{
    panicBody.store(body);
}

void Panic(const char *fmt, ...)
{
    va_list args;
#ifndef PANIC_ABORTS  // a program's own body would end a fuzz target without the abort below
    PanicBodyFunc body = panicBody.load();
    if (body != NULL) {
        va_start(args, fmt);
        body(fmt, args);
        va_end(args);
    }
#endif
    va_start(args, fmt);
    Panic_Panic(fmt, args);
}

static void PanicWriteStderr(const char *text)
{
    ssize_t written = write(STDERR_FILENO, text, strlen(text));
    UNUSED_VARIABLE(written);
}

// Ends the process with status without waiting for another thread: the panicking thread may
// hold a lock that the threads stopped at exit, or the statics' destructors, need. The
// standard streams' buffers go out unless another thread is writing to them.
NORETURN static void PanicEndProcess(int status)
{
    for (FILE *stream : {stdout, stderr}) {
        if (ftrylockfile(stream) == 0) {
            fflush_unlocked(stream);
            funlockfile(stream);
        }
    }
    _exit(status);
}

void Panic_Panic(const char *format, va_list args)
{
    static int count = 0;
    char text[PANIC_TEXT_SIZE];

    Str_Vsnprintf(text, sizeof text, format, args);
    PanicWriteStderr(text);
#ifdef PANIC_ABORTS
    // A fuzz target's panic is a crash: libFuzzer reports it and keeps the input, where an
    // _exit would end the run as if the target had returned.
    abort();
#endif
    Log_DisableThrottling();

    switch (count++) {
        case 0:
            break;
        case 1:
            Log("%s", text);
            Log(PANIC_LOOP_TEXT);
            [[fallthrough]];
        default:
            // Nothing is logged here: a failing log must not recurse.
            PanicWriteStderr(PANIC_LOOP_TEXT);
            PanicEndProcess(1);
    }

    Log("%s", text);
    Util_Backtrace(0);
    Log_SetAlwaysKeep(TRUE);
    if (panicCoreDumpOnPanic) {
        CoreDump_CoreDump();
    }
    Panic_LoopOnPanic();
    Panic_PostPanicMsg("%s", text);
    PanicEndProcess(-1);
}

void Panic_Init(void)
{
    panicCoreDumpOnPanic = Config_GetBool(TRUE, "coreDumpOnPanic");
    panicLoopOnPanic = Config_GetBool(FALSE, "panic.loopOnPanic");
    panicBreakOnPanic = Config_GetLong(0, "panic.breakOnPanic");
    panicCoreDumpFlags = Config_GetLong(0, "coreDumpFlags");
}

void Panic_SetPanicMsgPost(Bool postMsg)
{
    panicMsgPost = postMsg;
}

Bool Panic_GetPanicMsgPost(void)
{
    return panicMsgPost;
}

void Panic_SetCoreDumpOnPanic(Bool dump)
{
    panicCoreDumpOnPanic = dump;
}

Bool Panic_GetCoreDumpOnPanic(void)
{
    return panicCoreDumpOnPanic;
}

void Panic_SetCoreDumpFlags(int flags)
{
    panicCoreDumpFlags = flags;
}

int Panic_GetCoreDumpFlags(void)
{
    return panicCoreDumpFlags;
}

void Panic_SetBreakOnPanic(Bool breakOnPanic)
{
    panicBreakOnPanic = breakOnPanic ? PANIC_BREAK_ALWAYS : 0;
}

Bool Panic_GetBreakOnPanic(void)
{
    return panicBreakOnPanic > 1;
}

// No debugger break on this platform.
void Panic_BreakOnPanic(void) {}

void Panic_DumpGuiResources(void) {}

void Panic_LoopOnPanic(void)
{
    if (!panicLoopOnPanic) {
        return;
    }
    fprintf(stderr, "Looping pid=%d\n", (int)getpid());
    while (panicLoopOnPanic) {
        sleep(1);
    }
}

void Panic_SetCoreDumpFileName(const char *fileName)
{
    free(panicCoreDumpFileName);
    panicCoreDumpFileName = fileName != NULL ? Util_SafeStrdup(fileName) : NULL;
}

const char *Panic_GetCoreDumpFileName(void)
{
    return panicCoreDumpFileName;
}
