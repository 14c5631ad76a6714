// VM operations the engine calls. Their least forms until VM handles are opened: no VM has
// a temporary mount, a user interface to tell or delayed opens, and events of the VM process
// are dropped.
#include "castrelVM.h"

#include "asyncsocket.h"
#include "castrelAsyncOps.h"
#include "castrelLog.h"
#include "vm_assert.h"

void QuibVMRemoveTemporaryDUDOMount(CastrelVM *vm)
{
    (void)vm;
}

void QuibVMNotifyGUIOfConfigChanges(CastrelVM *vm)
{
    (void)vm;
}

void QuibVM_OpenImpl(CastrelAsyncOp *placeholder)
{
    (void)placeholder;
    NOT_IMPLEMENTED();
}

void QuibVM_AsyncOpenMessagePipeToVM(CastrelVM *vm)
{
    (void)vm;
    QUIB_LOG_ERROR(QUIB_E_NOT_SUPPORTED, "no VM connections yet");
}

QuibError CastrelVMGetMsgPostError(CastrelVM *vm)
{
    (void)vm;
    return QUIB_E_FAIL;  // no VM questions are kept yet
}

void QuibTeam_OpenImpl(CastrelAsyncOp *placeholder)
{
    (void)placeholder;
    NOT_IMPLEMENTED();
}

void QuibVMProcessRUXEvent(CastrelVM *vm, const uint8 *message, uint32 length)
{
    (void)vm;
    (void)message;
    QUIB_LOG("QuibVMProcessRUXEvent. Dropping an event of %u bytes\n", length);
}

void QuibVM_UpdatePowerStateAfterPowerOP(CastrelVM *vm, CastrelAsyncOp *op,
                                         const QuibCommandResponseHeader *reply, Bool *close)
{
    (void)vm;
    (void)op;
    (void)reply;
    *close = FALSE;
}

void CastrelAsyncOp_SendMsgToRUX(CastrelAsyncOp *op)
{
    if (op->vm == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_INVALID_ARG, op);
        return;
    }
    VERIFY(op->vm->vmKey == NULL);  // keyed VMs are opened by the VM back-end, not built yet
    AsyncSocket *socket =
        op->vm->ruxConnection != NULL ? op->vm->ruxConnection->automationAsyncSocket : NULL;
    uint32 length = 0;
    if (op->ruxMessage != NULL) {
        memcpy(&length, op->ruxMessage + 6, sizeof length);
    }
    if (socket == NULL || op->ruxMessage == NULL ||
        AsyncSocket_Send(socket, op->ruxMessage, (int)length, CastrelAsyncOp_SendDone,
                         (void *)(uintptr_t)(uint32)op->cookie) != 0) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_CANNOT_CONNECT_TO_VM, op);
    }
}
