// Drawing helpers of the views: colours, transforms that map one rect onto another, the
// bracket around drawing images in a view, and emptying a view.
#pragma once

#include <optional>

#include "appKitAffineTransform.h"
#include "appKitDrawing.h"
#include "appKitView.h"

struct NSColorVMAppKitAdditions {
    // Calibrated black and white with the alpha; autoreleased.
    static NSColor *blackWithAlpha(CGFloat alpha);
    static NSColor *whiteWithAlpha(CGFloat alpha);
    // Whether the view's window is not the main window (it draws its highlight dimmed).
    static bool shouldDrawSecondaryHighlightForView(const NSView *view);
    // Border greys: lighter for a window in the background.
    static NSColor *darkBorderForView(const NSView *view);
    static NSColor *semiDarkBorderForView(const NSView *view);
};

struct NSAffineTransformVMAppKitAdditions {
    // The transform mapping the bounds onto the frame; none when either is invalid.
    static std::optional<NSAffineTransform> transformFromBounds(NSRect bounds, NSRect frame);
    // The same for the bounds grown to the frame's aspect ratio: the whole bounds appear
    // undistorted, centred in the frame.
    static std::optional<NSAffineTransform> transformConservingAspectFromBounds(NSRect bounds,
                                                                                NSRect frame);
};

struct NSBezierPathVMAppKitAdditions {
    // A rect with corners rounded by the radius (autoreleased).
    static NSBezierPath *bezierPathWithRoundRect(NSRect rect, CGFloat radius);
    // A closed triangle filling the rect, its apex up (0), down (1), left (2) or right (3);
    // an empty path for any other direction.
    static NSBezierPath *arrowInRect(NSRect rect, int direction);
    // The two diagonals of a centred square, scale × the rect's smaller side across its
    // diagonal, with a line width of a third of their half-length.
    static NSBezierPath *xSymbolInRect(NSRect rect, CGFloat scale);
    // Strokes the path at its line width entirely inside itself (and inside the rect, when it
    // has an area).
    static void strokeInside(NSBezierPath *path);
    static void strokeInsideWithinRect(NSBezierPath *path, NSRect rect);
    // Fills the current clip with a vertical gradient from the start colour at the rect's
    // bottom to the end colour at its top; nothing beyond either.
    static void linearGradientFill(NSRect rect, const NSColor *startColor, const NSColor *endColor);
};

// Saves the graphics state and sets the interpolation for images: none with antialiasing off
// during a live resize, else high with antialiasing on. Answers the interpolation it found
// (0 without a current context), for VMEndImageDrawing.
int VMBeginImageDrawing(const NSView *view);
void VMEndImageDrawing(const NSView *view, int interpolation);
void VMRemoveAllSubviews(NSView *view);
