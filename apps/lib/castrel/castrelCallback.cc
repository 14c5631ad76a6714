#include "castrelCallback.h"

#include <stdlib.h>
#include <string.h>

#include "castrelAsyncOps.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelPropertyList.h"
#include "pollRegistry.h"

namespace {

// One turn of the caller's loop while an in-line wait goes on.
const int kPumpTimeoutUs = 10000;

// A live job, looked up, referenced and locked for the scope; without one, the lookup failure
// is logged with the operation's name. The reference keeps the record alive when a completion
// callback releases the last other one while the job is still being worked on.
class LockedJob {
public:
    LockedJob(QuibHandle job, const char *functionName)
    {
        void *typeState = NULL;
        mRecord = CastrelSDKGetHandleState(job, CASTREL_HANDLE_TYPE_JOB, &typeState);
        if (mRecord == NULL || typeState == NULL) {
            mRecord = NULL;
            Quib_LogError(QUIB_E_INVALID_ARG, functionName, __LINE__, QuibLog_BaseName(__FILE__),
                          (unsigned long)Util_GetCurrentThreadId(), "invalid job handle %d",
                          (int)job);
            return;
        }
        mState = static_cast<QuibJobState *>(typeState);
        mId = job;
        Quib_AddRefHandleImpl(mId, __FILE__, __LINE__);
        CastrelLockHandleState(mRecord);
    }
    ~LockedJob()
    {
        if (mRecord != NULL) {
            CastrelUnlockHandleState(mRecord);
            Quib_ReleaseHandleImpl(mId, __FILE__, __LINE__);
        }
    }
    LockedJob(const LockedJob &) = delete;
    LockedJob &operator=(const LockedJob &) = delete;

