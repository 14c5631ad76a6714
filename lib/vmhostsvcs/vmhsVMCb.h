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
// The password-change watcher and the completion of the commit that hands a change over.
DudoRet VMHSVMRegisterPasswordWatch(VMHSVM *vm);
// The cookie of that commit.
void *VMHSVMPasswordChangeCookie(VMHSVM *vm);
// Answers the changePwd op still waiting for its commit, if any.
void VMHSVMAnswerPasswordChange(VMHSVM *vm, DudoRet result);
// Ends a password change that the VM process of a run that ended never confirmed.
void VMHSVMPasswordChangeAfterPowerOff(VMHSVM *vm);
// Whether path lies in the subtree the VM's attached process mounted over its own connection.
Bool VMHSVMFromVMProcess(VMHSVM *vm, const char *path);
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

// Recovery-key, authentication, encryption, password and roaming commands of a VM: the handler of
// a per-VM op, or NULL when the op is not one of them.
VMHSCmdHandlerData VMHSVMCryptoHandler(const char *op);
// The same for the policy-set publish and package registration commands.
VMHSCmdHandlerData VMHSVMPackageHandler(const char *op);
struct KoruScSession;
// Where packages are built from: the owning record's own context (the policy engine's), the
// client policy state, the packaging work area (absolute paths) and the configuration file.
struct VMHSPackageSource {
    DudoCtxH ctx;
    std::string policyState;
    std::string workArea;
    const char *cfgPath;
};
// The packaging commands at opPath; handler names them in the log.
void VMHSPackageForPreview(DudoCtxH ctx, const char *opPath, const VMHSPackageSource &source,
                           const char *handler);
void VMHSPackageResources(DudoCtxH ctx, const char *opPath, const VMHSPackageSource &source,
                          const char *handler);
void VMHSPackageResourcesAndMVM(DudoCtxH ctx, const char *opPath,
                                const VMHSPackageSource &source, const char *handler);
// Applies the elements of "<inPath>serverPolicyState/accessListDelta/#/" in order. Unless
// strict, an add of an entry the server has (25) and a remove of one it lacks (20) succeed;
// strict, every refusal stops the walk with -1 and the server's message.
DudoRet VMHSApplyAccessListDelta(DudoCtxH ctx, const char *inPath, KoruScSession *session,
                                 const char *mvmtid, Bool strict, const char *handler,
                                 char **message);
// Adds every element of the "instCustData/#/" array at arrayPath as user data of the
// template mvmtid, or of the package pkgid when mvmtid is NULL.
DudoRet VMHSVMSaveInstCustDataToServer(DudoCtxH ctx, const char *arrayPath, const char *mvmtid,
                                       const char *pkgid, KoruScSession *session, char **errText);
// A managed VM's state files and their exchange with the management server.
char *VMHSKoruFilePath(const char *cfgPath, const char *name);
DudoRet VMHSVMReadKORUState(DudoCtxH ctx, const char *filePath, const char *dudoPath);
DudoRet VMHSVMWriteKORUState(DudoCtxH ctx, const char *filePath, const char *dudoPath,
                             const char **exclusions);
DudoRet VMHSVMUsesPolicyServer(DudoCtxH ctx, const char *path);
DudoRet VMHSWritePolicySetsToServer(DudoCtxH ctx, const char *base, KoruScSession *session,
                                    const char *mvmtid, char **errText);
DudoRet VMHSReadPolicySetsFromServer(DudoCtxH ctx, const char *vmRoot, KoruScSession *session,
                                     const char *mvmtid, char **errText);
DudoRet VMHSVMLoadAccessListFromServer(DudoCtxH ctx, const char *vmRoot, const char *mvmtid,
                                       KoruScSession *session, char **errText);
struct KeySafeUserRing;
// Hands the ring to the automation API's handle of the VM, which then owns it.
DudoRet VMHSVMUpdateCastrelKeyForVM(const char *cfgPath, KeySafeUserRing *ring);
// Progress of the VM encryptor and of the policy engine for the command current on data.
Bool VMHSVMEncryptorReencryptProgressFunc(void *data, int percent, Bool committing);
Bool VMHSVMMVMHelperProgressCb(void *data, const char *text, int percent);
