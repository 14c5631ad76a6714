// Processing of the events that a VM process sends: each body is read only when the message
// holds its bytes.
#include "castrelVMEvents.h"

#include <stdlib.h>
#include <string.h>

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelPropertyList.h"
#include "castrelUIHelper.h"
#include "castrelVMConnect.h"
#include "castrelVMMessages.h"

namespace {

const uint32 kEventTypeOffset = 51;
const uint32 kEventHeaderLength = 55;

enum {
    kEventProperties = 1,
    kEventProgress = 3,
    kEventToolsState = 9,
    kEventRecording = 12,
    kEventRecordStopped = 13,
    kEventReplaying = 14,
    kEventReplayStopped = 15,
    kEventUIMessageOpen = 17,
    kEventUIMessageClose = 18,
    kEventUIMessageLocalized = 20,
    kEventDebugStub = 23,
    kEventPaused = 24,
    kEventSnapshotUpdate = 25,
    kEventTimeMarker = 27,
    kEventReplayDebuggerAttached = 29,
    kEventReplayDebuggerDetached = 30,
};

uint32 U32At(const uint8 *message, uint32 offset)
{
    uint32 value;
    memcpy(&value, message + offset, sizeof value);
    return value;
}

// Header plus body length, never more than the message holds.
uint64 Available(const uint8 *message, uint32 length)
{
    const QuibMsgHeader *header = (const QuibMsgHeader *)message;
    uint64 available = (uint64)header->headerLength + header->bodyLength;
    return available < length ? available : length;
}

// TRUE when the u32 length at lengthOffset and that many bytes at dataOffset lie inside.
bool HoldsSized(const uint8 *message, uint32 length, uint32 lengthOffset, uint32 dataOffset)
{
    return length >= dataOffset && U32At(message, lengthOffset) <= length - dataOffset;
}

QuibHandle NewList()
{
    QuibHandle list = 0;
    QuibPropertyList_Create(&list);
    return list;
}

void ReportToOperation(CastrelVM *vm, const uint8 *message, int32 type, uint64 cookie)
{
    CastrelAsyncOp *op = CastrelAsyncOp_FindOpByCookie(vm, cookie);
    if (op == NULL) {
        return;
    }
    if (type == kEventProgress) {
        CastrelAsyncOpReportProgress(op);
        return;
    }
    CastrelHandleState *job =
        CastrelSDKGetHandleState(op->jobHandle, CASTREL_HANDLE_TYPE_JOB, NULL);
    if (job == NULL) {
        QUIB_LOG("%s: Could not find job handle to report event.\n", "QuibVMProcessRUXEvent");
        return;
    }
    CastrelLockHandleState(job);
    RUXI_ReportEvent(job, type, 0);
    CastrelUnlockHandleState(job);
    (void)message;
}

void SetPaused(CastrelVM *vm, const uint8 *message, uint32 length)
{
    if (length < 56 || Available(message, length) <= kEventHeaderLength) {
        return;
    }
    if (message[kEventHeaderLength] != 0) {
        vm->ruxConnection->powerState |= CASTREL_VM_PAUSED;
    } else {
        vm->ruxConnection->powerState &= ~CASTREL_VM_PAUSED;
    }
}

void RefreshToolsState(CastrelVM *vm)
{
    CastrelVMGetToolsProperties(vm);
    int32 state = 0;
    CastrelHandleState *record = vm->vmHandleState;
    if (record->propertyCache == NULL ||
        QuibPropertyList_GetInteger(record->propertyCache, 152, 0, &state) != QUIB_OK ||
        state != 1) {
        CastrelVMResetToolsProperties(vm);
    }
}

// Handles an event of the VM as a whole. FALSE when it is not reported.
bool ProcessVMEvent(CastrelVM *vm, const uint8 *message, uint32 length, int32 type,
                    QuibHandle *list)
{
    CastrelHandleState *record = vm->vmHandleState;
    switch (type) {
        case kEventProperties:
            if (HoldsSized(message, length, 59, 63) && record->propertyCache != NULL) {
                QuibPropertyList_DeserializeUpdate(record->propertyCache,
                                                   (const char *)message + 63, U32At(message, 59));
            }
            return true;
        case kEventToolsState:
            RefreshToolsState(vm);
            return false;
        case kEventRecording:
            QuibVMUpdateRecordReplayState(vm, 1);
            return false;
        case kEventRecordStopped:
        case kEventReplayStopped:
            QuibVMUpdateRecordReplayState(vm, 0);
            return false;
        case kEventReplaying:
            QuibVMUpdateRecordReplayState(vm, 2);
            return false;
        case kEventUIMessageOpen:
        case kEventUIMessageLocalized:
            *list = NewList();
            QuibVM_ProcessUIMsgOpenEvent(vm, message, length, type == kEventUIMessageLocalized,
                                         *list);
            return true;
        case kEventUIMessageClose:
            *list = NewList();
            QuibVM_ProcessUIMsgCloseEvent(vm, message, length, *list);
            return true;
        case kEventDebugStub:
            *list = NewList();
            if (HoldsSized(message, length, 55, 59)) {
                QuibPropertyList_AppendProperties(*list, 6800, (int)U32At(message, 55),
                                                  message + 59, 0);
            }
            return true;
        case kEventPaused:
            SetPaused(vm, message, length);
            return true;
        case kEventSnapshotUpdate:
            if (!HoldsSized(message, length, 59, 63) ||
                CastrelVMParseSnapshotUpdate(vm, message + 63, U32At(message, 59)) != QUIB_OK) {
                return false;
            }
            QUIB_LOG("%s: Sending Halvar UI an update.", "QuibVMProcessSnapshotUpdateEvent");
            QuibUIHelper_SendReloadStateNotification(vm->ruxFileName);
            return true;
        case kEventTimeMarker:
            *list = NewList();
            QuibVMProcessTimeMarkerEncounteredEvent(vm, message, length, *list);
            return true;
        case kEventReplayDebuggerAttached:
            vm->ruxConnection->eventFlag = 1;
            return true;
        case kEventReplayDebuggerDetached:
            vm->ruxConnection->eventFlag = 0;
            return true;
        default:
            return true;
    }
}

}  // namespace

