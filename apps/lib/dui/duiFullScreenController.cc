/*
 * Runs a VM's full-screen view as one borderless window per host display in use, all kept in a map
 * from display ID to window controller. Display changes, guest screen changes and window
 * notifications lead to an update that remaps guest screens to displays, creates missing windows,
 * closes stale ones, picks the primary window and then refreshes contents and frames, in that
 * order. The primary window is the parent of the others and the one allowed to become key. Nothing
 * is updated until showWindows marks the controller open. Replacing the document closes the
 * windows and undoes the observation and window group made for the old one.
 */
#include "duiFullScreenController.h"

#include <algorithm>

#include "appKitApplication.h"
#include "appKitScreen.h"
#include "duiAction.h"
#include "duiDocumentKioskMode.h"
#include "duiDocumentTopology.h"
#include "duiFullScreenKeys.h"
#include "duiLocalized.h"
#include "duiMKS.h"
#include "duiMKSChrome.h"
#include "duiMKSScreen.h"
#include "duiMKSScreenMgr.h"
#include "duiMKSWindowViewCoordinator.h"
#include "duiTransientMessageWindowController.h"
#include "duiVM.h"
#include "duiVMFitGuestMgr.h"
#include "duiVMScreenshot.h"
#include "duiViewController.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationTimer.h"
#include "vmScreenAdditions.h"

namespace {

using namespace duiFullScreen;

using ns::Sel;

// Key under which focus changes are announced by hand; it has to match the "hasFocus" entry in the
// controller's class table.
const char kHasFocus[] = "hasFocus";

const char kPowerStatePath[] = "vm.powerState";
const char kSuspendedScreenshotsPath[] = "vm.screenshot.suspendedScreenshots";
// setDocument uses this one list both to start and to stop observing, so the two stay balanced. A
// path added here also needs its branch in observeValueForKeyPath, or it falls through to
// NSObject.
const char *const kObservedPaths[] = {kAllDisplaysPath, kPowerStatePath, kRootedScreensPath,
                                      kCanFitGuestPath, kSuspendedScreenshotsPath};

// The host window notifications and their handlers.
const WindowObservation kWindowObservations[] = {
    {NSWindowDidMoveNotification, "onFullScreenWindowFrameChanged:"},
    {NSWindowDidResizeNotification, "onFullScreenWindowFrameChanged:"},
    {NSWindowWillCloseNotification, "onFullScreenWindowWillClose:"},
    {NSWindowDidBecomeKeyNotification, "onWindowKeyChanged:"},
    {NSWindowDidResignKeyNotification, "onWindowKeyChanged:"},
};

// Seconds between a key-window change and the reading of the focus state, so that a key window
// handed from one window to another is seen only once it has settled.
constexpr CFTimeInterval kFocusDelay = 0.1;

// The origin of a display's bounds in the global display space, whose y axis points down
// from the top of the menu-bar screen.
NSPoint DisplayBoundsOrigin(NSScreen *screen)
{
    // AppKit frames have their origin at the bottom left with y pointing up, so the y axis is
    // flipped about the top of the first screen. With a first screen of 1440x900 at (0,0), a
    // 1280x720 screen at (1440,100) gives y = 900 - (100 + 720) = 80.
    const std::vector<NSScreen *> &all = NSScreen::screens();
    CGFloat top =
        all.empty() ? 0 : all.front()->frame().origin.y + all.front()->frame().size.height;
    NSRect f = screen->frame();
    return NSPoint{f.origin.x, top - (f.origin.y + f.size.height)};
}

// Orders left to right, then top to bottom for equal x: (0,0) comes before (0,900), and both come
// before (1440,-200). It is a strict ordering, as std::stable_sort requires, so equal points are
// not before each other.
bool Before(NSPoint a, NSPoint b)
{
    return a.x < b.x || (!(a.x > b.x) && a.y < b.y);
}

// Looks the display up in the current screen list on each call instead of keeping NSScreen
// pointers across reconfigurations. The caller must handle a null result.
NSScreen *NonMirroredScreenWithID(unsigned displayID)
{
    return VMScreenWithDisplayID(VMNonMirroredScreens(NSScreen::screens()), displayID);
}

// Null passes through here and in MKSOf, so callers need to test only the final result.
DUIVM *VMOf(DUIDocument *document)
{
    return document != nullptr ? document->vm() : nullptr;
}

DUIMKS *MKSOf(DUIDocument *document)
{
    DUIVM *vm = VMOf(document);
    return vm != nullptr ? vm->mks() : nullptr;
}

NSWindow *NotificationWindow(id notification)
{
    auto *n = dynamic_cast<NSNotification *>(notification);
    return n != nullptr ? dynamic_cast<NSWindow *>(n->object()) : nullptr;
}

// Shared adapter from an invocation to a handler member taking one object; an invocation without
// arguments reaches the member as null.
NSArgument Handler(id self, NSInvocation &inv, void (DUIFullScreenController::*member)(id))
{
    id argument = inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
    (static_cast<DUIFullScreenController *>(self)->*member)(argument);
    return NSArgument();
}

}  // namespace

