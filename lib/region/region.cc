// The y-x banded region algorithm, with box information carried through every operation.
#include "region.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "log.h"
#include "regionInt.h"
#include "vm_assert.h"

namespace {

// Shared markers for regions without an array of their own. Both hold zeros, so empty and broken
// are told apart by address alone. Their size of 0 makes AddBox allocate before it writes.
_RegData emptyData = {0, 0};
_RegData brokenData = {0, 0};
// Stands in for a region whose own allocation failed. It is shared, so Region_Break and
// Region_Destroy leave it as it is.
_Region brokenRegion = {{0, 0, 0, 0, {}}, &brokenData};

// Blocks from these hooks are released with free(), so a replacement must return memory that
// free() accepts.
RegionAllocFn allocFn = malloc;
RegionReallocFn reallocFn = realloc;

// The highest box kind; CheckType and Region_IsValid accept 0 up to this value.
constexpr int32 MAX_INFO_TYPE = FenceRect;

// The boxes follow the header in the same block, so a reallocation moves both and makes earlier
// box pointers stale.
_Box *BoxesOf(_RegData *d)
{
    return reinterpret_cast<_Box *>(d + 1);
}

// Without an array the extents are the region's single box, info included. Writing through this
// pointer then changes the extents themselves.
_Box *Boxes(_Region *r)
{
    return r->data ? BoxesOf(r->data) : &r->extents;
}

const _Box *Boxes(const _Region *r)
{
    return r->data ? reinterpret_cast<const _Box *>(r->data + 1) : &r->extents;
}

// A NULL data pointer means exactly one box, so an empty region has to point at a header with a
// zero count instead.
int NumRects(const _Region *r)
{
    return r->data ? r->data->numRects : 1;
}

bool HasArray(const _Region *r)
{
    // A nonzero size marks a heap block; the shared markers have size 0.
    return r->data != NULL && r->data->size != 0;
}

bool IsBroken(const _Region *r)
{
    return r->data == &brokenData;
}

// True for a broken region as well. Callers that must report failure test IsBroken separately.
bool HasNoBoxes(const _Region *r)
{
    return r->data != NULL && r->data->numRects == 0;
}

size_t DataBytes(int64 boxes)
{
    return sizeof(_RegData) + (size_t)boxes * sizeof(_Box);
}

// Size is the capacity in boxes and numRects the number in use. The upper bound keeps the byte
// count of the boxes within int range; zero or negative requests give NULL.
_RegData *AllocData(int64 boxes)
{
    if (boxes <= 0 || boxes > INT_MAX / (int64)sizeof(_Box)) {
        return NULL;
    }
    _RegData *d = static_cast<_RegData *>(allocFn(DataBytes(boxes)));
    if (d != NULL) {
        d->size = (int32)boxes;
        d->numRects = 0;
    }
    return d;
}

// The shared empty and broken data are never freed, whatever their fields say.
void FreeData(_Region *r)
{
    // The data pointer is left dangling here, so callers must store a new one before the region is
    // used again.
    if (r->data != &emptyData && !IsBroken(r) && HasArray(r)) {
        free(r->data);
    }
}

// Keeps the top left corner, so an emptied region still has a position but no width or height.
void CollapseExtents(_Region *r)
{
    r->extents.x2 = r->extents.x1;
    r->extents.y2 = r->extents.y1;
}

void MakeEmpty(_Region *r, _RegData *shared)
{
    FreeData(r);
    CollapseExtents(r);
    r->data = shared;
}

// Edges are half-open: boxes that merely touch, such as [0, 5) and [5, 9), do not overlap.
bool ExtentsOverlap(const _Box &a, const _Box &b)
{
    return a.x2 > b.x1 && a.x1 < b.x2 && a.y2 > b.y1 && a.y1 < b.y2;
}

bool Contains(const _Box &outer, const _Box &inner)
{
    return outer.x1 <= inner.x1 && outer.x2 >= inner.x2 && outer.y1 <= inner.y1 &&
           outer.y2 >= inner.y2;
}

void CheckType(int32 type)
{
    if (type < 0 || type > MAX_INFO_TYPE) {
        NOT_IMPLEMENTED();
    }
}

// Words equal as the kind demands; Present3D positions are compared by the caller.
bool KindWordsAgree(const RectInfo &a, const RectInfo &b)
{
    // Both kinds are checked before the comparison, so an unknown kind is caught even when the two
    // differ.
    CheckType(a.type);
    CheckType(b.type);
    if (a.type != b.type) {
        return false;
    }
    switch (a.type) {
    case ROPFillRect: return a.ROPFill.rop == b.ROPFill.rop && a.ROPFill.color == b.ROPFill.color;
    case FenceRect: return a.Fence.fenceId == b.Fence.fenceId;
    case Present3DRect: return a.Present3d.sid == b.Present3d.sid;
    default: return true;
    }
}

// Side by side in one band: the source continues without a jump.
bool AgreeHorizontally(const _Box &a, const _Box &b)
{
    if (!KindWordsAgree(a.info, b.info)) {
        return false;
    }
    // Source minus position must match. A box at x 0 with srcx 100 continues in one at x 10 with
    // srcx 110, so one box can carry both. The 64-bit casts keep the subtraction from wrapping.
    return a.info.type != Present3DRect ||
           (a.info.Present3d.srcy == b.info.Present3d.srcy &&
            (int64)a.info.Present3d.srcx - a.x1 == (int64)b.info.Present3d.srcx - b.x1);
}

// Stacked in adjacent bands.
bool AgreeVertically(const _Box &a, const _Box &b)
{
    if (!KindWordsAgree(a.info, b.info)) {
        return false;
    }
    // The same rule turned by 90 degrees: equal srcx, and srcy advancing with y1.
    return a.info.type != Present3DRect ||
           (a.info.Present3d.srcx == b.info.Present3d.srcx &&
            (int64)a.info.Present3d.srcy - a.y1 == (int64)b.info.Present3d.srcy - b.y1);
}

bool InfoEqual(const RectInfo &a, const RectInfo &b)
{
    if (!KindWordsAgree(a, b)) {
        return false;
    }
    // Here the source offsets must be identical, since Region_Equal calls this for boxes that have
    // the same coordinates.
    return a.type != Present3DRect || (a.Present3d.srcx == b.Present3d.srcx &&
                                       a.Present3d.srcy == b.Present3d.srcy);
}

// The part [x1, y1, x2, y2) of box src, with src's info moved by the cut.
_Box Cut(const _Box &src, int32 x1, int32 y1, int32 x2, int32 y2)
{
    // A box at x 10 with srcx 5 that is cut to start at x 14 gets srcx 9. The shift is done
    // unsigned, where wrapping is defined.
    _Box b = {x1, y1, x2, y2, src.info};
    if (b.info.type == Present3DRect) {
        b.info.Present3d.srcx += (uint32)x1 - (uint32)src.x1;
        b.info.Present3d.srcy += (uint32)y1 - (uint32)src.y1;
    }
    return b;
}

// Makes room for n more boxes; failure breaks the region.
bool Grow(_Region *r, int64 n)
{
    if (IsBroken(r)) {
        return false;
    }
    // The single box moves from the extents into slot 0 of the new array, hence room for n + 1.
    if (r->data == NULL) {
        _RegData *d = AllocData(n + 1);
        if (d == NULL) {
            return Region_Break(r);
        }
        BoxesOf(d)[0] = r->extents;
        d->numRects = 1;
        r->data = d;
        return true;
    }
    // The shared markers cannot be reallocated, so a region that points at one gets a fresh block.
    if (r->data->size == 0) {
        _RegData *d = AllocData(n);
        if (d == NULL) {
            return Region_Break(r);
        }
        r->data = d;
        return true;
    }
    int64 numRects = r->data->numRects;
    // A request for one box means that AddBox ran out of room, so the array grows ahead: it adds
    // as many boxes as it holds, or 250 once it has more than 500. Eight boxes ask for 8 more, 600
    // ask for 250.
    int64 more = n != 1 ? n : numRects > 500 ? 250 : MAX(numRects, (int64)1);
    int64 size = r->data->size + more;
    if (size > INT_MAX / (int64)sizeof(_Box)) {
        return Region_Break(r);
    }
    _RegData *d = static_cast<_RegData *>(reallocFn(r->data, DataBytes(size)));
    // A failed realloc leaves the old block in place and r->data still points at it, so
    // Region_Break can free it.
    if (d == NULL) {
        return Region_Break(r);
    }
    d->size = (int32)size;
    r->data = d;
    return true;
}

// The box must not lie in r's own array, because Grow may move that array before the box is
// copied.
bool AddBox(_Region *r, const _Box &b)
{
    if ((r->data == NULL || r->data->numRects >= r->data->size) && !Grow(r, 1)) {
        return false;
    }
    BoxesOf(r->data)[r->data->numRects++] = b;
    return true;
}

// Recomputes the coordinates of the extents from the array and leaves the info of the extents
// alone.
void SetExtents(_Region *r)
{
    int n = NumRects(r);
    if (r->data == NULL) {
        return;
    }
    if (n == 0) {
        CollapseExtents(r);
        return;
    }
    const _Box *b = BoxesOf(r->data);
    _Box e = b[0];
    // Bands run from top to bottom, so the first box has the top and the last box the bottom. The
    // x range can come from any box and needs the scan.
    e.y2 = b[n - 1].y2;
    for (int i = 0; i < n; i++) {
        e.x1 = MIN(e.x1, b[i].x1);
        e.x2 = MAX(e.x2, b[i].x2);
    }
    r->extents.x1 = e.x1;
    r->extents.y1 = e.y1;
    r->extents.x2 = e.x2;
    r->extents.y2 = e.y2;
}

// 0 boxes: the empty array; 1 box: no array; a large array less than half full shrinks.
void TidyArray(_Region *r)
{
    if (!HasArray(r)) {
        return;
    }
    int32 n = r->data->numRects;
    if (n == 0) {
        free(r->data);
        r->data = &emptyData;
    } else if (n == 1) {
        // The box, with its info, must be copied out before the block that holds it is freed.
        r->extents = BoxesOf(r->data)[0];
        free(r->data);
        r->data = NULL;
    } else if (n < (r->data->size >> 1) && r->data->size > 50) {
        _RegData *d = static_cast<_RegData *>(reallocFn(r->data, DataBytes(n)));
        // If shrinking fails the larger array is still valid and is kept.
        if (d != NULL) {
            d->size = n;
            r->data = d;
        }
    }
}

// Merges the band [curStart, numRects) into the one before it [prevStart, curStart) when
// they touch and hold the same boxes; returns the start of the last band.
int Coalesce(_Region *r, int prevStart, int curStart)
{
    _Box *b = BoxesOf(r->data);
    int numRects = r->data->numRects;
    int count = curStart - prevStart;
    // Bands can merge when both have the same number of boxes and the upper bottom meets the lower
    // top. A count of 0 means there is no earlier band to merge into.
    if (count == 0 || count != numRects - curStart || b[prevStart].y2 != b[curStart].y1) {
        return curStart;
    }
    // Every pair is checked before anything is changed, so a mismatch in the last pair leaves both
    // bands intact.
    for (int i = 0; i < count; i++) {
        const _Box &p = b[prevStart + i];
        const _Box &c = b[curStart + i];
        if (p.x1 != c.x1 || p.x2 != c.x2 || !AgreeVertically(p, c)) {
            return curStart;
        }
    }
    // Bands [0, 10) and [10, 20) with equal boxes become one band [0, 20): the upper boxes are
    // stretched and the lower ones dropped from the end of the array.
    int32 y2 = b[curStart].y2;
    for (int i = 0; i < count; i++) {
        b[prevStart + i].y2 = y2;
    }
    r->data->numRects -= count;
    return prevStart;
}

// Handles the strip [y1, y2) where a band of each operand is present, adding boxes to dst from
// left to right. False means that dst could not take a box.
typedef bool (*OverlapFn)(_Region *dst, const _Box *r1, const _Box *r1End, const _Box *r2,
                          const _Box *r2End, int32 y1, int32 y2);

// Copies the boxes of one band as the strip [y1, y2).
bool AppendBand(_Region *dst, const _Box *b, const _Box *end, int32 y1, int32 y2)
{
    for (; b != end; b++) {
        // Going through Cut moves a Present3D source down when the strip starts below the box's
        // own top.
        if (!AddBox(dst, Cut(*b, b->x1, y1, b->x2, y2))) {
            return false;
        }
    }
    return true;
}

// The boxes of a band share y1, so the band ends at the first different y1. An empty run returns
// end.
const _Box *BandEnd(const _Box *b, const _Box *end)
{
    const _Box *e = b;
    while (e != end && e->y1 == b->y1) {
        e++;
    }
    return e;
}

bool IntersectO(_Region *dst, const _Box *r1, const _Box *r1End, const _Box *r2,
                const _Box *r2End, int32 y1, int32 y2)
{
    while (r1 != r1End && r2 != r2End) {
        int32 x1 = MAX(r1->x1, r2->x1);
        int32 x2 = MIN(r1->x2, r2->x2);
        // The overlap takes its info from the second operand. Region_Intersect's shortcuts follow
        // the same rule.
        if (x1 < x2 && !AddBox(dst, Cut(*r2, x1, y1, x2, y2))) {
            return false;
        }
        // The box that ends first is finished; the other may still meet the next one. Both advance
        // when they end together.
        if (r1->x2 == x2) {
            r1++;
        }
        if (r2->x2 == x2) {
            r2++;
        }
    }
    return true;
}

// The parts of the r1 boxes not covered by the r2 boxes, handed to emit.
template <typename Emit>
bool SubtractBand(const _Box *r1, const _Box *r1End, const _Box *r2, const _Box *r2End,
                  int32 y1, int32 y2, Emit emit)
{
    // x1 is the left end of what is still undecided in the current r1 box. The r1 run must not be
    // empty, as its first box is read here.
    int32 x1 = r1->x1;
    auto nextMinuend = [&]() {
        r1++;
        if (r1 != r1End) {
            x1 = r1->x1;
        }
    };
    while (r1 != r1End && r2 != r2End) {
        if (r2->x2 <= x1) {
            r2++;
        } else if (r2->x1 <= x1) {
            // The left end is covered, so skip to where r2 ends. If that uses up the r1 box, r2 is
            // kept because it may also cover the next one.
            x1 = r2->x2;
            if (x1 >= r1->x2) {
                nextMinuend();
            } else {
                r2++;
            }
        } else if (r2->x1 < r1->x2) {
            // With r1 [0, 10) and r2 [3, 5) this emits [0, 3) and moves x1 to 5; the loop at the
            // end then emits [5, 10).
            if (!emit(Cut(*r1, x1, y1, r2->x1, y2))) {
                return false;
            }
            x1 = r2->x2;
            if (x1 >= r1->x2) {
                nextMinuend();
            } else {
                r2++;
            }
        } else {
            // r2 starts at or beyond the end of this r1 box, so the remainder survives whole and
            // r2 waits for the next box.
            if (r1->x2 > x1 && !emit(Cut(*r1, x1, y1, r1->x2, y2))) {
                return false;
            }
            nextMinuend();
        }
    }
    // No r2 boxes are left. A used-up r1 box was already passed over above, so x1 is still left of
    // its end.
    while (r1 != r1End) {
        if (!emit(Cut(*r1, x1, y1, r1->x2, y2))) {
            return false;
        }
        nextMinuend();
    }
    return true;
}

bool SubtractO(_Region *dst, const _Box *r1, const _Box *r1End, const _Box *r2,
               const _Box *r2End, int32 y1, int32 y2)
{
    return SubtractBand(r1, r1End, r2, r2End, y1, y2,
                        [dst](const _Box &b) { return AddBox(dst, b); });
}

// Where the operands overlap, the info of r2 wins: r1 is first reduced to its uncovered parts,
// which are then interleaved with the r2 boxes.
bool UnionO(_Region *dst, const _Box *r1, const _Box *r1End, const _Box *r2, const _Box *r2End,
            int32 y1, int32 y2)
{
    int64 n1 = r1End - r1;
    int64 n2 = r2End - r2;
    // One block holds two lists. Each r2 box splits off at most one extra part, so parts needs n1
    // + n2 slots; merged holds those and the n2 boxes, n1 + 2 * n2.
    _Box *parts = static_cast<_Box *>(allocFn(sizeof(_Box) * (size_t)(2 * n1 + 3 * n2)));
    if (parts == NULL) {
        return Region_Break(dst);
    }
    _Box *merged = parts + n1 + n2;
    int64 nParts = 0;
    SubtractBand(r1, r1End, r2, r2End, y1, y2, [&](const _Box &b) {
        parts[nParts++] = b;
        return true;
    });
    int64 nMerged = 0;
    int64 i = 0;
    for (const _Box *b = r2; b != r2End; b++) {
        // The parts and the r2 boxes do not overlap, so ordering by x1 gives a proper band.
        for (; i < nParts && parts[i].x1 < b->x1; i++) {
            merged[nMerged++] = parts[i];
        }
        merged[nMerged++] = Cut(*b, b->x1, y1, b->x2, y2);
    }
    for (; i < nParts; i++) {
        merged[nMerged++] = parts[i];
    }
    bool ok = true;
    for (int64 k = 0; k < nMerged && ok; k++) {
        _Box cur = merged[k];
        // Touching neighbours become one box if their info allows it: [0, 5) and [5, 9) of the
        // same kind and content give [0, 9).
        while (k + 1 < nMerged && merged[k + 1].x1 <= cur.x2 &&
               AgreeHorizontally(cur, merged[k + 1])) {
            k++;
            cur.x2 = MAX(cur.x2, merged[k].x2);
        }
        ok = AddBox(dst, cur);
    }
    free(parts);
    return ok;
}

// The state of a band walk over two runs of boxes.
struct BandWalk {
    const _Box *r1, *r1End;
    const _Box *r2, *r2End;
    int32 ybot;     // the bottom of what was walked
    int prevBand;   // the start of dst's last band
};

// The boxes of dst's next band come from fill; the band is coalesced into the one before.
template <typename Fill>
bool AddBand(_Region *dst, int &prevBand, Fill &&fill)
{
    // Read before fill runs, as this is where the new band will start. dst->data is read again
    // afterwards because adding boxes can move the array.
    int curBand = dst->data->numRects;
    if (!fill()) {
        return false;
    }
    // An intersection or subtraction may add nothing; prevBand then still marks the last real
    // band.
    if (dst->data->numRects != curBand) {
        prevBand = Coalesce(dst, prevBand, curBand);
    }
    return true;
}

// Walks both runs band by band until one ends, adding the result to dst.
bool WalkBands(_Region *dst, BandWalk &w, OverlapFn overlap, bool appendNon1, bool appendNon2)
{
    bool ok = true;
    // References, so that the caller sees in w where each run stopped and can append what remains.
    const _Box *&r1 = w.r1;
    const _Box *&r2 = w.r2;
    while (ok && r1 != w.r1End && r2 != w.r2End) {
        const _Box *r1BandEnd = BandEnd(r1, w.r1End);
        const _Box *r2BandEnd = BandEnd(r2, w.r2End);
        int32 ytop;
        // First comes the strip that the upper band has to itself. With r1 [0, 10) and r2 [4, 6)
        // this is [0, 4), the overlap [4, 6) follows, and the rest of r1 starts at 6.
        if (r1->y1 < r2->y1) {
            // A band may be partly done from an earlier round, so the strip starts no higher than
            // ybot.
            int32 top = MAX(r1->y1, w.ybot);
            int32 bot = MIN(r1->y2, r2->y1);
            if (appendNon1 && top < bot) {
                ok = AddBand(dst, w.prevBand,
                             [&] { return AppendBand(dst, r1, r1BandEnd, top, bot); });
            }
            ytop = r2->y1;
        } else if (r2->y1 < r1->y1) {
            int32 top = MAX(r2->y1, w.ybot);
            int32 bot = MIN(r2->y2, r1->y1);
            if (appendNon2 && top < bot) {
                ok = AddBand(dst, w.prevBand,
                             [&] { return AppendBand(dst, r2, r2BandEnd, top, bot); });
            }
            ytop = r1->y1;
        } else {
            ytop = r1->y1;
        }
        w.ybot = MIN(r1->y2, r2->y2);
        int32 ybot = w.ybot;
        // Bands that do not meet give an empty strip: [0, 3) against [5, 8) has ytop 5 and ybot 3.
        if (ok && ytop < ybot) {
            ok = AddBand(dst, w.prevBand,
                         [&] { return overlap(dst, r1, r1BandEnd, r2, r2BandEnd, ytop, ybot); });
        }
        // A band is left once its bottom is reached; a longer one stays current for the next
        // round.
        if (r1->y2 == ybot) {
            r1 = r1BandEnd;
        }
        if (r2->y2 == ybot) {
            r2 = r2BandEnd;
        }
    }
    return ok;
}

// After a walk, the rest of one run: its first band (cut below what was walked) is coalesced
// into dst's last band, the bands after it are copied as they are.
bool AppendRest(_Region *dst, BandWalk &w, const _Box *r, const _Box *end)
{
    const _Box *bandEnd = BandEnd(r, end);
    int32 top = MAX(r->y1, w.ybot);
    if (!AddBand(dst, w.prevBand, [&] { return AppendBand(dst, r, bandEnd, top, r->y2); })) {
        return false;
    }
    // Reserve may move the array, so the copy target is worked out after it.
    if (bandEnd != end && !RegionInt_Reserve(dst, end - bandEnd)) {
        return false;
    }
    memcpy(BoxesOf(dst->data) + dst->data->numRects, bandEnd, (size_t)(end - bandEnd) * sizeof(_Box));
    dst->data->numRects += (int32)(end - bandEnd);
    return true;
}

// The band walk behind union, intersection and subtraction.
bool RegionOp(_Region *dst, const _Region *reg1, const _Region *reg2, OverlapFn overlap,
              bool appendNon1, bool appendNon2)
{
    if (IsBroken(reg1) || IsBroken(reg2)) {
        return Region_Break(dst);
    }
    // One-box operands are read from copies: dst's extents change below.
    _Box one1 = Boxes(reg1)[0];
    _Box one2 = Boxes(reg2)[0];
    int n1 = NumRects(reg1);
    int n2 = NumRects(reg2);
    const _Box *r1 = n1 == 1 ? &one1 : Boxes(reg1);
    const _Box *r2 = n2 == 1 ? &one2 : Boxes(reg2);
    BandWalk w = {r1, r1 + n1, r2, r2 + n2, MIN(r1->y1, r2->y1), 0};

    _RegData *setAside = NULL;
    // dst is also an operand with several boxes, so its old array must stay readable during the
    // walk. It is put aside and freed afterwards.
    if ((dst == reg1 && n1 > 1) || (dst == reg2 && n2 > 1)) {
        setAside = dst->data;
        dst->data = &emptyData;
    } else if (HasArray(dst)) {
        dst->data->numRects = 0;
    } else {
        // With data left NULL, growing the region would carry its old extents along as a first box
        // of the result.
        dst->data = &emptyData;
    }
    // A first estimate that saves regrowing; AddBox still extends the array if the result needs
    // more.
    bool ok = RegionInt_Reserve(dst, 2 * (int64)MAX(MAX(n1, n2), 1));
    ok = ok && WalkBands(dst, w, overlap, appendNon1, appendNon2);
    if (ok && w.r1 != w.r1End && appendNon1) {
        ok = AppendRest(dst, w, w.r1, w.r1End);
    } else if (ok && w.r2 != w.r2End && appendNon2) {
        ok = AppendRest(dst, w, w.r2, w.r2End);
    }
    if (setAside != NULL && setAside->size != 0) {
        free(setAside);
    }
    if (!ok) {
        return Region_Break(dst);
    }
    // The extents are still the old ones here unless one box remains, so callers set them after
    // this returns.
    TidyArray(dst);
    return true;
}

void ReplaceInfo(_Box *b, const _Box &from)
{
    *b = Cut(from, b->x1, b->y1, b->x2, b->y2);
}

// The first box whose band ends below y.
const _Box *FirstBandBelow(const _Box *b, const _Box *end, int32 y)
{
    // Binary search works because bands are sorted and do not overlap, so y2 does not decrease
    // along the array.
    return std::partition_point(b, end, [y](const _Box &box) { return box.y2 <= y; });
}

// The first box whose band starts at or below y.
const _Box *FirstBandFrom(const _Box *b, const _Box *end, int32 y)
{
    // The same search on y1, which does not decrease either.
    return std::partition_point(b, end, [y](const _Box &box) { return box.y1 < y; });
}

// Whether no two adjacent bands could be coalesced.
bool IsCoalesced(const _Region *r)
{
    const _Box *b = Boxes(r);
    const _Box *end = b + NumRects(r);
    const _Box *prev = b;
    const _Box *cur = BandEnd(prev, end);
    while (cur != end) {
        const _Box *next = BandEnd(cur, end);
        // The same conditions as in Coalesce, tested without changing anything.
        if (next - cur == cur - prev && prev->y2 == cur->y1) {
            bool same = true;
            for (int64 i = 0; i < cur - prev && same; i++) {
                same = prev[i].x1 == cur[i].x1 && prev[i].x2 == cur[i].x2 &&
                       AgreeVertically(prev[i], cur[i]);
            }
            if (same) {
                return false;
            }
        }
        prev = cur;
        cur = next;
    }
    return true;
}

// The smallest x1 and largest x2 of the boxes [b, end).
void SpanOf(const _Box *b, const _Box *end, int32 *x1, int32 *x2)
{
    *x1 = INT_MAX;
    *x2 = INT_MIN;
    // An empty run leaves INT_MAX and INT_MIN, which SubtractWithin reads as touching neither
    // edge.
    for (; b != end; b++) {
        *x1 = MIN(*x1, b->x1);
        *x2 = MAX(*x2, b->x2);
    }
}

// Region_Intersect(dst, damage, visible) walking only the bands of damage within visible's
// extents: the bands outside add nothing.
bool IntersectWithin(_Region *dst, const _Region *damage, const _Region *visible)
{
    // Broken, empty, disjoint, single-box and fully visible cases go to Region_Intersect, which
    // has its own handling for them. The walk below needs an array in damage, and dst must be
    // neither operand because its array is reused.
    if (HasNoBoxes(damage) || HasNoBoxes(visible) ||
        !ExtentsOverlap(damage->extents, visible->extents) || damage->data == NULL ||
        (visible->data == NULL && Contains(visible->extents, damage->extents)) ||
        damage == visible) {
        return Region_Intersect(dst, damage, visible);
    }
    const _Box *all = Boxes(damage);
    const _Box *end = all + NumRects(damage);
    const _Box *r1 = FirstBandBelow(all, end, visible->extents.y1);
    const _Box *r1End = FirstBandFrom(r1, end, visible->extents.y2);
    // The extents can overlap while visible sits in a gap. With bands [0, 30) and [60, 90) and
    // visible from 40 to 50, both searches stop at the second band.
    if (r1 == r1End) {
        MakeEmpty(dst, &emptyData);
        return true;
    }
    _Box one2 = Boxes(visible)[0];
    int n2 = NumRects(visible);
    const _Box *r2 = n2 == 1 ? &one2 : Boxes(visible);
    BandWalk w = {r1, r1End, r2, r2 + n2, MIN(r1->y1, r2->y1), 0};
    if (HasArray(dst)) {
        dst->data->numRects = 0;
    } else {
        dst->data = &emptyData;
    }
    // Reserving for the bands in reach, not for all of damage, keeps the cost tied to the visible
    // part.
    if (!RegionInt_Reserve(dst, 2 * (int64)MAX(r1End - r1, (int64)n2)) ||
        !WalkBands(dst, w, IntersectO, false, false)) {
        return Region_Break(dst);
    }
    TidyArray(dst);
    SetExtents(dst);
    return true;
}

// Region_Subtract(damage, damage, part) for a coalesced damage, which stays so: the bands of
// damage above part are kept as they are, those below are copied, and only the bands between
// are walked.
bool SubtractWithin(_Region *damage, const _Region *part)
{
    // The general subtraction takes the cases where there is nothing to cut, a single box or the
    // same region twice.
    if (HasNoBoxes(damage) || HasNoBoxes(part) ||
        !ExtentsOverlap(damage->extents, part->extents) || damage->data == NULL ||
        damage == part) {
        return Region_Subtract(damage, damage, part);
    }
    const _Box *all = Boxes(damage);
    int n = NumRects(damage);
    const _Box *end = all + n;
    const _Box *r1 = FirstBandBelow(all, end, part->extents.y1);
    if (r1 == end) {
        return Region_Subtract(damage, damage, part);
    }
    _Box one2 = Boxes(part)[0];
    int n2 = NumRects(part);
    const _Box *r2 = n2 == 1 ? &one2 : Boxes(part);
    // The walk continues from the last kept band as the whole walk would.
    int prefix = (int)(r1 - all);
    // Finds the start of the last kept band so that the first new band can merge into it. With an
    // empty prefix the first test stops the loop before all[prefix - 1] is read.
    int prevBand = prefix;
    while (prevBand > 0 && all[prevBand - 1].y1 == all[prefix - 1].y1) {
        prevBand--;
    }
    // The result is built in a separate region because damage's own boxes are read until the end.
    _Region out = {damage->extents, &emptyData};
    BandWalk w = {r1, end, r2, r2 + n2, MIN(r1->y1, r2->y1), prevBand};
    bool ok = RegionInt_Reserve(&out, (int64)n + 2 * (int64)MAX(n2, 1));
    if (ok) {
        memcpy(BoxesOf(out.data), all, (size_t)prefix * sizeof(_Box));
        out.data->numRects = prefix;
        ok = WalkBands(&out, w, SubtractO, true, false);
    }
    // What the walk replaced: damage's boxes [prefix, walkedEnd), out's [prevBand, outEnd).
    const _Box *walkedEnd = w.r1 == end ? end : BandEnd(w.r1, end);
    int outEnd = 0;
    // The walk stopped with part used up. The current band may be half walked or untouched; either
    // way its remainder must pass through AddBand, since it may now match the band before it. The
    // bands further down were already coalesced with each other.
    if (ok && w.r1 != end) {
        ok = AddBand(&out, w.prevBand, [&] {
            return AppendBand(&out, w.r1, walkedEnd, MAX(w.r1->y1, w.ybot), w.r1->y2);
        });
    }
    if (ok) {
        // Marks the end of the rebuilt stretch before the untouched tail is appended behind it.
        outEnd = out.data->numRects;
        ok = RegionInt_Reserve(&out, end - walkedEnd);
    }
    // The partial result is dropped and damage becomes broken, as after any other failed
    // operation.
    if (!ok) {
        if (out.data != &brokenData) {
            FreeData(&out);
        }
        return Region_Break(damage);
    }
    memcpy(BoxesOf(out.data) + outEnd, walkedEnd, (size_t)(end - walkedEnd) * sizeof(_Box));
    out.data->numRects += (int32)(end - walkedEnd);

    // The x extents change only when a box on an edge was replaced and none in its place
    // reaches the edge again.
    int32 goneX1, goneX2, newX1, newX2;
    // Both spans must be taken before damage is freed, as all points into its array.
    SpanOf(all + prefix, walkedEnd, &goneX1, &goneX2);
    SpanOf(BoxesOf(out.data) + prevBand, BoxesOf(out.data) + outEnd, &newX1, &newX2);
    // The edge holds if no replaced box touched it, or if a box in the rebuilt stretch reaches it
    // again. With extents from x 0, a replaced box at 0 and new boxes starting at 5 force a
    // rescan.
    bool x1Kept = goneX1 > damage->extents.x1 || newX1 == damage->extents.x1;
    bool x2Kept = goneX2 < damage->extents.x2 || newX2 == damage->extents.x2;

    FreeData(damage);
    damage->data = out.data;
    // If one box remains, tidying moves it into the extents and nothing is left to update.
    TidyArray(damage);
    if (damage->data == NULL) {
        return true;
    }
    int count = damage->data->numRects;
    if (count == 0 || !x1Kept || !x2Kept) {
        SetExtents(damage);
        return true;
    }
    const _Box *b = BoxesOf(damage->data);
    // The vertical limits come straight from the first and last box, so no scan is needed when the
    // x range has held.
    damage->extents.y1 = b[0].y1;
    damage->extents.y2 = b[count - 1].y2;
    return true;
}

} // namespace

