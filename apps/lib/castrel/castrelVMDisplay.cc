// Guest display operations: screen capture through the VM process, and the resolution and
// monitor layout written as MKS commands under "mks/cmd/##".
#include "castrelVMDisplay.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelSnapshotInfo.h"
#include "castrelVM.h"
#include "castrelVMConnect.h"
#include "castrelVMOpStart.h"

namespace {

const uint32 kReplaying = 0x2;
const uint32 kCaptureReplyFixedLength = 59;
const char kNotRunning[] = "VM is not running, return QUIB_E_VM_NOT_RUNNING\n";

bool HasSocket(const CastrelVM *vm)
{
    return vm->ruxConnection != NULL && vm->ruxConnection->automationAsyncSocket != NULL;
}

uint32 PowerState(const CastrelVM *vm)
{
    return vm->ruxConnection != NULL ? vm->ruxConnection->powerState : 0;
}

bool Replaying(const CastrelVM *vm)
{
    return vm->ruxConnection != NULL && (vm->ruxConnection->recordReplayState & kReplaying);
}

const CastrelVMOps *BackEnd(const CastrelVM *vm)
{
    return vm->vmHandleState != NULL ? CastrelGetVMBackEndOps(vm->vmHandleState) : NULL;
}

CastrelVMOpProc ResolutionSlot(const CastrelVM *vm)
{
    const CastrelVMOps *ops = BackEnd(vm);
    return ops != NULL ? ops->setScreenResolutionProc : NULL;
}

CastrelVMOpProc TopologySlot(const CastrelVM *vm)
{
    const CastrelVMOps *ops = BackEnd(vm);
    return ops != NULL ? ops->setDisplayTopologyProc : NULL;
}

uint32 U32At(const uint8 *bytes, uint32 offset)
{
    uint32 value;
    memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// The checks both MKS calls make before the op, with the VM locked: power, replay, and
// without a back-end slot the guest's capability and the socket.
QuibError RefuseMksCommand(CastrelVM *vm, bool hasSlot, int capability, const char *function)
{
    CASTREL_ASSERT_LOCKED(vm->vmHandleState);
    if (!(PowerState(vm) & CASTREL_VM_POWERED_ON)) {
        QUIB_LOG("%s", kNotRunning);
        return QUIB_E_VM_NOT_RUNNING;
    }
    if (Replaying(vm)) {
        return QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY;
    }
    if (hasSlot) {
        return QUIB_OK;
    }
    Bool supported = FALSE;
    QuibError err = CastrelGetBoolProperty(vm->vmHandleState, capability, &supported);
    if (err != QUIB_OK) {
        return err;
    }
    if (!supported) {
        QUIB_LOG("%s. Return QUIB_E_OP_NOT_SUPPORTED_ON_GUEST\n", function);
        return QUIB_E_OP_NOT_SUPPORTED_ON_GUEST;
    }
    if (!HasSocket(vm)) {
        QUIB_LOG("%s", kNotRunning);
        return QUIB_E_VM_NOT_RUNNING;
    }
    return QUIB_OK;
}

// Opens the op's own context and transaction and writes a new command element with its
// "op"; the element's full path becomes the op's name and the current path.
bool BeginMksCommand(CastrelAsyncOp *op, const char *command, bool *inTransaction)
{
    *inTransaction = false;
    if (op->vm->vmHandleState == NULL || op->vm->vmHandleState->dudoPath == NULL ||
        Dudo_AllocCtx(Quib_GetGlobalDb(), &op->dudoContext) < 0) {
        op->dudoContext = NULL;
        return false;
    }
    DudoCtxH ctx = op->dudoContext;
    char element[DUDO_PATH_BUF_SIZE];
    if (Dudo_SetCurrentPath(ctx, op->vm->vmHandleState->dudoPath) < 0 ||
        Dudo_BeginTransaction(ctx) < 0) {
        return false;
    }
    *inTransaction = true;
    op->removeByUnset = 0;
    return Dudo_NewArrayIndex(ctx, "mks/cmd/##", element) >= 0 &&
           Dudo_GetAbsPath(ctx, element, element) >= 0 &&
           (op->commandPath = strdup(element)) != NULL &&
           Dudo_SetCurrentPath(ctx, op->commandPath) >= 0 && Dudo_Set(ctx, "op", command) >= 0;
}

// Watches the command's "status" through the engine's generic callback.
bool WatchMksStatus(CastrelAsyncOp *op)
{
    DudoCtxH ctx = op->dudoContext;
    return Dudo_SetCurrentPath(ctx, op->commandPath) >= 0 &&
           Dudo_PollRegister(ctx, Quib_GetGlobalEventLoopClass()) >= 0 &&
           Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)ctx) >= 0 &&
           Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_FN,
                            (uintptr_t)CastrelAsyncOp_PerAsyncOpDUDOCallback) >= 0 &&
           Dudo_RegisterCallback(ctx, "status", 2, op) >= 0;
}

