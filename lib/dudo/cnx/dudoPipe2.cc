// IDudoPipe2 over an IDudoPipe and an IDudoPoll.
#include "dudoPipe2.h"

#include <stdlib.h>

static DudoPipe2Adapter *AdapterOf(IDudoPipe2 *pipe)
{
    return (DudoPipe2Adapter *)pipe;
}

static void DudoPipe2DropSend(DudoPipe2Adapter *a)
{
    a->poll->Unregister(a->poll, DUDO_POLL_WRITE, a->sendFn, a->sendData);
    a->sendFn = NULL;
    a->sendData = NULL;
}

static void DudoPipe2DropRecv(DudoPipe2Adapter *a)
{
    a->poll->Unregister(a->poll, DUDO_POLL_READ, a->recvFn, a->recvData);
    a->recvFn = NULL;
    a->recvData = NULL;
}

// Drops the registrations whose completion the pipe's state shows; a broken pipe is an error
// only after that.
static DudoRet DudoPipe2CheckState(DudoPipe2Adapter *a, uint32 state)
{
    if (a->sendFn != NULL && (state & DUDO_PIPE_WRITABLE)) {
        DudoPipe2DropSend(a);
    }
    if (a->recvFn != NULL && (state & DUDO_PIPE_READABLE)) {
        DudoPipe2DropRecv(a);
    }
    return (state & DUDO_PIPE_BROKEN) ? DUDO_E_PIPE_BROKEN : DUDO_S_OK;
}

static uint32 DudoPipe2PipeState(DudoPipe2Adapter *a)
{
    return a->pipe->GetIoState(a->pipe);
}

static int32 DudoPipe2AddRef(IDudoPipe2 *pipe)
{
    return __atomic_add_fetch(&AdapterOf(pipe)->refCount, 1, __ATOMIC_ACQ_REL);
}

static int32 DudoPipe2Release(IDudoPipe2 *pipe)
{
    DudoPipe2Adapter *a = AdapterOf(pipe);
    int32 count = __atomic_sub_fetch(&a->refCount, 1, __ATOMIC_ACQ_REL);
    if (count == 0) {
        if (a->sendFn != NULL) {
            DudoPipe2DropSend(a);
        }
        if (a->recvFn != NULL) {
            DudoPipe2DropRecv(a);
        }
        a->pipe->Release(a->pipe);
        a->poll->Release(a->poll);
        free(a);
    }
    return count;
}

static DudoRet DudoPipe2WriteStr(IDudoPipe2 *pipe, const char *str)
{
    DudoPipe2Adapter *a = AdapterOf(pipe);
    DudoRet ret = a->pipe->WriteStr(a->pipe, str);
    if (ret >= 0) {
        a->unsent = TRUE;
    }
    return ret;
}

static DudoRet DudoPipe2ReadStr(IDudoPipe2 *pipe, char *buf, size_t size)
{
    IDudoPipe *p = AdapterOf(pipe)->pipe;
    return p->ReadStr(p, buf, size);
}

static DudoRet DudoPipe2AllocReadStr(IDudoPipe2 *pipe, MemPool *pool, char **str)
{
    IDudoPipe *p = AdapterOf(pipe)->pipe;
    return p->AllocReadStr(p, pool, str);
}

static DudoRet DudoPipe2PeekBytes(IDudoPipe2 *pipe, uint32 want, const uint8 **bytes,
                                  uint32 *length, uint64 *position)
{
    IDudoPipe *p = AdapterOf(pipe)->pipe;
    return p->PeekBytes(p, want, bytes, length, position);
}

static DudoRet DudoPipe2SkipBytes(IDudoPipe2 *pipe, uint32 n)
{
    IDudoPipe *p = AdapterOf(pipe)->pipe;
    return p->SkipBytes(p, n);
}

static DudoRet DudoPipe2Send(IDudoPipe2 *pipe, uint32 timeoutMs)
{
    DudoPipe2Adapter *a = AdapterOf(pipe);
    DudoRet ret = a->pipe->Flush(a->pipe, DUDO_PIPE_WAIT_NONE);
    if (ret < 0) {
        return ret;
    }
    ret = a->pipe->BlockTimeout(a->pipe, DUDO_PIPE_WAIT_SEND, timeoutMs);
    if (ret < 0) {
        return ret;
    }
    a->unsent = FALSE;
    return DudoPipe2CheckState(a, DudoPipe2PipeState(a));
}

// A receive completion the loop registered stays: the loop may be asleep on its descriptor,
// and a registration dropped and made again from this thread would not reach that sleep.
static DudoRet DudoPipe2Recv(IDudoPipe2 *pipe, uint32 timeoutMs)
{
    DudoPipe2Adapter *a = AdapterOf(pipe);
    DudoRet ret = a->pipe->BlockTimeout(a->pipe, DUDO_PIPE_WAIT_RECV, timeoutMs);
    if (ret < 0) {
        return ret;
    }
    return DudoPipe2CheckState(a, DudoPipe2PipeState(a) & ~DUDO_PIPE_READABLE);
}

