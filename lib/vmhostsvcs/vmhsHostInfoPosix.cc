// Host information under "<hostRoot>info/".
#include "vmhsInt.h"

DudoRet VmhsHostInfoPopulateSystem(DudoCtxH ctx)
{
    (void)ctx;
    return DUDO_S_OK;
}

DudoRet VMHS_PopulateHostInfo(VMHSState *state)
{
    return VmhsHostInfoPopulateSystem(state->ctx);
}
