// The asynchronous-operation engine: the record of one operation, the process-wide manager
// that queues and runs operations, the reader of messages from VM processes, and the cancel,
// abort and wait operations used when a VM, a socket or a host goes away.
//
// Modes (the host options of the global initialisation): in-line (0x1, no worker: an
// operation runs on the thread that starts it), event-pump (0x8: the caller's loop runs the
// worker poll) and thread mode (worker threads take turns running the Poll loop).
//
// Lock order: a VM's handle lock may be held while the manager lock is taken, never the
// reverse. Cancel and abort take operations off the lists under the manager lock and finish
// them after releasing it; the worker never holds the manager lock while a procedure runs.
#pragma once

#include "castrelHandles.h"
#include "castrelMsg.h"
#include "castrelSyncEvent.h"
#include "castrelThreads.h"
#include "vm_basic_types.h"

struct AsyncSocket;
struct CastrelAsyncOp;
struct CastrelVM;

typedef void (*CastrelAsyncOpExecuteProc)(CastrelAsyncOp *op);
typedef void (*CastrelAsyncOpCompletionProc)(QuibError error, CastrelAsyncOp *op,
                                             QuibHandle jobHandle);

// Operation flags.
#define CASTREL_ASYNCOP_ACTIVE 0x1
#define CASTREL_ASYNCOP_DUDO_DONE_EARLY 0x2
#define CASTREL_ASYNCOP_WAITING_ON_POWER_ON 0x4
#define CASTREL_ASYNCOP_DETACHED 0x10
#define CASTREL_ASYNCOP_REMOVE_TEMP_MOUNT 0x20
#define CASTREL_ASYNCOP_RUN_DELAYED 0x40
#define CASTREL_ASYNCOP_NOTIFY_GUI 0x80
#define CASTREL_ASYNCOP_FAKE_PROGRESS 0x100
#define CASTREL_ASYNCOP_VM_SEEN_STOPPED 0x200

// Delay masks.
#define CASTREL_DELAY_OPEN_IN_PROGRESS 0x1
#define CASTREL_DELAY_CONNECTING 0x2
#define CASTREL_DELAY_OLDER_HANDLE_GOING 0x4
#define CASTREL_DELAY_EXCLUSIVE_OP 0x8
#define CASTREL_DELAY_ALL 0xFFFF

// Host options the engine reads.
#define CASTREL_MODE_DONT_CREATE_POLL_THREAD 0x1
#define CASTREL_MODE_USE_EVENT_PUMP 0x8

#define CASTREL_ASYNCOP_CODE_COUNT 176
#define CASTREL_ASYNCOP_OPSPECIFIC_SIZE 32
// A worker pass yields to other loop work after this long while operations are pending.
#define CASTREL_ASYNCOP_YIELD_US 3000000
#define CASTREL_FAKE_PROGRESS_MAX_PERCENT 95

// Operation codes the engine itself tells apart.
enum {
    QUIB_COMMAND_POWER_OFF = 1,
    QUIB_COMMAND_SUSPEND = 3,
    QUIB_COMMAND_DELIVER_EVENTS = 21,
    QUIB_COMMAND_WAIT_FOR_TOOLS = 38,
    QUIB_COMMAND_OPEN_VM = 47,
    QUIB_COMMAND_GET_TOOLS_STATE = 62,
    QUIB_COMMAND_REGISTER_VM = 80,
    QUIB_COMMAND_UNREGISTER_VM = 81,
    QUIB_COMMAND_OPEN_TEAM = 97,
    QUIB_COMMAND_ANSWER_USER_MESSAGE = 126,
    QUIB_COMMAND_LOGOUT_HOST = 157,
};

// Power option of opSpecific bytes 0-3 of power operations: the reply finishes the operation.
#define QUIB_POWEROP_DONT_WAIT_FOR_SCRIPTS 0x8