// Begins handing out damage piece by piece: Region_HandOutPart computes a piece and
// Region_HandOutTake removes it. The pointer is kept, and changing damage by other means in
// between would make the coalesced flag stale.
void Region_HandOutStart(RegionHandOut *handOut, _Region *damage)
{
    handOut->damage = damage;
    handOut->coalesced = IsCoalesced(damage);
}

Bool Region_HandOutPart(RegionHandOut *handOut, _Region *part, const _Region *visible)
{
    // part's array is overwritten while both other regions are being read, so it must be distinct
    // from them.
    ASSERT(part != handOut->damage && part != visible);
    return IntersectWithin(part, handOut->damage, visible);
}

Bool Region_HandOutTake(RegionHandOut *handOut, const _Region *part)
{
    _Region *damage = handOut->damage;
    // The fast path copies untouched bands without comparing them, which is correct only for a
    // coalesced region. Otherwise the full subtraction runs and the flag is tested again, so later
    // calls may take the fast path.
    if (handOut->coalesced) {
        return SubtractWithin(damage, part);
    }
    Bool ok = Region_Subtract(damage, damage, part);
    handOut->coalesced = IsCoalesced(damage);
    return ok;
}

// NULL restores the default for that hook.
void Region_SetAllocator(RegionAllocFn alloc, RegionReallocFn realloc_)
{
    allocFn = alloc != NULL ? alloc : malloc;
    reallocFn = realloc_ != NULL ? realloc_ : realloc;
}

