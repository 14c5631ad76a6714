// Posted receives of exact lengths, closing from inside callbacks, peer close and
// cancelling.
#include <string.h>
#include <unistd.h>

#include "asockTestSupport.h"

using namespace asocktest;

namespace {

// Wraps fd in a socket that reports its errors into rec and owns the descriptor from then on. The
// handler must be set before a receive is posted, because AsyncSocket_Recv refuses a socket
// without one.
AsyncSocket *Attach(int fd, Recorder *rec)
{
    int error = -1;
    AsyncSocket *asock = AsyncSocket_AttachToFd(fd, NULL, &error);
    // The fatal ASSERT macros return without a value and cannot be used in a function that returns
    // a pointer, hence the separate null check.
    EXPECT_NE(asock, nullptr) << error;
    if (asock != nullptr) {
        AsyncSocket_SetErrorFn(asock, Recorder::Error, rec);
    }
    return asock;
}

}  // namespace

TEST_F(AsyncSocketTest, ExactLengthReceivesPerReadiness)
{
    struct {
        const char *name;
        VmTimeType drainTimeout;
        // Running totals after each turn. 10 bytes fill the 4-byte buffer twice and leave 2: with
        // one read per readiness the second callback needs a second turn, while draining delivers
        // both in the first. The third turn must add nothing.
        std::vector<size_t> callbacksPerTurn;  // after the peer wrote 10 bytes
    } cases[] = {
        {"one read per readiness", 0, {1, 2, 2}},
        {"draining", 1000000, {2, 2, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FdPair pair;
        Recorder rec;
        AsyncSocket *asock = Attach(pair.mine, &rec);
        AsyncSocket_SetDrainTimeout(asock, c.drainTimeout);
        char buf[4];
        ASSERT_EQ(AsyncSocket_Recv(asock, buf, sizeof buf, (void *)Recorder::Recv, &rec),
                  ASOCKERR_SUCCESS);
        WriteAll(pair.peer, "0123456789");
        for (size_t expected : c.callbacksPerTurn) {
            // Single turns instead of RunUntil, because the number of turns needed is what differs
            // between the cases.
            Turn(50);
            EXPECT_EQ(rec.received.size(), expected);
        }
        // Both into the same buffer, re-posted; the last 2 bytes wait for 2 more.
        EXPECT_EQ(rec.received, (std::vector<std::string>{"0123", "4567"}));
        EXPECT_EQ(rec.receivedInto, (std::vector<void *>{buf, buf}));
        EXPECT_EQ(asock->recvPos, 2);
        WriteAll(pair.peer, "AB");
        ASSERT_TRUE(RunUntil([&] { return rec.received.size() == 3; }));
        // The 2 bytes kept from the first write are completed by the 2 new ones, still under the
        // receive posted at the start.
        EXPECT_EQ(rec.received.back(), "89AB");
        EXPECT_TRUE(rec.errors.empty());
        AsyncSocket_Close(asock);
    }
}

TEST_F(AsyncSocketTest, CallbackMayPostAnotherReceive)
{
    FdPair pair;
    Recorder rec;
    AsyncSocket *asock = Attach(pair.mine, &rec);
    char header[2], body[5];
    rec.onReceive = [&](AsyncSocket *s) {
        // Only the first callback posts. The new receive replaces the 2-byte one for the bytes
        // after "hd"; without it "hello" would arrive in pieces of 2 in header.
        if (rec.received.size() == 1) {
            EXPECT_EQ(AsyncSocket_Recv(s, body, sizeof body, (void *)Recorder::Recv, &rec),
                      ASOCKERR_SUCCESS);
        }
    };
    ASSERT_EQ(AsyncSocket_Recv(asock, header, sizeof header, (void *)Recorder::Recv, &rec), 0);
    WriteAll(pair.peer, "hdhello");
    ASSERT_TRUE(RunUntil([&] { return rec.received.size() == 2; }));
    EXPECT_EQ(rec.received, (std::vector<std::string>{"hd", "hello"}));
    EXPECT_EQ(rec.receivedInto, (std::vector<void *>{header, body}));
    AsyncSocket_Close(asock);
}

// The peer writes enough for two callbacks, and the close in the first must suppress the second,
// with and without draining.
TEST_F(AsyncSocketTest, CloseInsideReceiveCallbackEndsTheWork)
{
    for (VmTimeType drain : {(VmTimeType)0, (VmTimeType)1000000}) {
        SCOPED_TRACE(drain);
        FdPair pair;
        Recorder rec;
        AsyncSocket *asock = Attach(pair.mine, &rec);
        AsyncSocket_SetDrainTimeout(asock, drain);
        int secondClose = -1;
        rec.onReceive = [&](AsyncSocket *s) {
            EXPECT_EQ(AsyncSocket_Close(s), ASOCKERR_SUCCESS);
            secondClose = AsyncSocket_Close(s);  // the callback's reference keeps it alive
        };
        char buf[4];
        ASSERT_EQ(AsyncSocket_Recv(asock, buf, sizeof buf, (void *)Recorder::Recv, &rec), 0);
        WriteAll(pair.peer, "01234567");
        LogCapture log;
        // Handles the receive directly, without a loop turn, and returns the closed code because
        // the callback closed the socket meanwhile. asock must not be used after this.
        ASSERT_EQ(AsyncSocket_DoOneMsg(asock, TRUE, 1000), ASOCKERR_CLOSED);
        EXPECT_EQ(secondClose, ASOCKERR_CLOSED);
        EXPECT_TRUE(log.contains("AsyncSocket_Close() called on already closed asock!"));
        EXPECT_TRUE(log.contains("owner closed connection in recv callback"));
        for (int i = 0; i < 3; i++) {
            // A registration left behind would show up here, by delivering the remaining "4567" or
            // reporting an error.
            AwaitLoopPass();
        }
        EXPECT_EQ(rec.received.size(), 1u);
        EXPECT_TRUE(rec.errors.empty());
        char probe;
        // Both end of file (0) and an error (-1) are accepted, since our end was closed with bytes
        // still unread.
        EXPECT_LE(read(pair.peer, &probe, 1), 0);  // our end is closed
    }
}

// Only 3 of the 8 bytes arrive before the end of the stream. The incomplete receive is never
// delivered; the owner learns of it through the error callback alone.
TEST_F(AsyncSocketTest, PeerCloseReportsRemoteDisconnect)
{
    FdPair pair;
    Recorder rec;
    AsyncSocket *asock = Attach(pair.mine, &rec);
    char buf[8];
    ASSERT_EQ(AsyncSocket_Recv(asock, buf, sizeof buf, (void *)Recorder::Recv, &rec), 0);
    WriteAll(pair.peer, "abc");
    // shutdown ends the stream but leaves the descriptor open, because the FdPair destructor
    // closes it.
    shutdown(pair.peer, SHUT_RDWR);
    LogCapture log;
    ASSERT_TRUE(RunUntil([&] { return !rec.errors.empty(); }));
    EXPECT_EQ(rec.errors[0], ASOCKERR_REMOTE_DISCONNECT);
    EXPECT_TRUE(rec.received.empty());
    EXPECT_TRUE(log.contains("recv detected client closed connection"));
    AsyncSocket_Close(asock);
}

TEST_F(AsyncSocketTest, ReceiveArgumentsAndStates)
{
    FdPair pair;
    Recorder rec;
    int error;
    // Attached without the helper above, which would set the error handler whose absence is tested
    // first.
    AsyncSocket *noHandler = AsyncSocket_AttachToFd(pair.mine, NULL, &error);
    char buf[4];
    void *fn = (void *)Recorder::Recv;
    struct {
        const char *name;
        AsyncSocket *asock;
        void *buf;
        int len;
        void *fn;
        int expected;
    } cases[] = {
        {"no socket", nullptr, buf, 4, fn, ASOCKERR_INVAL},
        {"no error handler", noHandler, buf, 4, fn, ASOCKERR_INVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AsyncSocket_Recv(c.asock, c.buf, c.len, c.fn, &rec), c.expected);
    }
    // With a handler in place, each remaining call can fail only because of its own bad argument.
    AsyncSocket_SetErrorFn(noHandler, Recorder::Error, &rec);
    struct {
        const char *name;
        void *buf;
        int len;
        void *fn;
    } invalid[] = {
        {"no buffer", nullptr, 4, fn},
        {"no function", buf, 4, nullptr},
        {"length 0", buf, 0, fn},
        {"negative length", buf, -1, fn},
    };
    for (const auto &c : invalid) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AsyncSocket_Recv(noHandler, c.buf, c.len, c.fn, &rec), ASOCKERR_INVAL);
    }
    AsyncSocket_Close(noHandler);
}

