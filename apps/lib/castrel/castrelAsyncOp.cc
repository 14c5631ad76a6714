#include "castrelAsyncOp.h"

#include "castrelEvents.h"

// Only in-line mode exists so far: the worker's poll runs at once on this thread.
void CastrelAsyncOp_WakeWorker(void)
{
    CastrelReapHandles();
}

// In-line mode delivers on the reporting thread. The worker replaces this with a delivery
// operation that queues the event (CastrelEvents_QueueEvent) and runs
// CastrelEvents_DeliverQueuedEvents.
QuibError CastrelAsyncOp_QueueEventDelivery(CastrelHandleState *record, int32 eventType,
                                            QuibHandle moreInfoHandle)
{
    RUXIReportEventToSubscribers(record, eventType, moreInfoHandle);
    return QUIB_OK;
}
