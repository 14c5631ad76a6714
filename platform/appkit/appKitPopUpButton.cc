/*
 * Runs a pop-up button from press to choice. The cell holds the menu and the selected index, and
 * the button forwards to it. A click lists the menu's items for the back end and records the
 * button as the open one; the choice comes back through AppKit_PopUpMenuEnded, which selects the
 * item and sends the actions. Without a back end that shows menus, the click is a plain button's.
 * The record of the open pop-up is shared by all buttons, so one menu is tracked at a time.
 */
#include "appKitPopUpButton.h"

#include <algorithm>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitMenu.h"
#include "appKitWindow.h"
#include "appKitAttributedString.h"
#include "appKitDrawing.h"
#include "appKitGraphicsContext.h"
#include "foundationValues.h"

const NSClassInfo &NSPopUpButtonCell::Class()
{
    static const NSClassInfo info("NSPopUpButtonCell", &NSButtonCell::Class());
    return info;
}

NSPopUpButtonCell *NSPopUpButtonCell::initTextCell(const std::string &title, bool pullsDown)
{
    NSCell::initTextCell(title);
    pullsDown_ = pullsDown;
    return this;
}

void NSPopUpButtonCell::setMenu(NSMenu *menu)
{
    // A new menu starts with nothing selected, since the old index says nothing about its items.
    menu_.reset(menu);
    selected_ = -1;
}

NSPopUpButtonCell::~NSPopUpButtonCell() {}

NSMenu *NSPopUpButtonCell::menu() const
{
    // Created here even for const readers, so the counts and lookups built on this do not meet a
    // null menu.
    if (menu_ == nullptr) {
        menu_ = NSAdopt((new NSMenu)->initWithTitle(""));
    }
    return menu_.get();
}

NSMenuItem *NSPopUpButtonCell::itemAtIndex(long index) const
{
    const std::vector<NSMenuItem *> items = menu()->itemArray();
    return index >= 0 && index < (long)items.size() ? items[index] : nullptr;
}

void NSPopUpButtonCell::addItemWithTitle(const std::string &title)
{
    const auto item = NSAdopt((new NSMenuItem)->initWithTitle(title, nullptr, ""));
    menu()->addItem(item.get());
    // An item added while nothing is selected makes index 0 the selection; later additions leave
    // it alone.
    if (selected_ < 0) {
        selected_ = 0;
        updateControlView();
    }
}

void NSPopUpButtonCell::addItemsWithTitles(const std::vector<std::string> &titles)
{
    for (const std::string &title : titles) {
        addItemWithTitle(title);
    }
}

void NSPopUpButtonCell::removeAllItems()
{
    menu()->removeAllItems();
    selected_ = -1;
    updateControlView();
}

void NSPopUpButtonCell::selectItemAtIndex(long index)
{
    selected_ = index >= 0 && index < numberOfItems() ? index : -1;
    updateControlView();
}

void NSPopUpButtonCell::drawInteriorWithFrame(NSRect frame, NSView *view)
{
    const std::string shown = pullsDown_ ? title() : titleOfSelectedItem();
    // With no title to show, the arrow is left out as well.
    if (shown.empty()) {
        return;
    }
    // The arrow's strip is 16 wide, or a quarter of a frame narrower than 64: a width of 100 gives
    // 16, one of 40 gives 10.
    const CGFloat arrow = std::min<CGFloat>(16, frame.size.width / 4);
    const NSRect inside = drawingRectForBounds(frame);
    NSHolder<NSAttributedString> text = NSAdopt((new NSAttributedString)->initWithString(shown));
    text->addAttribute(
        NSForegroundColorAttributeName,
        isEnabled() ? NSColor::controlTextColor() : NSColor::disabledControlTextColor(), 0,
        text->length());
    drawTitle(text.get(),
              NSMakeRect(inside.origin.x + 4, inside.origin.y,
                         std::max<CGFloat>(0, inside.size.width - arrow - 4), inside.size.height),
              view);
    // A small triangle pointing down at the right, y running up or down.
    if (NSGraphicsContext *context = NSGraphicsContext::currentContext()) {
        const CGFloat x = frame.origin.x + frame.size.width - arrow + 1;
        const CGFloat y = frame.origin.y + frame.size.height / 2;
        // The sign that moves down on screen. With the middle at 12, a flipped view has the base
        // at 10 and the tip at 15, an unflipped one 14 and 9; no view counts as unflipped.
        const CGFloat down = view != nullptr && view->isFlipped() ? 1 : -1;
        NSBezierPath *mark = NSBezierPath::bezierPath();
        mark->moveToPoint(NSMakePoint(x, y - 2 * down));
        mark->lineToPoint(NSMakePoint(x + 8, y - 2 * down));
        mark->lineToPoint(NSMakePoint(x + 4, y + 3 * down));
        mark->closePath();
        NSGraphicsContext::saveGraphicsState();
        context->setColor(isEnabled() ? NSColor::controlTextColor()
                                      : NSColor::disabledControlTextColor());
        mark->fill();
        NSGraphicsContext::restoreGraphicsState();
    }
}