void Region_Init(_Region *region, const _Box *box, int size)
{
    // A given box makes a one-box region without an array, and size is then ignored.
    if (box != NULL) {
        region->extents = *box;
        region->data = NULL;
        return;
    }
    memset(&region->extents, 0, sizeof region->extents);
    region->data = &emptyData;
    if (size > 1) {
        _RegData *d = AllocData(size);
        // Failing to preallocate is no error: the region remains a valid empty one and grows on
        // demand.
        if (d != NULL) {
            region->data = d;
        }
    }
}

_Region *Region_Create(const _Box *box, int size)
{
    _Region *r = static_cast<_Region *>(allocFn(sizeof(_Region)));
    if (r == NULL) {
        // The result is not NULL on failure, so callers can pass it on and find the error with
        // Region_IsBroken.
        return &brokenRegion;
    }
    Region_Init(r, box, size);
    return r;
}

// Releases the array but not the region itself, which needs a new Region_Init before further use.
void Region_Uninit(_Region *region)
{
    FreeData(region);
}

void Region_Destroy(_Region *region)
{
    if (region == &brokenRegion) {
        return;
    }
    FreeData(region);
    free(region);
}

// Returns FALSE so that a failing operation can break its region and return in one statement. The
// broken state then spreads through later set operations until the region is given new contents.
Bool Region_Break(_Region *region)
{
    if (region == &brokenRegion) {
        return FALSE;
    }
    FreeData(region);
    memset(&region->extents, 0, sizeof region->extents);
    region->data = &brokenData;
    return FALSE;
}

