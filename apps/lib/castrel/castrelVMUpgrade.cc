// The virtual-hardware upgrade (op 27) and the guest tools installation (ops 25, 26).
#include "castrelVMUpgrade.h"

#include <stdlib.h>
#include <string.h>

#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelPropertyList.h"
#include "castrelVMConnect.h"
#include "castrelVMDevices.h"
#include "castrelVMEvents.h"
#include "castrelVMProperties.h"
#include "castrelVMRequests.h"
#include "dudolib.h"
#include "unicode.h"

namespace {

const int32 kVMPowerState = 129;
const uint32 kPoweredOff = 0x2;
const uint32 kPoweredOn = 0x8;
const uint32 kSupportsToolsInstall = 0x4;
const uint32 kSupportsUpgrade = 0x8;
const int32 kUnsupportedHostType = 4;
const int32 kEventUIMessage = 17;
const int32 kMsgId = 4007, kMsgText = 4000, kMsgResponse = 4005, kMsgSendResponse = 4006;
const uint32 kInstallRequestLength = 60;  // header, options, length, the string's NUL

bool Connected(const CastrelVM *vm)
{
    return vm->ruxConnection != NULL && vm->ruxConnection->automationAsyncSocket != NULL;
}

bool Replaying(const CastrelVM *vm)
{
    return vm->ruxConnection != NULL && (vm->ruxConnection->recordReplayState & 0x2) != 0;
}

QuibError NotRunning()
{
    QUIB_LOG("VM is not running, return QUIB_E_VM_NOT_RUNNING\n");
    return QUIB_LOG_ERROR(QUIB_E_VM_NOT_RUNNING, NULL);
}

// The caller's options never claim an authentication trailer: only the signer sets that bit.
void OrRequestFlags(char *request, uint32 options)
{
    ((QuibCommandRequestHeader *)request)->requestFlags |=
        options & ~(uint32)QUIBMSG_REQUEST_FLAG_AUTH_TRAILER;
}

void FinishOrStart(QuibHandle job, QuibHandle vmHandle, CastrelAsyncOp *op, QuibError err)
{
    if (op != NULL) {
        if (err == QUIB_OK) {
            CastrelAsyncOp_StartAsyncOp(op);
        } else {
            CastrelAsyncOp_FinishAsyncOp(err, op);
        }
    } else if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, err);
    }
}

// The host, replay and capability checks of an upgrade, under the lock.
QuibError UpgradeRefusal(CastrelVM *vm)
{
    CASTREL_ASSERT_LOCKED(vm->vmHandleState);
    int32 hostType = 0;
    QuibError err = CastrelVMGetHostTypeOfVm(vm, &hostType);
    if (err != QUIB_OK) {
        return err;
    }
    if (hostType == kUnsupportedHostType) {
        return QUIB_E_NOT_SUPPORTED;
    }
    if (Replaying(vm)) {
        return QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY;
    }
    return (vm->supportedFeatures & kSupportsUpgrade) ? QUIB_OK : QUIB_E_NOT_SUPPORTED;
}

// Subscribes the question handlers and suspends the VM's own auto-answer for the upgrade.
QuibError WatchUpgradeMessages(CastrelAsyncOp *op, QuibHandle vmHandle)
{
    QuibError err = Quib_SubscribeToEvents(vmHandle, QUIB_EVENTTYPE_VM_QUESTION,
                                           CastrelVMUpgradeUserMsgHandler, NULL);
    if (err == QUIB_OK) {
        err = Quib_SubscribeToEvents(vmHandle, kEventUIMessage, UiHandlerMsgPost, NULL);
    }
    if (err == QUIB_OK && (op->vm->openOptions & QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER)) {
        op->opSpecific[4] = 1;
        op->vm->openOptions &= ~(uint32)QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER;
    }
    return err;
}

bool IsUpgradeDone(const char *id)
{
    return strcmp(id, "msg.upgrade.success") == 0 || strcmp(id, "msg.upgrade.nagTools") == 0;
}

