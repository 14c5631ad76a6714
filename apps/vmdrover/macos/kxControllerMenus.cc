// The application controller's menus: the VM menu's device items, the View menu's key
// equivalents, the Windows menu's library item and the dock menu.
#include <string>

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitResponder.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiPrefs.h"
#include "kxController.h"
#include "kxMainMenu.h"
#include "kxVMFullScreenTitleBarController.h"
#include "library/kxLibraryWindowController.h"
#include "settings/kxKeyboardMappingSide.h"
#include "vmDeviceMenuManager.h"
#include "vmMenuAdditions.h"

namespace {

// Menus are found by tag, not by title, so the lookup does not depend on the language. A missing
// main menu, item or submenu gives nil, which callers have to expect.
NSMenu *MainSubmenu(int tag)
{
    NSMenu *main = NSApp->mainMenu();
    NSMenuItem *item = main != nullptr ? main->itemWithTag(tag) : nullptr;
    return item != nullptr ? item->submenu() : nullptr;
}

// The number of characters of UTF-8 text.
size_t CharacterCount(const std::string &text)
{
    size_t count = 0;
    for (unsigned char c : text) {
        // Continuation bytes have the form 10xxxxxx and are not counted. For "é", the bytes C3 A9,
        // C3 masks to C0 and counts while A9 masks to 80 and does not, giving 1.
        count += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

// Only the device-independent modifier bits count.
const unsigned kDeviceIndependentModifierFlagsMask = 0xFFFF0000u;

}  // namespace

void KXController::setUpMenusAtLaunch()
{
    NSMenu *view = viewMenu();
    if (view == nullptr) {
        return;
    }
    // Being the delegate is what routes the View menu's key equivalents to menuHasKeyEquivalent.
    view->setDelegate(this);
    if (DUIPrefs::sharedPrefs()->enableFullScreenTitleBarFeature()) {
        NSMenuItem *titleBar = view->itemWithTag(KXViewMenuFullScreenTitleBarTag);
        if (titleBar != nullptr && titleBar->submenu() != nullptr) {
            titleBar->submenu()->setDelegate(this);
        }
    } else {
        // With the feature off the item itself is taken out, after which isFullScreenTitleBarMenu
        // finds nothing. The loop ends right after the removal because items refers to the menu's
        // own array, which has just changed.
        const auto &items = view->itemArray();
        for (size_t i = 0; i < items.size(); i++) {
            if (items[i]->tag() == KXViewMenuFullScreenTitleBarTag) {
                view->removeItemAtIndex(i);
                break;
            }
        }
    }
    if (NSMenu *vm = MainSubmenu(KXMainMenuVMMenuTag)) {
        vm->setDelegate(this);
        NSMenuItem *sendKey = vm->itemWithTag(KXVMMenuSendKeyTag);
        // A submenu that is already there is kept. The new one arrives with a reference owned
        // here, which the holder gives up once the item has been given the menu.
        if (sendKey != nullptr && sendKey->submenu() == nullptr) {
            NSHolder<NSMenu> keys = NSHolder<NSMenu>::Adopt(KXCreateSendKeyMenu());
            sendKey->setSubmenu(keys.get());
        }
    }
}

NSMenu *KXController::vmMenu()
{
    NSMenu *menu = MainSubmenu(KXMainMenuVMMenuTag);
    if (menu != nullptr) {
        updateVMMenu(menu);
    }
    return menu;
}

NSMenu *KXController::viewMenu() const
{
    return MainSubmenu(KXMainMenuViewMenuTag);
}

void KXController::updateVMMenu(NSMenu *menu)
{
    // Old device items go before any of the early returns, so a menu without a current VM does not
    // keep the devices of the previous one.
    NSMenuVMAppKitAdditions::removeMenuItemsAfterTag(menu, KXVMMenuDeviceItemsTag);
    auto *document = dynamic_cast<DUIDocument *>(currentDocument());
    if (document == nullptr || document->vm() == nullptr) {
        return;
    }
    NSArgument manager;
    // The manager is asked for by selector, so a document whose delegate has none simply gets no
    // device items.
    if (!NSSendIfAnswered(document->delegate(), "deviceMenuManager", {}, &manager)) {
        return;
    }
    auto *devices = dynamic_cast<VMDeviceMenuManager *>(static_cast<NSObject *>(manager.object));
    std::vector<NSMenuItem *> items =
        devices != nullptr ? devices->deviceMenuItems() : std::vector<NSMenuItem *>();
    if (items.empty()) {
        return;
    }
    NSMenuItem *separator = NSMenuItem::separatorItem();
    // The separator carries the tag that the removal above searches for; without it the next
    // rebuild could not find where the device items begin, and they would pile up. It is added
    // only when items follow.
    separator->setTag(KXVMMenuDeviceItemsTag);
    menu->addItem(separator);
    for (NSMenuItem *item : items) {
        menu->addItem(item);
    }
}

bool KXController::isFullScreenTitleBarMenu(NSMenu *menu) const
{
    NSMenu *view = viewMenu();
    // The nil test on menu is needed because an item without a submenu would otherwise compare
    // equal to a nil menu.
    if (menu == nullptr || view == nullptr) {
        return false;
    }
    for (NSMenuItem *item : view->itemArray()) {
        if (item->tag() == KXViewMenuFullScreenTitleBarTag && item->submenu() == menu) {
            return true;
        }
    }
    return false;
}

void KXController::updateFullScreenTitleBarMenu(NSMenu *menu)
{
    NSMenuVMAppKitAdditions::removeAllItems(menu);
    auto *document = dynamic_cast<DUIDocument *>(currentDocument());
    NSArgument current;
    if (document != nullptr) {
        NSSendIfAnswered(document->delegate(), "fullScreenTitleBarController", {}, &current);
    }
    auto *titleBar = dynamic_cast<KXVMFullScreenTitleBarController *>(current.object);
    if (titleBar != nullptr) {
        titleBar->updateSettingsMenu(menu);
        return;
    }
    // Without a current VM's title-bar controller, one made for no document fills the menu
    // instead; it is released on return.
    auto temporary = NSAdopt((new KXVMFullScreenTitleBarController)->initWithDocument(nullptr));
    temporary->updateSettingsMenu(menu);
}

void KXController::menuNeedsUpdate(NSMenu *menu)
{
    // MainSubmenu may return nil too, so a nil menu must be ruled out before the pointers are
    // compared.
    if (menu != nullptr && menu == MainSubmenu(KXMainMenuVMMenuTag)) {
        updateVMMenu(menu);
    } else if (isFullScreenTitleBarMenu(menu)) {
        updateFullScreenTitleBarMenu(menu);
    }
}

bool KXController::menuHasKeyEquivalent(NSMenu *menu, NSEvent *event, id *target, SEL *action)
{
    if (menu == nullptr || menu != viewMenu()) {
        return false;
    }
    // Updating first refreshes the enabled states, which may be out of date while the menu is not
    // on screen; the loop below relies on them.
    menu->update();
    if (event == nullptr || event->type() != NSEventTypeKeyDown ||
        CharacterCount(event->characters()) != 1) {
        return false;
    }
    // Device-dependent low bits would spoil the exact comparison. For example, 0x100108 becomes
    // 0x100000, the plain Command bit, and matches an item whose mask is just Command.
    const unsigned modifiers = event->modifierFlags() & kDeviceIndependentModifierFlagsMask;
    for (NSMenuItem *item : menu->itemArray()) {
        // The key text and the whole modifier set must both match, and the first enabled item
        // wins. target and action are written only on a match and must not be null.
        if (item->isEnabled() && item->keyEquivalent() == event->characters() &&
            item->keyEquivalentModifierMask() == modifiers) {
            *target = item->target();
            *action = item->action();
            return true;
        }
    }
    return false;
}

NSMenuItem *KXController::libraryMenuItem(NSMenu *windowsMenu) const
{
    if (windowsMenu == nullptr) {
        return nullptr;
    }
    // Registered selectors are unique for a given name, so comparing the pointers is enough.
    // Target and action identify the item, which leaves its title free to be translated.
    SEL show = sel_registerName("showVMLibrary:");
    for (NSMenuItem *item : windowsMenu->itemArray()) {
        if (item->target() == this && item->action() == show) {
            return item;
        }
    }
    return nullptr;
}

void KXController::updateWindowsMenu(NSMenu *menu)
{
    NSMenuItem *library = libraryMenuItem(menu);
    if (library == nullptr) {
        return;
    }
    NSWindow *main = NSApp->mainWindow();
    // No main window, or one with another kind of controller, unchecks the item.
    const bool libraryIsMain =
        main != nullptr &&
        dynamic_cast<KXLibraryWindowController *>(main->windowController()) != nullptr;
    library->setState(libraryIsMain ? NSControlStateValueOn : NSControlStateValueOff);
}

NSArray *KXController::dockMenuItems() const
{
    NSMutableArray *items = NSMutableArray::array();
    NSMenuItem *library = libraryMenuItem(NSApp->windowsMenu());
    if (library == nullptr) {
        return items;
    }
    // A menu item can belong to only one menu, so the Dock gets a new one. It takes over title,
    // key, tag and target, but its action is the Dock variant that also activates the application.
    auto item =
        NSAdopt((new NSMenuItem)
                    ->initWithTitle(library->title(), sel_registerName("showVMLibraryFromDock:"),
                                    library->keyEquivalent()));
    item->setKeyEquivalentModifierMask(library->keyEquivalentModifierMask());
    item->setTarget(library->target());
    item->setTag(library->tag());
    items->addObject(item.get());
    return items;
}
