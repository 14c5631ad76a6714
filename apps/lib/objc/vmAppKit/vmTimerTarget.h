// The target of a widget's repeating timer: it calls its owner back without holding it, so
// the owner's last reference still ends the owner. The owner clears it before it goes.
#pragma once

#include <functional>

#include "foundationTimer.h"

class VMTimerTarget : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // With one reference, for the owner.
    static VMTimerTarget *Make(std::function<void(NSTimer *)> fired);
    // No more calls, from timers still holding it.
    void clear() { fired_ = nullptr; }
    // A repeating timer of the interval sending to this target, in the common modes and the
    // modal mode of the current run loop (so that it also fires during modal runs and mouse
    // tracking); autoreleased.
    NSTimer *scheduleRepeating(CFTimeInterval interval);

protected:
    ~VMTimerTarget() override = default;

private:
    std::function<void(NSTimer *)> fired_;
};
