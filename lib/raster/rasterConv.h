// Pixel conversion between the colour depths of guest screens and images: packed 3/6/8-bit,
// 15/16-bit, 24-bit in 3 bytes (depth 24), 24-bit in 4 bytes (depth 32) and palette indices.
#pragma once

#include "vm_basic_types.h"

void Raster_ConvertPixels(uint8 *dst, int32 dstPitch, int32 dstDepth, const uint8 *src,
                          int32 srcPitch, int32 srcDepth, Bool pseudoColor,
                          const uint32 *palette, uint32 srcX, uint32 srcY, uint32 dstX,
                          uint32 dstY, uint32 width, uint32 height);
uint32 Raster_ConvertOnePixel(uint32 pixel, int32 srcDepth, int32 dstDepth, Bool pseudoColor,
                              const uint32 *palette);
Bool Raster_GetMasks(int32 depth, uint32 *red, uint32 *green, uint32 *blue);
Bool Raster_IsModeValid(int32 depth, int32 bitsPerPixel, Bool pseudoColor);
int32 Raster_EffectiveDepth(int32 depth, int32 bitsPerPixel);
void Raster_SetAlpha(uint8 *data, uint32 pitch, uint8 alpha, uint32 x, uint32 y, uint32 width,
                     uint32 height);
// width minus the bit length of mask: the right shift placing a channel of that width.
int32 RasterMaskShift(int32 width, uint32 mask);
