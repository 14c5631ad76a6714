// Feeds a VM process's reply to a snapshot take (op 39) through the reader of the automation
// socket; the reply's cookie is set to the request's, so every input reaches the take's
// completion, which reads the new snapshot's uid from the body.
#include "castrelCallback.h"
#include "castrelReplyFeed.h"
#include "castrelVMSnapshots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    castrelfuzz::StartEngine();
    castrelfuzz::FuzzVM fuzz;
    if (fuzz.vm == NULL) {
        return 0;
    }
    QuibHandle job = 0;
    if (QuibJob_Create(&job) != QUIB_OK) {
        return 0;
    }
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_CREATE_RUNNING_VM_SNAPSHOT, castrelfuzz::Hold,
                                    QuibVMSnapshotAsyncCompletion, NULL, fuzz.vm, job);
    if (op == NULL) {
        Quib_ReleaseHandle(job);
        return 0;
    }
    uint64 cookie = op->cookie;
    CastrelAsyncOp_StartAsyncOp(op);
    fuzz.Feed(data, size, &cookie);
    CastrelAsyncOp_AbortAllAsyncOpsForVM(fuzz.vm, QUIB_E_CANCELLED, 0);
    Quib_ReleaseHandle(job);
    return 0;
}
