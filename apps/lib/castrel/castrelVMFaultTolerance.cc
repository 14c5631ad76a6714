// Fault tolerance: the four operations on a VM's secondary (ops 118-121) and the state word.
#include "castrelVMFaultTolerance.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelCallback.h"
#include "castrelLog.h"
#include "castrelPropertyList.h"
#include "castrelProperties.h"
#include "castrelVMOpStart.h"
#include "file.h"
#include "unicode.h"

namespace {

const char kSecondary[] = "rux/ft/cfg/secondary/#secondary0/";
const char kRequestSecondary[] = "in/ft/secondary/#secondary0/";
const int32 kFaultTolerantState = 227;
const int32 kStaleSecondary = 259;
const int32 kEventFaultTolerance = 16;
const uint32 kBodyOffset = sizeof(QuibCommandRequestHeader);
const uint32 kUuidField = CASTREL_FT_UUID_MAX + 1;
const uint32 kPathLengthOffset = kBodyOffset + 4 + kUuidField;
const uint32 kPathOffset = kPathLengthOffset + 4;

std::string Secondary(const char *leaf)
{
    return std::string(kSecondary) + leaf;
}

std::string RequestSecondary(const char *leaf)
{
    return std::string(kRequestSecondary) + leaf;
}

bool IsValidUTF8(const char *text)
{
    return text == NULL || Unicode_IsBufferValid(text, -1, STRING_ENCODING_UTF8);
}

bool Connected(const CastrelVM *vm)
{
    return vm->ruxConnection != NULL && vm->ruxConnection->automationAsyncSocket != NULL;
}

// The request of ops 118-120 as the entry call built it.
struct FTRequest {
    int32 command;
    const char *uuid;
    const char *path;
};

FTRequest RequestOf(const CastrelAsyncOp *op)
{
    FTRequest request;
    memcpy(&request.command, op->ruxMessage + kBodyOffset, sizeof request.command);
    request.uuid = op->ruxMessage + kBodyOffset + 4;
    request.path = op->ruxMessage + kPathOffset;
    return request;
}

QuibError PositionVM(CastrelHandleState *record)
{
    if (record->dudoContext == NULL || record->dudoPath == NULL ||
        Dudo_SetCurrentPath(record->dudoContext, record->dudoPath) < 0) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

// The client's shared request context at its recorded path.
QuibError SharedContext(CastrelHandleState *record, DudoCtxH *outContext)
{
    DudoCtxH ctx = record->writeContext != NULL ? record->writeContext : record->dudoContext;
    const char *path = record->writeContext != NULL ? record->writePath : record->dudoPath;
    if (!CastrelHandleHasFlags(record, RUXI_CLIENT_SHARES_DUDO_CONTEXT) || ctx == NULL) {
        return QUIB_E_NEEDS_WORKING_COPY;
    }
    if (path == NULL || Dudo_SetCurrentPath(ctx, path) < 0) {
        return QUIB_E_DUDO;
    }
    *outContext = ctx;
    return PositionVM(record);
}

// A text node: QUIB_OK with the value (empty when the node holds none), or the read's error.
DudoRet ReadText(DudoCtxH ctx, const std::string &key, std::string *out)
{
    char *value = NULL;
    DudoRet ret = Dudo_AllocGet(ctx, NULL, key.c_str(), &value);
    out->clear();
    if (ret == DUDO_S_OK && value != NULL) {
        *out = value;
    }
    free(value);
    return ret;
}

// The secondary's stored UUID: 16 on a read failure, 6003 when there is none.
QuibError StoredUuid(DudoCtxH ctx, std::string *out)
{
    if (ReadText(ctx, Secondary("uuid"), out) < 0) {
        return QUIB_E_DUDO;
    }
    if (out->empty()) {
        QUIB_LOG("instanceUuid not found in FT config\n");
        return QUIB_E_MISSING_REQUIRED_PROPERTY;
    }
    return QUIB_OK;
}

// The secondary's "valid" entry: 16 on a read failure, 4009 when false.
QuibError RequireValidSecondary(DudoCtxH ctx)
{
    Bool valid = FALSE;
    if (Dudo_GetBool(ctx, Secondary("valid").c_str(), &valid) < 0) {
        return QUIB_E_DUDO;
    }
    return valid ? QUIB_OK : QUIB_E_NO_SUCH_SECONDARY;
}

// Sends the request to a running VM after unlocking, or finishes the op.
void SendOrFinish(CastrelAsyncOp *op, CastrelHandleState *record, QuibError err)
{
    bool send = err == QUIB_OK && Connected(op->vm);
    CastrelUnlockHandleState(record);
    if (send) {
        CastrelAsyncOp_SendMsgToRUX(op);
    } else {
        CastrelAsyncOp_FinishAsyncOp(err, op);
    }
}

CastrelHandleState *LockedRecordOf(CastrelAsyncOp *op)
{
    if (op->vm == NULL || op->vm->vmHandleState == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "No VM\n"), op);
        return NULL;
    }
    CastrelLockHandleState(op->vm->vmHandleState);
    return op->vm->vmHandleState;
}

