// Scaled copies of a whole 16.16 fixed-point source buffer into a clip rectangle of a
// destination, nearest or smoothed (interpolated when enlarging, box-averaged when reducing).
#pragma once

#include "rect.h"
#include "vm_basic_types.h"

Bool Raster_Scale(uint8 *dst, int32 dstPitch, int32 dstBpp, int32 dstDepth, int32 dstWidth,
                  int32 dstHeight, int32 clipLeft, int32 clipTop, int32 clipRight,
                  int32 clipBottom, const uint8 *src, int32 srcPitch, int32 srcBpp,
                  int32 srcDepth, int32 srcWidth, int32 srcHeight, double scaleX, double scaleY,
                  int smooth);
// Turns a changed source rectangle, in place, into the destination area a smoothed scale
// by (scaleX, scaleY) affects.
void Raster_ScaleRectWithMargin(Rect *rect, int32 srcWidth, int32 srcHeight, double scaleX,
                                double scaleY);
