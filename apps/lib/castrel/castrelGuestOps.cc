// The common form of a guest operation and the family's request builder and reply readers.
#include "castrelGuestOps.h"

#include <stdlib.h>
#include <string.h>

#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelVMConnect.h"
#include "castrelVMRequests.h"

namespace {

const uint32 kHeaderLength = sizeof(QuibCommandRequestHeader);
const uint32 kReplaying = 0x2;
const uint32 kDeviceFeature = 0x8;

}  // namespace

CastrelGuestBody &CastrelGuestBody::U8(uint8 value)
{
    data_.push_back((char)value);
    return *this;
}

CastrelGuestBody &CastrelGuestBody::U32(uint32 value)
{
    return Bytes(&value, sizeof value);
}

CastrelGuestBody &CastrelGuestBody::U64(uint64 value)
{
    return Bytes(&value, sizeof value);
}

CastrelGuestBody &CastrelGuestBody::I16(int16 value)
{
    return Bytes(&value, sizeof value);
}

CastrelGuestBody &CastrelGuestBody::Text(const char *text)
{
    if (text != NULL) {
        data_.append(text);
    }
    data_.push_back('\0');
    return *this;
}

CastrelGuestBody &CastrelGuestBody::Bytes(const void *bytes, size_t length)
{
    data_.append((const char *)bytes, length);
    return *this;
}

QuibError CastrelGuestOp_CheckTexts(std::initializer_list<const char *> required,
                                    std::initializer_list<const char *> optional)
{
    for (const char *text : required) {
        if (text == NULL) {
            return QUIB_E_INVALID_ARG;
        }
    }
    for (const auto &texts : {required, optional}) {
        for (const char *text : texts) {
            if (!Quib_IsValidString(text)) {
                return QUIB_E_INVALID_UTF8_STRING;
            }
        }
    }
    return QUIB_OK;
}

uint32 CastrelGuestOp_TextLength(const char *text)
{
    return text != NULL ? (uint32)strlen(text) : 0;
}

QuibError CastrelGuestOp_LogError(const char *name, QuibError error)
{
    return Quib_LogError(error, name, __LINE__, QuibLog_BaseName(__FILE__),
                         (unsigned long)Util_GetCurrentThreadId(), NULL);
}

char *CastrelGuestOp_BuildRequest(CastrelAsyncOp *op, const std::string &body,
                                  uint32 credentialType, const char *credential)
{
    if (body.size() > QUIBMSG_MAX_REQUEST_LENGTH) {
        return NULL;
    }
    char *request = QuibMsg_CreateRequest(kHeaderLength + (uint32)body.size(), op->asyncOpType,
                                          op->cookie, (int)credentialType, credential);
    if (request != NULL && !body.empty()) {
        memcpy(request + kHeaderLength, body.data(), body.size());
    }
    return request;
}

void CastrelGuestOp_AddRequestFlags(char *request, uint32 flags)
{
    QuibCommandRequestHeader *header = (QuibCommandRequestHeader *)request;
    // The trailer bit belongs to the signer: a request claiming a trailer it lacks is broken.
    header->requestFlags |= flags & ~(uint32)QUIBMSG_REQUEST_FLAG_AUTH_TRAILER;
}