QuibError RegisterSecondary(CastrelAsyncOp *op, CastrelHandleState *record)
{
    static const char kFn[] = "CastrelFaultToleranceRegisterOp";
    FTRequest request = RequestOf(op);
    if (request.command != QUIB_FT_REGISTER) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "%s: Invalid Command\n", kFn);
    }
    if (request.path[0] == '\0') {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "%s: Zero-length config path\n", kFn);
    }
    DudoCtxH shared = NULL;
    QuibError err = SharedContext(record, &shared);
    if (err != QUIB_OK) {
        return err;
    }
    DudoCtxH vmCtx = record->dudoContext;
    Bool needReplay = FALSE, ftEnabled = FALSE;
    if ((Dudo_GetBool(vmCtx, "rux/cfgState/val/needReplay", &needReplay) < 0 || !needReplay) &&
        (Dudo_GetBool(vmCtx, "rux/cfgState/val/ft/enabled", &ftEnabled) < 0 || !ftEnabled)) {
        QUIB_LOG("No monitor.needReplay or replay.allowFT\n");
        return QUIB_E_NOT_SUPPORTED;
    }
    std::string instanceUuid;
    if (ReadText(vmCtx, "rux/cfgState/val/ovs/uuid", &instanceUuid) < 0) {
        return QUIB_E_DUDO;
    }
    if (instanceUuid.empty()) {
        QUIB_LOG("registerSecondary requires instanceUuid to be set\n");
        return QUIB_E_MISSING_REQUIRED_PROPERTY;
    }
    Bool valid = FALSE;
    if (Dudo_GetBool(vmCtx, Secondary("valid").c_str(), &valid) < 0) {
        return QUIB_E_DUDO;
    }
    if (valid) {
        QUIB_LOG("Secondary already exists\n");
        return QUIB_E_SECONDARY_EXISTS;
    }
    if ((err = CastrelFTCopyConfig(vmCtx, shared)) != QUIB_OK) {
        return err;
    }
    char *fullPath = File_FullPath(op->vm->ruxFileName);
    bool ok = fullPath != NULL && Dudo_Set(shared, "in/val/ft/uuid", request.uuid) >= 0 &&
              Dudo_Set(shared, "in/ft/uuid", request.uuid) >= 0 &&
              Dudo_Set(shared, "in/ft/primary/uuid", instanceUuid.c_str()) >= 0 &&
              Dudo_Set(shared, "in/ft/primary/ruxFilePath", fullPath) >= 0 &&
              Dudo_Set(shared, RequestSecondary("uuid").c_str(), request.uuid) >= 0 &&
              Dudo_Set(shared, RequestSecondary("ruxFilePath").c_str(), request.path) >= 0 &&
              Dudo_SetBool(shared, RequestSecondary("enabled").c_str(), TRUE) >= 0 &&
              Dudo_SetBool(shared, RequestSecondary("valid").c_str(), TRUE) >= 0;
    free(fullPath);
    if (!ok) {
        return QUIB_E_DUDO;
    }
    QuibPropertyList_SetBool(record->propertyCache, kStaleSecondary, FALSE);
    return QUIB_OK;
}

