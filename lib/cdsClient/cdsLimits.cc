// The download client's bounds: settings in MiB, with the seams tests set.
#include "cdsClientInt.h"

#include <stdlib.h>

#include "config.h"
#include "httpUtil.h"

CdsClientLimits cdsClientTestLimits = {};

uint64 CdsClientIndexLimit(void)
{
    if (cdsClientTestLimits.indexBytes != 0) {
        return cdsClientTestLimits.indexBytes;
    }
    return (uint64)MAX(1, Config_GetLong(16, "cdsClient.maxIndexSizeMB")) << 20;
}

uint64 CdsClientGunzipLimit(void)
{
    if (cdsClientTestLimits.gunzipBytes != 0) {
        return cdsClientTestLimits.gunzipBytes;
    }
    return (uint64)MAX(1, Config_GetLong(64, "cdsClient.maxMetadataSizeMB")) << 20;
}

long CdsClientConnectTimeout(void)
{
    return cdsClientTestLimits.connectTimeoutSec != 0 ? cdsClientTestLimits.connectTimeoutSec : 45;
}

long CdsClientLowSpeedTime(void)
{
    return cdsClientTestLimits.lowSpeedTimeSec != 0 ? cdsClientTestLimits.lowSpeedTimeSec : 30;
}

double CdsClientPacTimeout(void)
{
    return cdsClientTestLimits.pacTimeoutSec != 0 ? cdsClientTestLimits.pacTimeoutSec : 15.0;
}

std::string CdsRedactedUrl(const char *url)
{
    char *redacted = HttpUtil_RedactUrl(url != NULL ? url : "(null)");
    std::string text = redacted;
    free(redacted);
    return text;
}

const char *CdsClientPackagePrefix(void)
{
    static char *prefix = Config_GetString("com.ombrix", "cdsClient.packagePrefix");
    return prefix != NULL ? prefix : "com.ombrix";
}
