// Loopback TCP throughput with 64 KiB messages: asynchronous sockets driven by the default
// poll loop (queued send, posted exact-length receive) against blocking send/recv.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "asyncsocket.h"
#include "log.h"

namespace {

const int kMessage = 64 * 1024;

void Quiet(const char *, va_list) {}

// A connected loopback TCP pair with room for one message in flight.
struct TcpPair {
    int a = -1;
    int b = -1;
    TcpPair()
    {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(listener, (struct sockaddr *)&addr, sizeof addr);
        listen(listener, 1);
        getsockname(listener, (struct sockaddr *)&addr, &len);
        a = socket(AF_INET, SOCK_STREAM, 0);
        connect(a, (struct sockaddr *)&addr, sizeof addr);
        b = accept(listener, NULL, NULL);
        close(listener);
        int size = 1 << 20;
        for (int fd : {a, b}) {
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
    }
};

void BM_BlockingSendRecv(benchmark::State &state)
{
    TcpPair pair;
    std::vector<char> out(kMessage, 'x'), in(kMessage);
    for (auto _ : state) {
        int sent = 0, got = 0;
        while (got < kMessage) {
            if (sent < kMessage) {
                ssize_t n = send(pair.a, out.data() + sent, kMessage - sent, MSG_DONTWAIT);
                sent += n > 0 ? (int)n : 0;
            }
            ssize_t n = recv(pair.b, in.data() + got, kMessage - got, 0);
            if (n <= 0) {
                state.SkipWithError("recv failed");
                return;
            }
            got += (int)n;
        }
        benchmark::DoNotOptimize(in.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)kMessage);
    close(pair.a);
    close(pair.b);
}
BENCHMARK(BM_BlockingSendRecv);

struct Progress {
    int received = 0;
    int errors = 0;
};

void OnRecv(void *, int, AsyncSocket *, void *data)
{
    ((Progress *)data)->received++;
}

void OnError(int, AsyncSocket *, void *data)
{
    ((Progress *)data)->errors++;
}

void BM_AsyncSocketLoopback(benchmark::State &state)
{
    Log_RegisterBasicFunctions(Quiet, Quiet);
    Poll_InitDefault();
    TcpPair pair;
    AsyncSocket *sender = AsyncSocket_AttachToFd(pair.a, NULL, NULL);
    AsyncSocket *receiver = AsyncSocket_AttachToFd(pair.b, NULL, NULL);
    Progress progress;
    AsyncSocket_SetErrorFn(sender, OnError, &progress);
    AsyncSocket_SetErrorFn(receiver, OnError, &progress);
    AsyncSocket_SetDrainTimeout(receiver, 1000000);
    std::vector<char> out(kMessage, 'x'), in(kMessage);
    AsyncSocket_Recv(receiver, in.data(), kMessage, (void *)OnRecv, &progress);
    for (auto _ : state) {
        int target = progress.received + 1;
        AsyncSocket_Send(sender, out.data(), kMessage, NULL, NULL);
        while (progress.received < target && progress.errors == 0) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100000);
        }
        if (progress.errors != 0) {
            state.SkipWithError("socket error");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)kMessage);
    AsyncSocket_Close(sender);
    AsyncSocket_Close(receiver);
    Poll_Exit();
}
BENCHMARK(BM_AsyncSocketLoopback);

}  // namespace
