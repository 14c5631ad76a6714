/*
 * Checks how the poll interface translates its calls into the callback registry, first against a
 * recording implementation and then on the default loop. The recorder stores the arguments of each
 * registration and removal in global vectors and answers with values the test sets beforehand. The
 * fixture installs it before allocating the interface and resets those globals for each test. The
 * last test uses real sockets to show that registrations repeat until they are removed.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "onPoll.h"

namespace {

// An event loop that records what it is asked and answers with a set status.
struct Recorded {
    PollClassSet classSet;
    int flags;
    PollerFunction f;
    void *clientData;
    PollEventType type;
    PollDevHandle info;
    void *lock;
};

std::vector<Recorded> callbacks;
std::vector<Recorded> removals;
OmbrixStatus nextStatus = OMBRIX_STATUS_SUCCESS;
Bool nextRemoved = TRUE;

// The table holds plain function pointers, to which only lambdas without captures convert; that is
// why the recorded calls and the answers are globals.
const PollImpl recordingImpl = {
    [] {},
    [] {},
    [](Bool, Bool *, PollClass, int) {},
    [](PollClassSet classSet, int flags, PollerFunction f, void *clientData, PollEventType type,
       PollDevHandle info, void *lock) {
        callbacks.push_back({classSet, flags, f, clientData, type, info, lock});
        return nextStatus;
    },
    [](PollClassSet classSet, int flags, PollerFunction f, void *clientData, PollEventType type) {
        // A removal is given no descriptor and no lock, so these two fields are filled with -1 and
        // NULL.
        removals.push_back({classSet, flags, f, clientData, type, -1, NULL});
        return nextRemoved;
    },
};

// The client data is a counter, so each test can tell how often its callback ran.
void Ready(void *data)
{
    ++*(int *)data;
}

PollClassSet MainAndPause()
{
    PollClassSet set = {{3, 0, 0, 0}};
    return set;
}

class DudoPollRecorded : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The globals outlive the fixture, and what an earlier test left would spoil the counts
        // and answers of the next one.
        callbacks.clear();
        removals.clear();
        nextStatus = OMBRIX_STATUS_SUCCESS;
        nextRemoved = TRUE;
        Poll_InitWithImpl(&recordingImpl);
        poll_ = DudoPoll_Alloc(MainAndPause());
        ASSERT_NE(poll_, nullptr);
    }
    void TearDown() override
    {
        // The zero proves that the test gave back each reference it took beyond the first.
        EXPECT_EQ(poll_->Release(poll_), 0);
        Poll_Exit();
    }

    IDudoPoll *poll_ = NULL;
};

TEST_F(DudoPollRecorded, KindsBecomeFlagsOfLastingDeviceCallbacks)
{
    EXPECT_EQ(poll_->RegisterTimer, nullptr);
    EXPECT_EQ(poll_->UnregisterTimer, nullptr);
    struct {
        // In binary the flags are 0101 for read and 1001 for write; both kinds together give their
        // union, 1101, which is 13.
        int32 kind;
        int flags;
    } cases[] = {{DUDO_POLL_READ, 5}, {DUDO_POLL_WRITE, 9}, {DUDO_POLL_READ | DUDO_POLL_WRITE, 13}};
    int data = 0;
    for (const auto &c : cases) {
        // Cleared for each case so that the size checks mean one call per case and index 0 is the
        // current one.
        callbacks.clear();
        removals.clear();
        EXPECT_EQ(poll_->Register(poll_, c.kind, Ready, &data, 42), DUDO_S_OK);
        ASSERT_EQ(callbacks.size(), 1u);
        const Recorded &r = callbacks[0];
        PollClassSet expected = MainAndPause();
        EXPECT_TRUE(PollClassSet_Equals(&r.classSet, &expected));
        EXPECT_EQ(r.flags, c.flags);
        EXPECT_EQ(r.f, Ready);
        EXPECT_EQ(r.clientData, &data);
        EXPECT_EQ(r.type, POLL_DEVICE);
        EXPECT_EQ(r.info, 42);
        EXPECT_EQ(r.lock, nullptr);

        EXPECT_EQ(poll_->Unregister(poll_, c.kind, Ready, &data), TRUE);
        ASSERT_EQ(removals.size(), 1u);
        EXPECT_EQ(removals[0].flags, c.flags);
        EXPECT_EQ(removals[0].f, Ready);
        EXPECT_EQ(removals[0].clientData, &data);
        EXPECT_EQ(removals[0].type, POLL_DEVICE);
    }
    // The registry's answer comes through unchanged, so a removal that matched nothing is reported
    // as FALSE.
    nextRemoved = FALSE;
    EXPECT_EQ(poll_->Unregister(poll_, DUDO_POLL_READ, Ready, &data), FALSE);
}

TEST_F(DudoPollRecorded, RegistrationResultsMap)
{
    struct {
        OmbrixStatus status;
        DudoRet ret;
    } cases[] = {
        {OMBRIX_STATUS_SUCCESS, DUDO_S_OK},
        {OMBRIX_STATUS_ERROR, DUDO_E_FAIL},
        {OMBRIX_STATUS_NOMEM, DUDO_E_NO_MEMORY},
        {OMBRIX_STATUS_INSUFFICIENT_RESOURCES, DUDO_E_FAIL},
        {OMBRIX_STATUS_INVALID_ARGS, DUDO_E_INVALID_ARG},
    };
    for (const auto &c : cases) {
        nextStatus = c.status;
        EXPECT_EQ(poll_->Register(poll_, DUDO_POLL_READ, Ready, NULL, 3), c.ret) << c.status;
    }
    // 5 is a status that Register does not map. The death test runs the call in a child process,
    // so the fixture's own poll is still there for TearDown.
    nextStatus = (OmbrixStatus)5;
    EXPECT_DEATH(poll_->Register(poll_, DUDO_POLL_READ, Ready, NULL, 3),
                 "NOT_REACHED lib/dudopoll/onPoll.cc:[0-9]+");
}

TEST_F(DudoPollRecorded, ReferenceCounting)
{
    EXPECT_EQ(poll_->AddRef(poll_), 2);
    EXPECT_EQ(poll_->Release(poll_), 1);
}

// Over the default loop: a write registration runs once the descriptor can take bytes, and
// keeps running until removed.
TEST(DudoPoll, RunsOnTheDefaultLoop)
{
    Poll_InitDefault();
    IDudoPoll *poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    int writable = 0, readable = 0;
    ASSERT_EQ(poll->Register(poll, DUDO_POLL_WRITE, Ready, &writable, fds[0]), DUDO_S_OK);
    ASSERT_EQ(poll->Register(poll, DUDO_POLL_READ, Ready, &readable, fds[0]), DUDO_S_OK);
    // The fresh socket has room for bytes, so the write callback runs once in each of the two
    // passes, while the read callback stays silent because nothing was sent.
    Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100000);
    Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100000);
    EXPECT_EQ(writable, 2);
    EXPECT_EQ(readable, 0);

    ASSERT_EQ(write(fds[1], "x", 1), 1);
    Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100000);
    EXPECT_EQ(readable, 1);

    // The write callback also ran in the pass that delivered the byte, so the count to compare
    // with is taken just before the removal.
    int writableBefore = writable;
    EXPECT_EQ(poll->Unregister(poll, DUDO_POLL_WRITE, Ready, &writable), TRUE);
    EXPECT_EQ(poll->Unregister(poll, DUDO_POLL_WRITE, Ready, &writable), FALSE);
    EXPECT_EQ(poll->Unregister(poll, DUDO_POLL_READ, Ready, &readable), TRUE);
    // With both registrations gone the pass has nothing to run, and an unchanged count shows that
    // the removal took effect.
    Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 1000);
    EXPECT_EQ(writable, writableBefore);

    // Closed only after both registrations are removed, so the loop never watches a closed
    // descriptor.
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(poll->Release(poll), 0);
    Poll_Exit();
}

}  // namespace
