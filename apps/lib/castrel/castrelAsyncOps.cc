#include "castrelAsyncOps.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "asyncsocket.h"
#include "castrelCallback.h"
#include "castrelEvents.h"
#include "castrelGuestLogin.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelTeam.h"
#include "castrelVM.h"
#include "fileIO.h"
#include "hostinfo.h"
#include "pollRegistry.h"
#include "str.h"
#include "syncRecMutex.h"
#include "utilMem.h"

namespace {

struct Manager {
    uint32 mode;
    SyncRecMutex loopLock;
    SyncEvent workEvent;
    SyncEvent opFinishedEvent;
    int32 waiters;
    int32 workerCount;
    CastrelThread **workers;
    SyncRecMutex lock;
    CastrelAsyncOp *pendingHead;
    CastrelAsyncOp *pendingTail;
    CastrelAsyncOp *activeHead;
    int32 nextCookie;  // atomic
};

struct Statistics {
    uint8 fakeProgress;
    int32 defaultDurationMs;
    uint64 calls;
    int64 totalTicks;
    int64 totalMs;
    int32 averageTicks;
};

Manager *gManager;
SyncRecMutex gWorkerLock;
bool gWorkerLockReady;
bool gStarted;
bool gAccepting;
int32 gPumping;  // atomic
bool gTimerRunning;
Bool gRecordTimes;
Bool gLogTimes;
Bool gFakeProgress;
int32 gIntervalMs = 1000;
Statistics gStats[CASTREL_ASYNCOP_CODE_COUNT];
CastrelAsyncOpClock gClock;
const char *const kWorker = "CastrelAsyncOp_WorkerPollCallback";

uint64 Now()
{
    CastrelAsyncOpClock clock = __atomic_load_n(&gClock, __ATOMIC_ACQUIRE);
    return clock != NULL ? clock() : (uint64)Hostinfo_SystemTimerUS();
}

const char *OpName(const CastrelAsyncOp *op)
{
    return QuibMsg_GetOpName(op->asyncOpType);
}

PollClassSet MainAndPause()
{
    PollClassSet classes = PollClassSet_Singleton(POLL_CLASS_MAIN);
    classes.bits[0] |= 1u << POLL_CLASS_PAUSE;
    return classes;
}

const int kWorkerPollFlags = POLL_FLAG_PERIODIC | POLL_FLAG_TAG | POLL_FLAG_READ;

class ManagerLock {
public:
    explicit ManagerLock(Manager *m) : mManager(m) { SyncRecMutex_Lock(&m->lock); }
    ~ManagerLock() { Release(); }
    void Release()
    {
        if (mManager != NULL) {
            SyncRecMutex_Unlock(&mManager->lock);
            mManager = NULL;
        }
    }

private:
    Manager *mManager;
};

// The operation's VM, looked up by the operation's handle: CastrelDeleteHandle frees a VM
// whatever references its operations hold, so the pointer kept at allocation may be stale.
// NULL once the VM is deleted; the kept pointer when the operation never had a handle.
CastrelVM *LiveVM(const CastrelAsyncOp *op)
{
    if (op->vmHandle == 0) {
        return op->vm;
    }
    return CastrelVMOfHandle(op->vmHandle, NULL);
}

// Whether op is vm's: by handle when both have one, since a freed VM's address can be a new
// VM's; by the kept pointer otherwise.
bool IsOpOf(const CastrelAsyncOp *op, const CastrelVM *vm)
{
    if (vm == NULL) {
        return false;
    }
    if (op->vmHandle != 0 && vm->vmHandleState != NULL) {
        return op->vmHandle == vm->vmHandleState->handleId;
    }
    return op->vm == vm;
}

// Locks the VM of an operation and keeps its record alive while it is locked.
class VMLock {
public:
    explicit VMLock(CastrelVM *vm)
    {
        if (vm != NULL && vm->vmHandleState != NULL) {
            mRecord = vm->vmHandleState;
            mHandle = mRecord->handleId;
            Quib_AddRefHandle(mHandle);
            CastrelLockHandleState(mRecord);
        }
    }
    ~VMLock()
    {
        if (mRecord != NULL) {
            CastrelUnlockHandleState(mRecord);
            Quib_ReleaseHandle(mHandle);
        }
    }

private:
    CastrelHandleState *mRecord = NULL;
    QuibHandle mHandle = 0;
};

bool Unlink(CastrelAsyncOp **head, CastrelAsyncOp **tail, CastrelAsyncOp *op)
{
    CastrelAsyncOp *previous = NULL;
    for (CastrelAsyncOp *it = *head; it != NULL; previous = it, it = it->next) {
        if (it != op) {
            continue;
        }
        (previous != NULL ? previous->next : *head) = op->next;
        if (tail != NULL && *tail == op) {
            *tail = previous;
        }
        op->next = NULL;
        return true;
    }
    return false;
}

// Takes op off whichever list holds it; caller holds the manager lock.
void UnlinkLocked(Manager *m, CastrelAsyncOp *op)
{
    bool unlinked = (op->flags & CASTREL_ASYNCOP_ACTIVE)
                        ? Unlink(&m->activeHead, NULL, op)
                        : Unlink(&m->pendingHead, &m->pendingTail, op);
    if (unlinked && m->waiters > 0) {
        SyncEvent_Signal(&m->opFinishedEvent);
    }
}

// Under the manager lock, takes every operation that select accepts off the lists, active
// ones first, and gives them back in that order to be finished after the lock is released.
template <typename Select>
std::vector<CastrelAsyncOp *> TakeOps(Select select, bool activeOnly = false)
{
    std::vector<CastrelAsyncOp *> taken;
    Manager *m = gManager;
    if (m == NULL) {
        return taken;
    }
    ManagerLock guard(m);
    for (int pass = 0; pass < (activeOnly ? 1 : 2); pass++) {
        CastrelAsyncOp *it = pass == 0 ? m->activeHead : m->pendingHead;
        while (it != NULL) {
            CastrelAsyncOp *next = it->next;
            if (select(it)) {
                UnlinkLocked(m, it);
                taken.push_back(it);
            }
            it = next;
        }
    }
    return taken;
}

bool IsPowerOffOrSuspend(const CastrelAsyncOp *op)
{
    return op->asyncOpType == QUIB_COMMAND_POWER_OFF || op->asyncOpType == QUIB_COMMAND_SUSPEND;
}

bool HasDelayedOp(CastrelAsyncOp *const *list, uint32 mask)
{
    for (const CastrelAsyncOp *op = list[0]; op != NULL; op = op->next) {
        if ((op->delayMask & mask) != 0) {
            return true;
        }
    }
    return false;
}

void ReleaseOpSpecific(CastrelAsyncOp *op)
{
    enum Kind { S, H, W };  // string, handle, wiped string
    static const struct {
        int32 codes[11];
        const char *layout;  // one letter per slot
    } kTable[] = {
        {{12, 13, 43, 45, 112, 42, 89, 134}, "SS"},
        {{14, 39}, "SSH"},
        {{15, 29, 30, 130, 163, 164}, "H"},
        {{16, 55, 97}, "HH"},
        {{17}, "SHHH"},
        {{20, 25, 44, 59, 61, 79, 80, 81, 88, 99, 172}, "S"},
        {{47}, "SSHH"},
        {{78}, "W"},
        {{110}, "HWW"},
        {{155}, "HSSS"},
        {{165}, "HSS"},
    };
    if (op->asyncOpType == 170) {
        for (uint32 i = 0; op->slots[0].handles != NULL && i < op->slots[1].count; i++) {
            Quib_ReleaseHandle(op->slots[0].handles[i]);
        }
        free(op->slots[0].handles);
        return;
    }
    for (const auto &row : kTable) {
        for (int32 code : row.codes) {
            if (code == 0 || code != op->asyncOpType) {
                continue;
            }
            for (int slot = 0; row.layout[slot] != '\0'; slot++) {
                CastrelAsyncOpSlot &value = op->slots[slot];
                if (row.layout[slot] == 'H') {
                    Quib_ReleaseHandle(value.handle);
                    continue;
                }
                if (row.layout[slot] == 'W') {
                    CastrelWipeCredential(&value.text);
                }
                free(value.text);
            }
            return;
        }
    }
}

void RecordFinish(CastrelAsyncOp *op)
{
    if (op->asyncOpType < 0 || op->asyncOpType >= CASTREL_ASYNCOP_CODE_COUNT || gManager == NULL) {
        return;
    }
    Statistics &stats = gStats[op->asyncOpType];
    if (gRecordTimes) {
        stats.totalMs += (int64)(Now() - op->startTimeUs) / 1000;
        if (stats.totalMs < 0) {
            stats.totalMs = 0;
        }
        if (gLogTimes) {
            Log("CastrelAsyncOp_FinishAsyncOp. Op %s (%d, cookie %llu) duration %lld ms.\n",
                OpName(op), op->asyncOpType, (unsigned long long)op->cookie,
                (long long)((Now() - op->startTimeUs) / 1000));
        }
    }
    stats.calls++;
    if (gFakeProgress && (op->flags & CASTREL_ASYNCOP_FAKE_PROGRESS)) {
        if (op->ticks > op->estimatedTicks) {
            QUIB_LOG(
                "CastrelAsyncOp_FinishAsyncOp. Op %s (%d cookie %llu) exceeded estimated "
                "estimate.\n",
                OpName(op), op->asyncOpType, (unsigned long long)op->cookie);
            QUIB_LOG("CastrelAsyncOp_FinishAsyncOp. Estimated %d, Actual %d.\n", op->estimatedTicks,
                     op->ticks);
        }
        stats.totalTicks += op->ticks;
        if (stats.totalTicks < 0) {
            stats.calls = 0;
            stats.totalTicks = 0;
        }
        stats.averageTicks = stats.calls > 0 ? (int32)(stats.totalTicks / (int64)stats.calls) : 0;
    }
}

void FakeProgressTick(void *clientData);

void ArmFakeProgressTimer()
{
    Poll_CB_RTime(FakeProgressTick, NULL, gIntervalMs * 1000, FALSE, NULL);
}

void FakeProgressTick(void *clientData)
{
    (void)clientData;
    Manager *m = gManager;
    if (m == NULL) {
        return;
    }
    std::vector<std::pair<QuibHandle, int32>> reports;
    {
        ManagerLock guard(m);
        for (CastrelAsyncOp *list : {m->activeHead, m->pendingHead}) {
            for (CastrelAsyncOp *op = list; op != NULL; op = op->next) {
                if (!(op->flags & CASTREL_ASYNCOP_FAKE_PROGRESS)) {
                    continue;
                }
                op->ticks++;
                int32 percent = (int32)((float)op->ticks * op->percentPerTick);
                if (percent > CASTREL_FAKE_PROGRESS_MAX_PERCENT) {
                    percent = CASTREL_FAKE_PROGRESS_MAX_PERCENT;
                }
                reports.emplace_back(op->jobHandle, percent);
            }
        }
        if (reports.empty()) {
            gTimerRunning = false;
            return;
        }
        ArmFakeProgressTimer();
    }
    // Reported outside the manager lock: a job's subscriber may start or finish operations.
    for (const auto &[job, percent] : reports) {
        QuibJob_ReportFakeProgress(job, 1, percent);
    }
}

void LongOpThreadProc(CastrelThread *thread)
{
    CastrelAsyncOp *op = (CastrelAsyncOp *)thread->clientData;
    CastrelThreadStartHook();
    {
        VMLock lock(LiveVM(op));
        op->executeProc(op);
    }
    CastrelThreadEndHook();
    CastrelThreads_FreeThreadRecord(thread);
}

void RunActive(CastrelAsyncOp *op)
{
    op->vm = LiveVM(op);
    VMLock lock(op->vm);
    if (op->executeProc == NULL) {
        QUIB_LOG("%s: Cancelling op for %s (cookie %llu).\n", kWorker, OpName(op),
                 (unsigned long long)op->cookie);
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_FAIL, op);
    } else if (op->longOp) {
        op->longOpThread = CastrelThreads_StartThread(LongOpThreadProc, op);
        if (op->longOpThread == NULL) {
            QUIB_LOG("%s: Unable to start long op thread for %s (cookie %llu).\n", kWorker,
                     OpName(op), (unsigned long long)op->cookie);
            CastrelAsyncOp_FinishAsyncOp(QUIB_E_FAIL, op);
        }
    } else {
        QUIB_LOG("%s: executing asyncOp %s (cookie %llu).\n", kWorker, OpName(op),
                 (unsigned long long)op->cookie);
        op->executeProc(op);
    }
}

