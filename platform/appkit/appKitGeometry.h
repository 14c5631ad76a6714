// Points, sizes and rectangles in Cocoa coordinates (origin at the bottom left, y up).
#pragma once

#include <algorithm>
#include <cmath>

typedef double CGFloat;

struct NSPoint {
    CGFloat x = 0;
    CGFloat y = 0;
    bool operator==(const NSPoint &) const = default;
};

struct NSSize {
    CGFloat width = 0;
    CGFloat height = 0;
    bool operator==(const NSSize &) const = default;
};

struct NSRect {
    NSPoint origin;
    NSSize size;
    bool operator==(const NSRect &) const = default;
};

inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h)
{
    return NSRect{{x, y}, {w, h}};
}

inline NSPoint NSMakePoint(CGFloat x, CGFloat y)
{
    return NSPoint{x, y};
}

inline NSSize NSMakeSize(CGFloat w, CGFloat h)
{
    return NSSize{w, h};
}

inline bool NSPointInRect(NSPoint p, NSRect r)
{
    return p.x >= r.origin.x && p.y >= r.origin.y && p.x < r.origin.x + r.size.width &&
           p.y < r.origin.y + r.size.height;
}

inline bool NSIsEmptyRect(NSRect r)
{
    return !(r.size.width > 0) || !(r.size.height > 0);
}

inline bool NSEqualRects(NSRect a, NSRect b)
{
    return a == b;
}

// The smallest rectangle of whole numbers holding r; an empty r gives the zero rectangle.
inline NSRect NSIntegralRect(NSRect r)
{
    if (NSIsEmptyRect(r)) {
        return NSRect();
    }
    const CGFloat x = std::floor(r.origin.x);
    const CGFloat y = std::floor(r.origin.y);
    return NSMakeRect(x, y, std::ceil(r.origin.x + r.size.width) - x,
                      std::ceil(r.origin.y + r.size.height) - y);
}

// The zero rectangle when a and b do not overlap.
inline NSRect NSIntersectionRect(NSRect a, NSRect b)
{
    const CGFloat left = std::max(a.origin.x, b.origin.x);
    const CGFloat top = std::max(a.origin.y, b.origin.y);
    const CGFloat right = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const CGFloat bottom = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    if (!(right > left) || !(bottom > top)) {
        return NSRect();
    }
    return NSMakeRect(left, top, right - left, bottom - top);
}

// The smallest rectangle holding both; a rectangle without area adds nothing.
inline NSRect NSUnionRect(NSRect a, NSRect b)
{
    if (NSIsEmptyRect(a)) {
        return b;
    }
    if (NSIsEmptyRect(b)) {
        return a;
    }
    const CGFloat left = std::min(a.origin.x, b.origin.x);
    const CGFloat bottom = std::min(a.origin.y, b.origin.y);
    const CGFloat right = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const CGFloat top = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return NSMakeRect(left, bottom, right - left, top - bottom);
}

// Whether a and b overlap; a rectangle without area meets none.
inline bool NSIntersectsRect(NSRect a, NSRect b)
{
    return !NSIsEmptyRect(NSIntersectionRect(a, b));
}

inline CGFloat NSMaxX(NSRect r)
{
    return r.origin.x + r.size.width;
}

inline CGFloat NSMaxY(NSRect r)
{
    return r.origin.y + r.size.height;
}

// Smaller by dx on the left and right and dy at the bottom and top (larger for negatives).
inline NSRect NSInsetRect(NSRect r, CGFloat dx, CGFloat dy)
{
    return NSMakeRect(r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx,
                      r.size.height - 2 * dy);
}

inline NSRect NSOffsetRect(NSRect r, CGFloat dx, CGFloat dy)
{
    return NSMakeRect(r.origin.x + dx, r.origin.y + dy, r.size.width, r.size.height);
}
