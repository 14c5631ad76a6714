// Drawing helpers of the views: colours, transforms that map one rect onto another, the
// bracket around drawing images in a view, and emptying a view.
#pragma once

#include <optional>

#include "appKitAffineTransform.h"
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

// Saves the graphics state and sets the interpolation for images: none with antialiasing off
// during a live resize, else high with antialiasing on. Answers the interpolation it found
// (0 without a current context), for VMEndImageDrawing.
int VMBeginImageDrawing(const NSView *view);
void VMEndImageDrawing(const NSView *view, int interpolation);
void VMRemoveAllSubviews(NSView *view);
