#include "duiControllerWindowMenu.h"

#include <strings.h>

#include <algorithm>

#include "carbonMenus.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiDocumentWindowController.h"
#include "duiGuestAppList.h"
#include "duiGuestAppMgr.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "foundationText.h"
#include "vmMenuAdditions.h"
#include "vmProcess.h"

namespace {

// The tag of the Window menu's item after which this controller's items begin.
const int kWindowMenuMarkerTag = 100;
// Carbon mark characters: the diamond of a minimised window, the bullet of an edited one.
const CharParameter kMinimizedMark = 19;
const CharParameter kEditedMark = 165;

using ns::Sel;

bool Responds(id object, const char *selector)
{
    return object != nullptr && object->respondsToSelector(Sel(selector));
}

bool CaseInsensitiveBefore(const std::string &a, const std::string &b)
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

NSMenuItem *NewItem(const std::string &title, SEL action, id target, id representedObject)
{
    auto *item = NSMenuItemVMAppKitAdditions::initWithTitle(new NSMenuItem, title, action, target,
                                                            nullptr, representedObject);
    item->autorelease();
    return item;
}

id DelegateOfController()
{
    DUIController *controller = DUIController::sharedController();
    return controller != nullptr ? controller->delegate() : nullptr;
}

}  // namespace

const NSClassInfo &DUIControllerWindowMenu::Class()
{
    static const NSClassInfo info(
        "DUIControllerWindowMenu", &NSObject::Class(),
        {{"showWindowFromDock:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIControllerWindowMenu *>(self)->showWindowFromDock(
                  inv.arguments()[0].object);
              return NSArgument();
          }}});
    return info;
}

NS_REGISTER_CLASS(DUIControllerWindowMenu);

std::vector<DUIDocument *> DUIControllerWindowMenu::documentToDisplayInWindowMenu() const
{
    std::vector<DUIDocument *> documents;
    for (NSDocument *d : DUIDocumentController::sharedDocumentController()->documents()) {
        auto *document = dynamic_cast<DUIDocument *>(d);
        if (document != nullptr &&
            (document->hasOpenWindows() ||
             (document->vm() != nullptr && document->vm()->isInSeamwork()))) {
            documents.push_back(document);
        }
    }
    std::stable_sort(documents.begin(), documents.end(), [](DUIDocument *a, DUIDocument *b) {
        return CaseInsensitiveBefore(a->displayName(), b->displayName());
    });
    return documents;
}

std::vector<NSWindow *> DUIControllerWindowMenu::windowsForDocument(DUIDocument *document) const
{
    std::vector<NSWindow *> windows;
    for (NSWindowController *controller : document->windowControllers()) {
        NSWindow *window = controller->isWindowLoaded() ? controller->window() : nullptr;
        if (window != nullptr && (window->isVisible() || window->isMiniaturized()) &&
            !window->title().empty()) {
            windows.push_back(window);
        }
    }
    std::stable_sort(windows.begin(), windows.end(), [](NSWindow *a, NSWindow *b) {
        return CaseInsensitiveBefore(a->title(), b->title());
    });
    return windows;
}

bool DUIControllerWindowMenu::shouldCollapseWindowMenuForDocument(
    DUIDocument *document, const std::vector<NSWindow *> &windows) const
{
    if ((document->vm() != nullptr && document->vm()->isInSeamwork()) || windows.size() != 1) {
        return false;
    }
    auto *controller = dynamic_cast<DUIDocumentWindowController *>(
        static_cast<NSObject *>(windows.front()->windowController()));
    return controller != nullptr && controller->shouldPowerDownVMOnClose();
}

