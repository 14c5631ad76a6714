// The full-screen title bar of one VM document: a title-bar window over the VM's full-screen
// windows, one entry per display area they cover, with a power button, copies of the Windows,
// VM and View menus and close, minimise and zoom buttons acting on the primary full-screen
// window. The window exists while some full-screen window covers a screen's visible frame.
// A controller without a document only fills a settings menu. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "foundationObject.h"

class DUIDocument;
class FTBMenuButton;
class FTBPushButton;
class FTBSettings;
class FTBWindowController;
class NSMenu;
class NSNotification;
class NSWindow;

class KXVMFullScreenTitleBarController : public NSObject {
public:
    KXVMFullScreenTitleBarController();  // out of line, where the held types are complete
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Nil for a controller that only fills settings menus.
    KXVMFullScreenTitleBarController *initWithDocument(DUIDocument *document);

    DUIDocument *document() const { return document_.get(); }
    // Retains the document and follows its full-screen windows, focus, power state and VM.
    void setDocument(DUIDocument *document);
    FTBSettings *settings() const { return settings_.get(); }
    FTBWindowController *windowController() const { return windowController_.get(); }
    FTBMenuButton *windowsMenuButton() const { return windowsMenuButton_.get(); }
    FTBMenuButton *vmMenuButton() const { return vmMenuButton_.get(); }
    FTBMenuButton *viewMenuButton() const { return viewMenuButton_.get(); }
    FTBPushButton *powerButton() const { return powerButton_.get(); }

    // Adds the items of this VM's title-bar settings to the menu.
    void updateSettingsMenu(NSMenu *menu);

    std::vector<NSWindow *> fullScreenWindows() const;
    bool isfullScreenWindowKey() const;
    bool isHighlighted() const { return isfullScreenWindowKey(); }
    // The first full-screen window without a parent window; nil when none.
    NSWindow *primaryFullScreenWindow() const;

    void updateTopology();
    void updateHighlightState();
    void updatePowerButton();
    // NO only while the VM runs and its full-screen window has the focus.
    bool shouldForceShow() const;
    void updateForceShowState();
    void createFullScreenWindowController();
    void observeFullScreenWindowFrameProperties();

    void onClose(id sender);
    void onMinimize(id sender);
    void onZoom(id sender);
    void onScreenVisibleFrameChanged(NSNotification *notification);
    void onFullScreenWindowFramePropertyChanged(NSNotification *notification);
    void onKiosModeChanged(NSNotification *notification);
    void onOverlayDidShow(NSNotification *notification);
    // The menu buttons' menus are filled from the application's menus as they open.
    void menuNeedsUpdate(NSMenu *menu);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~KXVMFullScreenTitleBarController() override;

private:
    void setSettings(FTBSettings *settings);
    void setWindowController(FTBWindowController *controller);
    void observeDocument(bool observe);
    // The title-bar settings of the document's VM (nil UUID without one), released by caller.
    FTBSettings *newSettings() const;

    NSHolder<DUIDocument> document_;
    NSHolder<FTBSettings> settings_;
    NSHolder<FTBWindowController> windowController_;
    NSHolder<FTBMenuButton> windowsMenuButton_;
    NSHolder<FTBMenuButton> vmMenuButton_;
    NSHolder<FTBMenuButton> viewMenuButton_;
    NSHolder<FTBPushButton> powerButton_;
};

// The power button's image for the VM's state: "titlebar-power-on" unless powered on, then
// "titlebar-power-off" with suspend disabled, else "titlebar-suspend".
const char *KXTitleBarPowerImageName(int powerState, bool suspendDisabled);