void Region_Empty(_Region *region)
{
    MakeEmpty(region, &emptyData);
}

void Region_Reset(_Region *region, const _Box *box)
{
    // The old array goes first, so box must not point into it.
    FreeData(region);
    region->extents = *box;
    region->data = NULL;
}

Bool Region_Copy(_Region *dst, const _Region *src)
{
    if (dst == src) {
        return !IsBroken(src);
    }
    // Regions without an array are copied by sharing the marker or NULL, which also passes on the
    // broken state.
    if (!HasArray(src)) {
        FreeData(dst);
        dst->extents = src->extents;
        dst->data = src->data;
        return !IsBroken(src);
    }
    int32 n = src->data->numRects;
    // An array in dst that is large enough is reused whatever its spare capacity.
    if (!HasArray(dst) || dst->data->size < n) {
        FreeData(dst);
        dst->data = AllocData(n);
        if (dst->data == NULL) {
            dst->data = &emptyData;
            return Region_Break(dst);
        }
    }
    dst->extents = src->extents;
    dst->data->numRects = n;
    memcpy(BoxesOf(dst->data), Boxes(src), (size_t)n * sizeof(_Box));
    return TRUE;
}

// Gives dst an array and count to match src, but copies neither the boxes nor the extents; those
// are left to the caller.
Bool Region_DataCopy(_Region *dst, const _Region *src)
{
    if (dst == src) {
        return TRUE;
    }
    if (!HasArray(src)) {
        FreeData(dst);
        dst->data = src->data;
        return !IsBroken(src);
    }
    if (!HasArray(dst) || dst->data->size < src->data->numRects) {
        FreeData(dst);
        dst->data = AllocData(src->data->size);
        if (dst->data == NULL) {
            dst->data = &emptyData;
            return Region_Break(dst);
        }
    }
    dst->data->numRects = src->data->numRects;
    return TRUE;
}

