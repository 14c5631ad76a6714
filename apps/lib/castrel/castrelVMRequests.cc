// Requests to the VM process: signing, the send, guest operations held for the tools, the
// wait for the tools and the upgrade's answers to the VM's questions.
#include "castrelVMRequests.h"

#include <stdlib.h>
#include <string.h>

#include "asyncsocket.h"
#include "castrelCallback.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelPropertyList.h"
#include "castrelVMConnect.h"
#include "castrelVMMessages.h"
#include "crypto.h"
#include "cryptoHash.h"

#define CASTREL_TOOLS_STATE_PROPERTY 152
#define CASTREL_TOOLS_STATE_UNKNOWN 1
#define CASTREL_TOOLS_STATE_RUNNING 2
#define CASTREL_TOOLS_STATE_NOT_INSTALLED 4
#define CASTREL_EVENT_TOOLS_STATE_CHANGED 9
#define CASTREL_WAIT_FOR_TOOLS_REQUEST_LENGTH 59
#define CASTREL_AUTH_MAC_LENGTH 32
#define CASTREL_UPGRADE_VIRTUAL_HARDWARE_OP 27

namespace {

uint32 TotalLength(const char *message)
{
    uint32 length = 0;
    memcpy(&length, message + offsetof(QuibMsgHeader, totalMessageLength), sizeof length);
    return length;
}

CastrelVMRuntimeState *Connection(const CastrelVM *vm)
{
    return vm != NULL ? vm->ruxConnection : NULL;
}

AsyncSocket *AutomationSocket(const CastrelVM *vm)
{
    CastrelVMRuntimeState *runtime = Connection(vm);
    return runtime != NULL ? runtime->automationAsyncSocket : NULL;
}

const CastrelVMOps *BackEndOps(const CastrelVM *vm)
{
    return vm->vmHandleState != NULL ? CastrelGetVMBackEndOps(vm->vmHandleState) : NULL;
}

// The back-end's slots of the VM's operations table (both empty for the local host).
CastrelVMSendRequestProc SendRequestSlot(const CastrelVM *vm)
{
    const CastrelVMOps *ops = BackEndOps(vm);
    return ops != NULL ? ops->sendMsgToVM : NULL;
}

CastrelVMWaitForToolsProc WaitForToolsSlot(const CastrelVM *vm)
{
    const CastrelVMOps *ops = BackEndOps(vm);
    return ops != NULL ? ops->waitForToolsProc : NULL;
}

QuibError ReadToolsState(QuibHandle vmHandle, int32 *state)
{
    return Quib_GetProperties(vmHandle, CASTREL_TOOLS_STATE_PROPERTY, state, 0);
}

// The cached tools state and the tools-running flag; the caller holds the VM's lock.
void SetToolsState(CastrelVM *vm, int32 state)
{
    CASTREL_ASSERT_LOCKED(vm->vmHandleState);
    CastrelVMRuntimeState *runtime = Connection(vm);
    if (runtime != NULL) {
        if (state == CASTREL_TOOLS_STATE_RUNNING) {
            runtime->powerState |= CASTREL_VM_TOOLS_RUNNING;
        } else {
            runtime->powerState &= ~CASTREL_VM_TOOLS_RUNNING;
        }
    }
    CastrelHandleState *record = vm->vmHandleState;
    if (record != NULL && record->propertyCache != NULL) {
        QuibPropertyList_SetInteger(record->propertyCache, CASTREL_TOOLS_STATE_PROPERTY, state);
    }
}

// What a job waiting for the tools-state event holds a reference to.
struct ToolsWaitPair {
    QuibHandle job;
    QuibHandle vm;
};

}  // namespace

