// The token pipe over an overlapped stream, with one pipe buffer per direction.
#include "dudoPipe_Streams.h"

#include <poll.h>
#include <stdlib.h>

#include "dudoPipeBuf.h"
#include "dudoPipe_StreamsInt.h"
#include "log.h"
#include "ovl.h"
#include "vm_assert.h"

#define DUDO_PIPE_CHUNK 65536
// How long a flush that waits gives the stream to make progress.
#define DUDO_PIPE_FLUSH_TIMEOUT_MS 180000
// One step of a blocking wait.
#define DUDO_PIPE_POLL_STEP_MS 100

struct DudoPipeStreams {
    IDudoPipe iface;
    int32 refCount;  // atomic: the threads of a connection and its event loop share the pipe
    OvlHandle handle;
    uint32 state;
    uint8 readPending;
    uint8 chunk[DUDO_PIPE_CHUNK];
    DudoPipeBuf *in;
    DudoPipeBuf *out;
};

static int DudoPipeStreamsPoll(struct pollfd *pfd, int stepMs)
{
    return poll(pfd, 1, stepMs);
}

int (*dudoPipeStreamsPollStep)(struct pollfd *pfd, int stepMs) = DudoPipeStreamsPoll;

static DudoPipeStreams *PipeOf(IDudoPipe *pipe)
{
    return (DudoPipeStreams *)pipe;
}

static DudoRet DudoPipeStreamsFill(DudoPipeStreams *p);

// Marks the pipe broken after a failed transfer; a failed write first drains what the peer
// sent before it went away, so that it can still be read.
static DudoRet DudoPipeStreamsFailure(DudoPipeStreams *p, OvlStatus status, DudoRet code,
                                      const char *text)
{
    if (code == DUDO_E_PIPE_WRITE_FAILED) {
        Log("dudoPipe_Streams: write failed, draining reads\n");
        DudoPipeStreamsFill(p);
    }
    if (status == OVL_STATUS_EOF) {
        Log("dudoPipe_Streams %s: OVL_STATUS_EOF\n", text);
    } else if (status == OVL_STATUS_ERROR) {
        Warning("dudoPipe_Streams: %s\n", text);
    } else {
        NOT_IMPLEMENTED();
    }
    p->state |= DUDO_PIPE_BROKEN;
    return code;
}

// A buffer failure (memory, size cap) ends the pipe too.
static DudoRet DudoPipeStreamsBufferFailure(DudoPipeStreams *p, DudoRet ret)
{
    p->state |= DUDO_PIPE_BROKEN;
    return ret;
}

// Reads until a whole message is buffered or the stream has nothing more: 0 when bytes
// arrived, 1 when none did, or a failure.
static DudoRet DudoPipeStreamsFill(DudoPipeStreams *p)
{
    if (p->state & DUDO_PIPE_BROKEN) {
        return DUDO_E_PIPE_BROKEN;
    }
    if (p->state & DUDO_PIPE_READABLE) {
        return DUDO_S_FALSE;
    }
    Bool arrived = FALSE;
    for (;;) {
        size_t count = 0;
        OvlStatus status = p->readPending ? Ovl_Complete(p->handle, OVL_DIR_READ, &count)
                                          : Ovl_Initiate(p->handle, OVL_DIR_READ, p->chunk,
                                                         sizeof p->chunk, &count);
        if (status == OVL_STATUS_PENDING) {
            p->readPending = TRUE;
            return arrived ? DUDO_S_OK : DUDO_S_FALSE;
        }
        if (status != OVL_STATUS_SUCCESS) {
            return DudoPipeStreamsFailure(p, status, DUDO_E_PIPE_READ_FAILED, "Couldn't read");
        }
        p->readPending = FALSE;
        arrived = TRUE;
        DudoRet ret = DudoPipeBuf_Receive(p->in, p->chunk, count);
        if (ret < 0) {
            return DudoPipeStreamsBufferFailure(p, ret);
        }
        if (ret == DUDO_S_OK) {
            p->state |= DUDO_PIPE_READABLE;
            return DUDO_S_OK;
        }
    }
}

