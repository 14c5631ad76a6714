#include "castrelHotDevice.h"

#include <stdlib.h>
#include <string.h>

#include "castrelDevice.h"
#include "castrelEvents.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelPropertiesInt.h"
#include "castrelVM.h"
#include "castrelVMDevices.h"
#include "castrelVMConnect.h"
#include "castrelVMEvents.h"

namespace {

const uint32 kHeaderLength = sizeof(QuibCommandRequestHeader);
const uint32 kRecording = 0x01;
const uint32 kReplaying = 0x02;
const char kDevicePath[] = "rux/cfgState/val/dev";

// Which of the VM checks a call makes.
enum VMChecks { kSocket = 0x1, kRecord = 0x2, kReplay = 0x4 };

QuibError LogFailure(QuibError err, const char *function, int line)
{
    return Quib_LogError(err, function, line, QuibLog_BaseName(__FILE__),
                         (unsigned long)Util_GetCurrentThreadId(), NULL);
}

CastrelHotDeviceOpWords *WordsOf(CastrelAsyncOp *op)
{
    return (CastrelHotDeviceOpWords *)op->opSpecific;
}

CastrelDUDOJobState *&ListOf(CastrelVM *vm)
{
    return *(CastrelDUDOJobState **)&vm->pendingDeviceOps;
}

void PutU32(char *at, uint32 value)
{
    memcpy(at, &value, sizeof value);
}

void PutText(char *at, const char *text, size_t length)
{
    if (length != 0) {
        memcpy(at, text, length);
    }
}

bool UpdatesState(CastrelVM *vm)
{
    return vm->host == NULL ||
           !(vm->host->options & QUIB_HOSTOPTION_HOT_DEVICE_OPS_DONT_UPDATE_STATE);
}

bool HasDudoMount(CastrelHandleState *record)
{
    return record->dudoContext != NULL && record->dudoPath != NULL;
}

void Unregister(CastrelHandleState *record)
{
    if (HasDudoMount(record)) {
        Dudo_SetCurrentPath(record->dudoContext, record->dudoPath);
        Dudo_UnregisterCallback(record->dudoContext, kDevicePath,
                                (void *)CastrelVMHotDeviceDUDOCallback);
    }
}

bool OnList(CastrelVM *vm, const CastrelDUDOJobState *state)
{
    for (CastrelDUDOJobState *it = ListOf(vm); it != NULL; it = it->next) {
        if (it == state) {
            return true;
        }
    }
    return false;
}

// The request and the op's words of one call.
struct HotCall {
    explicit HotCall(int32 code) : opCode(code) {}
    int32 opCode;
    uint32 body = 4;  // body length
    const char *texts[4] = {NULL, NULL, NULL, NULL};
    size_t lengths[4] = {0, 0, 0, 0};
    uint32 word = 0;  // ops 136, 137, 158, 159; options of the disk calls
    int32 adapterNum = -1;
    int32 targetNum = -1;
    int64 extension = 0;
    int32 deviceType = 0;
    uint32 value = 0;
    std::string lists[2];  // serialised property lists of ops 138 and 139
    Bool scsiDevice = FALSE;
    bool hotDevice = false;
};

void FillBody(const HotCall &call, char *at)
{
    switch (call.opCode) {
        case QUIB_COMMAND_HOT_ADD_DISK:
        case QUIB_COMMAND_HOT_REMOVE_DISK: {
            PutU32(at, call.word);
            PutU32(at + 4, (uint32)call.lengths[0]);
            PutU32(at + 12, (uint32)call.lengths[1]);
            PutU32(at + 16, (uint32)call.lengths[2]);
            PutU32(at + 20, (uint32)call.lengths[3]);
            PutU32(at + 24, (uint32)call.adapterNum);
            PutU32(at + 28, (uint32)call.targetNum);
            char *text = at + 32;
            int count = call.opCode == QUIB_COMMAND_HOT_ADD_DISK ? 4 : 1;
            for (int i = 0; i < count; i++) {
                PutText(text, call.texts[i], call.lengths[i]);
                text += call.lengths[i] + 1;
            }
            break;
        }
        case QUIB_COMMAND_HOT_EXTEND_DISK:
            PutU32(at, call.word);
            PutU32(at + 4, (uint32)call.lengths[0]);
            PutU32(at + 8, (uint32)call.adapterNum);
            PutU32(at + 12, (uint32)call.targetNum);
            PutU32(at + 16, (uint32)((uint64)call.extension & 0xFFFFFFFFu));
            PutU32(at + 20, (uint32)((uint64)call.extension >> 32));
            PutText(at + 24, call.texts[0], call.lengths[0]);
            break;
        case QUIB_COMMAND_HOT_ADD_DEVICE:
            PutU32(at, (uint32)call.deviceType);
            PutU32(at + 4, (uint32)call.lists[0].size());
            PutU32(at + 8, call.value);
            PutU32(at + 12, (uint32)call.lists[1].size());
            PutText(at + 16, call.lists[0].data(), call.lists[0].size());
            PutText(at + 16 + call.lists[0].size(), call.lists[1].data(), call.lists[1].size());
            break;
        case QUIB_COMMAND_HOT_REMOVE_DEVICE:
            PutU32(at, (uint32)call.deviceType);
            PutU32(at + 4, (uint32)call.lists[0].size());
            PutText(at + 8, call.lists[0].data(), call.lists[0].size());
            break;
        default:
            PutU32(at, call.word);
            break;
    }
}

QuibError CheckVM(CastrelVM *vm, uint32 checks, const char *function)
{
    CastrelVMRuntimeState *runtime = vm->ruxConnection;
    if ((checks & kSocket) && (runtime == NULL || runtime->automationAsyncSocket == NULL)) {
        QUIB_LOG("VM is not running, return QUIB_E_VM_NOT_RUNNING\n");
        return LogFailure(QUIB_E_VM_NOT_RUNNING, function, __LINE__);
    }
    uint32 rr = runtime != NULL ? runtime->recordReplayState : 0;
    if ((checks & kRecord) && (rr & kRecording)) {
        return QUIB_E_NOT_ALLOWED_DURING_VM_RECORDING;
    }
    if ((checks & kReplay) && (rr & kReplaying)) {
        return QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY;
    }
    return QUIB_OK;
}

// The common entry after the argument checks: VM checks, op, request, start.
void StartCall(QuibHandle job, QuibHandle vmHandle, const HotCall &call, uint32 checks,
               const char *function)
{
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        QuibJob_FinishWithError(job, vmHandle, LogFailure(QUIB_E_INVALID_ARG, function, __LINE__));
        return;
    }
    CastrelLockHandleState(record);
    CastrelAsyncOp *op = NULL;
    QuibError err = CheckVM(vm, checks, function);
    if (err == QUIB_OK) {
        op = CastrelAsyncOp_AllocAsyncOp(
            call.opCode, call.hotDevice ? CastrelVMStartHotDeviceOp : CastrelAsyncOp_SendMsgToRUX,
            call.hotDevice ? QuibVM_HotDeviceCompletion : CastrelAsyncOp_GenericCompletion,
            vm->host, vm, job);
        err = op == NULL ? QUIB_E_OUT_OF_MEMORY : QUIB_OK;
    }
    if (err == QUIB_OK) {
        CastrelVMRuntimeState *runtime = vm->ruxConnection;
        uint64 total = (uint64)kHeaderLength + call.body;
        op->ruxMessage =
            total > QUIBMSG_MAX_REQUEST_LENGTH
                ? NULL
                : QuibMsg_CreateRequest((uint32)total, call.opCode, op->cookie,
                                        (int)runtime->credentialType, runtime->credential);
        err = op->ruxMessage == NULL ? QUIB_E_OUT_OF_MEMORY : QUIB_OK;
    }
    if (err == QUIB_OK) {
        FillBody(call, op->ruxMessage + kHeaderLength);
        if (call.hotDevice) {
            CastrelHotDeviceOpWords *words = WordsOf(op);
            words->waitForDUDO = FALSE;
            words->options = call.word;
            words->deviceType = call.deviceType;
            words->scsiDevice = call.scsiDevice;
            words->adapterNum = call.adapterNum;
            words->targetNum = call.targetNum;
            words->jobState = NULL;
        }
        CastrelAsyncOp_StartAsyncOp(op);
    }
    CastrelUnlockHandleState(record);
    CastrelAsyncOp_FinishOpOrJob(err, op, job, vmHandle);
}

