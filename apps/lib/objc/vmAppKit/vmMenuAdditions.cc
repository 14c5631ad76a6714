#include "vmMenuAdditions.h"

#include <strings.h>

namespace {

// The index of the first top-level item with the tag, or the item count.
size_t IndexOfTag(const NSMenu *menu, int tag)
{
    const std::vector<NSMenuItem *> &items = menu->itemArray();
    size_t i = 0;
    while (i < items.size() && items[i]->tag() != tag) {
        i++;
    }
    return i;
}

}  // namespace

bool NSMenuVMAppKitAdditions::empty(const NSMenu *menu)
{
    return menu->itemArray().empty();
}

NSMenuItem *NSMenuVMAppKitAdditions::pop(NSMenu *menu)
{
    if (empty(menu)) {
        return nullptr;
    }
    NSMenuItem *item = menu->itemArray().front();
    item->retain()->autorelease();  // the caller's, once the menu lets it go
    menu->removeItemAtIndex(0);
    return item;
}

void NSMenuVMAppKitAdditions::removeAllItems(NSMenu *menu)
{
    while (!empty(menu)) {
        menu->removeItemAtIndex(0);
    }
}

void NSMenuVMAppKitAdditions::addItemsFromMenu(NSMenu *menu, NSMenu *other)
{
    while (other != menu && !empty(other)) {
        NSMenuItem *item = other->itemArray().front();
        menu->addItem(item);
        other->removeItemAtIndex(0);
    }
}

void NSMenuVMAppKitAdditions::removeMenuItemsAfterTag(NSMenu *menu, int tag)
{
    const size_t at = IndexOfTag(menu, tag);
    while (menu->itemArray().size() > at) {
        menu->removeItemAtIndex(menu->itemArray().size() - 1);
    }
}

void NSMenuVMAppKitAdditions::removeMenuItemsBeforeTag(NSMenu *menu, int tag)
{
    const size_t at = IndexOfTag(menu, tag);
    if (at == menu->itemArray().size()) {
        return;
    }
    for (size_t i = 0; i < at; i++) {
        menu->removeItemAtIndex(0);
    }
}

void NSButtonVMAppKitAdditions::doValidation(NSButton *button)
{
    const SEL action = button->action();
    id target = button->target() != nullptr ? button->target() : NSApp->targetForAction(action);
    bool enabled = action != nullptr && target != nullptr && target->respondsToSelector(action);
    NSArgument answer;
    if (enabled && NSSendIfAnswered(target, "validateUserInterfaceItem:",
                                    {NSArgument::Object(button)}, &answer)) {
        enabled = answer.integer != 0;
    }
    button->setEnabled(enabled);
}

NSMenuItem *NSMenuItemVMAppKitAdditions::initWithTitle(NSMenuItem *item, const std::string &title,
                                                       SEL action, id target, NSImage *icon,
                                                       id representedObject)
{
    item->initWithTitle(title, action, "");
    item->setTarget(target);
    if (icon != nullptr) {
        icon->setSize(NSMakeSize(16, 16));
    }
    item->setImage(icon);
    item->setRepresentedObject(representedObject);
    return item;
}

int NSMenuItemVMAppKitAdditions::caseInsensitiveTitleCompare(const NSMenuItem *item,
                                                             const NSMenuItem *other)
{
    return strcasecmp(item->title().c_str(), other->title().c_str());
}

MenuRef NSMenuVMAppKitAdditions::menuRef(NSMenu *menu)
{
    // The platform's private lookup is the AppKit model's own: each menu owns its Carbon menu.
    return menu != nullptr ? menu->carbonMenu() : nullptr;
}
