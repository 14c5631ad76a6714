// The reader of messages that VM processes send over their automation sockets.
#include <stdlib.h>
#include <string.h>

#include "asyncsocket.h"
#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelLog.h"
#include "castrelVM.h"
#include "castrelVMConnect.h"

namespace {

// Progress fields of an event message: the total's low and high words at body bytes 4 and
// 8, the amount done at 12-19.
const uint32 kProgressTotalLowOffset = 55;
const uint32 kProgressTotalHighOffset = 59;
const uint32 kProgressDoneOffset = 63;
const uint32 kProgressMessageLength = 71;

const int kHeaderLength = sizeof(QuibCommandResponseHeader);

uint8 gScratch[2];
CastrelReplyReceiveFn gReceive;

int PostReceive(AsyncSocket *socket, void *buffer, int length, void *clientData)
{
    CastrelReplyReceiveFn receive = __atomic_load_n(&gReceive, __ATOMIC_ACQUIRE);
    if (receive != NULL) {
        return receive(socket, buffer, length, (void *)CastrelReceiveReply, clientData);
    }
    return AsyncSocket_Recv(socket, buffer, length, (void *)CastrelReceiveReply, clientData);
}

bool SocketClosed(AsyncSocket *socket)
{
    return socket == NULL || (gReceive == NULL && AsyncSocket_GetState(socket) == 3);
}

bool PowerOpWaitsForStop(const CastrelAsyncOp *op)
{
    uint32 powerOptions;
    memcpy(&powerOptions, op->opSpecific, sizeof powerOptions);
    return (op->asyncOpType == QUIB_COMMAND_POWER_OFF || op->asyncOpType == QUIB_COMMAND_SUSPEND) &&
           !(powerOptions & QUIB_POWEROP_DONT_WAIT_FOR_SCRIPTS);
}

// Closes the socket, as the reply to an operation of code asked. Called with the connection's
// VM locked.
void CloseAfterReply(CastrelVMRuntimeState *runtime, AsyncSocket *socket, int32 code)
{
    if (!SocketClosed(socket)) {
        QUIB_LOG("CastrelReceiveReply. Closing the socket\n");
        if (gReceive == NULL) {
            AsyncSocket_Close(socket);
        }
    }
    runtime->automationAsyncSocket = NULL;
    QUIB_LOG("CastrelReceiveReply: Close VM socket for op: %d.\n", code);
}

void LogReply(const CastrelAsyncOp *op, const QuibCommandResponseHeader &header)
{
    QUIB_LOG("CastrelReceiveReply for %s (%d cookie %llu). Err = %d (%s)\n",
             QuibMsg_GetOpName(op->asyncOpType), op->asyncOpType, (unsigned long long)op->cookie,
             (int)header.error, Quib_GetErrorName((QuibError)header.error));
}

// Finishes the operation of vm the reply names. TRUE when the socket was closed on the way.
bool HandleReply(CastrelVM *vm, CastrelAsyncOp *op, const QuibCommandResponseHeader &header,
                 CastrelVMRuntimeState *runtime, AsyncSocket *socket)
{
    CASTREL_ASSERT_LOCKED(vm->vmHandleState);
    QuibError error = (QuibError)header.error;
    LogReply(op, header);
    if (error == QUIB_OK && PowerOpWaitsForStop(op)) {
        return false;  // the VM's stop finishes it
    }
    int32 code = op->asyncOpType;
    Bool close = FALSE;
    QuibVM_UpdatePowerStateAfterPowerOP(vm, op, &header, &close);
    CastrelAsyncOp_FinishAsyncOp(error, op);
    if (!close) {
        return false;
    }
    CloseAfterReply(runtime, socket, code);
    return true;
}

// The working copy of vm whose operation the reply names, with a reference for the caller, or
// 0. Called with vm locked: the original's link holds the copy meanwhile.
QuibHandle CopyAnswered(CastrelVM *vm, uint64 cookie)
{
    CASTREL_ASSERT_LOCKED(vm->vmHandleState);
    CastrelHandleState *copy = vm->vmHandleState->workingCopy;
    const CastrelVM *copyVM = copy != NULL ? (const CastrelVM *)copy->typeState : NULL;
    if (copyVM == NULL || CastrelAsyncOp_FindOpByCookie(copyVM, cookie) == NULL) {
        return 0;
    }
    CastrelAddRefHeldHandle(copy->handleId);
    return copy->handleId;
}

// Finishes the operation of a working copy of vm, which sends through vm's connection. Called
// with neither lock held: the copy's lock comes before the original's, and the operation
// finishes under the copy's alone. TRUE when the reply asks to close the socket.
bool HandleCopyReply(QuibHandle copyHandle, CastrelVM *vm, const QuibCommandResponseHeader &header,
                     int32 *outCode)
{
    void *typeState = NULL;
    CastrelHandleState *copyRecord =
        CastrelSDKGetHandleState(copyHandle, CASTREL_HANDLE_TYPE_VM, &typeState);
    if (copyRecord == NULL || typeState == NULL) {
        return false;
    }
    CastrelHandleStateLock copyLock(copyRecord);
    // Looked up again under the copy's lock: it may have been aborted in between.
    CastrelAsyncOp *op =
        CastrelAsyncOp_FindOpByCookie((const CastrelVM *)typeState, header.requestCookie);
    if (op == NULL) {
        return false;
    }
    QuibError error = (QuibError)header.error;
    LogReply(op, header);
    if (error == QUIB_OK && PowerOpWaitsForStop(op)) {
        return false;
    }
    *outCode = op->asyncOpType;
    Bool close = FALSE;
    {
        // The power state is the connection's: the original's, under its lock.
        CastrelHandleStateLock originalLock(vm->vmHandleState);
        QuibVM_UpdatePowerStateAfterPowerOP(vm, op, &header, &close);
    }
    CastrelAsyncOp_FinishAsyncOp(error, op);
    return close != FALSE;
}

// Reads the rest of a message whose header just arrived. TRUE when a receive was posted.
bool ReadBody(CastrelVMRuntimeState *runtime, AsyncSocket *socket, int length, void *clientData)
{
    const QuibMsgHeader *header = (const QuibMsgHeader *)runtime->replyHeader;
    if (header->totalMessageLength <= (uint32)length) {
        return false;
    }
    runtime->message = (uint8 *)malloc(header->totalMessageLength);
    if (runtime->message == NULL) {
        return false;
    }
    memcpy(runtime->message, runtime->replyHeader, kHeaderLength);
    runtime->awaitingHeader = 0;
    PostReceive(socket, runtime->message + kHeaderLength,
                (int)(header->totalMessageLength - (uint32)length), clientData);
    return true;
}

}  // namespace

