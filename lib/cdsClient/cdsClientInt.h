// Limits and time-outs of the download client, read from the settings once per use; tests
// replace them through these seams (0 keeps the setting).
#pragma once

#include "vm_basic_types.h"

struct CdsClientLimits {
    uint64 indexBytes;       // an index, vendor index or metadata download
    uint64 gunzipBytes;      // inflated metadata
    long connectTimeoutSec;  // a transfer's connect
    long lowSpeedTimeSec;    // a transfer below 1 byte per second for this long fails
    double pacTimeoutSec;    // a proxy auto-configuration run
};

extern CdsClientLimits cdsClientTestLimits;

uint64 CdsClientIndexLimit(void);
uint64 CdsClientGunzipLimit(void);
long CdsClientConnectTimeout(void);
long CdsClientLowSpeedTime(void);
double CdsClientPacTimeout(void);
// The reverse-domain prefix of the maker's package identifiers (setting
// "cdsClient.packagePrefix").
const char *CdsClientPackagePrefix(void);

#ifdef __cplusplus
#include <string>
// url without its "user:password@", for log lines.
std::string CdsRedactedUrl(const char *url);
#endif
