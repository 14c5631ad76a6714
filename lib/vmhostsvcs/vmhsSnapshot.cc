// Snapshot commands and the snapshot tree of a VM.
#include "log.h"
#include "vmhsVMCb.h"

// Publishing the snapshot tree needs the snapshot library; nothing is published yet.
DudoRet VMHSVMLoadSnapshot(DudoCtxH ctx, VMHSVM *vm)
{
    (void)ctx;
    (void)vm;
    return DUDO_S_OK;
}

void VMHSSnapshotAfterPowerOff(VMHSVM *vm)
{
    (void)vm;
}

// The undo-point state needs the undo-point information of the snapshot library.
DudoRet VMHSVMPublishUndopointState(DudoCtxH ctx, VMHSVM *vm)
{
    (void)ctx;
    (void)vm;
    return DUDO_S_OK;
}

DudoRet VMHSVMPublishSnapshotOrUndo(DudoCtxH ctx, VMHSVM *vm)
{
    int32 cfgVersion = 0;
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_JoinPath(vm->root, "rux/cfgVersion", path);
    if (ret >= 0) {
        Dudo_GetInt(ctx, path, &cfgVersion);
    }
    if (ret < 0) {
        return ret;
    }
    return cfgVersion >= 8 ? VMHSVMLoadSnapshot(ctx, vm) : VMHSVMPublishUndopointState(ctx, vm);
}
