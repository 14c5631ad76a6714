// The publisher's keep-alive: a timer registered when the event loop has timers, and the tick
// that closes a connection whose sends stay stuck.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "dudoCnx.h"
#include "dudoPipe_Streams.h"
#include "dudoTestSupport.h"
#include "onPoll.h"
#include "pollDefault.h"

namespace {

// A pipe whose state the test sets; nothing is ever read or written.
struct StatePipe {
    IDudoPipe2 iface = {};  // first member: the interface pointer is the object
    // What GetIoState reports. A test assigns it before a tick, so each tick sees exactly the
    // state chosen for it.
    uint32 state = DUDO_PIPE_WRITABLE;
    // Starts at 1 for the test's own reference, so a count of 1 after a close means the connection
    // gave back the one it took.
    int32 refCount = 1;

    // Fills in only the three calls these tests need. The other members stay null from the `= {}`
    // above, so code that tried to read or write through this pipe would call a null pointer. The
    // lambdas capture nothing, which is what lets them convert to plain function pointers.
    StatePipe()
    {
        iface.AddRef = [](IDudoPipe2 *p) { return ++((StatePipe *)p)->refCount; };
        // Only counts and frees nothing: the pipe is a member of the fixture, so the count can
        // still be read after the connection has let go.
        iface.Release = [](IDudoPipe2 *p) { return --((StatePipe *)p)->refCount; };
        iface.GetIoState = [](IDudoPipe2 *p) { return ((StatePipe *)p)->state; };
    }
};

class CnxKeepAliveTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        ASSERT_EQ(DudoCnxCreate(db, DUDO_CNX_PUB, &pipe.iface, NULL, 0, 0, path), DUDO_S_OK);
        DudoDbLock(db);
        // The table is keyed by the entry's path and holds the record's offset within the
        // database, not a pointer, hence the second DudoAt. The lookup is done under the database
        // lock.
        OffRBTreeNode *node = OffRBTree_Find(DudoAt<OffRBTree>(db, db->_db->connections), path);
        cnx = DudoAt<DudoCnx>(db, (MemOffset)node->value);
        DudoDbUnlock(db);
        // Must come before the first Tick, which hands over cnx->id and not the record's address.
        ASSERT_TRUE(DudoCnxRegisterId(cnx));
    }
    void TearDown() override
    {
        // Also runs after a test in which the tick already closed the connection and its entry is
        // gone. It has to precede the base TearDown, while db is still there.
        DudoCnx_RemoveConnection(db, path);
        DudoTest::TearDown();
    }
    // Calls the timer function directly, so no test has to wait for real time. The id travels as
    // the pointer-sized data argument, and the cast through intptr_t widens it to that size first.
    void Tick() { DudoCnxOnKeepAlive((void *)(intptr_t)cnx->id); }

    StatePipe pipe;
    char path[DUDO_PATH_BUF_SIZE] = "";
    DudoCnx *cnx = NULL;
};

TEST_F(CnxKeepAliveTest, TheThirdTickInARowWithASendWaitingClosesTheConnection)
{
    pipe.state = DUDO_PIPE_SEND_WAITING;
    Tick();
    Tick();
    EXPECT_NE(cnx->pipe, nullptr);
    Tick();
    EXPECT_EQ(cnx->pipe, nullptr);
    EXPECT_EQ(pipe.refCount, 1);  // the connection's reference went with the close
    EXPECT_EQ(Dudo_IsUnset(ctx, path), DUDO_S_FALSE);  // a publisher's entry goes with it
}

TEST_F(CnxKeepAliveTest, ASendThatMovesAgainIsNotCountedAgainstTheConnection)
{
    // Four of the six ticks find a send waiting, but never more than two in a row. A count that
    // did not restart at DUDO_PIPE_WRITABLE would reach three at the fourth tick and close the
    // connection.
    for (uint32 state : {DUDO_PIPE_SEND_WAITING, DUDO_PIPE_SEND_WAITING, DUDO_PIPE_WRITABLE,
                         DUDO_PIPE_SEND_WAITING, DUDO_PIPE_SEND_WAITING, DUDO_PIPE_WRITABLE}) {
        pipe.state = state;
        Tick();
    }
    EXPECT_NE(cnx->pipe, nullptr);
    EXPECT_EQ(Dudo_IsUnset(ctx, path), DUDO_S_OK);
}

