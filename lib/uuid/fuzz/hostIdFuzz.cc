// The stored host id's text on arbitrary bytes: an accepted text is exactly what the id
// written back gives.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "uuidInt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint64 id = 0;
    if (!UUIDParseStoredHardwareId((const char *)data, size, &id)) {
        return 0;
    }
    char text[UUID_STORED_ID_DIGITS + 2];
    snprintf(text, sizeof text, "%016llx\n", (unsigned long long)id);
    if (id == 0 || size != UUID_STORED_ID_DIGITS + 1 || memcmp(text, data, size) != 0) {
        abort();
    }
    return 0;
}
