// The host-services state: start-up, the managed VM, template and hot-fix tables, their
// release sweep, and shut-down.
#include "vmhs.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dudoCmdMod.h"
#include "dudoCnx.h"
#include "dudoSchemaTable.h"
#include "hostServicesSchema.h"
#include "stdSecPolicy.h"
#include "dudovmcfg.h"
#include "file.h"
#include "fileLock.h"
#include "impersonate.h"
#include "log.h"
#include "msg.h"
#include "preference.h"
#include "productState.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"
#include "vmhsInt.h"

namespace {

typedef void (*StateCbFn)(void *data, DudoUpdateInfo *updates);

// Context callbacks call the registered function with the context's data.
void Trampoline(void *cbCtx, void *fn, DudoUpdateInfo *updates)
{
    reinterpret_cast<StateCbFn>(fn)(cbCtx, updates);
}

char *CopyText(const char *text)
{
    if (text == NULL) {
        return NULL;
    }
    char *copy = strdup(text);
    VERIFY(copy != NULL);
    return copy;
}

DudoRet DeclareSchemas(VMHSState *state)
{
    DudoSchemaDeclState decl;
    DudoSchemaStep_Init(&decl, state->db);
    DudoSchemaTable_Declare(&decl, (state->flags & VMHS_FLAG_RESTRICTED) != 0
                                       ? &hostservices::kRestrictedDatabase
                                       : &hostservices::kDatabase);
    if (decl.ret < 0) {
        return decl.ret;
    }
    return strcmp(decl.path, "/") == 0 && decl.depth == 0 ? DUDO_S_OK : DUDO_E_FAIL;
}

DudoRet ArmReleaseQueue(VMHSState *state)
{
    state->releaseFd = SyncWaitQ_Add(&state->releaseQueue);
    if (state->releaseFd < 0) {
        return DUDO_E_FAIL;
    }
    return state->poll->Register(state->poll, DUDO_POLL_READ, VMHSReleasePending, state,
                                 state->releaseFd);
}

void DisarmReleaseQueue(VMHSState *state)
{
    if (state->releaseFd < 0) {
        return;
    }
    state->poll->Unregister(state->poll, DUDO_POLL_READ, VMHSReleasePending, state);
    SyncWaitQ_Remove(&state->releaseQueue, state->releaseFd);
    state->releaseFd = -1;
}

DudoRet InitTables(VMHSState *state)
{
    if (!SyncRecMutex_Init(&state->vmLock, NULL) || !SyncRecMutex_Init(&state->mvmtLock, NULL) ||
        !SyncRecMutex_Init(&state->hotfixLock, NULL)) {
        return DUDO_E_FAIL;
    }
    state->locksReady = TRUE;
    if (!SyncWaitQ_Init(&state->releaseQueue, NULL)) {
        return DUDO_E_FAIL;
    }
    return ArmReleaseQueue(state);
}

DudoRet PublishRemoteCaps(VMHSState *state)
{
    DudoRet ret = Dudo_SetBool(state->ctx, "/appdata/Ombrix/VMHS/singleUser",
                               (state->flags & VMHS_FLAG_SINGLE_USER) != 0);
    char caps[DUDO_PATH_BUF_SIZE];
    if (ret >= 0) {
        ret = Dudo_JoinPath(state->hostRoot, "remoteCaps", caps);
    }
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(state->ctx, caps);
    }
    const char *sharing = ProductState_IsProduct(PRODUCT_TRESTLE | PRODUCT_DROVER)
                              ? "sharedFolders"
                              : "remoteCDROM";
    for (const char *name : {"editSettings", "newVM", "snapshot", sharing, "defaultCDROMRaw",
                             "deleteVM"}) {
        if (ret >= 0) {
            ret = Dudo_SetBool(state->ctx, name, TRUE);
        }
    }
    return ret;
}

