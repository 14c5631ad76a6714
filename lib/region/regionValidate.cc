// Building regions from unordered boxes: append, validation, rectangle lists, selection,
// and clipping of spans.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "region.h"
#include "regionInt.h"

namespace {

// The order is strict: boxes with equal y1 and x1 come before neither, so the scans in SortBoxes
// stop at elements equal to the pivot.
bool Before(const _Box &a, const _Box &b)
{
    return a.y1 < b.y1 || (a.y1 == b.y1 && a.x1 < b.x1);
}

void Swap(_Box *a, _Box *b)
{
    _Box t = *a;
    *a = *b;
    *b = t;
}

// Quicksort by (y1, x1): the middle element is the pivot; two elements are ordered directly.
void SortBoxes(_Box *b, int n)
{
    while (n > 1) {
        if (n == 2) {
            if (Before(b[1], b[0])) {
                Swap(&b[0], &b[1]);
            }
            return;
        }
        // The pivot is parked at b[0], which also ends the downward scan: it is not before itself,
        // so j cannot pass index 0. The upward scan has no such stop and tests i against n.
        Swap(&b[0], &b[n >> 1]);
        const _Box pivot = b[0];
        int i = 0;
        int j = n;
        do {
            do {
                i++;
            } while (i != n && Before(b[i], pivot));
            do {
                j--;
            } while (Before(pivot, b[j]));
            if (i < j) {
                Swap(&b[i], &b[j]);
            }
        } while (i < j);
        // b[j] is the last element not after the pivot, so this swap puts the pivot in its final
        // place. The right part is sorted by recursion, the left by looping with n = j.
        Swap(&b[0], &b[j]);
        if (n - j - 1 > 1) {
            SortBoxes(&b[j + 1], n - j - 1);
        }
        n = j;
    }
}

// One banded sub-region of a validation, with the starts of its last two bands.
struct SubRegion {
    _Region reg;
    // Box indices into reg, not pointers, so they stay good when the array grows. curBand is the
    // first box of the band still being filled.
    int prevBand;
    int curBand;
};

void FreeSubRegions(SubRegion *ri, int count)
{
    for (int i = 0; i < count; i++) {
        Region_Uninit(&ri[i].reg);
    }
    free(ri);
}

// Places box into a sub-region that can take it; false when none can.
bool PlaceBox(SubRegion *ri, int count, const _Box &box, Bool *overlap, bool *failed)
{
    // First fit: input sorted by y1, then x1, means that only the last box of each sub-region has
    // to be compared. With no sub-regions yet the loop is skipped and the caller opens the first.
    for (int k = 0; k < count; k++) {
        _Region *reg = &ri[k].reg;
        _Box *last = RegionInt_LastBox(reg);
        if (box.y1 == last->y1 && box.y2 == last->y2) {
            // Touching boxes are joined too, but only a real overlap is reported. With a last box
            // of x 0..10, a box 10..20 widens it to 0..20 silently, while 5..20 gives the same box
            // and sets overlap.
            if (box.x1 <= last->x2) {
                if (box.x1 < last->x2) {
                    *overlap = TRUE;
                }
                last->x2 = MAX(last->x2, box.x2);
                return true;
            }
            *failed = !RegionInt_AddBox(reg, box);
            return true;
        }
        if (box.y1 >= last->y2) {
            // The box opens a new band, so the finished one is first merged with its predecessor
            // if possible. The box count must be read after that, since merging can lower it and
            // curBand has to index the box added next.
            ri[k].prevBand = RegionInt_Coalesce(reg, ri[k].prevBand, ri[k].curBand);
            ri[k].curBand = Region_NumRects(reg);
            *failed = !RegionInt_AddBox(reg, box);
            return true;
        }
    }
    // The box starts inside the last band of every sub-region without matching it, such as y 5..15
    // against 0..10, so it needs a new sub-region.
    return false;
}

// Distributes sorted boxes into banded sub-regions; NULL when memory ran out.
SubRegion *Distribute(const _Box *boxes, int n, int *countOut, Bool *overlap)
{
    int capacity = 4;
    int count = 0;
    SubRegion *ri = static_cast<SubRegion *>(RegionInt_Alloc(capacity * sizeof(SubRegion)));
    if (ri == NULL) {
        return NULL;
    }
    for (int i = 0; i < n; i++) {
        bool failed = false;
        if (PlaceBox(ri, count, boxes[i], overlap, &failed)) {
            if (failed) {
                FreeSubRegions(ri, count);
                return NULL;
            }
            continue;
        }
        if (count == capacity) {
            SubRegion *more = static_cast<SubRegion *>(
                RegionInt_Realloc(ri, 2 * (size_t)capacity * sizeof(SubRegion)));
            // The old array is still owned when growing fails, which is why the result is held in
            // a separate pointer until it has been checked.
            if (more == NULL) {
                FreeSubRegions(ri, count);
                return NULL;
            }
            ri = more;
            capacity *= 2;
        }
        SubRegion *s = &ri[count];
        int remaining = n - i;
        // An even share of the remaining boxes as a starting size: with 10 boxes left and no
        // sub-region the room is 11, with 9 left and one sub-region it is 11 / 2 = 5.
        int room = (count + remaining + 1) / (count + 1);
        Region_Init(&s->reg, NULL, 0);
        s->prevBand = s->curBand = 0;
        // Counted before its memory is requested, so that FreeSubRegions also covers this entry if
        // the next step fails.
        count++;
        if (!RegionInt_Reserve(&s->reg, MAX(room, 1)) || !RegionInt_AddBox(&s->reg, boxes[i])) {
            FreeSubRegions(ri, count);
            return NULL;
        }
    }
    *countOut = count;
    return ri;
}

// PlaceBox merges a band only when the next one opens, so the last band is still pending here. The
// extents are taken after that merge, and Region_Union needs them.
void FinishSubRegion(SubRegion *s)
{
    RegionInt_Coalesce(&s->reg, s->prevBand, s->curBand);
    RegionInt_SetExtents(&s->reg);
    RegionInt_Tidy(&s->reg);
}

void SwapSpans(RegionSpanPoint *points, int *widths, int i, int j)
{
    std::swap(points[i], points[j]);
    std::swap(widths[i], widths[j]);
}

// Sorts spans by y, carrying the widths along: insertion sort up to 8, quicksort above.
void SortSpans(RegionSpanPoint *points, int *widths, int count)
{
    // Spans with equal y may change their relative order in the quicksort part, so x order within
    // a row is not kept for more than 8 spans.
    while (count > 8) {
        SwapSpans(points, widths, 0, count >> 1);
        int32 pivot = points[0].y;
        int i = 0;
        int j = count;
        do {
            do {
                i++;
            } while (i != count && points[i].y < pivot);
            do {
                j--;
            } while (pivot < points[j].y);
            if (i < j) {
                SwapSpans(points, widths, i, j);
            }
        } while (i < j);
        SwapSpans(points, widths, 0, j);
        SortSpans(points + j + 1, widths + j + 1, count - j - 1);
        count = j;
    }
    for (int i = 1; i < count; i++) {
        for (int j = i; j > 0 && points[j - 1].y > points[j].y; j--) {
            SwapSpans(points, widths, j - 1, j);
        }
    }
}

} // namespace

