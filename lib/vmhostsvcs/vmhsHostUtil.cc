// The manageVM command: a client asks the host services to manage a VM given by its
// configuration file.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "dudoCnx.h"
#include "dudovmcfg.h"
#include "file.h"
#include "fileLock.h"
#include "keyLocator.h"
#include "koru.h"
#include "vmhsCmd.h"
#include "log.h"
#include "roamingSession.h"
#include "roamingVM.h"
#include "vm_assert.h"
#include "vmhsInt.h"
#include "vmhsVMCb.h"

namespace {

struct ManageInput {
    std::string cfgPath;
    int32 flags = 0;
    char *keyCache = NULL;  // wiped before it is freed
};

void FreeKeyCache(ManageInput *in)
{
    if (in->keyCache != NULL) {
        memset(in->keyCache, 0, strlen(in->keyCache));
        free(in->keyCache);
        in->keyCache = NULL;
    }
}

// The inputs are read by their absolute paths below the op's: relative reads would give the
// command's fresh context the store's memo of relative reads, whose set-up costs more than
// these three reads.
DudoRet ReadInput(DudoCtxH ctx, const char *opPath, ManageInput *in)
{
    char cfgPathNode[DUDO_PATH_BUF_SIZE];
    char flagsNode[DUDO_PATH_BUF_SIZE];
    char keyCacheNode[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_JoinPath(opPath, "in/cfgPath", cfgPathNode);
    ret = ret < 0 ? ret : Dudo_JoinPath(opPath, "in/flags", flagsNode);
    ret = ret < 0 ? ret : Dudo_JoinPath(opPath, "in/exportedKeyCache", keyCacheNode);
    char *cfgPath = NULL;
    ret = ret < 0 ? ret : Dudo_AllocGet(ctx, NULL, cfgPathNode, &cfgPath);
    if (ret >= 0 && cfgPath != NULL) {
        in->cfgPath = cfgPath;
    }
    free(cfgPath);
    if (ret >= 0) {
        ret = Dudo_GetInt(ctx, flagsNode, &in->flags);
    }
    if (ret >= 0) {
        ret = Dudo_AllocGet(ctx, NULL, keyCacheNode, &in->keyCache);
    }
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "out/nextStep", "none");
    }
    return ret;
}

// Takes back the VM's record when there is one (a pending release is dropped); whether there
// is.
Bool ReviveRecord(VMHSState *state, const char *root)
{
    ASSERT(SyncRecMutex_IsHeldByCaller(&state->vmLock));
    auto found = state->vms.find(root);
    if (found == state->vms.end()) {
        return FALSE;
    }
    VMHSRevive(state, found->second);
    return TRUE;
}

uint64 ManageEnds(VMHSState *state)
{
    std::lock_guard<std::mutex> hold(state->manageEndLock);
    return state->manageEnds;
}

// On a worker: TRUE when the VM is managed (its record taken back), else FALSE with the root
// claimed for this manage. A root another manageVM has claimed is waited for until that one
// ends, having made the record or failed.
Bool ReviveOrClaim(VMHSState *state, const char *root)
{
    for (;;) {
        // Counted before the look-up, so that an end between the two is not waited for.
        uint64 ends = ManageEnds(state);
        SyncRecMutex_Lock(&state->vmLock);
        Bool claimedElsewhere = state->managing.count(root) != 0;
        Bool managed = !claimedElsewhere && ReviveRecord(state, root);
        if (!claimedElsewhere && !managed) {
            state->managing.insert(root);
        }
        SyncRecMutex_Unlock(&state->vmLock);
        if (!claimedElsewhere) {
            return managed;
        }
        std::unique_lock<std::mutex> hold(state->manageEndLock);
        state->manageEnded.wait(hold, [&] { return state->manageEnds != ends; });
    }
}

