// The host-services state: start-up, the managed VM, template and hot-fix tables, their
// release sweep, and shut-down.
#include "vmhs.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fcntl.h>
#include <strings.h>

#include "cnx.h"
#include "dudoCmdMod.h"
#include "dudoPipe_Streams.h"
#include "ssl.h"
#include "dudoCnx.h"
#include "dudoSchemaTable.h"
#include "hostServicesSchema.h"
#include "stdSecPolicy.h"
#include "dudovmcfg.h"
#include "file.h"
#include "fileLock.h"
#include "hotfix.h"
#include "impersonate.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "crypto.h"
#include "diskLib.h"
#include "log.h"
#include "msg.h"
#include "obfuskey.h"
#include "policyState.h"
#include "preference.h"
#include "productState.h"
#include "str.h"
#include "roamingVM.h"
#include "snapshot.h"
#include "undopoint.h"
#include "util.h"
#include "utilSafeTmp.h"
#include "vm_assert.h"
#include "vmhsHostDev.h"
#include "vmhsInt.h"

namespace {

// Functions registered on a context from VMHSAllocCtx must have exactly this type, or the one
// below for completions: the trampolines cast the untyped pointer back to it, and a call through
// another type is undefined.
typedef void (*StateCbFn)(void *data, DudoUpdateInfo *updates);
typedef void (*CompletionCbFn)(void *data, void *cookie, DudoRet status);

// Context callbacks call the registered function with the context's data.
void Trampoline(void *cbCtx, void *fn, DudoUpdateInfo *updates)
{
    // cbCtx is the data pointer given to VMHSAllocCtx: the state itself for the host context, the
    // VMHSVM or VMHSEntry for a record's context.
    reinterpret_cast<StateCbFn>(fn)(cbCtx, updates);
}

void CompletionTrampoline(void *cbCtx, void *fn, void *cookie, DudoRet status)
{
    reinterpret_cast<CompletionCbFn>(fn)(cbCtx, cookie, status);
}

// Returns a malloc copy that the owner releases with free. NULL stays NULL, so optional texts can
// be copied without a check; running out of memory stops the process.
char *CopyText(const char *text)
{
    if (text == NULL) {
        return NULL;
    }
    char *copy = strdup(text);
    VERIFY(copy != NULL);
    return copy;
}

// Declares the restricted or the full database, depending on the flags. This comes before the
// first context is opened in VMHSStartUp.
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
    // The declaration must end where it began, at "/" with depth 0. Any other position means that
    // a level was left open, and this counts as failure even though the steps reported none.
    return strcmp(decl.path, "/") == 0 && decl.depth == 0 ? DUDO_S_OK : DUDO_E_FAIL;
}

// Adds a waiter to the release queue and lets the poll call VMHSReleasePending when its descriptor
// becomes readable. If the registration fails, releaseFd stays set, so DisarmReleaseQueue still
// removes the waiter.
DudoRet ArmReleaseQueue(VMHSState *state)
{
    state->releaseFd = SyncWaitQ_Add(&state->releaseQueue);
    if (state->releaseFd < 0) {
        return DUDO_E_FAIL;
    }
    return state->poll->Register(state->poll, DUDO_POLL_READ, VMHSReleasePending, state,
                                 state->releaseFd);
}

// Does nothing when no waiter is armed, so VMHSReleasePending and then FreeState may both call it.
// The poll lets go of the descriptor before the queue takes it back.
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
    // Set once the three mutexes exist, because FreeState destroys all three on the strength of
    // this one flag. The queue carries its own initialized flag instead.
    state->locksReady = TRUE;
    if (!SyncWaitQ_Init(&state->releaseQueue, NULL)) {
        return DUDO_E_FAIL;
    }
    return ArmReleaseQueue(state);
}

// Publishes what a remote client may do here. The names in the loop are relative, so the current
// path is moved to the host's remoteCaps node first, and it stays there afterwards.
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
    // One of the two names is published: "sharedFolders" for the two products tested,
    // "remoteCDROM" for the others.
    const char *sharing =
        ProductState_IsProduct(PRODUCT_TRESTLE | PRODUCT_DROVER) ? "sharedFolders" : "remoteCDROM";
    for (const char *name :
         {"editSettings", "newVM", "snapshot", sharing, "defaultCDROMRaw", "deleteVM"}) {
        // Once a write fails, the remaining names are skipped and the first failure is returned.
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
    DudoRet ret = DudoVmCfg_ReadFileKind(state->ctx, "/user/prefState/val", state->klState, NULL,
                                         DUDOVMCFG_KIND_PREFS, NULL, &message);
    if (ret >= 0) {
        ret =
            DudoVmCfg_ReadSettingsFile(state->ctx, state->hostRoot, state->klState, NULL, &message);
    }
    if (ret >= 0) {
        // Reads into the same /user/prefState/val subtree as the preferences above, so the order
        // of these two reads must be kept.
        ret = DudoVmCfg_ReadFileKind(state->ctx, "/user/prefState/val", state->klState, NULL,
                                     DUDOVMCFG_KIND_USER_CONFIG, NULL, &message);
    }
    if (ret >= 0) {
        ret = DudoVmCfg_ReadFileKind(state->ctx, "/user/hintsState/val", state->klState, NULL,
                                     DUDOVMCFG_KIND_HINTS, NULL, &message);
    }
    // A file that none of the keys opens fails start-up with a text that names it and its key.
    if ((ret == DUDO_E_MESSAGE || ret == DUDO_E_KEY_MISSING) && message != NULL) {
        VMHSSetError(state, "%s", message);
        // A missing key is turned into DUDO_E_MESSAGE as well, since that is the code for which
        // VMHSStartUp hands the text to its caller.
        ret = DUDO_E_MESSAGE;
    }
    free(message);
    // Single-user hosts end here; the default VM folder below is filled in for the others.
    if (ret < 0 || (state->flags & VMHS_FLAG_SINGLE_USER) != 0) {
        return ret;
    }
    char path[DUDO_PATH_BUF_SIZE];
    ret = Dudo_JoinPath(state->hostRoot, "settingsState/val/defaultVMPath", path);
    char value[DUDO_PATH_BUF_SIZE] = "";
    // An existing non-empty path is kept. If it is unset, unreadable or empty, the "vmdir"
    // preference is used, and if there is none the node stays as it is and start-up goes on.
    if (ret >= 0 && (Dudo_Get(state->ctx, path, value, sizeof value) < 0 || value[0] == '\0')) {
        char *vmdir = Preference_GetPathName(NULL, "vmdir");
        ret = vmdir != NULL ? Dudo_Set(state->ctx, path, vmdir) : DUDO_S_OK;
        free(vmdir);
    }
    return ret;
}

// Runs the steps as a chain: the first failure skips the rest, and VMHSStartUp then undoes what
// was done through FreeState. Restricted hosts skip the preferences folder, the security policy,
// the configuration limits, the device watcher, the user files and the file callbacks.
DudoRet StartUpSteps(VMHSState *state, VMHSLaunchFn launchFn)
{
    Bool restricted = (state->flags & VMHS_FLAG_RESTRICTED) != 0;
    if (!restricted) {
        char *home = Util_ExpandString("~/Library/Preferences/Ombrix Halvar");
        // A first run on a new account finds no "~/Library/Preferences" either.
        char *parent = NULL;
        if (home != NULL) {
            File_GetPathName(home, &parent, NULL);
            File_CreateDirectoryHierarchy(parent);
            free(parent);
        }
        if (home == NULL || !Util_MakeSureDirExistsAndAccessible(home, 0755)) {
            // Failing to create the folder is only a warning; start-up continues without it.
            Warning(
                "Cannot create or access directory \"%s\". It is needed to store user "
                "preferences and other information.\n",
                home != NULL ? home : "~/Library/Preferences/Ombrix Halvar");
        }
        free(home);
    }
    state->userRoot = CopyText("/user/");
    // Must not stay NULL: VMHS_ManageVM calls it without a check when a VM is to be started at
    // once.
    state->launchFn = launchFn != NULL ? launchFn : VMHSLaunchVM;
    DudoRet ret = VMHS_PopulateSetup(state);
    if (ret >= 0) {
        Snapshot_Init(FALSE);
        // Tells FreeState that Snapshot_Init has run, so that a start-up that fails before this
        // point does not call Snapshot_Exit. It also covers the disk operations switched on in the
        // next line.
        state->snapshotReady = TRUE;
        VMHSSetToolsVersionDiskOps(TRUE);
        ret = Dudo_SetCurrentPath(state->ctx, state->hostRoot);
    }
    if (ret >= 0) {
        ret = VMHS_PopulateHostDevices(state);
    }
    if (ret >= 0) {
        ret = VMHS_PopulateHostInfo(state);
    }
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(state->ctx, state->hostRoot);
    }
    if (ret >= 0 && !restricted) {
        ret = VMHSInitSecPolicy(state);
    }
    if (ret >= 0 && !restricted) {
        ret = VMHSCfgLimitsPopulate(state->ctx);
    }
    if (ret >= 0 && !restricted) {
        ret = VmhsHostDev_CreateWatcher(state->ctx, state->hostRoot, &state->hostDevWatch);
    }
    if (ret >= 0 && !restricted) {
        ret = LoadUserFiles(state);
    }
    if (ret >= 0) {
        // The locks and the release queue must exist before commands and callbacks are registered,
        // because managing or releasing a VM takes vmLock and wakes the queue.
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
        // A command module that already exists is accepted as success.
        ret = ret == DUDO_E_EXISTS ? DUDO_S_OK : ret;
    }
    return ret;
}

