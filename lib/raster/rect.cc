/*
 * Does rectangle and point arithmetic by widening to 64 bits, computing there and bringing results
 * back through Rect_Saturate. Operations that report clamping start a flag at FALSE, pass it
 * through their Rect_Saturate calls and return its inverse. Many results are built in a local
 * before being stored, so the output may be one of the inputs. The mapping functions scale offsets
 * with integer division, and each chooses its rounding direction deliberately.
 */
#include "rect.h"

#include <limits.h>
#include <string.h>

// Sets *clamped when it has to clamp but never clears it, so one flag can gather the outcome of
// several calls. The caller must initialise it.
int32 Rect_Saturate(int64 v, Bool *clamped)
{
    if (v > INT_MAX) {
        *clamped = TRUE;
        return INT_MAX;
    }
    if (v < INT_MIN) {
        *clamped = TRUE;
        return INT_MIN;
    }
    return (int32)v;
}

static int32 SaturatedSpan(int32 lo, int32 hi)
{
    if (lo >= hi) {
        return 0;
    }
    // The 64-bit difference cannot overflow: from -2000000000 to 2000000000 it is 4000000000,
    // which is then cut to INT_MAX.
    int64 span = (int64)hi - lo;
    return span > INT_MAX ? INT_MAX : (int32)span;
}

int32 Rect_SaturatedWidth(const Rect *r)
{
    return SaturatedSpan(r->left, r->right);
}

int32 Rect_SaturatedHeight(const Rect *r)
{
    return SaturatedSpan(r->top, r->bottom);
}

Bool Rect_SetXYWH(Rect *out, int32 x, int32 y, int32 width, int32 height)
{
    Bool clamped = FALSE;
    // A negative size becomes an empty extent and counts as clamping, so the result is FALSE
    // although *out is still filled in.
    if (width < 0) {
        width = 0;
        clamped = TRUE;
    }
    if (height < 0) {
        height = 0;
        clamped = TRUE;
    }
    out->left = x;
    out->top = y;
    out->right = Rect_Saturate((int64)x + width, &clamped);
    out->bottom = Rect_Saturate((int64)y + height, &clamped);
    return !clamped;
}

Bool Rect_Intersect(Rect *out, const Rect *a, const Rect *b)
{
    // Rectangles that only touch, such as [0, 5) and [5, 9), give left 5 and right 5, which is
    // empty. *out then still receives these edges, and they can even be inverted.
    Rect r = {MAX(a->left, b->left), MAX(a->top, b->top), MIN(a->right, b->right),
              MIN(a->bottom, b->bottom)};
    if (out != NULL) {
        *out = r;
    }
    return !Rect_IsEmpty(&r);
}

void Rect_Union(Rect *r, const Rect *other)
{
    // Empty operands are left out, since their edges would otherwise stretch the bounding box. If
    // both are empty, *r becomes a copy of *other.
    if (Rect_IsEmpty(r)) {
        *r = *other;
    } else if (!Rect_IsEmpty(other)) {
        r->left = MIN(r->left, other->left);
        r->top = MIN(r->top, other->top);
        r->right = MAX(r->right, other->right);
        r->bottom = MAX(r->bottom, other->bottom);
    }
}

Bool Rect_IsEqual(const Rect *a, const Rect *b)
{
    // Empty rectangles all compare equal, wherever their edges lie: {0, 0, 0, 0} equals {5, 5, 3,
    // 9}.
    if (Rect_IsEmpty(a)) {
        return Rect_IsEmpty(b);
    }
    return a->left == b->left && a->top == b->top && a->right == b->right &&
           a->bottom == b->bottom;
}

Bool Rect_IsSameSize(const Rect *a, const Rect *b)
{
    if (Rect_IsEmpty(a) && Rect_IsEmpty(b)) {
        return TRUE;
    }
    // 32-bit differences, wrapping as the stored edges do.
    return (uint32)a->right - (uint32)a->left == (uint32)b->right - (uint32)b->left &&
           (uint32)a->bottom - (uint32)a->top == (uint32)b->bottom - (uint32)b->top;
}

