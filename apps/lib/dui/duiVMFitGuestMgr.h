// Fits a VM's guest displays to the host's windows and displays; one per VM, owned by the VM's
// model object, which invalidates it when it ends. At most one request is in flight and one
// waits; a newer request supersedes the waiting one, a request the guest already matches is
// skipped, and every request gets exactly one answer.
#pragma once

#include <functional>
#include <vector>

#include "appKitGeometry.h"
#include "cfRunLoop.h"
#include "duiTrackableProxy.h"
#include "foundationObject.h"
#include "foundationTimer.h"

class DUIVM;
class NSError;
class NSMutableDictionary;

// One request: the wanted guest monitors in guest desktop coordinates and who hears of it.
class DUIFitGuestOperation : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Retains the delegate; the context is handed back unchanged.
    DUIFitGuestOperation *initWithTopology(const std::vector<NSRect> &topology, id delegate,
                                           SEL selector, void *contextInfo);
    const std::vector<NSRect> &topology() const { return topology_; }
    id delegate() const { return delegate_.get(); }
    SEL selector() const { return selector_; }
    void *contextInfo() const { return contextInfo_; }

protected:
    ~DUIFitGuestOperation() override;

private:
    std::vector<NSRect> topology_;
    NSHolder<NSObject> delegate_;
    SEL selector_ = nullptr;
    void *contextInfo_ = nullptr;
};

// Schedules a one-shot timer that sends selector (argument: the timer) to target; the
// result is autoreleased. The run loop's timers unless the owner gives another clock.
using DUIFitGuestTimerScheduler =
    std::function<NSTimer *(CFTimeInterval seconds, id target, SEL selector, id userInfo)>;

class DUIVMFitGuestMgr : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static constexpr CFTimeInterval kFitGuestTimeout = 5.0;

    // Retains vm until invalidate.
    DUIVMFitGuestMgr *initWithVM(DUIVM *vm);
    // Ends the model connections and the time-out and drops the VM; the owner calls it before
    // it lets the manager go.
    void invalidate();
    DUIVM *vm() const { return vm_.get(); }
    void setVM(DUIVM *vm);

    // The answer is the delegate's selector of the shape
    // fitGuestMgr:didFitGuest:didTimeOut:error:contextInfo: (manager, BOOL, BOOL, NSError or
    // nil, the context pointer); no delegate, no answer.
    void fitGuest(const std::vector<NSRect> &topology, id delegate, SEL callbackSelector,
                  void *contextInfo);
    bool canFitGuest() const { return canFitGuest_; }
    void setCanFitGuest(bool canFitGuest);
    // Whether the topology can go to the guest as a whole rather than as a resolution.
    bool canUseSetTopologyAPIForTopology(const std::vector<NSRect> &topology);

    const std::vector<NSHolder<DUIFitGuestOperation>> &fitGuestQueue() const
    {
        return fitGuestQueue_;
    }
    DUIFitGuestOperation *pendingFitGuestOperation() const
    {
        return pendingFitGuestOperation_.get();
    }
    void setTimerScheduler(DUIFitGuestTimerScheduler scheduler);

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    // Completions, reached through selectors.
    void onFitGuestDone(NSMutableDictionary *context);
    void onFitGuestAbort(NSMutableDictionary *context);
    void onFitGuestTimeout(NSTimer *timer);
    void onGuestFitGuestCapabilityChanged();

protected:
    // Releases the queue and the request in flight without answering them.
    ~DUIVMFitGuestMgr() override;

private:
    void addToFitGuestQueue(DUIFitGuestOperation *operation);
    void commitNextFitGuestOperation();
    void commitOperation(DUIFitGuestOperation *operation);
    void onOperation(DUIFitGuestOperation *operation, bool didFitGuest, bool didTimeOut,
                     NSError *error);
    void answer(DUIFitGuestOperation *operation, bool didFitGuest, bool didTimeOut, NSError *error);
    void updateCanFitGuest(bool silently);
    void cancelTimer();
    bool guestTopologyMatches(const std::vector<NSRect> &topology);

    DUITrackableProxySlot trackableProxyImpl_;
    NSHolder<DUIVM> vm_;
    NSHolder<NSTimer> timer_;
    std::vector<NSHolder<DUIFitGuestOperation>> fitGuestQueue_;
    NSHolder<DUIFitGuestOperation> pendingFitGuestOperation_;
    bool canFitGuest_ = false;
    DUIFitGuestTimerScheduler scheduler_;
};
