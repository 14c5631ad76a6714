// VM-level commands: shared folders (to the VM process, or in the configuration file of a VM
// that is off), the debugger and record/replay state requests with their replies in the job,
// the virtual hardware change through a DUDO command, and cancelling the VM's operations.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelPropertyList.h"
#include "castrelVMConnect.h"
#include "castrelVMDevices.h"
#include "castrelVMEvents.h"
#include "castrelVMOpStart.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"

namespace {

const uint32 kReplyHeaderLength = sizeof(QuibCommandResponseHeader);
const uint32 kSupportsHardwareChange = 0x8;
const uint32 kProductTarn = 0x1;
const uint32 kGetDeviceStateFlag = 0x40;
const char kSharedFoldersFn[] = "QuibVM_EnableSharedFolders";

CastrelVMRuntimeState *Runtime(CastrelVM *vm)
{
    return vm->ruxConnection;
}

bool Connected(CastrelVM *vm)
{
    return Runtime(vm) != NULL && Runtime(vm)->automationAsyncSocket != NULL;
}

// The reply's body bytes after the response header: header plus body length, within the
// message. NULL without a reply.
const uint8 *ReplyOf(CastrelAsyncOp *op, uint64 *outAvailable)
{
    const uint8 *message = Runtime(op->vm) != NULL ? Runtime(op->vm)->message : NULL;
    if (message == NULL) {
        return NULL;
    }
    const QuibMsgHeader *header = (const QuibMsgHeader *)message;
    uint64 available = (uint64)header->headerLength + header->bodyLength;
    if (header->headerLength < kReplyHeaderLength || available > header->totalMessageLength) {
        return NULL;
    }
    *outAvailable = available;
    return message;
}

uint32 U32At(const uint8 *message, uint32 offset)
{
    uint32 value;
    memcpy(&value, message + offset, sizeof value);
    return value;
}

// The serial form of a property-list handle (0: none, an empty list).
QuibError SerializeList(QuibHandle list, std::string *out)
{
    if (list == 0) {
        return QUIB_OK;
    }
    void *state = NULL;
    CastrelHandleState *record =
        CastrelSDKGetHandleState(list, CASTREL_HANDLE_TYPE_PROPERTY_LIST, &state);
    if (record == NULL || state == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(record);
    size_t size = 0;
    char *bytes = NULL;
    QuibError err = QuibPropertyList_Serialize((QuibPropertyList *)state, FALSE, &size, &bytes);
    CastrelUnlockHandleState(record);
    if (err == QUIB_OK) {
        out->assign(bytes, size);
    }
    free(bytes);
    return err;
}

// Request body: options, the list's length (and the command's for op 142), the list, the
// command bytes.
QuibError BuildListRequest(CastrelAsyncOp *op, int32 options, const std::string &list,
                           const uint8 *command, uint32 commandLength)
{
    bool withCommand = op->asyncOpType == QUIB_COMMAND_DEBUGGER_SEND_COMMAND;
    uint64 fixed = withCommand ? 63 : 59;
    uint64 total = fixed + list.size() + (withCommand ? commandLength : 0);
    if (total > UINT32_MAX) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    CastrelVMRuntimeState *runtime = Runtime(op->vm);
    char *request = QuibMsg_CreateRequest((uint32)total, op->asyncOpType, op->cookie,
                                          runtime != NULL ? runtime->credentialType : 0,
                                          runtime != NULL ? runtime->credential : NULL);
    if (request == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    uint32 fields[3] = {(uint32)options, (uint32)list.size(), commandLength};
    memcpy(request + 51, fields, withCommand ? 12 : 8);
    memcpy(request + fixed, list.data(), list.size());
    if (withCommand && commandLength > 0) {
        memcpy(request + fixed + list.size(), command, commandLength);
    }
    op->ruxMessage = request;
    return QUIB_OK;
}

// Starts a request whose body carries a property list; the job finishes with any refusal.
QuibHandle StartListCommand(int32 opCode, CastrelAsyncOpCompletionProc completion,
                            QuibHandle vmHandle, int32 options, QuibHandle list,
                            const uint8 *command, uint32 commandLength, QuibEventProc callback,
                            void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    std::string listBytes;
    QuibError err =
        vm == NULL ? QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL) : SerializeList(list, &listBytes);
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, err);
        return job;
    }
    CastrelLockHandleState(record);
    CastrelAsyncOp *op =
        CastrelVMNewOp(opCode, CastrelAsyncOp_SendMsgToRUX, completion, vm, job, &err);
    if (op != NULL) {
        err = BuildListRequest(op, options, listBytes, command, commandLength);
    }
    return CastrelVMStartUnlocked(record, op, err, job, vmHandle);
}

