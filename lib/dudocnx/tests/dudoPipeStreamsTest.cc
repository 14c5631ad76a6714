/*
 * Drives a stream pipe over a Unix socket pair and checks its framing, its states and its
 * failures. In most tests the raw peer descriptor writes exact bytes and reads back what the pipe
 * sent, while OtherPipe turns that end into a second pipe for two-way traffic. Tokens travel as a
 * hexadecimal length, a space and the bytes, and a NUL ends the message; reads succeed only once
 * that NUL has arrived. The waiting tests replace the global poll step with a counter, so timeouts
 * are counted, not slept. Failures that break a pipe are permanent, so tests that need several of
 * them rebuild the fixture.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dudoPipeBuf.h"
#include "dudoPipe_Streams.h"
#include "dudoPipe_StreamsInt.h"
#include "logCapture.h"
#include "mempool.h"

namespace {

using ombrix::test::LogCapture;

void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A stream pipe over one end of a socket pair; the other end stays a raw descriptor for the
// test to play the peer, or becomes a second pipe.
class StreamPipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // Only the pipe's end is non-blocking at first. The peer's end stays blocking, so a large
        // write from a test waits for room instead of failing.
        SetNonBlocking(fds[0]);
        fd_ = fds[0];
        peer_ = fds[1];
        pipe_ = DudoPipe_AllocOnStreams(fd_, FALSE);
        ASSERT_NE(pipe_, nullptr);
        // A new pipe starts without a reference, so this first AddRef returns 1 and the Release in
        // TearDown, returning 0, destroys it.
        EXPECT_EQ(pipe_->AddRef(pipe_), 1);
        MemPool_InitMalloc(&pool_);
    }
    void TearDown() override
    {
        if (other_ != NULL) {
            other_->Release(other_);
        }
        EXPECT_EQ(pipe_->Release(pipe_), 0);
        // F_GETFD fails with -1 on a closed descriptor.
        EXPECT_EQ(fcntl(fd_, F_GETFD), -1);  // the pipe closed its descriptor
        if (peer_ >= 0) {
            close(peer_);
        }
    }

    // Turns the raw peer into a second pipe.
    IDudoPipe *OtherPipe()
    {
        SetNonBlocking(peer_);
        other_ = DudoPipe_AllocOnStreams(peer_, FALSE);
        other_->AddRef(other_);
        // The second pipe now owns the descriptor and closes it on its last Release; -1 keeps
        // TearDown from closing the number again.
        peer_ = -1;
        return other_;
    }

    void PeerSends(const std::string &bytes)
    {
        ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }

    // What the peer has received so far.
    std::string PeerReceived()
    {
        std::string all;
        char buf[4096];
        // Makes the loop below end when the socket is empty; a blocking read would wait for bytes
        // that may not come. The peer stays non-blocking afterwards.
        SetNonBlocking(peer_);
        ssize_t n;
        while ((n = read(peer_, buf, sizeof buf)) > 0) {
            all.append(buf, n);
        }
        return all;
    }

    // Asks the pipe's own descriptor how many bytes wait in the kernel, that is, what the peer
    // sent and the pipe has not yet taken in.
    size_t PeerUnread()
    {
        int n = 0;
        ioctl(fd_, FIONREAD, &n);
        return n;
    }

    uint32 State() { return pipe_->GetIoState(pipe_); }

    DudoRet Write(const char *str) { return pipe_->WriteStr(pipe_, str); }

    // Reads one token from the given pipe, or from pipe_ when none is given. The buffer starts as
    // a valid string, so the pair can be built even if a failed read writes nothing. Its 256 bytes
    // are the limit that the small-buffer test exceeds.
    std::pair<DudoRet, std::string> Read(IDudoPipe *p = NULL)
    {
        p = p == NULL ? pipe_ : p;
        char buf[256] = "untouched";
        DudoRet ret = p->ReadStr(p, buf, sizeof buf);
        return {ret, buf};
    }

    int fd_ = -1;
    int peer_ = -1;
    IDudoPipe *pipe_ = NULL;
    IDudoPipe *other_ = NULL;
    MemPool pool_;
};

// NULL and "" are both sent as a token of length zero. The expected ten bytes are "3 abc" (5), "0
// " twice (4) and one NUL (1), and nothing reaches the peer before Flush.
TEST_F(StreamPipeTest, FlushFramesTheMessageOnce)
{
    EXPECT_EQ(State(), (uint32)DUDO_PIPE_WRITABLE);
    EXPECT_EQ(Write("abc"), DUDO_S_OK);
    EXPECT_EQ(Write(NULL), DUDO_S_OK);
    EXPECT_EQ(Write(""), DUDO_S_OK);
    EXPECT_EQ(PeerReceived(), "");
    EXPECT_EQ(pipe_->Flush(pipe_, DUDO_PIPE_WAIT_NONE), DUDO_S_OK);
    EXPECT_EQ(PeerReceived(), std::string("3 abc0 0 \0", 10));

    // Nothing written since: no second terminator, and no waiting either.
    EXPECT_EQ(pipe_->Flush(pipe_, DUDO_PIPE_WAIT_NONE), DUDO_S_OK);
    // The peer never answers here, so a Flush that waited although it had sent nothing would hang
    // the test.
    EXPECT_EQ(pipe_->Flush(pipe_, DUDO_PIPE_WAIT_RECV), DUDO_S_OK);
    EXPECT_EQ(PeerReceived(), "");
    EXPECT_EQ(State(), (uint32)DUDO_PIPE_WRITABLE);
}

TEST_F(StreamPipeTest, ReadsWholeMessagesOnly)
{
    PeerSends("5 hel");
    EXPECT_EQ(Read().first, DUDO_E_PIPE_WOULD_BLOCK);
    EXPECT_EQ(PeerUnread(), 5u);  // untouched by the read
    EXPECT_EQ(pipe_->ProcessIO(pipe_), DUDO_S_OK);
    // DUDO_S_OK means that bytes moved, DUDO_S_FALSE that there was nothing to move. Taking in
    // part of a message does not make the pipe readable.
    EXPECT_EQ(pipe_->ProcessIO(pipe_), DUDO_S_FALSE);
    EXPECT_EQ(State(), (uint32)DUDO_PIPE_WRITABLE);

    // Finishes "hello", adds "x" and ends the first message, then sends a second one holding "y".
    // The literal is split because "\01" would be read as one octal escape instead of a NUL and a
    // digit.
    PeerSends(
        std::string("lo1 x\0"
                    "1 y\0",
                    10));
    EXPECT_EQ(pipe_->ProcessIO(pipe_), DUDO_S_OK);
    EXPECT_EQ(State(), (uint32)(DUDO_PIPE_WRITABLE | DUDO_PIPE_READABLE));
    EXPECT_EQ(Read(), std::make_pair(DudoRet(DUDO_S_OK), std::string("hello")));
    // "x" ends its message, yet the answer is DUDO_S_OK because another whole message is already
    // buffered.
    EXPECT_EQ(Read(), std::make_pair(DudoRet(DUDO_S_OK), std::string("x")));
    EXPECT_EQ(Read(), std::make_pair(DudoRet(DUDO_S_FALSE), std::string("y")));
    EXPECT_EQ(State(), (uint32)DUDO_PIPE_WRITABLE);
    EXPECT_EQ(Read().first, DUDO_E_PIPE_WOULD_BLOCK);
}

// A reader that knows the bytes ahead passes them as it would pass their tokens, and the
// count of bytes read (terminators too) tells it where it is.
TEST_F(StreamPipeTest, BytesOfTheMessageAtHandArePassedAsTheirTokens)
{
    const uint8 *bytes = NULL;
    uint32 length = 7;
    uint64 position = 9;
    PeerSends("2 ab");
    // Starting values of 7 and 9 prove that a refused peek still sets both the length and the
    // position.
    EXPECT_EQ(pipe_->PeekBytes(pipe_, 100, &bytes, &length, &position), DUDO_E_PIPE_WOULD_BLOCK);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(position, 0u);
    PeerSends(std::string("1 c\0" "1 d\0", 8));
    ASSERT_EQ(pipe_->ProcessIO(pipe_), DUDO_S_OK);

    ASSERT_EQ(pipe_->PeekBytes(pipe_, 100, &bytes, &length, &position), DUDO_S_OK);
    EXPECT_EQ(std::string((const char *)bytes, length), "2 ab1 c");  // the terminator left out
    EXPECT_EQ(position, 0u);
    ASSERT_EQ(pipe_->PeekBytes(pipe_, 4, &bytes, &length, &position), DUDO_S_OK);
    EXPECT_EQ(length, 4u);
    // Four bytes are exactly the token "2 ab", so the next read starts on a token boundary at "1
    // c".
    EXPECT_EQ(pipe_->SkipBytes(pipe_, 4), DUDO_S_OK);
    EXPECT_EQ(Read(), std::make_pair(DudoRet(DUDO_S_OK), std::string("c")));
    // The next message, after the first's seven bytes and its terminator.
    ASSERT_EQ(pipe_->PeekBytes(pipe_, 100, &bytes, &length, &position), DUDO_S_OK);
    EXPECT_EQ(std::string((const char *)bytes, length), "1 d");
    EXPECT_EQ(position, 8u);
    EXPECT_EQ(pipe_->SkipBytes(pipe_, length), DUDO_S_FALSE);  // its end: nothing whole left
    EXPECT_EQ(State(), (uint32)DUDO_PIPE_WRITABLE);
    EXPECT_EQ(pipe_->PeekBytes(pipe_, 100, &bytes, &length, &position), DUDO_E_PIPE_WOULD_BLOCK);
    // 8 bytes for the first message, then 3 for "1 d" and 1 for its terminator. The position
    // counts on even when no message is at hand.
    EXPECT_EQ(position, 12u);
    EXPECT_EQ(pipe_->SkipBytes(pipe_, 0), DUDO_E_PIPE_WOULD_BLOCK);
}

TEST_F(StreamPipeTest, AMessageLargerThanTheSocketCrossesManyChunks)
{
    IDudoPipe *other = OtherPipe();
    // 1 MiB is more than the socket takes at once, so Flush returns with the write unfinished and
    // later ProcessIO calls must carry on with it.
    std::string big(1 << 20, 'b');
    for (size_t i = 0; i < big.size(); i += 4093) {
        big[i] = 'a' + i % 26;
    }
    EXPECT_EQ(Write(big.c_str()), DUDO_S_OK);
    EXPECT_EQ(Write("tail"), DUDO_S_OK);
    EXPECT_EQ(pipe_->Flush(pipe_, DUDO_PIPE_WAIT_NONE), DUDO_S_OK);
    EXPECT_EQ(State(), 0u);  // the write is in flight
    // The pipe takes no new tokens while a write is in flight; the caller has to wait until it is
    // writable again.
    EXPECT_EQ(Write("more"), DUDO_E_PIPE_WOULD_BLOCK);

    int rounds = 0;
    // Both ends must run: the reader makes room in the socket, and the writer fills it again. The
    // round limit keeps a stall from looping forever.
    while (!(other->GetIoState(other) & DUDO_PIPE_READABLE) && rounds++ < 10000) {
        ASSERT_GE(other->ProcessIO(other), 0);
        ASSERT_GE(pipe_->ProcessIO(pipe_), 0);
    }
    EXPECT_EQ(State(), (uint32)DUDO_PIPE_WRITABLE);
    char *str = NULL;
    EXPECT_EQ(other->AllocReadStr(other, &pool_, &str), DUDO_S_OK);
    EXPECT_EQ(std::string(str), big);
    free(str);
    EXPECT_EQ(Read(other), std::make_pair(DudoRet(DUDO_S_FALSE), std::string("tail")));
}

TEST_F(StreamPipeTest, FlushCanWaitForTheAnswer)
{
    IDudoPipe *other = OtherPipe();
    // The answering side needs its own thread because the Flush below does not return until the
    // answer has arrived. Waiting for the send makes sure the whole reply has left before the
    // thread ends.
    std::thread server([other] {
        ASSERT_EQ(other->BlockTimeout(other, DUDO_PIPE_WAIT_RECV, 5000), DUDO_S_OK);
        char buf[64];
        ASSERT_EQ(other->ReadStr(other, buf, sizeof buf), DUDO_S_FALSE);
        ASSERT_EQ(other->WriteStr(other, (std::string("re: ") + buf).c_str()), DUDO_S_OK);
        ASSERT_EQ(other->Flush(other, DUDO_PIPE_WAIT_SEND), DUDO_S_OK);
    });
    EXPECT_EQ(Write("ping"), DUDO_S_OK);
    EXPECT_EQ(pipe_->Flush(pipe_, DUDO_PIPE_WAIT_RECV), DUDO_S_OK);
    server.join();
    EXPECT_EQ(Read(), std::make_pair(DudoRet(DUDO_S_FALSE), std::string("re: ping")));
}

TEST_F(StreamPipeTest, EndOfStreamBreaksThePipeForGood)
{
    // The token promises three bytes and the stream ends after two, so no whole message can ever
    // arrive.
    PeerSends("3 ab");
    close(peer_);
    peer_ = -1;
    LogCapture log;
    EXPECT_EQ(pipe_->BlockTimeout(pipe_, DUDO_PIPE_WAIT_RECV, 1000), DUDO_E_PIPE_READ_FAILED);
    EXPECT_EQ(log.text(), "dudoPipe_Streams Couldn't read: OVL_STATUS_EOF\n");
    // The writable bit stays set on a broken pipe although Write refuses, so callers must look at
    // the broken bit too.
    EXPECT_EQ(State(), (uint32)(DUDO_PIPE_WRITABLE | DUDO_PIPE_BROKEN));

    EXPECT_EQ(pipe_->ProcessIO(pipe_), DUDO_E_PIPE_BROKEN);
    EXPECT_EQ(pipe_->BlockTimeout(pipe_, DUDO_PIPE_WAIT_RECV, 1000), DUDO_E_PIPE_BROKEN);
    // A wait for sending succeeds even now, because no write is in flight.
    EXPECT_EQ(pipe_->BlockTimeout(pipe_, DUDO_PIPE_WAIT_SEND, 1000), DUDO_S_OK);
    EXPECT_EQ(Write("x"), DUDO_E_PIPE_BROKEN);
    EXPECT_EQ(Read().first, DUDO_E_PIPE_WOULD_BLOCK);
    EXPECT_NE(State() & DUDO_PIPE_BROKEN, 0u);
}

TEST_F(StreamPipeTest, AFailedWriteStillDeliversWhatThePeerSent)
{
    PeerSends(std::string("3 bye\0", 6));
    close(peer_);
    peer_ = -1;
    LogCapture log;
    // Write only buffers, so the closed peer is first noticed by Flush. The pipe then takes in
    // what the socket still holds before it gives up, which is how "bye" survives.
    EXPECT_EQ(Write("hello"), DUDO_S_OK);
    EXPECT_EQ(pipe_->Flush(pipe_, DUDO_PIPE_WAIT_NONE), DUDO_E_PIPE_WRITE_FAILED);
    EXPECT_EQ(log.text(),
              "dudoPipe_Streams: write failed, draining reads\n"
              "dudoPipe_Streams: Couldn't initiate write\n");
    EXPECT_NE(State() & DUDO_PIPE_BROKEN, 0u);
    // Reads are served from what was already buffered, even though the pipe is broken and does no
    // more input or output.
    EXPECT_EQ(Read(), std::make_pair(DudoRet(DUDO_S_FALSE), std::string("bye")));
    EXPECT_EQ(pipe_->ProcessIO(pipe_), DUDO_E_PIPE_BROKEN);
}

// Counts the steps of a blocking wait instead of waiting them; each step may first run an
// action (the peer's doing), then looks without blocking.
class StepCounter {
public:
    explicit StepCounter(std::function<void(int step)> action = nullptr)
        : action_(std::move(action))
    {
        current_ = this;
        dudoPipeStreamsPollStep = Step;
    }
    ~StepCounter()
    {
        dudoPipeStreamsPollStep = saved_;
        current_ = nullptr;
    }
    int steps() const { return steps_; }

private:
    // The hook is a plain function pointer and carries no object, so the step finds its counter
    // through current_. That allows one live StepCounter at a time.
    static int Step(struct pollfd *pfd, int stepMs)
    {
        EXPECT_EQ(stepMs, 100);
        StepCounter *self = current_;
        self->steps_++;
        if (self->action_) {
            self->action_(self->steps_);
        }
        // The zero timeout looks at the descriptor without sleeping, after the action had its
        // chance to make it ready.
        return poll(pfd, 1, 0);
    }

    static inline StepCounter *current_ = nullptr;
    // Member initializers run before the constructor's body, so this holds the step that was
    // installed before the body replaces it; the destructor puts it back.
    int (*saved_)(struct pollfd *, int) = dudoPipeStreamsPollStep;
    std::function<void(int)> action_;
    int steps_ = 0;
};

TEST_F(StreamPipeTest, BlockTimeoutCountsIdleSteps)
{
    // The limit is divided into whole steps: 250 / 100 gives 2, and 99 / 100 gives 0, which times
    // out without a single wait.
    struct {
        DudoPipeWait wait;
        uint32 timeoutMs;
        DudoRet ret;
        int steps;  // whole idle steps of 100 ms waited; a limit under one step waits none
    } cases[] = {
        {DUDO_PIPE_WAIT_NONE, 0, DUDO_S_OK, 0},
        {DUDO_PIPE_WAIT_SEND, 0, DUDO_S_OK, 0},  // nothing in flight
        {DUDO_PIPE_WAIT_RECV, 99, DUDO_E_TIMEOUT, 0},
        {DUDO_PIPE_WAIT_RECV, 250, DUDO_E_TIMEOUT, 2},
    };
    for (const auto &c : cases) {
        // Made afresh for each case, so the count starts at zero and the old step is back before
        // the next one.
        StepCounter counter;
        EXPECT_EQ(pipe_->BlockTimeout(pipe_, c.wait, c.timeoutMs), c.ret) << c.timeoutMs;
        EXPECT_EQ(counter.steps(), c.steps) << c.timeoutMs;
    }
}

TEST_F(StreamPipeTest, ATricklingPeerKeepsTheWaitAlive)
{
    // A byte every second step: never more than the two idle steps the limit allows, but
    // far more steps in all.
    const std::string message("5 hello\0", 8);
    size_t sent = 0;
    // The eight bytes go out at steps 2, 4 and so on up to 16, hence the lower bound of 16 steps
    // below. Each arrival starts the idle count again; otherwise the wait would time out after two
    // steps.
    StepCounter counter([&](int step) {
        if (step % 2 == 0 && sent < message.size()) {
            ASSERT_EQ(write(peer_, &message[sent++], 1), 1);
        }
    });
    EXPECT_EQ(pipe_->BlockTimeout(pipe_, DUDO_PIPE_WAIT_RECV, 250), DUDO_S_OK);
    EXPECT_EQ(sent, message.size());
    EXPECT_GE(counter.steps(), 2 * (int)message.size());
    EXPECT_EQ(Read(), std::make_pair(DudoRet(DUDO_S_FALSE), std::string("hello")));
}

TEST_F(StreamPipeTest, MalformedTokensBreakThePipe)
{
    // A length that is not hexadecimal, two negative ones, one far beyond the message, and "4
    // abc", which claims four bytes where three come before the terminator.
    const char *inputs[] = {"zz abc", "-5 abc", "-1 ", "7fffffff abc", "4 abc"};
    for (const char *input : inputs) {
        for (bool alloc : {false, true}) {
            // A broken pipe cannot be used again, so each case gets a fresh one. The last one made
            // is left for the framework's own TearDown.
            TearDown();
            SetUp();
            PeerSends(std::string(input) + std::string(1, '\0'));
            // Waiting succeeds because a message counts as whole once its NUL arrives; the length
            // is checked only when the token is read.
            ASSERT_EQ(pipe_->BlockTimeout(pipe_, DUDO_PIPE_WAIT_RECV, 1000), DUDO_S_OK);
            LogCapture log;
            char *str = (char *)"stale";
            DudoRet ret = alloc ? pipe_->AllocReadStr(pipe_, &pool_, &str) : Read().first;
            EXPECT_EQ(ret, DUDO_E_PIPE_READ_FAILED) << input;
            EXPECT_NE(State() & DUDO_PIPE_BROKEN, 0u) << input;
            EXPECT_EQ(pipe_->ProcessIO(pipe_), DUDO_E_PIPE_BROKEN);
        }
    }
}

TEST_F(StreamPipeTest, ATooSmallBufferDoesNotBreakThePipe)
{
    std::string token(300, 't');
    // Hexadecimal 12c is 300, more than the 256 bytes that Read offers.
    PeerSends("12c " + token + std::string(1, '\0'));
    ASSERT_EQ(pipe_->BlockTimeout(pipe_, DUDO_PIPE_WAIT_RECV, 1000), DUDO_S_OK);
    // The token stays in the pipe after this error, so the same read with a larger buffer
    // succeeds.
    EXPECT_EQ(Read().first, DUDO_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(State(), (uint32)(DUDO_PIPE_WRITABLE | DUDO_PIPE_READABLE));
    char large[512];
    EXPECT_EQ(pipe_->ReadStr(pipe_, large, sizeof large), DUDO_S_FALSE);
    EXPECT_EQ(std::string(large), token);
}

// The incoming buffer grows by 64 KiB steps; the sanitizers' allocators copy the whole
// buffer on each step, which makes a message of the cap take half a minute or more there (a
// tenth of a second with the C library's allocator). The cap itself is checked in the
// buffer's tests.
TEST_F(StreamPipeTest, AMessageOverTheCapBreaksThePipe)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "too slow under the sanitizers";
#endif
    int peer = peer_;
    // Sends no NUL, so the message never ends and keeps growing. The blocking writes need a thread
    // of their own while this one reads, and the loop's limit lies one block past the cap.
    std::thread flood([peer] {
        std::vector<char> block(1 << 20, 'f');
        for (size_t sent = 0; sent <= DUDO_PIPE_MAX_MESSAGE + block.size();) {
            ssize_t n = write(peer, block.data(), block.size());
            if (n < 0) {
                return;  // the pipe closed its end
            }
            sent += n;
        }
    });
    LogCapture log;
    EXPECT_EQ(pipe_->Block(pipe_, DUDO_PIPE_WAIT_RECV), DUDO_E_PIPE_READ_FAILED);
    EXPECT_TRUE(log.contains("a message passed 67108864 bytes"));
    EXPECT_NE(State() & DUDO_PIPE_BROKEN, 0u);
    // Without it the thread could stay blocked in write and join would never return. As SIGPIPE is
    // ignored, the write fails with a negative result instead.
    shutdown(fd_, SHUT_RDWR);  // ends the flood
    flood.join();
}

TEST_F(StreamPipeTest, APoolThatRunsOutBreaksThePipe)
{
    PeerSends(std::string("3 abc\0", 6));
    ASSERT_EQ(pipe_->BlockTimeout(pipe_, DUDO_PIPE_WAIT_RECV, 1000), DUDO_S_OK);
    // Works on a copy, so pool_ keeps its real allocator. Unlike a buffer that is too small, a
    // failed allocation breaks the pipe.
    MemPool failing = pool_;
    failing.Malloc = [](MemPool *, size_t) -> void * { return NULL; };
    char *str = NULL;
    EXPECT_EQ(pipe_->AllocReadStr(pipe_, &failing, &str), DUDO_E_NO_MEMORY);
    EXPECT_NE(State() & DUDO_PIPE_BROKEN, 0u);
}

TEST_F(StreamPipeTest, EventsAreTheDescriptor)
{
    EXPECT_EQ(pipe_->GetEvent(pipe_, DUDO_PIPE_EVENT_READ), fd_);
    EXPECT_EQ(pipe_->GetEvent(pipe_, DUDO_PIPE_EVENT_WRITE), fd_);
}

}  // namespace