// Joins the box lists without merging anything. When the result may not be banded, extents.x2 is
// set equal to extents.x1 as a mark, and Region_Validate must run before the region is used as a
// normal one. Later appends leave the mark in place.
Bool Region_Append(_Region *dst, const _Region *src)
{
    if (Region_IsBroken(src)) {
        return Region_Break(dst);
    }
    if (src->data == NULL && RegionInt_IsEmptyArray(dst)) {
        dst->extents = src->extents;
        dst->data = NULL;
        return TRUE;
    }
    int n = Region_NumRects(src);
    if (n == 0) {
        return TRUE;
    }
    int dn = Region_NumRects(dst);
    // The source's boxes are read from a copy: growing dst may move them when src is dst.
    _Box *copy = static_cast<_Box *>(RegionInt_Alloc((size_t)n * sizeof(_Box)));
    if (copy == NULL) {
        return Region_Break(dst);
    }
    memcpy(copy, Region_Boxes(src), (size_t)n * sizeof(_Box));
    _Box srcExtents = src->extents;
    // A first append reserves at least 200 boxes, leaving space for further ones. On failure dst
    // is already broken.
    if (!RegionInt_Reserve(dst, dn == 0 ? MAX(n, 200) : n)) {
        free(copy);
        return FALSE;
    }
    // Fetched only after the reservation, which may move the array.
    _Box *d = RegionInt_Boxes(dst);
    bool prepend = false;
    if (dn == 0) {
        dst->extents = srcExtents;
    } else if (dst->extents.x2 > dst->extents.x1) {
        const _Box &dLast = d[dn - 1];
        const _Box &sFirst = copy[0];
        const _Box &sLast = copy[n - 1];
        // The comparisons are strict because touching bands or boxes might have to be merged. If
        // dst ends at y2 = 10, a source starting at y1 = 11 simply follows, but one starting at 10
        // leads to the mark.
        bool after = sFirst.y1 > dLast.y2 || (sFirst.y1 == dLast.y1 && sFirst.y2 == dLast.y2 &&
                                             sFirst.x1 > dLast.x2);
        bool before = d[0].y1 > sLast.y2 ||
                      (d[0].y1 == sLast.y1 && d[0].y2 == sLast.y2 && d[0].x1 > sLast.x2);
        if (after || before) {
            prepend = !after;
            dst->extents.x1 = MIN(dst->extents.x1, srcExtents.x1);
            dst->extents.y1 = MIN(dst->extents.y1, srcExtents.y1);
            dst->extents.x2 = MAX(dst->extents.x2, srcExtents.x2);
            dst->extents.y2 = MAX(dst->extents.y2, srcExtents.y2);
        } else {
            dst->extents.x2 = dst->extents.x1;
        }
    }
    if (prepend) {
        // The old boxes shift up by n within the same array, so the ranges can overlap.
        memmove(d + n, d, (size_t)dn * sizeof(_Box));
        memcpy(d, copy, (size_t)n * sizeof(_Box));
    } else {
        memcpy(d + dn, copy, (size_t)n * sizeof(_Box));
    }
    RegionInt_SetCount(dst, dn + n);
    free(copy);
    return TRUE;
}

