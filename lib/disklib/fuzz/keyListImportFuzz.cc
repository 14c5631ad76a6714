// Unsealed key-safe data comes from disk descriptors: any bytes must import without harm.
#include <stddef.h>
#include <stdint.h>

#include "diskLib.h"
#include "encryption.h"
#include "sectorCipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialized = DiskLib_Init();
    (void)initialized;
    DiskLibKeyList *list = DiskLibKeyListCreate();
    DiskLibKeyListImport(list, data, size);
    for (uint32 id = 0; id < 4; id++) {
        SectorCipher *cipher = DiskLibKeyListFind(list, id);
        if (cipher != NULL) {
            SectorCipher_Release(cipher);
        }
    }
    DiskLibKeyListFree(list);
    return 0;
}