NSMenuItem *DUIControllerWindowMenu::windowMenuItemForWindow(NSWindow *window, NSMenu *menu)
{
    std::string title = window->title();
    auto *controller = dynamic_cast<DUIDocumentWindowController *>(
        static_cast<NSObject *>(window->windowController()));
    if (controller != nullptr && controller->windowTitleSuffix() != nullptr) {
        title = controller->windowTitleSuffix()->UTF8String();
    }
    NSMenuItem *item = NewItem(title, Sel("showWindowFromDock:"), this, window);
    menu->addItem(item);
    if (window->isMainWindow()) {
        item->setState(NSControlStateValueOn);
        return item;
    }
    auto *windowController = static_cast<NSWindowController *>(window->windowController());
    NSDocument *document = windowController != nullptr ? windowController->document() : nullptr;
    const CharParameter mark = window->isMiniaturized() ? kMinimizedMark
                               : document != nullptr && document->isDocumentEdited() ? kEditedMark
                                                                                     : 0;
    MenuRef carbonMenu = NSMenuVMAppKitAdditions::menuRef(menu);
    if (carbonMenu != nullptr && mark != 0) {
        SetItemMark(carbonMenu, (MenuItemIndex)menu->itemArray().size(), mark);
        item->setState(NSControlStateValueOff);
    }
    return item;
}

std::vector<NSMenuItem *> DUIControllerWindowMenu::nonDocumentWindowMenuItemsFromMenu(
    NSMenu *menu) const
{
    std::vector<NSMenuItem *> items;
    for (NSMenuItem *item : menu->itemArray()) {
        auto *window = dynamic_cast<NSWindow *>(static_cast<NSObject *>(item->target()));
        if (window == nullptr) {
            continue;
        }
        auto *controller = static_cast<NSWindowController *>(window->windowController());
        if (controller == nullptr || controller->document() == nullptr) {
            items.push_back(item);
        }
    }
    return items;
}

NSMenu *DUIControllerWindowMenu::menuForLaunchItems(NSArray *items, id target)
{
    NSMenu *menu = (new NSMenu)->initWithTitle("");
    menu->autorelease();
    for (CFIndex i = 0; items != nullptr && i < items->count(); i++) {
        auto *entry = dynamic_cast<DUIGuestAppLaunchItem *>(items->objectAtIndex(i));
        if (entry == nullptr) {
            continue;
        }
        const std::string name = entry->name() != nullptr ? entry->name()->UTF8String() : "";
        switch (entry->type()) {
            case DUIGuestAppLaunchItem::APPLICATION: {
                const auto item =
                    NSAdopt((new NSMenuItem)->initWithTitle(name, Sel("launchGuestApp:"), ""));
                item->setTarget(target);
                item->setRepresentedObject(entry->execPath());
                menu->addItem(item.get());
                break;
            }
            case DUIGuestAppLaunchItem::FOLDER: {
                const auto item = NSAdopt((new NSMenuItem)->initWithTitle(name, nullptr, ""));
                item->setSubmenu(menuForLaunchItems(entry->children(), target));
                menu->addItem(item.get());
                break;
            }
            case DUIGuestAppLaunchItem::SEPARATOR:
                menu->addItem(NSMenuItem::separatorItem());
                break;
            default:
                break;
        }
    }
    return menu;
}

