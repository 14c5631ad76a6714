// Text configurations of Parallels Desktop 2 and 3 VMs: the input is the ".pvs" file; what
// reads is asked every question of an import.
#include <stdint.h>

#include "fuzzSupport.h"
#include "parallelsPvs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (!fuzz::WriteFile("config.pvs", data, size)) {
        return 0;
    }
    try {
        ParallelsPvs pvs("config.pvs");
        std::vector<ForeignDiskEntry> drives;
        std::vector<ForeignNetworkEntry> networks;
        std::vector<ForeignFloppyEntry> floppies;
        pvs.GetDisks(drives);
        pvs.GetCdRoms(drives);
        pvs.GetNetworks(networks);
        pvs.GetFloppies(floppies);
        pvs.GetDisplayName();
        pvs.GetGuestOSString();
        pvs.GetSound();
        pvs.GetUsb();
        pvs.IsSuspended();
        pvs.IsRunning();
        pvs.GetMemSize();
    } catch (const ImportException &e) {
        if (e.code != 7 && e.code != 16) {
            __builtin_trap();
        }
    }
    return 0;
}
