// The single fatal-error path.
#pragma once

#include "vm_assert.h"

// Size of the buffer a panic text is formatted into; longer texts are cut.
#define PANIC_TEXT_SIZE 1024

NORETURN void Panic_Panic(const char *format, va_list args);

// A program's own panic body, run by Panic in place of Panic_Panic (which still follows
// should the body return); NULL restores the default.
typedef void (*PanicBodyFunc)(const char *format, va_list args);
void Panic_SetBody(PanicBodyFunc body);

// Reads "coreDumpOnPanic", "panic.loopOnPanic", "panic.breakOnPanic" and "coreDumpFlags".
void Panic_Init(void);

void Panic_SetPanicMsgPost(Bool postMsg);
Bool Panic_GetPanicMsgPost(void);

void Panic_SetCoreDumpOnPanic(Bool dump);
Bool Panic_GetCoreDumpOnPanic(void);

// Stored and reported only.
void Panic_SetCoreDumpFlags(int flags);
int Panic_GetCoreDumpFlags(void);

// Stored and reported only; the getter is TRUE when the stored mode is above 1.
void Panic_SetBreakOnPanic(Bool breakOnPanic);
Bool Panic_GetBreakOnPanic(void);
void Panic_BreakOnPanic(void);

void Panic_DumpGuiResources(void);

// With loop on panic set, parks the process until the flag is cleared (by a debugger).
void Panic_LoopOnPanic(void);

// The name of the core file the user message names; the module keeps its own copy.
void Panic_SetCoreDumpFileName(const char *fileName);
const char *Panic_GetCoreDumpFileName(void);

// Shows the user the support message of a panic with the formatted text.
void Panic_PostPanicMsg(const char *format, ...) PRINTF_DECL(1, 2);