// Checks the reply (property list at 55, or at 59 with the command output after it for op
// 142) and puts it into the job's result for the VM.
void FinishWithListReply(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    uint64 available = 0;
    const uint8 *reply = error == QUIB_OK ? ReplyOf(op, &available) : NULL;
    bool withCommand = op->asyncOpType == QUIB_COMMAND_DEBUGGER_SEND_COMMAND;
    uint32 listOffset = withCommand ? 59 : 55;
    if (error == QUIB_OK && reply == NULL) {
        error = QUIB_E_INVALID_MESSAGE_HEADER;
    }
    uint64 listLength = 0, outputLength = 0;
    if (error == QUIB_OK) {
        listLength = available >= 55 ? U32At(reply, 51) : 0;
        outputLength = withCommand && available >= 59 ? U32At(reply, 55) : 0;
        if (available < listOffset || available < listOffset + listLength + outputLength) {
            error = QUIB_E_INVALID_MESSAGE_BODY;
        }
    }
    QuibJob_StartAsynchOpResultsFromOneVM(job, op->vmHandle, error);
    if (error == QUIB_OK) {
        QuibJob_DeserializePropertyListToJob(job, (const char *)reply + listOffset, listLength);
        if (withCommand) {
            std::string output((const char *)reply + listOffset + listLength, outputLength);
            QuibJob_AppendStringResult(job, 3005, output.c_str());
        }
    }
    QuibJob_FinishAsynchOpResultsFromOneVM(job);
}

// Edits the configuration file of a VM that is not running.
QuibError SetSharedFoldersInConfig(CastrelVM *vm, Bool enabled)
{
    Dictionary *dict = Dictionary_Create();
    if (dict == NULL) {
        QUIB_LOG("%s: failed to create dictionary.\n", kSharedFoldersFn);
        return QUIB_E_FAIL;
    }
    QuibError err = QUIB_OK;
    if (!Dictionary_Load(dict, vm->ruxFileName, 18)) {
        QUIB_LOG("%s: failed to load dictionary from %s.\n", kSharedFoldersFn, vm->ruxFileName);
        err = QUIB_E_CANNOT_READ_VM_CONFIG;
    } else if (!Dictionary_Unlock(dict, NULL, vm->keyRing, 0)) {
        QUIB_LOG("%s: failed to unlock the dictionary from %s.\n", kSharedFoldersFn,
                 vm->ruxFileName);
        err = QUIB_E_CANNOT_READ_VM_CONFIG;
    } else {
        Dict_SetBool(dict, !enabled, "isolation.tools.hgfs.disable");
        if (!Dictionary_Write(dict, vm->ruxFileName)) {
            QUIB_LOG("%s: failed to write the dictionary to %s.\n", kSharedFoldersFn,
                     vm->ruxFileName);
            err = QUIB_E_FILE_ERROR;
        }
    }
    Dictionary_Free(dict);
    return err;
}

QuibError SendSharedFolders(CastrelVM *vm, QuibHandle job, Bool enabled, int32 options)
{
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_ENABLE_SHARED_FOLDERS, CastrelAsyncOp_SendMsgToRUX,
                                    CastrelAsyncOp_GenericCompletion, NULL, vm, job);
    if (op == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    CastrelVMRuntimeState *runtime = Runtime(vm);
    op->ruxMessage = QuibMsg_CreateRequest(56, op->asyncOpType, op->cookie, runtime->credentialType,
                                           runtime->credential);
    if (op->ruxMessage == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_OUT_OF_MEMORY, op);
        return QUIB_OK;
    }
    op->ruxMessage[51] = enabled ? 1 : 0;
    memcpy(op->ruxMessage + 52, &options, sizeof options);
    CastrelAsyncOp_StartAsyncOp(op);
    return QUIB_OK;
}

