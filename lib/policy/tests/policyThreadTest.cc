#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>

#include <atomic>
#include <string>
#include <vector>

#include "pollRegistry.h"
#include "policyImgCust.h"
#include "cfThreads.h"
#include "policyThread.h"
#include "policyVMFixture.h"
#include "vthread.h"

using namespace policytest;

namespace {

struct Delivery {
    std::string name;
    PolicyError result;
};
std::vector<Delivery> deliveries;

void Record(void *data, PolicyError result)
{
    deliveries.push_back({(const char *)data, result});
}

// Waits for an event of a worker thread.
template <typename F>
void WaitFor(F done)
{
    while (!done()) {
        sched_yield();
    }
}

int BytesInPipe()
{
    int bytes = -1;
    ioctl(PolicyWakePipe_GetReadFd(PolicyAsyncOpsWakePipe()), FIONREAD, &bytes);
    return bytes;
}

class PolicyThreadTest : public PolicyVMTest {
protected:
    void SetUp() override
    {
        PolicyVMTest::SetUp();
        MakeVM({});
        VThread_Init(VTHREAD_INVALID_ID, "main");
        Poll_InitDefault();
        deliveries.clear();
        ASSERT_EQ(POLICY_ERROR_NONE, PolicyAsyncOps_Init());
    }
    void TearDown() override
    {
        PolicyAsyncOps_Exit();
        Poll_Exit();
        PolicyVMTest::TearDown();
    }
    // A guest report of a VM without a server: the work ends at once with 0.
    PolicyError Post(const char *name)
    {
        PolicyGuestInfo info = {};
        return Policy_ImcStartPostGuestInfo(state, Record, (void *)name, &info);
    }
};

TEST_F(PolicyThreadTest, TwoCompletionsAreDeliveredInOneTurnNewestFirstAfterOneByte)
{
    ASSERT_EQ(POLICY_ERROR_NONE, Post("first"));
    WaitFor([] { return PolicyAsyncOpsPending() == 1; });
    ASSERT_EQ(POLICY_ERROR_NONE, Post("second"));
    // A completion is counted before its wake-up is written.
    WaitFor([] { return PolicyAsyncOpsPending() == 2 && BytesInPipe() > 0; });
    EXPECT_EQ(1, BytesInPipe());
    EXPECT_TRUE(deliveries.empty()) << "callbacks run only on the main loop";

    Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
    ASSERT_EQ(2u, deliveries.size());
    EXPECT_EQ("second", deliveries[0].name);
    EXPECT_EQ("first", deliveries[1].name);
    EXPECT_EQ(POLICY_ERROR_NONE, deliveries[0].result);
    EXPECT_EQ(0, BytesInPipe());
    EXPECT_EQ(0, PolicyAsyncOpsPending());
}

struct Refusal {
    PolicyState *state;
    PolicyError refused = POLICY_ERROR_NONE;
};

void StartAnother(void *data, PolicyError result)
{
    Refusal *r = (Refusal *)data;
    deliveries.push_back({"exit delivery", result});
    PolicyGuestInfo info = {};
    r->refused = Policy_ImcStartPostGuestInfo(r->state, Record, (void *)"late", &info);
}

TEST_F(PolicyThreadTest, ExitDeliversPendingCompletionsAndRefusesNewOperations)
{
    Refusal refusal{state};
    PolicyGuestInfo info = {};
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_ImcStartPostGuestInfo(state, StartAnother, &refusal, &info));
    ASSERT_EQ(POLICY_ERROR_NONE, Post("plain"));
    WaitFor([] { return PolicyAsyncOpsPending() == 2; });

    PolicyAsyncOps_Exit();
    ASSERT_EQ(2u, deliveries.size());
    EXPECT_EQ(POLICY_ERROR_TIMEOUT, refusal.refused);
    EXPECT_EQ(POLICY_ERROR_TIMEOUT, Post("after exit"));
    for (const Delivery &d : deliveries) {
        EXPECT_NE("late", d.name);
        EXPECT_NE("after exit", d.name);
    }
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyAsyncOps_Init());
}

TEST_F(PolicyThreadTest, AWorkerWithoutAThreadIdCompletesWith10)
{
    std::vector<VThreadID> taken;
    for (VThreadID id = VThread_AllocID(); id != VTHREAD_INVALID_ID; id = VThread_AllocID()) {
        taken.push_back(id);
    }
    ASSERT_EQ(POLICY_ERROR_NONE, Post("starved"));
    WaitFor([] { return PolicyAsyncOpsPending() == 1 && BytesInPipe() > 0; });
    for (VThreadID id : taken) {
        VThread_FreeID(id);
    }
    Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
    ASSERT_EQ(1u, deliveries.size());
    EXPECT_EQ(POLICY_ERROR_OUT_OF_MEMORY, deliveries[0].result);
}

TEST(PolicyWakePipe, HoldsOneByteHoweverOftenItIsSignalled)
{
    PolicyWakePipe pipe = {FALSE, {0}, -1, -1};
    ASSERT_TRUE(PolicyWakePipe_Init(&pipe));
    PolicyWakePipe_Signal(&pipe);
    PolicyWakePipe_Signal(&pipe);
    PolicyWakePipe_Signal(&pipe);
    int bytes = 0;
    ioctl(pipe.readFd, FIONREAD, &bytes);
    EXPECT_EQ(1, bytes);
    PolicyWakePipe_Wait(&pipe);
    EXPECT_FALSE(PolicyWakePipe_Drain(&pipe));
    PolicyWakePipe_Signal(&pipe);
    EXPECT_TRUE(PolicyWakePipe_Drain(&pipe));
    PolicyWakePipe_Destroy(&pipe);
    EXPECT_EQ(-1, pipe.readFd);
    EXPECT_FALSE(pipe.valid);
}

std::atomic<int> termSeen{0};

PolicyError WaitForStop(PolicyThread *thread)
{
    while (!thread->stop) {
        sched_yield();
    }
    return POLICY_ERROR_NONE;
}

// The process's exit sets the stop of a running thread and joins it; its owner's join then
// only frees the record.
TEST(PolicyThreadExit, StopsAndJoinsARunningThread)
{
    PolicyAsyncOp op = {};
    PolicyThread *thread = PolicyThread_Create(WaitForStop, &op);
    ASSERT_NE(nullptr, thread);
    const CFThreadsID id = thread->id;
    CFThreads_StopAll();
    EXPECT_TRUE(thread->stop);
    EXPECT_FALSE(CFThreads_Join(id)) << "joined already";
    PolicyThread_Join(thread);
}

TEST(PolicyThreadKill, StopsTheThreadAndLeavesTheProcessRunning)
{
    for (bool handler : {false, true}) {
        struct sigaction old;
        struct sigaction action = {};
        action.sa_handler = [](int) { termSeen++; };
        sigaction(SIGTERM, handler ? &action : NULL, &old);
        termSeen = 0;
        PolicyAsyncOp op = {};
        PolicyThread *thread = PolicyThread_Create(WaitForStop, &op);
        ASSERT_NE(nullptr, thread);
        EXPECT_EQ(thread, op.thread);
        EXPECT_FALSE(PolicyThread_IsCurrent(thread));
        PolicyThread_Kill(thread);
        // Without a handler nothing is sent; with one the signal may land after the thread
        // has seen its stop flag and ended.
        EXPECT_LE(termSeen.load(), handler ? 1 : 0);
        sigaction(SIGTERM, &old, NULL);
    }
}

}  // namespace
