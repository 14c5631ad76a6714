// The VM's device handles: not kept yet, so there is nothing to rebuild.
#include "castrelVMEvents.h"

QuibError QuibVM_UpdateDevices(CastrelVM *vm)
{
    (void)vm;
    return QUIB_OK;
}
