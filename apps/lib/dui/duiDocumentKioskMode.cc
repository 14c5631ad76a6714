/*
 * Works out how much of the Dock and menu bar the process should hide for one document, and
 * applies it with SetSystemUIMode. Key-path changes, window moves and resizes, screen changes and
 * the two counters all lead to updateKioskMode. It asks shouldHideDock first and menuBarMode only
 * if the Dock is to go. Both compute from the present state, and the document's delegate can
 * answer either in their place. A change in the set of full-screen windows also moves the frame
 * observers to the new windows.
 */
#include "duiDocumentKioskMode.h"

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitScreen.h"
#include "duiDocument.h"
#include "duiFullScreenController.h"
#include "duiPrefs.h"
#include "duiVM.h"
#include "duiViewController.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "systemUIMode.h"

const char DUIDocumentKioskModeChangedNotification[] =
    "DUI_DOCUMENT_KIOSK_MODE_CHANGED_NOTIFICATION";

namespace {

using ns::Sel;

const char kPowerStatePath[] = "vm.powerState";
const char kAllHostWindowsPath[] = "viewController.fullScreenController.allHostWindows";
const char kHasFocusPath[] = "viewController.fullScreenController.hasFocus";
// Adding and removing observers both walk this one list, so the two cannot fall out of step.
const char *const kObservedPaths[] = {kPowerStatePath, kAllHostWindowsPath, kHasFocusPath};

const char *const kWindowFrameNotifications[] = {NSWindowDidMoveNotification,
                                                 NSWindowDidResizeNotification};

// Null when the document, its view controller or a full-screen controller of this protocol is
// absent; callers then see no windows and no focus.
DUIFullScreenControllerProtocol *FullScreenController(DUIDocument *document)
{
    DUIViewController *view = document != nullptr ? document->viewController() : nullptr;
    return view != nullptr ? dynamic_cast<DUIFullScreenControllerProtocol *>(
                                 view->fullScreenController())
                           : nullptr;
}

// Any overlap with an area counts, not full cover. A window starting at x 1920 beside a screen
// spanning 0 to 1920 shares only an edge, so the intersection is empty and it does not count.
bool AnyIntersects(const std::vector<NSWindow *> &windows, NSRect frame)
{
    for (NSWindow *window : windows) {
        if (!NSIsEmptyRect(NSIntersectionRect(window->frame(), frame))) {
            return true;
        }
    }
    return false;
}

// Passes the first argument on to a one-argument handler, or null when the invocation carries
// none.
NSArgument Handler(id self, NSInvocation &inv, void (DUIDocumentKioskMode::*member)(id))
{
    id argument = inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
    (static_cast<DUIDocumentKioskMode *>(self)->*member)(argument);
    return NSArgument();
}

NSArgument Call(id self, void (DUIDocumentKioskMode::*member)())
{
    (static_cast<DUIDocumentKioskMode *>(self)->*member)();
    return NSArgument();
}

}  // namespace

const NSClassInfo &DUIDocumentKioskMode::Class()
{
    static const NSClassInfo info(
        "DUIDocumentKioskMode", &NSObject::Class(),
        {{"enableAutomaticKioskMode", "v@:",
          [](id self, NSInvocation &) {
              return Call(self, &DUIDocumentKioskMode::enableAutomaticKioskMode);
          }},
         {"disableAutomaticKioskMode", "v@:",
          [](id self, NSInvocation &) {
              return Call(self, &DUIDocumentKioskMode::disableAutomaticKioskMode);
          }},
         {"enterKioskMode", "v@:",
          [](id self, NSInvocation &) { return Call(self, &DUIDocumentKioskMode::enterKioskMode); }},
         {"exitKioskMode", "v@:",
          [](id self, NSInvocation &) { return Call(self, &DUIDocumentKioskMode::exitKioskMode); }},
         {"isfullScreenWindowKey", "c@:",
          [](id self, NSInvocation &) {
              return NSArgument::Integer(
                  static_cast<DUIDocumentKioskMode *>(self)->isfullScreenWindowKey());
          }},
         {"onFullScreenWindowPropertyChanged:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handler(self, inv, &DUIDocumentKioskMode::onFullScreenWindowPropertyChanged);
          }},
         {"onDisplayReconfigured:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handler(self, inv, &DUIDocumentKioskMode::onDisplayReconfigured);
          }},
         {"onMenuDidBeginTracking:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handler(self, inv, &DUIDocumentKioskMode::onMenuDidBeginTracking);
          }},
         {"onMenuDidEndTracking:", "v@:@", [](id self, NSInvocation &inv) {
              return Handler(self, inv, &DUIDocumentKioskMode::onMenuDidEndTracking);
          }}});
    return info;
}