// Starts writes of what is left in out until all is gone (the pipe is writable again) or a
// write is pending.
static DudoRet DudoPipeStreamsWriteOut(DudoPipeStreams *p, const char *failureText)
{
    while (DudoPipeBuf_Unread(p->out) > 0) {
        size_t count = 0;
        OvlStatus status = Ovl_Initiate(p->handle, OVL_DIR_WRITE, DudoPipeBuf_ReadPtr(p->out),
                                        DudoPipeBuf_Unread(p->out), &count);
        if (status == OVL_STATUS_PENDING) {
            p->state &= ~DUDO_PIPE_WRITABLE;
            return DUDO_S_OK;
        }
        if (status != OVL_STATUS_SUCCESS) {
            return DudoPipeStreamsFailure(p, status, DUDO_E_PIPE_WRITE_FAILED, failureText);
        }
        DudoPipeBuf_Consume(p->out, (uint32)count);
    }
    p->state |= DUDO_PIPE_WRITABLE;
    DudoPipeBuf_SetRange(p->out, 0, 0);
    return DUDO_S_OK;
}

static int32 DudoPipeStreamsAddRef(IDudoPipe *pipe)
{
    return __atomic_add_fetch(&PipeOf(pipe)->refCount, 1, __ATOMIC_ACQ_REL);
}

static void DudoPipeStreamsFree(DudoPipeStreams *p)
{
    DudoPipeBuf_Free(p->in);
    DudoPipeBuf_Free(p->out);
    free(p);
}

static int32 DudoPipeStreamsRelease(IDudoPipe *pipe)
{
    DudoPipeStreams *p = PipeOf(pipe);
    int32 count = __atomic_sub_fetch(&p->refCount, 1, __ATOMIC_ACQ_REL);
    if (count == 0) {
        Ovl_Close(p->handle);
        Ovl_Exit();
        DudoPipeStreamsFree(p);
    }
    return count;
}

static DudoRet DudoPipeStreamsWriteStr(IDudoPipe *pipe, const char *str)
{
    DudoPipeStreams *p = PipeOf(pipe);
    if (p->state & DUDO_PIPE_BROKEN) {
        return DUDO_E_PIPE_BROKEN;
    }
    if (!(p->state & DUDO_PIPE_WRITABLE)) {
        return DUDO_E_PIPE_WOULD_BLOCK;
    }
    DudoRet ret = DudoPipeBuf_WriteStr(p->out, str);
    return ret < 0 ? DudoPipeStreamsBufferFailure(p, ret) : ret;
}

static DudoRet DudoPipeStreamsBlockTimeout(IDudoPipe *pipe, DudoPipeWait wait, uint32 timeoutMs);

static DudoRet DudoPipeStreamsFlush(IDudoPipe *pipe, DudoPipeWait wait)
{
    DudoPipeStreams *p = PipeOf(pipe);
    if (DudoPipeBuf_IsEmpty(p->out)) {
        return DUDO_S_OK;
    }
    if (p->state & DUDO_PIPE_BROKEN) {
        return DUDO_E_PIPE_BROKEN;
    }
    if (!(p->state & DUDO_PIPE_WRITABLE)) {
        return DUDO_E_PIPE_WOULD_BLOCK;
    }
    DudoRet ret = DudoPipeBuf_WriteEnd(p->out);
    if (ret < 0) {
        return DudoPipeStreamsBufferFailure(p, ret);
    }
    ret = DudoPipeStreamsWriteOut(p, "Couldn't initiate write");
    if (ret < 0) {
        return ret;
    }
    ASSERT_BUG(37491, DudoPipeBuf_Unread(p->out) == 0 || p->handle->dir[OVL_DIR_WRITE].pending);

    switch (wait) {
        case DUDO_PIPE_WAIT_NONE:
            return DUDO_S_OK;
        case DUDO_PIPE_WAIT_SEND:
            return DudoPipeStreamsBlockTimeout(pipe, DUDO_PIPE_WAIT_SEND,
                                               DUDO_PIPE_FLUSH_TIMEOUT_MS);
        case DUDO_PIPE_WAIT_RECV:
            ret =
                DudoPipeStreamsBlockTimeout(pipe, DUDO_PIPE_WAIT_SEND, DUDO_PIPE_FLUSH_TIMEOUT_MS);
            if (ret < 0) {
                return ret;
            }
            return DudoPipeStreamsBlockTimeout(pipe, DUDO_PIPE_WAIT_RECV,
                                               DUDO_PIPE_FLUSH_TIMEOUT_MS);
        default:
            NOT_IMPLEMENTED();
    }
}