// Lets the mapper place live guest screens and suspended screenshots by the same rule. For any
// other object it returns false and leaves both outputs untouched.
bool DUIGuestScreenGeometry(id screen, NSPoint *root, bool *isPrimary)
{
    if (auto *live = dynamic_cast<DUIMKSScreen *>(screen)) {
        *root = live->root();
        *isPrimary = live->isPrimary();
        return true;
    }
    if (auto *shot = dynamic_cast<DUIVMScreenshotItem *>(screen)) {
        *root = shot->root();
        *isPrimary = shot->isPrimary();
        return true;
    }
    return false;
}

// The mapper.

const NSClassInfo &DUIFullScreenMapper::Class()
{
    static const NSClassInfo info("DUIFullScreenMapper", &NSObject::Class());
    return info;
}

// Pairs host displays with guest screens by position, keyed by display ID. Displays beyond the
// number of guests get no entry, which updateHostWindowForDisplay treats as unmapped; surplus
// guests are left out.
DUIFullScreenMapper::Map DUIFullScreenMapper::fullScreenMapWithHostScreens(
    const std::vector<NSScreen *> &hostScreens, const std::vector<id> &guestScreens) const
{
    Map map;
    if (hostScreens.empty() || guestScreens.empty()) {
        return map;
    }
    struct Guest {
        id screen;
        NSPoint root;
        bool primary;
    };
    std::vector<Guest> guests;
    for (id screen : guestScreens) {
        Guest g{screen, NSPoint(), false};
        // Objects with no known geometry are dropped here, so the count used below covers only
        // screens that can be placed.
        if (DUIGuestScreenGeometry(screen, &g.root, &g.primary)) {
            guests.push_back(g);
        }
    }
    if (guests.empty()) {
        return map;
    }
    std::vector<NSScreen *> hosts(hostScreens);
    // Both lists are sorted by the same rule with y pointing down, so neighbours in one correspond
    // to neighbours in the other. Stable sorting keeps the given order for equal origins.
    std::stable_sort(hosts.begin(), hosts.end(), [](NSScreen *a, NSScreen *b) {
        return Before(DisplayBoundsOrigin(a), DisplayBoundsOrigin(b));
    });
    std::stable_sort(guests.begin(), guests.end(),
                     [](const Guest &a, const Guest &b) { return Before(a.root, b.root); });

    // The first entry of the unsorted list counts as the host's primary, so its place has to be
    // found again after sorting. It is always found, because hosts is a copy of that list.
    const int hostPrimary =
        (int)(std::find(hosts.begin(), hosts.end(), hostScreens.front()) - hosts.begin());
    // Index 0, the leftmost guest, stands in when no guest screen is marked primary; with several
    // marked, the first in sorted order wins.
    int guestPrimary = 0;
    for (size_t i = 0; i < guests.size(); i++) {
        if (guests[i].primary) {
            guestPrimary = (int)i;
            break;
        }
    }
    // At least 1, as both lists are known to be non-empty, and no larger than either list, so the
    // upper bounds of the clamps cannot be negative.
    const int n = (int)std::min(hosts.size(), guests.size());
    // Each run starts at its primary, moved back as far as needed for n entries to fit.
    const int hostStart = std::clamp(hostPrimary, 0, (int)hosts.size() - n);
    // With three hosts whose primary is at index 2 and two guests whose primary is at index 0, n
    // is 2: hostStart is clamped from 2 to 1 and guestStart stays 0, so hosts 1 and 2 show guests
    // 0 and 1.
    const int guestStart = std::clamp(guestPrimary, 0, (int)guests.size() - n);
    for (int i = 0; i < n; i++) {
        map[hosts[hostStart + i]->displayID()] = NSHolder<NSObject>(guests[guestStart + i].screen);
    }
    return map;
}

// The borderless window.

const NSClassInfo &DUIFullscreenBorderlessWindow::Class()
{
    // Makes the C++ members reachable by selector, which is how menu items send their actions.
    // Each entry reads its first argument unconditionally, so it must be invoked with one.
    static const NSClassInfo info(
        "DUIFullscreenBorderlessWindow", &BorderlessWindow::Class(),
        {{"validateMenuItem:", "c@:@",
          [](id self, NSInvocation &inv) {
              return NSArgument::Integer(
                  static_cast<DUIFullscreenBorderlessWindow *>(self)->validateMenuItem(
                      inv.arguments()[0].object));
          }},
         {"performZoom:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIFullscreenBorderlessWindow *>(self)->performZoom(
                  inv.arguments()[0].object);
              return NSArgument();
          }},
         {"performMiniaturize:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIFullscreenBorderlessWindow *>(self)->performMiniaturize(
                  inv.arguments()[0].object);
              return NSArgument();
          }}});
    return info;
}

