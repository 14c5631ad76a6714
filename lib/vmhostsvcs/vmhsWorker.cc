// Worker threads that run long commands off the main loop, at most maxWorkers at a time.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "impersonate.h"
#include "log.h"
#include "vm_assert.h"
#include "vmhsInt.h"

namespace {

const size_t kWorkerStack = 1024 * 1024;

struct WorkerArgs {
    DudoCtxH ctx;
    char *opPath;
    int32 *workerCount;
    SyncRecMutex *workerLock;
    const VMHSCmdBinding *binding;
    char *user;
};

void *VMHSWorkerThread(void *data)
{
    WorkerArgs *args = static_cast<WorkerArgs *>(data);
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
    SyncRecMutex_Lock(args->workerLock);
    (*args->workerCount)--;
    SyncRecMutex_Unlock(args->workerLock);
    delete args;
    return NULL;
}

DudoRet StartThread(WorkerArgs *args)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        Log("Failed to initialize pthread_attr object.\n");
        return DUDO_E_FAIL;
    }
    DudoRet ret = DUDO_S_OK;
    pthread_t thread;
    if (pthread_attr_setstacksize(&attr, kWorkerStack) != 0) {
        Log("Failed to set stack size to %d KB.\n", (int)(kWorkerStack / 1024));
        ret = DUDO_E_FAIL;
    } else if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0 ||
               pthread_create(&thread, &attr, VMHSWorkerThread, args) != 0) {
        Log("Failed to create pthread.\n");
        ret = DUDO_E_FAIL;
    }
    pthread_attr_destroy(&attr);
    return ret;
}

}  // namespace

DudoRet VMHSWorkerStart(VMHSState *state, const char *opPath, char *user, int32 uid,
                        const VMHSCmdBinding *binding)
{
    (void)uid;  // access decisions never rest on it
    if (state->exiting) {
        free(user);
        return DUDO_E_BAD_STATE;
    }
    if (!SyncRecMutex_Lock(&state->workerLock)) {
        free(user);
        return DUDO_E_FAIL;
    }
    DudoCtxH clone = NULL;
    DudoRet ret = Dudo_CloneCtx(state->ctx, DUDO_CLONE_USER, &clone);
    if (ret >= 0 && state->workerCount >= state->maxWorkers) {
        Dudo_FreeCtx(clone);
        ret = DUDO_E_BAD_STATE;
    }
    if (ret >= 0) {
        WorkerArgs *args = new WorkerArgs{clone,   strdup(opPath), &state->workerCount,
                                          &state->workerLock, binding, user};
        VERIFY(args->opPath != NULL);
        // Counted before the thread runs so that its decrement never comes first.
        state->workerCount++;
        ret = StartThread(args);
        if (ret < 0) {
            state->workerCount--;
            Dudo_FreeCtx(clone);
            free(args->opPath);
            delete args;
        } else {
            user = NULL;
        }
    }
    SyncRecMutex_Unlock(&state->workerLock);
    free(user);
    return ret;
}
