// Performance data: the reply's list (its length in the first body word) is checked whole
// before any of it reaches the job, so a malformed list never leaves a half-filled result.
#include "castrelGuestPerformance.h"

#include "castrelCallback.h"
#include "castrelGuestOps.h"
#include "castrelPropertyList.h"

namespace {

const CastrelGuestOpSpec kGetPerformanceData = {
    "QuibVM_GetPerformanceData", QUIB_COMMAND_GET_PERFORMANCE_DATA, QuibVMFinishGetPerformanceData,
    CASTREL_GUEST_NEEDS_SOCKET, 0};

const uint64 kListOffset = 4;

}  // namespace

QuibHandle QuibVM_GetPerformanceData(QuibHandle vmHandle, QuibHandle reserved1,
                                     QuibHandle reserved2, QuibEventProc callback, void *clientData)
{
    (void)reserved1;
    (void)reserved2;
    CastrelGuestBody body;
    body.U32(0).U32(0);
    return CastrelGuestOp_Start(&kGetPerformanceData, vmHandle, QUIB_OK, body, NULL, NULL, callback,
                                clientData);
}

void QuibVMFinishGetPerformanceData(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    CastrelGuestReply reply;
    if (error != QUIB_OK || !CastrelGuestOp_Reply(op, &reply)) {
        QuibJob_FinishWithError(job, op->vmHandle, error);
        return;
    }
    uint64 length = reply.length >= kListOffset ? CastrelGuestReply_U32(&reply, 0) : 0;
    const char *list = (const char *)reply.body + kListOffset;
    QuibPropertyList check;
    QuibPropertyList_Initialize(&check);
    bool holds = reply.length >= kListOffset && length <= reply.length - kListOffset &&
                 QuibPropertyList_Deserialize(&check, list, (size_t)length) == QUIB_OK;
    QuibPropertyList_Clear(&check);
    if (!holds) {
        QuibJob_FinishWithError(job, op->vmHandle, QUIB_E_INVALID_MESSAGE_BODY);
        return;
    }
    QuibJob_StartAsynchOpResultsFromOneVM(job, op->vmHandle, QUIB_OK);
    QuibJob_DeserializePropertyListToJob(job, list, (size_t)length);
    QuibJob_FinishAsynchOpResultsFromOneVM(job);
}