void WorkerThreadProc(CastrelThread *thread)
{
    Manager *m = (Manager *)thread->clientData;
    CastrelThreadStartHook();
    while (!CastrelThreads_ShouldStop(thread)) {
        SyncRecMutex_Lock(&m->loopLock);
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 1000000);
        SyncRecMutex_Unlock(&m->loopLock);
    }
    CastrelThreadEndHook();
    SyncEvent_Signal(&m->workEvent);
}

void ReadConfiguration()
{
    gLogTimes = QuibConfig_GetBool(FALSE, "quib.logAsyncOpTimes");
    gRecordTimes = QuibConfig_GetBool(TRUE, "quib.recordAsyncOpTimes") || gLogTimes;
    gFakeProgress = QuibConfig_GetBool(TRUE, "quib.fakeProgressEvents");
    if (gFakeProgress) {
        gIntervalMs = QuibConfig_GetInt(1000, "quib.fakeProgressIntervalInMs");
        if (gIntervalMs <= 0) {
            gIntervalMs = 1000;
        }
    }
    memset(gStats, 0, sizeof gStats);
    static const struct {
        int32 code;
        int32 durationMs;
    } kFakeProgressCodes[] = {{14, 1000},  {15, 1000},   {16, 1000},  {24, 10000}, {29, 10000},
                              {30, 10000}, {39, 100000}, {40, 30000}, {102, 5000}};
    for (const auto &row : kFakeProgressCodes) {
        gStats[row.code].fakeProgress = 1;
        gStats[row.code].defaultDurationMs = row.durationMs;
    }
    QUIB_LOG("CastrelAsyncOp_StartWorkerThread. generateFakeProgressEvents = %d\n", gFakeProgress);
    QUIB_LOG("CastrelAsyncOp_StartWorkerThread. fakeProgressIntervalInMs = %d\n", gIntervalMs);
}

