// The stand-in daemon as a child process of a test, and small helpers around it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cnx.h"
#include "cnxInt.h"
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

}  // namespace ombrix::test
