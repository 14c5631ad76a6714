/*
 * Drives job handles through creation, batches of asynchronous calls, progress, result records,
 * waiting and cancelling, and checks what a client sees after each step. The fixture owns one
 * reference to each job it hands out, drops them after the test and then expects an empty handle
 * table, so a reference leaked by the library fails the test that leaked it. Watched jobs report
 * to a callback that appends to one shared vector, which the tests read back. Some tests go past
 * the handle to the CastrelHandleState behind it, to set or inspect state directly.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "castrelCallback.h"
#include "castrelHandlesInt.h"
#include "castrelProperties.h"

namespace {

// One call of the callback, with the percentage the job gave at that moment and not at the end of
// the test.
struct Event {
    int32 type;
    int percent;
};

// Shared by all watched jobs, because RecordEvent ignores its client data. No lock guards it, so a
// job that another thread finishes must come from NewJob, not NewWatchedJob.
std::vector<Event> events;

void RecordEvent(QuibHandle job, int32 eventType, QuibHandle moreInfo, void *clientData)
{
    (void)moreInfo;
    (void)clientData;
    // Stays -1 if the job cannot be read, a value no test expects. The job is queried from inside
    // its own callback, so the library has to be able to answer there.
    int percent = -1;
    QuibJob_GetPercentDone(job, &percent);
    events.push_back({eventType, percent});
}

size_t CompletionCount()
{
    size_t count = 0;
    for (const Event &event : events) {
        // The comparison adds 1 or 0, so progress events don't count.
        count += event.type == QUIB_EVENTTYPE_JOB_COMPLETED;
    }
    return count;
}

bool IsReadable(int fd)
{
    // The timeout of 0 makes poll return at once. It ignores a negative descriptor and returns 0,
    // so a descriptor of -1 also counts as not readable; tests that expect false check the
    // descriptor separately where that matters.
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

class JobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CastrelInitHandleTypes(), QUIB_OK);
        // The limit belongs to the table and outlasts a test, so it is set at both ends: the small
        // table of the last test must not reach another one.
        CastrelHandleTable_SetSlotLimit(CASTREL_HANDLE_MAX_SLOTS);
        events.clear();
    }
    void TearDown() override
    {
        // One release for each creation. A test that obtains a further reference has to return it
        // itself, or the live count below is not 0.
        for (QuibHandle job : jobs) {
            Quib_ReleaseHandle(job);
        }
        EXPECT_EQ(CastrelHandleTable_LiveCount(), 0u);
        CastrelHandleTable_SetSlotLimit(CASTREL_HANDLE_MAX_SLOTS);
    }
    // Reports a failure with EXPECT, since the ASSERT macros only work in functions that return
    // void; the test then goes on.
    QuibHandle NewJob()
    {
        QuibHandle job = 0;
        EXPECT_EQ(QuibJob_Create(&job), QUIB_OK);
        jobs.push_back(job);
        return job;
    }
    // This way of creating has no error code: a handle of 0 is the failure.
    QuibHandle NewWatchedJob()
    {
        QuibHandle job = QuibJob_CreateJobWithCallback(RecordEvent, NULL);
        EXPECT_NE(job, 0u);
        jobs.push_back(job);
        return job;
    }
    // Only for live jobs, as a refused query is a test failure here and not just false.
    bool IsComplete(QuibHandle job)
    {
        Bool complete = FALSE;
        EXPECT_EQ(QuibJob_CheckCompletion(job, &complete), QUIB_OK);
        return complete == TRUE;
    }
    std::vector<QuibHandle> jobs;
};

TEST_F(JobTest, FinishedWithAnErrorWaitReturnsItAndReadsNothing)
{
    QuibHandle job = NewJob();
    QuibJob_FinishWithHandleResult(job, 0, QUIB_E_FILE_NOT_FOUND, JOB_RESULT_HANDLE, 0);
    // A sentinel. The job's result is an error, so the wait returns that error and leaves the
    // requested property unread.
    QuibHandle out = 77;
    // The arguments after the job are pairs of a property id and an output pointer, ended by the
    // id 0.
    EXPECT_EQ(QuibJob_Wait(job, JOB_RESULT_HANDLE, &out, 0), QUIB_E_FILE_NOT_FOUND);
    EXPECT_EQ(out, 77u);
    EXPECT_EQ(QuibJob_GetError(job), QUIB_E_FILE_NOT_FOUND);
}

// Results alone don't complete a batch, or early ones would end it while calls are still being
// started. With three calls added and three results in, the job is still open and silent; closing
// the batch completes it with one event.
TEST_F(JobTest, BatchCompletesOnlyWhenAllCallsHaveStarted)
{
    // Closing a batch without calls leaves one result, with QUIB_OK, hence the 1 in the second
    // case.
    struct Case {
        const char *name;
        int calls;
        int expectedResults;
    } cases[] = {
        {"three calls whose results arrive early", 3, 3},
        {"no calls", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, not per case, so the events of the case before go here.
        events.clear();
        QuibHandle job = NewWatchedJob();
        QuibJob_BeginAsyncCalls(job);
        for (int i = 0; i < c.calls; i++) {
            QuibJob_AddAsyncCall(job);
        }
        for (int i = 0; i < c.calls; i++) {
            // Only index 1 fails, which makes its record recognizable when it is selected below.
            QuibJob_FinishWithError(job, 0, i == 1 ? QUIB_E_CANCELLED : QUIB_OK);
        }
        EXPECT_FALSE(IsComplete(job));
        EXPECT_TRUE(events.empty());
        QuibJob_AllAsyncCallsHaveStarted(job);
        EXPECT_TRUE(IsComplete(job));
        // Must stop the test on failure: back() of an empty vector is undefined.
        ASSERT_EQ(CompletionCount(), 1u);
        EXPECT_EQ(events.back().type, QUIB_EVENTTYPE_JOB_COMPLETED);
        int count = -1;
        EXPECT_EQ(QuibJob_GetNumResults(job, &count), QUIB_OK);
        EXPECT_EQ(count, c.expectedResults);
        EXPECT_EQ(QuibJob_GetError(job), QUIB_OK);  // the first result stays current
        // The three records hold QUIB_OK, QUIB_E_CANCELLED and QUIB_OK, so the valid indexes are 0
        // to 2 and both 3 and -1 are refused.
        if (c.calls == 3) {
            EXPECT_EQ(QuibJob_SelectResult(job, 1), QUIB_OK);
            EXPECT_EQ(QuibJob_GetError(job), QUIB_E_CANCELLED);
            EXPECT_EQ(QuibJob_SelectResult(job, 3), QUIB_E_BAD_VM_INDEX);
            EXPECT_EQ(QuibJob_SelectResult(job, -1), QUIB_E_BAD_VM_INDEX);
            EXPECT_EQ(QuibJob_GetError(job), QUIB_E_CANCELLED);  // a failed select keeps it
        }
    }
}

TEST_F(JobTest, BeginAsyncCallsStartsAFinishedJobAgain)
{
    QuibHandle job = NewJob();
    int fd = QuibJob_GetSelectableObject(job);
    QuibJob_FinishWithError(job, 0, QUIB_E_FAIL);
    EXPECT_TRUE(IsReadable(fd));
    // Takes the completion back: the same descriptor stops being readable and the old QUIB_E_FAIL
    // gives way to the unfinished error.
    QuibJob_BeginAsyncCalls(job);
    EXPECT_FALSE(IsReadable(fd));
    EXPECT_EQ(QuibJob_GetError(job), QUIB_E_UNFINISHED_JOB);
    QuibJob_AddAsyncCall(job);
    // The batch is closed with its one call still outstanding, so here the result completes the
    // job, the reverse of the order in the batch test.
    QuibJob_AllAsyncCallsHaveStarted(job);
    EXPECT_FALSE(IsComplete(job));
    QuibJob_FinishWithError(job, 0, QUIB_OK);
    EXPECT_TRUE(IsComplete(job));
    EXPECT_TRUE(IsReadable(fd));
}

// A descriptor asked for after the completion is readable already: its waiter never hangs.
TEST_F(JobTest, TheSelectableObjectOfAFinishedJobIsReadable)
{
    QuibHandle job = NewJob();
    QuibJob_FinishWithError(job, 0, QUIB_OK);
    int fd = QuibJob_GetSelectableObject(job);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(IsReadable(fd));
    // Asking again gives the same descriptor, which the restart below then makes unreadable.
    EXPECT_EQ(QuibJob_GetSelectableObject(job), fd);
    QuibJob_BeginAsyncCalls(job);
    EXPECT_FALSE(IsReadable(fd));
    QuibHandle open = NewJob();
    EXPECT_FALSE(IsReadable(QuibJob_GetSelectableObject(open)));
}

// A cancel completes the job and raises its event but adds no result, so the error still reads as
// unfinished. A second cancel raises no further event.
TEST_F(JobTest, CancelCompletesOnceWithoutAResult)
{
    QuibHandle job = NewWatchedJob();
    QuibJob_Cancel(job);
    QuibJob_Cancel(job);
    QuibJob_FinishWithError(job, 0, QUIB_OK);  // a late result completes nothing again
    ASSERT_EQ(CompletionCount(), 1u);
    EXPECT_EQ(events.back().type, QUIB_EVENTTYPE_JOB_COMPLETED);
    EXPECT_TRUE(IsComplete(job));
    // A second job, so that the error is read after a cancel alone, without the late result above.
    QuibHandle cancelled = NewJob();
    QuibJob_Cancel(cancelled);
    EXPECT_EQ(QuibJob_GetError(cancelled), QUIB_E_UNFINISHED_JOB);
}

TEST_F(JobTest, PercentNeverDropsAndEndsAtTheTotalBeforeCompletion)
{
    QuibHandle job = NewWatchedJob();
    QuibJob_SetProgress(job, 200);
    // With a total of 200, 50 gives 25 percent; 20 and -1 would lower it and are held at 25. 199
    // is 99.5, cut to 99, and 300 also stays at 99, because 100 is kept for the completion.
    struct Step {
        int64 done;
        int percent;
    } steps[] = {{50, 25}, {20, 25}, {-1, 25}, {199, 99}, {300, 99}};
    for (const Step &step : steps) {
        QuibJob_ReportProgress(job, step.done);
        ASSERT_FALSE(events.empty());
        // The vector isn't cleared between steps, so this is the newest event so far.
        EXPECT_EQ(events.back().type, QUIB_EVENTTYPE_JOB_PROGRESS);
        EXPECT_EQ(events.back().percent, step.percent) << step.done;
    }
    events.clear();
    QuibJob_FinishWithError(job, 0, QUIB_OK);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, QUIB_EVENTTYPE_JOB_PROGRESS);
    EXPECT_EQ(events[1].type, QUIB_EVENTTYPE_JOB_COMPLETED);
    EXPECT_EQ(events[1].percent, 100);
    // The counters in the record agree with the 100 percent: done ends equal to the total,
    // although 300 was reported against 200.
    CastrelHandleState *record = CastrelSDKGetHandleState(job, CASTREL_HANDLE_TYPE_JOB, NULL);
    QuibJobState *state = static_cast<QuibJobState *>(record->typeState);
    EXPECT_EQ(state->progressDone, state->progressTotal);
}

// No total is set beforehand, so 40 reads as 40 percent of a hundred. The second call, with flags
// 0 and -1 done, still raises an event but neither lowers the percentage nor clears the flag.
TEST_F(JobTest, FakeProgressSetsAHundredTotal)
{
    QuibHandle job = NewWatchedJob();
    QuibJob_ReportFakeProgress(job, QUIB_JOB_PROGRESS_FAKE, 40);
    QuibJob_ReportFakeProgress(job, 0, -1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].percent, 40);
    EXPECT_EQ(events[1].percent, 40);
    CastrelHandleState *record = CastrelSDKGetHandleState(job, CASTREL_HANDLE_TYPE_JOB, NULL);
    EXPECT_EQ(static_cast<QuibJobState *>(record->typeState)->progressFlags,
              (uint32)QUIB_JOB_PROGRESS_FAKE);
}

TEST_F(JobTest, NotCompleteWhileItsCompletionEventIsQueued)
{
    QuibHandle job = NewJob();
    QuibJob_FinishWithError(job, 0, QUIB_OK);
    CastrelHandleState *record = CastrelSDKGetHandleState(job, CASTREL_HANDLE_TYPE_JOB, NULL);
    // Written by hand to act as an undelivered completion event. Until the count is 0 again the
    // finished job reads as incomplete at 0 percent, so a client doesn't see the end before its
    // callback has run.
    record->queuedEventCount = 1;
    EXPECT_FALSE(IsComplete(job));
    int percent = -1;
    EXPECT_EQ(QuibJob_GetPercentDone(job, &percent), QUIB_OK);
    EXPECT_EQ(percent, 0);
    record->queuedEventCount = 0;
    EXPECT_TRUE(IsComplete(job));
}

TEST_F(JobTest, WaitWakesWhenAnotherThreadFinishesTheJob)
{
    QuibHandle job = NewJob();
    int fd = QuibJob_GetSelectableObject(job);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(IsReadable(fd));
    // The job may finish before or after the wait begins; both orders must give the same error.
    std::thread finisher([job] { QuibJob_FinishWithError(job, 0, QUIB_E_CANCELLED); });
    EXPECT_EQ(QuibJob_Wait(job, 0), QUIB_E_CANCELLED);
    // Reached even if the wait gave a wrong error, since EXPECT goes on. Destroying an unjoined
    // thread would end the program.
    finisher.join();
    EXPECT_TRUE(IsComplete(job));
}

TEST_F(JobTest, SettersWriteTheNewestResult)
{
    QuibHandle job = NewJob();
    QuibJob_SaveIntegerResult(job, 3004, 5);  // no record yet: nothing
    EXPECT_EQ(QuibJob_GetNumProperties(job, 3004), 0);
    // Unlike the integer above, error context given before there is a record is kept and goes into
    // the first one.
    QuibJob_AddStringErrorContext(job, 3045, "/vm/a.rux");
    QuibJob_StartAsynchOpResultsFromOneVM(job, 0, QUIB_OK);
    // Starts a second record. Setters now write to this newest one, and GetNumProperties and
    // GetNthProperties read it, while the first stays current for GetStringProperty and
    // GetBlobProperty.
    QuibJob_StartAsynchOpResultsFromOneVM(job, 0, QUIB_E_FAIL);
    // Saving replaces and appending adds: 5 becomes 6, then 7 joins it, which leaves two values.
    QuibJob_SaveIntegerResult(job, 3004, 5);
    QuibJob_SaveIntegerResult(job, 3004, 6);
    QuibJob_AppendIntegerResult(job, 3004, 7);
    QuibJob_SaveStringResult(job, 3005, "one");
    QuibJob_SaveStringResult(job, 3005, NULL);
    QuibJob_AppendStringResult(job, 3012, "x");
    QuibJob_AppendStringResult(job, 3012, "y");
    const uint8 bytes[] = {1, 2, 3};
    QuibJob_SaveBlobResult(job, 3039, 3, bytes);
    // Too large for 32 bits, so a value cut to an int32 would show.
    QuibJob_SaveInt64Result(job, 3061, 1LL << 40);
    QuibJob_AppendBoolResult(job, 3013, TRUE);
    EXPECT_EQ(QuibJob_GetNumProperties(job, 3004), 2);
    EXPECT_EQ(QuibJob_GetNumProperties(job, 3012), 2);
    EXPECT_EQ(QuibJob_GetNumProperties(job, 3045), 0);  // staged into the first record

    int32 first = 0;
    int32 second = 0;
    char *text = NULL;
    int64 size = 0;
    EXPECT_EQ(QuibJob_GetNthProperties(job, 0, 3004, &first, 3012, &text, 3061, &size, 0), QUIB_OK);
    EXPECT_EQ(QuibJob_GetNthProperties(job, 1, 3004, &second, 0), QUIB_OK);
    EXPECT_EQ(first, 6);
    EXPECT_EQ(second, 7);
    EXPECT_STREQ(text, "x");
    free(text);
    EXPECT_EQ(size, 1LL << 40);
    // The index counts the values of one id. 3004 has two, so 2 is past the end, while a negative
    // index is a bad argument.
    EXPECT_EQ(QuibJob_GetNthProperties(job, 2, 3004, &second, 0), QUIB_E_UNRECOGNIZED_PROPERTY);
    EXPECT_EQ(QuibJob_GetNthProperties(job, -1, 3004, &second, 0), QUIB_E_INVALID_ARG);

    CastrelHandleState *record = CastrelSDKGetHandleState(job, CASTREL_HANDLE_TYPE_JOB, NULL);
    char *context = NULL;
    EXPECT_EQ(QuibJob_GetStringProperty(record, 3045, &context), QUIB_OK);
    EXPECT_STREQ(context, "/vm/a.rux");
    free(context);
    int32 length = 0;
    uint8 *blob = NULL;
    EXPECT_NE(QuibJob_GetBlobProperty(record, 3039, &length, &blob), QUIB_OK);  // not current
    EXPECT_EQ(QuibJob_GetBlobProperty(record, 3039, &length, NULL), QUIB_E_INVALID_ARG);
    // Makes the second record current, where the blob was saved.
    ASSERT_EQ(QuibJob_SelectResult(job, 1), QUIB_OK);
    EXPECT_EQ(QuibJob_GetBlobProperty(record, 3039, &length, &blob), QUIB_OK);
    ASSERT_EQ(length, 3);
    EXPECT_EQ(memcmp(blob, bytes, 3), 0);
    free(blob);
}

TEST_F(JobTest, HandleResultsHoldTheirOwnReference)
{
    QuibHandle job = NewJob();
    QuibHandle vm = NewJob();  // any handle does
    QuibHandle result = NewJob();
    // Each handle starts with the fixture's one reference; the result record adds its own to both,
    // giving 2.
    QuibJob_FinishWithHandleResult(job, vm, QUIB_OK, JOB_RESULT_HANDLE, result);
    EXPECT_EQ(Quib_GetHandleRefCount(vm), 2);
    EXPECT_EQ(Quib_GetHandleRefCount(result), 2);
    CastrelHandleState *record = CastrelSDKGetHandleState(job, CASTREL_HANDLE_TYPE_JOB, NULL);
    QuibHandle out = 0;
    EXPECT_EQ(QuibJob_GetHandleProperty(record, JOB_RESULT_HANDLE, &out), QUIB_OK);
    EXPECT_EQ(out, result);
    EXPECT_EQ(Quib_GetHandleRefCount(result), 3);
    // The getter gave the caller a reference, the third. Kept, it would leave the count at 2 below
    // and the table not empty in TearDown.
    Quib_ReleaseHandle(out);
    QuibJob_BeginAsyncCalls(job);  // frees the results and their references
    EXPECT_EQ(Quib_GetHandleRefCount(vm), 1);
    EXPECT_EQ(Quib_GetHandleRefCount(result), 1);
}

TEST_F(JobTest, TransferMovesOneIdBetweenNewestResults)
{
    QuibHandle from = NewJob();
    QuibHandle to = NewJob();
    QuibJob_StartAsynchOpResultsFromOneVM(from, 0, QUIB_OK);
    QuibJob_AppendIntegerResult(from, 3004, 1);
    QuibJob_AppendIntegerResult(from, 3016, 2);
    QuibJob_AppendIntegerResult(from, 3004, 3);
    // Refused while the target has no record to receive the values. The source keeps them, as the
    // next transfer shows.
    EXPECT_EQ(QuibJob_TransferResults(from, 3004, to), QUIB_E_INVALID_ARG);
    QuibJob_StartAsynchOpResultsFromOneVM(to, 0, QUIB_OK);
    // Of 1, 2 and 3 the source gives up both 3004 values, in their order, and keeps the 3016 one.
    EXPECT_EQ(QuibJob_TransferResults(from, 3004, to), QUIB_OK);
    EXPECT_EQ(QuibJob_GetNumProperties(from, 3004), 0);
    EXPECT_EQ(QuibJob_GetNumProperties(from, 3016), 1);
    int32 a = 0, b = 0;
    EXPECT_EQ(QuibJob_GetNthProperties(to, 1, 3004, &b, 0), QUIB_OK);
    EXPECT_EQ(QuibJob_GetNthProperties(to, 0, 3004, &a, 0), QUIB_OK);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 3);
}

TEST_F(JobTest, DeserializeAppendsToTheNewestResult)
{
    QuibHandle job = NewJob();
    QuibPropertyList list = NULL;
    ASSERT_EQ(QuibPropertyList_SetInteger(&list, 3016, 42), QUIB_OK);
    size_t size = 0;
    char *buffer = NULL;
    ASSERT_EQ(QuibPropertyList_Serialize(&list, FALSE, &size, &buffer), QUIB_OK);
    QuibPropertyList_Clear(&list);
    // Succeeds even though there is no record to append to.
    EXPECT_EQ(QuibJob_DeserializePropertyListToJob(job, buffer, size), QUIB_OK);  // no record
    QuibJob_StartAsynchOpResultsFromOneVM(job, 0, QUIB_OK);
    EXPECT_EQ(QuibJob_DeserializePropertyListToJob(job, buffer, size), QUIB_OK);
    free(buffer);
    int32 value = 0;
    EXPECT_EQ(QuibJob_GetNthProperties(job, 0, 3016, &value, 0), QUIB_OK);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(QuibJob_GetError(job), QUIB_OK);  // the record's own properties stay
}

TEST_F(JobTest, AStaleOrWrongHandleGivesInvalidArg)
{
    QuibHandle stale = 0;
    ASSERT_EQ(QuibJob_Create(&stale), QUIB_OK);
    Quib_ReleaseHandle(stale);
    QuibHandle notAJob = NewJob();
    CastrelHandleState *record = CastrelSDKGetHandleState(notAJob, CASTREL_HANDLE_TYPE_JOB, NULL);
    // Gives a live job another type for the loop. The loop uses only EXPECT, so the type is put
    // back below, before the last check and the release.
    record->handleType = CASTREL_HANDLE_TYPE_PROPERTY_LIST;
    for (QuibHandle bad : {stale, notAJob, (QuibHandle)0}) {
        SCOPED_TRACE(bad);
        // TRUE and -1 are sentinels: a refused call must leave its outputs alone.
        Bool complete = TRUE;
        int count = -1;
        EXPECT_EQ(QuibJob_CheckCompletion(bad, &complete), QUIB_E_INVALID_ARG);
        EXPECT_TRUE(complete);
        EXPECT_EQ(QuibJob_GetNumResults(bad, &count), QUIB_E_INVALID_ARG);
        EXPECT_EQ(QuibJob_GetPercentDone(bad, &count), QUIB_E_INVALID_ARG);
        EXPECT_EQ(count, -1);
        EXPECT_EQ(QuibJob_Wait(bad, 0), QUIB_E_INVALID_ARG);
        EXPECT_EQ(QuibJob_GetError(bad), QUIB_E_INVALID_ARG);
        EXPECT_EQ(QuibJob_SelectResult(bad, 0), QUIB_E_INVALID_ARG);
        EXPECT_EQ(QuibJob_GetSelectableObject(bad), -1);
        EXPECT_EQ(QuibJob_GetNumProperties(bad, 3000), 0);
        EXPECT_EQ(QuibJob_TransferResults(bad, 0, notAJob), QUIB_E_INVALID_ARG);
        // These three report nothing to check; they only have to return.
        QuibJob_FinishWithIntegerResult(bad, 0, QUIB_OK, 3004, 1);
        QuibJob_Cancel(bad);
        QuibJob_ReportProgress(bad, 1);
    }
    record->handleType = CASTREL_HANDLE_TYPE_JOB;
    Bool complete = TRUE;
    EXPECT_EQ(QuibJob_CheckCompletion(0, NULL), QUIB_E_INVALID_ARG);
    EXPECT_EQ(QuibJob_CheckCompletion(notAJob, NULL), QUIB_E_INVALID_ARG);
    EXPECT_EQ(QuibJob_Create(NULL), QUIB_E_INVALID_ARG);
    EXPECT_EQ(QuibJob_CheckCompletion(notAJob, &complete), QUIB_OK);
}

TEST_F(JobTest, CreatingFailsCleanlyWhenTheTableIsFull)
{
    // One block of slots, of which id 0 is never used, so one job less than the block size fills
    // the table.
    CastrelHandleTable_SetSlotLimit(CASTREL_HANDLE_BLOCK_SIZE);
    for (int i = 1; i < CASTREL_HANDLE_BLOCK_SIZE; i++) {  // id 0 is never given out
        NewJob();
    }
    // A sentinel again, but here the failing call does write its output: it sets 0.
    QuibHandle job = 5;
    EXPECT_EQ(QuibJob_Create(&job), QUIB_E_TOO_MANY_HANDLES);
    EXPECT_EQ(job, 0u);
    EXPECT_EQ(QuibJob_CreateJobWithCallback(RecordEvent, NULL), 0u);
}

}  // namespace