void DestroyManager(Manager *m)
{
    SyncEvent_Destroy(&m->workEvent);
    SyncEvent_Destroy(&m->opFinishedEvent);
    SyncRecMutex_Destroy(&m->lock);
    SyncRecMutex_Destroy(&m->loopLock);
    free(m->workers);
    free(m);
}

void DeliverQueuedEvents(CastrelAsyncOp *op)
{
    CastrelHandleState *record =
        CastrelSDKGetHandleState(op->auxHandle, CASTREL_HANDLE_TYPE_ANY, NULL);
    if (record != NULL) {
        CastrelEvents_DeliverQueuedEvents(record);
    }
    CastrelAsyncOp_FinishAsyncOp(QUIB_OK, op);
}

}  // namespace

CastrelAsyncOp *CastrelAsyncOp_AllocAsyncOp(int32 asyncOpType, CastrelAsyncOpExecuteProc execute,
                                            CastrelAsyncOpCompletionProc completion, void *opData,
                                            CastrelVM *vm, QuibHandle jobHandle)
{
    CastrelAsyncOp *op = (CastrelAsyncOp *)calloc(1, sizeof *op);
    if (op == NULL) {
        return NULL;
    }
    op->asyncOpType = asyncOpType;
    op->executeProc = execute;
    op->completionProc = completion;
    op->opData = opData;
    op->vm = vm;
    op->jobHandle = jobHandle;
    Quib_AddRefHandle(jobHandle);
    if (vm != NULL && vm->vmHandleState != NULL) {
        op->vmHandle = vm->vmHandleState->handleId;
        Quib_AddRefHandle(op->vmHandle);
    }
    if (Manager *m = gManager) {
        op->cookie = (uint64)(uint32)__atomic_fetch_add(&m->nextCookie, 1, __ATOMIC_ACQ_REL);
    }
    if (quibLogLevel > 2) {
        QUIB_LOG(
            "CastrelAsyncOp_AllocAsyncOp for %s (%d cookie %llu). jobHandle = %d, vmHandle = "
            "%d\n",
            OpName(op), asyncOpType, (unsigned long long)op->cookie, jobHandle, op->vmHandle);
    }
    return op;
}

void CastrelAsyncOp_StartAsyncOp(CastrelAsyncOp *op)
{
    Manager *m = gManager;
    if (m == NULL || op == NULL) {
        return;
    }
    QUIB_LOG("CastrelAsyncOp_StartAsyncOp for %s (%d cookie %llu)\n", OpName(op), op->asyncOpType,
             (unsigned long long)op->cookie);
    ManagerLock guard(m);
    if (op->asyncOpType >= 0 && op->asyncOpType < CASTREL_ASYNCOP_CODE_COUNT) {
        const Statistics &stats = gStats[op->asyncOpType];
        if (gRecordTimes) {
            op->startTimeUs = Now();
        }
        if (gFakeProgress && stats.fakeProgress) {
            op->flags |= CASTREL_ASYNCOP_FAKE_PROGRESS;
            op->estimatedTicks = stats.calls > 0 ? stats.averageTicks + 1
                                                 : stats.defaultDurationMs / gIntervalMs + 1;
            op->ticks = 0;
            op->percentPerTick = 95.0f / (float)op->estimatedTicks;
            if (op->percentPerTick < 0.01f) {
                op->percentPerTick = 0.01f;
            }
        }
    }
    op->next = NULL;
    if (m->pendingTail != NULL) {
        m->pendingTail->next = op;
    } else {
        m->pendingHead = op;
    }
    m->pendingTail = op;
    guard.Release();
    if (m->mode & CASTREL_MODE_DONT_CREATE_POLL_THREAD) {
        CastrelAsyncOp_WorkerPollCallback(m);
    } else {
        SyncEvent_Signal(&m->workEvent);
    }
}

