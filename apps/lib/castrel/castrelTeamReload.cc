// Op 31: hands a running VM process new bytes of state (a team's LAN state).
#include <string.h>

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelLog.h"
#include "castrelTeam.h"
#include "castrelVM.h"

#define QUIB_COMMAND_RELOAD_VM 31
// The trailer bit of the request flags belongs to the authentication code.
#define QUIB_REQUEST_FLAG_AUTH_TRAILER 0x10

QuibError QuibVM_RUXReload(QuibHandle vmHandle, const uint8 *bytes, uint32 length,
                           uint32 requestFlags, QuibHandle job)
{
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(record);
    CastrelVMRuntimeState *runtime = vm->ruxConnection;
    const uint32 stopping = CASTREL_VM_POWERING_OFF | CASTREL_VM_SUSPENDING | CASTREL_VM_RESETTING;
    if (runtime == NULL || runtime->automationAsyncSocket == NULL ||
        (runtime->powerState & stopping) != 0) {
        CastrelUnlockHandleState(record);
        QuibJob_FinishWithError(job, vmHandle, QUIB_OK);
        return QUIB_OK;
    }
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_RELOAD_VM, CastrelAsyncOp_SendMsgToRUX,
                                    CastrelAsyncOp_GenericCompletion, NULL, vm, job);
    const uint32 headerLength = sizeof(QuibCommandRequestHeader);
    if (op != NULL) {
        op->ruxMessage = QuibMsg_CreateRequest(headerLength + length, op->asyncOpType, op->cookie,
                                               runtime->credentialType, runtime->credential);
    }
    if (op == NULL || op->ruxMessage == NULL) {
        CastrelAsyncOp_DeleteAsyncOp(op);
        CastrelUnlockHandleState(record);
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    QuibCommandRequestHeader *header = (QuibCommandRequestHeader *)op->ruxMessage;
    header->requestFlags |= requestFlags & ~QUIB_REQUEST_FLAG_AUTH_TRAILER;
    if (bytes != NULL && length > 0) {
        memcpy(op->ruxMessage + headerLength, bytes, length);
    }
    CastrelAsyncOp_StartAsyncOp(op);
    CastrelUnlockHandleState(record);
    return QUIB_OK;
}