void CastrelReceiveReply_SetReceiver(CastrelReplyReceiveFn receive)
{
    __atomic_store_n(&gReceive, receive, __ATOMIC_RELEASE);
}

void CastrelReceiveReply(void *buffer, int length, AsyncSocket *socket, void *clientData)
{
    QuibHandle vmHandle = (QuibHandle)(uintptr_t)clientData;
    void *typeState = NULL;
    CastrelHandleState *record =
        CastrelSDKGetHandleState(vmHandle, CASTREL_HANDLE_TYPE_VM, &typeState);
    if (record == NULL || buffer == gScratch ||
        CastrelHandleHasFlags(
            record, CASTREL_HANDLE_FLAG_DELETED | CASTREL_HANDLE_FLAG_DESTROY_SCHEDULED)) {
        PostReceive(socket, gScratch, sizeof gScratch, clientData);  // drain until it closes
        return;
    }
    CastrelVM *vm = (CastrelVM *)typeState;
    CastrelLockHandleState(record);
    CastrelVMRuntimeState *runtime = vm->ruxConnection;
    bool closed = false;
    QuibHandle copyHandle = 0;  // the working copy whose operation the reply finished
    do {
        if (runtime->awaitingHeader) {
            if (QuibMsg_ValidateResponse(runtime->replyHeader, (size_t)length) != QUIB_OK) {
                // Past a header that does not hold, the stream cannot be framed again.
                QUIB_LOG("CastrelReceiveReply. Not a message; closing the socket\n");
                CastrelOnSocketError(ASOCKERR_GENERIC, socket, clientData);
                closed = true;
                break;
            }
            if (ReadBody(runtime, socket, length, clientData)) {
                CastrelUnlockHandleState(record);
                return;
            }
        }
        const QuibMsgHeader *header = (const QuibMsgHeader *)runtime->replyHeader;
        if (runtime->message == NULL) {
            if (header->totalMessageLength > (uint32)length ||
                header->totalMessageLength < (uint32)kHeaderLength) {
                break;
            }
            runtime->message = (uint8 *)malloc(header->totalMessageLength);
            if (runtime->message == NULL) {
                break;
            }
            memcpy(runtime->message, runtime->replyHeader, header->totalMessageLength);
        }
        if (header->commonFlags & QUIBMSG_COMMON_FLAG_EVENT) {
            QuibVMProcessRUXEvent(vm, runtime->message, header->totalMessageLength);
            break;
        }
        QuibCommandResponseHeader reply;
        memcpy(&reply, runtime->message, sizeof reply);
        // A VM process only ever answers the requests of its own VM and of that VM's working
        // copy, which sends through the same connection.
        if (CastrelAsyncOp *op = CastrelAsyncOp_FindOpByCookie(vm, reply.requestCookie)) {
            closed = HandleReply(vm, op, reply, runtime, socket);
            break;
        }
        copyHandle = CopyAnswered(vm, reply.requestCookie);
        if (copyHandle == 0) {
            break;
        }
        // The reply is read no further until the next receive is posted below, so the
        // message stays while the original is unlocked; the reference keeps the original.
        Quib_AddRefHandle(vmHandle);
        CastrelUnlockHandleState(record);
        int32 code = 0;
        bool close = HandleCopyReply(copyHandle, vm, reply, &code);
        CastrelLockHandleState(record);
        if (close) {
            CloseAfterReply(runtime, socket, code);
            closed = true;
        }
    } while (false);
    free(runtime->message);
    runtime->message = NULL;
    if (!closed && !SocketClosed(socket)) {
        runtime->awaitingHeader = 1;
        PostReceive(socket, runtime->replyHeader, kHeaderLength, clientData);
    }
    CastrelUnlockHandleState(record);
    if (copyHandle != 0) {
        Quib_ReleaseHandle(copyHandle);
        Quib_ReleaseHandle(vmHandle);
    }
}

void CastrelAsyncOpReportProgress(CastrelAsyncOp *op)
{
    if (op == NULL || op->vm == NULL || op->vm->ruxConnection == NULL) {
        return;
    }
    const uint8 *message = op->vm->ruxConnection->message;
    if (message == NULL) {
        return;
    }
    // The progress fields end at byte 71: a shorter event carries none.
    const QuibMsgHeader *header = (const QuibMsgHeader *)message;
    if (header->totalMessageLength < kProgressMessageLength) {
        return;
    }
    uint32 totalLow;
    int32 totalHigh;
    int64 done;
    memcpy(&totalLow, message + kProgressTotalLowOffset, sizeof totalLow);
    memcpy(&totalHigh, message + kProgressTotalHighOffset, sizeof totalHigh);
    memcpy(&done, message + kProgressDoneOffset, sizeof done);
    if (totalHigh >= 0) {
        QuibJob_SetProgress(op->jobHandle, (int64)(((uint64)totalHigh << 32) | totalLow));
    }
    if (done >= 0) {
        QuibJob_ReportProgress(op->jobHandle, done);
    }
}
