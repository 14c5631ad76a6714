// Areas of the plane as sets of non-overlapping boxes in y-x bands, each box carrying a
// RectInfo that says how it is drawn. A region that fails to get memory becomes broken (it
// points at a shared broken array); every later operation with a broken operand breaks its
// result too. Nothing here aborts on exhausted memory.
#pragma once

#include <stddef.h>

#include "vm_basic_types.h"

enum RectInfoType {
    UpdateRect = 0,
    ROPFillRect = 1,
    Present3DRect = 2,
    LockRect = 3,
    FenceRect = 4,
};

struct RectInfo {
    int32 type;
    union {
        struct {
            uint32 rop;
            uint32 color;
        } ROPFill;
        struct {
            uint32 sid;
            uint32 srcx;
            uint32 srcy;
        } Present3d;
        struct {
            uint32 fenceId;
        } Fence;
        uint32 words[3];
    };
};

struct _Box {
    int32 x1;
    int32 y1;
    int32 x2;  // exclusive
    int32 y2;  // exclusive
    RectInfo info;
};

// One block: the header, then size boxes.
struct _RegData {
    int32 size;
    int32 numRects;
};

struct _Region {
    _Box extents;
    _RegData *data;  // NULL: the region is exactly extents
};

// Input records of Region_RectsToRegion: 28 bytes, the last 16 not read.
struct RegionRect {
    int32 x;
    int32 y;
    uint16 width;
    uint16 height;
    uint8 unused[16];
};

struct RegionSpanPoint {
    int32 x;
    int32 y;
};

// Region_RectsToRegion's ctype for input that is already y-x banded.
#define REGION_CT_YXBANDED 18

_Region *Region_Create(const _Box *box, int size);
void Region_Init(_Region *region, const _Box *box, int size);
void Region_Uninit(_Region *region);
void Region_Destroy(_Region *region);
Bool Region_Break(_Region *region);
void Region_Empty(_Region *region);
void Region_Reset(_Region *region, const _Box *box);
Bool Region_Copy(_Region *dst, const _Region *src);
Bool Region_DataCopy(_Region *dst, const _Region *src);

Bool Region_IsEmpty(const _Region *region);
Bool Region_NotEmpty(const _Region *region);
Bool Region_IsBroken(const _Region *region);
_Box *Region_Extents(_Region *region);
Bool Region_PointInRegion(const _Region *region, int32 x, int32 y, _Box *boxOut);
// 0 outside, 1 inside, 2 partly.
int Region_RectIn(const _Region *region, const _Box *box);
Bool Region_Equal(const _Region *a, const _Region *b);
int32 Region_Area(const _Region *region);
int Region_FindMaxBand(const _Region *region);
Bool Region_IsValid(const _Region *region);
int Region_Dump(const _Region *region);
int Region_NumRects(const _Region *region);
// The boxes: the array's, or extents for a one-box region.
const _Box *Region_Boxes(const _Region *region);

Bool Region_Union(_Region *dst, const _Region *reg1, const _Region *reg2);
Bool Region_Intersect(_Region *dst, const _Region *reg1, const _Region *reg2);
Bool Region_Subtract(_Region *dst, const _Region *regM, const _Region *regS);
Bool Region_Inverse(_Region *dst, const _Region *reg, const _Box *box);
typedef Bool (*RegionSetOp)(_Region *dst, const _Region *a, const _Region *b);
// Hands a damage region out piece by piece, with the results of Region_Intersect of the
// damage and a visible region for each piece, and of Region_Subtract of the piece from the
// damage: each step walks only the damage's bands within the other operand's extents and
// copies the rest. The damage is changed by these calls alone between the start and the end.
struct RegionHandOut {
    _Region *damage;
    Bool coalesced;  // no two adjacent bands of the damage could be merged
};
void Region_HandOutStart(RegionHandOut *handOut, _Region *damage);
Bool Region_HandOutPart(RegionHandOut *handOut, _Region *part, const _Region *visible);
Bool Region_HandOutTake(RegionHandOut *handOut, const _Region *part);
Bool Region_OpRect(_Region *dst, const _Region *src, _Box *box, RegionSetOp op);
void Region_Translate(_Region *region, int32 dx, int32 dy);
void Region_TranslateClipped(_Region *region, int32 dx, int32 dy, int32 min, int32 max);
Bool Region_Append(_Region *dst, const _Region *src);
Bool Region_Validate(_Region *region, Bool *overlapOut);
_Region *Region_RectsToRegion(int count, const RegionRect *rects, int ctype);
_Region *Region_RectsToRegionClipped(int count, const RegionRect *rects, int ctype, int32 min,
                                     int32 max);
typedef Bool (*RegionBoxPredicate)(const _Box *box, void *data);
Bool Region_Select(_Region *dst, const _Region *src, RegionBoxPredicate predicate, void *data);
int Region_ClipSpans(const _Region *region, RegionSpanPoint *points, int *widths, int count,
                     RegionSpanPoint *pointsOut, int *widthsOut, Bool sorted);

// Replaces the allocator of box arrays and regions (NULL: the C library's), so that callers
// can exercise the broken-region paths.
typedef void *(*RegionAllocFn)(size_t size);
typedef void *(*RegionReallocFn)(void *ptr, size_t size);
void Region_SetAllocator(RegionAllocFn alloc, RegionReallocFn realloc);
