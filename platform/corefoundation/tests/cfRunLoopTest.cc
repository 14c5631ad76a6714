#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "coreFoundation.h"

namespace {

struct Counter {
    int performed = 0;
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

CFRunLoopSourceRef MakeSource(Counter *counter)
{
    CFRunLoopSourceContext ctx = {};
    ctx.info = counter;
    ctx.perform = Perform;
    return CFRunLoopSourceCreate(NULL, 0, &ctx);
}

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
    EXPECT_EQ(CFRunLoopRunInMode(other, 0.01, TRUE), kCFRunLoopRunFinished);
    EXPECT_EQ(counter.performed, 0);

    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, TRUE), kCFRunLoopRunHandledSource);
    EXPECT_EQ(counter.performed, 1);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, TRUE), kCFRunLoopRunTimedOut);
    EXPECT_EQ(counter.performed, 1);

    CFRunLoopRemoveSource(rl, source, kCFRunLoopCommonModes);
    EXPECT_EQ(CFGetRetainCount(source), 1);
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
    CFRunLoopSourceRef source = MakeSource(&counter);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    double start = Seconds();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, FALSE), kCFRunLoopRunTimedOut);
    double took = Seconds() - start;
    EXPECT_GE(took, 0.09);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
}
