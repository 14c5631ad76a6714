// View animations on the test clock: the frames the views pass through from their start to
// their end frames, blocking and not.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "appKitViewAnimation.h"
#include "cfRunLoop.h"

namespace {

NSView *View(NSRect frame)
{
    return static_cast<NSView *>((new NSView)->initWithFrame(frame)->autorelease());
}

// The frames of the views at fixed times after now, taken by one-shot timers of the default
// mode while the clock moves.
class Frames {
public:
    Frames(std::vector<NSView *> views, std::vector<double> offsets) : views_(std::move(views))
    {
        const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
        for (double offset : offsets) {
            CFRunLoopTimerContext context = {0, this, nullptr, nullptr, nullptr};
            timers_.push_back(
                CFRunLoopTimerCreate(nullptr, now + offset, 0, 0, 0, &Frames::Take, &context));
            CFRunLoopAddTimer(CFRunLoopGetCurrent(), timers_.back(), kCFRunLoopDefaultMode);
        }
    }
    ~Frames()
    {
        for (CFRunLoopTimerRef timer : timers_) {
            CFRunLoopTimerInvalidate(timer);
            CFRelease(timer);
        }
    }
    // One sample per timer that fired, each the views' frames in order.
    std::vector<std::vector<NSRect>> taken;

private:
    static void Take(CFRunLoopTimerRef, void *info)
    {
        auto *self = static_cast<Frames *>(info);
        std::vector<NSRect> frames;
        for (NSView *view : self->views_) {
            frames.push_back(view->frame());
        }
        self->taken.push_back(frames);
    }
    std::vector<NSView *> views_;
    std::vector<CFRunLoopTimerRef> timers_;
};

// The ease-in-out curve's value at a progress.
double Eased(double progress)
{
    return (1 - std::cos(M_PI * progress)) / 2;
}

NSRect Mix(NSRect a, NSRect b, double v)
{
    const auto mix = [v](CGFloat from, CGFloat to) { return from + (to - from) * v; };
    return NSMakeRect(mix(a.origin.x, b.origin.x), mix(a.origin.y, b.origin.y),
                      mix(a.size.width, b.size.width), mix(a.size.height, b.size.height));
}

void ExpectFrame(NSRect want, NSRect got)
{
    EXPECT_NEAR(want.origin.x, got.origin.x, 1e-3);
    EXPECT_NEAR(want.origin.y, got.origin.y, 1e-3);
    EXPECT_NEAR(want.size.width, got.size.width, 1e-3);
    EXPECT_NEAR(want.size.height, got.size.height, 1e-3);
}

class AppKitViewAnimationTest : public ::testing::Test {
protected:
    AppKitViewAnimationTest() { CFTestClockInstall(1000); }
    ~AppKitViewAnimationTest() override { CFTestClockRemove(); }
    NSAutoreleasePool pool;
};

// One second at ten frames a second: the steps at 0, 0.1, ... 1; the samples between them
// see the frame of the step before.
TEST_F(AppKitViewAnimationTest, ABlockingRunMovesTheViewsOnTheClockAndEndsAtTheirEndFrames)
{
    const NSRect fromA = NSMakeRect(0, 0, 100, 50), toA = NSMakeRect(-100, 20, 100, 50);
    const NSRect fromB = NSMakeRect(100, 0, 100, 50), toB = NSMakeRect(0, 0, 200, 10);
    NSView *a = View(fromA), *b = View(fromB);
    auto *animation =
        (new NSViewAnimation)->initWithTargets({{a, toA}, {nullptr, toA}, {b, toB}}, 1);
    animation->setFrameRate(10);
    const CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
    {
        Frames frames({a, b}, {0.05, 0.25, 0.55, 0.95});
        animation->runViewAnimation();
        EXPECT_DOUBLE_EQ(start + 1, CFAbsoluteTimeGetCurrent());
        ASSERT_EQ(4u, frames.taken.size());
        const double progress[] = {0, 0.2, 0.5, 0.9};
        for (size_t k = 0; k < 4; k++) {
            SCOPED_TRACE(progress[k]);
            ExpectFrame(Mix(fromA, toA, Eased(progress[k])), frames.taken[k][0]);
            ExpectFrame(Mix(fromB, toB, Eased(progress[k])), frames.taken[k][1]);
        }
        // The start frame as it was, the middle half-way.
        EXPECT_EQ(fromA.origin.x, frames.taken[0][0].origin.x);
        ExpectFrame(NSMakeRect(-50, 10, 100, 50), frames.taken[2][0]);
    }
    EXPECT_FALSE(animation->isAnimating());
    EXPECT_EQ(1.0f, animation->currentProgress());
    EXPECT_EQ(toA.origin.x, a->frame().origin.x);
    EXPECT_EQ(toA.origin.y, a->frame().origin.y);
    EXPECT_EQ(toB.size.width, b->frame().size.width);
    EXPECT_EQ(toB.size.height, b->frame().size.height);
    animation->release();
}

// When the duration is no whole number of frames the last step falls short of the end; a
// blocking run still leaves every view at its end frame.
TEST_F(AppKitViewAnimationTest, ABlockingRunEndsAtTheEndFrameBetweenSteps)
{
    NSView *view = View(NSMakeRect(0, 0, 10, 10));
    auto *animation =
        (new NSViewAnimation)->initWithTargets({{view, NSMakeRect(7, 0, 10, 10)}}, 0.1);
    animation->setFrameRate(7);
    animation->runViewAnimation();
    EXPECT_EQ(7, view->frame().origin.x);
    animation->release();
}

// Non-blocking: the run returns at once and the views move as the clock is moved on.
TEST_F(AppKitViewAnimationTest, ANonblockingRunFollowsTheClockMovedByTheCaller)
{
    const NSRect from = NSMakeRect(0, 0, 100, 50), to = NSMakeRect(0, 200, 100, 50);
    NSView *view = View(from);
    auto *animation = (new NSViewAnimation)->initWithTargets({{view, to}}, 1);
    animation->setAnimationBlockingMode(NSAnimationNonblocking);
    animation->setFrameRate(10);
    animation->runViewAnimation();
    EXPECT_TRUE(animation->isAnimating());
    ExpectFrame(from, view->frame());
    CFTestClockAdvance(kCFRunLoopDefaultMode, 0.55);  // the step at 0.5 the last
    ExpectFrame(Mix(from, to, 0.5), view->frame());
    CFTestClockAdvance(kCFRunLoopDefaultMode, 0.5);
    EXPECT_FALSE(animation->isAnimating());
    ExpectFrame(to, view->frame());
    animation->release();
}

}  // namespace
