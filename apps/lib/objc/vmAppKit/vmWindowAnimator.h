// Moves and resizes one window from its frame to a target frame with an ease-in-ease-out
// curve, ticking on a repeating run-loop timer (1/30 s, common modes). The progress depends
// only on the start time, so a pause does not stretch the animation: a late resume jumps
// ahead, or straight to the target. Main thread only.
#pragma once

#include "appKitWindow.h"
#include "cfRunLoop.h"
#include "foundationObject.h"
#include "foundationTimer.h"
#include "vmTimerTarget.h"

class VMWindowAnimator;

// Told when an animation stops (also on a stop with none running).
class VMWindowAnimatorDelegate {
public:
    virtual void animatorDidStop(VMWindowAnimator *animator) = 0;

protected:
    ~VMWindowAnimatorDelegate() = default;
};

class VMWindowAnimator : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static constexpr CFTimeInterval kTickInterval = 1.0 / 30;

    VMWindowAnimator *init();

    // Retained.
    NSWindow *window() const { return window_.get(); }
    void setWindow(NSWindow *window) { window_.reset(window); }
    // Not retained.
    VMWindowAnimatorDelegate *delegate() const { return delegate_; }
    void setDelegate(VMWindowAnimatorDelegate *delegate) { delegate_ = delegate; }
    CFTimeInterval duration() const { return duration_; }
    void setDuration(CFTimeInterval seconds) { duration_ = seconds; }
    // Retained; a replaced timer is invalidated.
    NSTimer *timer() const { return timer_.get(); }
    void setTimer(NSTimer *timer);
    CFAbsoluteTime startTime() const { return startTime_; }
    void setStartTime(CFAbsoluteTime time) { startTime_ = time; }
    CFAbsoluteTime lastUpdateTime() const { return lastUpdateTime_; }
    void setLastUpdateTime(CFAbsoluteTime time) { lastUpdateTime_ = time; }
    bool isPaused() const { return isPaused_; }
    void setIsPaused(bool paused) { isPaused_ = paused; }
    bool isInProgress() const { return isInProgress_; }
    void setIsInProgress(bool inProgress) { isInProgress_ = inProgress; }
    bool frameIsSet() const { return frameIsSet_; }
    void setFrameIsSet(bool set) { frameIsSet_ = set; }
    NSRect frameSource() const { return frameSource_; }
    void setFrameSource(NSRect frame) { frameSource_ = frame; }
    // The target frame.
    NSRect frame() const { return frameTarget_; }
    void setFrame(NSRect frame);

    // Nothing while an animation is in progress.
    void start();
    void pause();
    // One tick; continues after a pause.
    void resume();
    void stop();

    // The timer's action.
    void onAnimationTimer(NSTimer *timer);

protected:
    ~VMWindowAnimator() override;

private:
    void recordSourceProperties();
    void clearTargetProperties();
    double progressForTime(CFAbsoluteTime time) const;
    void updateAnimationToProgress(double progress);
    void continueIfNeededForProgress(double progress);

    NSHolder<NSWindow> window_;
    VMWindowAnimatorDelegate *delegate_ = nullptr;
    CFTimeInterval duration_ = 0.25;
    NSHolder<NSTimer> timer_;
    bool isInProgress_ = false;
    bool isPaused_ = false;
    CFAbsoluteTime lastUpdateTime_ = 0;
    CFAbsoluteTime startTime_ = 0;
    NSRect frameTarget_;
    NSRect frameSource_;
    bool frameIsSet_ = false;
    // The timer's target, so that the animator's last owner ends the animation.
    NSHolder<VMTimerTarget> tick_;
};