// A request of body bytes, refused with 2 past the message limit, after the argument checks'
// error.
void StartSized(QuibHandle job, QuibHandle vmHandle, HotCall &call, uint64 body, QuibError err,
                uint32 checks, const char *function)
{
    if (err == QUIB_OK && body + kHeaderLength > QUIBMSG_MAX_REQUEST_LENGTH) {
        err = QUIB_E_OUT_OF_MEMORY;
    }
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, err);
        return;
    }
    call.body = (uint32)body;
    StartCall(job, vmHandle, call, checks, function);
}

QuibHandle CreateJob(QuibEventProc callback, void *clientData, const char *function)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        LogFailure(QUIB_E_FAIL, function, __LINE__);
    }
    return job;
}

// Texts that must be given (NULL is refused), then all of them valid UTF-8.
QuibError CheckTexts(HotCall &call, int count, const char *function)
{
    for (int i = 0; i < count; i++) {
        if (call.texts[i] == NULL) {
            return LogFailure(QUIB_E_INVALID_ARG, function, __LINE__);
        }
    }
    for (int i = 0; i < count; i++) {
        if (!Quib_IsValidString(call.texts[i])) {
            return QUIB_E_INVALID_UTF8_STRING;
        }
        call.lengths[i] = strlen(call.texts[i]);
    }
    return QUIB_OK;
}

