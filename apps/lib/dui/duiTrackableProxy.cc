/*
 * Gives an interface object a sigc::trackable and stands in for that object as a message target.
 * The proxy is made on first use and kept in the owner's slot; messages it does not know itself go
 * on to the tracked object. Invalidation empties the slot, cuts the pointer to the tracked object
 * and deletes the trackable, so a proxy retained elsewhere is left inert.
 */
#include "duiTrackableProxy.h"

#include "vm_assert.h"

const NSClassInfo &DUITrackableProxy::Class()
{
    static const NSClassInfo info("DUITrackableProxy", &NSObject::Class());
    return info;
}

DUITrackableProxy *DUITrackableProxy::initWithTrackedObject(id object)
{
    tracked_ = object;
    // Kept apart from tracked_ so that selectors can still be looked up after invalidation, when
    // tracked_ is null.
    trackedClass_ = object != nullptr ? &object->classInfo() : nullptr;
    trackable_ = new sigc::trackable;
    return this;
}

const sigc::trackable *DUITrackableProxy::sigcTrackable() const
{
    if (trackable_ == nullptr) {
        NOT_IMPLEMENTED();  // owners never ask an invalidated proxy
    }
    return trackable_;
}

void DUITrackableProxy::invalidateProxy()
{
    // Cleared before the delete, which runs the trackable's destroy callbacks: code reached from
    // them already finds no tracked object.
    tracked_ = nullptr;
    delete trackable_;
    trackable_ = nullptr;
}

bool DUITrackableProxy::respondsToSelector(SEL sel) const
{
    if (classInfo().instancesRespondToSelector(sel)) {
        return true;
    }
    return tracked_ != nullptr && tracked_->respondsToSelector(sel);
}

const NSMethodSignature *DUITrackableProxy::methodSignatureForSelector(SEL sel) const
{
    return trackedClass_ != nullptr ? trackedClass_->instanceMethodSignatureForSelector(sel)
                                    : nullptr;
}

void DUITrackableProxy::forwardInvocation(NSInvocation &invocation)
{
    if (trackedClass_ != nullptr &&
        trackedClass_->instancesRespondToSelector(invocation.selector())) {
        invocation.invokeWithTarget(tracked_);  // nil once invalidated: dropped
    } else if (tracked_ != nullptr) {
        tracked_->forwardInvocation(invocation);
    } else {
        doesNotRecognizeSelector(invocation.selector());
    }
}

bool DUITrackableProxy::isKindOfClass(const NSClassInfo &cls) const
{
    // The proxy's own class matches by identity only, so once invalidated it answers false even
    // for NSObject.
    return (tracked_ != nullptr && tracked_->isKindOfClass(cls)) || &cls == &Class();
}

id DUITrackableProxy::copyWithZone(void *)
{
    return retain();
}

unsigned long DUITrackableProxy::hash() const
{
    // Objects that compare equal must hash alike, so this follows isEqual to the tracked object.
    return tracked_ != nullptr ? tracked_->hash() : 0;
}

bool DUITrackableProxy::isEqual(id object) const
{
    return tracked_ != nullptr && tracked_->isEqual(object);
}

DUITrackableProxySlot::~DUITrackableProxySlot()
{
    DUITrackableProxyInvalidate(this);
}

DUITrackableProxy *DUITrackableProxyGet(id tracked, DUITrackableProxySlot *slot)
{
    if (slot->proxy_ == nullptr) {
        slot->proxy_ = NSAdopt((new DUITrackableProxy)->initWithTrackedObject(tracked));
    }
    return slot->proxy_.get();
}

void DUITrackableProxyInvalidate(DUITrackableProxySlot *slot)
{
    // Emptied first: whatever the proxy's end disconnects finds the slot empty.
    NSHolder<DUITrackableProxy> proxy;
    proxy.swap(slot->proxy_);
    if (proxy != nullptr) {
        proxy->invalidateProxy();
    }
}
