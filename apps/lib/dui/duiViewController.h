// A document's view mode and the changes between modes: it keeps the current mode, restores
// the mode the VM last used (only a real one: single window, full screen or Seamwork), checks
// before full screen or Seamwork whether the guest can cover the host's displays (offering a
// tools update or a shut-down when it cannot) and runs each change as a transition object.
// The windows belong to others: the single window to the document's delegate, the full-screen
// windows to the full-screen controller, Seamwork's to the Seamwork manager.
#pragma once

#include "appKitDocument.h"
#include "duiDocument.h"
#include "duiSeamworkController.h"
#include "duiTrackableProxy.h"
#include "duiVM.h"
#include "duiViewTransitionFullScreen.h"

class DUISeamworkController;
class NSAlert;
class NSDictionary;

enum DUIViewMode : int {
    DUIViewModeSingleWindow = 1,
    DUIViewModeFullScreen = 2,
    DUIViewModeSeamwork = 3,
    DUIViewModeNone = 4,
};

// The helper application's main-bundle identifier: it toggles no view mode.
extern const char DUIHelperApplicationBundleIdentifier[];

class DUIViewController : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIViewController *initWithDocument(DUIDocument *document);
    DUIDocument *document() const { return document_.get(); }
    // Retains the document; tears down the old one's transition and windows, and for a new
    // one makes the full-screen controller and restores the last view mode.
    void setDocument(DUIDocument *document);

    void restoreLastViewMode();
    void documentWillShowWindows();
    // The single window while the mode is single window and nothing moves; else nil.
    NSWindow *primaryWindow() const;
    void checkDesiredTopologyAndUpdateViewMode(int mode);
    bool isToggleViewModeAllowed(int mode) const;
    bool isSeamworkEnabled() const;
    void toggleFullScreenOnAllHostDisplays();
    void setViewMode(int mode, bool animate);
    bool shouldTransitionToViewMode(int mode) const;
    void onViewTransition(DUIViewTransition *transition, bool success);
    bool isTransitioning() const { return viewTransition_.get() != nullptr; }

    // YES to go on at once; NO when an alert was shown instead.
    bool checkDesiredTopologyForViewMode(int mode, bool allDisplays);
    // Return codes: 1 the first button, 0 the second; the context is the mode.
    void onMultimonAlertDidEnd(NSAlert *alert, int returnCode, int mode);
    void onToolsUpdateAlertDidEnd(NSAlert *alert, int returnCode, int mode);
    void onMultimonPowerOffAbort(NSDictionary *info);
    void onMultimonPowerOffDone(NSDictionary *info);
    void onLastViewModeChanged();
    void onViewModeSaveEnded();
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    int viewMode() const { return viewMode_; }
    // The plain accessor: no transition.
    void setViewMode(int mode) { viewMode_ = mode; }
    bool isViewModeInitialized() const { return isViewModeInitialized_; }
    void setIsViewModeInitialized(bool initialized) { isViewModeInitialized_ = initialized; }
    // The document's full-screen controller (retained; a DUIFullScreenControllerProtocol),
    // observable as "fullScreenController".
    NSObject *fullScreenController() const { return fullScreenController_.get(); }
    void setFullScreenController(NSObject *controller);
    // The document's Seamwork view-mode controller (retained), one per document.
    DUISeamworkController *seamworkController() const { return seamworkController_.get(); }
    DUIViewTransition *viewTransition() const { return viewTransition_.get(); }
    void setViewTransition(DUIViewTransition *transition);

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~DUIViewController() override;

private:
    DUITrackableProxySlot trackableProxyImpl_;
    NSHolder<DUIDocument> document_;
    int viewMode_ = DUIViewModeSingleWindow;
    bool isViewModeInitialized_ = false;
    int viewModeSavesInFlight_ = 0;
    NSHolder<NSObject> fullScreenController_;
    NSHolder<DUISeamworkController> seamworkController_;
    NSHolder<DUIViewTransition> viewTransition_;
};