// Every property of the list handle, serialised under the list's lock.
QuibError SerializeList(QuibHandle list, std::string *out)
{
    void *state = NULL;
    CastrelHandleState *record =
        CastrelSDKGetHandleState(list, CASTREL_HANDLE_TYPE_PROPERTY_LIST, &state);
    if (record == NULL || state == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    CastrelHandleStateLock lock(record);
    size_t size = 0;
    char *bytes = NULL;
    QuibError err = QuibPropertyList_Serialize((QuibPropertyList *)state, FALSE, &size, &bytes);
    if (err == QUIB_OK) {
        out->assign(bytes != NULL ? bytes : "", size);
    }
    free(bytes);
    return err;
}

bool IsList(QuibHandle list)
{
    return list == 0 || Quib_GetHandleType(list) == CASTREL_HANDLE_TYPE_PROPERTY_LIST;
}

int32 ReadInt(QuibHandle list, int id, bool *ok)
{
    int32 value = -1;
    *ok = list != 0 && Quib_GetProperties(list, id, &value, 0) == QUIB_OK;
    return *ok ? value : -1;
}

// Ops 138 and 139: the lists and what the device list says about the device.
QuibHandle StartDeviceCall(HotCall &call, QuibHandle vmHandle, QuibHandle deviceList,
                           QuibHandle secondList, QuibEventProc callback, void *clientData,
                           const char *function)
{
    QuibHandle job = CreateJob(callback, clientData, function);
    if (job == 0) {
        return 0;
    }
    QuibError err = IsList(deviceList) && IsList(secondList)
                        ? QUIB_OK
                        : LogFailure(QUIB_E_INVALID_ARG, function, __LINE__);
    bool ok = false;
    call.hotDevice = true;
    call.scsiDevice =
        ReadInt(deviceList, DEVICE_CONTROLLER_TYPE, &ok) == QUIB_CONTROLLER_SCSI && ok;
    if (call.opCode == QUIB_COMMAND_HOT_REMOVE_DEVICE) {
        call.adapterNum = ReadInt(deviceList, DEVICE_CONTROLLER_BUSNUM, &ok);
        call.targetNum = ReadInt(deviceList, DEVICE_CONTROLLER_SLOTNUM, &ok);
    }
    QuibHandle lists[2] = {deviceList, secondList};
    for (int i = 0; i < 2 && err == QUIB_OK; i++) {
        if (lists[i] != 0) {
            err = SerializeList(lists[i], &call.lists[i]);
        }
    }
    uint64 body = (call.opCode == QUIB_COMMAND_HOT_ADD_DEVICE ? 16 : 8) +
                  (uint64)call.lists[0].size() + call.lists[1].size();
    StartSized(job, vmHandle, call, body, err, kSocket | kReplay, function);
    return job;
}

QuibHandle StartWordCall(int32 opCode, QuibHandle vmHandle, uint32 word, uint32 checks,
                         QuibEventProc callback, void *clientData, const char *function)
{
    QuibHandle job = CreateJob(callback, clientData, function);
    if (job != 0) {
        HotCall call(opCode);
        call.word = word;
        StartCall(job, vmHandle, call, checks, function);
    }
    return job;
}

// Step 6 of the DUDO match: the record is done; its job gets error, or the VM event 28.
void FinishRecord(CastrelVM *vm, CastrelDUDOJobState *state, int64 error)
{
    QUIB_LOG(
        "Castrel: complete in DUDO for hot device op. jobHandle=%d, deviceType=%d, "
        "scsiDevice=%d, adapter#=%d, target#=%d, dudoJobState=%p, err=%d\n",
        (int)state->jobHandle, state->deviceType, (int)state->scsiDevice, state->adapterNum,
        state->targetNum, (void *)state, (int)(error & 0xFFFFFFF));
    if (UpdatesState(vm)) {
        QuibVM_UpdateDevices(vm);
    }
    if (state->jobHandle != 0) {
        QuibJob_FinishWithError(state->jobHandle, vm->vmHandleState->handleId, (QuibError)error);
        Quib_ReleaseHandle(state->jobHandle);
    } else {
        RUXI_ReportEvent(vm->vmHandleState, QUIB_EVENTTYPE_HOT_DEVICE_REMOVED, 0);
    }
    free(state);
}

bool Ready(CastrelVM *vm, CastrelDUDOJobState *state)
{
    bool exists = QuibVM_IsDevicePresent(vm, state->deviceType, state->scsiDevice,
                                         state->adapterNum, state->targetNum) != FALSE;
    QUIB_LOG(
        "CastrelVMFinishHotDeviceOpInDUDO: deviceExists = %s, deviceType = %d, scsiDevice = %s, "
        "adapterNum = %d, targetNum = %d\n",
        exists ? "true" : "false", state->deviceType, state->scsiDevice ? "true" : "false",
        state->adapterNum, state->targetNum);
    bool adds =
        state->opCode == QUIB_COMMAND_HOT_ADD_DISK || state->opCode == QUIB_COMMAND_HOT_ADD_DEVICE;
    return exists == adds;
}

}  // namespace

