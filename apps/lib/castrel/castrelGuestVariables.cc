// VM and guest variables. Kinds 1 to 4 are one request to the VM process; kind 5 reads or
// writes a node of this host's DUDO tree in the async-op engine, with no message.
#include "castrelGuestVariables.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelCallback.h"
#include "castrelGuestOps.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelVMRequests.h"

namespace {

const char kReadName[] = "QuibVM_ReadVariable";
const char kWriteName[] = "QuibVM_WriteVariable";

// Op member data of kind 5 (opSpecific slots; the texts are freed with the op).
enum { kSlotName = 0, kSlotValue = 1, kSlotReadKind = 1, kSlotWriteKind = 2 };

const uint32 kReplyValueOffset = 12;
const uint32 kTextValueType = 2;

bool ValidKind(int32 kind)
{
    return kind >= CASTREL_VARIABLE_KIND_MIN && kind <= CASTREL_VARIABLE_KIND_DUDO;
}

uint32 KindChecks(int32 kind)
{
    return kind >= CASTREL_VARIABLE_KIND_GUEST_MIN ? CASTREL_GUEST_TOOLS | CASTREL_GUEST_LOGIN_FLAG
                                                   : 0;
}

struct DudoVariable {
    int32 opCode;
    const char *name;
    const char *value;  // NULL for a read
};

void StoreDudoVariable(CastrelAsyncOp *op, const DudoVariable &variable)
{
    op->slots[kSlotName].text = strdup(variable.name);
    if (variable.opCode == QUIB_COMMAND_READ_VARIABLE) {
        op->slots[kSlotReadKind].count = CASTREL_VARIABLE_KIND_DUDO;
    } else {
        op->slots[kSlotValue].text = strdup(variable.value);
        op->slots[kSlotWriteKind].count = CASTREL_VARIABLE_KIND_DUDO;
    }
}

// Kind 5: job, VM lookup and lock, the replay check of a write, the op run by the engine.
QuibHandle StartDudoVariable(const DudoVariable &variable, QuibHandle vmHandle, QuibError argError,
                             QuibEventProc callback, void *clientData)
{
    const bool read = variable.opCode == QUIB_COMMAND_READ_VARIABLE;
    const char *name = read ? kReadName : kWriteName;
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        CastrelGuestOp_LogError(name, QUIB_E_FAIL);
        return 0;
    }
    if (argError != QUIB_OK) {
        if (argError == QUIB_E_INVALID_ARG) {
            CastrelGuestOp_LogError(name, argError);
        }
        QuibJob_FinishWithError(job, vmHandle, argError);
        return job;
    }
    CastrelVM *vm = NULL;
    CastrelHandleState *record =
        CastrelSDKGetHandleState(vmHandle, CASTREL_HANDLE_TYPE_VM, (void **)&vm);
    if (record == NULL || vm == NULL) {
        QuibJob_FinishWithError(job, vmHandle, CastrelGuestOp_LogError(name, QUIB_E_INVALID_ARG));
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = QUIB_OK;
    CastrelAsyncOp *op = NULL;
    if (!read && (vm->ruxConnection->recordReplayState & 0x2) != 0) {
        err = QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY;
    } else {
        op = CastrelAsyncOp_AllocAsyncOp(
            variable.opCode, read ? CastrelExecuteReadVariable : CastrelExecuteWriteVariable,
            read ? NULL : CastrelAsyncOp_GenericCompletion, NULL, vm, job);
        if (op == NULL) {
            err = QUIB_E_OUT_OF_MEMORY;
        } else {
            StoreDudoVariable(op, variable);
            CastrelAsyncOp_StartAsyncOp(op);
        }
    }
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, err);
    }
    return job;
}

// The VM handle's DUDO context with its current path set for name (a relative name is taken
// below the VM's DUDO path). QUIB_OK, QUIB_E_DUDO_NOT_MOUNTED or QUIB_E_DUDO.
QuibError DudoVariableContext(CastrelAsyncOp *op, const char *procName, DudoCtxH *outContext)
{
    CastrelHandleState *record = op->vm != NULL ? op->vm->vmHandleState : NULL;
    if (record == NULL) {
        return CastrelGuestOp_LogError(procName, QUIB_E_INVALID_ARG);
    }
    DudoCtxH context =
        (record->flags & RUXI_CLIENT_SHARES_DUDO_CONTEXT) != 0 && record->writeContext != NULL
            ? record->writeContext
            : record->dudoContext;
    if (context == NULL) {
        return QUIB_E_DUDO_NOT_MOUNTED;
    }
    const char *name = op->slots[kSlotName].text;
    if (name[0] != '/' &&
        (record->dudoPath == NULL || Dudo_SetCurrentPath(context, record->dudoPath) < 0)) {
        return QUIB_E_DUDO;
    }
    *outContext = context;
    return QUIB_OK;
}

