/*
 * Fills and copies pixel rectangles, taking a short path for plain GXcopy and otherwise combining
 * source and destination in a row loop instantiated per raster operation and pixel size. The entry
 * points turn coordinates into a start address and byte steps, then fill or move whole rows, or
 * run the loop that PickRopRows selects. Copies choose their direction from the coordinates, so
 * that pixels shared by source and destination in one buffer are read before they are overwritten.
 * No state is kept between calls.
 */
#include "rasterops.h"

#include <string.h>

#include <utility>

#include "log.h"
#include "rasterPixel.h"
#include "vm_assert.h"

static void UnsupportedDepth(void)
{
    Warning("Raster: Unsupported frame buffer depth\n");
    NOT_IMPLEMENTED();
}

static void CheckPixelSize(uint32 pixelSize)
{
    if (pixelSize < 1 || pixelSize > 4) {
        UnsupportedDepth();
    }
}

namespace {

inline uint32 Rop(uint32 rop, uint32 s, uint32 d)
{
    switch (rop) {
    case GXclear: return 0;
    case GXand: return s & d;
    case GXandReverse: return s & ~d;
    case GXcopy: return s;
    case GXandInverted: return ~s & d;
    case GXnoop: return d;
    case GXxor: return s ^ d;
    case GXor: return s | d;
    case GXnor: return ~(s | d);
    case GXequiv: return ~s ^ d;
    case GXinvert: return ~d;
    case GXorReverse: return s | ~d;
    case GXcopyInverted: return ~s;
    case GXorInverted: return ~s | d;
    case GXnand: return ~(s & d);
    // Covers GXset and also codes above it, so callers that must ignore such codes test for them
    // first.
    default: return ~0u;
    }
}

// The traversal of the raster-operation copy, one instance per operation and pixel size so
// that the inner loop carries no switch; dx is +1 or -1 pixels per step. A fill is a copy
// from a single colour (sStep and dx of the source 0).
template <uint32 ROP, uint32 SIZE, bool FILL>
void RopRows(uint8 *d, int64 dStep, const uint8 *s, uint32 colour, int64 sStep, int64 dx,
             uint32 width, uint32 height)
{
    // The step is signed: dx of -1 with 3-byte pixels gives -3, and the row is walked from its
    // right end.
    int64 px = dx * (int64)SIZE;
    for (uint32 r = 0; r < height; r++, s += sStep, d += dStep) {
        const uint8 *sp = s;
        uint8 *dp = d;
        for (uint32 i = 0; i < width; i++, dp += px) {
            // A fill never reads through sp, which is why its caller can pass NULL as the source.
            uint32 sv = FILL ? colour : RasterLoadPixel(sp, SIZE);
            RasterStorePixel(dp, SIZE, Rop(ROP, sv, RasterLoadPixel(dp, SIZE)));
            if (!FILL) {
                sp += px;
            }
        }
    }
}

typedef void (*RopRowsFn)(uint8 *, int64, const uint8 *, uint32, int64, int64, uint32, uint32);

template <uint32 ROP, bool FILL>
RopRowsFn ForSize(uint32 size)
{
    switch (size) {
    case 1: return RopRows<ROP, 1, FILL>;
    case 2: return RopRows<ROP, 2, FILL>;
    case 3: return RopRows<ROP, 3, FILL>;
    default: return RopRows<ROP, 4, FILL>;
    }
}

// Turns the run-time rop into a template argument: the fold compares it with each value of ROPS,
// and only a match assigns fn. A rop outside the sequence leaves fn NULL, so it must be rejected
// before the result is called.
template <bool FILL, uint32... ROPS>
RopRowsFn Pick(uint32 rop, uint32 size, std::integer_sequence<uint32, ROPS...>)
{
    RopRowsFn fn = NULL;
    ((rop == ROPS ? (void)(fn = ForSize<ROPS, FILL>(size)) : (void)0), ...);
    return fn;
}

RopRowsFn PickRopRows(uint32 rop, uint32 size, bool fill)
{
    // The sequence runs from 0 to GXset, so it relies on the operation codes staying consecutive
    // from 0.
    auto codes = std::make_integer_sequence<uint32, GXset + 1>();
    return fill ? Pick<true>(rop, size, codes) : Pick<false>(rop, size, codes);
}

// The left-to-right, top-to-bottom raster-operation copy of 4-byte pixels.
void RasterRopCopy32(uint8 *d, int64 dStep, const uint8 *s, int64 sStep, uint32 rop, uint32 width,
                     uint32 height)
{
    PickRopRows(rop, 4, false)(d, dStep, s, 0, sStep, 1, width, height);
}

} // namespace

uint32 Raster_Rop(uint32 rop, uint32 s, uint32 d)
{
    return Rop(rop, s, d);
}

static void FillRow(uint8 *row, uint32 pixelSize, uint32 colour, uint32 width)
{
    switch (pixelSize) {
    case 1: memset(row, (int)(colour & 0xFF), width); break;
    case 2: {
        uint16 c = (uint16)colour;
        for (uint32 i = 0; i < width; i++) {
            // memcpy allows a row that starts at an odd address, where a direct uint16 store would
            // need alignment.
            memcpy(row + 2 * i, &c, 2);
        }
        break;
    }
    case 3:
        for (uint32 i = 0; i < width; i++) {
            RasterStorePixel(row + 3 * i, 3, colour);
        }
        break;
    default:
        for (uint32 i = 0; i < width; i++) {
            memcpy(row + 4 * i, &colour, 4);
        }
        break;
    }
}

