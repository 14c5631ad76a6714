// Main-loop callbacks, timers, the wait and the loop's exit.
#include <algorithm>
#include <random>

#include "pollTestSupport.h"

using namespace polltest;
using Calls = std::vector<std::string>;

namespace {

const PollClassSet kPauseSet = {{2, 0, 0, 0}};
const PollClassSet kMainPauseSet = {{3, 0, 0, 0}};

}  // namespace

/*
 * One-shot and periodic registrations of every type.
 */

TEST_F(PollTest, OneShotRunsOncePeriodicRunsEveryTurn)
{
    Pipe readable(true);
    struct {
        const char *name;
        PollEventType type;
        Bool periodic;
        size_t expectedCalls;  // over three turns
    } cases[] = {
        {"main loop, one-shot", POLL_MAIN_LOOP, FALSE, 1},
        {"main loop, periodic", POLL_MAIN_LOOP, TRUE, 3},
        {"timer, one-shot", POLL_REALTIME, FALSE, 1},
        {"timer, periodic", POLL_REALTIME, TRUE, 3},
        {"device, one-shot", POLL_DEVICE, FALSE, 1},
        {"device, periodic", POLL_DEVICE, TRUE, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        Callback *cb = Cb(c.name);
        Bool removed;
        switch (c.type) {
            case POLL_MAIN_LOOP:
                ASSERT_EQ(AddMainLoop(cb, c.periodic), OMBRIX_STATUS_SUCCESS);
                break;
            case POLL_REALTIME:
                ASSERT_EQ(AddTimer(cb, 10000, c.periodic), OMBRIX_STATUS_SUCCESS);
                break;
            default:
                ASSERT_EQ(Poll_CB_Device(RunCallback, cb, readable.r, c.periodic),
                          OMBRIX_STATUS_SUCCESS);
        }
        for (int turn = 0; turn < 3; turn++) {
            now += 10000;
            Turn();
        }
        EXPECT_EQ(calls_.size(), c.expectedCalls);
        switch (c.type) {
            case POLL_MAIN_LOOP:
                removed = RemoveMainLoop(cb, c.periodic);
                break;
            case POLL_REALTIME:
                removed = RemoveTimer(cb, c.periodic);
                break;
            default:
                removed = Poll_CB_DeviceRemove(RunCallback, cb, c.periodic);
        }
        EXPECT_EQ(removed, c.periodic) << "a one-shot registration is gone once it ran";
    }
}

/*
 * Main-loop callbacks.
 */

TEST_F(PollTest, MainLoopRunsNewestFirst)
{
    for (const char *name : {"a", "b", "c"}) {
        AddMainLoop(Cb(name), TRUE);
    }
    Turn();
    EXPECT_EQ(calls_, (Calls{"c", "b", "a"}));
}

TEST_F(PollTest, MainLoopRegisteredByAMainLoopCallbackWaitsForTheNextTurn)
{
    Callback *late = Cb("late");
    AddMainLoop(Cb("first", [&] { AddMainLoop(late, FALSE); }), FALSE);
    Turn();
    EXPECT_EQ(calls_, Calls{"first"});
    Turn();
    EXPECT_EQ(calls_, (Calls{"first", "late"}));
}

TEST_F(PollTest, OneShotMayRegisterItselfAgain)
{
    Callback *again = Cb("again");
    again->action = [&] { EXPECT_EQ(AddMainLoop(again, FALSE), OMBRIX_STATUS_SUCCESS); };
    AddMainLoop(again, FALSE);
    Turn();
    Turn();
    EXPECT_EQ(calls_, (Calls{"again", "again"}));
    EXPECT_TRUE(RemoveMainLoop(again, FALSE));
}

TEST_F(PollTest, RemovingALaterCallbackOfTheSameDispatchPreventsIt)
{
    Callback *victim = Cb("victim");
    Bool removed = FALSE;
    AddMainLoop(victim, TRUE);  // runs after the remover: newest first
    AddMainLoop(Cb("remover", [&] { removed = RemoveMainLoop(victim, TRUE); }), FALSE);
    Turn();
    EXPECT_TRUE(removed);
    EXPECT_EQ(calls_, Calls{"remover"});
}

TEST_F(PollTest, RemovedRecordIsNotReusedWhileTheDispatchHoldsIt)
{
    // The remover frees the victim's registration and at once registers another; the new
    // one must not take the victim's place in the running dispatch.
    Callback *victim = Cb("victim");
    Callback *newcomer = Cb("newcomer");
    AddMainLoop(victim, FALSE);
    AddMainLoop(Cb("remover",
                   [&] {
                       EXPECT_TRUE(RemoveMainLoop(victim, FALSE));
                       AddMainLoop(newcomer, FALSE);
                   }),
                FALSE);
    Turn();
    EXPECT_EQ(calls_, Calls{"remover"});
    Turn();
    EXPECT_EQ(calls_, (Calls{"remover", "newcomer"}));
}

TEST_F(PollTest, PeriodicCallbackMayRemoveItself)
{
    Callback *self = Cb("self");
    Bool removed = FALSE;
    self->action = [&] { removed = RemoveMainLoop(self, TRUE); };
    AddMainLoop(self, TRUE);
    Turn();
    Turn();
    EXPECT_TRUE(removed);
    EXPECT_EQ(calls_, Calls{"self"});
}

TEST_F(PollTest, MainLoopRunsOnlyInTheClassesOfItsSet)
{
    AddMainLoop(Cb("main"), TRUE, kMainSet);
    AddMainLoop(Cb("pause"), TRUE, kPauseSet);
    AddMainLoop(Cb("both"), TRUE, kMainPauseSet);
    Turn(POLL_CLASS_MAIN);
    EXPECT_EQ(calls_, (Calls{"both", "main"}));
    calls_.clear();
    Turn(POLL_CLASS_PAUSE);
    EXPECT_EQ(calls_, (Calls{"both", "pause"}));
    calls_.clear();
    Turn(POLL_CLASS_MKS);
    EXPECT_TRUE(calls_.empty());
}

TEST_F(PollTest, MoreMainLoopCallbacksThanTheDispatchArrayAllRunEachTurn)
{
    const int count = 1100;
    std::vector<int> runs(count);
    std::vector<Callback *> cbs;
    for (int i = 0; i < count; i++) {
        cbs.push_back(Cb("x", [&runs, i] { runs[i]++; }));
        ASSERT_EQ(AddMainLoop(cbs.back(), TRUE), OMBRIX_STATUS_SUCCESS);
    }
    Turn();
    Turn();
    for (int i = 0; i < count; i++) {
        ASSERT_EQ(runs[i], 2) << i;
    }
}

/*
 * Timers.
 */

TEST_F(PollTest, TimersFireInDueOrderNewestFirstOnTies)
{
    struct {
        const char *name;
        int delay;
    } timers[] = {{"a", 300}, {"b", 100}, {"c", 200}, {"d", 100}, {"e", 0}};
    for (const auto &t : timers) {
        AddTimer(Cb(t.name), t.delay, FALSE);
    }
    now += 300;
    Turn();
    EXPECT_EQ(calls_, (Calls{"e", "d", "b", "c", "a"}));
}

// Registrations and removals in random order, with many equal due times, against a model
// of the queue: due time first, the newest first among equal times. Removals hit the first,
// last and middle timers and the first of a run of equal times.
TEST_F(PollTest, TimerOrderSurvivesRandomAddsAndRemovals)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        calls_.clear();
        struct Expected {
            VmTimeType due;
            int seq;
            std::string name;
            Callback *cb;
        };
        std::vector<Expected> queued;
        auto inQueueOrder = [](const Expected &a, const Expected &b) {
            return a.due != b.due ? a.due < b.due : a.seq > b.seq;
        };
        int seq = 0;
        for (int step = 0; step < 30; step++) {
            if (!queued.empty() && rng() % 3 == 0) {
                // Half of the removals take the last timer, whose run must then be found anew.
                size_t victim = rng() % 2 == 0
                                    ? std::max_element(queued.begin(), queued.end(), inQueueOrder) -
                                          queued.begin()
                                    : rng() % queued.size();
                EXPECT_TRUE(RemoveTimer(queued[victim].cb, FALSE));
                queued.erase(queued.begin() + victim);
                continue;
            }
            int delay = (int)(rng() % 4) * 10;
            std::string name = std::to_string(round) + "." + std::to_string(seq);
            Callback *cb = Cb(name);
            AddTimer(cb, delay, FALSE);
            queued.push_back({now + delay, seq++, name, cb});
        }
        std::sort(queued.begin(), queued.end(), inQueueOrder);
        Calls expected;
        for (const Expected &e : queued) {
            expected.push_back(e.name);
        }
        now += 100;
        Turn();
        EXPECT_EQ(calls_, expected);
    }
}

