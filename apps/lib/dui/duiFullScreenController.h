// Full-screen view mode: borderless windows that cover host displays and show the guest's
// screens. The controller keeps one host window per display in use (every display, or only
// the document's primary screen), pairs the guest's screens with those displays, makes the
// window on the primary screen the primary one (the only one that may become key, the others
// its children), follows display, guest-screen and power changes, asks the guest to take the
// displays' topology, shows a one-time hint on leaving full screen and tracks whether one of
// its windows has the keyboard focus.
#pragma once

#include <map>
#include <vector>

#include "borderlessWindow.h"
#include "duiDocumentWindowController.h"

class DUIDocument;
class DUIMKSChrome;
class NSScreen;
class NSTimer;

// What both full-screen controllers answer: the view controller and the kiosk mode rely on
// it.
class DUIFullScreenControllerProtocol {
public:
    virtual void setDocument(DUIDocument *document) = 0;
    virtual void showWindows() = 0;
    virtual void closeWindows() = 0;
    // The windows of every host window controller.
    virtual std::vector<NSWindow *> allHostWindows() const = 0;
    virtual bool hasFocus() const = 0;

protected:
    ~DUIFullScreenControllerProtocol() = default;
};

// A guest screen's origin in the guest and primary flag: a live screen (DUIMKSScreen) or a
// suspended screen's picture (DUIVMScreenshotItem). FALSE for any other object.
bool DUIGuestScreenGeometry(id screen, NSPoint *root, bool *isPrimary);

// Which guest screen goes to which host display.
class DUIFullScreenMapper : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    using Map = std::map<unsigned, NSHolder<NSObject>>;  // display id -> guest screen
    // Both lists are sorted by origin (the displays by their bounds in the global display
    // space, the guest screens by root), x first; the runs paired start at each list's
    // primary index (the first given host screen, the first primary guest screen), clamped
    // so that the shorter count of entries fits. Empty when either list is.
    Map fullScreenMapWithHostScreens(const std::vector<NSScreen *> &hostScreens,
                                     const std::vector<id> &guestScreens) const;
};

// The borderless window of one host display.
class DUIFullscreenBorderlessWindow : public BorderlessWindow {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Zoom asks the document whether it may leave full screen; miniaturising is allowed.
    bool validateMenuItem(id item);
    // Leaves full screen when the document allows it, else beeps.
    void performZoom(id sender);
    // Miniaturises the primary window (this one's parent, or this one) with the document's
    // kiosk mode suspended meanwhile, so the Dock and the menu bar come back.
    void performMiniaturize(id sender);
};

// One host window: a borderless window whose content is the console chrome.
class DUIFullScreenWindowController : public DUIDocumentWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIFullScreenWindowController *initWithFrame(NSRect frame);
    DUIMKSChrome *mksChrome();
    void setGuestScreen(NSObject *screen);
    // Only the primary window may become key and main.
    void setIsPrimary(bool isPrimary);
    void setWindowGroupID(int groupID);
    void setDocument(NSDocument *document) override;
    NSString *windowTitleSuffix() const override { return nullptr; }
};

class DUIFullScreenController : public NSObject, public DUIFullScreenControllerProtocol {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    using HostWindows = std::map<unsigned, NSHolder<DUIFullScreenWindowController>>;

    DUIFullScreenController *init();
    // Retains the document; nil detaches (closing the windows first).
    void setDocument(DUIDocument *document) override;
    DUIDocument *document() const { return document_.get(); }

    void showWindows() override;
    void closeWindows() override;
    void documentWillShowWindows();
    // Rebuilds the host window set for the screens in use; nothing unless open, and nothing
    // when entered again from inside an update.
    void updateFullScreenWindows();
    void fitGuest();
    void showHintIfNeeded();

    std::vector<NSWindow *> allHostWindows() const override;
    bool hasFocus() const override { return hasFocus_; }
    void setHasFocus(bool focused);
    // With delay, waits 0.1 s so that the key status may move between host windows.
    void updateFocusState(bool delay);
    void updateFocusStateDelayTimeout(NSTimer *timer);
    // Invalidates the timer it replaces.
    void setUpdateFocusStateDelayTimer(NSTimer *timer);

    // The steps of an update, given the screens in use.
    void updateGuestScreens(const std::vector<NSScreen *> &screens);
    void createNewHostWindows(const std::vector<NSScreen *> &screens, bool shouldShow);
    void removeUnusedHostWindows(const std::vector<NSScreen *> &screens);
    void updatePrimaryWindow(const std::vector<NSScreen *> &screens);
    void updateAllHostWindows(const std::vector<NSScreen *> &screens);
    void updateHostWindowForDisplay(unsigned displayID);

    void closeWindow(DUIFullScreenWindowController *controller);
    // The display whose host window is this one; FALSE when none.
    bool screenIDForWindow(NSWindow *window, unsigned *displayID) const;
    bool viewHasMKSWindowZero(NSView *view) const;
    // Replaces the whole set, telling observers of "allHostWindows".
    void setHostScreenWindows(HostWindows windows);

    const HostWindows &hostScreenWindows() const { return hostScreenWindows_; }
    NSWindow *primaryWindow() const { return primaryWindow_; }
    int mappedWindowGroupID() const { return mappedWindowGroupID_; }
    bool isOpen() const { return isOpen_; }

    // Notification and observation handlers.
    void onDisplayReconfigured(id notification);
    void onFullScreenWindowFrameChanged(id notification);
    void onFullScreenWindowWillClose(id notification);
    void onWindowKeyChanged(id notification);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;

protected:
    ~DUIFullScreenController() override;

private:
    std::vector<NSScreen *> screensInUse() const;
    void observeHostWindow(NSWindow *window, bool observe);

    NSHolder<DUIDocument> document_;
    NSWindow *primaryWindow_ = nullptr;   // not retained
    HostWindows hostScreenWindows_;
    DUIFullScreenMapper::Map guestScreens_;
    NSHolder<DUIFullScreenMapper> screenMapper_;  // owned
    int mappedWindowGroupID_ = -1;
    bool hasFocus_ = false;
    NSHolder<NSTimer> updateFocusStateDelayTimer_;
    bool isOpen_ = false;
    bool hasShownFullScreenHint_ = false;
    bool updateInProgress_ = false;
};