void CastrelAsyncOp_WorkerPollCallback(void *clientData)
{
    (void)clientData;
    Manager *m = gManager;
    if (m == NULL) {
        CastrelReapHandles();
        return;
    }
    uint64 start = Now();
    for (;;) {
        CastrelReapHandles();
        CastrelAsyncOp *op;
        {
            ManagerLock guard(m);
            op = m->pendingHead;
            if (op == NULL) {
                SyncEvent_TryWait(&m->workEvent);
            } else {
                m->pendingHead = op->next;
                if (m->pendingHead == NULL) {
                    m->pendingTail = NULL;
                }
                op->next = m->activeHead;
                m->activeHead = op;
                op->flags |= CASTREL_ASYNCOP_ACTIVE;
                if (!gTimerRunning) {
                    gTimerRunning = true;
                    ArmFakeProgressTimer();
                }
            }
        }
        if (op == NULL) {
            CastrelReapHandles();
            return;
        }
        RunActive(op);
        uint32 remaining = CastrelAsyncOp_PendingCount();
        if (remaining > 0 && Now() - start > CASTREL_ASYNCOP_YIELD_US) {
            QUIB_LOG("%s: Yielding poll worker callback, %d ops remaining.\n", kWorker,
                     (int)remaining);
            SyncEvent_Signal(&m->workEvent);
            CastrelReapHandles();
            return;
        }
    }
}

void CastrelAsyncOp_FinishAsyncOp(QuibError error, CastrelAsyncOp *op)
{
    if (op == NULL) {
        return;
    }
    QUIB_LOG("CastrelAsyncOp_FinishAsyncOp for %s (%d cookie %llu). Err = %d (%s)\n", OpName(op),
             op->asyncOpType, (unsigned long long)op->cookie, (int)(error & 0xFFFF),
             Quib_GetErrorName(error));
    if (Manager *m = gManager) {
        ManagerLock guard(m);
        UnlinkLocked(m, op);
        RecordFinish(op);
    }
    // The completion reads op->vm: NULL when the VM went while the operation was pending.
    CastrelVM *vm = op->vm = LiveVM(op);
    {
        VMLock lock(IsPowerOffOrSuspend(op) ? NULL : vm);
        if (vm != NULL && (op->flags & CASTREL_ASYNCOP_REMOVE_TEMP_MOUNT)) {
            QUIB_LOG("CastrelAsyncOp_FinishAsyncOp unmounts DUDO\n");
            QuibVMRemoveTemporaryDUDOMount(vm);
        }
        if (op->completionProc != NULL) {
            op->completionProc(error, op, op->jobHandle);
        }
        if (vm != NULL && (op->flags & CASTREL_ASYNCOP_RUN_DELAYED)) {
            // The next waiting exclusive op takes the busy bit over.
            if (op->runDelayedMask == CASTREL_DELAY_EXCLUSIVE_OP &&
                !HasDelayedOp(vm->delayedOps, CASTREL_DELAY_EXCLUSIVE_OP)) {
                vm->mountFlags &= ~CASTREL_VM_MOUNT_EXCLUSIVE_OP;
            }
            QuibAsyncOp_RunDelayedOps(vm->delayedOps, op->runDelayedMask, op->runAllDelayed);
        }
        if (vm != NULL && (op->flags & CASTREL_ASYNCOP_NOTIFY_GUI)) {
            QUIB_LOG("CastrelAsyncOp_FinishAsyncOp alerts the UI\n");
            QuibVMNotifyGUIOfConfigChanges(vm);
        }
    }
    CastrelAsyncOp_DeleteAsyncOp(op);
}

void CastrelAsyncOp_DeleteAsyncOp(CastrelAsyncOp *op)
{
    if (op == NULL) {
        return;
    }
    if (quibLogLevel > 2) {
        QUIB_LOG("%s for %s (%d cookie %llu). jobHandle = %d, vmHandle = %d\n",
                 "CastrelAsyncOp_DeleteAsyncOp", OpName(op), op->asyncOpType,
                 (unsigned long long)op->cookie, op->jobHandle, op->vmHandle);
    }
    if (op->dudoContext != NULL) {
        if (op->commandPath != NULL) {
            Dudo_SetCurrentPath(op->dudoContext, op->commandPath);
            Dudo_UnregisterCallback(op->dudoContext, "status", op);
            if (op->removeByUnset == 1) {
                Dudo_Unset(op->dudoContext, ".");
            } else {
                Dudo_LocalArrayUnset(op->dudoContext, ".", 1);
            }
        }
        Dudo_FreeCtx(op->dudoContext);
    }
    Quib_ReleaseHandle(op->propertyListHandle);
    Quib_ReleaseHandle(op->jobHandle);
    Quib_ReleaseHandle(op->vmHandle);
    Quib_ReleaseHandle(op->auxHandle);
    free(op->resultMessage);
    free(op->commandPath);
    free(op->ruxMessage);
    ReleaseOpSpecific(op);
    free(op);
}