namespace {

// Goes from the window through its controller to the document; null when there is no controller or
// its document is of another class.
DUIDocument *WindowDocument(NSWindow *window)
{
    auto *controller = dynamic_cast<NSWindowController *>(window->windowController());
    return controller != nullptr ? dynamic_cast<DUIDocument *>(controller->document()) : nullptr;
}

DUIAction *LeaveFullScreenAction()
{
    return DUIActionMake(Sel("toggleViewModeFullScreen:"), nullptr, 0);
}

}  // namespace

bool DUIFullscreenBorderlessWindow::validateMenuItem(id item)
{
    auto *ui = dynamic_cast<NSValidatedUserInterfaceItem *>(item);
    SEL action = ui != nullptr ? ui->action() : nullptr;
    if (action == Sel("performZoom:")) {
        DUIDocument *document = WindowDocument(this);
        // Zoom is offered only while the document would accept the view mode toggle, since that is
        // what performZoom sends.
        return document != nullptr && document->validateUserInterfaceItem(LeaveFullScreenAction());
    }
    if (action == Sel("performMiniaturize:")) {
        return true;
    }
    // The window classes above have no validateMenuItem: of their own.
    return false;
}

// For a window that already fills its display, zooming means leaving full screen: the request
// becomes the document's view mode toggle and is validated again before it runs.
void DUIFullscreenBorderlessWindow::performZoom(id)
{
    LeaveFullScreenAction()->validateAndPerformOnTarget(WindowDocument(this));
}

// Minimizes the parent when this window is a child, so the command acts on the primary window
// whichever display it came from.
void DUIFullscreenBorderlessWindow::performMiniaturize(id sender)
{
    DUIDocument *document = WindowDocument(this);
    DUIDocumentKioskMode *kiosk = document != nullptr ? document->documentKioskMode() : nullptr;
    NSWindow *window = parentWindow() != nullptr ? parentWindow() : this;
    if (kiosk != nullptr) {
        // Kiosk mode is left before the window is miniaturized. Automatic kiosk mode goes off
        // first, so that it is not on while the exit runs; afterwards the two steps are undone in
        // the matching order.
        kiosk->disableAutomaticKioskMode();
        kiosk->exitKioskMode();
    }
    window->miniaturize(sender);
    if (kiosk != nullptr) {
        kiosk->enableAutomaticKioskMode();
        kiosk->enterKioskMode();
    }
}

// The host window controller.

const NSClassInfo &DUIFullScreenWindowController::Class()
{
    static const NSClassInfo info("DUIFullScreenWindowController",
                                  &DUIDocumentWindowController::Class());
    return info;
}

// Builds the window in code, without a nib, and fills it with a chrome view that resizes with it.
// The frame is expected to be that of a whole screen.
DUIFullScreenWindowController *DUIFullScreenWindowController::initWithFrame(NSRect frame)
{
    auto *window = new DUIFullscreenBorderlessWindow;
    window->initWithContentRect(frame, NSBackingStoreBuffered, false);
    window->autorelease();
    initWithWindow(window);
    window->setDelegate(this);
    window->setSharingType(NSWindowSharingReadWrite);
    setShouldPowerDownVMOnClose(true);
    setShouldAutoConnectUSBWhenKey(true);

    const auto chrome = NSAdopt(new DUIMKSChrome);
    chrome->initWithFrame(NSRect{{0, 0}, frame.size});
    chrome->setWantsDnD(true);
    chrome->setWantsInput(true);
    chrome->setCanShowPlayButton(true);
    chrome->setCanShowInlineProgress(true);
    chrome->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    window->setContentView(chrome.get());
    // Has to follow setContentView, because setIsPrimary finds the chrome through the window's
    // content view. Every window starts as non-primary, unable to become key or main, until
    // updatePrimaryWindow promotes it.
    setIsPrimary(false);
    return this;
}

// Looked up through the window each time rather than stored, so the setters below do nothing once
// the window or its chrome is gone.
DUIMKSChrome *DUIFullScreenWindowController::mksChrome()
{
    NSWindow *w = window();
    return w != nullptr ? dynamic_cast<DUIMKSChrome *>(w->contentView()) : nullptr;
}

void DUIFullScreenWindowController::setGuestScreen(NSObject *screen)
{
    if (DUIMKSChrome *chrome = mksChrome()) {
        chrome->setMksScreen(screen);
    }
}

