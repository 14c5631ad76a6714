// The chrome element that stands in for the guest's screens while the VM is not running: the
// screenshots of a suspended VM placed as its screens were, or a placeholder.
#pragma once

#include "duiMKSChrome.h"
#include "duiVMScreenshot.h"
#include "vmImageView.h"

class NSArray;

class DUIMKSChromeElementScreenshot : public DUIMKSChromeElement, public VMImageViewDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    NSView *view() const override { return imageView_.get(); }
    void open() override;
    void close() override;
    bool isOpen() const override { return isOpen_; }
    bool shouldOpen() override;
    void resize() override;
    bool needsChildWindow() override { return false; }
    void update() override;

    // The chrome's screenshot item alone, nil for a live screen; without one, the VM's
    // suspended screenshots.
    NSArray *screenshotItems() const;
    VMImageView *imageView() const { return imageView_.get(); }

    bool allowInteractionForImageView(VMImageView *view) override;
    std::vector<std::string> fileNamesForDropDestination(const std::string &folder,
                                                         const std::string &extension,
                                                         VMImageView *view) override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~DUIMKSChromeElementScreenshot() override;
    std::vector<std::string> chromeKeyPaths() const override;
    void chromeWillChange() override { ObserveScreenshots(nullptr); }
    void chromeDidChange() override;

private:
    // The screenshot object is observed itself: it fetches only for its own observers.
    void ObserveScreenshots(DUIVMScreenshot *screenshots);
    void OnSuspendedScreenshots();
    void OnTransitioning();

    NSHolder<VMImageView> imageView_;
    NSHolder<DUIVMScreenshot> observedShots_;
    bool isOpen_ = false;
};
