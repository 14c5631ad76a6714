// A "dhcpd.conf" as the section finder and the section hash read it.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "vnetlibInt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *stream = fmemopen((void *)data, size, "r");
    if (stream == NULL) {
        return 0;
    }
    int64 start = 0, end = 0;
    if (VNLLocateZirizDHCPBlock(stream, &start, &end)) {
        if (start < 0 || end <= start || (uint64)end > size) {
            __builtin_trap();
        }
        free(VNLCalculateHashStrForBlock(stream, start, end));
    }
    fclose(stream);
    return 0;
}
