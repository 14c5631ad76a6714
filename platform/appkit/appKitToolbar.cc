/*
 * Holds a toolbar's items and settings and mirrors them to the window server as a flat list.
 * Changes to the toolbar end in tellWindowServer, which validates the items, sums up what would
 * show in a short string and sends the list when that string differs from the last one sent. Item
 * setters tell key-value observers and nothing else, so their effect goes out at the next
 * AppKit_UpdateToolbars. Clicks come back as a window number and an index, which
 * AppKit_ToolbarItemChosen turns into a button click or an action sent to the target.
 */
#include "appKitToolbar.h"

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitBitmapImageRep.h"
#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitWindow.h"
#include "cfRunLoop.h"

const char NSToolbarSpaceItemIdentifier[] = "NSToolbarSpaceItem";
const char NSToolbarFlexibleSpaceItemIdentifier[] = "NSToolbarFlexibleSpaceItem";
const char NSToolbarSeparatorItemIdentifier[] = "NSToolbarSeparatorItem";
const char NSToolbarCustomizeToolbarItemIdentifier[] = "NSToolbarCustomizeToolbarItem";

const NSClassInfo &NSToolbarItem::Class()
{
    static const NSClassInfo info("NSToolbarItem", &NSObject::Class());
    return info;
}

NSToolbarItem *NSToolbarItem::initWithItemIdentifier(const std::string &identifier)
{
    identifier_ = identifier;
    return this;
}

NSToolbarItem::~NSToolbarItem() {}

bool NSToolbarItem::automaticallyNotifiesObserversForKey(const std::string &) const
{
    return false;  // the setters tell
}

// Runs apply between the two notices, so observers can read the old value in the first and the new
// one in the second. apply has run by the time this returns, which lets the setters capture their
// arguments by reference.
template <class F>
void NSToolbarItem::change(const char *key, F &&apply)
{
    willChangeValueForKey(key);
    apply();
    didChangeValueForKey(key);
}

void NSToolbarItem::setLabel(const std::string &label)
{
    change("label", [&] { label_ = label; });
}

void NSToolbarItem::setImage(NSImage *image)
{
    change("image", [&] { image_.reset(image); });
}

void NSToolbarItem::setEnabled(bool on)
{
    change("enabled", [&] { enabled_ = on; });
}

void NSToolbarItem::setAction(SEL action)
{
    change("action", [&] { action_ = action; });
}

void NSToolbarItem::setTag(int tag)
{
    change("tag", [&] { tag_ = tag; });
}

void NSToolbarItem::setTarget(id target)
{
    change("target", [&] { target_ = target; });
}

void NSToolbarItem::setToolTip(const std::string &toolTip)
{
    change("toolTip", [&] { toolTip_ = toolTip; });
}

void NSToolbarItem::setView(NSView *view)
{
    change("view", [&] { view_.reset(view); });
}

const NSClassInfo &NSToolbar::Class()
{
    static const NSClassInfo info("NSToolbar", &NSObject::Class());
    return info;
}

NSToolbar *NSToolbar::initWithIdentifier(const std::string &identifier)
{
    identifier_ = identifier;
    return this;
}

NSToolbar::~NSToolbar() {}

// An index past the end appends: with 3 items, index 9 becomes 3. A null item is ignored, which
// setDelegate relies on for identifiers its delegate refuses.
void NSToolbar::insertItem(NSToolbarItem *item, size_t index)
{
    if (item == nullptr) {
        return;
    }
    items_.insert(items_.begin() + (ptrdiff_t)std::min(index, items_.size()),
                  NSHolder<NSToolbarItem>(item));
    tellWindowServer();
}

void NSToolbar::removeItemAtIndex(size_t index)
{
    if (index < items_.size()) {
        // Moved out first, so the item lives until the list is whole again and the window server
        // has been told.
        const NSHolder<NSToolbarItem> item = std::move(items_[index]);
        items_.erase(items_.begin() + (ptrdiff_t)index);
        tellWindowServer();
    }
}

void NSToolbar::setVisible(bool visible)
{
    visible_ = visible;
    tellWindowServer();
}

void NSToolbar::setDisplayMode(int mode)
{
    // A mode outside the enum falls back to the default, so 7 becomes 0.
    displayMode_ = mode >= NSToolbarDisplayModeDefault && mode <= NSToolbarDisplayModeLabelOnly
                       ? mode
                       : NSToolbarDisplayModeDefault;
    tellWindowServer();
}

void NSToolbar::setSizeMode(int mode)
{
    sizeMode_ = mode >= NSToolbarSizeModeDefault && mode <= NSToolbarSizeModeSmall
                    ? mode
                    : NSToolbarSizeModeDefault;
    tellWindowServer();
}

void NSToolbar::setSelectedItemIdentifier(const std::string &identifier)
{
    selectedItemIdentifier_ = identifier;
    tellWindowServer();
}

