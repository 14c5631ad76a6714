/*
 * Keeps a floating title bar over the full-screen windows of one document. Key-value observation
 * of the document, window move and resize notifications and screen changes lead to
 * updateTopology(), which rebuilds the list of areas in the shared FTBSettings and creates,
 * updates or closes the bar to match. Focus and power state steer the bar's highlight, its forced
 * showing and its power button. The bar's menus are filled with copies of the application's menus
 * when they ask for an update, and its window buttons act on the primary full-screen window.
 */
#include "kxVMFullScreenTitleBarController.h"

#include "appKitApplication.h"
#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitScreen.h"
#include "appKitWindow.h"
#include "duiAction.h"
#include "duiDocument.h"
#include "duiDocumentKioskMode.h"
#include "duiFullScreenController.h"
#include "duiMKSChrome.h"
#include "duiVM.h"
#include "duiViewController.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "ftbMenuButton.h"
#include "ftbPushButton.h"
#include "ftbSettings.h"
#include "ftbWindow.h"
#include "ftbWindowController.h"
#include "kxController.h"
#include "kxMainMenu.h"
#include "vmMenuAdditions.h"
#include "vmScreenAdditions.h"

namespace {

const char kAllHostWindowsPath[] = "viewController.fullScreenController.allHostWindows";
const char kHasFocusPath[] = "viewController.fullScreenController.hasFocus";
const char kPowerStatePath[] = "vm.powerState";
const char kVMPath[] = "vm";
// observeDocument() adds and removes exactly these paths. A new one also needs a branch in
// observeValueForKeyPath(), which passes unknown paths to the superclass.
const char *const kDocumentPaths[] = {kAllHostWindowsPath, kHasFocusPath, kPowerStatePath, kVMPath};

constexpr int kPoweredOn = 1;

// The title bar's standard window buttons and what each does to the primary window.
struct WindowButton {
    int button;  // 0 close, 1 minimise, 2 zoom
    const char *action;
};
const WindowButton kWindowButtons[] = {{0, "onClose:"}, {1, "onMinimize:"}, {2, "onZoom:"}};

using ns::Sel;
using ns::Text;

KXVMFullScreenTitleBarController *Self(id self)
{
    return static_cast<KXVMFullScreenTitleBarController *>(self);
}

NSNotification *Note(const NSInvocation &inv)
{
    // Gives null when the argument is not a notification, so the handlers must not rely on having
    // one.
    return dynamic_cast<NSNotification *>(inv.arguments()[0].object);
}

// The document may have no view controller, and that no full-screen controller; each gap gives
// null, as does a controller that does not implement the protocol.
DUIFullScreenControllerProtocol *FullScreenControllerOf(DUIDocument *document)
{
    DUIViewController *view = document != nullptr ? document->viewController() : nullptr;
    NSObject *controller = view != nullptr ? view->fullScreenController() : nullptr;
    return dynamic_cast<DUIFullScreenControllerProtocol *>(controller);
}

// A new menu holding copies of the menu's items, submenus copied too; the caller releases it.
NSMenu *NewCopyOfMenu(const NSMenu *source)
{
    auto *copy = (new NSMenu)->initWithTitle(source->title());
    copy->setAutoenablesItems(source->autoenablesItems());
    for (NSMenuItem *item : source->itemArray()) {
        NSHolder<NSMenuItem> dup;
        if (item->isSeparatorItem()) {
            // The reset() call takes a reference of its own, whereas NSAdopt() below takes over
            // the one that new created. Mixing them up would leak the item or release it once too
            // often.
            dup.reset(NSMenuItem::separatorItem());
        } else {
            dup =
                NSAdopt((new NSMenuItem)
                            ->initWithTitle(item->title(), item->action(), item->keyEquivalent()));
            dup->setKeyEquivalentModifierMask(item->keyEquivalentModifierMask());
            // The original target and action are kept, so picking a copy does what picking the
            // original would. State and enabling are snapshots, which is why the menus are filled
            // afresh on each update.
            dup->setTarget(item->target());
            dup->setState(item->state());
            dup->setEnabled(item->isEnabled());
            dup->setRepresentedObject(item->representedObject());
            dup->setIndentationLevel(item->indentationLevel());
            dup->setToolTip(item->toolTip());
            dup->setImage(item->image());
        }
        dup->setTag(item->tag());
        // Submenus are copied recursively, because a menu can hang under only one item at a time.
        if (item->submenu() != nullptr) {
            NSHolder<NSMenu> submenu = NSHolder<NSMenu>::Adopt(NewCopyOfMenu(item->submenu()));
            dup->setSubmenu(submenu.get());
        }
        copy->addItem(dup.get());
    }
    return copy;
}

// Empties the menu and fills it with copies of the source's items.
void FillMenuFrom(NSMenu *menu, const NSMenu *source)
{
    // The old items go first, so repeated updates do not pile up and a null source leaves the menu
    // empty. Working from a copy leaves the source menu with its own items.
    NSMenuVMAppKitAdditions::removeAllItems(menu);
    if (source == nullptr) {
        return;
    }
    NSHolder<NSMenu> copy = NSHolder<NSMenu>::Adopt(NewCopyOfMenu(source));
    NSMenuVMAppKitAdditions::addItemsFromMenu(menu, copy.get());
}

std::string MainMenuTitle(int tag)
{
    // The title comes from the live main menu, so the bar shows the same wording; without an
    // application, a main menu or an item of that tag it is empty.
    NSMenu *main = NSApp != nullptr ? NSApp->mainMenu() : nullptr;
    NSMenuItem *item = main != nullptr ? main->itemWithTag(tag) : nullptr;
    return item != nullptr ? item->title() : std::string();
}

}  // namespace

