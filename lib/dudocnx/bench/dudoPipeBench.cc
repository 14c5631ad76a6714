// Token pipe throughput over a socket pair, against raw reads and writes of the same bytes
// over a socket pair (the kernel's copy) and against memcpy (memory bandwidth). Each
// iteration moves one message of about 64 KiB made of tokens of the given size.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dudoPipe_Streams.h"

namespace {

const size_t kMessageBytes = 65536;

size_t TokenCount(size_t tokenSize)
{
    return std::max<size_t>(1, kMessageBytes / tokenSize);
}

// The bytes of one message on the wire: every token with its header, then the terminator.
size_t FramedBytes(size_t tokenSize)
{
    char header[16];
    size_t headerLength = snprintf(header, sizeof header, "%zx ", tokenSize);
    return TokenCount(tokenSize) * (headerLength + tokenSize) + 1;
}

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

void SetCounters(benchmark::State &state, size_t tokenSize, size_t bytesPerIteration)
{
    state.SetBytesProcessed(state.iterations() * bytesPerIteration);
    state.SetItemsProcessed(state.iterations() * TokenCount(tokenSize));
}

void BM_PipeTokens(benchmark::State &state)
{
    size_t tokenSize = state.range(0);
    size_t count = TokenCount(tokenSize);
    std::string token(tokenSize, 't');
    std::vector<char> dest(tokenSize + 1);
    SocketPair pair;
    IDudoPipe *writer = DudoPipe_AllocOnStreams(pair.fds[0], FALSE);
    IDudoPipe *reader = DudoPipe_AllocOnStreams(pair.fds[1], FALSE);
    writer->AddRef(writer);
    reader->AddRef(reader);

    for (auto _ : state) {
        for (size_t i = 0; i < count; i++) {
            writer->WriteStr(writer, token.c_str());
        }
        writer->Flush(writer, DUDO_PIPE_WAIT_NONE);
        while (!(reader->GetIoState(reader) & DUDO_PIPE_READABLE)) {
            reader->ProcessIO(reader);
            writer->ProcessIO(writer);
        }
        for (size_t i = 0; i < count; i++) {
            reader->ReadStr(reader, dest.data(), dest.size());
        }
        benchmark::DoNotOptimize(dest.data());
    }
    SetCounters(state, tokenSize, tokenSize * count);
    writer->Release(writer);
    reader->Release(reader);
}

void BM_RawSocket(benchmark::State &state)
{
    size_t tokenSize = state.range(0);
    size_t total = FramedBytes(tokenSize);
    std::vector<char> src(total, 'r'), dest(total);
    SocketPair pair;

    for (auto _ : state) {
        size_t written = 0, read = 0;
        while (read < total) {
            if (written < total) {
                ssize_t n = write(pair.fds[0], src.data() + written, total - written);
                written += n > 0 ? n : 0;
            }
            ssize_t n =
                ::read(pair.fds[1], dest.data() + read, std::min<size_t>(4096, total - read));
            read += n > 0 ? n : 0;
        }
        benchmark::DoNotOptimize(dest.data());
    }
    SetCounters(state, tokenSize, tokenSize * TokenCount(tokenSize));
}

void BM_Memcpy(benchmark::State &state)
{
    size_t tokenSize = state.range(0);
    size_t total = FramedBytes(tokenSize);
    std::vector<char> src(total, 'm'), dest(total);
    for (auto _ : state) {
        memcpy(dest.data(), src.data(), total);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, tokenSize, tokenSize * TokenCount(tokenSize));
}

BENCHMARK(BM_PipeTokens)->RangeMultiplier(16)->Range(16, 65536);
BENCHMARK(BM_RawSocket)->RangeMultiplier(16)->Range(16, 65536);
BENCHMARK(BM_Memcpy)->RangeMultiplier(16)->Range(16, 65536);

}  // namespace