static DudoRet DudoPipeStreamsBlock(IDudoPipe *pipe, DudoPipeWait wait)
{
    return DudoPipeStreamsBlockTimeout(pipe, wait, DUDO_PIPE_NO_TIMEOUT);
}

static int DudoPipeStreamsGetEvent(IDudoPipe *pipe, DudoPipeEvent event)
{
    int fd;
    uint32 direction = event == DUDO_PIPE_EVENT_READ ? OVL_DIR_READ : OVL_DIR_WRITE;
    return Ovl_GetEvent(PipeOf(pipe)->handle, direction, &fd) == OVL_STATUS_SUCCESS ? fd : -1;
}

static DudoRet DudoPipeStreamsProcessIO(IDudoPipe *pipe)
{
    DudoPipeStreams *p = PipeOf(pipe);
    if (p->state & DUDO_PIPE_BROKEN) {
        return DUDO_E_PIPE_BROKEN;
    }
    DudoRet arrived = DudoPipeStreamsFill(p);
    if (arrived < 0) {
        return arrived;
    }
    if (p->state & DUDO_PIPE_WRITABLE) {
        return arrived;
    }
    size_t count = 0;
    OvlStatus status = Ovl_Complete(p->handle, OVL_DIR_WRITE, &count);
    if (status == OVL_STATUS_PENDING) {
        return arrived;
    }
    if (status != OVL_STATUS_SUCCESS) {
        return DudoPipeStreamsFailure(p, status, DUDO_E_PIPE_WRITE_FAILED,
                                      "Couldn't complete write");
    }
    DudoPipeBuf_Consume(p->out, (uint32)count);
    return DudoPipeStreamsWriteOut(p, "Couldn't complete write");
}

// Waits in steps of 100 ms for the awaited state; the timeout counts steps without progress.
static DudoRet DudoPipeStreamsBlockTimeout(IDudoPipe *pipe, DudoPipeWait wait, uint32 timeoutMs)
{
    DudoPipeStreams *p = PipeOf(pipe);
    if (wait == DUDO_PIPE_WAIT_NONE) {
        return DUDO_S_OK;
    }
    Bool send = wait == DUDO_PIPE_WAIT_SEND;
    uint32 awaited = send ? DUDO_PIPE_WRITABLE : DUDO_PIPE_READABLE;
    struct pollfd pfd;
    pfd.fd = DudoPipeStreamsGetEvent(pipe, send ? DUDO_PIPE_EVENT_WRITE : DUDO_PIPE_EVENT_READ);
    pfd.events = send ? POLLOUT : POLLIN;
    uint32 limit = timeoutMs / DUDO_PIPE_POLL_STEP_MS;
    uint32 idleSteps = 0;
    while (!(p->state & awaited)) {
        if (timeoutMs != DUDO_PIPE_NO_TIMEOUT && ++idleSteps > limit) {
            return DUDO_E_TIMEOUT;
        }
        pfd.revents = 0;
        dudoPipeStreamsPollStep(&pfd, DUDO_PIPE_POLL_STEP_MS);
        DudoRet ret = DudoPipeStreamsProcessIO(pipe);
        if (ret < 0) {
            return ret;
        }
        if (ret == DUDO_S_OK) {
            idleSteps = 0;
        }
    }
    return DUDO_S_OK;
}