// 0 when the send completed at once, 1 when fn will run once the pipe can write.
static DudoRet DudoPipe2SendInitiate(IDudoPipe2 *pipe, DudoPollFn fn, void *clientData)
{
    DudoPipe2Adapter *a = AdapterOf(pipe);
    if (fn == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    if (a->sendFn != NULL) {
        return DUDO_E_IN_PROGRESS;
    }
    DudoRet ret = a->pipe->Flush(a->pipe, DUDO_PIPE_WAIT_NONE);
    if (ret < 0) {
        return ret;
    }
    a->unsent = FALSE;
    if (DudoPipe2PipeState(a) & DUDO_PIPE_WRITABLE) {
        return DUDO_S_OK;
    }
    int fd = a->pipe->GetEvent(a->pipe, DUDO_PIPE_EVENT_WRITE);
    ret = a->poll->Register(a->poll, DUDO_POLL_WRITE, fn, clientData, fd);
    if (ret < 0) {
        return ret;
    }
    a->sendFn = fn;
    a->sendData = clientData;
    return DUDO_S_FALSE;
}

// 0 when a message is already here, 1 when fn will run once the pipe has input.
static DudoRet DudoPipe2RecvInitiate(IDudoPipe2 *pipe, DudoPollFn fn, void *clientData)
{
    DudoPipe2Adapter *a = AdapterOf(pipe);
    if (fn == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    if (a->recvFn != NULL) {
        return DUDO_E_IN_PROGRESS;
    }
    DudoRet ret = a->pipe->ProcessIO(a->pipe);
    if (ret < 0) {
        return ret;
    }
    uint32 state = DudoPipe2PipeState(a);
    ret = DudoPipe2CheckState(a, state);
    if (ret < 0) {
        return ret;
    }
    if (state & DUDO_PIPE_READABLE) {
        return DUDO_S_OK;
    }
    int fd = a->pipe->GetEvent(a->pipe, DUDO_PIPE_EVENT_READ);
    ret = a->poll->Register(a->poll, DUDO_POLL_READ, fn, clientData, fd);
    if (ret < 0) {
        return ret;
    }
    a->recvFn = fn;
    a->recvData = clientData;
    return DUDO_S_FALSE;
}

// 0 when the registered completion has happened, 1 while it is pending.
static DudoRet DudoPipe2CheckIOCompletion(IDudoPipe2 *pipe, DudoPipe2Completion type)
{
    DudoPipe2Adapter *a = AdapterOf(pipe);
    if ((type == DUDO_PIPE2_SEND_COMPLETION && a->sendFn == NULL) ||
        (type == DUDO_PIPE2_RECV_COMPLETION && a->recvFn == NULL)) {
        return DUDO_E_BAD_STATE;
    }
    DudoRet ret = a->pipe->ProcessIO(a->pipe);
    if (ret < 0) {
        return ret;
    }
    uint32 state = DudoPipe2PipeState(a);
    ret = DudoPipe2CheckState(a, state);
    if (ret < 0) {
        return ret;
    }
    if (type == DUDO_PIPE2_RECV_COMPLETION && (state & DUDO_PIPE_READABLE)) {
        return DUDO_S_OK;
    }
    if (type == DUDO_PIPE2_SEND_COMPLETION && (state & DUDO_PIPE_WRITABLE)) {
        return DUDO_S_OK;
    }
    return DUDO_S_FALSE;
}

static DudoRet DudoPipe2WaitSend(IDudoPipe2 *pipe, uint32 timeoutMs)
{
    DudoPipe2Adapter *a = AdapterOf(pipe);
    if (a->sendFn == NULL) {
        return DUDO_S_OK;
    }
    DudoRet ret = a->pipe->BlockTimeout(a->pipe, DUDO_PIPE_WAIT_SEND, timeoutMs);
    if (ret < 0) {
        return ret;
    }
    return DudoPipe2CheckState(a, DudoPipe2PipeState(a));
}

static uint32 DudoPipe2GetIoState(IDudoPipe2 *pipe)
{
    DudoPipe2Adapter *a = AdapterOf(pipe);
    uint32 state = DudoPipe2PipeState(a);
    if (a->unsent) {
        state |= DUDO_PIPE_UNSENT;
    }
    if (a->recvFn != NULL) {
        state |= DUDO_PIPE_RECV_WAITING;
    }
    if (a->sendFn != NULL) {
        state |= DUDO_PIPE_SEND_WAITING;
    }
    return state;
}

IDudoPipe2 *DudoPipe2_CreateFromPipe(IDudoPipe *pipe, IDudoPoll *poll)
{
    DudoPipe2Adapter *a = (DudoPipe2Adapter *)calloc(1, sizeof *a);
    if (a == NULL) {
        return NULL;
    }
    pipe->AddRef(pipe);
    poll->AddRef(poll);
    a->pipe = pipe;
    a->poll = poll;
    a->iface = {DudoPipe2AddRef,       DudoPipe2Release,
                DudoPipe2WriteStr,     DudoPipe2ReadStr,
                DudoPipe2AllocReadStr, DudoPipe2Send,
                DudoPipe2Recv,         DudoPipe2SendInitiate,
                DudoPipe2RecvInitiate, DudoPipe2CheckIOCompletion,
                DudoPipe2WaitSend,     DudoPipe2GetIoState,
                DudoPipe2PeekBytes,    DudoPipe2SkipBytes};
    return &a->iface;
}
