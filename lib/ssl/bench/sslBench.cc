// SSL_Read/SSL_Write of the layer against OpenSSL's own SSL_read/SSL_write on the same
// encrypted socket pair: 64 KiB written by one end and read by the other per iteration.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "sslInt.h"

namespace {

const int kMessage = 64 * 1024;

void Quiet(const char *, va_list) {}

// A TLS connection over a UNIX socket pair, with a throw-away certificate.
struct Pair {
    SSLSock client = nullptr;
    SSLSock server = nullptr;
    char dir[64] = "/tmp/sslbench.XXXXXX";

    Pair()
    {
        Log_RegisterBasicFunctions(Quiet, Quiet);
        SSL_Init(NULL, NULL, NULL);
        if (mkdtemp(dir) == nullptr) {
            return;
        }
        std::string cert = std::string(dir) + "/c.pem", key = std::string(dir) + "/k.pem";
        std::string cmd =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=bench "
            "-keyout " +
            key + " -out " + cert + " 2>/dev/null";
        if (system(cmd.c_str()) != 0) {
            return;
        }
        SSL_SetCerts(cert.c_str(), key.c_str());
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        int size = 1 << 20;
        for (int fd : fds) {
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        server = SSL_New(fds[0], TRUE);
        client = SSL_New(fds[1], TRUE);
        std::thread acceptor([&] { SSL_Accept(server) && SSL_CompleteAccept(server); });
        SSL_Connect(client);
        acceptor.join();
    }
    ~Pair()
    {
        SSL_Shutdown(client);
        SSL_Shutdown(server);
        std::string cmd = std::string("rm -rf ") + dir;
        (void)!system(cmd.c_str());
    }
};

Pair &SharedPair()
{
    static Pair pair;
    return pair;
}

template <typename WriteFn, typename ReadFn>
void Transfer(benchmark::State &state, WriteFn writeFn, ReadFn readFn)
{
    Pair &pair = SharedPair();
    if (pair.client == nullptr || !pair.client->encrypted) {
        state.SkipWithError("no TLS connection");
        return;
    }
    std::vector<char> out(kMessage, 'x'), in(kMessage);
    for (auto _ : state) {
        int written = 0;
        while (written < kMessage) {
            int n = writeFn(pair.client, out.data() + written, kMessage - written);
            if (n <= 0) {
                state.SkipWithError("write failed");
                return;
            }
            written += n;
        }
        int got = 0;
        while (got < kMessage) {
            int n = readFn(pair.server, in.data() + got, kMessage - got);
            if (n <= 0) {
                state.SkipWithError("read failed");
                return;
            }
            got += n;
        }
        benchmark::DoNotOptimize(in.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)kMessage);
}

void BM_LayerReadWrite(benchmark::State &state)
{
    Transfer(
        state, [](SSLSock s, const char *b, int n) { return (int)SSL_Write(s, b, n); },
        [](SSLSock s, char *b, int n) { return (int)SSL_Read(s, b, n); });
}
BENCHMARK(BM_LayerReadWrite);

void BM_RawOpenSSLReadWrite(benchmark::State &state)
{
    Transfer(
        state, [](SSLSock s, const char *b, int n) { return SSL_write(s->sslCnx, b, n); },
        [](SSLSock s, char *b, int n) { return SSL_read(s->sslCnx, b, n); });
}
BENCHMARK(BM_RawOpenSSLReadWrite);

}  // namespace