// The owned data of opSpecific lies in 8-byte slots, in the order the release table names
// them (for example code 17: slot 0 a string, slots 1-3 handles; code 170: slot 0 the
// array of handles, slot 1 its count).
union CastrelAsyncOpSlot {
    char *text;
    void *buffer;
    QuibHandle handle;
    QuibHandle *handles;
    uint32 count;
    uint64 word;
};

struct CastrelAsyncOp {
    int32 asyncOpType;
    CastrelAsyncOpExecuteProc executeProc;  // NULL: cancelled when its turn comes
    CastrelAsyncOpCompletionProc completionProc;
    uint32 flags;
    DudoCtxH dudoContext;
    char *commandPath;
    QuibHandle vmHandle;
    CastrelVM *vm;
    void *opData;
    QuibHandle propertyListHandle;
    QuibHandle jobHandle;
    QuibHandle auxHandle;
    char *ruxMessage;
    uint64 cookie;
    char *resultMessage;
    uint8 removeByUnset;
    uint32 delayMask;
    uint32 runDelayedMask;
    uint8 runAllDelayed;
    uint8 longOp;
    CastrelThread *longOpThread;
    int32 estimatedTicks;
    int32 ticks;
    float percentPerTick;
    uint64 startTimeUs;
    union {
        uint8 opSpecific[CASTREL_ASYNCOP_OPSPECIFIC_SIZE];
        CastrelAsyncOpSlot slots[CASTREL_ASYNCOP_OPSPECIFIC_SIZE / 8];
    };
    CastrelAsyncOp *next;
};
static_assert(sizeof(CastrelAsyncOpSlot) == 8, "opSpecific slots are 8 bytes");

// A delay list: head and tail.
typedef CastrelAsyncOp *CastrelAsyncOpList[2];

// Lifecycle.
CastrelAsyncOp *CastrelAsyncOp_AllocAsyncOp(int32 asyncOpType, CastrelAsyncOpExecuteProc execute,
                                            CastrelAsyncOpCompletionProc completion, void *opData,
                                            CastrelVM *vm, QuibHandle jobHandle);
