// Members of the guest family for volume freezing and URLs in the guest, and those the VM
// process answers itself: named devices, mouse events, the sample command, waiting for a user
// action, runtime properties, NIC bandwidth, the two unrecognized commands, and the members
// that take the caller's job (reload, new properties, bandwidth).
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include "castrelCallback.h"
#include "castrelGuestOps.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelPropertyListCommon.h"
#include "castrelVMConnect.h"

namespace {

const uint32 kFromLogin = CASTREL_GUEST_NO_REPLAY | CASTREL_GUEST_LOGIN_FLAG;
const size_t kUnrecognizedBodyLength = 2053;
const uint8 kUnrecognizedFill = 0xCD;
const uint32 kMouseWithFlag = 0x01;
const uint64 kMinDeviceBody = 5;
const uint64 kSampleTextAt = 8;
const uint64 kListAt = 4;
const uint32 kGoingAway = CASTREL_VM_POWERING_OFF | CASTREL_VM_SUSPENDING | CASTREL_VM_RESETTING;

QuibHandle Start(const CastrelGuestOpSpec &spec, QuibHandle vmHandle, QuibError argError,
                 const CastrelGuestBody &body, QuibEventProc callback, void *clientData)
{
    return CastrelGuestOp_Start(&spec, vmHandle, argError, body, NULL, NULL, callback, clientData);
}

CastrelGuestBody NameBody(const char *name)
{
    CastrelGuestBody body;
    body.U32(0).U32(CastrelGuestOp_TextLength(name)).Text(name);
    return body;
}

// A body maker of a job-taking member: the body, or the error that finishes the op.
typedef std::function<QuibError(CastrelVM *vm, std::string *body)> CastrelBodyMaker;

// The members that take the caller's job: an invalid VM is the caller's error; a VM without
// a VM process (or one going away) finishes the job with 0 at once; else the op carries the
// job. checks holds CASTREL_GUEST_NO_REPLAY and CASTREL_GUEST_NEEDS_SOCKET for the bandwidth,
// whose refusals are the caller's too.
QuibError StartWithJob(const char *name, int32 opCode, uint32 checks, QuibHandle vmHandle,
                       const CastrelBodyMaker &makeBody, uint32 requestFlags, QuibHandle job)
{
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        return CastrelGuestOp_LogError(name, QUIB_E_INVALID_ARG);
    }
    CastrelLockHandleState(record);
    CastrelVMRuntimeState *runtime = vm->ruxConnection;
    bool connected = runtime != NULL && runtime->automationAsyncSocket != NULL;
    QuibError refusal = QUIB_OK;
    if ((checks & CASTREL_GUEST_NO_REPLAY) && runtime != NULL &&
        (runtime->recordReplayState & 0x2)) {
        refusal = QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY;
    } else if ((checks & CASTREL_GUEST_NEEDS_SOCKET) && !connected) {
        QUIB_LOG("VM is not running, return QUIB_E_VM_NOT_RUNNING\n");
        refusal = CastrelGuestOp_LogError(name, QUIB_E_VM_NOT_RUNNING);
    } else if (!connected || (runtime->powerState & kGoingAway)) {
        CastrelUnlockHandleState(record);
        QuibJob_FinishWithError(job, vmHandle, QUIB_OK);
        return QUIB_OK;
    }
    CastrelAsyncOp *op = refusal == QUIB_OK ? CastrelAsyncOp_AllocAsyncOp(
                                                  opCode, CastrelAsyncOp_SendMsgToRUX,
                                                  CastrelAsyncOp_GenericCompletion, NULL, vm, job)
                                            : NULL;
    if (op == NULL) {
        CastrelUnlockHandleState(record);
        return refusal != QUIB_OK ? refusal : QUIB_E_OUT_OF_MEMORY;
    }
    std::string body;
    QuibError err = makeBody(vm, &body);
    if (err == QUIB_OK) {
        op->ruxMessage =
            CastrelGuestOp_BuildRequest(op, body, runtime->credentialType, runtime->credential);
        err = op->ruxMessage != NULL ? QUIB_OK : QUIB_E_OUT_OF_MEMORY;
    }
    if (err == QUIB_OK) {
        CastrelGuestOp_AddRequestFlags(op->ruxMessage, requestFlags);
        CastrelAsyncOp_StartAsyncOp(op);
    }
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
    }
    return QUIB_OK;
}

}  // namespace

