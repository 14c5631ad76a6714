// A 256 MiB file put through a file-transfer session over loopback TCP to our own server,
// against `cat` of the same file into a loopback socket whose reader writes it to a file (run
// first; the transfer prints its time over it as xCat).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "benchRatio.h"
#include "nfc.h"

// Times two ways of moving the same generated file over loopback TCP and reports the second
// relative to the first. Both benchmarks take their paths from one lazily built set of files, so
// the source is written once, before either timed loop. The cat run stores its time under the name
// "cat", and the transfer run looks that name up, so the registration order matters. Each
// iteration starts its own listener or server, moves the whole file, and joins its helper thread
// before returning, so no work spills into the next iteration.
extern char **environ;

namespace {

constexpr size_t kFileBytes = 256u << 20;
const char kClientSecret[] = "client secret";
const char kServerSecret[] = "server secret";

// The source file and the folder the copies land in, removed at exit.
struct Files {
    Files()
    {
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp != NULL ? tmp : "/tmp") + "/nfcTransferBench.XXXXXX";
        // mkdtemp replaces the six X's inside templ itself, which is why it gets a writable buffer
        // and why templ is the folder's real name afterwards.
        dir = mkdtemp(&templ[0]) != NULL ? templ : "/tmp";
        source = dir + "/source";
        copy = dir + "/copy";
        std::vector<char> block(1 << 20);
        int fd = open(source.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        for (size_t done = 0; done < kFileBytes; done += block.size()) {
            for (size_t i = 0; i < block.size(); i++) {
                // The division term stops the pattern from repeating every 256 bytes: offset 300
                // gives 2100 + 1 = 2101, stored as 53, where the product alone would give 52.
                block[i] = (char)((done + i) * 7 + (done + i) / 300);
            }
            (void)!write(fd, block.data(), block.size());
        }
        close(fd);
    }
    ~Files()
    {
        unlink(source.c_str());
        unlink(copy.c_str());
        rmdir(dir.c_str());
    }
    std::string dir, source, copy;
};

const Files &TheFiles()
{
    static Files files;
    return files;
}

// A listener on 127.0.0.1 with a kernel-chosen port.
int Listen(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The port in addr is still zero at bind, so the kernel picks one; getsockname then writes the
    // chosen port back into addr.
    if (bind(fd, (sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, (sockaddr *)&addr, &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// cat writes the file into a connected socket; a thread reads it into the copy.
bool CatOverLoopback(const Files &files)
{
    int port = 0;
    int listener = Listen(&port);
    if (listener < 0) {
        return false;
    }
    // accept blocks until the connect below, and the read loop ends only when every copy of the
    // sending socket is closed.
    std::thread reader([&] {
        int peer = accept(listener, NULL, NULL);
        int out = open(files.copy.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        std::vector<char> buf(1 << 16);
        for (ssize_t n; (n = read(peer, buf.data(), buf.size())) > 0;) {
            (void)!write(out, buf.data(), n);
        }
        close(out);
        close(peer);
    });
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = connect(sock, (sockaddr *)&addr, sizeof addr) == 0;
    pid_t pid = 0;
    if (ok) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sock, STDOUT_FILENO);
        char *argv[] = {(char *)"cat", (char *)files.source.c_str(), NULL};
        ok = posix_spawnp(&pid, "cat", &actions, NULL, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // cat holds its own copy as standard output. This one must be closed before the join, or the
    // reader would never see end of file.
    close(sock);
    int status = 0;
    ok = ok && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    reader.join();
    close(listener);
    return ok;
}

void BM_CatOverLoopback(benchmark::State &state)
{
    const Files &files = TheFiles();
    benchratio::Run run(state);
    for (auto _ : state) {
        if (!CatOverLoopback(files)) {
            state.SkipWithError("cat over loopback failed");
            break;
        }
    }
    run.KeepAs("cat");
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
// Wall time is used because the work happens in cat and the reader thread, which this thread's CPU
// time would miss.
BENCHMARK(BM_CatOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs on the server thread and hands the port to the waiting client. A promise accepts one value,
// so each session makes its own.
Bool PublishPort(NfcConnectParams *params, void *data)
{
    ((std::promise<int> *)data)->set_value(params->port);
    return TRUE;
}

void FillParams(NfcConnectParams *params)
{
    Nfc_InitConnectParams(params);
    // sizeof counts the terminating NUL, so 14 bytes are copied for each string.
    memcpy(params->clientHandshake, kClientSecret, sizeof kClientSecret);
    memcpy(params->serverHandshake, kServerSecret, sizeof kServerSecret);
    strcpy(params->hostName, "127.0.0.1");
}

// One session: our server on its own thread, the client putting the file to it.
bool PutOverLoopback(const Files &files)
{
    NfcSession *server = NULL;
    NfcNewSession(&server);
    volatile uint8 terminate = 0;
    std::promise<int> port;
    std::future<int> portReady = port.get_future();
    std::thread serving([&] {
        NfcConnectParams params;
        FillParams(&params);
        params.acceptTimeoutMs = 60000;
        NfcServerDoHandshake(&params, server, PublishPort, &port, &terminate, NULL, NULL);
        Nfc_FreeSession(server);
    });
    NfcConnectParams params;
    FillParams(&params);
    // Blocks until the server has published its port, so the client cannot connect too early.
    params.port = portReady.get();
    NfcSession *client = NULL;
    NfcNewSession(&client);
    Nfc_InitSessionDefaults(client);
    bool ok = Nfc_NewClient(&params, client) == NFC_SUCCESS &&
              Nfc_PutFile(client, files.source.c_str(), files.copy.c_str(), NFC_FILE_RAW, 0, NULL,
                          NULL) == NFC_SUCCESS;
    Nfc_FreeSession(client);
    // The serving thread uses terminate, port and server by reference, so it is told to stop and
    // joined before these locals go away.
    __atomic_store_n(&terminate, 1, __ATOMIC_RELEASE);
    serving.join();
    unlink(files.copy.c_str());  // a put does not overwrite
    return ok;
}

void BM_NfcPutFile(benchmark::State &state)
{
    const Files &files = TheFiles();
    Nfc_Init(0, -1, -1, 20000, -1, -1, -1, NULL, FALSE);
    // Clears a copy left by the cat benchmark, which the first put would otherwise run into.
    unlink(files.copy.c_str());
    benchratio::Run run(state);
    for (auto _ : state) {
        if (!PutOverLoopback(files)) {
            state.SkipWithError("the transfer failed");
            break;
        }
    }
    run.CompareTo("cat", "xCat");
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_NfcPutFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