void CastrelAsyncOp_GenericCompletion(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    QUIB_LOG(
        "CastrelAsyncOp_GenericCompletion. asyncOpType = %s (%d), jobHandle = %d, err = %lld\n",
        OpName(op), op->asyncOpType, jobHandle, (long long)error);
    if (jobHandle != 0) {
        QuibJob_FinishWithError(jobHandle, op->vmHandle, error);
    }
}

void CastrelAsyncOp_FinishOpOrJob(QuibError error, CastrelAsyncOp *op, QuibHandle job,
                                  QuibHandle vmHandle)
{
    if (error != QUIB_OK && op != NULL) {
        CastrelAsyncOp_FinishAsyncOp(error, op);
    } else if (error != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, error);
    }
}

void QuibAsyncOp_DelayOp(CastrelAsyncOp **list, CastrelAsyncOp *op, uint32 mask)
{
    QUIB_LOG("QuibAsyncOp_DelayOp. Delay an op opCode %d\n", op->asyncOpType);
    op->delayMask = mask;
    op->next = NULL;
    if (list[1] != NULL) {
        list[1]->next = op;
    } else {
        list[0] = op;
    }
    list[1] = op;
}

void QuibAsyncOp_RunDelayedOps(CastrelAsyncOp **list, uint32 mask, Bool runAll)
{
    // The ops to run leave the list before any of them starts: one that finishes at once may
    // run this list again, and must find the others still on it.
    CastrelAsyncOp *op = list[0];
    CastrelAsyncOp *toRun[2] = {NULL, NULL};
    list[0] = list[1] = NULL;
    bool takenOne = false;
    while (op != NULL) {
        CastrelAsyncOp *next = op->next;
        bool matches = mask == CASTREL_DELAY_ALL || (mask & op->delayMask) != 0;
        if (!matches || (takenOne && !runAll)) {
            QuibAsyncOp_DelayOp(list, op, op->delayMask);
        } else {
            takenOne = true;
            QuibAsyncOp_DelayOp(toRun, op, op->delayMask);
        }
        op = next;
    }
    for (op = toRun[0]; op != NULL;) {
        CastrelAsyncOp *next = op->next;
        op->next = NULL;
        op->delayMask = 0;
        if (op->asyncOpType == QUIB_COMMAND_OPEN_VM) {
            QUIB_LOG("QuibAsyncOp_RunDelayedOps. Open a VM (%s)\n", op->slots[0].text);
            QuibVM_OpenImpl(op);
            CastrelAsyncOp_DeleteAsyncOp(op);
        } else if (op->asyncOpType == QUIB_COMMAND_OPEN_TEAM) {
            QUIB_LOG("QuibAsyncOp_RunDelayedOps. Open a VMTeam (%s)\n", op->commandPath);
            QuibTeam_OpenImpl(op);
            CastrelAsyncOp_DeleteAsyncOp(op);
        } else {
            QUIB_LOG("QuibAsyncOp_RunDelayedOps. Start a delayed op opCode %d\n", op->asyncOpType);
            CastrelAsyncOp_StartAsyncOp(op);
        }
        op = next;
    }
}

CastrelAsyncOp *CastrelAsyncOp_FindActiveOpForVM(const CastrelVM *vm, int32 asyncOpType,
                                                 const char *name)
{
    Manager *m = gManager;
    if (vm == NULL || m == NULL) {
        return NULL;
    }
    ManagerLock guard(m);
    for (CastrelAsyncOp *op = m->activeHead; op != NULL; op = op->next) {
        if (IsOpOf(op, vm) && (asyncOpType == -1 || op->asyncOpType == asyncOpType) &&
            (name == NULL || (op->commandPath != NULL && strcasecmp(op->commandPath, name) == 0))) {
            return op;
        }
    }
    return NULL;
}

namespace {

// An active operation with cookie, of vm unless anyVM.
CastrelAsyncOp *FindActiveByCookie(const CastrelVM *vm, bool anyVM, uint64 cookie)
{
    Manager *m = gManager;
    if (m == NULL) {
        return NULL;
    }
    ManagerLock guard(m);
    for (CastrelAsyncOp *op = m->activeHead; op != NULL; op = op->next) {
        if (op->cookie == cookie && (anyVM || IsOpOf(op, vm))) {
            return op;
        }
    }
    return NULL;
}

}  // namespace

CastrelAsyncOp *CastrelAsyncOp_FindOpByCookie(const CastrelVM *vm, uint64 cookie)
{
    return FindActiveByCookie(vm, false, cookie);
}

CastrelAsyncOp *CastrelAsyncOp_FindOpByOwnCookie(uint64 cookie)
{
    return FindActiveByCookie(NULL, true, cookie);
}

void CastrelAsyncOp_SendDone(void *buffer, int length, AsyncSocket *socket, void *clientData)
{
    (void)length;
    (void)socket;
    (void)clientData;  // the cookie's low word: nothing more is done with the operation
    free(buffer);
}

int CastrelAsyncOp_SendRequest(AsyncSocket *socket, const CastrelAsyncOp *op, uint32 length)
{
    void *copy = Util_SafeMalloc(length);
    memcpy(copy, op->ruxMessage, length);
    int sent = AsyncSocket_Send(socket, copy, (int)length, CastrelAsyncOp_SendDone,
                                (void *)(uintptr_t)(uint32)op->cookie);
    if (sent != 0) {
        free(copy);
    }
    return sent;
}

void CastrelAsyncOp_OnVMDisconnected(CastrelVM *vm)
{
    bool active = true;
    for (CastrelAsyncOp *op : TakeOps([&](CastrelAsyncOp *it) {
             return IsOpOf(it, vm) && !(it->flags & CASTREL_ASYNCOP_DUDO_DONE_EARLY) &&
                    !IsPowerOffOrSuspend(it);
         })) {
        active = (op->flags & CASTREL_ASYNCOP_ACTIVE) != 0;
        QUIB_LOG_ERROR(QUIB_E_VM_NOT_RUNNING,
                       active ? "Cancelled active op %s (cookie %llu)\n"
                              : "Cancelled pending op %s (cookie %llu)\n",
                       OpName(op), (unsigned long long)op->cookie);
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_VM_NOT_RUNNING, op);
    }
}

