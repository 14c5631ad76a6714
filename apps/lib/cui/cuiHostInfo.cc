/*
 * Chooses the versions for new VMs: configuration version 7 on UI version 5, or on 6 with legacy
 * set, and 8 otherwise, with the matching hardware version.
 */
#include "cuiHostInfo.h"

#include "hwversion.h"

namespace cui {

int HostInfo::GetDefaultConfigVersion(int *configVersion, int *hwVersion, bool legacy)
{
    unsigned int uiVersion = GetUIVersion();
    bool old = uiVersion == 5 || (uiVersion == 6 && legacy);
    int config = old ? 7 : 8;
    int hw = (int)HWVersion_FromConfigVersion(old ? "7" : "8");
    if (configVersion != nullptr) {
        *configVersion = config;
    }
    if (hwVersion != nullptr) {
        *hwVersion = hw;
    }
    return hw;
}

}  // namespace cui
