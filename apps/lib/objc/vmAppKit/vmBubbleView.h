// A rounded bubble around an inner view: the inner view sits inside a margin of the corner
// radius on every side, and the bubble is sized to hold it.
#pragma once

#include "appKitView.h"

class VMBubbleView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The inner view becomes the only subview, at (radius, radius); the frame is the inner
    // view's size grown by the radius on each side, at the origin. A negative radius counts
    // as 0.
    VMBubbleView *initWithInnerView(NSView *innerView, CGFloat radius);
    NSView *innerView() const { return innerView_; }
    CGFloat radius() const { return radius_; }

private:
    NSView *innerView_ = nullptr;  // a subview, retained by the tree
    CGFloat radius_ = 0;
};