void CastrelAsyncOp_StartAsyncOp(CastrelAsyncOp *op);
void CastrelAsyncOp_FinishAsyncOp(QuibError error, CastrelAsyncOp *op);
void CastrelAsyncOp_DeleteAsyncOp(CastrelAsyncOp *op);
void CastrelAsyncOp_GenericCompletion(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
// The end of a call's start that failed with error: the op is finished when it was made,
// otherwise the job (for vmHandle). Nothing for QUIB_OK.
void CastrelAsyncOp_FinishOpOrJob(QuibError error, CastrelAsyncOp *op, QuibHandle job,
                                  QuibHandle vmHandle);
void QuibAsyncOp_DelayOp(CastrelAsyncOp **list, CastrelAsyncOp *op, uint32 mask);
void QuibAsyncOp_RunDelayedOps(CastrelAsyncOp **list, uint32 mask, Bool runAll);

// Lookups, under the manager lock.
CastrelAsyncOp *CastrelAsyncOp_FindActiveOpForVM(const CastrelVM *vm, int32 asyncOpType,
                                                 const char *name);
// Only operations of vm count (NULL: operations without a VM): a VM process never reaches
// another VM's operations with a cookie.
CastrelAsyncOp *CastrelAsyncOp_FindOpByCookie(const CastrelVM *vm, uint64 cookie);
// Any VM's operation: for a cookie this library handed to its own callbacks, never for one
// read from a VM process.
CastrelAsyncOp *CastrelAsyncOp_FindOpByOwnCookie(uint64 cookie);
void CastrelAsyncOp_SendDone(void *buffer, int length, AsyncSocket *socket, void *clientData);
// Queues a copy of the operation's request on socket (AsyncSocket_Send's result): the socket
// may still hold it after the operation ends.
int CastrelAsyncOp_SendRequest(AsyncSocket *socket, const CastrelAsyncOp *op, uint32 length);

// Messages from VM processes: the receive procedure of every VM automation socket; the
// client data is the VM's handle id.
void CastrelReceiveReply(void *buffer, int length, AsyncSocket *socket, void *clientData);
// Progress of the VM's current message (an event) to the operation's job.
void CastrelAsyncOpReportProgress(CastrelAsyncOp *op);

// The DUDO status of command-type operations: the callback procedures of an operation's own
// context, registered on the command's "status" with the operation as client data.
// TRUE, with the command's error, when a changed "status" ended the command.
Bool CastrelAsyncOpDUDOCheckStatus(CastrelAsyncOp *op, DudoUpdateInfo *changes,
                                   QuibError *outError);
void CastrelAsyncOp_PerAsyncOpDUDOCallback(void *cbCtx, void *fn, DudoUpdateInfo *updates);
// A successful upgrade job finishes its operation when the upgrade message came first or no
// message is watched (DISABLE_MSG_AUTOANSWER); otherwise it marks the job done and waits.
void CastrelAsyncOp_PerAsyncOpDUDOCallbackForUpgradeVirtualHW(void *cbCtx, void *fn,
                                                              DudoUpdateInfo *updates);

// Cancelling and aborting.
void CastrelAsyncOp_OnVMDisconnected(CastrelVM *vm);
void CastrelAsyncOp_FinishAsyncOpsWaitingOnPowerOn(CastrelVM *vm, QuibError error);
void CastrelAsyncOp_AbortAllAsyncOpsForVM(CastrelVM *vm, QuibError error, uint32 discard);
void CastrelAsyncOp_AbortAllAsyncOpsForSocket(AsyncSocket *socket, QuibError error);
void CastrelAsyncOp_AbortAllCommandsOnHost(QuibHandle hostHandle, QuibError error);
void CastrelAsyncOp_FinishAsyncOpsForUserMessage(CastrelVM *vm, uint64 messageId);

// Waiting.
void CastrelAsyncOp_WaitForHostOps(const void *host);
void CastrelAsyncOp_FlushAsyncOps(Bool cancelToolsWaits);

// Worker.
QuibError CastrelAsyncOp_StartWorkerThread(uint32 mode, int32 threadCount);
void CastrelAsyncOp_ShutdownWorkerThread(void);
void CastrelAsyncOp_WorkerPollCallback(void *clientData);
void CastrelAsyncOp_WakeWorker(void);
void CastrelAsyncOpReportTimes(const char *path);

// The jobs' CastrelAsyncOp_IsWorkerThread and CastrelAsyncOpPumpOnce (castrelCallback.h)
// are defined with the engine.
Bool CastrelAsyncOp_IsInlineMode(void);
// TRUE when the engine was started in in-line mode: only the caller's loop (POLL_CLASS_MAIN)
// finishes operations, so a waiter on that thread must turn it instead of blocking.
Bool CastrelAsyncOp_RunsOnCallersLoop(void);

// Delivers an event that is not a VM question: at once in in-line mode, otherwise through the
// record's event queue and a delivery operation (code 21). Called under the record's lock.
QuibError CastrelAsyncOp_QueueEventDelivery(CastrelHandleState *record, int32 eventType,
                                            QuibHandle moreInfoHandle);

// The engine's clock in microseconds (the system timer unless a test sets one; NULL
// restores it).
typedef uint64 (*CastrelAsyncOpClock)(void);
void CastrelAsyncOp_SetClock(CastrelAsyncOpClock clock);

// For tests and diagnostics.
uint32 CastrelAsyncOp_PendingCount(void);
uint32 CastrelAsyncOp_ActiveCount(void);
uint64 CastrelAsyncOp_GetCallCount(int32 asyncOpType);
int32 CastrelAsyncOp_GetFakeProgressIntervalMs(void);

// Where the reply reader posts its next receive (AsyncSocket_Recv unless a test sets one;
// NULL restores it).
typedef int (*CastrelReplyReceiveFn)(AsyncSocket *socket, void *buffer, int length, void *proc,
                                     void *clientData);
void CastrelReceiveReply_SetReceiver(CastrelReplyReceiveFn receive);