    explicit operator bool() const { return mRecord != NULL; }
    CastrelHandleState *Record() const { return mRecord; }
    QuibJobState *operator->() const { return mState; }
    QuibJobState *State() const { return mState; }

private:
    CastrelHandleState *mRecord = NULL;
    QuibJobState *mState = NULL;
    QuibHandle mId = 0;
};

// The state of a job record the caller has locked.
QuibJobState *StateOf(CastrelHandleState *record)
{
    CASTREL_ASSERT_LOCKED(record);
    return static_cast<QuibJobState *>(record->typeState);
}

QuibPropertyList *NewestList(QuibJobState *state)
{
    return state->resultTail != NULL ? &state->resultTail->properties : NULL;
}

bool EnsureSyncEvent(QuibJobState *state)
{
    if (!state->syncEventReady) {
        state->syncEventReady = SyncEvent_Init(&state->syncEvent);
    }
    return state->syncEventReady;
}

bool IsDone(CastrelHandleState *record)
{
    QuibJobState *state = StateOf(record);
    return !state->starting && state->receivedCalls >= state->expectedCalls &&
           __atomic_load_n(&record->queuedEventCount, __ATOMIC_ACQUIRE) == 0;
}

void FreeResults(QuibJobState *state)
{
    QuibJobResult *result = state->resultHead;
    while (result != NULL) {
        QuibJobResult *next = result->next;
        CastrelPropertyList_FreeNodes(&result->properties);
        free(result);
        result = next;
    }
    CastrelPropertyList_FreeNodes(&state->stagedProperties);
    state->resultHead = state->resultTail = state->currentResult = NULL;
}

// Completes the job once every expected result is in and no call is still being added.
void CheckAllCallsDone(CastrelHandleState *record)
{
    QuibJobState *state = StateOf(record);
    if (state->starting || state->receivedCalls < state->expectedCalls) {
        return;
    }
    QUIB_LOG("QuibJob_AllAsyncCallsHaveStarted. jobHandle = %d, numCallbacksReceived = %d\n",
             (int)record->handleId, state->receivedCalls);
    if (CastrelCountEventSubscribers(record, QUIB_EVENTTYPE_JOB_PROGRESS) > 0) {
        state->progressDone = state->progressTotal;
        RUXI_ReportEvent(record, QUIB_EVENTTYPE_JOB_PROGRESS, 0);
    }
    RUXI_ReportEvent(record, QUIB_EVENTTYPE_JOB_COMPLETED, 0);
    if (state->syncEventReady) {
        QUIB_LOG("QuibJob_AllAsyncCallsHaveStarted. Call SyncEvent_Signal\n");
        SyncEvent_Signal(&state->syncEvent);
    }
}

void FreeState(void *typeState)
{
    QuibJobState *state = static_cast<QuibJobState *>(typeState);
    if (state == NULL) {
        return;
    }
    FreeResults(state);
    if (state->syncEventReady) {
        SyncEvent_Destroy(&state->syncEvent);
    }
    free(state);
}

// The last queued event ran: a waiter may now see the job done.
void AllEventsDelivered(CastrelHandleState *record)
{
    QuibJobState *state = StateOf(record);
    if (state != NULL && state->syncEventReady) {
        SyncEvent_Signal(&state->syncEvent);
    }
}

// The current result's list of a record the getters were handed, checked and locked.
template <typename Out, typename Read>
QuibError ReadCurrent(CastrelHandleState *record, Out *value, const char *functionName, Read read)
{
    if (value == NULL) {
        return Quib_LogError(QUIB_E_INVALID_ARG, functionName, __LINE__, QuibLog_BaseName(__FILE__),
                             (unsigned long)Util_GetCurrentThreadId(), NULL);
    }
    *value = Out();
    CastrelLockHandleState(record);
    QuibJobResult *current = StateOf(record)->currentResult;
    QuibError error = current == NULL ? QUIB_E_BAD_VM_INDEX : read(&current->properties);
    CastrelUnlockHandleState(record);
    return error;
}

void StartResult(LockedJob &job, QuibHandle vmHandle, QuibError error)
{
    QUIB_LOG("QuibJob_StartAsynchOpResultsFromOneVM. jobHandle = %d, resultErr = %lld\n",
             (int)job.Record()->handleId, (long long)error);
    QuibJobResult *result = static_cast<QuibJobResult *>(calloc(1, sizeof *result));
    VERIFY(result != NULL);
    QuibPropertyList_SetHandle(&result->properties, JOB_RESULT_VM_IN_GROUP, vmHandle);
    QuibPropertyList_SetInt64(&result->properties, JOB_RESULT_ERROR_CODE, (int64)error);
    QuibPropertyListMoveProperties(&job->stagedProperties, 0, &result->properties);
    if (job->resultTail != NULL) {
        job->resultTail->next = result;
    } else {
        job->resultHead = result;
    }
    job->resultTail = result;
    if (job->currentResult == NULL) {
        job->currentResult = result;
    }
}

void FinishResult(LockedJob &job)
{
    QUIB_LOG("QuibJob_FinishAsynchOpResultsFromOneVM. jobHandle = %d\n",
             (int)job.Record()->handleId);
    job->receivedCalls++;
    CheckAllCallsDone(job.Record());
}

// Runs write on the newest result list of a live job that has one.
template <typename Write>
void WriteNewest(QuibHandle handle, const char *functionName, Write write)
{
    LockedJob job(handle, functionName);
    if (job && job->resultTail != NULL) {
        write(&job->resultTail->properties);
    }
}

QuibProperty *AppendSlot(QuibPropertyList *list, int id, int32 type)
{
    QuibProperty *node = NULL;
    if (QuibPropertyListAppendProperty(list, id, type, &node) != QUIB_OK) {
        return NULL;
    }
    return node;
}

// A new node of a string, NULL staying NULL.
void AppendString(QuibPropertyList *list, int id, const char *value)
{
    QuibProperty *node = AppendSlot(list, id, QUIB_PROPERTYTYPE_STRING);
    if (node != NULL && value != NULL) {
        node->value.strValue = strdup(value);
        VERIFY(node->value.strValue != NULL);
    }
}

// Reads one (index-th) property of id from list into the caller's out pointers.
QuibError ReadNth(QuibPropertyList *list, int id, int index, va_list *args)
{
    const CastrelPropertyDef *def = CastrelFindPropertyDefinition(NULL, id);
    if (def == NULL) {
        return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
    switch (def->propertyType) {
        case QUIB_PROPERTYTYPE_INTEGER:
            return QuibPropertyList_GetInteger(list, id, index, va_arg(*args, int32 *));
        case QUIB_PROPERTYTYPE_STRING:
            return QuibPropertyList_GetString(list, id, index, va_arg(*args, char **));
        case QUIB_PROPERTYTYPE_BOOL:
            return QuibPropertyList_GetBool(list, id, index, va_arg(*args, Bool *));
        case QUIB_PROPERTYTYPE_HANDLE:
            return QuibPropertyList_GetHandle(list, id, index, va_arg(*args, QuibHandle *));
        case QUIB_PROPERTYTYPE_INT64:
            return QuibPropertyList_GetInt64(list, id, index, va_arg(*args, int64 *));
        case QUIB_PROPERTYTYPE_BLOB: {
            int *length = va_arg(*args, int *);
            return QuibPropertyList_GetBlob(list, id, index, length, va_arg(*args, uint8 **));
        }
        default:
            return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
}

}  // namespace

void QuibJob_InitHandleType(void)
{
    CastrelHandleTypeInfo *info = CastrelGetMutableHandleTypeInfo(CASTREL_HANDLE_TYPE_JOB);
    info->ops.getIntegerProperty = QuibJob_GetIntegerProperty;
    info->ops.getStringProperty = QuibJob_GetStringProperty;
    info->ops.getBoolProperty = QuibJob_GetBoolProperty;
    info->ops.getHandleProperty = QuibJob_GetHandleProperty;
    info->ops.getInt64Property = QuibJob_GetInt64Property;
    info->ops.getBlobProperty = QuibJob_GetBlobProperty;
    info->ops.freeTypeState = FreeState;
    info->ops.allEventsDelivered = AllEventsDelivered;
}

QuibError QuibJob_Create(QuibHandle *outJob)
{
    if (outJob == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outJob = 0;
    QuibJobState *state = static_cast<QuibJobState *>(calloc(1, sizeof *state));
    if (state == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    state->expectedCalls = 1;
    state->syncEvent.readFd = state->syncEvent.writeFd = -1;
    QuibHandle id = 0;
    CastrelHandleState *record = CastrelAllocateHandle(CASTREL_HANDLE_TYPE_JOB, NULL, NULL, &id);
    if (record == NULL) {
        free(state);
        return QUIB_LOG_ERROR(QUIB_E_TOO_MANY_HANDLES, NULL);
    }
    state->handleState = record;
    record->typeState = state;
    *outJob = id;
    return QUIB_OK;
}

QuibHandle QuibJob_CreateJobWithCallback(QuibEventProc callback, void *clientData)
{
    QuibHandle job = 0;
    if (QuibJob_Create(&job) != QUIB_OK) {
        QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "cannot create a job");
        return 0;
    }
    if (callback != NULL && (Quib_SubscribeToEvents(job, QUIB_EVENTTYPE_JOB_COMPLETED, callback,
                                                    clientData) != QUIB_OK ||
                             Quib_SubscribeToEvents(job, QUIB_EVENTTYPE_JOB_PROGRESS, callback,
                                                    clientData) != QUIB_OK)) {
        Quib_ReleaseHandle(job);
        return 0;
    }
    return job;
}

QuibError QuibJob_Wait(QuibHandle job, int firstPropertyId, ...)
{
    va_list args;
    va_start(args, firstPropertyId);
    QuibError error = QuibJob_WaitVargs(job, firstPropertyId, args);
    va_end(args);
    if (quibApiTraceLevel > 0) {
        CastrelHandleState *record = CastrelSDKGetHandleState(job, CASTREL_HANDLE_TYPE_JOB, NULL);
        if (record == NULL) {
            QUIB_API_TRACE("QuibJob_Wait", "(%d, <BAD JOB HANDLE>) = %lld", (int)job,
                           (long long)error);
        } else {
            char text[2048];
            va_start(args, firstPropertyId);
            QuibPropertyArgsToString(text, sizeof text, TRUE, record, firstPropertyId, args);
            va_end(args);
            QUIB_API_TRACE("QuibJob_Wait", "(%d, %s) = %lld", (int)job, text, (long long)error);
        }
    }
    return error;
}

QuibError QuibJob_WaitVargs(QuibHandle handle, int firstPropertyId, va_list args)
{
    LockedJob job(handle, __func__);
    if (!job) {
        return QUIB_E_INVALID_ARG;
    }
    if (CastrelAsyncOp_IsWorkerThread()) {
        return QUIB_E_CANNOT_WAIT_IN_CALLBACK;
    }
    if (!EnsureSyncEvent(job.State())) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "cannot create the job's sync event");
    }
    QUIB_LOG("QuibJob_WaitVargs. Start waiting. jobHandle = %d\n", (int)handle);
    Bool pump = CastrelAsyncOp_RunsOnCallersLoop();
    while (!IsDone(job.Record())) {
        SyncEvent_TryWait(&job->syncEvent);
        // A completion between the check and the unlock leaves its signal in the pipe.
        CastrelUnlockHandleState(job.Record());
        if (pump) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, kPumpTimeoutUs);
        } else {
            SyncEvent_Wait(&job->syncEvent);
        }
        CastrelLockHandleState(job.Record());
    }
    QUIB_LOG("QuibJob_WaitVargs. QuibJobIsDone returns TRUE. jobHandle = %d\n", (int)handle);
    QuibError error = QuibJob_GetError(handle);
    QUIB_LOG("QuibJob_WaitVargs. Finished waiting. jobHandle = %d, err = %lld (%s)\n", (int)handle,
             (long long)error, Quib_GetErrorText(error, NULL));
    if (error == QUIB_OK && firstPropertyId != 0) {
        va_list copy;
        va_copy(copy, args);
        error = Quib_GetPropertiesImpl(job.Record(), firstPropertyId, copy);
        va_end(copy);
    }
    return error;
}

