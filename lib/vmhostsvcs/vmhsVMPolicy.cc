// The policy check of a managed VM when it is managed.
#include <stdlib.h>

#include "koru.h"
#include "policyKeys.h"
#include "productState.h"
#include "vmhsInt.h"

DudoRet VMHSVMCheckManagedVM(VMHSVM *vm, const char *cfgPath)
{
    if (!KORU_IsManagedVM(cfgPath)) {
        return DUDO_S_OK;
    }
    char *text = NULL;
    DudoRet ret = VMHSVMLoadPolicy(vm, &text);
    if (ret < 0) {
        if (text != NULL) {
            VMHSSetError(vm->owner, "%s", text);
        }
        free(text);
        return ret;
    }
    free(text);
    if (vm->policyState == NULL || !Policy_IsMVDIKORU(vm->policyState)) {
        VMHSSetError(vm->owner, "This virtual machine is not supported in this version of %s",
                     ProductState_GetName());
        return DUDO_E_INVALID_ARG;
    }
    return DUDO_S_OK;
}
