#include "duiVMFitGuestMgr.h"

#include "cuiVMGuest.h"
#include "dudoError.h"
#include "duiGlue.h"
#include "duiMKS.h"
#include "duiTopology.h"
#include "duiVM.h"
#include "foundationError.h"
#include "foundationTimer.h"
#include "foundationValues.h"
#include "log.h"
#include "vmLayout.h"

namespace {

const char kCanFitGuest[] = "canFitGuest";
const char kHintKeyPath[] = "mks.guestHintFullScreen";
const char kOperation[] = "operation";

NSTimer *RunLoopTimer(CFTimeInterval seconds, id target, SEL selector, id userInfo)
{
    return NSTimer::scheduledTimerWithTimeInterval(seconds, target, selector, userInfo, false);
}

DUIFitGuestOperation *OperationIn(id context)
{
    auto *dict = dynamic_cast<NSDictionary *>(context);
    return dict == nullptr ? nullptr
                           : dynamic_cast<DUIFitGuestOperation *>(dict->objectForKey(kOperation));
}

NSError *ErrorIn(id context)
{
    auto *dict = dynamic_cast<NSDictionary *>(context);
    return dict == nullptr ? nullptr
                           : dynamic_cast<NSError *>(dict->objectForKey(DUICBInfoAbortError));
}

// A capability that cannot be read counts as missing.
bool GuestCanSetDisplayTopology(cui::VMGuest *guest)
{
    try {
        return guest != nullptr && guest->GetCanSetDisplayTopology();
    } catch (const dudo::Error &) {
        return false;
    }
}

bool VMCanFitGuest(cui::VM *vm)
{
    try {
        return vm->GetCanFitGuest();
    } catch (const dudo::Error &) {
        return false;
    }
}

}  // namespace

// The operation.

const NSClassInfo &DUIFitGuestOperation::Class()
{
    static const NSClassInfo info("DUIFitGuestOperation", &NSObject::Class());
    return info;
}

DUIFitGuestOperation *DUIFitGuestOperation::initWithTopology(const std::vector<NSRect> &topology,
                                                             id delegate, SEL selector,
                                                             void *contextInfo)
{
    topology_ = topology;
    delegate_.reset(delegate);
    selector_ = selector;
    contextInfo_ = contextInfo;
    return this;
}

DUIFitGuestOperation::~DUIFitGuestOperation() = default;

// The manager.

const NSClassInfo &DUIVMFitGuestMgr::Class()
{
    static const NSClassInfo info(
        "DUIVMFitGuestMgr", &NSObject::Class(),
        {{"canFitGuest", "c@:",
          [](id self, NSInvocation &) {
              return NSArgument::Integer(static_cast<DUIVMFitGuestMgr *>(self)->canFitGuest());
          }},
         {"onFitGuestDone:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIVMFitGuestMgr *>(self)->onFitGuestDone(
                  dynamic_cast<NSMutableDictionary *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onFitGuestAbort:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIVMFitGuestMgr *>(self)->onFitGuestAbort(
                  dynamic_cast<NSMutableDictionary *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onFitGuestTimeout:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIVMFitGuestMgr *>(self)->onFitGuestTimeout(
                  dynamic_cast<NSTimer *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onGuestFitGuestCapabilityChanged:", "v@:@", [](id self, NSInvocation &) {
              static_cast<DUIVMFitGuestMgr *>(self)->onGuestFitGuestCapabilityChanged();
              return NSArgument();
          }}});
    return info;
}

NS_REGISTER_CLASS(DUIVMFitGuestMgr);

DUIVMFitGuestMgr *DUIVMFitGuestMgr::initWithVM(DUIVM *vm)
{
    scheduler_ = RunLoopTimer;
    setVM(vm);
    updateCanFitGuest(true);
    if (vm_ != nullptr && vm_->adaptationIsValid()) {
        SEL changed = sel_registerName("onGuestFitGuestCapabilityChanged:");
        vm_->adaptedVM()->canFitGuestChanged.connect(
            DUIMakePerformSelectorSlotForObject(this, changed));
        if (cui::VMGuest *guest = vm_->adaptedVM()->GetGuest()) {
            guest->displayTopologySetChanged.connect(
                DUIMakePerformSelectorSlotForObject(this, changed));
        }
    }
    return this;
}

void DUIVMFitGuestMgr::invalidate()
{
    invalidateTrackableProxy();
    cancelTimer();
    setVM(nullptr);
}

DUIVMFitGuestMgr::~DUIVMFitGuestMgr()
{
    invalidate();
}

void DUIVMFitGuestMgr::setVM(DUIVM *vm)
{
    if (vm == vm_) {
        return;
    }
    if (vm_ != nullptr) {
        vm_->removeObserver(this, kHintKeyPath);
    }
    vm_.reset(vm);
    if (vm_ != nullptr) {
        vm_->addObserver(this, kHintKeyPath);
    }
}

void DUIVMFitGuestMgr::setTimerScheduler(DUIFitGuestTimerScheduler scheduler)
{
    scheduler_ = scheduler ? std::move(scheduler) : RunLoopTimer;
}

DUITrackableProxy *DUIVMFitGuestMgr::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void DUIVMFitGuestMgr::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

bool DUIVMFitGuestMgr::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    return key != kCanFitGuest && NSObject::automaticallyNotifiesObserversForKey(key);
}