QuibError QuibJob_CheckCompletion(QuibHandle handle, Bool *outComplete)
{
    if (outComplete == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    LockedJob job(handle, __func__);
    if (!job) {
        return QUIB_E_INVALID_ARG;
    }
    *outComplete = IsDone(job.Record());
    QUIB_LOG("QuibJob_CheckCompletion. jobHandle = %d, *complete = %d\n", (int)handle,
             (int)*outComplete);
    return QUIB_OK;
}

int QuibJob_GetSelectableObject(QuibHandle handle)
{
    LockedJob job(handle, __func__);
    if (!job) {
        return -1;
    }
    bool created = !job->syncEventReady;
    if (!EnsureSyncEvent(job.State())) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, "cannot create the job's sync event");
        return -1;
    }
    // A job that completed before anyone asked (in-line operations often do) is readable at once.
    if (created && IsDone(job.Record())) {
        SyncEvent_Signal(&job->syncEvent);
    }
    return SyncEvent_GetHandle(&job->syncEvent);
}

QuibError QuibJob_GetError(QuibHandle handle)
{
    LockedJob job(handle, __func__);
    if (!job) {
        return QUIB_E_INVALID_ARG;
    }
    if (job->currentResult == NULL) {
        return QUIB_E_UNFINISHED_JOB;
    }
    int64 error = 0;
    QuibError lookup = QuibPropertyList_GetInt64(&job->currentResult->properties,
                                                 JOB_RESULT_ERROR_CODE, 0, &error);
    return lookup != QUIB_OK ? lookup : (QuibError)error;
}

