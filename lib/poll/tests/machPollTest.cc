// The Mach-port backend over the port model, driven by the default Poll loop on the test's
// thread. The loop's clock stands still, so its one-second run-loop timer never fires and
// every dispatch comes from a wake-up through the pipe.
#include <gtest/gtest.h>
#include <dirent.h>
#include <poll.h>
#include <stdarg.h>
#include <sys/ioctl.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ioDispatch.h"
#include "log.h"
#include "logCapture.h"
#include "machPoll.h"
#include "machPollInt.h"
#include "pollDefault.h"
#include "pollRegistry.h"
#include "testSupport.h"
#include "vthread.h"

namespace {

using Clock = std::chrono::steady_clock;

VmTimeType StillClock()
{
    return 1000000000;
}

// Bytes seen waiting in the wake-up pipe, summed over the loop's waits.
int pipeBytes;

// Does the loop's real wait, then measures the wake-up pipe before any callback can drain it.
int CountingWait(struct pollfd *fds, nfds_t count, int timeoutMs)
{
    int ready = poll(fds, count, timeoutMs);
    // On a timeout or an error no descriptor is ready, and the scan is skipped.
    for (nfds_t i = 0; i < count && ready > 0; i++) {
        int waiting = 0;
        // FIONREAD only reports the bytes and leaves them for MachPollPipeCallback. The sum is
        // exact as long as that callback empties the pipe before the next wait; a byte left there
        // would be counted again.
        if (fds[i].fd == MachPollGetState()->pipeFds[0] && (fds[i].revents & POLLIN) != 0 &&
            ioctl(fds[i].fd, FIONREAD, &waiting) == 0) {
            pipeBytes += waiting;
        }
    }
    return ready;
}

// The count includes the entries "." and ".." and the descriptor opendir itself uses. That surplus
// is the same on each call, so only the difference between two results means something.
int OpenDescriptors()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir != NULL && readdir(dir) != NULL) {
        count++;
    }
    closedir(dir);
    return count;
}

int callouts;

// Adds the number refcon points to, so a test can give each message its own weight and read from
// the sum which ones arrived.
void CountCallout(void *refcon, mach_msg_header_t *)
{
    callouts += *(int *)refcon;
}

// The message carries the address, not the value, so the number has to live until the callout has
// run.
int one = 1;

// Runs the backend on a default Poll loop with the still clock and the counting wait. SetUp
// records how many port names and descriptors exist before the backend starts, and the tests
// compare against that after it has gone. A test that starts the backend in this process calls
// MachPoll_Exit itself, while the Poll loop that holds its callbacks is still installed.
class MachPollTest : public testing::Test {
protected:
    ombrix::test::LogCapture log_;  // Log and Warning lines of the test

    void SetUp() override
    {
        VThread_Init(VTHREAD_INVALID_ID, "main");
        pipeBytes = 0;
        callouts = 0;
        PollDefault_SetClock(StillClock);
        PollDefault_SetWait(CountingWait);
        Poll_InitDefault();
        // The thread's run loop, with its wake-up descriptor, belongs to the thread.
        CFRunLoopGetCurrent();
        // Both baselines are taken after the run loop exists. MachPoll_Init asks for the same run
        // loop; if it were first created there, its descriptor would look like a leak.
        names_ = MachModel_NameCount();
        fds_ = OpenDescriptors();
    }

    void TearDown() override
    {
        for (mach_port_t port : ports_) {
            mach_port_destroy(mach_task_self(), port);
        }
        Poll_Exit();
        PollDefault_SetClock(NULL);
        PollDefault_SetWait(NULL);
    }

    mach_port_t NewPort()
    {
        mach_port_t port = MACH_PORT_NULL;
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port),
                  KERN_SUCCESS);
        ports_.push_back(port);
        return port;
    }

    // Turns the loop until done holds or the time is up; TRUE when done held.
    bool TurnUntil(const std::function<bool()> &done, int ms = 3000)
    {
        Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        // The condition is tested before each turn, so one that already holds turns nothing. A
        // turn waits at most 20 ms, which keeps the overrun past the deadline small.
        while (!done() && Clock::now() < end) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 20000);
        }
        return done();
    }

    // Turns the loop for 200 ms on a condition that never holds. A surplus wake-up or a second
    // dispatch gets time to show before the counts are checked, and the watching thread gets time
    // to take its handshake.
    void Settle()
    {
        TurnUntil([] { return false; }, 200);
    }

    // The sequence number of the wake-up port advances with each message taken from it, so this
    // counts the handshakes the watching thread has received, not those sent. It needs a running
    // backend, since MachPoll_Exit destroys the port.
    natural_t Handshakes()
    {
        mach_port_status_t status = {};
        mach_msg_type_number_t count = MACH_PORT_RECEIVE_STATUS_COUNT;
        mach_port_get_attributes(mach_task_self(), MachPollGetState()->wakeupPort,
                                 MACH_PORT_RECEIVE_STATUS, (mach_port_info_t)&status, &count);
        return status.mps_seqno;
    }

    void ExpectNothingLeft()
    {
        EXPECT_EQ(MachPollGetState()->thread, 0u);
        EXPECT_EQ(MachModel_NameCount(), names_);
        EXPECT_EQ(OpenDescriptors(), fds_);
        EXPECT_FALSE(Poll_CB_DeviceRemove([](void *) {}, NULL, TRUE));
        // The descriptors are closed by now, and the loop must still be able to turn without the
        // backend's callbacks.
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
    }

    std::vector<mach_port_t> ports_;
    size_t names_ = 0;
    int fds_ = 0;
};

