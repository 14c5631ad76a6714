// Signal handling: the primitives other code uses around signals.
#pragma once

#include "vm_basic_types.h"

// Blocks the asynchronous signals that the process handles on its main thread (once the
// module is initialised); every thread of the thread library calls it when it starts.
void Sig_BlockThreadSignals(void);

// Delivers sig to the process with its default action.
void Sig_ForceSig(int sig);

// Has a forked copy of the process write a core file; the calling thread ends.
NORETURN void Sig_CoreDump(void);
