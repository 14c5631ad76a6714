// Threaded animations on the test clock, and Core Graphics drawing into the Dock tile.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "appKitAnimation.h"
#include "appKitCGContext.h"

namespace {

// Receives the end call on the animation's thread while the test waits on another, so the count
// and the thread id are written under the lock and then announced.
class Ends : public NSAnimationDelegate {
public:
    void animationDidEnd(NSAnimation *) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ended++;
        // Kept so that the test can compare it with its own thread's id.
        thread = std::this_thread::get_id();
        changed.notify_all();
    }
    std::mutex lock;
    std::condition_variable changed;
    int ended = 0;
    std::thread::id thread;
};

// Steps tell the test how far they got.
class Stepped : public NSAnimation {
public:
    // The base class runs first, so when a waiting test wakes, the animation's current value
    // already matches the progress announced.
    void setCurrentProgress(float progress) override
    {
        NSAnimation::setCurrentProgress(progress);
        std::lock_guard<std::mutex> guard(lock);
        last = progress;
        changed.notify_all();
    }
    // Waits for at least this progress, since a frame need not land exactly on it. The predicate
    // also covers a step that came before the wait began.
    void waitFor(float progress)
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return last >= progress; });
    }
    std::mutex lock;
    std::condition_variable changed;
    // Below any real progress, so waitFor(0) blocks until the first step has truly happened.
    float last = -1;
};

TEST(AppKitAnimation, AThreadedRunFollowsTheClockAndEndsOnItsOwnThread)
{
    CFTestClockInstall(1000);
    Ends ends;
    auto *animation = static_cast<Stepped *>((new Stepped)->initWithDuration(2, NSAnimationLinear));
    animation->setAnimationBlockingMode(NSAnimationNonblockingThreaded);
    animation->setFrameRate(30);
    animation->setDelegate(&ends);
    animation->startAnimation();
    EXPECT_TRUE(animation->isAnimating());
    // The thread must have taken its first step before the clock moves; only then does the advance
    // measure from a run under way.
    animation->waitFor(0);
    // One second of the two is half the run, and the linear curve makes the value equal to the
    // progress, 0.5.
    CFTestClockAdvance(kCFRunLoopDefaultMode, 1);
    animation->waitFor(0.5);
    EXPECT_FLOAT_EQ(animation->currentValue(), 0.5f);
    // Brings the total to 2.5 seconds, past the duration of 2, yet the final progress is expected
    // to be 1 and not 1.25.
    CFTestClockAdvance(kCFRunLoopDefaultMode, 1.5);
    {
        std::unique_lock<std::mutex> hold(ends.lock);
        ends.changed.wait(hold, [&] { return ends.ended == 1; });
        EXPECT_NE(ends.thread, std::this_thread::get_id());
    }
    EXPECT_FALSE(animation->isAnimating());
    EXPECT_FLOAT_EQ(animation->currentProgress(), 1);
    animation->release();
    CFTestClockRemove();
}

TEST(AppKitAnimation, StopEndsTheRunWithoutTheEndCallAndCurvesEaseInAndOut)
{
    CFTestClockInstall(0);
    Ends ends;
    auto *animation = static_cast<Stepped *>((new Stepped)->initWithDuration(2, NSAnimationEaseInOut));
    animation->setAnimationBlockingMode(NSAnimationNonblockingThreaded);
    animation->setDelegate(&ends);
    animation->startAnimation();
    animation->waitFor(0);
    // Stopped after its first step with the clock never advanced, so the run cannot have reached
    // its natural end.
    animation->stopAnimation();
    EXPECT_FALSE(animation->isAnimating());
    animation->release();  // the thread keeps it until it leaves
    CFTestClockRemove();
    EXPECT_EQ(ends.ended, 0);

    // Never started: progress is set by hand, so the curve is checked without a clock or a thread.
    auto *scratch = (new NSAnimation)->initWithDuration(2.25, NSAnimationEaseInOut);
    const struct {
        // The eased value is (1 - cos(pi * p)) / 2: for p = 0.25 that is (1 - 0.707107) / 2 =
        // 0.146447. The last pair shows that progress beyond 1 is held at the end.
        float progress, value;
    } curve[] = {{0, 0}, {0.25f, 0.146447f}, {0.5f, 0.5f}, {1, 1}, {2, 1}};
    for (const auto &c : curve) {
        scratch->setCurrentProgress(c.progress);
        EXPECT_NEAR(scratch->currentValue(), c.value, 1e-5) << c.progress;
    }
    scratch->release();
}

