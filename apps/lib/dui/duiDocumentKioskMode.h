// Dock and menu-bar hiding for a document's full-screen windows. While the VM runs full
// screen with the keyboard focus (automatic mode), or while kiosk mode is entered by hand
// with the automatic mode off (manual mode), it hides the Dock when a full-screen window
// covers the screen that reserves room for it, and the menu bar when one covers the menu-bar
// screen; it sets the process's system UI mode on every change it hears, except while the
// main menu is open.
#pragma once

#include <vector>

#include "foundationObject.h"

class DUIDocument;
class NSWindow;

// Posted with the kiosk mode after each update that was not held back.
extern const char DUIDocumentKioskModeChangedNotification[];

// What happens to the menu bar while the Dock is hidden.
enum DUIMenuBarMode : int {
    DUIMenuBarShown = 0,
    DUIMenuBarAutoShown = 1,  // hidden, shown when the pointer reaches the top
    DUIMenuBarHidden = 2,     // hidden entirely: the full-screen title bar takes its place
};

class DUIDocumentKioskMode : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document is not retained: it owns this object and lives as long.
    DUIDocumentKioskMode *initWithDocument(DUIDocument *document);
    DUIDocument *document() const { return document_; }
    void setDocument(DUIDocument *document);

    // The windows of the document's full-screen controller, and whether one has the focus.
    std::vector<NSWindow *> fullScreenWindows() const;
    bool isfullScreenWindowKey() const;
    void observeFullScreenWindowProperties();

    bool shouldHideDock();
    int menuBarMode();
    void updateKioskMode();

    // Each changes its counter by one and updates. A mode is on while its counter is 0 or
    // more; both start at 0.
    void enableAutomaticKioskMode();
    void disableAutomaticKioskMode();
    void enterKioskMode();
    void exitKioskMode();
    int automaticModeRefCount() const { return automaticModeRefCount_; }
    int manualModeRefCount() const { return manualModeRefCount_; }
    bool uiModeChangeInhibited() const { return uiModeChangeInhibited_; }

    void onFullScreenWindowPropertyChanged(id notification);
    void onDisplayReconfigured(id notification);
    void onMenuDidBeginTracking(id notification);
    void onMenuDidEndTracking(id notification);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~DUIDocumentKioskMode() override;

private:
    bool kioskCondition() const;
    void stopObservingWindows();

    DUIDocument *document_ = nullptr;
    bool uiModeChangeInhibited_ = false;
    int manualModeRefCount_ = 0;
    int automaticModeRefCount_ = 0;
};