QuibError CastrelAsyncOp_AddAuthDataToRequest(CryptoKey *key, uint64 nonce, uint32 sequence,
                                              const char *request, char **newRequest)
{
    if (key == NULL || request == NULL || newRequest == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *newRequest = NULL;
    const CryptoKeyedHash *mac = NULL;
    CryptoError err = CryptoKeyedHash_FromString("HMAC-SHA-256", &mac);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return QUIB_LOG_ERROR(Quib_TranslateCryptoError(err),
                              "CryptoKeyedHash_FromString failed, err=%d", (int)err);
    }
    const uint8 *keyData = NULL;
    size_t keySize = 0;
    CryptoKey_GetKeyData(key, &keyData, &keySize);
    if (keyData == NULL || keySize == 0) {
        // Nothing to sign with: the request must not go out unsigned.
        return QUIB_LOG_ERROR(QUIB_E_CRYPTO_EMPTY, "Failed to get Key data, err=%d",
                              (int)CRYPTO_ERROR_SUCCESS);
    }
    uint32 oldLength = TotalLength(request);
    uint64 newLength = (uint64)oldLength + QUIBMSG_AUTH_TRAILER_LENGTH;
    if (oldLength < sizeof(QuibCommandRequestHeader) || newLength > QUIBMSG_MAX_REQUEST_LENGTH) {
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, "A signed request of %llu bytes is too long",
                              (unsigned long long)newLength);
    }
    uint8 *signedRequest = (uint8 *)calloc(1, newLength);
    if (signedRequest == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    memcpy(signedRequest, request, oldLength);
    QuibCommandRequestHeader header;
    memcpy(&header, signedRequest, sizeof header);
    header.requestFlags |= QUIBMSG_REQUEST_FLAG_AUTH_TRAILER;
    header.commonHeader.totalMessageLength = (uint32)newLength;
    memcpy(signedRequest, &header, sizeof header);
    memcpy(signedRequest + oldLength, &nonce, sizeof nonce);
    memcpy(signedRequest + oldLength + sizeof nonce, &sequence, sizeof sequence);
    size_t covered = oldLength + sizeof nonce + sizeof sequence;
    err = CryptoKeyedHash_Compute(mac, keyData, keySize, signedRequest, covered,
                                  signedRequest + covered, CASTREL_AUTH_MAC_LENGTH);
    if (err != CRYPTO_ERROR_SUCCESS) {
        free(signedRequest);
        return QUIB_LOG_ERROR(Quib_TranslateCryptoError(err),
                              "Failed to compute CryptoKeyedHash, err=%d", (int)err);
    }
    *newRequest = (char *)signedRequest;
    return QUIB_OK;
}

void CastrelAsyncOp_SendMsgToRUX(CastrelAsyncOp *op)
{
    if (op == NULL) {
        return;
    }
    CastrelVM *vm = op->vm;
    if (vm == NULL || op->ruxMessage == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_INVALID_ARG, op);
        return;
    }
    CastrelVMRuntimeState *runtime = Connection(vm);
    if (vm->vmKey != NULL && runtime != NULL) {
        QUIB_LOG("%s: Adding authentication data to the command request\n", __func__);
        uint64 nonce = ((uint64)runtime->nonceHigh << 32) | runtime->nonceLow;
        char *signedRequest = NULL;
        QuibError err = CastrelAsyncOp_AddAuthDataToRequest(
            vm->vmKey, nonce, runtime->authRequestCounter, op->ruxMessage, &signedRequest);
        if (err != QUIB_OK) {
            QUIB_LOG_ERROR(err, "CastrelAsyncOp_AddAuthDataToRequest failed.");
            CastrelAsyncOp_FinishAsyncOp(err, op);
            return;
        }
        free(op->ruxMessage);
        op->ruxMessage = signedRequest;
        runtime->authRequestCounter++;
    } else if (vm->vmKey != NULL) {
        // A keyed VM without its connection state has no nonce or counter to sign with.
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_CANNOT_CONNECT_TO_VM, op);
        return;
    }
    uint32 length = TotalLength(op->ruxMessage);
    if (CastrelVMSendRequestProc send = SendRequestSlot(vm)) {
        QuibError err = send(vm, op->ruxMessage, length);
        if (err != QUIB_OK) {
            CastrelAsyncOp_FinishAsyncOp(err, op);
        }
        return;
    }
    AsyncSocket *socket = AutomationSocket(vm);
    if (socket == NULL || CastrelAsyncOp_SendRequest(socket, op, length) != 0) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_CANNOT_CONNECT_TO_VM, op);
    }
}

