// Connections over real sockets driven by the default event loop, for the tests.
#pragma once

#include <fcntl.h>

#include <atomic>
#include <thread>

#include "dudoPipe_Streams.h"
#include "onPoll.h"
#include "pollDefault.h"

// A stream pipe on fd, made non-blocking, with one reference for the caller.
inline IDudoPipe *PipeOn(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    IDudoPipe *pipe = DudoPipe_AllocOnStreams(fd, FALSE);
    if (pipe != NULL) {
        pipe->AddRef(pipe);
    }
    return pipe;
}

// Runs one loop class on its own thread.
class LoopThread {
public:
    explicit LoopThread(PollClass pollClass) : pollClass_(pollClass) {}
    ~LoopThread() { Stop(); }
    void Start()
    {
        stop_ = false;
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                Poll_LoopTimeout(FALSE, NULL, pollClass_, 5000);
            }
        });
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    PollClass pollClass_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

