/*
 * Asks for the table's size, allocates that much, then reads the table, starting over when it no
 * longer fits.
 */
#include "vmProcessList.h"

#include <errno.h>
#include <stdlib.h>

int VMGetProcessList(SysctlProcess **processes, size_t *count)
{
    *processes = nullptr;
    *count = 0;
    for (;;) {
        size_t size = 0;
        if (Sysctl_ProcessTable(nullptr, &size) != 0) {
            return errno;
        }
        // malloc(0) may return null, which would pass for a lack of memory.
        SysctlProcess *buffer = (SysctlProcess *)malloc(size > 0 ? size : 1);
        if (buffer == nullptr) {
            return ENOMEM;
        }
        if (Sysctl_ProcessTable(buffer, &size) == 0) {
            *processes = buffer;
            *count = size / sizeof(SysctlProcess);
            return 0;
        }
        // Saved first, since free may change errno. ENOMEM means the table outgrew the buffer, so
        // its size is asked anew.
        const int error = errno;
        free(buffer);
        if (error != ENOMEM) {
            return error;
        }
    }
}