DUIDocumentKioskMode *DUIDocumentKioskMode::initWithDocument(DUIDocument *document)
{
    // This already runs a first update, before the screen and menu notifications are registered.
    setDocument(document);
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->addObserver(this, Sel("onDisplayReconfigured:"),
                        NSApplicationDidChangeScreenParametersNotification, nullptr);
    uiModeChangeInhibited_ = false;
    // Every menu's, of which the handlers take the main menu's: the application may not exist
    // yet, nor its main menu.
    center->addObserver(this, Sel("onMenuDidBeginTracking:"), NSMenuDidBeginTrackingNotification,
                        nullptr);
    center->addObserver(this, Sel("onMenuDidEndTracking:"), NSMenuDidEndTrackingNotification,
                        nullptr);
    return this;
}

DUIDocumentKioskMode::~DUIDocumentKioskMode()
{
    // Drops the notification registrations in one call; the key-path observations are held by the
    // document, so the setDocument call below removes those.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    setDocument(nullptr);
}

void DUIDocumentKioskMode::setDocument(DUIDocument *document)
{
    if (document == document_) {
        return;
    }
    // The pointer is a plain one, so the old document must be rid of this observer before it is
    // forgotten.
    if (document_ != nullptr) {
        for (const char *path : kObservedPaths) {
            document_->removeObserver(this, path);
        }
    }
    document_ = document;
    if (document_ != nullptr) {
        for (const char *path : kObservedPaths) {
            document_->addObserver(this, path);
        }
    }
    // The new document's windows are taken up before the update, so that later moves of them are
    // heard.
    observeFullScreenWindowProperties();
    updateKioskMode();
}

void DUIDocumentKioskMode::observeValueForKeyPath(const std::string &keyPath, id object)
{
    // A new window list means other windows to listen to, while the other two paths change only
    // the outcome.
    if (keyPath == kAllHostWindowsPath) {
        observeFullScreenWindowProperties();
        updateKioskMode();
    } else if (keyPath == kPowerStatePath || keyPath == kHasFocusPath) {
        updateKioskMode();
    } else {
        NSObject::observeValueForKeyPath(keyPath, object);
    }
}

std::vector<NSWindow *> DUIDocumentKioskMode::fullScreenWindows() const
{
    DUIFullScreenControllerProtocol *controller = FullScreenController(document_);
    return controller != nullptr ? controller->allHostWindows() : std::vector<NSWindow *>();
}

bool DUIDocumentKioskMode::isfullScreenWindowKey() const
{
    DUIFullScreenControllerProtocol *controller = FullScreenController(document_);
    return controller != nullptr && controller->hasFocus();
}

void DUIDocumentKioskMode::stopObservingWindows()
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    for (const char *name : kWindowFrameNotifications) {
        // A null object removes the registration for every window, so windows that have since left
        // the list need not be known.
        center->removeObserver(this, name, nullptr);
    }
}

void DUIDocumentKioskMode::observeFullScreenWindowProperties()
{
    // Starting from nothing keeps a window that stays in the list from being registered twice.
    stopObservingWindows();
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    for (NSWindow *window : fullScreenWindows()) {
        for (const char *name : kWindowFrameNotifications) {
            center->addObserver(this, Sel("onFullScreenWindowPropertyChanged:"), name, window);
        }
    }
}

// The automatic counter decides which rule holds. At 0 or more the VM must be running and a
// full-screen window must have the focus, whatever the manual counter says. Both start at 0, so
// the automatic rule applies first. One disable takes its counter to -1, and the manual counter,
// still 0, makes this true without looking at VM or focus. One exit then takes that to -1 and this
// is false, until an enter brings it back to 0.
bool DUIDocumentKioskMode::kioskCondition() const
{
    if (automaticModeRefCount_ >= 0) {
        DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
        return vm != nullptr && vm->powerState() == 1 && isfullScreenWindowKey();
    }
    return manualModeRefCount_ >= 0;
}