// Ends this manage's claim and wakes the managers that wait for it.
void EndClaim(VMHSState *state, const char *root)
{
    SyncRecMutex_Lock(&state->vmLock);
    state->managing.erase(root);
    SyncRecMutex_Unlock(&state->vmLock);
    {
        std::lock_guard<std::mutex> hold(state->manageEndLock);
        state->manageEnds++;
    }
    state->manageEnded.notify_all();
}

// With the root claimed: whether the record of another caller (not a manageVM) is there now,
// taken back.
Bool ReviveIfManaged(VMHSState *state, const char *root)
{
    SyncRecMutex_Lock(&state->vmLock);
    Bool managed = ReviveRecord(state, root);
    SyncRecMutex_Unlock(&state->vmLock);
    return managed;
}

// A write lock, or a read-only one on a volume that refuses writing.
DudoRet LockConfig(const std::string &path, const std::string &cfgPath, void **lock,
                   std::string *text)
{
    int err = 0;
    *lock = FileLock_Lock(path.c_str(), FALSE, 2500, &err);
    if (*lock == NULL && (err == EROFS || err == EACCES)) {
        *lock = FileLock_Lock(path.c_str(), TRUE, 0, &err);
    }
    if (*lock != NULL) {
        return DUDO_S_OK;
    }
    char *message = NULL;
    DudoRet code = DUDO_E_FAIL;
    VMHSLockErrorMessage(err, path.c_str(), cfgPath.c_str(), &message, &code);
    if (message != NULL) {
        char *local = VMHSLocalize(message);
        *text = local != NULL ? local : message;
        free(local);
        free(message);
    }
    return code;
}

DudoRet ImportKeyCache(VMHSVM *vm, const char *cache)
{
    if (cache == NULL || cache[0] == '\0') {
        return DUDO_S_OK;
    }
    KeyLocError err = KeyLocator_ImportKeyCache(vm->klState, cache, strlen(cache));
    if (err != KEYLOC_SUCCESS) {
        Log("%s: Could not import input key cache: %s\n", "VMHSCbUtilManageVM",
            KeyLocError_ToString(err));
        return DUDO_E_FAIL;
    }
    return DUDO_S_OK;
}

struct ManageJob {
    VMHSState *state;
    RoamingVMInfo *roaming = NULL;
    DudoCtxH ctx;
    ManageInput in;
    std::string path;
    char root[DUDO_PATH_BUF_SIZE] = "";
    void *cfgLock = NULL;
    VMHSVM *vm = NULL;
    Bool claimed = FALSE;  // the root is in the state's managing
    Bool inserted = FALSE;
    std::string text;
};

// Inserts the new record unless another caller (not a manageVM: the root is claimed) won the
// race; *done when it did.
DudoRet Insert(ManageJob *job, Bool *done)
{
    VMHSState *state = job->state;
    for (;;) {
        SyncRecMutex_Lock(&state->vmLock);
        auto inserted = state->vms.try_emplace(job->root, job->vm).second;
        if (inserted) {
            // Until the manage ends, a release of the VM must not free the record it still
            // loads.
            job->vm->runningCmds++;
        }
        SyncRecMutex_Unlock(&state->vmLock);
        if (inserted || ReviveIfManaged(state, job->root)) {
            job->inserted = inserted;
            *done = !inserted;
            return DUDO_S_OK;
        }
        // The winner failed and removed its record: try again.
    }
}

DudoRet LoadAndStart(ManageJob *job)
{
    char *text = NULL;
    DudoRet ret = VMHSVMLoadConfig(job->vm, NULL, &text);
    if (text != NULL) {
        job->text = text;
        free(text);
    }
    if (ret >= 0) {
        ret = VMHSVMPublishKeyLocatorCache(job->ctx, job->vm);
    }
    if (ret >= 0 && (job->in.flags & VMHS_MANAGE_START) != 0) {
        job->state->launchFn(job->state, job->vm->root, job->vm->cfgPath, TRUE,
                             job->vm->launchArg, FALSE, FALSE);
    }
    return ret;
}

