/*
 * Keeps the subscribers and queued events of each handle record and calls the subscribers back.
 * RUXI_ReportEvent filters an event and either delivers it directly or passes it to
 * CastrelAsyncOp_QueueEventDelivery. Events may wait in the record's queue, drained by
 * CastrelEvents_DeliverQueuedEvents, or in a per-thread list until the thread holds no record
 * lock. These routes end in RUXIReportEventToSubscribers, which calls from a copy of the list.
 * Waiting events hold references to their handles, and the record's lock guards its list and queue
 * during normal use.
 */
#include "castrelEvents.h"

#include <stdlib.h>

#include <atomic>
#include <deque>
#include <memory>

#include "castrelAsyncOps.h"
#include "castrelLog.h"
#include "castrelVMMessages.h"

namespace {

// A node of the record's singly linked list. New ones go to the front, so for one event type the
// latest subscriber is called first.
struct Subscriber {
    int32 eventType;
    QuibEventProc proc;
    void *clientData;
    Subscriber *next;
};

// Owns a reference to moreInfoHandle unless that is 0; whoever unlinks the event must release it
// and free the node.
struct QueuedEvent {
    int32 eventType;
    QuibHandle moreInfoHandle;
    QueuedEvent *next;
};

// Subscribers up to this many are copied without allocating.
const int kStackSubscribers = 15;

// Yields a reference to the record's own field, so assigning to the result changes the head of the
// list.
Subscriber *&SubscribersOf(CastrelHandleState *record)
{
    return reinterpret_cast<Subscriber *&>(record->subscribers);
}

// The caller must hold the record's lock. The job-completed flag is not tested here, which lets
// events queued up to and including the completion still reach their subscribers after it is set.
int32 CountLocked(CastrelHandleState *record, int32 eventType)
{
    if (CastrelHandleHasFlags(record,
                              CASTREL_HANDLE_FLAG_DELETED | CASTREL_HANDLE_FLAG_NO_EVENTS)) {
        return 0;
    }
    int32 count = 0;
    for (Subscriber *s = SubscribersOf(record); s != NULL; s = s->next) {
        count += s->eventType == eventType;
    }
    return count;
}

// Atomic although the callers in this file hold the lock, so the count can also be read without
// it.
void AddToQueuedCount(CastrelHandleState *record, int32 delta)
{
    std::atomic_ref<int32>(record->queuedEventCount).fetch_add(delta, std::memory_order_acq_rel);
}

// The oldest queued event, unlinked, or NULL.
QueuedEvent *TakeOldest(CastrelHandleState *record)
{
    QueuedEvent *event = (QueuedEvent *)record->eventQueueHead;
    if (event != NULL) {
        record->eventQueueHead = event->next;
        // The tail would otherwise still point at the unlinked event, and the next append would
        // write into freed memory.
        if (record->eventQueueHead == NULL) {
            record->eventQueueTail = NULL;
        }
    }
    return event;
}

}  // namespace

// A NULL procedure or an unknown handle is accepted without effect and returns QUIB_OK.
// Subscribing twice with the same arguments makes two entries, and each is called.
QuibError Quib_SubscribeToEvents(QuibHandle handle, int32 eventType, QuibEventProc proc,
                                 void *clientData)
{
    if (proc == NULL) {
        return QUIB_OK;
    }
    CastrelHandleState *record = CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_NONE, NULL);
    if (record == NULL) {
        return QUIB_OK;
    }
    Subscriber *subscriber = (Subscriber *)malloc(sizeof *subscriber);
    if (subscriber == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    *subscriber = Subscriber{eventType, proc, clientData, NULL};
    QUIB_LOG(
        "Quib_SubscribeToEvents: handleId=%d, eventType=%d, proc=%p, clientData=%p, "
        "handleState=%p, subscriber=%p\n",
        handle, eventType, (void *)proc, clientData, (void *)record, (void *)subscriber);
    CastrelLockHandleState(record);
    subscriber->next = SubscribersOf(record);
    SubscribersOf(record) = subscriber;
    // Runs after the new entry is linked and under the same lock, so events kept from before can
    // find this subscriber.
    if (record->handleType == CASTREL_HANDLE_TYPE_VM) {
        QuibVM_ReportPreviouslyQueuedEvents(record, eventType);
    }
    CastrelUnlockHandleState(record);
    return QUIB_OK;
}