// Tells the chrome and also decides whether the window may become key or main, so it must be set
// to true before a window is asked to become key.
void DUIFullScreenWindowController::setIsPrimary(bool isPrimary)
{
    if (DUIMKSChrome *chrome = mksChrome()) {
        chrome->setIsPrimary(isPrimary);
    }
    if (auto *w = dynamic_cast<BorderlessWindow *>(window())) {
        w->setAllowBecomingKeyWindow(isPrimary);
        w->setAllowBecomingMainWindow(isPrimary);
    }
}

void DUIFullScreenWindowController::setWindowGroupID(int groupID)
{
    if (DUIMKSChrome *chrome = mksChrome()) {
        chrome->setWindowGroupID(groupID);
    }
}

// The chrome lets go of the old document before the base class switches, and gets the new one only
// after the base class has it, so it is never attached to a document its controller has left.
void DUIFullScreenWindowController::setDocument(NSDocument *document)
{
    DUIMKSChrome *chrome = mksChrome();
    if (this->document() != nullptr && chrome != nullptr) {
        chrome->setDocument(nullptr);
    }
    DUIDocumentWindowController::setDocument(document);
    if (document != nullptr && chrome != nullptr) {
        chrome->setDocument(dynamic_cast<DUIDocument *>(document));
    }
}

// The controller.

const NSClassInfo &DUIFullScreenController::Class()
{
    // The selector strings in kWindowObservations and the one given to the focus timer are looked
    // up by name, so they must stay identical to the entries here.
    static const NSClassInfo info(
        "DUIFullScreenController", &NSObject::Class(),
        {{"document", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(
                  (id) static_cast<DUIFullScreenController *>(self)->document());
          }},
         {"allHostWindows", "@@:",
          [](id self, NSInvocation &) {
              NSMutableArray *windows = NSMutableArray::array();
              for (NSWindow *w : static_cast<DUIFullScreenController *>(self)->allHostWindows()) {
                  windows->addObject(w);
              }
              return NSArgument::Object(windows);
          }},
         {"hasFocus", "c@:",
          [](id self, NSInvocation &) {
              return NSArgument::Integer(static_cast<DUIFullScreenController *>(self)->hasFocus());
          }},
         {"updateFocusStateDelayTimeout:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIFullScreenController *>(self)->updateFocusStateDelayTimeout(
                  dynamic_cast<NSTimer *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onDisplayReconfigured:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handler(self, inv, &DUIFullScreenController::onDisplayReconfigured);
          }},
         {"onFullScreenWindowFrameChanged:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handler(self, inv, &DUIFullScreenController::onFullScreenWindowFrameChanged);
          }},
         {"onFullScreenWindowWillClose:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handler(self, inv, &DUIFullScreenController::onFullScreenWindowWillClose);
          }},
         {"onWindowKeyChanged:", "v@:@", [](id self, NSInvocation &inv) {
              return Handler(self, inv, &DUIFullScreenController::onWindowKeyChanged);
          }}});
    return info;
}

DUIFullScreenController *DUIFullScreenController::init()
{
    return this;
}

DUIFullScreenController::~DUIFullScreenController()
{
    // Runs the whole teardown: windows closed, observation ended, window group destroyed and any
    // pending focus timer invalidated.
    setDocument(nullptr);
}

// These two keys are announced by setHostScreenWindows and setHasFocus themselves; automatic
// notification on top would tell observers twice.
bool DUIFullScreenController::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    return key != kAllHostWindows && key != kHasFocus &&
           NSObject::automaticallyNotifiesObserversForKey(key);
}

// Setting the current document again changes nothing, so open windows and the window group
// survive. A new document does not open any window by itself; that takes showWindows or
// documentWillShowWindows.
void DUIFullScreenController::setDocument(DUIDocument *document)
{
    if (document == document_) {
        return;
    }
    if (document_ != nullptr) {
        // Teardown happens while document_ still points to the old document, because removing the
        // observers and destroying the window group both need it. Closing comes first and clears
        // isOpen_, so changes set off by the later steps cause no update.
        closeWindows();
        guestScreens_.clear();
        screenMapper_.reset();
        setHostScreenWindows({});
        ObserveDocument(this, document_.get(), kObservedPaths, false);
        if (DUIMKS *mks = MKSOf(document_.get())) {
            mks->destroyWindowGroup(mappedWindowGroupID_);
        }
        // -1 stands for having no group, and it stays so if the new document has no MKS to create
        // one.
        mappedWindowGroupID_ = -1;
        setUpdateFocusStateDelayTimer(nullptr);
    }
    document_.reset(document);
    if (document_ == nullptr) {
        return;
    }
    ObserveDocument(this, document_.get(), kObservedPaths, true);
    if (DUIMKS *mks = MKSOf(document_.get())) {
        mappedWindowGroupID_ = mks->createWindowGroup();
    }
    setHostScreenWindows({});
    screenMapper_ = NSHolder<DUIFullScreenMapper>::Adopt(new DUIFullScreenMapper);
}