// The DUDO steps of the hardware change, inside the operation's transaction.
bool WriteChangeCommand(CastrelAsyncOp *op, DudoCtxH ctx, int32 hwVersion, int32 cfgVersion,
                        uint32 productFlags)
{
    char command[DUDO_PATH_BUF_SIZE];
    CastrelHandleState *record = op->vm->vmHandleState;
    if (Dudo_SetCurrentPath(ctx, record->dudoPath) < 0 ||
        Dudo_NewArrayIndex(ctx, "cmd/##", command) < 0 ||
        Dudo_GetAbsPath(ctx, command, command) < 0 || (op->commandPath = strdup(command)) == NULL ||
        Dudo_SetCurrentPath(ctx, command) < 0 ||
        Dudo_PollRegister(ctx, Quib_GetGlobalEventLoopClass()) < 0 ||
        Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)ctx) < 0 ||
        Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_FN,
                         (uintptr_t)CastrelAsyncOp_PerAsyncOpDUDOCallback) < 0 ||
        Dudo_RegisterCallback(ctx, "status", 2, op) < 0) {
        return false;
    }
    return Dudo_Set(ctx, "op", "changeVirtualHW") >= 0 &&
           Dudo_SetInt(ctx, "op/changeVirtualHW/in/hwVersion", hwVersion) >= 0 &&
           Dudo_SetInt(ctx, "op/changeVirtualHW/in/cfgVersion", cfgVersion) >= 0 &&
           Dudo_Set(ctx, "op/changeVirtualHW/in/product",
                    (productFlags & kProductTarn) ? "tarn" : "hosted") >= 0;
}

void HotAddMemoryFinishGetDeviceProperties(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    (void)job;
    QUIB_LOG("HotAddMemoryFinishGetDeviceProperties: asyncOpResult = %llu\n",
             (unsigned long long)error);
    CastrelHandleState *record = op->vm != NULL ? op->vm->vmHandleState : NULL;
    if (record == NULL) {
        return;
    }
    CastrelLockHandleState(record);
    uint64 available = 0;
    const uint8 *reply = error == QUIB_OK ? ReplyOf(op, &available) : NULL;
    if (reply != NULL && available >= 55 && U32At(reply, 51) <= available - 55) {
        QuibError err =
            QuibVMUpdatePropertyCache(op->vm, (const char *)reply + 55, U32At(reply, 51));
        if (err != QUIB_OK) {
            QUIB_LOG("%s: QuibVMUpdatePropertyCache returned error %lld\n",
                     "HotAddMemoryFinishGetDeviceProperties", (long long)err);
        }
        RUXI_ReportEvent(record, QUIB_EVENTTYPE_DEVICES_REFRESHED, 0);
    } else {
        QUIB_LOG(
            "HotAddMemoryFinishGetDeviceProperties: unable to get device properties from "
            "RUX\n");
    }
    CastrelUnlockHandleState(record);
}

}  // namespace

QuibHandle QuibVM_EnableSharedFolders(QuibHandle vmHandle, Bool enabled, int32 options,
                                      QuibEventProc callback, void *clientData)
{
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;
    QuibHandle job = CastrelVMStartJob(vmHandle, callback, clientData, &vm, &record);
    if (vm == NULL) {
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = QuibVMRecordReplayRefusal(vm);
    bool finished = false;
    if (err == QUIB_OK && Connected(vm)) {
        err = SendSharedFolders(vm, job, enabled, options);
    } else if (err == QUIB_OK) {
        err = SetSharedFoldersInConfig(vm, enabled);
        if (err == QUIB_OK) {
            QuibVMNotifyGUIOfConfigChanges(vm);
            QuibJob_StartAsynchOpResultsFromOneVM(job, vmHandle, QUIB_OK);
            QuibJob_FinishAsynchOpResultsFromOneVM(job);
            finished = true;
        }
    }
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK && !finished) {
        QuibJob_FinishWithError(job, vmHandle, err);
    }
    return job;
}

