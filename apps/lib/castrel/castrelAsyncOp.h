// The asynchronous-operation engine as the handle table and the event code use it.
#pragma once

#include "castrelHandles.h"

// Lets the worker reap the records scheduled for destruction.
void CastrelAsyncOp_WakeWorker(void);

// Delivers an event that is not a VM question: at once in in-line mode, otherwise through the
// record's event queue and a delivery operation on the worker. Called under the record's lock.
QuibError CastrelAsyncOp_QueueEventDelivery(CastrelHandleState *record, int32 eventType,
                                            QuibHandle moreInfoHandle);
