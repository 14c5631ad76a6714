/*
 * Runs a real poll loop on the test's own thread: SetUp starts it, Turn makes one pass, and
 * RunUntil and AwaitLoopPass are built on Turn. The static callbacks find their Recorder through
 * the data pointer given at registration, so a Recorder must outlive the last callback of its
 * socket.
 */
#include "asockTestSupport.h"

#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "pollRegistry.h"
#include "pollLoopPass.h"

namespace asocktest {

void Recorder::Recv(void *buf, int len, AsyncSocket *asock, void *data)
{
    Recorder *r = (Recorder *)data;
    // Copied at once, because a receive that stays posted writes into the same buffer again.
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
    // Without this, writing to a closed peer would end the test process instead of failing with
    // EPIPE.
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
        // done() is tested before the clock, so a condition met by the last turn still counts
        // after the deadline.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        Turn(10);
    }
    return true;
}

void AsyncSocketTest::AwaitLoopPass()
{
    bool ran = false;
    ASSERT_TRUE(ombrix::test::MarkLoopPass(&ran));
    ASSERT_TRUE(RunUntil([&] { return ran; }));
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

}  // namespace asocktest
