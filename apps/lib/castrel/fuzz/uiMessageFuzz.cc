// Reads a UI-message open event from the input: the input is the whole message (its header's
// lengths as they come), and the reader must stay inside it whatever the counts say.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "castrelVMMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > UINT32_MAX) {
        return 0;
    }
    // A copy of exactly the input, so that a read past it is seen.
    uint8 *message = (uint8 *)malloc(size > 0 ? size : 1);
    memcpy(message, data, size);
    CastrelVMUIMessageOpen open;
    if (CastrelVMParseUIMessageOpen(message, (uint32)size, &open) == QUIB_OK) {
        free(open.text);
        CastrelVMFreeUIMessageSet(&open.set);
    }
    free(message);
    return 0;
}
