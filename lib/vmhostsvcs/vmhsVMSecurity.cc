// The VM process's questions about keys: a finished password change and the key cache.
#include "vmhsInt.h"
#include "vmhsMvmUtil.h"
#include "vmhsVMCb.h"

DudoRet VMHSVMRegisterPasswordWatch(VMHSVM *vm)
{
    (void)vm;
    return DUDO_S_OK;
}

DudoRet VMHSVMRegisterKeyCacheWatch(VMHSVM *vm)
{
    (void)vm;
    return DUDO_S_OK;
}