QuibError UnregisterSecondary(CastrelAsyncOp *op, CastrelHandleState *record)
{
    FTRequest request = RequestOf(op);
    if (request.command != QUIB_FT_UNREGISTER) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "Invalid Command\n");
    }
    DudoCtxH shared = NULL;
    QuibError err = SharedContext(record, &shared);
    std::string stored;
    if (err != QUIB_OK || (err = RequireValidSecondary(record->dudoContext)) != QUIB_OK ||
        (err = StoredUuid(record->dudoContext, &stored)) != QUIB_OK) {
        return err;
    }
    if (request.uuid[0] != '\0' && stored != request.uuid) {
        return QUIB_E_INVALID_SECONDARY_UUID;
    }
    if ((err = CastrelFTCopyConfig(record->dudoContext, shared)) != QUIB_OK) {
        return err;
    }
    if (Dudo_SetBool(shared, RequestSecondary("valid").c_str(), FALSE) < 0 ||
        Dudo_SetBool(shared, RequestSecondary("enabled").c_str(), FALSE) < 0 ||
        Dudo_Unset(shared, "in/ft/primary/uuid") < 0 ||
        Dudo_Unset(shared, "in/ft/primary/ruxFilePath") < 0 ||
        Dudo_Set(shared, "in/val/ft/uuid", "") < 0) {
        return QUIB_E_DUDO;
    }
    QuibPropertyList_SetBool(record->propertyCache, kStaleSecondary, TRUE);
    return QUIB_OK;
}

QuibError ControlSecondary(CastrelAsyncOp *op, CastrelHandleState *record)
{
    FTRequest request = RequestOf(op);
    DudoCtxH shared = NULL;
    QuibError err = QUIB_OK;
    bool changesConfig =
        request.command == QUIB_FT_ENABLE_SECONDARY || request.command == QUIB_FT_DISABLE_SECONDARY;
    if (changesConfig) {
        err = SharedContext(record, &shared);
    } else if (request.command == 3 || request.command == 4) {
        err = Connected(op->vm) ? PositionVM(record) : QUIB_LOG_ERROR(QUIB_E_VM_NOT_RUNNING, NULL);
    } else {
        err = QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "Invalid Command\n");
    }
    if (err != QUIB_OK) {
        return err;
    }
    DudoCtxH vmCtx = record->dudoContext;
    std::string path, stored;
    if (ReadText(vmCtx, Secondary("ruxFilePath"), &path) < 0) {
        return QUIB_E_DUDO;
    }
    if (path.empty()) {
        return QUIB_E_NO_SUCH_SECONDARY;
    }
    if ((err = RequireValidSecondary(vmCtx)) != QUIB_OK ||
        (err = StoredUuid(vmCtx, &stored)) != QUIB_OK) {
        return err;
    }
    if (request.command != 4 && stored != request.uuid) {
        QUIB_LOG("Secondary mismatch (%s != %s)\n", stored.c_str(), request.uuid);
        return QUIB_E_INVALID_SECONDARY_UUID;
    }
    if (changesConfig) {
        if ((err = CastrelFTCopyConfig(vmCtx, shared)) != QUIB_OK) {
            return err;
        }
        if (Dudo_SetBool(shared, RequestSecondary("enabled").c_str(),
                         request.command == QUIB_FT_ENABLE_SECONDARY) < 0) {
            return QUIB_E_DUDO;
        }
    }
    return QUIB_OK;
}

typedef QuibError (*FTStep)(CastrelAsyncOp *op, CastrelHandleState *record);

void RunLockedStep(CastrelAsyncOp *op, FTStep step)
{
    CastrelHandleState *record = LockedRecordOf(op);
    if (record != NULL) {
        SendOrFinish(op, record, op->ruxMessage != NULL ? step(op, record) : QUIB_E_INVALID_ARG);
    }
}

// The query's extra words: slot 0 the wanted index, slot 1 the UUID, slot 2 the found and
// enabled flags, slot 3 the found configuration path.
struct QuerySlots {
    static int32 Index(const CastrelAsyncOp *op) { return (int32)op->slots[0].word; }
    static uint8 &Found(CastrelAsyncOp *op) { return op->opSpecific[16]; }
    static uint8 &Enabled(CastrelAsyncOp *op) { return op->opSpecific[17]; }
};