QuibError QuibVMSendMsgToRUXWhenToolsAreOn(CastrelAsyncOp *op)
{
    if (AutomationSocket(op->vm) == NULL) {
        QUIB_LOG("VM is not running, return QUIB_E_VM_NOT_RUNNING\n");
        return QUIB_LOG_ERROR(QUIB_E_VM_NOT_RUNNING, NULL);
    }
    CASTREL_ASSERT_LOCKED(op->vm->vmHandleState);
    int32 state = 0;
    QuibError err = ReadToolsState(op->vmHandle, &state);
    if (err != QUIB_OK) {
        return err;
    }
    if (state == CASTREL_TOOLS_STATE_NOT_INSTALLED) {
        return QUIB_LOG_ERROR(QUIB_E_TOOLS_NOT_RUNNING, NULL);
    }
    if (state == CASTREL_TOOLS_STATE_RUNNING) {
        CastrelAsyncOp_StartAsyncOp(op);
        return QUIB_OK;
    }
    QUIB_LOG("%s: tools not up (%d), waiting for them before sending msg\n", __func__, state);
    return Quib_SubscribeToEvents(op->vmHandle, CASTREL_EVENT_TOOLS_STATE_CHANGED,
                                  CastrelVMStartAsyncOpAfterToolsStateChanged, op);
}

void CastrelVMStartAsyncOpAfterToolsStateChanged(QuibHandle handle, int32 eventType,
                                                 QuibHandle moreInfoHandle, void *clientData)
{
    (void)moreInfoHandle;
    if (eventType != CASTREL_EVENT_TOOLS_STATE_CHANGED) {
        return;
    }
    CastrelAsyncOp *op = (CastrelAsyncOp *)clientData;
    QUIB_LOG("%s\n", __func__);
    Quib_CancelEventSubscription(handle, eventType, CastrelVMStartAsyncOpAfterToolsStateChanged,
                                 op);
    int32 state = 0;
    QuibError err = ReadToolsState(handle, &state);
    if (err != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
    } else if (state == CASTREL_TOOLS_STATE_RUNNING ||
               op->asyncOpType == QUIB_COMMAND_WAIT_FOR_TOOLS) {
        QUIB_LOG("%s: tools now ready, sending asyncOp %s\n", __func__,
                 QuibMsg_GetOpName(op->asyncOpType));
        CastrelAsyncOp_StartAsyncOp(op);
    } else {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_TOOLS_NOT_RUNNING, op);
    }
}

