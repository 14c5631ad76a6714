// The chrome element that shows a running VM's guest screens live: one guest screen view per
// shown screen, inside a parent view that fills the chrome, laid out side by side or as a
// stack, each coordinated with the console and bound to it.
#pragma once

#include <string>
#include <vector>

#include "appKitDrag.h"
#include "duiMKSChrome.h"
#include "duiTrackableProxy.h"

class DUIMKSChromeElementMKSView;
class DUIMKSScreen;
class DUIMKSView;
class NSArray;

// Draws the background behind the live views; clicks cycle the stack and drags promise PNG
// pictures of the screens when the chrome allows interaction.
class DUIMKSParentView : public NSView, public DUITrackable, public NSPromisedFilesDraggingSource {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIMKSChromeElementMKSView *chromeElement() const { return chromeElement_; }
    void setChromeElement(DUIMKSChromeElementMKSView *element) { chromeElement_ = element; }
    const std::vector<std::string> &dropFilePaths() const { return dropFilePaths_; }
    bool mouseDownOnMKSViews() const { return mouseDownOnMKSViews_; }

    void mouseDown(NSEvent *event) override;
    void mouseUp(NSEvent *event) override;
    // Starts a drag of promised PNG files from a 1 x 1 rect at the pointer.
    void mouseDragged(NSEvent *event) override;
    // Move, whether local or not.
    unsigned draggingSourceOperationMaskForLocal(bool) const { return 16; }
    bool ignoreModifierKeysWhileDragging() const { return true; }
    // The names of the PNG files promised to the folder; the pictures are written when the
    // live screenshots arrive.
    std::vector<std::string> namesOfPromisedFilesDroppedAtDestination(
        const std::string &folder) override;
    void onLiveScreenshotDone(NSArray *items);

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~DUIMKSParentView() override;

private:
    bool InteractionAllowed() const;

    DUIMKSChromeElementMKSView *chromeElement_ = nullptr;  // not retained
    std::vector<std::string> dropFilePaths_;
    bool mouseDownOnMKSViews_ = false;
    DUITrackableProxySlot trackableProxyImpl;
};

class DUIMKSChromeElementMKSView : public DUIMKSChromeElement {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    DUIMKSChromeElementMKSView();  // out of line, where the views and screens it holds are complete

    NSView *view() const override { return parent_.get(); }
    void open() override;
    void close() override;
    bool isOpen() const override { return isOpen_; }
    bool shouldOpen() override;
    void resize() override;
    bool needsChildWindow() override { return false; }
    void update() override;

    void performLayout();
    // The screens to show, in display order (retained by the caller's array only).
    std::vector<DUIMKSScreen *> buildSortedScreens() const;
    void setMksScreens(const std::vector<DUIMKSScreen *> &screens);
    std::vector<DUIMKSScreen *> mksScreens() const { return NSHeldObjects(screens_); }
    std::vector<DUIMKSView *> mksViews() const { return NSHeldObjects(views_); }
    DUIMKSParentView *mksParentView() const { return parent_.get(); }
    unsigned frontMostMKSViewIndex() const { return front_; }
    void cycleMKSViewZorder();
    void closeMKSView(DUIMKSView *view);

    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~DUIMKSChromeElementMKSView() override;
    std::vector<std::string> chromeKeyPaths() const override;

private:
    void OnSuspendScreenshotPending();

    NSHolder<DUIMKSParentView> parent_;
    std::vector<NSHolder<DUIMKSView>> views_;
    std::vector<NSHolder<DUIMKSScreen>> screens_;
    bool isOpen_ = false;
    unsigned front_ = 0;
    bool suppressPerformLayout_ = false;
};

// Primary screens first, then by the x of the root; ties keep the given order.
void DUISortScreensForDisplay(std::vector<DUIMKSScreen *> &screens);
