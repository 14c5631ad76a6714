/*
 * Drives an IDudoPipe2 laid over a fake token pipe and a fake poll, and checks its results, its
 * state bits, its poll registrations and the calls it passes down. A test sets the pipe's state
 * and return codes, calls the object, then compares the poll's registration list and the pipe's
 * call log. Nothing really blocks: the state changes when a test assigns it or when BlockTimeout
 * adds the bits the test prepared. The fixture takes one reference in SetUp and expects its own
 * Release to be the last, so a test must leave the count at one, or release the object itself and
 * set p2_ to NULL.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "dudoPipe2.h"
#include "mempool.h"

namespace {

// Just numbers to compare in registrations; no descriptor is opened or polled.
const int kReadFd = 10;
const int kWriteFd = 11;

// A token pipe whose state and results the test sets; it logs the calls it gets.
struct FakePipe {
    // Has to stay the first member, since Self casts the interface pointer straight to the
    // FakePipe around it.
    IDudoPipe iface;
    uint32 state = DUDO_PIPE_WRITABLE;
    int32 refCount = 0;
    DudoRet writeResult = DUDO_S_OK;
    DudoRet flushResult = DUDO_S_OK;
    DudoRet blockResult = DUDO_S_OK;
    // With this default RecvInitiate goes on to look at the state, so the state decides whether
    // the receive is complete.
    DudoRet processResult = DUDO_S_FALSE;
    uint32 stateAfterBlock = 0;  // added to the state by BlockTimeout
    std::vector<std::string> calls;

    FakePipe()
    {
        // The table is filled by position, so this order must match the order of the entries in
        // IDudoPipe.
        iface = {AddRef, Release, WriteStr,     Flush,    Block,    BlockTimeout,
                 State,  ReadStr, AllocReadStr, GetEvent, ProcessIO};
    }
    IDudoPipe *pipe() { return &iface; }

    static FakePipe *Self(IDudoPipe *p) { return (FakePipe *)p; }
    static int32 AddRef(IDudoPipe *p) { return ++Self(p)->refCount; }
    // Reaching zero frees nothing, because the fakes are members of the fixture; tests can still
    // read the count afterwards.
    static int32 Release(IDudoPipe *p) { return --Self(p)->refCount; }
    static DudoRet WriteStr(IDudoPipe *p, const char *str)
    {
        // Logged before the result is returned, so a refused write shows up in calls too.
        Self(p)->calls.push_back(std::string("WriteStr ") + str);
        return Self(p)->writeResult;
    }
    static DudoRet Flush(IDudoPipe *p, DudoPipeWait wait)
    {
        Self(p)->calls.push_back("Flush " + std::to_string(wait));
        return Self(p)->flushResult;
    }
    static DudoRet Block(IDudoPipe *p, DudoPipeWait wait)
    {
        // Goes through BlockTimeout, so in the log it looks like a BlockTimeout with the
        // no-timeout value.
        return BlockTimeout(p, wait, DUDO_PIPE_NO_TIMEOUT);
    }
    static DudoRet BlockTimeout(IDudoPipe *p, DudoPipeWait wait, uint32 timeoutMs)
    {
        Self(p)->calls.push_back("BlockTimeout " + std::to_string(wait) + " " +
                                 std::to_string(timeoutMs));
        // The bits are added even when blockResult is a failure, so a test of a timeout leaves
        // stateAfterBlock at 0.
        Self(p)->state |= Self(p)->stateAfterBlock;
        return Self(p)->blockResult;
    }
    static uint32 State(IDudoPipe *p) { return Self(p)->state; }
    static DudoRet ReadStr(IDudoPipe *p, char *buf, size_t size)
    {
        Self(p)->calls.push_back("ReadStr " + std::to_string(size));
        strcpy(buf, "token");
        return DUDO_S_FALSE;
    }
    static DudoRet AllocReadStr(IDudoPipe *p, MemPool *, char **str)
    {
        Self(p)->calls.push_back("AllocReadStr");
        *str = NULL;
        return DUDO_S_OK;
    }
    static int GetEvent(IDudoPipe *, DudoPipeEvent event)
    {
        return event == DUDO_PIPE_EVENT_READ ? kReadFd : kWriteFd;
    }
    static DudoRet ProcessIO(IDudoPipe *p)
    {
        Self(p)->calls.push_back("ProcessIO");
        return Self(p)->processResult;
    }
};

struct Registration {
    int32 kind;
    DudoPollFn fn;
    void *data;
    int fd;
    // Lets EXPECT_EQ compare whole lists of registrations, including their order and the data
    // address.
    bool operator==(const Registration &) const = default;
};

// A poll that only keeps its registrations.
struct FakePoll {
    IDudoPoll iface;
    // Starts at one for the test's own reference, unlike the pipe's count, which starts at zero.
    int32 refCount = 1;
    DudoRet registerResult = DUDO_S_OK;
    std::vector<Registration> regs;

    // The last two entries are NULL, so the object under test must get by with references,
    // Register and Unregister.
    FakePoll() { iface = {AddRef, Release, Register, Unregister, NULL, NULL}; }
    IDudoPoll *poll() { return &iface; }

    static FakePoll *Self(IDudoPoll *p) { return (FakePoll *)p; }
    static int32 AddRef(IDudoPoll *p) { return ++Self(p)->refCount; }
    static int32 Release(IDudoPoll *p) { return --Self(p)->refCount; }
    static DudoRet Register(IDudoPoll *p, int32 kind, DudoPollFn fn, void *data, int fd)
    {
        if (Self(p)->registerResult == DUDO_S_OK) {
            Self(p)->regs.push_back({kind, fn, data, fd});
        }
        return Self(p)->registerResult;
    }
    static DudoRet Unregister(IDudoPoll *p, int32 kind, DudoPollFn fn, void *data)
    {
        std::vector<Registration> &regs = Self(p)->regs;
        for (auto it = regs.begin(); it != regs.end(); ++it) {
            // Unregister is not given a descriptor, so kind, callback and data identify an entry.
            // One match is removed per call, so a double registration would leave one behind for
            // the tests to find.
            if (it->kind == kind && it->fn == fn && it->data == data) {
                regs.erase(it);
                return DUDO_S_OK;
            }
        }
        return DUDO_E_FAIL;
    }
};

// The fake poll never calls these; they and the two data variables serve as distinct addresses to
// recognise a registration by.
void OnSend(void *) {}
void OnRecv(void *) {}
int sendData, recvData;

class DudoPipe2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        p2_ = DudoPipe2_CreateFromPipe(pipe_.pipe(), poll_.poll());
        ASSERT_NE(p2_, nullptr);
        // A new object starts without a reference, so the first AddRef returns 1.
        EXPECT_EQ(p2_->AddRef(p2_), 1);
    }
    void TearDown() override
    {
        // NULL here means the test has already made the last Release.
        if (p2_ != NULL) {
            EXPECT_EQ(p2_->Release(p2_), 0);
        }
    }

    DudoRet SendInitiate() { return p2_->SendInitiate(p2_, OnSend, &sendData); }
    DudoRet RecvInitiate() { return p2_->RecvInitiate(p2_, OnRecv, &recvData); }
    uint32 State() { return p2_->GetIoState(p2_); }

    FakePipe pipe_;
    FakePoll poll_;
    IDudoPipe2 *p2_ = NULL;
};

TEST_F(DudoPipe2Test, ReferencesAndRegistrationsEndWithTheLastRelease)
{
    EXPECT_EQ(pipe_.refCount, 1);
    // One reference is the test's own and one is held by the object.
    EXPECT_EQ(poll_.refCount, 2);
    EXPECT_EQ(p2_->AddRef(p2_), 2);
    EXPECT_EQ(p2_->Release(p2_), 1);

    pipe_.state = 0;
    EXPECT_EQ(SendInitiate(), DUDO_S_FALSE);
    EXPECT_EQ(RecvInitiate(), DUDO_S_FALSE);
    EXPECT_EQ(poll_.regs,
              (std::vector<Registration>{{DUDO_POLL_WRITE, OnSend, &sendData, kWriteFd},
                                         {DUDO_POLL_READ, OnRecv, &recvData, kReadFd}}));
    // The pipe reports no bits here, so both waiting bits come from the object's own
    // registrations.
    EXPECT_EQ(State(), (uint32)(DUDO_PIPE_SEND_WAITING | DUDO_PIPE_RECV_WAITING));

    EXPECT_EQ(p2_->Release(p2_), 0);
    // Keeps TearDown from releasing the object a second time.
    p2_ = NULL;
    EXPECT_TRUE(poll_.regs.empty());
    EXPECT_EQ(pipe_.refCount, 0);
    EXPECT_EQ(poll_.refCount, 1);
}

TEST_F(DudoPipe2Test, SendWithNothingLeftCompletesAtOnce)
{
    EXPECT_EQ(p2_->WriteStr(p2_, "abc"), DUDO_S_OK);
    // The unsent bit is kept by the object and added to what the pipe reports. SendInitiate clears
    // it after a flush with wait value 0, and as the pipe is writable it registers nothing.
    EXPECT_EQ(State(), (uint32)(DUDO_PIPE_WRITABLE | DUDO_PIPE_UNSENT));
    EXPECT_EQ(SendInitiate(), DUDO_S_OK);
    EXPECT_TRUE(poll_.regs.empty());
    EXPECT_EQ(State(), (uint32)DUDO_PIPE_WRITABLE);
    EXPECT_EQ(pipe_.calls, (std::vector<std::string>{"WriteStr abc", "Flush 0"}));

    // A refused token leaves nothing unsent.
    pipe_.writeResult = DUDO_E_PIPE_WOULD_BLOCK;
    EXPECT_EQ(p2_->WriteStr(p2_, "x"), DUDO_E_PIPE_WOULD_BLOCK);
    EXPECT_EQ(State() & DUDO_PIPE_UNSENT, 0u);
}

TEST_F(DudoPipe2Test, ReceiveWithAMessageHereCompletesAtOnce)
{
    pipe_.state = DUDO_PIPE_READABLE;
    EXPECT_EQ(RecvInitiate(), DUDO_S_OK);
    EXPECT_TRUE(poll_.regs.empty());
    // ProcessIO runs before the receive counts as complete, even with the pipe already readable.
    EXPECT_EQ(pipe_.calls, (std::vector<std::string>{"ProcessIO"}));
}

TEST_F(DudoPipe2Test, RefusedInitiationsAndChecks)
{
    pipe_.state = 0;
    EXPECT_EQ(p2_->SendInitiate(p2_, NULL, NULL), DUDO_E_INVALID_ARG);
    EXPECT_EQ(p2_->RecvInitiate(p2_, NULL, NULL), DUDO_E_INVALID_ARG);
    // Checking a direction that was never initiated is a state error, not a pending result.
    EXPECT_EQ(p2_->CheckIOCompletion(p2_, DUDO_PIPE2_RECV_COMPLETION), DUDO_E_BAD_STATE);
    EXPECT_EQ(p2_->CheckIOCompletion(p2_, DUDO_PIPE2_SEND_COMPLETION), DUDO_E_BAD_STATE);
    EXPECT_TRUE(pipe_.calls.empty());

    EXPECT_EQ(RecvInitiate(), DUDO_S_FALSE);
    // A second initiation is turned down and the first registration stays, so the list ends with
    // two entries.
    EXPECT_EQ(RecvInitiate(), DUDO_E_IN_PROGRESS);
    EXPECT_EQ(SendInitiate(), DUDO_S_FALSE);
    EXPECT_EQ(SendInitiate(), DUDO_E_IN_PROGRESS);
    EXPECT_EQ(poll_.regs.size(), 2u);
}

TEST_F(DudoPipe2Test, CompletionCheckDropsWhatHasHappened)
{
    pipe_.state = 0;
    ASSERT_EQ(RecvInitiate(), DUDO_S_FALSE);
    ASSERT_EQ(SendInitiate(), DUDO_S_FALSE);

    EXPECT_EQ(p2_->CheckIOCompletion(p2_, DUDO_PIPE2_RECV_COMPLETION), DUDO_S_FALSE);
    EXPECT_EQ(poll_.regs.size(), 2u);

    pipe_.state = DUDO_PIPE_READABLE;
    // The question is about the send, yet the readable pipe also completes the receive and drops
    // its registration. The result is still DUDO_S_FALSE because the send is pending.
    EXPECT_EQ(p2_->CheckIOCompletion(p2_, DUDO_PIPE2_SEND_COMPLETION), DUDO_S_FALSE);
    EXPECT_EQ(poll_.regs,
              (std::vector<Registration>{{DUDO_POLL_WRITE, OnSend, &sendData, kWriteFd}}));
    // The receive was already dropped by the check above, so there is nothing left to ask about.
    EXPECT_EQ(p2_->CheckIOCompletion(p2_, DUDO_PIPE2_RECV_COMPLETION), DUDO_E_BAD_STATE);

    pipe_.state = DUDO_PIPE_WRITABLE;
    EXPECT_EQ(p2_->CheckIOCompletion(p2_, DUDO_PIPE2_SEND_COMPLETION), DUDO_S_OK);
    EXPECT_TRUE(poll_.regs.empty());
    EXPECT_EQ(State(), (uint32)DUDO_PIPE_WRITABLE);
}

TEST_F(DudoPipe2Test, ABrokenPipeIsReportedAfterTheCompletionsItShows)
{
    pipe_.state = 0;
    ASSERT_EQ(SendInitiate(), DUDO_S_FALSE);
    pipe_.state = DUDO_PIPE_WRITABLE | DUDO_PIPE_BROKEN;
    // Though this waits for a receive, the writable bit first completes the send and removes its
    // registration; only then is the break returned.
    EXPECT_EQ(p2_->Recv(p2_, 250), DUDO_E_PIPE_BROKEN);
    EXPECT_TRUE(poll_.regs.empty());
    // The 2 is the wait value for reading and 250 the timeout; a send waits with 1.
    EXPECT_EQ(pipe_.calls.back(), "BlockTimeout 2 250");
    EXPECT_EQ(RecvInitiate(), DUDO_E_PIPE_BROKEN);
    EXPECT_TRUE(poll_.regs.empty());
}

TEST_F(DudoPipe2Test, BlockingSendAndReceive)
{
    pipe_.state = 0;
    pipe_.stateAfterBlock = DUDO_PIPE_WRITABLE;
    ASSERT_EQ(p2_->WriteStr(p2_, "a"), DUDO_S_OK);
    EXPECT_EQ(p2_->Send(p2_, 300), DUDO_S_OK);
    EXPECT_EQ(pipe_.calls,
              (std::vector<std::string>{"WriteStr a", "Flush 0", "BlockTimeout 1 300"}));
    EXPECT_EQ(State(), (uint32)DUDO_PIPE_WRITABLE);

    // The pipe stays writable from the first half; the next block only adds the readable bit.
    pipe_.calls.clear();
    pipe_.stateAfterBlock = DUDO_PIPE_READABLE;
    EXPECT_EQ(p2_->Recv(p2_, DUDO_PIPE_NO_TIMEOUT), DUDO_S_OK);
    // 4294967295 is DUDO_PIPE_NO_TIMEOUT passed down unchanged as a uint32.
    EXPECT_EQ(pipe_.calls, (std::vector<std::string>{"BlockTimeout 2 4294967295"}));
}

TEST_F(DudoPipe2Test, WaitSendWaitsOnlyForARegisteredSend)
{
    EXPECT_EQ(p2_->WaitSend(p2_, 100), DUDO_S_OK);
    EXPECT_TRUE(pipe_.calls.empty());

    pipe_.state = 0;
    ASSERT_EQ(SendInitiate(), DUDO_S_FALSE);
    pipe_.stateAfterBlock = DUDO_PIPE_WRITABLE;
    EXPECT_EQ(p2_->WaitSend(p2_, 100), DUDO_S_OK);
    EXPECT_EQ(pipe_.calls.back(), "BlockTimeout 1 100");
    EXPECT_TRUE(poll_.regs.empty());
}

TEST_F(DudoPipe2Test, FailuresOfThePipeAndPollPassThrough)
{
    pipe_.state = 0;
    ASSERT_EQ(p2_->WriteStr(p2_, "a"), DUDO_S_OK);

    pipe_.flushResult = DUDO_E_PIPE_WOULD_BLOCK;
    EXPECT_EQ(SendInitiate(), DUDO_E_PIPE_WOULD_BLOCK);
    EXPECT_EQ(p2_->Send(p2_, 100), DUDO_E_PIPE_WOULD_BLOCK);
    pipe_.flushResult = DUDO_S_OK;
    pipe_.blockResult = DUDO_E_TIMEOUT;
    EXPECT_EQ(p2_->Send(p2_, 100), DUDO_E_TIMEOUT);
    EXPECT_EQ(p2_->Recv(p2_, 100), DUDO_E_TIMEOUT);
    // The last Send flushed but timed out while blocking, and the token still counts as unsent.
    EXPECT_EQ(State(), (uint32)DUDO_PIPE_UNSENT);

    pipe_.processResult = DUDO_E_PIPE_READ_FAILED;
    // A failing ProcessIO is returned before anything is registered.
    EXPECT_EQ(RecvInitiate(), DUDO_E_PIPE_READ_FAILED);

    poll_.registerResult = DUDO_E_NO_MEMORY;
    EXPECT_EQ(SendInitiate(), DUDO_E_NO_MEMORY);
    // The unsent bit is gone as well: the flush in SendInitiate succeeded, and the failed
    // registration does not bring it back.
    EXPECT_EQ(State(), 0u);  // nothing registered, so the next initiation may try again
    poll_.registerResult = DUDO_S_OK;
    EXPECT_EQ(SendInitiate(), DUDO_S_FALSE);
}

TEST_F(DudoPipe2Test, ReadsGoToThePipe)
{
    char buf[16];
    EXPECT_EQ(p2_->ReadStr(p2_, buf, sizeof buf), DUDO_S_FALSE);
    EXPECT_STREQ(buf, "token");
    // A non-NULL start shows that the NULL below was written by the call.
    char *str = (char *)"stale";
    MemPool pool;
    MemPool_InitMalloc(&pool);
    EXPECT_EQ(p2_->AllocReadStr(p2_, &pool, &str), DUDO_S_OK);
    EXPECT_EQ(str, nullptr);
    EXPECT_EQ(pipe_.calls, (std::vector<std::string>{"ReadStr 16", "AllocReadStr"}));
}

}  // namespace
