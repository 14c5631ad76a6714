// Policy worker threads: one thread per asynchronous operation, completions handed to the
// main loop through a wake pipe and delivered there, newest first.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "cfThreads.h"
#include "log.h"
#include "pollRegistry.h"
#include "policyServer.h"
#include "policyThread.h"
#include "syncRecMutex.h"
#include "utilMem.h"
#include "vthread.h"

namespace {

const size_t kStackSize = 524288;
const int kPollFlags = POLL_FLAG_PERIODIC | POLL_FLAG_TAG | POLL_FLAG_READ;

struct Module {
    std::atomic<bool> initialized{false};
    std::atomic<bool> shuttingDown{false};
    SyncRecMutex opsLock;    // the running list
    SyncRecMutex listLock;   // the completed list
    PolicyAsyncOp *running = NULL;
    PolicyAsyncOp *completed = NULL;
    std::atomic<int> pending{0};
    PolicyWakePipe pipe = {FALSE, {0}, -1, -1};
    pthread_t loopThread;  // the thread that ran the start-up: it runs the main loop
};

Module module;

PollClassSet MainClass()
{
    return PollClassSet_Singleton(POLL_CLASS_MAIN);
}

// Threads 0 and 2 of the thread library run main loops, and so does the thread that ran the
// start-up.
bool OnMainLoop()
{
    if (pthread_equal(pthread_self(), module.loopThread)) {
        return true;
    }
    if (!VThread_IsCurrentVThreadValid()) {
        return false;
    }
    VThreadID id = VThread_CurID();
    return id == 0 || id == 2;
}

void Unlink(PolicyAsyncOp **list, PolicyAsyncOp *op)
{
    for (PolicyAsyncOp **link = list; *link != NULL; link = &(*link)->next) {
        if (*link == op) {
            *link = op->next;
            op->next = NULL;
            return;
        }
    }
}

// Hands the finished operation to the main loop; nothing while shutting down, when the
// shut-down joins the thread and frees the operation itself.
void Complete(PolicyAsyncOp *op)
{
    SyncRecMutex_Lock(&module.opsLock);
    SyncRecMutex_Lock(&module.listLock);
    bool deliver = !module.shuttingDown;
    if (deliver) {
        Unlink(&module.running, op);
        module.pending++;
        op->next = module.completed;
        module.completed = op;
    }
    SyncRecMutex_Unlock(&module.listLock);
    SyncRecMutex_Unlock(&module.opsLock);
    if (deliver) {
        PolicyWakePipe_Signal(&module.pipe);
    }
}

thread_local const PolicyThread *tCurrent = NULL;

void ThreadMain(PolicyThread *thread)
{
    if (thread->function == NULL || thread->op == NULL || thread->stop) {
        return;
    }
    tCurrent = thread;
    thread->op->result = thread->function(thread);
    tCurrent = NULL;
    if (!thread->stop) {
        Complete(thread->op);
    }
}

PolicyError RunWork(PolicyAsyncOp *op)
{
    switch (op->type) {
    case POLICY_ASYNC_START_SESSION:
        return PolicyServerStartSession(op->state, NULL);
    case POLICY_ASYNC_REFRESH_POLICIES:
        return PolicyServerRefreshPolicies(op->state);
    case POLICY_ASYNC_POST_GUEST_INFO:
        return op->state->isServerManaged ? PolicyServerRefreshGuestInfo(op->state, op->data)
                                          : POLICY_ERROR_NONE;
    }
    Log("%s: unknown operation type %d.\n", "PolicyAsyncOpRun", (int)op->type);
    return POLICY_ERROR_INVALID_ARGS;
}

PolicyError PolicyAsyncOpRun(PolicyThread *thread)
{
    // The thread library's ids are few; an operation without one fails, the process goes on.
    if (VThread_InitThread(VTHREAD_INVALID_ID, "policy") == VTHREAD_INVALID_ID) {
        Log("%s: could not register the thread.\n", "PolicyAsyncOpRun");
        return POLICY_ERROR_OUT_OF_MEMORY;
    }
    return RunWork(thread->op);
}

void TearDown(bool pollRegistered)
{
    if (pollRegistered) {
        Poll_CallbackRemove(MainClass(), kPollFlags, PolicyAsyncOps_Poll, NULL, POLL_DEVICE);
    }
    SyncRecMutex_Destroy(&module.opsLock);
    SyncRecMutex_Destroy(&module.listLock);
    PolicyWakePipe_Destroy(&module.pipe);
    module.initialized = false;
}

}  // namespace

/*
 * Wake pipe.
 */

