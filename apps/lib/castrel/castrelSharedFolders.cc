#include "castrelSharedFolders.h"

#include <stdlib.h>
#include <string.h>

#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelTrestleHost.h"
#include "castrelVM.h"
#include "castrelVMConnect.h"
#include "castrelVMEvents.h"
#include "file.h"
#include "quibSharedFolders.h"

namespace {

const uint32 kHeaderLength = sizeof(QuibCommandRequestHeader);
const uint32 kSharedFoldersFeature = 0x01;
const uint32 kReplaying = 0x02;

QuibError LogFailure(QuibError err, const char *function, int line)
{
    return Quib_LogError(err, function, line, QuibLog_BaseName(__FILE__),
                         (unsigned long)Util_GetCurrentThreadId(), NULL);
}

void PutU32(char *at, uint32 value)
{
    memcpy(at, &value, sizeof value);
}

uint32 U32At(const uint8 *at)
{
    uint32 value;
    memcpy(&value, at, sizeof value);
    return value;
}

bool HasSocket(CastrelVM *vm)
{
    return vm->ruxConnection != NULL && vm->ruxConnection->automationAsyncSocket != NULL;
}

// The back-end leaves no reply in the connection: its results are in the op.
bool HoldsReply(CastrelVM *vm)
{
    return vm->ruxConnection != NULL && vm->ruxConnection->message != NULL;
}

bool IsChange(int32 opCode)
{
    return opCode == QUIB_COMMAND_EDIT_SHARED_FOLDER_STATE ||
           opCode == QUIB_COMMAND_ADD_SHARED_FOLDER || opCode == QUIB_COMMAND_REMOVE_SHARED_FOLDER;
}

CastrelAsyncOpExecuteProc BackEndExecuteOf(int32 opCode)
{
    switch (opCode) {
        case QUIB_COMMAND_GET_NUM_SHARED_FOLDERS:
            return CastrelExecuteGetNumSharedFolders;
        case QUIB_COMMAND_GET_SHARED_FOLDER_STATE:
            return CastrelExecuteGetSharedFolderState;
        case QUIB_COMMAND_REMOVE_SHARED_FOLDER:
            return CastrelExecuteRemoveSharedFolder;
        default:
            return CastrelExecuteSetSharedFolderState;
    }
}

CastrelAsyncOpCompletionProc CompletionOf(int32 opCode)
{
    switch (opCode) {
        case QUIB_COMMAND_GET_NUM_SHARED_FOLDERS:
            return CastrelFinishGetNumSharedFolders;
        case QUIB_COMMAND_GET_SHARED_FOLDER_STATE:
            return CastrelFinishGetSharedFolderState;
        default:
            return CastrelAsyncOp_GenericCompletion;
    }
}

// What one public call asks: the request body, or the op's own words for the back-end.
struct SharedFolderCall {
    int32 opCode;
    int32 index = 0;
    const char *shareName = NULL;
    const char *hostPath = NULL;
    uint32 flags = 0;
};

// The request of the call, or NULL when it cannot be made.
char *BuildRequest(const SharedFolderCall &call, CastrelAsyncOp *op)
{
    CastrelVMRuntimeState *runtime = op->vm->ruxConnection;
    size_t nameLength = call.shareName != NULL ? strlen(call.shareName) : 0;
    size_t hostLength = call.hostPath != NULL ? strlen(call.hostPath) : 0;
    uint64 body = 0;
    switch (call.opCode) {
        case QUIB_COMMAND_GET_SHARED_FOLDER_STATE:
            body = 16;
            break;
        case QUIB_COMMAND_EDIT_SHARED_FOLDER_STATE:
        case QUIB_COMMAND_ADD_SHARED_FOLDER:
            body = 14 + (uint64)nameLength + hostLength;
            break;
        case QUIB_COMMAND_REMOVE_SHARED_FOLDER:
            body = 17 + (uint64)nameLength;
            break;
        default:
            break;
    }
    if (kHeaderLength + body > QUIBMSG_MAX_REQUEST_LENGTH) {
        return NULL;
    }
    char *request = QuibMsg_CreateRequest((uint32)(kHeaderLength + body), call.opCode, op->cookie,
                                          (int)runtime->credentialType, runtime->credential);
    if (request == NULL) {
        return NULL;
    }
    char *at = request + kHeaderLength;
    if (call.opCode == QUIB_COMMAND_GET_SHARED_FOLDER_STATE) {
        PutU32(at + 4, (uint32)call.index);
    } else if (call.opCode == QUIB_COMMAND_REMOVE_SHARED_FOLDER) {
        PutU32(at, call.flags);
        PutU32(at + 8, (uint32)nameLength);
        memcpy(at + 16, call.shareName, nameLength);
    } else if (IsChange(call.opCode)) {
        PutU32(at, call.flags);
        PutU32(at + 4, (uint32)nameLength);
        PutU32(at + 8, (uint32)hostLength);
        memcpy(at + 12, call.shareName, nameLength);
        memcpy(at + 13 + nameLength, call.hostPath, hostLength);
    }
    return request;
}

void FillBackEndWords(const SharedFolderCall &call, CastrelAsyncOp *op)
{
    switch (call.opCode) {
        case QUIB_COMMAND_GET_SHARED_FOLDER_STATE:
            op->slots[2].word = (uint32)call.index;
            break;
        case QUIB_COMMAND_EDIT_SHARED_FOLDER_STATE:
        case QUIB_COMMAND_ADD_SHARED_FOLDER:
            op->slots[0].text = strdup(call.hostPath);
            op->slots[1].text = strdup(call.shareName);
            op->slots[2].word = call.flags;
            break;
        case QUIB_COMMAND_REMOVE_SHARED_FOLDER:
            op->slots[0].text = strdup(call.shareName);
            break;
        default:
            break;
    }
}

// Steps 3 to 8 of every public call, after its own argument checks.
void StartCall(QuibHandle job, QuibHandle vmHandle, const SharedFolderCall &call,
               const char *function)
{
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        QuibJob_FinishWithError(job, vmHandle, LogFailure(QUIB_E_INVALID_ARG, function, __LINE__));
        return;
    }
    CastrelLockHandleState(record);
    QuibError err = QUIB_OK;
    CastrelAsyncOp *op = NULL;
    if (!(vm->supportedFeatures & kSharedFoldersFeature)) {
        err = QUIB_E_NOT_SUPPORTED;
    } else if (IsChange(call.opCode) && vm->ruxConnection != NULL &&
               (vm->ruxConnection->recordReplayState & kReplaying)) {
        err = QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY;
    }
    bool socket = err == QUIB_OK && HasSocket(vm);
    if (err == QUIB_OK) {
        op = CastrelAsyncOp_AllocAsyncOp(
            call.opCode, socket ? CastrelAsyncOp_SendMsgToRUX : BackEndExecuteOf(call.opCode),
            CompletionOf(call.opCode), vm->host, vm, job);
        err = op == NULL ? QUIB_E_OUT_OF_MEMORY : QUIB_OK;
    }
    if (err == QUIB_OK && socket) {
        op->ruxMessage = BuildRequest(call, op);
        err = op->ruxMessage == NULL ? QUIB_E_OUT_OF_MEMORY : QUIB_OK;
    } else if (err == QUIB_OK) {
        FillBackEndWords(call, op);
    }
    if (err == QUIB_OK && !IsChange(call.opCode)) {
        CastrelAsyncOp_StartAsyncOp(op);
    } else if (err == QUIB_OK) {
        op->flags |= CASTREL_ASYNCOP_RUN_DELAYED;
        op->runDelayedMask = CASTREL_DELAY_EXCLUSIVE_OP;
        op->runAllDelayed = FALSE;
        if (vm->mountFlags & CASTREL_VM_MOUNT_EXCLUSIVE_OP) {
            QuibAsyncOp_DelayOp(vm->delayedOps, op, CASTREL_DELAY_EXCLUSIVE_OP);
        } else {
            vm->mountFlags |= CASTREL_VM_MOUNT_EXCLUSIVE_OP;
            CastrelAsyncOp_StartAsyncOp(op);
        }
    }
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK && op != NULL) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
    } else if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, err);
    }
}

