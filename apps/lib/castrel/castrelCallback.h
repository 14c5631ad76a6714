// Jobs: the handles (type 6) through which an asynchronous operation reports when it ended,
// with which error and with which results. Operations fill a job's result records and finish
// it from any thread; callers wait for it, poll it, watch its selectable object or subscribe
// to its events (2 completed, 3 progress).
//
// Every operation takes the job's recursive lock; a job that is not live is QUIB_E_INVALID_ARG
// (logged), and the operations without a result then do nothing. QuibJob_TransferResults
// locks the source job before the destination.
#pragma once

#include <stdarg.h>

#include "castrelEvents.h"
#include "castrelHandles.h"
#include "castrelPropertyListCommon.h"
#include "castrelSyncEvent.h"

// Result properties every record holds, and the common result.
#define JOB_RESULT_ERROR_CODE 3000
#define JOB_RESULT_VM_IN_GROUP 3001
#define JOB_RESULT_HANDLE 3010
#define JOB_RESULT_USER_MESSAGE 3002
#define JOB_RESULT_ERROR_FILENAME 3045

// Bit of QuibJobState.progressFlags: the engine reports made-up progress for the job.
#define QUIB_JOB_PROGRESS_FAKE 0x1

struct QuibJobResult {
    QuibPropertyList properties;
    QuibJobResult *next;
};

// The type state of a job handle.
struct QuibJobState {
    CastrelHandleState *handleState;
    QuibJobResult *resultHead;
    QuibJobResult *resultTail;
    QuibJobResult *currentResult;  // what readers see: the first record unless selected
    Bool starting;                 // async calls are still being added
    int32 expectedCalls;
    int32 receivedCalls;
    QuibPropertyList stagedProperties;  // moved into the next result record
    Bool syncEventReady;
    SyncEvent syncEvent;
    uint32 progressFlags;
    int64 progressTotal;
    int64 progressDone;
    int32 maxPercent;
};

// Fills the Job type's entry (getters, freeing, delivery of queued events).
void QuibJob_InitHandleType(void);

// Creating and waiting.
QuibError QuibJob_Create(QuibHandle *outJob);
// A job whose callback is subscribed to events 2 and 3 with clientData; 0 on failure.
QuibHandle QuibJob_CreateJobWithCallback(QuibEventProc callback, void *clientData);
// Blocks until the job is done; on QUIB_OK reads the (id, out pointer) pairs ended by 0 from
// the current result. Must not be called from the thread that completes the job.
QuibError QuibJob_Wait(QuibHandle job, int firstPropertyId, ...);
QuibError QuibJob_WaitVargs(QuibHandle job, int firstPropertyId, va_list args);
QuibError QuibJob_CheckCompletion(QuibHandle job, Bool *outComplete);
// A descriptor that becomes readable when the job completes; -1 on failure.
int QuibJob_GetSelectableObject(QuibHandle job);
// The error of the current result; QUIB_E_UNFINISHED_JOB when there is no result yet.
QuibError QuibJob_GetError(QuibHandle job);

// Results for the caller.
QuibError QuibJob_GetNumResults(QuibHandle job, int *outCount);
QuibError QuibJob_SelectResult(QuibHandle job, int index);
int QuibJob_GetNumProperties(QuibHandle job, int propertyId);
QuibError QuibJob_GetNthProperties(QuibHandle job, int index, int firstPropertyId, ...);
QuibError QuibJob_GetNthPropertiesVargs(QuibHandle job, int index, int firstPropertyId,
                                        va_list args);
// Never lower than a value it returned before.
QuibError QuibJob_GetPercentDone(QuibHandle job, int *outPercent);

