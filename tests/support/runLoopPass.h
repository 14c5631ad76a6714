// One pass of the current thread's run loop up to its wait, for tests of what runs before a
// loop waits (the observers told then).
#pragma once

#include <climits>

#include <gtest/gtest.h>

#include "cfRunLoop.h"

namespace ombrix::test {

// Runs the default mode until it is about to wait: the observers told before it waits run,
// then the loop stops (a far timer keeps it from ending for want of sources).
inline void RunLoopOnePass()
{
    const auto stopLoop = [](CFRunLoopObserverRef, CFRunLoopActivity, void *) {
        CFRunLoopStop(CFRunLoopGetCurrent());
    };
    const auto nothing = [](CFRunLoopTimerRef, void *) {};
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopObserverRef stop =
        CFRunLoopObserverCreate(NULL, kCFRunLoopBeforeWaiting, FALSE, LONG_MAX, stopLoop, NULL);
    CFRunLoopAddObserver(loop, stop, kCFRunLoopDefaultMode);
    CFRunLoopTimerRef hold =
        CFRunLoopTimerCreate(NULL, CFAbsoluteTimeGetCurrent() + 1e6, 0, 0, 0, nothing, NULL);
    CFRunLoopAddTimer(loop, hold, kCFRunLoopDefaultMode);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e6, false), kCFRunLoopRunStopped);
    CFRunLoopTimerInvalidate(hold);
    CFRelease(hold);
    CFRelease(stop);
}

}  // namespace ombrix::test