bool DUIControllerWindowMenu::addDocumentWindowsToMenu(NSMenu *menu, bool addInitialSeparator,
                                                       bool attachGuestAppsMenu)
{
    bool added = false;
    for (DUIDocument *document : documentToDisplayInWindowMenu()) {
        if (added || addInitialSeparator) {
            menu->addItem(NSMenuItem::separatorItem());
        }
        const std::vector<NSWindow *> windows = windowsForDocument(document);
        NSMenuItem *documentItem = nullptr;
        if (!shouldCollapseWindowMenuForDocument(document, windows)) {
            NSString *name = document->vm() != nullptr ? document->vm()->name() : nullptr;
            documentItem = NewItem(name != nullptr ? name->UTF8String() : "",
                                   Sel("onSelectDocument:"), document, nullptr);
            menu->addItem(documentItem);
        }
        NSMenuItem *firstWindowItem = nullptr;
        for (NSWindow *window : windows) {
            NSMenuItem *item = windowMenuItemForWindow(window, menu);
            item->setIndentationLevel(documentItem != nullptr ? 1 : 0);
            firstWindowItem = firstWindowItem != nullptr ? firstWindowItem : item;
        }
        if (windows.empty() && documentItem != nullptr) {
            NSMenuItem *empty = NewItem(
                DUILocalizedFormat("@&!*@*@(msg.dui.menuItem.noWindows)No Windows")->UTF8String(),
                nullptr, nullptr, nullptr);
            empty->setEnabled(false);
            empty->setIndentationLevel(1);
            menu->addItem(empty);
        }
        DUIGuestAppMgr *apps = document->vm() != nullptr ? document->vm()->guestAppMgr() : nullptr;
        if (attachGuestAppsMenu && apps != nullptr && apps->guestAppList() != nullptr) {
            NSMenu *launchers = menuForLaunchItems(
                apps->guestAppList()->itemsForList(DUIGuestAppListLaunchMenu), document);
            NSMenuItem *owner = documentItem != nullptr ? documentItem : firstWindowItem;
            if (!NSMenuVMAppKitAdditions::empty(launchers) && owner != nullptr) {
                owner->setSubmenu(launchers);
            }
        }
        added = true;
    }
    return added;
}

void DUIControllerWindowMenu::updateWindowsMenu(id sender)
{
    auto *menu = dynamic_cast<NSMenu *>(static_cast<NSObject *>(sender));
    if (menu == nullptr) {
        return;
    }
    std::vector<NSHolder<NSMenuItem>> kept;
    for (NSMenuItem *item : nonDocumentWindowMenuItemsFromMenu(menu)) {
        kept.emplace_back(item);
    }
    NSMenuItem *marker = menu->itemWithTag(kWindowMenuMarkerTag);
    const auto &items = menu->itemArray();
    size_t first = 0;
    for (size_t i = 0; marker != nullptr && i < items.size(); i++) {
        if (items[i] == marker) {
            first = i + 1;
        }
    }
    while (menu->itemArray().size() > first) {
        menu->removeItemAtIndex(menu->itemArray().size() - 1);
    }
    addDocumentWindowsToMenu(menu, true, false);
    if (!kept.empty()) {
        menu->addItem(NSMenuItem::separatorItem());
        for (const NSHolder<NSMenuItem> &item : kept) {
            menu->addItem(item.get());
        }
    }
    id delegate = DelegateOfController();
    if (Responds(delegate, "updateWindowsMenu:")) {
        delegate->performSelector(Sel("updateWindowsMenu:"), menu);
    }
}

NSMenu *DUIControllerWindowMenu::applicationDockMenu(id)
{
    NSMenu *menu = (new NSMenu)->initWithTitle("");
    menu->autorelease();
    const bool added = addDocumentWindowsToMenu(menu, false, true);
    id delegate = DelegateOfController();
    auto *items = Responds(delegate, "dockMenuItems")
                      ? dynamic_cast<NSArray *>(static_cast<NSObject *>(
                            delegate->performSelector(Sel("dockMenuItems")).object))
                      : nullptr;
    if (items == nullptr || items->count() == 0) {
        return menu;
    }
    if (added) {
        menu->addItem(NSMenuItem::separatorItem());
    }
    for (CFIndex i = 0; i < items->count(); i++) {
        if (auto *item = dynamic_cast<NSMenuItem *>(items->objectAtIndex(i))) {
            menu->addItem(item);
        }
    }
    return menu;
}

void DUIControllerWindowMenu::showWindowFromDock(id sender)
{
    auto *item = dynamic_cast<NSMenuItem *>(static_cast<NSObject *>(sender));
    auto *window =
        item != nullptr
            ? dynamic_cast<NSWindow *>(static_cast<NSObject *>(item->representedObject()))
            : nullptr;
    if (window == nullptr) {
        return;
    }
    window->makeKeyAndOrderFront(nullptr);
    if (VMProcess *process = VMProcess::currentProcess()) {
        process->activateForFrontWindow();
    }
}
