// Synchronization between two databases over a socket pair: the initial data of a
// subscription of N tuples (SCHEMA and TUPLES of "/t/", applied at "/m/") against a local
// batch commit of the same tuples (run first; the subscription prints its time over it as
// xBatchCommit) and against moving the same bytes through a raw socket pair, and a
// synchronous commit under a mount, which crosses the socket to the publisher and back,
// against a one-token ping-pong (xPingPong); and a set under a mount answered by the peer
// process's change callback, whose answer comes back as a callback here, against a one-byte
// ping-pong between two processes over a socket pair (xProcessPingPong).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "benchRatio.h"
#include "dudoCnx.h"
#include "dudoCnxWire.h"
#include "dudoDb.h"
#include "dudoMount.h"
#include "dudoPipe_Streams.h"
#include "../testsupport/loopSupport.h"

namespace {

struct SocketPair {
    SocketPair()
    {
        signal(SIGPIPE, SIG_IGN);
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            abort();
        }
        for (int fd : fds) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    int fds[2];
};

// The token calls of a stream pipe as a completion pipe; the loop below moves the bytes.
struct TokenPipe {
    IDudoPipe2 iface;
    IDudoPipe *pipe;
    size_t written = 0;

    explicit TokenPipe(IDudoPipe *p) : pipe(p)
    {
        iface = {};
        iface.WriteStr = WriteStr;
        iface.ReadStr = ReadStr;
        iface.AllocReadStr = AllocReadStr;
        iface.Send = Send;
        iface.Recv = Recv;
        iface.AddRef = AddRef;
        iface.Release = Release;
        iface.PeekBytes = PeekBytes;
        iface.SkipBytes = SkipBytes;
        pipe->AddRef(pipe);
    }
    std::function<void()> onSend;  // moves the bytes and lets the peer answer
    ~TokenPipe() { pipe->Release(pipe); }
    static TokenPipe *Self(IDudoPipe2 *p) { return (TokenPipe *)p; }
    static int32 AddRef(IDudoPipe2 *) { return 1; }
    static int32 Release(IDudoPipe2 *) { return 1; }
    static DudoRet Send(IDudoPipe2 *p, uint32)
    {
        Self(p)->pipe->Flush(Self(p)->pipe, DUDO_PIPE_WAIT_NONE);
        if (Self(p)->onSend) {
            Self(p)->onSend();
        }
        return DUDO_S_OK;
    }
    static DudoRet Recv(IDudoPipe2 *p, uint32)
    {
        return (Self(p)->pipe->GetIoState(Self(p)->pipe) & DUDO_PIPE_READABLE) ? DUDO_S_OK
                                                                               : DUDO_E_TIMEOUT;
    }
    static DudoRet WriteStr(IDudoPipe2 *p, const char *str)
    {
        size_t length = str == NULL ? 0 : strlen(str);
        char header[24];
        Self(p)->written += length + snprintf(header, sizeof header, "%zx ", length);
        return Self(p)->pipe->WriteStr(Self(p)->pipe, str);
    }
    static DudoRet ReadStr(IDudoPipe2 *p, char *buf, size_t size)
    {
        return Self(p)->pipe->ReadStr(Self(p)->pipe, buf, size);
    }
    static DudoRet AllocReadStr(IDudoPipe2 *p, MemPool *pool, char **str)
    {
        return Self(p)->pipe->AllocReadStr(Self(p)->pipe, pool, str);
    }
    static DudoRet PeekBytes(IDudoPipe2 *p, uint32 want, const uint8 **bytes, uint32 *length,
                             uint64 *position)
    {
        return Self(p)->pipe->PeekBytes(Self(p)->pipe, want, bytes, length, position);
    }
    static DudoRet SkipBytes(IDudoPipe2 *p, uint32 n)
    {
        return Self(p)->pipe->SkipBytes(Self(p)->pipe, n);
    }
};

// The n tuples of the publisher: paths "/t/#<i>/v" and their values.
struct Tuples {
    explicit Tuples(size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            char path[64], text[32];
            snprintf(path, sizeof path, "/t/#%zx/v", i + 1);
            snprintf(text, sizeof text, "value-%zu", i);
            paths.push_back(path);
            values.push_back(text);
        }
    }
    // One transaction that sets every tuple.
    void Commit(DudoCtxH ctx) const
    {
        Dudo_BeginTransaction(ctx);
        for (size_t i = 0; i < paths.size(); i++) {
            Dudo_Set(ctx, paths[i].c_str(), values[i].c_str());
        }
        Dudo_EndTransaction(ctx, TRUE);
    }
    std::vector<std::string> paths, values;
};

struct SchemaNode {
    const char *path;
    bool isString;  // a string value, else a directory
};

