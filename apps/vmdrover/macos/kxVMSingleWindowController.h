// The window of one VM: the guest's screen above a status bar, with a toolbar of power,
// snapshot, settings and view commands. The window follows the guest screen's size, a user
// resize fits the guest (or, when the guest cannot follow, keeps its aspect ratio and snaps
// to its size), the status bar is shown or hidden with a memory per VM, and the toolbar's
// power items follow the VM's power state.
#pragma once

#include <string>
#include <vector>

#include "appKitToolbar.h"
#include "appKitWindow.h"
#include "duiDocumentTopology.h"
#include "duiDocumentWindowController.h"

class DUIMKSChrome;
class DUIVM;
class DUIVMFitGuestMgr;
class KXVMSingleWindowStatusBar;
class NSError;
class NSMenuItem;
class NSNotification;

// The user default that remembers a VM's hidden status bar: this prefix and the VM's
// configuration path.
extern const char KXStatusBarHiddenDefaultPrefix[];

class KXVMSingleWindowController : public DUIDocumentWindowController,
                                   public NSWindowResizeDelegate,
                                   public NSToolbarDelegate,
                                   public DUIGuestContentFrameSource {
public:
    KXVMSingleWindowController();  // out of line, where the held types are complete
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static constexpr CGFloat kStatusBarHeight = 22.0;
    static constexpr CGFloat kSnapDistance = 25.0;
    static constexpr CGFloat kAspectTolerance = 0.03;
    static constexpr CGFloat kMinimumContentSide = 125.0;

    static KXVMSingleWindowController *instanceForDocument(DUIDocument *document)
    {
        return DUIDocumentWindowController::instanceForDocument<KXVMSingleWindowController>(
            document);
    }
    std::string classWindowNibName() const override { return "kxVMSingleWindow"; }
    NSString *windowTitleSuffix() const override { return nullptr; }

    // Loads the window with its chrome, status bar and toolbar, and becomes its delegate;
    // closing the window powers the VM down and the key window connects USB devices.
    KXVMSingleWindowController *init();
    void setDocument(NSDocument *document) override;

    NSRect contentFrame();
    NSRect guestContentFrame() override;
    bool shouldAutoFitWindow() const { return shouldAutoFitWindow_; }
    void setShouldAutoFitWindow(bool autoFit);
    bool statusBarVisible() const;
    void setStatusBarVisible(bool visible);
    void toggleShowStatusBar(id sender);
    bool validateMenuItem(NSMenuItem *item);
    void toggleToolbarShown(id sender);
    void windowDidResize(NSNotification *notification);
    NSSize windowWillResizeToSize(NSWindow *window, NSSize proposed) override;
    void windowWillClose(NSNotification *notification);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    DUIMKSChrome *mksChrome() const { return mksChrome_.get(); }
    void setMksChrome(DUIMKSChrome *chrome);
    KXVMSingleWindowStatusBar *statusBarView() const { return statusBarView_.get(); }
    void setStatusBarView(KXVMSingleWindowStatusBar *statusBar);
    bool inFitGuest() const { return inFitGuest_; }

    std::vector<std::string> toolbarAllowedItemIdentifiers(NSToolbar *toolbar) override;
    std::vector<std::string> toolbarDefaultItemIdentifiers(NSToolbar *toolbar) override;
    NSToolbarItem *toolbarItemForItemIdentifier(NSToolbar *toolbar, const std::string &identifier,
                                                bool willBeInserted) override;

    void fitGuestMgrDidFitGuest(DUIVMFitGuestMgr *mgr, bool didFit, bool didTimeOut, NSError *error,
                                void *contextInfo);

protected:
    ~KXVMSingleWindowController() override;

private:
    DUIVM *vm() const;
    void fitWindow();
    void fitGuest();
    void onScreenPreferredSizeChanged();
    NSRect windowFrameForContentFrame(NSRect content);
    NSRect contentFrameForWindowFrame(NSRect frame);
    void updateStatusBarWithGrab(bool grabbed);
    void resizeForStatusBar();
    void updatePowerControls();
    std::string statusBarDefaultKey() const;

    NSHolder<KXVMSingleWindowStatusBar> statusBarView_;  // as the chrome
    NSHolder<DUIMKSChrome> mksChrome_;
    bool shouldAutoFitWindow_ = true;
    bool inFitGuest_ = false;
};