// Premultiplied ARGB of the port's pixel at (x, y), y up.
uint32_t At(CGContextRef port, int x, int y)
{
    // Rows are stored from the top down, so y is flipped: in a port 128 high, y = 74 is row 53.
    return port->pixels[(port->height - 1 - y) * port->width + x];
}

TEST(AppKitCGContext, AClockwiseQuarterPieFromTwelveFillsTheUpperRightQuadrant)
{
    // Drops any image an earlier test left on the tile; the same call at the end does so for the
    // next one.
    RestoreApplicationDockTileImage();
    CGContextRef port = BeginCGContextForApplicationDockTile();
    ASSERT_NE(port, nullptr);
    CGColorRef red = CGColorCreateGenericRGB(1, 0, 0, 1);
    CGColorRef back = CGColorCreateGenericRGB(0, 0, 1, 1);
    CGContextSetFillColorWithColor(port, back);
    CGContextAddArc(port, 64, 64, 30, 0, 2 * M_PI, 0);
    CGContextDrawPath(port, kCGPathFill);
    CGContextSaveGState(port);
    CGContextSetFillColorWithColor(port, red);
    // Starting at the centre makes the arc begin with a straight edge, and closing the path adds
    // the other, which gives a wedge.
    CGContextMoveToPoint(port, 64, 64);
    // The angle runs from pi/2, twelve o'clock, down to pi/2 - pi/2 = 0, three o'clock. The final
    // 1 asks for the clockwise way; the other way would fill the remaining three quarters.
    CGContextAddArc(port, 64, 64, 30, M_PI / 2, M_PI / 2 - 2 * M_PI * 0.25, 1);
    CGContextClosePath(port);
    CGContextDrawPath(port, kCGPathFill);
    CGContextRestoreGState(port);
    CGContextFlush(port);
    // Ten right and ten up of the centre is about 14 away, well within the radius of 30.
    EXPECT_EQ(At(port, 74, 74), 0xffff0000u);  // upper right: the pie
    EXPECT_EQ(At(port, 54, 74), 0xff0000ffu);  // upper left: the back
    EXPECT_EQ(At(port, 74, 54), 0xff0000ffu);  // lower right
    EXPECT_EQ(At(port, 5, 5), 0u);
    CGContextClearRect(port, NSMakeRect(0, 0, 128, 128));
    EXPECT_EQ(At(port, 74, 74), 0u);

    CGContextMoveToPoint(port, 0, 0);
    CGContextAddLineToPoint(port, 10, 0);
    CGContextAddLineToPoint(port, 10, 10);
    CGContextAddLineToPoint(port, 0, 10);
    CGContextClosePath(port);
    // Needed again, because restoring the state brought back the blue fill.
    CGContextSetFillColorWithColor(port, red);
    CGContextDrawPath(port, kCGPathFill);
    EndCGContextForApplicationDockTile(port);
    // Row 127 is y = 0, so column 5 lies in the square. Index 5 is in the top row, which the
    // square does not reach.
    EXPECT_EQ(DockTileShownPixels()[127 * 128 + 5], 0xffff0000u);  // bottom rows
    EXPECT_EQ(DockTileShownPixels()[5], 0u);
    CGColorRelease(red);
    CGColorRelease(back);
    RestoreApplicationDockTileImage();
}

}  // namespace
