// The window animator on the test clock: the eased path to the exact target, a pause that
// does not stretch the animation, a second start, a new target, no target, durations that
// end at once, ticks during a modal run, and a release mid-way.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "appKitApplication.h"
#include "appKitWindow.h"
#include "cfRunLoop.h"
#include "vmWindowAnimator.h"

namespace {

// Drives the window animator on a test clock, so that ticks come when the clock is stepped and not
// as real time passes. A test sets a target, starts the animation, advances the clock and compares
// the window's frame, the timer and the number of stops the delegate heard. The clock is installed
// before the animator is made and removed after animator and window are released. Where a test
// leaves the duration alone, the animation takes 0.25 s with a tick each 1/30 s.
const NSRect kFrom = NSMakeRect(0, 0, 100, 100);
// Against kFrom, x and width grow by 200, y and height by 100, so progress shows in all four
// values.
const NSRect kTo = NSMakeRect(200, 100, 300, 200);

// Counts the stops rather than noting that one came, so a stop told twice shows up as 2.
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
        // Null when a test has already released the animator. Clearing the delegate first keeps
        // the stop that a release reports out of the counter.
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
    // The cosine of 0.4 pi is about 0.309, so eased is about 0.3455: x is near 69.1 and the width
    // near 169.1.
    EXPECT_NEAR(200 * eased, window->frame().origin.x, 0.001);
    EXPECT_NEAR(100 + 200 * eased, window->frame().size.width, 0.001);
    EXPECT_TRUE(animator->isInProgress());
    // The clock now stands at 0.275 s. The tick at 7/30 s falls short of 0.25 s; the one at 8/30 s
    // ends the animation.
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
    // Paused time counts as elapsed: 1.1 s is past the 0.25 s, so resume itself goes to the target
    // and stops, with no further clock step.
    animator->resume();
    EXPECT_EQ(kTo, window->frame());
    EXPECT_EQ(1, counter.stops);
}

TEST_F(VMWindowAnimatorTest, WithoutATargetItRunsItsTimeAndStopsWithoutMoving)
{
    animator->start();
    Advance(0.2);
    EXPECT_TRUE(animator->isInProgress());
    // Takes the time from 0.2 s to 0.3 s, past the end at 0.25 s.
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
    // Tells TearDown that nothing is left to release.
    animator = nullptr;
    EXPECT_EQ(1, counter.stops);
    // A timer still running would move the window on within this second.
    Advance(1);
    EXPECT_EQ(midway, window->frame());
}

TEST_F(VMWindowAnimatorTest, ANewTargetMidWayIsTakenFromTheNextTick)
{
    // Shares x and width with kFrom, so a path begun at the halfway frame instead of the source
    // would show as x above 0.
    const NSRect other = NSMakeRect(0, 300, 100, 100);
    animator->setFrame(kTo);
    animator->start();
    Advance(0.1);
    const NSRect before = window->frame();
    animator->setFrame(other);
    EXPECT_EQ(before, window->frame()) << "nothing moves until the next tick";
    Advance(1.0 / 30);
    // Eased from the source towards the new target: x stays 0, y grows.
    EXPECT_EQ(0, window->frame().origin.x);
    EXPECT_GT(window->frame().origin.y, 0);
    EXPECT_EQ(100, window->frame().size.width);
    Advance(0.2);
    // The new target does not restart the time. Only about 0.233 s have passed since it was set,
    // less than the 0.25 s, yet the animation is over.
    EXPECT_EQ(other, window->frame());
    EXPECT_EQ(1, counter.stops);
}

TEST_F(VMWindowAnimatorTest, ADurationThatIsNoPositiveFiniteNumberEndsAtTheFirstTick)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double duration : {0.0, -1.0, nan, inf, -inf}) {
        SCOPED_TRACE(duration);
        // The pass before left the window at kTo and the counter at 1.
        window->setFrame(kFrom, false);
        counter.stops = 0;
        animator->setDuration(duration);
        animator->setFrame(kTo);
        animator->start();
        // The clock has not moved since start, so the end has to come inside start itself, for
        // infinity as well.
        EXPECT_EQ(kTo, window->frame());
        EXPECT_FALSE(animator->isInProgress());
        EXPECT_EQ(nullptr, animator->timer());
        EXPECT_EQ(1, counter.stops);
    }
}

TEST_F(VMWindowAnimatorTest, ItTicksDuringAModalRun)
{
    auto *panel = new NSWindow;
    panel->initWithContentRect(NSMakeRect(0, 0, 50, 50), 0, NSBackingStoreBuffered, false);
    animator->setFrame(kTo);
    animator->start();
    bool ran = false;
    NSRect during = kFrom;
    // Queued for the modal mode, so it runs once runModalForWindow has entered that mode. The
    // clock is stepped in the same mode, which Advance would not do.
    CFRunLoopPerformFunction(CFRunLoopGetCurrent(), NSModalPanelRunLoopMode, [&] {
        ran = true;
        CFTestClockAdvance(NSModalPanelRunLoopMode, 0.1);
        during = window->frame();
        // Ends the modal run; without it runModalForWindow would not return.
        NSApp->stopModalWithCode(0);
    });
    NSApp->runModalForWindow(panel);
    EXPECT_TRUE(ran);
    EXPECT_GT(during.origin.x, 0) << "the animation went on in the modal mode";
    EXPECT_LT(during.origin.x, kTo.origin.x);
    panel->release();
}

TEST_F(VMWindowAnimatorTest, EveryStopTellsTheDelegateAlsoWhenIdle)
{
    animator->stop();
    EXPECT_EQ(1, counter.stops);
    animator->pause();
    animator->start();  // paused: waits for resume
    // Started while paused, the animator counts as in progress although it has no timer before
    // resume.
    EXPECT_TRUE(animator->isInProgress());
    EXPECT_EQ(nullptr, animator->timer());
    EXPECT_EQ(kFrom, window->frame());
    animator->resume();
    EXPECT_NE(nullptr, animator->timer());
    animator->stop();
    EXPECT_EQ(2, counter.stops);
    EXPECT_EQ(nullptr, animator->timer());
}

}  // namespace
