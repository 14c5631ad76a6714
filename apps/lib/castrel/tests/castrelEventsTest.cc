/*
 * Exercises event subscription, in-line reporting and queued delivery on handle records. The
 * subscriber procedures append what they receive to the global calls vector, and the tests compare
 * it with the order and content they expect. The fixture resets calls and the delivery counters
 * before each test and afterwards releases whatever records are still live, so a test that stops
 * early leaves nothing behind for the next. A report reaches subscribers at once unless the thread
 * holds a record's lock, in which case they wait until the last lock goes; queued events wait for
 * CastrelEvents_DeliverQueuedEvents.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "castrelEvents.h"
#include "castrelHandlesInt.h"
#include "castrelLog.h"
#include "logCapture.h"

using ombrix::test::LogCapture;

namespace {

// One delivery as a subscriber saw it. tag is the client data pointer read back as an integer, so
// tests can pass small numbers instead of addresses.
struct Call {
    QuibHandle handle;
    int32 eventType;
    QuibHandle moreInfo;
    intptr_t tag;
};

// Filled in delivery order. It is global because clientData, the one argument a test can choose
// freely, already carries the tag.
std::vector<Call> calls;

void Record(QuibHandle handle, int32 eventType, QuibHandle moreInfo, void *clientData)
{
    calls.push_back({handle, eventType, moreInfo, (intptr_t)clientData});
}

// Cancels its own subscription while the event is being delivered.
void CancelSelf(QuibHandle handle, int32 eventType, QuibHandle moreInfo, void *clientData)
{
    Record(handle, eventType, moreInfo, clientData);
    // The cancel names this same procedure and client data, as both must match for the
    // subscription to be found. QUIB_OK shows that it was still listed while its own event ran.
    EXPECT_EQ(Quib_CancelEventSubscription(handle, eventType, CancelSelf, clientData), QUIB_OK);
}

// Subscribes another procedure while the event is being delivered.
void SubscribeAnother(QuibHandle handle, int32 eventType, QuibHandle moreInfo, void *clientData)
{
    Record(handle, eventType, moreInfo, clientData);
    // Tag 99 tells the added subscription apart from the ones the test made itself.
    EXPECT_EQ(Quib_SubscribeToEvents(handle, eventType, Record, (void *)99), QUIB_OK);
}

int deliveredCalls = 0;
// Starts at -1, which no queue length can be, so a 0 seen later proves that the callback ran and
// found the queue already empty.
int32 queuedAtDelivered = -1;
// Installed as a handle type's allEventsDelivered operation. It samples the queue length at the
// moment of the call, which the test could not see once delivery has returned.
void CountDelivered(CastrelHandleState *record)
{
    deliveredCalls++;
    queuedAtDelivered = record->queuedEventCount;
}

class EventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs on handle types
        // that were not set up.
        ASSERT_EQ(CastrelInitHandleTypes(), QUIB_OK);
        calls.clear();
        deliveredCalls = 0;
        queuedAtDelivered = -1;
    }
    void TearDown() override
    {
        // Live records are collected first and released after the walk, since releasing changes
        // the very table that ForEach is walking.
        std::vector<CastrelHandleState *> live;
        CastrelHandleTable_ForEach([&live](CastrelHandleState *record) {
            if (record->handleType != CASTREL_HANDLE_TYPE_NONE) {
                live.push_back(record);
            }
            return true;
        });
        for (CastrelHandleState *record : live) {
            // One release must be enough whatever references a failed test left behind, so the
            // count is forced to 1 first.
            record->refCount = 1;
            Quib_ReleaseHandle(record->handleId);
        }
        EXPECT_EQ(CastrelHandleTable_LiveCount(), 0u);
    }
    // The caller owns the single reference behind *id. The returned pointer adds none, so it must
    // not be used once that reference is released.
    CastrelHandleState *New(QuibHandle *id, int32 type = CASTREL_HANDLE_TYPE_JOB)
    {
        CastrelHandleState *record = CastrelAllocateHandle(type, nullptr, nullptr, id);
        EXPECT_NE(record, nullptr);
        return record;
    }
    std::vector<intptr_t> Tags() const
    {
        std::vector<intptr_t> tags;
        for (const Call &c : calls) {
            tags.push_back(c.tag);
        }
        return tags;
    }
};

TEST_F(EventsTest, SubscribersAreCalledNewestFirstWithTheirOwnClientData)
{
    // 15 fit the copy on the stack; more take the allocated copy.
    for (int count : {1, 15, 16, 40}) {
        SCOPED_TRACE(count);
        calls.clear();
        QuibHandle id = 0;
        CastrelHandleState *record = New(&id);
        std::vector<intptr_t> expected;
        for (int i = 0; i < count; i++) {
            ASSERT_EQ(Quib_SubscribeToEvents(id, 3, Record, (void *)(intptr_t)(i + 1)), QUIB_OK);
            // Inserting at the front reverses the order: after tags 1, 2 and 3 the list reads 3,
            // 2, 1, as the newest subscriber is called first.
            expected.insert(expected.begin(), i + 1);
        }
        // A subscriber to another type must stay out of both the count and the calls, so tag 1000
        // is not in the expected list.
        ASSERT_EQ(Quib_SubscribeToEvents(id, 5, Record, (void *)1000), QUIB_OK);
        EXPECT_EQ(CastrelCountEventSubscribers(record, 3), count);
        ASSERT_EQ(RUXI_ReportEvent(record, 3, 77), QUIB_OK);
        EXPECT_EQ(Tags(), expected);
        for (const Call &c : calls) {
            EXPECT_EQ(c.handle, id);
            EXPECT_EQ(c.eventType, 3);
            EXPECT_EQ(c.moreInfo, 77u);
        }
        Quib_ReleaseHandle(id);
    }
}

TEST_F(EventsTest, SubscribingWithoutProcedureOrLiveHandleDoesNothing)
{
    QuibHandle id = 0;
    CastrelHandleState *record = New(&id);
    // Subscribing answers QUIB_OK even when nothing was added, so the empty subscriber list is
    // what shows that the call had no effect.
    EXPECT_EQ(Quib_SubscribeToEvents(id, 3, nullptr, nullptr), QUIB_OK);
    EXPECT_EQ(record->subscribers, nullptr);
    EXPECT_EQ(Quib_SubscribeToEvents(id + 1, 3, Record, nullptr), QUIB_OK);
    EXPECT_EQ(Quib_SubscribeToEvents(0, 3, Record, nullptr), QUIB_OK);
    CastrelHandleSetFlags(record, CASTREL_HANDLE_FLAG_DELETED);
    EXPECT_EQ(Quib_SubscribeToEvents(id, 3, Record, nullptr), QUIB_OK);
    EXPECT_EQ(record->subscribers, nullptr);
    // Cleared so that TearDown releases an ordinary record.
    CastrelHandleClearFlags(record, CASTREL_HANDLE_FLAG_DELETED);
}

TEST_F(EventsTest, CancellingMatchesTypeProcedureAndClientData)
{
    struct Case {
        const char *name;
        int32 type;
        QuibEventProc proc;
        intptr_t tag;
        QuibError expected;
        std::vector<intptr_t> left;  // who still hears type 3, newest first
    };
    const Case cases[] = {
        {"exact match drops one of the two equal ones", 3, Record, 1, QUIB_OK, {2, 1}},
        {"other client data", 3, Record, 7, QUIB_E_INVALID_ARG, {2, 1, 1}},
        {"other type", 4, Record, 1, QUIB_E_INVALID_ARG, {2, 1, 1}},
        {"other procedure", 3, CancelSelf, 1, QUIB_E_INVALID_ARG, {2, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        QuibHandle id = 0;
        CastrelHandleState *record = New(&id);
        // Without a cancel these three would be heard as 2, 1, 1. The exact match removes a single
        // tag 1 and leaves 2, 1; the cases that differ in one part remove nothing.
        Quib_SubscribeToEvents(id, 3, Record, (void *)1);
        Quib_SubscribeToEvents(id, 3, Record, (void *)1);
        Quib_SubscribeToEvents(id, 3, Record, (void *)2);
        LogCapture log;
        EXPECT_EQ(Quib_CancelEventSubscription(id, c.type, c.proc, (void *)c.tag), c.expected);
        // One comparison covers both directions: the message must appear when the cancel is
        // refused and be absent when it succeeds.
        EXPECT_EQ(log.contains("No matching event subscription found."), c.expected != QUIB_OK);
        RUXI_ReportEvent(record, 3, 0);
        EXPECT_EQ(Tags(), c.left);
        Quib_ReleaseHandle(id);
    }
}

TEST_F(EventsTest, CancellingOnAHandleThatIsGoneIsRefusedButADeletedOneIsServed)
{
    QuibHandle id = 0;
    CastrelHandleState *record = New(&id);
    Quib_SubscribeToEvents(id, 3, Record, nullptr);
    {
        LogCapture log;
        // The id differs from the live one in a single bit and so matches no handle. The log
        // message shows it in decimal, as std::to_string does.
        EXPECT_EQ(Quib_CancelEventSubscription(id ^ 0x100000, 3, Record, nullptr),
                  QUIB_E_INVALID_ARG);
        EXPECT_TRUE(log.contains("Invalid handle: " + std::to_string(id ^ 0x100000) + "."));
    }
    CastrelHandleSetFlags(record, CASTREL_HANDLE_FLAG_DELETED);
    // Unlike subscribing, which skips a deleted record, cancelling still finds the record and
    // removes its subscription.
    EXPECT_EQ(Quib_CancelEventSubscription(id, 3, Record, nullptr), QUIB_OK);
    EXPECT_EQ(record->subscribers, nullptr);
    CastrelHandleClearFlags(record, CASTREL_HANDLE_FLAG_DELETED);
}

TEST_F(EventsTest, ASubscriberMayCancelItselfDuringTheEvent)
{
    QuibHandle id = 0;
    CastrelHandleState *record = New(&id);
    Quib_SubscribeToEvents(id, 3, Record, (void *)1);
    Quib_SubscribeToEvents(id, 3, CancelSelf, (void *)2);
    Quib_SubscribeToEvents(id, 3, Record, (void *)3);
    RUXI_ReportEvent(record, 3, 0);
    // Tag 1 is still reached after tag 2 took itself off the list, because the event runs over a
    // copy of the subscribers. The second event shows that tag 2 is really gone.
    EXPECT_EQ(Tags(), (std::vector<intptr_t>{3, 2, 1}));
    calls.clear();
    RUXI_ReportEvent(record, 3, 0);
    EXPECT_EQ(Tags(), (std::vector<intptr_t>{3, 1}));
    Quib_ReleaseHandle(id);
}

TEST_F(EventsTest, ASubscriptionMadeDuringTheEventHearsOnlyLaterEvents)
{
    QuibHandle id = 0;
    CastrelHandleState *record = New(&id);
    Quib_SubscribeToEvents(id, 3, SubscribeAnother, (void *)1);
    RUXI_ReportEvent(record, 3, 0);
    // The subscriber added during the first event is missing from it, since delivery covers the
    // list as it stood when the event began. In the second event tag 99 comes first as the newest,
    // and tag 1 adds a further 99 that again stays silent.
    EXPECT_EQ(Tags(), (std::vector<intptr_t>{1}));
    calls.clear();
    RUXI_ReportEvent(record, 3, 0);
    EXPECT_EQ(Tags(), (std::vector<intptr_t>{99, 1}));
    Quib_ReleaseHandle(id);
}

TEST_F(EventsTest, TheStreamEndsWithTheFirstJobCompletedEvent)
{
    // heard lists the event types in the order of arrival. endsStream tells whether the record
    // carries the completed flag afterwards.
    struct Case {
        const char *name;
        uint32 flags;
        bool subscribeToType2;
        std::vector<int32> heard;
        bool endsStream;
    };
    const Case cases[] = {
        {"type 2 heard, nothing after", 0, true, {3, 2}, true},
        {"type 2 unheard still ends the stream", 0, false, {3}, true},
        {"flag 0x10 drops even type 2", CASTREL_HANDLE_FLAG_NO_EVENTS, true, {}, false},
        {"deleted record hears nothing", CASTREL_HANDLE_FLAG_DELETED, true, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        QuibHandle id = 0;
        CastrelHandleState *record = New(&id);
        for (int32 type : {2, 3, 4, 5}) {
            // Only type 2 may go without a subscriber, which shows that the event itself ends the
            // stream and not its delivery to somebody.
            if (type != 2 || c.subscribeToType2) {
                Quib_SubscribeToEvents(id, type, Record, nullptr);
            }
        }
        // Set after subscribing, since a deleted record takes no new subscriptions.
        CastrelHandleSetFlags(record, c.flags);
        // With no flag set, the first 3 and 2 pass, and the later 3, 4, 5 and second 2 are
        // dropped, so 3, 2 is heard. Dropped events still answer QUIB_OK.
        for (int32 type : {3, 2, 3, 4, 5, 2}) {
            EXPECT_EQ(RUXI_ReportEvent(record, type, 0), QUIB_OK);
        }
        std::vector<int32> heard;
        for (const Call &call : calls) {
            heard.push_back(call.eventType);
        }
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(CastrelHandleHasFlags(record, CASTREL_HANDLE_FLAG_JOB_COMPLETED_REPORTED),
                  c.endsStream);
        // The flags are still set at this point, so a flagged record counts 0 although its
        // subscriptions exist. An ordinary record counts 1 even after its stream has ended.
        EXPECT_EQ(CastrelCountEventSubscribers(record, 3), c.flags != 0 ? 0 : 1);
        CastrelHandleClearFlags(record, c.flags);
        Quib_ReleaseHandle(id);
    }
}

TEST_F(EventsTest, QueuedEventsAreDeliveredOldestFirstHoldingTheirHandles)
{
    CastrelGetMutableHandleTypeInfo(CASTREL_HANDLE_TYPE_JOB)->ops.allEventsDelivered =
        CountDelivered;
    QuibHandle id = 0, info1 = 0, info2 = 0;
    CastrelHandleState *record = New(&id);
    New(&info1, CASTREL_HANDLE_TYPE_PROPERTY_LIST);
    New(&info2, CASTREL_HANDLE_TYPE_PROPERTY_LIST);
    Quib_SubscribeToEvents(id, 3, Record, (void *)1);
    Quib_SubscribeToEvents(id, 2, Record, (void *)2);

    ASSERT_EQ(CastrelEvents_QueueEvent(record, 3, info1), QUIB_OK);
    ASSERT_EQ(CastrelEvents_QueueEvent(record, 3, 0), QUIB_OK);
    ASSERT_EQ(CastrelEvents_QueueEvent(record, 2, info2), QUIB_OK);
    EXPECT_EQ(record->queuedEventCount, 3);
    // One reference is the test's own and the other was taken by the queue. The event queued with
    // a moreInfo of 0 has nothing to hold.
    EXPECT_EQ(Quib_GetHandleRefCount(info1), 2);
    // The reporter's own reference goes; the queue keeps the handle alive.
    Quib_ReleaseHandle(info2);
    EXPECT_TRUE(Quib_IsValidHandle(info2));
    // Queueing alone calls nobody, although both types have a subscriber.
    EXPECT_TRUE(calls.empty());

    CastrelEvents_DeliverQueuedEvents(record);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].eventType, 3);
    EXPECT_EQ(calls[0].moreInfo, info1);
    EXPECT_EQ(calls[1].moreInfo, 0u);
    EXPECT_EQ(calls[2].eventType, 2);
    EXPECT_EQ(calls[2].moreInfo, info2);
    EXPECT_EQ(record->queuedEventCount, 0);
    EXPECT_EQ(record->eventQueueHead, nullptr);
    EXPECT_EQ(record->eventQueueTail, nullptr);
    EXPECT_EQ(deliveredCalls, 1);
    // The operation runs after the last event has left the queue, and once for the whole delivery
    // of three events, not once for each.
    EXPECT_EQ(queuedAtDelivered, 0);
    // Delivery gives back the queue's references: info1 falls from 2 to 1, while info2, whose own
    // reference went earlier, is reaped.
    EXPECT_EQ(Quib_GetHandleRefCount(info1), 1);
    EXPECT_FALSE(Quib_IsValidHandle(info2));

    // A later delivery that finds the queue empty only finishes.
    CastrelEvents_DeliverQueuedEvents(record);
    EXPECT_EQ(calls.size(), 3u);
    // Still 1, as the operation is not called again when there was nothing to deliver.
    EXPECT_EQ(deliveredCalls, 1);
    Quib_ReleaseHandle(info1);
    Quib_ReleaseHandle(id);
}

TEST_F(EventsTest, ReapingDropsSubscribersAndQueuedEvents)
{
    QuibHandle id = 0, info = 0;
    CastrelHandleState *record = New(&id);
    New(&info, CASTREL_HANDLE_TYPE_PROPERTY_LIST);
    for (int i = 0; i < 20; i++) {
        // Spreads the 20 subscriptions over types 0, 1 and 2 (seven, seven and six), so reaping
        // has to drop more than one type's subscribers.
        Quib_SubscribeToEvents(id, i % 3, Record, nullptr);
    }
    CastrelEvents_QueueEvent(record, 3, info);
    CastrelEvents_QueueEvent(record, 1, 0);
    // From here only the queue keeps info alive. If reaping id forgot the queued event's
    // reference, info would still be valid below.
    Quib_ReleaseHandle(info);
    Quib_ReleaseHandle(id);
    EXPECT_FALSE(Quib_IsValidHandle(id));
    EXPECT_FALSE(Quib_IsValidHandle(info));
    // The queued type 1 event has seven subscribers, yet none is called: reaping drops events and
    // does not deliver them.
    EXPECT_TRUE(calls.empty());
}

// What a subscriber saw of the locks when it was called.
std::vector<bool> heldAtCall;
void RecordLocks(QuibHandle handle, int32 eventType, QuibHandle moreInfo, void *clientData)
{
    Record(handle, eventType, moreInfo, clientData);
    // Grows in step with calls, but SetUp does not clear it, so a test that uses this procedure
    // clears it itself.
    heldAtCall.push_back(CastrelHoldsAnyHandleState());
}

// Reports a second event on its own handle while the first is being delivered.
void ReportAgain(QuibHandle handle, int32 eventType, QuibHandle moreInfo, void *clientData)
{
    RecordLocks(handle, eventType, moreInfo, clientData);
    // Without this check the procedure would report without end if it were also subscribed to type
    // 5.
    if (eventType == 3) {
        CastrelHandleState *record = CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_ANY, NULL);
        {
            // The type 5 event waits while this lock is held and is delivered when the scope
            // closes. That makes two calls: the one running now and the nested one.
            CastrelHandleStateLock lock(record);
            EXPECT_EQ(RUXI_ReportEvent(record, 5, 0), QUIB_OK);
        }
        // In-line, at once when the subscriber lets its lock go.
        EXPECT_EQ(calls.size(), 2u);
    }
}

// Subscribers take other records' locks (a team's, a VM's): they are never called with one
// held, or their order would invert the reporter's.
TEST_F(EventsTest, SubscribersAreCalledHoldingNoRecordsLock)
{
    QuibHandle id = 0, outer = 0;
    CastrelHandleState *record = New(&id);
    CastrelHandleState *outerRecord = New(&outer, CASTREL_HANDLE_TYPE_PROPERTY_LIST);
    Quib_SubscribeToEvents(id, 3, RecordLocks, (void *)1);
    Quib_SubscribeToEvents(id, 5, RecordLocks, (void *)2);

    // In-line: on the reporting thread, once its last lock goes, before that call returns.
    heldAtCall.clear();
    {
        // Two records are locked, and the inner lock goes first. That is not yet enough: both
        // events wait until outerLock is gone too.
        CastrelHandleStateLock outerLock(outerRecord);
        CastrelHandleStateLock lock(record);
        ASSERT_EQ(RUXI_ReportEvent(record, 3, 0), QUIB_OK);
        ASSERT_EQ(RUXI_ReportEvent(record, 5, 0), QUIB_OK);
        EXPECT_TRUE(calls.empty());
    }
    EXPECT_EQ(Tags(), (std::vector<intptr_t>{1, 2}));
    EXPECT_EQ(heldAtCall, (std::vector<bool>{false, false}));
    EXPECT_EQ(record->queuedEventCount, 0);

    // From the queue: the delivering thread lets the record's lock go around each call.
    calls.clear();
    heldAtCall.clear();
    {
        CastrelHandleStateLock lock(record);
        ASSERT_EQ(CastrelEvents_QueueEvent(record, 3, 0), QUIB_OK);
    }
    CastrelEvents_DeliverQueuedEvents(record);
    EXPECT_EQ(Tags(), (std::vector<intptr_t>{1}));
    EXPECT_EQ(heldAtCall, (std::vector<bool>{false}));

    // An event a subscriber reports reaches the others before its own call returns.
    calls.clear();
    heldAtCall.clear();
    // Only the type 3 subscriber is exchanged. The type 5 one with tag 2 stays, and it is the one
    // that hears the nested report.
    Quib_CancelEventSubscription(id, 3, RecordLocks, (void *)1);
    Quib_SubscribeToEvents(id, 3, ReportAgain, (void *)3);
    ASSERT_EQ(RUXI_ReportEvent(record, 3, 0), QUIB_OK);
    EXPECT_EQ(Tags(), (std::vector<intptr_t>{3, 2}));
    EXPECT_EQ(heldAtCall, (std::vector<bool>{false, false}));
    Quib_ReleaseHandle(outer);
    Quib_ReleaseHandle(id);
}

TEST_F(EventsTest, ASubscriberMayReleaseTheLastReferenceOfItsHandle)
{
    QuibHandle id = 0;
    CastrelHandleState *record = New(&id);
    auto releasing = [](QuibHandle handle, int32 type, QuibHandle info, void *data) {
        Record(handle, type, info, data);
        // Gives up the only reference while the event is still being reported, so the reporting
        // code must be able to finish after the handle is gone.
        Quib_ReleaseHandle(handle);
    };
    Quib_SubscribeToEvents(id, 2, releasing, (void *)1);
    Quib_SubscribeToEvents(id, 2, Record, (void *)2);
    EXPECT_EQ(RUXI_ReportEvent(record, 2, 0), QUIB_OK);
    // The releasing subscriber is the older of the two and therefore runs last.
    EXPECT_EQ(Tags(), (std::vector<intptr_t>{2, 1}));
    // No release follows here, since the subscriber already used up the test's reference.
    EXPECT_FALSE(Quib_IsValidHandle(id));
}

}  // namespace