void Declare(DudoDbH db, int flags, std::initializer_list<SchemaNode> nodes)
{
    for (const SchemaNode &node : nodes) {
        DudoSchemaInfo info = {};
        info.flags = flags;
        if (node.isString) {
            info.dataType = DUDO_TYPE_STR;
        }
        DudoAddSchemaNode(db, node.path, &info);
    }
}

void AddPublisherSchema(DudoDbH db)
{
    Declare(db, 1, {{"/t/", false}, {"/t/#/", false}, {"/t/#/v/", true}});
}

struct Databases {
    explicit Databases(size_t n)
    {
        Dudo_AllocDb(&pub);
        Dudo_AllocDb(&sub);
        Dudo_AllocCtx(pub, &ctx);
        AddPublisherSchema(pub);
        Declare(sub, 1, {{"/m/", false}});
        Tuples(n).Commit(ctx);
    }
    ~Databases()
    {
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(pub);
        Dudo_ReleaseDb(sub);
    }
    DudoDbH pub = NULL, sub = NULL;
    DudoCtxH ctx = NULL;
};

// Moves the flushed message from writer to reader.
void Deliver(IDudoPipe *writer, IDudoPipe *reader)
{
    writer->Flush(writer, DUDO_PIPE_WAIT_NONE);
    while (!(reader->GetIoState(reader) & DUDO_PIPE_READABLE)) {
        writer->ProcessIO(writer);
        reader->ProcessIO(reader);
    }
}

void ReadHeader(IDudoPipe2 *pipe)
{
    char name[DUDO_CNX_NAME_SIZE], arg[DUDO_CNX_ARG_SIZE];
    uint32 section;
    DudoCnxReadHeader(pipe, 0xff, &section, name, arg);
}

// The same tuples set again and again in one transaction of a local database.
void BM_BatchCommitSameTuples(benchmark::State &state)
{
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    Dudo_AllocDb(&db);
    Dudo_AllocCtx(db, &ctx);
    AddPublisherSchema(db);
    Tuples tuples(state.range(0));
    benchratio::Run run(state);
    for (auto _ : state) {
        tuples.Commit(ctx);
    }
    run.KeepAs(benchratio::WithArg("batch", state));
    Dudo_FreeCtx(ctx);
    Dudo_ReleaseDb(db);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SubscribeTuples(benchmark::State &state)
{
    Databases dbs(state.range(0));
    SocketPair pair;
    IDudoPipe *out = DudoPipe_AllocOnStreams(pair.fds[0], FALSE);
    IDudoPipe *in = DudoPipe_AllocOnStreams(pair.fds[1], FALSE);
    TokenPipe writer(out), reader(in);
    size_t bytes = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        writer.written = 0;
        DudoCnxWriteSchemaForPath(&writer.iface, dbs.pub, "/t/");
        DudoCnxWriteTuplesForPath(&writer.iface, dbs.pub, "/t/", NULL, NULL, NULL);
        Deliver(out, in);
        ReadHeader(&reader.iface);
        DudoCnxReadSchemaBody(&reader.iface, dbs.sub, "/m/", FALSE);
        ReadHeader(&reader.iface);
        DudoUpdateRecord *updates = NULL;
        DudoCnxReadTuplesBody(&reader.iface, &dbs.sub->mp, "/m/", NULL, &updates);
        DudoDbApplyUpdates(dbs.sub, updates, 0);
        DudoCnxFreeUpdates(&dbs.sub->mp, updates);
        bytes = writer.written;
    }
    run.CompareTo(benchratio::WithArg("batch", state), "xBatchCommit");
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["wireBytes"] = (double)bytes;
}

// The framed size of the same subscription, measured once.
size_t SubscriptionBytes(size_t n)
{
    static std::vector<std::pair<size_t, size_t>> known;
    for (auto [count, bytes] : known) {
        if (count == n) {
            return bytes;
        }
    }
    Databases dbs(n);
    SocketPair pair;
    TokenPipe writer(DudoPipe_AllocOnStreams(pair.fds[0], FALSE));
    DudoCnxWriteSchemaForPath(&writer.iface, dbs.pub, "/t/");
    DudoCnxWriteTuplesForPath(&writer.iface, dbs.pub, "/t/", NULL, NULL, NULL);
    known.push_back({n, writer.written});
    return writer.written;
}

void BM_RawSocketSameBytes(benchmark::State &state)
{
    size_t total = SubscriptionBytes(state.range(0));
    std::vector<char> src(total, 'r'), dest(total);
    SocketPair pair;
    for (auto _ : state) {
        size_t written = 0, read = 0;
        while (read < total) {
            if (written < total) {
                ssize_t n = write(pair.fds[0], src.data() + written, total - written);
                written += n > 0 ? n : 0;
            }
            ssize_t n = ::read(pair.fds[1], dest.data() + read, total - read);
            read += n > 0 ? n : 0;
        }
        benchmark::DoNotOptimize(dest.data());
    }
    state.SetBytesProcessed(state.iterations() * total);
    state.counters["wireBytes"] = (double)total;
}

