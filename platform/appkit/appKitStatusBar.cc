/*
 * Keeps the status items and gives each a borderless window along the top of the main screen.
 * Making an item works out its frame, adds it to the bar's list and tells the backend to show its
 * window by number; removing it takes it off the list and tells the backend to hide that window.
 * An item closes its window when it is destroyed.
 */
#include "appKitStatusBar.h"

#include <algorithm>

#include "appKitBackend.h"
#include "appKitScreen.h"
#include "appKitView.h"
#include "appKitWindow.h"

NSStatusItem::NSStatusItem(CGFloat length, NSRect frame) : length_(length)
{
    window_ = NSAdopt((new NSWindow)
                          ->initWithContentRect(frame, NSWindowStyleMaskBorderless,
                                                NSBackingStoreBuffered, true));
    // The holder owns the window, so closing it must not release it a second time.
    window_->setReleasedWhenClosed(false);
}

NSStatusItem::~NSStatusItem()
{
    setView(nullptr);
    if (window_ != nullptr) {
        window_->close();
    }
}

void NSStatusItem::setView(NSView *view)
{
    if (view == view_) {
        return;
    }
    // Retained before the window lets go of the old view, which might be the new one's last
    // holder.
    NSHolder<NSView> held(view);
    if (window_ != nullptr) {
        window_->setContentView(view);
    }
    view_ = std::move(held);
}

const NSClassInfo &NSStatusItem::Class()
{
    static const NSClassInfo info("NSStatusItem", &NSObject::Class());
    return info;
}

NSStatusBar *NSStatusBar::systemStatusBar()
{
    static NSStatusBar *shared = new NSStatusBar;
    return shared;
}

NSStatusItem *NSStatusBar::statusItemWithLength(CGFloat length)
{
    // A negative length, as both length constants are, stands for the bar's thickness.
    auto width = [this](CGFloat asked) { return asked >= 0 ? asked : thickness(); };
    NSScreen *screen = NSScreen::mainScreen();
    NSRect top = screen != nullptr ? screen->frame() : NSMakeRect(0, 0, 1024, 768);
    CGFloat right = top.origin.x + top.size.width;
    for (const NSHolder<NSStatusItem> &item : items_) {
        // On a screen 1024 wide, items of 60 and 22 leave 942, so a new square item starts at 920.
        right -= width(item->length());
    }
    NSRect frame = NSMakeRect(right - width(length), top.origin.y + top.size.height - thickness(),
                              width(length), thickness());
    auto item = NSAdopt(new NSStatusItem(length, frame));
    items_.push_back(item);
    AppKitTell(&AppKitBackendOps::StatusItemShow, item->window()->windowNumber(), true);
    return static_cast<NSStatusItem *>(item.leak()->autorelease());
}

void NSStatusBar::removeStatusItem(NSStatusItem *item)
{
    auto found = std::find(items_.begin(), items_.end(), item);
    if (found == items_.end()) {
        return;
    }
    // Keeps the item alive past the erase, as its window number is still needed below.
    const NSHolder<NSStatusItem> held = std::move(*found);
    items_.erase(found);
    AppKitTell(&AppKitBackendOps::StatusItemShow, item->window()->windowNumber(), false);
}

const NSClassInfo &NSStatusBar::Class()
{
    static const NSClassInfo info("NSStatusBar", &NSObject::Class());
    return info;
}