// Sorts the boxes, deals them into banded sub-regions and unites those into one. Returns FALSE
// only for a broken region, including one broken here by lack of memory.
Bool Region_Validate(_Region *region, Bool *overlapOut)
{
    *overlapOut = FALSE;
    if (Region_IsBroken(region)) {
        return FALSE;
    }
    if (region->data == NULL || region->data->numRects == 0) {
        return TRUE;
    }
    // Extents with a width mean the boxes are already banded; only the collapsed mark leads to the
    // full rebuild.
    if (region->extents.x1 < region->extents.x2) {
        RegionInt_Tidy(region);
        return TRUE;
    }
    int n = region->data->numRects;
    _Box *boxes = RegionInt_Boxes(region);
    SortBoxes(boxes, n);
    int count = 0;
    SubRegion *ri = Distribute(boxes, n, &count, overlapOut);
    if (ri == NULL) {
        return Region_Break(region);
    }
    for (int k = 0; k < count; k++) {
        FinishSubRegion(&ri[k]);
    }
    bool ok = true;
    // Each round unites the upper half into the lower, with an odd entry 0 sitting out. For 5
    // sub-regions, 1 takes 3 and 2 takes 4, leaving 3; then 1 takes 2, and finally 0 takes 1.
    while (count > 1 && ok) {
        int half = count / 2;
        int odd = count & 1;
        // The loop runs on after a failed union so that the whole upper half is released;
        // FreeSubRegions then sees only the lower entries.
        for (int j = odd; j < half + odd; j++) {
            ok = ok && Region_Union(&ri[j].reg, &ri[j].reg, &ri[j + half].reg);
            Region_Uninit(&ri[j + half].reg);
            ri[j + half].reg.data = NULL;
        }
        count -= half;
    }
    if (!ok) {
        FreeSubRegions(ri, count);
        return Region_Break(region);
    }
    // The old boxes can go now, as the sub-regions hold copies.
    Region_Uninit(region);
    *region = ri[0].reg;
    // Only the array is freed: the region has taken over the boxes of ri[0].
    free(ri);
    return TRUE;
}

_Region *Region_RectsToRegion(int count, const RegionRect *rects, int ctype)
{
    // The upper limit is exclusive like x2 and y2, so the last coordinate covered is 32766.
    return Region_RectsToRegionClipped(count, rects, ctype, -32768, 32767);
}

