// Feeds a VM process's reply to a disk-property request (op 48) through the reader of the
// automation socket; the first input byte is not used, the rest is the reply stream. The reply's
// cookie is set to the request's, so every input reaches the completion.
#include "castrelCallback.h"
#include "castrelDiskProperties.h"
#include "castrelReplyFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return castrelfuzz::WithFuzzVM(
        data, size, [](castrelfuzz::FuzzVM &fuzz, uint8_t, const uint8_t *reply, size_t length) {
            QuibHandle job = QuibJob_CreateJobWithCallback(NULL, NULL);
            CastrelAsyncOp *op =
                CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_GET_DISK_PROPERTIES, castrelfuzz::Hold,
                                            QuibVMFinishGetDiskProperties, NULL, fuzz.vm, job);
            uint64 cookie = op->cookie;
            CastrelAsyncOp_StartAsyncOp(op);
            fuzz.Feed(reply, length, &cookie);
            CastrelAsyncOp_AbortAllAsyncOpsForVM(fuzz.vm, QUIB_E_CANCELLED, 0);
            Quib_ReleaseHandle(job);
        });
}
