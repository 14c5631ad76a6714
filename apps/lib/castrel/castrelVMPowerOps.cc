// Power operations of a VM handle.
#include "castrelVMPowerOps.h"

void CastrelVMPowerStateChangeCallback(CastrelVM *vm, DudoUpdateInfo *changes)
{
    (void)vm;
    (void)changes;
}

void QuibVM_UpdatePowerStateAfterPowerOP(CastrelVM *vm, CastrelAsyncOp *op,
                                         const QuibCommandResponseHeader *reply, Bool *close)
{
    (void)vm;
    (void)op;
    (void)reply;
    *close = FALSE;
}