QuibHandle CreateJob(QuibEventProc callback, void *clientData, const char *function)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        LogFailure(QUIB_E_FAIL, function, __LINE__);
    }
    return job;
}

// The text arguments: present and not empty, then valid UTF-8.
QuibError CheckText(const char *text, const char *function)
{
    if (text == NULL || *text == '\0') {
        return LogFailure(QUIB_E_INVALID_ARG, function, __LINE__);
    }
    return Quib_IsValidString(text) ? QUIB_OK : QUIB_E_INVALID_UTF8_STRING;
}

void RunBackEndSlot(CastrelAsyncOp *op, void (*const CastrelVMOps::*slot)(CastrelAsyncOp *),
                    const char *function)
{
    if (op == NULL || op->vm == NULL || op->vm->vmHandleState == NULL) {
        QuibError err = LogFailure(QUIB_E_INVALID_ARG, function, __LINE__);
        if (op != NULL) {
            CastrelAsyncOp_FinishAsyncOp(err, op);
        }
        return;
    }
    const CastrelVMOps *ops = CastrelGetVMBackEndOps(op->vm->vmHandleState);
    if (ops == NULL || ops->*slot == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_NOT_SUPPORTED, op);
        return;
    }
    (ops->*slot)(op);
}

CastrelHandleState *RecordOfOp(CastrelAsyncOp *op, const char *function)
{
    if (op == NULL || op->vm == NULL || op->vm->vmHandleState == NULL) {
        QuibError err = LogFailure(QUIB_E_INVALID_ARG, function, __LINE__);
        if (op != NULL) {
            CastrelAsyncOp_FinishAsyncOp(err, op);
        }
        return NULL;
    }
    return op->vm->vmHandleState;
}

