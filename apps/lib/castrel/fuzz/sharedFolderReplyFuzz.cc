// Feeds a VM process's reply to a shared-folder read through the reader of the automation
// socket: the first input byte picks the request (count or state), the rest is the reply
// stream. The reply's cookie is set to the request's, so every input reaches its completion.
#include "castrelCallback.h"
#include "castrelReplyFeed.h"
#include "castrelSharedFolders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return castrelfuzz::WithFuzzVM(
        data, size,
        [](castrelfuzz::FuzzVM &fuzz, uint8_t pick, const uint8_t *reply, size_t length) {
            bool state = (pick & 1) != 0;
            QuibHandle job = QuibJob_CreateJobWithCallback(NULL, NULL);
            CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
                state ? QUIB_COMMAND_GET_SHARED_FOLDER_STATE : QUIB_COMMAND_GET_NUM_SHARED_FOLDERS,
                castrelfuzz::Hold,
                state ? CastrelFinishGetSharedFolderState : CastrelFinishGetNumSharedFolders, NULL,
                fuzz.vm, job);
            uint64 cookie = op->cookie;
            CastrelAsyncOp_StartAsyncOp(op);
            fuzz.Feed(reply, length, &cookie);
            CastrelAsyncOp_AbortAllAsyncOpsForVM(fuzz.vm, QUIB_E_CANCELLED, 0);
            Quib_ReleaseHandle(job);
        });
}
