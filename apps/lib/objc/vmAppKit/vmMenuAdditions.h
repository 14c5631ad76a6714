// Additions to menus: moving, popping and removing items by the position of a tag, and
// ordering items by title.
#pragma once

#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitMenu.h"
#include "carbonMenus.h"

struct NSMenuVMAppKitAdditions {
    // Whether the menu has no items.
    static bool empty(const NSMenu *menu);
    // Removes the first item and answers it, autoreleased; nil for an empty menu.
    static NSMenuItem *pop(NSMenu *menu);
    static void removeAllItems(NSMenu *menu);
    // Moves every item of `other`, in order, to the end of the menu; `other` is left empty.
    static void addItemsFromMenu(NSMenu *menu, NSMenu *other);
    // Removes the item with the tag and every item after it; nothing when no item has it.
    static void removeMenuItemsAfterTag(NSMenu *menu, int tag);
    // Removes every item before the item with the tag, which stays; nothing when none has it.
    static void removeMenuItemsBeforeTag(NSMenu *menu, int tag);
    // The menu's Carbon menu (owned by the menu); NULL for nil.
    static MenuRef menuRef(NSMenu *menu);
};

struct NSButtonVMAppKitAdditions {
    // Enables the button when the target of its action (its own, else the responder chain's)
    // takes the action and, when it validates items, does not refuse the button.
    static void doValidation(NSButton *button);
};

struct NSMenuItemVMAppKitAdditions {
    // An item without key equivalent; the icon (may be nil) is resized to 16 × 16 points and
    // shown, the represented object kept.
    static NSMenuItem *initWithTitle(NSMenuItem *item, const std::string &title, SEL action,
                                     id target, NSImage *icon, id representedObject);
    // The titles compared without regard to case: negative, 0 or positive.
    static int caseInsensitiveTitleCompare(const NSMenuItem *item, const NSMenuItem *other);
};
