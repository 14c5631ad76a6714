// The Seamwork view mode of one document: it switches the VM's Seamwork manager on while the
// VM runs and the guest can do Seamwork, shows the Seamwork console window while the document
// is in the mode but the guest cannot yet, fits the guest to the host screens and keeps the
// manager's bounding box in step with the guest topology and the screens.
#pragma once

#include "foundationObject.h"

class DUIDocument;
class DUISeamworkMgr;
class NSNotification;

class DUISeamworkController : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Retains the document; nil ends every observation.
    void setDocument(DUIDocument *document);
    DUIDocument *document() const { return document_.get(); }
    void showWindows() { setAllowedToShowWindows(true); }
    void closeWindows() { setAllowedToShowWindows(false); }
    void setAllowedToShowWindows(bool allowed);
    bool allowedToShowWindows() const { return allowedToShowWindows_; }

    DUISeamworkMgr *seamworkMgr() const;
    void updateDisplaySeamworkHUD();
    bool canDoSeamwork() const;
    void recordPowerState();
    bool wasVMResumed() const;
    // Only in the Seamwork view mode.
    void fitGuest();
    void updateBoundingBox();
    void onDisplayReconfigured(NSNotification *) { fitGuest(); }
    void onScreenVisibleFrameChanged(NSNotification *) { updateBoundingBox(); }
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~DUISeamworkController() override;

private:
    void closeConsole();
    void showConsole();

    NSHolder<DUIDocument> document_;
    bool allowedToShowWindows_ = false;
    int lastPowerState_ = 0;
};
