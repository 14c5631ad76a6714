// The window animator on the test clock: the eased path to the exact target, a pause that
// does not stretch the animation, a second start, no target, and a release mid-way.
#include <gtest/gtest.h>

#include <cmath>

#include "appKitWindow.h"
#include "cfRunLoop.h"
#include "vmWindowAnimator.h"

namespace {

const NSRect kFrom = NSMakeRect(0, 0, 100, 100);
const NSRect kTo = NSMakeRect(200, 100, 300, 200);

class StopCounter : public VMWindowAnimatorDelegate {
public:
    void animatorDidStop(VMWindowAnimator *) override { ++stops; }
    int stops = 0;
};

class VMWindowAnimatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CFTestClockInstall(5000);
        window = new NSWindow;
        window->initWithContentRect(kFrom, 0, NSBackingStoreBuffered, false);
        animator = (new VMWindowAnimator)->init();
        animator->setWindow(window);
        animator->setDelegate(&counter);
    }
    void TearDown() override
    {
        if (animator != nullptr) {
            animator->setDelegate(nullptr);
            animator->release();
        }
        window->release();
        CFTestClockRemove();
    }
    void Advance(CFTimeInterval seconds) { CFTestClockAdvance(kCFRunLoopDefaultMode, seconds); }

    NSAutoreleasePool pool;
    NSWindow *window = nullptr;
    VMWindowAnimator *animator = nullptr;
    StopCounter counter;
};

TEST_F(VMWindowAnimatorTest, TheWindowEasesToExactlyTheTargetAndTheDelegateHearsOnce)
{
    animator->setFrame(kTo);
    animator->start();
    EXPECT_EQ(kFrom, window->frame());
    animator->start();  // a second start changes nothing
    Advance(0.125);
    // The last tick so far came at 3/30 s: 0.4 of the time, eased.
    const double eased = (1 - std::cos(M_PI * 0.4)) / 2;
    EXPECT_NEAR(200 * eased, window->frame().origin.x, 0.001);
    EXPECT_NEAR(100 + 200 * eased, window->frame().size.width, 0.001);
    EXPECT_TRUE(animator->isInProgress());
    Advance(0.15);
    EXPECT_EQ(kTo, window->frame());
    EXPECT_FALSE(animator->isInProgress());
    EXPECT_EQ(nullptr, animator->timer());
    EXPECT_EQ(1, counter.stops);
    Advance(1);
    EXPECT_EQ(1, counter.stops);
}

TEST_F(VMWindowAnimatorTest, APauseLongerThanTheRestEndsAtTheTargetOnResume)
{
    animator->setFrame(kTo);
    animator->start();
    Advance(0.1);
    animator->pause();
    NSRect paused = window->frame();
    Advance(1);
    EXPECT_EQ(paused, window->frame());
    EXPECT_EQ(0, counter.stops);
    animator->resume();
    EXPECT_EQ(kTo, window->frame());
    EXPECT_EQ(1, counter.stops);
}

TEST_F(VMWindowAnimatorTest, WithoutATargetItRunsItsTimeAndStopsWithoutMoving)
{
    animator->start();
    Advance(0.2);
    EXPECT_TRUE(animator->isInProgress());
    Advance(0.1);
    EXPECT_FALSE(animator->isInProgress());
    EXPECT_EQ(kFrom, window->frame());
    EXPECT_EQ(1, counter.stops);
}

TEST_F(VMWindowAnimatorTest, ReleasingItMidWayStopsTheTimerAndTellsTheDelegate)
{
    animator->setFrame(kTo);
    animator->start();
    Advance(0.1);
    NSRect midway = window->frame();
    animator->release();
    animator = nullptr;
    EXPECT_EQ(1, counter.stops);
    Advance(1);
    EXPECT_EQ(midway, window->frame());
}

}  // namespace
