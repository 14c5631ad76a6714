// SMBIOS structure tables and entry-point windows from physical memory: the walk, the string
// lookup and the entry-point scan read only inside the bytes they are given.
#include <stdint.h>

#include "fuzzSupport.h"
#include "smbiosInt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (size == 0) {
        return 0;
    }
    if (data[0] & 1) {
        SmbiosFindEntryPoint(data + 1, size - 1);
    } else {
        Smbios_FreeHostInfo(SmbiosParseTable(data + 1, size - 1));
    }
    return 0;
}
