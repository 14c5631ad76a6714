#include "vmContextualActionButton.h"

#include "appKitMenu.h"
#include "appKitWindow.h"

const NSClassInfo &VMContextualActionButton::Class()
{
    static const NSClassInfo info("VMContextualActionButton", &NSButton::Class());
    return info;
}

VMContextualActionButton::~VMContextualActionButton() {}

void VMContextualActionButton::setMenu(NSMenu *menu)
{
    menu_.reset(menu);
}

NSPoint VMContextualActionButton::popupMenuPosition() const
{
    NSPoint corner = bounds().origin;
    if (isFlipped()) {
        corner.y += frame().size.height;
    }
    return convertPointToBase(corner);
}

void VMContextualActionButton::mouseDown(NSEvent *event)
{
    if (menu_ == nullptr) {
        NSButton::mouseDown(event);
        return;
    }
    highlight(true);
    NSEvent *at = event != nullptr
                      ? NSEvent::mouseEvent(event->type(), popupMenuPosition(),
                                            event->modifierFlags(), event->windowNumber(),
                                            event->clickCount())
                      : NSEvent::mouseEvent(NSEventTypeLeftMouseDown, popupMenuPosition(), 0,
                                            window() != nullptr ? window()->windowNumber() : 0, 1);
    NSMenu::popUpContextMenu(menu_.get(), at, this);
    highlight(false);
}