// The user's preferences, the host settings and the hints, and the default VM folder.
DudoRet LoadUserFiles(VMHSState *state)
{
    char *message = NULL;
    DudoRet ret = DudoVmCfg_ReadFileKind(state->ctx, "/user/prefState/val", NULL, NULL,
                                         DUDOVMCFG_KIND_PREFS, NULL, &message);
    if (ret >= 0) {
        ret = DudoVmCfg_ReadSettingsFile(state->ctx, state->hostRoot, NULL, NULL, &message);
    }
    if (ret >= 0) {
        ret = DudoVmCfg_ReadFileKind(state->ctx, "/user/prefState/val", NULL, NULL,
                                     DUDOVMCFG_KIND_USER_CONFIG, NULL, &message);
    }
    if (ret >= 0) {
        ret = DudoVmCfg_ReadFileKind(state->ctx, "/user/hintsState/val", NULL, NULL,
                                     DUDOVMCFG_KIND_HINTS, NULL, &message);
    }
    if (ret == DUDO_E_MESSAGE && message != NULL) {
        VMHSSetError(state, "%s", message);
    }
    free(message);
    if (ret < 0 || (state->flags & VMHS_FLAG_SINGLE_USER) != 0) {
        return ret;
    }
    char path[DUDO_PATH_BUF_SIZE];
    ret = Dudo_JoinPath(state->hostRoot, "settingsState/val/defaultVMPath", path);
    char value[DUDO_PATH_BUF_SIZE] = "";
    if (ret >= 0 && (Dudo_Get(state->ctx, path, value, sizeof value) < 0 || value[0] == '\0')) {
        char *vmdir = Preference_GetPathName(NULL, "vmdir");
        ret = vmdir != NULL ? Dudo_Set(state->ctx, path, vmdir) : DUDO_S_OK;
        free(vmdir);
    }
    return ret;
}

DudoRet StartUpSteps(VMHSState *state, VMHSLaunchFn launchFn)
{
    Bool restricted = (state->flags & VMHS_FLAG_RESTRICTED) != 0;
    if (!restricted) {
        char *home = Util_ExpandString("~/Library/Preferences/Ombrix Halvar");
        if (home == NULL || !Util_MakeSureDirExistsAndAccessible(home, 0755)) {
            Warning("Cannot create or access directory \"%s\". It is needed to store user "
                    "preferences and other information.\n",
                    home != NULL ? home : "~/Library/Preferences/Ombrix Halvar");
        }
        free(home);
    }
    state->userRoot = CopyText("/user/");
    state->launchFn = launchFn != NULL ? launchFn : VMHSLaunchVM;
    DudoRet ret = VMHS_PopulateSetup(state);
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(state->ctx, state->hostRoot);
    }
    if (ret >= 0) {
        ret = VMHS_PopulateHostDevices(state);
    }
    if (ret >= 0) {
        ret = VMHS_PopulateHostInfo(state);
    }
    if (ret >= 0 && !restricted) {
        ret = VMHSInitSecPolicy(state);
    }
    if (ret >= 0 && !restricted) {
        ret = LoadUserFiles(state);
    }
    if (ret >= 0) {
        ret = InitTables(state);
    }
    if (ret >= 0) {
        ret = VMHSCmd_Create(state->ctx, state, &state->hostCmds);
    }
    if (ret >= 0) {
        ret = VMHSCb_RegisterCallbacks(state);
    }
    if (ret >= 0 && !restricted) {
        ret = VMHSUtilFileRegisterCallbacks(state);
    }
    if (ret >= 0) {
        ret = PublishRemoteCaps(state);
    }
    if (ret >= 0) {
        ret = Dudo_AllocCmdModule(state->ctx, state->poll, &state->cmdModule);
        ret = ret == DUDO_E_EXISTS ? DUDO_S_OK : ret;
    }
    return ret;
}

void FreeState(VMHSState *state);

}  // namespace

DudoRet VMHSAllocCtx(VMHSState *state, void *data, DudoCtxH *ctx)
{
    DudoRet ret = Dudo_AllocCtxAsUser(state->db, state->principal, ctx);
    if (ret < 0) {
        return ret;
    }
    ret = Dudo_SetCtxParam(*ctx, DUDO_P_CALLBACK_FN, (uintptr_t)Trampoline);
    if (ret >= 0) {
        ret = Dudo_SetCtxParam(*ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)data);
    }
    if (ret >= 0) {
        ret = Dudo_SetCtxParam(*ctx, DUDO_P_NO_CB_FEEDBACK, 1);
    }
    if (ret >= 0) {
        ret = Dudo_PollRegister(*ctx, state->poll);
    }
    if (ret < 0) {
        Dudo_FreeCtx(*ctx);
        *ctx = NULL;
    }
    return ret;
}

