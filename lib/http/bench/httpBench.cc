// A 100 MiB download from a local server: Http_GetData against curl -o of the same file from
// the same server, in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "http.h"
#include "log.h"
#include "systemConfiguration.h"

namespace {

// 100 << 20 is 104857600 bytes, a whole number of the 1 MiB blocks written below, so the file on
// disk has exactly this size and the throughput figures can use it directly.
const size_t kFileSize = 100 << 20;

void Quiet(const char *, va_list) {}

// A folder with the served file, removed at exit (kept in a plain array, which outlives exit).
char benchDir[4096];

// Serves the file to every connection with sendfile, from a thread on 127.0.0.1.
class FileServer {
public:
    // Binds to port 0, so the kernel picks a free port, and getsockname reads it back for url().
    // The detached thread keeps using this object, so a FileServer must live until the process
    // ends.
    explicit FileServer(const std::string &path) : path_(path)
    {
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(listenFd_, (struct sockaddr *)&addr, sizeof addr);
        listen(listenFd_, 8);
        getsockname(listenFd_, (struct sockaddr *)&addr, &len);
        port_ = ntohs(addr.sin_port);
        std::thread([this] { Run(); }).detach();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file"; }

private:
    // Handles one connection at a time; another client waits in the listen backlog until the
    // current one is closed.
    void Run()
    {
        for (;;) {
            int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            std::string request;
            char buf[1024];
            ssize_t n;
            // Reads up to the blank line that ends the request or until the client stops sending.
            // The text is not looked at, so every path gets the same file.
            while (request.find("\r\n\r\n") == std::string::npos &&
                   (n = read(fd, buf, sizeof buf)) > 0) {
                request.append(buf, n);
            }
            int file = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            fstat(file, &st);
            std::string head =
                "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(st.st_size) + "\r\n\r\n";
            if (write(fd, head.data(), head.size()) == (ssize_t)head.size()) {
                off_t offset = 0;
                // sendfile may send less than asked and moves offset by what it sent, so the loop
                // resumes there; an error or a zero return ends it.
                while (offset < st.st_size &&
                       sendfile(fd, file, &offset, st.st_size - offset) > 0) {
                }
            }
            close(file);
            close(fd);
        }
    }

    std::string path_;
    int listenFd_;
    int port_;
};

FileServer &Server()
{
    // Runs once, at the first call. The object is never deleted because its thread needs it.
    static FileServer *server = [] {
        const char *tmp = getenv("TMPDIR");
        snprintf(benchDir, sizeof benchDir, "%s/ombrix-httpbench-XXXXXX",
                 tmp != nullptr ? tmp : "/tmp");
        if (mkdtemp(benchDir) == nullptr) {
            abort();
        }
        atexit([] {
            std::string command = std::string("rm -rf '") + benchDir + "'";
            if (system(command.c_str()) != 0) {
                fprintf(stderr, "could not remove %s\n", benchDir);
            }
        });
        std::string path = std::string(benchDir) + "/file";
        FILE *f = fopen(path.c_str(), "w");
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); i++) {
            // Adding i >> 9 shifts the pattern every 512 bytes: byte 0 is 0, while byte 512 is
            // (67072 + 1) mod 256 = 1.
            block[i] = (char)(i * 131 + (i >> 9));
        }
        for (size_t written = 0; written < kFileSize; written += block.size()) {
            fwrite(block.data(), 1, block.size(), f);
        }
        fclose(f);

        Log_RegisterBasicFunctions(Quiet, Quiet);
        SCDictionaryRef noProxy = SCDictionary_Create();
        SCDictionary_SetNumber(noProxy, kSCPropNetProxiesHTTPEnable, 0);
        SCDynamicStore_SetTestProxies(noProxy);
        SCDictionary_Release(noProxy);
        return new FileServer(path);
    }();
    return *server;
}

std::string OutputPath()
{
    return std::string(benchDir) + "/download";
}

void BM_HttpGetData(benchmark::State &state)
{
    // Calling Server() ahead of the loop keeps the file's creation out of the timing and sets
    // benchDir before OutputPath() reads it.
    std::string url = Server().url();
    for (auto _ : state) {
        FILE *out = fopen(OutputPath().c_str(), "w");
        int error = 0;
        if (!Http_GetData(url.c_str(), out, &error)) {
            // SkipWithError does not leave the loop body, so the fclose below still runs.
            state.SkipWithError(Http_Err2String(error));
        }
        fclose(out);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_HttpGetData)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlDownload(benchmark::State &state)
{
    // Each timed run includes starting the shell and curl, as well as the transfer.
    std::string command = "curl -s --noproxy '*' -o '" + OutputPath() + "' " + Server().url();
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
// Wall time is what counts here, since curl does its work in a child process.
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
