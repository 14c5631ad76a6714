#include "vmTimerTarget.h"

#include "appKitApplication.h"

const NSClassInfo &VMTimerTarget::Class()
{
    static const NSClassInfo info(
        "VMTimerTarget", &NSObject::Class(),
        {{"timerFired:", "v@:@", [](id self, NSInvocation &inv) {
              // A copy: the call may clear the target.
              std::function<void(NSTimer *)> fired = static_cast<VMTimerTarget *>(self)->fired_;
              if (fired) {
                  fired(dynamic_cast<NSTimer *>(inv.arguments()[0].object));
              }
              return NSArgument();
          }}});
    return info;
}

VMTimerTarget *VMTimerTarget::Make(std::function<void(NSTimer *)> fired)
{
    auto *target = new VMTimerTarget;
    target->fired_ = std::move(fired);
    return target;
}

NSTimer *VMTimerTarget::scheduleRepeating(CFTimeInterval interval)
{
    NSTimer *timer = NSTimer::scheduledTimerWithTimeInterval(
        interval, this, sel_registerName("timerFired:"), nullptr, true, kCFRunLoopCommonModes);
    // Modal runs have a mode of their own, outside the common set here.
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer->runLoopTimer(), NSModalPanelRunLoopMode);
    return timer;
}