namespace {

// The disk calls: count texts (NULL refused), a body of fixed bytes and the texts.
QuibHandle StartDiskCall(HotCall &call, int count, uint64 fixed, QuibHandle vmHandle,
                         uint32 options, int32 adapterNum, int32 targetNum, QuibEventProc callback,
                         void *clientData, const char *function)
{
    QuibHandle job = CreateJob(callback, clientData, function);
    if (job == 0) {
        return 0;
    }
    QuibError err = CheckTexts(call, count, function);
    uint64 body = fixed;
    for (int i = 0; i < count; i++) {
        body += call.lengths[i];
    }
    call.word = options;
    call.adapterNum = adapterNum;
    call.targetNum = targetNum;
    call.deviceType = QUIB_DEVICE_TYPE_DISK;
    call.scsiDevice = TRUE;
    call.hotDevice = true;
    StartSized(job, vmHandle, call, body, err, kSocket | kRecord | kReplay, function);
    return job;
}

}  // namespace

QuibHandle QuibVM_HotAddDisk(QuibHandle vmHandle, uint32 options, const char *string1,
                             const char *string2, const char *string3, const char *string4,
                             int32 adapterNum, int32 targetNum, QuibEventProc callback,
                             void *clientData)
{
    HotCall call(QUIB_COMMAND_HOT_ADD_DISK);
    const char *texts[4] = {string1, string2, string3, string4};
    memcpy(call.texts, texts, sizeof texts);
    // String 3 is refused when NULL like the others: the request needs a text there.
    return StartDiskCall(call, 4, 36, vmHandle, options, adapterNum, targetNum, callback,
                         clientData, "QuibVM_HotAddDisk");
}

