/*
 * Moves views in a straight line between the frame each had at init and its end frame. Every
 * progress step works out the frames afresh from those two rectangles, so no rounding builds up; a
 * blocking run waits for the steps and then sets the last one itself.
 */
#include "appKitViewAnimation.h"

#include "cfRunLoop.h"

NSViewAnimation *NSViewAnimation::initWithTargets(const std::vector<Target> &targets,
                                                  double duration)
{
    initWithDuration(duration, NSAnimationEaseInOut);
    for (const Target &t : targets) {
        if (t.view != nullptr) {
            moving_.push_back({NSHolder<NSView>(t.view), t.view->frame(), t.endFrame});
        }
    }
    return this;
}

NSViewAnimation::~NSViewAnimation() {}

void NSViewAnimation::setCurrentProgress(float progress)
{
    NSAnimation::setCurrentProgress(progress);
    // At full progress the curve is passed over and the factor is 1. A factor of 0.25 takes x from
    // 100 to 150 on the way to 300.
    const CGFloat v = currentProgress() >= 1 ? 1 : currentValue();
    const auto mix = [v](CGFloat a, CGFloat b) { return a + (b - a) * v; };
    for (const Moving &m : moving_) {
        m.view->setFrame(NSMakeRect(
            mix(m.from.origin.x, m.to.origin.x), mix(m.from.origin.y, m.to.origin.y),
            mix(m.from.size.width, m.to.size.width), mix(m.from.size.height, m.to.size.height)));
    }
}

void NSViewAnimation::runViewAnimation()
{
    // Handlers that run during the wait may drop the last other owner, and members are still used
    // after it.
    NSHolder<NSViewAnimation> hold(this);
    startAnimation();
    if (animationBlockingMode() == NSAnimationBlocking) {
        if (CFTestClockIsInstalled()) {
            CFTestClockAdvance(kCFRunLoopDefaultMode, duration());
        } else {
            // A bound keeps a stalled run loop from holding the caller.
            for (int i = 0; isAnimating() && i < 1000; i++) {
                CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
            }
        }
        if (isAnimating()) {
            stopAnimation();
        }
        // Puts the views at their end frames even when the wait was cut short.
        setCurrentProgress(1);
    }
}

const NSClassInfo &NSViewAnimation::Class()
{
    static const NSClassInfo info("NSViewAnimation", &NSAnimation::Class());
    return info;
}
