// The Carbon face of AppKit menus: a Carbon menu leads to the AppKit menu that owns it, and an
// item's mark is kept on the AppKit item.
#include "appKitMenu.h"
#include "carbonControlEvents.h"
#include "carbonMenus.h"

namespace {

NSMenuItem *ItemAt(MenuRef menu, MenuItemIndex index)
{
    auto *appKitMenu = static_cast<NSMenu *>(Carbon_MenuOwner(menu));
    if (appKitMenu == nullptr || index < 1 || index > appKitMenu->itemArray().size()) {
        return nullptr;
    }
    return appKitMenu->itemArray()[index - 1];
}

}  // namespace

OSStatus SetItemMark(MenuRef menu, MenuItemIndex index, CharParameter mark)
{
    NSMenuItem *item = ItemAt(menu, index);
    if (item == nullptr) {
        return -50;
    }
    item->setCarbonMark(mark);
    return 0;
}

OSStatus GetItemMark(MenuRef menu, MenuItemIndex index, CharParameter *mark)
{
    NSMenuItem *item = ItemAt(menu, index);
    if (item == nullptr || mark == nullptr) {
        return -50;
    }
    *mark = (CharParameter)item->carbonMark();
    return 0;
}
