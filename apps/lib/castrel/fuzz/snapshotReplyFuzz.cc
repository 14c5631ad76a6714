// Feeds a VM process's reply to a snapshot take (op 39) through the reader of the automation
// socket; the reply's cookie is set to the request's, so every input reaches the take's
// completion, which reads the new snapshot's uid from the body.
#include "castrelReplyFeed.h"
#include "castrelVMSnapshots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    castrelfuzz::StartEngine();
    castrelfuzz::FuzzVM fuzz;
    if (fuzz.vm == NULL) {
        return 0;
    }
    fuzz.FeedOneReply(QUIB_COMMAND_CREATE_RUNNING_VM_SNAPSHOT, QuibVMSnapshotAsyncCompletion, data,
                      size);
    return 0;
}