void CastrelAsyncOp_FinishAsyncOpsWaitingOnPowerOn(CastrelVM *vm, QuibError error)
{
    for (CastrelAsyncOp *op : TakeOps(
             [&](CastrelAsyncOp *it) {
                 return IsOpOf(it, vm) && (it->flags & CASTREL_ASYNCOP_WAITING_ON_POWER_ON);
             },
             true)) {
        QUIB_LOG(
            "CastrelAsyncOp_FinishAsyncOpsWaitingOnPowerOn. Finishing active op for %s "
            "(cookie %llu)\n",
            OpName(op), (unsigned long long)op->cookie);
        CastrelAsyncOp_FinishAsyncOp(error, op);
    }
}

void CastrelAsyncOp_AbortAllAsyncOpsForVM(CastrelVM *vm, QuibError error, uint32 discard)
{
    for (CastrelAsyncOp *op : TakeOps([&](CastrelAsyncOp *it) {
             return IsOpOf(it, vm) && !(it->flags & CASTREL_ASYNCOP_DUDO_DONE_EARLY);
         })) {
        QUIB_LOG(
            "CastrelAsyncOp_AbortAllAsyncOpsForVM. Cancelling active op for %s (cookie "
            "%llu)\n",
            OpName(op), (unsigned long long)op->cookie);
        bool dying =
            vm != NULL && vm->vmHandleState != NULL &&
            CastrelHandleHasFlags(vm->vmHandleState, CASTREL_HANDLE_FLAG_DESTROY_SCHEDULED);
        if ((discard & 1) || dying) {
            if (!dying) {
                Quib_ReleaseHandle(op->vmHandle);
            }
            op->vmHandle = 0;
            CastrelAsyncOp_DeleteAsyncOp(op);
        } else {
            CastrelAsyncOp_FinishAsyncOp(error, op);
        }
    }
}

void CastrelAsyncOp_AbortAllAsyncOpsForSocket(AsyncSocket *socket, QuibError error)
{
    for (CastrelAsyncOp *op : TakeOps([&](CastrelAsyncOp *it) {
             return it->vm != NULL && it->vm->ruxConnection != NULL &&
                    it->vm->ruxConnection->automationAsyncSocket == socket &&
                    !(it->flags & CASTREL_ASYNCOP_DUDO_DONE_EARLY);
         })) {
        if (op->ruxMessage != NULL) {
            // The socket may still be sending it: only its own send callback could free it.
            QUIB_LOG("CastrelAsyncOp_AbortAllAsyncOpsForSocket. Leaking ruxMessage\n");
            op->ruxMessage = NULL;
        }
        CastrelAsyncOp_FinishAsyncOp(IsPowerOffOrSuspend(op) ? QUIB_OK : error, op);
    }
}

void CastrelAsyncOp_AbortAllCommandsOnHost(QuibHandle hostHandle, QuibError error)
{
    void *host = NULL;
    if (CastrelSDKGetHandleState(hostHandle, CASTREL_HANDLE_TYPE_HOST, &host) == NULL) {
        return;
    }
    for (CastrelAsyncOp *op : TakeOps([&](CastrelAsyncOp *it) { return it->opData == host; })) {
        QUIB_LOG("CastrelAsyncOpAbortCommandsOnHost. Cancelling op for %s (cookie %llu)\n",
                 OpName(op), (unsigned long long)op->cookie);
        if (op->executeProc == CastrelAsyncOp_SendMsgToRUX) {
            CastrelAsyncOp_FinishAsyncOp(error, op);
        } else {
            op->flags |= CASTREL_ASYNCOP_DETACHED;  // finishes by itself, off the lists
        }
    }
}

void CastrelAsyncOp_FinishAsyncOpsForUserMessage(CastrelVM *vm, uint64 messageId)
{
    for (CastrelAsyncOp *op : TakeOps(
             [&](CastrelAsyncOp *it) {
                 uint64 id;
                 memcpy(&id, it->opSpecific, sizeof id);
                 return IsOpOf(it, vm) &&
                        it->asyncOpType == QUIB_COMMAND_ANSWER_USER_MESSAGE && id == messageId;
             },
             true)) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_OK, op);
    }
}

void CastrelAsyncOp_WaitForHostOps(const void *host)
{
    Manager *m = gManager;
    if (m == NULL) {
        return;
    }
    SyncRecMutex_Lock(&m->lock);
    for (;;) {
        CastrelAsyncOp *found = NULL;
        for (CastrelAsyncOp *list : {m->pendingHead, m->activeHead}) {
            for (CastrelAsyncOp *op = list; op != NULL && found == NULL; op = op->next) {
                if (op->opData == host) {
                    found = op;
                }
            }
        }
        if (found == NULL) {
            break;
        }
        if (found->asyncOpType == QUIB_COMMAND_GET_TOOLS_STATE ||
            found->asyncOpType == QUIB_COMMAND_WAIT_FOR_TOOLS) {
            UnlinkLocked(m, found);
            SyncRecMutex_Unlock(&m->lock);
            CastrelAsyncOp_FinishAsyncOp(QUIB_E_CANCELLED, found);
            SyncRecMutex_Lock(&m->lock);
            continue;
        }
        m->waiters++;
        SyncRecMutex_Unlock(&m->lock);
        SyncEvent_Wait(&m->opFinishedEvent);
        SyncRecMutex_Lock(&m->lock);
        m->waiters--;
    }
    SyncRecMutex_Unlock(&m->lock);
}

