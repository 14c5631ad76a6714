// Worker threads that run long commands off the main loop, at most maxWorkers at a time.
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "cfThreads.h"
#include "impersonate.h"
#include "log.h"
#include "vm_assert.h"
#include "vmhsInt.h"

namespace {

const size_t kWorkerStack = 1024 * 1024;

struct WorkerArgs {
    DudoCtxH ctx;
    char *opPath;
    VMHSState *state;
    const VMHSCmdBinding *binding;
    char *user;
    VMHSVM *vm;
};

// Takes a hold on the VM's record for a command; FALSE when the record is being released.
bool HoldVM(VMHSState *state, VMHSVM *vm)
{
    if (vm == NULL) {
        return true;
    }
    SyncRecMutex_Lock(&state->vmLock);
    bool held = !vm->releasePending;
    if (held) {
        vm->runningCmds++;
    }
    SyncRecMutex_Unlock(&state->vmLock);
    return held;
}

void VMHSWorkerThread(WorkerArgs *args)
{
    Bool impersonated = FALSE;
    if (args->user != NULL) {
        impersonated = Impersonate_Do(args->user, NULL);
    }
    if (args->user != NULL && !impersonated) {
        // Never run a command for a user as the host services themselves.
        Log("Cmd %s failed: %s\n", args->opPath, "Unable to impersonate the user");
        VMHSCmd_SetError(args->ctx, args->opPath, DUDO_E_ACCESS_DENIED, "%s",
                         "Unable to impersonate the user");
    } else {
        Dudo_SetCurrentPath(args->ctx, args->opPath);
        VMHSCmdInvoke(args->binding, args->ctx, args->opPath);
    }
    if (impersonated && !Impersonate_Undo()) {
        Panic("Unable to revert from impersonation\n");
    }
    Dudo_FreeCtx(args->ctx);
    free(args->opPath);
    free(args->user);
    VMHSState *state = args->state;
    VMHSDropVM(state, args->vm);
    delete args;
    std::lock_guard<std::mutex> hold(state->workerLock);
    if (--state->workerCount == 0) {
        state->workersIdle.notify_all();
    }
}

// A command cannot be cut short: the thread ends with it, and the process's exit waits for that
// and joins it; nobody else does.
DudoRet StartThread(WorkerArgs *args)
{
    if (CFThreads_StartUnjoined([args] { VMHSWorkerThread(args); }, [] {}, kWorkerStack) == 0) {
        Log("Failed to create a worker thread.\n");
        return DUDO_E_FAIL;
    }
    return DUDO_S_OK;
}

}  // namespace

// Drops the hold; the last one of a record waiting for release wakes the sweep.
void VMHSDropVM(VMHSState *state, VMHSVM *vm)
{
    if (vm == NULL) {
        return;
    }
    SyncRecMutex_Lock(&state->vmLock);
    bool sweep = --vm->runningCmds == 0 && vm->releasePending;
    if (sweep) {
        SyncWaitQ_WakeUp(&state->releaseQueue);
    }
    SyncRecMutex_Unlock(&state->vmLock);
}

DudoRet VMHSWorkerStart(VMHSState *state, const char *opPath, char *user, int32 uid,
                        const VMHSCmdBinding *binding, VMHSVM *vm)
{
    (void)uid;  // access decisions never rest on it
    if (state->exiting) {
        free(user);
        return DUDO_E_BAD_STATE;
    }
    std::lock_guard<std::mutex> hold(state->workerLock);
    DudoCtxH clone = NULL;
    DudoRet ret = Dudo_CloneCtx(state->ctx, DUDO_CLONE_USER, &clone);
    if (ret >= 0 && state->workerCount >= state->maxWorkers) {
        Dudo_FreeCtx(clone);
        ret = DUDO_E_BAD_STATE;
    }
    if (ret >= 0 && !HoldVM(state, vm)) {
        Dudo_FreeCtx(clone);
        ret = DUDO_E_BAD_STATE;
    }
    if (ret >= 0) {
        WorkerArgs *args = new WorkerArgs{clone, strdup(opPath), state, binding, user, vm};
        VERIFY(args->opPath != NULL);
        // Counted before the thread runs so that its decrement never comes first.
        state->workerCount++;
        ret = StartThread(args);
        if (ret < 0) {
            state->workerCount--;
            VMHSDropVM(state, vm);
            Dudo_FreeCtx(clone);
            free(args->opPath);
            delete args;
        } else {
            user = NULL;
        }
    }
    free(user);
    return ret;
}
