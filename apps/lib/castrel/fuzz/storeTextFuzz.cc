// Opens an XML store from bytes as read from a team or companion file and reads its values.
#include <stdint.h>
#include <stdlib.h>

#include "castrelFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CastrelFile *store = NULL;
    int type = 0;
    if (CastrelFile_OpenFromString("fuzz.xml", (const char *)data, size, &store, &type) !=
        QUIB_OK) {
        return 0;
    }
    xmlNodePtr object = NULL;
    if (CastrelFile_GetValueGroup(store, NULL, type == 3 ? "VM" : "VMTeam", 0, &object) ==
        QUIB_OK) {
        for (int i = 0; i < 8; i++) {
            char *name = NULL;
            char *text = NULL;
            if (CastrelFile_GetIndexedStringValueCopy(store, object, i, &name, &text) == QUIB_OK) {
                free(name);
                free(text);
            }
        }
        int value = 0;
        CastrelFile_GetIntegerValue(store, object, "count", 0, &value);
        CastrelFile_SetStringValue(store, object, "name", 0, "a<b");
        CastrelFile_DeleteAllValues(store, object, "name");
    }
    CastrelFile_Release(store);
    return 0;
}
