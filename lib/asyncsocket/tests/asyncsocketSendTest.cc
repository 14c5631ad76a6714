// The send queue, closing with queued buffers, and the blocking helpers.
#include <string.h>
#include <unistd.h>

#include <thread>

#include "asockTestSupport.h"

using namespace asocktest;

namespace {

AsyncSocket *Attach(int fd, Recorder *rec)
{
    AsyncSocket *asock = AsyncSocket_AttachToFd(fd, NULL, NULL);
    EXPECT_NE(asock, nullptr);
    AsyncSocket_SetErrorFn(asock, Recorder::Error, rec);
    return asock;
}

}  // namespace

TEST_F(AsyncSocketTest, QueuedBuffersGoOutInOrder)
{
    FdPair pair;
    Recorder rec;
    AsyncSocket *asock = Attach(pair.mine, &rec);
    char first[] = "first,", second[] = "second";
    ASSERT_EQ(AsyncSocket_Send(asock, first, 6, Recorder::Sent, &rec), 0);
    ASSERT_EQ(AsyncSocket_Send(asock, second, 6, Recorder::Sent, &rec), 0);
    ASSERT_TRUE(RunUntil([&] { return rec.sent.size() == 2; }));
    EXPECT_EQ(ReadExactly(pair.peer, 12), "first,second");
    EXPECT_EQ(rec.sent[0], std::make_pair((void *)first, 6));
    EXPECT_EQ(rec.sent[1], std::make_pair((void *)second, 6));
    EXPECT_FALSE(AsyncSocket_IsSendBufferFull(asock));
    AsyncSocket_Close(asock);
}

TEST_F(AsyncSocketTest, CloseReportsQueuedBuffersWithBytesWritten)
{
    FdPair pair;
    Recorder rec;
    AsyncSocket *asock = Attach(pair.mine, &rec);
    std::string big(8 << 20, 'b');  // more than the pair holds
    char small[] = "tail";
    ASSERT_EQ(AsyncSocket_Send(asock, big.data(), (int)big.size(), Recorder::Sent, &rec), 0);
    ASSERT_EQ(AsyncSocket_Send(asock, small, 4, Recorder::Sent, &rec), 0);
    ASSERT_TRUE(RunUntil([&] { return AsyncSocket_IsSendBufferFull(asock); }));
    int written = asock->sendPos;
    ASSERT_GT(written, 0);
    ASSERT_LT(written, (int)big.size());

    EXPECT_EQ(AsyncSocket_Close(asock), ASOCKERR_SUCCESS);
    ASSERT_EQ(rec.sent.size(), 2u);
    EXPECT_EQ(rec.sent[0], std::make_pair((void *)big.data(), written));
    EXPECT_EQ(rec.sent[1], std::make_pair((void *)small, 0));
    EXPECT_EQ(ReadExactly(pair.peer, big.size()).size(), (size_t)written);
}

TEST_F(AsyncSocketTest, SendArgumentsAndStates)
{
    int port = 0;
    Recorder rec;
    AsyncSocket *listener =
        AsyncSocket_ListenIP(INADDR_LOOPBACK, 0, Recorder::Connected, &rec, NULL, NULL);
    ASSERT_NE(listener, nullptr);
    FdPair pair;
    AsyncSocket *asock = Attach(pair.mine, &rec);
    char buf[] = "x";
    struct {
        const char *name;
        AsyncSocket *asock;
        void *buf;
        int len;
        int expected;
    } cases[] = {
        {"no socket", nullptr, buf, 1, ASOCKERR_INVAL},
        {"no buffer", asock, nullptr, 1, ASOCKERR_INVAL},
        {"length 0", asock, buf, 0, ASOCKERR_INVAL},
        {"listening socket", listener, buf, 1, ASOCKERR_NOTCONNECTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AsyncSocket_Send(c.asock, c.buf, c.len, NULL, NULL), c.expected);
    }
    UNUSED_VARIABLE(port);
    AsyncSocket_Close(asock);
    AsyncSocket_Close(listener);
}

