// Feeds a VM process's reply to a rolling-tier request through the reader of the automation
// socket: the first input byte picks the request (add or list), the rest is the reply stream.
// The reply's cookie is set to the request's, so every input reaches the tier reply reader.
#include "castrelReplyFeed.h"
#include "castrelTrestleHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return castrelfuzz::WithFuzzVM(
        data, size,
        [](castrelfuzz::FuzzVM &fuzz, uint8_t pick, const uint8_t *reply, size_t length) {
            bool list = (pick & 1) != 0;
            CastrelAsyncOp *outer = CastrelAsyncOp_AllocAsyncOp(list ? 165 : 163, castrelfuzz::Hold,
                                                                NULL, NULL, fuzz.vm, 0);
            CastrelAsyncOp *inner = CastrelAsyncOp_AllocAsyncOp(
                list ? 168 : 166, castrelfuzz::Hold,
                list ? QuibTRQFinishListRollingTier : QuibTRQFinishAddRollingTier, NULL, fuzz.vm,
                0);
            inner->opData = outer;
            uint64 cookie = inner->cookie;
            CastrelAsyncOp_StartAsyncOp(inner);
            fuzz.Feed(reply, length, &cookie);
            // A request still waiting is finished with its error, which finishes the tier op too.
            CastrelAsyncOp_AbortAllAsyncOpsForVM(fuzz.vm, QUIB_E_CANCELLED, 0);
        });
}
