// Event subscriptions of handles: the subscriber list, reporting an event to the subscribers at
// once or through the handle's queue of events, and the delivery of that queue.
#pragma once

#include "castrelHandles.h"

// Called as (handle, event type, more-information handle, client data).
typedef void (*QuibEventProc)(QuibHandle handle, int32 eventType, QuibHandle moreInfoHandle,
                              void *clientData);

// Event types that the handle code itself relies on.
#define QUIB_EVENTTYPE_HANDLE_SAVED 1
#define QUIB_EVENTTYPE_JOB_COMPLETED 2
#define QUIB_EVENTTYPE_JOB_PROGRESS 3
#define QUIB_EVENTTYPE_VM_QUESTION 4

// A NULL procedure or a handle that is not live: QUIB_OK, nothing subscribed.
QuibError Quib_SubscribeToEvents(QuibHandle handle, int32 eventType, QuibEventProc proc,
                                 void *clientData);
// Removes the newest subscription equal in type, procedure and client data.
QuibError Quib_CancelEventSubscription(QuibHandle handle, int32 eventType, QuibEventProc proc,
                                       void *clientData);

// Reports an event of the library's own modules. Nothing is reported on a deleted record, one
// with flag 0x10, or one whose job-completed event (type 2) was reported already.
QuibError RUXI_ReportEvent(CastrelHandleState *record, int32 eventType, QuibHandle moreInfoHandle);
// Calls the subscribers of eventType now, newest first, without holding the record's lock.
void RUXIReportEventToSubscribers(CastrelHandleState *record, int32 eventType,
                                  QuibHandle moreInfoHandle);
// 0 for a deleted record or one with flag 0x10.
int32 CastrelCountEventSubscribers(CastrelHandleState *record, int32 eventType);

// Appends an event to the record's queue, referencing moreInfoHandle while it waits.
QuibError CastrelEvents_QueueEvent(CastrelHandleState *record, int32 eventType,
                                   QuibHandle moreInfoHandle);
// Delivers every queued event, oldest first, calling the subscribers without the record's lock;
// when the last one is delivered the type's allEventsDelivered runs. While one thread delivers
// a record's events, another call leaves the queue to it, so the order of reporting holds. The
// body of the delivery operation; the caller holds a reference and not the lock.
void CastrelEvents_DeliverQueuedEvents(CastrelHandleState *record);
// In-line mode: the event of a record the caller has locked is delivered on this thread as soon
// as it holds no record's lock, before the reporting call returns. It is not counted among the
// record's queued events.
QuibError CastrelEvents_DeliverWhenUnlocked(CastrelHandleState *record, int32 eventType,
                                            QuibHandle moreInfoHandle);
// Delivers the calling thread's deferred events; run when its last record lock is let go.
void CastrelEvents_DeliverDeferred(void);
// For reaping: drops the queued events, releasing their handles, and the subscribers.
void CastrelEvents_FreeQueuedEvents(CastrelHandleState *record);
void CastrelEvents_FreeSubscribers(CastrelHandleState *record);