QuibError CastrelGuestOp_Send(const CastrelGuestOpSpec *spec, CastrelAsyncOp *op,
                              const std::string &body)
{
    CASTREL_ASSERT_LOCKED(op->vm->vmHandleState);
    CastrelVMRuntimeState *runtime = op->vm->ruxConnection;
    op->ruxMessage =
        CastrelGuestOp_BuildRequest(op, body, runtime != NULL ? runtime->credentialType : 0,
                                    runtime != NULL ? runtime->credential : NULL);
    if (op->ruxMessage == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    ((QuibMsgHeader *)op->ruxMessage)->commonFlags |= spec->commonFlags;
    if ((spec->checks & CASTREL_GUEST_LOGIN_FLAG) && runtime != NULL &&
        (runtime->loginOptions & QUIB_REQUEST_FLAG_LOGIN_OPTION)) {
        CastrelGuestOp_AddRequestFlags(op->ruxMessage, QUIB_REQUEST_FLAG_LOGIN_OPTION);
    }
    if (spec->checks & CASTREL_GUEST_MOUSE_FLAG) {
        CastrelGuestOp_AddRequestFlags(op->ruxMessage, QUIB_REQUEST_FLAG_MOUSE_OPTION);
    }
    if (spec->checks & CASTREL_GUEST_TOOLS) {
        return QuibVMSendMsgToRUXWhenToolsAreOn(op);
    }
    CastrelAsyncOp_StartAsyncOp(op);
    return QUIB_OK;
}

namespace {

// Steps 4-7 of the common form under the VM's lock: the checks, the op and its request, the
// send. *outOp is the op when one was made.
QuibError BuildAndSend(const CastrelGuestOpSpec *spec, CastrelVM *vm, QuibHandle job,
                       const CastrelGuestBody &body, CastrelGuestOpPrepareProc prepare,
                       void *prepareData, CastrelAsyncOp **outOp)
{
    CASTREL_ASSERT_LOCKED(vm->vmHandleState);
    CastrelVMRuntimeState *runtime = vm->ruxConnection;
    if ((spec->checks & CASTREL_GUEST_NO_REPLAY) && runtime != NULL &&
        (runtime->recordReplayState & kReplaying)) {
        return QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY;
    }
    if ((spec->checks & CASTREL_GUEST_NEEDS_SOCKET) &&
        (runtime == NULL || runtime->automationAsyncSocket == NULL)) {
        QUIB_LOG("VM is not running, return QUIB_E_VM_NOT_RUNNING\n");
        return CastrelGuestOp_LogError(spec->name, QUIB_E_VM_NOT_RUNNING);
    }
    if ((spec->checks & CASTREL_GUEST_DEVICE_FEATURE) &&
        (vm->supportedFeatures & kDeviceFeature) == 0) {
        return QUIB_E_NOT_SUPPORTED;
    }
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(spec->opCode, CastrelAsyncOp_SendMsgToRUX,
                                                     spec->completion, NULL, vm, job);
    if (op == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    *outOp = op;
    if (prepare != NULL) {
        prepare(op, prepareData);
    }
    return CastrelGuestOp_Send(spec, op, body.Data());
}

}  // namespace

QuibHandle CastrelGuestOp_Start(const CastrelGuestOpSpec *spec, QuibHandle vmHandle,
                                QuibError argError, const CastrelGuestBody &body,
                                CastrelGuestOpPrepareProc prepare, void *prepareData,
                                QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        CastrelGuestOp_LogError(spec->name, QUIB_E_FAIL);
        return 0;
    }
    if (argError != QUIB_OK) {
        if (argError == QUIB_E_INVALID_ARG) {
            CastrelGuestOp_LogError(spec->name, argError);
        }
        QuibJob_FinishWithError(job, vmHandle, argError);
        return job;
    }
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        QuibJob_FinishWithError(job, vmHandle,
                                CastrelGuestOp_LogError(spec->name, QUIB_E_INVALID_ARG));
        return job;
    }
    CastrelLockHandleState(record);
    CastrelAsyncOp *op = NULL;
    QuibError err = BuildAndSend(spec, vm, job, body, prepare, prepareData, &op);
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK) {
        if (op != NULL) {
            CastrelAsyncOp_FinishAsyncOp(err, op);
        } else {
            QuibJob_FinishWithError(job, vmHandle, err);
        }
    }
    return job;
}

Bool CastrelGuestOp_Reply(CastrelAsyncOp *op, CastrelGuestReply *reply)
{
    memset(reply, 0, sizeof *reply);
    CastrelVMRuntimeState *runtime = op->vm != NULL ? op->vm->ruxConnection : NULL;
    if (runtime == NULL || runtime->message == NULL) {
        return FALSE;
    }
    reply->body = CastrelVMReplyBody(op->vm, &reply->length);
    if (reply->body == NULL) {
        return FALSE;
    }
    QuibCommandResponseHeader header;
    memcpy(&header, runtime->message, sizeof header);
    reply->responseFlags = header.responseFlags;
    return TRUE;
}

uint32 CastrelGuestReply_U32(const CastrelGuestReply *reply, uint64 offset)
{
    uint32 value = 0;
    if (reply->body != NULL && offset + sizeof value <= reply->length) {
        memcpy(&value, reply->body + offset, sizeof value);
    }
    return value;
}

uint64 CastrelGuestReply_U64(const CastrelGuestReply *reply, uint64 offset)
{
    uint64 value = 0;
    if (reply->body != NULL && offset + sizeof value <= reply->length) {
        memcpy(&value, reply->body + offset, sizeof value);
    }
    return value;
}

Bool CastrelGuestReply_EndedText(const CastrelGuestReply *reply, const char **text)
{
    *text = "";
    if (reply->body == NULL || reply->length == 0 || reply->body[reply->length - 1] != '\0') {
        return FALSE;
    }
    *text = (const char *)reply->body;
    return TRUE;
}