// A change without a DUDO context first mounts the VM for the op's lifetime.
QuibError EnsureDudoContext(CastrelAsyncOp *op, CastrelHandleState *record)
{
    if (record->dudoContext != NULL) {
        return QUIB_OK;
    }
    QuibError err = QuibVMMakeTemporaryDUDOMount(op->vm);
    if (err == QUIB_OK) {
        op->flags |= CASTREL_ASYNCOP_REMOVE_TEMP_MOUNT;
        if (record->dudoContext == NULL || record->dudoPath == NULL) {
            err = QUIB_E_DUDO;
        }
    }
    return err;
}

// Opens the op's configuration request, with its status callback on the library's loop.
QuibError BeginRequest(CastrelAsyncOp *op, CastrelHandleState *record)
{
    op->removeByUnset = 1;
    QuibError err = QuibSharedFolders_BeginRequest(record->dudoContext, record->dudoPath,
                                                   &op->dudoContext, &op->commandPath);
    if (err == QUIB_OK) {
        err = QuibSharedFolders_SetCallback(op->dudoContext, op->dudoContext,
                                            (DudoCbFn)CastrelAsyncOp_PerAsyncOpDUDOCallback, op);
    }
    IDudoPoll *loop = Quib_GetGlobalEventLoopClass();
    if (err == QUIB_OK && loop != NULL && Dudo_PollRegister(op->dudoContext, loop) < 0) {
        QUIB_LOG("%s: the request context keeps its loop\n", "BeginRequest");  // cloned with it
    }
    return err;
}

}  // namespace

QuibHandle QuibVM_GetNumSharedFolders(QuibHandle vmHandle, QuibEventProc callback, void *clientData)
{
    static const char kFn[] = "QuibVM_GetNumSharedFolders";
    QuibHandle job = CreateJob(callback, clientData, kFn);
    if (job != 0) {
        StartCall(job, vmHandle, {QUIB_COMMAND_GET_NUM_SHARED_FOLDERS}, kFn);
    }
    return job;
}

QuibHandle QuibVM_GetSharedFolderState(QuibHandle vmHandle, int32 index, QuibEventProc callback,
                                       void *clientData)
{
    static const char kFn[] = "QuibVM_GetSharedFolderState";
    QuibHandle job = CreateJob(callback, clientData, kFn);
    if (job == 0) {
        return 0;
    }
    if (index < 0) {
        QuibJob_FinishWithError(job, vmHandle, LogFailure(QUIB_E_INVALID_ARG, kFn, __LINE__));
        return job;
    }
    SharedFolderCall call{QUIB_COMMAND_GET_SHARED_FOLDER_STATE};
    call.index = index;
    StartCall(job, vmHandle, call, kFn);
    return job;
}

QuibHandle QuibVM_SetSharedFolderState(QuibHandle vmHandle, const char *shareName,
                                       const char *hostPath, int32 flags, QuibEventProc callback,
                                       void *clientData)
{
    return QuibVMSetSharedFolderStateImpl(QUIB_COMMAND_EDIT_SHARED_FOLDER_STATE, vmHandle,
                                          shareName, hostPath, flags, callback, clientData);
}

QuibHandle QuibVM_AddSharedFolder(QuibHandle vmHandle, const char *shareName, const char *hostPath,
                                  int32 flags, QuibEventProc callback, void *clientData)
{
    return QuibVMSetSharedFolderStateImpl(QUIB_COMMAND_ADD_SHARED_FOLDER, vmHandle, shareName,
                                          hostPath, flags, callback, clientData);
}

