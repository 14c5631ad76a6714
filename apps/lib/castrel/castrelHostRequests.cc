#include "castrelHostRequests.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelVMClone.h"
#include "snapshotClone.h"
#include "vmhs.h"

namespace {

// The host record of hostHandle, or NULL when it is no host.
CastrelHandleState *HostRecord(QuibHandle hostHandle, CastrelHost **outHost)
{
    void *state = NULL;
    CastrelHandleState *record =
        CastrelSDKGetHandleState(hostHandle, CASTREL_HANDLE_TYPE_HOST, &state);
    *outHost = (CastrelHost *)state;
    return record != NULL && state != NULL ? record : NULL;
}

// Writes the createVM command into a new element of the host services' command array, in one
// committed transaction of ctx; *opPath gets the absolute path of its "op/createVM/" node.
DudoRet WriteCreateCommand(DudoCtxH ctx, const char *configPath, int32 configVersion,
                           int32 hardwareVersion, std::string *opPath)
{
    char hostPath[DUDO_PATH_BUF_SIZE] = "";
    char element[DUDO_PATH_BUF_SIZE] = "";
    char absolute[DUDO_PATH_BUF_SIZE] = "";
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    if ((ret = VMHS_GetHostPath(Quib_GetGlobalHostServices(), hostPath)) < 0 ||
        (ret = Dudo_SetCurrentPath(ctx, hostPath)) < 0 ||
        (ret = Dudo_NewArrayIndex(ctx, "util/vm/cmd/##", element)) < 0 ||
        (ret = Dudo_GetAbsPath(ctx, element, absolute)) < 0 ||
        (ret = Dudo_SetCurrentPath(ctx, absolute)) < 0 ||
        (ret = Dudo_Set(ctx, "op", "createVM")) < 0) {
        Dudo_EndTransaction(ctx, FALSE);
        return ret;
    }
    *opPath =
        std::string(absolute) + (absolute[strlen(absolute) - 1] == '/' ? "" : "/") + "op/createVM/";
    QUIB_LOG("CastrelCreateNewVm. cfgVersion = %d, hwVersion = %d\n", configVersion,
             hardwareVersion);
    if ((ret = Dudo_SetCurrentPath(ctx, opPath->c_str())) < 0 ||
        (ret = Dudo_SetBool(ctx, "in/createDir", FALSE)) < 0 ||
        (ret = Dudo_Set(ctx, "in/file", configPath)) < 0 ||
        (ret = Dudo_SetInt(ctx, "in/cfgVal/cfgVersion", configVersion)) < 0 ||
        (ret = Dudo_SetInt(ctx, "in/cfgVal/hwVersion", hardwareVersion)) < 0) {
        Dudo_EndTransaction(ctx, FALSE);
        return ret;
    }
    return Dudo_EndTransaction(ctx, TRUE);
}

void ReportCreateProgress(void *clientData, int32 percent)
{
    CastrelCreateVmProgress(clientData, percent);
}

// Starts op with its job; the job is finished at once when op could not be made.
QuibHandle StartHostOp(CastrelAsyncOp *op, QuibHandle job)
{
    if (op == NULL) {
        QuibJob_FinishWithError(job, 0, QUIB_E_OUT_OF_MEMORY);
        return job;
    }
    CastrelAsyncOp_StartAsyncOp(op);
    return job;
}

}  // namespace