QuibError QuibJob_GetNumResults(QuibHandle handle, int *outCount)
{
    if (outCount == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    LockedJob job(handle, __func__);
    if (!job) {
        return QUIB_E_INVALID_ARG;
    }
    *outCount = job->receivedCalls;
    return QUIB_OK;
}

QuibError QuibJob_SelectResult(QuibHandle handle, int index)
{
    if (CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_JOB, NULL) == NULL) {
        QUIB_LOG("%s: Passed invalid job handle (%d).\n", "QuibJob_SelectResult", (int)handle);
    }
    LockedJob job(handle, __func__);
    if (!job) {
        return QUIB_E_INVALID_ARG;
    }
    QuibJobResult *result = index < 0 ? NULL : job->resultHead;
    for (int i = 0; result != NULL && i < index; i++) {
        result = result->next;
    }
    if (result == NULL) {
        return QUIB_E_BAD_VM_INDEX;
    }
    job->currentResult = result;
    return QUIB_OK;
}

int QuibJob_GetNumProperties(QuibHandle handle, int propertyId)
{
    LockedJob job(handle, __func__);
    if (!job || job->resultTail == NULL) {
        return 0;
    }
    int count = 0;
    for (QuibProperty *node = job->resultTail->properties; node != NULL; node = node->next) {
        count += node->id == propertyId;
    }
    return count;
}