QuibHandle QuibVMSetSharedFolderStateImpl(int32 opCode, QuibHandle vmHandle, const char *shareName,
                                          const char *hostPath, int32 flags, QuibEventProc callback,
                                          void *clientData)
{
    static const char kFn[] = "QuibVMSetSharedFolderStateImpl";
    QuibHandle job = CreateJob(callback, clientData, kFn);
    if (job == 0) {
        return 0;
    }
    bool given = shareName != NULL && *shareName != '\0' && hostPath != NULL && *hostPath != '\0';
    QuibError err = given ? QUIB_OK : LogFailure(QUIB_E_INVALID_ARG, kFn, __LINE__);
    if (err == QUIB_OK && (!Quib_IsValidString(shareName) || !Quib_IsValidString(hostPath))) {
        err = QUIB_E_INVALID_UTF8_STRING;
    }
    if (err == QUIB_OK && !File_Exists(hostPath)) {
        err = QUIB_E_FILE_NOT_FOUND;
    }
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, err);
        return job;
    }
    SharedFolderCall call{opCode};
    call.shareName = shareName;
    call.hostPath = hostPath;
    call.flags = (uint32)flags;
    StartCall(job, vmHandle, call, kFn);
    return job;
}

QuibHandle QuibVM_RemoveSharedFolder(QuibHandle vmHandle, const char *shareName, int32 flags,
                                     QuibEventProc callback, void *clientData)
{
    static const char kFn[] = "QuibVM_RemoveSharedFolder";
    QuibHandle job = CreateJob(callback, clientData, kFn);
    if (job == 0) {
        return 0;
    }
    QuibError err = CheckText(shareName, kFn);
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, err);
        return job;
    }
    SharedFolderCall call{QUIB_COMMAND_REMOVE_SHARED_FOLDER};
    call.shareName = shareName;
    call.flags = (uint32)flags;
    StartCall(job, vmHandle, call, kFn);
    return job;
}

void CastrelExecuteGetNumSharedFolders(CastrelAsyncOp *op)
{
    RunBackEndSlot(op, &CastrelVMOps::getNumSharedFoldersProc, "CastrelExecuteGetNumSharedFolders");
}

void CastrelExecuteGetSharedFolderState(CastrelAsyncOp *op)
{
    RunBackEndSlot(op, &CastrelVMOps::getSharedFolderStateProc,
                   "CastrelExecuteGetSharedFolderState");
}

void CastrelExecuteSetSharedFolderState(CastrelAsyncOp *op)
{
    RunBackEndSlot(op, &CastrelVMOps::setSharedFolderStateProc,
                   "CastrelExecuteSetSharedFolderState");
}

void CastrelExecuteRemoveSharedFolder(CastrelAsyncOp *op)
{
    RunBackEndSlot(op, &CastrelVMOps::removeSharedFolderProc, "CastrelExecuteRemoveSharedFolder");
}

void CastrelFinishGetNumSharedFolders(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    if (op == NULL || op->vm == NULL) {
        return;
    }
    int32 count = 0;
    if (error == QUIB_OK && HoldsReply(op->vm)) {
        uint64 length = 0;
        const uint8 *body = CastrelVMReplyBody(op->vm, &length);
        if (body == NULL || length < 4) {
            error = QUIB_E_INVALID_MESSAGE_BODY;
        } else {
            count = (int32)U32At(body);
        }
    } else if (error == QUIB_OK) {
        count = (int32)op->slots[0].word;
    }
    QuibJob_FinishWithIntegerResult(jobHandle, op->vmHandle, error, JOB_RESULT_SHARED_FOLDER_COUNT,
                                    error == QUIB_OK ? count : 0);
}

void CastrelFinishGetSharedFolderState(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    if (op == NULL || op->vm == NULL) {
        return;
    }
    uint32 flags = 0;
    const char *name = NULL;
    const char *host = NULL;
    if (error == QUIB_OK && HoldsReply(op->vm)) {
        uint64 length = 0;
        const uint8 *body = CastrelVMReplyBody(op->vm, &length);
        uint64 nameLength = body != NULL && length >= 12 ? U32At(body) : 0;
        uint64 hostLength = body != NULL && length >= 12 ? U32At(body + 4) : 0;
        if (body == NULL || length < 12 || length < 14 + nameLength + hostLength ||
            body[12 + nameLength] != '\0' || body[13 + nameLength + hostLength] != '\0') {
            error = QUIB_E_INVALID_MESSAGE_BODY;
        } else {
            flags = U32At(body + 8);
            name = (const char *)body + 12;
            host = (const char *)body + 13 + nameLength;
        }
    } else if (error == QUIB_OK) {
        flags = (uint32)op->slots[3].word;
        host = op->slots[0].text;
        name = op->slots[1].text;
    }
    QuibJob_StartAsynchOpResultsFromOneVM(jobHandle, op->vmHandle, error);
    if (error == QUIB_OK) {
        QuibJob_AppendIntegerResult(jobHandle, JOB_RESULT_SHARED_FOLDER_FLAGS, (int32)flags);
        QuibJob_AppendStringResult(jobHandle, JOB_RESULT_ITEM_NAME, name != NULL ? name : "");
        QuibJob_AppendStringResult(jobHandle, JOB_RESULT_SHARED_FOLDER_HOST,
                                   host != NULL ? host : "");
    }
    QuibJob_FinishAsynchOpResultsFromOneVM(jobHandle);
}