void FreeState(VMHSState *state);

}  // namespace

// Opens a context for the state or for one record. The principal, the poll and the database must
// already be set in state. On failure the context is freed and *ctx is NULL, so the clean-up of
// the owner does not free it a second time.
DudoRet VMHSAllocCtx(VMHSState *state, void *data, DudoCtxH *ctx)
{
    DudoRet ret = Dudo_AllocCtxAsUser(state->db, state->principal, ctx);
    if (ret < 0) {
        return ret;
    }
    ret = Dudo_SetCtxParam(*ctx, DUDO_P_CALLBACK_FN, (uintptr_t)Trampoline);
    if (ret >= 0) {
        ret = Dudo_SetCtxParam(*ctx, DUDO_P_COMPLETION_FN, (uintptr_t)CompletionTrampoline);
    }
    if (ret >= 0) {
        ret = Dudo_SetCtxParam(*ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)data);
    }
    if (ret >= 0) {
        ret = Dudo_SetCtxParam(*ctx, DUDO_P_NO_CB_FEEDBACK, 1);
    }
    if (ret >= 0) {
        // Comes last, so that by the time the poll can deliver a callback the trampolines and the
        // data pointer are in place.
        ret = Dudo_PollRegister(*ctx, state->poll);
    }
    if (ret < 0) {
        Dudo_FreeCtx(*ctx);
        *ctx = NULL;
    }
    return ret;
}

// On success *out owns everything. On failure *out is NULL, and *errorText is set only for
// DUDO_E_MESSAGE, as a copy the caller must free.
DudoRet VMHSStartUp(DudoDbH db, IDudoPoll *poll, VMHSLaunchFn launchFn, const char *principal,
                    uint32 flags, VMHSState **out, char **errorText)
{
    *out = NULL;
    if (errorText != NULL) {
        *errorText = NULL;
    }
    Undopoint_Init(TRUE);
    VMHSState *state = new (std::nothrow) VMHSState;
    if (state == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    state->principal = CopyText(principal);
    // A failure here is undone by hand. FreeState cannot be used yet, because it releases
    // state->poll, which is not set until a few lines below.
    if (!KeyLocator_AllocState(VMHSKeyLocatorCallback, NULL, &state->klState) ||
        KeyLocator_EnableKeyCache(state->klState) != KEYLOC_SUCCESS) {
        if (state->klState != NULL) {
            KeyLocator_FreeState(state->klState);
        }
        free(state->principal);
        delete state;
        return DUDO_E_NO_MEMORY;
    }
    // This reference is given back in FreeState, after the contexts registered with the poll are
    // gone.
    poll->AddRef(poll);
    state->poll = poll;
    state->flags = flags;
    state->db = db;
    DudoRet ret = DeclareSchemas(state);
    if (ret >= 0) {
        ret = VMHSAllocCtx(state, state, &state->ctx);
    }
    if (ret >= 0) {
        ret = StartUpSteps(state, launchFn);
    }
    if (ret < 0) {
        // The text is copied before FreeState, which frees state->errorText along with the state.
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
    // Both bits are masked and compared at once: single-user alone gives TRUE, while single-user
    // with restricted, restricted alone, or neither gives FALSE.
    return (state->flags & (VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED)) == VMHS_FLAG_SINGLE_USER;
}

// For DUDO_E_MESSAGE the code says nothing by itself, so the stored text is logged; for other
// codes the name of the code is.
void LogManageFailure(VMHSState *state, DudoRet ret)
{
    if (ret == DUDO_E_MESSAGE) {
        Log("VMHS_ManageVM failed: %s\n", state->errorText);
    } else {
        Log("VMHS_ManageVM failed: ret = %s\n", Dudo_GetErrorText(ret));
    }
}

// Logs its own failure, so VMHS_ManageVM returns the code without logging it again. The code
// starts as DUDO_E_FAIL and VMHSLockErrorMessage may replace it, together with a text for the
// user.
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
    LogManageFailure(state, code);
    return code;
}

// A failed roaming step of a manage call: its text in errorText, -44 (-7 without memory).
DudoRet ManageRoamingFailure(VMHSState *state, SnapshotError err)
{
    if (SNAPSHOT_ERROR_TYPE(err) == SNAPSHOTERR_MEM) {
        return DUDO_E_NO_MEMORY;
    }
    VMHSSetError(state, "%s", VMHSRoamingErrorText(err).c_str());
    return DUDO_E_MESSAGE;
}

// Needs vm->cfgPath, so it must run before VMHSVMFree, which frees the path but does not unlock.
// Clearing cfgLock makes a second call harmless.
void ReleaseConfigLock(VMHSVM *vm)
{
    if (vm->cfgLock != NULL) {
        FileLock_Unlock(vm->cfgPath, vm->cfgLock);
        vm->cfgLock = NULL;
    }
}

// Takes a record's traces out of the database: first its connection, then the node of that
// connection, then, if wanted, its root. A connection that cannot be removed is logged and does
// not hold up the release. The record itself is freed by the caller.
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

// Frees a template or hot-fix record, also one that is half built. The lock is released while
// entry->path still exists, and the commands go before the context they were created on. For a hot
// fix the folder with the unpacked files is deleted too.
void FreeEntry(VMHSEntry *entry)
{
    if (entry->fileLock != NULL) {
        FileLock_Unlock(entry->path, entry->fileLock);
    }
    KeySafeUserRing_Destroy(entry->keyRing);
    if (entry->workDir != NULL) {
        File_DeleteDirectoryTree(entry->workDir);
        free(entry->workDir);
    }
    VMHSCmd_Destroy(entry->cmds);
    if (entry->ctx != NULL) {
        Dudo_FreeCtx(entry->ctx);
    }
    free(entry->root);
    free(entry->path);
    free(entry->cnxPath);
    delete entry;
}

// Frees the marked records of one table while holding its lock, so that no manage call can find
// and revive a record that is being taken down.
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
        // erase returns the next element, which keeps the loop valid; the record is freed once the
        // table no longer points to it.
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
        // A record whose command still runs on a worker waits for the worker's wake-up.
        if (!vm->releasePending || vm->runningCmds > 0) {
            ++it;
            continue;
        }
        // Unlike the entries above, a VM's root goes only when VMHS_UnmanageVM asked for it.
        ReleaseRecord(state, vm, vm->unsetRootOnRelease);
        ReleaseConfigLock(vm);
        it = state->vms.erase(it);
        VMHSVMFree(vm);
    }
    SyncRecMutex_Unlock(&state->vmLock);
}

// Blocks until no worker is left. The count is tested again after each wake-up, so a stray one
// does not end the wait; workers must change workerCount under workerLock.
void WaitForWorkers(VMHSState *state)
{
    std::unique_lock<std::mutex> hold(state->workerLock);
    state->workersIdle.wait(hold, [state] { return state->workerCount == 0; });
}

// Takes down a state that may be only half started, which is why most steps test a flag or
// pointer. Users go before what they use: workers first, then the poll entry, commands, records,
// the host context and last the locks and the queue. The state is deleted, so nothing may touch it
// afterwards.
void FreeState(VMHSState *state)
{
    WaitForWorkers(state);
    if (state->cmdModule != NULL) {
        Dudo_FreeCmdModule(state->cmdModule);
    }
    VMHSFreeList(state->vmProcessArgs);
    DisarmReleaseQueue(state);
    VMHSCmd_Destroy(state->hostCmds);
    VmhsHostDev_DestroyWatcher(state->hostDevWatch);
    if (state->snapshotReady) {
        VMHSSetToolsVersionDiskOps(FALSE);
        Snapshot_Exit();
    }
    if (state->diskLibReady) {
        DiskLib_Exit();
    }
    // After a shutdown the sweep has already freed the idle VMs. What is left here are VMs it
    // skipped because a command was still running, and WaitForWorkers above has let those workers
    // end.
    for (auto &[root, vm] : state->vms) {
        ReleaseConfigLock(vm);  // a record still managed at shutdown leaves no lock behind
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
    KeyLocator_FreeState(state->klState);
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
    // A NULL root is treated like an unknown one, so it also gives DUDO_S_FALSE.
    auto it = root != NULL ? map.find(root) : map.end();
    Bool found = it != map.end();
    if (found) {
        // Only a mark: the record stays whole until the poll runs VMHSReleasePending, and a manage
        // call for the same file can take it back until then.
        it->second->releasePending = TRUE;
        // Only VMs remember whether their root is to be unset; SweepEntries unsets the root of
        // templates and hot fixes in any case.
        if constexpr (std::is_same_v<Record, VMHSVM>) {
            it->second->unsetRootOnRelease = unsetRoot;
        }
    }
    SyncRecMutex_Unlock(lock);
    if (!found) {
        return DUDO_S_FALSE;
    }
    // Woken after the lock is released, so that the sweep does not start by waiting for this
    // thread.
    SyncWaitQ_WakeUp(&state->releaseQueue);
    return DUDO_S_OK;
}

}  // namespace