Bool Rect_ContainsRect(const Rect *outer, const Rect *inner)
{
    // Only edges are compared, so an empty inner gets no special treatment: {50, 50, 50, 50} is
    // not inside {0, 0, 10, 10}.
    return outer->left <= inner->left && outer->top <= inner->top &&
           outer->right >= inner->right && outer->bottom >= inner->bottom;
}

Bool Rect_ContainsPoint(const Rect *r, const Point *p)
{
    return r->left <= p->x && p->x < r->right && r->top <= p->y && p->y < r->bottom;
}

static Bool OffsetBy(Rect *out, const Rect *r, int64 dx, int64 dy)
{
    Bool clamped = FALSE;
    // Each edge is clamped separately, so a move past the range shrinks the rectangle instead of
    // keeping its size.
    Rect moved = {Rect_Saturate(r->left + dx, &clamped), Rect_Saturate(r->top + dy, &clamped),
                  Rect_Saturate(r->right + dx, &clamped),
                  Rect_Saturate(r->bottom + dy, &clamped)};
    *out = moved;
    return !clamped;
}

Bool Rect_Offset(Rect *out, const Rect *r, const Point *delta)
{
    return OffsetBy(out, r, delta->x, delta->y);
}

Bool Rect_OffsetNegated(Rect *out, const Rect *r, const Point *delta)
{
    // 32-bit negation: INT_MIN stays INT_MIN.
    int32 nx = (int32)(0u - (uint32)delta->x);
    int32 ny = (int32)(0u - (uint32)delta->y);
    return OffsetBy(out, r, nx, ny);
}

Bool Rect_Relocate(Rect *out, const Rect *r, const Rect *from, const Rect *to)
{
    Bool clamped = FALSE;
    // Each edge keeps its distance from the matching edge of the frame. With r spanning 2 to 8,
    // from 0 to 10 and to 100 to 120, the result spans 102 to 118, with a margin of 2 on both
    // sides.
    Rect moved = {
        Rect_Saturate((int64)r->left + to->left - from->left, &clamped),
        Rect_Saturate((int64)r->top + to->top - from->top, &clamped),
        Rect_Saturate((int64)r->right + to->right - from->right, &clamped),
        Rect_Saturate((int64)r->bottom + to->bottom - from->bottom, &clamped),
    };
    *out = moved;
    return !clamped;
}

Bool Point_Relocate(Point *out, const Point *p, const void *from, const void *to)
{
    Point f;
    Point t;
    // This relies on left and top being the first fields of Rect, laid out like x and y of Point.
    memcpy(&f, from, sizeof f);
    memcpy(&t, to, sizeof t);
    Bool clamped = FALSE;
    Point moved = {Rect_Saturate((int64)p->x + t.x - f.x, &clamped),
                   Rect_Saturate((int64)p->y + t.y - f.y, &clamped)};
    *out = moved;
    return !clamped;
}

static int64 FloorDiv(int64 num, int64 den)
{
    // C++ division truncates towards zero, so negative values are shifted first: -1 / 4 becomes
    // (-1 - 3) / 4 = -1, while -4 / 4 stays -1. den must be positive.
    return num >= 0 ? num / den : (num - (den - 1)) / den;
}

static int32 MapAxis(int32 srcLo, int32 srcLen, int32 dstLo, int32 dstLen, int32 v)
{
    // When enlarging, both lengths drop by one so that the last pixel maps to the last pixel: from
    // 3 to 5, offset 2 gives 2 * 4 / 2 = 4. When reducing from 4 to 2, offset 3 gives 3 * 2 / 4 =
    // 1.
    int64 adj = srcLen < dstLen ? 1 : 0;
    int64 num = (int64)(int32)((uint32)v - (uint32)srcLo) * (dstLen - adj);
    int64 den = srcLen - adj;
    // A source of length 0 or 1 can make the divisor zero or negative.
    if (den <= 0) {
        den = 1;
    }
    Bool clamped = FALSE;
    return Rect_Saturate(dstLo + FloorDiv(num, den), &clamped);
}