TEST_F(MachPollTest, EachMessageMakesOneWakeUpOneDispatchAndOneHandshake)
{
    ASSERT_TRUE(MachPoll_Init());
    mach_port_t port = NewPort();
    ASSERT_TRUE(MachPoll_AddPort(port));
    for (int n = 1; n <= 3; n++) {
        // One message is outstanding at a time, so the three totals rise in step: after the second
        // round there are 2 callouts, 2 pipe bytes and 2 handshakes.
        ASSERT_EQ(IOAsyncMessage_Send(port, CountCallout, &one), KERN_SUCCESS);
        EXPECT_TRUE(TurnUntil([n] { return callouts == n; })) << n;
        Settle();
        EXPECT_EQ(callouts, n);
        EXPECT_EQ(pipeBytes, n);
        EXPECT_EQ(Handshakes(), (natural_t)n);
    }
    MachPoll_Exit();
    // The watching thread logs "Unexpected" when a receive ends in a way it has no case for.
    EXPECT_EQ(log_.text().find("Unexpected"), std::string::npos) << log_.text();
}

TEST_F(MachPollTest, MessagesWaitingOnSeveralPortsAreEachDispatchedOnce)
{
    ASSERT_TRUE(MachPoll_Init());
    mach_port_t first = NewPort();
    mach_port_t second = NewPort();
    ASSERT_TRUE(MachPoll_AddPort(first));
    ASSERT_TRUE(MachPoll_AddPort(second));
    int ten = 10;
    ASSERT_EQ(IOAsyncMessage_Send(first, CountCallout, &one), KERN_SUCCESS);
    ASSERT_EQ(IOAsyncMessage_Send(second, CountCallout, &ten), KERN_SUCCESS);
    ASSERT_EQ(IOAsyncMessage_Send(first, CountCallout, &one), KERN_SUCCESS);
    // The weights 1 + 10 + 1 give 12 only when all three messages were dispatched. A repeated one
    // would raise the sum to 13 or 22.
    EXPECT_TRUE(TurnUntil([] { return callouts == 12; }));
    Settle();
    EXPECT_EQ(callouts, 12);
    // One run of the run loop may take all of them.
    EXPECT_GE(pipeBytes, 1);
    // At most one byte per message: after writing a byte the watching thread does not look at the
    // port set again until a handshake arrives.
    EXPECT_LE(pipeBytes, 3);
    EXPECT_EQ(Handshakes(), (natural_t)pipeBytes);
    MachPoll_Exit();
}

TEST_F(MachPollTest, ExitStopsTheWatchingThreadAndLeavesNothing)
{
    ASSERT_TRUE(MachPoll_Init());
    EXPECT_NE(MachPollGetState()->thread, 0u);
    MachPoll_Exit();
    EXPECT_EQ(MachPollGetState()->thread, 0u);
    ExpectNothingLeft();
}

// The thread library's records in use.
int BoundThreads()
{
    int count = 0;
    for (VThreadID id = 0; id < VTHREAD_MAX_THREADS; id++) {
        count += VThread_IsAllocatedID(id);
    }
    return count;
}

// A process that ends without MachPoll_Exit stops and joins the watching thread on its way.
TEST_F(MachPollTest, ProcessExitStopsAndJoinsTheWatchingThread)
{
    // Static, so that the lambdas below can use it without a capture.
    static int before;
    before = BoundThreads();
    int status = ombrix::test::ExitInChild(
        [] {
            // MachPoll_Init returns only after the watching thread has bound its record, so the
            // count can be checked at once, without waiting.
            if (!MachPoll_Init() || BoundThreads() != before + 1) {
                // _exit skips the exit handlers, so a failed start ends here with status 2 and
                // never reaches the checks below.
                _exit(2);
            }
        },
        [] {
            CHILD_REQUIRE(BoundThreads() == before);
            // MachPoll_Exit has not run, so the state still holds the thread's ID. The join is
            // refused because the process's exit has already joined that thread.
            CHILD_REQUIRE(!CFThreads_Join(MachPollGetState()->thread));
            return 0;
        });
    ombrix::test::ExpectChildPassed(status, "");
}