TEST_F(PollTest, OnlyPeriodicTimersRunUpToTwoMillisecondsEarly)
{
    struct {
        Bool periodic;
        int delay;
        int advance;
        bool fires;
    } cases[] = {
        {FALSE, 5000, 2999, false}, {FALSE, 5000, 4999, false}, {FALSE, 5000, 5000, true},
        {TRUE, 5000, 2999, false},  {TRUE, 5000, 3000, true},   {TRUE, 5000, 5000, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "periodic " << c.periodic << " advance " << c.advance);
        calls_.clear();
        Callback *cb = Cb("t");
        AddTimer(cb, c.delay, c.periodic);
        now += c.advance;
        Turn();
        EXPECT_EQ(calls_.size(), c.fires ? 1u : 0u);
        RemoveTimer(cb, c.periodic);
    }
}

TEST_F(PollTest, PeriodicTimerIsRescheduledFromTheTurnItRan)
{
    const int period = 30000000;
    const VmTimeType t = now;
    AddTimer(Cb("tick"), period, TRUE);

    now = t + period - 2001;
    Turn();
    EXPECT_TRUE(calls_.empty());
    now = t + period - 2000;
    Turn();
    EXPECT_EQ(calls_.size(), 1u);

    // Due again one period after the turn that ran it.
    const VmTimeType ran = now;
    now = ran + period - 2001;
    Turn();
    EXPECT_EQ(calls_.size(), 1u);
    now = ran + period - 2000;
    Turn();
    EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(PollTest, LatenessIsNotMadeUp)
{
    AddTimer(Cb("tick"), 1000000, TRUE);
    now += 3500000;
    Turn();
    EXPECT_EQ(calls_.size(), 1u);
    now += 999999 - 2000;
    Turn();
    EXPECT_EQ(calls_.size(), 1u);
    now += 1;
    Turn();
    EXPECT_EQ(calls_.size(), 2u);
}

// A timer scheduled during the timer phase (a short period, or a one-shot timer registered by
// a timer) must not run again in the same phase; the callbacks give up after a few calls in
// one turn so that a fault shows as a failure instead of a loop that never ends.
TEST_F(PollTest, TimerScheduledDuringItsPhaseWaitsForTheNextTurn)
{
    struct {
        const char *name;
        int delay;
        Bool periodic;
    } cases[] = {
        {"period 0", 0, TRUE},
        {"period 1", 1, TRUE},
        {"period 1000", 1000, TRUE},
        {"period 2000", 2000, TRUE},
        {"one-shot registered again", 0, FALSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int callsThisTurn = 0;
        std::vector<int> perTurn;
        Callback *cb = Cb("t");
        cb->action = [&, cb] {
            if (++callsThisTurn == 3) {
                RemoveTimer(cb, c.periodic);
                return;
            }
            if (!c.periodic) {
                AddTimer(cb, c.delay, FALSE);
            }
        };
        AddTimer(cb, c.delay, c.periodic);
        now += c.delay;
        for (int turn = 0; turn < 2; turn++) {
            callsThisTurn = 0;
            Turn();
            perTurn.push_back(callsThisTurn);
        }
        EXPECT_EQ(perTurn, (std::vector<int>{1, 1}));
        EXPECT_TRUE(RemoveTimer(cb, c.periodic));
    }
}

TEST_F(PollTest, TimerCallbacksRemovingTimers)
{
    Callback *later = Cb("later");
    Bool removedLater = FALSE;
    Bool removedSelf = TRUE;
    Callback *oneShot = Cb("oneShot");
    oneShot->action = [&] {
        removedSelf = RemoveTimer(oneShot, FALSE);
        removedLater = RemoveTimer(later, FALSE);
    };
    AddTimer(later, 100, FALSE);
    AddTimer(oneShot, 50, FALSE);
    now += 100;
    Turn();
    EXPECT_EQ(calls_, Calls{"oneShot"});
    EXPECT_FALSE(removedSelf) << "a one-shot timer has left its queue before it runs";
    EXPECT_TRUE(removedLater);

    calls_.clear();
    Callback *periodic = Cb("periodic");
    Bool removedPeriodic = FALSE;
    periodic->action = [&] { removedPeriodic = RemoveTimer(periodic, TRUE); };
    AddTimer(periodic, 10, TRUE);
    for (int turn = 0; turn < 3; turn++) {
        now += 10;
        Turn();
    }
    EXPECT_TRUE(removedPeriodic);
    EXPECT_EQ(calls_, Calls{"periodic"});
}

TEST_F(PollTest, TimersRunOnlyInTheMainClass)
{
    AddTimer(Cb("tick"), 0, TRUE);
    Turn(POLL_CLASS_PAUSE);
    Turn(POLL_CLASS_IPC);
    EXPECT_TRUE(calls_.empty());
    Turn(POLL_CLASS_MAIN);
    EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(PollTest, BadRegistrationsAreFatal)
{
    struct {
        const char *name;
        std::function<void()> call;
        const char *message;
    } cases[] = {
        {"negative delay", [] { Poll_CB_RTime(RunCallback, NULL, -1, FALSE, NULL); }, "ASSERT"},
        {"timer outside the main class",
         [] { Poll_Callback(kPauseSet, 0, RunCallback, NULL, POLL_REALTIME, 0, NULL); },
         "NOT_IMPLEMENTED"},
        {"timer in more than the main class",
         [] { Poll_Callback(kMainPauseSet, 0, RunCallback, NULL, POLL_REALTIME, 0, NULL); },
         "NOT_IMPLEMENTED"},
        {"virtual time", [] { Poll_Callback(kMainSet, 0, RunCallback, NULL, POLL_VTIME, 0, NULL); },
         "NOT_IMPLEMENTED"},
        {"virtual real time",
         [] { Poll_Callback(kMainSet, 0, RunCallback, NULL, POLL_VIRTUALREALTIME, 0, NULL); },
         "NOT_IMPLEMENTED"},
        {"unknown type",
         [] { Poll_Callback(kMainSet, 0, RunCallback, NULL, (PollEventType)7, 0, NULL); },
         "NOT_REACHED"},
        {"loop class outside the tables",
         [] { Poll_LoopTimeout(FALSE, NULL, (PollClass)POLL_FIXED_CLASSES, 0); }, "ASSERT"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.call(), c.message);
    }
}

/*
 * The wait.
 */

TEST_F(PollTest, WaitIsBoundedByTimeoutAndNextTimer)
{
    struct {
        const char *name;
        PollClass pollClass;
        int timeout;
        int timerDelay;  // -1: no timer
        bool withDescriptor;
        int expectedWaits;
        int expectedMs;
    } cases[] = {
        {"nothing to wait for", POLL_CLASS_MAIN, 0, -1, false, 0, 0},
        {"descriptor, no time", POLL_CLASS_MAIN, 0, 5000, true, 1, 0},
        {"sleep the timeout", POLL_CLASS_MAIN, 1000000, -1, false, 1, 1000},
        {"next timer", POLL_CLASS_MAIN, 1000000, 5000, false, 1, 5},
        {"timer not yet due is not run early", POLL_CLASS_MAIN, 1000000, 1500, false, 1, 2},
        {"rounded up", POLL_CLASS_MAIN, 300, -1, true, 1, 1},
        {"timer later than the timeout", POLL_CLASS_MAIN, 2000000, 3500000, false, 1, 2000},
        {"timers of other classes", POLL_CLASS_IPC, 1000000, 5000, false, 1, 1000},
        {"negative timeout does not wait", POLL_CLASS_MAIN, -5, 5000, false, 0, 0},
    };
    Pipe quiet;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Poll_Exit();
        Poll_InitDefault();
        waits.clear();
        if (c.timerDelay >= 0) {
            AddTimer(Cb("timer"), c.timerDelay, FALSE);
        }
        PollClassSet set = {{1u << c.pollClass, 0, 0, 0}};
        if (c.withDescriptor) {
            AddDevice(Cb("quiet"), quiet.r, POLL_FLAG_READ, set);
        }
        Poll_LoopTimeout(FALSE, NULL, c.pollClass, c.timeout);
        ASSERT_EQ((int)waits.size(), c.expectedWaits);
        if (c.expectedWaits > 0) {
            EXPECT_EQ(waits[0].timeoutMs, c.expectedMs);
            EXPECT_EQ(waits[0].fds.size(), c.withDescriptor ? 1u : 0u);
        }
    }
}

TEST_F(PollTest, LoopMakesOneTurnWaitingAtMostOneSecond)
{
    AddMainLoop(Cb("turn"), TRUE);
    Poll_Loop(FALSE, NULL, POLL_CLASS_MAIN);
    EXPECT_EQ(calls_.size(), 1u);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].timeoutMs, 1000);
}

