// The host services: the in-process host agent that publishes the host tree
// ("/host2/#<key>/") and the trees of the VMs it manages ("/vm/#<key>/"), and runs the
// commands clients write into them.
#pragma once

#include "dudolib.h"

struct VMHSState;

// Start-up flags.
enum {
    VMHS_FLAG_SINGLE_USER = 1,
    VMHS_FLAG_RESTRICTED = 4,
    VMHS_FLAG_EXTRA = 8,  // stored, not acted on
};

// Manage flags of a VM.
enum {
    VMHS_MANAGE_START = 1,
    VMHS_MANAGE_VIA_AUTHD = 2,
    VMHS_MANAGE_NO_MKS = 0x80000000u,
};

#define VMHS_MAX_PROCESS_ARGS 100

typedef DudoRet (*VMHSLaunchFn)(VMHSState *state, const char *root, const char *cfgPath, Bool start,
                                int32 launchArg, Bool pause, Bool keepStdio);

// A negative code may come with an error text (caller frees).
DudoRet VMHSStartUp(DudoDbH db, IDudoPoll *poll, VMHSLaunchFn launchFn, const char *principal,
                    uint32 flags, VMHSState **state, char **errorText);
DudoRet VMHS_Init(DudoDbH db, IDudoPoll *poll, VMHSLaunchFn launchFn, uint32 flags,
                  VMHSState **state, char **errorText);
// With deferred TRUE the state is freed by the next sweep on the main loop.
void VMHS_Shutdown(VMHSState *state, Bool deferred);
DudoRet VMHS_SetLocale(VMHSState *state, const char *locale);

// The host tree's root path into buf (DUDO_PATH_BUF_SIZE bytes).
DudoRet VMHS_GetHostPath(VMHSState *state, char *buf);
char *VMHS_GetHostId(VMHSState *state);
const char *VMHS_GetErrorText(VMHSState *state);
void VMHSSetError(VMHSState *state, const char *format, ...) PRINTF_DECL(2, 3);
void VMHSClearError(VMHSState *state);
void VMHS_SetMaxWorkers(VMHSState *state, int32 count);
// args is NULL-terminated; at most VMHS_MAX_PROCESS_ARGS entries.
DudoRet VMHS_SetVMProcessArgs(VMHSState *state, const char *const *args);
// The state's current list (NULL-terminated) or NULL.
const char *const *VMHS_GetVMProcessArgs(VMHSState *state);
DudoRet VMHS_PopulateSetup(VMHSState *state);
DudoRet VMHS_PopulateHostInfo(VMHSState *state);
DudoRet VMHS_PopulateHostDevices(VMHSState *state);

// Runs the createVM command at opPath (its "op/createVM/" node, ending in "/") on the calling
// thread: writes the configuration from its inputs and, with in/flags bit 0x2, its disks.
DudoRet VMHS_CreateVM(DudoCtxH ctx, const char *opPath, void (*progressFn)(void *, int32),
                      void *progressData);

DudoRet VMHS_ManageVM(VMHSState *state, const char *cfgPath, uint32 manageFlags, int32 launchArg,
                      void *dict, char *vmPath);
// DUDO_S_FALSE when the VM is not managed.
DudoRet VMHS_UnmanageVM(VMHSState *state, const char *vmPath, Bool unsetRoot);
// Mounts the named subtrees (NULL-terminated) of the VM process reached over the connection at
// cnxPath under the managed VM vmPath; "ruxMounted" tells the outcome. DUDO_E_NO_SCHEMA (-2)
// when the VM is not managed, DUDO_E_BAD_STATE (-43) when it is mounted or mounting already.
DudoRet VMHS_MountVM(VMHSState *state, const char *vmPath, const char *cnxPath,
                     const char *const *names);
DudoRet VMHSGetVMRoot(VMHSState *state, const char *cfgPath, char *buf);
DudoRet VMHS_SetVMArgs(VMHSState *state, const char *cfgPath, const char *const *env,
                       const char *const *argv);
// Reloads an offline or launching VM's configuration; 0 leaving a VM in another state alone,
// -6 for a VM not managed.
DudoRet VMHS_ReloadConfigState(VMHSState *state, const char *cfgPath);
DudoRet VMHS_ManageMVMT(VMHSState *state, const char *path, uint32 manageFlags, char *outRoot);
DudoRet VMHS_UnmanageMVMT(VMHSState *state, const char *root);
DudoRet VMHS_ManageHotFix(VMHSState *state, const char *path, const char *keyPath,
                          uint32 manageFlags, char *outRoot);
DudoRet VMHS_UnmanageHotFix(VMHSState *state, const char *root);

DudoRet VMHSSetBusy(DudoCtxH ctx, const char *vmRoot, const char *cmdPath, Bool busy);
DudoRet VMHSCheckBusy(DudoCtxH ctx, const char *vmRoot);
int32 VMHSGetPowerState(DudoCtxH ctx, const char *vmRoot);
Bool VMHSImpersonateOwner(VMHSState *state, const char *path);
void VMHSUnimpersonate(VMHSState *state);

// DUDO_S_FALSE when no security policy is configured.
DudoRet VMHSInitSecPolicy(VMHSState *state);
