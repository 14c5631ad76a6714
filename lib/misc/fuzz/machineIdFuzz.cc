// The machine identity text on arbitrary bytes: an accepted text is 32 digits with at most a
// newline after them, and never gives the hardware id 0 (which means "none").
#include <stdlib.h>

#include "hostinfoInt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint64 id = 0;
    if (HostinfoHardwareIDFromMachineIdText((const char *)data, size, &id) &&
        (id == 0 || (size != 32 && size != 33))) {
        abort();
    }
    return 0;
}
