// Integer rectangles (right and bottom exclusive) and points. Every step that could leave
// the 32-bit range saturates; most operations say through their result whether it did.
#pragma once

#include "vm_basic_types.h"

struct Rect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};

struct Point {
    int32 x;
    int32 y;
};

Bool Rect_SetXYWH(Rect *out, int32 x, int32 y, int32 width, int32 height);
Bool Rect_Intersect(Rect *out, const Rect *a, const Rect *b);
void Rect_Union(Rect *r, const Rect *other);
Bool Rect_IsEqual(const Rect *a, const Rect *b);
Bool Rect_IsSameSize(const Rect *a, const Rect *b);
Bool Rect_ContainsRect(const Rect *outer, const Rect *inner);
Bool Rect_ContainsPoint(const Rect *r, const Point *p);
Bool Rect_Offset(Rect *out, const Rect *r, const Point *delta);
Bool Rect_OffsetNegated(Rect *out, const Rect *r, const Point *delta);
Bool Rect_Relocate(Rect *out, const Rect *r, const Rect *from, const Rect *to);
// from and to may each be a Point or a Rect (only the first two fields are read).
Bool Point_Relocate(Point *out, const Point *p, const void *from, const void *to);
void Point_MapBetweenRects(const Rect *src, const Rect *dst, const Point *p, Point *out);
Bool Rect_MapClipped(Rect *clippedOut, const Rect *src, const Rect *clip, Rect *dstOut,
                     const Rect *dst);
int32 Rect_PointDistance(const Rect *r, const Point *p);

// Helpers shared with the other raster and image code.
static inline Bool Rect_IsEmpty(const Rect *r)
{
    return r->left >= r->right || r->top >= r->bottom;
}
// right - left, INT_MAX when that overflows, 0 when empty along x.
int32 Rect_SaturatedWidth(const Rect *r);
int32 Rect_SaturatedHeight(const Rect *r);
// Clamps a wide value to the signed 32-bit range; *clamped is set when it had to.
int32 Rect_Saturate(int64 v, Bool *clamped);
