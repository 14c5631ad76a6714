/*
 * These helpers build colours, paths and transforms, or draw and set state in the current graphics
 * context, and they keep no state of their own. The simpler variants lead into the general ones:
 * transformConservingAspectFromBounds grows the bounds and then calls transformFromBounds, and
 * strokeInside calls strokeInsideWithinRect with an empty rect. VMBeginImageDrawing and
 * VMEndImageDrawing must be called as a pair, with the first one's result handed to the second.
 */
#include "vmDrawingAdditions.h"

#include <algorithm>
#include <cmath>

#include "appKitApplication.h"
#include "appKitDrawing.h"
#include "appKitWindow.h"
#include "vmImageAdditions.h"
#include "vmLayout.h"

NSColor *NSColorVMAppKitAdditions::blackWithAlpha(CGFloat alpha)
{
    return NSColor::colorWithCalibratedWhite(0, alpha);
}

NSColor *NSColorVMAppKitAdditions::whiteWithAlpha(CGFloat alpha)
{
    return NSColor::colorWithCalibratedWhite(1, alpha);
}

bool NSColorVMAppKitAdditions::shouldDrawSecondaryHighlightForView(const NSView *view)
{
    // A view without a window counts as being in the background, so it gets the lighter greys.
    return view->window() == nullptr || !view->window()->isMainWindow();
}

NSColor *NSColorVMAppKitAdditions::darkBorderForView(const NSView *view)
{
    return NSColor::colorWithCalibratedWhite(
        shouldDrawSecondaryHighlightForView(view) ? 0.529 : 0.25, 1);
}

NSColor *NSColorVMAppKitAdditions::semiDarkBorderForView(const NSView *view)
{
    return NSColor::colorWithCalibratedWhite(
        shouldDrawSecondaryHighlightForView(view) ? 0.933 : 0.85, 1);
}

std::optional<NSAffineTransform> NSAffineTransformVMAppKitAdditions::transformFromBounds(
    NSRect bounds, NSRect frame)
{
    // Checked first because the scale below divides by the bounds' width and height.
    if (!VMRectIsValid(bounds) || !VMRectIsValid(frame)) {
        return std::nullopt;
    }
    // Each call applies before the earlier ones, so a point is moved to the origin, scaled, then
    // moved to the frame. With bounds x 10, width 100 and frame x 0, width 200, x = 60 becomes 50,
    // then 100.
    NSAffineTransform t;
    t.translateXBy(frame.origin.x, frame.origin.y);
    t.scaleXBy(frame.size.width / bounds.size.width, frame.size.height / bounds.size.height);
    t.translateXBy(-bounds.origin.x, -bounds.origin.y);
    return t;
}

std::optional<NSAffineTransform>
NSAffineTransformVMAppKitAdditions::transformConservingAspectFromBounds(NSRect bounds, NSRect frame)
{
    // Equal ratios make both scale factors equal. For a 200 by 100 frame, 100 by 100 bounds grow
    // to 200 by 100 and scale by 1 both ways.
    return transformFromBounds(
        VMRectFillingAspectRatio(bounds, VMDivideOrZero(frame.size.width, frame.size.height)),
        frame);
}

NSBezierPath *NSBezierPathVMAppKitAdditions::bezierPathWithRoundRect(NSRect rect, CGFloat radius)
{
    // The corners of this inner rect are the centres of the four arcs: 100 by 40 with radius 10
    // leaves 80 by 20. The radius must not exceed half the shorter side, or a size here turns
    // negative.
    const NSRect r = NSMakeRect(rect.origin.x + radius, rect.origin.y + radius,
                                rect.size.width - 2 * radius, rect.size.height - 2 * radius);
    const CGFloat maxX = r.origin.x + r.size.width, maxY = r.origin.y + r.size.height;
    NSBezierPath *path = NSBezierPath::bezierPath();
    path->appendBezierPathWithArcWithCenter(r.origin, radius, 180, 270, false);
    // Relative to where the last arc ended, so the edge stops exactly where the next arc begins.
    path->relativeLineToPoint(NSMakePoint(r.size.width, 0));
    path->appendBezierPathWithArcWithCenter(NSMakePoint(maxX, r.origin.y), radius, 270, 360, false);
    path->relativeLineToPoint(NSMakePoint(0, r.size.height));
    path->appendBezierPathWithArcWithCenter(NSMakePoint(maxX, maxY), radius, 0, 90, false);
    path->relativeLineToPoint(NSMakePoint(-r.size.width, 0));
    path->appendBezierPathWithArcWithCenter(NSMakePoint(r.origin.x, maxY), radius, 90, 180, false);
    path->closePath();
    return path;
}

