#include "appKitToolbar.h"

#include "appKitImage.h"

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

NSToolbarItem::~NSToolbarItem()
{
    NSRelease(image_);
    NSRelease(view_);
}

bool NSToolbarItem::automaticallyNotifiesObserversForKey(const std::string &) const
{
    return false;  // the setters tell
}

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
    change("image", [&] {
        NSRetain(image);
        NSRelease(image_);
        image_ = image;
    });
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
    change("view", [&] {
        NSRetain(view);
        NSRelease(view_);
        view_ = view;
    });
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

NSToolbar::~NSToolbar()
{
    for (NSToolbarItem *item : items_) {
        item->release();
    }
}

void NSToolbar::insertItem(NSToolbarItem *item, size_t index)
{
    if (item == nullptr) {
        return;
    }
    item->retain();
    items_.insert(items_.begin() + (ptrdiff_t)std::min(index, items_.size()), item);
}

void NSToolbar::removeItemAtIndex(size_t index)
{
    if (index < items_.size()) {
        items_[index]->release();
        items_.erase(items_.begin() + (ptrdiff_t)index);
    }
}

NSToolbarItem *NSToolbar::itemWithIdentifier(const std::string &identifier) const
{
    for (NSToolbarItem *item : items_) {
        if (item->itemIdentifier() == identifier) {
            return item;
        }
    }
    return nullptr;
}

void NSToolbar::setDelegate(NSToolbarDelegate *delegate)
{
    delegate_ = delegate;
    if (delegate == nullptr || !items_.empty()) {
        return;
    }
    for (const std::string &identifier : delegate->toolbarDefaultItemIdentifiers(this)) {
        NSToolbarItem *item = nullptr;
        if (identifier == NSToolbarSpaceItemIdentifier ||
            identifier == NSToolbarFlexibleSpaceItemIdentifier ||
            identifier == NSToolbarSeparatorItemIdentifier ||
            identifier == NSToolbarCustomizeToolbarItemIdentifier) {
            item = (new NSToolbarItem)->initWithItemIdentifier(identifier);
            item->autorelease();
        } else {
            item = delegate->toolbarItemForItemIdentifier(this, identifier, true);
        }
        insertItem(item, items_.size());
    }
}