void DUIVMFitGuestMgr::setCanFitGuest(bool canFitGuest)
{
    willChangeValueForKey(kCanFitGuest);
    canFitGuest_ = canFitGuest;
    didChangeValueForKey(kCanFitGuest);
}

// Requests.

void DUIVMFitGuestMgr::fitGuest(const std::vector<NSRect> &topology, id delegate,
                                SEL callbackSelector, void *contextInfo)
{
    const auto operation = NSHolder<DUIFitGuestOperation>::Adopt(
        (new DUIFitGuestOperation)
            ->initWithTopology(topology, delegate, callbackSelector, contextInfo));
    addToFitGuestQueue(operation.get());
    commitNextFitGuestOperation();
}

void DUIVMFitGuestMgr::addToFitGuestQueue(DUIFitGuestOperation *operation)
{
    fitGuestQueue_.emplace_back(operation);
    while (fitGuestQueue_.size() > 1) {
        const NSHolder<DUIFitGuestOperation> oldest = std::move(fitGuestQueue_.front());
        fitGuestQueue_.erase(fitGuestQueue_.begin());
        answer(oldest.get(), false, false, nullptr);
    }
}

bool DUIVMFitGuestMgr::guestTopologyMatches(const std::vector<NSRect> &topology)
{
    DUIMKS *mks = vm_ == nullptr ? nullptr : vm_->mks();
    return mks != nullptr && VMTopologiesAreEqual(topology, mks->guestTopology());
}

void DUIVMFitGuestMgr::commitNextFitGuestOperation()
{
    while (pendingFitGuestOperation_ == nullptr && !fitGuestQueue_.empty()) {
        NSHolder<DUIFitGuestOperation> operation = std::move(fitGuestQueue_.front());
        fitGuestQueue_.erase(fitGuestQueue_.begin());
        bool usable = vm_ != nullptr && vm_->adaptationIsValid();
        if (!usable || !canFitGuest_ || guestTopologyMatches(operation->topology())) {
            answer(operation.get(), false, false, nullptr);
            continue;
        }
        pendingFitGuestOperation_ = std::move(operation);
        commitOperation(pendingFitGuestOperation_.get());
    }
}

bool DUIVMFitGuestMgr::canUseSetTopologyAPIForTopology(const std::vector<NSRect> &topology)
{
    if (vm_ == nullptr || !vm_->adaptationIsValid() ||
        !GuestCanSetDisplayTopology(vm_->adaptedVM()->GetGuest())) {
        return false;
    }
    return !DUITopologyNeedsToolsUpdate(vm_.get(), topology) &&
           !DUITopologyNeedsPowerOff(vm_.get(), topology);
}

