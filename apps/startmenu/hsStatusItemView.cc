#include "hsStatusItemView.h"

#include <math.h>

#include "appKitDrawing.h"
#include "appKitImage.h"
#include "appKitStatusBar.h"

HSStatusItemView *HSStatusItemView::init()
{
    const CGFloat thickness = NSStatusBar::systemStatusBar()->thickness();
    initWithFrame(NSMakeRect(0, 0, thickness + 8, thickness));
    return this;
}

void HSStatusItemView::drawRect(NSRect)
{
    const NSRect bounds = this->bounds();
    if (isSelected_) {
        if (NSGraphicsContext *context = NSGraphicsContext::currentContext()) {
            context->saveState();
            context->setColor(NSColor::selectedMenuItemColor());
            NSBezierPath *fill = NSBezierPath::bezierPath();
            fill->moveToPoint(bounds.origin);
            fill->relativeLineToPoint({bounds.size.width, 0});
            fill->relativeLineToPoint({0, bounds.size.height});
            fill->relativeLineToPoint({-bounds.size.width, 0});
            fill->closePath();
            fill->fill();
            context->restoreState();
        }
    }
    NSImage *image = NSImage::imageNamed(isSelected_ ? "statusIconSelected.png" : "statusIcon.png");
    if (image == nullptr) {
        return;
    }
    const NSSize size = image->size();
    const NSRect at =
        NSMakeRect(round((bounds.size.width - size.width) / 2),
                   round((bounds.size.height - size.height) / 2), size.width, size.height);
    image->drawInRect(at, NSCompositingOperationSourceOver, 1.0);
}

void HSStatusItemView::sendAction()
{
    if (target_ != nullptr && action_ != nullptr) {
        target_->performSelector(action_, this);
    }
}

void HSStatusItemView::mouseDown(NSEvent *)
{
    sendAction();
}

void HSStatusItemView::rightMouseDown(NSEvent *)
{
    sendAction();
}

void HSStatusItemView::setIsSelected(bool selected)
{
    isSelected_ = selected;
    setNeedsDisplay(true);
}

const NSClassInfo &HSStatusItemView::Class()
{
    static const NSClassInfo info("HSStatusItemView", &NSView::Class());
    return info;
}
