// A DUDO pipe driven by Poll on the run loop: its sends and receives complete as the loop runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <string>

#include "pollTestLoop.h"
#include "cfRunLoop.h"
#include "dudoPipe2.h"
#include "dudoPipe_Streams.h"
#include "mempool.h"
#include "onPoll.h"
#include "pollCF.h"

namespace {

// Follows one send or receive. The result starts as DUDO_S_FALSE, which stands for "still pending"
// in the wait below.
struct Completion {
    IDudoPipe2 *pipe;
    DudoPipe2Completion type;
    int calls = 0;
    DudoRet last = DUDO_S_FALSE;
    static void OnReady(void *data)
    {
        auto *c = static_cast<Completion *>(data);
        c->calls++;
        // The callback only says that there is something to check; the outcome comes from this
        // call.
        c->last = c->pipe->CheckIOCompletion(c->pipe, c->type);
    }
};

TEST(PollCFDudoPipe, SendAndReceiveCompleteOnTheRunLoop)
{
    signal(SIGPIPE, SIG_IGN);
    ombrix::test::OwnPollLoop noDefaultLoop(false);  // the shared loop goes down meanwhile
    PollCF_Install();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // One thread serves both ends, so a blocking write of the large string would wait for a reader
    // that never gets its turn.
    for (int fd : fds) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    IDudoPipe *peer = DudoPipe_AllocOnStreams(fds[1], FALSE);
    peer->AddRef(peer);
    IDudoPoll *poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
    IDudoPipe2 *pipe = DudoPipe2_CreateFromPipe(DudoPipe_AllocOnStreams(fds[0], FALSE), poll);
    // The one counted reference, as the Release at the end is expected to bring the count to 0.
    pipe->AddRef(pipe);
    poll->Release(poll);
    MemPool pool;
    MemPool_InitMalloc(&pool);
    auto runUntil = [&](const Completion &c) {
        const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + 60;
        // Ends on success, on a negative result, which is a failure, or after a minute.
        while (c.last != DUDO_S_OK && c.last >= 0 && CFAbsoluteTimeGetCurrent() < deadline) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, TRUE);
            // The peer is not on the run loop, so its reads and writes are moved along by hand
            // after each turn.
            ASSERT_GE(peer->ProcessIO(peer), 0);
        }
    };

    // 1 << 20 is 1,048,576 bytes, enough that the send is expected to be still pending when
    // SendInitiate returns.
    std::string big(1 << 20, 'q');
    ASSERT_EQ(pipe->WriteStr(pipe, big.c_str()), DUDO_S_OK);
    Completion send = {pipe, DUDO_PIPE2_SEND_COMPLETION};
    ASSERT_EQ(pipe->SendInitiate(pipe, Completion::OnReady, &send), DUDO_S_FALSE);
    runUntil(send);
    EXPECT_EQ(send.last, DUDO_S_OK);
    char *str = NULL;
    ASSERT_EQ(peer->AllocReadStr(peer, &pool, &str), DUDO_S_FALSE);
    EXPECT_EQ(std::string(str), big);
    free(str);

    Completion recv = {pipe, DUDO_PIPE2_RECV_COMPLETION};
    // The receive starts before the peer has written anything, so it has to wait for the loop.
    ASSERT_EQ(pipe->RecvInitiate(pipe, Completion::OnReady, &recv), DUDO_S_FALSE);
    ASSERT_EQ(peer->WriteStr(peer, "answer"), DUDO_S_OK);
    ASSERT_EQ(peer->Flush(peer, DUDO_PIPE_WAIT_NONE), DUDO_S_OK);
    runUntil(recv);
    EXPECT_EQ(recv.calls, 1);
    char buf[16];
    EXPECT_EQ(pipe->ReadStr(pipe, buf, sizeof buf), DUDO_S_FALSE);
    EXPECT_STREQ(buf, "answer");

    EXPECT_EQ(pipe->Release(pipe), 0);
    peer->Release(peer);
    Poll_Exit();
}

}  // namespace