Bool Region_IsEmpty(const _Region *region)
{
    // A broken region has a zero count and so reports empty.
    if (region->data != NULL) {
        return region->data->numRects == 0;
    }
    return region->extents.x1 == region->extents.x2 && region->extents.y1 == region->extents.y2;
}

Bool Region_NotEmpty(const _Region *region)
{
    // Goes by the box count alone, so a one-box region counts as not empty whatever its
    // coordinates are.
    return !HasNoBoxes(region);
}

Bool Region_IsBroken(const _Region *region)
{
    return IsBroken(region);
}

_Box *Region_Extents(_Region *region)
{
    // For a one-box region this is the box itself, so changes made through the pointer change the
    // region's area.
    return &region->extents;
}

int Region_NumRects(const _Region *region)
{
    return NumRects(region);
}

// The pointer holds until the region next changes, since growing or tidying may move or free the
// boxes.
const _Box *Region_Boxes(const _Region *region)
{
    return Boxes(region);
}

Bool Region_PointInRegion(const _Region *region, int32 x, int32 y, _Box *boxOut)
{
    const _Box &e = region->extents;
    // The extents reject distant points cheaply. Right and bottom edges are outside, and boxOut is
    // left untouched when the point is not found.
    if (HasNoBoxes(region) || x < e.x1 || x >= e.x2 || y < e.y1 || y >= e.y2) {
        return FALSE;
    }
    const _Box *b = Boxes(region);
    for (int i = 0; i < NumRects(region); i++) {
        if (y >= b[i].y1 && y < b[i].y2 && x >= b[i].x1 && x < b[i].x2) {
            if (boxOut != NULL) {
                *boxOut = b[i];
            }
            return TRUE;
        }
    }
    return FALSE;
}