// Commits the transaction when err is QUIB_OK, else aborts it; the op then waits for its
// status, or is finished with the error.
void EndMksCommand(CastrelAsyncOp *op, QuibError err, bool inTransaction)
{
    if (inTransaction) {
        DudoRet ret = Dudo_EndTransaction(op->dudoContext, err == QUIB_OK);
        if (ret < 0 && err == QUIB_OK) {
            err = QUIB_LOG_ERROR(QUIB_E_DUDO, "%s", Dudo_GetErrorText(ret));
        }
    }
    if (err != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
    }
}

// One monitor's extents below the command element.
QuibError WriteMonitor(CastrelAsyncOp *op, uint32 index, QuibHandle monitor)
{
    CastrelHandleState *record =
        monitor != 0 ? CastrelSDKGetHandleState(monitor, CASTREL_HANDLE_TYPE_PROPERTY_LIST, NULL)
                     : NULL;
    if (record == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "Unable to access Quib handle.");
    }
    int32 x = 0, y = 0, width = 0, height = 0;
    CastrelLockHandleState(record);
    QuibError err =
        Quib_GetProperties(monitor, GUEST_MONITOR_WIDTH, &width, GUEST_MONITOR_HEIGHT, &height,
                           GUEST_MONITOR_X_COORDINATE, &x, GUEST_MONITOR_Y_COORDINATE, &y, 0);
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK) {
        return QUIB_LOG_ERROR(err, "Failed to read the properties of guest monitor #%u", index);
    }
    char extents[64];
    snprintf(extents, sizeof extents, "op/setDisplayTopology/in/extents/#%08x", index);
    DudoCtxH ctx = op->dudoContext;
    int ret = Dudo_SetCurrentPath(ctx, op->commandPath);
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, extents);
    ret = ret < 0 ? ret : Dudo_SetInt(ctx, "x", x);
    ret = ret < 0 ? ret : Dudo_SetInt(ctx, "y", y);
    ret = ret < 0 ? ret : Dudo_SetInt(ctx, "width", width);
    ret = ret < 0 ? ret : Dudo_SetInt(ctx, "height", height);
    if (ret < 0) {
        return QUIB_LOG_ERROR(QUIB_E_DUDO, "%s", Dudo_GetErrorText(ret));
    }
    QUIB_LOG("%s: set position of guest monitor #%d to (%d, %d) and resolution to %d x %d\n",
             "CastrelVMExecuteSetDisplayTopology", (int)index, x, y, width, height);
    return QUIB_OK;
}

}  // namespace

