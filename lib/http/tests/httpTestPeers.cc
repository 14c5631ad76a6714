#include "httpTestPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

namespace httptest {

static double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

ChildServer::ChildServer(const std::vector<std::string> &argv, const std::string &portMarker,
                         int fixedPort)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        std::vector<char *> args;
        for (const auto &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    outFd_ = pipeFds[0];
    fcntl(outFd_, F_SETFL, O_NONBLOCK);
    double deadline = Now() + 10;
    while (Now() < deadline && port_ == 0) {
        if (portMarker.empty()) {
            if (ombrix::test::PortAccepts(fixedPort)) {
                port_ = fixedPort;
            } else {
                usleep(20000);
            }
            continue;
        }
        struct pollfd p = {outFd_, POLLIN, 0};
        poll(&p, 1, 100);
        output();
        size_t at = output_.find(portMarker);
        if (at != std::string::npos) {
            port_ = atoi(output_.c_str() + at + portMarker.size());
        }
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
    }
}

ChildServer::~ChildServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) {
        close(outFd_);
    }
}

std::string ChildServer::output()
{
    char buf[4096];
    ssize_t n;
    while (outFd_ >= 0 && (n = read(outFd_, buf, sizeof buf)) > 0) {
        output_.append(buf, n);
    }
    return output_;
}

std::unique_ptr<ChildServer> StartPythonServer(const std::string &dir)
{
    auto server = std::make_unique<ChildServer>(
        std::vector<std::string>{"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                 "--directory", dir},
        "port ");
    EXPECT_TRUE(server->started()) << server->output();
    return server;
}

bool HaveProgram(const char *name)
{
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

ScriptedServer::ScriptedServer(std::vector<Reply> replies, const std::string &certPrefix)
    : replies_(std::move(replies))
{
    if (!certPrefix.empty()) {
        tls_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(tls_, (certPrefix + ".pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(tls_, (certPrefix + ".key").c_str(), SSL_FILETYPE_PEM);
    }
    listenFd_ = ombrix::test::ListenLoopback(&port_, 16);
    thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer()
{
    stop_ = true;
    thread_.join();
    close(listenFd_);
    SSL_CTX_free(tls_);
}

std::string ScriptedServer::url(const std::string &path) const
{
    return std::string(tls_ != nullptr ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::requests()
{
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

// Waits for fd to become readable while the server is not asked to stop.
static bool WaitReadable(int fd, const std::atomic<bool> &stop)
{
    while (!stop) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            return true;
        }
    }
    return false;
}

void ScriptedServer::Run()
{
    size_t next = 0;
    std::vector<int> held;
    while (WaitReadable(listenFd_, stop_)) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        SSL *ssl = nullptr;
        if (tls_ != nullptr) {
            ssl = SSL_new(tls_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                close(fd);
                continue;
            }
        }
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos &&
               ((ssl != nullptr && SSL_pending(ssl) > 0) || WaitReadable(fd, stop_))) {
            ssize_t n = ssl != nullptr ? SSL_read(ssl, buf, sizeof buf) : read(fd, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            request.append(buf, n);
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(request);
        }
        const Reply &reply = replies_[std::min(next++, replies_.size() - 1)];
        if (reply.stall) {
            held.push_back(fd);
            SSL_free(ssl);
            continue;
        }
        size_t sent = 0;
        while (sent < reply.bytes.size()) {
            const char *data = reply.bytes.data() + sent;
            size_t size = reply.bytes.size() - sent;
            ssize_t n = ssl != nullptr ? SSL_write(ssl, data, (int)size)
                                       : send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += n;
        }
        if (ssl != nullptr) {
            if (!reply.noCloseNotify) {
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
        }
        close(fd);
    }
    for (int fd : held) {
        close(fd);
    }
}

bool MakeTestCertificates(const std::string &dir)
{
    std::string script =
        "set -e; cd '" + dir +
        "'\n"
        "key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out $1; }\n"
        "key ca.key; key server.key; key other.key; key self.key\n"
        "openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj /CN=Http-Test-CA "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign\n"
        "sign() {\n"
        "  openssl req -new -key $1.key -subj /CN=$2 -out $1.csr\n"
        "  printf 'subjectAltName=%s\\n' \"$3\" > $1.ext\n"
        "  openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile $1.ext -out $1.pem\n"
        "}\n"
        "sign server 127.0.0.1 'IP:127.0.0.1,DNS:localhost'\n"
        "sign other other.example 'DNS:other.example'\n"
        "openssl req -x509 -new -key self.key -out self.pem -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1\n";
    FILE *sh = popen("sh >/dev/null 2>&1", "w");
    if (sh == nullptr) {
        return false;
    }
    fputs(script.c_str(), sh);
    return pclose(sh) == 0;
}

}  // namespace httptest
