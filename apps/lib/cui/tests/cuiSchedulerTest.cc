/*
 * Checks how cui::ScheduleCallback behaves with and without a scheduler behind it, and how
 * cui::Guard runs its clean-up. With no LoopScheduler alive the callback runs inside the call and
 * a warning is logged; while one lives, the callback waits in the Poll loop until its delay has
 * passed. The loop fixture replaces the poll clock with a static counter, so a test decides when a
 * delay is over and then turns the loop once. Callbacks are mostly slots bound to a trackable
 * object whose run counter lives in the test, and LogCapture collects the warnings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "cuiError.h"
#include "cuiGuard.h"
#include "cuiLoopScheduler.h"
#include "cuiScheduler.h"
#include "logCapture.h"
#include "pollDefault.h"
#include "pollTestLoop.h"

using ombrix::test::LogCapture;
using ombrix::test::LoopScheduler;

namespace {

const char kNotInitialized[] = "cui::ScheduleCallback is not initialized.\n";

// Counts its runs in a counter that outlives it.
class Target : public sigc::trackable {
public:
    explicit Target(int *runs) : mRuns(runs) {}
    void Run() { ++*mRuns; }
    // mem_fun on a sigc::trackable ties the slot to this object: destroying the Target empties the
    // slot and its copies, which is what the "object destroyed" case relies on.
    sigc::slot<void> Slot() { return sigc::mem_fun(*this, &Target::Run); }

private:
    int *mRuns;
};

TEST(CuiDefaultScheduler, RunsAtOnceWithOneWarningAndGivesAnEmptyConnection)
{
    LogCapture log;
    int runs = 0;
    Target target(&runs);
    sigc::connection connection = cui::ScheduleCallback(target.Slot(), 150000);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(connection.connected());
    EXPECT_EQ(log.count(kNotInitialized), 1u);

    sigc::slot<void> blocked = target.Slot();
    blocked.block();
    // Neither slot has anything to run, but the missing scheduler is still reported: one warning
    // from above and two here make 3.
    for (const sigc::slot<void> &callback : {blocked, sigc::slot<void>()}) {
        EXPECT_FALSE(cui::ScheduleCallback(callback, 0).connected());
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(log.count(kNotInitialized), 3u);
}

// The test thread's Poll loop with a clock that moves only when the test moves it.
class CuiLoopSchedulerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // sNow is static and keeps its value between tests, so it is set again here. The clock
        // goes in before the loop is made and comes out after the loop is gone.
        sNow = 1000000;
        PollDefault_SetClock(Now);
        loop = std::make_unique<ombrix::test::OwnPollLoop>();
    }
    void TearDown() override
    {
        loop.reset();
        PollDefault_SetClock(NULL);
    }

    static VmTimeType Now() { return sNow; }
    // One loop turn after the clock moved on by the given microseconds.
    static void TurnAfter(VmTimeType us)
    {
        sNow += us;
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
    }

    static VmTimeType sNow;
    std::unique_ptr<ombrix::test::OwnPollLoop> loop;
};

VmTimeType CuiLoopSchedulerTest::sNow;

TEST_F(CuiLoopSchedulerTest, RunsOnceFromTheLoopAfterAtLeastTheDelay)
{
    LogCapture log;
    LoopScheduler scheduler;
    int runs = 0;
    Target target(&runs);
    sigc::connection later = cui::ScheduleCallback(target.Slot(), 500);
    sigc::connection next = cui::ScheduleCallback(target.Slot(), 0);
    EXPECT_TRUE(later.connected());
    EXPECT_EQ(runs, 0);

    // The 500 ms callback is due at 500000 microseconds. This turn runs the one with delay 0;
    // 499999 is one short, and the next single microsecond reaches it.
    TurnAfter(0);
    EXPECT_EQ(runs, 1);
    TurnAfter(499999);
    EXPECT_EQ(runs, 1);
    TurnAfter(1);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(later.connected());
    TurnAfter(1000000);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(scheduler.Pending(), 0u);
    EXPECT_EQ(log.text(), "");
}

TEST_F(CuiLoopSchedulerTest, DisconnectingOrTheBoundObjectsDeathCancels)
{
    struct Case {
        const char *name;
        std::function<void(sigc::connection &, std::unique_ptr<Target> &)> act;
        int runs;
    } cases[] = {
        {"left alone", [](sigc::connection &, std::unique_ptr<Target> &) {}, 1},
        {"disconnected", [](sigc::connection &c, std::unique_ptr<Target> &) { c.disconnect(); }, 0},
        {"object destroyed", [](sigc::connection &, std::unique_ptr<Target> &t) { t.reset(); }, 0},
    };
    LoopScheduler scheduler;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int runs = 0;
        auto target = std::make_unique<Target>(&runs);
        sigc::connection connection = cui::ScheduleCallback(target->Slot(), 10);
        c.act(connection, target);
        // 10 ms is exactly 10000 microseconds, so a callback still pending is due in this turn.
        // Its connection reads disconnected in all three cases, either because it ran or because
        // it was cancelled.
        TurnAfter(10000);
        EXPECT_EQ(runs, c.runs);
        EXPECT_FALSE(connection.connected());
    }
}

// The usual retry: a callback that schedules itself again from its run.
TEST_F(CuiLoopSchedulerTest, ACallbackMayScheduleAgainFromItsRun)
{
    LoopScheduler scheduler;
    int runs = 0;
    sigc::connection pending;
    std::function<void()> retry = [&] {
        if (++runs < 3) {
            // This disconnects the callback that is running now, so the scheduler has to cope with
            // its current entry being dropped before a new one is added.
            pending.disconnect();
            pending = cui::ScheduleCallback(sigc::slot<void>(retry), 10);
        }
    };
    pending = cui::ScheduleCallback(sigc::slot<void>(retry), 10);
    // Three turns use up the runs; the last two would expose a callback left behind.
    for (int turn = 0; turn < 5; turn++) {
        TurnAfter(10000);
    }
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(scheduler.Pending(), 0u);
}

TEST_F(CuiLoopSchedulerTest, CallbacksPendingWhenTheSchedulerGoesNeverRun)
{
    int runs = 0;
    Target target(&runs);
    {
        LoopScheduler scheduler;
        cui::ScheduleCallback(target.Slot(), 10);
    }
    TurnAfter(10000);
    EXPECT_EQ(runs, 0);
    // The slot it replaced is back.
    LogCapture log;
    cui::ScheduleCallback(target.Slot(), 10);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(log.count(kNotInitialized), 1u);
}

TEST(CuiLoopScheduler, WarnsAndGivesAnEmptyConnectionWhenItCannotSchedule)
{
    int runs = 0;
    Target target(&runs);
    ombrix::test::OwnPollLoop loop(false);
    LoopScheduler scheduler;
    struct Case {
        const char *name;
        bool withLoop;
        unsigned int delayMs;
        const char *warning;
    } cases[] = {
        {"no loop", false, 10, "LoopScheduler: no loop to run a callback on\n"},
        {"delay beyond the loop's timer", true, 4294967295u, "LoopScheduler: cannot wait"},
    };
    // The order of the cases matters: the first needs the loop not yet installed, and the second
    // installs it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withLoop) {
            loop.Install();
        }
        LogCapture log;
        EXPECT_FALSE(cui::ScheduleCallback(target.Slot(), c.delayMs).connected());
        EXPECT_EQ(log.count(c.warning), 1u);
        EXPECT_EQ(scheduler.Pending(), 0u);
        if (c.withLoop) {
            // A turn of the loop shows that the refused callback was not queued after all.
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
            loop.Exit();
        }
        EXPECT_EQ(runs, 0);
    }
}

// Returns 7 past a guard whose clean-up runs the given action.
int GuardedFunction(const std::function<void()> &cleanup, int *cleanups)
{
    cui::Guard guard(sigc::slot<void>([&] {
        // Counted before the action, which may throw.
        ++*cleanups;
        cleanup();
    }));
    // The guard's destructor runs after 7 is set as the result; an exception leaving it would end
    // the process, since destructors are noexcept by default.
    return 7;
}

TEST(CuiGuard, RunsItsCleanupAndKeepsEveryExceptionIn)
{
    struct Case {
        const char *name;
        std::function<void()> cleanup;
        const char *log;
    } cases[] = {
        {"returns", [] {}, ""},
        {"std::exception", [] { throw std::runtime_error("boom"); },
         "Guard: Uncaught exception: boom\n"},
        {"cui::Error", [] { throw cui::Error("disk gone"); },
         "Guard: Uncaught exception: disk gone\n"},
        {"anything else", [] { throw 42; }, "Guard: Uncaught exception.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        int cleanups = 0;
        EXPECT_EQ(GuardedFunction(c.cleanup, &cleanups), 7);
        EXPECT_EQ(cleanups, 1);
        EXPECT_EQ(log.text(), c.log);
    }
}

// Unwinding through a guard whose clean-up throws as well: the caller gets the first
// exception and the process goes on.
TEST(CuiGuard, CleanupThatThrowsWhileUnwinding)
{
    LogCapture log;
    int cleanups = 0;
    try {
        cui::Guard guard(sigc::slot<void>([&] {
            cleanups++;
            throw std::runtime_error("boom");
        }));
        // The clean-up now runs during unwinding, where a second exception leaving the destructor
        // would call std::terminate.
        throw std::out_of_range("first");
    } catch (const std::out_of_range &e) {
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(log.text(), "Guard: Uncaught exception: boom\n");
}

TEST(CuiGuard, EmptyOrBlockedCleanupDoesNothing)
{
    LogCapture log;
    int runs = 0;
    Target target(&runs);
    sigc::slot<void> blocked = target.Slot();
    blocked.block();
    {
        // Braces are needed: with parentheses this would declare a function named empty.
        cui::Guard empty{sigc::slot<void>()};
        cui::Guard blockedGuard(blocked);
    }
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(log.text(), "");
}

}  // namespace