QuibError QuerySecondary(CastrelAsyncOp *op, CastrelHandleState *record)
{
    QuerySlots::Found(op) = 0;
    if (record->dudoContext == NULL || PositionVM(record) != QUIB_OK) {
        return QUIB_E_DUDO;
    }
    DudoCtxH ctx = record->dudoContext;
    std::string path, stored;
    DudoRet ret = ReadText(ctx, Secondary("ruxFilePath"), &path);
    if (ret == DUDO_E_NO_SCHEMA || ret == DUDO_E_INVALID_PATH) {
        return QUIB_E_NO_SUCH_SECONDARY;
    }
    if (ret < 0) {
        return QUIB_E_DUDO;
    }
    if (path.empty()) {
        return QUIB_E_NO_SUCH_SECONDARY;
    }
    QuibError err = RequireValidSecondary(ctx);
    Bool enabled = FALSE;
    if (err != QUIB_OK) {
        return err;
    }
    if (Dudo_GetBool(ctx, Secondary("enabled").c_str(), &enabled) < 0 ||
        ReadText(ctx, Secondary("uuid"), &stored) < 0) {
        return QUIB_E_DUDO;
    }
    if (stored.empty()) {
        return QUIB_E_NO_SUCH_SECONDARY;
    }
    if (op->slots[1].text != NULL) {
        if (stored != op->slots[1].text) {
            return QUIB_E_NO_SUCH_SECONDARY;
        }
    } else if (QuerySlots::Index(op) != 0 || (op->slots[1].text = strdup(stored.c_str())) == NULL) {
        return QuerySlots::Index(op) != 0 ? QUIB_E_NO_SUCH_SECONDARY : QUIB_E_OUT_OF_MEMORY;
    }
    if ((op->slots[3].text = strdup(path.c_str())) == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    QuerySlots::Enabled(op) = enabled ? 1 : 0;
    QuerySlots::Found(op) = 1;
    return QUIB_OK;
}

QuibError CheckedText(const char *text)
{
    return IsValidUTF8(text) ? QUIB_OK : QUIB_E_INVALID_UTF8_STRING;
}

// The request message of ops 118-120, or NULL when it cannot be built.
char *BuildRequest(CastrelAsyncOp *op, int32 command, const char *path, const char *uuid)
{
    uint64 pathLength = path != NULL ? strlen(path) : 0;
    if (pathLength > QUIBMSG_MAX_REQUEST_LENGTH) {
        return NULL;
    }
    CastrelVMRuntimeState *runtime = op->vm->ruxConnection;
    char *message = QuibMsg_CreateRequest((uint32)(kPathOffset + pathLength + 1), op->asyncOpType,
                                          op->cookie, runtime->credentialType, runtime->credential);
    if (message == NULL) {
        return NULL;
    }
    uint32 length32 = (uint32)pathLength;
    memcpy(message + kBodyOffset, &command, sizeof command);
    memcpy(message + kBodyOffset + 4, uuid, strlen(uuid));  // at most 47 bytes, NUL after
    memcpy(message + kPathLengthOffset, &length32, sizeof length32);
    if (pathLength > 0) {
        memcpy(message + kPathOffset, path, pathLength);
    }
    return message;
}

}  // namespace

