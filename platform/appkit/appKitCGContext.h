// Core Graphics drawing into a context over pixels (the Dock tile's, carbonDockTile.h), drawn
// with cairo: a stack of saved states (line width, joins, caps, fill and stroke colours), one
// current path, fills and strokes. Coordinates have the origin at the bottom left, y up;
// arc angles are radians counter-clockwise from the x axis. One thread at a time per context.
#pragma once

#include "appKitGeometry.h"
#include "carbonDockTile.h"

typedef struct _cairo cairo_t;

// A colour in the generic RGB space, reference counted (any thread).
typedef struct CGColor *CGColorRef;
CGColorRef CGColorCreateGenericRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
CGColorRef CGColorRetain(CGColorRef color);
// NULL is ignored.
void CGColorRelease(CGColorRef color);
// 4 components: red, green, blue, alpha.
const CGFloat *CGColorGetComponents(CGColorRef color);

enum CGLineJoin : int { kCGLineJoinMiter, kCGLineJoinRound, kCGLineJoinBevel };
enum CGLineCap : int { kCGLineCapButt, kCGLineCapRound, kCGLineCapSquare };
enum CGPathDrawingMode : int { kCGPathFill, kCGPathEOFill, kCGPathStroke, kCGPathFillStroke };

void CGContextSaveGState(CGContextRef c);
void CGContextRestoreGState(CGContextRef c);
// Makes the rectangle transparent.
void CGContextClearRect(CGContextRef c, NSRect rect);
void CGContextSetLineWidth(CGContextRef c, CGFloat width);
void CGContextSetLineJoin(CGContextRef c, CGLineJoin join);
void CGContextSetLineCap(CGContextRef c, CGLineCap cap);
// NULL leaves the colour as it was.
void CGContextSetStrokeColorWithColor(CGContextRef c, CGColorRef color);
void CGContextSetFillColorWithColor(CGContextRef c, CGColorRef color);
void CGContextBeginPath(CGContextRef c);
void CGContextMoveToPoint(CGContextRef c, CGFloat x, CGFloat y);
void CGContextAddLineToPoint(CGContextRef c, CGFloat x, CGFloat y);
// A line from the current point to the arc's start, then the arc; clockwise non-zero draws it
// clockwise.
void CGContextAddArc(CGContextRef c, CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle,
                     CGFloat endAngle, int clockwise);
void CGContextClosePath(CGContextRef c);
// Fills and/or strokes the current path, which is then empty.
void CGContextDrawPath(CGContextRef c, CGPathDrawingMode mode);
// Writes what was drawn into the context's pixels.
void CGContextFlush(CGContextRef c);

// The cairo context drawing into the port (user space as above); made on first use and
// ended with the port.
cairo_t *AppKitCairoOfPort(CGContextRef c);
