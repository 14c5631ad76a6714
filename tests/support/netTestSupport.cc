/*
 * Builds the loopback peers that network tests talk to: plain sockets, certificates made by the
 * openssl tool, and piped child processes. A TestCert comes first, its file paths go into the
 * s_server command line, and OpensslServer runs that command through Child. Child gathers standard
 * output in one growing buffer, and the server's port is read from that text. Set-up failures in
 * the constructors are recorded as gtest failures and not thrown, so an object may exist with its
 * port still 0.
 */
#include "netTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

extern char **environ;

namespace ombrix::test {

static struct sockaddr_in LoopbackAddr(int port)
{
    // Port and address are stored in network byte order; port 0 leaves the choice to the kernel at
    // bind.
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

bool PortAccepts(int port)
{
    // The probe is a real connection, so a server that stops after a set number of connections,
    // such as s_server with -naccept 1, spends one on it.
    int fd = ConnectLoopback(port);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

int ListenLoopback(int *port, int backlog)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = LoopbackAddr(0);
    // Binding to port 0 takes a free port, which LocalPort reads back below; on failure *port is
    // left as it was.
    if (bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(fd, backlog) != 0) {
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

RefusingPort::RefusingPort(bool shareable)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = LoopbackAddr(0);
    int on = 1;
    // SO_REUSEADDR has to be set before bind, because bind is where the kernel checks whether the
    // port may be shared.
    if (fd_ < 0 || (shareable && setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
        bind(fd_, (struct sockaddr *)&addr, sizeof addr) != 0) {
        ADD_FAILURE() << "cannot bind a loopback port: " << strerror(errno);
        return;
    }
    port_ = LocalPort(fd_);
}

RefusingPort::~RefusingPort()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

void SetNonBlocking(int fd, bool nonBlocking)
{
    // F_SETFL replaces the status flags as a whole, so the current ones are read first and only
    // O_NONBLOCK is changed.
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

std::string ReadExactly(int fd, size_t len)
{
    std::string out;
    while (out.size() < len) {
        struct pollfd pfd = {fd, POLLIN, 0};
        // The 5 seconds start again for each wait, so slow but steady data is read to the end. A
        // result shorter than len is the caller's only sign of a timeout, error or close.
        if (poll(&pfd, 1, 5000) <= 0) {
            break;
        }
        char buf[65536];
        // Asking for no more than is missing leaves bytes after len in the socket for the next
        // reader.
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
        // A write may take only part of the data, hence the loop. ASSERT_GT returns from this
        // function only; the calling test runs on unless it checks for the failure.
        ASSERT_GT(n, 0);
        done += n;
    }
}

std::string OpensslThumbprint(const std::string &certFile)
{
    std::string out =
        CommandOutput("openssl x509 -noout -fingerprint -sha1 -in '" + certFile + "'");
    // The fingerprint follows the first '=' of the tool's output; without one the result is empty.
    size_t eq = out.find('=');
    return eq == std::string::npos ? "" : out.substr(eq + 1);
}

static void RunOpenssl(const std::string &command)
{
    std::string quiet = command + " >/dev/null 2>&1";
    EXPECT_EQ(system(quiet.c_str()), 0) << command;
}

// Also creates the new private key at keyFile, which the callers then use. The name lands inside
// single quotes in a shell command, so it must not contain one.
static std::string NewRequest(const TempDir &dir, const std::string &commonName,
                              const std::string &keyFile)
{
    std::string request = dir.file("req.csr");
    RunOpenssl("openssl req -new -newkey rsa:2048 -nodes -subj '/CN=" + commonName + "' -keyout '" +
               keyFile + "' -out '" + request + "'");
    return request;
}

// The paths come from dir, which therefore has to stay declared before them in the struct.
TestCert::TestCert(const std::string &commonName, Kind kind)
    : certFile(dir.file("cert.pem")), keyFile(dir.file("key.pem"))
{
    if (kind == SELF_SIGNED) {
        RunOpenssl("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + commonName +
                   "' -keyout '" + keyFile + "' -out '" + certFile + "'");
        return;
    }
    // openssl req cannot date a certificate in the past; openssl ca can.
    dir.write("index.txt", "");
    // openssl ca expects its database and serial file to exist beforehand; an empty index is a
    // database with no certificates yet.
    dir.write("serial", "01\n");
    std::string config = dir.write("ca.cnf",
                                   "[ca]\ndefault_ca = dated\n[dated]\n"
                                   "database = " +
                                       dir.file("index.txt") +
                                       "\n"
                                       "new_certs_dir = " +
                                       dir.path() +
                                       "\n"
                                       "serial = " +
                                       dir.file("serial") +
                                       "\n"
                                       "default_md = sha256\npolicy = anyName\n"
                                       "[anyName]\ncommonName = supplied\n");
    std::string request = NewRequest(dir, commonName, keyFile);
    // With -selfsign the signing key must be the one that signed the request, so keyFile serves
    // for both. -batch keeps the tool from asking for confirmation.
    RunOpenssl("openssl ca -batch -config '" + config + "' -selfsign -keyfile '" + keyFile +
               "' -in '" + request +
               "' -startdate 20000101000000Z -enddate 20000102000000Z"
               " -out '" +
               certFile + "'");
}

TestCert::TestCert(const std::string &commonName, const TestCert &issuer,
                   const std::string &extensions)
    : certFile(dir.file("cert.pem")), keyFile(dir.file("key.pem"))
{
    std::string request = NewRequest(dir, commonName, keyFile);
    std::string extFile = dir.write("ext.cnf", extensions + "\n");
    RunOpenssl("openssl x509 -req -in '" + request + "' -CA '" + issuer.certFile + "' -CAkey '" +
               issuer.keyFile + "' -set_serial " + std::to_string(rand() + 1) +
               " -days 2 -extfile '" + extFile + "' -out '" + certFile + "'");
}

Child::Child(const std::vector<std::string> &argv)
{
    int inPipe[2], outPipe[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, while the copies dup2 puts on 0
    // and 1 stay open there. A child holding the write end of its own input would never see it
    // end.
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
    // If the parent kept the child's write end, reading out_ would never report the end of output.
    close(inPipe[0]);
    close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
}

Child::~Child()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waiting reaps the child, so it has ended before its pipes are closed.
        waitpid(pid_, nullptr, 0);
    }
    close(in_);
    close(out_);
}

// Reads once what standard output holds, waiting up to timeoutMs for it: TRUE when bytes came.
bool Child::ReadOnce(int timeoutMs)
{
    struct pollfd pfd = {out_, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) <= 0) {
        return false;
    }
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    // Only end of output or a read error sets closed_; a timeout also returns false but leaves it
    // unset, so callers can tell them apart.
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    output_.append(buf, n);
    return true;
}

bool Child::WaitFor(const std::string &needle, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Output is never consumed, so text that arrived before the call matches at once.
    while (output_.find(needle) == std::string::npos) {
        // Rounded up and never below zero, so even a short wait takes one look.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        // With 0.4 ms left this waits 1 ms; past the deadline it is 0, which makes that look the
        // last unless bytes come.
        int waitMs = (int)std::max<long long>(left.count(), 0);
        if (!ReadOnce(waitMs) && (closed_ || waitMs == 0)) {
            return false;
        }
    }
    return true;
}

const std::string &Child::ReadAvailable()
{
    while (!closed_ && ReadOnce(0)) {
    }
    return output_;
}

void Child::Write(const std::string &text)
{
    // The pipe stays open afterwards, so the child sees no end of input.
    EXPECT_EQ(write(in_, text.data(), text.size()), (ssize_t)text.size());
}

static std::vector<std::string> ServerArgs(const TestCert &cert,
                                           const std::vector<std::string> &extra,
                                           OpensslServer::Reply reply)
{
    // Port 0 lets the system choose; the constructor learns the number from the ACCEPT line.
    std::vector<std::string> args = {"openssl", "s_server",    "-accept", "127.0.0.1:0",
                                     "-cert",   cert.certFile, "-key",    cert.keyFile};
    // openssl keeps the first -naccept it is given.
    if (std::find(extra.begin(), extra.end(), "-naccept") == extra.end()) {
        args.insert(args.end(), {"-naccept", "1"});
    }
    // FROM_STDIN adds no switch, since s_server by default sends its standard input to the client.
    if (reply == OpensslServer::STATUS_PAGE) {
        args.push_back("-www");
    } else if (reply == OpensslServer::REVERSED_LINES) {
        args.push_back("-rev");
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

OpensslServer::OpensslServer(const TestCert &cert, const std::vector<std::string> &extra,
                             Reply reply)
    : child_(ServerArgs(cert, extra, reply))
{
    const std::string marker = "ACCEPT 127.0.0.1:";
    if (!child_.WaitFor(marker) || !child_.WaitFor("\n")) {
        ADD_FAILURE() << "s_server did not start: " << child_.output();
        return;
    }
    const std::string &out = child_.output();
    port_ = atoi(out.c_str() + out.find(marker) + marker.size());
}

}  // namespace ombrix::test