// Takes back a record marked for release; the caller holds the lock of its table. DUDO_S_FALSE
// means that it was managed all along. For example, unmanage followed by manage before the poll
// runs gives DUDO_S_OK and the old record lives on with its settings.
template <typename Record>
DudoRet VMHSRevive(VMHSState *state, Record *rec)
{
    if (!rec->releasePending) {
        return DUDO_S_FALSE;
    }
    rec->releasePending = FALSE;
    // The connection of the earlier use is dropped here, since the sweep that would have removed
    // it no longer will. An already missing connection is accepted; another failure stops the
    // process.
    if (rec->cnxPath != NULL) {
        DudoRet ret = DudoCnx_RemoveConnection(state->db, rec->cnxPath);
        VERIFY(ret >= 0 || ret == DUDO_S_FALSE);
        free(rec->cnxPath);
        rec->cnxPath = NULL;
    }
    return DUDO_S_OK;
}

// The template's body is in this file, so the two record types are instantiated here for callers
// elsewhere to link against.
template DudoRet VMHSRevive(VMHSState *state, VMHSVM *rec);
template DudoRet VMHSRevive(VMHSState *state, VMHSEntry *rec);

// Runs from the poll after a wake-up, or directly from VMHS_Shutdown. The waiter is replaced
// before the sweeps, so a record marked while they run causes another call. When the state is
// exiting no new waiter is armed.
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
    // The last act of a shutdown: data points to freed memory after this.
    if (state->exiting) {
        FreeState(state);
    }
}

// Starts without a principal, so the contexts are opened with a NULL user.
DudoRet VMHS_Init(DudoDbH db, IDudoPoll *poll, VMHSLaunchFn launchFn, uint32 flags,
                  VMHSState **state, char **errorText)
{
    return VMHSStartUp(db, poll, launchFn, NULL, flags, state, errorText);
}

// Marks the records and lets VMHSReleasePending do the work. With deferred the state is freed
// later, on the poll, which must therefore keep running; otherwise it is gone when this returns.
// In both cases the caller must not use state again.
void VMHS_Shutdown(VMHSState *state, Bool deferred)
{
    if (state == NULL) {
        return;
    }
    SyncRecMutex_Lock(&state->vmLock);
    for (auto &[root, vm] : state->vms) {
        // Set directly and not through VMHS_UnmanageVM, so unsetRootOnRelease keeps the value it
        // had.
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
    // The locale is set in the message library and not in state, so it holds for the whole
    // process.
    Msg_SetLocale(locale, "ombrix");
    return DUDO_S_OK;
}

// buf must have room for DUDO_PATH_BUF_SIZE bytes, the bound used for the copy.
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
    // The caller frees the copy; NULL means no state or no host id.
    return state == NULL ? NULL : CopyText(state->hostId);
}

// The text belongs to state and lasts until the next VMHSSetError or VMHSClearError. The
// VMHS_Manage calls clear it at their start, so copy it if it is needed longer.
const char *VMHS_GetErrorText(VMHSState *state)
{
    return state->errorText;
}

// Replaces the stored text; a NULL format just clears it. The old text is freed before the new one
// is formatted, so no argument may point to it. Foreign text goes in through "%s", as a percent
// sign in it would otherwise be read as a format. The result is cut at 4095 characters.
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
    // The worker bookkeeping shares this one lock, so the limit is changed under it.
    std::lock_guard<std::mutex> hold(state->workerLock);
    state->maxWorkers = count;
}

// Deep copy of a NULL-terminated list. For {"a", "b", NULL} the count is 2 and three slots are
// allocated; calloc leaves the third one NULL as the end mark. A NULL or empty list gives NULL
// with count 0.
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

// Replaces the arguments added to each VM launch. The old list is freed before the new one is
// read, so args must not be the list that VMHS_GetVMProcessArgs returned. Exactly
// VMHS_MAX_PROCESS_ARGS entries are accepted; one more is refused and leaves no arguments set.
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
    // The list stays owned by state and is freed by the next VMHS_SetVMProcessArgs.
    return state->vmProcessArgs;
}

DudoRet VMHS_PopulateSetup(VMHSState *state)
{
    return VmhsHostSetupPopulate(state);
}

// A NULL state gives DUDO_S_FALSE, which is not negative, so callers must compare with DUDO_S_OK
// before they use buf.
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
    // Returns before the VM is gone: the poll does the release, and not before the VM's running
    // commands have ended.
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

