#include "vmColoredBackgroundView.h"

#include "appKitCell.h"
#include "appKitDrawing.h"
#include "appKitImage.h"
#include "appKitWindow.h"
#include "vmDrawingAdditions.h"

const NSClassInfo &VMColoredBackgroundView::Class()
{
    static const NSClassInfo info("VMColoredBackgroundView", &NSView::Class());
    return info;
}

VMColoredBackgroundView::VMColoredBackgroundView() : backgroundColor_(NSColor::whiteColor()) {}

VMColoredBackgroundView::~VMColoredBackgroundView() {}

void VMColoredBackgroundView::setBackgroundColor(NSColor *color)
{
    backgroundColor_.reset(color);
    setNeedsDisplay(true);
}

void VMColoredBackgroundView::setWatermark(NSImage *image)
{
    watermark_.reset(image);
    setNeedsDisplay(true);
}

void VMColoredBackgroundView::drawRect(NSRect)
{
    const NSRect b = bounds();
    if (backgroundColor_ != nullptr) {
        NSRectFillWithColor(b, backgroundColor_.get());
    }
    if (watermark_ != nullptr) {
        const NSSize size = watermark_->size();
        watermark_->drawInRect(NSMakeRect(watermarkImageOffset_, watermarkImageOffset_,
                                          size.width, size.height),
                               NSCompositingOperationSourceOver, watermarkImageAlpha_);
    }
    if (bordered_ && NSGraphicsContext::currentContext() != nullptr) {
        NSBezierPath *path = NSBezierPathVMAppKitAdditions::bezierPathWithRoundRect(b, 0);
        NSGraphicsContext::saveGraphicsState();
        NSGraphicsContext::currentContext()->setColor(NSColor::colorWithCalibratedWhite(0, 1));
        NSBezierPathVMAppKitAdditions::strokeInsideWithinRect(path, b);
        NSGraphicsContext::restoreGraphicsState();
    }
}

const NSClassInfo &VMStatusBar::Class()
{
    static const NSClassInfo info("VMStatusBar", &NSView::Class());
    return info;
}

void VMStatusBar::viewDidMoveToWindow()
{
    NSView::viewDidMoveToWindow();
    updateWindowStatusBarState();
}

void VMStatusBar::setHidden(bool hidden)
{
    NSView::setHidden(hidden);
    updateWindowStatusBarState();
}

void VMStatusBar::updateWindowStatusBarState()
{
    NSWindow *w = window();
    if (w == nullptr) {
        return;
    }
    if (!isHidden()) {
        w->setAutorecalculatesContentBorderThickness(false, NSMinYEdge);
        w->setContentBorderThickness(frame().size.height, NSMinYEdge);
    } else {
        w->setContentBorderThickness(0, NSMinYEdge);
    }
}