TEST_F(MachPollTest, WithoutAFreeThreadRecordInitialisationFailsAndLeavesNothing)
{
    // Takes records until none is free, so VThread_BindThread fails inside the watching thread.
    // The thread reports -1 and returns, and MachPollStartThread joins it and fails in turn.
    std::vector<VThreadID> taken;
    for (VThreadID id; (id = VThread_AllocID()) != VTHREAD_INVALID_ID;) {
        taken.push_back(id);
    }
    EXPECT_FALSE(MachPoll_Init());
    for (VThreadID id : taken) {
        VThread_FreeID(id);
    }
    EXPECT_NE(
        log_.text().find("MachPoll: Error creating VThread\nMachPoll: Initialization error\n"),
        std::string::npos)
        << log_.text();
    ExpectNothingLeft();
}

TEST_F(MachPollTest, AFailedStepOfInitialisationLeavesNothingBehind)
{
    // Each row breaks one step of MachPoll_Init. nth picks the call among those of its kind: the
    // first allocation is the port set, the second the wake-up port. MACH_MODEL_CALLS marks the
    // row that breaks no Mach call but runs without a Poll loop.
    struct Case {
        MachModelCall call;
        int nth;
        const char *logged;
    } cases[] = {
        {MACH_MODEL_ALLOCATE, 1, "Error allocating port set (6)\n"},
        {MACH_MODEL_ALLOCATE, 2, "MachPoll: Error allocating wakeup port (6)\n"},
        {MACH_MODEL_INSERT_RIGHT, 1, "MachPoll: Error allocating wakeup port (6)\n"},
        {MACH_MODEL_SET_ATTRIBUTES, 1, "MachPoll: Error allocating wakeup port (6)\n"},
        {MACH_MODEL_INSERT_MEMBER, 1, "MachPoll: Error adding wakeup port to port set (6)\n"},
        {MACH_MODEL_CALLS, 0, "MachPoll: Error adding pipe callback (1)\n"},  // no Poll loop
    };
    for (const Case &c : cases) {
        log_.clear();
        if (c.call == MACH_MODEL_CALLS) {
            // With no implementation installed Poll_Callback returns OMBRIX_STATUS_ERROR, the 1 in
            // the expected line. By then the ports and the pipe exist, so this row covers their
            // release too.
            Poll_Exit();
        } else {
            MachModel_FailCall(c.call, c.nth);
        }
        EXPECT_FALSE(MachPoll_Init()) << c.logged;
        EXPECT_NE(log_.text().find(std::string(c.logged) + "MachPoll: Initialization error\n"),
                  std::string::npos)
            << log_.text();
        EXPECT_EQ(MachPollGetState()->thread, 0u);
        EXPECT_EQ(MachModel_NameCount(), names_) << c.logged;
        EXPECT_EQ(OpenDescriptors(), fds_) << c.logged;
        if (c.call == MACH_MODEL_CALLS) {
            // TearDown calls Poll_Exit, which needs an installed implementation.
            Poll_InitDefault();
        }
        EXPECT_FALSE(Poll_CB_DeviceRemove([](void *) {}, NULL, TRUE));
    }
}

TEST_F(MachPollTest, PortsComeAndGo)
{
    ASSERT_TRUE(MachPoll_Init());
    mach_port_t port = NewPort();
    EXPECT_FALSE(MachPoll_AddPort(0x7fffffff)) << "not a port";
    EXPECT_TRUE(MachPoll_AddPort(port));
    // The port is already in the set, so the insertion fails and the run loop is left as it was.
    // The first registration stays in force.
    EXPECT_FALSE(MachPoll_AddPort(port));
    EXPECT_NE(log_.text().find("MachPoll: mach_port_insert_member failed for port " +
                               std::to_string(port) + " (11)\n"),
              std::string::npos)
        << log_.text();

    EXPECT_TRUE(MachPoll_RemovePort(port));
    // The extraction fails first, and MachPoll_RemovePort returns before it touches the run loop.
    EXPECT_FALSE(MachPoll_RemovePort(port));
    EXPECT_NE(log_.text().find("MachPoll: mach_port_extract_member failed for port " +
                               std::to_string(port) + " (12)\n"),
              std::string::npos)
        << log_.text();

    // A removed port is neither watched nor serviced.
    ASSERT_EQ(IOAsyncMessage_Send(port, CountCallout, &one), KERN_SUCCESS);
    Settle();
    EXPECT_EQ(callouts, 0);
    EXPECT_EQ(pipeBytes, 0);

    // Added again, the waiting message is dispatched.
    EXPECT_TRUE(MachPoll_AddPort(port));
    // The message was queued before the port joined the set. The watching thread finds it there
    // all the same, so no new message is needed to start the dispatch.
    EXPECT_TRUE(TurnUntil([] { return callouts == 1; }));
    MachPoll_Exit();
}

}  // namespace
