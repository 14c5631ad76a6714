/*
 * Moves the window by clock time: start() notes the time and the window's frame, then resume()
 * does one tick, which turns elapsed time into progress, sets a frame between source and target,
 * and ends in stop() or leaves a repeating timer that calls resume() again. stop() clears the flag
 * that setFrame sets, so each run needs its own setFrame; without one the ticks run but move
 * nothing.
 */
#include "vmWindowAnimator.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kEpsilon = 0.000001;

// Near 0 and 1 the endpoint itself is returned, so rounding cannot leave the window a fraction off
// its target. From 100 to 300, an eased value of 0.5 gives 200.
CGFloat Between(CGFloat source, CGFloat target, double eased)
{
    if (std::fabs(eased) < kEpsilon) {
        return source;
    }
    if (std::fabs(eased - 1) < kEpsilon) {
        return target;
    }
    return source + eased * (target - source);
}

}  // namespace

const NSClassInfo &VMWindowAnimator::Class()
{
    static const NSClassInfo info("VMWindowAnimator", &NSObject::Class());
    return info;
}

VMWindowAnimator *VMWindowAnimator::init()
{
    // The closure holds a bare pointer to this object, which is why the destructor must clear the
    // tick before anything else.
    tick_ = NSHolder<VMTimerTarget>::Adopt(
        VMTimerTarget::Make([this](NSTimer *timer) { onAnimationTimer(timer); }));
    return this;
}

VMWindowAnimator::~VMWindowAnimator()
{
    if (tick_) {
        tick_->clear();
    }
    // The delegate is told from here too, so it must outlive the animator or be unset before the
    // last release.
    stop();
    window_.reset();
}

void VMWindowAnimator::setTimer(NSTimer *timer)
{
    if (timer == timer_.get()) {
        return;
    }
    if (timer_) {
        timer_->invalidate();
    }
    timer_.reset(timer);
}

void VMWindowAnimator::setFrame(NSRect frame)
{
    frameTarget_ = frame;
    frameIsSet_ = true;
}

void VMWindowAnimator::start()
{
    if (isInProgress_) {
        return;
    }
    startTime_ = CFAbsoluteTimeGetCurrent();
    lastUpdateTime_ = startTime_;
    recordSourceProperties();
    isInProgress_ = true;
    // Started while paused, the run only records its start; the clock counts from then on, and a
    // later resume() makes the first move.
    if (!isPaused_) {
        resume();
    }
}

void VMWindowAnimator::pause()
{
    isPaused_ = true;
    setTimer(nullptr);
}

void VMWindowAnimator::resume()
{
    if (!isInProgress_) {
        return;
    }
    isPaused_ = false;
    CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    double progress = progressForTime(now);
    lastUpdateTime_ = now;
    updateAnimationToProgress(progress);
    continueIfNeededForProgress(progress);
}

void VMWindowAnimator::stop()
{
    setTimer(nullptr);
    clearTargetProperties();
    isInProgress_ = false;
    if (delegate_ != nullptr) {
        delegate_->animatorDidStop(this);
    }
}

void VMWindowAnimator::onAnimationTimer(NSTimer *)
{
    resume();
}

void VMWindowAnimator::recordSourceProperties()
{
    frameSource_ = window_ ? window_->frame() : NSRect{};
}

void VMWindowAnimator::clearTargetProperties()
{
    frameIsSet_ = false;
}

double VMWindowAnimator::progressForTime(CFAbsoluteTime time) const
{
    // A duration that is no positive finite number ends the animation at once, at the target.
    if (!(duration_ > 0) || !std::isfinite(duration_)) {
        return 1;
    }
    return std::clamp((time - startTime_) / duration_, 0.0, 1.0);
}

void VMWindowAnimator::updateAnimationToProgress(double progress)
{
    if (!frameIsSet_ || !window_) {
        return;
    }
    // Half a cosine wave: progress 0.25 gives about 0.146, 0.5 gives 0.5 and 1 gives 1, so the
    // motion is slow at both ends.
    double eased = (1 - std::cos(M_PI * progress)) * 0.5;
    NSRect frame = NSMakeRect(Between(frameSource_.origin.x, frameTarget_.origin.x, eased),
                              Between(frameSource_.origin.y, frameTarget_.origin.y, eased),
                              Between(frameSource_.size.width, frameTarget_.size.width, eased),
                              Between(frameSource_.size.height, frameTarget_.size.height, eased));
    window_->setFrame(frame, true);
}

void VMWindowAnimator::continueIfNeededForProgress(double progress)
{
    if (progress >= 1) {
        stop();
        return;
    }
    // On ticks after the first the repeating timer is already set and simply goes on.
    if (isPaused_ || timer_) {
        return;
    }
    setTimer(tick_->scheduleRepeating(kTickInterval));
}