// Undoes a failed manage: the record leaves the table and the lock is released.
void Discard(ManageJob *job)
{
    if (job->vm != NULL) {
        if (job->inserted) {
            SyncRecMutex_Lock(&job->state->vmLock);
            job->state->vms.erase(job->root);
            SyncRecMutex_Unlock(&job->state->vmLock);
        }
        if (job->vm->cfgLock != NULL) {
            FileLock_Unlock(job->vm->cfgPath, job->vm->cfgLock);
            job->vm->cfgLock = NULL;
        }
        VMHSVMFree(job->vm);
        job->vm = NULL;
    }
    if (job->cfgLock != NULL) {
        FileLock_Unlock(job->path.c_str(), job->cfgLock);
        job->cfgLock = NULL;
    }
}

// The command's result for a failed roaming-cache step, with the library's text.
DudoRet RoamingError(ManageJob *job, SnapshotError err)
{
    if (SNAPSHOT_ERROR_TYPE(err) == SNAPSHOTERR_MEM) {
        return DUDO_E_NO_MEMORY;
    }
    job->text = VMHSRoamingErrorText(err);
    switch (SNAPSHOT_ERROR_TYPE(err)) {
    case SNAPSHOTERR_SESSCONFLICT:
        return DUDO_E_ROAMING_SESSION_CONFLICT;
    case SNAPSHOTERR_SHADOWCORRUPT:
    case SNAPSHOTERR_MASTERCORRUPT:
        return DUDO_E_ROAMING_CORRUPT_CACHE;
    case SNAPSHOTERR_CACHECONFLICT:
        return DUDO_E_ROAMING_CACHE_CONFLICT;
    default:
        return DUDO_E_MESSAGE;
    }
}

// A roaming VM is managed through its local shadow configuration.
DudoRet UseRoamingShadow(ManageJob *job)
{
    SnapshotError err = VMHSRoamingShadowPath(&job->path, &job->roaming);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return RoamingError(job, err);
    }
    return DUDO_S_OK;
}

DudoRet Manage(ManageJob *job)
{
    VMHSState *state = job->state;
    DudoRet ret = UseRoamingShadow(job);
    if (ret < 0) {
        return ret;
    }
    ret = DudoVmCfg_GetVMRoot(job->path.c_str(), state->hostId, job->root);
    ret = ret >= 0 ? Dudo_Set(job->ctx, "out/vmPath", job->root) : ret;
    if (ret < 0 || ReviveOrClaim(state, job->root)) {
        return ret;
    }
    job->claimed = TRUE;
    if (job->roaming != NULL) {
        SnapshotError err = VMHSRoamingRefreshShadow(state, job->roaming);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            return RoamingError(job, err);
        }
    }
    if ((state->flags & VMHS_FLAG_SINGLE_USER) != 0 &&
        (state->flags & VMHS_FLAG_RESTRICTED) == 0) {
        ret = LockConfig(job->path, job->in.cfgPath, &job->cfgLock, &job->text);
        // Another caller that manages VMs here holds the lock for the record it has inserted
        // meanwhile (or its lock files were busy until the wait ran out): that VM is managed
        // now, not in use elsewhere.
        if (ret < 0 && ReviveIfManaged(state, job->root)) {
            return DUDO_S_OK;
        }
        if (ret < 0) {
            return ret;
        }
    }
    ret = VMHSVMCreate(state, job->root, job->path.c_str(), (uint32)job->in.flags, 0, &job->vm);
    if (ret < 0) {
        return ret;
    }
    job->vm->cfgLock = job->cfgLock;
    job->cfgLock = NULL;
    job->vm->roaming = job->roaming;  // the record keeps the session for the roaming commands
    job->roaming = NULL;
    ret = ImportKeyCache(job->vm, job->in.keyCache);
    Bool managedVM = ret >= 0 && KORU_IsManagedVM(job->path.c_str());
    if (managedVM) {
        KORU_SetVMPath(job->path.c_str());
    }
    Bool done = FALSE;
    ret = ret >= 0 ? Insert(job, &done) : ret;
    if (done) {
        Discard(job);  // the record of the winner stays
        return DUDO_S_OK;
    }
    if (ret < 0) {
        return ret;
    }
    if (managedVM) {
        char opPath[DUDO_PATH_BUF_SIZE];
        char *text = NULL;
        Bool nextStep = FALSE;
        ret = Dudo_GetCurrentPath(job->ctx, opPath);
        ret = ret < 0 ? ret : VMHSManagedVMSteps(job->ctx, opPath, job->vm, &nextStep, &text);
        if (text != NULL) {
            char *local = VMHSLocalize(text);
            job->text = local != NULL ? local : text;
            free(local);
        }
        free(text);
        // A step left to the client keeps the record, not loaded, until it is done.
        if (ret < 0 || nextStep) {
            return ret;
        }
    }
    return LoadAndStart(job);
}

}  // namespace

