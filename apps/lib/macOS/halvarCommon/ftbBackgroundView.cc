/*
 * Paints a dark bar from a one-point border, translucent white gradients and a thin lighter line
 * near one side. The edge decides the layout of these parts, and the highlight and placeholder
 * flags decide their strength. Changing the edge or the highlight marks the layout as pending and
 * asks for a redraw; viewWillDraw then runs performLayout before the drawing, while a resize runs
 * it at once. The base performLayout only clears the mark and is the place for subclasses to
 * arrange their views.
 */
#include "ftbBackgroundView.h"

#include <cmath>

#include "appKitCell.h"
#include "appKitControls.h"
#include "foundationNotificationCenter.h"
#include "vmDrawingAdditions.h"

namespace {

// A linear gradient in the rect at 0 (left to right), 90 (bottom to top), 180 or -90
// degrees, drawn as one-point bands.
void FillGradient(NSRect rect, CGFloat startAlpha, CGFloat endAlpha, int angle)
{
    const bool horizontal = angle == 0 || angle == 180;
    const CGFloat length = horizontal ? rect.size.width : rect.size.height;
    for (CGFloat at = 0; at < length; at += 1) {
        const CGFloat step = std::min<CGFloat>(1, length - at);
        // Dividing by length - 1 lets the last band reach the end alpha: for a length of 5, t runs
        // 0, 0.25, 0.5, 0.75, 1. The guard keeps a length of 1 from dividing by zero.
        CGFloat t = length > 1 ? at / (length - 1) : 0;
        // Bands are laid from the left or the bottom for each angle; the two reversed angles only
        // swap which end gets the start alpha.
        if (angle == 180 || angle == -90) {
            t = 1 - t;
        }
        NSColor *color =
            NSColorVMAppKitAdditions::whiteWithAlpha(startAlpha + (endAlpha - startAlpha) * t);
        NSRectFillWithColor(
            horizontal ? NSMakeRect(rect.origin.x + at, rect.origin.y, step, rect.size.height)
                       : NSMakeRect(rect.origin.x, rect.origin.y + at, rect.size.width, step),
            color);
    }
}

}  // namespace

const NSClassInfo &FTBBackgroundView::Class()
{
    static const NSClassInfo info("FTBBackgroundView", &NSView::Class());
    return info;
}

NS_REGISTER_CLASS(FTBBackgroundView);

FTBBackgroundView *FTBBackgroundView::initWithFrame(NSRect frame, bool isPlaceholder)
{
    NSView::initWithFrame(frame);
    isPlaceholder_ = isPlaceholder;
    needsLayout_ = true;
    return this;
}

FTBBackgroundView::~FTBBackgroundView()
{
    // Ends registrations that name this view as observer, including those of a subclass, so no
    // notification reaches it once it is gone.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

void FTBBackgroundView::setEdge(FTBFrameEdge edge)
{
    if (edge != edge_) {
        edge_ = edge;
        setNeedsLayout(true);
    }
}

void FTBBackgroundView::setIsHighlighted(bool highlighted)
{
    if (highlighted != isHighlighted_) {
        isHighlighted_ = highlighted;
        setNeedsLayout(true);
    }
}

void FTBBackgroundView::setNeedsLayout(bool flag)
{
    // Passing false clears the mark only; a redraw already asked for still happens.
    needsLayout_ = flag;
    if (flag) {
        setNeedsDisplay(true);
    }
}

void FTBBackgroundView::performLayout()
{
    // An override has to clear the mark too, or call this one, or viewWillDraw would lay out again
    // before each drawing.
    needsLayout_ = false;
}

void FTBBackgroundView::viewWillDraw()
{
    if (needsLayout_) {
        performLayout();
    }
    NSView::viewWillDraw();
}

void FTBBackgroundView::resizeSubviewsWithOldSize(NSSize oldSize)
{
    NSView::resizeSubviewsWithOldSize(oldSize);
    // Runs after the base class has resized the subviews, and whether or not a layout was pending.
    performLayout();
}

bool FTBBackgroundView::shouldDrawSecondaryHighlight() const
{
    // A placeholder takes the stronger look whatever its highlight flag says.
    return !isPlaceholder_ && !isHighlighted_;
}

NSColor *FTBBackgroundView::darkBorderColor() const
{
    return shouldDrawSecondaryHighlight() ? NSColor::colorWithCalibratedWhite(0.07, 1)
                                          : NSColor::colorWithCalibratedWhite(0, 1);
}

NSColor *FTBBackgroundView::semiDarkBorderColor() const
{
    return NSColor::colorWithCalibratedWhite(0.525, 1);
}

// One point thick and one point inside the border. A left bar has it near its right side, a right
// bar near its left; top and bottom share the side with the largest y. For top bounds of 200 by 22
// at the origin it is x 1, y 20, width 198, height 1.
NSRect FTBBackgroundView::titleBarEdgeRect() const
{
    const NSRect b = bounds();
    switch (edge_) {
        case FTBFrameEdgeLeft:
            return NSMakeRect(b.origin.x + b.size.width - 2, b.origin.y + 1, 1, b.size.height - 2);
        case FTBFrameEdgeRight:
            return NSMakeRect(b.origin.x + 1, b.origin.y + 1, 1, b.size.height - 2);
        default:
            return NSMakeRect(b.origin.x + 1, b.origin.y + b.size.height - 2, b.size.width - 2, 1);
    }
}

void FTBBackgroundView::drawRect(NSRect)
{
    const NSRect b = bounds();
    const NSRect r = NSInsetRect(b, 1, 1);
    const CGFloat x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    // Fills everything first: the outer ring stays visible as the border, and the dark colour
    // shows through the translucent gradients laid on the inner rect.
    NSRectFillWithColor(b, darkBorderColor());
    const bool secondary = shouldDrawSecondaryHighlight();
    const CGFloat glossStart = secondary ? 0.15 : 0.35;
    const CGFloat glossEnd = secondary ? 0.1 : 0.13;
    if (isVertical()) {
        const CGFloat half = std::round(w / 2);
        if (edge_ == FTBFrameEdgeLeft) {
            // The gloss is brightest on the side where the edge line runs, hence the reversed
            // angle for a left bar.
            FillGradient(NSMakeRect(x + w - half, y, half, h), glossStart, glossEnd, 180);
        } else {
            FillGradient(NSMakeRect(x, y, half, h), glossStart, glossEnd, 0);
        }
        // A faint glow at both ends of the bar, fading from 0.06 to nothing towards the middle.
        FillGradient(NSMakeRect(x, y, w, half), 0.06, 0, 90);
        FillGradient(NSMakeRect(x, y + h - half, w, half), 0.06, 0, -90);
    } else {
        const CGFloat half = std::round(h / 2);
        FillGradient(NSMakeRect(x, y + h - half, w, half), glossStart, glossEnd, -90);
        FillGradient(NSMakeRect(x, y, half, h), 0.06, 0, 0);
        FillGradient(NSMakeRect(x + w - half, y, half, h), 0.06, 0, 180);
    }
    // Drawn last, since the gradients cover the same points and would lighten the line.
    NSRectFillWithColor(titleBarEdgeRect(), semiDarkBorderColor());
}
