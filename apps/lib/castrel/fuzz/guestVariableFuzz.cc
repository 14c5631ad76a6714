// Feeds the VM process's reply to a variable read or to a read of the guest's network
// settings through the reader of the automation socket: the first input byte picks the
// reader, the rest is the reply stream, whose cookie is set to the request's.
#include "castrelCallback.h"
#include "castrelGuestNetwork.h"
#include "castrelGuestOps.h"
#include "castrelGuestVariables.h"
#include "castrelReplyFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    castrelfuzz::StartEngine();
    if (size < 1) {
        return 0;
    }
    castrelfuzz::FuzzVM fuzz;
    if (fuzz.vm == NULL) {
        return 0;
    }
    QuibHandle job = QuibJob_CreateJobWithCallback(NULL, NULL);
    bool network = (data[0] & 1) != 0;
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
        network ? QUIB_COMMAND_GET_GUEST_NETWORKING_CONFIG : QUIB_COMMAND_READ_VARIABLE,
        castrelfuzz::Hold,
        network ? QuibVMFinishGetGuestNetworkingConfig : QuibVMFinishReadVariable, NULL, fuzz.vm,
        job);
    if (op != NULL) {
        uint64 cookie = op->cookie;
        CastrelAsyncOp_StartAsyncOp(op);
        fuzz.Feed(data + 1, size - 1, &cookie);
        CastrelAsyncOp_AbortAllAsyncOpsForVM(fuzz.vm, QUIB_E_CANCELLED, 0);
    }
    Quib_ReleaseHandle(job);
    return 0;
}
