// Configurations of other VMs of this system: the input is "other.rux", read for listing
// (every bus) and for an import, and listed as the disk mounter lists a bundle's disks.
#include <stdint.h>
#include <stdlib.h>

#include "fuzzSupport.h"
#include "importDriver.h"
#include "ombrixConfig.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (!fuzz::WriteFile("other.rux", data, size)) {
        return 0;
    }
    for (bool listOnly : {true, false}) {
        try {
            OmbrixConfig config("other.rux", listOnly);
            std::vector<ForeignDiskEntry> drives;
            std::vector<ForeignNetworkEntry> networks;
            config.GetDisks(drives);
            config.GetCdRoms(drives);
            config.GetNetworks(networks);
            config.GetGuestOS();
        } catch (const ImportException &e) {
            if (e.code != 7) {
                __builtin_trap();
            }
        }
    }
    int count = -1;
    char **list = NULL;
    int32 err = ForeignVmImport_ListDisks("other.rux", &count, &list);
    if (err != 0) {
        if (count != 0 || list != NULL) {
            __builtin_trap();
        }
        return 0;
    }
    if (count < 0 || list == NULL || list[count] != NULL) {
        __builtin_trap();
    }
    for (int i = 0; i < count; i++) {
        if (list[i] == NULL) {
            __builtin_trap();
        }
        Unicode_Free(list[i]);
    }
    free(list);
    return 0;
}
