// The initial data of a subscription of N tuples (SCHEMA and TUPLES of "/t/") carried from a
// publisher database to a subscriber database over a socket pair and applied there, against
// moving the same number of bytes through a raw socket pair.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dudoCnxWire.h"
#include "dudoDb.h"
#include "dudoPipe_Streams.h"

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
        pipe->AddRef(pipe);
    }
    ~TokenPipe() { pipe->Release(pipe); }
    static TokenPipe *Self(IDudoPipe2 *p) { return (TokenPipe *)p; }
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
};

struct Databases {
    explicit Databases(size_t n)
    {
        Dudo_AllocDb(&pub);
        Dudo_AllocDb(&sub);
        Dudo_AllocCtx(pub, &ctx);
        DudoSchemaInfo dir = {};
        dir.flags = 1;
        DudoSchemaInfo value = dir;
        value.dataType = DUDO_TYPE_STR;
        DudoAddSchemaNode(pub, "/t/", &dir);
        DudoAddSchemaNode(pub, "/t/#/", &dir);
        DudoAddSchemaNode(pub, "/t/#/v/", &value);
        DudoAddSchemaNode(sub, "/m/", &dir);
        Dudo_BeginTransaction(ctx);
        for (size_t i = 0; i < n; i++) {
            char path[64], text[32];
            snprintf(path, sizeof path, "/t/#%zx/v", i + 1);
            snprintf(text, sizeof text, "value-%zu", i);
            Dudo_Set(ctx, path, text);
        }
        Dudo_EndTransaction(ctx, TRUE);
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

void BM_SubscribeTuples(benchmark::State &state)
{
    Databases dbs(state.range(0));
    SocketPair pair;
    IDudoPipe *out = DudoPipe_AllocOnStreams(pair.fds[0], FALSE);
    IDudoPipe *in = DudoPipe_AllocOnStreams(pair.fds[1], FALSE);
    TokenPipe writer(out), reader(in);
    size_t bytes = 0;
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

BENCHMARK(BM_SubscribeTuples)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSocketSameBytes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