static uint32 DudoPipeStreamsGetIoState(IDudoPipe *pipe)
{
    return PipeOf(pipe)->state;
}

// After a read: a failure other than a too small buffer ends the pipe, and a message read to
// its end with none behind it leaves the pipe unreadable.
static DudoRet DudoPipeStreamsAfterRead(DudoPipeStreams *p, DudoRet ret)
{
    if (ret < 0 && ret != DUDO_E_BUFFER_TOO_SMALL) {
        p->state |= DUDO_PIPE_BROKEN;
    } else if (ret == DUDO_S_FALSE) {
        p->state &= ~DUDO_PIPE_READABLE;
    }
    return ret;
}

static DudoRet DudoPipeStreamsReadStr(IDudoPipe *pipe, char *buf, size_t size)
{
    DudoPipeStreams *p = PipeOf(pipe);
    if (!(p->state & DUDO_PIPE_READABLE)) {
        return DUDO_E_PIPE_WOULD_BLOCK;
    }
    return DudoPipeStreamsAfterRead(p, DudoPipeBuf_ReadStr(p->in, buf, size));
}

static DudoRet DudoPipeStreamsAllocReadStr(IDudoPipe *pipe, MemPool *pool, char **str)
{
    DudoPipeStreams *p = PipeOf(pipe);
    if (!(p->state & DUDO_PIPE_READABLE)) {
        return DUDO_E_PIPE_WOULD_BLOCK;
    }
    return DudoPipeStreamsAfterRead(p, DudoPipeBuf_AllocReadStr(p->in, pool, str));
}

static DudoRet DudoPipeStreamsPeekBytes(IDudoPipe *pipe, uint32 want, const uint8 **bytes,
                                        uint32 *length, uint64 *position)
{
    DudoPipeStreams *p = PipeOf(pipe);
    Bool readable = (p->state & DUDO_PIPE_READABLE) != 0;
    *length = DudoPipeBuf_PeekMessage(p->in, readable ? want : 0, bytes, position);
    return readable ? DUDO_S_OK : DUDO_E_PIPE_WOULD_BLOCK;
}

static DudoRet DudoPipeStreamsSkipBytes(IDudoPipe *pipe, uint32 n)
{
    DudoPipeStreams *p = PipeOf(pipe);
    if (!(p->state & DUDO_PIPE_READABLE)) {
        return DUDO_E_PIPE_WOULD_BLOCK;
    }
    return DudoPipeStreamsAfterRead(p, DudoPipeBuf_Skip(p->in, n));
}

IDudoPipe *DudoPipe_AllocOnStreams(intptr_t handle, Bool isSSL)
{
    DudoPipeStreams *p = (DudoPipeStreams *)calloc(1, sizeof *p);
    if (p == NULL) {
        return NULL;
    }
    p->in = DudoPipeBuf_Alloc(FALSE, FALSE);
    p->out = DudoPipeBuf_Alloc(TRUE, FALSE);
    Bool ovlReady = Ovl_Init();
    if (p->in == NULL || p->out == NULL ||
        Ovl_Open(handle, isSSL ? OVL_KIND_SSL : OVL_KIND_FD, &p->handle) != OVL_STATUS_SUCCESS) {
        if (ovlReady) {
            Ovl_Exit();
        }
        DudoPipeStreamsFree(p);
        return NULL;
    }
    p->state = DUDO_PIPE_WRITABLE;
    p->iface = {DudoPipeStreamsAddRef,     DudoPipeStreamsRelease,  DudoPipeStreamsWriteStr,
                DudoPipeStreamsFlush,      DudoPipeStreamsBlock,    DudoPipeStreamsBlockTimeout,
                DudoPipeStreamsGetIoState, DudoPipeStreamsReadStr,  DudoPipeStreamsAllocReadStr,
                DudoPipeStreamsGetEvent,   DudoPipeStreamsProcessIO, DudoPipeStreamsPeekBytes,
                DudoPipeStreamsSkipBytes};
    return &p->iface;
}