// A power state change alone only reconsiders the hint. Guest screens are remapped when the rooted
// screens or the suspended screenshots change.
void DUIFullScreenController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath == kAllDisplaysPath) {
        updateFullScreenWindows();
        fitGuest();
    } else if (keyPath == kPowerStatePath) {
        showHintIfNeeded();
    } else if (keyPath == kRootedScreensPath || keyPath == kSuspendedScreenshotsPath) {
        updateFullScreenWindows();
    } else if (keyPath == kCanFitGuestPath) {
        fitGuest();
    } else {
        NSObject::observeValueForKeyPath(keyPath, object);
    }
}

std::vector<NSWindow *> DUIFullScreenController::allHostWindows() const
{
    std::vector<NSWindow *> windows;
    for (const auto &[displayID, controller] : hostScreenWindows_) {
        if (NSWindow *w = controller->window()) {
            windows.push_back(w);
        }
    }
    return windows;
}

// Replaces the whole map under a single change notification, which is why callers edit a copy and
// hand it over when done.
void DUIFullScreenController::setHostScreenWindows(HostWindows windows)
{
    willChangeValueForKey(kAllHostWindows);
    hostScreenWindows_.swap(windows);
    didChangeValueForKey(kAllHostWindows);
    // The set replaced goes only now: its controllers may be the last owners of windows an
    // observer held.
    windows.clear();
}

void DUIFullScreenController::setHasFocus(bool focused)
{
    willChangeValueForKey(kHasFocus);
    hasFocus_ = focused;
    didChangeValueForKey(kHasFocus);
}

// Updating the windows.

std::vector<NSScreen *> DUIFullScreenController::screensInUse() const
{
    DUIVM *vm = VMOf(document_.get());
    // Otherwise only the topology's primary screen is used. The list is empty without a document
    // or a primary screen, and a non-empty list therefore implies that document_ is set.
    if (vm != nullptr && vm->fullScreenOnAllHostDisplays()) {
        return VMNonMirroredScreens(NSScreen::screens());
    }
    DUIDocumentTopology *topology = document_ != nullptr ? document_->documentTopology() : nullptr;
    NSScreen *primary = topology != nullptr ? topology->primaryScreen() : nullptr;
    return primary != nullptr ? std::vector<NSScreen *>{primary} : std::vector<NSScreen *>{};
}

void DUIFullScreenController::updateFullScreenWindows()
{
    // The steps below show, move and close windows, which can send notifications back here. A
    // nested call is dropped, not queued.
    if (!isOpen_ || updateInProgress_) {
        return;
    }
    updateInProgress_ = true;
    // Observers told of the changes below may let go of the last references to what they
    // saw; the set of screens lives until the update is done.
    NSHolder<NSObject> keep(this);
    const std::vector<NSScreen *> screens = screensInUse();
    // Read before any step runs, because removeUnusedHostWindows may clear primaryWindow_. On
    // first opening there is no primary yet, so new windows stay hidden until showWindows shows
    // them.
    const bool primaryVisible = primaryWindow_ != nullptr && primaryWindow_->isVisible();
    // The order matters: the guest map is read when windows are refreshed, new windows exist
    // before old ones go so that a kept window has a display to move to, and the primary is chosen
    // from the final set.
    updateGuestScreens(screens);
    createNewHostWindows(screens, primaryVisible);
    removeUnusedHostWindows(screens);
    updatePrimaryWindow(screens);
    updateAllHostWindows(screens);
    updateInProgress_ = false;
}

void DUIFullScreenController::updateGuestScreens(const std::vector<NSScreen *> &screens)
{
    std::vector<id> guests;
    if (DUIVM *vm = VMOf(document_.get())) {
        // In power state 1 the guest screens are the live rooted ones; in any other state they are
        // the suspended screenshots, if there are any.
        if (vm->powerState() == 1) {
            if (DUIMKSScreenMgr *mgr = vm->mksScreenMgr()) {
                for (const auto &[screenID, screen] : mgr->rootedScreens()) {
                    guests.push_back(screen.get());
                }
            }
        } else if (DUIVMScreenshot *shot = vm->screenshot()) {
            if (NSArray *items = shot->suspendedScreenshots()) {
                for (CFIndex i = 0; i < items->count(); i++) {
                    guests.push_back(items->objectAtIndex(i));
                }
            }
        }
    }
    guestScreens_ = screenMapper_ != nullptr
                        ? screenMapper_->fullScreenMapWithHostScreens(screens, guests)
                        : DUIFullScreenMapper::Map();
}

void DUIFullScreenController::observeHostWindow(NSWindow *window, bool observe)
{
    ObserveHostWindow(this, window, kWindowObservations, observe);
}