// The DUDO steps of the upgrade job inside the op's transaction.
bool WriteUpgradeJob(CastrelAsyncOp *op, DudoCtxH ctx)
{
    char element[DUDO_PATH_BUF_SIZE];
    char absolute[DUDO_PATH_BUF_SIZE];
    return Dudo_NewArrayIndex(ctx, "rux/upgradeJob/#", element) >= 0 &&
           Dudo_GetAbsPath(ctx, element, absolute) >= 0 &&
           (op->commandPath = strdup(absolute)) != NULL &&
           Dudo_SetCurrentPath(ctx, absolute) >= 0 && Dudo_SetInt(ctx, "run", 1) >= 0 &&
           Dudo_PollRegister(ctx, Quib_GetGlobalEventLoopClass()) >= 0 &&
           Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)ctx) >= 0 &&
           Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_FN,
                            (uintptr_t)CastrelAsyncOp_PerAsyncOpDUDOCallbackForUpgradeVirtualHW) >=
               0 &&
           Dudo_RegisterCallback(ctx, "status", 2, op) >= 0;
}

}  // namespace

uint32 CastrelUpgradeProgress(const CastrelAsyncOp *op)
{
    uint32 bits = 0;
    memcpy(&bits, op->opSpecific, sizeof bits);
    return bits;
}

void CastrelUpgradeSetProgress(CastrelAsyncOp *op, uint32 bits)
{
    memcpy(op->opSpecific, &bits, sizeof bits);
}

QuibHandle QuibVM_UpgradeVirtualHardware(QuibHandle vmHandle, int32 options, QuibEventProc callback,
                                         void *clientData)
{
    (void)options;
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;
    QuibHandle job = CastrelVMStartJob(vmHandle, callback, clientData, &vm, &record);
    if (vm == NULL) {
        return job;
    }
    int32 power = 0;
    if (Quib_GetProperties(vmHandle, kVMPowerState, &power, 0) != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_LOG_ERROR(QUIB_E_FAIL, NULL));
        return job;
    }
    if (!((uint32)power & kPoweredOff)) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_E_VM_IS_RUNNING);
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = UpgradeRefusal(vm);
    CastrelAsyncOp *op = NULL;
    if (err == QUIB_OK) {
        op = CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_UPGRADE_VIRTUAL_HARDWARE,
                                         CastrelExecuteUpgradeVirtualHardware,
                                         CastrelFinishUpgradeVirtualHardware, NULL, vm, job);
        err = op == NULL ? QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL) : QUIB_OK;
    }
    if (op != NULL && !(vm->openOptions & QUIB_VMOPEN_DISABLE_MSG_AUTOANSWER)) {
        err = WatchUpgradeMessages(op, vmHandle);
    }
    FinishOrStart(job, vmHandle, op, err);
    CastrelUnlockHandleState(record);
    return job;
}

void CastrelExecuteUpgradeVirtualHardware(CastrelAsyncOp *op)
{
    if (op->vm == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL), op);
        return;
    }
    QUIB_LOG("CastrelExecuteUpgradeVirtualHardware\n");
    const CastrelVMOps *ops = CastrelGetVMBackEndOps(op->vm->vmHandleState);
    if (ops != NULL && ops->upgradeVirtualHardwareProc != NULL) {
        ops->upgradeVirtualHardwareProc(op);
        return;
    }
    QuibError err = QuibVM_UpgradeVirtualHardwareWithDUDO(op);
    if (err != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
    }
}