// The icon shows what a press would do, not the present state. State 0 gives the power-on image;
// state 1 gives suspend, or power-off when suspending is disabled.
const char *KXTitleBarPowerImageName(int powerState, bool suspendDisabled)
{
    if (powerState != kPoweredOn) {
        return "titlebar-power-on";
    }
    return suspendDisabled ? "titlebar-power-off" : "titlebar-suspend";
}

KXVMFullScreenTitleBarController::KXVMFullScreenTitleBarController() = default;

// Notifications, window buttons and menus reach the methods through this table, so each name
// registered with Sel() elsewhere in this class needs its entry here. The two helper lambdas wrap
// a member function: one passes the raw sender, the other the argument as a notification.
const NSClassInfo &KXVMFullScreenTitleBarController::Class()
{
    auto action = [](void (KXVMFullScreenTitleBarController::*method)(id)) {
        return [=](id o, NSInvocation &inv) {
            (Self(o)->*method)(inv.arguments()[0].object);
            return NSArgument();
        };
    };
    auto notified = [](void (KXVMFullScreenTitleBarController::*method)(NSNotification *)) {
        return [=](id o, NSInvocation &inv) {
            (Self(o)->*method)(Note(inv));
            return NSArgument();
        };
    };
    using C = KXVMFullScreenTitleBarController;
    static const NSClassInfo info(
        "KXVMFullScreenTitleBarController", &NSObject::Class(),
        {
            {"document", "@@:",
             [](id o, NSInvocation &) { return NSArgument::Object((id)Self(o)->document()); }},
            {"settings", "@@:",
             [](id o, NSInvocation &) { return NSArgument::Object((id)Self(o)->settings()); }},
            {"windowController", "@@:",
             [](id o, NSInvocation &) {
                 return NSArgument::Object((id)Self(o)->windowController());
             }},
            {"updateSettingsMenu:", "v@:@",
             [](id o, NSInvocation &inv) {
                 Self(o)->updateSettingsMenu(dynamic_cast<NSMenu *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"menuNeedsUpdate:", "v@:@",
             [](id o, NSInvocation &inv) {
                 Self(o)->menuNeedsUpdate(dynamic_cast<NSMenu *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"onClose:", "v@:@", action(&C::onClose)},
            {"onMinimize:", "v@:@", action(&C::onMinimize)},
            {"onZoom:", "v@:@", action(&C::onZoom)},
            {"onScreenVisibleFrameChanged:", "v@:@", notified(&C::onScreenVisibleFrameChanged)},
            {"onFullScreenWindowFramePropertyChanged:", "v@:@",
             notified(&C::onFullScreenWindowFramePropertyChanged)},
            {"onKiosModeChanged:", "v@:@", notified(&C::onKiosModeChanged)},
            {"onOverlayDidShow:", "v@:@", notified(&C::onOverlayDidShow)},
        });
    return info;
}

NS_REGISTER_CLASS(KXVMFullScreenTitleBarController);

KXVMFullScreenTitleBarController *KXVMFullScreenTitleBarController::initWithDocument(
    DUIDocument *document)
{
    // The document comes before the settings because newSettings() takes the UUID from the
    // document's VM. The updateTopology() call inside setDocument() therefore finds no settings
    // yet and returns; the bar waits for a later change.
    setDocument(document);
    NSHolder<FTBSettings> settings = NSHolder<FTBSettings>::Adopt(newSettings());
    setSettings(settings.get());
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // Both are taken from any sender, so overlays and screens unrelated to this document also
    // cause an update.
    center->addObserver(this, Sel("onScreenVisibleFrameChanged:"),
                        NSScreenVMAdditions::visibleFrameChangedNotificationName(), nullptr);
    center->addObserver(this, Sel("onOverlayDidShow:"),
                        DUI_MKS_CHROME_DID_SHOW_CHILD_WINDOW_NOTIFICATION, nullptr);
    return this;
}

KXVMFullScreenTitleBarController::~KXVMFullScreenTitleBarController()
{
    // Notifications stop first, so none can reach a half-dismantled object.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    // Dropping the document ends its key-value observation, which needs the document still at
    // hand. It must precede the settings: updateTopology() then runs with settings but without
    // windows and can take the bar down in the usual way.
    setDocument(nullptr);
    setSettings(nullptr);
    // Closes a bar that the steps above have left open.
    if (windowController_ != nullptr) {
        windowController_->close();
    }
    setWindowController(nullptr);
    for (FTBMenuButton *button :
         {windowsMenuButton_.get(), vmMenuButton_.get(), viewMenuButton_.get()}) {
        if (button != nullptr && button->menu() != nullptr) {
            // A menu kept alive elsewhere would otherwise still name this destroyed object as its
            // delegate.
            button->menu()->setDelegate(nullptr);
        }
    }
    windowsMenuButton_.reset();
    vmMenuButton_.reset();
    viewMenuButton_.reset();
    powerButton_.reset();
}

void KXVMFullScreenTitleBarController::setSettings(FTBSettings *settings)
{
    settings_.reset(settings);
}

void KXVMFullScreenTitleBarController::setWindowController(FTBWindowController *controller)
{
    windowController_.reset(controller);
}

// The caller owns the result and has to adopt it. Without a document or a VM the settings are made
// with a null UUID.
FTBSettings *KXVMFullScreenTitleBarController::newSettings() const
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    return (new FTBSettings)->initWithUUID(vm != nullptr ? vm->vmUUID() : nullptr);
}

// Adding and removing must pair up on the same document, so setDocument() calls this with false
// before the swap and with true after it. With no document there is nothing to do either way.
void KXVMFullScreenTitleBarController::observeDocument(bool observe)
{
    if (document_ == nullptr) {
        return;
    }
    for (const char *path : kDocumentPaths) {
        if (observe) {
            document_->addObserver(this, path);
        } else {
            document_->removeObserver(this, path);
        }
    }
    // The document makes its kiosk mode after its delegate (which makes this controller), so
    // the notification is taken from any object and filtered.
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    if (observe) {
        center->addObserver(this, Sel("onKiosModeChanged:"),
                            DUIDocumentKioskModeChangedNotification, nullptr);
    } else {
        center->removeObserver(this, DUIDocumentKioskModeChangedNotification, nullptr);
    }
}

void KXVMFullScreenTitleBarController::setDocument(DUIDocument *document)
{
    // Setting the same document again would only drop and renew its observations and rebuild the
    // bar.
    if (document == document_) {
        return;
    }
    observeDocument(false);
    document_.reset(document);
    observeDocument(true);
    // The move and resize observations belong to the old document's windows, so they are renewed
    // before the bar is placed over the new ones.
    observeFullScreenWindowFrameProperties();
    updateTopology();
}

// Appends to whatever the menu already holds. The auto-enable flag is taken over as well, because
// the items' enabled states depend on who manages them.
void KXVMFullScreenTitleBarController::updateSettingsMenu(NSMenu *menu)
{
    if (menu == nullptr || settings_ == nullptr) {
        return;
    }
    NSMenu *items = settings_->settingsMenu();
    menu->setAutoenablesItems(items->autoenablesItems());
    NSMenuVMAppKitAdditions::addItemsFromMenu(menu, items);
}

std::vector<NSWindow *> KXVMFullScreenTitleBarController::fullScreenWindows() const
{
    DUIFullScreenControllerProtocol *controller = FullScreenControllerOf(document_.get());
    return controller != nullptr ? controller->allHostWindows() : std::vector<NSWindow *>();
}

bool KXVMFullScreenTitleBarController::isfullScreenWindowKey() const
{
    DUIFullScreenControllerProtocol *controller = FullScreenControllerOf(document_.get());
    return controller != nullptr && controller->hasFocus();
}

// The first window without a parent counts as primary; child windows are skipped. Null when the
// document has no full-screen windows.
NSWindow *KXVMFullScreenTitleBarController::primaryFullScreenWindow() const
{
    for (NSWindow *window : fullScreenWindows()) {
        if (window->parentWindow() == nullptr) {
            return window;
        }
    }
    return nullptr;
}

void KXVMFullScreenTitleBarController::observeFullScreenWindowFrameProperties()
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // A null object removes the observations for every window, including ones that have since left
    // the list. Starting from nothing also means that repeated calls never register a window
    // twice.
    center->removeObserver(this, NSWindowDidMoveNotification, nullptr);
    center->removeObserver(this, NSWindowDidResizeNotification, nullptr);
    for (NSWindow *window : fullScreenWindows()) {
        for (const char *name : {NSWindowDidMoveNotification, NSWindowDidResizeNotification}) {
            center->addObserver(this, Sel("onFullScreenWindowFramePropertyChanged:"), name, window);
        }
    }
}

void KXVMFullScreenTitleBarController::updateTopology()
{
    if (settings_ == nullptr) {
        return;  // still initialising: the next change places the bar
    }
    // The list is rebuilt from scratch on every call, so windows that have gone or moved leave no
    // stale areas.
    settings_->removeAllParentWindows();
    for (NSWindow *window : fullScreenWindows()) {
        for (NSScreen *screen : NSScreen::screens()) {
            // The visible frame leaves out the menu bar and the Dock. A window of 1440 x 900 at
            // the origin, on a screen whose visible frame is 1440 x 878 there, gives an area of
            // 1440 x 878; a second screen starting at x = 1440 gives an empty one and is skipped.
            // A window spanning two screens adds two areas.
            const NSRect area = NSIntersectionRect(screen->visibleFrame(), window->frame());
            if (!NSIsEmptyRect(area)) {
                settings_->addParentWindow(window, area);
            }
        }
    }
    if (settings_->topologyCount() > 0) {
        // The bar is made only when there is an area to put it in. Its highlight is set here once,
        // since later changes come with the focus.
        if (windowController_ == nullptr) {
            createFullScreenWindowController();
            updateHighlightState();
        }
        // The settings are handed over again even to an existing bar, after their areas have been
        // refilled.
        windowController_->setSettings(settings_.get());
        updateForceShowState();
        return;
    }
    // No area is left: the bar receives the emptied settings, is closed and then released. The
    // next area makes a new one.
    if (windowController_ != nullptr) {
        windowController_->setSettings(settings_.get());
        windowController_->close();
        setWindowController(nullptr);
    }
}

void KXVMFullScreenTitleBarController::createFullScreenWindowController()
{
    auto controller = NSAdopt((new FTBWindowController)->init());

    auto power = NSAdopt((new FTBPushButton)->initWithFrame(NSMakeRect(0, 0, 14, 14)));
    power->setAction(Sel("vmTogglePowerOnOffSuspend:"));
    // Stored before updatePowerButton(), which returns at once while the field is null. The action
    // is already set by then, as that method looks it up from the button.
    powerButton_ = power;
    controller->addToolbarButton(power.get());
    updatePowerButton();

    NSMenu *windowsMenu = NSApp != nullptr ? NSApp->windowsMenu() : nullptr;
    struct MenuButton {
        NSHolder<FTBMenuButton> *field;
        std::string title;
    } buttons[] = {
        {&windowsMenuButton_, windowsMenu != nullptr ? windowsMenu->title() : std::string()},
        {&vmMenuButton_, MainMenuTitle(KXMainMenuVMMenuTag)},
        {&viewMenuButton_, MainMenuTitle(KXMainMenuViewMenuTag)},
    };
    for (const MenuButton &b : buttons) {
        auto button = NSAdopt((new FTBMenuButton)->initWithFrame(NSMakeRect(0, 0, 0, 0)));
        auto menu = NSAdopt((new NSMenu)->initWithTitle(""));
        // The menus start empty. This controller is their delegate and fills them in
        // menuNeedsUpdate(), which recognises them by the button fields set below.
        menu->setDelegate(this);
        button->setMenu(menu.get());
        button->setTitle(b.title);
        button->sizeToFit();
        *b.field = button;
        controller->addToolbarButton(button.get());
    }

    FTBWindow *window = controller->titleBarWindow();
    for (const WindowButton &b : kWindowButtons) {
        // A window may lack one of its standard buttons, which is then passed over.
        if (NSButton *button = window->standardWindowButton(b.button)) {
            button->setTarget(this);
            button->setAction(Sel(b.action));
        }
    }
    setWindowController(controller.get());
}

void KXVMFullScreenTitleBarController::updatePowerButton()
{
    if (powerButton_ == nullptr) {
        return;
    }
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    // Without a VM the state counts as 0, so the button offers to power on.
    const int state = vm != nullptr ? vm->powerState() : 0;
    const bool suspendDisabled = vm != nullptr && vm->isSuspendDisabled();
    powerButton_->setIcon(NSImage::imageNamed(KXTitleBarPowerImageName(state, suspendDisabled)));
    DUIActionController *actions = document_ != nullptr ? document_->actionController() : nullptr;
    DUIAction *action = DUIActionFromSender(powerButton_.get());
    // The icon is already right at this point; only the tooltip and the title need the document's
    // action controller.
    if (actions == nullptr || action == nullptr) {
        return;
    }
    powerButton_->setToolTip(Text(actions->tooltipForAction(action)));
    powerButton_->setTitle(Text(actions->shortLabelForAction(action)));
}

void KXVMFullScreenTitleBarController::updateHighlightState()
{
    if (windowController_ != nullptr) {
        windowController_->setIsHighlighted(isHighlighted());
    }
}

// The bar may hide only while the VM is powered on and a full-screen window has the focus. If
// either is missing, or there is no document or VM, it is forced to show.
bool KXVMFullScreenTitleBarController::shouldForceShow() const
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    return !(vm != nullptr && vm->powerState() == kPoweredOn && isfullScreenWindowKey());
}

void KXVMFullScreenTitleBarController::updateForceShowState()
{
    if (windowController_ != nullptr) {
        windowController_->setForceShow(shouldForceShow());
    }
}

void KXVMFullScreenTitleBarController::onClose(id sender)
{
    if (NSWindow *window = primaryFullScreenWindow()) {
        window->performClose(sender);
    }
}

void KXVMFullScreenTitleBarController::onMinimize(id sender)
{
    NSSendIfAnswered(primaryFullScreenWindow(),
                     "performMiniaturize:", {NSArgument::Object(sender)});
}

void KXVMFullScreenTitleBarController::onZoom(id sender)
{
    NSSendIfAnswered(primaryFullScreenWindow(), "performZoom:", {NSArgument::Object(sender)});
}

void KXVMFullScreenTitleBarController::onScreenVisibleFrameChanged(NSNotification *)
{
    updateTopology();
}

void KXVMFullScreenTitleBarController::onFullScreenWindowFramePropertyChanged(NSNotification *)
{
    updateTopology();
}

void KXVMFullScreenTitleBarController::onKiosModeChanged(NSNotification *notification)
{
    // The notification comes from any document's kiosk mode, so others are filtered out here. With
    // no notification or no document there is nothing to compare, and the bar is updated anyway.
    if (notification == nullptr || document_ == nullptr ||
        notification->object() == (id)document_->documentKioskMode()) {
        updateTopology();
    }
}

void KXVMFullScreenTitleBarController::onOverlayDidShow(NSNotification *)
{
    // An overlay that has just appeared may lie above the bar, so the bar is told to put its
    // window back on top.
    if (windowController_ != nullptr) {
        windowController_->ensureTopMostChildWindow();
    }
}

void KXVMFullScreenTitleBarController::menuNeedsUpdate(NSMenu *menu)
{
    if (menu == nullptr) {
        return;
    }
    KXController *app = KXController::sharedController();
    if (vmMenuButton_ != nullptr && menu == vmMenuButton_->menu()) {
        FillMenuFrom(menu, app != nullptr ? app->vmMenu() : nullptr);
    } else if (viewMenuButton_ != nullptr && menu == viewMenuButton_->menu()) {
        FillMenuFrom(menu, app != nullptr ? app->viewMenu() : nullptr);
    } else if (windowsMenuButton_ != nullptr && menu == windowsMenuButton_->menu()) {
        // The application's window menu is normally refreshed by its own delegate when it opens.
        // It is not opening here, so that delegate is asked first; otherwise the copy could list
        // outdated windows.
        NSMenu *windows = NSApp != nullptr ? NSApp->windowsMenu() : nullptr;
        if (windows != nullptr) {
            NSSendIfAnswered(windows->delegate(),
                             "menuNeedsUpdate:", {NSArgument::Object(windows)});
        }
        FillMenuFrom(menu, windows);
    } else {
        // A menu that belongs to none of the three buttons is left empty.
        NSMenuVMAppKitAdditions::removeAllItems(menu);
    }
}

void KXVMFullScreenTitleBarController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath == kAllHostWindowsPath) {
        // The new windows need their own move and resize observations, and the bar a new set of
        // areas.
        observeFullScreenWindowFrameProperties();
        updateTopology();
    } else if (keyPath == kHasFocusPath) {
        updateHighlightState();
        updateForceShowState();
    } else if (keyPath == kPowerStatePath) {
        updatePowerButton();
        updateForceShowState();
    } else if (keyPath == kVMPath) {
        // Settings belong to one VM by its UUID, so a different VM gets a new object instead of a
        // changed one. The local holder balances the reference from newSettings(), while settings_
        // keeps its own.
        NSHolder<FTBSettings> settings = NSHolder<FTBSettings>::Adopt(newSettings());
        setSettings(settings.get());
        if (windowController_ != nullptr) {
            windowController_->setSettings(settings_.get());
        }
    } else {
        NSObject::observeValueForKeyPath(keyPath, object);
    }
}