TEST_F(AsyncSocketTest, WriteErrorGoesToTheErrorCallback)
{
    FdPair pair;
    Recorder rec;
    AsyncSocket *asock = Attach(pair.mine, &rec);
    shutdown(pair.peer, SHUT_RDWR);
    char buf[] = "lost";
    ASSERT_EQ(AsyncSocket_Send(asock, buf, 4, Recorder::Sent, &rec), 0);
    ASSERT_TRUE(RunUntil([&] { return !rec.errors.empty(); }));
    EXPECT_EQ(rec.errors[0], ASOCKERR_GENERIC);
    EXPECT_EQ(AsyncSocket_GetGenericErrno(asock), EPIPE);
    AsyncSocket_Close(asock);
    EXPECT_EQ(rec.sent, (std::vector<std::pair<void *, int>>{{buf, 0}}));
}

TEST_F(AsyncSocketTest, BlockingSendAndReceive)
{
    FdPair pair;
    Recorder rec;
    AsyncSocket *asock = Attach(pair.mine, &rec);
    char out[] = "blocking";
    int done = -1;
    EXPECT_EQ(AsyncSocket_SendBlocking(asock, out, 8, &done, 1000), ASOCKERR_SUCCESS);
    EXPECT_EQ(done, 8);
    EXPECT_EQ(ReadExactly(pair.peer, 8), "blocking");

    std::thread writer([&] {
        WriteAll(pair.peer, "ab");
        usleep(20000);
        WriteAll(pair.peer, "cd");
    });
    char in[4];
    EXPECT_EQ(AsyncSocket_RecvBlocking(asock, in, 4, &done, -1), ASOCKERR_SUCCESS);
    writer.join();
    EXPECT_EQ(done, 4);
    EXPECT_EQ(memcmp(in, "abcd", 4), 0);

    WriteAll(pair.peer, "x");
    EXPECT_EQ(AsyncSocket_RecvBlocking(asock, in, 4, &done, 50), ASOCKERR_TIMEOUT);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(AsyncSocket_RecvBlocking(asock, in, 4, &done, 0), ASOCKERR_TIMEOUT);

    shutdown(pair.peer, SHUT_WR);
    LogCapture log;
    EXPECT_EQ(AsyncSocket_RecvBlocking(asock, in, 4, &done, 1000), ASOCKERR_REMOTE_DISCONNECT);
    EXPECT_TRUE(log.contains("blocking recv detected peer closed connection"));
    EXPECT_EQ(AsyncSocket_RecvBlocking(nullptr, in, 4, &done, 0), ASOCKERR_INVAL);
    AsyncSocket_Close(asock);
}

TEST_F(AsyncSocketTest, FlushWritesTheQueue)
{
    FdPair pair;
    Recorder rec;
    AsyncSocket *asock = Attach(pair.mine, &rec);
    std::string big(4 << 20, 'f');
    ASSERT_EQ(AsyncSocket_Send(asock, big.data(), (int)big.size(), Recorder::Sent, &rec), 0);
    // Nobody reads: the time runs out with data left.
    EXPECT_EQ(AsyncSocket_Flush(asock, 50), ASOCKERR_TIMEOUT);
    EXPECT_TRUE(rec.sent.empty());

    std::string got;
    std::thread reader([&] { got = ReadExactly(pair.peer, big.size()); });
    EXPECT_EQ(AsyncSocket_Flush(asock, -1), ASOCKERR_SUCCESS);
    reader.join();
    EXPECT_EQ(got.size(), big.size());
    EXPECT_EQ(rec.sent.size(), 1u);
    EXPECT_EQ(AsyncSocket_Flush(nullptr, 0), ASOCKERR_INVAL);
    AsyncSocket_Close(asock);
}

TEST_F(AsyncSocketTest, DoOneMsgWritesTheQueue)
{
    FdPair pair;
    Recorder rec;
    AsyncSocket *asock = Attach(pair.mine, &rec);
    char buf[] = "one";
    ASSERT_EQ(AsyncSocket_Send(asock, buf, 3, Recorder::Sent, &rec), 0);
    EXPECT_EQ(AsyncSocket_DoOneMsg(asock, FALSE, 1000), ASOCKERR_SUCCESS);
    EXPECT_EQ(rec.sent.size(), 1u);
    EXPECT_EQ(ReadExactly(pair.peer, 3), "one");
    AwaitLoopPass();  // the registered write callback finds nothing left
    AsyncSocket_Close(asock);
}