SnapshotError VMHSRoamingShadowPath(std::string *path, RoamingVMInfo **roaming)
{
    *roaming = NULL;
    SnapshotError err = Snapshot_InitRoamingVMCache(path->c_str(), FALSE, roaming);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Snapshot_FreeRoamingVMInfo(*roaming);  // a failed set-up hands out no handle
        *roaming = NULL;
        return err;
    }
    if (*roaming == NULL) {
        return err;
    }
    char *shadow = Snapshot_RoamingVMGetShadowConfigPath(*roaming);
    if (shadow == NULL) {
        Snapshot_FreeRoamingVMInfo(*roaming);
        *roaming = NULL;
        return SnapshotMakeError(SNAPSHOTERR_MEM, 0);
    }
    *path = shadow;
    free(shadow);
    return err;
}

SnapshotError VMHSRoamingRefreshShadow(VMHSState *state, RoamingVMInfo *roaming)
{
    SnapshotError err = Snapshot_UnlockRoamingVM(roaming, state->klState, NULL);
    return SNAPSHOT_IS_SUCCESS(err) ? Snapshot_SessionShadow(roaming, 1, NULL, NULL) : err;
}

std::string VMHSRoamingErrorText(SnapshotError err)
{
    char *text =
        VMHSLocalize(Snapshot_Err2MsgString(SNAPSHOT_ERROR_TYPE(err), SNAPSHOT_ERROR_CODE(err)));
    std::string result = text != NULL ? text : "";
    free(text);
    return result;
}

void VMHSCbUtilManageVM(DudoCtxH ctx, const char *opPath, VMHSState *state)
{
    ManageJob job;
    job.state = state;
    job.ctx = ctx;
    DudoRet ret = ReadInput(ctx, opPath, &job.in);
    if (ret >= 0 && job.in.cfgPath.empty()) {
        ret = DUDO_E_INVALID_ARG;
    }
    if (ret >= 0) {
        char *full = File_FullPath(job.in.cfgPath.c_str());
        ret = full == NULL ? DUDO_E_NO_MEMORY : DUDO_S_OK;
        job.path = full != NULL ? full : "";
        free(full);
    }
    ret = ret >= 0 ? Manage(&job) : ret;
    if (ret >= 0 && job.inserted) {
        VMHSDropVM(state, job.vm);
    }
    FreeKeyCache(&job.in);
    Snapshot_FreeRoamingVMInfo(job.roaming);
    if (ret < 0) {
        Discard(&job);
    }
    // The record is loaded, or gone with a failure, before a waiting manageVM looks again.
    if (job.claimed) {
        EndClaim(state, job.root);
    }
    if (ret < 0) {
        const char *text = job.text.empty() ? Dudo_GetErrorText(ret) : job.text.c_str();
        Log("Cmd %s failed: %s\n", opPath, text);
        VMHSCmd_SetError(ctx, opPath, ret, "%s", text);
        return;
    }
    VMHSCmd_SetDone(ctx, opPath);
}