// Returns 0 if the box lies outside the region, 1 if it lies wholly inside and 2 if it lies partly
// inside.
int Region_RectIn(const _Region *region, const _Box *box)
{
    if (HasNoBoxes(region) || box->x1 >= box->x2 || box->y1 >= box->y2 ||
        !ExtentsOverlap(region->extents, *box)) {
        return 0;
    }
    int64 covered = 0;
    const _Box *b = Boxes(region);
    for (int i = 0; i < NumRects(region); i++) {
        int64 w = (int64)MIN(b[i].x2, box->x2) - MAX(b[i].x1, box->x1);
        int64 h = (int64)MIN(b[i].y2, box->y2) - MAX(b[i].y1, box->y1);
        if (w > 0 && h > 0) {
            // The region's boxes do not overlap, so their shares can simply be added. A 10x10 box
            // with 40 covered units is partly inside; only a sum of 100 makes it wholly inside.
            covered += w * h;
        }
    }
    int64 area = ((int64)box->x2 - box->x1) * ((int64)box->y2 - box->y1);
    return covered == 0 ? 0 : covered == area ? 1 : 2;
}

Bool Region_Equal(const _Region *a, const _Region *b)
{
    const _Box &ea = a->extents;
    const _Box &eb = b->extents;
    // Differing extents or counts settle the answer before any box is read. After that the boxes
    // must match one by one, info included, so the same area cut differently is not equal.
    if (ea.x1 != eb.x1 || ea.y1 != eb.y1 || ea.x2 != eb.x2 || ea.y2 != eb.y2 ||
        NumRects(a) != NumRects(b)) {
        return FALSE;
    }
    const _Box *ba = Boxes(a);
    const _Box *bb = Boxes(b);
    for (int i = 0; i < NumRects(a); i++) {
        if (ba[i].x1 != bb[i].x1 || ba[i].y1 != bb[i].y1 || ba[i].x2 != bb[i].x2 ||
            ba[i].y2 != bb[i].y2 || !InfoEqual(ba[i].info, bb[i].info)) {
            return FALSE;
        }
    }
    return TRUE;
}

// The sum is computed wide and saturated to the 32-bit range.
int32 Region_Area(const _Region *region)
{
    if (HasNoBoxes(region)) {
        return 0;
    }
    int64 area = 0;
    const _Box *b = Boxes(region);
    for (int i = 0; i < NumRects(region); i++) {
        area += ((int64)b[i].x2 - b[i].x1) * ((int64)b[i].y2 - b[i].y1);
        area = MAX(MIN(area, (int64)INT_MAX), (int64)INT_MIN);
    }
    return (int32)area;
}

