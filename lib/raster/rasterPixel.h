// Pixel access shared by the raster sources: 1- to 4-byte little-endian pixels (3-byte
// pixels are bytes 0-2 of the value) and the row step of whole-pixel formats.
#pragma once

#include <string.h>

#include "vm_basic_types.h"

static inline uint32 RasterLoadPixel(const uint8 *p, uint32 bytes)
{
    switch (bytes) {
    case 1: return *p;
    case 2: { uint16 v; memcpy(&v, p, 2); return v; }
    case 3: return p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16;
    default: { uint32 v; memcpy(&v, p, 4); return v; }
    }
}

static inline void RasterStorePixel(uint8 *p, uint32 bytes, uint32 v)
{
    switch (bytes) {
    case 1: *p = (uint8)v; break;
    case 2: { uint16 w = (uint16)v; memcpy(p, &w, 2); break; }
    case 3: p[0] = (uint8)v; p[1] = (uint8)(v >> 8); p[2] = (uint8)(v >> 16); break;
    default: memcpy(p, &v, 4); break;
    }
}

// 2- and 4-byte pixels step from row to row by whole pixels (the pitch rounded down).
static inline int64 RasterRowStep(int64 pitch, uint32 bytes)
{
    if (bytes == 2 || bytes == 4) {
        return pitch & ~(int64)(bytes - 1);
    }
    return pitch;
}
