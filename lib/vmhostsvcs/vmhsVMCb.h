// Per-VM pieces that the per-VM command table and the configuration load call: the snapshot
// commands and tree, the managed-VM watchers and commands, and the launch for upgrade jobs
// and incoming migrations.
#pragma once

#include "vmhsInt.h"

// Snapshot commands and tree of a VM (configuration version 8 or more).
void VMHSSnapshotCmd(DudoCtxH ctx, const char *opPath, VMHSVM *vm);
DudoRet VMHSVMLoadSnapshot(DudoCtxH ctx, VMHSVM *vm);
// Completes or fails the snapshot commands left pending by a run that ended.
void VMHSSnapshotAfterPowerOff(VMHSVM *vm);
// The snapshot tree (version 8 or more) or the undo-point state (below 8).
DudoRet VMHSVMPublishSnapshotOrUndo(DudoCtxH ctx, VMHSVM *vm);
DudoRet VMHSVMPublishUndopointState(DudoCtxH ctx, VMHSVM *vm);

// Managed-VM parts of the per-VM table.
DudoRet VMHSVMRegisterMVMTConfigWatch(VMHSVM *vm);
DudoRet VMHSVMRegisterManagedCmds(VMHSVM *vm, Bool impersonate);
// "changeVirtualHW", "getReplayCompat" and (unrestricted) the password-change watcher; the
// key-cache watcher comes last in the table.
DudoRet VMHSVMRegisterHwVersionCmds(VMHSVM *vm, Bool impersonate, Bool restricted);
DudoRet VMHSVMRegisterKeyCacheWatch(VMHSVM *vm);
DudoRet VMHSVMRegisterPasswordWatch(VMHSVM *vm);
// The handler of a managed-VM op built so far, or NULL.
VMHSCmdHandlerData VMHSVMManagedHandler(const char *op);
void VMHSVMCbConvertToMVMTStatus(void *vm, DudoUpdateInfo *updates);
// The policy engine's progress: the command at opPath on ctx; FALSE once it is cancelled.
struct VMHSProgress {
    DudoCtxH ctx;
    const char *opPath;
};
Bool VMHSVMMVMHelperProgressCb(void *progress, const char *message, int percent);
// The VM encryptor's progress; with cannotCancel the command stops offering a cancel.
Bool VMHSVMEncryptorReencryptProgressFunc(void *progress, int percent, Bool cannotCancel);
struct PolicyMVMAction;
struct PolicyAuthInfo;
// 0; -54 with *wrongCredentials when the engine refuses the credentials; -1 otherwise.
DudoRet VMHSVMSetupMVM(VMHSVM *vm, VMHSProgress *progress, PolicyMVMAction *action,
                       const PolicyAuthInfo *packageAuth, const PolicyAuthInfo *runtimeAuth,
                       Bool *wrongCredentials, char **errText);
DudoRet VMHSVMUpdateMVM(VMHSVM *vm, VMHSProgress *progress, PolicyMVMAction *action,
                        const PolicyAuthInfo *oldAuth, const PolicyAuthInfo *newAuth,
                        Bool *wrongCredentials, char **errText);

// Key-locator cache of the VM at "<root>keyLocatorCache".
DudoRet VMHSVMPublishKeyLocatorCache(DudoCtxH ctx, VMHSVM *vm);

// Launch for upgrade jobs and incoming migrations.
void VMHSVMCbUpgradeJobRun(void *data, DudoUpdateInfo *updates);
void VMHSVMCbMigrateCmd(void *data, DudoUpdateInfo *updates);
DudoRet VMHSVMMigrateCmdError(DudoCtxH ctx, const char *cmdPath, Bool ownTransaction,
                              int32 errCode, const char *format, ...) PRINTF_DECL(5, 6);