QuibHandle QuibVM_AttachDebugger(QuibHandle vmHandle, int32 options, QuibHandle list,
                                 QuibEventProc callback, void *clientData)
{
    return StartListCommand(QUIB_COMMAND_DEBUGGER_ATTACH, FinishWithListReply, vmHandle, options,
                            list, NULL, 0, callback, clientData);
}

QuibHandle QuibVM_DetachDebugger(QuibHandle vmHandle, int32 options, QuibHandle list,
                                 QuibEventProc callback, void *clientData)
{
    return StartListCommand(QUIB_COMMAND_DEBUGGER_DETACH, FinishWithListReply, vmHandle, options,
                            list, NULL, 0, callback, clientData);
}

QuibHandle QuibVM_SendDebuggerCommand(QuibHandle vmHandle, int32 options, QuibHandle list,
                                      const uint8 *command, uint32 commandLength,
                                      QuibEventProc callback, void *clientData)
{
    return StartListCommand(QUIB_COMMAND_DEBUGGER_SEND_COMMAND, FinishWithListReply, vmHandle,
                            options, list, command, command != NULL ? commandLength : 0, callback,
                            clientData);
}

QuibHandle QuibVMSendRecordReplayStateCommand(int32 opCode, QuibHandle vmHandle, int32 options,
                                              QuibHandle list, QuibEventProc callback,
                                              void *clientData)
{
    return StartListCommand(opCode, FinishWithListReply, vmHandle, options, list, NULL, 0, callback,
                            clientData);
}

#define RECORD_REPLAY_WRAPPER(name, code)                                                        \
    QuibHandle name(QuibHandle vmHandle, int32 options, QuibHandle list, QuibEventProc callback, \
                    void *clientData)                                                            \
    {                                                                                            \
        return QuibVMSendRecordReplayStateCommand(code, vmHandle, options, list, callback,       \
                                                  clientData);                                   \
    }
RECORD_REPLAY_WRAPPER(QuibVM_GetRecordState, QUIB_COMMAND_GET_RECORD_STATE)
RECORD_REPLAY_WRAPPER(QuibVM_SetRecordState, QUIB_COMMAND_SET_RECORD_STATE)
RECORD_REPLAY_WRAPPER(QuibVM_RemoveRecordState, QUIB_COMMAND_REMOVE_RECORD_STATE)
RECORD_REPLAY_WRAPPER(QuibVM_GetReplayState, QUIB_COMMAND_GET_REPLAY_STATE)
RECORD_REPLAY_WRAPPER(QuibVM_SetReplayState, QUIB_COMMAND_SET_REPLAY_STATE)
RECORD_REPLAY_WRAPPER(QuibVM_RemoveReplayState, QUIB_COMMAND_REMOVE_REPLAY_STATE)
#undef RECORD_REPLAY_WRAPPER

void CastrelVMFinishRecordReplayStateCommand(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    FinishWithListReply(error, op, job);
}

QuibError CastrelVMSerializeListHandle(QuibHandle list, std::string *out)
{
    return SerializeList(list, out);
}

