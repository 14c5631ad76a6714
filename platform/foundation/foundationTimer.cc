#include "foundationTimer.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

const void *RetainObject(const void *info)
{
    return static_cast<NSObject *>(const_cast<void *>(info))->retain();
}

void ReleaseObject(const void *info)
{
    static_cast<NSObject *>(const_cast<void *>(info))->release();
}

}  // namespace

const NSClassInfo &NSTimer::Class()
{
    static const NSClassInfo info("NSTimer", &NSObject::Class());
    return info;
}

NSTimer *NSTimer::scheduledTimerWithTimeInterval(CFTimeInterval seconds, id target, SEL selector,
                                                 id userInfo, bool repeats)
{
    auto *t = new NSTimer;
    t->target_ = NSRetain(target);
    t->selector_ = selector;
    t->userInfo_ = NSRetain(userInfo);
    CFRunLoopTimerContext context = {0, t, RetainObject, ReleaseObject, NULL};
    double interval = seconds > 0 ? seconds : 0.0001;
    t->timer_ = CFRunLoopTimerCreate(NULL, CFAbsoluteTimeGetCurrent() + std::max(seconds, 0.0),
                                     repeats ? interval : 0, 0, 0, Fired, &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), t->timer_, kCFRunLoopDefaultMode);
    t->autorelease();
    return t;
}

NSTimer::~NSTimer()
{
    CFRelease(timer_);
    NSRelease(target_);
    NSRelease(userInfo_);
}

void NSTimer::Fired(CFRunLoopTimerRef, void *info)
{
    NSAutoreleasePool pool;
    static_cast<NSTimer *>(info)->fire();
}

void NSTimer::fire()
{
    retain();
    if (isValid()) {
        bool repeats = CFRunLoopTimerDoesRepeat(timer_);
        NSSend(target_, selector_, this);
        if (!repeats) {
            invalidate();
        }
    }
    release();
}

void NSTimer::invalidate()
{
    CFRunLoopTimerInvalidate(timer_);
    NSRelease(target_);
    target_ = nullptr;
}

bool NSTimer::isValid() const
{
    return CFRunLoopTimerIsValid(timer_);
}

namespace {

// A delayed perform: target, selector and argument, sent by its timer.
class DelayedPerform : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("NSDelayedPerform", &NSObject::Class(),
                                      {{"fire:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<DelayedPerform *>(self)->Fire();
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    DelayedPerform(id t, SEL s, id a) : target(NSRetain(t)), selector(s), argument(NSRetain(a)) {}
    void Fire();
    id target;
    SEL selector;
    id argument;
    NSTimer *timer = nullptr;

protected:
    ~DelayedPerform() override
    {
        NSRelease(target);
        NSRelease(argument);
    }
};

std::mutex &PendingLock()
{
    static auto *lock = new std::mutex;
    return *lock;
}

std::vector<DelayedPerform *> &Pending()
{
    static auto *pending = new std::vector<DelayedPerform *>;
    return *pending;
}

// Takes the perform off the pending list; FALSE when it was no longer on it.
bool Unlist(DelayedPerform *p)
{
    std::lock_guard<std::mutex> guard(PendingLock());
    auto &list = Pending();
    auto it = std::find(list.begin(), list.end(), p);
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    return true;
}

void DelayedPerform::Fire()
{
    if (Unlist(this)) {
        target->performSelector(selector, argument);
        release();  // the pending list's reference
    }
}

}  // namespace

void NSObject_PerformSelectorAfterDelay(id target, SEL selector, id argument, CFTimeInterval delay)
{
    auto *p = new DelayedPerform(target, selector, argument);
    p->timer = NSTimer::scheduledTimerWithTimeInterval(delay, p, sel_registerName("fire:"), nullptr,
                                                       false);
    std::lock_guard<std::mutex> guard(PendingLock());
    Pending().push_back(p);
}

void NSObject_CancelPreviousPerformRequests(id target, SEL selector, id argument)
{
    std::vector<DelayedPerform *> cancelled;
    {
        std::lock_guard<std::mutex> guard(PendingLock());
        auto &list = Pending();
        for (auto it = list.begin(); it != list.end();) {
            DelayedPerform *p = *it;
            bool sameArgument = p->argument == argument ||
                                (p->argument != nullptr && p->argument->isEqual(argument));
            if (p->target == target && p->selector == selector && sameArgument) {
                cancelled.push_back(p);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (DelayedPerform *p : cancelled) {
        p->timer->invalidate();
        p->release();
    }
}
