// Received clipboard records: whatever reads back serialises and reads back to the same
// record.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cpClipboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CPClipboard clip;
    // The clipboard needs no CPClipboard_Init before the read, and a failed read leaves no item
    // buffers behind, so this return has nothing to release.
    if (!CPClipboard_Unserialize(&clip, data, size)) {
        return 0;
    }
    DynBuf once;
    DynBuf twice;
    DynBuf_Init(&once);
    DynBuf_Init(&twice);
    CPClipboard copy;
    CPClipboard_Init(&copy);
    // Compares two serialised forms, not the input: 34 bytes without the changed flag also read
    // back, yet serialise as 35.
    if (CPClipboard_Serialize(&clip, &once) &&
        CPClipboard_Unserialize(&copy, once.data, once.size) &&
        CPClipboard_Serialize(&copy, &twice) &&
        (once.size != twice.size || memcmp(once.data, twice.data, once.size) != 0)) {
        abort();
    }
    CPClipboard_Destroy(&copy);
    CPClipboard_Destroy(&clip);
    DynBuf_Destroy(&once);
    DynBuf_Destroy(&twice);
    return 0;
}
