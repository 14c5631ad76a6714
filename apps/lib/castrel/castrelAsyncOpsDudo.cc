// The DUDO status of command-type operations: a command's "status" node ends it.
#include <string.h>
#include <strings.h>

#include "castrelAsyncOps.h"
#include "castrelLog.h"
#include "castrelVM.h"
#include "castrelVMUpgrade.h"
#include "dudolib.h"

namespace {

const uint32 kDisableMsgAutoAnswer = 0x200;

QuibError TranslatedOr(const char *message, QuibError fallback)
{
    QuibError error = fallback;
    if (message != NULL && message[0] != '\0' && !Quib_TranslateMsgPostError(message, &error)) {
        error = fallback;
    }
    return error;
}

// The error of a command whose status is "error"; the context is at the command.
QuibError CommandError(CastrelAsyncOp *op, const char *path)
{
    DudoCtxH ctx = op->dudoContext;
    char message[1024] = "";
    int32 code = 0;
    if (strstr(path, "upgradeJob") != NULL) {
        QuibError error = QUIB_E_FAIL;
        if (Dudo_Get(ctx, "status/error/text", message, sizeof message) >= 0) {
            error = TranslatedOr(message, QUIB_E_FAIL);
        }
        QUIB_LOG("CastrelAsyncOpDUDOCheckStatus. upgradeJob errorMsgBuffer = %s\n", message);
        return error;
    }
    if (strstr(path, "guest/cmd") != NULL) {
        Dudo_Get(ctx, "status/error/errMsg", message, sizeof message);
        Dudo_GetInt(ctx, "status/error/errCode", &code);
        QUIB_LOG("CastrelAsyncOpDUDOCheckStatus guest/cmd errorMsgBuffer = %s, errCode %d\n",
                 message, code);
        return QUIB_E_FAIL;
    }
    bool hasMessage = Dudo_Get(ctx, "error/errMsg", message, sizeof message) >= 0;
    bool hasCode = Dudo_GetInt(ctx, "error/errCode", &code) >= 0;
    QUIB_LOG("CastrelAsyncOpDUDOCheckStatus errorMsgBuffer = %s, errCode %d\n", message, code);
    if (!hasCode) {
        return TranslatedOr(hasMessage ? message : NULL, QUIB_E_FAIL);
    }
    if (code == -57 || code == -44) {
        QuibError error = op->vm != NULL ? CastrelVMGetMsgPostError(op->vm) : QUIB_E_FAIL;
        return error == QUIB_E_FAIL && hasMessage ? TranslatedOr(message, QUIB_E_FAIL) : error;
    }
    // A command that reports an error never counts as a success, whatever its code.
    QuibError error = Quib_TranslateDUDOError(code);
    return error != QUIB_OK ? error : QUIB_E_FAIL;
}

}  // namespace

Bool CastrelAsyncOpDUDOCheckStatus(CastrelAsyncOp *op, DudoUpdateInfo *changes, QuibError *outError)
{
    for (DudoUpdateInfo *change = changes; change != NULL; change = change->next) {
        if (change->action != DUDO_ACTION_SET || change->path == NULL) {
            continue;
        }
        char status[256] = "";
        if (Dudo_SetCurrentPath(op->dudoContext, change->path) < 0 ||
            Dudo_SetCurrentPath(op->dudoContext, "..") < 0 ||
            Dudo_Get(op->dudoContext, "status", status, sizeof status) < 0) {
            continue;
        }
        if (strcasecmp(status, "done") == 0) {
            *outError = QUIB_OK;
            return TRUE;
        }
        if (strcmp(status, "canceled") == 0) {
            *outError = QUIB_E_CANCELLED;
            return TRUE;
        }
        if (strcmp(status, "error") == 0) {
            QUIB_LOG("CastrelAsyncOpDUDOCheckStatus status = %s, path %s\n", status, change->path);
            *outError = CommandError(op, change->path);
            return TRUE;
        }
    }
    return FALSE;
}

void CastrelAsyncOp_PerAsyncOpDUDOCallback(void *cbCtx, void *fn, DudoUpdateInfo *updates)
{
    (void)cbCtx;
    CastrelAsyncOp *op = (CastrelAsyncOp *)fn;
    QuibError error = QUIB_OK;
    if (CastrelAsyncOpDUDOCheckStatus(op, updates, &error)) {
        CastrelAsyncOp_FinishAsyncOp(error, op);
    }
}

void CastrelAsyncOp_PerAsyncOpDUDOCallbackForUpgradeVirtualHW(void *cbCtx, void *fn,
                                                              DudoUpdateInfo *updates)
{
    (void)cbCtx;
    CastrelAsyncOp *op = (CastrelAsyncOp *)fn;
    QuibError error = QUIB_OK;
    if (!CastrelAsyncOpDUDOCheckStatus(op, updates, &error)) {
        return;
    }
    if (error != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(error, op);
        return;
    }
    // The question handler changes the progress bits under the same lock.
    CastrelHandleState *record = op->vm != NULL ? op->vm->vmHandleState : NULL;
    if (record != NULL) {
        CastrelLockHandleState(record);
    }
    uint32 progress = CastrelUpgradeProgress(op);
    bool finish = (progress & CASTREL_UPGRADE_MESSAGE_CAME) != 0 ||
                  (op->vm != NULL && (op->vm->openOptions & kDisableMsgAutoAnswer) != 0);
    if (finish) {
        QUIB_LOG("CastrelAsyncOp_PerAsyncOpDUDOCallbackForUpgradeVirtualHW Finish asyncOp\n");
        CastrelAsyncOp_FinishAsyncOp(QUIB_OK, op);
    } else {
        CastrelUpgradeSetProgress(op, progress | CASTREL_UPGRADE_JOB_DONE);
        op->flags |= CASTREL_ASYNCOP_DUDO_DONE_EARLY;
    }
    if (record != NULL) {
        CastrelUnlockHandleState(record);
    }
}
