#include "appKitTabView.h"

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

NSTabViewItem::~NSTabViewItem()
{
    NSRelease(view_);
}

void NSTabViewItem::setView(NSView *view)
{
    NSRetain(view);
    NSRelease(view_);
    view_ = view;
}
