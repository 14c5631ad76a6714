// Per-VM commands and the per-VM configuration load.
#include <stdlib.h>

#include "dudovmcfg.h"
#include "log.h"
#include "vmhsInt.h"

// The per-VM command table is registered by the per-VM commands; none exist yet.
DudoRet VMHSVMCbRegisterCallbacks(VMHSVM *vm, uint32 flags)
{
    (void)vm;
    (void)flags;
    return DUDO_S_OK;
}

// The least of a load: the VM's root nodes and its configuration file under rux/cfgState.
// Handing over an already loaded dictionary, the managed-VM checks, snapshots and the
// owner come with the per-VM configuration load.
DudoRet VMHSVMLoadConfig(VMHSVM *vm, void *dict, char **errorText)
{
    (void)dict;
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_JoinPath(vm->root, "cfgPath", path);
    if (ret >= 0) {
        ret = Dudo_Set(vm->ctx, path, vm->cfgPath);
    }
    char *message = NULL;
    if (ret >= 0) {
        ret = DudoVmCfg_LoadConfigState(vm->ctx, vm->root, vm->cfgPath, NULL, NULL, &message);
    }
    if (ret >= 0) {
        ret = VMHSVMSetState(vm, VMHS_VM_OFFLINE);
    }
    if (ret < 0) {
        if (message != NULL) {
            Log("VMHSVMLoadConfig failed: %s (%s)\n", message, Dudo_GetErrorText(ret));
        } else {
            Log("VMHSVMLoadConfig failed: %s\n", Dudo_GetErrorText(ret));
        }
    }
    if (errorText != NULL && ret < 0) {
        free(*errorText);
        *errorText = message;
    } else {
        free(message);
    }
    return ret;
}