void QuibTRQ_StartGetNumSharedFoldersWithDUDO(CastrelAsyncOp *op)
{
    QUIB_LOG("QuibTRQ_StartGetNumSharedFoldersWithDUDO\n");
    CastrelHandleState *record = RecordOfOp(op, "QuibTRQ_StartGetNumSharedFoldersWithDUDO");
    if (record == NULL) {
        return;
    }
    QuibError err = QUIB_E_DUDO;
    int count = 0;
    if (record->dudoContext != NULL) {
        err = QuibSharedFolders_GetCount(record->dudoContext, record->dudoPath, &count);
    }
    op->slots[0].word = (uint32)count;
    CastrelAsyncOp_FinishAsyncOp(err, op);
}

void QuibTRQ_StartGetSharedFolderStateWithDUDO(CastrelAsyncOp *op)
{
    QUIB_LOG("QuibTRQ_StartGetSharedFolderStateWithDUDO\n");
    CastrelHandleState *record = RecordOfOp(op, "QuibTRQ_StartGetSharedFolderStateWithDUDO");
    if (record == NULL) {
        return;
    }
    QuibError err = QUIB_E_DUDO;
    int flags = 0;
    if (record->dudoContext != NULL) {
        err =
            QuibSharedFolders_GetInfo(record->dudoContext, record->dudoPath, (int)op->slots[2].word,
                                      &op->slots[0].text, &op->slots[1].text, &flags);
    }
    op->slots[3].word = (uint32)flags;
    CastrelAsyncOp_FinishAsyncOp(err, op);
}

void QuibTRQ_StartSetSharedFolderStateWithDUDO(CastrelAsyncOp *op)
{
    QUIB_LOG("QuibTRQ_StartSetSharedFolderStateWithDUDO\n");
    CastrelHandleState *record = RecordOfOp(op, "QuibTRQ_StartSetSharedFolderStateWithDUDO");
    if (record == NULL) {
        return;
    }
    const char *hostPath = op->slots[0].text;
    const char *shareName = op->slots[1].text;
    Bool write = (op->slots[2].word & QUIB_SHAREDFOLDER_FLAG_WRITE) != 0;
    char *sharePath = NULL;
    QuibError err = EnsureDudoContext(op, record);
    Bool found = FALSE;
    if (err == QUIB_OK) {
        found =
            QuibSharedFolders_Find(record->dudoContext, record->dudoPath, shareName, &sharePath);
        if (op->asyncOpType == QUIB_COMMAND_ADD_SHARED_FOLDER && found) {
            err = QUIB_E_ALREADY_EXISTS;
        } else if (op->asyncOpType == QUIB_COMMAND_EDIT_SHARED_FOLDER_STATE && !found) {
            err = QUIB_E_NOT_FOUND;
        }
    }
    if (err == QUIB_OK) {
        err = BeginRequest(op, record);
    }
    if (err == QUIB_OK) {
        err = QuibSharedFolders_Set(op->dudoContext, op->commandPath, sharePath, hostPath,
                                    shareName, found, write);
    }
    free(sharePath);
    if (err != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
    }
}

void QuibTRQ_StartRemoveSharedFolderWithDUDO(CastrelAsyncOp *op)
{
    QUIB_LOG("QuibTRQ_StartRemoveSharedFolderWithDUDO\n");
    CastrelHandleState *record = RecordOfOp(op, "QuibTRQ_StartRemoveSharedFolderWithDUDO");
    if (record == NULL) {
        return;
    }
    char *sharePath = NULL;
    QuibError err = EnsureDudoContext(op, record);
    if (err == QUIB_OK && !QuibSharedFolders_Find(record->dudoContext, record->dudoPath,
                                                  op->slots[0].text, &sharePath)) {
        err = QUIB_E_FILE_NOT_FOUND;
    }
    if (err == QUIB_OK) {
        err = BeginRequest(op, record);
    }
    if (err == QUIB_OK) {
        err = QuibSharedFolders_Remove(op->dudoContext, op->commandPath, sharePath);
    }
    free(sharePath);
    if (err != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
    }
}