Bool PolicyWakePipe_Init(PolicyWakePipe *pipe)
{
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        pipe->valid = FALSE;
        return FALSE;
    }
    pipe->readFd = fds[0];
    pipe->writeFd = fds[1];
    pipe->signalled = 0;
    pipe->valid = TRUE;
    return TRUE;
}

void PolicyWakePipe_Destroy(PolicyWakePipe *pipe)
{
    if (pipe->readFd >= 0) {
        close(pipe->readFd);
    }
    if (pipe->writeFd >= 0) {
        close(pipe->writeFd);
    }
    pipe->readFd = pipe->writeFd = -1;
    pipe->valid = FALSE;
}

void PolicyWakePipe_Signal(PolicyWakePipe *pipe)
{
    if (pipe->signalled.exchange(1) == 0) {
        uint8 byte = 1;
        while (write(pipe->writeFd, &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

Bool PolicyWakePipe_Drain(PolicyWakePipe *pipe)
{
    uint8 byte;
    while (read(pipe->readFd, &byte, 1) < 0 && errno == EINTR) {
    }
    return pipe->signalled.exchange(0) != 0;
}

void PolicyWakePipe_Wait(PolicyWakePipe *pipe)
{
    while (!PolicyWakePipe_Drain(pipe)) {
        struct pollfd fd = {pipe->readFd, POLLIN, 0};
        poll(&fd, 1, -1);
    }
}

int PolicyWakePipe_GetReadFd(const PolicyWakePipe *pipe)
{
    return pipe->readFd;
}

const PolicyWakePipe *PolicyAsyncOpsWakePipe(void)
{
    return &module.pipe;
}

int PolicyAsyncOpsPending(void)
{
    return module.pending;
}

/*
 * Threads.
 */

PolicyThread *PolicyThread_Create(PolicyThreadFunc function, PolicyAsyncOp *op)
{
    PolicyThread *thread = (PolicyThread *)Util_SafeCalloc(1, sizeof *thread);
    thread->function = function;
    thread->op = op;
    if (op != NULL) {
        op->thread = thread;
    }
    thread->id = CFThreads_StartWithStackSize([thread] { ThreadMain(thread); },
                                              [thread] { thread->stop = 1; }, kStackSize);
    if (thread->id == 0) {
        if (op != NULL) {
            op->thread = NULL;
        }
        free(thread);
        return NULL;
    }
    return thread;
}

void PolicyThread_Join(PolicyThread *thread)
{
    if (thread == NULL) {
        return;
    }
    CFThreads_Stop(thread->id);
    free(thread);
}

void PolicyThread_Kill(PolicyThread *thread)
{
    if (thread == NULL) {
        return;
    }
    thread->stop = 1;
    struct sigaction current;
    bool handled = sigaction(SIGTERM, NULL, &current) == 0 &&
                   (current.sa_flags & SA_SIGINFO ? current.sa_sigaction != NULL
                                                  : current.sa_handler != SIG_DFL &&
                                                        current.sa_handler != SIG_IGN);
    int err = handled ? CFThreads_Signal(thread->id, SIGTERM) : 0;
    if (err != 0 && err != ESRCH) {
        Log("Policy: cannot kill thread: %s\n", strerror(err));
    } else if (!handled) {
        Log("Policy: no SIGTERM handler, waiting for the thread to stop.\n");
    }
    CFThreads_Stop(thread->id);
    free(thread);
}

Bool PolicyThread_IsCurrent(const PolicyThread *thread)
{
    return thread != NULL && tCurrent == thread;
}

/*
 * Operations.
 */

PolicyError PolicyAsyncOps_Init(void)
{
    if (module.initialized) {
        return POLICY_ERROR_NONE;
    }
    module.initialized = true;
    module.pending = 0;
    module.loopThread = pthread_self();
    bool locks = SyncRecMutex_Init(&module.opsLock, NULL);
    locks = SyncRecMutex_Init(&module.listLock, NULL) && locks;
    if (!locks || !PolicyWakePipe_Init(&module.pipe)) {
        TearDown(false);
        return POLICY_ERROR_OUT_OF_MEMORY;
    }
    if (Poll_Callback(MainClass(), kPollFlags, PolicyAsyncOps_Poll, NULL, POLL_DEVICE,
                      module.pipe.readFd, NULL) != OMBRIX_STATUS_SUCCESS) {
        TearDown(false);
        return POLICY_ERROR_POLL_FAILURE;
    }
    module.shuttingDown = false;
    return POLICY_ERROR_NONE;
}

void PolicyAsyncOps_Poll(void *unused)
{
    (void)unused;
    PolicyWakePipe_Drain(&module.pipe);
    for (;;) {
        SyncRecMutex_Lock(&module.listLock);
        PolicyAsyncOp *op = module.completed;
        if (op != NULL) {
            module.completed = op->next;
            op->next = NULL;
        }
        SyncRecMutex_Unlock(&module.listLock);
        if (op == NULL) {
            return;
        }
        PolicyThread_Join(op->thread);
        op->thread = NULL;
        if (op->callback != NULL) {
            op->callback(op->userData, op->result);
        }
        module.pending--;
        PolicyAsyncOp_Free(op);
    }
}

namespace {

void WaitForDeliveries()
{
    while (module.pending > 0) {
        if (OnMainLoop()) {
            PolicyAsyncOps_Poll(NULL);
        } else {
            PolicyWakePipe_Signal(&module.pipe);
            sched_yield();
        }
    }
}

}  // namespace

void PolicyAsyncOps_Exit(void)
{
    if (!module.initialized) {
        return;
    }
    SyncRecMutex_Lock(&module.opsLock);
    module.shuttingDown = true;
    SyncRecMutex_Unlock(&module.opsLock);
    WaitForDeliveries();
    SyncRecMutex_Lock(&module.opsLock);
    PolicyAsyncOp *running = module.running;
    module.running = NULL;
    SyncRecMutex_Unlock(&module.opsLock);
    // Joined outside the lock: a finishing thread takes it once more.
    while (running != NULL) {
        PolicyAsyncOp *op = running;
        running = op->next;
        PolicyThread_Join(op->thread);
        op->thread = NULL;
        PolicyAsyncOp_Free(op);
    }
    TearDown(true);
}

PolicyError PolicyAsyncOp_Alloc(PolicyCallbackProc callback, PolicyAsyncOpType type,
                                void *userData, PolicyState *state, PolicyAsyncOp **opOut)
{
    if (module.shuttingDown) {
        return POLICY_ERROR_TIMEOUT;
    }
    PolicyAsyncOp *op = (PolicyAsyncOp *)Util_SafeCalloc(1, sizeof *op);
    PolicyError err = PolicyCloneState(state, &op->state);
    if (err != POLICY_ERROR_NONE) {
        free(op);
        return err;
    }
    op->type = type;
    op->callback = callback;
    op->userData = userData;
    op->result = POLICY_ERROR_NONE;
    *opOut = op;
    return POLICY_ERROR_NONE;
}

PolicyError PolicyAsyncOp_Start(PolicyAsyncOp *op)
{
    if (module.shuttingDown) {
        return POLICY_ERROR_TIMEOUT;
    }
    if (!module.initialized) {
        Log("%s: asynchronous operations are not set up.\n", "PolicyAsyncOp_Start");
        return POLICY_ERROR_OUT_OF_MEMORY;
    }
    // On the running list before the thread exists, so that a shut-down always finds it.
    SyncRecMutex_Lock(&module.opsLock);
    op->next = module.running;
    module.running = op;
    PolicyError err = PolicyThread_Create(PolicyAsyncOpRun, op) != NULL
                          ? POLICY_ERROR_NONE
                          : POLICY_ERROR_OUT_OF_MEMORY;
    if (err != POLICY_ERROR_NONE) {
        Unlink(&module.running, op);
    }
    SyncRecMutex_Unlock(&module.opsLock);
    return err;
}

void PolicyAsyncOp_Free(PolicyAsyncOp *op)
{
    if (op == NULL) {
        return;
    }
    Policy_ImcFreeGuestInfo(op->data);
    free(op->data);
    Policy_DestroyState(op->state);
    free(op);
}

PolicyError PolicyAsyncOpLaunch(PolicyAsyncOpType type, PolicyCallbackProc callback,
                                void *userData, PolicyState *state, PolicyGuestInfo *data,
                                const char *name, const char *allocFormat)
{
    PolicyAsyncOp *op = NULL;
    PolicyError err = PolicyAsyncOp_Alloc(callback, type, userData, state, &op);
    if (err != POLICY_ERROR_NONE) {
        Log(allocFormat, name);
        Policy_ImcFreeGuestInfo(data);
        free(data);
        return err;
    }
    op->data = data;
    err = PolicyAsyncOp_Start(op);
    if (err != POLICY_ERROR_NONE) {
        PolicyAsyncOp_Free(op);
    }
    return err;
}

PolicyError PolicyServerStartSessionAsync(PolicyState *state, PolicyCallbackProc callback,
                                          void *userData)
{
    return PolicyAsyncOpLaunch(POLICY_ASYNC_START_SESSION, callback, userData, state, NULL,
                               "PolicyServerStartSessionAsync", "%s: Could not alloc async op.\n");
}