void CastrelAsyncOp_FlushAsyncOps(Bool cancelToolsWaits)
{
    QUIB_LOG("CastrelAsyncOp_FlushAsyncOps\n");
    Manager *m = gManager;
    if (m == NULL) {
        return;
    }
    if (m->mode & CASTREL_MODE_DONT_CREATE_POLL_THREAD) {
        if (CastrelAsyncOp_ActiveCount() > 0) {
            QUIB_LOG("CastrelAsyncOp_FlushAsyncOps: Ignoring active commands\n");
        }
        return;
    }
    SyncRecMutex_Lock(&m->lock);
    while (m->pendingHead != NULL || m->activeHead != NULL) {
        CastrelAsyncOp *head = m->activeHead;
        if (cancelToolsWaits && head != NULL &&
            (head->asyncOpType == QUIB_COMMAND_GET_TOOLS_STATE ||
             head->asyncOpType == QUIB_COMMAND_WAIT_FOR_TOOLS)) {
            QUIB_LOG("CastrelAsyncOp_FlushAsyncOps. Cancelling op for %s (cookie %llu)\n",
                     OpName(head), (unsigned long long)head->cookie);
            UnlinkLocked(m, head);
            SyncRecMutex_Unlock(&m->lock);
            CastrelAsyncOp_FinishAsyncOp(QUIB_E_CANCELLED, head);
            SyncRecMutex_Lock(&m->lock);
            continue;
        }
        m->waiters++;
        SyncRecMutex_Unlock(&m->lock);
        SyncEvent_Wait(&m->opFinishedEvent);
        SyncRecMutex_Lock(&m->lock);
        m->waiters--;
    }
    SyncRecMutex_Unlock(&m->lock);
}

