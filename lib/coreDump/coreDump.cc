#include "coreDump.h"

#include <dlfcn.h>
#include <stdint.h>

#include "sig.h"
#include "utilMem.h"

// A saved frame pointer further than this above the current frame ends the walk.
#define COREDUMP_MAX_FRAME_WORDS 0x4000

void CoreDump_CoreDump(void)
{
    Sig_CoreDump();
}

// Each frame holds the caller's frame pointer at offset 0 and the return address after it.
__attribute__((noinline, no_sanitize_address)) Bool CoreDump_CaptureStack(void **stack,
                                                                          int maxDepth, int *depth)
{
    uintptr_t *frame = (uintptr_t *)__builtin_frame_address(0);
    int n = 0;
    while (n < maxDepth) {
        uintptr_t *next = (uintptr_t *)frame[0];
        if (next <= frame || next > frame + COREDUMP_MAX_FRAME_WORDS) {
            break;
        }
        stack[n++] = (void *)frame[1];
        frame = next;
    }
    *depth = n;
    return TRUE;
}

char *CoreDump_AddressString(const void *addr)
{
    Dl_info info;
    if (dladdr(addr, &info) == 0 || info.dli_sname == NULL) {
        return Util_SafeStrdup("???");
    }
    return Util_SafeStrdup(info.dli_sname);
}