// Finds or creates the record for a configuration file. The slow parts, waiting for the file lock
// and building the record, run without vmLock; the table is therefore checked twice, before and at
// the insertion. Returns DUDO_S_FALSE when the VM was already managed.
DudoRet VMHS_ManageVM(VMHSState *state, const char *cfgPath, uint32 manageFlags, int32 launchArg,
                      void *dict, char *vmPath)
{
    VMHSClearError(state);
    if (cfgPath == NULL || cfgPath[0] == '\0') {
        return DUDO_E_INVALID_ARG;
    }
    // The table is keyed by a root made from the path, so different spellings of one file must be
    // brought to the same full path first.
    char *fullPath = File_FullPath(cfgPath);
    if (fullPath == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    std::string path = fullPath;
    free(fullPath);
    // A roaming VM is managed through its local shadow configuration.
    RoamingVMInfo *roaming = NULL;
    DudoRet ret = DUDO_S_OK;
    if ((state->flags & VMHS_FLAG_RESTRICTED) == 0) {
        SnapshotError err = VMHSRoamingShadowPath(&path, &roaming);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            ret = ManageRoamingFailure(state, err);
            LogManageFailure(state, ret);
            return ret;
        }
    }
    char root[DUDO_PATH_BUF_SIZE];
    ret = DudoVmCfg_GetVMRoot(path.c_str(), state->hostId, root);
    if (ret < 0) {
        Snapshot_FreeRoamingVMInfo(roaming);
        return ret;
    }
    // Filled before the table is looked at, so the caller gets the root also when the VM is
    // already managed or a later step fails.
    if (vmPath != NULL) {
        Str_Strcpy(vmPath, root, DUDO_PATH_BUF_SIZE);
    }
    SyncRecMutex_Lock(&state->vmLock);
    auto found = state->vms.find(root);
    if (found != state->vms.end()) {
        // The existing record still holds its own configuration lock, so none is taken here. The
        // flags, launch argument and dictionary of this call are not applied to it.
        ret = VMHSRevive(state, found->second);
        SyncRecMutex_Unlock(&state->vmLock);
        Snapshot_FreeRoamingVMInfo(roaming);
        return ret;
    }
    // From here another thread may manage the same file; try_emplace below notices that.
    SyncRecMutex_Unlock(&state->vmLock);

    void *cfgLock = NULL;
    if (LocksConfigFiles(state)) {
        ret = LockConfigFile(state, path.c_str(), &cfgLock);
        if (ret < 0) {
            Snapshot_FreeRoamingVMInfo(roaming);
            return ret;
        }
    }
    VMHSVM *vm = NULL;
    ret = VMHSVMCreate(state, root, path.c_str(), manageFlags, launchArg, &vm);
    if (ret < 0) {
        LogManageFailure(state, ret);
        // The record does not own the lock until it is handed over below, so it is released by
        // hand here.
        if (cfgLock != NULL) {
            FileLock_Unlock(path.c_str(), cfgLock);
        }
        Snapshot_FreeRoamingVMInfo(roaming);
        return ret;
    }
    // From here the lock belongs to the record, and ReleaseConfigLock must run before VMHSVMFree
    // on each way out.
    vm->cfgLock = cfgLock;
    vm->roaming = roaming;  // freed with the record
    SyncRecMutex_Lock(&state->vmLock);
    auto [it, inserted] = state->vms.try_emplace(root, vm);
    // Another call inserted this root first. Its record is the one that counts, so it is revived
    // if needed and the new one is thrown away without ever having been in the table.
    if (!inserted) {
        ret = VMHSRevive(state, it->second);
        SyncRecMutex_Unlock(&state->vmLock);
        ReleaseConfigLock(vm);
        VMHSVMFree(vm);
        return ret;
    }
    ret = VMHSVMCheckManagedVM(vm, cfgPath);
    if (ret >= 0 && vm->roaming != NULL) {
        // The shadow is brought up to date before VMHSVMLoadConfig, because for a roaming VM the
        // record's configuration path is that shadow.
        SnapshotError err = VMHSRoamingRefreshShadow(state, vm->roaming);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            ret = ManageRoamingFailure(state, err);
        }
    }
    // The configuration is loaded with vmLock held, so lookups from other threads wait and do not
    // see a VM without its settings. The error text was cleared at the start, so the loader can
    // store its own directly.
    ret = ret < 0 ? ret : VMHSVMLoadConfig(vm, dict, &state->errorText);
    SyncRecMutex_Unlock(&state->vmLock);
    if (ret >= 0 && (manageFlags & VMHS_MANAGE_START) != 0) {
        // Called without the lock. Its result is not used: VMHSLaunchVM reports a failed start
        // through VMHSLaunchFailed, and the VM stays managed.
        state->launchFn(state, root, vm->cfgPath, TRUE, launchArg, FALSE, FALSE);
    }
    if (ret < 0) {
        LogManageFailure(state, ret);
        SyncRecMutex_Lock(&state->vmLock);
        // The record leaves the table before it is freed, so that VMHSFindVM cannot return it any
        // more.
        state->vms.erase(root);
        SyncRecMutex_Unlock(&state->vmLock);
        ReleaseConfigLock(vm);
        VMHSVMFree(vm);
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

// Builds a record that is not yet in the table. A failure at any step frees the partial record
// here and leaves *out NULL; the file lock and the roaming data are added by VMHS_ManageVM after
// success.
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
    // The record itself is the callback data of its context, so callbacks on it receive the VMHSVM
    // and not the state.
    DudoRet ret = VMHSAllocCtx(state, vm, &vm->ctx);
    if (ret >= 0) {
        ret = VMHSVMGetKeyLocatorState(vm->ctx, vm->root, &vm->klState);
    }
    if (ret >= 0) {
        ret = VMHSCmd_Create(vm->ctx, state, &vm->cmds);
    }
    if (ret >= 0) {
        // Ties the commands to this record before the callbacks are registered, so that a command
        // triggered by one already knows its VM.
        VMHSCmd_SetVM(vm->cmds, vm);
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

// Frees the memory and handles of a record, also of a half-built one. It does not take it out of
// the table, unset its root or release its configuration lock; the caller does that first. The
// commands go before the context they work on.
void VMHSVMFree(VMHSVM *vm)
{
    if (vm == NULL) {
        return;
    }
    VMHSCmd_Destroy(vm->cmds);
    Policy_DestroyState(vm->policyState);
    if (vm->execInfo != NULL) {
        VMHSExecInfoFree(vm->execInfo);
    }
    // Set when VMHSVMReconnectCnx got a pipe that was not attached afterwards.
    if (vm->reconnectCnx != NULL) {
        vm->reconnectCnx->Release(vm->reconnectCnx);
    }
    if (vm->klState != NULL) {
        KeyLocator_FreeState(vm->klState);
    }
    free(vm->mountReqPath);
    free(vm->pendingPowerReqPath);
    free(vm->pendingSoftOption);
    free(vm->pendingJobPath);
    free(vm->snapshotCmdPath);
    free(vm->snapshotWatchPath);
    Snapshot_FreeRoamingVMInfo(vm->roaming);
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

// Sets the arguments and environment for a managed VM's process. DUDO_S_FALSE means that the VM is
// not managed and nothing was stored.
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
    // The old lists go before the new one is checked, so a list that is too long leaves the VM
    // with neither arguments nor environment. The limit applies to argv and not to env.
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

// Marks the VM busy with a command, or takes the mark away. The element is vmhsBusy/#<hash of the
// command path>, so commands running side by side each have their own mark and ending one leaves
// the others.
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
    // Joins a transaction the caller has open, in which case the caller decides about the commit;
    // otherwise the change gets its own transaction here.
    Bool ownTxn = Dudo_NotInTransaction(ctx) == 1;
    if (ret >= 0 && ownTxn) {
        ret = Dudo_BeginTransaction(ctx);
    }
    if (ret >= 0) {
        if (busy) {
            char node[DUDO_PATH_BUF_SIZE];
            // The stored value is the last part of the command path; clearing the mark needs no
            // value and removes the whole element.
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
            // The first failure is kept; the result of ending the transaction counts only when the
            // change itself worked.
            ret = ret < 0 ? ret : end;
        }
    }
    if (ret < 0) {
        Log("VMHSSetBusy failed: ret = %s\n", Dudo_GetErrorText(ret));
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

// DUDO_S_OK means busy and DUDO_S_FALSE idle. Neither is negative, so a test for ret >= 0 does not
// tell them apart.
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

// Returns the position in kStates, so "suspended" gives 2. A node that cannot be read and an
// unknown word give 0 as well, the same as "poweredOff", so 0 does not prove that the VM is off.
int32 VMHSGetPowerState(DudoCtxH ctx, const char *vmRoot)
{
    static const char *const kStates[] = {"poweredOff", "poweredOn", "suspended", "fastSuspended"};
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

// TRUE means that the caller may go on and must call VMHSUnimpersonate afterwards; after FALSE
// nothing was switched and there is nothing to undo.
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
    // Tests the same flag as VMHSImpersonateOwner, so single-user mode does not undo a switch that
    // was never made.
    if ((state->flags & VMHS_FLAG_SINGLE_USER) == 0) {
        Impersonate_Undo();
    }
}

// Writes the state's name into the tree and only then into the record, so both still agree when
// the write fails. The names must stay in the order of the VMHSVMState values, which index them.
DudoRet VMHSVMSetState(VMHSVM *vm, VMHSVMState vmState)
{
    static const char *const kNames[] = {"offline", "launch", "mount", "online", "unmount"};
    // The cast to unsigned turns a negative value into a large one, so this single test covers
    // both ends.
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

// Reads the configuration again for a VM that is offline or being launched. In the other states
// nothing is read and DUDO_S_OK is returned, so success does not mean that the file was loaded.
DudoRet VMHS_ReloadConfigState(VMHSState *state, const char *cfgPath)
{
    char root[DUDO_PATH_BUF_SIZE];
    char *fullPath = cfgPath != NULL ? File_FullPath(cfgPath) : NULL;
    DudoRet ret =
        fullPath != NULL ? DudoVmCfg_GetVMRoot(fullPath, state->hostId, root) : DUDO_E_INVALID_ARG;
    free(fullPath);
    VMHSVM *vm = ret >= 0 ? VMHSFindVM(state, root) : NULL;
    if (vm == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    if (vm->vmState != VMHS_VM_OFFLINE && vm->vmState != VMHS_VM_LAUNCH) {
        return DUDO_S_OK;
    }
    // A local message is used, so state->errorText is left alone and the text goes to the log
    // only.
    char *message = NULL;
    ret = VMHSVMLoadConfig(vm, NULL, &message);
    if (ret < 0) {
        Log("VMHS: Failed to reload config state for: %s, %s, %s\n", cfgPath,
            Dudo_GetErrorText(ret), message != NULL ? message : "");
    }
    free(message);
    return ret < 0 ? ret : DUDO_S_OK;
}

// The lock covers the lookup and not the use of the result. The pointer is not counted and ends
// with the sweep of the record, so it must not be kept across runs of the poll.
VMHSVM *VMHSFindVM(VMHSState *state, const char *root)
{
    SyncRecMutex_Lock(&state->vmLock);
    auto it = state->vms.find(root);
    VMHSVM *vm = it == state->vms.end() ? NULL : it->second;
    SyncRecMutex_Unlock(&state->vmLock);
    return vm;
}

char *VMHSLocalize(const char *text)
{
    char *copy = Msg_GetStringSafe(text != NULL ? text : "");
    VERIFY(copy != NULL);
    return copy;
}

// Accepted while the VM is offline or launching; once mounting has begun it is refused with
// DUDO_E_BAD_STATE. The function is called once, by the next VMHSVMRunNotify.
DudoRet VMHSVMAddNotify(VMHSVM *vm, VMHSVMNotifyFn fn, void *data)
{
    if (vm->vmState == VMHS_VM_MOUNT || vm->vmState == VMHS_VM_ONLINE ||
        vm->vmState == VMHS_VM_UNMOUNT) {
        return DUDO_E_BAD_STATE;
    }
    vm->notifyList.push_back({fn, data});
    return DUDO_S_OK;
}

void VMHSVMRunNotify(VMHSVM *vm, Bool ok, const char *text)
{
    std::vector<VMHSVMNotify> list;
    // The list is emptied before the first call, so a function may register again without
    // disturbing this loop, and its new entry waits for the next run.
    list.swap(vm->notifyList);
    for (const VMHSVMNotify &entry : list) {
        entry.fn(vm, ok, text, entry.data);
    }
}

// Mounts the VM over a connection that is ready. An unknown root gives DUDO_E_INVALID_ARG, a VM
// that is neither offline nor launching DUDO_E_BAD_STATE. vmLock is held through the mount, so the
// record cannot be swept meanwhile.
DudoRet VMHSVMRunOnEntry(VMHSState *state, const char *root, const char *cnxPath,
                         const std::vector<std::string> &names)
{
    SyncRecMutex_Lock(&state->vmLock);
    auto it = state->vms.find(root);
    DudoRet ret = DUDO_E_INVALID_ARG;
    if (it != state->vms.end()) {
        VMHSVM *vm = it->second;
        ret = vm->vmState == VMHS_VM_OFFLINE || vm->vmState == VMHS_VM_LAUNCH
                  ? VMHSVMMount(vm, cnxPath, names)
                  : DUDO_E_BAD_STATE;
    }
    SyncRecMutex_Unlock(&state->vmLock);
    return ret;
}

// names must end with NULL. An unmanaged VM is told apart from bad arguments by DUDO_E_NO_SCHEMA,
// which is why it is looked up before the mount.
DudoRet VMHS_MountVM(VMHSState *state, const char *vmPath, const char *cnxPath,
                     const char *const *names)
{
    if (state == NULL || vmPath == NULL || cnxPath == NULL || names == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    if (VMHSFindVM(state, vmPath) == NULL) {
        return DUDO_E_NO_SCHEMA;
    }
    std::vector<std::string> list;
    for (const char *const *name = names; *name != NULL; name++) {
        list.push_back(*name);
    }
    return VMHSVMRunOnEntry(state, vmPath, cnxPath, list);
}

// Chooses the executable for a VM. Both results belong to the caller and are set on success only;
// monitorType may still be NULL then, since a VM need not name one.
DudoRet VMHSGetRUX(VMHSState *state, const char *cfgPath, char **monitorType, char **errorText,
                   char **executable)
{
    *monitorType = NULL;
    *executable = NULL;
    if (errorText != NULL) {
        *errorText = NULL;
    }
    char root[DUDO_PATH_BUF_SIZE];
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoVmCfg_GetVMRoot(cfgPath, state->hostId, root);
    ret = ret < 0 ? ret : Dudo_JoinPath(root, "rux/cfgState/val/opt/monitorType", path);
    char *type = NULL;
    // A missing monitor type is no failure; the preference or the release build decides then.
    if (ret >= 0 && Dudo_AllocGet(state->ctx, NULL, path, &type) < 0) {
        type = NULL;
    }
    // An explicit "debug" or "stats" wins. Otherwise the preference can select the debug build,
    // also for a type such as "release"; without it this default stays.
    const char *node = "setup/ruxFilePath/release";
    if (type != NULL && strcmp(type, "debug") == 0) {
        node = "setup/ruxFilePath/debug";
    } else if (type != NULL && strcmp(type, "stats") == 0) {
        node = "setup/ruxFilePath/stats";
    } else if (Preference_GetBool(FALSE, "pref.releaseDebuggingEnabled")) {
        node = "setup/ruxFilePath/debug";
    }
    char *exe = NULL;
    ret = ret < 0 ? ret : Dudo_JoinPath(state->hostRoot, node, path);
    ret = ret < 0 ? ret : Dudo_AllocGet(state->ctx, NULL, path, &exe);
    if (ret >= 0 && (exe == NULL || exe[0] == '\0')) {
        Log("VMHSGetRUX failed: Empty ruxFilePath\n");
        ret = DUDO_E_FAIL;
    }
    if (ret < 0) {
        free(type);
        free(exe);
        return ret;
    }
    *monitorType = type;
    *executable = exe;
    return DUDO_S_OK;
}

namespace {

std::vector<std::string> AttachNames(uint32 manageFlags)
{
    std::vector<std::string> names;
    // "mks" is left out only when VMHS_MANAGE_NO_MKS is set and the bit of value 4 is clear. The
    // other five names are always in the list.
    bool noMks = (manageFlags & VMHS_MANAGE_NO_MKS) != 0 && (manageFlags & 4) == 0;
    for (const char *name : {"mks", "msg", "led", "guest", "status", "mvm"}) {
        if (!(noMks && strcmp(name, "mks") == 0)) {
            names.push_back(name);
        }
    }
    return names;
}

void AppendList(std::vector<std::string> *args, char **list)
{
    for (char **p = list; p != NULL && *p != NULL; p++) {
        args->push_back(*p);
    }
}

// The text a launch failure is reported with.
std::string FailureText(VMHSState *state, DudoRet code)
{
    if (code == DUDO_E_MESSAGE && state->errorText != NULL) {
        return state->errorText;
    }
    return Dudo_GetErrorText(code);
}

}  // namespace

// Connects to the VM through the authentication service and returns a pipe with a reference of the
// caller's own, which VMHSAttachVM gives back. With start FALSE it asks for a VM that already
// runs. On failure *pipe is NULL.
DudoRet VMHSConnectAuthd(VMHSState *state, VMHSVM *vm, const char *cfgPath, Bool start,
                         const char *monitorType, IDudoPipe **pipe)
{
    *pipe = NULL;
    CnxConnection *conn = Cnx_NewConnection();
    CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, cfgPath, "rux-dudo");
    if (conn == NULL || params == NULL) {
        Cnx_FreeConnection(conn);
        CnxUtil_FreeAuthParams(params);
        return DUDO_E_NO_MEMORY;
    }
    std::vector<std::string> args;
    // State-wide arguments come first, then the VM's own, then "-#" with the serialized product
    // state.
    AppendList(&args, state->vmProcessArgs);
    AppendList(&args, vm->vmArgs);
    char *product = ProductState_Serialize(0x6f);
    args.push_back("-#");
    args.push_back(product != NULL ? product : "");
    free(product);
    // These pointers lead into the strings of args, so the array is built after the last
    // push_back; a later one could move the strings.
    std::vector<const char *> argv;
    for (const std::string &arg : args) {
        argv.push_back(arg.c_str());
    }
    argv.push_back(NULL);
    // Naming the VM clears the arguments, so they follow it.
    CnxUtil_SetConnecteeVM(params, cfgPath, "rux-dudo", start,
                           monitorType != NULL && strcmp(monitorType, "debug") == 0, 0);
    CnxUtil_SetVMArgs(params, argv.data());
    DudoRet ret = DUDO_S_OK;
    if (!Cnx_Connect(params, conn)) {
        // The text belongs to the connection, so it is copied into state before the connection is
        // freed below.
        VMHSSetError(state, "%s", Cnx_GetErrorText(conn));
        ret = DUDO_E_MESSAGE;
    }
    bool ssl = ret >= 0 && Cnx_UsesSSL(conn);
    // The descriptor is taken over here because it is used on after Cnx_FreeConnection.
    int fd = ret >= 0 ? Cnx_GetConnectionFd(conn, TRUE) : -1;
    Cnx_FreeConnection(conn);
    CnxUtil_FreeAuthParams(params);
    if (ret < 0) {
        return ret;
    }
    // The flags are read first so that adding O_NONBLOCK keeps the others.
    VERIFY(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0);
    SSLSock sock = SSL_New(fd, TRUE);
    // Until the socket object exists the descriptor is closed by hand; after that SSL_Shutdown
    // ends both, also when the handshake was not needed.
    if (sock == NULL) {
        close(fd);
        return DUDO_E_NO_MEMORY;
    }
    if (ssl && !SSL_Connect(sock)) {
        SSL_Shutdown(sock);
        VMHSSetError(state, "Failed to do SSL handshake");
        return DUDO_E_MESSAGE;
    }
    *pipe = DudoPipe_AllocOnStreams((intptr_t)sock, TRUE);
    if (*pipe == NULL) {
        SSL_Shutdown(sock);
        return DUDO_E_NO_MEMORY;
    }
    (*pipe)->AddRef(*pipe);
    return DUDO_S_OK;
}

// Connects to a VM process that is already running and parks the pipe in the record;
// VMHSVMAttachReconnect uses it or VMHSVMFree releases it. The monitor type only matters if it is
// "debug", so any other word does here.
DudoRet VMHSVMReconnectCnx(VMHSVM *vm)
{
    IDudoPipe *pipe = NULL;
    DudoRet ret = VMHSConnectAuthd(vm->owner, vm, vm->cfgPath, FALSE, "ignored", &pipe);
    if (ret >= 0) {
        vm->reconnectCnx = pipe;
    }
    return ret;
}

DudoRet VMHSVMAttachReconnect(VMHSVM *vm)
{
    IDudoPipe *pipe = vm->reconnectCnx;
    // VMHSAttachVM releases the pipe, so the field is cleared first; otherwise VMHSVMFree would
    // release it again.
    vm->reconnectCnx = NULL;
    VMHSAttachVM(vm->owner, vm, pipe);
    return DUDO_S_OK;
}

// Turns the pipe into a database connection under the VM's user and mounts the VM over it. The
// caller's reference is used up whether it works or not, and a failure has already been reported
// through VMHSLaunchFailed when this returns.
DudoRet VMHSAttachVM(VMHSState *state, VMHSVM *vm, IDudoPipe *pipe)
{
    char cnxPath[DUDO_PATH_BUF_SIZE];
    DudoRet ret =
        Dudo_AddPipeCnxEx(state->db, DUDO_CNX_SUB, pipe, state->poll, vm->ctxUser, cnxPath);
    if (ret >= 0) {
        ret = VMHSVMRunOnEntry(state, vm->root, cnxPath, AttachNames(vm->manageFlags));
    }
    pipe->Release(pipe);
    if (ret < 0) {
        VMHSLaunchFailed(state, vm->root, ret, FailureText(state, ret).c_str());
    }
    return ret;
}

namespace {

// The user text of a launch failure, when the code has one.
std::string LaunchFailureText(DudoRet code, const char *errText)
{
    char *text = NULL;
    if (code == DUDO_E_PEER_LAUNCH_FAILED) {
        text = Msg_Format(
            "@&!*@*@(msg.vmhs.vmCannotStart)The virtual machine could not start. "
            "Make sure %s is installed correctly and you have rights to run the "
            "software and to access all directories it uses, including "
            "directories in which the software is installed, directories "
            "containing the virtual disk and configuration files, and "
            "directories for temporary files.",
            ProductState_GetName());
    } else if (code == DUDO_E_PEER_CONNECT_FAILED) {
        text = Msg_Format(
            "@&!*@*@(msg.vmhs.vmCannotConnect)%s cannot connect to the virtual "
            "machine. Make sure you have rights to run the program and to access "
            "all directories it uses and rights to access all directories for "
            "temporary files.",
            ProductState_GetName());
    } else if (code == DUDO_E_PEER_RESOURCE_LIMIT) {
        text = Msg_Format(
            "@&!*@*@(msg.vmhs.vmRLimit)The virtual machine could not start due to "
            "a host resource limitation.  Check CPU and memory reservations for "
            "the host and all virtual machines running on the host.");
    }
    // A text made for the code goes before errText, so DUDO_E_PEER_CONNECT_FAILED shows its own
    // wording even when errText is given. Other codes show errText, and a NULL errText becomes an
    // empty string.
    std::string result = text != NULL && text[0] != '\0' ? text : errText != NULL ? errText : "";
    free(text);
    return result;
}

}  // namespace

// Ends a power-on that cannot succeed: first the request, then the powerOn command behind it,
// whose busy mark is removed too. pendingPowerReqPath must be set. It is cleared at the end, so a
// second launch failure does not complete the same request again.
void VMHSFailPendingPowerOn(VMHSVM *vm, DudoRet errCode, const std::string &text)
{
    DudoCtxH ctx = vm->ctx;
    VMHS_CompleteNewRequest(ctx, vm->pendingPowerReqPath, errCode, text.c_str());
    char saved[DUDO_PATH_BUF_SIZE];
    char path[DUDO_PATH_BUF_SIZE];
    char cmdPath[DUDO_PATH_BUF_SIZE] = "";
    // The current path is kept and put back at the end, because the calls in between work on the
    // same context.
    Dudo_GetCurrentPath(ctx, saved);
    // The command path comes out of the tree, so it is used only if it names a command of this
    // very VM; otherwise it is emptied and the remembered path below takes its place.
    if (Dudo_JoinPath(vm->pendingPowerReqPath, "param/cmdPath", path) >= 0 &&
        Dudo_Get(ctx, path, cmdPath, sizeof cmdPath) >= 0 && cmdPath[0] != '\0' &&
        !VMHSVMNamesOwnCommand(vm, cmdPath)) {
        cmdPath[0] = '\0';
    }
    // While mounting, the request may already lie below the mount point: the command it was
    // written for is kept with it.
    if (cmdPath[0] == '\0') {
        Str_Strcpy(cmdPath, vm->pendingCmdPath.c_str(), sizeof cmdPath);
    }
    // An empty path, or one that is no array element, has no command to complete; the request
    // alone is answered then.
    if (cmdPath[0] != '\0' && Dudo_IsArrayElementPath(cmdPath)) {
        VMHSSetBusy(ctx, vm->root, cmdPath, FALSE);
        DudoCtxH clone = NULL;
        // The command is completed in a context apart from the VM's. If none can be made the VM's
        // own context is used, so the caller still gets an answer.
        if (Dudo_CloneCtx(ctx, 15, &clone) < 0) {
            Log("%s: Unable to complete command in separate context.  Hoping for the best.\n",
                vm->cfgPath);
            clone = NULL;
        }
        if (Dudo_JoinPath(cmdPath, "op/powerOn", path) >= 0) {
            VMHS_CompleteCmd(clone != NULL ? clone : ctx, path, errCode, text.c_str());
        }
        if (clone != NULL) {
            Dudo_FreeCtx(clone);
        }
    }
    Dudo_SetCurrentPath(ctx, saved);
    free(vm->pendingPowerReqPath);
    vm->pendingPowerReqPath = NULL;
    free(vm->pendingSoftOption);
    vm->pendingSoftOption = NULL;
}

// The common end of a launch that failed. Returns DUDO_S_OK also when the VM is no longer managed,
// as nobody is left to be told.
DudoRet VMHSLaunchFailed(VMHSState *state, const char *root, DudoRet errCode, const char *errText)
{
    VMHSVM *vm = VMHSFindVM(state, root);
    if (vm == NULL) {
        return DUDO_S_OK;
    }
    if (vm->vmState == VMHS_VM_LAUNCH) {
        VMHSVMSuspendCallbacks(vm, FALSE);
        // Sets the VM offline before the request is answered, so that someone who reacts to the
        // answer by starting it again finds it in a state that allows this.
        if (VMHSVMSetState(vm, VMHS_VM_OFFLINE) < 0) {
            Panic("VMHSLaunchFailed: cannot set the VM offline\n");
        }
    } else if (vm->vmState == VMHS_VM_MOUNT) {
        Log("%s: Launch Error: VM state was mount\n", vm->cfgPath);
    } else if (vm->vmState == VMHS_VM_UNMOUNT) {
        Log("%s: Launch error: VM state was unmount\n", vm->cfgPath);
    }
    std::string text = LaunchFailureText(errCode, errText);
    // A VM that is online or unmounting keeps its pending request. One that was launching counts
    // as offline by now. The held request and the notify functions below are handled in every
    // state.
    if ((vm->vmState == VMHS_VM_OFFLINE || vm->vmState == VMHS_VM_LAUNCH ||
         vm->vmState == VMHS_VM_MOUNT) &&
        vm->pendingPowerReqPath != NULL) {
        VMHSFailPendingPowerOn(vm, errCode, text);
    }
    VMHSVMFailHeldPowerRequest(vm, errCode, text.c_str());
    VMHSVMRunNotify(vm, FALSE, text.c_str());
    return DUDO_S_OK;
}

namespace {

// The managed-VM policy state stays readable at its staging copy while the VM process's own
// mvm subtree hides it.
DudoRet StagePolicyState(VMHSVM *vm)
{
    char local[DUDO_PATH_BUF_SIZE];
    char staged[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_JoinPath(vm->root, "mvm/policyState/val", local);
    // The format adds no slashes, so it relies on vm->root beginning and ending with one: a root
    // "/x/#1/" gives "/appdata/Ombrix/vmhs/x/#1/mvm/policyState/val".
    Str_Snprintf(staged, sizeof staged, "/appdata/Ombrix/vmhs%s%s", vm->root,
                 "mvm/policyState/val");
    // A subtree counts as unset even when values lie below it: look for them.
    if (ret < 0 || Dudo_CountNodes(vm->owner->db, local, FALSE) == 0) {
        return ret;
    }
    DudoCtxH clone = NULL;
    // The copy has its own context and transaction, so it is committed or dropped as a whole and
    // apart from whatever vm->ctx is doing.
    ret = Dudo_CloneCtx(vm->ctx, DUDO_CLONE_CURRENT_PATH, &clone);
    if (ret < 0) {
        return ret;
    }
    ret = Dudo_BeginTransaction(clone);
    if (ret >= 0) {
        ret = Dudo_CopyTree(clone, clone, local, staged);
        DudoRet end = Dudo_EndTransaction(clone, ret >= 0);
        ret = ret < 0 ? ret : end;
    }
    Dudo_FreeCtx(clone);
    return ret;
}

// Host CD-ROM drives the VM takes at power-on are released after the start.
void ReleaseHostCDROMs(VMHSVM *vm)
{
    DudoCtxH ctx = vm->ctx;
    char devs[DUDO_PATH_BUF_SIZE];
    if (Dudo_JoinPath(vm->root, "rux/cfgState/val/dev/", devs) < 0) {
        return;
    }
    for (const std::string &dev : VMHSListElements(ctx, devs)) {
        // Reads a node below the device. A missing or unreadable one gives an empty string, so a
        // device lacking a setting simply fails the comparisons below.
        auto text = [&](const std::string &rel) {
            char node[DUDO_PATH_BUF_SIZE];
            char value[DUDO_PATH_BUF_SIZE] = "";
            if (Dudo_JoinPath(dev.c_str(), rel.c_str(), node) < 0 ||
                Dudo_Get(ctx, node, value, sizeof value) < 0) {
                return std::string();
            }
            return std::string(value);
        };
        // Goes on only with an IDE CD-ROM that is not fixed and is connected at power-on; the
        // media word and the subclass are compared without regard to case.
        if (strcasecmp(text("media").c_str(), "fixed") == 0 ||
            text("media/removable/startConnected") != "1" || text("class") != "ideDev" ||
            strcasecmp(text("class/ideDev/subclass").c_str(), "cdrom") != 0) {
            continue;
        }
        const std::string hostif = "class/ideDev/subclass/cdrom/hostif";
        // A drive backed by an image file uses no host drive.
        if (text(hostif) == "image") {
            continue;
        }
        // Autodetect names no device, so the first host drive is taken. A hostdev that is set as
        // well is still handled below.
        if (text(hostif + "/device/autodetect") == "1") {
            VMHSUnmountFirstHostCDROM();
        }
        std::string hostdev = text(hostif + "/device/hostdev");
        char *bsdName = hostdev.empty() ? NULL : VMHSFindHostCDROM(hostdev.c_str());
        if (bsdName != NULL) {
            VMHSUnmountHostDisk(bsdName);
        }
        free(bsdName);
    }
}

}  // namespace

// Starts the VM's process, or connects to it when start is FALSE or the VM is managed through the
// authentication service. It always returns DUDO_S_OK: a failure reaches the waiting command and
// the notify functions through VMHSLaunchFailed, so callers must not read the result as a started
// VM.
DudoRet VMHSLaunchVM(VMHSState *state, const char *root, const char *cfgPath, Bool start,
                     int32 launchArg, Bool startPaused, Bool keepStdio)
{
    (void)launchArg;
    VMHSVM *vm = VMHSFindVM(state, root);
    if (vm == NULL) {
        return DUDO_S_OK;
    }
    VMHSClearError(state);
    // Must be done before the process connects and mounts its own subtree over the policy state.
    DudoRet ret = StagePolicyState(vm);
    char *monitorType = NULL;
    char *executable = NULL;
    ret = ret < 0 ? ret : VMHSGetRUX(state, cfgPath, &monitorType, NULL, &executable);
    if (ret >= 0 && (!start || (vm->manageFlags & VMHS_MANAGE_VIA_AUTHD) != 0)) {
        IDudoPipe *pipe = NULL;
        ret = VMHSConnectAuthd(state, vm, cfgPath, start, monitorType, &pipe);
        if (ret >= 0) {
            // Its result is not stored in ret, because VMHSAttachVM reports a failure itself and
            // the block at the end would report it a second time.
            VMHSAttachVM(state, vm, pipe);
        }
    } else if (ret >= 0) {
        std::vector<std::string> args;
        // The same order as in VMHSConnectAuthd: the state-wide arguments, then the VM's own, then
        // the switches of this launch.
        AppendList(&args, state->vmProcessArgs);
        AppendList(&args, vm->vmArgs);
        if (startPaused) {
            args.push_back("-P");
        }
        if (keepStdio) {
            args.push_back("-s");
            args.push_back("rux.stdio.keep=TRUE");
        }
        ret = VMHSHostExecRUX(state, vm, executable, args, cfgPath);
        if (ret >= 0) {
            ReleaseHostCDROMs(vm);
        }
    }
    free(monitorType);
    free(executable);
    if (ret < 0) {
        std::string message = FailureText(state, ret);
        VMHSLaunchFailed(state, root, ret, message.c_str());
        Log("VMHSLaunchVM failed: %s\n", message.c_str());
    }
    return DUDO_S_OK;
}

namespace {

const char kMVMTNotFound[] = "@&!*@*@(msg.vmhs.MVMTNotFound)The MVMT file could not be found.\n";

// Builds a template record outside the table. The file lock is handed to it only after the last
// step that can fail: FreeEntry would release it otherwise, and on failure it is still the
// caller's to unlock.
DudoRet CreateMVMT(VMHSState *state, const char *root, const char *path, uint32 manageFlags,
                   void *fileLock, VMHSEntry **out)
{
    VMHSEntry *mvmt = new (std::nothrow) VMHSEntry;
    if (mvmt == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    mvmt->owner = state;
    mvmt->manageFlags = manageFlags;
    mvmt->root = CopyText(root);
    mvmt->path = CopyText(path);
    DudoRet ret = VMHSAllocCtx(state, mvmt, &mvmt->ctx);
    ret = ret < 0 ? ret : VMHSCmd_Create(mvmt->ctx, state, &mvmt->cmds);
    ret = ret < 0 ? ret : VMHSKORUCb_RegisterCallbacks(mvmt);
    if (ret < 0) {
        FreeEntry(mvmt);
        return ret;
    }
    mvmt->fileLock = fileLock;
    *out = mvmt;
    return DUDO_S_OK;
}

void LogMVMTFailure(VMHSState *state, DudoRet ret)
{
    if (ret == DUDO_E_MESSAGE) {
        Log("VMHS_ManageMVMT failed: %s\n", state->errorText);
    } else {
        Log("VMHS_ManageMVMT failed: ret = %s\n", Dudo_GetErrorText(ret));
    }
}

// The canonical template file named by "<path>cfgPath/" and its root.
DudoRet MVMTFileAndRoot(VMHSState *state, const char *path, char **fullPath, char *root)
{
    char cfgPath[DUDO_PATH_BUF_SIZE];
    // path is a tree path, not a file name; the file name is the value found there. With NULL the
    // node is looked up relative to the current path.
    std::string node = std::string(path != NULL ? path : "") + "cfgPath/";
    DudoRet ret = Dudo_Get(state->ctx, node.c_str(), cfgPath, sizeof cfgPath);
    if (ret < 0) {
        return ret;
    }
    if (cfgPath[0] == '\0') {
        return DUDO_E_INVALID_ARG;
    }
    *fullPath = File_FullPath(cfgPath);
    if (*fullPath == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    ret = DudoVmCfg_GetMVMTRoot(*fullPath, state->hostId, root);
    // On failure *fullPath is NULL again, so the caller has nothing to free.
    if (ret < 0) {
        free(*fullPath);
        *fullPath = NULL;
    }
    return ret;
}

}  // namespace

// The same course as VMHS_ManageVM, on the template table: look up or revive, build without the
// lock, insert with a second check, then load.
DudoRet VMHS_ManageMVMT(VMHSState *state, const char *path, uint32 manageFlags, char *outRoot)
{
    VMHSClearError(state);
    char *fullPath = NULL;
    char root[DUDO_PATH_BUF_SIZE];
    DudoRet ret = MVMTFileAndRoot(state, path, &fullPath, root);
    if (ret < 0) {
        LogMVMTFailure(state, ret);
        return ret;
    }
    if (outRoot != NULL) {
        Str_Strcpy(outRoot, root, DUDO_PATH_BUF_SIZE);
    }
    SyncRecMutex_Lock(&state->mvmtLock);
    auto found = state->mvmts.find(root);
    if (found != state->mvmts.end()) {
        ret = VMHSRevive(state, found->second);
        SyncRecMutex_Unlock(&state->mvmtLock);
        free(fullPath);
        return ret;
    }
    SyncRecMutex_Unlock(&state->mvmtLock);
    // A template held elsewhere is managed without its lock.
    void *fileLock = NULL;
    // If the file cannot be locked the pointer stays NULL and no error is raised; the record is
    // then simply freed without an unlock.
    if (LocksConfigFiles(state)) {
        int err = 0;
        fileLock = FileLock_Lock(fullPath, FALSE, 0, &err);
    }
    VMHSEntry *mvmt = NULL;
    ret = CreateMVMT(state, root, fullPath, manageFlags, fileLock, &mvmt);
    if (ret < 0) {
        if (fileLock != NULL) {
            FileLock_Unlock(fullPath, fileLock);
        }
        free(fullPath);
        LogMVMTFailure(state, ret);
        return ret;
    }
    free(fullPath);
    SyncRecMutex_Lock(&state->mvmtLock);
    auto [it, inserted] = state->mvmts.try_emplace(root, mvmt);
    // Another call was faster. FreeEntry also gives back the file lock, which the new record
    // already owns.
    if (!inserted) {
        ret = VMHSRevive(state, it->second);
        SyncRecMutex_Unlock(&state->mvmtLock);
        FreeEntry(mvmt);
        return ret;
    }
    char *message = NULL;
    // Loaded while mvmtLock is held, so others do not find a template without its contents. path
    // is passed on, as the loader may need more than the file name from there.
    ret = VMHSMVMTLoadConfig(mvmt, path, &message);
    // A missing file gets a text that can be shown to the user; other codes without a text are
    // returned as they are.
    if (ret == DUDO_E_FILE_NOT_FOUND) {
        VMHSSetError(state, kMVMTNotFound);
        ret = DUDO_E_MESSAGE;
    } else if (ret == DUDO_E_MESSAGE) {
        VMHSSetError(state, "%s", message != NULL ? message : "");
    }
    free(message);
    if (ret < 0) {
        LogMVMTFailure(state, ret);
        state->mvmts.erase(root);
        FreeEntry(mvmt);
    }
    SyncRecMutex_Unlock(&state->mvmtLock);
    return ret < 0 ? ret : DUDO_S_OK;
}

namespace {

const char kHotfixSeriousError[] =
    "@&!*@*@(msg.vmhs.hotfixSeriousError)A serious error occured when accessing the hot fix "
    "file.\nThe description of the error that occured is: %s\n\nHot fix file:\n%s\n\n";
const char kHotfixInUse[] =
    "@&!*@*@(msg.vmhs.hotfixAlreadyInUse)The hot fix appears to be in use.\n\nHot fix "
    "file:\n%s\n\n";

// A failed lock with an error number is reported as a file error with the system's text; without
// one the file is held by someone else and reported as in use.
DudoRet LockHotFixFile(VMHSState *state, const char *path, void **lock)
{
    int err = 0;
    *lock = FileLock_Lock(path, FALSE, 2500, &err);
    if (*lock != NULL) {
        return DUDO_S_OK;
    }
    if (err != 0) {
        VMHSSetError(state, kHotfixSeriousError, strerror(err), path);
    } else {
        VMHSSetError(state, kHotfixInUse, path);
    }
    return DUDO_E_MESSAGE;
}

// A fresh folder of its own for the unpacked files, named after the hot-fix file's name up to
// its first "." (mkdtemp adds a unique ending), so that two hot fixes never share one.
char *MakeHotFixWorkDir(const char *hotfixPath)
{
    char *tmpDir = Util_GetSafeTmpDir(TRUE);
    if (tmpDir == NULL) {
        return NULL;
    }
    const char *slash = strrchr(hotfixPath, '/');
    // For "/a/b/patch.v1.fix" the name is first "patch.v1.fix" and then "patch", which gives the
    // pattern "<tmp>/patch-XXXXXX". A name without a dot is kept whole.
    std::string name = slash != NULL ? slash + 1 : hotfixPath;
    name = name.substr(0, name.find('.'));
    std::string pattern = std::string(tmpDir) + "/" + name + "-XXXXXX";
    free(tmpDir);
    // mkdtemp writes the unique ending into its argument, so it needs a writable buffer with its
    // own terminating zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) != NULL ? CopyText(buf.data()) : NULL;
}

// Steps that run with the record in the table: key, unpack, tree.
DudoRet LoadHotFix(VMHSEntry *fix, const char *keyPath)
{
    // What was created before a failure, the key ring and the folder, stays in the record, and the
    // caller's FreeEntry removes it. The key is needed for the unpacking only and is freed on each
    // path.
    CryptoKey *key = NULL;
    if (!Obfuskey_LoadKey(keyPath, &key) || !Obfuskey_GetKeyRing(keyPath, &fix->keyRing)) {
        CryptoKey_Free(key);
        return DUDO_E_FAIL;
    }
    fix->workDir = MakeHotFixWorkDir(fix->path);
    if (fix->workDir == NULL) {
        CryptoKey_Free(key);
        return DUDO_E_FAIL;
    }
    std::string metaPath = std::string(fix->workDir) + "/metadata";
    std::string cfgPath = std::string(fix->workDir) + "/config.rux";
    HotfixError unpacked =
        Hotfix_ExtractHotfixFile(fix->path, metaPath.c_str(), cfgPath.c_str(), key);
    CryptoKey_Free(key);
    if (unpacked != HOTFIX_OK) {
        return DUDO_E_FAIL;
    }
    // The three paths and the hotfixState tree are committed together, so readers never see one
    // part without the other. A failure drops them all.
    DudoRet ret = Dudo_BeginTransaction(fix->ctx);
    if (ret < 0) {
        return ret;
    }
    // The names set below are relative to the record's root.
    ret = Dudo_SetCurrentPath(fix->ctx, fix->root);
    ret = ret < 0 ? ret : Dudo_Set(fix->ctx, "hotfixPath", fix->path);
    ret = ret < 0 ? ret : Dudo_Set(fix->ctx, "metaDataPath", metaPath.c_str());
    ret = ret < 0 ? ret : Dudo_Set(fix->ctx, "configPath", cfgPath.c_str());
    ret = ret < 0 ? ret
                  : DudoVmCfgUtil_ReadFile(fix->ctx, "hotfixState/", metaPath.c_str(), NULL, NULL,
                                           TRUE);
    DudoRet end = Dudo_EndTransaction(fix->ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

// Builds a hot-fix record with its context and commands but no contents. As with a template the
// lock is not touched here, so after a failure the caller still has to release it.
DudoRet CreateHotFix(VMHSState *state, const char *root, const char *path, uint32 manageFlags,
                     VMHSEntry **out)
{
    VMHSEntry *fix = new (std::nothrow) VMHSEntry;
    if (fix == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    fix->owner = state;
    fix->manageFlags = manageFlags;
    fix->root = CopyText(root);
    fix->path = CopyText(path);
    DudoRet ret = VMHSAllocCtx(state, fix, &fix->ctx);
    ret = ret < 0 ? ret : VMHSCmd_Create(fix->ctx, state, &fix->cmds);
    if (ret < 0) {
        FreeEntry(fix);
        return ret;
    }
    *out = fix;
    return DUDO_S_OK;
}

void LogHotFixFailure(VMHSState *state, DudoRet ret)
{
    if (ret == DUDO_E_MESSAGE) {
        Log("VMHS_ManageHotFix failed: %s\n", state->errorText);
    } else if (ret == DUDO_E_FAIL && Msg_Present()) {
        Log("VMHS_ManageHotFix failed: %s\n", Msg_GetMessagesAndReset());
    } else {
        Log("VMHS_ManageHotFix failed: ret = %s\n", Dudo_GetErrorText(ret));
    }
}

}  // namespace

// Manages a hot-fix file; keyPath names the file with the key that opens it. Unlike a template, a
// hot fix that cannot be locked is refused. The key is not looked at when the file is already
// managed.
DudoRet VMHS_ManageHotFix(VMHSState *state, const char *path, const char *keyPath,
                          uint32 manageFlags, char *outRoot)
{
    VMHSClearError(state);
    if (path == NULL || path[0] == '\0') {
        return DUDO_E_INVALID_ARG;
    }
    char *fullPath = File_FullPath(path);
    if (fullPath == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    char root[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoVmCfg_GetHotFixRoot(fullPath, state->hostId, root);
    if (ret >= 0 && outRoot != NULL) {
        Str_Strcpy(outRoot, root, DUDO_PATH_BUF_SIZE);
    }
    SyncRecMutex_Lock(&state->hotfixLock);
    // A failed root lookup is treated as not found, so one exit below serves both the failure and
    // the existing record.
    auto found = ret < 0 ? state->hotfixes.end() : state->hotfixes.find(root);
    if (found != state->hotfixes.end()) {
        ret = VMHSRevive(state, found->second);
    }
    SyncRecMutex_Unlock(&state->hotfixLock);
    if (ret < 0 || found != state->hotfixes.end()) {
        free(fullPath);
        return ret;
    }
    void *fileLock = NULL;
    if (LocksConfigFiles(state)) {
        ret = LockHotFixFile(state, fullPath, &fileLock);
    }
    VMHSEntry *fix = NULL;
    // Skipped when the lock was refused, so both failures are logged and cleaned up in one place.
    ret = ret < 0 ? ret : CreateHotFix(state, root, fullPath, manageFlags, &fix);
    if (ret < 0) {
        LogHotFixFailure(state, ret);
        if (fileLock != NULL) {
            FileLock_Unlock(fullPath, fileLock);
        }
    }
    free(fullPath);
    if (ret < 0) {
        return ret;
    }
    // From here FreeEntry releases the lock along with the record.
    fix->fileLock = fileLock;
    SyncRecMutex_Lock(&state->hotfixLock);
    auto [it, inserted] = state->hotfixes.try_emplace(root, fix);
    if (!inserted) {
        ret = VMHSRevive(state, it->second);
        SyncRecMutex_Unlock(&state->hotfixLock);
        FreeEntry(fix);
        return ret;
    }
    // Unpacks and reads with hotfixLock held; other hot-fix calls wait until the record is
    // complete or gone again.
    ret = LoadHotFix(fix, keyPath);
    if (ret < 0) {
        LogHotFixFailure(state, ret);
        state->hotfixes.erase(root);
        FreeEntry(fix);
    }
    SyncRecMutex_Unlock(&state->hotfixLock);
    return ret < 0 ? ret : DUDO_S_OK;
}

namespace {

// Reads the rules into "/access/" and then puts the policy into force. The caller keeps the policy
// alive and closes the file.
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
        // Installed only after the rules are committed, so the database is not run under a policy
        // whose rules are still missing.
        ret = Dudo_SetSecPolicy(state->db, DudoSecPolicy_Interface(policy));
    }
    if (ret >= 0) {
        ret = DudoSecPolicy_PollRegister(policy, state->poll);
        if (ret < 0) {
            // A policy that the poll does not serve is taken out again, so that a failure leaves
            // none installed.
            Dudo_SetSecPolicy(state->db, NULL);
        }
    }
    return ret;
}

}  // namespace

// Installs the security policy named in the host setup, using a context of its own. No configured
// path gives DUDO_S_FALSE and start-up goes on without a policy; a path that cannot be opened or
// parsed is a failure and stops it.
DudoRet VMHSInitSecPolicy(VMHSState *state)
{
    DudoCtxH ctx = NULL;
    DudoRet ret = Dudo_AllocCtxAsUser(state->db, state->principal, &ctx);
    char *path = NULL;
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(ctx, state->hostRoot);
    }
    // An unreadable setting is treated like an unset one.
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
                // This reference keeps the policy alive while the rules are parsed and installed,
                // and is given back on success and on failure alike.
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