bool DUIDocumentKioskMode::shouldHideDock()
{
    NSArgument answer;
    // A delegate that answers decides alone; neither the counters nor the screens are looked at.
    if (document_ != nullptr &&
        NSSendIfAnswered(document_->delegate(), "shouldHideDock", {}, &answer)) {
        return answer.integer != 0;
    }
    if (!kioskCondition()) {
        return false;
    }
    SystemUIMode mode = kUIModeNormal;
    GetSystemUIMode(&mode, nullptr);
    // Once everything is hidden no screen reserves room, so the search below would find none and
    // return false. The Dock would then come back on one update and go again on the next.
    if (mode == kUIModeAllHidden) {
        return true;
    }
    // The first screen that reserves room for the Dock or the menu bar.
    for (NSScreen *screen : NSScreen::screens()) {
        // The first such screen settles the answer, and later ones are not examined.
        if (!(screen->visibleFrame() == screen->frame())) {
            return AnyIntersects(fullScreenWindows(), screen->frame());
        }
    }
    return false;
}

int DUIDocumentKioskMode::menuBarMode()
{
    NSArgument answer;
    if (document_ != nullptr &&
        NSSendIfAnswered(document_->delegate(), "menuBarMode", {}, &answer)) {
        // The delegate's number is taken as it is; one outside the enumeration leaves
        // updateKioskMode at the normal mode.
        return (int)answer.integer;
    }
    const std::vector<NSScreen *> &screens = NSScreen::screens();
    if (screens.empty() || !kioskCondition()) {
        return DUIMenuBarShown;
    }
    // The front screen is the one with the menu bar. Full-screen windows that are all on other
    // screens leave the bar shown, and only the Dock is hidden.
    if (AnyIntersects(fullScreenWindows(), screens.front()->frame())) {
        DUIPrefs *prefs = DUIPrefs::sharedPrefs();
        return prefs != nullptr && prefs->enableFullScreenTitleBarFeature() ? DUIMenuBarHidden
                                                                            : DUIMenuBarAutoShown;
    }
    return DUIMenuBarShown;
}

// Starts from the normal mode, so leaving kiosk mode needs no code of its own: when the Dock
// should not hide, the defaults bring everything back. For example, a running VM with focus and a
// window on the menu-bar screen gives all hidden with the auto-show option, or without it when the
// title-bar feature is on.
void DUIDocumentKioskMode::updateKioskMode()
{
    if (uiModeChangeInhibited_) {
        return;
    }
    SystemUIMode mode = kUIModeNormal;
    SystemUIOptions options = 0;
    if (shouldHideDock()) {
        switch (menuBarMode()) {
            case DUIMenuBarShown:
                // Hides the Dock but keeps the menu bar.
                mode = kUIModeContentHidden;
                break;
            case DUIMenuBarAutoShown:
                mode = kUIModeAllHidden;
                options = kUIOptionAutoShowMenuBar;
                break;
            case DUIMenuBarHidden:
                mode = kUIModeAllHidden;
                break;
            default:
                break;
        }
    }
    SetSystemUIMode(mode, options);
    // Sent even when the mode set is the same as before, so a listener cannot take it as proof of
    // a change.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIDocumentKioskModeChangedNotification, this);
}

void DUIDocumentKioskMode::enableAutomaticKioskMode()
{
    automaticModeRefCount_++;
    updateKioskMode();
}

void DUIDocumentKioskMode::disableAutomaticKioskMode()
{
    automaticModeRefCount_--;
    updateKioskMode();
}

void DUIDocumentKioskMode::enterKioskMode()
{
    manualModeRefCount_++;
    updateKioskMode();
}

void DUIDocumentKioskMode::exitKioskMode()
{
    manualModeRefCount_--;
    updateKioskMode();
}

void DUIDocumentKioskMode::onFullScreenWindowPropertyChanged(id)
{
    updateKioskMode();
}

void DUIDocumentKioskMode::onDisplayReconfigured(id)
{
    updateKioskMode();
}

namespace {

bool IsMainMenu(id notification)
{
    auto *n = dynamic_cast<NSNotification *>(notification);
    // The object is tested for null first; otherwise a notification without one would match while
    // there is no main menu.
    return n != nullptr && n->object() != nullptr && n->object() == NSApp->mainMenu();
}

}  // namespace

void DUIDocumentKioskMode::onMenuDidBeginTracking(id notification)
{
    if (IsMainMenu(notification)) {
        // From here until tracking ends updateKioskMode returns at once, so the menu bar is not
        // changed under the open menu.
        uiModeChangeInhibited_ = true;
        updateKioskMode();
    }
}

void DUIDocumentKioskMode::onMenuDidEndTracking(id notification)
{
    if (IsMainMenu(notification)) {
        uiModeChangeInhibited_ = false;
        // Catches up with whatever changed while the menu was open, as updates skipped then are
        // not queued.
        updateKioskMode();
    }
}
