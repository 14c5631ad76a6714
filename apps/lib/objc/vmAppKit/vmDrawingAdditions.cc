#include "vmDrawingAdditions.h"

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
    if (!VMRectIsValid(bounds) || !VMRectIsValid(frame)) {
        return std::nullopt;
    }
    NSAffineTransform t;
    t.translateXBy(frame.origin.x, frame.origin.y);
    t.scaleXBy(frame.size.width / bounds.size.width, frame.size.height / bounds.size.height);
    t.translateXBy(-bounds.origin.x, -bounds.origin.y);
    return t;
}

std::optional<NSAffineTransform>
NSAffineTransformVMAppKitAdditions::transformConservingAspectFromBounds(NSRect bounds, NSRect frame)
{
    return transformFromBounds(
        VMRectFillingAspectRatio(bounds, VMDivideOrZero(frame.size.width, frame.size.height)),
        frame);
}

int VMBeginImageDrawing(const NSView *view)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    const int found = context != nullptr ? context->imageInterpolation() : 0;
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
    NSGraphicsContext::restoreGraphicsState();
    if (NSGraphicsContext *context = NSGraphicsContext::currentContext()) {
        context->setImageInterpolation(interpolation);
    }
}

void VMRemoveAllSubviews(NSView *view)
{
    while (!view->subviews().empty()) {
        view->subviews().back()->removeFromSuperview();
    }
}