// The type, procedure and client data must all match. One call removes one entry, the latest of
// any duplicates. Deleted handles are accepted, so a subscription can still be withdrawn after its
// handle was deleted.
QuibError Quib_CancelEventSubscription(QuibHandle handle, int32 eventType, QuibEventProc proc,
                                       void *clientData)
{
    CastrelHandleState *record =
        CastrelSDKGetHandleState(handle, CASTREL_LOOKUP_ACCEPT_DELETED, NULL);
    if (record == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "Invalid handle: %d.", handle);
    }
    QUIB_LOG("%s: handleId=%d, proc=%p, handleState=%p\n", "Quib_CancelEventSubscription", handle,
             (void *)proc, (void *)record);
    Subscriber *found = NULL;
    CastrelLockHandleState(record);
    // Walks the links rather than the nodes, so removing the first entry and removing a later one
    // are the same assignment.
    for (Subscriber **link = &SubscribersOf(record); *link != NULL; link = &(*link)->next) {
        Subscriber *s = *link;
        if (s->proc == proc && s->eventType == eventType && s->clientData == clientData) {
            QUIB_LOG("%s: Found event to remove: subscriber=%p\n", "Quib_CancelEventSubscription",
                     (void *)s);
            *link = s->next;
            found = s;
            break;
        }
    }
    CastrelUnlockHandleState(record);
    if (found == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "No matching event subscription found.");
    }
    // Already unlinked, so it can be freed outside the lock.
    free(found);
    return QUIB_OK;
}

int32 CastrelCountEventSubscribers(CastrelHandleState *record, int32 eventType)
{
    CastrelLockHandleState(record);
    int32 count = CountLocked(record, eventType);
    CastrelUnlockHandleState(record);
    return count;
}

// Drops the event without an error if the record is deleted, takes no events or has already
// reported its job completed. The lock must be re-entrant, as the direct delivery below takes it
// again on this thread.
QuibError RUXI_ReportEvent(CastrelHandleState *record, int32 eventType, QuibHandle moreInfoHandle)
{
    QuibError err = QUIB_OK;
    CastrelLockHandleState(record);
    QUIB_LOG("RUXI_ReportEvent. Send event %d to handle %d.\n", eventType, record->handleId);
    if (!CastrelHandleHasFlags(record, CASTREL_HANDLE_FLAG_DELETED | CASTREL_HANDLE_FLAG_NO_EVENTS |
                                           CASTREL_HANDLE_FLAG_JOB_COMPLETED_REPORTED)) {
        // Set before the count: the stream ends here whether anybody listens or not.
        if (eventType == QUIB_EVENTTYPE_JOB_COMPLETED) {
            CastrelHandleSetFlags(record, CASTREL_HANDLE_FLAG_JOB_COMPLETED_REPORTED);
        }
        if (CountLocked(record, eventType) == 0) {
            // Nobody listens: nothing to deliver.
        } else if (eventType == QUIB_EVENTTYPE_VM_QUESTION) {
            // The subscriber may answer the question at once, blocking this thread.
            RUXIReportEventToSubscribers(record, eventType, moreInfoHandle);
        } else {
            err = CastrelAsyncOp_QueueEventDelivery(record, eventType, moreInfoHandle);
        }
    }
    CastrelUnlockHandleState(record);
    return err;
}

// Each subscriber is called without the lock this function took; a caller's own hold on it
// remains. With no subscribers, or on a deleted record, it does nothing.
void RUXIReportEventToSubscribers(CastrelHandleState *record, int32 eventType,
                                  QuibHandle moreInfoHandle)
{
    CastrelLockHandleState(record);
    int32 count = CountLocked(record, eventType);
    if (count == 0) {
        CastrelUnlockHandleState(record);
        return;
    }
    QUIB_LOG("RUXI_ReportEvent: handleId=%d, eventType=%d, handleState=%p\n", record->handleId,
             eventType, (void *)record);
    // Called from a copy, so that a procedure may subscribe or cancel on this handle.
    Subscriber onStack[kStackSubscribers];
    std::unique_ptr<Subscriber[]> onHeap;
    Subscriber *copy = onStack;
    // With 15 matching subscribers the stack array is just full; 16 go to the heap, and onHeap
    // frees them on return.
    if (count > kStackSubscribers) {
        onHeap.reset(new Subscriber[count]);
        copy = onHeap.get();
    }
    int32 n = 0;
    for (Subscriber *s = SubscribersOf(record); s != NULL && n < count; s = s->next) {
        if (s->eventType == eventType) {
            copy[n++] = *s;
        }
    }
    // Read under the lock, since the calls below no longer hold it. The copy is complete by now: a
    // subscriber added during the calls gets only later events.
    QuibHandle handle = record->handleId;
    CastrelUnlockHandleState(record);
    for (int32 i = 0; i < n; i++) {
        copy[i].proc(handle, eventType, moreInfoHandle, copy[i].clientData);
    }
}