TEST_F(AsyncSocketTest, CancelReceiveHandsBackThePartialBuffer)
{
    FdPair pair;
    Recorder rec;
    AsyncSocket *asock = Attach(pair.mine, &rec);
    char buf[8];
    ASSERT_EQ(AsyncSocket_Recv(asock, buf, sizeof buf, (void *)Recorder::Recv, &rec), 0);
    WriteAll(pair.peer, "abc");
    // The partial message must be in the buffer before the cancel, or there would be nothing to
    // hand back.
    ASSERT_TRUE(RunUntil([&] { return asock->recvPos == 3; }));

    char out[] = "x";
    ASSERT_EQ(AsyncSocket_Send(asock, out, 1, NULL, NULL), 0);
    LogCapture log;
    // The loop has not turned since the send, so it is still pending and the cancel is refused.
    // The posted receive survives: the later cancel still finds its 3 bytes.
    EXPECT_EQ(AsyncSocket_CancelRecv(asock, NULL, NULL, NULL), ASOCKERR_INVAL);
    EXPECT_TRUE(log.contains("SOCKET Can't cancel request as socket has send operation pending."));
    // Waits for the send callback's registration to go as well as for the list to empty.
    ASSERT_TRUE(RunUntil([&] { return asock->sendBufList == NULL && !asock->sendCbRegistered; }));

    int partial = -1;
    void *recvBuf = nullptr;
    void *recvFn = nullptr;
    EXPECT_EQ(AsyncSocket_CancelRecv(asock, &partial, &recvBuf, &recvFn), ASOCKERR_SUCCESS);
    EXPECT_EQ(partial, 3);
    EXPECT_EQ(recvBuf, (void *)buf);
    EXPECT_EQ(recvFn, (void *)Recorder::Recv);
    EXPECT_EQ(memcmp(buf, "abc", 3), 0);
    // Nothing more arrives for the withdrawn receive.
    WriteAll(pair.peer, "defgh");
    // 3 + 5 bytes would fill the 8-byte buffer exactly, so a receive that was still posted would
    // call back during this pass.
    AwaitLoopPass();
    EXPECT_TRUE(rec.received.empty());
    EXPECT_EQ(AsyncSocket_CancelRecv(nullptr, NULL, NULL, NULL), ASOCKERR_INVAL);
    AsyncSocket_Close(asock);
}

TEST_F(AsyncSocketTest, PassedDescriptorReceive)
{
    FdPair pair;
    Recorder rec;
    AsyncSocket *asock = Attach(pair.mine, &rec);
    char buf[3];
    ASSERT_EQ(AsyncSocket_RecvPassedFd(asock, buf, sizeof buf, (void *)Recorder::Recv, &rec), 0);
    WriteAll(pair.peer, "abc");
    // Ordinary bytes complete this kind of receive too, even when no descriptor came with them.
    ASSERT_TRUE(RunUntil([&] { return rec.received.size() == 1; }));
    EXPECT_EQ(AsyncSocket_GetReceivedFd(asock), -1);  // the SSL layer passes no descriptors
    LogCapture log;
    EXPECT_EQ(AsyncSocket_GetReceivedFd(nullptr), -1);
    EXPECT_TRUE(log.contains("SOCKET Invalid socket while receiving fd!"));
    AsyncSocket_Close(asock);
}