// Returns the largest number of boxes in one band: bands of 2, 5 and 1 boxes give 5.
int Region_FindMaxBand(const _Region *region)
{
    int n = NumRects(region);
    const _Box *b = Boxes(region);
    int best = 0;
    for (int i = 0; i < n;) {
        int j = i;
        while (j < n && b[j].y1 == b[i].y1) {
            j++;
        }
        best = MAX(best, j - i);
        i = j;
    }
    return best;
}

Bool Region_IsValid(const _Region *region)
{
    const _Box &e = region->extents;
    if (e.x1 > e.x2 || e.y1 > e.y2) {
        return FALSE;
    }
    int n = NumRects(region);
    if (n == 0) {
        // An empty region must have collapsed extents; a broken one has those too but is not
        // valid.
        return e.x1 == e.x2 && e.y1 == e.y2 && region->data != &brokenData;
    }
    if (n == 1) {
        // A single box has to be stored in the extents; an array holding one box is rejected.
        return region->data == NULL && (uint32)region->extents.info.type <= MAX_INFO_TYPE;
    }
    const _Box *b = Boxes(region);
    // Gathers the true bounds during the scan, to be compared with the stored extents at the end.
    _Box box = b[0];
    box.y2 = b[n - 1].y2;
    for (int i = 0; i < n; i++) {
        if ((uint32)b[i].info.type > MAX_INFO_TYPE || b[i].x1 >= b[i].x2 || b[i].y1 >= b[i].y2) {
            return FALSE;
        }
        if (i > 0) {
            const _Box &p = b[i - 1];
            bool sameBand = b[i].y1 == p.y1;
            // Within a band, boxes share the bottom and start no earlier than the previous one
            // ends, so touching is allowed. A new band must start at or below the previous bottom.
            if (b[i].y1 < p.y1 || (sameBand && (b[i].y2 != p.y2 || b[i].x1 < p.x2)) ||
                (!sameBand && b[i].y1 < p.y2)) {
                return FALSE;
            }
        }
        box.x1 = MIN(box.x1, b[i].x1);
        box.x2 = MAX(box.x2, b[i].x2);
    }
    return box.x1 == e.x1 && box.y1 == e.y1 && box.x2 == e.x2 && box.y2 == e.y2;
}

int Region_Dump(const _Region *region)
{
    int n = NumRects(region);
    const _Box &e = region->extents;
    // A size of 0 is printed both for a region without an array and for the shared markers.
    Warning("num: %d size: %d\n", n, region->data ? region->data->size : 0);
    Warning("extents: %d %d %d %d\n", e.x1, e.y1, e.x2, e.y2);
    const _Box *b = Boxes(region);
    for (int i = 0; i < n; i++) {
        Warning("%4d %4d %4d %4d", b[i].x1, b[i].y1, b[i].x2, b[i].y2);
        const RectInfo &info = b[i].info;
        switch (info.type) {
        case UpdateRect: Warning(" UpdateRect "); break;
        case ROPFillRect: Warning(" ROPFillRect   0x%08x", info.ROPFill.color); break;
        case Present3DRect:
            Warning(" Present3DRect   0x%x   src(%d, %d)", info.Present3d.sid,
                    (int)info.Present3d.srcx, (int)info.Present3d.srcy);
            break;
        case LockRect: Warning(" LockRect "); break;
        case FenceRect: Warning(" FenceRect fence: 0x%x", info.Fence.fenceId); break;
        default: Warning(" UNKNOWN!"); break;
        }
        Warning("\n");
    }
    Warning("\n");
    return n;
}

Bool Region_Union(_Region *dst, const _Region *reg1, const _Region *reg2)
{
    if (reg1 == reg2) {
        return Region_Copy(dst, reg1);
    }
    // RegionOp needs a box in each operand, so empty ones are settled here, with broken ones told
    // apart first.
    if (Region_IsEmpty(reg1)) {
        return IsBroken(reg1) ? Region_Break(dst) : Region_Copy(dst, reg2);
    }
    if (Region_IsEmpty(reg2)) {
        return IsBroken(reg2) ? Region_Break(dst) : Region_Copy(dst, reg1);
    }
    // Only this direction is a shortcut. reg2's info wins where both overlap, so a reg1 that
    // contains reg2 may still have to be split around it.
    if (reg2->data == NULL && Contains(reg2->extents, reg1->extents)) {
        return Region_Copy(dst, reg2);
    }
    // Saved before the walk because dst may be one of the operands. The union's extents follow
    // from these two without a scan.
    _Box e1 = reg1->extents;
    _Box e2 = reg2->extents;
    if (!RegionOp(dst, reg1, reg2, UnionO, true, true)) {
        return FALSE;
    }
    dst->extents.x1 = MIN(e1.x1, e2.x1);
    dst->extents.y1 = MIN(e1.y1, e2.y1);
    dst->extents.x2 = MAX(e1.x2, e2.x2);
    dst->extents.y2 = MAX(e1.y2, e2.y2);
    return TRUE;
}

Bool Region_Intersect(_Region *dst, const _Region *reg1, const _Region *reg2)
{
    if (HasNoBoxes(reg1) || HasNoBoxes(reg2) || !ExtentsOverlap(reg1->extents, reg2->extents)) {
        // Noted before dst is changed, as dst may be the broken operand.
        bool broken = IsBroken(reg1) || IsBroken(reg2);
        MakeEmpty(dst, broken ? &brokenData : &emptyData);
        return !broken;
    }
    if (reg1->data == NULL && reg2->data == NULL) {
        const _Box &a = reg1->extents;
        const _Box &b = reg2->extents;
        // Built in a local box first, since resetting dst may overwrite the extents that a and b
        // refer to.
        _Box overlap = Cut(b, MAX(a.x1, b.x1), MAX(a.y1, b.y1), MIN(a.x2, b.x2), MIN(a.y2, b.y2));
        Region_Reset(dst, &overlap);
        return TRUE;
    }
    if (reg1->data == NULL && Contains(reg1->extents, reg2->extents)) {
        return Region_Copy(dst, reg2);
    }
    if (reg2->data == NULL && Contains(reg2->extents, reg1->extents)) {
        // reg2 may be dst, so its box is saved before the copy replaces it. The shape comes from
        // reg1 and the info from reg2, with Present3D sources shifted to each box.
        _Box from = reg2->extents;
        if (!Region_Copy(dst, reg1)) {
            return FALSE;
        }
        _Box *b = Boxes(dst);
        for (int i = 0; i < NumRects(dst); i++) {
            ReplaceInfo(&b[i], from);
        }
        ReplaceInfo(&dst->extents, from);
        return TRUE;
    }
    if (reg1 == reg2) {
        return Region_Copy(dst, reg1);
    }
    if (!RegionOp(dst, reg1, reg2, IntersectO, false, false)) {
        return FALSE;
    }
    // An intersection can be smaller than the overlap of the two extents, so they are taken from
    // the boxes.
    SetExtents(dst);
    return TRUE;
}

