// Reads a message body from a VM process as a property list, in both forms, and writes it
// back; a list read from such bytes must serialise again.
#include <stdint.h>
#include <stdlib.h>

#include "castrelPropertyListCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QuibPropertyList list = NULL;
    QuibPropertyList_SetString(&list, 1, "before");
    if (QuibPropertyList_Deserialize(&list, (const char *)data, size) == QUIB_OK) {
        size_t outSize = 0;
        char *out = NULL;
        if (QuibPropertyList_Serialize(&list, FALSE, &outSize, &out) != QUIB_OK) {
            abort();
        }
        free(out);
    } else if (list != NULL) {
        abort();  // a failed read leaves the list empty
    }
    QuibPropertyList_SetInteger(&list, 2, 3);
    QuibPropertyList_DeserializeUpdate(&list, (const char *)data, size);
    QuibPropertyList_Clear(&list);
    return 0;
}