void Raster_FillRect(uint8 *dst, uint32 pitch, uint32 pixelSize, uint32 colour, uint32 x,
                     uint32 y, uint32 width, uint32 height)
{
    CheckPixelSize(pixelSize);
    // This must come before FillRow, which writes one row whatever the height is.
    if (width == 0 || height == 0) {
        return;
    }
    int64 step = RasterRowStep(pitch, pixelSize);
    uint8 *first = dst + (int64)y * step + (size_t)x * pixelSize;
    FillRow(first, pixelSize, colour, width);
    // Later rows are block copies of the first.
    uint8 *row = first + step;
    for (uint32 r = 1; r < height; r++, row += step) {
        // memcpy requires that the rows do not overlap, so width * pixelSize must not exceed the
        // distance between two rows.
        memcpy(row, first, (size_t)width * pixelSize);
    }
}

void Raster_CopyRect(uint8 *dst, uint32 dstPitch, const uint8 *src, uint32 srcPitch,
                     uint32 pixelSize, uint32 srcX, uint32 srcY, uint32 dstX, uint32 dstY,
                     uint32 width, uint32 height)
{
    CheckPixelSize(pixelSize);
    if (width == 0 || height == 0) {
        return;
    }
    int64 dStep = dstPitch;
    int64 sStep = srcPitch;
    // Moving down within one buffer has to start at the last row. Copying rows 0 to 2 onto rows 1
    // to 3 goes 2 to 3, 1 to 2, 0 to 1; from the top, row 1 would be overwritten before it was
    // read.
    if (dstY > srcY) {
        srcY += height - 1;
        dstY += height - 1;
        dStep = -dStep;
        sStep = -sStep;
    }
    const uint8 *s = src + (size_t)srcY * srcPitch + (size_t)srcX * pixelSize;
    uint8 *d = dst + (size_t)dstY * dstPitch + (size_t)dstX * pixelSize;
    size_t len = (size_t)width * pixelSize;
    uintptr_t su = (uintptr_t)s;
    uintptr_t du = (uintptr_t)d;
    // True when the two row starts are less than len bytes apart: with len 8 and s at 100, d from
    // 93 to 107 overlaps. It is worked out once for the first row pair; with equal pitches that
    // distance is the same for each later pair.
    Bool overlap = su - len < du && du < su + len;
    for (uint32 r = 0; r < height; r++, s += sStep, d += dStep) {
        if (overlap) {
            memmove(d, s, len);
        } else {
            memcpy(d, s, len);
        }
    }
}

void Raster_RopFillRect(uint8 *dst, uint32 pitch, uint32 pixelSize, uint32 colour, uint32 rop,
                        uint32 x, uint32 y, uint32 width, uint32 height)
{
    CheckPixelSize(pixelSize);
    // PickRopRows returns NULL for such a code, so the rectangle is left untouched instead.
    if (rop > GXset) {
        return;
    }
    if (rop == GXcopy) {
        Raster_FillRect(dst, pitch, pixelSize, colour, x, y, width, height);
        return;
    }
    int64 step = RasterRowStep(pitch, pixelSize);
    uint8 *row = dst + (int64)y * step + (size_t)x * pixelSize;
    // The source step is 0 because the colour replaces the source. An empty rectangle needs no
    // test here, since the loops then run zero times.
    PickRopRows(rop, pixelSize, true)(row, step, NULL, colour, 0, 1, width, height);
}

void Raster_RopCopyRect(uint8 *dst, uint32 dstPitch, const uint8 *src, uint32 srcPitch,
                        uint32 pixelSize, uint32 srcX, uint32 srcY, uint32 rop, uint32 dstX,
                        uint32 dstY, uint32 width, uint32 height)
{
    CheckPixelSize(pixelSize);
    if (rop > GXset) {
        return;
    }
    if (rop == GXcopy) {
        Raster_CopyRect(dst, dstPitch, src, srcPitch, pixelSize, srcX, srcY, dstX, dstY, width,
                        height);
        return;
    }
    // For an empty rectangle, width - 1 or height - 1 below would wrap around to 0xFFFFFFFF.
    if (width == 0 || height == 0) {
        return;
    }
    int64 dStep = RasterRowStep(dstPitch, pixelSize);
    int64 sStep = RasterRowStep(srcPitch, pixelSize);
    int64 dx = 1;
    // Within the same rows, a move to the right must run right to left: three pixels from x 0 to x
    // 1 go 2 to 3, 1 to 2, 0 to 1. When the rows differ, the vertical order alone protects the
    // source.
    if (srcY == dstY && srcX < dstX) {
        srcX += width - 1;
        dstX += width - 1;
        dx = -1;
    }
    Bool bottomUp = srcY < dstY;
    if (bottomUp) {
        srcY += height - 1;
        dstY += height - 1;
    }
    const uint8 *s = src + (int64)srcY * sStep + (int64)srcX * pixelSize;
    uint8 *d = dst + (int64)dstY * dStep + (int64)dstX * pixelSize;
    // The steps change sign only now, because the start addresses above need the positive ones.
    if (bottomUp) {
        dStep = -dStep;
        sStep = -sStep;
    } else if (pixelSize == 4 && dx == 1) {
        RasterRopCopy32(d, dStep, s, sStep, rop, width, height);
        return;
    }
    PickRopRows(rop, pixelSize, false)(d, dStep, s, 0, sStep, dx, width, height);
}