QuibHandle QuibVM_HotRemoveDisk(QuibHandle vmHandle, uint32 options, const char *string1,
                                int32 adapterNum, int32 targetNum, QuibEventProc callback,
                                void *clientData)
{
    HotCall call(QUIB_COMMAND_HOT_REMOVE_DISK);
    call.texts[0] = string1;
    return StartDiskCall(call, 1, 33, vmHandle, options, adapterNum, targetNum, callback,
                         clientData, "QuibVM_HotRemoveDisk");
}

QuibHandle QuibVM_HotExtendDisk(QuibHandle vmHandle, uint32 options, const char *path,
                                int32 adapterNum, int32 targetNum, int64 extension,
                                QuibEventProc callback, void *clientData)
{
    HotCall call(QUIB_COMMAND_HOT_EXTEND_DISK);
    call.extension = extension;
    call.texts[0] = path;
    return StartDiskCall(call, 1, 25, vmHandle, options, adapterNum, targetNum, callback,
                         clientData, "QuibVM_HotExtendDisk");
}

QuibHandle QuibVM_HotAddDevice(QuibHandle vmHandle, int32 deviceType, QuibHandle deviceList,
                               uint32 value, QuibHandle secondList, QuibEventProc callback,
                               void *clientData)
{
    HotCall call(QUIB_COMMAND_HOT_ADD_DEVICE);
    call.deviceType = deviceType;
    call.value = value;
    return StartDeviceCall(call, vmHandle, deviceList, secondList, callback, clientData,
                           "QuibVM_HotAddDevice");
}

QuibHandle QuibVM_HotRemoveDevice(QuibHandle vmHandle, int32 deviceType, QuibHandle deviceList,
                                  QuibEventProc callback, void *clientData)
{
    HotCall call(QUIB_COMMAND_HOT_REMOVE_DEVICE);
    call.deviceType = deviceType;
    return StartDeviceCall(call, vmHandle, deviceList, 0, callback, clientData,
                           "QuibVM_HotRemoveDevice");
}

QuibHandle QuibVM_HotPlugCPU(QuibHandle vmHandle, uint32 number, QuibEventProc callback,
                             void *clientData)
{
    return StartWordCall(QUIB_COMMAND_HOT_PLUG_CPU, vmHandle, number, kSocket | kReplay, callback,
                         clientData, "QuibVM_HotPlugCPU");
}

QuibHandle QuibVM_HotPlugMemory(QuibHandle vmHandle, uint32 number, QuibEventProc callback,
                                void *clientData)
{
    return StartWordCall(QUIB_COMMAND_HOT_PLUG_MEMORY, vmHandle, number, kSocket | kReplay,
                         callback, clientData, "QuibVM_HotPlugMemory");
}

