#include "appKitStatusBar.h"

#include <algorithm>

#include "appKitBackend.h"
#include "appKitScreen.h"
#include "appKitView.h"
#include "appKitWindow.h"

NSStatusItem::NSStatusItem(CGFloat length, NSRect frame) : length_(length)
{
    window_ =
        (new NSWindow)
            ->initWithContentRect(frame, NSWindowStyleMaskBorderless, NSBackingStoreBuffered, true);
    window_->setReleasedWhenClosed(false);
}

NSStatusItem::~NSStatusItem()
{
    setView(nullptr);
    if (window_ != nullptr) {
        window_->close();
        window_->release();
    }
}

void NSStatusItem::setView(NSView *view)
{
    if (view == view_) {
        return;
    }
    if (view != nullptr) {
        view->retain();
    }
    if (window_ != nullptr) {
        window_->setContentView(view);
    }
    if (view_ != nullptr) {
        view_->release();
    }
    view_ = view;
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
    auto width = [this](CGFloat asked) { return asked >= 0 ? asked : thickness(); };
    NSScreen *screen = NSScreen::mainScreen();
    NSRect top = screen != nullptr ? screen->frame() : NSMakeRect(0, 0, 1024, 768);
    CGFloat right = top.origin.x + top.size.width;
    for (NSStatusItem *item : items_) {
        right -= width(item->length());
    }
    NSRect frame = NSMakeRect(right - width(length), top.origin.y + top.size.height - thickness(),
                              width(length), thickness());
    auto *item = new NSStatusItem(length, frame);
    items_.push_back(item);  // the bar's reference
    item->retain();
    item->autorelease();
    AppKitTell(&AppKitBackendOps::StatusItemShow, item->window()->windowNumber(), true);
    return item;
}

void NSStatusBar::removeStatusItem(NSStatusItem *item)
{
    auto found = std::find(items_.begin(), items_.end(), item);
    if (found == items_.end()) {
        return;
    }
    items_.erase(found);
    AppKitTell(&AppKitBackendOps::StatusItemShow, item->window()->windowNumber(), false);
    item->release();
}

const NSClassInfo &NSStatusBar::Class()
{
    static const NSClassInfo info("NSStatusBar", &NSObject::Class());
    return info;
}