DudoRet VMHSStartUp(DudoDbH db, IDudoPoll *poll, VMHSLaunchFn launchFn, const char *principal,
                    uint32 flags, VMHSState **out, char **errorText)
{
    *out = NULL;
    if (errorText != NULL) {
        *errorText = NULL;
    }
    VMHSState *state = new (std::nothrow) VMHSState;
    if (state == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    state->principal = CopyText(principal);
    poll->AddRef(poll);
    state->poll = poll;
    state->flags = flags;
    DudoRet ret = SyncRecMutex_Init(&state->workerLock, NULL) ? DUDO_S_OK : DUDO_E_FAIL;
    state->db = db;
    if (ret >= 0) {
        ret = DeclareSchemas(state);
    }
    if (ret >= 0) {
        ret = VMHSAllocCtx(state, state, &state->ctx);
    }
    if (ret >= 0) {
        ret = StartUpSteps(state, launchFn);
    }
    if (ret < 0) {
        if (ret == DUDO_E_MESSAGE && errorText != NULL) {
            *errorText = CopyText(state->errorText);
        }
        state->exiting = TRUE;
        FreeState(state);
        return ret;
    }
    *out = state;
    return DUDO_S_OK;
}

namespace {

// Single-user, unrestricted hosts hold a managed VM's configuration file locked.
Bool LocksConfigFiles(const VMHSState *state)
{
    return (state->flags & (VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED)) == VMHS_FLAG_SINGLE_USER;
}

DudoRet LockConfigFile(VMHSState *state, const char *path, void **lock)
{
    int err = 0;
    *lock = FileLock_Lock(path, FALSE, 2500, &err);
    if (*lock != NULL) {
        return DUDO_S_OK;
    }
    char *text = NULL;
    DudoRet code = DUDO_E_FAIL;
    VMHSLockErrorMessage(err, path, path, &text, &code);
    if (text != NULL) {
        VMHSSetError(state, "%s", text);
        free(text);
    }
    if (code == DUDO_E_MESSAGE) {
        Log("VMHS_ManageVM failed: %s\n", state->errorText);
    } else {
        Log("VMHS_ManageVM failed: ret = %s\n", Dudo_GetErrorText(code));
    }
    return code;
}

void ReleaseConfigLock(VMHSVM *vm)
{
    if (vm->cfgLock != NULL) {
        FileLock_Unlock(vm->cfgPath, vm->cfgLock);
        vm->cfgLock = NULL;
    }
}

template <typename Record>
void ReleaseRecord(VMHSState *state, Record *rec, Bool unsetRoot)
{
    if (rec->cnxPath != NULL) {
        DudoRet ret = DudoCnx_RemoveConnection(state->db, rec->cnxPath);
        if (ret < 0) {
            Log("Failed to remove connection: %s\n", Dudo_GetErrorText(ret));
        }
        Dudo_Unset(state->ctx, rec->cnxPath);
    }
    if (unsetRoot) {
        Dudo_Unset(state->ctx, rec->root);
    }
}

void FreeEntry(VMHSEntry *entry)
{
    VMHSCmd_Destroy(entry->cmds);
    if (entry->ctx != NULL) {
        Dudo_FreeCtx(entry->ctx);
    }
    free(entry->root);
    free(entry->path);
    free(entry->cnxPath);
    delete entry;
}

void SweepEntries(VMHSState *state, SyncRecMutex *lock, std::map<std::string, VMHSEntry *> &map)
{
    SyncRecMutex_Lock(lock);
    for (auto it = map.begin(); it != map.end();) {
        VMHSEntry *entry = it->second;
        if (!entry->releasePending) {
            ++it;
            continue;
        }
        ReleaseRecord(state, entry, TRUE);
        it = map.erase(it);
        FreeEntry(entry);
    }
    SyncRecMutex_Unlock(lock);
}

void SweepVMs(VMHSState *state)
{
    SyncRecMutex_Lock(&state->vmLock);
    for (auto it = state->vms.begin(); it != state->vms.end();) {
        VMHSVM *vm = it->second;
        if (!vm->releasePending) {
            ++it;
            continue;
        }
        ReleaseRecord(state, vm, vm->unsetRootOnRelease);
        ReleaseConfigLock(vm);
        it = state->vms.erase(it);
        VMHSVMFree(vm);
    }
    SyncRecMutex_Unlock(&state->vmLock);
}

void WaitForWorkers(VMHSState *state)
{
    for (;;) {
        SyncRecMutex_Lock(&state->workerLock);
        int32 running = state->workerCount;
        SyncRecMutex_Unlock(&state->workerLock);
        if (running == 0) {
            return;
        }
        sleep(1);
    }
}

void FreeState(VMHSState *state)
{
    WaitForWorkers(state);
    SyncRecMutex_Destroy(&state->workerLock);
    if (state->cmdModule != NULL) {
        Dudo_FreeCmdModule(state->cmdModule);
    }
    VMHSFreeList(state->vmProcessArgs);
    DisarmReleaseQueue(state);
    VMHSCmd_Destroy(state->hostCmds);
    for (auto &[root, vm] : state->vms) {
        VMHSVMFree(vm);
    }
    for (auto *map : {&state->mvmts, &state->hotfixes}) {
        for (auto &[root, entry] : *map) {
            FreeEntry(entry);
        }
    }
    if (state->ctx != NULL) {
        Dudo_FreeCtx(state->ctx);
    }
    state->poll->Release(state->poll);
    free(state->hostId);
    free(state->hostRoot);
    free(state->userRoot);
    free(state->principal);
    free(state->errorText);
    if (state->locksReady) {
        SyncRecMutex_Destroy(&state->vmLock);
        SyncRecMutex_Destroy(&state->mvmtLock);
        SyncRecMutex_Destroy(&state->hotfixLock);
    }
    if (state->releaseQueue.initialized) {
        SyncWaitQ_Destroy(&state->releaseQueue);
    }
    delete state;
}

// Marks a record of map for release; 1 when root is not in it.
template <typename Record>
DudoRet MarkForRelease(VMHSState *state, SyncRecMutex *lock, std::map<std::string, Record *> &map,
                       const char *root, Bool unsetRoot)
{
    SyncRecMutex_Lock(lock);
    auto it = root != NULL ? map.find(root) : map.end();
    Bool found = it != map.end();
    if (found) {
        it->second->releasePending = TRUE;
        if constexpr (std::is_same_v<Record, VMHSVM>) {
            it->second->unsetRootOnRelease = unsetRoot;
        }
    }
    SyncRecMutex_Unlock(lock);
    if (!found) {
        return DUDO_S_FALSE;
    }
    SyncWaitQ_WakeUp(&state->releaseQueue);
    return DUDO_S_OK;
}

// Takes back a record found in its table: 0 when it waited for release, 1 when it was live.
template <typename Record>
DudoRet Revive(VMHSState *state, Record *rec)
{
    if (!rec->releasePending) {
        return DUDO_S_FALSE;
    }
    rec->releasePending = FALSE;
    if (rec->cnxPath != NULL) {
        DudoRet ret = DudoCnx_RemoveConnection(state->db, rec->cnxPath);
        VERIFY(ret >= 0 || ret == DUDO_S_FALSE);
        free(rec->cnxPath);
        rec->cnxPath = NULL;
    }
    return DUDO_S_OK;
}

}  // namespace

void VMHSReleasePending(void *data)
{
    VMHSState *state = static_cast<VMHSState *>(data);
    DisarmReleaseQueue(state);
    if (!state->exiting) {
        ArmReleaseQueue(state);
    }
    SweepVMs(state);
    SweepEntries(state, &state->mvmtLock, state->mvmts);
    SweepEntries(state, &state->hotfixLock, state->hotfixes);
    if (state->exiting) {
        FreeState(state);
    }
}

DudoRet VMHS_Init(DudoDbH db, IDudoPoll *poll, VMHSLaunchFn launchFn, uint32 flags,
                  VMHSState **state, char **errorText)
{
    return VMHSStartUp(db, poll, launchFn, NULL, flags, state, errorText);
}

void VMHS_Shutdown(VMHSState *state, Bool deferred)
{
    if (state == NULL) {
        return;
    }
    SyncRecMutex_Lock(&state->vmLock);
    for (auto &[root, vm] : state->vms) {
        vm->releasePending = TRUE;
    }
    for (auto *map : {&state->mvmts, &state->hotfixes}) {
        for (auto &[root, entry] : *map) {
            entry->releasePending = TRUE;
        }
    }
    state->exiting = TRUE;
    SyncRecMutex_Unlock(&state->vmLock);
    if (deferred) {
        SyncWaitQ_WakeUp(&state->releaseQueue);
    } else {
        VMHSReleasePending(state);
    }
}

DudoRet VMHS_SetLocale(VMHSState *state, const char *locale)
{
    (void)state;
    Msg_SetLocale(locale, "ombrix");
    return DUDO_S_OK;
}

DudoRet VMHS_GetHostPath(VMHSState *state, char *buf)
{
    if (state == NULL || state->hostRoot == NULL) {
        return DUDO_E_INVALID_POINTER;
    }
    Str_Strcpy(buf, state->hostRoot, DUDO_PATH_BUF_SIZE);
    return DUDO_S_OK;
}

char *VMHS_GetHostId(VMHSState *state)
{
    return state == NULL ? NULL : CopyText(state->hostId);
}

const char *VMHS_GetErrorText(VMHSState *state)
{
    return state->errorText;
}

void VMHSSetError(VMHSState *state, const char *format, ...)
{
    VMHSClearError(state);
    if (format == NULL) {
        return;
    }
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    state->errorText = CopyText(text);
}

void VMHSClearError(VMHSState *state)
{
    free(state->errorText);
    state->errorText = NULL;
}

void VMHS_SetMaxWorkers(VMHSState *state, int32 count)
{
    SyncRecMutex_Lock(&state->workerLock);
    state->maxWorkers = count;
    SyncRecMutex_Unlock(&state->workerLock);
}

char **VMHSCopyList(const char *const *list, size_t *count)
{
    size_t n = 0;
    while (list != NULL && list[n] != NULL) {
        n++;
    }
    *count = n;
    if (n == 0) {
        return NULL;
    }
    char **copy = static_cast<char **>(calloc(n + 1, sizeof *copy));
    VERIFY(copy != NULL);
    for (size_t i = 0; i < n; i++) {
        copy[i] = CopyText(list[i]);
    }
    return copy;
}

void VMHSFreeList(char **list)
{
    for (size_t i = 0; list != NULL && list[i] != NULL; i++) {
        free(list[i]);
    }
    free(list);
}

DudoRet VMHS_SetVMProcessArgs(VMHSState *state, const char *const *args)
{
    VMHSFreeList(state->vmProcessArgs);
    state->vmProcessArgs = NULL;
    size_t count = 0;
    char **copy = VMHSCopyList(args, &count);
    if (count > VMHS_MAX_PROCESS_ARGS) {
        VMHSFreeList(copy);
        return DUDO_E_INVALID_ARG;
    }
    state->vmProcessArgs = copy;
    return DUDO_S_OK;
}

const char *const *VMHS_GetVMProcessArgs(VMHSState *state)
{
    return state->vmProcessArgs;
}

DudoRet VMHS_PopulateSetup(VMHSState *state)
{
    return VmhsHostSetupPopulate(state);
}

DudoRet VMHSGetVMRoot(VMHSState *state, const char *cfgPath, char *buf)
{
    if (state == NULL) {
        return DUDO_S_FALSE;
    }
    if (cfgPath == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    return DudoVmCfg_GetVMRoot(cfgPath, state->hostId, buf);
}

DudoRet VMHS_UnmanageVM(VMHSState *state, const char *root, Bool unsetRoot)
{
    return MarkForRelease(state, &state->vmLock, state->vms, root, unsetRoot);
}

DudoRet VMHS_UnmanageMVMT(VMHSState *state, const char *root)
{
    return MarkForRelease(state, &state->mvmtLock, state->mvmts, root, TRUE);
}

DudoRet VMHS_UnmanageHotFix(VMHSState *state, const char *root)
{
    return MarkForRelease(state, &state->hotfixLock, state->hotfixes, root, TRUE);
}

DudoRet VMHS_ManageVM(VMHSState *state, const char *cfgPath, uint32 manageFlags, int32 launchArg,
                      void *dict, char *vmPath)
{
    VMHSClearError(state);
    if (cfgPath == NULL || cfgPath[0] == '\0') {
        return DUDO_E_INVALID_ARG;
    }
    char *fullPath = File_FullPath(cfgPath);
    if (fullPath == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    char root[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoVmCfg_GetVMRoot(fullPath, state->hostId, root);
    if (ret < 0) {
        free(fullPath);
        return ret;
    }
    if (vmPath != NULL) {
        Str_Strcpy(vmPath, root, DUDO_PATH_BUF_SIZE);
    }
    SyncRecMutex_Lock(&state->vmLock);
    auto found = state->vms.find(root);
    if (found != state->vms.end()) {
        ret = Revive(state, found->second);
        SyncRecMutex_Unlock(&state->vmLock);
        free(fullPath);
        return ret;
    }
    SyncRecMutex_Unlock(&state->vmLock);

    void *cfgLock = NULL;
    if (LocksConfigFiles(state)) {
        ret = LockConfigFile(state, fullPath, &cfgLock);
        if (ret < 0) {
            free(fullPath);
            return ret;
        }
    }
    VMHSVM *vm = NULL;
    ret = VMHSVMCreate(state, root, fullPath, manageFlags, launchArg, &vm);
    if (ret < 0) {
        Log("VMHS_ManageVM failed: ret = %s\n", Dudo_GetErrorText(ret));
        if (cfgLock != NULL) {
            FileLock_Unlock(fullPath, cfgLock);
        }
        free(fullPath);
        return ret;
    }
    free(fullPath);
    vm->cfgLock = cfgLock;
    SyncRecMutex_Lock(&state->vmLock);
    auto [it, inserted] = state->vms.try_emplace(root, vm);
    if (!inserted) {
        ret = Revive(state, it->second);
        SyncRecMutex_Unlock(&state->vmLock);
        ReleaseConfigLock(vm);
        VMHSVMFree(vm);
        return ret;
    }
    ret = VMHSVMLoadConfig(vm, dict, &state->errorText);
    SyncRecMutex_Unlock(&state->vmLock);
    if (ret >= 0 && (manageFlags & VMHS_MANAGE_START) != 0) {
        state->launchFn(state, root, vm->cfgPath, TRUE, launchArg, FALSE, FALSE);
    }
    if (ret < 0) {
        if (ret == DUDO_E_MESSAGE) {
            Log("VMHS_ManageVM failed: %s\n", state->errorText);
        } else {
            Log("VMHS_ManageVM failed: ret = %s\n", Dudo_GetErrorText(ret));
        }
        SyncRecMutex_Lock(&state->vmLock);
        state->vms.erase(root);
        SyncRecMutex_Unlock(&state->vmLock);
        ReleaseConfigLock(vm);
        VMHSVMFree(vm);
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

DudoRet VMHSVMCreate(VMHSState *state, const char *root, const char *cfgPath, uint32 manageFlags,
                     int32 launchArg, VMHSVM **out)
{
    *out = NULL;
    VMHSVM *vm = new (std::nothrow) VMHSVM;
    if (vm == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    vm->owner = state;
    vm->manageFlags = manageFlags;
    vm->launchArg = launchArg;
    vm->cfgPath = CopyText(cfgPath);
    vm->root = CopyText(root);
    vm->ctxUser = CopyText(state->principal);
    DudoRet ret = VMHSAllocCtx(state, vm, &vm->ctx);
    if (ret >= 0) {
        ret = VMHSCmd_Create(vm->ctx, state, &vm->cmds);
    }
    if (ret >= 0) {
        ret = VMHSVMCbRegisterCallbacks(vm, state->flags);
    }
    if (ret < 0) {
        VMHSVMFree(vm);
        return ret;
    }
    *out = vm;
    return DUDO_S_OK;
}

void VMHSVMFree(VMHSVM *vm)
{
    if (vm == NULL) {
        return;
    }
    VMHSCmd_Destroy(vm->cmds);
    if (vm->ctx != NULL) {
        Dudo_FreeCtx(vm->ctx);
    }
    free(vm->ctxUser);
    free(vm->root);
    free(vm->cfgPath);
    free(vm->cnxPath);
    VMHSFreeList(vm->vmArgs);
    VMHSFreeList(vm->vmEnv);
    delete vm;
}

DudoRet VMHS_SetVMArgs(VMHSState *state, const char *cfgPath, const char *const *env,
                       const char *const *argv)
{
    char root[DUDO_PATH_BUF_SIZE];
    DudoRet ret = VMHSGetVMRoot(state, cfgPath, root);
    if (ret != DUDO_S_OK) {
        return ret;
    }
    SyncRecMutex_Lock(&state->vmLock);
    auto it = state->vms.find(root);
    if (it == state->vms.end()) {
        SyncRecMutex_Unlock(&state->vmLock);
        return DUDO_S_FALSE;
    }
    VMHSVM *vm = it->second;
    VMHSFreeList(vm->vmEnv);
    VMHSFreeList(vm->vmArgs);
    vm->vmEnv = NULL;
    vm->vmArgs = NULL;
    size_t count = 0;
    char **args = VMHSCopyList(argv, &count);
    if (count > VMHS_MAX_PROCESS_ARGS) {
        VMHSFreeList(args);
        ret = DUDO_E_INVALID_ARG;
    } else {
        vm->vmArgs = args;
        vm->vmEnv = VMHSCopyList(env, &count);
    }
    SyncRecMutex_Unlock(&state->vmLock);
    return ret;
}

DudoRet VMHSSetBusy(DudoCtxH ctx, const char *vmRoot, const char *cmdPath, Bool busy)
{
    char *cmdId = DudoVmCfgHashToString(cmdPath, NULL);
    if (cmdId == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    char element[DUDO_PATH_BUF_SIZE];
    char leaf[DUDO_PATH_BUF_SIZE];
    char *rel = Str_Asprintf(NULL, "vmhsBusy/#%s", cmdId);
    free(cmdId);
    DudoRet ret = Dudo_JoinPath(vmRoot, rel, element);
    free(rel);
    Bool ownTxn = Dudo_NotInTransaction(ctx) == 1;
    if (ret >= 0 && ownTxn) {
        ret = Dudo_BeginTransaction(ctx);
    }
    if (ret >= 0) {
        if (busy) {
            char node[DUDO_PATH_BUF_SIZE];
            ret = Dudo_GetLeafName(cmdPath, leaf);
            if (ret >= 0) {
                ret = Dudo_JoinPath(element, "cmdName", node);
            }
            if (ret >= 0) {
                ret = Dudo_Set(ctx, node, leaf);
            }
        } else {
            ret = Dudo_Unset(ctx, element);
        }
        if (ownTxn) {
            DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
            ret = ret < 0 ? ret : end;
        }
    }
    if (ret < 0) {
        Log("VMHSSetBusy failed: ret = %s\n", Dudo_GetErrorText(ret));
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

DudoRet VMHSCheckBusy(DudoCtxH ctx, const char *vmRoot)
{
    char busy[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_JoinPath(vmRoot, "vmhsBusy/#", busy);
    int32 count = 0;
    if (ret >= 0) {
        ret = Dudo_GetArrayCount(ctx, busy, &count);
    }
    if (ret < 0) {
        return ret;
    }
    return count > 0 ? DUDO_S_OK : DUDO_S_FALSE;
}

int32 VMHSGetPowerState(DudoCtxH ctx, const char *vmRoot)
{
    static const char *const kStates[] = {"poweredOff", "poweredOn", "suspended",
                                          "fastSuspended"};
    char path[DUDO_PATH_BUF_SIZE];
    char value[32];
    if (Dudo_JoinPath(vmRoot, "rux/execState/val", path) < 0 ||
        Dudo_Get(ctx, path, value, sizeof value) < 0) {
        return 0;
    }
    for (int32 i = 0; i < 4; i++) {
        if (strcmp(value, kStates[i]) == 0) {
            return i;
        }
    }
    return 0;
}

Bool VMHSImpersonateOwner(VMHSState *state, const char *path)
{
    if ((state->flags & VMHS_FLAG_SINGLE_USER) != 0) {
        return TRUE;
    }
    if (!Impersonate_Owner(path, NULL, NULL)) {
        Log("VMHS: Couldnt impersonate for: %s\n", path);
        return FALSE;
    }
    return TRUE;
}

void VMHSUnimpersonate(VMHSState *state)
{
    if ((state->flags & VMHS_FLAG_SINGLE_USER) == 0) {
        Impersonate_Undo();
    }
}

DudoRet VMHSVMSetState(VMHSVM *vm, VMHSVMState vmState)
{
    static const char *const kNames[] = {"offline", "launch", "mount", "online", "unmount"};
    if ((uint32)vmState >= 5) {
        Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__);
    }
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_JoinPath(vm->root, "vmstate", path);
    if (ret >= 0) {
        ret = Dudo_Set(vm->ctx, path, kNames[vmState]);
    }
    if (ret >= 0) {
        vm->vmState = vmState;
    }
    return ret;
}

// Starting a VM process belongs to the launch code, which is not built yet.
DudoRet VMHSLaunchVM(VMHSState *state, const char *root, const char *cfgPath, Bool start,
                     int32 launchArg, Bool pause, Bool keepStdio)
{
    (void)state;
    (void)root;
    (void)cfgPath;
    (void)start;
    (void)launchArg;
    (void)pause;
    (void)keepStdio;
    return DUDO_E_NOT_IMPLEMENTED;
}

DudoRet VMHS_ManageMVMT(VMHSState *state, const char *path, uint32 manageFlags, char *outRoot)
{
    (void)state;
    (void)path;
    (void)manageFlags;
    (void)outRoot;
    return DUDO_E_NOT_IMPLEMENTED;
}

DudoRet VMHS_ManageHotFix(VMHSState *state, const char *path, const char *keyPath,
                          uint32 manageFlags, char *outRoot)
{
    (void)state;
    (void)path;
    (void)keyPath;
    (void)manageFlags;
    (void)outRoot;
    return DUDO_E_NOT_IMPLEMENTED;
}

namespace {

DudoRet ParsePolicyFile(VMHSState *state, DudoCtxH ctx, DudoStdSecPolicy *policy, FILE *file)
{
    DudoRet ret = DudoSecPolicy_AddSubPolicy(policy, "/access/");
    if (ret >= 0) {
        ret = DudoSecPolicy_AddMapping(policy, "/access/", "/", "/");
    }
    if (ret >= 0) {
        ret = Dudo_BeginTransaction(ctx);
    }
    if (ret >= 0) {
        ret = DudoStdSecPolicyFile_ParseSecPolicyFile(ctx, file, "/access/");
        DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
        ret = ret < 0 ? ret : end;
    }
    if (ret >= 0) {
        ret = Dudo_SetSecPolicy(state->db, DudoSecPolicy_Interface(policy));
    }
    if (ret >= 0) {
        ret = DudoSecPolicy_PollRegister(policy, state->poll);
        if (ret < 0) {
            Dudo_SetSecPolicy(state->db, NULL);
        }
    }
    return ret;
}

}  // namespace

DudoRet VMHSInitSecPolicy(VMHSState *state)
{
    DudoCtxH ctx = NULL;
    DudoRet ret = Dudo_AllocCtxAsUser(state->db, state->principal, &ctx);
    char *path = NULL;
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(ctx, state->hostRoot);
    }
    if (ret >= 0 && Dudo_AllocGet(ctx, NULL, "setup/secpolicyPath", &path) < 0) {
        path = NULL;
    }
    if (ret >= 0 && (path == NULL || path[0] == '\0')) {
        ret = DUDO_S_FALSE;
    } else if (ret >= 0) {
        // The file is opened before anything is installed, so that a missing one leaves the
        // database as it was.
        Log("VMHSInitSecPolicy: open and parse security policy '%s'\n", path);
        FILE *file = fopen(path, "r");
        if (file == NULL) {
            Log("VMHSInitSecPolicy: could not open security policy file: %s\n", path);
            ret = DUDO_E_FAIL;
        } else {
            DudoStdSecPolicy *policy = DudoSecPolicy_Create(state->db, state->principal);
            if (policy == NULL) {
                ret = DUDO_E_NO_MEMORY;
            } else {
                IDudoSecPolicy *iface = DudoSecPolicy_Interface(policy);
                iface->AddRef(iface);
                ret = ParsePolicyFile(state, ctx, policy, file);
                iface->Release(iface);
            }
            fclose(file);
        }
    }
    if (ret < 0) {
        Log("VMHSInitSecPolicy failed: ret = %s\n", Dudo_GetErrorText(ret));
    }
    free(path);
    if (ctx != NULL) {
        Dudo_FreeCtx(ctx);
    }
    return ret;
}
