#include "appKitTabView.h"

#include <algorithm>

#include "appKitWindow.h"

const NSClassInfo &NSTabViewItem::Class()
{
    static const NSClassInfo info("NSTabViewItem", &NSObject::Class());
    return info;
}

NSTabViewItem *NSTabViewItem::initWithIdentifier(const std::string &identifier)
{
    identifier_ = identifier;
    return this;
}

NSTabViewItem::~NSTabViewItem() {}

void NSTabViewItem::setView(NSView *view)
{
    view_.reset(view);
}

const NSClassInfo &NSTabView::Class()
{
    static const NSClassInfo info("NSTabView", &NSView::Class());
    return info;
}

NSTabView::~NSTabView() {}

void NSTabView::addTabViewItem(NSTabViewItem *item)
{
    if (item == nullptr) {
        return;
    }
    items_.emplace_back(item);
    if (selected_ == nullptr) {
        show(item);
    }
}

long NSTabView::indexOfTabViewItemWithIdentifier(const std::string &identifier) const
{
    for (size_t i = 0; i < items_.size(); i++) {
        if (items_[i]->identifier() == identifier) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

void NSTabView::selectTabViewItem(NSTabViewItem *item)
{
    if (item == nullptr || item == selected_ ||
        std::find(items_.begin(), items_.end(), item) == items_.end()) {
        return;
    }
    show(item);
    NSSendIfAnswered(delegate_, "tabView:didSelectTabViewItem:",
                     {NSArgument::Object(this), NSArgument::Object(item)});
}

void NSTabView::selectTabViewItemWithIdentifier(const std::string &identifier)
{
    const long index = indexOfTabViewItemWithIdentifier(identifier);
    if (index >= 0) {
        selectTabViewItem(items_[index].get());
    }
}

void NSTabView::show(NSTabViewItem *item)
{
    if (selected_ != nullptr && selected_->view() != nullptr) {
        selected_->view()->removeFromSuperview();
    }
    selected_ = item;
    if (NSView *view = item->view()) {
        view->setFrame(bounds());
        addSubview(view);
    }
}