void Point_MapBetweenRects(const Rect *src, const Rect *dst, const Point *p, Point *out)
{
    Point mapped = {
        MapAxis(src->left, Rect_SaturatedWidth(src), dst->left, Rect_SaturatedWidth(dst), p->x),
        MapAxis(src->top, Rect_SaturatedHeight(src), dst->top, Rect_SaturatedHeight(dst), p->y),
    };
    *out = mapped;
}

// Maps the clipped edges [clipLo, clipHi) of [srcLo, srcHi) into [dstLo, dstHi).
static void MapClippedAxis(int32 srcLo, int32 srcHi, int32 sw, int32 clipLo, int32 clipHi,
                           int32 dstLo, int32 dstHi, int32 dw, int32 *newLo, int32 *newHi)
{
    // Offsets are taken from both ends, dl at or above 0 and dr at or below 0, and truncation
    // pulls each towards its outer edge. Mapping [3, 7) of [0, 10) into [0, 5) gives 15 / 10 = 1
    // and -15 / 10 = -1, so [1, 4). sw is not zero, because the caller has found a non-empty
    // intersection.
    int64 dl = (int64)clipLo - srcLo;
    int64 dr = (int64)clipHi - srcHi;
    if (sw != dw) {
        dl = dl * dw / sw;
        dr = dr * dw / sw;
    }
    Bool clamped = FALSE;
    *newLo = Rect_Saturate(dstLo + dl, &clamped);
    *newHi = Rect_Saturate(dstHi + dr, &clamped);
}

Bool Rect_MapClipped(Rect *clippedOut, const Rect *src, const Rect *clip, Rect *dstOut,
                     const Rect *dst)
{
    static const Rect zero = {0, 0, 0, 0};
    Rect clipped;
    Rect mapped;
    // Failure at this or the later emptiness test sets both outputs to the zero rectangle, so a
    // caller never sees half a result. Either output may be NULL.
    Bool ok = Rect_Intersect(&clipped, src, clip) && !Rect_IsEmpty(dst);
    if (ok) {
        MapClippedAxis(src->left, src->right, Rect_SaturatedWidth(src), clipped.left,
                       clipped.right, dst->left, dst->right, Rect_SaturatedWidth(dst),
                       &mapped.left, &mapped.right);
        MapClippedAxis(src->top, src->bottom, Rect_SaturatedHeight(src), clipped.top,
                       clipped.bottom, dst->top, dst->bottom, Rect_SaturatedHeight(dst),
                       &mapped.top, &mapped.bottom);
        ok = !Rect_IsEmpty(&mapped);
    }
    if (clippedOut != NULL) {
        *clippedOut = ok ? clipped : zero;
    }
    if (dstOut != NULL) {
        *dstOut = ok ? mapped : zero;
    }
    return ok;
}

int32 Rect_PointDistance(const Rect *r, const Point *p)
{
    Bool clamped = FALSE;
    // The largest of the four signed distances wins: 0 on a border pixel, negative further inside.
    // For a rectangle from 0 to 10 on both axes, (12, 5) gives 12 - 9 = 3 and (5, 5) gives -4.
    int32 d = Rect_Saturate((int64)r->top - p->y, &clamped);
    d = MAX(d, Rect_Saturate((int64)r->left - p->x, &clamped));
    d = MAX(d, Rect_Saturate((int64)p->y - ((int64)r->bottom - 1), &clamped));
    d = MAX(d, Rect_Saturate((int64)p->x - ((int64)r->right - 1), &clamped));
    return d;
}