QuibHandle QuibVM_SyncDriverFreezeInGuest(QuibHandle vmHandle, const char *volumeList,
                                          int32 timeout, QuibEventProc callback, void *clientData)
{
    static const CastrelGuestOpSpec spec = {
        "QuibVM_SyncDriverFreezeInGuest", QUIB_COMMAND_SYNCDRIVER_FREEZE,
        CastrelAsyncOp_GenericCompletion, CASTREL_GUEST_TOOLS | CASTREL_GUEST_NO_REPLAY, 0};
    CastrelGuestBody body;
    body.U32((uint32)timeout).U32(CastrelGuestOp_TextLength(volumeList)).Text(volumeList);
    return Start(spec, vmHandle, CastrelGuestOp_CheckTexts({volumeList}), body, callback,
                 clientData);
}

QuibHandle QuibVM_SyncDriverThawInGuest(QuibHandle vmHandle, QuibEventProc callback,
                                        void *clientData)
{
    static const CastrelGuestOpSpec spec = {
        "QuibVM_SyncDriverThawInGuest", QUIB_COMMAND_SYNCDRIVER_THAW,
        CastrelAsyncOp_GenericCompletion, CASTREL_GUEST_TOOLS | CASTREL_GUEST_NO_REPLAY, 0};
    CastrelGuestBody body;
    body.U64(0);
    return Start(spec, vmHandle, QUIB_OK, body, callback, clientData);
}

QuibHandle QuibVM_OpenUrlInGuest(QuibHandle vmHandle, const char *url, int32 options,
                                 QuibHandle reserved, QuibEventProc callback, void *clientData)
{
    (void)reserved;
    static const CastrelGuestOpSpec spec = {"QuibVM_OpenUrlInGuest", QUIB_COMMAND_OPEN_URL,
                                            CastrelAsyncOp_GenericCompletion,
                                            CASTREL_GUEST_TOOLS | kFromLogin, 0};
    CastrelGuestBody body;
    body.U32((uint32)options).U64(CastrelGuestOp_TextLength(url)).Text(url);
    return Start(spec, vmHandle, CastrelGuestOp_CheckTexts({}, {url}), body, callback, clientData);
}

QuibHandle QuibVM_SendUnrecognizedCommandToTools(QuibHandle vmHandle, QuibEventProc callback,
                                                 void *clientData)
{
    static const CastrelGuestOpSpec spec = {
        "QuibVM_SendUnrecognizedCommandToTools", QUIB_COMMAND_UNRECOGNIZED_TOOLS,
        CastrelAsyncOp_GenericCompletion,
        CASTREL_GUEST_TOOLS | CASTREL_GUEST_NEEDS_SOCKET | kFromLogin, 0};
    return Start(spec, vmHandle, QUIB_OK, CastrelGuestBody(), callback, clientData);
}

QuibHandle QuibVM_SendUnrecognizedCommandToRUX(QuibHandle vmHandle, QuibEventProc callback,
                                               void *clientData)
{
    static const CastrelGuestOpSpec spec = {
        "QuibVM_SendUnrecognizedCommandToRUX", QUIB_COMMAND_UNRECOGNIZED_RUX,
        CastrelAsyncOp_GenericCompletion, CASTREL_GUEST_NEEDS_SOCKET, 0};
    std::string fill(kUnrecognizedBodyLength, (char)kUnrecognizedFill);
    CastrelGuestBody body;
    body.Bytes(fill.data(), fill.size());
    return Start(spec, vmHandle, QUIB_OK, body, callback, clientData);
}

QuibHandle QuibVM_ConnectNamedDevice(QuibHandle vmHandle, const char *deviceName, int32 connect,
                                     QuibEventProc callback, void *clientData)
{
    static const CastrelGuestOpSpec spec = {
        "QuibVM_ConnectNamedDevice", QUIB_COMMAND_CONNECT_DEVICE, CastrelAsyncOp_GenericCompletion,
        CASTREL_GUEST_NO_REPLAY | CASTREL_GUEST_DEVICE_FEATURE, 0};
    CastrelGuestBody body;
    body.U32(0).U8((uint8)connect).U32(CastrelGuestOp_TextLength(deviceName)).Text(deviceName);
    return Start(spec, vmHandle, CastrelGuestOp_CheckTexts({deviceName}), body, callback,
                 clientData);
}

QuibHandle QuibVM_IsNamedDeviceConnected(QuibHandle vmHandle, const char *deviceName,
                                         QuibEventProc callback, void *clientData)
{
    static const CastrelGuestOpSpec spec = {"QuibVM_IsNamedDeviceConnected",
                                            QUIB_COMMAND_IS_DEVICE_CONNECTED,
                                            QuibVMFinishIsNamedDeviceConnected, 0, 0};
    return Start(spec, vmHandle, CastrelGuestOp_CheckTexts({deviceName}), NameBody(deviceName),
                 callback, clientData);
}

