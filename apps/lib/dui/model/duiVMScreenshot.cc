#include "duiVMScreenshot.h"

#include <algorithm>

#include "appKitImage.h"
#include "cuiVMPower.h"
#include "duiGlue.h"
#include "duiVM.h"
#include "log.h"

namespace {

const char kSuspendedKey[] = "suspendedScreenshots";
const char kPowerStateKey[] = "powerState";
const int kSuspended = 3;

}  // namespace

const NSClassInfo &DUIVMScreenshotItem::Class()
{
    static const NSClassInfo info("DUIVMScreenshotItem", &NSObject::Class());
    return info;
}

NS_REGISTER_CLASS(DUIVMScreenshotItem);

DUIVMScreenshotItem *DUIVMScreenshotItem::initWithScreenshot(const cui::Screenshot &screenshot)
{
    const char *const name = "-[DUIVMScreenshotItem initWithScreenshot:]";
    auto image = NSHolder<NSImage>::Adopt(
        (new NSImage)->initWithData(screenshot.data.data(), screenshot.data.size()));
    if (image == nullptr) {
        Log("%s, Parsing screenshot data failed\n", name);
    } else if (image->size().width == 0 || image->size().height == 0) {
        Log("%s, Screenshot data is invalid\n", name);
        image.reset();
    }
    setImage(image.get());
    screenID_ = screenshot.displayID;
    size_ = image_ != nullptr ? image_->size() : NSMakeSize(0, 0);
    root_ = NSMakePoint(screenshot.positionX, screenshot.positionY);
    hasRoot_ = true;
    isPresent_ = true;
    isPrimary_ = screenshot.isPrimary;
    return this;
}

DUIVMScreenshotItem::~DUIVMScreenshotItem()
{
    invalidateTrackableProxy();
    setImage(nullptr);
}

void DUIVMScreenshotItem::setImage(NSImage *image)
{
    image_.reset(image);
}

DUITrackableProxy *DUIVMScreenshotItem::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUIVMScreenshotItem::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

NSMutableArray *DUIScreenshotItemsFromRecords(const std::vector<cui::Screenshot> &records)
{
    NSMutableArray *items = NSMutableArray::array();
    for (const cui::Screenshot &record : records) {
        const auto item = NSAdopt((new DUIVMScreenshotItem)->initWithScreenshot(record));
        if (item->image() != nullptr) {
            items->addObject(item.get());
        }
    }
    return items;
}

const NSClassInfo &DUIVMScreenshot::Class()
{
    static const NSClassInfo info(
        "DUIVMScreenshot", &NSObject::Class(),
        {{"onAutomaticSuspendedScreenshots:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIVMScreenshot *>(self)->onAutomaticSuspendedScreenshots(
                  static_cast<NSArray *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}

NS_REGISTER_CLASS(DUIVMScreenshot);

DUIVMScreenshot *DUIVMScreenshot::initWithVM(DUIVM *vm)
{
    setVM(vm);
    return this;
}

DUIVMScreenshot::~DUIVMScreenshot()
{
    invalidateTrackableProxy();
    setVM(nullptr);
    suspendedScreenshotObservers.clear();
}

void DUIVMScreenshot::setVM(DUIVM *vm)
{
    if (vm_ != nullptr) {
        vm_->removeObserver(this, kPowerStateKey);
    }
    vm_.reset(vm);
    if (vm_ != nullptr) {
        vm_->addObserver(this, kPowerStateKey);
    }
}

DUITrackableProxy *DUIVMScreenshot::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUIVMScreenshot::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

void DUIVMScreenshot::Fetch(id delegate, SEL selector, bool suspended)
{
    cui::VM *model = vm_ != nullptr ? vm_->adaptedVM() : nullptr;
    if (model == nullptr) {
        return;
    }
    const sigc::trackable &bound = DUITrackableOf(delegate);
    cui::ScreenshotsSlot done = sigc::track_obj(
        [delegate, selector](const std::vector<cui::Screenshot> &records) {
            delegate->performSelector(selector, DUIScreenshotItemsFromRecords(records));
        },
        bound);
    cui::AbortSlot abort = sigc::track_obj(
        [delegate, selector](bool, const cui::Error &error) {
            Warning("%s, screenshot request failed with error: %s\n", "OnScreenshotAbort",
                    error.what());
            delegate->performSelector(selector, nullptr);
        },
        bound);
    if (!suspended) {
        model->GetScreenshot(abort, done);
    } else if (model->GetPower() != nullptr) {
        model->GetPower()->GetScreenshot(abort, done);
    }
}

void DUIVMScreenshot::suspendScreenshotsForDelegate(id delegate, SEL selector)
{
    Fetch(delegate, selector, true);
}

void DUIVMScreenshot::liveScreenshotsForDelegate(id delegate, SEL selector)
{
    Fetch(delegate, selector, false);
}

void DUIVMScreenshot::setSuspendedScreenshots(NSArray *screenshots)
{
    willChangeValueForKey(kSuspendedKey);
    suspendedScreenshots_.reset(screenshots);
    didChangeValueForKey(kSuspendedKey);
}

void DUIVMScreenshot::addObserver(NSObject *observer, const std::string &keyPath)
{
    NSObject::addObserver(observer, keyPath);
    if (keyPath != kSuspendedKey) {
        return;
    }
    auto &list = suspendedScreenshotObservers;
    if (std::find(list.begin(), list.end(), observer) != list.end()) {
        return;
    }
    list.push_back(observer);
    if (list.size() == 1) {
        updateSuspendedScreenshots();
    }
}

void DUIVMScreenshot::removeObserver(NSObject *observer, const std::string &keyPath)
{
    NSObject::removeObserver(observer, keyPath);
    if (keyPath != kSuspendedKey) {
        return;
    }
    auto &list = suspendedScreenshotObservers;
    auto it = std::find(list.begin(), list.end(), observer);
    if (it == list.end()) {
        return;
    }
    list.erase(it);
    if (list.empty()) {
        updateSuspendedScreenshots();
    }
}

void DUIVMScreenshot::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath == kPowerStateKey && object == vm_) {
        updateSuspendedScreenshots();
    } else {
        NSObject::observeValueForKeyPath(keyPath, object);
    }
}

void DUIVMScreenshot::updateSuspendedScreenshots()
{
    if (!suspendedScreenshotObservers.empty() && vm_ != nullptr &&
        vm_->powerState() == kSuspended) {
        if (!requestingAutomaticSuspendedScreenshot) {
            requestingAutomaticSuspendedScreenshot = true;
            suspendScreenshotsForDelegate(this,
                                          sel_registerName("onAutomaticSuspendedScreenshots:"));
        }
    } else if (suspendedScreenshots_ != nullptr) {
        setSuspendedScreenshots(nullptr);
    }
}

void DUIVMScreenshot::onAutomaticSuspendedScreenshots(NSArray *screenshots)
{
    requestingAutomaticSuspendedScreenshot = false;
    if (!suspendedScreenshotObservers.empty()) {
        setSuspendedScreenshots(screenshots);
    }
}
