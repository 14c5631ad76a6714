// The Carbon face of AppKit menus: a menu's Carbon reference is the menu, found through the
// private lookup the window server offers, and an item's mark is kept on the AppKit item.
#include "appKitMenu.h"
#include "carbonMenus.h"

namespace {

NSMenuItem *ItemAt(MenuRef menu, MenuItemIndex index)
{
    auto *appKitMenu = reinterpret_cast<NSMenu *>(menu);
    if (appKitMenu == nullptr || index < 1 || index > appKitMenu->itemArray().size()) {
        return nullptr;
    }
    return appKitMenu->itemArray()[index - 1];
}

}  // namespace

extern "C" __attribute__((visibility("default"))) MenuRef _NSGetCarbonMenu2(NSMenu *menu)
{
    return reinterpret_cast<MenuRef>(menu);
}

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