// Only appends; delivery needs a call to CastrelEvents_DeliverQueuedEvents. On failure no
// reference has been taken.
QuibError CastrelEvents_QueueEvent(CastrelHandleState *record, int32 eventType,
                                   QuibHandle moreInfoHandle)
{
    QueuedEvent *event = (QueuedEvent *)malloc(sizeof *event);
    if (event == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    *event = QueuedEvent{eventType, moreInfoHandle, NULL};
    // Keeps the handle valid until the event is delivered or discarded, whatever the reporter does
    // with its own reference.
    if (moreInfoHandle != 0) {
        Quib_AddRefHandle(moreInfoHandle);
    }
    CastrelLockHandleState(record);
    if (record->eventQueueTail != NULL) {
        ((QueuedEvent *)record->eventQueueTail)->next = event;
    } else {
        record->eventQueueHead = event;
    }
    record->eventQueueTail = event;
    AddToQueuedCount(record, 1);
    CastrelUnlockHandleState(record);
    return QUIB_OK;
}

void CastrelEvents_DeliverQueuedEvents(CastrelHandleState *record)
{
    CastrelLockHandleState(record);
    // One loop per record keeps the events in order. A second thread, or a subscriber calling back
    // in, can leave at once: the running loop finds the queue empty and clears the flag under one
    // hold of the lock, so no event is missed in between.
    if (record->deliveringEvents) {
        CastrelUnlockHandleState(record);
        return;
    }
    record->deliveringEvents = 1;
    while (QueuedEvent *event = TakeOldest(record)) {
        // Subscribers take other records' locks: this one is not held across them.
        CastrelUnlockHandleState(record);
        RUXIReportEventToSubscribers(record, event->eventType, event->moreInfoHandle);
        Quib_ReleaseHandle(event->moreInfoHandle);
        free(event);
        CastrelLockHandleState(record);
        // Lowered after the delivery and not when the event is unlinked, so the count includes the
        // event in progress. With two queued, it is 1 after the first and the hook waits; after
        // the second it is 0 and the hook runs.
        AddToQueuedCount(record, -1);
        if (std::atomic_ref<int32>(record->queuedEventCount).load() == 0 &&
            record->ops->allEventsDelivered != NULL) {
            // Called with the lock held, and the record is used again afterwards. It can run more
            // than once in this loop if further events are queued and drained.
            record->ops->allEventsDelivered(record);
        }
    }
    record->deliveringEvents = 0;
    CastrelUnlockHandleState(record);
}

namespace {

// An in-line event waiting for its thread to let its record locks go; it holds references to
// both handles.
struct DeferredEvent {
    QuibHandle handle;
    int32 eventType;
    QuibHandle moreInfoHandle;
};

// Per thread because the wait is for this thread's own locks; no other thread sees the list, so it
// needs no lock.
thread_local std::deque<DeferredEvent> tDeferred;

}  // namespace

// The caller holds the record's lock, so subscribers can't be called yet. The two references keep
// both handles until CastrelEvents_DeliverDeferred releases them.
QuibError CastrelEvents_DeliverWhenUnlocked(CastrelHandleState *record, int32 eventType,
                                            QuibHandle moreInfoHandle)
{
    CASTREL_ASSERT_LOCKED(record);
    Quib_AddRefHandle(record->handleId);
    Quib_AddRefHandle(moreInfoHandle);
    tDeferred.push_back({record->handleId, eventType, moreInfoHandle});
    return QUIB_OK;
}

void CastrelEvents_DeliverDeferred(void)
{
    // Tested again after each batch, since subscribers may have deferred more events.
    while (!tDeferred.empty() && !CastrelHoldsAnyHandleState()) {
        // Oldest first. What a subscriber reports meanwhile forms the next batch, delivered when
        // the subscriber lets its locks go: before the rest of this one, as if it were in-line.
        std::deque<DeferredEvent> batch;
        // Emptying the shared list first allows nested calls. If the batch is E1, E2 and a
        // subscriber to E1 defers E3, then E3 goes to the new list without disturbing the loop
        // over this one.
        batch.swap(tDeferred);
        for (const DeferredEvent &event : batch) {
            // The handle may have been deleted while the event waited. Its record is still looked
            // up, but the subscriber count is then 0 and only the references are released.
            CastrelHandleState *record = CastrelSDKGetHandleState(
                event.handle, CASTREL_HANDLE_TYPE_NONE | CASTREL_LOOKUP_ACCEPT_DELETED, NULL);
            if (record != NULL) {
                RUXIReportEventToSubscribers(record, event.eventType, event.moreInfoHandle);
            }
            Quib_ReleaseHandle(event.moreInfoHandle);
            Quib_ReleaseHandle(event.handle);
        }
    }
}

// Discards the events without calling anyone. It takes no lock, so no other thread may be using
// the queue.
void CastrelEvents_FreeQueuedEvents(CastrelHandleState *record)
{
    while (QueuedEvent *event = TakeOldest(record)) {
        Quib_ReleaseHandle(event->moreInfoHandle);
        free(event);
    }
    record->queuedEventCount = 0;
}

// Also takes no lock. The head moves on before each node is freed, and the list ends up empty, so
// a second call does nothing.
void CastrelEvents_FreeSubscribers(CastrelHandleState *record)
{
    while (Subscriber *s = SubscribersOf(record)) {
        SubscribersOf(record) = s->next;
        free(s);
    }
}