// A synchronous commit of one value under a mount, answered by the publisher database on the
// other end of a socket pair, against a one-token ping-pong over the same kind of pipes.
void BM_SyncCommitRoundTrip(benchmark::State &state)
{
    DudoCnxRegisterOps();  // without the connection layer a commit under a mount stays local
    DudoDbH pub = NULL, sub = NULL;
    DudoCtxH pubCtx = NULL, subCtx = NULL;
    Dudo_AllocDb(&pub);
    Dudo_AllocDb(&sub);
    Dudo_AllocCtx(pub, &pubCtx);
    Dudo_AllocCtx(sub, &subCtx);
    Declare(pub, 7, {{"/t/", false}, {"/t/v/", true}});
    Declare(sub, 7, {{"/m/", false}, {"/m/v/", true}});

    SocketPair pair;
    IDudoPipe *subEnd = DudoPipe_AllocOnStreams(pair.fds[0], FALSE);
    IDudoPipe *pubEnd = DudoPipe_AllocOnStreams(pair.fds[1], FALSE);
    TokenPipe subPipe(subEnd), pubPipe(pubEnd);
    DudoCnx pubCnx = {}, subCnx = {};
    pubCnx.type = DUDO_CNX_PUB;
    pubCnx.db = pub;
    pubCnx.active = 1;
    pubCnx.ctx = pubCtx;
    pubCnx.pipe = &pubPipe.iface;
    subCnx.type = DUDO_CNX_SUB;
    subCnx.db = sub;
    subCnx.refCount = 1;  // the reference the table would hold
    subCnx.active = 1;
    subCnx.ctx = subCtx;
    subCnx.pipe = &subPipe.iface;
    OffRBTree *set = OffRBTree_Create();
    OffRBTree_Insert(set, "/m/", (uintptr_t) "/t/");
    DudoCnxAddSubscriptions(sub, &subCnx, set);
    OffRBTree_Destroy(set);
    OffRBTreePrefix_Insert(DudoAt<OffRBTreePrefix>(sub, sub->_db->mounts), "/m/",
                           DudoOffset(sub, &subCnx));
    subPipe.onSend = [&] {
        Deliver(subEnd, pubEnd);
        DudoCnxRecvSection(pub, &pubCnx, 0xae, NULL);
        Deliver(pubEnd, subEnd);
    };
    int i = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        char text[32];
        snprintf(text, sizeof text, "%d", i++);
        if (Dudo_Set(subCtx, "/m/v", text) != DUDO_S_OK) {
            state.SkipWithError("commit failed");
            break;
        }
    }
    // The last value must have crossed the socket to the publisher.
    char last[32] = "", text[32];
    snprintf(text, sizeof text, "%d", i - 1);
    if (Dudo_Get(pubCtx, "/t/v", last, sizeof last) != DUDO_S_OK || strcmp(last, text) != 0) {
        state.SkipWithError("the commits did not reach the publisher");
    }
    run.CompareTo("pingpong", "xPingPong");
    DudoCnxDropAsyncCommits(sub, &subCnx);
    Dudo_FreeCtx(pubCtx);
    Dudo_FreeCtx(subCtx);
    Dudo_ReleaseDb(pub);
    Dudo_ReleaseDb(sub);
}

void BM_TokenPingPong(benchmark::State &state)
{
    SocketPair pair;
    IDudoPipe *a = DudoPipe_AllocOnStreams(pair.fds[0], FALSE);
    IDudoPipe *b = DudoPipe_AllocOnStreams(pair.fds[1], FALSE);
    a->AddRef(a);
    b->AddRef(b);
    char buf[16];
    benchratio::Run run(state);
    for (auto _ : state) {
        a->WriteStr(a, "ping");
        Deliver(a, b);
        b->ReadStr(b, buf, sizeof buf);
        b->WriteStr(b, "pong");
        Deliver(b, a);
        a->ReadStr(a, buf, sizeof buf);
    }
    run.KeepAs("pingpong");
    a->Release(a);
    b->Release(b);
}