std::string NSPopUpButtonCell::titleOfSelectedItem() const
{
    NSMenuItem *item = selectedItem();
    return item != nullptr ? item->title() : std::string();
}

void NSPopUpButtonCell::setObjectValue(id value)
{
    // Other values leave the selection as it is; a number outside the items clears it.
    if (value != nullptr && value->isKindOfClass(NSNumber::Class())) {
        selectItemAtIndex(static_cast<NSNumber *>(value)->intValue());
    }
}

const NSClassInfo &NSPopUpButton::Class()
{
    static const NSClassInfo info("NSPopUpButton", &NSButton::Class());
    return info;
}

NSPopUpButtonCell *NSPopUpButton::cell() const
{
    // The cast is unchecked: it holds because makeCell makes this kind of cell, and a replacement
    // cell must be of that kind too.
    return static_cast<NSPopUpButtonCell *>(NSControl::cell());
}

NSCell *NSPopUpButton::makeCell() const
{
    return (new NSPopUpButtonCell)->initTextCell("", false);
}

bool NSPopUpButton::chooseItemAtIndex(long index)
{
    NSMenuItem *item = itemAtIndex(index);
    // Checked before anything changes, so a refused choice keeps the old selection.
    if (item == nullptr || !item->isEnabled() || !isEnabled()) {
        return false;
    }
    selectItemAtIndex(index);
    // The pop-up's own action first, as the control it stands for sends it, then the item's.
    const bool sent = sendAction();
    const bool itemSent =
        item->action() != nullptr && NSApp->sendAction(item->action(), item->target(), this);
    // False here can still mean a changed selection: the item was selected but neither action was
    // taken.
    return sent || itemSent;
}

namespace {

// The pop-up whose menu is open, and its window's number.
struct OpenPopUp {
    NSHolder<NSPopUpButton> button;
    int window = 0;
};

OpenPopUp &Open()
{
    // Never deleted, so no destructor releases a button while the process exits.
    static auto *open = new OpenPopUp;  // touched on the main thread only
    return *open;
}

}  // namespace

bool NSPopUpButton::performClick()
{
    const auto popUp = AppKit_Backend()->PopUpMenu;
    if (popUp == nullptr || window() == nullptr) {
        return NSButton::performClick();
    }
    if (!isEnabled() || isHidden()) {
        return false;
    }
    NSMenu *items = menu();
    std::vector<AppKitMenuChoice> choices;
    // Disabled items and separators are listed too, so that an index in the list is the same index
    // in the menu when the choice comes back.
    for (NSMenuItem *item : items->itemArray()) {
        choices.push_back({item->title().c_str(), item->isEnabled(), item->isSeparatorItem()});
    }
    // Recorded before the back end is called, so that an end reported during that call already
    // finds its button.
    Open() = {NSHolder<NSPopUpButton>(this), window()->windowNumber()};
    popUp(Open().window, convertRectToBase(bounds()), choices.data(), choices.size(),
          indexOfSelectedItem(), font()->pointSize());
    // True means the menu was opened, not that an item was chosen.
    return true;
}

void NSPopUpButton::mouseDown(NSEvent *)
{
    performClick();
}

void NSPopUpButton::mouseUp(NSEvent *) {}

void AppKit_PopUpMenuEnded(int window, long index)
{
    // An end for another window, or a second one for the same menu, finds no match and changes
    // nothing.
    if (Open().window != window || Open().button == nullptr) {
        return;
    }
    // Taken out of the record before choosing: the action may open another pop-up, which writes
    // the record anew, and the local holder keeps this button alive meanwhile.
    NSHolder<NSPopUpButton> button = std::move(Open().button);
    Open().window = 0;
    // A negative index chooses nothing. The window is compared again because the button may have
    // left it while the menu was open.
    if (index >= 0 && button->window() != nullptr && button->window()->windowNumber() == window) {
        button->chooseItemAtIndex(index);
    }
}
