// The VM's device handles: not kept yet, so there is nothing to rebuild or save.
#include "castrelVMDevices.h"

QuibError QuibVM_UpdateDevices(CastrelVM *vm)
{
    (void)vm;
    return QUIB_OK;
}

QuibError QuibVM_SaveDevicesToConfig(CastrelVM *vm)
{
    (void)vm;
    return QUIB_OK;
}

QuibError QuibVM_LoadDevicesFromConfig(CastrelVM *vm)
{
    (void)vm;
    return QUIB_OK;
}
