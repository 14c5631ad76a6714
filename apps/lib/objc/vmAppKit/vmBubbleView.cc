#include "vmBubbleView.h"

#include <algorithm>
#include <cmath>

const NSClassInfo &VMBubbleView::Class()
{
    static const NSClassInfo info("VMBubbleView", &NSView::Class());
    return info;
}

VMBubbleView *VMBubbleView::initWithInnerView(NSView *innerView, CGFloat radius)
{
    radius_ = std::isfinite(radius) ? std::max<CGFloat>(radius, 0) : 0;
    NSSize inner = innerView != nullptr ? innerView->frame().size : NSSize{0, 0};
    initWithFrame(NSRect{{0, 0}, {inner.width + 2 * radius_, inner.height + 2 * radius_}});
    innerView_ = innerView;
    if (innerView != nullptr) {
        innerView->setFrameOrigin(NSPoint{radius_, radius_});
        addSubview(innerView);
    }
    fillColor_.reset(NSColor::colorWithCalibratedWhite(0.05, 1.0));
    const CGFloat r = radius_, x0 = r, y0 = r, x1 = r + inner.width, y1 = r + inner.height;
    path_.reset(NSBezierPath::bezierPath());
    path_->appendBezierPathWithArcWithCenter({x0, y0}, r, 180, 270, false);
    path_->appendBezierPathWithArcWithCenter({x1, y0}, r, 270, 360, false);
    path_->appendBezierPathWithArcWithCenter({x1, y1}, r, 0, 90, false);
    path_->appendBezierPathWithArcWithCenter({x0, y1}, r, 90, 180, false);
    path_->closePath();
    return this;
}

VMBubbleView::~VMBubbleView() {}

void VMBubbleView::setFillColor(NSColor *color)
{
    fillColor_.reset(color);
    setNeedsDisplay(true);
}

void VMBubbleView::setStrokeColor(NSColor *color)
{
    strokeColor_.reset(color);
    setNeedsDisplay(true);
}

void VMBubbleView::setLineWidth(CGFloat width)
{
    if (path_ != nullptr) {
        path_->setLineWidth(width);
    }
    setNeedsDisplay(true);
}

void VMBubbleView::drawRect(NSRect)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (context == nullptr || path_ == nullptr) {
        return;
    }
    for (auto [color, fill] :
         {std::pair{fillColor_.get(), true}, std::pair{strokeColor_.get(), false}}) {
        if (color != nullptr) {
            NSGraphicsContext::saveGraphicsState();
            context->setColor(color);
            fill ? path_->fill() : path_->stroke();
            NSGraphicsContext::restoreGraphicsState();
        }
    }
}
