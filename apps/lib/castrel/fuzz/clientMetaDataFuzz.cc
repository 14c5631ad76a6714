// Loads client metadata from a store read from bytes as from a companion or team file, reads
// every event and a few strings, and changes it as a working copy would.
#include <stdint.h>
#include <stdlib.h>

#include "castrelClientMetaData.h"
#include "castrelHandles.h"

namespace {

void ReadAll(QuibHandle metadata)
{
    int32 count = 0;
    if (QuibMetaData_GetNumEvents(metadata, &count) == QUIB_OK) {
        for (int i = 0; i < count && i < 64; i++) {
            int32 type, start, stop, result;
            char *description = NULL;
            QuibMetaData_GetLogEvent(metadata, i, &type, &description, &start, &stop, &result);
            free(description);
        }
    }
    for (const char *name : {"notes", "n", "a"}) {
        int32 strings = 0;
        QuibMetaData_GetNumStrings(metadata, name, 0, &strings);
        for (int i = 0; i < strings && i < 8; i++) {
            char *text = NULL;
            QuibMetaData_GetString(metadata, name, i, 0, &text);
            free(text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialised = CastrelInitHandleTypes() == QUIB_OK;
    if (!initialised) {
        return 0;
    }
    CastrelFile *store = NULL;
    int type = 0;
    if (CastrelFile_OpenFromString("fuzz.xml", (const char *)data, size, &store, &type) !=
        QUIB_OK) {
        return 0;
    }
    QuibHandle owner = 0;
    CastrelHandleState *ownerRecord =
        CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM, store, NULL, &owner);
    xmlNodePtr object = NULL;
    CastrelFile_GetValueGroup(store, NULL, type == 3 ? "VM" : "VMTeam", 0, &object);
    QuibHandle metadata = 0;
    if (ownerRecord != NULL &&
        QuibMetaData_Load(store, object, ownerRecord, &metadata) == QUIB_OK) {
        ReadAll(metadata);
        CastrelHandleState *record =
            CastrelSDKGetHandleState(metadata, CASTREL_HANDLE_TYPE_CLIENT_METADATA, NULL);
        record->isWorkingCopy = TRUE;
        QuibMetaData_AddLogEvent(metadata, 1, "d", 2, 3, QUIB_OK);
        QuibMetaData_SetString(metadata, "n", 1, 0, "t");
        record->ops->setIntegerProperty(record, QUIB_PROPERTY_METADATA_MAX_EVENTS, 2);
        ReadAll(metadata);
        QuibMetaData_RemoveAllEvents(metadata);
        Quib_ReleaseHandle(metadata);
    }
    Quib_ReleaseHandle(owner);
    CastrelFile_Release(store);
    return 0;
}
