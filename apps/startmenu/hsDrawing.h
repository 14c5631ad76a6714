// Drawing shared by the start menu's views: rounding, the user's colour variant, colours out
// of 255, one-line text truncated to a width, and filled triangles.
#pragma once

#include <string>

#include "appKitControls.h"
#include "appKitDrawing.h"

// v rounded to the nearest whole number, halves away from zero.
CGFloat HSNearest(CGFloat v);
// Whether the global default "AppleAquaColorVariant" is 6 (graphite).
bool HSGraphiteColorVariant();
// An opaque-or-not colour of components out of 255, autoreleased.
NSColor *HSColor255(int red, int green, int blue, CGFloat alpha);

enum HSTruncation { HSTruncateTail, HSTruncateMiddle };
// The text as it fits one line of the width in the font: whole, or shortened at the tail or
// in the middle with "…" in place of what is left out.
std::string HSTruncatedText(const std::string &text, NSFont *font, CGFloat width,
                            HSTruncation truncation);
// The width of the text on one line in the font.
CGFloat HSTextWidth(const std::string &text, NSFont *font);
// Draws the text, truncated to the rect's width, in the colour at the rect's origin.
void HSDrawText(const std::string &text, NSFont *font, NSColor *color, NSRect rect,
                HSTruncation truncation);
// Fills or strokes the path in the colour, source-over.
void HSFillPath(const NSBezierPath *path, const NSColor *color);
void HSStrokePath(const NSBezierPath *path, const NSColor *color);
// Fills the closed triangle of arrowInRect (direction 0 to 3) in the colour, source-over.
void HSFillTriangle(NSRect rect, int direction, NSColor *color);
// Fills the rect in the colour, source-over.
void HSFillRect(NSRect rect, NSColor *color);

// While it lives, the current context draws with y growing downwards inside the bounds of a
// flipped view of that height; nothing without a context.
class HSFlippedDrawing {
public:
    explicit HSFlippedDrawing(NSRect bounds);
    ~HSFlippedDrawing();
    HSFlippedDrawing(const HSFlippedDrawing &) = delete;
    HSFlippedDrawing &operator=(const HSFlippedDrawing &) = delete;

private:
    cairo_t *cairo_ = nullptr;
};
