#include "cuiGuestOSTable.h"

#include "cuiHost.h"
#include "cuiHostSettings.h"

namespace cui {

namespace {

const int kCurrentConfigVersion = 8;
const int kOldestTable = 7;

}  // namespace

int GuestOSTable::NormalizeConfigVersion(int configVersion)
{
    int version = configVersion <= 0 ? kCurrentConfigVersion + configVersion : configVersion;
    return version < kOldestTable ? kOldestTable : version;
}

void GuestOSTable::GetMemoryDefaults(const GuestOSInfo &info, int *minMb, int *recommendedMb,
                                     int *defaultMb) const
{
    *minMb = info.memMinMb;
    *defaultMb = info.memDefaultMb;
    int limitMb = 0;
    mHost->GetHostSettings()->GetMemoryLimit(nullptr, &limitMb, nullptr, nullptr, nullptr);
    int recommended = limitMb - 100;
    if (recommended < info.memMinMb) {
        recommended = info.memMinMb;
    }
    *recommendedMb = recommended - recommended % 4;
}

}  // namespace cui