void QuibVMFinishIsNamedDeviceConnected(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    Bool connected = FALSE;
    CastrelGuestReply reply;
    if (error == QUIB_OK && CastrelGuestOp_Reply(op, &reply)) {
        if (reply.length < kMinDeviceBody) {
            error = QUIB_E_INVALID_MESSAGE_BODY;
        } else {
            connected = reply.body[0] != 0;
        }
    }
    QuibJob_FinishWithBoolResult(jobHandle, op->vmHandle, error,
                                 QUIB_PROPERTY_JOB_RESULT_DEVICE_CONNECTED, connected);
}

QuibHandle QuibVM_SendMouseEventToGuest(QuibHandle vmHandle, int32 value1, int32 value2,
                                        int32 value3, int32 options, QuibEventProc callback,
                                        void *clientData)
{
    const uint32 checks = CASTREL_GUEST_NEEDS_SOCKET | CASTREL_GUEST_NO_REPLAY;
    static const CastrelGuestOpSpec plain = {"QuibVM_SendMouseEventToGuest",
                                             QUIB_COMMAND_MOUSE_EVENTS,
                                             CastrelAsyncOp_GenericCompletion, checks, 0};
    static const CastrelGuestOpSpec flagged = {
        "QuibVM_SendMouseEventToGuest", QUIB_COMMAND_MOUSE_EVENTS, CastrelAsyncOp_GenericCompletion,
        checks | CASTREL_GUEST_MOUSE_FLAG, 0};
    CastrelGuestBody body;
    body.I16((int16)value1).I16((int16)value2).I16((int16)value3).U32((uint32)options);
    return Start(((uint32)options & kMouseWithFlag) ? flagged : plain, vmHandle, QUIB_OK, body,
                 callback, clientData);
}

QuibHandle QuibVM_SampleFunction(QuibHandle vmHandle, int32 number, const char *text,
                                 QuibEventProc callback, void *clientData)
{
    static const CastrelGuestOpSpec spec = {"QuibVM_SampleFunction", QUIB_COMMAND_SAMPLE_COMMAND,
                                            QuibVMFinishSampleFunction, CASTREL_GUEST_NEEDS_SOCKET,
                                            0};
    CastrelGuestBody body;
    body.U32((uint32)number).U32(0).Text(text);
    return Start(spec, vmHandle, CastrelGuestOp_CheckTexts({text}), body, callback, clientData);
}

void QuibVMFinishSampleFunction(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    std::string text;
    CastrelGuestReply reply;
    if (error == QUIB_OK && CastrelGuestOp_Reply(op, &reply) && reply.length > 0) {
        uint64 length = CastrelGuestReply_U32(&reply, 4);
        bool fits = reply.length >= kSampleTextAt && length > 0 &&
                    kSampleTextAt + length <= reply.length &&
                    reply.body[kSampleTextAt + length - 1] == '\0';
        if (fits) {
            text.assign((const char *)reply.body + kSampleTextAt);
        } else {
            error = QUIB_E_INVALID_MESSAGE_BODY;
        }
    }
    QuibJob_FinishWithStringResult(jobHandle, op->vmHandle, error,
                                   QUIB_PROPERTY_JOB_RESULT_VM_VARIABLE_STRING, text.c_str());
}

QuibHandle QuibVM_WaitForUserActionInGuest(QuibHandle vmHandle, const char *text, int32 value1,
                                           int32 value2, QuibHandle propertyListHandle,
                                           int32 value3, int32 value4, QuibEventProc callback,
                                           void *clientData)
{
    static const CastrelGuestOpSpec spec = {
        "QuibVM_WaitForUserActionInGuest", QUIB_COMMAND_WAIT_FOR_USER_ACTION_IN_GUEST,
        CastrelAsyncOp_GenericCompletion, CASTREL_GUEST_NEEDS_SOCKET, 0};
    const char *shown = text != NULL ? text : "";
    QuibError err = CastrelGuestOp_CheckTexts({shown});
    size_t listLength = 0;
    char *list = NULL;
    if (err == QUIB_OK && propertyListHandle != 0) {
        void *state = NULL;
        CastrelHandleState *record =
            CastrelSDKGetHandleState(propertyListHandle, CASTREL_HANDLE_TYPE_PROPERTY_LIST, &state);
        if (record == NULL || state == NULL) {
            err = QUIB_E_INVALID_ARG;
        } else {
            // Serialised under the list's own lock, released before the VM's is taken.
            CastrelLockHandleState(record);
            err = QuibPropertyList_Serialize((QuibPropertyList *)state, FALSE, &listLength, &list);
            CastrelUnlockHandleState(record);
        }
    }
    CastrelGuestBody body;
    body.U32((uint32)value1).U32((uint32)value2).U32((uint32)value3).U32((uint32)value4);
    body.U32(CastrelGuestOp_TextLength(shown) + 1).U32((uint32)listLength).Text(shown);
    body.Bytes(list, listLength);
    free(list);
    return Start(spec, vmHandle, err, body, callback, clientData);
}