QuibError QuibVM_UpgradeVirtualHardwareWithDUDO(CastrelAsyncOp *op)
{
    if (op->vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelHandleState *record = op->vm->vmHandleState;
    op->removeByUnset = 1;
    if (record == NULL || record->dudoPath == NULL) {
        return QUIB_E_DUDO;
    }
    if (op->dudoContext == NULL && Dudo_AllocCtx(Quib_GetGlobalDb(), &op->dudoContext) < 0) {
        op->dudoContext = NULL;
        return QUIB_E_DUDO;
    }
    DudoCtxH ctx = op->dudoContext;
    int32 cfgVersion = 0, hwVersion = 0;
    if (Dudo_SetCurrentPath(ctx, record->dudoPath) < 0 ||
        Dudo_GetInt(ctx, "rux/cfgVersion", &cfgVersion) < 0 ||
        Dudo_GetInt(ctx, "rux/hwVersion", &hwVersion) < 0 || Dudo_BeginTransaction(ctx) < 0) {
        return QUIB_E_DUDO;
    }
    bool ok = WriteUpgradeJob(op, ctx);
    if (Dudo_EndTransaction(ctx, ok) < 0) {
        ok = false;
    }
    return ok ? QUIB_OK : QUIB_E_DUDO;
}

void CastrelVMUpgradeUserMsgHandler(QuibHandle vmHandle, int32 eventType, QuibHandle moreInfo,
                                    void *clientData)
{
    (void)eventType;
    (void)clientData;
    if (Quib_SetProperties(moreInfo, kMsgSendResponse, TRUE, 0) != QUIB_OK) {
        return;
    }
    char *id = NULL;
    char *text = NULL;
    int32 response = 0;
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;
    if (Quib_GetProperties(moreInfo, kMsgId, &id, kMsgResponse, &response, kMsgText, &text, 0) !=
            QUIB_OK ||
        id == NULL) {
        goto done;
    }
    if (strcmp(id, "msg.upgrade.okToUpgrade") == 0 &&
        Quib_SetProperties(moreInfo, kMsgResponse, 0, 0) != QUIB_OK) {
        goto done;
    }
    if ((vm = CastrelVMOfHandle(vmHandle, &record)) == NULL) {
        goto done;
    }
    CastrelLockHandleState(record);
    QuibVM_SetLastUIMessage(record, id, text);
    if (IsUpgradeDone(id)) {
        CastrelAsyncOp *op =
            CastrelAsyncOp_FindActiveOpForVM(vm, QUIB_COMMAND_UPGRADE_VIRTUAL_HARDWARE, NULL);
        if (op != NULL && (CastrelUpgradeProgress(op) & CASTREL_UPGRADE_JOB_DONE)) {
            CastrelAsyncOp_FinishAsyncOp(QUIB_OK, op);
        } else if (op != NULL) {
            CastrelUpgradeSetProgress(op,
                                      CastrelUpgradeProgress(op) | CASTREL_UPGRADE_MESSAGE_CAME);
        }
    }
    CastrelUnlockHandleState(record);
done:
    free(id);
    free(text);
}

void CastrelFinishUpgradeVirtualHardware(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    CastrelVM *vm = op->vm;
    if (vm != NULL && error == QUIB_OK) {
        QuibError err = QuibVM_UpdateDevices(vm);
        if (err != QUIB_OK) {
            QUIB_LOG("CastrelFinishUpgradeVirtualHardware: QuibVM_UpdateDevices returned %lld\n",
                     (long long)err);
        }
    }
    if (vm != NULL && !(vm->openOptions & QUIB_VMOPEN_DISABLE_MSG_AUTOANSWER)) {
        Quib_CancelEventSubscription(op->vmHandle, QUIB_EVENTTYPE_VM_QUESTION,
                                     CastrelVMUpgradeUserMsgHandler, NULL);
        Quib_CancelEventSubscription(op->vmHandle, kEventUIMessage, UiHandlerMsgPost, NULL);
        if (op->opSpecific[4]) {
            vm->openOptions |= QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER;
        }
    }
    if (job != 0) {
        QuibJob_FinishWithError(job, op->vmHandle, error);
    }
}

QuibHandle QuibVM_InstallTools(QuibHandle vmHandle, uint32 options, const char *arguments,
                               QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    if (arguments != NULL && !Unicode_IsBufferValid(arguments, -1, STRING_ENCODING_UTF8)) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_E_INVALID_UTF8_STRING);
        return job;
    }
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = QUIB_OK;
    CastrelAsyncOp *op = NULL;
    const CastrelVMOps *ops = CastrelGetVMBackEndOps(record);
    uint32 argumentLength = arguments != NULL ? (uint32)strlen(arguments) : 0;
    if (!(vm->ruxConnection->powerState & kPoweredOn)) {
        err = NotRunning();
    } else if (ops != NULL && ops->installToolsProc != NULL) {
        op = CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_INSTALL_TOOLS, ops->installToolsProc,
                                         CastrelFinishInstallTools, NULL, vm, job);
        if (op == NULL) {
            err = QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
        } else if (arguments != NULL && (op->slots[0].text = strdup(arguments)) == NULL) {
            err = QUIB_E_OUT_OF_MEMORY;
        } else {
            memcpy(&op->slots[1], &options, sizeof options);
        }
    } else if (!(vm->supportedFeatures & kSupportsToolsInstall)) {
        err = QUIB_E_NOT_SUPPORTED;
    } else if (!Connected(vm)) {
        err = NotRunning();
    } else if (Replaying(vm)) {
        err = QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY;
    } else if ((op = CastrelAsyncOp_AllocAsyncOp(
                    QUIB_COMMAND_INSTALL_TOOLS, CastrelAsyncOp_SendMsgToRUX,
                    CastrelFinishInstallTools, NULL, vm, job)) == NULL) {
        err = QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    } else if (argumentLength > QUIBMSG_MAX_REQUEST_LENGTH ||
               (op->ruxMessage = QuibMsg_CreateRequest(
                    kInstallRequestLength + argumentLength, op->asyncOpType, op->cookie,
                    vm->ruxConnection->credentialType, vm->ruxConnection->credential)) == NULL) {
        err = QUIB_E_OUT_OF_MEMORY;
    } else {
        OrRequestFlags(op->ruxMessage, options);
        memcpy(op->ruxMessage + 51, &options, sizeof options);
        memcpy(op->ruxMessage + 55, &argumentLength, sizeof argumentLength);
        if (argumentLength > 0) {
            memcpy(op->ruxMessage + 59, arguments, argumentLength);
        }
    }
    FinishOrStart(job, vmHandle, op, err);
    CastrelUnlockHandleState(record);
    return job;
}

