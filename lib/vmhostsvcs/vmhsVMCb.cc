// Per-VM commands and the per-VM configuration load.
#include <stdlib.h>

#include "vmhsInt.h"

// The per-VM command table is registered by the per-VM commands; none exist yet.
DudoRet VMHSVMCbRegisterCallbacks(VMHSVM *vm, uint32 flags)
{
    (void)vm;
    (void)flags;
    return DUDO_S_OK;
}

// The least of a load: the VM's tree is created offline. The configuration file itself is
// mapped in by the per-VM configuration load.
DudoRet VMHSVMLoadConfig(VMHSVM *vm, void *dict, char **errorText)
{
    (void)dict;
    (void)errorText;
    return VMHSVMSetState(vm, VMHS_VM_OFFLINE);
}