// Adds windows only for displays that have none, leaving existing controllers as they are. With
// shouldShow false the new windows are created but not displayed.
void DUIFullScreenController::createNewHostWindows(const std::vector<NSScreen *> &screens,
                                                   bool shouldShow)
{
    HostWindows copy = hostScreenWindows_;
    for (NSScreen *screen : screens) {
        if (copy.count(screen->displayID()) != 0) {
            continue;
        }
        auto *controller = new DUIFullScreenWindowController;
        controller->initWithFrame(screen->frame());
        NSHolder<DUIFullScreenWindowController> held =
            NSHolder<DUIFullScreenWindowController>::Adopt(controller);
        NSWindow *window = controller->window();
        // Without a primary window yet, the new window stays unattached and updatePrimaryWindow
        // makes it a child later.
        if (primaryWindow_ != nullptr) {
            primaryWindow_->addChildWindow(window);
        }
        document_->addWindowController(controller);
        window->setExcludedFromWindowsMenu(true);
        copy[screen->displayID()] = held;
        observeHostWindow(window, true);
        if (shouldShow) {
            controller->showWindow(nullptr);
        }
    }
    setHostScreenWindows(std::move(copy));
}

// Closes the windows of displays no longer in use. With no screens at all, every window is closed
// and the map ends up empty.
void DUIFullScreenController::removeUnusedHostWindows(const std::vector<NSScreen *> &screens)
{
    std::vector<unsigned> active;
    for (NSScreen *screen : screens) {
        active.push_back(screen->displayID());
    }
    std::vector<unsigned> stale;
    for (const auto &[displayID, controller] : hostScreenWindows_) {
        if (std::find(active.begin(), active.end(), displayID) == active.end()) {
            stale.push_back(displayID);
        }
    }
    HostWindows copy = hostScreenWindows_;
    for (unsigned staleID : stale) {
        NSHolder<DUIFullScreenWindowController> closing = copy[staleID];
        NSWindow *window = closing->window();
        // Example: display 1 stays with window A, display 2 goes with window B, and B holds MKS
        // window 0. B moves to entry 1, A is closed in its place and entry 2 is erased;
        // updateHostWindowForDisplay then gives B the frame of display 1.
        if (!active.empty() && window != nullptr && viewHasMKSWindowZero(window->contentView())) {
            // The window of the guest's main window stays, on a display that remains; the
            // window it takes the place of closes instead.
            const unsigned keptID = active.front();
            NSHolder<DUIFullScreenWindowController> displaced = copy[keptID];
            copy[keptID] = closing;
            copy[staleID] = displaced;
            closing = displaced;
            window = closing ? closing->window() : nullptr;
        }
        if (!closing) {
            continue;
        }
        // When the window being closed is the primary, the other windows are detached first, since
        // AppKit child windows follow their parent when it is ordered out.
        if (window != nullptr && window == primaryWindow_) {
            for (const auto &[displayID, other] : hostScreenWindows_) {
                if (other.get() != closing.get() && other->window() != nullptr) {
                    primaryWindow_->removeChildWindow(other->window());
                }
            }
            // Cleared before the close, so the closing window no longer counts as the primary
            // whose closing ends full screen. updatePrimaryWindow chooses a successor afterwards.
            primaryWindow_ = nullptr;
        } else if (primaryWindow_ != nullptr && window != nullptr) {
            primaryWindow_->removeChildWindow(window);
        }
        closeWindow(closing.get());
    }
    // Entries are erased only now, since the loop above still swaps controllers through them.
    for (unsigned staleID : stale) {
        copy.erase(staleID);
    }
    setHostScreenWindows(std::move(copy));
}

// Searches the view and all its descendants for a registered view with MKS window ID 0. Without a
// view or an MKS the answer is false.
bool DUIFullScreenController::viewHasMKSWindowZero(NSView *view) const
{
    if (view == nullptr) {
        return false;
    }
    DUIMKS *mks = MKSOf(document_.get());
    if (mks != nullptr && dynamic_cast<DUIMKSRegisteredView *>(view) != nullptr &&
        mks->mksWindowIDForView(view) == 0) {
        return true;
    }
    for (NSView *subview : view->subviews()) {
        if (viewHasMKSWindowZero(subview)) {
            return true;
        }
    }
    return false;
}