namespace {

void UpdateBeforeWaiting(CFRunLoopObserverRef, CFRunLoopActivity, void *)
{
    AppKit_UpdateToolbars();
}

}  // namespace

void NSToolbar::setWindow(NSWindow *window)
{
    // The observer is made once per process, on the run loop of the thread that first gives a
    // toolbar a window. It repeats at each wait in the common modes. The run loop keeps its own
    // reference, so the one from creation is released.
    static const bool observing = [] {
        CFRunLoopObserverRef observer = CFRunLoopObserverCreate(
            NULL, kCFRunLoopBeforeWaiting, TRUE, 0, UpdateBeforeWaiting, NULL);
        CFRunLoopAddObserver(CFRunLoopGetCurrent(), observer, kCFRunLoopCommonModes);
        CFRelease(observer);
        return true;
    }();
    (void)observing;
    // The old window is sent an empty list to take the toolbar off it, while window_ still gives
    // its number.
    if (window_ != nullptr && window != window_) {
        const int old = window_->windowNumber();
        AppKitTell(&AppKitBackendOps::WindowSetToolbar, old, nullptr, size_t(0),
                   int(NSToolbarDisplayModeDefault), int(NSToolbarSizeModeDefault));
    }
    window_ = window;
    // A real summary starts with the modes, as in "0/0", so it differs from an empty one and the
    // new window is told even when the contents are the same.
    told_.clear();
    tellWindowServer();
}

void NSToolbar::validateVisibleItems()
{
    for (NSToolbarItem *item : NSHeldObjects(items_)) {
        if (item->action() == nullptr || item->view() != nullptr) {
            continue;
        }
        id target = item->target() != nullptr ? item->target()
                                              : NSApp->targetForAction(item->action(), window_);
        bool enabled = target != nullptr && target->respondsToSelector(item->action());
        NSArgument answer;
        // validateUserInterfaceItem: is asked when the target does not answer
        // validateToolbarItem:. A target that answers neither leaves the item enabled.
        if (enabled &&
            (NSSendIfAnswered(target, "validateToolbarItem:", {NSArgument::Object(item)},
                              &answer) ||
             NSSendIfAnswered(target, "validateUserInterfaceItem:", {NSArgument::Object(item)},
                              &answer))) {
            enabled = answer.integer != 0;
        }
        // Set on a real change alone, so observers of "enabled" are not called at each validation.
        if (enabled != item->isEnabled()) {
            item->setEnabled(enabled);
        }
    }
}

namespace {

// An item whose view is a button shows as the button: its image where the item has none,
// its state, its click.
NSButton *ButtonOf(const NSToolbarItem *item)
{
    return dynamic_cast<NSButton *>(item->view());
}

NSImage *ImageOf(const NSToolbarItem *item)
{
    NSButton *button = ButtonOf(item);
    return item->image() != nullptr || button == nullptr ? item->image() : button->image();
}

bool EnabledOf(const NSToolbarItem *item)
{
    NSButton *button = ButtonOf(item);
    return button != nullptr ? button->isEnabled() : item->isEnabled();
}

const std::string &LabelOf(const NSToolbarItem *item)
{
    NSButton *button = ButtonOf(item);
    return item->label().empty() && button != nullptr ? button->title() : item->label();
}

int KindOf(const std::string &identifier)
{
    if (identifier == NSToolbarSpaceItemIdentifier) {
        return AppKitToolbarItemSpace;
    }
    if (identifier == NSToolbarFlexibleSpaceItemIdentifier) {
        return AppKitToolbarItemFlexibleSpace;
    }
    if (identifier == NSToolbarSeparatorItemIdentifier) {
        return AppKitToolbarItemSeparator;
    }
    return AppKitToolbarItemButton;
}

}  // namespace