QuibHandle QuibVM_HotPlugBeginBatch(QuibHandle vmHandle, uint32 options, QuibEventProc callback,
                                    void *clientData)
{
    return StartWordCall(QUIB_COMMAND_HOT_PLUG_BEGIN_BATCH, vmHandle, options, kSocket, callback,
                         clientData, "QuibVM_HotPlugBeginBatch");
}

QuibHandle QuibVM_HotPlugCommitBatch(QuibHandle vmHandle, Bool flag, QuibEventProc callback,
                                     void *clientData)
{
    return StartWordCall(QUIB_COMMAND_HOT_PLUG_COMMIT_BATCH, vmHandle, (uint32)(uint8)flag, kSocket,
                         callback, clientData, "QuibVM_HotPlugCommitBatch");
}

void CastrelVMStartHotDeviceOp(CastrelAsyncOp *op)
{
    if (op == NULL || op->vm == NULL || op->vm->vmHandleState == NULL) {
        if (op != NULL) {
            CastrelAsyncOp_FinishAsyncOp(QUIB_E_INVALID_ARG, op);
        }
        return;
    }
    CastrelVM *vm = op->vm;
    CastrelHandleState *record = vm->vmHandleState;
    CastrelLockHandleState(record);
    CastrelHotDeviceOpWords *words = WordsOf(op);
    words->waitForDUDO = FALSE;
    bool waits = op->asyncOpType != QUIB_COMMAND_HOT_EXTEND_DISK && HasDudoMount(record);
    if (waits && ListOf(vm) == NULL) {
        waits = Dudo_SetCurrentPath(record->dudoContext, record->dudoPath) >= 0 &&
                Dudo_RegisterCallback(record->dudoContext, kDevicePath, 3,
                                      (void *)CastrelVMHotDeviceDUDOCallback) >= 0;
    }
    CastrelDUDOJobState *state =
        waits ? (CastrelDUDOJobState *)calloc(1, sizeof(CastrelDUDOJobState)) : NULL;
    if (waits && state == NULL && ListOf(vm) == NULL) {
        Unregister(record);
    }
    if (state != NULL) {
        state->opCode = op->asyncOpType;
        state->jobHandle = op->jobHandle;
        op->jobHandle = 0;
        state->options = words->options;
        state->deviceType = words->deviceType;
        state->scsiDevice = words->scsiDevice;
        state->adapterNum = words->adapterNum;
        state->targetNum = words->targetNum;
        state->next = ListOf(vm);
        ListOf(vm) = state;
        words->jobState = state;
        words->waitForDUDO = TRUE;
        QUIB_LOG(
            "Castrel: Start hot device op (%d). jobHandle=%d, deviceType=%d, scsiDevice=%d, "
            "adapter#=%d, target#=%d, dudoJobState=%p, waitForChangeInDUDO=%d\n",
            op->asyncOpType, (int)state->jobHandle, state->deviceType, (int)state->scsiDevice,
            state->adapterNum, state->targetNum, (void *)state, 1);
    }
    CastrelUnlockHandleState(record);
    CastrelAsyncOp_SendMsgToRUX(op);
}

