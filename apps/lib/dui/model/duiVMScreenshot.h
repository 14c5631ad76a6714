// Pictures of a VM's guest screens where the live console is not shown: fetched on request
// (the screens saved with the suspended state, or the current ones), and the suspended ones
// kept up to date for as long as anybody observes "suspendedScreenshots".
#pragma once

#include <vector>

#include "appKitGeometry.h"
#include "cuiScreenshot.h"
#include "duiTrackableProxy.h"
#include "foundationValues.h"

class DUIVM;
class NSImage;

class DUIVMScreenshotItem : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // image is nil when the bytes are no image, or one without pixels.
    DUIVMScreenshotItem *initWithScreenshot(const cui::Screenshot &screenshot);

    NSImage *image() const { return image_.get(); }
    void setImage(NSImage *image);
    int screenID() const { return screenID_; }
    void setScreenID(int id) { screenID_ = id; }
    NSSize size() const { return size_; }
    void setSize(NSSize size) { size_ = size; }
    NSPoint root() const { return root_; }
    void setRoot(NSPoint root) { root_ = root; }
    bool isPresent() const { return isPresent_; }
    void setIsPresent(bool present) { isPresent_ = present; }
    bool hasRoot() const { return hasRoot_; }
    void setHasRoot(bool hasRoot) { hasRoot_ = hasRoot; }
    bool isPrimary() const { return isPrimary_; }
    void setIsPrimary(bool primary) { isPrimary_ = primary; }

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy();

protected:
    ~DUIVMScreenshotItem() override;

private:
    NSHolder<NSImage> image_;
    int screenID_ = 0;
    NSSize size_ = {0, 0};
    NSPoint root_ = {0, 0};
    bool isPresent_ = false;
    bool hasRoot_ = false;
    bool isPrimary_ = false;
    DUITrackableProxySlot trackableProxyImpl;
};

// The items of the records that hold an image, in order; autoreleased.
NSMutableArray *DUIScreenshotItemsFromRecords(const std::vector<cui::Screenshot> &records);

class DUIVMScreenshot : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIVMScreenshot *initWithVM(DUIVM *vm);
    DUIVM *vm() const { return vm_.get(); }
    // Moves the observation of "powerState" to the new VM.
    void setVM(DUIVM *vm);

    // Later performs selector on delegate (a DUITrackable) with an array of items, or nil after
    // a failure; nothing once the delegate's trackable proxy was invalidated.
    void suspendScreenshotsForDelegate(id delegate, SEL selector);
    void liveScreenshotsForDelegate(id delegate, SEL selector);

    // Observable; filled while observed and the VM is suspended.
    NSArray *suspendedScreenshots() const { return suspendedScreenshots_.get(); }
    void setSuspendedScreenshots(NSArray *screenshots);

    void addObserver(NSObject *observer, const std::string &keyPath) override;
    void removeObserver(NSObject *observer, const std::string &keyPath) override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy();

protected:
    ~DUIVMScreenshot() override;

private:
    void Fetch(id delegate, SEL selector, bool suspended);
    void updateSuspendedScreenshots();
    void onAutomaticSuspendedScreenshots(NSArray *screenshots);

    NSHolder<DUIVM> vm_;
    std::vector<NSObject *> suspendedScreenshotObservers;
    NSHolder<NSArray> suspendedScreenshots_;
    bool requestingAutomaticSuspendedScreenshot = false;
    DUITrackableProxySlot trackableProxyImpl;
};
