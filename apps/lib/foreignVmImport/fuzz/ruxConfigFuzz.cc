// Configurations of other VMs of this system: the input is "other.rux", read for listing
// (every bus) and for an import.
#include <stdint.h>

#include "fuzzSupport.h"
#include "ombrixConfig.h"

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
    return 0;
}
