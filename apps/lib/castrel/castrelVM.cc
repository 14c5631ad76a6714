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