// Makes the window on the topology's primary screen the parent of all others and hands over
// visibility, key status and the primary flag. With no such window, primaryWindow_ becomes null
// and the old primary is demoted.
void DUIFullScreenController::updatePrimaryWindow(const std::vector<NSScreen *> &screens)
{
    NSWindow *newPrimary = nullptr;
    DUIFullScreenWindowController *newController = nullptr;
    if (!screens.empty()) {
        // A non-empty screen list implies a document, so document_ needs no null test here.
        DUIDocumentTopology *topology = document_->documentTopology();
        NSScreen *primaryScreen = topology != nullptr ? topology->primaryScreen() : nullptr;
        auto it = primaryScreen != nullptr ? hostScreenWindows_.find(primaryScreen->displayID())
                                           : hostScreenWindows_.end();
        if (it != hostScreenWindows_.end()) {
            newController = it->second.get();
            newPrimary = newController->window();
        }
    }
    if (newPrimary == primaryWindow_) {
        return;
    }
    // The new primary is usually a child of the old one. It must be detached before the loop below
    // makes the old one its child, or each would be the other's parent.
    if (newPrimary != nullptr && newPrimary->parentWindow() != nullptr) {
        newPrimary->parentWindow()->removeChildWindow(newPrimary);
    }
    NSWindow *oldPrimary = primaryWindow_;
    // The new primary window may become key before it is asked to.
    if (newController != nullptr) {
        newController->setIsPrimary(true);
    }
    if (oldPrimary != nullptr && newPrimary != nullptr) {
        // A hidden old primary means the windows are not on show, so the new one is not brought up
        // either.
        if (oldPrimary->isVisible()) {
            newPrimary->orderWindow(NSWindowAbove, oldPrimary->windowNumber());
        }
        if (oldPrimary->isKeyWindow()) {
            newPrimary->makeKeyWindow();
        }
    }
    primaryWindow_ = newPrimary;
    for (const auto &[displayID, controller] : hostScreenWindows_) {
        NSWindow *w = controller->window();
        if (w == nullptr || w == primaryWindow_ || primaryWindow_ == nullptr) {
            continue;
        }
        // The old primary is covered too: it becomes a child like the rest, and children still
        // attached to it are moved over.
        if (w->parentWindow() != primaryWindow_) {
            if (w->parentWindow() != nullptr) {
                w->parentWindow()->removeChildWindow(w);
            }
            primaryWindow_->addChildWindow(w);
        }
    }
    // The old primary loses its right to be key only after key status has been passed on.
    for (const auto &[displayID, controller] : hostScreenWindows_) {
        if (oldPrimary != nullptr && controller->window() == oldPrimary) {
            controller->setIsPrimary(false);
        }
    }
}

void DUIFullScreenController::updateAllHostWindows(const std::vector<NSScreen *> &screens)
{
    for (NSScreen *screen : screens) {
        updateHostWindowForDisplay(screen->displayID());
    }
}

void DUIFullScreenController::updateHostWindowForDisplay(unsigned displayID)
{
    auto it = hostScreenWindows_.find(displayID);
    if (it == hostScreenWindows_.end()) {
        return;
    }
    // Holds its own reference, so the controller outlives any change to the map made while its
    // screen and frame are being set.
    NSHolder<DUIFullScreenWindowController> controller = it->second;
    auto mapped = guestScreens_.find(displayID);
    // A mapped display shows its guest screen within the document's window group. An unmapped one
    // gets the screen registered under ID -1, if there is a screen manager, and group -1.
    if (mapped != guestScreens_.end()) {
        controller->setGuestScreen(mapped->second.get());
        controller->setWindowGroupID(mappedWindowGroupID_);
    } else {
        DUIVM *vm = VMOf(document_.get());
        DUIMKSScreenMgr *mgr = vm != nullptr ? vm->mksScreenMgr() : nullptr;
        controller->setGuestScreen(mgr != nullptr ? mgr->screenWithID(-1) : nullptr);
        controller->setWindowGroupID(-1);
    }
    NSScreen *screen = NonMirroredScreenWithID(displayID);
    NSWindow *window = controller->window();
    // setFrame causes move and resize notifications, which lead back here through
    // onFullScreenWindowFrameChanged. The comparison ends that cycle, and the same path puts a
    // window that was moved off its display back in place.
    if (screen != nullptr && window != nullptr && !(window->frame() == screen->frame())) {
        window->setFrame(screen->frame(), true);
    }
}

// Matches by window controller, so a window without one is never found. On false, displayID is
// left unchanged.
bool DUIFullScreenController::screenIDForWindow(NSWindow *window, unsigned *displayID) const
{
    id owner = window != nullptr ? window->windowController() : nullptr;
    for (const auto &[id, controller] : hostScreenWindows_) {
        if (owner != nullptr && controller.get() == owner) {
            *displayID = id;
            return true;
        }
    }
    return false;
}

void DUIFullScreenController::closeWindow(DUIFullScreenWindowController *controller)
{
    // Keeps the controller alive through its own close. Observation ends before closing, so
    // windows closed by this class do not reach onFullScreenWindowWillClose.
    NSHolder<DUIFullScreenWindowController> keep(controller);
    if (NSWindow *window = controller->window()) {
        observeHostWindow(window, false);
    }
    controller->close();
}

// Showing and closing.

