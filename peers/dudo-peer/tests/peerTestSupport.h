// A subscriber database with its own event-loop thread, for connecting to the DUDO peer.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dudoCnx.h"
#include "dudoPipe_Streams.h"
#include "onPoll.h"
#include "pollDefault.h"

class Subscriber {
public:
    Subscriber()
    {
        Poll_InitDefaultLocked();
        poll_ = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
        Dudo_AllocDb(&db);
        Dudo_AllocCtx(db, &ctx);
        loop_ = std::thread([this] {
            while (!stop_.load()) {
                Bool exit = FALSE;
                Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 10000);
            }
        });
    }
    ~Subscriber()
    {
        if (path[0] != '\0') {
            DudoCnx_RemoveConnection(db, path);
        }
        stop_ = true;
        loop_.join();
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(db);
        poll_->Release(poll_);
        Poll_Exit();
    }

    // Subscribes over fd, which the connection then owns.
    DudoRet Connect(int fd)
    {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        IDudoPipe *pipe = DudoPipe_AllocOnStreams(fd, FALSE);
        if (pipe == NULL) {
            close(fd);
            return DUDO_E_NO_MEMORY;
        }
        pipe->AddRef(pipe);
        DudoRet ret = Dudo_AddPipeCnx(db, DUDO_CNX_SUB, pipe, poll_, path);
        pipe->Release(pipe);
        return ret;
    }

    std::string Get(const std::string &p)
    {
        char *value = NULL;
        DudoRet ret = Dudo_AllocGet(ctx, NULL, p.c_str(), &value);
        if (ret < 0) {
            return "<error " + std::to_string(ret) + ">";
        }
        std::string text = value == NULL ? "<unset>" : value;
        free(value);
        return text;
    }

    IDudoPoll *poll() const { return poll_; }

    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    char path[DUDO_PATH_BUF_SIZE] = "";

private:
    IDudoPoll *poll_ = NULL;
    std::thread loop_;
    std::atomic<bool> stop_{false};
};

// Starts the DUDO peer with args (after the program name) and the extra descriptors kept
// open in it; returns its pid.
inline pid_t StartPeer(const std::vector<std::string> &args)
{
    std::vector<char *> argv = {(char *)DUDO_PEER};
    for (const std::string &a : args) {
        argv.push_back((char *)a.c_str());
    }
    argv.push_back(NULL);
    pid_t pid = fork();
    if (pid == 0) {
        execv(DUDO_PEER, argv.data());
        _exit(127);
    }
    return pid;
}

// The peer's exit status, or -1 when it did not end within a few seconds (it is killed).
inline int WaitPeer(pid_t pid)
{
    for (int i = 0; i < 500; i++) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
    return -1;
}
