// Feeds the VM process's reply to a performance-data request through the reader of the
// automation socket; the reply's cookie is set to the request's.
#include "castrelCallback.h"
#include "castrelGuestPerformance.h"
#include "castrelReplyFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    castrelfuzz::StartEngine();
    castrelfuzz::FuzzVM fuzz;
    if (fuzz.vm == NULL) {
        return 0;
    }
    QuibHandle job = QuibJob_CreateJobWithCallback(NULL, NULL);
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_GET_PERFORMANCE_DATA, castrelfuzz::Hold,
                                    QuibVMFinishGetPerformanceData, NULL, fuzz.vm, job);
    if (op != NULL) {
        uint64 cookie = op->cookie;
        CastrelAsyncOp_StartAsyncOp(op);
        fuzz.Feed(data, size, &cookie);
        CastrelAsyncOp_AbortAllAsyncOpsForVM(fuzz.vm, QUIB_E_CANCELLED, 0);
    }
    Quib_ReleaseHandle(job);
    return 0;
}
