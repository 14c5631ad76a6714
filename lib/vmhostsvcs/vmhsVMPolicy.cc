// The policy check of a managed VM when it is managed.
#include "koru.h"
#include "policyKeys.h"
#include "productState.h"
#include "vmhsInt.h"

// The policy of a managed VM is loaded with its managed-VM state files, which are not read
// yet; the VM then has no policy.
DudoRet VMHSVMLoadPolicy(VMHSVM *vm)
{
    (void)vm;
    return DUDO_S_OK;
}

DudoRet VMHSVMCheckManagedVM(VMHSVM *vm, const char *cfgPath)
{
    if (!KORU_IsManagedVM(cfgPath)) {
        return DUDO_S_OK;
    }
    DudoRet ret = VMHSVMLoadPolicy(vm);
    if (ret < 0) {
        return ret;
    }
    if (vm->policyState == NULL || !Policy_IsMVDIKORU(vm->policyState)) {
        VMHSSetError(vm->owner, "This virtual machine is not supported in this version of %s",
                     ProductState_GetName());
        return DUDO_E_INVALID_ARG;
    }
    return DUDO_S_OK;
}
