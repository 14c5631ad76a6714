/*
 * Gives VM calls a shared ending: one function makes the op unless a check has already failed, the
 * other unlocks the VM and then starts the op or reports the failure. The error travels between
 * them in the caller's err, which spares each call its own error exits.
 */
#include "castrelVMOpStart.h"

#include "castrelLog.h"

CastrelAsyncOp *CastrelVMNewOp(int32 opCode, CastrelAsyncOpExecuteProc execute,
                               CastrelAsyncOpCompletionProc completion, CastrelVM *vm,
                               QuibHandle job, QuibError *err)
{
    if (*err != QUIB_OK) {
        return NULL;
    }
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(opCode, execute, completion, NULL, vm, job);
    if (op == NULL) {
        *err = QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    return op;
}

QuibHandle CastrelVMStartUnlocked(CastrelHandleState *record, CastrelAsyncOp *op, QuibError err,
                                  QuibHandle job, QuibHandle vmHandle)
{
    CASTREL_ASSERT_LOCKED(record);
    CastrelUnlockHandleState(record);
    if (op != NULL && err == QUIB_OK) {
        CastrelAsyncOp_StartAsyncOp(op);
    } else {
        CastrelAsyncOp_FinishOpOrJob(err, op, job, vmHandle);
    }
    return job;
}