void CastrelFinishInstallTools(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    if (op->vm != NULL) {
        CastrelVMGetToolsProperties(op->vm);
    }
    if (job != 0) {
        QuibJob_FinishWithError(job, op->vmHandle, error);
    }
}

QuibHandle QuibVM_CancelInstallToolsInGuest(QuibHandle vmHandle, uint32 options,
                                            QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    const CastrelVMOps *ops = CastrelGetVMBackEndOps(record);
    CastrelAsyncOp *op = NULL;
    if (ops != NULL && ops->installToolsProc != NULL) {
        op = CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_CANCEL_INSTALL_TOOLS, ops->installToolsProc,
                                         CastrelAsyncOp_GenericCompletion, NULL, vm, job);
        if (op != NULL) {
            memcpy(&op->slots[1], &options, sizeof options);
        }
        FinishOrStart(job, vmHandle, op,
                      op != NULL ? QUIB_OK : QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL));
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = QUIB_OK;
    if (!(vm->supportedFeatures & kSupportsToolsInstall)) {
        err = QUIB_E_NOT_SUPPORTED;
    } else if (Replaying(vm)) {
        err = QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY;
    } else if (!Connected(vm)) {
        err = NotRunning();
    } else if ((op = CastrelAsyncOp_AllocAsyncOp(
                    QUIB_COMMAND_CANCEL_INSTALL_TOOLS, CastrelAsyncOp_SendMsgToRUX,
                    CastrelAsyncOp_GenericCompletion, NULL, vm, job)) == NULL) {
        err = QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    } else if ((op->ruxMessage = QuibMsg_CreateRequest(
                    sizeof(QuibCommandRequestHeader), op->asyncOpType, op->cookie,
                    vm->ruxConnection->credentialType, vm->ruxConnection->credential)) == NULL) {
        err = QUIB_E_OUT_OF_MEMORY;
    } else {
        OrRequestFlags(op->ruxMessage, options);
    }
    FinishOrStart(job, vmHandle, op, err);
    CastrelUnlockHandleState(record);
    return job;
}