QuibError QuibJob_GetNthProperties(QuibHandle job, int index, int firstPropertyId, ...)
{
    va_list args;
    va_start(args, firstPropertyId);
    QuibError error = QuibJob_GetNthPropertiesVargs(job, index, firstPropertyId, args);
    va_end(args);
    return error;
}

QuibError QuibJob_GetNthPropertiesVargs(QuibHandle handle, int index, int firstPropertyId,
                                        va_list args)
{
    if (index < 0) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "negative index %d", index);
    }
    LockedJob job(handle, __func__);
    if (!job) {
        return QUIB_E_INVALID_ARG;
    }
    QuibPropertyList *list = NewestList(job.State());
    va_list copy;
    va_copy(copy, args);
    QuibError error = QUIB_OK;
    for (int id = firstPropertyId; id > 0 && error == QUIB_OK; id = va_arg(copy, int)) {
        error = list == NULL ? QUIB_E_BAD_VM_INDEX : ReadNth(list, id, index, &copy);
    }
    va_end(copy);
    return error;
}

QuibError QuibJob_GetPercentDone(QuibHandle handle, int *outPercent)
{
    if (outPercent == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    LockedJob job(handle, __func__);
    if (!job) {
        return QUIB_E_INVALID_ARG;
    }
    int32 percent = 0;
    if (IsDone(job.Record())) {
        percent = 100;
    } else if (job->progressTotal != 0 && job->progressDone < job->progressTotal) {
        percent = (int32)((float)job->progressDone / (float)job->progressTotal * 100.0f);
    }
    if (percent >= job->maxPercent) {
        job->maxPercent = percent;
    }
    *outPercent = job->maxPercent;
    return QUIB_OK;
}

QuibError QuibJob_GetIntegerProperty(CastrelHandleState *record, int propertyId, int32 *value)
{
    return ReadCurrent(record, value, __func__, [&](QuibPropertyList *list) {
        return QuibPropertyList_GetInteger(list, propertyId, 0, value);
    });
}

QuibError QuibJob_GetStringProperty(CastrelHandleState *record, int propertyId, char **value)
{
    return ReadCurrent(record, value, __func__, [&](QuibPropertyList *list) {
        return QuibPropertyList_GetString(list, propertyId, 0, value);
    });
}

QuibError QuibJob_GetBoolProperty(CastrelHandleState *record, int propertyId, Bool *value)
{
    return ReadCurrent(record, value, __func__, [&](QuibPropertyList *list) {
        return QuibPropertyList_GetBool(list, propertyId, 0, value);
    });
}

QuibError QuibJob_GetHandleProperty(CastrelHandleState *record, int propertyId, QuibHandle *value)
{
    return ReadCurrent(record, value, __func__, [&](QuibPropertyList *list) {
        return QuibPropertyList_GetHandle(list, propertyId, 0, value);
    });
}

QuibError QuibJob_GetInt64Property(CastrelHandleState *record, int propertyId, int64 *value)
{
    return ReadCurrent(record, value, __func__, [&](QuibPropertyList *list) {
        return QuibPropertyList_GetInt64(list, propertyId, 0, value);
    });
}

QuibError QuibJob_GetBlobProperty(CastrelHandleState *record, int propertyId, int32 *length,
                                  uint8 **value)
{
    if (length == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *length = 0;
    return ReadCurrent(record, value, __func__, [&](QuibPropertyList *list) {
        int size = 0;
        QuibError error = QuibPropertyList_GetBlob(list, propertyId, 0, &size, value);
        *length = size;
        return error;
    });
}

void QuibJob_SetProgress(QuibHandle handle, int64 total)
{
    LockedJob job(handle, __func__);
    if (job) {
        job->progressTotal = total;
    }
}

void QuibJob_ReportProgress(QuibHandle handle, int64 done)
{
    LockedJob job(handle, __func__);
    if (!job) {
        return;
    }
    if (done >= 0) {
        job->progressDone = done;
    }
    RUXI_ReportEvent(job.Record(), QUIB_EVENTTYPE_JOB_PROGRESS, 0);
}

void QuibJob_ReportFakeProgress(QuibHandle handle, uint32 flags, int32 percent)
{
    LockedJob job(handle, __func__);
    if (!job) {
        return;
    }
    job->progressFlags |= flags;
    job->progressTotal = 100;
    if (percent >= 0) {
        job->progressDone = percent;
    }
    RUXI_ReportEvent(job.Record(), QUIB_EVENTTYPE_JOB_PROGRESS, 0);
}

void QuibJob_ReportEvent(QuibHandle handle, int eventType)
{
    LockedJob job(handle, __func__);
    if (!job) {
        return;
    }
    QUIB_LOG("QuibJob_ReportEvent. jobHandle = %d, eventId = %d\n", (int)handle, eventType);
    RUXI_ReportEvent(job.Record(), eventType, 0);
}

void QuibJob_StartAsynchOpResultsFromOneVM(QuibHandle handle, QuibHandle vmHandle, QuibError error)
{
    LockedJob job(handle, __func__);
    if (job) {
        StartResult(job, vmHandle, error);
    }
}

void QuibJob_FinishAsynchOpResultsFromOneVM(QuibHandle handle)
{
    LockedJob job(handle, __func__);
    if (job) {
        FinishResult(job);
    }
}

void QuibJob_FinishWithError(QuibHandle handle, QuibHandle vmHandle, QuibError error)
{
    LockedJob job(handle, __func__);
    if (job) {
        StartResult(job, vmHandle, error);
        FinishResult(job);
    }
}

void QuibJob_BeginAsyncCalls(QuibHandle handle)
{
    LockedJob job(handle, __func__);
    if (!job) {
        return;
    }
    FreeResults(job.State());
    if (job->syncEventReady) {
        SyncEvent_TryWait(&job->syncEvent);
    }
    job->starting = TRUE;
    job->receivedCalls = job->expectedCalls = 0;
}

void QuibJob_AddAsyncCall(QuibHandle handle)
{
    LockedJob job(handle, __func__);
    if (job) {
        job->expectedCalls++;
    }
}

void QuibJob_AllAsyncCallsHaveStarted(QuibHandle handle)
{
    LockedJob job(handle, __func__);
    if (!job) {
        return;
    }
    QUIB_LOG("QuibJob_AllAsyncCallsHaveStarted. jobHandle = %d\n", (int)handle);
    job->starting = FALSE;
    if (job->expectedCalls == 0 && job->currentResult == NULL) {
        StartResult(job, 0, QUIB_OK);
        FinishResult(job);
        return;
    }
    CheckAllCallsDone(job.Record());
}

void QuibJob_Cancel(QuibHandle handle)
{
    LockedJob job(handle, __func__);
    if (!job) {
        return;
    }
    QUIB_LOG("QuibJob_Cancel. jobHandle = %d\n", (int)handle);
    job->starting = FALSE;
    job->receivedCalls = job->expectedCalls;
    CheckAllCallsDone(job.Record());
}

void QuibJob_AddStringErrorContext(QuibHandle handle, int propertyId, const char *text)
{
    LockedJob job(handle, __func__);
    if (!job) {
        return;
    }
    QUIB_LOG("QuibJob_AddStringErrorContext. jobHandle = %d, strValue = %s\n", (int)handle,
             text != NULL ? text : "(null)");
    AppendString(&job->stagedProperties, propertyId, text);
}

QuibError QuibJob_DeserializePropertyListToJob(QuibHandle handle, const char *buffer, size_t length)
{
    LockedJob job(handle, __func__);
    if (!job) {
        return QUIB_E_INVALID_ARG;
    }
    QuibPropertyList *list = NewestList(job.State());
    return list == NULL ? QUIB_OK : QuibPropertyList_Deserialize(list, buffer, length);
}

QuibError QuibJob_TransferResults(QuibHandle fromHandle, int propertyId, QuibHandle toHandle)
{
    LockedJob from(fromHandle, __func__);
    if (!from) {
        return QUIB_E_INVALID_ARG;
    }
    LockedJob to(toHandle, __func__);
    if (!to) {
        return QUIB_E_INVALID_ARG;
    }
    if (from->resultTail == NULL || to->resultTail == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "both jobs need a result");
    }
    QuibPropertyListMoveProperties(&from->resultTail->properties, propertyId,
                                   &to->resultTail->properties);
    return QUIB_OK;
}

void QuibJob_SaveIntegerResult(QuibHandle job, int propertyId, int32 value)
{
    WriteNewest(job, __func__, [&](QuibPropertyList *list) {
        QuibPropertyList_SetInteger(list, propertyId, value);
    });
}

void QuibJob_AppendIntegerResult(QuibHandle job, int propertyId, int32 value)
{
    WriteNewest(job, __func__, [&](QuibPropertyList *list) {
        if (QuibProperty *node = AppendSlot(list, propertyId, QUIB_PROPERTYTYPE_INTEGER)) {
            node->value.intValue = value;
        }
    });
}

void QuibJob_FinishWithIntegerResult(QuibHandle handle, QuibHandle vmHandle, QuibError error,
                                     int propertyId, int32 value)
{
    LockedJob job(handle, __func__);
    if (job) {
        StartResult(job, vmHandle, error);
        QuibJob_SaveIntegerResult(handle, propertyId, value);
        FinishResult(job);
    }
}

void QuibJob_SaveStringResult(QuibHandle job, int propertyId, const char *value)
{
    WriteNewest(job, __func__, [&](QuibPropertyList *list) {
        QuibPropertyList_SetString(list, propertyId, value);
    });
}

void QuibJob_AppendStringResult(QuibHandle job, int propertyId, const char *value)
{
    WriteNewest(job, __func__,
                [&](QuibPropertyList *list) { AppendString(list, propertyId, value); });
}

void QuibJob_FinishWithStringResult(QuibHandle handle, QuibHandle vmHandle, QuibError error,
                                    int propertyId, const char *value)
{
    LockedJob job(handle, __func__);
    if (job) {
        StartResult(job, vmHandle, error);
        QuibJob_SaveStringResult(handle, propertyId, value);
        FinishResult(job);
    }
}

void QuibJob_SaveBoolResult(QuibHandle job, int propertyId, Bool value)
{
    WriteNewest(job, __func__,
                [&](QuibPropertyList *list) { QuibPropertyList_SetBool(list, propertyId, value); });
}

void QuibJob_AppendBoolResult(QuibHandle job, int propertyId, Bool value)
{
    WriteNewest(job, __func__, [&](QuibPropertyList *list) {
        if (QuibProperty *node = AppendSlot(list, propertyId, QUIB_PROPERTYTYPE_BOOL)) {
            node->value.boolValue = value;
        }
    });
}

void QuibJob_FinishWithBoolResult(QuibHandle handle, QuibHandle vmHandle, QuibError error,
                                  int propertyId, Bool value)
{
    LockedJob job(handle, __func__);
    if (job) {
        StartResult(job, vmHandle, error);
        QuibJob_SaveBoolResult(handle, propertyId, value);
        FinishResult(job);
    }
}

void QuibJob_SaveHandleResult(QuibHandle job, int propertyId, QuibHandle value)
{
    WriteNewest(job, __func__, [&](QuibPropertyList *list) {
        QuibPropertyList_SetHandle(list, propertyId, value);
    });
}

void QuibJob_FinishWithHandleResult(QuibHandle handle, QuibHandle vmHandle, QuibError error,
                                    int propertyId, QuibHandle value)
{
    LockedJob job(handle, __func__);
    if (job) {
        StartResult(job, vmHandle, error);
        QuibJob_SaveHandleResult(handle, propertyId, value);
        FinishResult(job);
    }
}

void QuibJob_SaveInt64Result(QuibHandle job, int propertyId, int64 value)
{
    WriteNewest(job, __func__, [&](QuibPropertyList *list) {
        QuibPropertyList_SetInt64(list, propertyId, value);
    });
}

void QuibJob_AppendInt64Result(QuibHandle job, int propertyId, int64 value)
{
    WriteNewest(job, __func__, [&](QuibPropertyList *list) {
        if (QuibProperty *node = AppendSlot(list, propertyId, QUIB_PROPERTYTYPE_INT64)) {
            node->value.int64Value = value;
        }
    });
}

void QuibJob_SaveBlobResult(QuibHandle job, int propertyId, int32 length, const uint8 *bytes)
{
    WriteNewest(job, __func__, [&](QuibPropertyList *list) {
        QuibPropertyList_SetBlob(list, propertyId, bytes != NULL ? length : 0, bytes);
    });
}
