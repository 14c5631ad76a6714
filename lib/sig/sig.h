// Signal handling: for every POSIX signal the process ignores it, lets it through, hands it to
// a registered callback (from the main loop or at once) or treats it as a crash. A crash is
// logged with the registers and the top of the stack, and a forked copy of the process writes
// a core file. Also the primitives other code uses around signals.
#pragma once

#include <signal.h>

#include "vm_basic_types.h"

// How a signal is treated.
#define SIG_DEFAULT 0    // not managed
#define SIG_NOHANDLER 1  // caught; a delivery is a crash unless chained
#define SIG_SAFE 2       // queued and dispatched from the main loop
#define SIG_MONACTION 3  // not offered on this platform
#define SIG_IMMEDIATE 4  // dispatched inside the signal handler (async-signal-safe callbacks)
#define SIG_ALLOW 5      // caught and dropped

// The type argument of Sig_Callback: a type in the low bits, and the chain flag (also call
// the handler that was installed before this module).
#define SIG_TYPE 15
#define SIG_CHAIN 16

// info is NULL for dispatched signals; context is NULL from the main loop.
typedef void (*SigCallbackFunc)(int sig, siginfo_t *info, void *context, void *clientData);

// Installs the handlers and the main-loop dispatch. Always TRUE.
Bool Sig_Init(void);
// Stops the main-loop dispatch; the handlers stay installed.
void Sig_Exit(void);

// Registers func for sig with a type (and SIG_CHAIN), or with SIG_NOHANDLER removes the
// registration. Programming errors panic.
void Sig_Callback(int sig, int type, SigCallbackFunc func, void *clientData);
// Lets the main loop dispatch a SIG_SAFE signal again after its callback.
void Sig_Continue(int sig);

void Sig_BlockAll(sigset_t *oldMask);
void Sig_Restore(const sigset_t *mask);

// Blocks the asynchronous signals that the process handles on its main thread (once the
// module is initialised); every thread of the thread library calls it when it starts.
void Sig_BlockThreadSignals(void);

// Delivers sig to the process with its default action.
void Sig_ForceSig(int sig);

// Has a forked copy of the process write a core file; the calling thread ends.
NORETURN void Sig_CoreDump(void);
