// Blocking operations on a shared pool of worker threads, with their completions brought
// back to the main loop. A group bounds how many of its operations run at once; the pool
// grows with demand up to WORKER_MAX_THREADS threads. Completion functions run on the main
// loop, or in a thread waiting for the operation; never on a worker thread.
#pragma once

#include "vm_basic_types.h"

#define WORKER_MAX_THREADS 59
#define WORKER_NO_ID ((uint32)-1)  // both words: the operation has no id

typedef struct WorkerGroup WorkerGroup;
typedef struct WorkerOp WorkerOp;

typedef void (*WorkerFunc)(void *data);

// Registers the completion callback with the event loop; FALSE (nothing kept) when the
// registration fails. Must run before the first group is created.
Bool WorkerLib_Init(void);
// Lets the worker threads run what is still queued, ends them and releases everything.
void WorkerLib_Exit(void);

WorkerGroup *WorkerLib_CreateGroup(uint32 numThreads);
// Waits for the group's operations and frees it; an operation still running is fatal.
void WorkerLib_DestroyGroup(WorkerGroup *group);

// Queues workFn(workData) for a worker thread; completionFn(completionData), when given, runs
// afterwards on the main loop. The handle is valid until the completion was processed.
WorkerOp *WorkerLib_AddOp(WorkerGroup *group, uint32 idLow, uint32 idHigh, WorkerFunc workFn,
                          void *workData, WorkerFunc completionFn, void *completionData);
uint64 WorkerLib_NewOpId(void);

// Run the matching operations that are still queued in the calling thread, wait for the
// running ones and process their completions here. TRUE when anything was done.
Bool WorkerLib_WaitForOp(WorkerOp *op);
Bool WorkerLib_WaitForGroup(WorkerGroup *group);
Bool WorkerLib_WaitForId(uint32 idLow, uint32 idHigh);