QuibError CastrelCreateNewVm(QuibHandle hostHandle, const char *configPath, int32 configVersion,
                             int32 hardwareVersion)
{
    QUIB_LOG("CastrelCreateNewVm. ruxFileName = %s\n", configPath != NULL ? configPath : "(null)");
    CastrelHost *host = NULL;
    CastrelHandleState *record = HostRecord(hostHandle, &host);
    if (record == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleStateLock lock(record);
    if (configPath == NULL || configPath[0] == '\0') {
        QUIB_LOG("%s: No rux file name given to create.\n", "CastrelCreateNewVm");
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    DudoCtxH clone = NULL;
    if (host->dudoContext == NULL ||
        Dudo_CloneCtx(host->dudoContext,
                      DUDO_CLONE_USER | DUDO_CLONE_CALLBACKS | DUDO_CLONE_CURRENT_PATH,
                      &clone) < 0) {
        return QUIB_LOG_ERROR(QUIB_E_DUDO, NULL);
    }
    std::string opPath;
    QuibError result = QUIB_OK;
    if (WriteCreateCommand(clone, configPath, configVersion, hardwareVersion, &opPath) < 0) {
        result = QUIB_LOG_ERROR(QUIB_E_DUDO, NULL);
    } else {
        DudoRet ret = VMHS_CreateVM(clone, opPath.c_str(), ReportCreateProgress,
                                    const_cast<char *>(configPath));
        if (ret < 0) {
            result = Quib_TranslateDUDOError(ret);
            QUIB_LOG(
                "%s: Failed to create the rux config file. DUDO error %d, translated to "
                "Castrel error (%d).\n",
                "CastrelCreateNewVm", (int)ret, (int)result);
            QUIB_LOG_ERROR(result, NULL);
        }
        Dudo_SetCurrentPath(clone, opPath.c_str());
        Dudo_Unset(clone, "../..");
    }
    Dudo_FreeCtx(clone);
    return result;
}

int CastrelCreateVmProgress(void *clientData, int percent)
{
    (void)clientData;
    QUIB_LOG("CreateVm Progress %d %%\n", (int)(percent * 0.9));
    return 0;
}

QuibError QuibVM_CloneObsolete(const char *configPath, KeyLocatorState *klState, int uid,
                               Bool linked, const char *newConfigPath, const char *newDisplayName,
                               Bool (*progressFn)(void *data, int percent), void *progressData,
                               SnapshotError *snapshotError)
{
    QUIB_LOG("QuibVM_CloneObsolete. cfgFilename = %s\n", configPath != NULL ? configPath : "");
    *snapshotError = Snapshot_CloneEx(
        configPath, klState, NULL, uid, linked ? SNAPSHOT_CLONE_LINKED : SNAPSHOT_CLONE_FULL,
        newConfigPath, newDisplayName, NULL, progressFn, progressData);
    if (!SNAPSHOT_IS_SUCCESS(*snapshotError)) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
    }
    return CastrelCloneCastrelVMFiles(configPath, newConfigPath, NULL);
}

QuibHandle Quib_DUDOEndTransaction(QuibHandle hostHandle, DudoCtxH context, Bool commit,
                                   QuibEventProc callback, void *clientData)
{
    QUIB_LOG("Quib_DUDOEndTransaction.\n");
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    CastrelHost *host = NULL;
    CastrelHandleState *record = context != NULL ? HostRecord(hostHandle, &host) : NULL;
    if (record == NULL) {
        QuibJob_FinishWithError(job, 0, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
        QUIB_COMMAND_DUDO_END_TRANSACTION, QuibExecuteDUDOEndTransaction,
        CastrelAsyncOp_GenericCompletion, host, NULL, job);
    if (op != NULL) {
        op->slots[0].buffer = context;
        op->opSpecific[8] = commit ? 1 : 0;
    }
    return StartHostOp(op, job);
}

QuibHandle Quib_DUDOSet(QuibHandle hostHandle, DudoCtxH context, const char *path,
                        const char *value, QuibEventProc callback, void *clientData)
{
    QUIB_LOG("Quib_DUDOSet. path = %s, value = %s\n", path != NULL ? path : "(null)",
             value != NULL ? value : "(null)");
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    // Without a path or value there is nothing to set.
    if (context == NULL || path == NULL || value == NULL) {
        QuibJob_FinishWithError(job, 0, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    if (!Quib_IsValidString(path) || !Quib_IsValidString(value)) {
        QuibJob_FinishWithError(job, 0, QUIB_E_INVALID_UTF8_STRING);
        return job;
    }
    CastrelHost *host = NULL;
    if (HostRecord(hostHandle, &host) == NULL) {
        QuibJob_FinishWithError(job, 0, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_DUDO_SET, QuibExecuteDUDOSet,
                                    CastrelAsyncOp_GenericCompletion, host, NULL, job);
    if (op != NULL) {
        op->slots[0].text = strdup(path);
        op->slots[1].text = strdup(value);
        op->slots[2].buffer = context;
        if (op->slots[0].text == NULL || op->slots[1].text == NULL) {
            CastrelAsyncOp_DeleteAsyncOp(op);
            op = NULL;
        }
    }
    return StartHostOp(op, job);
}

void QuibExecuteDUDOEndTransaction(CastrelAsyncOp *op)
{
    QUIB_LOG("QuibExecuteDUDOEndTransaction.\n");
    DudoRet ret = Dudo_EndTransaction((DudoCtxH)op->slots[0].buffer, op->opSpecific[8] != 0);
    CastrelAsyncOp_FinishAsyncOp(ret < 0 ? Quib_TranslateDUDOError(ret) : QUIB_OK, op);
}

void QuibExecuteDUDOSet(CastrelAsyncOp *op)
{
    QUIB_LOG("QuibExecuteDUDOSet. path = %s, value = %s\n", op->slots[0].text, op->slots[1].text);
    DudoRet ret = Dudo_Set((DudoCtxH)op->slots[2].buffer, op->slots[0].text, op->slots[1].text);
    CastrelAsyncOp_FinishAsyncOp(ret < 0 ? Quib_TranslateDUDOError(ret) : QUIB_OK, op);
}