void DUIVMFitGuestMgr::commitOperation(DUIFitGuestOperation *operation)
{
    const bool wholeTopology = canUseSetTopologyAPIForTopology(operation->topology());
    if (!wholeTopology && operation->topology().empty()) {
        // No first monitor to take the resolution of.
        onOperation(operation, false, false, nullptr);
        return;
    }
    cancelTimer();
    timer_.reset(
        scheduler_(kFitGuestTimeout, this, sel_registerName("onFitGuestTimeout:"), operation));

    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    context->setAnyObject(operation, kOperation);
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(this, sel_registerName("onFitGuestDone:"),
                          sel_registerName("onFitGuestAbort:"), context, &done, &abort);
    dui::VM *vm = vm_->adaptedVM();
    const std::vector<cui::Rect> rects = DUITopologyToRects(operation->topology());
    if (wholeTopology) {
        vm->GetGuest()->SetDisplayTopology(rects, abort, done);
    } else {
        vm->FitGuest(cui::GetRectWidth(rects.front()), cui::GetRectHeight(rects.front()), abort,
                     done);
    }
}

// Completions.

void DUIVMFitGuestMgr::onFitGuestDone(NSMutableDictionary *context)
{
    onOperation(OperationIn(context), true, false, ErrorIn(context));
}

void DUIVMFitGuestMgr::onFitGuestAbort(NSMutableDictionary *context)
{
    onOperation(OperationIn(context), false, false, ErrorIn(context));
}

void DUIVMFitGuestMgr::onFitGuestTimeout(NSTimer *timer)
{
    Log("DUIVMFitGuestMgr: the guest did not answer within %.1f s\n", kFitGuestTimeout);
    onOperation(
        timer == nullptr ? nullptr : dynamic_cast<DUIFitGuestOperation *>(timer->userInfo()), false,
        true, nullptr);
}

void DUIVMFitGuestMgr::onOperation(DUIFitGuestOperation *operation, bool didFitGuest,
                                   bool didTimeOut, NSError *error)
{
    if (operation == nullptr || pendingFitGuestOperation_ == nullptr ||
        !pendingFitGuestOperation_->isEqual(operation)) {
        return;  // a late completion of a request that timed out
    }
    cancelTimer();
    const NSHolder<DUIFitGuestOperation> finished = std::move(pendingFitGuestOperation_);
    answer(finished.get(), didFitGuest, didTimeOut, error);
    commitNextFitGuestOperation();
}

void DUIVMFitGuestMgr::answer(DUIFitGuestOperation *operation, bool didFitGuest, bool didTimeOut,
                              NSError *error)
{
    if (operation->delegate() == nullptr || operation->selector() == nullptr) {
        return;
    }
    NSInvocation invocation(operation->selector(),
                            {NSArgument::Object(this), NSArgument::Integer(didFitGuest),
                             NSArgument::Integer(didTimeOut), NSArgument::Object(error),
                             NSArgument::Integer((int64)(intptr_t)operation->contextInfo())});
    invocation.invokeWithTarget(operation->delegate());
}

void DUIVMFitGuestMgr::cancelTimer()
{
    if (timer_ != nullptr) {
        timer_->invalidate();
        timer_.reset();
    }
}

// Whether fitting is possible.

void DUIVMFitGuestMgr::updateCanFitGuest(bool silently)
{
    bool value = false;
    if (vm_ != nullptr && vm_->adaptationIsValid()) {
        dui::VM *vm = vm_->adaptedVM();
        value = VMCanFitGuest(vm) || GuestCanSetDisplayTopology(vm->GetGuest());
    }
    DUIMKS *mks = vm_ == nullptr ? nullptr : vm_->mks();
    value = value && !(mks != nullptr && mks->guestHintFullScreen());
    if (value == canFitGuest_) {
        return;
    }
    if (silently) {
        canFitGuest_ = value;
    } else {
        setCanFitGuest(value);
    }
}

void DUIVMFitGuestMgr::onGuestFitGuestCapabilityChanged()
{
    updateCanFitGuest(false);
}

void DUIVMFitGuestMgr::observeValueForKeyPath(const std::string &keyPath, id)
{
    if (keyPath != kHintKeyPath || vm_ == nullptr) {
        return;
    }
    DUIMKS *mks = vm_->mks();
    const bool hint = mks != nullptr && mks->guestHintFullScreen();
    updateCanFitGuest(!hint);
}