QuibHandle QuibVM_RefreshVMProperties(QuibHandle vmHandle, int32 reserved, QuibEventProc callback,
                                      void *clientData)
{
    (void)reserved;
    static const CastrelGuestOpSpec spec = {"QuibVM_RefreshVMProperties",
                                            QUIB_COMMAND_REFRESH_RUNTIME_PROPERTIES,
                                            QuibFinishRefreshVMProperties, 0, 0};
    return Start(spec, vmHandle, QUIB_OK, CastrelGuestBody(), callback, clientData);
}

void QuibFinishRefreshVMProperties(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    CastrelGuestReply reply;
    if (error == QUIB_OK && !CastrelGuestOp_Reply(op, &reply)) {
        CastrelGuestOp_LogError("QuibFinishRefreshVMProperties", QUIB_E_FAIL);
    } else if (error == QUIB_OK) {
        uint64 length = CastrelGuestReply_U32(&reply, 0);
        CastrelHandleState *record = op->vm != NULL ? op->vm->vmHandleState : NULL;
        if (reply.length < kListAt || length > reply.length - kListAt || record == NULL) {
            error = QUIB_E_INVALID_MESSAGE_BODY;
        } else if (length > 0) {
            error = QuibPropertyList_DeserializeUpdate(
                record->propertyCache, (const char *)reply.body + kListAt, (size_t)length);
        }
    }
    QuibJob_FinishWithError(jobHandle, op->vmHandle, error);
}

QuibError QuibVM_RUXReload(QuibHandle vmHandle, const void *body, uint32 bodyLength,
                           uint32 requestFlags, QuibHandle job)
{
    return StartWithJob(
        "QuibVM_RUXReload", QUIB_COMMAND_RELOAD_VM, 0, vmHandle,
        [&](CastrelVM *, std::string *bytes) {
            *bytes = body != NULL ? std::string((const char *)body, bodyLength)
                                  : std::string(bodyLength, '\0');
            return QUIB_OK;
        },
        requestFlags, job);
}

QuibError QuibVM_SendNewPropertiesToRUX(QuibHandle vmHandle, QuibHandle job)
{
    return StartWithJob(
        "QuibVM_SendNewPropertiesToRUX", QUIB_COMMAND_SET_HANDLE_STATE, 0, vmHandle,
        [](CastrelVM *vm, std::string *bytes) {
            size_t size = 0;
            char *list = NULL;
            QuibError err =
                QuibPropertyList_Serialize(vm->vmHandleState->propertyCache, FALSE, &size, &list);
            if (err == QUIB_OK) {
                CastrelGuestBody body;
                body.U32((uint32)size).Bytes(list, size);
                *bytes = body.Data();
            }
            free(list);
            return err;
        },
        0, job);
}

QuibError QuibVM_SetNICBandwidth(QuibHandle vmHandle, int32 value1, int32 value2, int32 value3,
                                 int32 value4, int32 value5, int32 value6, QuibHandle job)
{
    return StartWithJob(
        "QuibVM_SetNICBandwidth", QUIB_COMMAND_SET_NIC_BANDWIDTH,
        CASTREL_GUEST_NO_REPLAY | CASTREL_GUEST_NEEDS_SOCKET, vmHandle,
        [&](CastrelVM *, std::string *bytes) {
            static const char kZeros[64] = {0};
            CastrelGuestBody body;
            body.U8(1).U32((uint32)value1).Bytes(kZeros, sizeof kZeros);
            body.U32((uint32)value2).U32((uint32)value3).U32((uint32)value4).U32(1);
            body.U32((uint32)value5).U32(1).U32(1).U32(0).U32(0).U32((uint32)value6);
            *bytes = body.Data();
            return QUIB_OK;
        },
        0, job);
}