Bool Region_Subtract(_Region *dst, const _Region *regM, const _Region *regS)
{
    if (HasNoBoxes(regM) || HasNoBoxes(regS) || !ExtentsOverlap(regM->extents, regS->extents)) {
        // Nothing can be removed, so the result is regM. A broken regS must still break dst; a
        // broken regM is passed on by the copy.
        if (IsBroken(regS)) {
            return Region_Break(dst);
        }
        return Region_Copy(dst, regM);
    }
    // Region minus itself needs no walk, and the two pointers may also be dst.
    if (regM == regS) {
        Region_Empty(dst);
        return TRUE;
    }
    if (!RegionOp(dst, regM, regS, SubtractO, true, false)) {
        return FALSE;
    }
    SetExtents(dst);
    return TRUE;
}

// Computes box minus reg, so the remaining pieces carry the info of box.
Bool Region_Inverse(_Region *dst, const _Region *reg, const _Box *box)
{
    // The box is copied into a region of its own, which the subtraction then uses as its first
    // operand.
    _Region boxRegion = {*box, NULL};
    if (HasNoBoxes(reg) || !ExtentsOverlap(reg->extents, *box)) {
        if (IsBroken(reg)) {
            return Region_Break(dst);
        }
        Region_Reset(dst, box);
        return TRUE;
    }
    if (!RegionOp(dst, &boxRegion, reg, SubtractO, true, false)) {
        return FALSE;
    }
    SetExtents(dst);
    return TRUE;
}

Bool Region_OpRect(_Region *dst, const _Region *src, _Box *box, RegionSetOp op)
{
    _Region r = {*box, NULL};
    if (box->x2 <= box->x1 || box->y2 <= box->y1) {
        // A box without width or height is zeroed in the caller's memory too, and op receives an
        // empty region in its place.
        box->x1 = box->y1 = box->x2 = box->y2 = 0;
        r.extents = *box;
        r.data = &emptyData;
    }
    return op(dst, src, &r);
}

void Region_Translate(_Region *region, int32 dx, int32 dy)
{
    // Limits the result to the signed 16-bit coordinate range.
    Region_TranslateClipped(region, dx, dy, -32768, 32767);
}

void Region_TranslateClipped(_Region *region, int32 dx, int32 dy, int32 min, int32 max)
{
    if (HasNoBoxes(region)) {
        return;
    }
    // Moved coordinates are computed wide and stored once they are back in range.
    const _Box &e = region->extents;
    // Taken before any box is stored, because in a one-box region the loop below overwrites the
    // extents.
    int64 x1 = (int64)e.x1 + dx;
    int64 y1 = (int64)e.y1 + dy;
    int64 x2 = (int64)e.x2 + dx;
    int64 y2 = (int64)e.y2 + dy;
    auto clamp = [&](int64 v) { return (int32)MAX(MIN(v, (int64)max), (int64)min); };
    // When the moved extents fit, every box fits too, so nothing is clipped and no box is dropped.
    bool inside = x1 >= min && y1 >= min && x2 <= max && y2 <= max;
    int64 a = x2 - min, b = y2 - min, c = max - x1, d = max - y1;
    if (!inside && (a < 0 || b < 0 || c < 0 || d < 0 || (a == 0 && b == 0 && c == 0 && d == 0))) {
        region->extents.x1 = clamp(x1);
        region->extents.y1 = clamp(y1);
        MakeEmpty(region, &emptyData);
        return;
    }
    int n = NumRects(region);
    _Box *boxes = Boxes(region);
    int kept = 0;
    for (int i = 0; i < n; i++) {
        _Box b = boxes[i];
        int64 bx1 = (int64)b.x1 + dx, by1 = (int64)b.y1 + dy;
        int64 bx2 = (int64)b.x2 + dx, by2 = (int64)b.y2 + dy;
        b.x1 = clamp(bx1);
        b.y1 = clamp(by1);
        b.x2 = clamp(bx2);
        b.y2 = clamp(by2);
        // Clamping flattens a box that lies beyond a limit. With max 32767, x 30000 to 40000 is
        // cut to 30000 to 32767, while 33000 to 34000 collapses and is dropped.
        if (inside || (b.x1 < b.x2 && b.y1 < b.y2)) {
            // Boxes are packed in place; kept does not pass i, so no unread box is overwritten.
            boxes[kept++] = b;
        }
    }
    // The single box lives in the extents, so storing it above has already moved them.
    if (region->data == NULL) {
        if (kept == 0) {
            MakeEmpty(region, &emptyData);
        }
        return;
    }
    region->data->numRects = kept;
    if (kept == 0) {
        region->extents.x1 = clamp(x1);
        region->extents.y1 = clamp(y1);
        MakeEmpty(region, &emptyData);
        return;
    }
    region->extents.x1 = clamp(x1);
    region->extents.y1 = clamp(y1);
    region->extents.x2 = clamp(x2);
    region->extents.y2 = clamp(y2);
    // Clipping may have dropped the boxes that reached an edge, so the clamped extents can be too
    // wide and are recomputed.
    if (!inside) {
        TidyArray(region);
        SetExtents(region);
    }
}

// Lets code outside this namespace allocate through the same hooks, so replaced allocators apply
// there as well.
void *RegionInt_Alloc(size_t size)
{
    return allocFn(size);
}

void *RegionInt_Realloc(void *ptr, size_t size)
{
    return reallocFn(ptr, size);
}

_Box *RegionInt_Boxes(_Region *r)
{
    return Boxes(r);
}

// The region must hold at least one box, otherwise this points before the first slot.
_Box *RegionInt_LastBox(_Region *r)
{
    return Boxes(r) + (NumRects(r) - 1);
}

Bool RegionInt_IsEmptyArray(const _Region *r)
{
    // Compares with the shared marker itself, so it is false for a broken region and for an empty
    // one that has an array of its own.
    return r->data == &emptyData;
}

// Ensures room for n more boxes. A one-box region is turned into an array even if n is small, and
// box pointers taken earlier may become stale.
Bool RegionInt_Reserve(_Region *r, int64 n)
{
    if (r->data != NULL && r->data->size - r->data->numRects >= n) {
        return TRUE;
    }
    return Grow(r, n);
}

Bool RegionInt_AddBox(_Region *r, const _Box &b)
{
    return AddBox(r, b);
}

void RegionInt_SetCount(_Region *r, int count)
{
    // The region must have an array of its own: writing through a shared marker would change every
    // region that uses it.
    r->data->numRects = count;
}

// prevStart and curStart are box indexes. The result is the start of the last band after a
// possible merge, to be passed as prevStart next time.
int RegionInt_Coalesce(_Region *r, int prevStart, int curStart)
{
    return Coalesce(r, prevStart, curStart);
}

void RegionInt_SetExtents(_Region *r)
{
    SetExtents(r);
}

// To be called once the boxes are complete; it may free or move the array, and with one box left
// it also sets the extents.
void RegionInt_Tidy(_Region *r)
{
    TidyArray(r);
}