QuibHandle QuibVM_CaptureScreenImage(QuibHandle vmHandle, uint32 captureType,
                                     QuibHandle propertyList, QuibEventProc callback,
                                     void *clientData)
{
    (void)propertyList;
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;
    QuibHandle job = CastrelVMStartJob(vmHandle, callback, clientData, &vm, &record);
    if (vm == NULL) {
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = QUIB_OK;
    if (!HasSocket(vm)) {
        QUIB_LOG("%s", kNotRunning);
        err = QUIB_E_VM_NOT_RUNNING;
    }
    CastrelAsyncOp *op = CastrelVMNewOp(QUIB_COMMAND_CAPTURE_SCREEN, CastrelAsyncOp_SendMsgToRUX,
                                        CastrelFinishCaptureScreenImage, vm, job, &err);
    if (op != NULL) {
        CastrelVMRuntimeState *runtime = vm->ruxConnection;
        op->ruxMessage =
            QuibMsg_CreateRequest(QUIB_CAPTURE_SCREEN_REQUEST_LENGTH, op->asyncOpType, op->cookie,
                                  runtime->credentialType, runtime->credential);
        if (op->ruxMessage != NULL) {
            int32 none = -1;
            memcpy(op->ruxMessage + 51, &captureType, 4);
            memcpy(op->ruxMessage + 55, &none, 4);
        } else {
            err = QUIB_E_OUT_OF_MEMORY;
        }
    }
    return CastrelVMStartUnlocked(record, op, err, job, vmHandle);
}

void CastrelFinishCaptureScreenImage(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    if (op == NULL || jobHandle == 0) {
        return;
    }
    const uint8 *message = NULL;
    int64 imageOffset = 0, imageLength = 0;
    if (error == QUIB_OK) {
        uint64 bodyLength = 0;
        const uint8 *body = CastrelVMReplyBody(op->vm, &bodyLength);
        message = body != NULL ? op->vm->ruxConnection->message : NULL;
        const QuibMsgHeader *header = (const QuibMsgHeader *)message;
        // The reader holds totalMessageLength bytes; the image runs to the message's end.
        int64 available = message != NULL ? (int64)header->headerLength + (int64)bodyLength : 0;
        if (available >= kCaptureReplyFixedLength) {
            imageOffset = U32At(message, 55);
            imageLength = (int64)header->totalMessageLength - imageOffset;
        }
        if (available < kCaptureReplyFixedLength || imageLength < 0 ||
            available < imageLength + kCaptureReplyFixedLength ||
            imageOffset < kCaptureReplyFixedLength) {
            error = QUIB_LOG_ERROR(QUIB_E_INVALID_MESSAGE_BODY, "screen image past the reply");
            imageLength = 0;
        }
    }
    if (error != QUIB_OK) {
        imageLength = 0;
    }
    QuibJob_StartAsynchOpResultsFromOneVM(jobHandle, op->vmHandle, error);
    if (imageLength > 0) {
        QuibJob_SaveBlobResult(jobHandle, JOB_RESULT_SCREEN_IMAGE_DATA, (int32)imageLength,
                               message + imageOffset);
    }
    QuibJob_SaveIntegerResult(jobHandle, JOB_RESULT_SCREEN_IMAGE_SIZE, (int32)imageLength);
    QuibJob_FinishAsynchOpResultsFromOneVM(jobHandle);
}

QuibHandle QuibVM_SetScreenResolutionInGuest(QuibHandle vmHandle, int32 width, int32 height,
                                             QuibEventProc callback, void *clientData)
{
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;
    QuibHandle job = CastrelVMStartJob(vmHandle, callback, clientData, &vm, &record);
    if (vm == NULL) {
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = RefuseMksCommand(vm, ResolutionSlot(vm) != NULL, VM_SUPPORT_SET_RESOLUTION,
                                     "QuibVM_SetScreenResolutionInGuest");
    CastrelAsyncOp *op =
        CastrelVMNewOp(QUIB_COMMAND_CHANGE_SCREEN_RESOLUTION, CastrelVMExecuteSetScreenResolution,
                       CastrelAsyncOp_GenericCompletion, vm, job, &err);
    if (op != NULL) {
        memcpy(op->opSpecific, &width, sizeof width);
        memcpy(op->opSpecific + 4, &height, sizeof height);
    }
    return CastrelVMStartUnlocked(record, op, err, job, vmHandle);
}

void CastrelVMExecuteSetScreenResolution(CastrelAsyncOp *op)
{
    if (op->vm == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL), op);
        return;
    }
    QUIB_LOG("%s\n", "CastrelVMExecuteSetScreenResolution");
    CastrelVMOpProc slot = ResolutionSlot(op->vm);
    if (slot != NULL) {
        slot(op);
        return;
    }
    int32 width = 0, height = 0;
    memcpy(&width, op->opSpecific, sizeof width);
    memcpy(&height, op->opSpecific + 4, sizeof height);
    bool inTransaction = false;
    bool ok = BeginMksCommand(op, "resolutionSet", &inTransaction) &&
              Dudo_SetInt(op->dudoContext, "op/resolutionSet/in/width", width) >= 0 &&
              Dudo_SetInt(op->dudoContext, "op/resolutionSet/in/height", height) >= 0;
    if (ok) {
        QUIB_LOG("%s: set resolution to %d %d\n", "CastrelVMExecuteSetScreenResolution", width,
                 height);
        ok = WatchMksStatus(op);
    }
    EndMksCommand(op, ok ? QUIB_OK : QUIB_E_DUDO, inTransaction);
}