QuibHandle QuibVM_ChangeVirtualHardware(QuibHandle vmHandle, int32 hardwareVersion,
                                        int32 productFlags, QuibEventProc callback,
                                        void *clientData)
{
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;
    QuibHandle job = CastrelVMStartJob(vmHandle, callback, clientData, &vm, &record);
    if (vm == NULL) {
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = (vm->supportedFeatures & kSupportsHardwareChange)
                        ? QuibVMRecordReplayRefusal(vm)
                        : QUIB_E_NOT_SUPPORTED;
    CastrelAsyncOp *op =
        CastrelVMNewOp(QUIB_COMMAND_CHANGE_VIRTUAL_HARDWARE, CastrelExecuteChangeVirtualHardware,
                       CastrelAsyncOp_GenericCompletion, vm, job, &err);
    if (op != NULL) {
        memcpy(op->opSpecific, &hardwareVersion, sizeof hardwareVersion);
        memcpy(op->opSpecific + 4, &productFlags, sizeof productFlags);
    }
    return CastrelVMStartUnlocked(record, op, err, job, vmHandle);
}

void CastrelExecuteChangeVirtualHardware(CastrelAsyncOp *op)
{
    int32 hwVersion = 0;
    uint32 productFlags = 0;
    memcpy(&hwVersion, op->opSpecific, sizeof hwVersion);
    memcpy(&productFlags, op->opSpecific + 4, sizeof productFlags);
    int32 cfgVersion = hwVersion == 3 ? 7 : hwVersion >= 4 && hwVersion <= 7 ? 8 : 0;
    if (cfgVersion == 0) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL), op);
        return;
    }
    if (op->vm == NULL || op->vm->vmHandleState == NULL ||
        op->vm->vmHandleState->dudoPath == NULL ||
        Dudo_AllocCtx(Quib_GetGlobalDb(), &op->dudoContext) < 0) {
        op->dudoContext = NULL;
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_DUDO, op);
        return;
    }
    DudoCtxH ctx = op->dudoContext;
    bool ok = Dudo_BeginTransaction(ctx) >= 0;
    ok = ok && WriteChangeCommand(op, ctx, hwVersion, cfgVersion, productFlags);
    if (Dudo_EndTransaction(ctx, ok) < 0) {
        ok = false;
    }
    if (!ok) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_DUDO, op);
    }
}

QuibError QuibVM_CancelOps(QuibHandle vmHandle, int32 options, int32 ignored)
{
    (void)options;
    (void)ignored;
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
        return QUIB_OK;
    }
    CastrelLockHandleState(record);
    CastrelAsyncOp_AbortAllAsyncOpsForVM(vm, QUIB_E_CANCELLED, 0);
    CastrelUnlockHandleState(record);
    return QUIB_OK;
}

void CastrelVMCfgStateDeviceChangeCallback(CastrelVM *vm, DudoUpdateInfo *changes)
{
    (void)changes;
    QUIB_LOG("CastrelVMCfgStateDeviceChangeCallback. updating devices\n");
    QuibError err = QuibVM_UpdateDevices(vm);
    if (err != QUIB_OK) {
        QUIB_LOG(
            "CastrelVMCfgStateDeviceChangeCallback. QuibVM_UpdateDevices returned error "
            "code %lld\n",
            (long long)err);
    }
}

void CastrelVMHotAddMemoryCallback(CastrelVM *vm, DudoUpdateInfo *changes)
{
    (void)changes;
    QUIB_LOG("CastrelVMHotAddMemoryCallback: dispatching property update\n");
    if (vm == NULL || !Connected(vm)) {
        QUIB_LOG(
            "CastrelVMHotAddMemoryCallback: hot added memory before connecting to RUX, this "
            "is fine.\n");
        return;
    }
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_GET_RUX_DEVICE_STATE, CastrelAsyncOp_SendMsgToRUX,
                                    HotAddMemoryFinishGetDeviceProperties, NULL, vm, 0);
    if (op == NULL) {
        return;
    }
    CastrelVMRuntimeState *runtime = Runtime(vm);
    op->ruxMessage = QuibMsg_CreateRequest(51, op->asyncOpType, op->cookie, runtime->credentialType,
                                           runtime->credential);
    if (op->ruxMessage == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_OUT_OF_MEMORY, op);
        return;
    }
    ((QuibMsgHeader *)op->ruxMessage)->commonFlags |= kGetDeviceStateFlag;
    CastrelAsyncOp_StartAsyncOp(op);
}

QuibError QuibVMRecordReplayRefusal(CastrelVM *vm)
{
    uint32 state = Runtime(vm) != NULL ? Runtime(vm)->recordReplayState : 0;
    if (state & 0x1) {
        return QUIB_E_NOT_ALLOWED_DURING_VM_RECORDING;
    }
    if (state & 0x2) {
        return QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY;
    }
    return QUIB_OK;
}
