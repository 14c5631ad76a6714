// A rounded bubble around an inner view: the inner view sits inside a margin of the corner
// radius on every side, and the bubble is sized to hold it. The bubble's path has a quarter
// circle of the radius around each corner of the inner view.
#pragma once

#include "appKitDrawing.h"
#include "appKitView.h"

class VMBubbleView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The inner view becomes the only subview, at (radius, radius); the frame is the inner
    // view's size grown by the radius on each side, at the origin. A negative or NaN radius
    // counts as 0. Filled in calibrated white 0.05, not stroked.
    VMBubbleView *initWithInnerView(NSView *innerView, CGFloat radius);
    NSView *innerView() const { return innerView_; }
    CGFloat radius() const { return radius_; }
    NSBezierPath *path() const { return path_.get(); }
    // Retained; nil draws no fill or no stroke. Each redraws.
    NSColor *fillColor() const { return fillColor_.get(); }
    void setFillColor(NSColor *color);
    NSColor *strokeColor() const { return strokeColor_.get(); }
    void setStrokeColor(NSColor *color);
    void setLineWidth(CGFloat width);
    void drawRect(NSRect dirtyRect) override;

protected:
    ~VMBubbleView() override;

private:
    NSView *innerView_ = nullptr;  // a subview, retained by the tree
    CGFloat radius_ = 0;
    NSHolder<NSBezierPath> path_;
    NSHolder<NSColor> fillColor_;
    NSHolder<NSColor> strokeColor_;
};