// Works in two passes: a cheap summary to find out whether something changed, then the full list
// with pixels. Validation comes first because it can change the enabled states both passes read.
void NSToolbar::tellWindowServer()
{
    if (window_ == nullptr) {
        return;
    }
    validateVisibleItems();
    // In short: the modes, then each item's kind, texts, states and image.
    std::string told = std::to_string(displayMode_) + "/" + std::to_string(sizeMode_);
    // A hidden toolbar is summed up by its modes alone and sent as an empty list.
    if (visible_) {
        for (NSToolbarItem *item : NSHeldObjects(items_)) {
            char image[32];
            snprintf(image, sizeof image, "%p", static_cast<void *>(ImageOf(item)));
            // The separator keeps neighbouring texts apart, so label "ab" with tip "c" differs
            // from "a" with "bc". The image counts by its address, so no pixels are read here.
            told += "|" + std::to_string(KindOf(item->itemIdentifier())) + ":" + LabelOf(item) +
                    "\x1f" + item->toolTip() + "\x1f" + (EnabledOf(item) ? "e" : "") +
                    (item->itemIdentifier() == selectedItemIdentifier_ ? "s" : "") + image;
        }
    }
    if (told == told_) {
        return;
    }
    told_ = told;
    NSAutoreleasePool pool;
    std::vector<AppKitToolbarItem> shown;
    // One pixel buffer per item, kept until the call at the end because out.image points into it.
    std::vector<std::vector<uint32>> images(visible_ ? items_.size() : 0);
    for (size_t i = 0; i < images.size(); i++) {
        NSToolbarItem *item = items_[i].get();
        AppKitToolbarItem out{KindOf(item->itemIdentifier()),
                              LabelOf(item).c_str(),
                              item->toolTip().c_str(),
                              EnabledOf(item),
                              item->itemIdentifier() == selectedItemIdentifier_,
                              nullptr,
                              0,
                              0};
        if (NSBitmapImageRep *rep = NSBitmapImageRep::imageRepWithImage(ImageOf(item))) {
            const std::vector<unsigned char> &rgba = rep->bitmapData();
            std::vector<uint32> &argb = images[i];
            argb.resize(size_t(rep->pixelsWide()) * rep->pixelsHigh());
            // Stops at the shorter of the two sizes, so a short bitmap leaves the remaining pixels
            // 0. The bytes 10, 20, 30, FF (hex, in the order R, G, B, A) pack into FF102030.
            for (size_t p = 0; p < argb.size() && p * 4 + 3 < rgba.size(); p++) {
                argb[p] = uint32(rgba[p * 4 + 3]) << 24 | uint32(rgba[p * 4]) << 16 |
                          uint32(rgba[p * 4 + 1]) << 8 | rgba[p * 4 + 2];
            }
            out.image = argb.data();
            out.imageWidth = rep->pixelsWide();
            out.imageHeight = rep->pixelsHigh();
        }
        shown.push_back(out);
    }
    AppKitTell(&AppKitBackendOps::WindowSetToolbar, window_->windowNumber(),
               static_cast<const AppKitToolbarItem *>(shown.data()), shown.size(), displayMode_,
               sizeMode_);
}

void AppKit_UpdateToolbars(void)
{
    if (NSApp == nullptr) {
        return;
    }
    for (NSWindow *window : NSWindow::orderedWindows()) {
        if (NSToolbar *toolbar = window->toolbar()) {
            // Validation calls into targets, which may take the toolbar off its window; this
            // reference keeps it alive until the call is over.
            NSHolder<NSToolbar> held(toolbar);
            toolbar->tellWindowServer();
        }
    }
}

// The index counts in the order last sent. The items may have changed since, so it is checked
// against the present ones and dropped when past the end.
void AppKit_ToolbarItemChosen(int window, size_t index)
{
    NSWindow *w = NSApp != nullptr ? NSApp->windowWithWindowNumber(window) : nullptr;
    NSToolbar *toolbar = w != nullptr ? w->toolbar() : nullptr;
    if (toolbar == nullptr || !toolbar->isVisible() || index >= toolbar->items().size()) {
        return;
    }
    NSHolder<NSToolbarItem> item(toolbar->items()[index]);
    // A button view gets a click of its own and the item's action is not sent, so one press does
    // not act twice.
    if (NSButton *button = ButtonOf(item.get())) {
        NSHolder<NSButton> held(button);
        button->performClick();
    } else if (item->isEnabled() && item->action() != nullptr) {
        // Along the chain it was validated through: the toolbar's window's, key or not.
        id target = item->target() != nullptr ? item->target()
                                              : NSApp->targetForAction(item->action(), w);
        NSApp->sendAction(item->action(), target, item.get());
    }
    AppKit_UpdateToolbars();
}

// With several items of one identifier, such as spaces, the first in display order is answered.
NSToolbarItem *NSToolbar::itemWithIdentifier(const std::string &identifier) const
{
    for (NSToolbarItem *item : NSHeldObjects(items_)) {
        if (item->itemIdentifier() == identifier) {
            return item;
        }
    }
    return nullptr;
}

void NSToolbar::setDelegate(NSToolbarDelegate *delegate)
{
    delegate_ = delegate;
    // Items already present are kept, so a later delegate does not fill the toolbar a second time.
    if (delegate == nullptr || !items_.empty()) {
        return;
    }
    for (const std::string &identifier : delegate->toolbarDefaultItemIdentifiers(this)) {
        NSToolbarItem *item = nullptr;
        if (identifier == NSToolbarSpaceItemIdentifier ||
            identifier == NSToolbarFlexibleSpaceItemIdentifier ||
            identifier == NSToolbarSeparatorItemIdentifier ||
            identifier == NSToolbarCustomizeToolbarItemIdentifier) {
            // The toolbar takes its own reference on insertion, so the one from new goes to the
            // autorelease pool.
            item = (new NSToolbarItem)->initWithItemIdentifier(identifier);
            item->autorelease();
        } else {
            item = delegate->toolbarItemForItemIdentifier(this, identifier, true);
        }
        // Appending at the current size keeps the delegate's order even where a refused identifier
        // left no item.
        insertItem(item, items_.size());
    }
}