void DUIFullScreenController::showWindows()
{
    // Must be set first, as updateFullScreenWindows returns at once while it is false.
    isOpen_ = true;
    updateFullScreenWindows();
    // Iterates over a copy, because showing a window can set off an update that replaces the map.
    const HostWindows shown = hostScreenWindows_;
    for (const auto &[displayID, controller] : shown) {
        controller->showWindow(controller.get());
    }
    // Comes last because the hint is attached to primaryWindow_, which the update has just chosen.
    showHintIfNeeded();
}

void DUIFullScreenController::closeWindows()
{
    // Both fields are cleared before any window closes: updates set off by the closing then do
    // nothing, and no window is taken for the primary and starts this method again.
    isOpen_ = false;
    primaryWindow_ = nullptr;
    const HostWindows closing = hostScreenWindows_;
    for (const auto &[displayID, controller] : closing) {
        closeWindow(controller.get());
    }
    setHostScreenWindows({});
    // With the map already empty no window can be key, so hasFocus drops to false at once instead
    // of after the delay.
    updateFocusState(false);
}

void DUIFullScreenController::documentWillShowWindows()
{
    if (isOpen_) {
        updateFullScreenWindows();
    } else {
        showWindows();
    }
}

void DUIFullScreenController::onDisplayReconfigured(id)
{
    updateFullScreenWindows();
    fitGuest();
}

void DUIFullScreenController::onFullScreenWindowFrameChanged(id notification)
{
    unsigned displayID = 0;
    if (screenIDForWindow(NotificationWindow(notification), &displayID)) {
        updateHostWindowForDisplay(displayID);
    }
}

// Closing the primary window ends full screen on every display; the closing of any other window is
// ignored here.
void DUIFullScreenController::onFullScreenWindowWillClose(id notification)
{
    NSWindow *window = NotificationWindow(notification);
    if (window != nullptr && window == primaryWindow_) {
        closeWindows();
    }
}

void DUIFullScreenController::fitGuest()
{
    if (!isOpen_) {
        return;
    }
    DUIVM *vm = VMOf(document_.get());
    DUIVMFitGuestMgr *mgr = vm != nullptr ? vm->fitGuestMgr() : nullptr;
    DUIDocumentTopology *topology = document_->documentTopology();
    if (mgr == nullptr || topology == nullptr) {
        return;
    }
    mgr->fitGuest(topology->desiredTopologyForViewMode(kFullScreenViewMode,
                                                       vm->fullScreenOnAllHostDisplays()),
                  nullptr, nullptr, nullptr);
}

// Focus.

void DUIFullScreenController::onWindowKeyChanged(id)
{
    // Normally waits for the key window to settle; when the primary window is miniaturized, the
    // focus is read immediately.
    updateFocusState(primaryWindow_ == nullptr || !primaryWindow_->isMiniaturized());
}

// A resign followed by a become within the delay leaves one timer, because each call cancels the
// one before. If a host window is key again when it fires, hasFocus never changed and observers
// hear nothing.
void DUIFullScreenController::updateFocusState(bool delay)
{
    setUpdateFocusStateDelayTimer(nullptr);
    if (delay) {
        setUpdateFocusStateDelayTimer(NSTimer::scheduledTimerWithTimeInterval(
            kFocusDelay, this, Sel("updateFocusStateDelayTimeout:"), nullptr, false));
        return;
    }
    bool focused = false;
    for (NSWindow *window : allHostWindows()) {
        focused = focused || window->isKeyWindow();
    }
    if (focused != hasFocus_) {
        setHasFocus(focused);
    }
}

void DUIFullScreenController::updateFocusStateDelayTimeout(NSTimer *)
{
    updateFocusState(false);
}

// The old timer is taken out of the field before it is invalidated, and the local reference keeps
// it alive for that call. Passing null cancels a pending update.
void DUIFullScreenController::setUpdateFocusStateDelayTimer(NSTimer *timer)
{
    if (timer == updateFocusStateDelayTimer_) {
        return;
    }
    const NSHolder<NSTimer> old = std::move(updateFocusStateDelayTimer_);
    updateFocusStateDelayTimer_.reset(timer);
    if (old != nullptr) {
        old->invalidate();
    }
}

// The exit hint.

void DUIFullScreenController::showHintIfNeeded()
{
    DUIVM *vm = VMOf(document_.get());
    // When full screen opens in another power state, the hint waits for the change to state 1 that
    // observeValueForKeyPath reports. It appears at most once per controller, as setDocument does
    // not reset the flag.
    if (!isOpen_ || hasShownFullScreenHint_ || vm == nullptr || vm->powerState() != 1) {
        return;
    }
    // The Command key's sign.
    NSString *hint = DUILocalizedFormat(
        "@&!*@*@(msg.halvar.fullScreenExitHint)Press %s-Control-Return to exit full screen.",
        "\u2318");
    auto *message = new DUITransientMessageWindowController;
    message->initWithMessage(hint, primaryWindow_);
    message->autorelease();
    hasShownFullScreenHint_ = true;
}