void QuibVM_HotDeviceCompletion(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    if (op == NULL || op->vm == NULL) {
        return;
    }
    CastrelVM *vm = op->vm;
    CastrelHotDeviceOpWords *words = WordsOf(op);
    CastrelDUDOJobState *state = words->jobState;
    bool listed = state != NULL && OnList(vm, state);
    if (listed) {
        state->replyReceived = TRUE;
        uint64 length = 0;
        const uint8 *body = vm->ruxConnection != NULL && vm->ruxConnection->message != NULL
                                ? CastrelVMReplyBody(vm, &length)
                                : NULL;
        if (op->asyncOpType == QUIB_COMMAND_HOT_ADD_DEVICE && error == QUIB_OK && body != NULL &&
            length >= 8) {
            memcpy(&state->adapterNum, body, 4);
            memcpy(&state->targetNum, body + 4, 4);
            QUIB_LOG("QuibVM_HotDeviceCompletion: Received from RUX targetNum = %d\n",
                     state->targetNum);
        }
    }
    if (state != NULL) {
        QUIB_LOG(
            "Castrel: rux returned for hot device op (%d). jobHandle=%d, deviceType=%d, "
            "scsiDevice=%d, adapter#=%d, target#=%d, dudoJobState=%p, waitForChangeInDUDO=%d, "
            "err=%d\n",
            op->asyncOpType, listed ? (int)state->jobHandle : 0, words->deviceType,
            (int)words->scsiDevice, words->adapterNum, words->targetNum, (void *)state,
            (int)words->waitForDUDO, (int)(error & 0xFFFFFFF));
    }
    if (!words->waitForDUDO) {
        if (UpdatesState(vm)) {
            QuibVM_UpdateDevices(vm);
        }
        CastrelAsyncOp_GenericCompletion(error, op, jobHandle);
        return;
    }
    if (!listed) {
        return;  // abandoned with the connection: its job is finished
    }
    CastrelVMFinishHotDeviceOpInDUDO(vm, state, error);
    if (op->asyncOpType == QUIB_COMMAND_HOT_REMOVE_DEVICE && OnList(vm, state) &&
        state->jobHandle != 0) {
        QuibJob_FinishWithError(state->jobHandle, vm->vmHandleState->handleId, error);
        Quib_ReleaseHandle(state->jobHandle);
        state->jobHandle = 0;
    }
}

void CastrelVMFinishHotDeviceOpInDUDO(CastrelVM *vm, CastrelDUDOJobState *only, int64 error)
{
    if (vm == NULL || vm->vmHandleState == NULL) {
        return;
    }
    CastrelHandleState *record = vm->vmHandleState;
    CastrelLockHandleState(record);
    CastrelDUDOJobState *walk = ListOf(vm);
    ListOf(vm) = NULL;
    while (walk != NULL) {
        CastrelDUDOJobState *state = walk;
        walk = walk->next;
        bool finish =
            state->replyReceived && (error != 0 ? only == NULL || state == only : Ready(vm, state));
        if (finish) {
            FinishRecord(vm, state, error);
        } else {
            state->next = ListOf(vm);
            ListOf(vm) = state;
        }
    }
    if (ListOf(vm) == NULL) {
        Unregister(record);
    }
    CastrelUnlockHandleState(record);
}

void CastrelVMHotDeviceDUDOCallback(CastrelVM *vm, DudoUpdateInfo *changes)
{
    (void)changes;
    CastrelVMFinishHotDeviceOpInDUDO(vm, NULL, 0);
}

void CastrelVMAbandonHotDeviceOps(CastrelVM *vm, QuibError error)
{
    if (vm == NULL || vm->vmHandleState == NULL || ListOf(vm) == NULL) {
        return;
    }
    CastrelHandleState *record = vm->vmHandleState;
    CastrelLockHandleState(record);
    CastrelDUDOJobState *walk = ListOf(vm);
    ListOf(vm) = NULL;
    Unregister(record);
    while (walk != NULL) {
        CastrelDUDOJobState *state = walk;
        walk = walk->next;
        QUIB_LOG("Castrel: hot device op (%d) abandoned, jobHandle=%d, err=%d\n", state->opCode,
                 (int)state->jobHandle, (int)error);
        if (state->jobHandle != 0) {
            QuibJob_FinishWithError(state->jobHandle, record->handleId, error);
            Quib_ReleaseHandle(state->jobHandle);
        }
        free(state);
    }
    CastrelUnlockHandleState(record);
}

uint32 CastrelVMHotDeviceOpsPending(CastrelVM *vm)
{
    uint32 count = 0;
    for (CastrelDUDOJobState *it = vm != NULL ? ListOf(vm) : NULL; it != NULL; it = it->next) {
        count++;
    }
    return count;
}