namespace {

// Builds and sends or delays the wait request; the caller holds the VM's lock.
QuibError StartWaitForTools(CastrelVM *vm, CastrelAsyncOp *op, int32 timeoutInSeconds)
{
    CASTREL_ASSERT_LOCKED(vm->vmHandleState);
    if (CastrelVMWaitForToolsProc wait = WaitForToolsSlot(vm)) {
        wait(op);
        return QUIB_OK;
    }
    CastrelVMRuntimeState *runtime = Connection(vm);
    bool connecting = runtime != NULL && runtime->connectState != NULL;
    if (AutomationSocket(vm) == NULL && !connecting) {
        QUIB_LOG("VM is not running, return QUIB_E_VM_NOT_RUNNING\n");
        return QUIB_LOG_ERROR(QUIB_E_VM_NOT_RUNNING, NULL);
    }
    op->ruxMessage =
        QuibMsg_CreateRequest(CASTREL_WAIT_FOR_TOOLS_REQUEST_LENGTH, QUIB_COMMAND_WAIT_FOR_TOOLS,
                              op->cookie, runtime->credentialType, runtime->credential);
    if (op->ruxMessage == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    uint32 body[2] = {(uint32)timeoutInSeconds, 0xFFFFFFFFu};
    memcpy(op->ruxMessage + sizeof(QuibCommandRequestHeader), body, sizeof body);
    if (AutomationSocket(vm) != NULL) {
        CastrelAsyncOp_StartAsyncOp(op);
    } else {
        QuibAsyncOp_DelayOp(vm->delayedOps, op, CASTREL_DELAY_CONNECTING);
    }
    return QUIB_OK;
}

}  // namespace

QuibHandle QuibVM_WaitForToolsInGuest(QuibHandle vmHandle, int32 timeoutInSeconds,
                                      QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    CastrelVM *vm = NULL;
    CastrelHandleState *record =
        CastrelSDKGetHandleState(vmHandle, CASTREL_HANDLE_TYPE_VM, (void **)&vm);
    if (record == NULL || vm == NULL) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = QUIB_OK;
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_WAIT_FOR_TOOLS, CastrelAsyncOp_SendMsgToRUX,
                                    CastrelFinishWaitForToolsInGuestAsyncOp, NULL, vm, job);
    if (op == NULL) {
        err = QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    } else {
        memcpy(op->opSpecific, &timeoutInSeconds, sizeof timeoutInSeconds);
        err = StartWaitForTools(vm, op, timeoutInSeconds);
    }
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK && op != NULL) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
    } else if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, err);
    }
    return job;
}

void CastrelFinishWaitForToolsInGuestAsyncOp(QuibError error, CastrelAsyncOp *op,
                                             QuibHandle jobHandle)
{
    CastrelVM *vm = op->vm;
    if (vm == NULL || vm->vmHandleState == NULL) {
        QuibJob_FinishWithError(jobHandle, op->vmHandle, error);
        return;
    }
    CastrelHandleState *record = vm->vmHandleState;
    bool finishNow = true;
    CastrelLockHandleState(record);
    if (error != QUIB_OK) {
        SetToolsState(vm, CASTREL_TOOLS_STATE_NOT_INSTALLED);
    } else {
        int32 state = 0;
        if (ReadToolsState(op->vmHandle, &state) == QUIB_OK &&
            state == CASTREL_TOOLS_STATE_UNKNOWN) {
            finishNow = false;
            if (CastrelAsyncOp_FindActiveOpForVM(vm, QUIB_COMMAND_GET_TOOLS_STATE, NULL) == NULL) {
                QUIB_LOG("%s: toolsState is unknown, generating new request to find it\n",
                         __func__);
                CastrelVMGetToolsProperties(vm);
            }
        }
        SetToolsState(vm, CASTREL_TOOLS_STATE_RUNNING);
    }
    if (!finishNow) {
        ToolsWaitPair *pair = (ToolsWaitPair *)malloc(sizeof *pair);
        QuibError err = QUIB_E_OUT_OF_MEMORY;
        if (pair != NULL) {
            *pair = {jobHandle, op->vmHandle};
            Quib_AddRefHandle(pair->job);
            Quib_AddRefHandle(pair->vm);
            vm->ruxConnection->toolsQueryError = QUIB_OK;
            err = Quib_SubscribeToEvents(op->vmHandle, CASTREL_EVENT_TOOLS_STATE_CHANGED,
                                         CastrelFinishWaitAfterToolsStateChanged, pair);
            if (err != QUIB_OK) {
                Quib_ReleaseHandle(pair->job);
                Quib_ReleaseHandle(pair->vm);
                free(pair);
            }
        }
        finishNow = err != QUIB_OK;
        error = err;
    }
    CastrelUnlockHandleState(record);
    if (finishNow) {
        QuibJob_FinishWithError(jobHandle, op->vmHandle, error);
    }
}