void QuibVMProcessRUXEvent(CastrelVM *vm, const uint8 *message, uint32 length)
{
    if (vm == NULL || message == NULL || vm->ruxConnection == NULL || vm->vmHandleState == NULL) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return;
    }
    if (length < kEventHeaderLength) {
        return;
    }
    int32 type = (int32)U32At(message, kEventTypeOffset);
    QUIB_LOG("%s: Received event %d for VM %s.\n", "QuibVMProcessRUXEvent", type,
             vm->ruxFileName != NULL ? vm->ruxFileName : "");
    const QuibCommandResponseHeader *header = (const QuibCommandResponseHeader *)message;
    if (header->requestCookie != 0) {
        ReportToOperation(vm, message, type, header->requestCookie);
        return;
    }
    QuibHandle list = 0;
    if (ProcessVMEvent(vm, message, length, type, &list)) {
        RUXI_ReportEvent(vm->vmHandleState, type, list);
    }
    if (list != 0) {
        Quib_ReleaseHandle(list);
    }
}

QuibError QuibVMProcessTimeMarkerEncounteredEvent(CastrelVM *vm, const uint8 *message,
                                                  uint32 length, QuibHandle list)
{
    (void)vm;
    uint64 available =
        message != NULL && length >= kEventHeaderLength ? Available(message, length) : 0;
    if (available < 59) {
        return QUIB_E_INVALID_MESSAGE_HEADER;
    }
    uint32 size = U32At(message, 55);
    if (available - 59 < size) {
        return QUIB_E_INVALID_MESSAGE_BODY;
    }
    void *state = NULL;
    CastrelHandleState *record =
        CastrelSDKGetHandleState(list, CASTREL_HANDLE_TYPE_PROPERTY_LIST, &state);
    if (record == NULL || state == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    CastrelLockHandleState(record);
    QuibError err =
        QuibPropertyList_Deserialize((QuibPropertyList *)state, (const char *)message + 59, size);
    CastrelUnlockHandleState(record);
    return err;
}

QuibError CastrelVMGetDictText(QuibPropertyList *list, int32 propertyId, char **text)
{
    *text = NULL;
    int size = 0;
    uint8 *blob = NULL;
    QuibError err = QuibPropertyList_GetBlob(list, propertyId, 0, &size, &blob);
    if (err == QUIB_OK) {
        *text = (char *)calloc((size_t)size + 1, 1);
        if (*text == NULL) {
            err = QUIB_E_OUT_OF_MEMORY;
        } else if (size > 0) {
            memcpy(*text, blob, size);
        }
    }
    free(blob);
    return err;
}

QuibError CastrelVMParseSnapshotUpdate(CastrelVM *vm, const uint8 *bytes, uint32 length)
{
    QuibPropertyList update;
    QuibPropertyList_Initialize(&update);
    QuibError err = QuibPropertyList_Deserialize(&update, (const char *)bytes, length);
    free(vm->configDictText);
    free(vm->vmsdDictText);
    vm->configDictText = NULL;
    vm->vmsdDictText = NULL;
    const int32 ids[2] = {4228, 4229};
    char **texts[2] = {&vm->configDictText, &vm->vmsdDictText};
    for (int i = 0; i < 2 && err == QUIB_OK; i++) {
        err = CastrelVMGetDictText(&update, ids[i], texts[i]);
    }
    QuibPropertyList_Clear(&update);
    if (err != QUIB_OK) {
        free(vm->configDictText);
        free(vm->vmsdDictText);
        vm->configDictText = NULL;
        vm->vmsdDictText = NULL;
        return err;
    }
    return QuibUpdateVmSnapshotTree(vm, TRUE);
}

void QuibVMNotifyGUIOfConfigChanges(CastrelVM *vm)
{
    if (vm == NULL) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return;
    }
    CastrelHost *host = vm->host;
    if (host != NULL && host->hostType == QUIB_HOSTTYPE_TRESTLE && host->isConnected &&
        !(host->options & 0x2000)) {
        QuibUIHelper_SendReloadStateNotification(vm->ruxFileName);
    }
}
