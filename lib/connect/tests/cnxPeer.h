// The stand-in daemon as a child process of a test, and small helpers around it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cnx.h"
#include "cnxInt.h"
#include "netTestSupport.h"
#include "testSupport.h"

namespace ombrix::test {

inline std::string PeerPath()
{
    return OMBRIX_AUTHD_PEER;
}

inline std::string PeerFile(const std::string &name)
{
    return std::string(OMBRIX_AUTHD_PEER_DIR) + "/" + name;
}

// A stand-in started with arguments; its first output line (a port, or "ready") is read at
// start. Killed at the end of the scope.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string> &args)
    {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char *> argv;
            std::string path = PeerPath();
            argv.push_back((char *)path.c_str());
            for (const std::string &a : args) {
                argv.push_back((char *)a.c_str());
            }
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        struct pollfd pfd = {out[0], POLLIN, 0};
        char c;
        while (poll(&pfd, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') {
            firstLine_ += c;
        }
        close(out[0]);
    }
    ~PeerProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    int port() const { return atoi(firstLine_.c_str()); }
    const std::string &firstLine() const { return firstLine_; }

private:
    pid_t pid_ = -1;
    std::string firstLine_;
};

// A script that records the arguments it was started with and runs the stand-in with the
// given options in local mode; the library starts it as its daemon.
inline std::string WriteLocalDaemon(const TempDir &dir, const std::string &options,
                                    const std::string &logName = "log")
{
    std::string path = dir.file("authd.sh");
    std::string script = "#!/bin/sh\nexec '" + PeerPath() + "' --log '" + dir.file(logName) + "' " +
                         options + " \"$@\"\n";
    dir.write("authd.sh", script);
    chmod(path.c_str(), 0755);
    return path;
}

// Waits (bounded) until the file holds text, and returns the file's contents.
inline std::string WaitForText(const std::string &path, const std::string &text)
{
    std::string contents;
    for (int i = 0; i < 300; i++) {
        contents = ReadFile(path);
        if (contents.find(text) != std::string::npos) {
            break;
        }
        usleep(10000);
    }
    return contents;
}

// Writes data on fd and reads the same number of bytes back (an echo check).
inline std::string EchoThrough(int fd, const std::string &data)
{
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (write(fd, data.data(), data.size()) != (ssize_t)data.size()) {
        return "";
    }
    std::string back;
    char buf[256];
    struct pollfd pfd = {fd, POLLIN, 0};
    while (back.size() < data.size() && poll(&pfd, 1, 5000) == 1) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        back.append(buf, n);
    }
    return back;
}

// Each test gets its own scripted local daemon and log.
class CnxTest : public testing::Test {
protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
    void TearDown() override
    {
        Cnx_FreeConnection(conn_);
        CnxUtil_FreeAuthParams(params_);
        CnxResetAuthdPath();
        cnxReadTimeoutMs = -1;
    }

    // Each daemon logs to a file of its own: an earlier one may still be writing.
    void UseLocalDaemon(const std::string &options)
    {
        logName_ = "log" + std::to_string(++daemons_);
        std::string script = WriteLocalDaemon(dir_, options, logName_);
        CnxResetAuthdPath();
        Cnx_SetAuthdPath(script.c_str());
    }

    // Connects with the parameters; the parameters and the connection are freed at the end.
    Bool Connect(CnxAuthParams *params)
    {
        params_ = params;
        conn_ = Cnx_NewConnection();
        return Cnx_Connect(params_, conn_);
    }

    std::string PeerLog() { return ReadFile(dir_.file(logName_)); }
    std::string Error() { return Cnx_GetErrorText(conn_) ? Cnx_GetErrorText(conn_) : ""; }

    void ExpectFailure(int code, const std::string &text)
    {
        EXPECT_EQ(conn_->errorCode, code);
        EXPECT_EQ(Error(), text);
        EXPECT_EQ(conn_->sock, -1);
        EXPECT_EQ(conn_->fd, -1);
    }

    TempDir dir_;
    int daemons_ = 0;
    std::string logName_;
    CnxAuthParams *params_ = nullptr;
    CnxConnection *conn_ = nullptr;
};

// tinyproxy on a loopback port, allowing CONNECT only to allowedPort.
class TinyProxy {
public:
    TinyProxy(const TempDir &dir, int allowedPort)
    {
        if (access("/usr/bin/tinyproxy", X_OK) != 0) {
            return;
        }
        for (int attempt = 0; attempt < 5 && port_ == 0; attempt++) {
            // Held while the proxy lives: no other test takes it before tinyproxy binds it.
            held_ = std::make_unique<HeldPort>();
            int port = held_->port();
            dir.write("tinyproxy.conf", "Port " + std::to_string(port) +
                                            "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\n"
                                            "Allow 127.0.0.1\nLogLevel Info\nLogFile \"" +
                                            dir.file("tinyproxy.log") + "\"\nConnectPort " +
                                            std::to_string(allowedPort) + "\n");
            pid_ = fork();
            if (pid_ == 0) {
                int null = open("/dev/null", O_RDWR);
                dup2(null, 1);
                dup2(null, 2);
                execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c",
                      dir.file("tinyproxy.conf").c_str(), (char *)NULL);
                _exit(127);
            }
            if (WaitListening(port)) {
                port_ = port;
            } else {
                Stop();
            }
        }
    }
    ~TinyProxy() { Stop(); }
    int port() const { return port_; }

private:
    static bool WaitListening(int port)
    {
        for (int i = 0; i < 200; i++) {
            if (PortAccepts(port)) {
                return true;
            }
            usleep(10000);
        }
        return false;
    }
    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::unique_ptr<HeldPort> held_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace ombrix::test
