// Timers and delayed performs on the run loop of the thread that schedules them.
#pragma once

#include "cfRunLoop.h"
#include "foundationObject.h"

class NSTimer : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // A timer in the mode of the current run loop (kCFRunLoopCommonModes: each common mode, so
    // that it also fires during modal runs) that sends selector (argument: the timer) to the
    // target, which it retains until it is invalidated. Autoreleased.
    static NSTimer *scheduledTimerWithTimeInterval(CFTimeInterval seconds, id target, SEL selector,
                                                   id userInfo, bool repeats,
                                                   CFRunLoopMode mode = kCFRunLoopDefaultMode);
    void invalidate();
    bool isValid() const;
    void fire();
    id userInfo() const { return userInfo_.get(); }
    CFRunLoopTimerRef runLoopTimer() const { return timer_; }

protected:
    ~NSTimer() override;

private:
    static void Fired(CFRunLoopTimerRef timer, void *info);
    CFRunLoopTimerRef timer_ = nullptr;
    // Released in this order: the target, then the user info.
    NSHolder<NSObject> userInfo_;
    NSHolder<NSObject> target_;
    SEL selector_ = nullptr;
};

// Sends selector with the argument to the target after the delay, in the default mode of
// the current run loop; the target and argument stay retained until then.
void NSObject_PerformSelectorAfterDelay(id target, SEL selector, id argument, CFTimeInterval delay);
// Cancels the delayed performs of the target with that selector and argument.
void NSObject_CancelPreviousPerformRequests(id target, SEL selector, id argument);
