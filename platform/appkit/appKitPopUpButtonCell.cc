/*
 * Gives a button cell a menu of its own, holding one reference from setMenu until replacement or
 * destruction.
 */
#include "appKitPopUpButtonCell.h"

#include "appKitMenu.h"

const NSClassInfo &NSPopUpButtonCell::Class()
{
    static const NSClassInfo info("NSPopUpButtonCell", &NSButtonCell::Class());
    return info;
}

NSPopUpButtonCell *NSPopUpButtonCell::initTextCell(const std::string &title, bool pullsDown)
{
    NSButtonCell::initTextCell(title);
    pullsDown_ = pullsDown;
    NSMenu *menu = (new NSMenu)->initWithTitle(title);
    setMenu(menu);
    menu->release();
    return this;
}

NSPopUpButtonCell::~NSPopUpButtonCell()
{
    NSRelease(menu_);
}

void NSPopUpButtonCell::setMenu(NSMenu *menu)
{
    // Retained before the old menu is released, so that setting the same menu again cannot free
    // it.
    if (menu != nullptr) {
        menu->retain();
    }
    NSRelease(menu_);
    menu_ = menu;
}