TEST_F(PollTest, RealWaitEndsAtTheNextTimer)
{
    PollDefault_SetClock(NULL);
    PollDefault_SetWait(NULL);
    AddTimer(Cb("tick"), 20000, FALSE);
    Bool done = FALSE;
    Callback *stop = Cb("stop", [&] { done = TRUE; });
    AddTimer(stop, 30000, FALSE);
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    Poll_LoopTimeout(TRUE, &done, POLL_CLASS_MAIN, 5000000);
    clock_gettime(CLOCK_MONOTONIC, &end);
    double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    EXPECT_EQ(calls_, (Calls{"tick", "stop"}));
    EXPECT_GE(seconds, 0.029);
    EXPECT_LT(seconds, 2.0);
}

/*
 * Leaving the loop.
 */

TEST_F(PollTest, ExitAlreadySetRunsNothing)
{
    AddMainLoop(Cb("main"), TRUE);
    AddTimer(Cb("timer"), 0, TRUE);
    Bool exitFlag = TRUE;
    Poll_LoopTimeout(TRUE, &exitFlag, POLL_CLASS_MAIN, 1000);
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(warnings, "Poll: Asked to return before even starting!\n");
}

TEST_F(PollTest, ExitIsReadBetweenPhases)
{
    Bool exitFlag = FALSE;
    struct {
        const char *name;
        std::function<void(Callback *)> add;
        Calls expectedCalls;
        size_t expectedWaits;
    } cases[] = {
        {"set by a main-loop callback", [&](Callback *cb) { AddMainLoop(cb, TRUE); },
         Calls{"main", "setter"}, 0},
        // the phase runs to its end: the older timer still runs
        {"set by a timer", [&](Callback *cb) { AddTimer(cb, 0, TRUE); },
         Calls{"main", "setter", "timer"}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Poll_Exit();
        Poll_InitDefault();
        calls_.clear();
        waits.clear();
        exitFlag = FALSE;
        AddTimer(Cb("timer"), 0, TRUE);
        c.add(Cb("setter", [&] { exitFlag = TRUE; }));
        AddMainLoop(Cb("main"), TRUE);
        Poll_LoopTimeout(TRUE, &exitFlag, POLL_CLASS_MAIN, 1000000);
        EXPECT_EQ(calls_, c.expectedCalls);
        EXPECT_EQ(waits.size(), c.expectedWaits);
    }
}

TEST_F(PollTest, LoopTurnsUntilExit)
{
    Bool exitFlag = FALSE;
    int turns = 0;
    AddMainLoop(Cb("count",
                   [&] {
                       if (++turns == 5) {
                           exitFlag = TRUE;
                       }
                   }),
                TRUE);
    Poll_LoopTimeout(TRUE, &exitFlag, POLL_CLASS_MAIN, 0);
    EXPECT_EQ(turns, 5);
}

TEST_F(PollTest, ExitDropsRegistrationsWithoutCallingThem)
{
    Pipe readable(true);
    AddMainLoop(Cb("main"), TRUE);
    AddTimer(Cb("timer"), 0, TRUE);
    AddDevice(Cb("device"), readable.r, POLL_FLAG_READ | POLL_FLAG_PERIODIC);
    Poll_Exit();
    Poll_InitDefault();
    Turn();
    EXPECT_TRUE(calls_.empty());
    ASSERT_EQ(waits.size(), 0u) << "no descriptor is watched after a restart";
}
