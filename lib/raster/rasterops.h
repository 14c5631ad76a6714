// Fills, copies and raster-operation combinations of pixel rectangles in memory frame
// buffers of 1- to 4-byte pixels. Rectangles are not clipped: they lie inside the buffers.
#pragma once

#include "vm_basic_types.h"

// The 16 two-operand raster operations, S the fill colour or source pixel, D the destination.
enum {
    GXclear = 0,
    GXand,
    GXandReverse,
    GXcopy,
    GXandInverted,
    GXnoop,
    GXxor,
    GXor,
    GXnor,
    GXequiv,
    GXinvert,
    GXorReverse,
    GXcopyInverted,
    GXorInverted,
    GXnand,
    GXset,
};

void Raster_FillRect(uint8 *dst, uint32 pitch, uint32 pixelSize, uint32 colour, uint32 x,
                     uint32 y, uint32 width, uint32 height);
void Raster_CopyRect(uint8 *dst, uint32 dstPitch, const uint8 *src, uint32 srcPitch,
                     uint32 pixelSize, uint32 srcX, uint32 srcY, uint32 dstX, uint32 dstY,
                     uint32 width, uint32 height);
void Raster_RopFillRect(uint8 *dst, uint32 pitch, uint32 pixelSize, uint32 colour, uint32 rop,
                        uint32 x, uint32 y, uint32 width, uint32 height);
void Raster_RopCopyRect(uint8 *dst, uint32 dstPitch, const uint8 *src, uint32 srcPitch,
                        uint32 pixelSize, uint32 srcX, uint32 srcY, uint32 rop, uint32 dstX,
                        uint32 dstY, uint32 width, uint32 height);
// op(S, D) for one value, bitwise over all 32 bits.
uint32 Raster_Rop(uint32 rop, uint32 s, uint32 d);