// The default poll interface with timer slots that record what is asked of them.
struct TimerPoll {
    IDudoPoll iface;  // first member
    // AddRef and Release are forwarded here, so references taken through the wrapper are counted
    // on the inner poll. Nothing counts the wrapper itself: it must stay in scope until the
    // connection is removed.
    IDudoPoll *inner;
    struct Timer {
        DudoPollFn fn;
        void *data;
        VmTimeType period;
    };
    std::vector<Timer> timers;
    int unregistered = 0;

    explicit TimerPoll(IDudoPoll *poll) : inner(poll)
    {
        iface.AddRef = [](IDudoPoll *p) { return Self(p)->inner->AddRef(Self(p)->inner); };
        iface.Release = [](IDudoPoll *p) { return Self(p)->inner->Release(Self(p)->inner); };
        iface.Register = [](IDudoPoll *p, int32 kind, DudoPollFn fn, void *data, int fd) {
            return Self(p)->inner->Register(Self(p)->inner, kind, fn, data, fd);
        };
        iface.Unregister = [](IDudoPoll *p, int32 kind, DudoPollFn fn, void *data) {
            return Self(p)->inner->Unregister(Self(p)->inner, kind, fn, data);
        };
        // Records the request and starts no clock. The function runs only when the test calls it
        // from the recorded entry.
        iface.RegisterTimer = [](IDudoPoll *p, DudoPollFn fn, void *data,
                                 VmTimeType period) -> DudoRet {
            Self(p)->timers.push_back({fn, data, period});
            return DUDO_S_OK;
        };
        // A timer is identified by function and data together. The loop returns right after the
        // erase because that invalidates the iterator. A pair that was not registered yields
        // DUDO_E_FAIL and leaves the counter alone.
        iface.UnregisterTimer = [](IDudoPoll *p, DudoPollFn fn, void *data) -> DudoRet {
            TimerPoll *self = Self(p);
            for (auto it = self->timers.begin(); it != self->timers.end(); ++it) {
                if (it->fn == fn && it->data == data) {
                    self->timers.erase(it);
                    self->unregistered++;
                    return DUDO_S_OK;
                }
            }
            return DUDO_E_FAIL;
        };
    }
    static TimerPoll *Self(IDudoPoll *p) { return (TimerPoll *)p; }
};

TEST(CnxKeepAliveTimerTest, APublisherOnALoopWithTimersTicksUntilItGoes)
{
    DudoDbH db = NULL;
    ASSERT_EQ(Dudo_AllocDb(&db), DUDO_S_OK);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    IDudoPipe *pipe = DudoPipe_AllocOnStreams(fds[0], FALSE);
    ASSERT_NE(pipe, nullptr);
    pipe->AddRef(pipe);
    Poll_InitDefaultLocked();
    // The default poll is initialised before this allocation, and at the end the inner poll is
    // released before Poll_Exit.
    IDudoPoll *inner = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
    TimerPoll poll(inner);

    char path[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(Dudo_AddPipeCnx(db, DUDO_CNX_PUB, pipe, &poll.iface, path), DUDO_S_OK);
    ASSERT_EQ(poll.timers.size(), 1u);
    EXPECT_EQ(poll.timers[0].fn, DudoCnxOnKeepAlive);
    EXPECT_EQ(poll.timers[0].period, DUDO_CNX_KEEPALIVE_US);
    poll.timers[0].fn(poll.timers[0].data);  // a tick with nothing stuck changes nothing

    // Removal has to take the timer along, exactly once. A timer left behind would go on ticking
    // for a connection that no longer exists.
    EXPECT_EQ(DudoCnx_RemoveConnection(db, path), DUDO_S_OK);
    EXPECT_TRUE(poll.timers.empty());
    EXPECT_EQ(poll.unregistered, 1);

    pipe->Release(pipe);
    close(fds[1]);
    inner->Release(inner);
    Poll_Exit();
    EXPECT_EQ(Dudo_ReleaseDb(db), 0);
}

}  // namespace
