#include "asockTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "pollRegistry.h"

extern char **environ;

namespace asocktest {

static std::string &CapturedText()
{
    static std::string text;
    return text;
}

static void Collect(const char *fmt, va_list args)
{
    char buf[4096];
    vsnprintf(buf, sizeof buf, fmt, args);
    CapturedText() += buf;
}

LogCapture::LogCapture()
{
    CapturedText().clear();
    Log_RegisterBasicFunctions(Collect, Collect);
}

LogCapture::~LogCapture()
{
    Log_RegisterBasicFunctions(NULL, NULL);
}

const std::string &LogCapture::text() const
{
    return CapturedText();
}

void Recorder::Recv(void *buf, int len, AsyncSocket *asock, void *data)
{
    Recorder *r = (Recorder *)data;
    r->received.emplace_back((const char *)buf, len);
    r->receivedInto.push_back(buf);
    if (r->onReceive) {
        r->onReceive(asock);
    }
}

void Recorder::Error(int error, AsyncSocket *asock, void *data)
{
    UNUSED_VARIABLE(asock);
    ((Recorder *)data)->errors.push_back(error);
}

void Recorder::Sent(void *buf, int len, AsyncSocket *asock, void *data)
{
    UNUSED_VARIABLE(asock);
    ((Recorder *)data)->sent.emplace_back(buf, len);
}

void Recorder::Connected(AsyncSocket *asock, void *data)
{
    ((Recorder *)data)->connected.push_back(asock);
}

void AsyncSocketTest::SetUp()
{
    signal(SIGPIPE, SIG_IGN);
    Poll_InitDefault();
}

void AsyncSocketTest::TearDown()
{
    Poll_Exit();
}

void AsyncSocketTest::Turn(int waitMs)
{
    Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, waitMs * 1000);
}

bool AsyncSocketTest::RunUntil(const std::function<bool()> &done, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        Turn(10);
    }
    return true;
}

FdPair::FdPair()
{
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    mine = fds[0];
    peer = fds[1];
}

FdPair::~FdPair()
{
    close(peer);  // mine belongs to the socket under test
}

static struct sockaddr_in LoopbackAddr(int port)
{
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

int ConnectLoopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = LoopbackAddr(port);
    if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int ListenLoopback(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = LoopbackAddr(0);
    if (bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 5) != 0) {
        close(fd);
        return -1;
    }
    *port = LocalPort(fd);
    return fd;
}

int LocalPort(int fd)
{
    struct sockaddr_in addr = {};
    socklen_t len = sizeof addr;
    getsockname(fd, (struct sockaddr *)&addr, &len);
    return ntohs(addr.sin_port);
}

std::string ReadExactly(int fd, size_t len)
{
    std::string out;
    while (out.size() < len) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 5000) <= 0) {
            break;
        }
        char buf[65536];
        ssize_t n = read(fd, buf, std::min(sizeof buf, len - out.size()));
        if (n <= 0) {
            break;
        }
        out.append(buf, n);
    }
    return out;
}

void WriteAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        ASSERT_GT(n, 0);
        done += n;
    }
}

TestCert::TestCert() : certFile(dir.file("cert.pem")), keyFile(dir.file("key.pem"))
{
    std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
        " -keyout '" +
        keyFile + "' -out '" + certFile + "' 2>/dev/null";
    EXPECT_EQ(system(command.c_str()), 0);
}

std::string TestCert::Thumbprint() const
{
    std::string command = "openssl x509 -noout -fingerprint -sha1 -in '" + certFile + "'";
    FILE *f = popen(command.c_str(), "r");
    char line[256] = "";
    if (f != nullptr) {
        if (fgets(line, sizeof line, f) == nullptr) {
            line[0] = '\0';
        }
        pclose(f);
    }
    std::string out = line;
    out = out.substr(out.find('=') + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

Child::Child(const std::vector<std::string> &argv)
{
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> args;
    for (const auto &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid_ = -1;
        ADD_FAILURE() << "spawn " << argv[0];
    }
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
}

Child::~Child()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    close(in_);
    close(out_);
}

bool Child::WaitFor(const std::string &needle, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (output_.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        struct pollfd pfd = {out_, POLLIN, 0};
        if (poll(&pfd, 1, (int)left.count()) <= 0) {
            continue;
        }
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        output_.append(buf, n);
    }
    return true;
}

}  // namespace asocktest