// The Job type's getters, reading the current result.
QuibError QuibJob_GetIntegerProperty(CastrelHandleState *record, int propertyId, int32 *value);
QuibError QuibJob_GetStringProperty(CastrelHandleState *record, int propertyId, char **value);
QuibError QuibJob_GetBoolProperty(CastrelHandleState *record, int propertyId, Bool *value);
QuibError QuibJob_GetHandleProperty(CastrelHandleState *record, int propertyId, QuibHandle *value);
QuibError QuibJob_GetInt64Property(CastrelHandleState *record, int propertyId, int64 *value);
QuibError QuibJob_GetBlobProperty(CastrelHandleState *record, int propertyId, int32 *length,
                                  uint8 **value);

// Progress.
void QuibJob_SetProgress(QuibHandle job, int64 total);
void QuibJob_ReportProgress(QuibHandle job, int64 done);
void QuibJob_ReportFakeProgress(QuibHandle job, uint32 flags, int32 percent);
void QuibJob_ReportEvent(QuibHandle job, int eventType);

// Filling and finishing, for the library's operations.
void QuibJob_StartAsynchOpResultsFromOneVM(QuibHandle job, QuibHandle vmHandle, QuibError error);
void QuibJob_FinishAsynchOpResultsFromOneVM(QuibHandle job);
void QuibJob_FinishWithError(QuibHandle job, QuibHandle vmHandle, QuibError error);
// A batch: Begin empties the results, Add counts one call, AllAsyncCallsHaveStarted lets the
// job complete once every counted call has finished its result.
void QuibJob_BeginAsyncCalls(QuibHandle job);
void QuibJob_AddAsyncCall(QuibHandle job);
void QuibJob_AllAsyncCallsHaveStarted(QuibHandle job);
// Completes the job at once, adding no result.
void QuibJob_Cancel(QuibHandle job);
void QuibJob_AddStringErrorContext(QuibHandle job, int propertyId, const char *text);
QuibError QuibJob_DeserializePropertyListToJob(QuibHandle job, const char *buffer, size_t length);
QuibError QuibJob_TransferResults(QuibHandle fromJob, int propertyId, QuibHandle toJob);

// Result setters: they write the newest result record and do nothing without one. Save
// overwrites property 0 of the id, Append adds one, Finish is Start + Save + Finish.
void QuibJob_SaveIntegerResult(QuibHandle job, int propertyId, int32 value);
void QuibJob_AppendIntegerResult(QuibHandle job, int propertyId, int32 value);
void QuibJob_FinishWithIntegerResult(QuibHandle job, QuibHandle vmHandle, QuibError error,
                                     int propertyId, int32 value);
void QuibJob_SaveStringResult(QuibHandle job, int propertyId, const char *value);
void QuibJob_AppendStringResult(QuibHandle job, int propertyId, const char *value);
void QuibJob_FinishWithStringResult(QuibHandle job, QuibHandle vmHandle, QuibError error,
                                    int propertyId, const char *value);
void QuibJob_SaveBoolResult(QuibHandle job, int propertyId, Bool value);
void QuibJob_AppendBoolResult(QuibHandle job, int propertyId, Bool value);
void QuibJob_FinishWithBoolResult(QuibHandle job, QuibHandle vmHandle, QuibError error,
                                  int propertyId, Bool value);
// The job holds its own reference to a non-zero handle.
void QuibJob_SaveHandleResult(QuibHandle job, int propertyId, QuibHandle value);
void QuibJob_FinishWithHandleResult(QuibHandle job, QuibHandle vmHandle, QuibError error,
                                    int propertyId, QuibHandle value);
void QuibJob_SaveInt64Result(QuibHandle job, int propertyId, int64 value);
void QuibJob_AppendInt64Result(QuibHandle job, int propertyId, int64 value);
void QuibJob_SaveBlobResult(QuibHandle job, int propertyId, int32 length, const uint8 *bytes);

// Engine operations kept with the jobs; the engine (castrelAsyncOps) defines them, as it owns
// the manager they read.
Bool CastrelAsyncOp_IsWorkerThread(void);
void CastrelAsyncOpPumpOnce(void *ignored);
