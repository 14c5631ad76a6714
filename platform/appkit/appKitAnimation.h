// Animations: a progress from 0 to 1 over a duration, stepped at a frame rate, with a curve
// for its value. Non-blocking animations step on a repeating timer of the run loop that starts
// them (common modes); threaded ones on a thread of their own, which holds a reference to the
// animation while it runs. The progress follows CFAbsoluteTimeGetCurrent, so the test clock
// moves it; a frame whose progress has not changed is skipped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cfRunLoop.h"
#include "foundationObject.h"

enum NSAnimationCurve : int {
    NSAnimationEaseInOut = 0,
    NSAnimationEaseIn = 1,
    NSAnimationEaseOut = 2,
    NSAnimationLinear = 3,
};

enum NSAnimationBlockingMode : int {
    NSAnimationBlocking = 0,
    NSAnimationNonblocking = 1,
    NSAnimationNonblockingThreaded = 2,
};

class NSAnimation;

// Told on the thread that steps the animation.
class NSAnimationDelegate {
public:
    // After the last step of a run that reached its end (not after stopAnimation).
    virtual void animationDidEnd(NSAnimation *animation) = 0;

protected:
    ~NSAnimationDelegate() = default;
};

class NSAnimation : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    NSAnimation *initWithDuration(double duration, NSAnimationCurve curve);

    double duration() const { return duration_; }
    NSAnimationCurve animationCurve() const { return curve_; }
    float frameRate() const { return frameRate_; }
    void setFrameRate(float rate) { frameRate_ = rate > 0 ? rate : 60; }
    NSAnimationBlockingMode animationBlockingMode() const { return mode_; }
    // Blocking animations run like non-blocking ones here.
    void setAnimationBlockingMode(NSAnimationBlockingMode mode) { mode_ = mode; }
    // Not retained.
    NSAnimationDelegate *delegate() const { return delegate_; }
    void setDelegate(NSAnimationDelegate *delegate) { delegate_ = delegate; }

    // 0 to 1; any thread.
    float currentProgress() const { return progress_.load(); }
    // Each step sets the progress here (clamped to 0 to 1); subclasses add their drawing.
    virtual void setCurrentProgress(float progress);
    // The progress through the curve.
    virtual float currentValue() const;

    // Nothing while it runs, or while the thread of its last run is still ending.
    void startAnimation();
    // Ends the run without animationDidEnd. From another thread than the stepping one it
    // waits for a step in progress, so a caller must not hold a lock the steps take.
    void stopAnimation();
    bool isAnimating() const { return running_.load(); }

protected:
    ~NSAnimation() override;

private:
    // One step at the current time (none while the clock stands still, but the first); true
    // when the run reached its end.
    bool step(bool first);
    void runThread();
    // Ends the threaded run's wait, from any thread.
    void endThread();
    static void onTimer(CFRunLoopTimerRef timer, void *info);

    double duration_ = 0;
    NSAnimationCurve curve_ = NSAnimationEaseInOut;
    float frameRate_ = 60;
    NSAnimationBlockingMode mode_ = NSAnimationBlocking;
    NSAnimationDelegate *delegate_ = nullptr;
    std::atomic<float> progress_{0};
    std::atomic<bool> running_{false};
    CFAbsoluteTime start_ = 0;
    CFRunLoopTimerRef timer_ = nullptr;
    // Held for each threaded step; stop_ and wake_ end the thread's wait.
    std::mutex stepLock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<std::thread::id> stepper_{};
    std::atomic<bool> threadAlive_{false};
};
