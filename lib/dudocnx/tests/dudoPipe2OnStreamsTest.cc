// The completion-style pipe over a stream pipe and the default event loop, as a connection
// drives it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "dudoPipe2.h"
#include "dudoPipe_Streams.h"
#include "mempool.h"
#include "onPoll.h"

namespace {

struct Completion {
    IDudoPipe2 *pipe;
    DudoPipe2Completion type;
    int calls = 0;
    DudoRet last = DUDO_S_FALSE;
};

void OnReady(void *data)
{
    Completion *c = (Completion *)data;
    c->calls++;
    c->last = c->pipe->CheckIOCompletion(c->pipe, c->type);
}

class Pipe2OnStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        Poll_InitDefault();
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        for (int fd : fds) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        IDudoPipe *pipe = DudoPipe_AllocOnStreams(fds[0], FALSE);
        peer_ = DudoPipe_AllocOnStreams(fds[1], FALSE);
        peer_->AddRef(peer_);
        IDudoPoll *poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
        // As the connection layer does: the adapter holds the only references.
        p2_ = DudoPipe2_CreateFromPipe(pipe, poll);
        p2_->AddRef(p2_);
        poll->Release(poll);
        MemPool_InitMalloc(&pool_);
    }
    void TearDown() override
    {
        EXPECT_EQ(p2_->Release(p2_), 0);
        if (peer_ != NULL) {
            peer_->Release(peer_);
        }
        Poll_Exit();
    }

    void LoopUntil(const Completion &c)
    {
        for (int turns = 0; c.last != DUDO_S_OK && turns < 1000; turns++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100000);
            ASSERT_GE(peer_->ProcessIO(peer_), 0);
            ASSERT_GE(c.last, 0);
        }
    }

    IDudoPipe2 *p2_ = NULL;
    IDudoPipe *peer_ = NULL;
    MemPool pool_;
};

TEST_F(Pipe2OnStreams, SendAndReceiveThroughTheEventLoop)
{
    std::string big(1 << 20, 'q');
    ASSERT_EQ(p2_->WriteStr(p2_, big.c_str()), DUDO_S_OK);
    EXPECT_NE(p2_->GetIoState(p2_) & DUDO_PIPE_UNSENT, 0u);

    Completion send = {p2_, DUDO_PIPE2_SEND_COMPLETION};
    ASSERT_EQ(p2_->SendInitiate(p2_, OnReady, &send), DUDO_S_FALSE);
    EXPECT_EQ(p2_->GetIoState(p2_), (uint32)DUDO_PIPE_SEND_WAITING);
    LoopUntil(send);
    EXPECT_EQ(send.last, DUDO_S_OK);
    EXPECT_EQ(p2_->GetIoState(p2_), (uint32)DUDO_PIPE_WRITABLE);
    int callsWhenDone = send.calls;
    Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 1000);
    EXPECT_EQ(send.calls, callsWhenDone);  // unregistered once complete

    ASSERT_TRUE(peer_->GetIoState(peer_) & DUDO_PIPE_READABLE);
    char *str = NULL;
    ASSERT_EQ(peer_->AllocReadStr(peer_, &pool_, &str), DUDO_S_FALSE);
    EXPECT_EQ(std::string(str), big);
    free(str);

    Completion recv = {p2_, DUDO_PIPE2_RECV_COMPLETION};
    ASSERT_EQ(p2_->RecvInitiate(p2_, OnReady, &recv), DUDO_S_FALSE);
    EXPECT_EQ(p2_->RecvInitiate(p2_, OnReady, &recv), DUDO_E_IN_PROGRESS);
    ASSERT_EQ(peer_->WriteStr(peer_, "answer"), DUDO_S_OK);
    ASSERT_EQ(peer_->Flush(peer_, DUDO_PIPE_WAIT_NONE), DUDO_S_OK);
    LoopUntil(recv);
    EXPECT_EQ(recv.calls, 1);
    char buf[16];
    EXPECT_EQ(p2_->ReadStr(p2_, buf, sizeof buf), DUDO_S_FALSE);
    EXPECT_STREQ(buf, "answer");
}

// The loop's receive completion outlives a blocking receive on the same pipe: the loop may be
// asleep on the descriptor, so a registration dropped and made again would never reach it.
TEST_F(Pipe2OnStreams, ABlockingReceiveKeepsTheLoopsCompletion)
{
    Completion recv = {p2_, DUDO_PIPE2_RECV_COMPLETION};
    ASSERT_EQ(p2_->RecvInitiate(p2_, OnReady, &recv), DUDO_S_FALSE);
    char buf[16];
    for (const char *message : {"status", "later"}) {
        ASSERT_EQ(peer_->WriteStr(peer_, message), DUDO_S_OK);
        ASSERT_EQ(peer_->Flush(peer_, DUDO_PIPE_WAIT_NONE), DUDO_S_OK);
        if (strcmp(message, "status") == 0) {
            ASSERT_EQ(p2_->Recv(p2_, 1000), DUDO_S_OK);
            EXPECT_NE(p2_->GetIoState(p2_) & DUDO_PIPE_RECV_WAITING, 0u);
        } else {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100000);
            EXPECT_EQ(recv.calls, 1);
            EXPECT_EQ(recv.last, DUDO_S_OK);
        }
        ASSERT_EQ(p2_->ReadStr(p2_, buf, sizeof buf), DUDO_S_FALSE);
        EXPECT_STREQ(buf, message);
    }
}

TEST_F(Pipe2OnStreams, APeerThatGoesAwayEndsTheWait)
{
    Completion recv = {p2_, DUDO_PIPE2_RECV_COMPLETION};
    ASSERT_EQ(p2_->RecvInitiate(p2_, OnReady, &recv), DUDO_S_FALSE);
    peer_->Release(peer_);
    peer_ = NULL;
    Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100000);
    EXPECT_EQ(recv.calls, 1);
    EXPECT_EQ(recv.last, DUDO_E_PIPE_READ_FAILED);
    EXPECT_EQ(p2_->CheckIOCompletion(p2_, DUDO_PIPE2_RECV_COMPLETION), DUDO_E_PIPE_BROKEN);
    EXPECT_EQ(p2_->Recv(p2_, 100), DUDO_E_PIPE_BROKEN);
}

}  // namespace