QuibError CastrelAsyncOp_StartWorkerThread(uint32 mode, int32 threadCount)
{
    if (!gWorkerLockReady) {
        if (!SyncRecMutex_Init(&gWorkerLock, NULL)) {
            return QUIB_E_OUT_OF_MEMORY;
        }
        gWorkerLockReady = true;
    }
    SyncRecMutex_Lock(&gWorkerLock);
    gStarted = true;
    gAccepting = true;
    SyncRecMutex_Unlock(&gWorkerLock);
    __atomic_store_n(&gPumping, 0, __ATOMIC_RELEASE);
    if (gManager != NULL) {
        return QUIB_OK;
    }
    Manager *m = (Manager *)calloc(1, sizeof *m);
    if (m == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    bool locks = SyncRecMutex_Init(&m->lock, NULL);
    bool loopLock = locks && SyncRecMutex_Init(&m->loopLock, NULL);
    if (!loopLock || !SyncEvent_Init(&m->workEvent) || !SyncEvent_Init(&m->opFinishedEvent)) {
        SyncEvent_Destroy(&m->workEvent);
        if (loopLock) {
            SyncRecMutex_Destroy(&m->loopLock);
        }
        if (locks) {
            SyncRecMutex_Destroy(&m->lock);
        }
        free(m);
        return QUIB_E_OUT_OF_MEMORY;
    }
    m->mode = mode;
    gTimerRunning = false;
    ReadConfiguration();
    bool inLine = (mode & CASTREL_MODE_DONT_CREATE_POLL_THREAD) != 0;
    bool eventPump = (mode & CASTREL_MODE_USE_EVENT_PUMP) != 0;
    int32 count = (inLine || eventPump) ? 0 : 1;
    if (threadCount > 0) {
        count = threadCount;
    }
    __atomic_store_n(&gManager, m, __ATOMIC_RELEASE);
    if (inLine) {
        return QUIB_OK;
    }
    if (Poll_Callback(MainAndPause(), kWorkerPollFlags, CastrelAsyncOp_WorkerPollCallback, m,
                      POLL_DEVICE, SyncEvent_GetHandle(&m->workEvent),
                      NULL) != OMBRIX_STATUS_SUCCESS) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    if (eventPump) {
        return QUIB_OK;
    }
    m->workers = (CastrelThread **)calloc(count, sizeof *m->workers);
    if (m->workers == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    for (int32 i = 0; i < count; i++) {
        m->workers[i] = CastrelThreads_StartThread(WorkerThreadProc, m);
        if (m->workers[i] == NULL) {
            return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, "Failed to start worker thread %d.",
                                  (int)(i + 1));
        }
        m->workerCount = i + 1;
    }
    return QUIB_OK;
}

void CastrelAsyncOp_ShutdownWorkerThread(void)
{
    Manager *m = gManager;
    if (!gStarted || m == NULL) {
        return;
    }
    SyncRecMutex_Lock(&gWorkerLock);
    gAccepting = false;
    SyncRecMutex_Unlock(&gWorkerLock);
    while (__atomic_load_n(&gPumping, __ATOMIC_ACQUIRE) != 0) {
        usleep(1);
    }
    for (int32 i = 0; i < m->workerCount; i++) {
        SyncEvent_Signal(&m->workEvent);  // ends the thread's wait in the loop
        CastrelThreads_StopThread(m->workers[i]);
    }
    if (!(m->mode & CASTREL_MODE_DONT_CREATE_POLL_THREAD)) {
        Poll_CallbackRemove(MainAndPause(), kWorkerPollFlags, CastrelAsyncOp_WorkerPollCallback, m,
                            POLL_DEVICE);
    }
    for (const char *text : {"CastrelAsyncOp_ShutdownWorkerThread. Cancelling pending op for %s "
                             "(cookie %llu)\n",
                             "CastrelAsyncOp_ShutdownWorkerThread. Cancelling active op for %s "
                             "(cookie %llu)\n"}) {
        bool pending = strstr(text, "pending") != NULL;
        for (;;) {
            CastrelAsyncOp *op;
            {
                ManagerLock guard(m);
                op = pending ? m->pendingHead : m->activeHead;
                if (op != NULL) {
                    UnlinkLocked(m, op);
                }
            }
            if (op == NULL) {
                break;
            }
            QUIB_LOG(text, OpName(op), (unsigned long long)op->cookie);
            QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
            CastrelAsyncOp_FinishAsyncOp(QUIB_E_FAIL, op);
        }
    }
    if (gTimerRunning) {
        Poll_CB_RTimeRemove(FakeProgressTick, NULL, FALSE);
        gTimerRunning = false;
    }
    __atomic_store_n(&gManager, (Manager *)NULL, __ATOMIC_RELEASE);
    DestroyManager(m);
}

void CastrelAsyncOp_WakeWorker(void)
{
    Manager *m = gManager;
    if (m == NULL || (m->mode & CASTREL_MODE_DONT_CREATE_POLL_THREAD)) {
        CastrelAsyncOp_WorkerPollCallback(m);
    } else {
        SyncEvent_Signal(&m->workEvent);
    }
}

void CastrelAsyncOpReportTimes(const char *path)
{
    FileIODescriptor file;
    FileIO_Invalidate(&file);
    if (FileIO_Open(&file, path, FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_CREATE) != FILEIO_SUCCESS) {
        return;
    }
    char buffer[2048];
    auto write = [&](const char *text) {
        size_t written = 0;
        FileIO_Write(&file, text, strlen(text), &written);
    };
    write(
        "\n==================================================================\nQuib Async "
        "Op Times\n\nThe averageTime is always 0 unless time recording is "
        "enabled.\n==================================================================\n\n\n\n");
    if (Manager *m = gManager) {
        ManagerLock guard(m);
        for (int32 code = 0; code < 175; code++) {
            const Statistics &stats = gStats[code];
            Str_Sprintf(buffer, sizeof buffer, "\n%s: %llu calls, average time %llu ms",
                        QuibMsg_GetOpName(code), (unsigned long long)stats.calls,
                        (unsigned long long)(stats.calls > 0 ? stats.totalMs / stats.calls : 0));
            write(buffer);
        }
    }
    write("\n\n\n\n\n");
    FileIO_Close(&file);
}

Bool CastrelAsyncOp_IsWorkerThread(void)
{
    Manager *m = gManager;
    if (m == NULL) {
        return FALSE;
    }
    for (int32 i = 0; i < m->workerCount; i++) {
        if (CastrelThreads_IsCurrentThread(m->workers[i])) {
            return TRUE;
        }
    }
    return FALSE;
}

void CastrelAsyncOpPumpOnce(void *ignored)
{
    (void)ignored;
    Manager *m = gManager;
    bool mine = false;
    if (gWorkerLockReady) {
        SyncRecMutex_Lock(&gWorkerLock);
        int32 expected = 0;
        mine = gStarted && gAccepting &&
               __atomic_compare_exchange_n(&gPumping, &expected, 1, false, __ATOMIC_ACQ_REL,
                                           __ATOMIC_ACQUIRE);
        SyncRecMutex_Unlock(&gWorkerLock);
    }
    if (mine && m != NULL && (m->mode & CASTREL_MODE_USE_EVENT_PUMP) && m->workerCount == 0) {
        SyncRecMutex_Lock(&m->loopLock);
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        SyncRecMutex_Unlock(&m->loopLock);
    } else {
        usleep(1);
    }
    if (mine) {
        __atomic_store_n(&gPumping, 0, __ATOMIC_RELEASE);
    }
}

Bool CastrelAsyncOp_IsInlineMode(void)
{
    Manager *m = gManager;
    return m == NULL || (m->mode & CASTREL_MODE_DONT_CREATE_POLL_THREAD) != 0;
}

Bool CastrelAsyncOp_RunsOnCallersLoop(void)
{
    Manager *m = gManager;
    return m != NULL && (m->mode & CASTREL_MODE_DONT_CREATE_POLL_THREAD) != 0;
}

QuibError CastrelAsyncOp_QueueEventDelivery(CastrelHandleState *record, int32 eventType,
                                            QuibHandle moreInfoHandle)
{
    CASTREL_ASSERT_LOCKED(record);
    if (CastrelAsyncOp_IsInlineMode()) {
        // On this thread, once it holds no record's lock: a subscriber takes other records'
        // locks, which would invert the order the reporter took them in.
        return CastrelEvents_DeliverWhenUnlocked(record, eventType, moreInfoHandle);
    }
    QuibError err = CastrelEvents_QueueEvent(record, eventType, moreInfoHandle);
    if (err != QUIB_OK) {
        return err;
    }
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_DELIVER_EVENTS,
                                                     DeliverQueuedEvents, NULL, NULL, NULL, 0);
    if (op == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    op->auxHandle = record->handleId;
    Quib_AddRefHandle(op->auxHandle);
    CastrelAsyncOp_StartAsyncOp(op);
    return QUIB_OK;
}

void CastrelAsyncOp_SetClock(CastrelAsyncOpClock clock)
{
    __atomic_store_n(&gClock, clock, __ATOMIC_RELEASE);
}

uint32 CastrelAsyncOp_PendingCount(void)
{
    Manager *m = gManager;
    if (m == NULL) {
        return 0;
    }
    ManagerLock guard(m);
    uint32 count = 0;
    for (CastrelAsyncOp *op = m->pendingHead; op != NULL; op = op->next) {
        count++;
    }
    return count;
}

uint32 CastrelAsyncOp_ActiveCount(void)
{
    Manager *m = gManager;
    if (m == NULL) {
        return 0;
    }
    ManagerLock guard(m);
    uint32 count = 0;
    for (CastrelAsyncOp *op = m->activeHead; op != NULL; op = op->next) {
        count++;
    }
    return count;
}

uint64 CastrelAsyncOp_GetCallCount(int32 asyncOpType)
{
    return asyncOpType >= 0 && asyncOpType < CASTREL_ASYNCOP_CODE_COUNT ? gStats[asyncOpType].calls
                                                                        : 0;
}

int32 CastrelAsyncOp_GetFakeProgressIntervalMs(void)
{
    return gIntervalMs;
}
