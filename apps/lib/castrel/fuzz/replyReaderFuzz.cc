// Feeds bytes as a VM process would send them to the reader of its automation socket: each
// receive the reader posts is filled from the input, until the input runs out.
#include "castrelReplyFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    castrelfuzz::StartEngine();
    castrelfuzz::FuzzVM fuzz;
    if (fuzz.vm == NULL) {
        return 0;
    }
    // Operations with the first cookies, a power-off among them, for replies to name.
    for (int32 code : {100, 1, 3}) {
        CastrelAsyncOp_StartAsyncOp(
            CastrelAsyncOp_AllocAsyncOp(code, castrelfuzz::Hold, NULL, NULL, fuzz.vm, 0));
    }
    fuzz.Feed(data, size, NULL);
    CastrelAsyncOp_AbortAllAsyncOpsForVM(fuzz.vm, QUIB_E_CANCELLED, 1);
    return 0;
}
