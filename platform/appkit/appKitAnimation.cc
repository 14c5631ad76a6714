/*
 * Advances a progress value by elapsed time and ends the run once it reaches 1. Two drivers share
 * step(): a run loop timer through onTimer, and a loop in runThread that waits on wake_ between
 * frames. Progress comes from the time since start_ and not from a count of frames, so a late
 * frame jumps ahead and does not lengthen the run. running_ admits one run at a time, and stop_ is
 * what ends the threaded loop.
 */
#include "appKitAnimation.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "cfThreads.h"

const NSClassInfo &NSAnimation::Class()
{
    static const NSClassInfo info("NSAnimation", &NSObject::Class());
    return info;
}

NSAnimation *NSAnimation::initWithDuration(double duration, NSAnimationCurve curve)
{
    duration_ = duration > 0 ? duration : 0;
    curve_ = curve;
    return this;
}

NSAnimation::~NSAnimation()
{
    // The timer's context holds a bare pointer to this object, so a timer left valid would fire
    // into freed memory.
    if (timer_ != nullptr) {
        CFRunLoopTimerInvalidate(timer_);
        CFRelease(timer_);
    }
}

void NSAnimation::setCurrentProgress(float progress)
{
    // std::clamp would hand a NaN straight back, as its comparisons are all false, so NaN becomes
    // 0 first.
    progress_.store(std::clamp(std::isnan(progress) ? 0.0f : progress, 0.0f, 1.0f));
}

float NSAnimation::currentValue() const
{
    const double p = progress_.load();
    // At p = 0.25, ease in gives 0.0625, ease out 0.4375, linear 0.25 and the default cosine about
    // 0.146.
    switch (curve_) {
        case NSAnimationEaseIn:
            return float(p * p);
        case NSAnimationEaseOut:
            return float(p * (2 - p));
        case NSAnimationLinear:
            return float(p);
        default:
            return float((1 - std::cos(M_PI * p)) / 2);
    }
}

bool NSAnimation::step(bool first)
{
    const double elapsed = CFAbsoluteTimeGetCurrent() - start_;
    // One second into a four second run gives 0.25. A zero duration gives 1 at once, so the first
    // step also ends the run.
    const float progress = duration_ > 0 ? float(std::clamp(elapsed / duration_, 0.0, 1.0)) : 1;
    if (first || progress != progress_.load()) {
        setCurrentProgress(progress);
    }
    return progress >= 1;
}

void NSAnimation::startAnimation()
{
    if (running_.exchange(true)) {
        return;
    }
    start_ = CFAbsoluteTimeGetCurrent();
    progress_.store(0);
    if (mode_ == NSAnimationNonblockingThreaded) {
        if (threadAlive_.exchange(true)) {
            running_.store(false);  // the thread of the last run is still ending
            return;
        }
        stop_ = false;  // no thread reads it before the one made here
        // Joined by whoever starts the next thread, or by exit, which ends it first.
        const CFThreadsID thread = CFThreads_Start(
            [self = NSHolder<NSAnimation>(this)] {
                self->runThread();
                self->threadAlive_.store(false);
            },
            [this] { endThread(); });
        if (thread == 0) {
            threadAlive_.store(false);
            running_.store(false);
        }
        return;
    }
    CFRunLoopTimerContext context = {0, this, nullptr, nullptr, nullptr};
    timer_ = CFRunLoopTimerCreate(nullptr, start_, 1.0 / frameRate_, 0, 0, onTimer, &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer_, kCFRunLoopCommonModes);
}

void NSAnimation::runThread()
{
    std::unique_lock<std::mutex> lock(stepLock_);
    stepper_ = std::this_thread::get_id();
    const auto frame = std::chrono::duration<double>(1.0 / frameRate_);
    // The lock is held through step() and the delegate call; wait_for releases it, which is when
    // another thread can set stop_.
    for (bool first = true; !stop_; first = false) {
        NSAutoreleasePool pool;
        if (step(first)) {
            running_.store(false);
            stop_ = true;
            if (delegate_ != nullptr) {
                delegate_->animationDidEnd(this);
            }
            break;
        }
        wake_.wait_for(lock, frame, [this] { return stop_; });
    }
    stepper_ = std::thread::id();
}

void NSAnimation::onTimer(CFRunLoopTimerRef, void *info)
{
    auto *self = static_cast<NSAnimation *>(info);
    // Keeps the object alive if a step or the delegate drops the last other reference.
    NSHolder<NSAnimation> hold(self);
    if (!self->step(false)) {
        return;
    }
    CFRunLoopTimerInvalidate(self->timer_);
    CFRelease(self->timer_);
    self->timer_ = nullptr;
    // The timer and running_ are cleared before the delegate is told, so it can start the
    // animation again from its callback.
    self->running_.store(false);
    if (self->delegate_ != nullptr) {
        self->delegate_->animationDidEnd(self);
    }
}

void NSAnimation::endThread()
{
    // stepLock_ is not recursive, so locking it again on the stepping thread would deadlock.
    if (stepper_ == std::this_thread::get_id()) {
        stop_ = true;  // from a step: the thread holds the lock
    } else {
        std::lock_guard<std::mutex> guard(stepLock_);
        stop_ = true;
    }
    wake_.notify_all();
}

void NSAnimation::stopAnimation()
{
    if (mode_ == NSAnimationNonblockingThreaded) {
        endThread();
    } else if (timer_ != nullptr) {
        CFRunLoopTimerInvalidate(timer_);
        CFRelease(timer_);
        timer_ = nullptr;
    }
    running_.store(false);
}
