// An older settings file ("locations") or backup as the import reads it: the header, the
// records and the clean-up of a backup cache.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fuzzSupport.h"
#include "vnetlibInt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In the run's private folder, which goes at exit.
    static const std::string path = fuzz::ScratchFolder() + "/locations";
    if (!fuzz::WriteFile(path.c_str(), data, size)) {
        return 0;
    }
    VNLNetworkConfigurationDB *db = NULL;
    if (VNLNetCfgLoad(path.c_str(), &db, TRUE)) {
        const char *value = NULL;
        VNLNetCfgGetAnswerString(db, "VNET_1_HOSTONLY_SUBNET", &value);
        VNLNetCfgUnload(&db, FALSE);
    }
    return 0;
}
