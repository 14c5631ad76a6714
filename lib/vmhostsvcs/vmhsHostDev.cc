// Host devices.
#include "vmhsInt.h"

// Host devices are published by the host-device code; none is built yet.
DudoRet VMHS_PopulateHostDevices(VMHSState *state)
{
    (void)state;
    return DUDO_S_OK;
}