// Logged by the caller that finishes the job with it.
QuibError VariableArgError(int32 kind, const char *name, const char *value, bool write)
{
    if (name == NULL || name[0] == '\0' || !ValidKind(kind) || (write && value == NULL)) {
        return QUIB_E_INVALID_ARG;
    }
    if (!Quib_IsValidString(name) || !Quib_IsValidString(value)) {
        return QUIB_E_INVALID_UTF8_STRING;
    }
    return QUIB_OK;
}

}  // namespace

QuibHandle QuibVM_ReadVariable(QuibHandle vmHandle, int32 kind, const char *name, int32 reserved,
                               QuibEventProc callback, void *clientData)
{
    (void)reserved;
    QuibError argError = VariableArgError(kind, name, NULL, false);
    if (kind == CASTREL_VARIABLE_KIND_DUDO) {
        return StartDudoVariable({QUIB_COMMAND_READ_VARIABLE, name, NULL}, vmHandle, argError,
                                 callback, clientData);
    }
    const CastrelGuestOpSpec spec = {kReadName, QUIB_COMMAND_READ_VARIABLE,
                                     QuibVMFinishReadVariable, KindChecks(kind), 0};
    CastrelGuestBody body;
    if (argError == QUIB_OK) {
        body.U32((uint32)kind).U32(0).U32((uint32)strlen(name)).Text(name);
    }
    return CastrelGuestOp_Start(&spec, vmHandle, argError, body, NULL, NULL, callback, clientData);
}

QuibHandle QuibVM_WriteVariable(QuibHandle vmHandle, int32 kind, const char *name,
                                const char *value, int32 options, QuibEventProc callback,
                                void *clientData)
{
    QuibError argError = VariableArgError(kind, name, value, true);
    if (kind == CASTREL_VARIABLE_KIND_DUDO) {
        return StartDudoVariable({QUIB_COMMAND_WRITE_VARIABLE, name, value}, vmHandle, argError,
                                 callback, clientData);
    }
    const CastrelGuestOpSpec spec = {kWriteName, QUIB_COMMAND_WRITE_VARIABLE,
                                     CastrelAsyncOp_GenericCompletion,
                                     KindChecks(kind) | CASTREL_GUEST_NO_REPLAY, 0};
    CastrelGuestBody body;
    if (argError == QUIB_OK) {
        body.U32((uint32)kind)
            .U32((uint32)options)
            .U32((uint32)strlen(name))
            .U32((uint32)strlen(value))
            .Text(name)
            .Text(value);
    }
    return CastrelGuestOp_Start(&spec, vmHandle, argError, body, NULL, NULL, callback, clientData);
}

void CastrelExecuteReadVariable(CastrelAsyncOp *op)
{
    DudoCtxH context = NULL;
    QuibError err = DudoVariableContext(op, __func__, &context);
    char *value = NULL;
    if (err == QUIB_OK && Dudo_AllocGet(context, NULL, op->slots[kSlotName].text, &value) < 0) {
        err = QUIB_E_DUDO;
    }
    if (op->jobHandle != 0) {
        if (err == QUIB_OK) {
            QuibJob_FinishWithStringResult(op->jobHandle, op->vmHandle, QUIB_OK,
                                           QUIB_PROPERTY_JOB_RESULT_VM_VARIABLE_STRING,
                                           value != NULL ? value : "");
        } else {
            QuibJob_FinishWithError(op->jobHandle, op->vmHandle, err);
        }
    }
    free(value);
    CastrelAsyncOp_FinishAsyncOp(err, op);
}

void CastrelExecuteWriteVariable(CastrelAsyncOp *op)
{
    DudoCtxH context = NULL;
    QuibError err = DudoVariableContext(op, __func__, &context);
    if (err == QUIB_OK &&
        Dudo_Set(context, op->slots[kSlotName].text, op->slots[kSlotValue].text) < 0) {
        err = QUIB_E_DUDO;
    }
    CastrelAsyncOp_FinishAsyncOp(err, op);
}

void QuibVMFinishReadVariable(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    const char *text = "";
    CastrelGuestReply reply;
    // A reply without body bytes carries no value: the empty text.
    if (error == QUIB_OK && CastrelGuestOp_Reply(op, &reply) && reply.length > 0) {
        // Lengths in 64 bits: L comes from the guest.
        int64 length =
            reply.length >= kReplyValueOffset ? (int64)(int32)CastrelGuestReply_U32(&reply, 8) : 0;
        if (reply.length < kReplyValueOffset ||
            CastrelGuestReply_U32(&reply, 0) != kTextValueType || length <= 0 ||
            (uint64)length > reply.length - kReplyValueOffset ||
            reply.body[kReplyValueOffset + length - 1] != '\0') {
            error = QUIB_E_INVALID_MESSAGE_BODY;
        } else {
            text = (const char *)reply.body + kReplyValueOffset;
        }
    }
    QuibJob_FinishWithStringResult(job, op->vmHandle, error,
                                   QUIB_PROPERTY_JOB_RESULT_VM_VARIABLE_STRING, text);
}