QuibError CastrelFTCopyConfig(DudoCtxH vmContext, DudoCtxH requestContext)
{
    int32 generation = 0;
    if (Dudo_GetInt(vmContext, "rux/ft/cfg/generation", &generation) < 0 ||
        Dudo_CopyTreeForce(vmContext, requestContext, "rux/ft/cfg", "in/ft") < 0 ||
        Dudo_SetInt(requestContext, "in/ft/generation", generation + 1) < 0) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

QuibHandle QuibVM_FaultToleranceRegister(QuibHandle vmHandle, const char *configPath,
                                         const char *uuid, QuibEventProc callback, void *clientData)
{
    return QuibVM_FaultToleranceCommon(vmHandle, QUIB_FT_REGISTER, configPath, uuid, callback,
                                       clientData);
}

QuibHandle QuibVM_FaultToleranceUnregister(QuibHandle vmHandle, const char *uuid,
                                           QuibEventProc callback, void *clientData)
{
    return QuibVM_FaultToleranceCommon(vmHandle, QUIB_FT_UNREGISTER, NULL, uuid, callback,
                                       clientData);
}

QuibHandle QuibVM_FaultToleranceControl(QuibHandle vmHandle, int32 command, const char *uuid,
                                        QuibEventProc callback, void *clientData)
{
    return QuibVM_FaultToleranceCommon(vmHandle, command, NULL, uuid, callback, clientData);
}

QuibHandle QuibVM_FaultToleranceCommon(QuibHandle vmHandle, int32 command, const char *configPath,
                                       const char *uuid, QuibEventProc callback, void *clientData)
{
    static const char kFn[] = "QuibVM_FaultToleranceCommon";
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, "%s\n", kFn);
        return 0;
    }
    QuibError err =
        CheckedText(configPath) != QUIB_OK ? QUIB_E_INVALID_UTF8_STRING : CheckedText(uuid);
    CastrelHandleState *record = NULL;
    CastrelVM *vm = err == QUIB_OK ? CastrelVMOfHandle(vmHandle, &record) : NULL;
    if (err == QUIB_OK && (record == NULL || vm == NULL || uuid == NULL)) {
        err = QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, record == NULL ? "Invalid handleState\n"
                                                 : vm == NULL   ? "No VM\n"
                                                                : "No UUID\n");
    }
    // The request's UUID field holds 47 characters and its NUL.
    if (err == QUIB_OK && strlen(uuid) > CASTREL_FT_UUID_MAX) {
        err = QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "%s: UUID longer than %d characters\n", kFn,
                             CASTREL_FT_UUID_MAX);
    }
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, err);
        return job;
    }
    CastrelLockHandleState(record);
    int32 opCode = QUIB_COMMAND_FAULT_TOLERANCE_CONTROL;
    CastrelAsyncOpExecuteProc execute = CastrelFaultToleranceControlOp;
    if (command == QUIB_FT_REGISTER) {
        opCode = QUIB_COMMAND_FAULT_TOLERANCE_REGISTER;
        execute = CastrelFaultToleranceRegisterOp;
    } else if (command == QUIB_FT_UNREGISTER) {
        opCode = QUIB_COMMAND_FAULT_TOLERANCE_UNREGISTER;
        execute = CastrelFaultToleranceUnregisterOp;
    } else if (configPath != NULL) {
        err = QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "Invalid Command\n");
    }
    CastrelAsyncOp *op =
        CastrelVMNewOp(opCode, execute, CastrelAsyncOp_GenericCompletion, vm, job, &err);
    if (op != NULL && (op->ruxMessage = BuildRequest(op, command, configPath, uuid)) == NULL) {
        err = QUIB_E_OUT_OF_MEMORY;
    }
    return CastrelVMStartUnlocked(record, op, err, job, vmHandle);
}

void CastrelFaultToleranceRegisterOp(CastrelAsyncOp *op)
{
    RunLockedStep(op, RegisterSecondary);
}

void CastrelFaultToleranceUnregisterOp(CastrelAsyncOp *op)
{
    RunLockedStep(op, UnregisterSecondary);
}

void CastrelFaultToleranceControlOp(CastrelAsyncOp *op)
{
    RunLockedStep(op, ControlSecondary);
}

QuibHandle QuibVM_FaultToleranceQuerySecondary(QuibHandle vmHandle, const char *uuid, int32 index,
                                               QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    if (!IsValidUTF8(uuid)) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_E_INVALID_UTF8_STRING);
        return job;
    }
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (record == NULL || vm == NULL) {
        QuibJob_FinishWithError(
            job, vmHandle,
            QUIB_LOG_ERROR(QUIB_E_INVALID_ARG,
                           record == NULL ? "No valid handleState\n" : "No VM\n"));
        return job;
    }
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
        QUIB_COMMAND_FAULT_TOLERANCE_QUERY_SECONDARY, CastrelFaultToleranceQueryOp,
        CastrelFaultToleranceQueryComplete, NULL, vm, job);
    if (op == NULL) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL));
        return job;
    }
    op->slots[0].word = (uint64)(uint32)(uuid != NULL ? -1 : index);
    if (uuid != NULL && (op->slots[1].text = strdup(uuid)) == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_OUT_OF_MEMORY, op);
        return job;
    }
    CastrelAsyncOp_StartAsyncOp(op);
    return job;
}

