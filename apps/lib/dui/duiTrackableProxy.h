// A small object that owns one sigc::trackable for an interface object, so that slots bound
// to it disconnect when the object goes. The owner invalidates its proxy first in its
// destruction; the proxy also forwards what the tracked object understands and compares
// equal to it.
#pragma once

#include <sigc++/trackable.h>

#include <cstddef>

#include "foundationObject.h"

class DUITrackableProxy : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Not retained: the tracked object owns the proxy.
    DUITrackableProxy *initWithTrackedObject(id object);
    const sigc::trackable *sigcTrackable() const;
    // Clears the tracked object and destroys the trackable, disconnecting its slots.
    void invalidateProxy();
    id tracked() const { return tracked_; }

    bool respondsToSelector(SEL sel) const override;
    const NSMethodSignature *methodSignatureForSelector(SEL sel) const override;
    void forwardInvocation(NSInvocation &invocation) override;
    bool isKindOfClass(const NSClassInfo &cls) const override;
    id copyWithZone(void *zone) override;
    unsigned long hash() const override;
    bool isEqual(id object) const override;

private:
    id tracked_ = nullptr;
    const NSClassInfo *trackedClass_ = nullptr;
    sigc::trackable *trackable_ = nullptr;
};

// Protocol of the owners: an object that gives out its proxy's trackable.
class DUITrackable {
public:
    virtual DUITrackableProxy *trackableProxy() = 0;
    virtual void invalidateTrackableProxy() = 0;

protected:
    ~DUITrackable() = default;
};

// An owner's proxy: made on first use, held by the slot alone. The owner invalidates it
// first in its destruction; a slot that goes with its proxy still live invalidates it too, so
// no slot outlives its owner's end.
class DUITrackableProxySlot {
public:
    DUITrackableProxySlot() = default;
    DUITrackableProxySlot(const DUITrackableProxySlot &) = delete;
    DUITrackableProxySlot &operator=(const DUITrackableProxySlot &) = delete;
    ~DUITrackableProxySlot();

    // The proxy made so far, or nil.
    DUITrackableProxy *get() const { return proxy_.get(); }
    bool operator==(std::nullptr_t) const { return proxy_ == nullptr; }

private:
    friend DUITrackableProxy *DUITrackableProxyGet(id tracked, DUITrackableProxySlot *slot);
    friend void DUITrackableProxyInvalidate(DUITrackableProxySlot *slot);
    NSHolder<DUITrackableProxy> proxy_;
};

// The slot's proxy, made for tracked on first use.
DUITrackableProxy *DUITrackableProxyGet(id tracked, DUITrackableProxySlot *slot);
// Invalidates and releases the slot's proxy and clears the slot; an empty slot is harmless.
void DUITrackableProxyInvalidate(DUITrackableProxySlot *slot);
