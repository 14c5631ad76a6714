// Seam filled by a later module: the device-path mapping of DUDO writes (device handles).
#include "castrelLog.h"
#include "castrelPropertiesInt.h"

QuibError CastrelSetDeviceOrBackingDUDOPathForSetCfgState(CastrelHandleState *record,
                                                          int propertyId)
{
    (void)record;
    return QUIB_LOG_ERROR(QUIB_E_NOT_SUPPORTED, "no device path mapping for property %d",
                          propertyId);
}
