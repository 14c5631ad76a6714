// XML configurations of Parallels Desktop 4 VMs: the input is "config.pvs"; what is
// recognised and reads is asked every question of an import.
#include <stdint.h>

#include "fuzzSupport.h"
#include "para4Config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (!fuzz::WriteFile("config.pvs", data, size)) {
        return 0;
    }
    try {
        if (!ConfigFileIsParallelsXml("config.pvs")) {
            return 0;
        }
        Para4Config config("config.pvs");
        std::vector<ForeignDiskEntry> drives;
        std::vector<ForeignNetworkEntry> networks;
        std::vector<ForeignFloppyEntry> floppies;
        config.GetDisks(drives);
        config.GetCdRoms(drives);
        config.GetNetworks(networks);
        config.GetFloppies(floppies);
        config.GetGuestOSString();
        config.IsSuspended();
    } catch (const ImportException &e) {
        if (e.code != 7) {
            __builtin_trap();
        }
    }
    return 0;
}
