// Virtual PC configurations: the input is "Configuration.plist"; what reads is asked every
// question of an import.
#include <stdint.h>

#include "fuzzSupport.h"
#include "vpcConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (!fuzz::WriteFile("Configuration.plist", data, size)) {
        return 0;
    }
    try {
        VpcConfig config("Configuration.plist");
        std::vector<ForeignDiskEntry> drives;
        std::vector<ForeignNetworkEntry> networks;
        config.GetDisks(drives);
        config.GetCdRoms(drives);
        config.GetNetworks(networks);
        config.GetGuestOSString();
        config.IsSuspended();
        config.SetDiskPath(drives[0], "/x.vhdp");
    } catch (const ImportException &e) {
        if (e.code != 7) {
            __builtin_trap();
        }
    }
    return 0;
}