// A child process that runs body on fd and exits; the parent keeps the other end.
pid_t Fork(int fds[2], const std::function<void(int)> &body)
{
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        body(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    return pid;
}

void WaitByte(int fd)
{
    char byte;
    while (read(fd, &byte, 1) != 1) {
    }
}

void BM_ProcessPingPong(benchmark::State &state)
{
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    pid_t peer = Fork(fds, [](int fd) {
        char byte;
        while (read(fd, &byte, 1) == 1 && write(fd, &byte, 1) == 1) {
        }
    });
    benchratio::Run run(state);
    for (auto _ : state) {
        char byte = 1;
        (void)!write(fds[0], &byte, 1);
        WaitByte(fds[0]);
    }
    run.KeepAs("processPingPong");
    close(fds[0]);
    waitpid(peer, NULL, 0);
}

// The peer's callback on "/vm/ping" copies its value to "/vm/pong".
void AnswerPing(void *cbCtx, void *, DudoUpdateInfo *)
{
    DudoCtxH ctx = (DudoCtxH)cbCtx;
    char value[32] = "";
    Dudo_Get(ctx, "/vm/ping", value, sizeof value);
    Dudo_Set(ctx, "/vm/pong", value);
}

// The publishing process: "/vm/" served on fd until the subscriber goes away.
void ServePing(int fd)
{
    Poll_InitDefaultLocked();
    IDudoPoll *poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    Dudo_AllocDb(&db);
    Dudo_AllocCtx(db, &ctx);
    Declare(db, 7, {{"/vm/", false}, {"/vm/ping/", true}, {"/vm/pong/", true}});
    Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_FN, (uintptr_t)AnswerPing);
    Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)ctx);
    Dudo_PollRegister(ctx, poll);
    Dudo_RegisterCallback(ctx, "/vm/ping", 0, NULL);
    char path[DUDO_PATH_BUF_SIZE];
    if (Dudo_AddPipeCnx(db, DUDO_CNX_PUB, PipeOn(fd), poll, path) != DUDO_S_OK) {
        return;
    }
    for (;;) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 1000);
        char probe;
        if (recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
            return;  // the subscriber closed its end
        }
    }
}

// Mount waits sleep a millisecond each; the measured commits wait on their pipe.
void MillisecondWait(uintptr_t *waitArg)
{
    usleep(1000);
    (*waitArg)--;
}

// The subscriber's callback on "/m/pong": a byte to the waiting benchmark thread.
void NotePong(void *cbCtx, void *, DudoUpdateInfo *)
{
    char byte = 1;
    (void)!write((int)(intptr_t)cbCtx, &byte, 1);
}

void BM_ProcessSetCallbackRoundTrip(benchmark::State &state)
{
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    pid_t peer = Fork(fds, ServePing);
    Poll_InitDefaultLocked();
    IDudoPoll *poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL, watcher = NULL;
    Dudo_AllocDb(&db);
    Dudo_AllocCtx(db, &ctx);
    Dudo_AllocCtx(db, &watcher);
    Dudo_SetCtxParam(ctx, DUDO_P_WAIT_CB_FN, (uintptr_t)MillisecondWait);
    int back[2];
    (void)!pipe(back);
    Dudo_SetCtxParam(watcher, DUDO_P_CALLBACK_FN, (uintptr_t)NotePong);
    Dudo_SetCtxParam(watcher, DUDO_P_CALLBACK_CTX, (uintptr_t)back[1]);
    Dudo_PollRegister(watcher, poll);
    IDudoPipe *pipe = PipeOn(fds[0]);
    char path[DUDO_PATH_BUF_SIZE] = "";
    LoopThread loop(POLL_CLASS_MAIN);
    bool ready = Dudo_AddPipeCnx(db, DUDO_CNX_SUB, pipe, poll, path) == DUDO_S_OK;
    loop.Start();
    ready = ready && DudoMnt_Mount(ctx, path, "/vm/", "/m/", 5000) == DUDO_S_OK &&
            Dudo_RegisterCallback(watcher, "/m/pong", 0, NULL) == DUDO_S_OK;
    if (!ready) {
        state.SkipWithError("the peer's tree did not mount");
    }
    benchratio::Run run(state);
    int round = 0;
    for (auto _ : state) {
        if (!ready) {
            break;
        }
        Dudo_Set(ctx, "/m/ping", std::to_string(++round).c_str());
        WaitByte(back[0]);
    }
    run.CompareTo("processPingPong", "xProcessPingPong");
    loop.Stop();
    Dudo_PollUnregister(watcher);
    if (path[0] != '\0') {
        DudoCnx_RemoveConnection(db, path);
    }
    pipe->Release(pipe);
    close(fds[0]);
    waitpid(peer, NULL, 0);
    Dudo_FreeCtx(watcher);
    Dudo_FreeCtx(ctx);
    Dudo_ReleaseDb(db);
    poll->Release(poll);
    Poll_Exit();
    close(back[0]);
    close(back[1]);
}

BENCHMARK(BM_TokenPingPong)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncCommitRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ProcessSetCallbackRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BatchCommitSameTuples)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubscribeTuples)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSocketSameBytes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
