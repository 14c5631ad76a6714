/*
 * Drives run loops through their sources, time limits and timers, mostly on the thread that runs
 * the tests. The first part signals sources and reads the result of each run together with a
 * Counter that Perform raises; the last part puts a test clock in place of the wall clock, moves
 * it by hand and looks at the times its timers record. The tests share one thread and so one loop,
 * which means that a test that adds sources or timers must take them out again before it ends.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "coreFoundation.h"

namespace {

struct Counter {
    int performed = 0;
    // Makes the perform function stop the loop, which gives the run a result of its own, stopped,
    // apart from a time-out.
    bool stopAfterPerform = false;
};

void Perform(void *info)
{
    Counter *c = static_cast<Counter *>(info);
    c->performed++;
    if (c->stopAfterPerform) {
        CFRunLoopStop(CFRunLoopGetCurrent());
    }
}

// The context keeps the bare pointer, with no retain or release, so counter must outlive the
// source's use; the caller releases the source.
CFRunLoopSourceRef MakeSource(Counter *counter)
{
    CFRunLoopSourceContext ctx = {};
    ctx.info = counter;
    ctx.perform = Perform;
    return CFRunLoopSourceCreate(NULL, 0, &ctx);
}

// The monotonic clock is independent of the test clock and of changes to the wall time, so it can
// measure how long a run really took.
double Seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

TEST(CFRunLoop, ModeWithoutSourcesFinishesAtOnce)
{
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, FALSE), kCFRunLoopRunFinished);
}

TEST(CFRunLoop, SignalledSourcePerformsOnceInItsModes)
{
    Counter counter;
    CFRunLoopSourceRef source = MakeSource(&counter);
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFRunLoopAddSource(rl, source, kCFRunLoopCommonModes);
    EXPECT_TRUE(CFRunLoopContainsSource(rl, source, kCFRunLoopDefaultMode));

    CFRunLoopSourceSignal(source);
    // Another mode neither holds nor performs it.
    CFRunLoopMode other = CFSTR("private mode");
    // The signal isn't used up by this run; the next one, in the default mode, still finds it.
    EXPECT_EQ(CFRunLoopRunInMode(other, 0.01, TRUE), kCFRunLoopRunFinished);
    EXPECT_EQ(counter.performed, 0);

    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, TRUE), kCFRunLoopRunHandledSource);
    EXPECT_EQ(counter.performed, 1);
    // The signal is spent, so the mode holds a source with nothing to do and the run waits out its
    // 0.02 s.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, TRUE), kCFRunLoopRunTimedOut);
    EXPECT_EQ(counter.performed, 1);

    CFRunLoopRemoveSource(rl, source, kCFRunLoopCommonModes);
    // Only the reference from the create is left: the loop has dropped its own for the modes.
    EXPECT_EQ(CFGetRetainCount(source), 1);
    CFRelease(source);
}

// A signal is kept by the source itself: given before the source is in a loop, or left
// behind by a source let go of unperformed, it neither is lost nor stands for another's.
TEST(CFRunLoop, SignalsGivenOutsideALoopPerformOnceAdded)
{
    Counter dropped;
    CFRunLoopSourceRef unperformed = MakeSource(&dropped);
    CFRunLoopSourceSignal(unperformed);
    CFRelease(unperformed);

    Counter counter;
    CFRunLoopSourceRef source = MakeSource(&counter);
    CFRunLoopSourceSignal(source);
    // Two signals before a run add up to one perform, since the source is either signalled or not.
    CFRunLoopSourceSignal(source);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, TRUE), kCFRunLoopRunHandledSource);
    EXPECT_EQ(counter.performed, 1);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, TRUE), kCFRunLoopRunTimedOut);
    EXPECT_EQ(counter.performed, 1);

    CFRunLoopSourceSignal(source);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, TRUE), kCFRunLoopRunHandledSource);
    EXPECT_EQ(counter.performed, 2);
    EXPECT_EQ(dropped.performed, 0);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
}

TEST(CFRunLoop, StopFromASourceEndsTheRun)
{
    Counter counter;
    counter.stopAfterPerform = true;
    CFRunLoopSourceRef source = MakeSource(&counter);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRunLoopSourceSignal(source);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, FALSE), kCFRunLoopRunStopped);
    EXPECT_EQ(counter.performed, 1);
    // Invalidating also takes the source out of the mode, which is why the run after it finishes
    // instead of waiting.
    CFRunLoopSourceInvalidate(source);
    EXPECT_FALSE(CFRunLoopSourceIsValid(source));
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, FALSE), kCFRunLoopRunFinished);
    CFRelease(source);
}

TEST(CFRunLoop, SignalFromAnotherThreadWakesTheWait)
{
    Counter counter;
    counter.stopAfterPerform = true;
    CFRunLoopSourceRef source = MakeSource(&counter);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    std::thread signaller([source] {
        // Gives the loop time to fall asleep first, so that the signal has to end a wait already
        // begun.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CFRunLoopSourceSignal(source);
    });
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, FALSE), kCFRunLoopRunStopped);
    signaller.join();
    EXPECT_EQ(counter.performed, 1);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
}

TEST(CFRunLoop, EachThreadHasItsOwnLoop)
{
    CFRunLoopRef mine = CFRunLoopGetCurrent();
    CFRunLoopRef theirs = nullptr;
    std::thread([&] { theirs = CFRunLoopGetCurrent(); }).join();
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(mine, CFRunLoopGetCurrent());
}

TEST(CFRunLoop, TimesOutAfterTheGivenTime)
{
    Counter counter;
    // Never signalled; it only keeps the mode from being empty, or the run would finish at once.
    CFRunLoopSourceRef source = MakeSource(&counter);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    double start = Seconds();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, FALSE), kCFRunLoopRunTimedOut);
    double took = Seconds() - start;
    EXPECT_GE(took, 0.09);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
}

namespace {

struct ClockTicks {
    std::vector<CFAbsoluteTime> at;  // the clock's time at each firing
    CFRunLoopTimerRef later = NULL;  // made by the first firing, 0.25 s on
};

void Tick(CFRunLoopTimerRef, void *info)
{
    static_cast<ClockTicks *>(info)->at.push_back(CFAbsoluteTimeGetCurrent());
}

void TickAndScheduleLater(CFRunLoopTimerRef, void *info)
{
    auto *ticks = static_cast<ClockTicks *>(info);
    ticks->at.push_back(CFAbsoluteTimeGetCurrent());
    if (ticks->later == NULL) {
        CFRunLoopTimerContext ctx = {0, ticks, NULL, NULL, NULL};
        // The clock stands at the timer's date during the call-out, so for a firing at 1000.5 the
        // new one is due at 1000.75.
        ticks->later =
            CFRunLoopTimerCreate(NULL, CFAbsoluteTimeGetCurrent() + 0.25, 0, 0, 0, Tick, &ctx);
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), ticks->later, kCFRunLoopDefaultMode);
    }
}

// Each test starts with the test clock at 1000. Timers made with Add stay listed with the
// reference from their create, and the test must pass each to End itself.
class CFTestClock : public ::testing::Test {
protected:
    void SetUp() override { CFTestClockInstall(1000); }
    void TearDown() override { CFTestClockRemove(); }
    CFRunLoopTimerRef Add(CFAbsoluteTime fireDate, CFTimeInterval interval,
                          CFRunLoopTimerCallBack callout, ClockTicks *ticks)
    {
        CFRunLoopTimerContext ctx = {0, ticks, NULL, NULL, NULL};
        CFRunLoopTimerRef t = CFRunLoopTimerCreate(NULL, fireDate, interval, 0, 0, callout, &ctx);
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), t, kCFRunLoopDefaultMode);
        timers.push_back(t);
        return t;
    }
    void End(CFRunLoopTimerRef t)
    {
        CFRunLoopTimerInvalidate(t);
        CFRelease(t);
    }
    std::vector<CFRunLoopTimerRef> timers;
};

}  // namespace

// The loop's own time limit runs on the real clock while its timers wait for the test clock.
TEST_F(CFTestClock, TimersWaitForTheClockWhileRunsEndInRealTime)
{
    ClockTicks ticks;
    Add(1000.1, 0, Tick, &ticks);
    EXPECT_EQ(1000, CFAbsoluteTimeGetCurrent());
    double start = Seconds();
    EXPECT_EQ(kCFRunLoopRunTimedOut, CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, FALSE));
    EXPECT_LT(Seconds() - start, 5.0);
    EXPECT_TRUE(ticks.at.empty());

    // 1000.05 is short of the timer's 1000.1; the next step, to 1000.11, goes past it.
    CFTestClockAdvance(kCFRunLoopDefaultMode, 0.05);
    EXPECT_TRUE(ticks.at.empty());
    CFTestClockAdvance(kCFRunLoopDefaultMode, 0.06);
    EXPECT_EQ(std::vector<CFAbsoluteTime>{1000.1}, ticks.at);  // at its own date
    EXPECT_NEAR(1000.11, CFAbsoluteTimeGetCurrent(), 1e-9);
    for (CFRunLoopTimerRef t : timers) {
        End(t);
    }
}

// Advancing over many intervals fires a repeating timer once per interval, at its own dates,
// and also fires a timer that a call-out made on the way.
TEST_F(CFTestClock, AdvanceStopsAtEveryFireDateOnTheWay)
{
    ClockTicks repeating;
    ClockTicks first;
    Add(1000 + 1.0 / 60, 1.0 / 60, Tick, &repeating);
    Add(1000.5, 0, TickAndScheduleLater, &first);

    // Sixty intervals of 1/60 s end at 1001, and half an interval more keeps rounding from
    // deciding whether the sixtieth firing falls inside; the next would be due after the end.
    CFTestClockAdvance(kCFRunLoopDefaultMode, 1.0 + 1.0 / 120);
    ASSERT_EQ(60u, repeating.at.size());
    EXPECT_NEAR(1000 + 1.0 / 60, repeating.at.front(), 1e-9);
    EXPECT_NEAR(1001, repeating.at.back(), 1e-6);
    ASSERT_EQ(2u, first.at.size());
    EXPECT_EQ(1000.5, first.at[0]);
    EXPECT_NEAR(1000.75, first.at[1], 1e-9);
    EXPECT_EQ(1001 + 1.0 / 120, CFAbsoluteTimeGetCurrent());
    for (CFRunLoopTimerRef t : timers) {
        End(t);
    }
    End(first.later);

    // TearDown removes the clock again, so a second removal must do no harm.
    CFTestClockRemove();
    EXPECT_FALSE(CFTestClockIsInstalled());
    EXPECT_GT(CFAbsoluteTimeGetCurrent(), 1e9);  // the wall clock again
}