_Region *Region_RectsToRegionClipped(int count, const RegionRect *rects, int ctype, int32 min,
                                     int32 max)
{
    _Region *region = Region_Create(NULL, 0);
    if (count <= 0 || Region_IsBroken(region)) {
        return region;
    }
    // Sums are made in 64 bits because x plus width can exceed int32. With min -32768, x = -40000
    // and width 10000 leave -32768..-30000, while width 5000 leaves nothing and the rectangle is
    // dropped. The zeroed info makes each box an UpdateRect.
    auto clip = [&](const RegionRect &r, _Box *b) {
        memset(b, 0, sizeof *b);
        b->x1 = (int32)MAX((int64)r.x, (int64)min);
        b->y1 = (int32)MAX((int64)r.y, (int64)min);
        b->x2 = (int32)MIN((int64)r.x + r.width, (int64)max);
        b->y2 = (int32)MIN((int64)r.y + r.height, (int64)max);
        return b->x1 < b->x2 && b->y1 < b->y2;
    };
    _Box b;
    if (count == 1) {
        if (clip(rects[0], &b)) {
            Region_Reset(region, &b);
        }
        return region;
    }
    if (!RegionInt_Reserve(region, count)) {
        return region;
    }
    _Box *boxes = RegionInt_Boxes(region);
    int kept = 0;
    for (int i = 0; i < count; i++) {
        if (clip(rects[i], &b)) {
            boxes[kept++] = b;
        }
    }
    RegionInt_SetCount(region, kept);
    if (kept == 0) {
        Region_Empty(region);
        return region;
    }
    RegionInt_SetExtents(region);
    // For REGION_CT_YXBANDED the caller's order is taken as given. Other input gets the collapsed
    // extents that make Region_Validate rebuild it.
    if (ctype != REGION_CT_YXBANDED) {
        Bool overlap;
        region->extents.x2 = region->extents.x1;
        Region_Validate(region, &overlap);
    } else {
        RegionInt_Tidy(region);
    }
    return region;
}

// The result is gathered in a separate region, so dst may be src. FALSE also means that no box was
// chosen, in which case dst is left empty rather than broken.
Bool Region_Select(_Region *dst, const _Region *src, RegionBoxPredicate predicate, void *data)
{
    if (Region_IsBroken(src)) {
        return Region_Break(dst);
    }
    _Region chosen;
    Region_Init(&chosen, NULL, 0);
    bool any = false;
    const _Box *b = Region_Boxes(src);
    for (int i = 0; i < Region_NumRects(src) && !Region_IsBroken(&chosen); i++) {
        if (predicate(&b[i], data)) {
            _Region one = {b[i], NULL};
            Region_Union(&chosen, &chosen, &one);
            any = true;
        }
    }
    Bool ok = Region_Copy(dst, &chosen);
    Region_Uninit(&chosen);
    return ok && any;
}

// Unsorted input is reordered in place, widths included. A span can yield one piece per box of its
// band, so the output arrays may need more than count entries.
int Region_ClipSpans(const _Region *region, RegionSpanPoint *points, int *widths, int count,
                     RegionSpanPoint *pointsOut, int *widthsOut, Bool sorted)
{
    if (Region_IsEmpty(region) || count <= 0) {
        return 0;
    }
    if (!sorted && count >= 2) {
        SortSpans(points, widths, count);
    }
    const _Box *boxes = Region_Boxes(region);
    int n = Region_NumRects(region);
    int out = 0;
    for (int i = 0; i < count; i++) {
        int32 y = points[i].y;
        int64 x1 = points[i].x;
        int64 x2 = x1 + widths[i];
        for (int k = 0; k < n; k++) {
            if (y < boxes[k].y1 || y >= boxes[k].y2) {
                continue;
            }
            // A span at x = 5 of width 10 against boxes 0..8 and 12..20 gives pieces at 5 and 12,
            // each 3 wide. The 64-bit ends keep x plus width from overflowing, and a width of zero
            // or less yields nothing.
            int64 cx1 = MAX(x1, (int64)boxes[k].x1);
            int64 cx2 = MIN(x2, (int64)boxes[k].x2);
            if (cx1 < cx2) {
                pointsOut[out].x = (int32)cx1;
                pointsOut[out].y = y;
                widthsOut[out++] = (int)(cx2 - cx1);
            }
        }
    }
    return out;
}
