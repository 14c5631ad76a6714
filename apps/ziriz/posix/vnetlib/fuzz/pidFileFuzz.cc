// The first line of a daemon's pid file.
#include <stdint.h>
#include <stdio.h>

#include "vnetlibInt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *stream = fmemopen((void *)data, size, "r");
    if (stream == NULL) {
        return 0;
    }
    pid_t pid = VNLReadPidFromStream(stream);
    if (pid != 0 && pid <= 1) {
        __builtin_trap();
    }
    fclose(stream);
    return 0;
}