void CastrelFinishWaitAfterToolsStateChanged(QuibHandle handle, int32 eventType,
                                             QuibHandle moreInfoHandle, void *clientData)
{
    (void)moreInfoHandle;
    ToolsWaitPair *pair = (ToolsWaitPair *)clientData;
    if (eventType != CASTREL_EVENT_TOOLS_STATE_CHANGED || pair == NULL) {
        return;
    }
    Quib_CancelEventSubscription(handle, eventType, CastrelFinishWaitAfterToolsStateChanged, pair);
    QuibError error = QUIB_OK;
    CastrelVM *vm = NULL;
    CastrelHandleState *record =
        CastrelSDKGetHandleState(pair->vm, CASTREL_HANDLE_TYPE_VM, (void **)&vm);
    if (record != NULL && vm != NULL) {
        CastrelLockHandleState(record);
        error = vm->ruxConnection != NULL ? vm->ruxConnection->toolsQueryError : QUIB_OK;
        SetToolsState(vm, CASTREL_TOOLS_STATE_RUNNING);
        CastrelUnlockHandleState(record);
    }
    QuibJob_FinishWithError(pair->job, pair->vm, error);
    Quib_ReleaseHandle(pair->job);
    Quib_ReleaseHandle(pair->vm);
    free(pair);
}

namespace {

void AnswerWithFirstResponse(QuibHandle vmHandle, const CastrelVMUIMessage *question,
                             const char *id)
{
    QuibHandle job =
        QuibVM_AnswerUserMessage(vmHandle, question->dialogCookie, 0, 0, 0, NULL, NULL);
    QUIB_LOG("UiHandlerMsgPost: reply %s\n", id);
    Quib_ReleaseHandle(job);
}

}  // namespace

void UiHandlerMsgPost(QuibHandle vmHandle, int32 eventType, QuibHandle moreInfoHandle,
                      void *clientData)
{
    (void)eventType;
    (void)clientData;
    char *received = NULL;
    QuibPropertyList_GetProperties(moreInfoHandle, 6703, &received, 0);
    QUIB_LOG("UiHandlerMsgPost, received %s\n", received != NULL ? received : "");
    free(received);
    int32 count = 0;
    if (QuibVM_GetNumUserMessages(vmHandle, &count) != QUIB_OK) {
        count = 0;
    }
    QUIB_LOG("UiHandlerMsgPost, there are %d messages\n", count);
    for (int32 index = 0; index < count; index++) {
        CastrelVMUIMessage *question = QuibVM_GetUserMessageInternal(vmHandle, index);
        if (question == NULL) {
            continue;
        }
        const char *text = question->plain.formattedText;
        QUIB_LOG("UiHandlerMsgPost, dialog = %s\n", text != NULL ? text : "");
        for (Msg_List *m = question->plain.messages; m != NULL; m = m->next) {
            const char *id = m->id != NULL ? m->id : "";
            QUIB_LOG("UiHandlerMsgPost, msgId = %s\n", id);
            if (strcmp(id, "msg.upgrade.okToUpgrade") == 0) {
                AnswerWithFirstResponse(vmHandle, question, id);
            } else if (strcmp(id, "msg.panic.response") == 0) {
                AnswerWithFirstResponse(vmHandle, question, id);
                CastrelVM *vm = CastrelVMOfHandle(vmHandle, NULL);
                CastrelAsyncOp *upgrade = vm != NULL
                                              ? CastrelAsyncOp_FindActiveOpForVM(
                                                    vm, CASTREL_UPGRADE_VIRTUAL_HARDWARE_OP, NULL)
                                              : NULL;
                if (upgrade != NULL) {
                    QUIB_LOG("%s: the VM panicked; failing the upgrade.\n",
                             "CastrelVMUpgradeVirtualHardwareUiHandlerMsgPost");
                    CastrelAsyncOp_FinishAsyncOp(QUIB_E_FAIL, upgrade);
                }
            }
        }
    }
}
