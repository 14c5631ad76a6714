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
                                                 id userInfo, bool repeats, CFRunLoopMode mode)
{
    auto *t = new NSTimer;
    t->target_.reset(target);
    t->selector_ = selector;
    t->userInfo_.reset(userInfo);
    CFRunLoopTimerContext context = {0, t, RetainObject, ReleaseObject, NULL};
    double interval = seconds > 0 ? seconds : 0.0001;
    t->timer_ = CFRunLoopTimerCreate(NULL, CFAbsoluteTimeGetCurrent() + std::max(seconds, 0.0),
                                     repeats ? interval : 0, 0, 0, Fired, &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), t->timer_, mode);
    t->autorelease();
    return t;
}

NSTimer::~NSTimer()
{
    CFRelease(timer_);
}

void NSTimer::Fired(CFRunLoopTimerRef, void *info)
{
    NSAutoreleasePool pool;
    static_cast<NSTimer *>(info)->fire();
}

void NSTimer::fire()
{
    NSHolder<NSTimer> keep(this);
    if (isValid()) {
        bool repeats = CFRunLoopTimerDoesRepeat(timer_);
        NSSend(target_.get(), selector_, this);
        if (!repeats) {
            invalidate();
        }
    }
}

void NSTimer::invalidate()
{
    CFRunLoopTimerInvalidate(timer_);
    target_.reset();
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
    DelayedPerform(id t, SEL s, id a) : argument(a), target(t), selector(s) {}
    void Fire();
    // Released in this order: the target, then the argument.
    NSHolder<NSObject> argument;
    NSHolder<NSObject> target;
    SEL selector;
    NSTimer *timer = nullptr;

protected:
    ~DelayedPerform() override = default;
};

std::mutex &PendingLock()
{
    static auto *lock = new std::mutex;
    return *lock;
}

// The pending performs, each holding the list's reference.
std::vector<NSHolder<DelayedPerform>> &Pending()
{
    static auto *pending = new std::vector<NSHolder<DelayedPerform>>;
    return *pending;
}

// Takes the perform off the pending list and hands over the list's reference; nil when it
// was no longer on it.
NSHolder<DelayedPerform> Unlist(DelayedPerform *p)
{
    std::lock_guard<std::mutex> guard(PendingLock());
    auto &list = Pending();
    auto it = std::find_if(list.begin(), list.end(),
                           [p](const NSHolder<DelayedPerform> &h) { return h.get() == p; });
    if (it == list.end()) {
        return nullptr;
    }
    NSHolder<DelayedPerform> listed = std::move(*it);
    list.erase(it);
    return listed;
}

void DelayedPerform::Fire()
{
    if (NSHolder<DelayedPerform> listed = Unlist(this)) {
        target->performSelector(selector, argument.get());
    }
}

}  // namespace

void NSObject_PerformSelectorAfterDelay(id target, SEL selector, id argument, CFTimeInterval delay)
{
    auto p = NSHolder<DelayedPerform>::Adopt(new DelayedPerform(target, selector, argument));
    p->timer = NSTimer::scheduledTimerWithTimeInterval(delay, p.get(), sel_registerName("fire:"),
                                                       nullptr, false);
    std::lock_guard<std::mutex> guard(PendingLock());
    Pending().push_back(std::move(p));
}

void NSObject_CancelPreviousPerformRequests(id target, SEL selector, id argument)
{
    std::vector<NSHolder<DelayedPerform>> cancelled;
    {
        std::lock_guard<std::mutex> guard(PendingLock());
        auto &list = Pending();
        for (auto it = list.begin(); it != list.end();) {
            DelayedPerform *p = it->get();
            bool sameArgument =
                p->argument.get() == argument || (p->argument && p->argument->isEqual(argument));
            if (p->target.get() == target && p->selector == selector && sameArgument) {
                cancelled.push_back(std::move(*it));
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (NSHolder<DelayedPerform> &p : cancelled) {
        p->timer->invalidate();
        p.reset();
    }
}
