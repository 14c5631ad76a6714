// Core dumps on request, stack capture by frame pointers and symbol names of code addresses.
#pragma once

#include "vm_basic_types.h"

// Has a core file written; does not return.
NORETURN void CoreDump_CoreDump(void);

// Stores up to maxDepth return addresses of the caller's chain of frames, innermost first,
// and their number in *depth. Always TRUE.
Bool CoreDump_CaptureStack(void **stack, int maxDepth, int *depth);

// The name of the symbol containing addr, or "???"; the caller frees it.
char *CoreDump_AddressString(const void *addr);
