#include "vmBubbleView.h"

#include <algorithm>

const NSClassInfo &VMBubbleView::Class()
{
    static const NSClassInfo info("VMBubbleView", &NSView::Class());
    return info;
}

VMBubbleView *VMBubbleView::initWithInnerView(NSView *innerView, CGFloat radius)
{
    radius_ = std::max<CGFloat>(radius, 0);
    NSSize inner = innerView != nullptr ? innerView->frame().size : NSSize{0, 0};
    initWithFrame(NSRect{{0, 0}, {inner.width + 2 * radius_, inner.height + 2 * radius_}});
    innerView_ = innerView;
    if (innerView != nullptr) {
        innerView->setFrameOrigin(NSPoint{radius_, radius_});
        addSubview(innerView);
    }
    return this;
}
