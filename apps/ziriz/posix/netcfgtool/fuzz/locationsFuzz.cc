// An older settings file ("locations") or backup as the import reads it: the header, the
// records and the clean-up of a backup cache.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "vnetlibInt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char path[] = "/tmp/netcfg-locations-fuzz.XXXXXX";
    static int fd = mkstemp(path);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size) {
        return 0;
    }
    VNLNetworkConfigurationDB *db = NULL;
    if (VNLNetCfgLoad(path, &db, TRUE)) {
        const char *value = NULL;
        VNLNetCfgGetAnswerString(db, "VNET_1_HOSTONLY_SUBNET", &value);
        VNLNetCfgUnload(&db, FALSE);
    }
    return 0;
}
