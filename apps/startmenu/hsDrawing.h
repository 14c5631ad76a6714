// Drawing shared by the start menu's views: rounding, the user's colour variant, colours out
// of 255, one-line text shortened to a width, and filled triangles.
#pragma once

#include <string>

#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitDrawing.h"

// v rounded to the nearest whole number, halves away from zero.
CGFloat HSNearest(CGFloat v);
// Whether the global default "AppleAquaColorVariant" is 6 (graphite).
bool HSGraphiteColorVariant();
// An opaque-or-not colour of components out of 255, autoreleased.
NSColor *HSColor255(int red, int green, int blue, CGFloat alpha);

// The width of the text on one line in the font, as the window server draws it.
CGFloat HSTextWidth(const std::string &text, NSFont *font);
// Draws the text on one line in the colour at the rect's origin, shortened to the rect's width
// by the truncating line-break mode (NSTruncatedLine tells what the metric keeps of it).
void HSDrawText(const std::string &text, NSFont *font, NSColor *color, NSRect rect,
                int lineBreakMode);
// Fills or strokes the path in the colour, source-over.
void HSFillPath(const NSBezierPath *path, const NSColor *color);
void HSStrokePath(const NSBezierPath *path, const NSColor *color);
// Fills the closed triangle of arrowInRect (direction 0 to 3) in the colour, source-over.
void HSFillTriangle(NSRect rect, int direction, NSColor *color);
// Fills the rect in the colour, source-over.
void HSFillRect(NSRect rect, NSColor *color);

// While it lives, the current context draws with y growing downwards inside the bounds of a
// flipped view of that height, turning it over where it does not already (a window's draw
// pass focuses it on the view); nothing without a context.
class HSFlippedDrawing {
public:
    explicit HSFlippedDrawing(NSRect bounds);
    ~HSFlippedDrawing();
    HSFlippedDrawing(const HSFlippedDrawing &) = delete;
    HSFlippedDrawing &operator=(const HSFlippedDrawing &) = delete;

private:
    cairo_t *cairo_ = nullptr;
};
