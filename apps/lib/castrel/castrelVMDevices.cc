// The VM's device handles: not kept yet, so there is nothing to rebuild or save.
#include "castrelVMEvents.h"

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
