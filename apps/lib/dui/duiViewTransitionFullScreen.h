// One change of a document's view mode. The plain transition closes every window of the old
// mode, opens the new one's and fits the guest; between the single window and full screen an
// animated transition instead moves a borderless window showing the guest's screen from the
// one's area to the other's, swaps the windows behind it, then fits the guest. Each reports
// its end once to its delegate: success, or failure when it was aborted.
#pragma once

#include <vector>

#include "appKitGeometry.h"
#include "duiDocumentWindowController.h"
#include "foundationObject.h"
#include "vmWindowAnimator.h"

class DUIDocument;
class DUIMKSChrome;
class DUIVMFitGuestMgr;
class NSError;

// The document delegate's single window controller, made when asked and the delegate can
// make one; nil without a delegate or window.
NSWindowController *DUISingleWindowController(DUIDocument *document, bool createIfNeeded);
// Tells the single window controller whether its window follows the guest's size.
void DUISetShouldAutoFitWindow(NSWindowController *controller, bool autoFit);

class DUIViewTransition : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased: the animated kind for an animated change between modes 1 and 2.
    static DUIViewTransition *viewTransitionForDocument(DUIDocument *document, int fromViewMode,
                                                        int toViewMode, bool shouldAnimate,
                                                        id delegate, SEL selector);
    // The selector takes (transition, BOOL success); the delegate is retained until told.
    DUIViewTransition *initWithDocument(DUIDocument *document, int sourceViewMode,
                                        int targetViewMode, bool shouldAnimate, id delegate,
                                        SEL callbackSelector);

    virtual void start();
    // Reports failure; the windows of the modes stay as they are.
    virtual void abort() { onTransitionDone(false); }
    void onTransitionDone(bool success);
    void performFitGuest();
    virtual void onFitGuestComplete();
    void fitGuestMgrDidFitGuest(DUIVMFitGuestMgr *mgr, bool didFitGuest, bool didTimeOut,
                                NSError *error, void *contextInfo);

    DUIDocument *document() const { return document_.get(); }
    void setDocument(DUIDocument *document);
    int sourceViewMode() const { return sourceViewMode_; }
    void setSourceViewMode(int mode) { sourceViewMode_ = mode; }
    int targetViewMode() const { return targetViewMode_; }
    void setTargetViewMode(int mode) { targetViewMode_ = mode; }
    bool shouldAnimate() const { return shouldAnimate_; }
    void setShouldAnimate(bool animate) { shouldAnimate_ = animate; }
    id delegate() const { return delegate_.get(); }
    void setDelegate(id delegate) { delegate_.reset(delegate); }
    SEL selector() const { return selector_; }
    void setSelector(SEL selector) { selector_ = selector; }

protected:
    ~DUIViewTransition() override;

private:
    NSHolder<DUIDocument> document_;
    int sourceViewMode_ = 0;
    int targetViewMode_ = 0;
    bool shouldAnimate_ = false;
    NSHolder<NSObject> delegate_;
    SEL selector_ = nullptr;
};

// The borderless window of an animated transition: the guest's screen 0 in a console chrome.
// While that screen has a redraw pending the animation pauses and resizes are refused.
class DUIScreenWindowController : public DUIDocumentWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIScreenWindowController *initWithContentRect(NSRect rect);
    DUIMKSChrome *mksChrome();
    NSObject *guestScreen();
    void setGuestScreen(NSObject *screen);
    NSString *windowTitleSuffix() const override { return nullptr; }
    void setDocument(NSDocument *document) override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    NSSize windowWillResizeToSize(NSWindow *window, NSSize size);

    VMWindowAnimator *animator() const { return animator_.get(); }
    void setAnimator(VMWindowAnimator *animator) { animator_.reset(animator); }

protected:
    ~DUIScreenWindowController() override;

private:
    bool redrawPending();

    NSHolder<VMWindowAnimator> animator_;
};

class DUIViewTransitionFullScreen : public DUIViewTransition, public VMWindowAnimatorDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    void start() override;
    // Also takes the transition window down: an aborted transition takes no further step.
    void abort() override;
    void onFitGuestComplete() override;
    void animatorDidStop(VMWindowAnimator *animator) override;
    void updateState();
    void advanceState();
    void resumeTransitionSingleWindowToFullScreen();
    void resumeTransitionFullScreenToSingleWindow();
    void transitionWindowFromSourceFrame(NSRect source, NSRect desired);
    void setupTransitionWindowWithFrame(NSRect frame);
    void tearDownTransitionWindow();

    int singleToFullTransitionState() const { return singleToFullTransitionState_; }
    int fullToSingleTransitionState() const { return fullToSingleTransitionState_; }
    DUIScreenWindowController *transitionWindowController() const
    {
        return transitionWindowController_.get();
    }
    void setTransitionWindowController(DUIScreenWindowController *controller)
    {
        transitionWindowController_.reset(controller);
    }

protected:
    ~DUIViewTransitionFullScreen() override;

private:
    int *runningState();

    int singleToFullTransitionState_ = 0;
    int fullToSingleTransitionState_ = 0;
    NSHolder<DUIScreenWindowController> transitionWindowController_;
};