void CastrelFaultToleranceQueryOp(CastrelAsyncOp *op)
{
    if (op->vm != NULL && op->vm->vmHandleState == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "No valid handleState\n"),
                                     op);
        return;
    }
    CastrelHandleState *record = LockedRecordOf(op);
    if (record == NULL) {
        return;
    }
    QuibError err = QuerySecondary(op, record);
    CastrelUnlockHandleState(record);
    CastrelAsyncOp_FinishAsyncOp(err, op);
}

void CastrelFaultToleranceQueryComplete(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    if (op == NULL) {
        return;
    }
    if (job != 0) {
        QuibJob_StartAsynchOpResultsFromOneVM(job, op->vmHandle, error);
        if (error == QUIB_OK) {
            QuibJob_AppendStringResult(job, FT_SECONDARY_UUID, op->slots[1].text);
            QuibJob_AppendStringResult(job, FT_SECONDARY_RUX_PATH, op->slots[3].text);
            QuibJob_AppendBoolResult(job, FT_SECONDARY_ENABLED, QuerySlots::Enabled(op));
        }
        QuibJob_FinishAsynchOpResultsFromOneVM(job);
    }
    free(op->slots[1].text);
    free(op->slots[3].text);
    op->slots[1].text = op->slots[3].text = NULL;
}

void CastrelVMFaultToleranceStateCallback(CastrelHandleState *record, CastrelVM *vm)
{
    if (record == NULL || vm == NULL) {
        return;
    }
    CASTREL_ASSERT_LOCKED(record);
    if (PositionVM(record) != QUIB_OK) {
        return;
    }
    DudoCtxH ctx = record->dudoContext;
    int32 role = 0;
    if (Dudo_GetInt(ctx, "rux/ft/role", &role) < 0) {
        return;
    }
    uint32 state = 0;
    if (role == 1) {
        state = CASTREL_FT_PRIMARY;
    } else if (role == 2) {
        Bool failover = FALSE;
        if (Dudo_GetBool(ctx, "rux/ft/cmd/failover", &failover) < 0) {
            return;
        }
        state = CASTREL_FT_SECONDARY | (failover ? CASTREL_FT_RUNNING : 0);
    }
    if (role != 0) {
        Bool enabled = FALSE;
        if (Dudo_GetBool(ctx, Secondary("enabled").c_str(), &enabled) < 0) {
            return;
        }
        state |= enabled ? CASTREL_FT_SECONDARY_ENABLED : 0;
    }
    char status[10] = "";
    if (Dudo_Get(ctx, "rux/ft/out/status", status, sizeof status) >= 0) {
        state |= strcmp(status, "sync") == 0 ? CASTREL_FT_SYNCED : 0;
        state |= strcmp(status, "running") == 0 ? CASTREL_FT_RUNNING : 0;
    }
    CastrelVMRuntimeState *runtime = vm->ruxConnection;
    uint32 old = runtime->faultToleranceState;
    if (state == old) {
        return;
    }
    if ((old & CASTREL_FT_RUNNING) && !(state & CASTREL_FT_RUNNING)) {
        QuibVMUpdateRecordReplayState(vm, 0);
    } else if (!(old & CASTREL_FT_RUNNING) && (state & CASTREL_FT_RUNNING)) {
        QuibVMUpdateRecordReplayState(vm, (state & CASTREL_FT_PRIMARY) ? 1 : 2);
    }
    runtime->faultToleranceState = state;
    if (record->propertyCache != NULL) {
        QuibPropertyList_SetInteger(record->propertyCache, kFaultTolerantState, (int32)state);
    }
    if (!CastrelHandleHasFlags(record, RUXI_CLIENT_SHARES_DUDO_CONTEXT)) {
        RUXI_ReportEvent(record, kEventFaultTolerance, 0);
    }
}

void CastrelVMFaultToleranceDUDOCallback(CastrelVM *vm, DudoUpdateInfo *changes)
{
    if (vm == NULL || vm->vmHandleState == NULL) {
        return;
    }
    CastrelHandleState *record = vm->vmHandleState;
    CastrelLockHandleState(record);
    bool changed = false;
    for (DudoUpdateInfo *change = changes; change != NULL && !changed; change = change->next) {
        changed = change->action == DUDO_ACTION_SET || change->action == DUDO_ACTION_UNSET;
    }
    if (record->dudoContext != NULL && changed) {
        CastrelVMFaultToleranceStateCallback(record, vm);
    }
    CastrelUnlockHandleState(record);
}
