// The VM's snapshot tree, refreshed from its back-end (the tree's handles come later).
#include "castrelVMEvents.h"

QuibError QuibUpdateVmSnapshotTree(CastrelVM *vm, Bool force)
{
    (void)force;
    const CastrelVMOps *ops = vm != NULL ? CastrelGetVMBackEndOps(vm->vmHandleState) : NULL;
    if (ops == NULL || ops->updateSnapshotTree == NULL) {
        return QUIB_OK;
    }
    return ops->updateSnapshotTree(vm);
}