NSBezierPath *NSBezierPathVMAppKitAdditions::arrowInRect(NSRect rect, int direction)
{
    const CGFloat x = rect.origin.x, y = rect.origin.y;
    const CGFloat right = x + rect.size.width, top = y + rect.size.height;
    const CGFloat midX = std::round(x + rect.size.width / 2);
    const CGFloat midY = std::round(y + rect.size.height / 2);
    // Indexed by direction. Up means growing y, so in a flipped view the first two appear swapped.
    const NSPoint corners[4][3] = {
        {{x, y}, {midX, top}, {right, y}},      // apex up
        {{x, top}, {midX, y}, {right, top}},    // apex down
        {{x, midY}, {right, y}, {right, top}},  // apex left
        {{x, y}, {x, top}, {right, midY}},      // apex right
    };
    NSBezierPath *path = NSBezierPath::bezierPath();
    // Must come before the table is indexed.
    if (direction < 0 || direction > 3) {
        return path;
    }
    path->moveToPoint(corners[direction][0]);
    path->lineToPoint(corners[direction][1]);
    path->lineToPoint(corners[direction][2]);
    path->closePath();
    return path;
}

NSBezierPath *NSBezierPathVMAppKitAdditions::xSymbolInRect(NSRect rect, CGFloat scale)
{
    // Half the length of a diagonal; the side is the whole diagonal divided by the square root of
    // 2. A 20 by 30 rect at scale 0.5 gives s = 5, a side of about 7.07 and a line width of 1.75.
    const CGFloat s = std::min(rect.size.width, rect.size.height) * scale / 2;
    const CGFloat side = 2 * s * 0.70710677;
    const NSRect square = VMCenterSizeInRect(rect, side, side);
    const CGFloat x = square.origin.x, y = square.origin.y;
    NSBezierPath *path = NSBezierPath::bezierPath();
    path->moveToPoint(NSMakePoint(x, y + side));
    path->lineToPoint(NSMakePoint(x + side, y));
    path->moveToPoint(NSMakePoint(x + side, y + side));
    path->lineToPoint(NSMakePoint(x, y));
    path->setLineWidth(s * 0.35);
    return path;
}

void NSBezierPathVMAppKitAdditions::strokeInside(NSBezierPath *path)
{
    strokeInsideWithinRect(path, NSRect());
}

void NSBezierPathVMAppKitAdditions::strokeInsideWithinRect(NSBezierPath *path, NSRect rect)
{
    NSGraphicsContext::saveGraphicsState();
    const CGFloat width = path->lineWidth();
    // A stroke is centred on its path, so half of it falls outside. Doubling the width and
    // clipping to the path leaves the full width inside: width 2 is stroked at 4, and the outer 2
    // are cut off.
    path->setLineWidth(width * 2);
    path->addClip();
    if (rect.size.width > 0 && rect.size.height > 0) {
        NSBezierPath *box = NSBezierPath::bezierPath();
        box->moveToPoint(rect.origin);
        box->relativeLineToPoint(NSMakePoint(rect.size.width, 0));
        box->relativeLineToPoint(NSMakePoint(0, rect.size.height));
        box->relativeLineToPoint(NSMakePoint(-rect.size.width, 0));
        box->closePath();
        // Clips intersect, so this narrows the path's clip and does not replace it.
        box->addClip();
    }
    path->stroke();
    // The line width belongs to the caller's path, not to the graphics state, so restoring the
    // state would not bring it back.
    path->setLineWidth(width);
    NSGraphicsContext::restoreGraphicsState();
}

void NSBezierPathVMAppKitAdditions::linearGradientFill(NSRect rect, const NSColor *startColor,
                                                       const NSColor *endColor)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    if (context == nullptr) {
        return;
    }
    context->drawVerticalShading(rect.origin.y, rect.origin.y + rect.size.height, startColor,
                                 endColor);
}

int VMBeginImageDrawing(const NSView *view)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    const int found = context != nullptr ? context->imageInterpolation() : 0;
    // Saved even without a context, so that the restore in VMEndImageDrawing always has its
    // partner.
    NSGraphicsContext::saveGraphicsState();
    if (context != nullptr) {
        const bool resizing = view->inLiveResize();
        context->setImageInterpolation(resizing ? NSImageInterpolationNone
                                                : NSImageInterpolationHigh);
        context->setShouldAntialias(!resizing);
    }
    return found;
}

void VMEndImageDrawing(const NSView *, int interpolation)
{
    // The restore comes first, so that the interpolation is set on the outer state and not on the
    // one being dropped.
    NSGraphicsContext::restoreGraphicsState();
    if (NSGraphicsContext *context = NSGraphicsContext::currentContext()) {
        context->setImageInterpolation(interpolation);
    }
}

void VMRemoveAllSubviews(NSView *view)
{
    // The list is read afresh on each pass because removal changes it, which would upset an
    // iterator.
    while (!view->subviews().empty()) {
        view->subviews().back()->removeFromSuperview();
    }
}
