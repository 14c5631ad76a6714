// Asynchronous policy operations: each runs on a worker thread of its own with a clone of the
// VM's policy state, and its completion callback runs on the main loop, woken through a pipe.
#pragma once

#include <stdint.h>

#include <atomic>

#include "policyImgCust.h"
#include "policyState.h"
#include "vm_basic_types.h"

enum PolicyAsyncOpType : int32_t {
    POLICY_ASYNC_START_SESSION = 0,
    POLICY_ASYNC_REFRESH_POLICIES = 1,
    POLICY_ASYNC_POST_GUEST_INFO = 2,
};

struct PolicyThread;
typedef PolicyError (*PolicyThreadFunc)(PolicyThread *thread);

// On the process's thread list: its exit sets stop and joins the thread.
struct PolicyThread {
    uint64_t id;  // on the thread list
    PolicyThreadFunc function;
    std::atomic<uint8> stop;
    struct PolicyAsyncOp *op;
};

struct PolicyAsyncOp {
    PolicyAsyncOp *next;
    void *userData;
    PolicyError result;
    PolicyState *state;
    PolicyThread *thread;
    PolicyCallbackProc callback;
    PolicyAsyncOpType type;
    PolicyGuestInfo *data;  // type 2: the report, freed with the operation
};

// At most one byte waits in the pipe, however often it is signalled.
struct PolicyWakePipe {
    Bool valid;
    std::atomic<int> signalled;
    int readFd;
    int writeFd;
};

// On the main loop, before the first and after the last operation.
PolicyError PolicyAsyncOps_Init(void);
void PolicyAsyncOps_Exit(void);

// 14 while shutting down.
PolicyError PolicyAsyncOp_Alloc(PolicyCallbackProc callback, PolicyAsyncOpType type,
                                void *userData, PolicyState *state, PolicyAsyncOp **op);
// 14 while shutting down, 10 when no thread starts (the caller frees the operation).
PolicyError PolicyAsyncOp_Start(PolicyAsyncOp *op);
void PolicyAsyncOp_Free(PolicyAsyncOp *op);
// Allocates (data: a type 2 report, taken over), starts, and frees the operation again when it
// does not start; logs allocFormat with name when it cannot be made.
PolicyError PolicyAsyncOpLaunch(PolicyAsyncOpType type, PolicyCallbackProc callback,
                                void *userData, PolicyState *state, PolicyGuestInfo *data,
                                const char *name, const char *allocFormat);
PolicyError PolicyServerStartSessionAsync(PolicyState *state, PolicyCallbackProc callback,
                                          void *userData);
// Delivers the completed operations, newest first (the main-loop callback).
void PolicyAsyncOps_Poll(void *unused);

// A thread running function(thread) with argument op, on a 512 KiB stack; NULL on failure.
PolicyThread *PolicyThread_Create(PolicyThreadFunc function, PolicyAsyncOp *op);
// Sets the stop flag, waits for the thread and frees the record.
void PolicyThread_Join(PolicyThread *thread);
// Sets the stop flag and waits. The thread is signalled only when the process handles
// SIGTERM: a SIGTERM at a thread without a handler would end the whole process.
void PolicyThread_Kill(PolicyThread *thread);
Bool PolicyThread_IsCurrent(const PolicyThread *thread);

Bool PolicyWakePipe_Init(PolicyWakePipe *pipe);
void PolicyWakePipe_Destroy(PolicyWakePipe *pipe);
void PolicyWakePipe_Signal(PolicyWakePipe *pipe);
Bool PolicyWakePipe_Drain(PolicyWakePipe *pipe);
void PolicyWakePipe_Wait(PolicyWakePipe *pipe);
int PolicyWakePipe_GetReadFd(const PolicyWakePipe *pipe);

// The process's wake pipe and the completions not yet delivered, for tests.
const PolicyWakePipe *PolicyAsyncOpsWakePipe(void);
int PolicyAsyncOpsPending(void);
