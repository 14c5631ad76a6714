// The tail every VM call's start shares: the op made once the call's checks passed, and the
// op started, or the failure reported, once the VM's lock is given up.
#pragma once

#include "castrelAsyncOps.h"
#include "castrelHandles.h"

// The op of a VM call whose checks left *err QUIB_OK: NULL with *err out of memory when it
// cannot be made; NULL, with *err as it was, after a refusal.
CastrelAsyncOp *CastrelVMNewOp(int32 opCode, CastrelAsyncOpExecuteProc execute,
                               CastrelAsyncOpCompletionProc completion, CastrelVM *vm,
                               QuibHandle job, QuibError *err);

// Ends a VM call's start under record's lock: unlocks record, then starts op; with err, ends
// op when it was made and job (for vmHandle) otherwise. Neither op nor err: the call answered
// job itself. Returns job.
QuibHandle CastrelVMStartUnlocked(CastrelHandleState *record, CastrelAsyncOp *op, QuibError err,
                                  QuibHandle job, QuibHandle vmHandle);