QuibHandle QuibVM_SetDisplayTopologyInGuest(QuibHandle vmHandle, const QuibHandle *monitors,
                                            int32 count, QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, "Failed to create new job.");
        return 0;
    }
    if (monitors == NULL || count <= 0) {
        QuibJob_FinishWithError(
            job, vmHandle,
            QUIB_LOG_ERROR(QUIB_E_INVALID_ARG,
                           "No display topology was provided so nothing to do."));
        return job;
    }
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        QuibJob_FinishWithError(job, vmHandle,
                                QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "Unable to access VM handle."));
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = RefuseMksCommand(vm, TopologySlot(vm) != NULL, VM_SUPPORT_SET_DISPLAY_TOPOLOGY,
                                     "QuibVM_SetDisplayTopologyInGuest");
    QuibHandle *copy = NULL;
    if (err == QUIB_OK) {
        copy = (QuibHandle *)calloc((size_t)count, sizeof *copy);
        err = copy == NULL ? QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL) : QUIB_OK;
    }
    CastrelAsyncOp *op =
        CastrelVMNewOp(QUIB_COMMAND_CHANGE_DISPLAY_TOPOLOGY, CastrelVMExecuteSetDisplayTopology,
                       CastrelAsyncOp_GenericCompletion, vm, job, &err);
    if (op != NULL) {
        for (int32 i = 0; i < count; i++) {
            // A handle that names no property list stays 0: the op refuses it, and never
            // releases a reference it did not take.
            if (CastrelSDKGetHandleState(monitors[i], CASTREL_HANDLE_TYPE_PROPERTY_LIST, NULL) !=
                NULL) {
                copy[i] = monitors[i];
                Quib_AddRefHandleImpl(copy[i], __FILE__, __LINE__);
            }
        }
        op->slots[0].handles = copy;
        op->slots[1].count = (uint32)count;
    } else {
        free(copy);
    }
    return CastrelVMStartUnlocked(record, op, err, job, vmHandle);
}

void CastrelVMExecuteSetDisplayTopology(CastrelAsyncOp *op)
{
    if (op->vm == NULL) {
        CastrelAsyncOp_FinishAsyncOp(
            QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "%s", "CastrelVMExecuteSetDisplayTopology"), op);
        return;
    }
    QUIB_LOG("%s\n", "CastrelVMExecuteSetDisplayTopology");
    CastrelVMOpProc slot = TopologySlot(op->vm);
    if (slot != NULL) {
        slot(op);
        return;
    }
    bool inTransaction = false;
    QuibError err =
        BeginMksCommand(op, "setDisplayTopology", &inTransaction) ? QUIB_OK : QUIB_E_DUDO;
    for (uint32 i = 0; err == QUIB_OK && i < op->slots[1].count; i++) {
        err = WriteMonitor(op, i, op->slots[0].handles[i]);
    }
    if (err == QUIB_OK && !WatchMksStatus(op)) {
        err = QUIB_E_DUDO;
    }
    EndMksCommand(op, err, inTransaction);
}
